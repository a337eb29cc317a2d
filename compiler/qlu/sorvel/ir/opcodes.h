/* The intermediate opcodes (numbers fixed: every part of the back end uses them). */
#ifndef QLU_IR_OPCODES_H
#define QLU_IR_OPCODES_H

typedef enum _IOPCODE {
#define QLU_OPCODE(name, number, ...) name = number,
#include "ir/iopcodes.def"
#undef QLU_OPCODE
    IOPCODE_MAX = 266,
} IOPCODE;

#endif /* QLU_IR_OPCODES_H */
