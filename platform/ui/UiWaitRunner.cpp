#include "ui/UiWaitRunner.h"

#include "data/Connection.h"
#include "ui/Application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace rvui {
namespace {

// One data operation at a time: an operation started from inside another's wait (a timer
// of the view asking for more rows) runs after it, over the same connection.
std::mutex& OperationMutex() {
    static std::mutex m;
    return m;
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
    // `op` stays valid: this frame does not return before the thread has ended.
    std::thread worker([state, &op] {
        {
            std::lock_guard lock(OperationMutex());
            try {
                op();
            } catch (...) {
                state->error = std::current_exception();
            }
        }
        state->done.store(true);
        // Wakes the waiting loop, which then sees the operation has ended. A plain event, made
        // here and freed inside Qt, like the workers' wake-up (no functor crosses threads).
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::None));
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
    // As a release of a worker waits: painted, timers running, input dropped, a close ends the
    // program at once even while the operation's thread is still blocked on the server.
    WaitShowingWindows([&] { return state->done.load(); });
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
