/* Hardware constants and in-register constants. */
#ifndef QLU_OPT_REGPACK_H
#define QLU_OPT_REGPACK_H

#include <stdint.h>

#include "data/smallcontainers.h"
#include "qlu.h"

typedef struct _COMPILER_STATE COMPILER_STATE;

/* The hardware constant register (0 to 127) holding a 32-bit value, or 0xFFFFFFFF when none does. */
uint32_t FindHardwareConstant(COMPILER_STATE *psState, uint32_t uValue);
uint32_t FindHardwareConstantF32(COMPILER_STATE *psState, float fValue);
/* The first of the first uCount constants whose byte-shifted value matches
 * uValue under uMask, trying byte selects 0, uByteStep, 2 uByteStep ... up
 * to 3; 0xFFFFFFFF when none. Without puByteSelect only select 0 may match. */
uint32_t FindHardwareConstantEx(COMPILER_STATE *psState, uint32_t uValue, uint32_t uMask,
                                uint32_t uCount, uint32_t uByteStep, uint32_t *puByteSelect);

typedef struct _ARG ARG;
typedef struct _IN_REGISTER_CONST IN_REGISTER_CONST;
/* Whether a shared register holds (or can be made to hold) the value; its
 * hardware number and an argument naming it go to the outputs given. */
bool LookupInRegisterConstant(COMPILER_STATE *psState, uint32_t uValue, uint32_t *puRegNum,
                              ARG *psArgOut);
/* The same for a run of values in consecutive shared registers. */
bool LookupInRegisterConstants(COMPILER_STATE *psState, const uint32_t *auValues, uint32_t uCount,
                               uint32_t *puFirstRegNum, IN_REGISTER_CONST **apsConstsOut,
                               ARG *asArgsOut);

typedef struct _FIXED_REG FIXED_REG;
typedef struct _SAPROG_RESULT SAPROG_RESULT;

/* A value the driver loads into a shared register before the program runs. */
struct _IN_REGISTER_CONST {
    struct _IN_REGISTER_CONST *psPrev;
    struct _IN_REGISTER_CONST *psNext;
    struct _IN_REGISTER_CONST
        *psNextSameValue; /* literal constants of one value, in creation order */
    uint32_t eFormat;
    uint32_t uNum; /* the literal value (format 2) or the dword within uSrcBuffer */
    uint32_t uSrcBuffer;
    SAPROG_RESULT *psResult;
    /* The next format-4 constant of the same buffer (its sRangeConstList). */
    struct _IN_REGISTER_CONST *psNextRangeConst;
};

#define INREGISTER_CONST_FORMAT_UNDEF 0u
#define INREGISTER_CONST_FORMAT_F32 1u
#define INREGISTER_CONST_FORMAT_STATIC 2u
#define INREGISTER_CONST_FORMAT_BUFFER_WORD 3u
#define INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE 4u
/* A driver-loaded value whose secondary-program result must stay. */
#define INREGISTER_CONST_FORMAT_KEEP_RESULT 5u
/* Holds a register in place until its real format is known. */
#define INREGISTER_CONST_FORMAT_PADDING 6u
/* Formats whose constants are kept when unused, and the state that moves to one. */
#define INREGISTER_CONST_FORMAT_KEEP_PENDING 10u
#define INREGISTER_CONST_FORMAT_KEEP 11u
/* One 32-bit word (uNum 0 low, 1 high) of a 64-bit address the driver loads. */
#define INREGISTER_CONST_FORMAT_ADDRESS64 12u
/* The two base words and the per-instance size of a compute program's
 * scratch block, which the driver keeps in buffer QLU_CONSTBUFFERID_SCRATCH. */
#define INREGISTER_CONST_FORMAT_SCRATCH_BASE 13u
#define INREGISTER_CONST_FORMAT_SCRATCH_SIZE 14u
/* Which scratch value a constant of those formats is (its uNum): the low and high words of a
 * compute program's own scratch block and of the private scratch area every program may
 * spill to; the per-slot size of a variable-length compute block and the bytes of private
 * scratch one core owns. */
#define SCRATCH_CONST_BLOCK_BASE_LOW 0u
#define SCRATCH_CONST_BLOCK_BASE_HIGH 32u
#define SCRATCH_CONST_PRIVATE_BASE_LOW 64u
#define SCRATCH_CONST_PRIVATE_BASE_HIGH 96u
#define SCRATCH_CONST_BLOCK_SLOT_SIZE 0u
#define SCRATCH_CONST_PRIVATE_PER_CORE_SIZE 1u
/* A jump-table entry: code generation writes the distance to its target. */
#define INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY 15u

#define SAPROG_RESULT_TYPE_CALC 1u
#define SAPROG_RESULT_TYPE_DRIVERLOADED 2u

/* A value held in shared registers for the main program. */
struct _SAPROG_RESULT {
    FIXED_REG *psInFixedReg;
    FIXED_REG *psOutFixedReg;
    struct {
        SAPROG_RESULT *psPrev;
        SAPROG_RESULT *psNext;
    } sListEntry;
    uint32_t uNumHwRegisters;
    uint32_t eType;
    uint8_t bPartOfRange;
    IN_REGISTER_CONST *psDriverConst;
    struct {
        SAPROG_RESULT *psPrev;
        SAPROG_RESULT *psNext;
    } sDriverLoadedEntry;
    /* The constant range whose array element holds it, and its place in the
     * range's result list (element order). */
    struct _CONST_RANGE *psRange;
    struct {
        SAPROG_RESULT *psPrev;
        SAPROG_RESULT *psNext;
    } sRangeEntry;
};

/* Buffers the in-register constants come from. */
#define UF_CONSTBUFFERID_STATIC UF_CONSTBUFFERID_STATIC_CONSTANTS

/* A caller's reservation of shared registers and calculated results. */
typedef struct _SHADD_SET {
    uint32_t uNewSHCount;
    uint32_t uNewCCResultCount;
} SHADD_SET;

SAPROG_RESULT *AddConstCalcResult(COMPILER_STATE *psState, uint32_t uTemp, uint32_t eType,
                                  bool bPartOfRange, uint32_t uArrayNum, uint32_t uArrayOffset);
uint32_t AddConstCalcResultTemp(COMPILER_STATE *psState);
/* Shared-register numbering takes the result list whole and gives the
 * results back one by one in number order; the counts stay as they are. The
 * constant list is emptied the same way (the constants stay owned by their
 * results) and refilled in number order. */
SAPROG_RESULT *TakeConstCalcResultList(COMPILER_STATE *psState);
void ReturnConstCalcResult(COMPILER_STATE *psState, SAPROG_RESULT *psResult);
void TakeInRegisterConstList(COMPILER_STATE *psState);
void ReturnInRegisterConst(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst);
void DropConstCalcResult(COMPILER_STATE *psState, SAPROG_RESULT *psResult);
/* The constant-calculation result that a secondary-program output binding carries, if any. */
SAPROG_RESULT *FindResultForOutput(COMPILER_STATE *psState, const FIXED_REG *psFixedReg);
/* A new driver-loaded constant {eFormat, uNum, uBuffer} for temporary uReg
 * (QLU_UNDEF: a new one) or an element of array uArray (QLU_UNDEF: none). */
IN_REGISTER_CONST *GetOrAddBufferConstant(COMPILER_STATE *psState, uint32_t uNum, uint32_t eFormat,
                                          uint32_t uBuffer, uint32_t uReg, uint32_t uArray,
                                          uint32_t uArrayOffset, uint32_t *puRegOut);
void DropInRegisterConstant(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst);
bool DropUnusedInRegisterConstant(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst);
void InitArgFromConst(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst, ARG *psArgOut);

/* The caller's in-register constant limit may be any value, 0 included.
 * Optional uses of shared registers ask first; constants the program cannot
 * do without that exceed the limit end the compile with UF_ERR_GENERIC and
 * this message. */
void AbortInRegisterConstantLimit(COMPILER_STATE *psState);

/* Whether uCount more hardware shared-register numbers fit; with puTake
 * they are taken and the first is returned there (a take that does not fit
 * is the limit above), with puTest it is only reported. */
bool AllocSharedHwRegs(COMPILER_STATE *psState, uint32_t uCount, uint32_t *puTake,
                       uint32_t *puTest);
bool CanAddSharedRegs(COMPILER_STATE *psState, uint32_t uCount, uint32_t *puFirstHwNum);

bool SHAdd_CanAdd(COMPILER_STATE *psState, const SHADD_SET *psSet);
void SHAdd_Add(COMPILER_STATE *psState, SHADD_SET *psSet);
void SHAdd_NewSharedTemp(COMPILER_STATE *psState, SHADD_SET *psSet, ARG *psArgOut);
void SHAdd_AddResult(COMPILER_STATE *psState, SHADD_SET *psSet, const ARG *psTemp);
void SHAdd_NewBufferConstant(COMPILER_STATE *psState, SHADD_SET *psSet,
                             const IN_REGISTER_CONST *psModel, ARG *psArgOut);
bool TryAllocSharedTemp(COMPILER_STATE *psState, ARG *psArgOut);

/* Constant-buffer numbers (QLU_CONSTBUFFERID_COUNT of them). */
#define QLU_CONSTBUFFERID_COUNT 44u
#define QLU_CONSTBUFFERID_SCRATCH 40u

/* The driver-loaded result standing for a temporary, if any. */
bool FindConstCalcResult(COMPILER_STATE *psState, uint32_t uTempNum, SAPROG_RESULT **ppsResult);
/* The class under which shared-register numbering groups a constant. */
uint32_t GetConstBufferClass(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst);

/*
 * Constant buffers, constant ranges and constant loads: the services the
 * constant-packing pass uses to decide which loads become in-register
 * constants and to lower the rest to memory loads.
 */

typedef struct _INST INST;
typedef struct _RBTREE RBTREE;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* Internal classes of constant buffers beyond the Uniflex ones. */
#define QLU_CONSTBUFFERID_LITERALS 40u
#define QLU_CONSTBUFFERID_EXPLICIT_RANGES 43u

/* Kind of a range of literal values. */
#define CONST_RANGE_KIND_LITERALS 0u
/* Kind of a range of words (or base addresses and sizes) of constant buffers. */
#define CONST_RANGE_KIND_BUFFER 1u

/*
 * A register array whose elements are in-register constants, for constants
 * read with a dynamic index. Kept in the state's range list.
 */
typedef struct _CONST_RANGE {
    struct {
        struct _CONST_RANGE *psPrev;
        struct _CONST_RANGE *psNext;
    } sListEntry;
    /* The driver-loaded results that are the elements, in element order. */
    SAPROG_RESULT *psResultHead;
    SAPROG_RESULT *psResultTail;
    uint32_t uResultCount;
    uint32_t uKind;
    uint32_t uBufferClass;
    uint32_t uRegArrayIdx;
    /* Filled by the packing pass: the buffer dwords uRangeStart to uRangeEnd
     * (both read) that the range holds, their format, and whether the buffer
     * forbids remapping. */
    UNIFLEX_RANGE sBufferRange;
    uint32_t eFormat;
    uint8_t bNoRemap;
} CONST_RANGE;

/* Where the packing pass put the value of a load. */
typedef struct _CONST_PACKED_LOCATION {
    uint8_t bArrayElement;
    uint32_t uTemp;       /* not an array element: the temporary holding it */
    CONST_RANGE *psRange; /* array element: the range holding it */
    uint32_t uOffset;     /* array element: added to the element offset */
} CONST_PACKED_LOCATION;

/* What the services below share with the constant-packing pass. */
struct USED_DWORD_INDEX;
typedef struct _CONSTPACK_STATE {
    WEAK_REF_LIST *psMoveList; /* moves made from packed loads */
    RBTREE *psLoadRange;       /* load's uGlobalId -> its CONST_RANGE */
    /* Where the dwords of the buffers' used runs lie, made as loads are lowered to memory. */
    struct USED_DWORD_INDEX *psUsedDwords;
} CONSTPACK_STATE;

void FreeConstPackState(CONSTPACK_STATE *psPack);

bool IsConstBufferPackable(COMPILER_STATE *psState, uint32_t uBuffer);
/* The explicit register range of the buffer that holds the register (opt/constpack.cpp). */
bool FindExplicitRange(COMPILER_STATE *psState, uint32_t uBuffer, uint32_t uReg, uint32_t *puIdx);
/* Whether loads from uBuffer get a range check under the compiler flags (opt/constpack.cpp). */
bool NeedsBufferRangeCheck(uint32_t uCompilerFlags, uint32_t uBuffer);
/* The first buffer-index range [start, end) holding a static index. */
bool FindConstRangeForStaticIndex(COMPILER_STATE *psState, uint32_t uStaticIndex,
                                  UNIFLEX_RANGE *psRangeOut);
uint32_t GetConstBufferSize(COMPILER_STATE *psState, uint32_t uBuffer);
/* The constant holding a word of the buffer's range description; false when
 * there is none and no room to make one. */
bool GetBufferRangeConstant(COMPILER_STATE *psState, uint32_t uBuffer, uint32_t uDword,
                            IN_REGISTER_CONST **ppsConstOut);
uint32_t ConvertConstFormat(COMPILER_STATE *psState, uint32_t eUniflexFormat);

CONST_RANGE *CreateConstRange(COMPILER_STATE *psState, uint32_t uKind, uint32_t uBufferClass,
                              uint32_t uRegCount);
/* The register array of a range holding exactly these literal values. */
uint32_t FindOrCreateConstRange(COMPILER_STATE *psState, uint32_t uCount, const uint32_t *auValues);
IN_REGISTER_CONST *FindArrayConstantReg(COMPILER_STATE *psState, uint32_t uValue, uint32_t eFormat,
                                        uint32_t uBuffer, uint32_t uTemp, CONST_RANGE *psRange);
/* Unlinks a range from the state's list and frees it; its results stay. */
void FreeConstRangeRecord(COMPILER_STATE *psState, CONST_RANGE *psRange);

/* Records the constant range a load of the packing pass belongs to. */
void SetLoadConstRange(COMPILER_STATE *psState, CONSTPACK_STATE *psPack, const INST *psLoad,
                       CONST_RANGE *psRange);
void ReplaceLoadConstByMove(COMPILER_STATE *psState, CONSTPACK_STATE *psPack, INST *psLoad,
                            const CONST_PACKED_LOCATION *psLocation);
void LowerLoadConstToMemory(COMPILER_STATE *psState, CONSTPACK_STATE *psPack, INST *psLoad);
void AddUsedConstRange(COMPILER_STATE *psState, uint32_t uBuffer, uint32_t uStart, uint32_t eFormat,
                       uint32_t uCount);
void SimplifyUnpack32To16Insts(COMPILER_STATE *psState);

/* Orders of the packing pass's lists and trees. Each compares its keys
 * (keys 2^31 apart must not wrap) and returns -1, 0 or 1. */
typedef struct _CONSTPACK_COUNT_ENTRY {
    QLU_LIST_ENTRY sListEntry;
    uint32_t uCount;
} CONSTPACK_COUNT_ENTRY;
typedef struct _CONSTPACK_KEY_ENTRY {
    QLU_LIST_ENTRY sListEntry;
    const uint32_t *puKey; /* the key of the record the entry stands for */
} CONSTPACK_KEY_ENTRY;
typedef struct _CONSTPACK_LOAD_ENTRY {
    QLU_LIST_ENTRY sListEntry;
    INST *psLoad;
    uint32_t uWeight;
} CONSTPACK_LOAD_ENTRY;

/* CONSTPACK_COUNT_ENTRY by count, larger first. */
int32_t CompareCountsDesc(void *pvData, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB);
/* CONSTPACK_KEY_ENTRY by key, smaller first. */
int32_t CompareRangeKeys(void *pvData, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB);
/* Pointers to 32-bit integers: a missing one first, then by value. */
int32_t CompareIntPtrs(void *pvData, const void *pvA, const void *pvB);
/* CONSTPACK_LOAD_ENTRY by weight (larger first), first source, then the
 * number of the second source. */
int32_t CompareLoadConstInsts(void *pvData, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB);
/* Element callback (pvData: the compile state): frees a two-byte block. */
void FreeSmallElement(void *pvData, void *pvElement);
#endif /* QLU_OPT_REGPACK_H */
