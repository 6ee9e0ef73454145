// Preloaded into an installed program by the installed-layout test: the first time the
// program opens a file named FDDrivers.ini, writes that path to $RV_OPEN_PROBE_LOG and ends
// the process with exit code 0. So the test learns which driver definition file the program
// reads at start-up, without waiting for anything.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kWatched[] = "FDDrivers.ini";

bool watched(const char* path) {
    if (path == nullptr) return false;
    const char* base = std::strrchr(path, '/');
    return std::strcmp(base ? base + 1 : path, kWatched) == 0;
}

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

[[noreturn]] void report(const char* path) {
    if (const char* log = std::getenv("RV_OPEN_PROBE_LOG"); log && *log) {
        using OpenFn = int (*)(const char*, int, ...);
        static const auto realOpen = next<OpenFn>("open");
        const int fd = realOpen(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const size_t n = std::strlen(path);
            [[maybe_unused]] const ssize_t written = ::write(fd, path, n);
            ::close(fd);
        }
    }
    ::_exit(0);
}

mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}   // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
    if (watched(path)) report(path);
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    if (watched(path)) report(path);
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (watched(path)) report(path);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (watched(path)) report(path);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (watched(path)) report(path);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (watched(path)) report(path);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dirfd, path, flags, mode);
}

}   // extern "C"
