/*
 * The hardware move unit's tables, and the questions asked of them: which
 * conversion immediates the unit accepts, how wide a conversion's channels
 * are, and whether two moves may form one burst (up to four consecutive
 * elements copied by one instruction).
 */
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/movhw.h"
#include "opt/reggroup.h"
#include "usedef.h"

#include "uniflex.h"

// The number column is dropped here, so a row's place in the table is its format number; the
// assertions below hold the .def file to that.
const MOV_FORMAT g_asFormat[MOV_FORMAT_COUNT] = {
#define QLU_MOV_FORMAT(number, channels, irregular, bits)                                          \
    {.uChannelsPerDword = channels, .bIrregularFormat = irregular, .uChannelSizeInBits = bits},
#include "opt/movhw_tables.def"
#undef QLU_MOV_FORMAT
};

const MOV_CONVERSION g_asConversion[ISA_CONV_FMT_ECOUNT] = {
#define QLU_MOV_CONVERSION(number, name, dest, src) {.eDestFormat = dest, .eSrcFormat = src},
#include "opt/movhw_tables.def"
#undef QLU_MOV_CONVERSION
};

const uint32_t asUnpackFormats[MOV_UNPACK_FORMAT_COUNT][4] = {
#define QLU_MOV_UNPACK(name, a, b, c, d) {a, b, c, d},
#include "opt/movhw_tables.def"
#undef QLU_MOV_UNPACK
};

namespace {

/* Each row sits at its number, every number is a row, and the rows refer to formats that exist. */
constexpr uint32_t kFormatNumbers[] = {
#define QLU_MOV_FORMAT(number, channels, irregular, bits) number,
#include "opt/movhw_tables.def"
#undef QLU_MOV_FORMAT
};
constexpr uint32_t kConversionNumbers[] = {
#define QLU_MOV_CONVERSION(number, name, dest, src) number,
#include "opt/movhw_tables.def"
#undef QLU_MOV_CONVERSION
};
constexpr uint32_t kConversionFormats[] = {
#define QLU_MOV_CONVERSION(number, name, dest, src) dest, src,
#include "opt/movhw_tables.def"
#undef QLU_MOV_CONVERSION
};
// Unpack rows carry a name instead of a number, so their numbers come from the UF_PCK_FORMAT_
// constants, and a row out of order stops the build.
constexpr uint32_t kUnpackNumbers[] = {
#define QLU_MOV_UNPACK(name, a, b, c, d) UF_PCK_FORMAT_##name,
#include "opt/movhw_tables.def"
#undef QLU_MOV_UNPACK
};
constexpr uint32_t kUnpackConversions[] = {
#define QLU_MOV_UNPACK(name, a, b, c, d) a, b, c, d,
#include "opt/movhw_tables.def"
#undef QLU_MOV_UNPACK
};

// Numbers 0, 1, 3 fail at row 2. Equality with the row index also rules out duplicates, so
// together with the count checks this proves that each number has its row.
template <size_t N> constexpr bool RowsAtTheirNumbers(const uint32_t (&auNumbers)[N])
{
    for (size_t uRow = 0; uRow < N; uRow++)
        if (auNumbers[uRow] != uRow)
            return false;
    return true;
}

// A value equal to uLimit passes, so the argument is the highest value allowed and not a count.
template <size_t N> constexpr bool AllBelow(const uint32_t (&auValues)[N], uint32_t uLimit)
{
    for (size_t uIdx = 0; uIdx < N; uIdx++)
        if (auValues[uIdx] > uLimit)
            return false;
    return true;
}

static_assert(sizeof(kFormatNumbers) / sizeof(uint32_t) == MOV_FORMAT_COUNT, "format count");
static_assert(RowsAtTheirNumbers(kFormatNumbers), "a format row is out of place");
static_assert(sizeof(kConversionNumbers) / sizeof(uint32_t) == ISA_CONV_FMT_ECOUNT,
              "conversion count");
static_assert(RowsAtTheirNumbers(kConversionNumbers), "a conversion row is out of place");
static_assert(AllBelow(kConversionFormats, MOV_FORMAT_COUNT - 1), "a conversion's format");
static_assert(sizeof(kUnpackNumbers) / sizeof(uint32_t) == MOV_UNPACK_FORMAT_COUNT, "unpack count");
static_assert(RowsAtTheirNumbers(kUnpackNumbers), "an unpack row is out of place");
// An unpack entry may equal ISA_CONV_FMT_ECOUNT, which is no row of g_asConversion. Such an entry
// must be caught before it reaches Conversion, which asserts on it.
static_assert(AllBelow(kUnpackConversions, ISA_CONV_FMT_ECOUNT), "an unpack conversion");

// This is a format number, compared with the formats of a conversion, and not a width.
const uint32_t PLAIN_FORMAT_32BIT = 24;
const uint32_t BYTES_PER_DWORD = 4;

const MOV_CONVERSION &Conversion(COMPILER_STATE *psState, uint32_t eConversion)
{
    QLU_ASSERT(psState, eConversion < ISA_CONV_FMT_ECOUNT);
    return g_asConversion[eConversion];
}

bool IsCopyConversion(uint32_t eConversion)
{
    return eConversion == ISA_CONV_FMT_COPY_32BITS || eConversion == ISA_CONV_FMT_COPY_16BITS ||
           eConversion == ISA_CONV_FMT_COPY_8BITS;
}

// Meaningful for the three copy conversions alone, as everything else falls through to 1; callers
// establish that they have a copy first.
uint32_t CopyElementBytes(uint32_t eConversion)
{
    return eConversion == ISA_CONV_FMT_COPY_32BITS   ? 4
           : eConversion == ISA_CONV_FMT_COPY_16BITS ? 2
                                                     : 1;
}

bool IsCoefficient(COMPILER_STATE *psState, const ARG *psArg)
{
    return GetHWRegisterType(psState, psArg).eType == QLU_REGTYPE_COEFFICIENT;
}

/* Equal (bSame) or consecutive. */
bool ArgsContinue(COMPILER_STATE *psState, const ARG *psLast, const ARG *psFirst, bool bSame)
{
    if (bSame)
        return EqualArgs(psLast, psFirst);
    return MovRegistersFollow(psState, psLast, psFirst);
}

} // namespace

bool MovRegistersFollow(COMPILER_STATE *psState, const ARG *psFirst, const ARG *psSecond)
{
    // Until hardware registers are assigned the numbers say nothing about neighbours, so the
    // question goes to the register groups.
    if ((psState->uFlags2 & QLU_FLAGS2_HW_REGISTERS_ASSIGNED) == 0)
        return RegistersAreConsecutive(psState, psFirst, psSecond, REG_GROUP_PRI_NONE);
    /* Registers have their numbers: they follow or they do not. */
    if (psFirst->uType != psSecond->uType)
        return false;
    // Elements must lie in the same array at offsets one apart. Order counts: 2 then 3 follows, 3
    // then 2 does not.
    if (psFirst->uType == QLU_REGTYPE_REGARRAY)
        return psFirst->uNumber == psSecond->uNumber &&
               psSecond->uArrayOffset == psFirst->uArrayOffset + 1;
    return psSecond->uNumber == psFirst->uNumber + 1;
}

// Gives the bytes in one channel on the side bDest picks, so 16 bits give 2. An irregular format
// gives QLU_UNDEF, which has to be tested for before the result is used in arithmetic.
uint32_t GetConversionChannelBytes(COMPILER_STATE *psState, uint32_t eConversion, bool bDest)
{
    const MOV_CONVERSION &sConv = Conversion(psState, eConversion);
    const MOV_FORMAT &sFormat = g_asFormat[bDest ? sConv.eDestFormat : sConv.eSrcFormat];
    if (sFormat.bIrregularFormat)
        return QLU_UNDEF;
    return sFormat.uChannelSizeInBits / 8;
}

// Besides the three copies, this accepts a conversion with PLAIN_FORMAT_32BIT on one side and a
// regular format of one channel per dword on the other. Two one-channel formats without
// PLAIN_FORMAT_32BIT do not qualify.
bool IsPlainConversion(COMPILER_STATE *psState, uint32_t eConversion)
{
    if (IsCopyConversion(eConversion))
        return true;
    const MOV_CONVERSION &sConv = Conversion(psState, eConversion);
    auto fnOneChannel = [](uint32_t eFormat) {
        return g_asFormat[eFormat].uChannelsPerDword == 1 && !g_asFormat[eFormat].bIrregularFormat;
    };
    return (sConv.eDestFormat == PLAIN_FORMAT_32BIT && fnOneChannel(sConv.eSrcFormat)) ||
           (sConv.eSrcFormat == PLAIN_FORMAT_32BIT && fnOneChannel(sConv.eDestFormat));
}

// Splits the immediate into a conversion number, under the format mask, and component selectors,
// from KVT_QLU_MOV_SWIZZLE_SHIFT up. It returns false for a number outside the table or for
// selectors other than the identity, and then leaves *puConversion unwritten. puConversion may be
// null when just the verdict is wanted.
bool DecodeMovConvFormat(COMPILER_STATE *psState, const INST *psInst, uint32_t uValue,
                         uint32_t *puConversion)
{
    uint32_t eConversion = uValue & KVT_QLU_MOV_CONV_FMT_FORMAT_MASK;
    if (eConversion >= ISA_CONV_FMT_ECOUNT)
        return false;
    uint32_t uSelectors = uValue >> KVT_QLU_MOV_SWIZZLE_SHIFT;
    if (IsPlainConversion(psState, eConversion)) {
        // Selectors on a plain conversion are treated as an internal error, not as a refusal.
        QLU_ASSERT(psState, uSelectors == 0);
    } else {
        QLU_ASSERT(psState, psInst->eOpcode == IMOVHW);
        uint32_t uElements = psInst->u.psMovHw->uRegCount;
        QLU_ASSERT(psState, uElements <= MOVHW_MAX_BURST);
        // Selectors are compared just for the elements the move has: with two elements the mask
        // covers twice KVT_QLU_MOV_SWIZZLE_BITS_PER_ELEMENT bits, and what lies above is ignored.
        uint32_t uMask = (1u << (KVT_QLU_MOV_SWIZZLE_BITS_PER_ELEMENT * uElements)) - 1;
        if ((uSelectors & uMask) != (KVT_QLU_MOV_SWIZZLE_IDENTITY & uMask))
            return false;
    }
    if (puConversion != nullptr)
        *puConversion = eConversion;
    return true;
}

bool MovHwDestsMayOverlapSources(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVHW);
    const MOV_CONVERSION &sConv = Conversion(psState, psInst->u.psMovHw->eConversion);
    return g_asFormat[sConv.eDestFormat].uChannelsPerDword == 1 &&
           g_asFormat[sConv.eSrcFormat].uChannelsPerDword == 1;
}

bool IsMOVHWBurstable(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVHW);
    const ARG *psConv = &psInst->asArg[0];
    /* Component selectors the immediate form cannot encode (a lone unpack of
     * a component other than the first) leave the bank fix-up no choice but
     * to load the conversion into a register; such a move is not burst. */
    if (psConv->uType != QLU_REGTYPE_IMMEDIATE)
        return false;
    uint32_t eConversion = psConv->uNumber & KVT_QLU_MOV_CONV_FMT_FORMAT_MASK;
    if (eConversion >= ISA_CONV_FMT_ECOUNT || !IsPlainConversion(psState, eConversion))
        return false;
    const MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
    // Narrow copies must have the same element size on both sides and fill whole dwords, since the
    // next move is appended at a register boundary. One 16-bit element is 2 bytes and is refused;
    // two make 4 and pass.
    if (eConversion == ISA_CONV_FMT_COPY_16BITS || eConversion == ISA_CONV_FMT_COPY_8BITS) {
        uint32_t uSize = CopyElementBytes(eConversion);
        if (psMovHw->uSourceCopySizeInBytes != uSize || psMovHw->uDestCopySizeInBytes != uSize)
            return false;
        if ((psMovHw->uRegCount * uSize) % BYTES_PER_DWORD != 0)
            return false;
    }
    if (psInst->uArgumentCount > MOVHW_DATA_START_ARGINDEX &&
        IsCoefficient(psState, &psInst->asArg[MOVHW_DATA_START_ARGINDEX]))
        return false;
    if (psInst->uDestCount > 0 && IsCoefficient(psState, &psInst->asDest[0]))
        return false;
    return psMovHw->uRegCount < MOVHW_MAX_BURST;
}

// There are two ways to succeed. Either the candidate's constant index is the burst's plus its
// element count, as with index 4, two elements and index 6, and *pbContinues is set; or both
// indices are equal and *pbContinues stays false, which leaves it to the registers to advance.
bool MOVHWIndicesFollow(COMPILER_STATE *psState, const INST *psBurst, const INST *psCandidate,
                        bool *pbContinues)
{
    const ARG *psBurstIndex = &psBurst->asArg[MOVHW_INDEX_ARGINDEX];
    const ARG *psCandIndex = &psCandidate->asArg[MOVHW_INDEX_ARGINDEX];
    *pbContinues = false;
    if (psBurstIndex->uType == QLU_REGTYPE_IMMEDIATE &&
        psCandIndex->uType == QLU_REGTYPE_IMMEDIATE &&
        psCandIndex->uNumber == psBurstIndex->uNumber + GetMovHwRegCount(psState, psBurst)) {
        *pbContinues = true;
        return true;
    }
    return EqualArgs(psBurstIndex, psCandIndex);
}

// Decides whether psCandidate can be appended to psBurst as its next elements. The question has a
// direction: the candidate's first registers are compared with the burst's last ones, so swapping
// the arguments can change the answer.
bool CanCombineMOVHWBurst(COMPILER_STATE *psState, const INST *psBurst, const INST *psCandidate)
{
    QLU_ASSERT(psState, psBurst->eOpcode == IMOVHW);
    if (!EqualPredicates(psBurst, psCandidate) || psCandidate->eOpcode != IMOVHW)
        return false;
    const MOVHW_PARAMS *psB = psBurst->u.psMovHw, *psC = psCandidate->u.psMovHw;
    bool bDestIndexed = psB->eIndexType == MOVHW_INDEX_DST;
    bool bSrcIndexed = psB->eIndexType == MOVHW_INDEX_SRC;
    if (InstReferencesDestsOf(psState, psBurst, psCandidate, bDestIndexed))
        return false;
    if (psBurst->asArg[MOVHW_UNUSED_ARGINDEX].uType != QLU_REGTYPE_UNUSEDSOURCE ||
        psCandidate->asArg[MOVHW_UNUSED_ARGINDEX].uType != QLU_REGTYPE_UNUSEDSOURCE)
        return false;
    if (psB->uRegCount + psC->uRegCount > MOVHW_MAX_BURST || psB->eIndexType != psC->eIndexType ||
        !EqualArgs(&psBurst->asArg[0], &psCandidate->asArg[0]) ||
        psB->uCoeffOffset != psC->uCoeffOffset)
        return false;
    bool bContinues;
    if (!MOVHWIndicesFollow(psState, psBurst, psCandidate, &bContinues))
        return false;

    // Argument 0 holds the conversion and was found equal above, so the parameters must agree as
    // well.
    QLU_ASSERT(psState, psB->eConversion == psC->eConversion);
    uint32_t uElementBytes;
    if (IsCopyConversion(psB->eConversion)) {
        uElementBytes = CopyElementBytes(psB->eConversion);
    } else {
        const MOV_CONVERSION &sConv = Conversion(psState, psB->eConversion);
        const MOV_FORMAT &sDst = g_asFormat[sConv.eDestFormat],
                         &sSrc = g_asFormat[sConv.eSrcFormat];
        QLU_ASSERT(psState, !sDst.bIrregularFormat && !sSrc.bIrregularFormat);
        QLU_ASSERT(psState, sDst.uChannelsPerDword == sSrc.uChannelsPerDword);
        QLU_ASSERT(psState,
                   sDst.uChannelsPerDword != 0 && BYTES_PER_DWORD % sDst.uChannelsPerDword == 0);
        uElementBytes = BYTES_PER_DWORD / sDst.uChannelsPerDword;
    }
    // The burst so far must fill whole registers, one destination to a dword: two 2-byte elements
    // make 4 bytes and one destination. Otherwise the candidate's data would have to start in the
    // middle of a register.
    QLU_ASSERT(psState, (psB->uRegCount * uElementBytes) % BYTES_PER_DWORD == 0);
    QLU_ASSERT(psState, (psB->uRegCount * uElementBytes) / BYTES_PER_DWORD == psBurst->uDestCount);

    // When the destination is indexed and the index itself moves on, both moves must name the same
    // base register, as advancing the register too would count the step twice. In the other cases
    // the candidate's first destination must follow the burst's last.
    bool bSameDest = bContinues && bDestIndexed;
    const ARG *psLastDest = &psBurst->asDest[psBurst->uDestCount - 1];
    if (bSameDest ? !EqualArgs(&psBurst->asDest[0], &psCandidate->asDest[0])
                  : !MovRegistersFollow(psState, psLastDest, &psCandidate->asDest[0]))
        return false;
    const ARG *psLastOld = psBurst->apsOldDest[psBurst->uDestCount - 1];
    const ARG *psFirstOld = psCandidate->apsOldDest[0];
    // Old destinations must be present in both moves or in neither, and must line up the way the
    // destinations do. Two constants are accepted without being compared with each other.
    if ((psLastOld == nullptr) != (psFirstOld == nullptr))
        return false;
    if (psLastOld != nullptr &&
        !(IsImmediateOrSpecialConstArg(psLastOld) && IsImmediateOrSpecialConstArg(psFirstOld)) &&
        !ArgsContinue(psState, psLastOld, psFirstOld, bSameDest))
        return false;

    QLU_ASSERT(psState, psBurst->uArgumentCount == psBurst->uDestCount + MOVHW_DATA_START_ARGINDEX);
    if (psCandidate->uArgumentCount <= MOVHW_DATA_START_ARGINDEX)
        return false;
    // The sources obey the same rule as the destinations: an index that moves on over the source
    // needs an equal base in both moves, and otherwise the candidate's first data source must
    // follow the burst's last.
    bool bSameSource = bContinues && bSrcIndexed;
    const ARG *psBurstData = bSameSource ? &psBurst->asArg[MOVHW_DATA_START_ARGINDEX]
                                         : &psBurst->asArg[psBurst->uArgumentCount - 1];
    return ArgsContinue(psState, psBurstData, &psCandidate->asArg[MOVHW_DATA_START_ARGINDEX],
                        bSameSource);
}
