#pragma once
// A query: SQL text with :name parameters, single and array execution, and an open result
// that is fetched on demand and can be edited (writes go to the table as generated,
// parameterised statements that locate the row by its key fields). A façade: the work is
// done by the units under data/mysql (ArrayExecutor, ResultStream, RowWriter).
//
// Thread rule: created and used on one thread (a worker); once opened it may be handed over to
// another thread (the UI thread, through a data source) and is then used only there.

#include "data/Connection.h"
#include "data/Fields.h"
#include "data/Options.h"
#include "data/Params.h"
#include "data/RowStore.h"
#include "rtl/StringList.h"

#include <cstdint>
#include <functional>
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

    // Open result.
    void Open();
    void Close();
    bool Active() const noexcept { return active_; }
    const std::vector<TFDField>& Fields() const noexcept;
    int FieldIndex(std::string_view name) const;   // -1 when absent; letter case ignored
    int RecordCount() const noexcept { return rows_.Count(); }   // fetched so far
    bool AllFetched() const noexcept;
    /// The result is read in portions by key, holding nothing on the server between them
    /// (else it streams over the connection until its last row).
    bool FetchesByKey() const noexcept;
    /// Fetches up to `count` more rows (FetchOptions.RowsetSize when 0); returns how many came.
    int FetchNext(int count = 0);
    /// The next portion of a run of fast paging (a key held down, the scroll bar dragged):
    /// each call of a run doubles the portion, from FetchOptions.RowsetSize up to 131072
    /// rows, so that the end of a large result is some twenty round trips away; a FetchNext
    /// ends the run. Returns how many rows came.
    int FetchAhead();
    /// Fetches every row left, as one run of fast paging.
    void FetchAll();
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
    void Write(const std::function<void(drv::Session&)>& write);
    void CheckEditable() const;
    void Notify(const std::function<void(TFDDataSetObserver*)>& f);

    TFDConnection* connection_ = nullptr;
    std::string parsedText_;
    std::vector<std::string> markers_;
    std::unique_ptr<drv::ArrayExecutor> executor_;
    uint64_t rowsAffected_ = 0;
    int aheadPortion_ = 0;     // the portion of the next FetchAhead; 0 outside a run
    bool busy_ = false;        // an operation of this data set runs while the UI thread waits
    bool allFetched_ = true;   // the result's state as of the last operation that ended

    bool active_ = false;
    std::unique_ptr<drv::ResultStream> result_;
    RowStore rows_;
    std::unique_ptr<TFDConnection> writer_;   // writes while a result still streams
    std::vector<TFDDataSetObserver*> observers_;
};
