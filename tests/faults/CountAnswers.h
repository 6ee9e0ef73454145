#pragma once
// Every kind of answer to the count prompt, asked of both programs in this order: what the
// conversion makes of it, and whether the worker refuses that count as an array size (the
// table is emptied, then the job ends quietly without its success text). The single-purpose
// program shows the conversion error for an answer that is no number; the full program keeps
// the previous count (so an answer after a refused count is refused again).

#include <optional>

namespace rvfault {

struct CountAnswer {
    const char* answer;
    std::optional<int> count;   // nullopt: not a number
    bool refused = false;       // an array size the worker refuses
};

inline constexpr CountAnswer kCountAnswers[] = {
    {"7", 7},
    {"", {}},
    {"   ", {}},
    {"abc", {}},
    {"5 ", {}},
    {"2147483648", {}},
    {"-2147483649", {}},
    {"99999999999999999999", {}},
    {"\xEF\xBC\x95", {}},   // full-width 5
    {"\xD9\xA5", {}},       // Arabic-Indic 5
    {" 5", 5},
    {"+5", 5},
    {"$1F", 31},
    {"x1f", 31},
    {"0x1F", 31},
    {"0", 0},
    {"-5", -5, true},
    {"abc", {}},                        // in the full program: keeps -5
    {"2147483647", 2147483647, true},   // parameter arrays that memory cannot hold
    {"3", 3},
};

}   // namespace rvfault
