/*
 * Constants moved from index arithmetic into the static offsets and strides of
 * the instructions that use the index, so the add or multiply can go.
 */
#include "opt/constdist.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/simplifiers.h"
#include "usedef.h"

namespace {

/* Where the index sits among the users' sources. */
enum : uint32_t {
    LDSTARRAY_INDEX_ARGINDEX = 0,
    LOADCONST_STATIC_OFFSET_ARGINDEX = 1,
    LOADCONST_DYNAMIC_OFFSET_ARGINDEX = 2,
};

/* A register-array offset the narrow encoding of an indexed access can hold. */
constexpr uint64_t MAX_NARROW_ARRAY_OFFSET = 255;

// An instruction without a predicate reports QLU_UNDEF as the predicate number. The negation is
// ignored, since either sense makes the write conditional.
bool HasPredicate(const INST *psInst)
{
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);
    return uPredNum != QLU_UNDEF;
}

// A register array keeps its number and moves the offset inside it, so offset 3 moved by 2 becomes
// 5. For other register types the number itself moves, so register 10 becomes 12.
void MoveStaticLocation(COMPILER_STATE *psState, ARG *psArg, uint32_t uRegisters)
{
    if (psArg->uType == QLU_REGTYPE_REGARRAY)
        psArg->uArrayOffset += uRegisters;
    else
        *psArg = MakeArg(psState, psArg->uType, psArg->uNumber + uRegisters);
}

/*
 * Walks the source uses of the instruction's temporary destination in chain
 * order; every use that bFolds(user, location) took over is redirected to one
 * new temporary, made at the first. False when none was.
 */
template <typename FOLD>
bool RedirectFoldedUses(COMPILER_STATE *psState, const INST *psInst, FOLD bFolds, ARG *psTemp)
{
    if (psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return false;
    // Only the first destination is followed; uses of a second result are left alone.
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, psInst->asDest[0].uNumber);
    if (psChain == NULL)
        return false;
    bool bMade = false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        // The type test comes first, so the callback sees source uses only. bFolds edits the user
        // as it answers: a true answer must be followed by the redirect below, or the user would
        // apply the constant twice.
        if (psUse->eType != USE_TYPE_SRC || !bFolds(psUse->u.psInst, psUse->uLocation))
            continue;
        // psTemp is written only once a fold has succeeded, so callers may read it only when the
        // result is true.
        if (!bMade) {
            *psTemp = MakeNewTempArg(psState);
            bMade = true;
        }
        // Uses that refused the fold stay on the old register, which is why the original
        // instruction is left in place with its full result.
        UseDefReplaceRegister(psState, psUse, psTemp);
    }
    return bMade;
}

/* Folds the addend b into an indexed register access; false when the access cannot take it. */
bool FoldAddendIntoIdxRW(COMPILER_STATE *psState, INST *psUser, uint64_t u64Addend)
{
    const IDXRW_PARAMS *psParams = psUser->u.psIdxRW;
    // A load reads the indexed registers as its first source, a store writes them as its first
    // destination.
    ARG *psIndexed = psUser->eOpcode == IIDXLOAD ? &psUser->asArg[0] : &psUser->asDest[0];
    if (!psParams->bWideArrayOffset && psIndexed->uType == QLU_REGTYPE_REGARRAY &&
        u64Addend + psIndexed->uArrayOffset > MAX_NARROW_ARRAY_OFFSET)
        return false;
    // The index counts copy-size units while the static location counts whole registers. With a
    // copy size of 2 bytes, an addend of 6 is 12 bytes or 3 registers, but an addend of 3 is 6
    // bytes and is refused.
    uint64_t u64Bytes = u64Addend * GetIdxRWCopySize(psState, psUser);
    if (u64Bytes % LONG_SIZE != 0 || u64Bytes / LONG_SIZE > UINT32_MAX)
        return false;
    uint32_t uRegisters = (uint32_t)(u64Bytes / LONG_SIZE);
    MoveStaticLocation(psState, psIndexed, uRegisters);
    // The old destination names the contents that remain when the store does not write, so it has
    // to move by the same distance as the destination.
    if (psUser->eOpcode == IIDXSTORE && psUser->apsOldDest != NULL && psUser->apsOldDest[0] != NULL)
        MoveStaticLocation(psState, psUser->apsOldDest[0], uRegisters);
    QLU_ASSERT(psState,
               psParams->uIndexAlignment != 0 && u64Addend % psParams->uIndexAlignment == 0);
    return true;
}

bool FoldAddendIntoLoadConst(COMPILER_STATE *psState, INST *psUser, uint64_t u64Addend)
{
    uint32_t uStatic;
    QLU_ASSERT(psState,
               IsImmediateSrc(psState, &psUser->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX], &uStatic));
    // The static offset is in dwords and the stride in bytes, so the sum is made in bytes. Static
    // offset 5, addend 2 and stride 16 give 20 + 32 = 52 bytes, which is stored as 13 dwords.
    uint64_t u64Bytes = 4ull * uStatic + u64Addend * psUser->u.psLoadConst->uStride;
    // A sum that is not a whole number of dwords, or does not fit the 32-bit field, is refused
    // before anything in the load has changed.
    if (u64Bytes % LONG_SIZE != 0 || u64Bytes / LONG_SIZE > UINT32_MAX)
        return false;
    uint32_t uDwords = (uint32_t)(u64Bytes / LONG_SIZE);
    SetSrc(psState, psUser, LOADCONST_STATIC_OFFSET_ARGINDEX, QLU_REGTYPE_IMMEDIATE, uDwords);
    // The offset is held both as a source and in the parameter block; both are written so that
    // they agree.
    psUser->u.psLoadConst->uOffset = uDwords;
    return true;
}

/* Whether the use of the index by psUser absorbed the addend. */
bool FoldAddendIntoUser(COMPILER_STATE *psState, INST *psUser, uint32_t uLocation,
                        uint64_t u64Addend)
{
    switch (psUser->eOpcode) {
    case IIDXLOAD:
    case IIDXSTORE:
        // The same temporary may also be another source of the user, such as a stored value, so
        // the position is checked before the fold edits anything.
        return uLocation == IDXRW_INDEX_ADDR_ARGINDEX &&
               FoldAddendIntoIdxRW(psState, psUser, u64Addend);
    case ILDARR:
    case ISTARR:
        if (uLocation != LDSTARRAY_INDEX_ARGINDEX)
            return false;
        // The static offset counts components, so the addend is scaled by the stride: addend 3
        // with stride 4 adds 12.
        psUser->u.psLdStArray->uStaticOffset +=
            (uint32_t)u64Addend * psUser->u.psLdStArray->uRelativeStrideInComponents;
        return true;
    case ILOADCONST:
        return uLocation == LOADCONST_DYNAMIC_OFFSET_ARGINDEX &&
               FoldAddendIntoLoadConst(psState, psUser, u64Addend);
    default:
        return false;
    }
}

// Indexed register accesses, which can take an addend, fall to the default here and keep reading
// the product.
bool FoldMultiplierIntoUser(INST *psUser, uint32_t uLocation, uint32_t uMultiplier)
{
    switch (psUser->eOpcode) {
    case ILOADCONST:
        if (uLocation != LOADCONST_DYNAMIC_OFFSET_ARGINDEX)
            return false;
        // The address term x × m × stride is unchanged when m moves into the stride: with m = 4, a
        // stride of 4 becomes 16 and the load reads x. The static offset is not scaled by the
        // index and stays as it is.
        psUser->u.psLoadConst->uStride *= uMultiplier;
        return true;
    case ILDARR:
    case ISTARR:
        if (uLocation != LDSTARRAY_INDEX_ARGINDEX)
            return false;
        psUser->u.psLdStArray->uRelativeStrideInComponents *= uMultiplier;
        return true;
    default:
        return false;
    }
}

/* Defines the redirected users' temporary, before the add, as the sum without its constant. */
void DefineAddressWithoutAddend(COMPILER_STATE *psState, INST *psInst,
                                const INTEGER_DATA_TYPE *psType, bool bMad, uint32_t uAddress,
                                const ARG *psTemp)
{
    // The duplicate keeps the two factors with their modifiers and loses the third source, so a ×
    // 8 + 12 leaves a × 8.
    if (bMad) {
        INST *psMul = DuplicateInst(psState, psInst);
        SetOpcodeAndDestCount(psState, psMul, psType->aeArithOpcodes[2], 1);
        SetDestFromArg(psState, psMul, 0, psTemp);
        InsertInstBefore(psState, psInst->psBlock, psMul, psInst);
    } else if (!HasAnySourceModifier(psState, psInst, uAddress)) {
        // An unmodified address is just a copy, which move elimination can then try to remove by
        // letting the users read the address directly.
        INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, psTemp,
                                    &psInst->asArg[uAddress]);
        EliminateMoveInst(psState, psMove, NULL);
    } else {
        // A modified address goes through an arithmetic instruction that carries the modifier
        // along. Without it the users would index with a different value.
        INST *psMove = EmitInst0Src(psState, psInst->psBlock, psInst, psInst,
                                    psType->aeArithOpcodes[0], psTemp);
        CopySrcAndModifier(psState, psMove, 0, psInst, uAddress);
    }
}

} // namespace

void DistributeConstantAddend(COMPILER_STATE *psState, INST *psInst)
{
    bool bMad;
    switch (psInst->eOpcode) {
    case IIADD32:
    case IUADD32:
    case IIADD16:
    case IUADD16:
        bMad = false;
        break;
    case IIMAD32:
    case IUMAD32:
    case IIMAD16:
    case IUMAD16:
        bMad = true;
        break;
    default:
        QLU_ASSERT(psState, !"DistributeConstantAddend: not an add or multiply-add");
        return;
    }
    const INTEGER_DATA_TYPE *psType = GetInstIntegerDataType(psState, psInst);
    bool bSigned = psType->bSigned != 0;
    bool abKnown[4] = {false, false, false, false};
    uint64_t au64Value[4] = {0, 0, 0, 0};
    GetIntegerSrcImmediates(psState, psInst, bSigned, psType->uBitWidth, abKnown, au64Value);
    // The value is judged in the instruction's own signedness: 32 bits all set are -1 and refused
    // when signed, but a large positive number when unsigned.
    auto NonNegative = [&](uint32_t uSrc) {
        return abKnown[uSrc] && !(bSigned && (int64_t)au64Value[uSrc] < 0);
    };

    uint32_t uConst, uAddress = 0;
    // In a multiply-add only source 2 is added; a constant in source 0 or 1 is a factor and does
    // not qualify.
    if (bMad) {
        if (!NonNegative(2))
            return;
        uConst = 2;
    } else if (NonNegative(0)) {
        // When both sources are constants the first is the addend: 3 + 5 folds 3 and leaves 5 as
        // the address.
        uConst = 0;
        uAddress = 1;
    } else if (NonNegative(1)) {
        uConst = 1;
    } else {
        return;
    }
    uint64_t u64Addend = au64Value[uConst];
    // A predicated add may leave its destination unwritten, so its users cannot be assumed to read
    // the sum. This has to be settled before the redirect, which edits users at once.
    if (HasPredicate(psInst))
        return;
    ARG sTemp;
    // With i + 3 read by an ILDARR and by a comparison, the ILDARR takes the 3 and reads the new
    // temporary holding i, while the comparison still reads the sum. The temporary gets its
    // definition only if some user folded.
    if (RedirectFoldedUses(
            psState, psInst,
            [&](INST *psUser, uint32_t uLocation) {
                return FoldAddendIntoUser(psState, psUser, uLocation, u64Addend);
            },
            &sTemp))
        DefineAddressWithoutAddend(psState, psInst, psType, bMad, uAddress, &sTemp);
}

void DistributeMultiplierIntoStride(COMPILER_STATE *psState, INST *psInst)
{
    uint64_t u64Multiplier;
    int32_t iConst = FindIntegerImmediateSrc(psState, psInst, &u64Multiplier);
    ARG sTemp;
    // A negative index means no constant source was found; testing it first keeps the multiplier
    // from being used unset.
    if (iConst < 0 || !RedirectFoldedUses(
                          psState, psInst,
                          [&](INST *psUser, uint32_t uLocation) {
                              // The copy made below is a duplicate of this instruction, predicate
                              // included, so a user must pass this test before it may depend on
                              // the copy. It is asked before the fold because the fold changes the
                              // user's stride.
                              return PredicateContains(psState, psInst, psUser) &&
                                     FoldMultiplierIntoUser(psUser, uLocation,
                                                            (uint32_t)u64Multiplier);
                          },
                          &sTemp))
        return;

    /* The other factor alone: the copy multiplies by 1 and simplifies to a move of it. */
    INST *psOther = DuplicateInst(psState, psInst);
    // Any further destination is dropped, since the original still defines it and the copy is
    // needed only for the new temporary.
    SetDestCount(psState, psOther, 1);
    SetDestFromArg(psState, psOther, 0, &sTemp);
    // For x × 12 the copy becomes x × 1, because the 12 now sits in the users' strides.
    SetSrc(psState, psOther, (uint32_t)iConst, QLU_REGTYPE_IMMEDIATE, 1);
    InsertInstAfter(psState, psInst->psBlock, psOther, psInst);
    WEAK_REF_LIST sWorkList = {NULL, NULL};
    SimplifyIntAddMulMad(psState, psOther, &sWorkList);
    // Simplifying the copy can queue follow-up work on the list, which is processed here before
    // the local list goes out of scope.
    ProcessArithSimpWorkList(psState, &sWorkList, true);
}
