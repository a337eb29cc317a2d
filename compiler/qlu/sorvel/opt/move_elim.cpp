/*
 * Move elimination: the readers of a move's destination read its source, or
 * the instructions computing the source write the destination directly.
 * Renaming is only sound in SSA form, where a temporary has one definition.
 */
#include "opt/moveelim.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "data/prefetch.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/floatsimp.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "opt/simplifiers.h"
#include "pool.h"
#include "qlu_pipeline.h"
#include "usedef.h"

namespace {

// SSA form is asserted where it is needed and not tested as a condition, so the passes that
// replace one register by another must run while QLU_FLAGS2_SSA_FORM is still set.
bool InSSA(const COMPILER_STATE *psState)
{
    return (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0;
}

// This gates every step that lets a value be read later than the move that copied it. Only data
// with a single definition is sure to hold the same value at the later point.
bool IsSSAData(COMPILER_STATE *psState, const INST *psScope, const ARG *psArg)
{
    return !IsNonSSAArg(psState, psScope, psArg);
}

// The negate flag is fetched because the call returns it, but it plays no part: an instruction
// counts as predicated whether it runs on a true or on a false predicate.
bool IsPredicated(const INST *psInst)
{
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);
    return uPredNum != QLU_UNDEF;
}

// The source-definition set of the destination is dropped here and not handed to another
// definition. That suits moves whose value disappears with them; moves whose value lives on
// transfer the set before they are freed.
void RemoveMove(COMPILER_STATE *psState, INST *psMove)
{
    ClearDestSrcDefSet(psState, psMove, 0);
    RemoveAndFreeInst(psState, psMove);
}

} // namespace

/* ---- Uninitialised values ---- */

void EliminateUninitInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IUNINIT);
    // In both cases the instruction simply stays in the block as IUNINIT, so callers cannot take
    // its removal for granted.
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0 ||
        psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return;
    // Readers get the UNINITIALIZED register type itself as operand, which lets the elimination
    // spread. After IUNINIT t5, a move t6 = t5 becomes t6 = uninitialised, and EliminateMove turns
    // that one into IUNINIT of t6 in its turn.
    ARG sUninit = MakeArg(psState, QLU_REGTYPE_UNINITIALIZED, 0);
    if (!UseDefCanReplaceRegister(psState, &psInst->asDest[0], &sUninit))
        return;
    QLU_ASSERT(psState, InSSA(psState));
    ARG sDest = psInst->asDest[0];
    ReplaceAllUsesOfRegister(psState, &sDest, &sUninit, &psInst->sSrcPosition, psWorkList);
    RemoveMove(psState, psInst);
}

void SimplifyUNINIT(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    EliminateUninitInst(psState, psInst, psWorkList);
}

/* ---- Propagating a move's source into its readers ---- */

namespace {

// One context serves both the checking and the committing pass over the readers, travelling
// through ReplaceMoveDestUses as a void pointer. For IMOV the modifier fields stay zero, so the
// modifier tests are skipped.
typedef struct _MOVE_PROPAGATE_CTX {
    uint8_t bFloatMove;
    SOURCE_MODIFIER sMod;
    bool bHasMod;
    // May be NULL, in which case the rewritten readers are not queued for simplification.
    WEAK_REF_LIST *psWorkList;
    INST *psMoveInst;
} MOVE_PROPAGATE_CTX;

// Splits readers into float and other instructions by the type in their descriptor. A modifier
// from IFMOV may only move to the first kind, one from an integer move only to the second.
bool IsFloatInstType(uint32_t eOpcode)
{
    uint32_t eType = g_psInstDesc[eOpcode].eType;
    return eType == QLU_INST_TYPE_MODIFIER || eType == QLU_INST_TYPE_FLTCOMPARE ||
           eType == QLU_INST_TYPE_SINCOS;
}

/* Whether the move's modifier may go to source uArg of psUser, and what it becomes there. A
 * source without a modifier record of its own (a comparison's selected values) has nowhere to
 * keep one. */
bool ModifierFits(COMPILER_STATE *psState, const INST *psUser, uint32_t uArg,
                  const SOURCE_MODIFIER *psMod, SOURCE_MODIFIER *psOut)
{
    // The order of the tests matters: CanApplySourceModifier fills psOut with the combined
    // modifier, and IsValidSourceModifier then judges that result, not the move's own modifier.
    return CanApplySourceModifier(psState, psUser, uArg, psMod, psOut) &&
           GetSourceModifier(psState, psUser, uArg) != NULL &&
           IsValidSourceModifier(psState, psUser, uArg, psOut->bNegate, psOut->bAbsolute,
                                 psOut->bFlr, psOut->uComponent);
}

bool IsIntegerMove(uint32_t eOpcode)
{
    return eOpcode == IIMOV32 || eOpcode == IUMOV32;
}

/* Whether source uArg of psUser is read as an unsigned integer, which a signed move's modifier
 * would change the meaning of. */
bool ReadsUnsigned(const INST *psUser, uint32_t uArg)
{
    // The widening case shows why this matters. Negating 1 in 32 bits gives 0xFFFFFFFF, which an
    // unsigned widening read turns into 4294967295, while a negation done after widening would
    // give -1. For ISADD6432 and ISMADD64 the answer depends on which source is asked about.
    switch (psUser->eOpcode) {
    case IADD64:
    case IUADD6432:
    case IUMADD64:
        return true;
    case ISADD6432:
        return uArg <= 1;
    case ISMADD64:
        return uArg == 2 || uArg == 3;
    default: {
        // The index has to be compared with INTEGER_DATA_TYPE_NONE before it is used on the table;
        // instructions without an integer type count as not unsigned.
        uint32_t eDataType = GetInstIntegerDataTypeIndex(psUser);
        return eDataType != INTEGER_DATA_TYPE_NONE && !g_asIntegerDataType[eDataType].bSigned;
    }
    }
}

// Handles one reader of the move's destination, with abReads holding a flag for each source that
// reads it. With bCheckOnly set it must leave the reader untouched, because a later reader may
// still refuse and the whole elimination is then dropped. Without it the same tests run again and
// are expected to pass.
bool PropagateToUseInst(COMPILER_STATE *psState, INST *psUser, const uint8_t *abReads,
                        bool bOldDest, bool bCheckOnly, void *pvCtx)
{
    MOVE_PROPAGATE_CTX *psCtx = (MOVE_PROPAGATE_CTX *)pvCtx;
    bool bIntegerMove = IsIntegerMove(psCtx->psMoveInst->eOpcode);
    if (bIntegerMove && psCtx->sMod.bNegate) {
        /* A negated 32-bit operand changes the carry the second destination reports. */
        uint32_t eDataType = GetInstIntegerDataTypeIndex(psUser);
        if ((eDataType == INTEGER_DATA_TYPE_U32 || eDataType == INTEGER_DATA_TYPE_S32) &&
            psUser->uDestCount == 2 && psUser->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST)
            return false;
    }
    // A reader that keeps the destination as its old value has no source operand there on which
    // the modifier could be recorded.
    if (bOldDest && psCtx->bHasMod)
        return false;
    for (uint32_t uArg = 0; uArg < psUser->uArgumentCount; uArg++) {
        if (!abReads[uArg])
            continue;
        // The bit vector can be shorter than the argument list, so a source beyond its length
        // counts as ungrouped. A grouped source blocks the move even when there is no modifier.
        if (uArg < psUser->sArgGrouped.uLength && GetBit(psUser->sArgGrouped.puVec, uArg))
            return false;
        /* Hardware instructions keep only operands their slots can read. */
        if ((psState->uFlags & QLU_FLAGS_HARDWARE_INSTS) != 0 &&
            !CanUseSrcArg(psState, psUser, uArg, &psCtx->psMoveInst->asArg[0]))
            return false;
        // A plain copy needs nothing more than the group and slot tests above; everything below
        // concerns where the modifier goes.
        if (!psCtx->bHasMod)
            continue;
        // Both sides have to agree: a float modifier on an integer reader, or an integer modifier
        // on a float reader, would be applied to the bits under the wrong interpretation.
        if (IsFloatInstType(psUser->eOpcode) != (psCtx->bFloatMove != 0))
            return false;
        if (psCtx->psMoveInst->eOpcode == IIMOV32 && ReadsUnsigned(psUser, uArg))
            return false;
        SOURCE_MODIFIER sOut;
        uint32_t uTarget = uArg;
        if (!ModifierFits(psState, psUser, uArg, &psCtx->sMod, &sOut)) {
            /* At source 1 of a commutative opcode the modifier may fit after the swap. */
            SOURCE_MODIFIER sSwapped, sOther;
            const SOURCE_MODIFIER *psOther0 = GetSourceModifier(psState, psUser, 0);
            // For a reader a + t with t = -s, where source 1 cannot hold the negation but source 0
            // can, the result is -s + a. Source 0 must not read the move's destination as well,
            // since an earlier turn of the loop would already have put the modifier on it.
            if (uArg != 1 ||
                (g_psInstDesc[psUser->eOpcode].uFlags & DESC_FLAGS_SRC01COMMUTE) == 0 ||
                abReads[0] || psOther0 == NULL ||
                !CanApplySourceModifier(psState, psUser, 1, &psCtx->sMod, &sSwapped) ||
                GetSourceModifier(psState, psUser, 1) == NULL ||
                !IsValidSourceModifier(psState, psUser, 0, sSwapped.bNegate, sSwapped.bAbsolute,
                                       sSwapped.bFlr, sSwapped.uComponent))
                return false;
            sOther = *psOther0;
            // The swap also carries source 0's own modifier to place 1, so that one has to be
            // legal in its new position too, or the exchange only trades one misfit for another.
            if (!IsValidSourceModifier(psState, psUser, 1, sOther.bNegate, sOther.bAbsolute,
                                       sOther.bFlr, sOther.uComponent))
                return false;
            if (!bCheckOnly)
                CommuteSrc01(psState, psUser);
            // After the swap the operand that read the move's destination sits at source 0, and
            // the modifier has to follow it there.
            uTarget = 0;
        }
        if (!bCheckOnly) {
            ApplySourceModifier(psState, psUser, uTarget, &psCtx->sMod);
            // The combined modifier can turn out empty, and an IFMOV without one is just a copy.
            // As IMOV it is open to the fuller treatment in EliminateMove.
            if (psUser->eOpcode == IFMOV && !HasAnySourceModifier(psState, psUser, 0))
                SetOpcode(psState, psUser, IMOV);
        }
    }
    if (!bCheckOnly && psCtx->psWorkList != NULL)
        AddToArithSimpWorkList(psState, psCtx->psWorkList, psUser);
    return true;
}

// A block reads the bare register and offers no place for a modifier, so only a plain copy gets
// through. On commit the block is queued, because its test may now be decided by a constant.
bool PropagateToBlockUse(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bCheckOnly, void *pvCtx)
{
    MOVE_PROPAGATE_CTX *psCtx = (MOVE_PROPAGATE_CTX *)pvCtx;
    if (psCtx->bHasMod)
        return false;
    if (!bCheckOnly && psCtx->psWorkList != NULL)
        WeakRefListAddTarget(psState, psCtx->psWorkList, WEAK_REF_TYPE_BLOCK, psBlock,
                             &psBlock->sWeakRefList);
    return true;
}

} // namespace

// Walks the uses of the move's destination and gathers consecutive uses by one instruction into a
// single call of pfnInst, so the callback sees all the sources involved together. With bCheckOnly
// nothing is rewritten and false means some use refused. The committing call is only valid after a
// checking call returned true; a refusal then trips an assertion.
bool ReplaceMoveDestUses(COMPILER_STATE *psState, INST *psMove, const ARG *psReplacement,
                         PFN_MOVE_USE_INST pfnInst, PFN_MOVE_USE_BLOCK pfnBlock, void *pvCtx,
                         bool bCheckOnly)
{
    const ARG sDest = psMove->asDest[0];
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, sDest.uType, sDest.uNumber);
    INST *psUser = NULL;
    uint8_t *abReads = NULL;
    uint32_t uReadsSize = 0;
    bool bOldDest = false, bOk = true;
    // Closes the reader collected so far: the callback runs only if no earlier use has failed, but
    // the flag array is freed in either case. It must run before another reader is started and
    // once more after the loop.
    auto Flush = [&]() {
        if (psUser != NULL && bOk) {
            bOk = pfnInst(psState, psUser, abReads, bOldDest, bCheckOnly, pvCtx);
            QLU_ASSERT(psState, bOk || bCheckOnly);
        }
        if (abReads != NULL)
            PoolFree(psState, (void **)&abReads, uReadsSize);
        psUser = NULL;
        bOldDest = false;
    };
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL && bOk;
         UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        switch (psUse->eType) {
        // These uses are tied to a particular register, so they cannot be redirected. Clearing bOk
        // ends the loop, and the final Flush then only releases memory.
        case USE_TYPE_FIXEDREG:
        case USE_TYPE_FUNCOUTPUT:
            QLU_ASSERT(psState, bCheckOnly);
            bOk = false;
            continue;
        case USE_TYPE_COND:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "psUse->eType != USE_TYPE_COND");
        case USE_TYPE_OLDDEST:
        case USE_TYPE_SRC:
        case USE_TYPE_PREDICATE:
            break;
        default: {
            // The reader collected so far is finished before the block is asked. The block
            // callback is called in check mode even on commit, and the use is replaced only after
            // it has agreed; a NULL callback refuses every block use.
            Flush();
            bOk = bOk && pfnBlock != NULL && pfnBlock(psState, psUse->u.psBlock, true, pvCtx);
            QLU_ASSERT(psState, bOk || bCheckOnly);
            if (bOk && !bCheckOnly) {
                pfnBlock(psState, psUse->u.psBlock, false, pvCtx);
                UseDefReplaceRegister(psState, psUse, psReplacement);
            }
            continue;
        }
        }
        // A change of instruction marks the end of the previous reader. Two reads by one
        // instruction, as in t * t, normally share one array with both flags set, and so get one
        // callback.
        if (psUse->u.psInst != psUser) {
            Flush();
            if (!bOk)
                break;
            psUser = psUse->u.psInst;
            uReadsSize = psUser->uArgumentCount;
            abReads = (uint8_t *)PoolAlloc(psState, uReadsSize);
            for (uint32_t uArg = 0; uArg < uReadsSize; uArg++)
                abReads[uArg] = 0;
        }
        // A predicate use sets neither flag. The callback is still called for that reader, with no
        // source marked, and can queue it.
        if (psUse->eType == USE_TYPE_SRC)
            abReads[psUse->uLocation] = 1;
        else if (psUse->eType == USE_TYPE_OLDDEST)
            bOldDest = true;
        // The register is replaced before the reader is flushed, so on commit the callback sees
        // operands that already name the replacement, whereas in the checking pass they still name
        // the move's destination.
        if (!bCheckOnly)
            UseDefReplaceRegister(psState, psUse, psReplacement);
    }
    Flush();
    return bOk;
}

// Runs the checking pass over all readers and only then the committing pass, so a false result
// leaves the program as it was. On true the move has been freed and pointers into it are dead. The
// move must be the recorded definition of its destination, at index 0.
bool EliminateMoveByReplacingUses(COMPILER_STATE *psState, INST *psMove, const ARG *psReplacement,
                                  PFN_MOVE_USE_INST pfnInst, PFN_MOVE_USE_BLOCK pfnBlock,
                                  void *pvCtx)
{
    const ARG *psDest = &psMove->asDest[0];
    USEDEF_CHAIN *psUseDef = UseDefGetChainIfValid(psState, psDest->uType, psDest->uNumber);
    QLU_ASSERT(psState, psUseDef != NULL);
    QLU_ASSERT(psState, psUseDef->psDef != NULL);
    const USEDEF *psDef = psUseDef->psDef;
    QLU_ASSERT(psState, psDef->eType == DEF_TYPE_INST);
    QLU_ASSERT(psState, psDef->u.psInst == psMove);
    QLU_ASSERT(psState, psDef->uLocation == 0);
    if (!ReplaceMoveDestUses(psState, psMove, psReplacement, pfnInst, pfnBlock, pvCtx, true))
        return false;
    /* What the callbacks insert takes the move's source position. */
    SOURCE_POSITION sSaved = psState->sCurSrcPosition;
    psState->sCurSrcPosition = psMove->sSrcPosition;
    ReplaceMoveDestUses(psState, psMove, psReplacement, pfnInst, pfnBlock, pvCtx, false);
    psState->sCurSrcPosition = sSaved;
    // This has to come before the free, since the set is read from the move's destination 0.
    TransferDestSrcDefSetToArgDef(psState, psMove, 0, psReplacement);
    RemoveAndFreeInst(psState, psMove);
    return true;
}

// Lets the readers of the destination read the source, taking the move's modifier along. It does
// not look at the predicate: EliminateMove and TryEliminateFMOV rule out predicated moves first,
// because under a predicate the destination may hold something other than the source.
bool PropagateMoveSource(COMPILER_STATE *psState, INST *psMove, WEAK_REF_LIST *psWorkList)
{
    MOVE_PROPAGATE_CTX sCtx = {};
    sCtx.psWorkList = psWorkList;
    sCtx.psMoveInst = psMove;
    switch (psMove->eOpcode) {
    case IMOV:
        break;
    case IFMOV:
    case IIMOV32:
    case IUMOV32: {
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psMove, 0);
        QLU_ASSERT(psState, psMod != NULL);
        sCtx.bFloatMove = psMove->eOpcode == IFMOV;
        sCtx.sMod = *psMod;
        sCtx.bHasMod = IsSourceModifierUsed(psMod);
        break;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "not a move");
    }
    // The readers can stand far behind the move, so the source must still hold the same value
    // there, and the destination must be a temporary whose uses are all on its chain.
    if (!IsSSAData(psState, psMove, &psMove->asArg[0]) ||
        psMove->asDest[0].uType != QLU_REGTYPE_TEMP)
        return false;
    ARG sSrc = psMove->asArg[0];
    // Block uses are open to IMOV alone; for the moves with a modifier record the NULL callback
    // makes any block use a refusal, even if the record is empty.
    return EliminateMoveByReplacingUses(psState, psMove, &sSrc, PropagateToUseInst,
                                        psMove->eOpcode == IMOV ? PropagateToBlockUse : NULL,
                                        &sCtx);
}

/* ---- Renaming the source's definitions to the move's destination ---- */

namespace {

/* The registers to rename and, for a non-temporary destination, the range of instructions
 * between which nothing else may touch it. */
struct RENAME_STATE {
    // Pool memory owned by RenameSourceDefsToMoveDest, which frees it on success and on failure.
    // Growth can relocate it, so no pointer to an entry may be held across AddToRenameList.
    ARG *asList;
    uint32_t uCount, uCapacity;
    // Both ends belong to the range and lie in the move's block. They stay NULL while the
    // destination is a temporary.
    INST *psRangeFirst, *psRangeLast;
};

// Leaving out duplicates is what ends the search in RenameSourceDefsToMoveDest: registers that
// lead to each other through old destinations are visited once instead of being added for ever.
void AddToRenameList(COMPILER_STATE *psState, RENAME_STATE *psRename, const ARG *psArg)
{
    for (uint32_t uIdx = 0; uIdx < psRename->uCount; uIdx++) {
        if (EqualArgs(&psRename->asList[uIdx], psArg))
            return;
    }
    if (psRename->uCount == psRename->uCapacity) {
        // Starting from an empty list the capacity goes 0, 4, 12, 28; the added 4 gets it off
        // zero.
        uint32_t uNew = psRename->uCapacity * 2 + 4;
        psRename->asList = (ARG *)PoolRealloc(psState, psRename->asList,
                                              psRename->uCapacity * (uint32_t)sizeof(ARG),
                                              uNew * (uint32_t)sizeof(ARG));
        psRename->uCapacity = uNew;
    }
    psRename->asList[psRename->uCount++] = *psArg;
}

/* The order of two instructions of one block: order numbers run round a
 * circle from the block's base. */
int32_t OrderInBlock(const INST *psA, const INST *psB)
{
    // Negative means psA comes first, zero that both are the same position. The base is taken from
    // psA's block alone, so both instructions must be in that block for the answer to mean
    // anything.
    return GetListEntryOrder(psA->psBlock->sInstList.uBaseOrder, psA->sBlockListLink.uPosition,
                             psB->sBlockListLink.uPosition);
}

// The first instruction sets both ends, later ones push an end outwards. Instructions at places 5,
// 2 and 9 leave a range from 2 to 9. CanRenameOne checks the block before each call, as the
// comparison requires.
void WidenRange(RENAME_STATE *psRename, INST *psInst)
{
    if (psRename->psRangeFirst == NULL || OrderInBlock(psInst, psRename->psRangeFirst) < 0)
        psRename->psRangeFirst = psInst;
    if (psRename->psRangeLast == NULL || OrderInBlock(psInst, psRename->psRangeLast) > 0)
        psRename->psRangeLast = psInst;
}

/* Whether every use and definition of the temporary lies in the block before psInst. */
bool AllRefsBefore(COMPILER_STATE *psState, const ARG *psArg, const INST *psInst)
{
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, psArg, &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const INST *psRef = UseDefGetInst(sIter.psCurrent);
        if (psRef == NULL || psRef->psBlock != psInst->psBlock || OrderInBlock(psRef, psInst) >= 0)
            return false;
    }
    return true;
}

// Decides whether one temporary can take the name of the move's destination, looking at its
// definition and at each of its uses. It changes no instruction, but it can lengthen the rename
// list and widen the range, so its verdict is complete only once the caller has worked through the
// whole list.
bool CanRenameOne(COMPILER_STATE *psState, INST *psMove, RENAME_STATE *psRename, const ARG *psT)
{
    const ARG *psD = &psMove->asDest[0];
    bool bDestTemp = psD->uType == QLU_REGTYPE_TEMP;
    uint32_t uDefIdx = 0;
    INST *psDef = GetRegisterDefInst(psState, psT->uType, psT->uNumber, &uDefIdx);
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psT->uType, psT->uNumber);
    if (psChain == NULL || psChain->psDef == NULL)
        return true;
    if (psDef == NULL || psChain->psDef->eType != DEF_TYPE_INST ||
        !CanUseDestArg(psState, psDef, uDefIdx, psD))
        return false;
    uint32_t uFlags = g_psInstDesc[psDef->eOpcode].uFlags;
    // Opcodes with these flags qualify only with a single destination: one with four is refused
    // even for destination 0. An ordinary opcode may have several, but only destination 0 can be
    // renamed.
    if ((uFlags & (DESC_FLAGS_TEXTURESAMPLE | DESC_FLAGS_MULTIREGDEST)) != 0) {
        if (psDef->uDestCount != 1)
            return false;
    } else if (psDef->eOpcode == IFITERATION || psDef->eOpcode == IFITERATIONP) {
        if (psDef->uDestCount >= 2 || (psState->uFlags2 & QLU_FLAGS2_SWITCHES_LOWERED) != 0)
            return false;
    } else if (uDefIdx != 0) {
        return false;
    }
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0 && bDestTemp) {
        VREGISTER *psTReg = GetVRegister(psState, psT->uType, psT->uNumber);
        VREGISTER *psDReg = GetVRegister(psState, psD->uType, psD->uNumber);
        // The two temporaries become one, so some hardware register must suit both. Masks 0x0F and
        // 0xF0 have no bit in common and are refused; 0x0F and 0x3C share 0x0C and pass.
        if ((psTReg->sValidHwRegisterMask & psDReg->sValidHwRegisterMask) == 0 ||
            FindRegisterGroup(psState, psT->uNumber) != NULL)
            return false;
    }
    if (psDef->psBlock != psMove->psBlock)
        return false;
    if (!bDestTemp) {
        if (psDef->eOpcode == IPHI)
            return false;
        const ARG *psOld = psDef->apsOldDest[uDefIdx];
        if (psOld != NULL) {
            if (psOld->uType != QLU_REGTYPE_TEMP || !AllRefsBefore(psState, psOld, psDef))
                return false;
            AddToRenameList(psState, psRename, psOld);
        }
        WidenRange(psRename, psDef);
    }
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        // Uses outside this range of types are not made by an instruction, so they have no place
        // in the block that could be compared with the move.
        if (psUse->eType < USE_TYPE_FIRSTINSTUSE || psUse->eType > USE_TYPE_LASTINSTUSE)
            return false;
        INST *psUser = psUse->u.psInst;
        // The move's own read vanishes together with the move, so it must not count against the
        // rename.
        if (psUser == psMove && psUse->eType == USE_TYPE_SRC && psUse->uLocation == 0)
            continue;
        if (psUser->psBlock != psMove->psBlock || (!bDestTemp && psUser->eOpcode == IPHI))
            return false;
        if (psUse->eType == USE_TYPE_SRC) {
            uint32_t uArg = psUse->uLocation;
            if (uArg < psUser->sArgGrouped.uLength && GetBit(psUser->sArgGrouped.puVec, uArg))
                return false;
            if (psD->uType != QLU_REGTYPE_REGARRAY &&
                !CanUseSrc(psState, psUser, uArg, psD->uType, psD->uNumber))
                return false;
        } else if (psUse->eType == USE_TYPE_OLDDEST) {
            const ARG *psUserDest = &psUser->asDest[psUse->uLocation];
            // An instruction that keeps T as its old value has to produce its result in the same
            // register, so its destination must be renamed as well. With a temporary as the new
            // name that would give the temporary two definitions, which SSA form forbids; hence
            // the refusal.
            if (bDestTemp || psUserDest->uType != QLU_REGTYPE_TEMP)
                return false;
            AddToRenameList(psState, psRename, psUserDest);
        }
        if (!bDestTemp)
            WidenRange(psRename, psUser);
    }
    return true;
}

/* Whether the instruction reads a register that may overlap psArg's. */
bool InstReadsArg(COMPILER_STATE *psState, const INST *psInst, const ARG *psArg)
{
    INDEX_DETAILS sArgDetails = {psArg, NULL, 4, 1, 1};
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
        INDEX_DETAILS sSrc;
        GetSrcIndexDetails(psState, psInst, uArg, &sSrc);
        if (ArgRefsOverlap(psState, &sSrc, &sArgDetails))
            return true;
    }
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psOld = psInst->apsOldDest[uDest];
        // An instruction that may leave its destination unwritten reads the old value implicitly,
        // so old destinations count as reads. They are matched by equality, the sources above by
        // overlap.
        if (psOld != NULL && EqualArgs(psOld, psArg))
            return true;
    }
    return false;
}

/* Nothing in the range but the move writes the destination, and only the move and the range's
 * first instruction read it. */
bool RangeLeavesDestAlone(COMPILER_STATE *psState, INST *psMove, const RENAME_STATE *psRename)
{
    // With the move itself included the range has both ends set, and the loop below, which stops
    // only at psRangeLast, is sure to reach it.
    WidenRange((RENAME_STATE *)psRename, psMove);
    INDEX_DETAILS sDetails = {&psMove->asDest[0], NULL, 4, 1, 1};
    for (INST *psInst = psRename->psRangeFirst;; psInst = GetNextInst(psInst)) {
        if (psInst != psMove) {
            if (InstDestOverlapsArgRef(psState, psInst, &sDetails))
                return false;
            // The first instruction may read the destination because it does so before anything in
            // the range has written it. T = D + 1 followed by D = T can become D = D + 1. A read
            // further down would see the new value instead of the old one.
            if (psInst != psRename->psRangeFirst &&
                InstReadsArg(psState, psInst, &psMove->asDest[0]))
                return false;
        }
        if (psInst == psRename->psRangeLast)
            return true;
    }
}

} // namespace

// The reverse of PropagateMoveSource: T = A + B, C = T * 2, D = T becomes D = A + B, C = D * 2.
// This helps when the destination's readers cannot be redirected, as with a fixed output register.
// Call it with bCheckOnly first and commit only after true; the commit frees the move.
bool RenameSourceDefsToMoveDest(COMPILER_STATE *psState, INST *psMove, bool bCheckOnly)
{
    QLU_ASSERT(psState, !IsPredicated(psMove));
    if (psMove->asArg[0].uType != QLU_REGTYPE_TEMP)
        return false;
    RENAME_STATE sRename = {};
    AddToRenameList(psState, &sRename, &psMove->asArg[0]);
    bool bOk = true;
    // The list can grow while it is walked, since CanRenameOne adds registers that must share the
    // new name. The entry is copied out because that growth may relocate the array.
    for (uint32_t uIdx = 0; uIdx < sRename.uCount && bOk; uIdx++) {
        ARG sT = sRename.asList[uIdx];
        bOk = CanRenameOne(psState, psMove, &sRename, &sT);
    }
    // A temporary has no other writer, so only a destination of another type needs the scan for
    // interfering reads and writes.
    if (bOk && psMove->asDest[0].uType != QLU_REGTYPE_TEMP)
        bOk = RangeLeavesDestAlone(psState, psMove, &sRename);
    QLU_ASSERT(psState, bOk || bCheckOnly);
    if (bOk && !bCheckOnly) {
        ARG sDest = psMove->asDest[0];
        // The move gives up the destination before another instruction receives it, so that the
        // register does not have two definitions at once. Its value is saved in sDest beforehand.
        ClearDest(psState, psMove, 0);
        for (uint32_t uIdx = 0; uIdx < sRename.uCount; uIdx++) {
            ARG sT = sRename.asList[uIdx];
            uint32_t uDefIdx = 0;
            INST *psDef = GetRegisterDefInst(psState, sT.uType, sT.uNumber, &uDefIdx);
            if (psDef != NULL) {
                SetDestFromArg(psState, psDef, uDefIdx, &sDest);
                MoveDestSrcDefSet(psState, psDef, uDefIdx, psMove, 0);
            }
            ReplaceAllUsesOfRegister(psState, &sT, &sDest, NULL, NULL);
        }
        ClearDestSrcDefSet(psState, psMove, 0);
        RemoveAndFreeInst(psState, psMove);
    }
    PoolFree(psState, (void **)&sRename.asList, sRename.uCapacity * (uint32_t)sizeof(ARG));
    return bOk;
}

/* ---- The register moves ---- */

namespace {

/* The move becomes IUNINIT of its destination and is eliminated as such. */
void BecomeUninit(COMPILER_STATE *psState, INST *psMove, WEAK_REF_LIST *psWorkList)
{
    // The opcode must be changed first, because EliminateUninitInst asserts it. If that function
    // declines, the instruction remains as IUNINIT.
    SetOpcode(psState, psMove, IUNINIT);
    EliminateUninitInst(psState, psMove, psWorkList);
}

/* A predicated move whose old value O is written by an instruction under the opposite
 * predicate: the pair merges into that instruction. */
bool MergeComplementaryMove(COMPILER_STATE *psState, INST *psMove)
{
    // The caller must have made sure that the move has an old destination. Take X: if p, O = a +
    // b, and the move: if not p, D = S, else D = O. Then D is a + b under p and S otherwise, which
    // X can deliver alone once S is its old value.
    const ARG *psD = &psMove->asDest[0];
    const ARG *psO = psMove->apsOldDest[0];
    const ARG *psS = &psMove->asArg[0];
    if (psD->uType != QLU_REGTYPE_TEMP || psO->uType != QLU_REGTYPE_TEMP)
        return false;
    uint32_t uX = 0;
    INST *psX = GetRegisterDefInst(psState, psO->uType, psO->uNumber, &uX);
    if (psX == NULL || !PredicatesComplementary(psX, psMove))
        return false;
    const ARG *psOX = psX->apsOldDest[uX];
    // Where X does not execute, O keeps its old value, which is S here, and where X executes, the
    // move does not and D takes O. Either way D and O are equal.
    if (psOX != NULL && EqualArgs(psOX, psS) && IsSSAData(psState, psMove, psS)) {
        /* D always holds O's value. */
        ARG sD = *psD, sO = *psO;
        if (UseDefCanReplaceRegister(psState, &sD, &sO)) {
            ReplaceAllUsesOfTemp(psState, &sD, &sO);
        } else {
            // When the uses of D cannot be redirected, a copy from O takes over the definition of
            // D, placed directly before the move that is about to be freed.
            INST *psCopy = CreateMoveTakingDest(psState, &sO, psMove);
            InsertInstBefore(psState, psMove->psBlock, psCopy, psMove);
        }
        TransferDestSrcDefSetToArgDef(psState, psMove, 0, &sO);
        RemoveAndFreeInst(psState, psMove);
        return true;
    }
    if (psOX != NULL) {
        INST *psOnly = NULL;
        uint32_t eUse = 0, uLoc = 0;
        // X already keeps some other value where it does not execute, and replacing it would
        // change O for every reader. That is acceptable only if the move is the sole reader and
        // uses O as its old value, the case in which the move overwrites it with S.
        if (GetOnlyInstUse(psState, psO, &eUse, &uLoc) != psMove || eUse != USE_TYPE_OLDDEST ||
            uLoc != 0)
            return false;
        (void)psOnly;
    }
    if (!IsSSAData(psState, psMove, psS))
        return false;
    if (psS->uType == QLU_REGTYPE_TEMP) {
        INST *psSDef = GetRegisterDefInst(psState, psS->uType, psS->uNumber, NULL);
        // X is about to read S, so S must be computed before X on every path. A definition
        // standing between X and the move, or X itself, is too late.
        if (psSDef == psX || (psSDef != NULL && !InstDominates(psState, psSDef, psX)))
            return false;
    }
    /* X now merges S in where it does not execute; O equals D and the second IMOV pass
     * removes the move. */
    SetOldDest(psState, psX, uX, psS);
    MoveDestSrcDefSet(psState, psX, uX, psMove, 0);
    // The move is still in place at this point although the result is true. On the next visit X's
    // old value equals S, so the first case above applies and removes it.
    return true;
}

} // namespace

// True means that something was changed, not that the move is gone: it may remain as IUNINIT, or
// after a merge wait for a second visit. It may equally have been freed, so callers must not touch
// psMove after true. The attempts run from whole-register replacement, through rewriting the
// readers one by one, to renaming the definitions.
bool EliminateMove(COMPILER_STATE *psState, INST *psMove, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psMove->eOpcode == IMOV && psMove->uDestCount == 1);
    const ARG *psS = &psMove->asArg[0];
    bool bPredicated = IsPredicated(psMove);
    if (!bPredicated && psS->uType == QLU_REGTYPE_UNINITIALIZED) {
        BecomeUninit(psState, psMove, psWorkList);
        return true;
    }
    if (bPredicated) {
        // If no reader looks at the destination where the predicate fails, the old value is never
        // seen and is dropped, which removes a dependency.
        if (psMove->apsOldDest[0] != NULL && !DestHasUseOutsidePredicate(psState, psMove, 0))
            SetOldDest(psState, psMove, 0, NULL);
        if (psS->uType == QLU_REGTYPE_UNINITIALIZED) {
            if (psMove->apsOldDest[0] == NULL) {
                BecomeUninit(psState, psMove, psWorkList);
            } else {
                // Where the predicate holds the result may be anything, so the old value serves in
                // both cases and plain moves of it take over. They are made from psMove, hence
                // before it is freed.
                ExpandOldDestsToMoves(psState, psMove, psWorkList);
                RemoveMove(psState, psMove);
            }
            return true;
        }
        if (psMove->apsOldDest[0] != NULL)
            return MergeComplementaryMove(psState, psMove);
        return false;
    }
    const ARG *psD = &psMove->asDest[0];
    if (EqualArgs(psD, psS)) {
        QLU_ASSERT(psState, InSSA(psState));
        RemoveMove(psState, psMove);
        return true;
    }
    // Between two temporaries that may stand for each other, all uses are replaced at once and no
    // reader has to be checked singly.
    if (psD->uType == QLU_REGTYPE_TEMP && psS->uType == QLU_REGTYPE_TEMP &&
        UseDefCanReplaceRegister(psState, psD, psS)) {
        QLU_ASSERT(psState, InSSA(psState));
        ARG sD = *psD, sS = *psS;
        ReplaceAllUsesOfRegister(psState, &sD, &sS, &psMove->sSrcPosition, psWorkList);
        PropagateSrcDefSetToSourceDef(psState, psMove);
        RemoveAndFreeInst(psState, psMove);
        return true;
    }
    // After a true result the move is freed, and psD and psS, which point into it, must not be
    // read again.
    if (psD->uType != QLU_REGTYPE_REGARRAY && PropagateMoveSource(psState, psMove, psWorkList))
        return true;
    if (RenameSourceDefsToMoveDest(psState, psMove, true)) {
        RenameSourceDefsToMoveDest(psState, psMove, false);
        return true;
    }
    return false;
}

void EliminateMoveInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    EliminateMove(psState, psInst, psWorkList);
}

void TryEliminateFMOV(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMOV);
    /* A constant source or one without modifier makes a plain move. */
    SimplifyFMOVCore(psState, psInst);
    // The opcode is read again because SimplifyFMOVCore may have changed it. A move that keeps a
    // modifier can only be pushed forward into its readers; renaming the definition of its source
    // would lose the modifier.
    if (psInst->eOpcode == IMOV)
        EliminateMove(psState, psInst, psWorkList);
    else if (!IsPredicated(psInst))
        PropagateMoveSource(psState, psInst, psWorkList);
}

/* ---- Store-to-load forwarding of register-array elements ---- */

namespace {

// NULL stands for an element whose value is unknown and is accepted. The map entry itself still
// holds the freed pointer, so the caller must overwrite it or destroy the map.
void FreeForwardedValue(void *pvState, void *pvValue)
{
    if (pvValue != NULL)
        PoolFree((COMPILER_STATE *)pvState, &pvValue, sizeof(ARG));
}

void DiscardArrayMap(COMPILER_STATE *psState, void **apvArrayMaps, uint32_t uArray)
{
    if (apvArrayMaps[uArray] != NULL)
        RBTree_DestroyWithCallback(psState, (RBTREE *)apvArrayMaps[uArray], FreeForwardedValue,
                                   psState);
    // The slot is cleared so that the next known store starts a new map instead of reaching the
    // destroyed one.
    apvArrayMaps[uArray] = NULL;
}

// Records what an array element holds, or with a NULL psValue that it is no longer known. Maps are
// created on the first known value, so forgetting something in an array without a map costs
// nothing.
void SetForwardedValue(COMPILER_STATE *psState, void **apvArrayMaps, uint32_t uArray,
                       uint32_t uOffset, const ARG *psValue)
{
    if (apvArrayMaps[uArray] == NULL) {
        if (psValue == NULL)
            return;
        apvArrayMaps[uArray] = IntermediateRegisterMapCreate(psState);
    }
    RBTREE *psMap = (RBTREE *)apvArrayMaps[uArray];
    void *pvOld = IntermediateRegisterMapGet(psMap, uOffset);
    FreeForwardedValue(psState, pvOld);
    ARG *psCopy = NULL;
    if (psValue != NULL) {
        // The map owns a copy, so the recorded value does not depend on the operand of the store
        // staying as it is.
        psCopy = (ARG *)PoolAlloc(psState, sizeof(ARG));
        *psCopy = *psValue;
    }
    IntermediateRegisterMapSet(psState, psMap, uOffset, psCopy);
}

bool IsArrayArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_REGARRAY || psArg->uType == QLU_REGTYPE_WHOLEARRAY;
}

} // namespace

// Walks one block forwards and keeps the last known value of each array element. After A[3] = t7,
// a read u = A[3] becomes the move u = t7, left for move elimination. apvArrayMaps needs
// uNumVecArrayRegs entries, each a map or NULL, and all are NULL again on return.
void ForwardRegArrayElementStores(COMPILER_STATE *psState, CODEBLOCK *psBlock, void **apvArrayMaps)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (psInst->eOpcode == ILMWRITE) {
            QLU_ASSERT(psState, psInst->uDestCount == 1);
            const ARG *psElem = &psInst->asDest[0];
            QLU_ASSERT(psState, psElem->uNumber < psState->uNumVecArrayRegs);
            // A predicated store may leave the element as it was, and a source that is not SSA
            // data may be overwritten before the load. Either way the earlier value must be
            // forgotten too, so NULL is recorded instead of skipping the store.
            bool bKnown = !IsPredicated(psInst) && IsSSAData(psState, psInst, &psInst->asArg[0]);
            SetForwardedValue(psState, apvArrayMaps, psElem->uNumber, psElem->uArrayOffset,
                              bKnown ? &psInst->asArg[0] : NULL);
            continue;
        }
        if (psInst->eOpcode == ILMREAD) {
            QLU_ASSERT(psState, psInst->uArgumentCount == 1);
            const ARG *psElem = &psInst->asArg[0];
            QLU_ASSERT(psState, psElem->uNumber < psState->uNumVecArrayRegs);
            RBTREE *psMap = (RBTREE *)apvArrayMaps[psElem->uNumber];
            const ARG *psValue =
                psMap != NULL ? (const ARG *)IntermediateRegisterMapGet(psMap, psElem->uArrayOffset)
                              : NULL;
            if (psValue != NULL) {
                ARG sValue = *psValue;
                SetOpcode(psState, psInst, IMOV);
                SetSrcFromArg(psState, psInst, 0, &sValue);
            }
            continue;
        }
        /* Any other write into an array forgets what was known of it. */
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            if (IsArrayArg(psDest)) {
                QLU_ASSERT(psState, psDest->uNumber < psState->uNumVecArrayRegs);
                DiscardArrayMap(psState, apvArrayMaps, psDest->uNumber);
            }
        }
    }
    // What was learned holds only along this block, since another block can be entered from
    // elsewhere, so nothing is carried over.
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++)
        DiscardArrayMap(psState, apvArrayMaps, uArray);
}

/* ---- Drivers ---- */

namespace {

/* The register-move handlers are the simplifiers of their opcodes; the row runs them without a
 * work list. */
typedef void (*PFN_MOVE_ELIM_HANDLER)(COMPILER_STATE *psState, INST *psInst,
                                      WEAK_REF_LIST *psWorkList);

struct MOVE_ELIM_HANDLER {
    uint32_t eOpcode;
    PFN_MOVE_ELIM_HANDLER pfnHandler;
    // Zero makes the row drop out when bLimitedMoveElimination is set.
    uint8_t bAlways;
    uint8_t bSkipIfStrictFPMath;
};

// The three wrappers only adapt functions without a work list to the handler signature.
void RowPCKF16F32(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *)
{
    FoldPCKF16F32Unpacks(psState, psInst);
}
void RowShaderGroup(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *)
{
    FoldShaderGroupTest(psState, psInst);
}
void RowPHI(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *)
{
    TryFoldPHIOfConstants(psState, psInst);
}

/* clang-format off */
const MOVE_ELIM_HANDLER g_asMoveElimHandlers[] = {
    /* opcode        handler              always  skip if strict FP */
    {IMOV,           EliminateMoveInst,   1,      0},
    {IMOVPRED,       TryEliminateMOVP,    1,      0},
    {IFMOV,          TryEliminateFMOV,    1,      0},
    /* The first IMOV pass can leave a move that only a second pass removes. */
    {IMOV,           EliminateMoveInst,   1,      0},
    {IPCKF16F32,     RowPCKF16F32,        1,      1},
    {ISHADERGROUP,   RowShaderGroup,      0,      0},
    {IUNINIT,        EliminateUninitInst, 0,      0},
    {IPHI,           RowPHI,              0,      0},
};
/* clang-format on */

void RunMoveElimHandler(COMPILER_STATE *psState, INST *psInst, void *pvHandler)
{
    ((const MOVE_ELIM_HANDLER *)pvHandler)->pfnHandler(psState, psInst, NULL);
}

} // namespace

// Each row visits all instructions of its opcode before the next row starts, so table order is
// pass order. An IFMOV reduced to IMOV but not removed is met again by the second IMOV row. The
// control flow is tidied once at the end, as replaced predicates may have settled branches.
void EliminateMoves(COMPILER_STATE *psState)
{
    for (const MOVE_ELIM_HANDLER &sRow : g_asMoveElimHandlers) {
        if (!sRow.bAlways && psState->bLimitedMoveElimination)
            continue;
        if (sRow.bSkipIfStrictFPMath && (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0)
            continue;
        ForEachInstWithOpcode(psState, sRow.eOpcode, RunMoveElimHandler, (void *)&sRow);
    }
    CleanupAllCFGs(psState);
}

namespace {

/* One queued instruction, unmarked; a move among them is eliminated. */
void FinishQueuedMove(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psArithList)
{
    // Whoever queues an instruction must set this mark. Clearing it first lets the instruction be
    // queued again.
    QLU_ASSERT(psState, GetBit(psInst->auFlag, INST_LOCAL0));
    SetBit(psInst->auFlag, INST_LOCAL0, false);
    /* Only a constant source can make the readers foldable. */
    uint32_t eSrcType =
        psInst->uArgumentCount > 0 ? psInst->asArg[0].uType : (uint32_t)QLU_REGTYPE_UNDEF;
    // The source type is read before the move is finished, because afterwards the instruction may
    // no longer exist.
    WEAK_REF_LIST *psPassOn =
        eSrcType == QLU_REGTYPE_IMMEDIATE || eSrcType == QLU_REGTYPE_SPECIAL_CONSTANT ? psArithList
                                                                                      : NULL;
    if (psInst->eOpcode == IMOVPRED)
        psPassOn = NULL;
    // An instruction that has stopped being a move since it was queued is only unmarked.
    if (psInst->eOpcode == IMOV || psInst->eOpcode == IFMOV || psInst->eOpcode == IMOVPRED)
        FinishAsMove(psState, psInst, psPassOn);
}

} // namespace

// Empties the list. Entries that yield no instruction are passed over, and psArithList may be NULL
// if the readers are not to be simplified afterwards.
void EliminateMovesFromWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psMoveList,
                                WEAK_REF_LIST *psArithList)
{
    INST *psInst = NULL;
    CODEBLOCK *psBlock = NULL;
    while (WeakRefListPop(psState, psMoveList, &psInst, &psBlock)) {
        if (psInst != NULL)
            FinishQueuedMove(psState, psInst, psArithList);
    }
}

/*
 * Finishing a move frees that move and no other instruction: its readers are rewritten, the
 * definitions of its source renamed, and whatever that leaves foldable waits on the arithmetic
 * list. So instructions queued by a pass that frees none of them before this runs stay valid
 * to the end of the array, and need no weak reference each (a record on fresh memory, linked
 * into the instruction's last line and unlinked again).
 */
namespace {

/* In a large program the queued moves, their operands, their neighbours in the block and the
 * chains of their registers lie out of the caches. From the array the walk can ask for a move
 * some turns ahead (its first lines, and the last, which points to the opcode-list node its free
 * unlinks), for the operands, block neighbours and opcode-list node of a nearer one, and for the
 * chains of the next, so that their loads overlap. Each entry ahead is still allocated (no move is
 * freed before its turn), and what is asked for is only a hint. */
__attribute__((always_inline)) inline void PrefetchQueuedMovesAhead(INST *const *apsMoves,
                                                                    size_t uCount, size_t uAt)
{
    // The distances build on each other. Move 12 has its own lines requested at turn 0, its
    // operands at turn 6 and its chains at turn 10, since each step reads pointers that the one
    // before has brought in.
    const size_t INST_AHEAD = 12, RECORDS_AHEAD = 6, CHAIN_AHEAD = 2;
    // The bound is tested by adding to uAt; uCount - INST_AHEAD would wrap round to a huge value
    // for a list of fewer than 12 moves.
    if (uAt + INST_AHEAD < uCount) {
        const INST *psInst = apsMoves[uAt + INST_AHEAD];
        PrefetchLines(psInst, offsetof(INST, apsOldDest));
        PrefetchLines(&psInst->psOpcodeNode, sizeof(psInst->psOpcodeNode));
    }
    if (uAt + RECORDS_AHEAD < uCount) {
        const INST *psInst = apsMoves[uAt + RECORDS_AHEAD];
        PrefetchLines(psInst->asDest, sizeof(ARG));
        PrefetchLines(psInst->asArg, sizeof(ARG));
        PrefetchLines(psInst->asDestUseDef, sizeof(USEDEF));
        PrefetchLines(psInst->asArgUseDef, sizeof(USEDEF));
        PrefetchLines(psInst->sBlockListLink.sEntry.psPrev, sizeof(QLU_LIST_ENTRY));
        PrefetchLines(psInst->sBlockListLink.sEntry.psNext, sizeof(QLU_LIST_ENTRY));
        if (psInst->psOpcodeNode != NULL)
            PrefetchLines(psInst->psOpcodeNode, sizeof(OPCODE_LIST_NODE));
    }
    if (uAt + CHAIN_AHEAD < uCount) {
        const INST *psInst = apsMoves[uAt + CHAIN_AHEAD];
        if (psInst->uDestCount > 0)
            PrefetchLines(psInst->asDest[0].psRegister, sizeof(USEDEF_CHAIN));
        if (psInst->uArgumentCount > 0)
            PrefetchLines(psInst->asArg[0].psRegister, sizeof(USEDEF_CHAIN));
    }
}

} // namespace

// Each entry must carry the INST_LOCAL0 mark and appear once: on a second turn it would be
// unmarked or already freed. Simplification waits until all moves are done, because it may free
// instructions that the array still points to.
void EliminateQueuedMovesAndSimplify(COMPILER_STATE *psState, INST *const *apsMoves, size_t uCount)
{
    WEAK_REF_LIST sArithList = {};
    for (size_t uAt = 0; uAt < uCount; uAt++) {
        PrefetchQueuedMovesAhead(apsMoves, uCount, uAt);
        FinishQueuedMove(psState, apsMoves[uAt], &sArithList);
    }
    ProcessArithSimpWorkList(psState, &sArithList, false);
}

namespace {

/* The rows of the handler table whose opcodes the work-list driver takes, in table order, over
 * the moves of one block. The moves go through a weak-reference work list because a handler can
 * free another instruction of the block, which a plain walk of the block would then touch. */
void EliminateMovesInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    for (const MOVE_ELIM_HANDLER &sRow : g_asMoveElimHandlers) {
        // Only the opcode column is used here; the work itself goes through FinishQueuedMove. As
        // IMOV has two rows, the plain moves of the block are gathered and tried twice.
        if (sRow.eOpcode != IMOV && sRow.eOpcode != IMOVPRED && sRow.eOpcode != IFMOV)
            continue;
        // Each row gathers its moves anew and completes the walk before the first one is
        // eliminated, so the second IMOV row also picks up moves that the rows in between have
        // produced.
        WEAK_REF_LIST sMoves = {};
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            if (psInst->eOpcode != sRow.eOpcode)
                continue;
            SetBit(psInst->auFlag, INST_LOCAL0, true);
            WeakRefListAddInst(psState, &sMoves, psInst);
        }
        EliminateMovesFromWorkList(psState, &sMoves, NULL);
    }
}

} // namespace

/* The conversions of outputs and inputs leave moves whose source and destination meet in one
 * block; each block's moves are tried where they stand, and replaced predicates can make
 * branches constant. */
void EliminateBlockMoves(COMPILER_STATE *psState)
{
    ForEachBlockInProgram(psState, NULL, EliminateMovesInBlock, false, NULL);
    CleanupAllCFGs(psState);
}

// The counterpart of EliminateQueuedMovesAndSimplify for instructions held by weak references, for
// callers that may free queued instructions before this runs.
void EliminateMovesAndSimplify(COMPILER_STATE *psState, WEAK_REF_LIST *psMoveList)
{
    WEAK_REF_LIST sArithList = {};
    EliminateMovesFromWorkList(psState, psMoveList, &sArithList);
    ProcessArithSimpWorkList(psState, &sArithList, false);
}
