#include "data/Errors.h"

#include <utility>

EMySQLNativeException::EMySQLNativeException(unsigned code, std::string sqlState,
                                             const std::string& message)
    : EFDException(message + " (MySQL error " + std::to_string(code) + ")"),
      code_(code),
      sqlState_(std::move(sqlState)),
      serverMessage_(message)
{
}
