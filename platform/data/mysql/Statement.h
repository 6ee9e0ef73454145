#pragma once
// A prepared statement (owned; closed before its session goes away) and the one helper that
// fills single-row parameter bindings.

#include "data/Params.h"
#include "data/mysql/ClientLib.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drv {

class Session;

class Statement {
public:
    Statement(Session& s, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void SetArraySize(unsigned n);
    void Bind(MYSQL_BIND* b);
    /// Executes; returns the affected rows.
    uint64_t Run();
    unsigned WarningCount() const;
    MYSQL_STMT* Handle() const noexcept { return handle_; }
    [[noreturn]] void Throw() const;

private:
    const ClientLib* lib_;
    const Session* session_;
    MYSQL_STMT* handle_ = nullptr;
};

/// Bindings for one row of values: element `row` of parameters, or texts (NULL for nullopt).
/// The buffers the bindings point into live here, so the object must outlive the execution.
class RowBinds {
public:
    explicit RowBinds(size_t count = 0) { Resize(count); }
    void Resize(size_t count);
    void SetElement(size_t k, const TFDParam& p, size_t row);
    void SetText(size_t k, const std::optional<std::string>& v);
    MYSQL_BIND* Data() noexcept { return binds_.data(); }
    size_t Size() const noexcept { return binds_.size(); }

private:
    std::vector<MYSQL_BIND> binds_;
    std::vector<char> nulls_;
    std::vector<unsigned long> lengths_;
};

}   // namespace drv
