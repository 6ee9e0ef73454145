#include "ui/Application.h"
#include "ui/Forms.h"

#include "GuiTest.h"
#include "rtl/SysUtils.h"
#include "rtl/Thread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

class GuiTest : public ::testing::Test {
protected:
    void TearDown() override { rvgui::disarmAll(); }
};

using ExceptionGuard = GuiTest;

TEST_F(ExceptionGuard, ClickHandlerErrorIsShownAndTheProgramGoesOn) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        QString message;
    };
    const Case cases[] = {
        {"run-time library error", [] { throw Exception("Ошибка: нет соединения"); },
         QStringLiteral("Ошибка: нет соединения")},
        {"conversion error", [] { (void)StrToInt("abc"); },
         QStringLiteral("'abc' is not a valid integer value")},
        {"empty conversion", [] { (void)StrToInt(""); },
         QStringLiteral("'' is not a valid integer value")},
        {"standard exception", [] { throw std::runtime_error("disk full"); },
         QStringLiteral("disk full")},
    };

    TForm form;
    auto* button = new TButton(QStringLiteral("Connect and Add Records"), &form);
    button->setGeometry(240, 176, 193, 25);
    form.show();

    int clicks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        button->OnClick = [&](void* Sender) {
            EXPECT_EQ(Sender, button);
            ++clicks;
            c.fail();
        };
        auto watch = rvgui::watchNextMessageBox();
        rvgui::clickButton(button);   // returns once the error dialog is closed
        const auto seen = watch.wait(10s);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->text, c.message);
        EXPECT_EQ(seen->title, Application->Title);
        EXPECT_EQ(seen->buttons, QStringList{QStringLiteral("OK")});
        EXPECT_EQ(seen->icon, QMessageBox::Critical);
    }
    EXPECT_EQ(clicks, static_cast<int>(std::size(cases)));

    // The program goes on: the next click runs its handler normally.
    bool ran = false;
    button->OnClick = [&](void*) { ran = true; };
    rvgui::clickButton(button);
    EXPECT_TRUE(ran);
}

TEST_F(ExceptionGuard, TimerHandlerErrorIsShown) {
    QTimer::singleShot(0, [] { throw Exception("late failure"); });
    const auto seen = rvgui::closeNextMessageBox(10s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->text, QStringLiteral("late failure"));
}

TEST_F(ExceptionGuard, TitleDefaultsToTheExecutableName) {
    EXPECT_EQ(Application->Title, QStringLiteral("ui_tests"));
}

struct FailingModule {
    bool created = false;
    void DoCreate() {
        created = true;
        throw Exception("FDManager1: cannot read the driver definition file");
    }
};

struct QuietModule {
    int value = 7;
};

using CreateForm = GuiTest;

TEST_F(CreateForm, CreateHandlerErrorIsShownAndStartUpGoesOn) {
    FailingModule* module = nullptr;
    auto watch = rvgui::watchNextMessageBox();
    Application->CreateForm(module);
    const auto seen = watch.wait(10s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->text, QStringLiteral("FDManager1: cannot read the driver definition file"));
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->created);
    EXPECT_EQ(Application->MainForm(), nullptr);   // a data module is no window

    QuietModule* quiet = nullptr;
    Application->CreateForm(quiet);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(quiet->value, 7);
}

TEST(Fonts, TahomaIsRegisteredWhenInstalled) {
    if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        GTEST_SKIP() << "fonts-wine is not installed";
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Tahoma")));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(QApplication::font().pixelSize(), 11);
}

// --- synchronous calls from workers ------------------------------------------------------

const std::thread::id uiThread = std::this_thread::get_id();   // static init runs on main

class SyncWorker : public TThread {
public:
    explicit SyncWorker(int calls = 1) : calls_(calls) {}

    std::function<void()> onUiThread;   // set before the thread starts
    std::atomic<int> served{0};
    std::atomic<bool> wrongThread{false};

protected:
    void Execute() override {
        for (int i = 0; i < calls_; ++i) {
            Synchronize([this] {
                if (std::this_thread::get_id() != uiThread) wrongThread = true;
                if (onUiThread) onUiThread();
                ++served;
            });
        }
    }

private:
    const int calls_;
};

TEST(Synchronize, ServedByTheRunningEventLoop) {
    // Many workers at once: a lost wake-up would leave one of them blocked for good.
    constexpr int kWorkers = 8;
    constexpr int kCalls = 200;
    std::vector<std::unique_ptr<SyncWorker>> workers;
    workers.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back(TThread::Create<SyncWorker>(false, kCalls));
    const bool allDone = rvgui::waitUntil(
        [&] {
            for (const auto& w : workers) {
                if (!w->Finished()) return false;
            }
            return true;
        },
        30s);
    EXPECT_TRUE(allDone) << "the event loop did not serve every synchronous call";
    for (const auto& w : workers) {
        EXPECT_EQ(w->served.load(), kCalls);
        EXPECT_FALSE(w->wrongThread.load());
    }
}

TEST(Synchronize, ServedWhileAModalDialogIsOpen) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("modal"), QStringLiteral("waiting"));
    std::unique_ptr<SyncWorker> worker(TThread::Create<SyncWorker>(true));
    QWidget* modalSeen = nullptr;
    worker->onUiThread = [&] { modalSeen = QApplication::activeModalWidget(); };

    // Nothing pumps events before exec(), so only the dialog's own loop can serve the call.
    worker->Start();
    QTimer closer;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    QObject::connect(&closer, &QTimer::timeout, &box, [&] {
        if (worker->served.load() > 0 || std::chrono::steady_clock::now() > deadline) box.done(0);
    });
    closer.start(5);
    box.exec();
    closer.stop();

    EXPECT_EQ(worker->served.load(), 1);
    EXPECT_EQ(modalSeen, &box);
    EXPECT_FALSE(worker->wrongThread.load());
}

// --- ending the process ------------------------------------------------------------------

TEST(Run, EndsTheProcessAtOnceWhenTheMainFormCloses) {
    struct Case {
        const char* mode;
        const char* expectedOutput;
        QStringList more = {};   // further arguments
    };
    // "sync": the worker is left blocked in a synchronous call; "busy": it never looks at its
    // terminate flag; "wait": a handler waits for it for good; "none": no worker, the
    // ordinary return from main. The programs take no
    // command line: options Qt would act on change nothing (a platform that does not exist
    // would end the process before its window showed).
    const Case cases[] = {
        {"sync", "worker synchronized\nmain form closed\n"},
        {"busy", "worker running\nmain form closed\n"},
        {"none", "main form closed\n"},
        // Closed while a handler waits for the worker: the close is served during the wait.
        {"wait", "worker running\nwaiting for the worker\nmain form closed\n"},
        {"none",
         "main form closed\n",
         {QStringLiteral("-platform"), QStringLiteral("no-such-platform"),
          QStringLiteral("-stylesheet"), QStringLiteral("/no/such/file.qss")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(RV_UI_EXIT_PROBE),
                    QStringList{QString::fromLatin1(c.mode)} + c.more);
        ASSERT_TRUE(probe.waitForStarted(30000));
        // A bound for a broken build (a hang), not a speed requirement.
        const bool finished = probe.waitForFinished(60000);
        if (!finished) {
            probe.kill();
            probe.waitForFinished();
        }
        ASSERT_TRUE(finished) << "the probe did not end after its main form closed";
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()),
                  QString::fromLatin1(c.expectedOutput));
    }
}

}   // namespace
