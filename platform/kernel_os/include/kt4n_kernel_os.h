/*
 * Operating-system wrappers of the kernel-side objects, in user space.
 *
 * The kernel objects (veskhal, veskvpu, veskdma) reach every operating-system
 * facility through the kt4n_vesk_* wrappers and vesk_* types and macros
 * below. In the kernel module these come from the module glue; this library
 * gives the same interface on top of libc and POSIX threads so that the
 * objects' logic runs and is tested without the kernel or the hardware.
 *
 * The module parameters and the glue services the drivers call are in
 * kt4n_kernel_glue.h. The controls with which tests play the hardware are in
 * kt4n_kernel_sim.h, which is on the tests' include path only.
 *
 * The kernel objects include this header but never link the library: their
 * relocatable objects leave these symbols to the module glue.
 */
#ifndef KT4N_KERNEL_OS_H
#define KT4N_KERNEL_OS_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error numbers and error-encoded pointers --------------------------- */

#define VESK_EPERM 1
#define VESK_ENOENT 2
#define VESK_EINTR 4
#define VESK_EIO 5
#define VESK_E2BIG 7
#define VESK_EAGAIN 11
#define VESK_ENOMEM 12
#define VESK_EFAULT 14
#define VESK_EBUSY 16
#define VESK_EEXIST 17
#define VESK_ENODEV 19
#define VESK_EINVAL 22
#define VESK_ENOSPC 28
#define VESK_ETIME 62
#define VESK_ETIMEDOUT 110

/* A pointer result may carry a negative error number (-4095 .. -1). */
void *kt4n_vesk_err_ptr(long err);
bool kt4n_vesk_is_err(const void *ptr);
bool kt4n_vesk_is_err_or_null(const void *ptr);
long kt4n_vesk_ptr_err(const void *ptr);

/* ---- Devices ------------------------------------------------------------ */

struct vesk_device;          /* a device handle */
struct vesk_pci_dev;         /* a PCI function */
struct vesk_platform_device; /* a registered platform device */

const char *kt4n_vesk_dev_name(const struct vesk_device *dev);
void *kt4n_vesk_dev_get_drvdata(const struct vesk_device *dev);
void kt4n_vesk_dev_set_drvdata(struct vesk_device *dev, void *data);
int kt4n_vesk_dev_to_node(const struct vesk_device *dev); /* NUMA node, -1 none */

/* The hardware-abstraction record bound to a device by the module glue
 * (kt4n_vesk_rsrc_devres_alloc), or NULL. */
void *kt4n_vesk_rsrc_devres_find(const struct vesk_device *dev);

/* ---- Logging ------------------------------------------------------------ */

/* Kernel log levels. kt4n_vesk_printk takes the level as a prefix of the
 * format (VESK_KERN_ERR "text"); without one the line is at level 4.
 * kt4n_vesk_dev_printk takes the level digit as a string ("3"). */
#define VESK_KERN_SOH "\001"
#define VESK_KERN_EMERG VESK_KERN_SOH "0"
#define VESK_KERN_ALERT VESK_KERN_SOH "1"
#define VESK_KERN_CRIT VESK_KERN_SOH "2"
#define VESK_KERN_ERR VESK_KERN_SOH "3"
#define VESK_KERN_WARNING VESK_KERN_SOH "4"
#define VESK_KERN_NOTICE VESK_KERN_SOH "5"
#define VESK_KERN_INFO VESK_KERN_SOH "6"
#define VESK_KERN_DEBUG VESK_KERN_SOH "7"
#define VESK_LOG_ERR "3"
#define VESK_LOG_WARNING "4"
#define VESK_LOG_NOTICE "5"
#define VESK_LOG_INFO "6"
#define VESK_LOG_DEBUG "7"
#define VESK_LOG_DEFAULT_LEVEL 4

int kt4n_vesk_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kt4n_vesk_vprintk(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
void kt4n_vesk_dev_printk(const char *level, const struct vesk_device *dev, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int kt4n_vesk_trace_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Prints the message the first time this call site runs. */
#define vesk_printk_once(...)                                                                     \
    do {                                                                                          \
        static int vesk_printed_once_;                                                            \
        if (!__atomic_exchange_n(&vesk_printed_once_, 1, __ATOMIC_RELAXED))                       \
            kt4n_vesk_printk(__VA_ARGS__);                                                        \
    } while (0)
void kt4n_vesk_dump_stack(void);

/* A text sink of a show file. */
struct vesk_seq_file;
int kt4n_vesk_seq_printf(struct vesk_seq_file *seq, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* ---- Memory ------------------------------------------------------------- */

/* All return NULL on failure; the *z* forms zero the memory. Every block is
 * freed with the free of its family (kfree, vfree, kvfree). */
void *kt4n_vesk_kmalloc_kernel(size_t size);
void *kt4n_vesk_kzalloc_kernel(size_t size);
void *kt4n_vesk_kmalloc_atomic(size_t size); /* never sleeps */
void *kt4n_vesk_kzalloc_atomic(size_t size);
void *kt4n_vesk_kzalloc_array(size_t n, size_t size); /* NULL on overflow */
void *kt4n_vesk_krealloc(void *ptr, size_t size);     /* old block kept on failure */
void kt4n_vesk_kfree(const void *ptr);
void *kt4n_vesk_vmalloc(size_t size);
void *kt4n_vesk_vzalloc(size_t size);
void kt4n_vesk_vfree(const void *ptr);
void *kt4n_vesk_kvmalloc_kernel(size_t size);
void *kt4n_vesk_kvzalloc_kernel(size_t size);
void kt4n_vesk_kvfree(const void *ptr);
bool kt4n_vesk_is_vmalloc_addr(const void *ptr);
/* Device-managed: freed when the device goes away (or by devm_kfree). */
void *kt4n_vesk_devm_kzalloc(struct vesk_device *dev, size_t size);
void kt4n_vesk_devm_kfree(struct vesk_device *dev, void *ptr);
/* Physically contiguous blocks of 4096 << order bytes (NULL on failure); in
 * user space a block is ordinary memory whose kernel address is its own. */
struct vesk_page;
#define kt4n_vesk_page_flag_kernel 0x1u
#define kt4n_vesk_page_flag_zero 0x2u
struct vesk_page *kt4n_vesk_alloc_pages(unsigned flags, unsigned order);
void kt4n_vesk_free_pages(struct vesk_page *page, unsigned order);
void *kt4n_vesk_page_address(const struct vesk_page *page);

void *kt4n_vesk_memcpy(void *dst, const void *src, size_t n);
void *kt4n_vesk_memset(void *dst, int c, size_t n);
int kt4n_vesk_memcmp(const void *a, const void *b, size_t n);
size_t kt4n_vesk_strlen(const char *s);
int kt4n_vesk_strcmp(const char *a, const char *b);
int kt4n_vesk_strncmp(const char *a, const char *b, size_t n);
char *kt4n_vesk_strstr(const char *haystack, const char *needle);
/* Copies at most size - 1 characters and terminates; the length copied, or
 * -E2BIG when the source was cut. */
long kt4n_vesk_strscpy(char *dst, const char *src, size_t size);
int kt4n_vesk_sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int kt4n_vesk_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
int kt4n_vesk_snprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* As snprintf, but returns the characters actually written (never more than
 * size - 1). */
int kt4n_vesk_scnprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#define kt4n_vesk_min(a, b) ((a) < (b) ? (a) : (b))
#define kt4n_vesk_max(a, b) ((a) > (b) ? (a) : (b))
#define kt4n_vesk_div_round_up(n, d) (((n) + (d)-1) / (d))
#define kt4n_vesk_size_round_up(n, d) (kt4n_vesk_div_round_up(n, d) * (d))

uint64_t kt4n_vesk_page_size(void); /* 4096 */
unsigned kt4n_vesk_page_shift(void);
uint64_t kt4n_vesk_page_align(uint64_t size);
uint64_t kt4n_vesk_offset_in_page(const void *ptr);
int kt4n_vesk_get_order(uint64_t size); /* smallest n with 4096 << n >= size */

/* Copies between kernel and user memory; the number of bytes NOT copied
 * (all of them for a NULL user pointer). get/put: 0 or -EFAULT. */
size_t kt4n_vesk_copy_from_user(void *dst, const void *usrc, size_t n);
size_t kt4n_vesk_copy_to_user(void *udst, const void *src, size_t n);
int kt4n_vesk_get_user(void *dst, const void *usrc, size_t size);
int kt4n_vesk_put_user(const void *src, void *udst, size_t size);

/* ---- Locks, atomics, barriers, bits -------------------------------------- */

struct vesk_spinlock;
struct vesk_mutex;
struct vesk_rwlock;
struct vesk_semaphore;

struct vesk_spinlock *kt4n_vesk_spinlock_alloc(void);
struct vesk_spinlock *vesk_spinlock_devm_alloc(struct vesk_device *dev);
void kt4n_vesk_spinlock_free(struct vesk_spinlock *lock);
void kt4n_vesk_spin_lock(struct vesk_spinlock *lock);
void kt4n_vesk_spin_unlock(struct vesk_spinlock *lock);
bool kt4n_vesk_spin_trylock(struct vesk_spinlock *lock);
/* Takes the lock with local interrupts off; the result is given back to
 * kt4n_vesk_spin_unlock_irqrestore. */
unsigned long kt4n_vesk_spin_lock_irqsave(struct vesk_spinlock *lock);
void kt4n_vesk_spin_unlock_irqrestore(struct vesk_spinlock *lock, unsigned long flags);
void kt4n_vesk_spin_lock_irq(struct vesk_spinlock *lock);
void kt4n_vesk_spin_unlock_irq(struct vesk_spinlock *lock);
unsigned long kt4n_vesk_local_irq_save(void);
void kt4n_vesk_local_irq_restore(unsigned long flags);

struct vesk_mutex *kt4n_vesk_mutex_alloc(void);
void kt4n_vesk_mutex_free(struct vesk_mutex *m);
void kt4n_vesk_mutex_lock(struct vesk_mutex *m);
int kt4n_vesk_mutex_lock_interruptible(struct vesk_mutex *m); /* 0 */
bool kt4n_vesk_mutex_trylock(struct vesk_mutex *m);
void kt4n_vesk_mutex_unlock(struct vesk_mutex *m);
bool kt4n_vesk_mutex_is_locked(struct vesk_mutex *m);

struct vesk_rwlock *kt4n_vesk_rwlock_alloc(void);
void kt4n_vesk_rwlock_free(struct vesk_rwlock *l);
void kt4n_vesk_read_lock(struct vesk_rwlock *l);
void kt4n_vesk_read_unlock(struct vesk_rwlock *l);
void kt4n_vesk_write_lock(struct vesk_rwlock *l);
void kt4n_vesk_write_unlock(struct vesk_rwlock *l);

struct vesk_semaphore *kt4n_vesk_sema_alloc(int count);
void kt4n_vesk_sema_free(struct vesk_semaphore *s);
void kt4n_vesk_down(struct vesk_semaphore *s);
int kt4n_vesk_down_interruptible(struct vesk_semaphore *s); /* 0 */
int kt4n_vesk_down_trylock(struct vesk_semaphore *s);       /* 0 taken, 1 not */
int kt4n_vesk_down_timeout(struct vesk_semaphore *s, long jiffies); /* 0 or -ETIME */
void kt4n_vesk_up(struct vesk_semaphore *s);

typedef struct { int counter; } vesk_atomic_t;
typedef struct { int64_t counter; } vesk_atomic64_t;
int kt4n_vesk_atomic_read(const vesk_atomic_t *v);
void kt4n_vesk_atomic_write(vesk_atomic_t *v, int i);
void kt4n_vesk_atomic_add(vesk_atomic_t *v, int i);
void kt4n_vesk_atomic_sub(vesk_atomic_t *v, int i);
void kt4n_vesk_atomic_inc(vesk_atomic_t *v);
void kt4n_vesk_atomic_dec(vesk_atomic_t *v);
int kt4n_vesk_atomic_inc_return(vesk_atomic_t *v);
int kt4n_vesk_atomic_dec_return(vesk_atomic_t *v);
bool kt4n_vesk_atomic_dec_and_test(vesk_atomic_t *v);
int kt4n_vesk_atomic_cmpxchg(vesk_atomic_t *v, int old, int new_value); /* the old value */
int kt4n_vesk_atomic_xchg(vesk_atomic_t *v, int i);
int64_t kt4n_vesk_atomic64_read(const vesk_atomic64_t *v);
void kt4n_vesk_atomic64_write(vesk_atomic64_t *v, int64_t i);
void kt4n_vesk_atomic64_add(vesk_atomic64_t *v, int64_t i);
int64_t kt4n_vesk_atomic64_add_return(vesk_atomic64_t *v, int64_t i);
int64_t kt4n_vesk_atomic64_cmpxchg(vesk_atomic64_t *v, int64_t old, int64_t new_value);

void kt4n_vesk_smp_mb(void);
void kt4n_vesk_smp_rmb(void);
void kt4n_vesk_smp_wmb(void);
void kt4n_vesk_mb(void);
void kt4n_vesk_rmb(void);
void kt4n_vesk_wmb(void);

/* Bit operations on arrays of unsigned long; the set/clear/test_and_* forms
 * are atomic. */
void kt4n_vesk_set_bit(unsigned nr, volatile unsigned long *addr);
void kt4n_vesk_clear_bit(unsigned nr, volatile unsigned long *addr);
void kt4n_vesk_change_bit(unsigned nr, volatile unsigned long *addr);
bool kt4n_vesk_test_bit(unsigned nr, const volatile unsigned long *addr);
bool kt4n_vesk_test_and_set_bit(unsigned nr, volatile unsigned long *addr);
bool kt4n_vesk_test_and_clear_bit(unsigned nr, volatile unsigned long *addr);
int kt4n_vesk_ffs(int x);                /* 1-based first set bit, 0 for 0 */
unsigned long kt4n_vesk_ffz(unsigned long x); /* 0-based first zero bit */
int kt4n_vesk_fls(unsigned x);           /* 1-based last set bit, 0 for 0 */
/* Index of the first zero / set bit below size, or size when there is none. */
unsigned long kt4n_vesk_find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long kt4n_vesk_find_first_bit(const unsigned long *addr, unsigned long size);

/* ---- Time and delays ---------------------------------------------------- */

#define VESK_HZ 1000 /* jiffies per second */

uint64_t kt4n_vesk_time_jiffies(void);
uint64_t kt4n_vesk_msecs_to_jiffies(uint64_t ms); /* rounded up */
uint64_t kt4n_vesk_usecs_to_jiffies(uint64_t us); /* rounded up */
uint64_t kt4n_vesk_jiffies_to_msecs(uint64_t j);
bool kt4n_vesk_time_before(uint64_t a, uint64_t b); /* a earlier than b, wrap-safe */
bool kt4n_vesk_time_after(uint64_t a, uint64_t b);
int64_t kt4n_vesk_ktime_get(void); /* monotonic, ns */
int64_t kt4n_vesk_ktime_get_ns(void);
int64_t kt4n_vesk_ktime_sub(int64_t a, int64_t b);
int64_t kt4n_vesk_ktime_to_us(int64_t t);
int64_t kt4n_vesk_ktime_to_ms(int64_t t);
uint64_t kt4n_vesk_clockmonotonic_raw(void); /* ns */

/* Delays of at least the stated time (on the fake clock). */
void kt4n_vesk_ndelay(unsigned long ns);
void kt4n_vesk_udelay(unsigned long us);
void kt4n_vesk_mdelay(unsigned long ms);
void kt4n_vesk_msleep(unsigned ms);
void kt4n_vesk_ssleep(unsigned s);
void kt4n_vesk_usleep_range(unsigned long min_us, unsigned long max_us);
void kt4n_vesk_cpu_relax(void);
void kt4n_vesk_schedule(void);
long kt4n_vesk_schedule_timeout(long jiffies); /* 0 */

/* ---- Wait queues and completions ---------------------------------------- */

struct vesk_wait_queue;
struct vesk_completion;

struct vesk_wait_queue *kt4n_vesk_waitqueue_head_alloc(void);
void kt4n_vesk_waitqueue_head_free(struct vesk_wait_queue *wq);
void kt4n_vesk_wake_up(struct vesk_wait_queue *wq);
void kt4n_vesk_wake_up_all(struct vesk_wait_queue *wq);
void kt4n_vesk_wake_up_interruptible(struct vesk_wait_queue *wq);

/* The wait macros below re-test their condition on every wake-up and at
 * least once a millisecond; they are built on these steps. */
struct vesk_wait_state {
    uint64_t seq;
    uint64_t deadline_ns;
    int has_deadline;
    uint64_t idle_since_real_ns;
};
void kt4n_vesk_wait_begin(struct vesk_wait_queue *wq, struct vesk_wait_state *st, long timeout);
int kt4n_vesk_wait_step(struct vesk_wait_queue *wq, struct vesk_wait_state *st); /* -1: timed out */
long kt4n_vesk_wait_remaining(const struct vesk_wait_state *st);                 /* >= 1 */

/* Waits until cond holds. */
#define vesk_wait_event(wq, cond)                                                                 \
    do {                                                                                          \
        struct vesk_wait_state vesk_st_;                                                          \
        kt4n_vesk_wait_begin((wq), &vesk_st_, -1);                                                \
        while (!(cond))                                                                           \
            (void)kt4n_vesk_wait_step((wq), &vesk_st_);                                           \
    } while (0)
/* Waits until cond holds or timeout jiffies pass: 0 when cond is still false
 * at the time-out, else the jiffies left (at least 1). */
#define vesk_wait_event_timeout(wq, cond, timeout)                                                \
    ({                                                                                            \
        struct vesk_wait_state vesk_st_;                                                          \
        long vesk_ret_;                                                                           \
        kt4n_vesk_wait_begin((wq), &vesk_st_, (long)(timeout));                                   \
        for (;;) {                                                                                \
            if (cond) {                                                                           \
                vesk_ret_ = kt4n_vesk_wait_remaining(&vesk_st_);                                  \
                break;                                                                            \
            }                                                                                     \
            if (kt4n_vesk_wait_step((wq), &vesk_st_) < 0) {                                       \
                vesk_ret_ = (cond) ? 1 : 0;                                                       \
                break;                                                                            \
            }                                                                                     \
        }                                                                                         \
        vesk_ret_;                                                                                \
    })
#define vesk_wait_event_interruptible(wq, cond) ({ vesk_wait_event(wq, cond); 0; })
#define vesk_wait_event_interruptible_timeout(wq, cond, timeout)                                  \
    vesk_wait_event_timeout(wq, cond, timeout)

struct vesk_completion *kt4n_vesk_completion_alloc(void);
void kt4n_vesk_completion_free(struct vesk_completion *c);
void kt4n_vesk_reinit_completion(struct vesk_completion *c);
void kt4n_vesk_complete(struct vesk_completion *c);
void kt4n_vesk_complete_all(struct vesk_completion *c);
void kt4n_vesk_wait_for_completion(struct vesk_completion *c);
/* 0 on time-out, else the jiffies left (at least 1). */
unsigned long kt4n_vesk_wait_for_completion_timeout(struct vesk_completion *c, unsigned long timeout);
bool kt4n_vesk_try_wait_for_completion(struct vesk_completion *c);
bool kt4n_vesk_completion_done(struct vesk_completion *c);

/* ---- Threads, work queues, timers --------------------------------------- */

struct vesk_task;
struct vesk_workqueue;
struct vesk_work;
struct vesk_delayed_work;
struct vesk_timer;

/* Starts a named thread running fn(data); an error pointer on failure. */
struct vesk_task *kt4n_vesk_task_create(int (*fn)(void *data), void *data, const char *namefmt, ...)
    __attribute__((format(printf, 3, 4)));
/* Asks the thread to stop, waits for it and returns fn's result. */
int kt4n_vesk_task_stop(struct vesk_task *task);
bool kt4n_vesk_task_should_stop(void); /* in the calling thread */
const char *kt4n_vesk_task_name(const struct vesk_task *task);
struct vesk_task *kt4n_vesk_current(void); /* NULL outside created threads */

/* Queues run their works one at a time, in queueing order, on their own
 * thread. A work is queued at most once at a time. */
struct vesk_workqueue *kt4n_vesk_create_singlethread_workqueue(const char *name);
struct vesk_workqueue *kt4n_vesk_alloc_workqueue(const char *name, unsigned max_active);
void kt4n_vesk_flush_workqueue(struct vesk_workqueue *wq);
void kt4n_vesk_destroy_workqueue(struct vesk_workqueue *wq); /* runs what is due, then ends */

struct vesk_work *kt4n_vesk_work_alloc(void (*fn)(void *data), void *data);
void kt4n_vesk_work_free(struct vesk_work *w); /* cancels it first */
bool kt4n_vesk_queue_work(struct vesk_workqueue *wq, struct vesk_work *w); /* false: already pending */
bool kt4n_vesk_schedule_work(struct vesk_work *w);                          /* system queue */
bool kt4n_vesk_cancel_work_sync(struct vesk_work *w); /* true when it was pending */
void kt4n_vesk_flush_work(struct vesk_work *w);
bool kt4n_vesk_work_pending(struct vesk_work *w);

struct vesk_delayed_work *kt4n_vesk_delayed_work_alloc(void (*fn)(void *data), void *data);
void kt4n_vesk_delayed_work_free(struct vesk_delayed_work *dw);
bool kt4n_vesk_queue_dwork(struct vesk_workqueue *wq, struct vesk_delayed_work *dw, unsigned long delay);
bool kt4n_vesk_mod_delayed_work(struct vesk_workqueue *wq, struct vesk_delayed_work *dw,
                                unsigned long delay);
bool kt4n_vesk_schedule_delayed_work(struct vesk_delayed_work *dw, unsigned long delay);
bool kt4n_vesk_cancel_delayed_work(struct vesk_delayed_work *dw);
bool kt4n_vesk_cancel_delayed_work_sync(struct vesk_delayed_work *dw);
bool kt4n_vesk_delayed_work_pending(struct vesk_delayed_work *dw);

/* Timers fire once, on the timer thread, when the clock reaches expires. */
struct vesk_timer *kt4n_vesk_timer_alloc(void (*fn)(void *data), void *data);
void kt4n_vesk_timer_free(struct vesk_timer *t);
int kt4n_vesk_mod_timer(struct vesk_timer *t, uint64_t expires_jiffies); /* 1 if it was pending */
int kt4n_vesk_del_timer_sync(struct vesk_timer *t);                     /* 1 if it was pending */

/* ---- Intrusive doubly linked lists -------------------------------------- */

/* A list head, or a node embedded in the record it links. */
struct vesk_list_head {
    struct vesk_list_head *next;
    struct vesk_list_head *prev;
};

static inline void vesk_list_init(struct vesk_list_head *head) { head->next = head->prev = head; }

static inline bool vesk_list_empty(const struct vesk_list_head *head) { return head->next == head; }

static inline void vesk_list_add_tail(struct vesk_list_head *node, struct vesk_list_head *head)
{
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

/* Unlinks the node and leaves it an empty list of its own. */
static inline void vesk_list_del_init(struct vesk_list_head *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = node;
}

#define vesk_list_entry(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

/* ---- Byte FIFOs and id maps --------------------------------------------- */

struct vesk_kfifo;
struct vesk_idr;

/* size is rounded up to a power of two; NULL on failure. */
struct vesk_kfifo *kt4n_vesk_kfifo_alloc(unsigned size);
void kt4n_vesk_kfifo_free(struct vesk_kfifo *f);
/* Bytes copied in or out (as many as fit or are there). Safe for one
 * producer and one consumer; the *_spinlocked forms take the lock. */
unsigned kt4n_vesk_kfifo_in(struct vesk_kfifo *f, const void *buf, unsigned len);
unsigned kt4n_vesk_kfifo_out(struct vesk_kfifo *f, void *buf, unsigned len);
unsigned kt4n_vesk_kfifo_out_peek(struct vesk_kfifo *f, void *buf, unsigned len);
unsigned kt4n_vesk_kfifo_in_spinlocked(struct vesk_kfifo *f, const void *buf, unsigned len,
                                       struct vesk_spinlock *lock);
unsigned kt4n_vesk_kfifo_out_spinlocked(struct vesk_kfifo *f, void *buf, unsigned len,
                                        struct vesk_spinlock *lock);
unsigned kt4n_vesk_kfifo_len(struct vesk_kfifo *f);
unsigned kt4n_vesk_kfifo_avail(struct vesk_kfifo *f);
unsigned kt4n_vesk_kfifo_size(struct vesk_kfifo *f);
bool kt4n_vesk_kfifo_is_empty(struct vesk_kfifo *f);
bool kt4n_vesk_kfifo_is_full(struct vesk_kfifo *f);
void kt4n_vesk_kfifo_reset(struct vesk_kfifo *f);

/* Small integer ids for pointers; the caller serialises the calls. */
struct vesk_idr *kt4n_vesk_idr_create(void);
void kt4n_vesk_idr_destroy(struct vesk_idr *idr);
/* The lowest free id in [start, end) (end <= 0: no upper bound), or
 * -ENOSPC / -ENOMEM / -EINVAL. */
int kt4n_vesk_idr_alloc(struct vesk_idr *idr, void *ptr, int start, int end);
void *kt4n_vesk_idr_find(const struct vesk_idr *idr, int id);
void *kt4n_vesk_idr_remove(struct vesk_idr *idr, int id);
void *kt4n_vesk_idr_replace(struct vesk_idr *idr, void *ptr, int id); /* old, or error pointer */
/* Calls fn for each id in ascending order until it returns non-zero. */
int kt4n_vesk_idr_for_each(const struct vesk_idr *idr, int (*fn)(int id, void *ptr, void *data),
                           void *data);

/* ---- Register windows (I/O memory) -------------------------------------- */

/* Maps [phys, phys + size); NULL when no device memory lies there. */
void *kt4n_vesk_ioremap_nocache(uint64_t phys, size_t size);
void *kt4n_vesk_ioremap(uint64_t phys, size_t size);
void *kt4n_vesk_ioremap_cache(uint64_t phys, size_t size);
void *kt4n_vesk_ioremap_wc_portable(uint64_t phys, size_t size);
void kt4n_vesk_iounmap(volatile void *addr);
/* Maps count physical pages into one linear kernel range (a vmalloc-area
 * address); *pages gets the number mapped. 0, or a negative error. */
int kt4n_vesk_os_map_phys_array_to_lin(const uint64_t *phys, uint32_t count, void **addr, uint64_t *pages);
void kt4n_vesk_os_unmap_phys_array_to_lin(void *addr, uint64_t pages);

/* Single uncached accesses, in program order. */
uint8_t kt4n_vesk_ioread8(const volatile void *addr);
uint16_t kt4n_vesk_ioread16(const volatile void *addr);
uint32_t kt4n_vesk_ioread32(const volatile void *addr);
uint64_t kt4n_vesk_ioread64(const volatile void *addr);
void kt4n_vesk_iowrite8(uint8_t value, volatile void *addr);
void kt4n_vesk_iowrite16(uint16_t value, volatile void *addr);
void kt4n_vesk_iowrite32(uint32_t value, volatile void *addr);
void kt4n_vesk_iowrite64(uint64_t value, volatile void *addr);
void kt4n_vesk_memset_io(volatile void *dst, int c, size_t n);
void kt4n_vesk_memcpy_toio(volatile void *dst, const void *src, size_t n);
void kt4n_vesk_memcpy_fromio(void *dst, const volatile void *src, size_t n);

/* ---- PCI and interrupts ------------------------------------------------- */

#define VESK_IRQ_MODE_LEGACY 1u /* INTx */
#define VESK_IRQ_MODE_MSI 2u
#define kt4n_VESK_IRQF_SHARED 0x80ul
#define kt4n_VESK_IRQ_NONE 0
#define kt4n_VESK_IRQ_HANDLED 1
#define kt4n_VESK_IRQ_WAKE_THREAD 2
#define kt4n_VESK_DMA_BIT_MASK(n) ((n) >= 64 ? ~0ull : ((1ull << (n)) - 1))

typedef int (*vesk_irq_handler_t)(int irq, void *data);

struct vesk_device *kt4n_vesk_pci_to_dev(struct vesk_pci_dev *pdev);
struct vesk_pci_dev *kt4n_vesk_to_pci_dev(const struct vesk_device *dev); /* NULL: not PCI */
uint64_t kt4n_vesk_pci_resource_start(const struct vesk_pci_dev *pdev, int bar);
uint64_t kt4n_vesk_pci_resource_len(const struct vesk_pci_dev *pdev, int bar);
uint16_t kt4n_vesk_get_pci_vendor(const struct vesk_pci_dev *pdev);
uint16_t kt4n_vesk_get_pci_device(const struct vesk_pci_dev *pdev);
int kt4n_vesk_get_pci_irq(const struct vesk_pci_dev *pdev); /* the INTx line */
/* Configuration space (4096 bytes); 0 or -EINVAL outside it. */
int kt4n_vesk_pci_read_config_dword(struct vesk_pci_dev *pdev, int where, uint32_t *val);
int kt4n_vesk_pci_read_config_byte(struct vesk_pci_dev *pdev, int where, uint8_t *val);
int kt4n_vesk_pci_write_config_dword(struct vesk_pci_dev *pdev, int where, uint32_t val);
int kt4n_vesk_pci_user_read_config_dword(struct vesk_pci_dev *pdev, int where, uint32_t *val);
int kt4n_vesk_pci_user_read_config_byte(struct vesk_pci_dev *pdev, int where, uint8_t *val);
bool kt4n_vesk_pci_is_busmaster(const struct vesk_pci_dev *pdev);
void kt4n_vesk_pci_set_master(struct vesk_pci_dev *pdev);
void kt4n_vesk_pci_clear_master(struct vesk_pci_dev *pdev);
/* True on hosts whose platform delivers this device's interrupts only as
 * INTx. */
bool kt4n_vesk_platform_needs_intx_irq(const struct vesk_pci_dev *pdev);

/* Allocates min..max vectors of the modes in flags (VESK_IRQ_MODE_*): the
 * count, or -ENOSPC / -EINVAL. */
int kt4n_vesk_pci_alloc_irq_vectors(struct vesk_pci_dev *pdev, unsigned min, unsigned max,
                                    unsigned flags);
int kt4n_vesk_pci_irq_vector(struct vesk_pci_dev *pdev, unsigned nr); /* irq number or -EINVAL */
void kt4n_vesk_pci_free_irq_vectors(struct vesk_pci_dev *pdev);
/* 0, -EINVAL, -EBUSY (a non-shared line in use) or -ENOMEM. */
int kt4n_vesk_request_irq(int irq, vesk_irq_handler_t handler, unsigned long flags, const char *name,
                          void *data);
/* Releases the handler registered with this data; returns its name. */
const char *kt4n_vesk_free_irq(int irq, void *data);
bool kt4n_vesk_in_interrupt(void);

/* ---- Platform devices --------------------------------------------------- */

#define VESK_PLATFORM_DEVID_AUTO (-2)
#define VESK_PLATFORM_DEVID_NONE (-1)

/* One register window of a platform device. */
struct pdev_res {
    uint64_t start;
    uint64_t length;
    const char *name;
};

/* The description of one platform device. The platform data is copied. */
struct pdev_info {
    struct vesk_device *parent;
    const char *name;
    int32_t id;         /* VESK_PLATFORM_DEVID_AUTO: an automatic id */
    uint32_t num_res;   /* resource records at res (one when 0 and res is set) */
    const void *data;
    size_t size_data;
    uint64_t dma_mask;  /* 0: none */
    const struct pdev_res *res;
    uint64_t reserved;
};

/* A device handle or an error pointer. */
struct vesk_platform_device *kt4n_vesk_platform_device_register_full(const struct pdev_info *info);
void kt4n_vesk_platform_device_unregister(struct vesk_platform_device *pdev);
/* Suspends the device through its driver's power-management callbacks. */
void kt4n_vesk_platform_suspend(struct vesk_platform_device *pdev);
struct vesk_device *kt4n_vesk_platform_to_dev(struct vesk_platform_device *pdev);
struct vesk_platform_device *kt4n_vesk_to_platform_device(const struct vesk_device *dev); /* NULL: not one */
void *kt4n_vesk_platform_get_data(const struct vesk_platform_device *pdev); /* platform data */
void *kt4n_vesk_platform_get_drvdata(const struct vesk_platform_device *pdev);
void kt4n_vesk_platform_set_drvdata(struct vesk_platform_device *pdev, void *data);
const struct pdev_res *kt4n_vesk_platform_get_resource(const struct vesk_platform_device *pdev,
                                                       unsigned index);
int kt4n_vesk_platform_device_id(const struct vesk_platform_device *pdev); /* the id given out */

/* The parent of a device (a platform device's registering device), or NULL. */
struct vesk_device *kt4n_vesk_get_parent(const struct vesk_device *dev);

/* ---- dmaengine ---------------------------------------------------------- */

/* The glue owns the dmaengine registration, the channel objects and their
 * cookies; a controller back-end allocates them through these calls, all
 * device-managed on the device given, and hangs its own channel record on
 * each channel. */
struct vesk_dma_device;
struct vesk_dma_chan;
struct vesk_dma_pool;

struct vesk_dma_device *kt4n_vesk_alloc_dma_device(struct vesk_device *dev);
/* An array of count channels of the dmaengine device, NULL on failure. */
struct vesk_dma_chan **vesk_axi_dma_alloc_chan(struct vesk_dma_device *dma, uint32_t count);
void vesk_axi_dma_set_chan_private(struct vesk_dma_chan *chan, void *priv);
void *vesk_axi_dma_get_chan_private(const struct vesk_dma_chan *chan);
/* The same objects under the names the PCIe controller's glue uses. */
struct vesk_dma_chan **vesk_pcie_dma_alloc_chan(struct vesk_dma_device *dma, uint32_t count);
void vesk_pcie_dma_set_chan_private(struct vesk_dma_chan *chan, void *priv);
void *vesk_pcie_dma_get_chan_private(const struct vesk_dma_chan *chan);
uint32_t vesk_dma_chan_count(const struct vesk_dma_device *dma);
struct vesk_dma_pool *kt4n_vesk_dmam_pool_create(const char *name, struct vesk_device *dev, size_t size, size_t align,
                                                 size_t boundary);
/* A zeroed slave configuration of kt4n_vesk_dma_slave_config_size() bytes. */
void *kt4n_vesk_alloc_dma_slave_config(struct vesk_device *dev);
size_t kt4n_vesk_dma_slave_config_size(void);
uint64_t kt4n_vesk_dma_slave_config_src_addr(const void *config);
uint64_t kt4n_vesk_dma_slave_config_dst_addr(const void *config);

/* Channel requests and transfers. A request offers every free channel to the
 * filter with its owning device, its index in its controller and the
 * controller's name; the first accepted is the caller's until released.
 * After kt4n_vesk_dmaengine_terminate_all returns, no callback of the
 * channel runs any more and its unfinished transfers are dropped. */
struct vesk_dma_tx;
typedef bool (*vesk_dma_filter_fn)(struct vesk_device *owner, uint32_t index, const char *name, void *param);
extern const uint32_t kt4n_vesk_dma_cap_memset, kt4n_vesk_dma_cap_memset_sg;
void kt4n_vesk_dma_set_mask_64(struct vesk_device *dev);
/* Streaming mappings of host pages for a device: the bus address, 0 on
 * failure. */
struct vesk_page *kt4n_vesk_virt_to_page(const void *addr);
uint64_t kt4n_vesk_dma_map_page(struct vesk_device *dev, struct vesk_page *page, uint64_t offset, uint64_t size);
void kt4n_vesk_dma_unmap_page(struct vesk_device *dev, uint64_t bus, uint64_t size);
struct vesk_dma_chan *kt4n_vesk_dma_request_channel(uint32_t cap, vesk_dma_filter_fn filter, void *param);
void kt4n_vesk_dma_release_channel(struct vesk_dma_chan *chan);
struct vesk_dma_tx *kt4n_vesk_dmaengine_prep_memset(struct vesk_dma_chan *chan, uint64_t dst, uint32_t value,
                                                    uint64_t size);
void kt4n_vesk_dmaengine_set_tx_desc_cb(struct vesk_dma_tx *tx, void (*cb)(void *arg), void *arg);
int32_t kt4n_vesk_dmaengine_submit(struct vesk_dma_tx *tx); /* the cookie, negative on failure */
int kt4n_vesk_dma_async_is_tx_complete(struct vesk_dma_chan *chan, int32_t cookie); /* 0: complete */
void kt4n_vesk_dmaengine_terminate_all(struct vesk_dma_chan *chan);

/* Pages of a buffer and scatter tables over them. */
struct vesk_sg_table;
struct vesk_page *kt4n_vesk_vmalloc_to_page(const void *addr);
/* Pins npages user pages from addr; the count pinned or a negative error. */
int kt4n_vesk_get_user_pages_fast(uint64_t addr, int npages, int write, struct vesk_page **pages);
void kt4n_vesk_set_page_dirty_lock(struct vesk_page *page);
void kt4n_vesk_put_page(struct vesk_page *page);
struct vesk_sg_table *kt4n_vesk_sg_table_alloc(void);
void kt4n_vesk_sg_table_free(struct vesk_sg_table *table);
/* Mapped entries, 0 on failure. */
int kt4n_vesk_dma_map_sg(struct vesk_device *dev, struct vesk_sg_table *table);
void kt4n_vesk_dma_unmap_sg(struct vesk_device *dev, struct vesk_sg_table *table);
void kt4n_vesk_dma_sync_sg_for_device(struct vesk_device *dev, struct vesk_sg_table *table);
struct vesk_scatterlist *kt4n_vesk_sg_table_list(struct vesk_sg_table *table, uint32_t *nents);
struct vesk_dma_tx *kt4n_vesk_dmaengine_prep_memset_sg(struct vesk_dma_chan *chan, struct vesk_sg_table *table,
                                                       uint32_t value, unsigned long flags);

/* Transfer directions of a slave transfer. */
#define VESK_DMA_MEM_TO_DEV 1
#define VESK_DMA_DEV_TO_MEM 2

/* Scatter lists: entries in order, walked with kt4n_vesk_sg_next. */
struct vesk_scatterlist;
struct vesk_scatterlist *kt4n_vesk_sg_next(struct vesk_scatterlist *sg); /* NULL after the last */
uint64_t kt4n_vesk_sg_phys(const struct vesk_scatterlist *sg);
uint32_t kt4n_vesk_sg_length(const struct vesk_scatterlist *sg);
uint64_t kt4n_vesk_sg_dma_address(const struct vesk_scatterlist *sg);
uint32_t kt4n_vesk_sg_dma_len(const struct vesk_scatterlist *sg);

/* ---- Firmware and files ------------------------------------------------- */

struct vesk_firmware;
struct vesk_file;

/* Reads the whole firmware file into memory: 0, -ENOENT, -EINVAL (a name
 * that leaves the firmware directory) or -ENOMEM. */
int kt4n_vesk_request_firmware_direct(const struct vesk_firmware **fw, const char *name,
                                      struct vesk_device *dev);
int kt4n_vesk_request_firmware(const struct vesk_firmware **fw, const char *name,
                               struct vesk_device *dev);
const void *kt4n_vesk_get_data(const struct vesk_firmware *fw);
size_t kt4n_vesk_get_size(const struct vesk_firmware *fw);
void kt4n_vesk_release_firmware(const struct vesk_firmware *fw);

#define VESK_O_RDONLY 00
#define VESK_O_WRONLY 01
#define VESK_O_RDWR 02
#define VESK_O_CREAT 0100
#define VESK_O_TRUNC 01000
#define VESK_O_APPEND 02000
/* A file handle or an error pointer. */
struct vesk_file *kt4n_vesk_filp_open(const char *path, int flags, int mode);
int kt4n_vesk_filp_close(struct vesk_file *file);
/* Bytes read or written at *pos (advanced), or a negative error. */
long kt4n_vesk_kernel_read(struct vesk_file *file, void *buf, size_t count, int64_t *pos);
long kt4n_vesk_kernel_write(struct vesk_file *file, const void *buf, size_t count, int64_t *pos);

/* ---- Platform facts ----------------------------------------------------- */

bool kt4n_vesk_get_iommu_enable(void);
uint64_t kt4n_vesk_read_cpuid(void);
/* The scheduling priority of the calling task: its nice value (-20..19),
 * and setting it (clamped to that range). */
int kt4n_vesk_task_nice(void);
void kt4n_vesk_set_user_nice(int nice);
/* Signals the readers registered on an asynchronous-notification queue
 * that input is ready. */
void kt4n_vesk_kill_fasync(void *fasync_queue);

/* ---- The faulting context of the alignment fix-up ------------------------ */
/* The registers of a faulting context: x0..x30, the stack pointer, the
 * program counter and the processor state. */
struct vesk_pt_regs {
    uint64_t regs[31];
    uint64_t sp;
    uint64_t pc;
    uint64_t pstate;
};
/* Whether the context ran in user mode (exception level 0). */
bool kt4n_vesk_user_mode(const struct vesk_pt_regs *regs);
/* User addresses lie below it. */
uint64_t kt4n_vesk_task_size(void);
/* Reads kernel memory that may not be mapped: 0 or -EFAULT. */
int kt4n_vesk_probe_kernel_read(void *dst, const void *src, size_t size);
/* One 64-bit half (0 low, 1 high) of SIMD&FP register reg (0..31) of the
 * current CPU. */
uint64_t kt4n_vesk_fpsimd_read(unsigned reg, unsigned half);
void kt4n_vesk_fpsimd_write(unsigned reg, unsigned half, uint64_t value);
unsigned long kt4n_vesk_kallsyms_lookup_name(const char *name); /* 0: unknown */
/* The memory ranges of a NUMA node, in pages, one a call: *idx starts at -1
 * and is -1 again after the last range. Needs the kernel's memory-block
 * table (the symbol "memblock"). */
void kt4n_vesk_get_next_mem_pfn_range(int *idx, int nid, uint64_t *start_pfn, uint64_t *end_pfn);
#define VESK_DMI_BOARD_NAME 1
#define VESK_DMI_BOARD_VENDOR 2
#define VESK_DMI_PRODUCT_NAME 3
const char *vesk_dmi_get_system_info(int field); /* NULL when unknown */

#ifdef __cplusplus
}
#endif

#endif /* KT4N_KERNEL_OS_H */
