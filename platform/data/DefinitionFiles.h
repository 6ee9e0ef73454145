#pragma once
// The driver and connection definition files: the places they are looked for, reading them,
// and what a definition's parameters mean. The one unit that knows these rules; the manager
// and the data module ask here. Holds no state: any thread.

#include "rtl/StringList.h"

#include <cstdint>
#include <string>
#include <vector>

class TFDConnectionDef {
public:
    std::string Name;
    TStringList Params;   // "Key=Value" lines, DriverID among them
    std::string Source;   // "" for definitions added in code, else the file it came from
};

/// One host of a definition's Server= list.
struct HostPort {
    std::string host;
    unsigned port = 3306;
    bool operator==(const HostPort&) const = default;
};

/// What a connection needs from a resolved definition.
struct ResolvedConnectionDef {
    std::string name;
    std::string server = "127.0.0.1";   // Server= as written (one host, or a list)
    unsigned port = 3306;
    /// Server= split at ',' ("db1,db2:3307,db3"), each with its own ":port" or Port=; tried in
    /// order when a connection opens. Always at least one entry.
    std::vector<HostPort> hosts;
    std::string database;
    std::string user;
    std::string password;
    /// Socket=: the Unix socket to connect through, whatever Server= says; empty: TCP to the
    /// hosts, "localhost" too.
    std::string socket;
    std::string characterSet = "utf8mb4";
    unsigned loginTimeoutSeconds = 10;
    /// ReadTimeout= / WriteTimeout= in seconds; 0: the data layer's own default for the use.
    unsigned readTimeoutSeconds = 0;
    unsigned writeTimeoutSeconds = 0;
    /// GridMemoryLimit= bytes (a K, M or G after the number multiplies by 1024 once, twice or
    /// three times) that an open result's rows may take in the client; 0: the data layer's
    /// default (a quarter of the machine's memory, at most 2 GiB).
    uint64_t gridMemoryLimit = 0;
    /// TLS: "disabled", "required", "verify_ca" or "verify_identity" (SSLMode= in any letter
    /// case; UseSSL=True alone means verify_identity); SSLCA=, SSLCert=, SSLKey= are file paths.
    std::string sslMode = "disabled";
    std::string sslCA;
    std::string sslCert;
    std::string sslKey;
    std::string vendorLib;   // client library of the definition's driver
};

/// Folder of the running executable (for files that sit beside the programs).
std::string ExecutableDir();
/// ${XDG_CONFIG_HOME:-~/.config}/rowvane; "" when neither variable is set.
std::string UserConfigDir();

enum class DefinitionFileKind {
    Drivers,       // FDDrivers.ini, $FDDRIVERS
    Connections,   // FDConnectionDefs.ini, $FDCONNECTIONDEFS
};

/// Where a file of this kind is looked for when neither the program nor the environment names
/// one, in order; the first that exists is read. Both: beside the program, then the user's
/// config folder; the driver file then <prefix>/share/rowvane (installed beside <prefix>/bin);
/// both last /etc/rowvane.
std::vector<std::string> DefinitionFilePlaces(DefinitionFileKind kind);

/// The driver definition file installed with the program: the one beside it (the build tree),
/// else <prefix>/share/rowvane/FDDrivers.ini; "" when neither exists.
std::string ProgramDriverDefFile();

/// The file to read: `named` when not empty, else the one $FDDRIVERS / $FDCONNECTIONDEFS
/// names, else the first of DefinitionFilePlaces that exists; "" when there is none. A file
/// named by the program or the environment must exist: an EFDException naming it otherwise.
std::string FindDefinitionFile(DefinitionFileKind kind, const std::string& named);

/// A connection definition file's definitions, in file order, Source set to `path`. All or
/// nothing: a faulty line, a section twice, a definition without DriverID or a parameter that
/// does not read (see ReadConnectionParams) is an EFDException naming the file. So is a file
/// that others may change (group or world writable, or owned by another user than this one or
/// root), and one holding a Password= that group or others may read: it is not used at all.
std::vector<TFDConnectionDef> ReadConnectionDefFile(const std::string& path);

struct DriverDef {
    std::string id;          // the section name, which definitions give as DriverID
    std::string vendorLib;   // the client library, libmariadb.so.3 when none is named
    std::string where;       // "<file>, line N: driver [id]", to head messages about it
};

/// A driver definition file's drivers, in file order. Every section must be based on MySQL
/// (BaseDriverID=MySQL); otherwise, for a faulty line, or for a file others may change (as
/// above), an EFDException naming the file.
std::vector<DriverDef> ReadDriverDefFile(const std::string& path);

/// The client library a MySQL definition uses when its driver names none.
inline constexpr const char* kDefaultVendorLib = "libmariadb.so.3";

/// What a definition's parameters ask for; vendorLib is left empty (the driver's business).
/// Server= is a list "host[:port],..." (an IPv6 address with a port in brackets,
/// "[::1]:3307"); a host without a port takes Port=, else 3306. A value that does not read
/// is an EFDException "<where>: <problem>", the value named but never a password.
ResolvedConnectionDef ReadConnectionParams(const TFDConnectionDef& def, const std::string& where);
