/*
 * Holds at most one server session and opens it on demand: Session() connects when there is none,
 * so the first statement after a loss gets a fresh session. A session ends through EndSession,
 * which tells the attached clients and clears the transaction flag. A statement or COMMIT that
 * finds the connection lost drops the session and rethrows; nothing is repeated here, so that
 * choice stays with the caller.
 */
#include "data/Connection.h"

#include "data/Errors.h"
#include "data/Manager.h"
#include "data/mysql/Session.h"

#include <algorithm>

TFDConnection::TFDConnection() = default;

TFDConnection::~TFDConnection() {
    // Queries may outlive their connection in some owners' release orders: they are told
    // first, so that they drop their statements and results before the handle goes away.
    EndSession(true);
    // The copy keeps the loop valid when a client calls Detach from ConnectionGone.
    const auto clients = clients_;
    clients_.clear();
    for (TFDConnectionClient* c : clients)
        c->ConnectionGone();
}

// Attaching twice keeps one entry, so a client is told once.
void TFDConnection::Attach(TFDConnectionClient* c) {
    if (std::find(clients_.begin(), clients_.end(), c) == clients_.end()) clients_.push_back(c);
}

void TFDConnection::Detach(TFDConnectionClient* c) noexcept {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
}

drv::Session& TFDConnection::Session() {
    if (!session_) Open();
    return *session_;
}

unsigned long TFDConnection::ServerThreadId() const {
    if (!session_) throw EFDException("Connection is not open");
    return session_->ThreadId();
}

unsigned long TFDConnection::MaxAllowedPacket() const {
    if (!session_) throw EFDException("Connection is not open");
    return session_->MaxAllowedPacket();
}

bool TFDConnection::BulkSupported() const {
    if (!session_) throw EFDException("Connection is not open");
    return session_->BulkSupported();
}

void TFDConnection::EndSession(bool closing) noexcept {
    if (!session_) return;
    // Clients are told while the session still exists, because they must drop the handles made
    // from it before reset() destroys it.
    const auto clients = clients_;
    for (TFDConnectionClient* c : clients)
        c->SessionEnding(*session_, closing);
    session_.reset();
    inTransaction_ = false;
}

void TFDConnection::SessionLost() noexcept {
    EndSession(false);
}

void TFDConnection::SetConnected(bool value) {
    // Opening an open connection changes nothing: its session and any running transaction stay.
    if (value == Connected()) return;
    if (!value) {
        EndSession(true);
        return;
    }
    if (ConnectionDefName.empty()) throw EFDException("Connection has no ConnectionDefName");
    session_ = drv::Session::Open(FDManager().Resolve(ConnectionDefName));
}

uint64_t TFDConnection::ExecSQLDirect(const std::string& sql) {
    try {
        return Session().Exec(sql);
    } catch (const EFDConnectionLost&) {
        SessionLost();
        throw;
    }
}

void TFDConnection::StartTransaction() {
    ExecSQLDirect("START TRANSACTION");
    // Set only once the server has accepted the statement; a failure throws before this.
    inTransaction_ = true;
}

void TFDConnection::Commit() {
    // Cleared first, so InTransaction() is false afterwards even when the check or the COMMIT
    // throws.
    inTransaction_ = false;
    drv::Session& s = Session();
    s.CheckInTransaction();
    try {
        s.Commit();
    } catch (const EFDConnectionLost&) {
        SessionLost();
        throw;
    }
}

void TFDConnection::Rollback() noexcept {
    inTransaction_ = false;
    // Without a session nothing is sent and none is opened: the server rolls back an open
    // transaction when its connection ends.
    if (session_) session_->ExecBestEffort("ROLLBACK");
}

std::unique_ptr<TFDConnection> TFDConnection::OpenSibling() const {
    auto c = std::make_unique<TFDConnection>();
    c->ConnectionDefName = ConnectionDefName;
    c->Open();
    return c;
}
