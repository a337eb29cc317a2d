/*
 * Hardware instruction records in tests: the record's members by name (from
 * the record definition alone), a fresh record of a kind, and a dump of every
 * field for failure messages.
 */
#ifndef QLU_TESTS_HWINST_FIXTURE_H
#define QLU_TESTS_HWINST_FIXTURE_H

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <sstream>
#include <string>

#include "backend/hwinst.h"

namespace hwinst_test {

#define MEMBER_OFFSET(K, NAME) (offsetof(ISA_INST, u) + offsetof(ISA_INST_##K, NAME))

/* The record's members in order, named: from the record definition. */
enum MemberType { MEMBER_WORD, MEMBER_FLAG, MEMBER_REG, MEMBER_FENCE };
struct Member {
    uint32_t uKind;
    const char *pszName;
    size_t uOffset;
    MemberType eType;
};
inline const Member kMembers[] = {
#define ISA_EXEC(K, ...) {ISA_##K, "EXEC_COND", MEMBER_OFFSET(K, EXEC_COND), MEMBER_WORD},
#define ISA_FENCE(K, ...) {ISA_##K, "SETFENCE_TYPE", MEMBER_OFFSET(K, SETFENCE_TYPE), MEMBER_FENCE},
#define ISA_WORD(K, NAME, ...) {ISA_##K, #NAME, MEMBER_OFFSET(K, NAME), MEMBER_WORD},
#define ISA_FLAG(K, NAME, ...) {ISA_##K, #NAME, MEMBER_OFFSET(K, NAME), MEMBER_FLAG},
#define ISA_REG(K, NAME, ...) {ISA_##K, #NAME, MEMBER_OFFSET(K, NAME), MEMBER_REG},
#define ISA_ZPAIR(K, ZERO, NAME, ...)                                                              \
    {ISA_##K, #ZERO, MEMBER_OFFSET(K, ZERO), MEMBER_WORD},                                         \
        {ISA_##K, #NAME, MEMBER_OFFSET(K, NAME), MEMBER_WORD},
#include "backend/isa_fields.def"
};

inline uint32_t *WordAt(ISA_INST *psInst, size_t uOffset)
{
    return (uint32_t *)((uint8_t *)psInst + uOffset);
}

/* Every field by name, for failure messages. */
inline std::string DumpRecord(const ISA_INST &sInst)
{
    std::ostringstream s;
    s << "kind " << sInst.uInstType << ":";
    for (const Member &m : kMembers) {
        if (m.uKind != sInst.uInstType)
            continue;
        const uint8_t *pb = (const uint8_t *)&sInst + m.uOffset;
        s << " " << m.pszName << "=";
        if (m.eType == MEMBER_FLAG)
            s << unsigned(*pb);
        else if (m.eType == MEMBER_REG || m.eType == MEMBER_FENCE)
            s << ((const uint32_t *)pb)[0] << "/" << ((const uint32_t *)pb)[1];
        else
            s << *(const uint32_t *)pb;
    }
    return s.str();
}

inline std::string Hex(const uint32_t *puWords, uint32_t uCount)
{
    std::ostringstream s;
    for (uint32_t i = 0; i < uCount; i++)
        s << (i ? " " : "") << "0x" << std::hex << puWords[i];
    return s.str();
}

inline HW_INST Fresh(uint32_t uKind)
{
    HW_INST sHw;
    memset(&sHw, 0, sizeof(sHw));
    InitHwInst(&sHw, uKind);
    return sHw;
}

} // namespace hwinst_test

#endif /* QLU_TESTS_HWINST_FIXTURE_H */
