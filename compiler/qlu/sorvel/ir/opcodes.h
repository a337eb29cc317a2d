/* The intermediate opcodes (numbers fixed: every part of the back end uses them). */
#ifndef QLU_IR_OPCODES_H
#define QLU_IR_OPCODES_H

typedef enum _IOPCODE {
#define QLU_OPCODE(name, number, ...) name = number,
#include "ir/iopcodes.def"
#undef QLU_OPCODE
    IOPCODE_MAX = 266,
} IOPCODE;

/* The numbered spellings the counter opcodes had before they were named;
 * code written against them keeps building until it says the names. */
#define IOPCODE_186 IMOVTOEMC
#define IOPCODE_187 IMOVFROMEMC
#define IOPCODE_188 ICLEAREMC
#define IOPCODE_200 ICNDSMSWITCH
#define IOPCODE_202 ICNDSTLOOP
#define IOPCODE_204 ICNDENDFUNC
#define IOPCODE_205 ISWITCHCASE
#define IOPCODE_207 ICNDSMDISCARD_INIT
#define IOPCODE_208 ICNDBREAKTARGET

#endif /* QLU_IR_OPCODES_H */
