#pragma once
// A process stopped (SIGSTOP) for a scope's lifetime and continued (SIGCONT) when it ends,
// whatever the test's outcome: a server that hangs without closing its connections.

#include "support/TestServer.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>

namespace rvtest {

class StoppedProcess {
public:
    /// The signal takes effect a moment after kill() returns: the scope begins once the kernel
    /// reports the process stopped ('T' in /proc/<pid>/stat).
    explicit StoppedProcess(pid_t pid) : pid_(pid) {
        ::kill(pid_, SIGSTOP);
        waitUntil([&] { return State() == 'T'; }, std::chrono::seconds(10));
    }
    ~StoppedProcess() { ::kill(pid_, SIGCONT); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

private:
    char State() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');   // the name may hold blanks and parentheses
        return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    }
    pid_t pid_;
};

}   // namespace rvtest
