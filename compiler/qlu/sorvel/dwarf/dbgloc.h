/*
 * Where the source variables live in the laid-out code. Once the program is
 * allocated and finalised, a reaching-definition analysis over the
 * definition sets gives every block the definitions that reach its start;
 * the block layout then reports each block start and each placed
 * instruction, which move the variables' fields between registers, and
 * every change closes a range of the variable's location list. Before the
 * image is written the lists are finished and become DW_AT_location.
 */
#ifndef QLU_DWARF_DBGLOC_H
#define QLU_DWARF_DBGLOC_H

#include <stdint.h>

#include "compiler_state.h"
#include "dwarf/srcdef.h"

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _DWARF_DIE DWARF_DIE;
typedef struct _DWARF_EXPR_OP DWARF_EXPR_OP;
typedef struct _DWARF_FDE DWARF_FDE;
typedef struct _RBTREE RBTREE;
typedef struct _UNIFLEX_REGISTER UNIFLEX_REGISTER;

/* The register type of a 32-bit memory word of a load or store; its number is the word. */
#define QLU_REGTYPE_MEMORY_WORD 28u
/* Layout maps: one per register type, the memory words' included. */
#define DEBUG_LAYOUT_MAP_COUNT 29u

typedef enum _RD_DEF_TYPE {
    RD_DEF_TYPE_INST_DEST = 0,
    RD_DEF_TYPE_MEMORY = 1,
    RD_DEF_TYPE_ENTRY = 2,
} RD_DEF_TYPE;

/* One definition of the analysis: the register it writes and the field it defines, if any. */
typedef struct _RD_DEF {
    uint32_t eType;
    const INST *psInst; /* none for an entry definition */
    uint32_t uDest;     /* destination index, or memory word */
    SRC_DEF *psSrcDef;  /* none for a pure kill */
    uint32_t uRegType;
    uint32_t uRegNumber;
} RD_DEF;

typedef struct _DEBUG_LOCATIONS {
    /* Reaching definitions: the definitions and, per global block index, the in-set. */
    uint32_t uNumEntryDefs;
    uint32_t uNumDefs;
    uint32_t uNumInSets;
    RD_DEF *asDefs;
    /* The in-set of global block index b: auInSetDefs[auInSetStart[b] .. auInSetStart[b + 1]),
     * ascending definition numbers. */
    uint32_t *auInSetStart;
    uint32_t *auInSetDefs;
    /* Per register type: register number -> SRC_DEF_SET cell of the fields it holds now. */
    RBTREE *apsLayoutMaps[DEBUG_LAYOUT_MAP_COUNT];
    /* The layout's position: the function laid out, its frame entry, source function and
     * scope. */
    FUNC *psCurrentFunc;
    DWARF_FDE *psCurrentFDE;
    SRC_FUNCTION *psCurrentSrcFunction;
    DWARF_DIE *psCurrentScope;
    uint8_t bInSecondary;
    /* The scope that took the last range, and the last entry of its range list. */
    DWARF_DIE *psRangeScope;
    struct _DWARF_LOC_ENTRY *psLastRange;
} DEBUG_LOCATIONS;

/* The definitions that reach the start of global block index uBlock; their count. */
inline uint32_t GetBlockInSet(const DEBUG_LOCATIONS *psLoc, uint32_t uBlock,
                              const uint32_t **ppuDefs)
{
    *ppuDefs = psLoc->auInSetDefs + psLoc->auInSetStart[uBlock];
    return psLoc->auInSetStart[uBlock + 1] - psLoc->auInSetStart[uBlock];
}

/* The definition a set entry names. */
inline SRC_DEF *SetEntryDef(const QLU_LIST_ENTRY *psLink)
{
    return QLU_CONTAINER_OF(const_cast<QLU_LIST_ENTRY *>(psLink), SRC_DEF_SET_ENTRY, sLink)
        ->psSrcDef;
}

/* dbgvarloc.cpp: the locations of variable records. */
/* A record's location of a variable, from the Uniflex register that holds it: bIsBase gives
 * the base of an indexed variable instead. */
void AddVariableLocationFromRegister(COMPILER_STATE *psState, SRC_VARIABLE *psVariable,
                                     uint32_t eForm, const UNIFLEX_REGISTER *psRegister,
                                     uint32_t uCount, uint32_t uBufferCount, bool bIsBase);
/* Ties field uField to the intermediate register that an iteration of the Uniflex register's
 * component writes. */
void MapIterationRegister(COMPILER_STATE *psState, SRC_VARIABLE *psVariable,
                          const UNIFLEX_REGISTER *psRegister, uint32_t uComponent, uint32_t uField);

/* dbglayout.cpp: the shared register a constant of a buffer is packed into; false when it is
 * not packed. */
bool FindPackedConstant(COMPILER_STATE *psState, uint32_t uIndex, uint32_t uBuffer,
                        uint32_t *puType, uint32_t *puNumber);

/* The register of entry uOffset of a fixed register: its hardware register once placed. */
void FixedRegRegister(const FIXED_REG *psFixedReg, uint32_t uOffset, uint32_t *puType,
                      uint32_t *puNumber);

/* dbgreach.cpp: the reaching definitions and the variables' layout arrays. */
void ComputeReachingDefinitions(COMPILER_STATE *psState);

/* dbglayout.cpp: the layout's steps and the location lists. */
bool LocationsEqual(COMPILER_STATE *psState, const QLU_LOCATION *psA, const QLU_LOCATION *psB);
/* The expression of uNumFields fields (4 bytes each), or null when no field has a location. */
DWARF_EXPR_OP *BuildLocationExpression(COMPILER_STATE *psState, const QLU_LOCATION *asLocations,
                                       uint32_t uNumFields);
void UpdateCurrentLocation(COMPILER_STATE *psState, SRC_VARIABLE *psVariable, uint32_t uField,
                           const QLU_LOCATION *psLocation, uint32_t uAddress);
SRC_DEF_SET *GetOrCreateLayoutMapCell(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber);
/* The fields of psSet move to the register (uType, uNumber) from uAddress on. */
void LayoutDestDefs(COMPILER_STATE *psState, uint32_t uAddress, uint32_t uType, uint32_t uNumber,
                    const SRC_DEF_SET *psSet);
/* Ends the current frame entry of psFunc at uEndAddress; nothing when psFunc is null. */
void CloseCurrentFDE(COMPILER_STATE *psState, const FUNC *psFunc, uint32_t uEndAddress);

/* What the image writer runs before it writes the sections, in this order. */
/* Frees the reaching definitions and the layout maps; the layout's position stays. */
void FreeLayoutDebugLocations(COMPILER_STATE *psState);
/* Closes every variable's list at the program's end (the main code's size in bytes) and gives
 * its entry DW_AT_location. */
void FinishVariableLocations(COMPILER_STATE *psState, uint32_t uProgramEnd);
/* The vendor base attribute of an entry, a location record so far, becomes an expression; for
 * every entry of the tree. */
void ResolveBaseAttribute(COMPILER_STATE *psState, DWARF_DIE *psDIE);
/* The three above: the first two steps of writing the image. */
void FinishDebugLocations(COMPILER_STATE *psState, uint32_t uProgramEnd);
/* Ends the frame entry of the last function laid out, if one is open, at uEndAddress. */
void CloseLastFDE(COMPILER_STATE *psState, uint32_t uEndAddress);
/* Whatever the layout left, with its record; the debug state's release runs it. */
void ReleaseDebugLocations(COMPILER_STATE *psState);

#endif /* QLU_DWARF_DBGLOC_H */
