#pragma once
// Named parameters of a query, each with ArraySize value slots (one per row of an array
// execution). Storage is column-wise and already in the shape the client library binds, so an
// array execution sends straight from here: no second copy of the batch is built.
//
// Thread rule: a query's parameters belong to the query's thread of the moment.

#include "data/SlotArray.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

enum class TFieldType { ftUnknown, ftInteger, ftFloat, ftString };

/// What a slot holds, as the byte the client library's array binding reads for it (its
/// STMT_INDICATOR_* values; mysql/ClientTypes.h checks they agree).
enum class TSlotIndicator : char {
    Value = 0,   // a value of its stated length
    Null = 1,
    Text = -1,   // a text up to its terminating NUL
};

class TFDParam {
public:
    explicit TFDParam(std::string name, int arraySize);
    TFDParam(const TFDParam&) = delete;
    TFDParam& operator=(const TFDParam&) = delete;

    const std::string& Name() const noexcept { return name_; }
    TFieldType DataType() const noexcept { return type_; }
    int ArraySize() const noexcept { return size_; }

    // Element access: ParamByName("x")->AsIntegers[i] = 5; int v = ...->AsIntegers[i];
    struct IntTag {};
    struct FloatTag {};
    struct StrTag {};
    template <class Tag, class T>
    class Elements {
    public:
        class Ref {
        public:
            Ref& operator=(const T& v) {
                p_.Set(i_, v);
                return *this;
            }
            // Texts without a std::string per element.
            Ref& operator=(std::string_view v) requires std::is_same_v<Tag, StrTag> {
                p_.Set(i_, v);
                return *this;
            }
            Ref& operator=(const char* v) requires std::is_same_v<Tag, StrTag> {
                p_.Set(i_, std::string_view(v));
                return *this;
            }
            operator T() const {
                return p_.Get(i_, Tag{});
            }   // NOLINT(google-explicit-constructor)
        private:
            friend class Elements;
            Ref(TFDParam& p, int i) : p_(p), i_(i) {}
            TFDParam& p_;
            int i_;
        };
        Ref operator[](int i) { return Ref(p_, i); }
        T operator[](int i) const { return p_.Get(i, Tag{}); }

    private:
        friend class TFDParam;
        explicit Elements(TFDParam& p) : p_(p) {}
        TFDParam& p_;
    };
    Elements<IntTag, int32_t> AsIntegers{*this};
    Elements<FloatTag, double> AsFloats{*this};
    Elements<StrTag, std::string> AsStrings{*this};

    void Clear(int i = 0);   // the slot becomes NULL
    bool IsNull(int i = 0) const;

    // The common case inline (a slot in range of the parameter's own type), the rest out of line.
    void Set(int i, int32_t v) {
        if (static_cast<unsigned>(i) < static_cast<unsigned>(size_) &&
            type_ == TFieldType::ftInteger) {
            ints_[static_cast<size_t>(i)] = v;
            ind_[static_cast<size_t>(i)] = TSlotIndicator::Value;
            return;
        }
        SetSlow(i, v);
    }
    void Set(int i, double v) {
        if (static_cast<unsigned>(i) < static_cast<unsigned>(size_) &&
            type_ == TFieldType::ftFloat) {
            floats_[static_cast<size_t>(i)] = v;
            ind_[static_cast<size_t>(i)] = TSlotIndicator::Value;
            return;
        }
        SetSlow(i, v);
    }
    void Set(int i, std::string_view v) {
        // Texts are kept NUL-terminated and sent as such (no length per slot), as long as no
        // value of this parameter holds a NUL byte itself; the first one that does gives the
        // parameter a length per slot (SetSlow).
        if (static_cast<unsigned>(i) < static_cast<unsigned>(size_) &&
            type_ == TFieldType::ftString && lens_.empty()) {
            const auto u = static_cast<size_t>(i);
            // Rows of an array often repeat a value: share the bytes of the slot before.
            if (u > 0 && lastSet_ == u - 1 && lastLen_ == v.size() &&
                SameBytes(strs_[u - 1], v.data(), v.size()))
                strs_[u] = strs_[u - 1];
            else if (std::memchr(v.data(), 0, v.size()) == nullptr)
                strs_[u] = Store(v);
            else
                return SetSlow(i, v);
            ind_[u] = TSlotIndicator::Text;
            lastSet_ = u;
            lastLen_ = v.size();
            return;
        }
        SetSlow(i, v);
    }
    void SetSlow(int i, int32_t v);
    void SetSlow(int i, double v);
    void SetSlow(int i, std::string_view v);
    void Set(int i, const std::string& v) { Set(i, std::string_view(v)); }
    void Set(int i, const char* v) { Set(i, std::string_view(v)); }
    int32_t Get(int i, IntTag) const;
    double Get(int i, FloatTag) const;
    std::string Get(int i, StrTag) const;

    // Column-wise storage, as bound for execution (valid until the next change of this param).
    const int32_t* IntData() const noexcept { return ints_.data(); }
    const double* FloatData() const noexcept { return floats_.data(); }
    const char* const* StrData() const noexcept { return strs_.data(); }
    /// Lengths of the texts, or null while every text is sent NUL-terminated (its indicator
    /// then says so).
    const unsigned long* LenData() const noexcept { return lens_.empty() ? nullptr : lens_.data(); }
    /// Bytes of the text in slot i (0 for NULL slots).
    size_t TextLength(int i) const noexcept;
    const TSlotIndicator* Indicators() const noexcept { return ind_.data(); }
    /// Bytes slot i takes on the wire in a binary-protocol execution (without the indicator).
    size_t WireSize(int i) const noexcept;

    /// Rough bytes per slot of the largest usual kind, a text: its pointer and indicator (used
    /// to refuse sizes memory cannot hold).
    static size_t SlotBytes() noexcept { return sizeof(char*) + 1; }

private:
    friend class TFDParams;
    friend class TFDQuery;
    void Resize(int n);
    void CheckIndex(int i) const;
    void ChangeType(TFieldType t);
    const char* Store(std::string_view v);   // a NUL-terminated copy in the arena
    void KeepLengths();                      // gives every text slot its length
    // Short values (names, most texts) compared in two overlapping words, the rest by memcmp.
    static bool SameBytes(const char* a, const char* b, size_t n) noexcept {
        if (n >= 8 && n <= 16) {
            uint64_t a0, a1, b0, b1;
            std::memcpy(&a0, a, 8);
            std::memcpy(&b0, b, 8);
            std::memcpy(&a1, a + n - 8, 8);
            std::memcpy(&b1, b + n - 8, 8);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        }
        if (n >= 4 && n < 8) {
            uint32_t a0, a1, b0, b1;
            std::memcpy(&a0, a, 4);
            std::memcpy(&b0, b, 4);
            std::memcpy(&a1, a + n - 4, 4);
            std::memcpy(&b1, b + n - 4, 4);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        }
        return std::memcmp(a, b, n) == 0;
    }

    std::string name_;
    int size_ = 1;
    TFieldType type_ = TFieldType::ftUnknown;
    SlotArray<TSlotIndicator> ind_;
    SlotArray<int32_t> ints_;
    SlotArray<double> floats_;
    SlotArray<const char*> strs_;     // null in slots never given a text (their indicator is NULL)
    SlotArray<unsigned long> lens_;   // empty while all texts are sent NUL-terminated
    size_t lastSet_ = static_cast<size_t>(-1);   // the text slot written last, and its length
    size_t lastLen_ = 0;
    std::vector<std::unique_ptr<char[]>> arena_;   // string bytes; chunks never move
    size_t arenaLeft_ = 0;
    char* arenaPos_ = nullptr;
};

class TFDParams {
public:
    void Clear();
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    TFDParam& operator[](int i) { return *items_.at(static_cast<size_t>(i)); }
    const TFDParam& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
    TFDParam* FindParam(std::string_view name) noexcept;   // letter case ignored
    TFDParam* ParamByName(std::string_view name)           // throws when absent
    {
        // Array fills look the parameters up in statement order, element after element: the
        // one after the last found is tried first, by exact spelling.
        if constexpr (!kLookupHint) {
            if (TFDParam* p = FindParam(name)) return p;
        } else if (const size_t n = items_.size(); n != 0) {
            const size_t k = hint_ + 1 < n ? hint_ + 1 : 0;
            const std::string& s = items_[k]->name_;
            if (s.size() == name.size() &&
                TFDParam::SameBytes(s.data(), name.data(), name.size())) {
                hint_ = k;
                return items_[k].get();
            }
        }
        return ParamByNameSlow(name);
    }
    TFDParam* ParamByNameSlow(std::string_view name);
    TFDParam& Add(const std::string& name);

    int ArraySize() const noexcept { return arraySize_; }
    /// Gives every parameter `n` slots (all NULL). Throws for n < 0 and for sizes whose
    /// parameter storage could not fit in the memory this machine has available.
    void SetArraySize(int n);

private:
#ifdef RV_PARAMS_WITHOUT_LOOKUP_HINT
    static constexpr bool kLookupHint = false;   // bench_fill's variant of the data layer
#else
    static constexpr bool kLookupHint = true;
#endif
    std::vector<std::unique_ptr<TFDParam>> items_;
    int arraySize_ = 1;
    size_t hint_ = 0;   // index of the parameter ParamByName found last
};

/// Bytes of memory the system reports as available (MemAvailable), or 0 when unknown.
uint64_t AvailableMemoryBytes();
