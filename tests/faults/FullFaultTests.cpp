// The full program's window under faults and hostile input, driven as a person would: a server
// that is gone or dies in the middle of a job, a grid whose connection is killed, rows changed
// by someone else, values that look like SQL, and every kind of answer to the count prompt.

#include "ArrayDMLThreadUnit.h"
#include "CountAnswers.h"
#include "FamiliesThread.h"
#include "FaultSupport.h"
#include "FullTestSupport.h"
#include "NamesThread.h"
#include "support/NumberedUsers.h"
#include "ui/DBGrid.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

using namespace rvfull;

namespace {

bool NamesLoaded() {
    return NamesThread != nullptr && NamesThread->Finished();
}
bool FamiliesLoaded() {
    return FamiliesThread != nullptr && FamiliesThread->Finished();
}

// Moves to the next row, which posts a pending edit; returns the dialog it caused, if any.
class FullFaults : public ::testing::Test {
protected:
    void SetUp() override { rvtest::FillNumberedUsers(Server()); }
    void TearDown() override {
        rvgui::disarmAll();
        if (!Server().running()) Server().start();
        EXPECT_TRUE(rvgui::waitUntil([] { return BulkDone(); }, 120s));
        rvgui::clickButton(Form1->bTerminate);
        Server().exec("UNLOCK TABLES");
    }
    static void OpenNames() {
        rvgui::clickButton(Form1->bOpenNames);
        ASSERT_TRUE(rvgui::waitUntil(NamesLoaded, 30s));
    }
};

// ---- The server gone or dying -------------------------------------------------------------

TEST_F(FullFaults, WithTheServerGoneEveryCommandFailsQuietlyAndAllWorkOnceItIsBack) {
    OpenNames();
    ASSERT_GT(RowCount(Form1->DBGridNames), 0);
    Server().stop();
    auto box = rvgui::watchNextMessageBox();

    AddRecords("3");
    ASSERT_TRUE(rvgui::waitUntil(BulkDone, 30s));
    EXPECT_NE(ArrayDMLThread->FatalException(), nullptr);
    EXPECT_EQ(Status(), QString());

    // The old names view goes with its loader; the new loader cannot connect and shows nothing.
    rvgui::clickButton(Form1->bOpenNames);
    ASSERT_TRUE(rvgui::waitUntil(NamesLoaded, 30s));
    EXPECT_NE(NamesThread->FatalException(), nullptr);
    EXPECT_EQ(Form1->DBGridNames->DataSet(), nullptr);
    EXPECT_EQ(RowCount(Form1->DBGridNames), 0);

    rvgui::clickButton(Form1->bOpenFamilies);
    ASSERT_TRUE(rvgui::waitUntil(FamiliesLoaded, 30s));
    EXPECT_NE(FamiliesThread->FatalException(), nullptr);
    EXPECT_EQ(RowCount(Form1->DBGridFamilies), 0);
    // A loader that failed leaves no "reading…" behind: nothing is on its way.
    EXPECT_TRUE(rvgui::waitUntil([] { return Form1->DBGridFamilies->ReadStatus().isEmpty(); }, 10s))
        << Form1->DBGridFamilies->ReadStatus().toStdString();
    EXPECT_EQ(Status(), QString()) << "no connected text without a connection";

    rvgui::clickButton(Form1->bTerminate);
    EXPECT_EQ(NamesThread, nullptr);
    rvgui::settle();
    EXPECT_FALSE(box.wait(0ms).has_value()) << "a failed job or loader shows no dialog";

    Server().start();
    AddRecords("2");
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess; }, 30s));
    OpenNames();
    EXPECT_EQ(RowCount(Form1->DBGridNames), 2);
    rvgui::clickButton(Form1->bOpenFamilies);
    ASSERT_TRUE(rvgui::waitUntil(FamiliesLoaded, 30s));
    EXPECT_EQ(RowCount(Form1->DBGridFamilies), 2);
}

TEST_F(FullFaults, AServerKilledDuringTheBulkInsertLeavesAllRowsOrNoneAndALaterJobWorks) {
    constexpr int kRows = 1'000'000;
    // Empty before the job: its own delete then modifies nothing, so the only transaction
    // with rows is the insert.
    Server().exec("delete from tolvin_db.users");
    AddRecords("1000000");
    const bool midway =
        rvgui::waitUntil([] { return BulkDone() || rvfault::InsertUnderWay(Server()); }, 120s);
    Server().kill9();
    ASSERT_TRUE(midway);
    ASSERT_TRUE(rvgui::waitUntil(BulkDone, 60s));
    ASSERT_NE(ArrayDMLThread->FatalException(), nullptr)
        << "the job ended before the kill: nothing was tested";
    rvgui::settle();
    EXPECT_EQ(Status(), QString()) << "a failed job shows nothing";

    Server().start();
    // Rows of the unfinished insert are never seen, even while crash recovery still rolls it
    // back in the background; the next job's delete waits for that.
    const long long n = Count();
    EXPECT_TRUE(n == 0 || n == kRows) << n << " rows: part of a batch";

    AddRecords("5");
    ASSERT_TRUE(rvgui::waitUntil([] { return Status() == kSuccess; }, 60s));
    EXPECT_EQ(Count(), 5);
}

// ---- A grid whose connection dies while rows remain on the server ------------------------

// The grid's connection killed once its rows are read: every row stays, scrolling needs
// nothing, an edit goes over a fresh connection without a dialog, and OpenNames works again.
TEST_F(FullFaults, AKilledGridConnectionKeepsTheRowsReadAndTheNextEditAndOpenNamesWork) {
    Server().exec("delete from tolvin_db.users");
    Server().exec(
        "insert into tolvin_db.users (idUsers, Name) "
        "select seq, repeat(_utf8mb4 0xF09F9880, 45) from seq_1_to_100000");
    const QString wide = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(45);
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    ASSERT_TRUE(rvgui::waitUntil([&] { return g->DataSet()->AllFetched(); }, 60s));
    Server().exec("KILL " + std::to_string(NamesThread->FDConnectionNames->ServerThreadId()));

    {
        // Only for the scrolling: a watch left armed would take the edit's box below.
        auto refused = rvgui::watchNextMessageBox();
        QScrollBar* bar = g->verticalScrollBar();
        bar->setValue(bar->maximum());   // the rows are the grid's: no server is asked
        rvgui::settle();
        ASSERT_EQ(RowCount(g), 100000);
        EXPECT_EQ(Cell(g, 99999, 0), QStringLiteral("100000"));
        EXPECT_EQ(Cell(g, 99999, 1), wide);
        EXPECT_FALSE(refused.wait(0ms).has_value());
    }
    // The rows shown can still be edited: the edit goes over a fresh connection (the first
    // attempt may learn of the loss, and the edit then stays pending).
    TypeIntoCell(g, 0, 1, QStringLiteral("after the loss"));
    const auto seen = LeaveRow(g);
    if (seen) {
        EXPECT_TRUE(seen->text.contains(QStringLiteral("Lost connection")) ||
                    seen->text.contains(QStringLiteral("gone away")) ||
                    seen->text.contains(QStringLiteral("killed")))
            << seen->text.toStdString();
    }
    if (g->State() == TDBGrid::TState::Edit) {   // refused once, kept pending: again
        const auto again = LeaveRow(g);
        EXPECT_FALSE(again.has_value()) << again->text.toStdString();
    }
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
    EXPECT_EQ(Server().query("select Name from tolvin_db.users where idUsers=1")[0][0],
              std::optional<std::string>("after the loss"));

    OpenNames();
    ASSERT_GE(RowCount(Form1->DBGridNames), 50);
    EXPECT_EQ(Cell(Form1->DBGridNames, 49, 0), QStringLiteral("50"));
}

// ---- Rows changed by someone else meanwhile ----------------------------------------------

TEST_F(FullFaults, AnEditOrDeleteOfARowGoneMeanwhileIsReportedAndChangesNothing) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    Server().exec("delete from tolvin_db.users where idUsers=3");
    Server().exec("update tolvin_db.users set idUsers=4004 where idUsers=4");   // its key changed

    for (const int row : {2, 3}) {
        SCOPED_TRACE(row);
        const QString before = Cell(g, row, 1);
        TypeIntoCell(g, row, 1, QStringLiteral("edited"));
        const auto seen = LeaveRow(g);
        ASSERT_TRUE(seen.has_value()) << "the edit reported success";
        EXPECT_TRUE(seen->text.contains(QStringLiteral("not updated"))) << seen->text.toStdString();
        // The edit stays pending on its row; Esc gives it up.
        EXPECT_EQ(g->State(), TDBGrid::TState::Edit);
        EXPECT_EQ(g->CurrentRow(), row);
        QTest::keyClick(g, Qt::Key_Escape);
        EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
        EXPECT_EQ(Cell(g, row, 1), before);
    }
    EXPECT_EQ(Count("Name='edited'"), 0);
    EXPECT_EQ(NameOf(4004), std::optional<std::string>("n4"));
    EXPECT_EQ(Count(), 999);

    // Deleting a row someone else deleted: the confirmation, then the error; the view keeps it.
    Server().exec("delete from tolvin_db.users where idUsers=5");
    g->setCurrentIndex(g->model()->index(4, 0));
    const int rows = RowCount(g);
    auto first = rvgui::watchNextMessageBox();
    auto second = rvgui::watchNextMessageBox();
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
    const auto a = first.wait(10s);
    const auto b = second.wait(10s);
    ASSERT_TRUE(a && b);
    QStringList texts{a->text, b->text};
    texts.sort();
    EXPECT_EQ(texts[0], QStringLiteral("Delete record?"));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("not deleted"))) << texts[1].toStdString();
    EXPECT_EQ(RowCount(g), rows);
    EXPECT_EQ(Count(), 998);
}

// ---- Values that look like SQL, and values that do not fit -------------------------------

TEST_F(FullFaults, GridValuesAreStoredVerbatimOrRefusedNeverCutShortNorRun) {
    const QString x45 = QString(45, QLatin1Char('x'));
    const QString emoji45 = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(45);
    struct Case {
        QString typed;
        bool stored;   // false: refused by the server, with its message
    };
    const Case cases[] = {
        {QStringLiteral("O'Brien"), true},
        {QStringLiteral("back\\slash \\' \\\\"), true},
        {QStringLiteral("-- not a comment"), true},
        {QStringLiteral("a; b; c;"), true},
        {QStringLiteral("'); DROP TABLE users; --"), true},
        {QStringLiteral("\\'; DELETE FROM users; #"), true},
        {QStringLiteral("\" OR \"1\"=\"1"), true},
        {QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 beyond the BMP"), true},
        {QString(), true},
        {x45, true},
        {emoji45, true},
        {x45 + QLatin1Char('x'), false},
        {emoji45 + QString::fromUtf8("\xF0\x9F\x98\x80"), false},
    };
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const int id = row + 1;
        TypeIntoCell(g, row, 1, c.typed);
        const auto seen = LeaveRow(g);
        if (c.stored) {
            EXPECT_FALSE(seen.has_value()) << seen->text.toStdString();
            EXPECT_EQ(NameOf(id), std::optional<std::string>(c.typed.toStdString()));
        } else {
            ASSERT_TRUE(seen.has_value()) << "a value longer than the column was accepted";
            EXPECT_TRUE(seen->text.contains(QStringLiteral("Data too long for column 'Name'")))
                << seen->text.toStdString();
            QTest::keyClick(g, Qt::Key_Escape);
            std::string stored = "n";   // built in two steps: GCC 12 -O3 warns falsely on "n" + …
            stored += std::to_string(id);
            EXPECT_EQ(NameOf(id), std::optional<std::string>(stored));
        }
        ++row;
        g->setCurrentIndex(g->model()->index(row, 1));
    }

    // A new row with such values, and a key that reads as a condition.
    g->setCurrentIndex(g->model()->index(0, 0));
    QTest::keyClick(g, Qt::Key_Insert);
    TypeIntoCell(g, 0, 0, QStringLiteral("7001"));
    TypeIntoCell(g, 0, 1, QStringLiteral("'); DELETE FROM users WHERE ('1'='1"));
    EXPECT_FALSE(LeaveRow(g).has_value());
    EXPECT_EQ(NameOf(7001), std::optional<std::string>("'); DELETE FROM users WHERE ('1'='1"));

    TypeIntoCell(g, 20, 0, QStringLiteral("1 OR 1=1"));
    const auto refused = LeaveRow(g);
    ASSERT_TRUE(refused.has_value()) << "a key that is no number was accepted";
    QTest::keyClick(g, Qt::Key_Escape);
    EXPECT_EQ(Count(), 1001);
    EXPECT_EQ(Count("idUsers between 1 and 1000"), 1000);
}

TEST_F(FullFaults, NullAndEmptyTextStayApartThroughTheGrid) {
    Server().exec("update tolvin_db.users set Name=NULL where idUsers=1");
    Server().exec("update tolvin_db.users set Name='' where idUsers=2");
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    // Shown apart: NULL as "(NULL)", the empty text as nothing.
    EXPECT_EQ(Cell(g, 0, 1), QStringLiteral("(NULL)"));
    EXPECT_EQ(Cell(g, 1, 1), QString());

    // Another column of the NULL row changes; the NULL stays.
    TypeIntoCell(g, 0, 0, QStringLiteral("9001"));
    EXPECT_FALSE(LeaveRow(g).has_value());
    EXPECT_EQ(NameOf(9001), std::nullopt);
    // Emptying a cell stores an empty text, not NULL.
    TypeIntoCell(g, 2, 1, QString());
    EXPECT_FALSE(LeaveRow(g).has_value());
    EXPECT_EQ(NameOf(3), std::optional<std::string>(""));
    // Opening the editor on a NULL cell and leaving it untouched changes nothing.
    Server().exec("update tolvin_db.users set Name=NULL where idUsers=5");
    OpenNames();
    g = Form1->DBGridNames;
    g->setFocus();
    g->setCurrentIndex(g->model()->index(4, 1));
    QTest::keyClick(g, Qt::Key_F2);
    auto* editor = g->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    rvgui::settle();
    EXPECT_FALSE(LeaveRow(g).has_value());
    EXPECT_EQ(NameOf(5), std::nullopt) << "NULL became an empty text without being typed";
}

// ---- Every kind of answer to the count prompt ---------------------------------------------

TEST_F(FullFaults, CountAnswersGiveTheirCountOrSilentlyKeepThePreviousOne) {
    int previous = ArraySize;
    bool previousRefused = false;
    for (const auto& c : rvfault::kCountAnswers) {
        SCOPED_TRACE(std::string("answer '") + c.answer + "'");
        Server().exec("insert into tolvin_db.users (idUsers) values (424242)");
        auto box = rvgui::watchNextMessageBox();
        AddRecords(c.answer);
        ASSERT_TRUE(rvgui::waitUntil(BulkDone, 60s));
        rvgui::settle();
        EXPECT_FALSE(box.wait(0ms).has_value()) << "the full program shows no conversion error";
        const int expected = c.count.value_or(previous);
        const bool success = !(c.count ? c.refused : previousRefused);
        EXPECT_EQ(ArraySize, expected);
        EXPECT_EQ(ArrayDMLThread->Count(), expected);
        EXPECT_EQ(Status(), success ? kSuccess : QString());
        EXPECT_EQ(Count(), success ? expected : 0);
        previous = expected;
        previousRefused = !success;
    }
}

}   // namespace
