// Parameter markers and definition files: pure parsing, no server.

#include "data/Errors.h"
#include "data/IniFile.h"
#include "data/SqlText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Each row pairs an SQL text with the text expected after its markers became question marks, and
// with the marker names in order of appearance. A name used twice is listed twice, so entry n
// belongs to the nth replaced marker: ":id,:name, :id" gives id, name, id.
struct MarkerCase {
    const char* sql;
    const char* text;
    std::vector<std::string> markers;
};

TEST(ParamMarkers, FoundOnlyWhereTheServerWouldSeeThem) {
    // Quoted text, backquoted names and comments come through unchanged, and a doubled quote or a
    // backslash before a quote does not end the quoting. An unclosed quote runs to the end of the
    // text, so its ":a" stays. Neither the double colon in "a::int" nor a colon without a name
    // counts as a marker.
    const MarkerCase cases[] = {
        {"select :a, :b_2", "select ?, ?", {"a", "b_2"}},
        {"insert into t values (:id,:name, :id);",
         "insert into t values (?,?, ?);",
         {"id", "name", "id"}},
        {"select ':a', \":b\", `:c` from t where x = :d",
         "select ':a', \":b\", `:c` from t where x = ?",
         {"d"}},
        {"select 'it''s :a', :b", "select 'it''s :a', ?", {"b"}},
        {"select 'back\\' :a', :b", "select 'back\\' :a', ?", {"b"}},
        {"select `we``ird :x`, :y", "select `we``ird :x`, ?", {"y"}},
        {"select 1 -- :a\n, :b", "select 1 -- :a\n, ?", {"b"}},
        {"select 1 # :a\n, :b", "select 1 # :a\n, ?", {"b"}},
        {"select 1 /* :a */ , :b", "select 1 /* :a */ , ?", {"b"}},
        {"select 1--:a", "select 1--?", {"a"}},   // "--" without a blank is no comment in MySQL
        {"select a::int, :b", "select a::int, ?", {"b"}},
        {"select ': x', a :", "select ': x', a :", {}},
        {"select 'unterminated :a", "select 'unterminated :a", {}},
        {"INSERT INTO `tolvin_db`.`users` (`idUsers`,`E-mail`)VALUES (:idUsers,:email);",
         "INSERT INTO `tolvin_db`.`users` (`idUsers`,`E-mail`)VALUES (?,?);",
         {"idUsers", "email"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const ParsedSql p = ParseParamMarkers(c.sql);
        EXPECT_EQ(p.text, c.text);
        EXPECT_EQ(p.markers, c.markers);
    }
}

struct IniCase {
    const char* text;
    const char* error;   // nullptr: parses
};

TEST(IniFiles, FaultyLinesAreNamedWithFileAndLine) {
    const IniCase cases[] = {
        {"[MySQL23]\nBaseDriverID=MySQL\n", nullptr},
        {"; comment\n# comment\n\n[A]\nk = v \n", nullptr},
        {"", nullptr},
        {"[A]\nno equals sign here\n", "x.ini, line 2: expected key=value"},
        {"k=v\n", "x.ini, line 1: key=value before any [section]"},
        {"[A\n", "x.ini, line 1: a section header must end with ']'"},
        {"[ ]\n", "x.ini, line 1: a section needs a name"},
        {"[A]\n=v\n", "x.ini, line 2: a key is missing before '='"},
        {"[A]\nk=v\n[B]\n[a]\n", "x.ini, line 4: section [a] appears twice (first at line 1)"},
        {"[A]\nk=v\n\n[ A ]\n", "x.ini, line 4: section [A] appears twice (first at line 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(ParseIni(c.text, "x.ini"));
        } else {
            try {
                ParseIni(c.text, "x.ini");
                // Records the failure without leaving the test, so the remaining rows still run.
                ADD_FAILURE() << "no error";
            } catch (const EFDException& e) {
                EXPECT_EQ(e.Message(), c.error);
            }
        }
    }
}

// A NUL would cut the value short wherever it is handed on as a C string; wherever it stands,
// the line is refused, never echoed.
TEST(IniFiles, ANulByteIsAnErrorNamingTheLine) {
    using namespace std::string_literals;
    // The NUL is appended to a std::string because a plain literal converted from a char pointer
    // would end there, and the parser would never see it.
    for (const std::string& text : {"[A]\nk=ab"s + '\0' + "cd\n", "[A]\nk=v\n; c"s + '\0' + "\n",
                                    "[A]\n"s + '\0' + "k=v\n"}) {
        SCOPED_TRACE(text);
        try {
            ParseIni(text, "x.ini");
            ADD_FAILURE() << "no error";
        } catch (const EFDException& e) {
            EXPECT_EQ(e.Message(), text.find("; c") != std::string::npos
                                       ? "x.ini, line 3: a NUL byte in the line"
                                       : "x.ini, line 2: a NUL byte in the line");
        }
    }
}

TEST(IniFiles, ValuesKeepOrderAndIgnoreCase) {
    // The text starts with a UTF-8 byte order mark and has CRLF line ends; neither may end up in a
    // name or value.
    const IniDocument d = ParseIni("\xEF\xBB\xBF[Def]\r\nServer=h\r\nPort=3307\r\n", "x.ini");
    // Stops the test here if the section is absent, since the lines below dereference the pointer.
    ASSERT_NE(d.Section("def"), nullptr);
    EXPECT_EQ(d.Section("DEF")->Value("port"), std::optional<std::string>("3307"));
    EXPECT_EQ(d.Section("Def")->values.front().first, "Server");
    // An absent key gives nullopt, which stays distinct from a key with an empty value.
    EXPECT_EQ(d.Section("Def")->Value("missing"), std::nullopt);
}

TEST(IniFiles, ALineWithoutEqualsNeverEchoesItsText) {
    // The line could be a password typed without its key.
    try {
        ParseIni("[MyConnDefName]\nquartzfen\n", "defs.ini");
        FAIL();
    } catch (const EFDException& e) {
        EXPECT_EQ(std::string(e.what()).find("quartzfen"), std::string::npos);
    }
}

}   // namespace
