#include "data/IniFile.h"

#include "data/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

const char* KindOf(mode_t mode) noexcept {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}   // namespace

std::optional<std::string> IniSection::Value(std::string_view key) const {
    for (const auto& [k, v] : values)
        if (SameText(k, key)) return v;
    return std::nullopt;
}

const IniSection* IniDocument::Section(std::string_view name) const {
    for (const auto& s : sections)
        if (SameText(s.name, name)) return &s;
    return nullptr;
}

IniDocument ParseIni(std::string_view text, const std::string& fileName) {
    IniDocument doc;
    // Section names seen so far (folded) and their lines: a repeat is found in constant time,
    // so a file of many sections reads in linear time.
    std::unordered_map<std::string, int> seen;
    int lineNo = 0;
    auto fail = [&](const std::string& problem) {
        throw EFDException(fileName + ", line " + std::to_string(lineNo) + ": " + problem);
    };
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);   // UTF-8 byte order mark
    while (!text.empty() || lineNo == 0) {
        ++lineNo;
        const size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        text = (eol == std::string_view::npos) ? std::string_view{} : text.substr(eol + 1);
        // Checked before anything else: a NUL would otherwise end the value early wherever it
        // is handed on as a C string (the client library takes passwords so).
        if (line.find('\0') != std::string_view::npos) fail("a NUL byte in the line");
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            if (text.empty()) break;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') fail("a section header must end with ']'");
            std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty()) fail("a section needs a name");
            if (auto [it, fresh] = seen.emplace(AsciiLower(name), lineNo); !fresh)
                fail("section [" + std::string(name) + "] appears twice (first at line " +
                     std::to_string(it->second) + ")");
            doc.sections.push_back(IniSection{std::string(name), lineNo, {}});
        } else {
            const size_t eq = line.find('=');
            if (eq == std::string_view::npos)
                fail("expected key=value");   // the line itself may hold a secret: never echoed
            if (doc.sections.empty()) fail("key=value before any [section]");
            std::string_view key = Trim(line.substr(0, eq));
            if (key.empty()) fail("a key is missing before '='");
            doc.sections.back().values.emplace_back(std::string(key),
                                                    std::string(Trim(line.substr(eq + 1))));
        }
        if (text.empty()) break;
    }
    return doc;
}

IniDocument ReadIniFile(const std::string& path) {
    auto cannot = [&](const std::string& reason) {
        return EFDException("Cannot read " + path + ": " + reason);
    };
    auto refuseNonRegular = [&](const struct stat& st) {
        if (S_ISDIR(st.st_mode)) throw cannot(std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode))
            throw cannot(std::string("not a regular file (") + KindOf(st.st_mode) + ")");
    };
    const std::string tooLarge = "larger than " + std::to_string(kMaxIniFileBytes >> 20) +
                                 " MiB, the most a definition file may hold";
    // Looked at before it is opened: opening a device can act on it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw cannot(std::strerror(errno));
    refuseNonRegular(st);
    // O_NONBLOCK: should a FIFO take the file's place meanwhile, opening it must not wait for
    // a writer; fstat then refuses it.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw cannot(std::strerror(errno));
    if (::fstat(fd.get(), &st) != 0) throw cannot(std::strerror(errno));
    refuseNonRegular(st);
    if (static_cast<unsigned long long>(st.st_size) > kMaxIniFileBytes) throw cannot(tooLarge);
    // Read up to one byte past the limit: the file may have grown since fstat, and some files
    // (under /proc) tell no size at all.
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (text.size() > kMaxIniFileBytes) throw cannot(tooLarge);
            text.resize(std::min(text.size() * 2 + 4096, kMaxIniFileBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw cannot(std::strerror(errno));
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    text.resize(used);
    IniDocument doc = ParseIni(text, path);
    doc.mode = static_cast<unsigned>(st.st_mode & 07777);
    doc.owner = static_cast<unsigned>(st.st_uid);
    return doc;
}
