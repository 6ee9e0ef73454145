#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct st_mysql;

namespace rvtest {

/// One throwaway mariadbd of the test support (a TestServer, or a node of a TestCluster): its
/// folder, its loopback TCP port, root's password, the process, and SQL helpers for assertions.
///
/// The control calls (start, stop, kill9) belong to one thread at a time; the SQL helpers
/// (exec, query, scalar) may be called from any thread.
class ServerProcess {
public:
    virtual ~ServerProcess();   // kills the process; the owner removes the folder
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    const std::string& password() const { return password_; }
    /// The server's folder (data, socket, error log, written definition files).
    const std::string& folder() const { return folder_; }
    /// The server's process id while it runs, else -1.
    pid_t processId() const { return pid_; }

    /// Clean shutdown; the data stays.
    void stop();
    /// SIGKILL, as a crash would; the data stays, InnoDB recovers on start().
    void kill9();
    /// Starts again on the same port and data.
    virtual void start() = 0;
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

protected:
    /// `sessionSql` runs on every new assertion connection (empty: nothing).
    ServerProcess(std::string password, std::string sessionSql = {});
    void closeConnection();

    int port_ = 0;
    std::string password_;
    std::string folder_;
    mutable pid_t pid_ = -1;   // -1 once the server has ended and been reaped

private:
    st_mysql* connection();   // with sqlMutex_ held

    std::string sessionSql_;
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
