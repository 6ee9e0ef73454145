// bench_bulk: the bulk-insert worker's array execution against the usual ways of loading the
// same rows into the same table of the same server.
//
//   bench_bulk [--reps 3] [--sizes 100000,1000000] [--rbr-rows 100000] [--methods a,b,...]
//
// Methods (all on one tuned server, table emptied and dirty pages flushed before every run):
//   ours           the worker's steps: delete from users, fill the eight parameter arrays,
//                  Execute(N, 0) with the default ArrayDMLMode (Auto = native bulk protocol)
//   ours-multirow  the same with ArrayDMLMode::MultiRowInsert, the fallback
//   loaddata       LOAD DATA LOCAL INFILE of a tab-separated file (written beforehand)
//   dump           the mariadb command-line client replaying a mariadb-dump file
//   rowbyrow       one prepared INSERT executed once per row under autocommit
// Every run is a child process of its own: wait4() gives its CPU time and peak RSS.

#include "BenchSupport.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "rtl/Thread.h"
#include "support/TestServer.h"

#include <mysql.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rvbench;

namespace {

// The placeholders are bound by position in ChildRowByRow(): the id first, then the six texts in
// the order of kTexts, then the balance. A change of the column order here has to be made there
// too.
constexpr const char* kInsertPositional =
    "INSERT INTO `tolvin_db`.`users` (`idUsers`,`Name`, `Family`, `Role`, `Login`, `Password`, "
    "`E-mail`, `Balance`)VALUES (?,?,?,?,?,?,?,?)";
constexpr const auto& kTexts = kWorkerTexts;
constexpr double kBalance = kWorkerBalance;
// Bytes of one row's values: a 4-byte id, the six texts, an 8-byte double.
constexpr double kRawRowBytes = 4 + 8 + 10 + 8 + 9 + 12 + 9 + 8;

struct MethodInfo {
    const char* key;
    const char* title;
};
// The keys serve as names on the command line, as the --child mode passed to the child, and as
// part of the key in Results. A new method therefore needs an entry here and a branch in
// RunChildMode(), except for one like "dump" that RunOnce() runs as an external program.
const MethodInfo kMethods[] = {
    {"ours", "ours: array execution (Auto = native bulk)"},
    {"ours-multirow", "ours: ArrayDMLMode::MultiRowInsert"},
    {"ours-progress", "ours on a worker thread reporting progress through synchronous calls"},
    {"loaddata", "LOAD DATA LOCAL INFILE (libmariadb)"},
    {"dump", "mariadb client < mariadb-dump file"},
    {"rowbyrow", "prepared INSERT row by row, autocommit"},
};

// ---- child side ----------------------------------------------------------------------------

struct MysqlCloser {
    void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

// Opens a plain client connection for the methods that bypass TFDConnection. Both options must be
// set between mysql_init() and mysql_real_connect(), since they shape the connection as it is
// made. The handle owns the MYSQL object from the start, so a failed connect closes it when the
// exception leaves, after mysql_error() has been read for the message.
MysqlHandle ConnectRaw(int port, bool localInfile) {
    MysqlHandle m(mysql_init(nullptr));
    if (!m) throw std::runtime_error("mysql_init failed");
    if (localInfile) {
        unsigned int one = 1;
        mysql_options(m.get(), MYSQL_OPT_LOCAL_INFILE, &one);
    }
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(m.get(), "127.0.0.1", "root", BenchPassword().c_str(), "tolvin_db",
                           static_cast<unsigned>(port), nullptr, 0) == nullptr)
        throw std::runtime_error(std::string("connect: ") + mysql_error(m.get()));
    return m;
}

// Only for statements without a result set, because nothing here fetches one. The error message
// carries the first 60 characters of the statement.
void RawQuery(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0)
        throw std::runtime_error(sql.substr(0, 60) + ": " + mysql_error(m));
}

// Runs a function on a worker thread while this thread serves its synchronous calls, as the
// window's thread does while it waits for a worker.
class FnThread : public TThread {
public:
    explicit FnThread(std::function<void()> fn) : fn_(std::move(fn)) {}
    // The wait has to happen in this destructor: fn_ is destroyed right after its body, and
    // Execute() may still be running it until then.
    ~FnThread() override { WaitFor(); }

protected:
    void Execute() override { fn_(); }

private:
    std::function<void()> fn_;
};

void ChildOurs(int port, int N, TArrayDMLMode mode, bool withProgress = false);

// The worker's job with its progress reports: a synchronous call at the start, one per piece
// sent, and one at the end, each served by this (the "UI") thread.
void ChildOursWithProgress(int port, int N) {
    FnThread* t = TThread::Create<FnThread>(
        false, [port, N] { ChildOurs(port, N, TArrayDMLMode::Auto, true); });
    t->WaitFor();
    // The exception is taken out before the thread object is deleted, and the exception_ptr keeps
    // it alive beyond that. Rethrowing it on this thread lets main() print it and return 1, which
    // the parent sees as a failed run.
    std::exception_ptr fatal = t->FatalException();
    delete t;
    if (fatal) std::rethrow_exception(fatal);
}

// The worker's steps 3 to 8, timed piece by piece.
void ChildOurs(int port, int N, TArrayDMLMode mode, bool withProgress) {
    long long calls = 0;
    double blocked = 0;   // seconds this thread waited in its synchronous calls
    // The counter is raised inside the synchronous call, on the thread that serves it, while this
    // thread waits for the call to return. That is why calls needs no lock. The time spent waiting
    // is added to blocked, which becomes progress_blocked_s.
    auto report = [&calls, &blocked](int done, int total) {
        const double w0 = Now();
        TThread::Synchronize(nullptr, [&calls, done, total] { calls += (done <= total) ? 1 : 0; });
        blocked += Now() - w0;
    };
    if (withProgress) report(0, N);
    const auto conn = ConnectBench(port, BenchPassword());
    TFDQuery q;
    q.SetConnection(conn.get());
    // Taken once the connection is open, so the parent's "peak over idle" leaves out the memory of
    // the libraries and the connection. The other child modes take it at the same point.
    Report("rss_start_kb", static_cast<double>(CurrentRssKb()));

    const double t0 = Now(), c0 = CpuNow();
    q.SQL.Clear();
    q.SQL.Add("delete from users");
    q.ExecSQL();
    q.Params.Clear();
    q.SQL.SetText(kBulkInsert);

    // The two memory readings stand outside the t1 to t2 interval, so reading /proc is not charged
    // to the fill.
    const long rssBeforeFill = CurrentRssKb();
    const double t1 = Now(), c1 = CpuNow();
    FillBulkRows(q, N, kFullRowTexts);
    const double t2 = Now(), c2 = CpuNow();
    const long rssAfterFill = CurrentRssKb();

    q.ResourceOptions.ArrayDMLSize = 2147483647;
    q.ResourceOptions.ArrayDMLMode = mode;
    if (withProgress) q.OnExecuteProgress = report;
    q.Execute(N, 0);
    if (withProgress) report(N, N);
    const double t3 = Now(), c3 = CpuNow();
    // Checked after t3, so the check costs no measured time. A short count ends the child with an
    // error, and no figures from it enter the medians.
    if (q.RowsAffected() != static_cast<uint64_t>(N))
        throw std::runtime_error("Execute affected " + std::to_string(q.RowsAffected()) + " rows");

    Report("delete_s", t1 - t0);
    Report("fill_s", t2 - t1);
    Report("fill_cpu_s", c2 - c1);
    Report("exec_s", t3 - t2);
    Report("exec_cpu_s", c3 - c2);
    Report("op_s", t3 - t0);
    Report("op_cpu_s", c3 - c0);
    // Growth of the resident size across the fill alone. RunOnce() divides it by the row count to
    // get the bytes each row takes in the parameter arrays.
    Report("fill_rss_kb", static_cast<double>(rssAfterFill - rssBeforeFill));
    Report("peak_kb", static_cast<double>(PeakRssKb()));
    if (withProgress) {
        Report("progress_calls", static_cast<double>(calls));
        Report("progress_blocked_s", blocked);
    }
}

// Loads the file WriteTsv() wrote. Its format matches the statement's defaults, tabs between
// fields and a newline after each row, and the column list names the fields in the order they were
// written. The time covers the single statement, with reading and sending the file included.
void ChildLoadData(int port, int N, const std::string& file) {
    MysqlHandle m = ConnectRaw(port, true);
    Report("rss_start_kb", static_cast<double>(CurrentRssKb()));
    const double t0 = Now(), c0 = CpuNow();
    RawQuery(m.get(), "LOAD DATA LOCAL INFILE '" + file +
                          "' INTO TABLE users (idUsers, Name, Family, Role, Login, Password, "
                          "`E-mail`, Balance)");
    const double t1 = Now(), c1 = CpuNow();
    if (mysql_affected_rows(m.get()) != static_cast<my_ulonglong>(N))
        throw std::runtime_error("LOAD DATA stored " +
                                 std::to_string(mysql_affected_rows(m.get())) + " rows");
    Report("op_s", t1 - t0);
    Report("op_cpu_s", c1 - c0);
    Report("peak_kb", static_cast<double>(PeakRssKb()));
}

struct StmtCloser {
    void operator()(MYSQL_STMT* s) const noexcept { mysql_stmt_close(s); }
};

// Prepares the INSERT once and executes it N times; with autocommit left on, every row is a
// transaction of its own. Preparing and binding fall inside the measured time, connecting does
// not. The statement handle is declared after the connection, so it is closed first.
void ChildRowByRow(int port, int N) {
    MysqlHandle m = ConnectRaw(port, false);
    Report("rss_start_kb", static_cast<double>(CurrentRssKb()));
    const double t0 = Now(), c0 = CpuNow();
    std::unique_ptr<MYSQL_STMT, StmtCloser> st(mysql_stmt_init(m.get()));
    if (!st || mysql_stmt_prepare(st.get(), kInsertPositional, std::strlen(kInsertPositional)) != 0)
        throw std::runtime_error(std::string("prepare: ") + mysql_error(m.get()));
    int32_t id = 0;
    double balance = kBalance;
    unsigned long lens[6];
    MYSQL_BIND b[8];
    // The zeroed fields matter: a null is_null pointer tells the library that the value is not
    // NULL.
    std::memset(b, 0, sizeof b);
    b[0].buffer_type = MYSQL_TYPE_LONG;
    b[0].buffer = &id;
    // Text k goes to parameter k + 1, because parameter 0 is the id. The library keeps the
    // pointers to the buffers and to lens, so these must stay in place until the last execute.
    for (int k = 0; k < 6; ++k) {
        lens[k] = static_cast<unsigned long>(std::strlen(kTexts[k]));
        b[k + 1].buffer_type = MYSQL_TYPE_STRING;
        b[k + 1].buffer = const_cast<char*>(kTexts[k]);
        b[k + 1].buffer_length = lens[k];
        b[k + 1].length = &lens[k];
    }
    b[7].buffer_type = MYSQL_TYPE_DOUBLE;
    b[7].buffer = &balance;
    if (mysql_stmt_bind_param(st.get(), b) != 0)
        throw std::runtime_error(std::string("bind: ") + mysql_stmt_error(st.get()));
    // Binding once is enough: each execute reads the bound buffers again, so changing id is all
    // that sets one row apart from the next. The ids run from 1 to N, as in WriteTsv().
    for (int i = 0; i < N; ++i) {
        id = i + 1;
        if (mysql_stmt_execute(st.get()) != 0)
            throw std::runtime_error(std::string("execute: ") + mysql_stmt_error(st.get()));
    }
    const double t1 = Now(), c1 = CpuNow();
    Report("op_s", t1 - t0);
    Report("op_cpu_s", c1 - c0);
    Report("peak_kb", static_cast<double>(PeakRssKb()));
}

// Entry point of a child started by Bench::RunOurChild(). An unknown mode throws, which becomes
// exit code 1 and stops the parent's run. "dump" has no branch because the external client does
// that work.
int RunChildMode(const Args& a) {
    const std::string what = a.Str("child");
    const int port = static_cast<int>(a.Int("port", 0));
    const int rows = static_cast<int>(a.Int("rows", 0));
    if (what == "ours")
        ChildOurs(port, rows, TArrayDMLMode::Auto);
    else if (what == "ours-multirow")
        ChildOurs(port, rows, TArrayDMLMode::MultiRowInsert);
    else if (what == "ours-progress")
        ChildOursWithProgress(port, rows);
    else if (what == "loaddata")
        ChildLoadData(port, rows, a.Str("file"));
    else if (what == "rowbyrow")
        ChildRowByRow(port, rows);
    else
        throw std::runtime_error("unknown child mode " + what);
    return 0;
}

// ---- parent side ---------------------------------------------------------------------------

std::string FindTool(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (fs::exists(p)) return p.string();
    }
    throw std::runtime_error(std::string(name) + " not found (install mariadb-client)");
}

// Writes the rows that LOAD DATA reads: ids 1 to N, the six texts and the balance, in the column
// order of the statement in ChildLoadData().
void WriteTsv(const std::string& path, int N) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    for (int i = 0; i < N; ++i)
        std::fprintf(f, "%d\t%s\t%s\t%s\t%s\t%s\t%s\t2000.12\n", i + 1, kTexts[0], kTexts[1],
                     kTexts[2], kTexts[3], kTexts[4], kTexts[5]);
    std::fclose(f);
}

// Has the server write all its dirty pages, so that no run pays for the writes of the one
// before it. The flushing setting is back at its default before the next run starts.
void Settle(rvtest::TestServer& server) {
    server.exec("SET GLOBAL innodb_max_dirty_pages_pct = 0");
    const double deadline = Now() + 60;
    // Polls every 50 ms and takes fewer than 50 dirty pages as settled, since a running server may
    // keep dirtying a few. After 60 seconds it goes on without an error, so a slow disk delays the
    // benchmark but does not stop it.
    while (Now() < deadline) {
        const auto rows = server.query("SHOW GLOBAL STATUS LIKE 'Innodb_buffer_pool_pages_dirty'");
        if (!rows.empty() && rows[0][1] && std::stoll(*rows[0][1]) < 50) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server.exec("SET GLOBAL innodb_max_dirty_pages_pct = DEFAULT");
}

// One entry per run, in the order of the repetitions. wall, cpu and peakMb are filled for every
// method; deltaMb stays empty for "dump", which reports nothing itself; the fill, exec and delete
// figures exist for the "ours" methods only, and the progress figures for "ours-progress" only.
// Entries with the same index in wall and progressBlocked belong to the same run.
struct Samples {
    std::vector<double> wall, cpu, peakMb, deltaMb, fill, fillCpu, exec, fillBytesPerRow, del,
        progressCalls, progressBlocked;
};
using Results = std::map<std::pair<std::string, long long>, Samples>;

std::string Join(const std::vector<long long>& v) {
    std::string s;
    for (auto x : v) {
        if (!s.empty()) s += ',';
        s += std::to_string(x);
    }
    return s;
}

std::string TitleOf(const std::string& key) {
    for (const auto& m : kMethods)
        if (key == m.key) return std::string(m.title);
    // ReadPlan() relies on this exception to reject a misspelt method before the server is
    // started.
    throw std::runtime_error("unknown method " + key);
}

// What the command line asks for.
struct Plan {
    int reps = 3;
    std::vector<long long> sizes;
    int rbrRows = 100000;
    std::vector<std::string> methods;

    // Row by row runs a smaller count: one size is enough to know its rate.
    long long RowsOf(const std::string& m, long long n) const {
        // With 100000 as rbrRows, a size of 1000000 gives 100000 rows and a size of 50000 stays
        // 50000. Every other method sends the full size.
        return m == "rowbyrow" ? std::min<long long>(n, rbrRows) : n;
    }
};

Plan ReadPlan(const Args& args) {
    Plan plan;
    plan.reps = static_cast<int>(args.Int("reps", 3));
    plan.sizes = args.Ints("sizes", {100000, 1000000});
    plan.rbrRows = static_cast<int>(args.Int("rbr-rows", 100000));
    const std::string list =
        args.Str("methods", "ours,ours-progress,ours-multirow,loaddata,dump,rowbyrow");
    // Splits the list at commas and drops empty names. For "a,,b" the starts are 0, 2 and 3: the
    // one at 2 meets its comma at once and adds nothing. A missing comma is replaced by the end of
    // the list, which moves pos past the end and finishes the loop.
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        if (comma > pos) plan.methods.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    for (const auto& m : plan.methods)
        (void)TitleOf(m);
    return plan;
}

// The server every run goes to, and how a child program reaches it.
struct Bench {
    // Must stay the first member: portArg and pwEnv are initialised from it, and members are
    // initialised in the order they are declared. It is a reference, so the server has to outlive
    // the Bench.
    rvtest::TestServer& server;
    std::string self = SelfPath();
    std::string portArg = std::to_string(server.port());
    std::string pwEnv = std::string(kPasswordEnv) + "=" + server.password();

    ChildResult RunOurChild(const std::string& mode, long long rows,
                            const std::string& file) const {
        // Every mode gets the same options, and --file is read by "loaddata" only. The password
        // travels in the environment variable that BenchPassword() reads in the child.
        return RunChild({self, "--child", mode, "--port", portArg, "--rows", std::to_string(rows),
                         "--file", file},
                        {}, {pwEnv});
    }
};

// The peers' input files and tools, prepared before anything is timed.
struct Peers {
    std::string optFile;   // the mariadb client's options: account, host, port
    std::string mariadb;
    // Both maps are keyed by the size from the plan. RunOnce() looks them up with at(), so each
    // size must have been prepared first.
    std::map<long long, std::string> tsv, dump;
};

// mariadb-dump ends a statement near net_buffer_length (1 MB); rows are on lines of their own.
void DescribeDump(long long n, const std::string& tsv, const std::string& dump) {
    size_t inserts = 0, longest = 0;
    {
        std::ifstream in(dump);
        std::string line;
        // current adds up the bytes of one statement, from its INSERT INTO line to the line ending
        // in ';', with one more byte per line for the newline that getline() removes. Lines
        // outside a statement are passed over.
        size_t current = 0;
        bool inInsert = false;
        while (std::getline(in, line)) {
            if (line.rfind("INSERT INTO", 0) == 0) {
                ++inserts;
                inInsert = true;
                current = 0;
            }
            if (!inInsert) continue;
            current += line.size() + 1;
            if (!line.empty() && line.back() == ';') {
                longest = std::max(longest, current);
                inInsert = false;
            }
        }
    }
    std::cerr << "bench_bulk: " << n << " rows: " << fs::file_size(tsv) / 1024
              << " kB tab-separated file; dump " << fs::file_size(dump) / 1024 << " kB in "
              << inserts << " INSERT statements of up to " << longest / 1024 << " kB\n";
}

// Writes the option file, finds the tools, and makes a tab-separated file and a dump for every
// size. The order matters: mariadb-dump reads the option file, and it can only dump rows that a
// "loaddata" child has just put into the table. That child's figures are thrown away; only its
// exit status is looked at.
Peers PreparePeers(const Bench& bench, const Plan& plan) {
    rvtest::TestServer& server = bench.server;
    Peers peers;
    const fs::path work = fs::path(server.folder()) / "bench";
    fs::create_directories(work);
    peers.optFile = (work / "client.cnf").string();
    {
        std::ofstream o(peers.optFile);
        o << "[client]\nuser=root\npassword=" << server.password()
          << "\nhost=127.0.0.1\nport=" << server.port() << "\n";
    }
    fs::permissions(peers.optFile, fs::perms::owner_read | fs::perms::owner_write);
    peers.mariadb = FindTool("mariadb");
    const std::string mariadbDump = FindTool("mariadb-dump");
    for (long long n : plan.sizes) {
        const std::string tsv = (work / ("users-" + std::to_string(n) + ".tsv")).string();
        const std::string dump = (work / ("users-" + std::to_string(n) + ".sql")).string();
        peers.tsv[n] = tsv;
        peers.dump[n] = dump;
        WriteTsv(tsv, static_cast<int>(n));
        // Emptied for each size, or the dump of the second size would hold the rows of the first
        // one as well.
        server.exec("TRUNCATE TABLE users");
        ChildResult fill = bench.RunOurChild("loaddata", n, tsv);
        if (fill.exitStatus != 0)
            throw std::runtime_error("filling the table for the dump failed:\n" + fill.out);
        // --defaults-file has to come first among the options for the client tools to accept it.
        // --no-create-info leaves out the table definition, so the replay measures the inserts
        // into the table that is already there.
        const std::string dumpCmd = "'" + mariadbDump + "' --defaults-file='" + peers.optFile +
                                    "' --no-create-info tolvin_db users > '" + dump + "'";
        if (std::system(dumpCmd.c_str()) != 0) throw std::runtime_error("mariadb-dump failed");
        DescribeDump(n, tsv, dump);
    }
    return peers;
}

// One run of method m with `rows` rows into the emptied, settled table; its figures go to s.
double RunOnce(const Bench& bench, const Peers& peers, const std::string& m, long long n,
               long long rows, Samples& s) {
    rvtest::TestServer& server = bench.server;
    server.exec("TRUNCATE TABLE users");
    // Settling comes after the TRUNCATE, so that the pages the TRUNCATE itself dirties are written
    // out before the run as well.
    Settle(server);
    ChildResult r;
    if (m == "dump")
        r = RunChild({peers.mariadb, "--defaults-file=" + peers.optFile, "tolvin_db"},
                     peers.dump.at(n));
    else
        r = bench.RunOurChild(m, rows, peers.tsv.at(n));
    // A negative status is the number of the signal that ended the child. The exception ends the
    // whole benchmark, so the tables are never printed from an incomplete set of runs.
    if (r.exitStatus != 0)
        throw std::runtime_error(m + " failed (status " + std::to_string(r.exitStatus) + "):\n" +
                                 r.out);
    // The server is asked for the count independently of what the child reported. This is the only
    // check of the row count for "dump", whose client prints no figures.
    const long long stored = server.scalar("SELECT COUNT(*) FROM users");
    if (stored != rows)
        throw std::runtime_error(m + " stored " + std::to_string(stored) + " rows, not " +
                                 std::to_string(rows));
    const bool external = m == "dump";
    // The external client cannot time itself, so its wall time runs from fork to reaping and
    // includes starting up and connecting. The other methods report op_s, which covers the
    // operation alone. The CPU time and peak memory below are those of the whole process for every
    // method.
    const double wall = external ? r.wall : r.Num("op_s");
    s.wall.push_back(wall);
    s.cpu.push_back(r.cpu);
    s.peakMb.push_back(static_cast<double>(r.maxRssKb) / 1024.0);
    if (!external) s.deltaMb.push_back((r.Num("peak_kb") - r.Num("rss_start_kb")) / 1024.0);
    if (m == "ours" || m == "ours-multirow" || m == "ours-progress") {
        if (m == "ours-progress") {
            s.progressCalls.push_back(r.Num("progress_calls"));
            s.progressBlocked.push_back(r.Num("progress_blocked_s"));
        }
        s.fill.push_back(r.Num("fill_s"));
        s.fillCpu.push_back(r.Num("fill_cpu_s"));
        s.exec.push_back(r.Num("exec_s"));
        s.del.push_back(r.Num("delete_s"));
        // From kB of growth to bytes per row: 100000 kB over 1000000 rows gives 100000 * 1024 /
        // 1000000 = 102.4.
        s.fillBytesPerRow.push_back(r.Num("fill_rss_kb") * 1024.0 / static_cast<double>(rows));
    }
    return wall;
}

// Runs one repetition over all sizes and methods before it starts the next, so a slow change in
// the machine's state spreads over all methods instead of hitting one of them.
Results RunAll(const Bench& bench, const Peers& peers, const Plan& plan) {
    Results results;
    const std::vector<std::string>& methods = plan.methods;
    for (int rep = 0; rep < plan.reps; ++rep) {
        for (long long n : plan.sizes) {
            // Each repetition starts at another method, so no method is always the one that
            // runs first after a size change (fresh memory, a cold server).
            for (size_t k = 0; k < methods.size(); ++k) {
                // With three methods a, b and c, repetition 0 runs a b c, repetition 1 runs b c a
                // and repetition 2 runs c a b.
                const std::string& m = methods[(k + static_cast<size_t>(rep)) % methods.size()];
                // Row by row is measured at the first size of the plan only. The printing
                // functions therefore have to expect that a pair of method and size is absent from
                // the results.
                if (m == "rowbyrow" && n != plan.sizes.front()) continue;
                const long long rows = plan.RowsOf(m, n);
                // results[...] creates the entry on the first repetition and finds it again later,
                // so the samples of one method and size gather in one place.
                const double wall = RunOnce(bench, peers, m, n, rows, results[{m, n}]);
                std::cerr << "bench_bulk: rep " << rep + 1 << "/" << plan.reps << "  " << m << "  "
                          << rows << " rows  " << Fixed(wall, 3) << " s  "
                          << Grouped(static_cast<double>(rows) / wall) << " rows/s\n";
            }
        }
    }
    return results;
}

// Prints a row for each size and method that was measured. The rate is the rows sent divided by
// the median wall time, where the row count comes from RowsOf() so that "rowbyrow" is not credited
// with rows it never sent. A dash stands in the last column for "dump", which has no idle reading
// to subtract.
void PrintMethods(const Plan& plan, const Results& results) {
    std::cout << "\n## Bulk insert (" << MachineLine() << ")\n\n"
              << "Medians of " << plan.reps << " runs; sizes " << Join(plan.sizes)
              << "; methods alternate, each repetition starting at the next one.\n\n";
    std::vector<std::vector<std::string>> table;
    for (long long n : plan.sizes)
        for (const auto& m : plan.methods) {
            auto it = results.find({m, n});
            if (it == results.end()) continue;
            const Samples& s = it->second;
            const double wall = Median(s.wall);
            const long long rows = plan.RowsOf(m, n);
            table.push_back({TitleOf(m), Grouped(static_cast<double>(rows)), Fixed(wall, 3),
                             Grouped(static_cast<double>(rows) / wall), Fixed(Median(s.cpu), 3),
                             Fixed(Median(s.peakMb), 1),
                             s.deltaMb.empty() ? "–" : Fixed(Median(s.deltaMb), 1)});
        }
    PrintTable({"method", "rows", "wall s", "rows/s", "client CPU s", "client peak RSS MB",
                "peak over idle MB"},
               table);
}

// Shows where the time of the array execution goes. The size can stand for the row count here,
// because these methods always send the full size. Methods that were left out of the plan are
// skipped, and with none of them measured nothing is printed.
void PrintOurSplit(const Plan& plan, const Results& results) {
    std::vector<std::vector<std::string>> table;
    for (long long n : plan.sizes)
        for (const std::string m : {"ours", "ours-progress", "ours-multirow"}) {
            auto it = results.find({m, n});
            if (it == results.end()) continue;
            const Samples& s = it->second;
            table.push_back({m, Grouped(static_cast<double>(n)), Fixed(Median(s.del), 4),
                             Fixed(Median(s.fill), 3), Fixed(Median(s.fillCpu), 3),
                             Fixed(Median(s.exec), 3), Fixed(Median(s.fillBytesPerRow), 1)});
        }
    if (table.empty()) return;
    std::cout << "\nOur run split up (delete on the emptied table, parameter fill incl. "
                 "SetArraySize, Execute); storage = RSS growth during the fill / rows "
                 "(raw values: "
              << kRawRowBytes << " bytes a row).\n\n";
    PrintTable(
        {"method", "rows", "delete s", "fill s", "fill CPU s", "execute s", "param storage B/row"},
        table);
}

// What showing progress costs: the same job on a worker thread whose progress reports are
// served by this thread, against the plain job.
void PrintProgressCost(const Plan& plan, const Results& results) {
    for (long long n : plan.sizes) {
        auto a = results.find({"ours", n});
        auto b = results.find({"ours-progress", n});
        if (a == results.end() || b == results.end()) continue;
        // Two readings: the worker's own time blocked in its progress calls (it sends nothing
        // meanwhile, so this is what progress takes from the job), and the difference of the
        // two jobs' median wall times, which the server's own run-to-run variation dominates.
        const double plain = Median(a->second.wall), shown = Median(b->second.wall);
        std::vector<double> shares;
        // The share is worked out run by run and the median taken afterwards, so each blocked time
        // is set against the wall time of its own run: 0.01 s blocked in a run of 2 s is 0.5%.
        for (size_t i = 0; i < b->second.progressBlocked.size() && i < b->second.wall.size(); ++i)
            shares.push_back(b->second.progressBlocked[i] / b->second.wall[i] * 100.0);
        const double share = Median(shares);
        std::cout << "\nprogress cost at " << Grouped(static_cast<double>(n))
                  << " rows: " << Fixed(share, 3) << "% of the wall time spent waiting in "
                  << Fixed(Median(b->second.progressCalls), 0)
                  << " synchronous calls (target under 1%: " << (share < 1.0 ? "met" : "MISSED")
                  << "); difference of median wall times "
                  << Fixed((shown / plain - 1.0) * 100.0, 2) << "% (server noise)\n";
    }
}

// Ratios: throughput of ours over each peer (rows/s ÷ rows/s), then the targets.
void PrintRatiosAndTargets(const Plan& plan, const Results& results) {
    std::cout << "\n";
    // Rows per second from the median wall time, or nothing when the pair was not measured, which
    // lets the callers tell "not measured" from a rate of zero.
    auto rate = [&](const std::string& m, long long n) -> std::optional<double> {
        auto it = results.find({m, n});
        if (it == results.end()) return std::nullopt;
        return static_cast<double>(plan.RowsOf(m, n)) / Median(it->second.wall);
    };
    std::map<std::pair<std::string, long long>, double> ratio;
    for (long long n : plan.sizes) {
        const auto ours = rate("ours", n);
        // Every ratio has "ours" as its numerator, so a plan without it prints no ratio, and the
        // targets below read "not measured".
        if (!ours) continue;
        for (const std::string peer : {"ours-multirow", "loaddata", "dump", "rowbyrow"}) {
            // Like with like: a peer's rate counts only at a size where it sent as many rows
            // as ours (row by row runs a smaller count; no rate is extrapolated).
            const auto p = rate(peer, n);
            if (!p || plan.RowsOf(peer, n) != n) continue;
            // 1000000 rows in 2 s against a peer's 4 s is 500000 / 250000 = 2.00x. Above 1 means
            // that ours is faster.
            ratio[{peer, n}] = *ours / *p;
            std::cout << "ratio ours/" << peer << " at " << Grouped(static_cast<double>(n))
                      << " rows: " << Fixed(*ours / *p, 2) << "x throughput\n";
        }
    }
    // The targets are stated for this size only. A plan whose sizes do not include it gets "not
    // measured" for them, not a scaled figure.
    const long long big = 1000000;
    // atLeast selects the direction: true for ratios, where the value has to reach the limit,
    // false for time and storage, where it must not exceed it. A value equal to the limit is met
    // in both cases.
    auto target = [&](const std::string& what, std::optional<double> value, double limit,
                      bool atLeast, const std::string& unit) {
        std::cout << "target " << what << ": ";
        if (!value) {
            std::cout << "not measured\n";
            return;
        }
        const bool met = atLeast ? *value >= limit : *value <= limit;
        std::cout << (met ? "met" : "MISSED") << " (" << Fixed(*value, 3) << unit << ")\n";
    };
    auto get = [&](const std::string& peer, long long n) -> std::optional<double> {
        auto it = ratio.find({peer, n});
        if (it == ratio.end()) return std::nullopt;
        return it->second;
    };
    target("ours >= 1.0x LOAD DATA at 1,000,000 rows", get("loaddata", big), 1.0, true, "x");
    target("ours >= 2x dump replay at 1,000,000 rows", get("dump", big), 2.0, true, "x");
    // The row count that "rowbyrow" really sent. A ratio exists for it only if it is itself the
    // first size: with sizes starting at 100000 and 100000 as rbrRows both agree, while a first
    // size of 1000000 leaves this target "not measured".
    const long long rbr = plan.RowsOf("rowbyrow", plan.sizes.front());
    target("ours >= 100x row by row at " + Grouped(static_cast<double>(rbr)) +
               " rows (both sending that many)",
           get("rowbyrow", rbr), 100.0, true, "x");
    std::optional<double> fill, bytes;
    if (auto it = results.find({"ours", big}); it != results.end()) {
        fill = Median(it->second.fill);
        bytes = Median(it->second.fillBytesPerRow);
    }
    target("parameter fill <= 0.1 s at 1,000,000 rows", fill, 0.1, false, " s");
    // The raw row is 4 + 8 + 10 + 8 + 9 + 12 + 9 + 8 = 68 bytes, so the limit is 136 bytes a row.
    target(
        "parameter storage <= 2x raw (" + Fixed(2 * kRawRowBytes, 0) + " B/row) at 1,000,000 rows",
        bytes, 2 * kRawRowBytes, false, " B/row");
}

}   // namespace

int main(int argc, char** argv) {
    try {
        const Args args(argc, argv);
        // Has to come before anything that belongs to the parent: a child uses the server that is
        // already running and must not start one or begin a benchmark of its own.
        if (args.Has("child")) return RunChildMode(args);
        const Plan plan = ReadPlan(args);
        std::cerr << "bench_bulk: starting the server (" << MachineLine() << ")\n";
        // The server object lives until the end of the try block, so it outlasts bench, which
        // refers to it, and every child process.
        rvtest::TestServer server(rvtest::ServerOptions{.extraArgs = TunedServerArgs()});
        const Bench bench{server};
        const Peers peers = PreparePeers(bench, plan);
        const Results results = RunAll(bench, peers, plan);
        PrintMethods(plan, results);
        PrintOurSplit(plan, results);
        PrintProgressCost(plan, results);
        PrintRatiosAndTargets(plan, results);
        // A missed target is only printed; the exit code turns to 1 on an exception alone.
        return 0;
    } catch (const std::exception& e) {
        // In a child this goes to the stderr it shares with the parent, so the cause shows up even
        // though the parent captures only stdout.
        std::cerr << "bench_bulk: " << e.what() << "\n";
        return 1;
    }
}
