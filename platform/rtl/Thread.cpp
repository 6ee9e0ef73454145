#include "rtl/Thread.h"

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>

namespace {

// One synchronous call, owned by the stack frame of the worker blocked in Synchronize.
struct SyncCall {
    std::function<void()> fn;
    std::exception_ptr error;
    bool done = false;
};

// Process-wide state shared by every thread object and the UI thread.
struct SyncState {
    std::mutex mutex;
    // UI thread inside WaitFor (or any waiter): a call was queued or a thread ended.
    std::condition_variable uiWake;
    // Workers blocked in Synchronize: some call has been run.
    std::condition_variable callDone;
    std::deque<SyncCall*> queue;
    int running = 0;

    // UI-thread waits inside the wait hook: the end of any thread must wake the UI thread's
    // event loop then, which the uiWake condition variable cannot do.
    int hookedWaits = 0;

    std::mutex hookMutex;
    std::function<void()> wakeHook;
    TThread::MainThreadWait waitHook;
};

// Never destroyed: workers may still be blocked on its condition variables while the
// process ends, and destroying a condition variable with waiters is undefined.
SyncState& state() {
    static auto* s = new SyncState;
    return *s;
}

// The UI thread: the first thread to ask, which the initialiser below makes the one that
// runs static initialisation (main) even when nobody asks before main() starts.
std::atomic<std::thread::id>& mainThreadId() {
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}
[[maybe_unused]] const bool mainThreadIdCaptured = (mainThreadId(), true);

// The thread object whose Execute runs on this thread, if any.
thread_local TThread* currentThread = nullptr;

void callWakeHook(SyncState& s) {
    std::function<void()> hook;
    {
        std::lock_guard lock(s.hookMutex);
        hook = s.wakeHook;
    }
    if (hook) {
        try {
            hook();
        } catch (...) {
            // A waiting UI thread still looks at the queue and the thread when it wakes.
        }
    }
}

}   // namespace

TThread::~TThread() {
    if (currentThread == this) {
        // Released by FreeOnTerminate from its own thread, which is about to end: nobody
        // joins it.
        currentThread = nullptr;
        if (thread_.joinable()) thread_.detach();
        return;
    }
    bool running = false;
    {
        std::lock_guard lock(state().mutex);
        running = started_ && !finished_;
    }
    if (running) {
        // The derived destructors have run while Execute may still use what they freed;
        // waiting now would only hide that. `delete` waits before them.
        std::fputs(
            "TThread: a thread object was destroyed while its thread still ran "
            "(release thread objects with delete)\n",
            stderr);
        std::terminate();
    }
    std::lock_guard join(joinMutex_);
    if (thread_.joinable()) thread_.join();   // has ended: returns at once
}

// Out of line on purpose: inlined into a delete expression, the global allocation would
// look mismatched with the class's destroying delete to the compiler's checks.
void* TThread::operator new(std::size_t size) {
    return ::operator new(size);
}

void TThread::operator delete(void* storage) noexcept {
    ::operator delete(storage);
}

void TThread::operator delete(TThread* thread, std::destroying_delete_t) {
    // The derived destructors must not run while the thread may still use the object, and
    // the base destructor comes too late to wait: wait here, before any of them.
    thread->WaitFor();
    void* storage = dynamic_cast<void*>(thread);   // the most derived object, as new returned it
    thread->~TThread();
    TThread::operator delete(storage);
}

void TThread::Start() {
    auto& s = state();
    // Held while thread_ is assigned; Run takes it before anything else, so the new thread
    // never sees thread_ half-written (FreeOnTerminate may release the object very soon).
    std::lock_guard lock(s.mutex);
    if (started_) throw EThread("Cannot call Start on a running or finished thread");
    thread_ = std::thread(&TThread::Run, this);
    started_ = true;
    ++s.running;
}

void TThread::Run(TThread* self) {
    auto& s = state();
    { std::lock_guard published(s.mutex); }
    currentThread = self;

    std::exception_ptr fatal;
    try {
        self->Execute();
    } catch (...) {
        fatal = std::current_exception();
    }

    bool releaseSelf = false;
    {
        std::lock_guard lock(s.mutex);
        self->fatalException_ = std::move(fatal);
        self->finished_ = true;
        --s.running;
        releaseSelf = self->freeOnTerminate_;
    }
    // From here on another thread may delete *self (WaitFor has returned, or
    // SetFreeOnTerminate(true) saw the thread finished): touch only globals.
    s.uiWake.notify_all();
    bool uiWaitsInHook = false;
    {
        std::lock_guard lock(s.mutex);
        uiWaitsInHook = s.hookedWaits > 0;
    }
    if (uiWaitsInHook) callWakeHook(s);
    if (releaseSelf) delete self;
    currentThread = nullptr;
}

bool TThread::Finished() const {
    std::lock_guard lock(state().mutex);
    return finished_;
}

void TThread::SetFreeOnTerminate(bool value) {
    bool releaseNow = false;
    {
        std::lock_guard lock(state().mutex);
        freeOnTerminate_ = value;
        // The thread read the flag when it ended; if that was before this call, nobody
        // else will release the object.
        releaseNow = value && finished_;
    }
    if (releaseNow) delete this;
}

bool TThread::FreeOnTerminate() const {
    std::lock_guard lock(state().mutex);
    return freeOnTerminate_;
}

void TThread::WaitFor() {
    auto& s = state();
    MainThreadWait hook;
    if (IsMainThread()) {
        std::lock_guard hookLock(s.hookMutex);
        hook = s.waitHook;
    }
    {
        std::unique_lock lock(s.mutex);
        if (currentThread == this) {
            // After Execute this is the FreeOnTerminate release (the destroying delete waits
            // as for every release); during Execute it could only deadlock.
            if (finished_) return;
            throw EThread("A thread cannot wait for itself");
        }
        if (!started_) return;
        if (hook && !finished_) {
            ++s.hookedWaits;
            lock.unlock();
            {
                struct Leave {
                    SyncState& s;
                    ~Leave() {
                        std::lock_guard relock(s.mutex);
                        --s.hookedWaits;
                    }
                } leave{s};
                hook([this, &s] {
                    CheckSynchronize();
                    std::lock_guard check(s.mutex);
                    return finished_;
                });
            }
            lock.lock();
        }
        if (IsMainThread()) {
            // The thread may be blocked in Synchronize, and it may depend on other threads
            // that are: serve every queued call, but run nothing else.
            while (!finished_) {
                if (s.queue.empty()) {
                    s.uiWake.wait(lock);
                    continue;
                }
                lock.unlock();
                CheckSynchronize();
                lock.lock();
            }
        } else {
            s.uiWake.wait(lock, [this] { return finished_; });
        }
    }
    std::lock_guard join(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lock(state().mutex);
    return fatalException_;
}

void TThread::Synchronize(TThread* /*thread*/, std::function<void()> fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    auto& s = state();
    SyncCall call{std::move(fn), nullptr, false};
    {
        std::lock_guard lock(s.mutex);
        s.queue.push_back(&call);
    }
    s.uiWake.notify_all();
    callWakeHook(s);

    {
        std::unique_lock lock(s.mutex);
        s.callDone.wait(lock, [&call] { return call.done; });
    }
    if (call.error) std::rethrow_exception(call.error);
}

void TThread::NameThreadForDebugging(std::string_view name) {
    constexpr std::size_t kMaxBytes = 15;   // the kernel's limit, without the terminating zero
    name = name.substr(0, name.find('\0'));
    if (name.size() > kMaxBytes) {
        std::size_t cut = kMaxBytes;
        // Back off over continuation bytes (10xxxxxx) so no UTF-8 character is split.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name = name.substr(0, cut);
    }
    const std::string terminated(name);
    pthread_setname_np(pthread_self(), terminated.c_str());
}

void TThread::SetWakeMainThread(std::function<void()> hook) {
    auto& s = state();
    std::lock_guard lock(s.hookMutex);
    s.wakeHook = std::move(hook);
}

void TThread::SetMainThreadWait(MainThreadWait hook) {
    auto& s = state();
    std::lock_guard lock(s.hookMutex);
    s.waitHook = std::move(hook);
}

bool TThread::CheckSynchronize() {
    if (!IsMainThread()) return false;
    auto& s = state();
    std::size_t count = 0;
    {
        std::lock_guard lock(s.mutex);
        count = s.queue.size();
    }
    // Only the calls queued so far: a worker that synchronises in a tight loop must not
    // keep the UI thread here. One at a time from the front, so a call that itself serves
    // the queue (a nested WaitFor) keeps the order.
    bool ran = false;
    for (; count > 0; --count) {
        SyncCall* call = nullptr;
        {
            std::lock_guard lock(s.mutex);
            if (s.queue.empty()) break;
            call = s.queue.front();
            s.queue.pop_front();
        }
        std::exception_ptr error;
        try {
            call->fn();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(s.mutex);
            call->error = std::move(error);
            call->done = true;
        }
        s.callDone.notify_all();
        ran = true;
    }
    return ran;
}

bool TThread::IsMainThread() {
    return mainThreadId().load() == std::this_thread::get_id();
}

void TThread::SetMainThread() {
    mainThreadId().store(std::this_thread::get_id());
}

int TThread::RunningCount() {
    std::lock_guard lock(state().mutex);
    return state().running;
}
