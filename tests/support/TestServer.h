#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct st_mysql;

namespace rvtest {

struct ServerOptions {
    /// TCP port on 127.0.0.1; 0 picks a free one (and another one when it is taken
    /// before the server binds it).
    int port = 0;
    /// Password of root@127.0.0.1, root@::1 and root@localhost.
    std::string password = "quartzfen";
    /// More mariadbd options, after the defaults (so a repeated option overrides
    /// one of the defaults, e.g. "--innodb-buffer-pool-size=512M").
    std::vector<std::string> extraArgs;
};

/// A throwaway MariaDB server: its own folder under the temporary directory, a
/// loopback-only TCP port, root with the given password, and tolvin_db.users
/// from scripts/schema.sql. The folder starts as a copy of a template made once
/// per build tree, so a server is ready in a fraction of a second.
///
/// If the test process dies, the server is killed with it (parent-death signal)
/// and its folder is swept by the next TestServer.
///
/// The control calls (start, stop, kill9) belong to one thread at a time; the SQL
/// helpers (exec, query, scalar) may be called from any thread.
class TestServer {
public:
    explicit TestServer(ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    /// One server per test process, started on first use, stopped at exit.
    static TestServer& Shared();

    int port() const { return port_; }
    const std::string& password() const { return options_.password; }
    /// The server's folder (data, socket, error log, written definition files).
    const std::string& folder() const { return folder_; }
    /// The server's process id while it runs, else -1.
    pid_t processId() const { return pid_; }

    /// Clean shutdown; the data stays.
    void stop();
    /// SIGKILL, as a crash would; the data stays, InnoDB recovers on start().
    void kill9();
    /// Starts again on the same port and data.
    void start();
    bool running() const;

    /// Writes an FDConnectionDefs.ini (mode 600) whose definition `defName`
    /// points at this server; returns `path`.
    std::string writeConnDefFile(const std::string& path,
                                 const std::string& defName = "MyConnDefName") const;
    /// Points the programs' data layer at this server: writes a definition file
    /// into the server's folder and sets FDCONNECTIONDEFS to it.
    void useAsProgramServer() const;

    /// SQL for assertions, over a connection of its own to tolvin_db (TCP, root),
    /// opened again after a restart. Errors throw std::runtime_error.
    /// exec runs one or more statements separated by ';'.
    void exec(const std::string& sql);
    /// The rows of the first result; NULL is an empty optional.
    std::vector<std::vector<std::optional<std::string>>> query(const std::string& sql);
    /// The first column of the first row as an integer.
    long long scalar(const std::string& sql);

private:
    bool launch();   // false when the port was taken; throws on other failures
    void setUp();
    st_mysql* connection();   // with sqlMutex_ held
    void closeConnection();

    ServerOptions options_;
    int port_ = 0;
    std::string folder_;
    mutable pid_t pid_ = -1;   // -1 once the server has ended and been reaped

    std::mutex sqlMutex_;
    st_mysql* sql_ = nullptr;
};

/// Logs in as root over TCP (to tolvin_db); 0 on success, else the client's error code.
unsigned loginCode(const char* host, int port, const std::string& password);

/// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

/// Polls `cond` until it is true or `timeout` has passed; runs `pump` between
/// polls (GUI tests pass one that processes Qt events). Returns the last result.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
               const std::function<void()>& pump = {});

}   // namespace rvtest
