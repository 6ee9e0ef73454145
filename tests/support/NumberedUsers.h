#pragma once
// The table most grid tests start from.

#include "support/TestServer.h"

#include <string>

namespace rvtest {

/// Empties tolvin_db.users and fills it with the rows 1..n: idUsers i, Name "n<i>", Family
/// "f<i>" (through the server's sequence engine: one statement, whatever n).
inline void FillNumberedUsers(TestServer& server, int n = 1000) {
    server.exec("delete from tolvin_db.users");
    server.exec(
        "insert into tolvin_db.users (idUsers, Name, Family) "
        "select seq, concat('n', seq), concat('f', seq) from seq_1_to_" +
        std::to_string(n));
}

}   // namespace rvtest
