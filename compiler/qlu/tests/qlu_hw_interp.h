/*
 * Runs compiled hardware code over several instances, decoding each
 * instruction with the decoder written from the hardware's bit tables
 * (isa_decoder.h), not with the library's encoder. It knows the families the
 * compiled programs use so far: vertex-output writes and program ends, the
 * end, no-operation, wait and immediate-load control instructions, the float
 * unit on whole 32-bit registers (moves, adds, multiplies, multiply-adds,
 * fractions, comparisons into predicate 0 or a mask register, selects, the exchanges within a
 * quad of instances, with
 * sources and results in 16-bit halves as half-precision values), the
 * integer unit's moves, adds, multiplies and multiply-adds with 32- and 64-bit
 * results (of 8- to 64-bit sources) with their tests and selects, the transcendental unit's
 * reciprocal, square roots, logarithm, exponent and sine, and the bit pipeline's logical operations
 * and shifts with their final shift, memory loads and stores of one row of words, the move unit's
 * plain, converting (32-bit integers and floats), indexed and coefficient moves, local-memory
 * atomics and barriers (a work-group's instances run in step, so a barrier waits for nothing),
 * a pixel program's coefficient iteration, pixel-output writes without blending and its
 * discards, and plain samples of the road's texture. Instructions
 * run under their execution condition on predicate 0 and each instance's execution-mask counter,
 * which the counter instructions of ifs, loops and serial switches keep; branches go forward and
 * back (loops), calls save their return in a slot register, a switch's round jumps through one,
 * all within a budget of steps.
 * Anything else stops the run with the instruction's fields, so a test says what it cannot run
 * rather than guessing.
 */
#ifndef QLU_TESTS_QLU_HW_INTERP_H
#define QLU_TESTS_QLU_HW_INTERP_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_eval.h"
#include "convert_eval.h"
#include "inst_eval.h"
#include "isa_decoder.h"
#include "road_blend.h"
#include "road_bytes.h"
#include "road_image.h"
#include "road_pack.h"
#include "road_texture.h"

class HwInterpreter {
public:
    /* One instance's registers by bank and offset, predicate 0, and the outputs it wrote by
     * offset. */
    struct INSTANCE {
        std::map<uint32_t, uint32_t> temps, vertexInputs, internals;
        /* The special registers the runner gives the instance (its slot and core). */
        std::map<uint32_t, uint32_t> specials;
        std::map<uint32_t, uint32_t> outputs;
        bool bPred0 = false;
        uint32_t uEMC = 0; /* the execution-mask counter: the instance runs while it is 0 */
        bool bEnded = false;
        bool bDiscarded = false; /* a pixel's: a discard's feedback dropped it */
        /* A pixel's render target: the pixel-output registers' values before the program writes
         * them, which a blend and a pixel-output read see. */
        std::map<uint32_t, uint32_t> targets;
        /* A geometry program's vertices in the order it emitted them, each the output
         * registers as its emit found them, and the cuts between them (no outputs). */
        struct EMITTED {
            bool bCut;
            std::map<uint32_t, uint32_t> outputs;
        };
        std::vector<EMITTED> emitted;
    };

    explicit HwInterpreter(uint32_t uInstances) : instances(uInstances) {}

    /* The value of hardware constant register n (the compile's constant table). */
    std::function<uint32_t(uint32_t)> fnHardwareConstant;
    /* Shared registers, the same for every instance. */
    std::map<uint32_t, uint32_t> shared;
    /* Slot registers: one set for the instances that run together, as the uniform values a
     * switch's round picks or a jump reads must be. An instruction that writes one for several
     * instances leaves the first running instance's value. */
    std::map<uint32_t, uint32_t> slots;
    /* Whether the program may write the shared registers: the secondary program, which computes
     * what every instance of the main program reads there. */
    bool bWritesShared = false;
    /* Memory in 32-bit words by byte address, shared by every instance; null: the program
     * reaches none. */
    std::map<uint64_t, uint32_t> *psMemory = nullptr;
    /* The road's images (road_image.h), whose texels lie in memory. Null: none. */
    const std::vector<ROAD_IMAGE> *psImages = nullptr;
    /* The work-group's local memory by word, shared by its instances; null: none. */
    std::map<uint32_t, uint32_t> *psLocalMemory = nullptr;
    std::vector<INSTANCE> instances;

    /* A pixel program's coefficient registers by element (3 x set + 0, 1, 2 for the A, B and C
     * of A.x + B.y + C), the same for every instance: they all lie in one primitive. */
    std::map<uint32_t, uint32_t> coefficients;
    /* Whether the sampler state filters the road's texture bilinearly (else nearest). */
    bool bLinearFilter = true;

    /* A plane equation at a position, as the hardware's iteration and its expansion into
     * arithmetic compute it: A.x + (B.y + C), each step a fused multiply-add. */
    static float PlaneAt(float fA, float fB, float fC, float fX, float fY)
    {
        return std::fma(fA, fX, std::fma(fB, fY, fC));
    }

    /* The word the program starts at (the compiled program's entry offset): subroutines may be
     * laid out before it. */
    size_t uEntryWord = 0;

    /* Runs the program from its entry, every instance in step, until they have ended. */
    void Run(const std::vector<uint32_t> &auCode)
    {
        size_t uAt = uEntryWord;
        for (uint32_t uSteps = 0; !instances.empty() && !instances[0].bEnded; uSteps++) {
            if (uAt >= auCode.size())
                throw std::runtime_error("the program runs off its end");
            if (uSteps > STEP_BUDGET)
                throw std::runtime_error("the program runs longer than its budget");
            size_t uEnd = uAt;
            while (uEnd < auCode.size() && (auCode[uEnd] >> 31) == 0)
                uEnd++;
            if (uEnd == auCode.size())
                throw std::runtime_error("the code ends inside an instruction");
            ISA_INST sDecoded;
            if (!hwinst_test::Decode(&auCode[uAt], (uint32_t)(uEnd - uAt + 1), &sDecoded))
                throw std::runtime_error("no instruction at word " + std::to_string(uAt));
            size_t uNext = uEnd + 1;
            try {
                if (sDecoded.uInstType == ISA_CTRL)
                    uNext = StepCtrl(sDecoded, uAt, uNext);
                else if (sDecoded.uInstType == ISA_CND)
                    StepCnd(sDecoded);
                else if (IsQuadOperation(sDecoded))
                    StepQuad(sDecoded);
                else {
                    for (INSTANCE &sInst : instances)
                        Step(sInst, sDecoded);
                    CommitSlotWrites();
                }
            } catch (const std::runtime_error &e) {
                throw std::runtime_error(std::string(e.what()) + " (at word " +
                                         std::to_string(uAt) + ")");
            }
            uAt = uNext;
        }
    }

private:
    /* Instructions run so far: a loop that never ends stops the run instead of the test. */
    static const uint32_t STEP_BUDGET = 400000;
    /* The slot registers the instruction being run writes, by the first instance that writes
     * each: they take their values when every instance has run it, since the instances of a
     * slot read their sources together. */
    std::map<uint32_t, uint32_t> slotWrites;
    /* Calls not returned from yet: a runaway recursion stops the run. */
    uint32_t uCallDepth = 0;
    static const uint32_t CALL_DEPTH_LIMIT = 64;

    [[noreturn]] static void Unsupported(const ISA_INST &sInst)
    {
        throw std::runtime_error("cannot run " + hwinst_test::DumpRecord(sInst));
    }

    /* The per-instance register file of a bank, or null. */
    static std::map<uint32_t, uint32_t> *Bank(INSTANCE &sInst, uint32_t eBank)
    {
        switch (eBank) {
        case ISA_REGISTER_BANK_TEMP:
            return &sInst.temps;
        case ISA_REGISTER_BANK_VTXIN:
            return &sInst.vertexInputs;
        case ISA_REGISTER_BANK_INTERNAL:
            return &sInst.internals;
        default:
            return nullptr;
        }
    }

    uint32_t Read(INSTANCE &sInst, const ISA_REGISTER &sReg) const
    {
        auto At = [&](const std::map<uint32_t, uint32_t> &m, uint32_t u) {
            auto it = m.find(u);
            if (it == m.end())
                throw std::runtime_error("a read of unwritten register " + std::to_string(u) +
                                         " of bank " + std::to_string(sReg.eBank));
            return it->second;
        };
        if (std::map<uint32_t, uint32_t> *psBank = Bank(sInst, sReg.eBank))
            return At(*psBank, sReg.uOffset);
        switch (sReg.eBank) {
        case ISA_REGISTER_BANK_SHARED:
            return At(shared, sReg.uOffset);
        case ISA_REGISTER_BANK_SLOT:
            return At(slots, sReg.uOffset);
        case ISA_REGISTER_BANK_EMC:
            return sInst.uEMC;
        case ISA_REGISTER_BANK_IMM:
            return sReg.uOffset;
        case ISA_REGISTER_BANK_SPECIAL_CONST:
            return fnHardwareConstant(sReg.uOffset);
        case ISA_REGISTER_BANK_SPECIAL_REG:
            return At(sInst.specials, sReg.uOffset);
        case ISA_REGISTER_BANK_LOCALMEM:
            if (psLocalMemory == nullptr)
                throw std::runtime_error("a read of local memory without local memory");
            return At(*psLocalMemory, sReg.uOffset);
        default:
            throw std::runtime_error("a read of bank " + std::to_string(sReg.eBank));
        }
    }

    void Write(INSTANCE &sInst, const ISA_REGISTER &sReg, uint32_t uValue)
    {
        if (std::map<uint32_t, uint32_t> *psBank = Bank(sInst, sReg.eBank))
            (*psBank)[sReg.uOffset] = uValue;
        else if (sReg.eBank == ISA_REGISTER_BANK_SLOT)
            WriteSlot(sReg.uOffset, uValue);
        else if (sReg.eBank == ISA_REGISTER_BANK_EMC)
            sInst.uEMC = uValue; /* the counter's restore after a deep break */
        else if (sReg.eBank == ISA_REGISTER_BANK_LOCALMEM && psLocalMemory != nullptr)
            (*psLocalMemory)[sReg.uOffset] = uValue;
        else if (sReg.eBank == ISA_REGISTER_BANK_SHARED && bWritesShared)
            shared[sReg.uOffset] = uValue;
        else if (sReg.eBank != ISA_REGISTER_BANK_NONE)
            throw std::runtime_error("a write to bank " + std::to_string(sReg.eBank));
    }

    /* The first write of a slot register by the instruction being run is the one that stays. */
    void WriteSlot(uint32_t uSlot, uint32_t uValue) { slotWrites.emplace(uSlot, uValue); }

    /* The slot registers the instruction wrote take their values. */
    void CommitSlotWrites()
    {
        for (const auto &sWrite : slotWrites)
            slots[sWrite.first] = sWrite.second;
        slotWrites.clear();
    }

    /* Whether an instruction with this condition runs for the instance: always, or while its
     * counter is 0 (and predicate 0 is as asked). */
    static bool Executes(const INSTANCE &sInst, uint32_t eExecCond)
    {
        if (eExecCond == ISA_EXEC_COND_ALWAYS)
            return true;
        if (sInst.uEMC != 0)
            return false;
        switch (eExecCond) {
        case ISA_EXEC_COND_UNPREDICATED:
            return true;
        case ISA_EXEC_COND_PRED0_FALSE:
            return !sInst.bPred0;
        default:
            return sInst.bPred0;
        }
    }

    void Step(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        switch (sDecoded.uInstType) {
        case ISA_FEEDBACK: {
            const ISA_INST_FEEDBACK &s = sDecoded.u.sFEEDBACKInst;
            if (s.OP == 0 || s.OP == 2 || s.OP == 4) {
                StepDiscard(sInst, sDecoded);
                return;
            }
            if (s.OP >= 15 && s.OP <= 18) {
                StepEmitCut(sInst, sDecoded);
                return;
            }
            if (s.OP != 14 && s.OP != 19 && s.OP != 20)
                Unsupported(sDecoded);
            /* A vertex-output write; 20 also ends the program, as 19 does alone. */
            if (s.OP != 19 && Executes(sInst, s.EXEC_COND))
                sInst.outputs[Read(sInst, s.SRC0_REG)] = Read(sInst, s.SRC1_REG);
            if (s.OP != 14)
                EndAll();
            return;
        }
        case ISA_BIT:
            StepBit(sInst, sDecoded);
            return;
        case ISA_FOP:
            StepFop(sInst, sDecoded);
            return;
        case ISA_INT:
            StepInt(sInst, sDecoded);
            return;
        case ISA_TRANS:
            StepTrans(sInst, sDecoded);
            return;
        case ISA_DMA:
            StepDma(sInst, sDecoded);
            return;
        case ISA_CONV:
            if (sDecoded.u.sCONVInst.CTRL0 != 0)
                StepConvIndexed(sInst, sDecoded);
            else if (sDecoded.u.sCONVInst.SRC3_REG.eBank != ISA_REGISTER_BANK_IMM)
                StepProgramPack(sInst, sDecoded);
            else
                StepConv(sInst, sDecoded);
            return;
        case ISA_LMATOM:
            StepLmAtom(sInst, sDecoded);
            return;
        case ISA_ITR:
            StepIterate(sInst, sDecoded);
            return;
        case ISA_SMP:
            StepSample(sInst, sDecoded);
            return;
        case ISA_PSB_WR:
            StepPixelWrite(sInst, sDecoded);
            return;
        case ISA_GTA:
            StepTexelAddress(sInst, sDecoded);
            return;
        case ISA_PIXOUT:
            StepPixelRead(sInst, sDecoded);
            return;
        default:
            Unsupported(sDecoded);
        }
    }

    void EndAll()
    {
        for (INSTANCE &sInst : instances)
            sInst.bEnded = true;
    }

    /* Whether some instance that runs (counter 0) has predicate 0 as asked, or has it at all. */
    bool AnyActive(int iPred0) const
    {
        for (const INSTANCE &sInst : instances)
            if (sInst.uEMC == 0 && (iPred0 < 0 || sInst.bPred0 == (iPred0 != 0)))
                return true;
        return false;
    }

    /* Control instructions: the end, a no-operation, a wait (nothing is outstanding in a run
     * one instruction at a time), an immediate load into a slot register and a branch forward,
     * under the branch condition (0 always; 1 some instance runs; 2 none runs; 4 predicate 0
     * holds for some instance that runs, 5 for none, 6 for every one, and one runs; an
     * immediate load: 1 the
     * instances that run, 4 those of them where predicate 0 holds). A branch's displacement
     * counts words from its own first word. Returns where the run goes on. */
    size_t StepCtrl(const ISA_INST &sDecoded, size_t uAt, size_t uNext)
    {
        const ISA_INST_CTRL &s = sDecoded.u.sCTRLInst;
        switch (s.OP) {
        case 12:
            if (s.BCC != 0)
                Unsupported(sDecoded);
            EndAll();
            return uNext;
        case 10:
        case ISA_CTRL_OP_WAIT:
            if (s.BCC != 0 || s.FLAG2 != 0)
                Unsupported(sDecoded);
            return uNext;
        case ISA_CTRL_OP_LIMM:
            if (s.BCC != 0 && s.BCC != 1 && s.BCC != 4)
                Unsupported(sDecoded);
            for (INSTANCE &sInst : instances)
                if (s.BCC == 0 || (sInst.uEMC == 0 && (s.BCC == 1 || sInst.bPred0)))
                    Write(sInst, s.SLOT_REG, s.BRANCH_OFFSET);
            CommitSlotWrites();
            return uNext;
        case 4:
            return StepJumpThroughSlot(sDecoded, uAt);
        case 3:
            return StepReturn(sDecoded);
        case 0: {
            if (s.FLAG0 != 0)
                return StepCall(sDecoded, uAt, uNext);
            bool bTaken;
            switch (s.BCC) {
            case 0:
                bTaken = true;
                break;
            case 1:
                bTaken = AnyActive(-1);
                break;
            case 2:
                bTaken = !AnyActive(-1);
                break;
            case 4:
                bTaken = AnyActive(1);
                break;
            case 5:
                bTaken = !AnyActive(1);
                break;
            case 6: /* and some instance runs: a loop's branch back after its test, which wrote
                     * predicate 0 of every instance, goes back only while one does */
                bTaken = AnyActive(-1) && !AnyActive(0);
                break;
            default:
                Unsupported(sDecoded);
            }
            /* The displacement is a 30-bit signed count: a loop branches back. */
            int64_t iOffset = (int64_t)(s.BRANCH_OFFSET & 0x3FFFFFFFu) -
                              ((s.BRANCH_OFFSET & 0x20000000u) != 0 ? (int64_t)1 << 30 : 0);
            if (bTaken && ((int64_t)uAt + iOffset < 0 || iOffset == 0))
                Unsupported(sDecoded);
            return bTaken ? (size_t)((int64_t)uAt + iOffset) : uNext;
        }
        default:
            Unsupported(sDecoded);
        }
    }

    /* The instructions that keep the execution-mask counters, as the back end's conditional
     * execution relies on them. "Holds" is CTRL0's condition: 0 always, 2 never, 1 predicate 0,
     * 3 its negation. OP 0 starts a level: an instance that runs stays running where the
     * condition holds and stops at CTRL2 otherwise; one stopped already climbs by CTRL2, with
     * FLAG1 (inside a folded nest) only while it is at most CTRL4; FLAG0 first sets every
     * counter to 0 (the start of
     * the program's counting). OP 1 switches to the other side: a running instance stops at
     * CTRL2 (1 for an else; 0 at a loop's continue point, where it runs on), one at 1 runs
     * where the condition holds (the instances a continue parked). OP 2 stops a running
     * instance where it holds at CTRL6 (a break, a continue). OP 3 tests a loop: a running
     * instance where it does not hold stops at CTRL2; predicate 0 of every instance then says
     * whether any still runs, and when none does every counter drops by CTRL2 (the instances
     * that left the loop run again). OP 4 ends levels: every counter drops by CTRL2, not below
     * 0. OP 5 ends a serial switch's round (StepSwitchRoundEnd). */
    void StepCnd(const ISA_INST &sDecoded)
    {
        const ISA_INST_CND &s = sDecoded.u.sCNDInst;
        auto Holds = [&](const INSTANCE &sInst) {
            switch (s.CTRL0) {
            case 0:
                return true;
            case 2:
                return false;
            case 1:
                return sInst.bPred0;
            default:
                return !sInst.bPred0;
            }
        };
        if (s.CTRL1 != 0 || s.CTRL5 != 0 || s.CTRL3 != 0 || (s.FLAG1 && s.OP != 0) ||
            (s.OP == 1 && s.CTRL2 > 1))
            Unsupported(sDecoded);
        if (s.OP == 3) {
            StepLoopTest(s);
            return;
        }
        if (s.OP == 5) {
            StepSwitchRoundEnd(s);
            return;
        }
        for (INSTANCE &sInst : instances) {
            uint32_t &uEMC = sInst.uEMC;
            switch (s.OP) {
            case 0:
                if (s.FLAG0)
                    uEMC = 0;
                if (uEMC == 0)
                    uEMC = Holds(sInst) ? 0 : s.CTRL2;
                else if (!s.FLAG1 || uEMC <= s.CTRL4)
                    uEMC += s.CTRL2;
                break;
            case 1:
                if (uEMC == 0)
                    uEMC = s.CTRL2;
                else if (uEMC == 1 && Holds(sInst))
                    uEMC = 0;
                break;
            case 2:
                if (uEMC == 0 && Holds(sInst))
                    uEMC = s.CTRL6;
                break;
            case 4:
                uEMC = uEMC > s.CTRL2 ? uEMC - s.CTRL2 : 0;
                break;
            default:
                Unsupported(sDecoded);
            }
        }
    }

    /* The end of a serial switch's round (CND OP 5): the instances the round served (running)
     * wait for the switch's end, two levels up as its start raised the others, and those parked
     * for a later round (at 1) run; the branch after it goes round again while any instance
     * runs. */
    void StepSwitchRoundEnd(const ISA_INST_CND &s)
    {
        if (s.CTRL0 != 0 || s.CTRL2 != 0 || s.CTRL4 != 0 || s.CTRL6 != 0 || s.FLAG0 != 0)
            throw std::runtime_error("cannot run a switch round end with operands");
        for (INSTANCE &sInst : instances)
            sInst.uEMC = sInst.uEMC == 0 ? 2 : sInst.uEMC == 1 ? 0 : sInst.uEMC;
    }

    /* A call (CTRL OP 0 with FLAG0), always taken: the word after it goes to the slot register
     * SLOT_REG, where the callee's return (OP 3) finds it, and the run goes on at the callee's
     * entry, the displacement counting words from the call's first word. */
    size_t StepCall(const ISA_INST &sDecoded, size_t uAt, size_t uNext)
    {
        const ISA_INST_CTRL &s = sDecoded.u.sCTRLInst;
        if (s.BCC != 0 || s.SLOT_REG.eBank != ISA_REGISTER_BANK_SLOT)
            Unsupported(sDecoded);
        int64_t iOffset = (int64_t)(s.BRANCH_OFFSET & 0x3FFFFFFFu) -
                          ((s.BRANCH_OFFSET & 0x20000000u) != 0 ? (int64_t)1 << 30 : 0);
        if ((int64_t)uAt + iOffset < 0 || iOffset == 0)
            Unsupported(sDecoded);
        if (++uCallDepth > CALL_DEPTH_LIMIT)
            throw std::runtime_error("calls nest too deep");
        WriteSlot(s.SLOT_REG.uOffset, (uint32_t)uNext);
        CommitSlotWrites();
        return (size_t)((int64_t)uAt + iOffset);
    }

    /* The slot register an always-taken jump of CTRL goes through (a return, a switch's case). */
    uint32_t JumpSlot(const ISA_INST &sDecoded, const char *pszJump) const
    {
        const ISA_INST_CTRL &s = sDecoded.u.sCTRLInst;
        if (s.BCC != 0 || s.FLAG0 != 0 || s.SLOT_REG.eBank != ISA_REGISTER_BANK_SLOT)
            Unsupported(sDecoded);
        auto it = slots.find(s.SLOT_REG.uOffset);
        if (it == slots.end())
            throw std::runtime_error(std::string(pszJump) + " through an unwritten slot register");
        return it->second;
    }

    /* A return through the address a call saved (CTRL OP 3, always taken). */
    size_t StepReturn(const ISA_INST &sDecoded)
    {
        uint32_t uTarget = JumpSlot(sDecoded, "a return");
        if (uCallDepth > 0)
            uCallDepth--;
        return uTarget;
    }

    /* A jump through a slot register (CTRL OP 4), as a switch's round takes its case: the slot
     * holds the target's distance in words from the jump's first word (a jump-table entry). */
    size_t StepJumpThroughSlot(const ISA_INST &sDecoded, size_t uAt)
    {
        uint32_t uDistance = JumpSlot(sDecoded, "a jump");
        int64_t iTarget = (int64_t)uAt + (int32_t)uDistance;
        if (iTarget < 0 || uDistance == 0)
            throw std::runtime_error("a jump through a slot register to word " +
                                     std::to_string(iTarget));
        return (size_t)iTarget;
    }

    /* A loop's test (the CND OP 3 above). */
    void StepLoopTest(const ISA_INST_CND &s)
    {
        bool bAnyRuns = false;
        for (INSTANCE &sInst : instances) {
            bool bHolds = s.CTRL0 == 0   ? true
                          : s.CTRL0 == 2 ? false
                          : s.CTRL0 == 1 ? sInst.bPred0
                                         : !sInst.bPred0;
            if (sInst.uEMC == 0 && !bHolds)
                sInst.uEMC = s.CTRL2;
            bAnyRuns |= sInst.uEMC == 0;
        }
        for (INSTANCE &sInst : instances) {
            sInst.bPred0 = bAnyRuns;
            if (!bAnyRuns)
                sInst.uEMC = sInst.uEMC > s.CTRL2 ? sInst.uEMC - s.CTRL2 : 0;
        }
    }

    static float AsFloat(uint32_t u)
    {
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    static uint32_t AsBits(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }

    /* A test of the float unit. OP 9 and 10 compare slot 0 with slot 2 (TST_OP 0 not equal,
     * 1 equal, 2 less (minimum), 3 greater (maximum), 4 greater, 5 greater or equal, 6 less or
     * equal, 7 less); the other operations test their result (1 zero, 2 NaN, 3 infinite, 4
     * greater than 0, 5 at least 0, 6 at most 0, 7 below 0; 0 no test). */
    static bool FopCompare(uint32_t uTestOp, float a, float b)
    {
        static const uint32_t auAsTest[8] = {5, 2, 7, 1, 1, 3, 6, 4};
        return UfCompare(auAsTest[uTestOp], a, b);
    }
    static bool FopResultTest(uint32_t uTestOp, float r)
    {
        switch (uTestOp) {
        case 1:
            return r == 0.0f;
        case 2:
            return std::isnan(r);
        case 3:
            return std::isinf(r);
        case 4:
            return r > 0.0f;
        case 5:
            return r >= 0.0f;
        case 6:
            return r <= 0.0f;
        default:
            return r < 0.0f;
        }
    }
    /* 1 greater, 2 equal, 3 greater or equal, 4 less, 5 not equal, 6 less or equal. */
    static bool UfCompare(uint32_t uCode, float a, float b)
    {
        switch (uCode) {
        case 1:
            return a > b;
        case 2:
            return a == b;
        case 3:
            return a >= b;
        case 4:
            return a < b;
        case 5:
            return a != b;
        default:
            return a <= b;
        }
    }

    /* The float unit: multiply-add (0 x 1 + 2), multiply (0 x 1), add
     * (0 + 2), select by predicate 0 (2 where it holds, else 0), move (of slot 2), comparison
     * (OP 9), select by comparison (OP 10, TST_MODE 0: 2 where it holds, else 0; 1 the other
     * way; 2 one or zero; 3 zero or one) and fraction (of slot 0), with each source's floor
     * (slot 2), absolute value and negation, the result's clamp to 0..1, the mask result and
     * the test combined into predicate 0 by TST_MODE (0 alone, 1 exclusive-or, 2 and, 3 or).
     * The product and sum are rounded separately. */
    void StepFop(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_FOP &s = sDecoded.u.sFOPInst;
        const uint32_t FMT_WHOLE = 2;
        if (!Executes(sInst, s.EXEC_COND))
            return;
        bool bCompare = s.OP == 9 || s.OP == 10;
        bool bWritesPredicate = s.OP == 9 || (!bCompare && s.TST_OP != 0);
        bool bWritesDest = s.OP != 9 && s.DST0_REG.eBank != ISA_REGISTER_BANK_NONE;
        if (s.DST0_FMT > FMT_WHOLE || s.OP > 11 || (s.OP >= 3 && s.OP <= 6))
            Unsupported(sDecoded);
        /* A move of the whole register without modifiers copies the bits. */
        bool bCopy = s.OP == 8 && s.SRC2_FMT == FMT_WHOLE && s.DST0_FMT == FMT_WHOLE &&
                     !s.SRC2_ABS && !s.SRC2_NEG && !s.SRC2_FLR && !s.DST0_FLAG;
        bool bUnsetSlotCopy = bCopy && s.SRC2_REG.eBank == ISA_REGISTER_BANK_SLOT &&
                              slots.count(s.SRC2_REG.uOffset) == 0;
        /* A source part: the whole register as a float, or one 16-bit half (0 low, 1 high) as a
         * half-precision value. */
        auto Src = [&](const ISA_REGISTER &sReg, uint32_t uFmt, uint8_t bAbs, uint8_t bNeg,
                       uint8_t bFlr) {
            uint32_t uBits = Read(sInst, sReg);
            float f = uFmt == FMT_WHOLE ? AsFloat(uBits)
                                        : InstEvaluator::Half((uBits >> (16 * uFmt)) & 0xFFFFu);
            if (bFlr)
                f = std::floor(f);
            if (bAbs)
                f = std::fabs(f);
            return bNeg ? -f : f;
        };
        auto A = [&] { return Src(s.SRC0_REG, s.SRC0_FMT, s.SRC0_ABS, s.SRC0_NEG, 0); };
        auto B = [&] { return Src(s.SRC1_REG, s.SRC1_FMT, s.SRC1_ABS, s.SRC1_NEG, 0); };
        auto C = [&] { return Src(s.SRC2_REG, s.SRC2_FMT, s.SRC2_ABS, s.SRC2_NEG, s.SRC2_FLR); };
        float fResult = 0.0f, fA = 0.0f, fC = 0.0f;
        uint32_t uResult;
        bool bHolds = false;
        switch (s.OP) {
        case 0:
            fResult = A() * B() + C();
            break;
        case 1:
            fResult = A() * B();
            break;
        case 2:
            fResult = A() + C();
            break;
        case 7:
            fResult = sInst.bPred0 ? C() : A();
            break;
        case 8:
            fResult = bUnsetSlotCopy ? 0.0f : C();
            break;
        case 9:
            fA = A();
            fC = C();
            bHolds = FopCompare(s.TST_OP, fA, fC);
            break;
        case 10:
            fA = A();
            fC = C();
            bHolds = FopCompare(s.TST_OP, fA, fC);
            switch (s.TST_MODE) {
            case 0:
                fResult = bHolds ? fC : fA;
                break;
            case 1:
                fResult = bHolds ? fA : fC;
                break;
            case 2:
                fResult = bHolds ? 1.0f : 0.0f;
                break;
            default:
                fResult = bHolds ? 0.0f : 1.0f;
                break;
            }
            break;
        default: /* 11 */
            fA = A();
            fResult = fA - std::floor(fA);
            break;
        }
        if (s.DST0_FLAG)
            fResult = std::fmin(std::fmax(fResult, 0.0f), 1.0f);
        /* A copy keeps NaN payloads; a half result replaces its half of the register. The
         * counter's restore keeps the slot register it borrows, which nothing may have written
         * yet: such a copy reads 0. */
        if (bUnsetSlotCopy)
            uResult = 0;
        else
            uResult = bCopy ? Read(sInst, s.SRC2_REG) : AsBits(fResult);
        if (bWritesDest && s.DST0_FMT != FMT_WHOLE) {
            uint32_t uShift = 16 * s.DST0_FMT, uOld = 0;
            if (const std::map<uint32_t, uint32_t> *psBank = Bank(sInst, s.DST0_REG.eBank)) {
                auto it = psBank->find(s.DST0_REG.uOffset);
                uOld = it == psBank->end() ? 0 : it->second;
            }
            uResult =
                (uOld & ~(0xFFFFu << uShift)) | (InstEvaluator::NearestHalf(fResult) << uShift);
        }
        if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE) {
            static const ISA_REGISTER ISA_INST_FOP::*apMaskSlot[3] = {
                &ISA_INST_FOP::SRC0_REG, &ISA_INST_FOP::SRC1_REG, &ISA_INST_FOP::SRC2_REG};
            Write(sInst, s.DST1_REG,
                  s.DST1_MODE == 3 ? uResult : Read(sInst, s.*apMaskSlot[s.DST1_MODE]));
        }
        if (bWritesDest)
            Write(sInst, s.DST0_REG, uResult);
        if (bWritesPredicate) {
            bool bTest = bCompare ? bHolds : FopResultTest(s.TST_OP, fResult);
            switch (s.TST_MODE) {
            case 0:
                sInst.bPred0 = bTest;
                break;
            case 1:
                sInst.bPred0 = sInst.bPred0 != bTest;
                break;
            case 2:
                sInst.bPred0 = sInst.bPred0 && bTest;
                break;
            default:
                sInst.bPred0 = sInst.bPred0 || bTest;
                break;
            }
        }
    }

    /* The float unit's operations across a quad (OP 3 to 6: the fine X and Y derivatives and
     * the swaps with the pixel across in the row and in the column). */
    static bool IsQuadOperation(const ISA_INST &sDecoded)
    {
        return sDecoded.uInstType == ISA_FOP && sDecoded.u.sFOPInst.OP >= 3 &&
               sDecoded.u.sFOPInst.OP <= 6;
    }

    /* A quad operation, for every instance it executes for, on the whole 32-bit slot 0 of the
     * instances of its quad (4 in instance order; instance number bit 0 the pixel's column,
     * bit 1 its row): OP 3 the right pixel's value less the left one's in the instance's row,
     * OP 4 the lower less the upper in its column, OP 5 the value of the pixel across in the
     * row (instance ^ 1), OP 6 across in the column (instance ^ 2); a swap without modifiers
     * copies the bits. The meaning of each operation is taken from the derivatives' expansion
     * (a platform choice of this interpreter). Every instance's sources are read before any
     * result is written; a pixel that does not execute the instruction still gives its
     * register. Tests, second destinations and half-precision parts are not modelled. */
    void StepQuad(const ISA_INST &sDecoded)
    {
        const ISA_INST_FOP &s = sDecoded.u.sFOPInst;
        const uint32_t FMT_WHOLE = 2;
        if (s.SRC0_FMT != FMT_WHOLE || s.DST0_FMT != FMT_WHOLE || s.TST_OP != 0 ||
            s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.DST0_REG.eBank == ISA_REGISTER_BANK_NONE || instances.size() % 4 != 0)
            Unsupported(sDecoded);
        std::vector<uint32_t> auSource(instances.size());
        for (size_t u = 0; u < instances.size(); u++) {
            if (!Executes(instances[u], s.EXEC_COND))
                continue;
            for (size_t uQuad = u & ~(size_t)3; uQuad < (u | 3) + 1; uQuad++)
                auSource[uQuad] = Read(instances[uQuad], s.SRC0_REG);
        }
        auto Value = [&](size_t u) {
            float f = AsFloat(auSource[u]);
            if (s.SRC0_ABS)
                f = std::fabs(f);
            return s.SRC0_NEG ? -f : f;
        };
        std::vector<uint32_t> auResult(instances.size());
        for (size_t u = 0; u < instances.size(); u++) {
            size_t uSide = s.OP == 3 || s.OP == 5 ? 1 : 2;
            float fResult;
            if (s.OP <= 4)
                fResult = Value(u | uSide) - Value(u & ~uSide);
            else if (!s.SRC0_ABS && !s.SRC0_NEG && !s.DST0_FLAG) {
                auResult[u] = auSource[u ^ uSide];
                continue;
            } else
                fResult = Value(u ^ uSide);
            if (s.DST0_FLAG)
                fResult = std::fmin(std::fmax(fResult, 0.0f), 1.0f);
            auResult[u] = AsBits(fResult);
        }
        for (size_t u = 0; u < instances.size(); u++)
            if (Executes(instances[u], s.EXEC_COND))
                Write(instances[u], s.DST0_REG, auResult[u]);
        CommitSlotWrites();
    }

    /* The integer unit: a source or result format code f is 8 << (f / 2) bits wide, signed
     * when odd; a narrow result without a select writes the elements CTRL3 names over the
     * register of slot D0_SEL; a 64-bit slot 0 takes its high word from slot 2, a 64-bit slot 1
     * from slot 3. OP 0 adds slots 0 and 1, 1 multiplies 0 by 2, 2 multiplies 0 by 2 and adds 1, 3
     * moves slot 0. The test (TST_OP, 12 none) compares the result with 0 or with slot 1 (CTRL1 0)
     * or 3 (CTRL1 1) and may write predicate 0; MOVC selects (by the test, or for 4 by predicate 0)
     * between the result and the slots D0_SEL and D1_SEL. The second destination takes the high
     * word of a 64-bit result. */
    /* The integer unit's conversion of four 8-bit normalised channels. */
    static const uint32_t ISA_INT_OP_UNORM8_TO_F16 = 5;

    /* The four bytes of SRC0_REG as 8-bit normalised channels, each the half float nearest its
     * value: bytes 0 and 1 into the halves of DST0_REG, bytes 2 and 3 into those of DST1_REG (the
     * register after DST0_REG for the bank NEXT; none: not written). */
    void StepUnorm8ToHalves(INSTANCE &sInst, const ISA_INST_INT &s)
    {
        uint32_t uPacked = Read(sInst, s.SRC0_REG), auPair[2];
        for (uint32_t u = 0; u < 2; u++)
            auPair[u] = InstEvaluator::NearestHalf(RoadUnpackUnorm8(uPacked, 2 * u)) |
                        InstEvaluator::NearestHalf(RoadUnpackUnorm8(uPacked, 2 * u + 1)) << 16;
        Write(sInst, s.DST0_REG, auPair[0]);
        if (s.DST1_REG.eBank == ISA_REGISTER_BANK_NEXT)
            Write(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + 1}, auPair[1]);
        else
            Write(sInst, s.DST1_REG, auPair[1]);
    }

    void StepInt(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_INT &s = sDecoded.u.sINTInst;
        if (!Executes(sInst, s.EXEC_COND))
            return;
        if (s.OP == ISA_INT_OP_UNORM8_TO_F16) {
            StepUnorm8ToHalves(sInst, s);
            return;
        }
        /* A select by the predicate source reads predicate register 0, the assembler's only
         * choice, before the test writes it. */
        bool bPredIn = sInst.bPred0;
        auto Width = [](uint32_t uFmt) { return 8u << (uFmt / 2); };
        if (s.OP > 3 || s.FLAG0 != 0 || s.TST_TYPE > 4 || (s.TST_TYPE != 0 && s.MOVC != 0) ||
            s.MOVC > 4 || s.MOVC == 3)
            Unsupported(sDecoded);
        const ISA_REGISTER *apsReg[4] = {&s.SRC0_REG, &s.SRC1_REG, &s.SRC2_REG, &s.SRC3_REG};
        auto Slot = [&](uint32_t uSlot) -> uint64_t {
            static const uint32_t ISA_INST_INT::*apFmt[4] = {
                &ISA_INST_INT::SRC0_FMT, &ISA_INST_INT::SRC1_FMT, &ISA_INST_INT::SRC2_FMT,
                &ISA_INST_INT::SRC3_FMT};
            static const uint8_t ISA_INST_INT::*apAbs[3] = {
                &ISA_INST_INT::SRC0_ABS, &ISA_INST_INT::SRC1_ABS, &ISA_INST_INT::SRC2_ABS};
            static const uint8_t ISA_INST_INT::*apNeg[3] = {
                &ISA_INST_INT::SRC0_NEG, &ISA_INST_INT::SRC1_NEG, &ISA_INST_INT::SRC2_NEG};
            static const uint32_t ISA_INST_INT::*apSel[3] = {
                &ISA_INST_INT::SRC0_SEL, &ISA_INST_INT::SRC1_SEL, &ISA_INST_INT::SRC2_SEL};
            uint32_t uFmt = s.*apFmt[uSlot], uWidth = Width(uFmt);
            uint64_t u = Read(sInst, *apsReg[uSlot]);
            if (uWidth < 32) { /* the element SEL of the register, extended by its sign */
                if (uSlot == 3)
                    Unsupported(sDecoded);
                u = (u >> (uWidth * (s.*apSel[uSlot]))) & ((1u << uWidth) - 1);
                if ((uFmt & 1) && (u >> (uWidth - 1)) != 0)
                    u |= ~(uint64_t)((1u << uWidth) - 1);
            } else if (uWidth == 64) {
                /* Slot 0 pairs with slot 2 and slot 1 with slot 3 (a 64-bit addend). */
                if (uSlot > 1)
                    Unsupported(sDecoded);
                u |= (uint64_t)Read(sInst, uSlot == 0 ? s.SRC2_REG : s.SRC3_REG) << 32;
            } else if (uFmt & 1) {
                u = (uint64_t)(int64_t)(int32_t)u;
            }
            if (uSlot < 3 && (s.*apAbs[uSlot]) && (int64_t)u < 0)
                u = 0 - u;
            if (uSlot < 3 && (s.*apNeg[uSlot]))
                u = 0 - u;
            return u;
        };
        uint64_t uResult;
        switch (s.OP) {
        case 0:
            uResult = Slot(0) + Slot(1);
            break;
        case 1:
            uResult = Slot(0) * Slot(2);
            break;
        case 2:
            uResult = Slot(0) * Slot(2) + Slot(1);
            break;
        default:
            uResult = Slot(0);
            break;
        }
        bool bSigned = (s.RES_FMT & 1) != 0;
        if (s.CTRL0 != 0) { /* saturate to the result format */
            if (Width(s.RES_FMT) != 32)
                Unsupported(sDecoded);
            int64_t i = (int64_t)uResult;
            int64_t iMax = bSigned ? INT32_MAX : (int64_t)UINT32_MAX,
                    iMin = bSigned ? INT32_MIN : 0;
            uResult = (uint64_t)std::min(std::max(i, iMin), iMax);
        }
        uint32_t uResWidth = Width(s.RES_FMT);
        if (uResWidth < 64) { /* the result format's width, extended by its sign */
            uint64_t uMask = (1ull << uResWidth) - 1;
            uResult &= uMask;
            if (bSigned && (uResult >> (uResWidth - 1)) != 0)
                uResult |= ~uMask;
        }
        bool bTest = false;
        if (s.TST_OP != 12 && (s.PRED_WRITE || s.MOVC != 0)) {
            if (s.TST_OP > 8)
                Unsupported(sDecoded);
            uint64_t uRHS = s.TST_OP <= 2 ? 0 : Slot(s.CTRL1 == 0 ? 1 : 3);
            int iCompare =
                bSigned ? ((int64_t)uResult > (int64_t)uRHS) - ((int64_t)uResult < (int64_t)uRHS)
                        : (uResult > uRHS) - (uResult < uRHS);
            static const int aiSense[9][3] = {
                /* <, =, > */
                {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 1},
                {0, 1, 1}, {1, 0, 1}, {1, 0, 0}, {1, 1, 0},
            };
            bTest = aiSense[s.TST_OP][iCompare + 1] != 0;
            /* TST_TYPE 1 and 2 and the test with predicate 0 or its negation, 3 and 4 or them. */
            bool bWritten = bTest;
            if (s.TST_TYPE != 0) {
                bool bOther = bPredIn == (s.TST_TYPE % 2 != 0);
                bWritten = s.TST_TYPE <= 2 ? bTest && bOther : bTest || bOther;
            }
            if (s.PRED_WRITE)
                sInst.bPred0 = bWritten;
        } else if (s.PRED_WRITE || s.MOVC == 1 || s.MOVC == 2) {
            Unsupported(sDecoded);
        }
        /* A select of a 64-bit result takes the named slot low and the next one high. */
        auto Bypass = [&](uint32_t uSel) -> uint64_t {
            uint64_t u = Read(sInst, *apsReg[uSel]);
            if (uResWidth == 64 && uSel < 3 && apsReg[uSel + 1]->eBank != ISA_REGISTER_BANK_NONE)
                u |= (uint64_t)Read(sInst, *apsReg[uSel + 1]) << 32;
            return u;
        };
        if (s.MOVC == 1)
            uResult = bTest ? Bypass(s.D1_SEL) : Bypass(s.D0_SEL);
        else if (s.MOVC == 2)
            uResult = bTest ? uResult : Bypass(s.D0_SEL);
        else if (s.MOVC == 4) /* by predicate register 0 as it was read */
            uResult = bPredIn ? uResult : Bypass(s.D0_SEL);
        else if (uResWidth < 32) {
            /* The elements CTRL3 names take the result; the others keep slot D0_SEL's. */
            uint32_t uMerged = (uint32_t)Bypass(s.D0_SEL), uMask = (1u << uResWidth) - 1;
            for (uint32_t uElem = 0; uElem < 32 / uResWidth; uElem++)
                if ((s.CTRL3 >> uElem) & 1u)
                    uMerged = (uMerged & ~(uMask << (uElem * uResWidth))) |
                              (((uint32_t)uResult & uMask) << (uElem * uResWidth));
            uResult = uMerged;
        }
        Write(sInst, s.DST0_REG, (uint32_t)uResult);
        if (s.DST1_REG.eBank == ISA_REGISTER_BANK_NEXT) {
            if (s.DST0_REG.eBank == ISA_REGISTER_BANK_NONE)
                Unsupported(sDecoded);
            /* A narrower result's second destination is the two-destination move's: the slot
             * D1_SEL routes to it, as the pixel position's pair of moves reads. */
            uint32_t uSecond = (uint32_t)(uResult >> 32);
            if (uResWidth < 64 && s.MOVC == 0)
                uSecond = (uint32_t)Read(sInst, *apsReg[s.D1_SEL]);
            Write(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + 1}, uSecond);
        } else if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE && uResWidth < 64) {
            /* Two moves at once: the second destination takes slot D1_SEL. */
            if (s.MOVC != 0)
                Unsupported(sDecoded);
            Write(sInst, s.DST1_REG, Read(sInst, *apsReg[s.D1_SEL]));
        } else if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE) {
            Write(sInst, s.DST1_REG, (uint32_t)(uResult >> 32));
        }
    }

    /* The transcendental unit on 32-bit values: reciprocal (OP 0), reciprocal square root (1),
     * square root (2), base-2 logarithm (3), exponent (5) and sine (8); the hardware rounds these
     * within a few units in the last place, so the callers compare them within that. Platform
     * choice of this interpreter: the sine takes radians, as the Uniflex sine does, since the
     * compiler hands it its source unscaled. */
    void StepTrans(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_TRANS &s = sDecoded.u.sTRANSInst;
        if (!Executes(sInst, s.EXEC_COND))
            return;
        if (s.DST0_FMT != 0 || s.SRC0_FMT != 0)
            Unsupported(sDecoded);
        float f = AsFloat(Read(sInst, s.SRC0_REG));
        if (s.SRC0_ABS)
            f = std::fabs(f);
        if (s.SRC0_NEG)
            f = -f;
        switch (s.OP) {
        case 0:
            f = 1.0f / f;
            break;
        case 1:
            f = 1.0f / std::sqrt(f);
            break;
        case 2:
            f = std::sqrt(f);
            break;
        case 3:
            f = std::log2(f);
            break;
        case 5:
            f = std::exp2(f);
            break;
        case 8: /* the full-precision sine the expansion of a sine passes its radians to */
            f = std::sin(f);
            break;
        default:
            Unsupported(sDecoded);
        }
        Write(sInst, s.DST0_REG, AsBits(f));
    }

    /* The move unit's plain or converting move, as the assembler makes it of a move between
     * banks (the work-group id out of local memory, say) or of a format conversion: SRC4_REG's
     * count (an immediate, 1 to 4) of consecutive registers from SRC0_REG to DST0_REG, each
     * converted by the code in SRC3_REG (an immediate; see ConvertFormat), no index (CTRL0 0)
     * and no test. A coefficient source (the bank's offset a set) reads its elements from the one
     * COEFF_ELEM names on. Indexed moves are StepConvIndexed's. */
    /* The move unit's packs of floats: the pack format, scaling and rounding of each code.
     * Platform choice of the test interpreter: the codes' meaning is the assembler's table of
     * pack codes (by destination format, scale and rounding mode), read backwards. The whole-word
     * integer codes are ConvertFormat's, one register each. */
    struct PACK_CODE {
        uint32_t uCode, eFormat;
        bool bScale, bTowardsZero;
    };
    static const PACK_CODE *FindPackCode(uint32_t uCode)
    {
        static const PACK_CODE s_asCodes[] = {
            {54, UF_PCK_FORMAT_U8888, false, true},  {53, UF_PCK_FORMAT_U8888, false, false},
            {59, UF_PCK_FORMAT_U8888, true, false},  {32, UF_PCK_FORMAT_S8888, false, true},
            {31, UF_PCK_FORMAT_S8888, false, false}, {41, UF_PCK_FORMAT_S8888, true, false},
            {48, UF_PCK_FORMAT_U1616, false, true},  {47, UF_PCK_FORMAT_U1616, false, false},
            {57, UF_PCK_FORMAT_U1616, true, false},  {26, UF_PCK_FORMAT_S1616, false, true},
            {25, UF_PCK_FORMAT_S1616, false, false}, {39, UF_PCK_FORMAT_S1616, true, false},
            {15, UF_PCK_FORMAT_F16F16, false, true}, {14, UF_PCK_FORMAT_F16F16, false, false},
        };
        for (const PACK_CODE &s : s_asCodes)
            if (s.uCode == uCode)
                return &s;
        return nullptr;
    }
    /* The code of a scaled U8888 pack, rounded to nearest. */
    static const uint32_t CONV_PACK_UNORM8 = 59;

    /* A pack: the SRC4_REG floats (1 to 4) from SRC0_REG on as the fields of the code's format
     * in DST0_REG from bit 0, the other bits 0. */
    void StepPack(INSTANCE &sInst, const ISA_INST &sDecoded, const PACK_CODE &sCode)
    {
        const ISA_INST_CONV &s = sDecoded.u.sCONVInst;
        if (s.CTRL1 != 0 || s.FLAG0 != 0 || s.FLAG1 != 0 || s.OP != 0 ||
            s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.SRC0_REG.eBank == ISA_REGISTER_BANK_COEFF ||
            s.SRC4_REG.eBank != ISA_REGISTER_BANK_IMM || s.SRC4_REG.uOffset < 1 ||
            s.SRC4_REG.uOffset > 4)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        const ROAD_PACK_FORMAT sFormat = RoadPackFormat(sCode.eFormat);
        uint32_t uPacked = 0, uBit = 0;
        for (uint32_t u = 0; u < s.SRC4_REG.uOffset; u++) {
            uint32_t uWidth = (uint32_t)sFormat.aiWidth[u];
            if (uBit + uWidth > 32)
                Unsupported(sDecoded);
            float f = AsFloat(Read(sInst, ISA_REGISTER{s.SRC0_REG.eBank, s.SRC0_REG.uOffset + u}));
            uPacked |= RoadPackField(sCode.eFormat, u, sCode.bScale, sCode.bTowardsZero, f)
                       << (uBit & 31);
            uBit += uWidth;
        }
        Write(sInst, s.DST0_REG, uPacked);
    }

    /* The move unit's unpacks of packed fields into floats. Platform choice of the test
     * interpreter, from the back end's table of unpack conversions (by pack format and scale)
     * and its conversion word (the code in the low 16 bits, then a 4-bit field selector an
     * element): element u of a burst is field selector u of the packed words from SRC0_REG on,
     * as many fields to a word as the format has. An immediate code selects field u. */
    struct UNPACK_CODE {
        uint32_t uCode, eFormat;
        bool bScale;
    };
    static const UNPACK_CODE *FindUnpackCode(uint32_t uCode)
    {
        static const UNPACK_CODE s_asCodes[] = {
            {90, UF_PCK_FORMAT_U8888, false}, {95, UF_PCK_FORMAT_U8888, true},
            {70, UF_PCK_FORMAT_S8888, false}, {78, UF_PCK_FORMAT_S8888, true},
            {82, UF_PCK_FORMAT_U1616, false}, {93, UF_PCK_FORMAT_U1616, true},
            {64, UF_PCK_FORMAT_S1616, false}, {76, UF_PCK_FORMAT_S1616, true},
            {6, UF_PCK_FORMAT_F16F16, false},
        };
        for (const UNPACK_CODE &s : s_asCodes)
            if (s.uCode == uCode)
                return &s;
        return nullptr;
    }

    static const uint32_t UNPACK_IDENTITY_SELECTORS = 0x3210;
    void StepUnpack(INSTANCE &sInst, const ISA_INST &sDecoded, const UNPACK_CODE &sCode,
                    uint32_t uSelectors)
    {
        const ISA_INST_CONV &s = sDecoded.u.sCONVInst;
        if (s.CTRL0 != 0 || s.CTRL1 != 0 || s.FLAG0 != 0 || s.FLAG1 != 0 || s.OP != 0 ||
            s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.SRC0_REG.eBank == ISA_REGISTER_BANK_COEFF ||
            s.DST0_REG.eBank == ISA_REGISTER_BANK_COEFF ||
            s.SRC4_REG.eBank != ISA_REGISTER_BANK_IMM || s.SRC4_REG.uOffset < 1 ||
            s.SRC4_REG.uOffset > 4)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        uint32_t uPerWord = RoadPackFormat(sCode.eFormat).uPerRegister, auValues[4];
        for (uint32_t u = 0; u < s.SRC4_REG.uOffset; u++) {
            uint32_t uField = (uSelectors >> (4 * u)) & 0xF;
            uint32_t uWord =
                Read(sInst, ISA_REGISTER{s.SRC0_REG.eBank, s.SRC0_REG.uOffset + uField / uPerWord});
            auValues[u] =
                AsBits(RoadUnpackField(sCode.eFormat, uField % uPerWord, sCode.bScale, uWord));
        }
        for (uint32_t u = 0; u < s.SRC4_REG.uOffset; u++)
            Write(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + u}, auValues[u]);
    }

    void StepConv(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_CONV &s = sDecoded.u.sCONVInst;
        const PACK_CODE *psPack =
            s.SRC3_REG.eBank == ISA_REGISTER_BANK_IMM ? FindPackCode(s.SRC3_REG.uOffset) : nullptr;
        if (psPack != nullptr) {
            StepPack(sInst, sDecoded, *psPack);
            return;
        }
        const UNPACK_CODE *psUnpack = s.SRC3_REG.eBank == ISA_REGISTER_BANK_IMM
                                          ? FindUnpackCode(s.SRC3_REG.uOffset)
                                          : nullptr;
        if (psUnpack != nullptr) {
            StepUnpack(sInst, sDecoded, *psUnpack, UNPACK_IDENTITY_SELECTORS);
            return;
        }
        auto IsImm = [](const ISA_REGISTER &sReg, uint32_t uValue) {
            return sReg.eBank == ISA_REGISTER_BANK_IMM && sReg.uOffset == uValue;
        };
        if (s.CTRL0 != 0 || s.CTRL1 != 0 || s.FLAG0 != 0 || s.FLAG1 != 0 || s.OP != 0 ||
            s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE || !IsImm(s.SRC2_REG, 0) ||
            s.SRC3_REG.eBank != ISA_REGISTER_BANK_IMM || !KnowsConversion(s.SRC3_REG.uOffset) ||
            s.SRC4_REG.eBank != ISA_REGISTER_BANK_IMM || s.SRC4_REG.uOffset < 1 ||
            s.SRC4_REG.uOffset > 4 || s.DST0_REG.eBank == ISA_REGISTER_BANK_COEFF)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        uint32_t auValues[4];
        for (uint32_t u = 0; u < s.SRC4_REG.uOffset; u++)
            auValues[u] = ConvertFormat(
                s.SRC3_REG.uOffset,
                s.SRC0_REG.eBank == ISA_REGISTER_BANK_COEFF
                    ? Coefficient(3 * s.SRC0_REG.uOffset + s.COEFF_ELEM + u)
                    : Read(sInst, ISA_REGISTER{s.SRC0_REG.eBank, s.SRC0_REG.uOffset + u}));
        for (uint32_t u = 0; u < s.SRC4_REG.uOffset; u++)
            Write(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + u}, auValues[u]);
    }

    /* The move unit's indexed copy of 32-bit registers, as the indexed reads and writes of local
     * memory and a switch's jump-table load are made: SRC4_REG's count (an immediate, 1 to 4) from
     * SRC0_REG to DST0_REG, the source's (CTRL0 1) or the destination's (CTRL0 2) offset moved on
     * by the register count in SRC1_REG; no conversion (SRC3_REG immediate 0), no index operation
     * and no test. Copies of 16- and 8-bit elements and the register-array moves are not modelled.
     */
    void StepConvIndexed(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_CONV &s = sDecoded.u.sCONVInst;
        auto IsImm = [](const ISA_REGISTER &sReg, uint32_t uValue) {
            return sReg.eBank == ISA_REGISTER_BANK_IMM && sReg.uOffset == uValue;
        };
        if ((s.CTRL0 != 1 && s.CTRL0 != 2) || s.CTRL1 != 0 || s.FLAG0 != 0 || s.FLAG1 != 0 ||
            s.OP != 0 || s.SRC1_REG.eBank == ISA_REGISTER_BANK_NONE || !IsImm(s.SRC2_REG, 0) ||
            !IsImm(s.SRC3_REG, 0) || s.SRC4_REG.eBank != ISA_REGISTER_BANK_IMM ||
            s.SRC4_REG.uOffset < 1 || s.SRC4_REG.uOffset > 4 ||
            s.SRC0_REG.eBank == ISA_REGISTER_BANK_COEFF ||
            s.DST0_REG.eBank == ISA_REGISTER_BANK_COEFF)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        uint32_t uIndex = Read(sInst, s.SRC1_REG);
        ISA_REGISTER sFrom = s.SRC0_REG, sTo = s.DST0_REG;
        (s.CTRL0 == 1 ? sFrom : sTo).uOffset += uIndex;
        uint32_t auValues[4];
        for (uint32_t u = 0; u < s.SRC4_REG.uOffset; u++)
            auValues[u] = Read(sInst, ISA_REGISTER{sFrom.eBank, sFrom.uOffset + u});
        for (uint32_t u = 0; u < s.SRC4_REG.uOffset; u++)
            Write(sInst, ISA_REGISTER{sTo.eBank, sTo.uOffset + u}, auValues[u]);
    }

    /* A coefficient register element the program reads. */
    uint32_t Coefficient(uint32_t uElement) const
    {
        auto it = coefficients.find(uElement);
        if (it == coefficients.end())
            throw std::runtime_error("a read of coefficient element " + std::to_string(uElement) +
                                     ", which the iteration list does not load");
        return it->second;
    }

    /* Coefficient iteration: REPEAT sets (0 for 16) from COEFF0_REG's on, each plane evaluated
     * at the position CTRL1 selects (0 the pixel centre, special registers 33 and 35; 1 the
     * sample position, 34 and 36; 2 the centroid, 52 and 53, as the expansion into arithmetic
     * reads them), into consecutive registers from DST0_REG. A perspective-correct iteration
     * (CTRL0 1 to 3, its W-cache mode) divides each value by the plane of COEFF1_REG's set, the
     * W plane, at the same position. Results in 16-bit halves (FLAG0), a dynamic index
     * (SRC0_REG) and the sample-mask and sample-count registers are not modelled. */
    void StepIterate(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_ITR &s = sDecoded.u.sITRInst;
        if (s.COEFF0_REG.eBank != ISA_REGISTER_BANK_COEFF ||
            s.SRC0_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE || s.CTRL1 > 2 || s.FLAG0 != 0 ||
            s.CTRL2 != 0 || s.DST0_REG.eBank != ISA_REGISTER_BANK_TEMP ||
            s.SAMPLEMASK_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.FSC_REG.eBank != ISA_REGISTER_BANK_NONE)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        static const uint32_t auX[3] = {33, 34, 52}, auY[3] = {35, 36, 53};
        float fX = AsFloat(Read(sInst, ISA_REGISTER{ISA_REGISTER_BANK_SPECIAL_REG, auX[s.CTRL1]}));
        float fY = AsFloat(Read(sInst, ISA_REGISTER{ISA_REGISTER_BANK_SPECIAL_REG, auY[s.CTRL1]}));
        auto Plane = [&](uint32_t uSet) {
            return PlaneAt(AsFloat(Coefficient(3 * uSet)), AsFloat(Coefficient(3 * uSet + 1)),
                           AsFloat(Coefficient(3 * uSet + 2)), fX, fY);
        };
        uint32_t uRepeat = s.REPEAT == 0 ? 16 : s.REPEAT;
        for (uint32_t u = 0; u < uRepeat; u++) {
            float f = Plane(s.COEFF0_REG.uOffset + u);
            if (s.CTRL0 != 0)
                f /= Plane(s.COEFF1_REG.uOffset);
            Write(sInst, ISA_REGISTER{ISA_REGISTER_BANK_TEMP, s.DST0_REG.uOffset + u}, AsBits(f));
        }
    }

    /* A geometry program's emit (OP 15) hands on the output registers written so far as one
     * vertex, a cut (16) ends the strip, 17 does both; the registers keep their values for the
     * next vertex. 18 ends the program, a geometry program's as a hull program's. Platform
     * choice of this interpreter: the OP values are the assembler's (emit base 14 plus the
     * emit operation), since the unit's description leaves them open. */
    void StepEmitCut(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_FEEDBACK &s = sDecoded.u.sFEEDBACKInst;
        if (s.SRC0_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE || s.CTRL1 != 0)
            Unsupported(sDecoded);
        if (s.OP == 18) {
            EndAll();
            return;
        }
        if (!Executes(sInst, s.EXEC_COND))
            return;
        if (s.OP != 16)
            sInst.emitted.push_back({false, sInst.outputs});
        if (s.OP != 15)
            sInst.emitted.push_back({true, {}});
    }

    /* A discard's or the program's last feedback (OP 0, 2 and 4: neither coverage, depth nor
     * stencil) reads predicate 0 as the survival predicate: every running
     * instance (counter 0) where predicate 0, the survival predicate, does not hold is dropped;
     * the others keep what earlier feedback left. The instruction always executes (EXEC_COND 0):
     * an instance that does not run takes no part. */
    void StepDiscard(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_FEEDBACK &s = sDecoded.u.sFEEDBACKInst;
        if (s.SRC0_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.SRC2_REG.eBank != ISA_REGISTER_BANK_NONE || s.EXEC_COND != ISA_EXEC_COND_ALWAYS)
            Unsupported(sDecoded);
        if (sInst.uEMC == 0 && !sInst.bPred0)
            sInst.bDiscarded = true;
    }

    /* A sample of the road's texture (road_texture.h), the filtered result of one level (CTRL1
     * 3, CTRL3 2): a plain sample (CTRL0 3), one at an explicit level (CTRL0 1) or with a bias
     * (CTRL0 0), the level or bias in SRC4_REG, which one level makes level 0, at the two
     * normalised coordinates in DST0_REG and the register after it, into CTRL2 + 1 registers
     * from SRC5_REG. The registers after the coordinates hold, in order, the divisor a projected
     * sample (FLAG0) divides them by and the reference a comparing one (FLAG8) compares with.
     * The texture index is SRC0_REG plus SRC1_REG, the sampler's SRC2_REG plus SRC3_REG; both
     * must be 0. Coordinates of half precision (FLAG10) are packed two to a register with
     * FLAG11, the first in the low half, as the compiler's packing builds them (the registers
     * after the pair hold the rest as before); without it they are whole registers, as the
     * compiler leaves them when it does not pack them. Platform choice of this interpreter: the
     * sampler filters at single precision either way. Offsets, gradients, array indices and the
     * other return forms are not modelled. */
    void StepSample(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_SMP &s = sDecoded.u.sSMPInst;
        if (s.FLAG4) {
            StepImageFetch(sInst, sDecoded);
            return;
        }
        bool bFlags = s.FLAG1 || s.FLAG2 || s.FLAG3 || s.FLAG4 || s.FLAG6 || s.FLAG7 || s.FLAG9 ||
                      (s.FLAG11 && !s.FLAG10);
        if (s.CTRL0 > 1 && s.CTRL0 != 3)
            Unsupported(sDecoded);
        if (s.CTRL1 != 3 || s.CTRL3 != 2 || s.CTRL4 != 0 || s.CTRL5 != 0 || bFlags)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        if (Read(sInst, s.SRC0_REG) + Read(sInst, s.SRC1_REG) != 0 ||
            Read(sInst, s.SRC2_REG) + Read(sInst, s.SRC3_REG) != 0)
            throw std::runtime_error("a sample of a texture or sampler other than the road's");
        uint32_t uData = 0;
        auto Data = [&] {
            return AsFloat(
                Read(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + uData++}));
        };
        float fU, fV;
        if (s.FLAG11) {
            uint32_t uPair = Read(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset});
            uData = 1;
            fU = InstEvaluator::Half(uPair & 0xFFFFu);
            fV = InstEvaluator::Half(uPair >> 16);
        } else {
            fU = Data();
            fV = Data();
        }
        if (s.FLAG0) {
            float fDivisor = Data();
            fU /= fDivisor;
            fV /= fDivisor;
        }
        float afTexel[4];
        if (s.FLAG8)
            SampleRoadTextureCompared(bLinearFilter, fU, fV, Data(), afTexel);
        else
            SampleRoadTexture(bLinearFilter, fU, fV, afTexel);
        for (uint32_t u = 0; u <= s.CTRL2; u++)
            Write(sInst, ISA_REGISTER{s.SRC5_REG.eBank, s.SRC5_REG.uOffset + u},
                  AsBits(afTexel[u]));
    }

    /* A fetch at integer coordinates (ISA_SMP FLAG4) at level 0, plain (CTRL0 3) or at the
     * level in SRC4_REG, which must be 0: the texel of the road image SRC0_REG plus SRC1_REG
     * names, at the image's coordinates from DST0_REG on, decoded by its format (0 outside it),
     * CTRL2 + 1 channels into the registers from SRC5_REG on. Half-precision results, offsets and
     * sample indices are not modelled. */
    void StepImageFetch(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_SMP &s = sDecoded.u.sSMPInst;
        bool bFlags =
            s.FLAG0 || s.FLAG1 || s.FLAG6 || s.FLAG7 || s.FLAG8 || s.FLAG9 || s.FLAG10 || s.FLAG11;
        if ((s.CTRL0 != 3 && s.CTRL0 != 1) || s.CTRL1 != 3 || s.CTRL4 != 0 || s.CTRL5 != 0 ||
            bFlags || psMemory == nullptr)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        if (s.CTRL0 == 1 && s.SRC4_REG.eBank != ISA_REGISTER_BANK_NONE &&
            Read(sInst, s.SRC4_REG) != 0)
            throw std::runtime_error("an image fetch at a level other than 0");
        const ROAD_IMAGE &sImage =
            RoadImageNamed(psImages, Read(sInst, s.SRC0_REG) + Read(sInst, s.SRC1_REG));
        int32_t aiAt[3] = {0, 0, 0};
        for (uint32_t u = 0; u < sImage.uCoords; u++)
            aiAt[u] = (int32_t)Read(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + u});
        uint32_t auTexel[4];
        RoadImageLoad(*psMemory, sImage, aiAt, auTexel);
        for (uint32_t u = 0; u <= s.CTRL2; u++)
            Write(sInst, ISA_REGISTER{s.SRC5_REG.eBank, s.SRC5_REG.uOffset + u}, auTexel[u]);
    }

    /* A write of pixel-output registers without blending (CTRL0 1): SRC0_REG, and with FLAG0 the
     * register after it, into POUT_REG and the one after it. The write always executes
     * (EXEC_COND 0); FLAG1, the program's last write, ends nothing. Blends are not modelled. */
    void StepPixelWrite(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_PSB_WR &s = sDecoded.u.sPSBWRInst;
        if (s.CTRL0 == 0 || (s.CTRL0 == 1 && s.CTRL2 != s.CTRL1)) {
            StepPixelBlend(sInst, sDecoded);
            return;
        }
        if (s.CTRL0 != 1 || s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.POUT_REG.eBank != ISA_REGISTER_BANK_PIXOUT)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        for (uint32_t u = 0; u < (s.FLAG0 ? 2u : 1u); u++)
            sInst.outputs[s.POUT_REG.uOffset + u] =
                Read(sInst, ISA_REGISTER{s.SRC0_REG.eBank, s.SRC0_REG.uOffset + u});
    }

    /* A pixel-output register's value: what the program wrote there, else the target's. */
    static uint32_t PixelOutput(const INSTANCE &sInst, uint32_t uReg)
    {
        auto it = sInst.outputs.find(uReg);
        if (it != sInst.outputs.end())
            return it->second;
        auto itTarget = sInst.targets.find(uReg);
        if (itTarget == sInst.targets.end())
            throw std::runtime_error("a read of pixel output " + std::to_string(uReg) +
                                     " whose target has no value");
        return itTarget->second;
    }

    /* A read of the pixel-output register POUT_REG (and with FLAG0 the one after it) into
     * DST0_REG (and the register after it). */
    void StepPixelRead(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_PIXOUT &s = sDecoded.u.sPIXOUTInst;
        if (s.POUT_REG.eBank != ISA_REGISTER_BANK_PIXOUT)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        for (uint32_t u = 0; u < (s.FLAG0 ? 2u : 1u); u++)
            Write(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + u},
                  PixelOutput(sInst, s.POUT_REG.uOffset + u));
    }

    /* A blend by the blend unit (PSB_WR CTRL0 0) of the source colour in SRC0_REG (half-float
     * pairs: X and Y, and with FLAG0 Z and W in the register after it) with the colour in the
     * pixel-output register POUT_REG, its format CTRL2 (0 four 8-bit normalised channels, 2
     * half-float pairs over POUT_REG and the one after it), the constant colour in SRC1_REG
     * likewise; the first CTRL3 + 1 channels blended (road_blend.h) by the operations BLEND0
     * (colour) and BLEND1 (alpha) and the factors' codes BLEND2 to BLEND5 as the assembler
     * writes them, clamped to [0, 1] with FLAG2, and written back into the target's format, the
     * other channels kept. A plain write (CTRL0 1) of half floats into another format passes the
     * source colour through the same conversion. The unit computes in single precision from its
     * half-float sources (a platform choice of this interpreter, which no definition gives). */
    void StepPixelBlend(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_PSB_WR &s = sDecoded.u.sPSBWRInst;
        const uint32_t FMT_UNORM8 = 0, FMT_F16 = 2;
        if (s.POUT_REG.eBank != ISA_REGISTER_BANK_PIXOUT || s.CTRL1 != FMT_F16 ||
            (s.CTRL2 != FMT_UNORM8 && s.CTRL2 != FMT_F16))
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        /* The codes by type and complement, as the assembler's tables give them. */
        static const UNIFLEX_BLEND_FACTOR asColour[15] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0},
                                                          {2, 1}, {7, 0}, {3, 0}, {3, 1}, {4, 0},
                                                          {4, 1}, {5, 0}, {5, 1}, {6, 0}, {6, 1}};
        static const UNIFLEX_BLEND_FACTOR asAlpha[9] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {7, 0},
                                                        {4, 0}, {4, 1}, {6, 0}, {6, 1}};
        ROAD_BLEND sBlend;
        sBlend.eColourOperation = s.BLEND0;
        sBlend.eAlphaOperation = s.BLEND1;
        sBlend.asFactor[ROAD_BLEND_SRC_COLOUR] = asColour[s.BLEND2];
        sBlend.asFactor[ROAD_BLEND_DEST_COLOUR] = asColour[s.BLEND3];
        sBlend.asFactor[ROAD_BLEND_SRC_ALPHA] = asAlpha[s.BLEND4];
        sBlend.asFactor[ROAD_BLEND_DEST_ALPHA] = asAlpha[s.BLEND5];
        if (s.CTRL0 == 1) {
            const UNIFLEX_BLEND_FACTOR ONE = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
            sBlend = ROAD_BLEND();
            sBlend.asFactor[ROAD_BLEND_SRC_COLOUR] = sBlend.asFactor[ROAD_BLEND_SRC_ALPHA] = ONE;
        }
        auto Pairs = [&](const ISA_REGISTER &sReg, float af[4]) {
            for (uint32_t u = 0; u < 4; u++) {
                af[u] = 0.0f;
                if (sReg.eBank == ISA_REGISTER_BANK_NONE || (u >= 2 && !s.FLAG0))
                    continue;
                uint32_t uWord = Read(sInst, ISA_REGISTER{sReg.eBank, sReg.uOffset + u / 2});
                af[u] = InstEvaluator::Half((uWord >> (16 * (u % 2))) & 0xFFFFu);
            }
        };
        float afSrc[4], afConst[4], afDest[4];
        Pairs(s.SRC0_REG, afSrc);
        Pairs(s.SRC1_REG, afConst);
        uint32_t auWord[2] = {PixelOutput(sInst, s.POUT_REG.uOffset), 0};
        if (s.CTRL2 == FMT_F16 && s.CTRL3 >= 2)
            auWord[1] = PixelOutput(sInst, s.POUT_REG.uOffset + 1);
        for (uint32_t u = 0; u < 4; u++)
            afDest[u] = s.CTRL2 == FMT_UNORM8
                            ? RoadUnpackUnorm8(auWord[0], u)
                            : InstEvaluator::Half((auWord[u / 2] >> (16 * (u % 2))) & 0xFFFFu);
        for (uint32_t u = 0; u <= s.CTRL3; u++) {
            float f = RoadBlendChannel(sBlend, u, afSrc, afDest, afConst);
            if (s.FLAG2)
                f = std::fmin(std::fmax(f, 0.0f), 1.0f);
            if (s.CTRL2 == FMT_UNORM8)
                auWord[0] = (auWord[0] & ~(0xFFu << (8 * u))) | RoadPackUnorm8(f) << (8 * u);
            else
                auWord[u / 2] = (auWord[u / 2] & ~(0xFFFFu << (16 * (u % 2)))) |
                                InstEvaluator::NearestHalf(f) << (16 * (u % 2));
        }
        sInst.outputs[s.POUT_REG.uOffset] = auWord[0];
        if (s.CTRL2 == FMT_F16 && s.CTRL3 >= 2)
            sInst.outputs[s.POUT_REG.uOffset + 1] = auWord[1];
    }

    /* Local-memory atomics: the word at LM_REG moved on by the register count in SRC0_REG
     * (none: 0), the operand in SRC1_REG and the old value into DST0_REG; OP the operation: 0
     * add, 1 subtract, 2 exchange, 5 compare-exchange (the compared value in the register after
     * the operand, the pair its register group makes), 6 and 7 unsigned and signed minimum, 8 and
     * 9 maximum, 10 and, 11 or, 12 exclusive or. A barrier (CTRL0 2, OP 3, which counts its
     * instances in its word) waits for the work-group's instances; they run in step here, so it has
     * nothing to wait for, and the word it counts in is not compared. The other operations are not
     * modelled. The instances of a step do theirs one after another, in instance order. */
    void StepLmAtom(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_LMATOM &s = sDecoded.u.sLMATOMInst;
        if (s.CTRL0 == 2 && s.OP == 3 && s.DST0_REG.eBank == ISA_REGISTER_BANK_NONE)
            return;
        static const int aiOps[13] = {(int)AtomicOp::ADD,
                                      (int)AtomicOp::SUB,
                                      (int)AtomicOp::XCHG,
                                      -1,
                                      -1,
                                      (int)AtomicOp::CMPXCHG,
                                      (int)AtomicOp::UMIN,
                                      (int)AtomicOp::IMIN,
                                      (int)AtomicOp::UMAX,
                                      (int)AtomicOp::IMAX,
                                      (int)AtomicOp::AND,
                                      (int)AtomicOp::OR,
                                      (int)AtomicOp::XOR};
        if (s.CTRL0 != 0 || s.OP > 12 || aiOps[s.OP] < 0 || psLocalMemory == nullptr ||
            s.SRC1_REG.eBank == ISA_REGISTER_BANK_NONE)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        ISA_REGISTER sWord = s.LM_REG;
        if (s.SRC0_REG.eBank != ISA_REGISTER_BANK_NONE)
            sWord.uOffset += Read(sInst, s.SRC0_REG);
        uint32_t uOld = Read(sInst, sWord);
        uint32_t uNew;
        if (s.OP == 5) /* the operand and the compared value are a pair of registers */
            uNew = (uint32_t)AtomicResultWide(
                AtomicOp::CMPXCHG, uOld, Read(sInst, s.SRC1_REG),
                Read(sInst, ISA_REGISTER{s.SRC1_REG.eBank, s.SRC1_REG.uOffset + 1}), 32);
        else
            uNew = AtomicResult((AtomicOp)aiOps[s.OP], uOld, Read(sInst, s.SRC1_REG));
        Write(sInst, sWord, uNew);
        Write(sInst, s.DST0_REG, uOld);
    }

    /* The move unit's conversions between 32-bit data that the interpreter runs, by code
     * (destination <- source in the unit's table of formats, where format 24 is the 32-bit
     * float, 13 the unsigned and 22 the signed 32-bit integer; of each pair of codes the first
     * rounds to nearest even and the second towards zero, as the pack and unpack tables choose
     * them): 0 the copy; 84 and 85
     * float <- unsigned, 66 and 67 float <- signed; 49 and 50 unsigned <- float, 29 and 30
     * signed <- float. */
    static bool KnowsConversion(uint32_t uCode)
    {
        switch (uCode) {
        case 0:
        case 84:
        case 85:
        case 66:
        case 67:
        case 49:
        case 50:
        case 29:
        case 30:
            return true;
        default:
            return false;
        }
    }

    /* One 32-bit value converted by a code KnowsConversion accepts. */
    static uint32_t ConvertFormat(uint32_t uCode, uint32_t uValue)
    {
        bool bTowardsZero = uCode == 85 || uCode == 67 || uCode == 50 || uCode == 30;
        switch (uCode) {
        case 84:
        case 85:
        case 66:
        case 67:
            return ConvertIntegerToFloat(uValue, uCode == 66 || uCode == 67, bTowardsZero);
        case 49:
        case 50:
        case 29:
        case 30:
            return ConvertFloatToInteger(uValue, uCode == 29 || uCode == 30, bTowardsZero);
        default:
            return uValue;
        }
    }

    /* A memory load (OP 5) or store (OP 4) of one row: the 64-bit base address in ADDR0_REG
     * and the register after it (low word first), plus the byte offset in ADDR1_REG, BL_X
     * bytes (the immediate 0 standing for 2048) to or from consecutive registers from DST0_REG
     * (a load) or DATA_REG (a store), four bytes to a register (road_bytes.h); with FLAG0 a row's
     * address also adds the static byte offset in OFFSET_REG (an immediate, 0 standing for 2048),
     * which offset folding leaves there. Bursts of several rows (BL_Y) and the extra sources are
     * not modelled. The transfer completes at once, so the fences that wait for it have nothing to
     * wait for. */
    void StepDma(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_DMA &s = sDecoded.u.sDMAInst;
        if (s.OP == 6 || s.OP == 7) {
            StepDmaAtomic(sInst, sDecoded);
            return;
        }
        if (s.OP == 10) {
            StepTexelStore(sInst, sDecoded);
            return;
        }
        /* A memory barrier (OP 0-3; an image store's data waits for the texel loads before
         * it): every transfer here has completed already. */
        if (s.OP <= 3)
            return;
        /* A data fence (OP 8: a hull program's patch data before its end): it orders transfers
         * that have all completed here. */
        if (s.OP == 8 && s.DST0_REG.eBank == ISA_REGISTER_BANK_NONE &&
            s.DATA_REG.eBank == ISA_REGISTER_BANK_NONE)
            return;
        if ((s.OP != 4 && s.OP != 5) || s.BL_Y.eBank != ISA_REGISTER_BANK_IMM ||
            s.BL_Y.uOffset != 1 || s.BL_X.eBank != ISA_REGISTER_BANK_IMM ||
            s.SRC0_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE ||
            (s.FLAG0 != 0 && s.OFFSET_REG.eBank != ISA_REGISTER_BANK_IMM) || psMemory == nullptr)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        uint64_t uAddress = DmaAddress(sInst, s);
        if (s.FLAG0 != 0)
            uAddress += s.OFFSET_REG.uOffset == 0 ? 2048 : s.OFFSET_REG.uOffset;
        uint32_t uBytes = s.BL_X.uOffset == 0 ? 2048 : s.BL_X.uOffset;
        /* Whole words move only at aligned addresses; narrow elements at any byte. */
        if ((uBytes % 4) == 0 && (uAddress % 4) != 0)
            throw std::runtime_error("a memory access at the unaligned address " +
                                     std::to_string(uAddress));
        ISA_REGISTER sFirst = s.OP == 5 ? s.DST0_REG : s.DATA_REG;
        std::vector<uint32_t> auValues((uBytes + 3) / 4);
        if (s.OP == 5)
            auValues = RoadLoadBytes(*psMemory, uAddress, uBytes);
        for (uint32_t u = 0; u < auValues.size(); u++) {
            ISA_REGISTER sReg = {sFirst.eBank, sFirst.uOffset + u};
            if (s.OP == 5)
                Write(sInst, sReg, auValues[u]);
            else
                auValues[u] = Read(sInst, sReg);
        }
        if (s.OP == 4)
            RoadStoreBytes(psMemory, uAddress, uBytes, auValues);
    }

    /* A texel address (ISA_GTA): the road image SRC0_REG plus SRC1_REG names, the texel at the
     * integer coordinates from DST1_REG on (x; FLAG2 y too; FLAG1 z or the layer too), into
     * DST0_REG and the register after it, low word first; with FLAG0 predicate 0 becomes true
     * where the texel is outside the image, whose address is then 0. Sample indices (FLAG4) are
     * not modelled. The coordinates' kind is not in the instruction: the road's are integers. */
    void StepTexelAddress(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_GTA &s = sDecoded.u.sGTAInst;
        if (s.FLAG3 || s.FLAG4)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        const ROAD_IMAGE &sImage =
            RoadImageNamed(psImages, Read(sInst, s.SRC0_REG) + Read(sInst, s.SRC1_REG));
        uint32_t uCoords = s.FLAG1 ? 3 : s.FLAG2 ? 2 : 1;
        if (uCoords != sImage.uCoords)
            throw std::runtime_error("a texel address with " + std::to_string(uCoords) +
                                     " coordinates of an image that takes " +
                                     std::to_string(sImage.uCoords));
        int32_t aiAt[3] = {0, 0, 0};
        for (uint32_t u = 0; u < uCoords; u++)
            aiAt[u] = (int32_t)Read(sInst, ISA_REGISTER{s.DST1_REG.eBank, s.DST1_REG.uOffset + u});
        uint64_t uAddress = 0;
        bool bInside = RoadImageTexelAddress(sImage, aiAt[0], aiAt[1], aiAt[2], &uAddress);
        Write(sInst, s.DST0_REG, (uint32_t)uAddress);
        Write(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + 1},
              (uint32_t)(uAddress >> 32));
        if (s.FLAG0)
            sInst.bPred0 = !bInside;
    }

    /* A texel store (ISA_DMA OP 10): the words of a texel of the format of the road image at the
     * address (four for four floats, else one), from DATA_REG on. */
    void StepTexelStore(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_DMA &s = sDecoded.u.sDMAInst;
        if (psMemory == nullptr || s.SRC0_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        uint64_t uAddress = DmaAddress(sInst, s);
        const ROAD_IMAGE *psImage = RoadImageAt(psImages, uAddress);
        if (psImage == nullptr)
            throw std::runtime_error("a texel store at " + std::to_string(uAddress) +
                                     ", in no image");
        for (uint32_t u = 0; u < RoadImageTexelBytes(psImage->eFormat) / 4; u++)
            (*psMemory)[uAddress + 4 * u] =
                Read(sInst, ISA_REGISTER{s.DATA_REG.eBank, s.DATA_REG.uOffset + u});
    }

    /* A pack by a selector the program computes (ISA_CONV with a register in SRC3_REG): the
     * SRC4_REG values from SRC0_REG on, packed as RoadImagePack does, into as many registers
     * from DST0_REG on. */
    void StepProgramPack(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_CONV &s = sDecoded.u.sCONVInst;
        if (s.CTRL1 != 0 || s.FLAG0 != 0 || s.FLAG1 != 0 || s.OP != 0 ||
            s.SRC4_REG.eBank != ISA_REGISTER_BANK_IMM || s.SRC4_REG.uOffset < 1 ||
            s.SRC4_REG.uOffset > 4)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        uint32_t uSelector = Read(sInst, s.SRC3_REG), uCount = s.SRC4_REG.uOffset;
        if (const UNPACK_CODE *psUnpack = FindUnpackCode(uSelector & 0xFFFF)) {
            StepUnpack(sInst, sDecoded, *psUnpack, uSelector >> 16);
            return;
        }
        uint32_t auIn[4] = {0, 0, 0, 0}, auOut[4];
        for (uint32_t u = 0; u < uCount; u++)
            auIn[u] = Read(sInst, ISA_REGISTER{s.SRC0_REG.eBank, s.SRC0_REG.uOffset + u});
        RoadImagePack(uSelector, auIn, auOut);
        for (uint32_t u = 0; u < uCount; u++)
            Write(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + u}, auOut[u]);
    }

    /* A transfer's address: the 64-bit base in ADDR0_REG and the register after it (low word
     * first) plus the byte offset in ADDR1_REG. */
    uint64_t DmaAddress(INSTANCE &sInst, const ISA_INST_DMA &s) const
    {
        ISA_REGISTER sHigh = s.ADDR0_REG;
        sHigh.uOffset++;
        uint64_t uAddress = Read(sInst, s.ADDR0_REG) | (uint64_t)Read(sInst, sHigh) << 32;
        if (s.ADDR1_REG.eBank != ISA_REGISTER_BANK_NONE)
            uAddress += Read(sInst, s.ADDR1_REG);
        return uAddress;
    }

    /* A memory atomic at the address of a load, on 32-bit (OP 6) or 64-bit (OP 7) values, low
     * word first: the operand in DATA_REG on (a 64-bit one in two registers), for
     * compare-exchange (CTRL1 3) followed by the compared value, so that BL_X counts the bytes
     * of both; the old value into DST0_REG on. CTRL1 the operation: 0 add, 1 subtract,
     * 2 exchange, 3 compare-exchange, 4 and 5 unsigned and signed minimum, 6 and 7 maximum, 8
     * and, 9 or, 10 exclusive or. Range checks are not modelled. The instances of a step do
     * theirs one after another, in instance order. */
    void StepDmaAtomic(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_DMA &s = sDecoded.u.sDMAInst;
        uint32_t uWords = s.OP == 7 ? 2 : 1;
        bool bCompare = s.CTRL1 == 3;
        if (s.CTRL1 > 10 || s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE ||
            s.BL_X.eBank != ISA_REGISTER_BANK_IMM ||
            s.BL_X.uOffset != 4 * uWords * (bCompare ? 2 : 1) || psMemory == nullptr)
            Unsupported(sDecoded);
        if (!Executes(sInst, s.EXEC_COND))
            return;
        uint64_t uAddress = DmaAddress(sInst, s);
        auto Registers = [&](ISA_REGISTER sReg, uint32_t uFirst) {
            uint64_t u = 0;
            for (uint32_t uWord = 0; uWord < uWords; uWord++) {
                ISA_REGISTER sAt = {sReg.eBank, sReg.uOffset + uFirst + uWord};
                u |= (uint64_t)Read(sInst, sAt) << (32 * uWord);
            }
            return u;
        };
        uint64_t uOld = 0;
        for (uint32_t uWord = 0; uWord < uWords; uWord++) {
            auto it = psMemory->find(uAddress + 4 * uWord);
            if ((uAddress % 4) != 0 || it == psMemory->end())
                throw std::runtime_error("an atomic on unwritten or unaligned memory at " +
                                         std::to_string(uAddress));
            uOld |= (uint64_t)it->second << (32 * uWord);
        }
        static const AtomicOp aeOps[11] = {AtomicOp::ADD,     AtomicOp::SUB,  AtomicOp::XCHG,
                                           AtomicOp::CMPXCHG, AtomicOp::UMIN, AtomicOp::IMIN,
                                           AtomicOp::UMAX,    AtomicOp::IMAX, AtomicOp::AND,
                                           AtomicOp::OR,      AtomicOp::XOR};
        uint64_t uNew = AtomicResultWide(aeOps[s.CTRL1], uOld, Registers(s.DATA_REG, 0),
                                         bCompare ? Registers(s.DATA_REG, uWords) : 0, 32 * uWords);
        for (uint32_t uWord = 0; uWord < uWords; uWord++) {
            (*psMemory)[uAddress + 4 * uWord] = (uint32_t)(uNew >> (32 * uWord));
            Write(sInst, ISA_REGISTER{s.DST0_REG.eBank, s.DST0_REG.uOffset + uWord},
                  (uint32_t)(uOld >> (32 * uWord)));
        }
    }

    /* The bit pipeline: the table over the stage inputs, then the final shift by slot 0 (1 left,
     * 2 right, 3 arithmetic right, 4 and 5 arithmetic right of the value sign-extended from bit
     * 15 or from the bit the mask stage's first input holds, 6 rotation); the count stage writes
     * the second result. */
    void StepBit(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_BIT &s = sDecoded.u.sBITInst;
        if (!Executes(sInst, s.EXEC_COND))
            return;
        if (s.PRED_WRITE != 0 && s.PRED_CTRL2 != 0)
            Unsupported(sDecoded);
        const ISA_REGISTER *apsSlot[4] = {&s.SRC0_REG, &s.SRC1_REG, &s.SRC2_REG, &s.SRC3_REG};
        uint32_t auSlot[4];
        for (uint32_t u = 0; u < 4; u++)
            auSlot[u] = Read(sInst, *apsSlot[u]);
        uint32_t uMask = 0, uShift = 0, uShiftValue = 0;
        bool bMaskKnown = BitMaskStage(s, auSlot, &uMask);
        bool bShiftKnown = BitShiftStage(s, auSlot, &uShift, &uShiftValue);
        /* A stage the interpreter does not know matters only where its output is read. */
        /* FLAG0: predicate 0 is the table's fifth input, which selects between its halves (a
         * predicate copied into a register). */
        uint32_t uRows = s.FLAG0 != 0 ? 32 : 16;
        if ((!bMaskKnown && BitTableReads(s.LUT, 0, uRows)) ||
            (!bShiftKnown && BitTableReads(s.LUT, 1, uRows)))
            Unsupported(sDecoded);
        /* The predicate tests the table's result (PRED_CTRL0 1) or the count against zero. */
        bool bTestsCount = s.PRED_WRITE != 0 && s.PRED_CTRL0 == 0;
        uint32_t uCountResult = 0;
        if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE || bTestsCount) {
            if ((s.CTRL7 == 0 && !bShiftKnown) ||
                !BitCount(s, s.CTRL7 == 0 ? uShift : uShiftValue, &uCountResult))
                Unsupported(sDecoded);
            if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE)
                Write(sInst, s.DST1_REG, uCountResult);
        }
        if (s.DST0_REG.eBank == ISA_REGISTER_BANK_NONE && s.PRED_WRITE == 0)
            return;
        uint32_t uDirect = auSlot[s.CTRL6 == 0 ? 2 : 3], uSlot0 = auSlot[0];
        uint32_t uResult = 0;
        for (uint32_t uBit = 0; uBit < 32; uBit++) {
            uint32_t uIndex = ((uMask >> uBit) & 1) | (((uShift >> uBit) & 1) << 1) |
                              (((uDirect >> uBit) & 1) << 2) | (((uSlot0 >> uBit) & 1) << 3) |
                              (s.FLAG0 != 0 && sInst.bPred0 ? 16u : 0u);
            uResult |= ((s.LUT >> uIndex) & 1u) << uBit;
        }
        uint32_t uCount = uSlot0 & 31;
        switch (s.CTRL9) {
        case 0:
            break;
        case 1:
            uResult <<= uCount;
            break;
        case 2:
            uResult >>= uCount;
            break;
        case 3:
            uResult = (uint32_t)((int32_t)uResult >> uCount);
            break;
        case 4: /* sign-extended from bit 15, then shifted right */
            uResult = (uint32_t)((int32_t)(int16_t)(uResult & 0xFFFFu) >> uCount);
            break;
        case 5: { /* sign-extended from the bit the mask stage's first input names */
            if ((s.CTRL0 % 4) != 0)
                Unsupported(sDecoded);
            uint32_t uTop = auSlot[s.CTRL0 / 4] & 31;
            int32_t iValue = (int32_t)(uResult << (31 - uTop)) >> (31 - uTop);
            uResult = (uint32_t)(iValue >> uCount);
            break;
        }
        case 6:
            uResult = uCount == 0 ? uResult : (uResult << uCount) | (uResult >> (32 - uCount));
            break;
        default:
            Unsupported(sDecoded);
        }
        if (s.PRED_WRITE != 0) {
            uint32_t uTested = bTestsCount ? uCountResult : uResult;
            sInst.bPred0 = s.PRED_CTRL1 == 0 ? uTested == 0 : uTested != 0;
        }
        if (s.DST0_REG.eBank != ISA_REGISTER_BANK_NONE)
            Write(sInst, s.DST0_REG, uResult);
    }

    /* The 5-bit value a stage input code names: slot code / uPerSlot, byte code % uPerSlot. */
    static uint32_t BitStageField(const uint32_t auSlot[4], uint32_t uCode, uint32_t uPerSlot)
    {
        return (auSlot[(uCode / uPerSlot) % 4] >> (8 * (uCode % uPerSlot))) & 31u;
    }

    /* The mask stage's output, the table's input 0; false for an operation the interpreter does
     * not know. */
    static bool BitMaskStage(const ISA_INST_BIT &s, const uint32_t auSlot[4], uint32_t *puMask)
    {
        switch (s.CTRL2) {
        case 0: { /* a mask of a length from bit a start */
            uint32_t uLength = BitStageField(auSlot, s.CTRL0, 4);
            uint32_t uStart = BitStageField(auSlot, s.CTRL1, 4);
            *puMask = uLength == 0 ? 0 : (UINT32_MAX >> (32 - uLength)) << uStart;
            return true;
        }
        case 1:
            *puMask = auSlot[(s.CTRL1 / 4) % 4];
            return (s.CTRL1 % 4) == 0;
        default:
            return false;
        }
    }

    /* The shift stage's output, the table's input 1, and the value it shifts. */
    static bool BitShiftStage(const ISA_INST_BIT &s, const uint32_t auSlot[4], uint32_t *puShift,
                              uint32_t *puShiftValue)
    {
        *puShiftValue = auSlot[(s.CTRL4 / 2) % 4];
        if ((s.CTRL4 % 2) != 0)
            return false;
        switch (s.CTRL5) {
        case 1: /* the operation the assembler gives a bit reversal */
            *puShift = 0;
            for (uint32_t uBit = 0; uBit < 32; uBit++)
                *puShift |= ((*puShiftValue >> uBit) & 1u) << (31 - uBit);
            return true;
        case 2:
            *puShift = *puShiftValue << BitStageField(auSlot, s.CTRL3, 4);
            return true;
        case 3:
            *puShift = *puShiftValue;
            return true;
        default:
            return false;
        }
    }

    /* Whether the truth table's result depends on input uInput. */
    static bool BitTableReads(uint64_t uLUT, uint32_t uInput, uint32_t uRows)
    {
        for (uint32_t uRow = 0; uRow < uRows; uRow++) {
            if (((uLUT >> uRow) & 1u) != ((uLUT >> (uRow ^ (1u << uInput))) & 1u))
                return true;
        }
        return false;
    }

    /* The count stage: 3 the leading zeros, 1 the highest set bit (all ones for none), 0 the
     * set bits (the operation the assembler gives a population count). */
    static bool BitCount(const ISA_INST_BIT &s, uint32_t uValue, uint32_t *puCount)
    {
        uint32_t uHighest = UINT32_MAX;
        for (uint32_t uBit = 0; uBit < 32; uBit++) {
            if ((uValue >> uBit) & 1u)
                uHighest = uBit;
        }
        switch (s.CTRL8) {
        case 0:
            *puCount = (uint32_t)__builtin_popcount(uValue);
            return true;
        case 1:
            *puCount = uHighest;
            return true;
        case 3:
            *puCount = uHighest == UINT32_MAX ? 32 : 31 - uHighest;
            return true;
        default:
            return false;
        }
    }
};

#endif /* QLU_TESTS_QLU_HW_INTERP_H */
