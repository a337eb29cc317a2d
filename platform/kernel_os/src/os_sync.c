/* Locks, atomics, barriers and bit operations. */
#include "os_internal.h"

#include <stdlib.h>

/* ---- local interrupt state ----------------------------------------------- */

/* A thread with interrupts off (inside an irqsave lock or a handler) holds
 * back the interrupts it raises until it turns them on again, as a CPU
 * would. */
static __thread int irq_off_depth;
/* First in, first out, and owned by one thread, so neither the array nor its count needs a lock. */
static __thread int pending_irqs[64];
static __thread int npending;

void os_irq_off(void) { irq_off_depth++; }
int os_irq_is_off(void) { return irq_off_depth > 0; }

/* Holds at most 64 numbers per thread; one that arrives when the array is full is not stored. The
   same number may be stored twice and is then delivered twice. */
void os_irq_defer(int irq)
{
    if (npending < (int)(sizeof(pending_irqs) / sizeof(pending_irqs[0])))
        pending_irqs[npending++] = irq;
}

/* Calls nest, and just the outermost one delivers. After two os_irq_off calls and a deferred
   interrupt 5, the first os_irq_on lowers the depth to 1 and delivers nothing; the second reaches
   0 and delivers 5. */
void os_irq_on(void)
{
    /* An unmatched call leaves the depth at 0. If it fell to -1, the next os_irq_off would only
       bring it back to 0 and interrupts would still count as on. */
    if (irq_off_depth > 0)
        irq_off_depth--;
    /* The depth is tested again on each pass because the delivered handler runs on this thread and
       may change it or defer more interrupts. */
    while (irq_off_depth == 0 && npending > 0) {
        int irq = pending_irqs[0];
        for (int i = 1; i < npending; i++)
            pending_irqs[i - 1] = pending_irqs[i];
        /* The entry leaves the array before delivery, so a nested os_irq_on made by the handler
           goes on with the next entry instead of delivering this one again. */
        npending--;
        os_irq_deliver(irq);
    }
}

/* The returned 1 carries no state. The nesting depth does the work, so each save needs exactly one
   restore on the same thread. */
unsigned long kt4n_vesk_local_irq_save(void)
{
    os_irq_off();
    return 1;
}

void kt4n_vesk_local_irq_restore(unsigned long flags)
{
    (void)flags;
    os_irq_on();
}

/* ---- spinlocks ------------------------------------------------------------ */

struct vesk_spinlock {
    pthread_mutex_t m;
};

/* Returns NULL when the allocation fails; the pthread mutex is set up only on success. */
struct vesk_spinlock *kt4n_vesk_spinlock_alloc(void)
{
    struct vesk_spinlock *l = os_alloc(sizeof(*l), 1, OS_ALLOC_OBJ);
    if (l)
        pthread_mutex_init(&l->m, NULL);
    return l;
}

void kt4n_vesk_spinlock_free(struct vesk_spinlock *lock)
{
    if (!lock)
        return;
    pthread_mutex_destroy(&lock->m);
    os_free(lock);
}

static void devm_spinlock_release(void *p) { kt4n_vesk_spinlock_free(p); }

/* Ties the lock to the device through os_devres_add, with devm_spinlock_release as the release
   callback. If that registration fails, the lock is freed here and the caller gets NULL, so it
   can't leak. */
struct vesk_spinlock *vesk_spinlock_devm_alloc(struct vesk_device *dev)
{
    struct vesk_spinlock *l = kt4n_vesk_spinlock_alloc();
    if (l && os_devres_add(dev, devm_spinlock_release, l) != 0) {
        kt4n_vesk_spinlock_free(l);
        return NULL;
    }
    return l;
}

void kt4n_vesk_spin_lock(struct vesk_spinlock *lock) { pthread_mutex_lock(&lock->m); }
void kt4n_vesk_spin_unlock(struct vesk_spinlock *lock) { pthread_mutex_unlock(&lock->m); }
bool kt4n_vesk_spin_trylock(struct vesk_spinlock *lock) { return pthread_mutex_trylock(&lock->m) == 0; }

/* Interrupts go off before the lock is taken. In the other order, a handler delivered on this
   thread between the two steps could try to take the mutex its own thread already holds. */
unsigned long kt4n_vesk_spin_lock_irqsave(struct vesk_spinlock *lock)
{
    os_irq_off();
    pthread_mutex_lock(&lock->m);
    return 1;
}

void kt4n_vesk_spin_unlock_irqrestore(struct vesk_spinlock *lock, unsigned long flags)
{
    (void)flags;
    /* The lock is released first because os_irq_on may run held-back handlers right here, and they
       may need this same lock. */
    pthread_mutex_unlock(&lock->m);
    os_irq_on();
}

void kt4n_vesk_spin_lock_irq(struct vesk_spinlock *lock) { kt4n_vesk_spin_lock_irqsave(lock); }
void kt4n_vesk_spin_unlock_irq(struct vesk_spinlock *lock) { kt4n_vesk_spin_unlock_irqrestore(lock, 1); }

/* ---- mutexes -------------------------------------------------------------- */

struct vesk_mutex {
    pthread_mutex_t m;
    /* Mirrors the mutex state for kt4n_vesk_mutex_is_locked, since a pthread mutex has no call
       that just asks whether it is held. Written only while m is held. */
    int locked;
};

struct vesk_mutex *kt4n_vesk_mutex_alloc(void)
{
    struct vesk_mutex *m = os_alloc(sizeof(*m), 1, OS_ALLOC_OBJ);
    if (m)
        pthread_mutex_init(&m->m, NULL);
    return m;
}

void kt4n_vesk_mutex_free(struct vesk_mutex *m)
{
    if (!m)
        return;
    pthread_mutex_destroy(&m->m);
    os_free(m);
}

void kt4n_vesk_mutex_lock(struct vesk_mutex *m)
{
    pthread_mutex_lock(&m->m);
    __atomic_store_n(&m->locked, 1, __ATOMIC_RELAXED);
}

/* Waits without being interruptible, so it returns 0 each time, with the mutex held. */
int kt4n_vesk_mutex_lock_interruptible(struct vesk_mutex *m)
{
    kt4n_vesk_mutex_lock(m);
    return 0;
}

bool kt4n_vesk_mutex_trylock(struct vesk_mutex *m)
{
    if (pthread_mutex_trylock(&m->m) != 0)
        return false;
    __atomic_store_n(&m->locked, 1, __ATOMIC_RELAXED);
    return true;
}

void kt4n_vesk_mutex_unlock(struct vesk_mutex *m)
{
    /* Cleared while the mutex is still held. After the unlock, a new owner could already have set
       it to 1, and a late 0 from here would wipe that out. */
    __atomic_store_n(&m->locked, 0, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&m->m);
}

/* A momentary answer: the mutex may change hands before the caller acts on it. It doesn't tell
   which thread is the owner. */
bool kt4n_vesk_mutex_is_locked(struct vesk_mutex *m) { return __atomic_load_n(&m->locked, __ATOMIC_RELAXED); }

/* ---- read-write locks ------------------------------------------------------ */

struct vesk_rwlock {
    pthread_rwlock_t l;
};

struct vesk_rwlock *kt4n_vesk_rwlock_alloc(void)
{
    struct vesk_rwlock *l = os_alloc(sizeof(*l), 1, OS_ALLOC_OBJ);
    if (l)
        pthread_rwlock_init(&l->l, NULL);
    return l;
}

void kt4n_vesk_rwlock_free(struct vesk_rwlock *l)
{
    if (!l)
        return;
    pthread_rwlock_destroy(&l->l);
    os_free(l);
}

void kt4n_vesk_read_lock(struct vesk_rwlock *l) { pthread_rwlock_rdlock(&l->l); }
void kt4n_vesk_read_unlock(struct vesk_rwlock *l) { pthread_rwlock_unlock(&l->l); }
void kt4n_vesk_write_lock(struct vesk_rwlock *l) { pthread_rwlock_wrlock(&l->l); }
void kt4n_vesk_write_unlock(struct vesk_rwlock *l) { pthread_rwlock_unlock(&l->l); }

/* ---- semaphores ------------------------------------------------------------- */

struct vesk_semaphore {
    /* m guards count; c is signalled when count goes up. */
    pthread_mutex_t m;
    pthread_cond_t c;
    int count;
};

struct vesk_semaphore *kt4n_vesk_sema_alloc(int count)
{
    struct vesk_semaphore *s = os_alloc(sizeof(*s), 1, OS_ALLOC_OBJ);
    if (s) {
        pthread_mutex_init(&s->m, NULL);
        pthread_cond_init(&s->c, NULL);
        s->count = count;
    }
    return s;
}

void kt4n_vesk_sema_free(struct vesk_semaphore *s)
{
    if (!s)
        return;
    pthread_cond_destroy(&s->c);
    pthread_mutex_destroy(&s->m);
    os_free(s);
}

/* os_timed_wait calls this with s->m held, so the plain read of count is enough. */
static int sema_ready(void *arg) { return ((struct vesk_semaphore *)arg)->count > 0; }

/* A negative timeout becomes 0, because os_timed_wait takes a negative one as "no deadline". With
   0 the count is tested once: at 1 it is taken and 0 returned, at 0 the call returns -VESK_ETIME
   at once. */
int kt4n_vesk_down_timeout(struct vesk_semaphore *s, long jiffies)
{
    pthread_mutex_lock(&s->m);
    int ok = os_timed_wait(&s->m, &s->c, sema_ready, s, jiffies < 0 ? 0 : jiffies, NULL);
    if (ok)
        s->count--;
    pthread_mutex_unlock(&s->m);
    return ok ? 0 : -VESK_ETIME;
}

void kt4n_vesk_down(struct vesk_semaphore *s)
{
    pthread_mutex_lock(&s->m);
    /* Without a deadline the wait ends only when count is above 0, and the mutex is held from that
       test on, so the decrement below can't make it negative. */
    os_timed_wait(&s->m, &s->c, sema_ready, s, -1, NULL);
    s->count--;
    pthread_mutex_unlock(&s->m);
}

int kt4n_vesk_down_interruptible(struct vesk_semaphore *s)
{
    kt4n_vesk_down(s);
    return 0;
}

/* Returns 0 when the semaphore was taken and 1 when it wasn't, the opposite sense of
   kt4n_vesk_mutex_trylock. */
int kt4n_vesk_down_trylock(struct vesk_semaphore *s)
{
    pthread_mutex_lock(&s->m);
    int busy = s->count <= 0;
    if (!busy)
        s->count--;
    pthread_mutex_unlock(&s->m);
    return busy;
}

void kt4n_vesk_up(struct vesk_semaphore *s)
{
    pthread_mutex_lock(&s->m);
    s->count++;
    /* Wakes every waiter, but each tests count again under the mutex, so one unit goes to one of
       them and the others wait on. */
    pthread_cond_broadcast(&s->c);
    pthread_mutex_unlock(&s->m);
}

/* ---- atomics and barriers ----------------------------------------------------- */

int kt4n_vesk_atomic_read(const vesk_atomic_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_SEQ_CST); }
void kt4n_vesk_atomic_write(vesk_atomic_t *v, int i) { __atomic_store_n(&v->counter, i, __ATOMIC_SEQ_CST); }
void kt4n_vesk_atomic_add(vesk_atomic_t *v, int i) { __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }
void kt4n_vesk_atomic_sub(vesk_atomic_t *v, int i) { __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }
void kt4n_vesk_atomic_inc(vesk_atomic_t *v) { kt4n_vesk_atomic_add(v, 1); }
void kt4n_vesk_atomic_dec(vesk_atomic_t *v) { kt4n_vesk_atomic_sub(v, 1); }
int kt4n_vesk_atomic_inc_return(vesk_atomic_t *v) { return __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
int kt4n_vesk_atomic_dec_return(vesk_atomic_t *v) { return __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
/* When several threads drop the last references, exactly the one whose decrement lands on 0 gets
   true. */
bool kt4n_vesk_atomic_dec_and_test(vesk_atomic_t *v) { return kt4n_vesk_atomic_dec_return(v) == 0; }

/* Returns the value found, so the caller knows the swap happened when the result equals the old
   value it passed. With counter 5, old 5 and new 9 it stores 9 and returns 5; with old 3 it stores
   nothing and returns 5, because the builtin writes the value it found into old. */
int kt4n_vesk_atomic_cmpxchg(vesk_atomic_t *v, int old, int new_value)
{
    __atomic_compare_exchange_n(&v->counter, &old, new_value, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return old;
}

int kt4n_vesk_atomic_xchg(vesk_atomic_t *v, int i) { return __atomic_exchange_n(&v->counter, i, __ATOMIC_SEQ_CST); }
int64_t kt4n_vesk_atomic64_read(const vesk_atomic64_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_SEQ_CST); }
void kt4n_vesk_atomic64_write(vesk_atomic64_t *v, int64_t i) { __atomic_store_n(&v->counter, i, __ATOMIC_SEQ_CST); }
void kt4n_vesk_atomic64_add(vesk_atomic64_t *v, int64_t i) { __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }

int64_t kt4n_vesk_atomic64_add_return(vesk_atomic64_t *v, int64_t i)
{
    return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST);
}

int64_t kt4n_vesk_atomic64_cmpxchg(vesk_atomic64_t *v, int64_t old, int64_t new_value)
{
    __atomic_compare_exchange_n(&v->counter, &old, new_value, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return old;
}

void kt4n_vesk_smp_mb(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
/* The read barriers are acquire fences and the write barriers release fences; only the two plain
   mb forms are sequentially consistent. */
void kt4n_vesk_smp_rmb(void) { __atomic_thread_fence(__ATOMIC_ACQUIRE); }
void kt4n_vesk_smp_wmb(void) { __atomic_thread_fence(__ATOMIC_RELEASE); }
void kt4n_vesk_mb(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
void kt4n_vesk_rmb(void) { __atomic_thread_fence(__ATOMIC_ACQUIRE); }
void kt4n_vesk_wmb(void) { __atomic_thread_fence(__ATOMIC_RELEASE); }

/* ---- bits -------------------------------------------------------------------- */

#define BITS_PER_LONG (8 * sizeof(unsigned long))
/* Bit numbers run on across an array of longs. With 64-bit longs, bit 70 is in word 70 / 64 = 1 at
   position 70 % 64 = 6. */
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BIT_MASK(nr) (1ul << ((nr) % BITS_PER_LONG))

void kt4n_vesk_set_bit(unsigned nr, volatile unsigned long *addr)
{
    __atomic_or_fetch(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST);
}

void kt4n_vesk_clear_bit(unsigned nr, volatile unsigned long *addr)
{
    __atomic_and_fetch(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST);
}

void kt4n_vesk_change_bit(unsigned nr, volatile unsigned long *addr)
{
    __atomic_xor_fetch(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST);
}

bool kt4n_vesk_test_bit(unsigned nr, const volatile unsigned long *addr)
{
    return (__atomic_load_n(&addr[BIT_WORD(nr)], __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0;
}

/* The fetch-first builtin returns the word as it was before the change, so of several threads
   setting a clear bit just one gets false. */
bool kt4n_vesk_test_and_set_bit(unsigned nr, volatile unsigned long *addr)
{
    return (__atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0;
}

bool kt4n_vesk_test_and_clear_bit(unsigned nr, volatile unsigned long *addr)
{
    return (__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0;
}

int kt4n_vesk_ffs(int x) { return __builtin_ffs(x); }
/* Counts from 0, while ffs and fls count from 1: for 7 (binary 111) it gives 3. x must have a zero
   bit, since __builtin_ctzl is undefined for 0. */
unsigned long kt4n_vesk_ffz(unsigned long x) { return (unsigned long)__builtin_ctzl(~x); }
/* Position of the highest set bit, counted from 1: 8 gives 32 - 28 = 4. Zero is handled apart
   because __builtin_clz is undefined for it. */
int kt4n_vesk_fls(unsigned x) { return x ? 32 - __builtin_clz(x) : 0; }

/* Tests bit by bit and looks at no bit from size on. A result equal to size means that none was
   found, which is also the answer for size 0. */
unsigned long kt4n_vesk_find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
    for (unsigned long i = 0; i < size; i++)
        if (!(addr[BIT_WORD(i)] & BIT_MASK(i)))
            return i;
    return size;
}

unsigned long kt4n_vesk_find_first_bit(const unsigned long *addr, unsigned long size)
{
    for (unsigned long i = 0; i < size; i++)
        if (addr[BIT_WORD(i)] & BIT_MASK(i))
            return i;
    return size;
}
