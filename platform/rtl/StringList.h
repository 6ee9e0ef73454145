#pragma once

// TStringList: an ordered list of strings, unsorted, compared without regard to the
// letter case of ASCII letters. Also reads "name=value" lines (connection parameters).
// A plain value type: one thread at a time.

#include "rtl/SysUtils.h"

#include <string>
#include <string_view>
#include <vector>

/// An index outside 0..Count()-1.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

class TStringList {
public:
    using const_iterator = std::vector<std::string>::const_iterator;

    /// Appends s at the end and returns its index.
    int Add(std::string s);
    /// Index of the first string equal to s ignoring ASCII letter case, or -1.
    int IndexOf(std::string_view s) const;
    /// Index of the first "name=value" line whose name equals name ignoring case, or -1.
    int IndexOfName(std::string_view name) const;

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    /// Throws EStringListError "List index out of bounds (<i>)" for a bad index.
    const std::string& operator[](int i) const;
    std::string& operator[](int i);
    void Clear() noexcept { items_.clear(); }

    /// Every line followed by "\n"; an empty list gives "".
    std::string Text() const;
    /// Replaces the contents with the lines of text, split at "\n" or "\r\n". A final line
    /// break ends the last line and does not start another one.
    void SetText(std::string_view text);

    /// Part of line i before its first '='; "" when the line has no '='.
    std::string Names(int i) const;
    /// Part of line i after its first '='; "" when the line has no '='.
    std::string ValueFromIndex(int i) const;
    /// Value of the first line named name (ignoring case), or "" when there is none.
    std::string Values(std::string_view name) const;

    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }

private:
    std::size_t checkedIndex(int i) const;

    std::vector<std::string> items_;
};
