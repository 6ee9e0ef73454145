// bench_grid: opening the names grid's query on a 1,000,000-row table — our streamed open
// result against reading the whole result first, as a naive client does.
//
//   bench_grid [--reps 5] [--rows 1000000]
//
// Each run is a child process of its own; memory is its resident set (VmRSS) at each step,
// less the resident set it had right after connecting.
//   ours      TFDQuery::Open (the first portion of 50 rows), FetchNext to 10,000 rows, FetchAll
//   store     mysql_real_query + mysql_store_result, then the first row (libmariadb directly)
//   use       mysql_real_query + mysql_use_result, 50 rows, then the rest (libmariadb directly):
//             the floor of any streamed reading

#include "BenchSupport.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "support/TestServer.h"

#include <mysql.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace rvbench;

namespace {

constexpr const char* kSelect = "SELECT idUsers,name FROM tolvin_db.users;";
double MbOver(long kb, long baseKb) { return static_cast<double>(kb - baseKb) / 1024.0; }

void ChildOurs(int port, int rows)
{
    const auto conn = ConnectBench(port, BenchPassword());
    TFDQuery q;
    q.SetConnection(conn.get());
    const long base = CurrentRssKb();

    const double t0 = Now();
    q.SQL.Clear();
    q.SQL.SetText(kSelect);
    q.Open();
    const double t1 = Now();
    if (q.RecordCount() != 50)
        throw std::runtime_error("Open fetched " + std::to_string(q.RecordCount()) + " rows");
    Report("first_s", t1 - t0);
    Report("first_mb", MbOver(CurrentRssKb(), base));

    while (q.RecordCount() < 10000 && q.FetchNext() > 0) {
    }
    const double t2 = Now();
    Report("tenk_s", t2 - t0);
    Report("tenk_mb", MbOver(CurrentRssKb(), base));

    q.FetchAll();
    const double t3 = Now();
    if (q.RecordCount() != rows)
        throw std::runtime_error("FetchAll ended at " + std::to_string(q.RecordCount()) + " rows");
    Report("all_s", t3 - t0);
    Report("all_mb", MbOver(CurrentRssKb(), base));
    Report("peak_mb", MbOver(std::max(PeakRssKb(), CurrentRssKb()), base));
}

struct MysqlCloser {
    void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};

std::unique_ptr<MYSQL, MysqlCloser> ConnectRaw(int port)
{
    std::unique_ptr<MYSQL, MysqlCloser> m(mysql_init(nullptr));
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(m.get(), "127.0.0.1", "root", BenchPassword().c_str(), "tolvin_db",
                           static_cast<unsigned>(port), nullptr, 0) == nullptr)
        throw std::runtime_error(std::string("connect: ") + mysql_error(m.get()));
    return m;
}

void ChildRaw(int port, int rows, bool store)
{
    auto m = ConnectRaw(port);
    const long base = CurrentRssKb();
    const double t0 = Now();
    const std::string sql = kSelect;
    if (mysql_real_query(m.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(m.get()));
    MYSQL_RES* res = store ? mysql_store_result(m.get()) : mysql_use_result(m.get());
    if (res == nullptr)
        throw std::runtime_error(mysql_error(m.get()));
    long n = 0;
    // Touch each value as a grid would, so that nothing is optimised away.
    unsigned long sum = 0;
    auto next = [&] {
        MYSQL_ROW row = mysql_fetch_row(res);
        if (row == nullptr)
            return false;
        const unsigned long* lens = mysql_fetch_lengths(res);
        sum += lens[0] + lens[1];
        ++n;
        return true;
    };
    const int firstRows = store ? 1 : 50;
    for (int i = 0; i < firstRows; ++i)
        next();
    const double t1 = Now();
    Report("first_s", t1 - t0);
    Report("first_mb", MbOver(CurrentRssKb(), base));
    while (next()) {
    }
    const double t2 = Now();
    if (n != rows)
        throw std::runtime_error("read " + std::to_string(n) + " rows");
    Report("all_s", t2 - t0);
    Report("all_mb", MbOver(CurrentRssKb(), base));
    Report("peak_mb", MbOver(std::max(PeakRssKb(), CurrentRssKb()), base));
    Report("checksum", static_cast<double>(sum));
    mysql_free_result(res);
}

// The table the grid shows: N rows written the way the bulk-insert worker writes them.
void FillTable(int port, int N)
{
    const auto conn = ConnectBench(port, BenchPassword());
    TFDQuery q;
    q.SetConnection(conn.get());
    q.SQL.SetText("delete from users");
    q.ExecSQL();
    q.SQL.SetText(kWorkerInsert);
    FillWorkerRows(q, N);
    q.Execute(N, 0);
}

struct Samples {
    std::map<std::string, std::vector<double>> v;
    void Add(const ChildResult& r, const std::vector<std::string>& keys)
    {
        for (const auto& k : keys)
            v[k].push_back(r.Num(k));
    }
    double Med(const std::string& k) const
    {
        auto it = v.find(k);
        return it == v.end() ? 0 : Median(it->second);
    }
};

std::string Ms(double s) { return Fixed(s * 1000.0, s < 0.01 ? 2 : 1); }

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Args args(argc, argv);
        const int rows = static_cast<int>(args.Int("rows", 1000000));
        const int port = static_cast<int>(args.Int("port", 0));
        if (args.Has("child")) {
            const std::string what = args.Str("child");
            if (what == "ours")
                ChildOurs(port, rows);
            else if (what == "store")
                ChildRaw(port, rows, true);
            else if (what == "use")
                ChildRaw(port, rows, false);
            else if (what == "fill")
                FillTable(port, rows);
            else
                throw std::runtime_error("unknown child mode " + what);
            return 0;
        }
        const int reps = static_cast<int>(args.Int("reps", 5));

        std::cerr << "bench_grid: starting the server (" << MachineLine() << ")\n";
        rvtest::TestServer server(rvtest::ServerOptions{.extraArgs = TunedServerArgs()});
        const std::string self = SelfPath();
        const std::string portArg = std::to_string(server.port());
        const std::string pwEnv = std::string(kPasswordEnv) + "=" + server.password();
        const std::string rowsArg = std::to_string(rows);

        ChildResult fill = RunChild({self, "--child", "fill", "--port", portArg, "--rows", rowsArg},
                                    {}, {pwEnv});
        if (fill.exitStatus != 0 || server.scalar("SELECT COUNT(*) FROM users") != rows)
            throw std::runtime_error("filling the table failed:\n" + fill.out);
        // One unmeasured read, so that every measured run finds the table in the buffer pool.
        (void)RunChild({self, "--child", "use", "--port", portArg, "--rows", rowsArg}, {}, {pwEnv});

        const std::vector<std::string> methods = {"ours", "store", "use"};
        std::map<std::string, Samples> results;
        for (int rep = 0; rep < reps; ++rep)
            for (const auto& m : methods) {
                ChildResult r =
                    RunChild({self, "--child", m, "--port", portArg, "--rows", rowsArg}, {}, {pwEnv});
                if (r.exitStatus != 0)
                    throw std::runtime_error(m + " failed:\n" + r.out);
                std::vector<std::string> keys = {"first_s", "first_mb", "all_s", "all_mb", "peak_mb"};
                if (m == "ours") {
                    keys.emplace_back("tenk_s");
                    keys.emplace_back("tenk_mb");
                }
                results[m].Add(r, keys);
                std::cerr << "bench_grid: rep " << rep + 1 << "/" << reps << "  " << m
                          << "  first rows " << Ms(r.Num("first_s")) << " ms, "
                          << Fixed(r.Num("first_mb"), 1) << " MB\n";
            }

        const Samples& o = results["ours"];
        const Samples& s = results["store"];
        const Samples& u = results["use"];
        std::cout << "\n## Grid open, " << Grouped(rows) << " rows of \"" << kSelect << "\" ("
                  << MachineLine() << ")\n\n"
                  << "Medians of " << reps
                  << " runs; memory = client RSS growth over the connected, idle process.\n\n";
        PrintTable(
            {"reading", "first rows ms", "RSS then MB", "10,000 rows ms", "RSS then MB",
             "all rows ms", "RSS then MB", "peak RSS MB"},
            {
                {"ours: TFDQuery::Open (50 rows), FetchNext, FetchAll", Ms(o.Med("first_s")),
                 Fixed(o.Med("first_mb"), 2), Ms(o.Med("tenk_s")), Fixed(o.Med("tenk_mb"), 2),
                 Ms(o.Med("all_s")), Fixed(o.Med("all_mb"), 1), Fixed(o.Med("peak_mb"), 1)},
                {"mysql_store_result, first row", Ms(s.Med("first_s")), Fixed(s.Med("first_mb"), 1),
                 "–", "–", Ms(s.Med("all_s")), Fixed(s.Med("all_mb"), 1), Fixed(s.Med("peak_mb"), 1)},
                {"mysql_use_result (50 rows, then all)", Ms(u.Med("first_s")),
                 Fixed(u.Med("first_mb"), 2), "–", "–", Ms(u.Med("all_s")), Fixed(u.Med("all_mb"), 2),
                 Fixed(u.Med("peak_mb"), 1)},
            });
        std::cout << "\nratio store/ours, time to first rows: "
                  << Fixed(s.Med("first_s") / o.Med("first_s"), 1) << "x (ours is faster by this)\n"
                  << "memory before the first rows: store " << Fixed(s.Med("first_mb"), 1)
                  << " MB, ours " << Fixed(o.Med("first_mb") * 1024.0, 0) << " kB\n"
                  << "ratio ours/store, RSS with every row fetched: "
                  << Fixed(o.Med("all_mb") / s.Med("all_mb"), 2) << "x\n"
                  << "ratio ours/use, time to read every row: "
                  << Fixed(o.Med("all_s") / u.Med("all_s"), 2)
                  << "x (both bound by the server's sending)\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_grid: " << e.what() << "\n";
        return 1;
    }
}
