// The data layer's pure units, without a server: where array executions are cut into pieces,
// the client's row store, the statements that write a grid's edits, the VALUES tuple finder and
// the decisions read from a statement's words.

#include "data/Errors.h"
#include "data/Fields.h"
#include "data/PieceSplitter.h"
#include "data/RowStore.h"
#include "data/SqlText.h"
#include "data/mysql/ClientTypes.h"
#include "data/mysql/RowWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Values = std::vector<TFieldValue>;

// ---- Pieces ------------------------------------------------------------------------------

TEST(PieceSplitter, ByteLimitLeavesRoomForThePacketHeader) {
    // The overhead is 1024 bytes. It is subtracted as long as at least half the packet remains:
    // 2049 gives 1025, and at 2048 both rules give 1024. Below that the limit is half, so 1000
    // gives 500.
    struct Case {
        unsigned long packet;
        size_t limit;
    } const cases[] = {
        {16u << 20, (16u << 20) - kPacketOverhead},   // the server's default 16 MB
        {1u << 30, (1u << 30) - kPacketOverhead},     // the largest the server allows
        {1024 * 2 + 1, 1024 + 1},                     // just above twice the overhead
        {1024 * 2, 1024},                             // tiny packets: half of each
        {1000, 500},
        {0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        EXPECT_EQ(PieceByteLimit(c.packet), c.limit);
        // The sizes are unsigned, so subtracting the overhead from a small packet would wrap to a
        // huge limit; this bound would catch it.
        EXPECT_LE(PieceByteLimit(c.packet), c.packet);
    }
}

// PieceEnd returns the index after the last row taken. With 15 fixed bytes and a limit of 40, two
// rows make 35 and a third would make 45, so the piece ends at 2. A sum equal to the limit still
// fits. The first row of a range is taken even when it or the fixed bytes exceed the limit,
// otherwise the caller could not advance; an empty range returns its start.
TEST(PieceSplitter, PiecesEndWhereTheLimitForcesAndNeverAreEmpty) {
    const std::vector<size_t> sizes = {10, 10, 10, 50, 10, 200, 10};
    auto bytes = [&](int i) { return sizes[static_cast<size_t>(i)]; };
    struct Case {
        const char* what;
        int start, end;
        // maxRows caps the rows of a piece whatever their bytes; SIZE_MAX means no cap. With a cap
        // of 4 the seven rows are cut at 4, although their 300 bytes are well within 1000.
        size_t fixed, limit, maxRows;
        int expected;
    } const cases[] = {
        {"all rows fit", 0, 7, 0, 1000, SIZE_MAX, 7},
        {"exactly at the limit", 0, 3, 0, 30, SIZE_MAX, 3},
        {"one byte short", 0, 3, 0, 29, SIZE_MAX, 2},
        {"fixed bytes count", 0, 7, 15, 40, SIZE_MAX, 2},
        {"a row larger than the limit goes alone", 5, 7, 0, 100, SIZE_MAX, 6},
        {"the first row always goes", 0, 7, 1000, 10, SIZE_MAX, 1},
        {"stops before a large row", 3, 7, 0, 100, SIZE_MAX, 5},
        {"placeholder ceiling", 0, 7, 0, 1000, 4, 4},
        {"empty range", 4, 4, 0, 1000, SIZE_MAX, 4},
        {"from the middle to the end", 6, 7, 0, 10, SIZE_MAX, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PieceEnd(c.start, c.end, c.fixed, c.limit, bytes, c.maxRows), c.expected);
    }
    // Cut repeatedly, the pieces cover every row once, in order, each within the limit
    // unless it is one row alone.
    const size_t limit = 60;
    int start = 0, pieces = 0;
    while (start < 7) {
        const int stop = PieceEnd(start, 7, 0, limit, bytes);
        // Fatal on purpose: a piece that took no row would leave start where it is, and the loop
        // would not end.
        ASSERT_GT(stop, start);
        size_t sum = 0;
        for (int i = start; i < stop; ++i)
            sum += bytes(i);
        // The row of 200 bytes is larger than the limit of 60, so it is allowed as a piece of one
        // row.
        EXPECT_TRUE(sum <= limit || stop - start == 1) << start << ".." << stop;
        start = stop;
        ++pieces;
    }
    EXPECT_EQ(pieces, 4);   // 10+10+10 (+50 no) | 50+10 | 200 | 10
}

// ---- Row store ---------------------------------------------------------------------------

TEST(RowStore, KeepsValuesNullsAndBytesAsGiven) {
    RowStore s;
    // The length is given explicitly because a string built from the literal alone would stop at
    // the embedded zero byte.
    const std::string binary("a\0b", 3);
    // A row as arrays of pointers and lengths. The null pointer alone marks NULL: its length is 0,
    // just like that of an empty string, so the length cannot tell the two apart. The lengths are
    // also what carries the binary value past its zero byte.
    const char* row1[] = {"1", nullptr, binary.data()};
    const unsigned long len1[] = {1, 0, 3};
    s.Append(row1, len1, 3);
    s.Append(Values{std::string("2"), std::string(""), std::nullopt});
    ASSERT_EQ(s.Count(), 2);
    EXPECT_EQ(s.Value(0, 0), TFieldValue("1"));
    EXPECT_EQ(s.Value(0, 1), std::nullopt);   // NULL
    EXPECT_EQ(s.Value(0, 2), TFieldValue(binary));
    EXPECT_EQ(s.Value(1, 1), TFieldValue(""));   // empty is not NULL
    EXPECT_EQ(s.Value(1, 2), std::nullopt);
    const std::string big(100000, 'x');   // longer than any short-length encoding
    s.Append(Values{big, std::string("y"), std::nullopt});
    EXPECT_EQ(s.Value(2, 0), TFieldValue(big));
    // The value after the long one is read as well: if the long length were stored or skipped
    // wrongly, this short one would be read from the wrong place.
    EXPECT_EQ(s.Value(2, 1), TFieldValue("y"));
}

// The rows go from 0,1,2 to 0,new,1,2 by the insert, to 0,new,1,two by the replace and to
// new,1,two by the erase. Each position refers to the rows as the previous step left them.
TEST(RowStore, InsertReplaceEraseAndTakeKeepTheOrder) {
    RowStore s;
    for (int i = 0; i < 3; ++i)
        s.Append(Values{std::to_string(i)});
    s.Insert(1, Values{std::string("new")});
    s.Replace(3, Values{std::string("two")});
    s.Erase(0);
    RowStore more;
    more.Append(Values{std::string("m1")});
    more.Append(Values{std::string("m2")});
    // Take moves the rows to the end of s in their order and leaves the source empty, as the next
    // line checks.
    s.Take(more);
    EXPECT_EQ(more.Count(), 0);
    std::vector<std::string> got;
    got.reserve(static_cast<size_t>(s.Count()));
    for (int r = 0; r < s.Count(); ++r)
        got.push_back(*s.Value(r, 0));
    EXPECT_EQ(got, (std::vector<std::string>{"new", "1", "two", "m1", "m2"}));
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
}

// Past one page of places (65,536 rows): inserts and erases move the rows after them across
// the pages' edges, a take appends after a partly filled page, and every row stays in order.
TEST(RowStore, RowsAcrossPagesKeepTheirOrderThroughEditsAndTakes) {
    // Two full pages hold 131,072 rows, so 140,000 leave a third page with 8,928. The vector
    // `want` gets the same edits and serves as the model to compare with.
    constexpr int kRows = 140000;
    RowStore s;
    std::vector<std::string> want;
    for (int i = 0; i < kRows; ++i) {
        want.push_back(std::to_string(i));
        s.Append(Values{want.back()});
    }
    // The positions apply in sequence to the already edited rows. They hit the last place of the
    // first page (65535), the first of the second (65536), the last of the second (131071), the
    // very first row and the place before the last row. Three inserts and three erases bring the
    // count back to 140,000.
    const struct {
        bool insert;
        int at;
    } edits[] = {{true, 10}, {false, 65535},    {true, 65536},
                 {false, 0}, {true, kRows - 1}, {false, 131071}};
    for (const auto& e : edits) {
        if (e.insert) {
            s.Insert(e.at, Values{"at " + std::to_string(e.at)});
            want.insert(want.begin() + e.at, "at " + std::to_string(e.at));
        } else {
            s.Erase(e.at);
            want.erase(want.begin() + e.at);
        }
    }
    RowStore more;
    for (int i = 0; i < 70000; ++i) {
        want.push_back("m" + std::to_string(i));
        more.Append(Values{want.back()});
    }
    // The 70,000 rows start in the middle of the third page and run into a fourth, since three
    // pages hold 196,608 and the total is now 210,000.
    s.Take(more);
    s.Erase(s.Count() - 1);   // the last row of the last page
    want.pop_back();
    // The counts must agree before the loop, which uses the store's count to index the vector.
    ASSERT_EQ(s.Count(), static_cast<int>(want.size()));
    for (int r = 0; r < s.Count(); ++r)
        ASSERT_EQ(*s.Value(r, 0), want[static_cast<size_t>(r)]) << "row " << r;
}

// Takes of many batches, as the background reader hands them over: the rows come in order,
// and the room the batches' blocks leave unused stays a small part of what they hold.
TEST(RowStore, ManyTakesKeepTheOrderAndLittleRoomUnused) {
    RowStore s;
    s.Append(Values{std::string("first"), std::string("x")});
    size_t packed = 8 + 5 + 8 + 1;
    int next = 0;
    for (int batch = 0; batch < 300; ++batch) {
        RowStore more;
        // The sizes jump about between 500 and 20,499 but are the same in every run: the first
        // four batches have 500, 8419, 16338 and 4257 rows.
        const int n = 500 + (batch * 7919) % 20000;   // batches of uneven size
        // The number runs on across batches, so after the row "first" at position 0, row r holds
        // the id r - 1 whichever batch brought it.
        for (int i = 0; i < n; ++i, ++next) {
            const std::string id = std::to_string(next);
            more.Append(Values{id, std::string("name ") + id});
            // The 5 is the length of "name ", and the id is counted twice because it is stored
            // once alone and once within the name.
            packed += 8 + id.size() + 5 + id.size();
        }
        s.Take(more);
        EXPECT_EQ(more.Count(), 0);
    }
    ASSERT_EQ(s.Count(), next + 1);
    EXPECT_EQ(s.Value(0, 0), TFieldValue("first"));
    for (int r = 1; r < s.Count(); r += 13)
        ASSERT_EQ(s.Value(r, 1), TFieldValue("name " + std::to_string(r - 1))) << "row " << r;
    // The places table costs 8 bytes a row on top of the rows' own bytes, so it is counted as
    // needed memory and not as waste.
    const size_t places = static_cast<size_t>(s.Count()) * sizeof(uint64_t);
    // The store may use a quarter more than the packed rows and their places, plus 1 MiB. Keeping
    // a mostly empty block from each of the 300 batches would add up and break this bound.
    EXPECT_LT(s.MemoryBytes(), (packed + places) * 5 / 4 + (size_t{1} << 20))
        << packed << " bytes of rows";
}

// ---- Edit statements ---------------------------------------------------------------------

TFDField Column(const char* name, bool key, enum_field_types type, const char* table = "users") {
    // An empty table name makes a computed column: its origin name and database are left empty
    // too, which is how the statement builders are given a column that belongs to no table.
    TFDField f;
    f.FieldName = name;
    f.OriginName = *table ? name : "";
    f.Table = table;
    f.Database = *table ? "tolvin_db" : "";
    f.Kind = drv::FieldKindOf(type);
    f.IsKey = key;
    return f;
}

// The value lists in the tests below match this order by position: first the key idUsers, then the
// text column name.
const std::vector<TFDField> kNames = {Column("idUsers", true, MYSQL_TYPE_LONG),
                                      Column("name", false, MYSQL_TYPE_VAR_STRING)};

// The arguments follow the question marks from left to right: first the new values of SET, then
// the old values of WHERE. The quote and backtick in O'Brien` therefore travel as data and do not
// appear in the SQL, while names are written into it within backticks.
TEST(RowWriter, UpdateSetsWhatChangedAndFindsTheRowByItsKey) {
    const auto w = drv::UpdateStatement(kNames, {std::string("7"), std::string("old")},
                                        {std::string("7"), std::string("O'Brien`")});
    EXPECT_EQ(w.sql, "UPDATE `tolvin_db`.`users` SET `name` = ? WHERE `idUsers` <=> ?");
    EXPECT_EQ(w.args, (Values{std::string("O'Brien`"), std::string("7")}));
    // A new key: the row is found by its old one.
    const auto k = drv::UpdateStatement(kNames, {std::string("7"), std::string("a")},
                                        {std::string("8"), std::string("a")});
    EXPECT_EQ(k.sql, "UPDATE `tolvin_db`.`users` SET `idUsers` = ? WHERE `idUsers` <=> ?");
    EXPECT_EQ(k.args, (Values{std::string("8"), std::string("7")}));
    // Nothing changed: nothing to write.
    EXPECT_TRUE(drv::UpdateStatement(kNames, {std::string("7"), std::nullopt},
                                     {std::string("7"), std::nullopt})
                    .sql.empty());
    // Set to NULL is a change.
    const auto n = drv::UpdateStatement(kNames, {std::string("7"), std::string("x")},
                                        {std::string("7"), std::nullopt});
    // NULL stays among the arguments as an empty optional, so the SET clause keeps its
    // placeholder; an insert, by contrast, leaves the column out.
    EXPECT_EQ(n.args, (Values{std::nullopt, std::string("7")}));
}

// The column n has no table, so it can neither locate a row nor be written; its value "3" is
// missing from the arguments as well. Without a key several equal rows may match, and LIMIT 1
// keeps the statement to one of them.
TEST(RowWriter, WithoutAKeyEveryTableColumnLocatesOneRow) {
    const std::vector<TFDField> fields = {Column("Name", false, MYSQL_TYPE_VAR_STRING),
                                          Column("Family", false, MYSQL_TYPE_VAR_STRING),
                                          Column("n", false, MYSQL_TYPE_LONGLONG, "")};
    // Family is NULL in the old row. An ordinary = with NULL matches nothing in SQL, so only the
    // NULL-safe <=> can find this row again.
    const Values old = {std::string("a"), std::nullopt, std::string("3")};
    const auto d = drv::DeleteStatement(fields, old);
    EXPECT_EQ(d.sql,
              "DELETE FROM `tolvin_db`.`users` WHERE `Name` <=> ? AND `Family` <=> ? LIMIT 1");
    EXPECT_EQ(d.args, (Values{std::string("a"), std::nullopt}));
    // A computed column cannot be written.
    EXPECT_THROW(
        drv::UpdateStatement(fields, old, {std::string("a"), std::nullopt, std::string("4")}),
        EFDException);
}

TEST(RowWriter, InsertLeavesNullsToTheDefaultsAndQuotesNames) {
    const std::vector<TFDField> fields = {Column("idUsers", true, MYSQL_TYPE_LONG),
                                          Column("E-mail", false, MYSQL_TYPE_VAR_STRING),
                                          Column("od`d", false, MYSQL_TYPE_VAR_STRING)};
    // The NULL for E-mail removes both its name and its placeholder, so two columns and two
    // arguments remain. The backtick within od`d is doubled, otherwise it would end the quoted
    // name early.
    const auto w = drv::InsertStatement(fields, {std::string("5"), std::nullopt, std::string("v")});
    EXPECT_EQ(w.sql, "INSERT INTO `tolvin_db`.`users` (`idUsers`, `od``d`) VALUES (?, ?)");
    EXPECT_EQ(w.args, (Values{std::string("5"), std::string("v")}));
    // The conversion makes this a comparison of text, whatever string type the verb has.
    EXPECT_EQ(std::string(w.verb), "inserted");
}

// What MariaDB 10.11 does with the text in a whole-number column (strict): "5.0", "1e3", " 7"
// are stored as 5, 1000, 7 without a word, and so is "6.4" — as 6. The client takes the
// first kind, as digits, and refuses the second before anything is sent.
TEST(RowWriter, WholeNumberColumnsTakeWhatTheServerStoresUnchangedAsDigits) {
    const TFDField id = Column("idUsers", true, MYSQL_TYPE_LONG);
    const TFDField name = Column("name", false, MYSQL_TYPE_VAR_STRING);
    struct Case {
        const char* value;
        // The text expected after conversion. 92233720368547758070e-1 is exact, as only a final
        // zero is dropped, yet its digits exceed 64 bits before the exponent is applied and a
        // double would round them, so the conversion has to work on the digits themselves. A zero
        // stays zero under a huge exponent, and a fraction is refused however small, as with
        // 1e-400.
        std::optional<std::string> stored;   // nullopt: refused
    } const cases[] = {
        {"12", "12"},
        {"-3", "-3"},
        {"+4", "4"},
        {" 7 ", "7"},
        {"\t7", "7"},
        {"007", "7"},
        {"5.0", "5"},
        {"5.", "5"},
        {".5e1", "5"},
        {"1e3", "1000"},
        {"1E+3", "1000"},
        {"1.5e1", "15"},
        {"-0.0", "0"},
        {"0e999999999999", "0"},
        {"92233720368547758070e-1", "9223372036854775807"},
        {"1.8446744073709551615e19", "18446744073709551615"},
        {"1e20", "1e20"},   // 21 digits: left to the server, which refuses it as out of range
        {"1e400", "1e400"},
        {"1.5", std::nullopt},
        {"6.4", std::nullopt},
        {"12e-1", std::nullopt},
        {"1e-1", std::nullopt},
        {"1e-400", std::nullopt},
        {"1234567890123456789e-1", std::nullopt},   // the server would round it
        {"5.00000000000000000001", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"12x", std::nullopt},
        {"5e", std::nullopt},
        {"e5", std::nullopt},
        {"0x10", std::nullopt},
        {"1,000", std::nullopt},
        {"1 000", std::nullopt},
        {"5.0.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.stored) {
            EXPECT_EQ(drv::StoredValue(id, std::string(c.value)), c.stored);
            // The same conversion must happen when a statement is built, so a refused value stops
            // the insert before there is a statement to send. idUsers is the first column, hence
            // its value is the first argument.
            const auto w = drv::InsertStatement(kNames, {std::string(c.value), std::string("n")});
            EXPECT_EQ(w.args.front(), c.stored);
        } else {
            EXPECT_THROW(drv::StoredValue(id, std::string(c.value)), EFDException);
            EXPECT_THROW(drv::InsertStatement(kNames, {std::string(c.value), std::string("n")}),
                         EFDException);
        }
        // Text takes anything as it is.
        EXPECT_EQ(drv::StoredValue(name, std::string(c.value)), std::string(c.value));
    }
    // NULL passes through a whole-number column unchanged, while the empty string is refused
    // above: the two are not treated alike.
    EXPECT_EQ(drv::StoredValue(id, std::nullopt), std::nullopt);
}

// The result is the quoted name ready for a statement, or an empty string when the columns come
// from two tables or from none, because then no single table could take the edit.
TEST(RowWriter, TableOfNeedsOneOriginTable) {
    EXPECT_EQ(drv::TableOf(kNames), "`tolvin_db`.`users`");
    EXPECT_EQ(drv::TableOf({Column("a", false, MYSQL_TYPE_LONG),
                            Column("b", false, MYSQL_TYPE_LONG, "other")}),
              "");
    EXPECT_EQ(drv::TableOf({Column("n", false, MYSQL_TYPE_LONG, "")}), "");
}

// ---- VALUES tuple ------------------------------------------------------------------------

TEST(SqlText, TheValuesTupleIsFoundOnlyWhereTheServerSeesIt) {
    struct Case {
        const char* sql;
        // Offsets from 0 of the two parentheses themselves. In the first text VALUES begins at 20,
        // so the tuple opens at 27 and closes at 31. With a nested pair, as in values(?, (?)), the
        // outer closing one at 27 counts, not the inner one at 26.
        int open, close;   // -1: no tuple
    } const cases[] = {
        {"INSERT INTO t (a,b) VALUES (?,?)", 27, 31},
        {"insert into t values(?, (?))", 20, 27},
        {"INSERT INTO t (a) VALUES (?);  -- done", 25, 27},
        {"INSERT INTO t (a) /* VALUES (x) */ VALUES (?)", 42, 44},
        {"INSERT INTO t (a) VALUES ('(', ?)", 25, 32},
        {"INSERT INTO t (a) VALUES (`)`, ?) # )", 25, 32},
        {"INSERT INTO t (a) VALUES (?),(?)", -1, -1},
        {"INSERT INTO t (a) VALUES (?) ON DUPLICATE KEY UPDATE a=1", -1, -1},
        {"UPDATE t SET a = (1)", -1, -1},
        {"-- INSERT INTO t VALUES (1)\nSELECT 1", -1, -1},
        {"INSERT INTO t (a) VALUES (?", -1, -1},
        {"INSERT INTO myvalues (a) VALUES (?)", 32, 34},
        {"/* c */ INSERT INTO t (a) VALUES (?)", 33, 35},
        {"insert into t (`values`) values (?)", 32, 34},
        {"INSERTED INTO t VALUES (?)", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto t = FindValuesTuple(c.sql);
        // Cases without a tuple have -1 in both fields, so one is enough to tell. They include a
        // second tuple, text after the tuple such as ON DUPLICATE KEY, an unclosed parenthesis and
        // a VALUES that stands only in a comment.
        if (c.open < 0) {
            EXPECT_FALSE(t.has_value());
            continue;
        }
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->open, static_cast<size_t>(c.open));
        EXPECT_EQ(t->close, static_cast<size_t>(c.close));
    }
}

// ---- Statement shapes --------------------------------------------------------------------

// A grid's query is read by key only when wrapping it as a derived table keeps its rows and
// their order; any clause of its own that a derived table would drop or change means streaming.
TEST(SqlText, OnlyAPlainSelectIsReadByKey) {
    struct Case {
        const char* sql;
        // False is the cautious answer: the query is then streamed as written. Words within
        // quotes, backticks or comments do not count, and a word must match whole, so ordered and
        // grouping are harmless. The bytes of a non-ASCII letter have to count as part of a word,
        // or the identifier ending in "order" would look like the keyword.
        bool plain;
    } const cases[] = {
        {"SELECT idUsers,name FROM users", true},
        {"select idUsers, name from users where idUsers > 5", true},
        {"SELECT idUsers FROM users;", true},
        {"SELECT idUsers FROM users ORDER BY name", false},
        {"SELECT idUsers FROM users order\nby name", false},
        {"SELECT idUsers FROM users LIMIT 10", false},
        {"SELECT idUsers FROM users LIMIT 10 OFFSET 5", false},
        {"SELECT role, COUNT(*) FROM users GROUP BY role", false},
        {"SELECT role FROM users GROUP BY role HAVING COUNT(*) > 1", false},
        {"SELECT DISTINCT name FROM users", false},
        {"SELECT idUsers FROM users UNION SELECT idUsers FROM old", false},
        {"SELECT idUsers FROM users INTERSECT SELECT idUsers FROM old", false},
        {"SELECT idUsers FROM users EXCEPT SELECT idUsers FROM old", false},
        {"SELECT idUsers FROM users FOR UPDATE", false},
        {"SELECT idUsers FROM users LOCK IN SHARE MODE", false},
        {"SELECT idUsers INTO @x FROM users", false},
        {"WITH u AS (SELECT 1) SELECT * FROM u", false},
        {"SELECT idUsers FROM users FETCH FIRST 5 ROWS ONLY", false},
        {"SELECT idUsers FROM users WHERE name = 'order'", true},
        {"SELECT idUsers FROM users WHERE name = \"limit\"", true},
        {"SELECT `order`, `group` FROM users", true},
        {"SELECT idUsers FROM users -- order by name", true},
        {"SELECT idUsers FROM users /* union */ WHERE 1", true},
        {"SELECT idUsers FROM users # for update", true},
        {"/* a leading comment */ SELECT idUsers FROM users", true},
        {"-- a leading comment\nSELECT idUsers FROM users", true},
        {"SELECT ordered, limits, grouping, for_what FROM users", true},
        {"SELECT idUsers FROM users WHERE name = :order", false},   // a marker's name is a word
        {"SELECT name, \xc3\xa9order FROM users", true},   // one identifier with a non-ASCII letter
        {"SHOW TABLES", false},
        {"(SELECT idUsers FROM users)", true},
        {"selected", false},
        {"", false},
        {"  ;  ", false},
        {"-- SELECT 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(IsPlainSelect(c.sql), c.plain);
    }
}

// DELETE and UPDATE run as plain statements go with streaming replication on a cluster node.
TEST(SqlText, TheFirstWordIsAWholeWordOutsideCommentsAndQuotes) {
    // Each text is tested for both words, as a match for one must not hide a wrong match for the
    // other. A comment before the first word is skipped along with what it says, a semicolon ends
    // a word as a blank does, and an underscore or further letter continues it, so deleted_at is
    // not delete.
    struct Case {
        const char* sql;
        bool isDelete, isUpdate;
    } const cases[] = {
        {"delete from users", true, false},
        {"DELETE FROM users WHERE idUsers = 1", true, false},
        {"  \n\tUpdate users SET name = 'x'", false, true},
        {"-- clear it first\ndelete from users", true, false},
        {"/* delete */ update users set name = ''", false, true},
        {"# update\nselect 1", false, false},
        {"deleted_at = 1", false, false},
        {"updates", false, false},
        {"delete;", true, false},
        {"select 'delete'", false, false},
        {"insert into users values (1) -- delete", false, false},
        {"", false, false},
        {"   ", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(FirstWordIs(c.sql, "delete"), c.isDelete);
        EXPECT_EQ(FirstWordIs(c.sql, "update"), c.isUpdate);
    }
}

// Only the end of the text is trimmed: all closing semicolons go, however many, together with the
// blanks between and after them, while blanks at the start stay. A semicolon within quotes is
// followed by the closing quote, so it is not at the end. A text of nothing but a terminator
// becomes empty.
TEST(SqlText, TheTerminatorGoesWithTheBlanksAroundIt) {
    struct Case {
        const char* sql;
        const char* inner;
    } const cases[] = {
        {"SELECT 1", "SELECT 1"},
        {"SELECT 1;", "SELECT 1"},
        {"SELECT 1 ; \n\t", "SELECT 1"},
        {"SELECT 1;;", "SELECT 1"},
        {"SELECT ';'", "SELECT ';'"},
        {"SELECT 1 -- end", "SELECT 1 -- end"},   // a comment stays: it ends the text as it is
        {"\n SELECT 1", "\n SELECT 1"},
        {";", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(WithoutTerminator(c.sql), c.inner);
    }
}

}   // namespace
