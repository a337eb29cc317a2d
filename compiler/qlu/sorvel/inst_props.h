/*
 * Properties of instructions that passes ask about: pipe, latency and cycle
 * count, side effects, dominance, integer data type, precision, program
 * membership and SSA scope, and the accessors of parameter-block fields.
 */
#ifndef QLU_INST_PROPS_H
#define QLU_INST_PROPS_H

#include <stdint.h>

#include "inst.h"

/* Execution pipe and timing. */
uint32_t GetInstPipe(COMPILER_STATE *psState, const INST *psInst);
uint32_t ClassifyInstPipe(COMPILER_STATE *psState, const INST *psInst);
uint32_t GetComplexOpLatency(COMPILER_STATE *psState, const INST *psInst);
void GetInstLatency(COMPILER_STATE *psState, const INST *psInst, uint32_t *puLatency,
                    uint32_t *puIssue, uint32_t *puPipe);
uint32_t GetInstCycleCount(COMPILER_STATE *psState, const INST *psInst);
bool InstHasDelayedResult(COMPILER_STATE *psState, const INST *psInst);

/* The channels of a register that its uses read (15 for hardware registers). */
uint32_t GetRegisterUsesChanMask(COMPILER_STATE *psState, const ARG *psArg);

/* Order and dominance. */
bool InstDominates(COMPILER_STATE *psState, const INST *psDomInst, const INST *psChildInst);
bool InstPostDominates(COMPILER_STATE *psState, const INST *psChildInst, const INST *psPDomInst);
void MoveInstToDominate(COMPILER_STATE *psState, INST *psInst, INST *psOtherInst);

/* Precision. */
bool InstIsPrecise(const INST *psInst);
bool InstRequiresStrictFPMath(COMPILER_STATE *psState, const INST *psInst);
bool InstRequiresPreciseMath(COMPILER_STATE *psState, const INST *psInst);
/* psState may be none; with a state, setting the second flag notes that the
 * program holds such instructions. */
void SetInstPreciseFlags(COMPILER_STATE *psState, INST *psInst, bool bPrecise, bool bPrecise2);
void CopyInstPreciseFlags(COMPILER_STATE *psState, INST *psDest, const INST *psSrc);
/* uFlags2: some instruction carries the second precise flag. */
#define QLU_FLAGS2_PRECISE2_INSTS 0x00200000u

/* Program membership and SSA scope. */
bool IsDefInSecondaryProgram(COMPILER_STATE *psState, const USEDEF_CHAIN *psUseDefChain);
bool IsSecondaryProgramArg(COMPILER_STATE *psState, const ARG *psArg);
bool IsNonSSAArg(COMPILER_STATE *psState, const INST *psScopeInst, const ARG *psArg);
bool IsInstReferencingNonSSAData(COMPILER_STATE *psState, const INST *psInst);

/* Parameter-block fields: Get<Name> and Set<Name> of the rows of
 * inst_params.def (GetUNPCKComponent, SetPCKToScale, GetMovHwRegCount ...). */
#define QLU_PARAM_FIELD_GET(name, T, type, block, field)                                           \
    T Get##name(COMPILER_STATE *psState, const INST *psInst);
#define QLU_PARAM_FIELD(name, T, type, block, field)                                               \
    QLU_PARAM_FIELD_GET(name, T, type, block, field)                                               \
    void Set##name(COMPILER_STATE *psState, INST *psInst, T value);
#include "inst_params.def"
#undef QLU_PARAM_FIELD
#undef QLU_PARAM_FIELD_GET
AF32_PARAMS *GetAF32Params(COMPILER_STATE *psState, INST *psInst);
const AF32_PARAMS *GetAF32ParamsConst(COMPILER_STATE *psState, const INST *psInst);
uint32_t GetAF32SrcFormat(COMPILER_STATE *psState, const INST *psInst);
uint32_t GetInstItrCount(const INST *psInst);
void SetIdxRWIndexScale(COMPILER_STATE *psState, INST *psIDXRWInst, uint32_t uIndexAlignment);
uint32_t GetIdxRWCopySize(COMPILER_STATE *psState, const INST *psInst);

/* Values derived from the parameters. */
uint32_t GetLiveBytesInDest(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx);
void SetLiveBytesInDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, uint32_t uMask);
uint32_t GetElemMovByteMask(COMPILER_STATE *psState, const INST *psInst);
uint32_t GetPCKF16F32DestMask(COMPILER_STATE *psState, const INST *psInst);
bool PckMaskReadsSrc0(COMPILER_STATE *psState, const INST *psInst);
bool Int32ModWritesSecondDest(COMPILER_STATE *psState, const INST *psInst);
uint32_t GetSmpCoordinateCount(COMPILER_STATE *psState, const INST *psInst);
void GetGradientSourceRange(COMPILER_STATE *psState, const INST *psInst, uint32_t *puFirst,
                            uint32_t *puCount);

#endif /* QLU_INST_PROPS_H */
