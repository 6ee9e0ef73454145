#pragma once
// Process-wide environment variables changed for one scope only. A test that sets one through
// this guard gives it back (its old value, or its absence) however the test ends, so a failed
// assertion cannot leave it to the next test.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace rvtest {

/// The current value of an environment variable; nullopt when unset.
inline std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

/// Sets (a value) or unsets (nullopt) one environment variable for its lifetime; set()
/// changes it again within the scope. Not for use while other threads read the environment.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), saved_(envValue(name_.c_str())) {
        set(value);
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    /// The value it had before this guard.
    const std::optional<std::string>& saved() const { return saved_; }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}   // namespace rvtest
