/*
 * Whether a run of operands may sit in a slot as a group: plain registers
 * by the bank rules, grouped temporaries by their masks and bound numbers,
 * and runs of register-array elements by the array's registers.
 */
#include "ir/instbank.h"
#include "ir_fixture.h"
#include "opt/reggroup.h"

namespace {

// Places small instructions in the IR and asks the compiler whether a run of their operands may
// stay in the slots it already occupies. The helpers build the operands, bind temporaries and
// carry the yes or no answer out of the callback. Each test first sets up registers and arrays,
// then fills a table of instructions with expected answers, and finally loops over it. Bindings
// and array bases therefore have to be in place before the loop puts its questions.
class GroupSlotTest : public IrTest {
protected:
    // The group tested is the instruction's own operands from uIndex on, so the sources must be
    // set before the call.
    bool ArgGroup(INST *psInst, uint32_t uIndex, uint32_t uCount)
    {
        bool bResult = false;
        Do([&] {
            bResult = CanUseArgGroupInSlot(psState, psInst, false, uIndex, uCount,
                                           &psInst->asArg[uIndex]);
        });
        return bResult;
    }
    bool ArrayRange(INST *psInst, uint32_t uIndex, uint32_t uCount)
    {
        bool bResult = false;
        Do([&] { bResult = CanUseArrayRangeInSlot(psState, psInst, uIndex, uCount, true); });
        return bResult;
    }
    /* Binds a temporary to a register type, and to a number unless any. */
    void Bind(const ARG &sTemp, uint32_t eType, uint32_t uNumber)
    {
        Do([&] {
            // The binding lands on the register record found by number, not on the ARG, so
            // operands And() copies from the same ARG see it too.
            VREGISTER *psReg = GetVRegister(psState, QLU_REGTYPE_TEMP, sTemp.uNumber);
            // One bit per register type: the shift leaves exactly one type allowed.
            psReg->sValidHwRegisterMask = 1u << eType;
            psReg->uFixedHwRegNum = uNumber;
        });
    }
    INST *And(const ARG &sA, const ARG &sB)
    {
        INST *psInst = Place(IAND);
        Do([&] {
            SetSrcFromArg(psState, psInst, 0, &sA);
            SetSrcFromArg(psState, psInst, 1, &sB);
        });
        return psInst;
    }
};

TEST_F(GroupSlotTest, OperandGroups)
{
    INST *psShared = Place(IMOV), *psCoeff = Place(IMOV), *psPhi = Place(IPHI);
    Do([&] {
        SetSrc(psState, psShared, 0, QLU_REGTYPE_SHARED, 100);
        SetSrc(psState, psCoeff, 0, QLU_REGTYPE_COEFFICIENT, 1);
        uint32_t uArray = AddVecArrayReg(psState, 9, -1, QLU_REGTYPE_SHARED, 8);
        SetArgumentCount(psState, psPhi, 1);
        SetSrcRegArrayElement(psState, psPhi, 0, uArray, 0);
    });
    ARG asFree[2] = {Temp(), Temp()};
    ARG asMasked[2] = {Temp(), Temp()};
    // Only the first of the pair is limited; the second stays free, so one refused member is
    // enough to reject the group.
    Bind(asMasked[0], QLU_REGTYPE_COEFFICIENT, ANY_REG_NUMBER);
    ARG asNear[2] = {Temp(), Temp()}, asFar[2] = {Temp(), Temp()};
    Bind(asNear[0], QLU_REGTYPE_SHARED, 100);
    Bind(asNear[1], QLU_REGTYPE_SHARED, 101);
    // Same type and same consecutive layout as the near pair, so only the size of the numbers can
    // turn the answer.
    Bind(asFar[0], QLU_REGTYPE_SHARED, 600);
    Bind(asFar[1], QLU_REGTYPE_SHARED, 601);
    struct {
        const char *pszWhat;
        INST *psInst;
        bool bLegal;
    } asCases[] = {
        {"a shared register the slot reads", psShared, true},
        {"a coefficient the slot does not read", psCoeff, false},
        {"an array element in a PHI", psPhi, false},
        {"temporaries free to go anywhere", And(asFree[0], asFree[1]), true},
        {"temporaries limited to a type the slot refuses", And(asMasked[0], asMasked[1]), false},
        {"temporaries bound within the slot's reach", And(asNear[0], asNear[1]), true},
        {"temporaries bound beyond the slot's reach", And(asFar[0], asFar[1]), false},
    };
    // IAND cases test both sources as a run of two; the IMOV and PHI cases test their single
    // source.
    for (const auto &sCase : asCases)
        EXPECT_EQ(ArgGroup(sCase.psInst, 0, sCase.psInst->eOpcode == IAND ? 2 : 1), sCase.bLegal)
            << sCase.pszWhat;

    /* A bound run must be bound to one register type. */
    ARG asMixed[2] = {Temp(), Temp()};
    // The numbers 100 and 101 follow each other, so the two differing types are what trips the
    // check.
    Bind(asMixed[0], QLU_REGTYPE_SHARED, 100);
    Bind(asMixed[1], QLU_REGTYPE_HWTEMP, 101);
    INST *psMixed = And(asMixed[0], asMixed[1]);
    ExpectInternalError(
        [&] { CanUseArgGroupInSlot(psState, psMixed, false, 0, 2, &psMixed->asArg[0]); },
        "uRunMask");
}

TEST_F(GroupSlotTest, ArrayRanges)
{
    uint32_t uShared = 0, uCoeff = 0, uTemps = 0;
    Do([&] {
        uShared = AddVecArrayReg(psState, 9, -1, QLU_REGTYPE_SHARED, 8);
        // Base 508 puts offsets 2 and 3 at shared 510 and 511, while offsets 4 and 5 land on 512
        // and 513, across the limit the table mentions.
        psState->apsVecArrayReg[uShared]->uBaseReg = 508;
        uCoeff = AddVecArrayReg(psState, 9, -1, QLU_REGTYPE_COEFFICIENT, 8);
        // With a base set, the coefficient run is refused for its type and not for lacking a
        // register; the temporary array below gets no base here.
        psState->apsVecArrayReg[uCoeff]->uBaseReg = 0;
        uTemps = AddVecArrayReg(psState, 9, -1, QLU_REGTYPE_TEMP, 8);
    });
    // Puts two array elements in sources 0 and 1 of a fresh IAND, so each table row has an
    // instruction of its own.
    auto Run = [&](uint32_t uArrayA, uint32_t uOffsetA, uint32_t uArrayB, uint32_t uOffsetB) {
        INST *psInst = Place(IAND);
        Do([&] {
            SetSrcRegArrayElement(psState, psInst, 0, uArrayA, uOffsetA);
            SetSrcRegArrayElement(psState, psInst, 1, uArrayB, uOffsetB);
        });
        return psInst;
    };
    // Source 0 is a plain temporary, used with a count of 0 to show that an empty run still has
    // its first operand examined.
    INST *psTempSrc = Place(IAND);
    Do([&] { SetSrc(psState, psTempSrc, 0, QLU_REGTYPE_TEMP, Temp().uNumber); });
    struct {
        const char *pszWhat;
        INST *psInst;
        uint32_t uCount;
        bool bLegal;
    } asCases[] = {
        {"consecutive shared elements", Run(uShared, 2, uShared, 3), 2, true},
        /* shared 512 is beyond the reach of the number, not of the type */
        {"consecutive shared elements past the numbered reach", Run(uShared, 4, uShared, 5), 2,
         true},
        {"a gap in the run", Run(uShared, 2, uShared, 4), 2, false},
        {"elements of two arrays", Run(uShared, 2, uCoeff, 3), 2, false},
        {"a type the slot never reads", Run(uCoeff, 0, uCoeff, 1), 2, false},
        {"temporaries without a register yet", Run(uTemps, 0, uTemps, 1), 2, false},
        {"no run: the first operand alone, not an element", psTempSrc, 0, false},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(ArrayRange(sCase.psInst, 0, sCase.uCount), sCase.bLegal) << sCase.pszWhat;
}

} // namespace
