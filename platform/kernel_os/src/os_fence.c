/* The glue's dma-buf fences of the VPU node: a flag with a wait queue, so
 * that waits follow the fake clock like every other timed wait. */
#include "os_internal.h"

#include <stdlib.h>

/* Implements fences whose handle is the address of the struct itself, with 0 standing for none. A
   signal stamps the time, raises the flag and wakes the queue, and a wait sleeps until the flag is
   set or the timeout ends. The flag is not cleared again, so later waits find it set. */
struct sim_fence {
    struct vesk_wait_queue *wq;
    int signalled;
    uint64_t signalled_ns;
    unsigned signals, waits;
};

static struct sim_fence *fence_of(uint64_t handle) { return (struct sim_fence *)(uintptr_t)handle; }

uint64_t vesk_sim_fence_create(void)
{
    struct sim_fence *f = calloc(1, sizeof(*f));

    if (!f)
        return 0;
    f->wq = kt4n_vesk_waitqueue_head_alloc();
    return (uint64_t)(uintptr_t)f;
}

void vesk_sim_fence_destroy(uint64_t fence)
{
    struct sim_fence *f = fence_of(fence);

    if (!f)
        return;
    kt4n_vesk_waitqueue_head_free(f->wq);
    free(f);
}

uint64_t vesk_sim_fence_signalled_ns(uint64_t fence)
{
    return __atomic_load_n(&fence_of(fence)->signalled_ns, __ATOMIC_ACQUIRE);
}

unsigned vesk_sim_fence_signals(uint64_t fence) { return __atomic_load_n(&fence_of(fence)->signals, __ATOMIC_ACQUIRE); }

unsigned vesk_sim_fence_waits(uint64_t fence) { return __atomic_load_n(&fence_of(fence)->waits, __ATOMIC_ACQUIRE); }

int vpu_dma_buf_wait(int fd, uint64_t fence, uint64_t arg, uint32_t timeout_ms)
{
    struct sim_fence *f = fence_of(fence);
    long left;

    (void)fd;
    (void)arg;
    if (!f)
        return -VESK_EINVAL;
    /* Counted before blocking, so another thread can see that a waiter has arrived. */
    __atomic_add_fetch(&f->waits, 1, __ATOMIC_ACQ_REL);
    left = vesk_wait_event_timeout(f->wq, __atomic_load_n(&f->signalled, __ATOMIC_ACQUIRE),
                                   (long)kt4n_vesk_msecs_to_jiffies(timeout_ms));
    return left ? 0 : -VESK_ETIME;
}

void vpu_dma_buf_signal(int fd, uint64_t arg, uint64_t fence)
{
    struct sim_fence *f = fence_of(fence);
    uint64_t zero = 0;

    (void)fd;
    (void)arg;
    if (!f)
        return;
    /* The exchange succeeds only while the stamp is still 0, so repeated signals keep the first
       non-zero time. */
    __atomic_compare_exchange_n(&f->signalled_ns, &zero, vesk_sim_clock_ns(), false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    __atomic_add_fetch(&f->signals, 1, __ATOMIC_ACQ_REL);
    /* Set after the stamp and the count, so a waiter that sees the flag sees both, and before the
       wake-up, so woken waiters find their condition true. */
    __atomic_store_n(&f->signalled, 1, __ATOMIC_RELEASE);
    kt4n_vesk_wake_up_all(f->wq);
}
