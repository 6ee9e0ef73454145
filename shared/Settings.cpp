/*
 * Looks the password up afresh on each call, keeping no copy here, and falls through from one
 * source to the next.
 */
#include "Settings.h"

#include "data/DefinitionFiles.h"
#include "data/IniFile.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

std::string Unquoted(std::string_view v) {
    // The size check stops a lone quote from matching itself as both ends; a value such as 'a"
    // keeps its unlike quotes.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

}   // namespace

std::string DatabasePassword() {
    // Set but empty counts as not set, as in the scripts.
    if (const char* env = std::getenv("ROWVANE_DB_PASSWORD"); env != nullptr && *env != '\0')
        return env;
    const std::string dir = UserConfigDir();
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    if (!dir.empty() && std::filesystem::exists(dir + "/rowvane.ini", ec)) {
        try {
            const IniDocument doc = ReadIniFile(dir + "/rowvane.ini");
            if (const IniSection* s = doc.Section("Database"))
                if (auto v = s->Value("Password")) return Unquoted(*v);
        } catch (const std::exception&) {
        }
    }
    return "quartzfen";
}
