/*
 * RunCompilePipeline: the second half of a compile. It takes the program in
 * SSA form from the intermediate-code generation and runs array placement,
 * the optimisations, instruction selection, pixel and vertex output
 * handling, register allocation of every program and the finalisation, in a
 * fixed order. Almost every step is a pass of another folder; this file fixes
 * the order and the conditions, and does the few steps that are the
 * pipeline's own. Every pass is reached through a COMPILE_PIPELINE_PASSES
 * table, so that the tests can check the order with recording entries.
 */
#include "qlu_pipeline.h"

#include "backend/backend.h"
#include "cfg/cfg.h"
#include "cfg/cfgpasses.h"
#include "cfg/inline.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/barrier_reinit.h"
#include "opt/bitpattern.h"
#include "opt/constrepeat.h"
#include "opt/dce.h"
#include "opt/dmaburst.h"
#include "opt/fold_address_offset.h"
#include "opt/groupbitwise.h"
#include "opt/intdiv.h"
#include "opt/isel.h"
#include "opt/licm.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/reassociate.h"
#include "opt/reggroup.h"
#include "opt/remove_sat.h"
#include "opt/uniform.h"
#include "regalloc/regalloc.h"
#include "services.h"
#include "texture/buildgather4.h"
#include "texture/qlutexture.h"
#include "usedef.h"
#include "validate/validate.h"

const COMPILE_PIPELINE_PASSES g_sCompilePipelinePasses = {
#define QLU_PIPELINE_PASS(name, kind, folder) name,
#include "qlu_pipeline.def"
};

namespace {

/* Compiler-flag word 1 bit 3, which has no flag name: GLSL programs skip the
 * early round of constant-calculation marking. */
const uint32_t UF2_NO_EARLY_CONST_CALC_MARKING = 1u << 3;

bool IsPixelProgram(const COMPILER_STATE *psState)
{
    return psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL;
}

bool IsComputeProgram(const COMPILER_STATE *psState)
{
    return psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE;
}

bool Optimising(const COMPILER_STATE *psState)
{
    return psState->uOptimisationLevel != 0;
}

bool ExtractingConstantCalcs(const COMPILER_STATE *psState)
{
    return (psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) != 0;
}

bool ProgramHasAnyOpcode(COMPILER_STATE *psState, uint32_t eFirst, uint32_t eLast)
{
    for (uint32_t eOpcode = eFirst; eOpcode <= eLast; eOpcode++)
        if (ProgramHasOpcode(psState, eOpcode))
            return true;
    return false;
}

bool ProgramHasTempArrayAccesses(COMPILER_STATE *psState)
{
    return ProgramHasOpcode(psState, ILDARR) || ProgramHasOpcode(psState, ISTARR);
}

/* If-conversion, followed by move elimination when it changed something. */
void ConvertIfs(COMPILER_STATE *psState, const COMPILE_PIPELINE_PASSES *psPasses)
{
    if (psPasses->pfnConvertIfsToSelects(psState))
        psPasses->pfnEliminateMoves(psState);
}

bool ComputeNeedsLocalMemorySetup(const COMPILER_STATE *psState)
{
    const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    return psCS != NULL && psCS->uLocalMemRegionCount != 0;
}

/* Vulkan and OpenCL programs zero the regions that ask for it with an update program. */
bool ComputeNeedsCoeffUpdateProgram(const COMPILER_STATE *psState)
{
    if ((psState->uCompilerFlags & (UF_VULKAN | UF_OPENCL)) == 0)
        return false;
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    for (uint32_t uRegion = 0; uRegion < psSAOffsets->uLocalMemoryCount; uRegion++)
        if (psSAOffsets->asLocalMem[uRegion].bZeroInit)
            return true;
    return false;
}

/* Step 22: feedback that the hardware does not need goes, and with it the
 * program's feedback split. */
void DropUnneededFeedback(COMPILER_STATE *psState, const COMPILE_PIPELINE_PASSES *psPasses)
{
    if (ProgramHasOpcode(psState, IISPCFB) || !psPasses->pfnRemoveUnneededFeedback(psState))
        return;
    psState->uFlags &= ~QLU_FLAGS_FEEDBACK_SPLIT_BITS;
    if (psState->psPreFeedbackBlock != NULL) {
        psState->psPreFeedbackBlock->uFlags &= ~QLU_BLOCK_FLAG_PRE_FEEDBACK;
        psState->psPreFeedbackBlock = NULL;
        psPasses->pfnCleanupAllCFGs(psState);
    }
}

} // namespace

/* Step 10: local-memory regions live in register arrays of their own kind.
 * A region placed in scratch memory has had its accesses rewritten and its
 * array freed by the placement, so only the store's regions are checked. */
void CheckComputeLocalMemory(COMPILER_STATE *psState)
{
    const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    for (uint32_t uRegion = 0; uRegion < psCS->uLocalMemRegionCount; uRegion++) {
        const LOCAL_MEMORY_REGION_STATE *psRegion = &psCS->asLocalMem[uRegion];
        if (psRegion->uPlacement == LOCAL_MEMORY_LOCATION_MEMORY)
            continue;
        QLU_ASSERT(psState, psRegion->uArrayIdx < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psRegion->uArrayIdx];
        QLU_ASSERT(psState, psArray != NULL);
        QLU_ASSERT(psState, psArray->eArrayType == ARRAY_TYPE_LOCAL_MEMORY);
    }
}

/* The float operations whose results change when a denormal source is
 * flushed; only these decide whether the strict expansion has work to do. */
static const uint32_t g_aeDenormSensitiveOpcodes[] = {IFMIN, IFMAX, IFCOMP, IFCOMPBOOL, IMOVC};

bool ProgramRequiresStrictFPMath(COMPILER_STATE *psState)
{
    for (uint32_t eOpcode : g_aeDenormSensitiveOpcodes) {
        OPCODE_INST_ITERATOR sIter;
        bool bStrict = false;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter);
             !bStrict && OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter)) {
            const INST *psInst = OpcodeInstIterator_Current(&sIter);
            bStrict = psInst != NULL && InstRequiresStrictFPMath(psState, psInst);
        }
        OpcodeInstIterator_Finalise(&sIter);
        if (bStrict)
            return true;
    }
    return false;
}

void RemoveUnneededOldDestsInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        uint32_t uPredNum;
        bool bNegate;
        GetInstPredicate(psInst, &uPredNum, &bNegate);
        if (uPredNum == QLU_PREDREG_NONE)
            continue;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            if (psInst->apsOldDest[uDest] != NULL &&
                !DestHasUseOutsidePredicate(psState, psInst, uDest))
                SetOldDest(psState, psInst, uDest, NULL);
    }
}

void RemoveUnneededOldDests(COMPILER_STATE *psState)
{
    ForEachBlockInProgram(psState, LayoutOrder, RemoveUnneededOldDestsInBlock, true, NULL);
}

namespace {

/* An array in temporaries is the run of temporaries from its base on; a
 * fixed register that binds one of them must be tied to the array and bind
 * it at its own element. */
void CheckArrayFixedRegisters(COMPILER_STATE *psState, uint32_t uRegArray)
{
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uRegArray];
    if (psArray == NULL || psArray->uRegType != QLU_REGTYPE_TEMP)
        return;
    uint32_t uOldBase = psArray->uBaseReg;
    for (uint32_t uArrayOffset = 0; uArrayOffset < psArray->uNumRegs; uArrayOffset++) {
        if (psState->psRegisterGroups != NULL) {
            const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uOldBase + uArrayOffset);
            QLU_ASSERT(psState, psGroup);
        }
        USEDEF_CHAIN *psChain =
            UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uOldBase + uArrayOffset);
        if (psChain == NULL)
            continue;
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (psUse->eType != USE_TYPE_FIXEDREG && psUse->eType != DEF_TYPE_FIXEDREG)
                continue;
            const FIXED_REG *psFixedReg = psUse->u.psFixedReg;
            QLU_ASSERT(psState, psFixedReg->uRegArrayIdx == uRegArray);
            QLU_ASSERT(psState, psUse->uLocation < psFixedReg->uConsecutiveRegsCount);
            QLU_ASSERT(psState, psFixedReg->auVRegNum[psUse->uLocation] == uOldBase + uArrayOffset);
        }
    }
}

/* The same from the binding's side: a fixed register tied to an array in
 * temporaries binds, at each of its places, the array's element there. */
void CheckFixedRegisterArrayBinding(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *)
{
    uint32_t uRegArray = psFixedReg->uRegArrayIdx;
    if (uRegArray == QLU_UNDEF || psFixedReg->uVRegType != QLU_REGTYPE_TEMP)
        return;
    QLU_ASSERT(psState, uRegArray < psState->uNumVecArrayRegs);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uRegArray];
    if (psArray == NULL || psArray->uRegType != QLU_REGTYPE_TEMP)
        return;
    uint32_t uOldBase = psArray->uBaseReg;
    for (uint32_t uLocation = 0; uLocation < psFixedReg->uConsecutiveRegsCount; uLocation++) {
        uint32_t uArrayOffset = psFixedReg->uRegArrayOffset + uLocation;
        QLU_ASSERT(psState, uArrayOffset < psArray->uNumRegs);
        QLU_ASSERT(psState, psFixedReg->auVRegNum[uLocation] == uOldBase + uArrayOffset);
    }
}

/* Entry uLocation of a function's inputs or outputs names temporary uInReg. */
void CheckFuncInOut(COMPILER_STATE *psState, const FUNC_INOUT *psInOutList, uint32_t uLocation,
                    uint32_t uInReg)
{
    const FUNC_INOUT_ENTRY *psInOut = &psInOutList->asArray[uLocation];
    QLU_ASSERT(psState, psInOut->uType == QLU_REGTYPE_TEMP);
    QLU_ASSERT(psState, psInOut->uNumber == uInReg);
}

/* Every record of an input temporary's chain names that temporary. */
void CheckInputTemporary(COMPILER_STATE *psState, uint32_t uInReg)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uInReg);
    if (psChain == NULL)
        return;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        switch (psUse->eType) {
        case USE_TYPE_FIXEDREG:
        case DEF_TYPE_FIXEDREG: {
            const FIXED_REG *psFixedReg = psUse->u.psFixedReg;
            uint32_t uRegIdx = psUse->uLocation;
            QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
            QLU_ASSERT(psState, uRegIdx < psFixedReg->uConsecutiveRegsCount);
            QLU_ASSERT(psState, psFixedReg->auVRegNum[uRegIdx] == uInReg);
            break;
        }
        case DEF_TYPE_FUNCINPUT: {
            const FUNC *psFunc = psUse->u.psFunc;
            QLU_ASSERT(psState, psUse->uLocation < psFunc->sIn.uCount);
            CheckFuncInOut(psState, &psFunc->sIn, psUse->uLocation, uInReg);
            break;
        }
        case USE_TYPE_FUNCOUTPUT: {
            const FUNC *psFunc = psUse->u.psFunc;
            QLU_ASSERT(psState, psUse->uLocation < psFunc->sOut.uCount);
            CheckFuncInOut(psState, &psFunc->sOut, psUse->uLocation, uInReg);
            break;
        }
        case USE_TYPE_OLDDEST:
        case USE_TYPE_SRC:
        case USE_TYPE_PREDICATE:
        case DEF_TYPE_INST: {
            const ARG *psArg = UseDefGetArg(psState, psUse);
            QLU_ASSERT(psState, psArg->uType == QLU_REGTYPE_TEMP);
            QLU_ASSERT(psState, psArg->uNumber == uInReg);
            break;
        }
        default: {
            const ARG *psReg = UseDefGetArg(psState, psUse);
            QLU_ASSERT(psState, psReg->uNumber == uInReg);
            break;
        }
        }
    }
}

} // namespace

void CheckRegisterArrayConsistency(COMPILER_STATE *psState)
{
    for (uint32_t uRegArray = 0; uRegArray < psState->uNumVecArrayRegs; uRegArray++)
        CheckArrayFixedRegisters(psState, uRegArray);
    ForAllFixedRegs(psState, CheckFixedRegisterArrayBinding, NULL);
    uint32_t uInputTemps = 4 * psState->uInputTempRegisterCount;
    for (uint32_t uTemp = 0; uTemp < uInputTemps; uTemp++)
        CheckInputTemporary(psState, psState->uFirstInputTemp + uTemp);
}

/*
 * The pipeline asks for a comparison expansion of every instruction of the
 * sine's opcode. Rewriting a sine into a test would give the program wrong
 * results, so the sine is left as the input conversion made it.
 */
void ExpandComparisonInsts(COMPILER_STATE *)
{
}

/*
 * Every load and store already carries the memory dependencies its
 * conversion gave it, which order it conservatively; no later rule narrows
 * them, so they are kept as they are.
 */
void UpdateMemoryDependencies(COMPILER_STATE *)
{
}

uint32_t CountGeometryInputVertices(COMPILER_STATE *psState)
{
    uint32_t uGSIArray = psState->sShader.psVS->uGSInputArrayIdx;
    if (uGSIArray == QLU_UNDEF)
        return 0;
    QLU_ASSERT(psState, uGSIArray < psState->uNumVecArrayRegs);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uGSIArray];
    if (psArray == NULL)
        return 1;
    uint32_t uMaxOffset = 0;
    for (USEDEF *psUse = UseDefChainFirst(&psArray->sVRegister.sUseDefChain); psUse != NULL;
         psUse = UseDefChainNext(psUse)) {
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        QLU_ASSERT(psState, psUse->uLocation < GetArgumentCount(psUse->u.psInst));
        uint32_t uOffset = psUse->u.psInst->asArg[psUse->uLocation].uArrayOffset;
        if (uOffset > uMaxOffset)
            uMaxOffset = uOffset;
    }
    return 1 + uMaxOffset;
}

uint32_t GetAllocationOrder(COMPILER_STATE *psState, bool bCommonTempsAssigned,
                            uint32_t aeProgram[PROGRAM_MAX])
{
    uint32_t uCount = 0;
    if (!bCommonTempsAssigned)
        psState->sHWRegs.uNumCommonTemporaryRegisters = 0;
    if (!IsPixelProgram(psState)) {
        aeProgram[uCount++] = PROGRAM_MAIN;
    } else {
        const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
        bool bPixelRate = psPS->eFirstPhaseMode == QLU_MSAA_MODE_PIXEL;
        bool bSampleRate = psPS->eLastPhaseMode != QLU_MSAA_MODE_PIXEL;
        /* A program that starts at sample rate reads its link registers in
         * temporaries shared with the pixel-rate part compiled apart. */
        if (!bPixelRate && !bCommonTempsAssigned &&
            (psState->uCompilerFlags2 & UF2_SAMPLE_RATE_LINK_IN) == 0 &&
            psPS->psLinkInputs != NULL) {
            const uint32_t uGranule = KVT_QLUINST_PHAS_COMMON_TEMP_ALLOCATION_GRANULARITY;
            psState->sHWRegs.uNumCommonTemporaryRegisters =
                (psPS->psLinkInputs->uConsecutiveRegsCount + uGranule - 1) / uGranule * uGranule;
        }
        /* The sample-rate part first: the pixel-rate part must not take the
         * temporaries it shares with it. */
        if (bSampleRate)
            aeProgram[uCount++] = PROGRAM_MAIN_SAMPLERATE;
        if (bPixelRate)
            aeProgram[uCount++] = PROGRAM_MAIN;
    }
    if (psState->psCoeffUpdateProg != NULL)
        aeProgram[uCount++] = PROGRAM_LOCAL_MEMORY_UPDATE;
    aeProgram[uCount++] = PROGRAM_SECONDARY;
    return uCount;
}

void RunCompilePipelineWith(COMPILER_STATE *psState, const COMPILE_PIPELINE_PASSES *psPasses)
{
    const COMPILE_PIPELINE_PASSES *p = psPasses;
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    bool bOpt = Optimising(psState);
    bool bECC = ExtractingConstantCalcs(psState);
    bool bOpenCL = (psState->uCompilerFlags & UF_OPENCL) != 0;

    /* 1 */
    if (eShaderType == QLU_SHADERTYPE_GEOMETRY)
        psState->sShader.psVS->uGSInputVertexCount = CountGeometryInputVertices(psState);
    /* 2 */
    if (bOpt) {
        p->pfnRemoveUnneededOldDests(psState);
        p->pfnFoldProjectionIntoSamples(psState);
    }
    /* 3 */
    if (psState->uIndexableTempArrayCount != 0)
        p->pfnPlaceTempArraysInRegisters(psState);
    /* 4 */
    if (ProgramHasAnyOpcode(psState, ISMP, ISMPGRAD) || ProgramHasOpcode(psState, IST_TEXEL)) {
        p->pfnCheckSampleInstructions(psState);
        if (bOpenCL)
            p->pfnProcessImageInstructions(psState);
        if ((psState->uCompilerFlags & UF_IMAGES_NO_READ_WRITE) != 0)
            p->pfnSetSampleStateWithoutImages(psState);
        else
            p->pfnSolveImageStateDataflow(psState);
    }
    /* 5 */
    p->pfnPackConstants(psState);
    if (psState->uIndexableTempArrayCount != 0)
        p->pfnReplaceConstTempArrays(psState);
    /* 6 */
    p->pfnLowerSwitchBlocks(psState);
    p->pfnCleanupAllCFGs(psState);
    if (ProgramHasTempArrayAccesses(psState))
        p->pfnRemoveDeadTempArrayAccesses(psState);
    /* 7 */
    if (ProgramHasTempArrayAccesses(psState))
        p->pfnConvertTempArraysToMemory(psState);
    /* 8 */
    if (bOpt && psState->uIndexableTempArrayCount != 0 &&
        p->pfnConvertForcedTempArraysToSSA(psState)) {
        p->pfnEliminateDeadCode(psState);
        p->pfnEliminateMoves(psState);
        p->pfnSimplifyArithmetic(psState);
    }
    /* 9 */
    p->pfnSimplifyUnpack32To16Insts(psState);
    if (ProgramHasOpcode(psState, IFSIN))
        p->pfnExpandComparisonInsts(psState);
    /* 10 */
    if (eShaderType == QLU_SHADERTYPE_COMPUTE && ComputeNeedsLocalMemorySetup(psState)) {
        if (ComputeNeedsCoeffUpdateProgram(psState))
            p->pfnCreateCoeffUpdateProgram(psState);
        p->pfnSetupComputeLocalMemory(psState);
        CheckComputeLocalMemory(psState);
    }
    /* 11 */
    p->pfnPlaceLoadStores(psState);
    p->pfnInlineFunctions(psState, 1);
    /* 12 */
    if (bOpt) {
        ConvertIfs(psState, p);
        p->pfnCombineIfTests(psState);
        p->pfnFoldHalfRecombination(psState);
        bool bMovesAsked = p->pfnEliminateCommonSubexpressions(psState);
        p->pfnSimplifyArithmetic(psState);
        /* Groups of four point samples that simplification made plain become gathers. */
        if (ProgramHasOpcode(psState, ISMPREPLACE))
            bMovesAsked |= p->pfnBuildGather4s(psState);
        if (bMovesAsked)
            p->pfnEliminateMoves(psState);
        bool bGLSL = (psState->uCompilerFlags & UF_GLSL) != 0;
        bool bReassociate = bGLSL && (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) == 0;
        bool bEarlyMarking =
            bGLSL && (psState->uCompilerFlags2 & UF2_NO_EARLY_CONST_CALC_MARKING) == 0 && bECC;
        /* Reassociation offers the products it builds to the constant calculations. */
        bool bConstCalcState = bEarlyMarking || (bReassociate && bECC);
        if (bConstCalcState)
            p->pfnInitConstCalcState(psState);
        if (bReassociate)
            p->pfnReassociateMultipliesInBlocks(psState);
        if (bEarlyMarking)
            p->pfnMarkConstCalcInsts(psState);
        if (bConstCalcState)
            p->pfnDeinitConstCalcState(psState);
    }
    /* 13 */
    p->pfnLoopInvariantCodeMotion(psState);
    if (bOpt) {
        p->pfnRemoveRedundantSaturation(psState);
        p->pfnPropagateBitConstants(psState);
        if (bECC)
            p->pfnInitConstCalcState(psState);
        p->pfnSelectInstructions(psState);
        if (bECC)
            p->pfnMarkConstCalcInsts(psState);
    }
    if (bECC)
        p->pfnDeinitConstCalcState(psState);
    if (ProgramHasOpcode(psState, ISHUFFLE))
        p->pfnLowerShuffles(psState);
    /* 14 */
    if (bOpt && (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) == 0)
        p->pfnRewriteLinearInterpolationInBlocks(psState);
    /* 15 */
    if (bOpenCL && p->pfnProgramRequiresStrictFPMath(psState))
        p->pfnExpandStrictFPOps(psState);
    if (bECC) {
        p->pfnInlineFunctions(psState, 2);
        p->pfnExtractConstantCalculations(psState);
    }
    /* 16 */
    if (bOpt) {
        ConvertIfs(psState, p);
        p->pfnFinishSampleInstructions(psState);
    }
    /* 17 */
    p->pfnFinishSwitchBlocks(psState);
    p->pfnCleanupAllCFGs(psState);
    psState->uFlags2 |= QLU_FLAGS2_SWITCHES_LOWERED;
    /* 18 */
    if (IsVertexGeneratorShader(psState)) {
        if (eShaderType == QLU_SHADERTYPE_GEOMETRY)
            p->pfnConvertGeometryShaderOutputs(psState);
        else
            p->pfnConvertVertexShaderOutputs(psState);
    }
    /* 19 */
    p->pfnPackInputRegisters(psState);
    /* After the last merging of equal loads, before the groups and the bursts are formed. */
    p->pfnRepeatFarConstantLoads(psState);
    /* The groups exist from here on: the later passes keep them, the numbering and the
     * allocator read them. */
    p->pfnSetupRegisterGroups(psState);
    /* 20 */
    if (bOpt) {
        p->pfnEliminateBlockMoves(psState);
        p->pfnProcessUnusedDestWorkList(psState);
        p->pfnCombineLoadStores(psState);
    }
    /* The shader core has no divide: every compile expands the divides left, before the
     * precision and uniformity passes see the program. */
    if (bOpt && !bOpenCL)
        p->pfnFoldAddressOffsets(psState);
    p->pfnExpandIntegerDivides(psState);
    if (bOpt) {
        if (!bOpenCL)
            p->pfnLowerPrecision(psState);
        p->pfnFoldMemAccessImmediateOffsets(psState);
    }
    p->pfnUpdateMemoryDependencies(psState);
    if (IsPixelProgram(psState))
        p->pfnCompactPixelShaderInputs(psState);
    /* 21 */
    p->pfnAnalyseUniformity(psState);
    p->pfnComputeLoopInfoForAllFunctions(psState);
    p->pfnPlaceAllLoopBranches(psState);
    p->pfnApplyMemAtomErratum(psState);
    p->pfnPrepareIterationConstants(psState);
    /* 22 */
    if (IsPixelProgram(psState)) {
        DropUnneededFeedback(psState, p);
        p->pfnPlaceISPFeedback(psState);
        if (psState->psSAOffsets->eMSAAMode != QLU_MSAA_MODE_PIXEL &&
            (psState->uCompilerFlags2 & UF2_ENABLE_SAMPLE_RATE_SPLIT) != 0)
            p->pfnSplitSampleRate(psState);
    }
    /* 23 */
    p->pfnSelectInstructionsByOpcode(psState);
    p->pfnVectoriseFOP(psState);
    p->pfnInlineFunctions(psState, 3);
    p->pfnConvertIntegerInstsToHardware(psState);
    psState->uFlags |= QLU_FLAGS_HARDWARE_INSTS;
    /* 24 */
    p->pfnRunMoveCallbacks(psState);
    p->pfnRunMoveEliminationHandlers(psState);
    /* 25 */
    if (IsPixelProgram(psState)) {
        psState->uFlags2 |= QLU_FLAGS2_FEEDBACK_PLACED;
        p->pfnFinishISPFeedback(psState);
    }
    /* 26 */
    if (bOpt)
        ConvertIfs(psState, p);
    if (IsPixelProgram(psState))
        p->pfnGeneratePixelOutput(psState);
    if (bOpt)
        p->pfnFormBitwiseGroupsInProgram(psState);
    if (bOpt && psState->uReorderWindow != 0 &&
        (psState->uCompilerFlags2 & UF2_NO_LATENCY_REORDER) == 0)
        p->pfnReorderInstructions(psState);
    /* 27 */
    p->pfnPackConstantsIntoSharedRegisters(psState);
    /* 28 */
    if (IsPixelProgram(psState)) {
        p->pfnAssignCoefficientRegisters(psState);
        p->pfnCombinePixelOutputWrites(psState);
    }
    /* 29 */
    p->pfnCheckRegisterArrayConsistency(psState);
    /* 30 */
    p->pfnPrepareForRegisterAllocation(psState);
    /* Register numbering starts predicates again from 0, so a program whose one predicate is
     * number 0 still has a virtual predicate to map onto the hardware one. */
    if (psState->uNumPredicates > 0)
        p->pfnPreAllocateRegisters(psState);
    p->pfnEliminateDeadCode(psState);
    p->pfnComputeProgramLiveness(psState);
    p->pfnComputeLoopInfoForAllFunctions(psState);
    /* 31 */
    bool bCommonTempsAssigned = false;
    if ((psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) != 0) {
        bCommonTempsAssigned = p->pfnFixRegisterGroups(psState);
        if (!bCommonTempsAssigned)
            p->pfnFinishPhaseSplit(psState, 1);
    }
    /* 32 */
    uint32_t aeProgram[PROGRAM_MAX];
    uint32_t uProgramCount = GetAllocationOrder(psState, bCommonTempsAssigned, aeProgram);
    for (uint32_t uIdx = 0; uIdx < uProgramCount; uIdx++)
        p->pfnAllocateProgramRegisters(psState, aeProgram[uIdx]);
    /* Every program now names hardware registers: passes that ask whether two
     * registers follow one another must compare their numbers from here on. */
    psState->uFlags2 |= QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS;
    /* 33 */
    p->pfnDropConstCalcResults(psState);
    p->pfnFreeProgramLiveness(psState);
    /* 34 */
    if (NeedsGradientInitialisation(psState))
        p->pfnInitialiseGradients(psState);
    /* 35 */
    if (bOpt && IsPixelProgram(psState))
        p->pfnMergeIterationsInBlocks(psState);
    /* 36 */
    p->pfnFormAllMOVHWBursts(psState);
    p->pfnOptimiseIterationWCache(psState);
    p->pfnFinishBlockLayout(psState);
    p->pfnCleanupAllCFGs(psState);
    if (IsComputeProgram(psState))
        p->pfnClearFinalBarrierReinits(psState);
    p->pfnFinaliseProgram(psState);
}

void RunCompilePipeline(COMPILER_STATE *psState)
{
    RunCompilePipelineWith(psState, &g_sCompilePipelinePasses);
}
