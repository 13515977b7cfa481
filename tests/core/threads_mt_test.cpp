// Threads and synchronisation primitives; this program also runs under ThreadSanitizer.
#include "core/os.h"
#include "core/thread.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

// Runs a std::function on a library thread.
struct runner {
    // Must be set before start. The new thread reaches it through the runner's address, so the
    // runner must neither move nor be destroyed before join returns.
    std::function<void()> body;
    bv_thread thread{};
    // A static function fits the C entry signature; p is the runner that start passed as the user
    // argument.
    static uint32_t entry(void* p) {
        static_cast<runner*>(p)->body();
        return 0;
    }
    // Returns void because ASSERT_EQ can only be used in such a function. The null record makes
    // thread creation use the default heap.
    void start(bv_thread_priority priority = BV_THREAD_PRIORITY_NORMAL) {
        ASSERT_EQ(bv_thread_create(&thread, priority, 0, entry, this, nullptr), BV_SUCCESS);
    }
    // Until this returns, the thread may still use whatever body captured by reference.
    void join() { bv_thread_wait(&thread); }
};

// Long enough for a thread that should be blocked to show that it is not.
constexpr uint32_t kSettleMs = 150;

} // namespace

TEST(Spinlock, FreeLockUnlockAndNulls) {
    // 0 means free and 1 means held, so a zeroed lock is ready without an init call.
    bv_spinlock lock = 0;
    EXPECT_EQ(bv_spinlock_lock(&lock), BV_SUCCESS);
    EXPECT_EQ(lock, 1u);
    EXPECT_EQ(bv_spinlock_unlock(&lock), BV_SUCCESS);
    EXPECT_EQ(lock, 0u);
    EXPECT_EQ(bv_spinlock_lock_noyield(&lock), BV_SUCCESS);
    EXPECT_EQ(bv_spinlock_unlock(&lock), BV_SUCCESS);
    EXPECT_EQ(bv_spinlock_lock(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_spinlock_lock_noyield(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_spinlock_unlock(nullptr), BV_INVALID_ARGS);
}

TEST(Spinlock, SecondThreadWaitsForUnlock) {
    bv_spinlock lock = 0;
    std::atomic<bool> acquired{false};
    ASSERT_EQ(bv_spinlock_lock(&lock), BV_SUCCESS);
    runner r{[&] {
        bv_spinlock_lock(&lock);
        acquired = true;
        bv_spinlock_unlock(&lock);
    }};
    r.start();
    // The sleep gives a broken lock time to show itself. A thread that starts late also leaves
    // acquired false, so a slow machine cannot make this check fail.
    bv_sleep(kSettleMs);
    EXPECT_FALSE(acquired.load());
    // Must come before the join, or this thread would wait for one that waits for the lock.
    bv_spinlock_unlock(&lock);
    r.join();
    EXPECT_TRUE(acquired.load());
}

TEST(Locks, MutualExclusionUnderContention) {
    constexpr int kThreads = 4, kRounds = 20000;
    struct variant {
        const char* name;
        // True locks and false unlocks, so one loop can drive all three kinds of lock. The first
        // two variants share the same spinlock, which is free again when a variant's threads have
        // been joined.
        std::function<void(bool)> lockOrUnlock;
    };
    bv_spinlock spin = 0;
    bv_mutex mutex;
    ASSERT_EQ(bv_mutex_init(&mutex), BV_SUCCESS);
    const variant variants[] = {
        {"spinlock", [&](bool l) { l ? bv_spinlock_lock(&spin) : bv_spinlock_unlock(&spin); }},
        {"spinlock_noyield",
         [&](bool l) { l ? bv_spinlock_lock_noyield(&spin) : bv_spinlock_unlock(&spin); }},
        {"mutex", [&](bool l) { l ? bv_mutex_lock(&mutex) : bv_mutex_unlock(&mutex); }},
    };
    for (const variant& v : variants) {
        long counter = 0; // deliberately plain: the lock is what makes it safe
        // Created at full size, because each thread holds a pointer to its runner and a growing
        // vector would move them.
        std::vector<runner> runners(kThreads);
        for (runner& r : runners) {
            r.body = [&] {
                for (int i = 0; i < kRounds; ++i) {
                    v.lockOrUnlock(true);
                    // This is a read, an add and a write. Without mutual exclusion two threads
                    // could read the same value and lose an update, leaving the total below 4 *
                    // 20000 = 80000.
                    counter += 1;
                    v.lockOrUnlock(false);
                }
            };
            r.start();
        }
        for (runner& r : runners)
            r.join();
        EXPECT_EQ(counter, long{kThreads} * kRounds) << v.name;
    }
    bv_mutex_uninit(&mutex);
}

// An event keeps at most one signal: two signals with no wait between them release a single wait,
// and the next wait blocks until a new signal arrives.
TEST(Event, SignalsDoNotAccumulate) {
    bv_event event;
    ASSERT_EQ(bv_event_init(&event), BV_SUCCESS);
    EXPECT_EQ(bv_event_signal(&event), BV_SUCCESS);
    EXPECT_EQ(bv_event_signal(&event), BV_SUCCESS);
    EXPECT_EQ(bv_event_wait(&event), BV_SUCCESS); // the kept signal: returns at once

    std::atomic<bool> released{false};
    runner r{[&] {
        EXPECT_EQ(bv_event_wait(&event), BV_SUCCESS);
        released = true;
    }};
    r.start();
    bv_sleep(kSettleMs);
    EXPECT_FALSE(released.load()) << "two signals released two waits";
    EXPECT_EQ(bv_event_signal(&event), BV_SUCCESS);
    r.join();
    EXPECT_TRUE(released.load());
    bv_event_uninit(&event);
}

TEST(Event, TimedWaitReportsTimeout) {
    bv_event event;
    ASSERT_EQ(bv_event_init(&event), BV_SUCCESS);
    const uint64_t start = bv::os::clock_ticks();
    EXPECT_EQ(bv::os::event_wait_timeout(&event, 50), BV_TIMEOUT);
    const double elapsedMs = static_cast<double>(bv::os::clock_ticks() - start) * 1000.0 /
                             static_cast<double>(bv::os::clock_frequency());
    // The limit lies 5 ms under the requested 50 to allow for coarse timers.
    EXPECT_GE(elapsedMs, 45.0);
    // Signalled ahead of the wait, so the second call succeeds on the kept signal and the timeout
    // plays no part.
    bv_event_signal(&event);
    EXPECT_EQ(bv::os::event_wait_timeout(&event, 50), BV_SUCCESS);
    bv_event_uninit(&event);
}

TEST(Semaphore, ThirdWaitBlocksUntilRelease) {
    bv_semaphore sem;
    // The starting count of 2 lets both waits on this thread pass. With a lower count the test
    // itself would hang here.
    ASSERT_EQ(bv_semaphore_init(2, &sem), BV_SUCCESS);
    EXPECT_EQ(bv_semaphore_wait(&sem), BV_SUCCESS);
    EXPECT_EQ(bv_semaphore_wait(&sem), BV_SUCCESS);
    std::atomic<bool> released{false};
    runner r{[&] {
        EXPECT_EQ(bv_semaphore_wait(&sem), BV_SUCCESS);
        released = true;
    }};
    r.start();
    bv_sleep(kSettleMs);
    EXPECT_FALSE(released.load());
    // Gives back one unit, just enough for the single blocked wait.
    EXPECT_EQ(bv_semaphore_release(&sem), BV_SUCCESS);
    r.join();
    EXPECT_TRUE(released.load());
    bv_semaphore_uninit(&sem);
}

TEST(SyncMisuse, NullObjects) {
    EXPECT_EQ(bv_mutex_init(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_event_init(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_event_wait(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_event_signal(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_semaphore_init(1, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_semaphore_wait(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_semaphore_release(nullptr), BV_INVALID_ARGS);
    bv_semaphore sem;
    // A negative starting count is refused, so sem was not set up and is not passed to uninit.
    EXPECT_EQ(bv_semaphore_init(-1, &sem), BV_INVALID_ARGS);
    // The calls from here on need only return when given null.
    bv_mutex_lock(nullptr);
    bv_mutex_unlock(nullptr);
    bv_mutex_uninit(nullptr);
    bv_event_uninit(nullptr);
    bv_semaphore_uninit(nullptr);
}

namespace {
// Carries what the new thread saw back to the test, which reads the fields after joining. The
// allocator belongs to the test and has to outlive the thread.
struct record_probe {
    bvtest::counting_allocator* allocator;
    size_t freesSeenByEntry;
    size_t liveSeenByEntry;
};
uint32_t probe_entry(void* p) {
    auto* probe = static_cast<record_probe*>(p);
    probe->freesSeenByEntry = probe->allocator->freeCalls;
    probe->liveSeenByEntry = probe->allocator->live.size();
    return 7;
}
} // namespace

// Creating a thread takes one block from the callback record. It must be freed by the time the
// entry function starts, so a long-running thread does not hold on to it. The entry takes the
// counts itself, because a check after the join could not tell an early free from a late one.
TEST(Thread, StartRecordIsFreedBeforeTheEntryRuns) {
    bvtest::counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks();
    // Neither count can reach 99 here, so an entry that did not run shows up.
    record_probe probe{&a, 99, 99};
    bv_thread thread;
    ASSERT_EQ(bv_thread_create(&thread, BV_THREAD_PRIORITY_NORMAL, 0, probe_entry, &probe, &cb),
              BV_SUCCESS);
    bv_thread_wait(&thread);
    EXPECT_EQ(a.mallocCalls, 1u);
    EXPECT_EQ(probe.freesSeenByEntry, 1u);
    EXPECT_EQ(probe.liveSeenByEntry, 0u);
}

TEST(Thread, CurrentIdIsStableAndDistinctAmongLiveThreads) {
    const uint64_t mine = bv::os::current_thread_id();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(bv::os::current_thread_id(), mine);
    // Four threads alive at the same time, each asking twice.
    constexpr int kThreads = 4;
    // A system may reuse the id of a finished thread, so the ids are only comparable while all
    // four threads live. Each thread records its id, counts itself in, and waits until the count
    // reaches 4 before asking again.
    std::atomic<int> arrived{0};
    uint64_t first[kThreads] = {};
    uint64_t second[kThreads] = {};
    runner threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value, because the loop variable moves on while the thread runs.
        threads[i].body = [&, i] {
            first[i] = bv::os::current_thread_id();
            arrived.fetch_add(1);
            while (arrived.load() < kThreads)
                bv_sleep(1);
            second[i] = bv::os::current_thread_id();
        };
        threads[i].start();
    }
    for (runner& r : threads)
        r.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(first[i], 0u) << i;
        EXPECT_EQ(first[i], second[i]) << i;
        EXPECT_NE(first[i], mine) << i;
        // Starting at i + 1 compares each pair once, 6 pairs for 4 threads.
        for (int j = i + 1; j < kThreads; ++j)
            EXPECT_NE(first[i], first[j]) << i << " " << j;
    }
}

TEST(Thread, FailedCreationReportsFailure) {
    bvtest::counting_allocator a;
    // Refuses the very first request, so the start record cannot be allocated and creation ends
    // with BV_OUT_OF_MEMORY.
    a.failFrom = 0;
    bv_allocation_callbacks cb = a.callbacks();
    record_probe probe{&a, 0, 0};
    bv_thread thread;
    EXPECT_EQ(bv_thread_create(&thread, BV_THREAD_PRIORITY_NORMAL, 0, probe_entry, &probe, &cb),
              BV_OUT_OF_MEMORY);
    // A stack size the system cannot give: the record is released and the result is a failure.
    a.failFrom = SIZE_MAX;
    const bv_result r = bv_thread_create(&thread, BV_THREAD_PRIORITY_NORMAL, SIZE_MAX / 2,
                                         probe_entry, &probe, &cb);
    if (r == BV_SUCCESS) {
        bv_thread_wait(&thread); // the system accepted it after all
    } else {
        EXPECT_LT(r, 0);
    }
    // Holds on both paths: the record is freed by the started thread's launch or by the failed
    // creation.
    EXPECT_TRUE(a.live.empty());
}

// The steps are uneven: -4 to 0 map to -2 to 2, while the two ends jump to -15 and 15. Levels
// outside -5 to 1, such as 7, -9 and 2, give 0, the same as level -2.
TEST(ThreadPriority, Win32Levels) {
    const struct {
        int priority;
        int win32;
    } cases[] = {{-5, -15}, {-4, -2}, {-3, -1}, {-2, 0}, {-1, 1},
                 {0, 2},    {1, 15},  {7, 0},   {-9, 0}, {2, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(bv::win32_thread_priority(static_cast<bv_thread_priority>(c.priority)), c.win32)
            << c.priority;
    }
}

TEST(ThreadPriority, LevelsKeepTheirOrder) {
    auto key = [](int level) {
        const bv::os::priority_plan p =
            bv::os::plan_thread_priority(static_cast<bv_thread_priority>(level));
        // Pairs compare by class first and by rank only within the same class, so a higher class
        // wins whatever the rank.
        return std::pair<int, int>{p.schedClass, p.rank};
    };
    // Stops one short of the top because the body reads level + 1. Strict order between neighbours
    // gives strict order over the whole range, so no two levels may share a plan.
    for (int level = BV_THREAD_PRIORITY_IDLE; level < BV_THREAD_PRIORITY_REALTIME; ++level) {
        EXPECT_LT(key(level), key(level + 1)) << level;
    }
    // Levels outside the range are treated as normal instead of being refused.
    EXPECT_EQ(key(7), key(BV_THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(key(-9), key(BV_THREAD_PRIORITY_NORMAL));
}

TEST(ThreadPriority, NewThreadsRunAtTheirLevel) {
    const bv::os::priority_plan normal = bv::os::plan_thread_priority(BV_THREAD_PRIORITY_NORMAL);
    for (int level = BV_THREAD_PRIORITY_IDLE; level <= BV_THREAD_PRIORITY_REALTIME; ++level) {
        bv::os::priority_plan seen{};
        // The thread writes seen and the test reads it only after the join, so the two do not
        // race.
        runner r{[&] { seen = bv::os::current_thread_priority(); }};
        r.start(static_cast<bv_thread_priority>(level));
        r.join();
        const bv::os::priority_plan wanted =
            bv::os::plan_thread_priority(static_cast<bv_thread_priority>(level));
        // Higher numbers mean higher priority, so this also takes in the normal level itself,
        // which must match exactly.
        const bool lowering = level <= BV_THREAD_PRIORITY_NORMAL;
        if (lowering) {
            // Lowering is always permitted.
            EXPECT_EQ(seen.schedClass, wanted.schedClass) << level;
            EXPECT_EQ(seen.rank, wanted.rank) << level;
        } else {
            // Raising may be refused; the thread then runs at the normal level.
            const bool asWanted = seen.schedClass == wanted.schedClass && seen.rank == wanted.rank;
            const bool asNormal = seen.schedClass == normal.schedClass && seen.rank == normal.rank;
            EXPECT_TRUE(asWanted || asNormal)
                << level << ": " << seen.schedClass << "/" << seen.rank;
        }
    }
}
