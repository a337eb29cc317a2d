/* VRAM tests of the jx8 SoC through the CPU-visible VRAM BAR: a quick
 * pattern test, a deep test of the whole BAR, and the PCIe DDR test whose
 * workers copy between system memory and VRAM windows. */
#include "jx8_soc_internal.h"

/* Writes patterns to VRAM through uncached mappings and reads them back, overwriting what was
   stored there. The quick and deep tests map PCI BAR 2, run in the caller's thread and return 1
   for a pass or 0 for a failure. The PCIe DDR test instead fills entries of the variant's ddr_work
   and starts one task per entry, so its return value only says that the tasks were started. Their
   verdicts arrive later as bits in the caller's result word. That word must stay valid until
   jx8_pcie_ddr_test_wait has collected the tasks. */
#define MODULE JX8_LOG_CHIP

#define QUICK_FIRST 0x4000000ull
#define QUICK_WORDS 256u
#define QUICK_SECOND_DELTA 0x4000000ull
/* First byte past the second window: 0x4000000 + 0x4000000 + 4 * 256 = 0x8000400, so the BAR has
   to be slightly longer than 128 MiB. */
#define QUICK_END (QUICK_FIRST + QUICK_SECOND_DELTA + 4ull * QUICK_WORDS)
#define READ_RETRIES 10
/* 2 GiB, the largest piece the deep test maps at once. The window count there is computed with a
   shift by 31, so the two must change together. */
#define DEEP_WINDOW 0x80000000ull
/* Both sparse strides have to stay multiples of 4, since each step is a 32-bit access. In a full 2
   GiB window this one (10 MiB) touches 205 words and the NE one (4 KiB) touches 524288. */
#define SPARSE_STRIDE 0xa00000ull
#define NE_SPARSE_STRIDE 0x1000ull
/* Block sizes for copy_check, which probes 32-bit words at block / 2 and block - 4; a size must be
   a multiple of 8 to keep these aligned. */
#define SMALL_BLOCK 2048u
#define BIG_BLOCK 5120u

/* ---- quick test ---------------------------------------------------------------- */

static int ddr_read_muti(kt4n_hal_rec *rec, const volatile void *addr)
{
    uint32_t v = kt4n_vesk_ioread32(addr);
    int first = v == JX8_TEST_WORD;
    for (int mismatches = 0; v != JX8_TEST_WORD;) {
        JX8_ERR(rec, MODULE, "ddr addr [%p], should:0x%x mismatch:0x%x, read times:%d", (const void *)addr,
                JX8_TEST_WORD, v, mismatches);
        /* Counts the first read too: a word that stays wrong is read 10 times and logged 10 times,
           numbered 0 to 9. */
        if (++mismatches >= READ_RETRIES)
            break;
        v = kt4n_vesk_ioread32(addr);
    }
    return first;
}

/* Alternates between the two windows, checking word i at 64 MiB and then word i at 128 MiB, and
   stops at the first bad word. Returns 1 for a pass and 0 for a bad word, a BAR that is too short
   or a failed mapping. */
int jx8_soc_quick_test(kt4n_hal_rec *rec)
{
    uint64_t phys = kt4n_vesk_pci_resource_start(rec->pdev, 2);
    /* Checked before mapping because the mapping is exactly vram_bar_len long. The last word
       tested starts at 0x80003fc and ends at QUICK_END. */
    if (rec->vram_bar_len < QUICK_END) {
        JX8_ERR(rec, MODULE, "vram bar len 0x%llx below the test range 0x%llx\n", (unsigned long long)rec->vram_bar_len,
                (unsigned long long)QUICK_END);
        JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, "ddr_test", "ddr test failed!");
        return 0;
    }
    uint8_t *base = kt4n_vesk_ioremap_nocache(phys, rec->vram_bar_len);
    if (!base) {
        JX8_ERR(rec, MODULE, "ddr_base is NULL!");
        return 0;
    }
    JX8_INFO(rec, MODULE, "ddr_base_phy: 0x%llx", (unsigned long long)phys);
    JX8_INFO(rec, MODULE, "ddr_base: %p", (void *)base);
    int ok = 1;
    for (uint32_t i = 0; i < QUICK_WORDS && ok; i++) {
        uint64_t off = QUICK_FIRST + 4ull * i;
        kt4n_vesk_iowrite32(JX8_TEST_WORD, base + off);
        ok = ddr_read_muti(rec, base + off);
        /* Needed besides the loop condition: without it the read of the second window would
           overwrite ok and could hide this failure. */
        if (!ok)
            break;
        kt4n_vesk_iowrite32(JX8_TEST_WORD, base + off + QUICK_SECOND_DELTA);
        ok = ddr_read_muti(rec, base + off + QUICK_SECOND_DELTA);
    }
    if (ok)
        JX8_LOG_AS(VESK_LOG_INFO, rec, MODULE, "ddr_test", "ddr test pass!");
    else
        JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, "ddr_test", "ddr test failed!");
    kt4n_vesk_iounmap(base);
    return ok;
}

/* NE maps the whole BAR and tests the two windows one after the other,
 * each with its own lines. */
#define NE_QUICK_SECOND 0x8000000ull

/* Tests 256 consecutive words from first and gives up at the first bad one. The at string is only
   the label in the log lines and has to be kept in step with first by the caller. */
static int ne_quick_window(kt4n_hal_rec *rec, uint8_t *base, uint64_t first, const char *at)
{
    JX8_LOG_AS(VESK_LOG_INFO, rec, MODULE, "ddr_test", "ddr test offset start %s!", at);
    for (uint32_t i = 0; i < QUICK_WORDS; i++) {
        uint8_t *word = base + first + 4ull * i;
        kt4n_vesk_iowrite32(JX8_TEST_WORD, word);
        if (!ddr_read_muti(rec, word)) {
            JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, "jx8_ne_quick_test", "ddr test failed!");
            return 0;
        }
    }
    JX8_LOG_AS(VESK_LOG_INFO, rec, MODULE, "ddr_test", "ddr test offset start %s pass!", at);
    return 1;
}

int jx8_ne_quick_test(kt4n_hal_rec *rec)
{
    uint64_t phys = kt4n_vesk_pci_resource_start(rec->pdev, 2);
    /* The length comes from the PCI resource here, not from rec->vram_bar_len as in
       jx8_soc_quick_test, and the same value bounds both the range check and the mapping. */
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, 2);
    if (len < NE_QUICK_SECOND + 4ull * QUICK_WORDS) {
        /* The second window would lie past the mapping. */
        JX8_ERR(rec, MODULE, "vram bar len 0x%llx below the test range 0x%llx\n", (unsigned long long)len,
                (unsigned long long)(NE_QUICK_SECOND + 4ull * QUICK_WORDS));
        return 0;
    }
    uint8_t *base = kt4n_vesk_ioremap_nocache(phys, len);
    if (!base) {
        JX8_ERR(rec, MODULE, "ddr_base is NULL!");
        return 0;
    }
    JX8_INFO(rec, MODULE, "ddr_base_phy: 0x%llx", (unsigned long long)phys);
    JX8_INFO(rec, MODULE, "ddr_base: %p", (void *)base);
    /* The && skips the 128M window once the 64M window has failed, so the log then has no start
       line for it. */
    int ok = ne_quick_window(rec, base, QUICK_FIRST, "64M") && ne_quick_window(rec, base, NE_QUICK_SECOND, "128M");
    if (ok)
        JX8_INFO(rec, MODULE, "ddr test pass!");
    kt4n_vesk_iounmap(base);
    return ok;
}

/* ---- deep test ----------------------------------------------------------------- */

/* Writes a running counter to every stride-th word of all windows, then
 * reads the words back: the number of mismatches. */
static uint32_t ddr_deep_test(kt4n_hal_rec *rec, uint8_t *const *bases, const uint64_t *sizes, uint32_t windows)
{
    /* A full run steps through every 32-bit word; a sparse run samples one word per stride, with
       the stride chosen by variant. */
    uint64_t stride = sparse_ddr_test ? (jx8_variant_of(rec)->ne ? NE_SPARSE_STRIDE : SPARSE_STRIDE) : 4;
    const char *tag = sparse_ddr_test ? "S" : "F";
    JX8_INFO(rec, MODULE, "[RW DDR] %s\n", sparse_ddr_test ? "space sparse" : "space full");
    /* The counter runs on from one window to the next instead of restarting. In a sparse run on 2
       GiB windows the first holds 0 to 204 and the second starts at 205, so two windows that reach
       the same memory show up as mismatches. */
    uint32_t n = 0, errors = 0;
    for (uint32_t w = 0; w < windows; w++) {
        JX8_INFO(rec, MODULE, "RW DDR offset:%lld(0x%llx) bar len:0x%llx(%lldM) \n", (long long)stride,
                 (unsigned long long)stride, (unsigned long long)sizes[w], (long long)(sizes[w] >> 20));
        /* The bound off + 4 leaves out a tail shorter than one word, so no access crosses the end
           of the mapping. */
        for (uint64_t off = 0; off + 4 <= sizes[w]; off += stride, n++) {
            JX8_DBG(rec, MODULE, "[Write DDR %s]\t[0x%llx]\t[%d(0x%x)]\n", tag, (unsigned long long)off, (int)n, n);
            kt4n_vesk_iowrite32(n, bases[w] + off);
            /* The delay dominates the run time: a full pass over one 2 GiB window makes 2^29
               accesses, about nine minutes of waiting, and the read pass takes as long again. */
            kt4n_vesk_udelay(1);
        }
    }
    JX8_INFO(rec, MODULE, "[Write DDR] finish\n");
    /* Reading starts only after every window is written, so a later write that disturbed an
       earlier word is caught. This loop must walk windows and offsets exactly as the write loop
       did, because k recreates the written values from the order alone. */
    uint32_t k = 0;
    for (uint32_t w = 0; w < windows; w++)
        for (uint64_t off = 0; off + 4 <= sizes[w]; off += stride, k++) {
            JX8_DBG(rec, MODULE, "[Read DDR %s]\t[0x%llx]\t[%d(0x%x)]\n", tag, (unsigned long long)off, (int)k, k);
            uint32_t v = kt4n_vesk_ioread32(bases[w] + off);
            if (v != k) {
                JX8_ERR(rec, MODULE, "%s R[0x%llx\t%d(0x%x)]\t!=\tW[0x%llx\t%d(0x%x)]\n", tag, (unsigned long long)off,
                        (int)v, v, (unsigned long long)off, (int)k, k);
                /* A mismatch is logged and counted but does not end the pass, so the log lists
                   every bad word. */
                errors++;
            }
            kt4n_vesk_udelay(1);
        }
    return errors;
}

/* Fixes the function name at jx8_soc_deep_test, which the variant's prefix then replaces, and
   expects a variable called rec in scope. */
#define DEEP_LOG(level, fmt, ...) JX8_LOG_AS(level, rec, MODULE, "jx8_soc_deep_test", fmt, ##__VA_ARGS__)

/* Splits the BAR into windows of at most 2 GiB, maps them all, and hands them together to
   ddr_deep_test. Returns 1 only when no word differed; a missing BAR, zero length, failed
   allocation or failed mapping gives 0. */
int jx8_soc_deep_test(kt4n_hal_rec *rec)
{
    DEEP_LOG(VESK_LOG_INFO, "[deep test] (ddr test) begin!");
    uint64_t phys = kt4n_vesk_pci_resource_start(rec->pdev, 2);
    if (!phys) {
        DEEP_LOG(VESK_LOG_ERR, "[deep test] (ddr test) get bar base failed!");
        return 0;
    }
    DEEP_LOG(VESK_LOG_INFO, "[deep test] (ddr test) bar base physical:0x%llx\n", (unsigned long long)phys);
    const struct jx8_variant *v = jx8_variant_of(rec);
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, 2);
    /* NE calls any difference a mismatch; the test never reaches past
     * the BAR, whichever length is the smaller. */
    if (rec->vram_bar_len < len || (v->ne && rec->vram_bar_len != len)) {
        DEEP_LOG(VESK_LOG_WARNING, "[deep test] (ddr test) bar len (%lld %lld) mismacth!", (long long)len,
                 (long long)rec->vram_bar_len);
        /* On the other branch len is already the smaller or equal one: when a non-NE record claims
           more than the PCI resource has, the resource length stands. */
        len = kt4n_vesk_min(len, rec->vram_bar_len);
    } else {
        DEEP_LOG(VESK_LOG_INFO, "[deep test] (ddr test) bar len (%lld %lld) macth!", (long long)len,
                 (long long)rec->vram_bar_len);
    }
    DEEP_LOG(VESK_LOG_INFO, "[deep test] (ddr test) test bar len:%lld ", (long long)len);
    if (v->deep_trace_level) {
        char fn[JX8_FUNC_NAME_MAX];
        kt4n_vesk_printk("%s%s:%d\n", v->deep_trace_level, jx8_func_name(rec, __func__, fn, sizeof(fn)), __LINE__);
    }
    /* Has to come before the window count, where len - 1 would wrap around for a length of 0. */
    if (!len) {
        DEEP_LOG(VESK_LOG_ERR, "[deep test] (ddr test) nothing to test, bar len is 0");
        DEEP_LOG(VESK_LOG_ERR, "[deep test] (ddr test) !!!\tFAIL\t!!!");
        return 0;
    }

    /* Rounds up to whole 2 GiB windows: 0x80000000 bytes give (0x7fffffff >> 31) + 1 = 1, and one
       byte more gives 2. */
    uint32_t windows = (uint32_t)(((len - 1) >> 31) + 1);
    DEEP_LOG(VESK_LOG_INFO, "[deep test] (ddr test) virtual zone number:%d ", (int)windows);
    /* The zeroed array matters for cleanup: if mapping stops halfway, the remaining entries are
       still NULL and the loop at out skips them. */
    uint8_t **bases = kt4n_vesk_kzalloc_array(windows, sizeof(*bases));
    if (!bases)
        DEEP_LOG(VESK_LOG_ERR, "[deep test] (ddr test) ddr_virtual_base space get failed!");
    uint64_t *sizes = kt4n_vesk_kzalloc_array(windows, sizeof(*sizes));
    if (!sizes)
        DEEP_LOG(VESK_LOG_ERR, "[deep test] (ddr test) ddr_virtual_base_size space get failed!");
    int result = 0;
    if (!bases || !sizes) {
        DEEP_LOG(VESK_LOG_ERR, "error paramater in (0x%p 0x%p %d)\n", (void *)bases, (void *)sizes, (int)windows);
        DEEP_LOG(VESK_LOG_ERR, "[deep test] (ddr test) !!!\tFAIL\t!!!");
        goto out;
    }

    uint64_t at = phys, left = len;
    for (uint32_t w = 0; w < windows; w++) {
        /* Every window but the last is a full 2 GiB; the last takes what is left. A BAR of 5 GiB
           becomes 2, 2 and 1 GiB. */
        sizes[w] = kt4n_vesk_min(left, DEEP_WINDOW);
        bases[w] = kt4n_vesk_ioremap_nocache(at, sizes[w]);
        if (!bases[w]) {
            DEEP_LOG(VESK_LOG_ERR, "[deep test] (ddr test) get virtual base failed!");
            goto out;
        }
        DEEP_LOG(VESK_LOG_INFO, "[deep test] (ddr test) bar base virtual:0x%p size:%lld\n", (void *)bases[w],
                 (long long)sizes[w]);
        at += sizes[w];
        left -= sizes[w];
    }

    uint32_t errors = ddr_deep_test(rec, bases, sizes, windows);
    if (errors) {
        DEEP_LOG(VESK_LOG_ERR, "DDR Test Error count:(%d)\n", (int)errors);
        DEEP_LOG(VESK_LOG_ERR, "[deep test] (ddr test) !!!\tFAIL\t!!!");
    } else {
        DEEP_LOG(VESK_LOG_INFO, "[deep test] (ddr test) !!!\tPASS\t!!!");
        result = 1;
    }
/* Shared exit for success and failure once allocation has been tried. bases itself may be NULL
   here, hence the test in the loop condition. */
out:
    for (uint32_t w = 0; bases && w < windows; w++)
        if (bases[w])
            kt4n_vesk_iounmap(bases[w]);
    kt4n_vesk_kfree(bases);
    kt4n_vesk_kfree(sizes);
    return result;
}

/* ---- PCIe DDR test ------------------------------------------------------------------ */

/* The VRAM window of a worker must lie inside the CPU-visible VRAM BAR; the
 * offset comes from the module glue's attribute file. */
static int window_in_vram(const kt4n_hal_rec *rec, uint64_t start, uint64_t size)
{
    uint64_t lo = rec->vram_layout.vram_bar_paddr, len = rec->vram_bar_len;
    /* Ordered so that nothing wraps: start - lo is formed only after start >= lo, and size is
       compared with the room left instead of adding it to start. With lo 0x1000 and len 0x1000, a
       start of 0x1800 leaves 0x800 bytes, so size 0x800 fits and 0x801 does not. An empty window
       is refused. */
    return size && start >= lo && start - lo <= len && size <= len - (start - lo);
}

/* The worker's mode picks the access width: 1, 2, 4 or 8 bytes for modes 0 to 3. Each element goes
   both to buf and to the window and is read back at once. buf later serves as the source for
   copy_check. Returns 1 if any element differed, after going through them all. */
static int elements_test(struct jx8_ddr_work *w, uint8_t *buf, volatile uint8_t *map, uint64_t bytes)
{
    int failed = 0;
    uint32_t m = w->mode;
    switch (m) {
    case 0:
        /* A size that is a whole multiple of 4096 MiB skips the byte pass and returns 0, the same
           as a pass. */
        if (w->size_mib % 4096 == 0)
            break;
        kt4n_vesk_printk("%s[pcie_ddr_test] char test\n", w->variant->ddr_info_level);
        for (uint64_t i = 0; i < bytes; i++) {
            uint8_t value = (uint8_t)(i % 256);
            buf[i] = value;
            kt4n_vesk_iowrite8(value, map + i);
            if (kt4n_vesk_ioread8(map + i) != value) {
                kt4n_vesk_printk(VESK_KERN_ERR "[pcie_ddr_test]test_mode:%d\t char cmp failed i:%d\n", (int)m, (int)i);
                failed = 1;
            }
        }
        break;
    case 1:
        kt4n_vesk_printk("%s[pcie_ddr_test] short test\n", w->variant->ddr_info_level);
        for (uint64_t i = 0; i < bytes / 2; i++) {
            /* Values run from 0 to 0xfffe, so the pattern repeats every 65535 elements: element
               65535 holds 0 and element 65536 holds 1. It therefore drifts against power-of-two
               address steps. */
            uint16_t value = (uint16_t)(i % 0xffff);
            kt4n_vesk_memcpy(buf + 2 * i, &value, 2);
            kt4n_vesk_iowrite16(value, map + 2 * i);
            if (kt4n_vesk_ioread16(map + 2 * i) != value) {
                kt4n_vesk_printk(VESK_KERN_ERR "[pcie_ddr_test]test_mode:%d\t short cmp failed i:%d\n", (int)m, (int)i);
                failed = 1;
            }
        }
        break;
    case 2:
        kt4n_vesk_printk("%s[pcie_ddr_test] u32 test\n", w->variant->ddr_info_level);
        for (uint64_t i = 0; i < bytes / 4; i++) {
            uint32_t value = (uint32_t)i;
            kt4n_vesk_memcpy(buf + 4 * i, &value, 4);
            kt4n_vesk_iowrite32(value, map + 4 * i);
            if (kt4n_vesk_ioread32(map + 4 * i) != value) {
                kt4n_vesk_printk(VESK_KERN_ERR "[pcie_ddr_test] test_mode:%d\tu32 cmp failed i:%d\n", (int)m, (int)i);
                failed = 1;
            }
        }
        break;
    case 3:
        kt4n_vesk_printk("%s[pcie_ddr_test] u64 test\n", w->variant->ddr_info_level);
        for (uint64_t i = 0; i < bytes / 8; i++) {
            /* The low 32 bits of the index are sign-extended: element 5 holds 5, while element
               0x80000000, present only in windows above 16 GiB, holds 0xffffffff80000000. */
            uint64_t value = (uint64_t)(int64_t)(int32_t)(uint32_t)i;
            kt4n_vesk_memcpy(buf + 8 * i, &value, 8);
            kt4n_vesk_iowrite64(value, map + 8 * i);
            if (kt4n_vesk_ioread64(map + 8 * i) != value) {
                kt4n_vesk_printk(VESK_KERN_ERR "[pcie_ddr_test] test_mode:%d\tu64 cmp failed i:%d\n", (int)m, (int)i);
                failed = 1;
            }
        }
        break;
    default:
        kt4n_vesk_printk(VESK_KERN_ERR "err_mode\n");
        break;
    }
    return failed;
}

/* Fills the window with one byte value and checks its last byte. */
static int fill_check(volatile uint8_t *map, uint64_t bytes, uint8_t value, uint32_t mode, const char *step)
{
    kt4n_vesk_memset_io(map, value, bytes);
    if (kt4n_vesk_ioread8(map + bytes - 1) == value)
        return 0;
    kt4n_vesk_printk(VESK_KERN_ERR "[pcie_ddr_test](%s)test_mode:%d\t failed to verify the last byte. \n", step,
                     (int)mode);
    return 1;
}

/* Copies the buffer into the window block by block and compares the word at
 * the block's end, its middle and its start. */
static int copy_check(const uint8_t *buf, volatile uint8_t *map, uint64_t bytes, uint32_t block, uint32_t mode,
                      const char *step)
{
    static const char *const where[3] = {"last", "middle", "first"};
    int failed = 0;
    /* Only whole blocks are copied. A 1 MiB window holds 512 blocks of 2048 bytes exactly, but 204
       blocks of 5120, which leaves its last 4096 bytes with the fill value. */
    for (uint64_t i = 0; i < bytes / block; i++) {
        uint64_t at = i * block;
        kt4n_vesk_memcpy_toio(map + at, buf + at, block);
        /* The probes run from the end backwards; for the first 2048-byte block they are offsets
           2044, 1024 and 0. */
        uint64_t probe[3] = {at + block - 4, at + block / 2, at};
        for (int p = 0; p < 3; p++) {
            uint32_t want;
            kt4n_vesk_memcpy(&want, buf + probe[p], 4);
            if (kt4n_vesk_ioread32(map + probe[p]) != want) {
                kt4n_vesk_printk(VESK_KERN_ERR "[pcie_ddr_test](%s)test_mode:%d\t failed to verify the %s byte. i:%d\n",
                                 step, (int)mode, where[p], (int)i);
                failed = 1;
            }
        }
    }
    return failed;
}

/* Body of one test task. A failure is reported through the log and by leaving the result bit
   unset; the return value is 0 even after a mismatch. */
static int memcpy_function_worker(void *data)
{
    struct jx8_ddr_work *w = data;
    if (!w->dev || !w->rec) {
        kt4n_vesk_printk("%s%s %d NULL dev\n", w->variant->ddr_err_level, __func__, __LINE__);
        return -1;
    }
    uint64_t bytes = (uint64_t)w->size_mib << 20;
    /* A size of 0 MiB takes the same exit as a failed allocation, so the later steps can rely on
       bytes being nonzero. */
    uint8_t *buf = bytes ? kt4n_vesk_vmalloc(bytes) : NULL;
    if (!buf) {
        kt4n_vesk_printk("%serror src space alloc \n", w->variant->ddr_err_level);
        return 0;
    }
    volatile uint8_t *map = NULL;
    /* The offset is an absolute physical address, and windows lie two sizes apart so that parallel
       workers do not overlap. With 16 MiB, worker 3 starts at offset + 0x6000000, and a gap of 16
       MiB follows each window. */
    uint64_t start = w->offset + (uint64_t)w->mode * 2 * bytes;
    if (!w->offset) {
        kt4n_vesk_printk(VESK_KERN_ERR "must specify an offset greater than 0,for example echo 0x19600000000 > "
                                       "`find /sys -name pcie_ddr_test_offset` ");
        goto out;
    }
    /* The first test catches a start that wrapped past 64 bits, which could otherwise land inside
       the BAR by chance. */
    if (start < w->offset || !window_in_vram(w->rec, start, bytes)) {
        kt4n_vesk_printk(VESK_KERN_ERR "[pcie_ddr_test]test_mode:%d\twindow 0x%llx size 0x%llx outside vram\n",
                         (int)w->mode, (unsigned long long)start, (unsigned long long)bytes);
        goto out;
    }
    map = kt4n_vesk_ioremap_nocache(start, bytes);
    if (!map) {
        kt4n_vesk_printk("%stest_mode:%d\terror dst space map %p\n", w->variant->ddr_err_level, (int)w->mode,
                         (void *)map);
        goto out;
    }
    /* The order matters: elements_test fills buf before the copies use it, and a fill with a new
       value precedes each copy. Results are combined with |=, so every step runs even after a
       failure. The last fill leaves the window zeroed. */
    int failed = elements_test(w, buf, map, bytes);
    failed |= fill_check(map, bytes, 1, w->mode, "memset_1");
    failed |= copy_check(buf, map, bytes, SMALL_BLOCK, w->mode, "small_size");
    failed |= fill_check(map, bytes, 2, w->mode, "memset_2");
    failed |= copy_check(buf, map, bytes, BIG_BLOCK, w->mode, "big_size");
    failed |= fill_check(map, bytes, 0, w->mode, "memset_0");
    kt4n_vesk_printk("%stest_mode:%d\t mem data check over\n", w->variant->ddr_info_level, (int)w->mode);
    /* A worker that saw any mismatch leaves its bit clear. */
    if (!failed && w->mode < JX8_DDR_WORKERS)
        __atomic_fetch_or(w->result, 1u << w->mode, __ATOMIC_SEQ_CST);
out:
    if (map)
        kt4n_vesk_iounmap(map);
    kt4n_vesk_vfree(buf);
    return 0;
}

/* The workers never look for a stop request, so this can take as long as their full run. Clearing
   task afterwards keeps a second call from stopping the same task again. */
void jx8_pcie_ddr_test_wait(const struct jx8_variant *v)
{
    for (int i = 0; i < JX8_DDR_WORKERS; i++)
        if (v->ddr_work[i].task) {
            kt4n_vesk_task_stop(v->ddr_work[i].task);
            v->ddr_work[i].task = NULL;
        }
}

void jx8_soc_pcie_ddr_test_wait(void)
{
    jx8_pcie_ddr_test_wait(&jx8_soc_variant);
    jx8_pcie_ddr_test_wait(&jx8_pal_variant);
    jx8_pcie_ddr_test_wait(&jx8_ne_variant);
}

/* Starts count workers, numbered from 0, each with its own window and access width. Returns 1 once
   all are started, before their results are known, and 0 for a bad request or a failed start. A
   count of 0 only waits for the previous workers and returns 1. */
int jx8_soc_pcie_ddr_test_attr(struct vesk_device *dev, uint32_t count, uint64_t size_mib, void *result,
                               uint64_t offset)
{
    kt4n_hal_rec *rec = kt4n_vesk_rsrc_devres_find(dev);
    const struct jx8_variant *v = jx8_variant_of(rec);
    kt4n_vesk_printk("%s[pcie_ddr_test]test offset is: 0x%lx\n", v->ddr_info_level, (unsigned long)offset);
    /* The worker entries number JX8_DDR_WORKERS and hold the size in 32 bits, so larger values are
       refused here before the cast could cut them. */
    if (count > JX8_DDR_WORKERS || size_mib > UINT32_MAX || !result) {
        kt4n_vesk_printk(VESK_KERN_ERR "[pcie_ddr_test]invalid request: %u workers of %llu MiB\n", count,
                         (unsigned long long)size_mib);
        return 0;
    }
    /* The entries are reused: the workers of an earlier test finish first. */
    jx8_pcie_ddr_test_wait(v);
    for (uint32_t i = 0; i < count; i++) {
        struct jx8_ddr_work *w = &v->ddr_work[i];
        *w = (struct jx8_ddr_work){NULL, NULL, dev, rec, i, (uint32_t)size_mib, result, offset, v};
        char name[32];
        kt4n_vesk_snprintf(name, sizeof(name), "%s%d", "memcpy_worker", (int)i);
        struct vesk_task *t = kt4n_vesk_task_create(memcpy_function_worker, w, "%s", name);
        if (kt4n_vesk_is_err_or_null(t)) {
            kt4n_vesk_printk(VESK_KERN_ERR "***********************init task fail:i:%lld************************\n",
                             (long long)i);
            /* Workers already started keep running and may still set their bits in result. Their
               task pointers stay in ddr_work, so the next wait collects them. */
            return 0;
        }
        /* Stored only after the error check, so the wait function never gets an error pointer to
           stop. */
        w->task = t;
    }
    return 1;
}
