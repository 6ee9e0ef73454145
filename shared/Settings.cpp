#include "Settings.h"

#include "data/IniFile.h"
#include "data/Manager.h"

#include <cstdlib>
#include <filesystem>

std::string DatabasePassword()
{
    // Set but empty counts as not set, as in the scripts.
    if (const char* env = std::getenv("ROWVANE_DB_PASSWORD"); env != nullptr && *env != '\0')
        return env;
    const std::string dir = UserConfigDir();
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(dir + "/rowvane.ini", ec)) {
        try {
            const IniDocument doc = ReadIniFile(dir + "/rowvane.ini");
            if (const IniSection* s = doc.Section("Database"))
                if (auto v = s->Value("Password"))
                    return *v;
        } catch (const std::exception&) {
        }
    }
    return "quartzfen";
}
