/* The fake monotonic clock, delays, wait queues and completions. */
#include "os_internal.h"

#include <sched.h>
#include <time.h>

/* Runs time on a fake nanosecond clock that moves only when code moves it: delays and sleeps add
   their whole length at once, and a timed wait that ends without success pushes it to the
   deadline. Semaphores and completions block in os_timed_wait, which tests a condition under the
   caller's mutex between short real waits. Wait queues cut the same loop into a begin and a step
   call, so the caller can test its own condition in between. Real time serves to pace the waits
   and to measure the grace period. */
#define CLOCK_START_NS 1000000000ull /* the clock starts at 1 s */
#define NS_PER_JIFFY (1000000000ull / VESK_HZ)

static uint64_t clock_ns = CLOCK_START_NS;
static uint64_t delay_total_ns;
/* Real milliseconds a wait with a deadline may last without success before the fake clock jumps to
   that deadline. */
static unsigned wait_grace_ms = 200;
/* Fake time that passes per kt4n_vesk_cpu_relax call, so that busy-polling loops reach their
   timeouts: 100 calls at 10000 ns make 1 ms. */
static uint64_t cpu_relax_ns = 10000;

uint64_t os_real_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void os_clock_advance_to(uint64_t ns)
{
    uint64_t cur = __atomic_load_n(&clock_ns, __ATOMIC_SEQ_CST);
    /* A failed exchange reloads cur with the value found. If another thread has moved the clock to
       ns or beyond, the loop ends without a store, so the clock can't be set back. */
    while (cur < ns && !__atomic_compare_exchange_n(&clock_ns, &cur, ns, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
}

uint64_t vesk_sim_clock_ns(void) { return __atomic_load_n(&clock_ns, __ATOMIC_SEQ_CST); }
/* A time earlier than the current one changes nothing. */
void vesk_sim_clock_set_ns(uint64_t ns) { os_clock_advance_to(ns); }
void vesk_sim_clock_advance_ns(uint64_t ns) { __atomic_add_fetch(&clock_ns, ns, __ATOMIC_SEQ_CST); }
void vesk_sim_set_wait_grace_ms(unsigned ms) { wait_grace_ms = ms; }
void vesk_sim_set_cpu_relax_ns(uint64_t ns) { cpu_relax_ns = ns; }
uint64_t vesk_sim_delay_total_ns(void) { return __atomic_load_n(&delay_total_ns, __ATOMIC_SEQ_CST); }
uint64_t os_wait_grace_ns(void) { return (uint64_t)wait_grace_ms * 1000000ull; }

void os_time_reset(void)
{
    /* The clock only moves forward: threads of earlier tests may still
     * compare against it. */
    __atomic_store_n(&delay_total_ns, 0, __ATOMIC_SEQ_CST);
    wait_grace_ms = 200;
    cpu_relax_ns = 10000;
}

uint64_t kt4n_vesk_time_jiffies(void) { return vesk_sim_clock_ns() / NS_PER_JIFFY; }
/* Rounds up so that a wait isn't shorter than asked. If a jiffy were 4 ms, 5 ms would give 2
   jiffies and 0 ms would give 0. The way back, kt4n_vesk_jiffies_to_msecs, rounds down. */
uint64_t kt4n_vesk_msecs_to_jiffies(uint64_t ms) { return (ms * 1000000ull + NS_PER_JIFFY - 1) / NS_PER_JIFFY; }
uint64_t kt4n_vesk_usecs_to_jiffies(uint64_t us) { return (us * 1000ull + NS_PER_JIFFY - 1) / NS_PER_JIFFY; }
uint64_t kt4n_vesk_jiffies_to_msecs(uint64_t j) { return j * NS_PER_JIFFY / 1000000ull; }
/* The signed difference keeps the order right across a wrap: with a at the highest 64-bit value
   and b = 1, a - b is -2, so a is before b. This holds while the two are less than half the range
   apart. */
bool kt4n_vesk_time_before(uint64_t a, uint64_t b) { return (int64_t)(a - b) < 0; }
bool kt4n_vesk_time_after(uint64_t a, uint64_t b) { return (int64_t)(b - a) < 0; }
int64_t kt4n_vesk_ktime_get(void) { return (int64_t)vesk_sim_clock_ns(); }
int64_t kt4n_vesk_ktime_get_ns(void) { return (int64_t)vesk_sim_clock_ns(); }
int64_t kt4n_vesk_ktime_sub(int64_t a, int64_t b) { return a - b; }
int64_t kt4n_vesk_ktime_to_us(int64_t t) { return t / 1000; }
int64_t kt4n_vesk_ktime_to_ms(int64_t t) { return t / 1000000; }
uint64_t kt4n_vesk_clockmonotonic_raw(void) { return vesk_sim_clock_ns(); }

/* Counts the time in delay_total_ns as well as on the clock. kt4n_vesk_cpu_relax moves the clock
   directly and so stays out of that total. */
static void delay_ns(uint64_t ns)
{
    __atomic_add_fetch(&delay_total_ns, ns, __ATOMIC_SEQ_CST);
    vesk_sim_clock_advance_ns(ns);
}

/* Sleeps also give up the processor for a moment, so that a thread that
 * polls with sleeps lets the others run. */
static void sleep_ns(uint64_t ns)
{
    delay_ns(ns);
    struct timespec ts = {0, 50000};
    nanosleep(&ts, NULL);
}

void kt4n_vesk_ndelay(unsigned long ns) { delay_ns(ns); }
void kt4n_vesk_udelay(unsigned long us) { delay_ns((uint64_t)us * 1000ull); }
void kt4n_vesk_mdelay(unsigned long ms) { delay_ns((uint64_t)ms * 1000000ull); }
/* Widened before the multiplication: 5000 ms is 5000000000 ns, which doesn't fit in 32 bits. */
void kt4n_vesk_msleep(unsigned ms) { sleep_ns((uint64_t)ms * 1000000ull); }
void kt4n_vesk_ssleep(unsigned s) { sleep_ns((uint64_t)s * 1000000000ull); }
void kt4n_vesk_usleep_range(unsigned long min_us, unsigned long max_us)
{
    (void)max_us;
    sleep_ns((uint64_t)min_us * 1000ull);
}
void kt4n_vesk_cpu_relax(void) { vesk_sim_clock_advance_ns(cpu_relax_ns); }
void kt4n_vesk_schedule(void) { sched_yield(); }

/* Sleeps the whole time, so 0 jiffies are left. A zero or negative argument returns without
   sleeping. */
long kt4n_vesk_schedule_timeout(long jiffies)
{
    if (jiffies > 0)
        sleep_ns((uint64_t)jiffies * NS_PER_JIFFY);
    return 0;
}

/* ---- timed waits ---------------------------------------------------------- */

void os_cond_wait_slice(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 1000000;
    /* Carries into the seconds, since tv_nsec must stay below one billion: 999500000 + 1000000
       becomes one more second and 500000 ns. */
    if (ts.tv_nsec >= 1000000000) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000;
    }
    pthread_cond_timedwait(cond, mutex, &ts);
}

/* Gives at least 1 even when the deadline has passed, because callers read 0 as a timeout. */
static long jiffies_left(uint64_t deadline_ns)
{
    uint64_t now = vesk_sim_clock_ns();
    if (now >= deadline_ns)
        return 1;
    long j = (long)((deadline_ns - now + NS_PER_JIFFY - 1) / NS_PER_JIFFY);
    return j > 0 ? j : 1;
}

/* A deadline on the fake clock ends the wait when the clock reaches it, or
 * when nothing happened for the grace period of real time: then the clock
 * jumps to the deadline, as if the time had passed. */
int os_timed_wait(pthread_mutex_t *mutex, pthread_cond_t *cond, int (*ready)(void *), void *arg,
                  long timeout_jiffies, long *remaining)
{
    /* A negative timeout means no deadline; the loop then ends only when ready() says so. */
    int has_deadline = timeout_jiffies >= 0;
    uint64_t deadline = vesk_sim_clock_ns() + (uint64_t)(has_deadline ? timeout_jiffies : 0) * NS_PER_JIFFY;
    /* Taken once on entry, so wake-ups that don't satisfy the condition don't prolong the grace
       period. */
    uint64_t idle_since = os_real_ns();
    for (;;) {
        /* Tested before the deadline, so a condition that already holds wins even with a timeout
           of 0. */
        if (ready(arg)) {
            if (remaining)
                *remaining = has_deadline ? jiffies_left(deadline) : 1;
            return 1;
        }
        if (has_deadline) {
            if (vesk_sim_clock_ns() >= deadline || os_real_ns() - idle_since >= os_wait_grace_ns()) {
                os_clock_advance_to(deadline);
                if (remaining)
                    *remaining = 0;
                return 0;
            }
        }
        os_cond_wait_slice(cond, mutex);
    }
}

/* ---- wait queues ------------------------------------------------------------ */

struct vesk_wait_queue {
    pthread_mutex_t m;
    pthread_cond_t c;
    /* Counts wake-ups. A waiter compares it with the number it saw last and so notices one that
       came while it wasn't blocked. */
    uint64_t seq;
};

struct vesk_wait_queue *kt4n_vesk_waitqueue_head_alloc(void)
{
    struct vesk_wait_queue *wq = os_alloc(sizeof(*wq), 1, OS_ALLOC_OBJ);
    if (wq) {
        pthread_mutex_init(&wq->m, NULL);
        pthread_cond_init(&wq->c, NULL);
    }
    return wq;
}

void kt4n_vesk_waitqueue_head_free(struct vesk_wait_queue *wq)
{
    if (!wq)
        return;
    pthread_cond_destroy(&wq->c);
    pthread_mutex_destroy(&wq->m);
    os_free(wq);
}

void kt4n_vesk_wake_up(struct vesk_wait_queue *wq)
{
    pthread_mutex_lock(&wq->m);
    wq->seq++;
    pthread_cond_broadcast(&wq->c);
    pthread_mutex_unlock(&wq->m);
}

void kt4n_vesk_wake_up_all(struct vesk_wait_queue *wq) { kt4n_vesk_wake_up(wq); }
void kt4n_vesk_wake_up_interruptible(struct vesk_wait_queue *wq) { kt4n_vesk_wake_up(wq); }

/* Has to come before the caller's first test of its condition. A wake-up between that test and the
   next step then changes seq, and the step returns without sleeping. */
void kt4n_vesk_wait_begin(struct vesk_wait_queue *wq, struct vesk_wait_state *st, long timeout)
{
    pthread_mutex_lock(&wq->m);
    st->seq = wq->seq;
    pthread_mutex_unlock(&wq->m);
    st->has_deadline = timeout >= 0;
    st->deadline_ns = vesk_sim_clock_ns() + (uint64_t)(timeout >= 0 ? timeout : 0) * NS_PER_JIFFY;
    st->idle_since_real_ns = os_real_ns();
}

/* Returns -1 once the deadline or the grace period is over, and 0 when the caller should test its
   condition again. A 0 doesn't prove a wake-up, as the short slice may simply have ended. */
int kt4n_vesk_wait_step(struct vesk_wait_queue *wq, struct vesk_wait_state *st)
{
    if (st->has_deadline && (vesk_sim_clock_ns() >= st->deadline_ns ||
                             os_real_ns() - st->idle_since_real_ns >= os_wait_grace_ns())) {
        os_clock_advance_to(st->deadline_ns);
        return -1;
    }
    pthread_mutex_lock(&wq->m);
    if (wq->seq == st->seq)
        os_cond_wait_slice(&wq->c, &wq->m);
    if (wq->seq != st->seq) {
        st->seq = wq->seq;
        /* A wake-up starts the grace period afresh, unlike in os_timed_wait, so a queue that is
           still active isn't timed out early. */
        st->idle_since_real_ns = os_real_ns();
    }
    pthread_mutex_unlock(&wq->m);
    return 0;
}

long kt4n_vesk_wait_remaining(const struct vesk_wait_state *st)
{
    return st->has_deadline ? jiffies_left(st->deadline_ns) : 1;
}

/* ---- completions ------------------------------------------------------------ */

#define DONE_ALL 0x7fffffffu

struct vesk_completion {
    pthread_mutex_t m;
    pthread_cond_t c;
    /* Number of completions not yet consumed; DONE_ALL means open to every waiter until the next
       reinit. */
    unsigned done;
};

struct vesk_completion *kt4n_vesk_completion_alloc(void)
{
    struct vesk_completion *c = os_alloc(sizeof(*c), 1, OS_ALLOC_OBJ);
    if (c) {
        pthread_mutex_init(&c->m, NULL);
        pthread_cond_init(&c->c, NULL);
    }
    return c;
}

void kt4n_vesk_completion_free(struct vesk_completion *c)
{
    if (!c)
        return;
    pthread_cond_destroy(&c->c);
    pthread_mutex_destroy(&c->m);
    os_free(c);
}

void kt4n_vesk_reinit_completion(struct vesk_completion *c)
{
    pthread_mutex_lock(&c->m);
    c->done = 0;
    pthread_mutex_unlock(&c->m);
}

void kt4n_vesk_complete(struct vesk_completion *c)
{
    pthread_mutex_lock(&c->m);
    /* Counting on from DONE_ALL would lose the marker, and waiters would start to use completions
       up again. */
    if (c->done != DONE_ALL)
        c->done++;
    pthread_cond_broadcast(&c->c);
    pthread_mutex_unlock(&c->m);
}

void kt4n_vesk_complete_all(struct vesk_completion *c)
{
    pthread_mutex_lock(&c->m);
    c->done = DONE_ALL;
    pthread_cond_broadcast(&c->c);
    pthread_mutex_unlock(&c->m);
}

static int completion_ready(void *arg) { return ((struct vesk_completion *)arg)->done != 0; }

/* Needs c->m and a nonzero done, as taking from 0 would wrap the unsigned count. */
static void completion_take(struct vesk_completion *c)
{
    if (c->done != DONE_ALL)
        c->done--;
}

void kt4n_vesk_wait_for_completion(struct vesk_completion *c)
{
    pthread_mutex_lock(&c->m);
    os_timed_wait(&c->m, &c->c, completion_ready, c, -1, NULL);
    completion_take(c);
    pthread_mutex_unlock(&c->m);
}

unsigned long kt4n_vesk_wait_for_completion_timeout(struct vesk_completion *c, unsigned long timeout)
{
    long left = 0;
    pthread_mutex_lock(&c->m);
    /* Capped before it becomes signed: the highest unsigned long would turn into -1, which
       os_timed_wait takes as no deadline. */
    long t = timeout > (unsigned long)0x7fffffff ? 0x7fffffff : (long)timeout;
    if (os_timed_wait(&c->m, &c->c, completion_ready, c, t, &left))
        completion_take(c);
    pthread_mutex_unlock(&c->m);
    /* 0 on timeout; on success the jiffies left, at least 1. */
    return (unsigned long)left;
}

bool kt4n_vesk_try_wait_for_completion(struct vesk_completion *c)
{
    pthread_mutex_lock(&c->m);
    bool ok = c->done != 0;
    if (ok)
        completion_take(c);
    pthread_mutex_unlock(&c->m);
    return ok;
}

/* Only looks and consumes nothing, unlike kt4n_vesk_try_wait_for_completion. */
bool kt4n_vesk_completion_done(struct vesk_completion *c)
{
    pthread_mutex_lock(&c->m);
    bool d = c->done != 0;
    pthread_mutex_unlock(&c->m);
    return d;
}
