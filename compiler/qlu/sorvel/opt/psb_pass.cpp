/*
 * The pixel-output pass of pixel programs: after instruction selection, every IPSB_BLEND is made
 * readable by the blend unit (its source pairs are consecutive registers of banks the unit reads,
 * a pair whose first register is not needed still names the register before the second), each
 * pixel-output write is ordered after the blends that read the destination value it overwrites,
 * and the moves and F16 element merges left behind are folded away.
 *
 * First, the arithmetic that computes a blend in shader code and the write of its result become
 * one IPSB_BLEND where the blend unit can run the equation.
 */
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/psb.h"
#include "opt/psb_blend.h"
#include "opt/reggroup.h"
#include "usedef.h"

#include <vector>

namespace {

/* Registers a source pair of an IPSB_BLEND spans. */
const uint32_t BLEND_PAIR_SIZE = 2u;

/* The live bytes of one F16 element of a register. */
uint32_t ElementBytes(uint32_t uElement)
{
    // One mask bit stands for one byte of the register, so element 0 is bytes 0 and 1 (0x3) and
    // element 1 is bytes 2 and 3 (0xC).
    return uElement == 0 ? 0x3u : 0xCu;
}

/* Makes the pair starting at uFirstSrc something the blend unit can read. */
void LegaliseBlendSourcePair(COMPILER_STATE *psState, INST *psInst, uint32_t uFirstSrc)
{
    // Both pointers name the argument slots themselves, so the type tests further down see the
    // sources as replaced by the steps before them.
    ARG *psFirstSrc = &psInst->asArg[uFirstSrc];
    ARG *psLastSrc = &psInst->asArg[uFirstSrc + 1];
    if (psFirstSrc->uType == QLU_REGTYPE_UNUSEDSOURCE &&
        psLastSrc->uType == QLU_REGTYPE_UNUSEDSOURCE)
        return;

    // A source the unit cannot take from its present bank is copied into a new temporary just
    // ahead of the blend. An unused slot is left for the step below, which needs to know which
    // half is missing.
    for (uint32_t uSrc = uFirstSrc; uSrc < uFirstSrc + BLEND_PAIR_SIZE; uSrc++) {
        ARG sSrc = psInst->asArg[uSrc];
        if (sSrc.uType == QLU_REGTYPE_UNUSEDSOURCE || CanUseSrcArg(psState, psInst, uSrc, &sSrc))
            continue;
        /* The constant colour comes from registers the blend unit always reads. */
        QLU_ASSERT(psState, uFirstSrc != PSB_BLEND_ARG_CONST);
        ARG sTemp = MakeNewTempArg(psState);
        EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &sTemp, &sSrc);
        SetSrcFromArg(psState, psInst, uSrc, &sTemp);
    }

    /* The unit reads a pair from its first register: a pair holding only its second register
     * must still name the one before it. */
    if (psFirstSrc->uType == QLU_REGTYPE_UNUSEDSOURCE) {
        // Starting from a copy of the second source, an array element only needs its offset
        // lowered: a second source at offset 3 gives a first source at offset 2. Offset 0 has no
        // element before it, hence the assert.
        ARG sFirst = *psLastSrc;
        if (psLastSrc->uType != QLU_REGTYPE_TEMP) {
            QLU_ASSERT(psState, psLastSrc->uType == QLU_REGTYPE_REGARRAY);
            QLU_ASSERT(psState, psLastSrc->uArrayOffset > 0);
            sFirst.uArrayOffset--;
        } else {
            // If the second register already has a predecessor in its group, that register must be
            // the one named, because a register can have only one neighbour before it.
            REGISTER_GROUP *psLastGroup = FindRegisterGroup(psState, psLastSrc->uNumber);
            if (psLastGroup != NULL && psLastGroup->psPrev != NULL) {
                sFirst = MakeArg(psState, QLU_REGTYPE_TEMP, psLastGroup->psPrev->uRegister);
            } else {
                // Otherwise a fresh temporary becomes the predecessor. That cannot work for a
                // register bound to a fixed one, whose place is already settled. IUNINIT gives the
                // temporary a definition without giving it a meaningful value.
                QLU_ASSERT(psState, psLastGroup == NULL || psLastGroup->psFixedReg == NULL);
                sFirst = MakeNewTempArg(psState);
                EmitInst0Src(psState, psInst->psBlock, psInst, psInst, IUNINIT, &sFirst);
            }
        }
        SetSrcFromArg(psState, psInst, uFirstSrc, &sFirst);
    }

    // Array elements are consecutive by their offsets, so they are only checked. Temporaries have
    // no order until the mandatory group ties them together. A pair with only its first register
    // used needs no group.
    if (psLastSrc->uType != QLU_REGTYPE_UNUSEDSOURCE) {
        if (psFirstSrc->uType == QLU_REGTYPE_REGARRAY) {
            QLU_ASSERT(psState, psFirstSrc->uType == psLastSrc->uType);
            QLU_ASSERT(psState, psFirstSrc->uNumber == psLastSrc->uNumber);
            QLU_ASSERT(psState, (psFirstSrc->uArrayOffset + 1) == psLastSrc->uArrayOffset);
        } else {
            MakeRegisterGroupFromArgs(psState, psFirstSrc, BLEND_PAIR_SIZE, REG_GROUP_PRI_MANDATORY,
                                      0);
        }
    }

    // The bank limits are set last because the steps above may have put new temporaries into
    // either slot, and those need the limit too.
    for (uint32_t uSrc = uFirstSrc; uSrc < uFirstSrc + BLEND_PAIR_SIZE; uSrc++) {
        const ARG *psSrc = &psInst->asArg[uSrc];
        if (psSrc->uType == QLU_REGTYPE_TEMP)
            RestrictValidHwRegMask(psState, psSrc, GetValidSrcBankMask(psState, psInst, uSrc));
    }
}

void LegaliseBlendSources(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IPSB_BLEND);
    QLU_ASSERT(psState, GetArgumentCount(psInst) >= PSB_BLEND_ARG_POUT);
    LegaliseBlendSourcePair(psState, psInst, PSB_BLEND_ARG_SRC);
    LegaliseBlendSourcePair(psState, psInst, PSB_BLEND_ARG_CONST);
}

/*
 * A write of pixel-output register r overwrites the value that a blend earlier in the block
 * reads as its destination colour; the write depends on that blend's result so that the two
 * are not reordered.
 */
void AddPixelOutputDependency(COMPILER_STATE *psState, INST *psInst, void *)
{
    // The dependency is found through the input side: the register number written here is looked
    // up in the input binding, and the uses of the temporary bound there lead to the blends that
    // read the old value.
    QLU_ASSERT(psState, psInst->eOpcode == IPSB_BLEND || psInst->eOpcode == IPOUTWRITE);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        uint32_t uRegNum;
        bool bPixelOutput = GetPixelOutputDestRegNum(psState, psDest, &uRegNum);
        QLU_ASSERT(psState, bPixelOutput);
        ARG sInput;
        PixelOutputFixedRegArg(psState, psDest, true, &sInput);
        if (sInput.uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, sInput.uType, sInput.uNumber);
        if (psChain == NULL)
            continue;
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (psUse->eType != USE_TYPE_SRC)
                continue;
            INST *psUseInst = psUse->u.psInst;
            // Only a blend that takes the value in its destination-colour slots, in the same block
            // and ahead of this write, matters. The write itself can be a blend reading the same
            // temporary, and it must not depend on itself.
            if (psUseInst->eOpcode != IPSB_BLEND ||
                (psUse->uLocation != PSB_BLEND_ARG_POUT &&
                 psUse->uLocation != PSB_BLEND_ARG_POUT + 1) ||
                psUseInst->psBlock != psInst->psBlock || !InstIsBefore(psState, psUseInst, psInst))
                continue;
            QLU_ASSERT(psState, psUseInst->uDestCount == 1);
            uint32_t uDepSrc;
            // A blend already has the dependency slot among its arguments. An IPOUTWRITE may be
            // shorter, so it is grown and the added arguments, the slot included, are marked
            // unused before one is filled.
            if (psInst->eOpcode == IPSB_BLEND) {
                uDepSrc = PSB_BLEND_ARG_POUT_OUTDEP;
                QLU_ASSERT(psState, GetArgumentCount(psInst) > uDepSrc);
            } else {
                uDepSrc = POUTWRITE_OUTDEP_ARGINDEX;
                uint32_t uOldCount = GetArgumentCount(psInst);
                if (uOldCount < uDepSrc + 1) {
                    SetArgumentCount(psState, psInst, uDepSrc + 1);
                    for (uint32_t uArg = uOldCount; uArg <= uDepSrc; uArg++)
                        SetSrcUnused(psState, psInst, uArg);
                }
            }
            // The slot holds a single dependency, so it must still be empty, and the search stops
            // at the first blend found.
            QLU_ASSERT(psState, psInst->asArg[uDepSrc].uType == QLU_REGTYPE_UNUSEDSOURCE);
            SetSrcFromArg(psState, psInst, uDepSrc, &psUseInst->asDest[0]);
            break;
        }
    }
}

/* Channel masks of the blend's source colour: bit i is channel i. */
const uint32_t BLEND_X_CHAN_MASK = 0x1u;
const uint32_t BLEND_Y_CHAN_MASK = 0x2u;
// Channels 2 and 3 are the two F16 elements of the second source register; channels 0 and 1 are
// those of the first.
const uint32_t BLEND_ZW_CHAN_MASK = 0xCu;
const uint32_t BLEND_ALPHA_CHAN_MASK = 0x8u;

/* IPSB_BLENDs that share their source registers and unread channels, and the point that
 * dominates them all. */
typedef struct _BLEND_SRC_INIT_GROUP {
    // Unread channels that still need a finite value; those already known to hold a finite
    // constant are left out, so this can be zero.
    uint32_t uInitMask;
    // Channels the equation reads. Their values must survive when the rest of the register is
    // initialised.
    uint32_t uReadMask;
    ARG asSrc[BLEND_PAIR_SIZE];
    std::vector<INST *> apsFixInsts;
    // Moves up the dominator tree as blends join, so that code inserted here reaches all blends in
    // the group.
    CFG_POINT sPoint;
} BLEND_SRC_INIT_GROUP;

// A complemented ZERO factor is one, not zero, so the complement flag has to be checked as well.
bool IsZeroFactor(const BLEND_FACTOR *psFactor)
{
    return psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO && !psFactor->bComplement;
}

/* The source colour channels the equation reads, and those it does not read (*puUnread). */
uint32_t GetBlendSourceReadMask(const PSB_BLEND_PARAMS *psParams, uint32_t *puUnread)
{
    // For a four-channel blend whose source factors are zero and whose destination colour factor
    // is SRCALPHA, no colour is read but alpha is: the result is 0x8, with 0x7 unread.
    const PIXEL_BLEND *psBlend = &psParams->sBlend;
    // The colour part covers at most three channels: two channels give the mask 0x3, and three or
    // four give 0x7.
    uint32_t uColourChans = psParams->uChanCount < 3 ? psParams->uChanCount : 3u;
    uint32_t uColour = (1u << uColourChans) - 1u;
    uint32_t uRead = 0;
    // With a zero source factor the colour can still matter as the factor that scales the
    // destination, so SRCCOLOUR there keeps the colour channels read.
    if (!IsZeroFactor(&psBlend->sSrcColourFactor)) {
        uRead |= uColour;
        if (psBlend->sSrcColourFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA)
            uRead |= BLEND_ALPHA_CHAN_MASK;
    } else if (psBlend->sDestColourFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR) {
        uRead |= uColour;
    }
    uint32_t uUnread = uColour & ~uRead;
    auto Is = [](const BLEND_FACTOR &sFactor, uint32_t eType) { return sFactor.eType == eType; };
    // Alpha used by one of these factors is read even if the blend writes fewer than four
    // channels. Without such a use, alpha belongs to a mask only when there is a fourth channel,
    // and the source alpha factor decides which.
    bool bAlphaRead = Is(psBlend->sSrcColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA) ||
                      Is(psBlend->sDestColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA) ||
                      Is(psBlend->sDestAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR) ||
                      Is(psBlend->sDestAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA) ||
                      Is(psBlend->sSrcColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT) ||
                      Is(psBlend->sDestColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT);
    if (bAlphaRead)
        uRead |= BLEND_ALPHA_CHAN_MASK;
    else if (psParams->uChanCount == 4 && IsZeroFactor(&psBlend->sSrcAlphaFactor))
        uUnread |= BLEND_ALPHA_CHAN_MASK;
    else if (psParams->uChanCount == 4)
        uRead |= BLEND_ALPHA_CHAN_MASK;
    *puUnread = uUnread & ~uRead;
    return uRead;
}

/* The point where psInst reads its sources. */
CFG_POINT InstPoint(INST *psInst)
{
    CFG_POINT sPoint = {};
    sPoint.psBlock = psInst->psBlock;
    sPoint.eType = CFG_POINT_TYPE_MIDDLE;
    sPoint.psInst = psInst;
    sPoint.uSubPos = CFG_POINT_SUBPOS_SOURCES;
    return sPoint;
}

// Sorts one blend into the groups collected so far, or opens a new group. Nothing is inserted yet,
// because a later blend can still move the group's point upwards.
void GroupBlendSourceInit(COMPILER_STATE *psState, INST *psInst, void *pvGroups)
{
    QLU_ASSERT(psState, psInst->eOpcode == IPSB_BLEND);
    auto *pasGroups = static_cast<std::vector<BLEND_SRC_INIT_GROUP> *>(pvGroups);
    PSB_BLEND_PARAMS *psParams = psInst->u.psPsbBlend;
    uint32_t uUnread = 0;
    uint32_t uRead = GetBlendSourceReadMask(psParams, &uUnread);
    if (uUnread == 0)
        return;
    // Channel i is element i % 2 of source register i / 2, so channel 3 is element 1 of the second
    // register. A channel that already holds a finite constant needs no new value.
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((uUnread & (1u << uChan)) != 0 &&
            IsFiniteConstSourceChannel(psState, psInst,
                                       &psInst->asArg[PSB_BLEND_ARG_SRC + uChan / F16_PER_REGISTER],
                                       uChan % F16_PER_REGISTER))
            uUnread &= ~(1u << uChan);
    }
    // Set even if the loop cleared all bits: the channels are still unread by the equation. Such a
    // blend also still joins a group, so its pair is checked for being allocatable.
    psParams->bUnreadSrcChans = 1;
    CFG_POINT sPoint = InstPoint(psInst);
    for (BLEND_SRC_INIT_GROUP &sGroup : *pasGroups) {
        // Blends in a group get the same replacement registers, so their sources and both masks
        // must match. A different read mask could mean that a channel overwritten for one blend is
        // needed by another.
        if (sGroup.uInitMask == uUnread && sGroup.uReadMask == uRead &&
            EqualArgs(&sGroup.asSrc[0], &psInst->asArg[PSB_BLEND_ARG_SRC]) &&
            EqualArgs(&sGroup.asSrc[1], &psInst->asArg[PSB_BLEND_ARG_SRC + 1])) {
            // For two blends in the two arms of a branch, the point becomes one ahead of the
            // branch, where a single initialisation serves both.
            NearestCommonDominatingPoint(psState, &sGroup.sPoint, &sGroup.sPoint, &sPoint, false);
            sGroup.apsFixInsts.push_back(psInst);
            return;
        }
    }
    BLEND_SRC_INIT_GROUP sGroup;
    sGroup.uInitMask = uUnread;
    sGroup.uReadMask = uRead;
    sGroup.asSrc[0] = psInst->asArg[PSB_BLEND_ARG_SRC];
    sGroup.asSrc[1] = psInst->asArg[PSB_BLEND_ARG_SRC + 1];
    sGroup.apsFixInsts.push_back(psInst);
    sGroup.sPoint = sPoint;
    pasGroups->push_back(sGroup);
}

/* Whether every IPSB_BLEND reading either register reads both, as one pair. */
bool BlendsReadRegistersAsOnePair(COMPILER_STATE *psState, const ARG asSrc[BLEND_PAIR_SIZE])
{
    for (uint32_t uReg = 0; uReg < BLEND_PAIR_SIZE; uReg++) {
        if (asSrc[uReg].uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, asSrc[uReg].uType, asSrc[uReg].uNumber);
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (psUse->eType != USE_TYPE_SRC || psUse->u.psInst->eOpcode != IPSB_BLEND)
                continue;
            const INST *psUser = psUse->u.psInst;
            // A register's position within its pair is taken from the parity of the argument
            // index. Use as a destination-colour source, or in the other half of a pair, would put
            // a conflicting demand on the register's neighbours.
            if (psUse->uLocation >= PSB_BLEND_ARG_POUT ||
                (psUse->uLocation % BLEND_PAIR_SIZE) != uReg)
                return false;
            // Gives the index of the other half of the pair: a use at index 3 as second register
            // gives 2, and a use at index 2 as first register gives 3.
            uint32_t uOther = psUse->uLocation - uReg + (1u - uReg);
            if (!EqualArgs(&psUser->asArg[uOther], &asSrc[1u - uReg]))
                return false;
        }
    }
    return true;
}

/* Gives the group's unread channels a finite value and keeps its two sources allocatable as one
 * pair. */
void InitialiseGroupSources(COMPILER_STATE *psState, BLEND_SRC_INIT_GROUP *psGroup)
{
    CODEBLOCK *psBlock;
    INST *psBefore;
    // Turns the group's point into a place to insert at. New definitions go there so that they
    // dominate the blends that will read them.
    GetCFGPointBlockAndInst(psState, &psGroup->sPoint, &psBlock, &psBefore);
    const ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    for (uint32_t uReg = 0; uReg < BLEND_PAIR_SIZE; uReg++) {
        // Cuts out the two mask bits of this register. A mask of 0x8 gives 0 for the first
        // register, which is left alone, and 0x2 for the second, meaning its element 1.
        uint32_t uInitMask = (psGroup->uInitMask >> (F16_PER_REGISTER * uReg)) & 0x3u;
        if (uInitMask == 0)
            continue;
        uint32_t uRegReadMask = (psGroup->uReadMask >> (F16_PER_REGISTER * uReg)) & 0x3u;
        ARG sInit = MakeNewTempArg(psState);
        // If one element is read, zero is packed into the other and the original register is the
        // merge source that carries the read element over. If neither is read, the whole register
        // can simply become zero.
        if (uRegReadMask != 0) {
            const ARG *psOrigReg = &psGroup->asSrc[uReg];
            QLU_ASSERT(psState, psOrigReg->uType == QLU_REGTYPE_TEMP);
            // One of the two elements is read, so the mask can hold only the other one's bit.
            QLU_ASSERT(psState, uInitMask == BLEND_X_CHAN_MASK || uInitMask == BLEND_Y_CHAN_MASK);
            uint32_t uElement = uInitMask == BLEND_X_CHAN_MASK ? 0u : 1u;
            INST *psPack = CreatePCKF16F32Inst(psState, psBlock, psGroup->apsFixInsts[0], psBefore,
                                               &sInit, uElement, &sZero, psOrigReg);
            ConvertInstToFOP(psState, psPack);
        } else {
            EmitInst1Src(psState, psBlock, psGroup->apsFixInsts[0], psBefore, IMOV, &sInit, &sZero);
        }
        for (INST *psFix : psGroup->apsFixInsts)
            SetSrcFromArg(psState, psFix, PSB_BLEND_ARG_SRC + uReg, &sInit);
        psGroup->asSrc[uReg] = sInit;
    }

    QLU_ASSERT(psState, psGroup->apsFixInsts.size() > 0);
    const INST *psFirst = psGroup->apsFixInsts[0];
    if (psFirst->asArg[PSB_BLEND_ARG_SRC + 1].uType == QLU_REGTYPE_UNUSEDSOURCE)
        return;
    const ARG asSrc[BLEND_PAIR_SIZE] = {psFirst->asArg[PSB_BLEND_ARG_SRC],
                                        psFirst->asArg[PSB_BLEND_ARG_SRC + 1]};
    // Both tests are needed: the two registers must be able to sit next to each other, and no
    // other blend may want one of them in a different pairing. If either fails, a copy breaks the
    // tie.
    if (RegistersAreConsecutive(psState, &asSrc[0], &asSrc[1], REG_GROUP_PRI_MANDATORY) &&
        BlendsReadRegistersAsOnePair(psState, asSrc))
        return;
    /* The register that received a new value is paired with a copy of the other. */
    uint32_t uSrcInitChanMask = psGroup->uInitMask;
    // Mask 0x2 changes only the first register, so the second is copied; mask 0x8 changes the
    // second, so the first is copied. If both changed, as with 0x7, the first is copied.
    uint32_t uCopied = (uSrcInitChanMask & BLEND_ZW_CHAN_MASK) == 0 ? 1u : 0u;
    // The copy is a new temporary used by this group alone, so it brings no pairing demands from
    // elsewhere.
    ARG sCopy = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, psFirst, psBefore, IMOV, &sCopy, &asSrc[uCopied]);
    for (INST *psFix : psGroup->apsFixInsts)
        SetSrcFromArg(psState, psFix, PSB_BLEND_ARG_SRC + uCopied, &sCopy);
}

/* The F16 destination element an IFOP writes, or QLU_UNDEF. */
uint32_t FOPDestElement(const INST *psInst)
{
    return psInst->u.psFOP->uDestElement;
}

/*
 * M = FMOV(element a of X') into element a, merged with X, where X is the other element of an
 * IFOP D that writes nothing else: D can write its result straight into M's register with X'
 * as its merge source, and M becomes a plain copy of X.
 */
void FoldF16ElementMove(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFOP);
    const FOP_PARAMS *psMove = psInst->u.psFOP;
    const FOP_SOURCE *psSrc2 = &psMove->asSrcMod[2];
    // A merge source passes its bits through unchanged, so the move must do the same: no
    // saturation, test, format change, source modifier or mask result.
    if (psMove->eOp != FOP_OP_FMOV || psMove->bSaturate || psMove->eTestOp0 != 0 ||
        psMove->eDestFormat != FLOAT_FMT_F16 || psSrc2->sMod.eFmt != FLOAT_FMT_F16 ||
        IsSourceModifierUsed(&psSrc2->sMod.sMod) || FOP_WritesMaskDest(psState, psInst))
        return;
    uint32_t uElement = psMove->uDestElement;
    // Merging keeps an element in its place, so the move must read the same element it writes.
    if (uElement >= F16_PER_REGISTER || uElement != psSrc2->uElement)
        return;
    const ARG *psMerge = &psInst->asArg[FOP_MASKDEST_SOURCE_IDX];
    if (psMerge->uType != QLU_REGTYPE_TEMP)
        return;
    uint32_t uDefDest;
    INST *psDef = GetArgDefInstSamePredicate(psState, psInst, psMerge, &uDefDest);
    if (psDef == NULL || psDef->eOpcode != IFOP || uDefDest != FOP_DST0_DEST_IDX ||
        psDef->psBlock != psInst->psBlock)
        return;
    uint32_t uOther = 1u - uElement;
    // For a move into element 0, D must write element 1, have its merge slot free, and have only
    // bytes 0xC live. Were the low half of X also read, filling it with X' would change what that
    // reader sees.
    if (FOPDestElement(psDef) != uOther ||
        psDef->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE ||
        GetLiveBytesInDest(psState, psDef, FOP_DST0_DEST_IDX) != ElementBytes(uOther))
        return;
    CFG_POINT sPoint = GetFoldPosition(psState, psDef, psInst);
    if (sPoint.eType == CFG_POINT_TYPE_NONE)
        return;
    // Both arguments are copied first, since the edits below change the instructions they come
    // from.
    ARG sX = psDef->asDest[FOP_DST0_DEST_IDX];
    ARG sSrc2 = psInst->asArg[2];
    SetSrcFromArg(psState, psDef, FOP_MASKDEST_SOURCE_IDX, &sSrc2);
    // D now produces both halves and the copy reads the whole register, so all four bytes become
    // live. Leaving the old mask would let the merged half be treated as dead.
    SetLiveBytesInDest(psState, psDef, FOP_DST0_DEST_IDX, 0xFu);
    // D moves before M, because M reads the register D defines.
    MoveInstToPoint(psState, psDef, &sPoint);
    MoveInstToPoint(psState, psInst, &sPoint);
    SetOpcode(psState, psInst, IMOV);
    SetSrcFromArg(psState, psInst, 0, &sX);
}

/*
 * A split whose sample-rate part only blends gains nothing from running per sample: the blend
 * unit blends every sample itself. The split is settled again with everything at pixel rate.
 */
void UndoBlendOnlySampleRateSplit(COMPILER_STATE *psState)
{
    if ((psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) == 0 ||
        psState->sShader.psPS->eLastPhaseMode != QLU_MSAA_MODE_SELECTIVE)
        return;
    FUNC *psMSAAFunc = psState->psMainLastFragment;
    QLU_ASSERT(psState, psMSAAFunc->eProgram == PROGRAM_MAIN_SAMPLERATE);
    // Only a sample-rate part of a single block is considered, and one instruction other than a
    // blend is enough to keep the split.
    if (psMSAAFunc->sCfg.uNumBlocks != 1)
        return;
    for (INST *psInst = GetFirstInst(psMSAAFunc->sCfg.psEntry); psInst != NULL;
         psInst = GetNextInst(psInst))
        if (psInst->eOpcode != IPSB_BLEND)
            return;
    FinishPhaseSplit(psState, 0);
    CFG *psPixelRate = &psState->psMainFirstFragment->sCfg;
    // The grouping that follows in GeneratePixelOutput searches for common dominating points, so
    // the dominator tree must match the changed control flow.
    if (psPixelRate->bDominatorsChanged)
        UpdateDominators(psState, psPixelRate);
}

void OfferMove(COMPILER_STATE *psState, INST *psInst, void *)
{
    PropagateMoveSource(psState, psInst, NULL);
}

} // namespace

bool IsFiniteImmediateElement(COMPILER_STATE *psState, const ARG *psArg, uint32_t eFormat,
                              uint32_t uElement)
{
    uint32_t uValue;
    if (!IsImmediateSrc(psState, psArg, &uValue))
        return false;
    // Infinities and NaNs have an exponent of all ones. A half of 0x3C00 has exponent 15 and is
    // finite, while 0x7C00 has 31 and is not. Element 0 is the low half.
    if (eFormat == FLOAT_FMT_F16) {
        uint32_t uHalf = uElement == 0 ? (uValue & 0xFFFFu) : (uValue >> 16);
        return ((uHalf >> 10) & 0x1Fu) != 0x1Fu;
    }
    // Other formats are tested as a 32-bit float filling the register, so the element is ignored:
    // 0x7F800000 has exponent 0xFF and is not finite.
    return ((uValue >> 23) & 0xFFu) != 0xFFu;
}

INST *CreatePCKF16F32Inst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                          INST *psBefore, const ARG *psDest, uint32_t uElement, const ARG *psSrc,
                          const ARG *psMergeSrc)
{
    // The value to convert is argument 1. Argument 0 is the merge source that supplies the element
    // not written, and it is set to unused when the caller does not need that element.
    INST *psPack =
        EmitInst2Src(psState, psBlock, psModel, psBefore, IPCKF16F32, psDest, NULL, psSrc);
    if (psMergeSrc != NULL)
        SetSrcFromArg(psState, psPack, 0, psMergeSrc);
    else
        SetSrcUnused(psState, psPack, 0);
    psPack->u.psPckMask->uDestElem = uElement;
    psPack->u.psPckMask->uLiveBytes = 0xFu;
    return psPack;
}

bool IsFiniteConstSourceChannel(COMPILER_STATE *psState, INST *psInst, const ARG *psArg,
                                uint32_t uElement)
{
    // Follows the definitions of one element backwards until its writer is found. False means only
    // that a finite constant was not proved, which makes GroupBlendSourceInit initialise the
    // channel.
    if (psArg->uType == QLU_REGTYPE_IMMEDIATE)
        return false;
    const ARG *psReg = psArg;
    INST *psUser = psInst;
    for (;;) {
        if (psReg->uType != QLU_REGTYPE_TEMP)
            return false;
        uint32_t uDefDest;
        INST *psDef = GetArgDefInstSamePredicate(psState, psUser, psReg, &uDefDest);
        if (psDef == NULL)
            return false;
        if (psDef->eOpcode == IMOV)
            return IsFiniteImmediateElement(psState, &psDef->asArg[0], FLOAT_FMT_F16, uElement);
        if (psDef->eOpcode != IFOP || uDefDest != FOP_DST0_DEST_IDX)
            return false;
        const FOP_PARAMS *psFOP = psDef->u.psFOP;
        if (psFOP->eDestFormat != FLOAT_FMT_F16)
            return false;
        // This instruction wrote the other element, so the wanted one came in through its merge
        // source. Looking for element 0 past a write of element 1 continues with that source. The
        // user moves along too, so the predicate check compares neighbouring instructions.
        if (psFOP->uDestElement != QLU_UNDEF && psFOP->uDestElement != uElement) {
            psReg = &psDef->asArg[FOP_MASKDEST_SOURCE_IDX];
            psUser = psDef;
            continue;
        }
        if (psFOP->eOp != FOP_OP_FMOV)
            return false;
        const FOP_SOURCE *psSrc2 = &psFOP->asSrcMod[2];
        // The test uses the format and element of the move's source, which can differ from the
        // destination's: an F32 immediate may have been converted into either F16 element.
        return IsFiniteImmediateElement(psState, &psDef->asArg[2], psSrc2->sMod.eFmt,
                                        psSrc2->uElement);
    }
}

bool GetPixelOutputDestRegNum(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puRegNum)
{
    // Three places are tried in turn: the argument itself, the hardware register already assigned
    // to it, and the fixed-register bindings in its use-def chain. On failure *puRegNum is not
    // written.
    if (psArg->uType == QLU_REGTYPE_PIXEL_OUTPUT) {
        *puRegNum = psArg->uNumber;
        return true;
    }
    HW_REGISTER sHwReg = GetHWRegisterType(psState, psArg);
    if (sHwReg.eType == QLU_REGTYPE_PIXEL_OUTPUT) {
        QLU_ASSERT(psState, !sHwReg.bAnyRegNumber);
        *puRegNum = sHwReg.uNumber;
        return true;
    }
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    /* Before register groups carry the bindings, the binding's own use names the register. */
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return false;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse->eType != USE_TYPE_FIXEDREG && psUse->eType != DEF_TYPE_FIXEDREG)
            continue;
        const FIXED_REG *psFixedReg = psUse->u.psFixedReg;
        // A binding whose number is not chosen yet cannot name a register. Otherwise the use's
        // location is the offset into the binding: base 2 and location 1 give register 3.
        if (psFixedReg->sPReg.uType != QLU_REGTYPE_PIXEL_OUTPUT ||
            psFixedReg->sPReg.uNumber == QLU_UNDEF)
            continue;
        *puRegNum = psFixedReg->sPReg.uNumber + psUse->uLocation;
        return true;
    }
    return false;
}

void PixelOutputFixedRegArg(COMPILER_STATE *psState, const ARG *psPOutArg, bool bInput, ARG *psOut)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    uint32_t uRegNum = 0;
    bool bPixelOutput = GetPixelOutputDestRegNum(psState, psPOutArg, &uRegNum);
    QLU_ASSERT(psState, bPixelOutput);
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    FIXED_REG *psPOutReg = bInput ? psPS->psInAccumBufferFixedReg : psPS->psOutAccumBufferFixedReg;
    QLU_ASSERT(psState, psPOutReg != NULL);
    QLU_ASSERT(psState, psPOutReg->sPReg.uType == QLU_REGTYPE_PIXEL_OUTPUT);
    // Checked before the unsigned subtraction, which would wrap for a register below the binding's
    // start. With a start of 2, register 3 gives offset 1.
    QLU_ASSERT(psState, uRegNum >= psPOutReg->sPReg.uNumber);
    uint32_t uRegOffset = uRegNum - psPOutReg->sPReg.uNumber;
    /* An offset equal to the count would name the register past the binding's end. */
    QLU_ASSERT(psState, uRegOffset < psPOutReg->uConsecutiveRegsCount);
    MakeFixedRegArg(psState, psPOutReg, uRegOffset, psOut);
}

void GeneratePixelOutput(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    if (psPS == NULL || psPS->psOutAccumBufferFixedReg == NULL)
        return;
    FIXED_REG *psPOutReg = psPS->psOutAccumBufferFixedReg;
    bool bFormed = false;
    // The UNORM8 writes of all registers are converted before a blend is tried on any. The |= form
    // evaluates the call whatever bFormed holds, so no register is skipped after a first success.
    for (uint32_t uReg = 0; uReg < psPOutReg->uConsecutiveRegsCount; uReg++)
        bFormed |= ConvertUNORM8PixelOutputWrite(psState, psPOutReg, uReg);
    for (uint32_t uReg = 0; uReg < psPOutReg->uConsecutiveRegsCount; uReg++)
        bFormed |= TryFormPixelOutputBlend(psState, psPOutReg, uReg);
    if (bFormed)
        ProcessUnusedDestWorkList(psState);
    // Comes before the grouping because it can change the control flow from which the groups'
    // insertion points are worked out.
    UndoBlendOnlySampleRateSplit(psState);
    std::vector<BLEND_SRC_INIT_GROUP> asGroups;
    // All blends are grouped before any initialisation is inserted, since a group's point is final
    // only after its last blend has joined.
    ForEachInstWithOpcode(psState, IPSB_BLEND, GroupBlendSourceInit, &asGroups);
    for (BLEND_SRC_INIT_GROUP &sGroup : asGroups)
        InitialiseGroupSources(psState, &sGroup);
    // Legalising must follow the initialisation, which replaces blend sources; the pair groups and
    // bank limits have to apply to the final registers.
    ForEachInstWithOpcode(psState, IPSB_BLEND, LegaliseBlendSources, NULL);
    // Without an input binding there is no bound destination value for a blend to read, so there
    // is nothing to order the writes against.
    if (psPS->psInAccumBufferFixedReg != NULL) {
        ForEachInstWithOpcode(psState, IPSB_BLEND, AddPixelOutputDependency, NULL);
        ForEachInstWithOpcode(psState, IPOUTWRITE, AddPixelOutputDependency, NULL);
    }
    // The moves are offered last so that the copies inserted by the steps above are among them.
    ForEachInstWithOpcode(psState, IMOV, OfferMove, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldF16ElementMove, NULL);
}
