/*
 * Turns text into signed 32-bit integers and compares strings under an ASCII-only case fold. A
 * single private parser does the number work and reports failure as an empty optional; the
 * throwing and non-throwing conversions differ only in how they pass that on. No state is kept
 * between calls.
 */
#include "rtl/SysUtils.h"

#include <cstdint>
#include <optional>

Exception::Exception(const std::string& message) : std::runtime_error(message), message_(message) {}

namespace {

constexpr bool isBlank(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x01 && b <= 0x20;
}

// Value of an ASCII hexadecimal digit, or -1.
constexpr int hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    const char l = AsciiLower(c);
    if (l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
}

std::optional<int> parseInt(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;

    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (i == s.size()) return std::nullopt;   // no digit at all

    if (hex) {
        std::uint32_t pattern = 0;
        for (; i < s.size(); ++i) {
            const int d = hexDigit(s[i]);
            // The shift below would push out the top four bits, so they must still be zero: after
            // "$12345678" another digit is refused, while "$000000001" gives 1.
            if (d < 0 || (pattern >> 28) != 0)   // not a digit, or a ninth significant digit
                return std::nullopt;
            pattern = (pattern << 4) | static_cast<std::uint32_t>(d);
        }
        if (negative) pattern = 0u - pattern;
        return static_cast<int>(static_cast<std::int32_t>(pattern));
    }

    // Accumulate the magnitude; the limit is one more for negative numbers.
    const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
    std::uint32_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint32_t>(c - '0');
        // Tested before multiplying, so magnitude cannot wrap. With limit 2147483647 and magnitude
        // 214748364, a 7 passes (2147483640 / 10 = 214748364) but an 8 fails (2147483639 / 10 =
        // 214748363).
        if (magnitude > (limit - d) / 10) return std::nullopt;
        magnitude = magnitude * 10 + d;
    }
    // Negated while unsigned, because the magnitude 2147483648 has no positive int counterpart.
    if (negative) return static_cast<int>(static_cast<std::int32_t>(0u - magnitude));
    return static_cast<int>(magnitude);
}

}   // namespace

int StrToInt(std::string_view s) {
    if (const auto v = parseInt(s)) return *v;
    std::string message;
    // The fixed text adds 31 characters, so this one reservation holds the whole message.
    message.reserve(s.size() + 32);
    message += '\'';
    message += s;
    message += "' is not a valid integer value";
    throw EConvertError(message);
}

bool TryStrToInt(std::string_view s, int& value) {
    if (const auto v = parseInt(s)) {
        value = *v;
        return true;
    }
    return false;
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

bool SameText(std::string_view a, std::string_view b) noexcept {
    // The fold maps one byte to one byte, so texts of different length can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}
