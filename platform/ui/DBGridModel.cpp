#include "ui/DBGridModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QLocale>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>

namespace {

const QEvent::Type kRowsArrived = static_cast<QEvent::Type>(QEvent::registerEventType());

// While rows stream in, each insertion makes the view's row header recompute the position of
// every row it has (QHeaderView, O(rows shown)), whatever the number inserted. Takes therefore
// come at most once per an interval that grows with the rows shown — a tenth of a microsecond
// per row, at most half a second — so that this work stays a small, fixed share of the UI
// thread's time however large the result grows (a read of ten million rows that took every
// batch stalled the window for 170 ms at a time).
constexpr qint64 kTakeNsPerRowShown = 100;
constexpr qint64 kLongestTakeIntervalNs = 500'000'000;
// And what one take costs grows with the rows it takes (their copy into the data set, a header
// section each): at most this many at a time, the rest at the next turn of the event loop, so
// that the window is painted and answers input between them.
constexpr int kMostRowsPerTake = 131072;

}   // namespace

TDBGridModel::TDBGridModel(QObject* parent)
    : QAbstractTableModel(parent), takeTimer_(new QTimer(this)) {
    clock_.start();
    takeTimer_->setSingleShot(true);
    connect(takeTimer_, &QTimer::timeout, this, [this] { Arrived(); });
}

TDBGridModel::~TDBGridModel() {
    if (dataSet_ != nullptr) dataSet_->SetArrivalHook({});
}

// ---- What is shown -------------------------------------------------------------------------

void TDBGridModel::SetDataSet(TFDQuery* q) {
    if (dataSet_ != nullptr && dataSet_ != q) dataSet_->SetArrivalHook({});
    dataSet_ = q;
    nextTakeNs_ = 0;
    takeTimer_->stop();
    Reset();
    if (q != nullptr) {
        // Called on the reader's thread (or a job's): only a wake-up crosses, as a plain event.
        q->SetArrivalHook([this] {
            if (!arrivalPosted_.exchange(true))
                QCoreApplication::postEvent(this, new QEvent(kRowsArrived));
        });
        Arrived();
    }
    emit readStatusChanged();
}

bool TDBGridModel::event(QEvent* e) {
    if (e->type() != kRowsArrived) return QAbstractTableModel::event(e);
    arrivalPosted_.store(false);
    Arrived();
    return true;
}

// Rows the background reader brought are taken in here, on the UI thread: at once when the
// read is over (the last rows), otherwise not before the interval since the last take has
// passed (a single-shot timer takes them then).
void TDBGridModel::Arrived() {
    if (dataSet_ == nullptr) return;
    if (changing_ || dataSet_->Busy()) {
        // Inside a change, or while an operation of the data set runs: a little later, on the
        // one take timer (arrivals meanwhile do not start timers of their own).
        takeTimer_->start(5);
        return;
    }
    const qint64 now = clock_.nsecsElapsed();
    if (now < nextTakeNs_ && dataSet_->ReadingInBackground()) {
        if (!takeTimer_->isActive())
            takeTimer_->start(static_cast<int>((nextTakeNs_ - now + 999'999) / 1'000'000));
        return;
    }
    try {
        dataSet_->TakeArrived(kMostRowsPerTake);
    } catch (...) {
        emit errorOccurred(std::current_exception());
    }
    if (dataSet_ != nullptr && dataSet_->RowsWaiting()) {
        // More may wait: they come after the window's next turn.
        nextTakeNs_ = 0;
        takeTimer_->start(0);
    } else {
        nextTakeNs_ =
            clock_.nsecsElapsed() +
            std::min(kLongestTakeIntervalNs, kTakeNsPerRowShown * static_cast<qint64>(shown_));
    }
    emit readStatusChanged();
}

QString TDBGridModel::ReadStatus() const {
    if (dataSet_ == nullptr) return {};
    const QLocale english(QLocale::English);
    const int n = dataSet_->RecordCount();
    const QString rows =
        english.toString(n) + (n == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
    QString text;
    if (dataSet_->ReadingInBackground())
        text = QStringLiteral("reading\u2026 ") + rows;
    else if (const int from = dataSet_->ReadLaterFrom();
             from >= 0 && (dataSet_->FetchesByKey() || !dataSet_->AllFetched()))
        text = dataSet_->FetchesByKey()
                   ? rows + QStringLiteral("; past row %1 as the table is when read")
                                .arg(english.toString(from))
                   : rows + QStringLiteral(" read; more as you scroll");
    else
        text = rows;
    if (dataSet_->Stale()) text += QStringLiteral(" \u00b7 table changed, F5 reloads");
    return text;
}

std::vector<TFieldValue> TDBGridModel::KeyOf(int row) const {
    std::vector<TFieldValue> key;
    if (dataSet_ == nullptr || row < 0 || row >= shown_) return key;
    for (int f : keyFields_)
        key.push_back(ValueAt(row, f));
    return key;
}

void TDBGridModel::Refresh(int keyRow) {
    if (dataSet_ == nullptr || changing_ || !Post()) return;
    std::vector<TFieldValue> key = KeyOf(keyRow);
    try {
        dataSet_->Refresh();   // the data source resets this model on the way
    } catch (...) {
        emit errorOccurred(std::current_exception());
        return;
    }
    soughtKey_ = std::move(key);
    Seek(0);
    emit readStatusChanged();
}

void TDBGridModel::Seek(int from) {
    if (soughtKey_.empty() || dataSet_ == nullptr) return;
    for (int row = from; row < shown_; ++row) {
        if (KeyOf(row) == soughtKey_) {
            soughtKey_.clear();
            emit seekRow(row);
            return;
        }
    }
    if (dataSet_->AllFetched()) soughtKey_.clear();   // it is gone
}

void TDBGridModel::SetColumns(const QStringList& fieldNames) {
    fieldNames_ = fieldNames;
    Reset();
}

void TDBGridModel::SetEditable(bool editable) {
    if (!editable) Cancel();
    if (editable == editable_) return;
    // The cells' flags change; views ask for them again after a layout change.
    QScopedValueRollback<bool> changing(changing_, true);
    emit layoutAboutToBeChanged();
    editable_ = editable;
    emit layoutChanged();
}

void TDBGridModel::Reset() {
    QScopedValueRollback<bool> changing(changing_, true);
    beginResetModel();
    EndEdit();
    shown_ = dataSet_ ? dataSet_->RecordCount() : 0;
    fieldOf_.clear();
    keyFields_.clear();
    if (dataSet_ != nullptr)
        for (size_t f = 0; f < dataSet_->Fields().size(); ++f)
            if (dataSet_->Fields()[f].IsKey) keyFields_.push_back(static_cast<int>(f));
    for (const QString& name : fieldNames_)
        fieldOf_.push_back(dataSet_ && !name.isEmpty() ? dataSet_->FieldIndex(name.toStdString())
                                                       : -1);
    endResetModel();
    if (current_ >= shown_) current_ = -1;
}

void TDBGridModel::EndEdit() {
    state_ = TState::Browse;
    editRow_ = -1;
    pending_.clear();
    modified_ = false;
}

int TDBGridModel::FieldOf(int column) const {
    if (column < 0 || column >= static_cast<int>(fieldOf_.size())) return -1;
    return fieldOf_[static_cast<size_t>(column)];
}

int TDBGridModel::DataRow(int row) const {
    if (state_ == TState::Insert && row > editRow_) --row;
    if (deleted_.row >= 0 && row > deleted_.row) --row;
    return row;
}

TFieldValue TDBGridModel::ValueAt(int row, int field) const {
    if (state_ != TState::Browse && row == editRow_) return pending_[static_cast<size_t>(field)];
    if (row == deleted_.row) return deleted_.values[static_cast<size_t>(field)];
    return dataSet_->Value(DataRow(row), field);
}

std::vector<TFieldValue> TDBGridModel::RowValues(int row) const {
    if (state_ != TState::Browse && row == editRow_) return pending_;
    if (row == deleted_.row) return deleted_.values;
    std::vector<TFieldValue> v(dataSet_->Fields().size());
    for (size_t f = 0; f < v.size(); ++f)
        v[f] = dataSet_->Value(DataRow(row), static_cast<int>(f));
    return v;
}

void TDBGridModel::SetCurrentRow(int row) {
    const int old = current_;
    current_ = row;
    if (old == row) return;
    if (old >= 0 && old < shown_) emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && row < shown_) emit headerDataChanged(Qt::Vertical, row, row);
}

// ---- The model/view contract -------------------------------------------------------------

int TDBGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fieldNames_.size());
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != IsNullRole &&
        role != Qt::FontRole && role != Qt::TextAlignmentRole)
        return {};
    const int f = FieldOf(index.column());
    if (f < 0) return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(dataSet_->Fields()[static_cast<size_t>(f)].IsNumeric()
                                       ? Qt::AlignRight | Qt::AlignVCenter
                                       : Qt::AlignLeft | Qt::AlignVCenter);
    const TFieldValue v = ValueAt(index.row(), f);
    // NULL is shown apart from an empty string: "(NULL)", in italics (the view dims it).
    switch (role) {
        case Qt::DisplayRole:
            return v ? QString::fromStdString(*v) : QStringLiteral("(NULL)");
        case Qt::EditRole:
            return v ? QString::fromStdString(*v) : QString();
        case IsNullRole:
            return !v;
        case Qt::FontRole: {
            if (v) return {};
            QFont italic;   // only the italics: the rest comes from the view's font
            italic.setItalic(true);
            return italic;
        }
        default:
            return {};
    }
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        role != Qt::EditRole)
        return false;
    const int f = FieldOf(index.column());
    if (f < 0) return false;
    const TFieldValue v =
        value.isValid() ? TFieldValue(value.toString().toStdString()) : std::nullopt;
    if (state_ == TState::Browse) {
        // The value the cell already holds starts no edit.
        if (v == ValueAt(index.row(), f)) return true;
        pending_ = RowValues(index.row());
        editRow_ = index.row();
        state_ = TState::Edit;
    } else if (index.row() != editRow_) {
        return false;
    }
    pending_[static_cast<size_t>(f)] = v;
    modified_ = true;
    emit dataChanged(index, index);
    emit headerDataChanged(Qt::Vertical, editRow_, editRow_);
    return true;
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    if (index.isValid() && editable_ && FieldOf(index.column()) >= 0) fl |= Qt::ItemIsEditable;
    return fl;
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Horizontal)
        return section >= 0 && section < fieldNames_.size() ? fieldNames_[section] : QString();
    // The indicator column: the current row, and whether it is being edited or inserted.
    if (section == editRow_ && state_ == TState::Insert) return QStringLiteral("*");
    if (section == editRow_ && state_ == TState::Edit) return QStringLiteral("I");
    if (section == current_) return QStringLiteral("\u25B6");
    return QString();
}

bool TDBGridModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && dataSet_ != nullptr && !dataSet_->AllFetched() && !changing_;
}

void TDBGridModel::fetchMore(const QModelIndex& parent) {
    // Asked from inside the announcement of a change (rows fetched, a reset), the new rows
    // would be announced inside it: they wait for the next call.
    if (parent.isValid() || dataSet_ == nullptr || changing_) return;
    // Rows come by themselves meanwhile: the view at the last row asks again after every
    // insertion, and gets them at the pace of the arrivals' takes.
    if (dataSet_->ReadingInBackground()) {
        Arrived();
        return;
    }
    try {
        if (pagingFast_ && pagingFast_())
            dataSet_->FetchAhead();
        else
            dataSet_->FetchNext();
    } catch (...) {
        // Rows already shown stay; the error says why the rest cannot come.
        emit errorOccurred(std::current_exception());
    }
}

void TDBGridModel::FetchAll() {
    if (dataSet_ == nullptr || changing_) return;
    try {
        if (dataSet_->ReadingInBackground())
            dataSet_->TakeArrived();
        else
            dataSet_->FetchAll();
    } catch (...) {
        emit errorOccurred(std::current_exception());
    }
}

// Views submit when a cell editor is confirmed (Enter); a changed row is written then.
bool TDBGridModel::submit() {
    return Post();
}

void TDBGridModel::RowsFetched(int first, int count) {
    if (count <= 0) return;
    const int at = first + (state_ == TState::Insert && editRow_ <= first ? 1 : 0);
    {
        QScopedValueRollback<bool> changing(changing_, true);
        beginInsertRows({}, at, at + count - 1);
        shown_ += count;
        endInsertRows();
    }
    Seek(at);
}

// ---- Edit steps ----------------------------------------------------------------------------

void TDBGridModel::RowChanged(int row) {
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

void TDBGridModel::RemoveRow(int row) {
    // Views move their current index off the row while it goes.
    QScopedValueRollback<bool> changing(changing_, true);
    beginRemoveRows({}, row, row);
    if (state_ == TState::Insert && row == editRow_)
        EndEdit();
    else if (state_ != TState::Browse && editRow_ > row)
        --editRow_;
    --shown_;
    if (current_ == row)
        current_ = -1;
    else if (current_ > row)
        --current_;
    deleted_ = {};
    endRemoveRows();
}

bool TDBGridModel::Post() {
    if (state_ == TState::Browse) return true;
    // A new row nothing was entered into is no row to write: it goes, as when it is left.
    if (IsEmptyNewRow()) {
        Cancel();
        return true;
    }
    if (dataSet_ == nullptr) {
        Reset();
        return false;
    }
    try {
        if (state_ == TState::Edit)
            dataSet_->UpdateRecord(DataRow(editRow_), pending_);
        else
            dataSet_->InsertRecord(editRow_, pending_);
    } catch (...) {
        // The edit stays pending: the user can correct it or cancel it.
        emit errorOccurred(std::current_exception());
        return false;
    }
    const int row = editRow_;
    EndEdit();
    RowChanged(row);
    return true;
}

void TDBGridModel::Cancel() {
    if (state_ == TState::Browse) return;
    const int row = editRow_;
    if (state_ == TState::Insert) {
        RemoveRow(row);
        return;
    }
    EndEdit();
    RowChanged(row);
}

int TDBGridModel::StartInsert(int at) {
    if (dataSet_ == nullptr || !editable_ || !Post()) return -1;
    const int row = std::clamp(at, 0, shown_);
    QScopedValueRollback<bool> changing(changing_, true);
    beginInsertRows({}, row, row);
    state_ = TState::Insert;
    editRow_ = row;
    pending_.assign(dataSet_->Fields().size(), std::nullopt);
    modified_ = false;
    ++shown_;
    if (current_ >= row) ++current_;
    endInsertRows();
    return row;
}

bool TDBGridModel::DeleteRow(int row) {
    if (dataSet_ == nullptr || !editable_ || row < 0 || row >= shown_) return false;
    if (state_ == TState::Insert && row == editRow_) {
        Cancel();
        return true;
    }
    if (!Post()) return false;
    std::vector<TFieldValue> values = RowValues(row);
    try {
        dataSet_->DeleteRecord(DataRow(row));
    } catch (...) {
        emit errorOccurred(std::current_exception());
        return false;
    }
    // The data set has let the row go already; until its removal has been announced, the
    // view's rows still show it where it was.
    deleted_ = {row, std::move(values)};
    RemoveRow(row);
    return true;
}

void TDBGridModel::SetNull(const QModelIndex& index) {
    if (dataSet_ != nullptr && editable_ && index.isValid())
        setData(index, QVariant(), Qt::EditRole);
}
