/*
 * Gives a benchmark its clocks, memory readings, child processes, option parsing and text output.
 * A measured program prints its figures with Report() as key=value lines on stdout. RunChild() in
 * the parent collects that output through a pipe, waits for the process, and turns the lines into
 * the map that ChildResult::Num() reads, so both sides must keep to the same line format. The CPU
 * time and peak memory in a ChildResult come from the kernel's accounting at wait4() and not from
 * the child's own lines. Args and ConnectBench() serve the child as it starts, while Median() and
 * the table helpers serve the parent's report.
 */
#include "BenchSupport.h"

#include "data/Manager.h"
#include "rtl/StringList.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace rvbench {

namespace {

double Seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

}   // namespace

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return Seconds(t);
}

double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return Seconds(t);
}

// The second field of statm is the resident size in pages, so it is scaled by the page size: 2560
// pages of 4096 bytes give 2560 * 4 = 10240 kB. If the file cannot be read, resident stays 0 and
// so does the result.
long CurrentRssKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Takes its vector by value because it sorts it. {4, 1, 3} gives 3 and {4, 1, 3, 2} gives (2 + 3)
// / 2 = 2.5; an empty vector gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ChildResult::Num(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end())
        throw std::runtime_error("child did not report '" + key + "'; its output:\n" + out);
    return std::stod(it->second);
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& stdinFile,
                     const std::vector<std::string>& env) {
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    // All strings are collected before the first pointer is taken, because growing envStrings
    // moves its strings and would leave the pointers in cenv dangling.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        envStrings.emplace_back(*e);
    for (const auto& e : env)
        envStrings.push_back(e);
    std::vector<char*> cenv;
    cenv.reserve(envStrings.size() + 1);
    for (auto& e : envStrings)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    // O_CLOEXEC closes these descriptors at exec. The copies dup2() makes on stdin and stdout do
    // not inherit the flag, so they stay open in the new program.
    int in = -1;
    if (!stdinFile.empty()) {
        in = ::open(stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            throw std::runtime_error("cannot open " + stdinFile + ": " + std::strerror(errno));
    }
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::cout.flush();
    std::fflush(nullptr);
    ChildResult r;
    const double start = Now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::dup2(pipefd[1], STDOUT_FILENO);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        ::execve(cargv[0], cargv.data(), cenv.data());
        // Reached only when execve() fails. The parent gets no exception for that: it sees
        // exitStatus 127.
        const char msg[] = "bench: exec failed\n";
        ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        ::_exit(127);
    }
    ::close(pipefd[1]);
    if (in >= 0) ::close(in);
    char buf[4096];
    // The pipe is read to its end before wait4(). A child with more output than the pipe holds
    // blocks until someone reads, so waiting first would hang both processes. End of file arrives
    // only once the parent has closed its own write end, as it did above.
    for (;;) {
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n > 0)
            r.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipefd[0]);
    int status = 0;
    rusage u{};
    while (::wait4(pid, &status, 0, &u) < 0 && errno == EINTR) {
    }
    r.wall = Now() - start;
    r.cpu = Seconds(u.ru_utime) + Seconds(u.ru_stime);
    r.maxRssKb = u.ru_maxrss;
    // An exit code stays as it is, and death by a signal becomes negative: exit 1 gives 1, signal
    // 9 gives -9.
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);

    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        // A line counts only if it has a non-empty key without a space. "op_s=1.25" is stored,
        // "two words=3" is not, since its space (3) comes before the '=' (9). With no space at all
        // find() returns npos, which is greater than eq. A repeated key keeps its last value.
        if (eq != std::string::npos && eq > 0 && line.find(' ') > eq)
            r.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

std::string SelfPath() {
    char buf[4096];
    // readlink() does not end the text with a zero byte, so the string is built from the returned
    // length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    return std::string(buf, static_cast<size_t>(n));
}

void Report(const std::string& key, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", value);
    Report(key, std::string(buf));
}

void Report(const std::string& key, const std::string& value) {
    std::cout << key << '=' << value << std::endl;
}

// Accepts "--name=value", "--name value" and a bare "--name", which is stored with an empty value.
// The next word is taken as the value unless it starts with "--", so such a value needs the '='
// form. A repeated option keeps the last value.
Args::Args(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) throw std::runtime_error("unexpected argument: " + a);
        a = a.substr(2);
        const auto eq = a.find('=');
        if (eq != std::string::npos)
            values_[a.substr(0, eq)] = a.substr(eq + 1);
        else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
            values_[a] = argv[++i];
        else
            values_[a] = "";
    }
}

bool Args::Has(const std::string& name) const {
    return values_.count(name) != 0;
}

std::string Args::Str(const std::string& name, const std::string& def) const {
    auto it = values_.find(name);
    return it == values_.end() ? def : it->second;
}

// The default applies only when the option is absent; a bare "--name" holds an empty string, on
// which std::stoll throws.
long long Args::Int(const std::string& name, long long def) const {
    auto it = values_.find(name);
    return it == values_.end() ? def : std::stoll(it->second);
}

// Skips empty items, so "1,,2" gives {1, 2}. An option that is present but empty gives an empty
// list, not the default.
std::vector<long long> Args::Ints(const std::string& name,
                                  const std::vector<long long>& def) const {
    auto it = values_.find(name);
    if (it == values_.end()) return def;
    std::vector<long long> out;
    std::istringstream s(it->second);
    std::string item;
    while (std::getline(s, item, ','))
        if (!item.empty()) out.push_back(std::stoll(item));
    return out;
}

std::unique_ptr<TFDConnection> ConnectBench(int port, const std::string& password) {
    // The definition is built on the first call only, so port and password of later calls in the
    // same process have no effect.
    if (FDManager().ConnectionDefs().Find("BenchDef") == nullptr) {
        TStringList p;
        p.Add("DriverID=MySQL23");
        p.Add("Server=127.0.0.1");
        p.Add("Port=" + std::to_string(port));
        p.Add("Database=tolvin_db");
        p.Add("User_Name=root");
        p.Add("Password=" + password);
        FDManager().AddConnectionDef("BenchDef", "MySQL23", p, false);
    }
    auto conn = std::make_unique<TFDConnection>();
    conn->ConnectionDefName = "BenchDef";
    conn->SetConnected(true);
    return conn;
}

std::string BenchPassword() {
    const char* p = std::getenv(kPasswordEnv);
    return p != nullptr ? std::string(p) : std::string("quartzfen");
}

std::string MachineLine() {
    std::string model = "unknown CPU";
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpu, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    long memKb = 0;
    std::ifstream mem("/proc/meminfo");
    std::string key, unit;
    long value = 0;
    // This reads triples of name, number and unit, which fits the MemTotal line; the loop stops
    // there, before any line without a unit could end the parsing.
    while (mem >> key >> value >> unit)
        if (key == "MemTotal:") {
            memKb = value;
            break;
        }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " +
           std::to_string(memKb / 1024 / 1024) + " GB RAM";
}

void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    auto line = [](const std::vector<std::string>& cells) {
        std::string s = "|";
        for (const auto& c : cells)
            s += " " + c + " |";
        std::cout << s << '\n';
    };
    line(header);
    std::string sep = "|";
    for (size_t i = 0; i < header.size(); ++i)
        sep += i == 0 ? "---|" : "--:|";
    std::cout << sep << '\n';
    for (const auto& r : rows)
        line(r);
    std::cout.flush();
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A comma goes in wherever the number of digits left is a multiple of three, except before the
// first digit. The sign check matters for -123456: six digits are left right after the '-', and
// without it the result would be "-,123,456".
std::string Grouped(double v) {
    const std::string digits = std::to_string(std::llround(v));
    const size_t sign = digits[0] == '-' ? 1 : 0;
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// LOAD DATA LOCAL needs local-infile on the server as well as the client option that ConnectRaw()
// sets in the bulk benchmark.
const std::vector<std::string>& TunedServerArgs() {
    // One tuning for every method. innodb_flush_log_at_trx_commit keeps its default (1):
    // each commit is durable, as on an ordinary server.
    static const std::vector<std::string> args = {
        "--innodb-buffer-pool-size=1G",
        "--innodb-log-file-size=512M",
        "--max-allowed-packet=16M",
        "--local-infile=1",
    };
    return args;
}

}   // namespace rvbench
