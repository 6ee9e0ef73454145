#pragma once
// The grid's model: the fetched rows of a data set as a table, plus the one row being edited or
// inserted, whose values are held here until they are written. The model owns every step of an
// edit — starting it, posting it, cancelling it, inserting and deleting rows — and announces
// each through its own signals; the view (TDBGrid) only maps keys and clicks to these calls.
//
// UI thread only. The data set is used here only after its loader has handed it over; the
// view hands it in (SetDataSet) whenever its data source says the data set changed.

#include "data/Query.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStringList>

#include <atomic>
#include <exception>
#include <functional>
#include <vector>

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class TState { Browse, Edit, Insert };
    /// data(index, IsNullRole) is true for a NULL value (drawn apart from any text).
    static constexpr int IsNullRole = Qt::UserRole + 1;

    explicit TDBGridModel(QObject* parent = nullptr);
    ~TDBGridModel() override;

    /// Shows q's rows (nullptr: none); any pending edit is dropped.
    void SetDataSet(TFDQuery* q);
    TFDQuery* DataSet() const noexcept { return dataSet_; }
    /// The field shown in each column, by name (empty: an unbound column); drops a pending edit.
    void SetColumns(const QStringList& fieldNames);
    /// Whether cells may be edited and rows inserted, set to NULL or deleted.
    void SetEditable(bool editable);
    bool Editable() const noexcept { return editable_; }

    TState State() const noexcept { return state_; }
    /// The row being edited or inserted, -1 when browsing.
    int EditRow() const noexcept { return editRow_; }
    /// Something was entered into the row being edited or inserted.
    bool Modified() const noexcept { return modified_; }
    /// A new row nothing was entered into (it goes when it is left).
    bool IsEmptyNewRow() const noexcept { return state_ == TState::Insert && !modified_; }
    /// True while the model announces a change of its rows (a reset, rows fetched, a row added
    /// or removed by an edit step); nothing may start another change from inside it — a view
    /// that follows its current index starts no edit step, and no rows are fetched.
    bool Changing() const noexcept { return changing_; }

    /// The row the indicator column marks as current (-1: none).
    int CurrentRow() const noexcept { return current_; }
    void SetCurrentRow(int row);

    /// Writes the pending edit or insert; false when it was refused (the edit stays pending
    /// and errorOccurred tells why). A new row nothing was entered into is dropped instead.
    bool Post();
    /// Drops the pending edit, or the new row.
    void Cancel();
    /// Writes a pending edit, then adds an empty row at `at` (at most after the last row) and
    /// starts inserting it. Returns the new row, or -1 when nothing was added.
    int StartInsert(int at);
    /// Writes a pending edit, then deletes `row` from the table and the view; false when the
    /// server refused (errorOccurred tells why). The new row is dropped instead of deleted.
    bool DeleteRow(int row);
    /// Sets a cell to NULL; posted like any edit.
    void SetNull(const QModelIndex& index);
    /// Ctrl+End: while the result is still being read, takes what has arrived (the last row read
    /// is at once the last row); past the memory budget, reads every row left.
    void FetchAll();
    /// Runs the query again (F5), after writing a pending edit; the row whose key `keyRow` holds
    /// is sought among the new rows (seekRow tells where it is once it has arrived).
    void Refresh(int keyRow);
    /// One line about the rows: how many, whether they are still being read, read later by key
    /// or paused past the memory budget, and whether this program changed the table since.
    QString ReadStatus() const;
    /// Asked before each fetch: true while the user pages fast (a key held down, the scroll
    /// bar dragged), when portions grow instead of staying at the data set's usual size.
    void SetPagingFast(std::function<bool()> fast) { pagingFast_ = std::move(fast); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    /// Text (even empty) is text; an invalid value is NULL.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    /// A view submits when its cell editor is confirmed (Enter): the changed row is written.
    bool submit() override;

    /// From the data source: rows first … first+count−1 of the data set have been fetched.
    void RowsFetched(int first, int count);

    bool event(QEvent* e) override;

signals:
    /// What ReadStatus says has changed.
    void readStatusChanged();
    /// The row Refresh sought has arrived at `row`.
    void seekRow(int row);
    /// A data operation failed (a post, a delete, a fetch); the rows shown stay as they were.
    void errorOccurred(std::exception_ptr error);

private:
    void Reset();
    void Arrived();
    void Seek(int from);
    std::vector<TFieldValue> KeyOf(int row) const;
    void EndEdit();
    int FieldOf(int column) const;
    // Row of the data set behind a row of the view (the inserted row has none).
    int DataRow(int row) const;
    std::vector<TFieldValue> RowValues(int row) const;
    TFieldValue ValueAt(int row, int field) const;
    void RowChanged(int row);
    void RemoveRow(int row);

    TFDQuery* dataSet_ = nullptr;
    QStringList fieldNames_;
    std::vector<int> fieldOf_;   // per column: the data set's field, or -1
    bool editable_ = true;
    int shown_ = 0;
    int current_ = -1;
    TState state_ = TState::Browse;
    int editRow_ = -1;
    std::vector<TFieldValue> pending_;
    bool modified_ = false;
    bool changing_ = false;
    std::function<bool()> pagingFast_;
    std::atomic<bool> arrivalPosted_{false};
    QElapsedTimer clock_;
    qint64 nextTakeNs_ = 0;                // arrived rows are taken from then on (clock_)
    class QTimer* takeTimer_;              // single shot, armed once: takes them then
    std::vector<int> keyFields_;           // the data set's key fields
    std::vector<TFieldValue> soughtKey_;   // the key Refresh looks for; empty: none
    struct Deleted {
        int row = -1;
        std::vector<TFieldValue> values;
    } deleted_;   // a row deleted from the data set while its removal is being announced
};
