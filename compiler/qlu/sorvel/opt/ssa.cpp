/*
 * SSA construction for temporaries and predicates.
 *
 * Every definition gets a fresh register; PHIs go where a value defined in
 * several places meets, pruned to the joins where it is live (the liveness
 * of the dead-code elimination that ran just before); each read is renamed,
 * walking the dominator tree, to the definition that reaches it. The old
 * numbers are given up entirely: the register tables start again empty and
 * register arrays of temporaries take the first numbers.
 */
#include "opt/ssa.h"

#include <string.h>

#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/liveness.h"
#include "usedef.h"

// Turns the program's temporaries and predicates into single-definition registers, starting from
// liveness computed on the old numbers. ConvertToSSA drives the steps: it completes liveness and
// dominators, gathers the blocks that define each variable, gives subroutines explicit inputs and
// outputs, resets the register tables, then places PHIs and renames one function at a time.
// SSA_CONTEXT is the shared state: it numbers temporaries and predicates in one variable range and
// keeps a list of defining blocks and a rename stack for each. Operands carry old numbers until
// their one renaming, so no operand may be renamed twice.
#define SSA_NO_VAR QLU_UNDEF

// The inverse of GetSSAVarInfo. Temporaries take the first variable numbers and predicates follow:
// with 10 original temporaries, variable 7 is temporary 7 and variable 12 is predicate 2.
// InsertPHIs calls it through pfnGetVarArg with NULL as the first argument, which is ignored here.
void GetSSAVarArg(void *, const SSA_CONTEXT *psContext, uint32_t uVar, ARG *psArg)
{
    InitArg(psArg);
    if (uVar < psContext->uOrigNumTemps) {
        psArg->uType = QLU_REGTYPE_TEMP;
        psArg->uNumber = uVar;
    } else {
        psArg->uType = QLU_REGTYPE_PREDICATE;
        psArg->uNumber = uVar - psContext->uOrigNumTemps;
    }
}

/* The variable of a pre-conversion register, or SSA_NO_VAR. */
static uint32_t GetSSAVarInfo(COMPILER_STATE *psState, const SSA_CONTEXT *psContext, uint32_t uType,
                              uint32_t uNumber)
{
    // The number must be one from before the conversion. A register that has already been renamed
    // would be taken for an unrelated old variable, or trip the assertion when it lies past the
    // original count.
    if (uType == QLU_REGTYPE_TEMP) {
        QLU_ASSERT(psState, uNumber < psContext->uOrigNumTemps);
        return uNumber;
    }
    if (uType == QLU_REGTYPE_PREDICATE) {
        QLU_ASSERT(psState, uNumber < psContext->uOrigNumPreds);
        // Predicates sit behind the temporaries: with 10 original temporaries, predicate 2 becomes
        // variable 12.
        return psContext->uOrigNumTemps + uNumber;
    }
    return SSA_NO_VAR;
}

// Register types other than temporaries and predicates are ignored, so callers can pass operands
// without sorting them first. Number 37 sets bit 5 of word 1; the arrays must be large enough, as
// nothing is checked here.
void MarkRegisterUsed(REGISTER_USE_BITS *psBits, uint32_t uType, uint32_t uNumber)
{
    if (uType == QLU_REGTYPE_TEMP)
        psBits->puTemps[uNumber / 32] |= 1u << (uNumber % 32);
    else if (uType == QLU_REGTYPE_PREDICATE)
        psBits->puPredicates[uNumber / 32] |= 1u << (uNumber % 32);
}

/* ---- Rename stacks ---- */

static uint32_t PushNewRegister(COMPILER_STATE *psState, uint32_t uType, SSA_VAR *psVar)
{
    // The choice below takes whatever is not a temporary for a predicate, so another type has to
    // be stopped here.
    QLU_ASSERT(psState, uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_PREDICATE);
    uint32_t uNumber = uType == QLU_REGTYPE_TEMP ? GetNextTempRegister(psState)
                                                 : GetNextPredicateRegister(psState);
    // Capacity grows 4, 8, 16 and so on, counted in entries, while the pool wants bytes, hence the
    // factor 4. The recorded capacity has to match the allocation exactly, because
    // FreeRenameStacks derives the size it frees from it.
    if (psVar->uStackDepth == psVar->uStackCapacity) {
        uint32_t uNewCapacity = psVar->uStackCapacity == 0 ? 4 : psVar->uStackCapacity * 2;
        psVar->puRenameStack = static_cast<uint32_t *>(PoolRealloc(
            psState, psVar->puRenameStack, psVar->uStackCapacity * 4, uNewCapacity * 4));
        psVar->uStackCapacity = uNewCapacity;
    }
    // The top of the stack is the definition that reaches the current point of the dominator walk;
    // RenameUse reads it from there.
    psVar->puRenameStack[psVar->uStackDepth++] = uNumber;
    return uNumber;
}

// Run after each function, so that a name from one function cannot reach a read in the next. It
// also clears the names RenameUse pushed for reads without a definition, which no block's push
// record mentions and PopBlockPushes therefore leaves behind.
void FreeRenameStacks(COMPILER_STATE *psState, SSA_CONTEXT *psContext)
{
    for (uint32_t uVar = 0; uVar < psContext->uNumVars; uVar++) {
        SSA_VAR *psVar = &psContext->asVars[uVar];
        if (psVar->puRenameStack != NULL)
            PoolFree(psState, &psVar->puRenameStack, psVar->uStackCapacity * 4);
        psVar->uStackCapacity = psVar->uStackDepth = 0;
    }
}

// Keeps one entry per push, not per variable: a variable defined twice in a block is listed twice
// and later popped twice.
static void RecordPush(COMPILER_STATE *psState, BLOCK_PUSHES *psPushes, uint32_t uVar)
{
    if (psPushes->uCount == psPushes->uCapacity) {
        uint32_t uNewCapacity = psPushes->uCapacity == 0 ? 8 : psPushes->uCapacity * 2;
        psPushes->puVars = static_cast<uint32_t *>(
            PoolRealloc(psState, psPushes->puVars, psPushes->uCapacity * 4, uNewCapacity * 4));
        psPushes->uCapacity = uNewCapacity;
    }
    psPushes->puVars[psPushes->uCount++] = uVar;
}

// Gives the definition a new number and makes it the reaching one. The caller works out uVar from
// the old number beforehand, since the operand no longer shows it afterwards. With psPushes NULL
// nothing records the push, and taking the name off the stack is left to the caller.
void RenameDef(COMPILER_STATE *psState, SSA_CONTEXT *psContext, USEDEF *psDef, uint32_t uType,
               uint32_t uVar, BLOCK_PUSHES *psPushes)
{
    uint32_t uNumber = PushNewRegister(psState, uType, &psContext->asVars[uVar]);
    ARG sNew = MakeArg(psState, uType, uNumber);
    UseDefReplaceRegister(psState, psDef, &sNew);
    if (psPushes != NULL)
        RecordPush(psState, psPushes, uVar);
}

/* Names the reaching definition; an optional use without one is left alone
 * (false), a non-optional one gets a register of its own. */
bool RenameUse(COMPILER_STATE *psState, SSA_CONTEXT *psContext, USEDEF *psUse, uint32_t uType,
               uint32_t uVar, bool bOptional)
{
    SSA_VAR *psVar = &psContext->asVars[uVar];
    if (psVar->uStackDepth == 0) {
        if (bOptional)
            return false;
        // This push is not recorded, so it outlives the block's subtree. It happens just when the
        // stack is empty, so the name lies at the bottom and the recorded pops above it still
        // balance. Later reads of the variable in this function, optional ones included, then find
        // this same register.
        PushNewRegister(psState, uType, psVar);
    }
    uint32_t uNumber = psVar->puRenameStack[psVar->uStackDepth - 1];
    // A QLU_UNDEF entry on top counts as no definition: the use keeps its old name, and the result
    // is false even for a non-optional use.
    if (uNumber == QLU_UNDEF)
        return false;
    ARG sNew = MakeArg(psState, uType, uNumber);
    UseDefReplaceRegister(psState, psUse, &sNew);
    return true;
}

static void RenameDefArg(COMPILER_STATE *psState, SSA_CONTEXT *psContext, uint32_t uType,
                         uint32_t uNumber, USEDEF *psDef, BLOCK_PUSHES *psPushes)
{
    // Definitions of other register types, such as register-array elements, yield SSA_NO_VAR and
    // keep their numbers.
    uint32_t uVar = GetSSAVarInfo(psState, psContext, uType, uNumber);
    if (uVar != SSA_NO_VAR)
        RenameDef(psState, psContext, psDef, uType, uVar, psPushes);
}

/* True when renamed, or when the argument is not a temporary or predicate. */
static bool RenameUseArg(COMPILER_STATE *psState, SSA_CONTEXT *psContext, uint32_t uType,
                         uint32_t uNumber, USEDEF *psUse, bool bOptional)
{
    uint32_t uVar = GetSSAVarInfo(psState, psContext, uType, uNumber);
    // Returning true here matters to RenameOptionalSource and to the old-destination handling in
    // RenameInst: both take false to mean an undefined value, and would otherwise wipe out
    // operands such as constants or array registers.
    if (uVar == SSA_NO_VAR)
        return true;
    return RenameUse(psState, psContext, psUse, uType, uVar, bOptional);
}

/* A source without reaching definition reads an undefined value. */
static void RenameOptionalSource(COMPILER_STATE *psState, SSA_CONTEXT *psContext, INST *psInst,
                                 uint32_t uArg)
{
    // The read is passed as optional so that RenameUse reports a missing definition instead of
    // inventing a register for it. The source is then marked uninitialized, which also gets rid of
    // the old number.
    ARG *psArg = &psInst->asArg[uArg];
    if (!RenameUseArg(psState, psContext, psArg->uType, psArg->uNumber, &psInst->asArgUseDef[uArg],
                      true)) {
        ARG sUndef = MakeArg(psState, QLU_REGTYPE_UNINITIALIZED, 0);
        UseDefReplaceRegister(psState, &psInst->asArgUseDef[uArg], &sUndef);
    }
}

// Carries the arguments of RenameFixedRegs through the single user pointer of ForAllFixedRegs.
// psPushes may be NULL for the output location, where bindings are reads and record no pushes.
typedef struct _FIXED_REG_RENAME {
    SSA_CONTEXT *psContext;
    uint32_t eProgram;
    uint32_t eLocation;
    BLOCK_PUSHES *psPushes;
} FIXED_REG_RENAME;

static void RenameFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *pvUser)
{
    FIXED_REG_RENAME *psRename = static_cast<FIXED_REG_RENAME *>(pvUser);
    // The callback is handed bindings of other programs and of the other edge too, so those are
    // filtered out here.
    if (psFixedReg->eProgram != psRename->eProgram || psFixedReg->eLocation != psRename->eLocation)
        return;
    // At the input edge a binding defines its registers, as the values arrive from outside; at the
    // output edge it reads them. Any location other than the output one is treated as a
    // definition.
    bool bInput = psFixedReg->eLocation != FIXED_REG_LOCATION_OUTPUT;
    // A binding to a register array is not renamed through the stacks. Its numbers follow from the
    // base the array received in ConvertToSSA: with base 8 and offset 2, two consecutive registers
    // become 10 and 11. The base must therefore be assigned before the first renaming. The use-def
    // records are entered later, on the array's own chain.
    if (psFixedReg->uRegArrayIdx != QLU_UNDEF) {
        QLU_ASSERT(psState, psFixedReg->uRegArrayIdx < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psFixedReg->uRegArrayIdx];
        QLU_ASSERT(psState, (psFixedReg->uRegArrayOffset + psFixedReg->uConsecutiveRegsCount) <=
                                psArray->uNumRegs);
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
            psFixedReg->auVRegNum[uReg] = psArray->uBaseReg + psFixedReg->uRegArrayOffset + uReg;
        return;
    }
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        USEDEF *psRecord = &psFixedReg->asVRegUseDef[uReg];
        // Outputs are read as non-optional: a bound register that nothing defined on the way gets
        // a register of its own, so the binding does not keep an old number.
        if (bInput)
            RenameDefArg(psState, psRename->psContext, psFixedReg->uVRegType,
                         psFixedReg->auVRegNum[uReg], psRecord, psRename->psPushes);
        else
            RenameUseArg(psState, psRename->psContext, psFixedReg->uVRegType,
                         psFixedReg->auVRegNum[uReg], psRecord, false);
    }
}

static void RenameFixedRegs(COMPILER_STATE *psState, SSA_CONTEXT *psContext, uint32_t eProgram,
                            uint32_t eLocation, BLOCK_PUSHES *psPushes)
{
    FIXED_REG_RENAME sRename = {psContext, eProgram, eLocation, psPushes};
    ForAllFixedRegs(psState, RenameFixedReg, &sRename);
}

/* The bindings at the edge of a function that starts a program. Until the phase split, a pixel
 * program compiled for sample rate is one function of that kind, and the bindings the input
 * conversion made for the main program are its own as well.
 *
 * The secondary program's bindings belong to the main function's edges: what the driver loads
 * for the secondary program (a constant the input conversion asked for, such as the base of the
 * texture-state table) is read by the main program, and only a definition renamed where the
 * main program's rename stacks are live reaches those reads; renamed in the secondary
 * function's own walk, every main-program read of it would become an undefined value. */
static void RenameProgramFixedRegs(COMPILER_STATE *psState, SSA_CONTEXT *psContext,
                                   const FUNC *psFunc, uint32_t eProgram, uint32_t eLocation,
                                   BLOCK_PUSHES *psPushes)
{
    // These bindings are handled by the last step below, during the walk of the main function.
    // Handling them here as well would rename the same records twice and read new numbers as old
    // ones.
    if (eProgram == PROGRAM_SECONDARY)
        return;
    RenameFixedRegs(psState, psContext, eProgram, eLocation, psPushes);
    if (eProgram == PROGRAM_MAIN_SAMPLERATE && psFunc == psState->psMainFirstFragment)
        RenameFixedRegs(psState, psContext, PROGRAM_MAIN, eLocation, psPushes);
    if (psFunc == psState->psMainFirstFragment)
        RenameFixedRegs(psState, psContext, PROGRAM_SECONDARY, eLocation, psPushes);
}

/* The program a function starts, or QLU_UNDEF for a subroutine. */
uint32_t ProgramStartedBy(COMPILER_STATE *psState, const FUNC *psFunc)
{
    // If one function starts several programs, the lowest program number is returned. Most callers
    // only ask whether the result is QLU_UNDEF, that is, whether the function is a subroutine.
    for (uint32_t eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
        if (GetProgramFunction(psState, eProgram) == psFunc)
            return eProgram;
    }
    return QLU_UNDEF;
}

static void RenameInst(COMPILER_STATE *psState, SSA_CONTEXT *psContext, INST *psInst,
                       BLOCK_PUSHES *psPushes)
{
    // A PHI reads its sources at the end of the predecessors, not in its own block, so they are
    // left to RenameBlockBody of each predecessor. Its destination is renamed below like any
    // other.
    if (psInst->eOpcode != IPHI) {
        // Reads go before definitions. For an instruction that adds 1 to a register in place, with
        // 7 on top of the stack, the source must become 7 before the destination pushes, say, 8;
        // the other way round it would read its own result.
        for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
            RenameOptionalSource(psState, psContext, psInst, uArg);
        // A predicate is non-optional: without a reaching definition it is given a register of its
        // own and does not become an uninitialized operand.
        if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
            RenameUseArg(psState, psContext, psInst->sPredSrc.uType, psInst->sPredSrc.uNumber,
                         &psInst->sPredSrcUseDef, false);
        // The old destination is a read too, so it is named before the new destination is pushed.
        // When no definition reaches it there is no earlier value to keep, and it is dropped.
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psOldDest = psInst->apsOldDest[uDest];
            if (psOldDest != NULL &&
                !RenameUseArg(psState, psContext, psOldDest->uType, psOldDest->uNumber,
                              psInst->apsOldDestUseDef[uDest], true))
                SetOldDest(psState, psInst, uDest, NULL);
        }
    }
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        RenameDefArg(psState, psContext, psInst->asDest[uDest].uType, psInst->asDest[uDest].uNumber,
                     &psInst->asDestUseDef[uDest], psPushes);
}

/* Renames one block's definitions and reads and its successors' PHI sources;
 * the names it pushed are recorded in *psPushes. */
static void RenameBlockBody(COMPILER_STATE *psState, SSA_CONTEXT *psContext, CODEBLOCK *psBlock,
                            BLOCK_PUSHES *psPushes)
{
    // The order below follows execution: values arriving at the entry, the instructions, the
    // operand of the block's own branch, the function's results at the exit, and last the PHI
    // sources on the outgoing edges. Each step relies on the rename stacks as the previous one
    // left them. A block that is both entry and exit takes both edge steps.
    FUNC *psFunc = psBlock->psOwner->psFunc;
    uint32_t eProgram = ProgramStartedBy(psState, psFunc);

    if (psBlock == psFunc->sCfg.psEntry) {
        if (eProgram != QLU_UNDEF) {
            RenameProgramFixedRegs(psState, psContext, psFunc, eProgram, FIXED_REG_LOCATION_INPUT,
                                   psPushes);
        } else {
            // A subroutine has no bindings; its inputs, including those
            // MakeImplicitFunctionArgsExplicit added, act as the definitions at its entry.
            for (uint32_t uIn = 0; uIn < psFunc->sIn.uCount; uIn++)
                RenameDefArg(psState, psContext, psFunc->sIn.asArray[uIn].uType,
                             psFunc->sIn.asArray[uIn].uNumber, &psFunc->sIn.asUseDef[uIn],
                             psPushes);
        }
    }

    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
        RenameInst(psState, psContext, psInst, psPushes);

    // Read after the instructions, so that a condition computed in this block is seen under its
    // new name.
    if (psBlock->eType == CBTYPE_COND)
        RenameUseArg(psState, psContext, psBlock->u.sCond.sPredSrc.uType,
                     psBlock->u.sCond.sPredSrc.uNumber, &psBlock->u.sCond.sPredSrcUse, false);
    else if (psBlock->eType == CBTYPE_SWITCH)
        RenameUseArg(psState, psContext, psBlock->u.sSwitch.sSwitchArg.uType,
                     psBlock->u.sSwitch.sSwitchArg.uNumber, &psBlock->u.sSwitch.sSwitchArgUse,
                     false);

    if (psBlock == psFunc->sCfg.psExit) {
        if (eProgram != QLU_UNDEF) {
            // Output bindings only read registers, so there are no pushes to record and NULL is
            // passed.
            RenameProgramFixedRegs(psState, psContext, psFunc, eProgram, FIXED_REG_LOCATION_OUTPUT,
                                   NULL);
        } else {
            // Non-optional, so an output without a reaching definition still ends up with a valid
            // new register.
            for (uint32_t uOut = 0; uOut < psFunc->sOut.uCount; uOut++)
                RenameUseArg(psState, psContext, psFunc->sOut.asArray[uOut].uType,
                             psFunc->sOut.asArray[uOut].uNumber, &psFunc->sOut.asUseDef[uOut],
                             false);
        }
    }

    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        // uDestIdx is the position of this edge among the successor's predecessors, and PHI
        // arguments are kept in that same order. Each edge fills just its own argument.
        uint32_t uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
        for (QLU_LIST_ENTRY *psEntry = psSucc->sPHIInstList.psHead; psEntry != NULL;
             psEntry = psEntry->psNext) {
            INST *psPhi = QLU_CONTAINER_OF(psEntry, PHI_PARAMS, sPhiListLink)->psInst;
            QLU_ASSERT(psState, psPhi->eOpcode == IPHI);
            QLU_ASSERT(psState, psPhi->uArgumentCount == psSucc->uNumPreds);
            QLU_ASSERT(psState, uPredIdx < psPhi->uArgumentCount);
            // The stacks now hold what is live at the end of this block, which is the value the
            // PHI takes along this edge. On a loop's back edge the PHI's destination already has
            // its new number, but this argument still carries the old one and can be looked up.
            RenameOptionalSource(psState, psContext, psPhi, uPredIdx);
        }
    }
}

/* Leaving a block's subtree: the names it pushed go. */
static void PopBlockPushes(COMPILER_STATE *psState, SSA_CONTEXT *psContext, BLOCK_PUSHES *psPushes)
{
    // Lowering the depth is enough, as later pushes overwrite the entry. The order of the pops
    // does not matter, since each variable has its own stack and only the number of pops counts.
    for (uint32_t uPush = 0; uPush < psPushes->uCount; uPush++) {
        SSA_VAR *psVar = &psContext->asVars[psPushes->puVars[uPush]];
        QLU_ASSERT(psState, psVar->puRenameStack != NULL && psVar->uStackDepth > 0);
        psVar->uStackDepth--;
    }
    if (psPushes->puVars != NULL)
        PoolFree(psState, &psPushes->puVars, psPushes->uCapacity * 4);
}

/* Pre-order over the dominator tree below psRoot, each block's pushes popped
 * when its subtree is done. The walk keeps its own stack: a chain of joins
 * makes the tree as deep as the program is long. */
static void RenameDominatorTree(COMPILER_STATE *psState, SSA_CONTEXT *psContext, CODEBLOCK *psRoot)
{
    // One frame per block on the path from the root. uNextChild is where the walk resumes after a
    // child's subtree, and sPushes belongs to the frame until PopBlockPushes frees it.
    struct RenameFrame {
        CODEBLOCK *psBlock;
        uint32_t uNextChild;
        BLOCK_PUSHES sPushes;
    };
    std::vector<RenameFrame> asStack;
    asStack.push_back(RenameFrame{psRoot, 0, {0, 0, NULL}});
    // A block is renamed before its children, so that its definitions are on the stacks when the
    // blocks it dominates read them.
    RenameBlockBody(psState, psContext, psRoot, &asStack.back().sPushes);
    while (!asStack.empty()) {
        RenameFrame *psTop = &asStack.back();
        const DOMTREE_NODE *psDom = &psTop->psBlock->sDom;
        if (psTop->uNextChild < psDom->uNumChildren) {
            // The child index is advanced before the push below: push_back may move the frames,
            // after which psTop no longer points at one. The loop fetches it anew each time round.
            CODEBLOCK *psChild = psDom->apsChildren[psTop->uNextChild++];
            asStack.push_back(RenameFrame{psChild, 0, {0, 0, NULL}});
            RenameBlockBody(psState, psContext, psChild, &asStack.back().sPushes);
            continue;
        }
        // Reached when all children are done. The names must go before the parent's next child is
        // visited, because this block does not dominate its siblings.
        PopBlockPushes(psState, psContext, &psTop->sPushes);
        asStack.pop_back();
    }
}

/* ---- PHI placement ---- */

void AddDefBlock(COMPILER_STATE *psState, SSA_VAR *psVar, CODEBLOCK *psBlock)
{
    // Only the newest node is compared, which suffices while a block's definitions are added one
    // after another. Blocks added later for call sites can appear again further down the list;
    // InsertPHIs filters those repeats with auQueued.
    if (psVar->psDefBlocks != NULL && psVar->psDefBlocks->psBlock == psBlock)
        return;
    SSA_DEF_BLOCK *psNode = static_cast<SSA_DEF_BLOCK *>(PoolAlloc(psState, sizeof(SSA_DEF_BLOCK)));
    psNode->psBlock = psBlock;
    psNode->psNext = psVar->psDefBlocks;
    psVar->psDefBlocks = psNode;
}

static void CollectDefBlocks(COMPILER_STATE *psState, CODEBLOCK *psBlock, SSA_CONTEXT *psContext)
{
    // Only definitions live at the end of their block are of interest. A value consumed within the
    // block cannot meet another one at a join, so it needs no PHI.
    const REGISTER_LIVESET *psLiveOut =
        LookupBlockLiveSet(psState, psContext->psLiveness, psBlock, BLOCK_LIVE_OUT);
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        // The results are not used; the calls serve for the range assertions on the source
        // registers.
        for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
            GetSSAVarInfo(psState, psContext, psInst->asArg[uArg].uType,
                          psInst->asArg[uArg].uNumber);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            uint32_t uVar = GetSSAVarInfo(psState, psContext, psDest->uType, psDest->uNumber);
            // The last argument is an array offset, which has no meaning for temporaries and
            // predicates and is passed as 0.
            if (uVar == SSA_NO_VAR ||
                !LiveSet_CheckRegister(psState, psLiveOut, psDest->uType, psDest->uNumber, 0))
                continue;
            AddDefBlock(psState, &psContext->asVars[uVar], psBlock);
        }
    }
}

static INST *CreatePhi(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psVarArg)
{
    INST *psPhi = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psPhi, IPHI, 1);
    // One argument per predecessor, in predecessor order, as RenameBlockBody expects when it fills
    // them by edge index.
    SetArgumentCount(psState, psPhi, psBlock->uNumPreds);
    /* The old numbers have no chains any more: the arguments and the
     * destination are written directly and renamed into chains later. */
    psPhi->asDest[0].uType = psVarArg->uType;
    psPhi->asDest[0].uNumber = psVarArg->uNumber;
    psPhi->asDest[0].uArrayOffset = psVarArg->uArrayOffset;
    // All operands start out as the same old register, which is how renaming recognises the
    // variable. With three predecessors, a PHI for register 5 starts as 5 = PHI(5, 5, 5) and may
    // end as 20 = PHI(11, 14, 11).
    for (uint32_t uArg = 0; uArg < psBlock->uNumPreds; uArg++) {
        psPhi->asArg[uArg].uType = psVarArg->uType;
        psPhi->asArg[uArg].uNumber = psVarArg->uNumber;
        psPhi->asArg[uArg].uArrayOffset = psVarArg->uArrayOffset;
    }
    SetLiveBytesInDest(psState, psPhi, 0, 15);
    // Prepending puts the PHI ahead of the block's ordinary instructions, so their reads are
    // renamed after its destination has been pushed.
    PrependInst(psState, psBlock, psPhi);
    return psPhi;
}

/* A PHI of a register that keeps its chain while PHIs are placed. */
static void EnterPhiRecords(COMPILER_STATE *psState, INST *psPhi)
{
    // Used only when bEnterPhiRecords is set. ConvertToSSA leaves it off, since there the operands
    // join a chain when they are renamed.
    UseDefAddToArgRegister(psState, &psPhi->asDest[0], &psPhi->asDestUseDef[0]);
    for (uint32_t uArg = 0; uArg < psPhi->uArgumentCount; uArg++)
        UseDefAddToArgRegister(psState, &psPhi->asArg[uArg], &psPhi->asArgUseDef[uArg]);
}

// Places PHIs on the iterated dominance frontier, one variable at a time. A work list starts with
// the variable's defining blocks; each block taken from it gives its frontier joins a PHI, and
// those joins enter the list in turn. With bPrune, joins where the variable is not live get none.
// Variables are turned into registers by pfnGetVarArg, so the same code serves temporaries,
// predicates and other kinds of variable.
void InsertPHIs(COMPILER_STATE *psState, FUNC *psFunc, const DOMINANCE_FRONTIER *asFrontiers,
                SSA_CONTEXT *psContext, bool bPrune)
{
    CFG *psCfg = &psFunc->sCfg;
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    if (uNumBlocks == 0)
        return;
    /* Stamps instead of clearing per variable: "has a PHI for variable v"
     * is auHasPhi[block] == v + 1; the same for the work list. */
    uint32_t *auHasPhi = static_cast<uint32_t *>(PoolAlloc(psState, uNumBlocks * 4));
    uint32_t *auQueued = static_cast<uint32_t *>(PoolAlloc(psState, uNumBlocks * 4));
    // One slot per block is enough, because auQueued admits a block to the work list only once per
    // variable.
    CODEBLOCK **apsWork =
        static_cast<CODEBLOCK **>(PoolAlloc(psState, uNumBlocks * sizeof(CODEBLOCK *)));
    // Stamps start at 1, so 0 matches no variable.
    for (uint32_t uBlock = 0; uBlock < uNumBlocks; uBlock++)
        auHasPhi[uBlock] = auQueued[uBlock] = 0;

    for (uint32_t uVar = 0; uVar < psContext->uNumVars; uVar++) {
        uint32_t uStamp = uVar + 1;
        uint32_t uWorkCount = 0;
        for (SSA_DEF_BLOCK *psNode = psContext->asVars[uVar].psDefBlocks; psNode != NULL;
             psNode = psNode->psNext) {
            CODEBLOCK *psBlock = psNode->psBlock;
            // The definition lists cover the whole program. Blocks of other functions must be
            // skipped, since uIdx is an index within one CFG and would hit the wrong slot here.
            // The stamp test drops blocks listed more than once.
            if (psBlock->psOwner != psCfg || auQueued[psBlock->uIdx] == uStamp)
                continue;
            auQueued[psBlock->uIdx] = uStamp;
            apsWork[uWorkCount++] = psBlock;
        }
        if (uWorkCount == 0)
            continue;
        ARG sVarArg;
        // Yields the old register, which serves both for the liveness query and as the operands of
        // the new PHIs.
        psContext->pfnGetVarArg(NULL, psContext, uVar, &sVarArg);
        while (uWorkCount > 0) {
            CODEBLOCK *psBlock = apsWork[--uWorkCount];
            const DOMINANCE_FRONTIER *psFrontier = &asFrontiers[psBlock->uIdx];
            for (uint32_t uIdx = 0; uIdx < psFrontier->uCount; uIdx++) {
                CODEBLOCK *psJoin = psFrontier->apsBlocks[uIdx];
                if (auHasPhi[psJoin->uIdx] == uStamp)
                    continue;
                // A join where the variable is not live in is neither stamped nor queued. It may
                // be tested again from another defining block, with the same outcome.
                if (bPrune &&
                    !LiveSet_CheckRegister(
                        psState,
                        LookupBlockLiveSet(psState, psContext->psLiveness, psJoin, BLOCK_LIVE_IN),
                        sVarArg.uType, sVarArg.uNumber, 0))
                    continue;
                INST *psPhi = CreatePhi(psState, psJoin, &sVarArg);
                if (psContext->bEnterPhiRecords)
                    EnterPhiRecords(psState, psPhi);
                auHasPhi[psJoin->uIdx] = uStamp;
                // The PHI is a new definition, so its block's own frontier needs looking at as
                // well. If blocks 2 and 3 define a variable and meet in 4, and 4 meets another
                // path in 6, the PHI in 4 is what causes the one in 6. Blocks that were queued as
                // original definitions are not queued again.
                if (auQueued[psJoin->uIdx] != uStamp) {
                    auQueued[psJoin->uIdx] = uStamp;
                    apsWork[uWorkCount++] = psJoin;
                }
            }
        }
    }
    PoolFree(psState, &apsWork, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
    PoolFree(psState, &auQueued, uNumBlocks * 4);
    PoolFree(psState, &auHasPhi, uNumBlocks * 4);
}

/* ---- Use-def chains ---- */

/* Puts a record that is on no chain on its register's chain, when that
 * register keeps one. */
static void EnterRecord(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber, USEDEF *psRecord)
{
    // A record with a chain is left alone, which makes it harmless to run EnterAllRecords over
    // operands that renaming has already entered. Entering one twice would put it on a chain it is
    // already part of.
    if (psRecord == NULL || psRecord->psUseDefChain != NULL || psRecord->eType == USEDEF_TYPE_UNDEF)
        return;
    // Other operand types, such as constants or the dummy predicate, are passed in by the callers
    // without a check and drop out here.
    if (uType != QLU_REGTYPE_TEMP && uType != QLU_REGTYPE_PREDICATE &&
        uType != QLU_REGTYPE_REGARRAY && uType != QLU_REGTYPE_WHOLEARRAY)
        return;
    UseDefAddToRegister(psState, uType, uNumber, psRecord);
}

static void EnterFixedRegRecords(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *)
{
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        // A binding to an array goes on the chain of the array, found by its index, and not on the
        // chains of the single registers RenameFixedReg computed.
        if (psFixedReg->uRegArrayIdx != QLU_UNDEF)
            EnterRecord(psState, QLU_REGTYPE_REGARRAY, psFixedReg->uRegArrayIdx,
                        &psFixedReg->asVRegUseDef[uReg]);
        else
            EnterRecord(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg],
                        &psFixedReg->asVRegUseDef[uReg]);
    }
}

/* Every use and definition of the program that is on no chain goes on the
 * chain of the register it names. */
static void EnterAllRecords(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (uint32_t uIn = 0; uIn < psFunc->sIn.uCount; uIn++)
            EnterRecord(psState, psFunc->sIn.asArray[uIn].uType, psFunc->sIn.asArray[uIn].uNumber,
                        &psFunc->sIn.asUseDef[uIn]);
        for (uint32_t uOut = 0; uOut < psFunc->sOut.uCount; uOut++)
            EnterRecord(psState, psFunc->sOut.asArray[uOut].uType,
                        psFunc->sOut.asArray[uOut].uNumber, &psFunc->sOut.asUseDef[uOut]);
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
            for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;
                 psInst = GetNextInst(psInst)) {
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                    const ARG *psDest = &psInst->asDest[uDest];
                    EnterRecord(psState, psDest->uType, psDest->uNumber,
                                &psInst->asDestUseDef[uDest]);
                    const ARG *psOld = psInst->apsOldDest[uDest];
                    // An old destination is present only for some destinations, so the pointer is
                    // checked before its type is read.
                    if (psOld != NULL)
                        EnterRecord(psState, psOld->uType, psOld->uNumber,
                                    psInst->apsOldDestUseDef[uDest]);
                }
                for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
                    EnterRecord(psState, psInst->asArg[uArg].uType, psInst->asArg[uArg].uNumber,
                                &psInst->asArgUseDef[uArg]);
                EnterRecord(psState, psInst->sPredSrc.uType, psInst->sPredSrc.uNumber,
                            &psInst->sPredSrcUseDef);
            }
            if (psBlock->eType == CBTYPE_COND)
                EnterRecord(psState, psBlock->u.sCond.sPredSrc.uType,
                            psBlock->u.sCond.sPredSrc.uNumber, &psBlock->u.sCond.sPredSrcUse);
            else if (psBlock->eType == CBTYPE_SWITCH)
                EnterRecord(psState, psBlock->u.sSwitch.sSwitchArg.uType,
                            psBlock->u.sSwitch.sSwitchArg.uNumber,
                            &psBlock->u.sSwitch.sSwitchArgUse);
            else if (psBlock->eType == CBTYPE_BRLT) {
                // This kind of block end has a source as well as a destination, so both a use and
                // a definition are entered.
                EnterRecord(psState, psBlock->u.sBRLT.sSource.uType,
                            psBlock->u.sBRLT.sSource.uNumber, &psBlock->u.sBRLT.sSourceUse);
                EnterRecord(psState, psBlock->u.sBRLT.sDest.uType, psBlock->u.sBRLT.sDest.uNumber,
                            &psBlock->u.sBRLT.sDestDef);
            }
        }
    }
    ForAllFixedRegs(psState, EnterFixedRegRecords, NULL);
}

// Both bits are needed for the tables to count as valid, so BuildUseDefInfo compares against the
// whole mask; a test for non-zero would accept one kind without the other.
#define USE_DEF_INFO_VALID (QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID)

/* Empty register tables with valid (empty) chains and no registers counted;
 * records on the old chains are detached. */
static void ResetRegisterTables(COMPILER_STATE *psState)
{
    // Valid chains are discarded before the new tables replace them. Records still pointing to an
    // old chain would be passed over by EnterRecord and stay off the new one.
    if ((psState->uFlags2 & QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID) != 0)
        UseDefDiscardAll(psState, QLU_REGTYPE_TEMP);
    if ((psState->uFlags2 & QLU_FLAGS2_PRED_USE_DEF_INFO_VALID) != 0)
        UseDefDiscardAll(psState, QLU_REGTYPE_PREDICATE);
    CreateVRegisterTables(psState);
    // With the counts at zero, numbering starts over, which lets ConvertToSSA hand the first
    // numbers to register arrays.
    psState->uNumRegisters = 0;
    psState->uNumPredicates = 0;
    psState->uFlags2 |= USE_DEF_INFO_VALID;
}

void BuildUseDefInfo(COMPILER_STATE *psState)
{
    if ((psState->uFlags2 & USE_DEF_INFO_VALID) != USE_DEF_INFO_VALID) {
        /* A table entry for every register number in use. */
        uint32_t uNumTemps = psState->uNumRegisters;
        // Both counts are saved before the reset sets them to zero. Allocating that many registers
        // again restores the same range: with 40 temporaries, the numbers 0 to 39 exist once more
        // and the operands' existing numbers stay usable.
        uint32_t uNumPreds = psState->uNumPredicates;
        ResetRegisterTables(psState);
        for (uint32_t uTemp = 0; uTemp < uNumTemps; uTemp++)
            GetNextTempRegister(psState);
        for (uint32_t uPred = 0; uPred < uNumPreds; uPred++)
            GetNextPredicateRegister(psState);
    }
    // Done even when the tables were valid already, to pick up records that have since been
    // created or changed without being put on a chain.
    EnterAllRecords(psState);
}

/* ---- Implicit subroutine arguments ---- */

/* Per subroutine: which registers it (or a subroutine it calls) defines and
 * uses, by pre-conversion number. */
static void CollectFunctionRegisterUse(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                       FUNC_REGISTER_USE *psUse)
{
    // Reads are marked even where the function itself wrote the register earlier. The liveness
    // test in IsNewFunctionIO later removes those that do not need a value from the caller.
    FUNC *psFunc = psBlock->psOwner->psFunc;
    /* A write the entry may pass around keeps the incoming value: a use. */
    bool bConditional = !PostDominated(psState, psFunc->sCfg.psEntry, psBlock);
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            MarkRegisterUsed(&psUse->sDefined, psDest->uType, psDest->uNumber);
            // If a subroutine writes register 3 only under a condition, the path around the write
            // must hand back the caller's value. Marking register 3 as used as well makes it an
            // input, so the PHI behind the condition has something to take on that path.
            if (bConditional)
                MarkRegisterUsed(&psUse->sUsed, psDest->uType, psDest->uNumber);
            const ARG *psOld = psInst->apsOldDest[uDest];
            if (psOld != NULL)
                MarkRegisterUsed(&psUse->sUsed, psOld->uType, psOld->uNumber);
        }
        for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
            MarkRegisterUsed(&psUse->sUsed, psInst->asArg[uArg].uType, psInst->asArg[uArg].uNumber);
        MarkRegisterUsed(&psUse->sUsed, psInst->sPredSrc.uType, psInst->sPredSrc.uNumber);
    }
    if (psBlock->eType == CBTYPE_COND)
        MarkRegisterUsed(&psUse->sUsed, psBlock->u.sCond.sPredSrc.uType,
                         psBlock->u.sCond.sPredSrc.uNumber);
    else if (psBlock->eType == CBTYPE_SWITCH)
        MarkRegisterUsed(&psUse->sUsed, psBlock->u.sSwitch.sSwitchArg.uType,
                         psBlock->u.sSwitch.sSwitchArg.uNumber);
}

/* Register uIdx of a class: temporaries and predicates by number, the
 * context array's elements by offset. */
static ARG ClassRegister(const SSA_CONTEXT *psContext, uint32_t uType, uint32_t uIdx)
{
    ARG sReg;
    InitArg(&sReg);
    sReg.uType = uType;
    // For an array the number is that of the array in the context and the index selects the
    // element, so the variables of such a context are element offsets.
    if (uType == QLU_REGTYPE_REGARRAY) {
        sReg.uNumber = psContext->uArrayNum;
        sReg.uArrayOffset = uIdx;
    } else {
        sReg.uNumber = uIdx;
    }
    return sReg;
}

static uint32_t *ClassBits(const REGISTER_USE_BITS *psBits, const ARG *psReg, uint32_t *puBit)
{
    // Selects the bit array for the register's type and reports the bit position through puBit. An
    // unknown type, or a bit array that was not allocated, gives NULL; TestRegisterBit then
    // answers false and SetRegisterBit does nothing.
    switch (psReg->uType) {
    case QLU_REGTYPE_TEMP:
        *puBit = psReg->uNumber;
        return psBits->puTemps;
    case QLU_REGTYPE_PREDICATE:
        *puBit = psReg->uNumber;
        return psBits->puPredicates;
    case QLU_REGTYPE_REGARRAY:
        *puBit = psReg->uArrayOffset;
        return psBits->puElements;
    default:
        return NULL;
    }
}

static bool TestRegisterBit(const REGISTER_USE_BITS *psBits, const ARG *psReg)
{
    uint32_t uBit = 0;
    const uint32_t *puBits = ClassBits(psBits, psReg, &uBit);
    return puBits != NULL && (puBits[uBit / 32] & (1u << (uBit % 32))) != 0;
}

static void SetRegisterBit(REGISTER_USE_BITS *psBits, const ARG *psReg)
{
    uint32_t uBit = 0;
    uint32_t *puBits = ClassBits(psBits, psReg, &uBit);
    if (puBits != NULL)
        puBits[uBit / 32] |= 1u << (uBit % 32);
}

static bool IsNewFunctionIO(COMPILER_STATE *psState, const REGISTER_LIVESET *psLive,
                            const REGISTER_USE_BITS *psBits, const ARG *psReg)
{
    // Both conditions are needed. The bit says the function touches the register, the live set
    // that its value crosses the edge. A register written before it is read is not live in and
    // needs no input, while one that is merely live across the function stays under the caller's
    // own name.
    return TestRegisterBit(psBits, psReg) &&
           LiveSet_CheckRegister(psState, psLive, psReg->uType, psReg->uNumber,
                                 psReg->uArrayOffset);
}

/* Appends the registers of class uType with their bit set that are in the
 * live set to the function's inputs or outputs; returns how many. */
static uint32_t AddFunctionIO(COMPILER_STATE *psState, const SSA_CONTEXT *psContext, FUNC *psFunc,
                              const REGISTER_LIVESET *psLive, uint32_t uType, uint32_t uCount,
                              const REGISTER_USE_BITS *psBits, bool bInput)
{
    FUNC_INOUT *psInOut = bInput ? &psFunc->sIn : &psFunc->sOut;
    uint32_t uOld = psInOut->uCount;
    uint32_t uNew = uOld;
    // A first pass counts so that the arrays can be grown once. The second pass has to apply the
    // same test in the same way, or it would not fill exactly the space reserved.
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        ARG sReg = ClassRegister(psContext, uType, uIdx);
        if (IsNewFunctionIO(psState, psLive, psBits, &sReg))
            uNew++;
    }
    if (uNew == uOld)
        return 0;
    psInOut->asArray = static_cast<FUNC_INOUT_ENTRY *>(
        PoolRealloc(psState, psInOut->asArray, uOld * (uint32_t)sizeof(FUNC_INOUT_ENTRY),
                    uNew * (uint32_t)sizeof(FUNC_INOUT_ENTRY)));
    // The operand array and the record array run in parallel and must grow together. Existing
    // entries keep their positions, on which the call sites' argument order depends.
    psInOut->asUseDef = ReallocUseDefArray(psState, psInOut->asUseDef, uOld, uNew);
    uint32_t uEntry = uOld;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        ARG sReg = ClassRegister(psContext, uType, uIdx);
        if (!IsNewFunctionIO(psState, psLive, psBits, &sReg))
            continue;
        FUNC_INOUT_ENTRY *psEntry = &psInOut->asArray[uEntry];
        memset(psEntry, 0, sizeof(*psEntry));
        SetFuncInOutRegister(psEntry, &sReg);
        psEntry->uChanMask = 15;
        // The record stores the entry's own index, so that a replacement made through the record
        // finds its way back to this input or output.
        UseDefInitRecord(&psInOut->asUseDef[uEntry], psFunc,
                         bInput ? DEF_TYPE_FUNCINPUT : USE_TYPE_FUNCOUTPUT, uEntry);
        UseDefAddToRegister(psState, sReg.uType, sReg.uNumber, &psInOut->asUseDef[uEntry]);
        uEntry++;
    }
    psInOut->uCount = uNew;
    return uNew - uOld;
}

// Adds the missing inputs and outputs of one register class to a subroutine and extends its calls
// to match. Inputs are registers it uses that are live into its entry; outputs are those it
// defines that are live out of its exit. What is added is also marked in the callers, so a caller
// that is a subroutine has to be processed after its callees.
static void MakeImplicitArgsExplicitForClass(COMPILER_STATE *psState, SSA_CONTEXT *psContext,
                                             FUNC *psFunc, FUNC_REGISTER_USE *asUse, uint32_t uType)
{
    LIVENESS_INFO *psLiveness = psContext->psLiveness;
    uint32_t uCount = uType == QLU_REGTYPE_TEMP        ? psContext->uOrigNumTemps
                      : uType == QLU_REGTYPE_PREDICATE ? psContext->uOrigNumPreds
                                                       : psContext->uNumVars;
    // Taken before anything is added. New entries go behind these counts in the function and in
    // its calls alike: with 2 old inputs and 3 new ones, arguments 2 to 4 of each call are filled
    // in.
    uint32_t uOrigInCount = psFunc->sIn.uCount;
    uint32_t uOrigOutCount = psFunc->sOut.uCount;
    FUNC_REGISTER_USE *psUse = &asUse[psFunc->uLabel];
    uint32_t uNewIn =
        AddFunctionIO(psState, psContext, psFunc,
                      LookupBlockLiveSet(psState, psLiveness, psFunc->sCfg.psEntry, BLOCK_LIVE_IN),
                      uType, uCount, &psUse->sUsed, true);
    uint32_t uNewOut =
        AddFunctionIO(psState, psContext, psFunc,
                      LookupBlockLiveSet(psState, psLiveness, psFunc->sCfg.psExit, BLOCK_LIVE_OUT),
                      uType, uCount, &psUse->sDefined, false);
    if (uNewIn == 0 && uNewOut == 0)
        return;

    for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
         psCall = psCall->u.psCall->psNextCallSite) {
        QLU_ASSERT(psState, psCall->eOpcode == ICALL);
        QLU_ASSERT(psState, psCall->u.psCall->psTarget == psFunc);
        // Calls and function must agree before the extension, because arguments are matched to
        // inputs by position alone.
        QLU_ASSERT(psState, psCall->uArgumentCount == uOrigInCount);
        QLU_ASSERT(psState, psCall->uDestCount == uOrigOutCount);
        FUNC *psCaller = psCall->psBlock->psOwner->psFunc;
        FUNC_REGISTER_USE *psCallerUse = &asUse[psCaller->uLabel];
        SetArgumentCount(psState, psCall, uOrigInCount + uNewIn);
        for (uint32_t uIn = uOrigInCount; uIn < psFunc->sIn.uCount; uIn++) {
            ARG sIn;
            GetFuncInOutArg(&psFunc->sIn.asArray[uIn], &sIn);
            // The call names the same old register as the callee's input. Renaming later gives the
            // two sides different numbers, and the position keeps them paired.
            SetSrcFromArg(psState, psCall, uIn, &sIn);
            QLU_ASSERT(psState, psCall->asArg[uIn].uType == uType);
            // The caller now reads the register through its call. If the caller is a subroutine
            // itself, this mark makes it ask its own callers for the value in turn.
            SetRegisterBit(&psCallerUse->sUsed, &sIn);
        }
        SetDestCount(psState, psCall, uOrigOutCount + uNewOut);
        for (uint32_t uOut = uOrigOutCount; uOut < psFunc->sOut.uCount; uOut++) {
            ARG sOut;
            GetFuncInOutArg(&psFunc->sOut.asArray[uOut], &sOut);
            SetDestFromArg(psState, psCall, uOut, &sOut);
            QLU_ASSERT(psState, psCall->asDest[uOut].uType == uType);
            psCall->abDestLive[uOut] = true;
            SetRegisterBit(&psCallerUse->sDefined, &sOut);
            // For an array class the variable is the element offset; otherwise it comes from the
            // usual mapping of temporaries and predicates.
            uint32_t uVar = uType == QLU_REGTYPE_REGARRAY
                                ? sOut.uArrayOffset
                                : GetSSAVarInfo(psState, psContext, uType, sOut.uNumber);
            // The call has become a definition in the caller, but CollectDefBlocks ran before this
            // destination existed. Without this entry no PHI would be placed where the call's
            // result meets another value.
            AddDefBlock(psState, &psContext->asVars[uVar], psCall->psBlock);
        }
    }
}

// The same step for the elements of one register array. The context must name the array in
// uArrayNum and have the elements as its variables, and asUse must already hold the element bits
// for each function.
void MakeImplicitArrayArgsExplicit(COMPILER_STATE *psState, SSA_CONTEXT *psContext,
                                   FUNC_REGISTER_USE *asUse)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        if (ProgramStartedBy(psState, psFunc) == QLU_UNDEF)
            MakeImplicitArgsExplicitForClass(psState, psContext, psFunc, asUse,
                                             QLU_REGTYPE_REGARRAY);
}

/* Subroutines pass every register they read or write through inputs and
 * outputs; callees come first in the function list, so a register a nested
 * subroutine reads travels through every level. */
static void MakeImplicitFunctionArgsExplicit(COMPILER_STATE *psState, SSA_CONTEXT *psContext)
{
    // The table is indexed by function label, so it spans the whole label range. Labels without a
    // function keep the NULL pointers from the memset and are skipped when the arrays are freed.
    uint32_t uNumFuncs = psState->uMaxLabel;
    FUNC_REGISTER_USE *asUse = static_cast<FUNC_REGISTER_USE *>(
        PoolAlloc(psState, uNumFuncs * (uint32_t)sizeof(FUNC_REGISTER_USE)));
    memset(asUse, 0, uNumFuncs * sizeof(FUNC_REGISTER_USE));
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        FUNC_REGISTER_USE *psUse = &asUse[psFunc->uLabel];
        psUse->sDefined.puTemps = AllocBitArray(psState, psContext->uOrigNumTemps);
        psUse->sDefined.puPredicates = AllocBitArray(psState, psContext->uOrigNumPreds);
        psUse->sUsed.puTemps = AllocBitArray(psState, psContext->uOrigNumTemps);
        psUse->sUsed.puPredicates = AllocBitArray(psState, psContext->uOrigNumPreds);
        // Functions that start a program get their bit arrays but are not scanned. The arrays are
        // still needed, because calls made from them have their registers marked there.
        if (ProgramStartedBy(psState, psFunc) != QLU_UNDEF)
            continue;
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            CollectFunctionRegisterUse(psState, psFunc->sCfg.apsAllBlocks[uBlock], psUse);
    }
    // A separate loop, run once all bit arrays exist. Marking a caller that had none yet would be
    // silently ignored, and the register would not travel further up.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (ProgramStartedBy(psState, psFunc) != QLU_UNDEF)
            continue;
        MakeImplicitArgsExplicitForClass(psState, psContext, psFunc, asUse, QLU_REGTYPE_TEMP);
        MakeImplicitArgsExplicitForClass(psState, psContext, psFunc, asUse, QLU_REGTYPE_PREDICATE);
    }
    for (uint32_t uFunc = 0; uFunc < uNumFuncs; uFunc++) {
        FUNC_REGISTER_USE *psUse = &asUse[uFunc];
        uint32_t *apuArrays[] = {psUse->sDefined.puTemps, psUse->sUsed.puTemps,
                                 psUse->sDefined.puPredicates, psUse->sUsed.puPredicates};
        for (uint32_t uArray = 0; uArray < 4; uArray++) {
            // The first two arrays hold temporaries, the other two predicates. The size has to be
            // the allocated one in whole words: 33 bits take 2 words, or 8 bytes.
            uint32_t uBits = uArray < 2 ? psContext->uOrigNumTemps : psContext->uOrigNumPreds;
            if (apuArrays[uArray] != NULL)
                PoolFree(psState, &apuArrays[uArray], ((uBits + 31) / 32) * 4);
        }
    }
    PoolFree(psState, &asUse, uNumFuncs * (uint32_t)sizeof(FUNC_REGISTER_USE));
}

/* ---- The conversion ---- */

/* Blocks made after the liveness (loop pre-headers, predecessors of joins)
 * have a single successor: what is live into it is live out of them. */
static void CompleteLiveness(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, FUNC *psFunc)
{
    CFG *psCfg = &psFunc->sCfg;
    bool bChanged = true;
    // Repeats until a pass adds nothing. If new block A leads to new block B, and A is visited
    // first, B has no record yet; A is skipped and completed on the next pass.
    while (bChanged) {
        bChanged = false;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
            if (FindBlockLiveInOut(psLiveness, psBlock) != NULL)
                continue;
            QLU_ASSERT(psState, psBlock->uNumSuccs == 1);
            BLOCK_LIVE_INOUT *psSucc = FindBlockLiveInOut(psLiveness, psBlock->asSuccs[0].psDest);
            if (psSucc == NULL)
                continue;
            BLOCK_LIVE_INOUT *psSets = GetBlockLiveInOutRecord(psState, psLiveness, psBlock, true);
            // The successor's live-in set becomes this block's live-out set, and live-in is then
            // worked out from it. The order matters, as the second step builds on the first.
            LiveSet_CopyTypes(psState, &psSucc->sLiveIn, &psSets->sLiveOut);
            RecomputeBlockLiveIn(psState, psLiveness, psBlock);
            bChanged = true;
        }
    }
}

void ConvertToSSA(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness)
{
    // Done for the whole program before anything else: collecting definitions looks up live-out
    // sets, and both the conditional-write test and the dominance frontiers need current dominator
    // information.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CompleteLiveness(psState, psLiveness, psFunc);
        UpdateDominators(psState, &psFunc->sCfg);
    }

    SSA_CONTEXT sContext;
    // The original counts are fixed here, because the tables are emptied further down while
    // operands keep their old numbers until renamed. With 40 temporaries and 6 predicates there
    // are 46 variables.
    sContext.uOrigNumTemps = psState->uNumRegisters;
    sContext.uOrigNumPreds = psState->uNumPredicates;
    sContext.uNumVars = sContext.uOrigNumTemps + sContext.uOrigNumPreds;
    sContext.psLiveness = psLiveness;
    sContext.pfnGetVarArg = GetSSAVarArg;
    sContext.bEnterPhiRecords = false;
    sContext.asVars =
        static_cast<SSA_VAR *>(PoolAlloc(psState, sContext.uNumVars * (uint32_t)sizeof(SSA_VAR)));
    for (uint32_t uVar = 0; uVar < sContext.uNumVars; uVar++)
        sContext.asVars[uVar] = SSA_VAR{NULL, NULL, 0, 0};

    // Goes before the implicit arguments are made explicit, so the destinations added to calls are
    // entered by that step itself.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            CollectDefBlocks(psState, psFunc->sCfg.apsAllBlocks[uBlock], &sContext);
    MakeImplicitFunctionArgsExplicit(psState, &sContext);

    /* New, empty register tables: every register is named afresh. */
    ResetRegisterTables(psState);
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        // Empty slots and arrays of other register types receive no numbers.
        if (psArray == NULL || psArray->uRegType != QLU_REGTYPE_TEMP)
            continue;
        psArray->uBaseReg = psState->uNumRegisters;
        // Allocates the array's registers in one run, so that an element is base plus offset. Two
        // arrays of 4 and 8 registers get bases 0 and 4, and the first renamed temporary is 12.
        for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++)
            GetNextTempRegister(psState);
    }
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM | QLU_FLAGS2_SSA_CONVERTED;

    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        // The frontiers belong to this CFG and are indexed by its block numbers. PHIs must all be
        // in place before the walk starts, since renaming fills their arguments as it leaves each
        // predecessor.
        DOMINANCE_FRONTIER *asFrontiers = ComputeDominanceFrontiers(psState, psCfg);
        InsertPHIs(psState, psFunc, asFrontiers, &sContext, true);
        RenameDominatorTree(psState, &sContext, psCfg->psEntry);
        // An exit without predecessors, as behind an endless loop, is not reached by the walk from
        // the entry. It gets a walk of its own, or the function's outputs and output bindings
        // would keep their old numbers.
        if (psCfg->psExit != psCfg->psEntry && psCfg->psExit->uNumPreds == 0)
            RenameDominatorTree(psState, &sContext, psCfg->psExit);
        FreeDominanceFrontiers(psState, psCfg, asFrontiers);
        FreeRenameStacks(psState, &sContext);
    }
    /* Register-array arguments keep their numbers: onto their chains now. */
    EnterAllRecords(psState);

    for (uint32_t uVar = 0; uVar < sContext.uNumVars; uVar++) {
        for (SSA_DEF_BLOCK *psNode = sContext.asVars[uVar].psDefBlocks; psNode != NULL;) {
            // The link is read first, because the node is gone after the free. The rename stacks
            // were already released after each function.
            SSA_DEF_BLOCK *psNext = psNode->psNext;
            PoolFree(psState, &psNode, sizeof(SSA_DEF_BLOCK));
            psNode = psNext;
        }
    }
    PoolFree(psState, &sContext.asVars, sContext.uNumVars * (uint32_t)sizeof(SSA_VAR));
}

// The liveness must stay allocated until ConvertToSSA returns, because the context keeps a pointer
// to it and PHI pruning still queries it for the last function.
void ConstructSSA(COMPILER_STATE *psState)
{
    LIVENESS_INFO sLiveness;
    ComputeLiveness(psState, &sLiveness, false, false);
    ConvertToSSA(psState, &sLiveness);
    FreeLiveness(psState, &sLiveness);
}
