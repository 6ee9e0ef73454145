#include "data/mysql/ResultStream.h"

#include "data/Errors.h"
#include "data/SqlText.h"
#include "data/mysql/ClientLib.h"
#include "data/mysql/RowWriter.h"
#include "data/mysql/Session.h"
#include "data/mysql/Statement.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace drv {

namespace {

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
        f.ServerType = fs[i].type;
        f.Flags = fs[i].flags;
        f.Length = fs[i].length;
        f.IsKey = (fs[i].flags & PRI_KEY_FLAG) != 0 && !f.Table.empty();
        out.push_back(std::move(f));
    }
    return out;
}

// The query as a derived table keeps its rows and their order only when it is one plain
// SELECT: no ordering, limit, grouping, set operation or locking clause of its own.
bool PlainSelect(std::string_view sql) {
    static constexpr std::string_view kRefused[] = {
        "order", "limit", "group", "having",    "union",  "intersect", "except", "distinct",
        "into",  "for",   "lock",  "procedure", "window", "offset",    "fetch",  "with"};
    SqlLexer lex(sql);
    bool first = true;
    while (lex.Next()) {
        if (!lex.IsCode()) continue;
        const size_t i = lex.Start();
        const char c = lex.Char();
        const bool wordStart = (std::isalpha(static_cast<unsigned char>(c)) != 0) &&
                               (i == 0 || !(std::isalnum(static_cast<unsigned char>(sql[i - 1])) ||
                                            sql[i - 1] == '_' || sql[i - 1] == '$'));
        if (!wordStart) continue;
        size_t j = i;
        while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) != 0 ||
                                  sql[j] == '_' || sql[j] == '$'))
            ++j;
        const std::string_view word = sql.substr(i, j - i);
        if (first && !SameText(word, "select")) return false;
        first = false;
        for (std::string_view r : kRefused)
            if (SameText(word, r)) return false;
        lex.ResumeAt(j);
    }
    return !first;
}

// The query without the blanks and ';' that end it (a derived table takes no ';').
std::string WithoutTerminator(const std::string& sql) {
    size_t end = sql.size();
    while (end > 0 &&
           (sql[end - 1] == ';' || std::isspace(static_cast<unsigned char>(sql[end - 1]))))
        --end;
    return sql.substr(0, end);
}

// Binds the result columns as text into buffers sized by the longest value of the portion.
struct ResultBuffers {
    std::vector<MYSQL_BIND> binds;
    std::vector<std::vector<char>> data;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
};

}   // namespace

// The key as the server writes it back: whole numbers without blanks, sign or leading zeros.
static std::string NormalKey(const TFDField& key, std::string_view text) {
    if (!key.IsInteger()) return std::string(text);
    const std::string s(text);
    if ((key.Flags & UNSIGNED_FLAG) != 0)
        return std::to_string(std::strtoull(s.c_str(), nullptr, 10));
    return std::to_string(std::strtoll(s.c_str(), nullptr, 10));
}

void ResultStream::NoteWrittenRow(const std::vector<TFieldValue>& values) {
    if (!keyed_ || done_ || static_cast<size_t>(keyField_) >= values.size()) return;
    if (const TFieldValue& k = values[static_cast<size_t>(keyField_)])
        written_.insert(NormalKey(fields_[static_cast<size_t>(keyField_)], *k));
}

void ResultStream::ForgetWrittenRow(const std::vector<TFieldValue>& values) {
    if (!keyed_ || static_cast<size_t>(keyField_) >= values.size()) return;
    if (const TFieldValue& k = values[static_cast<size_t>(keyField_)])
        written_.erase(NormalKey(fields_[static_cast<size_t>(keyField_)], *k));
}

ResultStream::ResultStream() = default;

ResultStream::~ResultStream() {
    Close(nullptr);
}

void ResultStream::Open(Session& s, const std::string& sql, int portion, RowStore& rows) {
    done_ = false;
    anyRow_ = false;
    lastKey_.clear();
    if (!OpenKeyed(s, sql)) OpenStream(s, sql);
    Fetch(s, portion, rows);
}

bool ResultStream::OpenKeyed(Session& s, const std::string& sql) {
    const ClientLib& lib = s.Lib();
    inner_ = WithoutTerminator(sql);
    if (!PlainSelect(inner_)) return false;
    // The columns, from preparing the query as written: nothing runs yet.
    {
        Statement meta(s, inner_);
        MYSQL_RES* res = lib.mysql_stmt_result_metadata(meta.Handle());
        if (res == nullptr) throw EFDException("The statement returned no result set");
        fields_ = FieldsOf(lib, res);
        lib.mysql_free_result(res);
    }
    const std::string table = TableOf(fields_);
    keyField_ = -1;
    for (size_t f = 0; f < fields_.size(); ++f) {
        if (!fields_[f].IsKey) continue;
        if (keyField_ >= 0) return false;   // a key of several columns: streamed
        keyField_ = static_cast<int>(f);
    }
    if (table.empty() || keyField_ < 0) return false;
    const TFDField& key = fields_[static_cast<size_t>(keyField_)];
    // One key column in the result may still be one part of a longer key.
    {
        Statement parts(s,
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
    }
    // The result names its columns uniquely, or the derived table is refused: stream then.
    try {
        PreparePortions(s);
    } catch (const EMySQLNativeException&) {
        first_.reset();
        next_.reset();
        return false;
    }
    keyed_ = true;
    return true;
}

void ResultStream::PreparePortions(Session& s) {
    const std::string qkey =
        "`rv_portion`." + QuoteIdent(fields_[static_cast<size_t>(keyField_)].FieldName);
    const std::string base = "SELECT * FROM (" + inner_ + ") AS `rv_portion` ";
    first_ = std::make_unique<Statement>(s, base + "ORDER BY " + qkey + " LIMIT ?");
    next_ = std::make_unique<Statement>(
        s, base + "WHERE " + qkey + " > ? ORDER BY " + qkey + " LIMIT ?");
}

void ResultStream::OpenStream(Session& s, const std::string& sql) {
    const ClientLib& lib = s.Lib();
    MYSQL* m = s.Handle();
    keyed_ = false;
    // The server gives up a result whose reader stops reading for net_write_timeout (60 s by
    // default) and drops the connection; a grid's reader may rest as long as the grid is
    // open, so a streaming session waits as long as the server allows.
    s.ExecBestEffort("SET SESSION net_write_timeout = 31536000");
    if (lib.mysql_real_query(m, sql.data(), sql.size()) != 0) s.ThrowError("query");
    MYSQL_RES* res = lib.mysql_use_result(m);
    if (res == nullptr) {
        if (lib.mysql_errno(m) != 0) s.ThrowError("query");
        throw EFDException("The statement returned no result set");
    }
    result_ = res;
    streamThread_ = s.ThreadId();
    fields_ = FieldsOf(lib, res);
}

int ResultStream::Fetch(Session& s, int count, RowStore& rows) {
    if (done_ || count <= 0) return 0;
    return keyed_ ? FetchKeyed(s, count, rows) : FetchStream(s, count, rows);
}

int ResultStream::FetchKeyed(Session& s, int count, RowStore& rows) {
    const ClientLib& lib = s.Lib();
    if (!first_ || !next_) PreparePortions(s);   // again, over a fresh session
    Statement& st = anyRow_ ? *next_ : *first_;
    long long limit = count;
    long long keyNumber = 0;
    unsigned long keyLength = static_cast<unsigned long>(lastKey_.size());
    MYSQL_BIND params[2]{};
    size_t p = 0;
    if (anyRow_) {
        if (fields_[static_cast<size_t>(keyField_)].IsInteger()) {
            keyNumber = std::strtoll(lastKey_.c_str(), nullptr, 10);
            params[p].buffer_type = MYSQL_TYPE_LONGLONG;
            params[p].buffer = &keyNumber;
            params[p].is_unsigned =
                (fields_[static_cast<size_t>(keyField_)].Flags & UNSIGNED_FLAG) != 0;
            if (params[p].is_unsigned)
                keyNumber = static_cast<long long>(std::strtoull(lastKey_.c_str(), nullptr, 10));
        } else {
            params[p].buffer_type = MYSQL_TYPE_STRING;
            params[p].buffer = lastKey_.data();
            params[p].buffer_length = keyLength;
            params[p].length = &keyLength;
        }
        ++p;
    }
    params[p].buffer_type = MYSQL_TYPE_LONGLONG;
    params[p].buffer = &limit;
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
        anyRow_ = true;
        if (!written_.empty() && written_.erase(NormalKey(fields_[k], lastKey_)) != 0)
            continue;   // shown already: this result's own edit wrote it
        for (size_t f = 0; f < nf; ++f)
            ptrs[f] = buf.nulls[f] ? nullptr : buf.data[f].data();
        rows.Append(ptrs.data(), buf.lengths.data(), nf);
        ++got;
    }
    lib.mysql_stmt_free_result(h);
    if (read < count) {
        done_ = true;
        written_.clear();
    }
    return got;
}

int ResultStream::FetchStream(Session& s, int count, RowStore& rows) {
    const ClientLib& lib = s.Lib();
    MYSQL* m = s.Handle();
    const size_t nf = fields_.size();
    int got = 0;
    for (; got < count; ++got) {
        MYSQL_ROW row = lib.mysql_fetch_row(result_);
        if (row == nullptr) {
            const unsigned err = lib.mysql_errno(m);
            std::string state = lib.mysql_sqlstate(m), msg = lib.mysql_error(m);
            lib.mysql_free_result(result_);
            result_ = nullptr;
            done_ = true;
            if (err != 0) ThrowNativeError(err, state, msg);   // the rows already fetched stay
            break;
        }
        rows.Append(row, lib.mysql_fetch_lengths(result_), nf);
    }
    return got;
}

void ResultStream::Close(Session* s) noexcept {
    first_.reset();
    next_.reset();
    if (result_ != nullptr && s != nullptr) {
        // Freeing an unfinished stream reads it to its end, and the server goes on sending
        // until then: end its statement now over a short-lived side session, then free.
        try {
            std::unique_ptr<Session> side = Session::Open(s->Definition());
            side->ExecBestEffort("KILL QUERY " + std::to_string(streamThread_));
        } catch (...) {
            // No side session: cut the stream's own socket instead.
            s->Abort();
        }
        s->Lib().mysql_free_result(result_);
    }
    result_ = nullptr;
    done_ = true;
    fields_.clear();
    keyed_ = false;
}

void ResultStream::SessionLost(Session& s) noexcept {
    first_.reset();
    next_.reset();
    if (result_ != nullptr) {
        // Cut first: freeing reads what is left, which a dead session must not wait for.
        s.Abort();
        s.Lib().mysql_free_result(result_);
        result_ = nullptr;
        done_ = true;
    }
}

}   // namespace drv
