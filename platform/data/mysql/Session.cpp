#include "data/mysql/Session.h"

#include "data/DefinitionFiles.h"
#include "data/mysql/ClientLib.h"
#include "data/mysql/Liveness.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace drv {

namespace {

// No read or write timeout unless the definition names one (ReadTimeout=, WriteTimeout=): a
// statement may wait as long as its server works on it (a lock, a DDL, a large delete). A
// server that stops answering is found by the liveness watch (Liveness.cpp), which cuts the
// socket; the connect timeout (LoginTimeout=) stays.

// The login methods a session accepts. The first list never sends the password as it is
// (GSSAPI sends none at all); clear text and PAM's dialog, which do, are added only over TLS
// whose certificate was verified, where nobody but the server reads it.
constexpr char kSafeAuth[] =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,"
    "auth_gssapi_client";
constexpr char kSafeAuthOverVerifiedTls[] =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,"
    "auth_gssapi_client,mysql_clear_password,dialog";

// The client's refusal of a login method not in the list. Its own message names the wrong
// method (the one it began with, a letter cut off); this one says what the rule is.
constexpr unsigned kLoginMethodNotAllowed = 5010;   // CR_PLUGIN_NOT_ALLOWED
constexpr char kLoginMethodNotAllowedText[] =
    "The server asked for a login method that is not allowed here: one that sends the password "
    "as it is (clear text, PAM) is used only over TLS whose certificate was verified (SSLMode="
    "verify_ca or verify_identity, with SSLCA=), others not at all";

// Client codes for a host that is not there or not answering: try the next one.
bool HostUnreachable(unsigned code) {
    return code == 2002 || code == 2003 || code == 2005 || code == 2013 || code == 2026 ||
           code == 1047;   // ER_UNKNOWN_COM_ERROR: a cluster node not ready for clients
}

// Hosts of a list found dead lately, for the whole process: the sessions opened in the next
// kDeadHostPause try them after the others (and so, while another host takes them, not at
// all). A host that takes a session is forgotten at once.
constexpr auto kDeadHostPause = std::chrono::seconds(30);

class DeadHosts {
public:
    static DeadHosts& Instance() {
        static DeadHosts hosts;
        return hosts;
    }
    void Mark(const std::string& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        since_[key] = std::chrono::steady_clock::now();
    }
    void Forget(const std::string& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        since_.erase(key);
    }
    void ForgetAll() noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        since_.clear();
    }
    /// The hosts in their order, those found dead within the pause moved to the end.
    std::vector<HostPort> Ordered(std::vector<HostPort> hosts) {
        if (hosts.size() < 2) return hosts;
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        std::stable_partition(hosts.begin(), hosts.end(), [&](const HostPort& h) {
            const auto it = since_.find(Key(h));
            return it == since_.end() || now - it->second >= kDeadHostPause;
        });
        return hosts;
    }
    static std::string Key(const HostPort& h) { return h.host + ":" + std::to_string(h.port); }

private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> since_;
};

struct Attempt {
    SessionHandle handle;
    unsigned code = 0;
    std::string state, message;
};

Attempt Connect(const ClientLib& lib, const ResolvedConnectionDef& def, const HostPort& host) {
    Attempt a;
    a.handle = SessionHandle(lib.mysql_init(nullptr), SessionCloser{&lib});
    MYSQL* m = a.handle.get();
    if (m == nullptr) throw EFDException("Out of memory opening a connection");
    unsigned connectTimeout = def.loginTimeoutSeconds;
    lib.mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    unsigned readTimeout = def.readTimeoutSeconds;
    unsigned writeTimeout = def.writeTimeoutSeconds;
    if (readTimeout != 0) lib.mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    if (writeTimeout != 0) lib.mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    lib.mysql_options(m, MYSQL_SET_CHARSET_NAME, def.characterSet.c_str());
    unsigned int noLocalInfile = 0;
    lib.mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    // TCP to the host and port, "localhost" too, unless the definition names a socket: for
    // "localhost" the client library would otherwise take its default socket and reach
    // whichever server owns that, on any port. A named socket is the way in whatever the host.
    const bool bySocket = !def.socket.empty();
    unsigned proto = bySocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    lib.mysql_options(m, MYSQL_OPT_PROTOCOL, &proto);
    const bool tls = !def.sslMode.empty() && !SameText(def.sslMode, "disabled");
    const bool verified =
        SameText(def.sslMode, "verify_ca") || SameText(def.sslMode, "verify_identity");
    if (tls) {
        my_bool enforce = 1;
        lib.mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
        my_bool verify = verified ? 1 : 0;
        lib.mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        if (!def.sslCA.empty()) lib.mysql_options(m, MYSQL_OPT_SSL_CA, def.sslCA.c_str());
        if (!def.sslCert.empty()) lib.mysql_options(m, MYSQL_OPT_SSL_CERT, def.sslCert.c_str());
        if (!def.sslKey.empty()) lib.mysql_options(m, MYSQL_OPT_SSL_KEY, def.sslKey.c_str());
    }
    lib.mysql_options(m, MARIADB_OPT_RESTRICTED_AUTH,
                      verified ? kSafeAuthOverVerifiedTls : kSafeAuth);
    // FOUND_ROWS: an UPDATE reports the rows it matched, so a posted edit that sets a value
    // to what it already was still counts as having found its row.
    const unsigned long flags = CLIENT_FOUND_ROWS;
    if (lib.mysql_real_connect(m, bySocket ? "localhost" : host.host.c_str(), def.user.c_str(),
                               def.password.c_str(),
                               def.database.empty() ? nullptr : def.database.c_str(), host.port,
                               bySocket ? def.socket.c_str() : nullptr, flags) == nullptr ||
        lib.mysql_autocommit(m, 1) != 0) {
        a.code = lib.mysql_errno(m);
        a.state = lib.mysql_sqlstate(m);
        a.message =
            a.code == kLoginMethodNotAllowed ? kLoginMethodNotAllowedText : lib.mysql_error(m);
        a.handle.reset();
    }
    return a;
}

// A host that took the connection but sent no greeting within the connect timeout: the server
// does not answer (as the liveness watch would say of an open session), and the message says
// so in the same words. (A refused or unreachable host keeps the client's own message: its
// "(115)" is the connect call's errno, not a timeout.)
bool Unanswered(const Attempt& a) {
    return a.code == 2013;
}

[[noreturn]] void ThrowConnectFailure(const Attempt& a, const HostPort& host) {
    if (Unanswered(a))
        ThrowNativeError(2013, "HY000",
                         Session::DoesNotAnswer(host.host + ":" + std::to_string(host.port)));
    ThrowNativeError(a.code, a.state, a.message);
}

// A definition for a side connection to one host whose every wait is `seconds` at most.
ResolvedConnectionDef SideDefinition(const ResolvedConnectionDef& def, unsigned seconds) {
    ResolvedConnectionDef side = def;
    side.loginTimeoutSeconds = seconds;
    side.readTimeoutSeconds = seconds;
    side.writeTimeoutSeconds = seconds;
    return side;
}

}   // namespace

std::string Session::DoesNotAnswer(const std::string& hostLabel) {
    return "The server at " + hostLabel + " does not answer";
}

bool ServerAnswers(const ResolvedConnectionDef& def, const HostPort& host,
                   unsigned seconds) noexcept {
    try {
        const ClientLib& lib = ClientLib::Load(def.vendorLib);
        const Attempt a = Connect(lib, SideDefinition(def, seconds), host);
        if (!a.handle) {
            // Client codes of a host that is not there or sent nothing in time; anything else
            // (a server error, a refused login method) came from a server that answers.
            return !(a.code == 2002 || a.code == 2003 || a.code == 2006 || a.code == 2013);
        }
        return lib.mysql_ping(a.handle.get()) == 0 ||
               !IsConnectionLostCode(lib.mysql_errno(a.handle.get()));
    } catch (...) {
        return true;   // no verdict (out of memory, no library): the session is not cut
    }
}

void Session::CancelStatement() const noexcept {
    try {
        const Attempt a = Connect(*lib_, SideDefinition(*def_, def_->loginTimeoutSeconds), host_);
        if (!a.handle) return;
        const std::string kill = "KILL QUERY " + std::to_string(threadId_);
        lib_->mysql_real_query(a.handle.get(), kill.data(), kill.size());
    } catch (...) {
        // Nothing to cancel with; the statement runs on.
    }
}

void SessionCloser::operator()(st_mysql* m) const noexcept {
    if (m != nullptr && lib != nullptr) lib->mysql_close(m);
}

std::unique_ptr<Session> Session::Open(const ResolvedConnectionDef& def) {
    const ClientLib& lib = ClientLib::Load(def.vendorLib);
    DeadHosts& dead = DeadHosts::Instance();
    std::vector<HostPort> hosts = def.hosts;
    if (hosts.empty()) hosts.push_back(HostPort{def.server, def.port});
    hosts = dead.Ordered(std::move(hosts));
    Attempt last;
    for (size_t h = 0; h < hosts.size(); ++h) {
        const bool more = h + 1 < hosts.size();
        const std::string key = DeadHosts::Key(hosts[h]);
        Attempt a = Connect(lib, def, hosts[h]);
        if (!a.handle) {
            if (HostUnreachable(a.code)) dead.Mark(key);
            if (more && HostUnreachable(a.code)) {
                last = std::move(a);
                continue;
            }
            ThrowConnectFailure(a, hosts[h]);
        }
        std::unique_ptr<Session> s(new Session);
        s->lib_ = &lib;
        s->handle_ = std::move(a.handle);
        s->hostLabel_ = key;
        s->host_ = hosts[h];
        s->def_ = std::make_unique<ResolvedConnectionDef>(def);
        MYSQL* m = s->Handle();
        s->socket_ = static_cast<int>(lib.mysql_get_socket(m));
        s->threadId_ = lib.mysql_thread_id(m);
        // Watched from here on: the session's own settings below are round trips too.
        StartWatching(*s);
        size_t maxPacket = 0;
        lib.mariadb_get_infov(m, MARIADB_MAX_ALLOWED_PACKET, &maxPacket);
        unsigned long serverCaps = 0;
        unsigned long extCaps = 0;
        lib.mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_CAPABILITIES, &serverCaps);
        lib.mariadb_get_infov(m, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extCaps);
        s->bulkSupported_ = (serverCaps & CLIENT_MYSQL) == 0 &&
                            (extCaps & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
        // The server's own limit decides how large one packet may be.
        unsigned long serverMax = 0;
        try {
            serverMax = std::strtoul(s->Scalar("SELECT @@max_allowed_packet").c_str(), nullptr, 10);
        } catch (const EMySQLNativeException& e) {
            if (HostUnreachable(e.ErrorCode())) dead.Mark(key);
            if (more && HostUnreachable(e.ErrorCode())) continue;
            throw;
        }
        s->maxAllowedPacket_ = static_cast<unsigned long>(maxPacket);
        if (serverMax != 0 && (s->maxAllowedPacket_ == 0 || serverMax < s->maxAllowedPacket_))
            s->maxAllowedPacket_ = serverMax;
        if (s->maxAllowedPacket_ == 0) s->maxAllowedPacket_ = 1024 * 1024;
        // One statement, the session's own settings for every use:
        // - Every session is strict: a value the column would cut or change is refused by any
        //   server, not stored altered with a warning. Servers that know no sql_mode keep theirs.
        // - A result whose reader pauses (past its memory budget, without a key to go on by)
        //   leaves the server blocked writing it: the server's net_write_timeout (60 s by
        //   default) would drop the connection, so a session waits as long as the server
        //   allows (a server that stops answering is the liveness watch's to find). Set here,
        //   where a round trip is paid anyway, so that a grid's query is the first statement
        //   after the connect and its first rows wait for nothing else.
        s->ExecBestEffort(
            "SET SESSION sql_mode = CONCAT_WS(',', @@SESSION.sql_mode, "
            "'STRICT_ALL_TABLES'), net_write_timeout = 31536000");
        // A Galera node: its write-set ceiling, and whether it takes clients now.
        try {
            const AwaitingReply waiting(*s);
            if (lib.mysql_real_query(m, "SELECT @@wsrep_on, @@wsrep_max_ws_size", 38) == 0) {
                if (MYSQL_RES* r = lib.mysql_store_result(m)) {
                    if (MYSQL_ROW row = lib.mysql_fetch_row(r); row && row[0] && row[1]) {
                        s->galera_ = std::strcmp(row[0], "1") == 0 || SameText(row[0], "ON");
                        s->maxWriteSet_ = std::strtoull(row[1], nullptr, 10);
                    }
                    lib.mysql_free_result(r);
                }
            }
            if (s->galera_ && more) {
                std::string ready;
                if (lib.mysql_real_query(m, "SHOW STATUS LIKE 'wsrep_ready'", 30) == 0) {
                    if (MYSQL_RES* r = lib.mysql_store_result(m)) {
                        if (MYSQL_ROW row = lib.mysql_fetch_row(r); row && row[1]) ready = row[1];
                        lib.mysql_free_result(r);
                    }
                }
                if (!SameText(ready, "ON")) {
                    dead.Mark(key);
                    continue;
                }
            }
        } catch (...) {
            // Best effort, like the other session settings.
        }
        dead.Forget(key);
        return s;
    }
    ThrowNativeError(last.code, last.state, last.message);
}

void Session::ForgetDeadHosts() noexcept {
    DeadHosts::Instance().ForgetAll();
}

Session::~Session() {
    StopWatching(*this);
}

unsigned long Session::ThreadId() const {
    return lib_->mysql_thread_id(Handle());
}

void Session::ThrowError(const char* what) const {
    if (GivenUp()) ThrowNativeError(2013, "HY000", GivenUpMessage());
    MYSQL* m = Handle();
    const unsigned code = lib_->mysql_errno(m);
    std::string msg = lib_->mysql_error(m);
    if (msg.empty()) msg = std::string(what) + " failed";
    ThrowNativeError(code, lib_->mysql_sqlstate(m), msg);
}

uint64_t Session::Exec(std::string_view sql) {
    const AwaitingReply waiting(*this);
    MYSQL* m = Handle();
    if (lib_->mysql_real_query(m, sql.data(), sql.size()) != 0) ThrowError("query");
    // A statement may still produce a result (e.g. a SELECT run through ExecSQL): drain it.
    if (MYSQL_RES* r = lib_->mysql_store_result(m))
        lib_->mysql_free_result(r);
    else if (lib_->mysql_errno(m) != 0)
        ThrowError("query");
    return lib_->mysql_affected_rows(m);
}

void Session::ExecBestEffort(std::string_view sql) noexcept {
    const AwaitingReply waiting(*this);
    MYSQL* m = Handle();
    if (lib_->mysql_real_query(m, sql.data(), sql.size()) == 0)
        if (MYSQL_RES* r = lib_->mysql_store_result(m)) lib_->mysql_free_result(r);
}

std::string Session::Scalar(std::string_view sql) {
    const AwaitingReply waiting(*this);
    MYSQL* m = Handle();
    if (lib_->mysql_real_query(m, sql.data(), sql.size()) != 0) ThrowError("query");
    std::string out;
    MYSQL_RES* r = lib_->mysql_store_result(m);
    if (r == nullptr) {
        if (lib_->mysql_errno(m) != 0) ThrowError("query");
        return out;
    }
    if (MYSQL_ROW row = lib_->mysql_fetch_row(r); row && row[0]) out = row[0];
    lib_->mysql_free_result(r);
    return out;
}

bool Session::ServerInTransaction() const {
    unsigned int status = 0;
    lib_->mariadb_get_infov(Handle(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

void Session::CheckInTransaction() const {
    if (!ServerInTransaction()) throw TransactionLostError();
}

void Session::Commit() {
    try {
        Exec("COMMIT");
    } catch (const EFDConnectionLost& e) {
        throw EFDCommitInDoubt(e);
    }
}

unsigned Session::WarningCount() const {
    return lib_->mysql_warning_count(Handle());
}

std::string Session::FirstWarning() {
    const AwaitingReply waiting(*this);
    MYSQL* m = Handle();
    std::string out;
    if (lib_->mysql_real_query(m, "SHOW WARNINGS", 13) != 0) return out;
    if (MYSQL_RES* r = lib_->mysql_store_result(m)) {
        while (MYSQL_ROW row = lib_->mysql_fetch_row(r)) {
            if (row[0] && row[2] && !SameText(row[0], "Note")) {
                out = row[2];
                break;
            }
        }
        lib_->mysql_free_result(r);
    }
    return out;
}

void Session::Abort() const noexcept {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

// Edits run on the UI thread. A row they change may be held by another session's open
// transaction, such as a bulk insert whose worker in turn waits for the UI thread to show its
// progress: the server's default lock wait (50 s) would freeze the window that long. A few
// seconds, then the server's "Lock wait timeout exceeded" as the edit's error. Sent before the
// first edit of a session only: a session that only reads pays nothing for it.
void Session::PrepareForEdits() noexcept {
    if (editsPrepared_) return;
    editsPrepared_ = true;
    ExecBestEffort("SET SESSION innodb_lock_wait_timeout = 5");
}

// On a Galera node a grid reads what the cluster committed before it (causal reads), not a
// table the node is still applying a job to. A single server needs nothing: no round trip
// before the grid's query.
void Session::PrepareForGridReads() noexcept {
    if (!galera_ || gridReadsPrepared_) return;
    gridReadsPrepared_ = true;
    ExecBestEffort("SET SESSION wsrep_sync_wait = 1");
}

StreamingReplication::StreamingReplication(Session& s, bool on) noexcept
    : s_(s), on_(on && s.GaleraNode()) {
    if (on_)
        s_.ExecBestEffort(
            "SET SESSION wsrep_trx_fragment_unit = 'bytes', "
            "wsrep_trx_fragment_size = 4194304");
}

StreamingReplication::~StreamingReplication() {
    if (on_) s_.ExecBestEffort("SET SESSION wsrep_trx_fragment_size = 0");
}

EMySQLNativeException TransactionLostError() {
    return EMySQLNativeException(
        1213, "40001",
        "Deadlock found when trying to get lock; try restarting transaction: the server ended the "
        "transaction on its own (another session's conflicting change won), so nothing of this "
        "execution was stored");
}

TransactionGuard::TransactionGuard(Session& s) : s_(s) {
    s_.Exec("START TRANSACTION");
}

TransactionGuard::~TransactionGuard() {
    if (done_) return;
    const AwaitingReply waiting(s_);
    s_.Lib().mysql_rollback(s_.Handle());
}

void TransactionGuard::Commit() {
    s_.CheckInTransaction();
    done_ = true;
    s_.Commit();
}

}   // namespace drv
