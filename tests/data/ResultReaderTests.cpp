// Open results and the server: a result read by key holds nothing there between portions and
// follows the table as it changes; a streamed one let go of early is ended on the server.

#include "DataTestSupport.h"
#include "data/Query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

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

// Statements of session `id` still running on the server (anything but an idle session).
long long Running(unsigned long id) {
    return TestServer::Shared().scalar(
        "select count(*) from information_schema.processlist where id = " + std::to_string(id) +
        " and command <> 'Sleep'");
}

std::set<long long> Keys(const TFDQuery& q) {
    std::set<long long> keys;
    for (int r = 0; r < q.RecordCount(); ++r)
        keys.insert(std::stoll(*q.Value(r, 0)));
    return keys;
}

// A result without a usable key streams; let go of before its last row, its statement is
// ended on the server at once however it is let go of.
TEST(StreamedResult, ALetGoStreamLeavesNothingRunning) {
    FillUsers(1000000);   // far more than the socket buffers hold: the server waits to send
    struct Case {
        const char* how;
        const char* sql;
        std::function<void(std::unique_ptr<TFDConnection>&, std::unique_ptr<TFDQuery>&)> release;
    } const cases[] = {
        {"Close", "SELECT Name FROM tolvin_db.users", [](auto&, auto& q) { q->Close(); }},
        {"the query freed",
         "SELECT u.Name, v.Family FROM tolvin_db.users u JOIN tolvin_db.users v "
         "ON v.idUsers = u.idUsers",
         [](auto&, auto& q) { q.reset(); }},
        {"the connection freed first (the loaders' order)", "SELECT Name FROM tolvin_db.users;",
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
        q->SQL.SetText(c.sql);
        q->Open();
        ASSERT_FALSE(q->FetchesByKey());
        EXPECT_EQ(q->RecordCount(), 50);
        ASSERT_EQ(Running(id), 1);   // the server is still sending
        c.release(conn, q);
        // A bound for a statement left to run out (minutes), not a speed goal.
        EXPECT_TRUE(rvtest::waitUntil([&] { return Running(id) == 0; }, 1s))
            << "the released stream's statement still runs on the server";
        q.reset();
        conn.reset();
    }
}

// Between portions another session deletes and inserts rows: no row comes twice, none that
// existed throughout is left out, and new rows ahead of the last one fetched come in.
TEST(KeyedResult, FollowsTheTableAsItChangesBetweenPortions) {
    FillUsers(1000);
    auto& s = TestServer::Shared();
    auto conn = Connect();
    TFDQuery q;
    q.SetConnection(conn.get());
    q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
    q.Open();
    ASSERT_TRUE(q.FetchesByKey());
    std::set<long long> removed, added;
    int round = 0;
    while (!q.AllFetched()) {
        ASSERT_LT(++round, 100);
        const long long last = std::stoll(*q.Value(q.RecordCount() - 1, 0));
        // Behind the last row fetched: one deleted, one inserted (neither is fetched again).
        // Ahead of it: the next row deleted, one row deleted and inserted again, one new
        // row past the end of the table.
        const long long behind = last - 10, ahead = last + 1, again = last + 7;
        const long long past = 2000 + round;
        s.exec("delete from tolvin_db.users where idUsers in (" + std::to_string(behind) + "," +
               std::to_string(ahead) + "," + std::to_string(again) + ")");
        s.exec("insert into tolvin_db.users (idUsers, Name) values (" + std::to_string(again) +
               ", 'again'), (" + std::to_string(past) + ", 'past'), (" + std::to_string(-round) +
               ", 'behind')");
        removed.insert(behind);
        removed.insert(ahead);
        added.insert(past);
        ASSERT_NO_THROW(q.FetchNext());
    }
    std::set<long long> seen;
    for (int r = 0; r < q.RecordCount(); ++r)
        EXPECT_TRUE(seen.insert(std::stoll(*q.Value(r, 0))).second) << "shown twice: row " << r;
    for (long long k = 1; k <= 1000; ++k) {
        if (removed.count(k) == 0) {
            EXPECT_EQ(seen.count(k), 1u) << "left out: " << k;
        }
    }
    for (long long k : added)
        EXPECT_EQ(seen.count(k), 1u) << "a new row ahead was not fetched: " << k;
    for (long long k : seen)
        EXPECT_GT(k, 0) << "a row inserted behind the portions came in";
    // In key order, as the first portion was.
    long long prev = 0;
    for (int r = 0; r < q.RecordCount(); ++r) {
        const long long k = std::stoll(*q.Value(r, 0));
        EXPECT_GT(k, prev) << "row " << r;
        prev = k;
    }
}

// A portion that finds the table emptied, or the row after the last one gone, ends quietly;
// rows that come later are found by the next portion.
TEST(KeyedResult, AnEmptiedTableEndsTheResultWithoutAnError) {
    FillUsers(200);
    auto conn = Connect();
    TFDQuery q;
    q.SetConnection(conn.get());
    q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
    q.Open();
    ASSERT_TRUE(q.FetchesByKey());
    TestServer::Shared().exec("delete from tolvin_db.users where idUsers > 20");
    EXPECT_EQ(q.FetchNext(), 0);
    EXPECT_TRUE(q.AllFetched());
    EXPECT_EQ(q.RecordCount(), 50);
    EXPECT_EQ(Keys(q).size(), 50u);
}

}   // namespace
