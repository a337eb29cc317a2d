/*
 * Hardware register-bank legality of operand slots.
 */
#include "ir/instbank.h"

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_alloc.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/movhw.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"
#include "texture/qlutexture.h"

/* Register types without a name of their own that own bank bits. */
#define QLU_REGTYPE_7 7u
#define QLU_REGTYPE_27 27u

/* Per bank bit: the register type it belongs to and the largest number it
 * reaches; QLU_REGTYPE_UNDEF for the bits of no type. */
static const struct {
    uint32_t eType;
    uint32_t uMax;
} g_asBankBit[] = {
    /* 0 */ {QLU_REGTYPE_VERTEX_INPUT, 127},
    /* 1 */ {QLU_REGTYPE_SPECIAL_CONSTANT, 0},
    /* 2 */ {QLU_REGTYPE_SPECIAL_CONSTANT, 127},
    /* 3 */ {QLU_REGTYPE_COEFFICIENT, 395},
    /* 4 */ {QLU_REGTYPE_UNDEF, 0},
    /* 5 */ {QLU_REGTYPE_UNDEF, 0},
    /* 6 */ {QLU_REGTYPE_EMC, 0},
    /* 7 */ {QLU_REGTYPE_IMMEDIATE, 0},
    /* 8 */ {QLU_REGTYPE_IMMEDIATE, 63},
    /* 9 */ {QLU_REGTYPE_IMMEDIATE, 255},
    /* 10 */ {QLU_REGTYPE_IMMEDIATE, 1023},
    /* 11 */ {QLU_REGTYPE_IMMEDIATE, 2047},
    /* 12 */ {QLU_REGTYPE_IMMEDIATE, 28671},
    /* 13 */ {QLU_REGTYPE_IMMEDIATE, 0xFFFFFFFFu},
    /* 14 */ {QLU_REGTYPE_INTERNAL, 7},
    /* 15 */ {QLU_REGTYPE_LOCAL_MEM, 1023},
    /* 16 */ {QLU_REGTYPE_UNDEF, 0},
    /* 17 */ {QLU_REGTYPE_UNDEF, 0},
    /* 18 */ {QLU_REGTYPE_UNDEF, 0},
    /* 19 */ {QLU_REGTYPE_27, 0},
    /* 20 */ {QLU_REGTYPE_PIXEL_OUTPUT, 0},
    /* 21 */ {QLU_REGTYPE_PIXEL_OUTPUT, 31},
    /* 22 */ {QLU_REGTYPE_PREDICATE, 0},
    /* 23 */ {QLU_REGTYPE_SHARED, 511},
    /* 24 */ {QLU_REGTYPE_SHARED, 0xFFFFFFFFu},
    /* 25 */ {QLU_REGTYPE_SLOT, 15},
    /* 26 */ {QLU_REGTYPE_SPECIAL_REGISTER, 63},
    /* 27 */ {QLU_REGTYPE_HWTEMP, 127},
    /* 28 */ {QLU_REGTYPE_HWTEMP, 255},
    /* 29 */ {QLU_REGTYPE_UNUSEDDEST, 0},
    /* 30 */ {QLU_REGTYPE_UNUSEDSOURCE, 0},
    /* 31 */ {QLU_REGTYPE_7, 255},
    /* 32 */ {QLU_REGTYPE_WCACHE, 0},
};
#define BANK_BIT_COUNT (sizeof(g_asBankBit) / sizeof(g_asBankBit[0]))

/* The recurring sets. */
/* Every immediate bank. */
#define BANK_IMMEDIATES                                                                            \
    (BANK_IMMEDIATE_0 | BANK_IMMEDIATE_63 | BANK_IMMEDIATE_255 | BANK_IMMEDIATE_1023 |             \
     BANK_IMMEDIATE_2047 | BANK_IMMEDIATE_28671 | BANK_IMMEDIATE_ANY)
/* IPSB_BLEND: the sources before the destination colour are the colour and constant pairs. */
#define BLEND_FIRST_DEST_COLOUR_ARG 4u
#define PSB_BLEND_CONST_ARG 2u
#define SET_BLEND_SOURCE 0x58000001ull
#define SET_BLEND_CONST 0x42800000ull
#define SET_ALU 0x1A804007ull
#define SET_ALU_SPECIAL 0x1E804007ull
#define SET_ALU_NO_SHARED 0x0E004007ull
#define SET_ALU_SPECIAL_NO_SHARED 0x1E004007ull
#define SET_ZERO_CONST 0x02004002ull
#define SET_MOVE_UNIT 0x18808049ull
#define SET_INDEX 0x18021F80ull
#define SET_INDEX_BASE 0x1A800781ull
#define SET_INPUT_SLOT_HWTEMP 0x1A000001ull
#define SET_INPUT_HWTEMP 0x18000001ull
#define SET_PIXEL_OUTPUTS 0x00300000ull
#define SET_PREDICATES BANK_PREDICATE
#define SET_ANY_IMMEDIATE 0x00003F80ull
#define SET_IMMEDIATE_OR_UNUSED 0x40003F80ull
#define SET_SLOT BANK_SLOT
#define SET_UNUSED_SOURCE BANK_UNUSEDSOURCE
/* Vertex input, shared registers below 512, slots, temporaries, or nothing. */
#define SET_FEEDBACK_VALUE 0x5A800001ull
/* Vertex input, shared registers below 512, slots, temporaries. */
#define SET_SMP_STATE_INDEX 0x1A800001ull
/* Vertex input, immediates up to 1023, temporaries. */
#define SET_SMP_STATE_OFFSET 0x18000781ull
/* Shared registers below 512, slots, or nothing. */
#define SET_SMP_LOD 0x42800000ull

static bool IsPredicateType(uint32_t eType)
{
    return eType == QLU_REGTYPE_PREDICATE || eType == QLU_REGTYPE_HWPREDICATE;
}

/* The banks a virtual temporary can be allocated to. */
static uint64_t TemporaryBanks(COMPILER_STATE *psState)
{
    uint64_t uBanks = BANK_VERTEX_INPUT | BANK_SLOT | BANK_HWTEMP_127 | BANK_HWTEMP;
    if ((psState->uCompilerFlags2 & UF2_NO_INTERNALREGS_ALLOC) == 0)
        uBanks |= BANK_INTERNAL;
    return uBanks;
}

bool IsRegInBankSet(COMPILER_STATE *psState, uint64_t uBankSet, uint32_t uGroupOffset,
                    uint32_t eHwType, uint32_t uHwRegNumber, uint32_t *puMaxHwRegNumber)
{
    if (eHwType == QLU_REGTYPE_TEMP) {
        QLU_ASSERT(psState, uHwRegNumber == ANY_REG_NUMBER);
        QLU_ASSERT(psState, puMaxHwRegNumber == NULL);
        return (uBankSet & TemporaryBanks(psState)) != 0;
    }
    if (IsPredicateType(eHwType)) {
        if (puMaxHwRegNumber != NULL)
            *puMaxHwRegNumber = QLU_UNDEF;
        return (uBankSet & BANK_PREDICATE) != 0;
    }

    bool bTypeHasBits = false;
    bool bFound = false;
    uint32_t uMaxOffset = 0;
    for (uint32_t uBit = 0; uBit < BANK_BIT_COUNT; uBit++) {
        if (g_asBankBit[uBit].eType != eHwType)
            continue;
        bTypeHasBits = true;
        if (uBankSet & (1ull << uBit)) {
            bFound = true;
            uMaxOffset = g_asBankBit[uBit].uMax;
        }
    }
    if (!bTypeHasBits || !bFound)
        return false;

    if (puMaxHwRegNumber != NULL) {
        QLU_ASSERT(psState, (uMaxOffset + uGroupOffset) >= uMaxOffset);
        *puMaxHwRegNumber = uMaxOffset + uGroupOffset;
    }
    if (uHwRegNumber == ANY_REG_NUMBER && eHwType != QLU_REGTYPE_IMMEDIATE)
        return true;
    return uHwRegNumber >= uGroupOffset && (uint64_t)uHwRegNumber <= (uint64_t)uGroupOffset + uMaxOffset;
}

/* ---- Bank classes of the load, store and blend units ---- */

#define BANK_CLASS_NONE 0u

static uint32_t BankClassOfType(uint32_t eType)
{
    switch (eType) {
    case QLU_REGTYPE_VERTEX_INPUT:
        return 5;
    case QLU_REGTYPE_COEFFICIENT:
        return 6;
    case QLU_REGTYPE_SHARED:
        return 7;
    case QLU_REGTYPE_PIXEL_OUTPUT:
        return 3;
    case QLU_REGTYPE_SPECIAL_CONSTANT:
        return 8;
    case QLU_REGTYPE_SPECIAL_REGISTER:
        return 10;
    case QLU_REGTYPE_INTERNAL:
        return 1;
    case QLU_REGTYPE_SLOT:
        return 2;
    case QLU_REGTYPE_HWTEMP:
        return 4;
    case QLU_REGTYPE_LOCAL_MEM:
        return 9;
    case QLU_REGTYPE_IMMEDIATE:
        return 12;
    case QLU_REGTYPE_EMC:
        return 11;
    default:
        return BANK_CLASS_NONE;
    }
}

bool IsRegInBankClass(COMPILER_STATE *psState, PFN_MAX_IN_CLASS pfnMaxInClass,
                      uint32_t uGroupOffset, uint32_t eHwType, uint32_t uNumber,
                      uint32_t *puMaxHwRegNumber)
{
    if (eHwType == QLU_REGTYPE_UNINITIALIZED) {
        if (puMaxHwRegNumber != NULL)
            *puMaxHwRegNumber = 0;
        return true;
    }
    if (eHwType == QLU_REGTYPE_TEMP) {
        QLU_ASSERT(psState, uNumber == ANY_REG_NUMBER);
        QLU_ASSERT(psState, puMaxHwRegNumber == NULL);
        static const uint32_t aeTempTypes[] = {QLU_REGTYPE_VERTEX_INPUT, QLU_REGTYPE_SLOT,
                                               QLU_REGTYPE_HWTEMP, QLU_REGTYPE_INTERNAL};
        for (uint32_t eType : aeTempTypes) {
            if (eType == QLU_REGTYPE_INTERNAL &&
                (psState->uCompilerFlags2 & UF2_NO_INTERNALREGS_ALLOC) != 0)
                continue;
            if (pfnMaxInClass(BankClassOfType(eType)) >= 0)
                return true;
        }
        return false;
    }
    uint32_t eClass = BankClassOfType(eHwType);
    if (eClass == BANK_CLASS_NONE)
        return false;
    int64_t iMax = pfnMaxInClass(eClass);
    if (iMax < 0)
        return false;
    if (puMaxHwRegNumber != NULL) {
        QLU_ASSERT(psState, (uint64_t)uGroupOffset + (uint64_t)iMax <= 0xFFFFFFFFull);
        *puMaxHwRegNumber = uGroupOffset + (uint32_t)iMax;
    }
    if (uNumber == ANY_REG_NUMBER && eHwType != QLU_REGTYPE_IMMEDIATE)
        return true;
    return uNumber >= uGroupOffset && (uint64_t)uNumber <= (uint64_t)uGroupOffset + (uint64_t)iMax;
}

/* An aligned group of uAlign registers: the number's offset from the group
 * offset is a multiple of uAlign, and the maximum is the last such start. */
static bool IsRegInAlignedGroup(COMPILER_STATE *psState, PFN_MAX_IN_CLASS pfnMaxInClass,
                                uint32_t uGroupOffset, uint32_t eHwType, uint32_t uNumber,
                                uint32_t *puMaxHwRegNumber, uint32_t uAlign)
{
    if (!IsRegInBankClass(psState, pfnMaxInClass, uGroupOffset, eHwType, uNumber, puMaxHwRegNumber))
        return false;
    if (puMaxHwRegNumber != NULL && *puMaxHwRegNumber >= uGroupOffset)
        *puMaxHwRegNumber = uGroupOffset + ((*puMaxHwRegNumber - uGroupOffset) & ~(uAlign - 1));
    if (uNumber == ANY_REG_NUMBER)
        return true;
    return ((uNumber - uGroupOffset) % uAlign) == 0;
}

bool IsRegInPairGroup(COMPILER_STATE *psState, PFN_MAX_IN_CLASS pfnMaxInClass, uint32_t uGroupOffset,
                      uint32_t eHwType, uint32_t uNumber, uint32_t *puMaxHwRegNumber)
{
    return IsRegInAlignedGroup(psState, pfnMaxInClass, uGroupOffset, eHwType, uNumber,
                               puMaxHwRegNumber, 2);
}

bool IsRegInQuadGroup(COMPILER_STATE *psState, PFN_MAX_IN_CLASS pfnMaxInClass, uint32_t uGroupOffset,
                      uint32_t eHwType, uint32_t uNumber, uint32_t *puMaxHwRegNumber)
{
    return IsRegInAlignedGroup(psState, pfnMaxInClass, uGroupOffset, eHwType, uNumber,
                               puMaxHwRegNumber, 4);
}

/* The memory units take address and range-check groups from shared
 * registers (and from the registers a temporary may live in). */
static int64_t MaxInMemoryAddressClass(uint32_t eClass)
{
    switch (eClass) {
    case 1: /* internal */
        return 7;
    case 2: /* slot */
        return 15;
    case 4: /* hardware temporaries */
        return 255;
    case 5: /* vertex input */
        return 127;
    case 7: /* shared */
        return 511;
    default:
        return -1;
    }
}

/* The blend unit reads its constants from shared registers in groups of
 * four whose last register it skips. */
static int64_t MaxInBlendClass(uint32_t eClass)
{
    switch (eClass) {
    case 4:
        return 255;
    case 5:
        return 127;
    case 7:
        return 511;
    default:
        return -1;
    }
}

#define BLEND_GROUP_SIZE 4u
#define BLEND_SKIPPED_OFFSET 3u

/* ---- Source and destination sets ---- */

/* Sources of the opcodes that share the load layout. */
static uint64_t LoadSrcBankMask(COMPILER_STATE *psState, uint32_t uArg, uint32_t *puGroupOffset)
{
    switch (uArg) {
    case 0:
    case 1:
        *puGroupOffset = uArg;
        return 0x1A820021ull;
    case 2:
        return 0x18000081ull;
    case 3:
    case 4:
    case 7:
        return 0x1A820F81ull;
    case 5:
        return 0x42000000ull;
    case 6:
        /* A flat access's source 6 is the predicate saying whether its address is global memory,
         * set once the flat accesses are known (unused before). */
        return SET_UNUSED_SOURCE | SET_PREDICATES;
    case 8:
    case 9:
    case 10:
        *puGroupOffset = uArg - 8;
        return 0x42820000ull;
    case 11:
        return SET_IMMEDIATE_OR_UNUSED;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    }
}

/* Data and data-like sets of memory transfers. */
#define SET_MEMORY_DATA 0x18828001ull
/* The texel store's address: the load address set without shared and slot registers. */
#define SET_TEXEL_STORE_ADDRESS (0x1A820021ull & ~(BANK_SHARED_511 | BANK_SHARED | BANK_SLOT))

/* Sources of the store family: the burst lengths come first, then the
 * address and offset; the rest, up to the data, is laid out as for loads. */
static uint64_t StoreSrcBankMask(COMPILER_STATE *psState, uint32_t uArg, uint32_t *puGroupOffset)
{
    static const uint32_t auLoadPosition[] = {3, 4, 0, 1, 2};
    if (uArg >= MEM_FIXED_SOURCE_COUNT) {
        *puGroupOffset = uArg - MEM_FIXED_SOURCE_COUNT;
        return SET_MEMORY_DATA;
    }
    return LoadSrcBankMask(psState, uArg < 5 ? auLoadPosition[uArg] : uArg, puGroupOffset);
}

/* The data source of the memory atomics. */
#define MEMATOM_DATA_ARG 3u
/* ITEXELADDR's sources: the coordinates, then the image state's index and its offset. */
#define TEXELADDR_STATE_ARG 4u

static uint64_t IndexedSet(COMPILER_STATE *psState, uint32_t uArg, const uint64_t *auSets,
                           uint32_t uCount)
{
    if (uArg >= uCount)
        QLU_ABORT(psState, UF_ERR_INTERNAL, "the bank table has no set for this operand");
    return auSets[uArg];
}

#define INDEXED_SET(psState, uArg, ...)                                                            \
    do {                                                                                           \
        static const uint64_t auSets[] = {__VA_ARGS__};                                            \
        return IndexedSet((psState), (uArg), auSets, sizeof(auSets) / sizeof(auSets[0]));         \
    } while (0)

uint64_t GetSrcBankMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg,
                        uint32_t *puGroupOffset)
{
    uint32_t uDummyOffset;
    if (puGroupOffset == NULL)
        puGroupOffset = &uDummyOffset;
    *puGroupOffset = 0;

    uint32_t eOpcode = psInst->eOpcode;
    switch (eOpcode) {
    case IMOV:
    case ISELECT_FIRST_VALID:
    case IMOVUNIFORM:
        QLU_ASSERT(psState, uArg == 0);
        return SET_ALU;
    case IPOUTWRITE:
        if (uArg > 1)
            return BANK_ALL;
        *puGroupOffset = uArg;
        return uArg == 0 ? SET_INPUT_HWTEMP : 0x58000001ull;
    case IOPCODE_3:
        if (uArg >= GetArgumentCount(psInst) || uArg >= 2)
            QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
        *puGroupOffset = uArg;
        return SET_PIXEL_OUTPUTS;
    case IMOVPRED:
        return 0x00404080ull;
    case IELEMMOV:
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL, SET_ZERO_CONST);
    case IFMUL2:
    case IFADD:
    case IFMUL:
    case IFMAD:
    case IFMOV:
    case IFSAT01:
    case IFCOMP:
    case IFFRC:
        return SET_ALU;
    case IOPCODE_11:
    case IIDXLOAD:
    case IIDXSTORE:
        INDEXED_SET(psState, uArg, SET_MOVE_UNIT, SET_INDEX, SET_INDEX_BASE);
    case IMOV_MOVUNIT:
    case ILMREAD:
    case ILMWRITE:
        INDEXED_SET(psState, uArg, SET_MOVE_UNIT);
    case IBROADCAST:
        INDEXED_SET(psState, uArg, SET_ALU, SET_PREDICATES);
    case IBROADCAST_SAFE:
        INDEXED_SET(psState, uArg, SET_ALU, SET_PREDICATES, SET_ALU);
    case ILOADIMM:
    case IMUTEX_LOCK:
    case IMUTEX_RELEASE:
        return SET_ANY_IMMEDIATE;
    case IMOV_BIT:
    case IOPCODE_24:
    /* The integer unit's conversion of a byte quadruple reads its source where the unit's other
     * operations do: never a pixel-output register, which a move reads first. */
    case IUNORM8_TO_F16:
        return SET_ALU_SPECIAL;
    case IUMUL8:
    case IUMAD8:
    case IIMUL8:
    case IIMAD8:
    case IUMUL16:
    case IUMAD16:
    case IIMUL16:
    case IIMAD16:
        return uArg == 1 ? SET_ALU_NO_SHARED : SET_ALU_SPECIAL;
    case IUDOT8:
        INDEXED_SET(psState, uArg, SET_ALU, SET_ALU, SET_ALU);
    case ILD:
    case ILDFLAT:
    case IOPCODE_86:
    case IOPCODE_88:
    case IOPCODE_89:
        return LoadSrcBankMask(psState, uArg, puGroupOffset);
    case IST_TEXEL:
        /* The texel store's unit takes its address pair only from temporaries and vertex
         * inputs, where the other stores also take shared registers (a texel address the
         * secondary program calculated comes in through a copy). */
        if (uArg == MEMSTORE_BASE_ADDR_SOURCE || uArg == MEMSTORE_BASE_ADDR_SOURCE + 1) {
            *puGroupOffset = uArg - MEMSTORE_BASE_ADDR_SOURCE;
            return SET_TEXEL_STORE_ADDRESS;
        }
        return StoreSrcBankMask(psState, uArg, puGroupOffset);
    case IST:
    case ISTFLAT:
    case ISTFLATGLOBAL:
    case ISTTILED:
    case IOPCODE_94:
    case IOPCODE_95:
        return StoreSrcBankMask(psState, uArg, puGroupOffset);
    case ICPS:
    case IAND:
    case IOR:
    case INOT:
    case IXOR:
    case INAND:
    case INOR:
    case IXNOR:
        if (uArg == 1)
            QLU_ASSERT(psState, psInst->eOpcode != INOT);
        if (uArg == 2) {
            QLU_ASSERT(psState, psInst->eOpcode == ICPS);
            return SET_PREDICATES;
        }
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL, SET_ALU_SPECIAL);
    case IUBFE:
    case IIBFE:
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL_NO_SHARED, SET_ALU_SPECIAL, SET_ALU_SPECIAL);
    case IBFI:
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL, SET_ALU_SPECIAL_NO_SHARED, SET_ALU_SPECIAL,
                    SET_ZERO_CONST);
    case IIDF:
        /* The third source is the fence's immediate field, which every data fence sets. */
        INDEXED_SET(psState, uArg, 0x18000081ull, 0x18000081ull, SET_IMMEDIATE_OR_UNUSED);
    case IPHAS:
    case IPCRESTORE:
        return SET_SLOT;
    case IPCK:
    case IMOVTOEMC:
    case IMOVFROMEMC:
        return SET_MOVE_UNIT;
    case IPROGPACK:
        /* The program-controlled pack is assembled as a pack. Its selector is encoded in the
         * move unit's third source field: a slot or shared register, or an immediate up to 255
         * (a format's selector word travels in a register); its values take what a pack's
         * sources take, and no slot. */
        if (uArg == 0)
            return BANK_SLOT | BANK_SHARED_511 | BANK_IMMEDIATE_0 | BANK_IMMEDIATE_63 |
                   BANK_IMMEDIATE_255;
        return SET_MOVE_UNIT;
    case IMOVHW:
        /* The move unit's slots: the conversion code (an immediate is judged above) and the
         * element count in a slot or shared register, the index in a temporary or as an
         * immediate, and the data as a run of consecutive registers from the first data slot,
         * which reads no immediates and no internal registers. */
        if (uArg >= MOVHW_DATA_START_ARGINDEX) {
            *puGroupOffset = uArg - MOVHW_DATA_START_ARGINDEX;
            return SET_MOVE_UNIT;
        }
        INDEXED_SET(psState, uArg, BANK_SLOT | BANK_SHARED_511, SET_INDEX | BANK_UNUSEDSOURCE,
                    BANK_SLOT | BANK_SHARED_511 | BANK_IMMEDIATE_63 | BANK_UNUSEDSOURCE);
    case IMEMATOM:
    case IOPCODE_216:
        /* The memory atomic's address pair and offset are read where a load reads its own (no
         * internal register among them), its data from the memory unit's data field, which reads
         * no immediates; its other sources keep the general rule and their exceptions above. */
        if (uArg < MEMATOM_DATA_ARG)
            return LoadSrcBankMask(psState, uArg, puGroupOffset);
        return uArg == MEMATOM_DATA_ARG ? SET_MEMORY_DATA | BANK_UNUSEDSOURCE : BANK_ALL;
    case IINTHW:
    case IGROUPBITWISE:
        /* The integer and bitwise pipelines' four input slots as the hardware fields hold them
         * (the third reads no shared register, the fourth only internal, slot and zero-constant
         * registers), then the predicate of a folded select or test; any of them may be unused. */
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL | BANK_UNUSEDSOURCE,
                    SET_ALU_SPECIAL | BANK_UNUSEDSOURCE, SET_ALU_NO_SHARED | BANK_UNUSEDSOURCE,
                    SET_ZERO_CONST | BANK_UNUSEDSOURCE, SET_PREDICATES | BANK_UNUSEDSOURCE);
    case ITEXELADDR:
        /* The address unit reads the coordinates as one run of temporaries from the first
         * (the ones not used are unused), the image state's index from a register, and the offset
         * added to it from a temporary or as an immediate. */
        if (uArg < TEXELADDR_STATE_ARG) {
            *puGroupOffset = uArg;
            return SET_INPUT_HWTEMP | BANK_UNUSEDSOURCE;
        }
        INDEXED_SET(psState, uArg - TEXELADDR_STATE_ARG, SET_INPUT_SLOT_HWTEMP | BANK_SHARED_511,
                    SET_INPUT_HWTEMP | BANK_IMMEDIATE_0 | BANK_IMMEDIATE_63 | BANK_IMMEDIATE_255 |
                        BANK_IMMEDIATE_1023);
    case ILMATOM:
    case ILMATOM_BARRIER:
        /* The data and compare values are read where the unit's second source reads: hardware
         * temporaries and vertex inputs, or nothing for the operations without data. */
        INDEXED_SET(psState, uArg, BANK_LOCAL_MEM, 0x58020081ull, 0x58000001ull, 0x58000001ull);
    case IUCOMP64:
    case IICOMP64:
    case IUCOMP64_PRED:
    case IICOMP64_PRED:
        /* A 64-bit comparison reads the low halves in the integer pipeline's first two slots and
         * the high halves of the first and second values in its third and fourth. */
    case IUMOV32:
    case IUMUL32:
    case IUMAD32:
    case IIMOV32:
    case IIMUL32:
    case IIMAD32:
    case IUADD6432:
    case ISADD6432:
    case IUMADD64:
    case ISMADD64:
    case IADD64:
    case IMOV64:
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL, SET_ALU_NO_SHARED, SET_ALU_SPECIAL, SET_ZERO_CONST);
    case IOPCODE_225:
    case IOPCODE_230:
        /* A 64-bit test against zero reads only the first value, in the slots of a 64-bit
         * comparison's first value. */
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL, SET_ALU_NO_SHARED, BANK_ALL, BANK_ALL);
    case IUADD32:
    case IIADD32:
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL, SET_ALU_SPECIAL);
    case IMOVC:
        return BANK_ALL;
    case IMOVC_I32:
    case IMOVC_U32:
    case IMOVC_I8:
    case IMOVC_U8:
    case IMOVC_I16:
    case IMOVC_U16:
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL, SET_ALU_SPECIAL, SET_ALU_NO_SHARED, SET_ZERO_CONST);
    case IMOVC_PRED:
        return uArg == 0 ? SET_PREDICATES : SET_ALU;
    case IPREDCOMBINE:
        return 0x1EC04007ull;
    case IEMIT:
        return BANK_REGTYPE_7;
    case IUVSW_WRITE:
        /* The value and the offset travel in the two feedback source slots: the value's takes
         * no constants; a vertex-output write's offset is the same for every instance, and the
         * encoder takes it only from a slot, a shared register or a small immediate. */
        INDEXED_SET(psState, uArg, SET_FEEDBACK_VALUE,
                    BANK_SHARED_511 | BANK_SLOT | BANK_IMMEDIATE_255);
    case IISPFEEDBACK:
    case IISPCFB:
        /* The stencil or coverage word and the depth travel in the two feedback source slots,
         * which take no constants; only the first takes a small immediate. Source 3 is the
         * feedback state, any register. */
        INDEXED_SET(psState, uArg, SET_PREDICATES, SET_FEEDBACK_VALUE | BANK_IMMEDIATE_255,
                    SET_FEEDBACK_VALUE, BANK_ALL);
    case ITESSW:
        /* The value and the offset or slot travel in the two feedback source slots: the value's
         * takes no constants, the offset's only small immediates. */
        INDEXED_SET(psState, uArg, SET_FEEDBACK_VALUE, SET_FEEDBACK_VALUE | BANK_IMMEDIATE_255);
    case ILFENCE:
        return BANK_LOCAL_MEM;
    case IFOP:
        /* The third source slot reads what the ALU's other slots read, coefficients and
         * immediates not among them. */
        return uArg <= 1 ? SET_INPUT_HWTEMP : uArg == 2 ? SET_ALU : BANK_ALL;
    case IPSB_BLEND:
        /* The blend unit reads its source colour from temporaries or vertex inputs (the
         * encoder's blending and plain-write forms name no other bank there), and its constant
         * colour from shared registers or slots. */
        if (uArg < PSB_BLEND_CONST_ARG)
            return SET_BLEND_SOURCE;
        return uArg < BLEND_FIRST_DEST_COLOUR_ARG ? SET_BLEND_CONST : BANK_ALL;
    case ISMP:
    case ISMPBIAS:
    case ISMPREPLACE:
    case ISMPGRAD:
        /* The data are read from consecutive temporaries or vertex inputs. */
        if (uArg < SMP_MAX_DATA_ARGS)
            return SET_INPUT_HWTEMP | BANK_UNUSEDSOURCE;
        /* Each state pair is a register index and an offset added to it: the index takes no
         * immediate, the offset no shared register. */
        if (uArg == SMP_TEXTURE_ARGINDEX || uArg == SMP_SAMPLER_ARGINDEX)
            return SET_SMP_STATE_INDEX;
        if (uArg == SMP_TEXTURE_OFFSET_ARGINDEX || uArg == SMP_SAMPLER_OFFSET_ARGINDEX)
            return SET_SMP_STATE_OFFSET;
        /* The level of detail or bias is read from a slot or a shared register. */
        if (uArg == SMP_LOD_ARGINDEX)
            return SET_SMP_LOD;
        return BANK_ALL;
    case IFITERATION:
    case IFITERATIONP:
        /* The unit's index field names slot registers only. Which temporaries may live in a
         * slot is known once uniformity is, after the register groups are set up, so only the
         * shared registers and predicates are refused here: a constant calculation's result
         * then reaches the unit through a copy to a slot. */
        if (uArg == FITERATION_INDEX_ARG)
            return BANK_ALL & ~(BANK_SHARED | BANK_SHARED_511 | BANK_PREDICATE);
        return BANK_ALL;
    default:
        break;
    }

    /* Families given by opcode range. */
    if ((eOpcode >= IUMOV8 && eOpcode <= IIMAD16 && eOpcode != IUDOT8) ||
        (eOpcode >= IUMIN8 && eOpcode <= IIMAX32) ||
        (eOpcode >= IUCOMPMASK8 && eOpcode <= IUCOMPMASK32) ||
        (eOpcode >= IICOMPMASK8 && eOpcode <= IICOMPMASK32) ||
        (eOpcode >= IUCOMP8 && eOpcode <= IUCOMP32) || (eOpcode >= IICOMP8 && eOpcode <= IICOMP32))
        return SET_ALU_SPECIAL;
    if ((eOpcode >= IFRCP && eOpcode <= IFCOS) || eOpcode == IFATAN_HP)
        return SET_INPUT_SLOT_HWTEMP;
    if (eOpcode >= IFDSX && eOpcode <= IQUADXOR3)
        return SET_INPUT_HWTEMP;
    switch (eOpcode) {
    case IASRMLB:
        /* The shift with a sign-extension width reads its value in the bit unit's second slot
         * and its count in the first, like the other shifts; the width goes to the third, which
         * reads no shared register. */
        INDEXED_SET(psState, uArg, SET_ALU_SPECIAL, SET_ALU_SPECIAL_NO_SHARED, SET_ALU_SPECIAL);
    case IROL8:
    case IROL16:
        /* The narrow rotates take their count in the first slot, as the other shifts do, and
         * merge the value back from the bit unit's fourth slot, which reads only internal
         * registers, pipeline slots and the zero constant. */
        INDEXED_SET(psState, uArg, SET_ZERO_CONST, SET_ALU_SPECIAL);
    case ISHL:
    case ISHR:
    case IASR:
    case IASR16:
    case IASR8:
    case IROL32:
    case IBITINTERLEAVE:
    case IREV:
    case ILASTSETBIT_FROM_MSB:
    case ILASTSETBIT_S:
    case ILASTSETBIT:
    case ICOUNTBITS:
    case IOPCODE_140:
        return SET_ALU_SPECIAL;
    default:
        return BANK_ALL;
    }
}

#define SET_ALU_DEST 0x1A024001ull
#define SET_MOVE_UNIT_DEST 0x1A028049ull
#define SET_LOGIC_DEST 0x1A824001ull
#define SET_INT32_DEST 0x02034000ull

static uint64_t FopDestBankMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx)
{
    switch (uDestIdx) {
    case 0: {
        uint64_t uSet = SET_INPUT_HWTEMP;
        if (psInst->u.psFOP->eDestFormat != FLOAT_FMT_F16)
            uSet |= BANK_SLOT;
        /* Internal registers hold reduced precision only; without knowing
         * whether the result needs full precision they are not offered. */
        return uSet;
    }
    case 1:
        return BANK_INTERNAL;
    case 2:
        return BANK_PREDICATE | BANK_UNUSEDDEST;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    }
}

uint64_t GetDestBankMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx,
                         uint32_t *puGroupOffset)
{
    uint32_t uDummyOffset;
    if (puGroupOffset == NULL)
        puGroupOffset = &uDummyOffset;
    *puGroupOffset = 0;

    uint32_t eOpcode = psInst->eOpcode;
    switch (eOpcode) {
    case IMOV:
    case IMOVSPECIAL2:
    case IFMUL2:
    case IFMOV:
    case IFADD:
    case IFMUL:
    case IFMAD:
    case IFFRC:
    case IMOVC:
    case IMOVC_PRED:
    case IFSAT01:
    /* Derivatives and quad exchanges are float-unit operations: the same result field. */
    case IFDSX:
    case IFDSY:
    case IFDSX_FINE:
    case IFDSY_FINE:
    case IQUADXOR1:
    case IQUADXOR2:
        QLU_ASSERT(psState, uDestIdx == 0);
        return SET_ALU_DEST;
    case IDOT_INTRIN:
    case IDOTF16_M2K4N4_ACCF32:
        return SET_ALU_DEST;
    case IPOUTWRITE:
        QLU_ASSERT(psState, psInst->uDestCount == 1 || psInst->uDestCount == 2);
        *puGroupOffset = uDestIdx;
        return SET_PIXEL_OUTPUTS;
    case IPSB_BLEND:
        return SET_PIXEL_OUTPUTS;
    case IOPCODE_3:
        *puGroupOffset = uDestIdx;
        return SET_INPUT_HWTEMP;
    case IOPCODE_11:
    case IIDXLOAD:
    case IIDXSTORE:
        INDEXED_SET(psState, uDestIdx, SET_MOVE_UNIT_DEST, 0x38021F80ull, SET_PREDICATES);
    case ILMREAD:
    case ILMWRITE:
        QLU_ASSERT(psState, uDestIdx == 0);
        return SET_MOVE_UNIT_DEST;
    case IMOV_MOVUNIT:
    case IPCK:
    case IUNPCK:
    case IMOVHW:
    case IPROGPACK:
    case IMOVTOEMC:
    case IMOVFROMEMC:
        return SET_MOVE_UNIT_DEST;
    case ISELECT_FIRST_VALID:
    case IBROADCAST:
    case IBROADCAST_SAFE:
    case ISHUFFLE:
    case IMOVUNIFORM:
    case ILOADIMM:
    case IPCSAVE:
        return SET_SLOT;
    case IUDOT8:
        return 0x20024000ull;
    case IELEMMOV:
    case IBFI:
    case IOPCODE_140:
    /* The bit unit's move writes what its shifts and logic write: no local memory, which a move
     * into a redirected output must then reach through the move unit. */
    case IMOV_BIT:
        return SET_LOGIC_DEST;
    case IUMIN32:
    case IIMIN32:
    case IUMAX32:
    case IIMAX32:
        return SET_INT32_DEST;
    case ILD:
    case ILDFLAT:
    case IOPCODE_86:
    case IOPCODE_88:
    case IOPCODE_89:
        return SET_MEMORY_DATA;
    case IPCKF16F32:
        return 0x18024001ull;
    case ISMP:
    case ISMPBIAS:
    case ISMPREPLACE:
    case ISMPGRAD:
        return SET_INPUT_HWTEMP;
    case IISP_READ_DEPTH:
    case IISP_READ_STENCIL:
        /* The value read lands where the feedback unit's third field names: a temporary or a
         * vertex input, never an internal register. */
        return SET_INPUT_HWTEMP;
    case IPREDCOMBINE:
        return SET_PREDICATES;
    case ITEXELADDR:
        /* The address pair goes where the address unit writes (hardware temporaries and vertex
         * inputs); only the out-of-bounds result is a predicate. */
        INDEXED_SET(psState, uDestIdx, SET_INPUT_HWTEMP, SET_INPUT_HWTEMP, SET_PREDICATES);
    case IFITERATION:
    case IFITERATIONP:
        return 0x18020001ull;
    case IMEMATOM:
    case IOPCODE_216:
        return 0x38928001ull;
    case ILMATOM:
    case ILMATOM_BARRIER:
        if (uDestIdx == 1)
            return 0x38020001ull;
        if (uDestIdx >= 2)
            QLU_ASSERT(psState, psInst->eOpcode == ILMATOM_BARRIER);
        return BANK_LOCAL_MEM;
    case IPCKU8F16:
        INDEXED_SET(psState, uDestIdx, 0x3A824001ull);
    case IUNORM8_TO_F16:
        /* Written as a pair, the second result goes to the register after the first, which only
         * temporaries and vertex inputs have; apart, it goes to an internal or slot register. */
        if (psInst->u.psUNorm8_To_F16->bGroupDests) {
            *puGroupOffset = uDestIdx;
            return SET_INPUT_HWTEMP | BANK_UNUSEDDEST;
        }
        INDEXED_SET(psState, uDestIdx, SET_ALU_DEST | BANK_UNUSEDDEST,
                    BANK_INTERNAL | BANK_SLOT | BANK_UNUSEDDEST);
    case IFOP:
        return FopDestBankMask(psState, psInst, uDestIdx);
    case IINTHW:
    case IGROUPBITWISE:
        /* The second result field names an internal or slot register, or (for the integer
         * pipeline) the register after the first result when the two are written as a pair; the
         * third is the test's predicate. */
        if (psInst->eOpcode == IINTHW && uDestIdx == 1 && psInst->u.psIntHw->bDestPair) {
            *puGroupOffset = 1;
            return SET_INPUT_HWTEMP | BANK_UNUSEDDEST;
        }
        INDEXED_SET(psState, uDestIdx, SET_LOGIC_DEST | BANK_UNUSEDDEST,
                    SET_INT32_DEST | BANK_UNUSEDDEST, SET_PREDICATES | BANK_UNUSEDDEST);
    default:
        break;
    }
    /* The transcendental unit writes temporaries, vertex inputs and slots only. */
    if ((eOpcode >= IFRCP && eOpcode <= IFCOS) || eOpcode == IFATAN_HP)
        return SET_INPUT_SLOT_HWTEMP;
    if (eOpcode >= IADD64 && eOpcode <= ISMADD64)
        return SET_INT32_DEST;
    if (eOpcode >= ILASTSETBIT_FROM_MSB && eOpcode <= ICOUNTBITS && eOpcode != IBFI)
        return SET_INT32_DEST;
    if (eOpcode >= ISHL && eOpcode <= IIBFE)
        return SET_LOGIC_DEST;
    if (eOpcode >= IUCOMP8 && eOpcode <= IICOMP64_PRED)
        return SET_PREDICATES;
    return BANK_ALL;
}

/* ---- Source checks with the per-opcode exceptions ---- */

#define BURST_IMMEDIATE_2048 2048u

static bool IsImmediateOfValue(uint32_t eHwType, uint32_t uNumber, uint32_t uValue)
{
    return eHwType == QLU_REGTYPE_IMMEDIATE && uNumber == uValue;
}

static bool IsImmediateUpTo(uint32_t eHwType, uint32_t uNumber, uint32_t uMax,
                            uint32_t *puMaxHwRegNumber)
{
    if (eHwType != QLU_REGTYPE_IMMEDIATE)
        return false;
    if (puMaxHwRegNumber != NULL)
        *puMaxHwRegNumber = uMax;
    return uNumber <= uMax;
}

/* The largest number of each register type that the feedback instructions'
 * source 3 reaches. */
static bool FeedbackSource3(COMPILER_STATE *psState, uint32_t eHwType, uint32_t *puMaxHwRegNumber)
{
    uint32_t uMax;
    switch (eHwType) {
    case QLU_REGTYPE_VERTEX_INPUT:
    case QLU_REGTYPE_SPECIAL_CONSTANT:
        uMax = 127;
        break;
    case QLU_REGTYPE_COEFFICIENT:
        uMax = 395;
        break;
    case QLU_REGTYPE_SHARED:
        uMax = 5119;
        break;
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_PREDICATE:
        uMax = QLU_UNDEF;
        break;
    case QLU_REGTYPE_SPECIAL_REGISTER:
        uMax = 60;
        break;
    case QLU_REGTYPE_INTERNAL:
        uMax = 1;
        break;
    case QLU_REGTYPE_SLOT:
        uMax = 3;
        break;
    case QLU_REGTYPE_HWTEMP:
        uMax = 253;
        break;
    case QLU_REGTYPE_TEMP:
        uMax = 7167;
        break;
    case QLU_REGTYPE_HWPREDICATE:
    case QLU_REGTYPE_EMC:
        uMax = 0;
        break;
    case QLU_REGTYPE_UNUSEDSOURCE:
    case QLU_REGTYPE_UNUSEDDEST:
        uMax = 0xFFFFFFFEu;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "unexpected register type");
    }
    if (puMaxHwRegNumber != NULL)
        *puMaxHwRegNumber = uMax;
    return true;
}

static bool IsSharedPairSource(COMPILER_STATE *psState, uint32_t uGroupOffset, uint32_t uNumber,
                               uint32_t *puMaxHwRegNumber)
{
    return IsRegInPairGroup(psState, MaxInMemoryAddressClass, uGroupOffset, QLU_REGTYPE_SHARED,
                            uNumber, puMaxHwRegNumber);
}

static bool IsSharedQuadSource(COMPILER_STATE *psState, uint32_t uGroupOffset, uint32_t uNumber,
                               uint32_t *puMaxHwRegNumber)
{
    return IsRegInQuadGroup(psState, MaxInMemoryAddressClass, uGroupOffset, QLU_REGTYPE_SHARED,
                            uNumber, puMaxHwRegNumber);
}

static int64_t MoveUnitClassLimit(uint32_t eClass)
{
    uint32_t uMax = MoveUnitMaxInClass(eClass);
    return uMax == MOVE_UNIT_CLASS_REFUSED ? -1 : (int64_t)uMax;
}

/* The move unit's reach within each bank class, on top of its bank set;
 * the tighter of the two maxima is the answer. */
static bool WithinMoveUnitClass(COMPILER_STATE *psState, uint32_t eHwType, uint32_t uNumber,
                                uint32_t *puMaxHwRegNumber)
{
    if (eHwType == QLU_REGTYPE_TEMP || BankClassOfType(eHwType) == BANK_CLASS_NONE)
        return true;
    uint32_t uClassMax;
    if (!IsRegInBankClass(psState, MoveUnitClassLimit, 0, eHwType, uNumber, &uClassMax))
        return false;
    if (puMaxHwRegNumber != NULL && uClassMax < *puMaxHwRegNumber)
        *puMaxHwRegNumber = uClassMax;
    return true;
}

/* The rule of one source of the instructions with exceptions; returns false
 * in *pbHandled where the general rule applies. */
static bool CanUseSrcException(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg,
                               uint32_t eHwType, uint32_t uNumber, uint32_t *puMaxHwRegNumber,
                               bool *pbHandled)
{
    *pbHandled = true;
    bool bShared = eHwType == QLU_REGTYPE_SHARED;
    switch (psInst->eOpcode) {
    case ILOADIMM:
        if (puMaxHwRegNumber != NULL)
            *puMaxHwRegNumber = QLU_UNDEF;
        return eHwType == QLU_REGTYPE_IMMEDIATE;
    case ILD:
        if (bShared && uArg <= 1)
            return IsSharedPairSource(psState, uArg, uNumber, puMaxHwRegNumber);
        if (bShared && uArg >= 8 && uArg <= 10)
            return IsSharedQuadSource(psState, uArg - 8, uNumber, puMaxHwRegNumber);
        if ((uArg == 3 || uArg == 7) && IsImmediateOfValue(eHwType, uNumber, BURST_IMMEDIATE_2048))
            return true;
        break;
    case IST:
        if (bShared && (uArg == 2 || uArg == 3))
            return IsSharedPairSource(psState, uArg - 2, uNumber, puMaxHwRegNumber);
        if (bShared && uArg >= 8 && uArg <= 10)
            return IsSharedQuadSource(psState, uArg - 8, uNumber, puMaxHwRegNumber);
        if ((uArg == 0 || uArg == 7) && IsImmediateOfValue(eHwType, uNumber, BURST_IMMEDIATE_2048))
            return true;
        break;
    case ISTTILED:
        if (uArg == 0)
            return IsImmediateOfValue(eHwType, uNumber, 4) || IsImmediateOfValue(eHwType, uNumber, 8);
        if (uArg == 1)
            return IsImmediateOfValue(eHwType, uNumber, 1);
        if (bShared && (uArg == 2 || uArg == 3))
            return IsSharedPairSource(psState, uArg - 2, uNumber, puMaxHwRegNumber);
        break;
    case IMOVHW:
        if (uArg == 0 && eHwType == QLU_REGTYPE_IMMEDIATE)
            return DecodeMovConvFormat(psState, psInst, uNumber, NULL);
        break;
    case IISPFEEDBACK:
    case IISPCFB:
        if (uArg == 3)
            return FeedbackSource3(psState, eHwType, puMaxHwRegNumber);
        break;
    case ICNDST:
    case ICNDSM:
    case ICNDSTSWITCH:
    case ICNDEFLOOP:
    case ICNDSMDISCARD:
    case ICNDEF:
    case ICNDLT:
    case ICNDSMSWITCH:
    case ICNDSTLOOP:
    case ICNDSMDISCARD_INIT:
        if (uArg == 2)
            return IsImmediateUpTo(eHwType, uNumber, 1, puMaxHwRegNumber);
        if (uArg == 3) {
            bool bWide = psInst->eOpcode == ICNDSM || psInst->eOpcode == ICNDSMSWITCH ||
                         psInst->eOpcode == ICNDSMDISCARD;
            return IsImmediateUpTo(eHwType, uNumber, bWide ? 2047 : 6, puMaxHwRegNumber);
        }
        break;
    case ICNDEND:
    case ICNDEND_NOEMIT:
    case ICNDLPCSWITCH:
    case ICNDENDSWITCH:
    case ICNDENDFUNC:
        if (uArg == 1)
            return IsImmediateUpTo(eHwType, uNumber, 6, puMaxHwRegNumber);
        break;
    case IMUTEX_LOCK:
    case IMUTEX_RELEASE:
        return IsImmediateUpTo(eHwType, uNumber, 15, puMaxHwRegNumber);
    case ILFENCE:
        return eHwType == QLU_REGTYPE_WHOLEARRAY || eHwType == QLU_REGTYPE_LOCAL_MEM;
    case IMEMATOM:
        if (bShared && uArg <= 1)
            return IsSharedPairSource(psState, uArg, uNumber, puMaxHwRegNumber);
        if (bShared && uArg >= 5 && uArg <= 7)
            return IsSharedQuadSource(psState, uArg - 5, uNumber, puMaxHwRegNumber);
        break;
    case IMOVSPECIAL2:
        if (uArg == 1) {
            if (!bShared)
                return false;
            if ((psState->uFlags & QLU_FLAGS_SHARED_REG0_ONLY) != 0) {
                if (puMaxHwRegNumber != NULL)
                    *puMaxHwRegNumber = 0;
                return uNumber == 0 || uNumber == ANY_REG_NUMBER;
            }
            *pbHandled = false;
            return false;
        }
        break;
    case IPSB_BLEND:
        if (bShared && (uArg == 2 || uArg == 3)) {
            uint32_t uGroupOffset = uArg - 2;
            if (!IsRegInBankClass(psState, MaxInBlendClass, uGroupOffset, eHwType, uNumber,
                                  puMaxHwRegNumber))
                return false;
            if (puMaxHwRegNumber != NULL &&
                ((*puMaxHwRegNumber - uGroupOffset) % BLEND_GROUP_SIZE) == BLEND_SKIPPED_OFFSET)
                (*puMaxHwRegNumber)--;
            return uNumber == ANY_REG_NUMBER ||
                   ((uNumber - uGroupOffset) % BLEND_GROUP_SIZE) != BLEND_SKIPPED_OFFSET;
        }
        break;
    default:
        break;
    }
    *pbHandled = false;
    return false;
}

bool CanUseSrcRegister(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, uint32_t eHwType,
                       uint32_t uNumber, uint32_t *puMaxHwRegNumber)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    bool bHandled;
    bool bResult = CanUseSrcException(psState, psInst, uArg, eHwType, uNumber, puMaxHwRegNumber,
                                      &bHandled);
    if (bHandled)
        return bResult;

    /* The indexed move reads its base as a register run starting at 0. */
    if (psInst->eOpcode == IOPCODE_11 && uArg == 0 && uNumber != ANY_REG_NUMBER)
        uNumber = 0;

    if (eHwType == QLU_REGTYPE_UNINITIALIZED) {
        if (puMaxHwRegNumber != NULL)
            *puMaxHwRegNumber = 0;
        return true;
    }
    uint32_t uGroupOffset;
    uint64_t uSet = GetSrcBankMask(psState, psInst, uArg, &uGroupOffset);
    if (!IsRegInBankSet(psState, uSet, uGroupOffset, eHwType, uNumber, puMaxHwRegNumber))
        return false;
    if (psInst->eOpcode == IMOV_MOVUNIT || psInst->eOpcode == ILMREAD)
        return WithinMoveUnitClass(psState, eHwType, uNumber, puMaxHwRegNumber);
    return true;
}

bool CanUseSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, uint32_t eType,
               uint32_t uNumber)
{
    return CanUseSrcRegister(psState, psInst, uArg, eType, uNumber, NULL);
}

static uint32_t HwRegisterNumber(const HW_REGISTER *psHwReg)
{
    return psHwReg->bAnyRegNumber ? ANY_REG_NUMBER : psHwReg->uNumber;
}

bool CanUseSrcArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, const ARG *psArg)
{
    HW_REGISTER sHwReg = GetHWRegisterType(psState, psArg);
    return CanUseSrc(psState, psInst, uArg, sHwReg.eType, HwRegisterNumber(&sHwReg));
}

/* The context-switch programs write shared registers anywhere. */
#define SHADERTYPE_SHARED_WRITES 7u
/* A pack to this format cannot write a slot register. */
#define PCK_FORMAT_NO_SLOT_DEST 11u

bool CanUseDest(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx, uint32_t eArgType,
                uint32_t eHwType, uint32_t uNumber)
{
    QLU_ASSERT(psState, psInst != NULL);
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    uint32_t eOpcode = psInst->eOpcode;

    if (eHwType == QLU_REGTYPE_7 && eOpcode != IEMIT && eOpcode != IUVSW_WRITE)
        return false;
    if (eHwType == QLU_REGTYPE_SHARED &&
        (psState->psSAOffsets == NULL || psState->psSAOffsets->eShaderType != SHADERTYPE_SHARED_WRITES)) {
        const CODEBLOCK *psBlock = psInst->psBlock;
        if (psBlock == NULL || psBlock->psOwner == NULL || psBlock->psOwner->psFunc == NULL ||
            psBlock->psOwner->psFunc != psState->psSecAttrProg)
            return false;
    }
    if (eOpcode == ILFENCE || eOpcode == IUVSW_WRITE)
        return true;
    if ((eOpcode == IISPFEEDBACK || eOpcode == IISPCFB) && uDestIdx == 1)
        return true;
    if ((eOpcode == ILMATOM || eOpcode == ILMATOM_BARRIER) && uDestIdx >= 2)
        return true;
    if (eOpcode == IPHI) {
        QLU_ASSERT(psState, uDestIdx == 0);
        return eArgType == QLU_REGTYPE_TEMP || eArgType == QLU_REGTYPE_PREDICATE;
    }
    if (eOpcode == IPCK && eHwType == QLU_REGTYPE_SLOT &&
        GetPCKToDestFormat(psState, psInst) == PCK_FORMAT_NO_SLOT_DEST)
        return false;

    uint32_t uGroupOffset;
    uint64_t uSet = GetDestBankMask(psState, psInst, uDestIdx, &uGroupOffset);
    return IsRegInBankSet(psState, uSet, uGroupOffset, eHwType, uNumber, NULL);
}

bool CanUseDestArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest, const ARG *psArg)
{
    HW_REGISTER sHwReg = GetHWRegisterType(psState, psArg);
    return CanUseDest(psState, psInst, uDest, psArg->uType, sHwReg.eType, HwRegisterNumber(&sHwReg));
}

uint32_t GetArgValidity(COMPILER_STATE *psState, const INST *psInst, uint32_t uIdx, bool bDest)
{
    const ARG *psArg = bDest ? &psInst->asDest[uIdx] : &psInst->asArg[uIdx];
    HW_REGISTER sHwReg = GetHWRegisterType(psState, psArg);
    uint32_t uNumber = HwRegisterNumber(&sHwReg);
    auto fnCheck = [&](uint32_t uTryNumber) {
        return bDest ? CanUseDest(psState, psInst, uIdx, psArg->uType, sHwReg.eType, uTryNumber)
                     : CanUseSrc(psState, psInst, uIdx, sHwReg.eType, uTryNumber);
    };
    if (fnCheck(uNumber))
        return ARG_STATUS_VALID;
    if (uNumber != ANY_REG_NUMBER && fnCheck(0))
        return ARG_STATUS_WRONG_NUMBER;
    return ARG_STATUS_INVALID;
}

/* ---- Moves between banks ---- */

/* Whether a move opcode's unit reads (or writes) a hardware register: asked of a bare instruction
 * of that opcode, whose bank sets depend on the opcode and slot alone. A write also depends on the
 * block the move goes into: only the secondary update program writes shared registers. */
static bool MoveUnitReads(COMPILER_STATE *psState, uint32_t eOpcode, uint32_t eHwType,
                          uint32_t uNumber)
{
    INST sProbe{};
    sProbe.eOpcode = eOpcode;
    return CanUseSrc(psState, &sProbe, 0, eHwType, uNumber);
}

static bool MoveUnitWrites(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                           uint32_t eHwType, uint32_t uNumber)
{
    INST sProbe{};
    sProbe.eOpcode = eOpcode;
    sProbe.psBlock = psBlock;
    return CanUseDest(psState, &sProbe, 0, eHwType, eHwType, uNumber);
}

static uint32_t HwNumber(const HW_REGISTER *psHwReg)
{
    return psHwReg->bAnyRegNumber ? ANY_REG_NUMBER : psHwReg->uNumber;
}

INST *EmitSrcBankMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                      INST *psBefore, const ARG *psDest, const ARG *psBaseSrc)
{
    HW_REGISTER sHwReg = GetHWRegisterType(psState, psBaseSrc);
    const uint32_t uNumber = HwNumber(&sHwReg);

    if (psDest->uType == QLU_REGTYPE_PREDICATE) {
        QLU_ASSERT(psState,
                   sHwReg.eType == QLU_REGTYPE_PREDICATE || sHwReg.eType == QLU_REGTYPE_IMMEDIATE);
        return EmitInst1Src(psState, psBlock, psModel, psBefore, IMOVPRED, psDest, psBaseSrc);
    }
    switch (sHwReg.eType) {
    case QLU_REGTYPE_PIXEL_OUTPUT:
        return EmitInst1Src(psState, psBlock, psModel, psBefore, IOPCODE_3, psDest, psBaseSrc);
    case QLU_REGTYPE_IMMEDIATE: {
        /* Through SetSrcImmediateValue, so that a value no slot takes becomes a load of it. */
        INST *psMove = EmitInst1Src(psState, psBlock, psModel, psBefore, IMOV, psDest, psBaseSrc);
        SetSrcImmediateValue(psState, psMove, 0, psBaseSrc->uNumber);
        return psMove;
    }
    case QLU_REGTYPE_UNINITIALIZED:
        return EmitInst0Src(psState, psBlock, psModel, psBefore, IUNINIT, psDest);
    default:
        break;
    }
    QLU_ASSERT(psState, sHwReg.eType != QLU_REGTYPE_PREDICATE);

    uint32_t eOpcode;
    if (MoveUnitReads(psState, IMOV, sHwReg.eType, uNumber)) {
        eOpcode = IMOV;
    } else if (MoveUnitReads(psState, IMOV_BIT, sHwReg.eType, uNumber)) {
        eOpcode = IMOV_BIT;
    } else if (sHwReg.eType == QLU_REGTYPE_LOCAL_MEM &&
               MoveUnitReads(psState, ILMREAD, sHwReg.eType, uNumber)) {
        eOpcode = ILMREAD;
    } else if (sHwReg.eType == QLU_REGTYPE_LOCAL_MEM) {
        ARG sBaseSrc = *psBaseSrc;
        QLU_ASSERT(psState, sBaseSrc.uType == QLU_REGTYPE_REGARRAY);
        QLU_ASSERT(psState, uNumber != ANY_REG_NUMBER && sBaseSrc.uArrayOffset >= uNumber);
        sBaseSrc.uArrayOffset -= uNumber;
        INST *psLoad =
            InsertIDXRWInst(psState, psBlock, psModel, psBefore, IIDXLOAD, psDest, &sBaseSrc, NULL);
        SetSrcImmediateValue(psState, psLoad, 1, uNumber);
        return psLoad;
    } else if (MoveUnitReads(psState, IMOV_MOVUNIT, sHwReg.eType, uNumber)) {
        /* Asked with the number: a register beyond the move unit's reach in its bank needs the
         * indexed move, or the new move would read an operand it cannot reach either. */
        eOpcode = IMOV_MOVUNIT;
    } else {
        /* The indexed move reaches any register of the bank by number. */
        QLU_ASSERT(psState, sHwReg.uNumber != ANY_REG_NUMBER);
        INST *psMove = EmitInst3Src(psState, psBlock, psModel, psBefore, IOPCODE_11, psDest,
                                    psBaseSrc, NULL, NULL);
        SetDestCount(psState, psMove, 3);
        SetDestUnused(psState, psMove, 1);
        SetDestUnused(psState, psMove, 2);
        SetSrcImmediateValue(psState, psMove, 1, uNumber);
        return psMove;
    }
    return EmitInst1Src(psState, psBlock, psModel, psBefore, eOpcode, psDest, psBaseSrc);
}

INST *EmitDestBankMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                       INST *psBefore, const ARG *psBaseDest, const ARG *psSrc)
{
    HW_REGISTER sHwReg = GetHWRegisterType(psState, psBaseDest);
    const uint32_t uNumber = HwNumber(&sHwReg);
    uint32_t eOpcode;

    if (sHwReg.eType == QLU_REGTYPE_PIXEL_OUTPUT)
        eOpcode = IPOUTWRITE;
    else if (MoveUnitWrites(psState, psBlock, IMOV, sHwReg.eType, uNumber))
        eOpcode = IMOV;
    else if (MoveUnitWrites(psState, psBlock, IMOV_BIT, sHwReg.eType, uNumber))
        eOpcode = IMOV_BIT;
    else if (sHwReg.eType == QLU_REGTYPE_LOCAL_MEM &&
             MoveUnitWrites(psState, psBlock, ILMWRITE, sHwReg.eType, uNumber))
        eOpcode = ILMWRITE;
    else if (sHwReg.eType != QLU_REGTYPE_LOCAL_MEM &&
             MoveUnitWrites(psState, psBlock, IMOV_MOVUNIT, sHwReg.eType, uNumber))
        eOpcode = IMOV_MOVUNIT;
    else if (sHwReg.eType == QLU_REGTYPE_PREDICATE || sHwReg.eType == QLU_REGTYPE_HWPREDICATE)
        eOpcode = IMOVPRED;
    else {
        /* An indexed store reaches the register by its number in the bank, or by its element of the
         * array. */
        ARG sBaseDest = *psBaseDest;
        uint32_t uIndex;
        if (sBaseDest.uType == QLU_REGTYPE_REGARRAY) {
            uIndex = sBaseDest.uArrayOffset;
            sBaseDest.uArrayOffset = 0;
        } else {
            QLU_ASSERT(psState, sBaseDest.uType != QLU_REGTYPE_TEMP);
            QLU_ASSERT(psState, sHwReg.eType == QLU_REGTYPE_SHARED ||
                                    sHwReg.eType == QLU_REGTYPE_COEFFICIENT);
            uIndex = sBaseDest.uNumber;
            sBaseDest.uNumber = 0;
        }
        INST *psStore = InsertIDXRWInst(psState, psBlock, psModel, psBefore, IIDXSTORE, &sBaseDest,
                                        psSrc, NULL);
        SetSrcImmediateValue(psState, psStore, 1, uIndex);
        return psStore;
    }
    return EmitInst1Src(psState, psBlock, psModel, psBefore, eOpcode, psBaseDest, psSrc);
}
