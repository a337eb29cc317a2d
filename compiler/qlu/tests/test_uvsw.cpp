/*
 * Vertex-output writes placed on small programs: after the definition in
 * straight code, once per path for a PHI of two branch values, at the end
 * for a value computed in a loop, nowhere for an output never written, and
 * before or after the emits of a geometry program.
 */
#include <string>
#include <vector>

#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "frontend/icvt.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "liveness_fixture.h"
#include "regalloc/regalloc.h"

namespace {

const uint32_t HW_VERTEX_OUTPUT = 7u;

template <uint32_t SHADER_TYPE> class UvswBase : public LivenessTest {
protected:
    uint32_t ShaderType() const override { return SHADER_TYPE; }

    /* uCount outputs in consecutive temporaries, bound to the vertex-output registers. */
    std::vector<ARG> Outputs(uint32_t uCount)
    {
        std::vector<ARG> asOut;
        Do([&] {
            VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
            uint32_t uFirst = GetNextTempRegisters(psState, uCount);
            psVS->uVertexShaderOutputRegCount = uCount;
            psVS->uFirstOutputTemp = uFirst;
            if (SHADER_TYPE != QLU_SHADERTYPE_GEOMETRY)
                psVS->psVSOut = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                                HW_VERTEX_OUTPUT, 0, uCount, uFirst, QLU_UNDEF, 0);
            for (uint32_t u = 0; u < uCount; u++)
                asOut.push_back(MakeArg(psState, QLU_REGTYPE_TEMP, uFirst + u));
        });
        return asOut;
    }

    UF_ERR Run()
    {
        psFunc->pchDesc = "MAIN";
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        return f.Run([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            ComputeLoopInfo(psState, &psFunc->sCfg);
            if (SHADER_TYPE == QLU_SHADERTYPE_GEOMETRY)
                ConvertGeometryShaderOutputs(psState);
            else
                ConvertVertexShaderOutputs(psState);
        });
    }

    /* The writes in program order: block, the instruction before each, its value and element. */
    struct WRITE {
        CODEBLOCK *psBlock;
        INST *psAfter;
        ARG sValue;
        uint32_t uElement;
        INST *psWrite;
    };
    std::vector<WRITE> Writes()
    {
        std::vector<WRITE> v;
        for (INST *psInst : Insts())
            if (psInst->eOpcode == IUVSW_WRITE)
                v.push_back({psInst->psBlock, GetPrevInst(psInst), psInst->asArg[0],
                             psInst->asArg[1].uNumber, psInst});
        return v;
    }
};

class UvswTest : public UvswBase<QLU_SHADERTYPE_VERTEX> {};

TEST_F(UvswTest, StraightCodeWritesRightAfterEachDefinition)
{
    Shape({{1}, {}});
    std::vector<ARG> asOut = Outputs(4);
    ARG sA = Temp(), sPred;
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    INST *psAdd = Emit(psBlock, IFADD, asOut[0], {sA, Imm(0x3F800000)});
    INST *psMove = Emit(psBlock, IMOV, asOut[1], {sA});
    INST *psPredMove = PlaceCopy(asOut[3], Imm(7), &sPred);
    Emit(psBlock, IUNINIT, asOut[2], {});
    ASSERT_EQ(Run(), UF_OK) << f.alloc.printed;
    std::vector<WRITE> v = Writes();
    ASSERT_EQ(v.size(), 3u) << "the output defined by IUNINIT is not written\n" << Dump();
    EXPECT_EQ(v[0].psAfter, psAdd);
    EXPECT_TRUE(EqualArgs(&v[0].sValue, &asOut[0]));
    EXPECT_EQ(v[0].uElement, 0u);
    /* A move's source is written, and the move, read by nothing else, goes. */
    EXPECT_TRUE(EqualArgs(&v[1].sValue, &sA));
    for (INST *psLeft : Insts())
        EXPECT_TRUE(psLeft != psMove && psLeft != psPredMove) << Dump();
    EXPECT_EQ(v[1].uElement, 1u);
    /* A predicated move without an old value: its source under its predicate. */
    EXPECT_EQ(v[2].sValue.uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(v[2].psWrite->sPredSrc.uNumber, sPred.uNumber);
    EXPECT_EQ(psState->sShader.psVS->psVSOut, nullptr);
}

/* A PHI of two branch values: one write on each side, after each value's definition. */
TEST_F(UvswTest, PhiOfTwoBranchValuesWritesOnEachPath)
{
    Shape({{1, 2}, {3}, {3}, {}});
    std::vector<ARG> asOut = Outputs(1);
    ARG sX = Temp(), sY = Temp(), sA = Temp();
    INST *psX = Emit(apsBlocks[1], IFADD, sX, {sA, sA});
    INST *psY = Emit(apsBlocks[2], IFMUL, sY, {sA, sA});
    CODEBLOCK *psJoin = apsBlocks[3];
    Do([&] {
        INST *psPhi = InsertPhiInst(psState, psJoin, nullptr, &asOut[0]);
        SetArgumentCount(psState, psPhi, 2);
        for (uint32_t uPred = 0; uPred < 2; uPred++) {
            ARG sArg = psJoin->asPreds[uPred].psDest == apsBlocks[1] ? sX : sY;
            SetSrcFromArg(psState, psPhi, uPred, &sArg);
        }
    });
    ASSERT_EQ(Run(), UF_OK) << f.alloc.printed;
    std::vector<WRITE> v = Writes();
    ASSERT_EQ(v.size(), 2u) << Dump();
    for (const WRITE &w : v) {
        bool bX = w.psAfter == psX;
        EXPECT_TRUE(bX || w.psAfter == psY) << Dump();
        EXPECT_TRUE(EqualArgs(&w.sValue, bX ? &sX : &sY));
    }
}

/* Both values of the PHI are computed before the branch: the write after the first cannot
 * stand for the second, so each path ends with its own value written. */
TEST_F(UvswTest, PhiOfTwoValuesComputedBeforeTheBranchWritesEachPathsValue)
{
    Shape({{1, 2}, {3}, {3}, {}});
    std::vector<ARG> asOut = Outputs(1);
    ARG sX = Temp(), sY = Temp(), sA = Temp();
    Emit(psBlock, IFADD, sX, {sA, sA});
    Emit(psBlock, IFMUL, sY, {sA, sA});
    /* Arms that are not empty, so that the clean-up keeps the blocks the paths are read in. */
    Emit(apsBlocks[1], IFADD, Temp(), {sA, sX});
    Emit(apsBlocks[2], IFADD, Temp(), {sA, sY});
    CODEBLOCK *psJoin = apsBlocks[3];
    Do([&] {
        INST *psPhi = InsertPhiInst(psState, psJoin, nullptr, &asOut[0]);
        SetArgumentCount(psState, psPhi, 2);
        for (uint32_t uPred = 0; uPred < 2; uPred++) {
            ARG sArg = psJoin->asPreds[uPred].psDest == apsBlocks[1] ? sX : sY;
            SetSrcFromArg(psState, psPhi, uPred, &sArg);
        }
    });
    ASSERT_EQ(Run(), UF_OK) << f.alloc.printed;
    std::vector<WRITE> v = Writes();
    /* The last write on the path through each arm, the blocks in path order. */
    for (uint32_t uArm = 1; uArm <= 2; uArm++) {
        const ARG *psLast = nullptr;
        for (CODEBLOCK *psOnPath : {apsBlocks[0], apsBlocks[uArm], apsBlocks[3]})
            for (const WRITE &w : v)
                if (w.psBlock == psOnPath)
                    psLast = &w.sValue;
        ASSERT_NE(psLast, nullptr) << Dump();
        EXPECT_TRUE(EqualArgs(psLast, uArm == 1 ? &sX : &sY)) << "arm " << uArm << "\n" << Dump();
    }
}

/* A value computed in a loop is written once, at the end of the program. */
TEST_F(UvswTest, ValueComputedInALoopIsWrittenAtTheEnd)
{
    Shape({{1}, {1, 2}, {}});
    std::vector<ARG> asOut = Outputs(1);
    ARG sA = Temp();
    Emit(apsBlocks[1], IFADD, asOut[0], {sA, sA});
    ASSERT_EQ(Run(), UF_OK) << f.alloc.printed;
    std::vector<WRITE> v = Writes();
    ASSERT_EQ(v.size(), 1u) << Dump();
    EXPECT_EQ(v[0].psBlock, psFunc->sCfg.psExit) << Dump();
}

TEST_F(UvswTest, AnOutputNeverWrittenHasNoWrite)
{
    Shape({{1}, {}});
    Outputs(2);
    ASSERT_EQ(Run(), UF_OK) << f.alloc.printed;
    EXPECT_TRUE(Writes().empty()) << Dump();
}

/* Outputs in a register array: each definition is followed by its write, an indexed store's
 * at its element plus the index, and the program's own read of an output goes to a shadow
 * array. */
TEST_F(UvswTest, ArrayOutputsAreWrittenAfterEachDefinition)
{
    Shape({{1}, {}});
    uint32_t uArray = 0;
    Do([&] {
        VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_OUTPUT, 0, QLU_REGTYPE_TEMP, 4);
        psVS->uOutputRegArrayIdx = uArray;
        psVS->uVertexShaderOutputRegCount = 4;
        psVS->psVSOut =
            AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, HW_VERTEX_OUTPUT, 0,
                            4, psState->apsVecArrayReg[uArray]->uBaseReg, uArray, 0);
    });
    auto Element = [&](uint32_t uOffset) {
        ARG sElement;
        Do([&] {
            sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
            sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
            sElement.uArrayOffset = uOffset;
        });
        return sElement;
    };
    ARG sA = Temp(), sIndex = Temp(), sRead = Temp();
    INST *psDef = Emit(psBlock, IMOV, Element(0), {sA});
    INST *psIdx = nullptr;
    Do([&] {
        ARG sElement = Element(1);
        psIdx =
            InsertIDXRWInst(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sElement, &sA, &sIndex);
    });
    INST *psUse = Emit(psBlock, IMOV, sRead, {Element(0)});
    Output(sRead);
    ASSERT_EQ(Run(), UF_OK) << f.alloc.printed;
    std::vector<WRITE> v = Writes();
    ASSERT_EQ(v.size(), 2u) << Dump();
    EXPECT_EQ(v[0].psAfter, psDef) << Dump();
    EXPECT_EQ(v[0].uElement, 0u);
    /* The indexed store's write takes index + 1 as its offset. */
    INST *psOffset = v[1].psAfter;
    ASSERT_NE(psOffset, nullptr);
    EXPECT_EQ(psOffset->eOpcode, (uint32_t)IUADD16) << Dump();
    EXPECT_EQ(GetPrevInst(psOffset), psIdx);
    EXPECT_TRUE(EqualArgs(&psOffset->asArg[0], &sIndex));
    EXPECT_TRUE(EqualArgs(&v[1].psWrite->asArg[1], &psOffset->asDest[0]));
    /* The read goes to the shadow array, which the definitions also write. */
    EXPECT_EQ(psUse->asArg[0].uType, (uint32_t)QLU_REGTYPE_REGARRAY);
    EXPECT_NE(psUse->asArg[0].uNumber, uArray);
    EXPECT_EQ(psDef->asDest[0].uNumber, psUse->asArg[0].uNumber);
    EXPECT_EQ(psState->apsVecArrayReg[uArray]->uRegType, HW_VERTEX_OUTPUT);
}

class UvswGeometryTest : public UvswBase<QLU_SHADERTYPE_GEOMETRY> {
protected:
    INST *Emit(const std::vector<ARG> &asOutputs)
    {
        INST *psEmit = Place(IEMIT);
        Do([&] {
            SetArgumentCount(psState, psEmit, (uint32_t)asOutputs.size() + 1);
            SetSrc(psState, psEmit, 0, QLU_REGTYPE_IMMEDIATE, 0);
            for (uint32_t u = 0; u < asOutputs.size(); u++)
                SetSrcFromArg(psState, psEmit, u + 1, &asOutputs[u]);
            psEmit->u.psEmit->eOperation = 1;
            psEmit->u.psEmit->uStream = 2;
        });
        return psEmit;
    }
};

/* The second vertex's outputs are written after their definitions when those follow the first
 * emit, else just before the second emit. */
TEST_F(UvswGeometryTest, WritesGoBeforeEachEmitOrAfterALaterDefinition)
{
    Shape({{1}, {}});
    Outputs(2);
    ARG sA = Temp(), sB = Temp(), sC = Temp();
    LivenessTest::Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
    INST *psDefB = LivenessTest::Emit(psBlock, IFADD, sB, {Imm(1), Imm(2)});
    INST *psFirst = Emit({sA, sB});
    INST *psDefC = LivenessTest::Emit(psBlock, IFMUL, sC, {sA, sA});
    INST *psSecond = Emit({sA, sC});
    ASSERT_EQ(Run(), UF_OK) << f.alloc.printed;
    std::vector<WRITE> v = Writes();
    ASSERT_EQ(v.size(), 4u) << Dump();
    /* First vertex: both defined before it, with no earlier emit: after each definition. */
    EXPECT_EQ(v[1].psAfter, psDefB) << Dump();
    /* Second vertex: sA precedes the first emit, so it is written just before the second;
     * sC follows the first emit and is written right after its definition. */
    bool bSawC = false, bSawA = false;
    for (const WRITE &w : v) {
        EXPECT_EQ(w.psWrite->u.psFlagWord->uWord, 2u) << "the emit's stream";
        if (EqualArgs(&w.sValue, &sC)) {
            EXPECT_EQ(w.psAfter, psDefC);
            bSawC = true;
        }
        if (EqualArgs(&w.sValue, &sA) && GetNextInst(w.psWrite) == psSecond)
            bSawA = true;
    }
    EXPECT_TRUE(bSawC && bSawA) << Dump();
    (void)psFirst;
    /* Every emit now reads and writes the whole output array. */
    EXPECT_EQ(GetArgumentCount(psSecond), 2u);
    EXPECT_EQ(psSecond->asArg[1].uType, (uint32_t)QLU_REGTYPE_REGARRAY);
    EXPECT_EQ(psSecond->asArg[1].uArrayOffset, 1u);
}

} // namespace
