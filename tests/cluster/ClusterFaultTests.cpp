// What a cluster shows a job and a grid when its nodes fail or lag: a grid on another node reads
// the job's rows at once (causal reads), a job too large for one write set streams and lands
// whole, a node killed while streaming or committing leaves all rows or none on every
// survivor, and a host list passes a stopped, non-primary or frozen first node by. Every test
// leaves all three nodes synced for the next.

#include "ClusterTestSupport.h"

#include "data/Errors.h"
#include "data/mysql/Session.h"
#include "support/ServerKit.h"
#include "support/StoppedProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using rvcluster::Cluster;
using rvcluster::ExpectEveryNodeHolds;
using rvcluster::Job;
using rvcluster::RunJob;
using rvtest::waitUntil;

namespace {

constexpr auto kJobWait = 300s;
constexpr auto kRejoinWait = 180s;

// A connection to node `i` of its own, without causal reads: it answers on a node outside the
// primary component and beside a lock that stops the node's commits.
rvtest::kit::MysqlHandle RawConnection(int i) {
    const auto& n = Cluster().node(i);
    return rvtest::kit::connectOrThrow(
        {"127.0.0.1", static_cast<unsigned>(n.port()), {}, n.password(), "tolvin_db"});
}

std::string Status(MYSQL* m, const std::string& name) {
    const auto rows = rvtest::kit::queryRows(m, "SHOW STATUS LIKE '" + name + "'");
    return rows.empty() || rows.front().size() < 2 ? std::string() : rows.front()[1].value_or("");
}

// Node `i` runs, is synced, sees all three nodes and answers a causal read; a node that does
// not get there in time (left behind by a fault) is killed and started again. (A node
// continued after SIGSTOP reports itself synced for a moment before it learns that the others
// had left it behind.)
void Restore(int i) {
    auto& n = Cluster().node(i);
    auto synced = [&] {
        try {
            auto m = RawConnection(i);
            return Status(m.get(), "wsrep_local_state_comment") == "Synced" &&
                   Status(m.get(), "wsrep_ready") == "ON" &&
                   Status(m.get(), "wsrep_cluster_size") == std::to_string(Cluster().size()) &&
                   n.scalar("SELECT COUNT(*) FROM mysql.user") > 0;
        } catch (const std::exception&) {
            return false;
        }
    };
    if (n.running() && waitUntil(synced, kRejoinWait)) return;
    n.kill9();
    n.start();
    ASSERT_TRUE(waitUntil(synced, kRejoinWait)) << n.name() << " did not rejoin";
}

// Every survivor (every node but `dead`) holds all `rows` rows named `name` or none: never a
// part of the job.
void ExpectSurvivorsHoldAllOrNone(int dead, int rows, const std::string& name) {
    for (int i = 0; i < Cluster().size(); ++i) {
        if (i == dead) continue;
        auto& n = Cluster().node(i);
        SCOPED_TRACE(n.name());
        const long long count = n.scalar("SELECT COUNT(*) FROM users");
        const long long named = n.scalar("SELECT COUNT(*) FROM users WHERE Name = '" + name + "'");
        EXPECT_TRUE(count == 0 || (count == rows && named == rows))
            << count << " rows, " << named << " of them the job's, of " << rows;
    }
}

// wsrep_max_ws_size of node1 for a scope (the job's session reads it when it opens).
class Node1Ceiling {
public:
    explicit Node1Ceiling(long long bytes) {
        Cluster().node(0).exec("SET GLOBAL wsrep_max_ws_size = " + std::to_string(bytes));
    }
    ~Node1Ceiling() {
        if (Cluster().node(0).running())
            Cluster().node(0).exec("SET GLOBAL wsrep_max_ws_size = DEFAULT");
    }
    Node1Ceiling(const Node1Ceiling&) = delete;
    Node1Ceiling& operator=(const Node1Ceiling&) = delete;
};

// A 500,000-row job's write set is some 30 MB: past this ceiling it can only go streamed.
constexpr long long kSmallCeiling = 16LL * 1024 * 1024;
constexpr int kStreamedRows = 500000;

}   // namespace

// The grid opened on node2 the moment the job on node1 returns: node2 may not have applied
// the job yet (it has only certified it), so without causal reads the grid would show the
// table before the job — or part of it.
TEST(ClusterGrid, AGridOpenedOnNode2AsTheJobOnNode1ReturnsShowsEveryRow) {
    constexpr int kRows = 300000;
    ASSERT_EQ(RunJob(Job{0, kRows, "causal", {}, {}}), "");
    TFDConnection conn;
    conn.ConnectionDefName = rvcluster::NodeDef(1);
    conn.Open();
    TFDQuery q;
    q.SetConnection(&conn);
    q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
    q.Open();
    q.FetchAll();
    ASSERT_EQ(q.RecordCount(), kRows);
    EXPECT_EQ(q.Value(kRows - 1, 1), std::optional<std::string>("causal"));
}

// A job whose write set exceeds node1's ceiling goes streamed and lands whole; killed in the
// middle of its stream (fragments already on the other nodes), it leaves all or nothing.
TEST(ClusterStreaming, AJobPastTheCeilingStreamsAndLandsWholeOrNotAtAllWhenItsNodeDies) {
    struct Case {
        const char* name;
        bool killMidStream;
    };
    for (const Case c : {Case{"lands whole", false}, Case{"origin killed mid-stream", true}}) {
        SCOPED_TRACE(c.name);
        long long fragments = 0;
        std::string result;
        {
            Node1Ceiling ceiling(kSmallCeiling);
            Job job{0, kStreamedRows, "streamed", {}, [&](int done, int total) {
                        // Fragments of the open transaction, replicated to node2 already.
                        if (fragments == 0)
                            fragments = Cluster().node(1).scalar(
                                "SELECT COUNT(*) FROM mysql.wsrep_streaming_log");
                        if (c.killMidStream && done < total) Cluster().node(0).kill9();
                    }};
            result = RunJob(job);
        }
        EXPECT_GT(fragments, 0) << "the job did not stream";
        if (c.killMidStream) {
            EXPECT_NE(result, "") << "the job reported success";
            ExpectSurvivorsHoldAllOrNone(0, kStreamedRows, "streamed");
            Restore(0);
        } else {
            EXPECT_EQ(result, "");
            ExpectEveryNodeHolds(kStreamedRows, "streamed");
        }
    }
}

// Node1 dies while the job's COMMIT is under way (held there by a FLUSH TABLES WITH READ LOCK
// of another session, so that the kill surely meets it): the job cannot know whether the
// cluster stored its rows and says so (in doubt, no success); every survivor holds all of
// them or none. With streaming too, where most of the rows are on the survivors already.
TEST(ClusterCommit, TheOriginKilledAtCommitLeavesAllOrNoneAndNoSuccess) {
    struct Case {
        const char* name;
        long long ceiling;   // 0: the default
    };
    for (const Case c : {Case{"one write set", 0}, Case{"streamed", kSmallCeiling}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Node1Ceiling> ceiling;
        if (c.ceiling != 0) ceiling = std::make_unique<Node1Ceiling>(c.ceiling);
        auto blocker = RawConnection(0);
        std::atomic<bool> committing{false};
        Job job{0, kStreamedRows, "at commit", {}, [&](int done, int total) {
                    if (done < total) return;
                    rvtest::kit::runStatements(blocker.get(), "FLUSH TABLES WITH READ LOCK");
                    committing = true;
                }};
        std::string result = "(not run)";
        std::thread jobThread([&] { result = RunJob(job); });
        const bool commitWaits = waitUntil(
            [&] {
                return committing &&
                       rvtest::kit::queryRows(blocker.get(),
                                              "SELECT ID FROM information_schema.PROCESSLIST "
                                              "WHERE INFO = 'COMMIT'")
                               .size() == 1;
            },
            kJobWait);
        Cluster().node(0).kill9();
        jobThread.join();
        blocker.reset();
        ceiling.reset();
        EXPECT_TRUE(commitWaits) << "the job's COMMIT was never seen under way";
        EXPECT_NE(result.find("may have been stored or not"), std::string::npos) << result;
        ExpectSurvivorsHoldAllOrNone(0, kStreamedRows, "at commit");
        Restore(0);
        const long long n = Cluster().node(1).scalar("SELECT COUNT(*) FROM users");
        ExpectEveryNodeHolds(static_cast<int>(n), n == 0 ? "" : "at commit");
    }
}

namespace {

// "Server=node1,node2" with a short login timeout.
std::string HostListDef() {
    std::string name = "ClusterNode1Then2";
    if (FDManager().ConnectionDefs().Find(name) == nullptr) {
        TStringList p;
        p.Add("DriverID=MySQL23");
        p.Add("Server=127.0.0.1:" + std::to_string(Cluster().node(0).port()) +
              ",127.0.0.1:" + std::to_string(Cluster().node(1).port()));
        p.Add("Database=tolvin_db");
        p.Add("User_Name=root");
        p.Add("Password=" + Cluster().password());
        p.Add("LoginTimeout=3");
        FDManager().AddConnectionDef(name, "MySQL23", p, false);
    }
    return name;
}

// Connections that wait in the listening socket's queue of `port` for an accept: a frozen
// server takes none, so each attempt to reach it stays there.
long long QueuedConnections(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues;
        in >> slot >> local >> remote >> state >> queues;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "0A") continue;   // LISTEN
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        return std::stoll(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

}   // namespace

// Node1 first in the list and out of service in three ways: each connection and each job goes
// to node2. A frozen node1 is tried once: it costs the first connection its login timeout,
// and the connections after it pass it by.
TEST(ClusterFailover, AHostListGoesToNode2WhenNode1IsStoppedNonPrimaryOrFrozen) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> fault;   // the fault lasts as long as its result
    };
    auto& node1 = Cluster().node(0);
    const Case cases[] = {
        {"stopped",
         [&] {
             node1.stop();
             return std::shared_ptr<void>();
         }},
        {"gmcast.isolate=1 (non-primary)",
         [&] {
             auto m = std::make_shared<rvtest::kit::MysqlHandle>(RawConnection(0));
             rvtest::kit::runStatements(m->get(),
                                        "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'");
             EXPECT_TRUE(
                 waitUntil([&] { return Status(m->get(), "wsrep_ready") == "OFF"; }, kRejoinWait));
             return std::shared_ptr<void>(m.get(), [m](void*) {
                 rvtest::kit::runStatements(
                     m->get(), "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'");
             });
         }},
        {"SIGSTOP", [&] { return std::make_shared<rvtest::StoppedProcess>(node1.processId()); }},
    };
    const std::string node2 = "127.0.0.1:" + std::to_string(Cluster().node(1).port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drv::Session::ForgetDeadHosts();
        {
            const auto fault = c.fault();
            for (int attempt = 0; attempt < 4; ++attempt) {
                TFDConnection conn;
                conn.ConnectionDefName = HostListDef();
                conn.Open();
                EXPECT_EQ(conn.Session().HostLabel(), node2) << "connection " << attempt + 1;
            }
            if (std::string(c.name) == "SIGSTOP") {
                EXPECT_EQ(QueuedConnections(node1.port()), 1)
                    << "the frozen node was tried more than once";
            }
            EXPECT_EQ(RunJob(Job{1, 1000, "failover", {}, {}}, HostListDef()), "");
        }
        if (!node1.running()) node1.start();
        Restore(0);
        try {
            ExpectEveryNodeHolds(1000, "failover");
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
    drv::Session::ForgetDeadHosts();
}
