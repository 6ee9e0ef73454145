#pragma once
// The rows of an open result held by the client, each packed into one string: per field a
// 4-byte length (or a NULL mark) and the bytes. About the size of the data plus one string a row.

#include "data/Fields.h"

#include <cstddef>
#include <string>
#include <vector>

class RowStore {
public:
    int Count() const noexcept { return static_cast<int>(rows_.size()); }
    void Clear() noexcept { rows_.clear(); }
    /// Appends a row from the client library's arrays (nullptr data is NULL).
    void Append(const char* const* data, const unsigned long* lengths, size_t fields);
    void Append(const std::vector<TFieldValue>& values) { rows_.push_back(Pack(values)); }
    void Insert(int at, const std::vector<TFieldValue>& values);
    void Replace(int row, const std::vector<TFieldValue>& values);
    void Erase(int row);
    /// Moves every row of `other` to the end of this store.
    void Take(RowStore& other);
    /// The value of a field; row and field must be in range.
    TFieldValue Value(int row, int field) const;

private:
    static std::string Pack(const std::vector<TFieldValue>& values);
    std::vector<std::string> rows_;
};
