#pragma once
// One session with the server: the client handle (owned), how it was opened, what the server
// offers, and the statements of its own that the layer sends (session settings, transactions).
//
// Thread rule: used by one thread at a time, like the connection that owns it.

#include "data/Errors.h"

#include "data/DefinitionFiles.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct st_mysql;
struct ClientLib;
struct ResolvedConnectionDef;

namespace drv {

struct SessionCloser {
    const ClientLib* lib = nullptr;
    void operator()(st_mysql* m) const noexcept;
};
using SessionHandle = std::unique_ptr<st_mysql, SessionCloser>;

class Session {
public:
    /// Opens a session for the definition: its hosts in order, skipping one that refuses the
    /// connection or answers that it is not ready (a cluster node outside the primary
    /// component); the error of the last host tried when none takes it.
    /// A host of a list found dead (refused, not ready, no greeting within the login
    /// timeout) is tried after the others by every session the process opens in the next
    /// 30 s, so that a hung host costs its timeout once, not once per connection.
    static std::unique_ptr<Session> Open(const ResolvedConnectionDef& def);
    /// Forgets the hosts found dead (for a caller that knows they are back).
    static void ForgetDeadHosts() noexcept;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    st_mysql* Handle() const noexcept { return handle_.get(); }
    const ClientLib& Lib() const noexcept { return *lib_; }
    unsigned long MaxAllowedPacket() const noexcept { return maxAllowedPacket_; }
    bool BulkSupported() const noexcept { return bulkSupported_; }
    /// The server is a Galera cluster node with replication on (@@wsrep_on).
    bool GaleraNode() const noexcept { return galera_; }
    uint64_t MaxWriteSetBytes() const noexcept { return maxWriteSet_; }
    unsigned long ThreadId() const;
    /// The host (and port) this session reached.
    const std::string& HostLabel() const noexcept { return hostLabel_; }
    /// The definition it was opened with (for a side session of the same definition).
    const ResolvedConnectionDef& Definition() const noexcept { return *def_; }

    /// Runs one statement without parameters; a result it yields is read and dropped.
    uint64_t Exec(std::string_view sql);
    /// A session setting that servers without it may refuse: errors are ignored.
    void ExecBestEffort(std::string_view sql) noexcept;
    /// The first column of the first row, or empty when there is none or it is NULL.
    std::string Scalar(std::string_view sql);
    /// The server's status after the last reply says a transaction is open.
    bool ServerInTransaction() const;
    /// After every statement sent inside a transaction: a server may end a transaction on its
    /// own and still answer OK (a cluster node that lost a certification conflict answers the
    /// statement in flight so); what follows would then run in autocommit. Throws the
    /// server's deadlock error (TransactionLostError) when no transaction is open any more.
    void CheckInTransaction() const;
    /// Commits the open transaction. A connection lost before the answer came throws
    /// EFDCommitInDoubt: the server may have stored it or not.
    void Commit();
    /// Warnings the last statement left.
    unsigned WarningCount() const;
    /// The first warning (not a note) the last statement left, as the server words it; empty
    /// when there is none.
    std::string FirstWarning();

    /// The client's current error as an exception (a connection-lost type where it is one).
    [[noreturn]] void ThrowError(const char* what) const;

    /// The settings of a session that grid edits are written over (a short lock wait), once
    /// per session, before its first edit (see Session.cpp).
    void PrepareForEdits() noexcept;
    /// The settings of a session a grid reads over, once per session, before its first read:
    /// causal reads on a Galera node; nothing (no round trip) on a single server.
    void PrepareForGridReads() noexcept;

    /// Cuts the socket under a blocked read or write (from any thread): the call in progress
    /// fails as a lost connection. The session is unusable afterwards.
    void Abort() const noexcept;

    /// Ends the statement this session runs, on the server (KILL QUERY over a short-lived side
    /// connection to the same host); callable from any thread. The call in progress then fails
    /// with the server's "Query execution was interrupted", and the session stays usable.
    /// Does nothing when no side connection can be opened.
    void CancelStatement() const noexcept;

    /// The liveness watch (Liveness.h) gave this session up: its server stopped answering, and
    /// the watch cut the socket. Any thread.
    bool GivenUp() const noexcept { return watch_.givenUp.load(); }
    /// "The server at host:port does not answer": what a given-up session's failure says.
    std::string GivenUpMessage() const { return DoesNotAnswer(hostLabel_); }
    static std::string DoesNotAnswer(const std::string& hostLabel);

    /// What the liveness watch knows of the session. Written by the session's thread (through
    /// AwaitingReply) and the watch; read by the watch.
    struct WatchState {
        std::atomic<int> depth{0};         // AwaitingReply scopes open
        std::atomic<int64_t> sinceNs{0};   // steady clock at the outermost one
        std::atomic<bool> givenUp{false};
        int64_t lastProbeNs = 0;   // the watch's own, under its lock
    };
    WatchState& Watch() const noexcept { return watch_; }
    const HostPort& Host() const noexcept { return host_; }
    /// The socket's descriptor (-1 when unknown); fixed once the session is open.
    int Socket() const noexcept { return socket_; }

private:
    Session() = default;
    const ClientLib* lib_ = nullptr;
    SessionHandle handle_;
    unsigned long maxAllowedPacket_ = 0;
    bool bulkSupported_ = false;
    bool galera_ = false;
    uint64_t maxWriteSet_ = 0;
    std::string hostLabel_;
    std::unique_ptr<ResolvedConnectionDef> def_;
    bool editsPrepared_ = false;
    bool gridReadsPrepared_ = false;
    int socket_ = -1;
    HostPort host_;
    unsigned long threadId_ = 0;
    mutable WatchState watch_;
};

/// For its lifetime the session waits for a reply from its server (a statement, a fetch, a
/// commit): the liveness watch looks at it only then. Put around every call that blocks on the
/// server; nested scopes count as one.
class AwaitingReply {
public:
    explicit AwaitingReply(const Session& s) noexcept;
    ~AwaitingReply();
    AwaitingReply(const AwaitingReply&) = delete;
    AwaitingReply& operator=(const AwaitingReply&) = delete;

private:
    Session::WatchState& w_;
};

/// Whether the server at `host` answers a short-lived side connection of the definition (a
/// login and a ping), each step waiting at most `seconds`. An error the server itself sends
/// (too many connections, access denied) is an answer too.
bool ServerAnswers(const ResolvedConnectionDef& def, const HostPort& host,
                   unsigned seconds) noexcept;

/// A transaction that cannot be forgotten: rolled back unless Commit() ran.
class TransactionGuard {
public:
    explicit TransactionGuard(Session& s);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;
    /// Session::CheckInTransaction, then Session::Commit; afterwards nothing is rolled back,
    /// whatever the outcome (a COMMIT that failed has ended the transaction already).
    void Commit();

private:
    Session& s_;
    bool done_ = false;
};

/// Streaming replication on a Galera node for the scope's statements: the write set goes to
/// the cluster in fragments of a few MB instead of as one (whose ceiling, wsrep_max_ws_size,
/// would refuse a very large transaction). Still one transaction: all or nothing. Does
/// nothing when `on` is false or the server is no Galera node.
class StreamingReplication {
public:
    StreamingReplication(Session& s, bool on) noexcept;
    ~StreamingReplication();
    StreamingReplication(const StreamingReplication&) = delete;
    StreamingReplication& operator=(const StreamingReplication&) = delete;

private:
    Session& s_;
    bool on_;
};

/// The error a transaction that the server ended on its own fails with.
EMySQLNativeException TransactionLostError();

}   // namespace drv
