#pragma once
// Whether a statement run without parameters may come near a Galera node's write-set ceiling
// (wsrep_max_ws_size), so that it has to go with streaming replication.
//
// Thread rule: that of the session it asks.

#include <optional>
#include <string>
#include <string_view>

namespace drv {

class Session;

struct TableName {
    std::string schema;   // empty: the session's database
    std::string name;
    bool operator==(const TableName&) const = default;
};

/// The one table of "DELETE [LOW_PRIORITY] [QUICK] [IGNORE] FROM t [WHERE|ORDER|LIMIT …]" or
/// "UPDATE [LOW_PRIORITY] [IGNORE] t SET …" (`quoted` or bare, with or without its schema);
/// empty for every other shape (several tables, an alias, a join).
std::optional<TableName> SingleChangedTable(std::string_view sql);

/// For a DELETE or UPDATE of one table: true when the rows of the table could make a write set
/// of more than a quarter of the ceiling (the insert's rule), counted on the server up to that
/// many rows (a bounded scan: the table's statistics lag behind a large job that has just
/// committed). Also true for any other shape of DELETE/UPDATE, and when the count fails.
/// False on a server that is no Galera node.
bool MayNearWriteSetCeiling(Session& s, std::string_view sql);

}   // namespace drv
