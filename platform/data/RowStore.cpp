/*
 * Packs rows of nullable fields end to end into byte blocks and finds each row again through a
 * 64-bit place. Storing a row means summing its size, taking room from Reserve, writing the fields
 * with Put and then recording the place; reading walks the same layout from that place. Inserting
 * and erasing rearrange places and leave the row bytes where they are. Every write continues in
 * the last block at its fill count, which Take also carries on.
 */
#include "data/RowStore.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kNullMark = 0xFFFFFFFFu;
// Blocks start small (a portion of 50 rows fits the first) and double up to 1 MB.
constexpr size_t kFirstBlockBytes = 4096;
constexpr size_t kBlockBytes = 1u << 20;

// Must count exactly what Put writes, since Put checks no bounds: "ab", NULL and "" take 6 + 4 + 4
// = 14 bytes.
size_t PackedSize(const std::vector<TFieldValue>& values) {
    size_t n = 0;
    for (const auto& v : values)
        n += sizeof(uint32_t) + (v ? v->size() : 0);
    return n;
}

char* Put(char* out, const char* data, size_t len) {
    // The mark with no bytes after it is NULL; an empty value has length 0, so the two stay
    // distinct.
    const uint32_t n = data ? static_cast<uint32_t>(len) : kNullMark;
    std::memcpy(out, &n, sizeof n);
    out += sizeof n;
    if (data && len != 0) {
        std::memcpy(out, data, len);
        out += len;
    }
    return out;
}

}   // namespace

RowStore::RowStore() = default;
RowStore::~RowStore() = default;
RowStore::RowStore(RowStore&&) noexcept = default;
RowStore& RowStore::operator=(RowStore&&) noexcept = default;

void RowStore::Clear() noexcept {
    blocks_.clear();
    blockSizes_.clear();
    filled_.clear();
    places_.clear();
    rows_ = 0;
    used_ = 0;
}

void RowStore::PushPlace(uint64_t place) {
    if (places_.empty() || places_.back().size() == kPlacesPerPage) places_.emplace_back();
    places_.back().push_back(place);   // a page grows by doubling up to its full size
    ++rows_;
}

char* RowStore::Reserve(size_t bytes, uint64_t& place) {
    if (blocks_.empty() || used_ + bytes > blockSizes_.back()) {
        const size_t next =
            blockSizes_.empty() ? kFirstBlockBytes : std::min(kBlockBytes, blockSizes_.back() * 2);
        // A row never spans two blocks. One larger than the next step gets a block of its exact
        // size: after a 3 MB row the following block is 1 MB again.
        const size_t size = std::max(next, bytes);
        // The block being left is no longer the last, so UsedIn will look for its fill here.
        if (!blocks_.empty()) filled_.push_back(used_);
        blocks_.push_back(std::unique_ptr<char[]>(new char[size]));   // written before it is read
        blockSizes_.push_back(size);
        used_ = 0;
    }
    // Offset 100 in the third block gives (2 << 32) | 100; At takes the two halves apart again.
    place = (static_cast<uint64_t>(blocks_.size() - 1) << 32) | used_;
    char* out = blocks_.back().get() + used_;
    used_ += bytes;
    return out;
}

const char* RowStore::At(uint64_t place) const noexcept {
    return blocks_[static_cast<size_t>(place >> 32)].get() + (place & 0xFFFFFFFFu);
}

void RowStore::Append(const char* const* data, const unsigned long* lengths, size_t fields) {
    fields_ = fields;
    size_t bytes = 0;
    for (size_t f = 0; f < fields; ++f)
        bytes += sizeof(uint32_t) + (data[f] ? lengths[f] : 0);
    uint64_t place = 0;
    char* out = Reserve(bytes, place);
    for (size_t f = 0; f < fields; ++f)
        out = Put(out, data[f], data[f] ? lengths[f] : 0);
    PushPlace(place);
}

uint64_t RowStore::Pack(const std::vector<TFieldValue>& values) {
    fields_ = values.size();
    uint64_t place = 0;
    char* out = Reserve(PackedSize(values), place);
    for (const auto& v : values)
        out = Put(out, v ? v->data() : nullptr, v ? v->size() : 0);
    return place;
}

void RowStore::Append(const std::vector<TFieldValue>& values) {
    PushPlace(Pack(values));
}

// An edit's row: the places after it move by one (across pages), as in one array.
void RowStore::Insert(int at, const std::vector<TFieldValue>& values) {
    const uint64_t place = Pack(values);
    const size_t row = static_cast<size_t>(at);
    // Adds the slot the shift moves into. Inserting at 1 among 3 rows copies place 2 to 3, then 1
    // to 2; going down from the end copies each place before it is overwritten.
    PushPlace(place);
    for (size_t i = rows_ - 1; i > row; --i)
        Place(i) = Place(i - 1);
    Place(row) = place;
}

void RowStore::Replace(int row, const std::vector<TFieldValue>& values) {
    Place(static_cast<size_t>(row)) = Pack(values);
}

void RowStore::Erase(int row) {
    for (size_t i = static_cast<size_t>(row); i + 1 < rows_; ++i)
        Place(i) = Place(i + 1);
    places_.back().pop_back();
    // An empty page must not remain: the next erase pops from the last page.
    if (places_.back().empty()) places_.pop_back();
    --rows_;
}

void RowStore::Take(RowStore& other) {
    if (rows_ == 0 && blocks_.empty()) {
        *this = std::move(other);
        // The defaulted move empties the vectors but merely copies the counters, so the other
        // store would still report its rows.
        other = RowStore();
        return;
    }
    // Where each block of `other` begins here, as a place (block << 32 | offset): its leading
    // blocks while they fit whole into the room left in the last block here, copied; the rest
    // adopted. What stays unused is the room the first block too large for it leaves.
    const size_t blocks = other.blocks_.size();
    std::vector<uint64_t> begins(blocks);
    size_t b = 0;
    const uint64_t last = blocks_.size() - 1;
    for (; b < blocks; ++b) {
        const size_t bytes = other.UsedIn(b);
        if (blocks_.empty() || used_ + bytes > blockSizes_.back()) break;
        if (bytes != 0) std::memcpy(blocks_.back().get() + used_, other.blocks_[b].get(), bytes);
        begins[b] = (last << 32) | used_;
        used_ += bytes;
    }
    for (; b < blocks; ++b) {
        const size_t bytes = other.UsedIn(b);
        if (!blocks_.empty()) filled_.push_back(used_);
        begins[b] = static_cast<uint64_t>(blocks_.size()) << 32;
        blocks_.push_back(std::move(other.blocks_[b]));
        blockSizes_.push_back(other.blockSizes_[b]);
        used_ = bytes;
    }
    // The block half picks the new beginning and the offset is added: if block 1 there was copied
    // to offset 1000 of block 5 here, (1 << 32) | 40 becomes (5 << 32) | 1040.
    for (const auto& page : other.places_)
        for (uint64_t from : page)
            PushPlace(begins[static_cast<size_t>(from >> 32)] + (from & 0xFFFFFFFFu));
    fields_ = other.fields_;
    other.Clear();
}

// Walks the row from its first field, so later fields cost more. For field 2 of "ab", NULL, "c",
// pos goes 4, 6, 10, 14 and one byte is read at 14.
TFieldValue RowStore::Value(int row, int field) const {
    const char* p = At(Place(static_cast<size_t>(row)));
    size_t pos = 0;
    for (int i = 0;; ++i) {
        uint32_t n = 0;
        std::memcpy(&n, p + pos, sizeof n);
        pos += sizeof n;
        if (i == field)
            return n == kNullMark ? TFieldValue{} : TFieldValue{std::string(p + pos, n)};
        if (n != kNullMark) pos += n;
    }
}

size_t RowStore::MemoryBytes() const noexcept {
    // Counts capacities and whole blocks, so unused room and the bytes of replaced or erased rows
    // are included.
    size_t n = places_.capacity() * sizeof(std::vector<uint64_t>);
    for (const auto& page : places_)
        n += page.capacity() * sizeof(uint64_t);
    for (size_t s : blockSizes_)
        n += s;
    return n;
}
