/*
 * F16 packing around the float-operation phase: moves, saturations and
 * unpacks that only prepare a float source are folded into the IFOP (or
 * float function) reading them, and a low-precision pack to normalised bytes
 * becomes F16 half writes feeding one F16-to-UNORM8 pack, so that the values
 * in between can stay in halves.
 */
#include "opt/fop/f16pack.h"

#include <utility>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/f16replace.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/fop/vecregs.h"
#include "opt/optpasses.h"
#include "opt/packsimp.h"
#include "opt/reggroup.h"
#include "usedef.h"

namespace {

// Float functions keep the format and modifier of their one foldable source in AF32 parameters,
// while an IFOP keeps them per source in its FOP parameters. The folding code below branches on
// this test to know where to read and write them.
bool IsFunction(const INST *psInst)
{
    const uint32_t eType = g_psInstDesc[psInst->eOpcode].eType;
    return eType == QLU_INST_TYPE_AF32 || eType == QLU_INST_TYPE_SINCOS;
}

/* The source a fold would read instead: D's source, its format, element and the modifier that
 * reading through D and then I amounts to. */
struct FOLDED_SOURCE {
    uint32_t uDefSrc;
    uint32_t eFormat;
    uint32_t uElement; /* QLU_UNDEF: I's element stays */
    SOURCE_MODIFIER sMod;
};

// Only a definition that amounts to a change of format, element or modifier succeeds. psMod is the
// modifier the reader already applies; on false, psOut may be partly filled and must not be used.
bool GetFoldedSource(const INST *psDef, uint32_t uDefDest, const SOURCE_MODIFIER *psMod,
                     FOLDED_SOURCE *psOut)
{
    SOURCE_MODIFIER sDefMod;
    psOut->uElement = QLU_UNDEF;
    switch (psDef->eOpcode) {
    case IFMOV:
    case IFSAT01:
        // A result saturation has no place in the source modifier being built, so a saturating
        // move stays as it is.
        if (psDef->u.psModifier->bSaturate)
            return false;
        sDefMod = psDef->u.psModifier->asSrcMod[0];
        if (psDef->eOpcode == IFSAT01) {
            // The saturation becomes a clamp on the source, which cannot stand in for one applied
            // after a negate or floor: for x = -2, saturating -x gives 1, but negating the clamped
            // x gives 0.
            if (sDefMod.bNegate || sDefMod.bFlr)
                return false;
            sDefMod.bClamp = 1;
        }
        psOut->uDefSrc = 0;
        psOut->eFormat = FLOAT_FMT_F32;
        break;
    case IFOP: {
        const FOP_PARAMS *psParams = psDef->u.psFOP;
        // Only a plain F32 move qualifies. A test or a second destination would be a further
        // result that is lost when the move is skipped, and a narrower destination format would
        // change the value.
        if (psParams->eOp != FOP_OP_FMOV || psParams->bSaturate ||
            psParams->eTestOp0 != FOP_TEST_UNUSED || psDef->uDestCount != 1 ||
            psParams->eDestFormat != FLOAT_FMT_F32)
            return false;
        sDefMod = psParams->asSrcMod[2].sMod.sMod;
        // An FMOV moves ALU source 2, so the register, format, element and modifier all come from
        // that slot.
        psOut->uDefSrc = 2;
        psOut->eFormat = psParams->asSrcMod[2].sMod.eFmt;
        psOut->uElement = psParams->asSrcMod[2].uElement;
        break;
    }
    case IUNPCK: {
        const UNPCK_PARAMS *psParams = psDef->u.psUnpck;
        // The formats below describe what destination 0 receives; another destination of the
        // unpack holds a different component.
        if (uDefDest != 0)
            return false;
        if (psParams->eSrcFormat == UF_PCK_FORMAT_F111110)
            psOut->eFormat = FLOAT_FMT_BYTE_PAIR;
        else if (psParams->eSrcFormat == UF_PCK_FORMAT_F16F16)
            psOut->eFormat = FLOAT_FMT_F16;
        else if (psParams->eSrcFormat == UF_PCK_FORMAT_U8888 && psParams->bScale)
            psOut->eFormat = FLOAT_FMT_UNORM8;
        else
            return false;
        psOut->uDefSrc = 0;
        // The unpacked component becomes the element the reader selects. The unpack applies no
        // modifier of its own, so the reader's is taken over unchanged.
        psOut->uElement = psParams->uComponent;
        psOut->sMod = *psMod;
        return true;
    }
    default:
        return false;
    }
    // The definition's modifier acts first and the reader's on top of it. When the two cannot be
    // merged into one modifier, the fold is refused.
    return CombineSourceModifiers(&sDefMod, psMod, &psOut->sMod);
}

} // namespace

// Looks through one definition per source and call: after a fold the loop goes on to the next
// source, so a chain of moves is shortened by one step. A definition left without readers is freed
// here, so a caller must not hold on to it.
void FoldFloatSourceMoves(COMPILER_STATE *psState, INST *psInst, void *)
{
    const bool bFunction = IsFunction(psInst);
    QLU_ASSERT(psState, bFunction || psInst->eOpcode == IFOP);
    // For an IFOP only the ALU sources are visited. The source that supplies the kept half of the
    // destination has no format or modifier to fold into.
    const uint32_t uSrcCount = bFunction ? 1 : FOP_ALU_SOURCE_COUNT;
    const uint32_t eProgram = psInst->psBlock->psOwner->psFunc->eProgram;
    for (uint32_t uSrc = 0; uSrc < uSrcCount; uSrc++) {
        const ARG *psArg = &psInst->asArg[uSrc];
        if (psArg->uType == QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        const uint32_t eFormat = bFunction ? GetAF32SrcFormat(psState, psInst)
                                           : psInst->u.psFOP->asSrcMod[uSrc].sMod.eFmt;
        // A source that already reads a narrower format interprets the register's bits in its own
        // way, so replacing its format would change the value.
        if (eFormat != FLOAT_FMT_F32)
            continue;
        uint32_t uDefDest;
        INST *psDef = GetArgDefInst(psState, psArg, &uDefDest);
        // The definition must run whenever the reader does, or the reader would see a value the
        // move had not produced. A move in the secondary program is not bypassed from another
        // program, since the reader would then depend directly on that program's source registers.
        if (psDef == NULL || psDef->psBlock == NULL || !PredicateContains(psState, psDef, psInst) ||
            (psDef->psBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY &&
             eProgram != PROGRAM_SECONDARY))
            continue;
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
        FOLDED_SOURCE sFolded;
        if (!GetFoldedSource(psDef, uDefDest, psMod, &sFolded))
            continue;
        const ARG sNewArg = psDef->asArg[sFolded.uDefSrc];
        // A register outside SSA form may be written again between the move and the reader, so
        // reading it later could give a different value than the move copied.
        if (IsNonSSAArg(psState, psInst, &sNewArg))
            continue;
        if (bFunction) {
            /* A function source takes F32 or a half, and the modifiers its opcode allows. */
            if ((sFolded.eFormat != FLOAT_FMT_F32 && sFolded.eFormat != FLOAT_FMT_F16) ||
                sFolded.sMod.bClamp ||
                !IsValidSourceModifier(psState, psInst, uSrc, sFolded.sMod.bNegate,
                                       sFolded.sMod.bAbsolute, sFolded.sMod.bFlr, 0))
                continue;
        } else {
            // Support depends on the slot as well as on the format and modifier together, so the
            // whole combination is checked for source uSrc before anything is changed.
            const FLOAT_SOURCE_MODIFIER sCheck = {sFolded.eFormat, sFolded.sMod};
            if (!FOP_IsSourceModifierSupported(psState, IFOP, uSrc, &sCheck))
                continue;
        }
        // The definition may be deleted below, so it must have no second result and no effect
        // beyond its destination.
        QLU_ASSERT(psState, psDef->uDestCount == 1 && !InstHasSideEffects(psDef));
        // The new source is set first, which drops psInst from the readers of the old temporary.
        // The check for remaining uses further down relies on this.
        SetSrcFromArg(psState, psInst, uSrc, &sNewArg);
        if (bFunction) {
            AF32_PARAMS *psParams = GetAF32Params(psState, psInst);
            psParams->auFormat[0] = sFolded.eFormat;
            psParams->sSrcMod = sFolded.sMod;
            // A function selects the half by byte offset, not by element: element 1 becomes
            // component 2, and an F32 source takes component 0.
            psParams->sSrcMod.uComponent =
                sFolded.eFormat == FLOAT_FMT_F16 && sFolded.uElement != QLU_UNDEF
                    ? 2 * sFolded.uElement
                    : 0;
        } else {
            FOP_SOURCE *psSrc = &psInst->u.psFOP->asSrcMod[uSrc];
            psSrc->sMod.eFmt = sFolded.eFormat;
            psSrc->sMod.sMod = sFolded.sMod;
            // An F32 move brings no element, so the slot keeps the one it had.
            if (sFolded.uElement != QLU_UNDEF)
                psSrc->uElement = sFolded.uElement;
        }
        // Other readers may still need the moved value, so the definition goes only with its last
        // use.
        if (!RegisterHasUses(psState, &psDef->asDest[0])) {
            ClearDestSrcDefSet(psState, psDef, 0);
            RemoveAndFreeInst(psState, psDef);
        }
    }
}

namespace {

/* The immediate a pack channel reads, through copies under a compatible predicate. */
bool FindPackSourceImmediate(COMPILER_STATE *psState, INST *psPack, uint32_t uChannel,
                             uint32_t *puValue)
{
    // Walks back through IMOVs until it meets an immediate or some other definition. Each copy
    // becomes the reader for the next step, so a definition's predicate is checked against the
    // instruction that actually reads it, not against the pack.
    const ARG *psArg = &psPack->asArg[uChannel];
    INST *psReader = psPack;
    for (;;) {
        if (IsImmediateSrc(psState, psArg, puValue))
            return true;
        INST *psDef = GetArgDefInstSamePredicate(psState, psReader, psArg, NULL);
        if (psDef == NULL || psDef->eOpcode != IMOV)
            return false;
        psReader = psDef;
        psArg = &psDef->asArg[0];
    }
}

/* Channel uChannel of the pack as an F16 half of a register (its element the channel's parity)
 * whose other half comes from psOld (none: left undefined): an immediate when the channel and
 * psOld are constants, else a new temporary written by an IPCKF16F32 before the pack. */
ARG ConvertPackElement(COMPILER_STATE *psState, INST *psPack, uint32_t uChannel, const ARG *psOld,
                       uint32_t uLiveBytes)
{
    // Channels 0 and 2 go to the low half and channels 1 and 3 to the high half, so channels 2 and
    // 3 share the second register.
    const uint32_t uElement = uChannel % F16_PER_REGISTER;
    uint32_t uValue;
    if (FindPackSourceImmediate(psState, psPack, uChannel, &uValue)) {
        // The constant is converted now instead of by an instruction. For 1.0 the half is 0x3C00,
        // which channel 1 places as 0x3C000000.
        uint32_t uBits = TruncateF32ToF16Bits(uValue) << (16 * uElement);
        if (psOld != NULL) {
            uint32_t uOld;
            // A constant channel is paired only with a constant old value, because the caller
            // converts the constant one first when just one of the two is constant.
            QLU_ASSERT(psState, IsImmediateSrc(psState, psOld, &uOld));
            // The old immediate has zeros in the half being filled, so an OR joins the two.
            uBits |= uOld;
        }
        return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uBits);
    }
    const ARG sHalf = MakeNewTempArg(psState);
    INST *psWrite = EmitInst2Src(psState, psPack->psBlock, psPack, psPack, IPCKF16F32, &sHalf, NULL,
                                 &psPack->asArg[uChannel]);
    // Source 0 of the pack write supplies the half that is not written and source 1 the value
    // converted. With no old value, source 0 is marked unused.
    if (psOld != NULL)
        SetSrcFromArg(psState, psWrite, 0, psOld);
    else
        SetSrcUnused(psState, psWrite, 0);
    psWrite->u.psPckMask->uDestElem = uElement;
    // The live bytes cover the kept half as well as the written one, so a second write must be
    // given 0xF; otherwise the first half would count as dead.
    psWrite->u.psPckMask->uLiveBytes = uLiveBytes;
    // The half write replaces part of the pack's work and so runs under the same condition.
    CopyInstPredicate(psState, psWrite, psPack);
    return sHalf;
}

} // namespace

// Frees psInst when it converts, and leaves it untouched on the early returns. All checks that can
// refuse come before the first new instruction is emitted.
void ConvertPCKToPCKF16F32(COMPILER_STATE *psState, INST *psInst, void *)
{
    const PCKTO_PARAMS *psParams = psInst->u.psPckTo;
    // Going through F16 drops precision, so only a pack marked low precision is converted, and
    // only one that scales floats to normalised bytes.
    if (psParams->eDestFormat != UF_PCK_FORMAT_U8888 || !psParams->bScale ||
        !GetBit(psInst->auFlag, INST_LOWP) ||
        (psParams->eRoundMode != 0 && psParams->eRoundMode != 2))
        return;
    const uint32_t uChannels = psParams->uChanCount;
    QLU_ASSERT(psState, uChannels <= 4 && uChannels <= GetArgumentCount(psInst));
    if (uChannels < 4) {
        /* Bytes past the channels must not be read: the halves leave them as zero. */
        const ARG *psDest = &psInst->asDest[0];
        // The bytes read must be exactly those the channels write: three channels require a live
        // mask of 0x7. Another kind of destination, or a second one, is refused because the
        // register's readers are what the test looks at.
        if (psInst->uDestCount != 1 || psDest->uType != QLU_REGTYPE_TEMP ||
            UseDefChainGetLiveChanMask(psState,
                                       UseDefGetChain(psState, psDest->uType, psDest->uNumber)) !=
                (1u << uChannels) - 1)
            return;
    }
    // One register holds two channels, rounded up: three channels need two registers, the second
    // with only its low half written.
    const uint32_t uOutputs = (uChannels + 1) / 2;
    ARG asOutputs[2];
    for (uint32_t uOut = 0; uOut < uOutputs; uOut++) {
        uint32_t uFirst = 2 * uOut, uSecond = uFirst + 1, uValue;
        const bool bPair = uSecond < uChannels;
        // A constant can start a register as an immediate but cannot be merged into a computed
        // one. With channel 0 computed and channel 1 equal to 1.0, channel 1 goes first as
        // 0x3C000000, and one IPCKF16F32 then writes channel 0 into the low half over it.
        if (bPair && FindPackSourceImmediate(psState, psInst, uSecond, &uValue) &&
            !FindPackSourceImmediate(psState, psInst, uFirst, &uValue))
            std::swap(uFirst, uSecond);
        asOutputs[uOut] = ConvertPackElement(
            psState, psInst, uFirst, NULL,
            FOP_GetFormatByteMask(psState, FLOAT_FMT_F16, uFirst % F16_PER_REGISTER));
        // The second conversion takes the first result as its old value, so the pair ends up in
        // one register. With an odd channel count the last register keeps an undefined high half.
        if (bPair)
            asOutputs[uOut] = ConvertPackElement(psState, psInst, uSecond, &asOutputs[uOut], 0xFu);
    }
    ARG sZero;
    MakeConstArg(psState, 0, &sZero);
    INST *psPack = AllocInst(psState, psInst);
    SetOpcodeAndDestCount(psState, psPack, IPCKU8F16, 1);
    // Sources without a register of halves read zero, so no source of the new pack is left unset.
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psPack); uArg++)
        SetSrcFromArg(psState, psPack, uArg, uArg < uOutputs ? &asOutputs[uArg] : &sZero);
    // The old value moves along with the destination, so bytes the pack does not write keep their
    // contents. This must precede the freeing of psInst.
    MoveDestWithOldDest(psState, psPack, 0, psInst, 0);
    CopyInstPredicate(psState, psPack, psInst);
    InsertInstBefore(psState, psInst->psBlock, psPack, psInst);
    RemoveAndFreeInst(psState, psInst);
}

namespace {

// Positions are compared relative to the base of psA's block, so the answer has meaning only when
// both instructions are in the same block; callers check that first. An instruction is not after
// itself.
bool InstAfter(const INST *psA, const INST *psB)
{
    return GetListEntryOrder(psA->psBlock->sInstList.uBaseOrder, psA->sBlockListLink.uPosition,
                             psB->sBlockListLink.uPosition) > 0;
}

// The table of old values may be absent altogether, which means the same as an empty entry: the
// write keeps nothing from an earlier register.
bool HasOldDestAt(const INST *psInst, uint32_t uDest)
{
    return psInst->apsOldDest != NULL && psInst->apsOldDest[uDest] != NULL;
}

bool HasOldDest(const INST *psInst)
{
    return HasOldDestAt(psInst, FOP_DST0_DEST_IDX);
}

/* Whether the low-half result R of an F16 IFOP may go beside another: read and written only in
 * this block, in no register group, never as a kept half. Its last reader in *ppsLastUse. */
bool QualifiesForPacking(COMPILER_STATE *psState, const INST *psInst, CODEBLOCK *psBlock,
                         const INST **ppsLastUse)
{
    const FOP_PARAMS *psParams = psInst->u.psFOP;
    const ARG *psDest = &psInst->asDest[FOP_DST0_DEST_IDX];
    // Only the low two bytes may be live. If the upper bytes were read too, the register would
    // have no free half for a partner.
    if (psParams->eDestFormat != FLOAT_FMT_F16 || psParams->uDestElement != F16_ELEMENT_LOW ||
        GetLiveBytesInDest(psState, psInst, FOP_DST0_DEST_IDX) != 0x3u ||
        psDest->uType != QLU_REGTYPE_TEMP)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psDest->uType, psDest->uNumber);
    QLU_ASSERT(psState, psChain != NULL);
    *ppsLastUse = psInst;
    USEDEF_ITERATOR sIter;
    // The chain lists the definition as well as the readers. One reader elsewhere is enough to
    // refuse, since positions can be compared, and readers renamed, only within this block.
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType == DEF_TYPE_INST) {
            if (psUse->u.psInst->psBlock != psBlock || psUse->u.psInst->eOpcode == IPHI)
                return false;
            continue;
        }
        QLU_ASSERT(psState, UseDefIsDef(psUse) ||
                                (psUse->eType >= USE_TYPE_FIRST && psUse->eType <= USE_TYPE_LAST));
        if (UseDefIsDef(psUse) || psUse->eType > USE_TYPE_LASTINSTUSE)
            return false;
        const INST *psUser = psUse->u.psInst;
        const uint32_t eType = g_psInstDesc[psUser->eOpcode].eType;
        // A reader that takes the register as an old value or kept half needs the value in the
        // half where it stands now, with no selector to redirect it. PHIs lack a selector as well.
        if (psUser->psBlock != psBlock || psUser->eOpcode == IPHI ||
            psUse->eType == USE_TYPE_OLDDEST ||
            (psUser->eOpcode == IFOP && psUse->uLocation == FOP_MASKDEST_SOURCE_IDX) ||
            ((eType == QLU_INST_TYPE_AF32 || eType == QLU_INST_TYPE_SINCOS) &&
             psUse->uLocation == 1))
            return false;
        // The search starts from psInst itself, so the result is the latest reader in block order
        // whatever order the chain has.
        if (InstAfter(psUser, *ppsLastUse))
            *ppsLastUse = psUser;
    }
    // Members of a register group are tied to the registers of others, so the value could not be
    // moved into a partner's register.
    return FindRegisterGroup(psState, psDest->uNumber) == NULL;
}

} // namespace

// Changes the readers only; the caller must set the destination element of the defining IFOP to
// match. Each reader must currently select the low half.
void SwitchF16UsesToHigh(COMPILER_STATE *psState, const ARG *psReg)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psReg->uType, psReg->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType == DEF_TYPE_INST)
            continue;
        QLU_ASSERT(psState, psUse->eType == USE_TYPE_SRC);
        SwitchSourceToHighHalf(psState, psUse->u.psInst, psUse->uLocation);
    }
}

namespace {

/* The readers of psReg after psAfter read psWith instead. */
void ReplaceUsesAfterInst(COMPILER_STATE *psState, const ARG *psReg, const INST *psAfter,
                          const ARG *psWith)
{
    // Replacing a register moves the use to another chain, which would upset the iteration, so the
    // uses are collected first and changed afterwards.
    std::vector<USEDEF *> apsLater;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psReg->uType, psReg->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        // psAfter itself is not counted, so when it reads psReg as its kept half that use
        // survives.
        if (psUse->eType != DEF_TYPE_INST && InstAfter(psUse->u.psInst, psAfter))
            apsLater.push_back(psUse);
    }
    for (USEDEF *psUse : apsLater)
        UseDefReplaceRegister(psState, psUse, psWith);
}

} // namespace

// Walks the block backwards. psCandidate is the later F16 write still waiting for a partner, and
// psInst is an earlier one that might share its register. The walk reads the previous instruction
// before changing anything.
void PackF16HalvesInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvChanged)
{
    INST *psCandidate = NULL;
    bool bCandidateMayChange = false;
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL;) {
        INST *psPrev = GetPrevInst(psInst);
        const INST *psLastUse = NULL;
        if (psInst->eOpcode != IFOP || !QualifiesForPacking(psState, psInst, psBlock, &psLastUse)) {
            psInst = psPrev;
            continue;
        }
        const ARG sResult = psInst->asDest[FOP_DST0_DEST_IDX];
        // A result that keeps an old value cannot switch halves, because that value would then be
        // in the wrong half. The readers must also be able to select the high half.
        const bool bMayChange = !HasOldDest(psInst) && AllUsesCanChangeElement(psState, &sResult);
        // The earlier result must still be read after the candidate; if it is not, the two values
        // do not overlap and sharing a register gains nothing. At least one must be free to move,
        // as both start in the low half, and the two must have a register type in common.
        if (psCandidate != NULL && EqualPredicates(psInst, psCandidate) &&
            InstAfter(psLastUse, psCandidate) && (bMayChange || bCandidateMayChange) &&
            (GetArgRegisterTypeMask(psState, &sResult, NULL) &
             GetArgRegisterTypeMask(psState, &psCandidate->asDest[FOP_DST0_DEST_IDX], NULL)) != 0) {
            /* The one that may moves to the high half; the later one keeps the other half from
             * the earlier result, whose readers after it read the pair instead. */
            INST *psMoved = bMayChange ? psInst : psCandidate;
            psMoved->u.psFOP->uDestElement = F16_ELEMENT_HIGH;
            // The readers switch before the kept-half source is attached, because that source has
            // no element to switch. For a then b with a moved, a is written to the high half, b to
            // the low half of its own register with a kept, and later readers of a read the high
            // half of b's register.
            SwitchF16UsesToHigh(psState, &psMoved->asDest[FOP_DST0_DEST_IDX]);
            // The candidate's register now carries both values, so all four bytes count as live.
            SetLiveBytesInDest(psState, psCandidate, FOP_DST0_DEST_IDX, 0xFu);
            QLU_ASSERT(psState, psCandidate->asArg[FOP_MASKDEST_SOURCE_IDX].uType ==
                                    QLU_REGTYPE_UNUSEDSOURCE);
            SetSrcFromArg(psState, psCandidate, FOP_MASKDEST_SOURCE_IDX, &sResult);
            // Readers between the two writes keep the earlier register, since the pair does not
            // exist until the candidate has run.
            ReplaceUsesAfterInst(psState, &sResult, psCandidate,
                                 &psCandidate->asDest[FOP_DST0_DEST_IDX]);
            if (pvChanged != NULL)
                *static_cast<bool *>(pvChanged) = true;
            // Both halves are taken, so this write cannot accept another partner and the search
            // starts afresh.
            psCandidate = NULL;
        } else if (!HasOldDest(psInst)) {
            psCandidate = psInst;
            bCandidateMayChange = bMayChange;
        }
        psInst = psPrev;
    }
}

namespace {

/* Every destination unused or a temporary in no register group. */
bool DestsAreUngroupedTemps(COMPILER_STATE *psState, const INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        // An unused destination puts no limit on the merge. A grouped register does, since
        // renaming it could break the placement its group demands.
        if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        if (psDest->uType != QLU_REGTYPE_TEMP ||
            FindRegisterGroup(psState, psDest->uNumber) != NULL)
            return false;
    }
    return true;
}

/* Folds one other conversion of psInst's source into the earlier of the two; the survivor, or
 * none when there was nothing to fold. */
INST *MergeOneDuplicate(COMPILER_STATE *psState, INST *psInst)
{
    // Copied, because psInst may be the one freed below.
    const ARG sSource = psInst->asArg[0];
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, sSource.uType, sSource.uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType != USE_TYPE_SRC || psUse->u.psInst == psInst ||
            psUse->u.psInst->eOpcode != IUNORM8_TO_F16)
            continue;
        INST *psOther = psUse->u.psInst;
        if (!DestsAreUngroupedTemps(psState, psOther) || !EqualPredicates(psInst, psOther) ||
            psOther->psBlock != psInst->psBlock)
            continue;
        QLU_ASSERT(psState, psOther->uDestCount == psInst->uDestCount);
        bool bBothOld = false;
        // The surviving instruction has room for one old value per destination, so two conversions
        // that both keep one in the same slot stay apart.
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            bBothOld = bBothOld || (HasOldDestAt(psInst, uDest) && HasOldDestAt(psOther, uDest));
        if (bBothOld)
            continue;
        INST *psEarlier = InstAfter(psOther, psInst) ? psInst : psOther;
        INST *psLater = psEarlier == psInst ? psOther : psInst;
        // If the later conversion depends on a result of the earlier one, the merged instruction
        // would have to read its own output.
        if (InstReferencesDestsOf(psState, psLater, psEarlier, false))
            continue;
        // The merged instruction needs a place that suits the operands and readers of both. When
        // there is none, the next conversion of the source is tried.
        CFG_POINT sPoint = GetFoldPosition(psState, psLater, psEarlier);
        if (sPoint.eType == CFG_POINT_TYPE_NONE)
            continue;
        for (uint32_t uDest = 0; uDest < psLater->uDestCount; uDest++) {
            const ARG sLaterDest = psLater->asDest[uDest];
            if (sLaterDest.uType == QLU_REGTYPE_UNUSEDDEST)
                continue;
            // A destination that only the later one uses moves over; one used by both is renamed.
            // If the earlier writes a and nothing, and the later writes b and c, then readers of b
            // read a, and c becomes the second destination.
            if (psEarlier->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST) {
                MoveDestWithOldDest(psState, psEarlier, uDest, psLater, uDest);
            } else {
                QLU_ASSERT(psState, psEarlier->asDest[uDest].uType == QLU_REGTYPE_TEMP &&
                                        sLaterDest.uType == QLU_REGTYPE_TEMP);
                const ARG sEarlierDest = psEarlier->asDest[uDest];
                ReplaceAllUsesOfTemp(psState, &sLaterDest, &sEarlierDest);
            }
        }
        // The move comes before the later conversion is freed, as the point was found while that
        // one was still in the block.
        MoveInstToPoint(psState, psEarlier, &sPoint);
        RemoveAndFreeInst(psState, psLater);
        // The source's use chain has changed, so the iteration cannot go on. The caller starts
        // again from the survivor.
        return psEarlier;
    }
    return NULL;
}

} // namespace

// psInst may be freed when an earlier conversion absorbs it, so a caller must not use it
// afterwards.
void MergeDuplicateUNORM8ToF16(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (GetArgumentCount(psInst) != 1 || psInst->asArg[0].uType != QLU_REGTYPE_TEMP ||
        !DestsAreUngroupedTemps(psState, psInst))
        return;
    // Each successful round frees one conversion, so the loop ends once the survivor finds no
    // partner.
    for (INST *psSurvivor = psInst; psSurvivor != NULL;)
        psSurvivor = MergeOneDuplicate(psState, psSurvivor);
}

namespace {

/* The register a conversion result is grouped as: the destination of the first whole copy of it,
 * when the result is not tied to other registers, so that the copy can later share its
 * register; else the result itself. */
ARG GroupedRegisterFor(COMPILER_STATE *psState, const ARG *psDest)
{
    const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psDest->uNumber);
    // A register that already has a neighbour keeps its own place; tying the copy's destination
    // instead would ignore that neighbour.
    if (psGroup != NULL && (psGroup->psPrev != NULL || psGroup->psNext != NULL))
        return *psDest;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psDest->uType, psDest->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType != USE_TYPE_SRC || psUse->uLocation != 0)
            continue;
        const INST *psMove = psUse->u.psInst;
        // A copy that keeps an old value also depends on another register, so it cannot simply
        // stand in for the result.
        if (psMove->eOpcode == IMOV && psMove->asDest[0].uType == QLU_REGTYPE_TEMP &&
            !HasOldDestAt(psMove, 0))
            return psMove->asDest[0];
    }
    return *psDest;
}

/* Registers that may still go to an internal register or a slot are not made consecutive: the
 * grouped form writes two consecutive ordinary registers. */
const uint32_t NOT_GROUPABLE_BANKS = (1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT);

} // namespace

void GroupUNORM8ToF16Dests(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->uDestCount == 2);
    const ARG *psDest0 = &psInst->asDest[0];
    const ARG *psDest1 = &psInst->asDest[1];
    // Consecutive placement concerns a pair, so there is nothing to do when the second result is
    // unused or the first is not a temporary.
    if (psDest1->uType == QLU_REGTYPE_UNUSEDDEST || psDest0->uType != QLU_REGTYPE_TEMP)
        return;
    QLU_ASSERT(psState, psDest1->uType == QLU_REGTYPE_TEMP);
    const ARG asChosen[2] = {GroupedRegisterFor(psState, psDest0),
                             GroupedRegisterFor(psState, psDest1)};
    for (const ARG &sChosen : asChosen)
        if ((GetVRegister(psState, QLU_REGTYPE_TEMP, sChosen.uNumber)->sValidHwRegisterMask &
             NOT_GROUPABLE_BANKS) != 0)
            return;
    psInst->u.psUNorm8_To_F16->bGroupDests = true;
    if (RegistersAreConsecutive(psState, &asChosen[0], &asChosen[1], REG_GROUP_PRI_MANDATORY))
        RequireConsecutiveRegisters(psState, &asChosen[0], &asChosen[1], REG_GROUP_PRI_MANDATORY);
}

namespace {

/* The F32 value a coordinate source copies: the source of the IMOV defining it, when that move
 * runs wherever the sample does. */
bool GetCopiedCoordinate(COMPILER_STATE *psState, const INST *psSmp, uint32_t uSrc, ARG *psOut)
{
    const ARG *psArg = &psSmp->asArg[uSrc];
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    INST *psDef = GetArgDefInst(psState, psArg, NULL);
    // The sample will read the move's source instead, so the move must be unconditional or cover
    // every case in which the sample runs.
    if (psDef == NULL || psDef->eOpcode != IMOV || !PredicateContains(psState, psDef, psSmp))
        return false;
    *psOut = psDef->asArg[0];
    return true;
}

void PackSmpCoordinates(COMPILER_STATE *psState, INST *psInst, void *)
{
    const SMP_PARAMS *psSmp = psInst->u.psSmp;
    if (!psSmp->bF16Coords || psSmp->bPackedCoords)
        return;
    const uint32_t uCount = GetSmpCoordinateCount(psState, psInst);
    QLU_ASSERT(psState, uCount <= 4);
    ARG asCoords[4];
    // All coordinates are checked before any move is emitted, so one that is not a suitable copy
    // leaves the program unchanged.
    for (uint32_t uCoord = 0; uCoord < uCount; uCoord++) {
        if (!GetCopiedCoordinate(psState, psInst, uCoord, &asCoords[uCoord]))
            return;
    }
    ARG asPairs[2];
    // Coordinates are packed in twos: three coordinates give a full pair and a second register
    // with only its low half written.
    for (uint32_t uPair = 0; uPair < (uCount + 1) / 2; uPair++) {
        // The copied values are F32, for which a move ignores the element, so it is left
        // undefined.
        FOP_F16_ELEMENT sFirst = {asCoords[2 * uPair], FLOAT_FMT_F32, QLU_UNDEF};
        FOP_F16_ELEMENT sSecond = sFirst;
        const bool bSecond = 2 * uPair + 1 < uCount;
        if (bSecond)
            sSecond.sArg = asCoords[2 * uPair + 1];
        asPairs[uPair] = MakeNewTempArg(psState);
        // The moves go directly before the sample and take its predicate, so the pairs are written
        // exactly when the sample needs them.
        EmitFOPF16PairMoves(psState, psInst, psInst->psBlock, psInst, psInst, &asPairs[uPair],
                            &sFirst, bSecond ? &sSecond : NULL);
    }
    // The sample switches to the pairs only after all of them have been written.
    F16Replace_PackSmpCoordinates(psState, psInst, asPairs);
}

const uint32_t g_auSampleOpcodes[] = {ISMP, ISMPBIAS, ISMPREPLACE, ISMPGRAD};

} // namespace

void PackSampleCoordinatesF16(COMPILER_STATE *psState)
{
    ForEachInstWithOpcodes(psState, ARRAY_SIZE(g_auSampleOpcodes), g_auSampleOpcodes,
                           PackSmpCoordinates, NULL);
}
