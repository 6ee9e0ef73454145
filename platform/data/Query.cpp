#include "data/Query.h"

#include "data/DefinitionFiles.h"
#include "data/Errors.h"
#include "data/SqlText.h"
#include "data/UiWait.h"
#include "data/mysql/ArrayExecutor.h"
#include "data/mysql/ResultStream.h"
#include "data/mysql/RowWriter.h"
#include "data/mysql/Session.h"
#include "data/mysql/WriteSetEstimate.h"
#include "rtl/Thread.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

namespace {

// Sets a flag for its lifetime, whatever leaves the scope.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

}   // namespace

// The arrival hook of one data set, called from the background reader's thread and from
// whichever thread changed a table.
class TFDQueryNotifier {
public:
    void Set(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    void Call() {
        std::lock_guard lock(mutex_);
        if (hook_) hook_();
    }

private:
    std::mutex mutex_;
    std::function<void()> hook_;
};

namespace {

// Rows of some table changed through this process (a job's statement or array execution): the
// open results that began before are out of date, and their owners are told.
std::atomic<uint64_t> gChanges{0};

struct OpenResults {
    std::mutex mutex;
    std::vector<std::shared_ptr<TFDQueryNotifier>> list;
};

OpenResults& OpenResultsList() {
    static OpenResults open;
    return open;
}

void NoteTablesChanged() {
    gChanges.fetch_add(1);
    OpenResults& open = OpenResultsList();
    std::lock_guard lock(open.mutex);
    for (const auto& n : open.list)
        n->Call();
}

void Register(const std::shared_ptr<TFDQueryNotifier>& n) {
    OpenResults& open = OpenResultsList();
    std::lock_guard lock(open.mutex);
    open.list.push_back(n);
}

void Unregister(const std::shared_ptr<TFDQueryNotifier>& n) noexcept {
    OpenResults& open = OpenResultsList();
    std::lock_guard lock(open.mutex);
    open.list.erase(std::remove(open.list.begin(), open.list.end(), n), open.list.end());
}

}   // namespace

// ---- SQL text ----------------------------------------------------------------------------

void TFDQuery::SQLStrings::Clear() {
    lines_.Clear();
    q_.SqlChanged();
}

void TFDQuery::SQLStrings::Add(const std::string& line) {
    lines_.Add(line);
    q_.SqlChanged();
}

void TFDQuery::SQLStrings::SetText(const std::string& text) {
    lines_.SetText(text);
    q_.SqlChanged();
}

std::string TFDQuery::SQLStrings::Text() const {
    return lines_.Text();
}

TFDQuery::TFDQuery()
    : executor_(std::make_unique<drv::ArrayExecutor>()),
      notifier_(std::make_shared<TFDQueryNotifier>()) {}

TFDQuery::~TFDQuery() {
    Notify([](TFDDataSetObserver* o) { o->DataSetDestroyed(); });
    SetConnection(nullptr);
}

void TFDQuery::SqlChanged() {
    if (active_) Close();
    executor_->Reset();
    ParsedSql parsed = ParseParamMarkers(SQL.Text());
    parsedText_ = std::move(parsed.text);
    markers_ = std::move(parsed.markers);
    // Keep parameters (and their values) that survive the change; add new ones in order.
    TFDParams fresh;
    fresh.SetArraySize(Params.ArraySize());
    for (const auto& m : markers_)
        if (fresh.FindParam(m) == nullptr) fresh.Add(m);
    if (fresh.Count() != Params.Count() || [&] {
            for (int i = 0; i < fresh.Count(); ++i)
                if (!SameText(fresh[i].Name(), Params[i].Name())) return true;
            return false;
        }())
        Params = std::move(fresh);
}

void TFDQuery::SetConnection(TFDConnection* c) {
    if (c == connection_) return;
    if (connection_ != nullptr) {
        CloseResult(connection_->Connected() ? &connection_->Session() : nullptr);
        executor_->Reset();
        connection_->Detach(this);
    }
    connection_ = c;
    if (c != nullptr) c->Attach(this);
}

TFDConnection& TFDQuery::Conn() const {
    if (connection_ == nullptr) throw EFDException("Query has no connection");
    return *connection_;
}

void TFDQuery::SessionEnding(drv::Session& s, bool closing) noexcept {
    executor_->Reset();
    if (closing)
        CloseResult(&s);
    else if (result_)
        result_->SessionLost(s);
}

void TFDQuery::ConnectionGone() noexcept {
    CloseResult(nullptr);
    executor_->Reset();
    connection_ = nullptr;
}

void TFDQuery::CloseResult(drv::Session* s) noexcept {
    writer_.reset();
    Unregister(notifier_);
    if (result_) result_->Close(s);
    result_.reset();
    if (active_) {
        active_ = false;
        rows_.Clear();
        Notify([](TFDDataSetObserver* o) { o->DataSetClosed(); });
    }
}

// ---- Execution ---------------------------------------------------------------------------

std::vector<TFDParam*> TFDQuery::MarkerParams() {
    std::vector<TFDParam*> out;
    out.reserve(markers_.size());
    for (const auto& m : markers_) {
        TFDParam* p = Params.FindParam(m);
        if (p == nullptr) throw EFDException("Parameter '" + m + "' not found");
        if (p->DataType() == TFieldType::ftUnknown)
            p->ChangeType(TFieldType::ftString);   // all NULL: bound as text
        out.push_back(p);
    }
    return out;
}

void TFDQuery::ExecSQL() {
    if (markers_.empty()) {
        TFDConnection& c = Conn();
        drv::Session& s = c.Session();
        // A statement that may change a whole table goes with streaming replication on a
        // cluster node only when its write set may come near the ceiling: streaming costs time.
        const bool changes =
            FirstWordIs(parsedText_, "delete") || FirstWordIs(parsedText_, "update");
        drv::StreamingReplication sr(s, changes && drv::MayNearWriteSetCeiling(s, parsedText_));
        rowsAffected_ = c.ExecSQLDirect(parsedText_);
        if (rowsAffected_ > 0) NoteTablesChanged();
        return;
    }
    Execute(Params.ArraySize(), 0);
}

void TFDQuery::Execute(int ATimes, int AOffset) {
    if (parsedText_.find_first_not_of(" \t\r\n;") == std::string::npos)
        throw EFDException("Query has no SQL text");
    if (AOffset < 0) throw EFDException("Execute: the offset must not be negative");
    if (ATimes > Params.ArraySize() && !markers_.empty())
        throw EFDException("Execute: " + std::to_string(ATimes) +
                           " rows asked, but the parameters hold " +
                           std::to_string(Params.ArraySize()));
    rowsAffected_ = 0;
    if (ATimes <= AOffset) return;   // nothing to run: an empty array inserts nothing
    TFDConnection& c = Conn();
    drv::Session& s = c.Session();
    const std::vector<TFDParam*> ps = MarkerParams();
    TArrayDMLMode mode = ResourceOptions.ArrayDMLMode;
    if (mode == TArrayDMLMode::Auto)
        mode = s.BulkSupported() ? TArrayDMLMode::Bulk : TArrayDMLMode::MultiRowInsert;
    if (mode == TArrayDMLMode::MultiRowInsert && !FindValuesTuple(parsedText_))
        mode = TArrayDMLMode::RowByRow;
    if (ps.empty()) mode = TArrayDMLMode::RowByRow;
    if (mode == TArrayDMLMode::Bulk && !s.BulkSupported())
        throw EFDException("The server does not offer the bulk protocol");

    const int total = ATimes - AOffset;
    int done = 0;
    // One execution for the caller: all rows or none, whatever the number of pieces.
    const bool own = !c.InTransaction() && total > 1;
    drv::ArrayExecutor::Job job{parsedText_,
                                ps,
                                mode,
                                ResourceOptions.ArrayDMLSize > 0 ? ResourceOptions.ArrayDMLSize
                                                                 : std::numeric_limits<int>::max(),
                                AOffset,
                                ATimes,
                                own || c.InTransaction(),
                                [&](int rows) {
                                    done += rows;
                                    if (OnExecuteProgress) OnExecuteProgress(done, total);
                                }};
    // The cluster's write-set ceiling: a batch that could come near it goes in fragments. The
    // estimate takes the first row's size twice over (the write set carries keys and headers).
    bool large = false;
    if (s.GaleraNode() && s.MaxWriteSetBytes() != 0) {
        uint64_t row = 64;
        for (const TFDParam* p : ps)
            row += 2 * (1 + p->WireSize(AOffset));
        large = row * static_cast<uint64_t>(total) > s.MaxWriteSetBytes() / 4;
    }
    try {
        drv::StreamingReplication sr(s, large);
        std::optional<drv::TransactionGuard> tx;
        if (own) tx.emplace(s);
        rowsAffected_ = executor_->Run(s, job);
        if (tx) tx->Commit();
    } catch (const EFDConnectionLost&) {
        c.SessionLost();
        throw;
    }
    if (rowsAffected_ > 0) NoteTablesChanged();
}

// ---- Open result -------------------------------------------------------------------------

void TFDQuery::Open() {
    if (active_) return;
    if (!markers_.empty()) throw EFDException("Opening a query with parameters is not supported");
    RowStore rows;
    OpenResult(Conn().Session(), rows);
    rows_ = std::move(rows);
    Opened();
}

// The server's part of opening: the statement and its first rows, then the background reader.
void TFDQuery::OpenResult(drv::Session& s, RowStore& rows) {
    // Causal reads on a Galera node; nothing on a single server, where the query is the first
    // statement after the connect. The edit settings wait for the first edit (Write).
    s.PrepareForGridReads();
    auto result = std::make_unique<drv::ResultStream>();
    openedAt_ = gChanges.load();
    try {
        result->Open(s, parsedText_, FetchOptions.RowsetSize > 0 ? FetchOptions.RowsetSize : 50,
                     static_cast<size_t>(s.Definition().gridMemoryLimit), rows);
    } catch (const EFDConnectionLost&) {
        Conn().SessionLost();
        throw;
    } catch (...) {
        result->Close(&s);
        throw;
    }
    result->SetArrivalHook([n = notifier_] { n->Call(); });
    result_ = std::move(result);
}

void TFDQuery::Opened() {
    active_ = true;
    Register(notifier_);
    if (rows_.Count() > 0) Notify([&](TFDDataSetObserver* o) { o->RowsFetched(0, rows_.Count()); });
    Notify([](TFDDataSetObserver* o) { o->DataSetOpened(); });
}

void TFDQuery::Refresh() {
    if (busy_) throw EFDException("The data set is busy with another operation; try again");
    TFDConnection& c = Conn();
    Close();
    RowStore rows;
    {
        const BusyScope busy(busy_);
        std::atomic<drv::Session*> session{nullptr};
        RunWaitingOperation(session, [&] {
            drv::Session& s = c.Session();
            session = &s;
            OpenResult(s, rows);
        });
    }
    rows_ = std::move(rows);
    Opened();
}

const std::vector<TFDField>& TFDQuery::Fields() const noexcept {
    static const std::vector<TFDField> kNone;
    return result_ ? result_->Fields() : kNone;
}

bool TFDQuery::AllFetched() const noexcept {
    return !result_ || result_->AllFetched();
}

bool TFDQuery::ReadingInBackground() const noexcept {
    return result_ && result_->InBackground() && result_->BudgetRow() < 0;
}

bool TFDQuery::RowsWaiting() const noexcept {
    return result_ && result_->RowsWaiting();
}

int TFDQuery::ReadLaterFrom() const noexcept {
    return result_ ? result_->BudgetRow() : -1;
}

bool TFDQuery::FetchesByKey() const noexcept {
    return result_ && result_->WentByKey();
}

bool TFDQuery::Stale() const noexcept {
    return active_ && gChanges.load() != openedAt_;
}

void TFDQuery::SetArrivalHook(std::function<void()> hook) {
    notifier_->Set(std::move(hook));
}

int TFDQuery::Keep(RowStore& portion, int before) {
    const int got = portion.Count();
    rows_.Take(portion);
    if (got > 0) Notify([&](TFDDataSetObserver* o) { o->RowsFetched(before, got); });
    return got;
}

int TFDQuery::TakeArrived(int most) {
    if (!active_ || !result_ || busy_) return 0;
    RowStore got;
    const int before = RecordCount();
    try {
        result_->Take(got, most);
    } catch (const EFDConnectionLost&) {
        Keep(got, before);   // the rows read before the loss stay
        if (connection_ != nullptr) connection_->SessionLost();
        throw;
    } catch (...) {
        Keep(got, before);
        throw;
    }
    return Keep(got, before);
}

int TFDQuery::FetchNext(int count) {
    aheadPortion_ = 0;
    // While the UI thread waits for an operation of this data set, its timers still run: one
    // that asks for rows again gets none now (it would use the session under the operation).
    if (!active_ || busy_) return 0;
    const int taken = TakeArrived();
    if (taken > 0 || AllFetched()) return taken;
    if (count <= 0) count = FetchOptions.RowsetSize > 0 ? FetchOptions.RowsetSize : 50;
    TFDConnection& c = Conn();
    if (!result_->ByKey()) {
        // Reading on its own, or paused past the budget: asked, the rows come by themselves.
        if (result_->BudgetRow() >= 0) result_->Fetch(c.Session(), count, rows_);
        return 0;
    }
    return ReadPortion(
        [&](drv::Session& s, RowStore& portion) { result_->Fetch(s, count, portion); });
}

int TFDQuery::FetchAhead() {
    // Portions double up to a ceiling that keeps one portion's transient memory small.
    constexpr int kLargestPortion = 131072;
    const int usual = FetchOptions.RowsetSize > 0 ? FetchOptions.RowsetSize : 50;
    if (!result_ || !result_->ByKey()) return FetchNext(usual);
    const int portion = aheadPortion_ > 0 ? aheadPortion_ : usual;
    const int got = FetchNext(portion);
    aheadPortion_ = std::min(portion * 2, kLargestPortion);
    return got;
}

void TFDQuery::FetchAll() {
    aheadPortion_ = 0;
    if (!active_ || busy_) return;
    if (AllFetched()) {
        TakeArrived();
        return;
    }
    // A worker (or a thread with no UI wait): no helper thread is needed to keep anything
    // painted, so the rows are taken here as they arrive.
    if (!TThread::IsMainThread() || !CurrentUiWaitRunner()) {
        TakeAsTheyArrive();
        return;
    }
    ReadPortion([&](drv::Session& s, RowStore& portion) { result_->ReadAll(s, portion); });
}

// Every row left, taken into the data set batch by batch as the background reader publishes
// them (observers hear of each); a paused stream is asked to read on, and past the budget by
// key the portions are read here, on this thread, after the stream's last rows were taken.
// Between batches this thread sleeps on the reader's hand-over.
void TFDQuery::TakeAsTheyArrive() {
    result_->AskForAll();
    for (;;) {
        TakeArrived();
        if (!result_ || result_->AllFetched()) return;
        if (result_->ByKey() && !result_->InBackground()) {
            TakeArrived();   // the stream's last rows come before the portions
            if (!result_->ByKey()) continue;
            ReadPortion(
                [&](drv::Session& s, RowStore& portion) { result_->Fetch(s, 131072, portion); });
            continue;
        }
        result_->AskForAll();
        result_->WaitForArrival();
    }
}

// One read over the loader's connection into a store of its own: the session is opened afresh
// after a loss (portions by key go on over it), a Galera node's causal reads are set first (a
// read edits nothing), and on the UI thread the read runs inside the UI wait — opening, the
// settings and the read are each a round trip to a server that may not answer — while the grid
// may repaint the rows it already has. What came is taken into the data set afterwards, also
// when the read failed (the rows read before the failure stay): the stream's rows first (they
// come before the portions by key), then the portion. Returns the portion's rows.
int TFDQuery::ReadPortion(const std::function<void(drv::Session&, RowStore&)>& read) {
    TFDConnection& c = Conn();
    RowStore portion;
    try {
        const BusyScope busy(busy_);
        std::atomic<drv::Session*> session{nullptr};
        RunWaitingOperation(session, [&] {
            drv::Session& s = c.Session();
            session = &s;
            s.PrepareForGridReads();
            read(s, portion);
        });
    } catch (const EFDConnectionLost&) {
        c.SessionLost();
        TakeRows(portion);
        throw;
    } catch (...) {
        TakeRows(portion);
        throw;
    }
    return TakeRows(portion);
}

int TFDQuery::TakeRows(RowStore& portion) {
    std::exception_ptr failure;
    try {
        TakeArrived();
    } catch (...) {
        failure = std::current_exception();
    }
    const int got = Keep(portion, RecordCount());
    if (failure) std::rethrow_exception(failure);
    return got;
}

void TFDQuery::Close() {
    if (!active_) return;
    CloseResult(connection_ != nullptr && connection_->Connected() ? &connection_->Session()
                                                                   : nullptr);
}

int TFDQuery::FieldIndex(std::string_view name) const {
    const auto& fields = Fields();
    for (size_t i = 0; i < fields.size(); ++i)
        if (SameText(fields[i].FieldName, name)) return static_cast<int>(i);
    return -1;
}

TFieldValue TFDQuery::Value(int row, int field) const {
    if (row < 0 || row >= RecordCount() || field < 0 || field >= static_cast<int>(Fields().size()))
        throw EFDException("Row " + std::to_string(row) + ", field " + std::to_string(field) +
                           " is outside the result");
    return rows_.Value(row, field);
}

// ---- Live edits --------------------------------------------------------------------------

void TFDQuery::CheckEditable() const {
    if (!active_) throw EFDException("The data set is not open");
    if (drv::TableOf(Fields()).empty())
        throw EFDException("The result cannot be edited: it comes from no single table");
}

void TFDQuery::Write(const std::function<void(drv::Session&)>& write) {
    if (busy_) throw EFDException("The data set is busy with another operation; try again");
    // While rows still stream, the loader's connection is busy with them: writes go over a
    // second connection of the same definition, opened on first need. Otherwise (portions by
    // key, or a stream read to its end) over the loader's own, opened again if it was lost.
    TFDConnection* target = &Conn();
    const BusyScope busy(busy_);
    std::atomic<drv::Session*> session{nullptr};
    try {
        RunWaitingOperation(session, [&] {
            if (result_ && result_->InBackground()) {
                if (!writer_) writer_ = target->OpenSibling();
                target = writer_.get();
            }
            drv::Session& s = target->Session();
            session = &s;
            s.PrepareForEdits();
            write(s);
        });
    } catch (const EFDConnectionLost&) {
        target->SessionLost();
        throw;
    }
}

void TFDQuery::UpdateRecord(int row, const std::vector<TFieldValue>& typed) {
    CheckEditable();
    const auto& fields = Fields();
    if (typed.size() != fields.size()) throw EFDException("UpdateRecord: wrong number of values");
    // The values as the table has them ("5.0" typed into a whole-number field is 5).
    const std::vector<TFieldValue> values = drv::StoredValues(fields, typed);
    std::vector<TFieldValue> old;
    for (size_t f = 0; f < fields.size(); ++f)
        old.push_back(Value(row, static_cast<int>(f)));
    const drv::WriteStatement w = drv::UpdateStatement(fields, old, values);
    if (w.sql.empty()) return;   // nothing changed
    Write([&](drv::Session& s) { drv::Write(s, w); });
    result_->ForgetWrittenRow(old);
    result_->NoteWrittenRow(values);
    rows_.Replace(row, values);
}

int TFDQuery::InsertRecord(int beforeRow, const std::vector<TFieldValue>& typed) {
    CheckEditable();
    if (typed.size() != Fields().size()) throw EFDException("InsertRecord: wrong number of values");
    const std::vector<TFieldValue> values = drv::StoredValues(Fields(), typed);
    const drv::WriteStatement w = drv::InsertStatement(Fields(), values);
    Write([&](drv::Session& s) { drv::Write(s, w); });
    result_->NoteWrittenRow(values);
    const int at = std::clamp(beforeRow, 0, RecordCount());
    rows_.Insert(at, values);
    return at;
}

void TFDQuery::DeleteRecord(int row) {
    CheckEditable();
    std::vector<TFieldValue> old;
    for (size_t f = 0; f < Fields().size(); ++f)
        old.push_back(Value(row, static_cast<int>(f)));
    const drv::WriteStatement w = drv::DeleteStatement(Fields(), old);
    Write([&](drv::Session& s) { drv::Write(s, w); });
    result_->ForgetWrittenRow(old);
    rows_.Erase(row);
}

void TFDQuery::AddObserver(TFDDataSetObserver* o) {
    if (std::find(observers_.begin(), observers_.end(), o) == observers_.end())
        observers_.push_back(o);
}

void TFDQuery::RemoveObserver(TFDDataSetObserver* o) noexcept {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void TFDQuery::Notify(const std::function<void(TFDDataSetObserver*)>& f) {
    const auto copy = observers_;
    for (TFDDataSetObserver* o : copy)
        f(o);
}
