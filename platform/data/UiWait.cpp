#include "data/UiWait.h"

#include "data/Errors.h"
#include "data/mysql/Session.h"
#include "rtl/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace {

// How long a statement may take to end after KILL QUERY before its connection is cut.
constexpr std::chrono::seconds kCancelGrace{3};

UiWaitRunner& Runner() {
    static UiWaitRunner runner;
    return runner;
}

}   // namespace

void SetUiWaitRunner(UiWaitRunner runner) {
    Runner() = std::move(runner);
}

const UiWaitRunner& CurrentUiWaitRunner() {
    return Runner();
}

void RunWaitingOperation(const std::atomic<drv::Session*>& s, const std::function<void()>& op) {
    if (!TThread::IsMainThread() || !Runner()) {
        op();
        return;
    }
    // Both written on the UI thread (cancel) or on the helper thread before it ends (the
    // failure), read here after the runner has joined it.
    bool cancelled = false, cut = false;
    std::string givenUp;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    const auto watched = [&] {
        struct Finish {
            std::mutex& m;
            std::condition_variable& c;
            bool& f;
            ~Finish() {
                {
                    std::lock_guard lock(m);
                    f = true;
                }
                c.notify_all();
            }
        } finish{mutex, changed, finished};
        try {
            op();
        } catch (const EFDConnectionLost&) {
            // Looked at where the call failed, while the session surely still exists.
            if (drv::Session* current = s.load(); current != nullptr && current->GivenUp())
                givenUp = current->GivenUpMessage();
            throw;
        }
    };
    // Esc: the statement is ended on the server; a server that does not end it (or a
    // statement it cannot interrupt) gets its connection cut after kCancelGrace, so the wait
    // the user ended does end. The session stays alive while `op` runs.
    const auto cancel = [&] {
        cancelled = true;
        drv::Session* current = s.load();
        if (current == nullptr) return;
        current->CancelStatement();
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, kCancelGrace, [&] { return finished; })) {
            cut = true;
            current->Abort();
        }
    };
    try {
        Runner()(watched, cancel);
    } catch (...) {
        if (!givenUp.empty()) throw EFDConnectionLost(2013, "HY000", givenUp);
        // Cut: the session is gone, which its owner learns from the type (it opens a fresh one).
        if (cut) throw EFDConnectionLost(2013, "HY000", EFDCancelled().Message());
        if (cancelled) throw EFDCancelled();
        throw;
    }
}
