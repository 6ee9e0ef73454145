#pragma once
// The statements that write a live result's edits to its table: UPDATE, INSERT and DELETE,
// parameterised, locating the row by its key fields (by all its values when the result has
// no key), and run so that exactly one row changes or none.
//
// The builders are pure (no server); Write runs one over a session.

#include "data/Fields.h"

#include <string>
#include <string_view>
#include <vector>

namespace drv {

class Session;

/// `name` as a quoted identifier.
std::string QuoteIdent(std::string_view name);
/// `db`.`table` of the result's one origin table; empty when the columns come from no table
/// or from several.
std::string TableOf(const std::vector<TFDField>& fields);

struct WriteStatement {
    std::string sql;                 // empty: nothing to write
    std::vector<TFieldValue> args;   // one per '?', in order
    const char* verb = "";           // "updated", "inserted", "deleted" (for messages)
};

/// The value as a table column stores it. A whole-number column takes a decimal number the
/// server stores unchanged, with blanks around it, a fraction of zeros or an exponent ("5.0",
/// "1e3", " 7"), and it is sent and kept as its digits ("5", "1000", "7"); one the server would
/// round ("6.4", "12e-1") or that is no decimal number ("abc", "0x10") is an EFDException
/// naming the field and the value. Other columns' values and NULL are returned as they are.
TFieldValue StoredValue(const TFDField& f, const TFieldValue& v);
/// StoredValue of each value of a row, for the fields of a table (others as they are).
std::vector<TFieldValue> StoredValues(const std::vector<TFDField>& fields,
                                      const std::vector<TFieldValue>& values);

WriteStatement UpdateStatement(const std::vector<TFDField>& fields,
                               const std::vector<TFieldValue>& old,
                               const std::vector<TFieldValue>& values);
WriteStatement InsertStatement(const std::vector<TFDField>& fields,
                               const std::vector<TFieldValue>& values);
WriteStatement DeleteStatement(const std::vector<TFDField>& fields,
                               const std::vector<TFieldValue>& old);

/// Runs the statement in a transaction of its own: committed only when exactly one row
/// matched and the server left no warning, else rolled back and an EFDException says why.
/// Inside a transaction the caller opened, it runs without one of its own (the checks stay).
void Write(Session& s, const WriteStatement& w, bool callerTransaction = false);

}   // namespace drv
