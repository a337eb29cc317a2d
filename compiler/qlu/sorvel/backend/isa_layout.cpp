/*
 * Builds the field and kind tables of the hardware records from
 * backend/isa_fields.def while compiling: the bit lists and bank lists of the
 * rows are read by constexpr parsers, so a malformed row, a value that does
 * not fit its bits, or two fields that share a bit fail the build rather than
 * an encoding.
 */
#include "backend/isa_layout.h"

#include <stddef.h>
#include <stdlib.h>

namespace {

/* Reached only by a malformed row; in a constant expression it stops the
 * build. */
void IsaLayoutRowError()
{
    abort();
}

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr uint32_t ReadUint(const char *&p)
{
    if (!IsDigit(*p))
        IsaLayoutRowError();
    uint32_t uValue = 0;
    while (IsDigit(*p))
        uValue = uValue * 10 + (uint32_t)(*p++ - '0');
    return uValue;
}

constexpr void Expect(const char *&p, const char *pszText)
{
    for (; *pszText; pszText++, p++) {
        if (*p != *pszText)
            IsaLayoutRowError();
    }
}

/* "0: w2.10, 1-2: w1.27-28" or a flag's "w2.11". */
constexpr ISA_PLACEMENT ParsePlacement(const char *p)
{
    ISA_PLACEMENT sPlace{};
    bool abSeen[ISA_FIELD_MAX_BITS]{};
    while (*p) {
        uint32_t uFirst = 0, uLast = 0;
        if (*p != 'w') {
            uFirst = uLast = ReadUint(p);
            if (*p == '-') {
                p++;
                uLast = ReadUint(p);
            }
            Expect(p, ": ");
        }
        Expect(p, "w");
        uint32_t uWord = ReadUint(p);
        Expect(p, ".");
        uint32_t uBit = ReadUint(p), uBitLast = uBit;
        if (*p == '-') {
            p++;
            uBitLast = ReadUint(p);
        }
        if (uLast < uFirst || uLast >= ISA_FIELD_MAX_BITS || uWord >= ISA_MAX_INST_WORDS ||
            uBitLast >= 31 || uBitLast - uBit != uLast - uFirst)
            IsaLayoutRowError();
        for (uint32_t i = 0; i <= uLast - uFirst; i++) {
            if (abSeen[uFirst + i])
                IsaLayoutRowError();
            abSeen[uFirst + i] = true;
            sPlace.auPos[uFirst + i] = (uint8_t)(uWord * 32 + uBit + i);
            if (uFirst + i + 1 > sPlace.uCount)
                sPlace.uCount = (uint8_t)(uFirst + i + 1);
        }
        if (*p)
            Expect(p, ", ");
    }
    for (uint32_t i = 0; i < sPlace.uCount; i++) {
        if (!abSeen[i])
            IsaLayoutRowError();
    }
    return sPlace;
}

constexpr const char *kBankNames[ISA_REGISTER_BANK_COUNT] = {
    "NONE",          "INTERNAL", "SLOT",        "PIXOUT", "TEMP", "VTXIN", "COEFF", "SHARED",
    "SPECIAL_CONST", "LOCALMEM", "SPECIAL_REG", "EMC",    "IMM",  "NEXT",  "CODE14"};

constexpr uint32_t ReadBankName(const char *&p)
{
    for (uint32_t uBank = 0; uBank < ISA_REGISTER_BANK_COUNT; uBank++) {
        const char *q = p, *pszName = kBankNames[uBank];
        while (*pszName && *q == *pszName) {
            q++;
            pszName++;
        }
        if (!*pszName && *q == ' ') {
            p = q + 1;
            return uBank;
        }
    }
    IsaLayoutRowError();
    return 0;
}

/* "NONE 0 @416, INTERNAL 7 @448": accepted banks, largest offsets, bases. */
constexpr void ParseBanks(ISA_FIELD_DESC &sField, const char *p)
{
    while (*p) {
        uint32_t uBank = ReadBankName(p);
        if (sField.asBank[uBank].bAccepted)
            IsaLayoutRowError();
        sField.asBank[uBank].bAccepted = true;
        sField.asBank[uBank].uMaxOffset = (uint16_t)ReadUint(p);
        Expect(p, " @");
        sField.asBank[uBank].uBase = (uint16_t)ReadUint(p);
        if (*p)
            Expect(p, ", ");
    }
}

constexpr ISA_FIELD_DESC MakeField(ISA_FIELD_TYPE eType, uint32_t uKind, size_t uOffset,
                                   uint32_t uMax, uint32_t uInit, const char *pszMain,
                                   const char *pszAlt, const char *pszName)
{
    ISA_FIELD_DESC sField{};
    sField.eType = eType;
    sField.uKind = (uint8_t)uKind;
    sField.uOffset = (uint16_t)(offsetof(ISA_INST, u) + uOffset);
    sField.uMax = uMax;
    sField.uInit = uInit;
    sField.asPlace[ISA_FORM_MAIN] = ParsePlacement(pszMain);
    sField.asPlace[ISA_FORM_ALT] = ParsePlacement(pszAlt);
    sField.pszName = pszName;
    return sField;
}

constexpr ISA_FIELD_DESC MakeReg(uint32_t uKind, size_t uOffset, uint32_t eInitBank,
                                 uint32_t uInitOffset, const char *pszBanks, const char *pszMain,
                                 const char *pszAlt, const char *pszName)
{
    ISA_FIELD_DESC sField =
        MakeField(ISA_FIELD_REG, uKind, uOffset, 0, uInitOffset, pszMain, pszAlt, pszName);
    sField.eInitBank = eInitBank;
    ParseBanks(sField, pszBanks);
    return sField;
}

#define ISA_OFFSET(K, NAME) offsetof(ISA_INST_##K, NAME)

} // namespace

/* The tables are constant expressions, so that the checks below run while
 * compiling; the header's extern declarations give them external linkage. */
constexpr ISA_FIELD_DESC g_asIsaFields[] = {
#define ISA_EXEC(K, pszMain, pszAlt)                                                               \
    MakeField(ISA_FIELD_WORD, ISA_##K, ISA_OFFSET(K, EXEC_COND), 3, 0, pszMain, pszAlt,            \
              "EXEC_COND"),
#define ISA_FENCE(K, uInitType, pszMain, pszAlt)                                                   \
    MakeField(ISA_FIELD_FENCE, ISA_##K, ISA_OFFSET(K, SETFENCE_TYPE), 0, uInitType, pszMain,       \
              pszAlt, "SETFENCE"),
#define ISA_WORD(K, NAME, uMax, uInit, pszMain, pszAlt)                                            \
    MakeField(ISA_FIELD_WORD, ISA_##K, ISA_OFFSET(K, NAME), uMax, uInit, pszMain, pszAlt, #NAME),
#define ISA_FLAG(K, NAME, pszMain, pszAlt)                                                         \
    MakeField(ISA_FIELD_FLAG, ISA_##K, ISA_OFFSET(K, NAME), 1, 0, pszMain, pszAlt, #NAME),
#define ISA_REG(K, NAME, INIT_BANK, uInitOffset, pszBanks, pszMain, pszAlt)                        \
    MakeReg(ISA_##K, ISA_OFFSET(K, NAME), ISA_REGISTER_BANK_##INIT_BANK, uInitOffset, pszBanks,    \
            pszMain, pszAlt, #NAME),
#define ISA_ZPAIR(K, ZERO, NAME, uMax, pszMain, pszAlt)                                            \
    MakeField(ISA_FIELD_ZPAIR, ISA_##K, ISA_OFFSET(K, ZERO), uMax, 0, pszMain, pszAlt, #ZERO),
#include "backend/isa_fields.def"
};
constexpr uint32_t kFieldCount = sizeof(g_asIsaFields) / sizeof(g_asIsaFields[0]);

namespace {
static_assert(kFieldCount == TARNIKASM_ERROR_FIELD_END - TARNIKASM_ERROR_FIELD_FIRST,
              "one field code per row");

/* "011000": code bits from the highest down. */
constexpr uint32_t ParseCode(const char *p)
{
    uint32_t uCode = 0;
    for (; *p; p++) {
        if (*p != '0' && *p != '1')
            IsaLayoutRowError();
        uCode = uCode * 2 + (uint32_t)(*p - '0');
    }
    return uCode;
}

constexpr uint32_t CodeWidth(const char *p)
{
    uint32_t uWidth = 0;
    while (p[uWidth])
        uWidth++;
    return uWidth;
}

constexpr void SetForm(ISA_KIND_DESC &sKind, uint32_t uForm, const char *pszCode, uint32_t uW1,
                       uint32_t uW2, uint32_t uW3, uint32_t auCodeMask[][ISA_FORM_COUNT],
                       uint32_t uKind)
{
    sKind.asForm[uForm].uCode = ParseCode(pszCode);
    sKind.asForm[uForm].auImplicit[0] = 0;
    sKind.asForm[uForm].auImplicit[1] = uW1;
    sKind.asForm[uForm].auImplicit[2] = uW2;
    sKind.asForm[uForm].auImplicit[3] = uW3;
    auCodeMask[uKind][uForm] = (1u << CodeWidth(pszCode)) - 1;
}

/* Sets a field's bits in the form's used-bit mask; false when one was taken. */
constexpr bool ClaimBits(uint32_t auUsed[ISA_MAX_INST_WORDS], const ISA_PLACEMENT &sPlace)
{
    for (uint32_t i = 0; i < sPlace.uCount; i++) {
        uint32_t uWord = sPlace.auPos[i] / 32, uBit = 1u << (sPlace.auPos[i] % 32);
        if (auUsed[uWord] & uBit)
            return false;
        auUsed[uWord] |= uBit;
    }
    return true;
}

/* The largest value a field's bits hold. */
constexpr uint64_t PlacementLimit(const ISA_PLACEMENT &sPlace)
{
    return (1ull << sPlace.uCount) - 1;
}

constexpr bool FieldFitsItsBits(const ISA_FIELD_DESC &sField, const ISA_PLACEMENT &sPlace)
{
    if (sPlace.uCount == 0)
        return true;
    switch (sField.eType) {
    case ISA_FIELD_REG:
        for (const ISA_BANK_RULE &sBank : sField.asBank) {
            if (sBank.bAccepted &&
                (uint64_t)sBank.uBase + sBank.uMaxOffset > PlacementLimit(sPlace))
                return false;
        }
        return true;
    case ISA_FIELD_FENCE:
        return sPlace.uCount == 3;
    case ISA_FIELD_WORD:
    case ISA_FIELD_ZPAIR:
    case ISA_FIELD_FLAG:
        return sField.uMax == ISA_ANY || sField.uMax <= PlacementLimit(sPlace);
    }
    return false;
}

constexpr ISA_KIND_TABLE MakeKinds()
{
    ISA_KIND_TABLE sTable{};
    uint32_t auCodeMask[ISA_INST_TYPE_COUNT][ISA_FORM_COUNT]{};
#define ISA_KIND(K, uValue, member, pszCode, uW1, uW2, uW3)                                        \
    SetForm(sTable.asKind[ISA_##K], ISA_FORM_MAIN, pszCode, uW1, uW2, uW3, auCodeMask, ISA_##K);
#define ISA_ALT_FORM(K, pszCode, uW1, uW2, uW3)                                                    \
    SetForm(sTable.asKind[ISA_##K], ISA_FORM_ALT, pszCode, uW1, uW2, uW3, auCodeMask, ISA_##K);    \
    sTable.asKind[ISA_##K].bHasAltForm = true;
#include "backend/isa_fields.def"

    uint32_t uPrevKind = 0;
    for (uint32_t i = 0; i < kFieldCount; i++) {
        ISA_KIND_DESC &sKind = sTable.asKind[g_asIsaFields[i].uKind];
        if (g_asIsaFields[i].uKind < uPrevKind || g_asIsaFields[i].uKind >= ISA_INST_TYPE_COUNT)
            IsaLayoutRowError();
        if (sKind.uFieldCount == 0)
            sKind.uFirstField = (uint16_t)i;
        sKind.uFieldCount++;
        uPrevKind = g_asIsaFields[i].uKind;
    }

    /* No two fields of a form share a bit, none touches the code or bit 31,
     * and every valid value fits the bits it is given. */
    for (uint32_t uKind = 0; uKind < ISA_INST_TYPE_COUNT; uKind++) {
        const ISA_KIND_DESC &sKind = sTable.asKind[uKind];
        for (uint32_t uForm = 0; uForm < (sKind.bHasAltForm ? 2u : 1u); uForm++) {
            uint32_t auUsed[ISA_MAX_INST_WORDS] = {auCodeMask[uKind][uForm], 0, 0, 0};
            for (uint32_t i = sKind.uFirstField; i < sKind.uFirstField + sKind.uFieldCount; i++) {
                const ISA_PLACEMENT &sPlace = g_asIsaFields[i].asPlace[uForm];
                if (!ClaimBits(auUsed, sPlace) || !FieldFitsItsBits(g_asIsaFields[i], sPlace))
                    IsaLayoutRowError();
            }
            if (sKind.asForm[uForm].uCode & ~auCodeMask[uKind][uForm])
                IsaLayoutRowError();
        }
    }
    return sTable;
}

} // namespace

constexpr ISA_KIND_TABLE g_sIsaKinds = MakeKinds();
