// VPU buffers, DMA transfers through the copy services and the transfer
// model (bytes checked), the address checks, host mappings, and registers
// by HAL index.
#include "vpu_fixture.h"

#include "sim_board.h"

namespace {

using ktest::SimBoard;

uint64_t Addr(const void *p) { return (uint64_t)(uintptr_t)p; }

// Bytes that step by 13 modulo 256, so seed 3 gives 3, 16, 29 and so on. As 13 is odd, all 256
// values occur before the pattern repeats, and data shifted by a few bytes does not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(seed + i * 13);
    return v;
}

// Gives each test a fresh board and a VPU context bound to it. Tests make buffers with Buffer,
// which also lists them for a file, because the transfers look up ownership in the context's list.
class VpuBufferTest : public VpuTest {
protected:
    void SetUp() override
    {
        VpuTest::SetUp();
        // The board comes first, since the context borrows its device pointer.
        hal = new SimBoard(13);
        core = new VpuContext(VPU_PRODUCT_WAVE517);
        core->ctx.hal_dev = hal->dev;
        core->ctx.dev = core->ctx.log_dev = hal->dev;
        core->ctx.chip_type = 13;
    }
    void TearDown() override
    {
        // Frees the list entries only. The buffers behind them are not returned to the heap one by
        // one, as the board is deleted right afterwards.
        while (!vesk_list_empty(&core->ctx.vbp_list)) {
            auto *e = vesk_list_entry(core->ctx.vbp_list.next, vpu_buffer_entry, link);
            vesk_list_del_init(&e->link);
            delete e;
        }
        // Reverse order of creation: the context still points into the board.
        delete core;
        delete hal;
        VpuTest::TearDown();
    }

    // Allocates a VPU buffer and lists it for the file, as the glue does.
    vpudrv_buffer_t Buffer(void *filp, uint32_t size, uint32_t domain = VPU_DOMAIN_VISIBLE)
    {
        vpudrv_buffer_t vb = {};
        vb.size = size;
        vb.domain = domain;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used
        // in a function that returns one.
        EXPECT_EQ(vpu_alloc_dma_buffer(&vb, &core->ctx), 0);
        List(filp, vb);
        return vb;
    }
    // Lists a buffer as owned by filp. The page table is borrowed, so the vector must stay alive
    // and must not be resized while the entry is listed. Without one the entry describes a single
    // contiguous buffer.
    vpu_buffer_entry *List(void *filp, const vpudrv_buffer_t &vb, std::vector<vpu_sg_entry> *sg = nullptr)
    {
        auto *e = new vpu_buffer_entry{};
        e->vb = vb;
        e->filp = filp;
        if (sg) {
            e->sgt = sg->data();
            e->sg_nents = (uint32_t)sg->size();
        }
        vesk_list_add_tail(&e->link, &core->ctx.vbp_list);
        return e;
    }
    static vpu_dma_info_t Info(const vpudrv_buffer_t &src, const vpudrv_buffer_t &dst, uint32_t size, int dir)
    {
        vpu_dma_info_t info = {};
        info.src = src;
        info.dst = dst;
        info.size = size;
        info.direction = dir;
        return info;
    }
    // A host side for the ordinary transfer, which needs only the address. Size and map id stay
    // zero, so a test that maps the memory has to set the size itself.
    static vpudrv_buffer_t Host(const void *p)
    {
        vpudrv_buffer_t vb = {};
        vb.virt_addr = Addr(p);
        return vb;
    }

    SimBoard *hal = nullptr;
    VpuContext *core = nullptr;
    // Their addresses serve as two different open files; the values are not used.
    int file = 0, other = 0;
};

TEST_F(VpuBufferTest, VisibleAndDeviceOnlyBuffersAreCounted)
{
    // Turns on the small-BAR handling, without which a request for device-only memory is served
    // from visible memory, as the end of this test shows.
    core->ctx.bar_flags = 1;
    core->ctx.inv_vram_cpu_offset = 0x100000000000ull;
    struct Case {
        uint32_t domain;
        // Domain 3 is neither of the named ones and must fall back to visible memory.
        bool invisible;
    } cases[] = {{VPU_DOMAIN_VISIBLE, false}, {VPU_DOMAIN_INVISIBLE, true}, {3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain);
        vpudrv_buffer_t vb = {};
        vb.size = 0x3000;
        vb.domain = c.domain;
        ASSERT_EQ(vpu_alloc_dma_buffer(&vb, &core->ctx), 0);
        if (c.invisible) {
            EXPECT_GE(vb.dev_addr, hal->InvBase());
            // Device-only memory has no address in the BAR, so its physical address is the device
            // address plus a fixed offset.
            EXPECT_EQ(vb.phys_addr, vb.dev_addr + core->ctx.inv_vram_cpu_offset);
            EXPECT_EQ(kt4n_vesk_atomic64_read(&core->ctx.inv_alloc_bytes), 0x3000);
        } else {
            // Visible memory is given by its address in the BAR, which must translate back to the
            // same device address.
            EXPECT_EQ(hal->DevOfCpu(vb.phys_addr), vb.dev_addr);
            EXPECT_EQ(kt4n_vesk_atomic64_read(&core->ctx.vis_alloc_bytes), 0x3000);
            EXPECT_EQ(vpu_get_free_mem_size(&core->ctx), SimBoard::kVpuZoneLen - 0x3000);
        }
        EXPECT_EQ(vb.base, vb.phys_addr);
        vpu_free_dma_buffer(&vb, &core->ctx);
        // Both counters are back at zero after each case. A buffer counted in one domain and taken
        // off the other would leave them uneven.
        EXPECT_EQ(kt4n_vesk_atomic64_read(&core->ctx.inv_alloc_bytes), 0);
        EXPECT_EQ(kt4n_vesk_atomic64_read(&core->ctx.vis_alloc_bytes), 0);
        // The memory must return to the heap it came from, under its device address.
        EXPECT_EQ(c.invisible ? hal->inv_heap.freed.back() : hal->vis.freed.back(), vb.dev_addr);
    }
    // Without a small BAR every buffer is visible.
    core->ctx.bar_flags = 0;
    vpudrv_buffer_t vb = {};
    vb.size = 0x1000;
    vb.domain = VPU_DOMAIN_INVISIBLE;
    ASSERT_EQ(vpu_alloc_dma_buffer(&vb, &core->ctx), 0);
    EXPECT_LT(vb.dev_addr, hal->InvBase());
    vpu_free_dma_buffer(&vb, &core->ctx);

    // With the heap full, the allocation fails and logs the size in hexadecimal, 0x1000 as "1000".
    hal->heap_full = true;
    EXPECT_EQ(vpu_alloc_dma_buffer(&vb, &core->ctx), -1);
    EXPECT_TRUE(Logged("vpu alloc mem 1000 failed"));
    EXPECT_EQ(vpu_alloc_dma_buffer(nullptr, &core->ctx), -1);
    EXPECT_TRUE(Logged("vpu_alloc_dma_buffer: invalid param"));
    // A failed allocation must not be counted, as nothing will ever be freed to balance it.
    EXPECT_EQ(kt4n_vesk_atomic64_read(&core->ctx.vis_alloc_bytes), 0);
    vpudrv_buffer_t never = {};
    vpu_free_dma_buffer(&never, &core->ctx); // base 0: nothing to give back
    // Three visible buffers were freed: those of the VISIBLE case and of domain 3, and the one
    // made without a small BAR. The empty buffer adds none.
    EXPECT_EQ(hal->vis.freed.size(), 3u);

    EXPECT_EQ(vpu_get_high8_fromzone(&core->ctx), 0x10u);
}

TEST_F(VpuBufferTest, TransfersMoveBytesBetweenHostAndBuffers)
{
    core->ctx.bar_flags = 1;
    vpudrv_buffer_t vis = Buffer(&file, 0x2000), inv = Buffer(&file, 0x2000, VPU_DOMAIN_INVISIBLE);
    std::vector<uint8_t> data = Pattern(0x2000, 3), back(0x2000, 0);

    vpu_dma_info_t to_vis = Info(Host(data.data()), vis, 0x2000, VPU_DMA_TO_DEVICE);
    ASSERT_EQ(vpu_dma_transfer(&core->ctx, &to_vis, &file), 0);
    // Compares the board's memory directly, so that a wrong copy in cannot be hidden by an equally
    // wrong copy back.
    EXPECT_EQ(std::memcmp(hal->Mem(vis.dev_addr), data.data(), 0x2000), 0);

    vpu_dma_info_t vis_to_inv = Info(vis, inv, 0x2000, VPU_DMA_DEVICE_DEVICE);
    ASSERT_EQ(vpu_dma_transfer(&core->ctx, &vis_to_inv, &file), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(inv.dev_addr), data.data(), 0x2000), 0);

    // Out of device-only memory: through the bounce buffer.
    size_t before = vesk_sim_dma_request_count();
    vpu_dma_info_t from_inv = Info(inv, Host(back.data()), 0x2000, VPU_DMA_FROM_DEVICE);
    ASSERT_EQ(vpu_dma_transfer(&core->ctx, &from_inv, &file), 0);
    EXPECT_EQ(back, data);
    // Two requests for one transfer: a device copy (direction 2) into the bounce buffer, then the
    // copy from there to the host.
    EXPECT_EQ(vesk_sim_dma_request_count(), before + 2);
    EXPECT_EQ(vesk_sim_dma_request_at(before)->dir, 2);

    // Anywhere in the core's VPU zone is reachable too.
    vpudrv_buffer_t zone = {};
    zone.phys_addr = SimBoard::kVramBarPhys + SimBoard::kVpuZone + 0x80000;
    zone.domain = VPU_DOMAIN_VISIBLE;
    vpu_dma_info_t to_zone = Info(Host(data.data()), zone, 0x100, VPU_DMA_TO_DEVICE);
    // Uses the other file on purpose: the zone is open to any caller and needs no entry in the
    // list.
    ASSERT_EQ(vpu_dma_transfer(&core->ctx, &to_zone, &other), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(hal->DevOfCpu(zone.phys_addr)), data.data(), 0x100), 0);
    EXPECT_EQ(vesk_sim_dma_bad_requests(), 0u);
}

// Every address a request names must be the caller's buffer or the VPU zone:
// anything else is refused with -22 before any byte moves.
TEST_F(VpuBufferTest, TransfersToAddressesTheCallerMayNotReachAreRefused)
{
    core->ctx.bar_flags = 1;
    vpudrv_buffer_t mine = Buffer(&file, 0x1000), theirs = Buffer(&other, 0x1000, VPU_DOMAIN_INVISIBLE);
    vpudrv_buffer_t mine_inv = Buffer(&file, 0x1000, VPU_DOMAIN_INVISIBLE);
    std::vector<uint8_t> host(0x4000);

    vpudrv_buffer_t gpu_mem = {}; // visible VRAM outside the VPU zone
    gpu_mem.phys_addr = SimBoard::kVramBarPhys + 0x3200000;
    gpu_mem.domain = VPU_DOMAIN_VISIBLE;
    vpudrv_buffer_t wrap = mine;
    // The address is 0x11 below 2^64, so adding 0x100 wraps round to 0xef. A check that only
    // compares the sum with an upper limit would let it pass.
    wrap.phys_addr = ~0ull - 0x10;
    vpudrv_buffer_t inv_wrap = mine_inv;
    inv_wrap.dev_addr = ~0ull - 0x10;
    vpudrv_buffer_t zone_end = {};
    // Only 0x80 bytes of the zone are left here and the request is for 0x100, so its start is
    // inside and its end is not.
    zone_end.phys_addr = SimBoard::kVramBarPhys + SimBoard::kVpuZone + SimBoard::kVpuZoneLen - 0x80;
    zone_end.domain = VPU_DOMAIN_VISIBLE;
    vpudrv_buffer_t inv_mine = mine_inv;

    // In each row just one thing is wrong. The last number is the direction: 0 to the device, 1
    // from it, 2 between two device buffers.
    struct Case {
        const char *what;
        vpu_dma_info_t info;
    } cases[] = {
        {"outside the zone", Info(Host(host.data()), gpu_mem, 0x100, 0)},
        {"past the end of the buffer", Info(Host(host.data()), mine_inv, 0x1001, 0)},
        {"another file's buffer", Info(theirs, Host(host.data()), 0x100, 1)},
        {"wrapping address", Info(Host(host.data()), wrap, 0x100, 0)},
        {"wrapping device address", Info(inv_wrap, Host(host.data()), 0x100, 1)},
        {"across the zone end", Info(Host(host.data()), zone_end, 0x100, 0)},
        {"no host memory", Info(Host(nullptr), mine, 0x100, 0)},
        {"host range wraps", Info(mine, Host((void *)(uintptr_t)(~0ull - 8)), 0x100, 1)},
        {"size beyond 2 GiB", Info(Host(host.data()), mine, 0x80000000u, 0)},
        {"device copy to another file", Info(inv_mine, theirs, 0x100, 2)},
        {"device copy from outside", Info(gpu_mem, inv_mine, 0x100, 2)},
    };
    // Index 10 is the last row, and must follow if rows are added or moved. The row gets a
    // matching device address too, so that it is refused for where it points and not for an empty
    // address.
    cases[10].info.src.dev_addr = hal->DevOfCpu(gpu_mem.phys_addr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vpu_dma_transfer(&core->ctx, &c.info, &file), -22);
        EXPECT_EQ(vpu_dma_transfer_fast(&core->ctx, &c.info, &file), -22);
    }
    // No request at all may have reached the copy engine, not even the first half of a bounced
    // transfer.
    EXPECT_EQ(vesk_sim_dma_request_count(), 0u);
    EXPECT_TRUE(Logged("dma transfer refused"));

    vpu_dma_info_t bad_dir = Info(mine, mine, 16, 3);
    // The two paths report an unknown direction with different codes, which callers can see.
    EXPECT_EQ(vpu_dma_transfer(&core->ctx, &bad_dir, &file), -14);
    EXPECT_EQ(vpu_dma_transfer_fast(&core->ctx, &bad_dir, &file), -22);
    EXPECT_TRUE(Logged("error dma direction"));
}

class VpuDmaBufTest : public VpuBufferTest {
protected:
    // A dma-buf of scattered pages, given as PCIe bus addresses in the VRAM
    // BAR: pages 1, 2 and 4 of a region.
    void SetUp() override
    {
        VpuBufferTest::SetUp();
        uint64_t region = SimBoard::kVramPcieBase + 0x3400000;
        // The first two pages are neighbours and the third follows a gap, so the table merges into
        // two segments.
        sg = {{region + 0x1000, 0x1000}, {region + 0x2000, 0x1000}, {region + 0x4000, 0x1000}};
        dmabuf = {};
        dmabuf.domain = VPU_DOMAIN_PROCESS;
        dmabuf.fd = 17;
        // The entry points into the member vector, which outlives it: TearDown removes the entries
        // before the members are destroyed.
        List(&file, dmabuf, &sg);
        // Fills each page with the low byte of its page number, so that a byte read later tells
        // which page it came from.
        for (auto &e : sg)
            std::memset(hal->Mem(Dev(e.dma_address)), (int)(e.dma_address >> 12) & 0xff, 0x1000);
    }
    // Converts a PCIe bus address into the address the device uses, by exchanging one base for the
    // other.
    static uint64_t Dev(uint64_t bus)
    {
        return bus - SimBoard::kVramPcieBase + SimBoard::kVramDevBase;
    }

    std::vector<vpu_sg_entry> sg;
    vpudrv_buffer_t dmabuf;
};

TEST_F(VpuDmaBufTest, PagesMergeAndTheOffsetIsSkipped)
{
    struct Case {
        std::vector<uint64_t> pages;
        uint64_t offset, size;
        std::vector<std::pair<uint64_t, int32_t>> segs; // empty with ok false: refused
        bool ok;
    } cases[] = {
        {{0x1000, 0x2000, 0x4000}, 0x1800, 0x1800, {{0x2800, 0x800}, {0x4000, 0x1000}}, true},
        {{0x1000, 0x2000, 0x4000}, 0x3000, 0, {}, true}, // past the end: nothing left
        {{0x1000, 0x2000, 0x3000}, 0, 0x3000, {{0x1000, 0x3000}}, true},
        {{0x5000, 0x1000, 0x2000}, 0x800, 0x1000, {{0x5800, 0x800}, {0x1000, 0x800}}, true},
        {{0x1000, 0x3000}, 0x1000, 0x1001, {}, false}, // fewer bytes than asked
    };
    for (const Case &c : cases) {
        // Copied because both calls rewrite the arrays in place: the first joins neighbouring
        // pages and returns the number of segments, the second drops the offset and cuts the end.
        std::vector<uint64_t> addr = c.pages;
        std::vector<int32_t> len(addr.size());
        uint32_t n = veskvpu_gem_merge_nocontinuous_page(addr.data(), len.data(), (uint32_t)addr.size(), 0x1000);
        // Returns the number of segments kept. Zero is a valid result for an empty request, while
        // -1 means that fewer bytes remain than were asked for.
        int64_t kept = veskvpu_discrete_window(addr.data(), len.data(), n, c.offset, c.size);
        if (!c.ok) {
            EXPECT_EQ(kept, -1);
            // After a refusal the arrays hold nothing that may be relied on, so they are not
            // looked at.
            continue;
        }
        ASSERT_EQ(kept, (int64_t)c.segs.size());
        for (size_t i = 0; i < c.segs.size(); i++) {
            EXPECT_EQ(addr[i], c.segs[i].first);
            EXPECT_EQ(len[i], c.segs[i].second);
        }
    }
}

TEST_F(VpuDmaBufTest, ScatteredDmaBufCopiesSegmentBySegment)
{
    std::vector<uint8_t> host(0x1800, 0);
    vpudrv_buffer_t src = dmabuf;
    src.dev_addr = 0x1800; // byte offset into the dma-buf
    // Offset 0x1800 skips the first page and half of the second. The transfer then takes 0x800
    // bytes from there and 0x1000 from the last page.
    vpu_dma_info_t info = Info(src, Host(host.data()), 0x1800, VPU_DMA_FROM_DEVICE);
    ASSERT_EQ(vpu_dma_transfer(&core->ctx, &info, &file), 0);
    EXPECT_EQ(host[0], 0x02);     // second half of page 2
    EXPECT_EQ(host[0x7ff], 0x02);
    EXPECT_EQ(host[0x800], 0x04); // then page 4
    EXPECT_EQ(host[0x17ff], 0x04);
    const vesk_sim_dma_request *r = vesk_sim_dma_request_at(0);
    // Both segments travel in one request. Its sources are device addresses, although the page
    // table holds bus addresses.
    ASSERT_EQ(r->count, 2u);
    EXPECT_EQ(r->src[0], Dev(sg[1].dma_address + 0x800));
    EXPECT_EQ(r->size[0], 0x800);
    EXPECT_EQ(r->src[1], Dev(sg[2].dma_address));
    EXPECT_EQ(r->size[1], 0x1000);

    // Into the dma-buf from the host, and from an owned VPU buffer.
    std::vector<uint8_t> data = Pattern(0x1000, 5);
    vpudrv_buffer_t dst = dmabuf;
    // Starts in the middle of the first page, so the data splits into 0x800 bytes there and 0x800
    // at the start of the next page.
    dst.dev_addr = 0x800;
    vpu_dma_info_t in = Info(Host(data.data()), dst, 0x1000, VPU_DMA_TO_DEVICE);
    ASSERT_EQ(vpu_dma_transfer(&core->ctx, &in, &file), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(Dev(sg[0].dma_address + 0x800)), data.data(), 0x800), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(Dev(sg[1].dma_address)), data.data() + 0x800, 0x800), 0);
    EXPECT_EQ(vesk_sim_dma_bad_requests(), 0u);
}

TEST_F(VpuDmaBufTest, DmaBufRequestsThatDoNotFitAreRefused)
{
    std::vector<uint8_t> host(0x4000);
    vpudrv_buffer_t src = dmabuf;
    // The dma-buf holds 0x3000 bytes, so 0x1000 are left after this offset and the request is one
    // byte too long. The log gives the numbers in decimal: 4097 and 8192.
    src.dev_addr = 0x2000;
    vpu_dma_info_t too_long = Info(src, Host(host.data()), 0x1001, VPU_DMA_FROM_DEVICE);
    EXPECT_EQ(vpu_dma_transfer(&core->ctx, &too_long, &file), -22);
    EXPECT_TRUE(Logged("holds fewer than 4097 bytes after offset 8192"));
    // An offset beyond the whole dma-buf must be refused even for a single byte.
    src.dev_addr = 0x5000;
    vpu_dma_info_t past_end = Info(src, Host(host.data()), 1, VPU_DMA_FROM_DEVICE);
    EXPECT_EQ(vpu_dma_transfer(&core->ctx, &past_end, &file), -22);

    // Not the caller's dma-buf, or one of a single entry: not found.
    vpu_dma_info_t ok = Info(dmabuf, Host(host.data()), 0x100, VPU_DMA_FROM_DEVICE);
    // Ownership is by file: the same descriptor number asked for through another file finds
    // nothing, which gives -14 and not the -22 of a request that does not fit.
    EXPECT_EQ(vpu_dma_transfer(&core->ctx, &ok, &other), -14);
    EXPECT_TRUE(Logged("find buffer error find_obj_fd:17"));
    std::vector<vpu_sg_entry> one = {{SimBoard::kVramPcieBase + 0x3400000, 0x1000}};
    vpudrv_buffer_t single = dmabuf;
    single.fd = 18;
    List(&file, single, &one);
    vpu_dma_info_t from_single = Info(single, Host(host.data()), 0x100, VPU_DMA_FROM_DEVICE);
    EXPECT_EQ(vpu_dma_transfer(&core->ctx, &from_single, &file), -14);
    // Owned and long enough on both sides, yet refused, as a copy between two scattered buffers is
    // not supported.
    vpu_dma_info_t both = Info(dmabuf, dmabuf, 0x100, VPU_DMA_DEVICE_DEVICE);
    EXPECT_EQ(vpu_dma_transfer(&core->ctx, &both, &file), -14);
    EXPECT_TRUE(Logged("unsupport GDDR2GDDR DISCRETE TO DISCRETE"));
    EXPECT_EQ(vesk_sim_dma_request_count(), 0u);
}

TEST_F(VpuBufferTest, HostMappingsGetIdsAndServeTheirOwnerOnly)
{
    std::vector<uint8_t> data = Pattern(0x800, 7), back(0x800, 0);
    vpudrv_buffer_t host = Host(data.data());
    host.size = 0x800;
    ASSERT_EQ(vpu_dma_map_hostmem(&core->ctx, &host), 0);
    // Ids begin at 1.
    EXPECT_EQ(host.map_id, 1u);
    vpudrv_buffer_t host2 = Host(back.data());
    host2.size = 0x800;
    ASSERT_EQ(vpu_dma_map_hostmem(&core->ctx, &host2), 0);
    EXPECT_EQ(host2.map_id, 2u);

    vpudrv_buffer_t vb = Buffer(&file, 0x1000);
    vpu_dma_info_t in = Info(host, vb, 0x800, VPU_DMA_TO_DEVICE);
    ASSERT_EQ(vpu_dma_transfer_fast(&core->ctx, &in, &file), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(vb.dev_addr), data.data(), 0x800), 0);
    vpu_dma_info_t out = Info(vb, host2, 0x800, VPU_DMA_FROM_DEVICE);
    ASSERT_EQ(vpu_dma_transfer_fast(&core->ctx, &out, &file), 0);
    EXPECT_EQ(back, data);
    // Still only the two mappings made at the start: the fast path finds the host memory by its
    // map id and maps nothing itself.
    EXPECT_EQ(vesk_sim_dma_maps_made(), 2u); // no mapping per transfer

    // The device buffer holds 0x1000 bytes, so here the limit is the mapped size of 0x800.
    vpu_dma_info_t too_big = Info(host, vb, 0x801, VPU_DMA_TO_DEVICE);
    EXPECT_EQ(vpu_dma_transfer_fast(&core->ctx, &too_big, &file), -22);
    vpudrv_buffer_t unknown = host;
    unknown.map_id = 77;
    vpu_dma_info_t no_map = Info(unknown, vb, 0x10, VPU_DMA_TO_DEVICE);
    EXPECT_EQ(vpu_dma_transfer_fast(&core->ctx, &no_map, &file), -22);
    // Another process may neither use nor unmap it.
    vesk_sim_set_current_tgid(2000);
    // The same request worked before; only the calling process has changed.
    EXPECT_EQ(vpu_dma_transfer_fast(&core->ctx, &in, &file), -22);
    // The unmap has no return value, so the count of live mappings is what shows that nothing was
    // released.
    vpu_dma_unmap_hostmem(&core->ctx, &host);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 2u);
    // Back to the process that made the mappings, which may unmap them.
    vesk_sim_set_current_tgid(1000);
    vpu_dma_unmap_hostmem(&core->ctx, &host);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 1u);
    // The request still carries id 1, which no longer names a mapping.
    EXPECT_EQ(vpu_dma_transfer_fast(&core->ctx, &in, &file), -22);

    // Ids are reused from the lowest free one and never leave 1..4095.
    ASSERT_EQ(vpu_dma_map_hostmem(&core->ctx, &host), 0);
    // Id 2 is still in use, so the freed id 1 is the lowest one available.
    EXPECT_EQ(host.map_id, 1u);
    vpudrv_buffer_t more = Host(data.data());
    more.size = 16;
    // Ids 1 and 2 are taken, so this loop uses up the rest and checks that each new id is the next
    // one.
    for (uint32_t id = 3; id <= 4095; id++) {
        ASSERT_EQ(vpu_dma_map_hostmem(&core->ctx, &more), 0);
        ASSERT_EQ(more.map_id, id);
    }
    EXPECT_EQ(vpu_dma_map_hostmem(&core->ctx, &more), -14);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 4095u);
    // From here on mapping itself fails. One mapping is given up first, so that the refusal below
    // comes from the failed mapping and not from a full table.
    vesk_sim_dma_fail_map_after(0);
    vpu_dma_unmap_hostmem(&core->ctx, &more);
    EXPECT_EQ(vpu_dma_map_hostmem(&core->ctx, &more), -14);
}

// Device-only VRAM on a small-BAR board: the fast path bounces through VRAM
// and maps the host side from its own address, never from the mapping's
// device address.
TEST_F(VpuBufferTest, FastTransfersOfDeviceOnlyBuffersBounceFromTheHostAddress)
{
    // With the small BAR on, the device-only buffer cannot be copied to or from the host directly.
    core->ctx.bar_flags = 1;
    std::vector<uint8_t> data = Pattern(0x800, 11), back(0x800, 0);
    vpudrv_buffer_t host = Host(data.data()), host2 = Host(back.data());
    host.size = host2.size = 0x800;
    ASSERT_EQ(vpu_dma_map_hostmem(&core->ctx, &host), 0);
    ASSERT_EQ(vpu_dma_map_hostmem(&core->ctx, &host2), 0);
    vpudrv_buffer_t inv = Buffer(&file, 0x1000, VPU_DOMAIN_INVISIBLE);

    size_t before = vesk_sim_dma_request_count();
    vpu_dma_info_t in = Info(host, inv, 0x800, VPU_DMA_TO_DEVICE);
    ASSERT_EQ(vpu_dma_transfer_fast(&core->ctx, &in, &file), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(inv.dev_addr), data.data(), 0x800), 0);
    // The order is reversed against a read: the host data goes to the bounce buffer first and from
    // there to its destination.
    EXPECT_EQ(vesk_sim_dma_request_count(), before + 2); // host to bounce, bounce to buffer
    vpu_dma_info_t out = Info(inv, host2, 0x800, VPU_DMA_FROM_DEVICE);
    ASSERT_EQ(vpu_dma_transfer_fast(&core->ctx, &out, &file), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(vesk_sim_dma_bad_requests(), 0u);
    // Only the caller's own two mappings remain, so the temporary ones made for the bounce were
    // released after each transfer.
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 2u); // the bounce mappings are gone

    // Past the mapped size is refused before any byte moves.
    vpu_dma_info_t too_big = Info(host, inv, 0x801, VPU_DMA_TO_DEVICE);
    EXPECT_EQ(vpu_dma_transfer_fast(&core->ctx, &too_big, &file), -22);
}

TEST_F(VpuBufferTest, RegistersByIndexWithVerificationAndFio)
{
    uint64_t busy = hal->RegOffset(8, 26), ctrl = hal->RegOffset(8, 8), data = hal->RegOffset(8, 9);
    vesk_sim_poke32(hal->regs, hal->RegOffset(8, 39), 0x5170);
    EXPECT_EQ(vpu_get_product_code(&core->ctx), 0x5170u);

    // The busy status shows the written value after a few reads.
    int hidden = 4;
    vesk_sim_reg_model(
        hal->regs, busy,
        [](void *n, vesk_sim_window *, uint64_t, unsigned, uint64_t stored) -> uint64_t {
            return (*static_cast<int *>(n))-- > 0 ? 0 : stored;
        },
        nullptr, &hidden);
    vesk_sim_journal_clear();
    write_vpu_register(26, 1, &core->ctx);
    EXPECT_EQ(vesk_sim_journal_count_for(hal->regs, busy, VESK_SIM_READ), 5u);
    EXPECT_FALSE(Logged("not same as write value"));
    vesk_sim_reg_model_remove(hal->regs, busy);
    // Now the value never appears. Each read moves the simulated clock on by 1 ms, so the check
    // reaches its time limit without waiting in real time.
    vesk_sim_reg_model(
        hal->regs, busy,
        [](void *, vesk_sim_window *, uint64_t, unsigned, uint64_t) -> uint64_t {
            vesk_sim_clock_advance_ns(1000000);
            return 0;
        },
        nullptr, nullptr);
    write_vpu_register(26, 1, &core->ctx);
    EXPECT_TRUE(Logged("read entry 0x1a value 0x0 not same as write value 0x1"));

    // FIO: the control word never shows done.
    vesk_sim_journal_clear();
    EXPECT_EQ(ReadVpuFIORegister(0x12345, &core->ctx), 0xffffffffu);
    // Only the low 16 bits of the address reach the control word: 0x12345 becomes 0x2345. Bit 16
    // marks a write, so an address that is too wide must not spill into it and turn the read into
    // a write.
    EXPECT_EQ(vesk_sim_peek32(hal->regs, ctrl), 0x2345u);
    // The poll gives up after 100 reads and returns all ones.
    EXPECT_EQ(vesk_sim_journal_count_for(hal->regs, ctrl, VESK_SIM_READ), 100u);
    // From now on bit 31, the done bit, appears after a few polls, so the accesses below complete.
    vesk_sim_reg_poll_completes(hal->regs, ctrl, 0x80000000u, 0x80000000u, 3);
    vesk_sim_poke32(hal->regs, data, 0xfeed);
    EXPECT_EQ(ReadVpuFIORegister(0x10, &core->ctx), 0xfeedu);
    EXPECT_EQ(WriteVpuFIORegister(0x20, 0xbeef, &core->ctx) & 0x80000000u, 0x80000000u);
    EXPECT_EQ(vesk_sim_peek32(hal->regs, data), 0xbeefu);
    // The done bit is masked off. What remains is the write mark in bit 16 and the address:
    // 0x10000 | 0x20.
    EXPECT_EQ(vesk_sim_peek32(hal->regs, ctrl) & 0x7fffffffu, 0x10020u);

    // A core without a register module: the failure value and a message.
    core->ctx.core_idx = 6;
    // A plain register read fails with 0xffff, unlike the FIO read above with its 32 ones. The
    // index is logged in hexadecimal: 27 is 1b.
    EXPECT_EQ(read_vpu_register(27, &core->ctx), 0xFFFFu);
    EXPECT_TRUE(Logged("read_vpu_register 1b fail"));
    write_vpu_register(27, 1, &core->ctx);
    EXPECT_TRUE(Logged("write_vpu_register 1b fail"));
}

TEST_F(VpuBufferTest, FirmwareCreateRecordsTheCodecIndex)
{
    core->ctx.product_code = VPU_PRODUCT_WAVE677;
    uint64_t ok = hal->RegOffset(8, 431), reason = hal->RegOffset(8, 432), index = hal->RegOffset(8, 456);
    vpu_sync_cmd_info_t cmd = {};
    // Type 60 is the create command on this core; the codec given with it is what ends up in the
    // pool.
    cmd.cmd_type = 60;
    cmd.codec = 0x0c;
    // The success register still reads zero, so the create counts as failed and the reason is
    // logged. The instance's pool words must stay untouched.
    vesk_sim_poke32(hal->regs, reason, 0x77);
    vpu_special_handle_sync_command(&cmd, &core->ctx, 3);
    EXPECT_TRUE(Logged("create inst failed FAIL_REASON=0x77"));
    EXPECT_EQ(core->InstWord(3, VPU_INST_CODEC_MODE), 0u);

    vesk_sim_poke32(hal->regs, ok, 1);
    vesk_sim_poke32(hal->regs, index, 5);
    // A completion left over from an earlier user of slot 5. The slot is chosen by the codec index
    // the firmware returned (5), not by the instance number (3).
    uint32_t stale = 1;
    kt4n_vesk_kfifo_in(core->ctx.intr_kfifo[5], &stale, sizeof(stale));
    vpu_special_handle_sync_command(&cmd, &core->ctx, 3);
    EXPECT_EQ(core->InstWord(3, VPU_INST_CODEC_MODE), 0x0cu);
    EXPECT_EQ(core->InstWord(3, VPU_INST_CODEC_INDEX), 5u);
    // Emptied by the create, since the new instance would otherwise take the old completion for
    // its own.
    EXPECT_TRUE(kt4n_vesk_kfifo_is_empty(core->ctx.intr_kfifo[5]));
}

} // namespace
