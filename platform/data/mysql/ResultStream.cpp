#include "data/mysql/ResultStream.h"

#include "data/Errors.h"
#include "data/SqlText.h"
#include "data/mysql/ClientLib.h"
#include "data/mysql/ClientTypes.h"
#include "data/mysql/RowWriter.h"
#include "data/mysql/Session.h"
#include "data/mysql/Statement.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

namespace drv {

namespace {

// A batch goes to the owner once it holds this many rows, or once it is this old: the first
// keeps the hand-overs few while the network is fast, the second keeps rows coming into view
// while it is slow.
constexpr int kBatchRows = 16384;
constexpr auto kBatchAge = std::chrono::milliseconds(4);

std::vector<TFDField> FieldsOf(const ClientLib& lib, MYSQL_RES* res) {
    std::vector<TFDField> out;
    const unsigned n = lib.mysql_num_fields(res);
    MYSQL_FIELD* fs = lib.mysql_fetch_fields(res);
    for (unsigned i = 0; i < n; ++i) {
        TFDField f;
        f.FieldName.assign(fs[i].name, fs[i].name_length);
        f.OriginName.assign(fs[i].org_name, fs[i].org_name_length);
        f.Table.assign(fs[i].org_table, fs[i].org_table_length);
        f.Database.assign(fs[i].db, fs[i].db_length);
        f.Kind = FieldKindOf(fs[i].type);
        f.Flags = fs[i].flags;
        f.Length = fs[i].length;
        f.IsKey = (fs[i].flags & PRI_KEY_FLAG) != 0 && !f.Table.empty();
        out.push_back(std::move(f));
    }
    return out;
}

// Binds the result columns as text into buffers sized by the longest value of the portion.
struct ResultBuffers {
    std::vector<MYSQL_BIND> binds;
    std::vector<std::vector<char>> data;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
};

// A whole number as text, read without the locale and without exceptions: the whole text
// must be the number (false otherwise, `out` untouched).
template <typename Int>
bool WholeNumber(std::string_view text, Int& out) noexcept {
    const char* end = text.data() + text.size();
    Int v{};
    const auto [at, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || at != end || text.empty()) return false;
    out = v;
    return true;
}

// The key as the server writes it back: whole numbers without blanks, sign or leading zeros.
// A text that is no whole number stays as it is (it matches no key the server sends).
std::string NormalKey(const TFDField& key, std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    text = first == std::string_view::npos ? std::string_view() : text.substr(first);
    text = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if ((key.Flags & UNSIGNED_FLAG) != 0) {
        unsigned long long u = 0;
        if (WholeNumber(text, u)) return std::to_string(u);
    } else {
        long long n = 0;
        if (WholeNumber(text, n)) return std::to_string(n);
    }
    return std::string(text);
}

}   // namespace

ResultStream::ResultStream() = default;

ResultStream::~ResultStream() {
    Close(nullptr);
}

size_t ResultStream::DefaultBudget() noexcept {
    constexpr size_t kCeiling = size_t{2} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return kCeiling;
    return std::min(kCeiling, static_cast<size_t>(pages) * static_cast<size_t>(page) / 4);
}

void ResultStream::Open(Session& s, const std::string& sql, int firstRows, size_t budgetBytes,
                        RowStore& rows) {
    const AwaitingReply waiting(s);
    const ClientLib& lib = s.Lib();
    MYSQL* m = s.Handle();
    sql_ = sql;
    session_ = &s;
    budget_ = budgetBytes != 0 ? budgetBytes : DefaultBudget();
    bytes_ = 0;
    readRows_ = 0;
    ascending_ = true;
    // The text on the wire is the query as its owner wrote it.
    if (lib.mysql_real_query(m, sql.data(), sql.size()) != 0) s.ThrowError("query");
    MYSQL_RES* res = lib.mysql_use_result(m);
    if (res == nullptr) {
        if (lib.mysql_errno(m) != 0) s.ThrowError("query");
        throw EFDException("The statement returned no result set");
    }
    result_ = res;
    streamThread_ = s.ThreadId();
    fields_ = FieldsOf(lib, res);
    keyField_ = -1;
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (!fields_[f].IsKey) continue;
        if (keyField_ >= 0 || !fields_[f].IsInteger() || (fields_[f].Flags & UNSIGNED_FLAG)) {
            keyField_ = -1;   // several key columns, or not a signed whole number: no portions
            break;
        }
        keyField_ = static_cast<int>(f);
    }
    bool more = true;
    try {
        for (int i = 0; i < firstRows && more; ++i)
            more = ReadRow(rows);
    } catch (...) {
        lib.mysql_free_result(result_);
        result_ = nullptr;
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
        requested_ = 0;
        budgetRow_ = -1;
        wentByKey_ = false;
        phase_ = more ? Phase::Reading : Phase::Done;
        readerEnded_ = !more;
    }
    if (!more) return;   // ReadRow freed the finished result
    reader_ = std::thread([this] { ReadOn(); });
}

// Reads one row of the stream into `into`; false at the end of the result (which is freed
// then). Throws the error a stream that breaks off leaves, unless the break is a stop asked for.
bool ResultStream::ReadRow(RowStore& into) {
    const ClientLib& lib = session_->Lib();
    MYSQL_ROW row = lib.mysql_fetch_row(result_);
    if (row == nullptr) {
        MYSQL* m = session_->Handle();
        const unsigned err = lib.mysql_errno(m);
        std::string state = lib.mysql_sqlstate(m), msg = lib.mysql_error(m);
        lib.mysql_free_result(result_);
        result_ = nullptr;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            stopping = stop_;
        }
        if (err != 0 && !stopping) {
            if (session_->GivenUp()) ThrowNativeError(2013, "HY000", session_->GivenUpMessage());
            ThrowNativeError(err, state, msg);
        }
        return false;
    }
    const size_t nf = fields_.size();
    const unsigned long* lengths = lib.mysql_fetch_lengths(result_);
    into.Append(row, lengths, nf);
    size_t bytes = sizeof(uint64_t);
    for (size_t f = 0; f < nf; ++f)
        bytes += sizeof(uint32_t) + (row[f] ? lengths[f] : 0);
    bytes_ += bytes;
    if (keyField_ >= 0 && ascending_) {
        // A key that is no whole number as the server writes one (NULL, anything else) ends
        // the hope of going on by key, as does one that does not ascend.
        const size_t kf = static_cast<size_t>(keyField_);
        long long key = 0;
        if (row[kf] == nullptr || !WholeNumber(std::string_view(row[kf], lengths[kf]), key) ||
            (readRows_ > 0 && key <= lastKeyNumber_))
            ascending_ = false;
        lastKeyNumber_ = key;
    }
    ++readRows_;
    return true;
}

void ResultStream::ReadOn() {
    RowStore batch;
    auto published = std::chrono::steady_clock::now();
    int allowance = -1;   // rows a paused stream may still read; -1 while not paused
    bool byKey = false;
    std::exception_ptr failure;
    // Reading waits for the server (the liveness watch looks at it); a paused stream does not.
    std::optional<AwaitingReply> reading(std::in_place, *session_);
    try {
        for (;;) {
            if (allowance == 0) {
                Publish(batch, false);
                reading.reset();
                std::unique_lock lock(mutex_);
                waitingToBeAsked_ = true;
                arrival_.notify_all();
                wake_.wait(lock, [&] { return stop_ || requested_ > 0; });
                waitingToBeAsked_ = false;
                reading.emplace(*session_);
                if (stop_) break;
                allowance = requested_;
                requested_ = 0;
                continue;
            }
            if (!ReadRow(batch)) break;
            // Rows a paused stream was asked for go out in batches like any others (all of
            // them, for FetchAll, are many).
            if (allowance > 0) {
                --allowance;
            } else if (bytes_ >= budget_ && allowance < 0) {
                byKey = EndByKey();
                std::lock_guard lock(mutex_);
                budgetRow_ = readRows_;
                if (byKey) {
                    phase_ = Phase::ByKey;
                    wentByKey_ = true;
                    lastKey_ = std::to_string(lastKeyNumber_);
                    break;
                }
                phase_ = Phase::Paused;
                allowance = 0;
                continue;
            }
            if ((readRows_ & 255) == 0) {
                const auto now = std::chrono::steady_clock::now();
                if (batch.Count() >= kBatchRows || now - published >= kBatchAge) {
                    Publish(batch, false);
                    published = now;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (result_ != nullptr) {
        // Stopped: the statement was ended on the server first, so this reads little.
        session_->Lib().mysql_free_result(result_);
        result_ = nullptr;
    }
    std::lock_guard lock(mutex_);
    if (failure && !stop_) failure_ = failure;
    if (phase_ != Phase::ByKey) phase_ = Phase::Done;
    readerEnded_ = true;
    PublishLocked(batch, true);
}

void ResultStream::Publish(RowStore& batch, bool last) {
    std::lock_guard lock(mutex_);
    PublishLocked(batch, last);
}

// Batches wait as they are (no copy on the reader's side); the owner takes one or more.
void ResultStream::PublishLocked(RowStore& batch, bool last) {
    if (batch.Count() > 0) {
        arrived_.push_back(std::move(batch));
        batch = RowStore();
    }
    if (!arrived_.empty() || last) arrival_.notify_all();
    // The read's end is told even when rows told of earlier still wait: an owner that takes
    // them at its own pace learns at once that nothing more will come.
    if ((!signalled_ || last) && (!arrived_.empty() || last) && hook_) {
        signalled_ = true;
        hook_();
    }
}

// At the budget: the result carries its table's whole primary key, one whole-number column
// whose values came in ascending order, so the rows past this one are found by key; the stream's
// statement is ended and what it had sent after this row is dropped. False when the rows cannot
// be found so (the stream then pauses).
bool ResultStream::EndByKey() {
    if (keyField_ < 0 || !ascending_ || readRows_ == 0 || !IsPlainSelect(WithoutTerminator(sql_)))
        return false;
    try {
        std::unique_ptr<Session> side = Session::Open(session_->Definition());
        const ClientLib& lib = side->Lib();
        const TFDField& key = fields_[static_cast<size_t>(keyField_)];
        // One key column in the result may still be one part of a longer key.
        Statement parts(*side,
                        "SELECT COUNT(*) FROM information_schema.KEY_COLUMN_USAGE WHERE "
                        "CONSTRAINT_NAME = 'PRIMARY' AND TABLE_SCHEMA = ? AND TABLE_NAME = ?");
        const TFieldValue db = key.Database, name = key.Table;   // the binds point into these
        RowBinds binds(2);
        binds.SetText(0, db);
        binds.SetText(1, name);
        parts.Bind(binds.Data());
        parts.Run();
        long long count = 0;
        MYSQL_BIND out{};
        out.buffer_type = MYSQL_TYPE_LONGLONG;
        out.buffer = &count;
        if (lib.mysql_stmt_bind_result(parts.Handle(), &out) != 0 ||
            lib.mysql_stmt_fetch(parts.Handle()) != 0 || count != 1)
            return false;
        lib.mysql_stmt_free_result(parts.Handle());
        side->ExecBestEffort("KILL QUERY " + std::to_string(streamThread_));
    } catch (const EFDException&) {
        return false;   // no side session: the stream pauses instead
    }
    const ClientLib& lib = session_->Lib();
    while (lib.mysql_fetch_row(result_) != nullptr) {
    }
    lib.mysql_free_result(result_);
    result_ = nullptr;
    return true;
}

void ResultStream::SetArrivalHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
    signalled_ = false;
}

int ResultStream::Take(RowStore& rows, int most) {
    std::vector<RowStore> got;
    std::exception_ptr failure;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        int n = 0;
        while (!arrived_.empty() && (n == 0 || n + arrived_.front().Count() <= most)) {
            n += arrived_.front().Count();
            got.push_back(std::move(arrived_.front()));
            arrived_.pop_front();
        }
        signalled_ = false;
        if (arrived_.empty()) {
            failure = failure_;
            failure_ = nullptr;
        }
        ended = readerEnded_;
    }
    // A reader that has ended is joined here, by its owner: what it did happens before
    // whatever the owner does next (down to the process's exit with the result still open).
    if (ended) JoinReader();
    int n = 0;
    for (RowStore& batch : got) {
        n += batch.Count();
        rows.Take(batch);
    }
    if (failure) std::rethrow_exception(failure);
    return n;
}

bool ResultStream::AllFetched() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Done && readerEnded_ && arrived_.empty() && !failure_;
}

bool ResultStream::RowsWaiting() const {
    std::lock_guard lock(mutex_);
    return !arrived_.empty();
}

bool ResultStream::InBackground() const {
    std::lock_guard lock(mutex_);
    return !readerEnded_;
}

bool ResultStream::ByKey() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::ByKey;
}

bool ResultStream::WentByKey() const {
    std::lock_guard lock(mutex_);
    return wentByKey_;
}

int ResultStream::BudgetRow() const {
    std::lock_guard lock(mutex_);
    return budgetRow_;
}

int ResultStream::Fetch(Session& s, int count, RowStore& rows) {
    if (count <= 0) return 0;
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Paused) {
            requested_ += count;
            wake_.notify_all();
            return 0;
        }
        if (phase_ != Phase::ByKey) return 0;   // rows come by themselves, or none are left
    }
    JoinReader();
    return FetchKeyed(s, count, rows);
}

void ResultStream::AskForAll() {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Paused) {
        requested_ = std::numeric_limits<int>::max();
        wake_.notify_all();
    }
}

void ResultStream::WaitForArrival() const {
    std::unique_lock lock(mutex_);
    arrival_.wait(lock, [&] {
        return !arrived_.empty() || failure_ || readerEnded_ ||
               (waitingToBeAsked_ && requested_ == 0);
    });
}

void ResultStream::ReadAll(Session& s, RowStore& rows) {
    AskForAll();
    JoinReader();
    int got = 0;
    do {
        got = Fetch(s, 131072, rows);
    } while (got > 0 || ByKey());
}

void ResultStream::JoinReader() noexcept {
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

void ResultStream::PreparePortions(Session& s) {
    const std::string qkey =
        "`rv_portion`." + QuoteIdent(fields_[static_cast<size_t>(keyField_)].FieldName);
    // A derived table kept as one (derived_merge off) would be built whole for every portion.
    s.ExecBestEffort("SET SESSION optimizer_switch = 'derived_merge=on'");
    next_ = std::make_unique<Statement>(s, "SELECT * FROM (" + WithoutTerminator(sql_) +
                                               ") AS `rv_portion` WHERE " + qkey +
                                               " > ? ORDER BY " + qkey + " LIMIT ?");
}

int ResultStream::FetchKeyed(Session& s, int count, RowStore& rows) {
    const AwaitingReply waiting(s);
    const ClientLib& lib = s.Lib();
    if (!next_) PreparePortions(s);   // first, or again over a fresh session
    Statement& st = *next_;
    long long limit = count;
    long long keyNumber = 0;
    if (!WholeNumber(std::string_view(lastKey_), keyNumber))
        throw EFDException("The result's key '" + lastKey_ + "' is no whole number");
    MYSQL_BIND params[2]{};
    params[0].buffer_type = MYSQL_TYPE_LONGLONG;
    params[0].buffer = &keyNumber;
    params[1].buffer_type = MYSQL_TYPE_LONGLONG;
    params[1].buffer = &limit;
    st.Bind(params);
    st.Run();
    MYSQL_STMT* h = st.Handle();
    // Read the whole portion at once: the statement is over on the server before the first
    // row is looked at.
    my_bool updateMax = 1;
    lib.mysql_stmt_attr_set(h, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMax);
    if (lib.mysql_stmt_store_result(h) != 0) st.Throw();
    const size_t nf = fields_.size();
    ResultBuffers buf;
    buf.binds.assign(nf, MYSQL_BIND{});
    buf.data.resize(nf);
    buf.lengths.assign(nf, 0);
    buf.nulls.assign(nf, 0);
    MYSQL_RES* meta = lib.mysql_stmt_result_metadata(h);
    MYSQL_FIELD* mf = meta ? lib.mysql_fetch_fields(meta) : nullptr;
    for (size_t f = 0; f < nf; ++f) {
        // Numbers as text need room beyond their binary size; max_length counts text.
        const size_t room = (mf ? std::max<size_t>(mf[f].max_length, 64) : 64) + 1;
        buf.data[f].resize(room);
        MYSQL_BIND& b = buf.binds[f];
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buf.data[f].data();
        b.buffer_length = static_cast<unsigned long>(room);
        b.length = &buf.lengths[f];
        b.is_null = &buf.nulls[f];
    }
    if (meta) lib.mysql_free_result(meta);
    if (lib.mysql_stmt_bind_result(h, buf.binds.data()) != 0) {
        lib.mysql_stmt_free_result(h);
        st.Throw();
    }
    std::vector<const char*> ptrs(nf);
    const size_t k = static_cast<size_t>(keyField_);
    int got = 0, read = 0;
    for (;;) {
        const int r = lib.mysql_stmt_fetch(h);
        if (r == MYSQL_NO_DATA) break;
        if (r != 0 && r != MYSQL_DATA_TRUNCATED) {
            lib.mysql_stmt_free_result(h);
            st.Throw();
        }
        ++read;
        lastKey_.assign(buf.data[k].data(), buf.lengths[k]);
        if (!written_.empty() && written_.erase(NormalKey(fields_[k], lastKey_)) != 0)
            continue;   // shown already: this result's own edit wrote it
        for (size_t f = 0; f < nf; ++f)
            ptrs[f] = buf.nulls[f] ? nullptr : buf.data[f].data();
        rows.Append(ptrs.data(), buf.lengths.data(), nf);
        ++got;
    }
    lib.mysql_stmt_free_result(h);
    if (read < count) {
        next_.reset();
        written_.clear();
        std::lock_guard lock(mutex_);
        phase_ = Phase::Done;
    }
    return got;
}

// Kept while the stream still reads too: should the read go on by key past the budget, a
// row this result's edit wrote ahead of the stream's last row would otherwise come twice.
void ResultStream::NoteWrittenRow(const std::vector<TFieldValue>& values) {
    if (keyField_ < 0 || AllFetched() || static_cast<size_t>(keyField_) >= values.size()) return;
    if (const TFieldValue& k = values[static_cast<size_t>(keyField_)])
        written_.insert(NormalKey(fields_[static_cast<size_t>(keyField_)], *k));
}

void ResultStream::ForgetWrittenRow(const std::vector<TFieldValue>& values) {
    if (keyField_ < 0 || static_cast<size_t>(keyField_) >= values.size()) return;
    if (const TFieldValue& k = values[static_cast<size_t>(keyField_)])
        written_.erase(NormalKey(fields_[static_cast<size_t>(keyField_)], *k));
}

void ResultStream::StopReader(Session* s) noexcept {
    if (!reader_.joinable()) return;
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        running = !readerEnded_;
        wake_.notify_all();
    }
    if (running) {
        // The statement still runs (or waits for a paused reader): end it on the server, so that
        // the reader's last read returns at once.
        Session& over = s != nullptr ? *s : *session_;
        try {
            std::unique_ptr<Session> side = Session::Open(over.Definition());
            side->ExecBestEffort("KILL QUERY " + std::to_string(streamThread_));
        } catch (...) {
            over.Abort();   // no side session: cut the stream's own socket instead
        }
    }
    JoinReader();
}

void ResultStream::Close(Session* s) noexcept {
    StopReader(s);
    next_.reset();
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::Done;
        arrived_.clear();
        failure_ = nullptr;
        readerEnded_ = true;
    }
    written_.clear();
    fields_.clear();
    keyField_ = -1;
}

void ResultStream::SessionLost(Session& s) noexcept {
    next_.reset();
    if (InBackground()) {
        // Cut first: the reader's read must not wait on a dead session.
        s.Abort();
        JoinReader();
    }
}

}   // namespace drv
