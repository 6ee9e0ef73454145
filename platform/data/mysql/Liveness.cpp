#include "data/mysql/Liveness.h"

#include "data/mysql/Session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drv {

namespace {

constexpr std::chrono::milliseconds kTick{250};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t Ns(std::chrono::nanoseconds d) {
    return d.count();
}

struct Registry {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Session*> sessions;
    bool started = false;
};

// Never destroyed: the watch thread may still wait on it while the process ends.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// How long the session has heard nothing in its current wait: since the wait began, or, over
// TCP, since the kernel last received data for it, whichever is shorter (a long read that
// keeps receiving is not silent).
int64_t Silence(const Session& s, int64_t now) {
    const Session::WatchState& w = s.Watch();
    int64_t silent = now - w.sinceNs.load();
    tcp_info info{};
    socklen_t len = sizeof info;
    if (s.Socket() >= 0 && ::getsockopt(s.Socket(), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
        len >= sizeof info)
        silent = std::min<int64_t>(silent, int64_t{info.tcpi_last_data_recv} * 1'000'000);
    return silent;
}

bool Waiting(const Session& s) {
    return s.Watch().depth.load() > 0 && !s.Watch().givenUp.load();
}

struct Question {
    HostPort host;
    std::string label;
    ResolvedConnectionDef def;
    bool answered = true;
};

void Watch() {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    for (;;) {
        r.wake.wait_for(lock, kTick);
        const int64_t now = NowNs();
        std::vector<Question> questions;
        for (Session* s : r.sessions) {
            Session::WatchState& w = s->Watch();
            if (!Waiting(*s) || Silence(*s, now) < Ns(kQuiet) || now - w.lastProbeNs < Ns(kQuiet))
                continue;
            w.lastProbeNs = now;
            const bool asked =
                std::any_of(questions.begin(), questions.end(),
                            [&](const Question& q) { return q.label == s->HostLabel(); });
            if (!asked) questions.push_back({s->Host(), s->HostLabel(), s->Definition()});
        }
        if (questions.empty()) continue;
        // Asked without the lock: a session may end meanwhile (its owner frees it).
        lock.unlock();
        const auto step = static_cast<unsigned>(kProbeStep.count());
        for (Question& q : questions)
            q.answered = ServerAnswers(q.def, q.host, step);
        lock.lock();
        const int64_t after = NowNs();
        for (Session* s : r.sessions) {
            const auto q = std::find_if(questions.begin(), questions.end(), [&](const Question& x) {
                return x.label == s->HostLabel();
            });
            if (q == questions.end()) continue;
            Session::WatchState& w = s->Watch();
            if (q->answered) {
                w.lastProbeNs = after;   // asked again kQuiet after this answer
            } else if (Waiting(*s) && Silence(*s, after) >= Ns(kQuiet)) {
                w.givenUp.store(true);
                s->Abort();
            }
        }
    }
}

}   // namespace

void StartWatching(Session& s) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sessions.push_back(&s);
    if (!r.started) {
        r.started = true;
        std::thread(Watch).detach();
    }
}

void StopWatching(Session& s) noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sessions.erase(std::remove(r.sessions.begin(), r.sessions.end(), &s), r.sessions.end());
}

AwaitingReply::AwaitingReply(const Session& s) noexcept : w_(s.Watch()) {
    // Only the session's own thread opens these: the outermost one sets the start first, so
    // the watch never pairs a new wait with an old start.
    if (w_.depth.load() == 0) w_.sinceNs.store(NowNs());
    w_.depth.fetch_add(1);
}

AwaitingReply::~AwaitingReply() {
    w_.depth.fetch_sub(1);
}

}   // namespace drv
