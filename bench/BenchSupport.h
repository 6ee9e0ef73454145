#pragma once
// Helpers shared by the benchmark programs: clocks, memory readings, child processes with
// their resource usage, medians and table printing.
//
// Every measured run happens in a child process of its own (the bench binary re-executes
// itself with --child …, or runs an external client), so that a peak of memory never carries
// over from one run to the next and wait4() reports that run's CPU time and peak RSS alone.

#include "BulkFill.h"
#include "data/Connection.h"
#include "data/Query.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rvbench {

/// Seconds on CLOCK_MONOTONIC (the same clock in every process of the machine).
double Now();
/// CPU seconds of this process (user + system), CLOCK_PROCESS_CPUTIME_ID.
double CpuNow();
/// Resident set size of this process now, in kB (/proc/self/statm).
long CurrentRssKb();
/// Peak resident set size of this process so far, in kB (getrusage ru_maxrss).
long PeakRssKb();

double Median(std::vector<double> v);

/// What a finished child reported.
struct ChildResult {
    int exitStatus = -1;                         // exit code, or -signal
    double wall = 0;                             // fork → reaped, seconds
    double cpu = 0;                              // user + system seconds (wait4)
    long maxRssKb = 0;                           // peak RSS (wait4)
    std::string out;                             // everything it wrote to stdout
    std::map<std::string, std::string> values;   // its "key=value" lines
    double Num(const std::string& key) const;    // throws when absent
};

/// Runs argv[0] (a path) with the given arguments; stdin from `stdinFile` when set, stdout
/// captured, stderr inherited; extra environment as "NAME=value". Throws when it cannot start.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& stdinFile = {},
                     const std::vector<std::string>& env = {});

/// This executable's path (for re-running itself as a child).
std::string SelfPath();

/// Child side: report one measured value (stdout, flushed).
void Report(const std::string& key, double value);
void Report(const std::string& key, const std::string& value);

/// Simple command line: --name value pairs.
class Args {
public:
    Args(int argc, char** argv);
    bool Has(const std::string& name) const;
    std::string Str(const std::string& name, const std::string& def = {}) const;
    long long Int(const std::string& name, long long def) const;
    std::vector<long long> Ints(const std::string& name, const std::vector<long long>& def) const;

private:
    std::map<std::string, std::string> values_;
};

/// Registers (once) the definition "BenchDef" (driver MySQL23) for the server on
/// 127.0.0.1:port and opens a connection through it.
std::unique_ptr<TFDConnection> ConnectBench(int port, const std::string& password);

/// The full program's row values as an array, in the statement's order of text parameters.
inline constexpr const char* kWorkerTexts[6] = {kFullRowTexts.name,     kFullRowTexts.family,
                                                kFullRowTexts.role,     kFullRowTexts.login,
                                                kFullRowTexts.password, kFullRowTexts.email};
inline constexpr double kWorkerBalance = kBulkBalance;

/// The password children use; handed over in the environment, never on a command line.
std::string BenchPassword();
constexpr const char* kPasswordEnv = "RV_BENCH_PASSWORD";

/// A machine description for the report: CPU model, cores, memory.
std::string MachineLine();

/// Prints a Markdown table (header row, then rows) to stdout.
void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

std::string Fixed(double v, int decimals);
/// 1234567 → "1,234,567".
std::string Grouped(double v);

/// The mariadbd options of the one server a benchmark run starts; every method runs under them.
const std::vector<std::string>& TunedServerArgs();

}   // namespace rvbench
