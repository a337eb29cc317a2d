/*
 * Builds the field and kind tables of the hardware records from
 * backend/isa_fields.def while compiling: constexpr parsers read the bit
 * lists and bank lists of the rows, so a malformed row, a value that does not
 * fit its bits, or two fields that share a bit fail the build rather than an
 * encoding.
 */
#include "backend/isa_layout.h"

#include <stddef.h>
#include <stdlib.h>

namespace {

/* Reached only by a malformed row; in a constant expression it stops the
 * build. */
void IsaLayoutRowError()
{
    // Not constexpr, so any evaluation path that gets here is no longer a constant expression and
    // the compiler rejects g_sIsaTables.
    abort();
}

/* One row of the list, as written. */
struct ISA_ROW {
    ISA_FIELD_TYPE eType;
    uint32_t uKind;
    size_t uOffset;
    // Checked for word, flag and zero-pair rows only; register and fence rows carry 0 here and
    // have their own checks in FieldFitsItsBits.
    uint32_t uMax;
    // For a fence row this is the initial fence type, for a register row the initial offset within
    // eInitBank.
    uint32_t uInit;
    uint32_t eInitBank;
    const char *pszBanks;
    // Indexed by encoding form, main first, as the row macros fill it.
    const char *apszBits[ISA_FORM_COUNT];
};

// Counts from the start of ISA_INST, not of the union member, because IsaFieldWord and IsaFieldReg
// add it straight to the record pointer.
#define ISA_OFFSET(K, NAME) (offsetof(ISA_INST, u) + offsetof(ISA_INST_##K, NAME))

// The index of a row becomes its index in asField, and IsaFieldCode turns that into the field's
// error code, so the row order has to follow the order of the codes.
constexpr ISA_ROW kRows[] = {
#define ISA_EXEC(K, pszMain, pszAlt)                                                               \
    {ISA_FIELD_WORD, ISA_##K, ISA_OFFSET(K, EXEC_COND), 3, 0, 0, "", {pszMain, pszAlt}},
#define ISA_FENCE(K, uInitType, pszMain, pszAlt)                                                   \
    {ISA_FIELD_FENCE,  ISA_##K, ISA_OFFSET(K, SETFENCE_TYPE), 0, uInitType, 0, "",                 \
     {pszMain, pszAlt}},
#define ISA_WORD(K, NAME, uMax, uInit, pszMain, pszAlt)                                            \
    {ISA_FIELD_WORD, ISA_##K, ISA_OFFSET(K, NAME), uMax, uInit, 0, "", {pszMain, pszAlt}},
#define ISA_FLAG(K, NAME, pszMain, pszAlt)                                                         \
    {ISA_FIELD_FLAG, ISA_##K, ISA_OFFSET(K, NAME), 1, 0, 0, "", {pszMain, pszAlt}},
#define ISA_REG(K, NAME, INIT_BANK, uInitOffset, pszBanks, pszMain, pszAlt)                        \
    {ISA_FIELD_REG,                                                                                \
     ISA_##K,                                                                                      \
     ISA_OFFSET(K, NAME),                                                                          \
     0,                                                                                            \
     uInitOffset,                                                                                  \
     ISA_REGISTER_BANK_##INIT_BANK,                                                                \
     pszBanks,                                                                                     \
     {pszMain, pszAlt}},
#define ISA_ZPAIR(K, ZERO, NAME, uMax, pszMain, pszAlt)                                            \
    {ISA_FIELD_ZPAIR, ISA_##K, ISA_OFFSET(K, ZERO), uMax, 0, 0, "", {pszMain, pszAlt}},
#include "backend/isa_fields.def"
};
// Compares the counts only: two swapped rows would still build and report each other's codes.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == ISA_FIELD_COUNT, "one field code per row");

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Leaves p on the first character after the digits, and needs at least one digit.
constexpr uint32_t ReadUint(const char *&p)
{
    if (!IsDigit(*p))
        IsaLayoutRowError();
    uint32_t uValue = 0;
    while (IsDigit(*p))
        uValue = uValue * 10 + (uint32_t)(*p++ - '0');
    return uValue;
}

// A text that ends early fails too, since its terminator differs from the expected character, so p
// does not run past the end.
constexpr void Expect(const char *&p, const char *pszText)
{
    for (; *pszText; pszText++, p++) {
        if (*p != *pszText)
            IsaLayoutRowError();
    }
}

/* "0: w2.10, 1-2: w1.27-28" or a flag's "w2.11": the position (word * 32 +
 * bit) of each value bit; returns the number of bits. */
constexpr uint32_t ParseBits(const char *p, uint8_t auPos[ISA_FIELD_MAX_BITS])
{
    bool abSeen[ISA_FIELD_MAX_BITS]{};
    uint32_t uCount = 0;
    while (*p) {
        uint32_t uFirst = 0, uLast = 0;
        // An item that starts with 'w' names no value bits and stands for bit 0, which is how a
        // flag is written.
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
        // Bit 31 is refused because PackIsaInst marks the last word with it. Both ranges must have
        // the same length; the subtraction is unsigned, so a reversed range such as w1.5-3 wraps
        // to a huge difference and fails as well.
        if (uLast < uFirst || uLast >= ISA_FIELD_MAX_BITS || uWord >= ISA_MAX_INST_WORDS ||
            uBitLast >= 31 || uBitLast - uBit != uLast - uFirst)
            IsaLayoutRowError();
        for (uint32_t i = 0; i <= uLast - uFirst; i++) {
            if (abSeen[uFirst + i])
                IsaLayoutRowError();
            abSeen[uFirst + i] = true;
            // For "0: w2.10, 1-2: w1.27-28" this stores 74 for value bit 0, then 59 and 60 for
            // bits 1 and 2.
            auPos[uFirst + i] = (uint8_t)(uWord * 32 + uBit + i);
            // The count is the highest value bit plus one, so the items may come in any order.
            if (uFirst + i + 1 > uCount)
                uCount = uFirst + i + 1;
        }
        if (*p)
            Expect(p, ", ");
    }
    // A list that gives bits 0 and 2 has a count of 3 but leaves bit 1 unseen, and fails here.
    for (uint32_t i = 0; i < uCount; i++) {
        if (!abSeen[i])
            IsaLayoutRowError();
    }
    return uCount;
}

// The position of a name is its bank number, so the order must match the ISA_REGISTER_BANK values.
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
        // The space has to follow directly, so that only a whole name matches; p then moves on to
        // the digits of the largest offset.
        if (!*pszName && *q == ' ') {
            p = q + 1;
            return uBank;
        }
    }
    IsaLayoutRowError();
    return 0;
}

/* "NONE 0 @416, INTERNAL 7 @448": accepted banks, largest offsets, bases. */
constexpr void ParseBanks(ISA_BANK_RULE asRule[ISA_REGISTER_BANK_COUNT], const char *p)
{
    // Banks the row does not list stay refused. The same mark shows below that a bank has not been
    // read yet, so listing one twice fails.
    for (uint32_t uBank = 0; uBank < ISA_REGISTER_BANK_COUNT; uBank++)
        asRule[uBank] = {ISA_BANK_REFUSED, 0};
    while (*p) {
        uint32_t uBank = ReadBankName(p);
        if (asRule[uBank].uMaxOffset != ISA_BANK_REFUSED)
            IsaLayoutRowError();
        asRule[uBank].uMaxOffset = (uint16_t)ReadUint(p);
        Expect(p, " @");
        // With "INTERNAL 7 @448", offsets 0 to 7 are encoded as the numbers 448 to 455.
        asRule[uBank].uBase = (uint16_t)ReadUint(p);
        if (*p)
            Expect(p, ", ");
    }
}

/* "011000": code bits from the highest down; returns the mask they cover. */
constexpr uint32_t ParseCode(const char *p, uint32_t *puCode)
{
    uint32_t uMask = 0;
    *puCode = 0;
    for (; *p; p++) {
        if (*p != '0' && *p != '1')
            IsaLayoutRowError();
        *puCode = *puCode * 2 + (uint32_t)(*p - '0');
        // The mask grows with zeros too: "011000" gives code 24 and mask 63, so leading zeros also
        // reserve their bits.
        uMask = uMask * 2 + 1;
    }
    return uMask;
}

/* Sets the bits of a field's runs in a form's used-bit mask; false when one
 * was taken. */
constexpr bool ClaimBits(const ISA_TABLES &sTables, uint32_t auUsed[ISA_MAX_INST_WORDS],
                         const ISA_PLACEMENT &sPlace)
{
    for (uint32_t i = 0; i < sPlace.uRunCount; i++) {
        const ISA_BIT_RUN &sRun = sTables.asRun[sPlace.uFirstRun + i];
        for (uint32_t uPos = sRun.uPos; uPos < sRun.uPos + sRun.uLength; uPos++) {
            // Position 59 is bit 27 of word 1.
            uint32_t uWord = uPos / 32, uBit = 1u << (uPos % 32);
            if (auUsed[uWord] & uBit)
                return false;
            auUsed[uWord] |= uBit;
        }
    }
    return true;
}

constexpr bool FieldFitsItsBits(const ISA_TABLES &sTables, const ISA_FIELD_DESC &sField,
                                const ISA_PLACEMENT &sPlace)
{
    // The encoder places nothing for a field without bits in this form, so there is no width to
    // check.
    if (sPlace.uBitCount == 0)
        return true;
    // The 64-bit shift keeps a full 32-bit field defined, where a 32-bit shift by 32 would not be.
    uint64_t uLimit = (1ull << sPlace.uBitCount) - 1;
    switch (sField.eType) {
    case ISA_FIELD_REG:
        // The largest number of each accepted bank must fit: 448 + 7 = 455 needs nine bits, whose
        // limit is 511.
        for (uint32_t uBank = 0; uBank < ISA_REGISTER_BANK_COUNT; uBank++) {
            const ISA_BANK_RULE &sRule = sTables.asBankRule[sField.uFirstBankRule + uBank];
            if (sRule.uMaxOffset != ISA_BANK_REFUSED &&
                (uint64_t)sRule.uBase + sRule.uMaxOffset > uLimit)
                return false;
        }
        return true;
    case ISA_FIELD_FENCE:
        return sPlace.uBitCount == 3;
    case ISA_FIELD_WORD:
    case ISA_FIELD_ZPAIR:
    case ISA_FIELD_FLAG:
        // ISA_ANY passes at any width; value bits without a place are not encoded.
        return sField.uMax == ISA_ANY || sField.uMax <= uLimit;
    }
    return false;
}

/* Runs of value bits that land next to each other in one word. */
constexpr ISA_PLACEMENT AddRuns(ISA_TABLES &sTables, uint32_t &uRuns, const char *pszBits)
{
    uint8_t auPos[ISA_FIELD_MAX_BITS]{};
    ISA_PLACEMENT sPlace{};
    sPlace.uBitCount = (uint8_t)ParseBits(pszBits, auPos);
    sPlace.uFirstRun = (uint16_t)uRuns;
    for (uint32_t i = 0; i < sPlace.uBitCount; i++) {
        // Only a run of this same placement may grow; otherwise the first bit could be joined to
        // the previous field's last run.
        ISA_BIT_RUN *psLast = sPlace.uRunCount ? &sTables.asRun[uRuns - 1] : nullptr;
        // A run stays within one word because PackIsaInst ORs each run into a single word.
        // Positions 74, 59, 60 give two runs: one bit at 74 and two bits at 59.
        if (psLast && auPos[i] == psLast->uPos + psLast->uLength && auPos[i] % 32 != 0) {
            psLast->uLength++;
            continue;
        }
        if (uRuns == ISA_RUN_CAPACITY)
            IsaLayoutRowError();
        sTables.asRun[uRuns++] = {(uint8_t)i, 1, auPos[i]};
        sPlace.uRunCount++;
    }
    return sPlace;
}

constexpr ISA_TABLES BuildTables()
{
    ISA_TABLES sTables{};
    // Needed only for the overlap check below, so the masks are kept out of the tables.
    uint32_t auCodeMask[ISA_INST_TYPE_COUNT][ISA_FORM_COUNT]{};
// ParseCode stores the code first, and the assignment after it reads that back while adding the
// implicit words. Word 0 gets 0 as a filler: the packer keeps at least one word and does not
// compare word 0.
#define ISA_KIND(K, uValue, member, pszCode, uW1, uW2, uW3)                                        \
    auCodeMask[ISA_##K][ISA_FORM_MAIN] =                                                           \
        ParseCode(pszCode, &sTables.asKind[ISA_##K].asForm[ISA_FORM_MAIN].uCode);                  \
    sTables.asKind[ISA_##K].asForm[ISA_FORM_MAIN] = {                                              \
        sTables.asKind[ISA_##K].asForm[ISA_FORM_MAIN].uCode, {0, uW1, uW2, uW3}};
// Setting bHasAltForm is also what makes the final check cover this form.
#define ISA_ALT_FORM(K, pszCode, uW1, uW2, uW3)                                                    \
    auCodeMask[ISA_##K][ISA_FORM_ALT] =                                                            \
        ParseCode(pszCode, &sTables.asKind[ISA_##K].asForm[ISA_FORM_ALT].uCode);                   \
    sTables.asKind[ISA_##K].asForm[ISA_FORM_ALT] = {                                               \
        sTables.asKind[ISA_##K].asForm[ISA_FORM_ALT].uCode, {0, uW1, uW2, uW3}};                   \
    sTables.asKind[ISA_##K].bHasAltForm = true;
#include "backend/isa_fields.def"

    uint32_t uRuns = 0, uRegs = 0;
    for (uint32_t i = 0; i < ISA_FIELD_COUNT; i++) {
        const ISA_ROW &sRow = kRows[i];
        ISA_FIELD_DESC &sField = sTables.asField[i];
        // Rows must be grouped by ascending kind, since a kind is described by a first index and a
        // count; a stray row would fall into another kind's range.
        if (i > 0 && sRow.uKind < kRows[i - 1].uKind)
            IsaLayoutRowError();
        ISA_KIND_DESC &sKind = sTables.asKind[sRow.uKind];
        if (sKind.uFieldCount == 0)
            sKind.uFirstField = (uint16_t)i;
        sKind.uFieldCount++;

        sField.eType = sRow.eType;
        sField.uKind = (uint8_t)sRow.uKind;
        sField.uOffset = (uint16_t)sRow.uOffset;
        sField.uMax = sRow.uMax;
        sField.uInit = sRow.uInit;
        sField.eInitBank = (uint16_t)sRow.eInitBank;
        if (sRow.eType == ISA_FIELD_REG) {
            // Each register row takes the next ISA_REGISTER_BANK_COUNT rules, one per bank, so
            // IsaBankRule can index them by bank number.
            sField.uFirstBankRule = (uint16_t)(uRegs++ * ISA_REGISTER_BANK_COUNT);
            ParseBanks(&sTables.asBankRule[sField.uFirstBankRule], sRow.pszBanks);
        }
        for (uint32_t uForm = 0; uForm < ISA_FORM_COUNT; uForm++)
            sField.asPlace[uForm] = AddRuns(sTables, uRuns, sRow.apszBits[uForm]);
    }

    /* No two fields of a form share a bit, none touches the code or bit 31,
     * and every valid value fits the bits it is given. */
    for (uint32_t uKind = 0; uKind < ISA_INST_TYPE_COUNT; uKind++) {
        const ISA_KIND_DESC &sKind = sTables.asKind[uKind];
        for (uint32_t uForm = 0; uForm < (sKind.bHasAltForm ? 2u : 1u); uForm++) {
            // The code bits count as taken from the start, so a field placed over them fails like
            // any other overlap.
            uint32_t auUsed[ISA_MAX_INST_WORDS] = {auCodeMask[uKind][uForm], 0, 0, 0};
            for (uint32_t i = sKind.uFirstField; i < sKind.uFirstField + sKind.uFieldCount; i++) {
                const ISA_PLACEMENT &sPlace = sTables.asField[i].asPlace[uForm];
                if (!ClaimBits(sTables, auUsed, sPlace) ||
                    !FieldFitsItsBits(sTables, sTables.asField[i], sPlace))
                    IsaLayoutRowError();
            }
        }
    }
    return sTables;
}

} // namespace

// The extern declaration in the header gives this constant external linkage, which a constexpr
// variable would otherwise lack; without that include, other sources could not link to it.
constexpr ISA_TABLES g_sIsaTables = BuildTables();
