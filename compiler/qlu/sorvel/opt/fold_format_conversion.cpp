/*
 * Format-conversion folding, run once by the early passes after the first
 * arithmetic simplification. Packs are undone where the values they pack
 * were just unpacked from a register: a half unpacked to single precision
 * and packed back into the same half becomes an element move, a pack that
 * rebuilds a register whole becomes a move of it, and a pack of a register's
 * own channels beside constant channels becomes an element move that merges
 * the register with the constant. Only conversions that give back every
 * value exactly are undone.
 */
#include "opt/fold_format_conversion.h"

#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/liveset.h"
#include "opt/moveelim.h"
#include "opt/packsimp.h"
#include "usedef.h"

namespace {

/* Channels of the pack formats whose every channel value survives an unpack
 * and a pack unchanged: integer channels narrower than 32 bits, which floats
 * hold exactly. Half-precision channels are left out, as a pack changes the
 * NaNs it is given. 0 for the other formats. */
uint32_t ExactRepackChannelCount(uint32_t eFormat)
{
    switch (eFormat) {
    case UF_PCK_FORMAT_U8888:
    case UF_PCK_FORMAT_S8888:
        return 4;
    case UF_PCK_FORMAT_U1616:
    case UF_PCK_FORMAT_S1616:
        return 2;
    default:
        return 0;
    }
}

/* The register a pack rebuilds whole from its unpacked channels, or NULL. */
const ARG *FindRepackedRegister(COMPILER_STATE *psState, INST *psPack)
{
    const PCKTO_PARAMS *psParams = psPack->u.psPckTo;
    uint32_t uChanCount = ExactRepackChannelCount(psParams->eDestFormat);
    if (uChanCount == 0 || psParams->uChanCount != uChanCount || psParams->bScale)
        return NULL;
    QLU_ASSERT(psState, uChanCount <= VECTOR_LENGTH);
    if (GetArgumentCount(psPack) != uChanCount || psPack->sPredSrc.uType != QLU_REGTYPE_DUMMY ||
        psPack->uDestCount != 1 || psPack->apsOldDest[0] != NULL)
        return NULL;
    const ARG *psPacked = NULL;
    for (uint32_t uChan = 0; uChan < uChanCount; uChan++) {
        INST *psUnpack = GetSrcDefInst(psState, psPack, uChan, NULL);
        if (psUnpack == NULL || psUnpack->eOpcode != IUNPCK ||
            psUnpack->sPredSrc.uType != QLU_REGTYPE_DUMMY)
            return NULL;
        const UNPCK_PARAMS *psUnpackParams = psUnpack->u.psUnpck;
        if (psUnpackParams->eSrcFormat != psParams->eDestFormat ||
            psUnpackParams->uComponent != uChan || psUnpackParams->bScale || psUnpackParams->bThird)
            return NULL;
        /* Only a temporary keeps its value between the unpack and the pack. */
        const ARG *psSource = &psUnpack->asArg[0];
        if (psSource->uType != QLU_REGTYPE_TEMP ||
            (psPacked != NULL && !EqualArgs(psPacked, psSource)))
            return NULL;
        psPacked = psSource;
    }
    return psPacked;
}

} // namespace

bool FoldRepackedRegisters(COMPILER_STATE *psState)
{
    bool bChanged = false;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IPCK, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psPack = OpcodeInstIterator_Current(&sIter);
        const ARG *psPacked = FindRepackedRegister(psState, psPack);
        if (psPacked == NULL)
            continue;
        INST *psMove = CreateMoveInst(psState, NULL, psPacked, psPack);
        MoveDest(psState, psMove, 0, psPack, 0);
        InsertInstBefore(psState, psPack->psBlock, psMove, psPack);
        RemoveAndFreeInst(psState, psPack);
        bChanged = true;
    }
    OpcodeInstIterator_Finalise(&sIter);
    return bChanged;
}

namespace {

/* The size of one half-precision half. */
const uint32_t HALF_SIZE_IN_BYTES = 2u;

/* The instruction becomes an element move of bytes [uStart, uStart + uSize) of psElement into
 * psRest, keeping the bytes of its destination that are read. */
void BecomeElementMove(COMPILER_STATE *psState, INST *psInst, uint32_t uStart, uint32_t uSize,
                       const ARG *psElement, const ARG *psRest)
{
    ARG sElement = *psElement, sRest = *psRest;
    uint32_t uLive = GetLiveBytesInDest(psState, psInst, 0);
    SetOpcode(psState, psInst, IELEMMOV);
    psInst->u.psElemMov->uElemStartInBytes = uStart;
    psInst->u.psElemMov->uElemSizeInBytes = uSize;
    SetLiveBytesInDest(psState, psInst, 0, uLive);
    SetSrcFromArg(psState, psInst, 0, &sElement);
    SetSrcFromArg(psState, psInst, 1, &sRest);
}

/* An unpack of a half-precision half that its readers may read packed in place. */
bool IsFoldableHalfUnpack(COMPILER_STATE *psState, const INST *psUnpack)
{
    const UNPCK_PARAMS *psParams = psUnpack->u.psUnpck;
    /* Only a temporary in SSA form still holds the same value where the pack reads it. */
    return psParams->eSrcFormat == UF_PCK_FORMAT_F16F16 && psParams->uComponent < 2 &&
           !psParams->bScale && !psParams->bThird && psUnpack->uDestCount == 1 &&
           psUnpack->asDest[0].uType == QLU_REGTYPE_TEMP && psUnpack->apsOldDest[0] == NULL &&
           psUnpack->sPredSrc.uType == QLU_REGTYPE_DUMMY && !InstIsPrecise(psUnpack) &&
           psUnpack->asArg[0].uType == QLU_REGTYPE_TEMP &&
           !IsNonSSAArg(psState, psUnpack, &psUnpack->asArg[0]);
}

/* The reader packs the unpacked value, and only it, back into the half it came from. */
bool PacksTheSameHalf(COMPILER_STATE *psState, const INST *psUser, const uint8_t *abReads,
                      bool bOldDest, const UNPACK_PACK_CONTEXT *psCtx)
{
    if (psUser->eOpcode != psCtx->eOpcode || bOldDest || InstIsPrecise(psUser))
        return false;
    QLU_ASSERT(psState, psUser->eOpcode == IPCKF16F32);
    if (psUser->u.psPckMask->bFlag != 0 || abReads[1] == 0)
        return false;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psUser); uArg++)
        if (uArg != 1 && abReads[uArg] != 0)
            return false;
    QLU_ASSERT(psState, psUser->uDestCount == 1);
    return HALF_SIZE_IN_BYTES * GetPCKMASKDestElem(psState, psUser) == psCtx->uByteOffset;
}

} // namespace

bool FoldUnpackPackCallback(COMPILER_STATE *psState, INST *psUser, const uint8_t *abReads,
                            bool bOldDest, bool bCheckOnly, void *pvCtx)
{
    const UNPACK_PACK_CONTEXT *psCtx = (const UNPACK_PACK_CONTEXT *)pvCtx;
    if (!PacksTheSameHalf(psState, psUser, abReads, bOldDest, psCtx)) {
        QLU_ASSERT(psState, bCheckOnly);
        return false;
    }
    if (bCheckOnly)
        return true;
    ARG sPacked = psUser->asArg[1];
    if (GetLiveChansInArg(psState, psUser, 0) == 0) {
        SetOpcode(psState, psUser, IMOV);
        SetSrcFromArg(psState, psUser, 0, &sPacked);
        return true;
    }
    /* The pack keeps the other half of its source 0. */
    BecomeElementMove(psState, psUser, psCtx->uByteOffset, HALF_SIZE_IN_BYTES, &sPacked,
                      &psUser->asArg[0]);
    return true;
}

bool MergePackConversionChains(COMPILER_STATE *psState)
{
    bool bChanged = false;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IUNPCK, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psUnpack = OpcodeInstIterator_Current(&sIter);
        if (!IsFoldableHalfUnpack(psState, psUnpack))
            continue;
        UNPACK_PACK_CONTEXT sCtx = {HALF_SIZE_IN_BYTES * GetUNPCKComponent(psState, psUnpack),
                                    IPCKF16F32};
        ARG sHalves = psUnpack->asArg[0];
        bChanged |= EliminateMoveByReplacingUses(psState, psUnpack, &sHalves,
                                                 FoldUnpackPackCallback, NULL, &sCtx);
    }
    OpcodeInstIterator_Finalise(&sIter);
    return bChanged;
}

namespace {

/* The byte mask of pack channel uChan, whose bits start at uBitPos. */
uint32_t ChannelByteMask(uint32_t uBitPos, uint32_t uBits)
{
    return ((1u << (uBits / 8)) - 1) << (uBitPos / 8);
}

/* The lowest byte and the byte count of a mask of consecutive bytes; false for a mask with a
 * gap. */
bool ConsecutiveBytes(uint32_t uMask, uint32_t *puStart, uint32_t *puSize)
{
    if (uMask == 0)
        return false;
    uint32_t uStart = 0;
    while ((uMask & (1u << uStart)) == 0)
        uStart++;
    uint32_t uRun = uMask >> uStart;
    if ((uRun & (uRun + 1)) != 0)
        return false;
    uint32_t uSize = 0;
    for (; uRun != 0; uRun >>= 1)
        uSize++;
    *puStart = uStart;
    *puSize = uSize;
    return true;
}

/* Channel uChan of the pack is the unpack of the same channel of one temporary, which the pack
 * gives back exactly: that temporary, else NULL. */
const ARG *UnpackedChannelSource(COMPILER_STATE *psState, INST *psPack, uint32_t uChan)
{
    INST *psUnpack = GetSrcDefInst(psState, psPack, uChan, NULL);
    if (psUnpack == NULL || psUnpack->eOpcode != IUNPCK ||
        psUnpack->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return NULL;
    const UNPCK_PARAMS *psParams = psUnpack->u.psUnpck;
    if (psParams->eSrcFormat != psPack->u.psPckTo->eDestFormat || psParams->uComponent != uChan ||
        psParams->bScale || psParams->bThird || psUnpack->asArg[0].uType != QLU_REGTYPE_TEMP)
        return NULL;
    return &psUnpack->asArg[0];
}

/* A pack of constants beside channels unpacked from one register: true when it changed. */
bool FoldPackOfConstantsAndChannels(COMPILER_STATE *psState, INST *psPack)
{
    const PCKTO_PARAMS *psParams = psPack->u.psPckTo;
    uint32_t uChanCount = psParams->uChanCount;
    /* Channels that survive an unpack and a pack unchanged, all of them given as sources. */
    if (ExactRepackChannelCount(psParams->eDestFormat) == 0 || uChanCount > VECTOR_LENGTH ||
        GetArgumentCount(psPack) != uChanCount || psParams->bScale ||
        psPack->sPredSrc.uType != QLU_REGTYPE_DUMMY || psPack->uDestCount != 1 ||
        psPack->apsOldDest[0] != NULL)
        return false;
    const PACK_FORMAT_DESC *psDesc = &g_asPackFormatDesc[psParams->eDestFormat];
    const ARG *psRegister = NULL;
    uint32_t uConstant = 0, uConstantBytes = 0, uRegisterBytes = 0, uBitPos = 0;
    for (uint32_t uChan = 0; uChan < uChanCount; uBitPos += psDesc->auChanBits[uChan], uChan++) {
        uint32_t uBits = psDesc->auChanBits[uChan];
        QLU_ASSERT(psState, uBits < 32);
        uint32_t uFloat;
        if (IsImmediateSrc(psState, &psPack->asArg[uChan], &uFloat)) {
            uint32_t uValue = ConvertFloatToPackChannel(psParams->eDestFormat, uChan, false,
                                                        psParams->eRoundMode, BitsToFloat(uFloat));
            uConstant |= (uValue & ((1u << uBits) - 1)) << uBitPos;
            uConstantBytes |= ChannelByteMask(uBitPos, uBits);
            continue;
        }
        const ARG *psSource = UnpackedChannelSource(psState, psPack, uChan);
        if (psSource == NULL || (psRegister != NULL && !EqualArgs(psRegister, psSource)))
            return false;
        psRegister = psSource;
        uRegisterBytes |= ChannelByteMask(uBitPos, uBits);
    }
    if (psRegister == NULL) {
        /* Constants only: the pack simplifier folds it into moves. */
        FoldPackingInst(psState, psPack);
        return true;
    }
    if (uConstantBytes == 0)
        return false;
    /* One element move merges the two when either side's bytes are consecutive. */
    ARG sRegister = *psRegister, sConstant;
    InitArg(&sConstant);
    sConstant.uType = QLU_REGTYPE_IMMEDIATE;
    sConstant.uNumber = uConstant;
    uint32_t uStart, uSize;
    const ARG *psElement, *psRest;
    if (ConsecutiveBytes(uRegisterBytes, &uStart, &uSize)) {
        psElement = &sRegister;
        psRest = &sConstant;
    } else if (ConsecutiveBytes(uConstantBytes, &uStart, &uSize)) {
        psElement = &sConstant;
        psRest = &sRegister;
    } else {
        return false;
    }
    BecomeElementMove(psState, psPack, uStart, uSize, psElement, psRest);
    return true;
}

} // namespace

bool FoldConstantPacks(COMPILER_STATE *psState)
{
    bool bChanged = false;
    OPCODE_INST_ITERATOR sIter;
    /* Unpacks of constants first, so that packs of them see the constants. */
    for (OpcodeInstIterator_Init(psState, IUNPCK, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psUnpack = OpcodeInstIterator_Current(&sIter);
        if (IsImmediateSrc(psState, &psUnpack->asArg[0], NULL) &&
            FoldPackingInst(psState, psUnpack)) {
            EliminateMove(psState, psUnpack, NULL);
            bChanged = true;
        }
    }
    OpcodeInstIterator_Finalise(&sIter);
    for (OpcodeInstIterator_Init(psState, IPCK, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        bChanged |= FoldPackOfConstantsAndChannels(psState, OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
    return bChanged;
}
