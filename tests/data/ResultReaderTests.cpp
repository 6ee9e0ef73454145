// Open results and the server: the query runs once, as written, and its rows are read to
// their end in the background — one state of the table, in the server's order for the query;
// past a memory budget a keyed result goes on by key and any other pauses; a result let go of
// during its read has its statement ended on the server at once.

#include "DataTestSupport.h"
#include "data/Errors.h"
#include "data/Query.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rvdata::Connect;
using rvtest::TestServer;

namespace {

void FillUsers(int rows) {
    auto& s = TestServer::Shared();
    s.exec("delete from tolvin_db.users");
    s.exec(
        "insert into tolvin_db.users (idUsers, Name, Family) "
        "select seq, concat('n', seq), concat('f', seq) from seq_1_to_" +
        std::to_string(rows));
}

// Statements of session `id` still running on the server. (An idle session that a KILL QUERY
// reached after its statement had ended shows the command "Killed" until its next statement:
// the statement text tells a running one.)
long long Running(unsigned long id) {
    return TestServer::Shared().scalar(
        "select count(*) from information_schema.processlist where id = " + std::to_string(id) +
        " and info is not null");
}

using Row = std::vector<std::optional<std::string>>;

std::vector<Row> RowsOf(const TFDQuery& q) {
    std::vector<Row> rows;
    for (int r = 0; r < q.RecordCount(); ++r) {
        Row row;
        for (int f = 0; f < static_cast<int>(q.Fields().size()); ++f)
            row.push_back(q.Value(r, f));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Another session changes the table after the result opened — updates, deletes, inserts, a
// re-key: the result is the table as it was at open, every row once, in the server's order for
// the query as written (here that of a covering secondary index, not the key's).
TEST(OneState, AResultIsTheTableAsItWasAtOpenInTheQuerysOrder) {
    auto& s = TestServer::Shared();
    struct Case {
        const char* what;
        const char* index;   // an index that changes the scan order, or none
    } const cases[] = {{"scanned by key", nullptr},
                       {"scanned by a covering index",
                        "ALTER TABLE tolvin_db.users ADD INDEX "
                        "by_name (Name)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.exec("delete from tolvin_db.users");
        // Names that sort against the keys: n999999 for row 1, n999000 for row 1000.
        s.exec(
            "insert into tolvin_db.users (idUsers, Name) "
            "select seq, concat('n', 1000000 - seq) from seq_1_to_20000");
        if (c.index) s.exec(c.index);
        const std::string sql = "SELECT idUsers,name FROM tolvin_db.users;";
        std::vector<Row> before = s.query(sql);
        auto conn = Connect();
        TFDQuery q;
        q.SetConnection(conn.get());
        q.SQL.SetText(sql);
        q.Open();
        ASSERT_EQ(q.RecordCount(), 50);
        s.exec("update tolvin_db.users set Name = 'changed' where idUsers > 40");
        s.exec("delete from tolvin_db.users where idUsers between 60 and 69");
        s.exec("insert into tolvin_db.users (idUsers, Name) values (1500000, 'new')");
        s.exec("update tolvin_db.users set idUsers = 2000000 where idUsers = 10");
        q.FetchAll();
        EXPECT_TRUE(q.AllFetched());
        EXPECT_EQ(q.ReadLaterFrom(), -1);
        const std::vector<Row> shown = RowsOf(q);
        ASSERT_EQ(shown.size(), before.size());
        EXPECT_TRUE(shown == before) << "the rows differ from the table at open";
        if (c.index) {
            EXPECT_EQ(shown.front()[0], std::optional<std::string>("20000"));
            s.exec("ALTER TABLE tolvin_db.users DROP INDEX by_name");
        }
    }
}

// A budget small enough to be crossed: a result with its table's whole key goes on by key past
// it (nothing held on the server meanwhile, and rows past it show the table as it is when they
// are read); any other result pauses its stream there and reads on as rows are asked for.
TEST(MemoryBudget, AKeyedResultGoesOnByKeyAndAnyOtherPauses) {
    FillUsers(20000);
    auto& s = TestServer::Shared();
    const std::string def = rvdata::DefinitionFor(s, "SmallBudget", {"GridMemoryLimit=64K"});
    {
        SCOPED_TRACE("keyed");
        auto conn = Connect(def);
        TFDQuery q;
        q.SetConnection(conn.get());
        q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
        q.Open();
        ASSERT_TRUE(rvtest::waitUntil(
            [&] {
                q.TakeArrived();
                return q.FetchesByKey();
            },
            30s));
        const int from = q.ReadLaterFrom();
        EXPECT_GT(from, 50);
        EXPECT_LT(from, 20000);
        EXPECT_EQ(q.RecordCount(), from);
        EXPECT_TRUE(rvtest::waitUntil([&] { return Running(conn->ServerThreadId()) == 0; }, 10s))
            << "the statement still runs past the budget: "
            << *s.query(
                     "select concat_ws(' | ', command, state, info) from "
                     "information_schema.processlist where id = " +
                     std::to_string(conn->ServerThreadId()))
                    .at(0)
                    .at(0);
        // A row past the budget changed meanwhile: it shows as it is now.
        s.exec("update tolvin_db.users set Name = 'later' where idUsers = 19999");
        EXPECT_EQ(q.FetchNext(), 50);
        q.FetchAll();
        ASSERT_EQ(q.RecordCount(), 20000);
        EXPECT_EQ(q.Value(19998, 1), std::optional<std::string>("later"));
        std::set<std::string> keys;
        for (int r = 0; r < q.RecordCount(); ++r)
            keys.insert(*q.Value(r, 0));
        EXPECT_EQ(keys.size(), 20000u) << "a row came twice";
    }
    {
        SCOPED_TRACE("no key");
        FillUsers(1000000);   // far more than the sockets hold: the server waits to send
        auto conn = Connect(def);
        TFDQuery q;
        q.SetConnection(conn.get());
        q.SQL.SetText("SELECT Name FROM tolvin_db.users;");
        q.Open();
        ASSERT_TRUE(rvtest::waitUntil(
            [&] {
                q.TakeArrived();
                return !q.ReadingInBackground();
            },
            30s));
        const int from = q.ReadLaterFrom();
        ASSERT_GT(from, 50);
        EXPECT_FALSE(q.FetchesByKey());
        EXPECT_FALSE(q.AllFetched());
        EXPECT_EQ(Running(conn->ServerThreadId()), 1);   // paused: the server holds the stream
        q.FetchNext(100);                                // asked: read on in the background
        ASSERT_TRUE(rvtest::waitUntil(
            [&] {
                q.TakeArrived();
                return q.RecordCount() >= from + 100;
            },
            30s));
        q.FetchAll();
        EXPECT_EQ(q.RecordCount(), 1000000);
        EXPECT_TRUE(q.AllFetched());
        EXPECT_EQ(Running(conn->ServerThreadId()), 0);
    }
}

// A result let go of during its read has its statement ended on the server at once, however it
// is let go of. The query reads slowly on the server (a sleep per row), so the read is surely
// still going when it is let go of.
TEST(ResultRead, ALetGoResultLeavesNothingRunning) {
    FillUsers(20000);
    struct Case {
        const char* how;
        std::function<void(std::unique_ptr<TFDConnection>&, std::unique_ptr<TFDQuery>&)> release;
    } const cases[] = {
        {"Close", [](auto&, auto& q) { q->Close(); }},
        {"the query freed", [](auto&, auto& q) { q.reset(); }},
        {"the connection freed first (the loaders' order)",
         [](auto& c, auto& q) {
             c.reset();
             q.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto conn = Connect();
        const unsigned long id = conn->ServerThreadId();
        auto q = std::make_unique<TFDQuery>();
        q->SetConnection(conn.get());
        q->SQL.SetText(
            "SELECT idUsers, Name FROM tolvin_db.users WHERE SLEEP(0.001) = 0 OR idUsers < 0;");
        q->Open();
        EXPECT_EQ(q->RecordCount(), 50);
        ASSERT_EQ(Running(id), 1);   // the server is still reading
        ASSERT_TRUE(q->ReadingInBackground());
        c.release(conn, q);
        // A bound for a statement left to run out (20 s), not a speed goal.
        EXPECT_TRUE(rvtest::waitUntil([&] { return Running(id) == 0; }, 10s))
            << "the released result's statement still runs on the server";
        q.reset();
        conn.reset();
    }
}

// The connection killed during the read: the rows read before stay, the loss is told once (as
// a lost connection, when the rows are taken), and an edit of a row read goes over a fresh
// connection.
TEST(ResultRead, AConnectionKilledDuringTheReadKeepsTheRowsAndTellsOnce) {
    FillUsers(20000);
    auto conn = Connect();
    TFDQuery q;
    q.SetConnection(conn.get());
    q.SQL.SetText(
        "SELECT idUsers, Name FROM tolvin_db.users WHERE SLEEP(0.001) = 0 OR idUsers < 0;");
    q.Open();
    ASSERT_TRUE(q.ReadingInBackground());
    TestServer::Shared().exec("KILL " + std::to_string(conn->ServerThreadId()));
    int lost = 0;
    ASSERT_TRUE(rvtest::waitUntil(
        [&] {
            try {
                q.TakeArrived();
            } catch (const EFDConnectionLost&) {
                ++lost;
            } catch (const EMySQLNativeException& e) {
                ADD_FAILURE() << "not told as a lost connection: " << e.what();
                ++lost;
            }
            return q.AllFetched();
        },
        30s));
    EXPECT_EQ(lost, 1);
    const int kept = q.RecordCount();
    ASSERT_GE(kept, 50);
    EXPECT_LT(kept, 20000);
    for (int r = 0; r < kept; r += 7)
        ASSERT_EQ(q.Value(r, 0), std::optional<std::string>(std::to_string(r + 1)));
    q.UpdateRecord(0, {q.Value(0, 0), std::string("after the loss")});
    EXPECT_EQ(TestServer::Shared().query("select Name from tolvin_db.users where idUsers=1")[0][0],
              std::optional<std::string>("after the loss"));
}

// The rows of a result, and the hook that says more wait: called from the reader's thread,
// the rows taken on this one come in order, each once, up to the last.
TEST(ResultRead, TheArrivalHookTellsOfEveryBatchUpToTheEnd) {
    FillUsers(200000);
    auto conn = Connect();
    TFDQuery q;
    q.SetConnection(conn.get());
    std::atomic<int> calls{0};
    q.SetArrivalHook([&] { ++calls; });
    q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
    q.Open();
    ASSERT_TRUE(rvtest::waitUntil(
        [&] {
            q.TakeArrived();
            return q.AllFetched();
        },
        60s));
    q.SetArrivalHook({});
    EXPECT_GE(calls.load(), 1);
    ASSERT_EQ(q.RecordCount(), 200000);
    for (int r = 0; r < q.RecordCount(); r += 997)
        ASSERT_EQ(q.Value(r, 0), std::optional<std::string>(std::to_string(r + 1)));
}

// CPU seconds the calling thread has used.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Hears, on whatever thread takes them, of the rows taken into the data set.
class TakenRows final : public TFDDataSetObserver {
public:
    void RowsFetched(int first, int count) override {
        if (first != rows) ++outOfOrder;
        rows += count;
        ++calls;
        if (std::this_thread::get_id() != expected) ++elsewhere;
    }
    std::thread::id expected;
    int rows = 0, calls = 0, outOfOrder = 0, elsewhere = 0;
};

// A worker thread's FetchAll takes the rows as the background reader hands them over, batch
// by batch, in order, up to the last — sleeping while the server is slow, not spinning — also
// when the read reaches the memory budget during the wait (and pauses or goes on by key).
TEST(ResultRead, AWorkersFetchAllTakesTheRowsAsTheyArrive) {
    constexpr int kRows = 100000;
    FillUsers(kRows);
    auto& s = TestServer::Shared();
    const std::string small = rvdata::DefinitionFor(s, "SmallBudget", {"GridMemoryLimit=64K"});
    struct Case {
        const char* what;
        std::string def;
        const char* sql;
        bool byKey;
    } const cases[] = {
        // The server rests four times a quarter of a second in the middle of the rows.
        {"a slow server", rvdata::TestDef(),
         "SELECT idUsers,name FROM tolvin_db.users WHERE idUsers % 20000 <> 0 OR SLEEP(0.25) = 0;",
         false},
        {"paused past the budget during the wait", small, "SELECT Name FROM tolvin_db.users;",
         false},
        {"by key past the budget during the wait", small,
         "SELECT idUsers,name FROM tolvin_db.users;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto conn = Connect(c.def);
        TFDQuery q;
        q.SetConnection(conn.get());
        q.SQL.SetText(c.sql);
        q.Open();
        ASSERT_EQ(q.RecordCount(), 50);
        TakenRows taken;
        taken.rows = 50;
        q.AddObserver(&taken);
        double cpu = 0, wall = 0;
        std::exception_ptr failure;
        // Handed over to the worker: the test thread touches the query again after the join.
        std::thread worker([&] {
            taken.expected = std::this_thread::get_id();
            const double cpu0 = ThreadCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            try {
                q.FetchAll();
            } catch (...) {
                failure = std::current_exception();
            }
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            cpu = ThreadCpuSeconds() - cpu0;
        });
        worker.join();
        q.RemoveObserver(&taken);
        if (failure) std::rethrow_exception(failure);
        EXPECT_TRUE(q.AllFetched());
        ASSERT_EQ(q.RecordCount(), kRows);
        EXPECT_EQ(taken.rows, kRows);
        EXPECT_EQ(taken.outOfOrder, 0);
        EXPECT_EQ(taken.elsewhere, 0) << "rows were taken on another thread";
        EXPECT_EQ(q.FetchesByKey(), c.byKey);
        if (c.byKey) {
            for (int r = 0; r < kRows; r += 997)
                ASSERT_EQ(q.Value(r, 0), std::optional<std::string>(std::to_string(r + 1)));
        } else {
            // Taken as they came, not all at once at the end.
            EXPECT_GE(taken.calls, 3);
            std::set<std::string> names;
            for (int r = 0; r < kRows; ++r)
                names.insert(*q.Value(r, q.FieldIndex("name")));
            EXPECT_EQ(names.size(), static_cast<size_t>(kRows)) << "a row came twice";
        }
        if (c.what == cases[0].what) {
            // Most of the wait is the server's rests: the worker slept through them.
            EXPECT_GE(wall, 0.9);
            EXPECT_LT(cpu, wall / 2) << "the worker spun while it waited";
        }
        EXPECT_EQ(Running(conn->ServerThreadId()), 0);
    }
}

}   // namespace
