// VRAM zones: request to zone, the DMA block lists and the heap callbacks.
#include "hal_fixture.h"

#include <vector>

namespace halt {
namespace {

// Builds small boards with one to four VRAM zones and checks where requests end up. The zones()
// helper lays the board out, alloc() and release() wrap a role and id in a request, and FakeHeap
// stands behind the zone callbacks and logs what reaches it. A request is first mapped to a zone,
// then served either from zone 0's DMA block list or by that zone's visible or invisible heap
// callbacks. Zones must be set up before callbacks are attached, because the tests write straight
// into the zone table of the device record.
constexpr uint64_t GiB = 1ull << 30;
// Device address of the start of VRAM. A CPU address converts as cpu - kVramBarPhys + kDevBase, so
// a block 0x1400000 into the BAR is 0x1001400000 to the device.
constexpr uint64_t kDevBase = 0x1000000000ull;

// Heap callbacks that hand out increasing addresses and record each call.
struct FakeHeap {
    // value holds the size for op 'a' and the address for op 'f'; a free has no flags, so it
    // records 0.
    struct Call {
        char op;
        uint32_t role, heap;
        uint64_t value, flags;
    };
    std::vector<Call> calls;
    // One cursor serves all roles and heap indexes of this object. Two FakeHeap objects start at
    // the same address, so equal addresses from two heaps are no clash.
    uint64_t next = 0x9000000000ull;
    struct kt4n_hal_vram_heap_ops ops = {};
    FakeHeap(uint64_t total)
    {
        // A lambda without captures converts to a plain C function pointer, so the object has to
        // come back through the context argument. The size recorded is the one the HAL passes on,
        // after its own rounding.
        ops.alloc = [](void *c, uint32_t role, uint32_t heap, uint64_t *addr, uint64_t size, uint64_t flags) {
            auto *h = static_cast<FakeHeap *>(c);
            h->calls.push_back({'a', role, heap, size, flags});
            *addr = h->next;
            h->next += size;
            return 0;
        };
        ops.free = [](void *c, uint32_t role, uint32_t heap, uint64_t addr) {
            static_cast<FakeHeap *>(c)->calls.push_back({'f', role, heap, addr, 0});
        };
        // Adding the role to the total marks which role was asked: with total 1000, role 2 answers
        // 1002. A sum over several roles then shows exactly which ones took part, while free stays
        // at half the total for all of them.
        ops.stats = [](void *c, uint32_t role, uint32_t, struct kt4n_hal_vram_stats *s) {
            auto *h = static_cast<FakeHeap *>(c);
            s->total = h->total + role;
            s->free = h->total / 2;
        };
        // The context points at this very object, so a FakeHeap must not be copied or moved and
        // must outlive the calls made through ops.
        ops.ctx = this;
        this->total = total;
    }
    uint64_t total;
};

class HalVram : public HalTest {
protected:
    // A board with `cores` zones (multi-core mode 1).
    void zones(int cores, uint64_t dma = 0x1400000)
    {
        // The DMA area defaults to 0x1400000 bytes; the last two sizes come back in the size test
        // as the display and VPU maximums.
        bring_up(4 * GiB, dma, 0x4000000, 0x8000000);
        gpu_vram_num = 4;
        // The total size is set up before the zones are cut from it. A failed ASSERT leaves only
        // this helper, and the calling test goes on.
        ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
        ASSERT_EQ(hal_vram_init(&L(), 0, 1, cores), 0);
        ASSERT_EQ(L().zone_nums, cores);
        // Setup messages are dropped so that later log checks see just what the test itself
        // caused.
        vesk_sim_log_clear();
    }
    struct kt4n_hal_vram_layout &L() { return rec_->vram_layout; }
    // A plain index into the table with no check against zone_nums, which lets a test prepare a
    // zone beyond the active ones.
    struct kt4n_hal_vram_zone &Z(int k) { return rec_->vram_layout.zones[k]; }
    uint64_t alloc(uint32_t role, uint8_t id, uint8_t cpu, uint64_t size, uint64_t flags = 0)
    {
        struct kt4n_hal_vram_request r = {role, id, 0};
        return kt4n_hal_vram_alloc(dev_, &r, cpu, size, flags);
    }
    // The visible flag picks the entry point: the normal free or the one for the invisible heap.
    void release(uint32_t role, uint8_t id, uint64_t addr, bool visible = true)
    {
        struct kt4n_hal_vram_request r = {role, id, 0};
        (visible ? kt4n_hal_vram_free : kt4n_hal_inv_vram_free)(dev_, &r, addr);
    }
};

TEST_F(HalVram, RequestsMapToZones)
{
    // Expected zones for roles 0 and 1 are the id divided by the ids per zone: GPU 3 with two
    // zones is 3 / (4 / 2) = 1, display 5 with two zones is 5 / (8 / 2) = 1. Role 2 does not
    // follow a plain division with four zones, where ids 3, 4, 5 and 6 give 3, 1, 2 and 0. Role 6
    // passes its id through, even 9 with four zones.
    struct {
        uint32_t role;
        uint8_t id, zone_nums;
        int zone;
    } cases[] = {
        {0, 3, 4, 3}, {0, 3, 2, 1}, {0, 3, 1, 0}, {1, 7, 4, 3}, {1, 5, 2, 1}, {1, 7, 1, 0},
        {2, 3, 4, 3}, {2, 4, 4, 1}, {2, 5, 4, 2}, {2, 6, 4, 0}, {2, 3, 1, 0}, {2, 3, 2, 1},
        {2, 5, 3, 1}, {3, 9, 4, 0}, {4, 9, 4, 0}, {5, 9, 4, 0}, {6, 9, 4, 9}, {6, 2, 1, 2},
        {0, 2, 3, 2}, // 4 / 3 = 1: the GPU id itself
    };
    make(13);
    rec_->vram_layout.dev = dev_;
    for (const auto &c : cases) {
        rec_->vram_layout.zone_nums = c.zone_nums;
        struct kt4n_hal_vram_request r = {c.role, c.id, 0};
        EXPECT_EQ(find_zone_idx(&rec_->vram_layout, &r), c.zone)
            << "role " << c.role << " id " << int(c.id) << " zones " << int(c.zone_nums);
    }
    // No row logs anything, not even the one that yields zone 9 of 4. The mapping does not check
    // the range, so whoever indexes the table with the result has to.
    EXPECT_EQ(lines(), 0u);
    // With zero zones the ids-per-zone division has no valid divisor, so the answer is zone 0 plus
    // a message.
    rec_->vram_layout.zone_nums = 0;
    struct kt4n_hal_vram_request gpu3 = {0, 3, 0};
    EXPECT_EQ(find_zone_idx(&rec_->vram_layout, &gpu3), 0);
    EXPECT_EQ(level_of("invalid zone_nums:0"), 4);
}

TEST_F(HalVram, DmaRoleUsesZoneZeroBlockList)
{
    zones(2);
    // The DMA list starts 0x1400000 into the BAR, right behind the reserved area.
    const uint64_t dma_cpu = kVramBarPhys + 0x1400000;
    uint64_t a = alloc(KT4N_VRAM_ROLE_DMA, 0, 1, 0x100);  // rounded up to a page
    uint64_t b = alloc(KT4N_VRAM_ROLE_AUDIO, 7, 0, 0x2000); // cpu_access and id do not matter
    EXPECT_EQ(a, dma_cpu - kVramBarPhys + kDevBase);
    EXPECT_EQ(b, a + 0x1000);
    // The tail block is the free remainder. Requests of 0x100 and 0x2000 take 0x1000 + 0x2000, so
    // it now starts 0x3000 further on.
    EXPECT_EQ(Z(0).blocks[KT4N_ZONE_LIST_DMA].tail.addr, dma_cpu + 0x3000);

    // a release with the invisible entry looks up address 0 and finds nothing
    release(KT4N_VRAM_ROLE_DMA, 0, a, false);
    EXPECT_GE(line("Free address 0x0 is not in the link list"), 0);
    // Freed in the order of allocation, the two blocks must merge with the tail again, leaving one
    // free block of the full size.
    release(KT4N_VRAM_ROLE_DMA, 0, a);
    release(KT4N_VRAM_ROLE_AUDIO, 0, b);
    const struct kt4n_hal_vram_block &tail = Z(0).blocks[KT4N_ZONE_LIST_DMA].tail;
    EXPECT_EQ(Z(0).blocks[KT4N_ZONE_LIST_DMA].head.next, &tail);
    EXPECT_EQ(tail.addr, dma_cpu);
    EXPECT_EQ(tail.size, 0x1400000u);
    EXPECT_FALSE(tail.busy);

    vesk_sim_log_clear();
    // One byte more than the whole list holds, so even an empty list cannot serve it. The message
    // shows the size as asked, not rounded to a page.
    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_DMA, 0, 1, 0x1400001), 0u);
    EXPECT_EQ(level_of("find free space failed! vram_role: 4, zone_idx: 0, cpu_access: 1, size: 0x1400001"), 3);
}

TEST_F(HalVram, HeapRolesGoToTheZoneCallbacks)
{
    zones(4);
    FakeHeap vis(100), inv(200);
    for (int k = 0; k < 4; k++) {
        // All four zones share the same two fakes, so the call logs run in order across zones.
        Z(k).heap_ops = &vis.ops;
        Z(k).inv_heap_ops = &inv.ops;
    }
    // With four zones there are two display ids per zone, so id 6 belongs to zone 3 and its heap
    // index is looked up there.
    Z(3).dpu_heap_index[6] = 5;
    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_GPU, 1, 1, 0x1001, 0x30), 0x9000000000ull);
    // The address follows from the first request: 0x1001 was rounded to 0x2000, which moved the
    // cursor to 0x9000002000.
    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_DPU, 6, 1, 0x1000), 0x9000002000ull);
    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_VPU, 2, 0, 0x1000, 0x31), 0x9000000000ull); // invisible heap
    release(KT4N_VRAM_ROLE_DPU, 6, 0x9000002000ull);
    release(KT4N_VRAM_ROLE_ZONE, 2, 0x9000000000ull, false);
    ASSERT_EQ(vis.calls.size(), 3u);
    EXPECT_EQ(vis.calls[0].value, 0x2000u); // size rounded to pages
    EXPECT_EQ(vis.calls[0].flags, 0x30u);
    EXPECT_EQ(vis.calls[1].heap, 5u);       // the display id's heap index
    EXPECT_EQ(vis.calls[2].op, 'f');
    EXPECT_EQ(vis.calls[2].heap, 5u);
    ASSERT_EQ(inv.calls.size(), 2u);
    EXPECT_EQ(inv.calls[0].flags, 0x30u); // bit 0 dropped
    EXPECT_EQ(inv.calls[1].role, KT4N_VRAM_ROLE_ZONE);
    EXPECT_EQ(level_of("Not support non-contig vram alloc"), 4);
}

TEST_F(HalVram, BadRequestsAreReported)
{
    zones(1);
    FakeHeap vis(100);
    Z(0).heap_ops = &vis.ops;
    // Set to a value other than 0, so a heap index of 0 in the log proves that the table was not
    // consulted for the bad id.
    Z(0).dpu_heap_index[0] = 3;

    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_DPU, 8, 1, 0x1000), 0u);
    EXPECT_EQ(level_of("DPU role id is error,Wrong value = 8,Correct value should be less than 8"), 3);
    Z(1).heap_ops = &vis.ops; // display id 8 lands one zone up
    Z(1).dpu_heap_index[0] = 3;
    release(KT4N_VRAM_ROLE_DPU, 8, 0x9000000000ull); // uses heap index 0 and goes ahead
    // The single call is the release; the allocation with id 8 was refused before any callback.
    ASSERT_EQ(vis.calls.size(), 1u);
    EXPECT_EQ(vis.calls[0].heap, 0u);

    vesk_sim_log_clear();
    EXPECT_EQ(alloc(7, 0, 1, 0x1000), 0u); // no such role: nothing, silently
    EXPECT_EQ(lines(), 0u);
    release(7, 0, 0x1000);
    EXPECT_EQ(level_of("invalid role = 7"), 4);

    // zone numbers beyond the table are refused, whatever the role
    vesk_sim_log_clear();
    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_ZONE, 16, 1, 0x1000), 0u);
    EXPECT_EQ(level_of("invalid zone index:16"), 3);
    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_ZONE, 255, 1, 0x1000), 0u);
    // With four zones a GPU id maps to itself, so 200 reaches the range check unchanged; with one
    // zone it would have been divided first.
    L().zone_nums = 4;
    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_GPU, 200, 1, 0x1000), 0u);
    EXPECT_GE(line("invalid zone index:200"), 0);
    release(KT4N_VRAM_ROLE_ZONE, 99, 0x1000);
    EXPECT_GE(line("invalid zone index:99"), 0);
    struct kt4n_hal_vram_stats st;
    struct kt4n_hal_vram_request z99 = {KT4N_VRAM_ROLE_ZONE, 99, 0};
    EXPECT_EQ(kt4n_hal_get_vram_stats(dev_, &z99, 1, &st), -22);
    // Still the one call from before: none of the refused requests got through to a heap.
    EXPECT_EQ(vis.calls.size(), 1u);

    // no callback for what is asked
    vesk_sim_log_clear();
    // GPU 0 maps to zone 0, which has a visible heap but no invisible one, and cpu_access 0 asks
    // for the latter. The request fails instead of falling back to the visible heap.
    EXPECT_EQ(alloc(KT4N_VRAM_ROLE_GPU, 0, 0, 0x1000), 0u);
    EXPECT_GE(line("it is mismatch.vram_role:0 cpu_access:0 v_cb:0x"), 0);
    EXPECT_GE(line("v_inv_cb:0x0 v_inv_cb->alloc:0x0 "), 0);
    EXPECT_EQ(kt4n_hal_vram_alloc(dev_, nullptr, 1, 0x1000, 0), 0u);
}

TEST_F(HalVram, Statistics)
{
    zones(1);
    FakeHeap vis(1000), inv(5000);
    Z(0).heap_ops = &vis.ops;
    Z(0).inv_heap_ops = &inv.ops;
    struct kt4n_hal_vram_stats s = {};
    struct kt4n_hal_vram_request vpu = {KT4N_VRAM_ROLE_VPU, 0, 0};
    EXPECT_EQ(kt4n_hal_get_vram_stats(dev_, &vpu, 1, &s), 0);
    EXPECT_EQ(s.total, 1002u);
    EXPECT_EQ(kt4n_hal_get_vram_stats(dev_, &vpu, 0, &s), 0);
    EXPECT_EQ(s.total, 5002u);
    EXPECT_EQ(kt4n_hal_get_vram_stats(dev_, nullptr, 0, &s), -22);
    EXPECT_GE(line("invalid param"), 0);
    // A device without a HAL record must be told apart from a null request, hence the different
    // message.
    struct vesk_device *none = vesk_sim_device_create("no-record", nullptr);
    EXPECT_EQ(kt4n_hal_get_vram_stats(none, &vpu, 0, &s), -22);
    EXPECT_GE(line("invalid dev param"), 0);
    vesk_sim_device_destroy(none);

    // GPU share + reserved + display + VPU (+ DMA for GPU 0)
    const uint64_t reserved = 0x1400000, dma = 0x1400000;
    EXPECT_EQ(kt4n_hal_get_gpu_stat(dev_, 0, &s), 0);
    EXPECT_EQ(s.total, 1000 + reserved + 1001 + 1002 + dma);
    // Three roles at 1000 / 2 each. The reserved and DMA areas count in the total but add nothing
    // to the free figure.
    EXPECT_EQ(s.free, 1500u);
    EXPECT_EQ(kt4n_hal_get_gpu_stat(dev_, 1, &s), 0);
    EXPECT_EQ(s.total, 1000 + reserved + 1001 + 1002);

    rec_->chip.is_sharing_gpu_heap = 1; // one heap: VPU only above 4 GiB per core with the limit on
    EXPECT_EQ(kt4n_hal_get_gpu_stat(dev_, 1, &s), 0);
    EXPECT_EQ(s.total, 1000 + reserved);
    is_need_limit_vpu_and_dpu = 1;
    gpu_core_num = 0; // no core count: no per-core share, and no division by it
    EXPECT_EQ(kt4n_hal_get_gpu_stat(dev_, 1, &s), 0);
    EXPECT_EQ(s.total, 1000 + reserved);
    gpu_core_num = 1;
    // One 8 GiB region for one core is above the 4 GiB limit, so the VPU part of 1002 joins the
    // sum while the display part stays out.
    L().vram_region_size = 8 * GiB;
    L().vram_num = 1;
    EXPECT_EQ(kt4n_hal_get_gpu_stat(dev_, 1, &s), 0);
    EXPECT_EQ(s.total, 1000 + reserved + 1002);

    rec_->chip.has_inv_mem = 1;
    rec_->chip.is_sharing_gpu_heap = 0;
    EXPECT_EQ(kt4n_hal_get_gpu_stat(dev_, 1, &s), 0);
    // Visible and invisible heaps are both asked for the three roles, which adds 5000, 5001 and
    // 5002.
    EXPECT_EQ(s.total, 1000 + reserved + 1001 + 1002 + 5000 + 5001 + 5002);
    EXPECT_EQ(kt4n_hal_get_gpu_stat(dev_, 1, nullptr), -22);
}

TEST_F(HalVram, SizesBasesLayoutCopyAndGtt)
{
    zones(4);
    EXPECT_EQ(kt4n_hal_get_maxsize_by_role(dev_, KT4N_VRAM_ROLE_VPU), 0x8000000u);
    EXPECT_EQ(kt4n_hal_get_maxsize_by_role(dev_, KT4N_VRAM_ROLE_AUDIO), 0x1400000u);
    L().dpu_total_size = 0;
    EXPECT_EQ(kt4n_hal_get_maxsize_by_role(dev_, KT4N_VRAM_ROLE_DPU), 0x4000000u); // the chip default
    EXPECT_EQ(kt4n_hal_get_maxsize_by_role(dev_, 9), 0u);
    EXPECT_EQ(level_of("invalid role = 9"), 4);

    for (uint32_t core = 0; core < 4; core++)
        EXPECT_EQ(kt4n_hal_get_vpu_vram_zone_base(dev_, core), Z(core).vpu[0].vis_base - kVramBarPhys + kDevBase);
    // Core 5 is past the four zones and lands in zone 2, the same answer as role 2 with id 5 in
    // the mapping test.
    EXPECT_EQ(kt4n_hal_get_vpu_vram_zone_base(dev_, 5), Z(2).vpu[0].vis_base - kVramBarPhys + kDevBase);

    // The copy call is given no capacity, so the buffer has room for the full table of 16 zones,
    // not just the four in use.
    std::vector<struct kt4n_hal_vram_zone> copy(16);
    uint32_t n = 0;
    kt4n_hal_get_vram_layout(dev_, copy.data(), &n);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(copy[3].gpu.vis_base, Z(3).gpu.vis_base);

    struct Gtt {
        uint64_t size = 0, arg = 0;
    } g;
    struct kt4n_hal_gtt_ops ops = {};
    ops.alloc = [](void *c, uint64_t size, uint64_t arg) {
        auto *x = static_cast<Gtt *>(c);
        x->size = size;
        x->arg = arg;
        return uint64_t{77};
    };
    // Returning the argument shows that both the argument and the callback's result pass through
    // unchanged.
    ops.free = [](void *, uint64_t arg) { return static_cast<int>(arg); };
    ops.ctx = &g;
    // GPU 1 maps to zone 1 when there are four zones; zone 0 is left without callbacks for the
    // last check.
    Z(1).gtt_ops = &ops;
    struct kt4n_hal_vram_request gpu1 = {KT4N_VRAM_ROLE_GPU, 1, 0};
    EXPECT_EQ(kt4n_hal_gtt_alloc(dev_, &gpu1, 0x1800, 5), 77u);
    // 0x1800 is rounded up to whole pages before the callback sees it.
    EXPECT_EQ(g.size, 0x2000u);
    EXPECT_EQ(g.arg, 5u);
    EXPECT_EQ(kt4n_hal_gtt_free(dev_, &gpu1, 6), 6);
    struct kt4n_hal_vram_request gpu0 = {KT4N_VRAM_ROLE_GPU, 0, 0};
    EXPECT_EQ(kt4n_hal_gtt_alloc(dev_, &gpu0, 0x1000, 5), 0u); // zone 0 has no GTT callbacks
}

} // namespace
} // namespace halt
