// The message-box watch and the dialog guard of the GUI tests (GuiTest.h): boxes that open
// late, one after another, ignore a press or never close, and no box at all. What they report
// is a non-fatal failure of the running test, caught here with EXPECT_NONFATAL_FAILURE.

#include "GuiTest.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

// A box whose button ignores the first `ignored` clicks (-1: every click), as a button that is
// not ready yet does; reject() (Esc, the window's close button) still closes it.
class StubbornBox : public QMessageBox {
public:
    // The base constructor has already made the OK button when the body runs, so buttons() is not
    // empty and the box can install itself as the filter on it.
    StubbornBox(const QString& text, int ignored)
        : QMessageBox(QMessageBox::Warning, QStringLiteral("Stubborn"), text, QMessageBox::Ok),
          ignored_(ignored) {
        for (QAbstractButton* b : buttons())
            b->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // A click reaches the button as a press and a release. Both are swallowed, so the button
        // does not even go down.
        const bool click =
            e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease;
        if (!click || ignored_ == 0) return QMessageBox::eventFilter(watched, e);
        // Counting on the release makes one click cost one unit. With ignored_ = 2, two
        // press/release pairs bring it to 0 and the third click reaches the button. A value of -1
        // fails the > 0 test and so stays -1 for good.
        if (e->type() == QEvent::MouseButtonRelease && ignored_ > 0) --ignored_;
        return true;
    }

private:
    int ignored_;
};

// Opens a modal box after `delay`, as the programs do (exec on the UI thread); `opened` counts
// it when its exec has returned.
void openBoxLater(std::chrono::milliseconds delay, const QString& text, int* closed,
                  int ignoredPresses = 0) {
    // The text is copied because the caller's string may be gone when the timer fires. The counter
    // is a bare pointer, so the caller's variable must outlive the box.
    QTimer::singleShot(delay, qApp, [text, closed, ignoredPresses] {
        StubbornBox box(text, ignoredPresses);
        // exec() runs its own event loop here and returns once the box has closed, so the counter
        // cannot go up while the box is still on screen.
        box.exec();
        if (closed) ++*closed;
    });
}

bool noBoxOpen() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return false;
    return true;
}

class Watch : public ::testing::Test {
protected:
    // Pumps events until no box is visible, so that one left by this test is not taken by a watch
    // of the next.
    void TearDown() override {
        rvgui::disarmAll();
        EXPECT_TRUE(rvgui::waitUntil(noBoxOpen, 10s));
    }
};

TEST_F(Watch, ABoxThatOpensLongAfterTheWatchIsPressedAndClosed) {
    int closed = 0;
    auto watch = rvgui::watchNextMessageBox();
    openBoxLater(1500ms, QStringLiteral("late"), &closed);
    const auto seen = watch.wait(30s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->text, QStringLiteral("late"));
    EXPECT_EQ(seen->buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(rvgui::waitUntil([&] { return closed == 1; }, 10s));
}

TEST_F(Watch, TwoBoxesInARowGoOneToEachWatchInTheOrderTheyWereArmed) {
    int closed = 0;
    auto first = rvgui::watchNextMessageBox();
    auto second = rvgui::watchNextMessageBox();
    // One callback opens both boxes, the second after the first has closed. It runs inside
    // first.wait(), which cannot return until the callback has ended, so the second watch must be
    // armed before that wait; otherwise nobody would press "two".
    QTimer::singleShot(50ms, qApp, [&] {
        StubbornBox a(QStringLiteral("one"), 0);
        a.exec();
        ++closed;
        StubbornBox b(QStringLiteral("two"), 0);
        b.exec();
        ++closed;
    });
    const auto a = first.wait(30s);
    const auto b = second.wait(30s);
    // A fatal check, since the lines below dereference both results.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->text, QStringLiteral("one"));
    EXPECT_EQ(b->text, QStringLiteral("two"));
    EXPECT_TRUE(rvgui::waitUntil([&] { return closed == 2; }, 10s));
}

TEST_F(Watch, AWatchThatHasFiredLeavesTheNextBoxToTheNextWatch) {
    int closed = 0;
    auto early = rvgui::watchNextMessageBox();
    openBoxLater(10ms, QStringLiteral("first"), &closed);
    ASSERT_TRUE(early.wait(30s).has_value());
    // `early` still lives but has its box: a later box is the later watch's.
    auto late = rvgui::watchNextMessageBox();
    openBoxLater(10ms, QStringLiteral("second"), &closed);
    const auto seen = late.wait(30s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->text, QStringLiteral("second"));
    // Asking a watch that has fired again, with no timeout, gives its own recorded box and not the
    // newer one.
    EXPECT_EQ(early.wait(0ms)->text, QStringLiteral("first"));
    EXPECT_TRUE(rvgui::waitUntil([&] { return closed == 2; }, 10s));
}

TEST_F(Watch, ABoxThatIgnoresThePressIsPressedAgainUntilItCloses) {
    int closed = 0;
    auto watch = rvgui::watchNextMessageBox();
    openBoxLater(10ms, QStringLiteral("ignores two presses"), &closed, 2);
    ASSERT_TRUE(watch.wait(30s).has_value());
    // No further waiting is needed: the box's exec() runs nested inside wait(), so it has returned
    // and counted before wait() does.
    EXPECT_EQ(closed, 1);
    // Two ignored presses plus the one that closes the box make three.
    EXPECT_EQ(watch.presses(), 3);
}

TEST_F(Watch, ABoxThatNeverClosesFailsTheTestWithItsTextAndIsClosedByForce) {
    int closed = 0;
    auto watch = rvgui::watchNextMessageBox();
    openBoxLater(10ms, QStringLiteral("never closes"), &closed, -1);
    // The macro catches failures raised while its statement runs, so the wait has to be inside it.
    // The expected text is a substring, starting within the quoted box text.
    EXPECT_NONFATAL_FAILURE(watch.wait(30s), "never closes\" was still open");
    EXPECT_TRUE(rvgui::waitUntil([&] { return closed == 1; }, 10s));
}

TEST_F(Watch, NoBoxWithinTheWaitFailsTheTestAndAQuickLookDoesNot) {
    auto watch = rvgui::watchNextMessageBox();
    // With a zero timeout an absent box is a plain answer and no failure; the same watch stays
    // usable for the real wait below.
    EXPECT_FALSE(watch.wait(0ms).has_value());
    EXPECT_NONFATAL_FAILURE(watch.wait(300ms), "no message box appeared within 300 ms");
    EXPECT_EQ(watch.presses(), 0);
}

class Guard : public ::testing::Test {
protected:
    // The bound outlives a single test, so it is saved here and put back in TearDown; otherwise
    // the short bounds set below would apply to later tests.
    void SetUp() override { bound_ = rvgui::unansweredDialogBound(); }
    void TearDown() override { rvgui::setUnansweredDialogBound(bound_); }
    std::chrono::milliseconds bound_{};
};

TEST_F(Guard, ABoxNobodyAnswersFailsTheTestByNameAndIsClosed) {
    rvgui::setUnansweredDialogBound(500ms);
    int closed = 0;
    openBoxLater(10ms, QStringLiteral("nobody answers"), &closed, -1);
    // The box swallows every mouse click, so closed can reach 1 only if the guard closes it some
    // other way. The dialog is named as title, colon, text.
    EXPECT_NONFATAL_FAILURE(rvgui::waitUntil([&] { return closed == 1; }, 30s),
                            "Guard.ABoxNobodyAnswersFailsTheTestByNameAndIsClosed: the dialog "
                            "\"Stubborn: nobody answers\" stayed open");
    EXPECT_EQ(closed, 1);
}

TEST_F(Guard, ABoxAWatchHasTakenIsLeftToTheWatch) {
    rvgui::setUnansweredDialogBound(200ms);
    int closed = 0;
    auto watch = rvgui::watchNextMessageBox();
    // Five ignored presses half a second apart keep the box open for about 2.5 s: far beyond the
    // guard's 200 ms, yet below the watch's own kCloseBound of 5 s.
    openBoxLater(10ms, QStringLiteral("ignores five presses"), &closed, 5);
    ASSERT_TRUE(watch.wait(30s).has_value());   // no failure from the guard meanwhile
    EXPECT_EQ(closed, 1);
}

TEST_F(Guard, ADialogLeftOpenIsNamedAndClosed) {
    // Closing deletes the dialog through WA_DeleteOnClose, possibly later from the event loop. The
    // QPointer turns null then, so the check below does not touch a dead object.
    QPointer<QDialog> dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Left behind"));
    dialog->show();
    EXPECT_EQ(rvgui::closeOpenDialogs(), QStringList{QStringLiteral("Left behind")});
    EXPECT_TRUE(rvgui::waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); }, 10s));
    EXPECT_EQ(rvgui::closeOpenDialogs(), QStringList{});
}

// ---- The guard in the test programs' main (GuiMain.cpp) ----------------------------------

// Two tests only a child run of this program has (RV_WATCH_TESTS_CHILD set): one that ends with
// a dialog open, and the test after it.
class LeavesADialog : public ::testing::Test {
    void TestBody() override {
        auto* dialog = new QDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QStringLiteral("Left behind"));
        dialog->show();
    }
};
class FindsNoDialog : public ::testing::Test {
    void TestBody() override { EXPECT_EQ(rvgui::closeOpenDialogs(), QStringList{}); }
};

// Runs during static initialisation, before main starts the tests, which is when they must be
// registered. Without the variable they do not exist, so a normal run is not failed by
// LeavesADialog.
const bool kChildTests = [] {
    if (!qEnvironmentVariableIsSet("RV_WATCH_TESTS_CHILD")) return false;
    ::testing::RegisterTest("LeftOpen", "LeavesADialog", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new LeavesADialog; });
    ::testing::RegisterTest("LeftOpen", "TheNextTestFindsNoDialog", nullptr, nullptr, __FILE__,
                            __LINE__, []() -> ::testing::Test* { return new FindsNoDialog; });
    return true;
}();

// The failure is raised after the test body has ended, where no EXPECT_NONFATAL_FAILURE can wrap
// it. Hence a child process runs the failing test and its output is examined.
TEST(GuardInMain, ATestThatEndsWithADialogOpenFailsByNameAndTheNextStartsWithout) {
    // Keeps a child from starting children of its own, should it ever run this test.
    ASSERT_FALSE(kChildTests);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RV_WATCH_TESTS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // Puts standard error into the same stream, so readAll() below returns both.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LeftOpen.*")});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const std::string out = child.readAll().toStdString();
    // Tells a run that ended with failed tests from a crash; the exit code alone would not.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_NE(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("LeftOpen.LeavesADialog left a dialog open: \"Left behind\""),
              std::string::npos)
        << out;
    // The opening parenthesis belongs to the elapsed time on the test's own result line; the
    // closing summary prints the name without it. So the failure must have been counted before the
    // test was reported as finished.
    EXPECT_NE(out.find("[  FAILED  ] LeftOpen.LeavesADialog ("), std::string::npos) << out;
    EXPECT_NE(out.find("[       OK ] LeftOpen.TheNextTestFindsNoDialog"), std::string::npos) << out;
}

}   // namespace
