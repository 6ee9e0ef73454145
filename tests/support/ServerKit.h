#pragma once
// The machinery behind the test support's servers (TestServer, TestCluster): starting and
// reaping mariadbd processes, their folders under the temporary directory, the template data
// folder, and the raw client calls. For tests/support's own sources; tests use the classes.

#include <mysql.h>

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rvtest::kit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

/// Root's password inside the template; every server sets its own once it runs.
inline constexpr const char* kTemplatePassword = "quartzfen";
inline constexpr auto kStartTimeout = 120s;   // generous: ctest -j starts many servers at once
inline constexpr auto kStopTimeout = 120s;
inline constexpr int kPortAttempts = 20;

/// mariadbd options of every test server, after the paths and before the caller's own.
const std::vector<std::string>& defaultServerArgs();

[[noreturn]] void fail(const std::string& what);

std::string readFile(const fs::path& path, std::streamoff from = 0);
/// Writes through a temporary file and a rename, with `mode` from the start.
void writeFile(const fs::path& path, const std::string& content, mode_t mode);
std::string lastLines(const std::string& text, int count);
std::string quoteSql(const std::string& s);
const std::string& mariadbd();

/// Starts argv[0] with stdout and stderr appended to `logPath`; the child gets SIGKILL when
/// the test process dies.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath);
bool processAlive(pid_t pid);
/// True (and `pid` set to -1) once the child has ended; reaps it.
bool reaped(pid_t& pid);
void killAndReap(pid_t& pid);
/// SIGTERM, then waits for a clean shutdown (SIGKILL and a throw after kStopTimeout).
void terminateAndReap(pid_t& pid);

struct MysqlCloser {
    void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

struct ConnectTarget {
    std::string host;   // empty: the Unix socket
    unsigned port = 0;
    std::string socket;
    std::string password;
    const char* database = nullptr;
};

/// Opens a connection as root; on failure returns null and the client error code in `code`.
MysqlHandle tryConnect(const ConnectTarget& t, unsigned& code, std::string& message);
MysqlHandle connectOrThrow(const ConnectTarget& t);
[[noreturn]] void sqlFail(MYSQL* m, const std::string& sql);
/// Runs `sql` (one or more statements) and discards any results.
void runStatements(MYSQL* m, const std::string& sql);
/// The rows of the first result; NULL is an empty optional.
Rows queryRows(MYSQL* m, const std::string& sql);

/// root@127.0.0.1, root@::1 and root@localhost with `password` and every privilege.
std::string accountSql(const std::string& password);
/// scripts/schema.sql.
std::string schemaSql();

/// The folder under which the servers' folders live: short enough for a socket path.
fs::path serversRoot();
/// Removes folders (srv-, tpl-, gal-) whose test process has died (its servers died with it).
void sweepStale(const fs::path& root);
/// A new folder `prefix`XXXXXX under `root`, with an owner file naming this process.
fs::path makeFolder(const fs::path& root, const char* prefix);

/// Where one server keeps its files inside its folder.
struct Layout {
    explicit Layout(const fs::path& folder)
        : data(folder / "data"),
          tmp(folder / "tmp"),
          socket(folder / "mysqld.sock"),
          pidFile(folder / "mariadbd.pid"),
          errLog(folder / "mariadbd.err") {}
    fs::path data, tmp, socket, pidFile, errLog;
};

enum class StartResult { Ready, PortTaken };

/// The single server's command line: no option files, everything in the folder's Layout.
std::vector<std::string> serverArgv(const fs::path& folder, int port,
                                    const std::vector<std::string>& extra);
/// Starts `argv` (a mariadbd whose paths follow Layout(folder)) and waits until it answers on
/// its socket. Throws, with the end of the error log, on any failure but a taken port (`tcp`).
StartResult launchServer(const fs::path& folder, const std::vector<std::string>& argv, bool tcp,
                         pid_t& pid);
/// launchServer with serverArgv; port 0 starts it without TCP.
StartResult startServer(const fs::path& folder, int port, const std::vector<std::string>& extra,
                        pid_t& pid);

/// Copies the template's data into `data`, building the template first when it is missing or
/// was made by another server binary. Its root has kTemplatePassword and the schema is in place.
void copyTemplate(const fs::path& root, const fs::path& data);

}   // namespace rvtest::kit
