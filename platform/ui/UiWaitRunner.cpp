#include "ui/UiWaitRunner.h"

#include "data/Connection.h"
#include "ui/Application.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace rvui {
namespace {

bool IsUserInput(QEvent::Type t) noexcept {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Drops user input for the windows that were there when the wait began. A close request
// is not input: it reaches the window and ends the program. A modal dialog that opens during
// the wait (a worker's synchronous call may show one) takes its input as usual: it runs a
// loop of its own, and the wait cannot end before it closes.
class InputBlocker final : public QObject {
public:
    InputBlocker() : modalAtStart_(QApplication::activeModalWidget()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (!IsUserInput(e->type())) return QObject::eventFilter(watched, e);
        return QApplication::activeModalWidget() == modalAtStart_.data();
    }

private:
    QPointer<QWidget> modalAtStart_;
};

// One data operation at a time: an operation started from inside another's wait (a timer
// of the view asking for more rows) runs after it, over the same connection.
std::mutex& OperationMutex() {
    static std::mutex m;
    return m;
}

[[noreturn]] void EndProcessNow() {
    // As TApplication::Run ends with workers still running: the blocked operation is not
    // waited for, and no destructor runs under its feet.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(0);
}

struct WaitState {
    std::atomic<bool> done{false};
    std::exception_ptr error;
};

void RunWhileUiWaits(const std::function<void()>& op, const std::function<void()>& cancel) {
    if (Application->Terminated() || QCoreApplication::instance() == nullptr) {
        op();
        return;
    }
    auto state = std::make_shared<WaitState>();
    QEventLoop loop;

    // `op` stays valid: this frame does not return before the thread has ended.
    QEventLoop* const loopPtr = &loop;
    std::thread worker([state, &op, loopPtr] {
        {
            std::lock_guard lock(OperationMutex());
            try {
                op();
            } catch (...) {
                state->error = std::current_exception();
            }
        }
        state->done.store(true);
        // The loop lives until this thread is joined.
        QMetaObject::invokeMethod(loopPtr, "quit", Qt::QueuedConnection);
    });

    bool cancelled = false;
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::CoarseTimer);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        if (cancelled || state->done.load()) return;
        cancelled = true;
        cancel();
    });
    const auto limit = UiDataOperationLimit();
    bound.start(static_cast<int>(std::min<long long>(limit.count(), 0x7fffffff)));

    {
        InputBlocker blocker;
        while (!state->done.load()) {
            loop.exec(QEventLoop::AllEvents);
            // The main window closed (or Terminate) while the server kept us waiting: the
            // program ends now, whatever the operation's thread is doing.
            if (!state->done.load() && Application->Terminated()) EndProcessNow();
        }
    }
    bound.stop();
    worker.join();
    if (state->error) std::rethrow_exception(state->error);
}

}   // namespace

std::chrono::milliseconds UiDataOperationLimit() {
    static const std::chrono::milliseconds limit = [] {
        if (const char* text = std::getenv("ROWVANE_UI_DATA_TIMEOUT_MS")) {
            char* end = nullptr;
            const long long ms = std::strtoll(text, &end, 10);
            if (end != text && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
        }
        return kUiDataOperationLimit;
    }();
    return limit;
}

void InstallUiWaitRunner() {
    static const bool installed = [] {
        SetUiWaitRunner(&RunWhileUiWaits);
        return true;
    }();
    (void)installed;
}

}   // namespace rvui
