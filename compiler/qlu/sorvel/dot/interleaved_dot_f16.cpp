/*
 * The hardware has no small matrix multiply-accumulate: each element of C is
 * a chain of four multiply-adds whose running sums stay in an internal
 * register, two chains interleaved so that consecutive instructions
 * alternate between internal registers 0 and 1.
 */
#include "dot/interleaved_dot_f16.h"

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/packsimp.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"

// Rewrites one dot-product instruction as 32 F32 multiply-adds, and beforehand may let its B
// sources be folded to array elements. The expansion makes two passes of two columns of C. A pass
// loads its four B registers when B lies in local memory, then runs both rows, each as two
// interleaved chains of four steps. Everything is inserted before the original instruction, so
// emission order is program order. That order lets the passes share one pair of accumulators and
// one set of slot registers.
#define DOTF16_INDEX_SRC 0u
#define DOTF16_CIN_SRC 1u
#define DOTF16_A_SRC 9u
#define DOTF16_B_SRC 13u
#define DOTF16_B_REG_COUNT 8u
#define DOTF16_PARAM_B_TRANSPOSED 1u
/* The compiler flag that asks for B to be loaded into the slot registers. */
#define DOTF16_SLOT_REGISTER_MODE UF_ONEKERNELPERTASK
/* B loads: one pass per two columns, four registers each. */
#define DOTF16_B_LOAD_COUNT 4u
#define DOTF16_GROUP_PRIORITY 3u

static bool IsBTransposed(const INST *psDotInst)
{
    return (psDotInst->u.psDot_F16->uWord & DOTF16_PARAM_B_TRANSPOSED) != 0;
}

/* The register (sources 13 to 20) and the half holding B[k][n]. */
static uint32_t BRegister(bool bTransposed, uint32_t uK, uint32_t uN)
{
    // A register holds two neighbouring columns of one row, and the caller picks the half with uN
    // % 2. For k = 2, n = 3 the result is 4 * 1 + 2 = 6 when transposed and 2 * 2 + 1 = 5
    // otherwise. Only the transposed form keeps the four registers of a pass consecutive: 0 to 3,
    // then 4 to 7.
    return bTransposed ? 4 * (uN / 2) + uK : 2 * uK + uN / 2;
}

void BindNewTempsToHwRegs(COMPILER_STATE *psState, uint32_t ePRegType, uint32_t uCount, ARG *asOut)
{
    // The temporaries are numbered consecutively, so a single binding covers them all and asOut[i]
    // corresponds to hardware register i.
    uint32_t uFirst = GetNextTempRegisters(psState, uCount);
    FIXED_REG *psFixedReg = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                            ePRegType, 0, uCount, uFirst, QLU_UNDEF, 0);
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0)
        AddFixedRegGroups(psState, psFixedReg);
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
        asOut[uIdx] = MakeArg(psState, QLU_REGTYPE_TEMP, uFirst + uIdx);
}

void InsertLocalMemoryLoad(COMPILER_STATE *psState, INST *psBefore, const ARG *psIndex,
                           uint32_t uCount, ARG *asElems, const ARG *asSlots)
{
    INST *psLoad = AllocInst(psState, psBefore);
    SetOpcodeAndDestCount(psState, psLoad, IMOVHW, uCount);
    SetArgumentCount(psState, psLoad, 3 + uCount);
    SetSrc(psState, psLoad, 0, QLU_REGTYPE_IMMEDIATE, 0);
    SetSrcFromArg(psState, psLoad, 1, psIndex);
    SetSrc(psState, psLoad, 2, QLU_REGTYPE_IMMEDIATE, uCount);
    psLoad->u.psMovHw->uRegCount = uCount;
    psLoad->u.psMovHw->eIndexType = psIndex->uType != QLU_REGTYPE_UNUSEDSOURCE ? 1 : 0;
    ARG asDest[DOTF16_B_LOAD_COUNT];
    // The bound must hold before the loop, which writes asDest, an array of four.
    QLU_ASSERT(psState, uCount <= DOTF16_B_LOAD_COUNT);
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        SetSrcFromArg(psState, psLoad, 3 + uIdx, &asElems[uIdx]);
        asDest[uIdx] = asSlots != NULL ? asSlots[uIdx] : MakeNewTempArg(psState);
        // Only slot destinations are marked uniform and slot-valid; fresh temporaries keep their
        // default flags.
        if (asSlots != NULL) {
            SetArgUniform(&asDest[uIdx]);
            SetArgRegisterSlotValid(&asDest[uIdx], true);
        }
        SetDestFromArg(psState, psLoad, uIdx, &asDest[uIdx]);
        // From here on the caller's array names the loaded registers, so the multiply-adds need
        // not know whether a load took place.
        asElems[uIdx] = asDest[uIdx];
    }
    MakeRegisterGroupFromArgs(psState, asDest, uCount, DOTF16_GROUP_PRIORITY, 0);
    InsertInstBefore(psState, psBefore->psBlock, psLoad, psBefore);
}

static void SetFOPSource(COMPILER_STATE *psState, INST *psFop, uint32_t uSrc, const ARG *psArg,
                         uint32_t eFmt, uint32_t uElement)
{
    SetSrcFromArg(psState, psFop, uSrc, psArg);
    psFop->u.psFOP->asSrcMod[uSrc].sMod.eFmt = eFmt;
    psFop->u.psFOP->asSrcMod[uSrc].uElement = uElement;
}

void ExpandInterleavedDotF16(COMPILER_STATE *psState, INST *psDotInst)
{
    QLU_ASSERT(psState, psDotInst->eOpcode == IDOTF16_M2K4N4_ACCF32);
    const bool bTransposed = IsBTransposed(psDotInst);
    // The first B register decides for all eight.
    const bool bBIsLM =
        GetHWRegisterType(psState, &psDotInst->asArg[DOTF16_B_SRC]).eType == QLU_REGTYPE_LOCAL_MEM;
    const ARG *psIndex = &psDotInst->asArg[DOTF16_INDEX_SRC];
    const bool bSlotMode = (psState->uCompilerFlags & DOTF16_SLOT_REGISTER_MODE) != 0;
    bool bSlots;
    if (psIndex->uType == QLU_REGTYPE_UNUSEDSOURCE) {
        bSlots = bSlotMode;
    } else {
        QLU_ASSERT(psState, psIndex->uType == QLU_REGTYPE_UNUSEDSOURCE || bBIsLM);
        // With an index, slots are used only if that index is uniform; otherwise the loads go to
        // ordinary temporaries.
        bSlots = bSlotMode && IsUniformRegister(psIndex);
    }

    ARG asAcc[2], asSlots[DOTF16_B_LOAD_COUNT];
    BindNewTempsToHwRegs(psState, QLU_REGTYPE_INTERNAL, 2, asAcc);
    if (bSlots && bBIsLM)
        BindNewTempsToHwRegs(psState, QLU_REGTYPE_SLOT, DOTF16_B_LOAD_COUNT, asSlots);
    // A local copy, because the loads overwrite entries while the instruction's own sources stay
    // as they are.
    ARG asB[DOTF16_B_REG_COUNT];
    for (uint32_t uIdx = 0; uIdx < DOTF16_B_REG_COUNT; uIdx++)
        asB[uIdx] = psDotInst->asArg[DOTF16_B_SRC + uIdx];

    for (uint32_t uPass = 0; uPass < 2; uPass++) {
        if (bBIsLM) {
            // Applies to any B in local memory, with or without slots: untransposed, pass 0 would
            // need registers 0, 2, 4 and 6, not the consecutive four that one load fetches.
            if (!bTransposed)
                AbortCompile(psState, UF_ERR_INTERNAL,
                             "isBtrans: When enable using slot register, currently only support b "
                             "is transposed.",
                             __FILE__, __LINE__);
            // The load belongs inside the pass: with slots, the second load reuses the registers
            // of the first, whose last readers have by then been emitted.
            InsertLocalMemoryLoad(psState, psDotInst, psIndex, DOTF16_B_LOAD_COUNT,
                                  &asB[DOTF16_B_LOAD_COUNT * uPass], bSlots ? asSlots : NULL);
        }
        for (uint32_t uM = 0; uM < 2; uM++) {
            for (uint32_t uK = 0; uK < 4; uK++) {
                // The chain loop is innermost, so the accumulators alternate 0, 1, 0, 1. Moving it
                // outwards would put the dependent steps of one chain back to back.
                for (uint32_t uChain = 0; uChain < 2; uChain++) {
                    const uint32_t uN = 2 * uPass + uChain;
                    INST *psFop = AllocInst(psState, psDotInst);
                    SetOpcode(psState, psFop, IFOP);
                    psFop->u.psFOP->eOp = FOP_OP_FMAD;
                    psFop->u.psFOP->eDestFormat = FLOAT_FMT_F32;
                    // A packs two columns per register, row by row: A[1][3] is source 9 + 2 + 1 =
                    // 12, half 1.
                    SetFOPSource(psState, psFop, 0,
                                 &psDotInst->asArg[DOTF16_A_SRC + 2 * uM + uK / 2], FLOAT_FMT_F16,
                                 uK % 2);
                    SetFOPSource(psState, psFop, 1, &asB[BRegister(bTransposed, uK, uN)],
                                 FLOAT_FMT_F16, uN % 2);
                    // The first step starts from C_in, so an accumulator never carries a sum over
                    // from the previous row or pass. C_in[1][2] is source 1 + 4 + 2 = 7.
                    const ARG *psAddend =
                        uK == 0 ? &psDotInst->asArg[DOTF16_CIN_SRC + 4 * uM + uN] : &asAcc[uChain];
                    SetFOPSource(psState, psFop, 2, psAddend, FLOAT_FMT_F32, 0);
                    for (uint32_t uArg = FOP_ALU_SOURCE_COUNT; uArg < GetArgumentCount(psFop);
                         uArg++)
                        SetSrcUnused(psState, psFop, uArg);
                    // The last step writes C[m][n] straight to the original destination 4 * m + n,
                    // which frees the accumulator for the next row.
                    if (uK == 3)
                        MoveDestWithOldDest(psState, psFop, 0, psDotInst, 4 * uM + uN);
                    else
                        SetDestFromArg(psState, psFop, 0, &asAcc[uChain]);
                    InsertInstBefore(psState, psDotInst->psBlock, psFop, psDotInst);
                }
            }
        }
    }
    // Comes last, since the instruction is both the insertion point and the owner of the sources
    // read above.
    RemoveAndFreeInst(psState, psDotInst);
}

void FoldInterleavedDotSources(COMPILER_STATE *psState, INST *psDotInst)
{
    QLU_ASSERT(psState, psDotInst->eOpcode == IDOTF16_M2K4N4_ACCF32);
    // The same two conditions matter to the expansion: without slot mode no slots are used, and an
    // untransposed B cannot be loaded.
    if ((psState->uCompilerFlags & DOTF16_SLOT_REGISTER_MODE) == 0 || !IsBTransposed(psDotInst))
        return;
    FoldDotSourcesFromArray(psState, psDotInst, DOTF16_B_REG_COUNT, DOTF16_B_SRC);
}
