// bench_cluster_bulk: the bulk-insert worker's array execution against the cluster's own
// LOAD DATA LOCAL INFILE, through one node of a three-node Galera cluster on this machine,
// with and without streaming replication.
//
//   bench_cluster_bulk [--reps 3] [--rows 1000000] [--fragment-mb 4]
//
// Methods (the table emptied on every node and their dirty pages flushed before every run):
//   ours         the worker's steps through node1: delete from users, fill, Execute(N, 0)
//   ours-sr      the same after SET SESSION wsrep_trx_fragment_unit='bytes',
//                wsrep_trx_fragment_size=<fragment-mb> MB (streaming replication)
//   loaddata     LOAD DATA LOCAL INFILE of a tab-separated file through node1
//   loaddata-sr  the same with the same session settings
// A run ends when node1 answers the commit (the other nodes have certified the write set by
// then; they apply it afterwards). Every run is a child process of its own.

#include "BenchSupport.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "support/TestCluster.h"

#include <mysql.h>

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
};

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
    q.Params.Clear();
    q.SQL.SetText(kBulkInsert);
    FillBulkRows(q, N, kFullRowTexts);
    q.ResourceOptions.ArrayDMLSize = 2147483647;
    q.Execute(N, 0);
    const double t1 = Now(), c1 = CpuNow();
    if (q.RowsAffected() != static_cast<uint64_t>(N))
        throw std::runtime_error("Execute affected " + std::to_string(q.RowsAffected()) + " rows");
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
void Settle(rvtest::TestCluster& cluster) {
    cluster.node(0).exec("delete from users");
    for (int i = 0; i < cluster.size(); ++i) {
        auto& n = cluster.node(i);
        if (n.scalar("SELECT COUNT(*) FROM users") != 0)   // a causal read: waits for the apply
            throw std::runtime_error(n.name() + " still holds rows");
        n.exec("SET GLOBAL innodb_max_dirty_pages_pct = 0");
        const double deadline = Now() + 60;
        while (Now() < deadline &&
               n.scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                        "WHERE VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY'") >= 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        n.exec("SET GLOBAL innodb_max_dirty_pages_pct = DEFAULT");
    }
}

}   // namespace

int main(int argc, char** argv) {
    try {
        const Args args(argc, argv);
        if (args.Has("child")) return RunChildMode(args);

        const int reps = static_cast<int>(args.Int("reps", 3));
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

        std::map<std::string, std::vector<double>> wall, cpu;
        for (int rep = 0; rep < reps; ++rep) {
            for (size_t k = 0; k < kMethods.size(); ++k) {
                // The order turns from one repetition to the next.
                const std::string& m =
                    kMethods[(k + static_cast<size_t>(rep)) % kMethods.size()].first;
                Settle(cluster);
                ChildResult r =
                    RunChild({self, "--child", m, "--port", portArg, "--rows", std::to_string(rows),
                              "--file", tsv, "--fragment", std::to_string(fragment)},
                             {}, {pwEnv});
                if (r.exitStatus != 0)
                    throw std::runtime_error(m + " failed (exit " + std::to_string(r.exitStatus) +
                                             ")");
                for (int i = 0; i < cluster.size(); ++i)
                    if (cluster.node(i).scalar("SELECT COUNT(*) FROM users") != rows)
                        throw std::runtime_error(m + ": " + cluster.node(i).name() +
                                                 " does not hold every row");
                wall[m].push_back(r.Num("op_s"));
                cpu[m].push_back(r.Num("op_cpu_s"));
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
            table.push_back({title, Fixed(w, 3), Grouped(rows / w), Fixed(Median(cpu[key]), 3)});
        }
        PrintTable({"method", "wall s", "rows/s", "client CPU s"}, table);
        auto ratio = [&](const std::string& slow, const std::string& fast) {
            return Median(wall[slow]) / Median(wall[fast]);
        };
        std::cout << "\nratio ours/LOAD DATA (speed, >1 = ours faster): "
                  << Fixed(ratio("loaddata", "ours"), 2) << "x without streaming, "
                  << Fixed(ratio("loaddata-sr", "ours-sr"), 2) << "x with streaming\n"
                  << "cost of streaming replication (time with / time without): ours "
                  << Fixed(ratio("ours-sr", "ours"), 2) << "x, LOAD DATA "
                  << Fixed(ratio("loaddata-sr", "loaddata"), 2) << "x\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_cluster_bulk: " << e.what() << '\n';
        return 1;
    }
}
