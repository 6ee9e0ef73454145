#pragma once
// The columns of an open result and the values of its cells.

#include <optional>
#include <string>

/// What a column holds, as far as showing and writing its values goes (decided where the
/// columns are read, in mysql/).
enum class TFieldKind {
    Other,      // texts, dates, blobs, …
    Integer,    // TINYINT … BIGINT, YEAR
    Fraction,   // FLOAT, DOUBLE, DECIMAL
};

/// One column of an open result.
struct TFDField {
    std::string FieldName;    // as the result names it (the title a grid shows)
    std::string OriginName;   // the table column behind it, empty for computed columns
    std::string Table;        // origin table and database, empty for computed columns
    std::string Database;
    TFieldKind Kind = TFieldKind::Other;
    unsigned Flags = 0;
    unsigned long Length = 0;
    bool IsKey = false;   // part of the origin table's primary key
    bool IsNumeric() const noexcept { return Kind != TFieldKind::Other; }
    /// A whole-number column: TINYINT … BIGINT, YEAR.
    bool IsInteger() const noexcept { return Kind == TFieldKind::Integer; }
};

using TFieldValue = std::optional<std::string>;   // nullopt is NULL
