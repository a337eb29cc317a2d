/*
 * The compile's debug state and the debug description of the converted
 * program: the entry tree (from the Uniflex debug records that come with the
 * program, or a compile unit of the Uniflex language made here), a
 * subprogram per function of a Uniflex-language unit, the scope and file of
 * every block and instruction, and the unit and frame records the image
 * writer numbers later. Everything is allocated from the compile's pool.
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbgloc.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "inst.h"
#include "pool.h"
#include "qlu.h"

namespace {

// Adapter that lets the producer draw from the compile's pool: pvUser is the COMPILER_STATE given
// to InitDwarfProducer. PoolAlloc takes a 32-bit size, so a request has to fit in 32 bits.
void *PoolAllocCallback(void *pvUser, uint64_t uSize)
{
    return PoolAlloc(static_cast<COMPILER_STATE *>(pvUser), (uint32_t)uSize);
}

// The callback is told no size, hence the unsized release. It passes the address of its own
// parameter, so the caller's pointer keeps its old value and must not be used afterwards.
void PoolFreeCallback(void *pvUser, void *pv)
{
    PoolFreeUnsized(static_cast<COMPILER_STATE *>(pvUser), &pv);
}

// Gives a pool record with all bytes zero, so its pointers start null and its counts at 0. No
// constructor runs, so T has to be a plain record for which zero bytes are a valid start.
template <typename T> T *NewZeroed(COMPILER_STATE *psState)
{
    static_assert(sizeof(T) <= POOL_MAX_POOLED_SIZE, "a debug record the pool releases itself");
    T *ps = static_cast<T *>(PoolAlloc(psState, (uint32_t)sizeof(T)));
    memset(ps, 0, sizeof(T));
    return ps;
}

/* The text of a string attribute. */
const char *StringOf(const DWARF_ATTR *psAttr)
{
    // The form is not tested here. DescribeProgramForDebugger checks for DW_FORM_string before it
    // asks for the text.
    return reinterpret_cast<const char *>(psAttr->sValue.sBlock.puData);
}

/* The flag attributes a writer gives as constants. */
bool IsFlagAttribute(uint32_t uAttribute)
{
    // An attribute listed here that a record gives as a number is written as a flag by
    // ConvertRecordAttribute; one that is not listed stays a number.
    static const uint32_t auFlags[] = {0x21, 0x27, 0x34, 0x3c, 0x3f, 0x4b, 0x53, 0x56, 0x61,
                                       0x62, 0x63, 0x66, 0x67, 0x68, 0x6a, 0x6c, 0x6d};
    return std::find(std::begin(auFlags), std::end(auFlags), uAttribute) != std::end(auFlags);
}

/* The sort order of a record's attributes: code, then form descending, then record order. */
struct RECORD_ATTR {
    // Points into the record's own attribute list; sorting moves these small pairs and leaves the
    // list as it was.
    const UNIFLEX_DIE_ATTR *psAttr;
    // Position in the record, the last tie-break of the sort.
    uint32_t uOrder;
};

/* The entries of the record indices while the tree is built; a record index beyond every record
 * is the caller's fault, not the compile's. */
struct RECORD_TREE {
    COMPILER_STATE *psState;
    DEBUG_STATE *psDebug;
    // Slot i holds the entry made for record index i, and null where no record has that index.
    std::vector<DWARF_DIE *> apsByIndex;
    std::unordered_map<const DWARF_DIE *, uint32_t> sIndexOf; /* the record index of an entry */

    // Null stands for both a gap in the indices and an index past the table, so the caller decides
    // whether a missing record is an error or just means no scope.
    DWARF_DIE *Lookup(uint32_t uIndex) const
    {
        return uIndex < apsByIndex.size() ? apsByIndex[uIndex] : NULL;
    }
};

// Turns one record attribute into its effect on the entry. The special cases come first and
// return, since several of them add no attribute or change its form; what is left is converted by
// form alone in the switch. psVariable is non-null just for variable and formal parameter records.
void ConvertRecordAttribute(RECORD_TREE &sTree, const UNIFLEX_DIE *psRecord, DWARF_DIE *psDIE,
                            SRC_VARIABLE *psVariable, const UNIFLEX_DIE_ATTR *psAttr)
{
    COMPILER_STATE *psState = sTree.psState;
    DEBUG_STATE *psDebug = sTree.psDebug;
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    const uint32_t uAttribute = psAttr->uAttribute;

    // The unit's name also enters the name table, so that GetDIEFileIndex can later turn the same
    // text into a file number. Names of other entries take the plain string case below.
    if (uAttribute == DW_AT_name && psRecord->uTag == DW_TAG_compile_unit) {
        QLU_ASSERT(psState, psAttr->eForm == UNIFLEX_DIE_ATTR_FORM_STRING);
        DwarfFindOrAddName(psDebug->psEntries, psAttr->u.pszString);
        DwarfAddAttribute(psDIE,
                          DwarfNewStringAttribute(psProducer, DW_AT_name, psAttr->u.pszString));
        return;
    }
    // A variable's location goes to its SRC_VARIABLE and no attribute is added here. A location on
    // an entry of another kind falls through to the switch.
    if (uAttribute == DW_AT_location && psVariable != NULL) {
        AddRecordVariableLocation(psState, psVariable, psAttr);
        return;
    }
    // Here the value is a label number, not an address: it ties the entry to the source functions
    // that have this label, and no attribute is added. BuildDIETree later asserts that this agrees
    // with the function's scope record.
    if (uAttribute == DW_AT_entry_pc && psRecord->uTag == DW_TAG_subprogram &&
        psAttr->eForm == UNIFLEX_DIE_ATTR_FORM_UDATA) {
        for (SRC_FUNCTION *psFunction = psDebug->psFunctionHead; psFunction != NULL;
             psFunction = psFunction->sLink.psNext)
            if ((uint32_t)psFunction->iLabel == psAttr->u.uValue)
                psFunction->psOutOfLineInstance = psDIE;
        return;
    }
    // A file given by name is replaced by its number in the name table. One already given as a
    // number passes on to the switch unchanged.
    if ((uAttribute == DW_AT_decl_file || uAttribute == DW_AT_call_file) &&
        psAttr->eForm == UNIFLEX_DIE_ATTR_FORM_STRING) {
        uint32_t uFile = DwarfFindOrAddName(psDebug->psEntries, psAttr->u.pszString);
        DwarfAddAttribute(psDIE, DwarfNewUDataAttribute(psProducer, uAttribute, uFile));
        return;
    }
    // The value 1 gets the producer's own flag attribute; another value, such as an explicit 0,
    // keeps its number under DW_FORM_flag.
    if (IsFlagAttribute(uAttribute) && psAttr->eForm == UNIFLEX_DIE_ATTR_FORM_UDATA) {
        if (psAttr->u.uValue == 1)
            DwarfAddAttribute(psDIE, DwarfNewFlagAttribute(psProducer, uAttribute));
        else
            DwarfAddAttribute(psDIE, DwarfNewAttribute(psProducer, uAttribute, DW_FORM_flag,
                                                       psAttr->u.uValue, NULL));
        return;
    }
    if (uAttribute == DW_AT_ZUL_base && psAttr->eForm == UNIFLEX_DIE_ATTR_FORM_REGISTER) {
        AddRecordBaseAttribute(psState, psDIE, psAttr);
        return;
    }
    switch (psAttr->eForm) {
    case UNIFLEX_DIE_ATTR_FORM_UDATA:
        DwarfAddAttribute(psDIE, DwarfNewUDataAttribute(psProducer, uAttribute, psAttr->u.uValue));
        break;
    case UNIFLEX_DIE_ATTR_FORM_STRING:
        QLU_ASSERT(psState, psAttr->u.pszString != NULL);
        DwarfAddAttribute(psDIE,
                          DwarfNewStringAttribute(psProducer, uAttribute, psAttr->u.pszString));
        break;
    case UNIFLEX_DIE_ATTR_FORM_REF: {
        // The target may stand later in the record list: BuildDIETree makes the entries of all
        // records before it converts the first attribute.
        DWARF_DIE *psTarget = sTree.Lookup(psAttr->u.uValue);
        if (psTarget == NULL)
            QLU_ABORT(psState, UF_ERR_GENERIC,
                      "A debug record refers to a record the program does not have.");
        DwarfAddAttribute(psDIE, DwarfNewRefAttribute(psProducer, uAttribute, psTarget));
        break;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a debug attribute of a form it cannot take");
    }
}

/* The enclosing entry of a scope record, out of lexical blocks and inlined copies. */
DWARF_DIE *EnclosingSubprogram(DWARF_DIE *psDIE)
{
    // The climb relies on the parents being linked already. It stops at the first entry of another
    // kind, which need not be a subprogram, and gives null when it starts from null.
    while (psDIE != NULL &&
           (psDIE->uTag == DW_TAG_lexical_block || psDIE->uTag == DW_TAG_inlined_subroutine))
        psDIE = psDIE->psParent;
    return psDIE;
}

/* An entry below its parent, among the children in ascending record index. */
void LinkByRecordIndex(const RECORD_TREE &sTree, DWARF_DIE *psParent, DWARF_DIE *psChild,
                       uint32_t uIndex)
{
    // The scan ends with the last child whose index is not above uIndex. With children 3, 7 and 9,
    // index 8 goes after 7, and index 2 leaves psAfter null and becomes the first child. Each
    // child must come from this tree, because at() throws for an entry without a record index.
    DWARF_DIE *psAfter = NULL;
    for (DWARF_DIE *ps = psParent->psFirstChild; ps != NULL; ps = ps->psNextSibling)
        if (sTree.sIndexOf.at(ps) <= uIndex)
            psAfter = ps;
    psChild->psParent = psParent;
    if (psAfter == NULL) {
        psChild->psNextSibling = psParent->psFirstChild;
        psParent->psFirstChild = psChild;
    } else {
        psChild->psNextSibling = psAfter->psNextSibling;
        psAfter->psNextSibling = psChild;
    }
    // The tail moves just when the new child ended up last; DwarfAddChild may append to the same
    // parent later.
    if (psChild->psNextSibling == NULL)
        psParent->psLastChild = psChild;
}

} // namespace

/* ---- the state --------------------------------------------------------------------------- */

void CreateDebugInfoState(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = NewZeroed<DEBUG_STATE>(psState);
    psDebug->psProducer = NewZeroed<DWARF_PRODUCER>(psState);
    psDebug->psWriter = NewZeroed<ELF_WRITER>(psState);
    psDebug->psImage = NewZeroed<ELF_IMAGE>(psState);
    // psState travels as the user pointer that both callbacks cast back to COMPILER_STATE.
    InitDwarfProducer(psDebug->psProducer, psDebug->psWriter, psDebug->psImage, PoolAllocCallback,
                      PoolFreeCallback, psState, psState);
    psDebug->psEntries = NewZeroed<DEBUG_ENTRIES>(psState);
    psDebug->psEntries->psProducer = psDebug->psProducer;
    // Attached last: until this store DebugState asserts, so nothing above may call a step that
    // goes through it.
    psState->psDwarfState = psDebug;
}

void FreeDebugInfoState(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = psState->psDwarfState;
    if (psDebug == NULL)
        return;
    // This takes nothing but psState, so it has to run while psDwarfState is still set.
    ReleaseDebugLocations(psState);
    /* The state is left as a failed compile may leave it: every record belongs to the pool, and
     * what the producer and the writer own goes back to it through them. */
    psState->psDwarfState = NULL;
    // From here the local pointer is the one way to the state.
    FreeElfImage(psDebug->psWriter);
    DwarfFreeProducerRecords(psDebug->psProducer);
    FreeDebugEntries(psDebug->psEntries);
}

// Keeps one bit per buffer in an array that grows on demand. Buffer 70 is word 2, bit 6: an array
// of one word is first enlarged to three.
void DebugStateMarkBufferWritten(COMPILER_STATE *psState, uint32_t uBuffer)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    const uint32_t uWord = uBuffer / 32;
    // The first call arrives with a null array and a count of 0, so even buffer 0 takes this path.
    if (uWord >= psDebug->uWrittenBufferWords) {
        const uint32_t uWords = uWord + 1;
        psDebug->auWrittenBuffers = static_cast<uint32_t *>(
            PoolRealloc(psState, psDebug->auWrittenBuffers,
                        psDebug->uWrittenBufferWords * (uint32_t)sizeof(uint32_t),
                        uWords * (uint32_t)sizeof(uint32_t)));
        psDebug->uWrittenBufferWords = uWords;
    }
    psDebug->auWrittenBuffers[uWord] |= 1u << (uBuffer % 32);
}

// Files a function under its source line. The entry, scope and file stay empty here and are filled
// by BuildDIETree or DescribeProgramForDebugger, so the functions have to be added before those
// run.
void AddSrcFunction(COMPILER_STATE *psState, uint32_t uLabel, const UNIFLEX_INPUT_INST *psLabel,
                    FUNC *psFunc)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    SRC_FUNCTION *psFunction = NewZeroed<SRC_FUNCTION>(psState);
    psFunction->uId = psDebug->uNextSrcFunctionId++;
    // Stored signed, so the main program's label reads as -1 where the subprogram names are made.
    psFunction->iLabel = (int32_t)uLabel;
    psFunction->uLine = psLabel->uSrcLine;
    // A debug record index at this point; 0 means the function names no scope record.
    psFunction->uScopeRecord = psLabel->uSrcPos2;
    psFunction->psFunc = psFunc;
    // No code address is known yet.
    psFunction->uStartAddress = psFunction->uEndAddress = psFunction->uPrologueEndAddress =
        psFunction->uEpilogueBeginAddress = QLU_UNDEF;
    /* Ascending line order, a new function after those of its line. */
    SRC_FUNCTION *psAfter = psDebug->psFunctionTail;
    while (psAfter != NULL && psAfter->uLine > psFunction->uLine)
        psAfter = psAfter->sLink.psPrev;
    psFunction->sLink.psPrev = psAfter;
    // A null psAfter means the new function becomes the head, so its successor is the old head.
    // Both neighbours, or the list's head and tail in their place, are then pointed at it.
    psFunction->sLink.psNext = psAfter != NULL ? psAfter->sLink.psNext : psDebug->psFunctionHead;
    if (psFunction->sLink.psNext != NULL)
        psFunction->sLink.psNext->sLink.psPrev = psFunction;
    else
        psDebug->psFunctionTail = psFunction;
    if (psAfter != NULL)
        psAfter->sLink.psNext = psFunction;
    else
        psDebug->psFunctionHead = psFunction;
}

SRC_FUNCTION *FindSrcFunction(COMPILER_STATE *psState, const FUNC *psFunc)
{
    /* The main program's second fragment is described as its first. */
    if (psFunc == psState->psMainLastFragment)
        psFunc = psState->psMainFirstFragment;
    // A linear search; null is a normal result, for a function that was not added through
    // AddSrcFunction, and callers have to test for it.
    for (SRC_FUNCTION *psFunction = DebugState(psState)->psFunctionHead; psFunction != NULL;
         psFunction = psFunction->sLink.psNext)
        if (psFunction->psFunc == psFunc)
            return psFunction;
    return NULL;
}

/* ---- the entry tree ---------------------------------------------------------------------- */

uint32_t GetDIEFileIndex(COMPILER_STATE *psState, const DWARF_DIE *psDIE)
{
    // The search starts at the entry itself and climbs. A lexical block without a file, inside a
    // subprogram with decl_file 2, gives 2. Reaching the unit ends the climb with the number of
    // its name, or 0 if it has none.
    for (; psDIE != NULL; psDIE = psDIE->psParent) {
        if (psDIE->uTag == DW_TAG_compile_unit) {
            const DWARF_ATTR *psName = DwarfFindAttribute(psDIE, DW_AT_name);
            return psName != NULL
                       ? DwarfFindOrAddName(DebugState(psState)->psEntries, StringOf(psName))
                       : 0;
        }
        const DWARF_ATTR *psFileAttr = DwarfFindAttribute(psDIE, DW_AT_decl_file);
        if (psFileAttr != NULL) {
            // File names in the records were turned into numbers by ConvertRecordAttribute, so
            // this holds once the attributes are converted.
            QLU_ASSERT(psState, psFileAttr->eForm == DW_FORM_udata);
            return (uint32_t)psFileAttr->sValue.uConstant;
        }
    }
    return 0;
}

// Works in passes whose order matters: make an entry per record, link the entries and convert
// their attributes, give the source functions their entries, then replace the record indices in
// the code. Each pass reads what the one before it left. Malformed records end the compile with a
// generic error.
DWARF_DIE *BuildDIETree(COMPILER_STATE *psState, const UNIFLEX_DIE *psRecords)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    RECORD_TREE sTree = {psState, psDebug, {}, {}};

    /* Indices come from the caller: the table is sized by the records there are, and a record
     * index past a generous bound is refused rather than sized for. */
    uint32_t uRecords = 0, uLargest = 0;
    for (const UNIFLEX_DIE *ps = psRecords; ps != NULL; ps = ps->psNext) {
        uRecords++;
        uLargest = std::max(uLargest, ps->uIndex);
    }
    // With 3 records the bound is 16 * 3 + 1024 = 1072: index 1071 is accepted and 1072 refused.
    // This keeps the table's size in proportion to the record count.
    if (uLargest >= 16u * uRecords + 1024u)
        QLU_ABORT(psState, UF_ERR_GENERIC, "A debug record's index is out of range.");
    // One slot more than the largest index, since 0 is an index too.
    sTree.apsByIndex.assign(uLargest + 1, NULL);
    for (const UNIFLEX_DIE *ps = psRecords; ps != NULL; ps = ps->psNext) {
        if (sTree.apsByIndex[ps->uIndex] != NULL)
            QLU_ABORT(psState, UF_ERR_GENERIC, "Two debug records have one index.");
        DWARF_DIE *psDIE = DwarfNewDIE(psProducer, ps->uTag);
        sTree.sIndexOf.emplace(psDIE, ps->uIndex);
        sTree.apsByIndex[ps->uIndex] = psDIE;
    }

    DWARF_DIE *psRoot = NULL;
    for (const UNIFLEX_DIE *ps = psRecords; ps != NULL; ps = ps->psNext) {
        DWARF_DIE *psDIE = sTree.apsByIndex[ps->uIndex];
        // The unit is the root; its parent index is not looked at.
        if (ps->uTag == DW_TAG_compile_unit) {
            if (psRoot != NULL)
                QLU_ABORT(psState, UF_ERR_GENERIC, "The debug records hold two compile units.");
            psRoot = psDIE;
        } else {
            // Parents still unlinked end the upward walk early, but the record that would close a
            // loop is caught at its own turn. If 5 is put below 6 first, then 6 below 5 starts at
            // 5, climbs to 6 and aborts. A record naming itself is caught by the first test.
            DWARF_DIE *psParent = sTree.Lookup(ps->uParentIndex);
            if (psParent == NULL || psParent == psDIE)
                QLU_ABORT(psState, UF_ERR_GENERIC,
                          "A debug record's parent is not among the records.");
            /* A record may not sit below itself through its parents. */
            for (DWARF_DIE *psUp = psParent->psParent; psUp != NULL; psUp = psUp->psParent)
                if (psUp == psDIE)
                    QLU_ABORT(psState, UF_ERR_GENERIC, "The debug records' parents form a cycle.");
            LinkByRecordIndex(sTree, psParent, psDIE, ps->uIndex);
        }
        SRC_VARIABLE *psVariable = NULL;
        // Made before the attributes are converted, because a location attribute needs the
        // variable to go to. It starts with one field.
        if (ps->uTag == DW_TAG_variable || ps->uTag == DW_TAG_formal_parameter)
            psVariable = NewSrcVariable(psState, psDIE, 1);

        std::vector<RECORD_ATTR> asAttrs;
        for (const UNIFLEX_DIE_ATTR *psAttr = ps->psAttributes; psAttr != NULL;
             psAttr = psAttr->psNext)
            asAttrs.push_back({psAttr, (uint32_t)asAttrs.size()});
        // std::sort does not keep equal elements in order, so uOrder settles ties and a repeated
        // attribute stays in record order.
        std::sort(asAttrs.begin(), asAttrs.end(), [](const RECORD_ATTR &a, const RECORD_ATTR &b) {
            if (a.psAttr->uAttribute != b.psAttr->uAttribute)
                return a.psAttr->uAttribute < b.psAttr->uAttribute;
            if (a.psAttr->eForm != b.psAttr->eForm)
                return a.psAttr->eForm > b.psAttr->eForm;
            return a.uOrder < b.uOrder;
        });
        for (const RECORD_ATTR &sAttr : asAttrs)
            ConvertRecordAttribute(sTree, ps, psDIE, psVariable, sAttr.psAttr);
    }
    if (psRoot == NULL)
        QLU_ABORT(psState, UF_ERR_GENERIC, "The debug records hold no compile unit.");

    for (SRC_FUNCTION *psFunction = psDebug->psFunctionHead; psFunction != NULL;
         psFunction = psFunction->sLink.psNext) {
        // Such a function keeps the entry an entry_pc attribute may have given it, or none.
        if (psFunction->uScopeRecord == 0)
            continue;
        // The record may name a block inside the function, so the climb finds the entry that
        // describes the whole function.
        DWARF_DIE *psScope = EnclosingSubprogram(sTree.Lookup(psFunction->uScopeRecord));
        if (psScope == NULL)
            QLU_ABORT(psState, UF_ERR_GENERIC,
                      "A function's debug scope is not among the debug records.");
        // An entry_pc attribute may have set the instance already; both routes must lead to one
        // entry.
        QLU_ASSERT(psState, psFunction->psOutOfLineInstance == NULL ||
                                psFunction->psOutOfLineInstance == psScope);
        psFunction->psOutOfLineInstance = psScope;
        psFunction->psScope = psScope->psParent;
        psFunction->uFileIndex = GetDIEFileIndex(psState, psScope);
    }

    /* Scopes of the code: each instruction's and block's record index becomes its entry. */
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
            // uExtra changes its meaning in this loop, from record index to file number, and the
            // instructions' uFile does the same. Running the pass twice would look up file numbers
            // as record indices. A block's 0 means no record.
            DWARF_DIE *psBlockScope =
                psBlock->sDebugPos.uExtra != 0 ? sTree.Lookup(psBlock->sDebugPos.uExtra) : NULL;
            psBlock->sDebugPos.pvFile = psBlockScope;
            psBlock->sDebugPos.uExtra =
                psBlockScope != NULL ? GetDIEFileIndex(psState, psBlockScope) : 0;
            for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;
                 psInst = GetNextInst(psInst)) {
                // An unknown index gives no scope and file 0 instead of an error. Unlike for
                // blocks, 0 is looked up as well. The index must be read before uFile is
                // overwritten below.
                DWARF_DIE *psScope = sTree.Lookup(psInst->sSrcPosition.uFile);
                psInst->sSrcPosition.psDebugScope = psScope;
                psInst->sSrcPosition.uFile =
                    psScope != NULL ? GetDIEFileIndex(psState, psScope) : 0;
            }
        }
    }
    return psRoot;
}

// Needs uUnitFileIndex and the function's entry to be set already. The code of a function without
// a source function gets a null scope but still the unit's file.
void SetBlockDebugScope(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    SRC_FUNCTION *psFunction = FindSrcFunction(psState, (const FUNC *)psBlock->psOwner);
    void *psScope = psFunction != NULL ? psFunction->psOutOfLineInstance : NULL;
    psBlock->sDebugPos.pvFile = psScope;
    psBlock->sDebugPos.uExtra = psDebug->uUnitFileIndex;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        psInst->sSrcPosition.psDebugScope = psScope;
        psInst->sSrcPosition.uFile = psDebug->uUnitFileIndex;
    }
}

SRC_VARIABLE *NewSrcVariable(COMPILER_STATE *psState, void *psDIE, uint32_t uNumFields)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    SRC_VARIABLE *psVariable = NewZeroed<SRC_VARIABLE>(psState);
    psVariable->uId = psDebug->uNextSrcVariableId++;
    psVariable->psDIE = psDIE;
    // Appending matters: CloneInlinedVariables remembers the tail and stops there, so copies added
    // during its walk are not copied again.
    IntrusiveListAppend(psDebug->psVariableHead, psDebug->psVariableTail, psVariable,
                        &SRC_VARIABLE::sListLink);
    ResizeSrcVariableFields(psState, psVariable, uNumFields);
    return psVariable;
}

void ResizeSrcVariableFields(COMPILER_STATE *psState, SRC_VARIABLE *psVariable, uint32_t uNumFields)
{
    // Entry locations are thrown away, not carried over, so a resize belongs before they are
    // filled in. It is refused once current locations exist.
    QLU_ASSERT(psState, psVariable->asCurrentLocation == NULL);
    // The release needs the old field count, so it comes before uNumFields is changed.
    if (psVariable->asEntryLocation != NULL)
        PoolFree(psState, &psVariable->asEntryLocation,
                 psVariable->uNumFields * (uint32_t)sizeof(QLU_LOCATION));
    psVariable->uNumFields = uNumFields;
    psVariable->asEntryLocation = static_cast<QLU_LOCATION *>(
        PoolAlloc(psState, uNumFields * (uint32_t)sizeof(QLU_LOCATION)));
    for (uint32_t uField = 0; uField < uNumFields; uField++) {
        QLU_LOCATION *psLocation = &psVariable->asEntryLocation[uField];
        memset(psLocation, 0, sizeof(*psLocation));
        psLocation->eKind = QLU_LOC_NONE;
        // With bOnlyFirstField and four fields, field 0 starts without a location and fields 1 to
        // 3 as the constant 0. A new variable still has the flag clear, so all its fields start
        // without one.
        if (uField > 0 && psVariable->bOnlyFirstField) {
            psLocation->eKind = QLU_LOC_CONSTANT;
            psLocation->u.uConstant = 0;
        }
    }
}

// Runs once per compile, after the functions are added and their blocks built. The root comes from
// the records or is made here; after that both routes share the name check, the unit record and
// the frame group.
void DescribeProgramForDebugger(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    DEBUG_ENTRIES *psEntries = psDebug->psEntries;
    const UNIFLEX_SA_OFFSETS *psSA = psState->psSAOffsets;
    // Either the holder or the list it points to may be null; both mean that a unit is made here.
    const UNIFLEX_DIE *psRecords = psSA->psInputDebugInfo != NULL ? *psSA->psInputDebugInfo : NULL;

    DWARF_DIE *psRoot;
    if (psRecords != NULL) {
        psRoot = BuildDIETree(psState, psRecords);
        // The language decides below whether subprograms are made, so a unit without a numeric one
        // is refused.
        const DWARF_ATTR *psLangAttr = DwarfFindAttribute(psRoot, DW_AT_language);
        if (psLangAttr == NULL || psLangAttr->eForm != DW_FORM_udata)
            QLU_ABORT(psState, UF_ERR_GENERIC, "The debug records' compile unit has no language.");
        psEntries->eLang = (uint32_t)psLangAttr->sValue.uConstant;
    } else {
        psRoot = DwarfNewDIE(psProducer, DW_TAG_compile_unit);
        DwarfAddAttribute(psRoot,
                          DwarfNewUDataAttribute(psProducer, DW_AT_language, DW_LANG_ZUL_UniFlex));
        DwarfAddAttribute(psRoot,
                          DwarfNewStringAttribute(psProducer, DW_AT_producer, "ZUL QLU Compiler"));
        DwarfAddAttribute(psRoot,
                          DwarfNewStringAttribute(psProducer, DW_AT_name, "<.debug.source.1>"));
        psEntries->eLang = DW_LANG_ZUL_UniFlex;
    }
    psEntries->psRoot = psRoot;
    const DWARF_ATTR *psNameAttr = DwarfFindAttribute(psRoot, DW_AT_name);
    if (psNameAttr == NULL || psNameAttr->eForm != DW_FORM_string)
        QLU_ABORT(psState, UF_ERR_GENERIC, "The debug records' compile unit has no name.");
    // Has to be known before the subprograms and block scopes below, which store it as their file.
    psDebug->uUnitFileIndex = DwarfFindOrAddName(psEntries, StringOf(psNameAttr));

    if (psEntries->eLang == DW_LANG_ZUL_UniFlex) {
        for (SRC_FUNCTION *psFunction = psDebug->psFunctionHead; psFunction != NULL;
             psFunction = psFunction->sLink.psNext) {
            // Reached for records in this language too, so those must not have given a function an
            // entry already, through a scope record or an entry_pc.
            QLU_ASSERT(psState, psFunction->psOutOfLineInstance == NULL);
            // The longest name, L4294967295, takes 12 bytes with its terminator.
            char acName[16];
            if (psFunction->iLabel == -1)
                snprintf(acName, sizeof(acName), "MAIN");
            else
                snprintf(acName, sizeof(acName), "L%u", (uint32_t)psFunction->iLabel);
            DWARF_DIE *psSub = DwarfNewDIE(psProducer, DW_TAG_subprogram);
            DwarfAddAttribute(psSub, DwarfNewStringAttribute(psProducer, DW_AT_name, acName));
            // pchDesc decides just whether there is a linkage name; its text is the same generated
            // name.
            if (psFunction->psFunc != NULL && psFunction->psFunc->pchDesc != NULL)
                DwarfAddAttribute(psSub,
                                  DwarfNewStringAttribute(psProducer, DW_AT_linkage_name, acName));
            if (psFunction->iLabel == -1)
                DwarfAddAttribute(psSub, DwarfNewFlagAttribute(psProducer, DW_AT_main_subprogram));
            DwarfAddAttribute(psSub, DwarfNewUDataAttribute(psProducer, DW_AT_decl_file,
                                                            psDebug->uUnitFileIndex));
            DwarfAddAttribute(
                psSub, DwarfNewUDataAttribute(psProducer, DW_AT_decl_line, psFunction->uLine));
            psFunction->psScope = psRoot;
            psFunction->uFileIndex = psDebug->uUnitFileIndex;
            psFunction->psOutOfLineInstance = psSub;
            DwarfAddChild(psRoot, psSub);
        }
        // A separate loop after the subprograms, because SetBlockDebugScope reads each function's
        // psOutOfLineInstance. In other languages the scopes are those BuildDIETree set.
        for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
            for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
                SetBlockDebugScope(psState, psFunc->sCfg.apsAllBlocks[uBlock]);
    }

    // One unit per compile: a second run would replace the first unit in the producer.
    QLU_ASSERT(psState, psProducer->psCompilationUnits == NULL);
    DWARF_COMPILATION_UNIT *psUnit = static_cast<DWARF_COMPILATION_UNIT *>(
        DwarfAlloc(psProducer, sizeof(DWARF_COMPILATION_UNIT)));
    psUnit->uVersion = psProducer->uInfoVersion;
    psUnit->uAddressSize = psProducer->uAddressSize;
    // Offset and length stay unset until the image is laid out.
    psUnit->uOffset = ELF_UNSET;
    psUnit->uLength = ELF_UNSET;
    psUnit->psRoot = psRoot;
    psProducer->psCompilationUnits = psUnit;
    // The group has to exist before the CIE can be added to it.
    psDebug->psFrameGroup = DwarfNewFrameGroup(psProducer);
    DwarfNewDriverCIE(psProducer, psDebug->psFrameGroup);
}
