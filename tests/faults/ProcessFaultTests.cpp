// The programs as processes: start-up with faulty definition files or no server, a wrong
// password, and closing the window in the middle of work. Each case runs a probe (the program's
// own start-up, played on timers; see ProgramProbe.cpp) as a child process and judges what a
// person would have seen, the exit code and that the process ended within a bound.

#include "FaultSupport.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#ifndef RV_FULL_PROBE
#error "RV_FULL_PROBE must name the full program's probe"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rvfault::ChildProcess;
using rvfault::LinesStartingWith;
using rvfault::TempDir;

namespace {

struct Program {
    const char* name;
    const char* probe;
    bool full;
};
const Program kFull{"ProjectRowvane2", RV_FULL_PROBE, true};
const Program kSingle{"ProjectRowvane", RV_SINGLE_PROBE, false};
const Program kPrograms[] = {kFull, kSingle};

// A bound for a hang, not a speed requirement.
constexpr auto kEnds = 60s;

rvtest::TestServer& Server() {
    return rvtest::TestServer::Shared();
}

// The environment of a probe: its own config folder (no settings of the user's), the
// definition file given, and Qt's offscreen platform.
std::map<std::string, std::string> Env(const TempDir& dir, const std::string& connDefs,
                                       const std::string& drivers = {}) {
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", dir.path() + "/config"},
            {"XDG_RUNTIME_DIR", dir.path()},  {"ROWVANE_DB_PASSWORD", ""},
            {"FDCONNECTIONDEFS", connDefs},   {"FDDRIVERS", drivers}};
}

std::string GoodDefs(const TempDir& dir) {
    return Server().writeConnDefFile(dir.path() + "/FDConnectionDefs.ini");
}

std::string DefsFor(int port, const std::string& password) {
    return "[MyConnDefName]\nDriverID=MySQL23\nServer=127.0.0.1\nPort=" + std::to_string(port) +
           "\nDatabase=tolvin_db\nUser_Name=root\nPassword=" + password + "\n";
}

// Runs the probe's "report" scenario to its end.
std::unique_ptr<ChildProcess> Report(const Program& program,
                                     const std::map<std::string, std::string>& env) {
    auto p = std::make_unique<ChildProcess>(std::vector<std::string>{program.probe, "report"}, env);
    const bool ended = p->wait(180s);
    EXPECT_TRUE(ended) << program.name << " did not end; output so far:\n" << p->out();
    return p;
}

std::string One(const std::string& out, const std::string& key) {
    const auto lines = LinesStartingWith(out, key + ": ");
    return lines.empty() ? std::string("(none)") : lines.front();
}

// What a failed job leaves on the window: nothing.
void ExpectTheJobShowedNothing(const Program& program, const std::string& out) {
    if (program.full) {
        EXPECT_EQ(One(out, "status"), "");
        EXPECT_EQ(One(out, "names-rows"), "0");
    } else {
        EXPECT_EQ(One(out, "label"), "");
    }
}

// ---- Start-up with faulty definition files ----------------------------------------------

struct FileCase {
    const char* name;
    const char* text;     // nullptr: see `kind`
    const char* kind;     // when text is nullptr: "missing", "folder", "fifo", "/dev/zero",
                          // "nul", "large", "many", "mode 666" or "mode 644" (see Place)
    const char* dialog;   // part of the one error dialog; nullptr: no dialog at all
};

// What a faulty definition file must give: the process ends normally after one error dialog
// that names the file and the problem, and the job showed nothing.
void ExpectOneDialogAbout(const Program& program, const ChildProcess& p, const std::string& file,
                          const char* problem) {
    EXPECT_EQ(p.exitCode(), 0) << p.err();
    const std::string out = p.out();
    const auto dialogs = LinesStartingWith(out, "dialog: ");
    ASSERT_EQ(dialogs.size(), 1u) << out;
    EXPECT_NE(dialogs[0].find(file), std::string::npos) << dialogs[0];
    EXPECT_NE(dialogs[0].find(problem), std::string::npos) << dialogs[0];
    ExpectTheJobShowedNothing(program, out);
}

std::string Place(const TempDir& dir, const FileCase& c, const std::string& fileName) {
    std::string path = dir.path() + "/" + fileName;
    if (c.text != nullptr) return dir.write(fileName, c.text);
    std::string kind = c.kind;
    if (kind == "folder") fs::create_directory(path);
    if (kind == "fifo") {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (kind == "/dev/zero") return kind;
    if (kind == "nul")   // inside the value, which the NUL would have cut short
        return dir.write(
            fileName, std::string("[MyConnDefName]\nDriverID=MySQL23\nServer=127.0\0.0.1\n", 49));
    if (kind == "large")
        return dir.write(fileName,
                         "[MyConnDefName]\nDriverID=MySQL23\n;" + std::string(5 << 20, 'x'));
    if (kind == "mode 666" || kind == "mode 644") {   // a good file others may change or read
        if (fileName == "FDDrivers.ini")
            dir.write(fileName, "[MySQL23]\nBaseDriverID=MySQL\n");
        else
            Server().writeConnDefFile(path);
        fs::permissions(path, kind == "mode 666" ? fs::perms(0666) : fs::perms(0644));
        return path;
    }
    if (kind == "many") {   // the test server's definition, then 100,000 more
        Server().writeConnDefFile(path);
        std::ofstream out(path, std::ios::app);
        for (int i = 0; i < 100'000; ++i)
            out << "[Def" << i << "]\nDriverID=MySQL23\n";
        return path;
    }
    return path;   // "missing": never created
}

TEST(StartUp, ConnectionDefinitionFaultsShowOneClearDialogAndTheProgramGoesOn) {
    const FileCase cases[] = {
        {"missing", nullptr, "missing", "(named by FDCONNECTIONDEFS) does not exist"},
        {"a folder", nullptr, "folder", "Cannot read"},
        {"line without '='", "[MyConnDefName]\nDriverID=MySQL23\nServer 127.0.0.1\n", nullptr,
         "line 3: expected key=value"},
        {"key before any section", "DriverID=MySQL23\n[MyConnDefName]\n", nullptr,
         "line 1: key=value before any [section]"},
        {"non-numeric port", "[MyConnDefName]\nDriverID=MySQL23\nPort=33o6\n", nullptr,
         "section [MyConnDefName]: Port '33o6' is not a port number"},
        {"no driver", "[MyConnDefName]\nServer=127.0.0.1\n", nullptr,
         "line 1: definition [MyConnDefName] names no DriverID"},
        // Found only when a job connects, and then it fails quietly like every job.
        {"unknown driver", "[MyConnDefName]\nDriverID=Oracle7\nServer=127.0.0.1\n", nullptr,
         nullptr},
        {"empty", "", nullptr, nullptr},
        {"a FIFO", nullptr, "fifo", "not a regular file (a FIFO)"},
        {"/dev/zero", nullptr, "/dev/zero", "not a regular file (a character device)"},
        {"larger than 4 MiB", nullptr, "large", "larger than 4 MiB"},
        {"a NUL byte", nullptr, "nul", "line 3: a NUL byte in the line"},
        {"a section twice",
         "[MyConnDefName]\nDriverID=MySQL23\n\n[myconndefname]\nDriverID=MySQL23\n", nullptr,
         "line 4: section [myconndefname] appears twice (first at line 1)"},
        {"100,000 sections", nullptr, "many", nullptr},
        {"others may change it", nullptr, "mode 666", "others may change it (mode 0666)"},
        {"a password others may read", nullptr, "mode 644",
         "it holds a password that others may read (mode 0644)"},
    };
    for (const auto& program : kPrograms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ", " + c.name);
            TempDir dir;
            const std::string file = Place(dir, c, "FDConnectionDefs.ini");
            const auto p = Report(program, Env(dir, file));
            const std::string out = p->out();
            if (c.dialog != nullptr) {
                ExpectOneDialogAbout(program, *p, file, c.dialog);
            } else {
                EXPECT_EQ(p->exitCode(), 0) << p->err();
                EXPECT_TRUE(LinesStartingWith(out, "dialog: ").empty()) << out;
            }
            if (program.full && std::string(c.name) == "unknown driver") {
                const std::string why = One(out, "bulk-error");
                EXPECT_NE(why.find("driver 'Oracle7' is not defined"), std::string::npos) << why;
                EXPECT_NE(why.find(file), std::string::npos) << why;
                ExpectTheJobShowedNothing(program, out);
            }
            if (std::string(c.name) == "100,000 sections") {   // the job ran on its definition
                if (program.full)
                    EXPECT_EQ(One(out, "names-rows"), "3") << out;
                else
                    EXPECT_EQ(One(out, "label"), "Записи успешно добавлены в таблицу") << out;
            }
        }
    }
}

TEST(StartUp, AnUnreadableConnectionDefinitionFileIsNamedInTheDialog) {
    if (rvfault::IgnoresFileModes())
        GTEST_SKIP() << "running as root: a file of mode 000 can still be read";
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        const std::string file = GoodDefs(dir);
        fs::permissions(file, fs::perms::none);
        const auto p = Report(program, Env(dir, file));
        EXPECT_EQ(p->exitCode(), 0);
        const auto dialogs = LinesStartingWith(p->out(), "dialog: ");
        ASSERT_EQ(dialogs.size(), 1u) << p->out();
        EXPECT_NE(dialogs[0].find("Cannot read " + file + ": Permission denied"), std::string::npos)
            << dialogs[0];
    }
}

const FileCase kDriverFileCases[] = {
    {"missing", nullptr, "missing", "(named by FDDRIVERS) does not exist"},
    {"a folder", nullptr, "folder", "Cannot read"},
    {"line without '='", "[MySQL23]\nBaseDriverID MySQL\n", nullptr, "line 2: expected key=value"},
    {"no base driver", "[MySQL23]\nVendorLib=libmariadb.so.3\n", nullptr,
     "line 1: driver [MySQL23] names no BaseDriverID"},
    {"another base driver", "[MySQL23]\nBaseDriverID=PG\n", nullptr,
     "is based on 'PG'; only the MySQL driver is available"},
    {"client library missing", "[MySQL23]\nBaseDriverID=MySQL\nVendorLib=libnothere.so.9\n",
     nullptr, "Cannot load the MySQL client library \"libnothere.so.9\""},
    {"not a client library", "[MySQL23]\nBaseDriverID=MySQL\nVendorLib=libm.so.6\n", nullptr,
     "has no function"},
    {"a FIFO", nullptr, "fifo", "not a regular file (a FIFO)"},
    {"a section twice", "[MySQL23]\nBaseDriverID=MySQL\n[MySQL23]\nBaseDriverID=MySQL\n", nullptr,
     "line 3: section [MySQL23] appears twice (first at line 1)"},
    {"others may change it", nullptr, "mode 666", "others may change it (mode 0666)"},
};

// The single-purpose program looks for the driver definition file in the usual places, led by
// $FDDRIVERS; the full program names the one beside its build output (next test).
TEST(StartUp, DriverDefinitionFaultsShowOneClearDialogAndJobsFailQuietly) {
    for (const auto& c : kDriverFileCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string drivers = Place(dir, c, "FDDrivers.ini");
        const auto p = Report(kSingle, Env(dir, GoodDefs(dir), drivers));
        ExpectOneDialogAbout(kSingle, *p, drivers, c.dialog);
    }
}

// The full program activates its manager while the data module loads and again in the data
// module's create handler; a faulty file must still make one dialog, not two. A copy of the
// probe in a folder of its own reads the faulty file placed beside it.
TEST(StartUp, TheFullProgramsDriverFileFaultsShowOneClearDialog) {
    for (const auto& c : kDriverFileCases) {
        if (c.text == nullptr && std::string(c.kind) == "missing")
            continue;   // without a file beside it the full program searches like the other one
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string probe = dir.path() + "/ProjectRowvane2";
        fs::copy_file(RV_FULL_PROBE, probe);
        const std::string drivers = Place(dir, c, "FDDrivers.ini");
        const Program copy{"ProjectRowvane2 (copy)", probe.c_str(), true};
        const auto p = Report(copy, Env(dir, GoodDefs(dir)));
        ExpectOneDialogAbout(copy, *p, drivers, c.dialog);
    }
}

TEST(StartUp, WithNoServerRunningEveryJobFailsQuietly) {
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        const std::string defs =
            dir.write("FDConnectionDefs.ini", DefsFor(rvtest::freeLoopbackPort(), "quartzfen"));
        const auto p = Report(program, Env(dir, defs));
        EXPECT_EQ(p->exitCode(), 0) << p->err();
        EXPECT_TRUE(LinesStartingWith(p->out(), "dialog: ").empty()) << p->out();
        ExpectTheJobShowedNothing(program, p->out());
        if (program.full) {
            EXPECT_NE(One(p->out(), "bulk-error").find("(MySQL error 2002)"), std::string::npos);
            EXPECT_NE(One(p->out(), "names-error").find("(MySQL error 2002)"), std::string::npos);
        }
    }
}

// For "localhost" the client library takes its default Unix socket (MYSQL_UNIX_PORT, read as
// the library starts, else /run/mysqld/mysqld.sock): a definition naming localhost and a port
// once sent the job, with its success text, to whichever server owned that socket. Here a
// second server owns it, and the job's rows must land only in the server of the port.
TEST(StartUp, ALocalhostDefinitionReachesItsPortNotTheServerOnTheDefaultSocket) {
    rvtest::TestServer other;
    other.exec("delete from tolvin_db.users");
    other.exec("insert into tolvin_db.users (idUsers, Name) values (424242, 'its own')");
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.name);
        Server().exec("delete from tolvin_db.users");
        TempDir dir;
        std::string text = DefsFor(Server().port(), Server().password());
        text.replace(text.find("Server=127.0.0.1"), 16, "Server=localhost");
        auto env = Env(dir, dir.write("FDConnectionDefs.ini", text));
        env["MYSQL_UNIX_PORT"] = other.folder() + "/mysqld.sock";
        const auto p = Report(program, env);
        EXPECT_EQ(p->exitCode(), 0) << p->err();
        EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 3) << p->out();
        EXPECT_EQ(other.query("select idUsers from tolvin_db.users"),
                  (std::vector<std::vector<std::optional<std::string>>>{{"424242"}}));
    }
}

// ---- Secrets -----------------------------------------------------------------------------

TEST(Secrets, APasswordShowsInNoDialogMessageOrOutput) {
    const std::string secret = "Wq4-wrong-and-secret";
    struct Case {
        const char* name;
        std::string defs;
        bool dialog;
    };
    const Case cases[] = {
        {"wrong password", DefsFor(Server().port(), secret), false},
        {"password line without its key",
         "[MyConnDefName]\nDriverID=MySQL23\nPort=" + std::to_string(Server().port()) + "\n" +
             secret + "\n",
         true},
    };
    for (const auto& program : kPrograms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ", " + c.name);
            TempDir dir;
            const auto p = Report(program, Env(dir, dir.write("FDConnectionDefs.ini", c.defs)));
            EXPECT_EQ(p->exitCode(), 0);
            const std::string out = p->out();
            EXPECT_EQ(LinesStartingWith(out, "dialog: ").size(), c.dialog ? 1u : 0u) << out;
            if (program.full && !c.dialog) {
                // The failure did happen, and its text is the server's refusal.
                EXPECT_NE(One(out, "bulk-error").find("Access denied"), std::string::npos) << out;
                EXPECT_NE(One(out, "names-error").find("Access denied"), std::string::npos) << out;
            }
            ExpectTheJobShowedNothing(program, out);
            EXPECT_EQ(out.find(secret), std::string::npos) << out;
            EXPECT_EQ(p->err().find(secret), std::string::npos) << p->err();
        }
    }
}

// ---- Closing the window in the middle of work --------------------------------------------

void ExpectPromptExitAfterTheClose(ChildProcess& p, const std::string& go) {
    rvfault::Touch(go);
    const bool ended = p.wait(kEnds);
    ASSERT_TRUE(ended) << "the program did not end after its window closed:\n" << p.out();
    EXPECT_EQ(p.signal(), 0) << p.err();
    EXPECT_EQ(p.exitCode(), 0) << p.err();
    EXPECT_FALSE(LinesStartingWith(p.out(), "closing").empty()) << p.out();
}

TEST(Closing, DuringABulkInsertEndsTheProcessAndLeavesNoPartOfTheBatch) {
    constexpr int kRows = 1'000'000;
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.name);
        Server().exec("delete from tolvin_db.users");
        TempDir dir;
        const std::string go = dir.path() + "/go";
        ChildProcess p({program.probe, "bulk", std::to_string(kRows), go}, Env(dir, GoodDefs(dir)));
        ASSERT_TRUE(p.waitWhileRunning([] { return rvfault::InsertUnderWay(Server()); }, 120s))
            << "the insert never got under way:\n"
            << p.out() << p.err();
        ExpectPromptExitAfterTheClose(p, go);
        // Closed while the job still ran: no success text yet.
        EXPECT_EQ(One(p.out(), program.full ? "status" : "label"), "") << p.out();
        // The connection went with the process; what the server committed is all or nothing.
        const long long n = Server().scalar("select count(*) from tolvin_db.users");
        EXPECT_TRUE(n == 0 || n == kRows) << n;
    }
}

TEST(Closing, DuringAGridLoadEndsTheProcess) {
    TempDir dir;
    const std::string go = dir.path() + "/go";
    // The loader connects, then its SELECT waits for this lock.
    Server().exec("LOCK TABLES tolvin_db.users WRITE");
    ChildProcess p({kFull.probe, "load", go}, Env(dir, GoodDefs(dir)));
    const bool waiting = p.waitWhileRunning(
        [] {
            return rvfault::WaitingStatements(Server(), "SELECT idUsers,name",
                                              "Waiting for table") > 0;
        },
        120s);
    if (waiting) ExpectPromptExitAfterTheClose(p, go);
    Server().exec("UNLOCK TABLES");
    ASSERT_TRUE(waiting) << "the loader never reached its query:\n" << p.out() << p.err();
}

TEST(Closing, WithAWorkerBlockedInItsSynchronousCallEndsTheProcess) {
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        ChildProcess p({program.probe, "pending-sync"}, Env(dir, GoodDefs(dir)));
        ASSERT_TRUE(p.wait(kEnds)) << "the program did not end after its window closed:\n"
                                   << p.out();
        EXPECT_EQ(p.signal(), 0) << p.err();
        EXPECT_EQ(p.exitCode(), 0) << p.err();
        EXPECT_EQ(LinesStartingWith(p.out(), "sync-pending").size(), 1u) << p.out();
        EXPECT_EQ(LinesStartingWith(p.out(), "closing").size(), 1u) << p.out();
    }
}

TEST(Closing, WhileASecondBulkInsertWaitsForTheFirstEndsTheProcess) {
    TempDir dir;
    const std::string go = dir.path() + "/go";
    // The first job's "delete from users" waits for this lock, so the second click waits for
    // the first job as long as the test holds it.
    Server().exec("LOCK TABLES tolvin_db.users WRITE");
    ChildProcess p({kFull.probe, "wait", go}, Env(dir, GoodDefs(dir)));
    const bool waiting =
        p.waitWhileRunning([&] { return !LinesStartingWith(p.out(), "waiting").empty(); }, 120s);
    if (waiting) ExpectPromptExitAfterTheClose(p, go);
    Server().exec("UNLOCK TABLES");
    ASSERT_TRUE(waiting) << "the second click never waited:\n" << p.out() << p.err();
    EXPECT_TRUE(LinesStartingWith(p.out(), "the wait ended").empty()) << p.out();
    EXPECT_EQ(One(p.out(), "status"), "") << "the first job cannot have ended";
}

// ---- Start-up without a display ----------------------------------------------------------

// An X display name that no server on this machine serves (no socket, no lock file).
std::string UnservedDisplay() {
    for (int n = 400;; ++n) {
        const std::string number = std::to_string(n);
        std::error_code ec;
        if (!fs::exists("/tmp/.X11-unix/X" + number, ec) &&
            !fs::exists("/tmp/.X" + number + "-lock", ec))
            return ":" + number;
    }
}

TEST(StartUp, WithoutADisplayTheProgramsSayWhatIsMissingAndExitWithCode1) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;   // an empty value unsets
    };
    const Case cases[] = {
        {"no platform named, no display",
         {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
        {"xcb, no display", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
        {"wayland, no display",
         {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
        // Qt tries these and fails: the platform plugin cannot start.
        {"a display nobody serves",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", UnservedDisplay()}, {"WAYLAND_DISPLAY", ""}}},
        {"a platform that does not exist",
         {{"QT_QPA_PLATFORM", "no-such-platform"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
    };
    for (const char* program : {RV_FULL_PROGRAM, RV_SINGLE_PROGRAM}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + ", " + c.what);
            TempDir dir;
            auto env = c.env;
            env["XDG_CONFIG_HOME"] = dir.path() + "/config";
            env["XDG_RUNTIME_DIR"] = dir.path();
            ChildProcess p({program}, env);
            // A bound for a hang, not a speed requirement.
            ASSERT_TRUE(p.wait(kEnds)) << "the program did not end";
            EXPECT_EQ(p.signal(), 0) << "ended by a signal (Qt's abort)";
            EXPECT_EQ(p.exitCode(), 1);
            EXPECT_EQ(p.err(), "cannot open a display: set DISPLAY or run under Xvfb\n");
            EXPECT_EQ(p.out(), "");
        }
    }
}

}   // namespace
