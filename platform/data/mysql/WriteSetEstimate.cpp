/*
 * Decides from a statement's first tokens and two queries to the server whether its write set
 * could pass a quarter of the node's ceiling. The text is parsed just far enough to find a single
 * target table; that name is then quoted into a statistics query for the row length and a bounded
 * count of the table's rows. The WHERE clause is not weighed, so the answer is an upper estimate
 * for the whole table, and doubt is answered with true.
 */
#include "data/mysql/WriteSetEstimate.h"

#include "data/Errors.h"
#include "data/SqlText.h"
#include "data/mysql/Session.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace drv {

namespace {

bool WordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The statement's first code tokens: a word (lower-cased), a `quoted` name (without its
// quotes, marked), or one character; blanks and comments skipped.
struct Token {
    std::string text;
    bool word = false;   // a bare word or a `quoted` name
    bool quoted = false;
};

std::vector<Token> FirstTokens(std::string_view sql, size_t most) {
    std::vector<Token> out;
    SqlLexer lex(sql);
    while (out.size() < most && lex.Next()) {
        if (!lex.IsCode()) {
            if (sql[lex.Start()] != '`') continue;   // a comment or a string
            std::string name;
            // Stops before the closing quote. For `a``b` the loop takes a, takes one backquote and
            // skips its twin, then takes b, giving a`b.
            for (size_t i = lex.Start() + 1; i + 1 < lex.End(); ++i) {
                name.push_back(sql[i]);
                if (sql[i] == '`') ++i;   // `` stands for `
            }
            out.push_back({name, true, true});
            continue;
        }
        const char c = lex.Char();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (!WordChar(c)) {
            out.push_back({std::string(1, c), false, false});
            continue;
        }
        size_t end = lex.Start();
        std::string word;
        while (end < sql.size() && WordChar(sql[end]))
            word.push_back(Lower(sql[end++]));
        // The word was read straight from sql, so the lexer has to be moved past it or it would
        // return the same characters again.
        lex.ResumeAt(end);
        out.push_back({word, true, false});
    }
    return out;
}

}   // namespace

std::optional<TableName> SingleChangedTable(std::string_view sql) {
    // Twelve is enough for the usual longest prefix: DELETE LOW_PRIORITY QUICK IGNORE FROM s . t
    // WHERE is nine tokens.
    const std::vector<Token> t = FirstTokens(sql, 12);
    auto bare = [&](size_t i, std::string_view w) {
        // A quoted name never matches a keyword, so a table called `ignore` is not skipped as a
        // modifier.
        return i < t.size() && t[i].word && !t[i].quoted && t[i].text == w;
    };
    size_t i = 1;
    const bool del = bare(0, "delete");
    if (!del && !bare(0, "update")) return std::nullopt;
    while (bare(i, "low_priority") || bare(i, "quick") || bare(i, "ignore"))
        ++i;
    // The index moves only for DELETE, since && stops early for UPDATE, whose table name is
    // already at i.
    if (del && !bare(i++, "from")) return std::nullopt;
    if (i >= t.size() || !t[i].word) return std::nullopt;
    TableName table{{}, t[i++].text};
    if (i + 1 < t.size() && t[i].text == "." && !t[i].word && t[i + 1].word) {
        table.schema = table.name;
        table.name = t[i + 1].text;
        i += 2;
    }
    const bool end = i >= t.size() || (!t[i].word && t[i].text == ";");
    // The token after the name rules out other shapes: in "DELETE FROM t a WHERE" it is the alias
    // a, in "UPDATE t, u SET" the comma, and both yield nullopt.
    if (del ? !(end || bare(i, "where") || bare(i, "order") || bare(i, "limit")) : !bare(i, "set"))
        return std::nullopt;
    return table;
}

namespace {

std::string Quoted(const std::string& name, char q) {
    std::string out(1, q);
    for (const char c : name) {
        // Doubles the quote character, and inside single quotes the backslash too: it's becomes
        // 'it''s'.
        if (c == q || (q == '\'' && c == '\\')) out.push_back(c == '\\' ? '\\' : q);
        out.push_back(c);
    }
    out.push_back(q);
    return out;
}

}   // namespace

bool MayNearWriteSetCeiling(Session& s, std::string_view sql) {
    if (!s.GaleraNode() || s.MaxWriteSetBytes() == 0) return false;
    const std::optional<TableName> table = SingleChangedTable(sql);
    // Statements other than DELETE and UPDATE end here with true as well.
    if (!table) return true;
    try {
        // A row's write set carries its whole image (an UPDATE's two) with its key and
        // headers: as the insert reckons, 64 bytes and twice the row; the row's length from
        // the statistics (lagging, but a table's rows keep their shape).
        const std::string schema =
            table->schema.empty() ? "DATABASE()" : Quoted(table->schema, '\'');
        const uint64_t avg = std::strtoull(
            s.Scalar("SELECT AVG_ROW_LENGTH FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                     schema + " AND TABLE_NAME = " + Quoted(table->name, '\''))
                .c_str(),
            nullptr, 10);
        // A missing or NULL statistic reads as 0 and is raised to 32, giving 128 bytes a row.
        const uint64_t rowBytes = 64 + 2 * std::max<uint64_t>(avg, 32);
        // The division rounds down, so one more row is certain to exceed the quarter. With a 1 GiB
        // ceiling and 128 bytes a row: 268435456 / 128 + 1 = 2097153 rows.
        const uint64_t rows = s.MaxWriteSetBytes() / 4 / rowBytes + 1;
        const std::string from = (table->schema.empty() ? "" : Quoted(table->schema, '`') + ".") +
                                 Quoted(table->name, '`');
        const uint64_t counted =
            std::strtoull(s.Scalar("SELECT COUNT(*) FROM (SELECT 1 FROM " + from + " LIMIT " +
                                   std::to_string(rows) + ") AS bounded")
                              .c_str(),
                          nullptr, 10);
        // The LIMIT caps the count at rows, so equality means the table has at least that many.
        return counted >= rows;
    } catch (const EFDException&) {
        return true;
    }
}

}   // namespace drv
