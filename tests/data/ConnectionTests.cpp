// Definitions, driver files and connections: what a user sees when something is off.

#include "DataTestSupport.h"
#include "data/Errors.h"
#include "data/Query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using rvdata::Connect;
using rvtest::TestServer;

using rvdata::MessageOf;

namespace {

// Each test process gets its own directory, named by its process id, so runs side by side do not
// overwrite each other's files. Within one process a repeated name replaces the earlier text. The
// returned path is also what the tests look for in the messages.
std::string WriteFile(const std::string& name, const std::string& text) {
    const fs::path dir =
        fs::temp_directory_path() / ("rv_data_tests_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path p = dir / name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before a manager opens it.
    std::ofstream(p) << text;
    return p.string();
}

// A private manager, so that faulty files do not disturb the process-wide one.
struct DriverCase {
    const char* name;
    const char* text;
    const char* expected;   // substring of the message; nullptr: activates
};

TEST(DriverDefinitions, FaultsNameTheFileAndTheProblem) {
    const DriverCase cases[] = {
        {"good", "[MySQL23]\nBaseDriverID=MySQL\nVendorLib=libmariadb.so.3\n", nullptr},
        {"default-lib", "[MySQL23]\nBaseDriverID=MySQL\n", nullptr},
        {"no-equals", "[MySQL23]\nBaseDriverID MySQL\n", "line 2: expected key=value"},
        {"no-base", "[MySQL23]\nVendorLib=libmariadb.so.3\n",
         "line 1: driver [MySQL23] names no BaseDriverID"},
        {"other-base", "[MySQL23]\nBaseDriverID=PG\n",
         "is based on 'PG'; only the MySQL driver is available"},
        {"bad-lib", "[MySQL23]\nBaseDriverID=MySQL\nVendorLib=libnothere.so.9\n",
         "Cannot load the MySQL client library \"libnothere.so.9\""},
        {"not-a-client", "[MySQL23]\nBaseDriverID=MySQL\nVendorLib=libm.so.6\n", "has no function"},
        {"empty", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteFile(std::string(c.name) + ".ini", c.text);
        TFDManager m;
        m.SetDriverDefFileName(file);
        // Activation is the step that must report the fault. The file name is set outside
        // MessageOf, so an exception from the setter would fail the test.
        const std::string msg = MessageOf([&] { m.SetActive(true); });
        if (c.expected == nullptr) {
            EXPECT_EQ(msg, "(no error)");
            EXPECT_TRUE(m.Active());
        } else {
            EXPECT_NE(msg.find(file), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
            EXPECT_FALSE(m.Active());
        }
    }
    TFDManager m;
    m.SetDriverDefFileName("/nonexistent/FDDrivers.ini");
    EXPECT_NE(
        MessageOf([&] { m.SetActive(true); }).find("/nonexistent/FDDrivers.ini does not exist"),
        std::string::npos);
}

// The file is read when the definitions are first asked for, not when its name is set: the bad
// port below surfaces from ConnectionDefs(), with the setter left outside MessageOf. No activation
// is needed for either manager.
TEST(ConnectionDefinitions, FileDefinitionsComeFirstAndAreCheckedOnLoad) {
    const std::string good =
        WriteFile("defs.ini", "[MyConnDefName]\nDriverID=MySQL23\nServer=h\nPort=3307\n");
    TFDManager m;
    m.SetConnectionDefFileName(good);
    ASSERT_NE(m.ConnectionDefs().Find("myconndefname"), nullptr);
    EXPECT_EQ(m.ConnectionDefs().Find("MyConnDefName")->Params.Values("Port"), "3307");
    // The lookups above have already loaded the file, and names compare without regard to case, so
    // this is a duplicate of [MyConnDefName]. It must throw and leave the count at 1, not replace
    // the file's definition or stand beside it.
    EXPECT_THROW(m.AddConnectionDef("MYCONNDEFNAME", "MySQL23", TStringList{}, false),
                 EFDException);
    EXPECT_EQ(m.ConnectionDefs().Count(), 1);

    const std::string badPort = WriteFile("port.ini", "[D]\nDriverID=MySQL23\nPort=abc\n");
    TFDManager m2;
    m2.SetConnectionDefFileName(badPort);
    const std::string msg = MessageOf([&] { m2.ConnectionDefs(); });
    EXPECT_NE(msg.find(badPort), std::string::npos) << msg;
    EXPECT_NE(msg.find("Port 'abc' is not a port number"), std::string::npos) << msg;
}

TEST(Connections, UnknownDriverIdIsAClearError) {
    TStringList p;
    p.Add("DriverID=Oracle7");
    // Adding the definition does not check its driver; the error belongs to Open. The definition
    // stays in the process-wide manager afterwards, so its name must not be used by another test
    // in this program.
    FDManager().AddConnectionDef("UnknownDriver", "Oracle7", p, false);
    TFDConnection c;
    c.ConnectionDefName = "UnknownDriver";
    const std::string msg = MessageOf([&] { c.Open(); });
    EXPECT_NE(msg.find("driver 'Oracle7' is not defined"), std::string::npos) << msg;
    EXPECT_FALSE(c.Connected());
}

TEST(Connections, UnreachableServerAndWrongPasswordFailWithoutSecrets) {
    const int closedPort = rvtest::freeLoopbackPort();
    TStringList p;
    p.Add("DriverID=MySQL23");
    p.Add("Server=127.0.0.1");
    p.Add("Port=" + std::to_string(closedPort));
    p.Add("User_Name=root");
    p.Add("Password=secret-never-shown");
    FDManager().AddConnectionDef("Unreachable", "MySQL23", p, false);
    TFDConnection c;
    c.ConnectionDefName = "Unreachable";
    // MessageOf would give only the text, and the error code is needed too. FAIL returns from the
    // test body, so a connection that unexpectedly opens also skips the wrong-password half.
    try {
        c.Open();
        FAIL();
    } catch (const EMySQLNativeException& e) {
        EXPECT_EQ(e.ErrorCode(), 2002u) << e.what();   // cannot connect
        // what() and Message() are read separately, since a password left out of one could still
        // appear in the other.
        EXPECT_EQ(std::string(e.what()).find("secret-never-shown"), std::string::npos) << e.what();
        EXPECT_EQ(e.Message().find("secret-never-shown"), std::string::npos) << e.Message();
    }

    TStringList w;
    w.Add("DriverID=MySQL23");
    w.Add("Server=127.0.0.1");
    // This port belongs to a running server, so the connection itself succeeds and the refusal
    // comes from the login: 1045 here, against 2002 above.
    w.Add("Port=" + std::to_string(TestServer::Shared().port()));
    w.Add("User_Name=root");
    w.Add("Password=wrong-secret-xyz");
    FDManager().AddConnectionDef("WrongPassword", "MySQL23", w, false);
    TFDConnection c2;
    c2.ConnectionDefName = "WrongPassword";
    try {
        c2.Open();
        FAIL();
    } catch (const EMySQLNativeException& e) {
        EXPECT_EQ(e.ErrorCode(), 1045u) << e.what();   // access denied
        EXPECT_EQ(std::string(e.what()).find("wrong-secret-xyz"), std::string::npos);
        EXPECT_EQ(e.Message().find("wrong-secret-xyz"), std::string::npos) << e.Message();
    }
}

// A definition reaches the server of its port by TCP, "localhost" too (the client library
// would take its default Unix socket for it: see StartUp.ALocalhostDefinitionReachesItsPort…
// for a server owning that), and another server only through a Socket= naming that server's.
TEST(Connections, LocalhostGoesToThePortGivenAndASocketOnlyWhenOneIsNamed) {
    auto& configured = TestServer::Shared();
    TestServer other;
    struct Case {
        const char* name;
        std::string server, socket;
        // The server where the inserted row must turn up. Port= names the configured server in all
        // four cases, so only Socket= can lead to the other one.
        TestServer* lands;
    } const cases[] = {
        {"LocalhostAndPort", "localhost", "", &configured},
        {"AddressAndPort", "127.0.0.1", "", &configured},
        {"LocalhostAndSocket", "localhost", other.folder() + "/mysqld.sock", &other},
        {"AddressAndSocket", "127.0.0.1", other.folder() + "/mysqld.sock", &other},
    };
    int id = 777000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStringList p;
        p.Add("DriverID=MySQL23");
        p.Add("Server=" + c.server);
        p.Add("Port=" + std::to_string(configured.port()));
        if (!c.socket.empty()) p.Add("Socket=" + c.socket);
        p.Add("Database=tolvin_db");
        p.Add("User_Name=root");
        // In the two socket cases this login is presented to the other server, so both servers
        // have to accept the same root password.
        p.Add("Password=" + configured.password());
        FDManager().AddConnectionDef(c.name, "MySQL23", p, false);
        // The id is raised here, before the insert below uses it, so the first case works with
        // 777001 in both texts. Rows in the other server are not deleted between cases; a fresh id
        // for each keeps them out of later counts.
        const std::string where = " from tolvin_db.users where idUsers = " + std::to_string(++id);
        auto conn = Connect(c.name);
        TFDQuery q;
        q.SetConnection(conn.get());
        q.SQL.SetText("insert into users (idUsers, Name) values (" + std::to_string(id) + ", 'x')");
        q.ExecSQL();
        // Both servers are counted, so the row must be in the expected one and absent from the
        // other: 1 and 0 for the first two cases, 0 and 1 for the socket cases.
        EXPECT_EQ(configured.scalar("select count(*)" + where), c.lands == &configured ? 1 : 0);
        EXPECT_EQ(other.scalar("select count(*)" + where), c.lands == &other ? 1 : 0);
        // The configured server is shared with other tests and must be left as it was. After a
        // socket case this matches no row.
        configured.exec("delete" + where);
    }
}

TEST(Connections, ServerErrorsCarryCodeAndStatement) {
    auto c = Connect();
    TFDQuery q;
    q.SetConnection(c.get());
    q.SQL.Add("select * from no_such_table");
    try {
        q.ExecSQL();
        FAIL();
    } catch (const EMySQLNativeException& e) {
        EXPECT_EQ(e.ErrorCode(), 1146u);
        EXPECT_EQ(e.SQLState(), "42S02");
    }
    // Freeing the connection before the query (one owner's release order) is safe.
    c.reset();
    // Locals are destroyed in reverse order, the query first, so only the explicit reset makes the
    // connection go first. The query must then hold no pointer to it, or its own destruction would
    // touch freed memory.
    EXPECT_EQ(q.Connection(), nullptr);
}

}   // namespace

// The hosts found dead are one table for the whole process: connections opened at once on
// many threads all pass a refusing first host by and reach the second (run under
// ThreadSanitizer too).
TEST(Connections, ManyThreadsAtOncePassADeadFirstHostByToTheNext) {
    const int deadPort = rvtest::freeLoopbackPort();   // nothing listens there
    const auto& server = TestServer::Shared();
    const std::string def = "DeadThenLive";
    TStringList p;
    p.Add("DriverID=MySQL23");
    p.Add("Server=127.0.0.1:" + std::to_string(deadPort) +
          ",127.0.0.1:" + std::to_string(server.port()));
    p.Add("Database=tolvin_db");
    p.Add("User_Name=root");
    p.Add("Password=" + server.password());
    // The definition is registered before a thread starts, so the threads only look it up.
    FDManager().AddConnectionDef(def, "MySQL23", p, false);
    // One slot for each of the eight threads. A thread writes only its own string and the vector
    // is not resized while they run, so the captured references stay valid and need no lock.
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    threads.reserve(failures.size());
    for (auto& failure : failures)
        threads.emplace_back([&failure, &def] {
            for (int i = 0; i < 5; ++i) {
                // An exception that left a thread's function would end the process, so it is
                // turned into text here. The connection is opened and closed anew in each round,
                // 40 times over all threads.
                const std::string m = MessageOf([&] {
                    auto c = Connect(def);
                    c->ExecSQLDirect("SELECT 1");
                });
                // A later good round does not clear an earlier failure; of several failures the
                // last one is kept.
                if (m != "(no error)") failure = m;
            }
        });
    // The joins must come before the slots are read: they order the threads' writes before the
    // reads below.
    for (auto& t : threads)
        t.join();
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");
}
