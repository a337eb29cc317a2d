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

/* Where each bit of a value goes: auPos[i] is word * 32 + bit for bit i. */
struct ISA_PLACEMENT {
    uint8_t uCount;
    uint8_t auPos[ISA_FIELD_MAX_BITS];
};

struct ISA_BANK_RULE {
    bool bAccepted;
    uint16_t uMaxOffset;
    uint16_t uBase;
};

struct ISA_FIELD_DESC {
    ISA_FIELD_TYPE eType;
    uint8_t uKind;
    uint16_t uOffset; /* of the field (its first word for pairs) in ISA_INST */
    uint32_t uMax;
    uint32_t uInit; /* the initial value, or offset of a register */
    uint32_t eInitBank;
    ISA_PLACEMENT asPlace[ISA_FORM_COUNT];
    ISA_BANK_RULE asBank[ISA_REGISTER_BANK_COUNT];
    const char *pszName;
};

struct ISA_FORM_DESC {
    uint32_t uCode; /* the low bits of w0 */
    uint32_t auImplicit[ISA_MAX_INST_WORDS];
};

struct ISA_KIND_DESC {
    uint16_t uFirstField; /* index in g_asIsaFields; its code is the index plus
                             TARNIKASM_ERROR_FIELD_FIRST */
    uint16_t uFieldCount;
    bool bHasAltForm;
    ISA_FORM_DESC asForm[ISA_FORM_COUNT];
};

struct ISA_KIND_TABLE {
    ISA_KIND_DESC asKind[ISA_INST_TYPE_COUNT];
};

/* isa_layout.cpp */
extern const ISA_FIELD_DESC g_asIsaFields[];
extern const ISA_KIND_TABLE g_sIsaKinds;

static inline uint32_t IsaFieldCode(const ISA_FIELD_DESC *psField)
{
    return TARNIKASM_ERROR_FIELD_FIRST + (uint32_t)(psField - g_asIsaFields);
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
