/*
 * Whole-tree operations on debugging-information entries: the address
 * ranges of scopes, gathered from the ranges their instructions received
 * during the layout, and the cloning an inlined function's entries go
 * through (once into an abstract instance, then per inlined call).
 */
#include <string.h>

#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "dwarf/srcdef.h"
#include "dwarf/tarnikdwarf.h"
#include "inst.h"

// Two callers here depend on this set. ComputeScopeRanges gives address ranges only to these tags,
// and CloneDIETree keeps a clone with one of these tags even when it has neither children nor
// attributes. A tag added here changes both behaviours.
bool DwarfIsScopeTag(uint32_t uTag)
{
    switch (uTag) {
    case DW_TAG_lexical_block:
    case DW_TAG_compile_unit:
    case DW_TAG_inlined_subroutine:
    case DW_TAG_module:
    case DW_TAG_with_stmt:
    case DW_TAG_catch_block:
    case DW_TAG_subprogram:
    case DW_TAG_try_block:
    case DW_TAG_partial_unit:
        return true;
    default:
        return false;
    }
}

// Builds a separate list with the same bounds in the same order. Only uBegin and uEnd are
// assigned, so the end of the new list relies on DwarfAlloc handing out zeroed memory. An empty
// list gives NULL.
static DWARF_LOC_ENTRY *CopyEntries(DWARF_PRODUCER *psProducer, const DWARF_LOC_ENTRY *psFrom)
{
    DWARF_LOC_ENTRY *psHead = NULL, **ppsTail = &psHead;
    for (; psFrom != NULL; psFrom = psFrom->psNext) {
        DWARF_LOC_ENTRY *psCopy =
            static_cast<DWARF_LOC_ENTRY *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_ENTRY)));
        psCopy->uBegin = psFrom->uBegin;
        psCopy->uEnd = psFrom->uEnd;
        *ppsTail = psCopy;
        ppsTail = &psCopy->psNext;
    }
    return psHead;
}

// Works bottom-up: the children's ranges are merged first, then joined with the ranges this entry
// already has. A scope records the result in DW_AT_ranges and returns it to its parent, so an
// outer scope covers its inner ones. Returns NULL when no code belongs to the subtree, and for the
// compile unit.
DWARF_LOC_ENTRY *ComputeScopeRanges(DWARF_PRODUCER *psProducer, DWARF_COMPILATION_UNIT *psUnit,
                                    DWARF_DIE *psDIE)
{
    DWARF_LOC_ENTRY *psMerged = NULL;
    for (DWARF_DIE *psChild = psDIE->psFirstChild; psChild != NULL;
         psChild = psChild->psNextSibling)
        psMerged = DwarfMergeLocEntries(psProducer, psMerged,
                                        ComputeScopeRanges(psProducer, psUnit, psChild));
    // An entry that is no scope records nothing itself, but passes on what its children covered,
    // so that a scope nested below it still counts for the next scope above.
    if (!DwarfIsScopeTag(psDIE->uTag))
        return psMerged;

    DWARF_ATTR *psRangesAttr = DwarfFindAttribute(psDIE, DW_AT_ranges);
    DWARF_LOC_LIST *psRanges = NULL;
    // A scope that received instructions during the layout already has a list, which is extended
    // in place. Its attribute and its link in the unit therefore need no change here.
    if (psRangesAttr != NULL) {
        QLU_ASSERT(psProducer->psState,
                   psRangesAttr->eForm == DW_FORM_sec_offset &&
                       psRangesAttr->sValue.sSecOffset.eSection == DWARF_SECTION_RANGES);
        psRanges = static_cast<DWARF_LOC_LIST *>(psRangesAttr->sValue.sSecOffset.pvTarget);
        psRanges->psEntries = DwarfMergeLocEntries(psProducer, psRanges->psEntries, psMerged);
    } else if (psMerged != NULL) {
        // The scope has no list of its own but its children cover code. The new list takes over
        // the merged entries, goes to the end of the unit's lists and stays at ELF_UNSET, having
        // no offset yet. Since children are handled first, an inner scope's new list comes before
        // that of its parent.
        psRanges = static_cast<DWARF_LOC_LIST *>(DwarfAlloc(psProducer, sizeof(DWARF_LOC_LIST)));
        psRanges->uOffset = ELF_UNSET;
        psRanges->psEntries = psMerged;
        DWARF_LOC_LIST **ppsTail = &psUnit->psRangeLists;
        while (*ppsTail != NULL)
            ppsTail = &(*ppsTail)->psNext;
        *ppsTail = psRanges;
        DwarfAddAttribute(psDIE, DwarfNewRangesAttribute(psProducer, psRanges));
    }
    if (psRanges == NULL || psRanges->psEntries == NULL)
        return NULL;
    // The base address is the begin of the first entry, so it depends on the merged list starting
    // with the lowest address. A compile unit is the root, so there is no parent to hand the
    // ranges to.
    if (psDIE->uTag == DW_TAG_compile_unit) {
        DwarfAddAttribute(psDIE, DwarfNewAttribute(psProducer, DW_AT_low_pc, DW_FORM_addr,
                                                   psRanges->psEntries->uBegin, NULL));
        return NULL;
    }
    // The parent merges what it receives into its own list. Handing over the original entries
    // would let that merge relink or change the ones this scope's attribute still uses.
    return CopyEntries(psProducer, psRanges->psEntries);
}

/* The attributes that describe one concrete instance, which an abstract instance gives to its
 * concrete clone. */
static bool IsConcreteAttribute(uint32_t uAttribute)
{
    switch (uAttribute) {
    case DW_AT_location:
    case DW_AT_low_pc:
    case DW_AT_high_pc:
    case DW_AT_return_addr:
    case DW_AT_start_scope:
    case DW_AT_abstract_origin:
    case DW_AT_segment:
    case DW_AT_entry_pc:
    case DW_AT_ranges:
        return true;
    default:
        return false;
    }
}

// Missing data and a zero size both give NULL, so a copied block without bytes has no buffer.
static void *Duplicate(DWARF_PRODUCER *psProducer, const void *pvFrom, uint64_t uSize)
{
    if (pvFrom == NULL || uSize == 0)
        return NULL;
    void *pvCopy = DwarfAlloc(psProducer, uSize);
    memcpy(pvCopy, pvFrom, uSize);
    return pvCopy;
}

// Deep copy of an expression. For DW_OP_implicit_value the second operand is really a pointer to a
// buffer whose byte count is the first operand, so the buffer is duplicated; otherwise the
// original and the clone would share it. For other operators both operands are copied as plain
// numbers.
static DWARF_EXPR_OP *CopyExpr(DWARF_PRODUCER *psProducer, const DWARF_EXPR_OP *psFrom)
{
    DWARF_EXPR_OP *psHead = NULL, **ppsTail = &psHead;
    for (; psFrom != NULL; psFrom = psFrom->psNext) {
        DWARF_EXPR_OP *psCopy = DwarfNewExprOp(psProducer, psFrom->eOp, psFrom->uOperand1);
        psCopy->uOperand2 = psFrom->uOperand2;
        if (psFrom->eOp == DW_OP_implicit_value)
            psCopy->uOperand2 = (uint64_t)(uintptr_t)Duplicate(
                psProducer, (const void *)(uintptr_t)psFrom->uOperand2, psFrom->uOperand1);
        *ppsTail = psCopy;
        ppsTail = &psCopy->psNext;
    }
    return psHead;
}

// The structure is copied whole, then the data the attribute owns (blocks, strings and
// expressions) is replaced by a duplicate. Other forms keep their value as it is, so a reference
// or section offset in the copy has the same target as the original.
static DWARF_ATTR *CopyAttribute(DWARF_PRODUCER *psProducer, const DWARF_ATTR *psFrom)
{
    DWARF_ATTR *psCopy = static_cast<DWARF_ATTR *>(DwarfAlloc(psProducer, sizeof(DWARF_ATTR)));
    *psCopy = *psFrom;
    psCopy->psNext = NULL;
    switch (psFrom->eForm) {
    case DW_FORM_block:
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_string:
        psCopy->sValue.sBlock.puData = static_cast<uint8_t *>(
            Duplicate(psProducer, psFrom->sValue.sBlock.puData, psFrom->sValue.sBlock.uLength));
        break;
    case DW_FORM_exprloc:
        psCopy->sValue.psExpr = CopyExpr(psProducer, psFrom->sValue.psExpr);
        break;
    default:
        break;
    }
    return psCopy;
}

/* Links an attribute at the end of a list being built in order. */
static void AppendAttribute(DWARF_ATTR ***pppsTail, DWARF_ATTR *psAttr)
{
    psAttr->psNext = NULL;
    **pppsTail = psAttr;
    *pppsTail = &psAttr->psNext;
}

// With bAbstract, psDIE becomes the abstract instance: it keeps the descriptive attributes, while
// the concrete ones move to the clone, which refers back by DW_AT_abstract_origin. Without it,
// psDIE stays as it was and the clone receives copies. Kept clones are entered in psMap under
// their original. Returns NULL when the clone would carry no information, so callers must test the
// result.
DWARF_DIE *CloneDIETree(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE, bool bAbstract, RBTREE *psMap)
{
    COMPILER_STATE *psState = psProducer->psState;
    DWARF_DIE *psClone = DwarfNewDIE(psProducer, psDIE->uTag);

    for (DWARF_DIE *psChild = psDIE->psFirstChild; psChild != NULL;) {
        // The sibling is read first, because moving the child to the clone changes its links.
        DWARF_DIE *psNext = psChild->psNextSibling;
        if (bAbstract && psChild->uTag == DW_TAG_inlined_subroutine) {
            // A call inlined inside this function is itself concrete, so its subtree moves to the
            // clone unsplit and gets no entry in psMap from this pass.
            DwarfRemoveChild(psDIE, psChild);
            DwarfAddChild(psClone, psChild);
        } else {
            DWARF_DIE *psChildClone = CloneDIETree(psProducer, psChild, bAbstract, psMap);
            if (psChildClone != NULL)
                DwarfAddChild(psClone, psChildClone);
        }
        psChild = psNext;
    }

    /* Both lists stay in code order: each is a subsequence of the original. */
    DWARF_ATTR *psKept = NULL, **ppsKeptTail = &psKept;
    DWARF_ATTR **ppsCloneTail = &psClone->psAttrs;
    for (DWARF_ATTR *psAttr = psDIE->psAttrs; psAttr != NULL;) {
        // AppendAttribute clears psNext on the node it links, so the successor has to be saved
        // before that.
        DWARF_ATTR *psNext = psAttr->psNext;
        if (!bAbstract) {
            AppendAttribute(&ppsKeptTail, psAttr);
            AppendAttribute(&ppsCloneTail, CopyAttribute(psProducer, psAttr));
        } else if (IsConcreteAttribute(psAttr->uAttribute)) {
            AppendAttribute(&ppsCloneTail, psAttr);
        } else {
            AppendAttribute(&ppsKeptTail, psAttr);
        }
        psAttr = psNext;
    }
    // Nodes that moved now belong to the clone's chain, so the original's head must be replaced by
    // the list of those it kept.
    psDIE->psAttrs = psKept;

    // These entries matter by their presence. A formal parameter whose attributes are all
    // descriptive, for instance, leaves an empty clone in an abstract pass, yet the clone stays
    // and will refer to its origin.
    static const uint32_t auKeptWhenEmpty[] = {DW_TAG_formal_parameter, DW_TAG_common_block,
                                               DW_TAG_with_stmt, DW_TAG_variable,
                                               DW_TAG_dwarf_procedure};
    bool bKeep =
        psClone->psFirstChild != NULL || psClone->psAttrs != NULL || DwarfIsScopeTag(psClone->uTag);
    for (uint32_t uTag : auKeptWhenEmpty)
        bKeep = bKeep || psClone->uTag == uTag;
    // An abstract pass over a base type with just a name and a size leaves both on the original,
    // so its clone is dropped here. The test has to come before DW_AT_abstract_origin is added,
    // since that attribute would make every clone look non-empty.
    if (!bKeep) {
        DwarfFreeDIE(psProducer, psClone);
        return NULL;
    }

    // Inlined children were moved above, so this exception concerns only a call made directly on
    // an inlined subroutine.
    if (bAbstract && psClone->uTag != DW_TAG_inlined_subroutine)
        DwarfAddAttribute(psClone, DwarfNewRefAttribute(psProducer, DW_AT_abstract_origin, psDIE));
    DEBUG_MAP_ELEMENT sElement = {psDIE, psClone};
    RBTree_Insert(psState, psMap, &sElement);
    return psClone;
}

/* The numbers a register takes in location expressions: the register number plus a base per
 * register type, each bank REG_BANK_SIZE numbers wide. The return-address register of the CIE,
 * 150000, lies in this numbering between the banks. */
#define REG_BANK_SIZE 10000u

// Shared register 5 becomes 70000 + 5 = 70005. Both temporary types use one bank, so number 3 of
// either gives 40003. A type without a bank aborts.
uint32_t DwarfRegisterNumber(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber)
{
    uint32_t uBase;
    switch (uType) {
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_HWTEMP:
        uBase = 40000;
        break;
    case QLU_REGTYPE_VERTEX_INPUT:
        uBase = 50000;
        break;
    case QLU_REGTYPE_COEFFICIENT:
        uBase = 60000;
        break;
    case QLU_REGTYPE_SHARED:
        uBase = 70000;
        break;
    case QLU_REGTYPE_PIXEL_OUTPUT:
        uBase = 30000;
        break;
    case QLU_REGTYPE_SPECIAL_CONSTANT:
        uBase = 80000;
        break;
    case QLU_REGTYPE_SPECIAL_REGISTER:
        uBase = 100000;
        break;
    case QLU_REGTYPE_OUTPUT:
        uBase = 170000;
        break;
    case QLU_REGTYPE_INTERNAL:
        uBase = 10000;
        break;
    case QLU_REGTYPE_SLOT:
        uBase = 20000;
        break;
    case QLU_REGTYPE_HWPREDICATE:
        uBase = 160000;
        break;
    case QLU_REGTYPE_LOCAL_MEM:
        uBase = 90000;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a register type with no debug register numbers");
    }
    // A larger number would spill into another bank: shared register 10000 would become 80000,
    // which is special constant 0.
    QLU_ASSERT(psState, uNumber < REG_BANK_SIZE);
    return uBase + uNumber;
}
