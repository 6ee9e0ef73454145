#include "data/IniFile.h"

#include "data/Errors.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::optional<std::string> IniSection::Value(std::string_view key) const
{
    for (const auto& [k, v] : values)
        if (EqualsNoCase(k, key))
            return v;
    return std::nullopt;
}

const IniSection* IniDocument::Section(std::string_view name) const
{
    for (const auto& s : sections)
        if (EqualsNoCase(s.name, name))
            return &s;
    return nullptr;
}

IniDocument ParseIni(std::string_view text, const std::string& fileName)
{
    IniDocument doc;
    int lineNo = 0;
    auto fail = [&](const std::string& problem) {
        throw EFDException(fileName + ", line " + std::to_string(lineNo) + ": " + problem);
    };
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);  // UTF-8 byte order mark
    while (!text.empty() || lineNo == 0) {
        ++lineNo;
        const size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        text = (eol == std::string_view::npos) ? std::string_view{} : text.substr(eol + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            if (text.empty())
                break;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']')
                fail("a section header must end with ']'");
            std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty())
                fail("a section needs a name");
            doc.sections.push_back(IniSection{std::string(name), lineNo, {}});
        } else {
            const size_t eq = line.find('=');
            if (eq == std::string_view::npos)
                fail("expected key=value");  // the line itself may hold a secret: never echoed
            if (doc.sections.empty())
                fail("key=value before any [section]");
            std::string_view key = Trim(line.substr(0, eq));
            if (key.empty())
                fail("a key is missing before '='");
            doc.sections.back().values.emplace_back(std::string(key),
                                                    std::string(Trim(line.substr(eq + 1))));
        }
        if (text.empty())
            break;
    }
    return doc;
}

IniDocument ReadIniFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EFDException("Cannot read " + path + ": " + std::strerror(errno));
    // Read by the stream itself, so that a failing read (a folder opens, but cannot be read)
    // shows in its state; copying rdbuf() into another stream would hide it as an empty file.
    std::string text;
    char buf[4096];
    errno = 0;
    while (in.read(buf, sizeof buf), in.gcount() > 0)
        text.append(buf, static_cast<size_t>(in.gcount()));
    if (in.bad())
        throw EFDException("Cannot read " + path + ": " + std::strerror(errno != 0 ? errno : EIO));
    return ParseIni(text, path);
}
