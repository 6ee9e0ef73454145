#pragma once
// A small INI reader for the driver and connection definition files and the settings file.
// Strict: a line that is neither a section, a comment nor key=value, a NUL byte, or a section
// name given twice is an error naming the file and the line. Standard C++ only; any thread.

#include "rtl/SysUtils.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct IniSection {
    std::string name;
    int line = 0;                                              // where the section header stands
    std::vector<std::pair<std::string, std::string>> values;   // in file order

    /// Value of the first `key`, letter case ignored.
    std::optional<std::string> Value(std::string_view key) const;
};

struct IniDocument {
    std::vector<IniSection> sections;   // names are unique, letter case ignored
    /// The file's permission bits and owner as ReadIniFile opened it (0 for parsed text).
    unsigned mode = 0;
    unsigned owner = 0;
    const IniSection* Section(std::string_view name) const;   // letter case ignored
};

/// The most ReadIniFile reads. These files hold a few definitions; anything larger is not one,
/// and a device that never ends (/dev/zero) must not fill the memory.
inline constexpr std::size_t kMaxIniFileBytes = std::size_t{4} << 20;

/// Parses INI text. `fileName` only names the source in error messages.
/// Throws EFDException "<file>, line N: <problem>".
IniDocument ParseIni(std::string_view text, const std::string& fileName);

/// Reads and parses a file. Only a regular file of at most kMaxIniFileBytes is read: a missing
/// or unreadable file, a folder, a FIFO or a device, or a larger file is an EFDException
/// "Cannot read <file>: <reason>", given at once (opening never waits for a FIFO's writer).
IniDocument ReadIniFile(const std::string& path);
