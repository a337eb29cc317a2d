/* Named threads, work queues, delayed works and timers on POSIX threads. */
#include "os_internal.h"

#include <stdio.h>
#include <string.h>

/* ---- threads --------------------------------------------------------------- */

struct vesk_task {
    pthread_t thread;
    int (*fn)(void *);
    void *data;
    char name[64];
    /* Set by kt4n_vesk_task_stop and polled by the task through kt4n_vesk_task_should_stop. */
    int should_stop;
    /* Written by the task's thread as it ends; the stopper reads it after pthread_join, so it
       needs no atomic. */
    int result;
    int nice;
};

/* Set by task_main alone, so it is NULL in the main thread and in the queue workers. */
static __thread struct vesk_task *current_task;

static void *task_main(void *arg)
{
    struct vesk_task *t = arg;
    current_task = t;
    t->result = t->fn(t->data);
    return NULL;
}

/* Failures come back as error pointers, not NULL, so callers must test with the error-pointer
   helpers. A name longer than 63 characters is cut. */
struct vesk_task *kt4n_vesk_task_create(int (*fn)(void *data), void *data, const char *namefmt, ...)
{
    struct vesk_task *t = os_alloc(sizeof(*t), 1, OS_ALLOC_OBJ);
    if (!t)
        return kt4n_vesk_err_ptr(-VESK_ENOMEM);
    /* Function, data and name are filled in before pthread_create because the new thread may use
       them at once. */
    t->fn = fn;
    t->data = data;
    va_list ap;
    va_start(ap, namefmt);
    vsnprintf(t->name, sizeof(t->name), namefmt, ap);
    va_end(ap);
    if (pthread_create(&t->thread, NULL, task_main, t) != 0) {
        os_free(t);
        return kt4n_vesk_err_ptr(-VESK_EAGAIN);
    }
    return t;
}

/* Asks the task to end, waits for it and returns the function's result. The function has to poll
   kt4n_vesk_task_should_stop or end by itself, or the join blocks. This is also what frees a task
   whose function has already returned; the pointer is dead afterwards. */
int kt4n_vesk_task_stop(struct vesk_task *task)
{
    if (kt4n_vesk_is_err_or_null(task))
        return -VESK_EINVAL;
    __atomic_store_n(&task->should_stop, 1, __ATOMIC_SEQ_CST);
    pthread_join(task->thread, NULL);
    int r = task->result;
    os_free(task);
    return r;
}

bool kt4n_vesk_task_should_stop(void)
{
    return current_task && __atomic_load_n(&current_task->should_stop, __ATOMIC_SEQ_CST);
}

const char *kt4n_vesk_task_name(const struct vesk_task *task) { return task->name; }
struct vesk_task *kt4n_vesk_current(void) { return current_task; }

/* Only the driver's own threads have a nice value here; others read 0. */
int kt4n_vesk_task_nice(void) { return current_task ? __atomic_load_n(&current_task->nice, __ATOMIC_RELAXED) : 0; }

void kt4n_vesk_set_user_nice(int nice)
{
    /* Clamps to -20..19, so -30 is kept as -20 and 25 as 19. In a thread that has no task the
       value is dropped. */
    if (nice < -20)
        nice = -20;
    if (nice > 19)
        nice = 19;
    if (current_task)
        __atomic_store_n(&current_task->nice, nice, __ATOMIC_RELAXED);
}

int vesk_sim_task_nice(const struct vesk_task *t) { return t ? __atomic_load_n(&t->nice, __ATOMIC_RELAXED) : 0; }

/* ---- work queues ------------------------------------------------------------ */

/* One lock guards every queue and item; each queue has one worker thread
 * that runs the due items in (due time, queueing order). */
struct work_item {
    void (*fn)(void *);
    void *data;
    struct vesk_workqueue *wq;  /* queue it is pending on */
    /* Fake-clock time from which the item may run. */
    uint64_t due_ns;
    /* Taken from wq_seq when queued; decides between items with equal due times. */
    uint64_t seq;
    /* Set while the item is on a queue's list. It is cleared before the function runs, so a work
       may queue itself again from inside. */
    int pending;
    struct work_item *next;
};

struct vesk_work {
    struct work_item it;
};
struct vesk_delayed_work {
    struct work_item it;
};
struct vesk_timer {
    struct work_item it;
};

struct vesk_workqueue {
    char name[32];
    pthread_t thread;
    pthread_cond_t cond;
    struct work_item *items;
    struct work_item *current; /* running now; never touched after it ran */
    int stopping;
    struct vesk_workqueue *next_queue;
};

static pthread_mutex_t wq_lock = PTHREAD_MUTEX_INITIALIZER;
/* Broadcast when an item has finished or a queue ends. Flushers and cancellers of all queues share
   it and test their own condition again after waking. */
static pthread_cond_t wq_done = PTHREAD_COND_INITIALIZER;
static uint64_t wq_seq;
static struct vesk_workqueue *system_wq, *timer_wq, *all_queues;

/* A work may free itself while it runs, so whether it runs is kept by the
 * queues, not by the item. */
static int item_running_elsewhere(const struct work_item *it)
{
    /* Needs wq_lock. Only addresses are compared, so a freed item is not read. The item's own
       worker is left out, or a work that cancels or frees itself would wait for its own end. */
    for (struct vesk_workqueue *q = all_queues; q; q = q->next_queue)
        if (q->current == it && !pthread_equal(q->thread, pthread_self()))
            return 1;
    return 0;
}

/* New items go in at the head of the list, so the scan restores the order. With due times 5, 3, 3
   and seq 1, 2, 3 at time 6, it picks the item with seq 2. Returns NULL when nothing is due yet. */
static struct work_item *next_due(struct vesk_workqueue *wq)
{
    uint64_t now = vesk_sim_clock_ns();
    struct work_item *best = NULL;
    for (struct work_item *it = wq->items; it; it = it->next)
        if (it->due_ns <= now && (!best || it->due_ns < best->due_ns ||
                                  (it->due_ns == best->due_ns && it->seq < best->seq)))
            best = it;
    return best;
}

/* Needs wq_lock and an item that is on a queue, because it finds the list through it->wq. */
static void unlink_item(struct work_item *it)
{
    struct work_item **pp = &it->wq->items;
    while (*pp && *pp != it)
        pp = &(*pp)->next;
    if (*pp)
        *pp = it->next;
    it->next = NULL;
    it->pending = 0;
    it->wq = NULL;
}

static void *worker_main(void *arg)
{
    struct vesk_workqueue *wq = arg;
    pthread_mutex_lock(&wq_lock);
    for (;;) {
        struct work_item *it = next_due(wq);
        if (it) {
            unlink_item(it);
            /* Function and data are copied while the lock is held: once it is dropped, the
               function may free the item. */
            void (*fn)(void *) = it->fn;
            void *data = it->data;
            /* Set before the lock is dropped, so a canceller that finds the item no longer pending
               still sees that it is running. */
            wq->current = it;
            pthread_mutex_unlock(&wq_lock);
            fn(data);
            pthread_mutex_lock(&wq_lock);
            wq->current = NULL;
            pthread_cond_broadcast(&wq_done);
            continue;
        }
        /* Reached only when nothing is due, so a stopping queue still runs its due items first. */
        if (wq->stopping)
            break;
        /* Moving the fake clock signals nobody, so the worker wakes after a short slice and looks
           for due items again. */
        os_cond_wait_slice(&wq->cond, &wq_lock);
    }
    /* Items not yet due when the queue ends are dropped. */
    while (wq->items)
        unlink_item(wq->items);
    pthread_cond_broadcast(&wq_done);
    pthread_mutex_unlock(&wq_lock);
    return NULL;
}

/* max_active has no effect: one worker runs the items one at a time. */
struct vesk_workqueue *kt4n_vesk_alloc_workqueue(const char *name, unsigned max_active)
{
    (void)max_active;
    struct vesk_workqueue *wq = os_alloc(sizeof(*wq), 1, OS_ALLOC_OBJ);
    if (!wq)
        return NULL;
    snprintf(wq->name, sizeof(wq->name), "%s", name ? name : "");
    pthread_cond_init(&wq->cond, NULL);
    /* Held across pthread_create so that the worker, which starts by taking this lock, can't run
       an item before wq->thread is set and the queue is in all_queues. */
    pthread_mutex_lock(&wq_lock);
    if (pthread_create(&wq->thread, NULL, worker_main, wq) != 0) {
        pthread_mutex_unlock(&wq_lock);
        pthread_cond_destroy(&wq->cond);
        os_free(wq);
        return NULL;
    }
    wq->next_queue = all_queues;
    all_queues = wq;
    pthread_mutex_unlock(&wq_lock);
    return wq;
}

struct vesk_workqueue *kt4n_vesk_create_singlethread_workqueue(const char *name)
{
    return kt4n_vesk_alloc_workqueue(name, 1);
}

static int queue_busy(struct vesk_workqueue *wq)
{
    uint64_t now = vesk_sim_clock_ns();
    for (struct work_item *it = wq->items; it; it = it->next)
        if (it->due_ns <= now)
            return 1;
    return 0;
}

/* False when asked from the queue's own worker, so a work that flushes its own queue doesn't wait
   for itself. */
static int queue_running(struct vesk_workqueue *wq)
{
    return wq->current && !pthread_equal(wq->thread, pthread_self());
}

/* Flushing waits for the due items and for the one running; works queued
 * for later stay queued. */
void kt4n_vesk_flush_workqueue(struct vesk_workqueue *wq)
{
    pthread_mutex_lock(&wq_lock);
    while (queue_busy(wq) || queue_running(wq))
        os_cond_wait_slice(&wq_done, &wq_lock);
    pthread_mutex_unlock(&wq_lock);
}

/* Must be called from a thread other than the queue's worker, since it joins that worker. The join
   happens without wq_lock, which the worker needs to finish, and the queue stays in all_queues
   until then so that cancellers still see its running item. */
void kt4n_vesk_destroy_workqueue(struct vesk_workqueue *wq)
{
    if (!wq)
        return;
    pthread_mutex_lock(&wq_lock);
    wq->stopping = 1;
    pthread_cond_broadcast(&wq->cond);
    pthread_mutex_unlock(&wq_lock);
    pthread_join(wq->thread, NULL);
    pthread_mutex_lock(&wq_lock);
    for (struct vesk_workqueue **pp = &all_queues; *pp; pp = &(*pp)->next_queue)
        if (*pp == wq) {
            *pp = wq->next_queue;
            break;
        }
    pthread_mutex_unlock(&wq_lock);
    pthread_cond_destroy(&wq->cond);
    os_free(wq);
}

static struct vesk_workqueue *shared_queue(struct vesk_workqueue **slot, const char *name)
{
    pthread_mutex_lock(&wq_lock);
    struct vesk_workqueue *wq = *slot;
    pthread_mutex_unlock(&wq_lock);
    if (wq)
        return wq;
    /* Created outside the lock because kt4n_vesk_alloc_workqueue takes wq_lock itself. Two threads
       may both get here; the first fills the slot and the other destroys its own queue and uses
       the shared one. A failed allocation leaves the slot empty for a later try. */
    wq = kt4n_vesk_alloc_workqueue(name, 1);
    pthread_mutex_lock(&wq_lock);
    if (!*slot) {
        *slot = wq;
        wq = NULL;
    }
    struct vesk_workqueue *result = *slot;
    pthread_mutex_unlock(&wq_lock);
    if (wq)
        kt4n_vesk_destroy_workqueue(wq);
    return result;
}

/* Queues it, or moves it when `move` is set and it is pending already. */
static bool queue_item(struct vesk_workqueue *wq, struct work_item *it, uint64_t due_ns, int move)
{
    /* A queue that couldn't be created ends up here as NULL, and the item stays unqueued. */
    if (!wq)
        return false;
    pthread_mutex_lock(&wq_lock);
    bool was_pending = it->pending;
    if (was_pending && move)
        unlink_item(it);
    /* Without move, a pending item keeps its queue and its first due time. An item that is running
       counts as not pending and can be queued again. */
    if (!it->pending) {
        it->wq = wq;
        it->due_ns = due_ns;
        it->seq = ++wq_seq;
        it->pending = 1;
        it->next = wq->items;
        wq->items = it;
        pthread_cond_broadcast(&wq->cond);
    }
    pthread_mutex_unlock(&wq_lock);
    return !was_pending;
}

/* Returns whether the item was taken off a queue before it ran. With sync set it also waits until
   no other thread is running it. */
static bool cancel_item(struct work_item *it, int sync)
{
    pthread_mutex_lock(&wq_lock);
    bool was_pending = it->pending;
    if (was_pending)
        unlink_item(it);
    while (sync && item_running_elsewhere(it))
        os_cond_wait_slice(&wq_done, &wq_lock);
    pthread_mutex_unlock(&wq_lock);
    return was_pending;
}

/* Waits only for a run that is due or going on; an item queued for later doesn't hold it up. */
static void flush_item(struct work_item *it)
{
    pthread_mutex_lock(&wq_lock);
    while ((it->pending && it->due_ns <= vesk_sim_clock_ns()) ||
           item_running_elsewhere(it))
        os_cond_wait_slice(&wq_done, &wq_lock);
    pthread_mutex_unlock(&wq_lock);
}

static uint64_t due_after(unsigned long delay_jiffies)
{
    return vesk_sim_clock_ns() + (uint64_t)delay_jiffies * (1000000000ull / VESK_HZ);
}

/* The size is that of the wrapper, whose first member is the work item, so one pointer serves as
   both. Zeroed memory makes the item start as not pending. */
static void *item_alloc(size_t size, void (*fn)(void *), void *data)
{
    struct work_item *it = os_alloc(size, 1, OS_ALLOC_OBJ);
    if (it) {
        it->fn = fn;
        it->data = data;
    }
    return it;
}

struct vesk_work *kt4n_vesk_work_alloc(void (*fn)(void *data), void *data)
{
    return item_alloc(sizeof(struct vesk_work), fn, data);
}

/* Takes the work off its queue and waits for a run on another thread before freeing it. Called
   from the work's own function it doesn't wait, and the worker only clears its pointer afterwards. */
void kt4n_vesk_work_free(struct vesk_work *w)
{
    if (!w)
        return;
    cancel_item(&w->it, 1);
    os_free(w);
}

bool kt4n_vesk_queue_work(struct vesk_workqueue *wq, struct vesk_work *w)
{
    return queue_item(wq, &w->it, vesk_sim_clock_ns(), 0);
}

bool kt4n_vesk_schedule_work(struct vesk_work *w)
{
    return kt4n_vesk_queue_work(shared_queue(&system_wq, "events"), w);
}

bool kt4n_vesk_cancel_work_sync(struct vesk_work *w) { return cancel_item(&w->it, 1); }
void kt4n_vesk_flush_work(struct vesk_work *w) { flush_item(&w->it); }

bool kt4n_vesk_work_pending(struct vesk_work *w)
{
    pthread_mutex_lock(&wq_lock);
    bool p = w->it.pending;
    pthread_mutex_unlock(&wq_lock);
    return p;
}

struct vesk_delayed_work *kt4n_vesk_delayed_work_alloc(void (*fn)(void *data), void *data)
{
    return item_alloc(sizeof(struct vesk_delayed_work), fn, data);
}

void kt4n_vesk_delayed_work_free(struct vesk_delayed_work *dw)
{
    if (!dw)
        return;
    cancel_item(&dw->it, 1);
    os_free(dw);
}

bool kt4n_vesk_queue_dwork(struct vesk_workqueue *wq, struct vesk_delayed_work *dw, unsigned long delay)
{
    return queue_item(wq, &dw->it, due_after(delay), 0);
}

/* The result is turned round from queue_item: true means that the work was already pending and has
   been moved. */
bool kt4n_vesk_mod_delayed_work(struct vesk_workqueue *wq, struct vesk_delayed_work *dw,
                                unsigned long delay)
{
    return !queue_item(wq, &dw->it, due_after(delay), 1);
}

bool kt4n_vesk_schedule_delayed_work(struct vesk_delayed_work *dw, unsigned long delay)
{
    return kt4n_vesk_queue_dwork(shared_queue(&system_wq, "events"), dw, delay);
}

/* Doesn't wait, so the function may still be running on return and its data must outlive that run. */
bool kt4n_vesk_cancel_delayed_work(struct vesk_delayed_work *dw) { return cancel_item(&dw->it, 0); }
bool kt4n_vesk_cancel_delayed_work_sync(struct vesk_delayed_work *dw) { return cancel_item(&dw->it, 1); }

bool kt4n_vesk_delayed_work_pending(struct vesk_delayed_work *dw)
{
    pthread_mutex_lock(&wq_lock);
    bool p = dw->it.pending;
    pthread_mutex_unlock(&wq_lock);
    return p;
}

/* ---- timers ------------------------------------------------------------------ */

struct vesk_timer *kt4n_vesk_timer_alloc(void (*fn)(void *data), void *data)
{
    return item_alloc(sizeof(struct vesk_timer), fn, data);
}

void kt4n_vesk_timer_free(struct vesk_timer *t)
{
    if (!t)
        return;
    cancel_item(&t->it, 1);
    os_free(t);
}

/* The expiry is an absolute time in jiffies, not a delay; one already past makes the timer due at
   once. Returns 1 when a pending timer was moved and 0 when it was newly started. */
int kt4n_vesk_mod_timer(struct vesk_timer *t, uint64_t expires_jiffies)
{
    uint64_t due = expires_jiffies * (1000000000ull / VESK_HZ);
    return queue_item(shared_queue(&timer_wq, "timers"), &t->it, due, 1) ? 0 : 1;
}

int kt4n_vesk_del_timer_sync(struct vesk_timer *t) { return cancel_item(&t->it, 1) ? 1 : 0; }
