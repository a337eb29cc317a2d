/*
 * Instruction assembly: the operand conversions every emitter shares, as
 * tables of operands and the hardware fields they give, and the checks that
 * refuse what register allocation should have replaced.
 */
#include "backend/asm.h"
#include "backend/hwfence.h"
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include <functional>
#include <sstream>

#include "inst_fixture.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"

namespace {

// Builds single instructions on hardware registers, has the backend turn them into records for a
// hardware unit, and compares the fields with an expected line of text. The builders in
// AssembleTest and its derived fixtures make the instruction; AssembleAndEncode runs AssembleInst
// and then EncodeHwInst on the result, and a text function for the unit prints the record.
// ExpectAllRefused covers instructions that must stop the compile, naming the check that has to
// fail. The tests on AsmTest itself call the shared operand conversions directly. A change to a
// text function changes the expected strings of its unit.
class AsmTest : public InstTest {
protected:
    void TearDown() override
    {
        FreeAll();
        InstTest::TearDown();
    }
};

// Each type goes through the conversion with the same number, 0x1234, so the loop shows both the
// bank that is chosen and that the number reaches uOffset unscaled.
TEST_F(AsmTest, RegisterTypesMapToTheirBanks)
{
    const struct {
        uint32_t uType;
        uint32_t eBank;
    } asCases[] = {
        {QLU_REGTYPE_VERTEX_INPUT, ISA_REGISTER_BANK_VTXIN},
        {QLU_REGTYPE_COEFFICIENT, ISA_REGISTER_BANK_COEFF},
        {QLU_REGTYPE_SHARED, ISA_REGISTER_BANK_SHARED},
        {QLU_REGTYPE_PIXEL_OUTPUT, ISA_REGISTER_BANK_PIXOUT},
        {QLU_REGTYPE_SPECIAL_CONSTANT, ISA_REGISTER_BANK_SPECIAL_CONST},
        {QLU_REGTYPE_SPECIAL_REGISTER, ISA_REGISTER_BANK_SPECIAL_REG},
        {QLU_REGTYPE_INTERNAL, ISA_REGISTER_BANK_INTERNAL},
        {QLU_REGTYPE_SLOT, ISA_REGISTER_BANK_SLOT},
        {QLU_REGTYPE_HWTEMP, ISA_REGISTER_BANK_TEMP},
        {QLU_REGTYPE_LOCAL_MEM, ISA_REGISTER_BANK_LOCALMEM},
        {QLU_REGTYPE_IMMEDIATE, ISA_REGISTER_BANK_IMM},
        {QLU_REGTYPE_EMC, ISA_REGISTER_BANK_EMC},
    };
    for (const auto &sCase : asCases) {
        ISA_REGISTER sReg{};
        Do([&] { EncodeIsaRegister(psState, sCase.uType, 0x1234, &sReg); });
        EXPECT_EQ(sReg.eBank, sCase.eBank) << "type " << sCase.uType;
        EXPECT_EQ(sReg.uOffset, 0x1234u) << "type " << sCase.uType;
    }
    // None of these has a register bank. Virtual temporaries, virtual predicates and arrays must
    // be replaced before assembly, and an emitter has to deal with unused operands itself before
    // it calls this conversion. A hardware predicate is expressed as an execution condition, not
    // as a register operand.
    for (uint32_t uType :
         {QLU_REGTYPE_TEMP, QLU_REGTYPE_PREDICATE, QLU_REGTYPE_HWPREDICATE, QLU_REGTYPE_REGARRAY,
          QLU_REGTYPE_UNUSEDSOURCE, QLU_REGTYPE_UNUSEDDEST}) {
        ISA_REGISTER sReg{};
        ExpectInternalError([&] { EncodeIsaRegister(psState, uType, 1, &sReg); }, "bHasBank");
    }
}

// Coefficients are addressed in sets of three, so the bank offset is the register number divided
// by 3. Register 9 is set 3; register 10 starts no set and EncodeCoeffSet refuses it.
// EncodeRegisterOrCoeffElem does take a register inside a set and returns the remainder as the
// element.
TEST_F(AsmTest, CoefficientsAddressSetsOfThree)
{
    ISA_REGISTER sReg{};
    Do([&] { EncodeCoeffSet(psState, QLU_REGTYPE_COEFFICIENT, 9, &sReg); });
    EXPECT_EQ(sReg.eBank, (uint32_t)ISA_REGISTER_BANK_COEFF);
    EXPECT_EQ(sReg.uOffset, 3u);
    ExpectInternalError([&] { EncodeCoeffSet(psState, QLU_REGTYPE_COEFFICIENT, 10, &sReg); },
                        "(uNumber % KVT_QLU_COEFFICIENT_SET_SIZE) == 0");
    ExpectInternalError([&] { EncodeCoeffSet(psState, QLU_REGTYPE_SHARED, 9, &sReg); },
                        "uType == QLU_REGTYPE_COEFFICIENT");

    ARG sCoeff{};
    sCoeff.uType = QLU_REGTYPE_COEFFICIENT;
    sCoeff.uNumber = 10;
    // Register 10 is 3 * 3 + 1, so the call must give set 3 and replace this 7 with element 1.
    uint32_t uElem = 7;
    Do([&] { EncodeRegisterOrCoeffElem(psState, &sCoeff, &uElem, &sReg); });
    EXPECT_EQ(sReg.eBank, (uint32_t)ISA_REGISTER_BANK_COEFF);
    EXPECT_EQ(sReg.uOffset, 3u);
    EXPECT_EQ(uElem, 1u);
    /* Any other register keeps the element field as it was. */
    ARG sShared{};
    sShared.uType = QLU_REGTYPE_SHARED;
    sShared.uNumber = 5;
    Do([&] { EncodeRegisterOrCoeffElem(psState, &sShared, &uElem, &sReg); });
    EXPECT_EQ(sReg.eBank, (uint32_t)ISA_REGISTER_BANK_SHARED);
    EXPECT_EQ(sReg.uOffset, 5u);
    EXPECT_EQ(uElem, 1u);
}

// The condition comes from the always flag, the predicate operand and its negation. Hardware
// predicate 0 is the one accepted here, and an instruction marked as always executing may carry no
// predicate, so the last three rows must stop the compile.
TEST_F(AsmTest, ExecutionConditionFollowsThePredicate)
{
    const struct {
        const char *pszName;
        bool bAlways;
        uint32_t uPredType;
        uint32_t uPredNum;
        bool bNegate;
        uint32_t eExpected; /* or a check's text */
        // Null for a row that yields a condition. Otherwise it is text from the check that must
        // fail, and eExpected is not read.
        const char *pszCheck;
    } asCases[] = {
        {"always", true, QLU_REGTYPE_DUMMY, 0, false, ISA_EXEC_COND_ALWAYS, nullptr},
        {"unpredicated", false, QLU_REGTYPE_DUMMY, 0, false, ISA_EXEC_COND_UNPREDICATED, nullptr},
        {"p0 false", false, QLU_REGTYPE_HWPREDICATE, 0, true, ISA_EXEC_COND_PRED0_FALSE, nullptr},
        {"p0 true", false, QLU_REGTYPE_HWPREDICATE, 0, false, ISA_EXEC_COND_PRED0_TRUE, nullptr},
        {"p1", false, QLU_REGTYPE_HWPREDICATE, 1, false, 0, "psIn->sPredSrc.uNumber == 0"},
        {"virtual predicate", false, QLU_REGTYPE_PREDICATE, 0, false, 0,
         "psIn->sPredSrc.uType == QLU_REGTYPE_HWPREDICATE"},
        {"always but predicated", true, QLU_REGTYPE_HWPREDICATE, 0, false, 0,
         "NoPredicate(psState, psIn)"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        INST *psInst = NewInst(IMOV);
        psInst->sPredSrc.uType = sCase.uPredType;
        psInst->sPredSrc.uNumber = sCase.uPredNum;
        SetBit(psInst->auFlag, INST_ALWAYS_EXECUTE, sCase.bAlways);
        SetBit(psInst->auFlag, INST_PRED_NEG, sCase.bNegate);
        // No row expects 99, so an encoder that leaves the output untouched is caught.
        uint32_t eCond = 99;
        if (sCase.pszCheck != nullptr) {
            ExpectInternalError([&] { EncodeExecCond(psState, psInst, &eCond); }, sCase.pszCheck);
        } else {
            Do([&] { EncodeExecCond(psState, psInst, &eCond); });
            EXPECT_EQ(eCond, sCase.eExpected);
        }
        // The predicate was written straight into the record, without a setter, so it is put back
        // by hand before the instruction is left behind.
        psInst->sPredSrc.uType = QLU_REGTYPE_DUMMY;
    }
}

// IBROADCAST carries its condition as argument 1 instead of in sPredSrc. Predicate 0 there gives
// the predicate-true code, while the always flag or another predicate number is refused.
TEST_F(AsmTest, SelectMovesTakeTheirConditionFromArgumentOne)
{
    INST *psInst = NewInst(IBROADCAST);
    psInst->asArg[1].uType = QLU_REGTYPE_HWPREDICATE;
    psInst->asArg[1].uNumber = 0;
    uint32_t eCond = 99;
    Do([&] { EncodeSelectExecCond(psState, psInst, &eCond); });
    EXPECT_EQ(eCond, (uint32_t)ISA_EXEC_COND_PRED0_TRUE);
    SetBit(psInst->auFlag, INST_ALWAYS_EXECUTE, true);
    ExpectInternalError([&] { EncodeSelectExecCond(psState, psInst, &eCond); },
                        "GetBit(psIn->auFlag, INST_ALWAYS_EXECUTE) == 0");
    // With the flag cleared again, the next refusal can only come from the predicate number.
    SetBit(psInst->auFlag, INST_ALWAYS_EXECUTE, false);
    psInst->asArg[1].uNumber = 1;
    ExpectInternalError([&] { EncodeSelectExecCond(psState, psInst, &eCond); },
                        "psIn->asArg[1].uNumber == 0");
    psInst->asArg[1].uType = QLU_REGTYPE_DUMMY;

    /* Every other opcode takes its own predicate. */
    INST *psMove = NewInst(IMOV);
    Do([&] { EncodeSelectExecCond(psState, psMove, &eCond); });
    EXPECT_EQ(eCond, (uint32_t)ISA_EXEC_COND_UNPREDICATED);
}

// RegisterHasNoLiveBytesFrom answers whether no reader uses a byte at or above the given index.
// The readers are found through the register's use-def chain, so the test needs only an output
// binding and no reading instruction.
TEST_F(AsmTest, NoLiveBytesFromAByteIndex)
{
    ARG sT = Temp(), sU = Temp();
    /* A main-program output reads bytes 0 and 1 of T and byte 2 of U. */
    TwoRegBinding sOut(USE_TYPE_FIXEDREG, PROGRAM_MAIN, 1, sT.uNumber, sU.uNumber);
    // There are four bits per bound register, lowest byte first: in 0x43, the 3 is T with bytes 0
    // and 1, and the 4 is U with byte 2.
    sOut.auValidBytes[0] = 0x43;
    Do([&] {
        UseDefAddFixedRegUse(psState, &sOut.sFixedReg, 0);
        UseDefAddFixedRegUse(psState, &sOut.sFixedReg, 1);
    });
    ARG sImm{};
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    // T has nothing live from byte 2 but still byte 1 from index 1; U turns true at 3, just past
    // its byte 2. Indices 4 and 40 lie beyond a register's four bytes and must also give true, so
    // the index cannot be used unchecked as a shift count. An immediate has no chain, and the
    // answer is then false, the cautious one.
    const struct {
        const ARG *psArg;
        uint32_t uByte;
        bool bExpected;
    } asCases[] = {
        {&sT, 2, true}, {&sT, 1, false}, {&sU, 2, false},   {&sU, 3, true},
        {&sU, 4, true}, {&sU, 40, true}, {&sImm, 2, false}, /* no chain */
    };
    for (const auto &sCase : asCases) {
        bool bResult = !sCase.bExpected;
        Do([&] { bResult = RegisterHasNoLiveBytesFrom(psState, sCase.psArg, sCase.uByte); });
        EXPECT_EQ(bResult, sCase.bExpected)
            << "register " << sCase.psArg->uNumber << " from byte " << sCase.uByte;
    }
    // The chains of T and U point into sOut, which lives on the stack, so both uses must be
    // dropped before it goes out of scope.
    Do([&] {
        UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 0);
        UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 1);
    });
}

/*
 * The floating-point unit's records as text: each operand as bank letter and
 * offset with its part code, then the operation, test and condition fields.
 */
std::string RegText(const ISA_REGISTER &sReg)
{
    // Indexed by the ISA_REGISTER_BANK_ values, so the order must follow that enumeration. Index 0
    // is the empty bank.
    static const char *const apszBank[] = {"-",  "I", "S", "O",  "T", "V", "C",
                                           "SH", "K", "L", "SR", "E", "#"};
    std::ostringstream s;
    // A bank beyond the table prints as "?" and not as a read past its end. The 64-bit destination
    // pair in the integer tests relies on this and expects "?0".
    s << (sReg.eBank < sizeof(apszBank) / sizeof(apszBank[0]) ? apszBank[sReg.eBank] : "?");
    if (sReg.eBank != ISA_REGISTER_BANK_NONE)
        s << sReg.uOffset;
    return s.str();
}

std::string FopText(const ISA_INST_FOP &sFop)
{
    // A register is followed by a dot and its part code: 0 for the low half, 1 for the high half,
    // 2 for the whole register. Negate prints as a minus and absolute as bars, so -|T2|.2 has
    // both. The last two fields are the test with its mode and the execution condition.
    std::ostringstream s;
    s << "op" << sFop.OP << " d0=" << RegText(sFop.DST0_REG) << "." << sFop.DST0_FMT
      << (sFop.DST0_FLAG ? " sat" : "") << " d1=" << RegText(sFop.DST1_REG);
    // The mask mode says something only when there is a mask destination, so it is left out
    // otherwise.
    if (sFop.DST1_REG.eBank != ISA_REGISTER_BANK_NONE)
        s << "/" << sFop.DST1_MODE;
    const ISA_REGISTER *apsSrc[] = {&sFop.SRC0_REG, &sFop.SRC1_REG, &sFop.SRC2_REG};
    const uint32_t auFmt[] = {sFop.SRC0_FMT, sFop.SRC1_FMT, sFop.SRC2_FMT};
    const bool abNeg[] = {sFop.SRC0_NEG != 0, sFop.SRC1_NEG != 0, sFop.SRC2_NEG != 0};
    const bool abAbs[] = {sFop.SRC0_ABS != 0, sFop.SRC1_ABS != 0, sFop.SRC2_ABS != 0};
    for (int i = 0; i < 3; i++)
        s << " s" << i << "=" << (abNeg[i] ? "-" : "") << (abAbs[i] ? "|" : "")
          << RegText(*apsSrc[i]) << (abAbs[i] ? "|" : "") << "." << auFmt[i];
    if (sFop.SRC2_FLR)
        s << " flr2";
    s << " tst=" << sFop.TST_OP << "/" << sFop.TST_MODE << " exec=" << sFop.EXEC_COND;
    return s.str();
}

// Holds what the unit tests share: Hw and the other builders, the assemble-and-encode step, and
// the loop over refused instructions. Derived fixtures add the parameters that their own unit
// needs.
class AssembleTest : public AsmTest {
protected:
    /* An instruction of eOpcode on hardware registers: destination T1, sources from asArgs. */
    INST *Hw(uint32_t eOpcode, std::vector<std::pair<uint32_t, uint32_t>> asArgs)
    {
        INST *psInst = NewInst(eOpcode);
        Do([&] {
            SetDest(psState, psInst, 0, QLU_REGTYPE_HWTEMP, 1);
            // Sources take their slots by position. A source that asArgs does not reach keeps what
            // NewInst gave it.
            for (uint32_t i = 0; i < asArgs.size(); i++)
                SetSrc(psState, psInst, i, asArgs[i].first, asArgs[i].second);
        });
        return psInst;
    }

    /* An IMOV whose destination's readers use the bytes of uLiveBytes. */
    INST *MoveOfLiveBytes(uint32_t uLiveBytes)
    {
        INST *psInst = Hw(IMOV, {{QLU_REGTYPE_HWTEMP, 2}});
        // The live mask is set by hand, so no reading instruction is needed. It decides the width
        // of the move: 0x3 gives a low-half move, 0xC a high-half move, and 0x6, which touches
        // both halves, a whole-register one.
        Do([&] { SetLiveBytesInDest(psState, psInst, 0, uLiveBytes); });
        return psInst;
    }

    /* A predicate move into predicate register 0. */
    INST *MovPred(uint32_t uSrcType, uint32_t uSrcNumber, bool bNegate)
    {
        INST *psInst = NewInst(IMOVPRED);
        Do([&] {
            SetDest(psState, psInst, 0, QLU_REGTYPE_HWPREDICATE, 0);
            SetSrc(psState, psInst, 0, uSrcType, uSrcNumber);
        });
        // This negates the value being moved. It is separate from INST_PRED_NEG, which negates the
        // predicate that guards an instruction.
        psInst->u.psMovp->bFlag = bNegate;
        return psInst;
    }

    /* Assembles, then has the record validated and encoded. */
    HW_INST AssembleAndEncode(INST *psInst, uint32_t eKind)
    {
        HW_INST sHw{};
        sHw.psIn = psInst;
        // AssembleInst fills the record and EncodeHwInst must then accept it, so a record with
        // plausible fields that cannot be encoded still fails the test.
        Do([&] { AssembleInst(psState, nullptr, psInst, &sHw); });
        uint32_t auWords[ISA_MAX_INST_WORDS] = {}, uError = 0;
        EXPECT_NE(EncodeHwInst(&sHw, auWords, &uError), ISA_ENCODE_FAILED) << "error " << uError;
        // The callers read one member of the record's union, and that is valid only if the
        // instruction went to the unit they expect.
        EXPECT_EQ(sHw.sInst.uInstType, eKind);
        return sHw;
    }

    std::string Assemble(INST *psInst)
    {
        return FopText(AssembleAndEncode(psInst, ISA_FOP).sInst.u.sFOPInst);
    }

    /* Instructions the assembler must refuse, each with the text of the check that stops it. */
    struct RefusedCase {
        const char *pszName;
        std::function<INST *()> fnBuild;
        // Part of the condition or message of the check. It ties the refusal to its reason, so a
        // row does not pass because some other check fired first.
        const char *pszCheck;
    };
    void ExpectAllRefused(const std::vector<RefusedCase> &asCases)
    {
        // One record serves the whole list, since its contents are not looked at after a refusal.
        HW_INST sHw{};
        for (const auto &sCase : asCases) {
            SCOPED_TRACE(sCase.pszName);
            // The instruction is built outside ExpectInternalError, so a failure in the builder is
            // not mistaken for the refusal under test.
            INST *psInst = sCase.fnBuild();
            ExpectInternalError([&] { AssembleInst(psState, nullptr, psInst, &sHw); },
                                sCase.pszCheck);
        }
    }
};

const uint32_t T = QLU_REGTYPE_HWTEMP, SH = QLU_REGTYPE_SHARED, PR = QLU_REGTYPE_HWPREDICATE;

// Shows which source slot each operation uses and how unused slots are filled. Unused slots hold
// K0, the zero constant, as a whole register. In exec, 1 is unpredicated, 2 is predicate 0 false
// and 3 is predicate 0 true.
TEST_F(AssembleTest, FloatingPointUnitRecords)
{
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
        const char *pszExpected;
    } asCases[] = {
        {"IMOV",
         [&] {
             // A move is operation 8 with its source in slot 2, so SH5 appears as s2 while slots 0
             // and 1 are filled with K0.
             return Hw(IMOV, {{SH, 5}});
         },
         "op8 d0=T1.2 d1=- s0=K0.2 s1=K0.2 s2=SH5.2 tst=0/0 exec=1"},
        {"IMOV of the low half", [&] { return MoveOfLiveBytes(0x3); },
         "op8 d0=T1.0 d1=- s0=K0.2 s1=K0.2 s2=T2.0 tst=0/0 exec=1"},
        {"IMOV of the high half", [&] { return MoveOfLiveBytes(0xC); },
         "op8 d0=T1.1 d1=- s0=K0.2 s1=K0.2 s2=T2.1 tst=0/0 exec=1"},
        {"IMOV of the middle bytes", [&] { return MoveOfLiveBytes(0x6); },
         "op8 d0=T1.2 d1=- s0=K0.2 s1=K0.2 s2=T2.2 tst=0/0 exec=1"},
        {"IBROADCAST on p0",
         [&] {
             // The predicate is argument 1 and becomes exec=3. It takes no source slot, and the
             // record is otherwise that of a plain move.
             return Hw(IBROADCAST, {{T, 2}, {PR, 0}});
         },
         "op8 d0=T1.2 d1=- s0=K0.2 s1=K0.2 s2=T2.2 tst=0/0 exec=3"},
        {"IFADD",
         [&] {
             // An add uses slots 0 and 2, so the second argument, T3, skips slot 1. That leaves
             // add and multiply-add with the addend in the same slot.
             return Hw(IFADD, {{T, 2}, {T, 3}});
         },
         "op2 d0=T1.2 d1=- s0=T2.2 s1=K0.2 s2=T3.2 tst=0/0 exec=1"},
        {"IFMAD",
         [&] {
             return Hw(IFMAD, {{T, 2}, {SH, 3}, {T, 4}});
         },
         "op0 d0=T1.2 d1=- s0=T2.2 s1=SH3.2 s2=T4.2 tst=0/0 exec=1"},
        {"IFMUL with modifiers",
         [&] {
             // A multiply uses slots 0 and 1. The modifiers are set by argument index and must
             // land on the slots those arguments go to.
             INST *psInst = Hw(IFMUL, {{T, 2}, {T, 3}});
             Do([&] {
                 GetSourceModifier(psState, psInst, 0)->bNegate = 1;
                 GetSourceModifier(psState, psInst, 1)->bAbsolute = 1;
             });
             return psInst;
         },
         "op1 d0=T1.2 d1=- s0=-T2.2 s1=|T3|.2 s2=K0.2 tst=0/0 exec=1"},
        {"IFFRC predicated on !p0",
         [&] {
             INST *psInst = Hw(IFFRC, {{T, 2}});
             // Predicate 0 with the negation bit gives exec=2, the condition that holds when the
             // predicate is false.
             psInst->sPredSrc.uType = PR;
             psInst->sPredSrc.uNumber = 0;
             SetBit(psInst->auFlag, INST_PRED_NEG, true);
             return psInst;
         },
         "op11 d0=T1.2 d1=- s0=T2.2 s1=K0.2 s2=K0.2 tst=0/0 exec=2"},
        {"IFSAT01",
         [&] {
             return Hw(IFSAT01, {{T, 2}});
         },
         "op8 d0=T1.2 sat d1=- s0=K0.2 s1=K0.2 s2=T2.2 tst=0/0 exec=1"},
        {"IFMOV with floor on slot 2",
         [&] {
             // Slot 2 is the one slot that can floor, and a move's source already goes there, so
             // the modifier can be kept.
             INST *psInst = Hw(IFMOV, {{T, 2}});
             Do([&] { GetSourceModifier(psState, psInst, 0)->bFlr = 1; });
             return psInst;
         },
         "op8 d0=T1.2 d1=- s0=K0.2 s1=K0.2 s2=T2.2 flr2 tst=0/0 exec=1"},
        {"IFCOMP not equal",
         [&] {
             INST *psInst = Hw(IFCOMP, {{T, 2}, {T, 3}});
             // The comparison writes no register here. The unused destination prints as an empty
             // bank with part code 0, and the outcome shows in the tst field: 0 for not equal, 7
             // for less than in the next row.
             Do([&] {
                 SetDestUnused(psState, psInst, 0);
                 SetInstTestType(psState, psInst, TEST_TYPE_NEQ);
             });
             return psInst;
         },
         "op9 d0=-.0 d1=- s0=T2.2 s1=K0.2 s2=T3.2 tst=0/0 exec=1"},
        {"IFCOMP less than",
         [&] {
             INST *psInst = Hw(IFCOMP, {{T, 2}, {T, 3}});
             Do([&] {
                 SetDestUnused(psState, psInst, 0);
                 SetInstTestType(psState, psInst, TEST_TYPE_LT);
             });
             return psInst;
         },
         "op9 d0=-.0 d1=- s0=T2.2 s1=K0.2 s2=T3.2 tst=7/0 exec=1"},
        {"IMOVC_PRED",
         [&] {
             // The arguments are the predicate, the value for true and the value for false. The
             // true value T2 goes to slot 2 and the false value T3 to slot 0, which is the reverse
             // of their order in the instruction.
             return Hw(IMOVC_PRED, {{PR, 0}, {T, 2}, {T, 3}});
         },
         "op7 d0=T1.2 d1=- s0=T3.2 s1=K0.2 s2=T2.2 tst=0/0 exec=1"},
        {"IMOVPRED of 5", [&] { return MovPred(QLU_REGTYPE_IMMEDIATE, 5, false); },
         "op8 d0=-.0 d1=- s0=K0.2 s1=K0.2 s2=K0.2 tst=1/0 exec=1"},
        {"IMOVPRED of 0", [&] { return MovPred(QLU_REGTYPE_IMMEDIATE, 0, false); },
         "op8 d0=-.0 d1=- s0=K0.2 s1=K0.2 s2=K0.2 tst=4/0 exec=1"},
        {"IMOVPRED of !5", [&] { return MovPred(QLU_REGTYPE_IMMEDIATE, 5, true); },
         "op8 d0=-.0 d1=- s0=K0.2 s1=K0.2 s2=K0.2 tst=4/0 exec=1"},
        {"IMOVPRED of !0", [&] { return MovPred(QLU_REGTYPE_IMMEDIATE, 0, true); },
         "op8 d0=-.0 d1=- s0=K0.2 s1=K0.2 s2=K0.2 tst=1/0 exec=1"},
        {"IMOVPRED of p0", [&] { return MovPred(PR, 0, false); },
         "op8 d0=-.0 d1=- s0=K0.2 s1=K0.2 s2=K0.2 tst=0/0 exec=1"},
        {"IMOVPRED of !p0", [&] { return MovPred(PR, 0, true); },
         "op8 d0=-.0 d1=- s0=K0.2 s1=K0.2 s2=K0.2 tst=1/1 exec=1"},
        {"IPCKF16F32 into the high half, keeping the low",
         [&] {
             // Source 0 is the register whose other half is kept, so it must equal the destination
             // T1. Element 1 selects the high half, hence T1.1. The kept value takes no slot in
             // the record.
             INST *psInst = Hw(IPCKF16F32, {{T, 1}, {T, 2}});
             psInst->u.psPckMask->uDestElem = 1;
             return psInst;
         },
         "op8 d0=T1.1 d1=- s0=K0.2 s1=K0.2 s2=T2.2 tst=0/0 exec=1"},
    };
    // The instructions are built inside the loop and not with the table, so a failed step is
    // reported under the name of its row.
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EXPECT_EQ(Assemble(sCase.fnBuild()), sCase.pszExpected);
    }
}

// These must stop in AssembleInst. They are operations without an emitter, operands that register
// allocation or an earlier pass should have settled, and modifiers that the chosen slot cannot
// apply.
TEST_F(AssembleTest, RefusedInstructionsEndTheCompile)
{
    ExpectAllRefused({
        {"IFDSX",
         [&] {
             return Hw(IFDSX, {{T, 2}});
         },
         "no floating-point operation"},
        {"IPHI", [&] { return NewInst(IPHI); }, "no emitter for this opcode"},
        {"an unallocated temporary",
         [&] {
             // A virtual temporary has no register bank, so the operand conversion stops it. The
             // other source is a valid one, which leaves this as the sole cause.
             return Hw(IFADD, {{QLU_REGTYPE_TEMP, 2}, {T, 3}});
         },
         "bHasBank"},
        {"floor on slot 1",
         [&] {
             // The same modifier is accepted in slot 2. In slot 1 it has no field, and dropping it
             // would change the computed value.
             INST *psInst = Hw(IFMAD, {{T, 2}, {T, 3}, {T, 4}});
             Do([&] { GetSourceModifier(psState, psInst, 1)->bFlr = 1; });
             return psInst;
         },
         "!psSrcMod->bFlr"},
        {"IFCOMP test type 9",
         [&] {
             INST *psInst = Hw(IFCOMP, {{T, 2}, {T, 3}});
             /* Beyond the types the setter takes: written as a corrupt record would hold it. */
             psInst->u.psFltCompare->eTestType = 9;
             return psInst;
         },
         "bKnownTest"},
        {"IMOVC_PRED on a temporary",
         [&] {
             // Argument 0 has to be the predicate that selects between the other two; here it is a
             // temporary.
             return Hw(IMOVC_PRED, {{T, 0}, {T, 2}, {T, 3}});
         },
         "psIn->asArg[0].uType == QLU_REGTYPE_HWPREDICATE"},
        {"IMOVPRED of p1", [&] { return MovPred(PR, 1, false); }, "psSrc->uNumber == 0"},
        {"IMOVPRED into a temporary",
         [&] {
             // A valid predicate move is built first and only its destination is then replaced, so
             // that no other check can fail.
             INST *psInst = MovPred(QLU_REGTYPE_IMMEDIATE, 1, false);
             Do([&] { SetDest(psState, psInst, 0, QLU_REGTYPE_HWTEMP, 1); });
             return psInst;
         },
         "psIn->asDest[0].uType == QLU_REGTYPE_HWPREDICATE"},
        {"IPCKF16F32 into half 2",
         [&] {
             // A register has two halves, so element 2 does not exist. The kept source is unused
             // here, which keeps the check on that source out of the way.
             INST *psInst = Hw(IPCKF16F32, {{QLU_REGTYPE_UNUSEDSOURCE, 0}, {T, 2}});
             psInst->u.psPckMask->uDestElem = 2;
             return psInst;
         },
         "uHalf == FOP_FMT_LOW_HALF || uHalf == FOP_FMT_HIGH_HALF"},
        {"IPCKF16F32 keeping another register",
         [&] {
             // T3 is to supply the half that is kept, but the result goes to T1. The hardware
             // keeps the half already in the destination, so the two must be the same register.
             return Hw(IPCKF16F32, {{T, 3}, {T, 2}});
         },
         "EqualArgs(psMaskSrc, &psIn->asDest[0])"},
        {"opcode 217 without shared register 0",
         [&] {
             return Hw(IMOVSPECIAL2, {{T, 2}, {SH, 1}});
         },
         "psIn->asArg[GET_TIR_CAXY_FORCEDSAMPLECOUNT_ARGINDEX].uNumber == 0"},
    });
}

/* An IFOP on hardware registers: the operation, the destinations it writes (ALU into T1, mask
 * into I2, the test into p0) and its ALU sources T2, T3, T4 (none: unused). */
struct FopShape {
    uint32_t eOp;
    // Which of the three destinations exist. A destination left false is marked unused, and the
    // operation's fields for it should then stay clear.
    bool bAlu, bMask, bPredicate;
    uint32_t uSources; /* bit i: ALU source i is used */
};

// The same unit as above, but driven by IFOP, which spells out the operation, formats, modifiers
// and tests that the simpler opcodes imply. Build makes a plain 32-bit instruction from a shape,
// and fnSet then changes the parameters the row is about.
TEST_F(AssembleTest, FloatOperationRecords)
{
    auto Build = [&](const FopShape &sShape) {
        INST *psInst = NewInst(IFOP);
        Do([&] {
            SetDestCount(psState, psInst, 3);
            // All three destinations are first made unused and the wanted ones set afterwards, so
            // a shape needs to name only what it writes.
            for (uint32_t uDest = 0; uDest < 3; uDest++)
                SetDestUnused(psState, psInst, uDest);
            if (sShape.bAlu)
                SetDest(psState, psInst, FOP_DST0_DEST_IDX, T, 1);
            if (sShape.bMask)
                SetDest(psState, psInst, FOP_MASK_DEST_IDX, QLU_REGTYPE_INTERNAL, 2);
            if (sShape.bPredicate)
                SetDest(psState, psInst, FOP_PREDICATE_DEST_IDX, PR, 0);
            for (uint32_t uSrc = 0; uSrc < 5; uSrc++)
                SetSrc(psState, psInst, uSrc, QLU_REGTYPE_UNUSEDSOURCE, 0);
            // Bit 0 is T2, bit 1 is T3 and bit 2 is T4. A mask of 5 is therefore T2 and T4 in
            // slots 0 and 2, the pair that adds, comparisons and selects take.
            for (uint32_t uSrc = 0; uSrc < FOP_ALU_SOURCE_COUNT; uSrc++)
                if ((sShape.uSources & (1u << uSrc)) != 0)
                    SetSrc(psState, psInst, uSrc, T, 2 + uSrc);
        });
        FOP_PARAMS *psParams = psInst->u.psFOP;
        psParams->eOp = sShape.eOp;
        // Whole-register results are the default. Rows about half registers override both the
        // format and the element.
        psParams->eDestFormat = FLOAT_FMT_F32;
        return psInst;
    };
    const struct {
        const char *pszName;
        FopShape sShape;
        std::function<void(FOP_PARAMS *)> fnSet;
        const char *pszExpected;
    } asCases[] = {
        {"multiply-add",
         {FOP_OP_FMAD, true, false, false, 7},
         [](FOP_PARAMS *) {},
         "op0 d0=T1.2 d1=- s0=T2.2 s1=T3.2 s2=T4.2 tst=0/0 exec=1"},
        {"saturated multiply into the high half",
         {FOP_OP_FMUL, true, false, false, 3},
         [](FOP_PARAMS *p) {
             // The F16 format alone does not say which half is written. Together with the high
             // element it gives part code 1, and the saturation shows after the destination.
             p->bSaturate = 1;
             p->eDestFormat = FLOAT_FMT_F16;
             p->uDestElement = F16_ELEMENT_HIGH;
         },
         "op1 d0=T1.1 sat d1=- s0=T2.2 s1=T3.2 s2=K0.2 tst=0/0 exec=1"},
        {"add of a negated low half and an absolute value",
         {FOP_OP_FADD, true, false, false, 5},
         [](FOP_PARAMS *p) {
             // Format and element are set per source. Slot 0 reads the low half and prints as .0,
             // while slot 2 keeps the whole register although it too has a modifier.
             p->asSrcMod[0].sMod.eFmt = FLOAT_FMT_F16;
             p->asSrcMod[0].uElement = F16_ELEMENT_LOW;
             p->asSrcMod[0].sMod.sMod.bNegate = 1;
             p->asSrcMod[2].sMod.sMod.bAbsolute = 1;
         },
         "op2 d0=T1.2 d1=- s0=-T2.0 s1=K0.2 s2=|T4|.2 tst=0/0 exec=1"},
        {"move of a floored source",
         {FOP_OP_FMOV, true, false, false, 4},
         [](FOP_PARAMS *p) { p->asSrcMod[2].sMod.sMod.bFlr = 1; },
         "op8 d0=T1.2 d1=- s0=K0.2 s1=K0.2 s2=T4.2 flr2 tst=0/0 exec=1"},
        {"fraction",
         {FOP_OP_FRC, true, false, false, 1},
         [](FOP_PARAMS *) {},
         "op11 d0=T1.2 d1=- s0=T2.2 s1=K0.2 s2=K0.2 tst=0/0 exec=1"},
        {"select by predicate",
         {FOP_OP_MOVC_PRED, true, false, false, 5},
         [](FOP_PARAMS *) {},
         "op7 d0=T1.2 d1=- s0=T2.2 s1=K0.2 s2=T4.2 tst=0/0 exec=1"},
        {"comparison less-than into p0, or-combined",
         {FOP_OP_FCOMP, false, false, true, 5},
         [](FOP_PARAMS *p) {
             // For a comparison the second test number is the way the result is combined: OR gives
             // 3, so the field reads 7/3. The destination part code is 2 and not 0 as for IFCOMP,
             // because the F32 format is recorded even without a destination.
             p->eTestOp0 = FOP_TEST_LT;
             p->eTestOp1 = ISA_FOP_TST_OP1_OR_TST;
         },
         "op9 d0=-.2 d1=- s0=T2.2 s1=K0.2 s2=T4.2 tst=7/3 exec=1"},
        {"comparison not-equal",
         {FOP_OP_FCOMP, false, false, true, 5},
         [](FOP_PARAMS *p) { p->eTestOp0 = FOP_TEST_NE; },
         "op9 d0=-.2 d1=- s0=T2.2 s1=K0.2 s2=T4.2 tst=0/0 exec=1"},
        {"minimum as a test-select",
         {FOP_OP_MOVC, true, false, false, 5},
         [](FOP_PARAMS *p) {
             // For a select the second test number is the selection kind and not a combination:
             // selecting a source gives 1, and giving one or zero gives 2 in the next row.
             p->eTestOp0 = FOP_TEST_MIN;
             p->eMovc = FOP_MOVC_SELECT;
         },
         "op10 d0=T1.2 d1=- s0=T2.2 s1=K0.2 s2=T4.2 tst=2/1 exec=1"},
        {"greater-or-equal giving one or zero",
         {FOP_OP_MOVC, true, false, false, 5},
         [](FOP_PARAMS *p) {
             p->eTestOp0 = FOP_TEST_GE;
             p->eMovc = FOP_MOVC_ONE_ZERO;
         },
         "op10 d0=T1.2 d1=- s0=T2.2 s1=K0.2 s2=T4.2 tst=5/2 exec=1"},
        {"multiply-add testing its result and writing a mask",
         {FOP_OP_FMAD, true, true, true, 7},
         [](FOP_PARAMS *p) {
             // All three destinations are in use. The sum goes to T1, the mask with mode 3 to I2,
             // and the test of the result against zero to p0, combined by AND, which is the 2 in
             // 5/2.
             p->eTestOp0 = FOP_TEST_GEZ;
             p->eTestOp1 = ISA_FOP_TST_OP1_AND_TST;
             p->eMaskMode = 3;
         },
         "op0 d0=T1.2 d1=I2/3 s0=T2.2 s1=T3.2 s2=T4.2 tst=5/2 exec=1"},
        /* without a predicate destination the test fields stay clear */
        {"a test with nowhere to go",
         {FOP_OP_FMUL, true, false, false, 3},
         [](FOP_PARAMS *p) { p->eTestOp0 = FOP_TEST_ZERO; },
         "op1 d0=T1.2 d1=- s0=T2.2 s1=T3.2 s2=K0.2 tst=0/0 exec=1"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        INST *psInst = Build(sCase.sShape);
        // The parameters change after Build and before assembly, so fnSet overrides the defaults.
        sCase.fnSet(psInst->u.psFOP);
        EXPECT_EQ(Assemble(psInst), sCase.pszExpected);
    }

    // Two shapes known to assemble once their parameters are valid. The refused rows start from
    // them and change one thing.
    const FopShape sCompare = {FOP_OP_FCOMP, false, false, true, 5};
    const FopShape sMul = {FOP_OP_FMUL, true, false, false, 3};
    ExpectAllRefused({
        {"an operation past the table",
         [&] {
             INST *psInst = Build(sMul);
             // One past the last operation that the table of operations covers.
             psInst->u.psFOP->eOp = FOP_OP_MOVC + 1;
             return psInst;
         },
         "eOp >= FOP_OP_FMAD && eOp <= FOP_OP_MOVC"},
        {"a result-test for a comparison",
         [&] {
             INST *psInst = Build(sCompare);
             // A comparison needs a test between two operands, from EQ to NE. GTZ compares one
             // value with zero and belongs to arithmetic results.
             psInst->u.psFOP->eTestOp0 = FOP_TEST_GTZ;
             return psInst;
         },
         "eTest >= FOP_TEST_EQ && eTest <= FOP_TEST_NE"},
        {"a comparison test of a result",
         [&] {
             INST *psInst = Build({FOP_OP_FMAD, true, false, true, 7});
             // The reverse of the row above: a multiply-add can test its own result against zero,
             // but has no second operand for GT. The predicate destination is needed here, since
             // without one the test is not encoded at all.
             psInst->u.psFOP->eTestOp0 = FOP_TEST_GT;
             return psInst;
         },
         "eTest >= FOP_TEST_ZERO && eTest <= FOP_TEST_LTZ"},
        {"a selection that cannot be encoded",
         [&] {
             INST *psInst = Build({FOP_OP_MOVC, true, false, false, 5});
             // The test itself is valid, so the assembler gets as far as the selection kind before
             // it stops.
             psInst->u.psFOP->eTestOp0 = FOP_TEST_EQ;
             psInst->u.psFOP->eMovc = FOP_MOVC_UNDEF;
             return psInst;
         },
         "psParams->eMovc >= FOP_MOVC_ONE_ZERO"},
        {"a test into predicate 1",
         [&] {
             INST *psInst = Build(sCompare);
             // A test type that is valid for comparisons, so that the predicate number is what
             // stops the assembler.
             psInst->u.psFOP->eTestOp0 = FOP_TEST_EQ;
             Do([&] { SetDest(psState, psInst, FOP_PREDICATE_DEST_IDX, PR, 1); });
             return psInst;
         },
         "psIn->asDest[FOP_PREDICATE_DEST_IDX].uNumber == 0"},
        {"an F16 result in element 2",
         [&] {
             INST *psInst = Build(sMul);
             // Without the F16 format the element would not be looked at as a half, so both fields
             // are set.
             psInst->u.psFOP->eDestFormat = FLOAT_FMT_F16;
             psInst->u.psFOP->uDestElement = 2;
             return psInst;
         },
         "uElement == F16_ELEMENT_LOW || uElement == F16_ELEMENT_HIGH"},
        {"a UNORM8 source",
         [&] {
             INST *psInst = Build(sMul);
             // A source can be read as a whole register or as an F16 half. Bytes have no part code
             // in this unit.
             psInst->u.psFOP->asSrcMod[1].sMod.eFmt = FLOAT_FMT_UNORM8;
             return psInst;
         },
         "eFormat == FLOAT_FMT_F16"},
        {"floor on slot 0",
         [&] {
             INST *psInst = Build(sMul);
             psInst->u.psFOP->asSrcMod[0].sMod.sMod.bFlr = 1;
             return psInst;
         },
         "!psSrcMod->bFlr"},
    });
}

// Asks which bytes an IFOP reads from each source and which destinations it really writes. Both
// follow from the parameters and not only from the operands that are present.
TEST_F(AssembleTest, FloatOperationBytesAndResults)
{
    INST *psInst = NewInst(IFOP);
    Do([&] {
        SetDestCount(psState, psInst, 3);
        SetDest(psState, psInst, FOP_DST0_DEST_IDX, T, 1);
        SetDestUnused(psState, psInst, FOP_MASK_DEST_IDX);
        SetDestUnused(psState, psInst, FOP_PREDICATE_DEST_IDX);
        for (uint32_t uSrc = 0; uSrc < 5; uSrc++)
            SetSrc(psState, psInst, uSrc, T, 2 + uSrc);
        // Source 1 has no part in an add. Making it unused after the loop gives a source for which
        // the answer must be 0.
        SetSrc(psState, psInst, 1, QLU_REGTYPE_UNUSEDSOURCE, 0);
    });
    FOP_PARAMS *psParams = psInst->u.psFOP;
    psParams->eOp = FOP_OP_FADD;
    psParams->eDestFormat = FLOAT_FMT_F16;
    psParams->uDestElement = F16_ELEMENT_HIGH;
    psParams->asSrcMod[0].sMod.eFmt = FLOAT_FMT_F16;
    psParams->asSrcMod[0].uElement = F16_ELEMENT_HIGH;
    psParams->asSrcMod[2].sMod.eFmt = FLOAT_FMT_F32;
    // One byte mask per source. Source 0 is read as a high half, 0xC; source 2 as a whole
    // register, 0xF. Source 3 supplies what the 16-bit result leaves in its destination: the
    // result takes the high half, so the low half 0x3 is needed.
    const uint32_t auExpected[5] = {0xC, 0, 0xF, 0x3 /* the low half the ALU keeps */, 0xF};
    for (uint32_t uSrc = 0; uSrc < 5; uSrc++) {
        uint32_t uLive = 99;
        Do([&] { uLive = GetFOPLiveChansInArg(psState, psInst, uSrc); });
        EXPECT_EQ(uLive, auExpected[uSrc]) << "source " << uSrc;
    }
    bool abWrites[3] = {};
    Do([&] {
        abWrites[0] = FOP_WritesALUDest(psState, psInst);
        abWrites[1] = FOP_WritesMaskDest(psState, psInst);
        abWrites[2] = FOP_WritesPredicate(psState, psInst);
    });
    EXPECT_TRUE(abWrites[0]);
    EXPECT_FALSE(abWrites[1]);
    EXPECT_FALSE(abWrites[2]);
    /* A whole-register result leaves nothing to the mask source; a comparison writes no ALU
     * result even with a destination. */
    psParams->eDestFormat = FLOAT_FMT_F32;
    psParams->uDestElement = 0;
    psParams->eOp = FOP_OP_FCOMP;
    uint32_t uMaskLive = 99;
    Do([&] {
        // A 32-bit result overwrites all four bytes, so nothing of the old register is read.
        uMaskLive = GetFOPLiveChansInArg(psState, psInst, FOP_MASKDEST_SOURCE_IDX);
        abWrites[0] = FOP_WritesALUDest(psState, psInst);
    });
    EXPECT_EQ(uMaskLive, 0u);
    EXPECT_FALSE(abWrites[0]);
    // The queries read the IFOP parameters of the instruction, so any other instruction type has
    // to be refused before that.
    INST *psOther = NewInst(IFMAD);
    ExpectInternalError([&] { FOP_WritesPredicate(psState, psOther); }, "QLU_INST_TYPE_FOP");
}

std::string TransText(const ISA_INST_TRANS &sTrans)
{
    // The part codes differ from those of the floating-point unit: here 0 is a whole register and
    // 1 a 16-bit half. sel tells which half a 16-bit source is.
    std::ostringstream s;
    s << "op" << sTrans.OP << " d0=" << RegText(sTrans.DST0_REG) << "." << sTrans.DST0_FMT
      << " s0=" << (sTrans.SRC0_NEG ? "-" : "") << (sTrans.SRC0_ABS ? "|" : "")
      << RegText(sTrans.SRC0_REG) << (sTrans.SRC0_ABS ? "|" : "") << "." << sTrans.SRC0_FMT
      << " sel" << sTrans.SRC0_SEL << " exec=" << sTrans.EXEC_COND;
    return s.str();
}

// Builds instructions for the transcendental unit, which takes one source and holds the formats of
// source and result in parameters of its own.
class AssembleTransTest : public AssembleTest {
protected:
    /* A transcendental operation of T2 into T1 with the given formats and source byte; its result
     * comes late, so it sets deschedule counter 0 as the fence placement would have it. */
    INST *Trans(uint32_t eOpcode, uint32_t eSrcFormat, uint32_t eDestFormat, uint32_t uByte)
    {
        INST *psInst = Hw(eOpcode, {{QLU_REGTYPE_HWTEMP, 2}});
        psInst->sSetFence.eKind = INST_FENCE_DESCHED;
        psInst->sSetFence.uNum = 0;
        Do([&] {
            // The accessor gives a const view of parameters that belong to psInst, which is not
            // const, so they can be written through the cast.
            AF32_PARAMS *psParams = const_cast<AF32_PARAMS *>(GetAF32ParamsConst(psState, psInst));
            psParams->auFormat[0] = eSrcFormat;
            psParams->auFormat[1] = eDestFormat;
            // The modifier's component is a byte index: 0 is the low half and 2 the high half of a
            // 16-bit source.
            GetSourceModifier(psState, psInst, 0)->uComponent = uByte;
        });
        return psInst;
    }

    std::string AssembleTrans(INST *psInst)
    {
        return TransText(AssembleAndEncode(psInst, ISA_TRANS).sInst.u.sTRANSInst);
    }
};

TEST_F(AssembleTransTest, TranscendentalRecords)
{
    // The format values the parameters take, which are not the part codes in the expected strings.
    // F32 is 2 here and prints as .0, while F16 is 1 and prints as .1.
    const uint32_t F16 = 1, F32 = 2;
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
        const char *pszExpected;
    } asCases[] = {
        {"IFRCP 32-bit", [&] { return Trans(IFRCP, F32, F32, 0); },
         "op0 d0=T1.0 s0=T2.0 sel0 exec=1"},
        {"IFEXP of the high half", [&] { return Trans(IFEXP, F16, F16, 2); },
         "op5 d0=T1.1 s0=T2.1 sel1 exec=1"},
        {"IFLOG of -|x|",
         [&] {
             INST *psInst = Trans(IFLOG, F16, F32, 0);
             Do([&] {
                 // Both modifiers are set, and the record keeps them as separate bits. The source
                 // is 16 bits wide and the result 32, so the two part codes differ: T1.0 but T2.1.
                 GetSourceModifier(psState, psInst, 0)->bNegate = 1;
                 GetSourceModifier(psState, psInst, 0)->bAbsolute = 1;
             });
             return psInst;
         },
         "op3 d0=T1.0 s0=-|T2|.1 sel0 exec=1"},
        {"IFCOS with its flag",
         [&] {
             INST *psInst = Trans(IFCOS, F32, F32, 0);
             // The flag selects the operation itself: 10 with it and 11 without it, as in the next
             // row.
             psInst->u.psSinCos->bFlag = 1;
             return psInst;
         },
         "op10 d0=T1.0 s0=T2.0 sel0 exec=1"},
        {"IFCOS without", [&] { return Trans(IFCOS, F32, F32, 0); },
         "op11 d0=T1.0 s0=T2.0 sel0 exec=1"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EXPECT_EQ(AssembleTrans(sCase.fnBuild()), sCase.pszExpected);
    }

    HW_INST sHw{};
    // A 32-bit source covers all four bytes, so it has to start at byte 0.
    INST *psHighF32 = Trans(IFRCP, F32, F32, 2);
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psHighF32, &sHw); },
                        "uSrcByteStart == 0");
    // A 16-bit source may start at byte 0 or 2. Byte 1 straddles the halves and has no selector.
    INST *psOddByte = Trans(IFRCP, F16, F32, 1);
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psOddByte, &sHw); },
                        "uSrcByteStart == TRANS_SEL_LOW_HALF_BYTE");
    // Argument 1 would supply the bytes that a partial result keeps. A 32-bit result keeps none,
    // so the argument must be unused.
    INST *psMasked = Trans(IFRSQ, F32, F32, 0);
    Do([&] { SetSrc(psState, psMasked, 1, QLU_REGTYPE_HWTEMP, 3); });
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psMasked, &sHw); },
                        "psMaskSource->uType == QLU_REGTYPE_UNUSEDSOURCE");
    // Element 1 is a half of the destination, which does not fit a result that fills the register.
    INST *psHalfElement = Trans(IFRSQ, F32, F32, 0);
    psHalfElement->u.psAF32->uWord = 1;
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psHalfElement, &sHw); },
                        "uDestElement == 0");
}

TEST_F(AssembleTest, ByteDotProduct)
{
    INST *psInst =
        Hw(IUDOT8, {{QLU_REGTYPE_HWTEMP, 2}, {QLU_REGTYPE_SHARED, 3}, {QLU_REGTYPE_HWTEMP, 4}});
    // The mode is carried over unchanged and ends the expected string as mode2.
    psInst->u.psDot8->uWord = 2;
    Do([&] {
        // The instruction has a second destination. Left unused, it must come out as an empty
        // bank, the "-" after T1.
        SetDestCount(psState, psInst, 2);
        SetDestUnused(psState, psInst, 1);
    });
    /* The result comes late: it sets deschedule counter 0 as the fence placement would. */
    psInst->sSetFence.eKind = INST_FENCE_DESCHED;
    ISA_INST_DOT8 sDot = AssembleAndEncode(psInst, ISA_DOT8).sInst.u.sDOT8Inst;
    EXPECT_EQ(RegText(sDot.DST0_REG) + " " + RegText(sDot.DST1_REG) + " " + RegText(sDot.SRC0_REG) +
                  " " + RegText(sDot.SRC1_REG) + " " + RegText(sDot.SRC2_REG) + " mode" +
                  std::to_string(sDot.MODE),
              "T1 - T2 SH3 T4 mode2");
}

/* ------------------------------------------------------------------------------------------ */
/* The move unit (ISA_CONV). */

std::string ConvText(const ISA_INST_CONV &sConv)
{
    // In print order: destination, data source, coefficient element, index mode, index register,
    // index update, update amount, conversion, register count and test operation. Several names
    // are those of the record's fields, so the meaning shows only in how the rows use them.
    std::ostringstream s;
    s << "d0=" << RegText(sConv.DST0_REG) << " s0=" << RegText(sConv.SRC0_REG) << " ce"
      << sConv.COEFF_ELEM << " idx" << sConv.CTRL0 << " s1=" << RegText(sConv.SRC1_REG) << " upd"
      << sConv.CTRL1 << " s2=" << RegText(sConv.SRC2_REG) << " s3=" << RegText(sConv.SRC3_REG)
      << " s4=" << RegText(sConv.SRC4_REG) << " op" << sConv.OP << (sConv.FLAG0 ? " array" : "")
      << (sConv.FLAG1 ? " test" : "") << " exec=" << sConv.EXEC_COND;
    return s.str();
}

// One hardware unit serves plain, indexed, array and converting moves. The builders here produce
// each of these families with neutral parameters, which the rows then change.
class AssembleConvTest : public AssembleTest {
protected:
    /* The move unit's results come late: each sets deschedule counter 0 as fences would. */
    INST *Conv(uint32_t eOpcode, std::vector<std::pair<uint32_t, uint32_t>> asArgs)
    {
        INST *psInst = Hw(eOpcode, asArgs);
        psInst->sSetFence.eKind = INST_FENCE_DESCHED;
        return psInst;
    }

    /* An indexed move of T2 indexed by T3, its update and test destinations unused. */
    INST *IdxRW(uint32_t eOpcode, uint32_t uSize)
    {
        // Argument 2 is the amount added to the index. It starts unused and must stay so unless
        // the row also asks for an update or a test.
        INST *psInst = Conv(eOpcode, {{T, 2}, {T, 3}, {QLU_REGTYPE_UNUSEDSOURCE, 0}});
        Do([&] {
            // Destination 0 is the moved value, destination 1 the updated index and destination 2
            // the predicate of the test.
            SetDestCount(psState, psInst, 3);
            SetDestUnused(psState, psInst, 1);
            SetDestUnused(psState, psInst, 2);
        });
        psInst->u.psIdxRW->uCopySizeInBytes = uSize;
        psInst->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_NONE;
        // The count of test operations serves as the value for no test.
        psInst->u.psIdxRW->eTestOperation = ISA_MOV_TST_OP_ECOUNT;
        return psInst;
    }

    /* A register-array move of uSize bytes: opcodes 88 and 89 load, 94 and 95 store T5. */
    INST *RegArray(uint32_t eOpcode, uint32_t uSize)
    {
        INST *psInst = Conv(eOpcode, {});
        Do([&] {
            // Loads and stores keep their index in different arguments, 0 and 2. A store has no
            // destination; the register it writes out is a source.
            bool bStore = eOpcode == IOPCODE_94 || eOpcode == IOPCODE_95;
            SetSrc(psState, psInst, bStore ? 2 : 0, T, 4); /* the index */
            if (bStore) {
                SetDestCount(psState, psInst, 0);
                SetSrc(psState, psInst, MEMSTORE_SOURCE_INDEX, T, 5);
            } else {
                SetSrc(psState, psInst, 3, QLU_REGTYPE_IMMEDIATE, 2);
            }
        });
        psInst->u.psLdSt->uBurstLengthInBytes = uSize;
        return psInst;
    }

    std::string AssembleConv(INST *psInst, bool bEncodes = true)
    {
        // AssembleAndEncode expects the encoder to accept the record. With bEncodes false only the
        // fields are read, for records that are assembled correctly but have no encoding on this
        // hardware.
        if (bEncodes)
            return ConvText(AssembleAndEncode(psInst, ISA_CONV).sInst.u.sCONVInst);
        HW_INST sHw{};
        Do([&] { AssembleInst(psState, nullptr, psInst, &sHw); });
        return ConvText(sHw.sInst.u.sCONVInst);
    }
};

// Covers how the move families share one record. idx is 1 for an indexed source and 2 for an
// indexed destination. A plain move has no index and the neutral values #0, #0 and #1 in s2 to s4,
// the last being one register.
TEST_F(AssembleConvTest, MoveUnitRecords)
{
    const uint32_t C = QLU_REGTYPE_COEFFICIENT, IMM = QLU_REGTYPE_IMMEDIATE;
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
        const char *pszExpected;
        bool bEncodes;
    } asCases[] = {
        {"IMOV_MOVUNIT from a coefficient element",
         [&] {
             // Coefficient 7 is 2 * 3 + 1: set 2, printed as C2, and element 1 of it.
             return Conv(IMOV_MOVUNIT, {{C, 7}});
         },
         "d0=T1 s0=C2 ce1 idx0 s1=- upd0 s2=#0 s3=#0 s4=#1 op0 exec=1", true},
        {"opcode 186 always executes, whatever its predicate",
         [&] {
             // EncodeExecCond refuses predicate 1, so this row also shows that the opcode does not
             // go through it: exec is 0, the always condition.
             INST *psInst = Conv(IMOVTOEMC, {{SH, 4}});
             psInst->sPredSrc.uType = PR;
             psInst->sPredSrc.uNumber = 1;
             return psInst;
         },
         "d0=T1 s0=SH4 ce0 idx0 s1=- upd0 s2=#0 s3=#0 s4=#1 op0 exec=0", true},
        {"IIDXLOAD of 16-bit elements", [&] { return IdxRW(IIDXLOAD, 2); },
         "d0=T1 s0=T2 ce0 idx1 s1=T3 upd0 s2=#0 s3=#1 s4=#1 op0 exec=1", true},
        {"IIDXSTORE of bytes", [&] { return IdxRW(IIDXSTORE, 1); },
         "d0=T1 s0=T2 ce0 idx2 s1=T3 upd0 s2=#0 s3=#2 s4=#1 op0 exec=1", true},
        {"IIDXLOAD updating its index and testing it",
         [&] {
             // The update adds 8 to T3 and writes it back, so destination 1 is the same T3 as the
             // index. The test result goes to p0, which adds the test flag and operation 3.
             INST *psInst = IdxRW(IIDXLOAD, 4);
             psInst->u.psIdxRW->eIdxOperation = 1;
             psInst->u.psIdxRW->eTestOperation = 3;
             Do([&] {
                 SetSrc(psState, psInst, 2, IMM, 8);
                 SetDest(psState, psInst, 1, T, 3);
                 SetDest(psState, psInst, 2, PR, 0);
             });
             return psInst;
         },
         /* The encoder refuses both on this hardware: only the fields are checked. */
         "d0=T1 s0=T2 ce0 idx1 s1=T3 upd1 s2=#8 s3=#0 s4=#1 op3 test exec=1", false},
        {"IMOVLOAD from the bank's base",
         [&] {
             INST *psInst = IdxRW(IOPCODE_11, 4);
             // The data source is given as T9, yet the record says T0. This opcode addresses from
             // the start of the register bank and lets the index choose the register, so the
             // number 9 must not come through.
             Do([&] { SetSrc(psState, psInst, 0, T, 9); });
             return psInst;
         },
         "d0=T1 s0=T0 ce0 idx1 s1=T3 upd0 s2=#0 s3=#0 s4=#1 op0 exec=1", true},
        {"opcode 88 of 10 bytes reads 3 registers", [&] { return RegArray(IOPCODE_88, 10); },
         "d0=T1 s0=T0 ce0 idx1 s1=T4 upd0 s2=#0 s3=#1 s4=#3 op0 array exec=1", true},
        {"opcode 94 of 12 bytes writes 3 registers", [&] { return RegArray(IOPCODE_94, 12); },
         "d0=T0 s0=T5 ce0 idx2 s1=T4 upd0 s2=#0 s3=#0 s4=#3 op0 array exec=1", true},
        {"IPCK to format 4, unscaled, round mode 1",
         [&] {
             // The parameters are, in order, format, count, scaled and round mode. The count 2
             // comes out as s4=#2; the format, scaling and rounding together give the conversion
             // number in s3.
             INST *psInst = Conv(IPCK, {{T, 2}});
             *psInst->u.psPckTo = PCKTO_PARAMS{4, 2, 0, 1};
             return psInst;
         },
         "d0=T1 s0=T2 ce0 idx0 s1=- upd0 s2=#0 s3=#50 s4=#2 op0 exec=1", true},
        {"IPCK to format 0, scaled",
         [&] {
             INST *psInst = Conv(IPCK, {{T, 2}});
             *psInst->u.psPckTo = PCKTO_PARAMS{0, 1, 1, 0};
             return psInst;
         },
         "d0=T1 s0=T2 ce0 idx0 s1=- upd0 s2=#0 s3=#59 s4=#1 op0 exec=1", true},
        {"IMOVHW with registers for conversion and count",
         [&] {
             // The argument order is conversion, index, count, data, which differs from the
             // record's: the last argument, T2, is the data source s0. Conversion and count come
             // from SH6 and SH7 in place of immediates.
             INST *psInst = Conv(IMOVHW, {{SH, 6}, {T, 3}, {SH, 7}, {T, 2}});
             psInst->u.psMovHw->eIndexType = 1;
             return psInst;
         },
         "d0=T1 s0=T2 ce0 idx1 s1=T3 upd0 s2=#0 s3=SH6 s4=SH7 op0 exec=1", true},
        /* a fresh move reads the coefficient it names: element 0 of the set */
        {"IMOVHW of a coefficient set",
         [&] {
             INST *psInst = Conv(IMOVHW, {{SH, 6}, {QLU_REGTYPE_UNUSEDSOURCE, 0}, {SH, 7}, {C, 6}});
             psInst->u.psMovHw->eIndexType = 0;
             return psInst;
         },
         "d0=T1 s0=C2 ce0 idx0 s1=- upd0 s2=#0 s3=SH6 s4=SH7 op0 exec=1", true},
        {"IMOVHW of the third coefficient of a set",
         [&] {
             // Coefficient 6 starts set 2, and the offset picks the element within it, so only ce
             // changes from the row above: 2 instead of 0.
             INST *psInst = Conv(IMOVHW, {{SH, 6}, {QLU_REGTYPE_UNUSEDSOURCE, 0}, {SH, 7}, {C, 6}});
             psInst->u.psMovHw->eIndexType = 0;
             psInst->u.psMovHw->uCoeffOffset = 2;
             return psInst;
         },
         "d0=T1 s0=C2 ce2 idx0 s1=- upd0 s2=#0 s3=SH6 s4=SH7 op0 exec=1", true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EXPECT_EQ(AssembleConv(sCase.fnBuild(), sCase.bEncodes), sCase.pszExpected);
    }
}

// Refusals of the move unit: sizes, formats, counts and offsets outside their range, and operands
// that disagree with the parameters.
TEST_F(AssembleConvTest, RefusedMoves)
{
    const uint32_t C = QLU_REGTYPE_COEFFICIENT;
    ExpectAllRefused({
        {"between two coefficients",
         [&] {
             // The source alone is valid, as the first record above shows. It is the coefficient
             // destination added to it that the move cannot have.
             INST *psInst = Conv(IMOV_MOVUNIT, {{C, 7}});
             Do([&] { SetDest(psState, psInst, 0, C, 3); });
             return psInst;
         },
         "QLU_REGTYPE_COEFFICIENT &&"},
        {"an element of 3 bytes", [&] { return IdxRW(IIDXLOAD, 3); }, "bKnownSize"},
        {"a coefficient past its set",
         [&] {
             INST *psInst = Conv(IMOVHW, {{SH, 6}, {QLU_REGTYPE_UNUSEDSOURCE, 0}, {SH, 7}, {C, 6}});
             psInst->u.psMovHw->eIndexType = 0;
             // Elements of a set are 0 to 2, so an offset of 3 would reach into the next set.
             psInst->u.psMovHw->uCoeffOffset = 3;
             return psInst;
         },
         "psInParams->uCoeffOffset < KVT_QLU_COEFFICIENT_SET_SIZE"},
        {"an index update into another register",
         [&] {
             INST *psInst = IdxRW(IIDXLOAD, 4);
             psInst->u.psIdxRW->eIdxOperation = 1;
             Do([&] {
                 SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, 1);
                 // The index is T3 but the update is sent to T4. The hardware updates the index
                 // register in place, so the two must be equal.
                 SetDest(psState, psInst, 1, T, 4);
             });
             return psInst;
         },
         "EqualArgs(&psIn->asDest[IDXRW_INDEX_DEST]"},
        {"an index operand without update or test",
         [&] {
             INST *psInst = IdxRW(IIDXSTORE, 4);
             // An amount without an update or a test would have no effect, so its presence shows
             // that the operands and the parameters disagree.
             Do([&] { SetSrc(psState, psInst, 2, T, 4); });
             return psInst;
         },
         "QLU_REGTYPE_UNUSEDSOURCE"},
        /* Whole registers only: a partial last register would be silently dropped. */
        {"a register-array store of 10 bytes", [&] { return RegArray(IOPCODE_94, 10); },
         "(uSizeInBytes % 4) == 0"},
        {"IPCK to format 4, scaled",
         [&] {
             // The format is accepted unscaled in the records above. With the scaled flag set it
             // maps to no conversion.
             INST *psInst = Conv(IPCK, {{T, 2}});
             *psInst->u.psPckTo = PCKTO_PARAMS{4, 1, 1, 0};
             return psInst;
         },
         "eOutFormat < ISA_CONV_FMT_ECOUNT"},
        {"IPCK to format 14",
         [&] {
             INST *psInst = Conv(IPCK, {{T, 2}});
             *psInst->u.psPckTo = PCKTO_PARAMS{14, 1, 0, 0};
             return psInst;
         },
         "eFormat < PCK_DEST_FORMAT_COUNT"},
        {"IMOVHW counting 64 registers by immediate",
         [&] {
             // The count argument is unused, so the number of registers is taken from uRegCount
             // and has to fit the record's immediate. 64 does not fit.
             INST *psInst = Conv(
                 IMOVHW,
                 {{SH, 6}, {QLU_REGTYPE_UNUSEDSOURCE, 0}, {QLU_REGTYPE_UNUSEDSOURCE, 0}, {T, 2}});
             psInst->u.psMovHw->eIndexType = 0;
             psInst->u.psMovHw->uRegCount = 64;
             return psInst;
         },
         "bRet == true"},
        {"IMOVHW from an unaligned coefficient",
         [&] {
             // Coefficient 7 lies inside set 2. This move expects the start of a set and takes the
             // element from uCoeffOffset, so 6 with an offset of 1 would be the way to name it.
             INST *psInst = Conv(IMOVHW, {{SH, 6}, {QLU_REGTYPE_UNUSEDSOURCE, 0}, {SH, 7}, {C, 7}});
             return psInst;
         },
         "(psDataSrc->uNumber % KVT_QLU_COEFFICIENT_SET_SIZE) == 0"},
    });
}

/* ------------------------------------------------------------------------------------------ */
/* Control flow (ISA_CTRL) and conditional execution (ISA_CND). */

std::string CtrlText(const HW_INST &sHw)
{
    const ISA_INST_CTRL &sCtrl = sHw.sInst.u.sCTRLInst;
    std::ostringstream s;
    // data is the BRANCH_OFFSET field, which control instructions other than branches use for an
    // immediate or a wait mask. min is uMinLength, which is not part of the unit record but of the
    // HW_INST around it.
    s << "op" << sCtrl.OP << " bcc" << sCtrl.BCC << " slot=" << RegText(sCtrl.SLOT_REG)
      << " data=0x" << std::hex << sCtrl.BRANCH_OFFSET << std::dec << " c2=" << sCtrl.CTRL2
      << " c3=" << sCtrl.CTRL3 << " c4=" << sCtrl.CTRL4 << " c5=" << sCtrl.CTRL5 << " f"
      << (uint32_t)sCtrl.FLAG0 << (uint32_t)sCtrl.FLAG1 << (uint32_t)sCtrl.FLAG2 << " min"
      << sHw.uMinLength;
    return s.str();
}

// The condition is in bcc, with codes of its own: 0 always, 1 unpredicated and 4 for predicate 0.
// It is not the exec numbering of the other units.
TEST_F(AssembleTest, ControlRecords)
{
    const uint32_t IMM = QLU_REGTYPE_IMMEDIATE, SLOT = QLU_REGTYPE_SLOT;
    auto LoadImm = [&](uint32_t eOpcode, bool bPred, bool bAlways) {
        INST *psInst = NewInst(eOpcode);
        Do([&] {
            SetDest(psState, psInst, 0, SLOT, 2);
            // Only ILOADIMM carries a value. ILOAD_PHAS_OFFSET gets no source, and its record
            // holds all ones as data and a minimum length of 2, where the immediate load leaves
            // the length at 0.
            if (eOpcode == ILOADIMM)
                SetSrc(psState, psInst, 0, IMM, 0x1234);
        });
        if (bPred) {
            psInst->sPredSrc.uType = PR;
            psInst->sPredSrc.uNumber = 0;
        }
        // The predicate and the always flag are separate parameters, but no row sets both, since a
        // predicated instruction may not be marked as always executing.
        SetBit(psInst->auFlag, INST_ALWAYS_EXECUTE, bAlways);
        return psInst;
    };
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
        const char *pszExpected;
    } asCases[] = {
        {"ILOADIMM", [&] { return LoadImm(ILOADIMM, false, false); },
         "op6 bcc1 slot=S2 data=0x1234 c2=0 c3=0 c4=0 c5=0 f000 min0"},
        {"predicated ILOADIMM", [&] { return LoadImm(ILOADIMM, true, false); },
         "op6 bcc4 slot=S2 data=0x1234 c2=0 c3=0 c4=0 c5=0 f000 min0"},
        {"ILOADIMM always", [&] { return LoadImm(ILOADIMM, false, true); },
         "op6 bcc0 slot=S2 data=0x1234 c2=0 c3=0 c4=0 c5=0 f000 min0"},
        {"ILOAD_PHAS_OFFSET", [&] { return LoadImm(ILOAD_PHAS_OFFSET, false, false); },
         "op6 bcc1 slot=S2 data=0xffffffff c2=0 c3=0 c4=0 c5=0 f000 min2"},
        {"IPHAS",
         [&] {
             INST *psInst = Hw(IPHAS, {{SLOT, 1}});
             // Mode 3 comes out as c5=1, so the field does not hold the mode itself. Mode 1 is too
             // low and appears among the refusals below.
             psInst->u.psPhas->uWord = 3;
             return psInst;
         },
         "op11 bcc0 slot=S1 data=0x0 c2=0 c3=0 c4=0 c5=1 f010 min0"},
        {"INOP", [&] { return NewInst(INOP); },
         "op10 bcc0 slot=S0 data=0x0 c2=0 c3=0 c4=0 c5=0 f000 min0"},
        {"IEND", [&] { return NewInst(IEND); },
         "op12 bcc0 slot=S0 data=0x0 c2=0 c3=0 c4=0 c5=0 f000 min0"},
        {"opcode 218", [&] { return NewInst(IOPCODE_218); },
         "op10 bcc1 slot=S0 data=0x0 c2=0 c3=0 c4=0 c5=0 f001 min0"},
        {"opcode 213",
         [&] {
             INST *psInst = Hw(IMUTEX_RELEASE, {{IMM, 5}});
             psInst->u.psFlag->bFlag = 1;
             return psInst;
         },
         "op9 bcc1 slot=S0 data=0x0 c2=5 c3=1 c4=1 c5=0 f000 min0"},
        {"wait for the pixel shader",
         [&] {
             INST *psInst = NewInst(IOLCHK);
             psInst->u.psPairFlags->abFlags[1] = 1;
             return psInst;
         },
         "op7 bcc0 slot=S0 data=0x1 c2=0 c3=0 c4=0 c5=0 f000 min0"},
        {"wait for both",
         [&] {
             INST *psInst = NewInst(IOLCHK);
             // Flag 1 alone gave 0x1 in the row above, and flag 0 adds 0x2, so the wait mask has
             // its bits in the reverse order of the flags.
             psInst->u.psPairFlags->abFlags[0] = 1;
             psInst->u.psPairFlags->abFlags[1] = 1;
             return psInst;
         },
         "op7 bcc0 slot=S0 data=0x3 c2=0 c3=0 c4=0 c5=0 f000 min0"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EXPECT_EQ(CtrlText(AssembleAndEncode(sCase.fnBuild(), ISA_CTRL)), sCase.pszExpected);
    }
}

// Each of these control instructions would lose information if it were encoded: a negation, a
// register operand, a mode or a wait that the record has no code for.
TEST_F(AssembleTest, RefusedControlRecords)
{
    ExpectAllRefused({
        {"a negated predicate on an immediate load",
         [&] {
             INST *psInst = Hw(ILOADIMM, {{QLU_REGTYPE_IMMEDIATE, 1}});
             // The predicate is number 0 and valid in itself, so it is the negation that stops the
             // load.
             psInst->sPredSrc.uType = PR;
             SetBit(psInst->auFlag, INST_PRED_NEG, true);
             return psInst;
         },
         "GetBit(psIn->auFlag, INST_PRED_NEG) == 0"},
        {"an immediate load from a register",
         [&] {
             return Hw(ILOADIMM, {{T, 1}});
         },
         "psIn->asArg[0].uType == QLU_REGTYPE_IMMEDIATE"},
        {"IPHAS of mode 1",
         [&] {
             INST *psInst = Hw(IPHAS, {{QLU_REGTYPE_SLOT, 1}});
             psInst->u.psPhas->uWord = 1;
             return psInst;
         },
         "uMode >= PHAS_MODE_FIRST"},
        {"a wait for the update mask",
         [&] {
             INST *psInst = NewInst(IOLCHK);
             // The pixel-shader flag is set, so the wait is not empty and the check on the update
             // mask is the one that fails.
             psInst->u.psPairFlags->abFlags[1] = 1;
             psInst->u.psPairFlags->auWord[0] = 1;
             return psInst;
         },
         "!bWaitPSUMask"},
        {"a wait for nothing", [&] { return NewInst(IOLCHK); },
         "bWaitISP || bWaitPS || bWaitPSUMask"},
        {"a branch outside any block", [&] { return NewInst(IOPCODE_141); },
         "psIn->psBlock != NULL"},
    });
}

std::string CndText(const ISA_INST_CND &sCnd)
{
    std::ostringstream s;
    // c2 and c6 are the two places for a counter; which one is used depends on the operation. exec
    // is printed because these instructions run in every instance, so it should be 0.
    s << "op" << sCnd.OP << " c0=" << sCnd.CTRL0 << " c2=" << sCnd.CTRL2 << " c4=" << sCnd.CTRL4
      << " c6=" << sCnd.CTRL6 << " f" << (uint32_t)sCnd.FLAG0 << (uint32_t)sCnd.FLAG1
      << " exec=" << sCnd.EXEC_COND;
    return s.str();
}

// The condition and its sense are folded into c0: p0 gives 3 for true and 1 otherwise, while a
// constant 0 gives 0 with sense 1 and 2 with sense 0.
TEST_F(AssembleTest, ConditionalExecutionRecords)
{
    const uint32_t IMM = QLU_REGTYPE_IMMEDIATE;
    /* An ICND-family instruction on condition (uCondType 0), sense uSense, counter uCount. */
    auto Cnd = [&](uint32_t eOpcode, uint32_t uCondType, uint32_t uSense, uint32_t uCount) {
        // The predicate or immediate in argument 1 always has number 0. Predicate 0 is the one
        // that can be tested, and an immediate 0 is a condition known to be false.
        return Hw(eOpcode, {{IMM, 0}, {uCondType, 0}, {IMM, uSense}, {IMM, uCount}});
    };
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
        const char *pszExpected;
    } asCases[] = {
        {"ICNDST on p0 true", [&] { return Cnd(ICNDST, PR, 1, 2); },
         "op0 c0=3 c2=2 c4=0 c6=0 f00 exec=0"},
        {"ICNDST on p0 otherwise", [&] { return Cnd(ICNDST, PR, 0, 2); },
         "op0 c0=1 c2=2 c4=0 c6=0 f00 exec=0"},
        {"ICNDEF on a value", [&] { return Cnd(ICNDEF, IMM, 1, 1); },
         "op1 c0=0 c2=1 c4=0 c6=0 f00 exec=0"},
        {"ICNDSM counts in CTRL6", [&] { return Cnd(ICNDSM, IMM, 0, 9); },
         "op2 c0=2 c2=0 c4=0 c6=9 f00 exec=0"},
        {"ICNDST with a second flag",
         [&] {
             // The structure holds two flags and a number; they come out as f11 and c4=5, and the
             // counter stays in c2.
             INST *psInst = Cnd(ICNDST, PR, 1, 1);
             *psInst->u.psCnd = CND_PARAMS{{1, 1}, 5};
             return psInst;
         },
         "op0 c0=3 c2=1 c4=5 c6=0 f11 exec=0"},
        {"ICNDEND",
         [&] {
             // The end form has no condition or sense, so its counter is argument 1 and not
             // argument 3.
             return Hw(ICNDEND, {{IMM, 0}, {IMM, 3}});
         },
         "op4 c0=0 c2=3 c4=0 c6=0 f00 exec=0"},
        {"opcode 188", [&] { return NewInst(ICLEAREMC); }, "op0 c0=0 c2=0 c4=0 c6=0 f10 exec=0"},
        {"opcode 219", [&] { return NewInst(IOPCODE_219); }, "op2 c0=0 c2=0 c4=0 c6=0 f00 exec=0"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EXPECT_EQ(CndText(AssembleAndEncode(sCase.fnBuild(), ISA_CND).sInst.u.sCNDInst),
                  sCase.pszExpected);
    }

    HW_INST sHw{};
    // Predicate 2 is a valid register type with a number that the condition cannot name.
    INST *psP2 = Hw(ICNDST, {{IMM, 0}, {PR, 2}, {IMM, 1}, {IMM, 1}});
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psP2, &sHw); },
                        "psIn->asArg[1].uNumber == 0");
    // The counter is part of the encoding and must be known at compile time, so a register is
    // refused.
    INST *psRegCount = Hw(ICNDST, {{IMM, 0}, {PR, 0}, {IMM, 1}, {T, 1}});
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psRegCount, &sHw); },
                        "psIn->asArg[uArg].uType == QLU_REGTYPE_IMMEDIATE");
}

/* ------------------------------------------------------------------------------------------ */
/* Float operand rules. */

TEST_F(AsmTest, FloatSourceSlotsTakeTheirModifiersAndFormats)
{
    auto Mod = [](uint32_t eFmt, bool bNeg, bool bAbs, bool bFlr, bool bClamp) {
        FLOAT_SOURCE_MODIFIER s{};
        s.eFmt = eFmt;
        s.sMod.bNegate = bNeg;
        s.sMod.bAbsolute = bAbs;
        s.sMod.bFlr = bFlr;
        s.sMod.bClamp = bClamp;
        return s;
    };
    // abSlot gives the answer for source slots 0, 1 and 2. Format 0 leaves the format open.
    // Negate, absolute, F32 and F16 work in each slot, floor only in slot 2, and clamp, UNORM8 and
    // byte pairs in none.
    const struct {
        const char *pszName;
        FLOAT_SOURCE_MODIFIER sMod;
        bool abSlot[3];
    } asCases[] = {
        {"nothing", Mod(0, false, false, false, false), {true, true, true}},
        {"-|F32|", Mod(FLOAT_FMT_F32, true, true, false, false), {true, true, true}},
        {"F16", Mod(FLOAT_FMT_F16, false, false, false, false), {true, true, true}},
        {"floor", Mod(FLOAT_FMT_F32, false, false, true, false), {false, false, true}},
        {"clamp", Mod(0, false, false, false, true), {false, false, false}},
        {"UNORM8", Mod(FLOAT_FMT_UNORM8, false, false, false, false), {false, false, false}},
        {"byte pair", Mod(FLOAT_FMT_BYTE_PAIR, false, false, false, false), {false, false, false}},
    };
    for (const auto &sCase : asCases) {
        for (uint32_t uSlot = 0; uSlot < 3; uSlot++) {
            bool bResult = !sCase.abSlot[uSlot];
            Do([&] { bResult = FOP_IsSourceModifierSupported(psState, IFOP, uSlot, &sCase.sMod); });
            EXPECT_EQ(bResult, sCase.abSlot[uSlot]) << sCase.pszName << " in slot " << uSlot;
        }
    }
    // There are three ALU slots, so 3 is past the table. The second refusal shows that the
    // question may be asked for IFOP alone.
    FLOAT_SOURCE_MODIFIER sNone{};
    ExpectInternalError([&] { FOP_IsSourceModifierSupported(psState, IFOP, 3, &sNone); },
                        "uSrc < ARRAY_SIZE_OF(g_auFOP_SrcModsSupported)");
    ExpectInternalError([&] { FOP_IsSourceModifierSupported(psState, IFADD, 0, &sNone); },
                        "eOpcode == IFOP");

    // One bit per byte of the register. An F16 element covers two bytes at 0 or 2, an undefined
    // element counts as the whole register, and F32 ignores the element. A UNORM8 element is one
    // byte, so 2 gives 1 << 2 = 0x4. A byte pair starts at any byte up to 2: 0x3 << 1 = 0x6.
    const struct {
        uint32_t eFmt, uElement, uMask;
    } asMasks[] = {
        {FLOAT_FMT_F16, QLU_UNDEF, 0xF}, {FLOAT_FMT_F16, 0, 0x3},
        {FLOAT_FMT_F16, 1, 0xC},         {FLOAT_FMT_F32, 1, 0xF},
        {FLOAT_FMT_UNORM8, 2, 0x4},      {FLOAT_FMT_BYTE_PAIR, 0, 0x3},
        {FLOAT_FMT_BYTE_PAIR, 1, 0x6},   {FLOAT_FMT_BYTE_PAIR, 2, 0xC},
    };
    for (const auto &sCase : asMasks) {
        uint32_t uMask = 0;
        Do([&] { uMask = FOP_GetFormatByteMask(psState, sCase.eFmt, sCase.uElement); });
        EXPECT_EQ(uMask, sCase.uMask) << "format " << sCase.eFmt << " element " << sCase.uElement;
    }
    // A pair starting at byte 3 would need a fifth byte.
    ExpectInternalError([&] { FOP_GetFormatByteMask(psState, FLOAT_FMT_BYTE_PAIR, 3); },
                        "uElement <= 2");
    ExpectInternalError([&] { FOP_GetFormatByteMask(psState, 5, 0); }, "");
}

/* ------------------------------------------------------------------------------------------ */
/* Memory, sampling and atomics. */

std::string DmaText(const ISA_INST_DMA &sDma)
{
    std::ostringstream s;
    // a0 is the address, a1 the offset added to it, x and y the burst size and off the offset
    // register between rows. cache prints two fields side by side, so cache11 means that both are
    // 1.
    s << "op" << sDma.OP << " c0=" << sDma.CTRL0 << " c1=" << sDma.CTRL1
      << " a0=" << RegText(sDma.ADDR0_REG) << " a1=" << RegText(sDma.ADDR1_REG)
      << " d0=" << RegText(sDma.DST0_REG) << " data=" << RegText(sDma.DATA_REG)
      << " x=" << RegText(sDma.BL_X) << " y=" << RegText(sDma.BL_Y)
      << " off=" << RegText(sDma.OFFSET_REG) << " s0=" << RegText(sDma.SRC0_REG)
      << " s1=" << RegText(sDma.SRC1_REG) << " f" << (uint32_t)sDma.FLAG0 << " cache" << sDma.CTRL2
      << sDma.CTRL3 << " persist" << sDma.CTRL5 << " exec=" << sDma.EXEC_COND;
    return s.str();
}

class AssembleMemTest : public AssembleTest {
protected:
    /* An instruction whose arguments are all unused but those given; its result comes late. */
    INST *Mem(uint32_t eOpcode, std::vector<std::pair<uint32_t, ARG>> asArgs)
    {
        INST *psInst = NewInst(eOpcode);
        psInst->sSetFence.eKind = INST_FENCE_DESCHED;
        Do([&] {
            SetDest(psState, psInst, 0, QLU_REGTYPE_HWTEMP, 1);
            // Every argument is cleared first, since memory instructions have many optional ones,
            // and a row then gives only those it needs. A caller whose instruction has no result,
            // such as a store, removes the destination afterwards.
            for (uint32_t i = 0; i < GetArgumentCount(psInst); i++)
                SetSrcUnused(psState, psInst, i);
            for (const auto &sArg : asArgs)
                SetSrc(psState, psInst, sArg.first, sArg.second.uType, sArg.second.uNumber);
        });
        return psInst;
    }

    static ARG R(uint32_t uType, uint32_t uNumber)
    {
        ARG s{};
        s.uType = uType;
        s.uNumber = uNumber;
        return s;
    }
    static ARG Imm(uint32_t uValue) { return R(QLU_REGTYPE_IMMEDIATE, uValue); }

    /* ILD from SH<uBase> of an X by Y burst, the offset register immediate 16. */
    INST *Load(uint32_t uBase, uint32_t uX, uint32_t uY)
    {
        // The address is a pair of shared registers starting at uBase, which must be even. A
        // constant offset of 0 means no offset and prints as an empty a1.
        return Mem(ILD, {{MEMLOAD_BASE_ADDR_SOURCE, R(SH, uBase)},
                         {MEMLOAD_BASE_ADDR_SOURCE + 1, R(SH, uBase + 1)},
                         {MEMLOAD_OFFSET_SOURCE, Imm(0)},
                         {MEMLOAD_BURST_X_SOURCE, Imm(uX)},
                         {MEMLOAD_BURST_Y_SOURCE, Imm(uY)},
                         {7, Imm(16)}});
    }

    /* A store of T3 to SH4, rows of 16 bytes (8 for a tiled store, which takes 4 or 8). */
    INST *Store(uint32_t eOpcode, uint32_t uY)
    {
        // The row size depends on the opcode because the two stores accept different sizes.
        uint32_t uX = eOpcode == ISTTILED ? 8 : 16;
        INST *psInst = Mem(eOpcode, {{MEMSTORE_BURST_X_SOURCE, Imm(uX)},
                                     {MEMSTORE_BURST_Y_SOURCE, Imm(uY)},
                                     {MEMSTORE_BASE_ADDR_SOURCE, R(SH, 4)},
                                     {MEMSTORE_BASE_ADDR_SOURCE + 1, R(SH, 5)},
                                     {MEMSTORE_OFFSET_SOURCE, R(T, 6)},
                                     {7, Imm(0)},
                                     {MEMSTORE_SOURCE_INDEX, R(T, 3)}});
        Do([&] { SetDestCount(psState, psInst, 0); });
        return psInst;
    }

    /* A memory atomic at SH4 with data T3. */
    INST *Atomic(uint32_t eOpcode, uint32_t eOperation)
    {
        // The arguments are the address pair, the offset and the data. The size of the access is
        // not an argument; it follows from the operation.
        INST *psInst = Mem(eOpcode, {{0, R(SH, 4)}, {1, R(SH, 5)}, {2, Imm(0)}, {3, R(T, 3)}});
        psInst->u.psMemAtomic->eOperation = eOperation;
        return psInst;
    }

    /* An ILMATOM on local memory L2 with value T3 and operand uParam (unused when 0). */
    INST *LMAtom(uint32_t eOpcode, uint32_t eOperation, uint32_t uParam)
    {
        INST *psInst = Mem(eOpcode, {{0, R(QLU_REGTYPE_LOCAL_MEM, 2)}, {1, R(T, 3)}});
        // An atomic on local memory has two results: destination 0 is the memory it changes, the
        // same L2 as source 0, and destination 1 the value it returns.
        Do([&] {
            SetDestCount(psState, psInst, 2);
            SetDest(psState, psInst, 0, QLU_REGTYPE_LOCAL_MEM, 2);
            SetDest(psState, psInst, 1, T, 1);
            if (uParam != 0)
                SetSrc(psState, psInst, 2, T, uParam);
        });
        // This undoes the fence that Mem set: in these records no deschedule counter is used.
        psInst->sSetFence.eKind = INST_FENCE_NONE;
        psInst->u.psLMAtom->uWord = eOperation;
        return psInst;
    }
};

// Covers the values that are not copied straight from the arguments. A full row of 2048 bytes is
// coded as x=#0. A single row has no use for the row offset and prints off=#1, while two rows take
// the 16 from argument 7. The wide atomic doubles its size from 4 to 8.
TEST_F(AssembleMemTest, DmaRecords)
{
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
        const char *pszExpected;
    } asCases[] = {
        {"ILD of one full row", [&] { return Load(4, 2048, 1); },
         "op5 c0=0 c1=0 a0=SH4 a1=- d0=T1 data=- x=#0 y=#1 off=#1 s0=- s1=- f0 cache00 persist0 "
         "exec=1"},
        {"ILD of two rows takes its offset register", [&] { return Load(4, 64, 2); },
         "op5 c0=0 c1=0 a0=SH4 a1=- d0=T1 data=- x=#64 y=#2 off=#16 s0=- s1=- f0 cache00 "
         "persist0 exec=1"},
        {"ILD cached with priority 3",
         [&] {
             INST *psInst = Load(4, 64, 1);
             // Access mode 2 sets both cache fields. The persistence is stored one lower than the
             // parameter: 4 becomes 3.
             psInst->u.psLdSt->sDetails.eAccessMode = 2;
             psInst->u.psLdSt->sDetails.ePersistence = 4;
             return psInst;
         },
         "op5 c0=0 c1=0 a0=SH4 a1=- d0=T1 data=- x=#64 y=#1 off=#1 s0=- s1=- f0 cache11 persist3 "
         "exec=1"},
        {"IST", [&] { return Store(IST, 1); },
         "op4 c0=0 c1=0 a0=SH4 a1=T6 d0=- data=T3 x=#16 y=#1 off=#1 s0=- s1=- f0 cache00 persist0 "
         "exec=1"},
        {"ISTTILED", [&] { return Store(ISTTILED, 1); },
         "op9 c0=0 c1=0 a0=SH4 a1=T6 d0=- data=T3 x=#8 y=#1 off=- s0=- s1=- f0 cache00 persist0 "
         "exec=1"},
        {"IMEMATOM add", [&] { return Atomic(IMEMATOM, 1); },
         "op6 c0=0 c1=0 a0=SH4 a1=- d0=T1 data=T3 x=#4 y=#1 off=- s0=- s1=- f0 cache00 persist0 "
         "exec=1"},
        {"IMEMATOM of the wide operation", [&] { return Atomic(IMEMATOM, 11); },
         "op6 c0=0 c1=3 a0=SH4 a1=- d0=T1 data=T3 x=#8 y=#1 off=- s0=- s1=- f0 cache00 persist0 "
         "exec=1"},
        {"IST_TEXEL from a temporary address",
         [&] {
             // Store passes a row of 16 bytes, but the record holds x=#4, so this opcode sets its
             // own size. Its address may be a temporary, here T8, and it prints no row offset.
             INST *psInst = Store(IST_TEXEL, 1);
             Do([&] { SetSrc(psState, psInst, MEMSTORE_BASE_ADDR_SOURCE, T, 8); });
             return psInst;
         },
         "op10 c0=0 c1=0 a0=T8 a1=T6 d0=- data=T3 x=#4 y=#1 off=- s0=- s1=- f0 cache00 persist0 "
         "exec=1"},
        {"a memory barrier of both kinds, cached",
         [&] {
             // The barrier reads no operands, and the destination that Mem gives must not show
             // either. The cache mode 2 sits in uWord and sets the same two fields as on a load.
             INST *psInst = Mem(IFENCE, {});
             psInst->u.psMemBarrier->abFlags[0] = 1;
             psInst->u.psMemBarrier->abFlags[1] = 1;
             psInst->u.psMemBarrier->uWord = 2;
             return psInst;
         },
         "op2 c0=0 c1=0 a0=- a1=- d0=- data=- x=- y=- off=- s0=- s1=- f0 cache11 persist2 exec=1"},
        {"opcode 98 with both flags",
         [&] {
             INST *psInst = Mem(IIDF, {{0, R(SH, 4)}, {1, R(SH, 5)}, {2, Imm(0)}});
             // The two flags come out as the two cache fields. The burst is a fixed 1 by 1 since
             // the instruction has no size arguments.
             psInst->u.psIdf->bFlag = 1;
             psInst->u.psIdf->bFlag2 = 1;
             return psInst;
         },
         "op8 c0=0 c1=0 a0=SH4 a1=- d0=- data=- x=#1 y=#1 off=- s0=- s1=- f0 cache11 persist0 "
         "exec=1"},
        {"opcode 216 of the wide operation", [&] { return Atomic(IOPCODE_216, 11); },
         "op7 c0=0 c1=3 a0=SH4 a1=- d0=T1 data=T3 x=#16 y=#1 off=- s0=- s1=- f0 cache00 persist0 "
         "exec=1"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EXPECT_EQ(DmaText(AssembleAndEncode(sCase.fnBuild(), ISA_DMA).sInst.u.sDMAInst),
                  sCase.pszExpected);
    }
}

TEST_F(AssembleMemTest, LocalMemoryAtomics)
{
    // The operation number is translated and not copied: 2 becomes op1, and 19 becomes op14 below.
    // The returned value is destination 1, so T1 and not L2 is DST0_REG.
    ISA_INST_LMATOM sAtom =
        AssembleAndEncode(LMAtom(ILMATOM, 2, 4), ISA_LMATOM).sInst.u.sLMATOMInst;
    EXPECT_EQ(RegText(sAtom.DST0_REG) + " " + RegText(sAtom.LM_REG) + " " +
                  RegText(sAtom.SRC0_REG) + " " + RegText(sAtom.SRC1_REG) + " op" +
                  std::to_string(sAtom.OP),
              "T1 L2 T3 T4 op1");
    // With uParam 0 the operand stays unused, which operation 19 requires, and SRC1_REG prints as
    // "-".
    INST *psBarrier = LMAtom(ILMATOM_BARRIER, 19, 0);
    psBarrier->u.psLMAtom->bReinitBarrier = 1;
    sAtom = AssembleAndEncode(psBarrier, ISA_LMATOM).sInst.u.sLMATOMInst;
    EXPECT_EQ(RegText(sAtom.SRC1_REG) + " op" + std::to_string(sAtom.OP) + " ctrl" +
                  std::to_string(sAtom.CTRL0) + " f" + std::to_string(sAtom.FLAG0),
              "- op14 ctrl2 f1");
}

// Checks on addresses, cache fields, sizes and operations. The first rows start from the load that
// assembles in the records above and change one thing each.
TEST_F(AssembleMemTest, RefusedMemoryInstructions)
{
    ExpectAllRefused({
        {"an odd shared address base", [&] { return Load(3, 64, 1); },
         "(psIn->uNumber % KVT_DMA_ADDR_BASE_SH_ALIGN) == 0"},
        {"an immediate address offset of 4",
         [&] {
             INST *psInst = Load(4, 64, 1);
             // A register can hold any offset, but an immediate is accepted only when it is 0,
             // which stands for no offset.
             Do([&] { SetSrc(psState, psInst, MEMLOAD_OFFSET_SOURCE, QLU_REGTYPE_IMMEDIATE, 4); });
             return psInst;
         },
         "psOffset->uNumber == 0"},
        {"a persistence of 5",
         [&] {
             INST *psInst = Load(4, 64, 1);
             psInst->u.psLdSt->sDetails.ePersistence = 5;
             return psInst;
         },
         "ePersistence <= LDST_CACHE_PERSIST_PRIORITY_3"},
        {"ISTTILED of two rows", [&] { return Store(ISTTILED, 2); }, "psDma->BL_Y.uOffset == 1"},
        {"a cached memory atomic",
         [&] {
             INST *psInst = Atomic(IMEMATOM, 1);
             // The mode is valid for loads. An atomic may not be cached, so the same value is
             // refused here.
             psInst->u.psMemAtomic->sDetails.eAccessMode = 2;
             return psInst;
         },
         "!= QLU_INST_TYPE_MEMATOMIC"},
        {"a memory atomic of operation 12", [&] { return Atomic(IMEMATOM, 12); },
         "uCtrl1 != QLU_UNDEF"},
        {"ILMATOM operation 19 with an operand", [&] { return LMAtom(ILMATOM, 19, 4); },
         "psIn->asArg[LMATOM_PARAM_SRCIDX].uType == QLU_REGTYPE_UNUSEDSOURCE"},
        {"ILMATOM_BARRIER waiting on a deschedule fence",
         [&] {
             INST *psInst = LMAtom(ILMATOM_BARRIER, 1, 4);
             // The mask names the counters an instruction waits for. The barrier form must not
             // wait for one, although its operands are otherwise valid.
             psInst->uDeschedFenceMask = 1;
             return psInst;
         },
         "psIn->uDeschedFenceMask == 0"},
    });
}

// The sampler's record uses its register fields in an unexpected way: DST0_REG holds the
// coordinates from argument 0, and the result T1 is in SRC5_REG. The expected string follows the
// order of the fields, so T2 comes first and T1 last.
TEST_F(AssembleMemTest, SamplingAndItsAddress)
{
    // Argument 0 is the coordinates; arguments 14 to 17 are the ones that reach SRC0_REG to
    // SRC3_REG. The arguments in between stay unused.
    INST *psSmp =
        Mem(ISMPBIAS, {{0, R(T, 2)}, {14, R(SH, 8)}, {15, R(T, 9)}, {16, R(SH, 10)}, {17, Imm(3)}});
    psSmp->u.psSmp->uChannelCount = 4;
    psSmp->u.psSmp->eReturnData = 3;
    psSmp->u.psSmp->eFilterMode = 2;
    psSmp->u.psSmp->bArrayIndex = 1;
    ISA_INST_SMP sSmp = AssembleAndEncode(psSmp, ISA_SMP).sInst.u.sSMPInst;
    std::ostringstream s;
    s << RegText(sSmp.DST0_REG) << " " << RegText(sSmp.SRC0_REG) << " " << RegText(sSmp.SRC1_REG)
      << " " << RegText(sSmp.SRC2_REG) << " " << RegText(sSmp.SRC3_REG) << " "
      << RegText(sSmp.SRC4_REG) << " " << RegText(sSmp.SRC5_REG) << " c" << sSmp.CTRL0 << sSmp.CTRL1
      << sSmp.CTRL2 << sSmp.CTRL3 << " f" << (uint32_t)sSmp.FLAG2 << (uint32_t)sSmp.FLAG5;
    /* A bias sample without a bias argument says so in FLAG5. */
    EXPECT_EQ(s.str(), "T2 SH8 T9 SH10 #3 - T1 c0231 f11");

    /* A converted ordinary sample (filter mode 0) and a fresh one (3) sample alike; the two
     * texels-and-weights modes have codes of their own. */
    psSmp->u.psSmp->eReturnData = 0;
    // The record's code for each filter mode. Modes 0 and 3 must give the same 2; modes 1 and 2
    // give 0 and 1.
    const struct {
        uint32_t eFilterMode, uCtrl3;
    } asModes[] = {{0, 2}, {1, 0}, {2, 1}, {3, 2}};
    for (const auto &sMode : asModes) {
        psSmp->u.psSmp->eFilterMode = sMode.eFilterMode;
        EXPECT_EQ(AssembleAndEncode(psSmp, ISA_SMP).sInst.u.sSMPInst.CTRL3, sMode.uCtrl3)
            << "filter mode " << sMode.eFilterMode;
    }
    HW_INST sHw{};
    // One past the last mode, HARDWARE_FILTER_MODE_DEFAULT.
    psSmp->u.psSmp->eFilterMode = 4;
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psSmp, &sHw); },
                        "psParams->eFilterMode <= HARDWARE_FILTER_MODE_DEFAULT");
    // The mode is made valid again before the channel count is broken, so that the second refusal
    // is about the count.
    psSmp->u.psSmp->eFilterMode = 0;
    psSmp->u.psSmp->uChannelCount = 5;
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psSmp, &sHw); },
                        "psParams->uChannelCount <= 4");

    INST *psGta = Mem(ITEXELADDR, {{0, R(T, 2)}, {4, R(SH, 8)}, {5, R(T, 9)}});
    // The three destinations are the address, a second result left unused here, and the
    // out-of-bounds predicate, which must be predicate 0.
    Do([&] {
        SetDestCount(psState, psGta, 3);
        SetDestUnused(psState, psGta, 1);
        SetDest(psState, psGta, 2, PR, 0);
    });
    psGta->u.psPairFlags->auWord[0] = 2;
    psGta->u.psPairFlags->abFlags[1] = 1;
    ISA_INST_GTA sGta = AssembleAndEncode(psGta, ISA_GTA).sInst.u.sGTAInst;
    // As with the sampler, the coordinates T2 travel in a field named for a destination, DST1_REG.
    // The address goes to DST0_REG.
    EXPECT_EQ(RegText(sGta.DST0_REG) + " " + RegText(sGta.SRC0_REG) + " " + RegText(sGta.SRC1_REG) +
                  " " + RegText(sGta.DST1_REG) + " f" + std::to_string(sGta.FLAG0) +
                  std::to_string(sGta.FLAG1) + std::to_string(sGta.FLAG2) +
                  std::to_string(sGta.FLAG4),
              "T1 SH8 T9 T2 f1011");
    Do([&] { SetDest(psState, psGta, 2, PR, 1); });
    ExpectInternalError([&] { AssembleInst(psState, nullptr, psGta, &sHw); },
                        "psIn->asDest[GTA_OOBPRED_DEST_INDEX].uNumber == 0");
}

/* ------------------------------------------------------------------------------------------ */
/* The integer unit (ISA_INT). */

std::string IntText(const ISA_INST_INT &sInt)
{
    // A source prints as register, format and part, with n for negate and a for absolute. The
    // formats seen below are 0 and 2 for unsigned 8 and 16 bits, 4 and 5 for unsigned and signed
    // 32, and 6 and 7 for unsigned and signed 64. pw marks a record that writes the predicate.
    std::ostringstream s;
    s << "op" << sInt.OP << " d0=" << RegText(sInt.DST0_REG) << " d1=" << RegText(sInt.DST1_REG)
      << " s0=" << RegText(sInt.SRC0_REG) << "." << sInt.SRC0_FMT << "." << sInt.SRC0_SEL
      << (sInt.SRC0_NEG ? "n" : "") << (sInt.SRC0_ABS ? "a" : "")
      << " s1=" << RegText(sInt.SRC1_REG) << "." << sInt.SRC1_FMT << "." << sInt.SRC1_SEL
      << (sInt.SRC1_NEG ? "n" : "") << " s2=" << RegText(sInt.SRC2_REG) << "." << sInt.SRC2_FMT
      << "." << sInt.SRC2_SEL << (sInt.SRC2_NEG ? "n" : "") << (sInt.SRC2_ABS ? "a" : "")
      << " s3=" << RegText(sInt.SRC3_REG) << "." << sInt.SRC3_FMT << " res" << sInt.RES_FMT
      << " sel" << sInt.D0_SEL << sInt.D1_SEL << " movc" << sInt.MOVC << " tst" << sInt.TST_OP
      << "/" << sInt.TST_TYPE << " c" << sInt.CTRL0 << sInt.CTRL1 << sInt.CTRL2 << sInt.CTRL3
      << (sInt.PRED_WRITE ? " pw" : "");
    return s.str();
}

// Int assembles typed opcodes as well as IINTHW. IntHw makes the latter, in which the slots,
// formats, selections and tests are given directly.
class AssembleIntTest : public AssembleTest {
protected:
    std::string Int(INST *psInst)
    {
        return IntText(AssembleAndEncode(psInst, ISA_INT).sInst.u.sINTInst);
    }

    /* An IINTHW on hardware registers: D0 = T1, sources T2.. in the slots of uSlotMask. */
    INST *IntHw(uint32_t eOp, uint32_t eFormat, uint32_t uSlotMask)
    {
        INST *psInst = NewInst(IINTHW);
        Do([&] {
            SetDest(psState, psInst, 0, T, 1);
            for (uint32_t uSlot = 0; uSlot < INTHW_SOURCE_COUNT; uSlot++) {
                if ((uSlotMask & (1u << uSlot)) != 0)
                    SetSrc(psState, psInst, uSlot, T, 2 + uSlot);
                else
                    SetSrcUnused(psState, psInst, uSlot);
                // Unused slots get the format too, so it shows in the expected string: the K0 that
                // fills an empty slot of a 16-bit add prints as K0.2.0.
                psInst->u.psIntHw->asSrcMod[uSlot].eFormat = eFormat;
            }
        });
        psInst->u.psIntHw->eOp = eOp;
        psInst->u.psIntHw->eResultFormat = eFormat;
        return psInst;
    }
};

// The typed opcodes name arguments in arithmetic order and the emitter assigns the slots. Slot 1
// is the addend and slots 0 and 2 are the factors, so the multiply-add of T2, T3 and T4 prints T4
// as s1 and T3 as s2.
TEST_F(AssembleIntTest, TypedArithmeticAndComparisons)
{
    INST *psMad = Hw(IUMAD32, {{T, 2}, {T, 3}, {T, 4}});
    Do([&] { SetDestCount(psState, psMad, 1); });
    EXPECT_EQ(Int(psMad),
              "op2 d0=T1 d1=- s0=T2.4.0 s1=T4.4.0 s2=T3.4.0 s3=K0.0 res6 sel30 movc0 tst0/0 c0001");
    INST *psAdd8 = Hw(IUADD8, {{T, 2}, {SH, 3}});
    Do([&] {
        SetDestCount(psState, psAdd8, 1);
        // For an 8-bit source the component is the byte itself, so 3 is printed as part 3.
        GetSourceModifier(psState, psAdd8, 0)->uComponent = 3;
        GetSourceModifier(psState, psAdd8, 1)->bNegate = 1;
    });
    EXPECT_EQ(
        Int(psAdd8),
        "op0 d0=T1 d1=- s0=T2.0.3 s1=SH3.0.0n s2=K0.0.0 s3=K0.0 res0 sel30 movc0 tst0/0 c0001");
    INST *psWideMul = Hw(IIMUL32, {{T, 2}, {T, 3}});
    // The full product is 64 bits: T1 takes the low half and slot register S5 the high half. A
    // multiply without an addend has K0 in slot 1, and the result format is 7, signed 64 bits.
    Do([&] {
        SetDestCount(psState, psWideMul, 2);
        SetDest(psState, psWideMul, 1, QLU_REGTYPE_SLOT, 5);
    });
    EXPECT_EQ(
        Int(psWideMul),
        "op1 d0=T1 d1=S5 s0=T2.5.0 s1=K0.5.0 s2=T3.5.0 s3=K0.0 res7 sel30 movc0 tst0/0 c0001");

    /* A comparison into predicate register 0 writes no register. */
    INST *psComp = Hw(IICOMP32, {{T, 2}, {T, 3}});
    Do([&] {
        // The predicate is the instruction's destination but has no register field in the record.
        // d0 is therefore empty, and the write shows as pw.
        SetDest(psState, psComp, 0, PR, 0);
        SetInstTestType(psState, psComp, TEST_TYPE_LT);
    });
    EXPECT_EQ(
        Int(psComp),
        "op3 d0=- d1=- s0=T2.5.0 s1=T3.5.0 s2=K0.0.0 s3=K0.0 res5 sel00 movc0 tst7/0 c0000 pw");
    /* A mask: all ones from the constant that holds them, zero from the zero constant. */
    INST *psMask = Hw(IUCOMPMASK32, {{T, 2}, {T, 3}});
    Do([&] { SetInstTestType(psState, psMask, TEST_TYPE_EQ); });
    uint32_t uOnes = 0;
    // The number of the constant holding all ones is looked up, so the expected string does not
    // depend on where the table keeps it.
    Do([&] { uOnes = FindHardwareConstant(psState, 0xFFFFFFFF); });
    EXPECT_EQ(Int(psMask), "op3 d0=T1 d1=- s0=T2.4.0 s1=T3.4.0 s2=K" + std::to_string(uOnes) +
                               ".0.0 s3=K0.0 res4 sel32 movc1 tst3/0 c0001");

    /* The 64-bit add of a 32-bit value reads source 0's high half with source 0's flags. */
    INST *psAdd64 = Hw(IUADD6432, {{T, 2}, {T, 3}, {T, 4}});
    Do([&] {
        // T2 and T3 are the low and high halves of the 64-bit operand and T4 is the 32-bit value.
        // The high half goes to slot 2 and the value to slot 1. Negation has to cover both halves,
        // so the one flag set on source 0 appears on s0 and s2.
        SetDestCount(psState, psAdd64, 2);
        SetDest(psState, psAdd64, 1, QLU_REGTYPE_SLOT, 5);
        GetSourceModifier(psState, psAdd64, 0)->bNegate = 1;
    });
    EXPECT_EQ(
        Int(psAdd64),
        "op0 d0=T1 d1=S5 s0=T2.6.0n s1=T4.4.0 s2=T3.0.0n s3=K0.0 res6 sel00 movc0 tst0/0 c0001");

    ExpectAllRefused({
        {"a 16-bit source at byte 1",
         [&] {
             INST *psInst = Hw(IUADD16, {{T, 2}, {T, 3}});
             // A 16-bit source starts at byte 0 or 2; byte 1 would straddle the halves.
             Do([&] { GetSourceModifier(psState, psInst, 0)->uComponent = 1; });
             return psInst;
         },
         "uComponent == 0 || uComponent == 2"},
        {"a comparison into p1",
         [&] {
             INST *psInst = Hw(IICOMP32, {{T, 2}, {T, 3}});
             Do([&] {
                 // The test type set below is valid, so the predicate number is the cause of the
                 // refusal.
                 SetDest(psState, psInst, 0, PR, 1);
                 SetInstTestType(psState, psInst, TEST_TYPE_LT);
             });
             return psInst;
         },
         "psIn->asDest[0].uNumber == 0"},
        {"opcode 224",
         [&] {
             return Hw(IUCOMP64, {{T, 2}, {T, 3}, {T, 4}, {T, 5}});
         },
         "no integer-unit form"},
        {"opcode 229",
         [&] {
             return Hw(IICOMP64, {{T, 2}, {T, 3}, {T, 4}, {T, 5}});
         },
         "no integer-unit form"},
    });
}

// IINTHW is close to the record: the slots are used as given and are not reordered. The rows cover
// a narrow add with a bypass, a 64-bit move, and a select driven by a test.
TEST_F(AssembleIntTest, IntegerPipelineRecords)
{
    /* A narrow add merged over the zero constant in slot 3. */
    INST *psAdd = IntHw(INTHW_OPCODE_ADD, INTHW_FORMAT_U16, 0x3);
    Do([&] { SetSrcSpecialConst(psState, psAdd, 3, 0); });
    // Bypass 0 is the slot whose value is merged with the result. It comes out as the first digit
    // of sel30, so slot 3 must hold a valid source.
    psAdd->u.psIntHw->uBypass0 = 3;
    // Element 1 is the upper half of T3, printed as part 1.
    psAdd->u.psIntHw->asSrcMod[1].uElement = 1;
    psAdd->u.psIntHw->asSrcMod[3].eFormat = INTHW_FORMAT_U32;
    EXPECT_EQ(Int(psAdd),
              "op0 d0=T1 d1=- s0=T2.2.0 s1=T3.2.1 s2=K0.2.0 s3=K0.4 res2 sel30 movc0 tst0/0 c0001");

    /* A 64-bit source 0 puts its high half in slot 2, coded unsigned, with its modifiers. */
    INST *psMov = IntHw(INTHW_OPCODE_MOV, INTHW_FORMAT_S64, 0x5);
    // Only slot 0 is negated here, but both s0 and s2 must show it, since slot 2 holds the high
    // half of the same value.
    psMov->u.psIntHw->asSrcMod[0].bNegate = 1;
    Do([&] {
        SetDestCount(psState, psMov, 2);
        SetDest(psState, psMov, 1, T, 2);
    });
    // The flag says that destinations 0 and 1 are the two halves of one result, so they must be
    // consecutive registers, here T1 and T2. The second then has no register number of its own in
    // the record and prints as "?0".
    psMov->u.psIntHw->bDestPair = 1;
    psMov->u.psIntHw->asSrcMod[1].eFormat = INTHW_FORMAT_U32;
    psMov->u.psIntHw->asSrcMod[3].eFormat = INTHW_FORMAT_U32;
    EXPECT_EQ(
        Int(psMov),
        "op3 d0=T1 d1=?0 s0=T2.7.0n s1=K0.4.0 s2=T4.0.0n s3=K0.4 res7 sel00 movc0 tst0/0 c0001");

    /* A test of the result against slot 3 selecting between two bypass sources. */
    INST *psSel = IntHw(INTHW_OPCODE_ADD, INTHW_FORMAT_U32, 0xF);
    Do([&] {
        SetDestCount(psState, psSel, 3);
        // The selection goes to destination 1, slot register S6, and the test to predicate 0.
        // Destination 0 stays unused, so the sum itself is kept nowhere.
        SetDestUnused(psState, psSel, 0);
        SetDest(psState, psSel, 1, QLU_REGTYPE_SLOT, 6);
        SetDest(psState, psSel, 2, PR, 0);
        SetSrc(psState, psSel, 3, QLU_REGTYPE_SLOT, 5); /* slot 3 reads no temporary */
    });
    INTHW_PARAMS *p = psSel->u.psIntHw;
    // The bypass slots 2 and 3 become the two digits of sel23, and the test decides between them.
    // Testing against slot 3 sets CTRL1, which is 0 in the records without a test.
    p->eMOVC = ISA_INT_MOVC_TB1B0;
    p->uBypass0 = 2;
    p->uBypass1 = 3;
    p->eTestOp = INTHW_TEST_LT;
    p->uTestRHS = 3;
    EXPECT_EQ(
        Int(psSel),
        "op0 d0=- d1=S6 s0=T2.4.0 s1=T3.4.0 s2=T4.4.0 s3=S5.4 res4 sel23 movc1 tst7/0 c0101 pw");

    ExpectAllRefused({
        {"a destination pair two apart",
         [&] {
             INST *psInst = IntHw(INTHW_OPCODE_MOV, INTHW_FORMAT_U64, 0x1);
             Do([&] {
                 SetDestCount(psState, psInst, 2);
                 // T1 and T3 leave a gap. The record names only the first register of a pair, so
                 // the second must be T2.
                 SetDest(psState, psInst, 1, T, 3);
             });
             psInst->u.psIntHw->bDestPair = 1;
             return psInst;
         },
         "psD1->uNumber == (psD0->uNumber + 1)"},
        {"a test source in slot 2",
         [&] {
             INST *psInst = IntHw(INTHW_OPCODE_ADD, INTHW_FORMAT_U32, 0x7);
             psInst->u.psIntHw->eTestOp = INTHW_TEST_EQ;
             // The right-hand side of a test is slot 1 or slot 3. Slot 2 is filled, so the refusal
             // is about the choice and not about an empty source.
             psInst->u.psIntHw->uTestRHS = 2;
             return psInst;
         },
         "psParams->uTestRHS == 1 || psParams->uTestRHS == 3"},
        {"a select into a used destination 0 without bypass 0",
         [&] {
             INST *psInst = IntHw(INTHW_OPCODE_ADD, INTHW_FORMAT_U32, 0x3);
             // The selection needs a slot to take the other value from, but bypass 0 was never
             // set, and destination 0 does receive a result.
             psInst->u.psIntHw->eMOVC = ISA_INT_MOVC_TRB;
             return psInst;
         },
         "psParams->eMOVC != ISA_INT_MOVC_NONE"},
        {"a negated slot 3",
         [&] {
             // The mask 0xB fills slots 0, 1 and 3. Slot 3 has no negate field in the record, so
             // the modifier cannot be kept.
             INST *psInst = IntHw(INTHW_OPCODE_ADD, INTHW_FORMAT_U32, 0xB);
             psInst->u.psIntHw->asSrcMod[3].bNegate = 1;
             return psInst;
         },
         "!psParams->asSrcMod[3].bNegate"},
    });
}

std::string PsbText(const HW_INST &sHw)
{
    const ISA_INST_PSB_WR &s = sHw.sInst.u.sPSBWRInst;
    std::ostringstream o;
    // n is the channel count less one. The two digits after fmt are 2 for F16 and 0 for UNORM8 in
    // the second place.
    o << "c" << s.CTRL0 << " s0=" << RegText(s.SRC0_REG) << " s1=" << RegText(s.SRC1_REG)
      << " o=" << RegText(s.POUT_REG) << " f" << (uint32_t)s.FLAG0 << (uint32_t)s.FLAG1
      << (uint32_t)s.FLAG2 << " fmt" << s.CTRL1 << s.CTRL2 << " n" << s.CTRL3;
    // CTRL0 is 0 for a blend and 1 for a plain write. The operations and factors have meaning only
    // for a blend.
    if (s.CTRL0 == 0)
        o << " ops" << s.BLEND0 << s.BLEND1 << " factors" << s.BLEND2 << "," << s.BLEND3 << ","
          << s.BLEND4 << "," << s.BLEND5;
    o << " exec=" << s.EXEC_COND;
    return o.str();
}

std::string FeedbackText(const HW_INST &sHw)
{
    const ISA_INST_FEEDBACK &s = sHw.sInst.u.sFEEDBACKInst;
    std::ostringstream o;
    // Only the sources that the operation reads are filled in. The fields after c are two control
    // values; an emit puts its stream in the second.
    o << "op" << s.OP << " s0=" << RegText(s.SRC0_REG) << " s1=" << RegText(s.SRC1_REG)
      << " s2=" << RegText(s.SRC2_REG) << " c" << s.CTRL0 << s.CTRL1 << " f" << (uint32_t)s.FLAG0
      << " exec=" << s.EXEC_COND;
    return o.str();
}

std::string ItrText(const HW_INST &sHw)
{
    const ISA_INST_ITR &s = sHw.sInst.u.sITRInst;
    std::ostringstream o;
    // c0 is the coefficient set being iterated and c1 the W set, which is C0 when the iteration is
    // linear. rep is the repeat count, with 0 standing for 16.
    o << "c0=" << RegText(s.COEFF0_REG) << " c1=" << RegText(s.COEFF1_REG)
      << " s0=" << RegText(s.SRC0_REG) << " d0=" << RegText(s.DST0_REG) << " ctrl" << s.CTRL0
      << s.CTRL1 << " rep" << s.REPEAT << " sm=" << RegText(s.SAMPLEMASK_REG)
      << " fsc=" << RegText(s.FSC_REG) << " f" << (uint32_t)s.FLAG0 << (uint32_t)s.FLAG1;
    return o.str();
}

// Builders for the instructions that talk to the pixel backend, the feedback path and the
// iterator. Each gives a valid instruction whose parameters the rows vary.
class AssemblePixelTest : public AssembleTest {
protected:
    const uint32_t O = QLU_REGTYPE_PIXEL_OUTPUT;

    /* A write of pixel-output registers from uFirstOut, one per source register from uFirstSrc. */
    INST *POutWrite(uint32_t uFirstOut, uint32_t uFirstSrc, uint32_t uCount, bool bLast)
    {
        INST *psInst = NewInst(IPOUTWRITE);
        Do([&] {
            SetDestCount(psState, psInst, uCount);
            SetArgumentCount(psState, psInst, uCount);
            for (uint32_t i = 0; i < uCount; i++) {
                // Outputs and sources both run upwards from their first number, since the record
                // names only the first of each. A row that breaks the sequence changes one operand
                // afterwards.
                SetDest(psState, psInst, i, O, uFirstOut + i);
                SetSrc(psState, psInst, i, T, uFirstSrc + i);
            }
        });
        psInst->u.psPOutWrite->bLast = bLast;
        return psInst;
    }

    /* A blend of output register 0 from T2/T3 and constants SH4/SH5, reading O0/O1. */
    INST *Blend(uint32_t uChanCount, bool bSaturate, BLEND_FACTOR sSrc, BLEND_FACTOR sDest)
    {
        INST *psInst = NewInst(IPSB_BLEND);
        Do([&] {
            SetDest(psState, psInst, 0, O, 0);
            SetArgumentCount(psState, psInst, 7);
            // In order: the source pair, the pair of constants and the output pair that is read
            // back. The seventh argument is left unused below.
            const std::pair<uint32_t, uint32_t> asArgs[] = {{T, 2},  {T, 3}, {SH, 4},
                                                            {SH, 5}, {O, 0}, {O, 1}};
            for (uint32_t i = 0; i < 6; i++)
                SetSrc(psState, psInst, i, asArgs[i].first, asArgs[i].second);
            SetSrcUnused(psState, psInst, 6);
        });
        PSB_BLEND_PARAMS *psParams = psInst->u.psPsbBlend;
        psParams->ePOutFmt = FLOAT_FMT_F16;
        psParams->uChanCount = uChanCount;
        psParams->bFlag = bSaturate;
        psParams->sBlend.eColourOperation = QLU_ALPHA_BLEND_OPERATION_ADD;
        // With fewer than four channels there is no alpha to blend. Alpha then gets operation 5
        // and factor type 8, and the expected records show zeros for these.
        psParams->sBlend.eAlphaOperation = uChanCount == 4 ? QLU_ALPHA_BLEND_OPERATION_ADD : 5;
        psParams->sBlend.sSrcColourFactor = sSrc;
        psParams->sBlend.sDestColourFactor = sDest;
        psParams->sBlend.sSrcAlphaFactor = uChanCount == 4 ? sSrc : BLEND_FACTOR{8, 0};
        psParams->sBlend.sDestAlphaFactor = uChanCount == 4 ? sDest : BLEND_FACTOR{8, 0};
        return psInst;
    }

    INST *Feedback(uint32_t eOpcode, bool bCoverage, bool bDepth, bool bStencil, bool bFlag4)
    {
        INST *psInst = NewInst(eOpcode);
        psInst->sSetFence.eKind = INST_FENCE_DESCHED;
        Do([&] {
            // Argument 0 is the predicate, and the two after it are always filled, whatever the
            // flags say. The record must therefore take them by the flags and not by their
            // presence.
            SetSrc(psState, psInst, ISPFEEDBACK_PREDICATE_ARGINDEX, PR, 0);
            SetSrc(psState, psInst, 1, T, 2);
            SetSrc(psState, psInst, 2, T, 3);
            SetSrcUnused(psState, psInst, 3);
        });
        ISPFEEDBACK_PARAMS *psParams = psInst->u.psISPFeedback;
        psParams->bCoverage = bCoverage;
        psParams->bDepth = bDepth;
        psParams->bStencil = bStencil;
        psParams->bFlag4 = bFlag4;
        return psInst;
    }

    INST *Emit(uint32_t eOperation, uint32_t uStream)
    {
        INST *psInst = NewInst(IEMIT);
        psInst->sSetFence.eKind = INST_FENCE_DESCHED;
        psInst->u.psEmit->eOperation = eOperation;
        // QLU_UNDEF means that no stream was named and comes out as 0.
        psInst->u.psEmit->uStream = uStream;
        return psInst;
    }

    /* A linear iteration of coefficient set 3 into T1. */
    INST *Iterate(uint32_t uRepeat)
    {
        INST *psInst = NewInst(IFITERATION);
        Do([&] {
            SetDest(psState, psInst, 0, T, 1);
            for (uint32_t i = 0; i < GetArgumentCount(psInst); i++)
                SetSrcUnused(psState, psInst, i);
            // The register number is the set number times the set size, 9 for set 3, and prints as
            // C3.
            SetSrc(psState, psInst, FITERATION_COEFF_ARG_START, QLU_REGTYPE_COEFFICIENT,
                   3 * KVT_QLU_COEFFICIENT_SET_SIZE);
            // Argument 0 is the sample mask, printed as sm.
            SetSrc(psState, psInst, 0, SH, 6);
        });
        psInst->u.psIteration->uRepeat = uRepeat;
        psInst->u.psIteration->uMode = 2;
        psInst->u.psIteration->bF16Dest = 1;
        return psInst;
    }
};

// An F16 register holds two channels, so one register is n1 and two are n3. A blend whose factors
// keep the source and drop the destination is turned into a plain write, unless it has to
// saturate.
TEST_F(AssemblePixelTest, PixelOutputWritesAndBlends)
{
    // A factor is a type and a complement flag: one is written as the complement of zero, 1 - 0.
    const BLEND_FACTOR sOne = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    const BLEND_FACTOR sZero = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
    const BLEND_FACTOR sSrcAlpha = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
    const BLEND_FACTOR sInvDestColour = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, 1};
    // With four channels alpha gets the same two factors as colour, and the record still holds 4,
    // 8, 2 and 6, since colour and alpha have different codes for the same factor.
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
        const char *pszExpected;
    } asCases[] = {
        {"one register, not last", [&] { return POutWrite(1, 4, 1, false); },
         "c1 s0=T4 s1=- o=O1 f000 fmt22 n1 exec=0"},
        {"two registers, last", [&] { return POutWrite(2, 7, 2, true); },
         "c1 s0=T7 s1=- o=O2 f110 fmt22 n3 exec=0"},
        {"a blend that only copies the source is a write",
         [&] { return Blend(2, false, sOne, sZero); }, "c1 s0=T2 s1=- o=O0 f100 fmt22 n1 exec=1"},
        {"the same copy saturating blends", [&] { return Blend(2, true, sOne, sZero); },
         "c0 s0=T2 s1=SH4 o=O0 f101 fmt22 n1 ops00 factors1,0,0,0 exec=1"},
        {"complemented destination colour on four channels",
         [&] { return Blend(4, false, sSrcAlpha, sInvDestColour); },
         "c0 s0=T2 s1=SH4 o=O0 f100 fmt22 n3 ops00 factors4,8,2,6 exec=1"},
        {"UNORM8 output",
         [&] {
             INST *psInst = Blend(3, false, sSrcAlpha, sZero);
             psInst->u.psPsbBlend->ePOutFmt = FLOAT_FMT_UNORM8;
             return psInst;
         },
         "c0 s0=T2 s1=SH4 o=O0 f100 fmt20 n2 ops00 factors4,0,0,0 exec=1"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EXPECT_EQ(PsbText(AssembleAndEncode(sCase.fnBuild(), ISA_PSB_WR)), sCase.pszExpected);
    }

    /* A pixel-output read of the pair O2, O3 into T5, T6. */
    INST *psRead = NewInst(IOPCODE_3);
    // A read names a pair by its first registers, O2 and T5; the flag tells that there are two.
    Do([&] {
        SetDestCount(psState, psRead, 2);
        SetArgumentCount(psState, psRead, 2);
        for (uint32_t i = 0; i < 2; i++) {
            SetDest(psState, psRead, i, T, 5 + i);
            SetSrc(psState, psRead, i, O, 2 + i);
        }
    });
    const ISA_INST_PIXOUT sRead = AssembleAndEncode(psRead, ISA_PIXOUT).sInst.u.sPIXOUTInst;
    EXPECT_EQ(RegText(sRead.DST0_REG) + " " + RegText(sRead.POUT_REG) + " f" +
                  std::to_string(sRead.FLAG0),
              "T5 O2 f1");
}

// The last write is normally marked with the end flag. With UF_NOENDFLAG the flag may be settled
// after the lengths are fixed, so the record reserves the longer of the two encodings as its
// minimum length.
TEST_F(AssemblePixelTest, TheLastWriteWithoutEndFlagTakesItsLongerEncoding)
{
    for (bool bNoEndFlag : {false, true}) {
        SCOPED_TRACE(bNoEndFlag ? "NOENDFLAG" : "end flag");
        psState->uCompilerFlags = bNoEndFlag ? (uint32_t)UF_NOENDFLAG : 0u;
        HW_INST sHw = AssembleAndEncode(POutWrite(0, 4, 1, true), ISA_PSB_WR);
        uint32_t uLonger = 0;
        Do([&] { uLonger = GetPsbWriteMaxLength(psState, &sHw); });
        uint32_t auWords[ISA_MAX_INST_WORDS], uError = 0;
        // Both settings of the flag are encoded, and neither may be longer than
        // GetPsbWriteMaxLength says.
        for (uint8_t bFlag : {0, 1}) {
            HW_INST sCopy = sHw;
            // A minimum left in the copy would pad the encoding and hide its real length.
            sCopy.uMinLength = 0;
            sCopy.sInst.u.sPSBWRInst.FLAG1 = bFlag;
            EXPECT_LE(EncodeHwInst(&sCopy, auWords, &uError), uLonger);
        }
        EXPECT_EQ(sHw.uMinLength, bNoEndFlag ? uLonger : 0u);
    }
}

// The feedback operation is chosen from the flags: depth with stencil reads two sources and gives
// op10, coverage alone reads one and gives op3, and a bare discard reads none and gives op4.
TEST_F(AssemblePixelTest, FeedbackEmitAndIterationRecords)
{
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
        const char *pszExpected;
    } asCases[] = {
        {"stencil and depth", [&] { return Feedback(IISPFEEDBACK, false, true, true, true); },
         "op10 s0=T2 s1=T3 s2=- c00 f0 exec=0"},
        {"coverage only, fourth flag clear",
         [&] { return Feedback(IISPCFB, true, false, false, false); },
         "op3 s0=T2 s1=- s2=- c00 f0 exec=0"},
        {"a plain discard feedback",
         [&] { return Feedback(IISPFEEDBACK, false, false, false, false); },
         "op4 s0=- s1=- s2=- c00 f0 exec=0"},
        {"emit then cut on stream 1",
         [&] {
             // Emit and cut are accepted in geometry programs only, so the shader type is set
             // before the instruction is assembled.
             f.params.eShaderType = QLU_SHADERTYPE_GEOMETRY;
             return Emit(EMIT_OPERATION_EMIT_THEN_CUT, 1);
         },
         "op17 s0=- s1=- s2=- c01 f0 exec=1"},
        {"cut without a stream",
         [&] {
             f.params.eShaderType = QLU_SHADERTYPE_GEOMETRY;
             return Emit(EMIT_OPERATION_CUT, QLU_UNDEF);
         },
         "op16 s0=- s1=- s2=- c00 f0 exec=1"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        EXPECT_EQ(FeedbackText(AssembleAndEncode(sCase.fnBuild(), ISA_FEEDBACK)),
                  sCase.pszExpected);
    }
    /* Depth and stencil are read in blocks every instance runs. */
    for (uint32_t eOpcode : {IISP_READ_STENCIL, IISP_READ_DEPTH}) {
        INST *psRead = NewInst(eOpcode);
        psRead->sSetFence.eKind = INST_FENCE_DESCHED;
        Do([&] { SetDest(psState, psRead, 0, T, 9); });
        CODEBLOCK sBlock{};
        // An unpredicated instruction in a block that every instance runs can use the always
        // condition, so exec is 0 here.
        sBlock.bUniformPred = 1;
        psRead->psBlock = &sBlock;
        EXPECT_EQ(FeedbackText(AssembleAndEncode(psRead, ISA_FEEDBACK)),
                  eOpcode == IISP_READ_STENCIL ? "op12 s0=- s1=- s2=T9 c00 f0 exec=0"
                                               : "op13 s0=- s1=- s2=T9 c00 f0 exec=0");
        // sBlock ends with this pass of the loop, so the instruction must not keep pointing at it.
        psRead->psBlock = nullptr;
    }
    // 16 is the largest count and is stored as 0; 5 is stored as itself. Counts of 0 and 17 are
    // refused in the last test, which keeps the stored 0 unambiguous.
    EXPECT_EQ(ItrText(AssembleAndEncode(Iterate(16), ISA_ITR)),
              "c0=C3 c1=C0 s0=- d0=T1 ctrl02 rep0 sm=SH6 fsc=- f10");
    EXPECT_EQ(ItrText(AssembleAndEncode(Iterate(5), ISA_ITR)),
              "c0=C3 c1=C0 s0=- d0=T1 ctrl02 rep5 sm=SH6 fsc=- f10");
    /* A perspective iteration takes its W plane from argument 5 and its W-cache mode. */
    INST *psPerspective = Iterate(1);
    Do([&] {
        SetOpcode(psState, psPerspective, IFITERATIONP);
        SetSrc(psState, psPerspective, FITERATION_WCOEFF_ARG_START, QLU_REGTYPE_COEFFICIENT,
               6 * KVT_QLU_COEFFICIENT_SET_SIZE);
    });
    // The parameters are fetched and filled again after the opcode changes, so the result does not
    // depend on what the change keeps. The W-cache mode is the one value the linear form does not
    // have, and it turns ctrl02 into ctrl12.
    ITERATION_PARAMS *psParams = psPerspective->u.psIteration;
    psParams->uWord = ITERATION_WCACHE_MODE_ANY;
    psParams->uRepeat = 1;
    psParams->uMode = 2;
    psParams->bF16Dest = 1;
    EXPECT_EQ(ItrText(AssembleAndEncode(psPerspective, ISA_ITR)),
              "c0=C3 c1=C6 s0=- d0=T1 ctrl12 rep1 sm=SH6 fsc=- f10");
}

// Refusals for register pairs that the record cannot name, factors without a complement, and
// instructions used in the wrong kind of program. A pair of outputs must start at an even number,
// so O3 with O4 is refused while O2 with O3 is accepted above.
TEST_F(AssemblePixelTest, RefusedPixelAndFeedbackRecords)
{
    const BLEND_FACTOR sZero = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
    ExpectAllRefused({
        {"a write to O3 and O4", [&] { return POutWrite(3, 4, 2, false); },
         "(psIn->asDest[0].uNumber % 2) == 0"},
        {"a write from registers that do not follow each other",
         [&] {
             INST *psInst = POutWrite(2, 4, 2, false);
             // The sources become T4 and T9. The outputs O2 and O3 are a valid pair, so only the
             // sources can be at fault.
             Do([&] { SetSrc(psState, psInst, 1, T, 9); });
             return psInst;
         },
         "psIn->asArg[1].uNumber == (psIn->asArg[0].uNumber + 1)"},
        {"a predicated write",
         [&] {
             INST *psInst = POutWrite(0, 4, 1, false);
             // Predicate 0 is valid elsewhere, but an output write has no condition of its own:
             // its records above have exec=0.
             psInst->sPredSrc.uType = PR;
             psInst->sPredSrc.uNumber = 0;
             return psInst;
         },
         "NoPredicate(psState, psIn)"},
        {"a complemented saturated source alpha factor",
         [&] {
             return Blend(2, false, BLEND_FACTOR{7, 1}, sZero);
         },
         "!psFactor->bComplement"},
        {"depth feedback from the coverage instruction",
         [&] { return Feedback(IISPCFB, false, true, false, false); },
         "psIn->eOpcode == IISPFEEDBACK"},
        {"emit in a vertex program",
         [&] {
             // The same cut assembles in a geometry program, so the shader type alone is what
             // stops it.
             f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
             return Emit(EMIT_OPERATION_CUT, QLU_UNDEF);
         },
         "psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY"},
        {"iteration repeated 17 times", [&] { return Iterate(17); },
         "psIn->u.psIteration->uRepeat == KVT_MAX_ITERATION_REPEAT_COUNT"},
        {"iteration repeated no times", [&] { return Iterate(0); },
         "psIn->u.psIteration->uRepeat > 0"},
    });
}

} // namespace
