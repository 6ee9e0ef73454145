#pragma once
// The MySQL client library, loaded at run time from the file the driver definition names
// (like any driver that binds to a vendor library). Only the files of this folder and the
// manager (which loads it to check a driver definition) include it.

#include <mysql.h>

#include <string>

// The formatter does not settle on this list (it reflows it on every run): kept by hand.
// clang-format off
#define RV_CLIENT_FUNCTIONS(X) \
    X(mysql_server_init) \
    X(mysql_init) \
    X(mysql_close) \
    X(mysql_options) \
    X(mysql_real_connect) \
    X(mysql_error) \
    X(mysql_errno) \
    X(mysql_sqlstate) \
    X(mysql_real_query) \
    X(mysql_use_result) \
    X(mysql_store_result) \
    X(mysql_free_result) \
    X(mysql_fetch_row) \
    X(mysql_fetch_lengths) \
    X(mysql_num_fields) \
    X(mysql_fetch_fields) \
    X(mysql_affected_rows) \
    X(mysql_autocommit) \
    X(mysql_commit) \
    X(mysql_rollback) \
    X(mysql_set_character_set) \
    X(mysql_get_socket) \
    X(mysql_stmt_init) \
    X(mysql_stmt_prepare) \
    X(mysql_stmt_bind_param) \
    X(mysql_stmt_execute) \
    X(mysql_stmt_close) \
    X(mysql_stmt_error) \
    X(mysql_stmt_errno) \
    X(mysql_stmt_sqlstate) \
    X(mysql_stmt_attr_set) \
    X(mysql_stmt_affected_rows) \
    X(mysql_stmt_param_count) \
    X(mysql_stmt_reset) \
    X(mariadb_get_infov) \
    X(mysql_get_server_info) \
    X(mysql_thread_id) \
    X(mysql_ping) \
    X(mysql_warning_count) \
    X(mysql_stmt_warning_count) \
    X(mysql_stmt_result_metadata) \
    X(mysql_stmt_store_result) \
    X(mysql_stmt_bind_result) \
    X(mysql_stmt_fetch) \
    X(mysql_stmt_free_result)
// clang-format on

/// Function table of one loaded client library. Loaded once per path, never unloaded.
struct ClientLib {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is declared, it cannot be parenthesised
#define RV_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    RV_CLIENT_FUNCTIONS(RV_DECLARE_POINTER)
#undef RV_DECLARE_POINTER
    std::string path;

    /// Loads (or finds already loaded) the library; throws EFDException naming the library and
    /// the loader's reason when it cannot be loaded or lacks a function.
    static const ClientLib& Load(const std::string& vendorLib);
};
