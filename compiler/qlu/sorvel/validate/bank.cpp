/*
 * Source-bank fix-up: every source slot of a hardware instruction reads only
 * some register banks and some source modifiers, and few slots read
 * immediates. Two whole-program passes around shared-register numbering
 * rewrite the sources so that each is readable where it stands, taking the
 * cheapest repair: a hardware constant holding the value, a shared register
 * holding it, an exchange with a commutative partner, and only then a move
 * into a new temporary. Moves of one value are shared through a tree keyed by
 * the value: a move serves the readers shortly after it in its block, and a
 * loop-invariant value is moved once in front of its loop for the whole loop.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/loopanalysis.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/groupbitwise.h"
#include "opt/inthw.h"
#include "opt/licm.h"
#include "opt/liveset.h"
#include "opt/matching.h"
#include "opt/packsimp.h"
#include "opt/pass_services.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"
#include "validate/validate.h"

namespace {

/* How a value travels into a new temporary. */
enum : uint32_t {
    // A copy of the bits as they stand. An immediate with a float modifier also travels this way,
    // because the modifier is first worked into its value.
    MOVE_KIND_PLAIN = 1,
    /* A float move, which carries the source modifier with it. */
    MOVE_KIND_FLOAT = 2,
};

// Two readers may share one move only when every field here is equal, so anything that changes the
// moved value or the place of the move has to be part of the key.
struct SOURCE_MOVE_KEY {
    /* The reader's block, or for a move in front of a loop the loop's header. */
    const CODEBLOCK *psScope;
    // Keeps apart the two kinds of move that can have the same block as scope: those inside a loop
    // header for readers in that header, and those placed ahead of the loop for the whole loop.
    // They are searched by different rules.
    bool bInFrontOfLoop;
    // The value the move reads. For an immediate this is the number after its modifier was
    // applied, so a negated 1.0 and a plain -1.0 give the same key.
    ARG sArg;
    uint32_t eKind;
    // Left at its initial state for a plain move, so that plain moves of one value compare equal
    // whatever modifier the reader had.
    SOURCE_MODIFIER sMod;
};

// Orders two modifiers by the first field that differs, taken in the order of the arrays below.
// With negate 0 against 1 the answer is -1 whatever the later fields hold. A new modifier field
// that changes the value must be added to both arrays, or different moves would be taken for the
// same one.
int32_t CompareModifiers(const SOURCE_MODIFIER &sA, const SOURCE_MODIFIER &sB)
{
    const uint32_t auA[] = {sA.bNegate, sA.bAbsolute, sA.bFlr, sA.uComponent, sA.bClamp};
    const uint32_t auB[] = {sB.bNegate, sB.bAbsolute, sB.bFlr, sB.uComponent, sB.bClamp};
    for (size_t uIdx = 0; uIdx < sizeof(auA) / sizeof(auA[0]); uIdx++)
        if (auA[uIdx] != auB[uIdx])
            return auA[uIdx] < auB[uIdx] ? -1 : 1;
    return 0;
}

// The strict order that std::map needs: keys for which neither is less count as the same key, so
// each field of SOURCE_MOVE_KEY must take part.
struct KEY_LESS {
    bool operator()(const SOURCE_MOVE_KEY &sA, const SOURCE_MOVE_KEY &sB) const
    {
        // std::less gives a total order even for pointers to unrelated objects, which the plain
        // operator does not promise. The order follows addresses, which does no harm while the map
        // is only searched by key and not walked.
        if (sA.psScope != sB.psScope)
            return std::less<const CODEBLOCK *>()(sA.psScope, sB.psScope);
        // The two flags differ here, so sA comes first exactly when sB is the one in front of a
        // loop.
        if (sA.bInFrontOfLoop != sB.bInFrontOfLoop)
            return sB.bInFrontOfLoop;
        int32_t iArgs = CompareArgs(&sA.sArg, &sB.sArg);
        if (iArgs != 0)
            return iArgs < 0;
        if (sA.eKind != sB.eKind)
            return sA.eKind < sB.eKind;
        return CompareModifiers(sA.sMod, sB.sMod) < 0;
    }
};

struct SOURCE_MOVE {
    // Later readers take their source from this instruction's destination and search the block for
    // it, so it must stay alive and in its block as long as the tree is in use.
    INST *psMove;
    uint32_t uTypeMask;
};

const uint32_t kHalfBits = 16;
const uint32_t kHalfMask = 0xFFFFu;
const uint32_t kSignBit = 0x80000000u;

} // namespace

// Each key has a list, in order of creation, since one value can need several moves: a new one is
// added when the earlier ones are too far back or their banks do not suit the new reader.
struct _SOURCE_MOVE_TREE {
    std::map<SOURCE_MOVE_KEY, std::vector<SOURCE_MOVE>, KEY_LESS> sMoves;
};

namespace {

bool IsFloatModifierInst(const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_MODIFIER;
}

// Gives a copy, so callers can combine or negate it for a trial without touching the instruction.
// A source that has no modifier field yields the initial, unused modifier.
SOURCE_MODIFIER ModifierOf(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    SOURCE_MODIFIER sMod;
    InitSourceModifier(&sMod);
    return psMod != NULL ? *psMod : sMod;
}

/* Whether slot uSlot accepts hardware register (eType, uNumber) read with sMod. */
bool CanUseSrcWithModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uSlot,
                           uint32_t eType, uint32_t uNumber, const SOURCE_MODIFIER &sMod)
{
    // The bank is asked first, and the modifier matters only if one is in use. ANY_REG_NUMBER as
    // the number asks about the bank as a whole.
    if (!CanUseSrc(psState, psInst, uSlot, eType, uNumber))
        return false;
    if (!IsSourceModifierUsed(&sMod))
        return true;
    return IsValidSourceModifier(psState, psInst, uSlot, sMod.bNegate != 0, sMod.bAbsolute != 0,
                                 sMod.bFlr != 0, sMod.uComponent);
}

/* Whether slot uSlot can read the argument of source uSrc, with that source's own modifier. */
bool CanUseArgAsSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uSlot, uint32_t uSrc)
{
    // The slot and the source may differ: this is how an exchange is tried before it is made. The
    // argument and the modifier are both taken from uSrc, while both are judged against uSlot.
    if (!CanUseSrcArg(psState, psInst, uSlot, &psInst->asArg[uSrc]))
        return false;
    SOURCE_MODIFIER sMod = ModifierOf(psState, psInst, uSrc);
    if (!IsSourceModifierUsed(&sMod))
        return true;
    return IsValidSourceModifier(psState, psInst, uSlot, sMod.bNegate != 0, sMod.bAbsolute != 0,
                                 sMod.bFlr != 0, sMod.uComponent);
}

// A mask of five one bits, not a count: 31 is 0x1F.
const uint32_t kFiveBits = 31;

/* The five bits of a source that a count or mask-bound field of the bitwise pipeline reads. */
uint32_t StageFieldBits(COMPILER_STATE *psState, const BITWISE_STAGE_SOURCE &sField)
{
    // The byte number must be known and within the word, since it becomes a shift: byte 2 gives 31
    // << 16, which is 0x1F0000.
    QLU_ASSERT(psState, sField.iByte >= 0 && sField.iByte <= 3);
    return kFiveBits << (8 * sField.iByte);
}

/* The bits of a bitwise group's source that its places read: the final shift and the fields of
 * a mask built from bounds or of a left shift take five bits, any other place the whole value. */
uint32_t BitwiseReadBitMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc)
{
    // Joins the bits of every place the source feeds. A source read as a mask bound from byte 0
    // and as a left shift count from byte 1 gives 0x1F | 0x1F00 = 0x1F1F, and a replacement
    // constant has to agree with the value in those bits alone.
    const BITWISE_GROUP_PARAMS *psParams = psInst->u.psGroupBitwise;
    uint32_t uUses;
    GetBitwisePipelineInputUses(psParams, uSrc, &uUses);
    // With operation 0 the two mask inputs are bounds of five bits each; with any other operation
    // they are read as whole words.
    bool bMaskFromBounds = psParams->eMSK_MLB_OP == 0;
    uint32_t uMask = 0;
    if ((uUses & BITWISE_USE_FINAL_SHIFT) != 0)
        uMask |= kFiveBits;
    if ((uUses & BITWISE_USE_MSK_A) != 0)
        uMask |= bMaskFromBounds ? StageFieldBits(psState, psParams->sMSK_MLB_A) : UINT32_MAX;
    if ((uUses & BITWISE_USE_MSK_B) != 0)
        uMask |= bMaskFromBounds ? StageFieldBits(psState, psParams->sMSK_MLB_B) : UINT32_MAX;
    if ((uUses & BITWISE_USE_SH_C) != 0)
        uMask |= psParams->eSH_OP == ISA_BIT_SH_OP_SHL ? StageFieldBits(psState, psParams->sSH_C)
                                                       : UINT32_MAX;
    // These places take all 32 bits, so they override whatever narrower mask was gathered above.
    if ((uUses & (BITWISE_USE_SH_E | BITWISE_USE_LUT_F | BITWISE_USE_LUT_S0)) != 0)
        uMask = UINT32_MAX;
    return uMask;
}

/* The bits of a source that the instruction reads. */
uint32_t ReadBitMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc)
{
    // The bitwise group can be answered to the bit. Other instructions are known only by live
    // bytes, each of which widens to eight bits: channels 0b0011 become 0x0000FFFF.
    if (psInst->eOpcode == IGROUPBITWISE && uSrc < PIP_ALU_SOURCE_COUNT)
        return BitwiseReadBitMask(psState, psInst, uSrc);
    uint32_t uChans = GetLiveChansInArg(psState, psInst, uSrc);
    uint32_t uMask = 0;
    for (uint32_t uByte = 0; uByte < 4; uByte++)
        if ((uChans & (1u << uByte)) != 0)
            uMask |= 0xFFu << (8 * uByte);
    return uMask;
}

// The entries of psFOP->asSrcMod are read only for sources that pass this test, so it must hold
// before such an access.
bool IsFopFloatSlot(const INST *psInst, uint32_t uSlot)
{
    return psInst->eOpcode == IFOP && uSlot < FOP_ALU_SOURCE_COUNT;
}

} // namespace

// Tells whether slot uSlot could read the immediate of source uSrc as a hardware constant, and
// makes the change unless bCheckOnly is set. A trial may name another slot than the source's own;
// a real change may not. Nothing is written before the last test has passed, so a false result
// leaves the instruction as it was.
bool ReplaceImmediateWithHwConst(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot,
                                 uint32_t uSrc, bool bCheckOnly)
{
    const ARG *psArg = &psInst->asArg[uSrc];
    if (psArg->uType != QLU_REGTYPE_IMMEDIATE)
        return false;
    QLU_ASSERT(psState, bCheckOnly || uSlot == uSrc);
    uint32_t uValue = psArg->uNumber;
    // Taken from the source and not from the slot, because the modifier that may have to change
    // belongs to the source.
    bool bFop = IsFopFloatSlot(psInst, uSrc);
    SOURCE_MODIFIER sNegation;
    InitSourceModifier(&sNegation);
    sNegation.bNegate = 1;

    bool bNegOK = (g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_FLOAT_SOURCES) != 0;
    // Flipping bit 31 negates the value only when the source is read as one 32-bit float. The
    // trial works on a copy and asks whether the target slot supports the source's modifier with
    // the negation added.
    if (bFop && IsFopFloatSlot(psInst, uSlot) &&
        psInst->u.psFOP->asSrcMod[uSrc].sMod.eFmt == FLOAT_FMT_F32) {
        FLOAT_SOURCE_MODIFIER sNegated = psInst->u.psFOP->asSrcMod[uSrc].sMod;
        if (CombineSourceModifiers(&sNegated.sMod, &sNegation, &sNegated.sMod) &&
            FOP_IsSourceModifierSupported(psState, IFOP, uSlot, &sNegated))
            bNegOK = true;
    }

    SOURCE_MODIFIER sMod = ModifierOf(psState, psInst, uSrc);
    // The constant needs to match only in the bits the instruction reads, so it may differ from
    // the immediate elsewhere.
    uint32_t uConst = FindHardwareConstantEx(psState, uValue, ReadBitMask(psState, psInst, uSrc),
                                             ISA_C_ECOUNT, 4, NULL);
    bool bNegated = false;
    // The negated form is tried only after the direct search failed and only for a value with its
    // sign bit set. For -2.0, 0xC0000000 ^ 0x80000000 is 0x40000000, so a constant holding 2.0
    // will do if the slot can negate it. This search compares the whole word.
    if (uConst == QLU_UNDEF && bNegOK && (uValue & kSignBit) != 0) {
        uConst = FindHardwareConstant(psState, uValue ^ kSignBit);
        if (uConst == QLU_UNDEF)
            return false;
        bNegated = true;
        if (bFop) {
            bool bCombined = CombineSourceModifiers(&sMod, &sNegation, &sMod);
            if (!bCombined)
                return false;
        } else {
            QLU_ASSERT(psState, GetSourceModifier(psState, psInst, uSrc) != NULL);
            // Under an absolute value the sign of the input is lost, |-2.0| and |2.0| being equal,
            // so the negate flag has to stay. Otherwise it is toggled: a negated -2.0 becomes a
            // plain 2.0.
            if (!sMod.bAbsolute)
                sMod.bNegate = !sMod.bNegate;
        }
    }
    if (uConst == QLU_UNDEF)
        return false;
    // Asked with the modifier as it will be after the change, so a negation that the slot cannot
    // express rejects the constant.
    if (!CanUseSrcWithModifier(psState, psInst, uSlot, QLU_REGTYPE_SPECIAL_CONSTANT, uConst, sMod))
        return false;
    if (bCheckOnly)
        return true;
    SetSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
    // Without a negation the constant stands for the same value, so the source's modifier stays
    // valid and is not written.
    if (bNegated) {
        SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
        // The source may lack a modifier field only if the new modifier asks for nothing;
        // otherwise the sign would be lost silently.
        QLU_ASSERT(psState, !(psMod == NULL && (sMod.bNegate || sMod.bAbsolute || sMod.bFlr)));
        if (psMod != NULL)
            *psMod = sMod;
    }
    return true;
}

// Works for immediates and for hardware constants that the slot cannot read; any other source type
// gives false. The source keeps its modifier, because the shared register holds the same
// unmodified value.
bool ReplaceConstantWithSharedReg(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot,
                                  uint32_t uSrc, bool bCheckOnly)
{
    const ARG *psArg = &psInst->asArg[uSrc];
    uint32_t uValue;
    if (psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT) {
        // The number is a constant's index here and not a value, so it is turned back into the
        // value before the search.
        QLU_ASSERT(psState, psArg->uNumber < ISA_C_ECOUNT);
        uValue = GetHardwareConstantValue(psState, psArg->uNumber);
    } else if (psArg->uType == QLU_REGTYPE_IMMEDIATE) {
        uValue = psArg->uNumber;
    } else {
        return false;
    }
    SOURCE_MODIFIER sMod = ModifierOf(psState, psInst, uSrc);
    // The bank is tested before the lookup, since the lookup may make a register, which would be
    // of no use to a slot that cannot read shared registers.
    if (!CanUseSrcWithModifier(psState, psInst, uSlot, QLU_REGTYPE_SHARED, ANY_REG_NUMBER, sMod))
        return false;
    /* Only a register that already holds the value, or one made for it now. */
    ARG sShared;
    if (!LookupInRegisterConstant(psState, uValue, NULL, &sShared))
        return false;
    if (bCheckOnly)
        return true;
    SetSrcFromArg(psState, psInst, uSrc, &sShared);
    return true;
}

// Tries the repairs that need no new instruction, cheapest first: leave the source, use a hardware
// constant, use a shared register. pbSharedUsed is carried across the sources of a pair and lets
// only one of them be repaired with a shared register; NULL lifts that limit. A source that is
// readable already does not count towards it.
bool TryMakeSrcLegal(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot, uint32_t uSrc,
                     bool bCheckOnly, bool *pbSharedUsed)
{
    if (CanUseArgAsSrc(psState, psInst, uSlot, uSrc))
        return true;
    if (ReplaceImmediateWithHwConst(psState, psInst, uSlot, uSrc, bCheckOnly))
        return true;
    if (pbSharedUsed != NULL && *pbSharedUsed)
        return false;
    if (!ReplaceConstantWithSharedReg(psState, psInst, uSlot, uSrc, bCheckOnly))
        return false;
    if (pbSharedUsed != NULL)
        *pbSharedUsed = true;
    return true;
}

// Used in two steps around an exchange. Before it, a call with bCheckOnly asks whether each source
// would fit the other's slot; then the caller exchanges them; then a call without bCheckOnly
// repairs each source where it now stands. The second call must follow the exchange, as it looks
// at each source in its own slot.
bool TrySwapSrcs(COMPILER_STATE *psState, INST *psInst, uint32_t uA, uint32_t uB, bool bCheckOnly)
{
    // Shared by both tests, so the pair as a whole may take at most one new shared register.
    bool bSharedUsed = false;
    if (bCheckOnly)
        return TryMakeSrcLegal(psState, psInst, uB, uA, true, &bSharedUsed) &&
               TryMakeSrcLegal(psState, psInst, uA, uB, true, &bSharedUsed);
    return TryMakeSrcLegal(psState, psInst, uA, uA, false, &bSharedUsed) &&
           TryMakeSrcLegal(psState, psInst, uB, uB, false, &bSharedUsed);
}

namespace {

/* The loop a block belongs to, by its header (the block itself when it is one). */
CODEBLOCK *LoopOf(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    return IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
}

bool IsPredicated(const INST *psInst)
{
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psInst, &uPred, &bNegate);
    return uPred != QLU_UNDEF;
}

/* Where a new move for source uSrc goes: before the instruction, or for a loop-invariant value
 * at the end of the loop's entry predecessor; the loop's header in that case, else NULL. */
CODEBLOCK *PlaceOfMove(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, CODEBLOCK **ppsBlock,
                       INST **ppsBefore)
{
    *ppsBlock = psInst->psBlock;
    *ppsBefore = psInst;
    // By default the move stands directly before its reader. The tests below may change that to
    // the end of the entry block, which a null ppsBefore stands for.
    CODEBLOCK *psHeader = LoopOf(psState, psInst->psBlock);
    // A predicated reader keeps its move beside it, where the move can carry the same predicate.
    if (psHeader == NULL || IsPredicated(psInst))
        return NULL;
    if (!IsArgLoopInvariant(psState, psHeader, &psInst->asArg[uSrc]))
        return NULL;
    // Without such a predecessor there is no one place to put the move ahead of the loop, so it
    // stays beside the reader.
    CODEBLOCK *psEntry = GetLoopEntryPredecessor(psHeader);
    if (psEntry == NULL)
        return NULL;
    *ppsBlock = psEntry;
    *ppsBefore = NULL;
    // The header becomes the scope of the key, so readers in different blocks of the same loop
    // find the same move.
    return psHeader;
}

/* Asked of the destination as it is now: each reuse narrows its banks, so the banks of the first
 * use alone may share one with this slot when the register no longer can. */
bool MoveSuitsSlot(COMPILER_STATE *psState, const INST *psMove, uint32_t uTypeMask)
{
    uint32_t uNumber;
    // One common bank is enough, as the caller then restricts the register to what the slot reads.
    // If a destination allowed in banks A and B was narrowed to A by one reader, a slot that reads
    // only B is turned away here and gets a move of its own.
    return (GetArgRegisterTypeMask(psState, &psMove->asDest[0], &uNumber) & uTypeMask) != 0;
}

/* An earlier move of one value that can serve psReader: any in front of the reader's loop, or one
 * at most SOURCE_MOVE_REUSE_WINDOW instructions before the reader in its block, the nearest first.
 * The moves of a block come in the order of their readers, so those out of reach of this reader are
 * out of reach of every later one and are dropped. */
INST *FindReusableMove(COMPILER_STATE *psState, std::vector<SOURCE_MOVE> *pasMoves,
                       const INST *psReader, bool bInFrontOfLoop, uint32_t uTypeMask)
{
    // Distance does not count here: the value is held across the loop in any case, so the first
    // move whose banks suit is taken.
    if (bInFrontOfLoop) {
        for (const SOURCE_MOVE &sMove : *pasMoves)
            if (MoveSuitsSlot(psState, sMove.psMove, uTypeMask))
                return sMove.psMove;
        return nullptr;
    }
    // The walk back from the reader is one walk for all candidates: position and distance carry
    // over from a newer move to the next older one, so the window is always measured from the
    // reader.
    const INST *psAt = psReader;
    uint32_t uDistance = 0;
    for (size_t uIdx = pasMoves->size(); uIdx-- > 0;) {
        INST *psMove = (*pasMoves)[uIdx].psMove;
        while (psAt != nullptr && psAt != psMove && uDistance < SOURCE_MOVE_REUSE_WINDOW) {
            psAt = GetPrevInst(psAt);
            uDistance++;
        }
        // The walk ended at the window or at the start of the block before it met this move, so
        // this one and all older ones go. With three moves and the middle one out of reach, uIdx
        // is 1, entries 0 and 1 are erased, and entry 2 stays.
        if (psAt != psMove) {
            pasMoves->erase(pasMoves->begin(), pasMoves->begin() + (ptrdiff_t)uIdx + 1);
            return nullptr;
        }
        // A move within reach whose banks do not suit stays in the list, since a later reader may
        // still be able to use it.
        if (MoveSuitsSlot(psState, psMove, uTypeMask))
            return psMove;
    }
    return nullptr;
}

} // namespace

// Replaces source uSrc by a temporary that holds its value, from an earlier move where one serves
// and otherwise from a new one. With bReuseOnly no move is made: false then means that none could
// be reused and that the instruction is unchanged.
bool InsertSourceMove(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst,
                      uint32_t uSrc, bool bReuseOnly)
{
    CODEBLOCK *psBlock;
    INST *psBefore;
    CODEBLOCK *psLoop = PlaceOfMove(psState, psInst, uSrc, &psBlock, &psBefore);
    SOURCE_MOVE_KEY sKey;
    sKey.psScope = psLoop != NULL ? psLoop : psInst->psBlock;
    sKey.bInFrontOfLoop = psLoop != NULL;
    sKey.sArg = psInst->asArg[uSrc];
    sKey.eKind = MOVE_KIND_PLAIN;
    InitSourceModifier(&sKey.sMod);
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
    if (IsFloatModifierInst(psInst) && psMod != NULL &&
        (IsSourceModifierUsed(psMod) || psMod->uComponent != 0)) {
        // The modifier is worked into the number itself, so 1.0 with negate is moved as
        // 0xBF800000. The key stays a plain one, and the reader's modifier is reset further down.
        if (sKey.sArg.uType == QLU_REGTYPE_IMMEDIATE) {
            float fValue;
            memcpy(&fValue, &sKey.sArg.uNumber, sizeof(fValue));
            fValue = ApplyFloatSourceModifiers(psMod, fValue);
            memcpy(&sKey.sArg.uNumber, &fValue, sizeof(fValue));
        } else {
            // For a register the modifier goes into the move, and it becomes part of the key
            // because the temporary holds the modified value.
            sKey.eKind = MOVE_KIND_FLOAT;
            sKey.sMod = *psMod;
        }
    }

    // Banks and live bytes are taken while the instruction still has its old source and opcode,
    // both of which may change below.
    uint32_t uTypeMask = GetValidSrcBankMask(psState, psInst, uSrc);
    uint32_t uLive = GetLiveChansInArg(psState, psInst, uSrc);
    bool bPixelOut = (psInst->eOpcode == IPOUTWRITE || psInst->eOpcode == IOPCODE_3) && uSrc == 0;

    ARG sMoveDest;
    auto it = psTree->sMoves.find(sKey);
    INST *psReuse = it == psTree->sMoves.end() ? nullptr
                                               : FindReusableMove(psState, &it->second, psInst,
                                                                  sKey.bInFrontOfLoop, uTypeMask);
    if (psReuse != nullptr) {
        /* Either before the reader in its block or where this reader's own move would go: it
         * dominates the reader already. */
        INST *psMove = psReuse;
        sMoveDest = psMove->asDest[0];
        QLU_ASSERT(psState, sMoveDest.uType == QLU_REGTYPE_TEMP);
        // The readers run under different conditions, so the move has to run for both. It writes
        // only its own temporary, so running it unconditionally has no other effect.
        if (!EqualPredicates(psMove, psInst))
            ClearInstPredicate(psState, psMove);
        // The new reader may need bytes the earlier ones did not: 0b0011 and 0b1100 together make
        // 0b1111. Without this the move could be treated as leaving those bytes unset.
        if (psMove->eOpcode == IMOV)
            SetLiveBytesInDest(psState, psMove, 0, GetLiveBytesInDest(psState, psMove, 0) | uLive);
        // The register must from now on suit this slot as well as the earlier readers, and the
        // next MoveSuitsSlot sees the narrower choice.
        RestrictValidHwRegMask(psState, &sMoveDest, uTypeMask);
    } else {
        if (bReuseOnly)
            return false;
        MakeNewTempArgSameUniformity(psState, &psInst->asArg[uSrc], &sMoveDest);
        RestrictValidHwRegMask(psState, &sMoveDest, uTypeMask);
        // PlaceOfMove gives no position only for a move at the end of the entry block. Such a move
        // takes no predicate.
        bool bHoisted = psBefore == NULL;
        INST *psMove;
        if (sKey.eKind == MOVE_KIND_PLAIN) {
            psMove = EmitSrcBankMove(psState, psBlock, psInst, psBefore, &sMoveDest, &sKey.sArg);
            // The move now does the reader's read of local memory, so it needs the same memory
            // dependencies to keep its place among other accesses.
            if (GetHWRegisterType(psState, &sKey.sArg).eType == QLU_REGTYPE_LOCAL_MEM)
                CopyInstMemDeps(psState, psInst, psMove);
            if (psMove->eOpcode == IMOV)
                SetLiveBytesInDest(psState, psMove, 0, uLive);
            // A load of an immediate stays unpredicated when the reader's predicate is negated. It
            // writes a temporary made for this value, so running it every time changes nothing
            // else.
            if (!bHoisted && !(psMove->eOpcode == ILOADIMM && IsPredicateNegate(psInst)))
                CopyInstPredicate(psState, psMove, psInst);
        } else {
            psMove =
                EmitInst1Src(psState, psBlock, psInst, psBefore, IFMOV, &sMoveDest, &sKey.sArg);
            if (!bHoisted)
                CopyInstPredicate(psState, psMove, psInst);
            // The move gets the modifier from the key, and the assertion below makes sure that it
            // can express it, because the reader is about to lose it.
            SOURCE_MODIFIER *psMoveMod = GetSourceModifier(psState, psMove, 0);
            QLU_ASSERT(psState, psMoveMod != NULL);
            *psMoveMod = sKey.sMod;
            QLU_ASSERT(psState, IsValidSourceModifier(psState, psMove, 0, sKey.sMod.bNegate != 0,
                                                      sKey.sMod.bAbsolute != 0, sKey.sMod.bFlr != 0,
                                                      sKey.sMod.uComponent));
            // The float move may itself be unable to read the source's bank. A plain move then
            // goes in front of it, in the same block, and the modifier stays on the float move.
            // The inner temporary is not entered in the tree.
            if (bPixelOut || !CanUseArgAsSrc(psState, psMove, 0, 0)) {
                ARG sInner;
                MakeNewTempArgSameUniformity(psState, &sKey.sArg, &sInner);
                EmitSrcBankMove(psState, psMove->psBlock, psMove, psMove, &sInner, &sKey.sArg);
                SetSrcFromArg(psState, psMove, 0, &sInner);
            }
        }
        // A register outside SSA form can be written again between this move and a later reader
        // with the same key, so its move serves this reader alone.
        if (!IsNonSSAArg(psState, psInst, &psInst->asArg[uSrc]))
            psTree->sMoves[sKey].push_back({psMove, uTypeMask});
    }
    // The temporary already holds the modified value. Leaving the modifier on the reader would
    // apply it twice, and a negation would cancel itself.
    if (psMod != NULL && IsFloatModifierInst(psInst))
        InitSourceModifier(psMod);
    SetSrcFromArg(psState, psInst, uSrc, &sMoveDest);
    // Once its source is an ordinary temporary, the instruction is nothing more than a move with
    // one destination.
    if (bPixelOut)
        SetOpcodeAndDestCount(psState, psInst, IMOV, 1);
    return true;
}

// The last resort, which leaves the source readable in its slot. A slot that reads predicates gets
// its immediate through a new predicate register; any other slot must be able to read temporaries.
void MoveSrcToNewReg(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst, uint32_t uSrc)
{
    if (!CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_PREDICATE, ANY_REG_NUMBER)) {
        QLU_ASSERT(psState, CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_TEMP, ANY_REG_NUMBER));
        if (GetLiveChansInArg(psState, psInst, uSrc) != 0) {
            InsertSourceMove(psState, psTree, psInst, uSrc, false);
        } else {
            // None of the source's bytes are read, so a new temporary that nobody writes is enough
            // and the move is saved.
            SetSrc(psState, psInst, uSrc, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
        }
        return;
    }
    // Only an immediate can be handled for a predicate slot. The new predicate is written right
    // before the reader and is not shared through the tree.
    QLU_ASSERT(psState, psInst->asArg[uSrc].uType == QLU_REGTYPE_IMMEDIATE);
    ARG sPred = MakeNewPredicateArg(psState);
    ARG sValue = psInst->asArg[uSrc];
    EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOVPRED, &sPred, &sValue);
    SetSrcFromArg(psState, psInst, uSrc, &sPred);
}

namespace {

/* The half-precision form of an IFOP immediate, and the hardware constant holding it. */
bool ReplaceWithHalfConstant(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    // To be called only for the float slots of an IFOP whose source is an immediate, since it
    // indexes asSrcMod and takes the number as the value.
    FLOAT_SOURCE_MODIFIER *psFMod = &psInst->u.psFOP->asSrcMod[uSrc].sMod;
    uint32_t uValue = psInst->asArg[uSrc].uNumber;
    uint32_t uHalf;
    if (psFMod->eFmt == FLOAT_FMT_F32) {
        uHalf = ConvertF32ToF16Bits(uValue);
        bool bReduced = GetBit(psInst->auFlag, INST_LOWP);
        // Unless the instruction allows reduced precision, the value must survive the round trip.
        // 0.5, 0x3F000000, becomes 0x3800 and comes back unchanged; 0.1 does not and is refused.
        if (!bReduced && HalfBitsToFloatBits(uHalf) != uValue)
            return false;
    } else if (psFMod->eFmt == FLOAT_FMT_F16) {
        // The immediate already holds halves here and only the selected one counts: element 1
        // takes bits 16 to 31. With no element selected there is no single half to look for.
        uint32_t uElement = psInst->u.psFOP->asSrcMod[uSrc].uElement;
        if (uElement == QLU_UNDEF)
            return false;
        uHalf = (uValue >> (kHalfBits * uElement)) & kHalfMask;
    } else {
        return false;
    }
    // Either half of a constant will do. For 0x3800 the first search asks for 0x00003800 under the
    // mask 0x0000FFFF, the second for 0x38000000 under 0xFFFF0000.
    for (uint32_t uElement = F16_ELEMENT_LOW; uElement <= F16_ELEMENT_HIGH; uElement++) {
        uint32_t uConst =
            FindHardwareConstantEx(psState, uHalf << (kHalfBits * uElement),
                                   kHalfMask << (kHalfBits * uElement), ISA_C_ECOUNT, 4, NULL);
        if (uConst == QLU_UNDEF)
            continue;
        FLOAT_SOURCE_MODIFIER sHalf = *psFMod;
        sHalf.eFmt = FLOAT_FMT_F16;
        if (!FOP_IsSourceModifierSupported(psState, IFOP, uSrc, &sHalf) ||
            !CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst))
            return false;
        // Constant, format and element change together: the slot would read a wrong number if it
        // took the whole constant, or its other half.
        SetSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
        psFMod->eFmt = FLOAT_FMT_F16;
        psInst->u.psFOP->asSrcMod[uSrc].uElement = uElement;
        return true;
    }
    return false;
}

bool IsPipelineInst(const INST *psInst)
{
    return psInst->eOpcode == IINTHW || psInst->eOpcode == IGROUPBITWISE;
}

struct GROUP_MARKS {
    std::vector<bool> abIllegal;
};

// Copies the runs out first, because the repair rewrites the very sources that the walk goes over.
void CollectSrcRuns(COMPILER_STATE *, const INST *, bool, const ARGUMENT_RUN *psRun, void *pvRuns)
{
    static_cast<std::vector<ARGUMENT_RUN> *>(pvRuns)->push_back(*psRun);
}

bool SrcIsUnused(const INST *psInst, uint32_t uSrc)
{
    return psInst->asArg[uSrc].uType == QLU_REGTYPE_UNUSEDSOURCE;
}

/* Step 4 for one source group: a run is moved whole into grouped temporaries, a single source is
 * only marked. */
void MarkIllegalSourceGroup(COMPILER_STATE *psState, INST *psInst, const ARGUMENT_RUN *psRun,
                            std::vector<bool> *pabIllegal)
{
    // A run of two or more has to lie in grouped registers, so one unreadable member means that
    // the whole run is moved.
    if (psRun->uCount >= 2) {
        bool bAllUnused = true, bAllLegal = true;
        for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
            uint32_t uSrc = psRun->uStart + uIdx;
            bAllUnused &= SrcIsUnused(psInst, uSrc);
            bAllLegal &= CanUseSrcArg(psState, psInst, uSrc, &psInst->asArg[uSrc]);
        }
        // A run with nothing to read, or with every member readable where it is, keeps its
        // registers and costs no moves.
        if (bAllUnused || bAllLegal)
            return;
        std::vector<ARG> asNew(psRun->uCount);
        for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
            uint32_t uSrc = psRun->uStart + uIdx;
            ARG sOld = psInst->asArg[uSrc];
            MakeNewTempArgSameUniformity(psState, &sOld, &asNew[uIdx]);
            // Each member gets a move of its own without asking the tree, since the new
            // temporaries are bound into this one group and a shared one could be wanted by
            // several groups.
            EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &asNew[uIdx], &sOld);
            SetSrcFromArg(psState, psInst, uSrc, &asNew[uIdx]);
        }
        MakeRegisterGroupFromArgs(psState, asNew.data(), psRun->uCount, REG_GROUP_PRI_MANDATORY,
                                  psRun->uSHAlignLog2);
        return;
    }
    uint32_t uSrc = psRun->uStart;
    if (SrcIsUnused(psInst, uSrc))
        return;
    // The mark lets the caller try cheaper repairs on all marked sources before any move is made.
    if (!CanUseArgAsSrc(psState, psInst, uSrc, uSrc))
        (*pabIllegal)[uSrc] = true;
}

bool IsPlainRegister(COMPILER_STATE *psState, const ARG *psArg)
{
    uint32_t eType = GetHWRegisterType(psState, psArg).eType;
    return eType == QLU_REGTYPE_TEMP || eType == QLU_REGTYPE_VERTEX_INPUT ||
           eType == QLU_REGTYPE_HWTEMP;
}

void FixSamplerSourcePair(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst,
                          uint32_t uA, uint32_t uB, std::vector<bool> *pabIllegal)
{
    // The pair is named by fixed positions, which this instruction may not have.
    if (uB >= GetArgumentCount(psInst))
        return;
    std::vector<bool> &abIllegal = *pabIllegal;
    if (abIllegal[uA] || abIllegal[uB]) {
        // If each source fits the other's slot, an exchange repairs the pair without any new
        // instruction.
        if (CanUseArgAsSrc(psState, psInst, uB, uA) && CanUseArgAsSrc(psState, psInst, uA, uB)) {
            SwapInstSources(psState, psInst, uA, uB);
        } else {
            if (abIllegal[uA])
                MoveSrcToNewReg(psState, psTree, psInst, uA);
            if (abIllegal[uB])
                MoveSrcToNewReg(psState, psTree, psInst, uB);
        }
        // Both sources are readable now, so the later steps of FixInstSourceBanks must not touch
        // them again.
        abIllegal[uA] = abIllegal[uB] = false;
    }
    // Two registers are added beforehand, and the pair becomes the sum and an immediate 0, which
    // leaves the total unchanged: registers holding 64 and 8 turn into 72 and 0.
    if (IsPlainRegister(psState, &psInst->asArg[uA]) &&
        IsPlainRegister(psState, &psInst->asArg[uB])) {
        ARG sSum = MakeNewTempArg(psState);
        ARG sA = psInst->asArg[uA], sB = psInst->asArg[uB];
        EmitInst2Src(psState, psInst->psBlock, psInst, psInst, IUADD32, &sSum, &sA, &sB);
        SetSrcFromArg(psState, psInst, uA, &sSum);
        SetSrcImmediateValue(psState, psInst, uB, 0);
    }
}

/* The commutative partner of a source, or QLU_UNDEF. */
uint32_t SwapPartner(const INST *psInst, uint32_t uSrc)
{
    // 1 - uSrc maps 0 to 1 and 1 to 0. The partner is not checked against the argument count here;
    // the caller does that.
    if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SRC01COMMUTE) != 0 && uSrc <= 1)
        return 1 - uSrc;
    if (psInst->eOpcode == IINTHW) {
        uint32_t eOp = psInst->u.psIntHw->eOp;
        if (eOp == INTHW_OPCODE_ADD && uSrc <= 1)
            return 1 - uSrc;
        if ((eOp == 2 || eOp == 4) && (uSrc == 0 || uSrc == 2))
            return 2 - uSrc;
    }
    return QLU_UNDEF;
}

void FixConstantSourcesInst(COMPILER_STATE *psState, INST *psInst, void *pvTree)
{
    FixConstantSources(psState, psInst, static_cast<SOURCE_MOVE_TREE *>(pvTree));
}

void FixInstSourceBanksInst(COMPILER_STATE *psState, INST *psInst, void *pvTree)
{
    FixInstSourceBanks(psState, psInst, static_cast<SOURCE_MOVE_TREE *>(pvTree));
}

} // namespace

// Handles only hardware constants and immediates; registers in unreadable banks are left to
// FixInstSourceBanks. For each source the first repair that works ends the search, and the move at
// the end always settles it.
void FixConstantSources(COMPILER_STATE *psState, INST *psInst, SOURCE_MOVE_TREE *psTree)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    if (IsPipelineInst(psInst)) {
        FixPipelineImmediateSources(psState, psTree, psInst);
        return;
    }
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        uint32_t eType = psInst->asArg[uSrc].uType;
        if (eType != QLU_REGTYPE_SPECIAL_CONSTANT && eType != QLU_REGTYPE_IMMEDIATE)
            continue;
        if (CanUseSrcArg(psState, psInst, uSrc, &psInst->asArg[uSrc]))
            continue;
        if (ReplaceImmediateWithHwConst(psState, psInst, uSrc, uSrc, false))
            continue;
        if (eType == QLU_REGTYPE_IMMEDIATE && IsFopFloatSlot(psInst, uSrc) &&
            ReplaceWithHalfConstant(psState, psInst, uSrc))
            continue;
        if (ReplaceConstantWithSharedReg(psState, psInst, uSrc, uSrc, false))
            continue;
        MoveSrcToNewReg(psState, psTree, psInst, uSrc);
    }
}

void FixInstSourceBanks(COMPILER_STATE *psState, INST *psInst, SOURCE_MOVE_TREE *psTree)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    // This opcode reads a local memory register whose number must be known by now. If the slot
    // cannot read it directly, an indexed load with index 0 into the same destination takes its
    // place.
    if (psInst->eOpcode == ILMREAD) {
        ARG sSrc = psInst->asArg[0];
        HW_REGISTER sHw = GetHWRegisterType(psState, &sSrc);
        QLU_ASSERT(psState, sHw.eType == QLU_REGTYPE_LOCAL_MEM);
        QLU_ASSERT(psState, !sHw.bAnyRegNumber);
        if (CanUseSrcArg(psState, psInst, 0, &sSrc))
            return;
        ARG sDest = psInst->asDest[0];
        ARG sIndex;
        InitArg(&sIndex);
        sIndex.uType = QLU_REGTYPE_IMMEDIATE;
        sIndex.uNumber = 0;
        INST *psLoad = InsertIDXRWInst(psState, psInst->psBlock, psInst, psInst, IIDXLOAD, &sDest,
                                       &sSrc, &sIndex);
        // The dependencies have to be copied before the old instruction is freed. After that only
        // psLoad may be used, which is why this path returns at once.
        CopyInstMemDeps(psState, psInst, psLoad);
        RemoveAndFreeInst(psState, psInst);
        FixInstBanks(psState, psLoad);
        return;
    }
    FixInstBanks(psState, psInst);
    if (IsPipelineInst(psInst)) {
        AssignPipelineSourceSlots(psState, psTree, psInst);
        return;
    }
    uint32_t uCount = GetArgumentCount(psInst);
    std::vector<bool> abIllegal(uCount, false);
    std::vector<ARGUMENT_RUN> asRuns;
    ForEachSrcRegisterGroup(psState, psInst, CollectSrcRuns, &asRuns);
    for (const ARGUMENT_RUN &sRun : asRuns)
        MarkIllegalSourceGroup(psState, psInst, &sRun, &abIllegal);

    if (g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_SMP) {
        FixSamplerSourcePair(psState, psTree, psInst, 14, 15, &abIllegal);
        FixSamplerSourcePair(psState, psTree, psInst, 16, 17, &abIllegal);
    } else if (psInst->eOpcode == ITEXELADDR) {
        FixSamplerSourcePair(psState, psTree, psInst, 4, 5, &abIllegal);
    }

    bool bAny = false;
    for (bool bIllegal : abIllegal)
        bAny |= bIllegal;
    if (!bAny)
        return;
    // Hardware constants come before exchanges, because they repair a source without disturbing
    // its partner.
    for (uint32_t uSrc = 0; uSrc < uCount; uSrc++)
        if (abIllegal[uSrc] && ReplaceImmediateWithHwConst(psState, psInst, uSrc, uSrc, false))
            abIllegal[uSrc] = false;
    for (uint32_t uSrc = 0; uSrc < uCount; uSrc++) {
        if (!abIllegal[uSrc])
            continue;
        uint32_t uPartner = SwapPartner(psInst, uSrc);
        if (uPartner == QLU_UNDEF || uPartner >= uCount)
            continue;
        // Both partners are unreadable, so an exchange pays off as soon as it repairs this source
        // in the partner's slot. The other source, now standing at uSrc, gets one more try and
        // otherwise stays marked.
        if (abIllegal[uPartner]) {
            if (TryMakeSrcLegal(psState, psInst, uPartner, uSrc, true, NULL)) {
                SwapInstSources(psState, psInst, uSrc, uPartner);
                // The trial before the exchange said yes for this slot and argument, so the real
                // change must succeed.
                bool bRet = TryMakeSrcLegal(psState, psInst, uPartner, uPartner, false, NULL);
                QLU_ASSERT(psState, bRet);
                abIllegal[uPartner] = false;
                if (TryMakeSrcLegal(psState, psInst, uSrc, uSrc, false, NULL))
                    abIllegal[uSrc] = false;
            }
        } else if (TrySwapSrcs(psState, psInst, uSrc, uPartner, true)) {
            abIllegal[uSrc] = abIllegal[uPartner] = false;
            SwapInstSources(psState, psInst, uSrc, uPartner);
            bool bRet = TrySwapSrcs(psState, psInst, uSrc, uPartner, false);
            QLU_ASSERT(psState, bRet);
        }
    }
    // Shared registers are tried only after the exchanges, since an exchange may have made them
    // unnecessary.
    for (uint32_t uSrc = 0; uSrc < uCount; uSrc++)
        if (abIllegal[uSrc] && ReplaceConstantWithSharedReg(psState, psInst, uSrc, uSrc, false))
            abIllegal[uSrc] = false;
    for (uint32_t uSrc = 0; uSrc < uCount; uSrc++)
        if (abIllegal[uSrc])
            MoveSrcToNewReg(psState, psTree, psInst, uSrc);
}

void FixConstantSourcesInProgram(COMPILER_STATE *psState)
{
    // The tree lives for one pass, so moves made in this pass are not offered to readers in the
    // other.
    SOURCE_MOVE_TREE sTree;
    ForEachInstInProgram(psState, FixConstantSourcesInst, &sTree);
}

void FixSourceBanksInProgram(COMPILER_STATE *psState)
{
    SOURCE_MOVE_TREE sTree;
    ForEachInstInProgram(psState, FixInstSourceBanksInst, &sTree);
    // Set only after the walk has finished, when every instruction has been through the repair.
    psState->uFlags2 |= QLU_FLAGS2_SOURCE_BANKS_FIXED;
}

/*
 * Source slots of the four-input pipelined instructions. The hardware reads
 * the four logical sources of IINTHW through four physical slots, and the
 * routing fields may permute them; each slot reads only some banks, and some
 * cannot address every hardware temporary. The sources are placed by a
 * maximum-weight matching over a table of benefits, and only a source that
 * fits no slot is moved.
 */

namespace {

const uint32_t kPipelineSlots = 4;
const uint32_t kAllSlots = (1u << kPipelineSlots) - 1;
// The benefits form one scale: 0 for a slot the source cannot use, 28 for an unused source, 29 to
// 31 for temporaries ranked by definition, 32 for a slot with limited reach, 33 as the usual
// value, and 34 and 35 for the slots to prefer.
const uint32_t kLowestBenefit = 28;
const uint32_t kNeutralBenefit = 33;
const uint32_t kHighestBenefit = 35;
/* Register types from this one on do not name a bank. */
const uint32_t kFirstNonBankType = 29;

struct SOURCE_DATA {
    INST *psDefInst = nullptr;
    bool bDefOutsideBlock = false;
    // Slots that can read the source as it is, one bit per slot.
    uint32_t uSourceMask = 0;
    // Slots that could read the source once it is moved into a new temporary. It must include
    // every slot of uSourceMask; bits found only here are what a move would gain.
    uint32_t uSourceNonBankMask = 0;
    uint32_t uDistanceOrder = 0;
    // Points at this source's row in the caller's table, so a change made here changes what the
    // matching sees.
    uint32_t *auBenefit = nullptr;
    bool bUniform = false;
};

struct SLOT_STATE {
    uint32_t auValidMask[kPipelineSlots];
    // True when the slot reads no hardware temporaries, or does not reach all that are available.
    bool abRestricted[kPipelineSlots];
};

uint32_t RoutingMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc)
{
    if (psInst->eOpcode == IINTHW)
        return GetINTHWSourceValidSlots(psState, psInst, uSrc);
    QLU_ASSERT(psState, psInst->eOpcode == IGROUPBITWISE);
    /* Slot 0 alone feeds the final shift and the table's input 3; only slots 2 and 3 reach the
     * direct input. */
    uint32_t uUses, uMask = kAllSlots;
    // Each use narrows the mask further, so the source must go where all its uses can be served.
    // Slots 2 and 3 together are the bits 0b1100.
    GetBitwisePipelineInputUses(psInst->u.psGroupBitwise, uSrc, &uUses);
    if ((uUses & (BITWISE_USE_FINAL_SHIFT | BITWISE_USE_LUT_S0)) != 0)
        uMask &= 1u << 0;
    if ((uUses & BITWISE_USE_LUT_F) != 0)
        uMask &= (1u << 2) | (1u << 3);
    return uMask;
}

bool TypeBit(uint32_t uMask, uint32_t eType)
{
    return (uMask & (1u << eType)) != 0;
}

// Rebuilds one source's row and both slot masks from the source as it now stands, so it must run
// again after a move has replaced that source.
void ComputeSourceSlotBenefits(COMPILER_STATE *psState, INST *psInst, const SLOT_STATE *psSlots,
                               uint32_t uSrc, SOURCE_DATA *psData)
{
    uint32_t uRouting = RoutingMask(psState, psInst, uSrc);
    const ARG *psArg = &psInst->asArg[uSrc];
    std::fill(psData->auBenefit, psData->auBenefit + kPipelineSlots, 0u);
    if (psArg->uType == QLU_REGTYPE_UNUSEDSOURCE) {
        QLU_ASSERT(psState, uRouting == kAllSlots);
        // An unused source fits anywhere but wins nowhere, so the matching gives the better slots
        // to sources that are really read.
        std::fill(psData->auBenefit, psData->auBenefit + kPipelineSlots, kLowestBenefit);
        psData->uSourceMask = psData->uSourceNonBankMask = kAllSlots;
        return;
    }
    HW_REGISTER sHw = GetHWRegisterType(psState, psArg);
    bool bTemp = sHw.eType == QLU_REGTYPE_TEMP;
    uint32_t uTypeMask;
    // A temporary has no register yet, so all banks still open to it count. Any other source lies
    // in one known bank, which gives a single bit.
    if (bTemp) {
        QLU_ASSERT(psState, sHw.bAnyRegNumber);
        uint32_t uNumber;
        uTypeMask = GetArgRegisterTypeMask(psState, psArg, &uNumber);
        QLU_ASSERT(psState, uNumber == ANY_REG_NUMBER);
    } else {
        uTypeMask = 1u << sHw.eType;
    }
    uint32_t uUnused = 0;
    for (uint32_t uOther = 0; uOther < kPipelineSlots; uOther++)
        uUnused += psInst->asArg[uOther].uType == QLU_REGTYPE_UNUSEDSOURCE;
    const uint32_t uPlainTypes = (1u << QLU_REGTYPE_TEMP) | (1u << QLU_REGTYPE_SPECIAL_CONSTANT) |
                                 (1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT);
    const uint32_t uBankTypes = (1u << kFirstNonBankType) - 1;
    psData->uSourceMask = psData->uSourceNonBankMask = 0;
    for (uint32_t uSlot = 0; uSlot < kPipelineSlots; uSlot++) {
        if ((uRouting & (1u << uSlot)) == 0)
            continue;
        uint32_t uValid = psSlots->auValidMask[uSlot];
        // For a temporary a common bank is enough. A fixed register is asked for by its number,
        // since a slot may read the bank without reaching that register.
        bool bPossible = bTemp ? (uTypeMask & uValid) != 0
                               : CanUseSrc(psState, psInst, uSlot, sHw.eType, sHw.uNumber);
        bool bReadsHwTemp = TypeBit(uValid, QLU_REGTYPE_HWTEMP);
        if (bPossible) {
            uint32_t uBenefit;
            // The highest benefit draws fixed registers to slots that cannot read hardware
            // temporaries, which keeps the other slots free for sources that may need them.
            if (!bTemp && !bReadsHwTemp) {
                uBenefit = kHighestBenefit;
            } else if ((uTypeMask & uBankTypes & ~uPlainTypes) != 0) {
                uint32_t uDistance = psData->uDistanceOrder;
                if (!bReadsHwTemp && uDistance != 0) {
                    QLU_ASSERT(psState, uDistance <= kNeutralBenefit);
                    // Ranks 1 to 3 give 31 to 29: below the usual 33, but above the 28 of an
                    // unused source. Rank 0 does not come here.
                    uBenefit = 32 - uDistance;
                    QLU_ASSERT(psState, uBenefit > kLowestBenefit && uBenefit <= kHighestBenefit);
                } else if (TypeBit(uTypeMask, QLU_REGTYPE_HWTEMP)) {
                    // One point less for a slot that reaches only some of the hardware
                    // temporaries, so that a slot with full reach is preferred where the rest is
                    // equal.
                    uBenefit = psSlots->abRestricted[uSlot] ? 32 : kNeutralBenefit;
                } else {
                    uBenefit = kNeutralBenefit;
                }
            } else {
                uBenefit = (uUnused != 0 || bReadsHwTemp) ? kNeutralBenefit : 34;
            }
            psData->auBenefit[uSlot] = uBenefit;
            psData->uSourceMask |= 1u << uSlot;
        }
        // Asks about the slot after a move, not about the source's present bank. Slots that the
        // routing rules out were skipped above and so appear in neither mask.
        bool bNonBank = TypeBit(uValid, QLU_REGTYPE_VERTEX_INPUT) ||
                        TypeBit(uValid, QLU_REGTYPE_INTERNAL) || bReadsHwTemp ||
                        (psData->bUniform && TypeBit(uValid, QLU_REGTYPE_SLOT)) ||
                        psArg->uType == QLU_REGTYPE_UNINITIALIZED;
        if (bNonBank)
            psData->uSourceNonBankMask |= 1u << uSlot;
    }
}

/* Sources without a definition first, then those defined in this block (the later first), then
 * those defined elsewhere. */
int32_t CompareSourceDefDistance(COMPILER_STATE *psState, const SOURCE_DATA &sA,
                                 const SOURCE_DATA &sB)
{
    // Ranks 0, 1 and 2 stand for no definition, one in this block and one elsewhere. Only two
    // different definitions of rank 1 are compared by position; all others of equal rank tie.
    auto fnRank = [](const SOURCE_DATA &s) {
        return s.psDefInst == nullptr ? 0 : (s.bDefOutsideBlock ? 2 : 1);
    };
    int iA = fnRank(sA), iB = fnRank(sB);
    if (iA != iB)
        return iA < iB ? -1 : 1;
    if (iA != 1 || sA.psDefInst == sB.psDefInst)
        return 0;
    return InstIsBefore(psState, sB.psDefInst, sA.psDefInst) ? -1 : 1;
}

uint32_t UnassignedCount(const uint32_t *auMatch)
{
    // A source that the matching could not place carries QLU_UNDEF instead of a slot.
    uint32_t uCount = 0;
    for (uint32_t uSrc = 0; uSrc < kPipelineSlots; uSrc++)
        uCount += auMatch[uSrc] == QLU_UNDEF;
    return uCount;
}

void Match(COMPILER_STATE *psState, const uint32_t *auTable, uint32_t *auMatch)
{
    // The table has a row per source and a column per slot, and auMatch gets a slot for each
    // source.
    MATCHING_GRAPH sGraph = {kPipelineSlots, auTable};
    FindMaximumWeightMatching(psState, &sGraph, auMatch);
}

/* Reads of the source's temporary by later instructions of the block; -1 for a non-temporary. */
int32_t LaterUses(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    const ARG *psArg = &psInst->asArg[uSrc];
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return -1;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psArg->uNumber);
    int32_t iCount = 0;
    if (psChain == NULL)
        return 0;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        // Only reads as a source count, not those as a predicate or an old destination. An
        // instruction that reads the temporary in two sources counts twice, as each read has its
        // own record.
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        INST *psUser = UseDefGetInst(psUse);
        if (psUser != NULL && psUser->psBlock == psInst->psBlock &&
            InstIsBefore(psState, psInst, psUser))
            iCount++;
    }
    return iCount;
}

void RequirePipelineInst(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, IsPipelineInst(psInst));
}

void RemapPipelineSources(COMPILER_STATE *psState, INST *psInst, const uint32_t *auMap)
{
    // auMap gives the new slot for each present source: {0, 3, 2, 1} exchanges sources 1 and 3.
    if (psInst->eOpcode == IINTHW)
        RemapINTHWSources(psState, psInst, auMap);
    else
        RemapGroupBitwiseSources(psState, psInst, auMap);
}

/* A bitwise group's immediate whose complement a hardware constant holds, on a slot feeding one
 * table input alone: the slot reads the constant and the table complements it. */
bool ReplaceWithComplementConstant(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    BITWISE_GROUP_PARAMS *psParams = psInst->u.psGroupBitwise;
    uint32_t uConst = FindHardwareConstant(psState, ~psInst->asArg[uSrc].uNumber);
    // The first call to invert is a trial. The table is changed only when the constant is known
    // and readable, so a refusal leaves the group untouched. An immediate 0xFFFFFFFE, for example,
    // looks for a constant holding 1.
    if (uConst == QLU_UNDEF || !InvertBitwisePipelineInput(psState, psParams, uSrc, true) ||
        !CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst))
        return false;
    InvertBitwisePipelineInput(psState, psParams, uSrc, false);
    SetSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
    return true;
}

/* A bitwise group's immediate read only as five bits of its low byte, by the bounds of a mask or
 * the count of a left shift: any byte of a hardware constant holding those bits serves, the
 * fields selecting that byte. */
bool ReplaceWithConstantByte(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    BITWISE_GROUP_PARAMS *psParams = psInst->u.psGroupBitwise;
    uint32_t uUses;
    GetBitwisePipelineInputUses(psParams, uSrc, &uUses);
    // One source may feed both bounds and the shift count at once, hence room for three fields.
    BITWISE_STAGE_SOURCE *apsFields[3] = {};
    uint32_t uFields = 0;
    if ((uUses & (BITWISE_USE_MSK_A | BITWISE_USE_MSK_B)) != 0 && psParams->eMSK_MLB_OP != 0)
        return false;
    if ((uUses & BITWISE_USE_MSK_A) != 0)
        apsFields[uFields++] = &psParams->sMSK_MLB_A;
    if ((uUses & BITWISE_USE_MSK_B) != 0)
        apsFields[uFields++] = &psParams->sMSK_MLB_B;
    if ((uUses & BITWISE_USE_SH_C) != 0) {
        if (psParams->eSH_OP != ISA_BIT_SH_OP_SHL)
            return false;
        apsFields[uFields++] = &psParams->sSH_C;
    }
    const uint32_t uFieldUses = BITWISE_USE_MSK_A | BITWISE_USE_MSK_B | BITWISE_USE_SH_C;
    // Any other place reading this source would see the rest of the constant, so a single further
    // use rules the replacement out.
    if (uFields == 0 || (uUses & ~uFieldUses) != 0)
        return false;
    // The search below takes the value from the immediate's low byte, so each field must be
    // reading that byte now.
    for (uint32_t uField = 0; uField < uFields; uField++)
        if (apsFields[uField]->iByte != 0)
            return false;
    uint32_t uByte = 0;
    // The step of 1 lets any byte match and uByte reports which one. If 8 is wanted and a constant
    // holds it in the low five bits of byte 2, uByte is 2 and the fields then read bits 16 to 20.
    uint32_t uConst = FindHardwareConstantEx(psState, psInst->asArg[uSrc].uNumber & kFiveBits,
                                             kFiveBits, ISA_C_ECOUNT, 1, &uByte);
    if (uConst == QLU_UNDEF ||
        !CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst))
        return false;
    SetSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
    // All fields read the same source, so they must all move to the byte that was found.
    for (uint32_t uField = 0; uField < uFields; uField++)
        apsFields[uField]->iByte = (int32_t)uByte;
    return true;
}

} // namespace

// Leaves no immediate in the four sources. The slot is not asked whether it reads the shared
// register chosen at the end; AssignPipelineSourceSlots settles the places afterwards.
void FixPipelineImmediateSources(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst)
{
    RequirePipelineInst(psState, psInst);
    /* A zero goes to slot 3 when the routing allows the exchange. */
    const uint32_t uLast = kPipelineSlots - 1;
    for (uint32_t uSrc = 0; uSrc < uLast && psInst->eOpcode == IINTHW; uSrc++) {
        if (!IsZeroImmediateSrc(psState, &psInst->asArg[uSrc]))
            continue;
        // Both directions must be allowed, since whatever stands in slot 3 has to go to the zero's
        // old slot.
        if ((RoutingMask(psState, psInst, uSrc) & (1u << uLast)) == 0 ||
            (RoutingMask(psState, psInst, uLast) & (1u << uSrc)) == 0)
            continue;
        uint32_t auNewSlot[kPipelineSlots] = {0, 1, 2, 3};
        auNewSlot[uSrc] = uLast;
        auNewSlot[uLast] = uSrc;
        RemapINTHWSources(psState, psInst, auNewSlot);
        // Slot 3 can take only one zero, so the first exchange ends the search.
        break;
    }
    for (uint32_t uSrc = 0; uSrc < kPipelineSlots; uSrc++) {
        if (psInst->asArg[uSrc].uType != QLU_REGTYPE_IMMEDIATE)
            continue;
        if (ReplaceImmediateWithHwConst(psState, psInst, uSrc, uSrc, false) ||
            (psInst->eOpcode == IINTHW && ReplaceINTHWImmediateWithConstant(psState, psInst, uSrc)))
            continue;
        if (psInst->eOpcode == IGROUPBITWISE &&
            (ReplaceWithComplementConstant(psState, psInst, uSrc) ||
             ReplaceWithConstantByte(psState, psInst, uSrc)))
            continue;
        ARG sShared;
        // A shared register costs no instruction here, so a move is made only when the lookup
        // finds none.
        if (LookupInRegisterConstant(psState, psInst->asArg[uSrc].uNumber, NULL, &sShared))
            SetSrcFromArg(psState, psInst, uSrc, &sShared);
        else
            MoveSrcToNewReg(psState, psTree, psInst, uSrc);
    }
}

namespace {

/* What the benefits of the instruction's sources depend on: the slots' banks and reach, and
 * each source's definition and its rank by distance. auTable gets one row of slot benefits per
 * source, filled by ComputeSourceSlotBenefits. */
void PrepareSlotBenefits(COMPILER_STATE *psState, INST *psInst, SLOT_STATE *psSlots,
                         SOURCE_DATA *asData, uint32_t *auTable)
{
    for (uint32_t uSlot = 0; uSlot < kPipelineSlots; uSlot++) {
        psSlots->auValidMask[uSlot] = GetValidSrcBankMask(psState, psInst, uSlot);
        uint32_t uReach = UINT32_MAX;
        bool bHwTemp = CanUseSrcRegister(psState, psInst, uSlot, QLU_REGTYPE_HWTEMP, 0, &uReach);
        // The slot counts as restricted if it cannot read hardware temporaries at all, or if the
        // reach reported from register 0 is smaller than the number available.
        psSlots->abRestricted[uSlot] =
            !bHwTemp || uReach < psState->psSAOffsets->uNumAvailableTemporaries;
    }

    for (uint32_t uSrc = 0; uSrc < kPipelineSlots; uSrc++) {
        SOURCE_DATA *psData = &asData[uSrc];
        psData->auBenefit = &auTable[uSrc * kPipelineSlots];
        const ARG *psArg = &psInst->asArg[uSrc];
        psData->bUniform = IsUniformRegister(psArg);
        if (psArg->uType == QLU_REGTYPE_TEMP) {
            uint32_t uDestIdx;
            psData->psDefInst = GetArgDefInst(psState, psArg, &uDestIdx);
            // A phi stands in the block, but its value arrives from the predecessors, so it counts
            // as defined outside.
            psData->bDefOutsideBlock =
                psData->psDefInst != nullptr && (psData->psDefInst->psBlock != psInst->psBlock ||
                                                 psData->psDefInst->eOpcode == IPHI);
        }
    }
    uint32_t auOrder[kPipelineSlots] = {0, 1, 2, 3};
    // The sort is stable, so sources that tie keep their order and the result does not vary.
    std::stable_sort(auOrder, auOrder + kPipelineSlots, [&](uint32_t uA, uint32_t uB) {
        return CompareSourceDefDistance(psState, asData[uA], asData[uB]) < 0;
    });
    // A source without a definition gets 0, and so does whichever source sorts first. With
    // constants in 0 and 1, an early definition in 2 and a late one in 3, the order is 0, 1, 3, 2,
    // which gives source 3 rank 2 and source 2 rank 3.
    for (uint32_t uPos = 0; uPos < kPipelineSlots; uPos++)
        asData[auOrder[uPos]].uDistanceOrder =
            asData[auOrder[uPos]].psDefInst != nullptr ? uPos : 0;
}

} // namespace

// A query that leaves the instruction as it is. auTable must have room for 16 entries, and entry
// uSrc * 4 + uSlot holds the benefit of putting that source in that slot.
void GetPipelineSlotBenefits(COMPILER_STATE *psState, INST *psInst, uint32_t *auTable)
{
    RequirePipelineInst(psState, psInst);
    SLOT_STATE sSlots;
    SOURCE_DATA asData[kPipelineSlots];
    PrepareSlotBenefits(psState, psInst, &sSlots, asData, auTable);
    for (uint32_t uSrc = 0; uSrc < kPipelineSlots; uSrc++)
        ComputeSourceSlotBenefits(psState, psInst, &sSlots, uSrc, &asData[uSrc]);
}

// Repairs the immediates, moves sources that fit no slot, and then permutes the rest by matching.
// If the matching cannot place all four, one more source goes to a temporary in each round until
// it can.
void AssignPipelineSourceSlots(COMPILER_STATE *psState, SOURCE_MOVE_TREE *psTree, INST *psInst)
{
    FixPipelineImmediateSources(psState, psTree, psInst);

    SLOT_STATE sSlots;
    uint32_t auTable[kPipelineSlots * kPipelineSlots] = {};
    SOURCE_DATA asData[kPipelineSlots];
    PrepareSlotBenefits(psState, psInst, &sSlots, asData, auTable);

    bool bGain = false;
    for (uint32_t uSrc = 0; uSrc < kPipelineSlots; uSrc++) {
        SOURCE_DATA *psData = &asData[uSrc];
        ComputeSourceSlotBenefits(psState, psInst, &sSlots, uSrc, psData);
        // No order of the slots can help this source, so it is moved at once and its row is
        // rebuilt for the new temporary.
        if (psData->uSourceMask == 0) {
            QLU_ASSERT(psState, psData->uSourceNonBankMask != 0);
            InsertSourceMove(psState, psTree, psInst, uSrc, false);
            ComputeSourceSlotBenefits(psState, psInst, &sSlots, uSrc, psData);
            QLU_ASSERT(psState, psData->uSourceMask != 0);
        }
        QLU_ASSERT(psState,
                   (psData->uSourceNonBankMask & psData->uSourceMask) == psData->uSourceMask);
        for (uint32_t uSlot = 0; uSlot < kPipelineSlots; uSlot++)
            bGain |= psData->auBenefit[uSlot] > psData->auBenefit[uSrc];
    }
    // Each source already stands in a slot with its highest benefit, so the present order is both
    // readable and as good as any.
    if (!bGain)
        return;

    uint32_t auAssign[kPipelineSlots];
    Match(psState, auTable, auAssign);
    while (UnassignedCount(auAssign) != 0) {
        uint32_t uBest = QLU_UNDEF, uBestLeft = 0;
        int32_t iBestUses = 0;
        bool bBestPixelOut = false, bReused = false;
        uint32_t auBestTrial[kPipelineSlots] = {};
        for (uint32_t uSrc = 0; uSrc < kPipelineSlots && !bReused; uSrc++) {
            SOURCE_DATA *psData = &asData[uSrc];
            // A move would open no further slot for this source, so trying it cannot help.
            if ((psData->uSourceNonBankMask & ~psData->uSourceMask) == 0)
                continue;
            uint32_t auSaved[kPipelineSlots];
            // The row is rewritten as if the source were already in a temporary, matched, and then
            // restored, so that each candidate is judged against the true rows of the others.
            std::copy(psData->auBenefit, psData->auBenefit + kPipelineSlots, auSaved);
            for (uint32_t uSlot = 0; uSlot < kPipelineSlots; uSlot++)
                psData->auBenefit[uSlot] =
                    (psData->uSourceNonBankMask & (1u << uSlot)) != 0 ? kNeutralBenefit : 0;
            uint32_t auTrial[kPipelineSlots];
            Match(psState, auTable, auTrial);
            std::copy(auSaved, auSaved + kPipelineSlots, psData->auBenefit);
            uint32_t uLeft = UnassignedCount(auTrial);
            bool bPixelOut =
                GetHWRegisterType(psState, &psInst->asArg[uSrc]).eType == QLU_REGTYPE_PIXEL_OUTPUT;
            // Counted before the attempt to reuse a move, because a successful one replaces the
            // source.
            int32_t iUses = LaterUses(psState, psInst, uSrc);
            bool bTake;
            // This is more than a test: on success the source has already been replaced. An
            // earlier move costs no instruction, so it is taken at once and ends the search, even
            // if another candidate would leave fewer sources unplaced.
            if (InsertSourceMove(psState, psTree, psInst, uSrc, true)) {
                bTake = bReused = true;
            } else if (uBest == QLU_UNDEF || uLeft != uBestLeft) {
                // Fewer sources left unplaced decides first, then more later reads in the block,
                // which could share the new move, and last a source that is a pixel output.
                bTake = uBest == QLU_UNDEF || uLeft < uBestLeft;
            } else if (iUses != iBestUses) {
                bTake = iUses > iBestUses;
            } else {
                bTake = bPixelOut && !bBestPixelOut;
            }
            if (bTake) {
                uBest = uSrc;
                uBestLeft = uLeft;
                iBestUses = iUses;
                bBestPixelOut = bPixelOut;
                std::copy(auTrial, auTrial + kPipelineSlots, auBestTrial);
            }
        }
        // Some source must be able to gain a slot by moving; otherwise the loop could not make
        // progress.
        QLU_ASSERT(psState, uBest != QLU_UNDEF);
        if (!bReused)
            InsertSourceMove(psState, psTree, psInst, uBest, false);
        // The trial assumed exactly the move that has now been made, so its assignment is taken
        // over without matching again. The row is still rebuilt, for a further round.
        std::copy(auBestTrial, auBestTrial + kPipelineSlots, auAssign);
        ComputeSourceSlotBenefits(psState, psInst, &sSlots, uBest, &asData[uBest]);
        if (uBestLeft == 0)
            break;
    }
    // Done last, because the table, the masks and the assignment all use the old source numbers.
    RemapPipelineSources(psState, psInst, auAssign);
}
