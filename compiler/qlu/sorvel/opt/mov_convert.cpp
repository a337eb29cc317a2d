/*
 * Hardware moves. Every move-like instruction (copies through the move unit,
 * local-memory reads and writes, indexed reads and writes without a test,
 * component unpacks) becomes one IMOVHW with a conversion number; a move of
 * the result of another one folds into it; unpacks of components of one
 * source register into consecutive registers pack into one move with a
 * selector per element. After register allocation, neighbouring moves that
 * continue each other merge into bursts.
 *
 * The component selectors live in the high half of source 0; uSwizzle keeps
 * the same selectors in its low bits (four per element, element 0 lowest).
 */
#include <initializer_list>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/moveelim.h"
#include "opt/movhw.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "opt/switch_element.h"
#include "regalloc/regalloc.h"
#include "usedef.h"
#include "validate/validate.h"

namespace {

// Maps an element size in bytes to the plain copy format of that width and aborts on any size
// other than 1, 2 or 4. ConvertToMOVHW later gets the size back by shifting LONG_SIZE right by the
// format number, so these formats must stay numbered in order from the widest to the narrowest.
uint32_t CopyConversionForSize(COMPILER_STATE *psState, uint32_t uBytes)
{
    switch (uBytes) {
    case 4:
        return ISA_CONV_FMT_COPY_32BITS;
    case 2:
        return ISA_CONV_FMT_COPY_16BITS;
    case 1:
        return ISA_CONV_FMT_COPY_8BITS;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a copy size of 1, 2 or 4 bytes");
    }
}

/* The whole coefficient set the data argument addresses goes to sources 3 to 5. */
void UseWholeCoefficientSet(COMPILER_STATE *psState, INST *psInst, const ARG *psData)
{
    // The set is collected here first and written to the instruction at the end, because both
    // branches below work out the same two results: the members of the set and the position of the
    // addressed register within it.
    ARG asSet[KVT_QLU_COEFFICIENT_SET_SIZE];
    uint32_t uOffset;
    if (psData->uType == QLU_REGTYPE_REGARRAY)
        QLU_ASSERT(psState, psData->uNumber < psState->uNumVecArrayRegs);
    if (psData->uType == QLU_REGTYPE_REGARRAY &&
        psState->apsVecArrayReg[psData->uNumber]->uRegType == QLU_REGTYPE_COEFFICIENT) {
        // Sets in a coefficient array start at multiples of the set size, so the remainder is the
        // position inside the set. With three registers per set, array offset 7 gives position 1,
        // and the sources become offsets 6, 7 and 8.
        uOffset = psData->uArrayOffset % KVT_QLU_COEFFICIENT_SET_SIZE;
        for (uint32_t uReg = 0; uReg < KVT_QLU_COEFFICIENT_SET_SIZE; uReg++) {
            asSet[uReg] = *psData;
            asSet[uReg].uArrayOffset = psData->uArrayOffset - uOffset + uReg;
        }
    } else {
        // Otherwise the data must be a temp, or an array element that stands for one, which the
        // register allocator has already been told to place in a coefficient set. The base
        // register plus the element offset gives the temp whose group is looked up.
        uint32_t uTemp =
            psData->uType == QLU_REGTYPE_REGARRAY
                ? psState->apsVecArrayReg[psData->uNumber]->uBaseReg + psData->uArrayOffset
                : psData->uNumber;
        const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTemp);
        QLU_ASSERT(psState, psGroup != nullptr && psGroup->psFixedReg != nullptr);
        const FIXED_REG *psFixed = psGroup->psFixedReg;
        QLU_ASSERT(psState, psFixed->sPReg.uType == QLU_REGTYPE_COEFFICIENT);
        // The group asks for the coefficient register type without naming a register number, and
        // it must span exactly one set. The loop below relies on this when it reads auVRegNum for
        // every member.
        QLU_ASSERT(psState, psFixed->sPReg.uNumber == ANY_REG_NUMBER);
        QLU_ASSERT(psState, psFixed->uConsecutiveRegsCount == KVT_QLU_COEFFICIENT_SET_SIZE);
        // Here the position within the set comes from the register group and not from the array
        // offset, since the array need not begin on a set boundary.
        uOffset = psGroup->uFixedRegOffset;
        QLU_ASSERT(psState, uOffset < KVT_QLU_COEFFICIENT_SET_SIZE);
        /* An index reaches past this set into the rest of the array, so the set stays named
         * through the array: the register allocator then keeps the whole array where the move
         * reads it. */
        bool bThroughArray = psData->uType == QLU_REGTYPE_REGARRAY &&
                             psInst->u.psMovHw->eIndexType == MOVHW_INDEX_SRC &&
                             psInst->asArg[MOVHW_INDEX_ARGINDEX].uType != QLU_REGTYPE_UNUSEDSOURCE;
        // The array offset is unsigned, so stepping back to the start of the set would wrap around
        // if the element lay closer to the start of the array than its position in the set.
        QLU_ASSERT(psState, !bThroughArray || psData->uArrayOffset >= uOffset);
        for (uint32_t uReg = 0; uReg < KVT_QLU_COEFFICIENT_SET_SIZE; uReg++) {
            asSet[uReg] = MakeArg(psState, psFixed->uVRegType, psFixed->auVRegNum[uReg]);
            if (bThroughArray) {
                asSet[uReg] = *psData;
                asSet[uReg].uArrayOffset = psData->uArrayOffset - uOffset + uReg;
            }
        }
    }
    // The three sources look alike to later code, so this field keeps which of them the move
    // addressed. For array offset 7 in the first branch it is 1.
    psInst->u.psMovHw->uCoeffOffset = uOffset;
    SetArgumentCount(psState, psInst, MOVHW_DATA_START_ARGINDEX + KVT_QLU_COEFFICIENT_SET_SIZE);
    for (uint32_t uReg = 0; uReg < KVT_QLU_COEFFICIENT_SET_SIZE; uReg++)
        SetSrcFromArg(psState, psInst, MOVHW_DATA_START_ARGINDEX + uReg, &asSet[uReg]);
}

} // namespace

// Rewrites one move-like instruction in place. Everything needed from the old form is read into
// locals first, since changing the opcode replaces the parameters and the sources are then
// rewritten. An indexed access that also updates its index or carries a test returns untouched and
// keeps its opcode; an opcode outside the switch aborts.
void ConvertToMOVHW(COMPILER_STATE *psState, INST *psInst, void *)
{
    // These defaults describe a plain copy of one 32-bit register without an index, which is why
    // the move-unit copy and the local-memory opcodes need no work of their own in the switch.
    uint32_t eConversion = ISA_CONV_FMT_COPY_32BITS, eIndexType = MOVHW_INDEX_NONE;
    uint32_t uBurst = 1, uComponent = 0, uIndexAlignment = 0, uIndexedBytes = QLU_UNDEF;
    ARG sIndex = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
    switch (psInst->eOpcode) {
    case IIDXLOAD:
    case IIDXSTORE: {
        const IDXRW_PARAMS *psIdxRW = psInst->u.psIdxRW;
        if (psIdxRW->eIdxOperation != ISA_MOV_IDX_OP_NONE ||
            psIdxRW->eTestOperation != ISA_MOV_TST_OP_ECOUNT)
            return;
        sIndex = psInst->asArg[MOVHW_INDEX_ARGINDEX];
        // A load indexes the side it reads and a store the side it writes. The folding and burst
        // code depends on this to know which operand names an array element.
        eIndexType = psInst->eOpcode == IIDXLOAD ? MOVHW_INDEX_SRC : MOVHW_INDEX_DST;
        eConversion = CopyConversionForSize(psState, psIdxRW->uCopySizeInBytes);
        uBurst = psIdxRW->uElementCount;
        // The elements of one indexed access share a single register, so two elements of 2 bytes
        // or four of 1 byte fit, while two of 4 bytes do not.
        QLU_ASSERT(psState, uBurst * psIdxRW->uCopySizeInBytes <= LONG_SIZE);
        uIndexAlignment = psIdxRW->uIndexAlignment;
        // A twelve-byte access covers a whole coefficient set, three registers of four bytes. Any
        // other access covers its elements, so two elements of 2 bytes give 4.
        uIndexedBytes = psIdxRW->bTwelveBytes ? KVT_QLU_COEFFICIENT_SET_SIZE * LONG_SIZE
                                              : psIdxRW->uCopySizeInBytes * uBurst;
        break;
    }
    case IMOV_MOVUNIT:
    case ILMREAD:
    case ILMWRITE:
        break;
    case IUNPCK: {
        uint32_t eFormat = GetUNPCKSrcFormat(psState, psInst);
        QLU_ASSERT(psState, eFormat < MOV_UNPACK_FORMAT_COUNT);
        // The column is built from two independent flags, scaling and rounding. Round-to-zero adds
        // nothing, so an unscaled unpack that rounds to zero uses column 0, and any other rounding
        // adds MOV_UNPACK_NOT_RTZ.
        uint32_t uColumn = (GetUNPCKScale(psState, psInst) ? MOV_UNPACK_SCALE : 0) +
                           (GetUNPCKRoundToZero(psState, psInst) ? 0 : MOV_UNPACK_NOT_RTZ);
        eConversion = asUnpackFormats[eFormat][uColumn];
        QLU_ASSERT(psState, eConversion < ISA_CONV_FMT_ECOUNT);
        // The component read by the unpack becomes the selector of the move's single element. The
        // limit below keeps it inside one selector field, so it cannot spill into the next
        // element's bits when moves are packed.
        uComponent = GetUNPCKComponent(psState, psInst);
        QLU_ASSERT(psState, uComponent <= KVT_QLU_MOV_SWIZZLE_COMPONENT_MAX);
        break;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "ConvertToMOVHW: not a move-like opcode");
    }

    /* The memory dependencies move over to the new parameters. */
    MEM_DEPS sMemDeps = {0, nullptr};
    // The dependency list is taken out and the old field cleared before the opcode changes, so the
    // list has one owner all the way through and is neither lost nor released along with the old
    // parameters.
    MEM_DEPS *psOldDeps = GetInstMemDeps(psState, psInst);
    if (psOldDeps != nullptr) {
        sMemDeps = *psOldDeps;
        *psOldDeps = MEM_DEPS{0, nullptr};
    }
    // Copied by value because source 0 held the data in the old form and is overwritten below by
    // the conversion immediate.
    ARG sData = psInst->asArg[0];
    SetOpcodeAndDestCount(psState, psInst, IMOVHW, 1);
    MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
    // This counts elements and not registers: an indexed load of two 16-bit elements gets 2 here
    // while it still has one destination.
    psMovHw->uRegCount = uBurst;
    psMovHw->eIndexType = eIndexType;
    // Copy formats have the same width on both sides, found by halving LONG_SIZE once per format
    // number: 4, 2 and 1 bytes. Other conversions can differ between source and destination, so
    // each side is looked up separately.
    if (eConversion <= ISA_CONV_FMT_COPY_8BITS) {
        psMovHw->uSourceCopySizeInBytes = psMovHw->uDestCopySizeInBytes = LONG_SIZE >> eConversion;
    } else {
        psMovHw->uSourceCopySizeInBytes = GetConversionChannelBytes(psState, eConversion, false);
        psMovHw->uDestCopySizeInBytes = GetConversionChannelBytes(psState, eConversion, true);
    }
    psMovHw->uIndexAlignment = uIndexAlignment;
    psMovHw->uIndexedCopySizeInBytes = uIndexedBytes;
    psMovHw->sMemDeps = sMemDeps;
    psMovHw->eConversion = eConversion;
    psMovHw->uSwizzle = uComponent;
    psMovHw->uCoeffOffset = 0;

    SetArgumentCount(psState, psInst, MOVHW_DATA_START_ARGINDEX + 1);
    SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE,
           eConversion | (uComponent << KVT_QLU_MOV_SWIZZLE_SHIFT));
    // The index source and eIndexType have to be in place before the data is set, because
    // UseWholeCoefficientSet reads both to decide whether the set must stay named through its
    // array.
    SetSrcFromArg(psState, psInst, MOVHW_INDEX_ARGINDEX, &sIndex);
    SetSrcUnused(psState, psInst, MOVHW_UNUSED_ARGINDEX);
    // A move that reads a coefficient names all the registers of its set as sources, and so has
    // three data arguments where other moves have one.
    if (GetHWRegisterType(psState, &sData).eType == QLU_REGTYPE_COEFFICIENT)
        UseWholeCoefficientSet(psState, psInst, &sData);
    else
        SetSrcFromArg(psState, psInst, MOVHW_DATA_START_ARGINDEX, &sData);
}

// Takes each unpacking move B in turn and looks through the rest of the block for moves O with the
// same source, index, predicate and conversion. A match is merged into B, which grows by O's
// elements and may change place, while O is removed.
void PackMOVHWComponents(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    for (INST *psB = GetFirstInst(psBlock); psB != nullptr; psB = GetNextInst(psB)) {
        if (psB->eOpcode != IMOVHW || psB->asArg[0].uType != QLU_REGTYPE_IMMEDIATE)
            continue;
        uint32_t eConversion = psB->asArg[0].uNumber & KVT_QLU_MOV_CONV_FMT_FORMAT_MASK;
        QLU_ASSERT(psState, eConversion < ISA_CONV_FMT_ECOUNT);
        const MOV_CONVERSION &sConv = g_asConversion[eConversion];
        // With one channel per dword there is only one component to select, so such a source
        // format offers nothing to pack.
        if (sConv.eDestFormat != 24 || g_asFormat[sConv.eSrcFormat].uChannelsPerDword < 2)
            continue;
        INST *psNext;
        for (INST *psO = GetNextInst(psB); psO != nullptr; psO = psNext) {
            psNext = GetNextInst(psO);
            // Tested on every step because B grows inside this loop; once it holds four elements
            // the search for it ends.
            if (psB->u.psMovHw->uRegCount > 3)
                break;
            if (psO->eOpcode != IMOVHW || !EqualPredicates(psB, psO) ||
                psO->asArg[0].uType != QLU_REGTYPE_IMMEDIATE ||
                psB->u.psMovHw->uRegCount + psO->u.psMovHw->uRegCount > MOVHW_MAX_BURST ||
                (psO->asArg[0].uNumber & KVT_QLU_MOV_CONV_FMT_FORMAT_MASK) != eConversion ||
                psO->uArgumentCount <= MOVHW_DATA_START_ARGINDEX ||
                !EqualArgs(&psO->asArg[MOVHW_DATA_START_ARGINDEX],
                           &psB->asArg[MOVHW_DATA_START_ARGINDEX]) ||
                !EqualArgs(&psO->asArg[MOVHW_INDEX_ARGINDEX], &psB->asArg[MOVHW_INDEX_ARGINDEX]) ||
                psO->u.psMovHw->eIndexType != psB->u.psMovHw->eIndexType)
                continue;
            // The merged move needs a point in the block where it can stand in for both. If there
            // is none, this pair is skipped and the search goes on with later moves.
            CFG_POINT sFold = GetFoldPosition(psState, psB, psO);
            if (sFold.eType == CFG_POINT_TYPE_NONE)
                continue;
            /* The one whose first selector is smaller goes first, if the registers allow. */
            uint32_t uBSel = (psB->asArg[0].uNumber >> KVT_QLU_MOV_SWIZZLE_SHIFT) & 3;
            uint32_t uOSel = (psO->asArg[0].uNumber >> KVT_QLU_MOV_SWIZZLE_SHIFT) & 3;
            // Order matters because the elements go to consecutive registers. If B unpacks
            // component 2 and O component 0, O is tried as the first. The reverse order is tried
            // only when that one fails, and if neither can be consecutive the two stay separate.
            INST *psL = uBSel <= uOSel ? psB : psO, *psH = psL == psB ? psO : psB;
            INST *psFirst, *psSecond;
            if (RegistersAreConsecutive(psState, &psL->asDest[psL->uDestCount - 1], &psH->asDest[0],
                                        REG_GROUP_PRI_MANDATORY)) {
                psFirst = psL;
                psSecond = psH;
            } else if (RegistersAreConsecutive(psState, &psH->asDest[psH->uDestCount - 1],
                                               &psL->asDest[0], REG_GROUP_PRI_MANDATORY)) {
                psFirst = psH;
                psSecond = psL;
            } else {
                continue;
            }
            uint32_t uFirstCount = psFirst->u.psMovHw->uRegCount;
            uint32_t uFirstSelectors = psFirst->asArg[0].uNumber >> KVT_QLU_MOV_SWIZZLE_SHIFT;
            uint32_t uSecondSelectors = psSecond->asArg[0].uNumber >> KVT_QLU_MOV_SWIZZLE_SHIFT;
            // The first move keeps its own selector bits and the second's are shifted above them.
            // With four bits per element, a first move of two elements with selectors 0x10 and a
            // second with selector 2 give 0x10 | 2 << 8 = 0x210, and the mask below keeps three
            // elements, 0xFFF.
            uint32_t uSelectors =
                (uFirstSelectors &
                 ((1u << (KVT_QLU_MOV_SWIZZLE_BITS_PER_ELEMENT * uFirstCount)) - 1)) |
                (uSecondSelectors << (KVT_QLU_MOV_SWIZZLE_BITS_PER_ELEMENT * uFirstCount));
            uint32_t uTotal = uFirstCount + psSecond->u.psMovHw->uRegCount;
            uSelectors &= (1u << (KVT_QLU_MOV_SWIZZLE_BITS_PER_ELEMENT * uTotal)) - 1;

            /* B takes the destinations of both, in order, and the combined selectors. */
            uint32_t uFirstDests = psFirst->uDestCount, uSecondDests = psSecond->uDestCount;
            uint32_t uOwnDests = psB->uDestCount;
            SetDestCount(psState, psB, uFirstDests + uSecondDests);
            if (psFirst == psB) {
                for (uint32_t uDest = 0; uDest < uSecondDests; uDest++)
                    MoveDestWithOldDest(psState, psB, uFirstDests + uDest, psO, uDest);
            } else {
                // B's own destinations move up to make room at the front, starting with the last
                // so that none is overwritten before it has moved. With two of its own and one
                // from O, slot 1 goes to 2 and slot 0 to 1, and then O's fills slot 0.
                for (uint32_t uDest = uOwnDests; uDest-- > 0;)
                    MoveDestWithOldDest(psState, psB, uFirstDests + uDest, psB, uDest);
                for (uint32_t uDest = 0; uDest < uFirstDests; uDest++)
                    MoveDestWithOldDest(psState, psB, uDest, psO, uDest);
            }
            // The earlier test only found that the registers can be consecutive. This makes it a
            // requirement at the seam, the one place where the two lists were not already tied
            // together.
            RequireConsecutiveRegisters(psState, &psB->asDest[uFirstDests - 1],
                                        &psB->asDest[uFirstDests], REG_GROUP_PRI_MANDATORY);
            // The immediate and uSwizzle hold the same selectors and must change together, since
            // this pass compares and combines the immediates while uSwizzle mirrors them.
            SetSrc(psState, psB, 0, QLU_REGTYPE_IMMEDIATE,
                   eConversion | (uSelectors << KVT_QLU_MOV_SWIZZLE_SHIFT));
            psB->u.psMovHw->uSwizzle = uSelectors;
            psB->u.psMovHw->uRegCount = uTotal;
            MoveInstToPoint(psState, psB, &sFold);
            if (psNext == psB)
                psNext = GetNextInst(psB);
            RemoveAndFreeInst(psState, psO);
            // The search starts again right after B's new place. A move passed over before may fit
            // now: with components 0 and 2 the registers were not adjacent, but once component 1
            // has joined, 2 can follow.
            psNext = GetNextInst(psB);
        }
    }
}

// Folds the move that defines this one's data source into this one, then tries again with the
// source it took over, so a chain of copies collapses in one call. The loop ends at the first pair
// that cannot be folded.
void FoldMOVHWIntoMOVHW(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVHW);
    for (;;) {
        MOVHW_PARAMS *psDest = psInst->u.psMovHw;
        // A burst has several data sources to follow, and a move that indexes its source reads an
        // array element chosen by the index, so neither has a single defining move to fold in.
        if (psDest->uRegCount != 1 || psDest->eIndexType == MOVHW_INDEX_SRC ||
            psInst->asArg[0].uType != QLU_REGTYPE_IMMEDIATE ||
            psInst->uArgumentCount <= MOVHW_DATA_START_ARGINDEX)
            return;
        // The single use matters because the defining move is removed afterwards, and another
        // reader would lose its value. The matching predicate ensures that both moves run under
        // the same condition.
        INST *psDef = GetSrcSingleUseDefInstSamePredicate(psState, psInst,
                                                          MOVHW_DATA_START_ARGINDEX, nullptr);
        if (psDef == nullptr || psDef->eOpcode != IMOVHW || psDef->psBlock != psInst->psBlock ||
            psDef->u.psMovHw->uRegCount != 1 || psDef->asArg[0].uType != QLU_REGTYPE_IMMEDIATE)
            return;
        QLU_ASSERT(psState,
                   EqualArgs(&psDef->asDest[0], &psInst->asArg[MOVHW_DATA_START_ARGINDEX]));
        const MOVHW_PARAMS *psSrc = psDef->u.psMovHw;
        QLU_ASSERT(psState, psSrc->eIndexType != MOVHW_INDEX_DST);
        uint32_t uDestImm = psInst->asArg[0].uNumber, uSrcImm = psDef->asArg[0].uNumber;
        uint32_t eDestConv = uDestImm & KVT_QLU_MOV_CONV_FMT_FORMAT_MASK;
        uint32_t eSrcConv = uSrcImm & KVT_QLU_MOV_CONV_FMT_FORMAT_MASK;
        // One move carries one conversion, so at least one of the two has to be a plain 32-bit
        // copy. The immediate of the other is kept whole, including its selector.
        if (eDestConv != ISA_CONV_FMT_COPY_32BITS && eSrcConv != ISA_CONV_FMT_COPY_32BITS)
            return;
        uint32_t eConversion = eDestConv != ISA_CONV_FMT_COPY_32BITS ? eDestConv : eSrcConv;
        uint32_t uCombinedImm = eDestConv != ISA_CONV_FMT_COPY_32BITS ? uDestImm : uSrcImm;
        bool bDestIndexed = psDest->eIndexType != MOVHW_INDEX_NONE;
        bool bSrcIndexed = psSrc->eIndexType != MOVHW_INDEX_NONE;
        // The instruction has one index source and one index type, so it cannot index both its
        // source and its destination.
        if (bDestIndexed && bSrcIndexed)
            return;
        if (bDestIndexed || bSrcIndexed) {
            const INST *psIndexed = bDestIndexed ? psInst : psDef;
            const INST *psConverting = eDestConv != ISA_CONV_FMT_COPY_32BITS ? psInst : psDef;
            uint32_t eIndexedConv = psIndexed->asArg[0].uNumber & KVT_QLU_MOV_CONV_FMT_FORMAT_MASK;
            // The index steps in elements of the indexed move's copy size, so the conversion that
            // replaces the copy must have channels of that size on the indexed side. A 32-bit
            // indexed read feeding a conversion from 16-bit channels is refused: 8 * 4 = 32 is not
            // 16.
            if (psIndexed != psConverting && eConversion != ISA_CONV_FMT_COPY_32BITS) {
                QLU_ASSERT(psState, eIndexedConv <= ISA_CONV_FMT_COPY_8BITS);
                uint32_t uCopyBits = 8 * (LONG_SIZE >> eIndexedConv);
                const MOV_CONVERSION &sConv = g_asConversion[eConversion];
                bool bDestSide = psIndexed->u.psMovHw->eIndexType == MOVHW_INDEX_DST;
                if (g_asFormat[bDestSide ? sConv.eDestFormat : sConv.eSrcFormat]
                        .uChannelSizeInBits != uCopyBits)
                    return;
            }
        }
        uint32_t eDestType = GetHWRegisterType(psState, &psInst->asDest[0]).eType;
        uint32_t eDataType =
            GetHWRegisterType(psState, &psDef->asArg[MOVHW_DATA_START_ARGINDEX]).eType;
        // Each move may be allowed alone while the pair joined directly is not, as with local
        // memory into a coefficient register. In these cases the temp between the two moves stays.
        // A converting move is also kept away from coefficient registers on either side.
        if ((eDestType == QLU_REGTYPE_COEFFICIENT &&
             (eDataType == QLU_REGTYPE_COEFFICIENT || eDataType == QLU_REGTYPE_LOCAL_MEM)) ||
            (eDestType == QLU_REGTYPE_LOCAL_MEM && eDataType == QLU_REGTYPE_COEFFICIENT) ||
            (eDestType == QLU_REGTYPE_EMC && eDataType == QLU_REGTYPE_EMC) ||
            (eConversion != ISA_CONV_FMT_COPY_32BITS &&
             (eDestType == QLU_REGTYPE_COEFFICIENT || eDataType == QLU_REGTYPE_COEFFICIENT)))
            return;
        CFG_POINT sFold = GetFoldPosition(psState, psInst, psDef);
        if (sFold.eType == CFG_POINT_TYPE_NONE)
            return;
        CopySrc(psState, psInst, MOVHW_DATA_START_ARGINDEX, psDef, MOVHW_DATA_START_ARGINDEX);
        FreeMemDepList(psState, &psDest->sMemDeps);
        psDest->sMemDeps = psDef->u.psMovHw->sMemDeps;
        psDef->u.psMovHw->sMemDeps = MEM_DEPS{0, nullptr};
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uCombinedImm);
        psDest->eConversion = eConversion;
        psDest->uSwizzle = uCombinedImm >> KVT_QLU_MOV_SWIZZLE_SHIFT;
        // An indexed destination means the defining move has no index, so this move keeps its own.
        // Otherwise it takes over the index of the defining move, or its unused index source if
        // there is none.
        if (!bDestIndexed) {
            psDest->eIndexType = psSrc->eIndexType;
            psDest->uIndexAlignment = psSrc->uIndexAlignment;
            psDest->uIndexedCopySizeInBytes = psSrc->uIndexedCopySizeInBytes;
            CopySrc(psState, psInst, MOVHW_INDEX_ARGINDEX, psDef, MOVHW_INDEX_ARGINDEX);
        }
        MoveInstToPoint(psState, psInst, &sFold);
        RemoveAndFreeInst(psState, psDef);
    }
}

namespace {

/* psSecond becomes the register after psFirst: a requirement before allocation, a fact after. */
void JoinBurstRegisters(COMPILER_STATE *psState, const ARG *psFirst, const ARG *psSecond)
{
    // A register that is already assigned, or is not a temp, has a fixed place, so adjacency can
    // only be confirmed here. Only temps before assignment can still be asked to sit together.
    if ((psState->uFlags2 & QLU_FLAGS2_HW_REGISTERS_ASSIGNED) != 0 ||
        psFirst->uType != QLU_REGTYPE_TEMP) {
        QLU_ASSERT(psState, MovRegistersFollow(psState, psFirst, psSecond));
        return;
    }
    RequireConsecutiveRegisters(psState, psFirst, psSecond, REG_GROUP_PRI_MANDATORY);
}

/* The register uSteps registers after psArg (an element of an array, or a numbered register). */
ARG RegisterAfter(COMPILER_STATE *psState, const ARG *psArg, uint32_t uSteps)
{
    ARG sArg = *psArg;
    if (sArg.uType == QLU_REGTYPE_REGARRAY) {
        sArg.uArrayOffset += uSteps;
    } else {
        // Before hardware registers are assigned, temp numbers say nothing about placement, and
        // adding to one would name an unrelated temp. An array element can be stepped at any time:
        // offset 5 and two steps give offset 7.
        QLU_ASSERT(psState, sArg.uType != QLU_REGTYPE_TEMP ||
                                (psState->uFlags2 & QLU_FLAGS2_HW_REGISTERS_ASSIGNED) != 0);
        sArg.uNumber += uSteps;
    }
    return sArg;
}

/* C's destinations (bDests) or data sources follow B's. */
void AppendBurstArgs(COMPILER_STATE *psState, INST *psB, INST *psC, bool bDests, bool bSameIndexed)
{
    uint32_t uOld = bDests ? psB->uDestCount : psB->uArgumentCount;
    uint32_t uFirst = bDests ? 0 : MOVHW_DATA_START_ARGINDEX;
    uint32_t uAdded = (bDests ? psC->uDestCount : psC->uArgumentCount) - uFirst;
    uint32_t uElements = psB->uDestCount;
    if (bDests)
        SetDestCount(psState, psB, uOld + uAdded);
    else
        SetArgumentCount(psState, psB, uOld + uAdded);
    for (uint32_t uIdx = 0; uIdx < uAdded; uIdx++) {
        const ARG *psFrom = bDests ? &psC->asDest[uIdx] : &psC->asArg[uFirst + uIdx];
        ARG sNew = *psFrom;
        if (bSameIndexed) {
            /* An indexed side names the array once: the element moves along. */
            const ARG *psBase = bDests ? &psB->asDest[0] : &psB->asArg[uFirst];
            QLU_ASSERT(psState, EqualArgs(psFrom, psBase));
            sNew = RegisterAfter(psState, psBase, uElements + uIdx);
        } else {
            // Each register is tied to the one just before it in B's list, at first B's own last
            // and then the one appended a step earlier, so the whole run becomes consecutive link
            // by link.
            JoinBurstRegisters(
                psState, bDests ? &psB->asDest[uOld + uIdx - 1] : &psB->asArg[uOld + uIdx - 1],
                psFrom);
        }
        if (bDests && !bSameIndexed) {
            const ARG *psOldValue = psC->apsOldDest[uIdx];
            const ARG *psLastOld = psB->apsOldDest[uOld + uIdx - 1];
            // A destination may carry the value its register held before. When both neighbours
            // have one and it is a temp, those values need consecutive registers too, like the
            // destinations they belong to.
            if (psOldValue != nullptr && psLastOld != nullptr &&
                psOldValue->uType == QLU_REGTYPE_TEMP)
                JoinBurstRegisters(psState, psLastOld, psOldValue);
            MoveDestWithOldDest(psState, psB, uOld + uIdx, psC, uIdx);
        } else if (bDests) {
            SetDestFromArg(psState, psB, uOld + uIdx, &sNew);
            const ARG *psOldValue = psC->apsOldDest[uIdx];
            if (psOldValue != nullptr) {
                ARG sOld = RegisterAfter(psState, psOldValue, uElements);
                SetOldDest(psState, psB, uOld + uIdx, &sOld);
            }
        } else {
            SetSrcFromArg(psState, psB, uOld + uIdx, &sNew);
        }
    }
}

} // namespace

// Walks the block once and lets a burst absorb the instructions that directly follow it. Only the
// burst being built is remembered, so the cost stays linear and nothing is moved past another
// instruction.
void FormMOVHWBursts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    INST *psBurst = nullptr;
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
        psNext = GetNextInst(psInst);
        if (psBurst != nullptr && CanCombineMOVHWBurst(psState, psBurst, psInst)) {
            bool bContinues;
            // bContinues tells whether the second move goes on through the same indexed array. In
            // that case the indexed side is extended by stepping the element, while the other side
            // is extended by joining registers.
            bool bFollow = MOVHWIndicesFollow(psState, psBurst, psInst, &bContinues);
            QLU_ASSERT(psState, bFollow);
            uint32_t eIndexType = psBurst->u.psMovHw->eIndexType;
            QLU_ASSERT(psState, psBurst->uArgumentCount >= MOVHW_DATA_START_ARGINDEX &&
                                    psInst->uArgumentCount >= MOVHW_DATA_START_ARGINDEX);
            AppendBurstArgs(psState, psBurst, psInst, true,
                            bContinues && eIndexType == MOVHW_INDEX_DST);
            AppendBurstArgs(psState, psBurst, psInst, false,
                            bContinues && eIndexType == MOVHW_INDEX_SRC);
            psBurst->u.psMovHw->uRegCount += psInst->u.psMovHw->uRegCount;
            RemoveAndFreeInst(psState, psInst);
            // psBurst is left as it is, so a third and fourth move can join the same burst.
            continue;
        }
        // An instruction that did not join may begin a new burst. Anything else clears psBurst, so
        // moves on the two sides of an unrelated instruction are not merged.
        psBurst = psInst->eOpcode == IMOVHW && IsMOVHWBurstable(psState, psInst) ? psInst : nullptr;
    }
}

namespace {

// One bit for each byte of a 32-bit register.
const uint32_t BYTE_MASK_ALL = 0xFu;

/* Whether no reader of the result reads a byte at or above uBytes. */
bool AreHighBytesUnused(COMPILER_STATE *psState, const ARG *psResult, uint32_t uBytes)
{
    // When the readers cannot be found the answer is false, which makes the caller give up the
    // merge.
    if (psResult->uType != QLU_REGTYPE_TEMP)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psResult->uType, psResult->uNumber);
    if (psChain == nullptr)
        return false;
    // The mask holds the bytes at and above uBytes: for 2 it is 0xF & ~0x3 = 0xC, so the test
    // fails if any reader uses byte 2 or 3.
    uint32_t uHigh = BYTE_MASK_ALL & ~((1u << uBytes) - 1);
    return (UseDefChainGetLiveChanMask(psState, psChain) & uHigh) == 0;
}

/* The index of I minus the index of P, in elements, when it is known. */
bool GetIndexDifference(COMPILER_STATE *psState, INST *psP, INST *psI, int32_t *piDiff)
{
    const ARG *psPIndex = &psP->asArg[MOVHW_INDEX_ARGINDEX];
    const ARG *psIIndex = &psI->asArg[MOVHW_INDEX_ARGINDEX];
    if (psPIndex->uType == QLU_REGTYPE_IMMEDIATE && psIIndex->uType == QLU_REGTYPE_IMMEDIATE) {
        *piDiff = (int32_t)(psIIndex->uNumber - psPIndex->uNumber);
        return true;
    }
    // Without two immediates, the difference is known only if I's index is P's index plus a
    // constant. Saturation, negation or an absolute value would make the real distance depend on
    // the index at run time, so each of them is refused.
    INST *psAdd = GetArgUniqueDefInst(psState, psIIndex);
    if (psAdd == nullptr || psAdd->eOpcode != IIADD32 || psAdd->u.psModifier->bSaturate)
        return false;
    uint64_t uValue = 0;
    int32_t iImm = FindIntegerImmediateSrc0Or1(psState, psAdd, &uValue);
    if (iImm < 0)
        return false;
    // The add has two operands, so the one that is not the immediate is found as 1 minus the
    // immediate's position.
    uint32_t uOther = 1 - (uint32_t)iImm;
    const SOURCE_MODIFIER *psMod = &psAdd->u.psModifier->asSrcMod[uOther];
    if (psMod->bNegate || psMod->bAbsolute || !EqualArgs(&psAdd->asArg[uOther], psPIndex))
        return false;
    *piDiff = (int32_t)(uint32_t)uValue;
    return true;
}

bool CanCombineIndexedLoads(COMPILER_STATE *psState, INST *psP, INST *psI, CFG_POINT *psFold)
{
    if (psP->eOpcode != IIDXLOAD || psI->eOpcode != IIDXLOAD)
        return false;
    const IDXRW_PARAMS *psPP = psP->u.psIdxRW, *psIP = psI->u.psIdxRW;
    for (const IDXRW_PARAMS *psParams : {psPP, psIP})
        if (psParams->eIdxOperation != ISA_MOV_IDX_OP_NONE ||
            psParams->eTestOperation != ISA_MOV_TST_OP_ECOUNT || psParams->bTwelveBytes)
            return false;
    uint32_t uSize = psPP->uCopySizeInBytes;
    // A 4-byte element already fills the result register, so only 1-byte and 2-byte loads leave
    // room for another.
    if (uSize != psIP->uCopySizeInBytes || (uSize != 1 && uSize != 2))
        return false;
    QLU_ASSERT(psState, psP->psBlock == psI->psBlock && InstIsBefore(psState, psP, psI));
    *psFold = GetFoldPosition(psState, psP, psI);
    if (psFold->eType == CFG_POINT_TYPE_NONE)
        return false;
    int32_t iDiff;
    if (!GetIndexDifference(psState, psP, psI, &iDiff))
        return false;
    const ARG *psPData = &psP->asArg[0], *psIData = &psI->asArg[0];
    if (psPData->uType != QLU_REGTYPE_REGARRAY || psIData->uType != QLU_REGTYPE_REGARRAY ||
        psPData->uNumber != psIData->uNumber)
        return false;
    uint32_t uPBytes = psPP->uElementCount * uSize;
    QLU_ASSERT(psState, uPBytes <= LONG_SIZE);
    int64_t iIStart = (int64_t)psIData->uArrayOffset * LONG_SIZE + (int64_t)iDiff * uSize;
    int64_t iPStart = (int64_t)psPData->uArrayOffset * LONG_SIZE;
    if (iIStart - iPStart != (int64_t)uPBytes)
        return false;
    if (psIP->uElementCount != 1 || uPBytes + uSize > LONG_SIZE)
        return false;
    // After the merge, bytes above each old value hold the other's data, so no reader may look at
    // them. I's value also moves up by P's size, so its readers must be able to select it from
    // there.
    return AreHighBytesUnused(psState, &psP->asDest[0], uPBytes) &&
           AreHighBytesUnused(psState, &psI->asDest[0], uSize) &&
           CanSwitchElementUses(psState, &psI->asDest[0], uPBytes);
}

} // namespace

// Compares each indexed load with the indexed access before it and widens the earlier one when
// they are adjacent. A store, or a load that does not fit, takes over as psP, so a store between
// two loads keeps them apart. Four adjacent 1-byte loads end up as one load of four elements.
void CombineIndexedLoads(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    INST *psP = nullptr, *psNext;
    for (INST *psI = GetFirstInst(psBlock); psI != nullptr; psI = psNext) {
        psNext = GetNextInst(psI);
        if (psI->eOpcode != IIDXLOAD && psI->eOpcode != IIDXSTORE)
            continue;
        CFG_POINT sFold;
        if (psP == nullptr || !CanCombineIndexedLoads(psState, psP, psI, &sFold)) {
            psP = psI;
            continue;
        }
        // Taken before the element count grows, because it is the byte position where I's value
        // lands in the merged result.
        uint32_t uPBytes = psP->u.psIdxRW->uElementCount * psP->u.psIdxRW->uCopySizeInBytes;
        psP->u.psIdxRW->uElementCount += psI->u.psIdxRW->uElementCount;
        ARG sIResult = psI->asDest[0], sPResult = psP->asDest[0];
        // I's readers are pointed at their new byte position while they still name I's result.
        // After the replacement below they could no longer be told from P's readers, which must
        // keep their position.
        SwitchElementUses(psState, &sIResult, uPBytes);
        ReplaceAllUsesOfTemp(psState, &sIResult, &sPResult);
        MoveInstToPoint(psState, psP, &sFold);
        if (psNext == psP)
            psNext = GetNextInst(psP);
        RemoveAndFreeInst(psState, psI);
    }
}

namespace {

// Each opcode listed here needs a case in ConvertToMOVHW, which aborts on any other.
const uint32_t aeConvertedOpcodes[] = {ILMREAD,  ILMWRITE,  IUNPCK,
                                       IIDXLOAD, IIDXSTORE, IMOV_MOVUNIT};

void PackBlockComponents(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused)
{
    PackMOVHWComponents(psState, psBlock, pvUnused);
}

} // namespace

// The order matters: folding and packing look only at IMOVHW, so conversion comes first, and
// folding handles moves of a single element, so it has to run before packing makes wider ones.
void RunMoveCallbacks(COMPILER_STATE *psState)
{
    for (uint32_t eOpcode : aeConvertedOpcodes)
        ForEachInstWithOpcode(psState, eOpcode, ConvertToMOVHW, nullptr);
    ForEachInstWithOpcode(psState, IMOVHW, FoldMOVHWIntoMOVHW, nullptr);
    ForEachBlockInProgram(psState, nullptr, PackBlockComponents, false, nullptr);
}

// Kept apart from RunMoveCallbacks because it belongs after register allocation, when
// JoinBurstRegisters can check real register numbers and RegisterAfter may step them.
void FormAllMOVHWBursts(COMPILER_STATE *psState)
{
    ForEachBlockInProgram(psState, nullptr, FormMOVHWBursts, false, nullptr);
}

namespace {

// This and the wrappers below drop the unused data pointer, so that each expansion has the
// callback signature asLateExpansions needs.
void ExpandCeilCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    ExpandCeilInst(psState, psInst);
}

void ExpandRoundCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    ExpandRoundInst(psState, psInst);
}

void ExpandShaderGroupCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    ExpandShaderGroupInst(psState, psInst);
}

void ExpandCompareToValueCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    ExpandCompareToValue(psState, psInst);
}

void ExpandUnpack16To32Callback(COMPILER_STATE *psState, INST *psInst, void *)
{
    ExpandUnpack16To32(psState, psInst);
}

void ExpandDerivativeCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    ExpandDerivative(psState, psInst);
}

/* Opcodes the hardware has no instruction for, rewritten once the program has its hardware
 * form: the moves they leave are then eliminated with the others. */
const struct {
    uint32_t eOpcode;
    // Called for each instruction with this row's opcode, with a null data pointer. Two opcodes
    // may share one function, which then has to tell them apart from the instruction itself.
    PFN_INST_CALLBACK pfnExpand;
} asLateExpansions[] = {
    {IFCEIL, ExpandCeilCallback},
    {IFROUND, ExpandRoundCallback},
    /* A vote becomes a branch on the group's test, joined by a PHI of the two answers. */
    {ISHADERGROUP, ExpandShaderGroupCallback},
    /* A 64-bit comparison that writes a value: the unit compares into a predicate, which a
     * select turns into the mask. */
    {IUCOMP64, ExpandCompareToValueCallback},
    {IICOMP64, ExpandCompareToValueCallback},
    /* A 16-bit extension the simplifier could not turn into a move becomes a bit-field
     * extraction, which the integer unit runs. */
    {IUNPCKU32U16, ExpandUnpack16To32Callback},
    {IUNPCKS32S16, ExpandUnpack16To32Callback},
    {IFDSX, ExpandDerivativeCallback},
    {IFDSY, ExpandDerivativeCallback},
};

} // namespace

// Runs the rows from top to bottom, one pass over the program's matching instructions per row, and
// eliminates moves last. An expansion that emits another opcode of the table therefore needs that
// opcode's row below its own.
void RunMoveEliminationHandlers(COMPILER_STATE *psState)
{
    for (const auto &sRow : asLateExpansions)
        ForEachInstWithOpcode(psState, sRow.eOpcode, sRow.pfnExpand, nullptr);
    EliminateMoves(psState);
}
