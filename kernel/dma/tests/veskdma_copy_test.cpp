// Copy services through the transfer-service model: the bytes that arrive,
// the segment lists handed on, what is mapped and released, and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "sim_board.h"

extern "C" {
#include "kt4n_veskdma.h"
#include "veskdma_utils.h"
}

namespace {

using ktest::SimBoard;

// Runs each test on a fresh simulator and board. The simulated transfer service records the
// requests it gets, so tests can check the segment lists as well as the bytes.
class VeskdmaCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk_sim_reset();
        vesk_sim_set_wait_grace_ms(0);
        hal = new SimBoard();
    }
    void TearDown() override { delete hal; }

    // The step of 7 makes neighbouring bytes differ, and the seed tells the data of different
    // tests apart.
    static std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = (uint8_t)(seed + i * 7);
        return v;
    }
    static uint64_t Addr(const void *p) { return (uint64_t)(uintptr_t)p; }
    static bool Logged(const char *s) { return vesk_sim_log_find(s) >= 0; }

    // A device address inside the visible VRAM, clear of the DMA sub-zone.
    static constexpr uint64_t kDev = SimBoard::kVramDevBase + 0x3200000;
    SimBoard *hal = nullptr;
};

TEST_F(VeskdmaCopyTest, SegmentListsMoveBytesInEveryDirection)
{
    std::vector<uint8_t> host = Pattern(3000, 1), back(3000, 0);
    // One host buffer is cut at byte 1000 and its parts go to separate places, so a mix-up of
    // segments or sizes would show in the bytes.
    uint64_t src[] = {Addr(host.data()), Addr(host.data() + 1000)};
    uint64_t dst[] = {kDev, kDev + 0x10000};
    int32_t size[] = {1000, 2000};
    ASSERT_EQ(kt4n_veskdma_memcpy(hal->dev, src, dst, size, 2, 0), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(kDev), host.data(), 1000), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(kDev + 0x10000), host.data() + 1000, 2000), 0);

    // One request for the whole list; the host side went through the mapper.
    ASSERT_EQ(vesk_sim_dma_request_count(), 1u);
    const vesk_sim_dma_request *r = vesk_sim_dma_request_at(0);
    EXPECT_EQ(r->count, 2u);
    // The host address must have been replaced by its mapping, while the device address on the
    // other side passes through as it was.
    EXPECT_NE(r->src[0], src[0]);
    EXPECT_EQ(r->dst[1], dst[1]);
    EXPECT_EQ(vesk_sim_dma_maps_made(), 2u);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 0u);

    // The segments are listed in the opposite order on the way back, so the result is right only
    // if each size stays with its own addresses.
    uint64_t dsrc[] = {kDev + 0x10000, kDev};
    uint64_t ddst[] = {Addr(back.data() + 1000), Addr(back.data())};
    int32_t dsize[] = {2000, 1000};
    ASSERT_EQ(kt4n_veskdma_memcpy(hal->dev, dsrc, ddst, dsize, 2, 1), 0);
    EXPECT_EQ(back, host);

    // Device to device maps nothing.
    uint64_t s2 = kDev, d2 = kDev + 0x20000;
    int32_t n2 = 3000;
    ASSERT_EQ(kt4n_veskdma_memcpy(hal->dev, &s2, &d2, &n2, 1, 2), 0);
    // Only the first 1000 bytes at kDev were filled from host above, so only these are compared,
    // although 3000 are copied.
    EXPECT_EQ(std::memcmp(hal->Mem(kDev + 0x20000), hal->Mem(kDev), 1000), 0);
    // Still the two mappings of each earlier copy, so this one added none.
    EXPECT_EQ(vesk_sim_dma_maps_made(), 4u);
    EXPECT_EQ(vesk_sim_dma_bad_requests(), 0u);
}

TEST_F(VeskdmaCopyTest, FailuresReleaseEverythingAndReportNonZero)
{
    std::vector<uint8_t> host = Pattern(64, 3);
    uint64_t src[] = {Addr(host.data()), Addr(host.data() + 32)};
    uint64_t dst[] = {kDev, kDev + 32};
    int32_t size[] = {32, 32};
    // Taken once the test's own vectors exist; the last check compares against it, so any failure
    // path below that leaked would show.
    long live = vesk_sim_alloc_live();

    // The second mapping fails: nothing is transferred.
    vesk_sim_dma_fail_map_after(1);
    EXPECT_NE(kt4n_veskdma_memcpy(hal->dev, src, dst, size, 2, 0), 0);
    EXPECT_EQ(vesk_sim_dma_request_count(), 0u);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 0u);

    // The service refuses the list: its result comes back.
    vesk_sim_dma_fail_next_transfer(-16);
    EXPECT_EQ(kt4n_veskdma_memcpy(hal->dev, src, dst, size, 2, 0), -16);
    EXPECT_TRUE(Logged("kt4n_hal_dma_transfer failed, (error--16 dir-0 cnt-2)"));
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 0u);

    vesk_sim_dma_fail_next_transfer(-5);
    // The service's own error, -5, is handed back as it is; the failed allocation below gives a
    // positive 5 instead.
    EXPECT_EQ(kt4n_veskdma_transfer_fast(hal->dev, dst, dst, size, 2, 2), -5);
    EXPECT_TRUE(Logged("kt4n_hal_dma_transfer failed\n"));

    // No memory for the mapped-address array or the completion.
    vesk_sim_fail_alloc(0, 1);
    EXPECT_NE(kt4n_veskdma_memcpy(hal->dev, src, dst, size, 2, 0), 0);
    EXPECT_TRUE(Logged("alloc memory failed"));
    vesk_sim_fail_alloc(0, 1);
    EXPECT_EQ(kt4n_veskdma_transfer_fast(hal->dev, dst, dst, size, 2, 2), 5);
    EXPECT_TRUE(Logged("alloc dma completion event failed"));
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

// A transfer that does not finish in 60 s: the call fails, but what the
// transfer service may still use stays alive until it calls back, and is
// freed then (the mapping itself stays: the caller may have reused the memory).
TEST_F(VeskdmaCopyTest, TimedOutTransferKeepsItsMappingsAndCompletionUntilItCompletes)
{
    std::vector<uint8_t> host = Pattern(16, 5);
    uint64_t src = Addr(host.data()), dst = kDev;
    int32_t size = 16;
    // The service accepts transfers but holds back their completion, so the waits below can end
    // only by timeout.
    vesk_sim_dma_set_completion(VESK_SIM_DMA_COMPLETE_LATER);
    long live = vesk_sim_alloc_live();
    uint64_t t0 = vesk_sim_clock_ns();
    EXPECT_NE(kt4n_veskdma_memcpy(hal->dev, &src, &dst, &size, 1, 0), 0);
    // Measured on the simulated clock: at least 60 s have to pass there before the call gives up.
    EXPECT_GE(vesk_sim_clock_ns() - t0, 60000000000ull);
    EXPECT_TRUE(Logged("dma transfer timeout"));
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 1u);
    // Device to device has no mapping to keep, so what this second call leaves behind is the
    // memory its late callback will use.
    EXPECT_NE(kt4n_veskdma_transfer_fast(hal->dev, &dst, &dst, &size, 1, 2), 0);
    EXPECT_GT(vesk_sim_alloc_live(), live);
    vesk_sim_dma_complete_late(); // must find its completion still there
    // Both transfers have called back by now, and the memory each had left is freed.
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(VeskdmaCopyTest, FastTransferHandsTheListsOnUnchanged)
{
    uint64_t src[] = {kDev, kDev + 0x100};
    uint64_t dst[] = {kDev + 0x1000, kDev + 0x1100};
    int32_t size[] = {0x80, 0x40};
    // Covers both source segments: the second starts at 0x100 and is 0x40 bytes long, so its last
    // byte arrives at offset 0x3f of the second destination.
    std::memset(hal->Mem(kDev), 0x5a, 0x200);
    ASSERT_EQ(kt4n_veskdma_transfer_fast(hal->dev, src, dst, size, 2, 2), 0);
    const vesk_sim_dma_request *r = vesk_sim_dma_request_at(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->src[1], src[1]);
    EXPECT_EQ(r->dst[0], dst[0]);
    EXPECT_EQ(r->size[1], 0x40);
    EXPECT_EQ(hal->Mem(kDev + 0x1100)[0x3f], 0x5a);
    // This path takes addresses that are ready for the device and maps nothing itself.
    EXPECT_EQ(vesk_sim_dma_maps_made(), 0u);
}

TEST_F(VeskdmaCopyTest, SegmentsSplitIntoPackets)
{
    // Packets do not cross from one segment into the next: sizes 10 and 4 with packets of 4 give
    // 4, 4, 2 and then 4. A packet size of 0 sends the segments whole.
    struct Case {
        std::vector<int32_t> sizes;
        int32_t packet;
        std::vector<int32_t> sent;
    } cases[] = {
        {{10, 4}, 4, {4, 4, 2, 4}},
        {{4, 4}, 4, {4, 4}},
        {{9, 1}, 0, {9, 1}},
        {{7}, 3, {3, 3, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.packet);
        // Requests pile up over the cases, so each case looks at the one that follows those
        // already made.
        size_t first = vesk_sim_dma_request_count();
        std::vector<uint64_t> src, dst;
        uint64_t at = 0;
        for (size_t k = 0; k < c.sizes.size(); k++) {
            src.push_back(kDev + at);
            dst.push_back(kDev + 0x100000 + at);
            at += 0x100;
        }
        std::vector<int32_t> sizes = c.sizes;
        ASSERT_EQ(kt4n_veskdma_split_packet_and_memcpy(hal->dev, src.data(), dst.data(), sizes.data(),
                                                       (uint32_t)sizes.size(), 2, c.packet),
                  0);
        ASSERT_EQ(vesk_sim_dma_request_count(), first + 1);
        const vesk_sim_dma_request *r = vesk_sim_dma_request_at(first);
        ASSERT_EQ(r->count, c.sent.size());
        // Follows the expected packets through the segments. For sizes 10 and 4 the offsets are 0,
        // 4 and 8; after the third packet the offset is 10, the whole segment, so the fourth
        // starts at the next source address.
        uint64_t offset = 0;
        size_t seg = 0;
        for (size_t i = 0; i < c.sent.size(); i++) {
            EXPECT_EQ(r->size[i], c.sent[i]);
            EXPECT_EQ(r->src[i], src[seg] + offset);
            EXPECT_EQ(r->dst[i] - r->src[i], 0x100000u);
            offset += (uint64_t)c.sent[i];
            if ((int32_t)offset == c.sizes[seg]) {
                seg++;
                offset = 0;
            }
        }
    }
}

TEST_F(VeskdmaCopyTest, SplitRefusesBadArguments)
{
    uint64_t a = kDev;
    int32_t n = 8, neg[] = {-8, 100};
    uint64_t two[] = {kDev, kDev + 0x100};
    // In turn: no segments, no device, no source list and a negative packet size.
    EXPECT_EQ(kt4n_veskdma_split_packet_and_memcpy(hal->dev, &a, &a, &n, 0, 2, 4), -1);
    EXPECT_EQ(kt4n_veskdma_split_packet_and_memcpy(nullptr, &a, &a, &n, 1, 2, 4), -1);
    EXPECT_EQ(kt4n_veskdma_split_packet_and_memcpy(hal->dev, nullptr, &a, &n, 1, 2, 4), -1);
    EXPECT_EQ(kt4n_veskdma_split_packet_and_memcpy(hal->dev, &a, &a, &n, 1, 2, -4), -1);
    EXPECT_TRUE(Logged("[veskdma][kt4n_veskdma_split_packet_and_memcpy:"));
    // A size list whose packets do not add up is reported, not overrun.
    EXPECT_EQ(kt4n_veskdma_split_packet_and_memcpy(hal->dev, two, two, neg, 2, 2, 4), -1);
    // The sizes -8 and 100 total 92, or 23 packets of 4, while the second segment alone needs 25.
    // The call has to notice this before anything is sent.
    EXPECT_TRUE(Logged("split transfer data packet failed"));
    EXPECT_EQ(vesk_sim_dma_request_count(), 0u);
}

// A request split into more packets than one chunk holds goes out as several
// transfers of bounded size that still move every byte, in order.
TEST_F(VeskdmaCopyTest, SplitSendsManyPacketsInBoundedChunks)
{
    std::vector<uint8_t> host = Pattern(10000, 3);
    std::memcpy(hal->Mem(kDev), host.data(), host.size());
    uint64_t src = kDev, dst = kDev + 0x100000;
    int32_t size = 10000;
    long live = vesk_sim_alloc_live();
    // A packet size of 1 turns 10000 bytes into 10000 packets, sent as 4096, 4096 and 1808.
    ASSERT_EQ(kt4n_veskdma_split_packet_and_memcpy(hal->dev, &src, &dst, &size, 1, 2, 1), 0);
    ASSERT_EQ(vesk_sim_dma_request_count(), 3u);
    EXPECT_EQ(vesk_sim_dma_request_at(0)->count, 4096u);
    EXPECT_EQ(vesk_sim_dma_request_at(1)->count, 4096u);
    EXPECT_EQ(vesk_sim_dma_request_at(2)->count, 10000u - 2 * 4096u);
    // The second chunk carries on at the byte after the first, so the chunks neither overlap nor
    // leave a gap.
    EXPECT_EQ(vesk_sim_dma_request_at(1)->src[0], kDev + 4096);
    EXPECT_EQ(std::memcmp(hal->Mem(kDev + 0x100000), host.data(), host.size()), 0);
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(VeskdmaCopyTest, CompatEntryTranslatesBusAddresses)
{
    std::vector<uint8_t> host = Pattern(256, 9), back(256, 0);
    uint64_t cpu = SimBoard::kVramBarPhys + 0x3200000;
    // The same VRAM byte as seen over PCIe: its offset in the BAR is kept and the base exchanged.
    // The service must then be given kDev, the device's own address for it.
    uint64_t bus = cpu - SimBoard::kVramBarPhys + SimBoard::kVramPcieBase;
    uint64_t src = Addr(host.data());
    int32_t size = 256;
    ASSERT_EQ(kt4n_veskdma_compat_memcpy_sg(hal->dev, &src, &bus, &size, 1, 0), 0);
    EXPECT_EQ(vesk_sim_dma_request_at(0)->dst[0], kDev);
    EXPECT_EQ(std::memcmp(hal->Mem(kDev), host.data(), 256), 0);
    uint64_t dst = Addr(back.data());
    ASSERT_EQ(kt4n_veskdma_compat_memcpy_sg(hal->dev, &bus, &dst, &size, 1, 1), 0);
    EXPECT_EQ(back, host);

    // Device to device is refused with 1 before any request is made, so the count stays at the two
    // copies above.
    EXPECT_EQ(kt4n_veskdma_compat_memcpy_sg(hal->dev, &bus, &bus, &size, 1, 2), 1);
    EXPECT_TRUE(Logged(" not support dma_xfer_direction[2]"));
    EXPECT_EQ(vesk_sim_dma_request_count(), 2u);
}

TEST_F(VeskdmaCopyTest, SmallBarCopiesGoThroughTheBounceBufferInChunks)
{
    // One byte more than a 2 MiB chunk, which forces a second chunk of a single byte.
    const int32_t n = 0x200001;
    std::vector<uint8_t> host = Pattern(n, 11), back(n, 0);
    uint64_t dev = SimBoard::kVramDevBase + 0x2200000; // device-only side of the copy
    uint64_t src = Addr(host.data());
    int32_t size = n;
    ASSERT_EQ(kt4n_veskdma_memcpy_for_smallbar_sg(hal->dev, &src, &dev, &size, 1, 0), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(dev), host.data(), n), 0);
    // Two chunks, each host -> bounce (dir 0), then bounce -> VRAM (dir 2).
    ASSERT_EQ(vesk_sim_dma_request_count(), 4u);
    EXPECT_EQ(vesk_sim_dma_request_at(0)->size[0], 0x200000);
    EXPECT_EQ(vesk_sim_dma_request_at(1)->dir, 2);
    EXPECT_EQ(vesk_sim_dma_request_at(1)->dst[0], dev);
    EXPECT_EQ(vesk_sim_dma_request_at(2)->size[0], 1);
    EXPECT_EQ(vesk_sim_dma_request_at(3)->dst[0], dev + 0x200000);
    // The buffer between the two steps has to come from the DMA sub-zone, which the range check
    // confirms.
    uint64_t bounce = vesk_sim_dma_request_at(1)->src[0];
    EXPECT_GE(bounce, SimBoard::kVramDevBase + SimBoard::kDmaZone);
    EXPECT_LT(bounce, SimBoard::kVramDevBase + SimBoard::kDmaZone + SimBoard::kDmaZoneLen);

    uint64_t dst = Addr(back.data());
    ASSERT_EQ(kt4n_veskdma_memcpy_for_smallbar_sg(hal->dev, &dev, &dst, &size, 1, 1), 0);
    EXPECT_EQ(back, host);

    size_t before = vesk_sim_dma_request_count();
    // Exactly one chunk: two requests, with no empty chunk after it.
    size = 0x200000;
    ASSERT_EQ(kt4n_veskdma_memcpy_for_smallbar_sg(hal->dev, &src, &dev, &size, 1, 0), 0);
    EXPECT_EQ(vesk_sim_dma_request_count(), before + 2);
}

TEST_F(VeskdmaCopyTest, SmallBarPathFailures)
{
    uint64_t a = SimBoard::kVramDevBase + 0x2200000;
    int32_t size = 16;
    EXPECT_EQ(kt4n_veskdma_memcpy_for_smallbar_sg(hal->dev, &a, &a, &size, 1, 2), 4);
    EXPECT_TRUE(Logged("not support dir"));
    // With no segments the call succeeds even in a direction it would otherwise refuse, and
    // nothing is sent.
    EXPECT_EQ(kt4n_veskdma_memcpy_for_smallbar_sg(hal->dev, &a, &a, &size, 0, 2), 0);
    EXPECT_EQ(vesk_sim_dma_request_count(), 0u);

    // A chunk that fails ends the copy with its result.
    std::vector<uint8_t> host(16);
    uint64_t src = Addr(host.data());
    vesk_sim_dma_fail_next_transfer(-7);
    EXPECT_EQ(kt4n_veskdma_memcpy_for_smallbar_sg(hal->dev, &src, &a, &size, 1, 0), -7);
    EXPECT_TRUE(Logged("dma memcpy from"));

    // Every bounce buffer went back: the whole DMA sub-zone is free again.
    uint64_t whole = dma_alloc_vram(hal->dev, 0, SimBoard::kDmaZoneLen);
    EXPECT_NE(whole, 0u);
    dma_free_vram(hal->dev, 0, whole);

    // Holding the whole sub-zone leaves no room for a bounce buffer, so the copy must fail with -1
    // before it transfers anything.
    uint64_t taken = dma_alloc_vram(hal->dev, 0, SimBoard::kDmaZoneLen);
    EXPECT_EQ(kt4n_veskdma_memcpy_for_smallbar_sg(hal->dev, &src, &a, &size, 1, 0), -1);
    EXPECT_TRUE(Logged("alloc buffer from dma zone failed"));
    dma_free_vram(hal->dev, 0, taken);
}

} // namespace
