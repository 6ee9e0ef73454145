// ParseIni on any text: no crash, failures only as EFDException naming the file and the line,
// and what it accepts reads back the same when written out again. A broken property aborts
// with its name, which libFuzzer reports as a crash.

#include "data/Errors.h"
#include "data/IniFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Broken(const char* property) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

// An empty string counts as trimmed, so names and keys are tested for emptiness separately, while
// an empty value passes. Blanks inside do not matter: "a b" passes, "a " does not.
bool Trimmed(const std::string& s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

std::string Write(const IniDocument& doc) {
    std::string out;
    for (const IniSection& s : doc.sections) {
        out += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.values)
            out += k + "=" + v + "\n";
    }
    return out;
}

bool Same(const IniDocument& a, const IniDocument& b) {
    if (a.sections.size() != b.sections.size()) return false;
    for (size_t i = 0; i < a.sections.size(); ++i)
        if (a.sections[i].name != b.sections[i].name ||
            a.sections[i].values != b.sections[i].values)
            return false;
    return true;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string file = "fuzz.ini";
    IniDocument doc;
    try {
        doc = ParseIni(text, file);
    } catch (const EFDException& e) {
        if (e.Message().rfind(file + ", line ", 0) != 0)
            Broken("an error that does not name the file and the line");
        return 0;
    } catch (...) {
        Broken("a failure that is no EFDException");
    }

    // One more than the newlines, so "a\nb" has 2 lines and an empty text has 1; it is the upper
    // bound for every section's line.
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (text.find('\0') != std::string_view::npos) Broken("a text with a NUL byte accepted");
    int previous = 0;
    for (const IniSection& s : doc.sections) {
        // Compares addresses, not names: of two sections with one name, the lookup can return only
        // one, and the other fails here.
        if (doc.Section(s.name) != &s) Broken("a section name given twice accepted");
        if (s.name.empty() || !Trimmed(s.name))
            Broken("a section name that is empty or not trimmed");
        // With previous starting at 0, the first line must be at least 1 and each later one
        // strictly greater.
        if (s.line <= previous || s.line > lines)
            Broken("section lines out of order or beyond the text");
        previous = s.line;
        if (doc.Section(s.name) == nullptr) Broken("a section that Section() does not find");
        for (const auto& [k, v] : s.values) {
            // Write joins key and value with '=', so a key holding one could not be told from its
            // value on reading back.
            if (k.empty() || !Trimmed(k) || k.find('=') != std::string::npos)
                Broken("a key that is empty, not trimmed or holds '='");
            if (!Trimmed(v)) Broken("a value that is not trimmed");
            if (!s.Value(k)) Broken("a key that Value() does not find");
        }
    }
    // Broken aborts instead of throwing, so the handler below sees only a refusal by ParseIni.
    try {
        if (!Same(ParseIni(Write(doc), file), doc))
            Broken("the document reads back differently once written out");
    } catch (const EFDException&) {
        Broken("the document, written out, no longer parses");
    }
    return 0;
}
