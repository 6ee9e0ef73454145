/*
 * Stores parameter values column by column, with an indicator per slot, and converts a column when
 * a value of another type calls for it. The inline Set of the header handles a slot of the
 * matching type; other cases come to SetSlow, which checks the index, changes the type if needed
 * and stores. Texts are copied into an arena and slots hold pointers, so several slots may share
 * the same bytes. A text column starts out NUL-terminated and switches to explicit lengths, until
 * the next Resize, once a text holds a NUL byte.
 */
#include "data/Params.h"

#include "data/Errors.h"
#include "rtl/SysUtils.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

constexpr TSlotIndicator kNull = TSlotIndicator::Null;
constexpr TSlotIndicator kValue = TSlotIndicator::Value;
constexpr TSlotIndicator kText = TSlotIndicator::Text;

bool HasValue(TSlotIndicator indicator) noexcept {
    return indicator == kValue || indicator == kText;
}
constexpr size_t kArenaChunk = 64 * 1024;

// Size of MySQL's length prefix: one byte below 251, otherwise a lead byte plus 2, 3 or 8 bytes. A
// 300-byte text thus takes 3 + 300 = 303 bytes.
size_t LenEncSize(unsigned long n) noexcept {
    if (n < 251) return 1;
    if (n < 65536) return 3;
    if (n < 16777216) return 4;
    return 9;
}

std::string NumberText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}   // namespace

TFDParam::TFDParam(std::string name, int arraySize) : name_(std::move(name)) {
    Resize(arraySize);
}

// Drops values, texts and type together, so the next value set picks the type anew. Pointers taken
// earlier from StrData and the other data accessors are stale afterwards.
void TFDParam::Resize(int n) {
    size_ = n;
    const auto un = static_cast<size_t>(n);
    ind_.Assign(un, kNull);
    ints_.Clear();
    floats_.Clear();
    strs_.Clear();
    lens_.Clear();
    arena_.clear();
    arenaLeft_ = 0;
    arenaPos_ = nullptr;
    lastSet_ = static_cast<size_t>(-1);
    type_ = TFieldType::ftUnknown;
}

void TFDParam::CheckIndex(int i) const {
    if (i < 0 || i >= size_)
        throw EFDException("Parameter '" + name_ + "': element " + std::to_string(i) +
                           " is outside its array size " + std::to_string(size_));
}

// A parameter holds one type at a time. A value of another type converts the values already
// stored, so nothing assigned earlier is lost.
void TFDParam::ChangeType(TFieldType t) {
    if (type_ == t) return;
    const TFieldType old = type_;
    const auto n = static_cast<size_t>(size_);
    // Set takes lastSet_ as proof that the slot before holds a stored text. During a conversion
    // the new pointers are still null, so an old position must not survive.
    lastSet_ = static_cast<size_t>(-1);
    if (old == TFieldType::ftInteger && t == TFieldType::ftFloat) {
        // Every 32-bit integer is exact as a double: convert in place of going through text,
        // which would end as a text parameter.
        floats_.AssignZero(n);
        for (size_t i = 0; i < n; ++i)
            if (HasValue(ind_[i])) floats_[i] = ints_[i];
        ints_.Clear();
        type_ = t;
        return;
    }
    std::vector<std::string> texts;
    if (old != TFieldType::ftUnknown) {
        texts.resize(n);
        for (size_t i = 0; i < n; ++i)
            if (HasValue(ind_[i])) texts[i] = Get(static_cast<int>(i), StrTag{});
    }
    const std::vector<TSlotIndicator> ind(ind_.data(), ind_.data() + ind_.size());
    ints_.Clear();
    floats_.Clear();
    strs_.Clear();
    lens_.Clear();
    // Has to come before the Set calls below: with the old type they would enter SetSlow and start
    // this conversion again.
    type_ = t;
    // Zero bytes are 0, 0.0 and a null pointer: no pass over the slots.
    switch (t) {
        case TFieldType::ftInteger:
            ints_.AssignZero(n);
            break;
        case TFieldType::ftFloat:
            floats_.AssignZero(n);
            break;
        case TFieldType::ftString:
            strs_.AssignZero(n);
            break;
        case TFieldType::ftUnknown:
            break;
    }
    for (size_t i = 0; i < texts.size(); ++i)
        if (HasValue(ind[i])) Set(static_cast<int>(i), std::string_view(texts[i]));
}

// Takes bytes from the current chunk in sequence. Replacing a slot's text does not free the old
// bytes, which other slots may share; they stay until Resize.
const char* TFDParam::Store(std::string_view v) {
    // Never a null pointer: the client library sends a bound value without a buffer as NULL,
    // and an empty text is no NULL.
    if (v.empty()) return "";
    const size_t need = v.size() + 1;
    if (need > arenaLeft_) {
        // A text too big for a normal chunk gets one of its own size: 100,000 bytes ask for
        // 100,001. The unused tail of the previous chunk is given up.
        const size_t chunk = std::max(kArenaChunk, need);
        arena_.push_back(std::make_unique_for_overwrite<char[]>(chunk));
        arenaPos_ = arena_.back().get();
        arenaLeft_ = chunk;
    }
    char* at = arenaPos_;
    std::memcpy(at, v.data(), v.size());
    at[v.size()] = '\0';
    arenaPos_ += need;
    arenaLeft_ -= need;
    return at;
}

// Runs when the first text with a NUL byte arrives; strlen is still right because the texts stored
// so far have none. Indicator and length change together, since Text means reading up to the NUL
// and would ignore the length.
void TFDParam::KeepLengths() {
    const auto n = static_cast<size_t>(size_);
    lens_.AssignZero(n);
    for (size_t u = 0; u < n; ++u)
        if (ind_[u] == kText) {
            lens_[u] = static_cast<unsigned long>(std::strlen(strs_[u]));
            ind_[u] = kValue;
        }
}

// Does not check the index, and neither does WireSize: the caller must pass a slot in range.
size_t TFDParam::TextLength(int i) const noexcept {
    const auto u = static_cast<size_t>(i);
    if (type_ != TFieldType::ftString || !HasValue(ind_[u])) return 0;
    return lens_.empty() ? std::strlen(strs_[u]) : lens_[u];
}

void TFDParam::SetSlow(int i, int32_t v) {
    CheckIndex(i);
    if (type_ == TFieldType::ftUnknown) ChangeType(TFieldType::ftInteger);
    const auto u = static_cast<size_t>(i);
    switch (type_) {
        case TFieldType::ftInteger:
            ints_[u] = v;
            break;
        case TFieldType::ftFloat:
            floats_[u] = v;
            break;
        default:
            // The text Set writes the indicator itself. Falling through would mark the slot as
            // having a stated length while lens_ may be empty.
            Set(i, std::string_view(std::to_string(v)));
            return;
    }
    ind_[u] = kValue;
}

void TFDParam::SetSlow(int i, double v) {
    CheckIndex(i);
    // An integer column widens so that the fraction is kept: 1, 2 with 2.5 put in slot 1 becomes
    // 1.0, 2.5. The reverse does not happen; an integer put in a float column is stored as a
    // double.
    if (type_ == TFieldType::ftUnknown || type_ == TFieldType::ftInteger)
        ChangeType(TFieldType::ftFloat);
    const auto u = static_cast<size_t>(i);
    if (type_ == TFieldType::ftFloat) {
        floats_[u] = v;
        ind_[u] = kValue;
    } else {
        Set(i, std::string_view(NumberText(v)));
    }
}

void TFDParam::SetSlow(int i, std::string_view v) {
    CheckIndex(i);
    if (type_ != TFieldType::ftString) ChangeType(TFieldType::ftString);
    const auto u = static_cast<size_t>(i);
    if (lens_.empty()) {
        if (std::memchr(v.data(), 0, v.size()) == nullptr) {
            // Returns to the inline path, which now accepts the value because index, type and
            // content all fit, so the two do not keep calling each other.
            Set(i, v);   // the NUL-terminated form
            return;
        }
        KeepLengths();
    }
    // Rows of an array often repeat a value: share the bytes of the slot before instead of
    // storing them again, which keeps the arrays near the size of the pointers themselves.
    if (u > 0 && HasValue(ind_[u - 1]) && lens_[u - 1] == v.size() &&
        std::memcmp(strs_[u - 1], v.data(), v.size()) == 0) {
        strs_[u] = strs_[u - 1];
    } else {
        strs_[u] = Store(v);
    }
    lens_[u] = static_cast<unsigned long>(v.size());
    ind_[u] = kValue;
    lastSet_ = u;
    lastLen_ = v.size();
}

void TFDParam::Clear(int i) {
    CheckIndex(i);
    // Only the indicator changes: the column keeps its type, and the old text bytes stay in the
    // arena.
    ind_[static_cast<size_t>(i)] = kNull;
}

bool TFDParam::IsNull(int i) const {
    CheckIndex(i);
    return !HasValue(ind_[static_cast<size_t>(i)]);
}

int32_t TFDParam::Get(int i, IntTag) const {
    CheckIndex(i);
    const auto u = static_cast<size_t>(i);
    // NULL reads as 0; IsNull tells it apart from a stored 0.
    if (!HasValue(ind_[u])) return 0;
    switch (type_) {
        case TFieldType::ftInteger:
            return ints_[u];
        case TFieldType::ftFloat:
            return static_cast<int32_t>(floats_[u]);
        default: {
            int32_t v = 0;
            const char* end = strs_[u] + TextLength(i);
            auto r = std::from_chars(strs_[u], end, v);
            // The whole text has to be the number: "42" reads, while "42x" stops early and throws,
            // as do an empty text and a value too large for int32_t.
            if (r.ec != std::errc() || r.ptr != end)
                throw EFDException("Parameter '" + name_ + "': element " + std::to_string(i) +
                                   " is not an integer");
            return v;
        }
    }
}

double TFDParam::Get(int i, FloatTag) const {
    CheckIndex(i);
    const auto u = static_cast<size_t>(i);
    if (!HasValue(ind_[u])) return 0.0;
    switch (type_) {
        case TFieldType::ftInteger:
            return ints_[u];
        case TFieldType::ftFloat:
            return floats_[u];
        default: {
            double v = 0;
            const char* end = strs_[u] + TextLength(i);
            auto r = std::from_chars(strs_[u], end, v);
            if (r.ec != std::errc() || r.ptr != end)
                throw EFDException("Parameter '" + name_ + "': element " + std::to_string(i) +
                                   " is not a number");
            return v;
        }
    }
}

std::string TFDParam::Get(int i, StrTag) const {
    CheckIndex(i);
    const auto u = static_cast<size_t>(i);
    if (!HasValue(ind_[u])) return {};
    switch (type_) {
        case TFieldType::ftInteger:
            return std::to_string(ints_[u]);
        case TFieldType::ftFloat:
            return NumberText(floats_[u]);
        case TFieldType::ftString:
            return std::string(strs_[u], TextLength(i));
        case TFieldType::ftUnknown:
            break;
    }
    return {};
}

size_t TFDParam::WireSize(int i) const noexcept {
    const auto u = static_cast<size_t>(i);
    if (!HasValue(ind_[u])) return 0;
    switch (type_) {
        case TFieldType::ftInteger:
            return 4;
        case TFieldType::ftFloat:
            return 8;
        case TFieldType::ftString: {
            const size_t n = TextLength(i);
            return LenEncSize(static_cast<unsigned long>(n)) + n;
        }
        case TFieldType::ftUnknown:
            break;
    }
    return 0;
}

void TFDParams::Clear() {
    items_.clear();
}

TFDParam* TFDParams::FindParam(std::string_view name) noexcept {
    // Exact spelling first: the common case, and cheap enough for millions of lookups.
    for (auto& p : items_)
        if (p->Name().size() == name.size() &&
            std::memcmp(p->Name().data(), name.data(), name.size()) == 0)
            return p.get();
    // Comes after the exact pass, so with parameters id and ID each spelling finds its own.
    for (auto& p : items_)
        if (SameText(p->Name(), name)) return p.get();
    return nullptr;
}

TFDParam* TFDParams::ParamByNameSlow(std::string_view name) {
    if (TFDParam* p = FindParam(name)) {
        // Moves the hint so that ParamByName tries the following parameter next: after a slow find
        // of a in a, b, c it starts with b.
        for (size_t k = 0; k < items_.size(); ++k)
            if (items_[k].get() == p) hint_ = k;
        return p;
    }
    throw EFDException("Parameter '" + std::string(name) + "' not found");
}

TFDParam& TFDParams::Add(const std::string& name) {
    // Held by pointer, so a reference returned here stays valid when the list grows.
    items_.push_back(std::make_unique<TFDParam>(name, arraySize_));
    return *items_.back();
}

uint64_t AvailableMemoryBytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    // Reads triples such as "MemAvailable: 8000000 kB"; the result is 0 if the file does not open
    // or the key is not reached.
    while (in >> key >> value >> unit)
        if (key == "MemAvailable:") return value * 1024;
    return 0;
}

void TFDParams::SetArraySize(int n) {
    if (n < 0)
        throw EFDException("The parameters' array size must not be negative (" + std::to_string(n) +
                           " was asked)");
    // With 8-byte pointers a slot counts as 9 bytes: 1,000,000 rows of 5 parameters need
    // 45,000,000, reported as 42 MB. The bytes of the texts themselves are not included.
    const uint64_t need =
        static_cast<uint64_t>(n) * static_cast<uint64_t>(items_.size()) * TFDParam::SlotBytes();
    const uint64_t avail = AvailableMemoryBytes();
    if (avail != 0 && need > avail)
        throw EFDException("An array of " + std::to_string(n) + " rows needs about " +
                           std::to_string(need >> 20) + " MB for its parameters; only " +
                           std::to_string(avail >> 20) + " MB of memory is available");
    try {
        for (auto& p : items_)
            p->Resize(n);
    } catch (const std::bad_alloc&) {
        // Some parameters may already have n slots when another fails; emptying them all keeps
        // their sizes equal to arraySize_.
        for (auto& p : items_)
            p->Resize(0);
        arraySize_ = 0;
        throw EFDException("Not enough memory for an array of " + std::to_string(n) + " rows");
    }
    arraySize_ = n;
}
