// The settings file read by the programs (DatabasePassword) and by the scripts (rv_password in
// scripts/lib.sh, which starts the private server with that password): both must give the
// same password for every file, or the programs cannot log in to the server the scripts made.

#include "DataTestSupport.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#ifndef RV_SOURCE_DIR
#error "RV_SOURCE_DIR must name the source tree"
#endif

namespace fs = std::filesystem;

namespace {

using rvtest::ScopedEnv;

// What the scripts' reader answers in the current environment.
std::string ScriptPassword() {
    // popen hands the line to sh, so bash is named outright. After the quoted script, "rv" becomes
    // $0 and the path of lib.sh becomes $1. With set -euo pipefail a script that cannot be sourced
    // ends in a failure status, not in an empty answer.
    const std::string command =
        "bash -c 'set -euo pipefail; source \"$1\"; rv_password' rv " RV_SOURCE_DIR
        "/scripts/lib.sh";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "(bash did not start)";
    std::string out;
    std::array<char, 4096> buf{};
    // Appended by length and never trimmed: a NUL byte or a line break printed after the password
    // would show up as a difference.
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;)
        out.append(buf.data(), n);
    // A wait status, not the bare exit code: on Linux an exit with 1 is shown as 256.
    const int status = ::pclose(pipe);
    if (status != 0) return "(rv_password failed: " + std::to_string(status) + ")";
    return out;
}

struct Case {
    const char* what;
    std::optional<std::string> text;   // rowvane.ini; nullopt: see `special`
    // One value for both readers, so a case cannot record a difference between them as correct.
    std::string expected;
    std::string special = {};                        // "fifo", "large" or empty
    std::optional<std::string> env = std::nullopt;   // ROWVANE_DB_PASSWORD; nullopt: unset
};

// What both readers must fall back to; a changed default has to change here too.
const std::string kDefault = "quartzfen";

TEST(SettingsFile, TheProgramsAndTheScriptsReadTheSamePassword) {
    using namespace std::string_literals;
    // A malformed file is refused as a whole: "a line without '='" has a good Password=p first and
    // still expects the default. An empty value is no such failure and gives the empty password.
    // The s suffix makes std::string pieces, so that the NUL byte stays inside the text.
    const Case cases[] = {
        {"plain", "[Database]\nPassword=s1\n", "s1"},
        {"no file", std::nullopt, kDefault},
        {"empty file", "", kDefault},
        {"double quotes", "[Database]\nPassword=\" two words \"\n", " two words "},
        {"single quotes", "[Database]\nPassword='x y'\n", "x y"},
        {"quotes inside", "[Database]\nPassword=\"a\"b\"\n", "a\"b"},
        {"quotes that do not match", "[Database]\nPassword=\"abc'\n", "\"abc'"},
        {"one quote alone", "[Database]\nPassword=\"\n", "\""},
        {"empty quotes", "[Database]\nPassword=\"\"\n", ""},
        {"empty value", "[Database]\nPassword=\n", ""},
        {"a second Password= line", "[Database]\nPassword=first\nPassword=second\n", "first"},
        {"a second one quoted", "[Database]\nPassword=first\npassword=\"second\"\n", "first"},
        {"comments", "; Password=no\n# Password=no\n[Database]\n;Password=no\nPassword=yes\n",
         "yes"},
        {"CRLF", "[Database]\r\nPassword=crlf\r\n", "crlf"},
        {"spaces and tabs", "  [ database ]  \n \tPASSWORD \t=  sp ace \t\n", "sp ace"},
        {"no final line break", "[Database]\nPassword=last", "last"},
        {"byte order mark", "\xEF\xBB\xBF[Database]\nPassword=bom\n", "bom"},
        {"'=' and '#' in the value", "[Database]\nPassword=a=b#c;d\n", "a=b#c;d"},
        {"UTF-8", "[Database]\nPassword=\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C\n",
         "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
        {"other sections", "[Other]\nPassword=no\n[Database]\nUser=x\n[Databases]\nPassword=no\n",
         kDefault},
        {"after other sections", "[Other]\nk=v\n[Database]\nPassword=found\n", "found"},
        {"a line without '='", "[Database]\nPassword=p\nstray words\n", kDefault},
        {"a key before any section", "Password=p\n[Database]\nPassword=q\n", kDefault},
        {"a broken header", "[Database\nPassword=p\n", kDefault},
        {"[Database] twice", "[Database]\nPassword=p\n[database]\nPassword=q\n", kDefault},
        {"a NUL byte", "[Database]\nPassword=p"s + '\0' + "q\n", kDefault},
        {"a NUL byte in a comment", "; x"s + '\0' + "\n[Database]\nPassword=p\n", kDefault},
        {"a key missing before '='", "[Database]\n=p\nPassword=q\n", kDefault},
        {"a FIFO in its place", std::nullopt, kDefault, "fifo"},
        {"larger than 4 MiB", std::nullopt, kDefault, "large"},
        {"environment first", "[Database]\nPassword=file\n", "env", {}, "env"},
        {"empty environment counts as unset", "[Database]\nPassword=file\n", "file", {}, ""},
    };
    const std::string home = testing::TempDir() + "/settings-reader";
    const std::string file = home + "/rowvane/rowvane.ini";
    // Set in this process and inherited by the bash that popen starts, so both readers look for
    // the same file.
    const ScopedEnv xdg("XDG_CONFIG_HOME", home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no file. The FIFO left in place would block the next case, whose
        // open for writing would wait for a reader.
        fs::remove_all(home);
        fs::create_directories(home + "/rowvane");
        if (c.text) {
            std::ofstream(file, std::ios::binary) << *c.text;
        } else if (c.special == "fifo") {
            // Nobody writes to this FIFO, so a reader that simply opened it would hang the test,
            // not fail it.
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else if (c.special == "large") {
            // A valid file, only too large: the password stands at its start.
            std::ofstream out(file, std::ios::binary);
            out << "[Database]\nPassword=large\n";
            // 1003 bytes a line, so 4300 lines give 4312900 bytes, above the 4194304 of 4 MiB.
            const std::string comment = "; " + std::string(1000, 'x') + "\n";
            for (int i = 0; i < 4300; ++i)
                out << comment;
        }
        const ScopedEnv env("ROWVANE_DB_PASSWORD", c.env);
        EXPECT_EQ(DatabasePassword(), c.expected) << "the programs' reader";
        EXPECT_EQ(ScriptPassword(), c.expected) << "the scripts' reader";
    }
    // A failed mkfifo returns before this line; the next run clears the folder at its first case.
    fs::remove_all(home);
}

}   // namespace
