// Lock words shared with user space and the key-ordered request queue of
// lock type 0.
#include "vpu_fixture.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

class VpuLockTest : public VpuTest {
protected:
    VpuContext core;
};

TEST_F(VpuLockTest, LockWordsSitAtTheEndOfTheCoreArea)
{
    const uint32_t offsets[] = {0x10000 - 40, 0x10000 - 32, 0x10000 - 16, 0x10000 - 24, 0x10000 - 8};
    for (uint32_t type = 0; type < 5; type++)
        EXPECT_EQ((const void *)get_mutex_base(nullptr, 0, type, &core.ctx),
                  core.pool.data() + offsets[type]);

    EXPECT_EQ(get_mutex_base(nullptr, 0, 5, &core.ctx), nullptr);
    EXPECT_TRUE(Logged("unknown MUTEX_TYPE type=5"));
    EXPECT_EQ(get_mutex_base(nullptr, 2, 0, &core.ctx), nullptr);
    // The pool was made for one core only: core 1 has no lock words.
    EXPECT_EQ(get_mutex_base(nullptr, 1, 0, &core.ctx), nullptr);
    EXPECT_EQ(vdi_lock(1, 0, 0, &core.ctx), -1);

    // Instances past the outside holder (32) are refused, the word untouched.
    for (uint32_t bad : {33u, 0xffffffffu}) {
        EXPECT_EQ(vdi_lock(0, bad, 0, &core.ctx), -1);
        EXPECT_EQ(core.LockWord(0), 0u);
    }
    EXPECT_TRUE(Logged("invalid lock instance 4294967295"));
}

TEST_F(VpuLockTest, TakeAndReleaseAsUserSpaceExpects)
{
    EXPECT_EQ(vdi_lock(0, 4, 0, &core.ctx), 0);
    EXPECT_EQ(core.LockWord(0), 5u);
    EXPECT_EQ(get_lock_sync_val(0, 0, &core.ctx), 4);
    // The holder again: 1, word unchanged.
    EXPECT_EQ(vdi_lock(0, 4, 0, &core.ctx), 1);
    EXPECT_EQ(core.LockWord(0), 5u);
    // Not the holder: nothing changes.
    vdi_unlock(0, 6, 0, &core.ctx);
    vdi_lock_release(0, 6, 0, &core.ctx);
    EXPECT_EQ(core.LockWord(0), 5u);
    vdi_unlock(0, 4, 0, &core.ctx);
    EXPECT_EQ(core.LockWord(0), 0u);
    EXPECT_EQ(get_lock_sync_val(0, 0, &core.ctx), -1);

    EXPECT_EQ(vpu_mutex_lock(0, 2, 3, &core.ctx), 0);
    EXPECT_EQ(core.LockWord(3), 3u);
    vpu_mutex_unlock(0, 2, 3, &core.ctx);
    EXPECT_EQ(core.LockWord(3), 0u);
}

// 33 marks a holder outside the instance range: a kernel caller gives up at
// once (index 32 itself counts as the holder).
TEST_F(VpuLockTest, HeldElsewhereEndsAtOnce)
{
    core.LockWord(0) = 33;
    uint64_t t0 = vesk_sim_clock_ns();
    EXPECT_EQ(vdi_lock(0, 5, 0, &core.ctx), 1);
    EXPECT_EQ(vdi_lock(0, 32, 0, &core.ctx), 1);
    EXPECT_EQ(vesk_sim_clock_ns(), t0);
    EXPECT_EQ(core.LockWord(0), 33u);
}

// Held by another instance that never lets go: 60000 sleeps of at least
// 10 µs, then -62 with the word untouched.
TEST_F(VpuLockTest, LockThatStaysTakenTimesOut)
{
    core.LockWord(0) = 9;
    uint64_t t0 = vesk_sim_clock_ns();
    EXPECT_EQ(vdi_lock(0, 5, 0, &core.ctx), -62);
    EXPECT_GE(vesk_sim_clock_ns() - t0, 600000000u);
    EXPECT_EQ(core.LockWord(0), 9u);
    EXPECT_TRUE(Logged("failed to get lock type=0, sync_ret=9, sync_val=6, sync_ptr=9"));
}

TEST_F(VpuLockTest, LockHeldByUserSpaceIsTakenOnceReleased)
{
    core.LockWord(0) = 8;
    uint64_t t0 = vesk_sim_clock_ns();
    std::thread user([&] {
        // User space drops the lock after some fake time has passed.
        while (vesk_sim_clock_ns() < t0 + 5000000)
            std::this_thread::yield();
        __atomic_store_n(&core.LockWord(0), 0u, __ATOMIC_SEQ_CST);
    });
    EXPECT_EQ(vdi_lock(0, 1, 0, &core.ctx), 0);
    user.join();
    EXPECT_EQ(core.LockWord(0), 2u);
    EXPECT_GE(vesk_sim_clock_ns() - t0, 5000000u);
}

// Two instances take and release one word over and over while a third
// thread reads it: every access to the word is atomic, so that the
// ThreadSanitizer run of this test sees no race, and the lock excludes.
TEST_F(VpuLockTest, InstancesContendingForOneWordExcludeEachOther)
{
    std::atomic<int> inside{0}, overlaps{0};
    std::atomic<bool> done{false};
    auto contend = [&](uint32_t instance) {
        for (int i = 0; i < 200; i++) {
            while (vdi_lock(0, instance, 1, &core.ctx) != 0)
                std::this_thread::yield();
            if (inside.fetch_add(1) != 0)
                overlaps++;
            inside.fetch_sub(1);
            vdi_unlock(0, instance, 1, &core.ctx);
        }
    };
    std::thread reader([&] {
        while (!done.load())
            EXPECT_GE(get_lock_sync_val(0, 1, &core.ctx), -1);
    });
    std::thread a(contend, 3u), b(contend, 7u);
    a.join();
    b.join();
    done = true;
    reader.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(core.LockWord(1), 0u);
}

// The word is user-writable: a value that names no holder is not handed on
// as an instance index.
TEST_F(VpuLockTest, HolderOutsideTheRangeIsRefused)
{
    core.LockWord(1) = 33;
    EXPECT_EQ(get_lock_sync_val(0, 1, &core.ctx), 32);
    core.LockWord(1) = 0x1000;
    EXPECT_EQ(get_lock_sync_val(0, 1, &core.ctx), -1);
    EXPECT_TRUE(Logged("invalid lock word 4096"));
}

TEST_F(VpuLockTest, RequestsAreCheckedAndDequeuedInKeyOrder)
{
    vpu_lock_info_t bad = {32, 1};
    EXPECT_EQ(vpu_lock_enqueue(&core.ctx, &bad), -14);
    EXPECT_TRUE(Logged("invalid lock_info->instIndex = 32"));
    EXPECT_EQ(vpu_lock_dequeue(&core.ctx, 40), -14);
    EXPECT_EQ(vpu_try_lock(&core.ctx, 32), -14);
    EXPECT_EQ(vpu_lock_dequeue(&core.ctx, 3), -14);
    EXPECT_TRUE(Logged("inst_lock_info_head[3] is empty"));

    // Dequeue takes the smallest key of the instance (later ties win, key 0
    // loses to anything).
    for (uint64_t key : {9, 0, 4, 4, 12}) {
        vpu_lock_info_t r = {3, key};
        ASSERT_EQ(vpu_lock_enqueue(&core.ctx, &r), 0);
    }
    std::vector<uint64_t> left;
    auto keys = [&] {
        left.clear();
        for (vesk_list_head *n = core.ctx.inst_lock_info_head[3].next;
             n != &core.ctx.inst_lock_info_head[3]; n = n->next)
            left.push_back(vesk_list_entry(n, vpu_lock_request, link)->key);
        return left;
    };
    EXPECT_EQ(vpu_lock_dequeue(&core.ctx, 3), 0);
    EXPECT_EQ(keys(), (std::vector<uint64_t>{9, 0, 4, 12}));
    EXPECT_EQ(vpu_lock_dequeue(&core.ctx, 3), 0);
    EXPECT_EQ(keys(), (std::vector<uint64_t>{9, 0, 12}));
    EXPECT_EQ(vpu_lock_dequeue(&core.ctx, 3), 0);
    EXPECT_EQ(keys(), (std::vector<uint64_t>{9, 0}));
}

TEST_F(VpuLockTest, EqualKeysGoToTheLaterInstance)
{
    vpu_lock_info_t a = {2, 7}, b = {9, 7};
    ASSERT_EQ(vpu_lock_enqueue(&core.ctx, &a), 0);
    ASSERT_EQ(vpu_lock_enqueue(&core.ctx, &b), 0);
    EXPECT_EQ(vpu_try_lock(&core.ctx, 2), -1);
    EXPECT_EQ(core.LockWord(0), 0u);
    EXPECT_EQ(vpu_try_lock(&core.ctx, 9), 0);
    EXPECT_EQ(core.LockWord(0), 10u);
    EXPECT_EQ(vpu_unlock(&core.ctx, 9), 0);
    EXPECT_EQ(core.LockWord(0), 0u);
    EXPECT_EQ(vpu_try_lock(&core.ctx, 2), 0);
    EXPECT_EQ(vpu_unlock(&core.ctx, 2), 0);
    EXPECT_EQ(vpu_unlock(&core.ctx, 2), -14);
}

// Threads of several instances compete for lock type 0: they get it one at
// a time, in the order of their keys.
TEST_F(VpuLockTest, CompetingThreadsAreServedInKeyOrder)
{
    const uint64_t keys[] = {50, 10, 40, 20, 30};
    const int n = 5;
    for (int i = 0; i < n; i++) {
        vpu_lock_info_t r = {(uint64_t)i, keys[i]};
        ASSERT_EQ(vpu_lock_enqueue(&core.ctx, &r), 0);
    }
    std::mutex m;
    std::vector<uint64_t> order;
    std::atomic<int> holders{0}, overlap{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++) {
        threads.emplace_back([&, i] {
            int ret = -1;
            for (int attempt = 0; attempt < 20000 && ret != 0; attempt++)
                ret = vpu_try_lock(&core.ctx, i);
            if (ret != 0)
                return;
            if (holders.fetch_add(1) != 0)
                overlap++;
            {
                std::lock_guard<std::mutex> g(m);
                order.push_back(keys[i]);
            }
            holders.fetch_sub(1);
            vpu_unlock(&core.ctx, i);
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<uint64_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(core.LockWord(0), 0u);
}

TEST_F(VpuLockTest, FreeLockReleasesTheUserLockTypesOfTheFilesInstance)
{
    int file, other;
    core.Open(&file, 6);
    for (uint32_t type = 0; type < 5; type++)
        core.LockWord(type) = 7;
    EXPECT_EQ(vpu_free_lock(&core.ctx, &other), 1);
    EXPECT_EQ(core.LockWord(2), 7u);
    EXPECT_EQ(vpu_free_lock(&core.ctx, &file), 1);
    EXPECT_EQ(core.LockWord(0), 7u); // type 0 is the kernel's
    for (uint32_t type = 1; type < 5; type++)
        EXPECT_EQ(core.LockWord(type), 0u);
    vpu_free_instances(&core.ctx, &file);
}

} // namespace
