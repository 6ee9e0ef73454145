#pragma once
// An open result: the query runs once, exactly as written, and its rows are read to their end
// by a background reader (a thread of its own, over the session that ran the query) as fast as
// the network gives them. The rows are one state of the table — that of the statement — and
// once the last row is in, nothing of the result is held on the server.
//
// The first rows are read before Open returns. The reader publishes later rows in batches that
// the owner takes (Take) when the arrival hook tells it some wait; the owner's store is never
// written by the reader.
//
// Past a memory budget the read stops growing the client:
//  - a result that carries its table's whole primary key, one whole-number column whose values
//    came in ascending order, ends its statement there; rows past it are read BY KEY as they are
//    asked for (Fetch): short statements of their own, each showing the table as it is when it
//    runs, holding nothing between them;
//  - any other result pauses its stream and reads on as rows are asked for (the session and the
//    server's statement stay busy with it until its end).
//
// Thread rule: that of the query it belongs to, except Take, AllFetched, InBackground,
// WaitForArrival and the hook, which the reader's hand-over makes safe from any thread (see
// docs/threads.md).

#include "data/Fields.h"
#include "data/RowStore.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

    /// Runs `sql` as written, reads its columns and its first `firstRows` rows into `rows`, then
    /// starts the background reader for the rest. `budgetBytes`: the client memory the rows may
    /// take before the read stops growing it (0: the default, see DefaultBudget).
    void Open(Session& s, const std::string& sql, int firstRows, size_t budgetBytes,
              RowStore& rows);
    const std::vector<TFDField>& Fields() const noexcept { return fields_; }

    /// Called on the reader's thread when rows (or the read's end) wait to be taken; once until
    /// the next Take, and once more at the read's end. Set to empty before its target goes.
    void SetArrivalHook(std::function<void()> hook);
    /// Moves the rows that arrived into `rows`, whole batches of the reader's up to `most` rows
    /// (at least one batch); returns how many. A failure of the read is thrown once, after
    /// every row read before it was moved.
    int Take(RowStore& rows, int most = std::numeric_limits<int>::max());
    /// Asks for up to `count` more rows. Past the budget by key: read now over `s` into `rows`
    /// (returns how many came); a paused stream reads them in the background (returns 0).
    int Fetch(Session& s, int count, RowStore& rows);
    /// Blocks until the background reader has read everything (asking a paused stream for all
    /// its rows); by key, reads every portion left over `s` into `rows`.
    void ReadAll(Session& s, RowStore& rows);
    /// A paused stream reads on to its end in the background (it pauses no more).
    void AskForAll();
    /// Blocks until rows wait to be taken, the read has ended or failed, or a paused stream
    /// waits to be asked for more (AskForAll); returns at once when one of them holds. Any
    /// thread (the owner's, which takes the rows after it).
    void WaitForArrival() const;

    /// Nothing more will come and nothing waits to be taken.
    bool AllFetched() const;
    /// Rows wait to be taken.
    bool RowsWaiting() const;
    /// The reader holds the session (reading or paused): it can run nothing else meanwhile.
    bool InBackground() const;
    /// Past the budget, rows are read by key as they are asked for (and some may be left).
    bool ByKey() const;
    /// The read went on by key past the budget (it may be over by now).
    bool WentByKey() const;
    /// Rows read before the budget was reached; -1 while it was not.
    int BudgetRow() const;

    /// Ends the result; a statement still running on the server is ended first (KILL QUERY
    /// over a short-lived side session, else the session's socket is cut).
    void Close(Session* s) noexcept;
    /// The session died under the result: what was read stays; the stream ends there, while
    /// portions by key go on over whatever session the next Fetch is given.
    void SessionLost(Session& s) noexcept;

    /// By key only: rows this result's own edits wrote with these keys are already shown, so a
    /// later portion that meets them leaves them out; a deleted row's key is forgotten.
    void NoteWrittenRow(const std::vector<TFieldValue>& values);
    void ForgetWrittenRow(const std::vector<TFieldValue>& values);

    /// A quarter of the machine's memory, at most 2 GiB.
    static size_t DefaultBudget() noexcept;

private:
    enum class Phase { Reading, Paused, ByKey, Done };

    void ReadOn();   // the reader's thread
    bool ReadRow(RowStore& into);
    void Publish(RowStore& batch, bool last);
    void PublishLocked(RowStore& batch, bool last);   // mutex_ held
    bool EndByKey();
    void StopReader(Session* s) noexcept;
    void JoinReader() noexcept;
    void PreparePortions(Session& s);
    int FetchKeyed(Session& s, int count, RowStore& rows);

    std::vector<TFDField> fields_;
    std::string sql_;
    Session* session_ = nullptr;   // the session the stream reads over
    st_mysql_res* result_ = nullptr;
    unsigned long streamThread_ = 0;
    size_t budget_ = 0;
    size_t bytes_ = 0;    // the reader's: client memory the rows read so far take
    int readRows_ = 0;    // the reader's: rows read so far
    int keyField_ = -1;   // one whole-number key column whose values ascend, else -1
    long long lastKeyNumber_ = 0;
    bool ascending_ = true;

    // Shared with the reader, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;              // the reader's: a stop or a request
    mutable std::condition_variable arrival_;   // the owner's: rows, the end, a pause
    std::deque<RowStore> arrived_;              // the reader's batches, oldest first
    std::exception_ptr failure_;
    std::function<void()> hook_;
    bool signalled_ = false;
    bool stop_ = false;
    int requested_ = 0;               // rows a paused stream was asked for
    bool waitingToBeAsked_ = false;   // a paused stream has read what it was asked for
    Phase phase_ = Phase::Done;
    int budgetRow_ = -1;
    bool wentByKey_ = false;
    bool readerEnded_ = true;
    std::thread reader_;

    // By key, past the budget.
    std::string lastKey_;
    std::unique_ptr<Statement> next_;
    std::unordered_set<std::string> written_;
};

}   // namespace drv
