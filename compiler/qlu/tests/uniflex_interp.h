/*
 * Runs the simple Uniflex instructions that the expansion produces, over
 * temporaries, predicates, vertex inputs and outputs, so that tests can check
 * what an expanded sequence or a whole straight-line program computes rather
 * than how it is spelt. Values are 32-bit patterns;
 * an opcode works on floats or integers by the format of its destination
 * (comparisons: of their first source).
 */
#ifndef QLU_TESTS_UNIFLEX_INTERP_H
#define QLU_TESTS_UNIFLEX_INTERP_H

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "uniflex.h"

class UfInterpreter {
public:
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

    void SetTemp(uint32_t uReg, uint32_t uChan, uint32_t uValue) { temps[uReg * 4 + uChan] = uValue; }
    void SetTempF(uint32_t uReg, uint32_t uChan, float f) { SetTemp(uReg, uChan, U(f)); }
    uint32_t Temp(uint32_t uReg, uint32_t uChan) { return temps[uReg * 4 + uChan]; }
    float TempF(uint32_t uReg, uint32_t uChan) { return F(Temp(uReg, uChan)); }

    void Run(const UNIFLEX_INPUT_INST *psInst)
    {
        for (; psInst != nullptr; psInst = psInst->psNext) {
            if (psInst->eOpCode == UFOP_IFNZBIT) {
                if (Read(psInst->asSrc[0], 0, false) == 0)
                    psInst = SkipToElseOrEndif(psInst);
                continue;
            }
            if (psInst->eOpCode == UFOP_ELSE) {
                psInst = SkipToElseOrEndif(psInst); /* the then-part ran: skip the else-part */
                continue;
            }
            if (psInst->eOpCode == UFOP_ENDIF || psInst->eOpCode == UFOP_LABEL)
                continue;
            if (psInst->eOpCode == UFOP_RET)
                return;
            Execute(psInst);
        }
    }

    /* What an unwritten temporary reads: a quiet NaN, so that a result that
     * depends on one is easy to spot. */
    static const uint32_t UNSET = 0x7FC00000u;

    std::map<uint32_t, uint32_t> temps;
    std::map<uint32_t, bool> preds;
    /* By register * 4 + channel. */
    std::map<uint32_t, uint32_t> vertexInputs, outputs;

private:
    static bool IsFloat(UF_REGFORMAT e)
    {
        return e == UF_REGFORMAT_F32 || e == UF_REGFORMAT_F16 || e == UF_REGFORMAT_C10;
    }

    static const UNIFLEX_INPUT_INST *SkipToElseOrEndif(const UNIFLEX_INPUT_INST *psInst)
    {
        int iDepth = 0;
        for (psInst = psInst->psNext; psInst != nullptr; psInst = psInst->psNext) {
            if (psInst->eOpCode == UFOP_IFNZBIT)
                iDepth++;
            else if (psInst->eOpCode == UFOP_ENDIF && iDepth-- == 0)
                return psInst;
            else if (psInst->eOpCode == UFOP_ELSE && iDepth == 0)
                return psInst;
        }
        throw std::runtime_error("unclosed IF");
    }

    uint32_t Read(const UNIFLEX_REGISTER &s, uint32_t uChan, bool bFloat)
    {
        uint32_t uSel = UFREG_SWIZ_SELECT(s.u.uSwiz, uChan), uValue;
        static const float afConst[4] = {1.0f, 0.0f, 0.5f, 2.0f};
        static const float afHw[4] = {0.0f, 1.0f, 0.5f, 2.0f};
        if (uSel >= 4)
            uValue = U(afConst[uSel - 4]);
        else if (s.eType == UFREG_TYPE_TEMP)
            uValue = temps.count(s.uNum * 4 + uSel) ? temps[s.uNum * 4 + uSel] : UNSET;
        else if (s.eType == UFREG_TYPE_VSINPUT)
            uValue = vertexInputs.at(s.uNum * 4 + uSel);
        else if (s.eType == UFREG_TYPE_IMMEDIATE)
            uValue = s.uNum;
        else if (s.eType == UFREG_TYPE_HW_CONST)
            uValue = U(afHw[s.uNum]);
        else if (s.eType == UFREG_TYPE_PREDICATE)
            uValue = preds.at(s.uNum * 4 + uSel) ? 0xFFFFFFFFu : 0;
        else
            throw std::runtime_error("operand type " + std::to_string(s.eType));
        if (bFloat) {
            float f = F(uValue);
            if (s.byMod & UFREG_SOURCE_ABS)
                f = std::fabs(f);
            if (s.byMod & UFREG_SOURCE_NEGATE)
                f = -f;
            return U(f);
        }
        if (s.byMod & UFREG_SOURCE_ABS)
            uValue = (int32_t)uValue < 0 ? 0u - uValue : uValue;
        if (s.byMod & UFREG_SOURCE_NEGATE)
            uValue = 0u - uValue;
        return uValue;
    }

    bool Predicated(uint32_t uPredicate, uint32_t uChan)
    {
        if (uPredicate == UF_PRED_NONE)
            return true;
        uint32_t uMode = (uPredicate & UF_PRED_COMP_MASK) >> UF_PRED_COMP_SHIFT;
        uint32_t uPChan = uMode == UF_PRED_XYZW ? uChan : uMode - UF_PRED_X;
        bool b = preds.at((uPredicate & UF_PRED_REG_MASK) * 4 + uPChan);
        return (uPredicate & UF_PRED_NEGFLAG) ? !b : b;
    }

    static bool Compare(uint32_t uCode, double a, double b)
    {
        switch (uCode) {
        case 1: return a > b;
        case 2: return a == b;
        case 3: return a >= b;
        case 4: return a < b;
        case 5: return a != b;
        default: return a <= b;
        }
    }

    void Execute(const UNIFLEX_INPUT_INST *psInst)
    {
        const UNIFLEX_REGISTER &sDest = psInst->sDest;
        bool bFloat = IsFloat(sDest.eFormat);
        uint32_t auResult[4] = {0, 0, 0, 0};
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((sDest.u.byMask & (1u << uChan)) == 0)
                continue;
            auto A = [&](uint32_t uSrc) { return Read(psInst->asSrc[uSrc], uChan, bFloat); };
            auto Af = [&](uint32_t uSrc) { return F(Read(psInst->asSrc[uSrc], uChan, true)); };
            bool bCmpFloat = IsFloat(psInst->asSrc[0].eFormat);
            auto Cmp = [&](uint32_t uCode) {
                uint32_t a = Read(psInst->asSrc[0], uChan, bCmpFloat);
                uint32_t b = Read(psInst->asSrc[1], uChan, bCmpFloat);
                bool bResult;
                if (bCmpFloat)
                    bResult = Compare(uCode, F(a), F(b));
                else if (psInst->asSrc[0].eFormat == UF_REGFORMAT_I32)
                    bResult = Compare(uCode, (int32_t)a, (int32_t)b);
                else
                    bResult = Compare(uCode, a, b);
                return bResult ? 0xFFFFFFFFu : 0u;
            };
            uint32_t r;
            switch (psInst->eOpCode) {
            case UFOP_MOV: r = A(0); break;
            case UFOP_ADD: r = bFloat ? U(Af(0) + Af(1)) : A(0) + A(1); break;
            case UFOP_MUL: r = bFloat ? U(Af(0) * Af(1)) : A(0) * A(1); break;
            case UFOP_MAD: r = bFloat ? U(Af(0) * Af(1) + Af(2)) : A(0) * A(1) + A(2); break;
            case UFOP_RECIP: r = U(1.0f / Af(0)); break;
            case UFOP_FLR: r = U(std::floor(Af(0))); break;
            case UFOP_FRC: r = U(Af(0) - std::floor(Af(0))); break;
            case UFOP_MIN: r = U(std::fmin(Af(0), Af(1))); break;
            case UFOP_MAX: r = U(std::fmax(Af(0), Af(1))); break;
            case UFOP_EXP: r = U(std::exp2(Af(0))); break;
            case UFOP_LOG: r = U(std::log2(Af(0))); break;
            case UFOP_CMP: r = Af(0) >= 0.0f ? A(1) : A(2); break;
            case UFOP_DOT3:
            case UFOP_DOT4: {
                float f = 0;
                for (uint32_t u = 0; u < (psInst->eOpCode == UFOP_DOT3 ? 3u : 4u); u++)
                    f += F(Read(psInst->asSrc[0], u, true)) * F(Read(psInst->asSrc[1], u, true));
                r = U(f);
                break;
            }
            case UFOP_MOVCBIT: {
                uint32_t c = Read(psInst->asSrc[0], uChan, false);
                r = (c & A(1)) | (~c & A(2));
                break;
            }
            case UFOP_SETBEQ: r = Cmp(2); break;
            case UFOP_SETBGE: r = Cmp(3); break;
            case UFOP_SETBLT: r = Cmp(4); break;
            case UFOP_SHL: r = A(1) >= 32 ? 0 : A(0) << A(1); break;
            case UFOP_SHR: r = A(1) >= 32 ? 0 : A(0) >> A(1); break;
            case UFOP_ASR: r = (uint32_t)((int32_t)A(0) >> (A(1) >= 32 ? 31 : A(1))); break;
            case UFOP_AND: r = A(0) & A(1); break;
            case UFOP_OR: r = A(0) | A(1); break;
            case UFOP_NOT: r = ~A(0); break;
            case UFOP_SETP: {
                bool bF = IsFloat(psInst->asSrc[0].eFormat);
                uint32_t a = Read(psInst->asSrc[0], uChan, bF), b = Read(psInst->asSrc[2], uChan, bF);
                r = Compare(psInst->asSrc[1].uNum, F(a), F(b)) ? 1 : 0;
                break;
            }
            default:
                throw std::runtime_error("opcode " + std::to_string(psInst->eOpCode));
            }
            auResult[uChan] = r;
        }
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((sDest.u.byMask & (1u << uChan)) == 0 || !Predicated(psInst->uPredicate, uChan))
                continue;
            if (sDest.eType == UFREG_TYPE_PREDICATE)
                preds[sDest.uNum * 4 + uChan] = auResult[uChan] != 0;
            else if (sDest.eType == UFREG_TYPE_TEMP)
                temps[sDest.uNum * 4 + uChan] = auResult[uChan];
            else if (sDest.eType == UFREG_TYPE_OUTPUT)
                outputs[sDest.uNum * 4 + uChan] = auResult[uChan];
            else
                throw std::runtime_error("destination type");
        }
    }
};

#endif /* QLU_TESTS_UNIFLEX_INTERP_H */
