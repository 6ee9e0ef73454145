/*
 * Exercises TestServer and its helpers against live server processes, checking schema, logins,
 * restarts, crash recovery, network exposure and clean-up. Tests that change table rows or stop a
 * server build their own, while the rest of those needing one use TestServer::Shared() and leave
 * its users table alone. The program has two roles: main() normally runs the tests, but with the
 * helper flag it starts a server and kills itself, so that the crash test can spawn this same
 * binary and watch the outcome from outside.
 */
#include "ScopedEnv.h"
#include "TestServer.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program; posix_spawn gets it below so that the helper
// inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rvtest::ScopedEnv;
using rvtest::ServerOptions;
using rvtest::TestServer;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

namespace {

// A file that cannot be opened yields an empty string instead of an error, and processEnded relies
// on that to recognise a vanished process.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// Gone, or a zombie nobody has reaped yet: either way no longer serving.
bool processEnded(pid_t pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The process name stands in parentheses and may itself contain spaces or ')', so the search
    // runs from the end. In "812 (mariadbd) Z 1" the last ')' is at index 13 and the state letter
    // at 15, hence the + 2.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}   // namespace

TEST(TestServer, StartsWithTheUsersTable) {
    TestServer s;
    ASSERT_TRUE(s.running());

    const Rows expected = {
        {"idUsers", "int(11)", "NO", "PRI"},  {"Name", "varchar(45)", "YES", ""},
        {"Family", "varchar(45)", "YES", ""}, {"Role", "varchar(45)", "YES", ""},
        {"Login", "varchar(45)", "YES", ""},  {"Password", "varchar(45)", "YES", ""},
        {"E-mail", "varchar(45)", "YES", ""}, {"Balance", "double", "YES", ""},
    };
    // Sorting by ORDINAL_POSITION makes the column order part of the check, not just the set of
    // columns.
    EXPECT_EQ(s.query("SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_KEY "
                      "FROM information_schema.COLUMNS "
                      "WHERE TABLE_SCHEMA = 'tolvin_db' AND TABLE_NAME = 'users' "
                      "ORDER BY ORDINAL_POSITION"),
              expected);
    EXPECT_EQ(s.query("SELECT ENGINE, TABLE_COLLATION FROM information_schema.TABLES "
                      "WHERE TABLE_SCHEMA = 'tolvin_db' AND TABLE_NAME = 'users'"),
              (Rows{{"InnoDB", "utf8mb4_general_ci"}}));

    // The programs' own statement forms: unqualified delete through the default
    // database, the backticked `E-mail`, a trailing ';', Cyrillic text.
    s.exec("delete from users");
    s.exec(
        "INSERT INTO `tolvin_db`.`users` (`idUsers`,`Name`, `Family`, `Role`, `Login`, "
        "`Password`, `E-mail`, `Balance`)VALUES (1,'Имя', 'Фамилия', 'r', 'l', 'p', "
        "'a@b.c', 2000.12);");
    // The lower-case "name" is deliberate input too: column names match without regard to case, so
    // it finds Name.
    EXPECT_EQ(s.query("SELECT idUsers,name FROM tolvin_db.users;"), (Rows{{"1", "Имя"}}));
    EXPECT_EQ(s.query("SELECT `E-mail`, Balance, Role FROM users"),
              (Rows{{"a@b.c", "2000.12", "r"}}));
}

TEST(TestServer, RootLogsInWithItsPasswordOnly) {
    ServerOptions options;
    options.password = "p'a\\ss\"wörd; #x";   // quoting trouble of every kind
    TestServer s(options);

    EXPECT_EQ(rvtest::loginCode("127.0.0.1", s.port(), options.password), 0u);
    // The default password must be refused, which shows that the one from the options replaced it
    // rather than being added beside it.
    EXPECT_EQ(rvtest::loginCode("127.0.0.1", s.port(), "quartzfen"), 1045u);   // access denied
    EXPECT_EQ(s.scalar("SELECT 7"), 7);
    // Exactly the three root accounts; no leftover root@<host name>.
    EXPECT_EQ(s.query("SELECT Host FROM mysql.user WHERE User = 'root' ORDER BY Host"),
              (Rows{{"127.0.0.1"}, {"::1"}, {"localhost"}}));
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM information_schema.USER_PRIVILEGES "
                       "WHERE GRANTEE = '''root''@''127.0.0.1''' AND IS_GRANTABLE = 'YES'"),
              s.scalar("SELECT COUNT(*) FROM information_schema.USER_PRIVILEGES "
                       "WHERE GRANTEE = '''root''@''localhost'''"));
}

TEST(TestServer, StopAndStartKeepTheData) {
    TestServer s;
    const int port = s.port();
    // The NULL name checks that a missing value survives the restart and comes back as
    // std::nullopt, distinct from an empty string.
    s.exec("INSERT INTO users (idUsers, Name) VALUES (1, 'Анна'), (2, NULL)");

    s.stop();
    EXPECT_FALSE(s.running());
    EXPECT_EQ(rvtest::loginCode("127.0.0.1", port, s.password()), 2002u);   // nobody listens

    s.start();
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.port(), port);
    // The helper's old connection died with the server; the next call opens another.
    EXPECT_EQ(s.query("SELECT idUsers, Name FROM users ORDER BY idUsers"),
              (Rows{{"1", "Анна"}, {"2", std::nullopt}}));
}

TEST(TestServer, HelperReconnectsWhenItsConnectionDies) {
    TestServer& s = TestServer::Shared();
    const long long first = s.scalar("SELECT CONNECTION_ID()");
    // The statement kills the very connection it runs on, so it cannot complete normally and the
    // helper has to throw. The next call must then work without any repair by the caller, and its
    // different connection id proves that a new connection was opened.
    EXPECT_ANY_THROW(s.exec("KILL CONNECTION_ID()"));
    EXPECT_NE(s.scalar("SELECT CONNECTION_ID()"), first);
}

TEST(TestServer, KilledServerRecoversCommittedRows) {
    TestServer s;
    // The recursive part adds i + 1 while i < 500, so the last row it produces is 500 and one
    // statement inserts the ids 1 to 500.
    s.exec(
        "INSERT INTO users (idUsers) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "SELECT i FROM n");

    s.kill9();
    EXPECT_FALSE(s.running());
    s.start();
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM users"), 500);
    // Without this a "kill" that shut down cleanly would pass unnoticed.
    EXPECT_NE(readText(fs::path(s.folder()) / "mariadbd.err").find("crash recovery"),
              std::string::npos);
}

TEST(TestServer, ListensOnLoopbackOnly) {
    TestServer& s = TestServer::Shared();
    // Proves first that the server answers on loopback; otherwise the failed connections below
    // would also be seen with a server that is down.
    ASSERT_EQ(rvtest::loginCode("127.0.0.1", s.port(), s.password()), 0u);

    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int checked = 0;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface entry may carry no address at all, so the null test must come before
        // sa_family is read.
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
        // Large enough for either address family, so both branches can fill it and share the
        // single connect() below.
        sockaddr_storage target{};
        socklen_t size = 0;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            auto in = *reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            in.sin_port = htons(static_cast<uint16_t>(s.port()));
            inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
            std::memcpy(&target, &in, sizeof in);
            size = sizeof in;
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            // Works on a copy, leaving the getifaddrs list untouched. The copy also keeps
            // sin6_scope_id, without which a link-local address could not be reached.
            auto in6 = *reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            in6.sin6_port = htons(static_cast<uint16_t>(s.port()));
            inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
            std::memcpy(&target, &in6, sizeof in6);
            size = sizeof in6;
        } else {
            // Entries of other families, such as the link-layer ones Linux lists, have no TCP port
            // to try.
            continue;
        }
        SCOPED_TRACE(text);
        const int fd = socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        EXPECT_NE(connect(fd, reinterpret_cast<const sockaddr*>(&target), size), 0)
            << "the server accepts connections on " << text;
        close(fd);
        ++checked;
    }
    freeifaddrs(list);
    // With nothing checked the loop proves nothing, so the test reports a skip instead of a pass.
    if (checked == 0) GTEST_SKIP() << "this machine has no non-loopback address";
}

TEST(TestServer, TakenFixedPortIsReported) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The port stays 0, so bind() lets the kernel choose a free one and getsockname() reads back
    // which it was. The listening socket then holds that port until the end of the test.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    ServerOptions options;
    // A port above 0 rules out the retry with another port: the constructor throws after one
    // failed launch, and its message has to name the port.
    options.port = port;
    try {
        TestServer s(options);
        ADD_FAILURE() << "a server started on a port that was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
    }
    close(fd);
}

TEST(TestServer, ServersRunSideBySide) {
    TestServer a;
    // This constructor sweeps stale folders while the first server is running, and that server
    // must still answer afterwards.
    TestServer b;
    EXPECT_NE(a.port(), b.port());
    EXPECT_NE(a.folder(), b.folder());
    a.exec("INSERT INTO users (idUsers) VALUES (1), (2)");
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM users"), 2);
    EXPECT_EQ(b.scalar("SELECT COUNT(*) FROM users"), 0);
}

TEST(TestServer, ExtraArgumentsReachTheServer) {
    ServerOptions options;
    options.extraArgs = {"--max-allowed-packet=32M", "--innodb-buffer-pool-size=256M"};
    TestServer s(options);
    // The server reports sizes in bytes: 32M is 32 << 20 = 33554432, and 256M is 268435456.
    EXPECT_EQ(s.scalar("SELECT @@max_allowed_packet"), 32LL << 20);
    EXPECT_EQ(s.scalar("SELECT @@innodb_buffer_pool_size"), 256LL << 20);
    EXPECT_EQ(s.query("SELECT @@bind_address, @@character_set_server"),
              (Rows{{"127.0.0.1", "utf8mb4"}}));
}

TEST(TestServer, ConnectionDefinitionFileNamesTheServer) {
    TestServer& s = TestServer::Shared();
    struct Case {
        const char* defName;
    };
    // Two names show that the section header follows the argument: the first file must begin with
    // "[MyConnDefName]", the second with "[Other]".
    for (const Case c : {Case{"MyConnDefName"}, Case{"Other"}}) {
        SCOPED_TRACE(c.defName);
        const fs::path path = fs::path(s.folder()) / (std::string(c.defName) + ".ini");
        EXPECT_EQ(s.writeConnDefFile(path.string(), c.defName), path.string());
        EXPECT_EQ(readText(path),
                  "[" + std::string(c.defName) +
                      "]\nDriverID=MySQL23\nServer=127.0.0.1\nPort=" + std::to_string(s.port()) +
                      "\nDatabase=tolvin_db\nUser_Name=root\nPassword=" + s.password() + "\n");
        // The struct keyword is required because the function stat() hides the type of the same
        // name.
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);   // it holds a password
    }

    const ScopedEnv defs("FDCONNECTIONDEFS", std::nullopt);
    s.useAsProgramServer();
    const char* env = std::getenv("FDCONNECTIONDEFS");
    ASSERT_NE(env, nullptr);
    // The variable holds a path, so the file it names is read. The newlines on both sides make the
    // match exact: a port of 3306 is not found in "Port=33061".
    EXPECT_NE(readText(env).find("\nPort=" + std::to_string(s.port()) + "\n"), std::string::npos);
}

TEST(TestServer, SharedIsOneRunningServer) {
    TestServer& s = TestServer::Shared();
    EXPECT_EQ(&s, &TestServer::Shared());
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM information_schema.TABLES "
                       "WHERE TABLE_SCHEMA = 'tolvin_db' AND TABLE_NAME = 'users'"),
              1);
}

// A test process that crashes must not leave a server running, nor its folder
// lying about for long: the server dies with the process, the next TestServer
// sweeps the folder.
TEST(TestServer, ServerDiesWithItsTestProcess) {
    // The report lives in the shared server's folder because the helper's own folder is due to be
    // swept.
    const fs::path report = fs::path(TestServer::Shared().folder()) / "orphan-report";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string flag = "--orphan-server-helper";
    // The array only points into self, flag and report, so all three must outlive the spawn call.
    // The three entries before the null give the helper the argc of 3 that main() tests for.
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(flag.c_str()),
                               const_cast<char*>(report.c_str()), nullptr};
    pid_t helper = -1;
    ASSERT_EQ(posix_spawn(&helper, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    // Death by SIGKILL shows that the helper got as far as its raise() call; an ordinary exit
    // would mean that its server never started or that the flag was not recognised.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "helper status " << status;

    // The helper says where its server lived and which process it was: the
    // folder itself may already be swept by a test running beside this one.
    std::istringstream said(readText(report));
    std::string folderText;
    long serverPid = 0;
    // The folder is read as a whole line since a path may contain spaces; the process id follows
    // on the next one.
    ASSERT_TRUE(std::getline(said, folderText) && (said >> serverPid)) << "report: " << said.str();
    const fs::path folder = folderText;
    const pid_t server = static_cast<pid_t>(serverPid);
    ASSERT_GT(server, 0);
    // The server's death follows the helper's with some delay, so it is polled for, with 60
    // seconds as the upper bound.
    EXPECT_TRUE(rvtest::waitUntil([&] { return processEnded(server); }, 60s))
        << "mariadbd " << server << " outlived its test process";

    // Constructing another server is what triggers the sweep, so this must come after the old
    // process has ended and before the folder is checked.
    TestServer next;
    EXPECT_FALSE(fs::exists(folder));
}

TEST(WaitUntil, PumpsUntilTheConditionHolds) {
    int pumped = 0;
    // The condition is tested before each pump: it fails at 0, 1 and 2 and holds at 3, so exactly
    // three pumps are expected.
    EXPECT_TRUE(rvtest::waitUntil([&] { return pumped >= 3; }, 60s, [&] { ++pumped; }));
    EXPECT_EQ(pumped, 3);

    pumped = 0;
    // A condition that never holds must end in false once the 20 ms are over, with at least one
    // pump along the way.
    EXPECT_FALSE(rvtest::waitUntil([] { return false; }, 20ms, [&] { ++pumped; }));
    EXPECT_GE(pumped, 1);
}

TEST(FreeLoopbackPort, CanBeListenedOn) {
    const int port = rvtest::freeLoopbackPort();
    ASSERT_GT(port, 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    close(fd);
}

int main(int argc, char** argv) {
    // Helper for ServerDiesWithItsTestProcess: start a server, say where, die hard.
    if (argc == 3 && std::string(argv[1]) == "--orphan-server-helper") {
        // Never deleted, so ~TestServer() cannot stop the server or remove its folder; both are
        // left for the mechanisms under test.
        auto* server = new TestServer;
        // The temporary stream is destroyed at the end of this statement, which flushes the report
        // to the file. A named stream would still hold it in its buffer when SIGKILL ends the
        // process.
        std::ofstream(argv[2]) << server->folder() << "\n" << server->processId() << "\n";
        raise(SIGKILL);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
