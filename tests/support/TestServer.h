#pragma once

#include "ServerProcess.h"

#include <string>
#include <vector>

namespace rvtest {

struct ServerOptions {
    /// TCP port on 127.0.0.1; 0 picks a free one (and another one when it is taken
    /// before the server binds it).
    int port = 0;
    /// Password of root@127.0.0.1, root@::1 and root@localhost.
    std::string password = "quartzfen";
    /// More mariadbd options, after the defaults (so a repeated option overrides
    /// one of the defaults, e.g. "--innodb-buffer-pool-size=512M").
    std::vector<std::string> extraArgs;
};

/// A throwaway MariaDB server: its own folder under the temporary directory, a
/// loopback-only TCP port, root with the given password, and tolvin_db.users
/// from scripts/schema.sql. The folder starts as a copy of a template made once
/// per build tree, so a server is ready in a fraction of a second.
///
/// If the test process dies, the server is killed with it (parent-death signal)
/// and its folder is swept by the next TestServer.
///
/// The control calls (start, stop, kill9) belong to one thread at a time; the SQL
/// helpers (exec, query, scalar) may be called from any thread.
class TestServer : public ServerProcess {
public:
    explicit TestServer(ServerOptions options = {});
    ~TestServer() override;

    /// One server per test process, started on first use, stopped at exit.
    static TestServer& Shared();

    /// Starts again on the same port and data.
    void start() override;

private:
    bool launch();   // false when the port was taken; throws on other failures
    void setUp();

    ServerOptions options_;
};

}   // namespace rvtest
