#pragma once
// A small INI reader for the driver and connection definition files. Strict: a line that is
// neither a section, a comment nor key=value is an error naming the file and the line.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct IniSection {
    std::string name;
    int line = 0;  // where the section header stands
    std::vector<std::pair<std::string, std::string>> values;  // in file order

    /// Value of `key`, letter case ignored.
    std::optional<std::string> Value(std::string_view key) const;
};

struct IniDocument {
    std::vector<IniSection> sections;
    const IniSection* Section(std::string_view name) const;  // letter case ignored
};

/// Parses INI text. `fileName` only names the source in error messages.
/// Throws EFDException "<file>, line N: <problem>".
IniDocument ParseIni(std::string_view text, const std::string& fileName);

/// Reads and parses a file; a missing or unreadable file is an EFDException naming it.
IniDocument ReadIniFile(const std::string& path);

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
