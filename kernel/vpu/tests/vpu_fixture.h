// A driver context filled the way the module glue fills it, over the
// user-space OS layer: locks, wait queues, FIFOs, the instance pool and,
// when asked, a simulated register window of the core.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "kt4n_kernel_sim.h"
#include "veskvpu_internal.h"
}

// Builds a zeroed driver context whose instance pool is an ordinary byte vector, so a test reads
// and writes the same words the driver code works on. The constructor allocates the locks, queues
// and FIFOs, and the destructor frees them after draining what a test left behind. MapRegisters is
// optional and adds the register window. VpuTest resets the simulated OS layer in SetUp and gives
// tests access to its log.
class VpuContext {
public:
    static constexpr uint64_t kRegPhys = 0x7f0000000ull;
    static constexpr uint64_t kRegSize = 0x1000;

    explicit VpuContext(uint32_t product = VPU_PRODUCT_WAVE517, size_t pool_cores = 1)
        : pool(pool_cores * VPU_INSTANCE_POOL_SIZE)
    {
        // Has to come first: it would wipe the list heads and every handle set below.
        std::memset(&ctx, 0, sizeof(ctx));
        vpu_drv_context_init_lists(&ctx);
        ctx.product_code = product;
        // The context keeps the raw address of the vector's storage, so pool must not be resized
        // afterwards.
        ctx.instance_pool.base = ctx.instance_pool.phys_addr = (uint64_t)(uintptr_t)pool.data();
        ctx.instance_pool.size = (uint32_t)pool.size();
        ctx.pool_lock = kt4n_vesk_spinlock_alloc();
        ctx.inst_list_lock = kt4n_vesk_spinlock_alloc();
        ctx.intr_kfifo_lock = kt4n_vesk_spinlock_alloc();
        ctx.dma_sem = kt4n_vesk_sema_alloc(1);
        ctx.dma_map_idr = kt4n_vesk_idr_create();
        for (int i = 0; i < VPU_MAX_NUM_INSTANCE; i++) {
            ctx.inst_lock_info_lock[i] = kt4n_vesk_spinlock_alloc();
            ctx.lock_wait_q[i] = kt4n_vesk_waitqueue_head_alloc();
            ctx.src_buf_lock[i] = kt4n_vesk_spinlock_alloc();
            ctx.cmd_queue_lock[i] = kt4n_vesk_spinlock_alloc();
            ctx.intr_kfifo[i] = kt4n_vesk_kfifo_alloc(64);
            ctx.interrupt_wait_q[i] = kt4n_vesk_waitqueue_head_alloc();
            ctx.wave6_buf_lock[i] = kt4n_vesk_spinlock_alloc();
        }
    }

    ~VpuContext()
    {
        // Records the test opened and no file close took back.
        while (!vesk_list_empty(&ctx.inst_list)) {
            // The link sits inside the record, so the node is unlinked before its memory is freed;
            // the loop then reads the new first node from the head.
            struct vesk_list_head *node = ctx.inst_list.next;
            vesk_list_del_init(node);
            kt4n_vesk_kfree(vesk_list_entry(node, open_instance_record, link));
        }
        // Still null from the memset unless MapRegisters ran. The mapping goes before the window
        // it points into.
        if (ctx.reg_base)
            kt4n_vesk_iounmap(ctx.reg_base);
        if (window)
            vesk_sim_window_destroy(window);
        for (int i = 0; i < VPU_MAX_NUM_INSTANCE; i++) {
            // Cleanup that works on the context runs while this instance's locks and queues still
            // exist.
            vpu_release_source_buffer(&ctx, i);
            // Lock requests a test left queued.
            while (!vesk_list_empty(&ctx.inst_lock_info_head[i]))
                vpu_lock_dequeue(&ctx, i);
            kt4n_vesk_spinlock_free(ctx.inst_lock_info_lock[i]);
            kt4n_vesk_waitqueue_head_free(ctx.lock_wait_q[i]);
            kt4n_vesk_spinlock_free(ctx.src_buf_lock[i]);
            kt4n_vesk_spinlock_free(ctx.cmd_queue_lock[i]);
            kt4n_vesk_kfifo_free(ctx.intr_kfifo[i]);
            kt4n_vesk_waitqueue_head_free(ctx.interrupt_wait_q[i]);
            kt4n_vesk_spinlock_free(ctx.wave6_buf_lock[i]);
        }
        // Unmaps what is still registered while the IDR can be walked; destroying it first would
        // lose the entries.
        kt4n_vesk_idr_for_each(ctx.dma_map_idr, vpu_idr_dma_unmap_hostmem, ctx.hal_dev);
        kt4n_vesk_idr_destroy(ctx.dma_map_idr);
        kt4n_vesk_sema_free(ctx.dma_sem);
        kt4n_vesk_spinlock_free(ctx.intr_kfifo_lock);
        kt4n_vesk_spinlock_free(ctx.inst_list_lock);
        kt4n_vesk_spinlock_free(ctx.pool_lock);
    }

    // Gives the core a register window of kRegSize bytes.
    void MapRegisters()
    {
        // The window must exist before the remap below, which finds it by the same physical
        // address.
        window = vesk_sim_window_create("vpu-core", kRegPhys, kRegSize);
        ctx.reg_base = kt4n_vesk_ioremap_nocache(kRegPhys, kRegSize);
        ctx.reg_size = kRegSize;
    }

    // The offset counts bytes, not words: callers keep it a multiple of 4 and inside the pool.
    uint32_t &PoolWord(uint32_t byte) { return *reinterpret_cast<uint32_t *>(pool.data() + byte); }
    uint32_t &InstWord(uint32_t index, uint32_t byte)
    {
        return PoolWord(VPU_INSTANCE_RECORD_SIZE * index + byte);
    }
    // Reaches the words of core 0 only, since no core offset is added.
    uint32_t &LockWord(uint32_t type) { return PoolWord(VPU_LOCK_WORD_OFFSET(type)); }

    // Opens an instance for a file the way the glue records it.
    open_instance_record *Open(void *filp, uint32_t index, uint32_t status = VPU_INST_OPENED)
    {
        // Zeroed memory, so fields not set below start at 0.
        auto *rec = static_cast<open_instance_record *>(kt4n_vesk_kzalloc_kernel(sizeof(open_instance_record)));
        rec->filp = filp;
        rec->inst_idx = index;
        rec->status = status;
        vesk_list_add_tail(&rec->link, &ctx.inst_list);
        ctx.open_count++;
        return rec;
    }

    vpu_drv_context ctx;
    // Destroyed only after the destructor body, whose driver calls may still touch the pool.
    std::vector<uint8_t> pool;
    vesk_sim_window *window = nullptr;
};

// Resets the OS layer (and with it the glue services) around every test.
class VpuTest : public ::testing::Test {
protected:
    // A derived fixture that overrides this must call it first, as the reset would undo earlier
    // settings.
    void SetUp() override
    {
        vesk_sim_reset();
        vesk_sim_set_wait_grace_ms(1);
        g_vpu_debug_level = 0;
    }
    void TearDown() override { g_vpu_debug_level = 0; }

    // The search gives a position, so 0 is a match and only a negative value means absent.
    static bool Logged(const char *needle) { return vesk_sim_log_find(needle) >= 0; }
    static size_t LoggedCount(const char *needle) { return vesk_sim_log_count_matching(needle); }
};
