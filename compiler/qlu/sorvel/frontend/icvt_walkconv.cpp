/*
 * The choice of converter by opcode, and the few opcodes the walk converts
 * itself: lane swaps, fences, the dot-product intrinsics, programmable
 * packing and the texel address and store.
 */
#include <string.h>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

/* Intermediate opcodes of the lane swaps. */
const uint32_t ISWAPX = 74;
const uint32_t ISWAPY = 75;
/* The memory fence. */

/* uFlags bits of memory instructions. */
const uint32_t UF_FLAG_FENCE_LOCAL = 1u << 20;
// ConvertFence takes the IFENCE path when this bit or the image bit is set on a UFOP_FENCE; with
// neither, the fence orders local memory first and foremost.
const uint32_t UF_FLAG_FENCE_MEMORY = 1u << 21;
const uint32_t UF_FLAG_FENCE_IMAGE = 1u << 22;
// ConvertTexelAddress and ConvertTexelStore act on this bit when the instruction brings no
// predicate of its own, and together they make a store to an out-of-range texel do nothing.
const uint32_t UF_FLAG_RANGE_CHECKED = 1u << 25;

/* Channel n of the registers that start at channel 0 of psReg (n may run
 * into the following registers). */
void ReadConsecutiveChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psReg, uint32_t uChan, ARG *psArg)
{
    // The caller's register is const, so a copy is edited. Its swizzle and modifiers are dropped
    // because uChan already counts plain register channels: channel 6 from r3 becomes channel 2 of
    // r4, whatever swizzle or modifier the source carried.
    UNIFLEX_REGISTER sReg = *psReg;
    sReg.uNum += uChan / 4;
    sReg.u.uSwiz = UFREG_SWIZ_NONE;
    sReg.byMod = 0;
    ConvertSourceChannel(psState, psBlock, &sReg, uChan % 4, psArg, false, NULL, false);
}

/* The first channel a source's X swizzle selects, which must name a channel. */
uint32_t BaseChannel(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSrc)
{
    uint32_t uBaseChan = UFREG_SWIZ_SELECT(psSrc->u.uSwiz, 0);
    // The Y, Z and W selectors are not looked at: the run continues with consecutive channels
    // whatever they say. A selector beyond W names no channel, so there would be nothing to count
    // from.
    QLU_ASSERT(psState, uBaseChan <= UFREG_SWIZ_W);
    return uBaseChan;
}

// The instruction comes back in no block: the caller fills sources from index 1 on, source 0 being
// left unused, writes the parameters that belong to the opcode, and appends it.
INST *NewIntrinsic(COMPILER_STATE *psState, uint32_t eOpcode, uint32_t uDestCount,
                   uint32_t uArgCount)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
    SetArgumentCount(psState, psInst, uArgCount);
    SetSrcUnused(psState, psInst, 0);
    return psInst;
}

// Channel n of psDest goes to destination uFirstDest + n. The offset lets two registers feed one
// instruction, as in ConvertDotF16, where sDest takes destinations 0 to 3 and sDest2 takes 4 to 7.
void SetDestsFromChannels(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, INST *psInst,
                          uint32_t uFirstDest, const UNIFLEX_REGISTER *psDest, uint32_t uCount)
{
    for (uint32_t uChan = 0; uChan < uCount; uChan++) {
        ARG sDest;
        ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
        SetDestFromArg(psState, psInst, uFirstDest + uChan, &sDest);
    }
}

void SetSrcsFromChannels(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst,
                         uint32_t uFirstArg, const UNIFLEX_REGISTER *psSrc, uint32_t uCount)
{
    // The swizzle is used once, here, to find the start. With a base of z and a count of 4 the run
    // is z and w of the register, then x and y of the next one.
    uint32_t uBase = BaseChannel(psState, psSrc);
    for (uint32_t u = 0; u < uCount; u++) {
        ARG sArg;
        ReadConsecutiveChannel(psState, psBlock, psSrc, uBase + u, &sArg);
        SetSrcFromArg(psState, psInst, uFirstArg + u, &sArg);
    }
}

// A swap is scalar: channel 0 is read, channel 0 is written, and the predicate is the one for
// channel 0.
void ConvertSwap(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                 const UNIFLEX_INPUT_INST *psInst)
{
    ARG sSrc, sDest;
    ConvertSourceChannel(psState, psCtx->psBlock, &psInst->asSrc[0], 0, &sSrc, false, NULL, false);
    ConvertDestChannel(psState, psCtx, &psInst->sDest, 0, &sDest);
    INST *psSwap = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL,
                                psInst->eOpCode == UFOP_SWAPX ? ISWAPX : ISWAPY, &sDest, &sSrc);
    SetInstPredicateFromInput(psState, psSwap, psInst->uPredicate, 0);
}

// A UFOP_FENCE that names memory or images becomes an IFENCE in any shader type. What is left,
// UFOP_FENCE_L or a UFOP_FENCE with neither flag, becomes an ILFENCE in compute shaders and no
// instruction at all elsewhere.
void ConvertFence(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInst)
{
    uint32_t eLevel, eScope;
    if (psInst->eOpCode == UFOP_FENCE &&
        (psInst->uFlags & (UF_FLAG_FENCE_MEMORY | UF_FLAG_FENCE_IMAGE)) != 0) {
        GetC11AtomicOrder(psState, psInst, &eLevel, &eScope);
        INST *psFence = AllocInst(psState, NULL);
        SetOpcodeAndDestCount(psState, psFence, IFENCE, 0);
        MEM_ORDERING *psOrdering = GetMemOrdering(psState, psFence);
        psOrdering->eLevel = eLevel;
        // Scopes 0 to 4 are stored unchanged and anything larger is stored as 2, so 5 becomes 2.
        psOrdering->eScope = eScope > 4 ? 2 : eScope;
        // Each dependency marks a whole class of storage as touched by the fence. Memory and image
        // are tested separately because one fence may carry both flags.
        if ((psInst->uFlags & UF_FLAG_FENCE_MEMORY) != 0)
            AddInstMemDepWholeBuffer(psState, psFence, LDST_BUFFER_TYPE_MEMORY);
        if ((psInst->uFlags & UF_FLAG_FENCE_IMAGE) != 0)
            AddInstMemDepWholeBuffer(psState, psFence, LDST_BUFFER_TYPE_IMAGE);
        // An order level above 4 draws local memory in even when the local flag is clear.
        if (eLevel > 4 || (psInst->uFlags & UF_FLAG_FENCE_LOCAL) != 0)
            AddInstMemDepWholeBuffer(psState, psFence, LDST_BUFFER_TYPE_LOCALM);
        AppendInst(psState, psCtx->psBlock, psFence);
        return;
    }
    /* Only work-groups share local memory. */
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_COMPUTE)
        return;
    // Here the level has one use: to decide below whether the fence covers memory as well as local
    // storage.
    GetC11AtomicOrder(psState, psInst, &eLevel, &eScope);
    INST *psFence = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psFence, ILFENCE, 0);
    SetArgumentCount(psState, psFence, 0);
    AddLocalMemoryArrays(psState, psFence, 0, 0);
    AddInstMemDepWholeBuffer(psState, psFence, LDST_BUFFER_TYPE_LOCALM);
    // This mirrors the IFENCE path: a level above 4 widens a local fence to memory, as it widens a
    // memory fence to local storage.
    if (eLevel > 4)
        AddInstMemDepWholeBuffer(psState, psFence, LDST_BUFFER_TYPE_MEMORY);
    AppendInst(psState, psCtx->psBlock, psFence);
}

// With length L the sources are: 0 unused, 1 and 2 from asSrc[2], 3 to L + 2 from asSrc[0], and L
// + 3 to 3L + 2 from asSrc[1]. For L = 4 that is 15 sources, with the runs at 3 to 6 and 7 to 14.
void ConvertInterleavedDot(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                           const UNIFLEX_INPUT_INST *psInst)
{
    const UNIFLEX_REGISTER *psLengthSrc = &psInst->asSrc[3];
    QLU_ASSERT(psState, psLengthSrc->eType == UFREG_TYPE_IMMEDIATE);
    // An immediate register keeps its value in uNum. The length has to be known now because it
    // fixes the number of sources.
    uint32_t uLength = psLengthSrc->uNum;
    QLU_ASSERT(psState, uLength < 0x10000);
    CODEBLOCK *psBlock = psCtx->psBlock;
    INST *psDot = NewIntrinsic(psState, IDOT_INTRIN, 2, 3 * (uLength + 1));
    psDot->u.psDot_Intrin->uWord = uLength;
    for (uint32_t uChan = 0; uChan < 2; uChan++) {
        ARG sArg;
        // These two channels go through the source's own swizzle and modifiers, unlike the two
        // runs below, which are read by consecutive channel number.
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[2], uChan, &sArg, false, NULL, false);
        SetSrcFromArg(psState, psDot, 1 + uChan, &sArg);
    }
    SetSrcsFromChannels(psState, psBlock, psDot, 3, &psInst->asSrc[0], uLength);
    // The second run is twice as long as the first: for length 4 and a base of x it reads eight
    // channels, all of one register and all of the next.
    SetSrcsFromChannels(psState, psBlock, psDot, uLength + 3, &psInst->asSrc[1], 2 * uLength);
    SetDestsFromChannels(psState, psCtx, psDot, 0, &psInst->sDest, 2);
    AppendInst(psState, psBlock, psDot);
}

// The 21 sources are not in input order: 0 is unused, 1 to 4 come from asSrc[0], 5 to 8 from
// asSrc[1], 9 and 10 from asSrc[3], 11 and 12 from asSrc[4], and the eight channels of asSrc[2]
// come last, at 13 to 20.
void ConvertDotF16(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInst)
{
    const UNIFLEX_REGISTER *psModeSrc = &psInst->asSrc[5];
    QLU_ASSERT(psState, psModeSrc->eType == UFREG_TYPE_IMMEDIATE);
    CODEBLOCK *psBlock = psCtx->psBlock;
    INST *psDot = NewIntrinsic(psState, IDOTF16_M2K4N4_ACCF32, 8, 21);
    // The sixth source is a constant that goes into the instruction's parameters, not into a
    // source slot, which is why it must be an immediate.
    psDot->u.psDot_F16->uWord = psModeSrc->uNum;
    SetSrcsFromChannels(psState, psBlock, psDot, 1, &psInst->asSrc[0], 4);
    SetSrcsFromChannels(psState, psBlock, psDot, 5, &psInst->asSrc[1], 4);
    SetSrcsFromChannels(psState, psBlock, psDot, 9, &psInst->asSrc[3], 2);
    SetSrcsFromChannels(psState, psBlock, psDot, 11, &psInst->asSrc[4], 2);
    SetSrcsFromChannels(psState, psBlock, psDot, 13, &psInst->asSrc[2], 8);
    SetDestsFromChannels(psState, psCtx, psDot, 0, &psInst->sDest, 4);
    SetDestsFromChannels(psState, psCtx, psDot, 4, &psInst->sDest2, 4);
    AppendInst(psState, psBlock, psDot);
}

// Channels are packed from 0 up to the highest one written, including any gaps, and the mask is
// applied afterwards. A mask of y and w packs four channels and moves two of them.
void ConvertProgPack(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInst)
{
    // The value -1 stands for an empty mask, which the assertion below rejects; it would otherwise
    // give a count of 0.
    int32_t iMaxWriteChan = -1;
    for (int32_t iChan = 0; iChan < 4; iChan++)
        if ((psInst->sDest.u.byMask >> iChan) & 1)
            iMaxWriteChan = iChan;
    QLU_ASSERT(psState, iMaxWriteChan >= 0);
    uint32_t uCount = (uint32_t)iMaxWriteChan + 1;

    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sSelector, asIn[4], asOut[4];
    ConvertSourceChannel(psState, psBlock, &psInst->asSrc[1], 0, &sSelector, false, NULL, false);
    for (uint32_t uChan = 0; uChan < uCount; uChan++) {
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[0], uChan, &asIn[uChan], false,
                             NULL, false);
        // Results land in temporaries so that those of unwritten channels can simply be left
        // there.
        asOut[uChan] = MakeNewTempArg(psState);
    }
    EmitProgPack(psState, psBlock, uCount, asIn, &sSelector, asOut);
    for (uint32_t uChan = 0; uChan < uCount; uChan++)
        if ((psInst->sDest.u.byMask >> uChan) & 1)
            EmitMoveToDestChannel(psState, psCtx, &psInst->sDest, uChan, &asOut[uChan]);
}

uint32_t CountChannels(uint8_t byMask)
{
    uint32_t uCount = 0;
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        uCount += (byMask >> uChan) & 1;
    return uCount;
}

// The bounds predicate has three forms: the program's own second destination, a new predicate used
// here to zero the address, or the argument as InitArg left it when neither is asked for.
void ConvertTexelAddress(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInst)
{
    if (psInst->uPredicate != UF_PRED_NONE)
        QLU_ABORT(psState, UF_ERR_GENERIC, "TEXELADDR cannot be predicated");
    // The two components need not be x and y: any two mask bits pass, and they fill the address
    // words in ascending order.
    uint32_t uAddrChans = CountChannels(psInst->sDest.u.byMask);
    if (uAddrChans != 0 && uAddrChans != 2)
        QLU_ABORT(psState, UF_ERR_GENERIC,
                  "TEXELADDR first destination must be unused or have 2 components");
    bool bOOBDest = psInst->sDest2.u.byMask != 0;
    if (bOOBDest && (psInst->sDest2.eType != UFREG_TYPE_PREDICATE ||
                     CountChannels(psInst->sDest2.u.byMask) != 1))
        QLU_ABORT(psState, UF_ERR_GENERIC,
                  "TEXELADDR second destination must be a single-component predicate");

    ARG asAddr[2];
    // Both words are initialised because EmitTexelAddress receives them even when the first
    // destination is unused and the loop below fills neither.
    InitArg(&asAddr[0]);
    InitArg(&asAddr[1]);
    // For a mask of y and w, y becomes word 0 and w word 1. The count stays 0 for an unused
    // destination, which also makes the zeroing loop at the end do nothing.
    uint32_t uSlot = 0;
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        if ((psInst->sDest.u.byMask >> uChan) & 1)
            ConvertDestChannel(psState, psCtx, &psInst->sDest, uChan, &asAddr[uSlot++]);

    ARG sPred;
    InitArg(&sPred);
    bool bZeroOnOOB = false;
    if (bOOBDest) {
        uint32_t uChan = 0;
        // The search must end within four steps, as the check above has established that exactly
        // one of the low four bits is set.
        while (((psInst->sDest2.u.byMask >> uChan) & 1) == 0)
            uChan++;
        sPred = MakeArg(psState, QLU_REGTYPE_PREDICATE,
                        GetPredicateRegisterNumber(psState, psInst->sDest2.uNum, uChan));
    } else if ((psInst->uFlags & UF_FLAG_RANGE_CHECKED) != 0) {
        // This is reached only without a second destination. When the program takes the predicate
        // itself, the address is left as computed and the program decides what to do with it.
        sPred = MakeNewPredicateArg(psState);
        bZeroOnOOB = true;
    }

    EmitTexelAddress(psState, psCtx->psBlock, psInst, &psInst->asSrc[2], &psInst->asSrc[3], asAddr,
                     &sPred);

    /* An out-of-bounds texel gets the null address, which a checked store
     * skips. */
    if (bZeroOnOOB) {
        ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        for (uint32_t u = 0; u < uSlot; u++) {
            INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &asAddr[u], &sZero);
            // The moves are predicated on the out-of-bounds result, so an address in bounds
            // survives them. They have to follow EmitTexelAddress, which writes both the address
            // and the predicate.
            SetInstPredicate(psState, psMove, &sPred, false);
        }
    }
}

// The store runs under one predicate at most: the instruction's own, or else, for a range-checked
// store, the negated null-address test.
void ConvertTexelStore(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpCode == UFOP_TEXELST);
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asAddr[2], asData[4];
    for (uint32_t u = 0; u < 2; u++)
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[u], 0, &asAddr[u], false, NULL, false);
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[2], uChan, &asData[uChan], false,
                             NULL, false);

    ARG sPred;
    // The later comparison with QLU_REGTYPE_DUMMY relies on this: an argument nobody filled in
    // means an unconditional store, passed on as NULL.
    InitArg(&sPred);
    bool bNegate = false;
    if (psInst->uPredicate != UF_PRED_NONE) {
        GetInputPredicateArg(psState, psInst->uPredicate, 0, &sPred, &bNegate);
    } else if ((psInst->uFlags & UF_FLAG_RANGE_CHECKED) != 0) {
        EmitNullAddressTest(psState, psBlock, asAddr, &sPred);
        // The test is true for the null address, so the store has to run on its negation.
        bNegate = true;
    }
    EmitStoreTexel(psState, psBlock, psInst, asAddr, asData,
                   sPred.uType != QLU_REGTYPE_DUMMY ? &sPred : NULL, bNegate);
}

} // namespace

// The AND of two tests is built with one predicate. The first compare sets it from the low word;
// the second runs only if it is true and overwrites it. Words (0, 5) give true, then false; (8, 0)
// gives false and skips the second compare.
void EmitNullAddressTest(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asAddr[2],
                         ARG *psPred)
{
    /* p = both address words are 0: the null address of an out-of-bounds texel. */
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    INST *psLow = EmitTestToNewPredicate(psState, psBlock, NULL, NULL, psPred, IICOMP32,
                                         TEST_TYPE_EQ, &asAddr[0], &sZero);
    INST *psHigh = AllocInst(psState, psLow);
    SetOpcode(psState, psHigh, IICOMP32);
    SetInstTestType(psState, psHigh, TEST_TYPE_EQ);
    SetDestFromArg(psState, psHigh, 0, psPred);
    SetSrcFromArg(psState, psHigh, 0, &asAddr[1]);
    SetSrcFromArg(psState, psHigh, 1, &sZero);
    // Without this guard the high word alone would decide, and an address such as (8, 0) would
    // pass for null.
    SetInstPredicate(psState, psHigh, psPred, false);
    AppendInst(psState, psBlock, psHigh);
}

// Opcodes are matched in three stages: single cases, then ranges, then the general dispatcher. A
// case returns before the ranges are tested, so an opcode that is both listed and inside a range
// follows its case.
void ConvertInstByOpcode(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInst)
{
    UFOP eOpCode = psInst->eOpCode;
    switch (eOpCode) {
    case UFOP_NOP:
        return;
    case UFOP_SETANYINSTANCESTRUE:
    case UFOP_SETALLINSTANCESTRUE:
    case UFOP_SETALLINSTANCESEQUAL:
    case UFOP_BROADCAST:
    case UFOP_BROADCAST_FIRST:
    case UFOP_BROADCAST_SAFE:
    case UFOP_DEPTHF:
        ConvertInputInst(psState, psCtx, psInst);
        return;
    case UFOP_MOVA_INT:
    case UFOP_DOTU8:
        ConvertIntegerInst(psState, psCtx, psInst);
        return;
    case UFOP_PACKF32:
        ConvertPACKF32(psState, psCtx, psInst);
        return;
    case UFOP_UNPACKF32:
        ConvertUNPACKF32(psState, psCtx, psInst);
        return;
    case UFOP_SUBGROUP_BROADCAST:
        ConvertSubgroupBroadcast(psState, psCtx, psInst);
        return;
    case UFOP_SUBGROUP_SHUFFLE:
        ConvertSubgroupShuffle(psState, psCtx, psInst);
        return;
    case UFOP_SUBGROUP_BALLOT:
        ConvertSubgroupBallot(psState, psCtx, psInst);
        return;
    case UFOP_TEXWRITE:
        ConvertTexWrite(psState, psCtx, psInst);
        return;
    case UFOP_MEMST:
        // In a pixel shader with bit 19 clear, ConvertMemStore is handed to ConvertPixelMasked as
        // a callback instead of being called directly.
        if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL &&
            (psInst->uFlags & (1u << 19)) == 0)
            ConvertPixelMasked(psState, ConvertMemStore, psCtx, psInst);
        else
            ConvertMemStore(psState, psCtx, psInst);
        return;
    case UFOP_CSLOAD:
    case UFOP_CSSTORE:
        ConvertCSLoadStore(psState, psCtx, psInst);
        return;
    case UFOP_CACHE_MOD:
        ConvertCacheMod(psState, psCtx, psInst);
        return;
    case UFOP_MKFLAT_ADRS:
    case UFOP_MKFLAT_ADRS_GLOABL:
        ConvertMakeFlatAddress(psState, psCtx, psInst);
        return;
    case UFOP_2DLOAD:
        Convert2DLoad(psState, psCtx, psInst);
        return;
    case UFOP_2DSTORE:
        Convert2DStore(psState, psCtx, psInst);
        return;
    case UFOP_LOCALCOPY:
        ConvertLocalCopy(psState, psCtx, psInst);
        return;
    case UFOP_EMIT:
    case UFOP_CUT:
    case UFOP_EMITCUT:
    case UFOP_EMIT_STREAM:
    case UFOP_CUT_STREAM:
    case UFOP_EMITCUT_STREAM:
        ConvertEmitCut(psState, psCtx, psInst);
        return;
    case UFOP_SWAPX:
    case UFOP_SWAPY:
        ConvertSwap(psState, psCtx, psInst);
        return;
    case UFOP_FENCE:
    case UFOP_FENCE_L:
        ConvertFence(psState, psCtx, psInst);
        return;
    case UFOP_INTERLEAVED_DOT:
        ConvertInterleavedDot(psState, psCtx, psInst);
        return;
    case UFOP_DOTF16_M2K4N4_ACCF32:
        ConvertDotF16(psState, psCtx, psInst);
        return;
    case UFOP_PROGPACK:
        ConvertProgPack(psState, psCtx, psInst);
        return;
    case UFOP_TEXELADDR:
        ConvertTexelAddress(psState, psCtx, psInst);
        return;
    case UFOP_TEXELST:
        ConvertTexelStore(psState, psCtx, psInst);
        return;
    case UFOP_TRIGGER:
        /* The instruction table has no trigger instruction yet. */
        QLU_ABORT(psState, UF_ERR_INTERNAL, "TRIGGER has no intermediate instruction in this build");
    case UFOP_MEMLD:
        ConvertMemLoad(psState, psCtx, psInst);
        return;
    case UFOP_FLAT_MEMLD:
    case UFOP_FLAT_MEMST:
        ConvertFlatMemAccess(psState, psCtx, psInst);
        return;
    default:
        break;
    }
    // The range tests depend on the order of the enumerators: an opcode added between two bounds
    // is routed here without further change, and one added outside them is not.
    if (eOpCode >= UFOP_SUBGROUP_ADD && eOpCode <= UFOP_SUBGROUP_XOR64) {
        ConvertSubgroupArith(psState, psCtx, psInst);
        return;
    }
    if ((eOpCode >= UFOP_IMAGE_ATOMIC_ADD && eOpCode <= UFOP_IMAGE_ATOMIC_CMPXCHG) ||
        (eOpCode >= UFOP_LOCK && eOpCode <= UFOP_BARRIER) ||
        (eOpCode >= UFOP_MEM_ADD && eOpCode <= UFOP_ATOM_FLAT_CMPXCHG) ||
        (eOpCode >= UFOP_TEXEL_ATOMIC_ADD && eOpCode <= UFOP_TEXEL_ATOMIC_CMPXCHG64)) {
        ConvertAtomicInst(psState, psCtx, psInst);
        return;
    }
    // Whatever no case or range has claimed ends up here.
    ConvertInstDispatchedByOpcode(psState, psCtx, psInst);
}
