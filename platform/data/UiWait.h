#pragma once
// The one place the data layer meets the UI thread's wait (the whole rule: docs/threads.md).
//
// A data operation the UI thread asks for (a grid's fetch, an edit's post) does not run on the
// UI thread: RunWaitingOperation hands it to the runner the UI layer installs, which runs it on
// a short-lived helper thread of its own while the UI thread waits — painting, serving the
// workers' synchronous calls, keeping the user's input for afterwards — until it has ended.
// The helper thread is the only thread that touches the operation's connection meanwhile; the
// UI thread uses it again only after the operation has ended (and so after the helper
// thread's last write, which the runner's join publishes).
//
// Thread rule: UI thread, except where a function says otherwise. Workers may call
// RunWaitingOperation too: off the UI thread it runs the operation directly.

#include <atomic>
#include <functional>

namespace drv {
class Session;
}

/// The UI layer's runner: runs `op` to its end on a helper thread while the UI thread waits,
/// then returns (or rethrows what `op` threw). `cancel` is called at most once, when the user
/// ends the wait (Esc), on a thread of the runner's own (it may block for a while: it opens a
/// side connection) that the runner joins before it returns; `op` then fails soon after, and
/// the runner still waits for it.
using UiWaitRunner =
    std::function<void(const std::function<void()>& op, const std::function<void()>& cancel)>;
/// Installs the runner (empty: operations run on the calling thread).
void SetUiWaitRunner(UiWaitRunner runner);
/// The runner in force (for tests that look at the waits).
const UiWaitRunner& CurrentUiWaitRunner();

/// Runs a data operation. On the UI thread through the runner. `op` stores the session it
/// works on in `s` as soon as it has one; ending the wait (Esc) ends that session's running
/// statement on the server (KILL QUERY over a side connection; the connection is cut if the
/// statement has not ended 3 s later), and the operation then fails with EFDCancelled — nothing it
/// wrote stays, since every write runs in a transaction of its own. A session the liveness watch
/// gave up on (its server stopped answering) fails with the watch's message ("The server at
/// host:port does not answer"). Off the UI thread, or with no runner installed: `op()` directly.
///
/// One operation of a data set at a time: while one waits, the UI thread still runs timers and
/// synchronous calls, and what they ask of the same data set is refused (TFDQuery's busy_: a
/// fetch gets no rows now and the view asks again; a write fails with "busy"). Operations of
/// different data sets use different connections and may nest (each waits for its own).
void RunWaitingOperation(const std::atomic<drv::Session*>& s, const std::function<void()>& op);
