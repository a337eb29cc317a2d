/*
 * Assembly checked where the hardware finds the fields: each record is
 * encoded and read back through the decoder written from the hardware's bit
 * tables. The vertex-producing stages' writes (emits and program ends,
 * vertex-output and tessellation writes) and the bit pipeline's logical
 * operations and shifts.
 */
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "backend/asm.h"
#include "backend/hwfence.h"
#include "hwinst_fixture.h"
#include "inst_fixture.h"
#include "ir/insttab.h"
#include "isa_decoder.h"
#include "opt/fop.h"
#include "opt/regpack.h"
#include "qlu_hw_interp.h"

namespace {

using namespace hwinst_test;

// Expected strings name a register by its decoded bank number and offset. T reads back as bank 4
// and SH as bank 7, so T5 prints as "4:5" and SH12 as "7:12".
const uint32_t T = QLU_REGTYPE_HWTEMP, SH = QLU_REGTYPE_SHARED;

// Gives the bit pattern of a float, so results can be compared bit for bit: 1.5f gives 0x3FC00000.
// The memcpy avoids reading a float through an integer pointer, which C++ leaves undefined.
uint32_t HwBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Shared steps for both groups of tests: build one instruction, push it through AssembleInst,
// EncodeHwInst and Decode, and turn the decoded fields into a short text. Comparing text lets one
// table hold both accepted records and refusals.
class AssembleDecodedTest : public InstTest {
protected:
    void TearDown() override
    {
        FreeAll();
        InstTest::TearDown();
    }

    /* Every record of the unit sets a fence; the fence pass gives it one. */
    INST *Fenced(uint32_t eOpcode)
    {
        INST *psInst = NewInst(eOpcode);
        // The tests call AssembleInst directly on a single instruction, so the fence is set by
        // hand here.
        psInst->sSetFence.eKind = INST_FENCE_DESCHED;
        return psInst;
    }

    // eOperation is stored unchecked, so a test can pass a bare number the assembler should
    // refuse, such as 6. A stream left at QLU_UNDEF reads back as 0 in CTRL1, while stream 2 reads
    // back as "c0/2".
    INST *Emit(uint32_t eOperation, uint32_t uStream = QLU_UNDEF)
    {
        INST *psInst = Fenced(IEMIT);
        psInst->u.psEmit->eOperation = eOperation;
        psInst->u.psEmit->uStream = uStream;
        return psInst;
    }

    /* A write of T<uValue> at the offset in SH<uOffset>. */
    INST *Write(uint32_t eOpcode, uint32_t uValue, uint32_t uOffset)
    {
        // The value is source 0 and the offset source 1 here. The hardware record holds them the
        // other way round, so Write(op, 5, 12) decodes as "s0=7:12 s1=4:5".
        INST *psInst = Fenced(eOpcode);
        Do([&] {
            SetSrc(psState, psInst, 0, T, uValue);
            SetSrc(psState, psInst, 1, SH, uOffset);
        });
        return psInst;
    }

    /* Assembled, encoded and decoded again into psBack; otherwise what stopped it. */
    std::string AssembleEncodeDecode(INST *psInst, uint32_t eKind, ISA_INST *psBack)
    {
        // Returns an empty string only when every stage succeeded. On any other return psBack must
        // not be read as a record of kind eKind.
        HW_INST sHw{};
        sHw.psIn = psInst;
        // A failed check in the assembler ends the run with a code other than UF_OK, and its
        // printed text becomes the result. ExpectAll recognises a refusal by the exact prefix
        // "refused: ", so the two must change together.
        if (f.Run([&] { AssembleInst(psState, nullptr, psInst, &sHw); }) != UF_OK)
            return "refused: " + f.alloc.printed;
        uint32_t auWords[ISA_MAX_INST_WORDS] = {}, uError = 0;
        uint32_t uCount = EncodeHwInst(&sHw, auWords, &uError);
        // Tested before uCount is used as a length, because the failure value is returned in place
        // of a word count.
        if (uCount == ISA_ENCODE_FAILED)
            return "encoding failed: " + std::to_string(uError);
        if (!Decode(auWords, uCount, psBack))
            return "no decoding";
        // The callers go on to read one member of the union psBack->u. Checking the kind first
        // ensures that the member they read is the one the decoder filled.
        if (psBack->uInstType != eKind)
            return "kind " + std::to_string(psBack->uInstType);
        return "";
    }

    // An absent register prints as "-", so an operand which the record should not carry shows up
    // in the comparison just as a wrong number would.
    static std::string Reg(const ISA_REGISTER &r)
    {
        return r.eBank == ISA_REGISTER_BANK_NONE
                   ? std::string("-")
                   : std::to_string(r.eBank) + ":" + std::to_string(r.uOffset);
    }

    /* The feedback fields as the hardware reads them. */
    std::string AssembleAndDecode(INST *psInst)
    {
        // EXEC_COND carries the predicate: the expected texts show 1 for an unpredicated
        // instruction and 3 for one under hardware predicate 0. CTRL0 and CTRL1 follow "c",
        // separated by a slash.
        ISA_INST sBack{};
        std::string sError = AssembleEncodeDecode(psInst, ISA_FEEDBACK, &sBack);
        if (!sError.empty())
            return sError;
        const ISA_INST_FEEDBACK &s = sBack.u.sFEEDBACKInst;
        return "op" + std::to_string(s.OP) + " exec" + std::to_string(s.EXEC_COND) + " c" +
               std::to_string(s.CTRL0) + "/" + std::to_string(s.CTRL1) + " s0=" + Reg(s.SRC0_REG) +
               " s1=" + Reg(s.SRC1_REG) + " s2=" + Reg(s.SRC2_REG);
    }

    // fnBuild is a function and not a ready instruction so that ExpectAll can set the shader type
    // before the instruction is built.
    struct Case {
        const char *pszName;
        uint32_t eShaderType;
        std::function<INST *()> fnBuild;
        const char *pszExpected; /* the decoded fields, or the text of the refusing check */
    };
    void ExpectAll(const std::vector<Case> &asCases)
    {
        // Each case gets its own trace and uses EXPECT, so one wrong record does not hide the
        // results of the cases after it.
        for (const Case &sCase : asCases) {
            SCOPED_TRACE(sCase.pszName);
            // Has to come before the build and the assembly, since the outcome depends on it: the
            // same cut is accepted in a geometry program and refused in a vertex program.
            f.params.eShaderType = sCase.eShaderType;
            std::string sGot = AssembleAndDecode(sCase.fnBuild());
            // A refusal is matched by a piece of the failed check's text, a decoded record by its
            // whole text. If a case expecting a refusal is accepted instead, it lands in the exact
            // comparison and fails there, as do encoding and decoding errors.
            if (sGot.rfind("refused: ", 0) == 0)
                EXPECT_NE(sGot.find(sCase.pszExpected), std::string::npos) << sGot;
            else
                EXPECT_EQ(sGot, sCase.pszExpected);
        }
        // Puts the shader type back to vertex, whatever stage the last case used.
        f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    }
};

const uint32_t GS = QLU_SHADERTYPE_GEOMETRY, VS = QLU_SHADERTYPE_VERTEX, DS = QLU_SHADERTYPE_DOMAIN,
               HS = QLU_SHADERTYPE_HULL;

TEST_F(AssembleDecodedTest, EmitsAndProgramEnds)
{
    // Operations map to hardware opcodes one by one: emit to 15, cut to 16, emit then cut to 17,
    // operation 4 to 18 and operation 5 to 19. Operation 5 is accepted for vertex and domain
    // programs and refused for geometry and hull programs. Operation 4 is refused when it names a
    // stream.
    ExpectAll({
        {"emit", GS, [&] { return Emit(EMIT_OPERATION_EMIT); }, "op15 exec1 c0/0 s0=- s1=- s2=-"},
        {"cut", GS, [&] { return Emit(EMIT_OPERATION_CUT); }, "op16 exec1 c0/0 s0=- s1=- s2=-"},
        {"emit then cut on stream 2", GS, [&] { return Emit(EMIT_OPERATION_EMIT_THEN_CUT, 2); },
         "op17 exec1 c0/2 s0=- s1=- s2=-"},
        {"the end of a geometry program", GS, [&] { return Emit(4); },
         "op18 exec1 c0/0 s0=- s1=- s2=-"},
        {"the end of a vertex program", VS, [&] { return Emit(5); },
         "op19 exec1 c0/0 s0=- s1=- s2=-"},
        {"the end of a domain program", DS, [&] { return Emit(5); },
         "op19 exec1 c0/0 s0=- s1=- s2=-"},
        {"a predicated emit", GS,
         [&] {
             // The instruction is the same as in the first case apart from the predicate, so the
             // change from exec1 to exec3 comes from the predicate alone.
             INST *psInst = Emit(EMIT_OPERATION_EMIT);
             psInst->sPredSrc.uType = QLU_REGTYPE_HWPREDICATE;
             psInst->sPredSrc.uNumber = 0;
             return psInst;
         },
         "op15 exec3 c0/0 s0=- s1=- s2=-"},
        {"a cut outside a geometry program", VS, [&] { return Emit(EMIT_OPERATION_CUT); },
         "psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY"},
        {"a vertex end in a geometry program", GS, [&] { return Emit(5); },
         "IsSingleVertexUVSWShader(psState)"},
        {"a vertex end in a hull program", HS, [&] { return Emit(5); },
         "IsSingleVertexUVSWShader(psState)"},
        {"a program end on a stream", GS, [&] { return Emit(4, 1); },
         "psIn->u.psEmit->eOperation == EMIT_OPERATION_EMIT ||"},
        {"an unknown operation", GS, [&] { return Emit(6); }, "an emit of an unknown operation"},
    });
}

TEST_F(AssembleDecodedTest, AVertexEndIsRefusedWhenOutputsAreRedirected)
{
    // The same vertex end is accepted in the previous test, so the refusal here comes from this
    // flag. It is set on the state before the instruction is assembled.
    psState->uCompilerFlags |= UF_REDIRECTVSOUTPUTS;
    ExpectAll({{"redirected", VS, [&] { return Emit(5); },
                "(psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) == 0"}});
}

TEST_F(AssembleDecodedTest, VertexOutputAndTessellationWrites)
{
    // bFlag selects between a plain write, opcode 14, and a write that also ends the program,
    // opcode 20. uWord is the stream: 3 reads back as "c0/3" and QLU_UNDEF as "c0/0".
    auto VertexWrite = [&](bool bLast, uint32_t uStream) {
        INST *psInst = Write(IUVSW_WRITE, 5, 12);
        psInst->u.psFlagWord->bFlag = bLast;
        psInst->u.psFlagWord->uWord = uStream;
        return psInst;
    };
    // The destination number does not appear in the decoded fields; what counts is whether there
    // is one. With QLU_UNDEF, a last write shrinks to a bare program end, opcode 18 without
    // sources, and a write that is not the last is refused.
    auto TessWrite = [&](bool bLast, uint32_t uDest) {
        INST *psInst = Write(ITESSW, 6, 8);
        psInst->u.psDepFlag->bFlag = bLast;
        psInst->u.psDepFlag->uWord = uDest;
        return psInst;
    };
    ExpectAll({
        /* the value goes to the second source, the offset to the first */
        {"a vertex-output write", VS, [&] { return VertexWrite(false, QLU_UNDEF); },
         "op14 exec1 c0/0 s0=7:12 s1=4:5 s2=-"},
        {"on stream 3", GS, [&] { return VertexWrite(false, 3); },
         "op14 exec1 c0/3 s0=7:12 s1=4:5 s2=-"},
        {"the last write ends the program", VS, [&] { return VertexWrite(true, QLU_UNDEF); },
         "op20 exec1 c0/0 s0=7:12 s1=4:5 s2=-"},
        {"a predicated last write", VS,
         [&] {
             // A write that also ends the program may carry no predicate. Setting the register
             // type is enough to make the instruction count as predicated.
             INST *psInst = VertexWrite(true, QLU_UNDEF);
             psInst->sPredSrc.uType = QLU_REGTYPE_HWPREDICATE;
             return psInst;
         },
         "NoPredicate(psState, psIn)"},
        {"a tessellation write", HS, [&] { return TessWrite(false, 2); },
         "op14 exec1 c0/0 s0=7:8 s1=4:6 s2=-"},
        {"the last tessellation write", HS, [&] { return TessWrite(true, 2); },
         "op20 exec1 c0/0 s0=7:8 s1=4:6 s2=-"},
        {"the end without a write", HS, [&] { return TessWrite(true, QLU_UNDEF); },
         "op18 exec1 c0/0 s0=- s1=- s2=-"},
        {"a write to nowhere", HS, [&] { return TessWrite(false, QLU_UNDEF); },
         "psIn->u.psDepFlag->uWord != QLU_UNDEF"},
    });
}

/* The bit pipeline's records: slots, stage controls, table and final shift. */
class AssembleBitTest : public AssembleDecodedTest {
protected:
    void SetUp() override
    {
        // The base class comes first because the lookup below needs psState.
        AssembleDecodedTest::SetUp();
        uZero = FindHardwareConstant(psState, 0);
        // Slot prints this constant as "0", so the expected texts rest on it. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_NE(uZero, QLU_UNDEF);
    }

    /* A slot as text: "0" for the hardware constant 0, "=v" for another constant of value v. */
    std::string Slot(const ISA_REGISTER &r)
    {
        if (r.eBank != ISA_REGISTER_BANK_SPECIAL_CONST)
            return Reg(r);
        // Compares the constant's number and not its value. If another constant also held 0, it
        // would print as "=0" and stand out from the one the assembler uses for empty slots.
        if (r.uOffset == uZero)
            return "0";
        uint32_t uValue = 0;
        Do([&] { uValue = GetHardwareConstantValue(psState, r.uOffset); });
        return "=" + std::to_string(uValue);
    }

    /* eOpcode writing uDestType 1 from the arguments given, as the decoder reads it back. */
    std::string Bit(uint32_t eOpcode, std::vector<std::pair<uint32_t, uint32_t>> asArgs,
                    uint32_t uDestType = T, const std::function<void(INST *)> &fnParams = nullptr)
    {
        INST *psInst = NewInst(eOpcode);
        Do([&] {
            // A predicate destination is predicate 0; other destinations are register 1, which is
            // why the expected texts show "4:1" or "1:1".
            SetDest(psState, psInst, 0, uDestType, uDestType == QLU_REGTYPE_HWPREDICATE ? 0 : 1);
            for (uint32_t u = 0; u < asArgs.size(); u++)
                SetSrc(psState, psInst, u, asArgs[u].first, asArgs[u].second);
        });
        // Runs after the operands are in place, so a case can fill in the opcode's own parameter
        // block. The default nullptr makes an empty function, which tests false.
        if (fnParams)
            fnParams(psInst);
        return Decoded(psInst);
    }

    /* The record assembled from psInst, as the decoder reads it back, or the abort text. */
    std::string Decoded(INST *psInst)
    {
        ISA_INST sBack{};
        std::string sError = AssembleEncodeDecode(psInst, ISA_BIT, &sBack);
        if (!sError.empty())
            return sError;
        const ISA_INST_BIT &s = sBack.u.sBITInst;
        char acLut[16];
        // "%#x" writes no prefix for zero, which is why an empty table is expected as "lut 0" and
        // not "lut 0x0".
        std::snprintf(acLut, sizeof(acLut), "%#x", s.LUT);
        std::string sText = "d" + Reg(s.DST0_REG) + "," + Reg(s.DST1_REG) + " s " +
                            Slot(s.SRC0_REG) + " " + Slot(s.SRC1_REG) + " " + Slot(s.SRC2_REG) +
                            " " + Slot(s.SRC3_REG) + " c ";
        // The seven controls are joined without separators, and one of them can have two digits.
        // "14503520" in the group test is 14, 5, 0, 3, 5, 2, 0.
        for (uint32_t u : {s.CTRL0, s.CTRL1, s.CTRL2, s.CTRL3, s.CTRL4, s.CTRL5, s.CTRL6})
            sText += std::to_string(u);
        sText +=
            " lut " + std::string(acLut) + (s.FLAG0 ? " f0" : "") + " sh" + std::to_string(s.CTRL9);
        // An idle count stage leaves no text. Opcode 139 still prints "cnt1/0", because CTRL7 is 1
        // even though its operation is 0.
        if (s.CTRL7 != 0 || s.CTRL8 != 0)
            sText += " cnt" + std::to_string(s.CTRL7) + "/" + std::to_string(s.CTRL8);
        // The predicate fields are printed only when the record writes a predicate. The
        // destination registers themselves then read "-" unless another result is written too.
        if (s.PRED_WRITE)
            sText += " pred" + std::to_string(s.PRED_CTRL0) + std::to_string(s.PRED_CTRL1) +
                     std::to_string(s.PRED_CTRL2);
        return sText;
    }

    uint32_t uZero = 0;
};

const uint32_t I = QLU_REGTYPE_INTERNAL, P = QLU_REGTYPE_HWPREDICATE;

TEST_F(AssembleBitTest, EveryOpcodeOfTheGroup)
{
    // The returned function copies the arguments, since it runs inside Bit after Combine itself
    // has returned.
    auto Combine = [](uint32_t eOp, bool bNegate, uint32_t uWord2) {
        return [=](INST *psInst) {
            psInst->u.psPredCombine->eCombineOp = eOp;
            psInst->u.psPredCombine->bNegateSource1 = bNegate;
            psInst->u.psPredCombine->uWord2 = uWord2;
        };
    };
    auto Element = [](uint32_t uStart, uint32_t uSize) {
        return [=](INST *psInst) {
            psInst->u.psElemMov->uElemStartInBytes = uStart;
            psInst->u.psElemMov->uElemSizeInBytes = uSize;
        };
    };
    // The table is indexed by three input bits: 0xAAAA is the mask stage's output, 0xCCCC the
    // shift stage's and 0xF0F0 the direct input. An operation on them gives its own table: and is
    // 0xAAAA & 0xCCCC = 0x8888, exclusive or is 0x6666. 0xD8D8 is a select: where the mask bit is
    // 1 it takes the shifted value, elsewhere the direct input.
    const struct {
        const char *pszName;
        std::function<std::string()> fnRun;
        const char *pszExpected;
    } asCases[] = {
        {"IAND",
         [&] {
             return Bit(IAND, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0010230 lut 0x8888 sh0"},
        {"IXOR",
         [&] {
             return Bit(IXOR, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0010230 lut 0x6666 sh0"},
        {"IOR",
         [&] {
             return Bit(IOR, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0010230 lut 0xeeee sh0"},
        {"INAND",
         [&] {
             return Bit(INAND, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0010230 lut 0x7777 sh0"},
        {"INOR",
         [&] {
             return Bit(INOR, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0010230 lut 0x1111 sh0"},
        {"IXNOR",
         [&] {
             return Bit(IXNOR, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0010230 lut 0x9999 sh0"},
        {"INOT leaves slot 1 at 0",
         [&] {
             return Bit(INOT, {{T, 2}});
         },
         "d4:1,- s 4:2 0 0 0 c 0010230 lut 0x5555 sh0"},
        /* the count goes to slot 0, the value to slot 1 */
        {"ISHL",
         [&] {
             // The final shift takes its amount from slot 0, so the shifts swap their sources. The
             // plain shifts differ from each other only in the "sh" code: 1 for left, 2 for right,
             // 3 for arithmetic right.
             return Bit(ISHL, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:3 4:2 0 0 c 0410030 lut 0xaaaa sh1"},
        {"ISHR",
         [&] {
             return Bit(ISHR, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:3 4:2 0 0 c 0410030 lut 0xaaaa sh2"},
        {"IASR",
         [&] {
             return Bit(IASR, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:3 4:2 0 0 c 0410030 lut 0xaaaa sh3"},
        {"IASR16",
         [&] {
             return Bit(IASR16, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:3 4:2 0 0 c 0410030 lut 0xaaaa sh4"},
        {"IASR8 reads the constant 7",
         [&] {
             return Bit(IASR8, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:3 4:2 =7 0 c 8410030 lut 0xaaaa sh5"},
        {"IASRMLB",
         [&] {
             return Bit(IASRMLB, {{T, 2}, {T, 3}, {T, 5}});
         },
         "d4:1,- s 4:5 4:2 4:3 0 c 8410030 lut 0xaaaa sh5"},
        {"IROL32",
         [&] {
             return Bit(IROL32, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:3 4:2 0 0 c 0410030 lut 0xaaaa sh6"},
        {"IROL8",
         [&] {
             // The constants 8 and 24 make a mask of 8 bits starting at bit 24. There the table
             // takes I2 shifted left by 24, elsewhere I2 itself, so the low byte is repeated at
             // the top and rotating the whole word by T3 brings its upper bits round into the low
             // byte. IROL16 does the same with 16 and 16.
             return Bit(IROL8, {{I, 2}, {T, 3}});
         },
         "d4:1,- s 4:3 =8 =24 1:2 c 4808621 lut 0xd8d8 sh6"},
        {"IROL16",
         [&] {
             return Bit(IROL16, {{I, 2}, {T, 3}});
         },
         "d4:1,- s 4:3 =16 =16 1:2 c 4808621 lut 0xd8d8 sh6"},
        {"ICPS fills the whole table",
         [&] {
             return Bit(ICPS, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0010230 lut 0xaaaacccc f0 sh0"},
        {"opcode 124",
         [&] {
             return Bit(IBITINTERLEAVE, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0014000 lut 0xcccc sh0"},
        {"IREV",
         [&] {
             return Bit(IREV, {{T, 2}});
         },
         "d4:1,- s 4:2 0 0 0 c 0010010 lut 0xcccc sh0"},
        {"IUBFE",
         [&] {
             // T2 gives the mask's width, T3 its start and also the final shift, and T5 the value.
             // The table ands mask and value, then the shift brings the field down to bit 0. IIBFE
             // differs only in the final shift, 5 in place of 2.
             return Bit(IUBFE, {{T, 2}, {T, 3}, {T, 5}});
         },
         "d4:1,- s 4:3 4:5 4:2 0 c 8000230 lut 0x8888 sh2"},
        {"IIBFE",
         [&] {
             return Bit(IIBFE, {{T, 2}, {T, 3}, {T, 5}});
         },
         "d4:1,- s 4:3 4:5 4:2 0 c 8000230 lut 0x8888 sh5"},
        {"IBFI",
         [&] {
             return Bit(IBFI, {{T, 2}, {T, 3}, {T, 5}, {I, 6}});
         },
         "d4:1,- s 4:5 4:2 4:3 1:6 c 4808021 lut 0xd8d8 sh0"},
        {"opcode 140",
         [&] {
             return Bit(IOPCODE_140, {{T, 2}, {T, 3}});
         },
         "d4:1,- s 4:2 4:3 0 0 c 0400000 lut 0xaaaa sh0"},
        /* the counts write the second destination */
        {"opcode 135",
         [&] {
             return Bit(ILASTSETBIT_FROM_MSB, {{T, 2}}, I);
         },
         "d-,1:1 s 0 4:2 0 0 c 0000210 lut 0 sh0 cnt1/3"},
        {"opcode 136",
         [&] {
             return Bit(ILASTSETBIT_S, {{T, 2}}, I);
         },
         "d-,1:1 s 0 4:2 0 0 c 0000210 lut 0 sh0 cnt1/2"},
        {"opcode 138",
         [&] {
             return Bit(ILASTSETBIT, {{T, 2}}, I);
         },
         "d-,1:1 s 0 4:2 0 0 c 0000210 lut 0 sh0 cnt1/1"},
        {"opcode 139",
         [&] {
             return Bit(ICOUNTBITS, {{T, 2}}, I);
         },
         "d-,1:1 s 0 4:2 0 0 c 0000210 lut 0 sh0 cnt1/0"},
        {"IELEMMOV of byte 2, one byte long",
         [&] {
             // Bytes become bits: a start of 2 gives the constant 16 and a size of 1 gives 8. The
             // mask then covers bits 16 to 23, which come from T2, and the select table keeps the
             // rest of I3.
             return Bit(IELEMMOV, {{T, 2}, {I, 3}}, T, Element(2, 1));
         },
         "d4:1,- s 4:2 =16 =8 1:3 c 8400031 lut 0xd8d8 sh0"},
        /* the mask stage passes slot 0 and the table returns it */
        {"IMOV_BIT",
         [&] {
             return Bit(IMOV_BIT, {{T, 2}});
         },
         "d4:1,- s 4:2 0 0 0 c 0010030 lut 0xaaaa sh0"},
        {"opcode 24",
         [&] {
             return Bit(IOPCODE_24, {{I, 2}});
         },
         "d4:1,- s 1:2 0 0 0 c 0010030 lut 0xaaaa sh0"},
        {"IPREDCOMBINE",
         [&] {
             // The digits after "pred" are PRED_CTRL0 to PRED_CTRL2. Test 1 reads back as 0 in the
             // middle digit and test 2 as 1; the last digit is 1 for this combination and 4 for
             // the negated one in the next case.
             return Bit(IPREDCOMBINE, {{T, 2}, {P, 0}}, P, Combine(1, false, 1));
         },
         "d-,- s 4:2 0 0 0 c 0010000 lut 0xaaaa sh0 pred101"},
        {"IPREDCOMBINE, or negated, second test",
         [&] {
             return Bit(IPREDCOMBINE, {{T, 2}, {P, 0}}, P, Combine(2, true, 2));
         },
         "d-,- s 4:2 0 0 0 c 0010000 lut 0xaaaa sh0 pred114"},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(sCase.fnRun(), sCase.pszExpected) << sCase.pszName;
}

/* Bitwise groups: the pipeline description copied into the stage controls, with unused
 * destinations and slots, the predicate test, and refused wiring. */
TEST_F(AssembleBitTest, GroupBitwiseRecords)
{
    // Builds one accepted group and lets fnSet alter it, so each case lists only what differs from
    // the defaults below.
    auto Group = [&](const std::function<void(INST *, BITWISE_GROUP_PARAMS *)> &fnSet) {
        INST *psInst = NewInst(IGROUPBITWISE);
        BITWISE_GROUP_PARAMS *ps = psInst->u.psGroupBitwise;
        Do([&] {
            // The group has three results: destination 0 for the table's value, 1 for the count
            // and 2 for the predicate. The count is raised to three before the later destinations
            // are touched, and the ones not needed are marked unused.
            SetDestCount(psState, psInst, 3);
            SetDest(psState, psInst, 0, T, 1);
            SetDestUnused(psState, psInst, 1);
            SetDestUnused(psState, psInst, 2);
            SetSrc(psState, psInst, 0, T, 2);
            SetSrc(psState, psInst, 1, T, 3);
            // An unused slot is still encoded, as the hardware constant 0, hence the "0" between
            // "4:3" and "1:5".
            SetSrcUnused(psState, psInst, 2);
            SetSrc(psState, psInst, 3, I, 5);
        });
        /* (slot 1 & slot 3) shifted left by slot 0 */
        *ps = BITWISE_GROUP_PARAMS{};
        ps->sMSK_MLB_A = {QLU_UNDEF, 0};
        ps->sMSK_MLB_B = {1, 0};
        // In this mode the mask stage passes input B, slot 1, straight through, so input A may
        // stay undefined. Table 0xA0A0 then ands it with the direct input, slot 3.
        ps->eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_BYP;
        ps->sSH_C = {QLU_UNDEF, 0};
        ps->sSH_E = {QLU_UNDEF, 0};
        ps->eSH_OP = ISA_BIT_SH_OP_ECOUNT;
        ps->uLUT_F = 3;
        ps->uLUT = 0xA0A0;
        ps->eCNT_G = ISA_BIT_CNT_G_SH;
        ps->eCountOp = BITWISE_COUNT_IDLE;
        ps->eShiftOp = 1;
        if (fnSet)
            Do([&] { fnSet(psInst, ps); });
        return Decoded(psInst);
    };
    const struct {
        const char *pszName;
        std::function<void(INST *, BITWISE_GROUP_PARAMS *)> fnSet;
        const char *pszExpected;
    } asCases[] = {
        {"a masked and shifted pair", nullptr, "d4:1,- s 4:2 4:3 0 1:5 c 0410031 lut 0xa0a0 sh1"},
        {"a shifted value from slot 2's second word, a mask from two bytes",
         [&](INST *psInst, BITWISE_GROUP_PARAMS *ps) {
             SetSrc(psState, psInst, 2, T, 4);
             // A slot and a second word pack into one control. A is 4 * 3 + 2 = 14, B is 4 * 1 + 1
             // = 5 and C is 4 * 0 + 3 = 3. E has only one bit for its second word, so {2, 1} gives
             // 2 * 2 + 1 = 5.
             ps->sMSK_MLB_A = {3, 2};
             ps->sMSK_MLB_B = {1, 1};
             ps->eMSK_MLB_OP = 0;
             ps->sSH_C = {0, 3};
             ps->sSH_E = {2, 1};
             ps->eSH_OP = ISA_BIT_SH_OP_SHL;
             ps->uLUT_F = 2;
             ps->uFlags = 0x101;
         },
         "d4:1,- s 4:2 4:3 4:4 1:5 c 14503520 lut 0xa0a0 f0 sh1"},
        {"a count into D1 and a test of it into the predicate",
         [&](INST *psInst, BITWISE_GROUP_PARAMS *ps) {
             // With destination 0 unused, the record carries only the count, in I6, and the
             // predicate. uTestEnable, uTestKind and ePredCombine reappear in that order as
             // "pred013".
             SetDestUnused(psState, psInst, 0);
             SetDest(psState, psInst, 1, I, 6);
             SetDest(psState, psInst, 2, QLU_REGTYPE_HWPREDICATE, 0);
             ps->eCountOp = 2;
             ps->eCNT_G = ISA_BIT_CNT_G_E;
             ps->uTestEnable = 0;
             ps->uTestKind = 1;
             ps->ePredCombine = 3;
             ps->eShiftOp = 0;
         },
         "d-,1:6 s 4:2 4:3 0 1:5 c 0410031 lut 0xa0a0 sh0 cnt1/2 pred013"},
        {"a direct input from slot 1", [](INST *, BITWISE_GROUP_PARAMS *ps) { ps->uLUT_F = 1; },
         "direct input is not slot 2 or 3"},
        {"a shifted value's second word of 2",
         [](INST *, BITWISE_GROUP_PARAMS *ps) {
             ps->eSH_OP = ISA_BIT_SH_OP_BYP;
             // E's second word may be 0 or 1, so 2 is refused, although A and C accept larger
             // values.
             ps->sSH_E = {2, 2};
         },
         "outside the pipeline's slots"},
        {"a mask stage without its input B",
         [](INST *, BITWISE_GROUP_PARAMS *ps) { ps->sMSK_MLB_B.uSrc = QLU_UNDEF; },
         "outside the pipeline's slots"},
        {"a final shift of 7", [](INST *, BITWISE_GROUP_PARAMS *ps) { ps->eShiftOp = 7; },
         "final shift outside its range"},
    };
    // A substring search serves both kinds of case, since a refusal's text holds more than the
    // piece of the check named in the table.
    for (const auto &sCase : asCases) {
        std::string sGot = Group(sCase.fnSet);
        EXPECT_NE(sGot.find(sCase.pszExpected), std::string::npos) << sCase.pszName << ": " << sGot;
    }
}

TEST_F(AssembleBitTest, RefusedRecords)
{
    // Each case below changes one thing in a request that the opcode test shows accepted, so the
    // check named is the one that stops it.
    auto Combine = [](uint32_t eOp, uint32_t uWord2) {
        return [=](INST *psInst) {
            psInst->u.psPredCombine->eCombineOp = eOp;
            psInst->u.psPredCombine->uWord2 = uWord2;
        };
    };
    const struct {
        const char *pszName;
        std::function<std::string()> fnRun;
        const char *pszCheck;
    } asCases[] = {
        {"a predicate combination with predicate 1",
         [&] {
             return Bit(IPREDCOMBINE, {{T, 2}, {P, 1}}, P, Combine(1, 1));
         },
         "psIn->asArg[1].uNumber == 0"},
        {"a predicate combination by exclusive or",
         [&] {
             return Bit(IPREDCOMBINE, {{T, 2}, {P, 0}}, P, Combine(3, 1));
         },
         "a predicate combination of an unknown operation"},
        {"a predicate combination of test 3",
         [&] {
             // Tests 1 and 2 are accepted in the opcode test; 3 is the first value past them.
             return Bit(IPREDCOMBINE, {{T, 2}, {P, 0}}, P, Combine(1, 3));
         },
         "a predicate combination of an unknown test"},
        {"an element starting at byte 4",
         [&] {
             // A word has bytes 0 to 3, so 4 is the first start that is out of range.
             return Bit(IELEMMOV, {{T, 2}, {T, 3}}, T,
                        [](INST *psInst) { psInst->u.psElemMov->uElemStartInBytes = 4; });
         },
         "uElemStartInBytes < sizeof(uint32_t)"},
    };
    for (const auto &sCase : asCases) {
        std::string sGot = sCase.fnRun();
        EXPECT_NE(sGot.find(sCase.pszCheck), std::string::npos) << sCase.pszName << ": " << sGot;
    }
}

/* The hardware-code interpreter runs what the assembler makes: a short program of float and bit
 * operations over two instances gives what the operations compute. */
TEST_F(AssembleBitTest, TheInterpreterRunsAssembledRecords)
{
    std::vector<uint32_t> auCode;
    // Assembles one instruction and adds its words to the end of auCode, so the order of the calls
    // is the order of the program. The lambda must return nothing, because the ASSERT macros leave
    // it with a plain return.
    auto Append = [&](uint32_t eOpcode, uint32_t uDest, std::vector<uint32_t> auTemps) {
        INST *psInst = NewInst(eOpcode);
        Do([&] {
            // The end instruction has no result, so no destination is set for it.
            if (eOpcode != IEND)
                SetDest(psState, psInst, 0, T, uDest);
            for (uint32_t u = 0; u < auTemps.size(); u++)
                SetSrc(psState, psInst, u, T, auTemps[u]);
        });
        HW_INST sHw{};
        sHw.psIn = psInst;
        ASSERT_EQ(f.Run([&] { AssembleInst(psState, nullptr, psInst, &sHw); }), UF_OK)
            << f.alloc.printed;
        uint32_t auWords[ISA_MAX_INST_WORDS] = {}, uError = 0;
        uint32_t uCount = EncodeHwInst(&sHw, auWords, &uError);
        ASSERT_NE(uCount, ISA_ENCODE_FAILED) << uError;
        // Only the first uCount words belong to this instruction; the rest of the array is padding
        // that must not enter the program.
        auCode.insert(auCode.end(), auWords, auWords + uCount);
    };
    // Temporaries 2, 3 and 9 are the inputs, set per instance below. Later instructions read
    // earlier results: T1 feeds the multiply and the multiply-add, T5 the move and T7 the bit
    // move, so the order matters.
    Append(IFADD, 1, {2, 3});
    Append(IFMUL, 4, {1, 2});
    Append(IFMAD, 5, {1, 2, 3});
    Append(IMOV, 6, {5});
    Append(IXOR, 7, {2, 3});
    Append(ISHR, 8, {2, 9});
    Append(IMOV_BIT, 10, {7});
    Append(IEND, 0, {});

    HwInterpreter sHw(2);
    // The code names hardware constants by number. The interpreter asks here for their values,
    // which come from the same compiler state the assembler used.
    sHw.fnHardwareConstant = [&](uint32_t uConst) {
        uint32_t uValue = 0;
        Do([&] { uValue = GetHardwareConstantValue(psState, uConst); });
        return uValue;
    };
    // Instance 0 gives sums easy to follow: 1.5 + 0.75 = 2.25, times 1.5 is 3.375, plus 0.75 is
    // 4.125. In instance 1 the value to be shifted is negative, so its top bit is set and a
    // logical shift differs from an arithmetic one.
    const float afA[2] = {1.5f, -3.25f}, afB[2] = {0.75f, 1e10f};
    for (uint32_t u = 0; u < 2; u++) {
        sHw.instances[u].temps[2] = HwBits(afA[u]);
        sHw.instances[u].temps[3] = HwBits(afB[u]);
        // The shift amounts differ, 3 and 4, so an instance that used the other's registers would
        // give a wrong T8.
        sHw.instances[u].temps[9] = 3 + u;
    }
    try {
        sHw.Run(auCode);
    } catch (const std::exception &e) {
        // Turns an exception from the interpreter into a test failure that shows its message, and
        // leaves before the results are read.
        FAIL() << e.what();
    }
    for (uint32_t u = 0; u < 2; u++) {
        SCOPED_TRACE("instance " + std::to_string(u));
        std::map<uint32_t, uint32_t> &asT = sHw.instances[u].temps;
        float fSum = afA[u] + afB[u], fProduct = fSum * afA[u];
        float fMad = fSum * afA[u] + afB[u];
        EXPECT_EQ(asT[1], HwBits(fSum));
        EXPECT_EQ(asT[4], HwBits(fProduct));
        EXPECT_EQ(asT[5], HwBits(fMad));
        EXPECT_EQ(asT[6], asT[5]);
        EXPECT_EQ(asT[7], HwBits(afA[u]) ^ HwBits(afB[u]));
        // The shift is on unsigned bits, so zeros come in at the top: 0x3FC00000 >> 3 is
        // 0x07F80000, and for -3.25f 0xC0500000 >> 4 is 0x0C050000.
        EXPECT_EQ(asT[8], HwBits(afA[u]) >> (3 + u));
        EXPECT_EQ(asT[10], asT[7]);
        EXPECT_TRUE(sHw.instances[u].bEnded);
    }
}

/* The instances run an instruction together: a move writing a slot register and, as its second
 * result, copying that register's old value reads the old value in every instance, not the one
 * an instance before it wrote. */
TEST_F(AssembleBitTest, TheInterpreterReadsSlotRegistersAsTheyWereBeforeTheInstruction)
{
    const uint32_t S = QLU_REGTYPE_SLOT, I = QLU_REGTYPE_INTERNAL;
    std::vector<uint32_t> auCode;
    auto Append = [&](INST *psInst) {
        HW_INST sHw{};
        sHw.psIn = psInst;
        ASSERT_EQ(f.Run([&] { AssembleInst(psState, nullptr, psInst, &sHw); }), UF_OK)
            << f.alloc.printed;
        uint32_t auWords[ISA_MAX_INST_WORDS] = {}, uError = 0;
        uint32_t uCount = EncodeHwInst(&sHw, auWords, &uError);
        ASSERT_NE(uCount, ISA_ENCODE_FAILED) << uError;
        auCode.insert(auCode.end(), auWords, auWords + uCount);
    };
    /* s0 = s1 and i0 = s0, then t1 = i0 for a look at it. */
    INST *psPair = NewInst(IFOP);
    Do([&] {
        // The second destination has to exist before destination 1 is set below.
        SetOpcodeAndDestCount(psState, psPair, IFOP, 2);
        // Marks every source unused first, so that only the two set next take part in the move.
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psPair); uArg++)
            SetSrcUnused(psState, psPair, uArg);
        // Source 2 supplies the first result and source 0 the second: s1 goes to s0, and the old
        // s0 goes to i0.
        SetSrc(psState, psPair, 2, S, 1);
        SetSrc(psState, psPair, 0, S, 0);
        SetDest(psState, psPair, 0, S, 0);
        SetDest(psState, psPair, 1, I, 0);
        for (FOP_SOURCE &sSrc : psPair->u.psFOP->asSrcMod)
            sSrc.sMod.eFmt = FLOAT_FMT_F32;
        SetFOPTwoDestMove(psState, psPair, 0);
    });
    Append(psPair);
    // The check at the end reads temporaries, so the copy in i0 is moved to T1, where each
    // instance has its own.
    INST *psLook = NewInst(IMOV);
    Do([&] {
        SetDest(psState, psLook, 0, T, 1);
        SetSrc(psState, psLook, 0, I, 0);
    });
    Append(psLook);
    Append(NewInst(IEND));

    HwInterpreter sHw(2);
    // Slot registers belong to the interpreter as a whole and temporaries to each instance, so a
    // write by one instance could be seen by the next.
    sHw.slots[0] = 5;
    sHw.slots[1] = 7;
    try {
        sHw.Run(auCode);
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    // Both instances must see 5. If instance 0 wrote s0 before instance 1 read it, instance 1
    // would copy 7 instead.
    EXPECT_EQ(sHw.slots[0], 7u);
    for (uint32_t u = 0; u < 2; u++)
        EXPECT_EQ(sHw.instances[u].temps[1], 5u) << "instance " << u;
}

} // namespace
