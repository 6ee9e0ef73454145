#pragma once
// A connection opened through a named definition of the manager.
//
// Thread rule: a connection and everything made from it (queries, data sources) is used by one
// thread at a time — the thread that opened it, or later the thread it was handed to.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct st_mysql;
struct ClientLib;
struct ResolvedConnectionDef;
class TFDQuery;

class TFDConnection {
public:
    TFDConnection();
    ~TFDConnection();  // closes the connection; attached queries are detached first
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    std::string ConnectionDefName;

    bool Connected() const noexcept { return mysql_ != nullptr; }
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

    // For the layer's own use.
    st_mysql* Handle() const;  // throws when not connected
    const ClientLib& Lib() const;
    unsigned long MaxAllowedPacket() const noexcept { return maxAllowedPacket_; }
    bool BulkSupported() const noexcept { return bulkSupported_; }
    unsigned long ServerThreadId() const;
    [[noreturn]] void ThrowError(const char* what) const;
    /// A second connection with this one's definition (for writes while a result streams).
    std::unique_ptr<TFDConnection> OpenSibling() const;

    void Attach(TFDQuery* q);
    void Detach(TFDQuery* q) noexcept;

private:
    st_mysql* mysql_ = nullptr;
    const ClientLib* lib_ = nullptr;
    unsigned long maxAllowedPacket_ = 0;
    bool bulkSupported_ = false;
    bool inTransaction_ = false;
    std::vector<TFDQuery*> queries_;
};

/// Wait-cursor support: the GUI layer installs these; the data layer calls them around
/// operations it runs on the UI thread (fetching rows, writing edits), never on workers.
struct WaitCursorHooks {
    std::function<void()> begin;
    std::function<void()> end;
};
void SetWaitCursorHooks(WaitCursorHooks hooks);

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
