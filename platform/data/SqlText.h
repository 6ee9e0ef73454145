#pragma once
// Reading SQL text the way the server will read it: one lexer knows quotes ('…', "…", `…`) and
// comments (-- , #, /* */); the parameter markers and the VALUES tuple of an INSERT are both
// found through it, so a marker or a parenthesis inside a comment or a string counts for neither.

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
