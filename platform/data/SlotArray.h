#pragma once
// Fixed-size storage for one parameter's slots: an array execution of a million rows keeps
// several arrays of many megabytes each, written once row by row and then sent.
//
// Large arrays come straight from the kernel: their pages are already zero (no pass that
// clears them before the rows are written) and are asked for as transparent huge pages, so
// writing a million rows takes a few dozen page faults instead of tens of thousands. Small
// arrays (most queries have one slot) use the ordinary heap.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#ifdef RV_SLOTS_IN_STD_VECTOR
// bench_fill builds the data layer once more with this defined: the same fill path with the
// slots in plain std::vectors, to show what the storage below buys.
#include <vector>

template <class T>
class SlotArray {
public:
    void AssignZero(size_t n) { v_.assign(n, T{}); }
    void Assign(size_t n, const T& v) { v_.assign(n, v); }
    void Clear() noexcept {
        v_.clear();
        v_.shrink_to_fit();
    }
    size_t size() const noexcept { return v_.size(); }
    bool empty() const noexcept { return v_.empty(); }
    T* data() noexcept { return v_.data(); }
    const T* data() const noexcept { return v_.data(); }
    T& operator[](size_t i) noexcept { return v_[i]; }
    const T& operator[](size_t i) const noexcept { return v_[i]; }

private:
    std::vector<T> v_;
};
#else

template <class T>
class SlotArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    SlotArray() = default;
    ~SlotArray() { Clear(); }
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;

    /// n slots whose bytes are all zero. Throws std::bad_alloc.
    void AssignZero(size_t n);
    /// n slots holding v.
    void Assign(size_t n, const T& v) {
        AssignZero(n);
        if (!IsAllZeroBytes(v)) std::fill_n(data_, n, v);
    }
    void Clear() noexcept;

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }

private:
    static bool IsAllZeroBytes(const T& v) noexcept {
        unsigned char zero[sizeof(T)] = {};
        return std::memcmp(&v, zero, sizeof(T)) == 0;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;   // bytes of a kernel mapping, 0 when data_ is from the heap
};

namespace slot_array_detail {
/// Zeroed memory for `bytes`; `mapped` is set to the mapping's length, or 0 for heap memory.
void* Allocate(size_t bytes, size_t& mapped);
void Free(void* p, size_t mapped) noexcept;
}   // namespace slot_array_detail

template <class T>
void SlotArray<T>::AssignZero(size_t n) {
    Clear();
    if (n == 0) return;
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    size_t mapped = 0;
    data_ = static_cast<T*>(slot_array_detail::Allocate(n * sizeof(T), mapped));
    size_ = n;
    mapped_ = mapped;
}

template <class T>
void SlotArray<T>::Clear() noexcept {
    if (data_) slot_array_detail::Free(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}
#endif   // RV_SLOTS_IN_STD_VECTOR
