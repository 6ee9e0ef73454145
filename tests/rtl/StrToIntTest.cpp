#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
    const char* text;
    std::optional<int> value;   // empty: a conversion error
};

const Case kCases[] = {
    {"", {}},
    {"   ", {}},
    {"abc", {}},
    {"5 ", {}},   // nothing may follow the digits, not even a blank
    {" 5", 5},
    {"\t7", 7},   // any control character counts as a leading blank
    {" \t\r\n 8", 8},
    {"+5", 5},
    {"-5", -5},
    {"0", 0},
    {"-0", 0},
    {"007", 7},
    {"$1F", 31},
    {"x1f", 31},
    {"X1F", 31},
    {"0x1F", 31},
    {"0X1f", 31},
    {"-$1F", -31},
    {"+0x10", 16},
    {" $a", 10},
    {"$", {}},
    {"0x", {}},
    {"x", {}},
    {"-", {}},
    {"+", {}},
    {"$G", {}},
    {"0x1G", {}},
    {"$-1", {}},    // the sign comes before the prefix
    {"00x1", {}},   // "0x" is a prefix only right after the sign
    {"1x1", {}},
    {"2147483647", 2147483647},
    {"2147483648", {}},
    {"-2147483648", -2147483647 - 1},
    {"-2147483649", {}},
    {"4294967296", {}},   // wraps to 0 in 32 bits if overflow is not caught
    {"99999999999999999999", {}},
    {"$7FFFFFFF", 2147483647},
    {"$80000000", -2147483647 - 1},   // hexadecimal is the 32-bit pattern
    {"$FFFFFFFF", -1},
    {"0xffffffff", -1},
    {"-$1", -1},
    {"-$FFFFFFFF", 1},
    {"$000000001", 1},   // leading zeros are no significant digits
    {"$100000000", {}},
    {"$FFFFFFFFF", {}},
    {"--5", {}},
    {"+-5", {}},
    {"-+5", {}},
    {"5a", {}},
    {"5-", {}},
    {"1 000", {}},
    {"1.0", {}},
    {"1e3", {}},
    {"\xEF\xBC\x95", {}},   // U+FF15 FULLWIDTH DIGIT FIVE
    {"\xD9\xA5", {}},       // U+0665 ARABIC-INDIC DIGIT FIVE
    {"1\xD9\xA5", {}},
};

TEST(StrToInt, ConvertsOrRejectsEachForm) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
        int tried = 12345;
        const bool ok = TryStrToInt(c.text, tried);
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value);
            EXPECT_TRUE(ok);
            EXPECT_EQ(tried, *c.value);
        } else {
            EXPECT_THROW(StrToInt(c.text), EConvertError);
            EXPECT_FALSE(ok);
            EXPECT_EQ(tried, 12345) << "a failed TryStrToInt must leave the value alone";
        }
    }
}

TEST(StrToInt, ErrorMessageQuotesTheTextAsGiven) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"abc", "'abc' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {" 5 ", "' 5 ' is not a valid integer value"},
        {"пять", "'пять' is not a valid integer value"},
        {"2147483648", "'2147483648' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            StrToInt(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_STREQ(e.what(), c.message.c_str());
        }
    }
}

TEST(StrToInt, ReadsOnlyTheViewNotBeyondIt) {
    // The string_view may be part of a longer buffer: "12" out of "123".
    const std::string buffer = "123";
    EXPECT_EQ(StrToInt(std::string_view(buffer).substr(0, 2)), 12);
    // An embedded NUL is no terminator and no digit.
    EXPECT_THROW(StrToInt(std::string_view("5\0"
                                           "1",
                                           3)),
                 EConvertError);
}

TEST(SameText, IgnoresAsciiCaseOnly) {
    EXPECT_TRUE(SameText("MyConnDefName", "myconndefname"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("abc", "abd"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_FALSE(SameText("[", "{"));   // 0x5B and 0x7B differ by the case bit, but are no letters
    EXPECT_FALSE(SameText("@", "`"));
    EXPECT_TRUE(SameText("Имя", "Имя"));
}

}   // namespace
