// Open results: rows on demand, and edits written through generated, parameterised statements.

#include "DataTestSupport.h"
#include "data/DataSource.h"
#include "data/Errors.h"
#include "data/Query.h"
#include "support/NumberedUsers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using rvdata::Connect;
using rvtest::TestServer;

using namespace std::chrono_literals;

namespace {

class OpenResult : public ::testing::Test {
protected:
    void SetUp() override {
        rvtest::FillNumberedUsers(TestServer::Shared());
        conn = Connect();
        q.SetConnection(conn.get());
        q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
        q.Open();
    }
    std::unique_ptr<TFDConnection> conn;
    TFDQuery q;
};

// Open reads the first fifty rows; the rest arrive from the background reader and are taken
// by the next fetch, all of them.
TEST_F(OpenResult, OpensWithFiftyRowsAndTakesTheRestAsTheyArrive) {
    EXPECT_EQ(q.RecordCount(), 50);
    EXPECT_FALSE(q.AllFetched());
    ASSERT_EQ(q.Fields().size(), 2u);
    EXPECT_EQ(q.Fields()[0].FieldName, "idUsers");
    EXPECT_EQ(q.Fields()[1].FieldName, "name");
    EXPECT_TRUE(q.Fields()[0].IsKey);
    ASSERT_TRUE(rvtest::waitUntil(
        [&] {
            q.FetchNext();
            return q.RecordCount() > 50;
        },
        30s));
    q.FetchAll();
    EXPECT_EQ(q.RecordCount(), 1000);
    EXPECT_TRUE(q.AllFetched());
    EXPECT_EQ(q.Value(999, 1), std::optional<std::string>("n1000"));
}

// A reader that rests longer than the server's write timeout (here 1 s) still gets every
// row: the server must not drop a result nobody reads for a while.
TEST(OpenResultIdle, ARestingReaderKeepsItsResult) {
    rvtest::ServerOptions o;
    o.extraArgs = {"--net-write-timeout=1"};
    TestServer impatient(o);
    // Far more than the socket buffers hold, so the server really waits to send.
    impatient.exec(
        "insert into tolvin_db.users (idUsers, Name) "
        "select seq, concat('a rather long name ', seq) from seq_1_to_600000");
    TFDConnection c;
    c.ConnectionDefName = rvdata::DefinitionFor(impatient, "ImpatientServer");
    c.Open();
    TFDQuery q;
    q.SetConnection(&c);
    q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 50);
    // Rest until the server, by its own clock, has been held up sending for three times its
    // timeout (or has given up and dropped the connection, which the fetch then reports).
    const std::string session =
        " from information_schema.PROCESSLIST where ID=" + std::to_string(c.ServerThreadId());
    rvtest::waitUntil(
        [&] {
            return impatient.scalar("select count(*)" + session + " and TIME >= 3") == 1 ||
                   impatient.scalar("select count(*)" + session) == 0;
        },
        std::chrono::seconds(60));
    EXPECT_NO_THROW(q.FetchAll());
    EXPECT_EQ(q.RecordCount(), 600000);
}

// An edit of a row another session holds waits a few seconds, not the server's 50, then
// fails with the server's message and changes nothing; while rows stream and after.
TEST_F(OpenResult, AnEditOfARowHeldElsewhereFailsSoonAndChangesNothing) {
    auto holder = Connect();
    TFDQuery h;
    h.SetConnection(holder.get());
    h.SQL.SetText("START TRANSACTION");
    h.ExecSQL();
    h.SQL.SetText("UPDATE tolvin_db.users SET Name='held' WHERE idUsers=1");
    h.ExecSQL();
    for (const bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "while rows stream" : "after the last row");
        if (!streaming) q.FetchAll();
        const auto t0 = std::chrono::steady_clock::now();
        try {
            q.UpdateRecord(0, {q.Value(0, 0), std::string("mine")});
            ADD_FAILURE() << "the edit of a held row went through";
        } catch (const EMySQLNativeException& e) {
            EXPECT_EQ(e.ErrorCode(), 1205u) << e.what();
        }
        // A bound for a frozen window, not a speed goal: the server's default is 50 s.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        EXPECT_EQ(q.Value(0, 1), std::optional<std::string>("n1"));
    }
    h.SQL.SetText("ROLLBACK");
    h.ExecSQL();
    EXPECT_EQ(TestServer::Shared().query("select Name from tolvin_db.users where idUsers=1")[0][0],
              std::optional<std::string>("n1"));
}

TEST_F(OpenResult, EditsWorkWhileTheRestIsUnfetched) {
    auto& s = TestServer::Shared();
    const std::string injection = "O'Brien'); DROP TABLE users; --";
    q.UpdateRecord(3, {q.Value(3, 0), injection});
    EXPECT_FALSE(q.AllFetched());
    EXPECT_EQ(q.Value(3, 1), std::optional<std::string>(injection));
    EXPECT_EQ(s.query("select Name from tolvin_db.users where idUsers=4")[0][0],
              std::optional<std::string>(injection));
    EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users"), 1000);

    q.InsertRecord(0, {std::string("5000"), std::string("new")});
    EXPECT_EQ(s.query("select Name from tolvin_db.users where idUsers=5000")[0][0],
              std::optional<std::string>("new"));
    q.DeleteRecord(1);   // the row with idUsers 1
    EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where idUsers=1"), 0);
    // The stream goes on after the edits.
    q.FetchAll();
    EXPECT_EQ(q.RecordCount(), 1000);
}

TEST_F(OpenResult, RefusedEditsChangeNothing) {
    auto& s = TestServer::Shared();
    // Duplicate key: the server's message, the buffer and the table unchanged.
    try {
        q.InsertRecord(0, {std::string("2"), std::string("dup")});
        FAIL();
    } catch (const EMySQLNativeException& e) {
        EXPECT_EQ(e.ErrorCode(), 1062u);
    }
    EXPECT_EQ(q.RecordCount(), 50);
    // A row deleted meanwhile by someone else: the update reports it instead of succeeding.
    s.exec("delete from tolvin_db.users where idUsers=5");
    EXPECT_THROW(q.UpdateRecord(4, {q.Value(4, 0), std::string("x")}), EFDException);
    EXPECT_EQ(q.Value(4, 1), std::optional<std::string>("n5"));
    // A value longer than the column is refused, not cut short.
    EXPECT_THROW(q.UpdateRecord(6, {q.Value(6, 0), std::string(300, 'x')}), EMySQLNativeException);
    EXPECT_EQ(s.query("select Name from tolvin_db.users where idUsers=7")[0][0],
              std::optional<std::string>("n7"));
}

// A whole number typed in any form the server stores unchanged is written, and kept in the
// buffer, as the table holds it; one the server would round or refuses is refused before
// anything is sent. Each case is also put to the server as typed (into a scratch column), so
// that the client's rule stays the server's: what the client takes, the server stores as those
// digits; what the client refuses, the server rounds or refuses too.
TEST_F(OpenResult, AWholeNumberIsStoredAsTheServerWouldStoreItOrRefusedBeforeItIsSent) {
    auto& s = TestServer::Shared();
    struct Case {
        const char* typed;
        std::optional<std::string> stored;   // nullopt: refused
        bool byServer = false;               // refused by the server, not before it is sent
    } const cases[] = {
        {"5.0", "5"},
        {"1e3", "1000"},
        {" 7", "7"},
        {"+1.5e1", "15"},
        {"2147483648.0", std::nullopt, true},   // past INT: the server's "Out of range"
        {"1e400", std::nullopt, true},
        {"6.4", std::nullopt},
        {"12e-1", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
    };
    s.exec("delete from tolvin_db.users where idUsers in (5, 6, 7, 15, 1000)");
    s.exec("create or replace table tolvin_db.wholes (i bigint)");
    const int first = 20;   // rows 20.. of the buffer, one a case, none of the ids above
    for (int r = 0; r < static_cast<int>(std::size(cases)); ++r) {
        const Case& c = cases[r];
        SCOPED_TRACE(c.typed);
        const int row = first + r;
        const std::optional<std::string> id = q.Value(row, 0);
        const std::string where = " from tolvin_db.users where idUsers = " + id.value_or("");
        const std::string name = "case" + std::to_string(r);
        if (c.stored) {
            ASSERT_NO_THROW(q.UpdateRecord(row, {std::string(c.typed), name}));
            EXPECT_EQ(q.Value(row, 0), c.stored) << "the grid shows what the table does not hold";
            EXPECT_EQ(s.query("select Name from tolvin_db.users where idUsers = " + *c.stored),
                      (std::vector<std::vector<std::optional<std::string>>>{{name}}));
            EXPECT_EQ(s.scalar("select count(*)" + where), 0);
        } else if (c.byServer) {
            EXPECT_THROW(q.UpdateRecord(row, {std::string(c.typed), name}), EMySQLNativeException);
        } else {
            try {
                q.UpdateRecord(row, {std::string(c.typed), name});
                ADD_FAILURE() << "stored";
            } catch (const EMySQLNativeException& e) {
                ADD_FAILURE() << "sent to the server: " << e.what();
            } catch (const EFDException& e) {
                EXPECT_NE(std::string(e.what()).find("'" + std::string(c.typed) + "'"),
                          std::string::npos)
                    << e.what();
            }
        }
        if (!c.stored) {
            EXPECT_EQ(q.Value(row, 0), id);
            EXPECT_EQ(s.scalar("select count(*)" + where + " and Name = 'n" + *id + "'"), 1);
            EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where Name = '" + name + "'"),
                      0);
        }
        // The server, given the text as typed.
        s.exec("delete from tolvin_db.wholes");
        std::optional<std::string> server;
        try {
            s.exec("insert into tolvin_db.wholes values ('" + std::string(c.typed) + "')");
            server = s.query("select i from tolvin_db.wholes")[0][0];
        } catch (const std::runtime_error&) {
        }
        if (c.stored) {
            EXPECT_EQ(server, c.stored);
        } else if (server && !c.byServer) {   // rounded or refused: never the value as typed
            EXPECT_NE(std::stod(*server), std::stod(c.typed));
        }
    }
    EXPECT_EQ(s.scalar("select count(*) from tolvin_db.users where idUsers = 6"), 0);
    s.exec("drop table tolvin_db.wholes");
}

struct Recorder : TDataLink {
    int changed = 0, fetched = 0, destroyed = 0;
    void DataSetChanged() override { ++changed; }
    void RowsFetched(int, int count) override { fetched += count; }
    void DataSourceDestroyed() override { ++destroyed; }
};

TEST_F(OpenResult, FreeingTheConnectionFirstClosesTheViewAtOnce) {
    Recorder r;
    auto ds = std::make_unique<TDataSource>();
    ds->AddLink(&r);
    ds->SetDataSet(&q);
    EXPECT_EQ(ds->ActiveDataSet(), &q);
    ASSERT_TRUE(rvtest::waitUntil(
        [&] {
            q.FetchNext();
            return r.fetched > 0;
        },
        30s));
    EXPECT_EQ(r.fetched, q.RecordCount() - 50);   // what the data source heard of, after Open
    // The loaders' release order: connection, query, data source.
    conn.reset();
    EXPECT_EQ(ds->ActiveDataSet(), nullptr);
    EXPECT_GE(r.changed, 2);
    ds.reset();
    EXPECT_EQ(r.destroyed, 1);
}

}   // namespace
