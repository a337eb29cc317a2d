/*
 * The arithmetic simplifier's driver and work list. Simplifiers never rescan
 * the program: whatever a change may help is queued, at most once (the
 * INST_LOCAL0 mark), on a weak-reference list, so that an instruction freed
 * while queued simply drops out of the list.
 */
#include "opt/arithsimp.h"

#include <string.h>

#include <initializer_list>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "dot/interleaved_dot_f16.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/constdist.h"
#include "opt/cse.h"
#include "opt/intsimp.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/packsimp.h"
#include "opt/phisimp.h"
#include "opt/subroutine_args.h"
#include "usedef.h"

// The two false cases, already queued and no simplifier, both mean the caller must not add the
// instruction to a list. A true result leaves INST_LOCAL0 set, so the caller has to queue the
// instruction. The mark is cleared again in SimplifyQueuedInst, and one left set elsewhere would
// keep the instruction out of the work list.
bool MarkForArithSimp(COMPILER_STATE *psState, INST *psInst)
{
    // The opcode indexes g_psInstDesc on the next line, so it is checked against the table's bound
    // first.
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    if (GetBit(psInst->auFlag, INST_LOCAL0) || g_psInstDesc[psInst->eOpcode].pfSimplify == NULL)
        return false;
    SetBit(psInst->auFlag, INST_LOCAL0, true);
    return true;
}

// Calling this again for an instruction that is still queued does nothing, so simplifiers can
// queue the same user from several places without making duplicate entries.
void AddToArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList, INST *psInst)
{
    if (MarkForArithSimp(psState, psInst))
        WeakRefListAddInst(psState, psWorkList, psInst);
}

namespace {

// Adapts SubstituteCorrelatedPHIValues to the block-callback signature. The untyped argument must
// be the WEAK_REF_LIST being processed.
void SubstituteCorrelatedPHIValuesInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                          void *pvWorkList)
{
    SubstituteCorrelatedPHIValues(psState, psBlock, (WEAK_REF_LIST *)pvWorkList);
}

} // namespace

// The caller must already have taken the instruction off the list, and should not rely on it
// afterwards, because a simplifier may free it, as ReplaceDestsWithConstant does.
void SimplifyQueuedInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst != NULL);
    // The mark goes before the callback runs. If it stayed set, a simplifier that changes this
    // instruction or one of its sources could not get it queued a second time.
    SetBit(psInst->auFlag, INST_LOCAL0, false);
    // The opcode is read now, not at queueing time. An instruction rewritten while it waited is
    // handled as what it has become, and that new opcode must also have a simplifier.
    PFN_SIMPLIFY_INST pfSimplify = g_psInstDesc[psInst->eOpcode].pfSimplify;
    QLU_ASSERT(psState, pfSimplify != NULL);
    pfSimplify(psState, psInst, psWorkList);
}

// Pops until nothing is left, with simplifiers, switch folding and CFG cleanup all able to add
// entries to the same list. It therefore ends only when a pop fails, not after a fixed number of
// entries.
void ProcessArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList,
                              bool bCorrelatedPhis)
{
    for (;;) {
        INST *psInst = NULL;
        CODEBLOCK *psBlock = NULL;
        if (!WeakRefListPop(psState, psWorkList, &psInst, &psBlock))
            break;
        // An entry names either a block or an instruction. A block entry asks for its switch to be
        // folded, and the CFG is cleaned up at once so that later entries are simplified on the
        // updated graph.
        if (psBlock != NULL) {
            QLU_ASSERT(psState, psInst == NULL);
            FoldConstantSwitch(psState, psBlock, psWorkList);
            CleanupAllCFGsEx(psState, psWorkList);
            continue;
        }
        SimplifyQueuedInst(psState, psInst, psWorkList);

        // Tested after the simplifier has run, since that call may have refilled the list. The
        // cleanup comes before the PHI substitution so that the substitution sees the reduced
        // graph, and whatever either step queues keeps the loop going.
        if (psWorkList->psHead == NULL && bCorrelatedPhis) {
            CleanupAllCFGsEx(psState, psWorkList);
            ForEachBlockInProgram(psState, NULL, SubstituteCorrelatedPHIValuesInBlock, false,
                                  psWorkList);
        }
    }
    // Destinations that became unused are dealt with after the loop, when no queued simplifier is
    // still working on the instructions.
    ProcessUnusedDestWorkList(psState);
}

bool ConvertArrayToSSAIfNeverIndexed(COMPILER_STATE *psState, uint32_t uArrayNumber)
{
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_REGARRAY, uArrayNumber);
    if (psChain == NULL)
        return false;
    // The whole chain is checked before anything is converted, so one indexed access rejects the
    // array and leaves it untouched.
    for (USEDEF *psUseDef = UseDefChainFirst(psChain); psUseDef != NULL;
         psUseDef = UseDefChainNext(psUseDef)) {
        if (IsUseDefIndexed(psState, psUseDef))
            return false;
    }
    ConvertRegisterArrayToSSA(psState, uArrayNumber);
    return true;
}

namespace {

/*
 * Packs and element moves write only some bytes of their destination; when
 * no reader looks at the others, they stop being live, which may in turn
 * leave bytes of the packs and element moves feeding them unread.
 */
void NarrowPackLiveBytes(COMPILER_STATE *psState)
{
    WEAK_REF_LIST sList = {NULL, NULL};
    // These two opcodes are only the starting points. The walk to the sources below accepts the
    // wider instruction types of packs and element moves.
    const uint32_t aeOpcodes[] = {IPCKF16F32, IELEMMOV};
    for (uint32_t eOpcode : aeOpcodes) {
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            INST *psInst = OpcodeInstIterator_Current(&sIter);
            // The mark is set directly instead of through MarkForArithSimp, because membership of
            // this list does not depend on the opcode having a simplifier. The loop below clears
            // it on every instruction it pops, so the main work list starts without leftovers from
            // here.
            SetBit(psInst->auFlag, INST_LOCAL0, true);
            WeakRefListAddInst(psState, &sList, psInst);
        }
        OpcodeInstIterator_Finalise(&sIter);
    }

    INST *psInst;
    while (WeakRefListPop(psState, &sList, &psInst, NULL)) {
        QLU_ASSERT(psState, GetBit(psInst->auFlag, INST_LOCAL0));
        // Cleared before the work, so that the instruction can be queued again if another of its
        // readers is narrowed later.
        SetBit(psInst->auFlag, INST_LOCAL0, false);
        QLU_ASSERT(psState, psInst->uDestCount == 1);
        uint32_t uUsed = GetRegisterUsesChanMask(psState, &psInst->asDest[0]);
        uint32_t uLive = GetLiveBytesInDest(psState, psInst, 0);
        // With live bytes 0xF and used bytes 0x3, the test gives 0xC, so bytes 2 and 3 are dropped
        // and 0x3 stays live. With live 0x3 and used 0xF it gives 0, and the sources need no new
        // look.
        if ((uLive & ~uUsed) == 0)
            continue;
        SetLiveBytesInDest(psState, psInst, 0, uLive & uUsed);
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
            if (psInst->eOpcode == IPCKF16F32 && uSrc == 1)
                continue; /* the value converted, not a value passed through */
            INST *psDef = GetSrcDefInst(psState, psInst, uSrc, NULL);
            // Sources without a defining instruction have nothing to narrow, and a definition
            // already marked will be examined with the new masks when its turn comes.
            if (psDef == NULL || GetBit(psDef->auFlag, INST_LOCAL0))
                continue;
            uint32_t eType = g_psInstDesc[psDef->eOpcode].eType;
            if (eType != QLU_INST_TYPE_PCKMASK && eType != QLU_INST_TYPE_ELEMMOV)
                continue;
            SetBit(psDef->auFlag, INST_LOCAL0, true);
            WeakRefListAddInst(psState, &sList, psDef);
        }
    }
}

// No work list is passed, because the driver queues every instruction with a simplifier right
// after this step.
void FoldConstantSwitchInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    FoldConstantSwitch(psState, psBlock, NULL);
}

// Queueing only marks and links instructions, so the opcode lists being iterated do not change
// under the iterator. Opcodes without a simplifier are skipped as a whole.
void QueueEveryInstWithSimplifier(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList)
{
    for (uint32_t eOpcode = IMOV; eOpcode < IOPCODE_MAX; eOpcode++) {
        if (g_psInstDesc[eOpcode].pfSimplify == NULL)
            continue;
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter))
            AddToArithSimpWorkList(psState, psWorkList, OpcodeInstIterator_Current(&sIter));
        OpcodeInstIterator_Finalise(&sIter);
    }
}

bool IsCandidateArray(const VEC_ARRAY_REG *psArray)
{
    // Table entries can be null. Arrays of another kind, of a non-temporary register type or with
    // a fixed hardware number are left as arrays.
    return psArray != NULL && psArray->eArrayType == ARRAY_TYPE_NORMAL &&
           psArray->uRegType == QLU_REGTYPE_TEMP && psArray->sVRegister.uFixedHwRegNum == QLU_UNDEF;
}

bool ConvertNeverIndexedArrays(COMPILER_STATE *psState)
{
    bool bConverted = false;
    // The loop does not stop at the first success, so one round converts every array that
    // qualifies.
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        if (IsCandidateArray(psState->apsVecArrayReg[uArray]) &&
            ConvertArrayToSSAIfNeverIndexed(psState, uArray))
            bConverted = true;
    }
    return bConverted;
}

// The size passed to PoolFree is computed from the row count, so the count may be reset only
// afterwards. With a count of 0, the row loop of later rounds does nothing.
void FreeInputArrayRows(COMPILER_STATE *psState, PIXELSHADER_STATE *psPS)
{
    if (psPS->asTCArray != NULL)
        PoolFree(psState, &psPS->asTCArray,
                 psPS->uTCArrayCount * (uint32_t)sizeof(PIXELSHADER_TC_ARRAY));
    psPS->uTCArrayCount = 0;
}

/* Pixel inputs read through register arrays become plain inputs once no read
 * indexes them. */
bool ConvertStaticPixelInputArrays(COMPILER_STATE *psState, bool *pbRowsLeft)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    bool bConverted = false;
    uint32_t uRowsLeft = 0;
    for (uint32_t uRow = 0; uRow < psPS->uTCArrayCount; uRow++) {
        PIXELSHADER_TC_ARRAY *psTCArray = &psPS->asTCArray[uRow];
        // A row without a register array is neither converted nor counted as left. Of three rows,
        // one without an array, one converted and one still indexed, one counts as left and the
        // function returns true.
        if (psTCArray->uRegArrayIdx == QLU_UNDEF)
            continue;
        // InputArrayMayDissolve is asked first because the second call already changes the program
        // when it succeeds.
        if (!InputArrayMayDissolve(psTCArray) ||
            !ConvertArrayToSSAIfNeverIndexed(psState, psTCArray->uRegArrayIdx)) {
            uRowsLeft++;
            continue;
        }
        ReleaseDissolvedInputArray(psState, psTCArray);
        bConverted = true;
    }
    *pbRowsLeft = uRowsLeft != 0;
    return bConverted;
}

void ForEachOfOpcodes(COMPILER_STATE *psState, std::initializer_list<uint32_t> aeOpcodes,
                      PFN_INST_CALLBACK pfn)
{
    for (uint32_t eOpcode : aeOpcodes)
        ForEachInstWithOpcode(psState, eOpcode, pfn, NULL);
}

void DivideByConstantInst(COMPILER_STATE *psState, INST *psInst, void *)
{
    SimplifyDivideByConstant(psState, psInst);
}

void DistributeConstantAddendInst(COMPILER_STATE *psState, INST *psInst, void *)
{
    DistributeConstantAddend(psState, psInst);
}

void DistributeMultiplierIntoStrideInst(COMPILER_STATE *psState, INST *psInst, void *)
{
    DistributeMultiplierIntoStride(psState, psInst);
}

void FoldDotIntrinsicSources(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IDOT_INTRIN);
    uint32_t uCount = psInst->u.psDot_Intrin->uWord;
    FoldDotSourcesFromArray(psState, psInst, 2 * uCount, uCount + 3);
}

void FoldInterleavedDotInst(COMPILER_STATE *psState, INST *psInst, void *)
{
    FoldInterleavedDotSources(psState, psInst);
}

/* The rewrites that only pay once the rounds have reached their fixed point. */
void RunFinalRewrites(COMPILER_STATE *psState)
{
    // Runs once, after the rounds in SimplifyArithmetic have ended. Nothing here is fed back to
    // the work list, so the rewrites must leave code that is acceptable without another
    // simplification round.
    MergeWideArithmeticLowHalves(psState);
    ForEachInstWithOpcode(psState, IDOT_INTRIN, FoldDotIntrinsicSources, NULL);
    ForEachInstWithOpcode(psState, IDOTF16_M2K4N4_ACCF32, FoldInterleavedDotInst, NULL);
    ForEachOfOpcodes(psState,
                     {IUDIV8, IUDIV16, IUDIV32, IIDIV8, IIDIV16, IIDIV32, IUDIV64, ISDIV64},
                     DivideByConstantInst);
    ForEachOfOpcodes(psState,
                     {IIADD32, IUADD32, IIADD16, IUADD16, IIMAD32, IUMAD32, IIMAD16, IUMAD16},
                     DistributeConstantAddendInst);
    // Results left unused by the division and addend rewrites are processed before the multiplies
    // are visited, and the second call does the same for the multiply rewrites.
    ProcessUnusedDestWorkList(psState);
    ForEachOfOpcodes(psState, {IIMUL32, IUMUL32, IIMUL16, IUMUL16},
                     DistributeMultiplierIntoStrideInst);
    ProcessUnusedDestWorkList(psState);
}

void ForwardArrayStores(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvTable)
{
    ForwardRegArrayElementStores(psState, psBlock, (void **)pvTable);
}

void ConvertShaderTypeArrays(COMPILER_STATE *psState)
{
    switch (psState->psSAOffsets->eShaderType) {
    case QLU_SHADERTYPE_COMPUTE:
        // Store forwarding runs only if the program has register arrays and both reads and writes
        // local memory.
        if (psState->uNumVecArrayRegs > 0 && ProgramHasOpcode(psState, ILMREAD) &&
            ProgramHasOpcode(psState, ILMWRITE)) {
            uint32_t uSize = psState->uNumVecArrayRegs * (uint32_t)sizeof(void *);
            void **apvTable = (void **)PoolAlloc(psState, uSize);
            // The table holds one pointer per register array and is shared by all blocks, so it
            // must start out as nulls.
            memset(apvTable, 0, uSize);
            ForEachBlockInProgram(psState, NULL, ForwardArrayStores, false, apvTable);
            PoolFree(psState, &apvTable, uSize);
        }
        break;
    case QLU_SHADERTYPE_PIXEL: {
        PIXELSHADER_STATE *psPS = psState->sShader.psPS;
        if (psPS->uPSLinkRegArrayIdx != QLU_UNDEF &&
            ConvertArrayToSSAIfNeverIndexed(psState, psPS->uPSLinkRegArrayIdx)) {
            // The index and the flag are cleared together, and only after a successful conversion.
            // Otherwise the state would still describe an array that is gone, or lose one that is
            // still indexed.
            psPS->uPSLinkRegArrayIdx = QLU_UNDEF;
            psState->uFlags &= ~QLU_FLAGS_PS_LINK_OUTPUTS_INDEXED;
        }
        break;
    }
    case QLU_SHADERTYPE_VERTEX:
    case QLU_SHADERTYPE_GEOMETRY: {
        VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
        if (psVS->uOutputRegArrayIdx != QLU_UNDEF &&
            ConvertArrayToSSAIfNeverIndexed(psState, psVS->uOutputRegArrayIdx)) {
            psState->uFlags &= ~QLU_FLAGS_VS_OUTPUTS_INDEXED;
            psVS->uOutputRegArrayIdx = QLU_UNDEF;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// Each round folds switches, cleans the CFG and drains a fresh work list, then looks for arrays
// that are no longer indexed. Another round follows only if some array was converted, because the
// new temporaries give the simplifiers values they could not follow through the array.
void SimplifyArithmetic(COMPILER_STATE *psState)
{
    NarrowPackLiveBytes(psState);
    for (;;) {
        ForEachBlockInProgram(psState, NULL, FoldConstantSwitchInBlock, false, NULL);
        CleanupAllCFGs(psState);

        WEAK_REF_LIST sWorkList = {NULL, NULL};
        QueueEveryInstWithSimplifier(psState, &sWorkList);
        ProcessArithSimpWorkList(psState, &sWorkList, true);

        // This has to follow the work list, since simplification can turn an indexed access into a
        // static one.
        bool bArrayConverted = ConvertNeverIndexedArrays(psState);
        if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL) {
            if (!bArrayConverted)
                break;
            continue;
        }
        PIXELSHADER_STATE *psPS = psState->sShader.psPS;
        bool bRowsLeft = false;
        // Converted inputs force a new round whatever bArrayConverted says, after constant
        // function inputs have been propagated.
        if (ConvertStaticPixelInputArrays(psState, &bRowsLeft)) {
            if (!bRowsLeft)
                FreeInputArrayRows(psState, psPS);
            PropagateConstantFunctionInputs(psState);
            continue;
        }
        /* A range still read through its array keeps its row: coefficient numbering finds the
         * array's sets only there. */
        if (!bRowsLeft)
            FreeInputArrayRows(psState, psPS);
        if (!bArrayConverted)
            break;
    }
    RunFinalRewrites(psState);
    ConvertShaderTypeArrays(psState);
}
