// Bulk-insert jobs and grid edits on a three-node Galera cluster, through the data layer the
// programs use. The whole binary shares one cluster (it takes seconds to start); every test
// begins with a job, and every job begins by emptying the table.

#include "ClusterTestSupport.h"

#include "data/Errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

using namespace std::chrono_literals;
using rvcluster::Cluster;
using rvcluster::ExpectEveryNodeHolds;
using rvcluster::Job;
using rvcluster::RunJob;
using rvtest::waitUntil;

namespace {

// Long enough for the largest job on a slow, busy machine.
constexpr auto kJobWait = 300s;

}   // namespace

TEST(ClusterSupport, StartsSyncedNodesThatReplicateEachOthersWrites) {
    auto& cluster = Cluster();
    ASSERT_EQ(cluster.size(), 3);
    for (int i = 0; i < cluster.size(); ++i) {
        auto& n = cluster.node(i);
        SCOPED_TRACE(n.name());
        EXPECT_TRUE(n.running());
        EXPECT_EQ(n.query("SHOW STATUS LIKE 'wsrep_cluster_size'").at(0).at(1), "3");
        EXPECT_EQ(n.query("SHOW STATUS LIKE 'wsrep_local_state_comment'").at(0).at(1), "Synced");
        EXPECT_EQ(n.query("SELECT @@wsrep_node_name").at(0).at(0), n.name());
        EXPECT_EQ(rvtest::loginCode("127.0.0.1", n.port(), cluster.password()), 0u);
    }
    cluster.node(1).exec("delete from users");
    cluster.node(1).exec("insert into users (idUsers, Name) values (7, 'from node2')");
    for (int i = 0; i < cluster.size(); ++i)
        EXPECT_EQ(cluster.node(i).query("SELECT idUsers, Name FROM users"),
                  (std::vector<std::vector<std::optional<std::string>>>{{"7", "from node2"}}));
}

// A node killed as a crash would kill it catches up on what it missed when started again.
TEST(ClusterSupport, AKilledNodeRejoinsWithWhatItMissed) {
    auto& cluster = Cluster();
    auto& n3 = cluster.node(2);
    cluster.node(0).exec("delete from users");
    n3.kill9();
    EXPECT_FALSE(n3.running());
    cluster.node(0).exec(
        "insert into users (idUsers, Name) "
        "select seq, 'while node3 was down' from seq_1_to_1000");
    n3.start();
    EXPECT_EQ(n3.scalar("SELECT COUNT(*) FROM users WHERE Name = 'while node3 was down'"), 1000);
    EXPECT_EQ(n3.query("SHOW STATUS LIKE 'wsrep_cluster_size'").at(0).at(1), "3");
}

// (a) Through any node, a job lands whole on every node.
TEST(ClusterJob, AJobThroughOneNodeLandsWholeOnEveryNode) {
    struct Case {
        int node;
        int rows;
    };
    // One piece, and a job the packet limit splits into several pieces.
    for (const Case c : {Case{0, 1000}, Case{2, 500000}}) {
        SCOPED_TRACE("node" + std::to_string(c.node + 1) + ", " + std::to_string(c.rows) + " rows");
        int pieces = 0;
        Job job{c.node, c.rows, "whole", {}, [&](int, int) { ++pieces; }};
        EXPECT_EQ(RunJob(job), "");
        EXPECT_GE(pieces, c.rows > 300000 ? 2 : 1);
        ExpectEveryNodeHolds(c.rows, "whole");
    }
}

// (b) A small job on node2 commits while a large job on node1 is still sending. Galera aborts
// node1's transaction (its rows conflict with node2's), and the server may answer the piece
// in flight with OK and "no transaction". The large job must fail — it must not go on
// committing its later pieces one by one — and every node must hold node2's rows alone.
TEST(ClusterJob, ALargeJobOvertakenByASmallJobOnAnotherNodeFailsAndLeavesTheSmallJobsRows) {
    std::atomic<bool> largeIsSending{false};
    std::atomic<bool> smallIsDone{false};
    Job large{0, 1000000, "large", {}, [&](int done, int total) {
                  largeIsSending = true;
                  // The large job's COMMIT waits for the small job: the small job must win.
                  if (done == total) waitUntil([&] { return smallIsDone.load(); }, kJobWait);
              }};
    std::string largeResult = "(not run)";
    std::thread largeThread([&] { largeResult = RunJob(large); });

    std::string smallResult = "(not run)";
    if (waitUntil([&] { return largeIsSending.load(); }, kJobWait))
        smallResult = RunJob(Job{1, 100000, "small", {}, {}});
    smallIsDone = true;
    largeThread.join();

    EXPECT_EQ(smallResult, "");
    EXPECT_NE(largeResult, "") << "the large job reported success";
    ExpectEveryNodeHolds(100000, "small");
}

// (c) Two equal jobs sending at once on two nodes: one fails honestly, the other's rows are
// all there is.
TEST(ClusterJob, TwoJobsStartedAtOnceOnTwoNodesEndWithOneFailureAndOneCompleteSet) {
    constexpr int kRows = 300000;
    std::latch bothDeleted(2);
    auto jobOn = [&](int node, const char* name) {
        return Job{node, kRows, name, [&] { bothDeleted.arrive_and_wait(); }, {}};
    };
    std::string first, second;
    std::thread a([&] { first = RunJob(jobOn(0, "first")); });
    std::thread b([&] { second = RunJob(jobOn(1, "second")); });
    a.join();
    b.join();

    ASSERT_NE(first.empty(), second.empty())
        << "node1's job: '" << first << "'; node2's job: '" << second << "'";
    ExpectEveryNodeHolds(kRows, first.empty() ? "first" : "second");
}

namespace {

// The grid of the other window, open on node2 over the rows of an earlier job.
struct GridOnNode2 {
    GridOnNode2() {
        // Opened once node2 has applied the earlier job (the assertion connection reads
        // causally): the grid must show that job's rows.
        Cluster().node(1).scalar("SELECT COUNT(*) FROM users");
        conn.ConnectionDefName = rvcluster::NodeDef(1);
        conn.Open();
        q.SetConnection(&conn);
        q.SQL.SetText("SELECT idUsers,name FROM tolvin_db.users;");
        q.Open();
    }
    TFDConnection conn;
    TFDQuery q;
};

}   // namespace

// (d) A grid on node2 edits a row while a job on node1 holds it (the job has deleted the
// earlier rows and inserted its own, not yet committed). The edit fails with an error and
// changes nothing; the job completes.
TEST(ClusterJob, AGridEditOfARowTheRunningJobHoldsFailsAndLosesNothing) {
    ASSERT_EQ(RunJob(Job{0, 1000, "earlier", {}, {}}), "");
    GridOnNode2 grid;
    ASSERT_EQ(grid.q.Value(4, 0), std::optional<std::string>("5"));

    std::atomic<bool> jobHoldsRows{false};
    std::atomic<bool> editDone{false};
    Job job{0, 600000, "job", {}, [&](int, int) {
                if (!jobHoldsRows) {
                    jobHoldsRows = true;
                    waitUntil([&] { return editDone.load(); }, kJobWait);
                }
            }};
    std::string jobResult = "(not run)";
    std::thread jobThread([&] { jobResult = RunJob(job); });

    std::string editError = "(not run)";
    if (waitUntil([&] { return jobHoldsRows.load(); }, kJobWait)) {
        // Node2 has applied the job's delete (the assertion connection reads causally).
        EXPECT_EQ(Cluster().node(1).scalar("SELECT COUNT(*) FROM users WHERE Name = 'earlier'"), 0);
        editError = rvdata::MessageOf([&] {
            grid.q.UpdateRecord(4, {grid.q.Value(4, 0), std::string("edited")});
        });
    }
    editDone = true;
    jobThread.join();

    EXPECT_NE(editError, "(no error)") << "the edit reported success";
    EXPECT_EQ(grid.q.Value(4, 1), std::optional<std::string>("earlier"));
    EXPECT_EQ(jobResult, "");
    ExpectEveryNodeHolds(600000, "job");
}

// (d) The same grid inserts a key the running job has already sent. The grid's insert commits
// first, so Galera aborts the job, which must then fail as a whole: every node holds the
// grid's row alone.
TEST(ClusterJob, AGridInsertOfAKeyTheRunningJobHoldsFailsTheJobAndKeepsTheGridsRow) {
    ASSERT_EQ(RunJob(Job{0, 1000, "earlier", {}, {}}), "");
    GridOnNode2 grid;

    std::atomic<bool> jobIsSending{false};
    std::atomic<bool> insertDone{false};
    Job job{0, 1000000, "job", {}, [&](int done, int total) {
                jobIsSending = true;
                if (done == total) waitUntil([&] { return insertDone.load(); }, kJobWait);
            }};
    std::string jobResult = "(not run)";
    std::thread jobThread([&] { jobResult = RunJob(job); });

    std::string insertError = "(not run)";
    if (waitUntil([&] { return jobIsSending.load(); }, kJobWait)) {
        EXPECT_EQ(Cluster().node(1).scalar("SELECT COUNT(*) FROM users WHERE Name = 'earlier'"), 0);
        insertError = rvdata::MessageOf([&] {
            grid.q.InsertRecord(0, {std::string("5"), std::string("grid")});
        });
    }
    insertDone = true;
    jobThread.join();

    EXPECT_EQ(insertError, "(no error)");
    EXPECT_NE(jobResult, "") << "the job reported success";
    for (int i = 0; i < Cluster().size(); ++i) {
        SCOPED_TRACE(Cluster().node(i).name());
        EXPECT_EQ(Cluster().node(i).query("SELECT idUsers, Name FROM users"),
                  (std::vector<std::vector<std::optional<std::string>>>{{"5", "grid"}}));
    }
}
