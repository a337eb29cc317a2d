/*
 * The relocatable ELF file of a compile's debug information: the code in
 * .text, the DWARF sections the producer writes, a symbol table with the
 * section and function symbols, one relocation section per section with
 * relocations, and the string tables, laid out back to back after the ELF
 * header with the section-header table last.
 *
 * The sections are built in the order the DWARF sections depend on each
 * other (line and frame tables, then the lists whose offsets .debug_info
 * refers to, then the abbreviations its entries need), and the file order
 * follows the image's section lists.
 */
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "compiler_state.h"
#include "dwarf/tarnikdwarf.h"

// Turns the producer's debug data and the machine code into one ELF file in memory, with
// WriteDwarfElfFile in charge. Section contents are built first, the line, frame and info data by
// sizing them without a buffer and then writing them into one of that size. Symbols are then
// numbered, relocation sections and string tables added, and sections put in order, each step
// using counts or indexes fixed by the one before. Once file offsets and header links are known, a
// single cursor runs through the caller's buffer, and assertions compare its position with the
// computed sizes.
typedef struct _ELF_CLASS_SIZES {
    uint32_t uHeader;
    uint32_t uProgramHeader;
    uint32_t uSectionHeader;
    uint32_t uSymbol;
    uint32_t uRela;
} ELF_CLASS_SIZES;

// These sizes have to equal what the writers below put out. A 64-bit symbol is 4 + 1 + 1 + 2 + 8 +
// 8 = 24 bytes and a relocation is three 8-byte fields, 24 bytes.
static const ELF_CLASS_SIZES g_sElf64Sizes = {
    .uHeader = 64, .uProgramHeader = 56, .uSectionHeader = 64, .uSymbol = 24, .uRela = 24};
// With 4-byte addresses a symbol is 4 + 4 + 4 + 1 + 1 + 2 = 16 bytes and a relocation 3 * 4 = 12.
static const ELF_CLASS_SIZES g_sElf32Sizes = {
    .uHeader = 52, .uProgramHeader = 32, .uSectionHeader = 40, .uSymbol = 16, .uRela = 12};

/* The largest section count and index the header fields hold themselves. */
#define ELF_SHN_LORESERVE_LIMIT 0xFEFFu
// Put in the header's string table index when the real one is too large, which tells a reader to
// take it from the link field of the null section.
#define ELF_SHN_XINDEX 0xFFFFu

// Class 1 is 32-bit ELF. Any other value is handled as 64-bit, in step with the b32 test in
// WriteSectionContents.
static const ELF_CLASS_SIZES *ClassSizes(const ELF_IMAGE *psImage)
{
    return psImage->uClass == 1 ? &g_sElf32Sizes : &g_sElf64Sizes;
}

// With a null cursor nothing is written and just the size is returned, which lets the same code
// measure and write. Data encoding 2 is big-endian: 0x1234 is stored as 12 34 there and as 34 12
// otherwise.
static uint32_t ElfWrite16(const ELF_WRITER *psWriter, uint8_t **ppuCursor, uint16_t uValue)
{
    if (*ppuCursor != NULL) {
        bool bBig = psWriter->psImage->uData == 2;
        (*ppuCursor)[0] = (uint8_t)(bBig ? uValue >> 8 : uValue);
        (*ppuCursor)[1] = (uint8_t)(bBig ? uValue : uValue >> 8);
        *ppuCursor += 2;
    }
    return 2;
}

// Unlike ElfWrite16 this has no sizing mode, so the cursor must point into a real buffer.
static void WriteByte(uint8_t **ppuCursor, uint8_t uValue)
{
    *(*ppuCursor)++ = uValue;
}

static uint32_t CountRelocs(const ELF_SECTION *psSection)
{
    uint32_t uCount = 0;
    for (const DWARF_RELOC *psReloc = psSection->sRelocs.psHead; psReloc != NULL;
         psReloc = psReloc->psNext)
        uCount++;
    return uCount;
}

/* Sizes every item with a null cursor, then writes them into one buffer of that size. */
static uint8_t *WriteLineSection(DWARF_PRODUCER *psProducer, uint32_t *puSize,
                                 DWARF_RELOC_LIST *psRelocs)
{
    // The sizing pass hands over no relocation list, so relocations are recorded once, by the
    // second pass.
    uint32_t uSize = 0;
    for (DWARF_LINE_PROGRAM *psProgram = psProducer->psLinePrograms; psProgram != NULL;
         psProgram = psProgram->psNext) {
        // The program's place in the section is kept in the program itself: if the first takes 100
        // bytes, the second gets offset 100.
        psProgram->uOffset = uSize;
        uSize += DwarfWriteLineProgram(psProducer, NULL, NULL, psProgram);
    }
    uint8_t *puData =
        uSize != 0 ? static_cast<uint8_t *>(ElfAlloc(psProducer->psWriter, uSize)) : NULL;
    uint8_t *puCursor = puData;
    uint32_t uWritten = 0;
    for (DWARF_LINE_PROGRAM *psProgram = psProducer->psLinePrograms; psProgram != NULL;
         psProgram = psProgram->psNext) {
        psProgram->uOffset = uWritten;
        uWritten += DwarfWriteLineProgram(psProducer, &puCursor, psRelocs, psProgram);
    }
    // Both passes must come to the same size. A longer second pass would have run past the buffer.
    QLU_ASSERT(psProducer->psState, uWritten == uSize);
    *puSize = uSize;
    return puData;
}

/* The compile's one call-frame group: its CIE offsets run from the section's start. */
static uint8_t *WriteFrameSection(DWARF_PRODUCER *psProducer, uint32_t *puSize,
                                  DWARF_RELOC_LIST *psRelocs)
{
    DWARF_FRAME_GROUP *psGroup = psProducer->psFrameGroups;
    *puSize = 0;
    // The size is set to zero before the early returns, so the caller can file an empty section
    // without a special case.
    if (psGroup == NULL)
        return NULL;
    // The entries are written as if the group began at offset 0 of the section, which holds for a
    // single group.
    QLU_ASSERT(psProducer->psState, psGroup->psNext == NULL);
    uint32_t uSize =
        DwarfWriteFrameEntries(psProducer, NULL, NULL, psGroup->psCIEs, psGroup->psFDEs);
    if (uSize == 0)
        return NULL;
    uint8_t *puData = static_cast<uint8_t *>(ElfAlloc(psProducer->psWriter, uSize));
    uint8_t *puCursor = puData;
    uint32_t uWritten =
        DwarfWriteFrameEntries(psProducer, &puCursor, psRelocs, psGroup->psCIEs, psGroup->psFDEs);
    QLU_ASSERT(psProducer->psState, uWritten == uSize);
    *puSize = uSize;
    return puData;
}

// Each unit is told where it starts in the section, which is the size of the units before it. That
// makes the sizing pass and the writing pass see the same start offsets.
static uint8_t *WriteInfoSection(DWARF_PRODUCER *psProducer, uint32_t *puSize,
                                 DWARF_RELOC_LIST *psRelocs)
{
    uint32_t uSize = 0;
    for (DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits; psUnit != NULL;
         psUnit = psUnit->psNext)
        uSize += DwarfWriteCompilationUnit(psProducer, NULL, NULL, psUnit, uSize);
    uint8_t *puData =
        uSize != 0 ? static_cast<uint8_t *>(ElfAlloc(psProducer->psWriter, uSize)) : NULL;
    uint8_t *puCursor = puData;
    uint32_t uWritten = 0;
    for (DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits; psUnit != NULL;
         psUnit = psUnit->psNext)
        uWritten += DwarfWriteCompilationUnit(psProducer, &puCursor, psRelocs, psUnit, uWritten);
    QLU_ASSERT(psProducer->psState, uWritten == uSize);
    *puSize = uSize;
    return puData;
}

// Files finished contents as a section of the image. The data pointer is stored without a copy, so
// the caller must not reuse the buffer. The section symbol is made on request, for sections that
// need one as a relocation target.
static ELF_SECTION *FileDataSection(DWARF_PRODUCER *psProducer, const char *pszName,
                                    uint8_t *puData, uint32_t uSize, DWARF_RELOC_LIST *psRelocs,
                                    ELF_SYMBOL **ppsSymbol)
{
    ELF_WRITER *psWriter = psProducer->psWriter;
    ELF_SECTION *psSection =
        ElfNewSection(psWriter, pszName, ELF_SHT_PROGBITS, 0, 0, uSize, 0, 0, psProducer->psSymtab);
    psSection->puContents = puData;
    // This copies the list's ends, not its nodes, so the nodes now belong to the section. The
    // caller has to start the next section with an empty list, or two sections would share them.
    psSection->sRelocs = *psRelocs;
    ElfAddSection(psWriter->psImage, psSection);
    if (ppsSymbol != NULL) {
        *ppsSymbol = ElfNewSymbol(psWriter, pszName, psSection, 0, ELF_STB_LOCAL, ELF_STT_SECTION);
        ElfAddSymbol(psProducer->psSymtab, *ppsSymbol);
    }
    return psSection;
}

/* A stable merge sort of location lists by their offset words. */
static DWARF_LOC_LIST *SortLocListsByKey(DWARF_LOC_LIST *psList, uint32_t uCount)
{
    if (uCount < 2)
        return psList;
    // Finds the last node of the first half. With 5 lists the halves have 2 and 3, so the loop
    // takes no step for u below 1 and one step for u = 1 only when the half is longer than that;
    // here psSecond moves once.
    DWARF_LOC_LIST *psSecond = psList;
    for (uint32_t u = 1; u < uCount / 2; u++)
        psSecond = psSecond->psNext;
    DWARF_LOC_LIST *psRest = psSecond->psNext;
    // The first half must be cut off here, since the merge below stops at a null link and not at a
    // count.
    psSecond->psNext = NULL;
    DWARF_LOC_LIST *psA = SortLocListsByKey(psList, uCount / 2);
    DWARF_LOC_LIST *psB = SortLocListsByKey(psRest, uCount - uCount / 2);
    DWARF_LOC_LIST *psHead = NULL, **ppsTail = &psHead;
    while (psA != NULL && psB != NULL) {
        // The second half gives the next list only if its key is strictly smaller. Equal keys come
        // from the first half, which is what makes the sort stable.
        DWARF_LOC_LIST **ppsFrom = psB->uOffset < psA->uOffset ? &psB : &psA;
        *ppsTail = *ppsFrom;
        // The tail is moved before the chosen half steps on, while *ppsFrom is still the node just
        // added. The other way round it would point into the following node.
        ppsTail = &(*ppsFrom)->psNext;
        *ppsFrom = (*ppsFrom)->psNext;
    }
    *ppsTail = psA != NULL ? psA : psB;
    return psHead;
}

/* Orders a unit's location lists by the numbers the walk over its entries gave them; lists no
 * entry refers to keep the largest key and go last. */
static void SortUnitLocLists(DWARF_PRODUCER *psProducer, DWARF_COMPILATION_UNIT *psUnit)
{
    // At this stage uOffset serves as a sort key. All lists are marked unset first, so a list that
    // the walk does not reach keeps that mark.
    uint32_t uCount = 0;
    for (DWARF_LOC_LIST *psList = psUnit->psLocLists; psList != NULL; psList = psList->psNext) {
        psList->uOffset = ELF_UNSET;
        uCount++;
    }
    // The count starts anew in each unit, because lists are compared just with others of the same
    // unit.
    uint32_t uCounter = 0;
    DwarfWalkDIEs(psProducer, psUnit->psRoot, DwarfNumberLocListRefs, &uCounter);
    psUnit->psLocLists = SortLocListsByKey(psUnit->psLocLists, uCount);
}

// Gives symbols their final indexes, which the relocation entries refer to, so it has to run after
// the last symbol is added and before any contents are written.
static void NumberSymbols(const ELF_WRITER *psWriter, ELF_SECTION *psSymtab)
{
    // ELF reserves symbol 0 as a null symbol. It is linked in directly at the head, so that it
    // gets index 0 below.
    ELF_SYMBOL *psNull = ElfNewSymbol(const_cast<ELF_WRITER *>(psWriter), NULL, NULL, 0, 0, 0);
    psNull->uType = 0;
    psNull->psNext = psSymtab->psSymbols;
    psSymtab->psSymbols = psNull;

    uint32_t uIndex = 0, uLastLocal = 0;
    for (ELF_SYMBOL *psSymbol = psSymtab->psSymbols; psSymbol != NULL;
         psSymbol = psSymbol->psNext) {
        psSymbol->uIndex = uIndex;
        if (psSymbol->uBinding == ELF_STB_LOCAL)
            uLastLocal = uIndex;
        uIndex++;
    }
    // The info field of a symbol table is one more than the index of the last local symbol. With
    // the null symbol and two section symbols followed by a global function, the last local index
    // is 2 and the field is 3.
    psSymtab->uInfo = uLastLocal + 1;
    psSymtab->uEntrySize = ClassSizes(psWriter->psImage)->uSymbol;
    psSymtab->uSize = psSymtab->uEntrySize * uIndex;
}

// Adds a relocation section for each section of the list that has relocations. Its size follows
// from their number, so all of them must be recorded by now.
static void MakeRelocSections(ELF_WRITER *psWriter)
{
    ELF_IMAGE *psImage = psWriter->psImage;
    const uint32_t uEntrySize = ClassSizes(psImage)->uRela;
    for (ELF_SECTION *psTarget = psImage->apsLists[ELF_LIST_OTHER]; psTarget != NULL;
         psTarget = psTarget->psNext) {
        // The second test keeps a section that already has a relocation section from getting
        // another.
        if (psTarget->sRelocs.psHead == NULL || psTarget->psRelocSection != NULL)
            continue;
        char szName[64];
        snprintf(szName, sizeof(szName), ".rela%s", psTarget->pszName);
        uint32_t uCount = CountRelocs(psTarget);
        // No contents are stored for it. WriteSectionContents makes the entries from the target's
        // own list, found through psInfoSection.
        ELF_SECTION *psRela =
            ElfNewSection(psWriter, szName, ELF_SHT_RELA, 0, 0, (uint64_t)uEntrySize * uCount, 0,
                          uEntrySize, psTarget->psLinked);
        psRela->psInfoSection = psTarget;
        psTarget->psRelocSection = psRela;
        ElfAddSection(psImage, psRela);
    }
}

static void MakeStringTables(ELF_WRITER *psWriter)
{
    ELF_IMAGE *psImage = psWriter->psImage;
    ELF_STRTAB sSectionNames = {NULL, 0, 0}, sSymbolNames = {NULL, 0, 0};
    // The empty string goes in first so that offset 0 is the empty name, as ELF expects for things
    // without a name.
    ElfStrtabAdd(psWriter, &sSectionNames, "");
    ElfStrtabAdd(psWriter, &sSymbolNames, "");

    // ElfNextSectionList runs before each test of the loop, so an empty or finished list leads on
    // to the next one instead of ending the walk.
    ELF_SECTION_ITER sIter = {psImage, 0, psImage->apsLists[0]};
    for (ElfNextSectionList(&sIter); sIter.psSection != NULL;
         sIter.psSection = sIter.psSection->psNext, ElfNextSectionList(&sIter)) {
        ELF_SECTION *psSection = sIter.psSection;
        if (psSection->pszName != NULL)
            psSection->uNameOffset = ElfStrtabAdd(psWriter, &sSectionNames, psSection->pszName);
        if (psSection->uType == ELF_SHT_SYMTAB)
            for (ELF_SYMBOL *psSymbol = psSection->psSymbols; psSymbol != NULL;
                 psSymbol = psSymbol->psNext)
                psSymbol->uNameOffset = ElfStrtabAdd(
                    psWriter, &sSymbolNames, psSymbol->pszName != NULL ? psSymbol->pszName : "");
    }

    ELF_SECTION *psStrtab = NULL;
    // A length of 1 is just the terminator of the empty string, meaning that no symbol has a name.
    // The table is then left out and the symbol table's link becomes 0.
    if (sSymbolNames.uLength > 1) {
        // The string table sections are made after the loop has collected the names, so theirs
        // have to be added by hand.
        uint32_t uName = ElfStrtabAdd(psWriter, &sSectionNames, ".strtab");
        psStrtab = ElfAddStrtabSection(psWriter, psImage, ".strtab", uName, &sSymbolNames);
    }
    if (sSectionNames.uLength > 1) {
        // The table's own name must be in it before it is filed, since its contents and size are
        // taken from sSectionNames at that point.
        uint32_t uName = ElfStrtabAdd(psWriter, &sSectionNames, ".shstrtab");
        psImage->psShStrTab =
            ElfAddStrtabSection(psWriter, psImage, ".shstrtab", uName, &sSectionNames);
    }
    ElfFree(psWriter, sSectionNames.puData);
    ElfFree(psWriter, sSymbolNames.puData);

    // Symbol tables could not be linked earlier, because the section with their names has only now
    // been made.
    for (ELF_SECTION *psSymtab = psImage->apsLists[ELF_LIST_SYMTAB]; psSymtab != NULL;
         psSymtab = psSymtab->psNext)
        if (psSymtab->uType == ELF_SHT_SYMTAB)
            psSymtab->psLinked = psStrtab;
}

/* The file order: a null section, the other sections, string tables, symbol tables, relocation
 * sections. Returns the section count; *ppsNull is the null section. */
static uint32_t OrderSections(ELF_WRITER *psWriter, ELF_SECTION **ppsNull)
{
    // Runs after the last section is added, since the indexes it hands out are used in links,
    // symbols and the file header.
    ELF_IMAGE *psImage = psWriter->psImage;
    // Kept out of the image's lists and reached through *ppsNull alone, which is why the caller
    // has to free it separately.
    ELF_SECTION *psNull = ElfNewSection(psWriter, NULL, ELF_SHT_NULL, 0, 0, 0, 0, 0, NULL);
    static const uint32_t auOrder[] = {ELF_LIST_OTHER, ELF_LIST_STRTAB, ELF_LIST_SYMTAB,
                                       ELF_LIST_RELOC};
    ELF_SECTION *psLast = psNull;
    uint32_t uCount = 1;
    psNull->uIndex = 0;
    for (uint32_t uList : auOrder)
        for (ELF_SECTION *psSection = psImage->apsLists[uList]; psSection != NULL;
             psSection = psSection->psNext) {
            // The file order has a link of its own, so the per-kind lists joined through psNext
            // stay as they are.
            psLast->psNextInOrder = psSection;
            psLast = psSection;
            psSection->uIndex = uCount++;
        }
    psLast->psNextInOrder = NULL;
    *ppsNull = psNull;
    return uCount;
}

// Turns section pointers into the index numbers stored in the headers, and therefore needs the
// indexes from OrderSections.
static void SetHeaderLinks(ELF_SECTION *psFirst)
{
    for (ELF_SECTION *psSection = psFirst; psSection != NULL;
         psSection = psSection->psNextInOrder) {
        switch (psSection->uType) {
        case ELF_SHT_RELA:
        case ELF_SHT_REL:
            // A relocation section links to its symbol table and names the section it applies to
            // in the info field.
            psSection->uLink = psSection->psLinked != NULL ? psSection->psLinked->uIndex : 0;
            psSection->uInfo =
                psSection->psInfoSection != NULL ? psSection->psInfoSection->uIndex : 0;
            break;
        case ELF_SHT_SYMTAB:
        case ELF_SHT_DYNSYM:
        case ELF_SHT_DYNAMIC:
        case ELF_SHT_HASH:
        case ELF_SHT_GROUP:
        case ELF_SHT_SYMTAB_SHNDX:
            // The info field is left alone here, because NumberSymbols has already stored the
            // local symbol limit in it.
            psSection->uLink = psSection->psLinked != NULL ? psSection->psLinked->uIndex : 0;
            break;
        default:
            // This also covers the null section, so values that the caller stores in its link
            // field have to be set after this function.
            psSection->uLink = 0;
            psSection->uInfo = 0;
            break;
        }
    }
}

// Writes a section at the cursor and has to advance it by exactly uSize, or all later file offsets
// would be off. Symbol and relocation sections are made from their lists here, others are copied.
static void WriteSectionContents(const ELF_WRITER *psWriter, uint8_t **ppuCursor,
                                 const ELF_SECTION *psSection)
{
    const bool b32 = psWriter->psImage->uClass == 1;
    switch (psSection->uType) {
    case ELF_SHT_NULL:
    case ELF_SHT_NOBITS:
        // These types take no bytes in the file, in step with the loop in WriteDwarfElfFile that
        // adds up the offsets.
        return;
    case ELF_SHT_SYMTAB:
    case ELF_SHT_DYNSYM:
        for (const ELF_SYMBOL *psSymbol = psSection->psSymbols; psSymbol != NULL;
             psSymbol = psSymbol->psNext) {
            // Binding goes in the upper four bits and type in the lower four: a global function is
            // 1 * 16 + 2 = 0x12.
            uint8_t uInfo = (uint8_t)(psSymbol->uBinding * 16 + (psSymbol->uType & 15));
            uint16_t uShndx = (uint16_t)(psSymbol->psSection != NULL ? psSymbol->psSection->uIndex
                                                                     : psSymbol->uSectionIndex);
            ElfWrite32(psWriter, ppuCursor, psSymbol->uNameOffset);
            // Both classes store the same fields in a different order: 32-bit symbols have value
            // and size before the info byte, 64-bit ones after the section index.
            if (b32) {
                ElfWrite32(psWriter, ppuCursor, (uint32_t)psSymbol->uValue);
                ElfWrite32(psWriter, ppuCursor, (uint32_t)psSymbol->uSize);
                WriteByte(ppuCursor, uInfo);
                WriteByte(ppuCursor, 0);
                ElfWrite16(psWriter, ppuCursor, uShndx);
            } else {
                WriteByte(ppuCursor, uInfo);
                WriteByte(ppuCursor, 0);
                ElfWrite16(psWriter, ppuCursor, uShndx);
                ElfWriteAddr(psWriter, ppuCursor, psSymbol->uValue);
                ElfWriteAddr(psWriter, ppuCursor, psSymbol->uSize);
            }
        }
        return;
    case ELF_SHT_RELA:
    case ELF_SHT_REL:
        for (const DWARF_RELOC *psReloc = psSection->psInfoSection->sRelocs.psHead; psReloc != NULL;
             psReloc = psReloc->psNext) {
            uint64_t uSymbol = psReloc->psSymbol != NULL ? psReloc->psSymbol->uIndex : 0;
            ElfWriteAddr(psWriter, ppuCursor, psReloc->uOffset);
            // The symbol index and the relocation type share one field. Symbol 3 with type 1 is
            // 0x301 in 32-bit files, where the type has 8 bits, and 0x300000001 in 64-bit files,
            // where it has 32.
            ElfWriteAddr(psWriter, ppuCursor,
                         b32 ? (uSymbol << 8) + (psReloc->uType & 255)
                             : (uSymbol << 32) + psReloc->uType);
            if (psSection->uType == ELF_SHT_RELA)
                ElfWriteAddr(psWriter, ppuCursor, psReloc->uAddend);
        }
        return;
    default:
        // An empty section may have no contents pointer, so the copy is skipped for size zero.
        if (psSection->uSize != 0)
            memcpy(*ppuCursor, psSection->puContents, psSection->uSize);
        *ppuCursor += psSection->uSize;
        return;
    }
}

// Four fields are always 4 bytes wide and six have the width of an address, which gives 10 * 4 =
// 40 bytes in a 32-bit file and 4 * 4 + 6 * 8 = 64 in a 64-bit one.
static void WriteSectionHeader(const ELF_WRITER *psWriter, uint8_t **ppuCursor,
                               const ELF_SECTION *psSection)
{
    ElfWrite32(psWriter, ppuCursor, psSection->pszName != NULL ? psSection->uNameOffset : 0);
    ElfWrite32(psWriter, ppuCursor, psSection->uType);
    ElfWriteAddr(psWriter, ppuCursor, psSection->uFlags);
    ElfWriteAddr(psWriter, ppuCursor, psSection->uAddress);
    ElfWriteAddr(psWriter, ppuCursor, psSection->uFileOffset);
    ElfWriteAddr(psWriter, ppuCursor, psSection->uSize);
    ElfWrite32(psWriter, ppuCursor, psSection->uLink);
    ElfWrite32(psWriter, ppuCursor, psSection->uInfo);
    ElfWriteAddr(psWriter, ppuCursor, psSection->uAlign);
    ElfWriteAddr(psWriter, ppuCursor, psSection->uEntrySize);
}

uint8_t *WriteDwarfElfFile(DWARF_PRODUCER *psProducer, const uint8_t *puCode, uint32_t uCodeSize,
                           const ELF_FUNCTION_SYMBOL *asFunctions, uint32_t uNumFunctions,
                           PFN_DWARF_ALLOC pfnAlloc, void *pvAllocUser, uint64_t *puSize)
{
    ELF_WRITER *psWriter = psProducer->psWriter;
    ELF_IMAGE *psImage = psWriter->psImage;
    const ELF_CLASS_SIZES *psSizes = ClassSizes(psImage);

    // Made first because the sections below are created with a reference to it. Its size and info
    // stay zero until NumberSymbols fills them in.
    psProducer->psSymtab = ElfNewSection(psWriter, ".symtab", ELF_SHT_SYMTAB, 0, 0, 0, 1, 0, NULL);
    ElfAddSection(psImage, psProducer->psSymtab);

    ELF_SECTION *psText =
        ElfNewSection(psWriter, ".text", ELF_SHT_PROGBITS, ELF_SHF_ALLOC | ELF_SHF_EXECINSTR, 0,
                      uCodeSize, 1, 0, psProducer->psSymtab);
    // The section gets its own copy of the code, so puCode stays with the caller.
    if (uCodeSize != 0) {
        psText->puContents = static_cast<uint8_t *>(ElfAlloc(psWriter, uCodeSize));
        memcpy(psText->puContents, puCode, uCodeSize);
    }
    ElfAddSection(psImage, psText);
    // Stored in the producer before the DWARF writers run, since they get the producer and not the
    // section.
    psProducer->psTextSymbol =
        ElfNewSymbol(psWriter, ".text", psText, 0, ELF_STB_LOCAL, ELF_STT_SECTION);
    ElfAddSymbol(psProducer->psSymtab, psProducer->psTextSymbol);

    uint32_t uSize;
    DWARF_RELOC_LIST sRelocs = {NULL, NULL};
    uint8_t *puData = WriteLineSection(psProducer, &uSize, &sRelocs);
    FileDataSection(psProducer, ".debug_line", puData, uSize, &sRelocs, &psProducer->psLineSymbol);

    // Starts an empty list, as the nodes of the last one now belong to .debug_line.
    sRelocs = {NULL, NULL};
    puData = WriteFrameSection(psProducer, &uSize, &sRelocs);
    FileDataSection(psProducer, ".debug_frame", puData, uSize, &sRelocs, NULL);

    // The lists have to be in their final order before the two calls below write them.
    for (DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits; psUnit != NULL;
         psUnit = psUnit->psNext)
        SortUnitLocLists(psProducer, psUnit);
    DwarfWriteListSection(psProducer, true);
    DwarfWriteListSection(psProducer, false);
    // One counter runs through all the units here, unlike the one in SortUnitLocLists, which
    // starts again for each unit.
    uint32_t uCounter = 0;
    for (DWARF_COMPILATION_UNIT *psUnit = psProducer->psCompilationUnits; psUnit != NULL;
         psUnit = psUnit->psNext)
        DwarfWalkDIEs(psProducer, psUnit->psRoot, DwarfFixForwardRefs, &uCounter);
    DwarfWriteAbbrevSection(psProducer);

    sRelocs = {NULL, NULL};
    puData = WriteInfoSection(psProducer, &uSize, &sRelocs);
    FileDataSection(psProducer, ".debug_info", puData, uSize, &sRelocs, NULL);

    // Function symbols are added after the section symbols, and the null symbol is put in front of
    // them all by NumberSymbols.
    for (uint32_t uFunc = 0; uFunc < uNumFunctions; uFunc++) {
        const ELF_FUNCTION_SYMBOL *psFunc = &asFunctions[uFunc];
        ElfAddSymbol(psProducer->psSymtab,
                     ElfNewSymbol(psWriter, psFunc->pszName, psText, psFunc->uStart,
                                  psFunc->bExternal ? ELF_STB_GLOBAL : ELF_STB_LOCAL,
                                  ELF_STT_FUNC));
    }
    // The order is fixed: relocation sections must exist before MakeStringTables collects the
    // section names, and no section may be added once OrderSections has counted them.
    NumberSymbols(psWriter, psProducer->psSymtab);
    MakeRelocSections(psWriter);
    MakeStringTables(psWriter);

    ELF_SECTION *psNull;
    uint32_t uNumSections = OrderSections(psWriter, &psNull);
    // Sections follow the file header without gaps. In a 64-bit file a .text of 100 bytes starts
    // at 64 and the next section at 164. A section without file bytes gets an offset but does not
    // move the next one.
    uint64_t uOffset = psSizes->uHeader;
    for (ELF_SECTION *psSection = psNull; psSection != NULL; psSection = psSection->psNextInOrder) {
        psSection->uFileOffset = psSection == psNull ? 0 : uOffset;
        if (psSection->uType != ELF_SHT_NULL && psSection->uType != ELF_SHT_NOBITS)
            uOffset += psSection->uSize;
    }
    SetHeaderLinks(psNull);
    const uint64_t uSectionHeaders = uOffset;
    const uint64_t uFileSize = uSectionHeaders + (uint64_t)uNumSections * psSizes->uSectionHeader;

    uint32_t uShStrIndex = psImage->psShStrTab != NULL ? psImage->psShStrTab->uIndex : 0;
    uint16_t uCountField = (uint16_t)uNumSections, uShStrField = (uint16_t)uShStrIndex;
    // The count field has 16 bits and its upper values are reserved. With 65280 sections the field
    // becomes 0 and the size field of the null section holds the real count.
    if (uNumSections > ELF_SHN_LORESERVE_LIMIT) {
        uCountField = 0;
        psNull->uSize = uNumSections;
    }
    // Has to come after SetHeaderLinks, which would reset the null section's link to zero.
    if (uShStrIndex > ELF_SHN_LORESERVE_LIMIT) {
        uShStrField = ELF_SHN_XINDEX;
        psNull->uLink = uShStrIndex;
    }

    // The image comes from the caller's allocator and belongs to the caller, unlike the section
    // data, which comes from the writer.
    uint8_t *puImage = static_cast<uint8_t *>(pfnAlloc(pvAllocUser, uFileSize));
    if (puImage == NULL) {
        /* No reader may see a size without its data. */
        *puSize = 0;
        FreeElfSection(psWriter, psNull);
        return NULL;
    }
    uint8_t *puCursor = puImage;
    static const uint8_t auMagic[4] = {0x7F, 'E', 'L', 'F'};
    memcpy(puCursor, auMagic, sizeof(auMagic));
    puCursor += 4;
    WriteByte(&puCursor, psImage->uClass);
    WriteByte(&puCursor, psImage->uData);
    WriteByte(&puCursor, psImage->uVersion);
    WriteByte(&puCursor, psImage->uOsAbi);
    WriteByte(&puCursor, psImage->uAbiVersion);
    // Zeros fill the identification bytes up to their fixed length of 16.
    while (puCursor < puImage + 16)
        WriteByte(&puCursor, 0);
    ElfWrite16(psWriter, &puCursor, psImage->uFileType);
    ElfWrite16(psWriter, &puCursor, psImage->uMachine);
    ElfWrite32(psWriter, &puCursor, psImage->uVersion);
    ElfWriteAddr(psWriter, &puCursor, psImage->uEntry);
    // The program header offset is zero, as is the count further down, because a relocatable file
    // has no segments.
    ElfWriteAddr(psWriter, &puCursor, 0);
    ElfWriteAddr(psWriter, &puCursor, uSectionHeaders);
    ElfWrite32(psWriter, &puCursor, psImage->uFlags);
    ElfWrite16(psWriter, &puCursor, (uint16_t)psSizes->uHeader);
    ElfWrite16(psWriter, &puCursor, (uint16_t)psSizes->uProgramHeader);
    ElfWrite16(psWriter, &puCursor, 0);
    ElfWrite16(psWriter, &puCursor, (uint16_t)psSizes->uSectionHeader);
    ElfWrite16(psWriter, &puCursor, uCountField);
    ElfWrite16(psWriter, &puCursor, uShStrField);
    // Guards the section offsets, which were computed on the assumption that the header takes
    // exactly this many bytes.
    QLU_ASSERT(psProducer->psState, puCursor == puImage + psSizes->uHeader);

    // Contents are written in the same order in which the offsets were added up, so the cursor
    // meets each uFileOffset without a seek.
    for (ELF_SECTION *psSection = psNull; psSection != NULL; psSection = psSection->psNextInOrder)
        WriteSectionContents(psWriter, &puCursor, psSection);
    for (ELF_SECTION *psSection = psNull; psSection != NULL; psSection = psSection->psNextInOrder)
        WriteSectionHeader(psWriter, &puCursor, psSection);
    // Checks at the end that contents and headers together filled the buffer exactly.
    QLU_ASSERT(psProducer->psState, puCursor == puImage + uFileSize);

    // Freed on success as on failure, since no list of the image holds the null section.
    FreeElfSection(psWriter, psNull);
    *puSize = uFileSize;
    return puImage;
}
