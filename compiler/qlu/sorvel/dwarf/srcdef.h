/*
 * Source-variable definition tracking. With debug tables on, every
 * instruction destination (and every function input and every memory word a
 * load or store moves) carries the set of source-variable fields whose value
 * it defines. Passes that delete, copy or move destinations keep the sets
 * right through the operations below; without a debug state every set is
 * empty and each operation only walks an empty list.
 *
 * A set is a QLU_LIST of SRC_DEF_SET_ENTRY records in ascending definition
 * id, with no definition twice; each entry holds one reference on its
 * definition. The list head lives where the set belongs (the per-destination
 * array apsDestDbgData of INST, the input records of FUNC, the per-word
 * array of a load or store), so moving a set is moving its head.
 */
#ifndef QLU_DWARF_SRCDEF_H
#define QLU_DWARF_SRCDEF_H

#include <stdint.h>

#include "compiler_state.h"
#include "data/smallcontainers.h"

typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _LDST_PARAMS LDST_PARAMS;
typedef struct _SRC_VARIABLE SRC_VARIABLE;
typedef struct _USEDEF_CHAIN USEDEF_CHAIN;
typedef struct _FUNC FUNC;

/* Where one field of a variable lives. */
typedef enum _QLU_LOCATION_KIND {
    QLU_LOC_NONE = 0,          /* no known location */
    QLU_LOC_CONSTANT = 1,      /* a value that never changes */
    QLU_LOC_REGISTER = 2,      /* an intermediate register */
    QLU_LOC_CONST_BUFFER = 3,  /* constants of one or more buffers */
    QLU_LOC_CONST_ADDRESS = 4, /* memory at a 64-bit address held in two constants */
    QLU_LOC_REG_ADDRESS = 5,   /* memory at a 64-bit address held in two registers */
    QLU_LOC_TEMP_ARRAY = 6,    /* elements of an indexable temporary array */
    QLU_LOC_VEC_ARRAY_REG = 7, /* elements of a register array */
    QLU_LOC_FIXED_REG = 8,     /* a register of a fixed-register record */
    QLU_LOC_UNSET = 9,         /* not set yet, while a block start is worked out */
} QLU_LOCATION_KIND;

typedef struct _QLU_LOCATION {
    uint32_t eKind;
    union {
        struct {
            const FIXED_REG *psFixedReg;
            uint32_t uOffset;
        } sFixedReg;
        uint32_t uConstant;
        struct {
            uint32_t uType;
            uint32_t uNumber;
            uint32_t uArrayOffset;
        } sRegister;
        struct { /* CONST_BUFFER: uBufferCount buffers from uBuffer; CONST_ADDRESS: uOffset */
            uint32_t uFirst;
            uint32_t uBuffer;
            uint32_t uCount;
            uint32_t uBufferCount;
            uint32_t uOffset;
        } sConst;
        struct {
            uint32_t uLowType;
            uint32_t uLowNumber;
            uint32_t uHighType;
            uint32_t uHighNumber;
            uint32_t uOffset;
        } sRegAddress;
        struct { /* TEMP_ARRAY and VEC_ARRAY_REG */
            uint32_t uArray;
            uint32_t uStart;
            uint32_t uCount;
        } sArray;
    } u;
} QLU_LOCATION;

/* One definition of one field of a variable; lives until the compile's pool goes. */
typedef struct _SRC_DEF SRC_DEF;
typedef struct _SRC_DEF_LINK {
    SRC_DEF *psPrev;
    SRC_DEF *psNext;
} SRC_DEF_LINK;

typedef struct _SRC_VARIABLE_LINK {
    SRC_VARIABLE *psPrev;
    SRC_VARIABLE *psNext;
} SRC_VARIABLE_LINK;

struct _SRC_DEF {
    uint32_t uId;
    SRC_DEF_LINK sVariableLink; /* the variable's definitions */
    SOURCE_POSITION sSrcPosition;
    SRC_VARIABLE *psVariable;
    uint32_t uField;
    uint32_t uNumRefs; /* live set entries naming this definition */
};

struct _SRC_VARIABLE {
    uint32_t uId;
    uint32_t uNumFields;
    void *psDIE;
    SRC_VARIABLE_LINK sListLink; /* every variable */
    /* Tracked variables; both links null and not the head when untracked. */
    SRC_VARIABLE_LINK sTrackedLink;
    SRC_DEF *psDefHead; /* definitions, in creation order */
    SRC_DEF *psDefTail;
    uint8_t bOnlyFirstField;
    QLU_LOCATION *psBaseLocation;
    QLU_LOCATION *asCurrentLocation;
    QLU_LOCATION *asEntryLocation; /* uNumFields entries, or none */
    /* While the code is laid out: the open range of the current locations (uRangeEnd all ones
     * while open), the closed ranges so far, and a block start's per-field scratch. */
    uint32_t uRangeStart;
    uint32_t uRangeEnd;
    struct _DWARF_LOC_ENTRY *psLocHead;
    struct _DWARF_LOC_ENTRY *psLocTail;
    QLU_LOCATION *asTempLocation;
    SRC_DEF **apsTempSrcDef;
};

typedef struct _SRC_DEF_SET_ENTRY {
    QLU_LIST_ENTRY sLink; /* the set's order; on the free list, psNext alone */
    SRC_DEF *psSrcDef;
} SRC_DEF_SET_ENTRY;

typedef QLU_LIST SRC_DEF_SET;

/* One function of the Uniflex program, made when its label is converted. */
typedef struct _SRC_FUNCTION SRC_FUNCTION;
typedef struct _SRC_FUNCTION_LINK {
    SRC_FUNCTION *psPrev;
    SRC_FUNCTION *psNext;
} SRC_FUNCTION_LINK;

struct _SRC_FUNCTION {
    uint32_t uId;
    int32_t iLabel; /* -1 for the main program */
    uint32_t uLine;
    uint32_t uFileIndex;
    uint32_t uScopeRecord;     /* the debug record of its scope; 0: none */
    void *psScope;             /* the entry that encloses its entry */
    void *psOutOfLineInstance; /* its entry */
    void *psAbstractInstance;  /* made when it is first inlined */
    SRC_FUNCTION_LINK sLink;
    FUNC *psFunc;
    uint32_t uStartAddress; /* all ones until laid out */
    uint32_t uEndAddress;
    uint32_t uPrologueEndAddress;
    uint32_t uEpilogueBeginAddress; /* all ones until the layout meets the epilogue */
};

typedef struct _RBTREE RBTREE;
/* One register map per intermediate register type. */
#define DEBUG_REGISTER_MAP_COUNT 29u

typedef struct _DWARF_PRODUCER DWARF_PRODUCER;
typedef struct _ELF_WRITER ELF_WRITER;
typedef struct _ELF_IMAGE ELF_IMAGE;
typedef struct _DEBUG_ENTRIES DEBUG_ENTRIES;
typedef struct _DWARF_FRAME_GROUP DWARF_FRAME_GROUP;

/* The compile's debug state (psState->psDwarfState). */
struct _DWARF_STATE {
    uint32_t uNextSrcVariableId;
    SRC_VARIABLE *psVariableHead;
    SRC_VARIABLE *psVariableTail;
    SRC_VARIABLE *psTrackedHead;
    SRC_VARIABLE *psTrackedTail;
    uint32_t uNextSrcDefId;
    QLU_LIST_ENTRY *psFreeEntries; /* recycled SRC_DEF_SET_ENTRY links */

    /* The producer of the image, with the unit's root, language, types and file names. */
    DWARF_PRODUCER *psProducer;
    ELF_WRITER *psWriter;
    ELF_IMAGE *psImage;
    DEBUG_ENTRIES *psEntries;
    DWARF_FRAME_GROUP *psFrameGroup;
    uint32_t uUnitFileIndex; /* the file number of the unit's own name */
    /* Memory buffers the program writes, which get a variable each. */
    uint32_t uWrittenBufferWords;
    uint32_t *auWrittenBuffers;
    /* The functions, in ascending line order. */
    SRC_FUNCTION *psFunctionHead;
    SRC_FUNCTION *psFunctionTail;
    uint32_t uNextSrcFunctionId;
    /* Per intermediate register type (DEBUG_REGISTER_MAP_COUNT maps, or none): the variable
     * fields each register carries, from the variables' creation to the seeding of the first
     * definition sets. */
    RBTREE **apsRegisterMaps;
    /* From the reaching definitions to the image: where the variables are while the code is
     * laid out (dwarf/dbgloc.h). */
    struct _DEBUG_LOCATIONS *psLocations;
    /* The addresses the line table covers: its first row's and the end of the main code. */
    uint32_t uCodeRangeStart;
    uint32_t uCodeRangeEnd;
};
typedef DWARF_STATE DEBUG_STATE;

/* Entries. */
SRC_DEF_SET_ENTRY *AllocSrcDefSetEntry(COMPILER_STATE *psState, SRC_DEF *psSrcDef);
void FreeSrcDefSetEntry(COMPILER_STATE *psState, SRC_DEF_SET_ENTRY *psSrcDefSetEntry);

/* Whole sets. */
void AddSrcDefToSet(COMPILER_STATE *psState, SRC_DEF_SET *psSet, SRC_DEF *psSrcDef);
/* Adds every definition of psFrom to psTo; psFrom is unchanged. */
void MergeSrcDefSets(COMPILER_STATE *psState, SRC_DEF_SET *psTo, const SRC_DEF_SET *psFrom);
void RemoveFieldDefsFromSet(COMPILER_STATE *psState, SRC_DEF_SET *psSet,
                            const SRC_VARIABLE *psVariable, uint32_t uField);
void FreeSrcDefSet(COMPILER_STATE *psState, SRC_DEF_SET *psSet);
/* Frees the set and returns its pool cell (allocated with sizeof(SRC_DEF_SET)). */
void FreeSrcDefSetCell(COMPILER_STATE *psState, SRC_DEF_SET *psCell);
void ClearSrcDefSetArray(COMPILER_STATE *psState, SRC_DEF_SET *asSets, uint32_t uCount);

/* Instruction destinations. */
void ClearInstSrcDefSets(COMPILER_STATE *psState, INST *psInst);
void ClearDestSrcDefSet(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx);
/* The to-set becomes a copy of the from-set. */
void CopyDestSrcDefSet(COMPILER_STATE *psState, INST *psToInst, uint32_t uToIdx,
                       const INST *psFromInst, uint32_t uFromIdx);
/* The from-set is merged into the to-set and left empty. */
void MoveDestSrcDefSet(COMPILER_STATE *psState, INST *psToInst, uint32_t uToIdx, INST *psFromInst,
                       uint32_t uFromIdx);
/* For every non-empty asSets[i]: the destination now defining asArgs[i] takes the set. */
void TransferSrcDefSetsToDefs(COMPILER_STATE *psState, const ARG *asArgs, SRC_DEF_SET *asSets,
                              uint32_t uCount);
/* A move about to go: its destination's variables pass to its source's definition. */
void PropagateSrcDefSetToSourceDef(COMPILER_STATE *psState, INST *psInst);
/* Destination 0's variables pass to psArg's definition; destination 0's set ends empty. */
void PropagateSrcDefSetFromArg(COMPILER_STATE *psState, INST *psInst, const ARG *psArg);
/* A destination replaced by psArg everywhere: its variables pass to psArg's definition. */
void TransferDestSrcDefSetToArgDef(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx,
                                   const ARG *psArg);
/* At the end of the compile: every set the instruction holds. */
void FreeInstDebugData(COMPILER_STATE *psState, INST *psInst);

/* The per-word sets of a load or store (and the index of its first word): the word count, 0 with
 * none. */
uint32_t GetLdStWordSets(const LDST_PARAMS *psLdSt, SRC_DEF_SET **ppsSets, uint32_t *puFirstWord);

/*
 * Removing a move once SSA form is gone: its set goes to every definition of
 * its source register that reaches the move, found by a backward walk over
 * the blocks (through callees' bodies and, from a function's entry, into its
 * callers). The caller fills the record; the per-function cache is made and
 * freed by the call when it is NULL.
 */
typedef struct _SRC_DEF_SEARCH_CACHE {
    uint8_t bDone;
    uint8_t bReachedEntry;
    uint32_t uCount;
} SRC_DEF_SEARCH_CACHE;

typedef struct _LIVENESS_INFO LIVENESS_INFO;

typedef struct _SRC_DEF_SEARCH {
    const SRC_DEF_SET *psSet;          /* the set to distribute */
    USEDEF_CHAIN *psChain;             /* the chain of the source register */
    SRC_DEF_SEARCH_CACHE *asFuncCache; /* by function label; NULL before first use */
    FUNC *psFunc;                      /* the function searched */
    INST *psStart;                     /* the move; NULL: from the function's exit */
    uint32_t uRegType;
    uint32_t uRegNumber;
    uint32_t uArrayOffset;
    LIVENESS_INFO *psLiveness; /* block live-out sets */
} SRC_DEF_SEARCH;

/* Returns the number of definitions reached (the program's entry counts as one); *pbReachedEntry is
 * set when the walk reached the searched function's entry. */
uint32_t PropagateSrcDefSetToReachingDefs(COMPILER_STATE *psState, SRC_DEF_SEARCH *psSearch,
                                          bool *pbReachedEntry);

/* A work list of instructions linked through INST::sWorkListLink; membership is marked with
 * INST_INWORKLIST. */
typedef struct _INST_WORK_LIST {
    INST *psHead;
    INST *psTail;
} INST_WORK_LIST;

/* The generic work list's name for the pass-local membership bit. */
#define INST_INWORKLIST INST_LOCAL0

void AppendToInstWorkList(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList, INST *psInst);
/* Takes the first instruction off the list (which must not be empty) and clears its mark. */
INST *PopFromInstWorkList(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList);
/* Appends every instruction of the program with opcode eOpcode; none may be queued already. */
void QueueInstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode, INST_WORK_LIST *psWorkList);

/*
 * The maps of inlining: DIE to its image, old definition to new. Elements
 * are DEBUG_MAP_ELEMENT records ordered by key address (CompareMapKeys).
 */
typedef struct _DEBUG_MAP_ELEMENT {
    const void *pvKey;
    void *pvValue;
} DEBUG_MAP_ELEMENT;

typedef struct _RBTREE RBTREE;

int32_t CompareMapKeys(void *pvUserData, const void *pvA, const void *pvB);
RBTREE *CreateDebugMap(COMPILER_STATE *psState);
/* The element of pvKey, or null. */
DEBUG_MAP_ELEMENT *FindMapElement(RBTREE *psMap, const void *pvKey);
/* While psElement's value is itself a key of psMap, it takes that key's final value. */
void ResolveMapChain(RBTREE *psMap, DEBUG_MAP_ELEMENT *psElement);
/* Entries whose definition is a key of psDefMap: with bAdding the image joins the set; otherwise
 * the entry names the image instead. */
void RemapSrcDefSet(COMPILER_STATE *psState, RBTREE *psDefMap, SRC_DEF_SET *psSet, bool bAdding);

/* A new definition of field uField of psVariable, at psSrcPosition. */
SRC_DEF *NewSrcDef(COMPILER_STATE *psState, const SOURCE_POSITION *psSrcPosition,
                   SRC_VARIABLE *psVariable, uint32_t uField);

#endif /* QLU_DWARF_SRCDEF_H */
