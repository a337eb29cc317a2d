/* Hardware constants and in-register constants. */
#ifndef QLU_OPT_REGPACK_H
#define QLU_OPT_REGPACK_H

#include <stdint.h>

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
};

#define INREGISTER_CONST_FORMAT_UNDEF 0u
#define INREGISTER_CONST_FORMAT_STATIC 2u
#define INREGISTER_CONST_FORMAT_BUFFER_WORD 3u
#define INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE 4u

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
};

/* Buffers the in-register constants come from. */
#define UF_CONSTBUFFERID_STATIC 18u
#define UF_CONSTBUFFERID_QLU_UNDEF 41u

/* A caller's reservation of shared registers and calculated results. */
typedef struct _SHADD_SET {
    uint32_t uNewSHCount;
    uint32_t uNewCCResultCount;
} SHADD_SET;

SAPROG_RESULT *AddConstCalcResult(COMPILER_STATE *psState, uint32_t uTemp, uint32_t eType,
                                  bool bPartOfRange, uint32_t uArrayNum, uint32_t uArrayOffset);
uint32_t AddConstCalcResultTemp(COMPILER_STATE *psState);
void DropConstCalcResult(COMPILER_STATE *psState, SAPROG_RESULT *psResult);
/* A new driver-loaded constant {eFormat, uNum, uBuffer} for temporary uReg
 * (QLU_UNDEF: a new one) or an element of array uArray (QLU_UNDEF: none). */
IN_REGISTER_CONST *GetOrAddBufferConstant(COMPILER_STATE *psState, uint32_t uNum, uint32_t eFormat,
                                          uint32_t uBuffer, uint32_t uReg, uint32_t uArray,
                                          uint32_t uArrayOffset, uint32_t *puRegOut);
void DropInRegisterConstant(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst);
bool DropUnusedInRegisterConstant(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst);
void InitArgFromConst(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst, ARG *psArgOut);

/* Whether uCount more hardware shared-register numbers fit; with puTake
 * they are taken and the first is returned there, with puTest it is only
 * reported. */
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

/* The driver-loaded result standing for a temporary, if any. */
bool FindConstCalcResult(COMPILER_STATE *psState, uint32_t uTempNum, SAPROG_RESULT **ppsResult);
/* The class under which shared-register numbering groups a constant. */
uint32_t GetConstBufferClass(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst);

#endif /* QLU_OPT_REGPACK_H */
