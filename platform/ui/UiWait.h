#pragma once
// How the UI thread waits (the whole rule: docs/threads.md). Two kinds of wait, one behaviour:
// - a release that waits for a running worker (TThread::WaitFor on the UI thread);
// - a data operation the UI thread asks for (a grid's fetch, an edit's post), which runs on a
//   short-lived helper thread while the UI thread waits (data/UiWait.h).
// Meanwhile the windows go on painting, timers run, the workers' synchronous calls are served
// and dialogs they open work; the wait cursor is shown (pushed once per wait). Input aimed at
// the windows that were open when the wait began is kept, in order, and delivered once the
// wait is over — as a desktop queues input for a busy window — except input whose window is
// by then blocked by a modal dialog (it is dropped, as for a disabled window). No handler of
// those windows runs during the wait. Closing the main window ends the process at once.
//
// A data operation that takes longer than kSayWaitingAfter says so in the window ("Waiting for
// the server…"), and Esc ends it: its statement is ended on the server and it fails with
// "Cancelled by the user…"; nothing it would have written is stored.
//
// UI thread only.

#include <QString>

#include <chrono>
#include <functional>

namespace rvui {

/// How long a data operation runs before the window says that it waits for the server.
inline constexpr std::chrono::milliseconds kSayWaitingAfter{1000};
/// The object name of that note (a label over the focused control or the window).
inline constexpr char kWaitNoteName[] = "rvWaitNote";
/// Its texts: while waiting, and once Esc asked to end the wait.
QString WaitingText();
QString CancellingText();

/// Waits as described above until `ended()` is true; it is looked at again after each event,
/// so whatever ends the wait must post one (or a timer must fire). `onEscape`, when given, is
/// called (once) when the user presses Esc in one of the waiting windows; without it Esc is
/// kept like any key.
void WaitShowingWindows(const std::function<bool()>& ended,
                        const std::function<void()>& onEscape = {});

/// Makes both kinds of wait behave as above: installs TThread's wait hook and the data layer's
/// runner. TApplication::Initialize calls it; RemoveWaits (from Finalize) undoes it.
void InstallWaits();
void RemoveWaits();

}   // namespace rvui
