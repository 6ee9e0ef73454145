/*
 * Keeps an ordered list of strings that can also be read as name=value lines or as one
 * newline-separated text. Indexed access goes through one bounds check that throws
 * EStringListError, while searches report a miss as -1. Lookups by name scan the lines from the
 * front, so the first of several duplicates wins.
 */
#include "rtl/StringList.h"

#include <utility>

namespace {

constexpr char kNameValueSeparator = '=';

}   // namespace

int TStringList::Add(std::string s) {
    items_.push_back(std::move(s));
    return Count() - 1;
}

int TStringList::IndexOf(std::string_view s) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (SameText(items_[i], s)) return static_cast<int>(i);
    return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const std::string_view line = items_[i];
        const auto eq = line.find(kNameValueSeparator);
        // Lines without a separator are passed over, even when the whole line equals the name.
        if (eq != std::string_view::npos && SameText(line.substr(0, eq), name))
            return static_cast<int>(i);
    }
    return -1;
}

std::size_t TStringList::checkedIndex(int i) const {
    if (i < 0 || i >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(i) + ")");
    return static_cast<std::size_t>(i);
}

const std::string& TStringList::operator[](int i) const {
    return items_[checkedIndex(i)];
}

std::string& TStringList::operator[](int i) {
    return items_[checkedIndex(i)];
}

std::string TStringList::Text() const {
    std::size_t size = 0;
    for (const auto& line : items_)
        size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (const auto& line : items_) {
        text += line;
        text += '\n';
    }
    return text;
}

void TStringList::SetText(std::string_view text) {
    // Clearing comes first, so text must not be a view into one of this list's own lines.
    items_.clear();
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A carriage return is dropped only before a newline. "a\r\nb" gives a and b; "a\n" gives
        // one line, with no empty one after it.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        items_.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

std::string TStringList::Names(int i) const {
    const std::string& line = (*this)[i];
    const auto eq = line.find(kNameValueSeparator);
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const {
    const std::string& line = (*this)[i];
    const auto eq = line.find(kNameValueSeparator);
    // Splits at the first separator: a=b=c has the value b=c.
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

std::string TStringList::Values(std::string_view name) const {
    const int i = IndexOfName(name);
    // An absent name and a line "name=" both give an empty string; IndexOfName tells them apart.
    return i < 0 ? std::string() : ValueFromIndex(i);
}
