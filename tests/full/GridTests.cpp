// The names and families grids: loaders on their own threads and connections, the grids
// fed on demand, edits written to the table; driven through the window.

#include "FamiliesThread.h"
#include "FullTestSupport.h"
#include "NamesThread.h"
#include "data/Connection.h"
#include "data/DataSource.h"
#include "data/Manager.h"
#include "data/Query.h"
#include "support/DataLayerState.h"
#include "support/NumberedUsers.h"
#include "ui/DBGrid.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QTest>

#include <QApplication>

#include <atomic>
#include <thread>

using namespace rvfull;

namespace {

int Rows(TDBGrid* g) {
    return g->model()->rowCount();
}
QString Title(TDBGrid* g, int c) {
    return g->model()->headerData(c, Qt::Horizontal).toString();
}
bool Loaded(TDBGrid* g) {
    return g->DataSet() != nullptr;
}

class Grids : public ::testing::Test {
protected:
    void SetUp() override {
        rvtest::FillNumberedUsers(Server());
        checks = std::make_unique<ModelChecks>(
            std::initializer_list<TDBGrid*>{Form1->DBGridNames, Form1->DBGridFamilies});
    }
    void TearDown() override {
        rvgui::disarmAll();
        rvgui::clickButton(Form1->bTerminate);
        EXPECT_EQ(NamesThread, nullptr);
        if (checks) {
            EXPECT_EQ(checks->Failures(), QStringList{});
        }
        checks.reset();
    }
    std::unique_ptr<ModelChecks> checks;
    static void OpenNames() {
        rvgui::clickButton(Form1->bOpenNames);
        ASSERT_TRUE(rvgui::waitUntil(
            [] { return Loaded(Form1->DBGridNames) && NamesThread->Finished(); }, 30s));
    }
};

TEST_F(Grids, OpenNamesShowsConnectedThenRowsThenNotTerminated) {
    // Hold the loader after it has connected: its SELECT waits for the table lock.
    Server().exec("LOCK TABLES tolvin_db.users WRITE");
    rvgui::clickButton(Form1->bOpenNames);
    EXPECT_TRUE(rvgui::waitUntil(
        [] { return Status() == QStringLiteral("FDConnectionNames Connected"); }, 30s));
    EXPECT_EQ(Rows(Form1->DBGridNames), 0);
    // An empty grid is not an empty table: it says the rows are on their way.
    EXPECT_EQ(Form1->DBGridNames->ReadStatus(), QStringLiteral("reading\u2026"));
    Server().exec("UNLOCK TABLES");
    ASSERT_TRUE(
        rvgui::waitUntil([] { return Status() == QStringLiteral(" Not Terminated"); }, 30s));
    TDBGrid* g = Form1->DBGridNames;
    EXPECT_TRUE(
        rvgui::waitUntil([g] { return g->ReadStatus() == QStringLiteral("1,000 rows"); }, 30s))
        << g->ReadStatus().toStdString();
    EXPECT_EQ(Title(g, 0), QStringLiteral("idUsers"));
    EXPECT_EQ(Title(g, 1), QStringLiteral("name"));
    EXPECT_EQ(g->columnWidth(0), 50);
    EXPECT_EQ(g->columnWidth(1), 80);
    EXPECT_EQ(Cell(g, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(g, 0, 1), QStringLiteral("n1"));
}

// The first rows show as soon as the loader has handed the result over; the rest come in by
// themselves, without scrolling, and then the scroll bar spans the whole result and the grid
// says how many rows there are.
TEST_F(Grids, TheRestOfTheRowsComeInByThemselvesAndTheCountIsShown) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    EXPECT_GE(Rows(g), 50);
    ASSERT_TRUE(rvgui::waitUntil([g] { return Rows(g) == 1000; }, 30s));
    EXPECT_TRUE(g->DataSet()->AllFetched());
    EXPECT_EQ(Cell(g, 999, 1), QStringLiteral("n1000"));
    EXPECT_EQ(g->ReadStatus(), QStringLiteral("1,000 rows"));
    g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(g->rowAt(g->viewport()->height() - 1), 999) << "the scroll bar ends at the last row";
    EXPECT_EQ(Status(), QStringLiteral(" Not Terminated"));   // no text of the window changed
}

// Ctrl+End is the last row of the whole result once it is read: at once, with no server trip.
TEST_F(Grids, CtrlEndGoesToTheLastRowOfTheResult) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    ASSERT_TRUE(rvgui::waitUntil([g] { return g->DataSet()->AllFetched(); }, 30s));
    g->setFocus();
    g->setCurrentIndex(g->model()->index(3, 1));
    QTest::keyClick(g, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Rows(g), 1000);
    EXPECT_EQ(g->CurrentRow(), 999);
    EXPECT_EQ(Cell(g, 999, 0), QStringLiteral("1000"));
    EXPECT_EQ(g->model()->headerData(999, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
    EXPECT_EQ(g->verticalScrollBar()->value(), g->verticalScrollBar()->maximum());
    QTest::keyClick(g, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(g->CurrentRow(), 0);
}

// Scrolling never waits for the server (the rows are read in the background); the wait cursor
// shows for what does run on the UI thread, an edit's write, and never for the workers.
TEST_F(Grids, TheWaitCursorShowsForUiThreadDataWorkOnly) {
    // Count the data operations handed to the UI wait, and the threads they come from.
    static std::atomic<int> shown{0}, offUiThread{0}, pushedBefore{0};
    shown = 0;
    offUiThread = 0;
    pushedBefore = 0;
    // The application's own runner comes back however the test ends.
    const rvtest::ScopedUiWaitRunner counting([] {
        ++shown;
        if (!TThread::IsMainThread()) ++offUiThread;
        // The wait pushes the wait cursor once; nothing before it has (it was pushed twice).
        if (TThread::IsMainThread() && QApplication::overrideCursor() != nullptr) ++pushedBefore;
    });
    OpenNames();   // the loader opens and reads its first rows on its own thread
    TDBGrid* g = Form1->DBGridNames;
    ASSERT_TRUE(rvgui::waitUntil(
        [g] {
            g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
            return Rows(g) == 1000;
        },
        30s));
    EXPECT_EQ(shown.load(), 0) << "scrolling waited for the server";
    TypeIntoCell(g, 2, 1, QStringLiteral("Waited"));
    EXPECT_FALSE(LeaveRow(g).has_value());
    EXPECT_EQ(NameOf(3), std::optional<std::string>("Waited"));
    EXPECT_GE(shown.load(), 1);   // the write ran on the UI thread
    EXPECT_EQ(offUiThread.load(), 0);
    EXPECT_EQ(pushedBefore.load(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);   // and gone again afterwards
}

TEST_F(Grids, AnEmptyTableShowsTitlesOnly) {
    Server().exec("delete from tolvin_db.users");
    OpenNames();
    EXPECT_EQ(Rows(Form1->DBGridNames), 0);
    EXPECT_TRUE(rvgui::waitUntil(
        [] { return Form1->DBGridNames->ReadStatus() == QStringLiteral("0 rows"); }, 30s));
    EXPECT_EQ(Title(Form1->DBGridNames, 1), QStringLiteral("name"));
}

TEST_F(Grids, OpenNamesTwiceEmptiesThenRefills) {
    OpenNames();
    rvgui::clickButton(Form1->bOpenNames);
    // The first loader was released inside the click; the second has not shown anything yet.
    EXPECT_EQ(Rows(Form1->DBGridNames), 0);
    ASSERT_TRUE(rvgui::waitUntil([] { return Rows(Form1->DBGridNames) > 0; }, 30s));
}

TEST_F(Grids, TerminateWhileLoadingEndsWithTerminatedAndAnEmptyGrid) {
    Server().exec("LOCK TABLES tolvin_db.users WRITE");
    rvgui::clickButton(Form1->bOpenNames);
    ASSERT_TRUE(rvgui::waitUntil(
        [] { return Status() == QStringLiteral("FDConnectionNames Connected"); }, 30s));
    // The release waits for the loader; let the lock go once the click has asked it to stop,
    // while the window waits. The loader cannot end (nor be freed) while the lock is held.
    TThread* const loader = NamesThread;
    ASSERT_NE(loader, nullptr);
    std::thread unlock([loader] {
        rvtest::waitUntil([loader] { return loader->Terminated(); }, 30s);
        Server().exec("UNLOCK TABLES");
    });
    rvgui::clickButton(Form1->bTerminate);
    unlock.join();
    EXPECT_EQ(NamesThread, nullptr);
    EXPECT_EQ(Status(), QStringLiteral("Terminated"));
    EXPECT_EQ(Rows(Form1->DBGridNames), 0);
}

TEST_F(Grids, TerminateAfterTheGridIsShownEmptiesItAndKeepsTheStatus) {
    OpenNames();
    ASSERT_GT(Rows(Form1->DBGridNames), 0);
    const QString before = Status();
    rvgui::clickButton(Form1->bTerminate);
    EXPECT_EQ(Rows(Form1->DBGridNames), 0);
    EXPECT_EQ(Status(), before);
    // Terminate again, with no loader: nothing happens.
    rvgui::clickButton(Form1->bTerminate);
    EXPECT_EQ(Status(), before);
}

TEST_F(Grids, FamiliesBesideNamesEachFromItsOwnConnection) {
    OpenNames();
    rvgui::clickButton(Form1->bOpenFamilies);
    ASSERT_TRUE(rvgui::waitUntil([] { return Loaded(Form1->DBGridFamilies); }, 30s));
    EXPECT_EQ(Title(Form1->DBGridFamilies, 1), QStringLiteral("Family"));
    EXPECT_EQ(Cell(Form1->DBGridFamilies, 0, 1), QStringLiteral("f1"));
    EXPECT_GT(Rows(Form1->DBGridNames), 0);
    EXPECT_NE(NamesThread->FDConnectionNames->ServerThreadId(),
              FamiliesThread->FDConnectionFamilies->ServerThreadId());
    // Terminate closes the names view only.
    rvgui::clickButton(Form1->bTerminate);
    EXPECT_EQ(Rows(Form1->DBGridNames), 0);
    EXPECT_GT(Rows(Form1->DBGridFamilies), 0);
    EXPECT_NE(FamiliesThread, nullptr);
}

// The program's own job replaces the table under an open grid: the grid keeps showing the
// table it read — every row once, none of the new ones — and says the table changed; F5 reads
// it again and keeps the current row by its key.
TEST_F(Grids, AJobUnderAnOpenGridMarksItStaleAndF5ReloadsKeepingTheRow) {
    rvgui::clickButton(Form1->bOpenFamilies);
    TDBGrid* g = Form1->DBGridFamilies;
    ASSERT_TRUE(rvgui::waitUntil([g] { return Loaded(g) && g->DataSet()->AllFetched(); }, 30s));
    EXPECT_EQ(g->ReadStatus(), QStringLiteral("1,000 rows"));
    AddRecords("5");
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess; }, 60s));
    ASSERT_TRUE(rvgui::waitUntil(
        [g] { return g->ReadStatus().contains(QStringLiteral("table changed")); }, 10s))
        << g->ReadStatus().toStdString();
    ASSERT_EQ(Rows(g), 1000);
    for (int r = 0; r < 1000; r += 50)
        ASSERT_EQ(Cell(g, r, 1), QStringLiteral("f%1").arg(r + 1)) << "row " << r;

    g->setFocus();
    g->setCurrentIndex(g->model()->index(3, 1));   // idUsers 4
    QTest::keyClick(g, Qt::Key_F5);
    ASSERT_TRUE(rvgui::waitUntil([g] { return g->DataSet() != nullptr && Rows(g) == 5; }, 30s));
    EXPECT_EQ(Cell(g, 0, 1), QStringLiteral("SomeFamily"));
    EXPECT_EQ(g->CurrentRow(), 3);
    EXPECT_EQ(Cell(g, g->CurrentRow(), 0), QStringLiteral("4"));
    EXPECT_EQ(g->ReadStatus(), QStringLiteral("5 rows"));
}

TEST_F(Grids, AnEditIsWrittenWhenTheRowIsLeftAndStoredVerbatim) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    const QString injection = QStringLiteral("O'Brien'); DROP TABLE users; --");
    TypeIntoCell(g, 2, 1, injection);
    EXPECT_EQ(g->State(), TDBGrid::TState::Edit);
    EXPECT_EQ(Server().query("select Name from tolvin_db.users where idUsers=3")[0][0],
              std::optional<std::string>("n3"));   // not yet: the row is still being edited
    QTest::keyClick(g, Qt::Key_Down);
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
    EXPECT_EQ(Server().query("select Name from tolvin_db.users where idUsers=3")[0][0],
              std::optional<std::string>(injection.toStdString()));
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 1000);
    // A later OpenNames shows the stored value.
    rvgui::clickButton(Form1->bOpenNames);
    ASSERT_TRUE(rvgui::waitUntil([] { return Loaded(Form1->DBGridNames); }, 30s));
    EXPECT_EQ(Cell(Form1->DBGridNames, 2, 1), injection);
}

TEST_F(Grids, InsertAndConfirmedDelete) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    g->setFocus();
    g->setCurrentIndex(g->model()->index(0, 0));
    QTest::keyClick(g, Qt::Key_Insert);
    EXPECT_EQ(g->State(), TDBGrid::TState::Insert);
    TypeIntoCell(g, 0, 0, QStringLiteral("5001"));
    TypeIntoCell(g, 0, 1, QStringLiteral("inserted"));
    QTest::keyClick(g, Qt::Key_Down);
    EXPECT_EQ(Server().query("select Name from tolvin_db.users where idUsers=5001")[0][0],
              std::optional<std::string>("inserted"));

    // A duplicate key: the error dialog, the row stays pending, the table unchanged.
    g->setCurrentIndex(g->model()->index(0, 0));
    QTest::keyClick(g, Qt::Key_Insert);
    TypeIntoCell(g, 0, 0, QStringLiteral("2"));
    auto box = rvgui::watchNextMessageBox();
    QTest::keyClick(g, Qt::Key_Down);
    const auto seen = box.wait(10s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->text.contains(QStringLiteral("Duplicate entry"))) << seen->text.toStdString();
    EXPECT_EQ(g->State(), TDBGrid::TState::Insert);
    QTest::keyClick(g, Qt::Key_Escape);
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users"), 1001);

    // Delete asks first; Cancel keeps the row, OK removes it.
    const int row = 1;   // idUsers 1, below the inserted row
    ASSERT_EQ(Cell(g, row, 0), QStringLiteral("1"));
    g->setCurrentIndex(g->model()->index(row, 0));
    const int before = Rows(g);
    auto ask = rvgui::watchNextMessageBox();
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
    const auto asked = ask.wait(10s);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->text, QStringLiteral("Delete record?"));
    // The first button pressed is OK.
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.users where idUsers=1"), 0);
    EXPECT_EQ(Rows(g), before - 1);
}

}   // namespace

namespace {

// A grid of its own over the names query, through a definition whose memory budget a test can
// cross (GridMemoryLimit), on the test run's server.
TEST(GridBudget, RowsPastTheBudgetAreMarkedAndReadByKeyAsTheGridScrolls) {
    Server().exec("delete from tolvin_db.users");
    Server().exec(
        "insert into tolvin_db.users (idUsers, Name) "
        "select seq, concat('n', seq) from seq_1_to_20000");
    const std::string def = "GridSmallBudget";
    if (FDManager().ConnectionDefs().Find(def) == nullptr) {
        TStringList p;
        p.Add("DriverID=MySQL23");
        p.Add("Server=127.0.0.1");
        p.Add("Port=" + std::to_string(Server().port()));
        p.Add("Database=tolvin_db");
        p.Add("User_Name=root");
        p.Add("Password=" + Server().password());
        p.Add("GridMemoryLimit=64K");
        FDManager().AddConnectionDef(def, "MySQL23", p, false);
    }
    TFDConnection c;
    c.ConnectionDefName = def;
    TFDQuery q;
    q.SetConnection(&c);
    q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
    q.Open();
    TDataSource source;
    source.SetDataSet(&q);
    TDBGrid grid;
    grid.resize(209, 300);
    grid.SetDataSource(&source);
    grid.Columns[0]->SetFieldName(QStringLiteral("idUsers"));
    grid.Columns[1]->SetFieldName(QStringLiteral("name"));
    grid.show();
    ASSERT_TRUE(rvgui::waitUntil([&] { return q.FetchesByKey(); }, 30s));
    QApplication::processEvents();
    const int from = q.ReadLaterFrom();
    ASSERT_GT(from, 50);
    EXPECT_EQ(grid.ReadStatus(), QStringLiteral("%1 rows; past row %1 as the table is when read")
                                     .arg(QLocale(QLocale::English).toString(from)));
    // Scrolling to the end reads the next rows by key, each as the table is now.
    Server().exec("update tolvin_db.users set Name = 'later' where idUsers = " +
                  std::to_string(from + 1));
    ASSERT_TRUE(rvgui::waitUntil(
        [&] {
            grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
            return grid.model()->rowCount() > from;
        },
        30s));
    EXPECT_EQ(Cell(&grid, from, 1), QStringLiteral("later"));
    EXPECT_EQ(Cell(&grid, from - 1, 0), QString::number(from));
    grid.SetDataSource(nullptr);
}

}   // namespace
