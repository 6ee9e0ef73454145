// scripts/dbserver.sh, the private server the run script starts: reachable on the loopback
// address only, quiet about its password, never initialising over a folder that is not its
// own, and running for as long as the processes it was started for.

#include "FaultSupport.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#ifndef RV_SOURCE_DIR
#error "RV_SOURCE_DIR must name the source tree"
#endif

using namespace std::chrono_literals;
using rvfault::ChildProcess;
using rvfault::TempDir;

namespace {

struct Address {
    std::string text;
    sockaddr_storage addr{};
    socklen_t size = 0;
};

// Every address of this machine that is up and not a loopback one.
std::vector<Address> OutsideAddresses(int port) {
    std::vector<Address> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP))
            continue;
        Address r;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            auto in = *reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            in.sin_port = htons(static_cast<uint16_t>(port));
            inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
            std::memcpy(&r.addr, &in, sizeof in);
            r.size = sizeof in;
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto in6 = *reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            in6.sin6_port = htons(static_cast<uint16_t>(port));
            inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
            std::memcpy(&r.addr, &in6, sizeof in6);
            r.size = sizeof in6;
        } else {
            continue;
        }
        r.text = text;
        out.push_back(r);
    }
    freeifaddrs(list);
    return out;
}

bool Accepts(const Address& a) {
    const int fd = socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.size) == 0;
    close(fd);
    return ok;
}

// Runs scripts/dbserver.sh with a private config, data and temporary folder; stops the server
// it started when it goes (the script's server outlives the test process otherwise).
class DbServerScript : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(tmp); }
    void TearDown() override { Run({"stop", "--dir", folder}); }

    // `as` runs the script through a command that changes the user (empty: as this process).
    std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& args,
                                      const std::vector<std::string>& as = {},
                                      const std::string& script = RV_SOURCE_DIR
                                      "/scripts/dbserver.sh") {
        std::vector<std::string> argv = as;
        argv.insert(argv.end(), {"/bin/bash", script});
        argv.insert(argv.end(), args.begin(), args.end());
        auto p =
            std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{
                                                     {"ROWVANE_DB_PASSWORD", secret},
                                                     {"XDG_CONFIG_HOME", dir.path() + "/config"},
                                                     {"XDG_DATA_HOME", dir.path() + "/data"},
                                                     {"TMPDIR", tmp},
                                                 });
        EXPECT_TRUE(p->wait(300s)) << "dbserver.sh " << args.front() << " did not finish";
        return p;
    }
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"start", "--port", std::to_string(port), "--dir", folder};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }
    bool Running() { return Run({"status", "--dir", folder})->exitCode() == 0; }

    TempDir dir;
    const std::string folder = dir.path() + "/db";
    // The machine's shared temporary folder, as other programs and servers see it.
    const std::string tmp = dir.path() + "/tmp";
    const std::string secret = "Kx7-script-secret";
    const int port = rvtest::freeLoopbackPort();
};

TEST_F(DbServerScript, ListensOnLoopbackOnlyAndStops) {
    const auto start = Start();
    ASSERT_EQ(start->exitCode(), 0) << start->err();
    EXPECT_EQ(start->out().find(secret), std::string::npos);
    EXPECT_EQ(start->err().find(secret), std::string::npos);

    EXPECT_EQ(rvtest::loginCode("127.0.0.1", port, secret), 0u);
    int checked = 0;
    for (const auto& a : OutsideAddresses(port)) {
        SCOPED_TRACE(a.text);
        EXPECT_FALSE(Accepts(a)) << "the server accepts connections on " << a.text;
        ++checked;
    }

    const auto stopped = Run({"stop", "--dir", folder});
    EXPECT_EQ(stopped->exitCode(), 0) << stopped->err();
    EXPECT_NE(rvtest::loginCode("127.0.0.1", port, secret), 0u) << "still answering after stop";
    if (checked == 0) GTEST_SKIP() << "this machine has no non-loopback address to try";
}

// A server cleans its temporary folder of "#sql" files when it starts. In the shared one they
// may be the live temporary tables of another server (the system's own, a second copy).
TEST_F(DbServerScript, StartingLeavesOtherServersTemporaryTablesAlone) {
    const std::string other = tmp + "/#sql-temptable-4d2-7-1.MAI";
    std::ofstream(other) << "another server's temporary table";
    const auto start = Start();
    ASSERT_EQ(start->exitCode(), 0) << start->err();
    EXPECT_TRUE(std::filesystem::exists(other)) << "the private server removed " << other;
}

// Every file below `root`, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.insert(std::filesystem::relative(e.path(), root).string());
    return out;
}

// A first start over a folder that holds something the script did not make: a database
// folder whose server files are gone (or hidden), a folder of the user's own. Once this
// removed the whole data folder, tolvin_db with it.
TEST_F(DbServerScript, RefusesAFolderThatIsNotItsOwnAndRemovesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> files;   // made below the folder before the start
        bool marked;                      // the folder carries the script's mark
        std::string named;                // the folder the refusal names
    };
    const Case cases[] = {
        {"its own folder, a data folder with tolvin_db/ but no mysql/",
         {"data/tolvin_db/users.ibd", "data/tolvin_db/db.opt"},
         true,
         folder + "/data"},
        {"the same, in a folder of an earlier start that carries no mark",
         {"data/tolvin_db/users.ibd", "mariadbd.err"},
         false,
         folder},
        {"a folder of the user's own", {"notes.txt", "photos/a.jpg"}, false, folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        for (const auto& f : c.files) {
            std::filesystem::create_directories(
                std::filesystem::path(folder + "/" + f).parent_path());
            std::ofstream(folder + "/" + f) << "the user's data";
        }
        if (c.marked) rvfault::Touch(folder + "/.rowvane-server");
        const auto before = FilesBelow(folder);
        const auto start = Start();
        EXPECT_EQ(start->exitCode(), 1) << start->err();
        EXPECT_NE(start->err().find(c.named), std::string::npos) << start->err();
        auto after = FilesBelow(folder);
        // Its own folder takes the lock file of its starts; nothing else comes or goes.
        if (c.marked) after.erase(".lock");
        EXPECT_EQ(after, before) << "files were added or removed";
        for (const auto& f : c.files) {
            std::ifstream in(folder + "/" + f);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's data") << f;
        }
        EXPECT_FALSE(Running());
    }
}

// A data folder the user cannot read (mode 000) looks as if it had no mysql/ folder. Root
// reads it whatever its mode, so the script runs as an ordinary user ("nobody"), from a copy
// that user can read, over a folder that user owns.
TEST_F(DbServerScript, RefusesADataFolderItCannotReadAndRemovesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the script as another user";
    const uid_t nobody = 65534;
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    if (!std::filesystem::exists(asNobody.front())) GTEST_SKIP() << "no setpriv";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const std::string copy = dir.path() + "/scripts";
    std::filesystem::create_directories(copy);
    for (const char* f : {"dbserver.sh", "lib.sh", "schema.sql"})
        std::filesystem::copy_file(std::string(RV_SOURCE_DIR "/scripts/") + f, copy + "/" + f);
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    const std::string data = folder + "/data";
    std::filesystem::create_directories(data + "/tolvin_db");
    std::ofstream(data + "/tolvin_db/users.ibd") << "the user's data";
    rvfault::Touch(folder + "/.rowvane-server");
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0), 0);

    const auto start = Run({"start", "--port", std::to_string(port), "--dir", folder}, asNobody,
                           copy + "/dbserver.sh");
    EXPECT_EQ(start->exitCode(), 1) << start->err();
    EXPECT_NE(start->err().find("cannot read the data folder " + data), std::string::npos)
        << start->err();
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    std::ifstream in(data + "/tolvin_db/users.ibd");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's data");
    EXPECT_FALSE(Running());
}

// A first initialisation that did not finish leaves its mark in the data folder: the next
// start clears that folder and initialises it anew.
TEST_F(DbServerScript, StartsAfreshOverAnInitialisationThatDidNotFinish) {
    std::filesystem::create_directories(folder + "/data/half");
    rvfault::Touch(folder + "/.rowvane-server");
    rvfault::Touch(folder + "/data/.rowvane-initialising");
    std::ofstream(folder + "/data/half/ibdata1") << "cut short";
    const auto start = Start();
    ASSERT_EQ(start->exitCode(), 0) << start->err();
    EXPECT_EQ(rvtest::loginCode("127.0.0.1", port, secret), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/data/half"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/data/.rowvane-initialising"));
}

// Started for processes (the launcher's --for), the server stops once the last of them has
// ended and been released; a start without --for keeps it, whoever started it first.
TEST_F(DbServerScript, RunsForAsLongAsTheProcessesItWasStartedFor) {
    ChildProcess first({"/bin/sleep", "600"}), second({"/bin/sleep", "600"});
    const std::string p1 = std::to_string(first.pid()), p2 = std::to_string(second.pid());
    const auto release = [&](const std::string& pid) {
        const auto r = Run({"release", pid, "--dir", folder});
        EXPECT_EQ(r->exitCode(), 0) << r->err();
    };
    auto start = Start({"--for", p1});
    ASSERT_EQ(start->exitCode(), 0) << start->err();
    start = Start({"--for", p2});
    ASSERT_EQ(start->exitCode(), 0) << start->err();
    release(p1);
    EXPECT_TRUE(Running()) << "stopped while the second process still runs";
    // The second one ends without a release of its own (killed): the next release finds it gone.
    ::kill(second.pid(), SIGKILL);
    ASSERT_TRUE(second.wait(30s));
    release(p1);
    EXPECT_FALSE(Running()) << "still running with every process it ran for gone";

    start = Start({"--for", p1});
    ASSERT_EQ(start->exitCode(), 0) << start->err();
    start = Start();   // a person's own start: kept from now on
    ASSERT_EQ(start->exitCode(), 0) << start->err();
    release(p1);
    EXPECT_TRUE(Running()) << "a server started without --for was stopped by a release";
    const auto stop = Run({"stop", "--dir", folder});
    EXPECT_EQ(stop->exitCode(), 0) << stop->err();
    EXPECT_FALSE(Running());

    const auto bad = Start({"--for", "999999999"});
    EXPECT_NE(bad->exitCode(), 0) << "started for a process that does not exist";
}

}   // namespace
