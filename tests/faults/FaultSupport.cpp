/*
 * Backs tests that judge a program from outside: it runs a child process with its output sent to
 * files, and asks a database server what its connections are doing. A child's two output files
 * live in a temporary folder that the child object owns, so they vanish with it. One non-blocking
 * check reaps the child and stores how it ended; both timed waits and the destructor go through
 * it. Exit code and signal therefore mean something only after a wait or check has seen the end.
 */
#include "FaultSupport.h"

#include "support/TestServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace rvfault {

namespace {

// A file that is missing or empty gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}   // namespace

TempDir::TempDir() {
    // A new name every time (mode 700): never a folder of another test run, whatever its pid.
    std::string name = (fs::temp_directory_path() / "rv_faults_XXXXXX").string();
    // mkdtemp replaces the six X's inside `name` itself, so `path_` is taken from it only
    // afterwards.
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot create a folder in " + fs::temp_directory_path().string() +
                                 ": " + std::strerror(errno));
    path_ = name;
}

TempDir::~TempDir() {
    // The error_code overloads keep exceptions out of the destructor. Each folder gets its
    // permissions back before increment tries to descend into it.
    std::error_code ec;
    // A test may have taken every permission away from something inside.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    std::string p = path_ + "/" + name;
    {
        // The inner block closes the stream, so the text is flushed before the path is handed out.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + p);
    }
    ::chmod(p.c_str(), 0600);
    return p;
}

bool IgnoresFileModes() {
    return ::geteuid() == 0;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
    // Everything is prepared before the spawn: the test process has threads of its own.
    std::vector<std::string> envText;
    // Inherited entries whose name is in `env` are dropped here, whatever the new value. With A=1
    // and B=2 inherited and `env` holding A="9" and B="", the child gets A=9 and no B.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (env.find(key) == env.end()) envText.push_back(entry);
    }
    for (const auto& [k, v] : env)
        if (!v.empty()) envText.push_back(k + "=" + v);
    // These pointers refer into `envText`, which must not change until the spawn is done.
    std::vector<char*> envp;
    envp.reserve(envText.size() + 1);
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    argp.reserve(args.size() + 1);
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    const std::string out = dir_.path() + "/stdout";
    const std::string err = dir_.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The client library opens its sockets without close-on-exec: keep the test's own
    // database connections out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // No PATH search: argv[0] must be a usable path. The error comes back as the result, not in
    // errno.
    const int rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    // running() has just reaped a child that had ended, so the signal can't reach a stranger that
    // reused the pid.
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait(30s);
    }
}

bool ChildProcess::running() {
    if (pid_ < 0) return false;
    int status = 0;
    // Zero means still running. Exit code 3 is stored as exitCode_ 3 and signal_ 0, death by
    // SIGKILL as -1 and 9.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    // Once reaped, the pid may be given to another process, so it is forgotten and later calls
    // return false at once.
    pid_ = -1;
    return false;
}

// The child is checked before the clock, so a zero timeout still notices one that has ended.
bool ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool ChildProcess::waitWhileRunning(const std::function<bool()>& cond,
                                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        // Tested before the deadline, so a running child gets at least one try. After a false
        // result, pid() is -1 if the child ended and still set if time ran out.
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string ChildProcess::out() const {
    return ReadAll(dir_.path() + "/stdout");
}
std::string ChildProcess::err() const {
    return ReadAll(dir_.path() + "/stderr");
}

// With prefix "id=", the text "id=7\nx id=8\nid=9" gives "7" and "9": the match must be at the
// start of the line.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

namespace {

// NULL never matches, not even an empty prefix.
bool StartsWith(const std::optional<std::string>& s, const std::string& prefix) {
    return s && s->rfind(prefix, 0) == 0;
}

// The columns of SHOW PROCESSLIST.
constexpr size_t kCommand = 4, kState = 6, kInfo = 7;

}   // namespace

// Queries on information_schema.processlist build a temporary table on disk, in the server's
// temporary folder; another server starting meanwhile on the same folder removes it and the
// query fails. SHOW PROCESSLIST sends its rows directly.
bool InsertUnderWay(rvtest::TestServer& server) {
    for (const auto& row : server.query("SHOW PROCESSLIST"))
        if (row.size() > kInfo && (row[kCommand] == "Execute" || row[kCommand] == "Bulk_execute") &&
            StartsWith(row[kInfo], "INSERT"))
            return true;
    // This counts rows modified by any open transaction, so an uncommitted delete or update also
    // gives true. A caller that means only the insert must rule those out, for instance by
    // emptying the table first.
    return server.scalar(
               "select count(*) from information_schema.innodb_trx "
               "where trx_rows_modified > 0") > 0;
}

int WaitingStatements(rvtest::TestServer& server, const std::string& sqlPart,
                      const std::string& stateStart) {
    // The listing can include the very connection that asks, so `sqlPart` should not occur in
    // "SHOW PROCESSLIST".
    int n = 0;
    for (const auto& row : server.query("SHOW PROCESSLIST"))
        if (row.size() > kInfo && row[kInfo] && row[kInfo]->find(sqlPart) != std::string::npos &&
            StartsWith(row[kState], stateStart))
            ++n;
    return n;
}

// Leaves a single newline in the file, replacing earlier content; a failure to open it goes
// unreported.
void Touch(const std::string& path) {
    std::ofstream(path).put('\n');
}

}   // namespace rvfault
