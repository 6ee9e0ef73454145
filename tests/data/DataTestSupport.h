#pragma once
// Points the process-wide manager at the test run's own server.

#include "data/Connection.h"
#include "data/Manager.h"
#include "rtl/StringList.h"
#include "support/TestServer.h"

#include <memory>
#include <string>

namespace rvdata {

/// Registers (once) the definition "TestDef" for the shared test server.
inline const std::string& TestDef()
{
    static const std::string name = [] {
        auto& server = rvtest::TestServer::Shared();
        TStringList p;
        p.Add("DriverID=MySQL23");
        p.Add("Server=127.0.0.1");
        p.Add("Port=" + std::to_string(server.port()));
        p.Add("Database=tolvin_db");
        p.Add("User_Name=root");
        p.Add("Password=" + server.password());
        if (!FDManager().ConnectionDefs().Find("TestDef"))
            FDManager().AddConnectionDef("TestDef", "MySQL23", p, false);
        return std::string("TestDef");
    }();
    return name;
}

inline std::unique_ptr<TFDConnection> Connect()
{
    auto c = std::make_unique<TFDConnection>();
    c->ConnectionDefName = TestDef();
    c->Open();
    return c;
}

}  // namespace rvdata
