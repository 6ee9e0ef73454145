#include "ui/DBGrid.h"

#include "ui/Application.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cmath>

// ---- Drawing and editing cells -----------------------------------------------------------

// Draws each cell: the current row's band, NULL dimmed, the frame that marks the current cell
// while the grid has the focus, and the lines between cells. The view draws lines between
// columns and rows together or not at all; with only one of the two asked for, the delegate
// draws it on each cell's right or bottom edge instead.
class TDBGridDelegate : public QStyledItemDelegate {
public:
    explicit TDBGridDelegate(TDBGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}
    void SetLines(bool columns, bool rows) {
        columns_ = columns;
        rows_ = rows;
    }
    // Ctrl+Tab in an open editor goes on to the grid (which leaves it), not to the next cell.
    bool eventFilter(QObject* editor, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                (key->modifiers() & Qt::ControlModifier))
                return false;
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool current = index == grid_.currentIndex();
        if (index.row() == grid_.CurrentRow() && !current)
            p->fillRect(option.rect, grid_.CurrentRowColor());
        // The style's own focus mark (a dotted line, barely visible) gives way to the frame.
        QStyleOptionViewItem o = option;
        const bool focused = (o.state & QStyle::State_HasFocus) != 0;
        o.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(p, o, index);
        p->save();
        if (columns_ || rows_) {
            p->setPen(QColor(static_cast<QRgb>(
                grid_.style()->styleHint(QStyle::SH_Table_GridLineColor, &o, &grid_))));
            const QRect r = option.rect;
            if (columns_) p->drawLine(r.topRight(), r.bottomRight());
            if (rows_) p->drawLine(r.bottomLeft(), r.bottomRight());
        }
        if (focused && current) {
            QPen frame(grid_.FocusFrameColor(), kFrame);
            frame.setJoinStyle(Qt::MiterJoin);
            p->setPen(frame);
            p->setBrush(Qt::NoBrush);
            // The pen is centred on the path: inset by half its width, the frame lies inside.
            p->drawRect(
                QRectF(option.rect).adjusted(kFrame / 2, kFrame / 2, -kFrame / 2, -kFrame / 2));
        }
        p->restore();
    }

    // An editor closed without anything typed into it leaves the cell as it was: a NULL stays
    // NULL (its editor starts empty), where text typed and then deleted is an empty text.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && !line->isModified())
            return;
        QStyledItemDelegate::setModelData(editor, model, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(TDBGridModel::IsNullRole).toBool())
            option->palette.setColor(QPalette::Text, grid_.NullColor());
    }

private:
    static constexpr qreal kFrame = 2.0;   // the current cell's frame, in pixels
    TDBGrid& grid_;
    bool columns_ = false, rows_ = false;
};

// ---- Columns -------------------------------------------------------------------------------

void TDBGridColumn::SetFieldName(const QString& name) {
    fieldName_ = name;
    grid_.ColumnsChanged();
}

int TDBGridColumn::Width() const {
    return width_;
}

void TDBGridColumn::SetWidth(int w) {
    width_ = w;
    grid_.setColumnWidth(index_, w);
}

// ---- The grid ------------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* parent, int columnCount)
    : QTableView(parent), model_(new TDBGridModel(this)), delegate_(new TDBGridDelegate(*this)) {
    setItemDelegate(delegate_);
    for (int i = 0; i < columnCount; ++i)
        Columns.cols_.push_back(std::unique_ptr<TDBGridColumn>(new TDBGridColumn(*this, i)));
    setModel(model_);
    // The table view writes a row whenever the current row changes (it submits the model);
    // this grid decides that itself, since a refused write must keep the cursor on its row.
    disconnect(selectionModel(), SIGNAL(currentRowChanged(QModelIndex, QModelIndex)), model_,
               SLOT(submit()));
    // Paging fast — a key held down (its repeats), the scroll bar's slider dragged — fetches
    // portions that grow, so that the end of a large table is tens of round trips away.
    model_->SetPagingFast([this] { return keyRepeating_ || verticalScrollBar()->isSliderDown(); });
    connect(model_, &TDBGridModel::errorOccurred, this,
            [](const std::exception_ptr& error) { Application->HandleException(error); });
    // A row the model removed (a dropped new row, a deleted one) moves the current index;
    // the indicator follows it.
    connect(model_, &QAbstractItemModel::rowsRemoved, this,
            [this] { model_->SetCurrentRow(CurrentRow()); });
    // The row a refresh sought has come: it becomes the current row again.
    connect(model_, &TDBGridModel::seekRow, this,
            [this](int row) { MoveCurrentTo(row, std::max(0, currentIndex().column())); });
    footer_ = new QLabel(this);
    footer_->setObjectName(QStringLiteral("readStatus"));
    footer_->setIndent(3);
    QFont small(QStringLiteral("Tahoma"));
    small.setPixelSize(11);
    footer_->setFont(small);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, signal, this, &TDBGrid::UpdateFooter);
    connect(model_, &QAbstractItemModel::modelReset, this, &TDBGrid::UpdateFooter);
    connect(model_, &TDBGridModel::readStatusChanged, this, &TDBGrid::UpdateFooter);
    updateGeometries();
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
    ColumnsChanged();
    SetOptions(kDBGridDefaultOptions);
}

QString TDBGrid::ReadStatus() const {
    return footer_->text();
}

void TDBGrid::ShowReadingWhile(std::function<bool()> loading) {
    loading_ = std::move(loading);
    if (loadingTimer_ == nullptr) {
        loadingTimer_ = new QTimer(this);
        loadingTimer_->setInterval(100);
        connect(loadingTimer_, &QTimer::timeout, this, &TDBGrid::UpdateFooter);
    }
    loadingTimer_->start();
    UpdateFooter();
}

void TDBGrid::UpdateFooter() {
    if (footer_ == nullptr) return;
    const bool loading = loading_ && loading_();
    if (!loading && loadingTimer_ != nullptr) loadingTimer_->stop();
    const QString text =
        DataSet() == nullptr && loading ? QStringLiteral("reading\u2026") : model_->ReadStatus();
    if (text != footer_->text()) footer_->setText(text);
}

// The read status takes one line between the rows and the horizontal scroll bar.
void TDBGrid::updateGeometries() {
    QTableView::updateGeometries();
    if (footer_ == nullptr) return;   // not made yet (the view lays out while it is set up)
    const int h = footer_->sizeHint().height();
    const QMargins m = viewportMargins();
    if (m.bottom() != h) setViewportMargins(m.left(), m.top(), m.right(), h);
    const QRect v = viewport()->geometry();
    footer_->setGeometry(v.left() - m.left(), v.bottom() + 1, v.width() + m.left(), h);
}

void TDBGrid::Refresh() {
    if (DataSet() == nullptr) return;
    model_->Refresh(CurrentRow());
}

TDBGrid::~TDBGrid() {
    if (source_ != nullptr) source_->RemoveLink(this);
}

TFDQuery* TDBGrid::DataSet() const noexcept {
    return source_ ? source_->ActiveDataSet() : nullptr;
}

void TDBGrid::SetDataSource(TDataSource* source) {
    if (source == source_) return;
    if (source_ != nullptr) source_->RemoveLink(this);
    source_ = source;
    if (source_ != nullptr) source_->AddLink(this);
    DataSetChanged();
}

void TDBGrid::SetOptions(TDBGridOptions options) {
    options_ = options;
    model_->SetEditable(Has(dgEditing));
    setEditTriggers(Has(dgEditing)
                        ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed
                        : QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setVisible(Has(dgTitles));
    verticalHeader()->setVisible(Has(dgIndicator));
    horizontalHeader()->setSectionResizeMode(Has(dgColumnResize) ? QHeaderView::Interactive
                                                                 : QHeaderView::Fixed);
    const bool cols = Has(dgColLines), rows = Has(dgRowLines);
    setShowGrid(cols && rows);
    delegate_->SetLines(cols && !rows, rows && !cols);
    viewport()->update();
    setTabKeyNavigation(Has(dgTabs));
    horizontalHeader()->setSectionsClickable(Has(dgTitleClick));
    // The style lights up the title under the mouse only where this property says so.
    horizontalHeader()->setProperty("hotTrack", Has(dgTitleHotTrack));
    horizontalHeader()->style()->unpolish(horizontalHeader());
    horizontalHeader()->style()->polish(horizontalHeader());
}

namespace {

QColor Mixed(const QColor& a, const QColor& b, double towardB) {
    const auto mix = [towardB](int x, int y) {
        return static_cast<int>(std::lround(x + (y - x) * towardB));
    };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

}   // namespace

QColor TDBGrid::NullColor() const {
    return nullColor_.isValid()
               ? nullColor_
               : Mixed(palette().color(QPalette::Text), palette().color(QPalette::Base), 0.45);
}

void TDBGrid::SetNullColor(const QColor& c) {
    nullColor_ = c;
    viewport()->update();
}

QColor TDBGrid::FocusFrameColor() const {
    return focusFrameColor_.isValid() ? focusFrameColor_ : palette().color(QPalette::Text);
}

void TDBGrid::SetFocusFrameColor(const QColor& c) {
    focusFrameColor_ = c;
    viewport()->update();
}

QColor TDBGrid::CurrentRowColor() const {
    return currentRowColor_.isValid()
               ? currentRowColor_
               : Mixed(palette().color(QPalette::Base), palette().color(QPalette::Highlight), 0.12);
}

void TDBGrid::SetCurrentRowColor(const QColor& c) {
    currentRowColor_ = c;
    viewport()->update();
}

int TDBGrid::CurrentRow() const {
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void TDBGrid::DataSetChanged() {
    model_->SetDataSet(DataSet());
    const bool any = model_->rowCount() > 0;
    model_->SetCurrentRow(any ? 0 : -1);
    if (any) MoveCurrentTo(0, 0);
}

void TDBGrid::RowsFetched(int first, int count) {
    model_->RowsFetched(first, count);
    // The view lays out inserted rows at its next turn; the last rows of a read are laid out at
    // once, so that the moment the grid shows every row its scroll bar spans them all.
    if (TFDQuery* q = DataSet(); q != nullptr && q->AllFetched()) executeDelayedItemsLayout();
}

void TDBGrid::DataSourceDestroyed() {
    source_ = nullptr;
    model_->SetDataSet(nullptr);
    model_->SetCurrentRow(-1);
}

void TDBGrid::ColumnsChanged() {
    // Titles and bindings follow the columns' field names; widths stay as set.
    QStringList names;
    for (int i = 0; i < Columns.Count(); ++i)
        names << Columns[i]->FieldName();
    model_->SetColumns(names);
    for (int i = 0; i < Columns.Count(); ++i)
        setColumnWidth(i, Columns[i]->Width());
    // The reset took the current cell away; the row the indicator marks keeps it.
    if (model_->CurrentRow() >= 0 && model_->columnCount() > 0)
        MoveCurrentTo(model_->CurrentRow(), 0);
}

// The one place the grid moves its current cell itself: the view's index and the row the
// indicator marks go together, and no edit step follows the move.
void TDBGrid::MoveCurrentTo(int row, int column) {
    {
        QScopedValueRollback<bool> moving(moving_, true);
        setCurrentIndex(model_->index(row, column));
    }
    model_->SetCurrentRow(row);
}

bool TDBGrid::Post() {
    return model_->Post();
}

void TDBGrid::Cancel() {
    model_->Cancel();
}

void TDBGrid::InsertRow() {
    StartInsert(std::max(0, CurrentRow()));
}

void TDBGrid::AppendRow() {
    StartInsert(model_->rowCount());
}

void TDBGrid::StartInsert(int at) {
    if (!Has(dgEditing)) return;
    const int row = model_->StartInsert(at);
    if (row < 0) return;
    MoveCurrentTo(row, std::max(0, currentIndex().column()));
}

void TDBGrid::DeleteCurrentRow() {
    const int row = CurrentRow();
    if (DataSet() == nullptr || row < 0 || !Has(dgEditing)) return;
    // A new row is only dropped: nothing to ask about.
    const bool newRow = State() == TState::Insert && row == model_->EditRow();
    if (!newRow && Has(dgConfirmDelete) &&
        QMessageBox::question(this, Application->Title, QStringLiteral("Delete record?"),
                              QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    model_->DeleteRow(row);
}

void TDBGrid::SetCurrentToNull() {
    if (DataSet() != nullptr && currentIndex().isValid() && Has(dgEditing))
        model_->SetNull(currentIndex());
}

void TDBGrid::keyPressEvent(QKeyEvent* e) {
    // Ctrl+Tab and Ctrl+Shift+Tab leave the grid for the next or previous control of the
    // window, as in Qt's own item views; Tab stays among the cells (dgTabs).
    if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) &&
        (e->modifiers() & Qt::ControlModifier)) {
        const bool back = e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier);
        // Without tab navigation the view hands the move on to the window's focus chain.
        setTabKeyNavigation(false);
        focusNextPrevChild(!back);
        setTabKeyNavigation(Has(dgTabs));
        return;
    }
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
        if (e->key() == Qt::Key_F5 && e->modifiers() == Qt::NoModifier) {
            Refresh();
            return;
        }
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
            State() != TState::Browse) {
            Post();
            return;
        }
        // Down on the last row, with every row fetched, adds a new row at the end (not when
        // that last row is already a new row nothing was entered into).
        if (e->key() == Qt::Key_Down && e->modifiers() == Qt::NoModifier &&
            CurrentRow() == model_->rowCount() - 1 && !model_->canFetchMore({}) &&
            !model_->IsEmptyNewRow()) {
            AppendRow();
            return;
        }
    }
    const QScopedValueRollback<bool> repeating(keyRepeating_, e->isAutoRepeat());
    QTableView::keyPressEvent(e);
}

void TDBGrid::mousePressEvent(QMouseEvent* e) {
    const QModelIndex at = indexAt(e->position().toPoint());
    if (at.isValid() && !LeaveRowFor(at.row())) {
        e->accept();
        return;
    }
    QTableView::mousePressEvent(e);
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // Ctrl+End goes to the last row of the whole result, not of the rows fetched so far.
    if (action == MoveEnd && (modifiers & Qt::ControlModifier)) model_->FetchAll();
    const QModelIndex to = QTableView::moveCursor(action, modifiers);
    if (to.isValid() && !LeaveRowFor(to.row())) return currentIndex();
    return to;
}

// Before a key or a click moves the current cell to another row: the change pending on the
// row being left is written first, with what its open cell editor holds. When that is refused
// nothing moves, so the current cell and its highlight stay together on the row that failed.
bool TDBGrid::LeaveRowFor(int row) {
    if (row == CurrentRow()) return true;
    if (QWidget* editor = indexWidget(currentIndex()); editor != nullptr && state() == EditingState)
        commitData(editor);
    if (State() == TState::Browse || row == model_->EditRow()) return true;
    // A new row nothing was entered into is dropped once the cursor has left it.
    if (model_->IsEmptyNewRow()) return true;
    return model_->Post();
}

// Leaving the grid drops a new row nothing was typed into (focus moving into the grid's own
// cell editor is no leaving).
void TDBGrid::focusOutEvent(QFocusEvent* e) {
    QTableView::focusOutEvent(e);
    QWidget* now = QApplication::focusWidget();
    if (Has(dgCancelOnExit) && model_->IsEmptyNewRow() && (now == nullptr || !isAncestorOf(now)))
        Cancel();
}

// The editor confirmed with Enter submits the model: the changed row is written. An editor
// closed because the current cell moved to another row leaves that write to currentChanged.
void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    if (following_ && hint == QAbstractItemDelegate::SubmitModelCache)
        hint = QAbstractItemDelegate::NoHint;
    QTableView::closeEditor(editor, hint);
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    {
        QScopedValueRollback<bool> following(following_, true);
        QTableView::currentChanged(current, previous);
    }
    // The current row's band moves with it.
    if (current.row() != previous.row()) viewport()->update();
    if (moving_ || model_->Changing()) return;
    // Leaving a new row nothing was entered into drops it, quietly.
    if (model_->IsEmptyNewRow() && current.row() != model_->EditRow()) {
        Cancel();
        return;
    }
    // Leaving a row posts its pending change; when the server refuses it, the cursor goes back.
    if (State() != TState::Browse && current.row() != model_->EditRow()) {
        const int editRow = model_->EditRow();
        if (!Post()) {
            MoveCurrentTo(editRow, previous.isValid() ? previous.column() : 0);
            return;
        }
    }
    model_->SetCurrentRow(current.row());
}
