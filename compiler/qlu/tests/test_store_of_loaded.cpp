/*
 * A store of the word just loaded from the same place in private scratch memory goes: each block
 * runs in the evaluator before and after against the same memory image and must leave the same
 * memory; a word another access may change in between keeps its store.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "inst_eval.h"
#include "inst_mem.h"
#include "ir_fixture.h"
#include "opt/iselect.h"

namespace {

const uint32_t BASE = 0x1000;

class StoreOfLoadedValueTest : public IrTest {
public:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
        asBase[0] = Temp();
        asBase[1] = Temp();
        sOther = Temp();
    }
    ARG Imm(uint32_t u) const { return Reg(QLU_REGTYPE_IMMEDIATE, u); }
    /* A one-word access at byte offset uOffset from the base, to private scratch memory unless
     * eBuffer says otherwise; a store writes psData. */
    INST *Access(uint32_t eOpcode, uint32_t uOffset, const ARG *psData = nullptr,
                 uint32_t eBuffer = LDST_BUFFER_TYPE_PRIVATE_SCRATCH)
    {
        INST *psInst = PlaceMemory(eOpcode, 0);
        Do([&] {
            const bool bLoad = eOpcode == ILD;
            SetInstMemDep(psState, psInst, eBuffer);
            SetArgumentCount(psState, psInst, MEM_FIXED_SOURCE_COUNT + (bLoad ? 0 : 1));
            for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
                SetSrcUnused(psState, psInst, uArg);
            uint32_t uBase = GetMemBaseAddrArgIndex(psInst);
            SetSrcFromArg(psState, psInst, uBase, &asBase[0]);
            SetSrcFromArg(psState, psInst, uBase + 1, &asBase[1]);
            ARG sOffset = Imm(uOffset), sX = Imm(4), sY = Imm(1);
            SetSrcFromArg(psState, psInst, GetMemOffsetArgIndex(psInst), &sOffset);
            SetSrcFromArg(psState, psInst, GetMemBurstLengthXArgIndex(psInst), &sX);
            SetSrcFromArg(psState, psInst, GetMemBurstLengthYArgIndex(psInst), &sY);
            psInst->u.psLdSt->uBurstLengthInBytes = 4;
            if (bLoad) {
                SetDestCount(psState, psInst, 1);
                ARG sDest = MakeNewTempArg(psState);
                SetDestFromArg(psState, psInst, 0, &sDest);
            } else {
                SetSrcFromArg(psState, psInst, MEM_FIXED_SOURCE_COUNT, psData);
            }
        });
        return psInst;
    }
    std::map<uint64_t, uint32_t> Run()
    {
        InstEvaluator sEval(psState);
        for (uint32_t u = 0; u < 16; u++)
            sEval.memory[BASE + 4 * u] = 0x100 + u;
        sEval.SetTemp(asBase[0].uNumber, BASE);
        sEval.SetTemp(asBase[1].uNumber, 0);
        sEval.SetTemp(sOther.uNumber, 0x5555);
        EXPECT_NO_THROW(sEval.RunBlock(psBlock));
        return sEval.memory;
    }
    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode;
        return uCount;
    }
    ARG asBase[2];
    ARG sOther;
};

struct Case {
    const char *pszName;
    /* Builds the block from the load and the store of its word at the given offset. */
    std::function<void(StoreOfLoadedValueTest *, INST **, INST **)> fnBuild;
    bool bStoreGoes;
};

TEST_F(StoreOfLoadedValueTest, AStoreOfTheWordJustLoadedFromTheSamePlaceGoes)
{
    using T = StoreOfLoadedValueTest;
    auto fnLoadThenStore = [](T *t, INST **ppsLd, INST **ppsSt, uint32_t uStoreOffset) {
        *ppsLd = t->Access(ILD, 8);
        *ppsSt = t->Access(IST, uStoreOffset, &(*ppsLd)->asDest[0]);
    };
    const std::vector<Case> asCases = {
        {"same_word", [&](T *t, INST **l, INST **s) { fnLoadThenStore(t, l, s, 8); }, true},
        {"a_load_in_between",
         [](T *t, INST **l, INST **s) {
             *l = t->Access(ILD, 8);
             t->Access(ILD, 8);
             *s = t->Access(IST, 8, &(*l)->asDest[0]);
         },
         true},
        /* the word stored in between is put back by the store */
        {"a_store_in_between_stays",
         [](T *t, INST **l, INST **s) {
             *l = t->Access(ILD, 8);
             t->Access(IST, 8, &t->sOther);
             *s = t->Access(IST, 8, &(*l)->asDest[0]);
         },
         false},
        {"another_word_stays", [&](T *t, INST **l, INST **s) { fnLoadThenStore(t, l, s, 12); },
         false},
        /* memory other instances reach may change between the two */
        {"shared_memory_stays",
         [](T *t, INST **l, INST **s) {
             *l = t->Access(ILD, 8, nullptr, LDST_BUFFER_TYPE_MEMORY);
             *s = t->Access(IST, 8, &(*l)->asDest[0], LDST_BUFFER_TYPE_MEMORY);
         },
         false},
        {"ordered_access_stays",
         [&](T *t, INST **l, INST **s) {
             fnLoadThenStore(t, l, s, 8);
             (*l)->u.psLdSt->sDetails.eLevel = 1;
         },
         false},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        TearDown();
        SetUp();
        INST *psLd = nullptr, *psSt = nullptr;
        sCase.fnBuild(this, &psLd, &psSt);
        uint32_t uStores = Count(IST);
        std::map<uint64_t, uint32_t> sBefore = Run();
        bool bChanged = false;
        Do([&] { bChanged = TryCombineInstPair(psState, nullptr, psLd, psSt); });
        EXPECT_EQ(bChanged, sCase.bStoreGoes);
        EXPECT_EQ(Count(IST), uStores - (sCase.bStoreGoes ? 1 : 0));
        EXPECT_EQ(Count(ILD) >= 1, true);
        EXPECT_EQ(Run(), sBefore);
    }
}

} // namespace
