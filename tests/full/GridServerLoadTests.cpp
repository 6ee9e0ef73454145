// The names grid and the server it reads: the query runs once as written, its rows are read to
// their end in the background, and then nothing of the grid is held there (no running
// statement, no metadata lock, no read view); a released grid leaves nothing behind. Driven
// through the window on a table of a million rows.

#include "FullTestSupport.h"
#include "NamesThread.h"
#include "data/Connection.h"
#include "ui/DBGrid.h"

#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace rvfull;

namespace {

int Rows(TDBGrid* g) {
    return g->model()->rowCount();
}

// A statement of this session running or waiting on the server. (An idle session that a KILL
// QUERY reached after its statement had ended shows the command "Killed" until its next
// statement: the statement text tells a running one.)
long long Busy(unsigned long id) {
    return Server().scalar("select count(*) from information_schema.processlist where id = " +
                           std::to_string(id) + " and info is not null");
}

// InnoDB's history list: committed changes purge has not yet removed.
long long HistoryLength() {
    const auto rows = Server().query("SHOW ENGINE INNODB STATUS");
    const std::string status = rows.at(0).at(2).value_or("");
    static const std::string kLabel = "History list length ";
    const size_t at = status.find(kLabel);
    if (at == std::string::npos)
        throw std::runtime_error("no history list length in the InnoDB status");
    return std::stoll(status.substr(at + kLabel.size()));
}

class GridServerLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Server().exec("delete from tolvin_db.users");
        Server().exec(
            "insert into tolvin_db.users (idUsers, Name, Family) "
            "select seq, concat('n', seq), concat('f', seq) from seq_1_to_1000000");
    }
    void TearDown() override {
        rvgui::disarmAll();
        rvgui::clickButton(Form1->bTerminate);
        EXPECT_EQ(NamesThread, nullptr);
    }
    static void OpenNames() {
        rvgui::clickButton(Form1->bOpenNames);
        ASSERT_TRUE(rvgui::waitUntil(
            [] { return Form1->DBGridNames->DataSet() != nullptr && NamesThread->Finished(); },
            30s));
    }
};

// Statements the server has run for clients (text and prepared): the grid must run none
// to scroll.
long long StatementsRun() {
    return Server().scalar(
        "select sum(variable_value) from information_schema.global_status "
        "where variable_name in ('Com_select', 'Com_stmt_execute')");
}

// Waits for the names grid's read to be over: every row of the result is in the grid.
bool ReadOver(TDBGrid* g) {
    return rvgui::waitUntil([g] { return g->DataSet()->AllFetched() && Rows(g) == 1000000; }, 120s);
}

// The statements a session ran, in the order the server logged them (the general log's table
// keeps that order).
std::vector<std::string> StatementsOf(unsigned long thread) {
    std::vector<std::string> out;
    for (const auto& row : Server().query(
             "select argument from mysql.general_log where thread_id = " + std::to_string(thread) +
             " and command_type in ('Query', 'Execute')"))
        out.push_back(row.at(0).value_or(""));
    return out;
}

// The server runs the loader's query exactly as written, once, and as the first statement after
// those every session sends at connect (no setting of the grid's own costs its first rows a
// round trip); once its rows are read, nothing of the grid is held there (no running
// statement, no metadata lock, no read view).
TEST_F(GridServerLoad, TheQueryRunsAsWrittenAndOnceReadHoldsNothingOnTheServer) {
    Server().exec("SET GLOBAL log_output = 'TABLE'");
    Server().exec("TRUNCATE mysql.general_log");
    Server().exec("SET GLOBAL general_log = 1");
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    const unsigned long loader = NamesThread->FDConnectionNames->ServerThreadId();
    ASSERT_TRUE(ReadOver(g)) << Rows(g) << " rows read";
    // What any session of the same definition sends at connect, for comparison.
    unsigned long plain = 0;
    {
        TFDConnection c;
        c.ConnectionDefName = "MyConnDefName";
        c.Open();
        plain = c.ServerThreadId();
    }
    Server().exec("SET GLOBAL general_log = 0");
    const auto run = Server().query(
        "select argument from mysql.general_log where thread_id = " + std::to_string(loader) +
        " and command_type in ('Query', 'Execute') and argument like '%users%'");
    ASSERT_EQ(run.size(), 1u);
    // The server drops the final ';' of a statement as it reads it; the rest is as written.
    EXPECT_EQ(run[0][0], std::optional<std::string>("SELECT idUsers,name FROM tolvin_db.users"));
    const std::vector<std::string> atConnect = StatementsOf(plain);
    std::vector<std::string> loaders = StatementsOf(loader);
    ASSERT_GT(loaders.size(), atConnect.size());
    EXPECT_EQ(std::vector<std::string>(loaders.begin(), loaders.begin() + atConnect.size()),
              atConnect);
    EXPECT_EQ(loaders[atConnect.size()], "SELECT idUsers,name FROM tolvin_db.users")
        << "a statement ran between the connect and the grid's query";
    // The connect's one session setting of its own carries the long write timeout a paused
    // stream needs (the client library's own "SET autocommit" aside).
    std::string connect;
    for (const std::string& st : atConnect)
        connect += st + "\n";
    const auto sets = std::count_if(atConnect.begin(), atConnect.end(), [](const std::string& st) {
        return st.rfind("SET SESSION", 0) == 0;
    });
    EXPECT_EQ(sets, 1) << connect;
    EXPECT_TRUE(std::any_of(atConnect.begin(), atConnect.end(), [](const std::string& st) {
        return st.rfind("SET SESSION", 0) == 0 &&
               st.find("net_write_timeout = 31536000") != st.npos;
    })) << connect;

    // The loader's connection is idle: no statement runs or waits to send.
    EXPECT_EQ(Busy(loader), 0);
    // No metadata lock: a rename there and back passes within a short lock wait.
    EXPECT_NO_THROW(
        Server().exec("SET SESSION lock_wait_timeout = 3; "
                      "RENAME TABLE tolvin_db.users TO tolvin_db.users_moved; "
                      "RENAME TABLE tolvin_db.users_moved TO tolvin_db.users"));
    Server().exec("SET SESSION lock_wait_timeout = DEFAULT");
    ASSERT_EQ(Server().scalar("select count(*) from information_schema.tables where "
                              "table_schema = 'tolvin_db' and table_name = 'users'"),
              1);
    // No read view: changes committed elsewhere after the grid opened can be purged. Each
    // statement is a transaction of its own, so the history grows by one per statement.
    std::string changes;
    for (int i = 0; i < 300; ++i)
        changes += "update tolvin_db.users set Family = 'changed' where idUsers = " +
                   std::to_string(500000 + i) + ";";
    Server().exec(changes);
    EXPECT_TRUE(rvgui::waitUntil([] { return HistoryLength() < 50; }, 60s))
        << "purge is held back: history list length " << HistoryLength();

    // And the grid goes on: an edit of a row far down is stored over the loader's connection.
    EXPECT_EQ(Cell(g, 600000, 0), QStringLiteral("600001"));
    TypeIntoCell(g, 600000, 1, QStringLiteral("edited"));
    QTest::keyClick(g, Qt::Key_Down);
    EXPECT_EQ(Server().query("select Name from tolvin_db.users where idUsers = 600001")[0][0],
              std::optional<std::string>("edited"));
    Server().exec("update tolvin_db.users set Name = 'n600001' where idUsers = 600001");
}

// Terminate, or a second OpenNames, while the million rows are still being read: the released
// grid's statement is ended on the server, and the window goes on.
TEST_F(GridServerLoad, AReleasedGridLeavesNothingRunning) {
    struct Case {
        const char* what;
        std::function<void()> release;
    } const cases[] = {
        {"Terminate", [] { rvgui::clickButton(Form1->bTerminate); }},
        {"OpenNames again", [] { rvgui::clickButton(Form1->bOpenNames); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenNames();
        const unsigned long loader = NamesThread->FDConnectionNames->ServerThreadId();
        c.release();
        // A bound for a statement left to run out (it never would: the server waits to send),
        // not a speed goal; generous for a loaded machine.
        EXPECT_TRUE(rvgui::waitUntil([&] { return Busy(loader) == 0; }, 30s));
        if (NamesThread != nullptr) {
            ASSERT_TRUE(rvgui::waitUntil([] { return NamesThread->Finished(); }, 30s));
        }
    }
}

// Once read, the whole result is the grid's: the scroll bar spans a million rows, its bottom
// shows the last of them, and Ctrl+End goes there at once; neither asks the server anything.
TEST_F(GridServerLoad, ScrollingTheWholeResultAsksTheServerNothing) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    ASSERT_TRUE(ReadOver(g));
    EXPECT_EQ(g->ReadStatus(), QStringLiteral("1,000,000 rows"));
    const long long before = StatementsRun();
    QScrollBar* bar = g->verticalScrollBar();
    bar->setSliderDown(true);
    bar->setValue(bar->maximum());
    bar->setSliderDown(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(g->rowAt(g->viewport()->height() - 1), 999999);
    g->setFocus();
    QTest::keyClick(g, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(g->CurrentRow(), 999999);
    EXPECT_EQ(Cell(g, g->CurrentRow(), 0), QStringLiteral("1000000"));
    EXPECT_EQ(StatementsRun() - before, 1);   // the count's own SELECT
}

}   // namespace
