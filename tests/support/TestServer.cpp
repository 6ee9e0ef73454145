/*
 * Builds a throwaway database server in its own folder: the constructor copies the template data,
 * launches the process on a port and only then runs the account and schema statements. Later
 * starts reuse the stored folder and port through launch(), so the data carries over.
 */
#include "TestServer.h"

#include "ServerKit.h"

#include <system_error>
#include <utility>

namespace rvtest {

using namespace kit;

TestServer::TestServer(ServerOptions options)
    : ServerProcess(options.password), options_(std::move(options)) {
    const fs::path root = serversRoot();
    sweepStale(root);
    folder_ = makeFolder(root, "srv-").string();
    try {
        copyTemplate(root, Layout(folder_).data);
        for (int attempt = 0;; ++attempt) {
            port_ = options_.port > 0 ? options_.port : freeLoopbackPort();
            if (launch()) break;
            if (options_.port > 0)
                fail("port " + std::to_string(port_) + " on 127.0.0.1 is already in use");
            if (attempt + 1 >= kPortAttempts) fail("no free port found");
        }
        setUp();
    } catch (...) {
        // ~TestServer() does not run when this constructor throws, so the process and then its
        // folder are removed here.
        killAndReap(pid_);
        std::error_code ec;
        fs::remove_all(folder_, ec);
        throw;
    }
}

TestServer::~TestServer() {
    closeConnection();
    killAndReap(pid_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

TestServer& TestServer::Shared() {
    static TestServer server;
    return server;
}

bool TestServer::launch() {
    return startServer(folder_, port_, options_.extraArgs, pid_) == StartResult::Ready;
}

void TestServer::setUp() {
    // Logs in with the template's password because the statements carrying options_.password run
    // only afterwards.
    auto m = connectOrThrow({{}, 0, Layout(folder_).socket.string(), kTemplatePassword, nullptr});
    runStatements(m.get(), accountSql(options_.password) + schemaSql());
}

void TestServer::start() {
    if (running()) return;
    if (!launch()) fail("port " + std::to_string(port_) + " was taken while the server was down");
}

}   // namespace rvtest
