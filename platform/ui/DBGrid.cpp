#include "ui/DBGrid.h"

#include "data/Connection.h"
#include "ui/Application.h"

#include <QApplication>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

// ---- The model: rows of the data set, plus the one row being edited or inserted ---------

class TDBGridModel : public QAbstractTableModel {
public:
    explicit TDBGridModel(TDBGrid& g) : QAbstractTableModel(&g), grid_(g) {}

    TFDQuery* DataSet() const { return grid_.DataSet(); }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : shown_;
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : grid_.Columns.Count();
    }

    int FieldOf(int column) const
    {
        TFDQuery* q = DataSet();
        if (q == nullptr || column < 0 || column >= grid_.Columns.Count())
            return -1;
        return q->FieldIndex(grid_.Columns[column]->FieldName().toStdString());
    }

    // Row of the data set behind a row of the view (the inserted row has none).
    int DataRow(int row) const { return (state_ == TDBGrid::TState::Insert && row > editRow_) ? row - 1 : row; }

    std::vector<TFieldValue> RowValues(int row) const
    {
        TFDQuery* q = DataSet();
        std::vector<TFieldValue> v(q->Fields().size());
        if (state_ != TDBGrid::TState::Browse && row == editRow_)
            return pending_;
        for (size_t f = 0; f < v.size(); ++f)
            v[f] = q->Value(DataRow(row), static_cast<int>(f));
        return v;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ForegroundRole &&
            role != Qt::FontRole && role != Qt::TextAlignmentRole)
            return {};
        const int f = FieldOf(index.column());
        if (f < 0)
            return {};
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(DataSet()->Fields()[static_cast<size_t>(f)].IsNumeric()
                                           ? Qt::AlignRight | Qt::AlignVCenter
                                           : Qt::AlignLeft | Qt::AlignVCenter);
        TFieldValue v;
        if (state_ != TDBGrid::TState::Browse && index.row() == editRow_)
            v = pending_[static_cast<size_t>(f)];
        else
            v = DataSet()->Value(DataRow(index.row()), f);
        // NULL is shown apart from an empty string: a dimmed, italic "(NULL)".
        switch (role) {
        case Qt::DisplayRole: return v ? QString::fromStdString(*v) : QStringLiteral("(NULL)");
        case Qt::EditRole: return v ? QString::fromStdString(*v) : QString();
        case Qt::ForegroundRole:
            return v ? QVariant() : QVariant(grid_.palette().color(QPalette::Disabled, QPalette::Text));
        case Qt::FontRole: {
            if (v)
                return {};
            QFont italic = grid_.font();
            italic.setItalic(true);
            return italic;
        }
        default: return {};
        }
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole)
            return false;
        const int f = FieldOf(index.column());
        if (f < 0)
            return false;
        if (state_ == TDBGrid::TState::Browse) {
            pending_ = RowValues(index.row());
            editRow_ = index.row();
            state_ = TDBGrid::TState::Edit;
        } else if (index.row() != editRow_) {
            return false;
        }
        // An invalid value is NULL (the grid's "set to NULL" command); text, even empty, is text.
        pending_[static_cast<size_t>(f)] =
            value.isValid() ? TFieldValue(value.toString().toStdString()) : std::nullopt;
        modified_ = true;
        emit dataChanged(index, index);
        emit headerDataChanged(Qt::Vertical, editRow_, editRow_);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags fl = QAbstractTableModel::flags(index);
        if (FieldOf(index.column()) >= 0 && grid_.Has(dgEditing))
            fl |= Qt::ItemIsEditable;
        return fl;
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        if (o == Qt::Horizontal)
            return section < grid_.Columns.Count() ? grid_.Columns[section]->FieldName() : QString();
        // The indicator column: the current row, and whether it is being edited or inserted.
        if (section == editRow_ && state_ == TDBGrid::TState::Insert)
            return QStringLiteral("*");
        if (section == editRow_ && state_ == TDBGrid::TState::Edit)
            return QStringLiteral("I");
        if (section == current_)
            return QStringLiteral("\u25B6");
        return QString();
    }

    bool canFetchMore(const QModelIndex& parent) const override
    {
        TFDQuery* q = DataSet();
        return !parent.isValid() && q != nullptr && !q->AllFetched();
    }

    void fetchMore(const QModelIndex& parent) override
    {
        TFDQuery* q = DataSet();
        if (parent.isValid() || q == nullptr)
            return;
        try {
            q->FetchNext();
        } catch (...) {
            // Rows already shown stay; the error dialog tells why the rest cannot come.
            Application->HandleException(std::current_exception());
        }
    }

    void Reset()
    {
        beginResetModel();
        TFDQuery* q = DataSet();
        shown_ = q ? q->RecordCount() : 0;
        EndEdit();
        endResetModel();
    }

    void Fetched(int first, int count)
    {
        const int at = first + (state_ == TDBGrid::TState::Insert && editRow_ <= first ? 1 : 0);
        beginInsertRows({}, at, at + count - 1);
        shown_ += count;
        endInsertRows();
    }

    void SetCurrent(int row)
    {
        const int old = current_;
        current_ = row;
        if (old >= 0 && old < shown_)
            emit headerDataChanged(Qt::Vertical, old, old);
        if (row >= 0 && row < shown_)
            emit headerDataChanged(Qt::Vertical, row, row);
    }

    TDBGrid& grid_;
    int shown_ = 0;
    int current_ = -1;
    TDBGrid::TState state_ = TDBGrid::TState::Browse;
    int editRow_ = -1;
    std::vector<TFieldValue> pending_;
    bool modified_ = false;  // something was entered into the row being edited or inserted
    friend class TDBGrid;

    void EndEdit()
    {
        state_ = TDBGrid::TState::Browse;
        editRow_ = -1;
        pending_.clear();
        modified_ = false;
    }
};

// ---- Lines between cells -----------------------------------------------------------------

// The view draws lines between columns and rows together or not at all; with only one of the
// two asked for, the grid's delegate draws it on each cell's right or bottom edge instead.
class TDBGridLines : public QStyledItemDelegate {
public:
    explicit TDBGridLines(QTableView& view) : QStyledItemDelegate(&view), view_(view) {}
    void SetLines(bool columns, bool rows)
    {
        columns_ = columns;
        rows_ = rows;
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(p, option, index);
        if (!columns_ && !rows_)
            return;
        QStyleOptionViewItem o = option;
        const QColor line(static_cast<QRgb>(
            view_.style()->styleHint(QStyle::SH_Table_GridLineColor, &o, &view_)));
        p->save();
        p->setPen(line);
        const QRect r = option.rect;
        if (columns_)
            p->drawLine(r.topRight(), r.bottomRight());
        if (rows_)
            p->drawLine(r.bottomLeft(), r.bottomRight());
        p->restore();
    }

private:
    QTableView& view_;
    bool columns_ = false, rows_ = false;
};

// ---- Columns -------------------------------------------------------------------------------

void TDBGridColumn::SetFieldName(const QString& name)
{
    fieldName_ = name;
    grid_.ColumnsChanged();
}

int TDBGridColumn::Width() const { return width_; }

void TDBGridColumn::SetWidth(int w)
{
    width_ = w;
    grid_.setColumnWidth(index_, w);
}

// ---- The grid ------------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* parent, int columnCount)
    : QTableView(parent), model_(new TDBGridModel(*this)), lines_(new TDBGridLines(*this))
{
    setItemDelegate(lines_);
    for (int i = 0; i < columnCount; ++i)
        Columns.cols_.push_back(std::unique_ptr<TDBGridColumn>(new TDBGridColumn(*this, i)));
    setModel(model_);
    QFont title(QStringLiteral("Tahoma"));
    title.setPixelSize(11);
    horizontalHeader()->setFont(title);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->setFixedWidth(12);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    for (int i = 0; i < columnCount; ++i)
        setColumnWidth(i, Columns[i]->Width());
    SetOptions(kDBGridDefaultOptions);
    // The data layer shows the wait cursor around the operations it runs on this thread.
    static const bool hooked = [] {
        SetWaitCursorHooks({[] { QApplication::setOverrideCursor(Qt::WaitCursor); },
                            [] { QApplication::restoreOverrideCursor(); }});
        return true;
    }();
    (void)hooked;
}

TDBGrid::~TDBGrid()
{
    if (source_ != nullptr)
        source_->RemoveLink(this);
}

TFDQuery* TDBGrid::DataSet() const noexcept
{
    return source_ ? source_->ActiveDataSet() : nullptr;
}

void TDBGrid::SetDataSource(TDataSource* source)
{
    if (source == source_)
        return;
    if (source_ != nullptr)
        source_->RemoveLink(this);
    source_ = source;
    if (source_ != nullptr)
        source_->AddLink(this);
    DataSetChanged();
}

void TDBGrid::SetOptions(TDBGridOptions options)
{
    if (!(options & dgEditing) && model_->state_ != TState::Browse)
        Cancel();
    options_ = options;
    setEditTriggers(Has(dgEditing) ? QAbstractItemView::DoubleClicked |
                                         QAbstractItemView::EditKeyPressed |
                                         QAbstractItemView::AnyKeyPressed
                                   : QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setVisible(Has(dgTitles));
    verticalHeader()->setVisible(Has(dgIndicator));
    horizontalHeader()->setSectionResizeMode(Has(dgColumnResize) ? QHeaderView::Interactive
                                                                 : QHeaderView::Fixed);
    const bool cols = Has(dgColLines), rows = Has(dgRowLines);
    setShowGrid(cols && rows);
    lines_->SetLines(cols && !rows, rows && !cols);
    viewport()->update();
    setTabKeyNavigation(Has(dgTabs));
    horizontalHeader()->setSectionsClickable(Has(dgTitleClick));
    // The style lights up the title under the mouse only where this property says so.
    horizontalHeader()->setProperty("hotTrack", Has(dgTitleHotTrack));
    horizontalHeader()->style()->unpolish(horizontalHeader());
    horizontalHeader()->style()->polish(horizontalHeader());
    emit model_->layoutChanged();  // editable or not
}

TDBGrid::TState TDBGrid::State() const noexcept { return model_->state_; }

int TDBGrid::CurrentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

void TDBGrid::DataSetChanged()
{
    model_->Reset();
    model_->SetCurrent(model_->shown_ > 0 ? 0 : -1);
    if (model_->shown_ > 0)
        setCurrentIndex(model_->index(0, 0));
}

void TDBGrid::RowsFetched(int first, int count) { model_->Fetched(first, count); }

void TDBGrid::DataSourceDestroyed()
{
    source_ = nullptr;
    model_->Reset();
    model_->SetCurrent(-1);
}

void TDBGrid::ColumnsChanged()
{
    // Titles and bindings follow the columns' field names; widths stay as set.
    model_->Reset();
    for (int i = 0; i < Columns.Count(); ++i)
        setColumnWidth(i, Columns[i]->Width());
}

bool TDBGrid::Post()
{
    TDBGridModel& m = *model_;
    if (m.state_ == TState::Browse)
        return true;
    // A new row nothing was entered into is no row to write: it goes, as when it is left.
    if (m.state_ == TState::Insert && !m.modified_) {
        Cancel();
        return true;
    }
    TFDQuery* q = DataSet();
    if (q == nullptr) {
        m.Reset();
        return false;
    }
    try {
        if (m.state_ == TState::Edit)
            q->UpdateRecord(m.DataRow(m.editRow_), m.pending_);
        else
            q->InsertRecord(m.editRow_, m.pending_);
    } catch (...) {
        // The edit stays pending: the user can correct it or press Esc.
        Application->HandleException(std::current_exception());
        return false;
    }
    const int row = m.editRow_;
    m.EndEdit();
    emit m.dataChanged(m.index(row, 0), m.index(row, m.columnCount() - 1));
    emit m.headerDataChanged(Qt::Vertical, row, row);
    return true;
}

void TDBGrid::Cancel()
{
    TDBGridModel& m = *model_;
    if (m.state_ == TState::Browse)
        return;
    const int row = m.editRow_;
    if (m.state_ == TState::Insert) {
        // The view moves its cursor while the row goes; that move must not post anything.
        reverting_ = true;
        m.beginRemoveRows({}, row, row);
        m.EndEdit();
        --m.shown_;
        m.endRemoveRows();
        reverting_ = false;
        m.SetCurrent(CurrentRow());
    } else {
        m.EndEdit();
        emit m.dataChanged(m.index(row, 0), m.index(row, m.columnCount() - 1));
        emit m.headerDataChanged(Qt::Vertical, row, row);
    }
}

void TDBGrid::InsertRow() { StartInsert(std::max(0, CurrentRow())); }

void TDBGrid::AppendRow() { StartInsert(model_->shown_); }

void TDBGrid::StartInsert(int at)
{
    TFDQuery* q = DataSet();
    if (q == nullptr || !Has(dgEditing) || !Post())
        return;
    TDBGridModel& m = *model_;
    const int row = std::min(at, m.shown_);
    m.beginInsertRows({}, row, row);
    m.state_ = TState::Insert;
    m.editRow_ = row;
    m.pending_.assign(q->Fields().size(), std::nullopt);
    m.modified_ = false;
    ++m.shown_;
    m.endInsertRows();
    reverting_ = true;
    setCurrentIndex(m.index(row, std::max(0, currentIndex().column())));
    reverting_ = false;
    m.SetCurrent(row);
}

void TDBGrid::DeleteCurrentRow()
{
    TFDQuery* q = DataSet();
    const int row = CurrentRow();
    if (q == nullptr || row < 0 || !Has(dgEditing))
        return;
    TDBGridModel& m = *model_;
    if (m.state_ == TState::Insert && row == m.editRow_) {
        Cancel();
        return;
    }
    if (Has(dgConfirmDelete) &&
        QMessageBox::question(this, Application->Title, QStringLiteral("Delete record?"),
                              QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    if (!Post())
        return;
    try {
        q->DeleteRecord(m.DataRow(row));
    } catch (...) {
        Application->HandleException(std::current_exception());
        return;
    }
    reverting_ = true;
    m.beginRemoveRows({}, row, row);
    --m.shown_;
    m.endRemoveRows();
    reverting_ = false;
    m.SetCurrent(CurrentRow());
}

void TDBGrid::SetCurrentToNull()
{
    if (DataSet() != nullptr && currentIndex().isValid() && Has(dgEditing))
        model_->setData(currentIndex(), QVariant(), Qt::EditRole);
}

void TDBGrid::keyPressEvent(QKeyEvent* e)
{
    if (state() != QAbstractItemView::EditingState) {
        if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier) {
            InsertRow();
            return;
        }
        if (e->key() == Qt::Key_Delete && (e->modifiers() & Qt::ControlModifier)) {
            DeleteCurrentRow();
            return;
        }
        if (e->key() == Qt::Key_N && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
            SetCurrentToNull();
            return;
        }
        if (e->key() == Qt::Key_Escape) {
            Cancel();
            return;
        }
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && State() != TState::Browse) {
            Post();
            return;
        }
        // Down on the last row, with every row fetched, adds a new row at the end (not when
        // that last row is already a new row nothing was entered into).
        const TDBGridModel& m = *model_;
        if (e->key() == Qt::Key_Down && e->modifiers() == Qt::NoModifier &&
            CurrentRow() == m.shown_ - 1 && !m.canFetchMore({}) &&
            !(m.state_ == TState::Insert && !m.modified_)) {
            AppendRow();
            return;
        }
    }
    QTableView::keyPressEvent(e);
}

// Leaving the grid drops a new row nothing was typed into (focus moving into the grid's own
// cell editor is no leaving).
void TDBGrid::focusOutEvent(QFocusEvent* e)
{
    QTableView::focusOutEvent(e);
    const TDBGridModel& m = *model_;
    QWidget* now = QApplication::focusWidget();
    if (Has(dgCancelOnExit) && m.state_ == TState::Insert && !m.modified_ &&
        (now == nullptr || !isAncestorOf(now)))
        Cancel();
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (reverting_)
        return;
    TDBGridModel& m = *model_;
    // Leaving a new row nothing was entered into drops it, quietly.
    if (m.state_ == TState::Insert && !m.modified_ && current.row() != m.editRow_) {
        Cancel();
        return;
    }
    // Leaving a row posts its pending change; when the server refuses it, the cursor goes back.
    if (m.state_ != TState::Browse && current.row() != m.editRow_) {
        const int editRow = m.editRow_;
        if (!Post()) {
            reverting_ = true;
            setCurrentIndex(m.index(editRow, previous.isValid() ? previous.column() : 0));
            reverting_ = false;
            return;
        }
    }
    m.SetCurrent(current.row());
}
