/* The faulting context of the alignment fix-up in user space: the task-size
 * bound, kernel-memory probes, a per-thread file of SIMD&FP registers in
 * place of the CPU's, the glue's fix-up hook and the A64 instruction
 * classes; and the signal of asynchronous-notification queues. */
#include "kt4n_kernel_glue.h"
#include "os_internal.h"

#include <string.h>

#define SIM_DEFAULT_TASK_SIZE (1ull << 47)
#define PSTATE_MODE_MASK 0xfull /* M[3:0]: 0 is EL0 with SP_EL0 */

static uint64_t task_size = SIM_DEFAULT_TASK_SIZE;
static unsigned user_accesses;
static void *fixup_handlers[3];
static __thread uint64_t fpsimd[32][2];

bool kt4n_vesk_user_mode(const struct vesk_pt_regs *regs) { return (regs->pstate & PSTATE_MODE_MASK) == 0; }

uint64_t kt4n_vesk_task_size(void) { return __atomic_load_n(&task_size, __ATOMIC_RELAXED); }

bool os_user_range_ok(uint64_t addr, size_t size)
{
    uint64_t bound = kt4n_vesk_task_size();
    return addr < bound && size <= bound - addr;
}

void os_note_user_access(void) { __atomic_add_fetch(&user_accesses, 1, __ATOMIC_RELAXED); }

int kt4n_vesk_probe_kernel_read(void *dst, const void *src, size_t size)
{
    if (!src)
        return -VESK_EFAULT;
    memcpy(dst, src, size);
    return 0;
}

uint64_t kt4n_vesk_fpsimd_read(unsigned reg, unsigned half) { return reg < 32 && half < 2 ? fpsimd[reg][half] : 0; }

void kt4n_vesk_fpsimd_write(unsigned reg, unsigned half, uint64_t value)
{
    if (reg < 32 && half < 2)
        fpsimd[reg][half] = value;
}

void kt4n_fixup_set_handler(int kind, void *handler)
{
    if (kind >= 0 && kind < 3)
        __atomic_store_n(&fixup_handlers[kind], handler, __ATOMIC_RELEASE);
}

/* The A64 top-level decode by op0 (bits 25..28): 101x branches, exceptions
 * and system; x1x0 loads and stores. */
int kt4n_aarch64_get_insn_class2(uint32_t insn)
{
    uint32_t op0 = (insn >> 25) & 0xf;
    if ((op0 & 0xe) == 0xa)
        return KT4N_INSN_CLASS_BR_SYS;
    if ((op0 & 0x5) == 0x4)
        return KT4N_INSN_CLASS_LDST;
    return KT4N_INSN_CLASS_OTHER;
}

/* The last few queues signalled and their counts. */
#define FASYNC_QUEUES 8
static struct {
    const void *queue;
    unsigned signals;
} fasync[FASYNC_QUEUES];
static pthread_mutex_t fasync_lock = PTHREAD_MUTEX_INITIALIZER;

void kt4n_vesk_kill_fasync(void *fasync_queue)
{
    if (!fasync_queue)
        return;
    pthread_mutex_lock(&fasync_lock);
    int free_slot = -1;
    for (int i = 0; i < FASYNC_QUEUES; i++) {
        if (fasync[i].queue == fasync_queue) {
            fasync[i].signals++;
            pthread_mutex_unlock(&fasync_lock);
            return;
        }
        if (!fasync[i].queue && free_slot < 0)
            free_slot = i;
    }
    if (free_slot >= 0)
        fasync[free_slot] = (typeof(fasync[0])){fasync_queue, 1};
    pthread_mutex_unlock(&fasync_lock);
}

unsigned vesk_sim_fasync_signals(const void *fasync_queue)
{
    unsigned n = 0;
    pthread_mutex_lock(&fasync_lock);
    for (int i = 0; i < FASYNC_QUEUES; i++)
        if (fasync[i].queue == fasync_queue)
            n = fasync[i].signals;
    pthread_mutex_unlock(&fasync_lock);
    return n;
}

void vesk_sim_set_task_size(uint64_t size) { __atomic_store_n(&task_size, size, __ATOMIC_RELAXED); }
unsigned vesk_sim_user_accesses(void) { return __atomic_load_n(&user_accesses, __ATOMIC_RELAXED); }
void *vesk_sim_fixup_handler(int kind)
{
    return kind >= 0 && kind < 3 ? __atomic_load_n(&fixup_handlers[kind], __ATOMIC_ACQUIRE) : NULL;
}

void os_fault_reset(void)
{
    vesk_sim_set_task_size(SIM_DEFAULT_TASK_SIZE);
    __atomic_store_n(&user_accesses, 0, __ATOMIC_RELAXED);
    for (int i = 0; i < 3; i++)
        kt4n_fixup_set_handler(i, NULL);
    memset(fpsimd, 0, sizeof(fpsimd));
    pthread_mutex_lock(&fasync_lock);
    memset(fasync, 0, sizeof(fasync));
    pthread_mutex_unlock(&fasync_lock);
}
