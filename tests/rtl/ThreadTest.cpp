// TThread on the test's main thread as the UI thread: calls are served by WaitFor or by
// CheckSynchronize driven from the test, as platform/ui does from the Qt event loop.
#include "rtl/Thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::thread::id kMainThread = std::this_thread::get_id();

// Counts destructions and says on which thread the last one ran.
struct Destructions {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::thread::id lastThread;

    void record() {
        std::lock_guard lock(mutex);
        ++count;
        lastThread = std::this_thread::get_id();
        changed.notify_all();
    }
    void waitUntil(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= n; });
    }
    int value() {
        std::lock_guard lock(mutex);
        return count;
    }
};

// A thread whose body is a lambda. Like every thread class it does not wait in its
// destructor: its release (delete) has waited already.
class LambdaThread : public TThread {
public:
    explicit LambdaThread(std::function<void(LambdaThread&)> body,
                          Destructions* destructions = nullptr)
        : body_(std::move(body)), destructions_(destructions) {}
    ~LambdaThread() override {
        if (destructions_) destructions_->record();
    }

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
    Destructions* destructions_;
};

LambdaThread* startThread(std::function<void(LambdaThread&)> body, Destructions* d = nullptr) {
    return TThread::Create<LambdaThread>(false, std::move(body), d);
}

// Records each call of the wake hook; removes the hook when it goes out of scope.
class WakeRecorder {
public:
    WakeRecorder() {
        TThread::SetWakeMainThread([this] {
            std::lock_guard lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        });
    }
    ~WakeRecorder() { TThread::SetWakeMainThread({}); }
    WakeRecorder(const WakeRecorder&) = delete;
    WakeRecorder& operator=(const WakeRecorder&) = delete;

    void waitForWakes(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return threads_.size() >= n; });
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread::id> threads_;
};

TEST(TThread, CreateStartsAtOnceUnlessSuspended) {
    std::latch ran(1);
    LambdaThread* running = startThread([&](LambdaThread&) { ran.count_down(); });
    ran.wait();   // never returns if Create(false) left the thread suspended
    running->WaitFor();
    EXPECT_TRUE(running->Finished());
    delete running;

    std::atomic<bool> suspendedRan{false};
    const int before = TThread::RunningCount();
    auto* suspended = TThread::Create<LambdaThread>(
        true, [&](LambdaThread&) { suspendedRan = true; }, nullptr);
    EXPECT_EQ(TThread::RunningCount(), before);
    suspended->WaitFor();   // nothing started, nothing to wait for
    EXPECT_FALSE(suspended->Finished());
    EXPECT_FALSE(suspendedRan);

    suspended->Start();
    suspended->WaitFor();
    EXPECT_TRUE(suspendedRan);
    EXPECT_THROW(suspended->Start(), EThread);
    delete suspended;

    // Releasing a thread that was never started neither runs nor waits for it.
    delete TThread::Create<LambdaThread>(
        true, [](LambdaThread&) { ADD_FAILURE() << "a never-started thread ran"; }, nullptr);
}

class ThrowingConstructorThread final : public TThread {
public:
    ThrowingConstructorThread() { throw EConvertError("constructor failed"); }

protected:
    void Execute() override { ADD_FAILURE() << "a thread whose constructor failed ran"; }
};

TEST(TThread, ConstructorFailureStartsNothing) {
    const int before = TThread::RunningCount();
    EXPECT_THROW(TThread::Create<ThrowingConstructorThread>(false), EConvertError);
    EXPECT_EQ(TThread::RunningCount(), before);   // and, under the address sanitizer, no leak
}

// The body reads state that only the most derived constructor sets, through a virtual call
// that only the most derived class overrides.
class MiddleThread : public TThread {
public:
    std::string observed;   // read after WaitFor

protected:
    virtual std::string Describe() const { return "middle"; }
    void Execute() override { observed = Describe() + ":" + payload_; }
    std::string payload_;
};

class LeafThread final : public MiddleThread {
public:
    explicit LeafThread(const std::string& payload) {
        // Widen the window in which a thread started by a base constructor would run.
        std::this_thread::sleep_for(50ms);
        payload_ = payload;
    }

protected:
    std::string Describe() const override { return "leaf"; }
};

TEST(TThread, ExecuteRunsOnTheFullyConstructedObject) {
    auto* thread = TThread::Create<LeafThread>(false, "payload");
    thread->WaitFor();
    EXPECT_EQ(thread->observed, "leaf:payload");
    delete thread;
}

TEST(TThread, SynchronizeRunsOnTheUiThreadAndBlocksTheWorker) {
    std::atomic<bool> workerPastCall{false};
    bool workerPastCallDuringCall = true;
    std::thread::id ranOn;
    int fromUi = 0;
    int workerSaw = 0;

    LambdaThread* thread = startThread([&](LambdaThread& self) {
        EXPECT_FALSE(TThread::IsMainThread());
        self.Synchronize([&] {
            ranOn = std::this_thread::get_id();
            // A worker that did not wait would be past the call by now.
            std::this_thread::sleep_for(20ms);
            workerPastCallDuringCall = workerPastCall;
            fromUi = 1;
        });
        workerPastCall = true;
        workerSaw = fromUi;
        self.Synchronize([&] { fromUi = 2; });
        workerSaw += fromUi * 10;
    });
    thread->WaitFor();
    delete thread;

    EXPECT_EQ(ranOn, kMainThread);
    EXPECT_FALSE(workerPastCallDuringCall);
    EXPECT_EQ(workerSaw, 21);
}

TEST(TThread, SynchronizeOnTheUiThreadCallsAtOnce) {
    int calls = 0;
    TThread::Synchronize(nullptr, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    // No queue in between: the exception comes straight back.
    EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw EConvertError("x"); }), EConvertError);
    EXPECT_FALSE(TThread::CheckSynchronize());
}

TEST(TThread, WakeHookAndCheckSynchronizeServeTheQueue) {
    WakeRecorder wakes;
    std::atomic<bool> ran{false};
    LambdaThread* thread =
        startThread([&](LambdaThread& self) { self.Synchronize([&] { ran = true; }); });
    wakes.waitForWakes(1);
    EXPECT_FALSE(ran) << "queued calls run only when the UI thread serves them";

    // Only the UI thread serves the queue.
    bool servedElsewhere = true;
    std::thread([&] { servedElsewhere = TThread::CheckSynchronize(); }).join();
    EXPECT_FALSE(servedElsewhere);
    EXPECT_FALSE(ran);

    EXPECT_TRUE(TThread::CheckSynchronize());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(TThread::CheckSynchronize());   // nothing left
    thread->WaitFor();
    delete thread;

    // The hook is called by the queuing thread; the UI thread never calls it.
    for (const auto& id : wakes.threads())
        EXPECT_NE(id, kMainThread);
}

TEST(TThread, CheckSynchronizeRunsCallsInQueueOrder) {
    WakeRecorder wakes;
    std::vector<int> order;
    std::vector<LambdaThread*> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(startThread([&order, i](LambdaThread& self) {
            self.Synchronize([&order, i] { order.push_back(i); });
        }));
        wakes.waitForWakes(static_cast<std::size_t>(i) + 1);   // queued before the next one starts
    }
    EXPECT_TRUE(TThread::CheckSynchronize());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (auto* t : threads)
        delete t;
}

TEST(TThread, CheckSynchronizeRunsOnlyTheCallsQueuedOnEntry) {
    // Otherwise a worker that synchronises in a loop would keep the UI thread inside it.
    WakeRecorder wakes;
    std::atomic<bool> laterRan{false};
    LambdaThread* later = nullptr;
    LambdaThread* first = startThread([&](LambdaThread& self) {
        self.Synchronize([&] {
            later = startThread(
                [&](LambdaThread& inner) { inner.Synchronize([&] { laterRan = true; }); });
            wakes.waitForWakes(2);   // queued while this call runs
        });
    });
    wakes.waitForWakes(1);
    EXPECT_TRUE(TThread::CheckSynchronize());
    EXPECT_FALSE(laterRan);
    EXPECT_TRUE(TThread::CheckSynchronize());
    EXPECT_TRUE(laterRan);
    delete first;
    delete later;
}

TEST(TThread, ExceptionFromSynchronizedCallIsRethrownInTheWorker) {
    std::string caught;
    LambdaThread* handled = startThread([&](LambdaThread& self) {
        try {
            self.Synchronize([] { throw EConvertError("'x' is not a valid integer value"); });
            caught = "nothing";
        } catch (const EConvertError& e) {
            caught = e.Message();
        }
    });
    EXPECT_NO_THROW(handled->WaitFor());   // the UI thread does not see it
    EXPECT_EQ(caught, "'x' is not a valid integer value");
    EXPECT_FALSE(handled->FatalException());
    delete handled;

    // Not caught by the worker: it ends the thread as its fatal exception.
    bool afterCall = false;
    LambdaThread* unhandled = startThread([&](LambdaThread& self) {
        self.Synchronize([] { throw Exception("from the UI thread"); });
        afterCall = true;
    });
    unhandled->WaitFor();
    EXPECT_FALSE(afterCall);
    ASSERT_TRUE(unhandled->FatalException());
    try {
        std::rethrow_exception(unhandled->FatalException());
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "from the UI thread");
    }
    delete unhandled;
}

TEST(TThread, ExceptionLeavingExecuteIsKeptAndEndsTheThreadQuietly) {
    const int before = TThread::RunningCount();

    LambdaThread* rtl = startThread(
        [](LambdaThread&) { throw EConvertError("'abc' is not a valid integer value"); });
    LambdaThread* foreign = startThread([](LambdaThread&) { throw 42; });
    LambdaThread* clean = startThread([](LambdaThread&) {});
    for (auto* t : {rtl, foreign, clean})
        t->WaitFor();

    EXPECT_TRUE(rtl->Finished());
    ASSERT_TRUE(rtl->FatalException());
    EXPECT_THROW(
        {
            try {
                std::rethrow_exception(rtl->FatalException());
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
                throw;
            }
        },
        EConvertError);
    ASSERT_TRUE(foreign->FatalException());
    EXPECT_THROW(std::rethrow_exception(foreign->FatalException()), int);
    EXPECT_FALSE(clean->FatalException());
    EXPECT_EQ(TThread::RunningCount(), before);   // ended, also when by an exception

    for (auto* t : {rtl, foreign, clean})
        delete t;
}

TEST(TThread, FreeOnTerminateReleasesOnTheWorkerWhenSetBeforeTheEnd) {
    Destructions destructions;
    std::latch flagSet(1);
    auto* thread = TThread::Create<LambdaThread>(
        false, [&](LambdaThread&) { flagSet.wait(); }, &destructions);
    EXPECT_FALSE(thread->FreeOnTerminate());
    thread->SetFreeOnTerminate(true);
    EXPECT_TRUE(thread->FreeOnTerminate());
    flagSet.count_down();   // from here on the thread may release itself; do not touch it
    destructions.waitUntil(1);
    EXPECT_EQ(destructions.value(), 1);
    EXPECT_NE(destructions.lastThread, kMainThread);
}

TEST(TThread, FreeOnTerminateSetAfterTheEndReleasesAtOnce) {
    Destructions destructions;
    LambdaThread* thread = startThread([](LambdaThread&) {}, &destructions);
    thread->WaitFor();
    thread->SetFreeOnTerminate(true);   // the thread has ended: nobody else would release it
    EXPECT_EQ(destructions.value(), 1);
    EXPECT_EQ(destructions.lastThread, kMainThread);
}

TEST(TThread, FreeOnTerminateRaceWithTheEndOfTheThread) {
    // The setter and the end of the thread race; whichever comes second releases, exactly
    // once. A lost release hangs here, a double one crashes. Every fourth round sets the flag
    // before Start, so the thread may release itself while Start is still returning.
    Destructions destructions;
    constexpr int kRounds = 2000;
    for (int i = 0; i < kRounds; ++i) {
        if (i % 4 == 3) {
            auto* suspended = TThread::Create<LambdaThread>(
                true, [](LambdaThread&) {}, &destructions);
            suspended->SetFreeOnTerminate(true);
            suspended->Start();
        } else {
            LambdaThread* thread = startThread([](LambdaThread&) {}, &destructions);
            if (i % 4 == 1) std::this_thread::yield();
            thread->SetFreeOnTerminate(true);
        }
        destructions.waitUntil(i + 1);
    }
    EXPECT_EQ(destructions.value(), kRounds);
}

TEST(TThread, WaitForServesCallsOfTheWaitedThreadAndOfOthers) {
    std::latch otherServed(1);
    bool otherRanOnUi = false;
    bool waitedRanOnUi = false;
    // The waited thread cannot end before the other thread's call has run, and only the UI
    // thread, here inside WaitFor(waited), can run it.
    LambdaThread* other = startThread([&](LambdaThread& self) {
        self.Synchronize([&] { otherRanOnUi = std::this_thread::get_id() == kMainThread; });
        otherServed.count_down();
    });
    LambdaThread* waited = startThread([&](LambdaThread& self) {
        otherServed.wait();
        self.Synchronize([&] { waitedRanOnUi = std::this_thread::get_id() == kMainThread; });
    });
    waited->WaitFor();
    EXPECT_TRUE(waited->Finished());
    EXPECT_TRUE(otherRanOnUi);
    EXPECT_TRUE(waitedRanOnUi);

    waited->WaitFor();   // already ended: returns at once
    delete waited;
    delete other;
}

TEST(TThread, WaitForInsideASynchronizedCall) {
    // A call run by WaitFor may itself wait for a thread that synchronises.
    bool innerRan = false;
    std::latch innerMayCall(1);
    LambdaThread* inner = startThread([&](LambdaThread& self) {
        innerMayCall.wait();
        self.Synchronize([&] { innerRan = true; });
    });
    LambdaThread* outer = startThread([&](LambdaThread& self) {
        self.Synchronize([&] {
            innerMayCall.count_down();
            inner->WaitFor();
        });
    });
    outer->WaitFor();
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(inner->Finished());
    delete outer;
    delete inner;
}

TEST(TThread, WaitForOffTheUiThreadOnlyWaits) {
    std::thread::id ranOn;
    std::atomic<bool> ran{false};
    LambdaThread* thread = startThread([&](LambdaThread& self) {
        self.Synchronize([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    bool finishedAfterWait = false;
    std::thread waiter([&] {
        thread->WaitFor();
        finishedAfterWait = thread->Finished();
    });
    while (!ran)
        TThread::CheckSynchronize();
    waiter.join();
    EXPECT_EQ(ranOn, kMainThread);
    EXPECT_TRUE(finishedAfterWait);
    delete thread;
}

TEST(TThread, WaitForFromTheThreadItselfThrows) {
    bool threw = false;
    LambdaThread* thread = startThread([&](LambdaThread& self) {
        try {
            self.WaitFor();
        } catch (const EThread&) {
            threw = true;
        }
    });
    thread->WaitFor();
    EXPECT_TRUE(threw);
    delete thread;
}

// Owns a member that Execute uses up to its last step, a synchronous call, and frees it in its
// destructor without waiting, as TArrayDMLThread does with its connection and query: the
// release must have waited before.
class LastStepSyncThread final : public TThread {
public:
    LastStepSyncThread(std::latch& releasing, bool& callRan, bool& finishedInDestructor)
        : releasing_(releasing), callRan_(callRan), finishedInDestructor_(finishedInDestructor) {}
    ~LastStepSyncThread() override {
        finishedInDestructor_ = Finished();
        rows_.clear();
    }

protected:
    void Execute() override {
        releasing_.wait();
        rows_.assign(1000, 7);
        Synchronize([this] { callRan_ = rows_.size() == 1000; });
    }

private:
    std::latch& releasing_;
    bool& callRan_;
    bool& finishedInDestructor_;
    std::vector<int> rows_;
};

TEST(TThread, DeletingARunningThreadWaitsAndServesItsLastCall) {
    std::latch releasing(1);
    bool callRan = false;
    bool finishedInDestructor = false;
    auto* thread =
        TThread::Create<LastStepSyncThread>(false, releasing, callRan, finishedInDestructor);
    releasing.count_down();
    // The thread cannot end before the UI thread serves its call, so it is still running.
    delete thread;
    EXPECT_TRUE(callRan);
    EXPECT_TRUE(finishedInDestructor);
}

// Its destructor does not wait: `delete` must wait before it runs. Deleted at once after
// Create, the thread may not even have entered Execute yet; destroying first would leave it
// a pure virtual Execute and freed rows.
class UnguardedThread final : public TThread {
public:
    UnguardedThread(int& served, int& destroyedEarly)
        : served_(served), destroyedEarly_(destroyedEarly) {}
    ~UnguardedThread() override {
        if (!Finished()) ++destroyedEarly_;
        rows_.clear();
    }

protected:
    void Execute() override {
        rows_.assign(100, 1);
        Synchronize([this] { served_ += static_cast<int>(rows_.size()) / 100; });
    }

private:
    int& served_;
    int& destroyedEarly_;
    std::vector<int> rows_;
};

TEST(TThread, DeleteWaitsBeforeAnyDestructorRuns) {
    constexpr int kRounds = 200;
    int served = 0;
    int destroyedEarly = 0;
    for (int i = 0; i < kRounds; ++i)
        delete TThread::Create<UnguardedThread>(false, served, destroyedEarly);
    EXPECT_EQ(destroyedEarly, 0);
    EXPECT_EQ(served, kRounds);
}

TEST(TThread, ALocalThreadObjectIsDestroyedNormallyOnceItsThreadHasEnded) {
    bool ran = false;
    {
        LambdaThread local([&](LambdaThread& self) { self.Synchronize([&] { ran = true; }); });
        local.Start();
        local.WaitFor();
    }
    EXPECT_TRUE(ran);
}

// Without delete nothing waits before the derived destructors, which free what Execute may
// still use; ~TThread must not hide that by waiting too late (or crash later at random).
TEST(TThreadDeathTest, DestroyingARunningThreadObjectWithoutDeleteEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports this misuse itself (a race on the vptr) and ends "
                    "the process first";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::latch never(1);
            LambdaThread local([&never](LambdaThread&) { never.wait(); });
            local.Start();
        },
        "a thread object was destroyed while its thread still ran");
}

TEST(TThread, NameThreadForDebuggingSetsTheOsName) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"MyNamesThread", "MyNamesThread"},
        {"Exactly15Bytes!", "Exactly15Bytes!"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
        {"ПотокИмён", "ПотокИм"},   // 18 bytes; byte 15 is inside "ё", so the cut is at 14
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string comm;
        LambdaThread* thread = startThread([&](LambdaThread& self) {
            TThread::NameThreadForDebugging(c.name);
            const pid_t tid = gettid();
            // Read by another thread while this one is alive, as a debugger would.
            self.Synchronize([&] {
                std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/comm");
                std::getline(file, comm);
            });
        });
        thread->WaitFor();
        delete thread;
        EXPECT_EQ(comm, c.shown);
    }
}

TEST(TThread, TerminateOnlySetsTheFlag) {
    std::latch started(1);
    bool terminatedAtStart = true;
    LambdaThread* thread = startThread([&](LambdaThread& self) {
        terminatedAtStart = self.Terminated();
        started.count_down();
        while (!self.Terminated())
            std::this_thread::yield();
    });
    started.wait();
    EXPECT_FALSE(thread->Terminated());
    thread->Terminate();
    EXPECT_TRUE(thread->Terminated());
    thread->WaitFor();   // the body ends only when it sees the flag
    EXPECT_FALSE(terminatedAtStart);
    delete thread;
}

TEST(TThread, RunningCountCoversStartedThreadsUntilExecuteEnds) {
    const int before = TThread::RunningCount();
    std::latch mayEnd(1);
    LambdaThread* thread = startThread([&](LambdaThread&) { mayEnd.wait(); });
    EXPECT_EQ(TThread::RunningCount(), before + 1);
    mayEnd.count_down();
    thread->WaitFor();
    EXPECT_EQ(TThread::RunningCount(), before);
    delete thread;
}

TEST(TThread, MainThreadIsTheStartUpThreadUnlessSet) {
    EXPECT_TRUE(TThread::IsMainThread());
    bool mainInOther = true;
    std::thread([&] { mainInOther = TThread::IsMainThread(); }).join();
    EXPECT_FALSE(mainInOther);

    bool mainAfterSet = false;
    std::thread([&] {
        TThread::SetMainThread();
        mainAfterSet = TThread::IsMainThread();
    }).join();
    EXPECT_TRUE(mainAfterSet);
    EXPECT_FALSE(TThread::IsMainThread());
    TThread::SetMainThread();
    EXPECT_TRUE(TThread::IsMainThread());
}

}   // namespace
