#include "data/mysql/RowWriter.h"

#include "data/Errors.h"
#include "data/mysql/Session.h"
#include "data/mysql/Statement.h"

#include <algorithm>
#include <optional>

namespace drv {

namespace {

bool AnyKey(const std::vector<TFDField>& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const TFDField& f) { return f.IsKey; });
}

// WHERE over the key fields (all table fields when there is no key), NULL-safe.
std::string Where(const std::vector<TFDField>& fields, const std::vector<TFieldValue>& old,
                  std::vector<TFieldValue>& args) {
    const bool anyKey = AnyKey(fields);
    std::string where;
    for (size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].Table.empty() || (anyKey && !fields[f].IsKey)) continue;
        where += (where.empty() ? "" : " AND ") + QuoteIdent(fields[f].OriginName) + " <=> ?";
        args.push_back(old[f]);
    }
    // Without a key, identical rows cannot be told apart: change one of them, never several.
    if (!anyKey) where += " LIMIT 1";
    return where;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}   // namespace

std::string QuoteIdent(std::string_view name) {
    std::string s = "`";
    for (char c : name) {
        if (c == '`') s.push_back('`');
        s.push_back(c);
    }
    s.push_back('`');
    return s;
}

std::string TableOf(const std::vector<TFDField>& fields) {
    std::string table, db;
    for (const auto& f : fields) {
        if (f.Table.empty()) continue;
        if (table.empty()) {
            table = f.Table;
            db = f.Database;
        } else if (f.Table != table || f.Database != db) {
            return {};
        }
    }
    if (table.empty()) return {};
    return db.empty() ? QuoteIdent(table) : QuoteIdent(db) + "." + QuoteIdent(table);
}

namespace {

// The digits of the whole number `s` writes in decimal (blanks around it, a sign, a fraction,
// an exponent), as MariaDB reads text into a whole-number column; nullopt when it is no such
// number or has a fraction that is not zero, which the server would round without a word
// ('6.4' is stored as 6, '12e-1' as 1). A number too long for any such column keeps its text:
// the server refuses it as out of range.
std::optional<std::string> WholeNumberDigits(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
    std::string digits;   // of the whole part, then of the fraction
    for (; digit(i); ++i)
        digits += s[i];
    long long point = static_cast<long long>(digits.size());
    if (i < s.size() && s[i] == '.')
        for (++i; digit(i); ++i)
            digits += s[i];
    if (digits.empty()) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool down = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        if (!digit(i)) return std::nullopt;
        long long exponent = 0;
        for (; digit(i); ++i)
            exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000'000LL);
        point += down ? -exponent : exponent;
    }
    if (i != s.size()) return std::nullopt;
    const size_t whole = static_cast<size_t>(std::clamp(point, 0LL, 1'000'000'000LL));
    for (size_t k = whole; k < digits.size(); ++k)
        if (digits[k] != '0') return std::nullopt;
    std::string out = digits.substr(0, std::min(whole, digits.size()));
    const size_t zeros = whole > digits.size() ? whole - digits.size() : 0;
    out.erase(0, std::min(out.find_first_not_of('0'), out.size()));
    if (out.empty()) return std::string("0");
    if (out.size() + zeros > 20) return std::string(s);   // 20 digits hold BIGINT UNSIGNED's
    out.append(zeros, '0');
    return negative ? "-" + out : out;
}

}   // namespace

TFieldValue StoredValue(const TFDField& f, const TFieldValue& v) {
    if (!v || !f.IsInteger()) return v;
    auto digits = WholeNumberDigits(*v);
    if (!digits)
        throw EFDException("'" + *v + "' is not a valid value for the whole-number field '" +
                           f.FieldName + "': nothing was stored");
    return digits;
}

std::vector<TFieldValue> StoredValues(const std::vector<TFDField>& fields,
                                      const std::vector<TFieldValue>& values) {
    std::vector<TFieldValue> out = values;
    for (size_t f = 0; f < fields.size() && f < out.size(); ++f)
        if (!fields[f].Table.empty()) out[f] = StoredValue(fields[f], out[f]);
    return out;
}

WriteStatement UpdateStatement(const std::vector<TFDField>& fields,
                               const std::vector<TFieldValue>& old,
                               const std::vector<TFieldValue>& values) {
    WriteStatement w;
    w.verb = "updated";
    std::string set;
    for (size_t f = 0; f < fields.size(); ++f) {
        if (values[f] == old[f]) continue;
        if (fields[f].Table.empty())
            throw EFDException("Field '" + fields[f].FieldName + "' cannot be modified");
        set += (set.empty() ? "" : ", ") + QuoteIdent(fields[f].OriginName) + " = ?";
        w.args.push_back(StoredValue(fields[f], values[f]));
    }
    if (set.empty()) return w;   // nothing changed
    const std::string where = Where(fields, old, w.args);
    w.sql = "UPDATE " + TableOf(fields) + " SET " + set + " WHERE " + where;
    return w;
}

WriteStatement InsertStatement(const std::vector<TFDField>& fields,
                               const std::vector<TFieldValue>& values) {
    WriteStatement w;
    w.verb = "inserted";
    std::string cols, marks;
    for (size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].Table.empty() || !values[f])
            continue;   // NULLs are left to the column's default
        cols += (cols.empty() ? "" : ", ") + QuoteIdent(fields[f].OriginName);
        marks += marks.empty() ? "?" : ", ?";
        w.args.push_back(StoredValue(fields[f], values[f]));
    }
    w.sql = "INSERT INTO " + TableOf(fields) + " (" + cols + ") VALUES (" + marks + ")";
    return w;
}

WriteStatement DeleteStatement(const std::vector<TFDField>& fields,
                               const std::vector<TFieldValue>& old) {
    WriteStatement w;
    w.verb = "deleted";
    const std::string where = Where(fields, old, w.args);
    w.sql = "DELETE FROM " + TableOf(fields) + " WHERE " + where;
    return w;
}

void Write(Session& s, const WriteStatement& w, bool callerTransaction) {
    if (w.sql.empty()) return;
    std::optional<TransactionGuard> tx;
    if (!callerTransaction) tx.emplace(s);
    Statement st(s, w.sql);
    RowBinds binds(w.args.size());
    for (size_t i = 0; i < w.args.size(); ++i)
        binds.SetText(i, w.args[i]);
    if (binds.Size() != 0) st.Bind(binds.Data());
    const uint64_t n = st.Run();
    if (n != 1)
        throw EFDException(std::string("The row was not ") + w.verb + ": " + std::to_string(n) +
                           " rows matched instead of 1 (it may have been changed or deleted by "
                           "another user)");
    // A strict session refuses what it would alter; a warning left all the same (a server
    // that knows no strict mode) means the table may not hold what was asked: not stored.
    if (st.WarningCount() != 0)
        if (const std::string why = s.FirstWarning(); !why.empty())
            throw EFDException(std::string("The row was not ") + w.verb + ": " + why);
    if (tx) tx->Commit();
}

}   // namespace drv
