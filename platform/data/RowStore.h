#pragma once
// The rows of an open result held by the client. Each row is packed (per field a 4-byte length
// or a NULL mark, then the bytes) into blocks of 1 MB that are never moved, and found through
// one 8-byte place per row (blocks start at 4 kB): about the size of the data plus 8 bytes a row,
// with no allocation per row and no copy when the store grows. The places are kept in pages of
// 65,536 that are never moved either: a store of ten million rows that grows by one more page
// copies nothing (one array of them all would be copied whole each time it doubled, tens of
// milliseconds on the UI thread that takes the rows).

#include "data/Fields.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RowStore {
public:
    RowStore();
    ~RowStore();
    RowStore(RowStore&&) noexcept;
    RowStore& operator=(RowStore&&) noexcept;

    int Count() const noexcept { return static_cast<int>(rows_); }
    void Clear() noexcept;
    /// Appends a row from the client library's arrays (nullptr data is NULL).
    void Append(const char* const* data, const unsigned long* lengths, size_t fields);
    void Append(const std::vector<TFieldValue>& values);
    void Insert(int at, const std::vector<TFieldValue>& values);
    /// The row's new values are stored anew; the old bytes stay unused until Clear.
    void Replace(int row, const std::vector<TFieldValue>& values);
    void Erase(int row);
    /// Moves every row of `other` to the end of this store. Its blocks come over as they are
    /// (those that fit whole in the room left in this store's last block are copied there):
    /// a take costs a place per row, not a copy of the rows.
    void Take(RowStore& other);
    /// The value of a field; row and field must be in range.
    TFieldValue Value(int row, int field) const;
    /// Bytes held (blocks and places), for measurements.
    size_t MemoryBytes() const noexcept;

private:
    /// Room for `bytes` in the last block (a new block when it does not fit); returns where.
    char* Reserve(size_t bytes, uint64_t& place);
    uint64_t Pack(const std::vector<TFieldValue>& values);
    const char* At(uint64_t place) const noexcept;
    uint64_t& Place(size_t row) noexcept { return places_[row >> kPageBits][row & kPageMask]; }
    uint64_t Place(size_t row) const noexcept { return places_[row >> kPageBits][row & kPageMask]; }
    void PushPlace(uint64_t place);
    size_t UsedIn(size_t block) const noexcept {
        return block + 1 == blocks_.size() ? used_ : filled_[block];
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<size_t> blockSizes_;
    std::vector<size_t> filled_;   // bytes used in each block but the last
    size_t used_ = 0;              // bytes used in the last block
    static constexpr size_t kPageBits = 16;
    static constexpr size_t kPlacesPerPage = size_t{1} << kPageBits;
    static constexpr size_t kPageMask = kPlacesPerPage - 1;
    // Per row: block index << 32 | offset in the block; in pages of kPlacesPerPage (every page
    // but the last is full).
    std::vector<std::vector<uint64_t>> places_;
    size_t rows_ = 0;
    size_t fields_ = 0;   // fields per row, learnt from the first row
};
