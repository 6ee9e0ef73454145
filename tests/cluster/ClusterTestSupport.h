#pragma once
// Bulk-insert jobs on the nodes of the test run's Galera cluster, run through the data layer
// exactly as the programs' worker runs them, and what every node holds afterwards.

#include "DataTestSupport.h"
#include "support/TestCluster.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace rvcluster {

/// The cluster of this test binary: three nodes, started on first use.
inline rvtest::TestCluster& Cluster() {
    return rvtest::TestCluster::Shared();
}

/// The definition "ClusterNode<i+1>" for node `i`.
inline std::string NodeDef(int i) {
    return rvdata::DefinitionFor(Cluster().node(i), "ClusterNode" + std::to_string(i + 1));
}

/// One job as the bulk-insert worker does it: its own connection to `node`, `delete from
/// users`, then one array execution of rows 1..rows. Every row's Name is `name`, so that the
/// rows tell which job wrote them.
struct Job {
    int node = 0;
    int rows = 0;
    std::string name;
    /// On the job's thread, between the delete and the insert.
    std::function<void()> afterDelete;
    /// On the job's thread after each piece of the insert has reached the server.
    std::function<void(int done, int total)> afterPiece;
};

/// Runs `job` on the calling thread, connecting by the definition `def` (empty: that of
/// job.node); "" when it succeeded, else the message of its failure.
inline std::string RunJob(const Job& job, const std::string& def = {}) {
    const std::string message = rvdata::MessageOf([&] {
        TFDConnection c;
        c.ConnectionDefName = def.empty() ? NodeDef(job.node) : def;
        c.Open();
        TFDQuery q;
        q.SetConnection(&c);
        q.SQL.SetText("delete from users");
        q.ExecSQL();
        if (job.afterDelete) job.afterDelete();
        q.Params.Clear();
        q.SQL.SetText(kBulkInsert);
        BulkRowTexts texts = kSingleRowTexts;
        texts.name = job.name.c_str();
        FillBulkRows(q, job.rows, texts);
        q.ResourceOptions.ArrayDMLSize = 2147483647;
        q.OnExecuteProgress = job.afterPiece;
        q.Execute(job.rows, 0);
    });
    return message == "(no error)" ? std::string() : message;
}

/// Asserts that every node holds rows 1..rows, all named `name`, and that the nodes' tables
/// are identical (CHECKSUM TABLE).
inline void ExpectEveryNodeHolds(int rows, const std::string& name) {
    const std::string summary =
        "SELECT COUNT(*), COALESCE(MIN(idUsers), 0), COALESCE(MAX(idUsers), 0), "
        "COALESCE(SUM(Name = '" +
        name + "'), 0) FROM tolvin_db.users";
    const std::vector<std::vector<std::optional<std::string>>> expected = {
        {std::to_string(rows), std::to_string(rows > 0 ? 1 : 0), std::to_string(rows),
         std::to_string(rows)}};
    std::optional<std::string> firstChecksum;
    for (int i = 0; i < Cluster().size(); ++i) {
        auto& n = Cluster().node(i);
        SCOPED_TRACE(n.name());
        EXPECT_EQ(n.query(summary), expected);
        const auto checksum = n.query("CHECKSUM TABLE tolvin_db.users");
        ASSERT_EQ(checksum.size(), 1u);
        if (i == 0)
            firstChecksum = checksum.front().at(1);
        else
            EXPECT_EQ(checksum.front().at(1), firstChecksum) << "differs from node1's";
    }
}

}   // namespace rvcluster
