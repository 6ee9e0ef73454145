#pragma once

// Run-time library basics the programs are written against: the root exception type,
// the conversion error, StrToInt and ASCII-only case-insensitive comparison.
// Standard library only; usable from any thread.

#include <stdexcept>
#include <string>
#include <string_view>

/// Root of the run-time library's exceptions. Message() is the text the application's
/// error dialog shows; what() returns the same text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message);
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

/// A text that does not convert to the requested type.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

/// Converts text to a signed 32-bit integer, or throws EConvertError with the message
/// "'<text>' is not a valid integer value" (the text exactly as given).
///
/// Accepted form: blanks, an optional '+' or '-', then digits, and nothing after them.
/// - Blanks are the bytes 0x01..0x20 (space, tab and the other control characters); they
///   are allowed in front only: "5 " is an error.
/// - "$", "x", "X", "0x" or "0X" right after the sign introduces hexadecimal digits
///   (either case); otherwise the digits are decimal. At least one digit must follow.
/// - Decimal values must lie in -2147483648..2147483647.
/// - Hexadecimal digits are the 32-bit pattern: up to 8 significant digits (leading zeros
///   do not count), so "$FFFFFFFF" is -1 and "$80000000" is -2147483648; a ninth
///   significant digit is an error. A '-' negates the pattern in 32-bit arithmetic
///   ("-$1" is -1, "-$FFFFFFFF" is 1).
/// - Only ASCII digits count: full-width or Arabic-Indic digits are errors.
int StrToInt(std::string_view s);

/// StrToInt without the exception: true and the value, or false with value unchanged.
bool TryStrToInt(std::string_view s, int& value);

/// The tree's one case fold: 'A'..'Z' become 'a'..'z'; every other byte (including every byte
/// of a multi-byte UTF-8 character) stays as it is. Independent of the locale.
constexpr char AsciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// s with AsciiLower applied to every byte: the key of a map that ignores letter case, so that
/// it finds exactly what SameText would.
std::string AsciiLower(std::string_view s);

/// True when a and b are equal ignoring the letter case of ASCII letters; other bytes
/// (including every byte of a multi-byte UTF-8 character) must match exactly.
bool SameText(std::string_view a, std::string_view b) noexcept;
