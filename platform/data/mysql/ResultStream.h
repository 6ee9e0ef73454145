#pragma once
// An open result, read in portions as they are asked for.
//
// A result that carries the primary key of its one table is read BY KEY: every portion is a
// short statement of its own — the query as written, as a derived table, restricted to keys
// after the last row fetched, ordered by the key, limited to the portion size — so between
// portions nothing of the result is on the server (no running statement, no metadata lock, no
// read view). Each portion shows the table as it is when it is fetched.
//
// Any other result STREAMS (mysql_use_result): the session is busy with it until its last row,
// and a result let go of early has its statement ended on the server at once.
//
// Thread rule: that of the query it belongs to.

#include "data/Fields.h"
#include "data/RowStore.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

struct st_mysql_res;

namespace drv {

class Session;
class Statement;

class ResultStream {
public:
    ResultStream();
    ~ResultStream();
    ResultStream(const ResultStream&) = delete;
    ResultStream& operator=(const ResultStream&) = delete;

    /// Runs `sql`, reads its columns and its first `portion` rows into `rows`.
    void Open(Session& s, const std::string& sql, int portion, RowStore& rows);
    const std::vector<TFDField>& Fields() const noexcept { return fields_; }
    bool Keyed() const noexcept { return keyed_; }
    bool AllFetched() const noexcept { return done_; }
    /// A stream is still open over the session (it can run nothing else until its end).
    bool HoldsSession() const noexcept { return result_ != nullptr; }
    /// Appends up to `count` more rows; returns how many came.
    int Fetch(Session& s, int count, RowStore& rows);
    /// Ends the result; an unfinished stream's statement is ended on the server first.
    void Close(Session* s) noexcept;
    /// Rows this result's own edits wrote with these keys (inserted, or re-keyed) are already
    /// shown: a later portion that meets them again leaves them out.
    void NoteWrittenRow(const std::vector<TFieldValue>& values);
    /// A row this result's own edit deleted: a row of that key that comes later is new.
    void ForgetWrittenRow(const std::vector<TFieldValue>& values);

    /// The session died under the result: what was fetched stays; a stream ends there, while
    /// portions by key go on over whatever session the next Fetch is given.
    void SessionLost(Session& s) noexcept;

private:
    bool OpenKeyed(Session& s, const std::string& sql);
    void PreparePortions(Session& s);
    void OpenStream(Session& s, const std::string& sql);
    int FetchKeyed(Session& s, int count, RowStore& rows);
    int FetchStream(Session& s, int count, RowStore& rows);

    std::vector<TFDField> fields_;
    bool keyed_ = false;
    bool done_ = false;
    // By key.
    std::string inner_;   // the query as written, without its final ';'
    int keyField_ = -1;
    std::string lastKey_;
    bool anyRow_ = false;
    std::unique_ptr<Statement> first_, next_;
    std::unordered_set<std::string> written_;   // keys of rows shown before their portion came
    // Streamed.
    st_mysql_res* result_ = nullptr;
    unsigned long streamThread_ = 0;
};

}   // namespace drv
