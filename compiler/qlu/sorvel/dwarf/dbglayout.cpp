/*
 * The variables' locations while the code is laid out, and their location
 * lists. At every block start a field is where all the definitions reaching
 * the block agree it is (nowhere when they disagree); after every placed
 * instruction the fields its destinations define move to those registers,
 * and the fields of a register it overwrites without defining them lose
 * their location. A change of any field closes the variable's open range
 * with the expression of all its fields. The layout maps hold, per
 * register, the fields that are in it now, so an overwrite finds them.
 *
 * Locations that need the register allocator's scratch layout (spilled
 * words, arrays in scratch memory, buffers read from memory) are described
 * as unknown pieces: a debugger then shows no value rather than a wrong one.
 */
#include <string.h>

#include <vector>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbgloc.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/regpack.h"
#include "pool.h"
#include "qlu.h"

namespace {

// Only words of this buffer can take their value from psStaticConstMap; LocationPieces leaves a
// word of another buffer unknown unless it was packed into a register.
const uint32_t STATIC_CONSTANT_BUFFER = 18;
/* The frame: the CFA in register 70000 at offset 0, the return address in register 150000. */
const uint32_t FRAME_CFA_REGISTER = 70000;
const uint32_t FRAME_RETURN_ADDRESS_REGISTER = 150000;

// For the layout steps that cannot run without the location state. FreeLayoutDebugLocations,
// ReleaseDebugLocations and CloseLastFDE read the field themselves, because they accept that it is
// NULL.
DEBUG_LOCATIONS *Locations(COMPILER_STATE *psState)
{
    DEBUG_LOCATIONS *psLoc = DebugState(psState)->psLocations;
    QLU_ASSERT(psState, psLoc != NULL);
    return psLoc;
}

/* Whether a register type has DWARF register numbers (those of DwarfRegisterNumber). */
bool HasDwarfRegisterNumber(uint32_t uType, uint32_t uNumber)
{
    // A type or number rejected here becomes a piece without a location, so DwarfRegisterNumber is
    // not asked about it by the callers in this namespace.
    switch (uType) {
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_HWTEMP:
    case QLU_REGTYPE_VERTEX_INPUT:
    case QLU_REGTYPE_COEFFICIENT:
    case QLU_REGTYPE_SHARED:
    case QLU_REGTYPE_PIXEL_OUTPUT:
    case QLU_REGTYPE_SPECIAL_CONSTANT:
    case QLU_REGTYPE_SPECIAL_REGISTER:
    case QLU_REGTYPE_OUTPUT:
    case QLU_REGTYPE_INTERNAL:
    case QLU_REGTYPE_SLOT:
    case QLU_REGTYPE_HWPREDICATE:
    case QLU_REGTYPE_LOCAL_MEM:
        // The same bound holds for each accepted type: number 9999 can still be named, 10000
        // cannot and is shown as unknown.
        return uNumber < 10000;
    default:
        return false;
    }
}

/* One operation of an expression being built. */
struct OP {
    uint32_t eOp;
    uint64_t uOperand1;
    uint64_t uOperand2;
    // All three members count, so two reads of different registers differ even though their
    // opcodes agree. PIECES::Add uses this to decide whether two pieces share one base address.
    bool operator==(const OP &s) const
    {
        return eOp == s.eOp && uOperand1 == s.uOperand1 && uOperand2 == s.uOperand2;
    }
};
typedef std::vector<OP> OPS;

/* Bytes [uStart, uStart + uSize) of a variable: an expression (none: no location) and a
 * byte offset added to the address it gives. */
struct PIECE {
    uint32_t uStart;
    uint32_t uSize;
    OPS asOps;
    // Kept apart from asOps so that neighbouring words at different offsets from one address still
    // have equal operations and can be joined.
    int64_t iExtra;
};

// Collects the pieces of one variable in field order. uAt is the sum of the sizes added so far,
// and so the byte offset at which the next piece starts.
struct PIECES {
    COMPILER_STATE *psState;
    std::vector<PIECE> asPieces;
    uint32_t uAt = 0;

    void Add(uint32_t uSize, OPS asOps = OPS(), int64_t iExtra = 0)
    {
        if (!asPieces.empty()) {
            PIECE &sLast = asPieces.back();
            // Unknown bytes next to unknown bytes become one gap. A variable with nothing known
            // therefore ends as a single empty piece, which BuildLocationExpression turns into
            // NULL.
            const bool bBothEmpty = sLast.asOps.empty() && asOps.empty();
            // A known piece is joined only when it carries on in memory: the same address with
            // extra 0 and size 4, then extra 4, gives one piece of 8 bytes. The same register or
            // constant added twice has extra 0 both times, 0 is not 0 + 4, and the two stay
            // separate as they must.
            const bool bContinues = !asOps.empty() && sLast.asOps == asOps &&
                                    iExtra == sLast.iExtra + (int64_t)sLast.uSize;
            if (bBothEmpty || bContinues) {
                sLast.uSize += uSize;
                uAt += uSize;
                return;
            }
        }
        asPieces.push_back({uAt, uSize, asOps, iExtra});
        uAt += uSize;
    }
    void Register(uint32_t uType, uint32_t uNumber)
    {
        if (!HasDwarfRegisterNumber(uType, uNumber)) {
            // The word still takes its four bytes. Leaving it out would move the fields after it
            // to wrong offsets in the variable.
            Add(4);
            return;
        }
        Add(4, {{DW_OP_regx, DwarfRegisterNumber(psState, uType, uNumber), 0}});
    }
    void Constant(uint32_t uValue)
    {
        // DW_OP_stack_value makes the pushed number the value itself; without it a debugger would
        // take the number for an address.
        Add(4, {{DW_OP_constu, uValue, 0}, {DW_OP_stack_value, 0, 0}});
    }
};

/* The 64-bit address held in two registers: high << 32 + low. */
OPS RegisterPairAddress(COMPILER_STATE *psState, uint32_t uHighType, uint32_t uHighNumber,
                        uint32_t uLowType, uint32_t uLowNumber)
{
    // Half an address is of no use, so one register without a number makes the whole address
    // unknown. Callers test for the empty result before they add an offset.
    if (!HasDwarfRegisterNumber(uHighType, uHighNumber) ||
        !HasDwarfRegisterNumber(uLowType, uLowNumber))
        return OPS();
    // The bregx operations push register contents, where regx would name the register as the place
    // of the value. With 1 in the high register and 0x10 in the low one the stack goes 1, then 1
    // << 32, then 0x100000010.
    return {{DW_OP_bregx, DwarfRegisterNumber(psState, uHighType, uHighNumber), 0},
            {DW_OP_constu, 32, 0},
            {DW_OP_shl, 0, 0},
            {DW_OP_bregx, DwarfRegisterNumber(psState, uLowType, uLowNumber), 0},
            {DW_OP_plus, 0, 0}};
}

// Appends exactly uCount words whatever becomes of the array, so that the fields behind it keep
// their offsets. uStart is counted in registers from the array's base.
void VecArrayPieces(COMPILER_STATE *psState, PIECES &sPieces, uint32_t uArray, uint32_t uStart,
                    uint32_t uCount)
{
    QLU_ASSERT(psState, uArray < psState->uNumVecArrayRegs);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
    // An array with a spill address is no longer in registers, so its base register must not be
    // used to describe it.
    if (psArray == NULL || psArray->uSpillAddress != QLU_UNDEF) {
        sPieces.Add(4 * uCount);
        return;
    }
    for (uint32_t uElement = 0; uElement < uCount; uElement++) {
        // Elements past the array's end are unknown one by one. With uNumRegs 4, uStart 2 and
        // uCount 3, elements 2 and 3 name registers and the last word is a gap.
        if (uStart + uElement >= psArray->uNumRegs) {
            sPieces.Add(4);
            continue;
        }
        sPieces.Register(psArray->uRegType, psArray->uBaseReg + uStart + uElement);
    }
}

// Turns one field's location into pieces. An unknown location still adds its size, because DWARF
// pieces are placed by order alone. QLU_LOC_UNSET has no case: it is a mark used while a block
// start is worked out and must be gone before an expression is built.
void LocationPieces(COMPILER_STATE *psState, PIECES &sPieces, const QLU_LOCATION *psLocation)
{
    switch (psLocation->eKind) {
    case QLU_LOC_NONE:
        sPieces.Add(4);
        break;
    case QLU_LOC_CONSTANT:
        sPieces.Constant(psLocation->u.uConstant);
        break;
    case QLU_LOC_REGISTER:
        // A memory word is followed through the layout like a register, so that its field leaves
        // the register it was in before, but there is no register to name for it here.
        if (psLocation->u.sRegister.uType == QLU_REGTYPE_MEMORY_WORD)
            sPieces.Add(4);
        else
            sPieces.Register(psLocation->u.sRegister.uType, psLocation->u.sRegister.uNumber);
        break;
    case QLU_LOC_CONST_BUFFER: {
        const UNIFLEX_STATIC_CONST_MAP *psStatic = psState->psStaticConstMap;
        // Words come out buffer by buffer, the constants of one buffer together: two buffers of
        // three constants give 6 words, 24 bytes. Each word is looked up on its own, so one range
        // can mix registers, known values and gaps.
        for (uint32_t uBuffer = 0; uBuffer < psLocation->u.sConst.uBufferCount; uBuffer++)
            for (uint32_t uConst = 0; uConst < psLocation->u.sConst.uCount; uConst++) {
                const uint32_t uIndex = psLocation->u.sConst.uFirst + uConst;
                const uint32_t uBufferId = psLocation->u.sConst.uBuffer + uBuffer;
                uint32_t uType, uNumber;
                if (FindPackedConstant(psState, uIndex, uBufferId, &uType, &uNumber)) {
                    // A packed constant is expected in a shared register and nowhere else; the
                    // address case below relies on the same for its high half.
                    QLU_ASSERT(psState, uType == QLU_REGTYPE_SHARED);
                    sPieces.Register(uType, uNumber);
                } else if (uBufferId == STATIC_CONSTANT_BUFFER && psStatic != NULL &&
                           psStatic->puConstStaticFlags != NULL &&
                           psStatic->puConstStaticValues != NULL && uIndex < psStatic->uCount &&
                           (psStatic->puConstStaticFlags[uIndex / 32] & (1u << (uIndex % 32))) !=
                               0) {
                    // The flag words hold one bit per constant: index 37 is bit 5 of word 1. The
                    // value is used only when that bit is set, because otherwise it is not known
                    // at compile time.
                    sPieces.Constant(psStatic->puConstStaticValues[uIndex]);
                } else {
                    sPieces.Add(4);
                }
            }
        break;
    }
    case QLU_LOC_CONST_ADDRESS: {
        uint32_t uHighType, uHighNumber, uLowType, uLowNumber;
        OPS asAddress;
        // The high half of the address is the constant at uFirst and the low half the one after
        // it. Both must be in registers, or asAddress stays empty.
        if (FindPackedConstant(psState, psLocation->u.sConst.uFirst, psLocation->u.sConst.uBuffer,
                               &uHighType, &uHighNumber) &&
            FindPackedConstant(psState, psLocation->u.sConst.uFirst + 1,
                               psLocation->u.sConst.uBuffer, &uLowType, &uLowNumber)) {
            QLU_ASSERT(psState, uHighType == QLU_REGTYPE_SHARED);
            asAddress = RegisterPairAddress(psState, uHighType, uHighNumber, uLowType, uLowNumber);
        }
        // The offset is dropped together with the address. An empty expression with an offset
        // would otherwise emit an addition with no address on the stack to add to.
        sPieces.Add(4, asAddress, asAddress.empty() ? 0 : psLocation->u.sConst.uOffset);
        break;
    }
    case QLU_LOC_REG_ADDRESS: {
        OPS asAddress = RegisterPairAddress(
            psState, psLocation->u.sRegAddress.uHighType, psLocation->u.sRegAddress.uHighNumber,
            psLocation->u.sRegAddress.uLowType, psLocation->u.sRegAddress.uLowNumber);
        // As for a constant address, the offset may only go with an address that exists.
        sPieces.Add(4, asAddress, asAddress.empty() ? 0 : psLocation->u.sRegAddress.uOffset);
        break;
    }
    case QLU_LOC_TEMP_ARRAY: {
        QLU_ASSERT(psState, psLocation->u.sArray.uArray < psState->uIndexableTempArrayCount);
        // An indexable array has registers only through its uRegArray. When that is QLU_UNDEF the
        // words are added as unknown, with the same size they would have had in registers.
        const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[psLocation->u.sArray.uArray];
        if (psArray != NULL && psArray->uRegArray != QLU_UNDEF)
            VecArrayPieces(psState, sPieces, psArray->uRegArray, psLocation->u.sArray.uStart,
                           psLocation->u.sArray.uCount);
        else
            sPieces.Add(4 * (psArray != NULL ? psLocation->u.sArray.uCount : 1));
        break;
    }
    case QLU_LOC_VEC_ARRAY_REG:
        VecArrayPieces(psState, sPieces, psLocation->u.sArray.uArray, psLocation->u.sArray.uStart,
                       psLocation->u.sArray.uCount);
        break;
    case QLU_LOC_FIXED_REG: {
        uint32_t uType, uNumber;
        FixedRegRegister(psLocation->u.sFixedReg.psFixedReg, psLocation->u.sFixedReg.uOffset,
                         &uType, &uNumber);
        sPieces.Register(uType, uNumber);
        break;
    }
    default:
        QLU_ASSERT(psState, !"a location kind");
    }
}

// Appends at the tail and moves the caller's tail pointer to the new operation's psNext, which is
// why the tail is passed by address. Start with the address of a NULL head; the order of calls is
// then the order of evaluation.
DWARF_EXPR_OP *NewOp(DWARF_PRODUCER *psProducer, DWARF_EXPR_OP ***pppsTail, uint32_t eOp,
                     uint64_t uOperand1, uint64_t uOperand2 = 0)
{
    DWARF_EXPR_OP *psOp = DwarfNewExprOp(psProducer, eOp, uOperand1);
    psOp->uOperand2 = uOperand2;
    **pppsTail = psOp;
    *pppsTail = &psOp->psNext;
    return psOp;
}

/* A copy of an expression. */
/* A new list of the unit holding the entries, put at the head of the unit's location or range
 * lists; its offset is set when the section is written. */
DWARF_LOC_LIST *NewUnitList(DWARF_PRODUCER *psProducer, DWARF_LOC_LIST **ppsHead,
                            DWARF_LOC_ENTRY *psEntries)
{
    DWARF_LOC_LIST *psList =
        static_cast<DWARF_LOC_LIST *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_LIST)));
    memset(psList, 0, sizeof(*psList));
    psList->uOffset = ELF_UNSET;
    psList->psEntries = psEntries;
    psList->psNext = *ppsHead;
    *ppsHead = psList;
    return psList;
}

// Used where an attribute needs an expression of its own while the list entry holding the first
// one is freed.
DWARF_EXPR_OP *CopyExpr(DWARF_PRODUCER *psProducer, const DWARF_EXPR_OP *psExpr)
{
    DWARF_EXPR_OP *psHead = NULL, **ppsTail = &psHead;
    for (; psExpr != NULL; psExpr = psExpr->psNext) {
        // Only the opcode and the two numbers are copied. DW_OP_implicit_value carries a block of
        // bytes, which this would not duplicate.
        QLU_ASSERT(psProducer->psState, psExpr->eOp != DW_OP_implicit_value);
        NewOp(psProducer, &ppsTail, psExpr->eOp, psExpr->uOperand1, psExpr->uOperand2);
    }
    return psHead;
}

// Looks up without creating. NULL means that no field has been recorded in that register, or that
// the type is not followed at all.
SRC_DEF_SET *FindLayoutMapCell(DEBUG_LOCATIONS *psLoc, uint32_t uType, uint32_t uNumber)
{
    if (uType >= DEBUG_LAYOUT_MAP_COUNT || psLoc->apsLayoutMaps[uType] == NULL)
        return NULL;
    return static_cast<SRC_DEF_SET *>(
        IntermediateRegisterMapGet(psLoc->apsLayoutMaps[uType], uNumber));
}

void FreeLayoutMapCell(void *pvState, void *pvCell)
{
    FreeSrcDefSetCell(static_cast<COMPILER_STATE *>(pvState), static_cast<SRC_DEF_SET *>(pvCell));
}

// Releases the contents of each set but leaves the cells in the maps, so later lookups find them
// empty and they can be filled again for the next block. FreeLayoutMapCell is the one used when
// the maps themselves go.
void EmptyLayoutMaps(COMPILER_STATE *psState, DEBUG_LOCATIONS *psLoc)
{
    for (uint32_t uType = 0; uType < DEBUG_LAYOUT_MAP_COUNT; uType++) {
        if (psLoc->apsLayoutMaps[uType] == NULL)
            continue;
        IntermediateRegisterMapForEach(
            psLoc->apsLayoutMaps[uType],
            [](void *pvState, uint32_t, void *pvCell) {
                FreeSrcDefSet(static_cast<COMPILER_STATE *>(pvState),
                              static_cast<SRC_DEF_SET *>(pvCell));
            },
            psState);
    }
}

QLU_LOCATION RegisterLocation(uint32_t uType, uint32_t uNumber)
{
    QLU_LOCATION sLocation;
    // Clearing first matters: uArrayOffset is not set below, yet LocationsEqual compares it.
    memset(&sLocation, 0, sizeof(sLocation));
    if (uType == QLU_REGTYPE_IMMEDIATE) {
        // An immediate has no register; its number is the value, so the field becomes a constant
        // and gets no cell in the layout maps.
        sLocation.eKind = QLU_LOC_CONSTANT;
        sLocation.u.uConstant = uNumber;
    } else {
        sLocation.eKind = QLU_LOC_REGISTER;
        sLocation.u.sRegister.uType = uType;
        sLocation.u.sRegister.uNumber = uNumber;
    }
    return sLocation;
}

// The location of a field that is nowhere. It relies on QLU_LOC_NONE being the kind whose value is
// zero.
QLU_LOCATION NoLocation()
{
    QLU_LOCATION sLocation;
    memset(&sLocation, 0, sizeof(sLocation));
    return sLocation;
}

/* Appends [uStart, uEnd) with the expression of the variable's current locations; extends the
 * last entry instead when it ends at uStart with the same expression. */
void AddLocListEntry(COMPILER_STATE *psState, SRC_VARIABLE *psVariable, uint32_t uStart,
                     uint32_t uEnd, const QLU_LOCATION *asLocations)
{
    DWARF_PRODUCER *psProducer = DebugState(psState)->psProducer;
    DWARF_EXPR_OP *psExpr = BuildLocationExpression(psState, asLocations, psVariable->uNumFields);
    // Nothing is known about any field, so the range gets no entry and the list has a gap there.
    // With a register in [0, 16), nothing in [16, 24) and the same register in [24, 32), two
    // entries remain, since the second does not start where the first ends.
    if (psExpr == NULL)
        return;
    DWARF_LOC_ENTRY *psLast = psVariable->psLocTail;
    if (psLast != NULL && psLast->uEnd == uStart && DwarfExprsEqual(psLast->psExpr, psExpr)) {
        psLast->uEnd = uEnd;
        // The entry already holds an equal expression, so the new one is not linked anywhere and
        // has to be freed here.
        DwarfFreeExpr(psProducer, psExpr);
        return;
    }
    DWARF_LOC_ENTRY *psEntry =
        static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_ENTRY)));
    memset(psEntry, 0, sizeof(*psEntry));
    psEntry->uBegin = uStart;
    psEntry->uEnd = uEnd;
    psEntry->psExpr = psExpr;
    if (psLast != NULL)
        psLast->psNext = psEntry;
    else
        psVariable->psLocHead = psEntry;
    // The tail is what the next call compares with, so it must follow each append. Entries stay in
    // address order because a variable's ranges are closed in layout order.
    psVariable->psLocTail = psEntry;
}

/* The range [uStart, uEnd) joins a scope's DW_AT_ranges, made on its first range. */
void AddScopeRange(COMPILER_STATE *psState, DWARF_DIE *psScope, uint32_t uStart, uint32_t uEnd)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    DWARF_LOC_ENTRY *psEntry =
        static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_ENTRY)));
    memset(psEntry, 0, sizeof(*psEntry));
    psEntry->uBegin = uStart;
    psEntry->uEnd = uEnd;
    DWARF_ATTR *psRanges = DwarfFindAttribute(psScope, DW_AT_ranges);
    if (psRanges != NULL) {
        QLU_ASSERT(psState, psRanges->eForm == DW_FORM_sec_offset);
        DWARF_LOC_LIST *psList =
            static_cast<DWARF_LOC_LIST *>(psRanges->sValue.sSecOffset.pvTarget);
        /* The layout places code in ascending address order: a range that continues the last
         * one extends it without walking the list. */
        DWARF_LOC_ENTRY *psLast = psList->psEntries;
        // After the loop psLast is the entry with the highest place in the list, or NULL for an
        // empty list.
        while (psLast != NULL && psLast->psNext != NULL)
            psLast = psLast->psNext;
        // The new range must start inside the last one or right at its end: [0, 8) followed by [8,
        // 16) becomes [0, 16). With a gap, as for [12, 16), it goes to the merge below.
        if (psLast != NULL && psLast->uBegin <= uStart && psLast->uEnd >= uStart) {
            // The end only ever grows, so a range lying inside the last one changes nothing.
            if (uEnd > psLast->uEnd)
                psLast->uEnd = uEnd;
            DwarfFreeLocEntry(psProducer, psEntry);
            return;
        }
        psList->psEntries = DwarfMergeLocEntries(psProducer, psList->psEntries, psEntry);
        return;
    }
    DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits;
    QLU_ASSERT(psState, psUnit != NULL);
    // The first range of a scope creates its list; the attribute added next points at that list,
    // and later calls find it through the attribute.
    DWARF_LOC_LIST *psList = NewUnitList(psProducer, &psUnit->psRangeLists, psEntry);
    DwarfAddAttribute(psScope, DwarfNewRangesAttribute(psProducer, psList));
}

/* A frame entry for the function about to be laid out from uAddress, in the group's order by
 * segment and initial location. */
void OpenFDE(COMPILER_STATE *psState, DEBUG_LOCATIONS *psLoc, const FUNC *psFunc, uint32_t uAddress)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    DWARF_FRAME_GROUP *psGroup = psDebug->psFrameGroup;
    QLU_ASSERT(psState, psGroup != NULL && psGroup->psCIEs != NULL);
    // One frame entry is open at a time. LayoutBlockStart closes the one of the function before
    // when the function changes.
    QLU_ASSERT(psState, psLoc->psCurrentFDE == NULL);
    DWARF_FDE *psFDE = DwarfNewFDE(psProducer, psGroup, psGroup->psCIEs, uAddress);
    // Functions with a pchDesc go to segment 1 and the others to segment 0, so in the group the
    // ones without it come first whatever their addresses are.
    psFDE->uSegment = psFunc->pchDesc != NULL ? 1 : 0;
    psFDE->uAddressRange = 0;
    DwarfNewCFAOp(psProducer, &psFDE->psOps, DW_CFA_def_cfa, FRAME_CFA_REGISTER, 0);

    /* DwarfNewFDE appended it; move it after the last entry not ordered after it. */
    DWARF_FDE **ppsLink = &psGroup->psFDEs;
    // The new entry is taken off the list before its place is sought; left in, it would be
    // compared with itself and could become its own predecessor.
    while (*ppsLink != psFDE)
        ppsLink = &(*ppsLink)->psNext;
    *ppsLink = NULL;
    DWARF_FDE *psPrev = NULL;
    // Finds the last entry that may stand before the new one. With (segment 1, address 0) and (1,
    // 32) present, a new (1, 16) goes between them; an entry with an equal key stays in front of
    // the new one.
    for (DWARF_FDE *ps = psGroup->psFDEs; ps != NULL; ps = ps->psNext)
        if (ps->uSegment < psFDE->uSegment ||
            (ps->uSegment == psFDE->uSegment && ps->uInitialLocation <= psFDE->uInitialLocation))
            psPrev = ps;
    DWARF_FDE **ppsAt = psPrev != NULL ? &psPrev->psNext : &psGroup->psFDEs;
    psFDE->psNext = *ppsAt;
    *ppsAt = psFDE;
    // The insertion may have been in the middle, so the group's last entry is found again by
    // walking on from the new one.
    psGroup->psLastFDE = psFDE;
    while (psGroup->psLastFDE->psNext != NULL)
        psGroup->psLastFDE = psGroup->psLastFDE->psNext;
    psLoc->psCurrentFDE = psFDE;

    // Call frame rules take effect at the current location of the entry. If the entry begins below
    // uAddress, it is advanced first so that the return address rule starts with the function.
    const uint64_t uCovered = psFDE->uInitialLocation + psFDE->uAddressRange;
    if (uAddress > uCovered) {
        DwarfNewCFAOp(psProducer, &psFDE->psOps, DW_CFA_advance_loc4, uAddress - uCovered, 0);
        psFDE->uAddressRange += uAddress - uCovered;
    }
    if (psFunc->pchDesc == NULL) {
        /* A subroutine keeps its return address in a slot register. */
        QLU_ASSERT(psState, psFunc->uPCSaveReg != QLU_UNDEF);
        DwarfNewCFAOp(psProducer, &psFDE->psOps, DW_CFA_register, FRAME_RETURN_ADDRESS_REGISTER,
                      DwarfRegisterNumber(psState, QLU_REGTYPE_SLOT, psFunc->uPCSaveReg));
    } else {
        // There is no caller to return to here, and an undefined return address tells the unwinder
        // that this is the outermost frame.
        DwarfNewCFAOp(psProducer, &psFDE->psOps, DW_CFA_undefined, FRAME_RETURN_ADDRESS_REGISTER,
                      0);
    }
}

// Both tests are needed: another function with the same eProgram is not the program's own function
// and is laid out with its debug data.
bool IsSecondaryProgram(COMPILER_STATE *psState, const FUNC *psFunc)
{
    return psFunc->eProgram == PROGRAM_SECONDARY &&
           psFunc == GetProgramFunction(psState, PROGRAM_SECONDARY);
}

} // namespace

// Before a physical register is assigned the run is described by its virtual registers. Physical
// ones are consecutive, so base 12 with offset 2 is 14; virtual ones need not be, so the number
// comes from auVRegNum[2]. The offset must lie inside the run, as it is not checked here.
void FixedRegRegister(const FIXED_REG *psFixedReg, uint32_t uOffset, uint32_t *puType,
                      uint32_t *puNumber)
{
    if (psFixedReg->sPReg.uType != QLU_REGTYPE_UNDEF && psFixedReg->sPReg.uNumber != QLU_UNDEF) {
        *puType = psFixedReg->sPReg.uType;
        *puNumber = psFixedReg->sPReg.uNumber + uOffset;
        return;
    }
    *puType = psFixedReg->uVRegType;
    *puNumber = psFixedReg->auVRegNum[uOffset];
}

// Finds the register a constant buffer word was loaded into ahead of the program. The first usable
// match wins, and the outputs are written only when the result is true.
bool FindPackedConstant(COMPILER_STATE *psState, uint32_t uIndex, uint32_t uBuffer,
                        uint32_t *puType, uint32_t *puNumber)
{
    for (const IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
         psConst != NULL; psConst = psConst->psNext) {
        if (psConst->eFormat != INREGISTER_CONST_FORMAT_BUFFER_WORD || psConst->uNum != uIndex ||
            psConst->uSrcBuffer != uBuffer || psConst->psResult == NULL)
            continue;
        const FIXED_REG *psFixedReg = psConst->psResult->psInFixedReg;
        // A constant without a fixed register has no place to name, so the search goes on in case
        // another entry for the same word has one.
        if (psFixedReg == NULL || psFixedReg->uConsecutiveRegsCount == 0)
            continue;
        FixedRegRegister(psFixedReg, 0, puType, puNumber);
        return true;
    }
    return false;
}

// Compares only the kinds listed; any other ends in the assertion. Different kinds are never
// equal, so QLU_LOC_UNSET does not match QLU_LOC_NONE, which LayoutBlockStart needs.
bool LocationsEqual(COMPILER_STATE *psState, const QLU_LOCATION *psA, const QLU_LOCATION *psB)
{
    if (psA->eKind != psB->eKind)
        return false;
    switch (psA->eKind) {
    case QLU_LOC_NONE:
    case QLU_LOC_UNSET:
        return true;
    case QLU_LOC_CONSTANT:
        return psA->u.uConstant == psB->u.uConstant;
    case QLU_LOC_REGISTER:
        return psA->u.sRegister.uType == psB->u.sRegister.uType &&
               psA->u.sRegister.uNumber == psB->u.sRegister.uNumber &&
               psA->u.sRegister.uArrayOffset == psB->u.sRegister.uArrayOffset;
    case QLU_LOC_CONST_BUFFER:
        return psA->u.sConst.uFirst == psB->u.sConst.uFirst &&
               psA->u.sConst.uBuffer == psB->u.sConst.uBuffer &&
               psA->u.sConst.uCount == psB->u.sConst.uCount &&
               psA->u.sConst.uBufferCount == psB->u.sConst.uBufferCount;
    case QLU_LOC_REG_ADDRESS:
        // Compared as raw bytes, so both locations have to be built from cleared memory for equal
        // addresses to compare equal.
        return memcmp(&psA->u.sRegAddress, &psB->u.sRegAddress, sizeof(psA->u.sRegAddress)) == 0;
    default:
        QLU_ASSERT(psState, !"locations of a kind that is compared");
        return false;
    }
}

// Makes one expression from the locations of all fields in order. The caller owns the result. NULL
// means that nothing is known about any part, and callers treat it as the absence of a location.
DWARF_EXPR_OP *BuildLocationExpression(COMPILER_STATE *psState, const QLU_LOCATION *asLocations,
                                       uint32_t uNumFields)
{
    PIECES sPieces;
    sPieces.psState = psState;
    for (uint32_t uField = 0; uField < uNumFields; uField++)
        LocationPieces(psState, sPieces, &asLocations[uField]);

    DWARF_PRODUCER *psProducer = DebugState(psState)->psProducer;
    DWARF_EXPR_OP *psHead = NULL, **ppsTail = &psHead;
    // A single piece covers the whole variable and needs no DW_OP_piece. With more, each must
    // state its size, because that is how the next one finds its offset.
    const bool bOnlyPiece = sPieces.asPieces.size() == 1;
    for (const PIECE &sPiece : sPieces.asPieces) {
        for (const OP &sOp : sPiece.asOps)
            NewOp(psProducer, &ppsTail, sOp.eOp, sOp.uOperand1, sOp.uOperand2);
        // DW_OP_plus_uconst takes an unsigned operand, so a negative offset is pushed as a signed
        // constant and added: -8 becomes consts -8, plus.
        if (sPiece.iExtra > 0) {
            NewOp(psProducer, &ppsTail, DW_OP_plus_uconst, (uint64_t)sPiece.iExtra);
        } else if (sPiece.iExtra < 0) {
            NewOp(psProducer, &ppsTail, DW_OP_consts, (uint64_t)sPiece.iExtra);
            NewOp(psProducer, &ppsTail, DW_OP_plus, 0);
        }
        // A piece without operations leaves a bare DW_OP_piece, which DWARF reads as bytes without
        // a location. A register followed by an unknown field gives regx, piece 4, piece 4.
        if (!bOnlyPiece)
            NewOp(psProducer, &ppsTail, DW_OP_piece, sPiece.uSize);
    }
    return psHead;
}

// The step through which a followed variable's location changes during the layout. The old range
// has to be closed before the field is overwritten, since its expression is built from all fields
// as they were.
void UpdateCurrentLocation(COMPILER_STATE *psState, SRC_VARIABLE *psVariable, uint32_t uField,
                           const QLU_LOCATION *psLocation, uint32_t uAddress)
{
    QLU_ASSERT(psState, psVariable->asCurrentLocation != NULL);
    QLU_ASSERT(psState, uField < psVariable->uNumFields);
    if (LocationsEqual(psState, psLocation, &psVariable->asCurrentLocation[uField]))
        return;
    // Several fields may move at one address. The first move at 16 closes [0, 16) and sets the
    // start to 16; a second move at 16 finds no bytes in between and adds no empty entry.
    if (psVariable->uRangeStart < uAddress) {
        psVariable->uRangeEnd = uAddress;
        AddLocListEntry(psState, psVariable, psVariable->uRangeStart, uAddress,
                        psVariable->asCurrentLocation);
    }
    psVariable->asCurrentLocation[uField] = *psLocation;
    psVariable->uRangeStart = uAddress;
    // QLU_UNDEF marks the range as still open; the next change or FinishVariableLocations sets its
    // end.
    psVariable->uRangeEnd = QLU_UNDEF;
}

SRC_DEF_SET *GetOrCreateLayoutMapCell(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber)
{
    DEBUG_LOCATIONS *psLoc = Locations(psState);
    QLU_ASSERT(psState, uType < DEBUG_LAYOUT_MAP_COUNT);
    if (psLoc->apsLayoutMaps[uType] == NULL)
        psLoc->apsLayoutMaps[uType] = IntermediateRegisterMapCreate(psState);
    SRC_DEF_SET *psCell = FindLayoutMapCell(psLoc, uType, uNumber);
    if (psCell == NULL) {
        psCell = static_cast<SRC_DEF_SET *>(PoolAlloc(psState, (uint32_t)sizeof(SRC_DEF_SET)));
        // An all-zero set is an empty one, so a new cell can be used as it is.
        memset(psCell, 0, sizeof(*psCell));
        IntermediateRegisterMapSet(psState, psLoc->apsLayoutMaps[uType], uNumber, psCell);
    }
    return psCell;
}

// Applies one write to a register. psSet may be NULL or empty, which still counts as an overwrite.
// Example: R5 holds field 0 of one variable and field 1 of another, and the write defines only the
// second. The second is taken out of sHeld and its range stays open; the first remains there and
// becomes nowhere at uAddress.
void LayoutDestDefs(COMPILER_STATE *psState, uint32_t uAddress, uint32_t uType, uint32_t uNumber,
                    const SRC_DEF_SET *psSet)
{
    if (uType == QLU_REGTYPE_DUMMY || uType >= DEBUG_LAYOUT_MAP_COUNT)
        return;
    SRC_DEF_SET *psCell = GetOrCreateLayoutMapCell(psState, uType, uNumber);
    // The old contents move to sHeld and the cell is emptied, so the cell can be refilled from
    // psSet while sHeld still tells what was overwritten.
    SRC_DEF_SET sHeld = *psCell;
    memset(psCell, 0, sizeof(*psCell));
    const QLU_LOCATION sHere = RegisterLocation(uType, uNumber);

    for (const QLU_LIST_ENTRY *ps = psSet != NULL ? psSet->psHead : NULL; ps != NULL;
         ps = ps->psNext) {
        SRC_DEF *psSrcDef = SetEntryDef(ps);
        SRC_VARIABLE *psVariable = psSrcDef->psVariable;
        QLU_ASSERT(psState, psSrcDef->uField < psVariable->uNumFields);
        /* A variable whose location never changes is not followed through the code. */
        if (psVariable->asCurrentLocation == NULL)
            continue;
        // A field defined again in this register is not lost, so it must leave sHeld before the
        // loop over the leftovers.
        RemoveFieldDefsFromSet(psState, &sHeld, psVariable, psSrcDef->uField);
        const QLU_LOCATION *psOld = &psVariable->asCurrentLocation[psSrcDef->uField];
        if (psOld->eKind == QLU_LOC_REGISTER) {
            SRC_DEF_SET *psOldCell = FindLayoutMapCell(Locations(psState), psOld->u.sRegister.uType,
                                                       psOld->u.sRegister.uNumber);
            // A field is put in a register only together with an entry in that register's cell,
            // and emptying the maps keeps the cells, so the lookup must succeed.
            QLU_ASSERT(psState, psOldCell != NULL);
            // A field is followed in one place at a time. Left in the old cell, it would be looked
            // at again when that register is overwritten.
            RemoveFieldDefsFromSet(psState, psOldCell, psVariable, psSrcDef->uField);
        }
        UpdateCurrentLocation(psState, psVariable, psSrcDef->uField, &sHere, uAddress);
        AddSrcDefToSet(psState, psCell, psSrcDef);
    }

    /* What the register held and no longer holds is nowhere now. */
    const QLU_LOCATION sNowhere = NoLocation();
    for (const QLU_LIST_ENTRY *ps = sHeld.psHead; ps != NULL; ps = ps->psNext) {
        SRC_DEF *psSrcDef = SetEntryDef(ps);
        SRC_VARIABLE *psVariable = psSrcDef->psVariable;
        // Only a field that is still said to be here loses its location; one that has moved
        // elsewhere keeps it.
        if (psVariable->asCurrentLocation != NULL &&
            LocationsEqual(psState, &psVariable->asCurrentLocation[psSrcDef->uField], &sHere))
            UpdateCurrentLocation(psState, psVariable, psSrcDef->uField, &sNowhere, uAddress);
    }
    FreeSrcDefSet(psState, &sHeld);
}

// The range length is taken from the start of the entry, so 0x40 to 0x90 gives 0x50 and replaces
// what OpenFDE had counted. The entry must be open, and afterwards another one may be.
void CloseCurrentFDE(COMPILER_STATE *psState, const FUNC *psFunc, uint32_t uEndAddress)
{
    if (psFunc == NULL)
        return;
    DEBUG_LOCATIONS *psLoc = Locations(psState);
    DWARF_FDE *psFDE = psLoc->psCurrentFDE;
    QLU_ASSERT(psState, psFDE != NULL);
    QLU_ASSERT(psState, uEndAddress >= psFDE->uInitialLocation);
    psFDE->uAddressRange = uEndAddress - psFDE->uInitialLocation;
    psLoc->psCurrentFDE = NULL;
}

// Call for each block in layout order, before its instructions. It switches functions when needed,
// then replaces the state left by the block placed before, which need not be a predecessor, with
// what the reaching definitions say.
void LayoutBlockStart(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uAddress)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DEBUG_LOCATIONS *psLoc = Locations(psState);
    FUNC *psFunc = psBlock->psOwner->psFunc;
    QLU_ASSERT(psState, psFunc != NULL);
    if (IsSecondaryProgram(psState, psFunc)) {
        // LayoutInstDebugInfo returns at once while this is set, so the secondary program adds
        // neither scope ranges nor location changes.
        psLoc->bInSecondary = 1;
        psLoc->psCurrentSrcFunction = NULL;
        return;
    }
    psLoc->bInSecondary = 0;
    QLU_ASSERT(psState, psBlock->uGlobalIdx < psLoc->uNumInSets);

    if (psFunc != psLoc->psCurrentFunc) {
        // The order matters: the old entry ends where the new function begins, and OpenFDE asserts
        // that none is open.
        if (psLoc->psCurrentFDE != NULL)
            CloseCurrentFDE(psState, psLoc->psCurrentFunc, uAddress);
        OpenFDE(psState, psLoc, psFunc, uAddress);
        psLoc->psCurrentFunc = psFunc;
        SRC_FUNCTION *psSrcFunction = FindSrcFunction(psState, psFunc);
        psLoc->psCurrentSrcFunction = psSrcFunction;
        // The root is the fallback for code without a scope of its own. It is replaced by the
        // out-of-line instance when the function has one.
        psLoc->psCurrentScope = psDebug->psEntries->psRoot;
        if (psSrcFunction != NULL) {
            // Only the first block sets the start address; coming back to the function later must
            // not move it.
            if (psSrcFunction->uStartAddress == QLU_UNDEF)
                psSrcFunction->uStartAddress = uAddress;
            if (psSrcFunction->psOutOfLineInstance != NULL)
                psLoc->psCurrentScope =
                    static_cast<DWARF_DIE *>(psSrcFunction->psOutOfLineInstance);
        }
    }

    // The cells are rebuilt from the block's in set below. The current locations are kept, so a
    // field that stays in the same register across the boundary keeps its range open.
    EmptyLayoutMaps(psState, psLoc);
    for (SRC_VARIABLE *psVariable = psDebug->psTrackedHead; psVariable != NULL;
         psVariable = psVariable->sTrackedLink.psNext)
        for (uint32_t uField = 0;
             psVariable->asTempLocation != NULL && uField < psVariable->uNumFields; uField++) {
            psVariable->asTempLocation[uField] = NoLocation();
            // UNSET means that no definition has been seen yet, while NONE will mean that
            // definitions disagree. The loop over the in set depends on telling them apart.
            psVariable->asTempLocation[uField].eKind = QLU_LOC_UNSET;
            psVariable->apsTempSrcDef[uField] = NULL;
        }

    const uint32_t *puIn;
    const uint32_t uInCount = GetBlockInSet(psLoc, psBlock->uGlobalIdx, &puIn);
    for (uint32_t uIn = 0; uIn < uInCount; uIn++) {
        const uint32_t uDef = puIn[uIn];
        QLU_ASSERT(psState, uDef < psLoc->uNumDefs);
        const RD_DEF *psDef = &psLoc->asDefs[uDef];
        // Definitions of registers that carry no source variable also reach blocks; they say
        // nothing about any field.
        if (psDef->psSrcDef == NULL)
            continue;
        SRC_VARIABLE *psVariable = psDef->psSrcDef->psVariable;
        const uint32_t uField = psDef->psSrcDef->uField;
        if (psVariable->asTempLocation == NULL || uField >= psVariable->uNumFields)
            continue;
        const QLU_LOCATION sHere = RegisterLocation(psDef->uRegType, psDef->uRegNumber);
        psVariable->apsTempSrcDef[uField] = psDef->psSrcDef;
        QLU_LOCATION *psTemp = &psVariable->asTempLocation[uField];
        // The first definition sets the place and each later one must agree. R1, R2, R1 gives R1,
        // then none, and stays none: the kind is no longer UNSET, and NONE equals no register.
        if (psTemp->eKind == QLU_LOC_UNSET)
            *psTemp = sHere;
        else if (!LocationsEqual(psState, psTemp, &sHere))
            *psTemp = NoLocation();
    }

    for (SRC_VARIABLE *psVariable = psDebug->psTrackedHead; psVariable != NULL;
         psVariable = psVariable->sTrackedLink.psNext)
        for (uint32_t uField = 0;
             psVariable->asTempLocation != NULL && uField < psVariable->uNumFields; uField++) {
            QLU_LOCATION *psTemp = &psVariable->asTempLocation[uField];
            // A field no definition reaches is nowhere at this point, even if the block placed
            // before had left it in a register.
            if (psTemp->eKind == QLU_LOC_UNSET)
                *psTemp = NoLocation();
            // Every change here happens at uAddress, so a variable closes at most one range per
            // block start. Fields whose place is unchanged cause nothing.
            UpdateCurrentLocation(psState, psVariable, uField, psTemp, uAddress);
            // The cells must match the locations just set, or the next overwrite of the register
            // would not find this field. Constants have no cell.
            if (psTemp->eKind == QLU_LOC_REGISTER && psVariable->apsTempSrcDef[uField] != NULL)
                AddSrcDefToSet(psState,
                               GetOrCreateLayoutMapCell(psState, psTemp->u.sRegister.uType,
                                                        psTemp->u.sRegister.uNumber),
                               psVariable->apsTempSrcDef[uField]);
        }
}

// Call once per placed instruction, in address order and after LayoutBlockStart for its block;
// both the location ranges and the scope ranges count on rising addresses.
void LayoutInstDebugInfo(COMPILER_STATE *psState, const INST *psInst, uint32_t uAddress,
                         uint32_t uSize)
{
    DEBUG_LOCATIONS *psLoc = Locations(psState);
    if (psLoc->bInSecondary)
        return;
    // An instruction without a scope stays in that of the instruction before it, so helper code
    // does not split a scope's range.
    if (psInst->sSrcPosition.psDebugScope != NULL)
        psLoc->psCurrentScope = static_cast<DWARF_DIE *>(psInst->sSrcPosition.psDebugScope);
    if (psLoc->psCurrentScope != NULL)
        AddScopeRange(psState, psLoc->psCurrentScope, uAddress, uAddress + uSize);

    // A result is in its register only once the instruction is done, so locations change at its
    // end: for 8 bytes at 32 the new range begins at 40, and over [32, 40) the old locations still
    // hold.
    const uint32_t uEnd = uAddress + uSize;
    // Destinations without debug data are passed on with NULL, because the write still destroys
    // what the register held.
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        LayoutDestDefs(psState, uEnd, psInst->asDest[uDest].uType, psInst->asDest[uDest].uNumber,
                       psInst->apsDestDbgData != NULL ? &psInst->apsDestDbgData[uDest] : NULL);
    if (g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_LDST && psInst->u.psLdSt != NULL) {
        SRC_DEF_SET *asSets;
        uint32_t uFirstWord;
        const uint32_t uWords = GetLdStWordSets(psInst->u.psLdSt, &asSets, &uFirstWord);
        // Words held by a load or store are laid out as registers of the memory word type,
        // numbered from uFirstWord. The fields then leave their old registers and show as unknown.
        for (uint32_t uWord = 0; uWord < uWords; uWord++)
            LayoutDestDefs(psState, uEnd, QLU_REGTYPE_MEMORY_WORD, uFirstWord + uWord,
                           &asSets[uWord]);
    }
}

// Frees what only the layout needs and can be called again: FinishDebugLocations uses it first and
// ReleaseDebugLocations later. The structure itself stays, with the current frame entry, so
// CloseLastFDE can still follow.
void FreeLayoutDebugLocations(COMPILER_STATE *psState)
{
    DEBUG_LOCATIONS *psLoc = DebugState(psState)->psLocations;
    if (psLoc == NULL)
        return;
    for (uint32_t uType = 0; uType < DEBUG_LAYOUT_MAP_COUNT; uType++)
        if (psLoc->apsLayoutMaps[uType] != NULL)
            RBTree_DestroyWithCallback(psState, psLoc->apsLayoutMaps[uType], FreeLayoutMapCell,
                                       psState);
    // The map pointers are cleared so that a second call does not destroy the maps twice.
    memset(psLoc->apsLayoutMaps, 0, sizeof(psLoc->apsLayoutMaps));
    if (psLoc->asDefs != NULL)
        PoolFreeUnsized(psState, &psLoc->asDefs);
    if (psLoc->auInSetStart != NULL)
        PoolFreeUnsized(psState, &psLoc->auInSetStart);
    if (psLoc->auInSetDefs != NULL)
        PoolFreeUnsized(psState, &psLoc->auInSetDefs);
    psLoc->uNumDefs = psLoc->uNumEntryDefs = psLoc->uNumInSets = 0;
}

void ReleaseDebugLocations(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    if (psDebug->psLocations == NULL)
        return;
    // The contents go first, as they are reached only through the structure freed next.
    FreeLayoutDebugLocations(psState);
    PoolFree(psState, &psDebug->psLocations, (uint32_t)sizeof(DEBUG_LOCATIONS));
}

// A frame entry is otherwise closed only when another function starts, so the last one needs the
// end of the code. Nothing happens when no entry is open.
void CloseLastFDE(COMPILER_STATE *psState, uint32_t uEndAddress)
{
    DEBUG_LOCATIONS *psLoc = DebugState(psState)->psLocations;
    if (psLoc != NULL && psLoc->psCurrentFDE != NULL)
        CloseCurrentFDE(psState, psLoc->psCurrentFunc, uEndAddress);
}

// Ends each variable's history and moves it to its debug entry: close the open range, turn index
// locations into element locations, free the working arrays, attach the result. It needs the final
// program end, and it uses up the lists, leaving the variables without them.
void FinishVariableLocations(COMPILER_STATE *psState, uint32_t uProgramEnd)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    for (SRC_VARIABLE *psVariable = psDebug->psVariableHead; psVariable != NULL;
         psVariable = psVariable->sListLink.psNext) {
        if (psVariable->asCurrentLocation != NULL) {
            // A change exactly at the program's end leaves no bytes to describe.
            if (psVariable->uRangeStart < uProgramEnd)
                AddLocListEntry(psState, psVariable, psVariable->uRangeStart, uProgramEnd,
                                psVariable->asCurrentLocation);
        } else {
            // A variable that is not followed cannot have gathered entries. Its entry location, if
            // there is one, holds for the whole program.
            QLU_ASSERT(psState, psVariable->psLocHead == NULL);
            if (psVariable->asEntryLocation != NULL && uProgramEnd > 0)
                AddLocListEntry(psState, psVariable, 0, uProgramEnd, psVariable->asEntryLocation);
        }
        psVariable->uRangeEnd = uProgramEnd;

        // What was gathered for such a variable is the place of its index, not of its value. Each
        // entry is rewritten with the base location combined with that index.
        if (psVariable->psBaseLocation != NULL) {
            DWARF_LOC_ENTRY **ppsLink = &psVariable->psLocHead;
            psVariable->psLocTail = NULL;
            while (*ppsLink != NULL) {
                DWARF_LOC_ENTRY *psEntry = *ppsLink;
                QLU_LOCATION sBase = *psVariable->psBaseLocation;
                DWARF_EXPR_OP *psExpr = NULL;
                if (psEntry->psExpr->eOp == DW_OP_constu) {
                    /* A constant index: the element it names. Each entry moves its own copy. */
                    QLU_ASSERT(psState, sBase.eKind == QLU_LOC_TEMP_ARRAY ||
                                            sBase.eKind == QLU_LOC_VEC_ARRAY_REG);
                    // The base is copied for each entry, so adding the index does not build up
                    // from one entry to the next: uStart 4 with index 3 names element 7.
                    sBase.u.sArray.uStart += (uint32_t)psEntry->psExpr->uOperand1;
                    sBase.u.sArray.uCount = 1;
                    psExpr = BuildLocationExpression(psState, &sBase, 1);
                } else {
                    QLU_ASSERT(psState, psEntry->psExpr->eOp == DW_OP_regx);
                    /* A register index: the base's address plus the index. */
                    if (sBase.eKind == QLU_LOC_TEMP_ARRAY || sBase.eKind == QLU_LOC_VEC_ARRAY_REG)
                        sBase.u.sArray.uCount = 1;
                    psExpr = BuildLocationExpression(psState, &sBase, 1);
                    if (psExpr != NULL) {
                        DWARF_EXPR_OP **ppsTail = &psExpr;
                        while (*ppsTail != NULL)
                            ppsTail = &(*ppsTail)->psNext;
                        NewOp(psProducer, &ppsTail, DW_OP_bregx, psEntry->psExpr->uOperand1, 0);
                        NewOp(psProducer, &ppsTail, DW_OP_plus, 0);
                    }
                }
                // Freed only now, because both branches above still read the index from it.
                DwarfFreeExpr(psProducer, psEntry->psExpr);
                psEntry->psExpr = psExpr;
                // The element has no known place in this range, so the entry is removed. The link
                // stays where it is and now leads to the next entry, which the loop then looks at.
                if (psExpr == NULL) {
                    *ppsLink = psEntry->psNext;
                    psEntry->psNext = NULL;
                    DwarfFreeLocEntry(psProducer, psEntry);
                    continue;
                }
                // The tail is rebuilt from the entries that remain, since the last one may have
                // been removed.
                psVariable->psLocTail = psEntry;
                ppsLink = &psEntry->psNext;
            }
        }

        // The pool needs the size of each array when it is freed, and all three have one element
        // per field.
        const uint32_t uFields = psVariable->uNumFields;
        if (psVariable->asCurrentLocation != NULL)
            PoolFree(psState, &psVariable->asCurrentLocation,
                     uFields * (uint32_t)sizeof(QLU_LOCATION));
        if (psVariable->asTempLocation != NULL)
            PoolFree(psState, &psVariable->asTempLocation,
                     uFields * (uint32_t)sizeof(QLU_LOCATION));
        if (psVariable->apsTempSrcDef != NULL)
            PoolFree(psState, &psVariable->apsTempSrcDef, uFields * (uint32_t)sizeof(SRC_DEF *));

        DWARF_LOC_ENTRY *psHead = psVariable->psLocHead;
        // The list now belongs to psHead alone. Each path below frees it or hands it to the unit.
        psVariable->psLocHead = psVariable->psLocTail = NULL;
        DWARF_DIE *psDIE = static_cast<DWARF_DIE *>(psVariable->psDIE);
        if (psHead == NULL)
            continue;
        // There is no debug entry to carry the locations. Each entry is cut from its successor
        // before it is freed.
        if (psDIE == NULL) {
            while (psHead != NULL) {
                DWARF_LOC_ENTRY *psNext = psHead->psNext;
                psHead->psNext = NULL;
                DwarfFreeLocEntry(psProducer, psHead);
                psHead = psNext;
            }
            continue;
        }
        // One entry over the whole program needs no list. With a program end of 128, [0, 128)
        // becomes a plain expression, while [0, 64) must stay a list so that the rest shows no
        // value.
        if (psHead->psNext == NULL && psHead->uBegin == 0 && psHead->uEnd == uProgramEnd) {
            DwarfAddAttribute(psDIE, DwarfNewAttribute(psProducer, DW_AT_location, DW_FORM_exprloc,
                                                       0, CopyExpr(psProducer, psHead->psExpr)));
            DwarfFreeLocEntry(psProducer, psHead);
            continue;
        }
        DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits;
        QLU_ASSERT(psState, psUnit != NULL);
        // The unit takes over the entries here, so unlike in the case above they are not freed.
        DWARF_LOC_LIST *psList = NewUnitList(psProducer, &psUnit->psLocLists, psHead);
        DwarfAddAttribute(psDIE, DwarfNewAttribute(psProducer, DW_AT_location, DW_FORM_sec_offset,
                                                   DWARF_SECTION_LOC, psList));
    }
}

// Until the layout is final the base attribute holds the raw bytes of a QLU_LOCATION, since
// registers may not be known earlier. This swaps it for the expression; entries without the
// attribute are left alone.
void ResolveBaseAttribute(COMPILER_STATE *psState, DWARF_DIE *psDIE)
{
    DWARF_PRODUCER *psProducer = DebugState(psState)->psProducer;
    DWARF_ATTR *psBase = DwarfFindAttribute(psDIE, DW_AT_ZUL_base);
    if (psBase == NULL)
        return;
    QLU_ASSERT(psState, psBase->eForm == DW_FORM_block);
    QLU_ASSERT(psState, psBase->sValue.sBlock.uLength == sizeof(QLU_LOCATION));
    QLU_LOCATION sLocation;
    // The location is copied out because the block is plain bytes and is freed with the attribute
    // below.
    memcpy(&sLocation, psBase->sValue.sBlock.puData, sizeof(sLocation));
    DWARF_EXPR_OP *psExpr = BuildLocationExpression(psState, &sLocation, 1);
    // Attributes are singly linked, so the link that leads to this one is searched for in order to
    // cut it out.
    DWARF_ATTR **ppsLink = &psDIE->psAttrs;
    while (*ppsLink != NULL && *ppsLink != psBase)
        ppsLink = &(*ppsLink)->psNext;
    QLU_ASSERT(psState, *ppsLink != NULL);
    *ppsLink = psBase->psNext;
    psBase->psNext = NULL;
    DwarfFreeAttr(psProducer, psBase);
    // Without a known location the attribute is gone for good; the raw bytes must not reach the
    // output.
    if (psExpr != NULL)
        DwarfAddAttribute(
            psDIE, DwarfNewAttribute(psProducer, DW_AT_ZUL_base, DW_FORM_exprloc, 0, psExpr));
}

// Call once after all code is placed, with the address just past it.
void FinishDebugLocations(COMPILER_STATE *psState, uint32_t uProgramEnd)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    FreeLayoutDebugLocations(psState);
    FinishVariableLocations(psState, uProgramEnd);
    // The base attributes belong to debug entries and not to the variables handled above, so they
    // are found by walking the whole tree from the root.
    DwarfWalkDIEs(
        psDebug->psProducer, psDebug->psEntries->psRoot,
        [](DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE, void *) {
            ResolveBaseAttribute(psProducer->psState, psDIE);
        },
        NULL);
}
