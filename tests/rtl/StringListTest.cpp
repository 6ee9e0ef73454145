/*
 * Exercises a string list both as plain lines and as "name=value" parameters. Lookups by text and
 * by name ignore case and return the first match, or -1 when there is none. Each test builds its
 * own list, so none depends on another's order or leftovers.
 */
#include "rtl/StringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the list through its iterators into a vector, so that a whole list can be compared with
// an expected one in a single EXPECT_EQ.
std::vector<std::string> lines(const TStringList& list) {
    return {list.begin(), list.end()};
}

TEST(TStringList, AddReturnsIndexAndIndexOfIgnoresCase) {
    TStringList list;
    EXPECT_EQ(list.IndexOf("anything"), -1);
    EXPECT_EQ(list.Add("Alpha"), 0);
    EXPECT_EQ(list.Add("MyConnDefName"), 1);
    EXPECT_EQ(list.Add("myconndefname"), 2);   // unsorted, duplicates kept
    EXPECT_EQ(list.Count(), 3);

    EXPECT_EQ(list.IndexOf("MYCONNDEFNAME"), 1);   // the first match
    EXPECT_EQ(list.IndexOf("alpha"), 0);
    EXPECT_EQ(list.IndexOf("alph"), -1);
    EXPECT_EQ(list.IndexOf(""), -1);
    EXPECT_EQ(list[1], "MyConnDefName");

    // Indexing yields a writable reference, and the next lookup must see the new text.
    list[0] = "Beta";
    EXPECT_EQ(list.IndexOf("beta"), 0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("beta"), -1);
}

TEST(TStringList, BadIndexThrows) {
    TStringList list;
    list.Add("a");
    // With one line only index 0 is valid, so 1 tests the bound right at Count().
    for (const int i : {-1, 1, 100}) {
        SCOPED_TRACE(i);
        EXPECT_THROW((void)list[i], EStringListError);
        EXPECT_THROW((void)list.Names(i), EStringListError);
    }
    try {
        (void)list[3];
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (3)");
    }
}

TEST(TStringList, NameValueLines) {
    TStringList params;
    params.Add("DriverID=MySQL23");
    params.Add("Server=host=with=equals");
    params.Add("NoSeparator");
    params.Add("Empty=");
    params.Add("=OnlyValue");
    params.Add("driverid=second");

    const struct {
        int index;
        const char* name;
        const char* value;
    } cases[] = {
        {0, "DriverID", "MySQL23"},
        {1, "Server", "host=with=equals"},   // split at the first '='
        {2, "", ""},
        {3, "Empty", ""},
        {4, "", "OnlyValue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(params.Names(c.index), c.name);
        EXPECT_EQ(params.ValueFromIndex(c.index), c.value);
    }

    EXPECT_EQ(params.Values("driverid"), "MySQL23");   // first line of that name, any case
    EXPECT_EQ(params.Values("SERVER"), "host=with=equals");
    EXPECT_EQ(params.Values("Serve"), "");
    EXPECT_EQ(params.Values("NoSeparator"), "");   // a line without '=' has no name
    EXPECT_EQ(params.Values("Missing"), "");
    // Values gives "" both for an empty value and for a missing name; IndexOfName tells them
    // apart, 3 here against -1 below.
    EXPECT_EQ(params.IndexOfName("EMPTY"), 3);
    EXPECT_EQ(params.IndexOfName("NoSeparator"), -1);
}

TEST(TStringList, TextRoundTrip) {
    // Text() ends every line with "\n", so "one" and "one\n" read back alike. A final break closes
    // its line and opens no further one: "\n\n" is two empty lines, not three.
    const struct {
        const char* text;
        std::vector<std::string> lines;
        const char* textAfter;
    } cases[] = {
        {"", {}, ""},
        {"one", {"one"}, "one\n"},
        {"one\n", {"one"}, "one\n"},
        {"one\ntwo", {"one", "two"}, "one\ntwo\n"},
        {"one\r\ntwo\r\n", {"one", "two"}, "one\ntwo\n"},
        {"\n\n", {"", ""}, "\n\n"},
        {"a\rb\n", {"a\rb"}, "a\rb\n"},   // a lone CR is no line break
        {"delete from users", {"delete from users"}, "delete from users\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TStringList list;
        // SetText must replace this line, not append to it, even when the new text is empty.
        list.Add("left over");
        list.SetText(c.text);
        EXPECT_EQ(lines(list), c.lines);
        EXPECT_EQ(list.Text(), c.textAfter);
    }
}

}   // namespace
