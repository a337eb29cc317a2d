// The VRAM pool of DMA descriptors and the physical-memory resources.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "sim_board.h"

namespace {

using ktest::SimBoard;
using Chunk = kt4n_hal_dma_pool_chunk;

// Each test runs on a fresh simulated board. Open swaps the global dma_mem_block_size and builds
// the pool, the short helpers below drive it, and TearDown takes a non-null pool lock as the sign
// that there is a pool to tear down. Tests that never call Open therefore skip the leak and zone
// checks there and do their own where they need them.
class DmaPoolTest : public ::testing::Test {
protected:
    // A pool of `size` bytes (the mixed-memory size leaves room for it).
    void Open(uint64_t size)
    {
        // The block size is a global shared by all tests, so the old value is kept for TearDown to
        // put back.
        saved_block_size = dma_mem_block_size;
        dma_mem_block_size = size;
        // 64 MiB less the reserve of 0x300000 leaves 61 MiB, more than the 16 MiB or 4 MiB the
        // tests ask for, so `size` decides.
        hal->rec->chip.mixed_mem_size = 0x4000000;
        ASSERT_EQ(kt4n_hal_vram_dma_mem_pool_init(hal->dev), 0);
        ASSERT_NE(pool().table, nullptr);
        // Messages from init must not count in tests that look for or count log lines.
        vesk_sim_log_clear();
    }
    void SetUp() override
    {
        vesk_sim_reset();
        hal = new SimBoard();
        // Taken after the board is built, so its own allocations belong to the baseline. The
        // comparison in TearDown must come before the board is deleted.
        live = vesk_sim_alloc_live();
    }
    void TearDown() override
    {
        if (pool().lock) {
            kt4n_hal_vram_dma_mem_pool_deinit(hal->dev);
            // Buckets, chunks and the block list go with the pool, and the
            // whole DMA sub-zone is free again.
            EXPECT_EQ(vesk_sim_alloc_live(), live);
            // One request for the full length of the sub-zone can succeed only if the pool's block
            // came back and no other piece is still taken.
            uint64_t all = kt4n_hal_vram_alloc(hal->dev, &kDmaReq, 1, SimBoard::kDmaZoneLen, 0);
            EXPECT_NE(all, 0u);
            kt4n_hal_vram_free(hal->dev, &kDmaReq, all);
            dma_mem_block_size = saved_block_size;
        }
        delete hal;
    }
    kt4n_hal_dma_pool &pool() { return hal->rec->dma_pool; }
    // Bytes not yet handed to chunks. An idle chunk that keeps its memory still counts as taken
    // here.
    int Left() { return kt4n_vesk_atomic_read(&pool().left); }
    uint64_t Alloc(uint64_t size, Chunk **c) { return kt4n_hal_vram_dma_mem_pool_alloc(hal->dev, size, c); }
    void Free(uint64_t addr, Chunk *c) { kt4n_hal_vram_dma_mem_pool_free(hal->dev, addr, c); }
    // Null when the tree has no bucket of this size, so tests read its idle count only after an
    // allocation has created it.
    kt4n_hal_dma_pool_bucket *Bucket(uint64_t size) { return bucket_search(pool().table->root, size); }
    static bool Logged(const char *s) { return vesk_sim_log_find(s) >= 0; }

    static constexpr kt4n_hal_vram_request kDmaReq = {KT4N_VRAM_ROLE_DMA, 0, 0};
    SimBoard *hal = nullptr;
    long live = 0;
    uint64_t saved_block_size = 0;
};

constexpr uint64_t MiB = 1ull << 20;

TEST_F(DmaPoolTest, SizeComesFromTheSmallerLimit)
{
    // The pool gets the smaller of the block size and the mixed size less 0x300000. With 8 MiB
    // mixed that is 5 MiB, under the 16 MiB block; with 64 MiB mixed the block size wins. A mixed
    // size of 0 must not be subtracted from unsigned, or the huge result would make 16 MiB look
    // valid.
    struct Case {
        uint64_t block, mixed, expect; // expect 0: init fails
    } cases[] = {
        {16 * MiB, 64 * MiB, 16 * MiB},
        {16 * MiB, 8 * MiB, 8 * MiB - 0x300000},
        {16 * MiB, 0x300000, 0}, // nothing left after the reserve, and no wrap
        {16 * MiB, 0, 0},
    };
    uint64_t saved = dma_mem_block_size;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mixed);
        dma_mem_block_size = c.block;
        hal->rec->chip.mixed_mem_size = c.mixed;
        vesk_sim_log_clear();
        int r = kt4n_hal_vram_dma_mem_pool_init(hal->dev);
        if (!c.expect) {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(Logged("alloc vram for dma failed"));
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(pool().size, c.expect);
        EXPECT_EQ(Left(), (int)c.expect);
        // The device address and the kernel address of the pool must name the same byte of board
        // memory.
        EXPECT_EQ(hal->Mem(pool().dev_base), pool().va);
        // Each round ends without a pool, so the next init starts clean and the allocation count
        // below can be compared.
        kt4n_hal_vram_dma_mem_pool_deinit(hal->dev);
    }
    // Restored by hand because this test does not go through Open.
    dma_mem_block_size = saved;
    // Covers the refused inits too: they must release whatever they allocated before failing.
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(DmaPoolTest, ChunksAreGranularAndReused)
{
    // Far above the 8 MiB mark, so released chunks keep their memory and can be handed out again
    // as they are.
    Open(16 * MiB);
    Chunk *a = nullptr, *b = nullptr;
    uint64_t addr = Alloc(1, &a);
    ASSERT_NE(addr, 0u);
    // Sizes round up to a multiple of 64: 1, 33 and 64 all end in the 64-byte bucket.
    EXPECT_EQ(a->size, 64u);
    EXPECT_EQ(Left(), (int)(16 * MiB - 64));
    EXPECT_EQ(kt4n_hal_vram_dma_mem_pool_dev_paddr_to_virt_addr(hal->dev, addr), hal->Mem(addr));
    Free(addr, a);
    EXPECT_EQ(kt4n_vesk_atomic_read(&Bucket(64)->idle), 1);
    // 64 bytes take the same bucket, chunk and address; the block list is
    // not touched.
    EXPECT_EQ(Alloc(64, &b), addr);
    EXPECT_EQ(b, a);
    EXPECT_EQ(Left(), (int)(16 * MiB - 64));
    // A second chunk of the size while the first is busy.
    Chunk *c = nullptr;
    uint64_t addr2 = Alloc(33, &c);
    EXPECT_NE(addr2, addr);
    EXPECT_NE(c, a);
    // Both chunks of the bucket are now out, so its idle count is 0. It rises by one with each
    // release below.
    EXPECT_EQ(kt4n_vesk_atomic_read(&Bucket(64)->idle), 0);
    Free(addr, a);
    Free(addr2, c);
    EXPECT_EQ(kt4n_vesk_atomic_read(&Bucket(64)->idle), 2);
}

TEST_F(DmaPoolTest, BestFitAmongIdleBuckets)
{
    Open(16 * MiB);
    Chunk *c128 = nullptr, *c256 = nullptr, *got = nullptr;
    ASSERT_NE(Alloc(128, &c128), 0u); // stays busy: its bucket has no idle chunk
    uint64_t a256 = Alloc(256, &c256);
    ASSERT_NE(a256, 0u);
    Free(a256, c256);
    // 100 rounds up to 128, but that bucket has nothing idle. The next larger bucket with an idle
    // chunk, 256, serves the request, and no new 128-byte chunk is cut from the block.
    EXPECT_EQ(Alloc(100, &got), a256);
    EXPECT_EQ(got, c256);
    Free(a256, got);
    Free(c128->addr, c128);
}

TEST_F(DmaPoolTest, BelowLowWaterReleasesGiveMemoryBack)
{
    Open(4 * MiB); // always below the 8 MiB mark
    Chunk *c = nullptr;
    uint64_t addr = Alloc(4096, &c);
    ASSERT_NE(addr, 0u);
    // The flag is set when the chunk is handed out and marks that its release returns the memory
    // to the block, not just the chunk to its bucket.
    EXPECT_TRUE(kt4n_vesk_test_bit(KT4N_HAL_DMA_CHUNK_GIVE_BACK, &c->flags));
    EXPECT_EQ(Left(), (int)(4 * MiB - 4096));
    Free(addr, c);
    EXPECT_EQ(Left(), (int)(4 * MiB));
    // Reading c after the release is valid because the chunk record stays with its bucket; just
    // its address is cleared.
    EXPECT_EQ(c->addr, 0u);
    Chunk *again = nullptr;
    EXPECT_NE(Alloc(4096, &again), 0u);
    // The same record is used again with newly allocated memory. The address may differ from the
    // first one, so the release below takes it from the chunk.
    EXPECT_EQ(again, c);
    EXPECT_EQ(Left(), (int)(4 * MiB - 4096));
    Free(again->addr, again);
}

TEST_F(DmaPoolTest, BadRequestsAndReleasesChangeNothing)
{
    Open(4 * MiB);
    Chunk *c = nullptr;
    EXPECT_EQ(Alloc(0, &c), 0u);
    EXPECT_EQ(Alloc(4 * MiB + 1, &c), 0u); // beyond the pool
    // In 64-bit arithmetic, rounding ~0 up to a multiple of 64 gives 0, which would slip under the
    // pool size. The check has to come before the rounding.
    EXPECT_EQ(Alloc(~0ull, &c), 0u);       // would wrap when rounded
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(vesk_sim_log_count_matching("invalid params"), 3u);

    uint64_t addr = Alloc(64, &c);
    ASSERT_NE(addr, 0u);
    int left = Left();
    vesk_sim_log_clear();
    // A release must name the chunk and its own address. A mismatch is refused, and the chunk
    // stays busy.
    Free(addr + 64, c); // wrong address
    Free(addr, nullptr);
    EXPECT_EQ(vesk_sim_log_count_matching("invalid priv"), 2u);
    EXPECT_EQ(Left(), left);
    EXPECT_EQ(kt4n_vesk_atomic_read(&Bucket(64)->idle), 0);
    Free(addr, c);
    vesk_sim_log_clear();
    Free(addr, c); // a second release would count the chunk idle twice
    EXPECT_TRUE(Logged("invalid priv"));
    // This pool is below the mark, so the chunk's memory has gone back, yet its record still
    // counts as idle, and once only.
    EXPECT_EQ(kt4n_vesk_atomic_read(&Bucket(64)->idle), 1);

    // Addresses outside the pool have no kernel address.
    EXPECT_EQ(kt4n_hal_vram_dma_mem_pool_dev_paddr_to_virt_addr(hal->dev, pool().dev_base - 1), nullptr);
    // The range is half open: dev_base + size is the first byte past the pool.
    EXPECT_EQ(kt4n_hal_vram_dma_mem_pool_dev_paddr_to_virt_addr(hal->dev, pool().dev_base + pool().size), nullptr);
}

TEST_F(DmaPoolTest, ExhaustedPoolFailsCleanly)
{
    Open(4 * MiB);
    Chunk *big = nullptr, *more = nullptr;
    // One chunk takes the whole pool, so not even 64 bytes remain for the next request.
    uint64_t a = Alloc(4 * MiB, &big);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(Alloc(64, &more), 0u);
    EXPECT_TRUE(Logged("create bucket-0x40 failed"));
    EXPECT_EQ(Bucket(64), nullptr); // no half-built bucket stays in the tree
    Free(a, big);                   // gives its memory back: below the mark
    // Only success matters here. A larger idle chunk may serve a smaller request, so `more` can be
    // the same record as `big`.
    EXPECT_NE(Alloc(64, &more), 0u);
    Free(more->addr, more);
}

// Height of a subtree, checking the AVL rule and the order on the way.
int CheckedHeight(const kt4n_hal_dma_pool_bucket *b, uint64_t lo, uint64_t hi)
{
    // An empty subtree has height 0, so a leaf has height 1.
    if (!b)
        return 0;
    EXPECT_GE(b->size, lo);
    EXPECT_LT(b->size, hi);
    // Everything on the left must be smaller than this bucket and nothing on the right may be. The
    // bounds narrow on the way down, so a bucket misplaced under a distant ancestor is caught too.
    int l = CheckedHeight(b->left, lo, b->size), r = CheckedHeight(b->right, b->size, hi);
    EXPECT_LE(std::abs(l - r), 1) << "at bucket " << b->size;
    EXPECT_EQ((int)b->height, 1 + std::max(l, r));
    // Returns the height worked out from the children, not the stored one, so a wrong stored
    // height does not distort the checks further up.
    return 1 + std::max(l, r);
}

TEST_F(DmaPoolTest, AscendingSizesKeepTheTreeBalanced)
{
    Open(16 * MiB);
    constexpr int n = 200;
    // All chunks stay busy until the tree is checked. An idle one could serve a later request and
    // keep its bucket from being created.
    std::vector<Chunk *> chunks(n);
    for (int i = 0; i < n; i++)
        ASSERT_NE(Alloc(64ull * (i + 1), &chunks[i]), 0u);
    int h = CheckedHeight(pool().table->root, 0, ~0ull);
    // Without rotations, 200 ascending sizes would form a chain of height 200. The AVL bound for n
    // = 200 is 1.45 * log2(202), about 11.1, so at most 11.
    EXPECT_LE(h, (int)(1.45 * std::log2(n + 2)));
    for (Chunk *c : chunks)
        Free(c->addr, c);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(kt4n_vesk_atomic_read(&Bucket(64ull * (i + 1))->idle), 1);
}

// Readers of the tree run while new sizes rotate it; every chunk handed out
// is held by one caller only.
TEST_F(DmaPoolTest, ConcurrentCallersNeverShareAChunk)
{
    Open(16 * MiB);
    std::atomic<int> bad{0};
    auto worker = [&](int id) {
        for (int i = 0; i < 300; i++) {
            Chunk *c = nullptr;
            // Sizes run from 64 to 2560 bytes. 7 and 40 share no factor, so each thread passes
            // through all 40 sizes every 40 rounds, and id shifts where it starts: thread 1 begins
            // with 896 bytes, thread 2 with 1728.
            uint64_t size = 64ull * (1 + (i * 7 + id * 13) % 40);
            uint64_t a = Alloc(size, &c);
            // Each thread holds one chunk at a time, at most 10240 bytes for all four, so a
            // refusal cannot be put down to a full pool and counts as an error.
            if (!a) {
                bad++;
                continue;
            }
            // volatile keeps the compiler from assuming that the bytes just written are still
            // there; the second loop has to read memory to notice another thread's id.
            auto *p = static_cast<volatile uint8_t *>(kt4n_hal_vram_dma_mem_pool_dev_paddr_to_virt_addr(hal->dev, a));
            for (uint64_t k = 0; k < size; k += 64)
                p[k] = (uint8_t)id;
            for (uint64_t k = 0; k < size; k += 64)
                if (p[k] != (uint8_t)id)
                    bad++;
            Free(a, c);
        }
    };
    std::vector<std::thread> t;
    for (int id = 1; id <= 4; id++)
        t.emplace_back(worker, id);
    for (auto &th : t)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    // The threads have been joined, so the tree can be walked without a lock.
    CheckedHeight(pool().table->root, 0, ~0ull);
}

// ---- physical-memory resources ----

struct PmrCalls {
    std::vector<std::vector<uint64_t>> calls; // op, role, heap, size, cpu_access
    kt4n_hal_pmr_ops ops{};
    PmrCalls()
    {
        // The lambdas capture nothing, as they must convert to plain function pointers. They reach
        // the recorder through the context argument. The odd return values 7 and 9 show that the
        // result is passed on unchanged.
        ops.alloc = [](void *c, uint32_t role, uint32_t heap, uint64_t size, uint8_t cpu, void **h) {
            static_cast<PmrCalls *>(c)->calls.push_back({'a', role, heap, size, cpu});
            *h = c;
            return 7;
        };
        ops.free = [](void *c, uint32_t role, uint32_t heap, uint8_t cpu, void *) {
            static_cast<PmrCalls *>(c)->calls.push_back({'f', role, heap, 0, cpu});
            return 9;
        };
        // ops points back at this object, so it must not be copied or moved while a zone uses it.
        ops.ctx = this;
    }
};

TEST_F(DmaPoolTest, PhysmemForwardsToTheZoneCallbacks)
{
    PmrCalls pmr;
    kt4n_hal_vram_zone &z = hal->rec->vram_layout.zones[0];
    z.pmr_ops = &pmr.ops;
    z.dpu_heap_index[3] = 5;
    void *h = nullptr;
    kt4n_hal_vram_request dpu = {KT4N_VRAM_ROLE_DPU, 3, 0}, gpu = {KT4N_VRAM_ROLE_GPU, 0, 0};
    EXPECT_EQ(kt4n_hal_physmem_alloc(hal->dev, &dpu, 100, 1, &h), 7);
    EXPECT_EQ(kt4n_hal_physmem_free(hal->dev, &gpu, 0, h), 9);
    // The DPU request of 100 bytes is rounded up to 4096, and its id 3 becomes heap 5 through
    // dpu_heap_index. The GPU request goes to heap 0. A free carries no size, hence the 0.
    std::vector<std::vector<uint64_t>> want = {{'a', 1, 5, 4096, 1}, {'f', 0, 0, 0, 0}};
    EXPECT_EQ(pmr.calls, want);

    struct Case {
        kt4n_hal_vram_request req;
        const char *msg;
    } refused[] = {
        {{KT4N_VRAM_ROLE_DPU, 8, 0}, "DPU role id is error,Wrong value = 8"},
        {{KT4N_VRAM_ROLE_DMA, 0, 0}, "DMA and Audio do not support Phys mem reousrce Alloc"},
        {{KT4N_VRAM_ROLE_AUDIO, 0, 0}, "DMA and Audio do not support Phys mem reousrce Alloc"},
        {{7, 0, 0}, "invalid vram role:7"},
    };
    for (const Case &c : refused) {
        vesk_sim_log_clear();
        // A refused request returns 0 and must not reach the callback; the call count of 2 further
        // down confirms it for all of them.
        EXPECT_EQ(kt4n_hal_physmem_alloc(hal->dev, &c.req, 4096, 0, &h), 0);
        EXPECT_TRUE(Logged(c.msg)) << c.msg;
    }
    EXPECT_EQ(kt4n_hal_physmem_alloc(hal->dev, &gpu, 0, 0, &h), 0);
    EXPECT_EQ(kt4n_hal_physmem_alloc(hal->dev, &gpu, ~0ull, 0, &h), 0); // would wrap when rounded
    EXPECT_EQ(pmr.calls.size(), 2u);
    // pmr is local to this test, so the zone must drop its pointer before the test returns. It
    // also sets up the last case, a zone with no callbacks.
    z.pmr_ops = nullptr;
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_hal_physmem_alloc(hal->dev, &gpu, 4096, 1, &h), 0);
    EXPECT_TRUE(Logged("it is mismatch.cpu_access:1"));
}

TEST_F(DmaPoolTest, KernelMappingsOfOneOrManyPieces)
{
    uint64_t base = hal->VpuZoneDev();
    uint64_t one[] = {base};
    kt4n_hal_physmem_desc d = {one, 1, 8192, KT4N_HAL_PHYSMEM_LOCAL};
    for (uint32_t mode : {KT4N_HAL_CACHE_UNCACHED, KT4N_HAL_CACHE_WC, KT4N_HAL_CACHE_UNCACHED_ALT}) {
        kt4n_hal_physmem_mapping *m = kt4n_hal_physmem_kernel_mapping(hal->dev, &d, mode);
        ASSERT_NE(m, nullptr) << mode;
        EXPECT_EQ(m->vaddr, hal->Mem(base));
        // One contiguous piece needs no page list, so pages stays 0 even though the mapping covers
        // 8192 bytes.
        EXPECT_EQ(m->pages, 0u);
        EXPECT_EQ(m->size, 8192u);
        kt4n_hal_physmem_kernel_unmapping(hal->dev, m);
    }
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_hal_physmem_kernel_mapping(hal->dev, &d, 3), nullptr);
    // The second message is searched for from the position of the first, so their order is checked
    // as well.
    EXPECT_GE(vesk_sim_log_find_from(vesk_sim_log_find("unexpected cpu cache mode"),
                                     "mapping lma failed, mapping_flags: 3, phys_contig: 1"),
              0);

    // The three pages happen to be adjacent, so the mapping can be compared with the board memory
    // at base.
    uint64_t pages[] = {base, base + 4096, base + 8192};
    kt4n_hal_physmem_desc many = {pages, 3, 3 * 4096, KT4N_HAL_PHYSMEM_LOCAL};
    kt4n_hal_physmem_mapping *m = kt4n_hal_physmem_kernel_mapping(hal->dev, &many, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pages, 3u);
    EXPECT_EQ(m->vaddr, hal->Mem(base));
    kt4n_hal_physmem_kernel_unmapping(hal->dev, m);

    vesk_sim_log_clear();
    kt4n_hal_physmem_desc other = {one, 1, 4096, KT4N_HAL_PHYSMEM_OTHER};
    EXPECT_EQ(kt4n_hal_physmem_kernel_mapping(hal->dev, &other, 0), nullptr);
    // This memory type is turned down without a message, unlike the unknown type below.
    EXPECT_EQ(vesk_sim_log_count(), 0u);
    kt4n_hal_physmem_desc odd = {one, 1, 4096, 1};
    EXPECT_EQ(kt4n_hal_physmem_kernel_mapping(hal->dev, &odd, 0), nullptr);
    EXPECT_TRUE(Logged("unexpected memory type: 1"));
    kt4n_hal_physmem_desc no_pieces = {nullptr, 2, 4096, KT4N_HAL_PHYSMEM_LOCAL};
    EXPECT_EQ(kt4n_hal_physmem_kernel_mapping(hal->dev, &no_pieces, 0), nullptr);
    // Checked here because this test opens no pool, and TearDown looks at the count only when
    // there is one. Refused mappings must not leak either.
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

} // namespace
