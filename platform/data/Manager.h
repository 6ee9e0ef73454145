#pragma once
// The process-wide connection-definition manager. Connections anywhere in the process, on any
// thread, resolve a definition name through it; reads are thread-safe.

#include "data/DefinitionFiles.h"
#include "rtl/StringList.h"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class TFDManager {
public:
    class Defs {
    public:
        int Count() const;
        const TFDConnectionDef& Items(int i) const;
        const TFDConnectionDef* Find(const std::string& name) const;   // letter case ignored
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

    /// Empty: looked for in the usual places (DefinitionFilePlaces, the README lists them).
    /// Otherwise this file, which must exist.
    void SetDriverDefFileName(const std::string& path);
    std::string DriverDefFileName() const;
    void SetConnectionDefFileName(const std::string& path);
    std::string ConnectionDefFileName() const;

    /// For connections: the named definition with its driver resolved. Activates the manager
    /// if needed. Throws EFDException when the name or its driver is unknown, or a parameter
    /// does not read (ReadConnectionParams).
    ResolvedConnectionDef Resolve(const std::string& name);

    /// Forget everything (tests only: the manager is process-wide).
    void ResetForTesting();

private:
    void LoadConnectionDefsLocked();
    void ActivateLocked();
    void AddLocked(TFDConnectionDef def);
    const TFDConnectionDef* FindLocked(const std::string& name) const;

    mutable std::recursive_mutex mutex_;
    Defs defs_{*this};
    std::deque<TFDConnectionDef> items_;              // a deque: references handed out stay valid
    std::unordered_map<std::string, size_t> index_;   // AsciiLower(name) -> position in items_
    bool defsLoaded_ = false;
    bool active_ = false;
    std::string driverDefFile_;
    std::string connDefFile_;
    std::unordered_map<std::string, std::string> vendorLibs_;   // AsciiLower(driver id) -> lib
};

/// The one manager of the process.
TFDManager& FDManager();

/// The MySQL driver link of a data module. The MySQL driver is always available here, so the
/// link carries no settings of its own: the client library comes from the driver definition
/// file (VendorLib), libmariadb.so.3 when it names none.
class TFDPhysMySQLDriverLink {};
