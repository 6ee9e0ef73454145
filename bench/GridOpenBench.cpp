// bench_grid: the names grid's query on tables of 1,000,000 and 10,000,000 rows — our result
// read in portions by key against the stream of the whole result and against storing it first.
//
//   bench_grid [--reps 5] [--sizes 1000000,10000000]
//
// Each run is a child process of its own; memory is its resident set (VmRSS) at each step,
// less the resident set it had right after connecting.
//   page      TFDQuery::Open (the first portion of 50 rows), then FetchNext of 50 rows to the end
//             (a grid paged through by a person)
//   all       TFDQuery::Open, then FetchAll (Ctrl+End: portions doubling from 50)
//   use       mysql_real_query + mysql_use_result, 50 rows, then the rest (libmariadb directly):
//             the floor of any streamed reading
//   store     mysql_real_query + mysql_store_result, then the first row (libmariadb directly)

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
double MbOver(long kb, long baseKb) {
    return static_cast<double>(kb - baseKb) / 1024.0;
}

// Statements this session has executed (each portion by key is one: its round trip).
long long Executions(TFDConnection& c) {
    TFDQuery q;
    q.SetConnection(&c);
    q.SQL.SetText("SHOW SESSION STATUS LIKE 'Com_stmt_execute'");
    q.Open();
    q.FetchAll();
    return q.RecordCount() == 1 ? std::stoll(*q.Value(0, 1)) : -1;
}

// mode "page": Open, then FetchNext of the grid's 50 rows to the end; "all": Open, then
// FetchAll (Ctrl+End) with its growing portions.
void ChildOurs(int port, int rows, bool paging) {
    const auto conn = ConnectBench(port, BenchPassword());
    TFDQuery q;
    q.SetConnection(conn.get());
    const long long exec0 = Executions(*conn);
    const long base = CurrentRssKb();

    const double t0 = Now();
    q.SQL.Clear();
    q.SQL.SetText(kSelect);
    q.Open();
    const double t1 = Now();
    if (q.RecordCount() != 50)
        throw std::runtime_error("Open fetched " + std::to_string(q.RecordCount()) + " rows");
    if (!q.FetchesByKey()) throw std::runtime_error("the grid's query does not fetch by key");
    Report("first_s", t1 - t0);
    Report("first_mb", MbOver(CurrentRssKb(), base));

    if (paging) {
        while (q.FetchNext() > 0) {
        }
    } else {
        q.FetchAll();
    }
    const double t2 = Now();
    if (q.RecordCount() != rows)
        throw std::runtime_error("fetching ended at " + std::to_string(q.RecordCount()) + " rows");
    const long allKb = CurrentRssKb();
    Report("all_s", t2 - t0);
    Report("all_mb", MbOver(allKb, base));
    Report("row_b", static_cast<double>(allKb - base) * 1024.0 / rows);
    Report("peak_mb", MbOver(std::max(PeakRssKb(), allKb), base));
    // Less the status query's own execution.
    Report("trips", static_cast<double>(Executions(*conn) - exec0 - 1));
}

struct MysqlCloser {
    void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};

std::unique_ptr<MYSQL, MysqlCloser> ConnectRaw(int port) {
    std::unique_ptr<MYSQL, MysqlCloser> m(mysql_init(nullptr));
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(m.get(), "127.0.0.1", "root", BenchPassword().c_str(), "tolvin_db",
                           static_cast<unsigned>(port), nullptr, 0) == nullptr)
        throw std::runtime_error(std::string("connect: ") + mysql_error(m.get()));
    return m;
}

void ChildRaw(int port, int rows, bool store) {
    auto m = ConnectRaw(port);
    const long base = CurrentRssKb();
    const double t0 = Now();
    const std::string sql = kSelect;
    if (mysql_real_query(m.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(m.get()));
    MYSQL_RES* res = store ? mysql_store_result(m.get()) : mysql_use_result(m.get());
    if (res == nullptr) throw std::runtime_error(mysql_error(m.get()));
    long n = 0;
    // Touch each value as a grid would, so that nothing is optimised away.
    unsigned long sum = 0;
    auto next = [&] {
        MYSQL_ROW row = mysql_fetch_row(res);
        if (row == nullptr) return false;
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
    if (n != rows) throw std::runtime_error("read " + std::to_string(n) + " rows");
    Report("all_s", t2 - t0);
    Report("all_mb", MbOver(CurrentRssKb(), base));
    Report("peak_mb", MbOver(std::max(PeakRssKb(), CurrentRssKb()), base));
    Report("checksum", static_cast<double>(sum));
    mysql_free_result(res);
}

// The table the grid shows: N rows of the bulk-insert worker's values, written by the server
// from the sequence engine (ten million rows through the client would take minutes).
void FillTable(int port, int N) {
    const auto conn = ConnectBench(port, BenchPassword());
    conn->ExecSQLDirect("delete from users");
    std::string values;
    for (const char* t : kWorkerTexts)
        values += std::string(", '") + t + "'";
    conn->ExecSQLDirect(
        "insert into users (idUsers, Name, Family, Role, Login, Password, `E-mail`, "
        "Balance) select seq" +
        values + ", " + Fixed(kWorkerBalance, 2) + " from seq_1_to_" + std::to_string(N));
}

struct Samples {
    std::map<std::string, std::vector<double>> v;
    void Add(const ChildResult& r, const std::vector<std::string>& keys) {
        for (const auto& k : keys)
            v[k].push_back(r.Num(k));
    }
    double Med(const std::string& k) const {
        auto it = v.find(k);
        return it == v.end() ? 0 : Median(it->second);
    }
};

std::string Ms(double s) {
    return Fixed(s * 1000.0, s < 0.01 ? 2 : 1);
}

}   // namespace

int main(int argc, char** argv) {
    try {
        const Args args(argc, argv);
        const int rows = static_cast<int>(args.Int("rows", 1000000));
        const int port = static_cast<int>(args.Int("port", 0));
        if (args.Has("child")) {
            const std::string what = args.Str("child");
            if (what == "page")
                ChildOurs(port, rows, true);
            else if (what == "all")
                ChildOurs(port, rows, false);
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
        const std::vector<long long> sizes = args.Ints("sizes", {1000000, 10000000});

        std::cerr << "bench_grid: starting the server (" << MachineLine() << ")\n";
        rvtest::TestServer server(rvtest::ServerOptions{.extraArgs = TunedServerArgs()});
        const std::string self = SelfPath();
        const std::string portArg = std::to_string(server.port());
        const std::string pwEnv = std::string(kPasswordEnv) + "=" + server.password();

        for (const long long size : sizes) {
            const std::string rowsArg = std::to_string(size);
            const double f0 = Now();
            ChildResult fill = RunChild(
                {self, "--child", "fill", "--port", portArg, "--rows", rowsArg}, {}, {pwEnv});
            if (fill.exitStatus != 0 || server.scalar("SELECT COUNT(*) FROM users") != size)
                throw std::runtime_error("filling the table failed:\n" + fill.out);
            std::cerr << "bench_grid: " << Grouped(static_cast<double>(size)) << " rows written in "
                      << Fixed(Now() - f0, 1) << " s\n";
            // One unmeasured read, so that every measured run finds the table in the buffer pool.
            (void)RunChild({self, "--child", "use", "--port", portArg, "--rows", rowsArg}, {},
                           {pwEnv});

            const std::vector<std::string> methods = {"page", "all", "use", "store"};
            std::map<std::string, Samples> results;
            for (int rep = 0; rep < reps; ++rep)
                for (const auto& m : methods) {
                    ChildResult r = RunChild(
                        {self, "--child", m, "--port", portArg, "--rows", rowsArg}, {}, {pwEnv});
                    if (r.exitStatus != 0) throw std::runtime_error(m + " failed:\n" + r.out);
                    std::vector<std::string> keys = {"first_s", "first_mb", "all_s", "all_mb",
                                                     "peak_mb"};
                    if (m == "page" || m == "all") {
                        keys.emplace_back("trips");
                        keys.emplace_back("row_b");
                    }
                    results[m].Add(r, keys);
                    std::cerr << "bench_grid: " << rowsArg << " rep " << rep + 1 << "/" << reps
                              << "  " << m << "  first rows " << Ms(r.Num("first_s")) << " ms, all "
                              << Ms(r.Num("all_s")) << " ms\n";
                }

            const Samples& p = results["page"];
            const Samples& a = results["all"];
            const Samples& s = results["store"];
            const Samples& u = results["use"];
            std::cout << "\n## Grid open, " << Grouped(static_cast<double>(size)) << " rows of \""
                      << kSelect << "\" (" << MachineLine() << ")\n\n"
                      << "Medians of " << reps
                      << " runs; memory = client RSS growth over the connected, idle process; "
                         "round trips = statements executed (Com_stmt_execute).\n\n";
            PrintTable(
                {"reading", "first rows ms", "all rows ms", "round trips", "RSS with all MB",
                 "B per row", "peak RSS MB"},
                {
                    {"ours by key: Open (50 rows), FetchNext of 50 to the end",
                     Ms(p.Med("first_s")), Ms(p.Med("all_s")), Grouped(p.Med("trips")),
                     Fixed(p.Med("all_mb"), 1), Fixed(p.Med("row_b"), 1),
                     Fixed(p.Med("peak_mb"), 1)},
                    {"ours by key: Open (50 rows), FetchAll (Ctrl+End)", Ms(a.Med("first_s")),
                     Ms(a.Med("all_s")), Grouped(a.Med("trips")), Fixed(a.Med("all_mb"), 1),
                     Fixed(a.Med("row_b"), 1), Fixed(a.Med("peak_mb"), 1)},
                    {"mysql_use_result (50 rows, then all)", Ms(u.Med("first_s")),
                     Ms(u.Med("all_s")), "1", Fixed(u.Med("all_mb"), 1), "–",
                     Fixed(u.Med("peak_mb"), 1)},
                    {"mysql_store_result, first row", Ms(s.Med("first_s")), Ms(s.Med("all_s")), "1",
                     Fixed(s.Med("all_mb"), 1), "–", Fixed(s.Med("peak_mb"), 1)},
                });
            std::cout << "\nratio ours/use, time to the first 50 rows: "
                      << Fixed(a.Med("first_s") / u.Med("first_s"), 2) << "x\n"
                      << "ratio ours/use, every row by paging 50 at a time: "
                      << Fixed(p.Med("all_s") / u.Med("all_s"), 2) << "x in "
                      << Grouped(p.Med("trips")) << " round trips\n"
                      << "ratio ours/use, Ctrl+End (FetchAll): "
                      << Fixed(a.Med("all_s") / u.Med("all_s"), 2) << "x in "
                      << Grouped(a.Med("trips")) << " round trips\n"
                      << "client memory per fetched row: " << Fixed(a.Med("row_b"), 1)
                      << " B (FetchAll), " << Fixed(p.Med("row_b"), 1) << " B (paging)\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_grid: " << e.what() << "\n";
        return 1;
    }
}
