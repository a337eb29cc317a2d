/*
 * The DWARF producer: entries, attributes, expressions and lists built in
 * memory, and their encoding as .debug_abbrev, .debug_info, .debug_loc and
 * .debug_ranges with the relocations a relocatable image needs.
 *
 * Fields patched by a relocation are written as 0; the relocation carries
 * the value as its addend. Every writer counts in its sizing pass exactly
 * what its writing pass writes: a reference to an entry not yet laid out is
 * turned into a fixed-width form before abbreviations are assigned, since
 * its target offset is unknown while the referring entry is sized.
 */
#include <string.h>

#include "check.h"
#include "compiler_state.h"
#include "dwarf/tarnikdwarf.h"

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

void *DwarfAlloc(DWARF_PRODUCER *psProducer, uint64_t uSize)
{
    // The block comes back zeroed, so new records start with null links and zero counts, and the
    // builders below set only the fields that differ.
    void *pv = psProducer->pfnAlloc(psProducer->pvUser, uSize);
    if (pv != NULL)
        memset(pv, 0, uSize);
    return pv;
}

// Null is ignored here, which lets the freeing code pass on optional data, such as the bytes of an
// empty block, without a test.
void DwarfFree(DWARF_PRODUCER *psProducer, void *pv)
{
    if (pv != NULL)
        psProducer->pfnFree(psProducer->pvUser, pv);
}

// No constructor runs, so T has to be a plain record for which all-zero bytes are a valid start.
template <typename T> static T *New(DWARF_PRODUCER *psProducer)
{
    return static_cast<T *>(DwarfAlloc(psProducer, sizeof(T)));
}

// The copy includes the terminating zero and belongs to the caller, who releases it with DwarfFree
// or hands it to an attribute.
char *DwarfStrdup(DWARF_PRODUCER *psProducer, const char *pszString)
{
    size_t uLength = strlen(pszString) + 1;
    char *pszCopy = static_cast<char *>(DwarfAlloc(psProducer, uLength));
    memcpy(pszCopy, pszString, uLength);
    return pszCopy;
}

// ELF_UNSET in the abbreviation code means that no pass has reached the entry yet.
// DwarfFixForwardRefs relies on that mark to tell forward references from backward ones, so it
// must not be replaced earlier.
DWARF_DIE *DwarfNewDIE(DWARF_PRODUCER *psProducer, uint32_t uTag)
{
    DWARF_DIE *psDIE = New<DWARF_DIE>(psProducer);
    psDIE->uTag = uTag;
    psDIE->uOffset = ELF_UNSET;
    psDIE->uAbbrevCode = ELF_UNSET;
    return psDIE;
}

// The form decides how uValue and pvData are read: length and bytes for blocks and strings,
// section and target for a section offset, only pvData for references and expressions, only uValue
// for the rest. DwarfFreeAttr later frees block bytes and expressions, so these must come from the
// producer's allocator and belong to one attribute. Referenced entries and section targets are
// merely borrowed.
DWARF_ATTR *DwarfNewAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute, uint32_t eForm,
                              uint64_t uValue, void *pvData)
{
    DWARF_ATTR *psAttr = New<DWARF_ATTR>(psProducer);
    psAttr->uAttribute = uAttribute;
    psAttr->eForm = eForm;
    switch (eForm) {
    case DW_FORM_block:
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_string:
        psAttr->sValue.sBlock.uLength = (uint32_t)uValue;
        psAttr->sValue.sBlock.puData = static_cast<uint8_t *>(pvData);
        break;
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
    case DW_FORM_ref_udata:
    case DW_FORM_ref_addr:
        psAttr->sValue.psDIE = static_cast<DWARF_DIE *>(pvData);
        break;
    case DW_FORM_sec_offset:
        psAttr->sValue.sSecOffset.eSection = (uint32_t)uValue;
        psAttr->sValue.sSecOffset.pvTarget = pvData;
        break;
    case DW_FORM_exprloc:
        psAttr->sValue.psExpr = static_cast<DWARF_EXPR_OP *>(pvData);
        break;
    default:
        psAttr->sValue.uConstant = uValue;
        break;
    }
    return psAttr;
}

DWARF_ATTR *DwarfNewUDataAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute, uint64_t uValue)
{
    return DwarfNewAttribute(psProducer, uAttribute, DW_FORM_udata, uValue, NULL);
}

// References start in the variable-width form, which is compact for targets already laid out;
// DwarfFixForwardRefs widens those whose target comes later.
DWARF_ATTR *DwarfNewRefAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute, DWARF_DIE *psDIE)
{
    return DwarfNewAttribute(psProducer, uAttribute, DW_FORM_ref_udata, 0, psDIE);
}

// This form takes no bytes in the entry: WriteAttrValue returns 0 for it, and its presence in the
// abbreviation is the whole value.
DWARF_ATTR *DwarfNewFlagAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute)
{
    return DwarfNewAttribute(psProducer, uAttribute, DW_FORM_flag_present, 0, NULL);
}

DWARF_ATTR *DwarfNewStringAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute,
                                    const char *pszString)
{
    char *pszCopy = DwarfStrdup(psProducer, pszString);
    // The length counts the terminating zero because the stored bytes are written as they are;
    // "int" is kept as 4 bytes.
    return DwarfNewAttribute(psProducer, uAttribute, DW_FORM_string, strlen(pszString) + 1,
                             pszCopy);
}

// The attribute only points at the list. The list must also hang on the unit's psRangeLists, since
// that chain is what WriteUnitLists walks to set its offset and what the producer's cleanup frees.
DWARF_ATTR *DwarfNewRangesAttribute(DWARF_PRODUCER *psProducer, DWARF_LOC_LIST *psRanges)
{
    return DwarfNewAttribute(psProducer, DW_AT_ranges, DW_FORM_sec_offset, DWARF_SECTION_RANGES,
                             psRanges);
}

// uOperand2 is left at zero, so operations with a second operand, such as DW_OP_bregx or
// DW_OP_bit_piece, need it filled in afterwards.
DWARF_EXPR_OP *DwarfNewExprOp(DWARF_PRODUCER *psProducer, uint32_t eOp, uint64_t uOperand1)
{
    DWARF_EXPR_OP *psOp = New<DWARF_EXPR_OP>(psProducer);
    psOp->eOp = eOp;
    psOp->uOperand1 = uOperand1;
    return psOp;
}

DWARF_EXPR_OP *DwarfNewSimpleExprOp(DWARF_PRODUCER *psProducer, uint32_t eOp)
{
    return DwarfNewExprOp(psProducer, eOp, 0);
}

DWARF_RELOC *DwarfNewReloc(DWARF_PRODUCER *psProducer, DWARF_RELOC_LIST *psList, uint64_t uOffset,
                           uint32_t uType, ELF_SYMBOL *psSymbol, uint64_t uAddend)
{
    DWARF_RELOC *psReloc = New<DWARF_RELOC>(psProducer);
    psReloc->uOffset = uOffset;
    psReloc->uType = uType;
    psReloc->psSymbol = psSymbol;
    psReloc->uAddend = uAddend;
    // Without a list the relocation is returned unlinked, and the caller can chain several and
    // append them together.
    if (psList != NULL)
        DwarfAppendRelocs(psList, psReloc);
    return psReloc;
}

// psChain may be one relocation or a linked run of them, and the tail is moved to the end of the
// run. Head and tail are either both null or mark the first and last relocation.
void DwarfAppendRelocs(DWARF_RELOC_LIST *psList, DWARF_RELOC *psChain)
{
    if (psChain == NULL)
        return;
    if (psList->psTail != NULL)
        psList->psTail->psNext = psChain;
    else
        psList->psHead = psChain;
    DWARF_RELOC *psLast = psChain;
    while (psLast->psNext != NULL)
        psLast = psLast->psNext;
    psList->psTail = psLast;
}

// Keeps attributes in ascending order of their codes. AbbrevMatches compares position by position,
// so two entries given the same attributes in a different order can still share an abbreviation.
// An attribute whose code is already present goes in front of the older one, and
// DwarfFindAttribute then returns the newer.
void DwarfAddAttribute(DWARF_DIE *psDIE, DWARF_ATTR *psAttr)
{
    DWARF_ATTR **ppsLink = &psDIE->psAttrs;
    while (*ppsLink != NULL && (*ppsLink)->uAttribute < psAttr->uAttribute)
        ppsLink = &(*ppsLink)->psNext;
    psAttr->psNext = *ppsLink;
    *ppsLink = psAttr;
}

void DwarfAddChild(DWARF_DIE *psParent, DWARF_DIE *psChild)
{
    DWARF_DIE *psLast = psParent->psLastChild;
    // psLastChild spares the walk when it is set; when it is null the end is found from
    // psFirstChild, which also covers a parent with no children.
    if (psLast == NULL)
        for (psLast = psParent->psFirstChild; psLast != NULL && psLast->psNextSibling != NULL;)
            psLast = psLast->psNextSibling;
    if (psLast != NULL)
        psLast->psNextSibling = psChild;
    else
        psParent->psFirstChild = psChild;
    // The child's own sibling link is cleared, so exactly one entry is added. A child still linked
    // under another parent has to be removed there first, or that parent's list would be cut
    // short.
    psChild->psNextSibling = NULL;
    psChild->psParent = psParent;
    psParent->psLastChild = psChild;
}

// Unlinks a direct child without freeing it, so the caller owns it afterwards. The result is
// false, with nothing changed, when psChild is not directly below psParent.
bool DwarfRemoveChild(DWARF_DIE *psParent, DWARF_DIE *psChild)
{
    DWARF_DIE *psPrev = NULL;
    // psPrev trails one entry behind the link being tested, as it is needed if the last child
    // goes.
    for (DWARF_DIE **ppsLink = &psParent->psFirstChild; *ppsLink != NULL;
         psPrev = *ppsLink, ppsLink = &(*ppsLink)->psNextSibling) {
        if (*ppsLink != psChild)
            continue;
        *ppsLink = psChild->psNextSibling;
        // With children A and B, removing B makes A the last child; removing an only child leaves
        // null.
        if (psParent->psLastChild == psChild)
            psParent->psLastChild = psPrev;
        psChild->psNextSibling = NULL;
        psChild->psParent = NULL;
        return true;
    }
    return false;
}

DWARF_ATTR *DwarfFindAttribute(const DWARF_DIE *psDIE, uint32_t uAttribute)
{
    for (DWARF_ATTR *psAttr = psDIE->psAttrs; psAttr != NULL; psAttr = psAttr->psNext)
        if (psAttr->uAttribute == uAttribute)
            return psAttr;
    return NULL;
}

// Visits psFirst, its later siblings and everything below them, each entry before its children.
// This is the order in which DwarfWriteDIE lays entries out, and DwarfFixForwardRefs depends on
// the two agreeing. A null psFirst visits nothing.
void DwarfWalkDIEs(DWARF_PRODUCER *psProducer, DWARF_DIE *psFirst, PFN_DWARF_DIE_VISIT pfnVisit,
                   void *pvUser)
{
    for (DWARF_DIE *psDIE = psFirst; psDIE != NULL; psDIE = psDIE->psNextSibling) {
        // The sibling and child links are read after the visit, so the visitor must not free or
        // unlink the entry it is given.
        pfnVisit(psProducer, psDIE, pvUser);
        DwarfWalkDIEs(psProducer, psDIE->psFirstChild, pfnVisit, pvUser);
    }
}

/* Which operands two equal operations share, by operation code. */
enum {
    DWARF_OPCLASS_NONE,
    DWARF_OPCLASS_OPERAND1,
    DWARF_OPCLASS_OPERAND1_32_OPERAND2,
    DWARF_OPCLASS_BOTH_OPERANDS,
    DWARF_OPCLASS_IMPLICIT_VALUE,
};

// The cases are generated from the code table: each DWARF_OP line there becomes one case returning
// its eqclass, which therefore has to be one of the constants above. A code outside the table
// counts as having no operands to compare.
static uint32_t OperandClass(uint32_t eOp)
{
    switch (eOp) {
#define DWARF_OP(name, code, eqclass)                                                              \
    case code:                                                                                     \
        return eqclass;
#include "dwarf/dwarf_codes.def"
    default:
        return DWARF_OPCLASS_NONE;
    }
}

// Walks both expressions in step and stops at the first difference. Operands that do not matter
// for an operation are left out of the comparison, so differing leftovers in them do not make two
// expressions unequal.
bool DwarfExprsEqual(const DWARF_EXPR_OP *psA, const DWARF_EXPR_OP *psB)
{
    for (; psA != NULL && psB != NULL; psA = psA->psNext, psB = psB->psNext) {
        if (psA->eOp != psB->eOp)
            return false;
        switch (OperandClass(psA->eOp)) {
        case DWARF_OPCLASS_OPERAND1:
            if (psA->uOperand1 != psB->uOperand1)
                return false;
            break;
        case DWARF_OPCLASS_OPERAND1_32_OPERAND2:
            // Only the low 32 bits of the first operand count in this class: 0x100000005 and 5
            // compare equal here.
            if ((uint32_t)psA->uOperand1 != (uint32_t)psB->uOperand1 ||
                psA->uOperand2 != psB->uOperand2)
                return false;
            break;
        case DWARF_OPCLASS_BOTH_OPERANDS:
            if (psA->uOperand1 != psB->uOperand1 || psA->uOperand2 != psB->uOperand2)
                return false;
            break;
        case DWARF_OPCLASS_IMPLICIT_VALUE:
            // uOperand1 is a byte count and uOperand2 the address of the bytes, so contents are
            // compared instead of addresses. A count of zero skips memcmp, as there may be no
            // bytes to point at.
            if (psA->uOperand1 != psB->uOperand1 ||
                (psA->uOperand1 != 0 &&
                 memcmp((const void *)(uintptr_t)psA->uOperand2,
                        (const void *)(uintptr_t)psB->uOperand2, psA->uOperand1) != 0))
                return false;
            break;
        default:
            break;
        }
    }
    // Both must run out together; otherwise one is merely the beginning of the other. Two null
    // expressions are equal.
    return psA == NULL && psB == NULL;
}

// Merges two lists, each sorted by uBegin, and then joins entries that overlap or touch. The nodes
// are relinked rather than copied, so both input lists are used up and only the returned head may
// be used afterwards. Expressions are not compared: a joined entry keeps the earlier one's.
DWARF_LOC_ENTRY *DwarfMergeLocEntries(DWARF_PRODUCER *psProducer, DWARF_LOC_ENTRY *psA,
                                      DWARF_LOC_ENTRY *psB)
{
    DWARF_LOC_ENTRY *psHead = NULL;
    DWARF_LOC_ENTRY **ppsTail = &psHead;
    while (psA != NULL || psB != NULL) {
        // On equal starts the entry from psA goes first, which keeps the merge stable.
        DWARF_LOC_ENTRY **ppsFrom =
            (psB == NULL || (psA != NULL && psA->uBegin <= psB->uBegin)) ? &psA : &psB;
        DWARF_LOC_ENTRY *psTake = *ppsFrom;
        *ppsFrom = psTake->psNext;
        *ppsTail = psTake;
        ppsTail = &psTake->psNext;
    }
    *ppsTail = NULL;

    for (DWARF_LOC_ENTRY *psEntry = psHead; psEntry != NULL && psEntry->psNext != NULL;) {
        DWARF_LOC_ENTRY *psNext = psEntry->psNext;
        // Only a real gap separates two entries: 0 to 4 and 4 to 8 fail this test and become 0 to
        // 8, while 0 to 4 and 5 to 8 stay apart.
        if (psEntry->uEnd < psNext->uBegin) {
            psEntry = psNext;
            continue;
        }
        // The end only grows, so 0 to 10 followed by 2 to 5 stays 0 to 10. psEntry does not
        // advance after a join, because the next entry may now be within its longer reach.
        if (psNext->uEnd > psEntry->uEnd)
            psEntry->uEnd = psNext->uEnd;
        psEntry->psNext = psNext->psNext;
        DwarfFreeLocEntry(psProducer, psNext);
    }
    return psHead;
}

/* ------------------------------------------------------------------------ */
/* Freeing                                                                  */
/* ------------------------------------------------------------------------ */

void DwarfFreeExpr(DWARF_PRODUCER *psProducer, DWARF_EXPR_OP *psExpr)
{
    // An implicit value owns the bytes whose address sits in uOperand2, so they go before the
    // operation itself. In other operations uOperand2 is a plain number and must not be freed.
    while (psExpr != NULL) {
        DWARF_EXPR_OP *psNext = psExpr->psNext;
        if (psExpr->eOp == DW_OP_implicit_value)
            DwarfFree(psProducer, (void *)(uintptr_t)psExpr->uOperand2);
        DwarfFree(psProducer, psExpr);
        psExpr = psNext;
    }
}

// Releases the attribute and what it owns, namely block or string bytes and expressions.
// Referenced entries belong to the tree and location or range lists to their unit, so freeing them
// here would free them twice.
void DwarfFreeAttr(DWARF_PRODUCER *psProducer, DWARF_ATTR *psAttr)
{
    switch (psAttr->eForm) {
    case DW_FORM_block:
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_string:
        DwarfFree(psProducer, psAttr->sValue.sBlock.puData);
        break;
    case DW_FORM_exprloc:
        DwarfFreeExpr(psProducer, psAttr->sValue.psExpr);
        break;
    default:
        break;
    }
    DwarfFree(psProducer, psAttr);
}

// Frees the whole subtree, children first. The entry is not taken out of its parent's list, so a
// parent that lives on needs DwarfRemoveChild beforehand; reference attributes elsewhere that name
// a freed entry are left pointing at it.
void DwarfFreeDIE(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE)
{
    for (DWARF_DIE *psChild = psDIE->psFirstChild; psChild != NULL;) {
        DWARF_DIE *psNext = psChild->psNextSibling;
        DwarfFreeDIE(psProducer, psChild);
        psChild = psNext;
    }
    for (DWARF_ATTR *psAttr = psDIE->psAttrs; psAttr != NULL;) {
        DWARF_ATTR *psNext = psAttr->psNext;
        DwarfFreeAttr(psProducer, psAttr);
        psAttr = psNext;
    }
    DwarfFree(psProducer, psDIE);
}

// The entry is not unlinked; DwarfMergeLocEntries, for one, relinks around it before calling this.
void DwarfFreeLocEntry(DWARF_PRODUCER *psProducer, DWARF_LOC_ENTRY *psEntry)
{
    DwarfFreeExpr(psProducer, psEntry->psExpr);
    DwarfFree(psProducer, psEntry);
}

// Frees this one list with its entries and leaves its psNext neighbours alone; FreeLocLists takes
// a whole chain.
void DwarfFreeLocList(DWARF_PRODUCER *psProducer, DWARF_LOC_LIST *psList)
{
    for (DWARF_LOC_ENTRY *psEntry = psList->psEntries; psEntry != NULL;) {
        DWARF_LOC_ENTRY *psNext = psEntry->psNext;
        DwarfFreeLocEntry(psProducer, psEntry);
        psEntry = psNext;
    }
    DwarfFree(psProducer, psList);
}

static void FreeLocLists(DWARF_PRODUCER *psProducer, DWARF_LOC_LIST *psList)
{
    while (psList != NULL) {
        DWARF_LOC_LIST *psNext = psList->psNext;
        DwarfFreeLocList(psProducer, psList);
        psList = psNext;
    }
}

// Empties the producer but does not free the producer record itself. Each head is moved on before
// its record is freed, so the chains end up null and a second call finds no tables or units left.
void DwarfFreeProducerRecords(DWARF_PRODUCER *psProducer)
{
    while (psProducer->psAbbrevTables != NULL) {
        DWARF_ABBREV_TABLE *psTable = psProducer->psAbbrevTables;
        psProducer->psAbbrevTables = psTable->psNext;
        for (DWARF_ABBREV *psAbbrev = psTable->psAbbrevs; psAbbrev != NULL;) {
            DWARF_ABBREV *psNext = psAbbrev->psNext;
            for (DWARF_ABBREV_SPEC *psSpec = psAbbrev->psSpecs; psSpec != NULL;) {
                DWARF_ABBREV_SPEC *psNextSpec = psSpec->psNext;
                DwarfFree(psProducer, psSpec);
                psSpec = psNextSpec;
            }
            DwarfFree(psProducer, psAbbrev);
            psAbbrev = psNext;
        }
        DwarfFree(psProducer, psTable);
    }
    while (psProducer->psCompilationUnits != NULL) {
        DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits;
        psProducer->psCompilationUnits = psUnit->psNext;
        // A unit may have no root yet, and DwarfFreeDIE reads its argument at once, hence the
        // test.
        if (psUnit->psRoot != NULL)
            DwarfFreeDIE(psProducer, psUnit->psRoot);
        // The lists are freed here and not with the attributes that refer to them, because several
        // attributes may share one.
        FreeLocLists(psProducer, psUnit->psLocLists);
        FreeLocLists(psProducer, psUnit->psRangeLists);
        DwarfFree(psProducer, psUnit);
    }
    DwarfFreeLinePrograms(psProducer);
    DwarfFreeFrameGroups(psProducer);
}

/* ------------------------------------------------------------------------ */
/* Encoding                                                                 */
/* ------------------------------------------------------------------------ */

static bool Writing(DWARF_CURSOR ppuCursor)
{
    // A cursor is the address of a write pointer. If either is null the writers only count, which
    // is how the sizing passes run through the same code as the writing passes.
    return ppuCursor != NULL && *ppuCursor != NULL;
}

uint32_t DwarfWrite8(DWARF_CURSOR ppuCursor, uint8_t uValue)
{
    if (Writing(ppuCursor))
        *(*ppuCursor)++ = uValue;
    return 1;
}

// Returns uBytes in both passes, but stores and advances only when writing. There is no bounds
// check: the buffer must have been sized by an identical earlier pass. Bits of uValue above the
// field's width are dropped.
static uint32_t WriteFixed(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                           uint64_t uValue, uint32_t uBytes)
{
    if (Writing(ppuCursor)) {
        for (uint32_t uByte = 0; uByte < uBytes; uByte++) {
            // For 0x1234 in two bytes the shifts are 0 then 8 when little-endian, giving 34 12,
            // and 8 then 0 when big-endian, giving 12 34.
            uint32_t uShift = 8 * (psProducer->bBigEndian ? uBytes - 1 - uByte : uByte);
            (*ppuCursor)[uByte] = (uint8_t)(uValue >> uShift);
        }
        *ppuCursor += uBytes;
    }
    return uBytes;
}

uint32_t DwarfWrite16(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor, uint16_t uValue)
{
    return WriteFixed(psProducer, ppuCursor, uValue, 2);
}

uint32_t DwarfWrite32(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor, uint32_t uValue)
{
    return WriteFixed(psProducer, ppuCursor, uValue, 4);
}

uint32_t DwarfWrite64(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor, uint64_t uValue)
{
    /* Two 32-bit halves, the high one first when big-endian: the same bytes as one 64-bit
     * value in either order. */
    return WriteFixed(psProducer, ppuCursor, uValue, 8);
}

// In the 64-bit format a 32-bit field of all ones announces that an 8-byte length follows, 12
// bytes in total. InitialLengthSize has to give the same counts, since the unit length is computed
// from it.
uint32_t DwarfWriteInitialLength(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                                 uint64_t uLength)
{
    if (psProducer->uFormat64 == 0)
        return DwarfWrite32(psProducer, ppuCursor, (uint32_t)uLength);
    DwarfWrite32(psProducer, ppuCursor, 0xFFFFFFFFu);
    DwarfWrite64(psProducer, ppuCursor, uLength);
    return 12;
}

static uint32_t InitialLengthSize(const DWARF_PRODUCER *psProducer)
{
    return psProducer->uFormat64 != 0 ? 12 : 4;
}

static uint32_t OffsetSize(const DWARF_PRODUCER *psProducer)
{
    return psProducer->uFormat64 != 0 ? 8 : 4;
}

uint32_t DwarfWriteOffset(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                          uint64_t uOffset)
{
    return WriteFixed(psProducer, ppuCursor, uOffset, OffsetSize(psProducer));
}

// An address size of 8 gives eight bytes; any other value gives four.
uint32_t DwarfWriteAddress(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                           uint32_t uAddressSize, uint64_t uAddress)
{
    return WriteFixed(psProducer, ppuCursor, uAddress, uAddressSize == 8 ? 8 : 4);
}

// Writes seven bits per byte, lowest first, with the top bit set while more follow. 300 leaves
// 0x2C and then 2, so it becomes AC 02. The loop tests at its end, so zero still takes one byte.
uint32_t DwarfWriteULEB128(DWARF_CURSOR ppuCursor, uint64_t uValue)
{
    uint32_t uBytes = 0;
    do {
        uint8_t uByte = uValue & 0x7F;
        uValue >>= 7;
        if (uValue != 0)
            uByte |= 0x80;
        DwarfWrite8(ppuCursor, uByte);
        uBytes++;
    } while (uValue != 0);
    return uBytes;
}

uint32_t DwarfWriteSLEB128(DWARF_CURSOR ppuCursor, int64_t iValue)
{
    uint32_t uBytes = 0;
    for (;;) {
        uint8_t uByte = (uint8_t)(iValue & 0x7F);
        /* An arithmetic shift: the sign fills in from the top. */
        iValue = iValue < 0 ? ~(~iValue >> 7) : iValue >> 7;
        // The number is complete once the rest is only the sign and bit 6 of this byte already
        // shows that sign. -2 ends at once as 7E, while 64 needs C0 00, because 40 alone would be
        // read back as -64.
        bool bDone = (iValue == 0 && (uByte & 0x40) == 0) || (iValue == -1 && (uByte & 0x40) != 0);
        DwarfWrite8(ppuCursor, bDone ? uByte : (uint8_t)(uByte | 0x80));
        uBytes++;
        if (bDone)
            return uBytes;
    }
}

uint32_t DwarfWriteBytes(DWARF_CURSOR ppuCursor, const void *pvBytes, uint32_t uCount)
{
    // A zero count skips memcpy, so empty data may come with a null pointer.
    if (Writing(ppuCursor) && uCount != 0) {
        memcpy(*ppuCursor, pvBytes, uCount);
        *ppuCursor += uCount;
    }
    return uCount;
}

// Picks a short encoding by value. 20 takes one byte as a literal, 200 takes two and 1000 takes
// three; larger values weigh a fixed width against ULEB128.
static uint32_t WriteUnsignedConstant(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                                      uint64_t uValue)
{
    if (uValue < 32)
        return DwarfWrite8(ppuCursor, (uint8_t)(DW_OP_lit0 + uValue));
    if (uValue < 256)
        return DwarfWrite8(ppuCursor, DW_OP_const1u) + DwarfWrite8(ppuCursor, (uint8_t)uValue);
    if (uValue < 65536)
        return DwarfWrite8(ppuCursor, DW_OP_const2u) +
               DwarfWrite16(psProducer, ppuCursor, (uint16_t)uValue);
    // From 2^21 on, ULEB128 needs at least four bytes and is no shorter than the fixed four.
    // Smaller values, such as 65536, fit in three and fall through to the next test.
    if (uValue >= (1u << 21) && uValue <= 0xFFFFFFFFu)
        return DwarfWrite8(ppuCursor, DW_OP_const4u) +
               DwarfWrite32(psProducer, ppuCursor, (uint32_t)uValue);
    // Up to seven ULEB128 bytes plus the code make eight, one less than DW_OP_const8u takes; with
    // eight or more there is nothing to gain.
    if (DwarfWriteULEB128(NULL, uValue) <= 7)
        return DwarfWrite8(ppuCursor, DW_OP_constu) + DwarfWriteULEB128(ppuCursor, uValue);
    return DwarfWrite8(ppuCursor, DW_OP_const8u) + DwarfWrite64(psProducer, ppuCursor, uValue);
}

static uint32_t WriteSignedConstant(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                                    int64_t iValue)
{
    if (iValue >= -128 && iValue <= 127)
        return DwarfWrite8(ppuCursor, DW_OP_const1s) + DwarfWrite8(ppuCursor, (uint8_t)iValue);
    if (iValue >= -32768 && iValue <= 32767)
        return DwarfWrite8(ppuCursor, DW_OP_const2s) +
               DwarfWrite16(psProducer, ppuCursor, (uint16_t)iValue);
    // The length is measured without a cursor and then compared with the fixed width. 40000 takes
    // three SLEB128 bytes and is written as DW_OP_consts, while 2^20 would take four and gets
    // DW_OP_const4s.
    uint32_t uLebSize = DwarfWriteSLEB128(NULL, iValue);
    if (iValue >= INT32_MIN && iValue <= INT32_MAX) {
        if (uLebSize >= 4)
            return DwarfWrite8(ppuCursor, DW_OP_const4s) +
                   DwarfWrite32(psProducer, ppuCursor, (uint32_t)iValue);
    } else if (uLebSize >= 8) {
        return DwarfWrite8(ppuCursor, DW_OP_const8s) +
               DwarfWrite64(psProducer, ppuCursor, (uint64_t)iValue);
    }
    return DwarfWrite8(ppuCursor, DW_OP_consts) + DwarfWriteSLEB128(ppuCursor, iValue);
}

// Accepts the operations that WriteExprOp may write as a bare code byte. Codes that it picks
// itself, such as DW_OP_lit0 or DW_OP_reg0, are not accepted as requests, and a full-width
// dereference is asked for as DW_OP_deref_size with the address size.
static bool IsLoneOperation(uint32_t eOp)
{
    switch (eOp) {
    case DW_OP_dup:
    case DW_OP_drop:
    case DW_OP_over:
    case DW_OP_swap:
    case DW_OP_rot:
    case DW_OP_shl:
    case DW_OP_shr:
    case DW_OP_shra:
    case DW_OP_xor:
    case DW_OP_nop:
    case DW_OP_push_object_address:
    case DW_OP_form_tls_address:
    case DW_OP_call_frame_cfa:
    case DW_OP_stack_value:
        return true;
    default:
        // The ranges rely on the standard's numbering and stop short of neighbours that carry
        // operands: DW_OP_plus_uconst follows DW_OP_plus, and DW_OP_bra comes just before
        // DW_OP_eq.
        return (eOp >= DW_OP_abs && eOp <= DW_OP_plus) || (eOp >= DW_OP_eq && eOp <= DW_OP_ne);
    }
}

// Writes one operation and returns its size, replacing general requests by shorter codes where the
// operand allows. The choice depends only on the operation and the address size, so sizing and
// writing agree.
static uint32_t WriteExprOp(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                            uint32_t uAddressSize, const DWARF_EXPR_OP *psOp)
{
    uint64_t uOperand = psOp->uOperand1;
    switch (psOp->eOp) {
    case DW_OP_addr:
        return DwarfWrite8(ppuCursor, DW_OP_addr) +
               DwarfWriteAddress(psProducer, ppuCursor, uAddressSize, uOperand);
    case DW_OP_consts:
        return WriteSignedConstant(psProducer, ppuCursor, (int64_t)uOperand);
    case DW_OP_constu:
        return WriteUnsignedConstant(psProducer, ppuCursor, uOperand);
    case DW_OP_pick:
        return DwarfWrite8(ppuCursor, DW_OP_pick) + DwarfWrite8(ppuCursor, (uint8_t)uOperand);
    case DW_OP_plus_uconst:
    case DW_OP_piece:
        return DwarfWrite8(ppuCursor, (uint8_t)psOp->eOp) + DwarfWriteULEB128(ppuCursor, uOperand);
    // The operand is a signed 16-bit distance in encoded bytes and is written as given. Since
    // constants and register operations shrink with their values, whoever sets it must count
    // encoded sizes, not operations.
    case DW_OP_bra:
    case DW_OP_skip:
        return DwarfWrite8(ppuCursor, (uint8_t)psOp->eOp) +
               DwarfWrite16(psProducer, ppuCursor, (uint16_t)uOperand);
    case DW_OP_regx:
        // The first 32 registers have codes of their own: register 5 takes one byte, while
        // register 40 takes the general code and its number.
        if (uOperand < 32)
            return DwarfWrite8(ppuCursor, (uint8_t)(DW_OP_reg0 + uOperand));
        return DwarfWrite8(ppuCursor, DW_OP_regx) + DwarfWriteULEB128(ppuCursor, uOperand);
    case DW_OP_fbreg:
        return DwarfWrite8(ppuCursor, DW_OP_fbreg) +
               DwarfWriteSLEB128(ppuCursor, (int64_t)uOperand);
    case DW_OP_bregx:
        // As with plain registers, a low number moves into the code itself; the signed offset in
        // uOperand2 follows in both cases.
        if (uOperand < 32)
            return DwarfWrite8(ppuCursor, (uint8_t)(DW_OP_breg0 + uOperand)) +
                   DwarfWriteSLEB128(ppuCursor, (int64_t)psOp->uOperand2);
        return DwarfWrite8(ppuCursor, DW_OP_bregx) + DwarfWriteULEB128(ppuCursor, uOperand) +
               DwarfWriteSLEB128(ppuCursor, (int64_t)psOp->uOperand2);
    case DW_OP_deref_size:
    case DW_OP_xderef_size: {
        uint8_t uPlain = psOp->eOp == DW_OP_deref_size ? DW_OP_deref : DW_OP_xderef;
        // Loading a full address needs no size byte, so a size of 8 in a unit with 8-byte
        // addresses becomes the plain one-byte operation.
        if (uOperand == uAddressSize)
            return DwarfWrite8(ppuCursor, uPlain);
        return DwarfWrite8(ppuCursor, (uint8_t)psOp->eOp) +
               DwarfWrite8(ppuCursor, (uint8_t)uOperand);
    }
    case DW_OP_call_ref:
        if (uOperand <= 0xFFFF)
            return DwarfWrite8(ppuCursor, DW_OP_call2) +
                   DwarfWrite16(psProducer, ppuCursor, (uint16_t)uOperand);
        if (uOperand > 0xFFFFFFFFu)
            return DwarfWrite8(ppuCursor, DW_OP_call_ref) +
                   DwarfWriteOffset(psProducer, ppuCursor, uOperand);
        return DwarfWrite8(ppuCursor, DW_OP_call4) +
               DwarfWrite32(psProducer, ppuCursor, (uint32_t)uOperand);
    case DW_OP_bit_piece:
        return DwarfWrite8(ppuCursor, DW_OP_bit_piece) + DwarfWriteULEB128(ppuCursor, uOperand) +
               DwarfWriteULEB128(ppuCursor, psOp->uOperand2);
    case DW_OP_implicit_value:
        // The byte count comes first and then the bytes themselves, read from the address kept in
        // uOperand2, so that block must live until the last pass is done.
        return DwarfWrite8(ppuCursor, DW_OP_implicit_value) +
               DwarfWriteULEB128(ppuCursor, uOperand) +
               DwarfWriteBytes(ppuCursor, (const void *)(uintptr_t)psOp->uOperand2,
                               (uint32_t)uOperand);
    default:
        /* Anything else would have to be guessed at; a request outside the table is a fault
         * of its maker, never a constant to push. */
        QLU_ASSERT(psProducer->psState, IsLoneOperation(psOp->eOp));
        return DwarfWrite8(ppuCursor, (uint8_t)psOp->eOp);
    }
}

// A null expression is empty and takes no bytes.
uint32_t DwarfWriteExpr(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor, uint32_t uAddressSize,
                        const DWARF_EXPR_OP *psExpr)
{
    uint32_t uBytes = 0;
    for (const DWARF_EXPR_OP *psOp = psExpr; psOp != NULL; psOp = psOp->psNext)
        uBytes += WriteExprOp(psProducer, ppuCursor, uAddressSize, psOp);
    return uBytes;
}

static uint32_t RelocType(const DWARF_PRODUCER *psProducer)
{
    // Only a 32-bit ELF image, class 1, gets type 1. The class set by InitDwarfProducer, or a
    // producer without an image, gets type 2.
    return psProducer->psImage != NULL && psProducer->psImage->uClass == 1 ? 1 : 2;
}

// The location and range symbols exist only once FileDebugSection has filed their sections, so
// DwarfWriteListSection has to run before entries that point into them are written with
// relocations. A null symbol makes WriteAttrValue skip the relocation.
static ELF_SYMBOL *SectionSymbol(const DWARF_PRODUCER *psProducer, uint32_t eSection)
{
    switch (eSection) {
    case DWARF_SECTION_LINE:
        return psProducer->psLineSymbol;
    case DWARF_SECTION_LOC:
        return psProducer->psLocSymbol;
    case DWARF_SECTION_RANGES:
        return psProducer->psRangesSymbol;
    default:
        return NULL;
    }
}

/* The section offset a DW_FORM_sec_offset attribute points at. */
static uint32_t SecOffsetTarget(const DWARF_ATTR *psAttr)
{
    // eSection tells what type pvTarget has, so the two must be set together. The offset read here
    // is meaningful only after the target's own section has been laid out.
    const void *pvTarget = psAttr->sValue.sSecOffset.pvTarget;
    switch (psAttr->sValue.sSecOffset.eSection) {
    case DWARF_SECTION_LINE:
        return static_cast<const DWARF_LINE_PROGRAM *>(pvTarget)->uOffset;
    case DWARF_SECTION_LOC:
    case DWARF_SECTION_RANGES:
        return static_cast<const DWARF_LOC_LIST *>(pvTarget)->uOffset;
    default:
        return 0;
    }
}

// Writes one value in the given form and returns its size. uPosition is the value's offset in the
// section and serves only to place relocations; with a null psRelocs, as when sizing, none are
// made and the size stays the same.
static uint32_t WriteAttrValue(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                               DWARF_RELOC_LIST *psRelocs, const DWARF_COMPILATION_UNIT *psUnit,
                               const DWARF_ATTR *psAttr, uint32_t eForm, uint64_t uPosition)
{
    const uint32_t uAddressSize = psUnit->uAddressSize;
    switch (eForm) {
    case DW_FORM_addr: {
        uint64_t uValue = psAttr->sValue.uConstant;
        // Of the attributes in address form, only the two code bounds are tied to the text symbol;
        // others keep their value in the field.
        if (psRelocs != NULL &&
            (psAttr->uAttribute == DW_AT_low_pc || psAttr->uAttribute == DW_AT_high_pc)) {
            DwarfNewReloc(psProducer, psRelocs, uPosition, RelocType(psProducer),
                          psProducer->psTextSymbol, uValue);
            uValue = 0;
        }
        return DwarfWriteAddress(psProducer, ppuCursor, uAddressSize, uValue);
    }
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_string:
        /* The stored bytes as they are: a string's end with its zero, and the fixed-size
         * blocks carry their own length field. */
        return DwarfWriteBytes(ppuCursor, psAttr->sValue.sBlock.puData,
                               psAttr->sValue.sBlock.uLength);
    case DW_FORM_block:
        return DwarfWriteULEB128(ppuCursor, psAttr->sValue.sBlock.uLength) +
               DwarfWriteBytes(ppuCursor, psAttr->sValue.sBlock.puData,
                               psAttr->sValue.sBlock.uLength);
    case DW_FORM_data1:
    case DW_FORM_flag:
        return DwarfWrite8(ppuCursor, (uint8_t)psAttr->sValue.uConstant);
    case DW_FORM_data2:
        return DwarfWrite16(psProducer, ppuCursor, (uint16_t)psAttr->sValue.uConstant);
    case DW_FORM_data4:
        return DwarfWrite32(psProducer, ppuCursor, (uint32_t)psAttr->sValue.uConstant);
    case DW_FORM_data8:
        return DwarfWrite64(psProducer, ppuCursor, psAttr->sValue.uConstant);
    case DW_FORM_sdata:
        return DwarfWriteSLEB128(ppuCursor, (int64_t)psAttr->sValue.uConstant);
    case DW_FORM_udata:
        return DwarfWriteULEB128(ppuCursor, psAttr->sValue.uConstant);
    case DW_FORM_strp:
        return DwarfWriteOffset(psProducer, ppuCursor, psAttr->sValue.uConstant);
    case DW_FORM_ref1:
        return DwarfWrite8(ppuCursor, (uint8_t)psAttr->sValue.psDIE->uOffset);
    case DW_FORM_ref2:
        return DwarfWrite16(psProducer, ppuCursor, (uint16_t)psAttr->sValue.psDIE->uOffset);
    // The fixed-width forms take the same room whatever the offset is, so a target that is still
    // unplaced during sizing does no harm; the writing pass finds its real offset.
    case DW_FORM_ref4:
        return DwarfWrite32(psProducer, ppuCursor, psAttr->sValue.psDIE->uOffset);
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
        return DwarfWrite64(psProducer, ppuCursor, psAttr->sValue.psDIE->uOffset);
    // The width here depends on the target's offset, so the target has to be placed before this
    // entry is sized. That holds for the backward references DwarfFixForwardRefs leaves in this
    // form.
    case DW_FORM_ref_udata:
        return DwarfWriteULEB128(ppuCursor, psAttr->sValue.psDIE->uOffset);
    case DW_FORM_ref_addr:
        return DwarfWriteOffset(psProducer, ppuCursor, psAttr->sValue.psDIE->uOffset);
    case DW_FORM_sec_offset: {
        uint64_t uValue = SecOffsetTarget(psAttr);
        if (psRelocs != NULL) {
            ELF_SYMBOL *psSymbol = SectionSymbol(psProducer, psAttr->sValue.sSecOffset.eSection);
            if (psSymbol != NULL)
                DwarfNewReloc(psProducer, psRelocs, uPosition, RelocType(psProducer), psSymbol,
                              uValue);
            uValue = 0;
        }
        return DwarfWriteOffset(psProducer, ppuCursor, uValue);
    }
    case DW_FORM_exprloc: {
        // The length goes in front of the expression and is itself variable in width, so the
        // expression is measured first without a cursor.
        uint32_t uSize = DwarfWriteExpr(psProducer, NULL, uAddressSize, psAttr->sValue.psExpr);
        return DwarfWriteULEB128(ppuCursor, uSize) +
               DwarfWriteExpr(psProducer, ppuCursor, uAddressSize, psAttr->sValue.psExpr);
    }
    default:
        return 0;
    }
}

// Writes an entry with everything below it and returns the size of the whole subtree. The entry's
// abbreviation code must be final by now, because its ULEB128 width is part of that size.
uint32_t DwarfWriteDIE(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                       DWARF_RELOC_LIST *psRelocs, DWARF_COMPILATION_UNIT *psUnit, DWARF_DIE *psDIE,
                       uint32_t uOffset)
{
    // The offset is stored before anything else, so references from this entry's own attributes
    // and from its children already find it.
    psDIE->uOffset = uOffset;
    uint32_t uBytes = DwarfWriteULEB128(ppuCursor, psDIE->uAbbrevCode);
    for (const DWARF_ATTR *psAttr = psDIE->psAttrs; psAttr != NULL; psAttr = psAttr->psNext) {
        uint32_t eForm = psAttr->eForm;
        // For an indirect attribute the abbreviation names only DW_FORM_indirect, so the actual
        // form goes into the entry ahead of the value.
        if (eForm == DW_FORM_indirect) {
            eForm = psAttr->eActualForm;
            uBytes += DwarfWriteULEB128(ppuCursor, eForm);
        }
        uBytes += WriteAttrValue(psProducer, ppuCursor, psRelocs, psUnit, psAttr, eForm,
                                 (uint64_t)uOffset + uBytes);
    }
    // The closing zero ends the list of children. It is written on the same test that sets
    // uHasChildren in the abbreviation; if the two differed, a reader would lose its place.
    if (psDIE->psFirstChild != NULL) {
        for (DWARF_DIE *psChild = psDIE->psFirstChild; psChild != NULL;
             psChild = psChild->psNextSibling)
            uBytes +=
                DwarfWriteDIE(psProducer, ppuCursor, psRelocs, psUnit, psChild, uOffset + uBytes);
        uBytes += DwarfWrite8(ppuCursor, 0);
    }
    return uBytes;
}

// Writes the unit header and its tree. It has to run once for sizing and again for writing, since
// the length in the header is known only after the first run. DwarfWriteAbbrevSection must come
// before both, as it supplies the entries' codes, the table and the symbol used here.
uint32_t DwarfWriteCompilationUnit(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                                   DWARF_RELOC_LIST *psRelocs, DWARF_COMPILATION_UNIT *psUnit,
                                   uint32_t uOffset)
{
    psUnit->uOffset = uOffset;
    // An unset length is written as zero; the field has the same width either way, so the sizing
    // result still holds.
    uint32_t uBytes = DwarfWriteInitialLength(psProducer, ppuCursor,
                                              psUnit->uLength == ELF_UNSET ? 0 : psUnit->uLength);
    uBytes += DwarfWrite16(psProducer, ppuCursor, psProducer->uInfoVersion);
    uint32_t uAbbrevOffset = psUnit->psAbbrevTable != NULL ? psUnit->psAbbrevTable->uOffset : 0;
    if (psRelocs != NULL) {
        // The field follows the length and the version, so in the 64-bit format it lies 12 + 2 =
        // 14 bytes into the unit.
        DwarfNewReloc(psProducer, psRelocs, uOffset + uBytes, RelocType(psProducer),
                      psProducer->psAbbrevSymbol, uAbbrevOffset);
        uAbbrevOffset = 0;
    }
    uBytes += DwarfWriteOffset(psProducer, ppuCursor, uAbbrevOffset);
    uBytes += DwarfWrite8(ppuCursor, psUnit->uAddressSize);
    if (psUnit->psRoot != NULL)
        uBytes += DwarfWriteDIE(psProducer, ppuCursor, psRelocs, psUnit, psUnit->psRoot,
                                uOffset + uBytes);
    // The stored length leaves out the length field itself: a unit of 100 bytes in the 64-bit
    // format records 88.
    psUnit->uLength = uBytes - InitialLengthSize(psProducer);
    return uBytes;
}

/* ------------------------------------------------------------------------ */
/* Section builders                                                         */
/* ------------------------------------------------------------------------ */

/* Files a debug section with its data and relocations, and makes its section symbol when
 * ppsSymbol is given. */
static ELF_SECTION *FileDebugSection(DWARF_PRODUCER *psProducer, const char *pszName,
                                     uint8_t *puData, uint64_t uSize, DWARF_RELOC_LIST *psRelocs,
                                     ELF_SYMBOL **ppsSymbol)
{
    ELF_WRITER *psWriter = psProducer->psWriter;
    ELF_SECTION *psSection =
        ElfNewSection(psWriter, pszName, ELF_SHT_PROGBITS, 0, 0, uSize, 0, 0, psProducer->psSymtab);
    // The section keeps this pointer and does not copy the data, so the buffer must outlive the
    // call.
    psSection->puContents = puData;
    if (psRelocs != NULL)
        psSection->sRelocs = *psRelocs;
    ElfAddSection(psWriter->psImage, psSection);
    if (ppsSymbol != NULL) {
        ELF_SYMBOL *psSymbol =
            ElfNewSymbol(psWriter, pszName, psSection, 0, ELF_STB_LOCAL, ELF_STT_SECTION);
        ElfAddSymbol(psProducer->psSymtab, psSymbol);
        *ppsSymbol = psSymbol;
    }
    return psSection;
}

// Visitor that numbers location lists in the order in which entries refer to them. The number sits
// in uOffset only for the time being: WriteUnitLists overwrites it with the byte offset, so it
// must not be read as an offset before that. A list referred to twice keeps its later number.
void DwarfNumberLocListRefs(DWARF_PRODUCER *, DWARF_DIE *psDIE, void *pvCounter)
{
    uint32_t *puCounter = static_cast<uint32_t *>(pvCounter);
    for (DWARF_ATTR *psAttr = psDIE->psAttrs; psAttr != NULL; psAttr = psAttr->psNext)
        if (psAttr->eForm == DW_FORM_sec_offset &&
            psAttr->sValue.sSecOffset.eSection == DWARF_SECTION_LOC)
            static_cast<DWARF_LOC_LIST *>(psAttr->sValue.sSecOffset.pvTarget)->uOffset =
                (*puCounter)++;
}

// Lays out one unit's location or range lists from uPosition on and returns their size. Both
// passes store the same offset in each list, which is where attributes pointing at the list take
// it from.
static uint32_t WriteUnitLists(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                               DWARF_RELOC_LIST *psRelocs, DWARF_COMPILATION_UNIT *psUnit,
                               bool bLoc, uint32_t uPosition)
{
    const uint32_t uAddressSize = psUnit->uAddressSize;
    // An all-ones address as wide as the unit's addresses marks an entry that selects a new base
    // instead of describing a range.
    const uint64_t uAllOnes = uAddressSize == 8 ? ~0ull : 0xFFFFFFFFull;
    DWARF_ATTR *psLowPc =
        psUnit->psRoot != NULL ? DwarfFindAttribute(psUnit->psRoot, DW_AT_low_pc) : NULL;
    // With a low_pc on the root, list addresses are relative to it; without one, each list has to
    // name its base itself.
    bool bHasBase = psLowPc != NULL;
    uint32_t uBase = bHasBase ? (uint32_t)psLowPc->sValue.uConstant : 0;

    uint32_t uBytes = 0;
    for (DWARF_LOC_LIST *psList = bLoc ? psUnit->psLocLists : psUnit->psRangeLists; psList != NULL;
         psList = psList->psNext) {
        psList->uOffset = uPosition + uBytes;
        if (!bHasBase) {
            uBytes += DwarfWriteAddress(psProducer, ppuCursor, uAddressSize, uAllOnes);
            // The first word is already counted, so the relocation falls on the second: offset 8
            // for a list at 0 with 8-byte addresses. It makes the start of the text the base.
            if (psRelocs != NULL)
                DwarfNewReloc(psProducer, psRelocs, uPosition + uBytes, RelocType(psProducer),
                              psProducer->psTextSymbol, 0);
            uBytes += DwarfWriteAddress(psProducer, ppuCursor, uAddressSize, 0);
        }
        for (const DWARF_LOC_ENTRY *psEntry = psList->psEntries; psEntry != NULL;
             psEntry = psEntry->psNext) {
            // With a base of 0x100, an entry from 0x120 to 0x140 is written as 0x20 and 0x40.
            // Without a low_pc uBase is zero and the addresses stay as they are.
            uBytes += DwarfWriteAddress(psProducer, ppuCursor, uAddressSize,
                                        (uint32_t)(psEntry->uBegin - uBase));
            uBytes += DwarfWriteAddress(psProducer, ppuCursor, uAddressSize,
                                        (uint32_t)(psEntry->uEnd - uBase));
            if (bLoc) {
                // The size field has 16 bits, so one expression may take at most 65535 bytes.
                // Range lists have neither size nor expression.
                uint32_t uSize = DwarfWriteExpr(psProducer, NULL, uAddressSize, psEntry->psExpr);
                uBytes += DwarfWrite16(psProducer, ppuCursor, (uint16_t)uSize);
                uBytes += DwarfWriteExpr(psProducer, ppuCursor, uAddressSize, psEntry->psExpr);
            }
        }
        // A pair of zero addresses ends the list, so even an empty one takes two addresses of
        // room.
        uBytes += DwarfWriteAddress(psProducer, ppuCursor, uAddressSize, 0);
        uBytes += DwarfWriteAddress(psProducer, ppuCursor, uAddressSize, 0);
    }
    return uBytes;
}

// Sizes the lists of all units, then writes them into one buffer and files the section. The
// offsets and the section symbol set here are used by attributes in the entries, so this belongs
// before the entries are written.
void DwarfWriteListSection(DWARF_PRODUCER *psProducer, bool bLoc)
{
    uint32_t uTotal = 0;
    for (DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits; psUnit != NULL;
         psUnit = psUnit->psNext)
        uTotal += WriteUnitLists(psProducer, NULL, NULL, psUnit, bLoc, uTotal);
    // With no lists there is no section, and its symbol stays as it was.
    if (uTotal == 0)
        return;

    uint8_t *puData = static_cast<uint8_t *>(ElfAlloc(psProducer->psWriter, uTotal));
    uint8_t *puCursor = puData;
    DWARF_RELOC_LIST sRelocs = {NULL, NULL};
    uint32_t uWritten = 0;
    for (DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits; psUnit != NULL;
         psUnit = psUnit->psNext)
        uWritten += WriteUnitLists(psProducer, &puCursor, &sRelocs, psUnit, bLoc, uWritten);
    // The buffer was allocated from the first pass's total, so a mismatch would mean the two
    // passes chose different encodings.
    QLU_ASSERT(psProducer->psState, uWritten == uTotal);
    FileDebugSection(psProducer, bLoc ? ".debug_loc" : ".debug_ranges", puData, uTotal, &sRelocs,
                     bLoc ? &psProducer->psLocSymbol : &psProducer->psRangesSymbol);
}

// Visitor for DwarfWalkDIEs that gives references to entries not yet visited a fixed width. It
// uses the abbreviation code as its visited mark, so codes must still be unset when the walk
// starts. It has to run before DwarfWriteAbbrevSection, because the form is part of an
// abbreviation and the codes given here are only placeholders.
void DwarfFixForwardRefs(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE, void *pvCounter)
{
    uint32_t *puCounter = static_cast<uint32_t *>(pvCounter);
    const uint32_t eFixedForm = psProducer->uFormat64 != 0 ? DW_FORM_ref8 : DW_FORM_ref4;
    for (DWARF_ATTR *psAttr = psDIE->psAttrs; psAttr != NULL; psAttr = psAttr->psNext) {
        bool bRefUData =
            psAttr->eForm == DW_FORM_ref_udata ||
            (psAttr->eForm == DW_FORM_indirect && psAttr->eActualForm == DW_FORM_ref_udata);
        // A target whose code is still unset lies further on in the walk or is this very entry. An
        // indirect attribute changed here loses its indirection, as the fixed form replaces the
        // outer one.
        if (bRefUData && psAttr->sValue.psDIE->uAbbrevCode == ELF_UNSET)
            psAttr->eForm = eFixedForm;
    }
    // The mark is set after the loop on purpose: an entry that refers to itself then counts as a
    // forward reference too.
    psDIE->uAbbrevCode = (*puCounter)++;
}

enum { ABBREV_BUCKETS = 256 };

// State shared by the visits that assign codes. Each abbreviation sits in two chains: psHead to
// psTail in code order, which becomes the table, and a bucket chain used only for finding
// duplicates.
typedef struct _ABBREV_WORK {
    uint32_t uNextCode;
    DWARF_ABBREV *psHead;
    DWARF_ABBREV *psTail;
    DWARF_ABBREV *apsBuckets[ABBREV_BUCKETS];
} ABBREV_WORK;

// Entries share an abbreviation when tag, children flag and the sequence of attributes and forms
// agree; the values play no part. For an indirect attribute only the outer form counts, since the
// actual one is written in the entry.
static bool AbbrevMatches(const DWARF_ABBREV *psAbbrev, const DWARF_DIE *psDIE,
                          uint32_t uHasChildren)
{
    if (psAbbrev->uTag != psDIE->uTag || psAbbrev->uHasChildren != uHasChildren)
        return false;
    const DWARF_ABBREV_SPEC *psSpec = psAbbrev->psSpecs;
    const DWARF_ATTR *psAttr = psDIE->psAttrs;
    for (; psSpec != NULL && psAttr != NULL; psSpec = psSpec->psNext, psAttr = psAttr->psNext)
        if (psSpec->uAttribute != psAttr->uAttribute || psSpec->eForm != psAttr->eForm)
            return false;
    // Both sequences must end together, so an entry with one attribute more does not match.
    return psSpec == NULL && psAttr == NULL;
}

// Visitor that gives an entry the code of a matching abbreviation, or makes a new one with the
// next code. Attributes and children must not change after this, or the entry would no longer fit
// its abbreviation.
static void DwarfAssignAbbrev(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE, void *pvWork)
{
    ABBREV_WORK *psWork = static_cast<ABBREV_WORK *>(pvWork);
    uint32_t uHasChildren = psDIE->psFirstChild != NULL ? 1 : 0;
    uint32_t uNumAttrs = 0;
    for (const DWARF_ATTR *psAttr = psDIE->psAttrs; psAttr != NULL; psAttr = psAttr->psNext)
        uNumAttrs++;
    // The hash uses only things that AbbrevMatches needs to be equal, so matching entries share a
    // bucket. Tag 0x11 with children and three attributes gives 4 * 17 + 1 + 3 = 72.
    uint32_t uBucket = (4 * psDIE->uTag + uHasChildren + uNumAttrs) % ABBREV_BUCKETS;

    for (DWARF_ABBREV *psAbbrev = psWork->apsBuckets[uBucket]; psAbbrev != NULL;
         psAbbrev = psAbbrev->psNextInBucket)
        if (AbbrevMatches(psAbbrev, psDIE, uHasChildren)) {
            psDIE->uAbbrevCode = psAbbrev->uCode;
            return;
        }

    DWARF_ABBREV *psAbbrev = New<DWARF_ABBREV>(psProducer);
    psAbbrev->uCode = psWork->uNextCode++;
    psAbbrev->uTag = psDIE->uTag;
    psAbbrev->uHasChildren = uHasChildren;
    DWARF_ABBREV_SPEC **ppsSpecTail = &psAbbrev->psSpecs;
    for (const DWARF_ATTR *psAttr = psDIE->psAttrs; psAttr != NULL; psAttr = psAttr->psNext) {
        DWARF_ABBREV_SPEC *psSpec = New<DWARF_ABBREV_SPEC>(psProducer);
        psSpec->uAttribute = psAttr->uAttribute;
        psSpec->eForm = psAttr->eForm;
        *ppsSpecTail = psSpec;
        // Specs are appended at the tail because readers decode an entry's values in exactly this
        // order.
        ppsSpecTail = &psSpec->psNext;
    }
    psAbbrev->psNextInBucket = psWork->apsBuckets[uBucket];
    psWork->apsBuckets[uBucket] = psAbbrev;
    // Appending keeps the table in ascending code order, separate from the bucket chain, where new
    // abbreviations go in front.
    if (psWork->psTail != NULL)
        psWork->psTail->psNext = psAbbrev;
    else
        psWork->psHead = psAbbrev;
    psWork->psTail = psAbbrev;
    psDIE->uAbbrevCode = psAbbrev->uCode;
}

// Writes each abbreviation as code, tag, children flag and attribute-form pairs, and returns the
// table's size. The children flag is 0 or 1, so its ULEB128 form is the single byte that readers
// expect.
static uint32_t DwarfWriteAbbrevTable(DWARF_CURSOR ppuCursor, const DWARF_ABBREV_TABLE *psTable)
{
    uint32_t uBytes = 0;
    for (const DWARF_ABBREV *psAbbrev = psTable->psAbbrevs; psAbbrev != NULL;
         psAbbrev = psAbbrev->psNext) {
        uBytes += DwarfWriteULEB128(ppuCursor, psAbbrev->uCode);
        uBytes += DwarfWriteULEB128(ppuCursor, psAbbrev->uTag);
        uBytes += DwarfWriteULEB128(ppuCursor, psAbbrev->uHasChildren);
        for (const DWARF_ABBREV_SPEC *psSpec = psAbbrev->psSpecs; psSpec != NULL;
             psSpec = psSpec->psNext) {
            uBytes += DwarfWriteULEB128(ppuCursor, psSpec->uAttribute);
            uBytes += DwarfWriteULEB128(ppuCursor, psSpec->eForm);
        }
        // A pair of zeros closes the list of attributes and forms, even when that list is empty.
        uBytes += DwarfWrite8(ppuCursor, 0) + DwarfWrite8(ppuCursor, 0);
    }
    // A zero code ends the table. It is left out when there are no abbreviations, so the size is
    // then zero and the caller files no section.
    if (psTable->psAbbrevs != NULL)
        uBytes += DwarfWrite8(ppuCursor, 0);
    return uBytes;
}

// Assigns the final abbreviation codes and writes a single table at offset 0 that all units share,
// so equal shapes in different units get one code. Run it after DwarfFixForwardRefs and before any
// unit is sized.
void DwarfWriteAbbrevSection(DWARF_PRODUCER *psProducer)
{
    /* The bucket heads are only needed while codes are assigned. */
    ABBREV_WORK *psWork = New<ABBREV_WORK>(psProducer);
    // Codes start at 1 because 0 is what ends a list of children and the table itself.
    psWork->uNextCode = 1;
    for (DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits; psUnit != NULL;
         psUnit = psUnit->psNext)
        DwarfWalkDIEs(psProducer, psUnit->psRoot, DwarfAssignAbbrev, psWork);

    DWARF_ABBREV_TABLE *psTable = New<DWARF_ABBREV_TABLE>(psProducer);
    psTable->uOffset = 0;
    // The table takes over the chain of abbreviations, so freeing the work record drops only the
    // bucket heads.
    psTable->psAbbrevs = psWork->psHead;
    DwarfFree(psProducer, psWork);
    // Linking the table to the producer lets DwarfFreeProducerRecords release it, even if the size
    // below is zero and nothing gets filed.
    psTable->psNext = psProducer->psAbbrevTables;
    psProducer->psAbbrevTables = psTable;
    for (DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits; psUnit != NULL;
         psUnit = psUnit->psNext)
        psUnit->psAbbrevTable = psTable;

    uint32_t uSize = DwarfWriteAbbrevTable(NULL, psTable);
    if (uSize == 0)
        return;
    uint8_t *puData = static_cast<uint8_t *>(ElfAlloc(psProducer->psWriter, uSize));
    uint8_t *puCursor = puData;
    DwarfWriteAbbrevTable(&puCursor, psTable);
    FileDebugSection(psProducer, ".debug_abbrev", puData, uSize, NULL, &psProducer->psAbbrevSymbol);
}

// Clears and connects the producer, the writer and the image, which are the caller's storage. They
// point at one another, so none of them may be moved afterwards. Records already hanging on the
// producer would be lost, so a producer used before needs DwarfFreeProducerRecords first. psSymtab
// and psTextSymbol stay null here, although filing sections and relocating code addresses use
// them.
void InitDwarfProducer(DWARF_PRODUCER *psProducer, ELF_WRITER *psWriter, ELF_IMAGE *psImage,
                       PFN_DWARF_ALLOC pfnAlloc, PFN_DWARF_FREE pfnFree, void *pvUser,
                       COMPILER_STATE *psState)
{
    memset(psImage, 0, sizeof(*psImage));
    // In ELF terms class 2 is 64-bit, data 1 is little-endian and file type 1 is relocatable. The
    // byte order and address size given to the producer below have to agree with these.
    psImage->uClass = 2;
    psImage->uData = 1;
    psImage->uVersion = 1;
    psImage->uFileType = 1;
    psImage->uMachine = 0x4D52;

    memset(psWriter, 0, sizeof(*psWriter));
    psWriter->pfnAlloc = pfnAlloc;
    psWriter->pfnFree = pfnFree;
    psWriter->pvUser = pvUser;
    psWriter->psImage = psImage;

    memset(psProducer, 0, sizeof(*psProducer));
    psProducer->pfnAlloc = pfnAlloc;
    psProducer->pfnFree = pfnFree;
    psProducer->pvUser = pvUser;
    psProducer->psState = psState;
    psProducer->psImage = psImage;
    psProducer->psWriter = psWriter;
    psProducer->bBigEndian = 0;
    // Selects the 64-bit DWARF format: 12-byte initial lengths, 8-byte section offsets and
    // DW_FORM_ref8 for forward references. It is independent of the address size.
    psProducer->uFormat64 = 1;
    psProducer->uInfoVersion = 4;
    psProducer->uLineVersion = 4;
    psProducer->uCIEVersion = 4;
    psProducer->uAddressSize = 8;
}
