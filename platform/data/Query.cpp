#include "data/Query.h"

#include "data/ClientLib.h"
#include "data/Connection.h"
#include "data/Errors.h"
#include "data/IniFile.h"
#include "data/ParamParser.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>

// A prepared statement owned by a query, closed before its connection goes away.
struct TFDQuery::Stmt {
    const ClientLib* lib = nullptr;
    MYSQL_STMT* handle = nullptr;
    Stmt(TFDConnection& c, const std::string& sql) : lib(&c.Lib())
    {
        handle = lib->mysql_stmt_init(c.Handle());
        if (handle == nullptr)
            c.ThrowError("preparing a statement");
        if (lib->mysql_stmt_prepare(handle, sql.data(), sql.size()) != 0) {
            // No destructor runs for a constructor that throws: close the handle here, once
            // its error has been read.
            const EMySQLNativeException e = Error();
            lib->mysql_stmt_close(handle);
            handle = nullptr;
            throw e;
        }
    }
    ~Stmt()
    {
        if (handle != nullptr)
            lib->mysql_stmt_close(handle);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    EMySQLNativeException Error() const
    {
        return EMySQLNativeException(lib->mysql_stmt_errno(handle), lib->mysql_stmt_sqlstate(handle),
                                     lib->mysql_stmt_error(handle));
    }
    [[noreturn]] void Throw() const { throw Error(); }
    void SetArraySize(unsigned n)
    {
        if (lib->mysql_stmt_attr_set(handle, STMT_ATTR_ARRAY_SIZE, &n) != 0)
            Throw();
    }
    void Bind(MYSQL_BIND* b)
    {
        if (lib->mysql_stmt_bind_param(handle, b) != 0)
            Throw();
    }
    uint64_t Run()
    {
        if (lib->mysql_stmt_execute(handle) != 0)
            Throw();
        return lib->mysql_stmt_affected_rows(handle);
    }
};

namespace {

constexpr uint32_t kNullMark = 0xFFFFFFFFu;
// Room for the packet header, statement id, flags and the parameter types.
constexpr size_t kPacketOverhead = 1024;
constexpr size_t kMaxPlaceholders = 65535;

std::string QuoteIdent(std::string_view name)
{
    std::string s = "`";
    for (char c : name) {
        if (c == '`')
            s.push_back('`');
        s.push_back(c);
    }
    s.push_back('`');
    return s;
}

void AppendValue(std::string& row, const char* data, unsigned long len)
{
    uint32_t n = data ? static_cast<uint32_t>(len) : kNullMark;
    row.append(reinterpret_cast<const char*>(&n), sizeof n);
    if (data)
        row.append(data, len);
}

std::string PackRow(const std::vector<TFieldValue>& values)
{
    std::string row;
    for (const auto& v : values)
        AppendValue(row, v ? v->data() : nullptr, v ? static_cast<unsigned long>(v->size()) : 0);
    return row;
}

TFieldValue UnpackValue(const std::string& row, int field)
{
    size_t pos = 0;
    for (int i = 0;; ++i) {
        uint32_t n = 0;
        std::memcpy(&n, row.data() + pos, sizeof n);
        pos += sizeof n;
        if (i == field)
            return n == kNullMark ? TFieldValue{} : TFieldValue{row.substr(pos, n)};
        if (n != kNullMark)
            pos += n;
    }
}

// Locates `( … )` after the VALUES keyword of an INSERT, outside quotes. Returns false for
// statements of another shape.
bool FindValuesTuple(const std::string& sql, size_t& open, size_t& close)
{
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    if (n - i < 6 || !EqualsNoCase(std::string_view(sql).substr(i, 6), "insert"))
        return false;
    bool seenValues = false;
    int depth = 0;
    open = std::string::npos;
    for (; i < n; ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            for (++i; i < n && sql[i] != c; ++i)
                if (sql[i] == '\\' && c != '`')
                    ++i;
            continue;
        }
        if (!seenValues) {
            if (lower(c) == 'v' && i + 6 <= n && EqualsNoCase(std::string_view(sql).substr(i, 6), "values") &&
                (i == 0 || !std::isalnum(static_cast<unsigned char>(sql[i - 1]))) &&
                (i + 6 == n || !std::isalnum(static_cast<unsigned char>(sql[i + 6])))) {
                seenValues = true;
                i += 5;
            }
            continue;
        }
        if (c == '(') {
            if (depth++ == 0)
                open = i;
        } else if (c == ')') {
            if (--depth == 0) {
                close = i;
                // Nothing but blanks and a ';' may follow: a second tuple or a clause
                // such as ON DUPLICATE KEY would not repeat correctly.
                for (size_t j = i + 1; j < n; ++j)
                    if (!std::isspace(static_cast<unsigned char>(sql[j])) && sql[j] != ';')
                        return false;
                return open != std::string::npos;
            }
        }
    }
    return false;
}

// Binds element `row` of a parameter for a single-row (non-array) execution.
void BindElement(MYSQL_BIND& b, const TFDParam& p, size_t row, char& isNull, unsigned long& length)
{
    std::memset(&b, 0, sizeof b);
    isNull = p.Indicators()[row] == STMT_INDICATOR_NULL ? 1 : 0;
    b.is_null = reinterpret_cast<my_bool*>(&isNull);
    switch (p.DataType()) {
    case TFieldType::ftInteger:
        b.buffer_type = MYSQL_TYPE_LONG;
        b.buffer = const_cast<int32_t*>(p.IntData() + row);
        break;
    case TFieldType::ftFloat:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(p.FloatData() + row);
        break;
    default:
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(p.StrData()[row]);
        length = static_cast<unsigned long>(p.TextLength(static_cast<int>(row)));
        b.buffer_length = length;
        b.length = &length;
        break;
    }
}

}  // namespace

bool TFDField::IsNumeric() const noexcept
{
    switch (ServerType) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
        return true;
    default:
        return false;
    }
}

// ---- SQL text ----------------------------------------------------------------------------

void TFDQuery::SQLStrings::Clear()
{
    lines_.Clear();
    q_.SqlChanged();
}

void TFDQuery::SQLStrings::Add(const std::string& line)
{
    lines_.Add(line);
    q_.SqlChanged();
}

void TFDQuery::SQLStrings::SetText(const std::string& text)
{
    lines_.SetText(text);
    q_.SqlChanged();
}

std::string TFDQuery::SQLStrings::Text() const { return lines_.Text(); }

TFDQuery::TFDQuery() = default;

TFDQuery::~TFDQuery()
{
    Notify([](TFDDataSetObserver* o) { o->DataSetDestroyed(); });
    SetConnection(nullptr);
}

void TFDQuery::SqlChanged()
{
    if (active_)
        Close();
    ReleaseStatements();
    ParsedSql parsed = ParseParamMarkers(SQL.Text());
    parsedText_ = std::move(parsed.text);
    markers_ = std::move(parsed.markers);
    // Keep parameters (and their values) that survive the change; add new ones in order.
    TFDParams fresh;
    fresh.SetArraySize(Params.ArraySize());
    for (const auto& m : markers_)
        if (fresh.FindParam(m) == nullptr)
            fresh.Add(m);
    if (fresh.Count() != Params.Count() ||
        [&] {
            for (int i = 0; i < fresh.Count(); ++i)
                if (!EqualsNoCase(fresh[i].Name(), Params[i].Name()))
                    return true;
            return false;
        }())
        Params = std::move(fresh);
}

void TFDQuery::SetConnection(TFDConnection* c)
{
    if (c == connection_)
        return;
    if (connection_ != nullptr) {
        ConnectionClosing();
        connection_->Detach(this);
    }
    connection_ = c;
    if (c != nullptr)
        c->Attach(this);
}

TFDConnection& TFDQuery::Conn() const
{
    if (connection_ == nullptr)
        throw EFDException("Query has no connection");
    if (!connection_->Connected())
        connection_->Open();
    return *connection_;
}

void TFDQuery::ReleaseStatements() noexcept
{
    stmt_.reset();
    multi_.reset();
    multiRows_ = 0;
}

void TFDQuery::ConnectionClosing() noexcept
{
    DropStream(true);
    writer_.reset();
    streamBroken_ = false;
    ReleaseStatements();
    if (active_) {
        active_ = false;
        Notify([](TFDDataSetObserver* o) { o->DataSetClosed(); });
        rows_.clear();
        fields_.clear();
    }
}

// ---- Execution ---------------------------------------------------------------------------

std::vector<TFDParam*> TFDQuery::MarkerParams()
{
    std::vector<TFDParam*> out;
    out.reserve(markers_.size());
    for (const auto& m : markers_) {
        TFDParam* p = Params.FindParam(m);
        if (p == nullptr)
            throw EFDException("Parameter '" + m + "' not found");
        if (p->DataType() == TFieldType::ftUnknown)
            p->ChangeType(TFieldType::ftString);  // all NULL: bound as text
        out.push_back(p);
    }
    return out;
}

void TFDQuery::ExecSQL()
{
    if (markers_.empty()) {
        rowsAffected_ = Conn().ExecSQLDirect(parsedText_);
        return;
    }
    Execute(Params.ArraySize(), 0);
}

void TFDQuery::Execute(int ATimes, int AOffset)
{
    if (parsedText_.find_first_not_of(" \t\r\n;") == std::string::npos)
        throw EFDException("Query has no SQL text");
    if (AOffset < 0)
        throw EFDException("Execute: the offset must not be negative");
    if (ATimes > Params.ArraySize() && !markers_.empty())
        throw EFDException("Execute: " + std::to_string(ATimes) + " rows asked, but the parameters hold " +
                           std::to_string(Params.ArraySize()));
    rowsAffected_ = 0;
    if (ATimes <= AOffset)
        return;  // nothing to run: an empty array inserts nothing
    TFDConnection& c = Conn();
    if (markers_.empty()) {
        // No parameters: the statement runs once per row, as an array execution would.
        const bool own = !c.InTransaction() && ATimes - AOffset > 1;
        if (own)
            c.StartTransaction();
        try {
            for (int i = AOffset; i < ATimes; ++i)
                rowsAffected_ += c.ExecSQLDirect(parsedText_);
            if (own)
                c.Commit();
        } catch (...) {
            if (own)
                c.Rollback();
            throw;
        }
        return;
    }
    const int batch = ResourceOptions.ArrayDMLSize > 0 ? ResourceOptions.ArrayDMLSize
                                                       : std::numeric_limits<int>::max();
    const int total = ATimes - AOffset;
    progressDone_ = 0;
    progressTotal_ = total;
    TArrayDMLMode mode = ResourceOptions.ArrayDMLMode;
    size_t tupleOpen = 0, tupleClose = 0;
    if (mode == TArrayDMLMode::Auto)
        mode = c.BulkSupported() ? TArrayDMLMode::Bulk : TArrayDMLMode::MultiRowInsert;
    if (mode == TArrayDMLMode::MultiRowInsert && !FindValuesTuple(parsedText_, tupleOpen, tupleClose))
        mode = TArrayDMLMode::RowByRow;
    if (mode == TArrayDMLMode::Bulk && !c.BulkSupported())
        throw EFDException("The server does not offer the bulk protocol");

    // One execution for the caller: all rows or none, whatever the number of pieces.
    const bool own = !c.InTransaction() && (total > 1);
    if (own)
        c.StartTransaction();
    try {
        for (int first = AOffset; first < ATimes;) {
            const int count = std::min(batch, ATimes - first);
            switch (mode) {
            case TArrayDMLMode::Bulk: ExecuteBulk(first, count); break;
            case TArrayDMLMode::MultiRowInsert: ExecuteMultiRow(first, count); break;
            default: ExecuteRowByRow(first, count); break;
            }
            first += count;
        }
        if (own)
            c.Commit();
    } catch (...) {
        if (own)
            c.Rollback();
        throw;
    }
}

// Native bulk: the parameter arrays are bound column-wise in place. Split only where
// max_allowed_packet forces it; the caller asked for one execution.
void TFDQuery::ExecuteBulk(int first, int count)
{
    TFDConnection& c = Conn();
    std::vector<TFDParam*> ps = MarkerParams();
    if (!stmt_)
        stmt_ = std::make_unique<Stmt>(c, parsedText_);
    const size_t limit = c.MaxAllowedPacket() > kPacketOverhead * 2
                             ? c.MaxAllowedPacket() - kPacketOverhead
                             : c.MaxAllowedPacket() / 2;
    std::vector<MYSQL_BIND> binds(ps.size());
    const int end = first + count;
    int start = first;
    while (start < end) {
        size_t bytes = 0;
        int stop = start;
        while (stop < end) {
            size_t row = 0;
            for (TFDParam* p : ps)
                row += 1 + p->WireSize(stop);
            if (stop > start && bytes + row > limit)
                break;
            bytes += row;
            ++stop;
        }
        const auto off = static_cast<size_t>(start);
        std::memset(binds.data(), 0, binds.size() * sizeof(MYSQL_BIND));
        for (size_t k = 0; k < ps.size(); ++k) {
            TFDParam* p = ps[k];
            MYSQL_BIND& b = binds[k];
            b.u.indicator = const_cast<char*>(p->Indicators() + off);
            switch (p->DataType()) {
            case TFieldType::ftInteger:
                b.buffer_type = MYSQL_TYPE_LONG;
                b.buffer = const_cast<int32_t*>(p->IntData() + off);
                break;
            case TFieldType::ftFloat:
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = const_cast<double*>(p->FloatData() + off);
                break;
            default:
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = const_cast<const char**>(p->StrData() + off);
                // Without lengths every text slot's indicator says "NUL-terminated".
                b.length = p->LenData() ? const_cast<unsigned long*>(p->LenData() + off) : nullptr;
                break;
            }
        }
        stmt_->SetArraySize(static_cast<unsigned>(stop - start));
        stmt_->Bind(binds.data());
        rowsAffected_ += stmt_->Run();
        Progress(stop - start);
        start = stop;
    }
    stmt_->SetArraySize(0);
}

// Fallback for servers without the bulk protocol: INSERT … VALUES (…),(…),… with as many
// tuples as the packet and the placeholder limit allow; the statement is prepared once and
// reused for every full piece.
void TFDQuery::ExecuteMultiRow(int first, int count)
{
    TFDConnection& c = Conn();
    std::vector<TFDParam*> ps = MarkerParams();
    size_t open = 0, close = 0;
    FindValuesTuple(parsedText_, open, close);
    const std::string prefix = parsedText_.substr(0, open);
    const std::string tuple = parsedText_.substr(open, close - open + 1);
    const std::string suffix = parsedText_.substr(close + 1);
    const size_t limit = c.MaxAllowedPacket() > kPacketOverhead * 2
                             ? c.MaxAllowedPacket() - kPacketOverhead
                             : c.MaxAllowedPacket() / 2;
    const size_t maxByPlaceholders = std::max<size_t>(1, kMaxPlaceholders / ps.size());
    const int end = first + count;
    std::vector<MYSQL_BIND> binds;
    std::vector<char> nulls;
    std::vector<unsigned long> lengths;
    int start = first;
    while (start < end) {
        size_t bytes = prefix.size() + suffix.size();
        int stop = start;
        while (stop < end && static_cast<size_t>(stop - start) < maxByPlaceholders) {
            size_t row = tuple.size() + 1 + 2 * ps.size();
            for (TFDParam* p : ps)
                row += p->WireSize(stop);
            if (stop > start && bytes + row > limit)
                break;
            bytes += row;
            ++stop;
        }
        const int rows = stop - start;
        if (!multi_ || multiRows_ != rows) {
            std::string sql = prefix;
            sql.reserve(prefix.size() + (tuple.size() + 1) * static_cast<size_t>(rows) + suffix.size());
            for (int r = 0; r < rows; ++r) {
                if (r > 0)
                    sql.push_back(',');
                sql += tuple;
            }
            sql += suffix;
            multi_.reset();
            multi_ = std::make_unique<Stmt>(c, sql);
            multiRows_ = rows;
        }
        binds.assign(static_cast<size_t>(rows) * ps.size(), MYSQL_BIND{});
        nulls.assign(binds.size(), 0);
        lengths.assign(binds.size(), 0);
        for (int r = 0; r < rows; ++r) {
            const size_t row = static_cast<size_t>(start) + static_cast<size_t>(r);
            for (size_t k = 0; k < ps.size(); ++k) {
                const size_t at = static_cast<size_t>(r) * ps.size() + k;
                BindElement(binds[at], *ps[k], row, nulls[at], lengths[at]);
            }
        }
        multi_->Bind(binds.data());
        rowsAffected_ += multi_->Run();
        Progress(rows);
        start = stop;
    }
}

void TFDQuery::ExecuteRowByRow(int first, int count)
{
    TFDConnection& c = Conn();
    std::vector<TFDParam*> ps = MarkerParams();
    if (!stmt_)
        stmt_ = std::make_unique<Stmt>(c, parsedText_);
    std::vector<MYSQL_BIND> binds(ps.size());
    std::vector<char> nulls(ps.size());
    std::vector<unsigned long> lengths(ps.size());
    for (int i = first; i < first + count; ++i) {
        const auto row = static_cast<size_t>(i);
        for (size_t k = 0; k < ps.size(); ++k)
            BindElement(binds[k], *ps[k], row, nulls[k], lengths[k]);
        stmt_->Bind(binds.data());
        rowsAffected_ += stmt_->Run();
        if ((i - first + 1) % 1000 == 0 || i + 1 == first + count)
            Progress((i - first + 1) % 1000 == 0 ? 1000 : (i - first + 1) % 1000);
    }
}

void TFDQuery::Progress(int rowsSentInPiece)
{
    progressDone_ += rowsSentInPiece;
    if (OnExecuteProgress)
        OnExecuteProgress(progressDone_, progressTotal_);
}

// ---- Open result -------------------------------------------------------------------------

void TFDQuery::Open()
{
    if (active_)
        return;
    if (!markers_.empty())
        throw EFDException("Opening a query with parameters is not supported");
    TFDConnection& c = Conn();
    const ClientLib& lib = c.Lib();
    MYSQL* m = c.Handle();
    SetEditingSession(c, true);
    if (lib.mysql_real_query(m, parsedText_.data(), parsedText_.size()) != 0)
        c.ThrowError("query");
    // Streamed: rows come as they are asked for, so the first portion shows at once and
    // client memory follows the rows fetched, not the size of the table.
    MYSQL_RES* res = lib.mysql_use_result(m);
    if (res == nullptr) {
        if (lib.mysql_errno(m) != 0)
            c.ThrowError("query");
        throw EFDException("The statement returned no result set");
    }
    result_ = res;
    streaming_ = true;
    fields_.clear();
    rows_.clear();
    const unsigned n = lib.mysql_num_fields(res);
    MYSQL_FIELD* fs = lib.mysql_fetch_fields(res);
    for (unsigned i = 0; i < n; ++i) {
        TFDField f;
        f.FieldName.assign(fs[i].name, fs[i].name_length);
        f.OriginName.assign(fs[i].org_name, fs[i].org_name_length);
        f.Table.assign(fs[i].org_table, fs[i].org_table_length);
        f.Database.assign(fs[i].db, fs[i].db_length);
        f.ServerType = fs[i].type;
        f.Flags = fs[i].flags;
        f.Length = fs[i].length;
        f.IsKey = (fs[i].flags & PRI_KEY_FLAG) != 0 && !f.Table.empty();
        fields_.push_back(std::move(f));
    }
    active_ = true;
    try {
        FetchNext(FetchOptions.RowsetSize);
    } catch (...) {
        Close();
        throw;
    }
    Notify([](TFDDataSetObserver* o) { o->DataSetOpened(); });
}

int TFDQuery::FetchNext(int count)
{
    if (!active_ || !streaming_)
        return 0;
    if (count <= 0)
        count = FetchOptions.RowsetSize > 0 ? FetchOptions.RowsetSize : 50;
    WaitCursorScope wait;
    const ClientLib& lib = connection_->Lib();
    MYSQL* m = connection_->Handle();
    const int before = RecordCount();
    const size_t nf = fields_.size();
    int got = 0;
    for (; got < count; ++got) {
        MYSQL_ROW row = lib.mysql_fetch_row(result_);
        if (row == nullptr) {
            const unsigned err = lib.mysql_errno(m);
            if (err != 0) {
                // The rows already fetched stay; the rest of the result is lost, and so, most
                // likely, is the connection: later edits of the rows shown go over a fresh one.
                EMySQLNativeException e(err, lib.mysql_sqlstate(m), lib.mysql_error(m));
                DropStream(false);
                streamBroken_ = true;
                if (got > 0)
                    Notify([&](TFDDataSetObserver* o) { o->RowsFetched(before, got); });
                throw e;
            }
            DropStream(false);
            break;
        }
        unsigned long* lens = lib.mysql_fetch_lengths(result_);
        std::string packed;
        for (size_t f = 0; f < nf; ++f)
            AppendValue(packed, row[f], lens[f]);
        rows_.push_back(std::move(packed));
    }
    if (got > 0)
        Notify([&](TFDDataSetObserver* o) { o->RowsFetched(before, got); });
    return got;
}

void TFDQuery::FetchAll()
{
    while (streaming_)
        FetchNext(std::numeric_limits<int>::max());
}

void TFDQuery::DropStream(bool abandon) noexcept
{
    if (result_ == nullptr)
        return;
    if (connection_ != nullptr && connection_->Connected()) {
        const ClientLib& lib = connection_->Lib();
        // Freeing an unfinished streamed result reads it to its end; when the connection goes
        // away anyway, cut it instead so that closing a large view is immediate.
        if (abandon && streaming_)
            ::shutdown(lib.mysql_get_socket(connection_->Handle()), SHUT_RDWR);
        lib.mysql_free_result(result_);
    }
    result_ = nullptr;
    streaming_ = false;
}

void TFDQuery::Close()
{
    if (!active_)
        return;
    DropStream(false);
    writer_.reset();
    streamBroken_ = false;
    active_ = false;
    rows_.clear();
    fields_.clear();
    Notify([](TFDDataSetObserver* o) { o->DataSetClosed(); });
}

int TFDQuery::FieldIndex(std::string_view name) const
{
    for (size_t i = 0; i < fields_.size(); ++i)
        if (EqualsNoCase(fields_[i].FieldName, name))
            return static_cast<int>(i);
    return -1;
}

TFieldValue TFDQuery::Value(int row, int field) const
{
    if (row < 0 || row >= RecordCount() || field < 0 || field >= static_cast<int>(fields_.size()))
        throw EFDException("Row " + std::to_string(row) + ", field " + std::to_string(field) +
                           " is outside the result");
    return UnpackValue(rows_[static_cast<size_t>(row)], field);
}

// ---- Live edits --------------------------------------------------------------------------

void TFDQuery::CheckEditable() const
{
    if (!active_)
        throw EFDException("The data set is not open");
    if (TableName().empty())
        throw EFDException("The result cannot be edited: it comes from no single table");
}

std::string TFDQuery::TableName() const
{
    std::string table, db;
    for (const auto& f : fields_) {
        if (f.Table.empty())
            continue;
        if (table.empty()) {
            table = f.Table;
            db = f.Database;
        } else if (f.Table != table || f.Database != db) {
            return {};
        }
    }
    if (table.empty())
        return {};
    return db.empty() ? QuoteIdent(table) : QuoteIdent(db) + "." + QuoteIdent(table);
}

// The session settings of a connection an open result streams over or its edits are written
// over. Best effort: a server without them keeps its own.
// - The server gives up a result whose reader stops reading for net_write_timeout (60 s by
//   default) and drops the connection; a grid's reader may rest as long as the grid is open,
//   so the streaming connection waits as long as the server allows.
// - Edits run on the UI thread. A row they change may be held by another session's open
//   transaction, such as a bulk insert whose worker in turn waits for the UI thread to show its
//   progress: the server's default lock wait (50 s) would freeze the window that long. A few
//   seconds, then the server's "Lock wait timeout exceeded" as the edit's error.
void TFDQuery::SetEditingSession(TFDConnection& c, bool streams)
{
    static constexpr char kStreaming[] =
        "SET SESSION net_write_timeout = 31536000, innodb_lock_wait_timeout = 5";
    static constexpr char kWriting[] = "SET SESSION innodb_lock_wait_timeout = 5";
    const char* sql = streams ? kStreaming : kWriting;
    (void)c.Lib().mysql_real_query(c.Handle(), sql, std::strlen(sql));
}

TFDConnection& TFDQuery::WriteConnection()
{
    // While rows still stream, the loader's connection is busy with them: writes go over a
    // second connection of the same definition, opened on first need. So they do after the
    // stream broke off, which usually means the loader's connection is gone.
    if (streaming_ || streamBroken_) {
        if (!writer_) {
            writer_ = Conn().OpenSibling();
            SetEditingSession(*writer_, false);
        }
        return *writer_;
    }
    return Conn();  // set up for edits when the result was opened
}

uint64_t TFDQuery::RunWrite(const std::string& sql, const std::vector<TFieldValue>& args)
{
    TFDConnection& c = WriteConnection();
    Stmt st(c, sql);
    std::vector<MYSQL_BIND> binds(args.size());
    std::vector<unsigned long> lens(args.size());
    std::vector<char> nulls(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        b.buffer_type = MYSQL_TYPE_STRING;
        nulls[i] = args[i] ? 0 : 1;
        b.is_null = reinterpret_cast<my_bool*>(&nulls[i]);
        if (args[i]) {
            lens[i] = static_cast<unsigned long>(args[i]->size());
            b.buffer = const_cast<char*>(args[i]->data());
            b.buffer_length = lens[i];
            b.length = &lens[i];
        }
    }
    if (!binds.empty())
        st.Bind(binds.data());
    return st.Run();
}

void TFDQuery::UpdateRecord(int row, const std::vector<TFieldValue>& values)
{
    CheckEditable();
    if (values.size() != fields_.size())
        throw EFDException("UpdateRecord: wrong number of values");
    std::vector<TFieldValue> old;
    for (size_t f = 0; f < fields_.size(); ++f)
        old.push_back(Value(row, static_cast<int>(f)));
    std::string set;
    std::vector<TFieldValue> args;
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (values[f] == old[f])
            continue;
        if (fields_[f].Table.empty())
            throw EFDException("Field '" + fields_[f].FieldName + "' cannot be modified");
        set += (set.empty() ? "" : ", ") + QuoteIdent(fields_[f].OriginName) + " = ?";
        args.push_back(values[f]);
    }
    if (set.empty())
        return;  // nothing changed
    WaitCursorScope wait;
    std::string where;
    bool anyKey = std::any_of(fields_.begin(), fields_.end(), [](const TFDField& f) { return f.IsKey; });
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Table.empty() || (anyKey && !fields_[f].IsKey))
            continue;
        where += (where.empty() ? "" : " AND ") + QuoteIdent(fields_[f].OriginName) + " <=> ?";
        args.push_back(old[f]);
    }
    const uint64_t n = RunWrite("UPDATE " + TableName() + " SET " + set + " WHERE " + where, args);
    if (n != 1)
        throw EFDException("The row was not updated: " + std::to_string(n) +
                           " rows matched instead of 1 (it may have been changed or deleted by another user)");
    rows_[static_cast<size_t>(row)] = PackRow(values);
}

int TFDQuery::InsertRecord(int beforeRow, const std::vector<TFieldValue>& values)
{
    CheckEditable();
    if (values.size() != fields_.size())
        throw EFDException("InsertRecord: wrong number of values");
    WaitCursorScope wait;
    std::string cols, marks;
    std::vector<TFieldValue> args;
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Table.empty() || !values[f])
            continue;  // NULLs are left to the column's default
        cols += (cols.empty() ? "" : ", ") + QuoteIdent(fields_[f].OriginName);
        marks += marks.empty() ? "?" : ", ?";
        args.push_back(values[f]);
    }
    RunWrite("INSERT INTO " + TableName() + " (" + cols + ") VALUES (" + marks + ")", args);
    const int at = std::clamp(beforeRow, 0, RecordCount());
    rows_.insert(rows_.begin() + at, PackRow(values));
    return at;
}

void TFDQuery::DeleteRecord(int row)
{
    CheckEditable();
    std::vector<TFieldValue> args;
    std::string where;
    bool anyKey = std::any_of(fields_.begin(), fields_.end(), [](const TFDField& f) { return f.IsKey; });
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Table.empty() || (anyKey && !fields_[f].IsKey))
            continue;
        where += (where.empty() ? "" : " AND ") + QuoteIdent(fields_[f].OriginName) + " <=> ?";
        args.push_back(Value(row, static_cast<int>(f)));
    }
    WaitCursorScope wait;
    const uint64_t n = RunWrite("DELETE FROM " + TableName() + " WHERE " + where + (anyKey ? "" : " LIMIT 1"), args);
    if (n != 1)
        throw EFDException("The row was not deleted: " + std::to_string(n) +
                           " rows matched instead of 1 (it may have been changed or deleted by another user)");
    rows_.erase(rows_.begin() + row);
}

void TFDQuery::AddObserver(TFDDataSetObserver* o)
{
    if (std::find(observers_.begin(), observers_.end(), o) == observers_.end())
        observers_.push_back(o);
}

void TFDQuery::RemoveObserver(TFDDataSetObserver* o) noexcept
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void TFDQuery::Notify(const std::function<void(TFDDataSetObserver*)>& f)
{
    const auto copy = observers_;
    for (TFDDataSetObserver* o : copy)
        f(o);
}
