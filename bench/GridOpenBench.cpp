// bench_grid: the names grid's query read the way the grid reads it — the statement once, as
// written, over mysql_use_result; the first 50 rows in TFDQuery::Open, the rest by the
// background reader — against the client library's own stream of the same statement, on
// tables of 1,000,000 and 10,000,000 rows.
//
//   bench_grid [--reps 5] [--sizes 1000000,10000000]
//
// Every run is a child process of its own (the bench re-executes itself with --child …); each
// repetition runs every method once, the first method moving on by one each repetition.
// Figures are medians over the repetitions; ratios are of medians measured in the same run.
//   use     mysql_real_query + mysql_use_result: the first 50 rows, then the rest — the floor of
//           any streamed read (it keeps nothing)
//   ours    TFDQuery::Open (its first 50 rows), then FetchAll until every row is in the data set
//           (taken as the reader hands them over); client memory per row (RSS growth over the
//           connected process), client CPU (getrusage, every thread), and the last call of the
//           arrival hook
//   grid    a real grid (TDBGrid and its model, Qt's offscreen platform, shown) bound to the
//           query right after Open while the rest is read: the UI thread's longest gap between
//           two ticks of a 1 ms timer, from the binding until the grid shows every row, and how
//           long that took
//   life    ours again, with a second connection polling information_schema.PROCESSLIST for
//           the statement: when the server's statement ended against when the read ended

#include "BenchSupport.h"
#include "data/Connection.h"
#include "data/DataSource.h"
#include "data/Query.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/DBGrid.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <mysql.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace rvbench;

namespace {

constexpr const char* kSelect = "SELECT idUsers,name FROM tolvin_db.users;";
constexpr int kFirstRows = 50;

// User + system CPU seconds of this process, every thread (getrusage).
double RusageCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of the calling thread.
double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct MysqlCloser {
    void operator()(MYSQL* m) const noexcept { mysql_close(m); }
};
using Raw = std::unique_ptr<MYSQL, MysqlCloser>;

Raw ConnectRaw(int port) {
    Raw m(mysql_init(nullptr));
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(m.get(), "127.0.0.1", "root", BenchPassword().c_str(), "tolvin_db",
                           static_cast<unsigned>(port), nullptr, 0) == nullptr)
        throw std::runtime_error(std::string("connect: ") + mysql_error(m.get()));
    return m;
}

// The floor: the client library's stream, each value's length touched as a grid would.
void ChildUse(int port, int rows) {
    Raw m = ConnectRaw(port);
    const long base = CurrentRssKb();
    const double cpu0 = RusageCpu();
    const double t0 = Now();
    const std::string sql = kSelect;
    if (mysql_real_query(m.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(m.get()));
    MYSQL_RES* res = mysql_use_result(m.get());
    if (res == nullptr) throw std::runtime_error(mysql_error(m.get()));
    long n = 0;
    unsigned long sum = 0;
    auto next = [&] {
        MYSQL_ROW row = mysql_fetch_row(res);
        if (row == nullptr) return false;
        const unsigned long* lens = mysql_fetch_lengths(res);
        sum += lens[0] + lens[1];
        ++n;
        return true;
    };
    for (int i = 0; i < kFirstRows; ++i)
        next();
    const double t1 = Now();
    while (next()) {
    }
    const double t2 = Now();
    if (n != rows) throw std::runtime_error("read " + std::to_string(n) + " rows");
    Report("first_s", t1 - t0);
    Report("all_s", t2 - t0);
    Report("cpu_s", RusageCpu() - cpu0);
    Report("row_b", static_cast<double>(CurrentRssKb() - base) * 1024.0 / rows);
    Report("checksum", static_cast<double>(sum));
    mysql_free_result(res);
}

void CheckOpened(const TFDQuery& q) {
    if (q.RecordCount() != kFirstRows)
        throw std::runtime_error("Open read " + std::to_string(q.RecordCount()) + " rows");
}

void CheckAll(const TFDQuery& q, int rows) {
    if (q.RecordCount() != rows || !q.AllFetched())
        throw std::runtime_error("the read ended at " + std::to_string(q.RecordCount()) + " rows");
    // Past the memory budget the figures would be of another way of reading.
    if (q.ReadLaterFrom() >= 0) throw std::runtime_error("the read reached its memory budget");
}

// Ours: Open, then FetchAll (no UI wait here: the rows are taken as the reader hands them over).
void ChildOurs(int port, int rows) {
    const auto conn = ConnectBench(port, BenchPassword());
    TFDQuery q;
    q.SetConnection(conn.get());
    q.SQL.SetText(kSelect);
    std::atomic<double> lastHook{0};
    q.SetArrivalHook([&] { lastHook = Now(); });
    const long base = CurrentRssKb();
    const double cpu0 = RusageCpu();
    const double t0 = Now();
    q.Open();
    const double t1 = Now();
    CheckOpened(q);
    q.FetchAll();
    const double t2 = Now();
    const double cpu = RusageCpu() - cpu0;
    CheckAll(q, rows);
    Report("first_s", t1 - t0);
    Report("all_s", t2 - t0);
    Report("cpu_s", cpu);
    Report("row_b", static_cast<double>(CurrentRssKb() - base) * 1024.0 / rows);
    Report("hook_s", lastHook.load() - t0);
}

// The grid: a real view and model on the offscreen platform, shown, bound to the query as a
// loader binds it; a 1 ms timer notes the UI thread's longest gap until every row is shown.
void ChildGrid(int port, int rows, int argc, char** argv) {
    Application->Initialize(argc, argv);
    const auto conn = ConnectBench(port, BenchPassword());
    TFDQuery q;
    q.SetConnection(conn.get());
    q.SQL.SetText(kSelect);
    TDataSource source;
    TDBGrid grid;
    grid.resize(640, 480);
    grid.Columns[0]->SetFieldName(QStringLiteral("idUsers"));
    grid.Columns[0]->SetWidth(50);
    grid.Columns[1]->SetFieldName(QStringLiteral("name"));
    grid.Columns[1]->SetWidth(80);
    grid.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    int inserts = 0;
    QObject::connect(grid.model(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });

    const double t0 = Now();
    q.Open();
    CheckOpened(q);
    source.SetDataSet(&q);
    grid.SetDataSource(&source);
    const double t1 = Now();
    // The gap's CPU time on the UI thread tells work from waiting for a core (a loaded machine).
    double last = t1, lastCpu = ThreadCpu(), longest = 0, longestCpu = 0, done = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = Now(), cpu = ThreadCpu();
        if (now - last > longest) {
            longest = now - last;
            longestCpu = cpu - lastCpu;
        }
        last = now;
        lastCpu = cpu;
        if (grid.model()->rowCount() == rows) {
            done = now;
            loop.quit();
        } else if (now - t0 > 900) {
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    tick.stop();
    if (done == 0)
        throw std::runtime_error("the grid shows " + std::to_string(grid.model()->rowCount()) +
                                 " rows after 900 s");
    CheckAll(q, rows);
    Report("bind_s", t1 - t0);
    Report("gap_s", longest);
    Report("gap_cpu_s", longestCpu);
    Report("grid_s", done - t0);
    Report("inserts", inserts);
    grid.SetDataSource(nullptr);
}

// The server's statement: a second connection polls the process list until it has ended.
void ChildLife(int port, int rows) {
    const auto conn = ConnectBench(port, BenchPassword());
    const std::string probe = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                              std::to_string(conn->ServerThreadId()) + " AND INFO IS NOT NULL";
    Raw watcher = ConnectRaw(port);
    TFDQuery q;
    q.SetConnection(conn.get());
    q.SQL.SetText(kSelect);
    std::atomic<double> gone{0};
    std::atomic<bool> ending{false};
    const double t0 = Now();
    q.Open();
    CheckOpened(q);
    std::thread poll([&] {
        while (!ending.load()) {
            if (mysql_real_query(watcher.get(), probe.data(), probe.size()) != 0) break;
            MYSQL_RES* r = mysql_store_result(watcher.get());
            if (r == nullptr) break;
            MYSQL_ROW row = mysql_fetch_row(r);
            const bool running = row != nullptr && row[0] != nullptr && row[0][0] != '0';
            mysql_free_result(r);
            if (!running) {
                gone = Now();
                return;
            }
        }
    });
    q.FetchAll();
    const double t2 = Now();
    // A statement still running at the read's end is given a while to show when it ends.
    const double stopAt = t2 + 10;
    while (gone.load() == 0 && Now() < stopAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ending = true;
    poll.join();
    CheckAll(q, rows);
    if (gone.load() == 0) throw std::runtime_error("the statement still ran 10 s after the read");
    Report("read_s", t2 - t0);
    Report("life_s", gone.load() - t0);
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

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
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

std::string Ratio(double r) {
    return Fixed(r, 2) + "×";
}

std::string Met(bool met) {
    return met ? "met" : "MISSED";
}

const std::map<std::string, std::vector<std::string>>& KeysOf() {
    static const std::map<std::string, std::vector<std::string>> keys = {
        {"use", {"first_s", "all_s", "cpu_s", "row_b"}},
        {"ours", {"first_s", "all_s", "cpu_s", "row_b", "hook_s"}},
        {"grid", {"bind_s", "gap_s", "gap_cpu_s", "grid_s", "inserts"}},
        {"life", {"read_s", "life_s"}},
    };
    return keys;
}

void PrintSize(long long size, int reps, const std::map<std::string, Samples>& results) {
    const Samples& u = results.at("use");
    const Samples& o = results.at("ours");
    const Samples& g = results.at("grid");
    const Samples& l = results.at("life");
    std::cout << "\n## Grid read, " << Grouped(static_cast<double>(size)) << " rows of \""
              << kSelect << "\"\n\n"
              << "Medians of " << reps << " runs of each method.\n\n";
    const double first = o.Med("first_s") / u.Med("first_s");
    const double all = o.Med("all_s") / u.Med("all_s");
    const double cpu = o.Med("cpu_s") / u.Med("cpu_s");
    const double grid = g.Med("grid_s") / u.Med("all_s");
    const double hook = o.Med("hook_s") / o.Med("all_s");
    const double life = l.Med("life_s") / l.Med("read_s");
    // The poll is a round trip: a statement seen gone within 5 ms of the read's end ended with it.
    const bool lifeMet = l.Med("life_s") <= l.Med("read_s") + 0.005;
    PrintTable(
        {"method", "what", "figure", "against", "ratio", "goal", ""},
        {
            {"use", "mysql_use_result, first 50 rows", Ms(u.Med("first_s")) + " ms", "–", "–",
             "floor", "–"},
            {"use", "mysql_use_result, every row", Ms(u.Med("all_s")) + " ms", "–", "–", "floor",
             "–"},
            {"first", "Open to its first 50 rows", Ms(o.Med("first_s")) + " ms",
             "use " + Ms(u.Med("first_s")) + " ms", Ratio(first), "≤ 1.20×", Met(first <= 1.2)},
            {"all", "Open to every row in the data set", Ms(o.Med("all_s")) + " ms",
             "use " + Ms(u.Med("all_s")) + " ms", Ratio(all), "≤ 1.15×", Met(all <= 1.15)},
            {"all", "client memory per row (RSS growth)", Fixed(o.Med("row_b"), 1) + " B",
             "use " + Fixed(u.Med("row_b"), 1) + " B", "–", "≤ 40 B", Met(o.Med("row_b") <= 40)},
            {"all", "client CPU (getrusage)", Ms(o.Med("cpu_s")) + " ms",
             "use " + Ms(u.Med("cpu_s")) + " ms", Ratio(cpu), "–", "–"},
            {"grid", "UI thread's longest event-loop gap during the read",
             Ms(g.Med("gap_s")) + " ms (" + Ms(g.Med("gap_cpu_s")) + " ms of it on CPU)", "–", "–",
             "≤ 20 ms", Met(g.Med("gap_s") <= 0.020)},
            {"grid",
             "Open to the grid showing every row (" + Grouped(g.Med("inserts")) + " insertions)",
             Ms(g.Med("grid_s")) + " ms", "use " + Ms(u.Med("all_s")) + " ms", Ratio(grid), "–",
             "–"},
            {"hook", "Open to the arrival hook's last call", Ms(o.Med("hook_s")) + " ms",
             "all " + Ms(o.Med("all_s")) + " ms", Ratio(hook), "–", "–"},
            {"server", "the statement's life (PROCESSLIST)", Ms(l.Med("life_s")) + " ms",
             "read's end " + Ms(l.Med("read_s")) + " ms", Ratio(life), "ends with the read",
             Met(lifeMet)},
        });
}

}   // namespace

int main(int argc, char** argv) {
    try {
        const Args args(argc, argv);
        const int rows = static_cast<int>(args.Int("rows", 1000000));
        const int port = static_cast<int>(args.Int("port", 0));
        if (args.Has("child")) {
            const std::string what = args.Str("child");
            if (what == "use")
                ChildUse(port, rows);
            else if (what == "ours")
                ChildOurs(port, rows);
            else if (what == "grid")
                ChildGrid(port, rows, argc, argv);
            else if (what == "life")
                ChildLife(port, rows);
            else if (what == "fill")
                FillTable(port, rows);
            else
                throw std::runtime_error("unknown child mode " + what);
            return 0;
        }
        const int reps = static_cast<int>(args.Int("reps", 5));
        const std::vector<long long> sizes = args.Ints("sizes", {1000000, 10000000});

        std::cout << "\n# bench_grid (" << MachineLine()
                  << ")\n\nload average at start: " << LoadAverage() << "\n";
        std::cerr << "bench_grid: starting the server\n";
        rvtest::TestServer server(rvtest::ServerOptions{.extraArgs = TunedServerArgs()});
        const std::string self = SelfPath();
        const std::string portArg = std::to_string(server.port());
        std::vector<std::string> env = {std::string(kPasswordEnv) + "=" + server.password(),
                                        "QT_QPA_PLATFORM=offscreen"};
        // Qt wants a private runtime folder; the grid's child gets one when the session has none.
        std::string runtimeDir;
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            std::string pattern = "/tmp/bench_grid.XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                runtimeDir = pattern;
                env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
            }
        }

        for (const long long size : sizes) {
            const std::string rowsArg = std::to_string(size);
            const auto child = [&](const std::string& mode) {
                ChildResult r = RunChild(
                    {self, "--child", mode, "--port", portArg, "--rows", rowsArg}, {}, env);
                if (r.exitStatus != 0) throw std::runtime_error(mode + " failed:\n" + r.out);
                return r;
            };
            const double f0 = Now();
            (void)child("fill");
            if (server.scalar("SELECT COUNT(*) FROM users") != size)
                throw std::runtime_error("filling the table failed");
            std::cerr << "bench_grid: " << Grouped(static_cast<double>(size)) << " rows written in "
                      << Fixed(Now() - f0, 1) << " s\n";
            // One unmeasured read, so that every measured run finds the table in the buffer pool.
            (void)child("use");

            const std::vector<std::string> methods = {"use", "ours", "grid", "life"};
            std::map<std::string, Samples> results;
            for (int rep = 0; rep < reps; ++rep)
                for (size_t i = 0; i < methods.size(); ++i) {
                    const std::string& m = methods[(i + static_cast<size_t>(rep)) % methods.size()];
                    const ChildResult r = child(m);
                    results[m].Add(r, KeysOf().at(m));
                    std::cerr << "bench_grid: " << rowsArg << " rep " << rep + 1 << "/" << reps
                              << "  " << m << " done\n";
                }
            PrintSize(size, reps, results);
        }
        std::cout << "\nload average at end: " << LoadAverage() << "\n";
        if (!runtimeDir.empty()) ::rmdir(runtimeDir.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_grid: " << e.what() << "\n";
        return 1;
    }
}
