#pragma once
// Finds the `:name` parameter markers of an SQL text the way the server will read the text:
// not inside '…', "…" or `…`, nor inside -- / # / /* */ comments; "::" is no marker.

#include <string>
#include <string_view>
#include <vector>

struct ParsedSql {
    std::string text;                  // the SQL with every marker replaced by '?'
    std::vector<std::string> markers;  // marker names, one per '?', in order of appearance
};

ParsedSql ParseParamMarkers(std::string_view sql);
