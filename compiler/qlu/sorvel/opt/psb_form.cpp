/*
 * Blend formation: a recognised blend equation becomes one IPSB_BLEND when the blend unit can
 * run it. The values the factors and the source side need are gathered into two register sets
 * (the source colour and the constant colour), each packed as two F16 registers, the factors are
 * classified, and the new instruction replaces the pixel-output writes and the folded
 * arithmetic. Any step that does not fit leaves the program's writes and arithmetic in place.
 */
#include "opt/psb_blend.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/f16replace.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/lowp.h"
#include "opt/packsimp.h"
#include "opt/psb.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "usedef.h"

#include <string.h>

namespace {

// Bit pattern of 1.0 in F32. Immediates are compared with it as raw bits, so a 1.0 held as an F16
// half does not match it.
const uint32_t F32_ONE = 0x3F800000u;

// A complemented zero stands for 1 - 0 = 1, so the complement has to be off. The format is not
// looked at, because the all-zero pattern is 0.0 in F16 as in F32.
bool IsTermConstantZero(COMPILER_STATE *psState, const PSB_BLEND_TERM *psTerm)
{
    return !psTerm->bComplement && IsImmediateSrcOfValue(psState, &psTerm->sArg, 0);
}

// True for the plain output value of the same channel. Channel 2 reading element 2 qualifies;
// channel 2 reading element 3 (the destination's alpha) does not, nor does a complemented read.
bool IsOwnDest(const PSB_BLEND_TERM *psTerm, uint32_t uChan)
{
    return psTerm->sArg.uType == QLU_REGTYPE_PIXEL_OUTPUT && psTerm->uElement == uChan &&
           !psTerm->bComplement;
}

// Shared registers are left out on purpose: these two kinds have no register of their own yet,
// which is why MergeBlendRegSet counts shared registers for them.
bool IsImmediateOrHwConst(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE || psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT;
}

// Asks for the hardware type of the register rather than its uType, so a value that is named as a
// temporary but lives in a shared register counts as well.
bool IsConstOrShared(COMPILER_STATE *psState, const ARG *psArg)
{
    return IsImmediateOrHwConst(psArg) ||
           GetHWRegisterType(psState, psArg).eType == QLU_REGTYPE_SHARED;
}

/* The 16-bit value of an immediate channel value. */
uint32_t ImmediateHalf(COMPILER_STATE *psState, const PSB_BLEND_REGSET_CHAN *psChan)
{
    // The caller must have established that the value is an immediate. An F16 immediate holds two
    // halves and uElement picks one: element 1 of 0x3C000000 gives 0x3C00. An F32 immediate is
    // converted, so 0x3F800000 (1.0) also gives 0x3C00.
    uint32_t uValue = 0;
    bool bImm = IsImmediateSrc(psState, &psChan->sArg, &uValue);
    QLU_ASSERT(psState, bImm);
    if (psChan->eFmt == FLOAT_FMT_F16)
        return (uValue >> (16 * psChan->uElement)) & 0xFFFFu;
    QLU_ASSERT(psState, psChan->eFmt == FLOAT_FMT_F32);
    return TruncateF32ToF16Bits(uValue);
}

// Channels 0 and 2 belong in element 0 of their register and channels 1 and 3 in element 1. The
// test covers the half only; whether two channels share one register is for the callers to
// compare.
bool InF16Position(const PSB_BLEND_REGSET_CHAN *psChan, uint32_t uChan)
{
    return psChan->eFmt == FLOAT_FMT_F16 && psChan->uElement == uChan % F16_PER_REGISTER;
}

// Channels outside the mask are ignored, so an empty set answers true.
bool IsConstOrSharedRegSet(COMPILER_STATE *psState, const PSB_BLEND_REGSET *psSet)
{
    for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++)
        if ((psSet->uChanMask & (1u << uChan)) != 0 &&
            !IsConstOrShared(psState, &psSet->asChan[uChan].sArg))
            return false;
    return true;
}

/* Records an instruction the formation made for a channel of the set. */
void RecordNewInst(PSB_BLEND_REGSET *psSet, uint32_t uChan, INST *psInst)
{
    // Recorded instructions are what DeleteNewInsts removes when the formation fails later. There
    // is one slot for each channel, and a second record for the same channel replaces the first.
    psSet->apsNewInst[uChan] = psInst;
}

// Uses the insertion point the record holds at the moment of the call. PackRegSetToF16Pair
// redirects that point for a while to place moves in the secondary program, so the same helper
// serves both places.
void InsertAtPoint(COMPILER_STATE *psState, const PSB_BLEND_INFO *psBlend, INST *psInst)
{
    InsertInstAtCFGPoint(psState, &psBlend->sInsertPoint, psInst);
}

/* A move of a value into F16 element uElement of psDest (merging the other element from
 * psMerge when given), at the insertion point. */
INST *EmitF16Move(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, const ARG *psDest,
                  uint32_t uElement, const PSB_BLEND_REGSET_CHAN *psValue, const ARG *psMerge)
{
    // The first replaced write serves as the model for the new instruction, so the record must
    // hold at least one write before a move can be made.
    INST *psModel = psBlend->apsPOutInst[0];
    INST *psMove = CreateFOPMove(psState, psModel, psDest, uElement, &psValue->sArg, psValue->eFmt,
                                 psValue->uElement);
    QLU_ASSERT(psState, psMove->eOpcode == IFOP);
    SetBit(psMove->auFlag, INST_LOWP, true);
    // Without a merge source the other half of psDest gets no value from here. A caller that fills
    // both halves therefore has to pass the register holding the first half when it emits the
    // second.
    if (psMerge != NULL)
        SetSrcFromArg(psState, psMove, FOP_MASKDEST_SOURCE_IDX, psMerge);
    InsertAtPoint(psState, psBlend, psMove);
    return psMove;
}

/* Gathers term uTerm of product uProduct of channels uFirst onward into a set. */
bool BuildTermRegSet(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, uint32_t uProduct,
                     uint32_t uTerm, uint32_t uFirst, uint32_t uCount, bool bAlphaSkip,
                     PSB_BLEND_REGSET *psOut)
{
    // Works in two passes. The first takes the register values and notes what sort of immediates
    // there are; only then is it known whether the immediates can stay as they are or need a
    // register, which the second pass settles. False means that the term cannot serve as a set.
    memset(psOut, 0, sizeof(*psOut));
    psOut->asF16Regs[0] = psOut->asF16Regs[1] = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
    // Index into asTerm: product 1 (destination), term 0 (factor) gives 2, which is
    // PSB_TERM_DEST_FACTOR.
    uint32_t uTermIdx = 2 * uProduct + uTerm;
    bool abCovered[PSB_BLEND_CHANNELS] = {};
    bool bAllImm = true, bAllOne = true, bAllZero = true, bAnyImm = false;
    for (uint32_t uChan = uFirst; uChan < uFirst + uCount; uChan++) {
        const PSB_BLEND_CHAN *psChan = &psBlend->asChan[uChan];
        if (psChan->eOp == PSB_BLEND_OP_ABSENT) {
            abCovered[uChan] = true;
            continue;
        }
        // When the other term of the alpha product is zero, the product is zero whatever this
        // value is. Leaving alpha out keeps slot 3 free, so that a factor can later be placed
        // there as the source alpha. The index picks the partner: for product 0 and term 1 it is 2
        // * 0 + 1 - 1 = 0.
        if (bAlphaSkip && uChan == 3 && uFirst < 3 &&
            IsTermConstantZero(psState, &psChan->asTerm[2 * uProduct + 1 - uTerm])) {
            abCovered[uChan] = true;
            continue;
        }
        const PSB_BLEND_TERM *psX = &psChan->asTerm[uTermIdx];
        uint32_t uValue;
        if (IsImmediateSrc(psState, &psX->sArg, &uValue)) {
            bAnyImm = true;
            if (psX->eFmt == FLOAT_FMT_F16) {
                // An F16 immediate clears both flags, even if its bits are zero, so such a set is
                // gathered as ordinary values.
                bAllOne = bAllZero = false;
            } else {
                bAllOne &= uValue == F32_ONE;
                bAllZero &= uValue == 0;
            }
            continue;
        }
        bAllImm = false;
        // Pixel outputs end here along with other register kinds: a destination value cannot be
        // part of the source or constant colour.
        if (psX->sArg.uType != QLU_REGTYPE_TEMP && psX->sArg.uType != QLU_REGTYPE_REGARRAY &&
            psX->sArg.uType != QLU_REGTYPE_SHARED)
            return false;
        // One half of one register cannot sit at two channel positions, so a value used by two
        // channels makes the set impossible. A factor that is the same for its channels does not
        // depend on this, since ClassifyBlendFactor tries it as an alpha factor first.
        for (uint32_t uPrev = uFirst; uPrev < uChan; uPrev++) {
            const PSB_BLEND_REGSET_CHAN *psPrev = &psOut->asChan[uPrev];
            if ((psOut->uChanMask & (1u << uPrev)) != 0 && EqualArgs(&psPrev->sArg, &psX->sArg) &&
                psPrev->uElement == psX->uElement)
                return false;
        }
        PSB_BLEND_REGSET_CHAN *psValue = &psOut->asChan[uChan];
        psValue->sArg = psX->sArg;
        psValue->eFmt = psX->eFmt;
        psValue->uElement = psX->uElement;
        psOut->uChanMask |= 1u << uChan;
    }
    // Sets of only F32 ones or only F32 zeros need no registers, as a factor type expresses them.
    // The flags start out true, so a range in which no channel had to be gathered also ends here.
    if (bAllImm && (bAllOne || bAllZero))
        return false;

    for (uint32_t uChan = uFirst; uChan < uFirst + uCount; uChan++) {
        const PSB_BLEND_CHAN *psChan = &psBlend->asChan[uChan];
        // Skips the channels that need no value and those the first pass already took; what
        // remains are the immediates.
        if (abCovered[uChan] || (psOut->uChanMask & (1u << uChan)) != 0)
            continue;
        const PSB_BLEND_TERM *psX = &psChan->asTerm[uTermIdx];
        PSB_BLEND_REGSET_CHAN *psValue = &psOut->asChan[uChan];
        uint32_t uValue = 0;
        IsImmediateSrc(psState, &psX->sArg, &uValue);
        // If the whole set is immediate the values stay immediates, and PackRegSetToF16Pair later
        // joins them into two 32-bit constants.
        if (bAllImm || !bAnyImm) {
            psValue->sArg = psX->sArg;
            psValue->eFmt = psX->eFmt;
            psValue->uElement = psX->eFmt == FLOAT_FMT_F16 ? psX->uElement : 0;
        } else {
            /* Beside register values an immediate needs a register of its own. */
            ARG sTemp = MakeNewTempArg(psState);
            PSB_BLEND_REGSET_CHAN sImm = {psX->sArg, psX->eFmt,
                                          psX->eFmt == FLOAT_FMT_F16 ? psX->uElement : 0};
            // The move writes the half where the channel belongs, so the value is already in
            // position for packing: channel 3 goes to element 1.
            uint32_t uElement = uChan % F16_PER_REGISTER;
            RecordNewInst(&psBlend->sSrc, uChan,
                          EmitF16Move(psState, psBlend, &sTemp, uElement, &sImm, NULL));
            psValue->sArg = sTemp;
            psValue->eFmt = FLOAT_FMT_F16;
            psValue->uElement = uElement;
        }
        psOut->uChanMask |= 1u << uChan;
    }
    return true;
}

// Adds the channels of psNew to psOld if the two can live in one colour. All checks run before the
// first change, so on false both psOld and the reserved count are as they were, and the caller may
// try the other set. With bConstOnly, psNew may fill an empty set or repeat what is there, but not
// add a channel to a set in use.
bool MergeBlendRegSet(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend,
                      const PSB_BLEND_REGSET *psNew, PSB_BLEND_REGSET *psOld, bool bConstOnly)
{
    uint32_t uNewShared = 0;
    // Shared registers are counted by pair, since two F16 channels fit in one. A pair that already
    // holds an immediate has been counted: adding channel 1 next to an immediate channel 0 costs
    // nothing, while a first immediate in channel 2 costs one register.
    for (uint32_t uPair = 0; uPair < 2; uPair++) {
        bool bNewImm = false, bOldImm = false;
        for (uint32_t uChan = 2 * uPair; uChan < 2 * uPair + 2; uChan++) {
            if ((psNew->uChanMask & (1u << uChan)) != 0 &&
                IsImmediateOrHwConst(&psNew->asChan[uChan].sArg))
                bNewImm = true;
            if ((psOld->uChanMask & (1u << uChan)) != 0 &&
                IsImmediateOrHwConst(&psOld->asChan[uChan].sArg))
                bOldImm = true;
        }
        if (bNewImm && !bOldImm)
            uNewShared++;
    }
    if (uNewShared > 0) {
        // A set that needs new constant registers cannot also hold register values, because the
        // pair would then have to be made of registers from different places.
        for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++)
            if ((psOld->uChanMask & (1u << uChan)) != 0 &&
                !IsImmediateOrHwConst(&psOld->asChan[uChan].sArg))
                return false;
        // The registers reserved by earlier merges are included, so the source and constant sets
        // together stay within what can be added.
        if (!CanAddSharedRegs(psState, psBlend->uReservedSharedRegs + uNewShared, NULL))
            return false;
    }
    for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++) {
        if ((psNew->uChanMask & (1u << uChan)) == 0)
            continue;
        const PSB_BLEND_REGSET_CHAN *psN = &psNew->asChan[uChan];
        if ((psOld->uChanMask & (1u << uChan)) != 0) {
            const PSB_BLEND_REGSET_CHAN *psO = &psOld->asChan[uChan];
            // A channel that both sets use must hold the identical value, with the same format and
            // half. This is how a factor can share the register of the source value: if source
            // alpha is already in slot 3, a factor reading that same half merges without any
            // change.
            if (!EqualArgs(&psN->sArg, &psO->sArg) || psN->eFmt != psO->eFmt ||
                psN->uElement != psO->uElement)
                return false;
            continue;
        }
        if (bConstOnly && psOld->uChanMask != 0)
            return false;
        // A new register value must not already sit in another channel of the old set, the same
        // rule BuildTermRegSet keeps within one set. Immediates are exempt, as a constant can be
        // written into several halves.
        if (!IsImmediateOrHwConst(&psN->sArg))
            for (uint32_t uOther = 0; uOther < PSB_BLEND_CHANNELS; uOther++)
                if ((psOld->uChanMask & (1u << uOther)) != 0 &&
                    EqualArgs(&psOld->asChan[uOther].sArg, &psN->sArg) &&
                    psOld->asChan[uOther].uElement == psN->uElement)
                    return false;
    }
    // From here on nothing can fail.
    psBlend->uReservedSharedRegs += uNewShared;
    for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++) {
        if ((psNew->uChanMask & (1u << uChan)) == 0)
            continue;
        psOld->asChan[uChan] = psNew->asChan[uChan];
        psOld->uChanMask |= 1u << uChan;
        // The record of a new instruction moves along with its channel. An empty slot does not
        // erase what the old set had recorded.
        if (psNew->apsNewInst[uChan] != NULL)
            psOld->apsNewInst[uChan] = psNew->apsNewInst[uChan];
    }
    return true;
}

/* Whether the pair is read by no IPSB_BLEND, or by one only, as its source colour pair: a pair
 * read in other places could not be kept one group. */
bool ReadByOneBlendAsItsSourcePair(COMPILER_STATE *psState, const ARG asPair[2])
{
    // The first IPSB_BLEND found becomes the one allowed reader. Any later blend use has to be
    // that same instruction, at the matching source position, with the other register of the pair
    // next to it. Uses by other opcodes are skipped.
    const INST *psReader = NULL;
    for (uint32_t uReg = 0; uReg < 2; uReg++) {
        if (asPair[uReg].uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, asPair[uReg].uType, asPair[uReg].uNumber);
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (psUse->eType != USE_TYPE_SRC || psUse->u.psInst->eOpcode != IPSB_BLEND)
                continue;
            const INST *psBlend = psUse->u.psInst;
            if ((psReader != NULL && psReader != psBlend) ||
                psUse->uLocation != PSB_BLEND_ARG_SRC + uReg ||
                !EqualArgs(&psBlend->asArg[PSB_BLEND_ARG_SRC + 1 - uReg], &asPair[1 - uReg]))
                return false;
            psReader = psBlend;
        }
    }
    return true;
}

/* Whether channel uChan's value is in a pair already packed: both channels of one register,
 * F16 at elements 0 and 1. */
bool IsPackedPair(const PSB_BLEND_REGSET *psSet, uint32_t uPair)
{
    const uint32_t uBoth = 0x3u << (2 * uPair);
    const PSB_BLEND_REGSET_CHAN *psLo = &psSet->asChan[2 * uPair],
                                *psHi = &psSet->asChan[2 * uPair + 1];
    return (psSet->uChanMask & uBoth) == uBoth && EqualArgs(&psLo->sArg, &psHi->sArg) &&
           InF16Position(psLo, 0) && InF16Position(psHi, 1);
}

/* Makes the set's F32 and misplaced F16 values the halves of new registers by rewriting the
 * arithmetic that computes them (an F16 replacement), so that no moves are needed; asOut gets
 * the register of each pair. False, with the program as it was, when that cannot be done. */
bool ReplaceRegSetByF16Halves(COMPILER_STATE *psState, const PSB_BLEND_REGSET *psSet, ARG asOut[2])
{
    // All preconditions are tested before anything is allocated, so these early returns have
    // nothing to release.
    for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++) {
        if ((psSet->uChanMask & (1u << uChan)) == 0)
            continue;
        const PSB_BLEND_REGSET_CHAN *psChan = &psSet->asChan[uChan];
        if (psChan->sArg.uType != QLU_REGTYPE_TEMP)
            return false;
        // A register may serve two channels only as the low and high half of one packed pair, that
        // is channels 0 and 1 or 2 and 3. For example, channels 1 and 2 reading the same register
        // are refused, since one replacement could not put it in both places.
        for (uint32_t uPrev = 0; uPrev < uChan; uPrev++)
            if ((psSet->uChanMask & (1u << uPrev)) != 0 &&
                EqualArgs(&psSet->asChan[uPrev].sArg, &psChan->sArg) &&
                !(uPrev + 1 == uChan && (uPrev % 2) == 0 && IsPackedPair(psSet, uPrev / 2)))
                return false;
        /* A register with a neighbour in a group cannot move into a half. */
        REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psChan->sArg.uNumber);
        if (psGroup != NULL && (psGroup->psPrev != NULL || psGroup->psNext != NULL))
            return false;
        /* Only full-precision arithmetic is rewritten: the rest was offered halves before. */
        uint32_t uDestIdx;
        // The single defining instruction has to be known for a value that must change its half.
        // Values already in position pass without this test, because their arithmetic need not be
        // rewritten.
        INST *psDef = GetArgDefInst(psState, &psChan->sArg, &uDestIdx);
        if (!InF16Position(psChan, uChan) &&
            (psDef == NULL || psDef->eOpcode != IFOP || GetBit(psDef->auFlag, INST_LOWP)))
            return false;
    }
    LOWP_USES *psLowpUses = BuildLowpUses(psState);
    F16_REPLACE_SET sSet{};
    F16Replace_InitSet(psState, &sSet, NULL, psLowpUses);
    bool bAccepted = true;
    // A pair with both channels is offered as one register pair, so that both halves end up in one
    // register. A lone channel is offered only if it sits in the wrong format or half, and is sent
    // to the half its position asks for. The first refusal ends the loop.
    for (uint32_t uPair = 0; uPair < 2 && bAccepted; uPair++) {
        if (IsPackedPair(psSet, uPair))
            continue;
        const PSB_BLEND_REGSET_CHAN *psLo = &psSet->asChan[2 * uPair],
                                    *psHi = &psSet->asChan[2 * uPair + 1];
        bool bLo = (psSet->uChanMask & (1u << (2 * uPair))) != 0;
        bool bHi = (psSet->uChanMask & (1u << (2 * uPair + 1))) != 0;
        if (bLo && bHi)
            bAccepted =
                F16Replace_AddRegisterPair(psState, &sSet, &psLo->sArg, &psHi->sArg, psLo->eFmt,
                                           psLo->uElement, psHi->eFmt, psHi->uElement, false);
        else if (bLo && !InF16Position(psLo, 0))
            bAccepted = F16Replace_AddArg(psState, &sSet, &psLo->sArg, psLo->eFmt, psLo->uElement,
                                          F16_ELEMENT_LOW);
        else if (bHi && !InF16Position(psHi, 1))
            bAccepted = F16Replace_AddArg(psState, &sSet, &psHi->sArg, psHi->eFmt, psHi->uElement,
                                          F16_ELEMENT_HIGH);
    }
    // The second call runs only when the first has accepted the set, and neither runs when a value
    // was refused above.
    bAccepted = bAccepted && F16Replace_Apply(psState, &sSet, true) &&
                F16Replace_Apply(psState, &sSet, false);
    // asOut is filled only after success; after a refusal the caller must not use what it holds.
    for (uint32_t uPair = 0; uPair < 2 && bAccepted; uPair++) {
        asOut[uPair] = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
        const PSB_BLEND_REGSET_CHAN *psLo = &psSet->asChan[2 * uPair],
                                    *psHi = &psSet->asChan[2 * uPair + 1];
        bool bLo = (psSet->uChanMask & (1u << (2 * uPair))) != 0;
        bool bHi = (psSet->uChanMask & (1u << (2 * uPair + 1))) != 0;
        if (!bLo && !bHi)
            continue;
        const PSB_BLEND_REGSET_CHAN *psUsed = bLo ? psLo : psHi;
        // Either channel of a pair finds its replacement, since both went in together; the low one
        // is used if present.
        F16_REPLACE_REG *psReg = F16Replace_LookupArg(&sSet, &psUsed->sArg);
        if (psReg == NULL) {
            /* Already in place. */
            asOut[uPair] = psUsed->sArg;
            continue;
        }
        QLU_ASSERT(psState, psReg->psReplace != NULL);
        /* The half defined last holds the whole packed value. */
        const F16_REPLACEMENT *psReplace = psReg->psReplace;
        QLU_ASSERT(psState, psReplace->uLastDefIdx < psReplace->uUsedCount);
        asOut[uPair] = psReplace->apsSourceRegs[psReplace->uLastDefIdx]->sReplaceArg;
    }
    // Reached on success and on refusal alike, so the set and the use information are released in
    // both cases. The registers in asOut were copied out before.
    F16Replace_DeinitSet(psState, &sSet);
    FreeLowpUses(psState, psLowpUses);
    return bAccepted;
}

/* Packs a set into two F16 registers (asOut), moving values into place where they are not. */
bool PackRegSetToF16Pair(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, PSB_BLEND_REGSET *psSet,
                         bool bConstSet, ARG asOut[2])
{
    // Tries the cheapest way first: all-immediate sets become two constants, values already laid
    // out as a register pair are used as they stand, and only then is arithmetic rewritten or are
    // moves inserted. A false result ends the formation.
    bool bAllImm = true;
    for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++)
        if ((psSet->uChanMask & (1u << uChan)) != 0 &&
            !IsImmediateOrHwConst(&psSet->asChan[uChan].sArg))
            bAllImm = false;
    if (bAllImm) {
        // Channels outside the mask leave zero bits. With 1.0 in channels 0 and 1 and nothing
        // else, auValue becomes {0x3C003C00, 0}. Both registers are returned as immediates even if
        // the second has no channel; ResolveSetPair goes by the mask to decide whether it is
        // needed.
        uint32_t auValue[2] = {0, 0};
        for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++) {
            if ((psSet->uChanMask & (1u << uChan)) == 0)
                continue;
            QLU_ASSERT(psState, psSet->asChan[uChan].eFmt == FLOAT_FMT_F16 ||
                                    psSet->asChan[uChan].eFmt == FLOAT_FMT_F32);
            auValue[uChan / 2] |= ImmediateHalf(psState, &psSet->asChan[uChan])
                                  << (16 * (uChan % 2));
        }
        for (uint32_t uPair = 0; uPair < 2; uPair++)
            asOut[uPair] = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, auValue[uPair]);
        return true;
    }

    // In place means that each present channel is in its own half, that two present channels of a
    // pair are in the same register, and that no immediate is involved. A pair without channels
    // stays unused and does not spoil the result.
    bool bInPlace = true;
    for (uint32_t uPair = 0; uPair < 2 && bInPlace; uPair++) {
        const PSB_BLEND_REGSET_CHAN *psLo = &psSet->asChan[2 * uPair];
        const PSB_BLEND_REGSET_CHAN *psHi = &psSet->asChan[2 * uPair + 1];
        bool bLo = (psSet->uChanMask & (1u << (2 * uPair))) != 0;
        bool bHi = (psSet->uChanMask & (1u << (2 * uPair + 1))) != 0;
        asOut[uPair] = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
        if (bLo) {
            if (!InF16Position(psLo, 0) || IsImmediateOrHwConst(&psLo->sArg) ||
                (bHi && (!InF16Position(psHi, 1) || !EqualArgs(&psLo->sArg, &psHi->sArg))))
                bInPlace = false;
            asOut[uPair] = psLo->sArg;
        } else if (bHi) {
            if (!InF16Position(psHi, 1) || IsImmediateOrHwConst(&psHi->sArg))
                bInPlace = false;
            asOut[uPair] = psHi->sArg;
        }
    }
    if (bInPlace) {
        const ARG *psA0 = &asOut[0], *psA1 = &asOut[1];
        // Only the second register is used, yet it has to be read as the second of a pair. An
        // array element therefore needs an element before it, and a temporary must not belong to a
        // group bound to fixed registers, where the place before it could be taken.
        if (psA0->uType == QLU_REGTYPE_UNUSEDSOURCE && psA1->uType != QLU_REGTYPE_UNUSEDSOURCE) {
            if (psA1->uType == QLU_REGTYPE_REGARRAY)
                bInPlace = psA1->uArrayOffset > 0;
            else if (psA1->uType == QLU_REGTYPE_TEMP) {
                REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psA1->uNumber);
                bInPlace = psGroup == NULL || psGroup->psFixedReg == NULL;
            } else
                bInPlace = false;
        } else if (psA0->uType != QLU_REGTYPE_UNUSEDSOURCE &&
                   psA1->uType != QLU_REGTYPE_UNUSEDSOURCE) {
            // Two registers must be distinct and able to lie one after the other.
            // RegistersAreConsecutive is asked with mandatory priority, as the blend cannot do
            // without the order.
            bInPlace = !EqualArgs(psA0, psA1) &&
                       RegistersAreConsecutive(psState, psA0, psA1, REG_GROUP_PRI_MANDATORY) &&
                       ReadByOneBlendAsItsSourcePair(psState, asOut);
        }
        if (bInPlace)
            return true;
    }

    /* The arithmetic that computes the values may write the halves itself. */
    if (!bConstSet && ReplaceRegSetByF16Halves(psState, psSet, asOut))
        return true;
    /* Conversion moves into new registers: for the constant colour at the end of the secondary
     * program, each packed register a calculated result in a shared register. */
    CFG_POINT sMainPoint = psBlend->sInsertPoint;
    SHADD_SET sShared = {0, 0};
    if (bConstSet) {
        FUNC *psFunc = GetProgramFunction(psState, PROGRAM_SECONDARY);
        QLU_ASSERT(psState, psFunc != NULL);
        // Room is reserved for one result per used pair before any move is inserted, so running
        // out of shared registers leaves the secondary program untouched.
        for (uint32_t uPair = 0; uPair < 2; uPair++) {
            if ((psSet->uChanMask & (0x3u << (2 * uPair))) == 0)
                continue;
            if (!SHAdd_CanAdd(psState, &sShared))
                return false;
            SHAdd_Add(psState, &sShared);
        }
        // Redirects EmitF16Move and InsertAtPoint to the end of the secondary program. The saved
        // main point has to be put back before returning, or the blend itself would be inserted
        // there.
        psBlend->sInsertPoint = {psFunc->sCfg.psExit, CFG_POINT_TYPE_END, NULL, 0};
    } else if (psBlend->asPOut[0].uType == QLU_REGTYPE_UNUSEDSOURCE &&
               psBlend->asPOut[1].uType == QLU_REGTYPE_UNUSEDSOURCE &&
               !(psBlend->ePOutFmt == FLOAT_FMT_F16 && psBlend->uChanCount > 2)) {
        // Moves in the main program are accepted only if the blend reads a pixel output, or if it
        // writes more than two F16 channels. In other cases the set is given up rather than packed
        // by extra instructions.
        return false;
    }
    for (uint32_t uPair = 0; uPair < 2; uPair++) {
        const PSB_BLEND_REGSET_CHAN *psLo = &psSet->asChan[2 * uPair];
        const PSB_BLEND_REGSET_CHAN *psHi = &psSet->asChan[2 * uPair + 1];
        bool bLo = (psSet->uChanMask & (1u << (2 * uPair))) != 0;
        bool bHi = (psSet->uChanMask & (1u << (2 * uPair + 1))) != 0;
        asOut[uPair] = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
        if (!bLo && !bHi)
            continue;
        ARG sTemp = MakeNewTempArg(psState);
        // Both halves already share one register in the right order, so one IMOV copies them
        // together instead of two half moves.
        if (bLo && bHi && InF16Position(psLo, 0) && InF16Position(psHi, 1) &&
            EqualArgs(&psLo->sArg, &psHi->sArg) && !IsImmediateOrHwConst(&psLo->sArg)) {
            INST *psMove = AllocInst(psState, psBlend->apsPOutInst[0]);
            SetOpcodeAndDestCount(psState, psMove, IMOV, 1);
            SetDestFromArg(psState, psMove, 0, &sTemp);
            SetSrcFromArg(psState, psMove, 0, &psLo->sArg);
            InsertAtPoint(psState, psBlend, psMove);
        } else {
            INST *psFirst = NULL;
            if (bLo)
                psFirst = EmitF16Move(psState, psBlend, &sTemp, 0, psLo, NULL);
            if (bHi) {
                // With both channels present, the low move is redirected to a temporary of its
                // own, and the high move writes sTemp while taking the low half from there. Each
                // temporary thus keeps a single definition. If only the high channel exists there
                // is nothing to merge.
                ARG sMerge = sTemp;
                if (psFirst != NULL) {
                    /* The second move merges the first one's result. */
                    ARG sFirst = MakeNewTempArg(psState);
                    SetDestFromArg(psState, psFirst, 0, &sFirst);
                    sMerge = sFirst;
                }
                EmitF16Move(psState, psBlend, &sTemp, 1, psHi, psFirst != NULL ? &sMerge : NULL);
            }
        }
        asOut[uPair] = sTemp;
    }
    if (bConstSet) {
        // The registers are handed over as secondary program results only now, when their moves
        // exist. The assertion checks that the reservations made above have been used up exactly.
        for (uint32_t uPair = 0; uPair < 2; uPair++)
            if (asOut[uPair].uType == QLU_REGTYPE_TEMP)
                SHAdd_AddResult(psState, &sShared, &asOut[uPair]);
        QLU_ASSERT(psState, sShared.uNewSHCount == 0 && sShared.uNewCCResultCount == 0);
        psBlend->sInsertPoint = sMainPoint;
    }
    return true;
}

// The complement decides between the two constants: factor type ZERO as it stands is 0, and its
// complement is 1.
bool IsZero(const BLEND_FACTOR *psF)
{
    return psF->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO && !psF->bComplement;
}

// There is no separate type for one; ClassifyBlendFactor produces 1 - 0 for it.
bool IsOne(const BLEND_FACTOR *psF)
{
    return psF->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO && psF->bComplement;
}

// The complement is of no interest here: a factor of one minus the destination still reads the
// destination.
bool IsDestFactor(const BLEND_FACTOR *psF)
{
    return psF->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR ||
           psF->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA;
}

/* Whether the blend unit is worth using: one x source + zero x destination is a plain write. */
bool GeneralRule(const PIXEL_BLEND *psB, uint32_t uChanCount, bool bSaturate)
{
    // Example: one x source + zero x destination in the colour channels with four channels is
    // still no copy if alpha has source factor SRCALPHA. A pure copy is taken only when the result
    // must be clamped, which a plain write would not do.
    bool bCopy = IsOne(&psB->sSrcColourFactor) && IsZero(&psB->sDestColourFactor);
    if (uChanCount == 4)
        bCopy = bCopy && IsOne(&psB->sSrcAlphaFactor) && IsZero(&psB->sDestAlphaFactor);
    return !bCopy || bSaturate;
}

// Decides by the factor kinds alone, without touching the program. Formats other than F16 go
// straight to GeneralRule; for F16 the combinations below are refused or accepted first.
bool AcceptBlend(const PIXEL_BLEND *psB, uint32_t uChanCount, uint32_t ePOutFmt, bool bSaturate)
{
    const BLEND_FACTOR *psS = &psB->sSrcColourFactor, *psSa = &psB->sSrcAlphaFactor;
    const BLEND_FACTOR *psDc = &psB->sDestColourFactor, *psDa = &psB->sDestAlphaFactor;
    if (ePOutFmt == FLOAT_FMT_F16) {
        // Fewer than four F16 channels: factors of destination alpha are refused. With a zero
        // destination factor, source x destination colour is accepted at once, while a
        // source-alpha-saturate factor is refused.
        if (uChanCount < 4) {
            if (psS->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA ||
                psDc->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA)
                return false;
            if (IsZero(psDc)) {
                if (psS->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT)
                    return false;
                if (psS->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR)
                    return true;
            }
        } else if (!IsZero(psDc)) {
            // Four channels whose colour reads the destination. If the alpha destination factor is
            // zero, the blend is kept only when the alpha source factor reads the destination too,
            // or when the colour uses destination alpha.
            if (IsZero(psDa) && psS->eType != QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA &&
                psDc->eType != QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA && !IsDestFactor(psSa))
                return false;
        } else if (psS->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT ||
                   psS->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA) {
            return false;
        } else if (psS->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR) {
            // Colour is source x destination. It is accepted when alpha has a destination part of
            // its own; if not, the alpha source factor must read the destination, and GeneralRule
            // then has the last word.
            if (!IsZero(psDa))
                return true;
            if (!IsDestFactor(psSa))
                return false;
        } else if (!IsZero(psDa)) {
            // The colour does not read the destination at all, so an alpha that does is refused,
            // whether through its destination factor here or through its source factor in the next
            // branch.
            return false;
        } else if (IsDestFactor(psSa) || psSa->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT) {
            return false;
        }
    }
    return GeneralRule(psB, uChanCount, bSaturate);
}

/* The new instruction's source pair from a packed set: immediates are read from shared
 * registers (copied into temporaries for the source colour, which the unit reads from there). */
bool ResolveSetPair(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, const PSB_BLEND_REGSET *psSet,
                    bool bConstSet, ARG asPair[2])
{
    // An empty set gives two unused sources, which FormBlend leaves out of the new instruction.
    if (psSet->uChanMask == 0) {
        asPair[0] = asPair[1] = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
        return true;
    }
    asPair[0] = psSet->asF16Regs[0];
    asPair[1] = psSet->asF16Regs[1];
    // Packing yields immediates for both registers or for neither, so testing the first is enough.
    // Register pairs, including those with an unused first register, pass through unchanged.
    if (asPair[0].uType != QLU_REGTYPE_IMMEDIATE)
        return true;
    // Mask 0xC stands for channels 2 and 3. If neither is present the second constant is padding,
    // and no shared register is looked up for it.
    uint32_t uCount = (psSet->uChanMask & 0xCu) != 0 ? 2u : 1u;
    if (uCount == 2)
        QLU_ASSERT(psState, asPair[1].uType == QLU_REGTYPE_IMMEDIATE);
    uint32_t auValues[2] = {asPair[0].uNumber, asPair[1].uNumber};
    ARG asShared[2];
    if (!LookupInRegisterConstants(psState, auValues, uCount, NULL, NULL, asShared))
        return false;
    for (uint32_t uReg = 0; uReg < 2; uReg++) {
        if (uReg >= uCount) {
            asPair[uReg] = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
            continue;
        }
        asPair[uReg] = asShared[uReg];
        // The constant colour keeps the shared registers themselves. The source colour gets one
        // IMOV for each register at the insertion point, ahead of the blend, which is inserted
        // there later.
        if (!bConstSet) {
            ARG sTemp = MakeNewTempArg(psState);
            INST *psMove = AllocInst(psState, psBlend->apsPOutInst[0]);
            SetOpcodeAndDestCount(psState, psMove, IMOV, 1);
            SetDestFromArg(psState, psMove, 0, &sTemp);
            SetSrcFromArg(psState, psMove, 0, &asShared[uReg]);
            InsertAtPoint(psState, psBlend, psMove);
            asPair[uReg] = sTemp;
        }
    }
    return true;
}

// Looks only at temporaries. Uses outside the range from USE_TYPE_FIRST to USE_TYPE_LAST do not
// count as readers, so DeleteReplacedInsts must not rely on this for results that leave by another
// kind of register.
bool InstHasReaders(COMPILER_STATE *psState, const INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, psDest->uType, psDest->uNumber);
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse))
            if (psUse->eType >= USE_TYPE_FIRST && psUse->eType <= USE_TYPE_LAST)
                return true;
    }
    return false;
}

void DeleteNewInsts(COMPILER_STATE *psState, PSB_BLEND_REGSET *psSet)
{
    // Iterates by reference so that each slot is cleared in the set itself; a second call then
    // finds nothing to free.
    for (INST *&psInst : psSet->apsNewInst) {
        if (psInst != NULL)
            RemoveAndFreeInst(psState, psInst);
        psInst = NULL;
    }
}

/* The first register of a constant pair of which only the second is set: the array element
 * before it, the register grouped before it, or a new shared register. */
void CompleteConstRegPair(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, ARG asPair[2])
{
    // Nothing to do when the first register is set or when both are unused.
    if (asPair[0].uType != QLU_REGTYPE_UNUSEDSOURCE || asPair[1].uType == QLU_REGTYPE_UNUSEDSOURCE)
        return;
    const ARG *psSecondSrc = &asPair[1];
    if (psSecondSrc->uType == QLU_REGTYPE_REGARRAY) {
        // FormBlend has already refused an array element at offset 0, so stepping back by one
        // stays inside the array.
        QLU_ASSERT(psState, psSecondSrc->uArrayOffset > 0);
        asPair[0] = *psSecondSrc;
        asPair[0].uArrayOffset--;
    } else if (psSecondSrc->uType == QLU_REGTYPE_TEMP) {
        REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psSecondSrc->uNumber);
        // FormBlend chose between the two ways. Without the flag, a register is known to precede
        // this one in its group and is reused. With it, a shared register is taken, for which
        // FormBlend has checked that there is room, because this function has no way to report
        // failure.
        if (!psBlend->bConstNeedsShared) {
            QLU_ASSERT(psState, psGroup != NULL && psGroup->psPrev != NULL);
            asPair[0] = MakeArg(psState, QLU_REGTYPE_TEMP, psGroup->psPrev->uRegister);
        } else {
            SHADD_SET sOne = {0, 0};
            SHAdd_Add(psState, &sOne);
            SHAdd_NewSharedTemp(psState, &sOne, &asPair[0]);
        }
    }
}

/* A factor of a colour kind, as the alpha factor: the alpha of that kind. */
uint32_t AlphaFactorType(uint32_t eType)
{
    // ClassifyBlendFactor returns colour kinds even when asked about channel 3 alone: a factor
    // that is the output's own element 3 comes back as DESTCOLOUR and is stored as DESTALPHA.
    // Types without an alpha form, such as ZERO, are returned as they came.
    if (eType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR)
        return QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA;
    if (eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR)
        return QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA;
    if (eType == QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR)
        return QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA;
    return eType;
}

bool SameFactor(const BLEND_FACTOR &sA, const BLEND_FACTOR &sB)
{
    // The complement is compared as a truth value, so two different non-zero settings count as
    // equal.
    return sA.eType == sB.eType && (sA.bComplement != 0) == (sB.bComplement != 0);
}

/* Deletes the replaced writes and the folded arithmetic no other instruction reads. */
void DeleteReplacedInsts(COMPILER_STATE *psState, const PSB_BLEND_INFO *psBlend)
{
    /* A write that computes its channels itself is also among the folded instructions. */
    INST *apsFold[PSB_BLEND_MAX_FOLD_INSTS];
    // Leaves the writes out of the list, as an instruction present in both would otherwise be
    // freed twice.
    uint32_t uFoldCount = 0;
    for (uint32_t uFold = 0; uFold < psBlend->uFoldInstCount; uFold++) {
        bool bWrite = false;
        for (uint32_t uWrite = 0; uWrite < psBlend->uPOutInstCount; uWrite++)
            bWrite |= psBlend->apsFoldInst[uFold] == psBlend->apsPOutInst[uWrite];
        if (!bWrite)
            apsFold[uFoldCount++] = psBlend->apsFoldInst[uFold];
    }
    for (uint32_t uWrite = 0; uWrite < psBlend->uPOutInstCount; uWrite++)
        RemoveAndFreeInst(psState, psBlend->apsPOutInst[uWrite]);
    /* Readers go before what they read. */
    for (bool bRemoved = true; bRemoved;) {
        // Repeats until a round removes nothing. With a multiply feeding an add, listed in that
        // order, the first round keeps the multiply (the add reads it) and removes the add, and
        // the second removes the multiply. Arithmetic that still has readers elsewhere stays.
        // Freed entries become NULL and are not looked at again.
        bRemoved = false;
        for (uint32_t uFold = 0; uFold < uFoldCount; uFold++) {
            INST *psFold = apsFold[uFold];
            if (psFold == NULL || InstHasReaders(psState, psFold))
                continue;
            RemoveAndFreeInst(psState, psFold);
            apsFold[uFold] = NULL;
            bRemoved = true;
        }
    }
}

/*
 * An odd register's two channels join the blend that already writes the even register before
 * it, when the two agree on the colour equation and their registers can be read as pairs: one
 * instruction then writes both registers.
 */
bool MergeIntoPreviousBlend(COMPILER_STATE *psState, FIXED_REG *psPOutReg,
                            const PSB_BLEND_INFO *psBlend, const PIXEL_BLEND *psEq,
                            const ARG asSrcPair[2], const ARG asConstPair[2])
{
    uint32_t uDestIdx;
    // The caller comes here only with an odd uFirstReg, so subtracting one cannot wrap around.
    INST *psPrev = GetPOutRegDefInst(psState, psPOutReg, psBlend->uFirstReg - 1, &uDestIdx);
    if (psPrev == NULL || psPrev->eOpcode != IPSB_BLEND || psPrev->uDestCount != 1)
        return false;
    PSB_BLEND_PARAMS *psParams = psPrev->u.psPsbBlend;
    const PIXEL_BLEND *psPrevEq = &psParams->sBlend;
    // The neighbour must be a two-channel blend of the same output format with the same colour
    // factors, operation and clamping, since one instruction has a single colour equation for
    // channels 0 to 2.
    if (psParams->ePOutFmt != psBlend->ePOutFmt || psParams->uChanCount != 2 ||
        !SameFactor(psPrevEq->sSrcColourFactor, psEq->sSrcColourFactor) ||
        !SameFactor(psPrevEq->sDestColourFactor, psEq->sDestColourFactor) ||
        psPrevEq->eColourOperation != psEq->eColourOperation ||
        (psParams->bFlag != 0) != psBlend->bSaturate)
        return false;
    INST *psWrite = psBlend->apsPOutInst[0];
    // Both must be in one block, because the neighbour may be moved behind the write below.
    if (psWrite->psBlock != psPrev->psBlock)
        return false;
    /* The record's pairs go into the second slot of the neighbour's: its channels 2 and 3. */
    const ARG sUnused = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
    const ARG asPOut[2] = {psBlend->asPOut[0], sUnused};
    const ARG asSrc[2] = {asSrcPair[0], sUnused};
    const ARG asConst[2] = {asConstPair[0], sUnused};
    // All three register pairs are tested before any is merged, so a refusal leaves the neighbour
    // unchanged and FormBlend goes on to make a separate blend.
    if (GetArgumentCount(psPrev) <= PSB_BLEND_ARG_POUT + 1)
        return false;
    if (!CanMergeBlendSourcePair(psState, psPrev->asArg, PSB_BLEND_ARG_POUT, asPOut, 1) ||
        (psBlend->sSrc.uChanMask != 0 &&
         !CanMergeBlendSourcePair(psState, psPrev->asArg, PSB_BLEND_ARG_SRC, asSrc, 1)) ||
        (psBlend->sConst.uChanMask != 0 &&
         !CanMergeBlendSourcePair(psState, psPrev->asArg, PSB_BLEND_ARG_CONST, asConst, 1)))
        return false;

    // The neighbour has two channels: adding one makes three, all under the colour equation, and
    // adding two makes four, so that the last becomes the alpha channel.
    psParams->uChanCount += psBlend->uChanCount;
    // The record's second channel is now channel 3 and needs an alpha equation. It takes the
    // record's own factors in their alpha form, so SRCCOLOUR becomes SRCALPHA, and keeps the
    // complement flags.
    if (psParams->uChanCount > 3) {
        psParams->sBlend.sSrcAlphaFactor = psEq->sSrcColourFactor;
        psParams->sBlend.sDestAlphaFactor = psEq->sDestColourFactor;
        psParams->sBlend.eAlphaOperation = psBlend->asChan[0].eOp;
        psParams->sBlend.sSrcAlphaFactor.eType =
            AlphaFactorType(psParams->sBlend.sSrcAlphaFactor.eType);
        psParams->sBlend.sDestAlphaFactor.eType =
            AlphaFactorType(psParams->sBlend.sDestAlphaFactor.eType);
    }
    MergeBlendSourcePair(psState, psPrev, PSB_BLEND_ARG_POUT, asPOut, 1);
    if (psBlend->sSrc.uChanMask != 0)
        MergeBlendSourcePair(psState, psPrev, PSB_BLEND_ARG_SRC, asSrc, 1);
    if (psBlend->sConst.uChanMask != 0)
        MergeBlendSourcePair(psState, psPrev, PSB_BLEND_ARG_CONST, asConst, 1);
    // The neighbour now defines both registers. Its second destination is taken over from the
    // write, which has to happen before DeleteReplacedInsts frees that write.
    SetDestCount(psState, psPrev, 2);
    SetDestFromInstDest(psState, psPrev, 1, psWrite, 0);
    // If the neighbour comes first it is moved to just behind the write, so that the values
    // gathered for the odd register are computed before the merged instruction reads them.
    if (InstIsBefore(psState, psPrev, psWrite)) {
        RemoveInstFromBlock(psState, psPrev->psBlock, psPrev);
        InsertInstAfter(psState, psWrite->psBlock, psPrev, psWrite);
    }
    DeleteReplacedInsts(psState, psBlend);
    return true;
}

bool FormBlend(COMPILER_STATE *psState, FIXED_REG *psPOutReg, uint32_t uRegOffset,
               PSB_BLEND_INFO *psBlend)
{
    (void)uRegOffset;
    // At most the first three channels follow the colour equation; a fourth is classified
    // separately as alpha. With one or two channels all of them are colour.
    const uint32_t uColourChans = psBlend->uChanCount < 3 ? psBlend->uChanCount : 3u;

    /* The destination values the blend reads must not be written again before it. */
    if (!(psBlend->ePOutFmt == FLOAT_FMT_UNORM8 ||
          (psBlend->ePOutFmt == FLOAT_FMT_F16 && psBlend->uChanCount > 2))) {
        for (const ARG &sPOut : psBlend->asPOut) {
            if (sPOut.uType == QLU_REGTYPE_UNUSEDSOURCE)
                continue;
            ARG sOutReg;
            PixelOutputFixedRegArg(psState, &sPOut, false, &sOutReg);
            uint32_t uDestIdx;
            INST *psDef = sOutReg.uType == QLU_REGTYPE_TEMP
                              ? GetArgDefInst(psState, &sOutReg, &uDestIdx)
                              : NULL;
            // A definition that is itself one of the replaced writes is no obstacle, since it
            // disappears with the blend. Registers not defined by an instruction are passed over
            // as well.
            bool bReplaced = false;
            for (uint32_t uWrite = 0; uWrite < psBlend->uPOutInstCount; uWrite++)
                bReplaced |= psDef == psBlend->apsPOutInst[uWrite];
            if (psDef == NULL || bReplaced)
                continue;
            CFG_POINT sDef = {psDef->psBlock, CFG_POINT_TYPE_MIDDLE, psDef,
                              CFG_POINT_SUBPOS_SOURCES};
            // The output value that the blend reads must have been computed on every path to the
            // insertion point, or the blend would read something else than the arithmetic did.
            if (!CFGPointDominates(psState, &sDef, &psBlend->sInsertPoint))
                return false;
        }
    }

    /* Canonical channels: the own destination value in T3. */
    for (uint32_t uChan = 0; uChan < psBlend->uChanCount; uChan++) {
        PSB_BLEND_CHAN *psChan = &psBlend->asChan[uChan];
        if (psChan->eOp == PSB_BLEND_OP_ABSENT)
            continue;
        PSB_BLEND_TERM *asT = psChan->asTerm;
        // Exchanging the two terms within a product does not change the product, so the operation
        // stays as it is.
        if (IsOwnDest(&asT[2], uChan)) {
            PSB_BLEND_TERM sT = asT[2];
            asT[2] = asT[3];
            asT[3] = sT;
        } else if (!IsOwnDest(&asT[3], uChan) &&
                   (IsOwnDest(&asT[0], uChan) || IsOwnDest(&asT[1], uChan))) {
            // The destination value is on the source side, so the two products change places as a
            // whole.
            for (uint32_t uTerm = 0; uTerm < 2; uTerm++) {
                PSB_BLEND_TERM sT = asT[uTerm];
                asT[uTerm] = asT[uTerm + 2];
                asT[uTerm + 2] = sT;
            }
            // Subtraction depends on the order: a - b with its sides exchanged has to be computed
            // as the reversed subtraction to give the same result. The other operations are left
            // unchanged.
            if (psChan->eOp == QLU_ALPHA_BLEND_OPERATION_SUB)
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_RSUB;
            else if (psChan->eOp == QLU_ALPHA_BLEND_OPERATION_RSUB)
                psChan->eOp = QLU_ALPHA_BLEND_OPERATION_SUB;
            // After the exchange the destination value may have arrived in the factor position,
            // and is then moved to the value position.
            if (IsOwnDest(&asT[2], uChan)) {
                PSB_BLEND_TERM sT = asT[2];
                asT[2] = asT[3];
                asT[3] = sT;
            }
        }
        // The unit takes the destination value from the channel's own output. Anything else in
        // that place is acceptable only if its factor is zero and the product drops out.
        if (!IsTermConstantZero(psState, &asT[2]) && !IsOwnDest(&asT[3], uChan))
            return false;
    }

    uint32_t eColourOp = PSB_BLEND_OP_UNKNOWN;
    for (uint32_t uChan = 0; uChan < uColourChans; uChan++) {
        uint32_t eOp = psBlend->asChan[uChan].eOp;
        if (eOp == PSB_BLEND_OP_ABSENT)
            continue;
        // One colour operation serves all colour channels. Absent channels have no say; if all of
        // them are absent, the test below rejects the blend.
        if (eColourOp != PSB_BLEND_OP_UNKNOWN && eColourOp != eOp)
            return false;
        eColourOp = eOp;
    }
    if (eColourOp == PSB_BLEND_OP_UNKNOWN)
        return false;

    /* Source values: from T1, or from T0 with the products' terms exchanged. */
    bool bAllT0Zero = true, bT0Compl = false, bT1Compl = false;
    for (uint32_t uChan = 0; uChan < psBlend->uChanCount; uChan++) {
        const PSB_BLEND_CHAN *psChan = &psBlend->asChan[uChan];
        if (psChan->eOp == PSB_BLEND_OP_ABSENT)
            continue;
        // A complement on any present channel rules a term out as the source colour, because the
        // unit can complement factors but not the colour value.
        bAllT0Zero &= IsTermConstantZero(psState, &psChan->asTerm[0]);
        bT0Compl |= psChan->asTerm[0].bComplement;
        bT1Compl |= psChan->asTerm[1].bComplement;
    }
    // If the source product is zero in each present channel no source value is needed, and the
    // source set stays empty for the factors to use.
    if (!bAllT0Zero) {
        PSB_BLEND_REGSET sT0, sT1;
        bool bT0 = !bT0Compl &&
                   BuildTermRegSet(psState, psBlend, 0, 0, 0, psBlend->uChanCount, true, &sT0);
        bool bT1 = !bT1Compl &&
                   BuildTermRegSet(psState, psBlend, 0, 1, 0, psBlend->uChanCount, true, &sT1);
        auto OutOfPlace = [](const PSB_BLEND_REGSET &s) {
            for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++)
                if ((s.uChanMask & (1u << uChan)) != 0 && !InF16Position(&s.asChan[uChan], uChan))
                    return true;
            return false;
        };
        // T1 is taken if only it can be gathered, if T0 is constant or shared while T1 is not (a
        // constant serves better as a factor), or if T1 is already in its F16 halves while T0 is
        // not. In the remaining cases T0 becomes the source colour.
        bool bUseT1 = (bT1 && !bT0) ||
                      (bT0 && bT1 && IsConstOrSharedRegSet(psState, &sT0) &&
                       !IsConstOrSharedRegSet(psState, &sT1)) ||
                      (bT0 && bT1 && OutOfPlace(sT0) && !OutOfPlace(sT1));
        if (!bT0 && !bT1)
            return false;
        bool bRet;
        if (bUseT1) {
            bRet = MergeBlendRegSet(psState, psBlend, &sT1, &psBlend->sSrc, false);
        } else {
            bRet = MergeBlendRegSet(psState, psBlend, &sT0, &psBlend->sSrc, false);
            // The terms are exchanged so that the factor is in position 0 whichever term was
            // chosen, which is where ClassifyBlendFactor looks for it.
            for (uint32_t uChan = 0; uChan < psBlend->uChanCount; uChan++) {
                PSB_BLEND_TERM sT = psBlend->asChan[uChan].asTerm[0];
                psBlend->asChan[uChan].asTerm[0] = psBlend->asChan[uChan].asTerm[1];
                psBlend->asChan[uChan].asTerm[1] = sT;
            }
        }
        if (!bRet)
            return false;
    }

    PIXEL_BLEND sEq;
    memset(&sEq, 0, sizeof(sEq));
    uint32_t eType;
    bool bCompl;
    // The factors are classified after the source values are in sSrc, since a factor can be a
    // source colour or alpha only if it agrees with them. Each call may add channels to sSrc or
    // sConst that the following calls then have to respect.
    if (!ClassifyBlendFactor(psState, psBlend, 0, 0, uColourChans, &eType, &bCompl))
        return false;
    sEq.sSrcColourFactor = {eType, (uint8_t)(bCompl ? 1 : 0)};
    if (!ClassifyBlendFactor(psState, psBlend, 1, 0, uColourChans, &eType, &bCompl))
        return false;
    sEq.sDestColourFactor = {eType, (uint8_t)(bCompl ? 1 : 0)};
    // With four channels, channel 3 is classified alone and may have factors and an operation
    // different from the colour. Below four, the alpha factors are marked as none.
    if (psBlend->uChanCount == 4) {
        if (!ClassifyBlendFactor(psState, psBlend, 0, 3, 1, &eType, &bCompl))
            return false;
        sEq.sSrcAlphaFactor = {AlphaFactorType(eType), (uint8_t)(bCompl ? 1 : 0)};
        if (!ClassifyBlendFactor(psState, psBlend, 1, 3, 1, &eType, &bCompl))
            return false;
        sEq.sDestAlphaFactor = {AlphaFactorType(eType), (uint8_t)(bCompl ? 1 : 0)};
    } else {
        sEq.sSrcAlphaFactor = {PSB_BLEND_FACTOR_NONE, 0};
        sEq.sDestAlphaFactor = {PSB_BLEND_FACTOR_NONE, 0};
    }
    sEq.eColourOperation = eColourOp;
    sEq.eAlphaOperation =
        psBlend->uChanCount == 4 ? psBlend->asChan[3].eOp : (uint32_t)PSB_BLEND_OP_ABSENT;
    // Judged before packing, so that a combination that is refused costs no replacement of
    // arithmetic and no shared registers for the constant colour.
    if (!AcceptBlend(&sEq, psBlend->uChanCount, psBlend->ePOutFmt, psBlend->bSaturate))
        return false;

    if (psBlend->sSrc.uChanMask != 0) {
        for (uint32_t uChan = 0; uChan < PSB_BLEND_CHANNELS; uChan++) {
            PSB_BLEND_REGSET_CHAN *psValue = &psBlend->sSrc.asChan[uChan];
            if ((psBlend->sSrc.uChanMask & (1u << uChan)) == 0 ||
                GetHWRegisterType(psState, &psValue->sArg).eType != QLU_REGTYPE_SHARED)
                continue;
            // The source colour is not read from shared registers, so such values are copied to
            // temporaries first, each into the half its channel needs. The moves are recorded so
            // that a later failure can remove them.
            ARG sTemp = MakeNewTempArg(psState);
            INST *psMove =
                EmitF16Move(psState, psBlend, &sTemp, uChan % F16_PER_REGISTER, psValue, NULL);
            RecordNewInst(&psBlend->sSrc, uChan, psMove);
            psValue->sArg = sTemp;
            psValue->eFmt = FLOAT_FMT_F16;
            psValue->uElement = uChan % F16_PER_REGISTER;
        }
        if (!PackRegSetToF16Pair(psState, psBlend, &psBlend->sSrc, false, psBlend->sSrc.asF16Regs))
            return false;
    }

    /* The constant colour last: a blend that fails leaves no result of the secondary program
     * behind. */
    if (psBlend->sConst.uChanMask != 0) {
        if (!PackRegSetToF16Pair(psState, psBlend, &psBlend->sConst, true,
                                 psBlend->sConst.asF16Regs))
            return false;
        /* The unit reads the constant colour from its first register: a pair of which only
         * the second is set needs a shared register before it. */
        const ARG *psSecond = &psBlend->sConst.asF16Regs[1];
        if (psBlend->sConst.asF16Regs[0].uType == QLU_REGTYPE_UNUSEDSOURCE &&
            psSecond->uType != QLU_REGTYPE_UNUSEDSOURCE) {
            if (psSecond->uType == QLU_REGTYPE_REGARRAY) {
                if (psSecond->uArrayOffset == 0)
                    return false;
            } else if (psSecond->uType == QLU_REGTYPE_TEMP) {
                // A group that begins with this register and is bound to fixed registers of
                // another program cannot get a register in front of it. Otherwise the register
                // before it in the group is used, or, if there is none, a new shared one.
                REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psSecond->uNumber);
                if (psGroup != NULL && psGroup->psPrev == NULL && psGroup->psFixedReg != NULL &&
                    psGroup->psFixedReg->eProgram != PROGRAM_SECONDARY)
                    return false;
                psBlend->bConstNeedsShared = psGroup == NULL || psGroup->psPrev == NULL;
                if (psBlend->bConstNeedsShared) {
                    SHADD_SET sOne = {0, 0};
                    // Only the room is checked here; CompleteConstRegPair takes the register once
                    // nothing can fail any more.
                    if (!SHAdd_CanAdd(psState, &sOne))
                        return false;
                }
            } else if (psSecond->uType != QLU_REGTYPE_IMMEDIATE) {
                return false;
            }
        }
    }
    ARG asSrcPair[2], asConstPair[2];
    if (!ResolveSetPair(psState, psBlend, &psBlend->sConst, true, asConstPair) ||
        !ResolveSetPair(psState, psBlend, &psBlend->sSrc, false, asSrcPair))
        return false;
    // An F16 register holds two channels, so channels 2 and 3 of an output are in the odd
    // register. A blend of that register alone is joined to the one for the even register if
    // possible; if not, it gets an instruction of its own below.
    if (psBlend->ePOutFmt == FLOAT_FMT_F16 && (psBlend->uFirstReg % 2) == 1 &&
        psBlend->uChanCount <= 2) {
        QLU_ASSERT(psState, psBlend->uPOutInstCount == 1);
        if (MergeIntoPreviousBlend(psState, psPOutReg, psBlend, &sEq, asSrcPair, asConstPair))
            return true;
    }

    ARG asPOut[2] = {psBlend->asPOut[0], psBlend->asPOut[1]};
    // Only the second output register is read, but the pair has to start with the first. The
    // register before it is taken from the shader's fixed input registers, and the assertions
    // confirm that the second one really is its successor there.
    if (asPOut[1].uType != QLU_REGTYPE_UNUSEDSOURCE &&
        asPOut[0].uType == QLU_REGTYPE_UNUSEDSOURCE) {
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
        FIXED_REG *psInPOut = psState->sShader.psPS->psInAccumBufferFixedReg;
        QLU_ASSERT(psState, psInPOut != NULL);
        QLU_ASSERT(psState, psInPOut->uVRegType == QLU_REGTYPE_TEMP);
        QLU_ASSERT(psState, asPOut[1].uType == QLU_REGTYPE_TEMP);
        QLU_ASSERT(psState, (psBlend->uFirstReg + 1) < psInPOut->uConsecutiveRegsCount);
        QLU_ASSERT(psState, psInPOut->auVRegNum[psBlend->uFirstReg + 1] == asPOut[1].uNumber);
        MakeFixedRegArg(psState, psInPOut, psBlend->uFirstReg, &asPOut[0]);
    }

    // Comes after the last point where the formation can fail, because it may take a shared
    // register.
    CompleteConstRegPair(psState, psBlend, asConstPair);
    INST *psFirstWrite = psBlend->apsPOutInst[0];
    INST *psNew = AllocInst(psState, psFirstWrite);
    // One destination for each replaced write, in the order of apsPOutInst.
    SetOpcodeAndDestCount(psState, psNew, IPSB_BLEND, psBlend->uPOutInstCount);
    PSB_BLEND_PARAMS *psParams = psNew->u.psPsbBlend;
    psParams->uMode = 0;
    psParams->ePOutFmt = psBlend->ePOutFmt;
    psParams->sBlend = sEq;
    psParams->uChanCount = psBlend->uChanCount;
    psParams->bFlag = psBlend->bSaturate ? 1 : 0;
    SetArgumentCount(psState, psNew, PSB_BLEND_ARG_POUT_OUTDEP + 1);
    // Marks each source as unused first, so that pairs that are absent, and the arguments not set
    // below, have a defined state.
    for (uint32_t uArg = 0; uArg <= PSB_BLEND_ARG_POUT_OUTDEP; uArg++)
        SetSrcUnused(psState, psNew, uArg);
    for (uint32_t uReg = 0; uReg < 2; uReg++) {
        if (asSrcPair[uReg].uType != QLU_REGTYPE_UNUSEDSOURCE)
            SetSrcFromArg(psState, psNew, PSB_BLEND_ARG_SRC + uReg, &asSrcPair[uReg]);
        if (asConstPair[uReg].uType != QLU_REGTYPE_UNUSEDSOURCE)
            SetSrcFromArg(psState, psNew, PSB_BLEND_ARG_CONST + uReg, &asConstPair[uReg]);
        if (asPOut[uReg].uType != QLU_REGTYPE_UNUSEDSOURCE)
            SetSrcFromArg(psState, psNew, PSB_BLEND_ARG_POUT + uReg, &asPOut[uReg]);
    }
    // The destinations are taken from the writes while these still exist; DeleteReplacedInsts
    // frees them after the blend is in place.
    for (uint32_t uWrite = 0; uWrite < psBlend->uPOutInstCount; uWrite++)
        SetDestFromInstDest(psState, psNew, uWrite, psBlend->apsPOutInst[uWrite], 0);
    InsertAtPoint(psState, psBlend, psNew);
    DeleteReplacedInsts(psState, psBlend);
    return true;
}

} // namespace

// Tries the factor kinds from the cheapest on: destination colour and alpha, constants 0 and 1,
// one value for all channels, and last a separate value for each channel. The first three kinds
// need no register; the others must merge into the source or constant set, and false means that
// they fit neither.
bool ClassifyBlendFactor(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, uint32_t uProduct,
                         uint32_t uFirst, uint32_t uCount, uint32_t *peType, bool *pbComplement)
{
    const uint32_t uTerm = 2 * uProduct;
    bool bAny = false, bComplement = false;
    for (uint32_t uChan = uFirst; uChan < uFirst + uCount; uChan++) {
        const PSB_BLEND_CHAN *psChan = &psBlend->asChan[uChan];
        if (psChan->eOp == PSB_BLEND_OP_ABSENT)
            continue;
        // One complement flag covers the whole factor, so the present channels have to agree on
        // it.
        bool b = psChan->asTerm[uTerm].bComplement;
        if (bAny && b != bComplement)
            return false;
        bAny = true;
        bComplement = b;
    }
    *pbComplement = bComplement;
    // With no present channel any factor would do; one that occupies no place in either register
    // set is returned.
    if (!bAny) {
        *peType = QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR;
        return true;
    }
    bool bDestColour = true, bDestAlpha = true, bZero = true, bOne = true, bSameReg = true;
    bool bAllConst = true;
    const PSB_BLEND_TERM *psFirstTerm = NULL;
    for (uint32_t uChan = uFirst; uChan < uFirst + uCount; uChan++) {
        const PSB_BLEND_CHAN *psChan = &psBlend->asChan[uChan];
        if (psChan->eOp == PSB_BLEND_OP_ABSENT)
            continue;
        const PSB_BLEND_TERM *psT = &psChan->asTerm[uTerm];
        bool bPOut = psT->sArg.uType == QLU_REGTYPE_PIXEL_OUTPUT;
        // For channel 3 alone both tests hold, and the colour kind is returned because it is
        // tested first; FormBlend turns it into the alpha kind.
        bDestColour &= bPOut && psT->uElement == uChan;
        bDestAlpha &= bPOut && psT->uElement == 3;
        // Only F32 immediates are recognised as 0 or 1 here. F16 immediates go on to the register
        // sets, in line with BuildTermRegSet.
        bZero &= psT->eFmt == FLOAT_FMT_F32 && IsImmediateSrcOfValue(psState, &psT->sArg, 0);
        bOne &= psT->eFmt == FLOAT_FMT_F32 && IsImmediateSrcOfValue(psState, &psT->sArg, F32_ONE);
        bAllConst &= IsConstOrShared(psState, &psT->sArg);
        if (psFirstTerm == NULL)
            psFirstTerm = psT;
        else
            bSameReg &= EqualArgs(&psT->sArg, &psFirstTerm->sArg) &&
                        psT->eFmt == psFirstTerm->eFmt && psT->uElement == psFirstTerm->uElement;
    }
    // Immediates are excluded, even when the same in each channel; they are gathered channel by
    // channel further down.
    bSameReg &= psFirstTerm->sArg.uType == QLU_REGTYPE_TEMP ||
                psFirstTerm->sArg.uType == QLU_REGTYPE_REGARRAY ||
                psFirstTerm->sArg.uType == QLU_REGTYPE_SHARED;
    if (bDestColour) {
        *peType = QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR;
        return true;
    }
    if (bDestAlpha) {
        *peType = QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA;
        return true;
    }
    // Folds the complement into the constant: 0 gives ZERO, 1 gives ZERO complemented, and one
    // minus 1 gives plain ZERO, since bOne and bComplement are then both true.
    if (bZero || bOne) {
        *peType = QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO;
        *pbComplement = bOne != bComplement;
        return true;
    }
    if (bSameReg) {
        /* One value for every channel: the alpha of the source or constant colour. */
        PSB_BLEND_REGSET sAlpha;
        memset(&sAlpha, 0, sizeof(sAlpha));
        // The value is placed in slot 3 whichever channels it scales, as that is where the alpha
        // of a colour is. If slot 3 already holds another value, the merge fails.
        sAlpha.asChan[3] = {psFirstTerm->sArg, psFirstTerm->eFmt, psFirstTerm->uElement};
        sAlpha.uChanMask = 1u << 3;
        // A constant or shared value joins the source colour only if that set is empty or already
        // has it in slot 3. Otherwise it is offered to the constant colour, which keeps it from
        // being mixed with computed source values.
        bool bConstReg = IsConstOrShared(psState, &psFirstTerm->sArg);
        if (MergeBlendRegSet(psState, psBlend, &sAlpha, &psBlend->sSrc, bConstReg)) {
            *peType = QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA;
            return true;
        }
        if (bConstReg && MergeBlendRegSet(psState, psBlend, &sAlpha, &psBlend->sConst, false)) {
            *peType = QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA;
            return true;
        }
    }
    PSB_BLEND_REGSET sTerms;
    // The alpha skip is off because the factors themselves are wanted here, including one whose
    // value term is zero.
    if (!BuildTermRegSet(psState, psBlend, uProduct, 0, uFirst, uCount, false, &sTerms))
        return false;
    if (MergeBlendRegSet(psState, psBlend, &sTerms, &psBlend->sSrc, false)) {
        *peType = QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR;
        return true;
    }
    // The constant colour comes second and only for constants and shared registers, as its values
    // must be available in the secondary program.
    if (bAllConst && MergeBlendRegSet(psState, psBlend, &sTerms, &psBlend->sConst, false)) {
        *peType = QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR;
        return true;
    }
    return false;
}

bool FormBlendInstruction(COMPILER_STATE *psState, FIXED_REG *psPOutReg, uint32_t uRegOffset,
                          const PSB_BLEND_INFO *psBlend)
{
    // Works on a copy, because the formation reorders terms, extends the sets and moves the
    // insertion point. The caller's record stays as collected, and on failure the moves recorded
    // in the copy's two sets are removed.
    PSB_BLEND_INFO sBlend = *psBlend;
    if (FormBlend(psState, psPOutReg, uRegOffset, &sBlend))
        return true;
    DeleteNewInsts(psState, &sBlend.sSrc);
    DeleteNewInsts(psState, &sBlend.sConst);
    return false;
}
