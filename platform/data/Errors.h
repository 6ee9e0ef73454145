#pragma once
// Failures of the data-access layer. One type for the layer's own faults (bad definitions,
// misuse), one for what the client library or the server reports, with its code and SQLSTATE,
// and within it one for a lost connection, decided from the client's error code at the call,
// and within that one for a COMMIT whose answer was lost (in doubt, neither stored nor failed).
// No message ever carries a password or a full parameter list.

#include "rtl/SysUtils.h"

#include <string>

class EFDException : public Exception {
public:
    using Exception::Exception;
};

/// A failure reported by the database client library or the server.
class EMySQLNativeException : public EFDException {
public:
    EMySQLNativeException(unsigned code, std::string sqlState, const std::string& message);
    unsigned ErrorCode() const noexcept { return code_; }
    const std::string& SQLState() const noexcept { return sqlState_; }
    /// The server's (or client's) own text, without the code suffix.
    const std::string& ServerMessage() const noexcept { return serverMessage_; }

private:
    unsigned code_;
    std::string sqlState_;
    std::string serverMessage_;
};

/// The connection is gone (server gone away, lost during a query, killed, timed out): the
/// session cannot be used again; a fresh one may work.
class EFDConnectionLost : public EMySQLNativeException {
public:
    using EMySQLNativeException::EMySQLNativeException;
};

/// The user ended the wait for a data operation (Esc): its statement was ended on the server,
/// and nothing it would have written was stored.
class EFDCancelled : public EFDException {
public:
    EFDCancelled()
        : EFDException(
              "Cancelled by the user: the statement was ended on the server; nothing was "
              "written") {}
};

/// The connection was lost after a COMMIT (or a statement that commits on its own, under
/// autocommit) was sent and before its answer came: the transaction may have been stored or
/// not, and no client can tell (the server, a cluster node, decided on its own). A lost
/// connection still, so whoever drops the session on one does so here too; whoever reports
/// a result tells this one apart (the table says which it was).
class EFDCommitInDoubt : public EFDConnectionLost {
public:
    /// From the connection loss the COMMIT met: its code and SQLSTATE, and its message with
    /// what is in doubt.
    explicit EFDCommitInDoubt(const EFDConnectionLost& lost);
};

/// True for the client and server codes that mean the connection is gone.
bool IsConnectionLostCode(unsigned code) noexcept;

/// Throws the type the code calls for.
[[noreturn]] void ThrowNativeError(unsigned code, std::string sqlState, const std::string& message);
