#pragma once
// The data grid: a table view over a data source, with persistent columns bound to fields by
// name, titles from the field names, an indicator column, in-place editing, inserting a row,
// deleting a row after a confirmation, and rows fetched in portions as the view scrolls.
//
// UI thread only. The data set behind the source is used here only after its loader has
// handed it over; every data operation the grid starts (fetching, posting) runs on the UI
// thread with the wait cursor shown.

#include "data/DataSource.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <memory>
#include <optional>
#include <vector>

class TDBGrid;

class TDBGridColumn {
public:
    QString FieldName() const { return fieldName_; }
    void SetFieldName(const QString& name);
    int Width() const;
    void SetWidth(int w);

private:
    friend class TDBGrid;
    TDBGridColumn(TDBGrid& g, int index) : grid_(g), index_(index) {}
    TDBGrid& grid_;
    int index_;
    QString fieldName_;
    int width_ = 64;
};

class TDBGridModel;

class TDBGrid : public QTableView, private TDataLink {
    Q_OBJECT
public:
    /// A grid with `columnCount` persistent columns, unbound until their field names are set.
    explicit TDBGrid(QWidget* parent = nullptr, int columnCount = 2);
    ~TDBGrid() override;

    TDataSource* DataSource() const noexcept { return source_; }
    void SetDataSource(TDataSource* source);

    class Columns_ {
    public:
        TDBGridColumn* operator[](int i) const { return cols_.at(static_cast<size_t>(i)).get(); }
        int Count() const { return static_cast<int>(cols_.size()); }
    private:
        friend class TDBGrid;
        std::vector<std::unique_ptr<TDBGridColumn>> cols_;
    };
    Columns_ Columns;

    enum class TState { Browse, Edit, Insert };
    TState State() const noexcept;
    /// The open data set shown, or nullptr.
    TFDQuery* DataSet() const noexcept;
    int CurrentRow() const;

    /// Writes the pending edit or insert; false (and the error dialog) when it was refused.
    bool Post();
    void Cancel();
    /// Inserts an empty row before the current one and starts editing it.
    void InsertRow();
    /// Deletes the current row after the confirmation "Delete record?".
    void DeleteCurrentRow();
    /// Sets the current cell to NULL (Ctrl+Shift+N); posted like any edit.
    void SetCurrentToNull();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class TDBGridColumn;
    friend class TDBGridModel;
    void DataSetChanged() override;
    void RowsFetched(int first, int count) override;
    void DataSourceDestroyed() override;
    void ColumnsChanged();

    TDataSource* source_ = nullptr;
    TDBGridModel* model_;
    bool reverting_ = false;
};
