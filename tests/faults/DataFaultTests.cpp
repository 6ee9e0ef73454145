// The data layer under faults and hostile input: a server that dies in the middle of an array
// execution, definition files that cannot be read, values and identifiers that look like SQL,
// and secrets that must stay out of every message.

#include "DataTestSupport.h"
#include "FaultSupport.h"
#include "data/Errors.h"
#include "data/IniFile.h"
#include "data/Query.h"
#include "data/mysql/Session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rvfault::TempDir;
using rvtest::TestServer;

using rvdata::MessageOf;

namespace {

// A definition in the process-wide manager for a server of the test's own.
std::string DefinitionFor(const TestServer& s) {
    return rvdata::DefinitionFor(s, "Private" + std::to_string(s.port()));
}

// ---- A server killed in the middle of an array execution ---------------------------------

struct KillCase {
    const char* name;
    TArrayDMLMode mode;
    int rows;   // enough to be still running when the kill comes
};

TEST(ServerKilled, MidArrayExecutionLeavesAllRowsOrNoneInEveryTransport) {
    TestServer server;
    const std::string def = DefinitionFor(server);
    const KillCase cases[] = {
        {"native bulk", TArrayDMLMode::Bulk, 1'000'000},
        {"multi-row insert", TArrayDMLMode::MultiRowInsert, 1'000'000},
        {"row by row", TArrayDMLMode::RowByRow, 30'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.exec("delete from users");
        std::exception_ptr failure;
        std::atomic<bool> done{false};
        // The whole job on a thread of its own, as the worker runs it.
        std::thread job([&] {
            try {
                TFDConnection conn;
                conn.ConnectionDefName = def;
                conn.Open();
                TFDQuery q;
                q.SetConnection(&conn);
                q.ResourceOptions.ArrayDMLMode = c.mode;
                rvdata::FillWorkerRows(q, c.rows);
                q.Execute(c.rows, 0);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
        const bool midway =
            rvtest::waitUntil([&] { return done.load() || rvfault::InsertUnderWay(server); }, 120s);
        server.kill9();
        job.join();
        ASSERT_TRUE(midway);
        ASSERT_TRUE(failure) << "the execution ended before the kill: nothing was tested";
        // The client's own words for a connection that went away.
        const std::string msg = MessageOf([&] { std::rethrow_exception(failure); });
        EXPECT_TRUE(msg.find("2013") != std::string::npos ||
                    msg.find("2006") != std::string::npos || msg.find("2026") != std::string::npos)
            << msg;
        server.start();
        // Rows of the unfinished transaction are never seen, even while crash recovery still
        // rolls it back in the background.
        const long long n = server.scalar("select count(*) from users");
        EXPECT_TRUE(n == 0 || n == c.rows) << n << " of " << c.rows << " rows survived";
    }
    // A later job on a new connection works.
    TFDConnection conn;
    conn.ConnectionDefName = def;
    conn.Open();
    TFDQuery q;
    q.SetConnection(&conn);
    q.SQL.SetText("delete from users");
    q.ExecSQL();
    rvdata::FillWorkerRows(q, 10);
    q.Execute(10, 0);
    EXPECT_EQ(server.scalar("select count(*) from users"), 10);
}

// ---- A connection lost while the server commits -------------------------------------------

// The COMMIT is held by another session's FLUSH TABLES WITH READ LOCK, so that the fault
// surely meets it under way; then the job's connection is killed from a second session, or
// the server itself. Either way the answer never comes: the job cannot know whether its rows
// were stored, and says so by its type (still a lost connection for whoever drops the
// session on one). An ordinary EFDConnectionLost here would tell the catcher "not stored".
TEST(CommitInDoubt, AConnectionLostWhileTheServerCommitsFailsInDoubtOnEveryCommitPath) {
    TestServer server;
    const std::string def = DefinitionFor(server);
    constexpr int kRows = 20000;
    struct Case {
        const char* name;
        bool ownTransaction;   // Execute's own transaction, else the caller's StartTransaction
        bool killServer;       // kill -9 of the server, else KILL of the connection
    };
    const Case cases[] = {
        {"array execution, connection killed", true, false},
        {"StartTransaction/Commit, connection killed", false, false},
        {"array execution, server killed", true, true},
        {"StartTransaction/Commit, server killed", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.exec("delete from users");
        std::exception_ptr failure;
        std::atomic<unsigned long> jobThread{0};
        std::thread job([&] {
            try {
                TFDConnection conn;
                conn.ConnectionDefName = def;
                conn.Open();
                jobThread = conn.Session().ThreadId();
                TFDQuery q;
                q.SetConnection(&conn);
                rvdata::FillWorkerRows(q, kRows);
                if (c.ownTransaction) {
                    q.OnExecuteProgress = [&](int done, int total) {
                        if (done == total) server.exec("FLUSH TABLES WITH READ LOCK");
                    };
                    q.Execute(kRows, 0);
                } else {
                    conn.StartTransaction();
                    q.Execute(kRows, 0);
                    server.exec("FLUSH TABLES WITH READ LOCK");
                    conn.Commit();
                }
            } catch (...) {
                failure = std::current_exception();
            }
        });
        const bool commitWaits = rvtest::waitUntil(
            [&] {
                return jobThread != 0 && server.scalar(
                                             "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                             "WHERE INFO = 'COMMIT' AND ID = " +
                                             std::to_string(jobThread.load())) == 1;
            },
            120s);
        if (c.killServer) {
            server.kill9();
        } else {
            server.exec("KILL CONNECTION " + std::to_string(jobThread.load()));
            server.exec("UNLOCK TABLES");
        }
        job.join();
        ASSERT_TRUE(commitWaits) << "the job's COMMIT was never seen waiting";
        ASSERT_TRUE(failure) << "the job reported success";
        try {
            std::rethrow_exception(failure);
        } catch (const EFDCommitInDoubt& e) {
            EXPECT_TRUE(IsConnectionLostCode(e.ErrorCode())) << e.what();
            EXPECT_NE(std::string(e.what()).find("may have been stored or not"), std::string::npos)
                << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not in doubt: " << e.what();
        }
        if (c.killServer) server.start();
        const long long n = server.scalar("select count(*) from users");
        EXPECT_TRUE(n == 0 || n == kRows) << n << " of " << kRows << " rows stored";
    }
}

// ---- Definition files that cannot be read ------------------------------------------------

TEST(DefinitionFiles, AFolderInPlaceOfAFileIsReportedNotTakenAsEmpty) {
    TempDir dir;
    const std::string folder = dir.path() + "/FDConnectionDefs.ini";
    fs::create_directory(folder);

    TFDManager defs;
    defs.SetConnectionDefFileName(folder);
    const std::string msg = MessageOf([&] { defs.ConnectionDefs(); });
    EXPECT_NE(msg.find("Cannot read " + folder), std::string::npos) << msg;

    TFDManager drivers;
    drivers.SetDriverDefFileName(folder);
    const std::string dmsg = MessageOf([&] { drivers.SetActive(true); });
    EXPECT_NE(dmsg.find("Cannot read " + folder), std::string::npos) << dmsg;
    EXPECT_FALSE(drivers.Active());
}

TEST(DefinitionFiles, AnUnreadableFileIsReportedWithItsName) {
    if (rvfault::IgnoresFileModes())
        GTEST_SKIP() << "running as root: a file of mode 000 can still be read";
    TempDir dir;
    const std::string file =
        dir.write("FDConnectionDefs.ini", "[MyConnDefName]\nDriverID=MySQL23\n");
    ::chmod(file.c_str(), 0);
    TFDManager m;
    m.SetConnectionDefFileName(file);
    const std::string msg = MessageOf([&] { m.ConnectionDefs(); });
    EXPECT_NE(msg.find("Cannot read " + file), std::string::npos) << msg;
    EXPECT_NE(msg.find("Permission denied"), std::string::npos) << msg;
}

TEST(DefinitionFiles, AnUnknownDriverIsReportedWithTheFileTheDefinitionCameFrom) {
    TempDir dir;
    const std::string file =
        dir.write("FDConnectionDefs.ini", "[Remote]\nDriverID=Oracle7\nServer=127.0.0.1\n");
    TFDManager m;
    m.SetConnectionDefFileName(file);
    const std::string msg = MessageOf([&] { m.Resolve("Remote"); });
    EXPECT_NE(msg.find("driver 'Oracle7' is not defined"), std::string::npos) << msg;
    EXPECT_NE(msg.find(file), std::string::npos) << msg;
}

// ---- Secrets -----------------------------------------------------------------------------

TEST(Secrets, NoMessageAboutADefinitionFileShowsItsPassword) {
    const std::string secret = "Zq9-never-shown";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"password line without its key", "[MyConnDefName]\nDriverID=MySQL23\n" + secret + "\n"},
        {"password as a broken header", "[" + secret + "\nDriverID=MySQL23\n"},
        {"password before any section", "Password=" + secret + "\n"},
        {"password beside a bad port", "[D]\nDriverID=MySQL23\nPassword=" + secret + "\nPort=x\n"},
        {"password in a definition without driver", "[D]\nPassword=" + secret + "\n"},
        {"password with an unknown driver", "[D]\nDriverID=Nope\nPassword=" + secret + "\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write("defs.ini", c.text);
        TFDManager m;
        m.SetConnectionDefFileName(file);
        const std::string msg = MessageOf([&] {
            m.ConnectionDefs();
            m.Resolve("D");
        });
        EXPECT_NE(msg, "(no error)");
        EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
    }
}

// ---- Values and identifiers that look like SQL -------------------------------------------

const std::vector<std::string>& HostileValues() {
    static const std::vector<std::string> values = {
        "'",
        "''",
        "\\",
        "\\'",
        "\"",
        "`",
        "--",
        ";",
        "/* c */",
        "#",
        "'; DROP TABLE users; --",
        "x'); DELETE FROM users; #",
        "\\'; DELETE FROM users; -- ",
        ":name",
        "?",
        "? OR 1=1",
        std::string("nul\0byte", 8),
        "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89",
        "",
    };
    return values;
}

class Injection : public ::testing::TestWithParam<TArrayDMLMode> {};

TEST_P(Injection, ArrayValuesAreStoredVerbatimInEveryTransport) {
    auto& s = TestServer::Shared();
    s.exec("delete from tolvin_db.users");
    auto c = rvdata::Connect();
    TFDQuery q;
    q.SetConnection(c.get());
    q.ResourceOptions.ArrayDMLMode = GetParam();
    q.SQL.SetText(
        "insert into tolvin_db.users (idUsers, Name, `E-mail`) values (:id, :name, :email)");
    const auto& values = HostileValues();
    const int n = static_cast<int>(values.size());
    q.Params.SetArraySize(n);
    for (int i = 0; i < n; ++i) {
        q.ParamByName("id")->AsIntegers[i] = i + 1;
        q.ParamByName("name")->AsStrings[i] = values[static_cast<size_t>(i)];
        q.ParamByName("email")->AsStrings[i] = values[static_cast<size_t>(n - 1 - i)];
    }
    q.Execute(n, 0);
    const auto rows = s.query("select Name, `E-mail` from tolvin_db.users order by idUsers");
    ASSERT_EQ(rows.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_EQ(rows[i][0], std::optional<std::string>(values[i]));
        EXPECT_EQ(rows[i][1], std::optional<std::string>(values[values.size() - 1 - i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, Injection,
                         ::testing::Values(TArrayDMLMode::Bulk, TArrayDMLMode::MultiRowInsert,
                                           TArrayDMLMode::RowByRow));

// Generated edit statements name the table and its columns; awkward names must stay names.
TEST(Injection, LiveEditsQuoteIdentifiersAndBindValues) {
    auto& s = TestServer::Shared();
    const std::string table = "tolvin_db.`we``ird; t -- x`";
    s.exec("drop table if exists " + table);
    s.exec("create table " + table +
           " (`i``d` int primary key, `na``me -- x` varchar(45), `E-mail` varchar(45))");
    s.exec("insert into " + table + " values (1, 'a', 'b'), (2, 'c', 'd')");
    auto c = rvdata::Connect();
    TFDQuery q;
    q.SetConnection(c.get());
    q.SQL.SetText("SELECT `i``d`, `na``me -- x`, `E-mail` FROM " + table + " ORDER BY 1");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    ASSERT_TRUE(q.Fields()[0].IsKey);

    int id = 100;
    for (const auto& v : HostileValues()) {
        SCOPED_TRACE(v);
        q.UpdateRecord(0, {q.Value(0, 0), v, v});
        EXPECT_EQ(s.query("select `na``me -- x`, `E-mail` from " + table + " where `i``d`=1"),
                  (std::vector<std::vector<std::optional<std::string>>>{{v, v}}));
        q.InsertRecord(q.RecordCount(), {std::to_string(++id), v, std::nullopt});
        EXPECT_EQ(s.query("select `na``me -- x`, `E-mail` from " + table +
                          " where `i``d`=" + std::to_string(id)),
                  (std::vector<std::vector<std::optional<std::string>>>{{v, std::nullopt}}));
    }
    // A key value that reads as a condition is refused (as no whole number), not obeyed.
    try {
        q.UpdateRecord(1, {std::string("2 OR 1=1"), q.Value(1, 1), q.Value(1, 2)});
        ADD_FAILURE() << "a key of '2 OR 1=1' was accepted";
    } catch (const EFDException& e) {
        EXPECT_NE(std::string(e.what()).find("2 OR 1=1"), std::string::npos) << e.what();
    }
    q.DeleteRecord(1);   // the row with key 2
    EXPECT_EQ(s.scalar("select count(*) from " + table),
              1 + static_cast<long long>(HostileValues().size()));
    EXPECT_EQ(s.scalar("select count(*) from " + table + " where `i``d`=2"), 0);
    EXPECT_NO_THROW(s.scalar("select count(*) from tolvin_db.users")) << "users is gone";
    q.Close();
    s.exec("drop table " + table);
}

}   // namespace
