/* Shared pieces of the user-space OS layer. */
#ifndef KT4N_KERNEL_OS_INTERNAL_H
#define KT4N_KERNEL_OS_INTERNAL_H

#include "kt4n_kernel_sim.h"

#include <pthread.h>

/* ---- allocation (os_core.c) ---- */
enum os_alloc_kind { OS_ALLOC_K = 1, OS_ALLOC_V = 2, OS_ALLOC_OBJ = 3 };
/* Every object the kernel objects get from this layer comes from here, so
 * that fault injection and the live count cover all of them. */
void *os_alloc(size_t size, int zero, enum os_alloc_kind kind);
void os_free(const void *ptr);
int os_alloc_kind_of(const void *ptr);
/* True for an address that kt4n_vesk_os_map_phys_array_to_lin returned. */
bool os_io_is_linear_map(const void *ptr);
void os_alloc_reset(void);

/* ---- device-managed releases (os_device.c) ---- */
int os_devres_add(struct vesk_device *dev, void (*release)(void *), void *ptr);
int os_devres_remove(struct vesk_device *dev, void *ptr); /* 1 when found; does not release */

/* ---- clock and waiting (os_time.c) ---- */
uint64_t os_real_ns(void);
void os_clock_advance_to(uint64_t ns);
uint64_t os_wait_grace_ns(void);
/* Waits on cond with mutex held, for at most 1 ms of real time. */
void os_cond_wait_slice(pthread_cond_t *cond, pthread_mutex_t *mutex);
/* A timed wait on the fake clock: returns when ready(arg) holds (1) or the
 * time-out is taken (0). mutex is held on entry and exit; timeout < 0 waits
 * without limit. remaining receives the jiffies left. */
int os_timed_wait(pthread_mutex_t *mutex, pthread_cond_t *cond, int (*ready)(void *), void *arg,
                  long timeout_jiffies, long *remaining);
void os_time_reset(void);

/* ---- interrupts (os_sync.c / os_device.c) ---- */
void os_irq_off(void);
void os_irq_on(void); /* delivers what was raised meanwhile */
int os_irq_is_off(void);
void os_irq_defer(int irq);
int os_irq_deliver(int irq); /* runs the handlers; number that handled */
void os_irq_reset(void);

/* ---- other resets ---- */
void os_log_reset(void);
void os_io_reset(void);
void os_pdev_reset(void);
void os_file_reset(void);
void os_core_settings_reset(void);
int os_core_dev_node(void); /* the simulated NUMA node of every device */
void os_dma_reset(void);
void os_power_reset(void);
void os_fault_reset(void);
/* os_fault.c: whether [addr, addr + size) lies below the task size, and the
 * count of user accesses. */
bool os_user_range_ok(uint64_t addr, size_t size);
void os_note_user_access(void);

/* Formats into a new malloc'd string. */
char *os_vformat(const char *fmt, va_list ap);

#endif
