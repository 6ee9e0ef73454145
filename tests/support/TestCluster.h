#pragma once

#include "ServerProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace rvtest {

struct ClusterOptions {
    /// Nodes of the cluster (2 or 3).
    int nodes = 3;
    /// Password of root on every node (as for ServerOptions).
    std::string password = "quartzfen";
    /// More mariadbd options for every node, "--name=value", after the defaults.
    std::vector<std::string> extraArgs;
    /// More Galera provider options ("name=value;name=value"), after the addresses.
    std::string providerOptions;
};

class TestCluster;

/// One node of a TestCluster. Its assertion connection reads with wsrep_sync_wait on, so a
/// query sees everything committed on any node before it was sent.
class ClusterNode : public ServerProcess {
public:
    ~ClusterNode() override;

    /// The node's Galera name ("node1", "node2", …).
    const std::string& name() const { return name_; }
    /// Starts again on the same ports and data and waits until it is synced: it joins the
    /// nodes that run (catching up from one of them), or bootstraps the cluster anew when none
    /// runs (this node must then hold the newest data).
    void start() override;

private:
    friend class TestCluster;
    ClusterNode(TestCluster& cluster, int index, const std::string& folder);
    void writeConfig(bool bootstrap);
    bool launch(bool bootstrap);   // false when a port was taken; throws on other failures
    void pickPorts();
    void waitSynced();
    std::string galeraAddress() const;

    TestCluster& cluster_;
    int index_;
    std::string name_;
    int gcommPort_ = 0;
    int istPort_ = 0;
    int sstPort_ = 0;
};

/// A throwaway Galera cluster (galera-4) of 2 or 3 MariaDB nodes on 127.0.0.1: each node in
/// its own folder (one folder for the cluster under the temporary directory), its own SQL,
/// group-communication, IST and SST ports, root with the given password, and tolvin_db.users
/// from scripts/schema.sql, replicated to every node.
///
/// The first node bootstraps the cluster (--wsrep-new-cluster); the others join it one after
/// the other. Every node reads only an option file in its own folder (never /etc/mysql): the
/// state-transfer scripts read their settings from the server's option file. State transfer
/// is mariadb-backup (IST where the donor's cache still holds what the joiner lacks).
///
/// If the test process dies, the nodes are killed with it (parent-death signal) and the folder
/// is swept by the next test server or cluster.
///
/// The control calls belong to one thread at a time; the nodes' SQL helpers may be called from
/// any thread.
class TestCluster {
public:
    explicit TestCluster(ClusterOptions options = {});
    ~TestCluster();
    TestCluster(const TestCluster&) = delete;
    TestCluster& operator=(const TestCluster&) = delete;

    /// One cluster per test process, started on first use, stopped at exit.
    static TestCluster& Shared();

    int size() const { return static_cast<int>(nodes_.size()); }
    /// Node `i`, 0-based (node(0) is "node1", the one that bootstrapped).
    ClusterNode& node(int i) const;
    const std::string& password() const { return options_.password; }
    /// The cluster's folder (one sub-folder per node).
    const std::string& folder() const { return folder_; }

private:
    friend class ClusterNode;
    void setUp();

    ClusterOptions options_;
    std::string folder_;
    std::vector<std::unique_ptr<ClusterNode>> nodes_;
    bool accountsReady_ = false;   // root has options_.password (before: the template's)
};

}   // namespace rvtest
