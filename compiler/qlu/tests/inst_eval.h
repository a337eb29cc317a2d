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
#include "inst.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"

class InstEvaluator {
public:
    explicit InstEvaluator(COMPILER_STATE *psState) : psState(psState) {}

    static float F(uint32_t u)
    {
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    static uint32_t U(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }

    void Set(uint32_t uType, uint32_t uNum, uint32_t uValue) { regs[{uType, uNum}] = uValue; }
    /* Every register written or set so far, by (type, number). */
    const std::map<std::pair<uint32_t, uint32_t>, uint32_t> &Registers() const { return regs; }
    void SetTemp(uint32_t uNum, uint32_t uValue) { Set(QLU_REGTYPE_TEMP, uNum, uValue); }
    uint32_t Temp(uint32_t uNum) { return Get(QLU_REGTYPE_TEMP, uNum); }
    bool Pred(uint32_t uNum) { return Get(QLU_REGTYPE_PREDICATE, uNum) != 0; }
    uint32_t Get(uint32_t uType, uint32_t uNum)
    {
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
        uint32_t uPredIdx = UINT32_MAX;
        for (uint32_t uSteps = 0; psBlock != nullptr; uSteps++) {
            if (uSteps > 10000)
                throw std::runtime_error("the program does not end");
            INST *ps = GetFirstInst(psBlock);
            std::vector<std::pair<INST *, uint32_t>> asPhis;
            for (; ps != nullptr && ps->eOpcode == IPHI; ps = GetNextInst(ps)) {
                if (uPredIdx >= GetArgumentCount(ps))
                    throw std::runtime_error("a PHI without the argument of its edge");
                asPhis.push_back({ps, Src(ps, uPredIdx)});
            }
            for (const auto &sPhi : asPhis)
                Write(sPhi.first, 0, sPhi.second);
            for (; ps != nullptr; ps = GetNextInst(ps))
                Exec(ps);
            const uint32_t uSucc = NextEdge(psBlock);
            if (uSucc == UINT32_MAX)
                break;
            uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
            psBlock = psBlock->asSuccs[uSucc].psDest;
        }
    }

    /* Runs the instructions of one block. */
    void RunBlock(CODEBLOCK *psBlock)
    {
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            Exec(ps);
    }

    /* Runs one instruction (for runners that choose which instances do). */
    void Step(INST *ps) { Exec(ps); }

    bool bDiscarded = false;
    /* Destinations of every register type are written, not only temporaries
     * and predicates (for programs after register allocation). */
    bool bWriteHardwareRegisters = false;

    /* 32-bit words by byte address, read by ILD. */
    std::map<uint64_t, uint32_t> memory;
    /* Runs an instruction the evaluator does not know (a sample, say); false: it does not know
     * it either. */
    std::function<bool(INST *)> fnOther;

private:
    COMPILER_STATE *psState;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> regs;

    /* The successor edge a block leaves by; UINT32_MAX at an exit. */
    uint32_t NextEdge(CODEBLOCK *psBlock)
    {
        switch (psBlock->eType) {
        case CBTYPE_UNCOND:
            return 0;
        case CBTYPE_COND:
            return Read(&psBlock->u.sCond.sPredSrc) != 0 ? 0 : 1;
        case CBTYPE_SWITCH: {
            const BLOCK_SWITCH &s = psBlock->u.sSwitch;
            uint32_t uValue = Read(&s.sSwitchArg);
            for (uint32_t u = 0; u < s.uNumCases; u++)
                if (s.auCaseValues[u] == uValue)
                    return s.auCaseSuccIdx[u];
            return s.uDefaultSucc;
        }
        default:
            return UINT32_MAX;
        }
    }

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

    uint32_t Src(INST *ps, uint32_t uArg) { return Read(&ps->asArg[uArg]); }

    /* An array held in temporaries: element (offset + index) is one of them. */
    uint32_t ArrayElement(const ARG *psArg, uint32_t uIndex)
    {
        if (psArg->uNumber >= psState->uNumVecArrayRegs ||
            psState->apsVecArrayReg[psArg->uNumber]->uRegType != 0)
            throw std::runtime_error("a register array the runner does not hold");
        return Get(QLU_REGTYPE_TEMP, psState->apsVecArrayReg[psArg->uNumber]->uBaseReg +
                                         psArg->uArrayOffset + uIndex);
    }

    /* A float source with its negate, absolute and floor modifiers. */
    float FSrc(INST *ps, uint32_t uArg)
    {
        float f = F(Src(ps, uArg));
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, ps, uArg);
        if (psMod != nullptr) {
            if (psMod->bAbsolute)
                f = std::fabs(f);
            if (psMod->bNegate)
                f = -f;
            if (psMod->bFlr)
                f = std::floor(f);
        }
        return f;
    }

    /* An integer source of an instruction that keeps negate and absolute flags. */
    uint32_t ISrc(INST *ps, uint32_t uArg)
    {
        return WithIntModifiers(Src(ps, uArg), GetSourceModifier(psState, ps, uArg));
    }
    /* Absolute value, then negation, in two's complement of T's width. */
    template <typename T> static T WithIntModifiers(T u, const SOURCE_MODIFIER *psMod)
    {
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
        uint64_t u = ((uint64_t)Src(ps, uArg + 1) << 32) | Src(ps, uArg);
        return WithIntModifiers(u, GetSourceModifier(psState, ps, uArg));
    }
    static uint64_t Widen(uint32_t u, bool bSigned)
    {
        return bSigned ? (uint64_t)(int64_t)(int32_t)u : (uint64_t)u;
    }
    void WritePair(INST *ps, uint64_t u)
    {
        Write(ps, 0, (uint32_t)u);
        Write(ps, 1, (uint32_t)(u >> 32));
    }

    static bool Test(uint32_t eTest, int iCompare, bool bUnordered = false)
    {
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
    static int FCompare(float a, float b) { return a < b ? -1 : a > b ? 1 : 0; }
    template <typename T> static int ICompare(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

    bool FTest(INST *ps, uint32_t uA, uint32_t uB)
    {
        float a = FSrc(ps, uA), b = FSrc(ps, uB);
        return Test(GetInstTestType(psState, ps), FCompare(a, b), std::isnan(a) || std::isnan(b));
    }
    bool ITest(INST *ps, bool bSigned, uint32_t uBits)
    {
        uint32_t a = Src(ps, 0), b = Src(ps, 1);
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
        if (ps->apsOldDest == nullptr)
            return;
        for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
            const ARG *psOld = ps->apsOldDest[uDest];
            if (psOld == nullptr)
                continue;
            if (psOld->uType == QLU_REGTYPE_IMMEDIATE ||
                regs.count({psOld->uType, psOld->uNumber}) != 0)
                Write(ps, uDest, Read(psOld));
        }
    }

    void Write(INST *ps, uint32_t uDest, uint32_t uValue)
    {
        const ARG &s = ps->asDest[uDest];
        if (s.uType == QLU_REGTYPE_TEMP || s.uType == QLU_REGTYPE_PREDICATE ||
            (bWriteHardwareRegisters && s.uType != QLU_REGTYPE_UNUSEDDEST &&
             s.uType != QLU_REGTYPE_DUMMY))
            Set(s.uType, s.uNumber, uValue);
    }

    /* The low uBits bits of u, sign-extended. */
    static int32_t Narrow(uint32_t u, uint32_t uBits)
    {
        return uBits >= 32 ? (int32_t)u : (int32_t)(u << (32 - uBits)) >> (32 - uBits);
    }
    static uint32_t Rotate(uint32_t u, uint32_t uAmount, uint32_t uBits)
    {
        const uint32_t uMask = uBits >= 32 ? ~0u : (1u << uBits) - 1;
        u &= uMask;
        uAmount %= uBits;
        return uAmount == 0 ? u : ((u << uAmount) | (u >> (uBits - uAmount))) & uMask;
    }
    /* A conditional move comparing sources 0 and 1 as uBits-bit values. */
    void NarrowSelect(INST *ps, bool bSigned, uint32_t uBits)
    {
        Write(ps, 0, Src(ps, ITest(ps, bSigned, uBits) ? 2 : 3));
    }

    static uint32_t Shift(uint32_t u, uint32_t uAmount, bool bLeft)
    {
        uAmount &= 31;
        return bLeft ? u << uAmount : u >> uAmount;
    }

    /* One channel of an integer pack format: scaled to [0, 1] or [-1, 1] when asked, rounded
     * and clamped into the field. */
    static uint32_t PackField(float f, uint32_t uBits, bool bSigned, bool bScale, bool bTruncate)
    {
        double dMax =
            bSigned ? std::ldexp(1.0, (int)uBits - 1) - 1 : std::ldexp(1.0, (int)uBits) - 1;
        double dMin = bSigned ? -dMax - (bScale ? 0 : 1) : 0.0;
        double d = f;
        if (bScale)
            d = std::fmax(std::fmin(d, 1.0), bSigned ? -1.0 : 0.0) * dMax;
        d = bTruncate ? std::trunc(d) : std::nearbyint(d);
        d = std::fmax(std::fmin(d, dMax), dMin);
        uint32_t uMask = uBits == 32 ? ~0u : (1u << uBits) - 1;
        return (uint32_t)(int64_t)d & uMask;
    }

    /* A float as a half, for values a half holds exactly (and zeros). */
    static uint32_t ToHalf(float f)
    {
        uint32_t u = U(f), uSign = (u >> 16) & 0x8000u;
        if ((u & 0x7FFFFFFFu) == 0)
            return uSign;
        int iExp = (int)((u >> 23) & 0xFF) - 127 + 15;
        if (iExp <= 0 || iExp >= 31 || (u & 0x1FFFu) != 0)
            throw std::runtime_error("a value the evaluator's half conversion does not hold");
        return uSign | ((uint32_t)iExp << 10) | ((u >> 13) & 0x3FFu);
    }
    static float FromHalf(uint32_t h)
    {
        float fMag = (h & 0x7C00u) == 0
                         ? std::ldexp((float)(h & 0x3FFu), -24)
                         : std::ldexp((float)((h & 0x3FFu) | 0x400u), (int)((h >> 10) & 0x1F) - 25);
        return (h & 0x8000u) != 0 ? -fMag : fMag;
    }

    uint32_t Pack(INST *ps)
    {
        const PCKTO_PARAMS *p = ps->u.psPckTo;
        bool bTruncate = p->eRoundMode == UF_PCK_ARG3_RND_TO_ZERO;
        uint32_t uBits, uResult = 0;
        switch (p->eDestFormat) {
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
            for (uint32_t uSrc = 0; uSrc < GetArgumentCount(ps); uSrc++)
                uResult |= ToHalf(FSrc(ps, uSrc)) << (16 * uSrc);
            return uResult;
        default:
            throw std::runtime_error("a pack format the evaluator does not know");
        }
        bool bSigned =
            p->eDestFormat == UF_PCK_FORMAT_S8888 || p->eDestFormat == UF_PCK_FORMAT_S1616;
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(ps); uSrc++)
            uResult |= PackField(FSrc(ps, uSrc), uBits, bSigned, p->bScale != 0, bTruncate)
                       << (uBits * uSrc);
        return uResult;
    }

    /* An integer value (exact in a double) to float, to nearest even or toward zero. */
    static float ToFloat(double d, bool bRoundToZero)
    {
        float f = (float)d;
        if (bRoundToZero && std::fabs((double)f) > std::fabs(d))
            f = std::nextafter(f, 0.0f);
        return f;
    }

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
            return U(p->bScale ? std::fmax(f / 127.0f, -1.0f) : f);
        }
        case UF_PCK_FORMAT_F16F16:
            return U(FromHalf((u >> (16 * p->uComponent)) & 0xFFFFu));
        default:
            throw std::runtime_error("an unpack format the evaluator does not know");
        }
    }

    void Exec(INST *ps)
    {
        if (ps->sPredSrc.uType != QLU_REGTYPE_DUMMY) {
            bool bPred = Read(&ps->sPredSrc) != 0;
            if (bPred == GetBit(ps->auFlag, INST_PRED_NEG)) {
                KeepOldDests(ps);
                return;
            }
        }
        switch (ps->eOpcode) {
        case IMOV:
        case ISELECT_FIRST_VALID:
        case ILOADIMM:
            Write(ps, 0, Src(ps, 0));
            return;
        case IIDXLOAD:
            if (ps->asArg[0].uType != QLU_REGTYPE_REGARRAY)
                throw std::runtime_error("an indexed load the evaluator does not know");
            Write(ps, 0, ArrayElement(&ps->asArg[0], Src(ps, 1)));
            return;
        case IMOVPRED:
            /* with its negate parameter, a predicate's inverse */
            Write(ps, 0, ps->u.psMovp->bFlag != 0 ? (Src(ps, 0) == 0 ? 1 : 0) : Src(ps, 0));
            return;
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
        case IFCOMP:
            Write(ps, 0, FTest(ps, 0, 1) ? 1 : 0);
            return;
        case IFCOMPBOOL:
            Write(ps, 0, FTest(ps, 0, 1) ? 0x3F800000u : 0);
            return;
        case IMOVC: {
            bool b = Test(GetInstTestType(psState, ps), FCompare(FSrc(ps, 0), FSrc(ps, 1)));
            Write(ps, 0, Src(ps, b ? 2 : 3));
            return;
        }
        case IMOVC_U32: {
            bool b = Test(GetInstTestType(psState, ps), ICompare(Src(ps, 0), Src(ps, 1)));
            Write(ps, 0, Src(ps, b ? 2 : 3));
            return;
        }
        case ILASTSETBIT: { /* the highest set bit, all ones for none */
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
        case IUCOMPMASK8:
        case IICOMPMASK8:
            Write(ps, 0, ITest(ps, ps->eOpcode == IICOMPMASK8, 8) ? ~0u : 0);
            return;
        case IUCOMPMASK16:
        case IICOMPMASK16:
            Write(ps, 0, ITest(ps, ps->eOpcode == IICOMPMASK16, 16) ? ~0u : 0);
            return;
        case IASR8:
            Write(ps, 0, (uint32_t)(Narrow(Src(ps, 0), 8) >> (Src(ps, 1) & 31)));
            return;
        case IASR16:
            Write(ps, 0, (uint32_t)(Narrow(Src(ps, 0), 16) >> (Src(ps, 1) & 31)));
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
            while (uZeros < 32 && (u & (0x80000000u >> uZeros)) == 0)
                uZeros++;
            Write(ps, 0, uZeros);
            return;
        }
        case IUADD8:
        case IIADD8:
        case IUADD16:
        case IIADD16:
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
            WritePair(ps, Widen(Src(ps, 0), bSigned) * Widen(Src(ps, 1), bSigned) + Pair(ps, 2));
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
            Write(ps, 0, Pack(ps));
            return;
        case IPCKF16F32: {
            /* An unused source 0: the other half is written later, or by nobody. */
            uint32_t uShift = 16 * ps->u.psPckMask->uDestElem;
            uint32_t uOld = ps->asArg[0].uType == QLU_REGTYPE_UNUSEDSOURCE ? 0 : Src(ps, 0);
            Write(ps, 0, (uOld & ~(0xFFFFu << uShift)) | (ToHalf(FSrc(ps, 1)) << uShift));
            return;
        }
        case IUNPCK:
            Write(ps, 0, Unpack(ps, Src(ps, 0)));
            return;
        case IELEMMOV: { /* the element's bytes from source 0, the others from source 1 */
            const ELEMMOV_PARAMS *p = ps->u.psElemMov;
            uint64_t uBits = ((1ull << (8 * p->uElemSizeInBytes)) - 1)
                             << (8 * p->uElemStartInBytes);
            uint32_t uMask = (uint32_t)uBits;
            Write(ps, 0, (Src(ps, 0) & uMask) | (Src(ps, 1) & ~uMask));
            return;
        }
        case IISPCFB:
            if (Src(ps, 0) == 0)
                bDiscarded = true;
            return;
        case IUDIV32:
            if (Src(ps, 1) == 0)
                throw std::runtime_error("a division by zero");
            Write(ps, 0, Src(ps, 0) / Src(ps, 1));
            return;
        case ILD: { /* from the base address pair (sources 0, 1) plus the offset (source 2) */
            uint64_t uAddress = Pair(ps, 0) + Src(ps, 2);
            for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
                auto it = memory.find(uAddress + 4 * uDest);
                if (it == memory.end())
                    throw std::runtime_error("a load of unset memory at " +
                                             std::to_string(uAddress + 4 * uDest));
                Write(ps, uDest, it->second);
            }
            return;
        }
        default:
            if (fnOther && fnOther(ps))
                return;
            throw std::runtime_error("an opcode the evaluator does not know: " +
                                     std::to_string(ps->eOpcode));
        }
    }
};

#endif /* QLU_TESTS_INST_EVAL_H */
