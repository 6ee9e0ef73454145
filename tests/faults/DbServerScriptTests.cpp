// scripts/dbserver.sh, the private server the run script starts: reachable on the loopback
// address only, and quiet about its password.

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

#include <cstring>
#include <filesystem>
#include <fstream>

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

    std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/bin/bash", RV_SOURCE_DIR "/scripts/dbserver.sh"};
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
    std::unique_ptr<ChildProcess> Start() {
        return Run({"start", "--port", std::to_string(port), "--dir", folder});
    }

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

}   // namespace
