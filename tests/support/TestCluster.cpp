/*
 * Builds a Galera cluster of local mariadbd processes and restarts single nodes of it. The
 * constructor gives every node a copy of the template data, bootstraps the first, lets the others
 * join in turn, and finally has setUp() create accounts and schema through the first node. Each
 * launch writes a new my.cnf from the node's ports and the present state of the other nodes,
 * starts the server and waits until Galera reports it synced. The flag accountsReady_ is shared by
 * all nodes and decides which root password they use: the template's before setUp(), the
 * configured one after it.
 */
#include "TestCluster.h"

#include "ServerKit.h"

#include <unistd.h>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace rvtest {

using namespace kit;

namespace {

// Assertion connections read causally: a query waits until the node has applied everything
// the cluster had committed when it arrived.
constexpr const char* kCausalReads = "SET SESSION wsrep_sync_wait = 15";

// The first readable candidate is kept for the rest of the process, so the search is not repeated
// for each configuration written.
const std::string& galeraProvider() {
    static const std::string path = [] {
        for (const char* candidate :
             {"/usr/lib/galera/libgalera_smm.so", "/usr/lib/galera-4/libgalera_smm.so",
              "/usr/lib/libgalera_smm.so"})
            if (::access(candidate, R_OK) == 0) return std::string(candidate);
        fail("cannot find libgalera_smm.so: install galera-4 (scripts/deps.sh)");
    }();
    return path;
}

/// "--name=value" as an option-file line.
std::string optionLine(const std::string& arg) {
    // "--wsrep-on=ON" becomes "wsrep-on=ON"; text without the leading dashes passes unchanged.
    return arg.rfind("--", 0) == 0 ? arg.substr(2) : arg;
}

// Each row holds a name and a value. A missing row or a NULL gives an empty string, which callers
// treat as "not known yet" or as an error.
std::string statusValue(MYSQL* m, const std::string& name) {
    const Rows rows = queryRows(m, "SHOW STATUS LIKE " + quoteSql(name));
    if (rows.empty() || rows.front().size() < 2 || !rows.front()[1]) return {};
    return *rows.front()[1];
}

}   // namespace

// Keeps a reference to the cluster and reads its options at once, so options_ must be set before
// nodes are made and the cluster must outlive them. Index 0 becomes "node1".
ClusterNode::ClusterNode(TestCluster& cluster, int index, const std::string& folder)
    : ServerProcess(cluster.options_.password, kCausalReads),
      cluster_(cluster),
      index_(index),
      name_("node" + std::to_string(index + 1)) {
    folder_ = folder;
}

ClusterNode::~ClusterNode() = default;

// Runs only while the cluster is being built. A later start() keeps these ports, because the other
// nodes' option files name this node's group address.
void ClusterNode::pickPorts() {
    port_ = freeLoopbackPort();
    gcommPort_ = freeLoopbackPort();
    istPort_ = freeLoopbackPort();
    sstPort_ = freeLoopbackPort();
}

std::string ClusterNode::galeraAddress() const {
    return "127.0.0.1:" + std::to_string(gcommPort_);
}

void ClusterNode::writeConfig(bool bootstrap) {
    const Layout l(folder_);
    const std::string password =
        cluster_.accountsReady_ ? cluster_.options_.password : kTemplatePassword;
    std::string members, donors;
    for (const auto& other : cluster_.nodes_) {
        // A node whose ports are not picked yet has no address. While node2 of three starts for
        // the first time, members holds node1 and node2, and node3 is skipped.
        if (other->gcommPort_ == 0) continue;
        if (!members.empty()) members += ',';
        members += other->galeraAddress();
        // Only running nodes can serve as donors. The comma after the last name is intended: with
        // "node1," Galera prefers node1 but may fall back to another donor.
        if (other.get() != this && other->running()) donors += other->name_ + ",";
    }

    std::ostringstream cnf;
    cnf << "# Written by the test support for this start of " << name_ << ".\n[mysqld]\n";
    // mariadbd refuses to run as root unless told so explicitly.
    if (::geteuid() == 0) cnf << "user=root\n";
    cnf << "datadir=" << l.data.string() << '\n'
        << "tmpdir=" << l.tmp.string() << '\n'
        << "port=" << port_ << '\n'
        << "bind-address=127.0.0.1\n"
        << "socket=" << l.socket.string() << '\n'
        << "pid-file=" << l.pidFile.string() << '\n'
        << "log-error=" << l.errLog.string() << '\n';
    for (const auto& arg : defaultServerArgs())
        cnf << optionLine(arg) << '\n';
    // What Galera requires of the server.
    cnf << "binlog-format=ROW\n"
        << "innodb-autoinc-lock-mode=2\n"
        << "wsrep-on=ON\n"
        << "wsrep-provider=" << galeraProvider() << '\n'
        << "wsrep-cluster-name=rowvane-test\n"
        << "wsrep-node-name=" << name_ << '\n'
        << "wsrep-cluster-address=gcomm://" << (bootstrap ? "" : members) << '\n'
        << "wsrep-node-address=" << galeraAddress() << '\n'
        << "wsrep-provider-options=gmcast.listen_addr=tcp://" << galeraAddress()
        << ";ist.recv_addr=127.0.0.1:" << istPort_;
    // Still the same wsrep-provider-options line, which is why its line break is written only
    // afterwards.
    if (!cluster_.options_.providerOptions.empty()) cnf << ';' << cluster_.options_.providerOptions;
    cnf << '\n'
        << "wsrep-sst-method=mariabackup\n"
        << "wsrep-sst-receive-address=127.0.0.1:" << sstPort_ << '\n'
        << "wsrep-sst-auth=root:" << password << '\n';
    if (!donors.empty()) cnf << "wsrep-sst-donor=" << donors << '\n';
    // Last in the file, so a caller's option overrides an earlier line of the same name.
    for (const auto& arg : cluster_.options_.extraArgs)
        cnf << optionLine(arg) << '\n';
    // Readable by the owner only, as wsrep-sst-auth holds root's password.
    writeFile(fs::path(folder_) / "my.cnf", cnf.str(), 0600);
}

bool ClusterNode::launch(bool bootstrap) {
    writeConfig(bootstrap);
    // Its own option file instead of --no-defaults: the state-transfer scripts read their
    // settings through my_print_defaults, which without the server's --defaults-file would
    // read /etc/mysql.
    std::vector<std::string> argv = {mariadbd(),
                                     "--defaults-file=" + (fs::path(folder_) / "my.cnf").string()};
    if (bootstrap) argv.emplace_back("--wsrep-new-cluster");
    // A taken port is reported as false rather than thrown, so that the constructor can try again
    // with other ports.
    if (launchServer(folder_, argv, true, pid_) != StartResult::Ready) return false;
    waitSynced();
    return true;
}

// A server that answers on its socket may not have joined yet, so this polls until the node is
// both "Synced" and ready for queries. It connects without a database because the schema does not
// exist before setUp().
void ClusterNode::waitSynced() {
    const Layout l(folder_);
    const std::string password =
        cluster_.accountsReady_ ? cluster_.options_.password : kTemplatePassword;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    std::string state;
    for (;;) {
        unsigned code = 0;
        std::string message;
        if (auto m = tryConnect({{}, 0, l.socket.string(), password, nullptr}, code, message)) {
            state = statusValue(m.get(), "wsrep_local_state_comment");
            if (state == "Synced" && statusValue(m.get(), "wsrep_ready") == "ON") return;
        }
        // Checked on each round so that a node that died is reported at once with its log, not
        // after the full timeout.
        if (reaped(pid_))
            fail(name_ + " ended while joining the cluster; end of " + l.errLog.string() + ":\n" +
                 lastLines(readFile(l.errLog), 30));
        if (std::chrono::steady_clock::now() > deadline) {
            // Ended before failing, so that no half-joined node keeps running.
            killAndReap(pid_);
            fail(name_ + " was not synced in time (state '" + state + "'); end of " +
                 l.errLog.string() + ":\n" + lastLines(readFile(l.errLog), 30));
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Does nothing for a running node. Otherwise it joins if at least one other node runs, and
// bootstraps if none does.
void ClusterNode::start() {
    if (running()) return;
    bool bootstrap = true;
    for (const auto& other : cluster_.nodes_)
        if (other.get() != this && other->running()) bootstrap = false;
    if (bootstrap) {
        // Galera refuses to bootstrap from a node that did not leave last and cleanly; the
        // caller vouches for its data.
        const fs::path state = Layout(folder_).data / "grastate.dat";
        std::string text = readFile(state);
        const auto at = text.find("safe_to_bootstrap: 0");
        if (at != std::string::npos) {
            // 20 is the length of "safe_to_bootstrap: 0", so only that text is replaced. When the
            // file already says 1, nothing is found and it stays as it is.
            text.replace(at, 20, "safe_to_bootstrap: 1");
            writeFile(state, text, 0660);
        }
    }
    // The node may have died without stop() or kill9(), leaving a handle to the old process.
    closeConnection();
    if (!launch(bootstrap)) fail("a port of " + name_ + " was taken while the node was down");
}

TestCluster::TestCluster(ClusterOptions options) : options_(std::move(options)) {
    if (options_.nodes < 2 || options_.nodes > 3) fail("a test cluster has 2 or 3 nodes");
    const fs::path root = serversRoot();
    sweepStale(root);
    folder_ = makeFolder(root, "gal-").string();
    // A destructor does not run for an object whose constructor threw, so the catch block has to
    // kill the servers and remove the folder itself.
    try {
        // All nodes exist before the first launch, because writeConfig() walks the whole list.
        for (int i = 0; i < options_.nodes; ++i) {
            const fs::path nodeFolder = fs::path(folder_) / ("node" + std::to_string(i + 1));
            fs::create_directories(nodeFolder);
            copyTemplate(root, Layout(nodeFolder).data);
            nodes_.emplace_back(new ClusterNode(*this, i, nodeFolder.string()));
        }
        for (auto& n : nodes_) {
            const bool first = n.get() == nodes_.front().get();
            if (!first) {
                // Every node starts from the same template data, and nothing but membership
                // changes has been ordered since the first node bootstrapped; so a joiner that
                // claims the cluster's current position needs no state transfer at all.
                auto m = connectOrThrow({{},
                                         0,
                                         Layout(nodes_.front()->folder()).socket.string(),
                                         kTemplatePassword,
                                         nullptr});
                // Read anew for each joiner, since every join moves the position. If node1 reports
                // 2 as last committed, the joiner's file says seqno 2 and it counts as up to date.
                const std::string uuid = statusValue(m.get(), "wsrep_cluster_state_uuid");
                const std::string seqno = statusValue(m.get(), "wsrep_last_committed");
                if (uuid.empty() || seqno.empty()) fail("node1 reports no cluster position");
                writeFile(Layout(n->folder()).data / "grastate.dat",
                          "# GALERA saved state\nversion: 2.1\nuuid:    " + uuid +
                              "\nseqno:   " + seqno + "\nsafe_to_bootstrap: 0\n",
                          0660);
            }
            // Each attempt picks four new ports and rewrites the option file; the build fails
            // after kPortAttempts launches that met a taken port.
            for (int attempt = 0;; ++attempt) {
                n->pickPorts();
                if (n->launch(first)) break;
                if (attempt + 1 >= kPortAttempts) fail("no free ports found for " + n->name());
            }
        }
        setUp();
    } catch (...) {
        nodes_.clear();
        std::error_code ec;
        fs::remove_all(folder_, ec);
        throw;
    }
}

TestCluster::~TestCluster() {
    // Destroying the nodes kills their servers, which must happen before their files are removed.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    nodes_.clear();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

TestCluster& TestCluster::Shared() {
    static TestCluster cluster;
    return cluster;
}

ClusterNode& TestCluster::node(int i) const {
    if (i < 0 || i >= size()) throw std::out_of_range("TestCluster: no node " + std::to_string(i));
    return *nodes_[static_cast<std::size_t>(i)];
}

void TestCluster::setUp() {
    // Accounts and schema replicate from the first node (total order, like any DDL).
    auto m = connectOrThrow(
        {{}, 0, Layout(nodes_.front()->folder()).socket.string(), kTemplatePassword, nullptr});
    runStatements(m.get(), accountSql(options_.password) + schemaSql());
    // Set only after the SQL has succeeded: from here on, new option files and waitSynced() use
    // the configured password.
    accountsReady_ = true;
    for (auto& n : nodes_)
        n->scalar("SELECT COUNT(*) FROM mysql.user");   // each has applied it
}

}   // namespace rvtest
