/*
 * Walks an SQL text once from left to right, copying it to the output with '?' in place of named
 * markers, whose names are collected in the same order. Quoted sections and comments are copied
 * whole by branches that move the shared index i past them, so a colon inside one never reaches
 * the marker test.
 */
#include "data/ParamParser.h"

namespace {

// Bytes from 0x80 up count, which keeps a UTF-8 name in one piece; the cast is needed where plain
// char is signed.
bool IsNameChar(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

ParsedSql ParseParamMarkers(std::string_view sql)
{
    ParsedSql out;
    out.text.reserve(sql.size());
    const size_t n = sql.size();
    size_t i = 0;
    // Copies a quoted section starting at i (the opening quote) through its closing quote.
    auto copyQuoted = [&](char q) {
        const size_t start = i++;
        while (i < n) {
            const char c = sql[i];
            if (c == '\\' && q != '`') {
                i += 2;  // backslash escapes the next character inside '…' and "…"
                continue;
            }
            if (c == q) {
                if (i + 1 < n && sql[i + 1] == q) {  // doubled quote stands for itself
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
        // A backslash as the last character of the text steps i to n + 1.
        if (i > n)
            i = n;
        out.text.append(sql.substr(start, i - start));
    };
    auto copyToLineEnd = [&] {
        const size_t start = i;
        while (i < n && sql[i] != '\n')
            ++i;
        out.text.append(sql.substr(start, i - start));
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            copyQuoted(c);
        } else if (c == '#') {
            copyToLineEnd();
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-' &&
                   (i + 2 >= n || IsBlank(sql[i + 2]))) {
            // Two dashes open a comment only before a blank or the end of the text, so 5--:x still
            // yields a marker.
            copyToLineEnd();
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            const size_t stop = (end == std::string_view::npos) ? n : end + 2;
            out.text.append(sql.substr(i, stop - i));
            i = stop;
        } else if (c == ':') {
            if (i + 1 < n && sql[i + 1] == ':') {
                out.text.append("::");
                i += 2;
            } else if (i + 1 < n && IsNameChar(sql[i + 1])) {
                size_t j = i + 1;
                while (j < n && IsNameChar(sql[j]))
                    ++j;
                // A repeated name is stored again: a = :x OR b = :x gives the markers x, x.
                out.markers.emplace_back(sql.substr(i + 1, j - i - 1));
                out.text.push_back('?');
                i = j;
            } else {
                out.text.push_back(':');
                ++i;
            }
        } else {
            out.text.push_back(c);
            ++i;
        }
    }
    return out;
}
