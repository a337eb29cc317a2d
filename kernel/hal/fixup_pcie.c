/* Answers user-space reads of the GPU's configuration header and
 * capability chain from a copy taken at start-up, on chips that ask for it:
 * their devices misbehave when user space reads configuration space while
 * they work. */
#include "hal_internal.h"
#include "kt4n_hal_fixup.h"

#define MODULE "pcie"

#define CFG_HEADER_BYTES 64
#define CFG_CAP_POINTER 0x34
#define CHAIN_LEN 16

/* The GPUs of this family, and placeholders for ids not given out yet. */
#define GPU_VENDOR 0x1ee1u
static const struct {
    uint32_t vendor, device;
} s_vesk_pci_tbl[] = {
    {GPU_VENDOR, 0x6000}, /* jx6q */
    {GPU_VENDOR, 0x8000}, /* jx8, first chip of a board */
    {GPU_VENDOR, 0x8001}, /* jx8, second chip */
    {GPU_VENDOR, 0xffff}, /* placeholder */
    {GPU_VENDOR, 0xfffe}, /* placeholder for the FPGA prototype */
};

static int read_failed(kt4n_hal_rec *rec, uint32_t where, int err)
{
    HAL_ERR(rec->dev, MODULE, "get %#x fail,return %d \n", where, err);
    return err;
}

int fixup_pcie_pre(kt4n_hal_rec *rec)
{
    if (!rec || !rec->chip.pcie_fixup_pre)
        return 0;
    struct kt4n_hal_chip *c = &rec->chip;
    for (int i = 0; i < CFG_HEADER_BYTES / 4; i++) {
        int err = kt4n_vesk_pci_user_read_config_dword(rec->pdev, 4 * i, &c->pcie_cfg_cache[i]);
        if (err)
            return read_failed(rec, 4u * (uint32_t)i, err);
    }
    kt4n_vesk_memset(c->pcie_cap_chain, 0, sizeof(c->pcie_cap_chain));
    /* Entry 2k is a capability's ID at its address, entry 2k + 1 the next
     * pointer after it; the chain ends at the first zero byte. */
    uint32_t at = c->pcie_cfg_cache[CFG_CAP_POINTER / 4] & 0xff;
    for (int k = 0; k < CHAIN_LEN; k++) {
        uint32_t where = k % 2 ? at + 1 : at;
        uint8_t v = 0;
        int err = kt4n_vesk_pci_user_read_config_byte(rec->pdev, (int)where, &v);
        if (err)
            return read_failed(rec, where, err);
        c->pcie_cap_chain[k] = v;
        if (!v)
            break;
        if (k % 2)
            at = v;
    }
    c->pcie_fixup_enable = 1;
    return 0;
}

/* The record of a listed GPU whose copy is complete, else NULL. */
static kt4n_hal_rec *fixed_up(struct vesk_pci_dev *pdev)
{
    uint32_t vendor = kt4n_vesk_get_pci_vendor(pdev), device = kt4n_vesk_get_pci_device(pdev);
    for (size_t i = 0; i < sizeof(s_vesk_pci_tbl) / sizeof(s_vesk_pci_tbl[0]); i++)
        if (s_vesk_pci_tbl[i].vendor == vendor && s_vesk_pci_tbl[i].device == device) {
            kt4n_hal_rec *rec = hal_rec(kt4n_vesk_pci_to_dev(pdev));
            return rec && rec->chip.pcie_fixup_enable ? rec : NULL;
        }
    return NULL;
}

int fixup_pci_user_read_config_dword(struct vesk_pci_dev *pdev, int where, uint32_t *val)
{
    kt4n_hal_rec *rec = fixed_up(pdev);
    if (rec && where >= 0 && where <= CFG_HEADER_BYTES - 4) {
        /* An unaligned dword would span two cached dwords: it goes to the
         * device like every read the copy does not hold whole. */
        if (where % 4 == 0) {
            *val = rec->chip.pcie_cfg_cache[where / 4];
            return 0;
        }
    }
    return kt4n_vesk_pci_user_read_config_dword(pdev, where, val);
}

int fixup_pci_user_read_config_byte(struct vesk_pci_dev *pdev, int where, uint8_t *val)
{
    kt4n_hal_rec *rec = fixed_up(pdev);
    if (rec) {
        const uint32_t *chain = rec->chip.pcie_cap_chain;
        uint32_t at = rec->chip.pcie_cfg_cache[CFG_CAP_POINTER / 4] & 0xff;
        for (int k = 0; k < CHAIN_LEN && chain[k]; k++) {
            uint32_t addr = k % 2 ? at + 1 : at;
            if ((uint32_t)where == addr) {
                *val = (uint8_t)chain[k];
                return 0;
            }
            if (k % 2)
                at = chain[k];
        }
    }
    return kt4n_vesk_pci_user_read_config_byte(pdev, where, val);
}

void fixup_pcie_init(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->chip.pcie_fixup_pre)
        return;
    kt4n_fixup_set_handler(KT4N_FIXUP_PCI_CFG_BYTE, (void *)fixup_pci_user_read_config_byte);
    kt4n_fixup_set_handler(KT4N_FIXUP_PCI_CFG_DWORD, (void *)fixup_pci_user_read_config_dword);
}

#define CFG_SPACE_BYTES 256
#define DUMP_ROW_BYTES 16

void vesk_pci_cfgspace_dump(struct vesk_pci_dev *pdev, int full)
{
    if (!pdev)
        return;
    int bytes = full ? CFG_SPACE_BYTES : CFG_HEADER_BYTES;
    for (int row = 0; row < bytes; row += DUMP_ROW_BYTES) {
        uint32_t d[DUMP_ROW_BYTES / 4] = {0};
        for (int i = 0; i < DUMP_ROW_BYTES / 4; i++)
            if (kt4n_vesk_pci_read_config_dword(pdev, row + 4 * i, &d[i]))
                d[i] = 0xffffffffu;
        kt4n_vesk_printk(VESK_KERN_NOTICE "[pci cfg] %03x: %08x %08x %08x %08x\n", row, d[0], d[1], d[2], d[3]);
    }
}
