/* The register map: per chip row and module, the offset table of the
 * module's registers, their count and the module's base in the register BAR.
 * The offset tables are generated from hal_regmap_offsets.txt and stay
 * literal arrays, so that a lookup is a plain array index. */
#include "hal_internal.h"

#include "hal_regmap_offsets.h"

/* The map is laid out as a table, one module a line. */
/* clang-format off */
#define ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))
/* The count, refused at compile time when the table is shorter. */
#define CHECKED_COUNT(table, count) ((count) + 0 * sizeof(char[(count) <= ARRAY_LEN(table) ? 1 : -1]))
/* Builds one entry; the braces are positional, so the order must stay offsets, count, base as in
   struct kt4n_hal_reg_entry. E(vpu, 416, 0xcc0000) becomes {vpu_offsets, 416, 0xcc0000}. The count
   may be smaller than the table, which lets chips share one: vpu serves 416 registers on jx6 and
   469 on jx6q. A count above the table's length gives an array of size -1 and stops the build. */
#define E(table, count, base) {table##_offsets, CHECKED_COUNT(table##_offsets, count), base}

/* Most jx8 blocks sit 64 KiB apart, at a base that follows from the module id. */
#define JX8_BLOCK_BASE(module) (0x3000000u + 0x10000u * (module))
/* Places the entry at index [module] and derives its base from the same id: id 5 gives 0x3000000 +
   0x50000 = 0x3050000. Renumbering a module id therefore moves the address its registers are
   looked for at, without any compile error. Blocks that don't follow this rule must use E with an
   explicit base. */
#define JX8_BLOCK(module, table, count) [module] = E(table, count, JX8_BLOCK_BASE(module))
/* The usual jx8 block: the first 256 entries of lin4. The same table also backs the 512-register
   blocks, so it must keep at least 512 entries. */
#define JX8_LIN4(module) JX8_BLOCK(module, lin4, 256)
/* Ids of these blocks run on from the first one. The jx8 row uses 0 to 22, which are 23 modules,
   so the 23 ids from KT4N_HAL_MOD_PPU_FIRST on must stay free of other modules. By the base rule,
   PPU(22) lies 0x160000 above PPU(0). */
#define PPU(n) (KT4N_HAL_MOD_PPU_FIRST + (n))
/* Numbered like PPU above, with 0 to 13 in use; the 14 ids must be consecutive, and GDDR_MON(13)
   lies 0xd0000 above GDDR_MON(0). */
#define GDDR_MON(n) (KT4N_HAL_MOD_GDDR_MON_FIRST + (n))

/* Initialiser of a complete jx8 row; the arguments are extra entries put at its end. With no
   argument the row simply ends in a comma, which C allows in an initialiser. SYS, the VPUs and the
   DMA engines have explicit bases, as they don't follow the id rule. The VPUs step by 0x8000, from
   0x700000 for VPU0 to 0x728000 for VPU5. AXI_DMA3 and AXI_DMA4 lie below AXI_DMA1 and AXI_DMA2,
   so the bases must not be sorted by number. */
#define JX8_ROW(...) \
    { \
        [KT4N_HAL_MOD_SYS] = E(jx8_ne_sys, 134, 0x600000), \
        JX8_LIN4(KT4N_HAL_MOD_HDMI), \
        JX8_LIN4(KT4N_HAL_MOD_VGA), \
        JX8_LIN4(KT4N_HAL_MOD_AUDIO), \
        [KT4N_HAL_MOD_VPU0] = E(vpu_jx8, 477, 0x700000), \
        [KT4N_HAL_MOD_VPU1] = E(vpu_jx8, 477, 0x708000), \
        [KT4N_HAL_MOD_VPU2] = E(vpu_jx8, 477, 0x710000), \
        [KT4N_HAL_MOD_VPU3] = E(vpu_jx8, 477, 0x718000), \
        JX8_LIN4(KT4N_HAL_MOD_AI_SR), \
        JX8_LIN4(KT4N_HAL_MOD_DPU0), \
        JX8_LIN4(KT4N_HAL_MOD_DPU1), \
        JX8_LIN4(KT4N_HAL_MOD_DPU2), \
        JX8_LIN4(KT4N_HAL_MOD_DPU3), \
        JX8_LIN4(KT4N_HAL_MOD_DPU4), \
        JX8_LIN4(KT4N_HAL_MOD_DPU5), \
        [KT4N_HAL_MOD_PCIE_DMA] = E(pdma, 44, 0x2ef0000), \
        JX8_BLOCK(KT4N_HAL_MOD_PCIE, lin4, 512), \
        JX8_LIN4(KT4N_HAL_MOD_HDMI1), \
        [KT4N_HAL_MOD_VPU4] = E(vpu_jx8, 477, 0x720000), \
        [KT4N_HAL_MOD_VPU5] = E(vpu_jx8, 477, 0x728000), \
        JX8_LIN4(KT4N_HAL_MOD_TOP), \
        [KT4N_HAL_MOD_AXI_DMA1] = E(axi_jx8_ne, 39, 0x760000), \
        [KT4N_HAL_MOD_AXI_DMA2] = E(axi_jx8_ne, 39, 0x768000), \
        [KT4N_HAL_MOD_AXI_DMA3] = E(axi_jx8_ne, 39, 0x750000), \
        [KT4N_HAL_MOD_AXI_DMA4] = E(axi_jx8_ne, 39, 0x758000), \
        JX8_BLOCK(KT4N_HAL_MOD_LONE_REG1, single, 1), \
        JX8_LIN4(KT4N_HAL_MOD_DP1), \
        JX8_LIN4(KT4N_HAL_MOD_HDMI21), \
        JX8_LIN4(KT4N_HAL_MOD_RAW), \
        JX8_LIN4(KT4N_HAL_MOD_AUDIO1), \
        JX8_LIN4(KT4N_HAL_MOD_AUDIO1 + 1), \
        JX8_LIN4(KT4N_HAL_MOD_AUDIO1 + 2), \
        JX8_LIN4(KT4N_HAL_MOD_AUDIO1 + 3), \
        JX8_LIN4(KT4N_HAL_MOD_AUDIO_CTL), \
        JX8_LIN4(KT4N_HAL_MOD_SCP), \
        JX8_LIN4(KT4N_HAL_MOD_GPU_COMMON0), \
        JX8_LIN4(KT4N_HAL_MOD_GPU_COMMON0 + 1), \
        JX8_LIN4(KT4N_HAL_MOD_GPU_COMMON0 + 2), \
        JX8_LIN4(KT4N_HAL_MOD_GPU_COMMON0 + 3), \
        JX8_LIN4(PPU(0)), JX8_LIN4(PPU(1)), JX8_LIN4(PPU(2)), JX8_LIN4(PPU(3)), \
        JX8_LIN4(PPU(4)), JX8_LIN4(PPU(5)), JX8_LIN4(PPU(6)), JX8_LIN4(PPU(7)), \
        JX8_LIN4(PPU(8)), JX8_LIN4(PPU(9)), JX8_LIN4(PPU(10)), JX8_LIN4(PPU(11)), \
        JX8_LIN4(PPU(12)), JX8_LIN4(PPU(13)), JX8_LIN4(PPU(14)), JX8_LIN4(PPU(15)), \
        JX8_LIN4(PPU(16)), JX8_LIN4(PPU(17)), JX8_LIN4(PPU(18)), JX8_LIN4(PPU(19)), \
        JX8_LIN4(PPU(20)), JX8_LIN4(PPU(21)), JX8_LIN4(PPU(22)), \
        JX8_LIN4(KT4N_HAL_MOD_GPU_PPU), \
        JX8_LIN4(GDDR_MON(0)), JX8_LIN4(GDDR_MON(1)), JX8_LIN4(GDDR_MON(2)), JX8_LIN4(GDDR_MON(3)), \
        JX8_LIN4(GDDR_MON(4)), JX8_LIN4(GDDR_MON(5)), JX8_LIN4(GDDR_MON(6)), JX8_LIN4(GDDR_MON(7)), \
        JX8_LIN4(GDDR_MON(8)), JX8_LIN4(GDDR_MON(9)), JX8_LIN4(GDDR_MON(10)), JX8_LIN4(GDDR_MON(11)), \
        JX8_LIN4(GDDR_MON(12)), JX8_LIN4(GDDR_MON(13)), \
        __VA_ARGS__ \
    }

/* The two link blocks, with 512 registers each instead of 256. The closing comma is harmless
   because JX8_ROW puts nothing after its arguments. The NE row leaves them out, so their entries
   there have a count of 0 and a lookup of a link register fails instead of giving an address. */
#define JX8_LINKS JX8_BLOCK(KT4N_HAL_MOD_LINK0, lin4, 512), JX8_BLOCK(KT4N_HAL_MOD_LINK1, lin4, 512),

/* jx6 and jx6q place these blocks alike; their VPU cores differ in size. */
#define JX6_FAMILY_BLOCKS(vpu_count) \
    [KT4N_HAL_MOD_PMBUS0] = E(single, 1, 0x9010000), \
    [KT4N_HAL_MOD_PMBUS1] = E(single, 1, 0x9020000), \
    [KT4N_HAL_MOD_PMBUS2] = E(single, 1, 0x9030000), \
    [KT4N_HAL_MOD_HDMI] = E(lin4, 256, 0x9040000), \
    [KT4N_HAL_MOD_DP] = E(lin4, 256, 0x9050000), \
    [KT4N_HAL_MOD_VGA] = E(lin4, 256, 0x9060000), \
    [KT4N_HAL_MOD_AUDIO] = E(lin4, 256, 0x9070000), \
    [KT4N_HAL_MOD_VPU0] = E(vpu, vpu_count, 0xcc0000), \
    [KT4N_HAL_MOD_VPU1] = E(vpu, vpu_count, 0xcd0000), \
    [KT4N_HAL_MOD_VPU2] = E(vpu, vpu_count, 0x2ce0000), \
    [KT4N_HAL_MOD_VPU3] = E(vpu, vpu_count, 0x2cf0000), \
    [KT4N_HAL_MOD_AI_SR] = E(lin4, 256, 0x90c0000), \
    [KT4N_HAL_MOD_LONE_REG0] = E(single, 1, 0x90d0000), \
    [KT4N_HAL_MOD_PCIE_DMA] = E(pdma, 44, 0x3380000), \
    [KT4N_HAL_MOD_BMC] = E(lin4, 256, 0xc88000)

/* Rows and modules are placed by designator, so the order of lines doesn't matter, and a module
   not named stays zeroed with a count of 0. Naming a module twice in a row makes the later line
   win without an error. Two modules may share a base: PWM and FAN_PWM do on jx5, but not on jx5w.
   For example, PCIE on jx5 has 117 registers, so its last index is 116, found at 0x2830000 plus
   the table's offset. JX6_FAMILY_BLOCKS ends without a comma, so the row that uses it must add
   one. */
const struct kt4n_hal_reg_entry kt4n_hal_reg_map[KT4N_HAL_REG_ROWS][KT4N_HAL_REG_MODULES] = {
    [HAL_ROW_JX6] = {
        [KT4N_HAL_MOD_SYS] = E(jx6_sys, 237, 0x3200c00),
        JX6_FAMILY_BLOCKS(416),
        [KT4N_HAL_MOD_DPU0] = E(lin4, 256, 0x90e0000),
        [KT4N_HAL_MOD_DPU1] = E(lin4, 256, 0x90f0000),
        [KT4N_HAL_MOD_DPU2] = E(lin4, 256, 0x9100000),
        [KT4N_HAL_MOD_DPU3] = E(lin4, 256, 0x9110000),
        [KT4N_HAL_MOD_DPU4] = E(lin4, 256, 0x9120000),
        [KT4N_HAL_MOD_DPU5] = E(lin4, 256, 0x9130000),
        [KT4N_HAL_MOD_DPU6] = E(lin4, 256, 0x9140000),
        [KT4N_HAL_MOD_DPU7] = E(lin4, 256, 0x9150000),
        [KT4N_HAL_MOD_AXI_DMA] = E(axi, 38, 0x100000),
        [KT4N_HAL_MOD_PCIE] = E(lin4, 256, 0x3200e5c),
        [KT4N_HAL_MOD_OLD_BMC] = E(lin4, 256, 0xc88000),
    },
    [HAL_ROW_JX5] = {
        [KT4N_HAL_MOD_SYS] = E(jx5_sys, 106, 0x2d40000),
        [KT4N_HAL_MOD_PMBUS1] = E(single, 1, 0x2d86200),
        [KT4N_HAL_MOD_HDMI] = E(lin4, 256, 0x2d00000),
        [KT4N_HAL_MOD_DP] = E(lin4, 256, 0x2d20000),
        [KT4N_HAL_MOD_AUDIO] = E(lin4, 256, 0x2252000),
        [KT4N_HAL_MOD_VPU0] = E(vpu_jx5, 431, 0x2200000),
        [KT4N_HAL_MOD_VPU1] = E(vpu_jx5, 431, 0x2220000),
        [KT4N_HAL_MOD_DPU0] = E(jx5_dpu, 512, 0x2240000),
        [KT4N_HAL_MOD_DPU1] = E(jx5_dpu, 512, 0x2242000),
        [KT4N_HAL_MOD_DPU2] = E(jx5_dpu, 512, 0x2250000),
        [KT4N_HAL_MOD_AXI_DMA] = E(axi, 38, 0x2260000),
        [KT4N_HAL_MOD_PCIE_DMA] = E(pdma, 44, 0x1380000),
        [KT4N_HAL_MOD_PCIE] = E(lin4, 117, 0x2830000),
        [KT4N_HAL_MOD_PCIE_CFG] = E(pcie_cfg, 1, 0x1000000),
        [KT4N_HAL_MOD_HDMI1] = E(lin4, 256, 0x2d10000),
        [KT4N_HAL_MOD_LVDS] = E(lin4, 256, 0x2d30000),
        [KT4N_HAL_MOD_BMC] = E(lin4, 256, 0x2d81000),
        [KT4N_HAL_MOD_OLD_BMC] = E(lin4, 256, 0x2d81000),
        [KT4N_HAL_MOD_BL_GPIO] = E(lin4, 256, 0x2d82000),
        [KT4N_HAL_MOD_PWM] = E(lin4, 256, 0x2d83800),
        [KT4N_HAL_MOD_FAN_PWM] = E(lin4, 256, 0x2d83800),
        [KT4N_HAL_MOD_LOW_SPD_TIMER] = E(lin4, 256, 0x2d88000),
    },
    [HAL_ROW_JX6Q] = {
        [KT4N_HAL_MOD_SYS] = E(lin4, 233, 0x3200c00),
        JX6_FAMILY_BLOCKS(469),
        [KT4N_HAL_MOD_AXI_DMA] = E(axi_jx6q, 51, 0x100000),
        [KT4N_HAL_MOD_PCIE_CFG] = E(pcie_cfg, 1, 0x3000000),
        [KT4N_HAL_MOD_VPU4] = E(vpu, 469, 0x2120000),
        [KT4N_HAL_MOD_VPU5] = E(vpu, 469, 0x2130000),
        [KT4N_HAL_MOD_TOP] = E(jx6q_top, 4, 0x2c40000),
        [KT4N_HAL_MOD_DPU0] = E(jx6q_dpu, 617, 0x120000),
        [KT4N_HAL_MOD_DPU1] = E(jx6q_dpu, 617, 0x130000),
        [KT4N_HAL_MOD_BS_DDR0] = E(jx6q_bs_ddr, 21, 0xd02000),
        [KT4N_HAL_MOD_BS_DDR0 + 1] = E(jx6q_bs_ddr, 21, 0xd04000),
        [KT4N_HAL_MOD_BS_DDR0 + 2] = E(jx6q_bs_ddr, 21, 0xe02000),
        [KT4N_HAL_MOD_BS_DDR0 + 3] = E(jx6q_bs_ddr, 21, 0xe04000),
        [KT4N_HAL_MOD_BS_DDR0 + 4] = E(jx6q_bs_ddr, 21, 0x2d02000),
        [KT4N_HAL_MOD_BS_DDR0 + 5] = E(jx6q_bs_ddr, 21, 0x2d04000),
        [KT4N_HAL_MOD_BS_DDR0 + 6] = E(jx6q_bs_ddr, 21, 0x2e02000),
        [KT4N_HAL_MOD_BS_DDR0 + 7] = E(jx6q_bs_ddr, 21, 0x2e04000),
        [KT4N_HAL_MOD_AXI_DMA_2ND] = E(axi_jx6q, 51, 0x8100000),
    },
    [HAL_ROW_JX5W] = {
        [KT4N_HAL_MOD_SYS] = E(lin4, 148, 0x2d0000),
        [KT4N_HAL_MOD_PMBUS0] = E(single, 1, 0x9010000),
        [KT4N_HAL_MOD_PMBUS1] = E(single, 1, 0x9020000),
        [KT4N_HAL_MOD_HDMI] = E(lin4, 256, 0x2b8000),
        [KT4N_HAL_MOD_DP] = E(jx5w_dp, 38, 0x2b0000),
        [KT4N_HAL_MOD_VGA] = E(lin4, 256, 0x9060000),
        [KT4N_HAL_MOD_AUDIO] = E(lin4, 256, 0x9070000),
        [KT4N_HAL_MOD_VPU0] = E(vpu_jx5, 419, 0x200000),
        [KT4N_HAL_MOD_DPU0] = E(jx5_dpu, 512, 0x230000),
        [KT4N_HAL_MOD_DPU1] = E(jx5_dpu, 512, 0x232000),
        [KT4N_HAL_MOD_DPU2] = E(jx5_dpu, 512, 0x250000),
        [KT4N_HAL_MOD_DPU3] = E(jx5_dpu, 512, 0x252000),
        [KT4N_HAL_MOD_AXI_DMA] = E(axi, 38, 0x220000),
        [KT4N_HAL_MOD_PCIE_DMA] = E(pdma, 44, 0x1380000),
        [KT4N_HAL_MOD_PCIE] = E(jx5w_pcie, 201, 0x330000),
        [KT4N_HAL_MOD_PCIE_CFG] = E(pcie_cfg, 2, 0x1000000),
        [KT4N_HAL_MOD_HDMI1] = E(lin4, 256, 0x2ba000),
        [KT4N_HAL_MOD_BMC] = E(lin4, 256, 0x2e1000),
        [KT4N_HAL_MOD_BL_GPIO] = E(lin4, 256, 0x91e0000),
        [KT4N_HAL_MOD_LPDDR0] = E(jx5w_lpddr, 3, 0x270000),
        [KT4N_HAL_MOD_LPDDR1] = E(jx5w_lpddr, 3, 0x280000),
        [KT4N_HAL_MOD_C2D] = E(jx5w_c2d, 22, 0x140000),
        [KT4N_HAL_MOD_PWM] = E(lin4, 256, 0x9250000),
        [KT4N_HAL_MOD_FAN_PWM] = E(lin4, 256, 0x2e3800),
        [KT4N_HAL_MOD_LOW_SPD_TIMER] = E(lin4, 256, 0x2e8000),
        [KT4N_HAL_MOD_AXI_DMA_2ND] = E(axi_jx6q, 51, 0x8100000),
    },
    /* jx8 NE, PAL and SoC share one set of blocks; PAL and SoC add the links */
    [HAL_ROW_JX8_NE] = JX8_ROW(),
    [HAL_ROW_JX8_PAL] = JX8_ROW(JX8_LINKS),
    [HAL_ROW_JX8_SOC] = JX8_ROW(JX8_LINKS),
};
/* clang-format on */
