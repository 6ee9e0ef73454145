/*
 * Keeps the program's connection definitions and each driver's client library, and resolves a
 * definition name into the settings a connection needs. One mutex covers this state: the entry
 * points take it, and the helpers ending in Locked expect it to be held. Files are read on demand,
 * the definitions at the first ConnectionDefs, AddConnectionDef or Resolve, the drivers on
 * activation, which Resolve does itself if need be. A file name has to be set before the call that
 * reads it.
 */
#include "data/Manager.h"

#include "data/Errors.h"
#include "data/mysql/ClientCheck.h"

#include <utility>

// The static is built at the first call, by one thread even when several arrive together.
TFDManager& FDManager() {
    static TFDManager manager;
    return manager;
}

TFDManager::TFDManager() = default;

// The Defs methods do not load the file; ConnectionDefs does that before it hands the view out.
int TFDManager::Defs::Count() const {
    std::lock_guard lock(m_.mutex_);
    return static_cast<int>(m_.items_.size());
}

const TFDConnectionDef& TFDManager::Defs::Items(int i) const {
    std::lock_guard lock(m_.mutex_);
    // A negative i becomes a huge index, so at() throws for it as well. The reference outlives the
    // lock, and ResetForTesting ends it.
    return m_.items_.at(static_cast<size_t>(i));
}

const TFDConnectionDef* TFDManager::Defs::Find(const std::string& name) const {
    std::lock_guard lock(m_.mutex_);
    return m_.FindLocked(name);
}

// index_ maps a lower-cased name to a position in items_. Positions hold because items are only
// appended until both are cleared together.
const TFDConnectionDef* TFDManager::FindLocked(const std::string& name) const {
    const auto it = index_.find(AsciiLower(name));
    return it == index_.end() ? nullptr : &items_[it->second];
}

void TFDManager::AddLocked(TFDConnectionDef def) {
    // Done before the push: size() is the position the item is about to take, and the name is read
    // before def is moved away. Callers rule out a duplicate first, as emplace would keep the old
    // entry.
    index_.emplace(AsciiLower(def.Name), items_.size());
    items_.push_back(std::move(def));
}

TFDManager::Defs& TFDManager::ConnectionDefs() {
    std::lock_guard lock(mutex_);
    LoadConnectionDefsLocked();
    return defs_;
}

void TFDManager::LoadConnectionDefsLocked() {
    if (defsLoaded_) return;
    defsLoaded_ = true;   // a faulty file is reported once, not at every lookup
    const std::string path = FindDefinitionFile(DefinitionFileKind::Connections, connDefFile_);
    if (path.empty()) return;
    // The whole file is read before the first definition is added, so a faulty one adds none.
    for (auto& def : ReadConnectionDefFile(path))
        if (FindLocked(def.Name) == nullptr)   // one read from an earlier file stays
            AddLocked(std::move(def));
}

void TFDManager::AddConnectionDef(const std::string& name, const std::string& driverId,
                                  const TStringList& params, bool persistent) {
    if (persistent) throw EFDException("Persistent connection definitions are not supported");
    std::lock_guard lock(mutex_);
    // Loaded first, so that a name the file defines counts as taken.
    LoadConnectionDefsLocked();
    if (FindLocked(name) != nullptr)
        throw EFDException("Connection definition '" + name + "' already exists");
    TFDConnectionDef def;
    def.Name = name;
    for (int i = 0; i < params.Count(); ++i)
        def.Params.Add(params[i]);
    // A DriverID among params wins over the driverId argument.
    if (def.Params.Values("DriverID").empty()) def.Params.Add("DriverID=" + driverId);
    AddLocked(std::move(def));
}

bool TFDManager::Active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void TFDManager::SetActive(bool active) {
    std::lock_guard lock(mutex_);
    if (active == active_) return;
    if (!active) {
        active_ = false;
        // Only the libraries are forgotten; the definitions stay, and the next Resolve activates
        // again.
        vendorLibs_.clear();
        return;
    }
    ActivateLocked();
}

void TFDManager::ActivateLocked() {
    // Filled aside and moved in at the end: if a driver fails, vendorLibs_ and active_ stay as
    // they were. Without a driver file the map is empty and activation still succeeds.
    std::unordered_map<std::string, std::string> vendorLibs;
    const std::string file = FindDefinitionFile(DefinitionFileKind::Drivers, driverDefFile_);
    if (!file.empty()) {
        for (auto& d : ReadDriverDefFile(file)) {
            try {
                drv::CheckClientLibrary(d.vendorLib);
            } catch (const EFDException& e) {
                throw EFDException(d.where + ": " + e.Message());
            }
            vendorLibs[AsciiLower(d.id)] = std::move(d.vendorLib);
        }
    }
    vendorLibs_ = std::move(vendorLibs);
    active_ = true;
}

void TFDManager::SetDriverDefFileName(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Read at the next activation; a manager already active keeps the libraries it has.
    driverDefFile_ = path;
}

std::string TFDManager::DriverDefFileName() const {
    std::lock_guard lock(mutex_);
    return driverDefFile_;
}

void TFDManager::SetConnectionDefFileName(const std::string& path) {
    std::lock_guard lock(mutex_);
    connDefFile_ = path;
    // Makes the next lookup read the new file, in addition to the definitions already held.
    defsLoaded_ = false;
}

std::string TFDManager::ConnectionDefFileName() const {
    std::lock_guard lock(mutex_);
    return connDefFile_;
}

ResolvedConnectionDef TFDManager::Resolve(const std::string& name) {
    std::lock_guard lock(mutex_);
    LoadConnectionDefsLocked();
    if (!active_) ActivateLocked();
    const TFDConnectionDef* def = FindLocked(name);
    if (def == nullptr) throw EFDException("Connection definition '" + name + "' is not defined");
    // A definition from a file names it: that is where a mistake is to be corrected.
    const std::string where = "Connection definition '" + def->Name + "'" +
                              (def->Source.empty() ? std::string() : " (from " + def->Source + ")");
    ResolvedConnectionDef r = ReadConnectionParams(*def, where);
    const std::string driverId = def->Params.Values("DriverID");
    // A section in the driver file comes first, even one named MySQL. Without one, MySQL still
    // works with the default library, so a driver file is optional.
    if (auto it = vendorLibs_.find(AsciiLower(driverId)); it != vendorLibs_.end()) {
        r.vendorLib = it->second;
    } else if (SameText(driverId, "MySQL")) {
        r.vendorLib = kDefaultVendorLib;
    } else {
        // Looked up again only to tell the user which file lacks the section.
        const std::string file = FindDefinitionFile(DefinitionFileKind::Drivers, driverDefFile_);
        throw EFDException(
            where + ": driver '" + driverId +
            "' is not defined (no such section in the driver definition file" +
            (file.empty() ? std::string(", and none was found)") : " " + file + ")"));
    }
    return r;
}

void TFDManager::ResetForTesting() {
    std::lock_guard lock(mutex_);
    items_.clear();
    index_.clear();
    defsLoaded_ = false;
    active_ = false;
    vendorLibs_.clear();
    driverDefFile_.clear();
    connDefFile_.clear();
}
