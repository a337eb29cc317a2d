/*
 * Instruction properties and parameter accessors.
 */
#include "inst_props.h"

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "inst_mem.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/liveset.h"

// Answers questions about one instruction: its pipe and timing, its order relative to another, its
// precision flags, whether its operands lie outside SSA form, and what its parameter block holds.
// Most answers start from the opcode's row in g_psInstDesc and are then refined by operands or
// parameters. GetInstPipe comes first for timing: GetInstLatency and GetInstCycleCount both switch
// on its result and share the iteration and complex-operation helpers. The row's type says which
// member of the union u is valid, so it has to be known before a parameter block is read.
// MoveInstToDominate relocates an instruction; the setters change flags or parameter fields.
static uint32_t InstType(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    return g_psInstDesc[psInst->eOpcode].eType;
}

// Gives NULL for an instruction outside a block or a block without owner. Callers must rule NULL
// out before comparing the result with another function pointer that may itself be NULL.
static FUNC *BlockFunc(const CODEBLOCK *psBlock)
{
    return psBlock != NULL && psBlock->psOwner != NULL ? psBlock->psOwner->psFunc : NULL;
}

/* ---- Execution pipe and timing ---- */

uint32_t GetInstPipe(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    // The pipe of ILD comes from its memory dependencies, not from the table. Exactly one
    // dependency, of buffer type 1, selects the separate pipe; an empty list or a second entry
    // gives the general memory pipe.
    if (psInst->eOpcode == ILD) {
        const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psInst);
        // The count is tested first, so entry 0 is read only when it exists.
        return psMemDeps->uCount == 1 && psMemDeps->asBuffers[0].eBufferType == 1
                   ? INST_PIPE_MEMORY_BUFFER1
                   : INST_PIPE_MEMORY;
    }
    uint32_t ePipe = g_psInstDesc[psInst->eOpcode].ePipe;
    switch (ePipe) {
    case INST_PIPE_BARRIER:
        // Only this instruction type has psMemBarrier as its valid union member, so the type is
        // asserted before the flags are read.
        QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_MEMBARRIER);
        // Either flag alone is enough to make the barrier an ordered one.
        if (psInst->u.psMemBarrier->abFlags[0] || psInst->u.psMemBarrier->abFlags[1])
            return INST_PIPE_BARRIER_ORDERED;
        return ePipe;
    case INST_PIPE_COMPLEX:
        // A complex operation has exactly one destination, so asDest[0] can be read without the
        // count test that the move case below needs.
        QLU_ASSERT(psState, psInst->uDestCount == 1);
        return psInst->asDest[0].uType == QLU_REGTYPE_SLOT ? uint32_t(INST_PIPE_COMPLEX_SLOT)
                                                           : ePipe;
    case INST_PIPE_MOVE:
        // A move may have no destination at all; it then stays on the plain move pipe.
        return psInst->uDestCount > 0 && psInst->asDest[0].uType == QLU_REGTYPE_SLOT
                   ? uint32_t(INST_PIPE_MOVE_SLOT)
                   : ePipe;
    default:
        return ePipe;
    }
}

// Sorts instructions into small numbered groups, independently of GetInstPipe. The first match
// wins, so the order of the tests matters: a row with both the texture-sample flag and a memory
// flag gives 1, and a memory flag gives 2 before the single-opcode tests further down are reached.
// 0 means that no group matched.
uint32_t ClassifyInstPipe(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
    if (psDesc->uFlags & DESC_FLAGS_TEXTURESAMPLE)
        return 1;
    if (psInst->eOpcode == IFENCE || psInst->eOpcode == IIDF ||
        (psDesc->uFlags & (DESC_FLAGS_MEMLOAD | DESC_FLAGS_MEMSTORE)) != 0 ||
        (psDesc->uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0)
        return 2;
    if (psInst->eOpcode == IISPFEEDBACK || psInst->eOpcode == IISPCFB)
        return 3;
    if (psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP)
        return 4;
    if (psInst->eOpcode == IST_TEXEL)
        return 5;
    return 0;
}

// QLU_UNDEF marks an opcode without an entry here. An opcode newly assigned to the complex pipe
// needs a case in this switch, or the assertion in GetInstLatency fails.
uint32_t GetComplexOpLatency(COMPILER_STATE *psState, const INST *psInst)
{
    switch (psInst->eOpcode) {
    case IFRCP:
    case IFRSQ:
        return 4;
    case IFLOG:
    case IFEXP:
    case IFSQRT:
    case IFGCMP:
    case IFGDCMP:
        return 16;
    case IFLOG_HP:
        return 24;
    case IFSIN:
    case IFCOS:
        // The only entry that depends on the parameters: the flag shortens sine and cosine by 8
        // cycles.
        return GetSinCosFlag(psState, psInst) ? 56 : 64;
    case IFATAN_HP:
        return 48;
    default:
        return QLU_UNDEF;
    }
}

/* Four cycles per iteration, and one more iteration for the perspective
 * form in the modes that need it. */
static uint32_t IterationCycles(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_ITERATION);
    const ITERATION_PARAMS *psIteration = psInst->u.psIteration;
    uint32_t uRepeat = psIteration->uRepeat;
    // Only the local copy is raised; the stored repeat count stays as it is. For example,
    // IFITERATIONP with a repeat of 2 in mode 1 counts 3 iterations and takes 12 cycles, while in
    // mode 0 it takes 8.
    if (psInst->eOpcode == IFITERATIONP && (psIteration->uMode == 1 || psIteration->uMode == 2))
        uRepeat++;
    return 4 * uRepeat;
}

// Fills in all three outputs. The issue time is 1 except on the plain move pipe, where it equals
// the latency, so that the next instruction cannot overlap the move.
void GetInstLatency(COMPILER_STATE *psState, const INST *psInst, uint32_t *puLatency,
                    uint32_t *puIssue, uint32_t *puPipe)
{
    uint32_t ePipe = GetInstPipe(psState, psInst);
    *puPipe = ePipe;
    *puIssue = 1;
    switch (ePipe) {
    case INST_PIPE_INTEGER:
        *puLatency = 4;
        break;
    // A hardware move takes 2 cycles per register, so 3 registers give a latency and an issue time
    // of 6. Other moves on this pipe take 2.
    case INST_PIPE_MOVE:
        *puLatency = psInst->eOpcode == IMOVHW ? 2 * GetMovHwRegCount(psState, psInst) : 2;
        *puIssue = *puLatency;
        break;
    case INST_PIPE_ITERATION:
        *puLatency = IterationCycles(psState, psInst);
        break;
    case INST_PIPE_MEMORY:
    case INST_PIPE_MEMORY_BUFFER1:
    case INST_PIPE_BARRIER:
    case INST_PIPE_SAMPLE:
        *puLatency = 20;
        break;
    case INST_PIPE_COMPLEX:
    case INST_PIPE_COMPLEX_SLOT:
        *puLatency = GetComplexOpLatency(psState, psInst);
        // QLU_UNDEF would otherwise be passed on as an enormous latency.
        QLU_ASSERT(psState, (*puLatency) != QLU_UNDEF);
        break;
    // Pipes without a case of their own, INST_PIPE_MOVE_SLOT among them, count as one cycle.
    default:
        *puLatency = 1;
        break;
    }
}

// Also true for an instruction without destinations, because the loop then finds nothing to object
// to.
static bool HasOnlySlotDests(const INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_SLOT)
            return false;
    return true;
}

// A cost measure on a different scale from GetInstLatency: the integer pipe gives 4 in both, but a
// memory load gives 20 there and 1 here. The two results should not be mixed.
uint32_t GetInstCycleCount(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    // This flag overrides whatever the pipe would cost, so it is tested before the pipe is looked
    // up.
    if (g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_NO_CYCLES)
        return 0;
    switch (GetInstPipe(psState, psInst)) {
    case INST_PIPE_INTEGER:
    case INST_PIPE_OUTPUT_AUX:
    case INST_PIPE_PIXEL_OUTPUT:
        return 4;
    case INST_PIPE_MOVE:
    case INST_PIPE_MOVE_SLOT: {
        // Covers the move without destinations too, which therefore costs 1 and not 4.
        if (HasOnlySlotDests(psInst))
            return 1;
        uint32_t uRegCount;
        // Each type keeps its register count in a different parameter block, so the type has to
        // select the union member. The cost is 4 cycles per register: an instruction of type PCKTO
        // with 2 channels costs 8.
        switch (g_psInstDesc[psInst->eOpcode].eType) {
        case QLU_INST_TYPE_MOVHW:
            uRegCount = psInst->u.psMovHw->uRegCount;
            break;
        case QLU_INST_TYPE_REGCOUNT:
            uRegCount = psInst->u.psWord->uWord;
            break;
        case QLU_INST_TYPE_PCKTO:
            uRegCount = psInst->u.psPckTo->uChanCount;
            break;
        default:
            uRegCount = 1;
            break;
        }
        return 4 * uRegCount;
    }
    case INST_PIPE_ITERATION:
        return IterationCycles(psState, psInst);
    case INST_PIPE_COMPLEX:
    case INST_PIPE_COMPLEX_SLOT:
        return GetComplexOpLatency(psState, psInst);
    default:
        // The default branch also receives the memory, barrier and sample pipes, which count as
        // one cycle here; IFPOW is the one exception by opcode.
        return psInst->eOpcode == IFPOW ? 33 : 1;
    }
}

// For every opcode but IMOVHW the table flag decides. IMOVHW depends on its operands and is worked
// out case by case below.
bool InstHasDelayedResult(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    if (psInst->eOpcode != IMOVHW)
        return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_DELAYED_RESULT) != 0;

    const MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
    // The exceptions below apply to a move of exactly one register; any other count is delayed.
    if (psMovHw->uRegCount != 1)
        return true;
    bool bZeroSource = IsZeroImmediateSrc(psState, &psInst->asArg[0]);
    // With index type 0 and a zero immediate as source 0 the result is not delayed, whatever the
    // destination.
    if (psMovHw->eIndexType == 0 && bZeroSource)
        return false;
    // For a single slot destination the index type no longer matters, only the source. With index
    // type 2 and a zero source, a slot destination gives false, while a temporary falls through to
    // true.
    if (psInst->uDestCount == 1 && psInst->asDest[0].uType == QLU_REGTYPE_SLOT)
        return !bZeroSource;
    return true;
}

// Tells which channels of a register are still used. Use-def chains are consulted only for
// temporaries and predicates, so other register types get the cautious answer 0xF, all four
// channels. A temporary or predicate without a chain gives 0.
uint32_t GetRegisterUsesChanMask(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType == QLU_REGTYPE_UNUSEDDEST)
        return 0;
    if (psArg->uType != QLU_REGTYPE_TEMP && psArg->uType != QLU_REGTYPE_PREDICATE)
        return 0xF;
    const USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    return psChain != NULL ? UseDefChainGetLiveChanMask(psState, psChain) : 0;
}

/* ---- Order and dominance ---- */

/* Across programs: the secondary program runs before every other one, and the
 * main program before its sample-rate part. */
static bool ProgramDominates(const INST *psDomInst, const INST *psChildInst)
{
    FUNC *psDomFunc = BlockFunc(psDomInst->psBlock);
    FUNC *psChildFunc = BlockFunc(psChildInst->psBlock);
    // Without a function on both sides the programs cannot be ordered, so dominance is denied, not
    // assumed.
    if (psDomFunc == NULL || psChildFunc == NULL)
        return false;
    // Both tests need two different programs: two functions that are both secondary, or both main,
    // do not dominate each other here.
    return (psDomFunc->eProgram == PROGRAM_SECONDARY && psChildFunc->eProgram != PROGRAM_SECONDARY) ||
           (psDomFunc->eProgram == PROGRAM_MAIN && psChildFunc->eProgram == PROGRAM_MAIN_SAMPLERATE);
}

/* Order of two instructions of one block: negative when psA comes first. */
static int32_t InstOrderInBlock(const INST *psA, const INST *psB)
{
    return GetListEntryOrder(psA->psBlock->sInstList.uBaseOrder, psA->sBlockListLink.uPosition,
                             psB->sBlockListLink.uPosition);
}

// Works on three levels: position within one block, the dominator tree within one control flow
// graph, and program order across graphs. Both instructions must be in a block. The relation is
// strict, so an instruction does not dominate itself.
bool InstDominates(COMPILER_STATE *psState, const INST *psDomInst, const INST *psChildInst)
{
    QLU_ASSERT(psState, psDomInst != NULL);
    QLU_ASSERT(psState, psChildInst != NULL);
    QLU_ASSERT(psState, psDomInst->psBlock != NULL && psChildInst->psBlock != NULL);
    if (psDomInst->psBlock == psChildInst->psBlock)
        return InstOrderInBlock(psDomInst, psChildInst) < 0;
    // Dominates is asked only about blocks with the same owner, since a dominator tree covers a
    // single graph.
    if (psDomInst->psBlock->psOwner == psChildInst->psBlock->psOwner)
        return Dominates(psState, psDomInst->psBlock, psChildInst->psBlock);
    return ProgramDominates(psDomInst, psChildInst);
}

// The arguments are the other way round from InstDominates: the instruction being post-dominated
// comes first. PostDominated below takes its blocks in that same order.
bool InstPostDominates(COMPILER_STATE *psState, const INST *psChildInst, const INST *psPDomInst)
{
    QLU_ASSERT(psState, psPDomInst != NULL);
    QLU_ASSERT(psState, psChildInst != NULL);
    QLU_ASSERT(psState, psPDomInst->psBlock != NULL && psChildInst->psBlock != NULL);
    if (psPDomInst->psBlock == psChildInst->psBlock)
        return InstOrderInBlock(psPDomInst, psChildInst) > 0;
    if (psPDomInst->psBlock->psOwner == psChildInst->psBlock->psOwner)
        return PostDominated(psState, psChildInst->psBlock, psPDomInst->psBlock);
    return ProgramDominates(psPDomInst, psChildInst);
}

// Moves psInst no further than needed for it to dominate psOtherInst. Only the position changes:
// whether the sources of psInst are already defined at the new place is not checked here, so the
// caller has to know that.
void MoveInstToDominate(COMPILER_STATE *psState, INST *psInst, INST *psOtherInst)
{
    if (InstDominates(psState, psInst, psOtherInst))
        return;
    CODEBLOCK *psBlockA = psInst->psBlock;
    CODEBLOCK *psBlockB = psOtherInst->psBlock;
    if (InstDominates(psState, psOtherInst, psInst)) {
        // The instruction has a single block list link, so it must leave its old list before it
        // joins another. This holds even when both blocks are the same.
        RemoveInstFromBlock(psState, psBlockA, psInst);
        InsertInstBefore(psState, psBlockB, psInst, psOtherInst);
        return;
    }
    // Neither instruction dominates the other at this point. Across two graphs there would be no
    // common dominator to move to.
    QLU_ASSERT(psState, psBlockA->psOwner == psBlockB->psOwner);
    CODEBLOCK *psDomBlock = NearestCommonDominator(psState, psBlockA, psBlockB, false);
    QLU_ASSERT(psState, psDomBlock != NULL);
    RemoveInstFromBlock(psState, psBlockA, psInst);
    // The common dominator is a third block here, since otherwise one of the two earlier tests
    // would have succeeded. Any place in it comes before psOtherInst, so no instruction is named
    // to insert in front of.
    InsertInstBefore(psState, psDomBlock, psInst, NULL);
}

/* ---- Precision ---- */

bool InstIsPrecise(const INST *psInst)
{
    // The two flags are stored separately, but either one makes the instruction precise.
    return GetBit(psInst->auFlag, INST_PRECISE) || GetBit(psInst->auFlag, INST_PRECISE2);
}

// The compiler flag makes every instruction strict; without it, each instruction's own flags
// decide.
bool InstRequiresStrictFPMath(COMPILER_STATE *psState, const INST *psInst)
{
    return (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0 || InstIsPrecise(psInst);
}

// Wider than InstRequiresStrictFPMath: whatever is strict is also precise, but
// UF_FPMATH_SPECIAL_VALUES alone makes an instruction precise without making it strict.
bool InstRequiresPreciseMath(COMPILER_STATE *psState, const INST *psInst)
{
    return (psState->uCompilerFlags & UF_FPMATH_SPECIAL_VALUES) != 0 ||
           (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0 || InstIsPrecise(psInst);
}

// Overwrites both flags, so passing false clears one that was set.
void SetInstPreciseFlags(COMPILER_STATE *psState, INST *psInst, bool bPrecise, bool bPrecise2)
{
    SetBit(psInst->auFlag, INST_PRECISE, bPrecise);
    SetBit(psInst->auFlag, INST_PRECISE2, bPrecise2);
    // The state flag is only ever raised here, not lowered when an instruction loses the flag. It
    // therefore says that such instructions may exist. Without a state the instruction is still
    // updated, but this record is not made.
    if (bPrecise2 && psState != NULL)
        psState->uFlags2 |= QLU_FLAGS2_PRECISE2_INSTS;
}

// Goes through the setter so that the state-wide record is kept as well. The destination takes
// over both flags exactly, including cleared ones.
void CopyInstPreciseFlags(COMPILER_STATE *psState, INST *psDest, const INST *psSrc)
{
    SetInstPreciseFlags(psState, psDest, GetBit(psSrc->auFlag, INST_PRECISE),
                        GetBit(psSrc->auFlag, INST_PRECISE2));
}

/* ---- Program membership and SSA scope ---- */

bool IsDefInSecondaryProgram(COMPILER_STATE *psState, const USEDEF_CHAIN *psUseDefChain)
{
    QLU_ASSERT(psState, psUseDefChain != NULL);
    const USEDEF *psDef = psUseDefChain->psDef;
    // A chain without a definition cannot be placed in any program.
    if (psDef == NULL)
        return false;
    switch (psDef->eType) {
    case DEF_TYPE_INST: {
        const INST *psInst = psDef->u.psInst;
        // The NULL test on psSecAttrProg is essential: BlockFunc gives NULL for a block without
        // owner, and two NULL pointers would compare equal.
        if (psInst->psBlock != NULL && psState->psSecAttrProg != NULL &&
            BlockFunc(psInst->psBlock) == psState->psSecAttrProg)
            return true;
        // An instruction outside the secondary program can still count when it carries this flag.
        return GetBit(psInst->auFlag, INST_SECONDARY_RESULT);
    }
    case DEF_TYPE_FIXEDREG:
        return psDef->u.psFixedReg->eProgram == PROGRAM_SECONDARY;
    default:
        return false;
    }
}

// Register arrays of these two kinds count as secondary-program data in IsSecondaryProgramArg.
#define ARRAY_KIND_CONSTANT_A 5u
#define ARRAY_KIND_CONSTANT_B 6u

// Immediates and special constants qualify because no instruction has to compute them. Temporaries
// are traced to their definition. Predicates reach the default and give false, wherever they were
// defined.
bool IsSecondaryProgramArg(COMPILER_STATE *psState, const ARG *psArg)
{
    switch (psArg->uType) {
    case QLU_REGTYPE_TEMP: {
        const USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
        return psChain != NULL && IsDefInSecondaryProgram(psState, psChain);
    }
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_SPECIAL_CONSTANT:
        return true;
    case QLU_REGTYPE_REGARRAY: {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        uint32_t eKind = psState->apsVecArrayReg[psArg->uNumber]->eArrayType;
        return eKind == ARRAY_KIND_CONSTANT_A || eKind == ARRAY_KIND_CONSTANT_B;
    }
    default:
        return false;
    }
}

// Array operands are judged by the kind of the array. Otherwise only a shared register counts, and
// only when psScopeInst lies in the secondary program, so the same operand can give different
// answers for different instructions.
bool IsNonSSAArg(COMPILER_STATE *psState, const INST *psScopeInst, const ARG *psArg)
{
    if (psArg->uType == QLU_REGTYPE_REGARRAY || psArg->uType == QLU_REGTYPE_WHOLEARRAY) {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        switch (psState->apsVecArrayReg[psArg->uNumber]->eArrayType) {
        case 0:
        case 4:
        case 7:
        case 9:
        case 12:
            return true;
        // These kinds go on to the test at the end, which gives false for them because an array
        // operand is not of the shared type. The instruction must still be in a block for the
        // assertion on the way.
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 8:
        case 10:
        case 11:
            break;
        // A new array kind has to be added to one of the two lists above, or compilation stops
        // here.
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "unknown register-array kind");
        }
    }
    QLU_ASSERT(psState, psScopeInst->psBlock != NULL);
    return psArg->uType == QLU_REGTYPE_SHARED && psState->psSecAttrProg != NULL &&
           BlockFunc(psScopeInst->psBlock) == psState->psSecAttrProg;
}

bool IsInstReferencingNonSSAData(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst != NULL);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        uint32_t uType = psInst->asDest[uDest].uType;
        // Destinations are judged more strictly than sources: anything but a temporary, a
        // predicate or an unused destination counts, so writing an array counts whatever its kind.
        if (uType != QLU_REGTYPE_TEMP && uType != QLU_REGTYPE_PREDICATE &&
            uType != QLU_REGTYPE_UNUSEDDEST)
            return true;
        // An old destination is optional, so NULL is ruled out first; it is then judged by the
        // same rule as a source.
        if (psInst->apsOldDest[uDest] != NULL &&
            IsNonSSAArg(psState, psInst, psInst->apsOldDest[uDest]))
            return true;
    }
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        if (IsNonSSAArg(psState, psInst, &psInst->asArg[uArg]))
            return true;
    return false;
}

/* ---- Parameter-block fields ---- */

/* Each accessor checks the opcode and the instruction type before it touches
 * the block. */
#define CHECK_TYPE(psState, psInst, eExpected)                                                     \
    do {                                                                                           \
        QLU_ASSERT(psState, (psInst)->eOpcode < IOPCODE_MAX);                                      \
        QLU_ASSERT(psState, g_psInstDesc[(psInst)->eOpcode].eType == (eExpected));                 \
    } while (0)

// Defines one read accessor per entry of inst_params.def. The entry's type is pasted onto
// QLU_INST_TYPE_ and must belong to the same instruction type as its block, because the check is
// what keeps the wrong union member from being read.
#define QLU_PARAM_FIELD_GET(name, T, type, block, field)                                           \
    T Get##name(COMPILER_STATE *psState, const INST *psInst)                                       \
    {                                                                                              \
        QLU_ASSERT(psState, psInst != NULL);                                                       \
        CHECK_TYPE(psState, psInst, QLU_INST_TYPE_##type);                                         \
        return psInst->u.block->field;                                                             \
    }
// An entry of this form yields both a Get and a Set function; one that uses the _GET form stays
// read-only. Both macros must be defined before the include and are dropped right after it.
#define QLU_PARAM_FIELD(name, T, type, block, field)                                               \
    QLU_PARAM_FIELD_GET(name, T, type, block, field)                                               \
    void Set##name(COMPILER_STATE *psState, INST *psInst, T value)                                 \
    {                                                                                              \
        QLU_ASSERT(psState, psInst != NULL);                                                       \
        CHECK_TYPE(psState, psInst, QLU_INST_TYPE_##type);                                         \
        psInst->u.block->field = value;                                                            \
    }
#include "inst_params.def"
#undef QLU_PARAM_FIELD
#undef QLU_PARAM_FIELD_GET

// Lets callers treat both instruction types alike: a SINCOS block contains an AF32 block, and the
// result points to that inner part. It points into the instruction itself, so it is valid only as
// long as the parameter block is.
const AF32_PARAMS *GetAF32ParamsConst(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    switch (g_psInstDesc[psInst->eOpcode].eType) {
    case QLU_INST_TYPE_AF32:
        return psInst->u.psAF32;
    case QLU_INST_TYPE_SINCOS:
        return &psInst->u.psSinCos->sAF32;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    }
}

AF32_PARAMS *GetAF32Params(COMPILER_STATE *psState, INST *psInst)
{
    // Casting const away is legitimate because the caller passed a modifiable instruction.
    return const_cast<AF32_PARAMS *>(GetAF32ParamsConst(psState, psInst));
}

uint32_t GetAF32SrcFormat(COMPILER_STATE *psState, const INST *psInst)
{
    return GetAF32ParamsConst(psState, psInst)->auFormat[0];
}

// Unlike the checked accessors this may be asked of any instruction: an opcode out of range or of
// another type gives 0 instead of an assertion.
uint32_t GetInstItrCount(const INST *psInst)
{
    if (psInst->eOpcode >= IOPCODE_MAX ||
        g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_ITERATION)
        return 0;
    return psInst->u.psIteration->uRepeat;
}

void SetIdxRWIndexScale(COMPILER_STATE *psState, INST *psIDXRWInst, uint32_t uIndexAlignment)
{
    CHECK_TYPE(psState, psIDXRWInst, QLU_INST_TYPE_IDXRW);
    // An index scale may be set only on an access whose stored copy size is LONG_SIZE.
    QLU_ASSERT(psState, psIDXRWInst->u.psIdxRW->uCopySizeInBytes == LONG_SIZE);
    psIDXRWInst->u.psIdxRW->uIndexAlignment = uIndexAlignment;
}

#define IDXRW_WIDE_COPY_SIZE 12u

// A twelve-byte copy is stored as a flag on top of a size of LONG_SIZE. Reading uCopySizeInBytes
// directly would therefore give too small a size for it.
uint32_t GetIdxRWCopySize(COMPILER_STATE *psState, const INST *psInst)
{
    CHECK_TYPE(psState, psInst, QLU_INST_TYPE_IDXRW);
    const IDXRW_PARAMS *psIdxRW = psInst->u.psIdxRW;
    if (psIdxRW->bTwelveBytes) {
        QLU_ASSERT(psState, psIdxRW->uCopySizeInBytes == LONG_SIZE);
        return IDXRW_WIDE_COPY_SIZE;
    }
    return psIdxRW->uCopySizeInBytes;
}

/* ---- Values derived from the parameters ---- */

#define ALL_BYTES_LIVE 0xFu

/* The live-bytes field of a destination, or none where the type keeps none. */
static uint32_t *LiveBytesField(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx)
{
    // Types with one field accept only destination 0. The pointer can be written through although
    // psInst is const, since the block hangs off the instruction by pointer; SetLiveBytesInDest
    // relies on this.
    switch (InstType(psState, psInst)) {
    case QLU_INST_TYPE_PCKMASK:
        QLU_ASSERT(psState, uDestIdx == 0);
        return &psInst->u.psPckMask->uLiveBytes;
    case QLU_INST_TYPE_PHI:
        QLU_ASSERT(psState, uDestIdx == 0);
        return &psInst->u.psPhi->uLiveBytes;
    case QLU_INST_TYPE_ELEMMOV:
        QLU_ASSERT(psState, uDestIdx == 0);
        return &psInst->u.psElemMov->uLiveBytes;
    case QLU_INST_TYPE_SINCOS:
        QLU_ASSERT(psState, uDestIdx == 0);
        return &psInst->u.psSinCos->sAF32.uLiveBytes;
    case QLU_INST_TYPE_AF32:
        QLU_ASSERT(psState, uDestIdx == 0);
        return &psInst->u.psAF32->uLiveBytes;
    case QLU_INST_TYPE_MOV:
        QLU_ASSERT(psState, uDestIdx == 0);
        return &psInst->u.psMov->uLiveBytes;
    // The only type here with a separate mask for each destination, so the index is checked
    // against the array size.
    case QLU_INST_TYPE_FOP:
        QLU_ASSERT(psState, uDestIdx < ARRAY_SIZE(psInst->u.psFOP->auLiveBytesInDest));
        return &psInst->u.psFOP->auLiveBytesInDest[uDestIdx];
    default:
        return NULL;
    }
}

// Where no mask is kept, all four bytes are reported live, so that no caller drops a byte that may
// be needed.
uint32_t GetLiveBytesInDest(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx)
{
    const uint32_t *puField = LiveBytesField(psState, psInst, uDestIdx);
    return puField != NULL ? *puField : ALL_BYTES_LIVE;
}

// Stricter than the getter: with no field to hold the mask, storing it would silently lose it, so
// the call aborts.
void SetLiveBytesInDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx, uint32_t uMask)
{
    uint32_t *puField = LiveBytesField(psState, psInst, uDestIdx);
    if (puField == NULL)
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    *puField = uMask;
}

uint32_t GetElemMovByteMask(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IELEMMOV);
    const ELEMMOV_PARAMS *psElemMov = psInst->u.psElemMov;
    /* An element lies within one 32-bit register. */
    QLU_ASSERT(psState, psElemMov->uElemSizeInBytes <= LONG_SIZE &&
                            psElemMov->uElemStartInBytes < LONG_SIZE);
    // The size gives the run of ones and the start shifts it into place: 2 bytes from byte 1 give
    // 3 << 1 = 0x6.
    return ((1u << psElemMov->uElemSizeInBytes) - 1) << psElemMov->uElemStartInBytes;
}

uint32_t GetPCKF16F32DestMask(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst->eOpcode != IPCKF16F32)
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    /* Each of the two halves of the register is two bytes. */
    uint32_t uDestElem = psInst->u.psPckMask->uDestElem;
    QLU_ASSERT(psState, uDestElem < 2);
    // Element 0 gives 0x3, the lower two bytes, and element 1 gives 3 << 2 = 0xC, the upper two.
    return 3u << (2 * uDestElem);
}

bool PckMaskReadsSrc0(COMPILER_STATE *psState, const INST *psInst)
{
    CHECK_TYPE(psState, psInst, QLU_INST_TYPE_PCKMASK);
    // Source 0 counts as read when at least one of its channels is used.
    return GetSourceChanMask(psState, psInst, 0) != 0;
}

bool Int32ModWritesSecondDest(COMPILER_STATE *psState, const INST *psInst)
{
    CHECK_TYPE(psState, psInst, QLU_INST_TYPE_INT32MOD);
    QLU_ASSERT(psState, psInst->uDestCount <= 2);
    // The second destination may be absent or present but marked unused; both mean that it is not
    // written.
    return psInst->uDestCount == 2 && psInst->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST;
}

uint32_t GetSmpCoordinateCount(COMPILER_STATE *psState, const INST *psInst)
{
    CHECK_TYPE(psState, psInst, QLU_INST_TYPE_SMP);
    const SMP_PARAMS *psSmp = psInst->u.psSmp;
    // An array index takes up one more coordinate: 2 coordinates with an array index count as 3.
    return psSmp->uCoordCount + (psSmp->bArrayIndex ? 1 : 0);
}

// Gives the sources whose gradients matter as a first index and a count. Opcodes outside the two
// groups handled abort, so the caller must filter first.
void GetGradientSourceRange(COMPILER_STATE *psState, const INST *psInst, uint32_t *puFirst,
                            uint32_t *puCount)
{
    // Relies on the order of the opcode enumeration: an opcode inserted between these two is
    // treated as having a single gradient source.
    if (psInst->eOpcode >= IFDSX && psInst->eOpcode <= IQUADXOR3) {
        *puFirst = 0;
        *puCount = 1;
    } else if (psInst->eOpcode == ISMP || psInst->eOpcode == ISMPBIAS) {
        *puFirst = 0;
        *puCount = GetSmpCoordinateCount(psState, psInst);
    } else {
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    }
}

/* ---- Integer data types ---- */

const INTEGER_DATA_TYPE g_asIntegerDataType[INTEGER_DATA_TYPE_COUNT] = {
    {{IUMOV8, IUADD8, IUMUL8, IUMAD8}, IUCOMP8, IUCOMPMASK8, 8, 0, 0xFFu, 0, {0, 0}, {0, 0}, 0xFFu,
     0x1u, 1, 0},
    {{IIMOV8, IIADD8, IIMUL8, IIMAD8}, IICOMP8, IICOMPMASK8, 8, 1, 0xFFu, 0,
     {0xFFFFFF80u, 0xFFFFFFFFu}, {0x7Fu, 0}, 0, 0x1u, 0, 0},
    {{IUMOV16, IUADD16, IUMUL16, IUMAD16}, IUCOMP16, IUCOMPMASK16, 16, 0, 0xFFFFu, 0, {0, 0},
     {0, 0}, 0xFFFFu, 0x3u, 3, 0},
    {{IIMOV16, IIADD16, IIMUL16, IIMAD16}, IICOMP16, IICOMPMASK16, 16, 1, 0xFFFFu, 0,
     {0xFFFF8000u, 0xFFFFFFFFu}, {0x7FFFu, 0}, 0, 0x3u, 2, 0},
    {{IUMOV32, IUADD32, IUMUL32, IUMAD32}, IUCOMP32, IUCOMPMASK32, 32, 0, 0xFFFFFFFFu, 0, {0, 0},
     {0, 0}, 0xFFFFFFFFu, 0xFu, 5, 0},
    {{IIMOV32, IIADD32, IIMUL32, IIMAD32}, IICOMP32, IICOMPMASK32, 32, 1, 0xFFFFFFFFu, 0,
     {0x80000000u, 0xFFFFFFFFu}, {0x7FFFFFFFu, 0}, 0, 0xFu, 4, 0},
};

/* The integer data type of an opcode, INTEGER_DATA_TYPE_NONE where it has none. */
static uint8_t IntegerDataTypeOfOpcode(uint32_t eOpcode)
{
    // The result is used as a row index into g_asIntegerDataType, so these numbers and the order
    // of the table's rows must change together.
    switch (eOpcode) {
    case IUMOV8:
    case IUADD8:
    case IUMUL8:
    case IUMAD8:
    case IUMIN8:
    case IUMAX8:
    case IMOVC_U8: case IUCOMPMASK8: case IUCOMP8: case IUDIV8:
        return 0;
    case IIMOV8:
    case IIADD8:
    case IIMUL8:
    case IIMAD8:
    case IIMIN8:
    case IIMAX8:
    case IMOVC_I8: case IICOMPMASK8: case IICOMP8: case IIDIV8:
        return 1;
    case IUMOV16:
    case IUADD16:
    case IUMUL16:
    case IUMAD16:
    case IUMIN16:
    case IUMAX16:
    case IMOVC_U16: case IUCOMPMASK16: case IUCOMP16: case IUDIV16:
        return 2;
    case IIMOV16:
    case IIADD16:
    case IIMUL16:
    case IIMAD16:
    case IIMIN16:
    case IIMAX16:
    case IMOVC_I16: case IICOMPMASK16: case IICOMP16: case IIDIV16:
        return 3;
    case IUMIN32:
    case IUMAX32:
    case IMOVC_U32:
    case IUMOV32:
    case IUADD32:
    case IUMUL32:
    case IUMAD32: case IUCOMPMASK32: case IUCOMP32: case IUDIV32:
        return INTEGER_DATA_TYPE_U32;
    case IIMIN32:
    case IIMAX32:
    case IMOVC_I32:
    case IIMOV32:
    case IIADD32:
    case IIMUL32:
    case IIMAD32: case IICOMPMASK32: case IICOMP32: case IIDIV32:
        return INTEGER_DATA_TYPE_S32;
    // Opcodes not listed are not an error here; the caller decides what having no integer type
    // means.
    default:
        return INTEGER_DATA_TYPE_NONE;
    }
}

// The form to use when the opcode may have no integer type: it returns INTEGER_DATA_TYPE_NONE
// without asserting.
uint32_t GetInstIntegerDataTypeIndex(const INST *psInst)
{
    return IntegerDataTypeOfOpcode(psInst->eOpcode);
}

// For opcodes known to have an integer type. The bounds check turns away INTEGER_DATA_TYPE_NONE
// before it can index the table, and the row returned is shared constant data that the caller must
// not free.
const INTEGER_DATA_TYPE *GetInstIntegerDataType(COMPILER_STATE *psState, const INST *psInst)
{
    uint32_t eDataType = GetInstIntegerDataTypeIndex(psInst);
    QLU_ASSERT(psState, eDataType < ARRAY_SIZE(g_asIntegerDataType));
    return &g_asIntegerDataType[eDataType];
}
