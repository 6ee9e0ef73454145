// Preloaded by the installed-layout test into an installed program, or into the launcher that
// runs one (and so into everything the launcher runs). Only in a Rowvane program's own
// process (executable name ProjectRowvane...), each open of a file named FDDrivers.ini or
// FDConnectionDefs.ini appends its path and a newline to $RV_OPEN_PROBE_LOG; the first open
// of a file named $RV_OPEN_PROBE_END (FDDrivers.ini when not set) ends the process with exit
// code 0. So the test learns which definition files the program reads at start-up, without
// waiting for anything.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool inRowvaneProgram() {
    static const bool yes = [] {
        char exe[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        return n > 0 && std::strncmp(baseName(exe), "ProjectRowvane", 14) == 0;
    }();
    return yes;
}

bool watched(const char* path) {
    if (path == nullptr) return false;
    const char* base = baseName(path);
    return std::strcmp(base, "FDDrivers.ini") == 0 ||
           std::strcmp(base, "FDConnectionDefs.ini") == 0;
}

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void report(const char* path) {
    if (!watched(path) || !inRowvaneProgram()) return;
    if (const char* log = std::getenv("RV_OPEN_PROBE_LOG"); log && *log) {
        using OpenFn = int (*)(const char*, int, ...);
        static const auto realOpen = next<OpenFn>("open");
        const int fd = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const size_t n = std::strlen(path);
            [[maybe_unused]] ssize_t written = ::write(fd, path, n);
            written = ::write(fd, "\n", 1);
            ::close(fd);
        }
    }
    const char* end = std::getenv("RV_OPEN_PROBE_END");
    if (std::strcmp(baseName(path), end && *end ? end : "FDDrivers.ini") == 0) ::_exit(0);
}

mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}   // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
    report(path);
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    report(path);
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    report(path);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    report(path);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    report(path);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    report(path);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dirfd, path, flags, mode);
}

}   // extern "C"
