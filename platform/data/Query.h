#pragma once
// A query: SQL text with :name parameters, single and array execution, and an open result
// that is fetched on demand and can be edited (writes go to the table as generated,
// parameterised statements that locate the row by its key fields). A façade: the work is
// done by the units under data/mysql (ArrayExecutor, ResultStream, RowWriter).
//
// Thread rule: created and used on one thread (a worker); once opened it may be handed over to
// another thread (the UI thread, through a data source) and is then used only there. What the
// UI thread asks of it that needs the server (a fetch, an edit's write) runs on a helper thread
// while the UI thread waits (data/UiWait.h, docs/threads.md).

#include "data/Connection.h"
#include "data/Fields.h"
#include "data/Options.h"
#include "data/Params.h"
#include "data/RowStore.h"
#include "rtl/StringList.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace drv {
class ArrayExecutor;
class ResultStream;
}   // namespace drv

/// Notified of changes of a query's result (a data source listens, the grid behind it).
class TFDDataSetObserver {
public:
    virtual void DataSetOpened() {}
    virtual void DataSetClosed() {}
    virtual void RowsFetched(int /*first*/, int /*count*/) {}
    virtual void DataSetDestroyed() {}

protected:
    ~TFDDataSetObserver() = default;
};

class TFDQueryNotifier;

class TFDQuery final : private TFDConnectionClient {
public:
    TFDQuery();
    ~TFDQuery();
    TFDQuery(const TFDQuery&) = delete;
    TFDQuery& operator=(const TFDQuery&) = delete;

    /// The SQL text as lines. Any change re-creates Params from the text's :name markers, in
    /// the order they first appear (a name used twice is one parameter).
    class SQLStrings {
    public:
        void Clear();
        void Add(const std::string& line);
        void SetText(const std::string& text);
        std::string Text() const;
        int Count() const { return lines_.Count(); }

    private:
        friend class TFDQuery;
        explicit SQLStrings(TFDQuery& q) : q_(q) {}
        TFDQuery& q_;
        TStringList lines_;
    };
    SQLStrings SQL{*this};
    TFDParams Params;
    TFDResourceOptions ResourceOptions;
    TFDFetchOptions FetchOptions;

    TFDConnection* Connection() const noexcept { return connection_; }
    void SetConnection(TFDConnection* c);

    TFDParam* ParamByName(std::string_view name) { return Params.ParamByName(name); }

    /// Runs the statement: without parameters as it stands, with parameters as an array
    /// execution of Params.ArraySize rows.
    void ExecSQL();
    /// Array execution of rows AOffset … ATimes−1 of the parameter arrays. All rows or none
    /// reach the table: several pieces run inside one transaction.
    void Execute(int ATimes, int AOffset = 0);
    /// Called on the executing thread after each piece of an array execution has reached
    /// the server, with the rows sent so far and the rows of the whole execution.
    std::function<void(int done, int total)> OnExecuteProgress;
    /// Rows the last execution affected.
    uint64_t RowsAffected() const noexcept { return rowsAffected_; }

    // Open result. The query runs once, as written; its first FetchOptions.RowsetSize rows are
    // read by Open, the rest by a background reader of the result (see ResultStream) and taken
    // into the data set on this thread as they arrive (TakeArrived).
    void Open();
    void Close();
    bool Active() const noexcept { return active_; }
    const std::vector<TFDField>& Fields() const noexcept;
    int FieldIndex(std::string_view name) const;   // -1 when absent; letter case ignored
    int RecordCount() const noexcept { return rows_.Count(); }   // taken so far
    /// Nothing more will come: every row of the result is in the data set.
    bool AllFetched() const noexcept;
    /// Rows still arrive by themselves (the background reader is reading).
    bool ReadingInBackground() const noexcept;
    /// Rows arrived that TakeArrived has not taken yet.
    bool RowsWaiting() const noexcept;
    /// Past the memory budget (GridMemoryLimit), rows from this one on are read by key as they
    /// are asked for, each portion showing the table as it is when it is read; -1 while the
    /// budget was not reached. FetchesByKey tells which of the two ways the read went on.
    int ReadLaterFrom() const noexcept;
    bool FetchesByKey() const noexcept;
    /// Sets what is called, on any thread, when rows wait to be taken (TakeArrived) or the
    /// table was changed by this process since the result opened (Stale). It must only post
    /// a wake-up; empty: nothing is called. The data set keeps it across re-opening.
    void SetArrivalHook(std::function<void()> hook);
    /// Moves the rows that arrived into the data set (observers hear RowsFetched); returns how
    /// many. `most` bounds them (whole batches of the reader's, at least one; the rest stay
    /// waiting). A failure of the background read is thrown once, after its rows were taken.
    int TakeArrived(int most = std::numeric_limits<int>::max());
    /// Takes the rows that arrived; past the budget, asks for up to `count` more
    /// (FetchOptions.RowsetSize when 0): by key they are read now, a paused stream reads them
    /// in the background. Returns how many rows came now.
    int FetchNext(int count = 0);
    /// The next portion of a run of fast paging past the budget by key (a key held down, the
    /// scroll bar dragged): each call of a run doubles the portion, from
    /// FetchOptions.RowsetSize up to 131072 rows; a FetchNext ends the run. Elsewhere as
    /// FetchNext.
    int FetchAhead();
    /// Waits for every row left (reading them past the budget) and takes them. On the UI
    /// thread the wait is the UI's (data/UiWait.h); on any other thread, or with no UI wait,
    /// the rows are taken as the background reader hands them over, the thread sleeping between.
    void FetchAll();
    /// This process changed rows of some table (an execution of a statement or an array)
    /// after this result was opened: what it shows may be out of date.
    bool Stale() const noexcept;
    /// An operation of this data set runs (the UI thread waits for it): rows are taken after it.
    bool Busy() const noexcept { return busy_; }
    /// Runs the query again (closes the result, opens it anew).
    void Refresh();
    TFieldValue Value(int row, int field) const;

    // Live edits. Each writes to the table at once; the buffer changes only when the server
    // accepted the statement, so a refused edit loses nothing already stored. The buffer keeps
    // a whole number as the table stores it ("5.0" typed is 5).
    void UpdateRecord(int row, const std::vector<TFieldValue>& values);
    int InsertRecord(int beforeRow, const std::vector<TFieldValue>& values);   // returns its row
    void DeleteRecord(int row);

    void AddObserver(TFDDataSetObserver* o);
    void RemoveObserver(TFDDataSetObserver* o) noexcept;

private:
    void SessionEnding(drv::Session& s, bool closing) noexcept override;
    void ConnectionGone() noexcept override;
    void SqlChanged();
    TFDConnection& Conn() const;
    std::vector<TFDParam*> MarkerParams();
    void CloseResult(drv::Session* s) noexcept;
    void OpenResult(drv::Session& s, RowStore& rows);
    void Opened();
    int Keep(RowStore& portion, int before);
    int ReadPortion(const std::function<void(drv::Session&, RowStore&)>& read);
    int TakeRows(RowStore& portion);
    void TakeAsTheyArrive();
    void Write(const std::function<void(drv::Session&)>& write);
    void CheckEditable() const;
    void Notify(const std::function<void(TFDDataSetObserver*)>& f);

    TFDConnection* connection_ = nullptr;
    std::string parsedText_;
    std::vector<std::string> markers_;
    std::unique_ptr<drv::ArrayExecutor> executor_;
    uint64_t rowsAffected_ = 0;
    int aheadPortion_ = 0;   // the portion of the next FetchAhead; 0 outside a run
    // One operation of this data set at a time: it runs while the UI thread waits, and what
    // a timer or a synchronous call asks of the data set meanwhile is refused (data/UiWait.h).
    bool busy_ = false;
    uint64_t openedAt_ = 0;   // the process's change count when the result opened
    std::shared_ptr<TFDQueryNotifier> notifier_;   // the arrival hook, shared with the reader

    bool active_ = false;
    std::unique_ptr<drv::ResultStream> result_;
    RowStore rows_;
    std::unique_ptr<TFDConnection> writer_;   // writes while a result still streams
    std::vector<TFDDataSetObserver*> observers_;
};
