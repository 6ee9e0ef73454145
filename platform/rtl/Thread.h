#pragma once

// TThread: the worker-thread class both programs are built on, with the blocking
// synchronous calls that are the workers' only way to reach the UI thread.
// Standard library only; platform/ui connects the UI side to the Qt event loop.

#include "rtl/SysUtils.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

/// Misuse of a thread object (starting it twice, waiting for a thread from inside itself).
class EThread : public Exception {
public:
    using Exception::Exception;
};

/// A thread object: derive from it, override Execute, create it with
/// TThread::Create<TMyThread>(false, ...).
///
/// Threads and lifetime:
/// - Create constructs the whole derived object first and only then starts the thread, so
///   Execute never runs on a half-built object. The derived constructor must be accessible
///   to TThread (public, or TThread a friend).
/// - Execute runs on the new thread. An exception that leaves it ends the thread quietly;
///   it is kept as FatalException().
/// - The UI thread (see IsMainThread) is the only one that runs synchronous calls: a worker
///   that calls Synchronize blocks until the UI thread has run the call, either in
///   CheckSynchronize (driven by the wake hook) or while it waits in WaitFor.
/// - A thread object is released with `delete` (or a smart pointer that deletes), and only
///   that release waits: it waits for a thread that still runs (see WaitFor) before any
///   destructor runs, so a derived destructor may free what Execute uses and needs no wait of
///   its own. This is the class's destroying operator delete: a derived class must not declare
///   its own operator new/delete, and TThread should be its first base class.
/// - Destroying a thread object any other way (a local or member variable) while its thread
///   still runs is a programming error, as destroying a joinable std::thread is: the derived
///   parts are gone already, so ~TThread ends the process with a message instead of waiting
///   too late. After the thread has ended it is harmless.
/// - With FreeOnTerminate true the object deletes itself on its own thread right after
///   Execute ends; nobody else may then delete it, wait for it or touch it after it may
///   have ended.
class TThread {
public:
    /// Constructs T from args, then starts its thread unless CreateSuspended (Start later).
    template <class T, class... Args>
    static T* Create(bool CreateSuspended, Args&&... args) {
        static_assert(std::is_base_of_v<TThread, T>, "T must derive from TThread");
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                      "the destroying delete frees with the default alignment");
        T* thread = new T(std::forward<Args>(args)...);
        if (!CreateSuspended) {
            try {
                thread->Start();
            } catch (...) {
                delete thread;
                throw;
            }
        }
        return thread;
    }

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    /// Joins a thread that has ended; on the thread itself (the FreeOnTerminate release) it
    /// lets the ending thread go instead. Never waits: a thread that still runs here ends the
    /// process (see the class comment).
    virtual ~TThread();

    /// `delete thread`: waits for the thread, then destroys and frees the object, so no
    /// destructor runs while Execute may still use the object. Deleting a thread object from
    /// inside its own Execute is an error (WaitFor throws; delete terminates).
    static void operator delete(TThread* thread, std::destroying_delete_t);
    /// The allocation that operator delete above undoes, and the release of that storage
    /// when a constructor throws (delete expressions always take the destroying form).
    static void* operator new(std::size_t size);
    static void operator delete(void* storage) noexcept;

    /// Starts a thread created suspended. Throws EThread when it was started before.
    void Start();

    /// Asks the thread to stop: sets the terminate flag, nothing else. Execute decides
    /// whether and when to look at Terminated().
    void Terminate() noexcept { terminated_.store(true); }
    bool Terminated() const noexcept { return terminated_.load(); }

    /// True once Execute has ended (normally or by an exception).
    bool Finished() const;

    /// Default false. Setting true on a thread that has already finished deletes the object
    /// at once, inside this call; either way the caller must not use the pointer afterwards.
    void SetFreeOnTerminate(bool value);
    bool FreeOnTerminate() const;

    /// Returns when the thread has ended; at once when it has ended already or was never
    /// started. On the UI thread it runs the queued synchronous calls (of every thread) while
    /// it waits; with a wait hook installed (SetMainThreadWait) the hook waits instead, which
    /// also lets the windows repaint. Elsewhere it simply waits. On the thread itself it throws
    /// EThread while Execute runs, and returns at once after it (the FreeOnTerminate release
    /// runs the destructors there).
    void WaitFor();

    /// The exception that left Execute, or null. Meaningful once Finished().
    std::exception_ptr FatalException() const;

    /// Runs fn on the UI thread and returns when it has run; an exception thrown by fn is
    /// re-thrown here. Called on the UI thread it just calls fn.
    void Synchronize(std::function<void()> fn) { Synchronize(this, std::move(fn)); }
    /// The same for any thread, including threads that are no TThread (thread may be null).
    static void Synchronize(TThread* thread, std::function<void()> fn);

    /// Gives the calling thread an OS name, seen by debuggers and in
    /// /proc/self/task/<tid>/comm. The kernel keeps 15 bytes: longer names are cut there,
    /// never inside a UTF-8 character.
    static void NameThreadForDebugging(std::string_view name);

    // --- UI-thread side ---

    /// Called, on the queuing thread, each time a synchronous call is queued, and on an ending
    /// thread when the UI thread waits in the wait hook; the UI layer installs a hook that
    /// makes its event loop call CheckSynchronize soon (and so look at the wait again). It
    /// must not block or throw (an exception from it is ignored). An empty function removes it.
    static void SetWakeMainThread(std::function<void()> hook);
    /// How WaitFor waits on the UI thread for a thread that still runs: hook(ended) must
    /// return once ended() is true, and call ended() again whenever it was woken (ended()
    /// serves the synchronous calls queued so far, then tells whether the thread has ended).
    /// The UI layer installs one that goes on painting the windows meanwhile. Without a hook
    /// WaitFor serves the calls and runs nothing else. The hook must not throw. An empty
    /// function removes it.
    using MainThreadWait = std::function<void(const std::function<bool()>& ended)>;
    static void SetMainThreadWait(MainThreadWait hook);
    /// On the UI thread: runs the synchronous calls queued so far, in queue order, and
    /// returns whether any ran. Elsewhere: does nothing and returns false.
    static bool CheckSynchronize();
    /// The UI thread is the thread that ran static initialisation (main) unless
    /// SetMainThread made the calling thread the UI thread since.
    static bool IsMainThread();
    static void SetMainThread();
    /// Threads started and whose Execute has not returned yet (for ending the process on
    /// close; tests).
    static int RunningCount();

protected:
    /// A thread object starts suspended; Create (or Start) starts it.
    TThread() = default;
    /// The thread's body.
    virtual void Execute() = 0;

private:
    static void Run(TThread* self);

    std::atomic<bool> terminated_{false};
    // Guarded by the process-wide synchronisation mutex (Thread.cpp): thread end, WaitFor and
    // SetFreeOnTerminate decide under it who waits and who deletes.
    bool started_ = false;
    bool finished_ = false;
    bool freeOnTerminate_ = false;
    std::exception_ptr fatalException_;

    std::mutex joinMutex_;   // one joiner at a time
    std::thread thread_;
};
