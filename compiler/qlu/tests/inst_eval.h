/*
 * Runs intermediate code on one instance, so that tests check what a
 * converted or expanded sequence computes against host arithmetic rather
 * than how it is spelt. Registers hold 32-bit patterns keyed by register
 * type and number; a block ends by following its successor edge (the
 * conditional edge by its predicate, the switch by its value). An opcode
 * the evaluator does not know throws, naming the opcode.
 */
#ifndef QLU_TESTS_INST_EVAL_H
#define QLU_TESTS_INST_EVAL_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cfg/cfg.h"
#include "half_float.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/floathw.h"

/* A test seeds registers and memory, picks Run, RunBlock or Step, and reads results back from one
   shared register map. These entry points funnel into Exec, which first settles the instruction's
   predicate and then switches on the opcode. Sources come in through Read and its variants that
   add float or integer modifiers, and most results leave through Write, which may narrow them or
   drop them by register type. State persists between calls, so a second run sees the registers,
   memory and discard flag the first one left. Missing state, such as an unset register or memory
   word, throws instead of reading as zero. */
class InstEvaluator {
public:
    /* The compiler state is borrowed, not owned, and must outlive the evaluator: hardware
       constants, source modifiers, test types and the table of register arrays are looked up in it
       while instructions run. */
    explicit InstEvaluator(COMPILER_STATE *psState) : psState(psState) {}

    /* Registers hold bit patterns, so a float operation goes through F on the way in and U on the
       way out. 1.0f and 0x3F800000 are the same register content. */
    static float F(uint32_t u)
    {
        float f;
        /* Copying the bytes keeps the pattern exact, NaN payloads included, and avoids the
           undefined behaviour of reading an integer through a float pointer. */
        std::memcpy(&f, &u, 4);
        return f;
    }
    static uint32_t U(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }
    /* A 16-bit float's value, and a float rounded to the nearest 16-bit one. */
    static float Half(uint32_t h) { return FromHalf(h); }
    /* Rounds where ToHalf throws, so a test can use it to form the expected value of an inexact
       conversion. */
    static uint32_t NearestHalf(float f) { return RoundToHalf(f); }

    /* Stores unconditionally, whatever the register type, unlike Write. Tests use it to seed
       inputs; inside the class it serves array elements, call arguments and loop counters, which
       must not be dropped by Write's type filter. */
    void Set(uint32_t uType, uint32_t uNum, uint32_t uValue) { regs[{uType, uNum}] = uValue; }
    /* Every register written or set so far, by (type, number). */
    const std::map<std::pair<uint32_t, uint32_t>, uint32_t> &Registers() const { return regs; }
    void SetTemp(uint32_t uNum, uint32_t uValue) { Set(QLU_REGTYPE_TEMP, uNum, uValue); }
    /* Gives the raw 32-bit pattern and throws when the temporary was not set; a float result needs
       F around it. */
    uint32_t Temp(uint32_t uNum) { return Get(QLU_REGTYPE_TEMP, uNum); }
    bool Pred(uint32_t uNum) { return Get(QLU_REGTYPE_PREDICATE, uNum) != 0; }
    uint32_t Get(uint32_t uType, uint32_t uNum)
    {
        /* An absent key is an error and not a zero, so a sequence that uses a value before
           defining it fails the test instead of passing by luck. */
        auto it = regs.find({uType, uNum});
        if (it == regs.end())
            throw std::runtime_error("read of an unset register " + std::to_string(uType) + ":" +
                                     std::to_string(uNum));
        return it->second;
    }

    /* Runs a function from its entry to an exit. A block's PHIs read, all at once, the
     * argument of the edge it was entered along. */
    void Run(FUNC *psFunc)
    {
        CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
        /* No edge leads into the entry block, so the index starts out of range for any argument
           count and a PHI found there throws. */
        uint32_t uPredIdx = UINT32_MAX;
        for (uint32_t uSteps = 0; psBlock != nullptr; uSteps++) {
            /* The count is of blocks entered, not of instructions. Blocks 0 to 10000 may run and
               the next one throws, so a loop whose exit is broken ends the test with a message
               instead of hanging. */
            if (uSteps > 10000)
                throw std::runtime_error("the program does not end");
            INST *ps = GetFirstInst(psBlock);
            /* PHIs are gathered before any is written because they act in parallel. With x =
               PHI(.., y) and y = PHI(.., x), and x = 1, y = 2 on the back edge, the result is x =
               2, y = 1; writing at once would give 2 and 2. */
            std::vector<std::pair<INST *, uint32_t>> asPhis;
            for (; ps != nullptr && ps->eOpcode == IPHI; ps = GetNextInst(ps)) {
                if (uPredIdx >= GetArgumentCount(ps))
                    throw std::runtime_error("a PHI without the argument of its edge");
                asPhis.push_back({ps, Src(ps, uPredIdx)});
            }
            for (const auto &sPhi : asPhis)
                Write(sPhi.first, 0, sPhi.second);
            /* The scan above stopped at the first instruction that is not a PHI, and execution
               goes on from there. A PHI placed later would reach Exec, which has no case for it. */
            for (; ps != nullptr; ps = GetNextInst(ps))
                Exec(ps);
            /* The edge is chosen after the block's instructions have run, so a predicate or switch
               value computed in this very block is the one that decides. The call can also change
               a register, since a loop branch steps its counter in it. */
            const uint32_t uSucc = NextEdge(psBlock);
            if (uSucc == UINT32_MAX)
                break;
            /* The edge records which argument position it feeds in its destination's PHIs. It has
               to be read before psBlock moves on, as the line after replaces the block that owns
               the edge. */
            uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
            psBlock = psBlock->asSuccs[uSucc].psDest;
        }
    }

    /* Runs the instructions of one block. */
    void RunBlock(CODEBLOCK *psBlock)
    {
        /* No edge is followed and PHIs get no special treatment here, so this suits straight-line
           blocks whose inputs the caller has already set. */
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            Exec(ps);
    }

    /* Runs one instruction (for runners that choose which instances do). */
    void Step(INST *ps) { Exec(ps); }

    /* Set when a pixel-discarding IISPCFB fires. Execution carries on after it, and nothing in the
       class clears it, so a caller that reuses the evaluator resets it between runs. */
    bool bDiscarded = false;
    /* Destinations of every register type are written, not only temporaries
     * and predicates (for programs after register allocation). */
    bool bWriteHardwareRegisters = false;
    /* Whether the 8- and 16-bit ALU instructions clear the elements above element 0, as the
     * hardware does; off, they keep the whole 32-bit result. */
    bool bClearNarrowAluHighElements = false;

    /* 32-bit words by byte address, read by ILD. */
    std::map<uint64_t, uint32_t> memory;
    /* Runs an instruction the evaluator does not know (a sample, say); false: it does not know
     * it either. */
    std::function<bool(INST *)> fnOther;

private:
    COMPILER_STATE *psState;
    /* Keyed by (register type, number), so temporary 3 and predicate 3 are separate entries. A key
       is present once its register has been set, which is how Get and KeepOldDests tell set from
       unset. */
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> regs;

    /* The successor edge a block leaves by; UINT32_MAX at an exit. */
    uint32_t NextEdge(CODEBLOCK *psBlock)
    {
        switch (psBlock->eType) {
        case CBTYPE_UNCOND:
            return 0;
        case CBTYPE_COND:
            /* Successor 0 is the taken side, followed when the predicate is not zero; successor 1
               is the other. */
            return Read(&psBlock->u.sCond.sPredSrc) != 0 ? 0 : 1;
        case CBTYPE_SWITCH: {
            const BLOCK_SWITCH &s = psBlock->u.sSwitch;
            uint32_t uValue = Read(&s.sSwitchArg);
            /* The result is an index into the block's successors, not a block, because Run also
               needs the edge for its PHI argument. The search is linear, so the first of two equal
               case values would win. */
            for (uint32_t u = 0; u < s.uNumCases; u++)
                if (s.auCaseValues[u] == uValue)
                    return s.auCaseSuccIdx[u];
            return s.uDefaultSucc;
        }
        case CBTYPE_BRLT: {
            /* The loop branch steps its counter down by one and stays in the loop (successor 0)
             * while the new value is not negative. */
            const BLOCK_BRLT &s = psBlock->u.sBRLT;
            /* With the counter at 2 the new values are 1, 0 and -1: the branch stays twice and
               leaves on the third pass. The unsigned subtraction turns 0 into 0xFFFFFFFF without
               overflow, and the signed test below reads that as -1. The counter is written on the
               leaving pass too. */
            uint32_t uNext = Read(&s.sSource) - 1;
            Set(s.sDest.uType, s.sDest.uNumber, uNext);
            return (int32_t)uNext >= 0 ? 0 : 1;
        }
        /* A block type without a case above counts as an exit, which ends Run normally. */
        default:
            return UINT32_MAX;
        }
    }

    /* The one place where an operand becomes a value, before modifiers. Immediates are bit
       patterns like registers, so a float immediate is its encoding; a register array operand
       reads the element at its own offset. */
    uint32_t Read(const ARG *psArg)
    {
        switch (psArg->uType) {
        case QLU_REGTYPE_IMMEDIATE:
            return psArg->uNumber;
        case QLU_REGTYPE_SPECIAL_CONSTANT:
            return GetHardwareConstantValue(psState, psArg->uNumber);
        case QLU_REGTYPE_REGARRAY:
            return ArrayElement(psArg, 0);
        default:
            return Get(psArg->uType, psArg->uNumber);
        }
    }

    /* The raw source, without modifiers. Opcodes that allow negate, absolute and the like must use
       FSrc, ISrc or Pair instead, or the modifier would be silently ignored. */
    uint32_t Src(INST *ps, uint32_t uArg) { return Read(&ps->asArg[uArg]); }

    /* An index source in registers: each unit steps the copy size times the alignment. */
    uint32_t IndexInRegisters(INST *ps, uint32_t uCopyBytes, uint32_t uAlignment)
    {
        /* A copy size of 4 bytes and an alignment of 4 give a step of 16 bytes, which is 4
           registers, so index 3 lands 12 registers on. An alignment of 0 counts as 1; otherwise
           the step would be 0 and any index would hit the first element. */
        uint32_t uStep = uCopyBytes * std::max(uAlignment, 1u);
        /* Elements are whole 32-bit registers here, so a step that would address bytes or halves
           inside one cannot be represented. */
        if (uStep % 4 != 0)
            throw std::runtime_error("an access indexed within a register");
        return Src(ps, 1) * (uStep / 4);
    }
    uint32_t IdxRWIndexInRegisters(INST *ps)
    {
        return IndexInRegisters(ps, ps->u.psIdxRW->uCopySizeInBytes,
                                ps->u.psIdxRW->uIndexAlignment);
    }

    /* The index an access leaves in destination 1 once it has read or written the element. */
    void UpdateIdxRWIndex(INST *ps)
    {
        if (ps->u.psIdxRW->eIdxOperation == 0)
            return;
        /* A single combination of operation and test is modelled, the plain add of source 2 to the
           index. Any other would need its own rule and therefore throws. */
        if (ps->u.psIdxRW->eIdxOperation != 1 || ps->u.psIdxRW->eTestOperation != 12)
            throw std::runtime_error("an index operation the evaluator does not know");
        /* The new index stays in index units; the scaling to registers is applied afresh by the
           next access that uses it. */
        Write(ps, 1, Src(ps, 1) + Src(ps, 2));
    }

    /* An array held in temporaries: element (offset + index) is one of them. */
    uint32_t ArrayElement(const ARG *psArg, uint32_t uIndex)
    {
        /* Only arrays that exist in the state's table and live in the temporary bank (register
           type 0) can be resolved. The array number is tested first because the second condition
           dereferences the table entry. */
        if (psArg->uNumber >= psState->uNumVecArrayRegs ||
            psState->apsVecArrayReg[psArg->uNumber]->uRegType != 0)
            throw std::runtime_error("a register array the runner does not hold");
        /* An array based at temporary 20, with operand offset 2 and index 3, reads temporary 25. */
        return Get(QLU_REGTYPE_TEMP, psState->apsVecArrayReg[psArg->uNumber]->uBaseReg +
                                         psArg->uArrayOffset + uIndex);
    }

    /* A float source with its negate, absolute and floor modifiers. */
    float FSrc(INST *ps, uint32_t uArg)
    {
        /* The order matters: with floor, absolute and negate set, -1.5 becomes -2, then 2, then
           -2, whereas absolute value before floor would end at -1. */
        float f = F(Src(ps, uArg));
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, ps, uArg);
        /* Floor, absolute value, clamp, then negation, as the back end folds constants. */
        if (psMod != nullptr) {
            if (psMod->bFlr)
                f = std::floor(f);
            if (psMod->bAbsolute)
                f = std::fabs(f);
            /* fmax returns its other operand when one is a NaN, so clamping a NaN yields 0. */
            if (psMod->bClamp)
                f = std::fmin(std::fmax(f, 0.0f), 1.0f);
            if (psMod->bNegate)
                f = -f;
        }
        return f;
    }

    /* An integer source of an instruction that keeps negate and absolute flags. */
    uint32_t ISrc(INST *ps, uint32_t uArg)
    {
        /* The 32-bit counterpart of FSrc. Narrow opcodes use it as well, so their modifiers also
           work on the full 32-bit register value. */
        return WithIntModifiers(Src(ps, uArg), GetSourceModifier(psState, ps, uArg));
    }
    /* Absolute value, then negation, in two's complement of T's width. */
    template <typename T> static T WithIntModifiers(T u, const SOURCE_MODIFIER *psMod)
    {
        /* The arithmetic stays in the unsigned type, where wrapping is defined. Absolute value
           turns 0xFFFFFFFB into 5, while 0x80000000 has no positive counterpart and stays as it
           is. */
        if (psMod != nullptr) {
            if (psMod->bAbsolute && (typename std::make_signed<T>::type)u < 0)
                u = T(0) - u;
            if (psMod->bNegate)
                u = T(0) - u;
        }
        return u;
    }

    /* A 64-bit operand: sources uArg (low word) and uArg + 1, with the
     * modifiers of the low word applied to the whole value. */
    uint64_t Pair(INST *ps, uint32_t uArg)
    {
        /* Modifiers apply after joining, so a borrow can cross the words. Negating low 1, high 0
           gives all ones in both words; negating the words separately would leave the high one at
           0. */
        uint64_t u = ((uint64_t)Src(ps, uArg + 1) << 32) | Src(ps, uArg);
        return WithIntModifiers(u, GetSourceModifier(psState, ps, uArg));
    }
    static uint64_t Widen(uint32_t u, bool bSigned)
    {
        /* The step through int32_t copies bit 31 upward: 0xFFFFFFFF widens to -1 when signed and
           to 4294967295 when not. */
        return bSigned ? (uint64_t)(int64_t)(int32_t)u : (uint64_t)u;
    }
    /* Low word to destination 0, high word to destination 1, matching the order in which Pair
       reads. The instruction must have both destinations. */
    void WritePair(INST *ps, uint64_t u)
    {
        Write(ps, 0, (uint32_t)u);
        Write(ps, 1, (uint32_t)(u >> 32));
    }

    static bool Test(uint32_t eTest, int iCompare, bool bUnordered = false)
    {
        /* Has to come before the switch: FCompare returns 0 when neither operand is less or
           greater, so a NaN would otherwise pass as equal, and as greater-or-equal or
           less-or-equal too. */
        if (bUnordered)
            return eTest == TEST_TYPE_NEQ;
        switch (eTest) {
        case TEST_TYPE_GT:
            return iCompare > 0;
        case TEST_TYPE_GE:
            return iCompare >= 0;
        case TEST_TYPE_EQ:
            return iCompare == 0;
        case TEST_TYPE_LT:
            return iCompare < 0;
        case TEST_TYPE_LE:
            return iCompare <= 0;
        case TEST_TYPE_NEQ:
            return iCompare != 0;
        default:
            throw std::runtime_error("a test type the evaluator does not know");
        }
    }
    /* Three-way result for Test: -1, 0 or 1. A NaN also gives 0, so callers with float operands
       pass the unordered flag separately. */
    static int FCompare(float a, float b) { return a < b ? -1 : a > b ? 1 : 0; }
    template <typename T> static int ICompare(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }
    bool Test64(INST *ps, bool bSigned)
    {
        /* The whole 64-bit values are compared, so the high words dominate and the low words break
           ties. Signedness changes how the joined value is read: a high word of 0xFFFFFFFF is
           negative in the signed test and huge in the unsigned one. */
        uint64_t uA = ((uint64_t)Src(ps, 1) << 32) | Src(ps, 0);
        uint64_t uB = ((uint64_t)Src(ps, 3) << 32) | Src(ps, 2);
        return Test(GetInstTestType(psState, ps),
                    bSigned ? ICompare((int64_t)uA, (int64_t)uB) : ICompare(uA, uB));
    }
    static float FlushDenormal(float f)
    {
        /* Keeps the sign, so a negative denormal becomes -0.0 and a later reciprocal or sign test
           still sees it. */
        return std::fpclassify(f) == FP_SUBNORMAL ? std::copysign(0.0f, f) : f;
    }

    bool FTest(INST *ps, uint32_t uA, uint32_t uB)
    {
        /* Modifiers are applied before the comparison and before the NaN check. */
        float a = FSrc(ps, uA), b = FSrc(ps, uB);
        return Test(GetInstTestType(psState, ps), FCompare(a, b), std::isnan(a) || std::isnan(b));
    }
    bool ITest(INST *ps, bool bSigned, uint32_t uBits)
    {
        uint32_t a = Src(ps, 0), b = Src(ps, 1);
        /* Bits above the field are pushed out at the top and the field is brought back down, so
           stale high bits in a register cannot influence a narrow compare. For 8 bits, 0x180 is
           compared as -128 when signed and as 128 when unsigned. */
        if (uBits < 32) {
            uint32_t uShift = 32 - uBits;
            if (bSigned)
                return Test(
                    GetInstTestType(psState, ps),
                    ICompare((int32_t)(a << uShift) >> uShift, (int32_t)(b << uShift) >> uShift));
            a = (a << uShift) >> uShift;
            b = (b << uShift) >> uShift;
        }
        return Test(GetInstTestType(psState, ps),
                    bSigned ? ICompare((int32_t)a, (int32_t)b) : ICompare(a, b));
    }

    /* An instruction that does not run leaves each destination with its old value (P ? OP : b);
     * an old value never set stays unset. */
    void KeepOldDests(INST *ps)
    {
        /* An instruction without old destinations simply leaves its registers as they were. */
        if (ps->apsOldDest == nullptr)
            return;
        for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
            const ARG *psOld = ps->apsOldDest[uDest];
            if (psOld == nullptr)
                continue;
            /* Read throws for an unset register, and a skipped instruction may legitimately have
               an old value that no path defined. The presence check leaves the destination unset
               then, so the error appears only if something reads it. */
            if (psOld->uType == QLU_REGTYPE_IMMEDIATE ||
                psOld->uType == QLU_REGTYPE_SPECIAL_CONSTANT ||
                regs.count({psOld->uType, psOld->uNumber}) != 0)
                Write(ps, uDest, Read(psOld));
        }
    }

    /* Results pass here after the opcode has computed them in full. The class of the opcode, not
       the type of the register, decides whether the value is trimmed to 8 or 16 bits. */
    void Write(INST *ps, uint32_t uDest, uint32_t uValue)
    {
        const ARG &s = ps->asDest[uDest];
        uint32_t eType = g_psInstDesc[ps->eOpcode].eType;
        if (bClearNarrowAluHighElements && eType == QLU_INST_TYPE_INT8ALU)
            uValue &= 0xFFu;
        if (bClearNarrowAluHighElements && eType == QLU_INST_TYPE_INT16ALU)
            uValue &= 0xFFFFu;
        /* Writes to other register types are dropped without an error unless
           bWriteHardwareRegisters is set; a later read of such a register then throws as unset.
           Unused and dummy destinations are discarded in both settings. */
        if (s.uType == QLU_REGTYPE_TEMP || s.uType == QLU_REGTYPE_PREDICATE ||
            (bWriteHardwareRegisters && s.uType != QLU_REGTYPE_UNUSEDDEST &&
             s.uType != QLU_REGTYPE_DUMMY))
            Set(s.uType, s.uNumber, uValue);
    }

    /* The low uBits bits of u, sign-extended. */
    static int32_t Narrow(uint32_t u, uint32_t uBits)
    {
        /* The field moves to the top so that its sign bit becomes bit 31, and the arithmetic shift
           copies that down: 0xF0 with 8 bits gives -16. uBits must be at least 1, since a shift by
           32 is undefined. */
        return uBits >= 32 ? (int32_t)u : (int32_t)(u << (32 - uBits)) >> (32 - uBits);
    }
    /* For 8 bits, 0x81 rotated by 1 is 0x102 | 0x01, masked to 0x03. */
    static uint32_t Rotate(uint32_t u, uint32_t uAmount, uint32_t uBits)
    {
        const uint32_t uMask = uBits >= 32 ? ~0u : (1u << uBits) - 1;
        u &= uMask;
        uAmount %= uBits;
        /* An amount of 0 is returned directly; for 32 bits the right shift would otherwise be by
           32, which is undefined. */
        return uAmount == 0 ? u : ((u << uAmount) | (u >> (uBits - uAmount))) & uMask;
    }
    /* A conditional move comparing sources 0 and 1 as uBits-bit values. */
    void NarrowSelect(INST *ps, bool bSigned, uint32_t uBits)
    {
        /* The width governs the comparison alone. The chosen source is copied as a full 32-bit
           value, and Write trims it if the narrow clearing is on. */
        Write(ps, 0, Src(ps, ITest(ps, bSigned, uBits) ? 2 : 3));
    }

    static uint32_t Shift(uint32_t u, uint32_t uAmount, bool bLeft)
    {
        /* The amount counts modulo 32, so a shift by 32 leaves the value unchanged and a shift by
           33 moves it by one. It also keeps the C++ shift defined. */
        uAmount &= 31;
        return bLeft ? u << uAmount : u >> uAmount;
    }

    /* One channel of an integer pack format: scaled to [0, 1] or [-1, 1] when asked, rounded
     * and clamped into the field. An 8- or 16-bit field rounds halves away from zero, as the
     * library folds such a pack; a whole word rounds to nearest even, as the conversion of a
     * rounding move to an integer takes it. */
    static uint32_t PackField(float f, uint32_t uBits, bool bSigned, bool bScale, bool bTruncate)
    {
        /* For 8 bits the upper bound is 127 signed and 255 unsigned. A scaled signed field is
           symmetric and stops at -127, so that -1.0 maps to it exactly; an unscaled one reaches
           -128. */
        double dMax =
            bSigned ? std::ldexp(1.0, (int)uBits - 1) - 1 : std::ldexp(1.0, (int)uBits) - 1;
        double dMin = bSigned ? -dMax - (bScale ? 0 : 1) : 0.0;
        double d = f;
        /* The clamp precedes the multiplication: an unsigned 8-bit 2.0 becomes 1.0 and packs as
           255. A NaN also packs as the maximum, because fmin returns the bound in its place. */
        if (bScale)
            d = std::fmax(std::fmin(d, 1.0), bSigned ? -1.0 : 0.0) * dMax;
        /* A scaled 0.5 in 8 bits is 127.5 and rounds to 128. An unscaled 2.5 gives 3 in a narrow
           field but 2 in a 32-bit one, as nearbyint follows the default nearest-even mode. */
        d = bTruncate ? std::trunc(d) : uBits == 32 ? std::nearbyint(d) : std::round(d);
        d = std::fmax(std::fmin(d, dMax), dMin);
        uint32_t uMask = uBits == 32 ? ~0u : (1u << uBits) - 1;
        /* Going through int64_t is needed because converting a negative double straight to an
           unsigned type is undefined. -1 becomes 0xFF in an 8-bit field, leaving the neighbouring
           fields untouched. */
        return (uint32_t)(int64_t)d & uMask;
    }

    /* A float as a half, for values a half holds exactly (and zeros). */
    static uint32_t ToHalf(float f)
    {
        /* Throws instead of rounding, so a test notices when an exact conversion was assumed but
           the value does not fit. 1.0f passes and gives 0x3C00; 0.1f does not. */
        uint32_t u = U(f), uSign = (u >> 16) & 0x8000u;
        if ((u & 0x7FFFFFFFu) == 0)
            return uSign;
        /* Rebiases the exponent from 127 to 15. Results of 0 or less would need a half denormal,
           and 31 or more covers overflow, infinity and NaN; those are refused, as are values with
           any of the 13 mantissa bits a half lacks. */
        int iExp = (int)((u >> 23) & 0xFF) - 127 + 15;
        if (iExp <= 0 || iExp >= 31 || (u & 0x1FFFu) != 0)
            throw std::runtime_error("a value the evaluator's half conversion does not hold");
        return uSign | ((uint32_t)iExp << 10) | ((u >> 13) & 0x3FFu);
    }
    static float FromHalf(uint32_t h) { return HalfToFloat(h); }
    /* A float to the nearest half (ties to even), overflowing to infinity; NaNs stay NaNs. */
    static uint32_t RoundToHalf(float f) { return FloatToNearestHalf(f); }

    /* An IFOP ALU source: its format and half, then its modifiers. */
    float FopSrc(INST *ps, uint32_t uSlot)
    {
        /* An absent slot reads as 0.0, so Fop can fetch three operands up front whatever the
           operation uses. */
        if (ps->asArg[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE)
            return 0.0f;
        const FOP_SOURCE &s = ps->u.psFOP->asSrcMod[uSlot];
        uint32_t u = Src(ps, uSlot);
        /* The element number matters for the F16 format alone: element 0 is the low half and
           element 1 the high half. Modifiers come after the conversion and so act on the float
           value. */
        float f =
            s.sMod.eFmt == FLOAT_FMT_F16 ? FromHalf((u >> (16 * s.uElement)) & 0xFFFFu) : F(u);
        const SOURCE_MODIFIER &m = s.sMod.sMod;
        if (m.bFlr)
            f = std::floor(f);
        if (m.bAbsolute)
            f = std::fabs(f);
        if (m.bClamp)
            f = std::fmin(std::fmax(f, 0.0f), 1.0f);
        if (m.bNegate)
            f = -f;
        return f;
    }

    /* The zero, NaN, infinity and sign tests look at the result r, the rest compare the operands a
       and b. With a NaN operand the comparisons fail, except not-equal, which holds. */
    static bool FopTest(uint32_t eTest, float r, float a, float b)
    {
        switch (eTest) {
        case FOP_TEST_ZERO:
            return r == 0.0f;
        case FOP_TEST_NAN:
            return std::isnan(r);
        case FOP_TEST_INF:
            return std::isinf(r);
        case FOP_TEST_GTZ:
            return r > 0.0f;
        case FOP_TEST_GEZ:
            return r >= 0.0f;
        case FOP_TEST_LEZ:
            return r <= 0.0f;
        case FOP_TEST_LTZ:
            return r < 0.0f;
        case FOP_TEST_EQ:
            return a == b;
        case FOP_TEST_MIN:
            return a < b;
        case FOP_TEST_MAX:
            return a > b;
        case FOP_TEST_GT:
            return a > b;
        case FOP_TEST_GE:
            return a >= b;
        case FOP_TEST_LE:
            return a <= b;
        case FOP_TEST_LT:
            return a < b;
        case FOP_TEST_NE:
            return a != b;
        default:
            throw std::runtime_error("an IFOP test the evaluator does not know");
        }
    }

    void Fop(INST *ps)
    {
        const FOP_PARAMS *p = ps->u.psFOP;
        /* Slots are positional: a and b are the factors and c is the addend, so an add reads slots
           0 and 2 and a plain move reads slot 2. */
        float a = FopSrc(ps, 0), b = FopSrc(ps, 1), c = FopSrc(ps, 2), r = 0.0f;
        switch (p->eOp) {
        case FOP_OP_FMAD:
            r = a * b + c;
            break;
        case FOP_OP_FMUL:
            r = a * b;
            break;
        case FOP_OP_FADD:
            r = a + c;
            break;
        case FOP_OP_FMOV:
            r = c;
            break;
        case FOP_OP_FRC:
            r = a - std::floor(a);
            break;
        case FOP_OP_MOVC_PRED:
            r = Src(ps, FOP_PREDICATE_SOURCE_IDX) != 0 ? c : a;
            break;
        /* A compare has no arithmetic result: r stays 0.0, destination 0 is not written further
           down, and the outcome goes to the predicate. */
        case FOP_OP_FCOMP:
            break;
        case FOP_OP_MOVC: {
            /* The selection decides what r will be, so the test gets 0.0 in its place and is
               meaningful for the operand comparisons of a against c. */
            bool bHolds = FopTest(p->eTestOp0, 0.0f, a, c);
            switch (p->eMovc) {
            case FOP_MOVC_ONE_ZERO:
                r = bHolds ? 1.0f : 0.0f;
                break;
            case FOP_MOVC_ZERO_ONE:
                r = bHolds ? 0.0f : 1.0f;
                break;
            /* With a = 2, c = 5 and a less-than test that holds, the swapped form yields 5 and the
               plain form below yields 2. */
            case FOP_MOVC_SELECT_SWAPPED:
                r = bHolds ? c : a;
                break;
            case FOP_MOVC_SELECT:
                r = bHolds ? a : c;
                break;
            default:
                throw std::runtime_error("an IFOP select the evaluator does not know");
            }
            break;
        }
        default:
            throw std::runtime_error("an IFOP operation the evaluator does not know");
        }
        /* Saturation happens before the format conversion and before the predicate test, so both
           see the clamped value. A NaN saturates to 0. */
        if (p->bSaturate)
            r = std::fmin(std::fmax(r, 0.0f), 1.0f);
        uint32_t uResult = U(r);
        if (p->eDestFormat == FLOAT_FMT_F16) {
            /* The other half comes from the mask source, or is left as zero when none. */
            uint32_t uShift = 16 * p->uDestElement;
            uint32_t uOld = ps->asArg[FOP_MASKDEST_SOURCE_IDX].uType == QLU_REGTYPE_UNUSEDSOURCE
                                ? 0
                                : Src(ps, FOP_MASKDEST_SOURCE_IDX);
            /* Element 1 with an old value of 0x00003C00 and a result of 2.0 (half 0x4000) gives
               0x40003C00: the chosen half is replaced and the other is preserved. */
            uResult = (uOld & ~(0xFFFFu << uShift)) | (RoundToHalf(r) << uShift);
        }
        if (p->eOp != FOP_OP_FCOMP && ps->uDestCount > FOP_DST0_DEST_IDX)
            Write(ps, FOP_DST0_DEST_IDX, uResult);
        /* Unless the mode asks for the ALU result, the mode value itself is the index of the
           source that is copied to the mask destination. */
        if (ps->uDestCount > FOP_MASK_DEST_IDX &&
            ps->asDest[FOP_MASK_DEST_IDX].uType != QLU_REGTYPE_UNUSEDDEST)
            Write(ps, FOP_MASK_DEST_IDX,
                  p->eMaskMode == FOP_MASK_FROM_ALU_RESULT ? uResult : Src(ps, p->eMaskMode));
        if (ps->uDestCount > FOP_PREDICATE_DEST_IDX &&
            ps->asDest[FOP_PREDICATE_DEST_IDX].uType != QLU_REGTYPE_UNUSEDDEST) {
            bool bTest = FopTest(p->eTestOp0, r, a, c);
            /* The plain test mode does not touch the predicate source, which may then be unused or
               unset. The combining modes need it to have a value. */
            bool bPred =
                p->eTestOp1 == ISA_FOP_TST_OP1_TST ? false : Src(ps, FOP_PREDICATE_SOURCE_IDX) != 0;
            /* A second test operation other than the three combinations leaves the first test's
               outcome as it is. */
            switch (p->eTestOp1) {
            case ISA_FOP_TST_OP1_XOR_TST:
                bTest = bPred != bTest;
                break;
            case ISA_FOP_TST_OP1_AND_TST:
                bTest = bPred && bTest;
                break;
            case ISA_FOP_TST_OP1_OR_TST:
                bTest = bPred || bTest;
                break;
            default:
                break;
            }
            Write(ps, FOP_PREDICATE_DEST_IDX, bTest ? 1 : 0);
        }
    }

    uint32_t Pack(INST *ps)
    {
        const PCKTO_PARAMS *p = ps->u.psPckTo;
        bool bTruncate = p->eRoundMode == UF_PCK_ARG3_RND_TO_ZERO;
        uint32_t uBits, uResult = 0;
        switch (p->eDestFormat) {
        /* The 32-bit formats hold one value and return at once; scaling is off for them, and the
           value is clamped to the integer range. */
        case UF_PCK_FORMAT_S32:
        case UF_PCK_FORMAT_U32:
            return PackField(FSrc(ps, 0), 32, p->eDestFormat == UF_PCK_FORMAT_S32, false,
                             bTruncate);
        case UF_PCK_FORMAT_U8888:
        case UF_PCK_FORMAT_S8888:
            uBits = 8;
            break;
        case UF_PCK_FORMAT_U1616:
        case UF_PCK_FORMAT_S1616:
            uBits = 16;
            break;
        case UF_PCK_FORMAT_F16F16:
            /* Source k goes into half k, so two sources fill the word. Packs with several
               destinations are split into pairs by Exec before they would get here. */
            for (uint32_t uSrc = 0; uSrc < GetArgumentCount(ps); uSrc++)
                uResult |= ToHalf(FSrc(ps, uSrc)) << (16 * uSrc);
            return uResult;
        default:
            throw std::runtime_error("a pack format the evaluator does not know");
        }
        bool bSigned =
            p->eDestFormat == UF_PCK_FORMAT_S8888 || p->eDestFormat == UF_PCK_FORMAT_S1616;
        /* The first source lands in the lowest field: scaled U8888 of 1, 0, 0, 1 is 0xFF0000FF. */
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(ps); uSrc++)
            uResult |= PackField(FSrc(ps, uSrc), uBits, bSigned, p->bScale != 0, bTruncate)
                       << (uBits * uSrc);
        return uResult;
    }

    /* An integer value (exact in a double) to float, to nearest even or toward zero. */
    static float ToFloat(double d, bool bRoundToZero)
    {
        float f = (float)d;
        /* 16777219 lies midway between two floats and rounds to 16777220, which exceeds it.
           Rounding toward zero then steps one float back to 16777218. Comparing magnitudes makes
           the same test work for negative values. */
        if (bRoundToZero && std::fabs((double)f) > std::fabs(d))
            f = std::nextafter(f, 0.0f);
        return f;
    }

    /* The reverse of Pack for one component, returned as float bits. The component number selects
       the field counted from the low end, and the cast to a narrow type both discards the other
       fields and fixes the sign. */
    uint32_t Unpack(INST *ps, uint32_t u)
    {
        const UNPCK_PARAMS *p = ps->u.psUnpck;
        switch (p->eSrcFormat) {
        case UF_PCK_FORMAT_S32:
            return U(ToFloat((double)(int32_t)u, p->bRoundToZero != 0));
        case UF_PCK_FORMAT_U32:
            return U(ToFloat((double)u, p->bRoundToZero != 0));
        case UF_PCK_FORMAT_S1616:
            return U((float)(int16_t)(u >> (16 * p->uComponent)));
        case UF_PCK_FORMAT_U1616: {
            float f = (float)(uint16_t)(u >> (16 * p->uComponent));
            return U(p->bScale ? f / 65536.0f : f);
        }
        case UF_PCK_FORMAT_U8888: {
            float f = (float)(uint8_t)(u >> (8 * p->uComponent));
            return U(p->bScale ? f / 255.0f : f);
        }
        case UF_PCK_FORMAT_S8888: {
            float f = (float)(int8_t)(u >> (8 * p->uComponent));
            /* -128 / 127 falls slightly below -1, so it is clamped; -128 and -127 both unpack to
               -1.0. */
            return U(p->bScale ? std::fmax(f / 127.0f, -1.0f) : f);
        }
        case UF_PCK_FORMAT_F16F16:
            return U(FromHalf((u >> (16 * p->uComponent)) & 0xFFFFu));
        default:
            throw std::runtime_error("an unpack format the evaluator does not know");
        }
    }

    /* ---- The integer pipeline instruction ---- */

    static uint32_t IntHwWidth(uint32_t eFormat) { return 8u << (eFormat / 2); }
    /* Format numbers come in pairs per width, unsigned then signed: format 0 is unsigned 8-bit, 3
       is signed 16-bit and 7 is signed 64-bit. */
    static bool IntHwSigned(uint32_t eFormat) { return (eFormat & 1u) != 0; }
    /* A value of eFormat (width at most 64) as a 64-bit integer of its signedness. */
    static uint64_t IntHwExtend(uint64_t u, uint32_t eFormat)
    {
        uint32_t uWidth = IntHwWidth(eFormat);
        /* A full-width value needs no extension, and the mask below would need an undefined shift
           by 64. */
        if (uWidth >= 64)
            return u;
        uint64_t uMask = (1ull << uWidth) - 1;
        u &= uMask;
        /* The field's top bit is copied into the bits above it: 0x80 in a signed 8-bit format
           becomes 0xFFFFFFFFFFFFFF80, in the unsigned one it stays 0x80. */
        if (IntHwSigned(eFormat) && (u >> (uWidth - 1)) != 0)
            u |= ~uMask;
        return u;
    }
    /* What the ALU reads from a slot: the element of its format, extended, with the modifiers. */
    uint64_t IntHwSlot(INST *ps, uint32_t uSlot)
    {
        const INTHW_SOURCE_MODIFIER &m = ps->u.psIntHw->asSrcMod[uSlot];
        auto Raw = [&](uint32_t u) {
            return ps->asArg[u].uType == QLU_REGTYPE_UNUSEDSOURCE ? 0u : Src(ps, u);
        };
        uint32_t uWidth = IntHwWidth(m.eFormat);
        /* A 64-bit operand has its high word two slots further on, so slots 0 and 2 form one pair
           and slots 1 and 3 another. For narrower formats the element picks the field: 8-bit
           element 3 is shifted down by 24, and the remainder keeps the shift below 32. */
        uint64_t u = uWidth >= 64 ? ((uint64_t)Raw(uSlot + 2) << 32) | Raw(uSlot)
                                  : Raw(uSlot) >> ((uWidth * m.uElement) % 32);
        u = IntHwExtend(u, m.eFormat);
        /* Modifiers follow the extension and work in 64 bits, so the absolute value of a signed
           8-bit -128 is 128 and does not wrap back. */
        if (m.bAbsolute && (int64_t)u < 0)
            u = 0 - u;
        if (m.bNegate)
            u = 0 - u;
        return u;
    }
    static bool IntHwTest(uint32_t eTestOp, uint64_t uA, uint64_t uB, bool bSigned)
    {
        int iCompare = bSigned ? ICompare((int64_t)uA, (int64_t)uB) : ICompare(uA, uB);
        /* In an unsigned format greater-than-zero means not zero, and greater-or-equal-to-zero
           holds for any value. */
        int iZero = bSigned ? ICompare((int64_t)uA, (int64_t)0) : ICompare(uA, (uint64_t)0);
        switch (eTestOp) {
        case INTHW_TEST_EQZ:
            return iZero == 0;
        case INTHW_TEST_GTZ:
            return iZero > 0;
        case INTHW_TEST_GEZ:
            return iZero >= 0;
        case INTHW_TEST_EQ:
            return iCompare == 0;
        case INTHW_TEST_GT:
            return iCompare > 0;
        case INTHW_TEST_GE:
            return iCompare >= 0;
        case INTHW_TEST_NE:
            return iCompare != 0;
        case INTHW_TEST_LT:
            return iCompare < 0;
        case INTHW_TEST_LE:
            return iCompare <= 0;
        default:
            throw std::runtime_error("an integer pipeline test the evaluator does not know");
        }
    }
    /* The stages run in a fixed order: arithmetic in 64 bits, saturation, reduction to the result
       format, test, select, then the merge of a narrow result into its register. The test
       therefore sees the reduced arithmetic result, not what the select puts in its place. */
    void ExecIntHw(INST *ps)
    {
        const INTHW_PARAMS *p = ps->u.psIntHw;
        uint64_t uResult;
        switch (p->eOp) {
        case INTHW_OPCODE_MOV:
            uResult = IntHwSlot(ps, 0);
            break;
        case INTHW_OPCODE_MUL:
            uResult = IntHwSlot(ps, 0) * IntHwSlot(ps, 2);
            break;
        case INTHW_OPCODE_ADD:
            uResult = IntHwSlot(ps, 0) + IntHwSlot(ps, 1);
            break;
        /* The factors are slots 0 and 2 and the addend is slot 1, unlike the float pipeline, where
           the addend is slot 2. */
        case INTHW_OPCODE_MAD:
            uResult = IntHwSlot(ps, 0) * IntHwSlot(ps, 2) + IntHwSlot(ps, 1);
            break;
        default:
            throw std::runtime_error("an integer pipeline operation the evaluator does not know");
        }
        uint32_t uWidth = IntHwWidth(p->eResultFormat);
        bool bSigned = IntHwSigned(p->eResultFormat);
        /* Unsigned 8-bit 200 + 100 is still 300 in the 64-bit intermediate, so it can be clamped
           to 255; a negative intermediate clamps to 0. A 64-bit result has no wider value to judge
           from and is left to wrap. */
        if (p->bSaturate && uWidth < 64) {
            int64_t iMax =
                bSigned ? (int64_t)((1ull << (uWidth - 1)) - 1) : (int64_t)((1ull << uWidth) - 1);
            int64_t iMin = bSigned ? -iMax - 1 : 0;
            int64_t i = (int64_t)uResult;
            uResult = (uint64_t)std::min(std::max(i, iMin), iMax);
        }
        /* Without saturation this is where a narrow result wraps: 300 in an unsigned 8-bit format
           becomes 44. The extension also gives the test below a value of the right sign. */
        uResult = IntHwExtend(uResult, p->eResultFormat);
        bool bTest = false;
        if (p->eTestOp != INTHW_TEST_NONE) {
            /* An undefined right-hand side compares against zero. */
            uint64_t uRHS = p->uTestRHS == QLU_UNDEF ? 0 : IntHwSlot(ps, p->uTestRHS);
            bTest = IntHwTest(p->eTestOp, uResult, uRHS, bSigned);
            /* The predicate written may combine the test with the predicate source: 1 and 2
             * and it with the source or its negation, 3 and 4 or them. */
            bool bWritten = bTest;
            /* Odd modes take the predicate source as it is, even ones its negation. Mode 2 with a
               source of 0 and a test that holds writes 1. The combined value goes to the predicate
               destination alone; the selects further down use the bare test. */
            if (p->ePredCombine != 0) {
                bool bOther = (Src(ps, INTHW_PREDICATE_SRCIDX) != 0) == (p->ePredCombine % 2 != 0);
                bWritten = p->ePredCombine <= 2 ? bTest && bOther : bTest || bOther;
            }
            if (ps->uDestCount > INTHW_PREDICATE_DESTIDX)
                Write(ps, INTHW_PREDICATE_DESTIDX, bWritten ? 1 : 0);
        }
        /* A select of a 64-bit result takes a pair of slots: the named one low, the next one
         * high. */
        auto Bypass = [&](uint32_t uSlot) -> uint64_t {
            auto Raw = [&](uint32_t u) -> uint64_t {
                return u >= INTHW_ALU_SOURCE_COUNT || ps->asArg[u].uType == QLU_REGTYPE_UNUSEDSOURCE
                           ? 0
                           : Src(ps, u);
            };
            if (uSlot == QLU_UNDEF)
                return 0;
            /* Bypassed sources are taken raw, without element, extension or modifiers. The high
               word of a pair is in the next slot, not two slots on as for the ALU operands. */
            return uWidth == 64 ? Raw(uSlot) | (Raw(uSlot + 1) << 32) : Src(ps, uSlot);
        };
        switch (p->eMOVC) {
        case ISA_INT_MOVC_NONE:
            break;
        case ISA_INT_MOVC_TB1B0:
            uResult = bTest ? Bypass(p->uBypass1) : Bypass(p->uBypass0);
            break;
        /* With no test requested bTest is false, so this select then takes the bypass source. */
        case ISA_INT_MOVC_TRB:
            uResult = bTest ? uResult : Bypass(p->uBypass0);
            break;
        case ISA_INT_MOVC_PRB: /* by the predicate source */
            uResult = Src(ps, INTHW_PREDICATE_SRCIDX) != 0 ? uResult : Bypass(p->uBypass0);
            break;
        default:
            throw std::runtime_error("an integer pipeline select the evaluator does not know");
        }
        /* A narrow result without a select is written into chosen elements of a register whose old
           content comes from bypass source 0, or is zero when there is none. */
        if (p->eMOVC == ISA_INT_MOVC_NONE && uWidth < 32) {
            uint32_t uD0 = p->uBypass0 == QLU_UNDEF ? 0 : Src(ps, p->uBypass0);
            uint32_t uMask = (1u << uWidth) - 1;
            for (uint32_t uElem = 0; uElem < 32 / uWidth; uElem++) {
                /* With 8-bit elements, write mask 5, result 0x7F and old value 0x11223344,
                   elements 0 and 2 are replaced and the register becomes 0x117F337F. */
                if ((p->uWriteMask & (1u << uElem)) != 0)
                    uD0 = (uD0 & ~(uMask << (uElem * uWidth))) |
                          (((uint32_t)uResult & uMask) << (uElem * uWidth));
            }
            uResult = uD0;
        }
        if (ps->uDestCount > INTHW_D0_DESTIDX)
            Write(ps, INTHW_D0_DESTIDX, (uint32_t)uResult);
        /* The high word exists for a 64-bit format alone; narrower results leave this destination
           unwritten. */
        if (uWidth == 64 && ps->uDestCount > INTHW_D1_DESTIDX)
            Write(ps, INTHW_D1_DESTIDX, (uint32_t)(uResult >> 32));
    }

    /* Data word uWord of a load or store: its destinations or data sources one word each, or,
     * when the first is a register array element, the array from that element on. */
    bool DataIsArray(INST *ps, bool bLoad)
    {
        /* The data of a load is its destination list and that of a store starts at source 12. The
           first operand decides the form for the whole access. */
        const ARG &s = bLoad ? ps->asDest[0] : ps->asArg[12];
        return s.uType == QLU_REGTYPE_REGARRAY;
    }
    uint32_t StoreData(INST *ps, uint32_t uWord)
    {
        if (DataIsArray(ps, false))
            return ArrayElement(&ps->asArg[12], uWord);
        /* The row and byte counts are run-time values, so they can ask for more words than the
           instruction has data operands. */
        if (12 + uWord >= GetArgumentCount(ps))
            throw std::runtime_error("a store past its data");
        return Src(ps, 12 + uWord);
    }
    void LoadData(INST *ps, uint32_t uWord, uint32_t uValue)
    {
        if (DataIsArray(ps, true)) {
            const ARG &s = ps->asDest[0];
            /* The element is resolved to its temporary and set directly: with base 8, offset 1 and
               word 2 the value goes to temporary 11. */
            Set(QLU_REGTYPE_TEMP,
                psState->apsVecArrayReg[s.uNumber]->uBaseReg + s.uArrayOffset + uWord, uValue);
            return;
        }
        if (uWord >= ps->uDestCount)
            throw std::runtime_error("a load past its destinations");
        Write(ps, uWord, uValue);
    }
    bool Used(INST *ps, uint32_t uArg)
    {
        /* Optional sources may be marked unused or lie beyond a shorter argument list, and both
           count as absent. The length is tested first so that the array is not read past its end. */
        return uArg < GetArgumentCount(ps) && ps->asArg[uArg].uType != QLU_REGTYPE_UNUSEDSOURCE;
    }

    /* A load or store as the data-transfer unit runs it: Y rows of X bytes from base + offset
     * (+ the static offset of source 7 under flag 0), rows a stride apart (source 7 for several
     * rows without static offset, else X), data placed from the byte offset of source 5 on; a
     * range check (sources 8 to 10) that fails skips a store and gives a load zeros. */
    void MemoryAccess(INST *ps, bool bLoad)
    {
        /* The two forms order their sources differently. A load has the base in 0 and 1, the
           offset in 2 and the row size and count in 3 and 4; a store has the size and count in 0
           and 1, the base in 2 and 3 and the offset in 4. */
        const uint32_t uBase = bLoad ? 0 : 2, uOffset = bLoad ? 2 : 4, uX = bLoad ? 3 : 0;
        const bool bStatic = ps->u.psLdSt->abFlags[0] != 0;
        uint64_t uAddress = Pair(ps, uBase) + Src(ps, uOffset);
        if (bStatic)
            uAddress += Src(ps, 7);
        const uint32_t uRowBytes = Src(ps, uX), uRows = Src(ps, uX + 1);
        /* Source 7 has two meanings, so it is a stride only when it is not the static offset and
           there is more than one row. Otherwise rows follow one another without a gap. */
        const uint64_t uStride = uRows > 1 && !bStatic && Used(ps, 7) ? Src(ps, 7) : uRowBytes;
        const uint32_t uDataOffset = Used(ps, 5) ? Src(ps, 5) : 0;
        /* Memory is kept as whole words keyed by byte address, so row size, data offset and
           address must each be a multiple of 4. */
        if ((uRowBytes % 4) != 0 || (uDataOffset % 4) != 0 || (uAddress % 4) != 0)
            throw std::runtime_error("a memory access of part of a word");
        bool bInside = true;
        if (Used(ps, 8)) {
            uint64_t uStart = Pair(ps, 8), uEnd = uStart + Src(ps, 10);
            /* The address just past the last row. An access may end exactly at the end of the
               range, and the check covers the access as a whole: one row outside makes the whole
               access fail. */
            uint64_t uLast = uAddress + (uint64_t)(uRows - 1) * uStride + uRowBytes;
            bInside = uAddress >= uStart && uLast <= uEnd;
        }
        for (uint32_t uRow = 0; uRow < uRows; uRow++) {
            for (uint32_t uByte = 0; uByte < uRowBytes; uByte += 4) {
                uint64_t uAt = uAddress + uRow * uStride + uByte;
                /* Gaps between rows exist in memory but not in the data. Two rows of 8 bytes with
                   a stride of 32 touch byte offsets 0, 4, 32 and 36 and use data words 0 to 3. */
                uint32_t uWord = (uDataOffset + uRow * uRowBytes + uByte) / 4;
                if (!bLoad) {
                    if (bInside)
                        memory[uAt] = StoreData(ps, uWord);
                    continue;
                }
                /* The destinations are still written when the range check fails, so later
                   instructions read zeros and not stale or unset registers. */
                if (!bInside) {
                    LoadData(ps, uWord, 0);
                    continue;
                }
                auto it = memory.find(uAt);
                /* Unset memory inside the range is an error, as with registers; a test has to fill
                   what its program loads. */
                if (it == memory.end())
                    throw std::runtime_error("a load of unset memory at " + std::to_string(uAt));
                LoadData(ps, uWord, it->second);
            }
        }
    }

    void Exec(INST *ps)
    {
        /* A dummy predicate source means the instruction is unconditional. */
        if (ps->sPredSrc.uType != QLU_REGTYPE_DUMMY) {
            bool bPred = Read(&ps->sPredSrc) != 0;
            /* The instruction is skipped when a plain predicate is false or a negated one is true,
               that is, when the value equals the negate flag. */
            if (bPred == GetBit(ps->auFlag, INST_PRED_NEG)) {
                KeepOldDests(ps);
                return;
            }
        }
        switch (ps->eOpcode) {
        case IMOV:
        /* Acts as a move of source 0; the later sources are not looked at. */
        case ISELECT_FIRST_VALID:
        case ILOADIMM:
            Write(ps, 0, Src(ps, 0));
            return;
        case ICALL: { /* arguments into the callee's inputs, its outputs into the results;
                       * every other register is shared with the caller */
            FUNC *psCallee = ps->u.psCall->psTarget;
            /* Arguments are set by position into the callee's input registers, whatever their
               type. They overwrite those registers for the caller too, because there is a single
               register map. */
            for (uint32_t uIn = 0; uIn < psCallee->sIn.uCount; uIn++)
                Set(psCallee->sIn.asArray[uIn].uType, psCallee->sIn.asArray[uIn].uNumber,
                    Src(ps, uIn));
            /* The nested run starts at the callee's own entry with a fresh step count, and a
               callee that calls again recurses through here. */
            Run(psCallee);
            /* Results are matched to the callee's outputs by position, and an unused result is
               skipped so that its output need not have been set. */
            for (uint32_t uOut = 0; uOut < ps->uDestCount; uOut++)
                if (ps->asDest[uOut].uType != QLU_REGTYPE_UNUSEDDEST)
                    Set(ps->asDest[uOut].uType, ps->asDest[uOut].uNumber,
                        Get(psCallee->sOut.asArray[uOut].uType,
                            psCallee->sOut.asArray[uOut].uNumber));
            return;
        }
        case IIDXLOAD:
            if (ps->asArg[0].uType != QLU_REGTYPE_REGARRAY)
                throw std::runtime_error("an indexed load the evaluator does not know");
            Write(ps, 0, ArrayElement(&ps->asArg[0], IdxRWIndexInRegisters(ps)));
            UpdateIdxRWIndex(ps);
            return;
        case IIDXSTORE: { /* array element (destination 0 plus index source 1) = source 0 */
            const ARG &sElement = ps->asDest[0];
            if (sElement.uType != QLU_REGTYPE_REGARRAY ||
                sElement.uNumber >= psState->uNumVecArrayRegs ||
                psState->apsVecArrayReg[sElement.uNumber]->uRegType != 0)
                throw std::runtime_error("an indexed store the evaluator does not know");
            Set(QLU_REGTYPE_TEMP,
                psState->apsVecArrayReg[sElement.uNumber]->uBaseReg + sElement.uArrayOffset +
                    IdxRWIndexInRegisters(ps),
                Src(ps, 0));
            UpdateIdxRWIndex(ps);
            return;
        }
        case IMOVHW: { /* a 32-bit copy of data source k into destination k, indexed on one side */
            const MOVHW_PARAMS *psMovHw = ps->u.psMovHw;
            /* Source 0 must be the immediate 0; other forms are not modelled. Source 1 is the
               index, and the data sources start at 3. */
            if (ps->asArg[0].uType != QLU_REGTYPE_IMMEDIATE || ps->asArg[0].uNumber != 0)
                throw std::runtime_error("a hardware move the evaluator does not know");
            bool bIndexed = psMovHw->eIndexType != MOVHW_INDEX_NONE &&
                            ps->asArg[1].uType != QLU_REGTYPE_UNUSEDSOURCE;
            uint32_t uIndex = bIndexed ? IndexInRegisters(ps, psMovHw->uIndexedCopySizeInBytes,
                                                          psMovHw->uIndexAlignment)
                                       : 0;
            std::vector<uint32_t> auValues;
            /* The sources are collected before any destination is written, so the moves act in
               parallel and a pair that exchanges two registers works. */
            for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
                const ARG *psData = &ps->asArg[3 + uDest];
                bool bIndexedSrc = bIndexed && psMovHw->eIndexType == MOVHW_INDEX_SRC &&
                                   psData->uType == QLU_REGTYPE_REGARRAY;
                auValues.push_back(bIndexedSrc ? ArrayElement(psData, uIndex) : Read(psData));
            }
            for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
                const ARG &sDest = ps->asDest[uDest];
                /* The index applies to the array operands on the side named by the index type;
                   other operands of the same move are copied as they stand. */
                if (bIndexed && psMovHw->eIndexType == MOVHW_INDEX_DST &&
                    sDest.uType == QLU_REGTYPE_REGARRAY) {
                    if (sDest.uNumber >= psState->uNumVecArrayRegs ||
                        psState->apsVecArrayReg[sDest.uNumber]->uRegType != 0)
                        throw std::runtime_error("a hardware move into an unknown array");
                    Set(QLU_REGTYPE_TEMP,
                        psState->apsVecArrayReg[sDest.uNumber]->uBaseReg + sDest.uArrayOffset +
                            uIndex,
                        auValues[uDest]);
                } else {
                    Write(ps, uDest, auValues[uDest]);
                }
            }
            return;
        }
        case IMOVPRED:
            /* with its negate parameter, a predicate's inverse */
            Write(ps, 0, ps->u.psMovp->bFlag != 0 ? (Src(ps, 0) == 0 ? 1 : 0) : Src(ps, 0));
            return;
        /* Unlike IMOV this goes through FSrc, so modifiers take effect: it can negate, floor or
           clamp a value while copying. */
        case IFMOV:
            Write(ps, 0, U(FSrc(ps, 0)));
            return;
        case IFADD:
            Write(ps, 0, U(FSrc(ps, 0) + FSrc(ps, 1)));
            return;
        case IFMUL:
            Write(ps, 0, U(FSrc(ps, 0) * FSrc(ps, 1)));
            return;
        case IFMAD:
            Write(ps, 0, U(FSrc(ps, 0) * FSrc(ps, 1) + FSrc(ps, 2)));
            return;
        /* fmin and fmax return the numeric operand when the other one is a NaN. */
        case IFMIN:
            Write(ps, 0, U(std::fmin(FSrc(ps, 0), FSrc(ps, 1))));
            return;
        case IFMAX:
            Write(ps, 0, U(std::fmax(FSrc(ps, 0), FSrc(ps, 1))));
            return;
        case IFSAT01:
            Write(ps, 0, U(std::fmin(std::fmax(FSrc(ps, 0), 0.0f), 1.0f)));
            return;
        case IFRCP:
            Write(ps, 0, U(1.0f / FSrc(ps, 0)));
            return;
        case IFRSQ:
            Write(ps, 0, U(1.0f / std::sqrt(FSrc(ps, 0))));
            return;
        case IFSQRT:
            Write(ps, 0, U(std::sqrt(FSrc(ps, 0))));
            return;
        case IFLOG:
            Write(ps, 0, U(std::log2(FSrc(ps, 0))));
            return;
        case IFEXP:
            Write(ps, 0, U(std::exp2(FSrc(ps, 0))));
            return;
        case IFCOMP:
            /* Writes 1 or 0 for use as a predicate; IFCOMPBOOL below writes the bits of 1.0f or
               0.0f instead. */
            Write(ps, 0, FTest(ps, 0, 1) ? 1 : 0);
            return;
        case IFCOMPBOOL:
            Write(ps, 0, FTest(ps, 0, 1) ? 0x3F800000u : 0);
            return;
        case IMOVC: {
            /* Unordered operands (a NaN) pass only the inequality test, as in IFCOMP. */
            bool b = FTest(ps, 0, 1);
            Write(ps, 0, Src(ps, b ? 2 : 3));
            return;
        }
        case IMOVC_U32: {
            bool b = Test(GetInstTestType(psState, ps), ICompare(Src(ps, 0), Src(ps, 1)));
            Write(ps, 0, Src(ps, b ? 2 : 3));
            return;
        }
        case ILASTSETBIT: { /* the highest set bit, all ones for none */
            /* The scan runs upward and keeps overwriting the answer, so the highest set bit wins:
               0x14 gives 4. */
            uint32_t u = Src(ps, 0), uBit = 0xFFFFFFFFu;
            for (uint32_t uIdx = 0; uIdx < 32; uIdx++)
                if ((u >> uIdx) & 1)
                    uBit = uIdx;
            Write(ps, 0, uBit);
            return;
        }
        case IMOVC_I32: {
            bool b = Test(GetInstTestType(psState, ps),
                          ICompare((int32_t)Src(ps, 0), (int32_t)Src(ps, 1)));
            Write(ps, 0, Src(ps, b ? 2 : 3));
            return;
        }
        case IMOVC_PRED:
            Write(ps, 0, Src(ps, Src(ps, 0) != 0 ? 1 : 2));
            return;
        case IMOVC_I8:
            NarrowSelect(ps, true, 8);
            return;
        case IMOVC_I16:
            NarrowSelect(ps, true, 16);
            return;
        case IMOVC_U8:
            NarrowSelect(ps, false, 8);
            return;
        case IMOVC_U16:
            NarrowSelect(ps, false, 16);
            return;
        case IUCOMPMASK8:
        case IICOMPMASK8:
            Write(ps, 0, ITest(ps, ps->eOpcode == IICOMPMASK8, 8) ? ~0u : 0);
            return;
        case IUCOMPMASK16:
        case IICOMPMASK16:
            Write(ps, 0, ITest(ps, ps->eOpcode == IICOMPMASK16, 16) ? ~0u : 0);
            return;
        case IASR8:
            /* The sign comes from bit 7, whatever the bits above it hold: 0x80 shifted by 3 is
               -128 >> 3 = -16, written as 0xFFFFFFF0. */
            Write(ps, 0, (uint32_t)(Narrow(Src(ps, 0), 8) >> (Src(ps, 1) & 31)));
            return;
        case IASR16:
            Write(ps, 0, (uint32_t)(Narrow(Src(ps, 0), 16) >> (Src(ps, 1) & 31)));
            return;
        case IASRMLB:
            /* sign-extended from bit source 1, then shifted right by source 2 */
            Write(ps, 0,
                  (uint32_t)(Narrow(Src(ps, 0), (Src(ps, 1) & 31) + 1) >> (Src(ps, 2) & 31)));
            return;
        case IROL8:
            Write(ps, 0, Rotate(Src(ps, 0), Src(ps, 1), 8));
            return;
        case IROL16:
            Write(ps, 0, Rotate(Src(ps, 0), Src(ps, 1), 16));
            return;
        case IROL32:
            Write(ps, 0, Rotate(Src(ps, 0), Src(ps, 1), 32));
            return;
        case ILASTSETBIT_FROM_MSB: { /* 31 less the highest set bit: leading zeros */
            uint32_t u = Src(ps, 0), uZeros = 0;
            /* The bound is tested first, which ends the search at 32 for a zero input and keeps
               the shift in range. 0x00010000 gives 15. */
            while (uZeros < 32 && (u & (0x80000000u >> uZeros)) == 0)
                uZeros++;
            Write(ps, 0, uZeros);
            return;
        }
        case IUADD8:
        case IIADD8:
        case IUADD16:
        case IIADD16:
            /* Narrow arithmetic is done in 32 bits, and any trimming is left to Write: 0xFF + 1
               gives 0x100, or 0 for the 8-bit forms when the clearing of high elements is on. */
            Write(ps, 0, ISrc(ps, 0) + ISrc(ps, 1));
            return;
        case IUMUL8:
        case IIMUL8:
        case IUMUL16:
        case IIMUL16:
            Write(ps, 0, ISrc(ps, 0) * ISrc(ps, 1));
            return;
        case IUMAD8:
        case IIMAD8:
        case IUMAD16:
        case IIMAD16:
            Write(ps, 0, ISrc(ps, 0) * ISrc(ps, 1) + ISrc(ps, 2));
            return;
        case IUCOMP64: /* (A low, A high) against (B low, B high): all ones or zero */
        case IICOMP64:
            Write(ps, 0, Test64(ps, ps->eOpcode == IICOMP64) ? 0xFFFFFFFFu : 0);
            return;
        case IUCOMP64_PRED: /* the same tests into a predicate */
        case IICOMP64_PRED:
            Write(ps, 0, Test64(ps, ps->eOpcode == IICOMP64_PRED) ? 1 : 0);
            return;
        case IFMUL2: { /* a multiply that reads and writes denormals as zeros of their sign */
            /* Both operands and the product are flushed, since two normal factors can still
               multiply to a denormal. */
            float f = FlushDenormal(FlushDenormal(FSrc(ps, 0)) * FlushDenormal(FSrc(ps, 1)));
            Write(ps, 0, U(f));
            return;
        }
        case IUCOMP32:
            Write(ps, 0, ITest(ps, false, 32));
            return;
        case IICOMP32:
            Write(ps, 0, ITest(ps, true, 32));
            return;
        case IUCOMP16:
            Write(ps, 0, ITest(ps, false, 16));
            return;
        case IICOMP16:
            Write(ps, 0, ITest(ps, true, 16));
            return;
        case IUCOMP8:
            Write(ps, 0, ITest(ps, false, 8));
            return;
        case IICOMP8:
            Write(ps, 0, ITest(ps, true, 8));
            return;
        case IUCOMPMASK32:
            Write(ps, 0, ITest(ps, false, 32) ? ~0u : 0);
            return;
        case IICOMPMASK32:
            Write(ps, 0, ITest(ps, true, 32) ? ~0u : 0);
            return;
        case ISHL:
            Write(ps, 0, Shift(Src(ps, 0), Src(ps, 1), true));
            return;
        case ISHR:
            Write(ps, 0, Shift(Src(ps, 0), Src(ps, 1), false));
            return;
        case IASR:
            Write(ps, 0, (uint32_t)((int32_t)Src(ps, 0) >> (Src(ps, 1) & 31)));
            return;
        case IAND:
            Write(ps, 0, Src(ps, 0) & Src(ps, 1));
            return;
        case IOR:
            Write(ps, 0, Src(ps, 0) | Src(ps, 1));
            return;
        case IXOR:
            Write(ps, 0, Src(ps, 0) ^ Src(ps, 1));
            return;
        case INOT:
            Write(ps, 0, ~Src(ps, 0));
            return;
        case IOPCODE_140: { /* a mask of length source 0 from bit source 1, each five bits */
            /* Length 4 from bit 8 gives 0xF00. A length of 0 is handled apart because it would
               shift by 32, and a length of 32 wraps to 0 and so gives an empty mask. */
            uint32_t uLength = Src(ps, 0) & 31;
            Write(ps, 0, uLength == 0 ? 0 : (UINT32_MAX >> (32 - uLength)) << (Src(ps, 1) & 31));
            return;
        }
        case IUMOV8:
        case IIMOV8:
        case IUMOV16:
        case IIMOV16:
        case IUMOV32:
        case IIMOV32:
            Write(ps, 0, ISrc(ps, 0));
            return;
        case IUADD32:
        case IIADD32:
            Write(ps, 0, ISrc(ps, 0) + ISrc(ps, 1));
            return;
        case IUMUL32:
        case IIMUL32: {
            /* The low word is the same for both signs but the high word is not: 0xFFFFFFFF times 2
               has a high word of 0xFFFFFFFF when signed (-2) and 1 when unsigned. */
            uint64_t uProduct =
                ps->eOpcode == IIMUL32
                    ? (uint64_t)((int64_t)(int32_t)ISrc(ps, 0) * (int64_t)(int32_t)ISrc(ps, 1))
                    : (uint64_t)ISrc(ps, 0) * ISrc(ps, 1);
            Write(ps, 0, (uint32_t)uProduct);
            if (ps->uDestCount > 1)
                Write(ps, 1, (uint32_t)(uProduct >> 32));
            return;
        }
        case IUMAD32:
        case IIMAD32: {
            /* An unsigned one with two destinations writes the whole 64-bit result. */
            uint64_t uWide = (uint64_t)ISrc(ps, 0) * ISrc(ps, 1) + ISrc(ps, 2);
            Write(ps, 0, (uint32_t)uWide);
            if (ps->eOpcode == IUMAD32 && ps->uDestCount > 1)
                Write(ps, 1, (uint32_t)(uWide >> 32));
            return;
        }
        case IINTHW:
            ExecIntHw(ps);
            return;
        case IADD64:
            WritePair(ps, Pair(ps, 0) + Pair(ps, 2));
            return;
        case IUADD6432:
        case ISADD6432:
            WritePair(ps, Pair(ps, 0) + Widen(Src(ps, 2), ps->eOpcode == ISADD6432));
            return;
        case IUMADD64:
        case ISMADD64: {
            bool bSigned = ps->eOpcode == ISMADD64;
            /* Once the factors are extended by their sign, the wrapping 64-bit product has the
               right bits for either signedness. */
            WritePair(ps, Widen(Src(ps, 0), bSigned) * Widen(Src(ps, 1), bSigned) + Pair(ps, 2));
            return;
        }
        case IUMIN8: /* the narrow minimum and maximum of the operands' fields, masked */
        case IUMIN16:
        case IIMIN8:
        case IIMIN16:
        case IUMAX8:
        case IUMAX16:
        case IIMAX8:
        case IIMAX16: {
            bool bSigned = ps->eOpcode == IIMIN8 || ps->eOpcode == IIMIN16 ||
                           ps->eOpcode == IIMAX8 || ps->eOpcode == IIMAX16;
            bool bMin = ps->eOpcode == IUMIN8 || ps->eOpcode == IUMIN16 || ps->eOpcode == IIMIN8 ||
                        ps->eOpcode == IIMIN16;
            uint32_t uBits = ps->eOpcode == IUMIN8 || ps->eOpcode == IIMIN8 ||
                                     ps->eOpcode == IUMAX8 || ps->eOpcode == IIMAX8
                                 ? 8
                                 : 16;
            uint32_t uMask = (1u << uBits) - 1;
            /* Both signednesses fit in int64_t, so one comparison serves them. For bytes 0xFF and
               0x01 the signed minimum is -1, masked back to 0xFF, while the unsigned minimum is 1. */
            int64_t iA = bSigned ? Narrow(Src(ps, 0), uBits) : (int64_t)(Src(ps, 0) & uMask);
            int64_t iB = bSigned ? Narrow(Src(ps, 1), uBits) : (int64_t)(Src(ps, 1) & uMask);
            Write(ps, 0, (uint32_t)(bMin ? std::min(iA, iB) : std::max(iA, iB)) & uMask);
            return;
        }
        case IUMIN32:
            Write(ps, 0, std::min(Src(ps, 0), Src(ps, 1)));
            return;
        case IIMIN32:
            Write(ps, 0, (uint32_t)std::min((int32_t)Src(ps, 0), (int32_t)Src(ps, 1)));
            return;
        case IUMAX32:
            Write(ps, 0, std::max(Src(ps, 0), Src(ps, 1)));
            return;
        case IIMAX32:
            Write(ps, 0, (uint32_t)std::max((int32_t)Src(ps, 0), (int32_t)Src(ps, 1)));
            return;
        case IPCK:
            /* An F16 pair pack of more than two values writes one destination per pair. */
            if (ps->u.psPckTo->eDestFormat == UF_PCK_FORMAT_F16F16 && ps->uDestCount > 1) {
                for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
                    uint32_t uPair = 0;
                    /* An odd number of values leaves the high half of the last pair at zero, since
                       the bound check skips the missing source. */
                    for (uint32_t uHalf = 0; uHalf < 2; uHalf++)
                        if (2 * uDest + uHalf < GetArgumentCount(ps))
                            uPair |= ToHalf(FSrc(ps, 2 * uDest + uHalf)) << (16 * uHalf);
                    Write(ps, uDest, uPair);
                }
                return;
            }
            Write(ps, 0, Pack(ps));
            return;
        case IUNORM8_TO_F16: /* bytes 0 and 1 to the halves of destination 0, 2 and 3 to 1 */
            for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
                uint32_t uPair = 0;
                for (uint32_t uHalf = 0; uHalf < 2; uHalf++) {
                    const uint32_t uByte = (Src(ps, 0) >> (8 * (2 * uDest + uHalf))) & 0xFFu;
                    /* Division by 255 is mostly inexact in a half, hence the rounding conversion;
                       ToHalf would throw. Byte 255 gives 0x3C00. */
                    uPair |= RoundToHalf((float)uByte / 255.0f) << (16 * uHalf);
                }
                Write(ps, uDest, uPair);
            }
            return;
        case IPCKF16F32: {
            /* An unused source 0: the other half is written later, or by nobody. */
            uint32_t uShift = 16 * ps->u.psPckMask->uDestElem;
            uint32_t uOld = ps->asArg[0].uType == QLU_REGTYPE_UNUSEDSOURCE ? 0 : Src(ps, 0);
            /* The converted half replaces the selected element and the rest of the old value
               survives. The conversion is the exact one, so a value a half cannot hold throws
               here. */
            Write(ps, 0, (uOld & ~(0xFFFFu << uShift)) | (ToHalf(FSrc(ps, 1)) << uShift));
            return;
        }
        case IUNPCKU32U16:
            Write(ps, 0, Src(ps, 0) & 0xFFFFu);
            return;
        case IUNPCKS32S16:
            /* The pass through int16_t makes bit 15 the sign: 0x8000 becomes 0xFFFF8000. */
            Write(ps, 0, (uint32_t)(int32_t)(int16_t)(Src(ps, 0) & 0xFFFFu));
            return;
        case IUNPCK:
            Write(ps, 0, Unpack(ps, Src(ps, 0)));
            return;
        case IFOP:
            Fop(ps);
            return;
        case IPCKU8F16: { /* each F16 half of each source to a normalised byte, in order */
            uint32_t uResult = 0;
            for (uint32_t uHalf = 0; uHalf < 4; uHalf++) {
                /* Halves 0 and 1 come from source 0, halves 2 and 3 from source 1, and half k
                   fills byte k. A half of 1.0 becomes 255, and values outside 0 to 1 are clamped. */
                float f = FromHalf((Src(ps, uHalf / 2) >> (16 * (uHalf % 2))) & 0xFFFFu);
                uResult |= PackField(f, 8, false, true, false) << (8 * uHalf);
            }
            Write(ps, 0, uResult);
            return;
        }
        case IFROUND: /* to nearest, halves away from zero */
            Write(ps, 0, U(std::round(FSrc(ps, 0))));
            return;
        case IFFRC:
            /* Subtracting the floor keeps the result non-negative for negative inputs: -0.25 gives
               0.75. */
            Write(ps, 0, U(FSrc(ps, 0) - std::floor(FSrc(ps, 0))));
            return;
        case IPREDCOMBINE: {
            const PREDCOMBINE_PARAMS *p = ps->u.psPredCombine;
            /* The optional negation applies to source 1 alone, before combining. Operations other
               than AND and OR are evaluated as exclusive or. */
            bool b0 = Src(ps, 0) != 0, b1 = (Src(ps, 1) != 0) != (p->bNegateSource1 != 0);
            bool b = p->eCombineOp == PREDCOMBINE_OP_AND  ? b0 && b1
                     : p->eCombineOp == PREDCOMBINE_OP_OR ? b0 || b1
                                                          : b0 != b1;
            Write(ps, 0, b ? 1 : 0);
            return;
        }
        case IELEMMOV: { /* the element's bytes from source 0, the others from source 1 */
            const ELEMMOV_PARAMS *p = ps->u.psElemMov;
            /* A 2-byte element starting at byte 1 gives the mask 0x00FFFF00. The 64-bit arithmetic
               is needed for a 4-byte element, whose shift by 32 would be undefined in 32 bits. */
            uint64_t uBits = ((1ull << (8 * p->uElemSizeInBytes)) - 1)
                             << (8 * p->uElemStartInBytes);
            uint32_t uMask = (uint32_t)uBits;
            Write(ps, 0, (Src(ps, 0) & uMask) | (Src(ps, 1) & ~uMask));
            return;
        }
        case IISPCFB: /* the inhibition flag inverts the sense of the predicate */
            if ((Src(ps, 0) != 0) == (ps->u.psISPFeedback->bFlag5 != 0))
                bDiscarded = true;
            return;
        case ICPS: /* source 0 where the predicate (source 2) holds, else source 1 */
            Write(ps, 0, Src(ps, Src(ps, 2) != 0 ? 0 : 1));
            return;
        case IUDIV32:
            /* Host division by zero is undefined, so the case is reported as an error of the
               program under test. */
            if (Src(ps, 1) == 0)
                throw std::runtime_error("a division by zero");
            Write(ps, 0, Src(ps, 0) / Src(ps, 1));
            return;
        case ILD:
        case IST:
            MemoryAccess(ps, ps->eOpcode == ILD);
            return;
        case IMEMATOM: { /* an add at (sources 0, 1) + source 2, range-checked by 5 to 7 */
            /* The hook comes first here, so a runner can supply its own memory for atomics; for
               opcodes unknown to the switch it is asked last. */
            if (fnOther && fnOther(ps))
                return;
            if (ps->u.psMemAtomic->eOperation != ATOMIC_OP_ADD)
                throw std::runtime_error("a memory atomic the evaluator does not know");
            uint64_t uAddress = Pair(ps, 0) + Src(ps, 2);
            if (ps->u.psMemAtomic->bRangeChecked) {
                uint64_t uStart = Pair(ps, 5), uEnd = uStart + Src(ps, 7);
                /* The whole 4-byte word must lie in the range. Outside it the destination reads 0
                   and memory is left unchanged. */
                if (uAddress < uStart || uAddress + 4 > uEnd) {
                    Write(ps, 0, 0);
                    return;
                }
            }
            auto it = memory.find(uAddress);
            if (it == memory.end())
                throw std::runtime_error("an atomic on unset memory");
            /* The destination receives the value memory held before the add. */
            Write(ps, 0, it->second);
            it->second += Src(ps, 3);
            return;
        }
        default:
            /* An empty hook counts as false, and a hook that returns false declines the
               instruction; both lead to the exception. */
            if (fnOther && fnOther(ps))
                return;
            throw std::runtime_error("an opcode the evaluator does not know: " +
                                     std::to_string(ps->eOpcode));
        }
    }
};

#endif /* QLU_TESTS_INST_EVAL_H */
