#pragma once
// The columns of an open result and the values of its cells.

#include <optional>
#include <string>

/// One column of an open result.
struct TFDField {
    std::string FieldName;    // as the result names it (the title a grid shows)
    std::string OriginName;   // the table column behind it, empty for computed columns
    std::string Table;        // origin table and database, empty for computed columns
    std::string Database;
    int ServerType = 0;   // enum_field_types
    unsigned Flags = 0;
    unsigned long Length = 0;
    bool IsKey = false;   // part of the origin table's primary key
    bool IsNumeric() const noexcept;
    /// A whole-number column: TINYINT … BIGINT, YEAR.
    bool IsInteger() const noexcept;
};

using TFieldValue = std::optional<std::string>;   // nullopt is NULL
