#pragma once
// Guards for the data layer's process-wide state: the one TFDManager of the process and the
// UI wait runner. A test that changes either through these gives it back however the test
// ends, so a failed assertion cannot leave a reset manager or a test's hooks to the next test.
// UI thread only, like what they guard.

#include "data/Manager.h"
#include "data/UiWait.h"

#include <functional>
#include <string>
#include <utility>

namespace rvtest {

/// Resets the process-wide manager (FDManager()) now; restore() or the end of the scope puts
/// it back: reset again, its two definition file names as they were, then `reregister` (for
/// example the data module's start-up, which adds its definition). restore() runs once.
class ManagerReset {
public:
    explicit ManagerReset(std::function<void()> reregister = {})
        : reregister_(std::move(reregister)),
          driverFile_(FDManager().DriverDefFileName()),
          connectionFile_(FDManager().ConnectionDefFileName()) {
        FDManager().ResetForTesting();
    }
    ~ManagerReset() {
        try {
            restore();
        } catch (...) {
            // A destructor must not throw; the next test sees what failed here.
        }
    }
    ManagerReset(const ManagerReset&) = delete;
    ManagerReset& operator=(const ManagerReset&) = delete;

    void restore() {
        if (restored_) return;
        restored_ = true;
        TFDManager& m = FDManager();
        m.ResetForTesting();
        m.SetDriverDefFileName(driverFile_);
        m.SetConnectionDefFileName(connectionFile_);
        if (reregister_) reregister_();
    }

private:
    std::function<void()> reregister_;
    std::string driverFile_, connectionFile_;
    bool restored_ = false;
};

/// Wraps the UI wait runner in force (data/UiWait.h) for its lifetime: `before` runs on the
/// calling thread each time a data operation is handed to the runner, then the runner runs it.
/// The runner in force before comes back however the test ends.
class ScopedUiWaitRunner {
public:
    explicit ScopedUiWaitRunner(std::function<void()> before) : previous_(CurrentUiWaitRunner()) {
        SetUiWaitRunner([inner = previous_, before = std::move(before)](
                            const std::function<void()>& op, const std::function<void()>& cancel) {
            before();
            inner(op, cancel);
        });
    }
    ~ScopedUiWaitRunner() { SetUiWaitRunner(std::move(previous_)); }
    ScopedUiWaitRunner(const ScopedUiWaitRunner&) = delete;
    ScopedUiWaitRunner& operator=(const ScopedUiWaitRunner&) = delete;

private:
    UiWaitRunner previous_;
};

}   // namespace rvtest
