#pragma once
// Helpers of the fault suite: throwaway folders and files, and child processes whose exit,
// output and timing the tests judge from outside. No Qt here.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rvtest {
class TestServer;
}

namespace rvfault {

using namespace std::chrono_literals;

/// True while an INSERT is being executed on `server`: a prepared or bulk execution of it in
/// the process list, or a transaction that has written rows. (An insert into an empty table
/// may not show as a transaction with rows before it ends.) Uses SHOW PROCESSLIST, which needs
/// no temporary table on disk (see WaitingStatements).
bool InsertUnderWay(rvtest::TestServer& server);

/// Statements of the process list whose text contains `sqlPart` and whose state starts
/// with `stateStart`.
int WaitingStatements(rvtest::TestServer& server, const std::string& sqlPart,
                      const std::string& stateStart);

/// A folder of its own under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    /// Writes `text` to `name` inside the folder (mode 600); returns the full path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

/// True when this process may read files whatever their mode (root): chmod 000 does not
/// make a file unreadable then.
bool IgnoresFileModes();

/// A child process with its stdout and stderr captured in files. Killed (SIGKILL) when it is
/// still running as the object goes.
class ChildProcess {
public:
    /// Starts argv[0] with the current environment plus `env` (an empty value unsets).
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running();
    /// The process id while it runs; -1 once it has been waited for.
    pid_t pid() const { return pid_; }
    /// Waits until the process has ended or `timeout` has passed; true when it ended.
    bool wait(std::chrono::milliseconds timeout);
    /// Valid once wait() returned true: the exit code, or -1 when a signal ended it.
    int exitCode() const { return exitCode_; }
    int signal() const { return signal_; }
    std::string out() const;
    std::string err() const;
    /// Polls `cond` while the process runs; false when it ended first or `timeout` passed.
    bool waitWhileRunning(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
    int signal_ = 0;
};

/// Lines of `text` that start with `prefix`, without the prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

/// Creates an empty file (the go signal of a probe).
void Touch(const std::string& path);

}   // namespace rvfault
