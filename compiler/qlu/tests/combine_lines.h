/*
 * Lines of the small programs the combining tests build: an opcode, a
 * destination named by a letter, its sources (registers by letter or
 * immediates) and, for a comparison or select, its test type.
 */
#ifndef QLU_TESTS_COMBINE_LINES_H
#define QLU_TESTS_COMBINE_LINES_H

#include <cstdint>
#include <vector>

#include "ir/comparison.h"

namespace combine_lines {

/* A source: a register named by a letter or an immediate. */
struct Src {
    char cReg;
    uint32_t uImm;
};
inline Src R(char cReg)
{
    return {cReg, 0};
}
inline Src I(uint32_t uImm)
{
    return {0, uImm};
}
struct Line {
    uint32_t eOpcode;
    char cDest;
    std::vector<Src> asSrcs;
    uint32_t eTest = TEST_TYPE_INVALID;
};

} // namespace combine_lines

#endif /* QLU_TESTS_COMBINE_LINES_H */
