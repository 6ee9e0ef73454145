#include "data/mysql/ArrayExecutor.h"

#include "data/Errors.h"
#include "data/PieceSplitter.h"
#include "data/SqlText.h"
#include "data/mysql/ClientTypes.h"
#include "data/mysql/Session.h"
#include "data/mysql/Statement.h"

#include <algorithm>
#include <cstring>

namespace drv {

ArrayExecutor::ArrayExecutor() = default;
ArrayExecutor::~ArrayExecutor() = default;

void ArrayExecutor::Reset() noexcept {
    single_.reset();
    multi_.reset();
    multiRows_ = 0;
}

uint64_t ArrayExecutor::Run(Session& s, const Job& job) {
    if (job.inTransaction) return RunPieces(s, job);
    // Outside a transaction the statement commits itself: an answer lost is in doubt too.
    try {
        return RunPieces(s, job);
    } catch (const EFDConnectionLost& e) {
        throw EFDCommitInDoubt(e);
    }
}

uint64_t ArrayExecutor::RunPieces(Session& s, const Job& job) {
    uint64_t affected = 0;
    for (int first = job.first; first < job.end;) {
        const int count = std::min(job.batch, job.end - first);
        switch (job.mode) {
            case TArrayDMLMode::Bulk:
                affected += Bulk(s, job, first, count);
                break;
            case TArrayDMLMode::MultiRowInsert:
                affected += MultiRow(s, job, first, count);
                break;
            default:
                affected += RowByRow(s, job, first, count);
                break;
        }
        first += count;
    }
    return affected;
}

void ArrayExecutor::AfterPiece(Session& s, const Job& job, int rows) {
    // A reply can be OK and still report that the transaction is gone (a cluster node aborts
    // a transaction that lost a conflict and answers the statement in flight with OK): the
    // next piece would run in autocommit and stay, the earlier ones are rolled back.
    if (job.inTransaction) s.CheckInTransaction();
    if (job.progress) job.progress(rows);
}

// Native bulk: the parameter arrays are bound column-wise in place. Split only where
// max_allowed_packet forces it; the caller asked for one execution.
uint64_t ArrayExecutor::Bulk(Session& s, const Job& job, int first, int count) {
    const std::vector<TFDParam*>& ps = job.params;
    if (!single_) single_ = std::make_unique<Statement>(s, job.sql);
    const size_t limit = PieceByteLimit(s.MaxAllowedPacket());
    std::vector<MYSQL_BIND> binds(ps.size());
    uint64_t affected = 0;
    const int end = first + count;
    for (int start = first; start < end;) {
        const int stop = PieceEnd(start, end, 0, limit, [&](int row) {
            size_t bytes = 0;
            for (const TFDParam* p : ps)
                bytes += 1 + p->WireSize(row);
            return bytes;
        });
        const auto off = static_cast<size_t>(start);
        std::memset(binds.data(), 0, binds.size() * sizeof(MYSQL_BIND));
        for (size_t k = 0; k < ps.size(); ++k) {
            const TFDParam* p = ps[k];
            MYSQL_BIND& b = binds[k];
            b.u.indicator = IndicatorBytes(p->Indicators() + off);
            switch (p->DataType()) {
                case TFieldType::ftInteger:
                    b.buffer_type = MYSQL_TYPE_LONG;
                    b.buffer = const_cast<int32_t*>(p->IntData() + off);
                    break;
                case TFieldType::ftFloat:
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = const_cast<double*>(p->FloatData() + off);
                    break;
                default:
                    b.buffer_type = MYSQL_TYPE_STRING;
                    b.buffer = const_cast<const char**>(p->StrData() + off);
                    // Without lengths every text slot's indicator says "NUL-terminated".
                    b.length =
                        p->LenData() ? const_cast<unsigned long*>(p->LenData() + off) : nullptr;
                    break;
            }
        }
        single_->SetArraySize(static_cast<unsigned>(stop - start));
        single_->Bind(binds.data());
        affected += single_->Run();
        AfterPiece(s, job, stop - start);
        start = stop;
    }
    single_->SetArraySize(0);
    return affected;
}

// Fallback for servers without the bulk protocol: INSERT … VALUES (…),(…),… with as many
// tuples as the packet and the placeholder limit allow; the statement is prepared once and
// reused for every full piece.
uint64_t ArrayExecutor::MultiRow(Session& s, const Job& job, int first, int count) {
    const std::vector<TFDParam*>& ps = job.params;
    const auto tuplePos = FindValuesTuple(job.sql);
    if (!tuplePos) throw EFDException("The statement is no single-tuple INSERT … VALUES (…)");
    const std::string prefix = job.sql.substr(0, tuplePos->open);
    const std::string tuple = job.sql.substr(tuplePos->open, tuplePos->close - tuplePos->open + 1);
    const std::string suffix = job.sql.substr(tuplePos->close + 1);
    const size_t limit = PieceByteLimit(s.MaxAllowedPacket());
    const size_t maxByPlaceholders = std::max<size_t>(1, kMaxPlaceholders / ps.size());
    RowBinds binds;
    uint64_t affected = 0;
    const int end = first + count;
    for (int start = first; start < end;) {
        const int stop = PieceEnd(
            start, end, prefix.size() + suffix.size(), limit,
            [&](int row) {
                size_t bytes = tuple.size() + 1 + 2 * ps.size();
                for (const TFDParam* p : ps)
                    bytes += p->WireSize(row);
                return bytes;
            },
            maxByPlaceholders);
        const int rows = stop - start;
        if (!multi_ || multiRows_ != rows) {
            std::string sql = prefix;
            sql.reserve(prefix.size() + (tuple.size() + 1) * static_cast<size_t>(rows) +
                        suffix.size());
            for (int r = 0; r < rows; ++r) {
                if (r > 0) sql.push_back(',');
                sql += tuple;
            }
            sql += suffix;
            multi_.reset();
            multi_ = std::make_unique<Statement>(s, sql);
            multiRows_ = rows;
        }
        binds.Resize(static_cast<size_t>(rows) * ps.size());
        for (int r = 0; r < rows; ++r)
            for (size_t k = 0; k < ps.size(); ++k)
                binds.SetElement(static_cast<size_t>(r) * ps.size() + k, *ps[k],
                                 static_cast<size_t>(start) + static_cast<size_t>(r));
        multi_->Bind(binds.Data());
        affected += multi_->Run();
        AfterPiece(s, job, rows);
        start = stop;
    }
    return affected;
}

uint64_t ArrayExecutor::RowByRow(Session& s, const Job& job, int first, int count) {
    const std::vector<TFDParam*>& ps = job.params;
    uint64_t affected = 0;
    if (ps.empty()) {
        // No parameters: the statement runs once per row, as an array execution would.
        for (int i = first; i < first + count; ++i) {
            affected += s.Exec(job.sql);
            AfterPiece(s, job, 1);
        }
        return affected;
    }
    if (!single_) single_ = std::make_unique<Statement>(s, job.sql);
    RowBinds binds(ps.size());
    int unreported = 0;
    for (int i = first; i < first + count; ++i) {
        for (size_t k = 0; k < ps.size(); ++k)
            binds.SetElement(k, *ps[k], static_cast<size_t>(i));
        single_->Bind(binds.Data());
        affected += single_->Run();
        ++unreported;
        // Every row is checked; progress is told every thousand rows.
        if (job.inTransaction) s.CheckInTransaction();
        if (unreported == 1000 || i + 1 == first + count) {
            if (job.progress) job.progress(unreported);
            unreported = 0;
        }
    }
    return affected;
}

}   // namespace drv
