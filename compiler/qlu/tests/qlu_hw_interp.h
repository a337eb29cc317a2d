/*
 * Runs compiled hardware code over several instances, decoding each
 * instruction with the decoder written from the hardware's bit tables
 * (isa_decoder.h), not with the library's encoder. It knows the families the
 * compiled programs use so far: vertex-output writes and program ends, the
 * end instruction, the float unit's moves, adds, multiplies and
 * multiply-adds on whole 32-bit registers, and the bit pipeline's logical
 * operations and shifts with their final shift. Anything else stops the run with the instruction's
 * fields, so a test says what it cannot run rather than guessing.
 */
#ifndef QLU_TESTS_QLU_HW_INTERP_H
#define QLU_TESTS_QLU_HW_INTERP_H

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "isa_decoder.h"

class HwInterpreter {
public:
    /* One instance's registers by bank, and the outputs it wrote by offset. */
    struct INSTANCE {
        std::map<uint32_t, uint32_t> temps, vertexInputs;
        std::map<uint32_t, uint32_t> outputs;
        bool bEnded = false;
    };

    explicit HwInterpreter(uint32_t uInstances) : instances(uInstances) {}

    /* The value of hardware constant register n (the compile's constant table). */
    std::function<uint32_t(uint32_t)> fnHardwareConstant;
    /* Shared registers, the same for every instance. */
    std::map<uint32_t, uint32_t> shared;
    std::vector<INSTANCE> instances;

    /* Runs the program from its first word until every instance has ended. */
    void Run(const std::vector<uint32_t> &auCode)
    {
        for (INSTANCE &sInst : instances) {
            size_t uAt = 0;
            for (uint32_t uSteps = 0; !sInst.bEnded; uSteps++) {
                if (uAt >= auCode.size() || uSteps > 100000)
                    throw std::runtime_error("the program runs off its end");
                size_t uEnd = uAt;
                while (uEnd < auCode.size() && (auCode[uEnd] >> 31) == 0)
                    uEnd++;
                if (uEnd == auCode.size())
                    throw std::runtime_error("the code ends inside an instruction");
                ISA_INST sDecoded;
                if (!hwinst_test::Decode(&auCode[uAt], (uint32_t)(uEnd - uAt + 1), &sDecoded))
                    throw std::runtime_error("no instruction at word " + std::to_string(uAt));
                Step(sInst, sDecoded);
                uAt = uEnd + 1;
            }
        }
    }

private:
    [[noreturn]] static void Unsupported(const ISA_INST &sInst)
    {
        throw std::runtime_error("cannot run " + hwinst_test::DumpRecord(sInst));
    }

    uint32_t Read(const INSTANCE &sInst, const ISA_REGISTER &sReg) const
    {
        auto At = [](const std::map<uint32_t, uint32_t> &m, uint32_t u) {
            auto it = m.find(u);
            if (it == m.end())
                throw std::runtime_error("a read of an unwritten register " + std::to_string(u));
            return it->second;
        };
        switch (sReg.eBank) {
        case ISA_REGISTER_BANK_TEMP:
            return At(sInst.temps, sReg.uOffset);
        case ISA_REGISTER_BANK_VTXIN:
            return At(sInst.vertexInputs, sReg.uOffset);
        case ISA_REGISTER_BANK_SHARED:
            return At(shared, sReg.uOffset);
        case ISA_REGISTER_BANK_IMM:
            return sReg.uOffset;
        case ISA_REGISTER_BANK_SPECIAL_CONST:
            return fnHardwareConstant(sReg.uOffset);
        default:
            throw std::runtime_error("a read of bank " + std::to_string(sReg.eBank));
        }
    }

    static void Write(INSTANCE &sInst, const ISA_REGISTER &sReg, uint32_t uValue)
    {
        if (sReg.eBank == ISA_REGISTER_BANK_TEMP)
            sInst.temps[sReg.uOffset] = uValue;
        else if (sReg.eBank == ISA_REGISTER_BANK_VTXIN)
            sInst.vertexInputs[sReg.uOffset] = uValue;
        else if (sReg.eBank != ISA_REGISTER_BANK_NONE)
            throw std::runtime_error("a write to bank " + std::to_string(sReg.eBank));
    }

    /* Whether an instruction with this condition runs (no predicates are modelled yet). */
    static bool Executes(const ISA_INST &sInst, uint32_t eExecCond)
    {
        if (eExecCond == ISA_EXEC_COND_ALWAYS || eExecCond == ISA_EXEC_COND_UNPREDICATED)
            return true;
        Unsupported(sInst);
    }

    void Step(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        switch (sDecoded.uInstType) {
        case ISA_FEEDBACK: {
            const ISA_INST_FEEDBACK &s = sDecoded.u.sFEEDBACKInst;
            if (!Executes(sDecoded, s.EXEC_COND))
                return;
            if (s.OP == 14 || s.OP == 20) { /* a vertex-output write; 20 ends the program */
                sInst.outputs[Read(sInst, s.SRC0_REG)] = Read(sInst, s.SRC1_REG);
                sInst.bEnded |= s.OP == 20;
            } else if (s.OP == 19) { /* the end of a vertex */
                sInst.bEnded = true;
            } else {
                Unsupported(sDecoded);
            }
            return;
        }
        case ISA_CTRL:
            if (sDecoded.u.sCTRLInst.OP != 12)
                Unsupported(sDecoded);
            sInst.bEnded = true;
            return;
        case ISA_BIT:
            StepBit(sInst, sDecoded);
            return;
        case ISA_FOP:
            StepFop(sInst, sDecoded);
            return;
        default:
            Unsupported(sDecoded);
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

    /* The float unit on whole registers: move (of slot 2), add (0 + 2), multiply (0 x 1) and
     * multiply-add (0 x 1 + 2), with each source's absolute value and negation. The product and
     * sum are rounded separately. */
    void StepFop(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_FOP &s = sDecoded.u.sFOPInst;
        const uint32_t FMT_WHOLE = 2;
        if (!Executes(sDecoded, s.EXEC_COND))
            return;
        if (s.DST0_FMT != FMT_WHOLE || s.DST0_FLAG != 0 || s.TST_OP != 0 || s.TST_MODE != 0 ||
            s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE || s.SRC2_FLR != 0)
            Unsupported(sDecoded);
        auto Src = [&](const ISA_REGISTER &sReg, uint32_t uFmt, uint8_t bAbs, uint8_t bNeg) {
            if (uFmt != FMT_WHOLE)
                Unsupported(sDecoded);
            float f = AsFloat(Read(sInst, sReg));
            if (bAbs)
                f = std::fabs(f);
            return bNeg ? -f : f;
        };
        float fResult;
        switch (s.OP) {
        case 0:
            fResult = Src(s.SRC0_REG, s.SRC0_FMT, s.SRC0_ABS, s.SRC0_NEG) *
                          Src(s.SRC1_REG, s.SRC1_FMT, s.SRC1_ABS, s.SRC1_NEG) +
                      Src(s.SRC2_REG, s.SRC2_FMT, s.SRC2_ABS, s.SRC2_NEG);
            break;
        case 1:
            fResult = Src(s.SRC0_REG, s.SRC0_FMT, s.SRC0_ABS, s.SRC0_NEG) *
                      Src(s.SRC1_REG, s.SRC1_FMT, s.SRC1_ABS, s.SRC1_NEG);
            break;
        case 2:
            fResult = Src(s.SRC0_REG, s.SRC0_FMT, s.SRC0_ABS, s.SRC0_NEG) +
                      Src(s.SRC2_REG, s.SRC2_FMT, s.SRC2_ABS, s.SRC2_NEG);
            break;
        case 8:
            if (s.SRC2_FMT != FMT_WHOLE || s.SRC2_ABS || s.SRC2_NEG)
                Unsupported(sDecoded);
            Write(sInst, s.DST0_REG, Read(sInst, s.SRC2_REG)); /* a move copies the bits */
            return;
        default:
            Unsupported(sDecoded);
        }
        Write(sInst, s.DST0_REG, AsBits(fResult));
    }

    /* The bit pipeline with its mask and shift stages bypassed: the table over the stage inputs,
     * then the final shift by slot 0. */
    void StepBit(INSTANCE &sInst, const ISA_INST &sDecoded)
    {
        const ISA_INST_BIT &s = sDecoded.u.sBITInst;
        if (!Executes(sDecoded, s.EXEC_COND))
            return;
        if (s.CTRL2 != 1 || s.CTRL5 != 3 || (s.CTRL1 % 4) != 0 || (s.CTRL4 % 2) != 0 ||
            s.FLAG0 != 0 || s.PRED_WRITE != 0 || !(s.DST1_REG.eBank == ISA_REGISTER_BANK_NONE))
            Unsupported(sDecoded);
        const ISA_REGISTER *apsSlot[4] = {&s.SRC0_REG, &s.SRC1_REG, &s.SRC2_REG, &s.SRC3_REG};
        uint32_t auSlot[4];
        for (uint32_t u = 0; u < 4; u++)
            auSlot[u] = Read(sInst, *apsSlot[u]);
        uint32_t uMask = auSlot[s.CTRL1 / 4], uShift = auSlot[s.CTRL4 / 2];
        uint32_t uDirect = auSlot[s.CTRL6 == 0 ? 2 : 3], uSlot0 = auSlot[0];
        uint32_t uResult = 0;
        for (uint32_t uBit = 0; uBit < 32; uBit++) {
            uint32_t uIndex = ((uMask >> uBit) & 1) | (((uShift >> uBit) & 1) << 1) |
                              (((uDirect >> uBit) & 1) << 2) | (((uSlot0 >> uBit) & 1) << 3);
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
        case 6:
            uResult = uCount == 0 ? uResult : (uResult << uCount) | (uResult >> (32 - uCount));
            break;
        default:
            Unsupported(sDecoded);
        }
        Write(sInst, s.DST0_REG, uResult);
    }
};

#endif /* QLU_TESTS_QLU_HW_INTERP_H */
