/*
 * Runs a simulated kernel through its wrapper calls and checks that each one answers with the
 * return values, error codes and side effects a driver would rely on. Tests drive the code from
 * two sides: the wrappers act as the driver, while the sim calls inject failures, move a fake
 * clock, raise interrupts and read back what was recorded. The simulator's state is shared by the
 * whole process, so the fixture resets it around each test. Expected counts and ids therefore
 * start from a known point, and a test must release its objects and join its threads before it
 * returns.
 */
#include "kt4n_kernel_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The reset before a test guards against state left by other code in the process, and the reset
// after it stops injected failures or clock settings from leaking onwards. The suite names further
// down are aliases of this one class, so they group the test output without adding behaviour.
class OsTest : public ::testing::Test {
protected:
    void SetUp() override { vesk_sim_reset(); }
    void TearDown() override { vesk_sim_reset(); }
};

using OsLog = OsTest;

TEST_F(OsLog, LinesKeepTheirLevelAndText)
{
    struct vesk_device *dev = vesk_sim_device_create("gpu0", nullptr);
    kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d] bad %d", "fn", 7, 3);
    kt4n_vesk_printk("plain line\n");
    kt4n_vesk_dev_printk(VESK_LOG_NOTICE, dev, "[%s][%s:%d]msg", "hal", "f", 12);
    kt4n_vesk_dev_printk(VESK_KERN_INFO, dev, "info");
    // Three passes through one call site add a single log entry, which makes the total five rather
    // than seven.
    for (int i = 0; i < 3; i++)
        vesk_printk_once(VESK_KERN_WARNING "once");

    // This must be an ASSERT because the loop below reads entries 0 to 4 and would go past the end
    // of a shorter log.
    ASSERT_EQ(vesk_sim_log_count(), 5u);
    struct {
        int level;
        const char *text;
        bool has_dev;
    } want[] = {{3, "[fn:7] bad 3", false},
                {VESK_LOG_DEFAULT_LEVEL, "plain line\n", false},
                {5, "[hal][f:12]msg", true},
                {6, "info", true},
                {4, "once", false}};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(vesk_sim_log_level(i), want[i].level) << i;
        EXPECT_STREQ(vesk_sim_log_text(i), want[i].text) << i;
        // Compares two booleans, so an entry without a device only has to differ from dev; the
        // check doesn't pin down what it holds instead.
        EXPECT_EQ(vesk_sim_log_dev(i) == dev, want[i].has_dev) << i;
    }
    // The search returns the index of the first entry that contains the text: "msg" sits in entry
    // 2, so a search that starts at 3 gives -1.
    EXPECT_EQ(vesk_sim_log_find("msg"), 2);
    EXPECT_EQ(vesk_sim_log_find_from(3, "msg"), -1);
    // Counts entries, not occurrences: "plain line" contains "in" twice but adds one, and "info"
    // adds the other.
    EXPECT_EQ(vesk_sim_log_count_matching("in"), 2u);
    vesk_sim_device_destroy(dev);
}

TEST_F(OsLog, ShowFilesCollectText)
{
    struct vesk_seq_file *s = vesk_sim_seq_create();
    // The width pads "ab" on the right to six characters, and the second print appends to the same
    // buffer instead of replacing it.
    kt4n_vesk_seq_printf(s, "[%-6s]%d\n", "ab", 1);
    kt4n_vesk_seq_printf(s, "x");
    EXPECT_STREQ(vesk_sim_seq_text(s), "[ab    ]1\nx");
    vesk_sim_seq_destroy(s);
}

TEST_F(OsLog, DmaPrinterKeepsLongLinesWhole)
{
    struct vesk_device *dev = vesk_sim_device_create("dma0", nullptr);
    // With the 15 characters of "copy failed -5 " in front, the message is 715 characters long, so
    // a printer with a 512-byte line buffer would cut it and fail the comparison.
    std::string tail(700, 'x');
    veskdma_print(VESK_LOG_ERR, dev, "copy failed %d %s", -5, tail.c_str());
    ASSERT_EQ(vesk_sim_log_count(), 1u);
    EXPECT_EQ(vesk_sim_log_level(0), 3);
    EXPECT_EQ(vesk_sim_log_dev(0), dev);
    EXPECT_EQ(std::string(vesk_sim_log_text(0)), "copy failed -5 " + tail);
    vesk_sim_device_destroy(dev);
}

using OsMemory = OsTest;

TEST_F(OsMemory, InjectedFailuresAndLiveCount)
{
    // Later counts are compared with this starting value, so the test holds whatever number of
    // blocks is live when it begins.
    long base = vesk_sim_alloc_live();
    void *a = kt4n_vesk_kzalloc_kernel(16);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(a)[15], 0);
    EXPECT_EQ(vesk_sim_alloc_live(), base + 1);

    // The arguments mean "let one allocation pass, then fail two". The kmalloc uses up the pass,
    // the spinlock and the first krealloc take the failures, and the second krealloc works again.
    // Adding an allocation in between would shift which call fails.
    vesk_sim_fail_alloc(1, 2);
    void *b = kt4n_vesk_kmalloc_atomic(8); // skipped
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(kt4n_vesk_spinlock_alloc(), nullptr); // locks come from the same pool
    // A failed resize leaves the block at a valid and still owned by the caller, which is why the
    // next line may pass it in again.
    EXPECT_EQ(kt4n_vesk_krealloc(a, 64), nullptr);  // old block kept
    void *c = kt4n_vesk_krealloc(a, 64);
    ASSERT_NE(c, nullptr);
    // The product of count and size doesn't fit in size_t, so the call must return null instead of
    // allocating a wrapped size. The injected failures are used up by now, so null can only come
    // from the size.
    EXPECT_EQ(kt4n_vesk_kzalloc_array(SIZE_MAX / 2, 4), nullptr);

    void *v = kt4n_vesk_vmalloc(32);
    EXPECT_TRUE(kt4n_vesk_is_vmalloc_addr(v));
    EXPECT_FALSE(kt4n_vesk_is_vmalloc_addr(c));
    kt4n_vesk_vfree(v);
    kt4n_vesk_kfree(b);
    kt4n_vesk_kfree(c);
    kt4n_vesk_kfree(nullptr);
    // The block at a was handed over to c by the successful krealloc, so freeing b, c and v is
    // enough to return to the base, and freeing null changes nothing.
    EXPECT_EQ(vesk_sim_alloc_live(), base);
}

TEST_F(OsMemory, DeviceManagedResourcesGoWithTheDevice)
{
    long base = vesk_sim_alloc_live();
    struct vesk_device *dev = vesk_sim_device_create("d", nullptr);
    void *rec = kt4n_vesk_rsrc_devres_alloc(dev, 64);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(kt4n_vesk_rsrc_devres_find(dev), rec);
    EXPECT_EQ(kt4n_vesk_rsrc_devres_alloc(dev, 64), nullptr); // one record per device
    EXPECT_NE(kt4n_vesk_devm_kzalloc(dev, 10), nullptr);
    EXPECT_NE(vesk_spinlock_devm_alloc(dev), nullptr);
    void *gone = kt4n_vesk_devm_kzalloc(dev, 10);
    kt4n_vesk_devm_kfree(dev, gone);
    // The three live blocks are the record, the 10-byte block and the spinlock. The refused second
    // record and the block freed by hand don't count, and neither does the device, although it was
    // created after base was taken.
    EXPECT_EQ(vesk_sim_alloc_live(), base + 3);
    vesk_sim_device_destroy(dev);
    // Destroying the device releases the three managed blocks without any explicit free, so a
    // caller must not use them past this point.
    EXPECT_EQ(vesk_sim_alloc_live(), base);
    EXPECT_EQ(kt4n_vesk_rsrc_devres_find(nullptr), nullptr);
}

TEST_F(OsMemory, StringHelpers)
{
    char buf[8];
    EXPECT_EQ(kt4n_vesk_strscpy(buf, "abc", sizeof buf), 3);
    // Truncation is reported as an error, yet the buffer still ends up with the first seven
    // characters and a terminator.
    EXPECT_EQ(kt4n_vesk_strscpy(buf, "abcdefghij", sizeof buf), -VESK_E2BIG);
    EXPECT_STREQ(buf, "abcdefg");
    // Returns the characters actually stored, 7 plus a terminator in 8 bytes, where snprintf would
    // report the full 10.
    EXPECT_EQ(kt4n_vesk_scnprintf(buf, sizeof buf, "%s", "0123456789"), 7);
    EXPECT_EQ(kt4n_vesk_page_align(4097), 8192u);
    EXPECT_EQ(kt4n_vesk_get_order(4096), 0);
    EXPECT_EQ(kt4n_vesk_get_order(4097), 1);
    // The largest size needs 2^64 / 2^12 = 2^52 pages, hence order 52. Rounding up by adding 4095
    // first would overflow and give a far too small order.
    EXPECT_EQ(kt4n_vesk_get_order(~0ull), 52);
    EXPECT_TRUE(kt4n_vesk_is_err(kt4n_vesk_err_ptr(-VESK_EINVAL)));
    EXPECT_EQ(kt4n_vesk_ptr_err(kt4n_vesk_err_ptr(-VESK_ENODEV)), -VESK_ENODEV);
    EXPECT_FALSE(kt4n_vesk_is_err(buf));
    EXPECT_TRUE(kt4n_vesk_is_err_or_null(nullptr));
    uint32_t x = 0;
    // A null user pointer is reported as a fault code rather than being dereferenced.
    EXPECT_EQ(kt4n_vesk_get_user(&x, nullptr, 4), -VESK_EFAULT);
}

using OsTime = OsTest;

TEST_F(OsTime, DelaysMoveTheFakeClockOnly)
{
    uint64_t t0 = vesk_sim_clock_ns();
    uint64_t j0 = kt4n_vesk_time_jiffies();
    // Real time is measured beside the fake clock to show that five seconds of requested sleep
    // cost the test under one second.
    auto real0 = std::chrono::steady_clock::now();
    kt4n_vesk_msleep(5000);
    kt4n_vesk_mdelay(2);
    kt4n_vesk_udelay(3);
    kt4n_vesk_usleep_range(10, 20);
    EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(1));
    // 5000 ms + 2 ms + 3 us + 10 us = 5,002,013,000 ns; the range sleep advances by its lower
    // bound, 10 us.
    EXPECT_EQ(vesk_sim_clock_ns() - t0, 5002013000ull);
    EXPECT_EQ(vesk_sim_delay_total_ns(), 5002013000ull);
    // One jiffy is one millisecond here, and the extra 13 us don't add a tick.
    EXPECT_EQ(kt4n_vesk_time_jiffies() - j0, 5002u);
    EXPECT_EQ(kt4n_vesk_msecs_to_jiffies(5), 5u * VESK_HZ / 1000);
    EXPECT_TRUE(kt4n_vesk_time_before(j0, j0 + 1));
    // The comparison goes by the signed difference: 0 - UINT64_MAX wraps to 1, so 0 counts as
    // later. A plain greater-than would break when the counter rolls over.
    EXPECT_TRUE(kt4n_vesk_time_after(0, UINT64_MAX)); // wraps
    EXPECT_EQ(kt4n_vesk_ktime_to_us(kt4n_vesk_ktime_sub(2000000, 1000000)), 1000);
}

TEST_F(OsTime, CompletionTimesOutWithoutRealWaiting)
{
    // With no grace, a timed wait gives other threads no real time to signal; it moves the fake
    // clock on by the timeout and returns 0.
    vesk_sim_set_wait_grace_ms(0);
    struct vesk_completion *c = kt4n_vesk_completion_alloc();
    uint64_t t0 = vesk_sim_clock_ns();
    EXPECT_EQ(kt4n_vesk_wait_for_completion_timeout(c, kt4n_vesk_msecs_to_jiffies(5000)), 0u);
    EXPECT_GE(vesk_sim_clock_ns() - t0, 5000000000ull);

    // Completions are counted. The first is consumed by the timed wait and the second by the
    // try-wait, after which the object is no longer done.
    kt4n_vesk_complete(c);
    kt4n_vesk_complete(c);
    EXPECT_GT(kt4n_vesk_wait_for_completion_timeout(c, 10), 0u);
    EXPECT_TRUE(kt4n_vesk_try_wait_for_completion(c));
    EXPECT_FALSE(kt4n_vesk_completion_done(c));
    // Unlike a single complete, this leaves the object signalled: the wait below succeeds and done
    // is still true afterwards.
    kt4n_vesk_complete_all(c);
    EXPECT_GT(kt4n_vesk_wait_for_completion_timeout(c, 10), 0u);
    EXPECT_TRUE(kt4n_vesk_completion_done(c));
    kt4n_vesk_completion_free(c);
}

TEST_F(OsTime, CompletionFromAnotherThreadEndsTheWait)
{
    // The grace is real time, long enough here for the 5 ms thread to signal before the wait falls
    // back on advancing the fake clock.
    vesk_sim_set_wait_grace_ms(5000);
    struct vesk_completion *c = kt4n_vesk_completion_alloc();
    std::thread t([c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kt4n_vesk_complete(c);
    });
    uint64_t t0 = vesk_sim_clock_ns();
    // The return value is the timeout that was left. The fake clock stood still during the wait,
    // so the full 1000 jiffies come back.
    EXPECT_EQ(kt4n_vesk_wait_for_completion_timeout(c, 1000), 1000u);
    EXPECT_EQ(vesk_sim_clock_ns(), t0);
    t.join();
    kt4n_vesk_completion_free(c);
}

// The helper thread wakes the queue twice, and only the second wake finds the flag set. A wait
// that returned on the first wake without testing its condition again would end too early.
TEST_F(OsTime, WaitQueueRetestsTheCondition)
{
    vesk_sim_set_wait_grace_ms(5000);
    struct vesk_wait_queue *wq = kt4n_vesk_waitqueue_head_alloc();
    std::atomic<int> flag{0};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kt4n_vesk_wake_up(wq); // wakes without the condition
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        flag = 1;
        kt4n_vesk_wake_up(wq);
    });
    EXPECT_GT(vesk_wait_event_timeout(wq, flag.load() == 1, 100), 0);
    // The thread still uses wq and flag after the waiter may have returned, so it has to finish
    // before either goes away.
    t.join();

    // Nobody sets the flag to 2, so removing the grace lets this wait time out at once instead of
    // spending five real seconds.
    vesk_sim_set_wait_grace_ms(0);
    EXPECT_EQ(vesk_wait_event_timeout(wq, flag.load() == 2, 100), 0);
    // The single unit is taken by the first down, so the second times out. After the up, trylock
    // reports 0 for success and 1 for failure, the reverse of a boolean.
    struct vesk_semaphore *s = kt4n_vesk_sema_alloc(1);
    EXPECT_EQ(kt4n_vesk_down_timeout(s, 10), 0);
    EXPECT_EQ(kt4n_vesk_down_timeout(s, 10), -VESK_ETIME);
    kt4n_vesk_up(s);
    EXPECT_EQ(kt4n_vesk_down_trylock(s), 0);
    EXPECT_EQ(kt4n_vesk_down_trylock(s), 1);
    kt4n_vesk_sema_free(s);
    kt4n_vesk_waitqueue_head_free(wq);
}

using OsThreads = OsTest;

// Thread body that polls its own stop request, so it ends only when someone calls stop on it. The
// value it returns travels back through that call.
static int count_until_stopped(void *data)
{
    auto *n = static_cast<std::atomic<int> *>(data);
    while (!kt4n_vesk_task_should_stop()) {
        ++*n;
        kt4n_vesk_msleep(1);
    }
    return 42;
}

TEST_F(OsThreads, TaskRunsUntilStopped)
{
    std::atomic<int> n{0};
    struct vesk_task *t = kt4n_vesk_task_create(count_until_stopped, &n, "worker%d", 3);
    ASSERT_FALSE(kt4n_vesk_is_err_or_null(t));
    EXPECT_STREQ(kt4n_vesk_task_name(t), "worker3");
    // Waits for three passes so that the stop request reaches a thread that is known to be
    // looping.
    while (n < 3)
        std::this_thread::yield();
    // Stop waits for the thread to end and hands over its return value. It must come before the
    // test returns, because the thread increments n on this stack.
    EXPECT_EQ(kt4n_vesk_task_stop(t), 42);
    EXPECT_FALSE(kt4n_vesk_task_should_stop()); // not a created thread
}

struct Counter {
    std::atomic<int> runs{0};
    std::atomic<uint64_t> at{0};
};

// Stores the time before raising the run count, so a thread that sees runs change can read the
// matching time in at.
static void count_run(void *data)
{
    auto *c = static_cast<Counter *>(data);
    c->at = vesk_sim_clock_ns();
    ++c->runs;
}

TEST_F(OsThreads, WorksRunOncePerQueueing)
{
    struct vesk_workqueue *wq = kt4n_vesk_create_singlethread_workqueue("test");
    Counter c;
    struct vesk_work *w = kt4n_vesk_work_alloc(count_run, &c);
    // Flushing an empty queue has to return rather than wait for work that isn't there.
    kt4n_vesk_flush_workqueue(wq);
    EXPECT_TRUE(kt4n_vesk_queue_work(wq, w));
    kt4n_vesk_flush_workqueue(wq);
    EXPECT_EQ(c.runs, 1);
    // A work that has already run may be queued again and then runs once more; true means it was
    // newly queued.
    EXPECT_TRUE(kt4n_vesk_queue_work(wq, w));
    kt4n_vesk_flush_work(w);
    EXPECT_EQ(c.runs, 2);
    EXPECT_FALSE(kt4n_vesk_work_pending(w));
    kt4n_vesk_work_free(w);
    kt4n_vesk_destroy_workqueue(wq);
}

TEST_F(OsThreads, DelayedWorkWaitsForTheClock)
{
    struct vesk_workqueue *wq = kt4n_vesk_create_singlethread_workqueue("delayed");
    Counter c;
    struct vesk_delayed_work *dw = kt4n_vesk_delayed_work_alloc(count_run, &c);
    uint64_t t0 = vesk_sim_clock_ns();
    EXPECT_TRUE(kt4n_vesk_queue_dwork(wq, dw, kt4n_vesk_msecs_to_jiffies(5000)));
    // Queueing a pending work is refused and doesn't shorten its delay from 5000 jiffies to 1, as
    // the checks below confirm.
    EXPECT_FALSE(kt4n_vesk_queue_dwork(wq, dw, 1)); // already pending
    // Real time passes here, but the delay is measured on the fake clock, so the work must not
    // start. The flush doesn't pull it forward or wait for it either.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kt4n_vesk_flush_workqueue(wq);
    EXPECT_EQ(c.runs, 0);
    EXPECT_TRUE(kt4n_vesk_delayed_work_pending(dw));
    vesk_sim_clock_advance_ns(5000000000ull);
    // The work runs on another thread, so the test spins until it has run instead of assuming that
    // it finished inside the clock advance.
    while (c.runs == 0)
        std::this_thread::yield();
    EXPECT_GE(c.at.load() - t0, 5000000000ull);

    EXPECT_TRUE(kt4n_vesk_queue_dwork(wq, dw, 10));
    // True means the work was still pending when cancelled. The clock then moves 20 ms, past the
    // 10 ms delay, and the run count stays at 1.
    EXPECT_TRUE(kt4n_vesk_cancel_delayed_work_sync(dw));
    vesk_sim_clock_advance_ns(20000000ull);
    kt4n_vesk_flush_workqueue(wq);
    EXPECT_EQ(c.runs, 1);

    struct vesk_timer *tm = kt4n_vesk_timer_alloc(count_run, &c);
    // A timer takes an absolute expiry in jiffies, unlike the relative delay of a delayed work.
    // The 0 says that it wasn't pending before.
    EXPECT_EQ(kt4n_vesk_mod_timer(tm, kt4n_vesk_time_jiffies() + 100), 0);
    vesk_sim_clock_advance_ns(100000000ull);
    while (c.runs == 1)
        std::this_thread::yield();
    // Returns 0 because the timer has already fired. The call comes before the free so that the
    // callback is no longer in use.
    EXPECT_EQ(kt4n_vesk_del_timer_sync(tm), 0);
    kt4n_vesk_timer_free(tm);
    kt4n_vesk_delayed_work_free(dw);
    kt4n_vesk_destroy_workqueue(wq);
}

// Receives the address of a slot rather than the work itself, because the work's pointer isn't
// known until the allocation that takes this argument has returned.
static void free_self(void *data) { kt4n_vesk_work_free(static_cast<struct vesk_work *>(*static_cast<void **>(data))); }

TEST_F(OsThreads, AWorkMayFreeItself)
{
    struct vesk_workqueue *wq = kt4n_vesk_alloc_workqueue("self", 1);
    void *slot = nullptr;
    struct vesk_work *w = kt4n_vesk_work_alloc(free_self, &slot);
    // The slot must be filled before the work is queued, since the callback reads it on the
    // worker's side.
    slot = w;
    long live = vesk_sim_alloc_live();
    kt4n_vesk_queue_work(wq, w);
    kt4n_vesk_flush_workqueue(wq);
    // The live count was taken after the work was allocated, so one block fewer proves that the
    // callback freed it. The queue must therefore leave a work alone once its function has been
    // called.
    EXPECT_EQ(vesk_sim_alloc_live(), live - 1);
    kt4n_vesk_destroy_workqueue(wq);
}

using OsQueues = OsTest;

TEST_F(OsQueues, FifoWrapsAndFillsUp)
{
    struct vesk_kfifo *f = kt4n_vesk_kfifo_alloc(6);
    ASSERT_NE(f, nullptr);
    // The requested size is rounded up to a power of two, so 6 becomes 8.
    EXPECT_EQ(kt4n_vesk_kfifo_size(f), 8u);
    struct vesk_spinlock *lock = kt4n_vesk_spinlock_alloc();
    uint8_t out[8] = {};
    EXPECT_EQ(kt4n_vesk_kfifo_in(f, "abcdef", 6), 6u);
    EXPECT_EQ(kt4n_vesk_kfifo_out(f, out, 4), 4u);
    // After "abcdef" goes in and "abcd" comes out, two bytes remain and six are free. Of the eight
    // offered, "ghijkl" is accepted: two bytes fill the end of the buffer and four continue at its
    // start.
    EXPECT_EQ(kt4n_vesk_kfifo_in_spinlocked(f, "ghijklmn", 8, lock), 6u); // wraps, 2 dropped
    EXPECT_TRUE(kt4n_vesk_kfifo_is_full(f));
    // A peek copies without consuming, so the length is still 8 and the read below gets the same
    // bytes again.
    EXPECT_EQ(kt4n_vesk_kfifo_out_peek(f, out, 3), 3u);
    EXPECT_EQ(kt4n_vesk_kfifo_len(f), 8u);
    EXPECT_EQ(kt4n_vesk_kfifo_out_spinlocked(f, out, 8, lock), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 8), "efghijkl");
    EXPECT_TRUE(kt4n_vesk_kfifo_is_empty(f));
    EXPECT_EQ(kt4n_vesk_kfifo_out(f, out, 1), 0u);
    kt4n_vesk_spinlock_free(lock);
    kt4n_vesk_kfifo_free(f);
}

TEST_F(OsQueues, IdsAreTheLowestFree)
{
    struct vesk_idr *idr = kt4n_vesk_idr_create();
    int a, b, c;
    EXPECT_EQ(kt4n_vesk_idr_alloc(idr, &a, 1, 4), 1);
    EXPECT_EQ(kt4n_vesk_idr_alloc(idr, &b, 1, 4), 2);
    EXPECT_EQ(kt4n_vesk_idr_alloc(idr, &c, 1, 4), 3);
    // The upper bound is exclusive: 1 to 4 offers the ids 1, 2 and 3, and a fourth request finds
    // no space.
    EXPECT_EQ(kt4n_vesk_idr_alloc(idr, &c, 1, 4), -VESK_ENOSPC);
    EXPECT_EQ(kt4n_vesk_idr_remove(idr, 2), &b);
    EXPECT_EQ(kt4n_vesk_idr_find(idr, 2), nullptr);
    // An end of 0 means no upper limit, and the search still fills the hole at 2 before going past
    // 3.
    EXPECT_EQ(kt4n_vesk_idr_alloc(idr, &c, 1, 0), 2);
    EXPECT_EQ(kt4n_vesk_idr_alloc(idr, &c, 100, 0), 100); // grows
    EXPECT_EQ(kt4n_vesk_idr_find(idr, 100), &c);
    // Replacing works only on an id in use; 50 was skipped when 100 was handed out, so an error
    // pointer comes back.
    EXPECT_TRUE(kt4n_vesk_is_err(kt4n_vesk_idr_replace(idr, &a, 50)));
    // An id near the top of the int range: the table cannot be doubled to it.
    vesk_sim_fail_alloc(0, 2);
    EXPECT_EQ(kt4n_vesk_idr_alloc(idr, &c, 0x7ffffff0, 0), -VESK_ENOMEM);
    // Clears any injected failure that the call above didn't use up, so it can't hit a later
    // allocation.
    vesk_sim_fail_alloc(0, 0);
    kt4n_vesk_idr_destroy(idr);
}

using OsIo = OsTest;

TEST_F(OsIo, MappedAccessesAreJournalled)
{
    struct vesk_sim_window *w = vesk_sim_window_create("regs", 0x10000000, 0x10000);
    ASSERT_NE(w, nullptr);
    // The first window ends at 0x10010000, while this range runs from 0x1000f000 to 0x10011000, so
    // they share 0x1000 bytes and the second window is refused.
    EXPECT_EQ(vesk_sim_window_create("overlap", 0x1000f000, 0x2000), nullptr);
    EXPECT_EQ(kt4n_vesk_ioremap_nocache(0x1000f000, 0x2000), nullptr); // runs past the window
    // The mapping starts 0x1000 into the window, while journal offsets count from the window's
    // start. An access at base + 4 is therefore recorded at 0x1004.
    auto *base = static_cast<uint8_t *>(kt4n_vesk_ioremap_nocache(0x10001000, 0x100));
    ASSERT_EQ(base, static_cast<uint8_t *>(vesk_sim_window_mem(w)) + 0x1000);
    EXPECT_EQ(vesk_sim_window_mappings(w), 1);

    // Pokes and peeks reach the memory behind the journal's back; only the four driver accesses
    // show up in the count below.
    vesk_sim_poke32(w, 0x1004, 0x11223344);
    EXPECT_EQ(kt4n_vesk_ioread32(base + 4), 0x11223344u);
    kt4n_vesk_iowrite16(0xbeef, base + 8);
    kt4n_vesk_iowrite8(0x5a, base + 12);
    char src[16] = "hello";
    kt4n_vesk_memcpy_toio(base + 0x20, src, sizeof src);
    EXPECT_EQ(vesk_sim_peek32(w, 0x1008), 0xbeefu);
    EXPECT_EQ(vesk_sim_peek8(w, 0x1020), 'h');

    struct vesk_sim_access want[] = {{w, 0x1004, 4, VESK_SIM_READ, 0x11223344},
                                     {w, 0x1008, 2, VESK_SIM_WRITE, 0xbeef},
                                     {w, 0x100c, 1, VESK_SIM_WRITE, 0x5a},
                                     {w, 0x1020, 1, VESK_SIM_BULK_WRITE, 16}};
    ASSERT_EQ(vesk_sim_journal_count(), 4u);
    for (size_t i = 0; i < 4; i++) {
        struct vesk_sim_access a;
        ASSERT_TRUE(vesk_sim_journal_get(i, &a));
        EXPECT_EQ(a.window, want[i].window);
        EXPECT_EQ(a.offset, want[i].offset) << i;
        EXPECT_EQ(a.width, want[i].width) << i;
        EXPECT_EQ(a.op, want[i].op) << i;
        EXPECT_EQ(a.value, want[i].value) << i;
    }
    // UINT64_MAX stands for any offset. The bulk copy has its own kind, so only the 16-bit and
    // 8-bit writes match.
    EXPECT_EQ(vesk_sim_journal_count_for(w, UINT64_MAX, VESK_SIM_WRITE), 2u);
    // Switching the journal off stops new entries but keeps the old ones, so the count stays at 4
    // after another read.
    vesk_sim_journal_enable(false);
    kt4n_vesk_ioread32(base);
    EXPECT_EQ(vesk_sim_journal_count(), 4u);
    kt4n_vesk_iounmap(base);
    EXPECT_EQ(vesk_sim_window_mappings(w), 0);
    vesk_sim_window_destroy(w);
}

struct Echo {
    int irq;
};

// Write hook of a register model: it raises the interrupt given in its context, and its return
// value becomes the register's new content, so writing 5 leaves 6.
static uint64_t raise_on_write(void *ctx, struct vesk_sim_window *, uint64_t, unsigned, uint64_t written, uint64_t)
{
    vesk_sim_raise_irq(static_cast<Echo *>(ctx)->irq);
    return written + 1;
}

// Shared handler that counts calls through its data pointer. The same pointer identifies the
// registration when the interrupt is freed.
static int count_irq(int, void *data)
{
    ++*static_cast<int *>(data);
    return kt4n_VESK_IRQ_HANDLED;
}

TEST_F(OsIo, RegisterModelsPlayTheHardware)
{
    struct vesk_sim_window *w = vesk_sim_window_create("m", 0x20000000, 0x1000);
    auto *r = static_cast<uint8_t *>(kt4n_vesk_ioremap_nocache(0x20000000, 0x1000));
    ASSERT_EQ(vesk_sim_reg_self_clearing(w, 0x0, 0x1), 0);
    // One register takes one model; a second is refused even though it names a different bit.
    EXPECT_EQ(vesk_sim_reg_self_clearing(w, 0x0, 0x2), -VESK_EEXIST);
    // Writing 0x3 sets bits 0 and 1, and the self-clearing bit 0 has dropped by the time of the
    // read, which leaves 0x2.
    kt4n_vesk_iowrite32(0x3, r);
    EXPECT_EQ(kt4n_vesk_ioread32(r), 0x2u);

    // Sets the starting bits before the model is attached. Writing 0x30 then clears those bits:
    // 0xf0 & ~0x30 = 0xc0.
    vesk_sim_poke32(w, 0x4, 0xf0);
    ASSERT_EQ(vesk_sim_reg_write_one_to_clear(w, 0x4), 0);
    kt4n_vesk_iowrite32(0x30, r + 4);
    EXPECT_EQ(vesk_sim_peek32(w, 0x4), 0xc0u);

    // The last argument is the read that first shows the finished value, so a polling loop sees
    // two zeros and then bit 31.
    ASSERT_EQ(vesk_sim_reg_poll_completes(w, 0x8, 0x80000000u, 0x80000000u, 3), 0);
    uint32_t seen[3];
    for (auto &s : seen)
        s = kt4n_vesk_ioread32(r + 8);
    EXPECT_EQ(seen[0], 0u);
    EXPECT_EQ(seen[1], 0u);
    EXPECT_EQ(seen[2], 0x80000000u);

    // A model may raise an interrupt; it is held back while the writer has
    // interrupts off and delivered when it turns them on.
    int hits = 0;
    ASSERT_EQ(kt4n_vesk_request_irq(77, count_irq, 0, "m", &hits), 0);
    Echo e{77};
    ASSERT_EQ(vesk_sim_reg_model(w, 0xc, nullptr, raise_on_write, &e), 0);
    struct vesk_spinlock *lock = kt4n_vesk_spinlock_alloc();
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(lock);
    kt4n_vesk_iowrite32(5, r + 0xc);
    EXPECT_EQ(hits, 0);
    kt4n_vesk_spin_unlock_irqrestore(lock, flags);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(vesk_sim_peek32(w, 0xc), 6u);
    kt4n_vesk_free_irq(77, &hits);
    kt4n_vesk_spinlock_free(lock);
    vesk_sim_window_destroy(w);
}

using OsPci = OsTest;

TEST_F(OsPci, VectorsAndInterruptLines)
{
    struct vesk_sim_pci_desc d = {};
    d.name = "gpu";
    d.vendor = 0x1234;
    d.device = 0x5678;
    // The third field says whether the BAR is backed by a simulated window. BAR 2 still reports
    // its length but can't be mapped.
    d.bars[0] = {0x40000000, 0x100000, true};
    d.bars[2] = {0x80000000, 0x1000000, false};
    d.no_msi = true;
    struct vesk_pci_dev *p = vesk_sim_pci_create(&d);
    EXPECT_EQ(kt4n_vesk_pci_resource_len(p, 2), 0x1000000u);
    EXPECT_NE(vesk_sim_pci_bar_window(p, 0), nullptr);
    EXPECT_EQ(kt4n_vesk_ioremap_nocache(0x80000000, 0x1000), nullptr); // BAR 2 unbacked
    EXPECT_EQ(kt4n_vesk_to_pci_dev(kt4n_vesk_pci_to_dev(p)), p);
    uint32_t id;
    ASSERT_EQ(kt4n_vesk_pci_read_config_dword(p, 0, &id), 0);
    // The first config dword holds the device id in its upper half and the vendor id in its lower
    // half.
    EXPECT_EQ(id, 0x56781234u);
    // Four bytes from 4094 would be misaligned and end at 4098, past the 4096-byte config space.
    EXPECT_EQ(kt4n_vesk_pci_read_config_dword(p, 4094, &id), -VESK_EINVAL);

    // The device is described as having no MSI, so even the minimum of one vector can't be met.
    // The legacy mode then yields exactly one, although up to 32 were allowed.
    EXPECT_EQ(kt4n_vesk_pci_alloc_irq_vectors(p, 1, 32, VESK_IRQ_MODE_MSI), -VESK_ENOSPC);
    EXPECT_EQ(kt4n_vesk_pci_alloc_irq_vectors(p, 1, 32, VESK_IRQ_MODE_LEGACY), 1);
    int irq = kt4n_vesk_pci_irq_vector(p, 0);
    EXPECT_EQ(irq, kt4n_vesk_get_pci_irq(p));
    EXPECT_EQ(kt4n_vesk_pci_irq_vector(p, 1), -VESK_EINVAL);

    int a = 0, b = 0;
    ASSERT_EQ(kt4n_vesk_request_irq(irq, count_irq, kt4n_VESK_IRQF_SHARED, "a", &a), 0);
    ASSERT_EQ(kt4n_vesk_request_irq(irq, count_irq, kt4n_VESK_IRQF_SHARED, "b", &b), 0);
    // Sharing needs the flag from each user of the line, so this request without it is refused
    // while two handlers are installed.
    EXPECT_EQ(kt4n_vesk_request_irq(irq, count_irq, 0, "c", &b), -VESK_EBUSY);
    // Returns the number of handlers that were run, and both counters confirm it.
    EXPECT_EQ(vesk_sim_raise_irq(irq), 2);
    EXPECT_EQ(a + b, 2);
    // The data pointer selects which handler to remove, and the name it was registered under is
    // returned. The other handler stays on the line.
    EXPECT_STREQ(kt4n_vesk_free_irq(irq, &a), "a");
    EXPECT_EQ(vesk_sim_irq_handlers(irq), 1);
    EXPECT_STREQ(vesk_sim_irq_name(irq), "b");
    kt4n_vesk_free_irq(irq, &b);
    vesk_sim_fail_request_irq(1, -VESK_ENOMEM);
    EXPECT_EQ(kt4n_vesk_request_irq(irq, count_irq, 0, "c", &b), -VESK_ENOMEM);
    // The vectors are released only after both handlers are gone from the line.
    kt4n_vesk_pci_free_irq_vectors(p);
    EXPECT_EQ(vesk_sim_pci_irq_modes(p), 0u);
    vesk_sim_pci_destroy(p);
}

using OsPlatform = OsTest;

TEST_F(OsPlatform, RegistrationsAreRecorded)
{
    struct vesk_device *parent = vesk_sim_device_create("gpu0", nullptr);
    uint32_t pdata[2] = {7, 9};
    struct pdev_res res = {0x1000, 0x200, "regs"};
    struct pdev_info info = {};
    info.parent = parent;
    info.name = "vesk-x";
    info.id = VESK_PLATFORM_DEVID_AUTO;
    info.data = pdata;
    info.size_data = sizeof pdata;
    info.dma_mask = kt4n_VESK_DMA_BIT_MASK(40);
    info.res = &res;
    struct vesk_platform_device *p0 = kt4n_vesk_platform_device_register_full(&info);
    struct vesk_platform_device *p1 = kt4n_vesk_platform_device_register_full(&info);
    ASSERT_FALSE(kt4n_vesk_is_err_or_null(p0));
    ASSERT_FALSE(kt4n_vesk_is_err_or_null(p1));
    // Changing the caller's array after registration must not show in the device, so a caller may
    // pass data from its stack.
    pdata[0] = 1; // the data was copied
    EXPECT_EQ(static_cast<uint32_t *>(kt4n_vesk_platform_get_data(p0))[0], 7u);
    EXPECT_NE(kt4n_vesk_platform_device_id(p0), kt4n_vesk_platform_device_id(p1));
    // Automatic ids give each registration of one name its own number; the second one after a
    // reset gets 1.
    EXPECT_EQ(vesk_sim_pdev_find("vesk-x", 1), p1);
    EXPECT_EQ(vesk_sim_pdev_parent(p0), parent);
    EXPECT_EQ(vesk_sim_pdev_dma_mask(p0), 0xffffffffffull);
    ASSERT_EQ(vesk_sim_pdev_res_count(p0), 1u);
    EXPECT_STREQ(kt4n_vesk_platform_get_resource(p0, 0)->name, "regs");
    struct vesk_device *child = kt4n_vesk_platform_to_dev(p0);
    EXPECT_EQ(kt4n_vesk_to_platform_device(child), p0);
    // A device that doesn't belong to a platform device converts to null rather than to a bogus
    // pointer.
    EXPECT_EQ(kt4n_vesk_to_platform_device(parent), nullptr);

    vesk_sim_fail_pdev_register("vesk-x", -VESK_ENOMEM);
    struct vesk_platform_device *bad = kt4n_vesk_platform_device_register_full(&info);
    EXPECT_TRUE(kt4n_vesk_is_err(bad));
    EXPECT_EQ(kt4n_vesk_ptr_err(bad), -VESK_ENOMEM);
    info.name = nullptr;
    EXPECT_EQ(kt4n_vesk_ptr_err(kt4n_vesk_platform_device_register_full(&info)), -VESK_EINVAL);

    kt4n_vesk_platform_device_unregister(p0);
    EXPECT_EQ(vesk_sim_pdev_count(), 1u);
    EXPECT_EQ(vesk_sim_pdev_at(0), p1);
    // The registration total counts successes, so the injected failure and the null name leave it
    // at 2. It doesn't fall when a device is unregistered, unlike the count of present devices.
    EXPECT_EQ(vesk_sim_pdev_registrations(), 2u);
    EXPECT_EQ(vesk_sim_pdev_unregistrations(), 1u);
    kt4n_vesk_platform_device_unregister(p1);
    vesk_sim_device_destroy(parent);
}

TEST_F(OsPlatform, OneNameAndIdIsRegisteredOnce)
{
    struct pdev_info info = {};
    info.name = "sysdbg";
    info.id = 0;
    info.reserved = 1;
    struct vesk_platform_device *first = kt4n_vesk_platform_device_register_full(&info);
    ASSERT_FALSE(kt4n_vesk_is_err_or_null(first));
    EXPECT_EQ(vesk_sim_pdev_final_word(first), 1u);
    // The pair of name and id must be unique among registered devices; changing only the id, as
    // below, is enough to be accepted.
    EXPECT_EQ(kt4n_vesk_ptr_err(kt4n_vesk_platform_device_register_full(&info)), -VESK_EEXIST);
    info.id = 1;
    struct vesk_platform_device *second = kt4n_vesk_platform_device_register_full(&info);
    EXPECT_FALSE(kt4n_vesk_is_err_or_null(second));
    EXPECT_EQ(vesk_sim_pdev_count(), 2u);
    kt4n_vesk_platform_device_unregister(first);
    kt4n_vesk_platform_device_unregister(second);
}

// Adds a private directory tree on disk to the simulator reset. The firmware and file root folders
// sit next to a "secret" file that lies outside both, so that paths climbing out of them have a
// real target.
class OsFiles : public OsTest {
protected:
    void SetUp() override
    {
        OsTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/kernel_os_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(system(("mkdir -p " + dir_ + "/fw " + dir_ + "/root/etc").c_str()), 0);
        // Each stream is a temporary that closes at the end of its statement, so the contents are
        // on disk before the test body starts.
        std::ofstream(dir_ + "/fw/board.bin") << "BOARD";
        std::ofstream(dir_ + "/secret") << "nope";
        std::ofstream(dir_ + "/root/etc/os-release") << "NAME=test\n";
    }
    void TearDown() override
    {
        ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0);
        OsTest::TearDown();
    }
    std::string dir_;
};

TEST_F(OsFiles, FirmwareComesFromTheTestDirectory)
{
    const struct vesk_firmware *fw = nullptr;
    EXPECT_EQ(kt4n_vesk_request_firmware_direct(&fw, "board.bin", nullptr), -VESK_ENOENT); // no dir yet
    vesk_sim_set_firmware_dir((dir_ + "/fw").c_str());
    ASSERT_EQ(kt4n_vesk_request_firmware_direct(&fw, "board.bin", nullptr), 0);
    EXPECT_EQ(std::string(static_cast<const char *>(kt4n_vesk_get_data(fw)), kt4n_vesk_get_size(fw)), "BOARD");
    kt4n_vesk_release_firmware(fw);
    EXPECT_EQ(kt4n_vesk_request_firmware_direct(&fw, "missing.bin", nullptr), -VESK_ENOENT);
    // The file exists in the parent directory, so the invalid-argument code shows that the name
    // itself was refused. An absolute path is refused in the same way.
    EXPECT_EQ(kt4n_vesk_request_firmware_direct(&fw, "../secret", nullptr), -VESK_EINVAL);
    EXPECT_EQ(kt4n_vesk_request_firmware_direct(&fw, (dir_ + "/secret").c_str(), nullptr), -VESK_EINVAL);
    // fw still held the released firmware after the successful load, so null here shows that
    // failed requests clear the pointer.
    EXPECT_EQ(fw, nullptr);
}

TEST_F(OsFiles, FilesResolveUnderTheRoot)
{
    vesk_sim_set_file_root((dir_ + "/root").c_str());
    struct vesk_file *f = kt4n_vesk_filp_open("/etc/os-release", VESK_O_RDONLY, 0);
    ASSERT_FALSE(kt4n_vesk_is_err_or_null(f));
    char buf[8] = {};
    // Position 5 skips "NAME=", so four bytes read "test" and the position moves on to 9. The
    // zeroed buffer supplies the terminator for the string comparison.
    int64_t pos = 5;
    EXPECT_EQ(kt4n_vesk_kernel_read(f, buf, 4, &pos), 4);
    EXPECT_STREQ(buf, "test");
    EXPECT_EQ(pos, 9);
    kt4n_vesk_filp_close(f);
    EXPECT_EQ(kt4n_vesk_ptr_err(kt4n_vesk_filp_open("/etc/missing", VESK_O_RDONLY, 0)), -VESK_ENOENT);
    EXPECT_EQ(kt4n_vesk_ptr_err(kt4n_vesk_filp_open("/../secret", VESK_O_RDONLY, 0)), -VESK_EINVAL);
}

using OsDma = OsTest;

static void CountCall(void *arg) { ++*static_cast<int *>(arg); }

static uint64_t Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

TEST_F(OsDma, TransfersMoveBytesBetweenMappedHostAndDeviceMemory)
{
    const uint64_t kDev = 0x80000000ull;
    std::vector<uint8_t> vram(0x1000, 0), host(0x100), back(0x100, 0);
    // Since 7 is odd, the 256 values taken modulo 256 are all different, so a byte copied to the
    // wrong place can't go unnoticed.
    for (size_t i = 0; i < host.size(); i++)
        host[i] = static_cast<uint8_t>(i * 7 + 1);
    // The simulator works directly on this vector's storage, so the vector must not be resized or
    // destroyed while transfers use it.
    vesk_sim_dma_add_device_memory(kDev, vram.data(), vram.size());
    uint64_t hsrc = kt4n_hal_dma_map(nullptr, 1, Addr(host.data()), host.size());
    uint64_t hdst = kt4n_hal_dma_map(nullptr, 0, Addr(back.data()), back.size());
    ASSERT_NE(hsrc, 0u);
    ASSERT_NE(hdst, 0u);
    EXPECT_NE(hsrc, hdst);
    // Zero is the failure value of a mapping, which is why the two handles above are checked
    // against it.
    EXPECT_EQ(kt4n_hal_dma_map(nullptr, 1, 0, 16), 0u);

    int done = 0;
    // host -> device in two segments, device -> device, device -> host
    uint64_t s0[] = {hsrc, hsrc + 0x80}, d0[] = {kDev, kDev + 0x200};
    int32_t n0[] = {0x80, 0x80};
    ASSERT_EQ(kt4n_hal_dma_transfer(nullptr, s0, d0, n0, 2, 0, 0, CountCall, &done), 0);
    uint64_t s1[] = {kDev}, d1[] = {kDev + 0x800};
    int32_t n1[] = {0x80};
    ASSERT_EQ(kt4n_hal_dma_transfer(nullptr, s1, d1, n1, 1, 2, 0, CountCall, &done), 0);
    // Gathers the first half from 0x800, where the device copy put it, and the second from 0x200.
    // The final comparison therefore fails if any of the three transfers went wrong.
    uint64_t s2[] = {kDev + 0x800, kDev + 0x200}, d2[] = {hdst, hdst + 0x80};
    ASSERT_EQ(kt4n_hal_dma_transfer(nullptr, s2, d2, n0, 2, 1, 0, CountCall, &done), 0);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(back, host);

    ASSERT_EQ(vesk_sim_dma_request_count(), 3u);
    const vesk_sim_dma_request *r = vesk_sim_dma_request_at(2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dir, 1);
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->src[1], kDev + 0x200);
    EXPECT_EQ(r->dst[1], hdst + 0x80);
    EXPECT_EQ(r->size[1], 0x80);
    EXPECT_EQ(vesk_sim_dma_request_at(3), nullptr);

    // A list with one bad segment moves nothing, fails, and is journalled:
    // past the end of a mapping, outside device memory, an unmapped address.
    kt4n_hal_dma_unmap(nullptr, hdst);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 1u);
    std::fill(back.begin(), back.end(), 0);
    std::vector<uint8_t> before = vram;
    // Each list uses segments of 0x10 and 0x80 bytes. The first reads up to 0x101 in a 0x100-byte
    // mapping, the second writes up to 0x1070 in 0x1000 bytes of device memory, and the third
    // writes to the handle unmapped above. In the first two the leading segment is valid, so
    // unchanged memory proves that the whole list is checked before any byte moves.
    struct {
        uint64_t src[2], dst[2];
        int dir;
    } bad[] = {{{hsrc, hsrc + 0x81}, {kDev + 0x400, kDev + 0x500}, 0},
               {{hsrc, hsrc}, {kDev + 0x400, kDev + 0xff0}, 0},
               {{kDev, kDev}, {hdst, hdst + 0x10}, 1}};
    for (auto &c : bad) {
        int32_t n[] = {0x10, 0x80};
        EXPECT_EQ(kt4n_hal_dma_transfer(nullptr, c.src, c.dst, n, 2, c.dir, 0, CountCall, &done),
                  -VESK_EFAULT);
    }
    EXPECT_EQ(done, 3);
    EXPECT_EQ(vram, before);
    EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0));
    EXPECT_EQ(vesk_sim_dma_bad_requests(), 3u);
    EXPECT_EQ(vesk_sim_dma_request_count(), 6u);
    // Counts successful mappings made since the reset: the null address added none, and the unmap
    // took none away.
    EXPECT_EQ(vesk_sim_dma_maps_made(), 2u);
}

TEST_F(OsDma, LateCompletionInjectedFailuresAndReset)
{
    const uint64_t kDev = 0x1000ull;
    std::vector<uint8_t> vram(0x100, 0);
    vesk_sim_dma_add_device_memory(kDev, vram.data(), vram.size());
    vram[0] = 0x5a;
    uint64_t src[] = {kDev}, dst[] = {kDev + 0x10};
    int32_t n[] = {1};
    int done = 0;

    vesk_sim_dma_set_completion(VESK_SIM_DMA_COMPLETE_LATER);
    ASSERT_EQ(kt4n_hal_dma_transfer(nullptr, src, dst, n, 1, 2, 0, CountCall, &done), 0);
    EXPECT_EQ(vram[0x10], 0x5a); // bytes moved, completion not yet told
    EXPECT_EQ(done, 0);
    vesk_sim_dma_complete_late();
    EXPECT_EQ(done, 1);
    // The held completion was handed out by the first call, so a second call has nothing left and
    // the callback isn't repeated.
    vesk_sim_dma_complete_late();
    EXPECT_EQ(done, 1);

    // An injected refusal hits one transfer only and is not journalled.
    vesk_sim_dma_fail_next_transfer(-VESK_EBUSY);
    EXPECT_EQ(kt4n_hal_dma_transfer(nullptr, src, dst, n, 1, 2, 0, CountCall, &done), -VESK_EBUSY);
    // Only the late transfer is in the journal, and the refused one didn't run its callback
    // either.
    EXPECT_EQ(vesk_sim_dma_request_count(), 1u);
    vesk_sim_dma_set_completion(VESK_SIM_DMA_COMPLETE_AT_ONCE);
    EXPECT_EQ(kt4n_hal_dma_transfer(nullptr, src, dst, n, 1, 2, 0, CountCall, &done), 0);
    EXPECT_EQ(done, 2);

    uint8_t buf[16];
    // Lets one mapping pass and fails the next one only, so the third call succeeds and the total
    // comes to two.
    vesk_sim_dma_fail_map_after(1);
    EXPECT_NE(kt4n_hal_dma_map(nullptr, 1, Addr(buf), 8), 0u);
    EXPECT_EQ(kt4n_hal_dma_map(nullptr, 1, Addr(buf), 8), 0u);
    EXPECT_NE(kt4n_hal_dma_map(nullptr, 1, Addr(buf + 8), 8), 0u);
    EXPECT_EQ(vesk_sim_dma_maps_made(), 2u);

    vesk_sim_set_current_tgid(4321);
    EXPECT_EQ(kt4n_vesk_current_pid(), 4321);
    EXPECT_EQ(kt4n_vesk_current_tgid(), 4321);

    // A reset forgets device memory, mappings, the journal and the ids.
    vesk_sim_reset();
    EXPECT_EQ(vesk_sim_dma_request_count(), 0u);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 0u);
    EXPECT_EQ(vesk_sim_dma_maps_made(), 0u);
    EXPECT_EQ(kt4n_vesk_current_tgid(), 1000);
    // The same addresses worked before the reset; they now fail because the device memory has to
    // be added again, and the callback isn't called.
    EXPECT_EQ(kt4n_hal_dma_transfer(nullptr, src, dst, n, 1, 2, 0, CountCall, &done),
              -VESK_EFAULT);
    EXPECT_EQ(done, 2);
}

} // namespace
