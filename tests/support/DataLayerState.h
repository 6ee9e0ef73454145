#pragma once
// Guards for the data layer's process-wide state: the one TFDManager of the process and the
// wait-cursor hooks. A test that changes either through these gives it back however the test
// ends, so a failed assertion cannot leave a reset manager or a test's hooks to the next test.
// UI thread only, like what they guard.

#include "data/Connection.h"
#include "data/Manager.h"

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

/// Installs `during` as the wait-cursor hooks for its lifetime and `after` when it ends (the
/// data layer does not hand out the hooks it holds, so the caller names what comes back).
class ScopedWaitCursorHooks {
public:
    ScopedWaitCursorHooks(WaitCursorHooks during, WaitCursorHooks after)
        : after_(std::move(after)) {
        SetWaitCursorHooks(std::move(during));
    }
    ~ScopedWaitCursorHooks() { SetWaitCursorHooks(std::move(after_)); }
    ScopedWaitCursorHooks(const ScopedWaitCursorHooks&) = delete;
    ScopedWaitCursorHooks& operator=(const ScopedWaitCursorHooks&) = delete;

private:
    WaitCursorHooks after_;
};

}   // namespace rvtest
