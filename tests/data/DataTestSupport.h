#pragma once
// Points the process-wide manager at the test run's own servers, fills a query's parameters
// through the bulk-insert worker's own fill, and reads what an operation throws.

#include "BulkFill.h"
#include "data/Connection.h"
#include "data/Manager.h"
#include "data/Query.h"
#include "rtl/StringList.h"
#include "support/ScopedEnv.h"
#include "support/TestServer.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rvdata {

/// Registers (once) a definition `name` for `server` in the process-wide manager, with `extra`
/// parameter lines ("GridMemoryLimit=64K") after the usual ones.
inline const std::string& DefinitionFor(const rvtest::ServerProcess& server,
                                        const std::string& name,
                                        const std::vector<std::string>& extra = {}) {
    if (FDManager().ConnectionDefs().Find(name) == nullptr) {
        TStringList p;
        p.Add("DriverID=MySQL23");
        p.Add("Server=127.0.0.1");
        p.Add("Port=" + std::to_string(server.port()));
        p.Add("Database=tolvin_db");
        p.Add("User_Name=root");
        p.Add("Password=" + server.password());
        for (const std::string& line : extra)
            p.Add(line);
        FDManager().AddConnectionDef(name, "MySQL23", p, false);
    }
    return name;
}

/// The definition "TestDef" for the shared test server.
inline const std::string& TestDef() {
    static const std::string name = "TestDef";
    return DefinitionFor(rvtest::TestServer::Shared(), name);
}

inline std::unique_ptr<TFDConnection> Connect(const std::string& def = TestDef()) {
    auto c = std::make_unique<TFDConnection>();
    c->ConnectionDefName = def;
    c->Open();
    return c;
}

/// Rows 1..n in the single-purpose worker's shape, filled by the worker's own code; `dupAt`
/// >= 0 repeats id 1 there.
inline void FillWorkerRows(TFDQuery& q, int n, int dupAt = -1) {
    q.Params.Clear();
    q.SQL.SetText(kBulkInsert);
    FillBulkRows(q, n, kSingleRowTexts);
    if (dupAt >= 0) q.ParamByName("idUsers")->AsIntegers[dupAt] = 1;
}

/// The message of what f throws, or "(no error)".
inline std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}   // namespace rvdata
