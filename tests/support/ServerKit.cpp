/*
 * Runs throwaway MariaDB servers for tests and talks to them through the C client library. A data
 * folder is installed once as a template, under a file lock and with a stamp that says what it was
 * made with, and copyTemplate then copies it. startServer needs such a data folder in place; it
 * builds the command line, starts the process through one long-lived thread and polls the socket
 * until the server answers. Process ids are passed by reference and become -1 once the child is
 * reaped, so cleanup can be repeated. Failures are thrown as std::runtime_error by fail().
 */
#include "ServerKit.h"

#include <mysql.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#ifndef RV_SOURCE_DIR
#error "RV_SOURCE_DIR must name the source tree (it holds scripts/schema.sql)"
#endif
#ifndef RV_TEST_TEMPLATE_DIR
#error "RV_TEST_TEMPLATE_DIR must name the folder of the server template"
#endif

namespace rvtest::kit {

// Defaults for every test server. A smaller buffer pool and redo log than the
// private server's, since many run side by side; benchmarks pass their own.
const std::vector<std::string>& defaultServerArgs() {
    // The redo log size equals the one buildTemplateData gives the installer, so a server on a
    // copied template finds its log at the configured size unless the caller's extra arguments
    // change it.
    static const std::vector<std::string> args = {
        "--skip-name-resolve",
        "--innodb-buffer-pool-size=128M",
        "--innodb-log-file-size=64M",
        "--max-allowed-packet=16M",
        "--character-set-server=utf8mb4",
        "--collation-server=utf8mb4_general_ci",
        "--innodb-buffer-pool-load-at-startup=OFF",
        "--innodb-buffer-pool-dump-at-shutdown=OFF",
    };
    return args;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("TestServer: " + what);
}

// Reads from byte offset `from` to the end. A file that cannot be opened gives an empty string,
// the same as an empty file; sweepStale and copyTemplate rely on that for a missing owner or stamp
// file.
std::string readFile(const fs::path& path, std::streamoff from) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(from);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes a temporary file beside the target and renames it over, so a reader sees the old content
// or the whole new one, never a part. The fixed ".tmp" name means two writers of one path must not
// run at once. The mode is set again after opening because the umask may have removed bits from
// it.
void writeFile(const fs::path& path, const std::string& content, mode_t mode) {
    const fs::path tmp = path.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot write " + tmp.string() + ": " + std::strerror(errno));
    ::fchmod(fd, mode);
    std::size_t done = 0;
    // write() may take fewer bytes than asked, so `done` moves on by what was accepted; a call
    // interrupted by a signal is simply repeated.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            fail("cannot write " + tmp.string() + ": " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    fs::rename(tmp, path);
}

// Steps back over `count` newlines and returns the text from the last one found, that newline
// included. A final newline uses up one step: "a\nb\nc\n" with count 2 gives "\nc\n". A text with
// too few newlines comes back whole.
std::string lastLines(const std::string& text, int count) {
    std::size_t pos = text.size();
    while (count-- > 0 && pos > 0) {
        const std::size_t nl = text.rfind('\n', pos - 1);
        if (nl == std::string::npos) return text;
        pos = nl;
    }
    return text.substr(pos);
}

namespace {

// The names are the outer loop, so the first name found in any folder wins over a later name in an
// earlier folder. PATH comes before the fixed folders, which are there because server programs
// often sit in sbin folders that a user's PATH leaves out.
std::string findProgram(std::initializer_list<const char*> names) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        for (std::string dir; std::getline(ss, dir, ':');)
            if (!dir.empty()) dirs.push_back(dir);
    }
    for (const char* dir : {"/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin"})
        dirs.emplace_back(dir);
    for (const char* name : names)
        for (const auto& dir : dirs) {
            std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    fail(std::string("cannot find ") + *names.begin() + " on PATH or in /usr/sbin");
}

}   // namespace

const std::string& mariadbd() {
    // Searched once per process. If findProgram throws, the static stays uninitialised and the
    // next call searches again.
    static const std::string path = findProgram({"mariadbd", "mysqld"});
    return path;
}

namespace {

const std::string& installDb() {
    static const std::string path = findProgram({"mariadb-install-db", "mysql_install_db"});
    return path;
}

}   // namespace

// Makes a quoted SQL literal with backslash escapes: it's becomes 'it\'s'. This depends on the
// server treating backslash as an escape character, which it does unless NO_BACKSLASH_ESCAPES is
// set.
std::string quoteSql(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
// belongs to another user. Zero and negative ids are refused first because kill() would take them
// as process groups. A child that has ended but is not yet reaped still counts as alive.
bool processAlive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

namespace {

// Starts processes from one thread that lives as long as the test process, so
// the parent-death signal set in the child fires when the process dies, not
// when the thread that happened to create the server ends.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* spawner = new Spawner;   // never destroyed: servers outlive statics
        return *spawner;
    }

    /// Starts argv[0] with stdout and stderr appended to `logPath`.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
        // One caller at a time: there is a single request slot, and callMutex_ stays held until
        // its answer has been read. It is taken before mutex_, which the waits below release.
        std::lock_guard callLock(callMutex_);
        std::unique_lock lock(mutex_);
        argv_ = &argv;
        logPath_ = &logPath;
        // Without this reset the previous call's result would satisfy the wait at once and return
        // an old pid.
        result_.reset();
        // Caller and loop wait on the same condition variable with different conditions, hence
        // notify_all on both sides.
        cv_.notify_all();
        cv_.wait(lock, [this] { return result_.has_value(); });
        const auto [pid, error] = *result_;
        // The error covers opening the log or /dev/null and the fork. A failed exec is not seen
        // here: the child exits with 127, which the caller learns by waiting for the pid.
        if (pid < 0) fail("cannot start " + argv.front() + ": " + std::strerror(error));
        return pid;
    }

private:
    Spawner() {
        // Detached because loop() never returns; the thread ends with the process.
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return argv_ != nullptr; });
            // Runs with mutex_ held. The two pointers refer to the caller's own arguments, which
            // stay alive because spawn() is blocked until result_ is set.
            result_ = forkExec(*argv_, *logPath_);
            argv_ = nullptr;
            cv_.notify_all();
        }
    }

    static std::pair<pid_t, int> forkExec(const std::vector<std::string>& args,
                                          const std::string& logPath) {
        // Everything the child needs is prepared here: between fork and exec only
        // async-signal-safe calls are allowed.
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Close-on-exec applies to this descriptor only; the dup2 copies in the child do not carry
        // the flag, so the server keeps its output. Append mode lets the log grow over restarts,
        // which launchServer counts on.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0) return {-1, errno};
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0) {
            const int e = errno;
            ::close(log);
            return {-1, e};
        }
        // Taken before the fork so the child has a value to compare its parent with.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, the death signal will never come; the
            // child sees a different parent and leaves instead of running on as an orphan.
            if (::getppid() != parent) ::_exit(127);
            // The signal mask survives exec. A signal blocked in the spawning thread, SIGTERM for
            // one, would otherwise stay blocked when the server starts.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(null, 0);
            ::dup2(log, 1);
            ::dup2(log, 2);
            // No descriptor of the test process (client sockets, listeners) may
            // live on in the server.
            if (::close_range(3, ~0U, 0) != 0)
                for (int fd = 3; fd < 65536; ++fd)
                    ::close(fd);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Saved before the closes below, which may overwrite errno.
        const int e = errno;
        ::close(log);
        ::close(null);
        if (pid < 0) return {-1, e};
        return {pid, 0};
    }

    std::mutex callMutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Non-null means a request is waiting for loop(), which sets it back to null once result_ is
    // filled. Guarded by mutex_, as are logPath_ and result_.
    const std::vector<std::string>* argv_ = nullptr;
    const std::string* logPath_ = nullptr;
    std::optional<std::pair<pid_t, int>> result_;
};

}   // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
    return Spawner::instance().spawn(argv, logPath);
}

/// True (and `pid` set to -1) once the child has ended; reaps it.
bool reaped(pid_t& pid) {
    if (pid <= 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child still runs. ECHILD means there is no such child left to wait
    // for, for example because it was already collected, and counts as ended.
    if (r == pid || (r < 0 && errno == ECHILD)) {
        pid = -1;
        return true;
    }
    return false;
}

// Does nothing for a pid of 0 or less, so error paths can call it whether or not a process is
// running. Otherwise it blocks until the child is collected, which keeps zombies from piling up.
void killAndReap(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// Asks for an orderly shutdown and polls every 10 ms. After kStopTimeout the server is killed and
// the call throws, so a normal return means the process ended without being killed here; `pid` is
// -1 either way.
void terminateAndReap(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (!reaped(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            killAndReap(pid);
            fail("mariadbd did not shut down in time; killed it");
        }
        std::this_thread::sleep_for(10ms);
    }
}

void libraryInit() {
    static std::once_flag once;
    // mysql_library_init is not thread-safe, and mysql_init would call it implicitly, so it has to
    // run exactly once before threads open connections.
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

/// Opens a connection; on failure returns null and the client error code in `code`.
MysqlHandle tryConnect(const ConnectTarget& t, unsigned& code, std::string& message) {
    libraryInit();
    MysqlHandle m(mysql_init(nullptr));
    if (!m) fail("mysql_init failed");
    const unsigned timeout = 30;   // a loaded machine (ctest -j) can be slow to answer
    mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // An empty host selects the Unix socket. The protocol is set explicitly because the client
    // library otherwise picks the socket by itself for the name "localhost", even when TCP is
    // meant.
    const unsigned protocol = t.host.empty() ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    mysql_options(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
    if (!mysql_real_connect(m.get(), t.host.empty() ? "localhost" : t.host.c_str(), "root",
                            t.password.c_str(), t.database, t.port,
                            t.host.empty() ? t.socket.c_str() : nullptr, CLIENT_MULTI_STATEMENTS)) {
        // Both are copied out now because the handle, and the error text in it, goes away on
        // return.
        code = mysql_errno(m.get());
        message = mysql_error(m.get());
        return nullptr;
    }
    code = 0;
    return m;
}

MysqlHandle connectOrThrow(const ConnectTarget& t) {
    unsigned code = 0;
    std::string message;
    auto m = tryConnect(t, code, message);
    if (!m)
        fail("cannot connect to the test server: " + message + " (" + std::to_string(code) + ")");
    return m;
}

[[noreturn]] void sqlFail(MYSQL* m, const std::string& sql) {
    // Only the first 300 characters of the SQL are quoted, so a failing schema script does not
    // flood the test output.
    fail("MariaDB error " + std::to_string(mysql_errno(m)) + ": " + mysql_error(m) +
         "\n  in: " + sql.substr(0, 300));
}

/// Runs `sql` (one or more statements) and discards any results.
void runStatements(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) sqlFail(m, sql);
    // Each result has to be fetched before the connection accepts another command. A null result
    // is normal for a statement without columns; with a non-zero field count it means that reading
    // the rows failed.
    for (;;) {
        if (MYSQL_RES* res = mysql_store_result(m))
            mysql_free_result(res);
        else if (mysql_field_count(m) != 0)
            sqlFail(m, sql);
        // 0 means another result follows, -1 that there are none left, and a positive value that
        // the next statement failed.
        const int next = mysql_next_result(m);
        if (next < 0) return;
        if (next > 0) sqlFail(m, sql);
    }
}

// Returns the rows of the first statement, with SQL NULL as nullopt. A statement without a result
// set gives no rows.
Rows queryRows(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) sqlFail(m, sql);
    Rows rows;
    MYSQL_RES* res = mysql_store_result(m);
    if (!res && mysql_field_count(m) != 0) sqlFail(m, sql);
    if (res) {
        const unsigned columns = mysql_num_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            // Values may contain zero bytes, so the strings are built from these lengths and not
            // up to a terminator.
            const unsigned long* lengths = mysql_fetch_lengths(res);
            auto& out = rows.emplace_back();
            for (unsigned i = 0; i < columns; ++i) {
                if (row[i])
                    out.emplace_back(std::string(row[i], lengths[i]));
                else
                    out.emplace_back(std::nullopt);
            }
        }
        mysql_free_result(res);
    }
    // Later results of a multi-statement text are read and dropped.
    for (int next = mysql_next_result(m); next == 0; next = mysql_next_result(m))
        if (MYSQL_RES* more = mysql_store_result(m)) mysql_free_result(more);
    return rows;
}

// CREATE ... IF NOT EXISTS leaves an existing account as it is, so the ALTER is what sets the
// password in both cases. All three hosts are needed: socket clients match "localhost", while with
// --skip-name-resolve TCP clients match by address.
std::string accountSql(const std::string& password) {
    std::string sql;
    const std::string pw = quoteSql(password);
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        const std::string user = std::string("'root'@'") + host + "'";
        sql += "CREATE USER IF NOT EXISTS " + user + " IDENTIFIED BY " + pw + ";\n";
        sql += "ALTER USER " + user + " IDENTIFIED BY " + pw + ";\n";
        sql += "GRANT ALL PRIVILEGES ON *.* TO " + user + " WITH GRANT OPTION;\n";
    }
    return sql;
}

std::string schemaSql() {
    const fs::path path = fs::path(RV_SOURCE_DIR) / "scripts" / "schema.sql";
    std::string sql = readFile(path);
    if (sql.empty()) fail("cannot read " + path.string());
    return sql;
}

/// The folder under which the servers' folders live: short enough for a socket path.
fs::path serversRoot() {
    fs::path base = "/tmp";
    // Linux allows 107 characters plus a terminator for a socket path. The longest TMPDIR taken,
    // 59 characters, plus "/rowvane-tests-1000" (19) and "/tpl-XXXXXX" (11) makes 89, leaving 18
    // for the socket's name. A longer or empty TMPDIR falls back to /tmp.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && std::strlen(tmp) < 60) base = tmp;
    fs::path root = base / ("rowvane-tests-" + std::to_string(::getuid()));
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    return root;
}

/// Removes folders whose test process has died (its server died with it).
void sweepStale(const fs::path& root) {
    // Errors go into `ec` because another test process may be sweeping the same root and remove an
    // entry first.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("srv-", 0) != 0 && name.rfind("tpl-", 0) != 0 && name.rfind("gal-", 0) != 0)
            continue;
        const std::string owner = readFile(entry.path() / "owner");
        // A missing or empty owner file parses as 0 and leads to the age check below.
        const long pid = std::strtol(owner.c_str(), nullptr, 10);
        bool stale = false;
        if (pid > 0) {
            stale = !processAlive(static_cast<pid_t>(pid));
        } else {
            // The owner file is written right after the folder is made; without one
            // for a long time the folder is a leftover.
            const auto age =
                fs::file_time_type::clock::now() - fs::last_write_time(entry.path(), ec);
            // When the time cannot be read, the age is meaningless, so the folder is kept.
            stale = !ec && age > 10min;
        }
        if (stale) fs::remove_all(entry.path(), ec);
    }
}

// mkdtemp replaces the X's in place with a unique name and creates the folder for this user only.
// The owner file then ties the folder to this process for sweepStale; any new prefix must be added
// there too, or its leftovers stay.
fs::path makeFolder(const fs::path& root, const char* prefix) {
    std::string templ = (root / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(templ.data())) fail("cannot create a folder in " + root.string());
    writeFile(fs::path(templ) / "owner", std::to_string(::getpid()) + "\n", 0600);
    return templ;
}

std::vector<std::string> serverArgv(const fs::path& folder, int port,
                                    const std::vector<std::string>& extra) {
    const Layout l(folder);
    // --no-defaults has to be the first argument; it keeps the machine's own option files out of
    // the tests.
    std::vector<std::string> argv = {mariadbd(), "--no-defaults"};
    // The server refuses to run as root unless told so explicitly.
    if (::geteuid() == 0) argv.emplace_back("--user=root");
    argv.push_back("--datadir=" + l.data.string());
    // Its own temporary folder: a starting server clears #sql* files from its tmpdir, which
    // in a shared /tmp may be another test server's live temporary tables.
    argv.push_back("--tmpdir=" + l.tmp.string());
    // Port 0 means no TCP at all: the server is then reachable through its socket only.
    if (port > 0) {
        argv.push_back("--port=" + std::to_string(port));
        argv.emplace_back("--bind-address=127.0.0.1");
    } else {
        argv.emplace_back("--skip-networking");
    }
    argv.push_back("--socket=" + l.socket.string());
    argv.push_back("--pid-file=" + l.pidFile.string());
    argv.push_back("--log-error=" + l.errLog.string());
    argv.insert(argv.end(), defaultServerArgs().begin(), defaultServerArgs().end());
    // Last, because the server takes the last of repeated options: an extra
    // --innodb-buffer-pool-size=1G overrides the default 128M.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// Returns Ready with `pid` running, or PortTaken with `pid` at -1 so the caller can try another
// port. Any other early exit or a timeout throws with the end of the log, and no process is left
// behind.
StartResult launchServer(const fs::path& folder, const std::vector<std::string>& argv, bool tcp,
                         pid_t& pid) {
    const Layout l(folder);
    std::error_code ec;
    // A socket file left by an earlier run would otherwise look like a sign of the new server.
    fs::remove(l.socket, ec);
    fs::remove(l.pidFile, ec);
    fs::create_directories(l.tmp);
    // The log is appended to, so only text after this offset belongs to this start; an "Address
    // already in use" from an earlier attempt must not be taken for a new one.
    const std::streamoff logStart =
        fs::exists(l.errLog) ? static_cast<std::streamoff>(fs::file_size(l.errLog)) : 0;

    pid = spawn(argv, l.errLog.string());
    const ConnectTarget probe{{}, 0, l.socket.string(), kTemplatePassword, nullptr};
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The pauses are 2, 4, 8, 16 and then 25 ms.
    for (auto pause = 2ms;; pause = std::min(pause * 2, std::chrono::milliseconds(25))) {
        if (fs::exists(l.socket)) {
            // Server errors lie below 2000 and client errors from 2000 up. 1045 (access denied)
            // therefore means the server is up, while 2002 (cannot connect through the socket)
            // means keep waiting.
            unsigned code = 0;
            std::string message;
            // Any answer of the server itself (even "access denied") means it is up.
            if (tryConnect(probe, code, message) || (code > 0 && code < 2000))
                return StartResult::Ready;
        }
        if (reaped(pid)) {
            const std::string log = readFile(l.errLog, logStart);
            if (tcp && (log.find("Address already in use") != std::string::npos ||
                        log.find("Bind on TCP/IP port") != std::string::npos))
                return StartResult::PortTaken;
            fail("mariadbd exited during start-up; end of " + l.errLog.string() + ":\n" +
                 lastLines(log, 20));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            killAndReap(pid);
            fail("mariadbd did not answer in time; end of " + l.errLog.string() + ":\n" +
                 lastLines(readFile(l.errLog, logStart), 20));
        }
        std::this_thread::sleep_for(pause);
    }
}

StartResult startServer(const fs::path& folder, int port, const std::vector<std::string>& extra,
                        pid_t& pid) {
    return launchServer(folder, serverArgv(folder, port, extra), port > 0, pid);
}

namespace {

// Identifies what a template was made with: the server's path, size and modification time, and the
// user id, since the data files belong to the user who built them. Any difference makes
// copyTemplate rebuild.
std::string templateStamp() {
    std::error_code ec;
    const auto size = fs::file_size(mariadbd(), ec);
    const auto time = fs::last_write_time(mariadbd(), ec).time_since_epoch().count();
    std::ostringstream s;
    s << "rowvane test server template 1\n"
      << mariadbd() << ' ' << size << ' ' << time << '\n'
      << "uid " << ::geteuid() << '\n';
    return s.str();
}

/// A fresh data folder with root's password set to kTemplatePassword and the
/// schema in place, shut down cleanly.
void buildTemplateData(const fs::path& root, const fs::path& target) {
    const fs::path work = makeFolder(root, "tpl-");
    const Layout l(work);
    // Holds whichever process is running at the moment, installer or server, so the catch block
    // can end it.
    pid_t pid = -1;
    try {
        fs::create_directories(l.data);
        std::vector<std::string> argv = {installDb(), "--no-defaults"};
        if (::geteuid() == 0) argv.emplace_back("--user=root");
        argv.push_back("--datadir=" + l.data.string());
        fs::create_directories(l.tmp);
        argv.push_back("--tmpdir=" + l.tmp.string());
        // The "normal" method gives root password login instead of authentication by the system
        // user; the password is empty until accountSql sets it.
        argv.insert(argv.end(), {"--auth-root-authentication-method=normal", "--skip-test-db",
                                 "--skip-name-resolve", "--innodb-log-file-size=64M",
                                 "--innodb-buffer-pool-size=128M"});
        const fs::path installLog = work / "install.log";
        pid = spawn(argv, installLog.string());
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Already reaped: the system may reuse this id, so the catch block must not signal it.
        pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("mariadb-install-db failed:\n" + lastLines(readFile(installLog), 20));

        // The probe logs in with kTemplatePassword, which root does not have yet; the refusal it
        // gets still counts as Ready.
        if (startServer(work, 0, {}, pid) != StartResult::Ready)
            fail("template server did not start");
        {
            // A new folder's root has no password.
            auto m = connectOrThrow({{}, 0, l.socket.string(), "", nullptr});
            std::string sql = accountSql(kTemplatePassword);
            // The installer also creates a root account for the machine's own name, without a
            // password; it is dropped here. One byte of the buffer is held back so the name stays
            // terminated.
            char host[256] = {};
            if (::gethostname(host, sizeof host - 1) == 0 && *host &&
                std::string_view(host) != "localhost")
                sql += "DROP USER IF EXISTS 'root'@" + quoteSql(host) + ";\n";
            runStatements(m.get(), sql + schemaSql());
        }
        // Must come before the copy: the files of a running server are not a consistent database.
        terminateAndReap(pid);

        // Copied, not moved, since the work folder may be on another file system. The ".new"
        // folder sits beside the target, so the final rename stays within one file system, and a
        // partial copy from an interrupted run is removed first.
        const fs::path incoming = target.string() + ".new";
        fs::remove_all(incoming);
        fs::copy(l.data, incoming, fs::copy_options::recursive);
        fs::remove_all(target);
        fs::rename(incoming, target);
    } catch (...) {
        killAndReap(pid);
        std::error_code ec;
        fs::remove_all(work, ec);
        throw;
    }
    fs::remove_all(work);
}

/// An flock on the template's lock file, released on destruction.
class TemplateLock {
public:
    TemplateLock() {
        const fs::path dir = RV_TEST_TEMPLATE_DIR;
        fs::create_directories(dir.parent_path());
        // The lock file lies beside the template folder, not in it, so rebuilding the contents
        // never touches the lock.
        const std::string path = dir.string() + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) fail("cannot open " + path + ": " + std::strerror(errno));
    }
    // Closing the only descriptor releases the flock. O_CLOEXEC matters for this: a started
    // program that inherited the descriptor would keep the lock held.
    ~TemplateLock() { ::close(fd_); }
    TemplateLock(const TemplateLock&) = delete;
    TemplateLock& operator=(const TemplateLock&) = delete;
    // Blocks until granted. Called again with another mode, it converts the lock already held.
    void lock(int how) {
        while (::flock(fd_, how) != 0)
            if (errno != EINTR) fail(std::string("flock: ") + std::strerror(errno));
    }

private:
    int fd_ = -1;
};

}   // namespace

/// Copies the template's data into `data`, building the template first when it
/// is missing or was made by another server binary.
void copyTemplate(const fs::path& root, const fs::path& data) {
    const fs::path dir = RV_TEST_TEMPLATE_DIR;
    const fs::path stampFile = dir / "stamp";
    const std::string stamp = templateStamp();
    TemplateLock lock;
    // Shared, so several test processes can copy the template at the same time; only a build needs
    // it exclusively.
    lock.lock(LOCK_SH);
    if (readFile(stampFile) != stamp) {
        lock.lock(LOCK_EX);   // not atomic; hence the second look
        if (readFile(stampFile) != stamp) {
            std::error_code ec;
            // The stamp is removed before the build and written after it, so a build that fails or
            // is cut short leaves no valid stamp and the next caller starts over.
            fs::remove(stampFile, ec);
            fs::create_directories(dir);
            buildTemplateData(root, dir / "data");
            writeFile(stampFile, stamp, 0644);
        }
        // Back to shared, so that others waiting to copy can go on during this copy.
        lock.lock(LOCK_SH);
    }
    // Still under the lock, so no rebuild can replace the files midway. `data` should not hold
    // files yet: without an overwrite option, copying onto an existing file throws.
    fs::copy(dir / "data", data, fs::copy_options::recursive);
}

}   // namespace rvtest::kit
