// The names grid and the server it reads: between portions nothing of the grid is held there
// (no running statement, no metadata lock, no read view), and a released grid leaves nothing
// behind; driven through the window on a table of a million rows.

#include "FullTestSupport.h"
#include "NamesThread.h"
#include "data/Connection.h"
#include "ui/DBGrid.h"

#include <QScrollBar>
#include <QTest>

#include <functional>
#include <string>

using namespace rvfull;

namespace {

int Rows(TDBGrid* g) {
    return g->model()->rowCount();
}

// Anything but an idle session of this id on the server (a running or waiting statement).
long long Busy(unsigned long id) {
    return Server().scalar("select count(*) from information_schema.processlist where id = " +
                           std::to_string(id) + " and command <> 'Sleep'");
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
    static void ScrollToTheBottom(TDBGrid* g) {
        g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
    }
    // Scrolls to the bottom until more rows than `rows` are shown (the scroll bar learns of
    // the rows of a portion from the event loop).
    static bool ScrollPast(TDBGrid* g, int rows) {
        for (int i = 0; i < 20 && Rows(g) <= rows; ++i) {
            ScrollToTheBottom(g);
            rvgui::waitUntil([&] { return Rows(g) > rows; }, 500ms);
        }
        return Rows(g) > rows;
    }
};

TEST_F(GridServerLoad, AnOpenGridHoldsNothingOnTheServer) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    ASSERT_TRUE(g->DataSet()->FetchesByKey());
    ASSERT_EQ(Rows(g), 50);
    const unsigned long loader = NamesThread->FDConnectionNames->ServerThreadId();
    // The loader's connection is idle: no statement runs or waits to send.
    EXPECT_EQ(Server()
                  .query("select command from information_schema.processlist where id = " +
                         std::to_string(loader))
                  .at(0)
                  .at(0),
              std::optional<std::string>("Sleep"));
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

    // And the grid goes on: past its first portion, and an edit of a row there is stored.
    ASSERT_TRUE(ScrollPast(g, 50));
    ASSERT_EQ(Rows(g), 100);
    EXPECT_EQ(Cell(g, 60, 0), QStringLiteral("61"));
    TypeIntoCell(g, 60, 1, QStringLiteral("edited"));
    QTest::keyClick(g, Qt::Key_Down);
    EXPECT_EQ(Server().query("select Name from tolvin_db.users where idUsers = 61")[0][0],
              std::optional<std::string>("edited"));
    Server().exec("update tolvin_db.users set Name = 'n61' where idUsers = 61");
}

// Terminate, or a second OpenNames: the released grid's connection runs nothing.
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
        TDBGrid* g = Form1->DBGridNames;
        ASSERT_TRUE(ScrollPast(g, 50));
        const unsigned long loader = NamesThread->FDConnectionNames->ServerThreadId();
        c.release();
        // A bound for a statement left to run out, not a speed goal.
        EXPECT_TRUE(rvgui::waitUntil([&] { return Busy(loader) == 0; }, 1s));
        if (NamesThread != nullptr) {
            ASSERT_TRUE(rvgui::waitUntil([] { return NamesThread->Finished(); }, 30s));
        }
    }
}

// Scrolling as a person does fetches one portion of 50 rows at a time.
TEST_F(GridServerLoad, ScrollingFetchesFiftyRowsAtATime) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    EXPECT_EQ(Rows(g), 50);
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE(step);
        const int before = Rows(g);
        ASSERT_TRUE(ScrollPast(g, before));
        EXPECT_EQ(Rows(g), before + 50);
        EXPECT_EQ(g->DataSet()->RecordCount(), Rows(g));
        EXPECT_EQ(Cell(g, Rows(g) - 1, 0), QString::number(Rows(g)));
    }
}

// Statements the server has executed as prepared statements: the grid's portions by key.
long long PortionsRun() {
    return Server().scalar(
        "select variable_value from information_schema.global_status "
        "where variable_name = 'Com_stmt_execute'");
}

// Paging fast — the slider dragged to the bottom, Ctrl+End, a key held down — grows the
// portions: the last of a million rows is tens of round trips away, not twenty thousand.
TEST_F(GridServerLoad, PagingFastReachesTheEndInTensOfRoundTrips) {
    {
        SCOPED_TRACE("the scroll bar dragged to the bottom");
        OpenNames();
        TDBGrid* g = Form1->DBGridNames;
        QScrollBar* bar = g->verticalScrollBar();
        const long long before = PortionsRun();
        bar->setSliderDown(true);
        for (int i = 0; i < 400 && !g->DataSet()->AllFetched(); ++i) {
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
        }
        bar->setSliderDown(false);
        ASSERT_TRUE(g->DataSet()->AllFetched()) << Rows(g) << " rows after the drag";
        EXPECT_EQ(Rows(g), 1000000);
        EXPECT_EQ(Cell(g, Rows(g) - 1, 0), QStringLiteral("1000000"));
        EXPECT_LE(PortionsRun() - before, 40);
    }
    {
        SCOPED_TRACE("Ctrl+End");
        OpenNames();
        TDBGrid* g = Form1->DBGridNames;
        g->setFocus();
        const long long before = PortionsRun();
        QTest::keyClick(g, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(g->CurrentRow(), 999999);
        EXPECT_EQ(Cell(g, g->CurrentRow(), 0), QStringLiteral("1000000"));
        EXPECT_LE(PortionsRun() - before, 40);
    }
    {
        SCOPED_TRACE("Page Down held");
        OpenNames();
        TDBGrid* g = Form1->DBGridNames;
        g->setFocus();
        const long long before = PortionsRun();
        for (int i = 0; i < 300; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(g, &repeat);
        }
        const long long portions = PortionsRun() - before;
        ASSERT_GT(portions, 0);
        // Each portion of the run is larger than the one before.
        EXPECT_GT(Rows(g) - 50, 50 * portions) << portions << " portions, " << Rows(g) << " rows";
        for (int i = 0; i < Rows(g); i += 9973)
            ASSERT_EQ(Cell(g, i, 0), QString::number(i + 1));
    }
}

}   // namespace
