/*
 * Execution predication: the structured walker and iterator over converted
 * code, the control instructions, the folding of nests and runs of ends, and
 * the removal of control instructions that do not move the counter.
 *
 * Programs are written as a line of elements in program order, each element
 * one block falling through to the next:
 *   st, st.s      a non-static or static ICNDST
 *   ef            ICNDEF
 *   end, end/N    ICNDEND with adjust 1 or N
 *   code, call    a plain block, a call block
 *   ret           IRETURN
 * and printed back in the same form, where "st/D" is an ICNDST with adjust
 * D, "st/1<L" one with source limit L and "end~/0" a folded end.
 */
#include <sstream>
#include <string>
#include <vector>

#include "cfg/dominators.h"
#include "cfg_fixture.h"
#include "execpred/emcoverflow.h"
#include "execpred/epwalk.h"
#include "execpred/execpred.h"
#include "execpred/jumpconv.h"

namespace {

// Fixture for the walker, folding and clean-up tests. It holds one function at a time: a build
// replaces psFunc, so block pointers taken from an earlier build no longer belong to the function
// that Print and the later checks look at.
class ExecPredTest : public CfgTest {
protected:
    // Counter register of each program kind, indexed by eProgram. It is reset once per test and
    // not per function, so the functions built one after another in a test draw on the same table.
    EMC_REG_TABLE asEMCReg;
    // Function that NewBlockWith and the builders allocate blocks in. It has to be set, normally
    // from NewFunc, before the first block is made.
    FUNC *psFunc = nullptr;

    void SetUp() override
    {
        CfgTest::SetUp();
        InitEMCRegTable(asEMCReg);
    }

    // Gives the function the main program kind, which is what makes its control instructions use
    // the PROGRAM_MAIN entry of asEMCReg. The function is not stored: the caller assigns psFunc
    // itself.
    FUNC *NewFunc(const char *pszDesc)
    {
        FUNC *psNew = AllocFunction(psState, pszDesc);
        psNew->eProgram = PROGRAM_MAIN;
        return psNew;
    }

    // Makes a block that starts with eOpcode and has no successors yet; the caller links it.
    // IINVALID leaves the block empty, so that callers can append an instruction with operands of
    // their own. Control opcodes get no condition and sense 0.
    CODEBLOCK *NewBlockWith(uint32_t eOpcode, uint32_t uAdjust = 1)
    {
        CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
        if (eOpcode == IMOV || eOpcode == ICALL) {
            INST *psInst = NewInst(eOpcode);
            if (eOpcode == IMOV) {
                // The registers only give the move its operands; the tests look at the opcode and
                // at the place of the block.
                SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, 1);
                SetSrc(psState, psInst, 0, QLU_REGTYPE_TEMP, 2);
            }
            AppendInst(psState, psBlock, psInst);
        } else if (eOpcode == IRETURN) {
            AppendInst(psState, psBlock, NewInst(IRETURN));
        } else if (eOpcode != IINVALID) {
            INST *psCnd =
                AppendCndInst(psState, asEMCReg, psBlock, eOpcode, nullptr, 0, 0, uAdjust);
            // AppendCndInst stores an adjust of 1 for an ICNDEND whatever it is asked for (the
            // control instruction test passes 5 and reads back 1), so "end/3" gets its 3 by
            // rewriting the immediate afterwards. An ICNDST is also held to 1 but is not rewritten
            // here, so a number after "st" in an input line has no effect.
            if (eOpcode == ICNDEND) /* as an earlier fold left it */
                ChangeImmediateSrcValue(psState, psCnd, CNDEND_SRC_ADJUST, uAdjust);
        }
        return psBlock;
    }

    /* Builds the line of elements as a chain of blocks ending at the exit. */
    void BuildLine(const std::string &sProgram, const char *pszDesc = "MAIN FUNCTION")
    {
        ASSERT_EQ(f.Run([&] {
            psFunc = NewFunc(pszDesc);
            std::istringstream sIn(sProgram);
            std::string sToken;
            std::vector<CODEBLOCK *> apsBlocks;
            while (sIn >> sToken) {
                // "end/3" gives name "end" and adjust 3. Without a slash uSlash is npos, which
                // selects adjust 1 below and makes substr(0, uSlash) return the whole token.
                size_t uSlash = sToken.find('/');
                uint32_t uAdjust = uSlash == std::string::npos
                                       ? 1
                                       : (uint32_t)std::stoul(sToken.substr(uSlash + 1));
                std::string sName = sToken.substr(0, uSlash);
                // The length test comes first because size() - 2 would wrap for a one-letter name.
                // "st.s" passes it, compares equal on its last two characters and is cut back to
                // "st".
                bool bStatic = sName.size() > 2 && sName.compare(sName.size() - 2, 2, ".s") == 0;
                if (bStatic)
                    sName.resize(sName.size() - 2);
                // "code" has no entry of its own: a name that is not listed falls through to IMOV
                // and becomes a plain block.
                uint32_t eOpcode = sName == "st"     ? ICNDST
                                   : sName == "ef"   ? ICNDEF
                                   : sName == "end"  ? ICNDEND
                                   : sName == "call" ? ICALL
                                   : sName == "ret"  ? IRETURN
                                                     : IMOV;
                CODEBLOCK *psBlock = NewBlockWith(eOpcode, uAdjust);
                psBlock->bStatic = bStatic;
                apsBlocks.push_back(psBlock);
            }
            // With the exit as last entry, the linking loop needs no special case for the last
            // element. An empty line also works: the exit is then entry 0, becomes the function's
            // entry, and the loop does not run.
            apsBlocks.push_back(psFunc->sCfg.psExit);
            // An "st" gets one successor here, like the other elements, and no edge that skips to
            // its end. The nesting in these lines is carried by the order of the starts and ends
            // alone; JumpTest builds the skip edges.
            psFunc->sCfg.psEntry = apsBlocks[0];
            for (size_t uBlock = 0; uBlock + 1 < apsBlocks.size(); uBlock++)
                SetBlockUncond(psState, apsBlocks[uBlock], apsBlocks[uBlock + 1]);
        }),
                  UF_OK)
            << f.alloc.printed;
    }

    // Reads the number without checking the operand type, so the caller has to know that the
    // source is an immediate.
    static uint32_t Imm(const INST *psInst, uint32_t uSrc) { return psInst->asArg[uSrc].uNumber; }

    // False for an empty block, so a successor can be tested without checking first that it holds
    // an instruction.
    static bool StartsWithOpcode(const CODEBLOCK *psBlock, uint32_t eOpcode)
    {
        const INST *psFirst = GetFirstInst(psBlock);
        return psFirst != nullptr && psFirst->eOpcode == eOpcode;
    }

    /* The line the function now reads as, following fall-through edges. */
    std::string Print() const
    {
        std::string sOut;
        // Steps along successor 0 without checking that there is one, and stops only at the exit.
        // It therefore fits the straight lines of BuildLine; in a graph with a loop whose
        // successor 0 is the header it would not come to an end.
        for (CODEBLOCK *psBlock = psFunc->sCfg.psEntry; psBlock != psFunc->sCfg.psExit;
             psBlock = psBlock->asSuccs[0].psDest) {
            // Only the first instruction decides what is printed. A block whose instruction was
            // removed shows up as "empty" and is not skipped, so a removal changes the printed
            // line.
            const INST *psFirst = GetFirstInst(psBlock);
            std::string sElem = "code";
            if (psFirst == nullptr) {
                sElem = "empty";
            } else if (psFirst->eOpcode == ICNDST) {
                sElem = std::string("st") + (psBlock->bStatic ? ".s" : "") + "/" +
                        std::to_string(Imm(psFirst, CND_SRC_ADJUST));
                // The limit word is printed only when its flag is set, so a start without a limit
                // reads "st/1" and not "st/1<0".
                if (psFirst->u.psCnd->abFlags[CND_FLAG_SRC_LIMIT_SET])
                    sElem += "<" + std::to_string(psFirst->u.psCnd->uWord);
            } else if (psFirst->eOpcode == ICNDEND || psFirst->eOpcode == ICNDEND_NOEMIT) {
                // A folded end is marked twice, by its opcode and by the INST_NOEMIT bit. Printing
                // checks that the two agree, so each test that compares a printed line also checks
                // this for its ends.
                bool bFolded = psFirst->eOpcode == ICNDEND_NOEMIT;
                EXPECT_EQ(bFolded, GetBit(psFirst->auFlag, INST_NOEMIT));
                sElem = std::string("end") + (bFolded ? "~" : "") + "/" +
                        std::to_string(Imm(psFirst, CNDEND_SRC_ADJUST));
            } else if (psFirst->eOpcode == ICNDEF) {
                sElem = "ef";
            } else if (psFirst->eOpcode == ICALL) {
                sElem = "call";
            } else if (psFirst->eOpcode == IRETURN) {
                sElem = "ret";
            }
            sOut += (sOut.empty() ? "" : " ") + sElem;
        }
        return sOut;
    }
};

/* ---- The structured iterator and the region walker ---- */

TEST_F(ExecPredTest, IteratorEntersEverySwitchCaseInOrderThenCloses)
{
    // Kind and block are recorded together, so the comparison catches a right block reported as
    // the wrong element as well as a wrong order.
    std::vector<std::pair<EXECPRED_ELEMENT, CODEBLOCK *>> asSeen, asExpected;
    ASSERT_EQ(f.Run([&] {
        psFunc = NewFunc("MAIN FUNCTION");
        CODEBLOCK *psOpen = NewBlockWith(ICNDSETLSWITCH);
        CODEBLOCK *apsCase[3] = {NewBlockWith(IMOV), NewBlockWith(IMOV), NewBlockWith(IMOV)};
        CODEBLOCK *psLoop = NewBlockWith(ICNDLPCSWITCH);
        CODEBLOCK *psAfter = NewBlockWith(IMOV);
        psFunc->sCfg.psEntry = psOpen;
        SetBlockSuccessors(psState, psOpen, 3, apsCase[0], apsCase[1], apsCase[2]);
        for (CODEBLOCK *psCase : apsCase)
            SetBlockUncond(psState, psCase, psLoop);
        // Successor 0 is the way back to the opening block and successor 1 the way on. The opening
        // block is expected only once in the list, so the iterator must not follow the way back as
        // if it were new code.
        SetBlockSuccessors(psState, psLoop, 2, psOpen, psAfter);
        SetBlockUncond(psState, psAfter, psFunc->sCfg.psExit);

        EXECPRED_ITERATOR sIter;
        // The null end block lets the iteration run off the function, which is why the exit is the
        // last plain element expected. The loop test below passes the exit as the end, and there
        // the exit is not in the list.
        for (ExecPredIterator_Begin(psState, &sIter, psOpen, nullptr);
             sIter.eKind != EXECPRED_ELEMENT_NONE; ExecPredIterator_Advance(&sIter))
            asSeen.push_back({sIter.eKind, sIter.psCurrent});
        // The open switch must have been popped when its closing block was passed; an entry left
        // here would mean that opens and closes did not pair up.
        EXPECT_EQ(sIter.psSwitchStack, nullptr);
        ExecPredIterator_Finish(&sIter);

        asExpected = {
            {EXECPRED_ELEMENT_SWITCH_OPEN, psOpen},       {EXECPRED_ELEMENT_PLAIN, apsCase[0]},
            {EXECPRED_ELEMENT_PLAIN, apsCase[1]},         {EXECPRED_ELEMENT_PLAIN, apsCase[2]},
            {EXECPRED_ELEMENT_SWITCH_CLOSE, psLoop},      {EXECPRED_ELEMENT_PLAIN, psAfter},
            {EXECPRED_ELEMENT_PLAIN, psFunc->sCfg.psExit}};
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(asSeen, asExpected);
}

// The loop test's successor 0 is the header, so an iterator that simply followed successor 0 would
// go round the loop for good. The expected list has the header once and goes from the ICNDLT block
// straight to the code after the loop.
TEST_F(ExecPredTest, IteratorVisitsLoopOnceAndLeavesByTheExit)
{
    std::vector<std::pair<EXECPRED_ELEMENT, CODEBLOCK *>> asSeen, asExpected;
    ASSERT_EQ(f.Run([&] {
        psFunc = NewFunc("MAIN FUNCTION");
        CODEBLOCK *psStart = NewBlockWith(ICNDSTLOOP, 2);
        CODEBLOCK *psHeader = NewBlockWith(IMOV);
        CODEBLOCK *psEndBody = NewBlockWith(ICNDEFLOOP, 0);
        CODEBLOCK *psTest = NewBlockWith(ICNDLT, 2);
        CODEBLOCK *psAfter = NewBlockWith(IMOV);
        psFunc->sCfg.psEntry = psStart;
        SetBlockUncond(psState, psStart, psHeader);
        SetBlockUncond(psState, psHeader, psEndBody);
        SetBlockUncond(psState, psEndBody, psTest);
        ARG sPred = Pred(3);
        SetBlockConditional(psState, psTest, &sPred, psHeader, psAfter, true);
        SetBlockUncond(psState, psAfter, psFunc->sCfg.psExit);

        EXECPRED_ITERATOR sIter;
        for (ExecPredIterator_Begin(psState, &sIter, psStart, psFunc->sCfg.psExit);
             sIter.eKind != EXECPRED_ELEMENT_NONE; ExecPredIterator_Advance(&sIter))
            asSeen.push_back({sIter.eKind, sIter.psCurrent});
        ExecPredIterator_Finish(&sIter);
        asExpected = {{EXECPRED_ELEMENT_CNDSTLOOP, psStart},
                      {EXECPRED_ELEMENT_PLAIN, psHeader},
                      {EXECPRED_ELEMENT_CNDEFLOOP, psEndBody},
                      {EXECPRED_ELEMENT_CNDLT, psTest},
                      {EXECPRED_ELEMENT_PLAIN, psAfter}};
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(asSeen, asExpected);
}

/* Counts the blocks a walk passes and how it ends. */
struct WALK_TRACE {
    uint32_t uPlain;
};

// Step handler for plain blocks: counts the block in the WALK_TRACE that pvUserData points to,
// then lets WalkLinearBlock choose the next block, so that counting does not alter the path.
void CountPlain(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone, CODEBLOCK **ppsNext,
                void *pvData)
{
    static_cast<WALK_TRACE *>(pvData)->uPlain++;
    WalkLinearBlock(psState, psBlock, pbDone, ppsNext, pvData);
}

TEST_F(ExecPredTest, WalkStopsAtOrAfterTheEndAsItsHandlerSays)
{
    // Positions in the line are 0 and 1 for the code, 2 for the end, 3 for the code after it and 4
    // for the exit. The line is built once and each case walks it with another set of handlers.
    BuildLine("code code end code");
    struct {
        const char *pszName;
        PFN_EXECPRED_WALK_STEP pfnEnd;
        bool bEndHandler; /* the walk may run off the end */
        UF_ERR eResult;
        uint32_t uResultPos; /* index in the line; 4 = the exit; 5 = none */
        // A count of 2 is the code before the end. A count of 4 adds the code after the end and
        // the exit, which also goes to the default handler. The count is compared for the failing
        // cases too, and there it shows how far the walk got before it was refused.
        uint32_t uPlain;
    } asCases[] = {
        {"stop at the end", WalkStop, false, UF_OK, 2, 2},
        {"stop after the end", WalkToSucc0AndStop, false, UF_OK, 3, 2},
        {"no end handler", nullptr, false, UF_ERR_INTERNAL, 0, 2},
        {"end handler passes through", WalkToSucc0, true, UF_OK, 5, 4},
        {"runs off without an end slot", WalkToSucc0, false, UF_ERR_INTERNAL, 0, 4},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        std::vector<CODEBLOCK *> apsLine;
        for (CODEBLOCK *psBlock = psFunc->sCfg.psEntry; psBlock != nullptr;
             psBlock = psBlock->uNumSuccs ? psBlock->asSuccs[0].psDest : nullptr)
            apsLine.push_back(psBlock);
        // The extra null entry makes index 5 mean "no block", so a walk that ran off the end is
        // checked by the same comparison as one that stopped at a block.
        apsLine.push_back(nullptr);
        WALK_TRACE sTrace = {0};
        CODEBLOCK *psResult = nullptr;
        UF_ERR eResult = f.Run([&] {
            // Zeroing leaves unnamed slots null. Reaching a block whose slot is null is an
            // internal error, as the "no end handler" case shows, so the slots that are not under
            // test are filled in explicitly.
            EXECPRED_WALK_HANDLERS sHandlers = {};
            sHandlers.apfnStep[EXECPRED_WALK_RETURN] = WalkStop;
            sHandlers.apfnStep[EXECPRED_WALK_CNDST] = WalkStop;
            sHandlers.apfnStep[EXECPRED_WALK_CNDSTSWITCH] = WalkStop;
            sHandlers.apfnStep[EXECPRED_WALK_CNDSTLOOP] = WalkStop;
            sHandlers.apfnStep[EXECPRED_WALK_DEFAULT] = CountPlain;
            sHandlers.apfnStep[EXECPRED_WALK_CNDEND] = sCase.pfnEnd;
            // Running past the exit needs this pair: without them the last case takes the same
            // path, counts the same 4 blocks and then fails. With them the walk finishes and its
            // result is null.
            if (sCase.bEndHandler) {
                sHandlers.apfnStep[EXECPRED_WALK_CNDENDFUNC] = WalkToSucc0;
                sHandlers.pfnEnd = WalkEnd;
            }
            sHandlers.pvUserData = &sTrace;
            bool bDone = false;
            // The result comes back both as return value and through the pointer; the two must be
            // the same block.
            CODEBLOCK *psReturned =
                WalkExecPredRegion(psState, psFunc->sCfg.psEntry, &bDone, &psResult, &sHandlers);
            EXPECT_EQ(psReturned, psResult);
        });
        EXPECT_EQ(eResult, sCase.eResult) << f.alloc.printed;
        EXPECT_EQ(sTrace.uPlain, sCase.uPlain);
        if (eResult == UF_OK) {
            EXPECT_EQ(psResult, apsLine[sCase.uResultPos]);
        }
    }
}

// Both refusals are expected from ExecPredIterator_Begin itself, which already has to classify the
// first block; no advance is needed. The one-element line only supplies a function and a block to
// branch to.
TEST_F(ExecPredTest, IteratorRejectsConvertedJumpsAndBranchingPlainBlocks)
{
    BuildLine("code");
    EXPECT_EQ(f.Run([&] {
        CODEBLOCK *psBlock = NewBlockWith(ICNDSM, 2);
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        EXECPRED_ITERATOR sIter;
        ExecPredIterator_Begin(psState, &sIter, psBlock, nullptr);
    }),
              UF_ERR_INTERNAL);
    EXPECT_EQ(f.Run([&] {
        CODEBLOCK *psBlock = NewBlockWith(IMOV);
        ARG sPred = Pred(1);
        // A plain block with two successors gives the iterator no single next element, and no
        // control instruction says how the two paths meet again.
        SetBlockConditional(psState, psBlock, &sPred, psFunc->sCfg.psEntry, psFunc->sCfg.psExit,
                            false);
        EXECPRED_ITERATOR sIter;
        ExecPredIterator_Begin(psState, &sIter, psBlock, nullptr);
    }),
              UF_ERR_INTERNAL);
}

/* ---- Control instructions ---- */

TEST_F(ExecPredTest, ControlInstructionsTakeTheirFormAndShareOneCounter)
{
    ASSERT_EQ(f.Run([&] {
        psFunc = NewFunc("MAIN FUNCTION");
        struct {
            uint32_t eOpcode;
            // ICNDST, ICNDEND and ICNDENDFUNC move the counter by 1 although 5 is asked for; the
            // others that carry an adjust keep the 5. ICNDSETLSWITCH has the counter as its single
            // source, so its 0 is a filler that is not compared.
            uint32_t uArgs, uDests, uAdjust; /* uAdjust: the one expected, given 5 */
        } asCases[] = {
            {ICNDST, 4, 1, 1},         {ICNDSM, 4, 1, 5},      {ICNDLT, 4, 2, 5},
            {ICNDEND, 2, 1, 1},        {ICNDENDFUNC, 2, 1, 1}, {ICNDENDSWITCH, 2, 1, 5},
            {ICNDSETLSWITCH, 1, 1, 0}, {ICNDSTLOOP, 4, 1, 5},
        };
        ARG sCond = Pred(4);
        for (const auto &sCase : asCases) {
            SCOPED_TRACE(sCase.eOpcode);
            CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
            // The values are chosen to be told apart: condition predicate 4, sense 7, loop
            // predicate 9, adjust 5. The sense must be stored as 1, not as 7, and the 9 is looked
            // for only on ICNDLT, the one form here with a second destination.
            INST *psInst =
                AppendCndInst(psState, asEMCReg, psBlock, sCase.eOpcode, &sCond, 7, 9, 5);
            EXPECT_EQ(GetFirstInst(psBlock), psInst);
            ASSERT_EQ(psInst->uArgumentCount, sCase.uArgs);
            ASSERT_EQ(psInst->uDestCount, sCase.uDests);
            // The counter is both read and written: source 0 and destination 0 are the same table
            // entry for each form. This ties the control instructions of a program together in
            // order.
            EXPECT_TRUE(EqualArgs(&psInst->asDest[0], &asEMCReg[PROGRAM_MAIN]));
            EXPECT_TRUE(EqualArgs(&psInst->asArg[0], &asEMCReg[PROGRAM_MAIN]));
            if (sCase.uArgs == 4) {
                EXPECT_EQ(psInst->asArg[CND_SRC_CONDITION].uNumber, 4u);
                EXPECT_EQ(Imm(psInst, CND_SRC_SENSE), 1u);
            }
            if (sCase.uArgs > 1) {
                // The adjust is the last source in both the two-source and the four-source forms.
                EXPECT_EQ(Imm(psInst, sCase.uArgs - 1), sCase.uAdjust);
            }
            if (sCase.uDests == 2) {
                EXPECT_EQ(psInst->asDest[CNDLT_DEST_PRED].uNumber, 9u);
            }
        }
        // Only the entry of the program kind in use received a register; the one for the secondary
        // program is still the dummy it was initialised to.
        EXPECT_EQ(asEMCReg[PROGRAM_SECONDARY].uType, (uint32_t)QLU_REGTYPE_DUMMY);
        EXPECT_NE(asEMCReg[PROGRAM_MAIN].uType, (uint32_t)QLU_REGTYPE_DUMMY);
    }),
              UF_OK)
        << f.alloc.printed;

    /* A counter move beyond the hardware's limit is refused, but for a jump, whose region the
     * counter handling saves and restores later, within the counter's range. */
    const struct {
        uint32_t eOpcode, uAdjust;
        UF_ERR eResult;
    } asLimits[] = {
        {ICNDSTSWITCH, 7, UF_ERR_INTERNAL},
        {ICNDLT, 7, UF_ERR_INTERNAL},
        {ICNDSM, 7, UF_OK},
        {ICNDSM, EMC_ABSOLUTE_LIMIT, UF_OK},
        {ICNDSM, EMC_ABSOLUTE_LIMIT + 1, UF_ERR_INTERNAL},
    };
    for (const auto &sLimit : asLimits) {
        // One run per row, because a refusal ends the run it happens in. The blocks go into the
        // function left by the run above, and the null condition is accepted in each row.
        EXPECT_EQ(f.Run([&] {
            AppendCndInst(psState, asEMCReg, AllocateBlock(psState, &psFunc->sCfg), sLimit.eOpcode,
                          nullptr, 0, 0, sLimit.uAdjust);
        }),
                  sLimit.eResult)
            << sLimit.eOpcode << " " << sLimit.uAdjust;
    }
}

/* ---- Folding ---- */

struct FoldCase {
    // Input and expected output use the line notation, but the printed form always writes the
    // adjust: an "end" left alone by a fold is expected as "end/1", not "end".
    const char *pszName;
    const char *pszIn;
    const char *pszOut;
};

// In a folded nest of N counted levels the outermost start takes adjust N, the starts inside keep
// 1 and get the source limit N-1, and the last end moves by N while the inner ends drop to 0. For
// "st code st st code end end end" N is 3, hence "st/3", twice "st/1<2" and "end/3". A static
// level between them gets the limit too, but is not counted in N and keeps its own end/1. Six
// levels is the most that one move takes.
TEST_F(ExecPredTest, NestedIfsThatEndTogetherFoldIntoOneCounterMove)
{
    const FoldCase asCases[] = {
        {"two perfectly nested", "st st code end end", "st/2 st/1<1 code end~/0 end/2"},
        {"six deep", "st st st st st st code end end end end end end",
         "st/6 st/1<5 st/1<5 st/1<5 st/1<5 st/1<5 code end~/0 end~/0 end~/0 end~/0 end~/0 end/6"},
        {"seven deep folds only the inner six",
         "st st st st st st st code end end end end end end end",
         "st/1 st/6 st/1<5 st/1<5 st/1<5 st/1<5 st/1<5 code end~/0 end~/0 end~/0 end~/0 end~/0 "
         "end/6 end/1"},
        {"else on the outermost if", "st ef st code end end", "st/1 ef st/1 code end/1 end/1"},
        {"else on an inner if", "st st code ef code end end",
         "st/2 st/1<1 code ef code end~/0 end/2"},
        {"a call inside", "st st call end end", "st/1 st/1 call end/1 end/1"},
        {"code between the ends", "st st code end code end", "st/1 st/1 code end/1 code end/1"},
        {"one non-static level", "st st.s code end end", "st/1 st.s/1 code end/1 end/1"},
        {"a static end inside the run", "st st.s st code end end end",
         "st/2 st.s/1<1 st/1<1 code end~/0 end/1 end/2"},
        {"an inner nest after code", "st code st st code end end end",
         "st/3 code st/1<2 st/1<2 code end~/0 end~/0 end/3"},
    };
    for (const FoldCase &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        BuildLine(sCase.pszIn, nullptr);
        ASSERT_EQ(f.Run([&] { FoldNestedIfs(psState, psFunc); }), UF_OK) << f.alloc.printed;
        EXPECT_EQ(Print(), sCase.pszOut) << "from: " << sCase.pszIn;
    }
}

// Here the ends alone are merged and the starts stay at 1 without a limit. A run is filled from
// its last end backwards: for 1, 3, 3 the last two make 6, and adding the 1 would make 7, so the
// first end stays. A return between two ends does not break the run: 2 and 3 become 5. The input
// adjusts are set by hand and need not add up to the starts in front of them.
TEST_F(ExecPredTest, EndRunsAtTheTopFoldUpToTheAdjustLimit)
{
    const FoldCase asCases[] = {
        {"1, 3, 3", "st st st code end/1 end/3 end/3", "st/1 st/1 st/1 code end/1 end~/0 end/6"},
        {"a return inside the run", "st st code end/2 ret end/3",
         "st/1 st/1 code end~/0 ret end/5"},
        {"a static end breaks the run", "st st.s code end end", "st/1 st.s/1 code end/1 end/1"},
        /* A skip of the inner if would land on the folded end with the returned instances. */
        {"an inner if after a return keeps its end", "st ret st code end end",
         "st/1 ret st/1 code end/1 end/1"},
        {"all fit", "st st st code end end end", "st/1 st/1 st/1 code end~/0 end~/0 end/3"},
    };
    for (const FoldCase &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        BuildLine(sCase.pszIn);
        ASSERT_EQ(f.Run([&] { FoldEndRuns(psState, psFunc); }), UF_OK) << f.alloc.printed;
        EXPECT_EQ(Print(), sCase.pszOut) << "from: " << sCase.pszIn;
    }
}

/* ---- Clean-up ---- */

TEST_F(ExecPredTest, StaticLoopTestBecomesAPredicateMoveOrAFixedBranch)
{
    TrackUseDefChains();
    struct {
        const char *pszName;
        bool bImmediate;
        // The kept move copies predicate 3 unchanged, so a sense of 1 has to be expressed by the
        // branch: its successors are swapped and the exit becomes successor 0. With sense 0 the
        // header stays first.
        uint32_t uSense;
        bool bMoveKept;
        // For the constant condition the test is decided at compile time: one successor is left,
        // the header, and no move is needed.
        uint32_t uSuccsAfter;
        bool bHeaderFirst; /* the loop branch's successor 0 is the header */
    } asCases[] = {
        {"predicate, sense 0", false, 0, true, 2, true},
        {"predicate, sense 1", false, 1, true, 2, false},
        {"constant true", true, 0, false, 1, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        uint32_t uLoopPred = 0;
        ASSERT_EQ(f.Run([&] {
            uLoopPred = GetNextPredicateRegister(psState);
            psFunc = NewFunc("MAIN FUNCTION");
            CODEBLOCK *psHeader = NewBlockWith(IMOV);
            CODEBLOCK *psTest = AllocateBlock(psState, &psFunc->sCfg);
            ARG sCond = Pred(3);
            if (sCase.bImmediate) {
                InitArg(&sCond);
                sCond.uType = QLU_REGTYPE_IMMEDIATE;
                sCond.uNumber = 1;
            }
            INST *psTestInst = AppendCndInst(psState, asEMCReg, psTest, ICNDLT, &sCond,
                                             sCase.uSense, uLoopPred, 3);
            // Set by hand, since the jump conversion that marks the frame of a static loop does
            // not run in this test.
            SetBit(psTestInst->auFlag, INST_NOEMIT, true);
            psFunc->sCfg.psEntry = psHeader;
            SetBlockUncond(psState, psHeader, psTest);
            ARG sLoopPred = Pred(uLoopPred);
            SetBlockConditional(psState, psTest, &sLoopPred, psHeader, psFunc->sCfg.psExit, true);

            RemoveAllNoEmitCndInsts(psState);

            /* the move cannot share the branch's block: it goes in front */
            EXPECT_EQ(GetFirstInst(psTest), nullptr);
            // The block found here is a new one between the header and the test, not the header,
            // which starts with an IMOV. The constant case shows this as well: its block in front
            // is present but empty.
            ASSERT_EQ(psTest->uNumPreds, 1u);
            INST *psFirst = GetFirstInst(psTest->asPreds[0].psDest);
            if (sCase.bMoveKept) {
                ASSERT_NE(psFirst, nullptr);
                EXPECT_EQ(psFirst->eOpcode, (uint32_t)IMOVPRED);
                EXPECT_EQ(psFirst->asDest[0].uNumber, uLoopPred);
                EXPECT_EQ(psFirst->asArg[0].uNumber, 3u);
                EXPECT_EQ(GetNextInst(psFirst), nullptr);
            } else {
                EXPECT_EQ(psFirst, nullptr);
            }
            ASSERT_EQ(psTest->uNumSuccs, sCase.uSuccsAfter);
            EXPECT_EQ(psTest->asSuccs[0].psDest == psHeader, sCase.bHeaderFirst);
            ExpectBackIndexed(&psFunc->sCfg);
        }),
                  UF_OK)
            << f.alloc.printed;
    }
}

TEST_F(ExecPredTest, CleanUpDropsOnlyTheUnemittedControlInstructions)
{
    // Folding first produces a line that contains an unemitted end, which is the case of interest:
    // it carries INST_NOEMIT like the instructions the clean-up removes, yet has to survive it.
    BuildLine("st st code end end");
    ASSERT_EQ(f.Run([&] {
        FoldNestedIfs(psState, psFunc);
        RemoveAllNoEmitCndInsts(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    /* folded ends stay for the counter analyses; the nest's start keeps its depth */
    EXPECT_EQ(Print(), "st/2 st/1<1 code end~/0 end/2");
}

/* ---- Jumps ----
 * Structured programs: "if{ ... }" a non-static if, "sif{ ... }" a static
 * one, "nloop{ ... }" a loop whose test is not static, "loop{ ... }" one
 * whose test is; inside them "brk", "cont" and "ret" are argument-less
 * jumps, "brk?" (and so on) a jump on a non-uniform predicate and "brk!" one
 * on a uniform predicate, "nop" a break to where it falls through anyway;
 * "if{ a | b }" has an else part. Loops are framed as the loop collapse
 * leaves them.
 */
class JumpTest : public ExecPredTest {
protected:
    std::vector<std::string> asTokens;
    // Read position shared by BuildSeq, BuildItem and HasElse, which together form a recursive
    // descent over asTokens. BuildSeq leaves it on the "}" or "|" that ends its sequence, and the
    // caller steps over that token.
    size_t uPos = 0;

    // With cKind 0 the jump has no arguments. Otherwise it gets a fresh predicate and sense 0, and
    // bFlag is set for '!', the uniform kind. No instruction defines the predicate, and the caller
    // adds the edges.
    CODEBLOCK *NewJump(uint32_t eOpcode, char cKind)
    {
        CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
        INST *psJump = NewInst(eOpcode);
        if (cKind != 0) {
            SetArgumentCount(psState, psJump, 2);
            SetSrc(psState, psJump, 0, QLU_REGTYPE_PREDICATE, GetNextPredicateRegister(psState));
            SetSrc(psState, psJump, 1, QLU_REGTYPE_IMMEDIATE, 0);
            psJump->u.psEPJump->bFlag = cKind == '!';
        }
        AppendInst(psState, psBlock, psJump);
        return psBlock;
    }

    /* Builds the items up to a closing brace, each falling to the next and
     * the last to psNext; returns the first block. */
    CODEBLOCK *BuildSeq(CODEBLOCK *psNext, CODEBLOCK *psBreak, CODEBLOCK *psCont)
    {
        size_t uStart = uPos;
        size_t uDepth = 0;
        // First pass: find where the sequence ends. A "|" or "}" counts only at depth 0, so those
        // of a nested if or loop are passed over. The loop stops before a closing brace at depth 0
        // is counted, which keeps uDepth from wrapping.
        while (uPos < asTokens.size() &&
               !((asTokens[uPos] == "}" || asTokens[uPos] == "|") && uDepth == 0)) {
            if (asTokens[uPos].back() == '{')
                uDepth++;
            else if (asTokens[uPos] == "}")
                uDepth--;
            uPos++;
        }
        size_t uEnd = uPos;
        /* items from the back, so each knows what follows it */
        std::vector<std::pair<size_t, size_t>> asItems;
        // Second pass: cut the tokens into items, each a range from its first token to one past
        // its last. "code if{ brk } code" gives 0-1, 1-4 and 4-5. The inner scan relies on the
        // braces matching.
        for (size_t uTok = uStart; uTok < uEnd;) {
            size_t uItemEnd = uTok + 1;
            if (asTokens[uTok].back() == '{') {
                size_t uNest = 1;
                while (uNest > 0) {
                    if (asTokens[uItemEnd].back() == '{')
                        uNest++;
                    else if (asTokens[uItemEnd] == "}")
                        uNest--;
                    uItemEnd++;
                }
            }
            asItems.push_back({uTok, uItemEnd});
            uTok = uItemEnd;
        }
        CODEBLOCK *psFollow = psNext;
        // BuildItem moves uPos as it goes, so the position is set again for each item and put on
        // the closing token after the last one. An empty sequence returns psNext itself, so an if
        // without a body starts directly at its else or end block.
        for (auto it = asItems.rbegin(); it != asItems.rend(); ++it) {
            uPos = it->first;
            psFollow = BuildItem(psFollow, psBreak, psCont);
        }
        uPos = uEnd;
        return psFollow;
    }

    /* Whether the if whose body starts at uPos has an else part. */
    bool HasElse() const
    {
        // uPos is just behind the opening token here and is not moved. For "if{ if{ a | b } }" the
        // "|" is met at depth 1 and belongs to the inner if; the outer answer comes from the brace
        // met at depth 0, which is its own.
        size_t uDepth = 0;
        for (size_t uTok = uPos; uTok < asTokens.size(); uTok++) {
            if (asTokens[uTok].back() == '{')
                uDepth++;
            else if (asTokens[uTok] == "}" && uDepth-- == 0)
                return false;
            else if (asTokens[uTok] == "|" && uDepth == 0)
                return true;
        }
        return false;
    }

    // Builds the one item at uPos and returns the block it is entered by. Control leaves the item
    // to psNext; psBreak and psCont are the targets of the innermost loop around it, null when
    // there is none.
    CODEBLOCK *BuildItem(CODEBLOCK *psNext, CODEBLOCK *psBreak, CODEBLOCK *psCont)
    {
        std::string sTok = asTokens[uPos++];
        char cKind = sTok.back() == '?' || sTok.back() == '!' ? sTok.back() : 0;
        std::string sName = cKind ? sTok.substr(0, sTok.size() - 1) : sTok;
        if (sName == "if{" || sName == "sif{") {
            /* the condition is computed in a block of its own in front */
            ARG sCond = Pred(GetNextPredicateRegister(psState));
            CODEBLOCK *psDef = NewBlockWith(IINVALID);
            INST *psDefInst = NewInst(IMOVPRED);
            SetDestFromArg(psState, psDefInst, 0, &sCond);
            SetSrc(psState, psDefInst, 0, QLU_REGTYPE_IMMEDIATE, 1);
            AppendInst(psState, psDef, psDefInst);
            CODEBLOCK *psStart = NewBlockWith(IINVALID);
            SetBlockUncond(psState, psDef, psStart);
            AppendCndInst(psState, asEMCReg, psStart, ICNDST, &sCond, 0, 0, 1);
            psStart->bStatic = sName == "sif{";
            CODEBLOCK *psEnd = NewBlockWith(ICNDEND);
            SetBlockUncond(psState, psEnd, psNext);
            // Without an else part the start's second edge goes straight to the end. With one,
            // "if{ a | b }" becomes: start to a or to the ICNDEF, a to the ICNDEF, the ICNDEF to b
            // or to the end, b to the end.
            CODEBLOCK *psElse = psEnd;
            if (HasElse()) { /* the else part runs for the instances that skipped the then part */
                psElse = NewBlockWith(ICNDEF);
                ChangeImmediateSrcValue(psState, GetFirstInst(psElse), CND_SRC_SENSE, 1);
            }
            CODEBLOCK *psBody = BuildSeq(psElse, psBreak, psCont);
            if (asTokens[uPos] == "|") {
                uPos++;
                CODEBLOCK *psElseBody = BuildSeq(psEnd, psBreak, psCont);
                SetBlockSuccessors(psState, psElse, 2, psElseBody, psEnd);
                psElse->eType = CBTYPE_COND;
                psElse->bStatic = psStart->bStatic;
            }
            uPos++;
            // The block type is set by hand because the branch has no predicate of its own at this
            // stage; the condition is held by the ICNDST.
            SetBlockSuccessors(psState, psStart, 2, psBody, psElse);
            psStart->eType = CBTYPE_COND;
            return psDef;
        }
        if (sName == "loop{" || sName == "nloop{") {
            CODEBLOCK *psStart = NewBlockWith(ICNDSTLOOP, 2);
            CODEBLOCK *psHeader = NewBlockWith(IMOV);
            CODEBLOCK *psEndBody = NewBlockWith(ICNDEFLOOP, 0);
            CODEBLOCK *psTest = AllocateBlock(psState, &psFunc->sCfg);
            uint32_t uLoopPred = GetNextPredicateRegister(psState);
            // The adjust tells the two kinds of loop apart: 3 for a static test, 2 for one that is
            // not. MarkStaticLoops lowers a 3 to 2 when it finds a jump that not all instances
            // take together.
            AppendCndInst(psState, asEMCReg, psTest, ICNDLT, nullptr, 1, uLoopPred,
                          sName == "loop{" ? 3 : 2);
            SetBlockUncond(psState, psEndBody, psTest);
            // The body gets this loop's own targets, so a jump inside binds to the innermost loop:
            // a break leaves to the block after the loop, a continue goes to the ICNDEFLOOP block
            // in front of the test.
            CODEBLOCK *psBody = BuildSeq(psEndBody, psNext, psEndBody);
            uPos++;
            SetBlockUncond(psState, psStart, psHeader);
            SetBlockUncond(psState, psHeader, psBody);
            ARG sLoopPred = Pred(uLoopPred);
            SetBlockConditional(psState, psTest, &sLoopPred, psHeader, psNext, true);
            return psStart;
        }
        if (sName == "brk" || sName == "cont" || sName == "nop") {
            /* "nop" is a break to where it would fall through anyway */
            CODEBLOCK *psJump = NewJump(sName == "cont" ? ICONTINUE : IBREAK, cKind);
            CODEBLOCK *psTarget = sName == "brk" ? psBreak : (sName == "cont" ? psCont : psNext);
            // The fall-through is successor 0 and the jump target successor 1. Outside a loop the
            // target is null and psNext stands in for it, so the graph can still be built and the
            // refusal is left to the conversion.
            SetBlockExecPredCond(psState, psJump, psNext, psTarget != nullptr ? psTarget : psNext,
                                 false);
            return psJump;
        }
        // A return is given only its fall-through edge here; the second successor checked for a
        // non-uniform return is added by the conversion.
        CODEBLOCK *psBlock = sName == "ret" ? NewJump(IRETURN, cKind) : NewBlockWith(IMOV);
        SetBlockUncond(psState, psBlock, psNext);
        return psBlock;
    }

    void BuildProgram(const std::string &sProgram, const char *pszDesc = nullptr)
    {
        std::istringstream sIn(sProgram);
        asTokens.clear();
        for (std::string sTok; sIn >> sTok;)
            asTokens.push_back(sTok);
        uPos = 0;
        ASSERT_EQ(f.Run([&] {
            psFunc = NewFunc(pszDesc);
            // The outermost sequence ends at the exit and has no loop around it, hence the null
            // break and continue targets.
            psFunc->sCfg.psEntry = BuildSeq(psFunc->sCfg.psExit, nullptr, nullptr);
        }),
                  UF_OK)
            << f.alloc.printed;
    }

    /* The blocks that start with eOpcode, in allocation order. */
    std::vector<CODEBLOCK *> BlocksStartingWith(uint32_t eOpcode) const
    {
        std::vector<CODEBLOCK *> apsBlocks;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uIdx];
            const INST *psFirst = GetFirstInst(psBlock);
            if (psFirst != nullptr && psFirst->eOpcode == eOpcode)
                apsBlocks.push_back(psBlock);
        }
        return apsBlocks;
    }

    // Result of the last ConvertJumps: whether the function holds a return that only some
    // instances may take.
    bool bNonStaticReturn = false;
    // Runs the two steps in their required order: the loops are marked first, so that the levels
    // are assigned with each loop already known as static or not. Afterwards no break, continue or
    // return may be left, since the conversion turns them into ICNDSM.
    void ConvertJumps()
    {
        ASSERT_EQ(f.Run([&] {
            MarkStaticLoops(psState, psFunc);
            bNonStaticReturn = ConvertJumpLevels(psState, asEMCReg, psFunc);
            ExpectBackIndexed(&psFunc->sCfg);
        }),
                  UF_OK)
            << f.alloc.printed;
        for (uint32_t eJump : {IBREAK, ICONTINUE, IRETURN})
            EXPECT_TRUE(BlocksStartingWith(eJump).empty());
    }
};

// The expected adjust is a sum over what the jump leaves. A break counts 2 for its loop, plus 1
// for an if around it, so "nloop{ if{ brk? } code }" gives 3. A continue directly in the loop
// counts 1. A return counts 1 plus 2 for each loop: 1, 3 and 5 in the last three rows. Only breaks
// get an ICNDBREAKTARGET block at their target.
TEST_F(JumpTest, NonStaticJumpsMoveTheCounterByTheirLevels)
{
    struct {
        const char *pszProgram;
        uint32_t uAdjust;
        bool bBreakTarget;
        bool bNonStaticReturn;
    } asCases[] = {
        {"nloop{ brk? code }", 2, true, false},     {"nloop{ if{ brk? } code }", 3, true, false},
        {"loop{ if{ brk } code }", 3, true, false}, {"nloop{ cont? code }", 1, false, false},
        {"code ret? code", 1, false, true},         {"nloop{ ret? code }", 3, false, true},
        {"nloop{ nloop{ ret? } }", 5, false, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszProgram);
        BuildProgram(sCase.pszProgram);
        ConvertJumps();
        std::vector<CODEBLOCK *> apsJumps = BlocksStartingWith(ICNDSM);
        ASSERT_EQ(apsJumps.size(), 1u);
        CODEBLOCK *psJump = apsJumps[0];
        INST *psCndsm = GetFirstInst(psJump);
        EXPECT_EQ(Imm(psCndsm, CND_SRC_ADJUST), sCase.uAdjust);
        EXPECT_FALSE(GetBit(psCndsm->auFlag, INST_NOEMIT));
        ASSERT_EQ(psJump->eType, CBTYPE_EXECPRED_COND);
        ASSERT_EQ(psJump->uNumSuccs, CFG_EXECPRED_COND_SUCC_COUNT);
        EXPECT_EQ(StartsWithOpcode(psJump->asSuccs[1].psDest, ICNDBREAKTARGET), sCase.bBreakTarget);
        EXPECT_EQ(BlocksStartingWith(ICNDBREAKTARGET).size(), sCase.bBreakTarget ? 1u : 0u);
        EXPECT_EQ(bNonStaticReturn, sCase.bNonStaticReturn);
    }
}

TEST_F(JumpTest, UniformJumpsInStaticLoopsBecomeBranches)
{
    // All instances take a uniform break together, so no counter move is needed. The ICNDSM is
    // still placed but is marked as not emitted, and a static branch on the jump's predicate does
    // the work.
    BuildProgram("loop{ brk! code }");
    CODEBLOCK *psLoopTest = BlocksStartingWith(ICNDLT)[0];
    ConvertJumps();
    /* the loop stays static: its frame is not emitted */
    EXPECT_EQ(Imm(GetFirstInst(psLoopTest), CND_SRC_ADJUST), 3u);
    for (uint32_t eFrame : {ICNDSTLOOP, ICNDEFLOOP, ICNDLT})
        for (CODEBLOCK *psBlock : BlocksStartingWith(eFrame))
            EXPECT_TRUE(GetBit(GetFirstInst(psBlock)->auFlag, INST_NOEMIT)) << eFrame;
    CODEBLOCK *psJump = BlocksStartingWith(ICNDSM)[0];
    EXPECT_TRUE(GetBit(GetFirstInst(psJump)->auFlag, INST_NOEMIT));
    EXPECT_EQ(psJump->eType, CBTYPE_COND);
    EXPECT_TRUE(psJump->bStatic);
    EXPECT_EQ(psJump->u.sCond.sPredSrc.uType, (uint32_t)QLU_REGTYPE_PREDICATE);
    /* sense 0: the jump is taken when the predicate holds */
    EXPECT_EQ(psJump->asSuccs[0].psDest, psLoopTest->asSuccs[1].psDest);
    EXPECT_TRUE(BlocksStartingWith(ICNDBREAKTARGET).empty());
}

// Each loop is built with adjust 3 and must end at 2 if some instances can leave it early by
// themselves. A plain break inherits this from its if: non-static gives 2, static leaves 3. A
// non-uniform return leaves both loops and so changes both, while a break changes only its own.
TEST_F(JumpTest, ANonUniformJumpMakesItsLoopNonStatic)
{
    struct {
        const char *pszProgram;
        std::vector<uint32_t> auAdjusts; /* of the loop tests, outer first */
    } asCases[] = {
        {"loop{ brk? code }", {2}},       {"loop{ brk! code }", {3}},
        {"loop{ if{ brk } }", {2}},       {"loop{ sif{ brk } }", {3}},
        {"loop{ loop{ brk? } }", {3, 2}}, /* an inner break is the inner loop's alone */
        {"loop{ loop{ ret! } }", {3, 3}}, {"loop{ loop{ ret? } }", {2, 2}},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszProgram);
        BuildProgram(sCase.pszProgram);
        ASSERT_EQ(f.Run([&] { MarkStaticLoops(psState, psFunc); }), UF_OK) << f.alloc.printed;
        std::vector<uint32_t> auAdjusts;
        // The outer loop comes first because BuildItem allocates a loop's test before it builds
        // the body.
        for (CODEBLOCK *psTest : BlocksStartingWith(ICNDLT))
            auAdjusts.push_back(Imm(GetFirstInst(psTest), CND_SRC_ADJUST));
        EXPECT_EQ(auAdjusts, sCase.auAdjusts);
    }
}

// The frame of a static if stays in the blocks but is marked as not emitted, and the start block
// branches for real. With no else part, successor 1 goes to the end block.
TEST_F(JumpTest, StaticIfBecomesARealBranch)
{
    BuildProgram("code sif{ code } code");
    CODEBLOCK *psHead = BlocksStartingWith(ICNDST)[0];
    CODEBLOCK *psEnd = BlocksStartingWith(ICNDEND)[0];
    ConvertJumps();
    EXPECT_TRUE(GetBit(GetFirstInst(psHead)->auFlag, INST_NOEMIT));
    EXPECT_TRUE(GetBit(GetFirstInst(psEnd)->auFlag, INST_NOEMIT));
    ASSERT_EQ(psHead->eType, CBTYPE_COND);
    EXPECT_TRUE(psHead->bStatic);
    EXPECT_EQ(psHead->asSuccs[1].psDest, psEnd);
}

TEST_F(JumpTest, IfsHoldingOnlyAJumpBecomeConditionalJumps)
{
    TrackUseDefChains();
    struct {
        const char *pszProgram;
        bool bJumpLeft;
        uint32_t uSense; /* of the merged jump */
    } asCases[] = {
        {"nloop{ if{ brk } code }", true, 0},
        {"nloop{ if{ code | brk } code }", true, 1},
        /* a jump to where the if ends anyway is dropped with the if */
        {"nloop{ if{ nop } code }", false, 0},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszProgram);
        BuildProgram(sCase.pszProgram);
        ASSERT_EQ(f.Run([&] {
            // The list of ends is taken before the first merge, so blocks that a merge changes do
            // not disturb the loop.
            for (CODEBLOCK *psEnd : BlocksStartingWith(ICNDEND))
                MergeSerialIf(psState, GetFirstInst(psEnd), nullptr);
            ExpectBackIndexed(&psFunc->sCfg);
        }),
                  UF_OK)
            << f.alloc.printed;
        for (uint32_t eFrame : {ICNDST, ICNDEF, ICNDEND})
            EXPECT_TRUE(BlocksStartingWith(eFrame).empty()) << eFrame;
        std::vector<CODEBLOCK *> apsJumps = BlocksStartingWith(IBREAK);
        ASSERT_EQ(apsJumps.size(), sCase.bJumpLeft ? 1u : 0u);
        if (!sCase.bJumpLeft)
            continue;
        INST *psJump = GetFirstInst(apsJumps[0]);
        ASSERT_EQ(psJump->uArgumentCount, 2u);
        EXPECT_EQ(psJump->asArg[0].uType, (uint32_t)QLU_REGTYPE_PREDICATE);
        // Sense 0 jumps when the condition holds, which fits a break in the then part. In the
        // second row the break comes from the else part, so the merged jump has to be taken when
        // the condition fails: sense 1.
        EXPECT_EQ(Imm(psJump, 1), sCase.uSense);
        ConvertJumps();
        std::vector<CODEBLOCK *> apsCndsm = BlocksStartingWith(ICNDSM);
        // The same break left inside its if would move the counter by 3, as the level test above
        // shows; 2 proves that the if no longer counts.
        ASSERT_EQ(apsCndsm.size(), 1u);
        /* directly in the loop body now, not inside an if */
        EXPECT_EQ(Imm(GetFirstInst(apsCndsm[0]), CND_SRC_ADJUST), 2u);
    }
}

TEST_F(JumpTest, RegionsReportControlInstructionsOnlyInsideThem)
{
    struct {
        const char *pszProgram;
        bool bWholeFunction; /* from the entry to the end */
        bool bBeforeTheIf;   /* from the entry, leaving out the if's subtree */
    } asCases[] = {
        {"code code", false, false},
        {"code if{ code } code", true, false},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszProgram);
        BuildProgram(sCase.pszProgram);
        ASSERT_EQ(f.Run([&] {
            // Brought up to date on the newly built graph before the region queries, which leave
            // out a whole subtree.
            UpdateDominators(psState, &psFunc->sCfg);
            CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
            EXPECT_EQ(RegionHasExecPredInsts(psState, psEntry, nullptr), sCase.bWholeFunction);
            // In the second program this is the block that computes the if's condition, so leaving
            // out what hangs below it removes the whole if from the region.
            CODEBLOCK *psSecond = psEntry->asSuccs[0].psDest;
            EXPECT_EQ(RegionHasExecPredInsts(psState, psEntry, psSecond), sCase.bBeforeTheIf);
        }),
                  UF_OK)
            << f.alloc.printed;
    }
}

TEST_F(JumpTest, JumpOutsideALoopIsAnInternalError)
{
    // The build itself succeeds, with the fall-through block as the break's target. The conversion
    // is called directly because ConvertJumps expects it to succeed.
    BuildProgram("code brk");
    EXPECT_EQ(f.Run([&] { ConvertJumpLevels(psState, asEMCReg, psFunc); }), UF_ERR_INTERNAL);
}

} // namespace
