/*
 * The in-memory ELF object model the debug sections are filed into:
 * sections grouped by kind in four lists, symbols with the locals ahead of
 * the others, and string tables that share the tails of longer names.
 */
#include <string.h>

#include "dwarf/tarnikdwarf.h"

// The functions here write to the returned block at once without testing it, so pfnAlloc has to
// return usable memory; its bytes count as uninitialized until the caller fills them.
void *ElfAlloc(ELF_WRITER *psWriter, uint64_t uSize)
{
    return psWriter->pfnAlloc(psWriter->pvUser, uSize);
}

void ElfFree(ELF_WRITER *psWriter, void *pv)
{
    if (pv != NULL)
        psWriter->pfnFree(psWriter->pvUser, pv);
}

char *ElfStrdup(ELF_WRITER *psWriter, const char *pszString)
{
    size_t uLength = strlen(pszString) + 1;
    char *pszCopy = static_cast<char *>(ElfAlloc(psWriter, uLength));
    memcpy(pszCopy, pszString, uLength);
    return pszCopy;
}

// The section keeps its own copy of the name, which FreeElfSection releases, while psLinked stays
// a borrowed pointer. The new section is in no list until ElfAddSection files it.
ELF_SECTION *ElfNewSection(ELF_WRITER *psWriter, const char *pszName, uint32_t uType,
                           uint64_t uFlags, uint64_t uFileOffset, uint64_t uSize, uint64_t uAlign,
                           uint64_t uEntrySize, ELF_SECTION *psLinked)
{
    ELF_SECTION *psSection = static_cast<ELF_SECTION *>(ElfAlloc(psWriter, sizeof(ELF_SECTION)));
    memset(psSection, 0, sizeof(*psSection));
    psSection->pszName = pszName != NULL ? ElfStrdup(psWriter, pszName) : NULL;
    // A named section waits for its place in a string table, whereas an unnamed one can take
    // offset 0 at once, the empty string that opens an ELF string table.
    psSection->uNameOffset = pszName != NULL ? ELF_UNSET : 0;
    psSection->uIndex = ELF_UNSET;
    psSection->uType = uType;
    psSection->uFlags = uFlags;
    psSection->uFileOffset = uFileOffset;
    psSection->uSize = uSize;
    psSection->uAlign = uAlign;
    psSection->uEntrySize = uEntrySize;
    psSection->psLinked = psLinked;
    return psSection;
}

static uint32_t SectionList(uint32_t uType)
{
    switch (uType) {
    case ELF_SHT_SYMTAB:
    case ELF_SHT_DYNSYM:
        return ELF_LIST_SYMTAB;
    case ELF_SHT_STRTAB:
        return ELF_LIST_STRTAB;
    case ELF_SHT_RELA:
    case ELF_SHT_REL:
        return ELF_LIST_RELOC;
    default:
        return ELF_LIST_OTHER;
    }
}

// Pushes at the head, so each list runs from the newest section to the oldest. From here on
// FreeElfImage releases the section.
void ElfAddSection(ELF_IMAGE *psImage, ELF_SECTION *psSection)
{
    ELF_SECTION **ppsHead = &psImage->apsLists[SectionList(psSection->uType)];
    psSection->psNext = *ppsHead;
    *ppsHead = psSection;
}

ELF_SYMBOL *ElfNewSymbol(ELF_WRITER *psWriter, const char *pszName, ELF_SECTION *psSection,
                         uint64_t uValue, uint32_t uBinding, uint32_t uType)
{
    ELF_SYMBOL *psSymbol = static_cast<ELF_SYMBOL *>(ElfAlloc(psWriter, sizeof(ELF_SYMBOL)));
    memset(psSymbol, 0, sizeof(*psSymbol));
    psSymbol->uIndex = ELF_UNSET;
    psSymbol->uNameOffset = ELF_UNSET;
    psSymbol->pszName = pszName != NULL ? ElfStrdup(psWriter, pszName) : NULL;
    psSymbol->psSection = psSection;
    psSymbol->uValue = uValue;
    psSymbol->uBinding = uBinding;
    psSymbol->uType = uType;
    return psSymbol;
}

// A local goes to the head; any other symbol goes right behind the leading locals. Adding local a,
// global g, local b, global h gives b, a, h, g. ELF requires the locals first in a symbol table.
void ElfAddSymbol(ELF_SECTION *psSymtab, ELF_SYMBOL *psSymbol)
{
    ELF_SYMBOL **ppsLink = &psSymtab->psSymbols;
    if (psSymbol->uBinding != ELF_STB_LOCAL)
        while (*ppsLink != NULL && (*ppsLink)->uBinding == ELF_STB_LOCAL)
            ppsLink = &(*ppsLink)->psNext;
    psSymbol->psNext = *ppsLink;
    *ppsLink = psSymbol;
}

uint32_t ElfStrtabAdd(ELF_WRITER *psWriter, ELF_STRTAB *psStrtab, const char *pszString)
{
    if (psStrtab->puData == NULL) {
        psStrtab->uCapacity = 512;
        psStrtab->puData = static_cast<uint8_t *>(ElfAlloc(psWriter, psStrtab->uCapacity));
        // The first byte is a zero, so offset 0 is the empty string and real names start at 1.
        psStrtab->puData[0] = 0;
        psStrtab->uLength = 1;
    }
    // Counting the zero lets a match succeed only where a stored string ends. With ".rela.text" at
    // offset 1, adding ".text" returns 6. Adding them the other way round stores both in full.
    uint32_t uSize = (uint32_t)strlen(pszString) + 1;
    /* The string with its zero, also as the tail of a longer one. */
    for (uint32_t uPos = 0; uPos + uSize <= psStrtab->uLength; uPos++)
        if (memcmp(psStrtab->puData + uPos, pszString, uSize) == 0)
            return uPos;

    uint32_t uNeeded = psStrtab->uLength + uSize;
    if (uNeeded > psStrtab->uCapacity) {
        // Doubles, or takes the exact need if that is larger: 520 bytes needed with 512 held gives
        // 1024, while 2001 needed gives 2001.
        uint32_t uCapacity = psStrtab->uCapacity * 2 > uNeeded ? psStrtab->uCapacity * 2 : uNeeded;
        uint8_t *puData = static_cast<uint8_t *>(ElfAlloc(psWriter, uCapacity));
        memcpy(puData, psStrtab->puData, psStrtab->uLength);
        // The data moves when the table grows, so callers should hold on to offsets, not to
        // pointers into puData.
        ElfFree(psWriter, psStrtab->puData);
        psStrtab->puData = puData;
        psStrtab->uCapacity = uCapacity;
    }
    uint32_t uOffset = psStrtab->uLength;
    memcpy(psStrtab->puData + uOffset, pszString, uSize);
    psStrtab->uLength = uNeeded;
    return uOffset;
}

ELF_SECTION *ElfAddStrtabSection(ELF_WRITER *psWriter, ELF_IMAGE *psImage, const char *pszName,
                                 uint32_t uNameOffset, const ELF_STRTAB *psStrtab)
{
    ELF_SECTION *psSection =
        ElfNewSection(psWriter, pszName, ELF_SHT_STRTAB, 0, 0, psStrtab->uLength, 0, 0, NULL);
    // Replaces the value ElfNewSection set, since the caller already knows where this section's
    // name lies.
    psSection->uNameOffset = uNameOffset;
    // The section gets a snapshot: strings added to psStrtab later do not reach it, and the caller
    // still owns psStrtab's buffer.
    psSection->puContents = static_cast<uint8_t *>(ElfAlloc(psWriter, psStrtab->uLength));
    memcpy(psSection->puContents, psStrtab->puData, psStrtab->uLength);
    ElfAddSection(psImage, psSection);
    return psSection;
}

// Does nothing while psSection is set. Once a list has run out it skips empty lists; if none is
// left, psSection stays NULL, which marks the end. The list at the current uList is not looked at
// again.
void ElfNextSectionList(ELF_SECTION_ITER *psIter)
{
    while (psIter->psSection == NULL && psIter->uList + 1 < ELF_LIST_COUNT) {
        psIter->uList++;
        psIter->psSection = psIter->psImage->apsLists[psIter->uList];
    }
}

// Returns the size even when there is no cursor, so the same calls can first measure and then
// write. 0x11223344 becomes 11 22 33 44 in a big-endian image and 44 33 22 11 otherwise.
uint32_t ElfWrite32(const ELF_WRITER *psWriter, uint8_t **ppuCursor, uint32_t uValue)
{
    if (ppuCursor != NULL && *ppuCursor != NULL) {
        bool bBig = psWriter->psImage->uData == 2;
        for (uint32_t uByte = 0; uByte < 4; uByte++)
            (*ppuCursor)[uByte] = (uint8_t)(uValue >> (8 * (bBig ? 3 - uByte : uByte)));
        *ppuCursor += 4;
    }
    return 4;
}

uint32_t ElfWriteAddr(const ELF_WRITER *psWriter, uint8_t **ppuCursor, uint64_t uValue)
{
    if (psWriter->psImage->uClass == 1)
        return ElfWrite32(psWriter, ppuCursor, (uint32_t)uValue);
    bool bBig = psWriter->psImage->uData == 2;
    // The halves must follow the byte order too: the low half goes first in a little-endian image,
    // the high half first in a big-endian one.
    ElfWrite32(psWriter, ppuCursor, (uint32_t)(bBig ? uValue >> 32 : uValue));
    ElfWrite32(psWriter, ppuCursor, (uint32_t)(bBig ? uValue : uValue >> 32));
    return 8;
}

// Does not unlink the section, so the caller must take it off its list first, as FreeElfImage
// does.
void FreeElfSection(ELF_WRITER *psWriter, ELF_SECTION *psSection)
{
    ElfFree(psWriter, psSection->pszName);
    for (DWARF_RELOC *psReloc = psSection->sRelocs.psHead; psReloc != NULL;) {
        DWARF_RELOC *psNext = psReloc->psNext;
        ElfFree(psWriter, psReloc);
        psReloc = psNext;
    }
    // Symbol tables own a symbol chain, the other types a contents buffer; uType decides which is
    // released, so it must not change after creation.
    if (psSection->uType == ELF_SHT_SYMTAB || psSection->uType == ELF_SHT_DYNSYM) {
        for (ELF_SYMBOL *psSymbol = psSection->psSymbols; psSymbol != NULL;) {
            ELF_SYMBOL *psNext = psSymbol->psNext;
            ElfFree(psWriter, psSymbol->pszName);
            ElfFree(psWriter, psSymbol);
            psSymbol = psNext;
        }
    } else {
        ElfFree(psWriter, psSection->puContents);
    }
    ElfFree(psWriter, psSection);
}

// Moves each list head on before freeing the section, which leaves all lists empty. The ELF_IMAGE
// itself is not released here.
void FreeElfImage(ELF_WRITER *psWriter)
{
    ELF_IMAGE *psImage = psWriter->psImage;
    if (psImage == NULL)
        return;
    for (uint32_t uList = 0; uList < ELF_LIST_COUNT; uList++) {
        while (psImage->apsLists[uList] != NULL) {
            ELF_SECTION *psSection = psImage->apsLists[uList];
            psImage->apsLists[uList] = psSection->psNext;
            FreeElfSection(psWriter, psSection);
        }
    }
}
