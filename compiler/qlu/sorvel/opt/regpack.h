/* Hardware constants and in-register constants. */
#ifndef QLU_OPT_REGPACK_H
#define QLU_OPT_REGPACK_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* The hardware constant register (0 to 127) holding a 32-bit value, or 0xFFFFFFFF when none does. */
uint32_t FindHardwareConstant(COMPILER_STATE *psState, uint32_t uValue);

typedef struct _ARG ARG;
/* Whether a shared register holds (or can be made to hold) the value; its
 * hardware number and an argument naming it go to the outputs given. */
bool LookupInRegisterConstant(COMPILER_STATE *psState, uint32_t uValue, uint32_t *puRegNum,
                              ARG *psArgOut);

typedef struct _FIXED_REG FIXED_REG;
typedef struct _SAPROG_RESULT SAPROG_RESULT;

/* A value the driver loads into a shared register before the program runs. */
typedef struct _IN_REGISTER_CONST {
    struct _IN_REGISTER_CONST *psPrev;
    struct _IN_REGISTER_CONST *psNext;
    uint32_t eFormat;
    uint32_t uNum; /* the literal value (format 2) or the dword within uSrcBuffer */
    uint32_t uSrcBuffer;
    SAPROG_RESULT *psResult;
} IN_REGISTER_CONST;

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
};

/* Constant-buffer numbers (QLU_CONSTBUFFERID_COUNT of them). */
#define QLU_CONSTBUFFERID_COUNT 44u

/* The driver-loaded result standing for a temporary, if any. */
bool FindConstCalcResult(COMPILER_STATE *psState, uint32_t uTempNum, SAPROG_RESULT **ppsResult);
/* The class under which shared-register numbering groups a constant. */
uint32_t GetConstBufferClass(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst);

#endif /* QLU_OPT_REGPACK_H */
