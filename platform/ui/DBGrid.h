#pragma once
// The data grid: a table view over a data source, with persistent columns bound to fields by
// name, titles from the field names, an indicator column, in-place editing, inserting a row,
// deleting a row after a confirmation, and rows fetched in portions as the view scrolls. Its
// Options switch these (and the lines, Tab keys and titles' behaviour) one by one.
//
// The rows and the pending edit live in the grid's model (TDBGridModel), which also takes every
// edit step; the grid maps keys and clicks to the model's calls, asks before deleting, and
// shows the model's errors in the application's error dialog.
//
// UI thread only. The data set behind the source is used here only after its loader has
// handed it over; every data operation the grid starts (fetching, posting) runs on a helper
// thread while the UI thread waits with the wait cursor shown (ui/UiWait.h).

#include "data/DataSource.h"
#include "ui/DBGridModel.h"

#include <QColor>
#include <QTableView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TDBGrid;

/// What a grid offers; a grid's Options are a set of these (bits of TDBGridOptions).
enum TDBGridOption : unsigned {
    dgEditing = 1u << 0,          // cells edited in place; rows inserted, set to NULL, deleted
    dgTitles = 1u << 1,           // a title row with the field names
    dgIndicator = 1u << 2,        // the indicator column (current row, editing, inserting)
    dgColumnResize = 1u << 3,     // columns resized by dragging their titles' edges
    dgColLines = 1u << 4,         // lines between columns
    dgRowLines = 1u << 5,         // lines between rows
    dgTabs = 1u << 6,             // Tab and Shift+Tab move between cells, not out of the grid
    dgConfirmDelete = 1u << 7,    // "Delete record?" before a row is deleted
    dgCancelOnExit = 1u << 8,     // leaving the grid drops a new row nothing was typed into
    dgTitleClick = 1u << 9,       // titles react to clicks
    dgTitleHotTrack = 1u << 10,   // the title under the mouse lights up
};
using TDBGridOptions = unsigned;
/// A new grid's options.
inline constexpr TDBGridOptions kDBGridDefaultOptions =
    dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
    dgConfirmDelete | dgCancelOnExit | dgTitleClick | dgTitleHotTrack;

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

class TDBGridDelegate;

class TDBGrid : public QTableView, private TDataLink {
    Q_OBJECT
    // Colours a style sheet sets (TDBGrid { qproperty-nullColor: #8593a6; }); unset, each is
    // derived from the palette.
    /// The text "(NULL)" is drawn in: dimmer than the grid's text.
    Q_PROPERTY(QColor nullColor READ NullColor WRITE SetNullColor)
    /// The frame drawn inside the current cell while the grid has the focus.
    Q_PROPERTY(QColor focusFrameColor READ FocusFrameColor WRITE SetFocusFrameColor)
    /// The background of the current row's other cells.
    Q_PROPERTY(QColor currentRowColor READ CurrentRowColor WRITE SetCurrentRowColor)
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

    TDBGridOptions Options() const noexcept { return options_; }
    void SetOptions(TDBGridOptions options);

    using TState = TDBGridModel::TState;
    TState State() const noexcept { return model_->State(); }
    /// The open data set shown, or nullptr.
    TFDQuery* DataSet() const noexcept;
    int CurrentRow() const;

    /// Writes the pending edit or insert; false (and the error dialog) when it was refused.
    bool Post();
    void Cancel();
    /// Inserts an empty row before the current one and starts editing it.
    void InsertRow();
    /// Adds an empty row after the last one and starts editing it (Down on the last row).
    void AppendRow();
    /// Deletes the current row after the confirmation "Delete record?".
    void DeleteCurrentRow();
    /// Sets the current cell to NULL (Ctrl+Shift+N); posted like any edit.
    void SetCurrentToNull();

    QColor NullColor() const;
    void SetNullColor(const QColor& c);
    QColor FocusFrameColor() const;
    void SetFocusFrameColor(const QColor& c);
    QColor CurrentRowColor() const;
    void SetCurrentRowColor(const QColor& c);
    /// The line under the rows: how many there are, whether they are still being read, and
    /// whether this program changed the table since they were read.
    QString ReadStatus() const;
    /// While `loading` says so (it is asked on this thread, about ten times a second) and no
    /// data set is shown yet, the line under the rows says they are on their way.
    void ShowReadingWhile(std::function<bool()> loading);
    /// F5: runs the grid's query again, keeping the current row by its key where it still is.
    void Refresh();

protected:
    void updateGeometries() override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class TDBGridColumn;
    void DataSetChanged() override;
    void RowsFetched(int first, int count) override;
    void DataSourceDestroyed() override;
    void ColumnsChanged();
    void StartInsert(int at);
    void MoveCurrentTo(int row, int column);
    bool LeaveRowFor(int row);
    bool Has(TDBGridOption o) const noexcept { return (options_ & o) != 0; }
    void UpdateFooter();

    TDataSource* source_ = nullptr;
    TDBGridModel* model_;
    TDBGridDelegate* delegate_;
    class QLabel* footer_ = nullptr;   // the read status, under the rows
    class QTimer* loadingTimer_ = nullptr;
    std::function<bool()> loading_;
    bool moving_ = false;         // the grid itself moves the current cell: no edit step follows
    bool following_ = false;      // the current cell has just moved; this grid writes the row left
    bool keyRepeating_ = false;   // handling a key's auto-repeat
    TDBGridOptions options_ = 0;
    QColor nullColor_, focusFrameColor_, currentRowColor_;
};
