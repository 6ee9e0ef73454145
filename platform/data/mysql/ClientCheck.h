#pragma once
// What the definition manager asks of the client library without seeing its API.

#include <string>

namespace drv {

/// Loads the client library a driver definition names (kept loaded for the connections that
/// follow); throws EFDException naming the library and the reason when it cannot be used.
void CheckClientLibrary(const std::string& vendorLib);

}   // namespace drv
