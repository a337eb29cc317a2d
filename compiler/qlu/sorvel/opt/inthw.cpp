/*
 * The integer pipeline instruction IINTHW. The hardware computes one move,
 * add, multiply or multiply-add over four source slots, optionally tests the
 * result and selects between it and two bypass slots. The typed integer
 * opcodes become IINTHW here; the services below let later passes move its
 * sources between slots and swap immediates for built-in constants without
 * knowing the slot rules themselves.
 */
#include "opt/inthw.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "cfg/cfg_access.h"
#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/iselect.h"

/* Rows in the order of the format numbers. */
static_assert(INTHW_FORMAT_U8 == 0 && INTHW_FORMAT_S8 == 1 && INTHW_FORMAT_U16 == 2 &&
                  INTHW_FORMAT_S16 == 3 && INTHW_FORMAT_U32 == 4 && INTHW_FORMAT_S32 == 5 &&
                  INTHW_FORMAT_U64 == 6 && INTHW_FORMAT_S64 == 7 && INTHW_FORMAT_COUNT == 8,
              "integer hardware formats out of row order");
// Indexed directly by the format number. An unsigned format is its own twin, so the twin can be
// taken without testing bSigned first.
static const INTHW_DATA_TYPE g_asIntHwDataType[INTHW_FORMAT_COUNT] = {
    /* U8 */ {.uBitWidth = 8, .bSigned = false, .eUnsignedTwin = INTHW_FORMAT_U8},
    /* S8 */ {.uBitWidth = 8, .bSigned = true, .eUnsignedTwin = INTHW_FORMAT_U8},
    /* U16 */ {.uBitWidth = 16, .bSigned = false, .eUnsignedTwin = INTHW_FORMAT_U16},
    /* S16 */ {.uBitWidth = 16, .bSigned = true, .eUnsignedTwin = INTHW_FORMAT_U16},
    /* U32 */ {.uBitWidth = 32, .bSigned = false, .eUnsignedTwin = INTHW_FORMAT_U32},
    /* S32 */ {.uBitWidth = 32, .bSigned = true, .eUnsignedTwin = INTHW_FORMAT_U32},
    /* U64 */ {.uBitWidth = 64, .bSigned = false, .eUnsignedTwin = INTHW_FORMAT_U64},
    /* S64 */ {.uBitWidth = 64, .bSigned = true, .eUnsignedTwin = INTHW_FORMAT_U64},
};

const INTHW_DATA_TYPE *GetIntHwDataType(COMPILER_STATE *psState, uint32_t eFormat)
{
    QLU_ASSERT(psState, eFormat < INTHW_FORMAT_COUNT);
    return &g_asIntHwDataType[eFormat];
}

// A source in one of these formats takes two slots, its low half in one and its high half in the
// slot PairedSlot gives. Much of the slot handling below turns on this test.
static bool Is64BitFormat(uint32_t eFormat)
{
    return eFormat == INTHW_FORMAT_U64 || eFormat == INTHW_FORMAT_S64;
}

/* Rows in the order of the operation numbers; row 0 is no operation. */
static_assert(INTHW_OPCODE_MOV == 1 && INTHW_OPCODE_MUL == 2 && INTHW_OPCODE_ADD == 3 &&
                  INTHW_OPCODE_MAD == 4,
              "integer hardware operations out of row order");
// uSlotMask has one bit for each of the first uSourceCount entries of auSlot: MUL reads slots 0
// and 2, which gives 0x5. The zeros after those entries are filler and not a use of slot 0, so
// loops must stop at uSourceCount.
static const INTHW_OP_DESC g_asIntHwOp[] = {
    /* none */ {.uSourceCount = 0, .uSlotMask = 0, .auSlot = {0, 0, 0}},
    /* MOV */ {.uSourceCount = 1, .uSlotMask = 0x1, .auSlot = {0, 0, 0}},
    /* MUL */ {.uSourceCount = 2, .uSlotMask = 0x5, .auSlot = {0, 2, 0}},
    /* ADD */ {.uSourceCount = 2, .uSlotMask = 0x3, .auSlot = {0, 1, 0}},
    /* the multiplicands in 0 and 2, the addend in 1 */
    /* MAD */ {.uSourceCount = 3, .uSlotMask = 0x7, .auSlot = {0, 2, 1}},
};

// Row 0 exists only to keep the numbering, and asking for it ends the compile just as a number
// past MAD does.
const INTHW_OP_DESC *GetIntHwOpDesc(COMPILER_STATE *psState, uint32_t eOp)
{
    QLU_ASSERT(psState, eOp >= INTHW_OPCODE_MOV && eOp <= INTHW_OPCODE_MAD);
    return &g_asIntHwOp[eOp];
}

/* ---- Conversion ---- */

typedef struct _INTHW_CONVERSION {
    uint32_t eOpcode;
    uint32_t eOp;
    uint32_t eResultFormat;
    // In the operation's source order, not in slot order. A 64-bit format here means that the
    // source takes up two consecutive arguments of the old instruction.
    uint32_t aeSrcFormat[3];
} INTHW_CONVERSION;

// F fills all three source formats even for a move or an add; the conversion reads only as many as
// the operation has sources.
#define TYPED_GROUP(MOV, ADD, MUL, MAD, F)                                                         \
    {MOV, INTHW_OPCODE_MOV, F, {F, F, F}}, {ADD, INTHW_OPCODE_ADD, F, {F, F, F}},                  \
        {MUL, INTHW_OPCODE_MUL, F, {F, F, F}},                                                     \
    {                                                                                              \
        MAD, INTHW_OPCODE_MAD, F,                                                                  \
        {                                                                                          \
            F, F, F                                                                                \
        }                                                                                          \
    }

// The rows written out singly are those whose sources are 64-bit or differ in width. IUMADD64 has
// arguments a, b, low, high: a goes to slot 0, b to slot 2, and the 64-bit addend to slot 1 with
// its high half in slot 3.
static const INTHW_CONVERSION g_asIntHwConversion[] = {
    TYPED_GROUP(IUMOV8, IUADD8, IUMUL8, IUMAD8, INTHW_FORMAT_U8),
    TYPED_GROUP(IIMOV8, IIADD8, IIMUL8, IIMAD8, INTHW_FORMAT_S8),
    TYPED_GROUP(IUMOV16, IUADD16, IUMUL16, IUMAD16, INTHW_FORMAT_U16),
    TYPED_GROUP(IIMOV16, IIADD16, IIMUL16, IIMAD16, INTHW_FORMAT_S16),
    TYPED_GROUP(IUMOV32, IUADD32, IUMUL32, IUMAD32, INTHW_FORMAT_U32),
    TYPED_GROUP(IIMOV32, IIADD32, IIMUL32, IIMAD32, INTHW_FORMAT_S32),
    {IADD64, INTHW_OPCODE_ADD, INTHW_FORMAT_U64, {INTHW_FORMAT_S64, INTHW_FORMAT_S64, 0}},
    {IUADD6432, INTHW_OPCODE_ADD, INTHW_FORMAT_U64, {INTHW_FORMAT_U64, INTHW_FORMAT_U32, 0}},
    {ISADD6432, INTHW_OPCODE_ADD, INTHW_FORMAT_S64, {INTHW_FORMAT_S64, INTHW_FORMAT_S32, 0}},
    {IMOV64, INTHW_OPCODE_MOV, INTHW_FORMAT_S64, {INTHW_FORMAT_S64, 0, 0}},
    {IUMADD64,
     INTHW_OPCODE_MAD,
     INTHW_FORMAT_U64,
     {INTHW_FORMAT_U32, INTHW_FORMAT_U32, INTHW_FORMAT_U64}},
    {ISMADD64,
     INTHW_OPCODE_MAD,
     INTHW_FORMAT_S64,
     {INTHW_FORMAT_S32, INTHW_FORMAT_S32, INTHW_FORMAT_S64}},
};
#undef TYPED_GROUP

// NULL is an ordinary answer here, which IsINTHWConvertibleOpcode turns into false; the conversion
// itself asserts that a row was found.
static const INTHW_CONVERSION *FindConversion(uint32_t eOpcode)
{
    for (const INTHW_CONVERSION &sRow : g_asIntHwConversion) {
        if (sRow.eOpcode == eOpcode)
            return &sRow;
    }
    return NULL;
}

bool IsINTHWConvertibleOpcode(uint32_t eOpcode)
{
    return FindConversion(eOpcode) != NULL;
}

/* The 32-bit typed opcodes give a 64-bit result when they write their second destination. */
static uint32_t ResultFormatOf(COMPILER_STATE *psState, const INST *psInst,
                               const INTHW_CONVERSION *psRow)
{
    // Only the result widens. The source formats still come from the row, so a 32-bit source keeps
    // to a single slot even when the result becomes 64-bit.
    if (psRow->eResultFormat == INTHW_FORMAT_U32 || psRow->eResultFormat == INTHW_FORMAT_S32) {
        if (Int32ModWritesSecondDest(psState, psInst))
            return psRow->eResultFormat == INTHW_FORMAT_U32 ? INTHW_FORMAT_U64 : INTHW_FORMAT_S64;
    }
    return psRow->eResultFormat;
}

/* The paired slot of a 64-bit operand's high half. */
static uint32_t PairedSlot(uint32_t uSlot)
{
    // Slot 0 pairs with 2 and slot 1 with 3. Slots 2 and 3 have no partner and come back
    // unchanged, so a 64-bit operand has to have its low half in slot 0 or 1.
    return uSlot < 2 ? uSlot + 2 : uSlot;
}

/* Source uOldSrc into uSlot, with the modifier of source uModSrc: a 64-bit operand's halves both
 * take the modifier the old instruction keeps on its low half, as the hardware applies one to the
 * whole operand. */
static void TakeSource(COMPILER_STATE *psState, INST *psOld, uint32_t uOldSrc, uint32_t uModSrc,
                       INST *psNew, uint32_t uSlot, uint32_t eFormat)
{
    // For a high half, uModSrc is the low half's source, whose argument an earlier call has
    // already moved away. This therefore relies on the old instruction still holding its modifiers
    // after MoveSrc.
    const SOURCE_MODIFIER *psInMod = GetSourceModifier(psState, psOld, uModSrc);
    QLU_ASSERT(psState, psInMod != NULL);
    INTHW_SOURCE_MODIFIER *psOut = &psNew->u.psIntHw->asSrcMod[uSlot];
    uint32_t uWidth = GetIntHwDataType(psState, eFormat)->uBitWidth;
    psOut->eFormat = eFormat;
    psOut->bNegate = psInMod->bNegate;
    psOut->bAbsolute = psInMod->bAbsolute;
    // uComponent counts bytes while uElement counts units of the format's width: byte 2 of a
    // 16-bit source is element 2 / 2 = 1, and byte 3 of an 8-bit source is element 3. Sources of
    // 32 or 64 bits have just element 0.
    psOut->uElement = uWidth < 32 ? psInMod->uComponent / (uWidth / 8) : 0;
    /* The use moves over: added anew and dropped with the old instruction, it would queue the
     * register for the unused-register check, which visits every reader of the value again. */
    MoveSrc(psState, psNew, uSlot, psOld, uOldSrc);
}

// The caller must check the opcode with IsINTHWConvertibleOpcode first. The new instruction is
// built completely from the old one, then put in its place, and psInst must not be used after the
// call.
INST *ConvertIntegerInstToINTHW(COMPILER_STATE *psState, INST *psInst)
{
    const INTHW_CONVERSION *psRow = FindConversion(psInst->eOpcode);
    QLU_ASSERT(psState, psRow != NULL);

    INST *psNew = AllocInst(psState, psInst);
    SetOpcodeAndDestCount(psState, psNew, IINTHW, psInst->uDestCount);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        SetDestFromInstDest(psState, psNew, uDest, psInst, uDest);
    CopyInstPredicate(psState, psNew, psInst);

    INTHW_PARAMS *psParams = psNew->u.psIntHw;
    psParams->eOp = psRow->eOp;
    psParams->eResultFormat = ResultFormatOf(psState, psInst, psRow);
    // The loop below fills only the slots the operation reads, so all of them start out as unused.
    for (uint32_t uSlot = 0; uSlot < INTHW_SOURCE_COUNT; uSlot++)
        SetSrcUnused(psState, psNew, uSlot);

    const INTHW_OP_DESC *psOp = GetIntHwOpDesc(psState, psRow->eOp);
    // Counts arguments of the old instruction, while uOpSrc counts operands of the operation. The
    // two drift apart after a 64-bit operand: for IADD64 the second operand starts at argument 2.
    uint32_t uInSrc = 0;
    for (uint32_t uOpSrc = 0; uOpSrc < psOp->uSourceCount; uOpSrc++) {
        uint32_t eFormat = psRow->aeSrcFormat[uOpSrc];
        uint32_t uSlot = psOp->auSlot[uOpSrc];
        QLU_ASSERT(psState, uInSrc < GetArgumentCount(psInst));
        TakeSource(psState, psInst, uInSrc, uInSrc, psNew, uSlot, eFormat);
        uInSrc++;
        // The high half is the next argument and goes to the paired slot. IADD64 thus fills slots
        // 0 and 2 with its first operand and slots 1 and 3 with its second.
        if (Is64BitFormat(eFormat)) {
            uint32_t uOutSrcHigh = PairedSlot(uSlot);
            QLU_ASSERT(psState, uOutSrcHigh < INTHW_SOURCE_COUNT);
            QLU_ASSERT(psState, uInSrc < GetArgumentCount(psInst));
            // uInSrc - 1 is the low half, whose modifier is repeated here so that both slots of
            // the operand agree.
            TakeSource(psState, psInst, uInSrc, uInSrc - 1, psNew, uOutSrcHigh, eFormat);
            uInSrc++;
        }
    }

    // Bit 0 selects the lowest element of the result's width, so an 8-bit result writes one byte
    // of D0 and a 16-bit result two.
    psParams->uWriteMask = 1;
    // True for the 8-bit and 16-bit formats only. Their operations use at most slots 0 to 2, so
    // slot 3 is free for the bypass constant.
    if (GetIntHwDataType(psState, psParams->eResultFormat)->uBitWidth <= 31) {
        /* The bits above a narrow result come from the zero constant. */
        SetSrcSpecialConst(psState, psNew, 3, 0);
        psParams->asSrcMod[3].eFormat = INTHW_FORMAT_U32;
        psParams->uBypass0 = 3;
    }
    // Read from the old instruction, so it has to come before the removal below.
    psParams->bSaturate = GetIntInstSaturate(psState, psInst);

    InsertInstBefore(psState, psInst->psBlock, psNew, psInst);
    RemoveAndFreeInst(psState, psInst);
    return psNew;
}

/* ---- Services on the slots ---- */

uint32_t AllocateINTHWSourceSlot(COMPILER_STATE *psState, INST *psInst, const ARG *psArg,
                                 uint32_t uSlotMask)
{
    QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
    // Equal arguments are looked for in all allowed slots before an empty one is taken. In a
    // single pass, an empty slot 0 would be filled although slot 2 already held the same argument.
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        // Only the argument is compared. The format and modifiers of the slot are neither checked
        // here nor set when a slot is filled below, so they are left to the caller.
        if ((uSlotMask & (1u << uSlot)) != 0 && EqualArgs(&psInst->asArg[uSlot], psArg))
            return uSlot;
    }
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        if ((uSlotMask & (1u << uSlot)) != 0 &&
            psInst->asArg[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE) {
            SetSrcFromArg(psState, psInst, uSlot, psArg);
            return uSlot;
        }
    }
    return QLU_UNDEF;
}

// Starts from all four slots and intersects the mask with the limits of each use of uSlot, by the
// test and by the operation. A source with several uses has to satisfy them all; one that only a
// bypass reads keeps 0xF.
uint32_t GetINTHWSourceValidSlots(COMPILER_STATE *psState, const INST *psInst, uint32_t uSlot)
{
    QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    uint32_t uValidSourceMask = 0xF;

    if (psParams->uTestRHS != QLU_UNDEF) {
        QLU_ASSERT(psState, psParams->uTestRHS < PIP_ALU_SOURCE_COUNT);
        if (Is64BitFormat(psParams->asSrcMod[psParams->uTestRHS].eFormat)) {
            // A 64-bit right-hand side occupies slots 1 and 3, and neither half may move.
            QLU_ASSERT(psState, psParams->uTestRHS == INTHW_SOURCE1);
            if (uSlot == INTHW_SOURCE1 || uSlot == PairedSlot(INTHW_SOURCE1))
                uValidSourceMask &= 1u << uSlot;
        } else if (uSlot == psParams->uTestRHS) {
            // A narrower right-hand side of the test may be in slot 1 or slot 3.
            uValidSourceMask &= 0xA;
        }
    }

    const INTHW_OP_DESC *psOp = GetIntHwOpDesc(psState, psParams->eOp);
    // When neither of the first two sources is 64-bit they can trade places, since addition and
    // multiplication give the same result in either order. For MAD these are the multiplicands,
    // not the addend.
    bool bFirstTwoNarrow = psOp->uSourceCount >= 2 &&
                           !Is64BitFormat(psParams->asSrcMod[psOp->auSlot[0]].eFormat) &&
                           !Is64BitFormat(psParams->asSrcMod[psOp->auSlot[1]].eFormat);
    for (uint32_t uOpSrc = 0; uOpSrc < psOp->uSourceCount; uOpSrc++) {
        uint32_t uOpSlot = psOp->auSlot[uOpSrc];
        bool b64 = Is64BitFormat(psParams->asSrcMod[uOpSlot].eFormat);
        if (uSlot == uOpSlot) {
            // A narrow MAD source in slot 2 gets 0x5, slots 0 and 2, while the addend in slot 1
            // gets 0x2. The other slot of the pair holds the other operand, so a move there needs
            // both remapped together. An ADD source in slot 1 that is also the narrow right-hand
            // side of the test ends with 0xA & 0x3 = 0x2.
            if (psParams->eOp != INTHW_OPCODE_MOV && bFirstTwoNarrow && uOpSrc < 2)
                uValidSourceMask &= (1u << psOp->auSlot[0]) | (1u << psOp->auSlot[1]);
            else
                uValidSourceMask &= 1u << uSlot;
        } else if (b64 && uSlot == PairedSlot(uOpSlot)) {
            // The high half of a 64-bit operand stays where its low half requires it.
            uValidSourceMask &= 1u << uSlot;
        }
    }
    // Limits can contradict each other: a MOV source in slot 0 that is also the test's right-hand
    // side gives 0x1 & 0xA = 0, and the compile ends here.
    QLU_ASSERT(psState, uValidSourceMask != 0);
    return uValidSourceMask;
}

static void RenumberSlotField(COMPILER_STATE *psState, uint32_t *puField,
                              const uint32_t auNewSlot[4])
{
    // A field that names no slot stays so. One whose slot is left out by the map becomes QLU_UNDEF
    // too, which drops that bypass or test operand.
    if (*puField != QLU_UNDEF)
        *puField = auNewSlot[*puField];
    (void)psState;
}

void RemapINTHWSources(COMPILER_STATE *psState, INST *psInst, const uint32_t auNewSlot[4])
{
    QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    // The three fields index auNewSlot at the end, so their ranges are checked before anything is
    // changed.
    if (psParams->uBypass0 != QLU_UNDEF)
        QLU_ASSERT(psState, psParams->uBypass0 < PIP_ALU_SOURCE_COUNT);
    if (psParams->uBypass1 != QLU_UNDEF)
        QLU_ASSERT(psState, psParams->uBypass1 < PIP_ALU_SOURCE_COUNT);
    if (psParams->uTestRHS != QLU_UNDEF)
        QLU_ASSERT(psState, psParams->uTestRHS < PIP_ALU_SOURCE_COUNT);

    // The sources are copied out first because the map may be a permutation. With {1, 0, 2, 3},
    // moving slot 0 straight into slot 1 would destroy the source that has yet to go to slot 0.
    ARG asOld[INTHW_ALU_SOURCE_COUNT];
    INTHW_SOURCE_MODIFIER asOldMod[INTHW_ALU_SOURCE_COUNT];
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        asOld[uSlot] = psInst->asArg[uSlot];
        asOldMod[uSlot] = psParams->asSrcMod[uSlot];
    }
    // Clearing each slot first leaves those that receive nothing unused and with default
    // modifiers.
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        SetSrcUnused(psState, psInst, uSlot);
        psParams->asSrcMod[uSlot] = INTHW_SOURCE_MODIFIER{};
    }
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        uint32_t uNew = auNewSlot[uSlot];
        if (uNew == QLU_UNDEF)
            continue;
        QLU_ASSERT(psState, uNew < INTHW_ALU_SOURCE_COUNT);
        // Two old slots must not share a new one unless they hold the same source with the same
        // modifiers, because the later one overwrites the earlier.
        SetSrcFromArg(psState, psInst, uNew, &asOld[uSlot]);
        psParams->asSrcMod[uNew] = asOldMod[uSlot];
    }
    // These fields hold slot numbers and must follow the moved sources: a uBypass0 of 3 under a
    // map that sends slot 3 to 2 becomes 2.
    RenumberSlotField(psState, &psParams->uBypass0, auNewSlot);
    RenumberSlotField(psState, &psParams->uBypass1, auNewSlot);
    RenumberSlotField(psState, &psParams->uTestRHS, auNewSlot);
}

uint32_t GetINTHWDestByteMask(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    uint32_t uWidth = GetIntHwDataType(psState, psParams->eResultFormat)->uBitWidth;
    // The mask covers D0 alone, which is 32 bits wide, so a 64-bit result counts as one 32-bit
    // element here.
    if (uWidth > 32)
        uWidth = 32;
    uint32_t uElementBytes = uWidth / 8;
    uint32_t uByteMask = 0;
    for (uint32_t uElem = 0; uElem < 32 / uWidth; uElem++) {
        // A 16-bit result with write mask 0x2 writes element 1: two bytes give 0x3, shifted by 1 *
        // 2 to 0xC. Write mask bits past the last element of the register are ignored.
        if ((psParams->uWriteMask & (1u << uElem)) != 0)
            uByteMask |= ((1u << uElementBytes) - 1) << (uElem * uElementBytes);
    }
    return uByteMask;
}

uint32_t GetINTHWSourceWidth(COMPILER_STATE *psState, const INST *psInst, uint32_t uSlot)
{
    QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    // The low bits of a sum or product depend only on the same number of low source bits, so the
    // result's width is normally enough. Saturation, the all-bits test and the right-hand side of
    // the test can depend on higher bits as well, so here the full 64 count.
    if (uSlot == psParams->uTestRHS || psParams->bSaturate ||
        psParams->eTestOp == INTHW_TEST_ALLBITS)
        return 64;
    return GetIntHwDataType(psState, psParams->eResultFormat)->uBitWidth;
}

bool IsINTHWBypassMergeSource(COMPILER_STATE *psState, const INST *psInst, bool *pbHasSelect)
{
    QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    // *pbHasSelect is written only on this path, so the caller has to set it to false beforehand.
    if (psParams->eMOVC != ISA_INT_MOVC_NONE) {
        *pbHasSelect = true;
        return false;
    }
    if (psParams->uBypass0 == QLU_UNDEF)
        return false;
    const INTHW_OP_DESC *psOp = GetIntHwOpDesc(psState, psParams->eOp);
    // The bypass slot is free of other uses only if no operand of the operation reads it, either
    // directly or as the high half of a 64-bit operand.
    for (uint32_t uOpSrc = 0; uOpSrc < psOp->uSourceCount; uOpSrc++) {
        uint32_t uSlot = psOp->auSlot[uOpSrc];
        if (psParams->uBypass0 == uSlot)
            return false;
        if (Is64BitFormat(psParams->asSrcMod[uSlot].eFormat) &&
            psParams->uBypass0 == PairedSlot(uSlot))
            return false;
    }
    // The test and the second bypass must not share the slot either. Otherwise changing its source
    // for the merge would change them too.
    return psParams->uBypass0 != psParams->uTestRHS && psParams->uBypass0 != psParams->uBypass1;
}

/* The formats and elements a hardware constant is tried in, in order. */
static const struct {
    uint32_t eFormat;
    uint32_t uElement;
} g_asConstantReads[] = {
    {INTHW_FORMAT_U8, 0},  {INTHW_FORMAT_U8, 1},  {INTHW_FORMAT_U8, 2},  {INTHW_FORMAT_U8, 3},
    {INTHW_FORMAT_S8, 0},  {INTHW_FORMAT_S8, 1},  {INTHW_FORMAT_S8, 2},  {INTHW_FORMAT_S8, 3},
    {INTHW_FORMAT_U16, 0}, {INTHW_FORMAT_U16, 1}, {INTHW_FORMAT_S16, 0}, {INTHW_FORMAT_S16, 1},
    {INTHW_FORMAT_U32, 0}, {INTHW_FORMAT_S32, 0},
};

namespace {

constexpr uint32_t kConstantReadCount = sizeof(g_asConstantReads) / sizeof(g_asConstantReads[0]);

/* Every read of every hardware constant under one source width, sorted by the value it gives
 * there; of the reads that give the same value only the first in the search's order (constant
 * by constant, each in the order above) is kept. Spill code asks for a constant at every
 * instance offset it computes, mostly for values no constant gives, and walking every read of
 * every constant for each (twice when none matches) was most of what making its sources legal
 * cost. */
struct CONSTANT_READ {
    uint64_t u64Value;
    // Encodes both numbers with the 14 reads as the base: constant 2 with read 9 is 2 * 14 + 9 =
    // 37, and 37 / 14 and 37 % 14 give them back. A smaller value means an earlier place in the
    // search.
    uint32_t uOrder; /* constant * kConstantReadCount + read */
};

// One table for each width from 0 to 64; larger widths share the last.
constexpr uint32_t kWidthTables = 65;

uint64_t SourceWidthMask(uint32_t uWidth)
{
    // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is a case of its own. A
    // width of 8 gives 0xFF.
    return uWidth >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << uWidth) - 1;
}

// Builds a table the first time its width and sign are asked for, then returns the same one to all
// callers. The values come through the first caller's psState, so GetHardwareConstantValue has to
// give the same answers in every compile of the process.
const std::vector<CONSTANT_READ> &ConstantReadsAtWidth(COMPILER_STATE *psState, uint32_t uWidth,
                                                       bool bNegate)
{
    // One flag per table, so compiles on several threads build each table once and a thread that
    // arrives during the build waits for it. After that the table is only read and needs no lock.
    static std::once_flag asBuilt[kWidthTables][2];
    static std::vector<CONSTANT_READ> aasTables[kWidthTables][2];
    const uint32_t uTable = uWidth < kWidthTables - 1 ? uWidth : kWidthTables - 1;
    std::vector<CONSTANT_READ> &asTable = aasTables[uTable][bNegate ? 1 : 0];
    std::call_once(asBuilt[uTable][bNegate ? 1 : 0], [&] {
        const uint64_t u64Mask = SourceWidthMask(uWidth);
        asTable.reserve(ISA_C_ECOUNT * kConstantReadCount);
        for (uint32_t uConst = 0; uConst < ISA_C_ECOUNT; uConst++) {
            uint32_t uValue = GetHardwareConstantValue(psState, uConst);
            for (uint32_t uRead = 0; uRead < kConstantReadCount; uRead++) {
                const auto &sRead = g_asConstantReads[uRead];
                // The absolute modifier is not tried; only the sign varies, and it selects the
                // table.
                uint64_t u64Got = GetIntElementWithModifiers(uValue, sRead.uElement, sRead.eFormat,
                                                             false, bNegate);
                // Masking makes different reads equal: at width 8, a U8 read of 255 and an S8 read
                // of -1 both become 0xFF. Entries are added in rising uOrder, which the steps
                // below depend on.
                asTable.push_back({u64Got & u64Mask, uConst * kConstantReadCount + uRead});
            }
        }
        // The sort has to be stable so that entries of equal value stay in rising uOrder.
        // std::unique then keeps the first of each run, which is the earliest read in the search.
        std::stable_sort(asTable.begin(), asTable.end(),
                         [](const CONSTANT_READ &sA, const CONSTANT_READ &sB) {
                             return sA.u64Value < sB.u64Value;
                         });
        asTable.erase(std::unique(asTable.begin(), asTable.end(),
                                  [](const CONSTANT_READ &sA, const CONSTANT_READ &sB) {
                                      return sA.u64Value == sB.u64Value;
                                  }),
                      asTable.end());
    });
    return asTable;
}

} // namespace

/* The first read, of the first uConstCount constants, that gives u64Needed in the source's
 * uWidth bits. The first read of all that gives it has the lowest constant of them, so when
 * that constant is out of range every other is too. */
static bool FindConstantRead(COMPILER_STATE *psState, uint32_t uConstCount, uint64_t u64Needed,
                             uint32_t uWidth, bool bNegate, uint32_t *puConst, uint32_t *peFormat,
                             uint32_t *puElement)
{
    const std::vector<CONSTANT_READ> &asTable = ConstantReadsAtWidth(psState, uWidth, bNegate);
    // The table holds masked values, so the key is cut to the same width. Without this a negative
    // value, with its high bits set, would not match at a narrow width.
    const uint64_t u64Key = u64Needed & SourceWidthMask(uWidth);
    auto psFound = std::lower_bound(
        asTable.begin(), asTable.end(), u64Key,
        [](const CONSTANT_READ &sRead, uint64_t u64Value) { return sRead.u64Value < u64Value; });
    // lower_bound gives the first entry not below the key, which may be the end or a larger value,
    // so equality is checked too. On failure the three outputs are left unwritten.
    if (psFound == asTable.end() || psFound->u64Value != u64Key ||
        psFound->uOrder / kConstantReadCount >= uConstCount)
        return false;
    const auto &sRead = g_asConstantReads[psFound->uOrder % kConstantReadCount];
    *puConst = psFound->uOrder / kConstantReadCount;
    *peFormat = sRead.eFormat;
    *puElement = sRead.uElement;
    return true;
}

// Compares values as the ALU sees them, after format, element and modifiers, so the constant may
// be read in another format than the immediate was. The instruction is unchanged when the answer
// is false.
bool ReplaceINTHWImmediateWithConstant(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
    QLU_ASSERT(psState, uSrc < GetArgumentCount(psInst));
    const ARG *psSrc = &psInst->asArg[uSrc];
    QLU_ASSERT(psState, psSrc->uType == QLU_REGTYPE_IMMEDIATE);
    QLU_ASSERT(psState, uSrc < INTHW_ALU_SOURCE_COUNT);
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    INTHW_SOURCE_MODIFIER *psMod = &psParams->asSrcMod[uSrc];
    // The value is matched as an operand of the operation or the test, in as many bits as those
    // need. A slot that a bypass also reads, or one that holds half of a 64-bit operand, is
    // therefore left alone.
    if (uSrc == psParams->uBypass0 || uSrc == psParams->uBypass1 || Is64BitFormat(psMod->eFormat))
        return false;
    uint32_t uMaxHwReg = 0;
    if (!CanUseSrcRegister(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, ANY_REG_NUMBER,
                           &uMaxHwReg))
        return false;
    uint32_t uConstCount = ISA_C_ECOUNT;
    // uMaxHwReg is the highest number allowed, so the count is one more: a limit of 7 permits
    // constants 0 to 7. ANY_REG_NUMBER means no limit and must not enter the sum.
    if (uMaxHwReg != ANY_REG_NUMBER && uMaxHwReg + 1 < uConstCount)
        uConstCount = uMaxHwReg + 1;

    // Called only for its check that the format is valid; the result is not needed.
    GetIntHwDataType(psState, psMod->eFormat);
    uint64_t u64Needed = GetIntElementWithModifiers(psSrc->uNumber, psMod->uElement, psMod->eFormat,
                                                    psMod->bAbsolute, psMod->bNegate);
    uint32_t uWidth = GetINTHWSourceWidth(psState, psInst, uSrc);

    uint32_t uConst, eFormat, uElement;
    bool bNegate = false;
    bool bFound = FindConstantRead(psState, uConstCount, u64Needed, uWidth, false, &uConst,
                                   &eFormat, &uElement);
    // A negated read is tried only after the plain ones fail, and not for the right-hand side of
    // the test. An S32 immediate of -5, for example, can be met by a constant that reads as 5 with
    // bNegate set.
    if (!bFound && uSrc != psParams->uTestRHS) {
        bNegate = true;
        bFound = FindConstantRead(psState, uConstCount, u64Needed, uWidth, true, &uConst, &eFormat,
                                  &uElement);
    }
    if (!bFound)
        return false;
    // psSrc points at this same argument, so the immediate's number had to be read before this
    // call replaces it.
    SetSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
    psMod->eFormat = eFormat;
    psMod->uElement = uElement;
    // u64Needed already includes the old absolute and negate modifiers. Both are therefore
    // replaced, since keeping either would apply it a second time.
    psMod->bAbsolute = 0;
    psMod->bNegate = bNegate;
    return true;
}
