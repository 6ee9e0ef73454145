#pragma once
// A connection opened through a named definition of the manager: a façade over one session
// with the server (data/mysql/Session), opened again on the next use after it was lost.
//
// Thread rule: a connection and everything made from it (queries, data sources) is used by one
// thread at a time — the thread that opened it, or later the thread it was handed to.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace drv {
class Session;
}

/// What a connection tells the objects made from it when its session goes away.
class TFDConnectionClient {
public:
    /// Drop every handle made from the session. `closing`: the connection's owner closes it
    /// (open results close too); otherwise the session was lost, and a fresh one will be
    /// opened on the next use (what was fetched may stay).
    virtual void SessionEnding(drv::Session& s, bool closing) noexcept = 0;
    /// The connection is being destroyed: forget it.
    virtual void ConnectionGone() noexcept = 0;

protected:
    ~TFDConnectionClient() = default;
};

class TFDConnection {
public:
    TFDConnection();
    ~TFDConnection();   // closes the connection; attached queries are told first
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    std::string ConnectionDefName;

    bool Connected() const noexcept { return session_ != nullptr; }
    /// Opening resolves ConnectionDefName through the process-wide manager; no login prompt.
    /// Failures are EMySQLNativeException (server/client code and message) or EFDException.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // Transactions (autocommit is on otherwise).
    void StartTransaction();
    void Commit();
    void Rollback() noexcept;
    bool InTransaction() const noexcept { return inTransaction_; }

    /// Runs one statement without parameters; returns the affected rows.
    uint64_t ExecSQLDirect(const std::string& sql);

    unsigned long ServerThreadId() const;
    /// What the open session's server allows in one packet, and whether it offers the
    /// native bulk protocol.
    unsigned long MaxAllowedPacket() const;
    bool BulkSupported() const;

    // For the layer's own use.
    /// The open session; opened first when the connection is closed.
    drv::Session& Session();
    /// The session died (the connection was lost): it is dropped, clients are told, and the
    /// next use opens a fresh one.
    void SessionLost() noexcept;
    /// A second connection with this one's definition (for writes while a result streams).
    std::unique_ptr<TFDConnection> OpenSibling() const;

    void Attach(TFDConnectionClient* c);
    void Detach(TFDConnectionClient* c) noexcept;

private:
    void EndSession(bool closing) noexcept;

    std::unique_ptr<drv::Session> session_;
    bool inTransaction_ = false;
    std::vector<TFDConnectionClient*> clients_;
};

/// Waiting on the UI thread: the GUI layer installs these; the data layer calls them around
/// operations it runs on the UI thread (fetching rows, writing edits), never on workers.
struct WaitCursorHooks {
    std::function<void()> begin;   // show the wait cursor
    std::function<void()> end;
};
void SetWaitCursorHooks(WaitCursorHooks hooks);

/// Runs `op` (a data operation of the UI thread) to its end while the window stays painted
/// and a close request is heard; calls `cancel` (on the UI thread) when `op` takes too long,
/// after which `op` soon fails as a lost connection. Unset: `op` runs directly.
using UiWaitRunner =
    std::function<void(const std::function<void()>& op, const std::function<void()>& cancel)>;
void SetUiWaitRunner(UiWaitRunner runner);

/// Runs a data operation with the wait cursor; on the UI thread through the UI wait runner,
/// with the session `op` stores in `s` cut when the runner cancels it.
void RunWaitingOperation(const std::atomic<drv::Session*>& s, const std::function<void()>& op);

/// RAII: shows the wait cursor for its lifetime when constructed on the UI thread.
class WaitCursorScope {
public:
    WaitCursorScope();
    ~WaitCursorScope();
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;

private:
    bool active_ = false;
};
