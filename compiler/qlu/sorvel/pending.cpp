/*
 * Services whose code is not part of the library yet. Each ends the compile
 * with UF_ERR_INTERNAL and names itself in the abort line; none pretends to
 * succeed.
 */
#include "frontend/icvt.h"
#include "services.h"

#define SERVICE_NOT_BUILT(psState, pszName)                                                        \
    QLU_ABORT((psState), UF_ERR_INTERNAL, pszName " is not available in this build")

#define CONVERTER_NOT_BUILT(name)                                                                  \
    void name(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *)           \
    {                                                                                              \
        SERVICE_NOT_BUILT(psState, #name);                                                         \
    }

CONVERTER_NOT_BUILT(ConvertPACKF32)
CONVERTER_NOT_BUILT(ConvertUNPACKF32)
CONVERTER_NOT_BUILT(ConvertSubgroupArith)
CONVERTER_NOT_BUILT(ConvertSubgroupBallot)
CONVERTER_NOT_BUILT(ConvertSubgroupBroadcast)
CONVERTER_NOT_BUILT(ConvertSubgroupShuffle)
CONVERTER_NOT_BUILT(ConvertAtomicInst)
CONVERTER_NOT_BUILT(ConvertTexWrite)
CONVERTER_NOT_BUILT(ConvertMemStore)
CONVERTER_NOT_BUILT(ConvertCSLoadStore)
CONVERTER_NOT_BUILT(ConvertCacheMod)
CONVERTER_NOT_BUILT(ConvertMakeFlatAddress)
CONVERTER_NOT_BUILT(Convert2DLoad)
CONVERTER_NOT_BUILT(Convert2DStore)
CONVERTER_NOT_BUILT(ConvertLocalCopy)
CONVERTER_NOT_BUILT(ConvertEmitCut)

void EmitProgPack(COMPILER_STATE *psState, CODEBLOCK *, uint32_t, const ARG *, const ARG *, ARG *)
{
    SERVICE_NOT_BUILT(psState, "EmitProgPack");
}

void EmitTexelAddress(COMPILER_STATE *psState, CODEBLOCK *, const UNIFLEX_INPUT_INST *,
                      const UNIFLEX_REGISTER *, const UNIFLEX_REGISTER *, ARG *, ARG *)
{
    SERVICE_NOT_BUILT(psState, "EmitTexelAddress");
}

void EmitStoreTexel(COMPILER_STATE *psState, CODEBLOCK *, const UNIFLEX_INPUT_INST *, const ARG *,
                    const ARG *, const ARG *, bool)
{
    SERVICE_NOT_BUILT(psState, "EmitStoreTexel");
}

void AddLocalMemoryArrays(COMPILER_STATE *psState, INST *, uint32_t, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "AddLocalMemoryArrays");
}

void DescribeProgramForDebugger(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "DescribeProgramForDebugger");
}

#define STATE_SERVICE_NOT_BUILT(name)                                                              \
    void name(COMPILER_STATE *psState)                                                             \
    {                                                                                              \
        SERVICE_NOT_BUILT(psState, #name);                                                         \
    }

STATE_SERVICE_NOT_BUILT(SplitProgramAtFeedback)
STATE_SERVICE_NOT_BUILT(DescribeVariablesForDebugger)
STATE_SERVICE_NOT_BUILT(InsertSampleRangeChecks)
STATE_SERVICE_NOT_BUILT(EmulateTextureFilters)
STATE_SERVICE_NOT_BUILT(EliminateDeadCode)
STATE_SERVICE_NOT_BUILT(BuildUseDefInfo)
STATE_SERVICE_NOT_BUILT(PropagatePrecise)
STATE_SERVICE_NOT_BUILT(EliminateMoves)
STATE_SERVICE_NOT_BUILT(ConstructSSA)
STATE_SERVICE_NOT_BUILT(KeepFeedbackDependencies)
STATE_SERVICE_NOT_BUILT(SimplifyArithmetic)
STATE_SERVICE_NOT_BUILT(MergePackConversionChains)
STATE_SERVICE_NOT_BUILT(BitLevelDeadCodeElimination)

void MakeCFGReducible(COMPILER_STATE *psState, FUNC *)
{
    SERVICE_NOT_BUILT(psState, "MakeCFGReducible");
}

void AddLoopPreHeaders(COMPILER_STATE *psState, FUNC *)
{
    SERVICE_NOT_BUILT(psState, "AddLoopPreHeaders");
}

void InlineFunctions(COMPILER_STATE *psState, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "InlineFunctions");
}

bool FoldConstantPacks(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "FoldConstantPacks");
}

void SimplifyElemMov(COMPILER_STATE *psState, INST *, void *)
{
    SERVICE_NOT_BUILT(psState, "SimplifyElemMov");
}

void ExpandInstsWithOpcode(COMPILER_STATE *psState, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "ExpandInstsWithOpcode");
}

void RunCompilePipeline(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "RunCompilePipeline");
}

UF_ERR GenerateHardwareCode(COMPILER_STATE *psState, UNIFLEX_HW *)
{
    SERVICE_NOT_BUILT(psState, "GenerateHardwareCode");
}

void CreateDebugInfoState(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "CreateDebugInfoState");
}

void FreeDebugInfoState(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "FreeDebugInfoState");
}

/* ---- Services that the instruction, use-def and register code calls ---- */

#include "dwarf/dbgdata.h"
#include "instsupport.h"
#include "ir/instbank.h"
#include "opt/arithsimp.h"
#include "opt/liveset.h"
#include "opt/fop.h"
#include "opt/movhw.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "opt/simplifiers.h"

void FreeDbgEntryList(COMPILER_STATE *psState, QLU_LIST *)
{
    SERVICE_NOT_BUILT(psState, "FreeDbgEntryList");
}

void CopyDbgEntryList(COMPILER_STATE *psState, QLU_LIST *, const QLU_LIST *)
{
    SERVICE_NOT_BUILT(psState, "CopyDbgEntryList");
}

void FreeFuncInputDbgVars(COMPILER_STATE *psState, FUNC *, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "FreeFuncInputDbgVars");
}

void TransferDestSrcDefSetToSrcDef(COMPILER_STATE *psState, INST *)
{
    SERVICE_NOT_BUILT(psState, "TransferDestSrcDefSetToSrcDef");
}

void ClearInstSrcDefSets(COMPILER_STATE *psState, INST *)
{
    SERVICE_NOT_BUILT(psState, "ClearInstSrcDefSets");
}

void RemovePHIPredecessorArgs(COMPILER_STATE *psState, CODEBLOCK *, uint32_t, WEAK_REF_LIST *)
{
    SERVICE_NOT_BUILT(psState, "RemovePHIPredecessorArgs");
}

bool GetImmediateIntSrcValue(COMPILER_STATE *psState, const INST *, uint32_t, bool, uint32_t, uint64_t *)
{
    SERVICE_NOT_BUILT(psState, "GetImmediateIntSrcValue");
}

void AddToArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *, INST *)
{
    SERVICE_NOT_BUILT(psState, "AddToArithSimpWorkList");
}

uint32_t GetLiveChansInArg(COMPILER_STATE *psState, const INST *, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "GetLiveChansInArg");
}

uint32_t GetSourceChanMask(COMPILER_STATE *psState, const INST *, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "GetSourceChanMask");
}

uint32_t GetOldDestLiveBytes(COMPILER_STATE *psState, const INST *, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "GetOldDestLiveBytes");
}

REGISTER_GROUP *FindRegisterGroup(COMPILER_STATE *psState, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "FindRegisterGroup");
}

void AddFixedRegGroups(COMPILER_STATE *psState, FIXED_REG *)
{
    SERVICE_NOT_BUILT(psState, "AddFixedRegGroups");
}

void ReplaceRegisterInGroup(COMPILER_STATE *psState, const ARG *, const ARG *)
{
    SERVICE_NOT_BUILT(psState, "ReplaceRegisterInGroup");
}

#define QLU_PENDING_SIMPLIFIER(name)                                                               \
    void name(COMPILER_STATE *psState, INST *, WEAK_REF_LIST *)                                    \
    {                                                                                              \
        SERVICE_NOT_BUILT(psState, #name);                                                         \
    }
QLU_SIMPLIFIERS(QLU_PENDING_SIMPLIFIER)
#undef QLU_PENDING_SIMPLIFIER

bool DecodeMovConvFormat(COMPILER_STATE *psState, const INST *, uint32_t, uint32_t *)
{
    SERVICE_NOT_BUILT(psState, "DecodeMovConvFormat");
}

void DebugStateMarkBufferWritten(COMPILER_STATE *psState, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "DebugStateMarkBufferWritten");
}

UNIFLEX_INPUT_INST *ExpandF64Floor(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *,
                                   const UNIFLEX_INPUT_INST *, const UNIFLEX_REGISTER *,
                                   const UNIFLEX_REGISTER *)
{
    SERVICE_NOT_BUILT(psState, "ExpandF64Floor");
}

UNIFLEX_INPUT_INST *ExpandUnpackF64(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *,
                                    const UNIFLEX_INPUT_INST *, const UNIFLEX_REGISTER *,
                                    const UNIFLEX_REGISTER *)
{
    SERVICE_NOT_BUILT(psState, "ExpandUnpackF64");
}

void SetupShaderBeforeConversion(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "SetupShaderBeforeConversion");
}

void FinishShaderAfterConversion(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "FinishShaderAfterConversion");
}

void SetupCoeffUpdateInputs(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "SetupCoeffUpdateInputs");
}

void SetupComputeLocalMemory(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "SetupComputeLocalMemory");
}

void NotePixelOutputWritten(COMPILER_STATE *psState, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "NotePixelOutputWritten");
}

void ConvertSourceOperandKind(COMPILER_STATE *psState, const UNIFLEX_REGISTER *, uint32_t, ARG *)
{
    SERVICE_NOT_BUILT(psState, "ConvertSourceOperandKind");
}

void ConvertCoefficientRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *,
                                const UNIFLEX_REGISTER *, uint32_t, bool, ARG *)
{
    SERVICE_NOT_BUILT(psState, "ConvertCoefficientRegister");
}

void ConvertLinkRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *,
                         const UNIFLEX_REGISTER *, uint32_t, bool, ARG *)
{
    SERVICE_NOT_BUILT(psState, "ConvertLinkRegister");
}

void ConvertVertexInputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *,
                                const UNIFLEX_REGISTER *, uint32_t, bool, ARG *)
{
    SERVICE_NOT_BUILT(psState, "ConvertVertexInputRegister");
}

void ConvertOutputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *,
                           const UNIFLEX_REGISTER *, uint32_t, bool, ARG *)
{
    SERVICE_NOT_BUILT(psState, "ConvertOutputRegister");
}

void ConvertPixelOutputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *,
                                const UNIFLEX_REGISTER *, uint32_t, bool, ARG *)
{
    SERVICE_NOT_BUILT(psState, "ConvertPixelOutputRegister");
}

void ConvertTempArrayAccess(COMPILER_STATE *psState, CODEBLOCK *, bool, const UNIFLEX_REGISTER *,
                            uint32_t, ARG *)
{
    SERVICE_NOT_BUILT(psState, "ConvertTempArrayAccess");
}

uint32_t FindTessFactorTemp(COMPILER_STATE *psState, uint32_t, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "FindTessFactorTemp");
}

void AccessTessFactorTemp(COMPILER_STATE *psState, CODEBLOCK *, ARG *, const UNIFLEX_REGISTER *,
                          uint32_t, bool)
{
    SERVICE_NOT_BUILT(psState, "AccessTessFactorTemp");
}

void AccessPatchConstant(COMPILER_STATE *psState, CODEBLOCK *, ARG *, const UNIFLEX_REGISTER *,
                         uint32_t, bool)
{
    SERVICE_NOT_BUILT(psState, "AccessPatchConstant");
}

void ConvertInputInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *)
{
    SERVICE_NOT_BUILT(psState, "ConvertInputInst");
}

void ConvertIntegerInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *)
{
    SERVICE_NOT_BUILT(psState, "ConvertIntegerInst");
}

void EmitInputComparison(COMPILER_STATE *psState, CODEBLOCK *, const UNIFLEX_INPUT_INST *, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "EmitInputComparison");
}

void ClearFixedRegDebugLocations(COMPILER_STATE *psState, const FIXED_REG *, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "ClearFixedRegDebugLocations");
}

bool LookupInRegisterConstant(COMPILER_STATE *psState, uint32_t, uint32_t *, ARG *)
{
    SERVICE_NOT_BUILT(psState, "LookupInRegisterConstant");
}

INST *ConvertInstToFOP(COMPILER_STATE *psState, INST *)
{
    SERVICE_NOT_BUILT(psState, "ConvertInstToFOP");
}
