// The first-fit block-list allocator.
#include "hal_fixture.h"

#include <vector>

namespace halt {
namespace {

// Tests a first-fit allocator that keeps its range as a doubly linked list of blocks. The caller
// owns the head and tail records; after init_block the tail holds the whole free range, v_alloc
// splits records off in front of what remains free, and v_free merges free neighbours. The
// BlockList fixture holds one such list with its lock, and blocks() turns it into Blk values after
// checking links and coverage. Tests compare that picture and the number of live records. An
// address of 0 means that an allocation failed.
struct Blk {
    uint64_t addr, size;
    bool busy;
    bool operator==(const Blk &o) const { return addr == o.addr && size == o.size && busy == o.busy; }
};

// Lets a failed comparison print blocks in hex instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Blk &b)
{
    return os << std::hex << "{" << b.addr << "," << b.size << (b.busy ? ",busy}" : ",free}");
}

class BlockList : public HalTest {
protected:
    void SetUp() override
    {
        HalTest::SetUp();
        dev_ = vesk_sim_device_create("gpu0", nullptr);
        lock_ = kt4n_vesk_spinlock_alloc();
        ASSERT_EQ(init_block(dev_, &head_, &tail_, kBase, kSize), 1);
        // Taken after the device, lock and list exist, so records() counts only block records
        // allocated since.
        live_ = vesk_sim_alloc_live();
    }
    void TearDown() override
    {
        // The records go first, while the head and tail they hang on are still in use by the
        // fixture.
        free_records(head_, tail_);
        kt4n_vesk_spinlock_free(lock_);
        vesk_sim_device_destroy(dev_);
        HalTest::TearDown();
    }
    // Block records left in a list belong to its owner.
    static void free_records(struct kt4n_hal_vram_block &head, struct kt4n_hal_vram_block &tail)
    {
        // The walk stops at the tail, which is embedded in its owner and must not be passed to
        // kfree.
        for (struct kt4n_hal_vram_block *b = head.next; b && b != &tail;) {
            // The next pointer has to be read before the record holding it is freed.
            struct kt4n_hal_vram_block *n = b->next;
            kt4n_vesk_kfree(b);
            b = n;
        }
        head.next = &tail;
    }
    uint64_t alloc(uint64_t size) { return v_alloc(size, &head_, lock_); }
    int release(uint64_t addr) { return v_free(addr, dev_, &head_, &tail_, lock_); }
    // The blocks in list order; checks the links and that they tile the range.
    std::vector<Blk> blocks()
    {
        std::vector<Blk> out;
        uint64_t at = kBase;
        const struct kt4n_hal_vram_block *prev = &head_;
        // The loop ends on a null next pointer, so the tail must be the last block; prev then
        // still points to it for the check below.
        for (const struct kt4n_hal_vram_block *b = head_.next; b; prev = b, b = b->next) {
            EXPECT_EQ(b->prev, prev);
            // Each block must start where the one before ended, which rules out gaps and overlaps.
            EXPECT_EQ(b->addr, at);
            at += b->size;
            out.push_back({b->addr, b->size, b->busy != 0});
        }
        EXPECT_EQ(prev, &tail_);
        EXPECT_EQ(at, kBase + kSize);
        return out;
    }
    long records() const { return vesk_sim_alloc_live() - live_; }

    // 0x10000 bytes are 16 pages of 0x1000, the size most tests allocate.
    static constexpr uint64_t kBase = 0x100000, kSize = 0x10000;
    struct kt4n_hal_vram_block head_ = {}, tail_ = {};
    struct vesk_spinlock *lock_ = nullptr;
    long live_ = 0;
};

TEST_F(BlockList, FirstFitSplitsAndReuses)
{
    EXPECT_EQ(alloc(0x1000), 0x100000u);
    EXPECT_EQ(alloc(0x2000), 0x101000u);
    EXPECT_EQ(alloc(0x1000), 0x103000u);
    EXPECT_EQ(release(0x101000), 1);
    // The hole at 0x101000 is 0x2000 long. Taking 0x800 and then 0x1000 leaves 0x800 at 0x102800,
    // too small for the next request, which therefore comes from the tail at 0x104000.
    EXPECT_EQ(alloc(0x800), 0x101000u); // the first hole that fits
    EXPECT_EQ(alloc(0x1000), 0x101800u);
    EXPECT_EQ(alloc(0x1000), 0x104000u); // the rest of the hole is too small
    std::vector<Blk> want = {{0x100000, 0x1000, true}, {0x101000, 0x800, true},  {0x101800, 0x1000, true},
                             {0x102800, 0x800, false}, {0x103000, 0x1000, true}, {0x104000, 0x1000, true},
                             {0x105000, 0xb000, false}};
    EXPECT_EQ(blocks(), want);
    EXPECT_EQ(records(), 6); // the tail is embedded
}

TEST_F(BlockList, ExactFitCreatesNoRecord)
{
    uint64_t a = alloc(0x4000);
    ASSERT_EQ(release(a), 1);
    // The release has merged everything back into the tail, so the next request covers one block
    // exactly and needs no split.
    long before = records();
    EXPECT_EQ(alloc(kSize), kBase); // the whole tail
    EXPECT_EQ(records(), before);
    EXPECT_TRUE(tail_.busy);
    EXPECT_EQ(alloc(1), 0u);
}

TEST_F(BlockList, FragmentationExhaustionAndFullRelease)
{
    std::vector<uint64_t> got;
    for (uint64_t a; (a = alloc(0x1000)) != 0;)
        got.push_back(a);
    // The sixteenth page is an exact fit and turns the tail itself busy.
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(lines(), 0u); // running out is for the caller to report
    // Frees every second page: eight pages of 4 KiB, each between busy ones.
    for (size_t i = 0; i < got.size(); i += 2)
        ASSERT_EQ(release(got[i]), 1);
    EXPECT_EQ(alloc(0x2000), 0u); // 32 KiB free, but no two pages together
    EXPECT_EQ(alloc(0x1000), got[0]);
    ASSERT_EQ(release(got[0]), 1);
    for (size_t i = 1; i < got.size(); i += 2)
        ASSERT_EQ(release(got[i]), 1); // each merges with both neighbours
    std::vector<Blk> whole = {{kBase, kSize, false}};
    EXPECT_EQ(blocks(), whole);
    // All fifteen records made by splitting must be gone again; the sixteenth page was the
    // embedded tail.
    EXPECT_EQ(records(), 0);
}

TEST_F(BlockList, ReleaseMergesInEveryOrder)
{
    // Each order of releasing three neighbours ends in one free tail.
    int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    // In order 0, 2, 1 the third block first joins the free tail, the first stays alone, and the
    // middle one then joins both sides.
    for (auto &order : orders) {
        uint64_t a[3];
        for (auto &x : a)
            x = alloc(0x1000);
        for (int i : order)
            ASSERT_EQ(release(a[i]), 1);
        std::vector<Blk> whole = {{kBase, kSize, false}};
        EXPECT_EQ(blocks(), whole) << order[0] << order[1] << order[2];
        EXPECT_EQ(records(), 0);
    }
    // a busy neighbour stops merging
    uint64_t a = alloc(0x1000), b = alloc(0x1000), c = alloc(0x1000);
    ASSERT_EQ(release(b), 1);
    std::vector<Blk> want = {{a, 0x1000, true}, {b, 0x1000, false}, {c, 0x1000, true}, {c + 0x1000, kSize - 0x3000, false}};
    EXPECT_EQ(blocks(), want);
}

TEST_F(BlockList, BadReleasesAreRefused)
{
    uint64_t a = alloc(0x1000);
    struct {
        // Only the exact start of a block is accepted: one address lies inside a busy block, one
        // is zero, and one is just past the range.
        uint64_t addr;
    } cases[] = {{a + 0x10}, {0}, {kBase + kSize}};
    for (const auto &c : cases) {
        vesk_sim_log_clear();
        EXPECT_EQ(release(c.addr), 0);
        char want[96];
        snprintf(want, sizeof want, "Free address 0x%llx is not in the link list", (unsigned long long)c.addr);
        EXPECT_EQ(level_of(want), 3) << want;
        EXPECT_GE(line("[hal_vram][v_free:"), 0);
    }
    // A null head is refused with 0 before any search.
    EXPECT_EQ(v_free(a, dev_, nullptr, &tail_, lock_), 0);
    EXPECT_EQ(init_block(dev_, nullptr, &tail_, 0, 1), 0);
    EXPECT_GE(line("block_first is NULL"), 0);
    EXPECT_EQ(init_block(dev_, &head_, nullptr, 0, 1), 0);
    EXPECT_GE(line("block_last is NULL"), 0);
}

TEST_F(BlockList, SearchStopsAtTenThousandBlocks)
{
    struct kt4n_hal_vram_block head = {}, tail = {};
    // With one-byte blocks, 20000 bytes are enough to build a list longer than the limit.
    ASSERT_EQ(init_block(dev_, &head, &tail, 0x10000000, 20000), 1);
    std::vector<uint64_t> got;
    for (int i = 0; i < 10001; i++)
        got.push_back(v_alloc(1, &head, lock_));
    // Its neighbours are busy, so the freed block stays in the list and the next one is still
    // number 10001.
    EXPECT_EQ(v_free(got[9999], dev_, &head, &tail, lock_), 1); // the 10000th block
    vesk_sim_log_clear();
    EXPECT_EQ(v_free(got[10000], dev_, &head, &tail, lock_), 0);
    EXPECT_EQ(level_of("vram link list is too large!10000 items"), 3);
    // TearDown frees only the fixture's own list, so this local one is released here.
    free_records(head, tail);
}

TEST_F(BlockList, AddressZeroIsNeverHandedOut)
{
    struct kt4n_hal_vram_block head = {}, tail = {};
    ASSERT_EQ(init_block(dev_, &head, &tail, 0, 0x4000), 1);
    // The range starts at 0, but 0 is the failure value, so the first page is left out and the
    // first address is 0x1000.
    EXPECT_EQ(v_alloc(0x1000, &head, lock_), 0x1000u);
    EXPECT_EQ(v_alloc(0x2000, &head, lock_), 0x2000u); // exactly what is left
    EXPECT_EQ(v_alloc(0x1000, &head, lock_), 0u);
    EXPECT_EQ(v_free(0x1000, dev_, &head, &tail, lock_), 1);
    EXPECT_EQ(v_free(0x2000, dev_, &head, &tail, lock_), 1);
    EXPECT_EQ(tail.addr, 0x1000u);
    // The skipped page never returns to the list: of 0x4000 bytes, 0x3000 remain after both
    // releases.
    EXPECT_EQ(tail.size, 0x3000u);
    EXPECT_EQ(head.next, &tail);
}

TEST_F(BlockList, ZeroSizeMissingLockAndRecordFailure)
{
    EXPECT_EQ(alloc(0), 0u);
    EXPECT_EQ(v_alloc(0x1000, &head_, nullptr), 0u);
    // Makes the allocation of the new block record fail; the request is smaller than the tail, so
    // a split needs one.
    vesk_sim_fail_alloc(0, 1);
    EXPECT_EQ(alloc(0x1000), 0u);
    char want[96];
    snprintf(want, sizeof want, "kt4n_vesk_kmalloc_kernel memory failed, size: %d", (int)sizeof(struct kt4n_hal_vram_block));
    EXPECT_EQ(level_of(want), 3);
    EXPECT_GE(line("[v_alloc: "), 0);
    std::vector<Blk> whole = {{kBase, kSize, false}};
    // All three failed requests must leave the list as it was, one free tail of full size.
    EXPECT_EQ(blocks(), whole);
}

TEST_F(BlockList, TraverseLogsEveryBlock)
{
    alloc(0x1000);
    // The walk starts at the block passed in, so the head is not logged: one busy block and the
    // free tail make two lines.
    v_traverse(dev_, head_.next, lock_);
    ASSERT_EQ(lines(), 2u);
    EXPECT_NE(std::string(vesk_sim_log_text(0)).find("V_BUSY 0x100000 0x1000"), std::string::npos);
    EXPECT_NE(std::string(vesk_sim_log_text(1)).find("V_FREE 0x101000 0xf000"), std::string::npos);
    EXPECT_EQ(vesk_sim_log_level(1), 4);
}

} // namespace
} // namespace halt
