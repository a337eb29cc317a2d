/*
 * The debug-image producer: an in-memory ELF object model, DWARF 4 entries,
 * attributes, abbreviations, location expressions, location and range lists,
 * line-number programs and call-frame entries, and their writers.
 *
 * The producer knows nothing of the intermediate code. Every writer runs
 * twice over the same data: a sizing pass with no output (a null cursor, or
 * a cursor holding a null pointer) that only counts bytes, and a writing
 * pass into a buffer of exactly the counted size. A writer returns the bytes
 * it wrote or would write and advances the cursor. Values known only after
 * sizing (unit lengths, forward references) always take a fixed width, so
 * the two passes agree.
 *
 * All memory comes from the producer's (or the ELF writer's) allocation
 * callbacks; inside a compile those are the compile's pool, whose exhaustion
 * ends the compile, so no constructor returns null.
 */
#ifndef QLU_DWARF_TARNIKDWARF_H
#define QLU_DWARF_TARNIKDWARF_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* DWARF 4 numbers, generated from dwarf_codes.def. */
#define DWARF_TAG(name, code) DW_TAG_##name = code,
enum {
    DW_TAG_NONE_ = 0,
#include "dwarf/dwarf_codes.def"
};
#define DWARF_AT(name, code) DW_AT_##name = code,
enum {
    DW_AT_NONE_ = 0,
#include "dwarf/dwarf_codes.def"
};
#define DWARF_FORM(name, code) DW_FORM_##name = code,
enum {
    DW_FORM_NONE_ = 0,
#include "dwarf/dwarf_codes.def"
};
#define DWARF_OP(name, code, eqclass) DW_OP_##name = code,
enum {
    DW_OP_NONE_ = 0,
#include "dwarf/dwarf_codes.def"
};
#define DWARF_CFA(name, code) DW_CFA_##name = code,
enum {
#include "dwarf/dwarf_codes.def"
};
#define DWARF_LNS(name, code) DW_LNS_##name = code,
enum {
    DW_LNS_NONE_ = 0,
#include "dwarf/dwarf_codes.def"
};
#define DWARF_LNE(name, code) DW_LNE_##name = code,
enum {
    DW_LNE_NONE_ = 0,
#include "dwarf/dwarf_codes.def"
};

/* The source language of Uniflex programs. */
#define DW_LANG_ZUL_UniFlex 0xFEB0u

typedef void *(*PFN_DWARF_ALLOC)(void *pvUser, uint64_t uSize);
typedef void (*PFN_DWARF_FREE)(void *pvUser, void *pv);

/* ------------------------------------------------------------------------ */
/* ELF object model                                                         */
/* ------------------------------------------------------------------------ */

typedef struct _ELF_SECTION ELF_SECTION;
typedef struct _ELF_SYMBOL ELF_SYMBOL;

/* One relocation of a section: the field at uOffset, written as 0, is patched by the symbol's
 * address plus uAddend. */
typedef struct _DWARF_RELOC {
    struct _DWARF_RELOC *psNext;
    uint64_t uOffset;
    uint32_t uType; /* 1 in a 32-bit image, 2 in a 64-bit one */
    ELF_SYMBOL *psSymbol;
    uint64_t uAddend;
} DWARF_RELOC;

typedef struct _DWARF_RELOC_LIST {
    DWARF_RELOC *psHead;
    DWARF_RELOC *psTail;
} DWARF_RELOC_LIST;

#define ELF_UNSET 0xFFFFFFFFu

/* Section types and flags the image uses. */
#define ELF_SHT_NULL 0u
#define ELF_SHT_PROGBITS 1u
#define ELF_SHT_SYMTAB 2u
#define ELF_SHT_STRTAB 3u
#define ELF_SHT_RELA 4u
#define ELF_SHT_HASH 5u
#define ELF_SHT_DYNAMIC 6u
#define ELF_SHT_NOBITS 8u
#define ELF_SHT_REL 9u
#define ELF_SHT_DYNSYM 11u
#define ELF_SHT_GROUP 17u
#define ELF_SHT_SYMTAB_SHNDX 18u
#define ELF_SHF_ALLOC 2u
#define ELF_SHF_EXECINSTR 4u
#define ELF_STB_LOCAL 0u
#define ELF_STB_GLOBAL 1u
#define ELF_STT_FUNC 2u
#define ELF_STT_SECTION 3u

struct _ELF_SYMBOL {
    ELF_SYMBOL *psNext;
    uint32_t uIndex;      /* ELF_UNSET until numbered */
    uint32_t uNameOffset; /* ELF_UNSET until named */
    char *pszName;
    ELF_SECTION *psSection;
    uint32_t uSectionIndex; /* written when there is no section */
    uint64_t uValue;
    uint64_t uSize;
    uint32_t uBinding;
    uint32_t uType;
};

struct _ELF_SECTION {
    ELF_SECTION *psNext;
    uint32_t uNameOffset; /* ELF_UNSET until assigned, for a named section */
    char *pszName;
    uint32_t uIndex; /* ELF_UNSET until numbered */
    uint32_t uType;
    uint64_t uFlags;
    uint64_t uAddress;
    uint64_t uFileOffset;
    uint64_t uSize;
    uint32_t uLink;
    uint32_t uInfo;
    uint64_t uAlign;
    uint64_t uEntrySize;
    ELF_SECTION *psLinked;       /* the symbol table of a section with relocations */
    ELF_SECTION *psNextInOrder;  /* the image writer's file order */
    ELF_SECTION *psRelocSection; /* the relocation section made for this one */
    ELF_SECTION *psInfoSection;  /* a relocation section's target */
    uint8_t *puContents;
    ELF_SYMBOL *psSymbols; /* symbol tables */
    DWARF_RELOC_LIST sRelocs;
};

/* The image's four section lists, walked in this order. */
enum {
    ELF_LIST_STRTAB = 0,
    ELF_LIST_SYMTAB = 1,
    ELF_LIST_RELOC = 2,
    ELF_LIST_OTHER = 3,
    ELF_LIST_COUNT = 4,
};

typedef struct _ELF_IMAGE {
    uint8_t uClass; /* 1 32-bit, 2 64-bit */
    uint8_t uData;  /* 1 little-endian, 2 big-endian */
    uint8_t uVersion;
    uint8_t uOsAbi;
    uint8_t uAbiVersion;
    uint16_t uFileType;
    uint16_t uMachine;
    uint64_t uEntry;
    uint32_t uFlags;
    ELF_SECTION *psShStrTab;
    ELF_SECTION *apsLists[ELF_LIST_COUNT];
} ELF_IMAGE;

typedef struct _ELF_WRITER {
    PFN_DWARF_ALLOC pfnAlloc;
    PFN_DWARF_FREE pfnFree;
    void *pvUser;
    ELF_IMAGE *psImage;
} ELF_WRITER;

typedef struct _ELF_STRTAB {
    uint8_t *puData;
    uint32_t uCapacity;
    uint32_t uLength;
} ELF_STRTAB;

/* Walks the section lists: with no current section, moves to the first section of the next
 * non-empty list. */
typedef struct _ELF_SECTION_ITER {
    ELF_IMAGE *psImage;
    uint32_t uList;
    ELF_SECTION *psSection;
} ELF_SECTION_ITER;

/* tarnikelf.cpp */
void *ElfAlloc(ELF_WRITER *psWriter, uint64_t uSize);
void ElfFree(ELF_WRITER *psWriter, void *pv);
char *ElfStrdup(ELF_WRITER *psWriter, const char *pszString);
ELF_SECTION *ElfNewSection(ELF_WRITER *psWriter, const char *pszName, uint32_t uType,
                           uint64_t uFlags, uint64_t uFileOffset, uint64_t uSize, uint64_t uAlign,
                           uint64_t uEntrySize, ELF_SECTION *psLinked);
void ElfAddSection(ELF_IMAGE *psImage, ELF_SECTION *psSection);
ELF_SYMBOL *ElfNewSymbol(ELF_WRITER *psWriter, const char *pszName, ELF_SECTION *psSection,
                         uint64_t uValue, uint32_t uBinding, uint32_t uType);
void ElfAddSymbol(ELF_SECTION *psSymtab, ELF_SYMBOL *psSymbol);
uint32_t ElfStrtabAdd(ELF_WRITER *psWriter, ELF_STRTAB *psStrtab, const char *pszString);
ELF_SECTION *ElfAddStrtabSection(ELF_WRITER *psWriter, ELF_IMAGE *psImage, const char *pszName,
                                 uint32_t uNameOffset, const ELF_STRTAB *psStrtab);
void ElfNextSectionList(ELF_SECTION_ITER *psIter);
uint32_t ElfWrite32(const ELF_WRITER *psWriter, uint8_t **ppuCursor, uint32_t uValue);
uint32_t ElfWriteAddr(const ELF_WRITER *psWriter, uint8_t **ppuCursor, uint64_t uValue);
/* Frees a section with its name, relocations, symbols (symbol tables) or contents. */
void FreeElfSection(ELF_WRITER *psWriter, ELF_SECTION *psSection);
/* Frees every section of every list; the image and writer records stay. */
void FreeElfImage(ELF_WRITER *psWriter);

/* ------------------------------------------------------------------------ */
/* DWARF records                                                            */
/* ------------------------------------------------------------------------ */

typedef struct _DWARF_DIE DWARF_DIE;

typedef struct _DWARF_EXPR_OP {
    struct _DWARF_EXPR_OP *psNext;
    uint32_t eOp;
    uint64_t uOperand1; /* DW_OP_implicit_value: the byte count */
    uint64_t uOperand2; /* DW_OP_implicit_value: the bytes (a pointer), owned here */
} DWARF_EXPR_OP;

typedef struct _DWARF_LOC_ENTRY {
    struct _DWARF_LOC_ENTRY *psNext;
    uint32_t uBegin; /* byte offsets into the program's code */
    uint32_t uEnd;
    DWARF_EXPR_OP *psExpr; /* none in range lists */
} DWARF_LOC_ENTRY;

typedef struct _DWARF_LOC_LIST {
    struct _DWARF_LOC_LIST *psNext;
    uint32_t uOffset; /* ELF_UNSET until laid out; an ordering key before */
    DWARF_LOC_ENTRY *psEntries;
} DWARF_LOC_LIST;

/* The sections a DW_FORM_sec_offset attribute may point into. */
enum {
    DWARF_SECTION_LINE = 1,
    DWARF_SECTION_LOC = 2,
    DWARF_SECTION_RANGES = 4,
};

typedef struct _DWARF_ATTR {
    struct _DWARF_ATTR *psNext;
    uint32_t uAttribute;
    uint32_t eForm;
    uint32_t eActualForm; /* when eForm is DW_FORM_indirect */
    union {
        uint64_t uConstant; /* constants, flags and addresses */
        struct {
            uint32_t uLength; /* a string's zero included */
            uint8_t *puData;
        } sBlock;
        DWARF_DIE *psDIE;
        struct {
            uint32_t eSection;
            void *pvTarget; /* a DWARF_LINE_PROGRAM or a DWARF_LOC_LIST */
        } sSecOffset;
        DWARF_EXPR_OP *psExpr;
    } sValue;
} DWARF_ATTR;

struct _DWARF_DIE {
    DWARF_DIE *psNextSibling;
    uint32_t uTag;
    DWARF_DIE *psFirstChild;
    DWARF_DIE *psLastChild; /* kept by DwarfAddChild */
    DWARF_DIE *psParent;
    uint32_t uOffset;     /* in .debug_info; ELF_UNSET until laid out */
    DWARF_ATTR *psAttrs;  /* ascending attribute code */
    uint32_t uAbbrevCode; /* ELF_UNSET until assigned; numbers DIEs while forward refs are fixed */
};

typedef struct _DWARF_ABBREV_SPEC {
    struct _DWARF_ABBREV_SPEC *psNext;
    uint32_t uAttribute;
    uint32_t eForm;
} DWARF_ABBREV_SPEC;

typedef struct _DWARF_ABBREV {
    struct _DWARF_ABBREV *psNext;
    struct _DWARF_ABBREV *psNextInBucket;
    uint32_t uCode;
    uint32_t uTag;
    uint32_t uHasChildren;
    DWARF_ABBREV_SPEC *psSpecs;
} DWARF_ABBREV;

typedef struct _DWARF_ABBREV_TABLE {
    struct _DWARF_ABBREV_TABLE *psNext;
    uint32_t uOffset;
    DWARF_ABBREV *psAbbrevs;
} DWARF_ABBREV_TABLE;

typedef struct _DWARF_COMPILATION_UNIT {
    struct _DWARF_COMPILATION_UNIT *psNext;
    uint16_t uVersion;
    uint8_t uAddressSize;
    uint64_t uReserved;
    DWARF_ABBREV_TABLE *psAbbrevTable;
    DWARF_DIE *psRoot;
    DWARF_LOC_LIST *psLocLists;
    DWARF_LOC_LIST *psRangeLists;
    uint32_t uOffset; /* ELF_UNSET until laid out */
    uint32_t uLength; /* ELF_UNSET until sized */
} DWARF_COMPILATION_UNIT;

typedef struct _DWARF_LINE_DIR {
    struct _DWARF_LINE_DIR *psNext;
    char *pszName;
    uint32_t uIndex;
} DWARF_LINE_DIR;

typedef struct _DWARF_LINE_FILE {
    struct _DWARF_LINE_FILE *psNext;
    char *pszName;
    DWARF_LINE_DIR *psDir;
    uint64_t uModTime;
    uint64_t uLength;
} DWARF_LINE_FILE;

/* One row of the line table; the caller keeps its running state in a row as well. */
typedef struct _DWARF_LINE_ROW {
    struct _DWARF_LINE_ROW *psNext;
    uint64_t uAddress;
    uint32_t uOpIndex;
    uint32_t uFile;
    uint32_t uLine;
    uint32_t uColumn;
    uint8_t bIsStmt;
    uint8_t bBasicBlock;
    uint8_t bEndSequence;
    uint8_t bPrologueEnd;
    uint8_t bEpilogueBegin;
    uint8_t uIsa;
    uint32_t uDiscriminator;
} DWARF_LINE_ROW;

typedef struct _DWARF_LINE_PROGRAM {
    struct _DWARF_LINE_PROGRAM *psNext;
    uint32_t uOffset;       /* in .debug_line */
    uint32_t uUnitLength;   /* ELF_UNSET until sized */
    uint32_t uHeaderLength; /* ELF_UNSET until sized */
    uint16_t uVersion;
    uint8_t uMinInstLength;
    uint8_t uMaxOpsPerInst;
    uint8_t bDefaultIsStmt;
    int8_t iLineBase;
    uint8_t uLineRange;
    uint8_t uOpcodeBase;
    uint8_t auStdOpcodeLengths[255];
    DWARF_LINE_DIR *psDirs;
    DWARF_LINE_FILE *psFiles;
    DWARF_LINE_ROW *psRowHead;
    DWARF_LINE_ROW *psRowTail;
} DWARF_LINE_PROGRAM;

typedef struct _DWARF_CFA_OP {
    struct _DWARF_CFA_OP *psNext;
    uint8_t uOp;
    uint64_t uRegister; /* or the unsigned operand; DW_CFA_def_cfa_offset: the offset */
    uint64_t uAddress;  /* DW_CFA_set_loc */
    int64_t iOffset;    /* or the second register */
    DWARF_EXPR_OP *psExpr;
} DWARF_CFA_OP;

typedef struct _DWARF_CIE {
    struct _DWARF_CIE *psNext;
    uint32_t uOffset;
    uint32_t uLength; /* ELF_UNSET until sized */
    uint8_t uVersion;
    char *pszAugmentation;
    uint8_t uAddressSize;
    uint8_t uSegmentSize;
    uint32_t uCodeAlign;
    int32_t iDataAlign;
    uint32_t uReturnRegister;
    DWARF_CFA_OP *psInitialOps;
} DWARF_CIE;

typedef struct _DWARF_FDE {
    struct _DWARF_FDE *psNext;
    uint32_t uLength; /* ELF_UNSET until sized */
    DWARF_CIE *psCIE;
    uint64_t uSegment;
    uint64_t uInitialLocation;
    uint64_t uAddressRange;
    DWARF_CFA_OP *psOps;
    uint32_t uMarker; /* the layout's mark of an entry point's FDE */
} DWARF_FDE;

typedef struct _DWARF_FRAME_GROUP {
    struct _DWARF_FRAME_GROUP *psNext;
    DWARF_CIE *psCIEs;
    DWARF_FDE *psFDEs;
    DWARF_FDE *psLastFDE; /* kept by DwarfNewFDE; whoever unlinks FDEs updates it */
} DWARF_FRAME_GROUP;

typedef struct _DWARF_PRODUCER {
    PFN_DWARF_ALLOC pfnAlloc;
    PFN_DWARF_FREE pfnFree;
    void *pvUser;
    COMPILER_STATE *psState; /* where a failed check ends */
    ELF_IMAGE *psImage;
    ELF_WRITER *psWriter;
    ELF_SECTION *psSymtab;
    DWARF_ABBREV_TABLE *psAbbrevTables;
    ELF_SYMBOL *psAbbrevSymbol;
    ELF_SYMBOL *psTextSymbol;
    ELF_SYMBOL *psLineSymbol;
    ELF_SYMBOL *psRangesSymbol;
    ELF_SYMBOL *psLocSymbol;
    DWARF_COMPILATION_UNIT *psCompilationUnits;
    DWARF_LINE_PROGRAM *psLinePrograms;
    DWARF_FRAME_GROUP *psFrameGroups;
    uint8_t bBigEndian;
    uint32_t uFormat64;
    uint16_t uInfoVersion;
    uint16_t uLineVersion;
    uint8_t uCIEVersion;
    uint8_t uAddressSize;
} DWARF_PRODUCER;

typedef uint8_t **DWARF_CURSOR;

/* tarnikdwarf.cpp: constructors. */
void *DwarfAlloc(DWARF_PRODUCER *psProducer, uint64_t uSize);
void DwarfFree(DWARF_PRODUCER *psProducer, void *pv);
char *DwarfStrdup(DWARF_PRODUCER *psProducer, const char *pszString);
DWARF_DIE *DwarfNewDIE(DWARF_PRODUCER *psProducer, uint32_t uTag);
DWARF_ATTR *DwarfNewAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute, uint32_t eForm,
                              uint64_t uValue, void *pvData);
DWARF_ATTR *DwarfNewUDataAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute,
                                   uint64_t uValue);
DWARF_ATTR *DwarfNewRefAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute, DWARF_DIE *psDIE);
DWARF_ATTR *DwarfNewFlagAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute);
DWARF_ATTR *DwarfNewStringAttribute(DWARF_PRODUCER *psProducer, uint32_t uAttribute,
                                    const char *pszString);
DWARF_ATTR *DwarfNewRangesAttribute(DWARF_PRODUCER *psProducer, DWARF_LOC_LIST *psRanges);
DWARF_EXPR_OP *DwarfNewExprOp(DWARF_PRODUCER *psProducer, uint32_t eOp, uint64_t uOperand1);
DWARF_EXPR_OP *DwarfNewSimpleExprOp(DWARF_PRODUCER *psProducer, uint32_t eOp);
DWARF_RELOC *DwarfNewReloc(DWARF_PRODUCER *psProducer, DWARF_RELOC_LIST *psList, uint64_t uOffset,
                           uint32_t uType, ELF_SYMBOL *psSymbol, uint64_t uAddend);
/* Appends a chain of relocations at the list's tail. */
void DwarfAppendRelocs(DWARF_RELOC_LIST *psList, DWARF_RELOC *psChain);
/* Links an attribute into a DIE's list in code order, ahead of any with the same code. */
void DwarfAddAttribute(DWARF_DIE *psDIE, DWARF_ATTR *psAttr);
/* Appends psChild as the last child of psParent, in constant time: children are linked and
 * unlinked through these two, which keep the parent's last child. */
void DwarfAddChild(DWARF_DIE *psParent, DWARF_DIE *psChild);
/* Unlinks psChild from psParent's children; false when it is not among them. */
bool DwarfRemoveChild(DWARF_DIE *psParent, DWARF_DIE *psChild);

/* Queries and walks. */
DWARF_ATTR *DwarfFindAttribute(const DWARF_DIE *psDIE, uint32_t uAttribute);
typedef void (*PFN_DWARF_DIE_VISIT)(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE, void *pvUser);
void DwarfWalkDIEs(DWARF_PRODUCER *psProducer, DWARF_DIE *psFirst, PFN_DWARF_DIE_VISIT pfnVisit,
                   void *pvUser);
bool DwarfExprsEqual(const DWARF_EXPR_OP *psA, const DWARF_EXPR_OP *psB);
DWARF_LOC_ENTRY *DwarfMergeLocEntries(DWARF_PRODUCER *psProducer, DWARF_LOC_ENTRY *psA,
                                      DWARF_LOC_ENTRY *psB);

/* Freeing. */
void DwarfFreeExpr(DWARF_PRODUCER *psProducer, DWARF_EXPR_OP *psExpr);
void DwarfFreeAttr(DWARF_PRODUCER *psProducer, DWARF_ATTR *psAttr);
void DwarfFreeDIE(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE);
void DwarfFreeLocEntry(DWARF_PRODUCER *psProducer, DWARF_LOC_ENTRY *psEntry);
void DwarfFreeLocList(DWARF_PRODUCER *psProducer, DWARF_LOC_LIST *psList);
/* Every record the producer owns (tables, DIE trees, units with their lists, line programs,
 * call-frame groups); the producer record itself stays. */
void DwarfFreeProducerRecords(DWARF_PRODUCER *psProducer);

/* Encoding. */
uint32_t DwarfWrite8(DWARF_CURSOR ppuCursor, uint8_t uValue);
uint32_t DwarfWrite16(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor, uint16_t uValue);
uint32_t DwarfWrite32(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor, uint32_t uValue);
uint32_t DwarfWrite64(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor, uint64_t uValue);
uint32_t DwarfWriteInitialLength(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                                 uint64_t uLength);
uint32_t DwarfWriteOffset(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                          uint64_t uOffset);
uint32_t DwarfWriteAddress(const DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                           uint32_t uAddressSize, uint64_t uAddress);
uint32_t DwarfWriteULEB128(DWARF_CURSOR ppuCursor, uint64_t uValue);
uint32_t DwarfWriteSLEB128(DWARF_CURSOR ppuCursor, int64_t iValue);
uint32_t DwarfWriteBytes(DWARF_CURSOR ppuCursor, const void *pvBytes, uint32_t uCount);
/* A location expression; an operation outside the writer's table ends the compile. */
uint32_t DwarfWriteExpr(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor, uint32_t uAddressSize,
                        const DWARF_EXPR_OP *psExpr);
uint32_t DwarfWriteDIE(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                       DWARF_RELOC_LIST *psRelocs, DWARF_COMPILATION_UNIT *psUnit, DWARF_DIE *psDIE,
                       uint32_t uOffset);
uint32_t DwarfWriteCompilationUnit(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                                   DWARF_RELOC_LIST *psRelocs, DWARF_COMPILATION_UNIT *psUnit,
                                   uint32_t uOffset);

/* Section builders, in the order the image writer calls them. */
void DwarfNumberLocListRefs(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE, void *pvCounter);
/* bLoc: .debug_loc, else .debug_ranges. Makes nothing when every list is empty of units. */
void DwarfWriteListSection(DWARF_PRODUCER *psProducer, bool bLoc);
void DwarfFixForwardRefs(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE, void *pvCounter);
void DwarfWriteAbbrevSection(DWARF_PRODUCER *psProducer);

/* tarnikdwarf_line.cpp: line-number programs and call-frame entries. */
DWARF_LINE_PROGRAM *DwarfNewLineProgram(DWARF_PRODUCER *psProducer);
void DwarfAppendLineRow(DWARF_PRODUCER *psProducer, DWARF_LINE_PROGRAM *psProgram,
                        DWARF_LINE_ROW *psState);
/* Resets a running row state to the program's start values. */
void DwarfInitLineRow(const DWARF_LINE_PROGRAM *psProgram, DWARF_LINE_ROW *psRow);
uint32_t DwarfWriteExtendedLineOp(DWARF_CURSOR ppuCursor, uint8_t uOpcode, uint32_t uOperandSize);
uint32_t DwarfWriteLineProgram(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                               DWARF_RELOC_LIST *psRelocs, DWARF_LINE_PROGRAM *psProgram);
DWARF_FRAME_GROUP *DwarfNewFrameGroup(DWARF_PRODUCER *psProducer);
/* The driver's one CIE: version 4, no augmentation, address size 8, code alignment 1, data
 * alignment 1, return-address register 150000. */
DWARF_CIE *DwarfNewDriverCIE(DWARF_PRODUCER *psProducer, DWARF_FRAME_GROUP *psGroup);
DWARF_FDE *DwarfNewFDE(DWARF_PRODUCER *psProducer, DWARF_FRAME_GROUP *psGroup, DWARF_CIE *psCIE,
                       uint64_t uInitialLocation);
DWARF_CFA_OP *DwarfNewCFAOp(DWARF_PRODUCER *psProducer, DWARF_CFA_OP **ppsList, uint8_t uOp,
                            uint64_t uRegister, int64_t iOffset);
uint32_t DwarfWriteCFAOps(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                          const DWARF_CIE *psCIE, const DWARF_CFA_OP *psOps);
uint32_t DwarfWriteFrameEntries(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                                DWARF_RELOC_LIST *psRelocs, DWARF_CIE *psCIEs, DWARF_FDE *psFDEs);
void DwarfFreeLinePrograms(DWARF_PRODUCER *psProducer);
/* An FDE unlinked from its group, with its call-frame instructions. */
void DwarfFreeFDE(DWARF_PRODUCER *psProducer, DWARF_FDE *psFDE);
void DwarfFreeFrameGroups(DWARF_PRODUCER *psProducer);

/* tarnikdwarf_die.cpp: whole-tree operations. */
typedef struct _RBTREE RBTREE;
bool DwarfIsScopeTag(uint32_t uTag);
/* Gathers the address ranges of psDIE's subtree into the DW_AT_ranges lists of its scopes (a new
 * list of psUnit for a scope without one); the compile unit then gets its DW_AT_low_pc from its
 * first range. Returns what a scope passes up to its parent: a copy of its ranges, none from the
 * compile unit. */
DWARF_LOC_ENTRY *ComputeScopeRanges(DWARF_PRODUCER *psProducer, DWARF_COMPILATION_UNIT *psUnit,
                                    DWARF_DIE *psDIE);
/* Clones psDIE's subtree and enters each (original, clone) pair in psMap (DEBUG_MAP_ELEMENT
 * records). With bAbstract the original becomes the abstract instance: the clone takes its
 * inlined-subroutine children and its per-instance attributes and refers back to it through
 * DW_AT_abstract_origin. Without it every attribute is copied. An entry left with nothing to say
 * is not cloned (null), unless its tag is a scope or one kept when empty. */
DWARF_DIE *CloneDIETree(DWARF_PRODUCER *psProducer, DWARF_DIE *psDIE, bool bAbstract,
                        RBTREE *psMap);
/* The DWARF register number of an intermediate register; a type without debug numbers or a
 * number beyond its bank ends the compile. */
uint32_t DwarfRegisterNumber(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber);

/* dbgtypes.cpp: the entries the back end makes for the compile unit. */
/* Type indexes: the Uniflex formats, then the vector and predicate types. */
enum {
    DEBUG_TYPE_F32 = 0,
    DEBUG_TYPE_F16 = 1,
    DEBUG_TYPE_C10 = 2,
    DEBUG_TYPE_U8 = 3,
    DEBUG_TYPE_I32 = 4,
    DEBUG_TYPE_U32 = 5, /* also the index type of arrays */
    DEBUG_TYPE_I16 = 6,
    DEBUG_TYPE_U16 = 7,
    DEBUG_TYPE_U32_2 = 8, /* a second format of the same name */
    DEBUG_TYPE_I8_UN = 9,
    DEBUG_TYPE_U8_UN = 10,
    DEBUG_TYPE_EMPTY = 11, /* no name, no size */
    DEBUG_TYPE_VEC4_F32 = 12,
    DEBUG_TYPE_P = 13,
    DEBUG_TYPE_VEC4_P = 14,
    DEBUG_TYPE_COUNT = 15,
};
/* The producer-side part of a compile's debug state: the unit's root, its language, the type
 * entries made so far and the line program's file names (numbered from 1 in order of first
 * use). */
typedef struct _DEBUG_ENTRIES {
    DWARF_PRODUCER *psProducer;
    uint32_t eLang;
    DWARF_DIE *psRoot;
    DWARF_DIE *apsTypes[DEBUG_TYPE_COUNT];
    DWARF_LINE_FILE *psFiles;
} DEBUG_ENTRIES;
/* The type entry of an index, made under the root the first time; an index beyond the table
 * ends the compile. */
DWARF_DIE *GetTypeDIE(DEBUG_ENTRIES *psEntries, uint32_t uIndex);
/* An array of the element type with iCount elements, or of unknown length for -1. */
DWARF_DIE *MakeArrayType(DEBUG_ENTRIES *psEntries, DWARF_DIE *psElementType, int32_t iCount);
/* A variable named pszName, or pszName followed by iNumber unless it is -1, cut to 99
 * characters; only in a Uniflex-language unit. */
DWARF_DIE *MakeVariableDIE(DEBUG_ENTRIES *psEntries, const char *pszName, int32_t iNumber,
                           DWARF_DIE *psType);
/* The number of the file name without a directory, appended when new. */
uint32_t DwarfFindOrAddName(DEBUG_ENTRIES *psEntries, const char *pszName);
/* Frees the file names; the entries belong to the unit's tree. */
void FreeDebugEntries(DEBUG_ENTRIES *psEntries);

/* elfimage.cpp: the relocatable ELF file of the debug sections. */
/* A function symbol: its name, start address in the code and whether it is external. */
typedef struct _ELF_FUNCTION_SYMBOL {
    const char *pszName;
    uint64_t uStart;
    bool bExternal;
} ELF_FUNCTION_SYMBOL;
/* Files .symtab, .text (a copy of the code) and every DWARF section of the producer, the
 * function symbols, relocation sections and string tables, lays them out and writes the file
 * into a block from pfnAlloc (with pvAllocUser). Returns the block and its size in *puSize; when
 * pfnAlloc fails, null and a size of 0. */
uint8_t *WriteDwarfElfFile(DWARF_PRODUCER *psProducer, const uint8_t *puCode, uint32_t uCodeSize,
                           const ELF_FUNCTION_SYMBOL *asFunctions, uint32_t uNumFunctions,
                           PFN_DWARF_ALLOC pfnAlloc, void *pvAllocUser, uint64_t *puSize);

/* The producer's and the image's settings of a compile: little-endian, 64-bit DWARF, version 4
 * throughout, 8-byte addresses; a 64-bit relocatable image for machine 0x4D52. */
void InitDwarfProducer(DWARF_PRODUCER *psProducer, ELF_WRITER *psWriter, ELF_IMAGE *psImage,
                       PFN_DWARF_ALLOC pfnAlloc, PFN_DWARF_FREE pfnFree, void *pvUser,
                       COMPILER_STATE *psState);

#endif /* QLU_DWARF_TARNIKDWARF_H */
