/*
 * Finds the driver and connection definition files, reads them, and turns a connection's Key=Value
 * lines into typed, checked settings. FindDefinitionFile supplies a path; ReadConnectionDefFile
 * and ReadDriverDefFile parse it with ReadIniFile and pass the document to RefuseExposed before
 * they look at a section. ReadConnectionParams runs on each connection definition while its file
 * is read, with the result dropped, and runs again when the manager resolves a name. The number,
 * size and boolean parsers answer a bad value with nullopt, and their callers turn that into an
 * EFDException that names the place.
 */
#include "data/DefinitionFiles.h"

#include "data/Errors.h"
#include "data/IniFile.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace {

struct KindInfo {
    const char* fileName;
    const char* envVar;
    const char* what;   // heads "... definition file <path> does not exist"
};

// Every kind other than Drivers gets the connection names, so a further enumerator needs its own
// branch here.
KindInfo Info(DefinitionFileKind kind) {
    if (kind == DefinitionFileKind::Drivers) return {"FDDrivers.ini", "FDDRIVERS", "Driver"};
    return {"FDConnectionDefs.ini", "FDCONNECTIONDEFS", "Connection"};
}

// The error_code overload does not throw: a check that fails, say in a folder that may not be
// searched, counts as "does not exist". A folder at the path does count as existing; ReadIniFile
// refuses it later.
bool Exists(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// <exe dir>/../share/rowvane: where an installed program's shared files are.
std::string InstalledShareDir() {
    // lexically_normal folds the ".." as text, without asking the disk: /opt/app/bin gives
    // /opt/app/share/rowvane.
    return (fs::path(ExecutableDir()) / ".." / "share" / "rowvane").lexically_normal().string();
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
    T v{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so the end pointer must be the end of
    // the text: "33a" is refused rather than read as 33. Empty text and a number too large for T
    // come back as an error in ec.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<unsigned> ParsePort(std::string_view text) {
    const auto v = ParseNumber<unsigned>(text);
    // unsigned holds far more than a port can, so both ends of the range are checked here.
    if (!v || *v == 0 || *v > 65535) return std::nullopt;
    return v;
}

// "db1,db2:3307,[::1]:3308,fe80::1" in order. An entry with one ':' is host:port; one with
// more is an IPv6 address, which takes a port only in brackets.
std::vector<HostPort> ParseServerList(const std::string& server, unsigned port,
                                      const std::string& where) {
    std::vector<HostPort> hosts;
    std::string_view rest = server;
    // Leaves after the entry that has no comma behind it. An empty text or a trailing comma
    // ("db1,") therefore still yields an empty entry and its error, and a list that is returned
    // has at least one host.
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view entry = TrimBlanks(rest.substr(0, comma));
        std::string quoted(1, '\'');   // built by appends: GCC 12 -O3 warns wrongly on "'" + s
        quoted.append(entry).push_back('\'');
        if (entry.empty())
            throw EFDException(where + ": Server '" + server + "' lists an empty host");
        // Port= is the starting value; it is replaced below only when the entry brings a port of
        // its own.
        HostPort h{{}, port};
        std::optional<std::string_view> portText;
        if (entry.front() == '[') {
            const size_t close = entry.find(']');
            // A ']' at position 1 means "[]", with no address between the brackets.
            if (close == std::string_view::npos || close == 1)
                throw EFDException(where + ": Server lists " + quoted +
                                   ", which is no address in brackets");
            h.host = std::string(entry.substr(1, close - 1));
            // For "[::1]:3308" the ']' is at 4, the host is "::1" and what follows is ":3308".
            const std::string_view after = entry.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':')
                    throw EFDException(where + ": Server lists " + quoted +
                                       "; only ':port' may follow ']'");
                // A lone ':' gives a text that is empty but present, which ParsePort refuses:
                // "[::1]:" is an error and does not fall back to Port=.
                portText = after.substr(1);
            }
        } else if (const size_t colon = entry.find(':');
                   colon != std::string_view::npos &&
                   entry.find(':', colon + 1) == std::string_view::npos) {
            h.host = std::string(entry.substr(0, colon));
            portText = entry.substr(colon + 1);
            if (h.host.empty())
                throw EFDException(where + ": Server lists " + quoted + ", which has no host");
        } else {
            h.host = std::string(entry);
        }
        if (portText) {
            const auto p = ParsePort(*portText);
            if (!p)
                throw EFDException(where + ": Server lists " + quoted + ": '" +
                                   std::string(*portText) + "' is not a port number");
            h.port = *p;
        }
        hosts.push_back(std::move(h));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return hosts;
}

// "65536", "64K", "512M", "2G" (letter case ignored); nothing may follow the one letter.
std::optional<uint64_t> ParseBytes(const std::string& text) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Checked before multiplying: up to this bound, n * 10 plus any digit still fits in 64
        // bits, so n never wraps round to a small size.
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        ++i;
    }
    // Without a leading digit there is no size: this catches empty text, a sign and a lone "K".
    if (i == 0) return std::nullopt;
    if (i == text.size()) return n;
    if (i + 1 != text.size()) return std::nullopt;
    int shift = 0;
    switch (text[i]) {
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        default:
            return std::nullopt;
    }
    // Refuses a shift that would push bits out at the top. "2G" gives 2 << 30 = 2147483648; with
    // G, a number above 2^34 - 1 is too large.
    if (n > (UINT64_MAX >> shift)) return std::nullopt;
    return n << shift;
}

unsigned ParseSeconds(const TStringList& p, const char* key, unsigned fallback,
                      const std::string& where) {
    const std::string v = p.Values(key);
    // An empty value counts as not given. A written 0 is a number like any other and is returned
    // as 0, not as the fallback.
    if (v.empty()) return fallback;
    const auto seconds = ParseNumber<unsigned>(v);
    if (!seconds)
        throw EFDException(where + ": " + key + " '" + v + "' is not a number of seconds");
    return *seconds;
}

// The answer has three states: a returned false is still an answer, so callers test for nullopt
// before they look at the value. Empty text is nullopt too, which is why ReadConnectionParams
// checks for it first.
std::optional<bool> ParseBool(std::string_view v) {
    for (const char* yes : {"True", "Yes", "1"})
        if (SameText(v, yes)) return true;
    for (const char* no : {"False", "No", "0"})
        if (SameText(v, no)) return false;
    return std::nullopt;
}

std::string Octal(unsigned mode) {
    std::string s;
    // Shifts 9, 6, 3 and 0 give four digits, highest first: mode 0644 prints as "0644".
    for (int shift = 9; shift >= 0; shift -= 3)
        s += static_cast<char>('0' + ((mode >> shift) & 7));
    return s;
}

// A definition file decides where the password goes and which library the program loads: one
// that others may change is not used (as ssh refuses such a configuration), nor one that holds
// a password others may read (as libpq ignores such a password file, with a warning).
void RefuseExposed(const IniDocument& doc, const std::string& path) {
    const std::string head = "Cannot use " + path + ": ";
    // Ownership comes first because an owner can change the mode at will, whatever the bits say
    // now. Root passes, since it can change the file anyway.
    if (doc.owner != 0 && doc.owner != ::geteuid())
        throw EFDException(head + "it belongs to another user (uid " + std::to_string(doc.owner) +
                           "), who may change it");
    // 022 is the write bit of group and of others: 0664 & 022 leaves 020 and is refused, 0644
    // passes.
    if ((doc.mode & 022) != 0)
        throw EFDException(head + "others may change it (mode " + Octal(doc.mode) +
                           "); keep it writable by its owner alone (chmod 600 " + path + ")");
    // An empty Password= gives nothing away, so it does not count. A file of mode 0644 is accepted
    // without a password and refused with one, as 0644 & 044 is not 0.
    const bool password = std::any_of(doc.sections.begin(), doc.sections.end(), [](auto& s) {
        return !s.Value("Password").value_or("").empty();
    });
    if (password && (doc.mode & 044) != 0)
        throw EFDException(head + "it holds a password that others may read (mode " +
                           Octal(doc.mode) + "); keep it mode 600 (chmod 600 " + path + ")");
}

}   // namespace

std::string ExecutableDir() {
    std::error_code ec;
    // On Linux this link leads to the running program, whatever the working directory or argv[0]
    // say. If it cannot be read, "." makes the working directory stand in.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string UserConfigDir() {
    // A variable that is set but empty is treated as unset, so the search moves on to HOME.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/rowvane";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/rowvane";
    return {};
}

std::vector<std::string> DefinitionFilePlaces(DefinitionFileKind kind) {
    const std::string name = Info(kind).fileName;
    std::vector<std::string> places{ExecutableDir() + "/" + name};
    // With no config folder the place is left out; an empty prefix would otherwise look for the
    // file in the root folder.
    if (const std::string config = UserConfigDir(); !config.empty())
        places.push_back(config + "/" + name);
    if (kind == DefinitionFileKind::Drivers) places.push_back(InstalledShareDir() + "/" + name);
    places.push_back("/etc/rowvane/" + name);
    return places;
}

std::string ProgramDriverDefFile() {
    const std::string name = Info(DefinitionFileKind::Drivers).fileName;
    // Only the two places that belong to the program are tried, so the environment, the user's
    // config folder and /etc have no say in the answer.
    for (const std::string& p : {ExecutableDir() + "/" + name, InstalledShareDir() + "/" + name})
        if (Exists(p)) return p;
    return {};
}

std::string FindDefinitionFile(DefinitionFileKind kind, const std::string& named) {
    const KindInfo info = Info(kind);
    const std::string head = std::string(info.what) + " definition file ";
    if (!named.empty()) {
        // A missing file that was asked for by name ends the search: going on would quietly read a
        // different file from the one intended.
        if (!Exists(named)) throw EFDException(head + named + " does not exist");
        return named;
    }
    if (const char* env = std::getenv(info.envVar); env && *env) {
        if (!Exists(env))
            throw EFDException(head + env + " (named by " + info.envVar + ") does not exist");
        return env;
    }
    for (const auto& p : DefinitionFilePlaces(kind))
        if (Exists(p)) return p;
    // Finding none is no error here: the manager then goes on without definitions or drivers from
    // a file.
    return {};
}

std::vector<TFDConnectionDef> ReadConnectionDefFile(const std::string& path) {
    const IniDocument doc = ReadIniFile(path);
    RefuseExposed(doc, path);
    std::vector<TFDConnectionDef> defs;
    defs.reserve(doc.sections.size());
    for (const auto& s : doc.sections) {
        TFDConnectionDef def;
        def.Name = s.name;
        def.Source = path;
        // Pairs are added in file order, and a key written twice is added twice.
        for (const auto& [k, v] : s.values)
            def.Params.Add(k + "=" + v);
        if (def.Params.Values("DriverID").empty())
            throw EFDException(path + ", line " + std::to_string(s.line) + ": definition [" +
                               s.name + "] names no DriverID");
        // Read now, so that a mistake shows when the file is read rather than when some
        // later connection fails quietly.
        ReadConnectionParams(def, path + ", section [" + s.name + "]");
        defs.push_back(std::move(def));
    }
    return defs;
}

std::vector<DriverDef> ReadDriverDefFile(const std::string& path) {
    const IniDocument doc = ReadIniFile(path);
    RefuseExposed(doc, path);
    std::vector<DriverDef> drivers;
    for (const auto& s : doc.sections) {
        DriverDef d;
        d.id = s.name;
        // Built before the checks because it heads their messages, and kept in the result so that
        // the manager can head a failed library check with it.
        d.where = path + ", line " + std::to_string(s.line) + ": driver [" + s.name + "]";
        const std::string base = s.Value("BaseDriverID").value_or("");
        if (base.empty()) throw EFDException(d.where + " names no BaseDriverID");
        if (!SameText(base, "MySQL"))
            throw EFDException(d.where + " is based on '" + base +
                               "'; only the MySQL driver is available");
        d.vendorLib = s.Value("VendorLib").value_or("");
        // A missing VendorLib and an empty one both end up here.
        if (d.vendorLib.empty()) d.vendorLib = kDefaultVendorLib;
        drivers.push_back(std::move(d));
    }
    return drivers;
}

ResolvedConnectionDef ReadConnectionParams(const TFDConnectionDef& def, const std::string& where) {
    const TStringList& p = def.Params;
    ResolvedConnectionDef r;
    r.name = def.Name;
    if (auto v = p.Values("Server"); !v.empty()) r.server = v;
    if (auto v = p.Values("Port"); !v.empty()) {
        const auto port = ParsePort(v);
        if (!port) throw EFDException(where + ": Port '" + v + "' is not a port number");
        r.port = *port;
    }
    // Must follow Server and Port, as hosts without their own port take r.port:
    // Server=db1,db2:3307 with Port=3310 gives db1:3310 and db2:3307. Without Server=, the default
    // address becomes the single entry.
    r.hosts = ParseServerList(r.server, r.port, where);
    r.database = p.Values("Database");
    r.user = p.Values("User_Name");
    r.password = p.Values("Password");
    r.socket = p.Values("Socket");
    if (auto v = p.Values("CharacterSet"); !v.empty()) r.characterSet = v;
    // The field's own default goes in as the fallback, so the number is kept in one place, the
    // struct.
    r.loginTimeoutSeconds = ParseSeconds(p, "LoginTimeout", r.loginTimeoutSeconds, where);
    r.readTimeoutSeconds = ParseSeconds(p, "ReadTimeout", 0, where);
    r.writeTimeoutSeconds = ParseSeconds(p, "WriteTimeout", 0, where);
    if (auto v = p.Values("GridMemoryLimit"); !v.empty()) {
        const auto bytes = ParseBytes(v);
        if (!bytes)
            throw EFDException(where + ": GridMemoryLimit '" + v +
                               "' is not a size (a number of bytes, with K, M or G after it)");
        r.gridMemoryLimit = *bytes;
    }

    bool useSsl = false;
    if (auto v = p.Values("UseSSL"); !v.empty()) {
        const auto b = ParseBool(v);
        if (!b) throw EFDException(where + ": UseSSL '" + v + "' is neither True nor False");
        useSsl = *b;
    }
    // UseSSL only sets the starting mode, and SSLMode below overrides it: UseSSL=False with
    // SSLMode=required ends as "required". A faulty UseSSL is an error even then.
    r.sslMode = useSsl ? "verify_identity" : "disabled";
    if (auto v = p.Values("SSLMode"); !v.empty()) {
        // Lowered before the comparison, so the field holds one of four exact spellings, while the
        // message quotes the value as it was written.
        r.sslMode = AsciiLower(v);
        if (r.sslMode != "disabled" && r.sslMode != "required" && r.sslMode != "verify_ca" &&
            r.sslMode != "verify_identity")
            throw EFDException(where + ": SSLMode '" + v +
                               "' is none of disabled, required, verify_ca, verify_identity");
    }
    // The paths are taken as written; whether the files exist is not looked at here.
    r.sslCA = p.Values("SSLCA");
    r.sslCert = p.Values("SSLCert");
    r.sslKey = p.Values("SSLKey");
    return r;
}
