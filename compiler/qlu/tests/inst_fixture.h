/*
 * A compile state with intermediate code under way and use-def information
 * kept for temporaries, predicates and arrays, and a check that every chain
 * holds exactly the records of the arguments that name its register.
 */
#ifndef QLU_TEST_INST_FIXTURE_H
#define QLU_TEST_INST_FIXTURE_H

#include <map>
#include <set>
#include <vector>

#include "compile_state_fixture.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "usedef.h"

/* A binding of two registers, built by hand as the fixed-register code would. */
struct TwoRegBinding {
    /* Holds pointers into this same object's arrays once the constructor has run, so a binding has
       to stay at its address: a copy's sFixedReg would still refer to the arrays of the object it
       was copied from. */
    FIXED_REG sFixedReg{};
    uint32_t auVRegNum[2];
    USEDEF asUseDef[2];
    uint32_t auValidBytes[1] = {0x30};

    TwoRegBinding(uint32_t eRecordType, uint32_t eProgram, uint32_t uId, uint32_t uReg0,
                  uint32_t uReg1)
    {
        sFixedReg.uVRegType = QLU_REGTYPE_TEMP;
        sFixedReg.auVRegNum = auVRegNum;
        sFixedReg.asVRegUseDef = asUseDef;
        sFixedReg.eProgram = eProgram;
        sFixedReg.uConsecutiveRegsCount = 2;
        sFixedReg.uRegArrayIdx = QLU_UNDEF;
        sFixedReg.uRegArrayOffset = QLU_UNDEF;
        sFixedReg.uFixedRegId = uId;
        sFixedReg.auValidByteMask = auValidBytes;
        auVRegNum[0] = uReg0;
        auVRegNum[1] = uReg1;
        /* Both records share sFixedReg as owner and eRecordType as type, and differ only in their
           location, which is the index into auVRegNum: uReg0 is at location 0 and uReg1 at
           location 1. */
        for (uint32_t i = 0; i < 2; i++)
            UseDefInitRecord(&asUseDef[i], &sFixedReg, eRecordType, i);
    }
};

/* Tests create instructions through NewInst so that apsInsts mirrors what is live;
   ExpectChainsExact derives its expected records from that list alone. An instruction freed
   directly by a test must also be passed to Forget. */
class InstTest : public CompileStateTest {
protected:
    void SetUp() override
    {
        CompileStateTest::SetUp();
        /* The register tables are created before the flags declare use-def information valid, so
           the flags are never set while there are no tables to hold the chains. */
        ASSERT_EQ(f.Run([&] {
            psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
            CreateVRegisterTables(psState);
            psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID;
        }),
                  UF_OK);
    }

    INST *NewInst(uint32_t eOpcode)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = AllocInst(psState, nullptr);
            SetOpcode(psState, psInst, eOpcode);
        });
        /* From here on the instruction's arguments count towards the expected chains, and FreeAll
           will free it. */
        apsInsts.push_back(psInst);
        return psInst;
    }

    ARG Temp()
    {
        ARG sArg{};
        Do([&] { sArg = MakeNewTempArg(psState); });
        return sArg;
    }

    ARG Pred()
    {
        ARG sArg{};
        Do([&] { sArg = MakeNewPredicateArg(psState); });
        return sArg;
    }

    /* Drops the instruction from the list without freeing it. A pointer that is not listed leaves
       the list unchanged. */
    void Forget(INST *psInst)
    {
        for (auto it = apsInsts.begin(); it != apsInsts.end(); ++it) {
            if (*it == psInst) {
                apsInsts.erase(it);
                /* The erase invalidates the iterator, so the loop has to stop here. */
                return;
            }
        }
    }

    static bool Tracked(const ARG &sArg)
    {
        return sArg.uType == QLU_REGTYPE_TEMP || sArg.uType == QLU_REGTYPE_PREDICATE ||
               sArg.uType == QLU_REGTYPE_REGARRAY || sArg.uType == QLU_REGTYPE_WHOLEARRAY;
    }

    /* The chain an argument's records belong on. */
    USEDEF_CHAIN *ChainOf(const ARG &sArg)
    {
        return UseDefGetChain(psState, sArg.uType, sArg.uNumber);
    }

    /* The first and last records a chain keeps are the ends of its tree. */
    static void ExpectChainEndsMatchTree(const USEDEF_CHAIN *psChain)
    {
        /* In an empty tree both walks start and end at null, so the first and last records must be
           null too. */
        const RBTREE_NODE *psLeftmost = psChain->sTree.psBase;
        const RBTREE_NODE *psRightmost = psChain->sTree.psBase;
        while (psLeftmost != nullptr && psLeftmost->psLeft != nullptr)
            psLeftmost = psLeftmost->psLeft;
        while (psRightmost != nullptr && psRightmost->psRight != nullptr)
            psRightmost = psRightmost->psRight;
        ASSERT_EQ(psChain->sTree.psFirst, psLeftmost)
            << "register " << psChain->psRegister->uNumber;
        ASSERT_EQ(psChain->sTree.psLast, psRightmost)
            << "register " << psChain->psRegister->uNumber;
    }

    /* Every tracked argument of the live instructions is on its chain, and nothing else is. */
    void ExpectChainsExact()
    {
        std::map<USEDEF_CHAIN *, std::set<USEDEF *>> sExpected;
        /* A failed ASSERT inside this lambda returns from the lambda only. The failure is
           recorded, but the loops below carry on with the next argument. */
        auto Expect = [&](const ARG &sArg, USEDEF *psRecord) {
            if (Tracked(sArg)) {
                USEDEF_CHAIN *psChain = ChainOf(sArg);
                ASSERT_NE(psChain, nullptr);
                sExpected[psChain].insert(psRecord);
                ASSERT_EQ(psRecord->psUseDefChain, psChain);
            } else {
                /* An argument of an untracked type must have a record that is detached, not one
                   left pointing at the chain of a register it named earlier. */
                ASSERT_EQ(psRecord->psUseDefChain, nullptr);
            }
        };
        for (INST *psInst : apsInsts) {
            for (uint32_t i = 0; i < psInst->uArgumentCount; i++) {
                ASSERT_EQ(psInst->asArgUseDef[i].u.psInst, psInst);
                ASSERT_EQ(psInst->asArgUseDef[i].uLocation, i);
                Expect(psInst->asArg[i], &psInst->asArgUseDef[i]);
            }
            for (uint32_t i = 0; i < psInst->uDestCount; i++) {
                ASSERT_EQ(psInst->asDestUseDef[i].uLocation, i);
                Expect(psInst->asDest[i], &psInst->asDestUseDef[i]);
                /* An old destination and its record exist together or not at all; the Expect call
                   below dereferences the first and relies on the second. */
                ASSERT_EQ(psInst->apsOldDest[i] == nullptr, psInst->apsOldDestUseDef[i] == nullptr);
                if (psInst->apsOldDest[i] != nullptr)
                    Expect(*psInst->apsOldDest[i], psInst->apsOldDestUseDef[i]);
            }
            Expect(psInst->sPredSrc, &psInst->sPredSrcUseDef);
        }

        /* Chains are gathered from the register tables rather than from sExpected, so a register
           that no live instruction names is still visited and a stale record on it is found. */
        std::vector<USEDEF_CHAIN *> apsChains;
        for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++)
            if (VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp))
                apsChains.push_back(&psVReg->sUseDefChain);
        for (uint32_t uPred = 0; uPred < psState->uNumPredicates; uPred++)
            if (VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_PREDICATE, uPred))
                apsChains.push_back(&psVReg->sUseDefChain);
        for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++)
            if (psState->apsVecArrayReg[uArray] != nullptr)
                apsChains.push_back(&psState->apsVecArrayReg[uArray]->sVRegister.sUseDefChain);

        for (USEDEF_CHAIN *psChain : apsChains) {
            ExpectChainEndsMatchTree(psChain);
            std::set<USEDEF *> sActual;
            USEDEF *psPrev = nullptr;
            for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != nullptr;
                 psRecord = UseDefChainNext(psRecord)) {
                ASSERT_EQ(psRecord->psUseDefChain, psChain);
                /* The comparison reads u.psInst, so each record on these chains must belong to an
                   instruction, not to a fixed-register binding. It is also strict: arguments 0 and
                   1 of one instruction naming the same register pass as locations 0 then 1, while
                   two records with equal instruction, type and location fail. */
                if (psPrev != nullptr) {
                    /* In owner order: creation order of instructions, then type, then location. */
                    bool bOrdered = psPrev->u.psInst->uGlobalId < psRecord->u.psInst->uGlobalId ||
                                    (psPrev->u.psInst == psRecord->u.psInst &&
                                     (psPrev->eType < psRecord->eType ||
                                      (psPrev->eType == psRecord->eType && psPrev->uLocation < psRecord->uLocation)));
                    ASSERT_TRUE(bOrdered);
                }
                sActual.insert(psRecord);
                psPrev = psRecord;
            }
            /* Strict ordering rules out repeats, so the set's size is the number of records
               walked. An instruction using one temporary as both arguments 0 and 1 adds 2 to the
               count, not 1. */
            ASSERT_EQ(psChain->uUseDefCount, sActual.size());
            /* Indexing the map creates an empty set for a chain with no expected records, which
               makes such a chain pass only when it is empty. */
            ASSERT_EQ(sActual, sExpected[psChain]) << "register " << psChain->psRegister->uNumber;
            /* A chain may have no definition, but a cached one must be among the records just
               walked and be of a defining type. */
            if (psChain->psDef != nullptr) {
                ASSERT_TRUE(sActual.count(psChain->psDef) == 1 && UseDefIsDef(psChain->psDef));
            }
        }
    }

    void FreeAll()
    {
        Do([&] {
            for (INST *psInst : apsInsts)
                FreeInst(psState, psInst);
        });
        /* With the list emptied, a later ExpectChainsExact requires every chain to be empty, and a
           second FreeAll has nothing to free twice. */
        apsInsts.clear();
    }

    /* Live instructions in the order NewInst made them. The vector's destructor does not free
       them; that takes FreeAll. */
    std::vector<INST *> apsInsts;
};

#endif /* QLU_TEST_INST_FIXTURE_H */
