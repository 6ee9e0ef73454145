// The full program's waits on the server: a statement that waits long behind a lock is not
// given up (the liveness watch asks the server, which answers); a grid edit's wait says so in
// the window and ends on Esc with nothing stored; a server that stops answering ends the job
// waiting on it within seconds, and a click made during the wait for that job is not lost.

#include "FaultSupport.h"
#include "FullTestSupport.h"
#include "NamesThread.h"
#include "support/StoppedProcess.h"
#include "ui/DBGrid.h"
#include "ui/UiWait.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace rvfull;

namespace {

// Logins the server has seen so far: the liveness watch's questions are logins of their own.
long long Connections() {
    const auto rows = Server().query("SHOW GLOBAL STATUS LIKE 'Connections'");
    return rows.empty() || !rows[0][1] ? -1 : std::atoll(rows[0][1]->c_str());
}

// The note a waiting data operation shows in the window, or empty when none is shown.
QString WaitNote() {
    const auto* note = Form1->findChild<QLabel*>(QString::fromLatin1(rvui::kWaitNoteName));
    return note != nullptr && note->isVisible() ? note->text() : QString();
}

bool NamesLoaded() {
    return NamesThread != nullptr && NamesThread->Finished();
}

// The table locked by the test run's helper session for the scope's lifetime (or until
// Unlock), so that every other session's statement on it waits.
class TableLock {
public:
    TableLock() { Server().exec("LOCK TABLES tolvin_db.users WRITE"); }
    ~TableLock() { Unlock(); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    void Unlock() {
        if (!held_.exchange(false)) return;
        Server().exec("UNLOCK TABLES");
    }

private:
    std::atomic<bool> held_{true};
};

class Waits : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Server().running()) Server().start();
        Server().exec("delete from tolvin_db.users");
        Server().exec(
            "insert into tolvin_db.users (idUsers, Name, Family) "
            "select seq, concat('n', seq), concat('f', seq) from seq_1_to_100");
    }
    void TearDown() override {
        rvgui::disarmAll();
        ASSERT_TRUE(rvgui::waitUntil(BulkDone, 120s));
    }
    static void OpenNames() {
        rvgui::clickButton(Form1->bOpenNames);
        ASSERT_TRUE(rvgui::waitUntil(NamesLoaded, 30s));
    }
};

TEST_F(Waits, AGridEditWaitingForALockPastTheLivenessQuestionIsStoredWhenTheLockGoes) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    TypeIntoCell(g, 0, 1, QStringLiteral("after the lock"));
    const long long before = Connections();
    TableLock lock;
    // Let the lock go once the watch has asked the server twice whether it lives (and it
    // answered): the edit's wait went past the question and on.
    std::atomic<bool> asked{false};
    std::thread unlock([&] {
        asked = rvtest::waitUntil([&] { return Connections() >= before + 2; }, 90s);
        lock.Unlock();
    });
    QString noteSeen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (noteSeen.isEmpty()) noteSeen = WaitNote();
    });
    look.start(20);
    const auto seen = LeaveRow(g);
    look.stop();
    unlock.join();
    EXPECT_TRUE(asked) << "the server was never asked whether it lives";
    EXPECT_FALSE(seen.has_value()) << seen->text.toStdString();
    EXPECT_EQ(NameOf(1), std::optional<std::string>("after the lock"));
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
    EXPECT_EQ(noteSeen, rvui::WaitingText()) << "the window did not say that it waits";
    EXPECT_EQ(WaitNote(), QString()) << "the note stayed after the wait";
}

TEST_F(Waits, KeysAndClicksTypedAheadDuringAGridEditsWaitLandAfterItInOrder) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    TypeIntoCell(g, 0, 1, QStringLiteral("first"));
    g->setCurrentIndex(g->model()->index(0, 1));   // the same row: nothing is written yet
    const QRect fifthRow = g->visualRect(g->model()->index(4, 1));
    bool typed = false;
    {
        TableLock lock;
        QTimer during;
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (typed || QApplication::overrideCursor() == nullptr) return;
            typed = true;
            // While the edit waits for the table: Down, a new name for that row, Down, and a
            // click on the fifth row. Then the table is free again.
            QTest::keyClick(g, Qt::Key_Down);
            rvgui::typeText(g, QStringLiteral("Eee"));
            QTest::keyClick(g, Qt::Key_Down);
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, fifthRow.center());
            lock.Unlock();
        });
        during.start(20);
        auto box = rvgui::watchNextMessageBox();
        QTest::keyClick(g, Qt::Key_Return);   // writes the row: waits for the lock
        during.stop();
        ASSERT_TRUE(typed);
        EXPECT_TRUE(rvgui::waitUntil([&] { return g->CurrentRow() == 4; }, 20s))
            << "the click typed ahead was lost";
        rvgui::settle();
        EXPECT_FALSE(box.wait(0ms).has_value());
    }
    EXPECT_EQ(NameOf(1), std::optional<std::string>("first"));
    EXPECT_EQ(NameOf(2), std::optional<std::string>("Eee")) << "the keys typed ahead were lost";
    EXPECT_EQ(NameOf(3), std::optional<std::string>("n3"));
    EXPECT_EQ(g->State(), TDBGrid::TState::Browse);
}

TEST_F(Waits, EscDuringAGridEditsWaitEndsItOnTheServerWithNothingStoredAndTheEditPending) {
    OpenNames();
    TDBGrid* g = Form1->DBGridNames;
    TypeIntoCell(g, 0, 1, QStringLiteral("cancelled"));
    std::optional<rvgui::DialogSeen> seen;
    bool escSent = false;
    {
        TableLock lock;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            // As a person does: reads the note, presses Esc.
            if (escSent || WaitNote().isEmpty()) return;
            escSent = true;
            QTest::keyClick(g, Qt::Key_Escape);
        });
        look.start(20);
        // Bounded even if Esc did nothing: the lock goes after a while.
        std::atomic<bool> over{false};
        std::thread unlock([&] {
            rvtest::waitUntil([&] { return over.load(); }, 60s);
            lock.Unlock();
        });
        seen = LeaveRow(g);
        over = true;
        unlock.join();
    }
    ASSERT_TRUE(escSent) << "the window never said that it waits";
    ASSERT_TRUE(seen.has_value()) << "the cancelled edit reported success";
    EXPECT_TRUE(seen->text.contains(QStringLiteral("Cancelled by the user")))
        << seen->text.toStdString();
    EXPECT_EQ(NameOf(1), std::optional<std::string>("n1")) << "the cancelled edit was stored";
    // Nothing of it runs on the server any more, and the edit is still pending: the next post
    // stores it.
    EXPECT_EQ(Server().scalar("select count(*) from information_schema.processlist "
                              "where info like 'UPDATE%users%'"),
              0);
    EXPECT_EQ(g->State(), TDBGrid::TState::Edit);
    EXPECT_FALSE(LeaveRow(g).has_value());
    EXPECT_EQ(NameOf(1), std::optional<std::string>("cancelled"));
}

TEST_F(Waits, AJobStatementWaitingForALockPastTheLivenessQuestionIsNotGivenUp) {
    const long long before = Connections();
    std::atomic<bool> asked{false};
    {
        TableLock lock;
        // The job's own login, then two questions of the watch, all answered.
        std::thread unlock([&] {
            asked = rvtest::waitUntil([&] { return Connections() >= before + 3; }, 90s);
            lock.Unlock();
        });
        AddRecords("5");
        ASSERT_TRUE(rvgui::waitUntil(BulkDone, 120s));
        unlock.join();
    }
    EXPECT_TRUE(asked) << "the server was never asked whether it lives";
    EXPECT_EQ(Status(), kSuccess);
    EXPECT_EQ(Count(), 5);
}

TEST_F(Waits, AStoppedServerEndsTheJobWithinSecondsAndAClickDuringTheWaitOpensItsPromptThen) {
    auto box = rvgui::watchNextMessageBox();
    AddRecords("1000000");
    ASSERT_TRUE(
        rvgui::waitUntil([] { return BulkDone() || rvfault::InsertUnderWay(Server()); }, 120s));
    ASSERT_FALSE(BulkDone()) << "the job ended before the server stopped: nothing was tested";
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::duration> promptAfter;
    {
        rvtest::StoppedProcess stopped(Server().processId());
        const auto stoppedAt = Clock::now();
        // A second job: its click waits for the stuck one. A third click during that wait is
        // kept, and its prompt opens once the wait is over.
        bool thirdClicked = false;
        QTimer during;
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (thirdClicked || QApplication::overrideCursor() == nullptr) return;
            thirdClicked = true;
            rvgui::onNextPrompt([&](QInputDialog* prompt) {
                promptAfter = Clock::now() - stoppedAt;
                prompt->reject();
            });
            rvgui::clickButton(Form1->AddRecords);
        });
        during.start(20);
        rvgui::answerNextPrompt(QStringLiteral("3"));
        rvgui::clickButton(Form1->AddRecords);   // returns once the stuck job has ended
        during.stop();
        ASSERT_TRUE(thirdClicked);
        EXPECT_TRUE(rvgui::waitUntil([&] { return promptAfter.has_value(); }, 60s))
            << "the click made during the wait was lost";
    }
    ASSERT_TRUE(promptAfter.has_value());
    std::printf("the kept click's prompt opened %.1f s after the server stopped\n",
                std::chrono::duration<double>(*promptAfter).count());
    EXPECT_LT(*promptAfter, std::chrono::seconds(40)) << "the stuck job was given up late";
    // No dialog came of the outage; once the server answers, a job works.
    ASSERT_TRUE(rvgui::waitUntil(BulkDone, 120s));
    EXPECT_FALSE(box.wait(0ms).has_value());
    AddRecords("4");
    ASSERT_TRUE(rvgui::waitUntil(BulkDone, 60s));
    rvgui::settle();
    EXPECT_EQ(Status(), kSuccess);
    EXPECT_EQ(Count(), 4);
}

}   // namespace
