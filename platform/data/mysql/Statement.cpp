/*
 * Prepares SQL text on a session's client handle, binds parameters and executes it, turning client
 * failures into exceptions. A caller constructs the statement, fills a RowBinds for one row,
 * passes its Data() to Bind and then calls Run. The calls that wait for the server, prepare and
 * execute, sit inside an AwaitingReply scope so that the liveness watch covers them.
 */
#include "data/mysql/Statement.h"

#include "data/mysql/ClientTypes.h"
#include "data/mysql/Session.h"

#include <cstring>

namespace drv {

Statement::Statement(Session& s, const std::string& sql) : lib_(&s.Lib()), session_(&s) {
    handle_ = lib_->mysql_stmt_init(s.Handle());
    if (handle_ == nullptr) s.ThrowError("preparing a statement");
    const AwaitingReply waiting(s);
    if (lib_->mysql_stmt_prepare(handle_, sql.data(), sql.size()) != 0) {
        // No destructor runs for a constructor that throws: close the handle here, once its
        // error has been read.
        try {
            Throw();
        } catch (...) {
            lib_->mysql_stmt_close(handle_);
            handle_ = nullptr;
            throw;
        }
    }
}

Statement::~Statement() {
    if (handle_ != nullptr) lib_->mysql_stmt_close(handle_);
}

void Statement::Throw() const {
    // A session given up by the watch had its socket cut, so this goes first: the user reads which
    // server does not answer, under the client's lost-connection code 2013, instead of the
    // handle's own error.
    if (session_->GivenUp()) ThrowNativeError(2013, "HY000", session_->GivenUpMessage());
    ThrowNativeError(lib_->mysql_stmt_errno(handle_), lib_->mysql_stmt_sqlstate(handle_),
                     lib_->mysql_stmt_error(handle_));
}

void Statement::SetArraySize(unsigned n) {
    if (lib_->mysql_stmt_attr_set(handle_, STMT_ATTR_ARRAY_SIZE, &n) != 0) Throw();
}

void Statement::Bind(MYSQL_BIND* b) {
    if (lib_->mysql_stmt_bind_param(handle_, b) != 0) Throw();
}

uint64_t Statement::Run() {
    // The scope ends with Run; a caller that fetches through Handle() needs one of its own.
    const AwaitingReply waiting(*session_);
    if (lib_->mysql_stmt_execute(handle_) != 0) Throw();
    return lib_->mysql_stmt_affected_rows(handle_);
}

unsigned Statement::WarningCount() const {
    return static_cast<unsigned>(lib_->mysql_stmt_warning_count(handle_));
}

void RowBinds::Resize(size_t count) {
    // Filled bindings point into nulls_ and lengths_, which may reallocate here, so all elements
    // must be set again, and bound again, after a resize.
    binds_.assign(count, MYSQL_BIND{});
    nulls_.assign(count, 0);
    lengths_.assign(count, 0);
}

void RowBinds::SetElement(size_t k, const TFDParam& p, size_t row) {
    MYSQL_BIND& b = binds_[k];
    std::memset(&b, 0, sizeof b);
    nulls_[k] = p.Indicators()[row] == TSlotIndicator::Null ? 1 : 0;
    b.is_null = reinterpret_cast<my_bool*>(&nulls_[k]);
    switch (p.DataType()) {
        case TFieldType::ftInteger:
            b.buffer_type = MYSQL_TYPE_LONG;
            // The value is not copied: p must stay alive and unchanged until the statement has
            // run. The same holds for the other types, and for the string given to SetText.
            b.buffer = const_cast<int32_t*>(p.IntData() + row);
            break;
        case TFieldType::ftFloat:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = const_cast<double*>(p.FloatData() + row);
            break;
        default:
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(p.StrData()[row]);
            lengths_[k] = static_cast<unsigned long>(p.TextLength(static_cast<int>(row)));
            b.buffer_length = lengths_[k];
            b.length = &lengths_[k];
            break;
    }
}

void RowBinds::SetText(size_t k, const std::optional<std::string>& v) {
    MYSQL_BIND& b = binds_[k];
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_STRING;
    nulls_[k] = v ? 0 : 1;
    b.is_null = reinterpret_cast<my_bool*>(&nulls_[k]);
    // For nullopt the buffer stays null and only the indicator counts; an empty string goes out as
    // a value of length 0, not as NULL.
    if (v) {
        lengths_[k] = static_cast<unsigned long>(v->size());
        b.buffer = const_cast<char*>(v->data());
        b.buffer_length = lengths_[k];
        b.length = &lengths_[k];
    }
}

}   // namespace drv
