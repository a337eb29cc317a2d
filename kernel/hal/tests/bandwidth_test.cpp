// The DMA bandwidth test on the drivers' simulated board: chunking, the
// copies it asks for, and what it frees on every path.
#include "sim_board.h"

extern "C" {
#include "hal_board.h"
}

#include <gtest/gtest.h>

#include <memory>

namespace {

using ktest::SimBoard;

// Each test starts from a reset simulator and its own jx5w board, so the request and allocation
// counts are not carried over from an earlier test.
class BandwidthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk_sim_reset();
        board_ = std::make_unique<SimBoard>(KT4N_CHIP_JX5W);
    }
    void TearDown() override
    {
        // The board goes first, while the simulator state it was built on still exists; the reset
        // then clears what is left.
        board_.reset();
        vesk_sim_reset();
    }
    std::unique_ptr<SimBoard> board_;
};

TEST_F(BandwidthTest, HostDirectionsCopyWholeChunks)
{
    for (uint32_t dir : {0u, 1u}) {
        SCOPED_TRACE(dir);
        vesk_sim_log_clear();
        // Both directions run on one board, so the DMA count is taken relative to this pass.
        size_t before = vesk_sim_dma_request_count();
        long live = vesk_sim_alloc_live();
        uint64_t bw = 1;
        // 5 MiB is rounded up to two chunks of 4 MiB (0x400000), hence the logged total of 8388608
        // bytes.
        EXPECT_EQ(kt4n_vesk_get_band_width(board_->dev, dir, 5ull << 20, 0, &bw), 0);
        ASSERT_EQ(vesk_sim_dma_request_count(), before + 1);
        const vesk_sim_dma_request *r = vesk_sim_dma_request_at(before);
        EXPECT_EQ(r->dir, int(dir));
        ASSERT_EQ(r->count, 2u);
        EXPECT_EQ(r->size[0], 0x400000);
        EXPECT_EQ(r->size[1], 0x400000);
        EXPECT_GE(vesk_sim_log_find("transferSize:8388608;"), 0);
        EXPECT_EQ(vesk_sim_alloc_live(), live) << "pages and arrays given back";
    }
    // The list grows over both passes: two directions with two chunks each make four.
    EXPECT_EQ(board_->vis.freed.size(), 4u) << "every VRAM chunk given back";
}

TEST_F(BandwidthTest, VramToVramCopiesOneRoundedSegment)
{
    uint64_t bw = 1;
    // 5000 bytes round up to two 4 KiB pages, 8192. Source and destination both lie in VRAM, so
    // two allocations are given back for one copy segment.
    EXPECT_EQ(kt4n_vesk_get_band_width(board_->dev, 2, 5000, 0, &bw), 0);
    ASSERT_EQ(vesk_sim_dma_request_count(), 1u);
    const vesk_sim_dma_request *r = vesk_sim_dma_request_at(0);
    EXPECT_EQ(r->dir, 2);
    ASSERT_EQ(r->count, 1u);
    EXPECT_EQ(r->size[0], 8192);
    EXPECT_EQ(board_->vis.freed.size(), 2u);
}

TEST_F(BandwidthTest, FailuresFreeWhatWasTaken)
{
    long live = vesk_sim_alloc_live();
    uint64_t bw = 1;
    // An unknown direction still returns 0, so the log line is what tells it from a finished test.
    EXPECT_EQ(kt4n_vesk_get_band_width(board_->dev, 3, 5ull << 20, 0, &bw), 0);
    EXPECT_GE(vesk_sim_log_find("test fail! unknown direction:3"), 0);
    EXPECT_EQ(vesk_sim_log_find("actually alloc"), -1) << "nothing allocated";

    board_->heap_full = true;
    // A full heap gives -33 in either direction that needs VRAM, while a failed host allocation
    // below gives -32.
    EXPECT_EQ(kt4n_vesk_get_band_width(board_->dev, 0, 9ull << 20, 0, &bw), -33);
    EXPECT_GE(vesk_sim_log_find("alloc vram failed"), 0);
    EXPECT_EQ(vesk_sim_alloc_live(), live);
    EXPECT_EQ(kt4n_vesk_get_band_width(board_->dev, 2, 4096, 0, &bw), -33);
    EXPECT_GE(vesk_sim_log_find("alloc vram failed, alloc times: 1"), 0);
    board_->heap_full = false;

    vesk_sim_fail_alloc(5, 1); // the second chunk's pages
    EXPECT_EQ(kt4n_vesk_get_band_width(board_->dev, 1, 9ull << 20, 0, &bw), -32);
    EXPECT_GE(vesk_sim_log_find("alloc mem failed"), 0);
    EXPECT_EQ(vesk_sim_alloc_live(), live);
    // The count is absolute: none of the four calls got as far as asking for a copy.
    EXPECT_EQ(vesk_sim_dma_request_count(), 0u);
}

} // namespace
