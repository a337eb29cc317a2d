/*
 * The hardware instruction record: one shader-unit instruction of one of
 * sixteen kinds, with its register operands, as the assembler fills it and
 * the block layout keeps it, and the services that initialise, check and
 * encode it. The kinds' fields come from backend/isa_fields.def.
 */
#ifndef QLU_BACKEND_HWINST_H
#define QLU_BACKEND_HWINST_H

#include <stddef.h>
#include <stdint.h>

#include "backend/hwfence.h"

typedef struct _INST INST;

/* Register banks (ISA_REGISTER::eBank). */
typedef enum {
    ISA_REGISTER_BANK_NONE = 0, /* no operand */
    ISA_REGISTER_BANK_INTERNAL = 1,
    ISA_REGISTER_BANK_SLOT = 2,
    ISA_REGISTER_BANK_PIXOUT = 3,
    ISA_REGISTER_BANK_TEMP = 4,
    ISA_REGISTER_BANK_VTXIN = 5,
    ISA_REGISTER_BANK_COEFF = 6, /* the offset is the coefficient set */
    ISA_REGISTER_BANK_SHARED = 7,
    ISA_REGISTER_BANK_SPECIAL_CONST = 8,
    ISA_REGISTER_BANK_LOCALMEM = 9,
    ISA_REGISTER_BANK_SPECIAL_REG = 10,
    ISA_REGISTER_BANK_EMC = 11,
    ISA_REGISTER_BANK_IMM = 12,  /* the offset is the immediate value */
    ISA_REGISTER_BANK_NEXT = 13, /* the register after the first destination */
    /* Unnamed by the hardware; only ISA_DMA's ADDR0_REG takes it, offset 0. */
    ISA_REGISTER_BANK_CODE14 = 14,
    ISA_REGISTER_BANK_COUNT = 15,
} ISA_REGISTER_BANK;

typedef struct {
    uint32_t eBank;
    uint32_t uOffset;
} ISA_REGISTER;

/* Instruction kinds (ISA_INST::uInstType). */
enum {
#define ISA_KIND(K, uValue, ...) ISA_##K = uValue,
#include "backend/isa_fields.def"
    ISA_INST_TYPE_COUNT
};

/* One structure per kind, ISA_INST_<kind>, its fields in record order. Every
 * kind but ISA_CTRL starts with the five fields of ISA_INST_SYNC. */
#define ISA_KIND(K, ...) typedef struct {
#define ISA_KIND_END(K, member)                                                                    \
    }                                                                                              \
    ISA_INST_##K;
#define ISA_EXEC(K, ...) uint32_t EXEC_COND;
#define ISA_FENCE(K, ...)                                                                          \
    uint32_t SETFENCE_TYPE;                                                                        \
    uint32_t SETFENCE_NUM;
#define ISA_WORD(K, NAME, ...) uint32_t NAME;
#define ISA_FLAG(K, NAME, ...) uint8_t NAME;
#define ISA_REG(K, NAME, ...) ISA_REGISTER NAME;
#define ISA_ZPAIR(K, ZERO, NAME, ...)                                                              \
    uint32_t ZERO;                                                                                 \
    uint32_t NAME;
#include "backend/isa_fields.def"

typedef struct {
    uint32_t EXEC_COND;
    uint32_t SETFENCE_TYPE;
    uint32_t SETFENCE_NUM;
    uint32_t DESCHED_MASK;
    uint32_t STALL_MASK;
} ISA_INST_SYNC;

typedef struct {
    uint32_t uInstType;
    union {
        /* The common first fields of every kind but ISA_CTRL. */
        ISA_INST_SYNC sSync;
#define ISA_KIND_END(K, member) ISA_INST_##K member;
#include "backend/isa_fields.def"
    } u;
} ISA_INST;

/* EXEC_COND */
enum {
    ISA_EXEC_COND_ALWAYS = 0,
    ISA_EXEC_COND_UNPREDICATED = 1,
    ISA_EXEC_COND_PRED0_FALSE = 2, /* where predicate register 0 is false */
    ISA_EXEC_COND_PRED0_TRUE = 3,
};

/* ISA_CTRL's OP codes with a fixed meaning. */
enum {
    ISA_CTRL_OP_COMPACT = 5, /* the only operation the single-word form encodes */
    ISA_CTRL_OP_LIMM = 6,    /* immediate load of BRANCH_OFFSET */
    ISA_CTRL_OP_WAIT = 7,    /* BRANCH_OFFSET is the wait mask */
};

/* HW_INST::uEntryType */
enum {
    HW_INST_ENTRY_INST = 0,
    HW_INST_ENTRY_LABEL = 1,  /* encodes to nothing */
    HW_INST_ENTRY_BRANCH = 2, /* an instruction with a branch target (uLabel) */
};

typedef struct _HW_INST {
    uint32_t uEntryType;
    uint32_t uLabel;
    struct _HW_INST *psNext;
    struct _HW_INST *psPrev;
    uint32_t uLayoutWord;   /* owned by the block layout */
    uint64_t uLayoutWord64; /* owned by the block layout */
    ISA_INST sInst;
    INST *psIn; /* what it was made from; NULL for generated code */
    /* The least number of words the encoding takes (0: as short as possible). */
    uint32_t uMinLength;
} HW_INST;

/* Encoder result codes. Each field of each kind has its own code, counted
 * from TARNIKASM_ERROR_FIELD_FIRST in record order: TARNIKASM_ERROR_<kind>_
 * <field>, the fence pair named SETFENCE, a must-be-zero pair by its first
 * word. */
enum {
    TARNIKASM_ERROR_SUCCESS = 0,
    TARNIKASM_ERROR_BAD_INST_TYPE = 3, /* validation: not one of the kinds */
    TARNIKASM_ERROR_CANNOT_PACK = 5,   /* the form conditions of ISA_BIT or ISA_CTRL */
    TARNIKASM_ERROR_PACK_BAD_TYPE = 6, /* packing: not one of the kinds */
    TARNIKASM_ERROR_FIELD_FIRST = 100,
    TARNIKASM_ERROR_FIELD_BEFORE = TARNIKASM_ERROR_FIELD_FIRST - 1,
#define ISA_EXEC(K, ...) TARNIKASM_ERROR_##K##_EXEC_COND,
#define ISA_FENCE(K, ...) TARNIKASM_ERROR_##K##_SETFENCE,
#define ISA_WORD(K, NAME, ...) TARNIKASM_ERROR_##K##_##NAME,
#define ISA_FLAG(K, NAME, ...) TARNIKASM_ERROR_##K##_##NAME,
#define ISA_REG(K, NAME, ...) TARNIKASM_ERROR_##K##_##NAME,
#define ISA_ZPAIR(K, ZERO, ...) TARNIKASM_ERROR_##K##_##ZERO,
#include "backend/isa_fields.def"
    TARNIKASM_ERROR_FIELD_END,

    /* Cross-field rules (CheckIsaInstRules). */
    TARNIKASM_ERROR_RULE_BAD_INST_TYPE = 378,
    TARNIKASM_ERROR_RULE_CTRL_DESCHED_NOT_WAIT = 380, /* DESCHED_MASK on a non-wait control */
    TARNIKASM_ERROR_RULE_WAITS_FOR_OWN_FENCE = 381,
    TARNIKASM_ERROR_RULE_DMA_ADDR0_SHARED_ODD = 382,
    TARNIKASM_ERROR_RULE_LMATOM_PREDICATED = 384,
    TARNIKASM_ERROR_RULE_CTRL_BCC = 385,
    TARNIKASM_ERROR_RULE_DMA_BL_X = 388,
    TARNIKASM_ERROR_RULE_DMA_BL_Y = 389,
    TARNIKASM_ERROR_RULE_DMA_OFFSET = 390,
    TARNIKASM_ERROR_RULE_STALL_FENCE_NOT_ALLOWED = 391,
    TARNIKASM_ERROR_RULE_FEEDBACK_EXEC_COND = 392,
    TARNIKASM_ERROR_RULE_CTRL_FLAG0 = 393,
    TARNIKASM_ERROR_RULE_TWO_INTERNAL_DESTS = 394,
    TARNIKASM_ERROR_RULE_PSB_SRC1_ALIGN = 395,
    TARNIKASM_ERROR_RULE_PSB_SRC1 = 396,
    TARNIKASM_ERROR_RULE_MUST_SET_FENCE = 397,
    TARNIKASM_ERROR_RULE_FEEDBACK_SRC0 = 398,
    TARNIKASM_ERROR_RULE_FOP_NOT_WHOLE_REGISTER = 399,
    TARNIKASM_ERROR_RULE_DMA_SRC1_SHARED_ALIGN = 400,
    TARNIKASM_ERROR_RULE_DMA_SRC1_SLOT = 401,
    /* Not a record rule: the block layout's branch displacement does not fit. */
    TARNIKASM_ERROR_RULE_BRANCH_DISPLACEMENT = 402,
    TARNIKASM_ERROR_RULE_PSB_SRC0 = 404,
    TARNIKASM_ERROR_RULE_PSB_SRC0_ALIGN = 405,
    TARNIKASM_ERROR_RULE_NEXT_DEST = 406,
    TARNIKASM_ERROR_RULE_DMA_ADDR0 = 407,
    TARNIKASM_ERROR_RULE_DMA_ADDR1 = 408,
    TARNIKASM_ERROR_RULE_SMP_SRC01 = 409,
    TARNIKASM_ERROR_RULE_SMP_SRC23 = 410,
    TARNIKASM_ERROR_RULE_GTA_SRC01 = 411,
    TARNIKASM_ERROR_RULE_CONV_FLAG1 = 415,
    TARNIKASM_ERROR_RULE_CONV_COEFF_STEP = 417,
    TARNIKASM_ERROR_RULE_CONV_TWO_COEFF = 418,
};
static_assert(TARNIKASM_ERROR_FIELD_END == TARNIKASM_ERROR_RULE_BAD_INST_TYPE,
              "the field codes end where the rule codes start");

/* Words of the longest encoding, and the failure result of EncodeHwInst. */
enum { ISA_MAX_INST_WORDS = 4 };
#define ISA_ENCODE_FAILED 0xFFFFFFFFu

/* hwinst.cpp */
/* Sets psHwInst up as an instruction of kind uInstType with the kind's
 * initial values (a kind beyond the sixteen gets ISA_FOP's); psIn and uLabel
 * are left as they were. */
void InitHwInst(HW_INST *psHwInst, uint32_t uInstType);
/* Writes the wait masks and the fence an instruction sets (an intermediate
 * INST_FENCE_* kind and counter); false when a value is refused, leaving
 * what was written before it. */
bool SetIsaInstSync(ISA_INST *psInst, uint32_t uStallMask, uint32_t uDeschedMask,
                    uint32_t eInstFenceKind, uint32_t uFenceNum);

/* isavalidate.cpp */
/* The code of the first field out of range, in record order, or 0. */
uint32_t ValidateIsaInst(const ISA_INST *psInst);
/* The code of the first broken cross-field rule, or 0. */
uint32_t CheckIsaInstRules(const ISA_INST *psInst);
/* Whether records of a kind must set a fence counter (their results come
 * late). */
bool IsaInstMustSetFence(uint32_t uInstType);
/* The kind's name ("FOP", ...), "?" beyond the sixteen. */
const char *IsaKindName(uint32_t uInstType);
/* Writes what an encoder code says about the record: the code, and for a
 * field out of range the field and its value (a register's bank and offset);
 * snprintf's result. */
int DescribeIsaError(const ISA_INST *psInst, uint32_t uError, char *pszText, size_t uSize);

/* isaencode.cpp */
/* Packs a validated record into 1 to 4 words of auWords; 0 with *puError set
 * when it cannot be packed. */
uint32_t PackIsaInst(const ISA_INST *psInst, uint32_t uMinLength,
                     uint32_t auWords[ISA_MAX_INST_WORDS], uint32_t *puError);
/* Validates, checks the rules, packs; the word count or ISA_ENCODE_FAILED. */
uint32_t EncodeHwInst(const HW_INST *psHwInst, uint32_t auWords[ISA_MAX_INST_WORDS],
                      uint32_t *puError);
/* Checks the rules, validates, packs; the first nonzero code or 0, with the
 * word count in *puWordCount on success. */
uint32_t EncodeIsaInst(const ISA_INST *psInst, uint32_t uMinLength,
                       uint32_t auWords[ISA_MAX_INST_WORDS], uint32_t *puWordCount);

#endif /* QLU_BACKEND_HWINST_H */
