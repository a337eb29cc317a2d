/*
 * The tables that initialisation, validation and packing of hardware records
 * walk, made at build time from backend/isa_fields.def: per kind its fields in
 * record order, and per field its range, initial value, accepted banks and
 * the word and bit of each of its bits in each encoding form.
 */
#ifndef QLU_BACKEND_ISA_LAYOUT_H
#define QLU_BACKEND_ISA_LAYOUT_H

#include <stdint.h>

#include "backend/hwinst.h"

/* A field's largest value when validation does not look at it. */
#define ISA_ANY 0xFFFFFFFFu

enum ISA_FIELD_TYPE : uint8_t {
    ISA_FIELD_WORD,  /* a word in 0..uMax */
    ISA_FIELD_FLAG,  /* a byte flag */
    ISA_FIELD_FENCE, /* SETFENCE_TYPE and SETFENCE_NUM, placed as the fence code */
    ISA_FIELD_REG,   /* an ISA_REGISTER, placed as base plus offset */
    ISA_FIELD_ZPAIR, /* a word that must be 0, then a word in 0..uMax */
};

/* Encoding forms: ISA_BIT's second form and ISA_CTRL's compact form are the
 * alternative of their kind. */
enum { ISA_FORM_MAIN = 0, ISA_FORM_ALT = 1, ISA_FORM_COUNT = 2 };

enum { ISA_FIELD_MAX_BITS = 32 };

/* uLength bits of a value from bit uFirst on, placed from word * 32 + bit
 * uPos on: the encoder moves a run with one shift and mask. */
struct ISA_BIT_RUN {
    uint8_t uFirst;
    uint8_t uLength;
    uint8_t uPos;
};

/* Where the bits of a field go in one form: runs g_sIsaTables.asRun[uFirstRun]
 * onwards. */
struct ISA_PLACEMENT {
    uint16_t uFirstRun;
    uint8_t uRunCount;
    uint8_t uBitCount;
};

/* What a register slot takes in one bank; uMaxOffset ISA_BANK_REFUSED when
 * it does not take the bank. */
struct ISA_BANK_RULE {
    uint16_t uMaxOffset;
    uint16_t uBase;
};
#define ISA_BANK_REFUSED 0xFFFFu

struct ISA_FIELD_DESC {
    ISA_FIELD_TYPE eType;
    uint8_t uKind;
    uint16_t uOffset; /* of the field (its first word for pairs) in ISA_INST */
    uint32_t uMax;
    uint32_t uInit; /* the initial value, or offset of a register */
    uint16_t eInitBank;
    uint16_t uFirstBankRule; /* registers: ISA_REGISTER_BANK_COUNT rules from here */
    ISA_PLACEMENT asPlace[ISA_FORM_COUNT];
};

struct ISA_FORM_DESC {
    uint32_t uCode; /* the low bits of w0 */
    uint32_t auImplicit[ISA_MAX_INST_WORDS];
};

struct ISA_KIND_DESC {
    uint16_t uFirstField; /* index in asField; its code is the index plus
                             TARNIKASM_ERROR_FIELD_FIRST */
    uint16_t uFieldCount;
    bool bHasAltForm;
    ISA_FORM_DESC asForm[ISA_FORM_COUNT];
};

enum {
    ISA_FIELD_COUNT = TARNIKASM_ERROR_FIELD_END - TARNIKASM_ERROR_FIELD_FIRST,
    ISA_REG_FIELD_COUNT = 0
#define ISA_REG(...) +1
#include "backend/isa_fields.def"
    ,
    ISA_RUN_CAPACITY = 1024,
};

/* Small and dense, so that encoding a stream of mixed kinds stays in the
 * cache: the fields, the pool of their bit runs and their bank rules. */
struct ISA_TABLES {
    ISA_KIND_DESC asKind[ISA_INST_TYPE_COUNT];
    ISA_FIELD_DESC asField[ISA_FIELD_COUNT];
    ISA_BIT_RUN asRun[ISA_RUN_CAPACITY];
    ISA_BANK_RULE asBankRule[ISA_REG_FIELD_COUNT * ISA_REGISTER_BANK_COUNT];
};

/* isa_layout.cpp */
extern const ISA_TABLES g_sIsaTables;

static inline const ISA_KIND_DESC *IsaKind(uint32_t uInstType)
{
    return &g_sIsaTables.asKind[uInstType];
}

static inline const ISA_FIELD_DESC *IsaKindField(const ISA_KIND_DESC *psKind, uint32_t uIndex)
{
    return &g_sIsaTables.asField[psKind->uFirstField + uIndex];
}

/* The rule of a register field for a bank below ISA_REGISTER_BANK_COUNT. */
static inline const ISA_BANK_RULE *IsaBankRule(const ISA_FIELD_DESC *psField, uint32_t eBank)
{
    return &g_sIsaTables.asBankRule[psField->uFirstBankRule + eBank];
}

static inline uint32_t IsaFieldCode(const ISA_FIELD_DESC *psField)
{
    return TARNIKASM_ERROR_FIELD_FIRST + (uint32_t)(psField - g_sIsaTables.asField);
}

static inline const uint32_t *IsaFieldWord(const ISA_INST *psInst, const ISA_FIELD_DESC *psField)
{
    return (const uint32_t *)((const uint8_t *)psInst + psField->uOffset);
}

static inline const ISA_REGISTER *IsaFieldReg(const ISA_INST *psInst, const ISA_FIELD_DESC *psField)
{
    return (const ISA_REGISTER *)((const uint8_t *)psInst + psField->uOffset);
}

#endif /* QLU_BACKEND_ISA_LAYOUT_H */
