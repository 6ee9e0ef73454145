/*
 * Splits SQL text into quoted sections, comments and single code characters, and judges a
 * statement's shape from them. SqlWords joins code characters into words for the keyword checks,
 * while marker replacement and the search for the VALUES tuple step through the lexer's tokens
 * themselves. Code that consumes more than the current character must say so through ResumeAt, or
 * the lexer returns the same text again. An unclosed quote or comment runs to the end of the text.
 */
#include "data/SqlText.h"

#include "rtl/SysUtils.h"

namespace {

bool IsNameChar(char c) noexcept {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison without
    // the cast.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}   // namespace

bool SqlLexer::Next() {
    const size_t n = sql_.size();
    size_t i = end_;
    if (i >= n) return false;
    start_ = i;
    const char c = sql_[i];
    code_ = false;
    if (c == '\'' || c == '"' || c == '`') {
        ++i;
        while (i < n) {
            const char d = sql_[i];
            if (d == '\\' && c != '`') {
                i += 2;   // backslash escapes the next character inside '…' and "…"
                continue;
            }
            if (d == c) {
                if (i + 1 < n && sql_[i + 1] == c) {   // doubled quote stands for itself
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
        end_ = i > n ? n : i;
    } else if (c == '#' || (c == '-' && i + 1 < n && sql_[i + 1] == '-' &&
                            (i + 2 >= n || IsBlank(sql_[i + 2])))) {
        // Two dashes get here when a blank or the end follows, so 5--3 stays code. The line break
        // is left as a code token and still separates words.
        const size_t eol = sql_.find('\n', i);
        end_ = eol == std::string_view::npos ? n : eol;
    } else if (c == '/' && i + 1 < n && sql_[i + 1] == '*') {
        const size_t close = sql_.find("*/", i + 2);
        end_ = close == std::string_view::npos ? n : close + 2;
    } else {
        code_ = true;
        end_ = i + 1;
    }
    return true;
}

bool SqlWords::Next() {
    while (lex_.Next()) {
        if (!lex_.IsCode() || !IsNameChar(lex_.Char())) continue;
        const size_t i = lex_.Start();
        size_t j = i + 1;
        while (j < sql_.size() && IsNameChar(sql_[j]))
            ++j;
        word_ = sql_.substr(i, j - i);
        end_ = j;
        // Without this the rest of the word would come back as a word of its own: elect after
        // select.
        lex_.ResumeAt(j);
        return true;
    }
    word_ = {};
    return false;
}

bool FirstWordIs(std::string_view sql, std::string_view word) {
    SqlWords words(sql);
    return words.Next() && SameText(words.Word(), word);
}

// Errs towards false: a refused word counts at any depth, so a subquery's limit or a marker named
// :offset refuses the query too.
bool IsPlainSelect(std::string_view sql) {
    static constexpr std::string_view kRefused[] = {
        "order", "limit", "group", "having",    "union",  "intersect", "except", "distinct",
        "into",  "for",   "lock",  "procedure", "window", "offset",    "fetch",  "with"};
    SqlWords words(sql);
    if (!words.Next() || !SameText(words.Word(), "select")) return false;
    while (words.Next())
        for (std::string_view r : kRefused)
            if (SameText(words.Word(), r)) return false;
    return true;
}

std::string WithoutTerminator(std::string_view sql) {
    size_t end = sql.size();
    while (end > 0 && (sql[end - 1] == ';' || IsBlank(sql[end - 1])))
        --end;
    return std::string(sql.substr(0, end));
}

ParsedSql ParseParamMarkers(std::string_view sql) {
    ParsedSql out;
    out.text.reserve(sql.size());
    const size_t n = sql.size();
    SqlLexer lex(sql);
    while (lex.Next()) {
        const size_t i = lex.Start();
        if (!lex.IsCode() || lex.Char() != ':') {
            out.text.append(sql.substr(i, lex.End() - i));
            continue;
        }
        // Both colons are passed at once; otherwise the second one in a::b would start a marker b.
        if (i + 1 < n && sql[i + 1] == ':') {
            out.text.append("::");
            lex.ResumeAt(i + 2);
        } else if (i + 1 < n && IsNameChar(sql[i + 1])) {
            size_t j = i + 1;
            while (j < n && IsNameChar(sql[j]))
                ++j;
            // A repeated name is listed again for its own '?': a=:x or b=:x becomes a=? or b=?
            // with markers x, x.
            out.markers.emplace_back(sql.substr(i + 1, j - i - 1));
            out.text.push_back('?');
            lex.ResumeAt(j);
        } else {
            out.text.push_back(':');
        }
    }
    return out;
}

std::optional<ValuesTuple> FindValuesTuple(std::string_view sql) {
    SqlWords words(sql);
    if (!words.Next() || !SameText(words.Word(), "insert")) return std::nullopt;
    bool values = false;
    while (!values && words.Next())
        values = SameText(words.Word(), "values");
    if (!values) return std::nullopt;
    SqlLexer lex(sql);
    lex.ResumeAt(words.End());
    // Depth finds the matching parenthesis past nested ones: in "insert into t values (f(1),2)" it
    // goes 1, 2, 1, 0, giving open 21 and close 28.
    enum { InTuple, After } state = InTuple;
    int depth = 0;
    ValuesTuple t;
    while (lex.Next()) {
        if (!lex.IsCode()) continue;   // quotes and comments hide what they hold
        const size_t i = lex.Start();
        const char c = lex.Char();
        if (state == After) {
            if (!IsBlank(c) && c != ';') return std::nullopt;
        } else if (c == '(') {
            if (depth++ == 0) t.open = i;
        } else if (c == ')') {
            if (depth == 0) return std::nullopt;
            if (--depth == 0) {
                t.close = i;
                state = After;
            }
        } else if (depth == 0 && !IsBlank(c)) {
            return std::nullopt;
        }
    }
    // The text ended with no tuple at all, or inside one that was not closed.
    if (state != After) return std::nullopt;
    return t;
}
