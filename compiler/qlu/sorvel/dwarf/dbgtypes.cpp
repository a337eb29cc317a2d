/*
 * The entries the back end makes itself for the compile unit of a Uniflex
 * program: base types by the Uniflex format index, the four-channel vector
 * types, arrays of them, the variables that name compiler-made storage, and
 * the file names of the line program. Types that every array or variable
 * refers to are made once and kept.
 */
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "compiler_state.h"
#include "dwarf/tarnikdwarf.h"

// One row supplies the arguments for one call of NewBaseType: GetTypeDIE picks the row by format
// index and passes its three values on unchanged. A size is kept in bits because C10, at 10 bits,
// does not fill whole bytes.
typedef struct _BASE_TYPE_ROW {
    const char *pszName; /* none for the empty type */
    uint32_t uBits;
    uint32_t uEncoding;
} BASE_TYPE_ROW;

/* By format index. F32 keeps encoding 7 (unsigned), as this hardware's debugger tools read it. */
static const BASE_TYPE_ROW g_asBaseTypes[] = {
    /* DEBUG_TYPE_F32 */ {.pszName = "F32", .uBits = 32, .uEncoding = 7},
    /* DEBUG_TYPE_F16 */ {.pszName = "F16", .uBits = 16, .uEncoding = 4},
    /* DEBUG_TYPE_C10 */ {.pszName = "C10", .uBits = 10, .uEncoding = 13},
    /* DEBUG_TYPE_U8 */ {.pszName = "U8", .uBits = 8, .uEncoding = 14},
    /* DEBUG_TYPE_I32 */ {.pszName = "I32", .uBits = 32, .uEncoding = 5},
    /* DEBUG_TYPE_U32 */ {.pszName = "U32", .uBits = 32, .uEncoding = 7},
    /* DEBUG_TYPE_I16 */ {.pszName = "I16", .uBits = 16, .uEncoding = 5},
    /* DEBUG_TYPE_U16 */ {.pszName = "U16", .uBits = 16, .uEncoding = 7},
    /* DEBUG_TYPE_U32_2 */ {.pszName = "U32", .uBits = 32, .uEncoding = 7},
    /* DEBUG_TYPE_I8_UN */ {.pszName = "I8_UN", .uBits = 8, .uEncoding = 5},
    /* DEBUG_TYPE_U8_UN */ {.pszName = "U8_UN", .uBits = 8, .uEncoding = 7},
    /* DEBUG_TYPE_EMPTY */ {.pszName = NULL, .uBits = 0, .uEncoding = 0},
};
// The rows are found by position alone, so a new index needs its row at the same place in the
// table. This check catches a missing or extra row, but not two rows that have changed places.
static_assert(sizeof(g_asBaseTypes) / sizeof(g_asBaseTypes[0]) == DEBUG_TYPE_EMPTY + 1,
              "one row per base-type index");

/* The boolean encoding of the predicate type. */
#define DW_ATE_boolean 2u

// Makes the entry a direct child of the unit's root and hands it back, so that a maker can end
// with a single return. The types and variables made here all pass through it, which keeps them
// side by side under the root.
static DWARF_DIE *AppendToUnit(DEBUG_ENTRIES *psEntries, DWARF_DIE *psDIE)
{
    DwarfAddChild(psEntries->psRoot, psDIE);
    return psDIE;
}

// Builds a fresh entry on each call and does no lookup; GetTypeDIE is what keeps a type from being
// made twice.
static DWARF_DIE *NewBaseType(DEBUG_ENTRIES *psEntries, const char *pszName, uint32_t uBits,
                              uint32_t uEncoding)
{
    DWARF_PRODUCER *psProducer = psEntries->psProducer;
    DWARF_DIE *psDIE = DwarfNewDIE(psProducer, DW_TAG_base_type);
    if (pszName != NULL)
        DwarfAddAttribute(psDIE, DwarfNewStringAttribute(psProducer, DW_AT_name, pszName));
    // Sizes that fill whole bytes are written in bytes and others in bits: F32 gives byte size 4,
    // C10 gives bit size 10. The empty type has 0 bits and so takes the first branch, with byte
    // size 0.
    if (uBits % 8 == 0)
        DwarfAddAttribute(psDIE, DwarfNewUDataAttribute(psProducer, DW_AT_byte_size, uBits / 8));
    else
        DwarfAddAttribute(psDIE, DwarfNewUDataAttribute(psProducer, DW_AT_bit_size, uBits));
    DwarfAddAttribute(psDIE, DwarfNewUDataAttribute(psProducer, DW_AT_encoding, uEncoding));
    return AppendToUnit(psEntries, psDIE);
}

/* An unnamed structure of four channels "r", "g", "b", "a" of one element type. */
static DWARF_DIE *NewVectorType(DEBUG_ENTRIES *psEntries, uint32_t uElementType,
                                uint32_t uElementBytes)
{
    static const char *const apszChannels[4] = {"r", "g", "b", "a"};
    DWARF_PRODUCER *psProducer = psEntries->psProducer;
    // Asking for the element first may create it, so it joins the unit before the structure whose
    // members refer to it. The nested call fills another slot of the type table than the one being
    // made for the vector.
    DWARF_DIE *psElement = GetTypeDIE(psEntries, uElementType);
    DWARF_DIE *psDIE = DwarfNewDIE(psProducer, DW_TAG_structure_type);
    DwarfAddAttribute(psDIE,
                      DwarfNewUDataAttribute(psProducer, DW_AT_byte_size, 4 * uElementBytes));
    // Members lie one element apart. With 4-byte elements the offsets are 0, 4, 8 and 12 in a
    // structure of 16 bytes; with 1-byte elements they are 0, 1, 2 and 3 in 4 bytes. The caller's
    // uElementBytes has to agree with the element type, as nothing here compares them.
    for (uint32_t uChannel = 0; uChannel < 4; uChannel++) {
        DWARF_DIE *psMember = DwarfNewDIE(psProducer, DW_TAG_member);
        DwarfAddAttribute(psMember,
                          DwarfNewStringAttribute(psProducer, DW_AT_name, apszChannels[uChannel]));
        DwarfAddAttribute(psMember, DwarfNewRefAttribute(psProducer, DW_AT_type, psElement));
        DwarfAddAttribute(psMember, DwarfNewUDataAttribute(psProducer, DW_AT_data_member_location,
                                                           uChannel * uElementBytes));
        DwarfAddChild(psDIE, psMember);
    }
    return AppendToUnit(psEntries, psDIE);
}

// Returns the one entry for an index, making it on first use and keeping it in apsTypes. Repeated
// calls give the same pointer, so references from different arrays and variables meet at the same
// type.
DWARF_DIE *GetTypeDIE(DEBUG_ENTRIES *psEntries, uint32_t uIndex)
{
    COMPILER_STATE *psState = psEntries->psProducer->psState;
    QLU_ASSERT(psState, uIndex < DEBUG_TYPE_COUNT);
    DWARF_DIE **ppsCached = &psEntries->apsTypes[uIndex];
    if (*ppsCached != NULL)
        return *ppsCached;

    DWARF_DIE *psDIE;
    switch (uIndex) {
    case DEBUG_TYPE_VEC4_F32:
        psDIE = NewVectorType(psEntries, DEBUG_TYPE_F32, 4);
        break;
    case DEBUG_TYPE_P:
        psDIE = NewBaseType(psEntries, "P", 8, DW_ATE_boolean);
        break;
    case DEBUG_TYPE_VEC4_P:
        psDIE = NewVectorType(psEntries, DEBUG_TYPE_P, 1);
        break;
    // The table ends at DEBUG_TYPE_EMPTY, so an index beyond that needs a case of its own above;
    // otherwise this would read past the last row.
    default: {
        const BASE_TYPE_ROW *psRow = &g_asBaseTypes[uIndex];
        psDIE = NewBaseType(psEntries, psRow->pszName, psRow->uBits, psRow->uEncoding);
        break;
    }
    }
    *ppsCached = psDIE;
    return psDIE;
}

// Makes a new array type on each call, even for the same element type and count, since only the
// types of GetTypeDIE are kept. The length sits in a subrange child whose lower bound is 0 and
// whose index type is the shared U32.
DWARF_DIE *MakeArrayType(DEBUG_ENTRIES *psEntries, DWARF_DIE *psElementType, int32_t iCount)
{
    DWARF_PRODUCER *psProducer = psEntries->psProducer;
    DWARF_DIE *psIndexType = GetTypeDIE(psEntries, DEBUG_TYPE_U32);
    DWARF_DIE *psArray = DwarfNewDIE(psProducer, DW_TAG_array_type);
    DwarfAddAttribute(psArray, DwarfNewRefAttribute(psProducer, DW_AT_type, psElementType));
    DWARF_DIE *psRange = DwarfNewDIE(psProducer, DW_TAG_subrange_type);
    DwarfAddAttribute(psRange, DwarfNewUDataAttribute(psProducer, DW_AT_lower_bound, 0));
    // A count of -1 means the length is not known, and the subrange then carries no count at all.
    // A count of 0 is still written.
    if (iCount != -1)
        DwarfAddAttribute(psRange,
                          DwarfNewUDataAttribute(psProducer, DW_AT_count, (uint32_t)iCount));
    DwarfAddAttribute(psRange, DwarfNewRefAttribute(psProducer, DW_AT_type, psIndexType));
    DwarfAddChild(psArray, psRange);
    return AppendToUnit(psEntries, psArray);
}

DWARF_DIE *MakeVariableDIE(DEBUG_ENTRIES *psEntries, const char *pszName, int32_t iNumber,
                           DWARF_DIE *psType)
{
    DWARF_PRODUCER *psProducer = psEntries->psProducer;
    QLU_ASSERT(psProducer->psState, psEntries->eLang == DW_LANG_ZUL_UniFlex);
    /* At most 99 characters, whatever the caller's name. */
    char szName[100];
    // A number of -1 leaves the name as it is; any other is appended, so "r" with 3 becomes "r3".
    if (iNumber == -1)
        snprintf(szName, sizeof(szName), "%s", pszName);
    else
        snprintf(szName, sizeof(szName), "%s%u", pszName, (uint32_t)iNumber);
    DWARF_DIE *psDIE = DwarfNewDIE(psProducer, DW_TAG_variable);
    DwarfAddAttribute(psDIE, DwarfNewStringAttribute(psProducer, DW_AT_name, szName));
    DwarfAddAttribute(psDIE, DwarfNewRefAttribute(psProducer, DW_AT_type, psType));
    return AppendToUnit(psEntries, psDIE);
}

// Gives the file's number in the list, counted from 1. With "a" and "b" listed, "b" returns 2 and
// "c" is added as 3. Entries that have a directory are counted but never match, since the search
// is for a bare name. New names go to the end, so numbers already handed out stay valid.
uint32_t DwarfFindOrAddName(DEBUG_ENTRIES *psEntries, const char *pszName)
{
    uint32_t uNumber = 1;
    // Walking the links rather than the entries leaves ppsLink at the empty link when the search
    // fails, so the new entry is hooked on there, even when the list was empty.
    DWARF_LINE_FILE **ppsLink = &psEntries->psFiles;
    for (; *ppsLink != NULL; ppsLink = &(*ppsLink)->psNext, uNumber++)
        if ((*ppsLink)->psDir == NULL && strcmp((*ppsLink)->pszName, pszName) == 0)
            return uNumber;
    DWARF_LINE_FILE *psFile =
        static_cast<DWARF_LINE_FILE *>(DwarfAlloc(psEntries->psProducer, sizeof(DWARF_LINE_FILE)));
    psFile->pszName = DwarfStrdup(psEntries->psProducer, pszName);
    *ppsLink = psFile;
    return uNumber;
}

// Releases the file list only; the entries and kept types are not touched. The producer must still
// exist, because the memory goes back through it.
void FreeDebugEntries(DEBUG_ENTRIES *psEntries)
{
    while (psEntries->psFiles != NULL) {
        DWARF_LINE_FILE *psFile = psEntries->psFiles;
        // The head moves on before the entry is released, as psNext cannot be read afterwards. The
        // list ends up empty, so a second call does nothing.
        psEntries->psFiles = psFile->psNext;
        DwarfFree(psEntries->psProducer, psFile->pszName);
        DwarfFree(psEntries->psProducer, psFile);
    }
}
