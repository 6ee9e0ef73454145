// bench_cluster_bulk: the bulk-insert worker's array execution against the cluster's own
// LOAD DATA LOCAL INFILE, through one node of a three-node Galera cluster on this machine,
// with and without streaming replication.
//
//   bench_cluster_bulk [--reps 5] [--rows 1000000] [--fragment-mb 4]
//
// Methods (the table emptied on every node and their dirty pages flushed before every run):
//   ours         the worker's steps through node1: delete from users, fill, Execute(N, 0)
//   ours-sr      the same after SET SESSION wsrep_trx_fragment_unit='bytes',
//                wsrep_trx_fragment_size=<fragment-mb> MB (streaming replication)
//   loaddata     LOAD DATA LOCAL INFILE of a tab-separated file through node1
//   loaddata-sr  the same with the same session settings
//   delete       the worker's `delete from users` (ExecSQL) of N rows, as the data layer
//                decides whether to stream it
//   delete-sr    the same with streaming replication set on the session
// A run ends when node1 answers the commit (the other nodes have certified the write set by
// then; they apply it afterwards). Every run is a child process of its own. For ours the
// phases are printed too: the delete of the empty table, the fill, the pieces, the COMMIT.

#include "BenchSupport.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "support/TestCluster.h"

#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace rvbench;

namespace {

const std::vector<std::pair<std::string, std::string>> kMethods = {
    {"ours", "ours: array execution (Auto = native bulk)"},
    {"ours-sr", "ours, streaming replication"},
    {"loaddata", "LOAD DATA LOCAL INFILE (libmariadb)"},
    {"loaddata-sr", "LOAD DATA LOCAL INFILE, streaming replication"},
    {"delete", "delete from users of N rows (ExecSQL decides)"},
    {"delete-sr", "delete from users of N rows, streaming replication"},
};

bool IsDelete(const std::string& method) {
    return method.rfind("delete", 0) == 0;
}

std::string StreamingSql(long long fragmentBytes) {
    return "SET SESSION wsrep_trx_fragment_unit='bytes', wsrep_trx_fragment_size=" +
           std::to_string(fragmentBytes);
}

// ---- child side ----------------------------------------------------------------------------

void ChildOurs(int port, int N, long long fragmentBytes) {
    const auto conn = ConnectBench(port, BenchPassword());
    if (fragmentBytes > 0) conn->ExecSQLDirect(StreamingSql(fragmentBytes));
    TFDQuery q;
    q.SetConnection(conn.get());
    const double t0 = Now(), c0 = CpuNow();
    q.SQL.Clear();
    q.SQL.Add("delete from users");
    q.ExecSQL();
    const double tDeleted = Now();
    q.Params.Clear();
    q.SQL.SetText(kBulkInsert);
    FillBulkRows(q, N, kFullRowTexts);
    q.ResourceOptions.ArrayDMLSize = 2147483647;
    const double tFilled = Now();
    double tSent = 0;
    q.OnExecuteProgress = [&](int done, int total) {
        if (done == total) tSent = Now();
    };
    q.Execute(N, 0);
    const double t1 = Now(), c1 = CpuNow();
    if (q.RowsAffected() != static_cast<uint64_t>(N))
        throw std::runtime_error("Execute affected " + std::to_string(q.RowsAffected()) + " rows");
    Report("op_s", t1 - t0);
    Report("op_cpu_s", c1 - c0);
    Report("delete_s", tDeleted - t0);
    Report("fill_s", tFilled - tDeleted);
    Report("send_s", tSent - tFilled);
    Report("commit_s", t1 - tSent);
}

void ChildDelete(int port, int N, long long fragmentBytes) {
    const auto conn = ConnectBench(port, BenchPassword());
    if (fragmentBytes > 0) conn->ExecSQLDirect(StreamingSql(fragmentBytes));
    TFDQuery q;
    q.SetConnection(conn.get());
    q.SQL.SetText("delete from users");
    const double t0 = Now(), c0 = CpuNow();
    q.ExecSQL();
    const double t1 = Now(), c1 = CpuNow();
    if (q.RowsAffected() != static_cast<uint64_t>(N))
        throw std::runtime_error("delete affected " + std::to_string(q.RowsAffected()) + " rows");
    Report("op_s", t1 - t0);
    Report("op_cpu_s", c1 - c0);
}

void ChildLoadData(int port, int N, const std::string& file, long long fragmentBytes) {
    MYSQL* m = mysql_init(nullptr);
    unsigned int one = 1;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &one);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    auto run = [m](const std::string& sql) {
        if (mysql_real_query(m, sql.data(), sql.size()) != 0)
            throw std::runtime_error(sql.substr(0, 60) + ": " + mysql_error(m));
    };
    if (mysql_real_connect(m, "127.0.0.1", "root", BenchPassword().c_str(), "tolvin_db",
                           static_cast<unsigned>(port), nullptr, 0) == nullptr)
        throw std::runtime_error(std::string("connect: ") + mysql_error(m));
    if (fragmentBytes > 0) run(StreamingSql(fragmentBytes));
    const double t0 = Now(), c0 = CpuNow();
    run("LOAD DATA LOCAL INFILE '" + file +
        "' INTO TABLE users (idUsers, Name, Family, Role, Login, Password, `E-mail`, Balance)");
    const double t1 = Now(), c1 = CpuNow();
    const auto stored = mysql_affected_rows(m);
    mysql_close(m);
    if (stored != static_cast<my_ulonglong>(N))
        throw std::runtime_error("LOAD DATA stored " + std::to_string(stored) + " rows");
    Report("op_s", t1 - t0);
    Report("op_cpu_s", c1 - c0);
}

int RunChildMode(const Args& a) {
    const std::string what = a.Str("child");
    const int port = static_cast<int>(a.Int("port", 0));
    const int rows = static_cast<int>(a.Int("rows", 0));
    const long long fragment = a.Int("fragment", 0);
    if (what == "ours")
        ChildOurs(port, rows, 0);
    else if (what == "ours-sr")
        ChildOurs(port, rows, fragment);
    else if (what == "loaddata")
        ChildLoadData(port, rows, a.Str("file"), 0);
    else if (what == "loaddata-sr")
        ChildLoadData(port, rows, a.Str("file"), fragment);
    else if (what == "delete")
        ChildDelete(port, rows, 0);
    else if (what == "delete-sr")
        ChildDelete(port, rows, fragment);
    else
        throw std::runtime_error("unknown child mode " + what);
    return 0;
}

// ---- parent side ---------------------------------------------------------------------------

void WriteTsv(const std::string& path, int N) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    for (int i = 0; i < N; ++i)
        std::fprintf(f, "%d\t%s\t%s\t%s\t%s\t%s\t%s\t2000.12\n", i + 1, kWorkerTexts[0],
                     kWorkerTexts[1], kWorkerTexts[2], kWorkerTexts[3], kWorkerTexts[4],
                     kWorkerTexts[5]);
    std::fclose(f);
}

// Empties the table, waits until every node has applied that, and has every node write its
// dirty pages, so that no run pays for the one before it.
void FlushDirtyPages(rvtest::TestCluster& cluster, long long rows) {
    for (int i = 0; i < cluster.size(); ++i) {
        auto& n = cluster.node(i);
        if (n.scalar("SELECT COUNT(*) FROM users") != rows)   // a causal read: waits for the apply
            throw std::runtime_error(n.name() + " does not hold " + std::to_string(rows) + " rows");
        n.exec("SET GLOBAL innodb_max_dirty_pages_pct = 0");
        const double deadline = Now() + 60;
        while (Now() < deadline &&
               n.scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                        "WHERE VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY'") >= 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        n.exec("SET GLOBAL innodb_max_dirty_pages_pct = DEFAULT");
    }
}

void Settle(rvtest::TestCluster& cluster) {
    cluster.node(0).exec("delete from users");
    FlushDirtyPages(cluster, 0);
}

// What node1 has sent the cluster so far (write sets, fragments included).
long long ReplicatedBytes(rvtest::TestCluster& cluster) {
    return cluster.node(0).scalar(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
        "WHERE VARIABLE_NAME = 'WSREP_REPLICATED_BYTES'");
}

// The table holds rows 1..N (for the delete) on every node, its statistics fresh (the data
// layer reads the table's size from them), its pages written.
void Fill(rvtest::TestCluster& cluster, int N) {
    Settle(cluster);
    cluster.node(0).exec(
        "INSERT INTO users (idUsers, Name, Family, Role, Login, Password, `E-mail`, Balance) "
        "SELECT seq, 'name', 'family', 'role', 'login', 'password', 'email', 2000.12 "
        "FROM seq_1_to_" +
        std::to_string(N));
    for (int i = 0; i < cluster.size(); ++i)
        cluster.node(i).exec("ANALYZE TABLE users");
    FlushDirtyPages(cluster, N);
}

// "median (min–max)".
std::string Spread(const std::vector<double>& v, int decimals) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return Fixed(Median(v), decimals) + " (" + Fixed(*lo, decimals) + "–" + Fixed(*hi, decimals) +
           ")";
}

}   // namespace

int main(int argc, char** argv) {
    try {
        const Args args(argc, argv);
        if (args.Has("child")) return RunChildMode(args);

        const int reps = static_cast<int>(args.Int("reps", 5));
        const int rows = static_cast<int>(args.Int("rows", 1000000));
        const long long fragment = args.Int("fragment-mb", 4) * 1024 * 1024;

        std::cerr << "bench_cluster_bulk: starting a 3-node cluster (" << MachineLine() << ")\n";
        rvtest::ClusterOptions options;
        options.extraArgs = TunedServerArgs();
        rvtest::TestCluster cluster(options);
        const std::string self = SelfPath();
        const std::string portArg = std::to_string(cluster.node(0).port());
        const std::string pwEnv = std::string(kPasswordEnv) + "=" + cluster.password();
        const std::string tsv = (fs::path(cluster.folder()) / "rows.tsv").string();
        WriteTsv(tsv, rows);

        std::map<std::string, std::vector<double>> wall, cpu, phase, replicated;
        for (int rep = 0; rep < reps; ++rep) {
            for (size_t k = 0; k < kMethods.size(); ++k) {
                // The order turns from one repetition to the next.
                const std::string& m =
                    kMethods[(k + static_cast<size_t>(rep)) % kMethods.size()].first;
                if (IsDelete(m))
                    Fill(cluster, rows);
                else
                    Settle(cluster);
                const long long replicated0 = ReplicatedBytes(cluster);
                ChildResult r =
                    RunChild({self, "--child", m, "--port", portArg, "--rows", std::to_string(rows),
                              "--file", tsv, "--fragment", std::to_string(fragment)},
                             {}, {pwEnv});
                if (r.exitStatus != 0)
                    throw std::runtime_error(m + " failed (exit " + std::to_string(r.exitStatus) +
                                             ")");
                for (int i = 0; i < cluster.size(); ++i)
                    if (cluster.node(i).scalar("SELECT COUNT(*) FROM users") !=
                        (IsDelete(m) ? 0 : rows))
                        throw std::runtime_error(m + ": " + cluster.node(i).name() +
                                                 " does not hold every row");
                wall[m].push_back(r.Num("op_s"));
                cpu[m].push_back(r.Num("op_cpu_s"));
                replicated[m].push_back(
                    static_cast<double>(ReplicatedBytes(cluster) - replicated0) / 1e6);
                if (m == "ours")
                    for (const char* p : {"delete_s", "fill_s", "send_s", "commit_s"})
                        phase[p].push_back(r.Num(p));
                std::cerr << "  " << m << " rep " << rep + 1 << ": " << Fixed(r.Num("op_s"), 3)
                          << " s\n";
            }
        }

        std::cout << "\n## Bulk insert on a 3-node Galera cluster (loopback)\n\n"
                  << Grouped(rows) << " rows through node1, median of " << reps
                  << " runs; streaming fragments of " << Grouped(static_cast<double>(fragment))
                  << " bytes; "
                  << cluster.node(0).query("SELECT @@version").at(0).at(0).value_or("")
                  << ", wsrep_slave_threads "
                  << cluster.node(0).scalar("SELECT @@wsrep_slave_threads") << ".\n\n";
        std::vector<std::vector<std::string>> table;
        for (const auto& [key, title] : kMethods) {
            const double w = Median(wall[key]);
            table.push_back({title, Spread(wall[key], 3), Grouped(rows / w),
                             Fixed(Median(cpu[key]), 3), Fixed(Median(replicated[key]), 1)});
        }
        PrintTable({"method", "wall s, median (min–max)", "rows/s", "client CPU s",
                    "replicated MB (node1)"},
                   table);
        std::cout << "\nours by phase, median (min–max) s: delete of the empty table "
                  << Spread(phase["delete_s"], 3) << ", fill " << Spread(phase["fill_s"], 3)
                  << ", pieces " << Spread(phase["send_s"], 3) << ", COMMIT "
                  << Spread(phase["commit_s"], 3) << "\n";
        auto ratio = [&](const std::string& slow, const std::string& fast) {
            return Median(wall[slow]) / Median(wall[fast]);
        };
        std::cout << "\nratio ours/LOAD DATA (speed, >1 = ours faster): "
                  << Fixed(ratio("loaddata", "ours"), 2) << "x without streaming, "
                  << Fixed(ratio("loaddata-sr", "ours-sr"), 2) << "x with streaming\n"
                  << "cost of streaming replication (time with / time without): ours "
                  << Fixed(ratio("ours-sr", "ours"), 2) << "x, LOAD DATA "
                  << Fixed(ratio("loaddata-sr", "loaddata"), 2) << "x\n"
                  << "delete of " << Grouped(rows)
                  << " rows, streamed / as the data layer decides: "
                  << Fixed(ratio("delete-sr", "delete"), 2) << "x\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_cluster_bulk: " << e.what() << '\n';
        return 1;
    }
}
