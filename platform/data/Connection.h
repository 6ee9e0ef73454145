#pragma once
// A connection opened through a named definition of the manager: a façade over one session
// with the server (data/mysql/Session), opened again on the next use after it was lost.
//
// Thread rule: a connection and everything made from it (queries, data sources) is used by one
// thread at a time — the thread that opened it, or later the thread it was handed to. A data
// operation the UI thread asks for runs on a helper thread while the UI thread waits
// (data/UiWait.h); for that time the helper thread is the one. docs/threads.md has the whole
// rule.

#include <cstdint>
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
    /// Fails with the server's deadlock error when the server ended the transaction on its
    /// own, and with EFDCommitInDoubt when the connection was lost before COMMIT's answer.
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
