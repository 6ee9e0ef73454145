// A program for the fault tests that need a real process. Built twice: linked with the full
// program's core (ProjectRowvane2) and with the single-purpose program's (ProjectRowvane).
// It replays the program's own start-up, then plays one scenario on timers as a person
// would, and writes what that person would have seen to stdout, one fact per line:
//
//   dialog: <text>       each message box, as it opens (its first button is then pressed)
//   status: <text>       full program: the status panel at the end
//   label: <text>        single program: the label at the end
//   bulk-error: <text>   full program: why the bulk-insert job failed (what the worker kept)
//   names-error: <text>  full program: why the names loader failed
//   names-rows: <n>      full program: rows the names grid shows at the end
//   closing              right before the main window is closed (after status/label)
//
// Scenarios, argv[1]:
//   report                 a bulk insert of 3 rows (full program: then OpenNames), then close
//   bulk <count> <go>      start a bulk insert of <count> rows; close once file <go> exists
//   load <go>              full program: OpenNames; close once <go> exists
//   wait <go>              full program: a bulk insert of 10 rows (the test holds the table
//                          locked), then a second one, whose click waits for the first job;
//                          prints "waiting" during that wait, and once <go> exists sends the
//                          window the close request a window manager would
//   pending-sync           a bulk insert of 5 rows whose synchronous calls the UI thread is
//                          never woken to serve; close as soon as the worker is blocked in
//                          one (prints "sync-pending" first)
//
// Its exit code is the program's; the tests expect 0, promptly, in every scenario.

#include "ArrayDMLThreadUnit.h"
#include "DataModule.h"
#include "GuiTest.h"
#include "MainUnit.h"
#include "rtl/Thread.h"
#include "ui/Application.h"
#include "ui/StyleManager.h"

#ifdef ROWVANE_FULL
#include "NamesThread.h"
#include "ui/DBGrid.h"
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

using namespace std::chrono_literals;

namespace {

void Say(const std::string& key) {
    std::printf("%s\n", key.c_str());
    std::fflush(stdout);
}

void Say(const std::string& key, QString value) {
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::printf("%s: %s\n", key.c_str(), value.toStdString().c_str());
    std::fflush(stdout);
}

[[maybe_unused]] QString MessageOf(const std::exception_ptr& e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("(unknown exception)");
    }
}

// Reports and closes every message box, from start-up on (the data module's create handler
// may show the standard error dialog before the event loop runs).
void WatchDialogs() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible() || box->property("rvSeen").toBool()) continue;
            box->setProperty("rvSeen", true);
            Say("dialog", box->text());
            const auto buttons = box->buttons();
            if (buttons.isEmpty())
                box->reject();
            else
                buttons.first()->click();
        }
    });
    timer->start(10);
}

// The window's one result text: the status panel, or the label.
void SayResult() {
#ifdef ROWVANE_FULL
    Say("status", Form1->StatusBar1->Panels[0]->Text());
#else
    Say("label", Form1->myLabel->text());
#endif
}

void Close() {
    Say("closing");
    Form1->close();
}

// Closes the main window once the test has created the file `go`.
void CloseWhenTold(const std::string& go) {
    auto* timer = new QTimer(Form1);
    QObject::connect(timer, &QTimer::timeout, [timer, go] {
        std::error_code ec;
        if (!std::filesystem::exists(go, ec)) return;
        timer->stop();
        SayResult();
        Close();
    });
    timer->start(10);
}

[[maybe_unused]] bool PromptOpen() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QInputDialog*>(w) != nullptr && w->isVisible()) return true;
    return false;
}

void AddRecords(const QString& answer) {
    rvgui::answerNextPrompt(answer);
    rvgui::clickButton(Form1->AddRecords);
}

bool BulkDone() {
#ifdef ROWVANE_FULL
    return ArrayDMLThread != nullptr && ArrayDMLThread->Finished();
#else
    return TThread::RunningCount() == 0;
#endif
}

void Report() {
    AddRecords(QStringLiteral("3"));
    if (!rvgui::waitUntil(BulkDone, 60s)) Say("timeout", QStringLiteral("bulk insert"));
#ifdef ROWVANE_FULL
    Say("bulk-error", MessageOf(ArrayDMLThread->FatalException()));
    rvgui::clickButton(Form1->bOpenNames);
    if (!rvgui::waitUntil([] { return NamesThread != nullptr && NamesThread->Finished(); }, 60s))
        Say("timeout", QStringLiteral("names loader"));
    Say("names-error", MessageOf(NamesThread->FatalException()));
    Say("names-rows", QString::number(Form1->DBGridNames->model()->rowCount()));
#endif
    SayResult();
    Close();
}

void Play(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "report";
    if (scenario == "report") {
        Report();
    } else if (scenario == "bulk" && argc > 3) {
        CloseWhenTold(argv[3]);
        AddRecords(QString::fromUtf8(argv[2]));
#ifdef ROWVANE_FULL
    } else if (scenario == "wait" && argc > 2) {
        static bool second = false;
        auto* timer = new QTimer(Form1);
        QObject::connect(timer, &QTimer::timeout, [timer, go = std::string(argv[2])] {
            // Timers fire inside the prompt's loop (while it shows) and inside the wait.
            if (!second || PromptOpen()) return;
            static bool said = false;
            if (!std::exchange(said, true)) Say("waiting");
            std::error_code ec;
            if (!std::filesystem::exists(go, ec)) return;
            timer->stop();
            SayResult();
            Say("closing");
            QCloseEvent request;
            QCoreApplication::sendEvent(Form1->windowHandle(), &request);
        });
        timer->start(10);
        AddRecords(QStringLiteral("10"));
        second = true;
        AddRecords(QStringLiteral("5"));
        Say("the wait ended");
    } else if (scenario == "load" && argc > 2) {
        CloseWhenTold(argv[2]);
        rvgui::clickButton(Form1->bOpenNames);
#endif
    } else if (scenario == "pending-sync") {
        // Queued calls are noted instead of waking the UI thread, so none is ever served.
        static std::atomic<bool> queued{false};
        TThread::SetWakeMainThread([] { queued = true; });
        auto* timer = new QTimer(Form1);
        QObject::connect(timer, &QTimer::timeout, [timer] {
            if (!queued) return;
            timer->stop();
            Say("sync-pending");
            Close();
        });
        timer->start(10);
        AddRecords(QStringLiteral("5"));
    } else {
        Say("unknown-scenario", QString::fromUtf8(scenario.c_str()));
        Close();
    }
}

}   // namespace

int main(int argc, char** argv) {
    // The program's start-up, step by step, with the dialog watch armed before the data module.
    Application->Initialize(argc, argv);
    Application->MainFormOnTaskBar = true;
    TStyleManager::TrySetStyle(QStringLiteral("Onyx Blue"), true);
    WatchDialogs();
    Application->CreateForm(Form1);
    Application->CreateForm(DataModule1);
    QTimer::singleShot(0, Form1, [argc, argv] { Play(argc, argv); });
    return Application->Run();
}
