#include "ui/Application.h"

#include "ui/Dialogs.h"

#include "rtl/SysUtils.h"
#include "rtl/Thread.h"
#include "ui/UiWait.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QtGlobal>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace {

TApplication theApplication;

// --- the exception guard ---------------------------------------------------------------

// Every event of the process passes notify(), so this is where an exception leaving any
// handler (a timer, a posted call, a control's event) is caught and shown.
//
// Qt's Gui and Widgets libraries are built without exception support but with unwind
// tables: an exception can unwind through their frames to here, but skips their local
// destructors. Qt Core restores its signal-emission state itself. That is why the controls
// that call the programs' handlers (TButton) catch at that call with RunGuarded, which
// shows the error the same way; this guard is for everything else.
class GuardedApplication final : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        std::exception_ptr error;
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            error = std::current_exception();
        }
        // Shown outside the catch block: the dialog runs a nested event loop.
        Application->HandleException(error);
        return true;
    }
};

// --- serving worker threads' synchronous calls -------------------------------------------

const QEvent::Type kSynchronizeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Shared between the wake hook (any thread) and the UI thread, which clears target before
// it frees the pump.
struct WakeTarget {
    std::mutex mutex;
    QObject* target = nullptr;
    std::atomic<bool> pending{false};
};

std::shared_ptr<WakeTarget>& wakeTarget() {
    static auto target = std::make_shared<WakeTarget>();
    return target;
}

class SyncPump final : public QObject {
public:
    explicit SyncPump(std::shared_ptr<WakeTarget> wake) : wake_(std::move(wake)) {}

    bool event(QEvent* e) override {
        if (e->type() != kSynchronizeEvent) return QObject::event(e);
        // Clear first: a call queued from now on posts a new event, one queued before is
        // run by this CheckSynchronize.
        wake_->pending.store(false);
        TThread::CheckSynchronize();
        return true;
    }

private:
    std::shared_ptr<WakeTarget> wake_;
};

void installWakeHook(QObject* pump) {
    auto wake = wakeTarget();
    {
        std::lock_guard lock(wake->mutex);
        wake->target = pump;
    }
    // Posted events are delivered by every event loop of the UI thread, modal ones included.
    TThread::SetWakeMainThread([wake] {
        if (wake->pending.exchange(true))
            return;   // one event is on its way and will run this call too
        std::lock_guard lock(wake->mutex);
        if (wake->target) QCoreApplication::postEvent(wake->target, new QEvent(kSynchronizeEvent));
    });
}

void removeWakeHook() {
    TThread::SetWakeMainThread({});
    auto wake = wakeTarget();
    std::lock_guard lock(wake->mutex);
    wake->target = nullptr;
}

[[noreturn]] void endProcessNow() {
    // Workers end with the process. Freeing the forms would wait for them (their owners
    // release them), and static destructors would run under their feet.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(0);
}

// --- start-up without a display ----------------------------------------------------------

const char* const kNoDisplay = "cannot open a display: set DISPLAY or run under Xvfb\n";

[[noreturn]] void noDisplay() {
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    ::_exit(1);
}

// Whether a platform that shows windows on a display has one to connect to. Qt takes
// QT_QPA_PLATFORM as "name[:options]", or several separated by ';' tried in turn; unset, it
// picks xcb (or wayland in a Wayland session). Platforms that need no display are left to Qt.
bool displayAvailable() {
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    if (platforms.trimmed().isEmpty()) return x11 || wayland;
    for (const QByteArray& entry : platforms.split(';')) {
        const QByteArray name = entry.split(':').first().trimmed();
        if (name == "xcb") {
            if (x11) return true;
        } else if (name.startsWith("wayland")) {
            if (wayland) return true;
        } else if (!name.isEmpty()) {
            return true;
        }
    }
    return false;
}

// Qt's messages while the application object starts. A platform that fails to start makes Qt
// print several lines and abort with a core dump; the person needs one line and an exit code.
// Everything else is passed on once the start is over.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

std::vector<HeldMessage>& heldMessages() {
    static std::vector<HeldMessage> held;
    return held;
}

void holdStartUpMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) noDisplay();
    heldMessages().push_back({type, QByteArray(context.file), QByteArray(context.function),
                              QByteArray(context.category), context.line, text});
}

void passOnHeldMessages() {
    auto held = std::move(heldMessages());
    heldMessages().clear();
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        qt_message_output(m.type, context, m.text);
    }
}

// --- fonts -------------------------------------------------------------------------------

void registerTahoma() {
    bool regular = false;
    for (const char* path :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        if (!QFile::exists(QString::fromLatin1(path))) continue;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
        if (id >= 0 &&
            QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Tahoma")))
            regular = true;
    }
    if (regular) {
        // The dialogs (prompt, error messages) use the windows' font: Tahoma 8 pt.
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(11);
        QApplication::setFont(font);
    }
}

QString messageOf(const std::exception& e) {
    if (const auto* rtl = dynamic_cast<const Exception*>(&e))
        return QString::fromStdString(rtl->Message());
    return QString::fromUtf8(e.what());
}

}   // namespace

TApplication* Application = &theApplication;

void TApplication::EndProcessNow() {
    endProcessNow();
}

void TApplication::Initialize(int& argc, char** argv) {
    if (app_) return;
    TThread::SetMainThread();
    // The programs take no command line: Qt hears the program's name only, so options of its
    // own (-platform, -style, -stylesheet, ...) change nothing either.
    qtArgv_[0] = (argc > 0 && argv) ? argv[0] : nullptr;
    qtArgv_[1] = nullptr;
    qtArgc_ = qtArgv_[0] ? 1 : 0;
    if (!displayAvailable()) noDisplay();
    const QtMessageHandler previous = qInstallMessageHandler(holdStartUpMessage);
    app_ = new GuardedApplication(qtArgc_, qtArgv_);
    qInstallMessageHandler(previous);
    passOnHeldMessages();
    // The end of the loop is decided by the main form (and Terminate), not by whichever
    // window happens to close last.
    QApplication::setQuitOnLastWindowClosed(false);
    if (Title.isEmpty()) {
        Title = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        if (Title.isEmpty() && argc > 0 && argv && argv[0])
            Title = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    }
    registerTahoma();
    syncPump_ = new SyncPump(wakeTarget());
    installWakeHook(syncPump_);
    rvui::InstallWaits();
}

void TApplication::Keep(std::function<void()> release) {
    owned_.push_back(std::move(release));
}

void TApplication::AdoptMainForm(QWidget* form) {
    mainForm_ = form;
    if (app_ && form->testAttribute(Qt::WA_SetWindowIcon))
        QApplication::setWindowIcon(form->windowIcon());
}

int TApplication::Run() {
    if (app_ && !terminated_) {
        if (mainForm_) mainForm_->show();
        running_ = true;
        QApplication::exec();
        running_ = false;
    }
    if (TThread::RunningCount() > 0) EndProcessNow();
    Finalize();
    return 0;
}

void TApplication::Terminate() {
    terminated_ = true;
    if (running_) QCoreApplication::exit(0);
}

void TApplication::MainFormClosed() {
    Terminate();
}

void TApplication::ShowException(const std::exception& e) {
    const QString text = messageOf(e);
    if (!app_) {
        std::cerr << text.toStdString() << std::endl;
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Critical, Title, text, QMessageBox::Ok, DialogParent());
    box->setTextFormat(Qt::PlainText);
    ExecOwned(box);
}

void TApplication::HandleException(const std::exception_ptr& e) noexcept {
    if (!e) return;
    try {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            ShowException(ex);
        } catch (...) {
            ShowException(std::runtime_error("Unknown exception"));
        }
    } catch (...) {
        // Showing the error failed (out of memory); nothing better is left to do.
    }
}

void TApplication::RunGuarded(const std::function<void()>& handler) noexcept {
    std::exception_ptr error;
    try {
        if (handler) handler();
        return;
    } catch (...) {
        error = std::current_exception();
    }
    HandleException(error);
}

void TApplication::Finalize() {
    // From here on a release waits without the event loop (only with no worker running, so
    // it does not wait at all), and data operations run on this thread.
    if (app_) rvui::RemoveWaits();
    while (!owned_.empty()) {
        auto release = std::move(owned_.back());
        owned_.pop_back();
        release();
    }
    mainForm_ = nullptr;
    if (!app_) return;
    removeWakeHook();
    delete syncPump_;
    syncPump_ = nullptr;
    delete app_;
    app_ = nullptr;
}
