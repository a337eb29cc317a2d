/*
 * Assembly checked where the hardware finds the fields: each record is
 * encoded and read back through the decoder written from the hardware's bit
 * tables. The vertex-producing stages' writes (emits and program ends,
 * vertex-output and tessellation writes) and the bit pipeline's logical
 * operations and shifts.
 */
#include <cstdio>
#include <functional>
#include <string>

#include "backend/asm.h"
#include "backend/hwfence.h"
#include "hwinst_fixture.h"
#include "inst_fixture.h"
#include "ir/insttab.h"
#include "isa_decoder.h"
#include "opt/regpack.h"

namespace {

using namespace hwinst_test;

const uint32_t T = QLU_REGTYPE_HWTEMP, SH = QLU_REGTYPE_SHARED;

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
        psInst->sSetFence.eKind = INST_FENCE_DESCHED;
        return psInst;
    }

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
        HW_INST sHw{};
        sHw.psIn = psInst;
        if (f.Run([&] { AssembleInst(psState, nullptr, psInst, &sHw); }) != UF_OK)
            return "refused: " + f.alloc.printed;
        uint32_t auWords[ISA_MAX_INST_WORDS] = {}, uError = 0;
        uint32_t uCount = EncodeHwInst(&sHw, auWords, &uError);
        if (uCount == ISA_ENCODE_FAILED)
            return "encoding failed: " + std::to_string(uError);
        if (!Decode(auWords, uCount, psBack))
            return "no decoding";
        if (psBack->uInstType != eKind)
            return "kind " + std::to_string(psBack->uInstType);
        return "";
    }

    static std::string Reg(const ISA_REGISTER &r)
    {
        return r.eBank == ISA_REGISTER_BANK_NONE
                   ? std::string("-")
                   : std::to_string(r.eBank) + ":" + std::to_string(r.uOffset);
    }

    /* The feedback fields as the hardware reads them. */
    std::string AssembleAndDecode(INST *psInst)
    {
        ISA_INST sBack{};
        std::string sError = AssembleEncodeDecode(psInst, ISA_FEEDBACK, &sBack);
        if (!sError.empty())
            return sError;
        const ISA_INST_FEEDBACK &s = sBack.u.sFEEDBACKInst;
        return "op" + std::to_string(s.OP) + " exec" + std::to_string(s.EXEC_COND) + " c" +
               std::to_string(s.CTRL0) + "/" + std::to_string(s.CTRL1) + " s0=" + Reg(s.SRC0_REG) +
               " s1=" + Reg(s.SRC1_REG) + " s2=" + Reg(s.SRC2_REG);
    }

    struct Case {
        const char *pszName;
        uint32_t eShaderType;
        std::function<INST *()> fnBuild;
        const char *pszExpected; /* the decoded fields, or the text of the refusing check */
    };
    void ExpectAll(const std::vector<Case> &asCases)
    {
        for (const Case &sCase : asCases) {
            SCOPED_TRACE(sCase.pszName);
            f.params.eShaderType = sCase.eShaderType;
            std::string sGot = AssembleAndDecode(sCase.fnBuild());
            if (sGot.rfind("refused: ", 0) == 0)
                EXPECT_NE(sGot.find(sCase.pszExpected), std::string::npos) << sGot;
            else
                EXPECT_EQ(sGot, sCase.pszExpected);
        }
        f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    }
};

const uint32_t GS = QLU_SHADERTYPE_GEOMETRY, VS = QLU_SHADERTYPE_VERTEX, DS = QLU_SHADERTYPE_DOMAIN,
               HS = QLU_SHADERTYPE_HULL;

TEST_F(AssembleDecodedTest, EmitsAndProgramEnds)
{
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
    psState->uCompilerFlags |= UF_REDIRECTVSOUTPUTS;
    ExpectAll({{"redirected", VS, [&] { return Emit(5); },
                "(psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) == 0"}});
}

TEST_F(AssembleDecodedTest, VertexOutputAndTessellationWrites)
{
    auto VertexWrite = [&](bool bLast, uint32_t uStream) {
        INST *psInst = Write(IUVSW_WRITE, 5, 12);
        psInst->u.psFlagWord->bFlag = bLast;
        psInst->u.psFlagWord->uWord = uStream;
        return psInst;
    };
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
TEST_F(AssembleDecodedTest, LogicalOperationsAndShifts)
{
    uint32_t uZero = FindHardwareConstant(psState, 0), uSeven = FindHardwareConstant(psState, 7);
    ASSERT_NE(uZero, QLU_UNDEF);
    ASSERT_NE(uSeven, QLU_UNDEF);
    auto Bit = [&](uint32_t eOpcode, std::vector<uint32_t> auTemps) {
        INST *psInst = NewInst(eOpcode);
        Do([&] {
            SetDest(psState, psInst, 0, T, 1);
            for (uint32_t u = 0; u < auTemps.size(); u++)
                SetSrc(psState, psInst, u, T, auTemps[u]);
        });
        ISA_INST sBack{};
        std::string sError = AssembleEncodeDecode(psInst, ISA_BIT, &sBack);
        if (!sError.empty())
            return sError;
        const ISA_INST_BIT &s = sBack.u.sBITInst;
        auto Slot = [&](const ISA_REGISTER &r) {
            return r.eBank == ISA_REGISTER_BANK_SPECIAL_CONST && r.uOffset == uZero    ? "0"
                   : r.eBank == ISA_REGISTER_BANK_SPECIAL_CONST && r.uOffset == uSeven ? "7"
                                                                                       : Reg(r);
        };
        char acLut[16];
        std::snprintf(acLut, sizeof(acLut), "%#x", s.LUT);
        return "d" + Reg(s.DST0_REG) + "," + Reg(s.DST1_REG) + " s " + Slot(s.SRC0_REG) + " " +
               Slot(s.SRC1_REG) + " " + Slot(s.SRC2_REG) + " " + Slot(s.SRC3_REG) + " c " +
               std::to_string(s.CTRL0) + std::to_string(s.CTRL1) + std::to_string(s.CTRL2) +
               std::to_string(s.CTRL4) + std::to_string(s.CTRL5) + std::to_string(s.CTRL6) +
               " lut " + acLut + " sh" + std::to_string(s.CTRL9) + " exec" +
               std::to_string(s.EXEC_COND);
    };
    const struct {
        uint32_t eOpcode;
        std::vector<uint32_t> auTemps;
        const char *pszExpected;
    } asCases[] = {
        {IAND, {2, 3}, "d4:1,- s 4:2 4:3 0 0 c 001230 lut 0x8888 sh0 exec1"},
        {IXOR, {2, 3}, "d4:1,- s 4:2 4:3 0 0 c 001230 lut 0x6666 sh0 exec1"},
        {IOR, {2, 3}, "d4:1,- s 4:2 4:3 0 0 c 001230 lut 0xeeee sh0 exec1"},
        {INAND, {2, 3}, "d4:1,- s 4:2 4:3 0 0 c 001230 lut 0x7777 sh0 exec1"},
        {INOR, {2, 3}, "d4:1,- s 4:2 4:3 0 0 c 001230 lut 0x1111 sh0 exec1"},
        {IXNOR, {2, 3}, "d4:1,- s 4:2 4:3 0 0 c 001230 lut 0x9999 sh0 exec1"},
        {INOT, {2}, "d4:1,- s 4:2 0 0 0 c 001230 lut 0x5555 sh0 exec1"},
        /* the count goes to slot 0, the value to slot 1 */
        {ISHL, {2, 3}, "d4:1,- s 4:3 4:2 0 0 c 041030 lut 0xaaaa sh1 exec1"},
        {ISHR, {2, 3}, "d4:1,- s 4:3 4:2 0 0 c 041030 lut 0xaaaa sh2 exec1"},
        {IASR, {2, 3}, "d4:1,- s 4:3 4:2 0 0 c 041030 lut 0xaaaa sh3 exec1"},
        {IASR16, {2, 3}, "d4:1,- s 4:3 4:2 0 0 c 041030 lut 0xaaaa sh4 exec1"},
        {IASR8, {2, 3}, "d4:1,- s 4:3 4:2 7 0 c 841030 lut 0xaaaa sh5 exec1"},
        {IASRMLB, {2, 3, 5}, "d4:1,- s 4:5 4:2 4:3 0 c 841030 lut 0xaaaa sh5 exec1"},
        {IROL32, {2, 3}, "d4:1,- s 4:3 4:2 0 0 c 041030 lut 0xaaaa sh6 exec1"},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(Bit(sCase.eOpcode, sCase.auTemps), sCase.pszExpected)
            << "opcode " << sCase.eOpcode;
}

} // namespace
