// Which table a plain DELETE/UPDATE changes, as the cluster's streaming decision reads it: a
// shape it misreads would count the wrong table and could send a statement past the write-set
// ceiling as one write set. Every shape it cannot vouch for must read as none (it then
// streams).

#include "data/mysql/WriteSetEstimate.h"

#include <gtest/gtest.h>

#include <optional>

using drv::SingleChangedTable;
using drv::TableName;

TEST(SingleChangedTable, ReadsTheOneTableOfADeleteOrUpdateAndNothingOfOtherShapes) {
    struct Case {
        const char* sql;
        std::optional<TableName> table;
    };
    const Case cases[] = {
        {"delete from users", TableName{"", "users"}},
        {"DELETE FROM users;", TableName{"", "users"}},
        {"delete low_priority quick ignore from users where idUsers > 5", TableName{"", "users"}},
        {"delete from tolvin_db.users order by idUsers limit 10", TableName{"tolvin_db", "users"}},
        {"delete from `tolvin_db` . `us``ers`", TableName{"tolvin_db", "us`ers"}},
        {"/* why */ delete -- all\n from users", TableName{"", "users"}},
        {"update users set Name = 'x'", TableName{"", "users"}},
        {"UPDATE IGNORE `users` SET Name = 'x' WHERE idUsers = 1", TableName{"", "users"}},
        {"update tolvin_db.users set Name = 'delete from other'", TableName{"tolvin_db", "users"}},
        // Several tables, aliases, joins, USING: not one table it can count.
        {"delete users from users join t on t.id = users.idUsers", std::nullopt},
        {"delete from users using users, t where 1", std::nullopt},
        {"delete from users u where u.idUsers = 1", std::nullopt},
        {"delete from users, t", std::nullopt},
        {"update users u set u.Name = 'x'", std::nullopt},
        {"update users, t set users.Name = t.Name", std::nullopt},
        {"update users join t using (idUsers) set Name = 'x'", std::nullopt},
        // Other statements.
        {"deleted from users", std::nullopt},
        {"select * from users", std::nullopt},
        {"'delete from users'", std::nullopt},
        {"delete from", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto table = SingleChangedTable(c.sql);
        ASSERT_EQ(table.has_value(), c.table.has_value());
        if (table) {
            EXPECT_EQ(table->schema, c.table->schema);
            EXPECT_EQ(table->name, c.table->name);
        }
    }
}
