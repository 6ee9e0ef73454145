/*
 * Sorts errors of the MySQL client or server into exception types by their code alone.
 * ThrowNativeError throws EFDConnectionLost for the codes IsConnectionLostCode knows and
 * EMySQLNativeException for the rest; EFDCommitInDoubt is made from such a loss.
 */
#include "data/Errors.h"

#include <utility>

EMySQLNativeException::EMySQLNativeException(unsigned code, std::string sqlState,
                                             const std::string& message)
    : EFDException(message + " (MySQL error " + std::to_string(code) + ")"),
      code_(code),
      sqlState_(std::move(sqlState)),
      serverMessage_(message) {}

// Extends ServerMessage, which lacks the code suffix: the base constructor appends "(MySQL error
// N)" itself, and the full text would show it twice.
EFDCommitInDoubt::EFDCommitInDoubt(const EFDConnectionLost& lost)
    : EFDConnectionLost(lost.ErrorCode(), lost.SQLState(),
                        lost.ServerMessage() +
                            "; the connection was lost while the server committed, so the "
                            "transaction may have been stored or not: look at the table") {}

bool IsConnectionLostCode(unsigned code) noexcept {
    switch (code) {
        case 2006:   // CR_SERVER_GONE_ERROR
        case 2013:   // CR_SERVER_LOST
        case 2055:   // CR_SERVER_LOST_EXTENDED
        case 1927:   // ER_CONNECTION_KILLED
        case 1053:   // ER_SERVER_SHUTDOWN
        case 4031:   // ER_CLIENT_INTERACTION_TIMEOUT
            return true;
        default:
            return false;
    }
}

void ThrowNativeError(unsigned code, std::string sqlState, const std::string& message) {
    if (IsConnectionLostCode(code)) throw EFDConnectionLost(code, std::move(sqlState), message);
    throw EMySQLNativeException(code, std::move(sqlState), message);
}
