#pragma once
// An array execution: rows [first, end) of a statement's parameter arrays, sent by the native
// bulk protocol, as multi-row INSERTs or row by row, in pieces the packet limit allows.
//
// Thread rule: that of the query it belongs to.

#include "data/Options.h"
#include "data/Params.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace drv {

class Session;
class Statement;

class ArrayExecutor {
public:
    ArrayExecutor();
    ~ArrayExecutor();
    ArrayExecutor(const ArrayExecutor&) = delete;
    ArrayExecutor& operator=(const ArrayExecutor&) = delete;

    struct Job {
        const std::string& sql;                 // markers already '?'
        const std::vector<TFDParam*>& params;   // one per marker
        TArrayDMLMode mode;                     // Auto is resolved by the caller
        int batch;                              // rows per batch (ArrayDMLSize)
        int first, end;
        /// A transaction is open around the execution: after every piece the reply must
        /// still report it, or the execution fails (see Session::CheckInTransaction). Without
        /// one, a connection lost under way fails as EFDCommitInDoubt.
        bool inTransaction;
        std::function<void(int rowsSent)> progress;
    };
    /// Returns the rows affected.
    uint64_t Run(Session& s, const Job& job);
    /// Forgets the prepared statements (new SQL text, or the session is going away).
    void Reset() noexcept;

private:
    uint64_t RunPieces(Session& s, const Job& job);
    uint64_t Bulk(Session& s, const Job& job, int first, int count);
    uint64_t MultiRow(Session& s, const Job& job, int first, int count);
    uint64_t RowByRow(Session& s, const Job& job, int first, int count);
    void AfterPiece(Session& s, const Job& job, int rows);

    std::unique_ptr<Statement> single_;   // prepared for the statement's text
    std::unique_ptr<Statement> multi_;    // multi-row form, reused across full pieces
    int multiRows_ = 0;
};

}   // namespace drv
