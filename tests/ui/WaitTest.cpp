// A release that waits for a running worker on the UI thread, seen from the window: it goes
// on painting, it keeps the input it gets for afterwards (and runs none of it meanwhile), and
// dialogs opened meanwhile still work.

#include "ui/Application.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/Progress.h"

#include "GuiTest.h"
#include "rtl/Thread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Reports steps 1..total on the bar, each through a synchronous call and only once the test
// allows it, so the test decides how long the release waits. Without the allowance it gives
// up after a while (a UI thread that runs nothing but the calls would never allow it) and
// says so in gaveUp.
class SteppingWorker : public TThread {
public:
    SteppingWorker(TJobProgress* bar, int total, std::atomic<bool>& gaveUp)
        : bar_(bar), total_(total), gaveUp_(gaveUp) {}

    void Allow(int step) {
        {
            std::lock_guard lock(mutex_);
            if (allowed_ < step) allowed_ = step;
        }
        changed_.notify_all();
    }

protected:
    void Execute() override {
        Synchronize([this] { bar_->Begin(); });
        for (int step = 1; step <= total_; ++step) {
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait_for(lock, 15s, [&] { return allowed_ >= step; })) gaveUp_ = true;
            }
            Synchronize([this, step] { bar_->Step(step, total_); });
        }
        Synchronize([this] { bar_->End(); });
    }

private:
    TJobProgress* const bar_;
    const int total_;
    std::atomic<bool>& gaveUp_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Atomic besides the mutex: ThreadSanitizer does not see the mutex taken again inside
    // libstdc++'s timed wait (pthread_cond_clockwait) and would report a race.
    std::atomic<int> allowed_{0};
};

// Records the text the bar showed each time it was painted.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(TJobProgress* bar) : bar_(bar) { bar->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == bar_ && e->type() == QEvent::Paint) painted << bar_->text();
        return false;
    }
    QStringList painted;

private:
    TJobProgress* bar_;
};

class WaitingRelease : public ::testing::Test {
protected:
    void TearDown() override { rvgui::disarmAll(); }
};

TEST_F(WaitingRelease, TheWindowGoesOnPaintingAndKeepsItsInputUntilTheWorkerEnds) {
    constexpr int kSteps = 4;
    TForm form;
    form.SetClientSize(400, 200);
    auto* bar = new TJobProgress(&form, false);
    bar->setGeometry(20, 20, 240, 16);
    auto* release = new TButton(QStringLiteral("Release"), &form);
    release->setGeometry(20, 60, 120, 25);
    auto* other = new TButton(QStringLiteral("&Other"), &form);
    other->setGeometry(160, 60, 120, 25);
    auto* edit = new QLineEdit(&form);
    edit->setGeometry(20, 100, 120, 22);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    PaintRecorder recorder(bar);

    // Each click of Other notes what the field held then: the order the input ran in.
    QStringList clicks;
    other->OnClick = [&](void*) { clicks << edit->text(); };
    QStringList ranDuringTheWait;
    std::atomic<bool> workerGaveUp{false};
    SteppingWorker* worker = TThread::Create<SteppingWorker>(false, bar, kSteps, workerGaveUp);
    bool waiting = false;
    // As "Connect and Add Records" does: the prompt first, then the release of the running job.
    release->OnClick = [&](void*) {
        QString answer;
        InputQuery(QStringLiteral("Сколько записей добавить?"), QStringLiteral("Число записей"),
                   answer);
        waiting = true;
        delete worker;
        worker = nullptr;
        waiting = false;
        ranDuringTheWait = clicks;
    };

    // What happens during the wait, from a timer (timers go on firing in it).
    struct During {
        int ticks = 0;
        bool inputSent = false;
        bool boxShown = false;
        bool boxClosedByItsButton = false;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        bool promptVisible = true;
        int allowed = 0;
        bool gaveUp = false;
    } during;
    const QDeadlineTimer deadline(60s);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!waiting || worker == nullptr) return;
        ++during.ticks;
        if (deadline.hasExpired()) {
            during.gaveUp = true;
            worker->Allow(kSteps);
            return;
        }
        if (!during.inputSent) {
            during.inputSent = true;
            if (const QCursor* c = QApplication::overrideCursor()) during.cursor = c->shape();
            during.promptVisible = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w != &form) during.promptVisible = true;
            // A person types ahead: clicks Other, clicks into the field and types, clicks
            // Other and presses Space on it, clicks into the field, types on, clicks Other.
            // Each is kept and runs after the wait, in order; the keys go where the clicks
            // before them put the focus.
            rvgui::clickButton(other);
            QTest::mouseClick(edit, Qt::LeftButton);
            rvgui::typeText(edit, QStringLiteral("ab"));
            rvgui::clickButton(other);
            QTest::keyClick(other, Qt::Key_Space);
            QTest::mouseClick(edit, Qt::LeftButton);
            rvgui::typeText(edit, QStringLiteral("c"));
            rvgui::clickButton(other);
        }
        // The worker steps on only once the bar has been painted with the step before.
        const QString shown = during.allowed == 0
                                  ? QString()
                                  : QStringLiteral("%1 / %2").arg(during.allowed).arg(kSteps);
        if (during.allowed > 0 && !recorder.painted.contains(shown)) return;
        if (during.allowed == 2 && !during.boxShown) {
            // A dialog opened during the wait takes clicks, or nobody could close it.
            during.boxShown = true;
            QPointer<QMessageBox> box =
                new QMessageBox(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"));
            QTimer clicker;
            int attempts = 0;
            QObject::connect(&clicker, &QTimer::timeout, [&] {
                if (!box || !box->isVisible()) return;
                if (++attempts > 200) {
                    box->reject();
                    return;
                }
                rvgui::clickButton(box->buttons().first());
            });
            clicker.start(10);
            box->exec();
            clicker.stop();
            during.boxClosedByItsButton = box && box->clickedButton() != nullptr;
            delete box.data();
        }
        if (during.allowed < kSteps) worker->Allow(++during.allowed);
    });
    timer.start(5);

    rvgui::answerNextPrompt(QStringLiteral("3"));
    rvgui::clickButton(release);   // returns when the release has waited for the worker
    timer.stop();

    ASSERT_EQ(worker, nullptr);
    EXPECT_FALSE(workerGaveUp) << "nothing but the synchronous calls ran during the wait";
    EXPECT_FALSE(during.gaveUp) << "the bar was not repainted during the wait: "
                                << recorder.painted.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(during.inputSent);
    EXPECT_FALSE(during.promptVisible) << "the accepted prompt was still shown";
    EXPECT_EQ(during.cursor, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor stayed";
    EXPECT_TRUE(during.boxClosedByItsButton);
    for (int step = 1; step <= kSteps; ++step)
        EXPECT_TRUE(recorder.painted.contains(QStringLiteral("%1 / %2").arg(step).arg(kSteps)))
            << step;

    // Nothing of the input ran during the wait; afterwards all of it, in the order typed.
    EXPECT_EQ(ranDuringTheWait, QStringList());
    EXPECT_TRUE(rvgui::waitUntil([&] { return clicks.size() >= 4; }, 10s))
        << clicks.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(clicks, (QStringList{QString(), QStringLiteral("ab"), QStringLiteral("ab"),
                                   QStringLiteral("abc")}));
    EXPECT_EQ(edit->text(), QStringLiteral("abc"));
    // After the wait the window takes input as usual.
    rvgui::clickButton(other);
    EXPECT_EQ(clicks.size(), 5);
}

// A worker that ends once allowed (or after a while on its own).
class GatedWorker : public TThread {
public:
    void Allow() {
        {
            std::lock_guard lock(mutex_);
            allowed_ = true;
        }
        changed_.notify_all();
    }

protected:
    void Execute() override {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return allowed_.load(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> allowed_{false};   // atomic besides the mutex, as above
};

TEST_F(WaitingRelease, InputKeptDuringAWaitThatEndsInADialogDoesNotReachTheWindowBehindIt) {
    struct Case {
        const char* what;
        bool endsInDialog;
    };
    const Case cases[] = {{"the wait ends quietly", false}, {"the wait ends in a dialog", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TForm form;
        form.SetClientSize(300, 120);
        auto* release = new TButton(QStringLiteral("Release"), &form);
        release->setGeometry(10, 10, 100, 25);
        auto* other = new TButton(QStringLiteral("Other"), &form);
        other->setGeometry(120, 10, 100, 25);
        auto* edit = new QLineEdit(&form);
        edit->setGeometry(10, 50, 120, 22);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        int otherClicks = 0;
        other->OnClick = [&](void*) { ++otherClicks; };
        GatedWorker* worker = TThread::Create<GatedWorker>(false);
        std::optional<rvgui::MessageBoxWatch> box;
        release->OnClick = [&](void*) {
            delete worker;
            worker = nullptr;
            // As a failed post shows its error: the dialog opens right after the wait.
            if (c.endsInDialog) {
                box.emplace(rvgui::watchNextMessageBox());
                QMessageBox::critical(&form, QStringLiteral("t"), QStringLiteral("refused"));
            }
        };
        bool inputSent = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (worker == nullptr || inputSent || QApplication::overrideCursor() == nullptr) return;
            inputSent = true;
            rvgui::clickButton(other);
            QTest::mouseClick(edit, Qt::LeftButton);
            rvgui::typeText(edit, QStringLiteral("typed ahead"));
            worker->Allow();
        });
        timer.start(5);
        rvgui::clickButton(release);
        timer.stop();
        ASSERT_TRUE(inputSent);
        rvgui::settle();
        if (c.endsInDialog) {
            ASSERT_TRUE(box.has_value());
            EXPECT_TRUE(box->wait(10s).has_value());
            EXPECT_EQ(otherClicks, 0);
            EXPECT_EQ(edit->text(), QString());
        } else {
            EXPECT_EQ(otherClicks, 1);
            EXPECT_EQ(edit->text(), QStringLiteral("typed ahead"));
        }
    }
}

}   // namespace
