/*
 * Ties one mariadbd child process to a cached root connection that tests use for assertions. The
 * SQL helpers take sqlMutex_ and go through connection(), which opens the handle on first use,
 * pings it on later calls and replaces it when the ping fails. Ending the server closes that
 * handle first and then ends the process, while folder and data stay. Starting is left to derived
 * classes, which fill in port_, folder_ and pid_. The free functions at the end find a port, poll
 * a condition and try a login.
 */
#include "ServerProcess.h"

#include "ServerKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace rvtest {

using namespace kit;

ServerProcess::ServerProcess(std::string password, std::string sessionSql)
    : password_(std::move(password)), sessionSql_(std::move(sessionSql)) {}

ServerProcess::~ServerProcess() {
    closeConnection();
    // The data is thrown away, so there is nothing to shut down cleanly for.
    killAndReap(pid_);
}

void ServerProcess::stop() {
    closeConnection();
    terminateAndReap(pid_);
}

void ServerProcess::kill9() {
    closeConnection();
    killAndReap(pid_);
}

// reaped() sets pid_ to -1 once the child has ended, so even this const call may update state;
// pid_ is mutable for that reason.
bool ServerProcess::running() const {
    return !reaped(pid_);
}

std::string ServerProcess::writeConnDefFile(const std::string& path,
                                            const std::string& defName) const {
    std::ostringstream ini;
    ini << '[' << defName << "]\n"
        << "DriverID=MySQL23\n"
        << "Server=127.0.0.1\n"
        << "Port=" << port_ << '\n'
        << "Database=tolvin_db\n"
        << "User_Name=root\n"
        << "Password=" << password_ << '\n';
    writeFile(path, ini.str(), 0600);
    return path;
}

// The environment variable belongs to the whole test process and is overwritten, so the server
// that called this last is the one in effect.
void ServerProcess::useAsProgramServer() const {
    const std::string path =
        writeConnDefFile((fs::path(folder_) / "FDConnectionDefs.ini").string());
    ::setenv("FDCONNECTIONDEFS", path.c_str(), 1);
}

MYSQL* ServerProcess::connection() {
    // A connection from before a restart fails its ping; open a new one then.
    if (sql_ && mysql_ping(sql_) != 0) {
        mysql_close(sql_);
        sql_ = nullptr;
    }
    if (!sql_) {
        MysqlHandle m =
            connectOrThrow({"127.0.0.1", static_cast<unsigned>(port_), {}, password_, "tolvin_db"});
        // The unique_ptr still owns the connection here: if the session SQL throws, it is closed
        // and sql_ stays null, so the next call starts afresh.
        if (!sessionSql_.empty()) runStatements(m.get(), sessionSql_);
        sql_ = m.release();
    }
    return sql_;
}

void ServerProcess::closeConnection() {
    // Waits for a statement running in another thread. The mutex is not recursive, so
    // connection(), which runs with it held, closes the handle itself.
    std::lock_guard lock(sqlMutex_);
    if (sql_) mysql_close(sql_);
    sql_ = nullptr;
}

void ServerProcess::exec(const std::string& sql) {
    std::lock_guard lock(sqlMutex_);
    runStatements(connection(), sql);
}

std::vector<std::vector<std::optional<std::string>>> ServerProcess::query(const std::string& sql) {
    std::lock_guard lock(sqlMutex_);
    return queryRows(connection(), sql);
}

// Takes no lock because query() does. The whole text must be a number: "12" gives 12, but for
// "12.5" stoll uses 2 of 4 characters and the call fails.
long long ServerProcess::scalar(const std::string& sql) {
    const auto rows = query(sql);
    if (rows.empty() || rows.front().empty()) fail("no value from: " + sql);
    const auto& v = rows.front().front();
    if (!v) fail("NULL from: " + sql);
    std::size_t used = 0;
    const long long value = std::stoll(*v, &used);
    if (used != v->size()) fail("not an integer: '" + *v + "' from: " + sql);
    return value;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose an unused port; getsockname then tells which one it was.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, because close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        fail(std::string("cannot find a free port: ") + std::strerror(e));
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
               const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond()) return true;
        // One last check, for a condition that came true between the poll above and the reading of
        // the clock.
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        if (pump) pump();
        std::this_thread::sleep_for(5ms);
    }
}

unsigned loginCode(const char* host, int port, const std::string& password) {
    MYSQL* m = mysql_init(nullptr);
    const unsigned timeout = 5;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // Without this the client library would use the Unix socket for "localhost".
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
    const unsigned code = mysql_real_connect(m, host, "root", password.c_str(), "tolvin_db",
                                             static_cast<unsigned>(port), nullptr, 0)
                              ? 0
                              : mysql_errno(m);
    mysql_close(m);
    return code;
}

}   // namespace rvtest
