/*
 * A decoder of the shader unit's instruction words written from the
 * hardware's bit tables (isa_bit_tables.inc), not from the encoder's own
 * layout data: it takes only the record's member names from the record
 * definition. Shared by the tests that check encoded words.
 */
#ifndef QLU_TESTS_ISA_DECODER_H
#define QLU_TESTS_ISA_DECODER_H

#include <string>
#include <utility>
#include <vector>

#include "hwinst_fixture.h"

namespace hwinst_test {

/* ---- The decoder, from the bit tables. ---- */

struct BitRow {
    const char *pszField;
    // Either a plain bit list as ParseBits reads it, or "number, ...: bits; bases: BANK base, ..."
    // for a register whose bank and offset share one number.
    const char *pszBits;
};
struct FormTable {
    uint32_t uKind;
    uint32_t uForm;
    const char *pszCode;
    // Stand in for words 1 to 3 when an instruction is encoded in fewer than four words.
    uint32_t auImplicit[3];
    std::vector<BitRow> asRows;
};
inline const FormTable kForms[] = {
#include "isa_bit_tables.inc"
};

struct DecodedField {
    std::string name;
    std::vector<int> pos;                             /* word * 32 + bit, per value bit */
    std::vector<std::pair<uint32_t, uint32_t>> bases; /* bank, base */
    bool bFence = false;
};
struct DecodedForm {
    uint32_t uKind, uForm, uCode, uCodeMask;
    // Indexed by word number, so entry 0 is only a filler that keeps the table's three values at 1
    // to 3.
    uint32_t auImplicit[4];
    std::vector<DecodedField> fields;
};

// The position in the array is the bank number stored in the record, so the names must stay in the
// order of the ISA_REGISTER_BANK values. Any name not in the list gives the code bank, and one
// other than "code" also fails the test.
inline uint32_t BankByName(const std::string &name)
{
    static const char *apszNames[] = {
        "NONE",   "INTERNAL",      "SLOT",     "PIXOUT",      "TEMP", "VTXIN", "COEFF",
        "SHARED", "SPECIAL_CONST", "LOCALMEM", "SPECIAL_REG", "EMC",  "IMM",   "NEXT"};
    for (uint32_t i = 0; i < sizeof(apszNames) / sizeof(apszNames[0]); i++) {
        if (name == apszNames[i])
            return i;
    }
    EXPECT_EQ(name, "code") << "unknown bank";
    return ISA_REGISTER_BANK_CODE14;
}

/* "0: w2.10, 1-2: w1.27-28", "w2.11", "code bit 0: w0.23, bit 1: w1.9". */
inline std::vector<int> ParseBits(std::string text)
{
    // The longer prefix has to go first: removing "bit " first would leave a stray "code " that no
    // pattern below accepts.
    for (const char *pszDrop : {"code bit ", "bit "}) {
        for (size_t at; (at = text.find(pszDrop)) != std::string::npos;)
            text.erase(at, strlen(pszDrop));
    }
    std::vector<int> pos;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        unsigned a, b, w, x, y;
        // The patterns run from most to least specific. "1-2: w1.27-28" gives a = 1, b = 2, w = 1
        // and x = 27, so value bits 1 and 2 come from positions 59 and 60.
        if (sscanf(item.c_str(), " %u-%u: w%u.%u-%u", &a, &b, &w, &x, &y) == 5) {
        } else if (sscanf(item.c_str(), " %u: w%u.%u", &a, &w, &x) == 3) {
            b = a;
            y = x;
        } else if (sscanf(item.c_str(), " w%u.%u", &w, &x) == 2) {
            a = b = 0;
            y = x;
        } else {
            ADD_FAILURE() << "bad bit list " << text;
            return pos;
        }
        // Items may come in any order, so the list grows as needed with -1 in the gaps. Decode
        // uses each entry as a position, so a row has to name every value bit up to its highest.
        if (pos.size() <= b)
            pos.resize(b + 1, -1);
        for (unsigned i = 0; i <= b - a; i++)
            pos[a + i] = int(w * 32 + x + i);
    }
    return pos;
}

// Parses the tables on the first call and keeps the result. The vector does not change after that,
// so the form pointers Decode hands out stay valid.
inline const std::vector<DecodedForm> &Forms()
{
    static std::vector<DecodedForm> forms;
    if (!forms.empty())
        return forms;
    for (const FormTable &t : kForms) {
        DecodedForm f{};
        f.uKind = t.uKind;
        f.uForm = t.uForm;
        // The code sits in the lowest bits of word 0 and its text length sets the mask: "101"
        // gives mask 7 and code 5.
        f.uCodeMask = (1u << strlen(t.pszCode)) - 1;
        f.uCode = (uint32_t)strtoul(t.pszCode, nullptr, 2);
        f.auImplicit[0] = 0;
        for (int i = 0; i < 3; i++)
            f.auImplicit[i + 1] = t.auImplicit[i];
        for (const BitRow &r : t.asRows) {
            DecodedField d;
            d.name = r.pszField;
            std::string bits = r.pszBits;
            size_t semi = bits.find("; bases: ");
            // The bit list lies between the first ": " and the "; bases: " marker, whose length is
            // the 9 skipped here.
            if (bits.rfind("number, ", 0) == 0) {
                std::string bases = bits.substr(semi + 9);
                bits = bits.substr(bits.find(": ") + 2, semi - bits.find(": ") - 2);
                std::stringstream bs(bases);
                std::string b;
                while (std::getline(bs, b, ',')) {
                    std::stringstream one(b);
                    std::string name, base;
                    one >> name >> base;
                    // A "code" entry has one more word before its base, so the second read
                    // replaces the first.
                    if (name == "code")
                        one >> base;
                    d.bases.push_back({BankByName(name), (uint32_t)std::stoul(base)});
                }
            }
            d.bFence = d.name == "SETFENCE_TYPE";
            d.pos = ParseBits(bits);
            f.fields.push_back(d);
        }
        forms.push_back(f);
    }
    return forms;
}

inline const Member *FindMember(uint32_t uKind, const std::string &name)
{
    for (const Member &m : kMembers) {
        if (m.uKind == uKind && name == m.pszName)
            return &m;
    }
    return nullptr;
}

// Relies on a register member being two adjacent words, bank then offset. The member must exist
// for the kind, since the lookup's result is used unchecked.
inline void SetReg(ISA_INST *psInst, uint32_t uKind, const char *pszName, uint32_t eBank,
                   uint32_t uOffset)
{
    uint32_t *pu = WordAt(psInst, FindMember(uKind, pszName)->uOffset);
    pu[0] = eBank;
    pu[1] = uOffset;
}

/* Words back to a record; false (with a failure) when the words are not one
 * well-formed instruction. */
inline bool Decode(const uint32_t *puWords, uint32_t uCount, ISA_INST *psInst,
                   const DecodedForm **ppsForm = nullptr)
{
    memset(psInst, 0, sizeof(*psInst));
    for (uint32_t i = 0; i < uCount; i++) {
        // Bit 31 marks the last word of an instruction: it must be set there and clear in the
        // words before it.
        if (((puWords[i] >> 31) != 0) != (i + 1 == uCount)) {
            ADD_FAILURE() << "bit 31 of word " << i << " in " << Hex(puWords, uCount);
            return false;
        }
    }
    const DecodedForm *pf = nullptr;
    // The search goes on after a match so that two table codes that overlap are reported instead
    // of the first one winning.
    for (const DecodedForm &f : Forms()) {
        if ((puWords[0] & f.uCodeMask) == f.uCode) {
            if (pf) {
                ADD_FAILURE() << "two forms match";
                return false;
            }
            pf = &f;
        }
    }
    if (!pf) {
        ADD_FAILURE() << "no form matches " << Hex(puWords, uCount);
        return false;
    }
    uint32_t auAll[4];
    // Bit 31 is dropped as it is only the end mark. A one-word instruction takes words 1 to 3 from
    // the form's implicit values.
    for (uint32_t i = 0; i < 4; i++)
        auAll[i] = i < uCount ? puWords[i] & 0x7FFFFFFF : pf->auImplicit[i];
    psInst->uInstType = pf->uKind;
    if (ppsForm)
        *ppsForm = pf;
    uint32_t uKind = pf->uKind;
    // Short forms leave out members that the full record still needs. They are filled in before
    // the field loop, so a field the table does list overrides them.
    if (uKind == ISA_BIT && pf->uForm == 1) {
        psInst->u.sBITInst.FLAG0 = 1;
        SetReg(psInst, uKind, "DST1_REG", ISA_REGISTER_BANK_NONE, 0);
    }
    if (uKind == ISA_CTRL && pf->uForm == 1) {
        psInst->u.sCTRLInst.OP = ISA_CTRL_OP_COMPACT;
        psInst->u.sCTRLInst.CTRL3 = 1;
        psInst->u.sCTRLInst.CTRL5 = 1;
        SetReg(psInst, uKind, "SLOT_REG", ISA_REGISTER_BANK_SLOT, 0);
    }
    for (const DecodedField &d : pf->fields) {
        uint32_t v = 0;
        // Gathers scattered bits into one value, lowest first: a position of 74 is bit 10 of word
        // 2.
        for (size_t i = 0; i < d.pos.size(); i++)
            v |= ((auAll[d.pos[i] / 32] >> (d.pos[i] % 32)) & 1u) << i;
        const Member *m = FindMember(uKind, d.name);
        if (!m) {
            ADD_FAILURE() << "no member " << d.name;
            return false;
        }
        // A flag member takes one byte and a plain member one 32-bit word, while fences and
        // registers fill two words from here.
        uint8_t *pb = (uint8_t *)psInst + m->uOffset;
        if (d.bFence) {
            /* code: none 0; stall 0 1, 1 3; deschedule 0 2, 1 4, 2 6 */
            static const uint32_t auType[8] = {2, 0, 1, 0, 1, 9, 1, 9};
            // Indexed by the code together with auType, so the field may be at most three bits
            // wide: code 4 gives type 1 and number 1. The unlisted codes 5 and 7 give 9 in both
            // words.
            static const uint32_t auNum[8] = {0, 0, 0, 1, 1, 9, 2, 9};
            ((uint32_t *)pb)[0] = auType[v];
            ((uint32_t *)pb)[1] = auNum[v];
        } else if (!d.bases.empty()) {
            // The bank with the highest base not above the number owns it, and the rest is the
            // offset: with bases 0 and 64, 70 is offset 6 in the second bank. The lowest base must
            // not exceed the number, or there is no bank to take.
            const std::pair<uint32_t, uint32_t> *best = nullptr;
            for (const auto &b : d.bases) {
                if (b.second <= v && (!best || b.second > best->second))
                    best = &b;
            }
            ((uint32_t *)pb)[0] = best->first;
            ((uint32_t *)pb)[1] = v - best->second;
        } else if (m->eType == MEMBER_FLAG) {
            *pb = (uint8_t)v;
        } else {
            *(uint32_t *)pb = v;
        }
    }
    return true;
}

} // namespace hwinst_test

#endif /* QLU_TESTS_ISA_DECODER_H */
