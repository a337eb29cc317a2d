/*
 * Packing float channels into the pack formats and unpacking them again.
 * Formats of one channel per 32-bit register (and half floats) are packed a
 * channel at a time into a copy of the destination register, so that a
 * partial write keeps what the mask leaves alone; the other formats are
 * packed a register at a time, the unwritten fields kept by masking the old
 * value.
 */
#include "cfg/cfg.h"
#include "check.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

const int32_t aiWidths8888[VECTOR_LENGTH] = {8, 8, 8, 8};
const int32_t aiWidths16[VECTOR_LENGTH] = {16, 16, 16, 16};
const int32_t aiWidths32[VECTOR_LENGTH] = {32, 32, 32, 32};
const int32_t aiWidths1010102[VECTOR_LENGTH] = {10, 10, 10, 2};
const int32_t aiWidths111110[VECTOR_LENGTH] = {11, 11, 10, PACK_NO_CHANNEL};
const int32_t aiWidthsD24S8[VECTOR_LENGTH] = {8, 24, PACK_NO_CHANNEL, PACK_NO_CHANNEL};
const int32_t aiWidthsS8D24[VECTOR_LENGTH] = {24, 8, PACK_NO_CHANNEL, PACK_NO_CHANNEL};

/* How the four channels of a pack format are laid out across 32-bit
 * registers (the folder's signedness and in-register sizes are in
 * g_asPackFormatDesc). */
struct PACK_CHANNEL_LAYOUT {
    UF_PCK_FORMAT eFormat;
    const char *pszName;
    uint32_t uChansPerReg;
    const int32_t *piWidths; /* NULL: the format cannot be packed channel by channel */
    bool bInteger;
};

// clang-format off
constexpr PACK_CHANNEL_LAYOUT g_asPackChannelLayout[UF_PCK_FORMAT_COUNT] = {
    {.eFormat = UF_PCK_FORMAT_U8888,    .pszName = "U8888",    .uChansPerReg = 4, .piWidths = aiWidths8888,    .bInteger = true},
    {.eFormat = UF_PCK_FORMAT_S8888,    .pszName = "S8888",    .uChansPerReg = 4, .piWidths = aiWidths8888,    .bInteger = true},
    {.eFormat = UF_PCK_FORMAT_U1616,    .pszName = "U1616",    .uChansPerReg = 2, .piWidths = aiWidths16,      .bInteger = true},
    {.eFormat = UF_PCK_FORMAT_S1616,    .pszName = "S1616",    .uChansPerReg = 2, .piWidths = aiWidths16,      .bInteger = true},
    {.eFormat = UF_PCK_FORMAT_U32,      .pszName = "U32",      .uChansPerReg = 1, .piWidths = aiWidths32,      .bInteger = true},
    {.eFormat = UF_PCK_FORMAT_S32,      .pszName = "S32",      .uChansPerReg = 1, .piWidths = aiWidths32,      .bInteger = true},
    {.eFormat = UF_PCK_FORMAT_U1010102, .pszName = "U1010102", .uChansPerReg = 4, .piWidths = aiWidths1010102, .bInteger = true},
    {.eFormat = UF_PCK_FORMAT_S1010102, .pszName = "S1010102", .uChansPerReg = 4, .piWidths = aiWidths1010102, .bInteger = true},
    {.eFormat = UF_PCK_FORMAT_F111110,  .pszName = "F111110",  .uChansPerReg = 4, .piWidths = aiWidths111110,  .bInteger = false},
    {.eFormat = UF_PCK_FORMAT_F16F16,   .pszName = "F16F16",   .uChansPerReg = 2, .piWidths = aiWidths16,      .bInteger = false},
    {.eFormat = UF_PCK_FORMAT_F32,      .pszName = "F32",      .uChansPerReg = 1, .piWidths = aiWidths32,      .bInteger = false},
    {.eFormat = UF_PCK_FORMAT_COVMASK,  .pszName = "covmask",  .uChansPerReg = 1, .piWidths = NULL,            .bInteger = false},
    {.eFormat = UF_PCK_FORMAT_D24S8,    .pszName = "D24S8",    .uChansPerReg = 2, .piWidths = aiWidthsD24S8,   .bInteger = false},
    {.eFormat = UF_PCK_FORMAT_S8D24,    .pszName = "S8D24",    .uChansPerReg = 2, .piWidths = aiWidthsS8D24,   .bInteger = false},
    {.eFormat = UF_PCK_FORMAT_RESERVED, .pszName = "reserved", .uChansPerReg = QLU_UNDEF, .piWidths = NULL,    .bInteger = false},
};
// clang-format on

constexpr bool PackLayoutRowsInOrder()
{
    for (uint32_t uRow = 0; uRow < UF_PCK_FORMAT_COUNT; uRow++)
        if ((uint32_t)g_asPackChannelLayout[uRow].eFormat != uRow)
            return false;
    return true;
}
static_assert(PackLayoutRowsInOrder(), "row n of g_asPackChannelLayout is pack format n");

const uint32_t BITS_PER_UINT = 32;
const uint32_t BYTES_PER_REGISTER = 4;
/* 2^-32 and 2^-31: a 32-bit integer scaled into [0, 1) or [-1, 1). */
const uint32_t FLOAT_TWO_POW_MINUS_32 = 0x2F800000u;
const uint32_t FLOAT_TWO_POW_MINUS_31 = 0x30000000u;
/* UFOP_PACKF32 rounding mode 2 rounds the half-float conversion. */
const uint32_t PACK_ROUND_F16 = 2;
/* UFOP_UNPACKF32 source 3: packed elements per 32-bit channel. */
const uint32_t UNPACK_CHANNEL_PER_DWORD_ARG = 3;

bool IsChannelWritten(const UNIFLEX_REGISTER *psDest, uint32_t uChan)
{
    return (psDest->u.byMask & (1u << uChan)) != 0;
}

const PACK_CHANNEL_LAYOUT *GetPackLayout(COMPILER_STATE *psState, uint32_t eFormat)
{
    QLU_ASSERT(psState, (uint32_t)eFormat < UF_PCK_FORMAT_COUNT);
    const PACK_CHANNEL_LAYOUT *psLayout = &g_asPackChannelLayout[eFormat];
    QLU_ASSERT(psState, psLayout->piWidths != NULL);
    return psLayout;
}

/*
 * A pixel program addresses link registers holding U8888 or F16F16 data by
 * packed element: the register is the element number over the elements per
 * register and the channel moves up by the element's place in the register.
 * Returns the register with its number adjusted and gives the channel shift.
 */
UNIFLEX_REGISTER ApplyPackedLinkRegisterRule(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psReg,
                                             uint32_t eFormat, uint32_t *puChanShift)
{
    UNIFLEX_REGISTER sReg = *psReg;
    *puChanShift = 0;
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL ||
        (psReg->eType != UFREG_TYPE_LINK_IN && psReg->eType != UFREG_TYPE_LINK_OUT) ||
        (eFormat != UF_PCK_FORMAT_U8888 && eFormat != UF_PCK_FORMAT_F16F16))
        return sReg;
    uint32_t uPerReg = g_asPackChannelLayout[eFormat].uChansPerReg;
    sReg.uNum = psReg->uNum / uPerReg;
    *puChanShift = (psReg->uNum % uPerReg) * (VECTOR_LENGTH / uPerReg);
    return sReg;
}

/*
 * Formats whose channels each fill a whole register or half of one: each
 * written channel is converted into a copy of its destination register,
 * which then replaces the register, so that the other half of a half-float
 * register keeps its value.
 */
void ConvertPackPerChannel(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                           const UNIFLEX_INPUT_INST *psInputInst, uint32_t eFormat,
                           uint32_t uDestByteWidth, uint32_t eOpcode, uint32_t eRoundMode)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    uint32_t uChanShift;
    UNIFLEX_REGISTER sDest = ApplyPackedLinkRegisterRule(psState, psDest, eFormat, &uChanShift);
    ARG asDest[VECTOR_LENGTH], asTemp[VECTOR_LENGTH];
    bool abTouched[VECTOR_LENGTH] = {false, false, false, false};
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        uint32_t uByteOffset = uChan * uDestByteWidth;
        uint32_t uReg = uByteOffset / BYTES_PER_REGISTER;
        if (!abTouched[uReg]) {
            abTouched[uReg] = true;
            uint32_t uDestChan = uReg + uChanShift;
            QLU_ASSERT(psState, uDestChan < VECTOR_LENGTH);
            ConvertDestChannel(psState, psCtx, &sDest, uDestChan, &asDest[uReg]);
            ARG sOld;
            ConvertSourceRegisterChannel(psState, psCtx->psBlock, &sDest, uDestChan, &sOld);
            asTemp[uReg] = MakeNewTempArg(psState);
            AppendInst(psState, psCtx->psBlock,
                       CreateMoveInst(psState, &asTemp[uReg], &sOld, NULL));
        }
        ARG sValue;
        ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], uChan, &sValue, false,
                             NULL, false);
        INST *psInst;
        if (eOpcode == IPCKF16F32) {
            QLU_ASSERT(psState, (uByteOffset % uDestByteWidth) == 0);
            psInst = EmitInst2Src(psState, psCtx->psBlock, NULL, NULL, IPCKF16F32, &asTemp[uReg],
                                  &asTemp[uReg], &sValue);
            psInst->u.psPckMask->uDestElem = (uByteOffset % BYTES_PER_REGISTER) / uDestByteWidth;
            psInst->u.psPckMask->bFlag = eRoundMode == PACK_ROUND_F16;
        } else {
            psInst =
                EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, eOpcode, &asTemp[uReg], &sValue);
            if (eOpcode == IPCK) {
                psInst->u.psPckTo->eDestFormat = eFormat;
                psInst->u.psPckTo->uChanCount = 1;
                psInst->u.psPckTo->bScale = 0;
                psInst->u.psPckTo->eRoundMode = eRoundMode;
            }
        }
        SetChannelInstFlags(psState, psInst, psInputInst, uChan);
    }
    for (uint32_t uReg = 0; uReg < VECTOR_LENGTH; uReg++)
        if (abTouched[uReg])
            EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &asDest[uReg], &asTemp[uReg]);
}

} // namespace

uint32_t GetPackFormatChansPerReg(COMPILER_STATE *psState, uint32_t eFormat)
{
    return GetPackLayout(psState, eFormat)->uChansPerReg;
}

bool IsPackFormatInteger(COMPILER_STATE *psState, uint32_t eFormat)
{
    return GetPackLayout(psState, eFormat)->bInteger;
}

const int32_t *GetPackFormatWidths(COMPILER_STATE *psState, uint32_t eFormat)
{
    return GetPackLayout(psState, eFormat)->piWidths;
}

void EmitPackChannels(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      const ARG *asDest, uint32_t uWriteMask, const ARG *asSrc, const ARG *asOld,
                      uint32_t eFormat, bool bScale, uint32_t eRoundMode, bool bLowp)
{
    const int32_t *piWidths = GetPackLayout(psState, eFormat)->piWidths;

    struct PACKED_REGISTER {
        ARG sPacked;
        uint32_t uWrittenBits, uKeepBits;
    } asReg[VECTOR_LENGTH];
    uint32_t uRegCount = 0;
    uint32_t uFirst = 0;
    while (uFirst < VECTOR_LENGTH && piWidths[uFirst] != PACK_NO_CHANNEL) {
        PACKED_REGISTER *psReg = &asReg[uRegCount++];
        psReg->uWrittenBits = psReg->uKeepBits = 0;
        /* The channels of this register and where their fields sit. */
        uint32_t uBitOffset = 0, uEnd = uFirst, uLastWritten = QLU_UNDEF;
        while (uEnd < VECTOR_LENGTH && piWidths[uEnd] != PACK_NO_CHANNEL &&
               uBitOffset < BITS_PER_UINT) {
            uint32_t uWidth = (uint32_t)piWidths[uEnd];
            QLU_ASSERT(psState, uBitOffset + uWidth <= BITS_PER_UINT);
            uint32_t uField = (uWidth == BITS_PER_UINT ? ~0u : ((1u << uWidth) - 1)) << uBitOffset;
            if ((uWriteMask & (1u << uEnd)) != 0) {
                psReg->uWrittenBits |= uField;
                uLastWritten = uEnd;
            } else {
                psReg->uKeepBits |= uField;
            }
            uBitOffset += uWidth;
            uEnd++;
        }
        if (uLastWritten != QLU_UNDEF) {
            uint32_t uChanCount = uLastWritten - uFirst + 1;
            psReg->sPacked = MakeNewTempArg(psState);
            INST *psPack = AllocInst(psState, NULL);
            SetOpcodeAndDestCount(psState, psPack, IPCK, 1);
            SetArgumentCount(psState, psPack, uChanCount);
            SetDestFromArg(psState, psPack, 0, &psReg->sPacked);
            for (uint32_t uSrc = 0; uSrc < uChanCount; uSrc++) {
                if ((uWriteMask & (1u << (uFirst + uSrc))) != 0)
                    SetSrcFromArg(psState, psPack, uSrc, &asSrc[uFirst + uSrc]);
                else
                    SetSrc(psState, psPack, uSrc, QLU_REGTYPE_IMMEDIATE, 0);
            }
            psPack->u.psPckTo->eDestFormat = eFormat;
            psPack->u.psPckTo->uChanCount = uChanCount;
            psPack->u.psPckTo->bScale = bScale;
            psPack->u.psPckTo->eRoundMode = bScale ? 0 : eRoundMode;
            SetBit(psPack->auFlag, INST_LOWP, bLowp);
            if (psBefore != NULL)
                InsertInstBefore(psState, psBlock, psPack, psBefore);
            else
                AppendInst(psState, psBlock, psPack);
        }
        uFirst = uEnd;
    }

    for (uint32_t uReg = 0; uReg < uRegCount; uReg++) {
        const PACKED_REGISTER *psReg = &asReg[uReg];
        if (psReg->uWrittenBits == 0)
            continue;
        EmitMergeWithKeptBits(psState, psBlock, psBefore, &asDest[uReg], &psReg->sPacked,
                              &asOld[uReg], psReg->uKeepBits);
    }
}

INST *EmitMergeWithKeptBits(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                            const ARG *psDest, const ARG *psPacked, const ARG *psOld,
                            uint32_t uKeepBits)
{
    if (uKeepBits == 0)
        return EmitInst1Src(psState, psBlock, NULL, psBefore, IMOV, psDest, psPacked);
    ARG sKept = MakeNewTempArg(psState);
    ARG sKeepMask = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uKeepBits);
    EmitInst2Src(psState, psBlock, NULL, psBefore, IAND, &sKept, psOld, &sKeepMask);
    return EmitInst2Src(psState, psBlock, NULL, psBefore, IOR, psDest, &sKept, psPacked);
}

void ConvertPackToFormat(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInputInst, uint32_t eFormat, bool bScale,
                         uint32_t eRoundMode)
{
    const int32_t *piWidths = GetPackLayout(psState, eFormat)->piWidths;
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;

    int32_t iTotalBits = 0;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        iTotalBits += piWidths[uChan];
    uint32_t uRegCount = (uint32_t)(iTotalBits + (int32_t)BITS_PER_UINT - 1) / BITS_PER_UINT;
    ARG asDest[VECTOR_LENGTH], asOld[VECTOR_LENGTH], asSrc[VECTOR_LENGTH];
    for (uint32_t uReg = 0; uReg < uRegCount; uReg++) {
        ConvertDestChannel(psState, psCtx, psDest, uReg, &asDest[uReg]);
        ConvertSourceRegisterChannel(psState, psCtx->psBlock, psDest, uReg, &asOld[uReg]);
    }
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        InitArg(&asSrc[uChan]);
        if (IsChannelWritten(psDest, uChan))
            ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], uChan,
                                 &asSrc[uChan], false, NULL, false);
    }
    bool bLowp = psDest->eFormat == UF_REGFORMAT_F16 || psDest->eFormat == UF_REGFORMAT_C10;
    EmitPackChannels(psState, psCtx->psBlock, NULL, asDest, psDest->u.byMask, asSrc, asOld, eFormat,
                     bScale, eRoundMode, bLowp);
}

void ConvertPACKF32(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst)
{
    QLU_ASSERT(psState, psInputInst->asSrc[1].eType == UFREG_TYPE_IMMEDIATE);
    QLU_ASSERT(psState, psInputInst->asSrc[2].eType == UFREG_TYPE_IMMEDIATE);
    uint32_t eDestFormat = psInputInst->asSrc[1].uNum;
    bool bScale = psInputInst->asSrc[2].uNum == 1;
    uint32_t eRoundMode = psInputInst->asSrc[3].uNum;
    switch (eDestFormat) {
    case UF_PCK_FORMAT_U32:
    case UF_PCK_FORMAT_S32:
        QLU_ASSERT(psState, !bScale);
        ConvertPackPerChannel(psState, psCtx, psInputInst, eDestFormat, BYTES_PER_REGISTER, IPCK,
                              eRoundMode);
        return;
    case UF_PCK_FORMAT_COVMASK:
        QLU_ASSERT(psState, !bScale);
        QLU_ASSERT(psState, eRoundMode != UF_PCK_ARG3_RND_TO_ZERO);
        ConvertPackPerChannel(psState, psCtx, psInputInst, eDestFormat, BYTES_PER_REGISTER, IPCK,
                              eRoundMode);
        return;
    case UF_PCK_FORMAT_F32:
        /* A float needs no scaling into a float. */
        QLU_ASSERT(psState, eRoundMode != UF_PCK_ARG3_RND_TO_ZERO);
        ConvertPackPerChannel(psState, psCtx, psInputInst, eDestFormat, BYTES_PER_REGISTER, IMOV,
                              eRoundMode);
        return;
    case UF_PCK_FORMAT_F16F16:
        if (bScale)
            EmitWarning(psState, "scale has no meaning for pack format UF_PCK_FORMAT_F16F16");
        if (eRoundMode == UF_PCK_ARG3_RND_TO_ZERO)
            ConvertPackToFormat(psState, psCtx, psInputInst, eDestFormat, false, eRoundMode);
        else
            ConvertPackPerChannel(psState, psCtx, psInputInst, eDestFormat, BYTES_PER_REGISTER / 2,
                                  IPCKF16F32, eRoundMode);
        return;
    default:
        ConvertPackToFormat(psState, psCtx, psInputInst, eDestFormat, bScale, eRoundMode);
        return;
    }
}

void ConvertUNPACKF32(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    QLU_ASSERT(psState, psInputInst->asSrc[1].eType == UFREG_TYPE_IMMEDIATE);
    QLU_ASSERT(psState, psInputInst->asSrc[2].eType == UFREG_TYPE_IMMEDIATE);
    QLU_ASSERT(psState,
               psInputInst->asSrc[UNPACK_CHANNEL_PER_DWORD_ARG].eType == UFREG_TYPE_IMMEDIATE);
    int32_t eSrcFormat = (int32_t)psInputInst->asSrc[1].uNum;
    QLU_ASSERT(psState, eSrcFormat > UF_PCK_FORMAT_INVALID && eSrcFormat < UF_PCK_FORMAT_COUNT);
    bool bScale = psInputInst->asSrc[2].uNum == 1;
    uint32_t uElemsPerChan = psInputInst->asSrc[UNPACK_CHANNEL_PER_DWORD_ARG].uNum;
    uint32_t uPerReg = g_asPackChannelLayout[eSrcFormat].uChansPerReg;

    uint32_t eOpcode = IUNPCK;
    bool bUnpackScale = bScale;
    uint32_t uScaleFactor = 0;
    switch (eSrcFormat) {
    case UF_PCK_FORMAT_F32:
        eOpcode = IMOV;
        break;
    case UF_PCK_FORMAT_D24S8:
    case UF_PCK_FORMAT_S8D24:
        bUnpackScale = false;
        break;
    case UF_PCK_FORMAT_U32:
    case UF_PCK_FORMAT_S32:
        bUnpackScale = false;
        if (bScale)
            uScaleFactor =
                eSrcFormat == UF_PCK_FORMAT_U32 ? FLOAT_TWO_POW_MINUS_32 : FLOAT_TWO_POW_MINUS_31;
        break;
    case UF_PCK_FORMAT_COVMASK:
    case UF_PCK_FORMAT_RESERVED:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an unpack from a format without channels");
    default:
        break;
    }

    uint32_t uChanShift;
    UNIFLEX_REGISTER sSrc = ApplyPackedLinkRegisterRule(psState, &psInputInst->asSrc[0],
                                                        (uint32_t)eSrcFormat, &uChanShift);
    sSrc.u.uSwiz = UFREG_SWIZ_NONE;
    sSrc.byMod = 0;
    ARG asTemp[VECTOR_LENGTH];
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        asTemp[uChan] = MakeNewTempArg(psState);
        uint32_t uSel = UFREG_SWIZ_SELECT(psInputInst->asSrc[0].u.uSwiz, uChan);
        if (uSel > UFREG_SWIZ_W) {
            ARG sConst;
            ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], uChan, &sConst,
                                 false, NULL, false);
            EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &asTemp[uChan], &sConst);
            continue;
        }
        uint32_t uRegChan = uElemsPerChan == 1 ? uSel : uSel / uPerReg;
        uint32_t uSrcRegElem = uElemsPerChan == 1 ? 0 : uSel % uPerReg;
        uRegChan += uChanShift;
        QLU_ASSERT(psState, uRegChan < VECTOR_LENGTH);
        ARG sPacked;
        ConvertSourceChannel(psState, psCtx->psBlock, &sSrc, uRegChan, &sPacked, false, NULL,
                             false);
        INST *psInst =
            EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, eOpcode, &asTemp[uChan], &sPacked);
        if (eOpcode == IUNPCK) {
            psInst->u.psUnpck->eSrcFormat = (uint32_t)eSrcFormat;
            psInst->u.psUnpck->uComponent = uSrcRegElem;
            psInst->u.psUnpck->bScale = bUnpackScale;
            if (eSrcFormat == UF_PCK_FORMAT_F16F16 &&
                (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0)
                psInst->u.psUnpck->bThird = 1;
        } else {
            QLU_ASSERT(psState, uSrcRegElem == 0);
        }
        SetChannelInstFlags(psState, psInst, psInputInst, uChan);
        if (uScaleFactor != 0) {
            ARG sFactor = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uScaleFactor);
            INST *psMul = EmitInst2Src(psState, psCtx->psBlock, NULL, NULL, IFMUL, &asTemp[uChan],
                                       &asTemp[uChan], &sFactor);
            SetChannelInstFlags(psState, psMul, psInputInst, uChan);
        }
        ApplyDestModifiers(psState, psCtx->psBlock, &asTemp[uChan], psDest, psInst, uChan);
    }
    MoveChannelTempsToDest(psState, psCtx, psInputInst, asTemp);
}
