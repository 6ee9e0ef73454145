#pragma once
// A query: SQL text with :name parameters, single and array execution, and an open result
// that is fetched on demand and can be edited (writes go to the table as generated,
// parameterised statements that locate the row by its key fields).
//
// Thread rule: created and used on one thread (a worker); once opened it may be handed over to
// another thread (the UI thread, through a data source) and is then used only there.

#include "data/Params.h"
#include "rtl/StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TFDConnection;
struct st_mysql_stmt;
struct st_mysql_res;

/// How an array execution travels to the server.
enum class TArrayDMLMode {
    Auto,            // the server's native bulk protocol where offered, else MultiRowInsert
    Bulk,            // native bulk protocol (array binding)
    MultiRowInsert,  // one prepared INSERT … VALUES (…),(…),… per piece
    RowByRow,        // one prepared execution per row (any statement)
};

struct TFDResourceOptions {
    /// Rows per batch of an array execution; larger arrays are sent in several batches.
    int ArrayDMLSize = 2147483647;
    TArrayDMLMode ArrayDMLMode = TArrayDMLMode::Auto;
};

struct TFDFetchOptions {
    int RowsetSize = 50;  // rows per portion fetched on demand
};

/// One column of an open result.
struct TFDField {
    std::string FieldName;  // as the result names it (the title a grid shows)
    std::string OriginName; // the table column behind it, empty for computed columns
    std::string Table;      // origin table and database, empty for computed columns
    std::string Database;
    int ServerType = 0;     // enum_field_types
    unsigned Flags = 0;
    unsigned long Length = 0;
    bool IsKey = false;     // part of the origin table's primary key
    bool IsNumeric() const noexcept;
};

using TFieldValue = std::optional<std::string>;  // nullopt is NULL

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

class TFDQuery {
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
    const std::vector<TFDField>& Fields() const noexcept { return fields_; }
    int FieldIndex(std::string_view name) const;  // -1 when absent; letter case ignored
    int RecordCount() const noexcept { return static_cast<int>(rows_.size()); }  // fetched so far
    bool AllFetched() const noexcept { return !streaming_; }
    /// Fetches up to `count` more rows (FetchOptions.RowsetSize when 0); returns how many came.
    int FetchNext(int count = 0);
    void FetchAll();
    TFieldValue Value(int row, int field) const;

    // Live edits. Each writes to the table at once; the buffer changes only when the server
    // accepted the statement, so a refused edit loses nothing already stored.
    void UpdateRecord(int row, const std::vector<TFieldValue>& values);
    int InsertRecord(int beforeRow, const std::vector<TFieldValue>& values);  // returns its row
    void DeleteRecord(int row);

    void AddObserver(TFDDataSetObserver* o);
    void RemoveObserver(TFDDataSetObserver* o) noexcept;

    // For the connection.
    void ConnectionClosing() noexcept;

private:
    struct Stmt;
    void SqlChanged();
    TFDConnection& Conn() const;
    static void SetEditingSession(TFDConnection& c, bool streams);
    void ExecuteBulk(int first, int count);
    void ExecuteMultiRow(int first, int count);
    void ExecuteRowByRow(int first, int count);
    void Progress(int rowsSentInPiece);
    std::vector<TFDParam*> MarkerParams();
    void ReleaseStatements() noexcept;
    void DropStream(bool abandon) noexcept;
    TFDConnection& WriteConnection();
    uint64_t RunWrite(const std::string& sql, const std::vector<TFieldValue>& args);
    std::string TableName() const;
    void CheckEditable() const;
    void Notify(const std::function<void(TFDDataSetObserver*)>& f);

    TFDConnection* connection_ = nullptr;
    std::string parsedText_;
    std::vector<std::string> markers_;
    std::unique_ptr<Stmt> stmt_;   // prepared for parsedText_
    std::unique_ptr<Stmt> multi_;  // multi-row form, reused across pieces
    int multiRows_ = 0;
    uint64_t rowsAffected_ = 0;
    int progressDone_ = 0;
    int progressTotal_ = 0;

    bool active_ = false;
    bool streaming_ = false;
    st_mysql_res* result_ = nullptr;
    std::vector<TFDField> fields_;
    std::vector<std::string> rows_;  // each row packed: per field a 4-byte length (or NULL mark) + bytes
    std::unique_ptr<TFDConnection> writer_;  // writes while the result still streams
    bool streamBroken_ = false;  // the result's stream ended in an error
    std::vector<TFDDataSetObserver*> observers_;
};
