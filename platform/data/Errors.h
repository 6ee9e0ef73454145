#pragma once
// Failures of the data-access layer. One type for the layer's own faults (bad definitions,
// misuse), one for what the client library or the server reports, with its code and SQLSTATE.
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
