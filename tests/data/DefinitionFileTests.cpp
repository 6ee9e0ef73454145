// Definition files as the manager reads them: what is refused at once (no regular file, too
// large, a NUL byte, a section twice), a very large file, where files are looked for, and
// what a definition's parameters resolve to. No server.

#include "DataTestSupport.h"
#include "data/DefinitionFiles.h"
#include "data/Errors.h"
#include "data/IniFile.h"
#include "data/Manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// How GoogleTest shows a host in a failure (found beside HostPort, in the global namespace).
void PrintTo(const HostPort& h, std::ostream* os);
void PrintTo(const HostPort& h, std::ostream* os) {
    *os << h.host << ":" << h.port;
}

namespace {

using rvtest::ScopedEnv;

using rvdata::MessageOf;

// A folder of its own for each test, removed afterwards.
class DefinitionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "/deffiles-" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& text) const {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

struct RefusedCase {
    const char* what;
    std::string path;                    // the file both managers are pointed at
    std::vector<std::string> expected;   // parts of the one message
};

// Each is refused when the file is read, with a message naming it, by both kinds of file:
// before, a FIFO hung the program, /dev/zero filled the memory until "std::bad_alloc", a NUL
// cut the value short and of two sections of one name the first silently won.
TEST_F(DefinitionFiles, WhatIsNoDefinitionFileIsRefusedAtOnceNamingTheFile) {
    const std::string fifo = dir_ + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ + "/folder.ini");
    const std::string large = dir_ + "/large.ini";
    {
        std::ofstream out(large, std::ios::binary);
        out << "[MySQL23]\nBaseDriverID=MySQL\n";
        const std::string comment = "; " + std::string(1022, 'x') + "\n";
        for (size_t i = 0; i * comment.size() <= kMaxIniFileBytes; ++i)
            out << comment;
    }
    using namespace std::string_literals;
    const RefusedCase cases[] = {
        {"a FIFO", fifo, {"Cannot read " + fifo + ": not a regular file (a FIFO)"}},
        {"/dev/zero",
         "/dev/zero",
         {"Cannot read /dev/zero: not a regular file (a character device)"}},
        {"a folder", dir_ + "/folder.ini", {"Cannot read " + dir_ + "/folder.ini: Is a directory"}},
        {"larger than 4 MiB", large, {"Cannot read " + large + ": larger than 4 MiB"}},
        {"a NUL byte in a value",
         Write("nul.ini",
               "[MySQL23]\nBaseDriverID=MySQL\nVendorLib=libmariadb.so.3"s + '\0' + "x\n"),
         {dir_ + "/nul.ini, line 3: a NUL byte in the line"}},
        {"a section twice",
         Write("twice.ini",
               "[MySQL23]\nBaseDriverID=MySQL\n\n; again\n[mysql23]\nBaseDriverID=MySQL\n"),
         {dir_ + "/twice.ini, line 5: section [mysql23] appears twice (first at line 1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFDManager connections;
        connections.SetConnectionDefFileName(c.path);
        const std::string msg = MessageOf([&] { connections.ConnectionDefs(); });
        TFDManager drivers;
        drivers.SetDriverDefFileName(c.path);
        const std::string dmsg = MessageOf([&] { drivers.SetActive(true); });
        for (const auto& part : c.expected) {
            EXPECT_NE(msg.find(part), std::string::npos) << msg;
            EXPECT_NE(dmsg.find(part), std::string::npos) << dmsg;
        }
        EXPECT_EQ(connections.ConnectionDefs().Count(), 0);
        EXPECT_FALSE(drivers.Active());
    }
    // Exactly at the limit is still read.
    std::string text = "[MySQL23]\nBaseDriverID=MySQL\n";
    text.resize(kMaxIniFileBytes - 1, ';');
    text += '\n';
    TFDManager atLimit;
    atLimit.SetDriverDefFileName(Write("limit.ini", text));
    EXPECT_EQ(MessageOf([&] { atLimit.SetActive(true); }), "(no error)");
}

// Before, a duplicate check that compared every section with all earlier ones took 35 s for
// this file; the time is printed, not judged.
TEST_F(DefinitionFiles, AHundredThousandSectionsLoadWithoutError) {
    constexpr int kSections = 100'000;
    std::string text;
    for (int i = 0; i < kSections; ++i)
        text += "[Def" + std::to_string(i) + "]\nDriverID=MySQL\n";
    const std::string file = Write("many.ini", text);
    TFDManager m;
    m.SetConnectionDefFileName(file);
    const auto start = std::chrono::steady_clock::now();
    const int count = m.ConnectionDefs().Count();
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::cout << "[ measured ] " << kSections << " sections, " << text.size() << " bytes, read in "
              << elapsed.count() << " s\n";
    EXPECT_EQ(count, kSections);
    ASSERT_NE(m.ConnectionDefs().Find("DEF99999"), nullptr);
    EXPECT_EQ(m.ConnectionDefs().Items(kSections - 1).Name, "Def99999");
    EXPECT_EQ(m.Resolve("def54321").name, "Def54321");
}

TEST_F(DefinitionFiles, AFaultyDefinitionLeavesNoneOfTheFileLoaded) {
    TFDManager m;
    m.SetConnectionDefFileName(
        Write("defs.ini", "[Good]\nDriverID=MySQL\n[Bad]\nDriverID=MySQL\nSSLMode=on\n"));
    const std::string msg = MessageOf([&] { m.ConnectionDefs(); });
    EXPECT_NE(msg.find(dir_ + "/defs.ini, section [Bad]: SSLMode 'on' is none of"),
              std::string::npos)
        << msg;
    EXPECT_EQ(m.ConnectionDefs().Count(), 0);
}

// A definition file says where the password goes and which library the program loads. One
// that others may change was read as if it were the user's own, and a mode-666 file holding the
// password was used silently; now each is refused, naming the file and why, and none of its
// definitions is used. A password that group or others may read refuses the connection file
// (as libpq ignores such a password file); the driver file holds none and may be read by all.
TEST_F(DefinitionFiles, AFileOthersMayChangeOrThatShowsOthersAPasswordIsNotUsed) {
    struct Case {
        const char* what;
        DefinitionFileKind kind;
        const char* text;
        unsigned mode;
        const char* refusal;   // nullptr: read
    };
    const char* withPassword = "[D]\nDriverID=MySQL23\nPassword=secret\n";
    const char* withoutPassword = "[D]\nDriverID=MySQL23\nPassword=\n";
    const char* driver = "[MySQL23]\nBaseDriverID=MySQL\n";
    using K = DefinitionFileKind;
    const Case cases[] = {
        {"a password, mode 600", K::Connections, withPassword, 0600, nullptr},
        {"a password, mode 400", K::Connections, withPassword, 0400, nullptr},
        {"no password, mode 644", K::Connections, withoutPassword, 0644, nullptr},
        {"a password, mode 644", K::Connections, withPassword, 0644,
         "it holds a password that others may read (mode 0644)"},
        {"a password, mode 640", K::Connections, withPassword, 0640,
         "it holds a password that others may read (mode 0640)"},
        {"a password, mode 604", K::Connections, withPassword, 0604,
         "it holds a password that others may read (mode 0604)"},
        {"mode 666", K::Connections, withPassword, 0666, "others may change it (mode 0666)"},
        {"mode 620", K::Connections, withoutPassword, 0620, "others may change it (mode 0620)"},
        {"mode 602", K::Connections, withoutPassword, 0602, "others may change it (mode 0602)"},
        {"drivers, mode 644", K::Drivers, driver, 0644, nullptr},
        {"drivers, mode 664", K::Drivers, driver, 0664, "others may change it (mode 0664)"},
        {"drivers, mode 646", K::Drivers, driver, 0646, "others may change it (mode 0646)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Write("defs.ini", c.text);
        fs::permissions(file, static_cast<fs::perms>(c.mode));
        TFDManager m;
        std::string msg;
        if (c.kind == K::Connections) {
            m.SetConnectionDefFileName(file);
            msg = MessageOf([&] { m.ConnectionDefs(); });
            EXPECT_EQ(m.ConnectionDefs().Count(), c.refusal ? 0 : 1);
        } else {
            m.SetDriverDefFileName(file);
            msg = MessageOf([&] { m.SetActive(true); });
            EXPECT_EQ(m.Active(), c.refusal == nullptr);
        }
        if (c.refusal == nullptr) {
            EXPECT_EQ(msg, "(no error)");
        } else {
            EXPECT_NE(msg.find("Cannot use " + file + ": " + c.refusal), std::string::npos) << msg;
            EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
        }
    }
    // A file of another user's (who could change it) is refused too; only root can make one.
    if (::geteuid() == 0) {
        const std::string file = Write("theirs.ini", driver);
        ASSERT_EQ(::chown(file.c_str(), 4242, static_cast<gid_t>(-1)), 0);
        TFDManager m;
        m.SetDriverDefFileName(file);
        EXPECT_NE(MessageOf([&] {
                      m.SetActive(true);
                  }).find("Cannot use " + file + ": it belongs to another user (uid 4242)"),
                  std::string::npos);
    }
}

// The places are looked at in order; the program's own name, then the environment's, comes
// before all of them, and a file so named must exist.
TEST_F(DefinitionFiles, TheFirstFileFoundInTheListedPlacesIsRead) {
    const std::string config = dir_ + "/config";
    fs::create_directories(config + "/rowvane");
    const ScopedEnv xdg("XDG_CONFIG_HOME", config);
    const ScopedEnv drivers("FDDRIVERS", std::nullopt);
    const ScopedEnv conns("FDCONNECTIONDEFS", std::nullopt);
    for (const auto kind : {DefinitionFileKind::Drivers, DefinitionFileKind::Connections}) {
        const bool isDrivers = kind == DefinitionFileKind::Drivers;
        const std::string name = isDrivers ? "FDDrivers.ini" : "FDConnectionDefs.ini";
        SCOPED_TRACE(name);
        const auto places = DefinitionFilePlaces(kind);
        std::vector<std::string> expected{ExecutableDir() + "/" + name,
                                          config + "/rowvane/" + name};
        if (isDrivers)
            expected.push_back(
                (fs::path(ExecutableDir()) / "../share/rowvane").lexically_normal().string() + "/" +
                name);
        expected.push_back("/etc/rowvane/" + name);
        EXPECT_EQ(places, expected);

        // The build folder holds the driver file beside the tests; otherwise the config one.
        const std::string inConfig = Write("config/rowvane/" + name, "");
        EXPECT_EQ(FindDefinitionFile(kind, ""), fs::exists(expected[0]) ? expected[0] : inConfig);
        const std::string fromEnv = Write("env-" + name, "");
        const ScopedEnv env(isDrivers ? "FDDRIVERS" : "FDCONNECTIONDEFS", fromEnv);
        EXPECT_EQ(FindDefinitionFile(kind, ""), fromEnv);
        const std::string named = Write("named-" + name, "");
        EXPECT_EQ(FindDefinitionFile(kind, named), named);
        EXPECT_NE(MessageOf([&] {
                      FindDefinitionFile(kind, dir_ + "/none.ini");
                  }).find(dir_ + "/none.ini does not exist"),
                  std::string::npos);
        env.set(dir_ + "/gone.ini");
        EXPECT_NE(MessageOf([&] { FindDefinitionFile(kind, ""); })
                      .find(dir_ + "/gone.ini (named by " +
                            (isDrivers ? "FDDRIVERS" : "FDCONNECTIONDEFS") + ") does not exist"),
                  std::string::npos);
        fs::remove(inConfig);
    }
}

// ---- What a definition's parameters resolve to -------------------------------------------

struct ResolveCase {
    const char* what;
    std::vector<std::string> params;
    std::vector<HostPort> hosts;   // empty: an error containing `error`
    const char* error = nullptr;
    unsigned readTimeout = 0, writeTimeout = 0;
    const char* sslMode = "disabled";
};

TEST(ResolvedDefinitions, ServerListsTimeoutsAndTlsReadAsWrittenOrNameTheDefinition) {
    const ResolveCase cases[] = {
        {"no Server", {}, {{"127.0.0.1", 3306}}},
        {"one host", {"Server=db1"}, {{"db1", 3306}}},
        {"one host, Port=", {"Server=db1", "Port=3307"}, {{"db1", 3307}}},
        {"one host with its port", {"Server=db1:3310", "Port=3307"}, {{"db1", 3310}}},
        {"a list",
         {"Server=db1,db2:3307,db3", "Port=3308"},
         {{"db1", 3308}, {"db2", 3307}, {"db3", 3308}}},
        {"blanks around entries", {"Server= db1 , db2:3307 "}, {{"db1", 3306}, {"db2", 3307}}},
        {"IPv6 in brackets with a port",
         {"Server=[::1]:3307,127.0.0.1"},
         {{"::1", 3307}, {"127.0.0.1", 3306}}},
        {"IPv6 in brackets", {"Server=[fe80::1]", "Port=3309"}, {{"fe80::1", 3309}}},
        {"IPv6 bare", {"Server=::1"}, {{"::1", 3306}}},
        {"a port that is no number",
         {"Server=db1,db2:33o7"},
         {},
         "Server lists 'db2:33o7': '33o7' is not a port number"},
        {"port 0", {"Server=db1:0"}, {}, "'0' is not a port number"},
        {"port 65536", {"Server=db1:65536"}, {}, "'65536' is not a port number"},
        {"an empty port", {"Server=db1:"}, {}, "'' is not a port number"},
        {"a port after brackets", {"Server=[::1]3307"}, {}, "only ':port' may follow ']'"},
        {"unclosed bracket", {"Server=[::1:3307"}, {}, "no address in brackets"},
        {"no host before the port", {"Server=:3307"}, {}, "which has no host"},
        {"an empty entry", {"Server=db1,,db2"}, {}, "Server 'db1,,db2' lists an empty host"},
        {"a trailing comma", {"Server=db1,"}, {}, "lists an empty host"},
        {"a bad Port=", {"Port=x"}, {}, "Port 'x' is not a port number"},
        {"timeouts",
         {"ReadTimeout=30", "WriteTimeout=600"},
         {{"127.0.0.1", 3306}},
         nullptr,
         30,
         600},
        {"a bad ReadTimeout",
         {"ReadTimeout=30s"},
         {},
         "ReadTimeout '30s' is not a number of seconds"},
        {"a negative WriteTimeout",
         {"WriteTimeout=-1"},
         {},
         "WriteTimeout '-1' is not a number of seconds"},
        {"a bad LoginTimeout",
         {"LoginTimeout=soon"},
         {},
         "LoginTimeout 'soon' is not a number of seconds"},
        {"SSLMode in any case",
         {"SSLMode=Verify_CA"},
         {{"127.0.0.1", 3306}},
         nullptr,
         0,
         0,
         "verify_ca"},
        {"SSLMode required",
         {"SSLMode=REQUIRED"},
         {{"127.0.0.1", 3306}},
         nullptr,
         0,
         0,
         "required"},
        {"UseSSL alone", {"UseSSL=True"}, {{"127.0.0.1", 3306}}, nullptr, 0, 0, "verify_identity"},
        {"UseSSL and SSLMode",
         {"UseSSL=true", "SSLMode=required"},
         {{"127.0.0.1", 3306}},
         nullptr,
         0,
         0,
         "required"},
        {"UseSSL off", {"UseSSL=False"}, {{"127.0.0.1", 3306}}, nullptr, 0, 0, "disabled"},
        {"SSLMode disabled wins",
         {"UseSSL=True", "SSLMode=disabled"},
         {{"127.0.0.1", 3306}},
         nullptr,
         0,
         0,
         "disabled"},
        {"an unknown SSLMode",
         {"SSLMode=preferred"},
         {},
         "SSLMode 'preferred' is none of disabled, required, verify_ca, verify_identity"},
        {"a bad UseSSL", {"UseSSL=maybe"}, {}, "UseSSL 'maybe' is neither True nor False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFDManager m;
        m.SetConnectionDefFileName(testing::TempDir() + "/no-defs-here.ini");
        std::ofstream(testing::TempDir() + "/no-defs-here.ini") << "";
        TStringList p;
        for (const auto& line : c.params)
            p.Add(line);
        p.Add("SSLCA=/ca.pem");
        m.AddConnectionDef("Def", "MySQL", p, false);
        if (c.hosts.empty()) {
            const std::string msg = MessageOf([&] { m.Resolve("Def"); });
            EXPECT_NE(msg.find("Connection definition 'Def': "), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.error), std::string::npos) << msg;
            continue;
        }
        const ResolvedConnectionDef r = m.Resolve("def");
        EXPECT_EQ(r.name, "Def");
        EXPECT_EQ(r.hosts, c.hosts);
        EXPECT_EQ(r.readTimeoutSeconds, c.readTimeout);
        EXPECT_EQ(r.writeTimeoutSeconds, c.writeTimeout);
        EXPECT_EQ(r.sslMode, c.sslMode);
        EXPECT_EQ(r.sslCA, "/ca.pem");
        EXPECT_EQ(r.vendorLib.empty(), false);
    }
}

}   // namespace
