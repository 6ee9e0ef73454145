#include "data/RowStore.h"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kNullMark = 0xFFFFFFFFu;

void AppendValue(std::string& row, const char* data, size_t len)
{
    const uint32_t n = data ? static_cast<uint32_t>(len) : kNullMark;
    row.append(reinterpret_cast<const char*>(&n), sizeof n);
    if (data)
        row.append(data, len);
}

}  // namespace

std::string RowStore::Pack(const std::vector<TFieldValue>& values)
{
    std::string row;
    for (const auto& v : values)
        AppendValue(row, v ? v->data() : nullptr, v ? v->size() : 0);
    return row;
}

void RowStore::Append(const char* const* data, const unsigned long* lengths, size_t fields)
{
    std::string packed;
    for (size_t f = 0; f < fields; ++f)
        AppendValue(packed, data[f], data[f] ? lengths[f] : 0);
    rows_.push_back(std::move(packed));
}

void RowStore::Insert(int at, const std::vector<TFieldValue>& values)
{
    rows_.insert(rows_.begin() + at, Pack(values));
}

void RowStore::Replace(int row, const std::vector<TFieldValue>& values)
{
    rows_[static_cast<size_t>(row)] = Pack(values);
}

void RowStore::Erase(int row) { rows_.erase(rows_.begin() + row); }

TFieldValue RowStore::Value(int row, int field) const
{
    const std::string& r = rows_[static_cast<size_t>(row)];
    size_t pos = 0;
    for (int i = 0;; ++i) {
        uint32_t n = 0;
        std::memcpy(&n, r.data() + pos, sizeof n);
        pos += sizeof n;
        if (i == field)
            return n == kNullMark ? TFieldValue{} : TFieldValue{r.substr(pos, n)};
        if (n != kNullMark)
            pos += n;
    }
}

void RowStore::Take(RowStore& other)
{
    if (rows_.empty()) {
        rows_.swap(other.rows_);
        return;
    }
    rows_.insert(rows_.end(), std::make_move_iterator(other.rows_.begin()),
                 std::make_move_iterator(other.rows_.end()));
    other.rows_.clear();
}
