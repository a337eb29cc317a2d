/*
 * Lines of the small programs the combining tests build: an opcode, a
 * destination named by a letter, its sources (registers by letter or
 * immediates) and, for a comparison or select, its test type.
 */
#ifndef QLU_TESTS_COMBINE_LINES_H
#define QLU_TESTS_COMBINE_LINES_H

#include <cstdint>
#include <map>
#include <vector>

#include "ir/comparison.h"
#include "ir/vregister.h"
#include "ssa_block_fixture.h"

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

/* A block built from lines; registers are made on first mention, predicates for lower-case
 * letters, temporaries for the others. */
class LineProgramTest : public SsaBlockTest {
protected:
    std::map<char, ARG> mRegs;

    ARG RegOf(char c)
    {
        if (mRegs.count(c) == 0) {
            if (c >= 'a' && c <= 'z')
                Do([&] { mRegs[c] = MakeNewPredicateArg(psState); });
            else
                mRegs[c] = Temp();
        }
        return mRegs[c];
    }

    /* Empties the block and builds the lines into it, X and Y first. */
    std::vector<INST *> Build(const std::vector<Line> &asProgram)
    {
        Clear();
        mRegs.clear();
        RegOf('X');
        RegOf('Y');
        std::vector<INST *> apsInsts;
        for (const Line &sLine : asProgram) {
            std::vector<ARG> asSrcs;
            for (const Src &sSrc : sLine.asSrcs)
                asSrcs.push_back(sSrc.cReg != 0 ? RegOf(sSrc.cReg) : Imm(sSrc.uImm));
            apsInsts.push_back(Op(sLine.eOpcode, RegOf(sLine.cDest), asSrcs));
            if (sLine.eTest != TEST_TYPE_INVALID)
                Do([&] { SetInstTestType(psState, apsInsts.back(), sLine.eTest); });
        }
        return apsInsts;
    }
};

} // namespace combine_lines

#endif /* QLU_TESTS_COMBINE_LINES_H */
