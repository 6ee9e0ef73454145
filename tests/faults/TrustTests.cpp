// The full program against servers that stop answering, restart, or are not strict, and
// edits that must do exactly what they say: one row or none, a value stored as typed or
// refused, never a window frozen without bound.

#include "FullTestSupport.h"
#include "NamesThread.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "support/NumberedUsers.h"
#include "support/StoppedProcess.h"
#include "ui/DBGrid.h"

#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <stdlib.h>
#include <fstream>
#include <string>

using namespace rvfull;

namespace {

// What a dialog says of the test run's server once it stopped answering.
QString DoesNotAnswer() {
    return QStringLiteral("The server at 127.0.0.1:%1 does not answer").arg(Server().port());
}

bool NamesLoaded() {
    return NamesThread != nullptr && NamesThread->Finished();
}

class Trust : public ::testing::Test {
protected:
    void SetUp() override { rvtest::FillNumberedUsers(Server()); }
    void TearDown() override {
        rvgui::disarmAll();
        if (!Server().running()) Server().start();
    }
    static void OpenNames() {
        rvgui::clickButton(Form1->bOpenNames);
        ASSERT_TRUE(rvgui::waitUntil(NamesLoaded, 30s));
    }
};

// ---- A server that stops answering ---------------------------------------------------------

// Scrolling never waits for the server: once a grid's rows are read, a stopped server changes
// nothing about moving through them — no wait, no dialog, the window served throughout.
TEST_F(Trust, ScrollingAReadGridNeedsNoServer) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    ASSERT_TRUE(rvgui::waitUntil([&] { return g->DataSet()->AllFetched(); }, 30s));
    const int rows = RowCount(g);
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);
    auto box = rvgui::watchNextMessageBox();
    {
        rvtest::StoppedProcess stopped(Server().processId());
        QScrollBar* bar = g->verticalScrollBar();
        for (int i = 0; i < 10; ++i) {
            bar->setValue(0);
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
        }
        g->setFocus();
        QTest::keyClick(g, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(g->CurrentRow(), rows - 1);
        rvgui::waitUntil([&] { return ticks >= 5; }, 30s);
        EXPECT_FALSE(box.wait(0ms).has_value()) << "scrolling asked the stopped server";
    }
    EXPECT_EQ(RowCount(g), rows);
    EXPECT_GE(ticks, 5);
}

TEST_F(Trust, AGridEditOnAStoppedServerEndsWithTheErrorDialogAndIsStoredOnceItAnswers) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    TypeIntoCell(g, 0, 1, QStringLiteral("while stopped"));
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);
    {
        rvtest::StoppedProcess stopped(Server().processId());
        const auto seen = LeaveRow(g);
        ASSERT_TRUE(seen.has_value()) << "the edit reported success on a stopped server";
        EXPECT_EQ(seen->icon, QMessageBox::Critical);
        EXPECT_TRUE(seen->text.contains(DoesNotAnswer())) << seen->text.toStdString();
        EXPECT_GE(ticks, 10) << "the UI thread sat in the edit";
        // Posted again during the same outage (over a connection that cannot be opened): the
        // same words, not a second story ("Can't connect…").
        const auto again = LeaveRow(g);
        ASSERT_TRUE(again.has_value()) << "the edit reported success on a stopped server";
        EXPECT_TRUE(again->text.contains(DoesNotAnswer())) << again->text.toStdString();
    }
    // The edit stays pending on its row and goes over a fresh connection.
    EXPECT_EQ(g->State(), TDBGrid::TState::Edit);
    EXPECT_FALSE(LeaveRow(g).has_value());
    EXPECT_EQ(NameOf(1), std::optional<std::string>("while stopped"));
}

// ---- A server that restarted ---------------------------------------------------------------

TEST_F(Trust, AFullyFetchedGridWritesItsNextEditOverAFreshConnectionAfterARestart) {
    Server().exec("delete from tolvin_db.users where idUsers > 10");
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    ASSERT_TRUE(rvgui::waitUntil([&] { return g->DataSet()->AllFetched(); }, 30s));
    Server().stop();
    Server().start();

    TypeIntoCell(g, 2, 1, QStringLiteral("after the restart"));
    if (const auto seen = LeaveRow(g)) {
        // The first attempt may learn of the loss; the edit then stays pending.
        EXPECT_TRUE(seen->text.contains(QStringLiteral("Lost connection")) ||
                    seen->text.contains(QStringLiteral("gone away")))
            << seen->text.toStdString();
        ASSERT_EQ(g->State(), TDBGrid::TState::Edit);
        const auto again = LeaveRow(g);
        EXPECT_FALSE(again.has_value()) << again->text.toStdString();
    }
    EXPECT_EQ(NameOf(3), std::optional<std::string>("after the restart"));
    // And the one after it, without a dialog.
    TypeIntoCell(g, 4, 1, QStringLiteral("and the next"));
    EXPECT_FALSE(LeaveRow(g).has_value());
    EXPECT_EQ(NameOf(5), std::optional<std::string>("and the next"));
}

// ---- Values the column would change --------------------------------------------------------

// Restores the server's own sql_mode.
struct NonStrictServer {
    NonStrictServer() : saved(Server().query("select @@global.sql_mode")[0][0].value_or("")) {
        Server().exec("SET GLOBAL sql_mode = ''");
    }
    ~NonStrictServer() { Server().exec("SET GLOBAL sql_mode = '" + saved + "'"); }
    std::string saved;
};

TEST_F(Trust, ValuesTheColumnWouldChangeAreRefusedWithADialogAndNothingIsStored) {
    struct Case {
        bool nonStrict;
        int col;
        QString typed;
    };
    const Case cases[] = {
        {true, 1, QString(50, QLatin1Char('y'))},
        {true, 0, QStringLiteral("abc")},
        {true, 0, QStringLiteral("6.4")},
        {false, 0, QStringLiteral("6.4")},
    };
    Server().exec("delete from tolvin_db.users where idUsers=6");   // 6.4 would round onto it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + (c.nonStrict ? " (non-strict server)" : ""));
        std::optional<NonStrictServer> lax;
        if (c.nonStrict) lax.emplace();
        OpenNames();   // a new connection, under the server's mode of now
        TDBGrid* g = Form1->DBGridNames;
        const QString before = Cell(g, 0, c.col);
        TypeIntoCell(g, 0, c.col, c.typed);
        const auto seen = LeaveRow(g);
        ASSERT_TRUE(seen.has_value()) << "posted without a dialog";
        EXPECT_EQ(seen->icon, QMessageBox::Critical);
        EXPECT_FALSE(seen->text.isEmpty());
        QTest::keyClick(g, Qt::Key_Escape);
        EXPECT_EQ(Cell(g, 0, c.col), before) << "the grid shows what the table does not hold";
        EXPECT_EQ(NameOf(1), std::optional<std::string>("n1"));
        EXPECT_EQ(Count(), 999);
        EXPECT_EQ(Count("idUsers in (0, 6)"), 0);
        EXPECT_EQ(Count("Name like 'yyyy%'"), 0);
    }
}

// A whole number written with a fraction of zeros, an exponent or a blank before it is the
// number the server stores: it was refused ("5.0" for idUsers); now it is stored, and the grid
// shows it, as that number.
TEST_F(Trust, AWholeNumberTypedAs5Point0IsStoredAndShownAs5) {
    struct Case {
        QString typed;
        int id;
    };
    const Case cases[] = {
        {QStringLiteral("5.0"), 5}, {QStringLiteral("2e3"), 2000}, {QStringLiteral(" 7"), 7}};
    Server().exec("delete from tolvin_db.users where idUsers in (5, 7)");
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.typed.toStdString());
        const int before = row + 1;   // rows 0.. hold idUsers 1..
        ASSERT_EQ(Cell(g, row, 0), QString::number(before));
        TypeIntoCell(g, row, 0, c.typed);
        const auto seen = LeaveRow(g);
        EXPECT_FALSE(seen.has_value()) << seen->text.toStdString();
        EXPECT_EQ(Cell(g, row, 0), QString::number(c.id));
        EXPECT_EQ(NameOf(c.id), std::optional<std::string>("n" + std::to_string(before)));
        EXPECT_EQ(Count("idUsers = " + std::to_string(before)), 0);
    }
    EXPECT_EQ(Count(), 998);
}

// ---- Edits of a result without a key -------------------------------------------------------

TEST_F(Trust, AnUpdateOfOneOfTwoIdenticalKeylessRowsChangesOneOrNoneNeverBoth) {
    Server().exec("drop table if exists tolvin_db.nokey");
    Server().exec("create table tolvin_db.nokey (a int, b varchar(10))");
    Server().exec("insert into tolvin_db.nokey values (1, 'same'), (1, 'same')");
    TFDConnection c;
    c.ConnectionDefName = "MyConnDefName";
    c.Open();
    TFDQuery q;
    q.SetConnection(&c);
    q.SQL.SetText("select a, b from tolvin_db.nokey");
    q.Open();
    q.FetchAll();
    ASSERT_EQ(q.RecordCount(), 2);
    bool refused = false;
    try {
        q.UpdateRecord(0, {std::optional<std::string>("1"), std::optional<std::string>("changed")});
    } catch (const std::exception&) {
        refused = true;
    }
    const long long changed =
        Server().scalar("select count(*) from tolvin_db.nokey where b='changed'");
    EXPECT_EQ(changed, refused ? 0 : 1);
    EXPECT_EQ(Server().scalar("select count(*) from tolvin_db.nokey"), 2);
    q.Close();
    Server().exec("drop table tolvin_db.nokey");
}

}   // namespace
