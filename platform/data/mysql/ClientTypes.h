#pragma once
// Where the client library's own codes meet the data layer's plain enums: the indicator byte of
// a parameter slot and the kind of a result column. The façades see only the enums.

#include "data/Fields.h"
#include "data/Params.h"
#include "data/mysql/ClientLib.h"

namespace drv {

static_assert(sizeof(TSlotIndicator) == sizeof(char));
static_assert(static_cast<int>(TSlotIndicator::Value) == STMT_INDICATOR_NONE);
static_assert(static_cast<int>(TSlotIndicator::Null) == STMT_INDICATOR_NULL);
static_assert(static_cast<int>(TSlotIndicator::Text) == STMT_INDICATOR_NTS);

/// A parameter's indicators as the array binding takes them (it reads them, never writes).
inline char* IndicatorBytes(const TSlotIndicator* slots) noexcept {
    return reinterpret_cast<char*>(const_cast<TSlotIndicator*>(slots));
}

/// The kind of a column the server describes as `type`.
constexpr TFieldKind FieldKindOf(enum_field_types type) noexcept {
    switch (type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            return TFieldKind::Integer;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            return TFieldKind::Fraction;
        default:
            return TFieldKind::Other;
    }
}

}   // namespace drv
