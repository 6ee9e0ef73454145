#include "data/UiWait.h"

#include "data/Errors.h"
#include "data/mysql/Session.h"
#include "rtl/Thread.h"

#include <string>
#include <utility>

namespace {

UiWaitRunner& Runner() {
    static UiWaitRunner runner;
    return runner;
}

// UI thread only.
bool running = false;

}   // namespace

void SetUiWaitRunner(UiWaitRunner runner) {
    Runner() = std::move(runner);
}

const UiWaitRunner& CurrentUiWaitRunner() {
    return Runner();
}

bool UiOperationRunning() noexcept {
    return running && TThread::IsMainThread();
}

void RunWaitingOperation(const std::atomic<drv::Session*>& s, const std::function<void()>& op) {
    if (!TThread::IsMainThread() || !Runner()) {
        op();
        return;
    }
    if (running) throw EFDException("The data set is busy with another operation; try again");
    struct Running {
        Running() { running = true; }
        ~Running() { running = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } scope;
    // Both written on the UI thread (cancel) or on the helper thread before it ends (the
    // failure), read here after the runner has joined it.
    bool cancelled = false;
    std::string givenUp;
    const auto watched = [&] {
        try {
            op();
        } catch (const EFDConnectionLost&) {
            // Looked at where the call failed, while the session surely still exists.
            if (drv::Session* current = s.load(); current != nullptr && current->GivenUp())
                givenUp = current->GivenUpMessage();
            throw;
        }
    };
    try {
        Runner()(watched, [&] {
            cancelled = true;
            if (drv::Session* current = s.load()) current->CancelStatement();
        });
    } catch (...) {
        if (!givenUp.empty()) throw EFDConnectionLost(2013, "HY000", givenUp);
        if (cancelled) throw EFDCancelled();
        throw;
    }
}
