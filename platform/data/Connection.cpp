#include "data/Connection.h"

#include "data/ClientLib.h"
#include "data/Errors.h"
#include "data/Manager.h"
#include "data/Query.h"
#include "rtl/Thread.h"

#include <algorithm>
#include <cstring>

namespace {

WaitCursorHooks& Hooks()
{
    static WaitCursorHooks hooks;
    return hooks;
}

}  // namespace

void SetWaitCursorHooks(WaitCursorHooks hooks) { Hooks() = std::move(hooks); }

WaitCursorScope::WaitCursorScope()
{
    if (TThread::IsMainThread() && Hooks().begin) {
        Hooks().begin();
        active_ = true;
    }
}

WaitCursorScope::~WaitCursorScope()
{
    if (active_ && Hooks().end)
        Hooks().end();
}

TFDConnection::TFDConnection() = default;

TFDConnection::~TFDConnection()
{
    // Queries outlive their connection in some owners' release orders: detach them first so
    // that they drop their statements and results before the handle goes away.
    while (!queries_.empty())
        queries_.back()->SetConnection(nullptr);
    SetConnected(false);
}

void TFDConnection::Attach(TFDQuery* q)
{
    if (std::find(queries_.begin(), queries_.end(), q) == queries_.end())
        queries_.push_back(q);
}

void TFDConnection::Detach(TFDQuery* q) noexcept
{
    queries_.erase(std::remove(queries_.begin(), queries_.end(), q), queries_.end());
}

MYSQL* TFDConnection::Handle() const
{
    if (mysql_ == nullptr)
        throw EFDException("Connection is not open");
    return mysql_;
}

const ClientLib& TFDConnection::Lib() const
{
    if (lib_ == nullptr)
        throw EFDException("Connection is not open");
    return *lib_;
}

unsigned long TFDConnection::ServerThreadId() const { return Lib().mysql_thread_id(Handle()); }

void TFDConnection::ThrowError(const char* what) const
{
    const unsigned code = lib_->mysql_errno(mysql_);
    std::string msg = lib_->mysql_error(mysql_);
    if (msg.empty())
        msg = std::string(what) + " failed";
    throw EMySQLNativeException(code, lib_->mysql_sqlstate(mysql_), msg);
}

void TFDConnection::SetConnected(bool value)
{
    if (value == Connected())
        return;
    if (!value) {
        for (TFDQuery* q : queries_)
            q->ConnectionClosing();
        lib_->mysql_close(mysql_);
        mysql_ = nullptr;
        inTransaction_ = false;
        return;
    }
    if (ConnectionDefName.empty())
        throw EFDException("Connection has no ConnectionDefName");
    const ResolvedConnectionDef def = FDManager().Resolve(ConnectionDefName);
    const ClientLib& lib = ClientLib::Load(def.vendorLib);
    MYSQL* m = lib.mysql_init(nullptr);
    if (m == nullptr)
        throw EFDException("Out of memory opening a connection");
    auto fail = [&]() {
        const unsigned code = lib.mysql_errno(m);
        std::string msg = lib.mysql_error(m);
        std::string state = lib.mysql_sqlstate(m);
        lib.mysql_close(m);
        throw EMySQLNativeException(code, state, msg);
    };
    unsigned timeout = def.loginTimeoutSeconds;
    lib.mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    lib.mysql_options(m, MYSQL_SET_CHARSET_NAME, def.characterSet.c_str());
    unsigned int noLocalInfile = 0;
    lib.mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    if (def.socket.empty() && def.server != "localhost") {
        unsigned proto = MYSQL_PROTOCOL_TCP;
        lib.mysql_options(m, MYSQL_OPT_PROTOCOL, &proto);
    }
    // FOUND_ROWS: an UPDATE reports the rows it matched, so a posted edit that sets a value
    // to what it already was still counts as having found its row.
    const unsigned long flags = CLIENT_FOUND_ROWS;
    if (lib.mysql_real_connect(m, def.server.c_str(), def.user.c_str(), def.password.c_str(),
                               def.database.empty() ? nullptr : def.database.c_str(), def.port,
                               def.socket.empty() ? nullptr : def.socket.c_str(), flags) ==
        nullptr)
        fail();
    if (lib.mysql_autocommit(m, 1) != 0)
        fail();
    size_t maxPacket = 0;
    lib.mariadb_get_infov(m, MARIADB_MAX_ALLOWED_PACKET, &maxPacket);
    unsigned long serverCaps = 0;
    unsigned long extCaps = 0;
    lib.mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_CAPABILITIES, &serverCaps);
    lib.mariadb_get_infov(m, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extCaps);
    bulkSupported_ = (serverCaps & CLIENT_MYSQL) == 0 &&
                     (extCaps & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
    mysql_ = m;
    lib_ = &lib;
    // The server's own limit decides how large one packet may be.
    unsigned long serverMax = 0;
    try {
        static const std::string q = "SELECT @@max_allowed_packet";
        if (lib.mysql_real_query(m, q.data(), q.size()) == 0) {
            if (MYSQL_RES* r = lib.mysql_store_result(m)) {
                if (MYSQL_ROW row = lib.mysql_fetch_row(r); row && row[0])
                    serverMax = std::strtoul(row[0], nullptr, 10);
                lib.mysql_free_result(r);
            }
        } else {
            ThrowError("reading max_allowed_packet");
        }
    } catch (...) {
        lib.mysql_close(m);
        mysql_ = nullptr;
        throw;
    }
    maxAllowedPacket_ = static_cast<unsigned long>(maxPacket);
    if (serverMax != 0 && (maxAllowedPacket_ == 0 || serverMax < maxAllowedPacket_))
        maxAllowedPacket_ = serverMax;
    if (maxAllowedPacket_ == 0)
        maxAllowedPacket_ = 1024 * 1024;
}

uint64_t TFDConnection::ExecSQLDirect(const std::string& sql)
{
    MYSQL* m = Handle();
    if (lib_->mysql_real_query(m, sql.data(), sql.size()) != 0)
        ThrowError("query");
    // A statement may still produce a result (e.g. a SELECT run through ExecSQL): drain it.
    if (MYSQL_RES* r = lib_->mysql_store_result(m))
        lib_->mysql_free_result(r);
    else if (lib_->mysql_errno(m) != 0)
        ThrowError("query");
    return lib_->mysql_affected_rows(m);
}

void TFDConnection::StartTransaction()
{
    ExecSQLDirect("START TRANSACTION");
    inTransaction_ = true;
}

void TFDConnection::Commit()
{
    inTransaction_ = false;
    if (lib_->mysql_commit(Handle()) != 0)
        ThrowError("commit");
}

void TFDConnection::Rollback() noexcept
{
    inTransaction_ = false;
    if (mysql_ != nullptr)
        lib_->mysql_rollback(mysql_);
}

std::unique_ptr<TFDConnection> TFDConnection::OpenSibling() const
{
    auto c = std::make_unique<TFDConnection>();
    c->ConnectionDefName = ConnectionDefName;
    c->Open();
    return c;
}
