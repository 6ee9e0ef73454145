/*
 * Opens a client library by path, looks up its listed functions, starts it and keeps the filled
 * table in a process-wide map. A later call with the same path text gets the same table back; a
 * failed call stores nothing, so the next one starts afresh.
 */
#include "data/mysql/ClientLib.h"

#include "data/Errors.h"
#include "data/mysql/ClientCheck.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

const ClientLib& ClientLib::Load(const std::string& vendorLib) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<ClientLib>> loaded;
    // Held through the whole load: a second thread asking for the same path waits, then finds the
    // entry instead of starting the library twice.
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(vendorLib); it != loaded.end()) return *it->second;

    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* handle = dlopen(vendorLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror forgets its message once read, so it is called once and kept.
        const char* why = dlerror();
        throw EFDException("Cannot load the MySQL client library \"" + vendorLib +
                           "\": " + (why ? why : "unknown reason"));
    }
    auto lib = std::make_unique<ClientLib>();
    lib->path = vendorLib;
// For mysql_ping this looks up "mysql_ping" and casts it to the type mysql.h declares.
#define RV_RESOLVE(name)                                                   \
    lib->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    if (lib->name == nullptr) {                                            \
        dlclose(handle);                                                   \
        throw EFDException("The MySQL client library \"" + vendorLib +     \
                           "\" has no function " #name);                   \
    }
    RV_CLIENT_FUNCTIONS(RV_RESOLVE)
#undef RV_RESOLVE
    // Not thread-safe inside the library: done once here, before any connection exists.
    if (lib->mysql_server_init(0, nullptr, nullptr) != 0) {
        dlclose(handle);
        throw EFDException("The MySQL client library \"" + vendorLib + "\" failed to start");
    }
    // No entry is ever erased, so callers may keep the reference while other libraries are added.
    return *loaded.emplace(vendorLib, std::move(lib)).first->second;
}

void drv::CheckClientLibrary(const std::string& vendorLib) {
    (void)ClientLib::Load(vendorLib);
}
