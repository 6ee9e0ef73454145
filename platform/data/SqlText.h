#pragma once
// Reading SQL text the way the server will read it: one lexer knows quotes ('…', "…", `…`) and
// comments (-- , #, /* */); the parameter markers, the VALUES tuple of an INSERT and the words
// every decision about a statement's shape reads are all found through it, so a marker, a
// parenthesis or a keyword inside a comment or a string counts for none of them. Characters are
// classified as ASCII, never by the locale: a byte of a non-ASCII character is part of a name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Walks an SQL text token by token: a quoted section or a comment is one token, any other
/// character is a token of its own ("code").
class SqlLexer {
public:
    explicit SqlLexer(std::string_view sql) : sql_(sql) {}
    /// Moves to the next token; false at the end of the text.
    bool Next();
    size_t Start() const noexcept { return start_; }
    size_t End() const noexcept { return end_; }
    bool IsCode() const noexcept { return code_; }
    char Char() const noexcept { return sql_[start_]; }   // the code character
    /// Continues after `pos` (a code token may swallow the characters after it).
    void ResumeAt(size_t pos) noexcept { end_ = pos; }

private:
    std::string_view sql_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool code_ = false;
};

/// Walks the words the server reads as code: runs of name characters (ASCII letters and digits,
/// '_', '$', bytes of non-ASCII characters) outside quotes and comments. A `:name` marker's name
/// is a word too.
class SqlWords {
public:
    explicit SqlWords(std::string_view sql) : sql_(sql), lex_(sql) {}
    /// Moves to the next word; false at the end of the text.
    bool Next();
    std::string_view Word() const noexcept { return word_; }
    /// Offset just after the current word.
    size_t End() const noexcept { return end_; }

private:
    std::string_view sql_;
    SqlLexer lex_;
    std::string_view word_;
    size_t end_ = 0;
};

/// Whether the statement's first word is `word` as a whole word, in any letter case ("delete"
/// is not the first word of "deleted_at = 1").
bool FirstWordIs(std::string_view sql, std::string_view word);

/// Whether the query is one plain SELECT: no ordering, limit, grouping, DISTINCT, set
/// operation, INTO, locking clause or WITH of its own. Only such a query keeps its rows and
/// their order when it is read as a derived table.
bool IsPlainSelect(std::string_view sql);

/// The query without the blanks and ';' that end it (a derived table takes no ';').
std::string WithoutTerminator(std::string_view sql);

struct ParsedSql {
    std::string text;                   // the SQL with every marker replaced by '?'
    std::vector<std::string> markers;   // marker names, one per '?', in order of appearance
};

/// Finds the `:name` parameter markers; "::" is no marker.
ParsedSql ParseParamMarkers(std::string_view sql);

/// The `( … )` after the VALUES keyword of an INSERT, as offsets of its parentheses.
struct ValuesTuple {
    size_t open = 0;
    size_t close = 0;
};
/// Empty for statements of another shape, and for an INSERT whose tuple is followed by
/// anything but blanks, comments and a ';' (a second tuple or ON DUPLICATE KEY would not
/// repeat correctly).
std::optional<ValuesTuple> FindValuesTuple(std::string_view sql);
