/*
 * Tessellation state: where the factors live, and the domain location a
 * domain program computes at its start, evaluated on input values.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "case_name.h"
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_fixture.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"
#include "uniflex_builder.h"

using namespace uf;

namespace {

// Builds a descriptor whose factor locations are component numbers, register * 4 + channel: the
// outer factors are at 4 to 7 and the inner ones at 8 and 9. All six are filled in whatever the
// domain, and the remaining fields are zero.
UNIFLEX_TESS_DESC Desc(uint32_t eDomain)
{
    UNIFLEX_TESS_DESC s{};
    s.eDomain = eDomain;
    for (uint32_t u = 0; u < 4; u++)
        s.auOuterFactorLocation[u] = 4 + u; /* o1.xyzw */
    s.auInnerFactorLocation[0] = 8;
    s.auInnerFactorLocation[1] = 9; /* o2.xy */
    return s;
}

class HullTessTest : public InstTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_HULL; }
};

// The lookup turns register and channel into a component number and searches the descriptor's
// locations for it. o2.y is 2 * 4 + 1 = 9, inner factor 1, which follows the four outer factors
// and so has temporary uFirst + 5. o2.z (10) and o0.x (0) hold no factor and give QLU_UNDEF.
TEST_F(HullTessTest, FactorsAreFoundByTheirComponentLocation)
{
    UNIFLEX_TESS_DESC sDesc = Desc(UNIFLEX_TESS_DOMAIN_QUAD);
    // The descriptor has to be in place before InitTessState, which sets up the factor temporaries
    // from it.
    f.params.psTessDesc = &sDesc;
    Do([&] { InitTessState(psState); });
    const TESS_STATE *psTess = psState->sShader.psTess;
    uint32_t uFirst = psTess->auTessFactorTemp[0];
    // The expected numbers below are offsets from this one, so they mean something only if
    // temporaries were allocated.
    ASSERT_NE(uFirst, QLU_UNDEF);
    const struct {
        uint32_t uReg, uChan, uExpected;
    } asCases[] = {{1, 0, uFirst},
                   {1, 3, uFirst + 3},
                   {2, 1, uFirst + 5},
                   {2, 2, QLU_UNDEF},
                   {0, 0, QLU_UNDEF}};
    for (const auto &c : asCases) {
        uint32_t uTemp = 0;
        Do([&] { uTemp = FindTessFactorTemp(psState, c.uReg, c.uChan); });
        EXPECT_EQ(uTemp, c.uExpected) << c.uReg << "." << c.uChan;
    }
    /* A factor read converts to a move from its temporary. */
    UNIFLEX_REGISTER sInner1 = Src(UFREG_TYPE_OUTPUT, 2, "yyyy");
    ARG sArg;
    // The access writes its result operand into sArg. The move it emits must copy the factor's
    // temporary into exactly that operand.
    Do([&] {
        FUNC *psFunc = AllocFunction(psState, "TEST");
        CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
        psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
        AccessTessFactorTemp(psState, psBlock, &sArg, &sInner1, 1, true);
        INST *psMove = GetLastInst(psBlock);
        EXPECT_EQ(psMove->eOpcode, IFMOV);
        EXPECT_EQ(psMove->asArg[0].uNumber, uFirst + 5);
        EXPECT_EQ(psMove->asDest[0].uNumber, sArg.uNumber);
    });
}

/* The fence that closes a hull program orders all of its control-point and
 * patch-constant accesses before the program ends. */
TEST_F(HullTessTest, PatchDataFenceOrdersBothPatchBuffers)
{
    // The fence produces no value; its whole effect lies in the memory dependences attached to it,
    // and these are what the test reads.
    INST *psFence = nullptr;
    Do([&] {
        FUNC *psFunc = AllocFunction(psState, "TEST");
        CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
        EmitHullPatchDataFence(psState, psBlock);
        psFence = GetLastInst(psBlock);
    });
    ASSERT_NE(psFence, nullptr);
    EXPECT_EQ(psFence->eOpcode, IIDF);
    EXPECT_EQ(psFence->uDestCount, 0u);
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psFence);
    // Both dependences are expected in this order. MEMDEP_WHOLE_BUFFER instead of a single index
    // makes the fence cover accesses anywhere in the buffer.
    ASSERT_TRUE(psDeps != nullptr && psDeps->uCount == 2);
    const uint32_t aeType[2] = {6, LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT};
    for (uint32_t u = 0; u < 2; u++) {
        EXPECT_EQ(psDeps->asBuffers[u].eBufferType, aeType[u]);
        EXPECT_EQ(psDeps->asBuffers[u].uIndex, MEMDEP_WHOLE_BUFFER);
    }
}

TEST_F(HullTessTest, FactorsInPatchMemoryHaveNoTemporaries)
{
    UNIFLEX_TESS_DESC sDesc = Desc(UNIFLEX_TESS_DOMAIN_TRIANGLE);
    f.params.psTessDesc = &sDesc;
    // Must be set before InitTessState, which then allocates no factor temporaries. o1.x is a
    // valid factor location, so the QLU_UNDEF below comes from the flag and not from a failed
    // match.
    psState->uFlags |= QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY;
    uint32_t uTemp = 0;
    Do([&] {
        InitTessState(psState);
        uTemp = FindTessFactorTemp(psState, 1, 0);
    });
    EXPECT_EQ(uTemp, QLU_UNDEF);
}

class DomainTessTest : public InstTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_DOMAIN; }
};

/* u and v come from the domain inputs; w is 1 - u - v for triangles, else 0. */
TEST_P(DomainTessTest, DomainLocationIsComputedAtTheStart)
{
    // An empty main program is converted, so the code in the entry block comes from the conversion
    // itself. A small evaluator then follows the values through that block.
    UNIFLEX_TESS_DESC sDesc = Desc(GetParam());
    f.params.psTessDesc = &sDesc;
    // The program is converted from its input form here, so the state must not claim that
    // intermediate code exists already.
    psState->uFlags &= ~QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
    psState->uTotalLines = QLU_UNDEF;
    UfProgram p;
    p.Main();
    p.Add(UFOP_RET);
    ASSERT_EQ(f.Run([&] { ConvertUniflexProgram(p.First(), psState); }), UF_OK) << f.alloc.printed;
    const TESS_STATE *psTess = psState->sShader.psVS->psTess;
    // Nothing in the test sets this flag: converting a domain program has to turn it on.
    EXPECT_NE(psState->uFlags & QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY, 0u);
    // Values by temporary number. Only the two domain inputs are known at the start, and the loop
    // adds the results of IMOV and IFADD.
    std::map<uint32_t, float> aValue;
    const float fU = 0.25f, fV = 0.5f;
    aValue[psTess->apsDomainLocationInput[0]->auVRegNum[0]] = fU;
    aValue[psTess->apsDomainLocationInput[1]->auVRegNum[0]] = fV;
    CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
    for (INST *ps = GetFirstInst(psEntry); ps != nullptr; ps = GetNextInst(ps)) {
        // Reads an operand. Immediates hold the bits of a float and are copied, not converted. A
        // temporary without a known value reads as NaN, which spreads through the additions and
        // fails the final comparison. Negation is looked up for IFADD only, which is how 1 - u - v
        // is expressed with additions.
        auto V = [&](uint32_t uArg) {
            const ARG &s = ps->asArg[uArg];
            float fValue;
            if (s.uType == QLU_REGTYPE_IMMEDIATE)
                std::memcpy(&fValue, &s.uNumber, sizeof(fValue));
            else
                fValue = aValue.count(s.uNumber) != 0 ? aValue[s.uNumber] : NAN;
            SOURCE_MODIFIER *psMod =
                ps->eOpcode == IFADD ? GetSourceModifier(psState, ps, uArg) : nullptr;
            return psMod != nullptr && psMod->bNegate ? -fValue : fValue;
        };
        // Other opcodes are passed over, so a location that depended on one would stay unknown or
        // NaN.
        if (ps->eOpcode == IMOV)
            aValue[ps->asDest[0].uNumber] = V(0);
        else if (ps->eOpcode == IFADD)
            aValue[ps->asDest[0].uNumber] = V(0) + V(1);
    }
    EXPECT_FLOAT_EQ(aValue[psTess->auDomainLocationTemp[0]], fU);
    EXPECT_FLOAT_EQ(aValue[psTess->auDomainLocationTemp[1]], fV);
    // For the triangle 1 - 0.25 - 0.5 = 0.25. The quad and isoline domains have no third
    // coordinate and must get 0.
    EXPECT_FLOAT_EQ(aValue[psTess->auDomainLocationTemp[2]],
                    GetParam() == UNIFLEX_TESS_DOMAIN_TRIANGLE ? 1.0f - fU - fV : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Domains, DomainTessTest,
                         ::testing::Values(UNIFLEX_TESS_DOMAIN_TRIANGLE, UNIFLEX_TESS_DOMAIN_QUAD,
                                           UNIFLEX_TESS_DOMAIN_ISOLINE));

/*
 * Control-point addressing, evaluated: the emitted integer code runs over
 * given values of the tessellation constants, the patch input and the patch
 * base address, and the access it ends in reports the byte address (memory
 * form) or the patch-array element (local-memory form) it reaches.
 */
struct ControlPointCase {
    const char *pszName;
    uint32_t eShaderType;
    // Selects both the code emitted and the unit of uExpected: false ends in ILD or IST and counts
    // bytes, true ends in IIDXLOAD or IIDXSTORE and counts dword elements of the patch array.
    bool bLocalMemForm;
    uint32_t uOutputCPStride; /* QLU_UNDEF: from the tessellation constants */
    uint32_t uExpected;       /* byte offset from the patch base, or array element */
};

// Inputs of the evaluation. The values differ enough for a swapped or dropped term to change the
// result: the control point index in the patch array is 2 * 4 + 3 = 11, times a stride of 6 or 8.
const uint32_t CP_PATCH_INPUT = 2, CP_CONTROL_POINTS = 4, CP_CONST_STRIDE = 6;
// Layout of an input control point in patch memory, in dwords: point n starts at n * 5 + 1, so
// point 3 starts at dword 16, byte 64.
const uint32_t CP_SIZE = 5, CP_OFFSET = 1;
const uint32_t CP_NUMBER = 3, CP_ATTRIBUTE = 2, CP_CHANNEL = 1;
// The low word is 0xFFFFFFF0, so adding for example 76 (0x4C) gives 0x3C and a carry, and the high
// word has to go from 2 to 3.
const uint64_t CP_PATCH_BASE = 0x2FFFFFFF0ull; /* the add carries into the high word */

class ControlPointTest : public InstTest, public ::testing::WithParamInterface<ControlPointCase> {
protected:
    uint32_t ShaderType() const override { return GetParam().eShaderType; }

    void SetUp() override
    {
        // The base SetUp runs first because everything below needs its psState. The descriptor is
        // completed before InitTessState reads it, and the block is allocated last, ready for the
        // access under test.
        InstTest::SetUp();
        sDesc = Desc(UNIFLEX_TESS_DOMAIN_QUAD);
        sDesc.uRegisterBlockCount = 1;
        sDesc.uOutputControlPointStride = GetParam().uOutputCPStride;
        sDesc.uInputControlPointSize = CP_SIZE;
        sDesc.uInputControlPointOffset = CP_OFFSET;
        // The parameters keep this pointer, so the descriptor is a member that lives as long as
        // the fixture.
        f.params.psTessDesc = &sDesc;
        Do([&] {
            InitTessState(psState);
            FUNC *psFunc = AllocFunction(psState, "TEST");
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
            psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
        });
    }

    // Hull and domain programs keep their tessellation state in different places, and the
    // evaluator needs the temporaries of the right one.
    const TESS_STATE *Tess() const
    {
        return GetParam().eShaderType == QLU_SHADERTYPE_HULL ? psState->sShader.psTess
                                                             : psState->sShader.psVS->psTess;
    }

    /* Runs the block; returns what its last access reaches, and keeps what
     * every access reached in auReached. Moves carry known values. */
    uint64_t Run(CODEBLOCK *psRun = nullptr)
    {
        // Every run starts from a fresh copy of aKnown, so values computed by one run do not leak
        // into the next. The patch input and the two halves of the base address are then set on
        // top.
        std::map<uint32_t, uint32_t> aValue = aKnown;
        auReached.clear();
        aValue[Tess()->uInputRegTemp] = CP_PATCH_INPUT;
        aValue[Tess()->auPatchBaseAddrTemp[0]] = (uint32_t)CP_PATCH_BASE;
        aValue[Tess()->auPatchBaseAddrTemp[1]] = (uint32_t)(CP_PATCH_BASE >> 32);
        // Tessellation constants by the position the code loads them from: 3 is the output stride
        // and 4 the number of control points. Loading any other position throws from at().
        const std::map<uint32_t, uint32_t> aConst = {{3, CP_CONST_STRIDE}, {4, CP_CONTROL_POINTS}};
        // Stays at all ones if the block contains no access, a value no case expects.
        uint64_t uReached = ~0ull;
        for (INST *ps = GetFirstInst(psRun != nullptr ? psRun : psBlock); ps != nullptr;
             ps = GetNextInst(ps)) {
            // Reads an integer operand. A temporary that was never written is reported but the
            // evaluation goes on with 0, so one missing value shows up along with the address it
            // leads to.
            auto V = [&](uint32_t uArg) -> uint32_t {
                const ARG &s = ps->asArg[uArg];
                if (s.uType == QLU_REGTYPE_IMMEDIATE)
                    return s.uNumber;
                EXPECT_EQ(s.uType, QLU_REGTYPE_TEMP) << "opcode " << ps->eOpcode;
                EXPECT_EQ(aValue.count(s.uNumber), 1u) << "temporary " << s.uNumber;
                return aValue[s.uNumber];
            };
            // Stores have no destination; QLU_UNDEF only fills the variable and is not used as a
            // key for them.
            uint32_t uDest = ps->uDestCount != 0 ? ps->asDest[0].uNumber : QLU_UNDEF;
            switch (ps->eOpcode) {
            case IUADD32:
                aValue[uDest] = V(0) + V(1);
                break;
            case IUMUL32:
                aValue[uDest] = V(0) * V(1);
                break;
            case IUMAD32:
                aValue[uDest] = V(0) * V(1) + V(2);
                break;
            case ISHR:
                aValue[uDest] = V(0) >> V(1);
                break;
            // An explicitly uninitialised temporary counts as known, so reading it later is not
            // reported as a missing value.
            case IUNINIT:
                aValue[uDest] = 0;
                break;
            case IMOV:
            case IFMOV:
                /* Values the test does not follow (stored data) stay unknown. */
                if (ps->asArg[0].uType != QLU_REGTYPE_TEMP || aValue.count(ps->asArg[0].uNumber))
                    aValue[uDest] = V(0);
                break;
            case ILOADCONST:
                EXPECT_EQ(V(0), UF_CONSTBUFFERID_TESSELLATION);
                aValue[uDest] = aConst.at(V(1));
                break;
            // Adds a 32-bit value (source 2) to a 64-bit one held in sources 0 (low) and 1 (high).
            // The sum is formed in 64 bits and split over two destinations, so the carry from
            // CP_PATCH_BASE arrives in the high word.
            case IUADD6432: {
                uint64_t uSum = ((uint64_t)V(1) << 32 | V(0)) + V(2);
                aValue[uDest] = (uint32_t)uSum;
                aValue[ps->asDest[1].uNumber] = (uint32_t)(uSum >> 32);
                break;
            }
            case ILD:
            case IST: {
                // Loads and stores keep their base address at different operand positions.
                uint32_t uBase =
                    ps->eOpcode == ILD ? MEMLOAD_BASE_ADDR_SOURCE : MEMSTORE_BASE_ADDR_SOURCE;
                // Subtracting the patch base leaves the byte offset the cases are written in. If
                // the emitted code dropped the carry, the unsigned subtraction would wrap to a
                // huge number instead of giving, say, 76.
                uReached = ((uint64_t)V(uBase + 1) << 32 | V(uBase)) + V(GetMemOffsetArgIndex(ps)) -
                           CP_PATCH_BASE;
                auReached.push_back(uReached);
                // The loaded data is irrelevant to the address, but the destination must count as
                // known for the moves that copy it on.
                if (ps->eOpcode == ILD)
                    aValue[uDest] = 0;
                break;
            }
            // The element reached is the constant offset in the array operand plus the computed
            // index. The operand must name the patch's own array, or the element number would
            // refer to something else.
            case IIDXLOAD:
                EXPECT_EQ(ps->asArg[0].uNumber, Tess()->uPatchLocalMemArray);
                uReached = ps->asArg[0].uArrayOffset + V(1);
                auReached.push_back(uReached);
                aValue[uDest] = 0;
                break;
            case IIDXSTORE:
                EXPECT_EQ(ps->asDest[0].uNumber, Tess()->uPatchLocalMemArray);
                uReached = ps->asDest[0].uArrayOffset + V(1);
                auReached.push_back(uReached);
                break;
            // An opcode the evaluator cannot follow fails the test, since skipping it could hide a
            // wrong address.
            default:
                ADD_FAILURE() << "opcode " << ps->eOpcode;
            }
        }
        return uReached;
    }

    UNIFLEX_TESS_DESC sDesc;
    CODEBLOCK *psBlock = nullptr;
    std::map<uint32_t, uint32_t> aKnown; /* values of temporaries at the start */
    // Every access of the last run in program order, for tests where one instruction reads or
    // writes several channels.
    std::vector<uint64_t> auReached;
};

// Emits a single attribute load into the empty block and evaluates where it lands. In memory that
// is byte 4 * (3 * 5 + 1 + 2 + 1) = 76.
TEST_P(ControlPointTest, AttributeAccessReachesItsControlPoint)
{
    const ControlPointCase &c = GetParam();
    UNIFLEX_REGISTER sCP = Src(UFREG_TYPE_CONTROLPOINT, CP_NUMBER);
    UNIFLEX_REGISTER sAttrib = Src(UFREG_TYPE_CONTROLPOINTDATA, CP_ATTRIBUTE);
    Do([&] {
        ARG sData = MakeNewTempArg(psState);
        AccessControlPointData(psState, psBlock, &sData, c.bLocalMemForm, &sCP, &sAttrib,
                               CP_CHANNEL, true);
    });
    EXPECT_EQ(Run(), c.uExpected) << c.pszName;
}

// Dword of the accessed channel within its control point, 2 + 1 = 3. Attributes are counted in
// dwords here, not in vec4 registers.
const uint32_t CP_DWORD = CP_ATTRIBUTE + CP_CHANNEL;

// The memory cases do not contain the patch input, because the base address already belongs to one
// patch. The patch array is shared, so there the patch is part of the index: 11 * 8 + 3 = 91 with
// the given stride, 11 * 6 + 3 = 69 with the one from the constants.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlPointTest,
    ::testing::Values(
        ControlPointCase{"hull, memory", QLU_SHADERTYPE_HULL, false, QLU_UNDEF,
                         4 * (CP_NUMBER * CP_SIZE + CP_OFFSET + CP_DWORD)},
        ControlPointCase{"domain, memory", QLU_SHADERTYPE_DOMAIN, false, QLU_UNDEF,
                         4 * (CP_NUMBER * CP_SIZE + CP_OFFSET + CP_DWORD)},
        ControlPointCase{"hull, registers, given stride", QLU_SHADERTYPE_HULL, true, 8,
                         (CP_PATCH_INPUT * CP_CONTROL_POINTS + CP_NUMBER) * 8 + CP_DWORD},
        ControlPointCase{
            "hull, registers, stride from constants", QLU_SHADERTYPE_HULL, true, QLU_UNDEF,
            (CP_PATCH_INPUT * CP_CONTROL_POINTS + CP_NUMBER) * CP_CONST_STRIDE + CP_DWORD}),
    CaseName());

using HullControlPointTest = ControlPointTest;

/* An explicit position is a byte address: in registers it is divided by 4;
 * the times-4 base is the byte form of the element base. */
TEST_P(HullControlPointTest, PositionsAndByteBasesAgreeWithElements)
{
    UNIFLEX_REGISTER sCP = Src(UFREG_TYPE_CONTROLPOINT, CP_NUMBER);
    Do([&] {
        ARG asBase[2], sData = MakeNewTempArg(psState);
        // The base comes back in bytes, 11 * 8 * 4 = 352, and the access divides it by 4 again to
        // reach element 88 plus the channel, 89. If only one side applied the factor, the result
        // would be off by 4.
        ComputeControlPointBase(psState, psBlock, asBase, true, &sCP, true);
        AccessPatchDataAt(psState, psBlock, &sData, true, asBase, CP_CHANNEL, false);
    });
    EXPECT_EQ(Run(), (CP_PATCH_INPUT * CP_CONTROL_POINTS + CP_NUMBER) * 8 + CP_CHANNEL);
}

// The test works out its own element, so the expected value in the case is just 0.
INSTANTIATE_TEST_SUITE_P(Cases, HullControlPointTest,
                         ::testing::Values(ControlPointCase{"hull", QLU_SHADERTYPE_HULL, true, 8,
                                                            0}));

using DomainControlPointTest = ControlPointTest;

/* A domain program only reads control points. */
TEST_P(DomainControlPointTest, StoresAreRefused)
{
    UNIFLEX_REGISTER sCP = Src(UFREG_TYPE_CONTROLPOINT, CP_NUMBER);
    UNIFLEX_REGISTER sAttrib = Src(UFREG_TYPE_CONTROLPOINTDATA, CP_ATTRIBUTE);
    ARG sData{};
    // The operand is made in a step of its own, so that the store is the only call that can raise
    // the error expected below.
    Do([&] { sData = MakeNewTempArg(psState); });
    ExpectInternalError(
        [&] { AccessControlPointData(psState, psBlock, &sData, false, &sCP, &sAttrib, 0, false); },
        "!(!bLoad && psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_HULL)");
}

INSTANTIATE_TEST_SUITE_P(Cases, DomainControlPointTest,
                         ::testing::Values(ControlPointCase{"domain", QLU_SHADERTYPE_DOMAIN, false,
                                                            QLU_UNDEF, 0}));

/*
 * The control-point opcodes reach the data the services address: input
 * control points in patch memory, output control points in the patch array.
 * A base the program asks for, handed back as an explicit position, reaches
 * the same control point.
 */
class ControlPointConvertTest : public ControlPointTest {
protected:
    void SetUp() override
    {
        // The base fixture supplies the block and the tessellation state; this one adds what the
        // instruction converters need on top.
        ControlPointTest::SetUp();
        Do([&] {
            // Four program registers r0 to r3 with four channels each, hence the 16 consecutive
            // temporaries.
            psState->uInputTempRegisterCount = 4;
            psState->uFirstInputTemp = GetNextTempRegisters(psState, 16);
        });
        // The context shares psBlock with the evaluator, so Run sees what the converters emit. A
        // test that changes to a new block has to replace both pointers.
        sCtx = INPUT_CONV_CONTEXT{nullptr, psBlock, nullptr};
        Do([&] { sCtx.psFunc = AllocFunction(psState, "CTX"); });
    }

    // Builds one input instruction and hands it to the converter for its opcode. The input and
    // output forms share a converter, which tells them apart by the opcode in the instruction. The
    // second destination matters to the base opcodes, which return two words; SETOCP and SETOCP2
    // both take the default branch.
    UF_ERR Convert(UFOP eOp, UNIFLEX_REGISTER sDest, std::initializer_list<UNIFLEX_REGISTER> asSrc,
                   UNIFLEX_REGISTER sDest2 = TD(0, ""))
    {
        UNIFLEX_INPUT_INST sInst = Inst(eOp, sDest, asSrc);
        sInst.sDest2 = sDest2;
        return f.Run([&] {
            switch (eOp) {
            case UFOP_GETICP:
            case UFOP_GETOCP:
                ConvertGETICP(psState, &sCtx, &sInst);
                break;
            case UFOP_GETICPBASE:
            case UFOP_GETOCPBASE:
                ConvertGETICPBASE(psState, &sCtx, &sInst);
                break;
            case UFOP_GETICP2:
            case UFOP_GETOCP2:
                ConvertGETICP2(psState, &sCtx, &sInst);
                break;
            default:
                ConvertSETOCP(psState, &sCtx, &sInst);
            }
        });
    }
    // Temporary that stands for one channel of a program register, used to seed or recognise
    // r<uReg> in the converted code.
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        Do([&] { uNum = GetInputTempRegNum(psState, uReg, uChan); });
        return uNum;
    }
    /* Bytes (memory) or elements (registers) a dword. */
    uint32_t Unit() const { return GetParam().bLocalMemForm ? 1 : 4; }

    INPUT_CONV_CONTEXT sCtx;
    const UNIFLEX_REGISTER sCP = Src(UFREG_TYPE_CONTROLPOINT, CP_NUMBER);
    const UNIFLEX_REGISTER sAttrib = Src(UFREG_TYPE_CONTROLPOINTDATA, CP_ATTRIBUTE);
};

TEST_P(ControlPointConvertTest, ReadsReachTheControlPointsOfTheirPair)
{
    const ControlPointCase &c = GetParam();
    // Takes the attribute and channel back out of the case's expected value to get the start of
    // the control point: 76 - 4 * 3 = 64 bytes, or 91 - 3 = 88 elements.
    const uint64_t uPointBase = c.uExpected - Unit() * CP_DWORD;
    UFOP eGet = c.bLocalMemForm ? UFOP_GETOCP : UFOP_GETICP;
    // The mask YW leaves gaps, so the load must be made for channels 1 and 3 only and not for two
    // neighbouring ones.
    ASSERT_EQ(Convert(eGet, TD(0, "yw"), {sCP, sAttrib}), UF_OK) << f.alloc.printed;
    Run();
    // In memory these are bytes 64 + 4 * 3 = 76 and 64 + 4 * 5 = 84; in the patch array, elements
    // 91 and 93.
    const std::vector<uint64_t> auAttrib = {uPointBase + Unit() * (CP_ATTRIBUTE + 1),
                                            uPointBase + Unit() * (CP_ATTRIBUTE + 3)};
    EXPECT_EQ(auReached, auAttrib) << c.pszName;
    INST *psLast = GetLastInst(psBlock);
    // The code ends by moving the last loaded value into its destination, r0.w.
    ASSERT_EQ(psLast->eOpcode, IMOV);
    EXPECT_EQ(psLast->asDest[0].uNumber, InputTemp(0, 3));

    /* The base into r1.x and r2.x, then channel Y at that position. */
    Do([&] { psBlock = sCtx.psBlock = AllocateBlock(psState, &sCtx.psFunc->sCfg); });
    UFOP eBase = c.bLocalMemForm ? UFOP_GETOCPBASE : UFOP_GETICPBASE;
    UFOP eAt = c.bLocalMemForm ? UFOP_GETOCP2 : UFOP_GETICP2;
    // Both conversions go into the same block, so the run computes r1.x and r2.x itself before the
    // second one uses them as the position.
    ASSERT_EQ(Convert(eBase, TD(1, "x"), {sCP}, TD(2, "x")), UF_OK) << f.alloc.printed;
    ASSERT_EQ(Convert(eAt, TD(3, "y"), {TS(1, "x"), TS(2, "x")}), UF_OK) << f.alloc.printed;
    // A position has no attribute part, so channel Y is one dword past the start of the point:
    // byte 68 or element 89.
    EXPECT_EQ(Run(), uPointBase + Unit() * 1) << c.pszName;
}

/* The front end names the control points a domain program reads as the
 * hull's outputs; they are in memory, not in the local memory of a patch,
 * and are read from there as the input form is. */
using DomainControlPointConvertTest = ControlPointConvertTest;

TEST_P(DomainControlPointConvertTest, OutputControlPointsAreReadFromMemory)
{
    const ControlPointCase &c = GetParam();
    const uint64_t uPointBase = c.uExpected - Unit() * CP_DWORD;
    const std::vector<uint64_t> auAttrib = {uPointBase + Unit() * (CP_ATTRIBUTE + 1),
                                            uPointBase + Unit() * (CP_ATTRIBUTE + 3)};
    // The same opcode that reaches the patch array in a hull program must end in a memory load
    // here. The evaluator would report a byte offset and an element differently: 76 and 84 are
    // expected.
    ASSERT_EQ(Convert(UFOP_GETOCP, TD(0, "yw"), {sCP, sAttrib}), UF_OK) << f.alloc.printed;
    Run();
    EXPECT_EQ(auReached, auAttrib);

    // Fresh block for the position form, as the evaluator would otherwise run the attribute reads
    // again.
    Do([&] { psBlock = sCtx.psBlock = AllocateBlock(psState, &sCtx.psFunc->sCfg); });
    ASSERT_EQ(Convert(UFOP_GETOCPBASE, TD(1, "x"), {sCP}, TD(2, "x")), UF_OK) << f.alloc.printed;
    ASSERT_EQ(Convert(UFOP_GETOCP2, TD(3, "y"), {TS(1, "x"), TS(2, "x")}), UF_OK)
        << f.alloc.printed;
    // Base and position must agree on the memory form too: 64 + 4 = 68 bytes.
    EXPECT_EQ(Run(), uPointBase + Unit() * 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DomainControlPointConvertTest,
                         ::testing::Values(ControlPointCase{
                             "domain", QLU_SHADERTYPE_DOMAIN, false, QLU_UNDEF,
                             4 * (CP_NUMBER * CP_SIZE + CP_OFFSET + CP_DWORD)}),
                         CaseName());

// The two input cases use the memory layout and the output case the patch array. The tests derive
// the opcode and the unit from bLocalMemForm, so it has to match the formula in the expected
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlPointConvertTest,
    ::testing::Values(ControlPointCase{"hull, input", QLU_SHADERTYPE_HULL, false, QLU_UNDEF,
                                       4 * (CP_NUMBER * CP_SIZE + CP_OFFSET + CP_DWORD)},
                      ControlPointCase{"domain, input", QLU_SHADERTYPE_DOMAIN, false, QLU_UNDEF,
                                       4 * (CP_NUMBER * CP_SIZE + CP_OFFSET + CP_DWORD)},
                      ControlPointCase{"hull, output", QLU_SHADERTYPE_HULL, true, 8,
                                       (CP_PATCH_INPUT * CP_CONTROL_POINTS + CP_NUMBER) * 8 +
                                           CP_DWORD}),
    CaseName());

using HullControlPointConvertTest = ControlPointConvertTest;

/* Writes go to the output control points: by attribute in the write block,
 * after every source was read, or at an explicit position. */
TEST_P(HullControlPointConvertTest, WritesStoreEachWrittenChannel)
{
    // Element (2 * 4 + 3) * 8 = 88, where output control point 3 of this patch begins.
    const uint64_t uPointBase = (CP_PATCH_INPUT * CP_CONTROL_POINTS + CP_NUMBER) * 8;
    UNIFLEX_REGISTER sDest = Dst(UFREG_TYPE_CONTROLPOINT, CP_NUMBER, "xz");
    ASSERT_EQ(Convert(UFOP_SETOCP, sDest, {sAttrib, TS(0)}), UF_OK) << f.alloc.printed;
    // The converter creates the write block itself; the context started without one.
    ASSERT_NE(sCtx.psWriteBlock, nullptr);
    // The stores are in the write block, not in psBlock, so that block is the one evaluated. Mask
    // XZ at attribute 2 gives elements 88 + 2 + 0 = 90 and 88 + 2 + 2 = 92.
    Run(sCtx.psWriteBlock);
    EXPECT_EQ(auReached, (std::vector<uint64_t>{uPointBase + CP_ATTRIBUTE + 0,
                                                uPointBase + CP_ATTRIBUTE + 2}));

    /* At a position: the byte form of element 40, channel W. */
    aKnown[InputTemp(1, 0)] = 4 * 40;
    aKnown[InputTemp(2, 0)] = 0;
    UNIFLEX_REGISTER sData = Dst(UFREG_TYPE_CONTROLPOINTDATA, 0, "w");
    ASSERT_EQ(Convert(UFOP_SETOCP2, sData, {TS(1, "x"), TS(2, "x"), TS(0)}), UF_OK)
        << f.alloc.printed;
    // A store at a position goes into the current block, unlike the attribute form above, so the
    // default block is run.
    EXPECT_EQ(Run(), 40u + 3);
    EXPECT_EQ(GetLastInst(psBlock)->eOpcode, IIDXSTORE);
}

/* Operand checks: each names the condition that failed. */
TEST_P(HullControlPointConvertTest, MalformedOperandsAreInternalErrors)
{
    // Each row is a valid instruction with a single operand spoiled: a modifier, a swizzle or a
    // wrong register type. The text is the condition as it is printed, so rewording a check in the
    // converter means changing it here.
    const struct {
        UFOP eOp;
        UNIFLEX_REGISTER sDest, sSrc0, sSrc1;
        const char *pszCheck;
    } asCases[] = {
        {UFOP_GETICP, TD(0, "x"), Neg(sCP), sAttrib, "psCPSrc->byMod == 0"},
        {UFOP_GETOCP, TD(0, "x"), sCP, Abs(sAttrib), "psAttribSrc->byMod == 0"},
        {UFOP_GETOCP, TD(0, "x"), sCP, TS(1), "psAttribSrc->eType == UFREG_TYPE_CONTROLPOINTDATA"},
        {UFOP_GETOCPBASE, TD(0, "x"), TS(1), sAttrib, "psCPSrc->eType == UFREG_TYPE_CONTROLPOINT"},
        {UFOP_SETOCP, Dst(UFREG_TYPE_CONTROLPOINT, 0, "x"),
         Src(UFREG_TYPE_CONTROLPOINTDATA, 0, "yxzw"), TS(0),
         "psAttribDest->u.uSwiz == UFREG_SWIZ_NONE"},
        {UFOP_SETOCP, TD(0, "x"), sAttrib, TS(0), "psCPDest->eType == UFREG_TYPE_CONTROLPOINT"},
        {UFOP_SETOCP2, TD(0, "x"), TS(1, "x"), TS(2, "x"),
         "psInputInst->sDest.eType == UFREG_TYPE_CONTROLPOINTDATA"},
    };
    for (const auto &c : asCases) {
        // r0 is passed as a third source in every row; only SETOCP2 has a use for it, as the data
        // to store.
        EXPECT_EQ(Convert(c.eOp, c.sDest, {c.sSrc0, c.sSrc1, TS(0)}), UF_ERR_INTERNAL);
        EXPECT_NE(f.alloc.printed.find(c.pszCheck), std::string::npos) << f.alloc.printed;
        // Emptied after each row, or a message from an earlier one could satisfy the next search.
        f.alloc.printed.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HullControlPointConvertTest,
                         ::testing::Values(ControlPointCase{"hull", QLU_SHADERTYPE_HULL, true, 8,
                                                            0}));

/*
 * The factor writes at the end of a hull program: in the domain's slot order,
 * each reading its own factor, from its temporary (copied to patch memory
 * first) or from patch memory.
 */
class TessFactorWriteTest : public HullTessTest, public ::testing::WithParamInterface<bool> {};

// Runs the emission on an otherwise empty hull program, collects the ITESSW instructions from its
// exit block and traces each value back to where the factor is kept.
TEST_P(TessFactorWriteTest, QuadFactorsGoToTheirSlots)
{
    bool bPatchMemory = GetParam();
    UNIFLEX_TESS_DESC sDesc = Desc(UNIFLEX_TESS_DOMAIN_QUAD);
    f.params.psTessDesc = &sDesc;
    // Has to precede InitTessState, because it decides whether the factors get temporaries at all.
    if (bPatchMemory)
        psState->uFlags |= QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY;
    CODEBLOCK *psExit = nullptr;
    Do([&] {
        InitTessState(psState);
        FUNC *psFunc = AllocFunction(psState, "TEST");
        // EmitTessFactorWrites is given nothing but the state, so the test function is installed
        // as the whole main program. The writes are then looked for in its exit block.
        psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
        psExit = psFunc->sCfg.psExit;
        psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
        EmitTessFactorWrites(psState);
    });
    ASSERT_NE(psExit, nullptr);
    const TESS_STATE *psTess = psState->sShader.psTess;
    /* Factor k (outer 0-3, inner 0-1) is at component 4 + k: o1.xyzw, o2.xy. */
    const uint32_t auSlot[] = {1, 2, 3, 6, 4, 5, 0};
    // Goes with the slot list by position: outer factors 0 to 3 use slots 1, 2, 3 and 6, inner
    // ones slots 4 and 5. The last write, to slot 0, carries no factor, and the loop leaves before
    // it would index this shorter list.
    const uint32_t auFactor[] = {0, 1, 2, 3, 4, 5};
    std::vector<INST *> apsWrites;
    uint32_t uCopies = 0;
    for (INST *ps = GetFirstInst(psExit); ps != nullptr; ps = GetNextInst(ps)) {
        if (ps->eOpcode == ITESSW)
            apsWrites.push_back(ps);
        uCopies += ps->eOpcode == IST;
    }
    // Factors kept in temporaries are each stored to patch memory once; those already there need
    // no copy.
    EXPECT_EQ(uCopies, bPatchMemory ? 0u : TESS_FACTOR_COUNT);
    ASSERT_EQ(apsWrites.size(), 7u);
    for (uint32_t uWrite = 0; uWrite < apsWrites.size(); uWrite++) {
        INST *psWrite = apsWrites[uWrite];
        EXPECT_EQ(psWrite->uDestCount, 0u);
        // The slot number appears twice in a write, in its instruction data and as source 1, and
        // the two have to agree.
        EXPECT_EQ(psWrite->u.psDepFlag->uWord, auSlot[uWrite]) << uWrite;
        EXPECT_EQ(psWrite->asArg[1].uNumber, auSlot[uWrite]) << uWrite;
        if (auSlot[uWrite] == 0) {
            EXPECT_EQ(psWrite->asArg[0].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
            continue;
        }
        // The scan stops at the write and keeps overwriting psDef, so it ends with the nearest
        // definition before the write even if the temporary was defined more than once.
        INST *psDef = nullptr;
        for (INST *ps = GetFirstInst(psExit); ps != psWrite; ps = GetNextInst(ps))
            if (ps->uDestCount != 0 && ps->asDest[0].uType == QLU_REGTYPE_TEMP &&
                ps->asDest[0].uNumber == psWrite->asArg[0].uNumber)
                psDef = ps;
        ASSERT_NE(psDef, nullptr) << uWrite;
        uint32_t uFactor = auFactor[uWrite];
        if (bPatchMemory) {
            /* A load of the factor's patch-constant word. */
            EXPECT_EQ(psDef->eOpcode, (uint32_t)ILD) << uWrite;
            const ARG &sOffset = psDef->asArg[MEMLOAD_OFFSET_SOURCE];
            EXPECT_EQ(sOffset.uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
            // The factor's component location in bytes: factor 0 is at 4 * 4 = 16, factor 5 at 4 *
            // 9 = 36.
            EXPECT_EQ(sOffset.uNumber, 4 * (4 + uFactor)) << uWrite;
        } else {
            EXPECT_EQ(psDef->eOpcode, (uint32_t)IFMOV) << uWrite;
            // Without patch memory the value must come straight from the temporary of the same
            // factor, so a mix-up between outer and inner factors would show here.
            EXPECT_EQ(psDef->asArg[0].uNumber, psTess->auTessFactorTemp[uFactor]) << uWrite;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FactorPlaces, TessFactorWriteTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &sInfo) {
                             // Spelled without spaces, since the test framework accepts only
                             // letters, digits and underscores in parameter names.
                             return std::string(sInfo.param ? "PatchMemory" : "Temporaries");
                         });

} // namespace
