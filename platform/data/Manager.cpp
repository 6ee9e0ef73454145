#include "data/Manager.h"

#include "data/mysql/ClientLib.h"
#include "data/Errors.h"
#include "data/IniFile.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultVendorLib = "libmariadb.so.3";
constexpr const char* kDriverFile = "FDDrivers.ini";
constexpr const char* kConnDefFile = "FDConnectionDefs.ini";

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool Exists(const std::string& p)
{
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

std::optional<unsigned> ParsePort(const std::string& text)
{
    unsigned v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v == 0 || v > 65535)
        return std::nullopt;
    return v;
}

std::string ValueOf(const TStringList& params, const char* key)
{
    return params.Values(key);
}

}  // namespace

std::string ExecutableDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string UserConfigDir()
{
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/rowvane";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config/rowvane";
    return {};
}

TFDManager& FDManager()
{
    static TFDManager manager;
    return manager;
}

TFDManager::TFDManager() = default;

int TFDManager::Defs::Count() const
{
    std::lock_guard lock(m_.mutex_);
    return static_cast<int>(m_.items_.size());
}

const TFDConnectionDef& TFDManager::Defs::Items(int i) const
{
    std::lock_guard lock(m_.mutex_);
    return m_.items_.at(static_cast<size_t>(i));
}

const TFDConnectionDef* TFDManager::Defs::Find(const std::string& name) const
{
    std::lock_guard lock(m_.mutex_);
    for (const auto& d : m_.items_)
        if (EqualsNoCase(d.Name, name))
            return &d;
    return nullptr;
}

TFDManager::Defs& TFDManager::ConnectionDefs()
{
    std::lock_guard lock(mutex_);
    LoadConnectionDefsLocked();
    return defs_;
}

void TFDManager::LoadConnectionDefsLocked()
{
    if (defsLoaded_)
        return;
    defsLoaded_ = true;  // a faulty file is reported once, not at every lookup
    std::string path = connDefFile_;
    if (path.empty()) {
        std::vector<std::string> candidates;
        if (const char* env = std::getenv("FDCONNECTIONDEFS"); env && *env)
            candidates.emplace_back(env);
        else {
            candidates.push_back(ExecutableDir() + "/" + kConnDefFile);
            if (!UserConfigDir().empty())
                candidates.push_back(UserConfigDir() + "/" + kConnDefFile);
            candidates.push_back(std::string("/etc/rowvane/") + kConnDefFile);
        }
        for (const auto& c : candidates)
            if (Exists(c)) {
                path = c;
                break;
            }
        if (path.empty()) {
            if (const char* env = std::getenv("FDCONNECTIONDEFS"); env && *env)
                throw EFDException(std::string("Connection definition file ") + env +
                                   " (named by FDCONNECTIONDEFS) does not exist");
            return;
        }
    }
    const IniDocument doc = ReadIniFile(path);
    for (const auto& s : doc.sections) {
        if (std::any_of(items_.begin(), items_.end(),
                        [&](const TFDConnectionDef& d) { return EqualsNoCase(d.Name, s.name); }))
            continue;
        TFDConnectionDef def;
        def.Name = s.name;
        def.Source = path;
        for (const auto& [k, v] : s.values) {
            if (EqualsNoCase(k, "Port") && !ParsePort(v))
                throw EFDException(path + ", section [" + s.name + "]: Port '" + v +
                                   "' is not a port number");
            def.Params.Add(k + "=" + v);
        }
        if (def.Params.Values("DriverID").empty())
            throw EFDException(path + ", line " + std::to_string(s.line) + ": definition [" +
                               s.name + "] names no DriverID");
        items_.push_back(std::move(def));
    }
}

void TFDManager::AddConnectionDef(const std::string& name, const std::string& driverId,
                                  const TStringList& params, bool persistent)
{
    if (persistent)
        throw EFDException("Persistent connection definitions are not supported");
    std::lock_guard lock(mutex_);
    LoadConnectionDefsLocked();
    for (const auto& d : items_)
        if (EqualsNoCase(d.Name, name))
            throw EFDException("Connection definition '" + name + "' already exists");
    TFDConnectionDef def;
    def.Name = name;
    for (int i = 0; i < params.Count(); ++i)
        def.Params.Add(params[i]);
    if (ValueOf(def.Params, "DriverID").empty())
        def.Params.Add("DriverID=" + driverId);
    items_.push_back(std::move(def));
}

bool TFDManager::Active() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

void TFDManager::SetActive(bool active)
{
    std::lock_guard lock(mutex_);
    if (active == active_)
        return;
    if (!active) {
        active_ = false;
        drivers_.clear();
        return;
    }
    ActivateLocked();
}

std::string TFDManager::FindDriverFileLocked() const
{
    if (!driverDefFile_.empty()) {
        if (!Exists(driverDefFile_))
            throw EFDException("Driver definition file " + driverDefFile_ + " does not exist");
        return driverDefFile_;
    }
    if (const char* env = std::getenv("FDDRIVERS"); env && *env) {
        if (!Exists(env))
            throw EFDException(std::string("Driver definition file ") + env +
                               " (named by FDDRIVERS) does not exist");
        return env;
    }
    const std::string exeDir = ExecutableDir();
    const std::string candidates[] = {
        exeDir + "/" + kDriverFile,
        UserConfigDir().empty() ? std::string() : UserConfigDir() + "/" + kDriverFile,
        exeDir + "/../share/rowvane/" + kDriverFile,
        std::string("/etc/rowvane/") + kDriverFile,
    };
    for (const auto& c : candidates)
        if (Exists(c))
            return c;
    return {};
}

void TFDManager::ActivateLocked()
{
    std::map<std::string, DriverDef> drivers;
    const std::string file = FindDriverFileLocked();
    if (!file.empty()) {
        const IniDocument doc = ReadIniFile(file);
        for (const auto& s : doc.sections) {
            DriverDef d;
            d.id = s.name;
            d.file = file;
            d.line = s.line;
            d.baseDriverId = s.Value("BaseDriverID").value_or("");
            d.vendorLib = s.Value("VendorLib").value_or(kDefaultVendorLib);
            const std::string where = file + ", line " + std::to_string(s.line) + ": driver [" +
                                      s.name + "]";
            if (d.baseDriverId.empty())
                throw EFDException(where + " names no BaseDriverID");
            if (!EqualsNoCase(d.baseDriverId, "MySQL"))
                throw EFDException(where + " is based on '" + d.baseDriverId +
                                   "'; only the MySQL driver is available");
            if (d.vendorLib.empty())
                d.vendorLib = kDefaultVendorLib;
            try {
                ClientLib::Load(d.vendorLib);
            } catch (const EFDException& e) {
                throw EFDException(where + ": " + e.Message());
            }
            drivers[Lower(d.id)] = std::move(d);
        }
    }
    drivers_ = std::move(drivers);
    active_ = true;
}

void TFDManager::SetDriverDefFileName(const std::string& path)
{
    std::lock_guard lock(mutex_);
    driverDefFile_ = path;
}

std::string TFDManager::DriverDefFileName() const
{
    std::lock_guard lock(mutex_);
    return driverDefFile_;
}

void TFDManager::SetConnectionDefFileName(const std::string& path)
{
    std::lock_guard lock(mutex_);
    connDefFile_ = path;
    defsLoaded_ = false;
}

std::string TFDManager::ConnectionDefFileName() const
{
    std::lock_guard lock(mutex_);
    return connDefFile_;
}

ResolvedConnectionDef TFDManager::Resolve(const std::string& name)
{
    std::lock_guard lock(mutex_);
    LoadConnectionDefsLocked();
    if (!active_)
        ActivateLocked();
    const TFDConnectionDef* def = defs_.Find(name);
    if (def == nullptr)
        throw EFDException("Connection definition '" + name + "' is not defined");
    const TStringList& p = def->Params;
    ResolvedConnectionDef r;
    r.name = def->Name;
    const std::string driverId = p.Values("DriverID");
    if (auto it = drivers_.find(Lower(driverId)); it != drivers_.end()) {
        r.vendorLib = it->second.vendorLib;
    } else if (EqualsNoCase(driverId, "MySQL")) {
        r.vendorLib = kDefaultVendorLib;
    } else {
        // A definition from a file names it: that is where the driver id is to be corrected.
        const std::string from =
            def->Source.empty() ? std::string() : " (from " + def->Source + ")";
        throw EFDException("Connection definition '" + def->Name + "'" + from + ": driver '" +
                           driverId +
                           "' is not defined (no such section in the driver definition file" +
                           (FindDriverFileLocked().empty() ? std::string(", and none was found)")
                                                           : " " + FindDriverFileLocked() + ")"));
    }
    if (auto v = p.Values("Server"); !v.empty())
        r.server = v;
    if (auto v = p.Values("Port"); !v.empty()) {
        auto port = ParsePort(v);
        if (!port)
            throw EFDException("Connection definition '" + def->Name + "': Port '" + v +
                               "' is not a port number");
        r.port = *port;
    }
    r.database = p.Values("Database");
    r.user = p.Values("User_Name");
    r.password = p.Values("Password");
    r.socket = p.Values("Socket");
    if (auto v = p.Values("CharacterSet"); !v.empty())
        r.characterSet = v;
    // Until Server= lists are parsed: the one host and port as given.
    r.hosts.push_back(HostPort{r.server, r.port});
    if (auto v = p.Values("LoginTimeout"); !v.empty()) {
        unsigned t = 0;
        auto res = std::from_chars(v.data(), v.data() + v.size(), t);
        if (res.ec == std::errc() && res.ptr == v.data() + v.size())
            r.loginTimeoutSeconds = t;
    }
    return r;
}

void TFDManager::ResetForTesting()
{
    std::lock_guard lock(mutex_);
    items_.clear();
    defsLoaded_ = false;
    active_ = false;
    drivers_.clear();
    driverDefFile_.clear();
    connDefFile_.clear();
}
