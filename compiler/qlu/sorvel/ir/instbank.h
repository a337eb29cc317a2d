/* Which hardware register banks each operand slot of an instruction may read or write. */
#ifndef QLU_IR_INSTBANK_H
#define QLU_IR_INSTBANK_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

bool CanUseSrcRegister(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, uint32_t eHwType, uint32_t uNumber,
                       uint32_t *puMaxHwRegNumber);
bool CanUseDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDest, uint32_t eArgType, uint32_t eHwType,
                uint32_t uNumber);

#endif /* QLU_IR_INSTBANK_H */
