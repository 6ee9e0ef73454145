#pragma once
// The process-wide connection-definition manager. Connections anywhere in the process, on any
// thread, resolve a definition name through it; reads are thread-safe.

#include "rtl/StringList.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TFDConnectionDef {
public:
    std::string Name;
    TStringList Params;  // "Key=Value" lines, DriverID among them
    std::string Source;  // "" for definitions added in code, else the file it came from
};

/// One host of a definition's Server= list.
struct HostPort {
    std::string host;
    unsigned port = 3306;
};

/// What a connection needs from a resolved definition.
struct ResolvedConnectionDef {
    std::string name;
    std::string server = "127.0.0.1";  // Server= as written (one host, or a list)
    unsigned port = 3306;
    /// Server= split at ',' ("db1,db2:3307,db3"), each with its own ":port" or Port=; tried in
    /// order when a connection opens. Always at least one entry.
    std::vector<HostPort> hosts;
    std::string database;
    std::string user;
    std::string password;
    std::string socket;
    std::string characterSet = "utf8mb4";
    unsigned loginTimeoutSeconds = 10;
    /// ReadTimeout= / WriteTimeout= in seconds; 0: the data layer's own default for the use.
    unsigned readTimeoutSeconds = 0;
    unsigned writeTimeoutSeconds = 0;
    /// TLS. SSLMode= disabled (the default), required, verify_ca or verify_identity
    /// (UseSSL=True alone means verify_identity); SSLCA=, SSLCert=, SSLKey= are file paths.
    std::string sslMode;
    std::string sslCA;
    std::string sslCert;
    std::string sslKey;
    std::string vendorLib;  // client library of the definition's driver
};

class TFDManager {
public:
    class Defs {
    public:
        int Count() const;
        const TFDConnectionDef& Items(int i) const;
        const TFDConnectionDef* Find(const std::string& name) const;  // letter case ignored
    private:
        friend class TFDManager;
        explicit Defs(TFDManager& m) : m_(m) {}
        TFDManager& m_;
    };

    TFDManager();
    TFDManager(const TFDManager&) = delete;
    TFDManager& operator=(const TFDManager&) = delete;

    /// The definitions; on first use the connection definition file (if one is found) is read.
    Defs& ConnectionDefs();

    /// Adds a definition held in memory only (persistent definitions are not supported).
    void AddConnectionDef(const std::string& name, const std::string& driverId,
                          const TStringList& params, bool persistent);

    bool Active() const;
    /// Activation reads and checks the driver definition file and loads the client library of
    /// each driver it declares; a faulty file is an EFDException naming the file and the line.
    void SetActive(bool active);

    /// Empty: looked for in the usual places (see the README). Otherwise this file, which must exist.
    void SetDriverDefFileName(const std::string& path);
    std::string DriverDefFileName() const;
    void SetConnectionDefFileName(const std::string& path);
    std::string ConnectionDefFileName() const;

    /// For connections: the named definition with its driver resolved. Activates the manager
    /// if needed. Throws EFDException when the name or its driver is unknown.
    ResolvedConnectionDef Resolve(const std::string& name);

    /// Forget everything (tests only: the manager is process-wide).
    void ResetForTesting();

private:
    struct DriverDef {
        std::string id, baseDriverId, vendorLib, file;
        int line = 0;
    };
    void LoadConnectionDefsLocked();
    void ActivateLocked();
    std::string FindDriverFileLocked() const;

    mutable std::recursive_mutex mutex_;
    Defs defs_{*this};
    std::deque<TFDConnectionDef> items_;  // a deque: references handed out stay valid
    bool defsLoaded_ = false;
    bool active_ = false;
    std::string driverDefFile_;
    std::string connDefFile_;
    std::map<std::string, DriverDef> drivers_;  // by lower-case id
};

/// The one manager of the process.
TFDManager& FDManager();

/// Folder of the running executable (for files that sit beside the programs).
std::string ExecutableDir();
/// ${XDG_CONFIG_HOME:-~/.config}/rowvane
std::string UserConfigDir();

/// The MySQL driver link of a data module. The MySQL driver is always available here, so the
/// link carries no settings of its own: the client library comes from the driver definition
/// file (VendorLib), libmariadb.so.3 when it names none.
class TFDPhysMySQLDriverLink {};
