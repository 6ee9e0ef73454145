#pragma once
// How the UI thread waits for the server: a data operation of the UI thread (a grid's fetch or
// edit) runs on a short-lived thread of its own while the UI thread goes on painting, running
// timers and serving the workers' synchronous calls. What the user types or clicks meanwhile
// is dropped, and a close of the main window ends the program at once. An operation that
// takes longer than the bound is cancelled (its connection is cut), so it soon fails as a lost
// connection, which the caller shows in the standard error dialog.

#include <chrono>

namespace rvui {

/// How long the UI thread waits for one data operation before it is cancelled.
inline constexpr std::chrono::milliseconds kUiDataOperationLimit{30000};

/// The bound in force: kUiDataOperationLimit, unless ROWVANE_UI_DATA_TIMEOUT_MS (read once,
/// a positive number of milliseconds) says otherwise.
std::chrono::milliseconds UiDataOperationLimit();

/// Installs the runner into the data layer (SetUiWaitRunner). A second call does nothing.
void InstallUiWaitRunner();

}   // namespace rvui
