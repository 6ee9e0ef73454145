// ParseParamMarkers on any text: no crash, and the properties the statements sent to the
// server rest on. A broken property aborts with its name, which libFuzzer reports as a crash.

#include "data/SqlText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Broken(const char* property) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// '?' the server reads as placeholders: outside quotes ('…' and "…" with backslash escapes,
// `…` without) and outside comments (#…, "-- "…, /*…*/). Written apart from the parser, after
// the server's rules; a doubled quote reads as a close and a reopen, which covers the same text.
size_t Placeholders(std::string_view s) {
    size_t count = 0;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`') {
            for (++i; i < n && s[i] != c; ++i)
                if (s[i] == '\\' && c != '`') ++i;
        } else if (c == '#' || (c == '-' && i + 1 < n && s[i + 1] == '-' &&
                                (i + 2 >= n || IsBlank(s[i + 2])))) {
            while (i < n && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 1;
        } else if (c == '?') {
            ++count;
        }
    }
    return count;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    const ParsedSql parsed = ParseParamMarkers(sql);

    size_t nameBytes = 0;
    for (const std::string& m : parsed.markers) {
        if (m.empty()) Broken("a marker without a name");
        for (char c : m)
            if (!IsNameChar(c)) Broken("a marker name holds a character no name may hold");
        if (sql.find(":" + m) == std::string_view::npos)
            Broken("a marker that the text does not hold");
        nameBytes += m.size();
    }
    // Each ":name" became one '?', and nothing else changed length.
    if (parsed.text.size() + nameBytes != sql.size()) Broken("the text changed beyond its markers");
    // Every marker is a placeholder the server will see, and no other '?' was added.
    if (Placeholders(parsed.text) != Placeholders(sql) + parsed.markers.size())
        Broken("placeholders outside quotes and comments are not the text's own plus the markers");
    // The rewritten text is final: parsing it again finds nothing and changes nothing.
    const ParsedSql again = ParseParamMarkers(parsed.text);
    if (!again.markers.empty()) Broken("the rewritten text still holds markers");
    if (again.text != parsed.text) Broken("the rewritten text changes when parsed again");
    return 0;
}
