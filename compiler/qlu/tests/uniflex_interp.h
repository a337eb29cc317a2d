/*
 * Runs the simple Uniflex instructions that the expansion produces, over
 * temporaries, predicates, vertex inputs and outputs, with ifs, loops (breaks, continues and
 * loop tails), switches and calls, and the subgroup instructions (votes, shuffles and
 * broadcasts among them) over the instances a runner
 * lets meet at them, so that tests can check
 * what an expanded sequence or a whole straight-line program computes rather
 * than how it is spelt. Values are 32-bit patterns;
 * an opcode works on floats or integers by the format of its destination
 * (comparisons: of their first source).
 */
#ifndef QLU_TESTS_UNIFLEX_INTERP_H
#define QLU_TESTS_UNIFLEX_INTERP_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>

#include "atomic_eval.h"
#include "convert_eval.h"
#include "road_blend.h"
#include "road_bytes.h"
#include "road_image.h"
#include "road_pack.h"
#include "road_texture.h"
#include "uniflex.h"

/* A program one instruction a line: opcode, destination (type, number, mask, format) and
 * sources (type, number or value, swizzle, modifiers, format), for failure messages. */
inline std::string UfProgramText(const UNIFLEX_INPUT_INST *psInst)
{
    auto Reg = [](const UNIFLEX_REGISTER &s, bool bDest) {
        char ac[160];
        if (bDest)
            std::snprintf(ac, sizeof(ac), " t%u:%u.m%x/f%u", (unsigned)s.eType, s.uNum,
                          (unsigned)s.u.byMask, (unsigned)s.eFormat);
        else
            std::snprintf(ac, sizeof(ac), " t%u:%u%s.s%04o/f%u%s%s", (unsigned)s.eType, s.uNum,
                          s.uArrayTag != 0 ? ("[" + std::to_string(s.uArrayTag) + "]").c_str() : "",
                          (unsigned)s.u.uSwiz, (unsigned)s.eFormat,
                          (s.byMod & UFREG_SOURCE_NEGATE) ? "-" : "",
                          (s.byMod & UFREG_SOURCE_ABS) ? "|" : "");
        std::string sReg = ac;
        if (s.eRelativeIndex == UFREG_RELATIVEINDEX_REGISTER)
            sReg += "[t" + std::to_string(s.eIndexRegType) + ":" + std::to_string(s.uIndexRegNum) +
                    "." + "xyzw"[s.byIndexRegChan & 3] + "*" + std::to_string(s.uIndexStride) + "]";
        else if (s.eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
            sReg += "[a0." + std::string(1, "xyzw"[(s.eRelativeIndex - 1) & 3]) + "]";
        return sReg;
    };
    std::string sText;
    for (; psInst != nullptr; psInst = psInst->psNext) {
        const UNIFLEX_INPUT_INST_DESC *psDesc = QTSUniFlexGetInputInstDesc(psInst->eOpCode);
        sText += psDesc != nullptr ? psDesc->pszName : std::to_string(psInst->eOpCode);
        if (psInst->uPredicate != UF_PRED_NONE)
            sText += " (p" + std::to_string(psInst->uPredicate) + ")";
        if (psDesc != nullptr && psDesc->uNumDests > 0)
            sText += Reg(psInst->sDest, true);
        for (uint32_t u = 0; psDesc != nullptr && u < psDesc->uNumSrcArgs; u++)
            sText += (u == 0 ? " <-" : ",") + Reg(psInst->asSrc[u], false);
        sText += "\n";
    }
    return sText;
}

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
        psFirst = psInst;
        if (psInst != nullptr && psInst->eOpCode == UFOP_LABEL)
            psInst = psInst->psNext;
        OUTCOME s = RunFunction(psInst, 0);
        if (s.eFlow == FLOW_BREAK || s.eFlow == FLOW_CONTINUE)
            throw std::runtime_error("a break or continue outside a loop");
    }

    /* What an unwritten temporary reads: a quiet NaN, so that a result that
     * depends on one is easy to spot. */
    static const uint32_t UNSET = 0x7FC00000u;

    std::map<uint32_t, uint32_t> temps;
    std::map<uint32_t, bool> preds;
    /* Vertex inputs by register * 4 + channel; outputs by scalar (register + channel). */
    std::map<uint32_t, uint32_t> vertexInputs, outputs;
    /* A pixel program's iterated varyings, by component (4 x register + channel), as the
     * runner computes them at the instance's pixel. Its outputs (UFREG_TYPE_PSOUTPUT) go to
     * outputs too, by 4 x register + channel. */
    std::map<uint32_t, uint32_t> varyings;
    /* Whether the sampler state filters the road's texture bilinearly (else nearest). */
    bool bLinearFilter = true;
    /* The render target's registers before the program writes them, by the pixel output that
     * reads them (4 x register + channel): what a blend reads as the destination colour. */
    std::map<uint32_t, uint32_t> targets;
    /* Whether a discard dropped the pixel (its outputs then mean nothing). */
    bool bDiscarded = false;
    /* A geometry program's vertices in the order it emitted them, each the outputs as its
     * emit found them, and the cuts between them (no outputs). */
    struct EMITTED {
        bool bCut;
        std::map<uint32_t, uint32_t> outputs;
    };
    std::vector<EMITTED> emitted;
    /* A hull program's per-patch values it writes, a domain program's it reads, by
     * 4 x register + channel. */
    std::map<uint32_t, uint32_t> patchConstants;
    /* A domain program's tessellation coordinate (u, v and, in a triangle, 1 - u - v). */
    std::array<uint32_t, 3> tessCoord = {0, 0, 0};
    /* A domain program's input control points, by point << 16 | word. */
    std::map<uint32_t, uint32_t> controlPoints;
    /* Whether the last write of an output channel was a float. */
    std::map<uint32_t, bool> outputIsFloat;
    /* The output channels a blend last wrote as 8-bit normalised channels, which the hardware
     * may blend in half precision: each channel within one unit. */
    std::map<uint32_t, bool> outputIsBlendedUnorm8;
    /* Whether the program used an operation the hardware computes within some units in the
     * last place rather than exactly. */
    bool bApproximate = false;
    /* Whether an instruction's float result was infinity or NaN. */
    bool bNonFinite = false;
    /* Whether the program computed a float in half precision, which the hardware may round to
     * at any step (or compute in full precision). */
    bool bHalfPrecision = false;

    /* What a compute program reaches besides its registers: constant buffers (by buffer and
     * dword) and memory in 32-bit words by byte address, shared by the instances that run
     * over them. Null: the program has neither. */
    struct MEMORY {
        std::map<uint64_t, uint32_t> constants; /* buffer << 32 | dword; an unset word reads 0 */
        std::map<uint64_t, uint32_t> words;     /* by byte address, 4-byte aligned */
        /* The work-group's local memory: region tag << 32 | element (4 x register + channel). */
        std::map<uint64_t, uint32_t> local;
    };
    /* Elements of the indexable temporary arrays: array tag << 32 | 4 x register + channel. */
    std::map<uint64_t, uint32_t> indexable;
    MEMORY *psMemory = nullptr;
    /* The road's images (road_image.h), whose texels lie in the memory's words. Null: none. */
    const std::vector<ROAD_IMAGE> *psImages = nullptr;
    /* Called where the instance waits for its work-group (a barrier, or a memory fence, which a
     * barrier of a small work-group becomes): a runner of the group's instances lets the others
     * run up to theirs. Empty: the instance runs alone and does not wait. */
    std::function<void()> fnBarrier;
    /* The instance's number in its slot (the special input UFREG_TYPE_MISC 10), by which
     * subgroups, clusters and ballot bits are counted. */
    uint32_t uLane = 0;
    /* Other special inputs (UFREG_TYPE_MISC) the runner gives, by number: one word, in each
     * channel. */
    std::map<uint32_t, uint32_t> specialInputs;
    /* Source 0's channels of each instance at a subgroup instruction, by lane. */
    using SUBGROUP_VALUES = std::map<uint32_t, std::array<uint32_t, 4>>;
    /* Called at a subgroup instruction with this instance's source 0: a runner of the group's
     * instances lets the others run up to theirs and gives back the values of every instance
     * that reached the same instruction with this one, this one included. Empty: the instance
     * runs alone, the only one of its subgroup. */
    std::function<SUBGROUP_VALUES(const UNIFLEX_INPUT_INST *, const std::array<uint32_t, 4> &)>
        fnSubgroup;

private:
    const UNIFLEX_INPUT_INST *psFirst = nullptr;
    /* Instructions run so far: a loop that never ends stops the run instead of the test. */
    uint32_t uSteps = 0;
    static const uint32_t STEP_BUDGET = 200000;

    /* How a run of instructions ended: at the instruction that closes its construct (an ELSE,
     * ENDIF, CASE, loop end, ...), or by a break, continue or return, which leave every construct
     * up to the one they belong to. */
    enum FLOW { FLOW_CLOSED, FLOW_BREAK, FLOW_CONTINUE, FLOW_RETURN, FLOW_JUMP };
    struct OUTCOME {
        FLOW eFlow;
        /* the closing instruction, for FLOW_CLOSED; the block jumped to, for FLOW_JUMP */
        const UNIFLEX_INPUT_INST *psAt;
    };

    static bool ClosesConstruct(UFOP e)
    {
        return e == UFOP_ELSE || e == UFOP_ENDIF || e == UFOP_LABEL || e == UFOP_GLSLENDLOOP ||
               e == UFOP_GLSLLOOPTAIL || e == UFOP_CASE || e == UFOP_DEFAULT || e == UFOP_ENDSWITCH;
    }

    /* The first instruction after psInst, outside any construct opened after it, that is one of
     * the wanted opcodes. */
    static const UNIFLEX_INPUT_INST *FindClosing(const UNIFLEX_INPUT_INST *psInst,
                                                 std::initializer_list<UFOP> aeWanted)
    {
        int iDepth = 0;
        for (psInst = psInst->psNext; psInst != nullptr; psInst = psInst->psNext) {
            UFOP e = psInst->eOpCode;
            if (iDepth == 0 && std::find(aeWanted.begin(), aeWanted.end(), e) != aeWanted.end())
                return psInst;
            if (e == UFOP_IFNZBIT || e == UFOP_IFC || e == UFOP_IFP || e == UFOP_GLSLLOOP ||
                e == UFOP_GLSLSTATICLOOP || e == UFOP_SWITCH)
                iDepth++;
            else if (e == UFOP_ENDIF || e == UFOP_GLSLENDLOOP || e == UFOP_ENDSWITCH)
                iDepth--;
            if (iDepth < 0)
                break;
        }
        throw std::runtime_error("an unclosed construct");
    }

    /* A test of channel X of source 0: set (IFNZBIT and the like, whose negation swaps the
     * sides), a comparison with source 2 by source 1's code (IFC, BREAKC), or a predicate
     * channel (IFP, BREAKP). */
    bool Condition(const UNIFLEX_INPUT_INST *psInst)
    {
        switch (psInst->eOpCode) {
        case UFOP_IFC:
        case UFOP_BREAKC: {
            bool bF = IsFloat(psInst->asSrc[0].eFormat);
            uint32_t a = Read(psInst->asSrc[0], 0, bF), b = Read(psInst->asSrc[2], 0, bF);
            return bF ? Compare(psInst->asSrc[1].uNum, F(a), F(b))
                   : psInst->asSrc[0].eFormat == UF_REGFORMAT_I32
                       ? Compare(psInst->asSrc[1].uNum, (int32_t)a, (int32_t)b)
                       : Compare(psInst->asSrc[1].uNum, a, b);
        }
        case UFOP_IFP:
        case UFOP_BREAKP: {
            const UNIFLEX_REGISTER &s = psInst->asSrc[0];
            bool b = preds.at(s.uNum * 4 + UFREG_SWIZ_SELECT(s.u.uSwiz, 0));
            return (s.byMod & UFREG_SOURCE_NEGATE) ? !b : b;
        }
        default: { /* the non-zero tests */
            UNIFLEX_REGISTER s = psInst->asSrc[0];
            bool bNegate = (s.byMod & UFREG_SOURCE_NEGATE) != 0;
            s.byMod = 0;
            return (Read(s, 0, false) != 0) != bNegate;
        }
        }
    }

    /* A conditional call's test: its second source (after the label) is not zero, or, negated,
     * is zero. */
    bool CallCondition(const UNIFLEX_INPUT_INST *psInst)
    {
        UNIFLEX_REGISTER s = psInst->asSrc[1];
        bool bNegate = (s.byMod & UFREG_SOURCE_NEGATE) != 0;
        s.byMod = 0;
        return (Read(s, 0, false) != 0) != bNegate;
    }

    /* Whether a loop instruction's predicate lets it go on (no predicate: always). */
    bool LoopPredicate(const UNIFLEX_INPUT_INST *psInst)
    {
        return psInst->uPredicate == UF_PRED_NONE || Predicated(psInst->uPredicate, 0);
    }

    /* Runs from psInst until the instruction that closes the construct it stands in, or until a
     * jump leaves it (a call runs the label's instructions up to their RET). */
    OUTCOME RunSequence(const UNIFLEX_INPUT_INST *psInst, uint32_t uDepth)
    {
        for (; psInst != nullptr; psInst = psInst->psNext) {
            if (++uSteps > STEP_BUDGET)
                throw std::runtime_error("the program runs longer than its budget");
            UFOP e = psInst->eOpCode;
            if (ClosesConstruct(e))
                return {FLOW_CLOSED, psInst};
            bool bControl = e == UFOP_IFNZBIT || e == UFOP_IFC || e == UFOP_IFP ||
                            e == UFOP_BREAK || e == UFOP_BREAKC || e == UFOP_BREAKP ||
                            e == UFOP_BREAKNZBIT || e == UFOP_CONTINUENZBIT || e == UFOP_RETNZBIT ||
                            e == UFOP_RET || e == UFOP_CALL || e == UFOP_CALLNZBIT ||
                            e == UFOP_SWITCH;
            if (bControl && psInst->uPredicate != UF_PRED_NONE)
                throw std::runtime_error("a predicated control instruction");
            switch (e) {
            case UFOP_IFNZBIT:
            case UFOP_IFC:
            case UFOP_IFP: {
                const UNIFLEX_INPUT_INST *psElse = FindClosing(psInst, {UFOP_ELSE, UFOP_ENDIF});
                const UNIFLEX_INPUT_INST *psEnd =
                    psElse->eOpCode == UFOP_ENDIF ? psElse : FindClosing(psElse, {UFOP_ENDIF});
                const UNIFLEX_INPUT_INST *psPart =
                    Condition(psInst) ? psInst : (psElse != psEnd ? psElse : nullptr);
                if (psPart != nullptr) {
                    OUTCOME s = RunSequence(psPart->psNext, uDepth);
                    if (s.eFlow != FLOW_CLOSED)
                        return s;
                }
                psInst = psEnd;
                break;
            }
            case UFOP_GLSLLOOP:
            case UFOP_GLSLSTATICLOOP: {
                const UNIFLEX_INPUT_INST *psTail =
                    FindClosing(psInst, {UFOP_GLSLLOOPTAIL, UFOP_GLSLENDLOOP});
                const UNIFLEX_INPUT_INST *psEnd = psTail->eOpCode == UFOP_GLSLENDLOOP
                                                      ? psTail
                                                      : FindClosing(psTail, {UFOP_GLSLENDLOOP});
                for (bool bAgain = LoopPredicate(psInst); bAgain;) {
                    OUTCOME s = RunSequence(psInst->psNext, uDepth);
                    if (s.eFlow == FLOW_RETURN || s.eFlow == FLOW_JUMP)
                        return s;
                    if (s.eFlow == FLOW_BREAK)
                        break;
                    if (psTail != psEnd) { /* a continue runs the tail too */
                        s = RunSequence(psTail->psNext, uDepth);
                        if (s.eFlow == FLOW_RETURN || s.eFlow == FLOW_JUMP)
                            return s;
                        if (s.eFlow == FLOW_BREAK)
                            break;
                    }
                    bAgain = LoopPredicate(psEnd);
                }
                psInst = psEnd;
                break;
            }
            case UFOP_SWITCH: {
                uint32_t uSelector = Read(psInst->asSrc[0], 0, false);
                /* The first label group naming the selector, else the default, else the end. */
                const UNIFLEX_INPUT_INST *psEnd = FindClosing(psInst, {UFOP_ENDSWITCH});
                const UNIFLEX_INPUT_INST *psStart = nullptr, *psDefault = nullptr;
                for (const UNIFLEX_INPUT_INST *ps =
                         FindClosing(psInst, {UFOP_CASE, UFOP_DEFAULT, UFOP_ENDSWITCH});
                     ps != psEnd && psStart == nullptr;
                     ps = FindClosing(ps, {UFOP_CASE, UFOP_DEFAULT, UFOP_ENDSWITCH})) {
                    if (ps->eOpCode == UFOP_DEFAULT)
                        psDefault = ps;
                    else if (ps->asSrc[0].eType != UFREG_TYPE_IMMEDIATE)
                        throw std::runtime_error("a case label that is no immediate");
                    else if (ps->asSrc[0].uNum == uSelector)
                        psStart = ps;
                }
                psStart = psStart != nullptr ? psStart : psDefault;
                /* Falls through label groups until a break or the end. */
                while (psStart != nullptr && psStart != psEnd) {
                    while (psStart->eOpCode == UFOP_CASE || psStart->eOpCode == UFOP_DEFAULT)
                        psStart = psStart->psNext;
                    OUTCOME s = RunSequence(psStart, uDepth);
                    if (s.eFlow == FLOW_BREAK)
                        break;
                    if (s.eFlow != FLOW_CLOSED)
                        return s;
                    psStart = s.psAt;
                }
                psInst = psEnd;
                break;
            }
            case UFOP_BREAK:
                return {FLOW_BREAK, nullptr};
            case UFOP_BREAKC:
            case UFOP_BREAKP:
            case UFOP_BREAKNZBIT:
                if (Condition(psInst))
                    return {FLOW_BREAK, nullptr};
                break;
            case UFOP_GLSLCONTINUE:
                if (LoopPredicate(psInst))
                    return {FLOW_CONTINUE, nullptr};
                break;
            case UFOP_CONTINUENZBIT:
                if (Condition(psInst))
                    return {FLOW_CONTINUE, nullptr};
                break;
            case UFOP_RETNZBIT:
                if (Condition(psInst))
                    return {FLOW_RETURN, nullptr};
                break;
            case UFOP_RET:
                return {FLOW_RETURN, nullptr};
            case UFOP_CALLNZBIT:
            case UFOP_CALL: {
                if (e == UFOP_CALLNZBIT && !CallCondition(psInst))
                    break;
                if (uDepth >= 16)
                    throw std::runtime_error("calls nest too deep");
                OUTCOME s = RunFunction(FindLabel(psInst->asSrc[0].uNum)->psNext, uDepth + 1);
                if (s.eFlow != FLOW_RETURN && s.eFlow != FLOW_CLOSED)
                    throw std::runtime_error("a jump out of a subroutine");
                break;
            }
            case UFOP_MEMLD:
            case UFOP_MEMST:
                ExecuteMemoryAccess(psInst);
                break;
            case UFOP_BARRIER:
            case UFOP_FENCE_L:
            case UFOP_FENCE:
                if (psInst->uPredicate != UF_PRED_NONE)
                    throw std::runtime_error("a predicated barrier or fence");
                if (fnBarrier)
                    fnBarrier();
                break;
            case UFOP_LOCALCOPY:
                ExecuteLocalCopy(psInst);
                break;
            case UFOP_LD:
            case UFOP_LDL:
            case UFOP_LDB:
            case UFOP_LDP:
            case UFOP_LDC:
                if (e == UFOP_LDL && !IsFloat(psInst->asSrc[0].eFormat))
                    ExecuteImageLoad(psInst);
                else
                    ExecuteSample(psInst);
                break;
            case UFOP_TEXWRITE:
                ExecuteImageStore(psInst);
                break;
            case UFOP_TEXDIM:
                ExecuteImageSize(psInst);
                break;
            case UFOP_KPLT:
            case UFOP_KPLE:
            case UFOP_KPNZBIT:
                ExecuteDiscard(psInst);
                break;
            case UFOP_PIXEL_BLEND:
                ExecutePixelBlend(psInst);
                break;
            case UFOP_PACKF32:
                ExecutePack(psInst);
                break;
            case UFOP_UNPACKF32:
                ExecuteUnpack(psInst);
                break;
            case UFOP_BLOCK:
                break;
            case UFOP_JUMP:
            case UFOP_BRANCH:
                /* Blocks are not nested in the constructs: the jump leaves every construct
                 * it stands in, and the function's run goes on from the block. */
                return {FLOW_JUMP, JumpTarget(psInst)};
            default:
                if (e >= UFOP_MEM_ADD && e <= UFOP_MEM_CMPXCHG64)
                    ExecuteMemoryAtomic(psInst);
                else if (e >= UFOP_IMAGE_ATOMIC_ADD && e <= UFOP_IMAGE_ATOMIC_CMPXCHG)
                    ExecuteImageAtomic(psInst);
                else if (e >= UFOP_ATOM_ADD && e <= UFOP_ATOM_XORNR)
                    ExecuteLocalAtomic(psInst);
                else if (e == UFOP_ATOM_CMPXCHG)
                    ExecuteLocalCompareExchange(psInst);
                else if (!ExecuteEmitCut(psInst) && !ExecuteControlPointRead(psInst) &&
                         !ExecuteSubgroup(psInst) && !ExecuteSubgroupExchange(psInst) &&
                         !ExecuteDerivative(psInst) && !ExecuteWideInteger(psInst) &&
                         !ExecuteWideShiftOrCompare(psInst))
                    Execute(psInst);
                break;
            }
        }
        return {FLOW_RETURN, nullptr};
    }

    /* A function's run: its sequence, continued from every block a jump reaches. */
    OUTCOME RunFunction(const UNIFLEX_INPUT_INST *psInst, uint32_t uDepth)
    {
        for (;;) {
            OUTCOME s = RunSequence(psInst, uDepth);
            if (s.eFlow != FLOW_JUMP)
                return s;
            psInst = s.psAt->psNext;
        }
    }

    /* JUMP goes to the BLOCK of its label; BRANCH to that of source 1 where channel X of
     * source 0 is not 0, else to that of source 2. */
    const UNIFLEX_INPUT_INST *JumpTarget(const UNIFLEX_INPUT_INST *psInst)
    {
        if (psInst->uPredicate != UF_PRED_NONE)
            throw std::runtime_error("a predicated jump");
        uint32_t uLabel = psInst->asSrc[0].uNum;
        if (psInst->eOpCode == UFOP_BRANCH)
            uLabel = Read(psInst->asSrc[0], 0, false) != 0 ? psInst->asSrc[1].uNum
                                                           : psInst->asSrc[2].uNum;
        for (const UNIFLEX_INPUT_INST *ps = psFirst; ps != nullptr; ps = ps->psNext)
            if (ps->eOpCode == UFOP_BLOCK && ps->asSrc[0].uNum == uLabel)
                return ps;
        throw std::runtime_error("a jump to a missing block");
    }

    /* The 64-bit integer opcodes, per channel either destination writes, the sources read at
     * that channel: the low word of the result goes to the destination, the high word to the
     * second destination, each where it writes the channel. ADD6432: the pair of sources 0
     * (low) and 1 (high) plus source 2; MAD64: source 0 times source 1 plus the pair of sources
     * 2 and 3. */
    /* A subgroup arithmetic on 32-bit values: the operation's identity and how it combines
     * two of them. */
    static uint32_t SubgroupIdentity(UFOP eOp, bool bFloat, bool bSigned)
    {
        switch (eOp) {
        case UFOP_SUBGROUP_MUL:
            return bFloat ? U(1.0f) : 1u;
        case UFOP_SUBGROUP_MIN:
            return bFloat ? U(INFINITY) : bSigned ? 0x7FFFFFFFu : 0xFFFFFFFFu;
        case UFOP_SUBGROUP_MAX:
            return bFloat ? U(-INFINITY) : bSigned ? 0x80000000u : 0u;
        case UFOP_SUBGROUP_AND:
            return 0xFFFFFFFFu;
        default:
            return 0;
        }
    }
    static uint32_t SubgroupCombine(UFOP eOp, bool bFloat, bool bSigned, uint32_t a, uint32_t b)
    {
        switch (eOp) {
        case UFOP_SUBGROUP_ADD:
            return bFloat ? U(F(a) + F(b)) : a + b;
        case UFOP_SUBGROUP_MUL:
            return bFloat ? U(F(a) * F(b)) : a * b;
        case UFOP_SUBGROUP_MIN:
            return bFloat    ? U(std::fmin(F(a), F(b)))
                   : bSigned ? (uint32_t)std::min((int32_t)a, (int32_t)b)
                             : std::min(a, b);
        case UFOP_SUBGROUP_MAX:
            return bFloat    ? U(std::fmax(F(a), F(b)))
                   : bSigned ? (uint32_t)std::max((int32_t)a, (int32_t)b)
                             : std::max(a, b);
        case UFOP_SUBGROUP_AND:
            return a & b;
        case UFOP_SUBGROUP_OR:
            return a | b;
        default:
            return a ^ b;
        }
    }

    /* A geometry program's emit hands on the outputs written so far as one vertex and a cut
     * ends the strip; the outputs keep their values for the next vertex. Returns false for
     * another instruction. */
    bool ExecuteEmitCut(const UNIFLEX_INPUT_INST *psInst)
    {
        UFOP e = psInst->eOpCode;
        if (e != UFOP_EMIT && e != UFOP_CUT && e != UFOP_EMITCUT)
            return false;
        if (psInst->uPredicate != UF_PRED_NONE)
            throw std::runtime_error("a predicated emit or cut");
        if (e != UFOP_CUT)
            emitted.push_back({false, outputs});
        if (e != UFOP_EMIT)
            emitted.push_back({true, {}});
        return true;
    }

    /* A domain program's read of an input control point's words (GETOCP: the point, then its
     * first word with the swizzle of the words wanted). Returns false for another
     * instruction. */
    bool ExecuteControlPointRead(const UNIFLEX_INPUT_INST *psInst)
    {
        if (psInst->eOpCode != UFOP_GETOCP)
            return false;
        const UNIFLEX_REGISTER &sPoint = psInst->asSrc[0], &sData = psInst->asSrc[1];
        if (psInst->uPredicate != UF_PRED_NONE ||
            sPoint.eRelativeIndex != UFREG_RELATIVEINDEX_NONE ||
            sData.eRelativeIndex != UFREG_RELATIVEINDEX_NONE ||
            psInst->sDest.eType != UFREG_TYPE_TEMP)
            throw std::runtime_error("a predicated or indexed control-point read");
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if (((psInst->sDest.u.byMask >> uChan) & 1) == 0)
                continue;
            uint32_t uWord = sData.uNum + UFREG_SWIZ_SELECT(sData.u.uSwiz, uChan);
            auto it = controlPoints.find(sPoint.uNum << 16 | uWord);
            if (it == controlPoints.end())
                throw std::runtime_error("a read of a control-point word the runner gave none");
            temps[psInst->sDest.uNum * 4 + uChan] = it->second;
        }
        return true;
    }

    /* The subgroup instructions, over the instances that reach them together (fnSubgroup):
     * ballots (a word per written channel, bit lane % 32 of word lane / 32 for each instance
     * whose value is not 0), the first instance's value, a broadcast from an instance of the
     * cluster, and the 32-bit arithmetic: the cluster's reduction in the destination, and in the
     * second the reduction, or the inclusive or exclusive prefix in lane order. An instance
     * outside the instruction's instances counts as the identity. Returns false for another
     * instruction. */
    bool ExecuteSubgroup(const UNIFLEX_INPUT_INST *psInst)
    {
        UFOP e = psInst->eOpCode;
        bool bArith = e >= UFOP_SUBGROUP_ADD && e <= UFOP_SUBGROUP_XOR;
        if (!bArith && e != UFOP_SUBGROUP_BALLOT && e != UFOP_SUBGROUP_BROADCAST &&
            e != UFOP_BROADCAST_FIRST)
            return false;
        if (psInst->uPredicate != UF_PRED_NONE)
            throw std::runtime_error("a predicated subgroup instruction");
        const UNIFLEX_REGISTER &sValue = psInst->asSrc[0];
        /* The channels the results are written from (a ballot reads channel 0). */
        uint32_t uRead = e == UFOP_SUBGROUP_BALLOT ? 1u
                         : bArith ? (psInst->sDest.u.byMask | psInst->sDest2.u.byMask)
                                  : psInst->sDest.u.byMask;
        SUBGROUP_VALUES sAll = Meet(psInst, uRead);
        auto Immediate = [&](uint32_t uSrc) {
            if (psInst->asSrc[uSrc].eType != UFREG_TYPE_IMMEDIATE)
                throw std::runtime_error("a subgroup parameter that is not an immediate");
            return psInst->asSrc[uSrc].uNum;
        };
        uint32_t auResult[4] = {}, auSecond[4] = {};
        if (e == UFOP_SUBGROUP_BALLOT) {
            uint32_t uWord = 0;
            for (uint32_t uChan = 0; uChan < 4; uChan++) {
                if (((psInst->sDest.u.byMask >> uChan) & 1) == 0)
                    continue;
                for (const auto &sLane : sAll)
                    if (sLane.first / 32 == uWord && sLane.second[0] != 0)
                        auResult[uChan] |= 1u << (sLane.first % 32);
                uWord++;
            }
        } else if (e == UFOP_BROADCAST_FIRST) {
            for (uint32_t uChan = 0; uChan < 4; uChan++)
                auResult[uChan] = sAll.begin()->second[uChan];
        } else if (e == UFOP_SUBGROUP_BROADCAST) {
            uint32_t uSize = Immediate(2) == 0 ? SLOT_INSTANCES : Immediate(2);
            for (uint32_t uChan = 0; uChan < 4; uChan++) {
                uint32_t uFrom = uLane / uSize * uSize + Read(psInst->asSrc[1], uChan, false);
                auto it = sAll.find(uFrom);
                if (it == sAll.end())
                    throw std::runtime_error("a broadcast from an instance that does not run it");
                auResult[uChan] = it->second[uChan];
            }
        } else {
            uint32_t uMode = Immediate(1), uWidth = Immediate(2);
            uint32_t uSize = Immediate(3) == 0 ? SLOT_INSTANCES : Immediate(3);
            if (uWidth != 32 || uMode > 2)
                throw std::runtime_error("a subgroup arithmetic of " + std::to_string(uWidth) +
                                         " bits or mode " + std::to_string(uMode));
            bool bFloat = IsFloat(sValue.eFormat), bSigned = sValue.eFormat == UF_REGFORMAT_I32;
            for (uint32_t uChan = 0; uChan < 4; uChan++) {
                uint32_t uAcc = SubgroupIdentity(e, bFloat, bSigned);
                auSecond[uChan] = uAcc;
                for (const auto &sLane : sAll) {
                    if (sLane.first / uSize != uLane / uSize)
                        continue;
                    if (uMode == 2 && sLane.first == uLane)
                        auSecond[uChan] = uAcc;
                    uAcc = SubgroupCombine(e, bFloat, bSigned, uAcc, sLane.second[uChan]);
                    if (uMode == 1 && sLane.first == uLane)
                        auSecond[uChan] = uAcc;
                }
                auResult[uChan] = uAcc;
                if (uMode == 0)
                    auSecond[uChan] = uAcc;
            }
        }
        WriteSubgroupResult(psInst->sDest, auResult);
        if (bArith)
            WriteSubgroupResult(psInst->sDest2, auSecond);
        return true;
    }

    static constexpr uint32_t SLOT_INSTANCES = 128;

    /* Source 0's channels (those of uRead) of every instance that reaches psInst with this one,
     * this one's included, by lane. */
    SUBGROUP_VALUES Meet(const UNIFLEX_INPUT_INST *psInst, uint32_t uRead)
    {
        const UNIFLEX_REGISTER &sValue = psInst->asSrc[0];
        std::array<uint32_t, 4> auMine = {};
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((uRead >> uChan) & 1)
                auMine[uChan] = Read(sValue, uChan, IsFloat(sValue.eFormat));
        SUBGROUP_VALUES sAll = fnSubgroup ? fnSubgroup(psInst, auMine) : SUBGROUP_VALUES{};
        sAll[uLane] = auMine;
        return sAll;
    }

    void WriteSubgroupResult(const UNIFLEX_REGISTER &sDest, const uint32_t *puValues)
    {
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if (((sDest.u.byMask >> uChan) & 1) == 0)
                continue;
            if (sDest.eType == UFREG_TYPE_TEMP)
                temps[sDest.uNum * 4 + uChan] = puValues[uChan];
            else if (sDest.eType == UFREG_TYPE_LOCAL)
                Memory().local[IndexableElement(sDest, uChan)] = puValues[uChan];
            else
                throw std::runtime_error("a subgroup result of destination type " +
                                         std::to_string(sDest.eType));
        }
    }

    /* The votes and the exchanges between instances, over those that reach them together (the
     * others are not asked): all true, any true and all equal, of truths (all ones when the vote
     * holds for the written channel, else 0; a value is true when a bit is set, and all equal
     * holds when all are true or none is, as for the booleans the front ends vote on), a
     * broadcast from the instance of the slot whose lane source 1 names (BROADCAST_SAFE: source 2
     * when that one does not run it), and the shuffles (source 2 the mode, source 3 the subgroup
     * size, 0 the slot): by index within the subgroup, from the lane that differs by the
     * exclusive or of source 1, from source 1 lanes below and above. Where an instance that does
     * not run the instruction would give the value, the run stops: the hardware's value there is
     * not the program's. Returns false for another instruction. */
    bool ExecuteSubgroupExchange(const UNIFLEX_INPUT_INST *psInst)
    {
        UFOP e = psInst->eOpCode;
        bool bVote = e == UFOP_SETANYINSTANCESTRUE || e == UFOP_SETALLINSTANCESTRUE ||
                     e == UFOP_SETALLINSTANCESEQUAL;
        if (!bVote && e != UFOP_SUBGROUP_SHUFFLE && e != UFOP_BROADCAST && e != UFOP_BROADCAST_SAFE)
            return false;
        if (psInst->uPredicate != UF_PRED_NONE)
            throw std::runtime_error("a predicated vote or exchange between instances");
        uint32_t uMask = psInst->sDest.u.byMask;
        SUBGROUP_VALUES sAll = Meet(psInst, uMask);
        uint32_t auResult[4] = {};
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if (((uMask >> uChan) & 1) == 0)
                continue;
            if (bVote) {
                bool bAny = false, bAll = true, bEqual = true;
                for (const auto &sLane : sAll) {
                    uint32_t u = sLane.second[uChan];
                    bAny |= u != 0;
                    bAll &= u != 0;
                    bEqual &= (u != 0) == (sAll.begin()->second[uChan] != 0);
                }
                bool bHolds = e == UFOP_SETANYINSTANCESTRUE   ? bAny
                              : e == UFOP_SETALLINSTANCESTRUE ? bAll
                                                              : bEqual;
                auResult[uChan] = bHolds ? 0xFFFFFFFFu : 0u;
                continue;
            }
            uint32_t uFrom;
            if (e == UFOP_SUBGROUP_SHUFFLE) {
                uint32_t uSelector = Read(psInst->asSrc[1], 0, false);
                if (psInst->asSrc[2].eType != UFREG_TYPE_IMMEDIATE ||
                    psInst->asSrc[3].eType != UFREG_TYPE_IMMEDIATE)
                    throw std::runtime_error("a shuffle whose mode or size is not an immediate");
                uint32_t uSize =
                    psInst->asSrc[3].uNum == 0 ? SLOT_INSTANCES : psInst->asSrc[3].uNum;
                switch (psInst->asSrc[2].uNum) {
                case 0:
                    uFrom = uLane / uSize * uSize + uSelector;
                    break;
                case 1:
                    uFrom = uLane ^ uSelector;
                    break;
                case 2:
                    uFrom = uLane - uSelector;
                    break;
                case 3:
                    uFrom = uLane + uSelector;
                    break;
                default:
                    throw std::runtime_error("a shuffle of mode " +
                                             std::to_string(psInst->asSrc[2].uNum));
                }
            } else {
                uFrom = Read(psInst->asSrc[1], uChan, false);
            }
            auto it = sAll.find(uFrom);
            if (it != sAll.end())
                auResult[uChan] = it->second[uChan];
            else if (e == UFOP_BROADCAST_SAFE)
                auResult[uChan] = Read(psInst->asSrc[2], uChan, false);
            else
                throw std::runtime_error("an exchange from lane " + std::to_string(uFrom) +
                                         ", which does not run it");
        }
        WriteSubgroupResult(psInst->sDest, auResult);
        return true;
    }

    /* The quad derivatives of a pixel program, whose instances lie in quads of 2 x 2 pixels:
     * lane % 4 places a pixel, bit 0 its column and bit 1 its row (the hardware's placing by the
     * instance number's low bits, as the coarse derivatives' expansion reads it). Per channel the
     * destination writes, source 0 (with its modifiers) at the quad's pixels meets through
     * fnSubgroup: a fine X derivative is the right pixel's value less the left one's in the
     * pixel's row, a fine Y the lower less the upper in its column; a coarse one is the same for
     * the whole quad, that of its first row (X) or first column (Y). The fastest forms are the
     * fine ones, as the conversion makes them (a platform choice of this interpreter). Every
     * pixel of the quad must reach the instruction with this one. Returns false for another
     * instruction. */
    bool ExecuteDerivative(const UNIFLEX_INPUT_INST *psInst)
    {
        UFOP e = psInst->eOpCode;
        if (e < UFOP_DSX_COARSE || e > UFOP_DSY_FASTEST)
            return false;
        const UNIFLEX_REGISTER &sDest = psInst->sDest;
        if (psInst->uPredicate != UF_PRED_NONE || sDest.eType != UFREG_TYPE_TEMP ||
            sDest.eFormat != UF_REGFORMAT_F32)
            throw std::runtime_error("a predicated derivative or one into other than F32 "
                                     "temporaries");
        bool bY = e == UFOP_DSY_COARSE || e == UFOP_DSY_FINE || e == UFOP_DSY_FASTEST;
        bool bCoarse = e == UFOP_DSX_COARSE || e == UFOP_DSY_COARSE;
        std::array<uint32_t, 4> auMine = {};
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((sDest.u.byMask >> uChan) & 1)
                auMine[uChan] = Read(psInst->asSrc[0], uChan, true);
        SUBGROUP_VALUES sAll = fnSubgroup ? fnSubgroup(psInst, auMine) : SUBGROUP_VALUES{};
        sAll[uLane] = auMine;
        uint32_t uSide = bY ? 2u : 1u;
        uint32_t uFirst = bCoarse ? uLane & ~3u : uLane & ~uSide;
        auto itFirst = sAll.find(uFirst), itSecond = sAll.find(uFirst | uSide);
        if (itFirst == sAll.end() || itSecond == sAll.end())
            throw std::runtime_error("a derivative that the quad's pixels do not all reach");
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((sDest.u.byMask >> uChan) & 1)
                temps[sDest.uNum * 4 + uChan] =
                    U(F(itSecond->second[uChan]) - F(itFirst->second[uChan]));
        return true;
    }

    bool ExecuteWideInteger(const UNIFLEX_INPUT_INST *psInst)
    {
        UFOP eOp = psInst->eOpCode;
        if (eOp != UFOP_ADD6432 && eOp != UFOP_MAD64 && eOp != UFOP_ADD2 && eOp != UFOP_MUL2 &&
            eOp != UFOP_MAD2)
            return false;
        const UNIFLEX_REGISTER &sDest = psInst->sDest, &sDest2 = psInst->sDest2;
        uint32_t uMask2 = sDest2.u.byMask;
        if (psInst->uPredicate != UF_PRED_NONE ||
            (sDest.u.byMask != 0 && sDest.eType != UFREG_TYPE_TEMP) ||
            (uMask2 != 0 && sDest2.eType != UFREG_TYPE_TEMP))
            throw std::runtime_error("a predicated wide operation or one into other registers");
        UF_REGFORMAT eFormat = psInst->asSrc[0].eFormat;
        if (eFormat != UF_REGFORMAT_I32 && eFormat != UF_REGFORMAT_U32)
            throw std::runtime_error("a wide operation on sources other than 32-bit integers");
        bool bSigned = eFormat == UF_REGFORMAT_I32;
        uint32_t auLow[4], auHigh[4];
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((((sDest.u.byMask | uMask2) >> uChan) & 1) == 0)
                continue;
            auto A = [&](uint32_t uSrc) { return Read(psInst->asSrc[uSrc], uChan, false); };
            auto Wide = [&](uint32_t u) -> uint64_t {
                return bSigned ? (uint64_t)(int64_t)(int32_t)u : (uint64_t)u;
            };
            uint64_t uResult;
            if (eOp == UFOP_ADD6432)
                uResult = (A(0) | (uint64_t)A(1) << 32) + Wide(A(2));
            else if (eOp == UFOP_ADD2) /* the sum's low word, and its carry or sign */
                uResult = Wide(A(0)) + Wide(A(1));
            else if (eOp == UFOP_MUL2) /* the product's low and high words */
                uResult = Wide(A(0)) * Wide(A(1));
            else if (eOp == UFOP_MAD2)
                uResult = Wide(A(0)) * Wide(A(1)) + Wide(A(2));
            else
                uResult = Wide(A(0)) * Wide(A(1)) + (A(2) | (uint64_t)A(3) << 32);
            auLow[uChan] = (uint32_t)uResult;
            auHigh[uChan] = (uint32_t)(uResult >> 32);
        }
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((sDest.u.byMask >> uChan) & 1)
                temps[sDest.uNum * 4 + uChan] = auLow[uChan];
            if ((uMask2 >> uChan) & 1)
                temps[sDest2.uNum * 4 + uChan] = auHigh[uChan];
        }
        return true;
    }

    /* The 64-bit shifts and comparisons, whose operands are pairs of words (low, high).
     * SHL64, SHR64 and ASR64 shift the pair of sources 0 and 1 by source 2 (its low six bits),
     * all read at channel X, into the destination (the low word) and the second destination
     * (the high word), each at the channel it writes. SETBEQ64, SETBNE64, SETBLT64 and SETBGE64
     * compare the pairs of sources 0, 1 and 2, 3 at each channel the destination writes (signed
     * for an I32 source 0), giving all ones where the comparison holds, else 0. */
    bool ExecuteWideShiftOrCompare(const UNIFLEX_INPUT_INST *psInst)
    {
        UFOP e = psInst->eOpCode;
        bool bShift = e == UFOP_SHL64 || e == UFOP_SHR64 || e == UFOP_ASR64;
        if (!bShift && (e < UFOP_SETBEQ64 || e > UFOP_SETBGE64))
            return false;
        const UNIFLEX_REGISTER &sDest = psInst->sDest, &sDest2 = psInst->sDest2;
        uint32_t uMask2 = bShift ? sDest2.u.byMask : 0;
        if (psInst->uPredicate != UF_PRED_NONE ||
            (sDest.u.byMask != 0 && sDest.eType != UFREG_TYPE_TEMP) ||
            (uMask2 != 0 && sDest2.eType != UFREG_TYPE_TEMP))
            throw std::runtime_error("a predicated wide operation or one into other registers");
        bool bSigned = psInst->asSrc[0].eFormat == UF_REGFORMAT_I32;
        auto Pair = [&](uint32_t uSrc, uint32_t uChan) {
            return Read(psInst->asSrc[uSrc], uChan, false) |
                   (uint64_t)Read(psInst->asSrc[uSrc + 1], uChan, false) << 32;
        };
        uint64_t uShifted = 0;
        if (bShift) {
            uint64_t uValue = Pair(0, 0);
            uint32_t uCount = Read(psInst->asSrc[2], 0, false) & 63;
            uShifted = e == UFOP_SHL64   ? uValue << uCount
                       : e == UFOP_SHR64 ? uValue >> uCount
                                         : (uint64_t)((int64_t)uValue >> uCount);
        }
        uint32_t auResult[4];
        for (uint32_t uChan = 0; uChan < 4 && !bShift; uChan++) {
            if (((sDest.u.byMask >> uChan) & 1) == 0)
                continue;
            uint64_t a = Pair(0, uChan), b = Pair(2, uChan);
            bool bLess = bSigned ? (int64_t)a < (int64_t)b : a < b;
            bool bHolds = e == UFOP_SETBEQ64   ? a == b
                          : e == UFOP_SETBNE64 ? a != b
                          : e == UFOP_SETBLT64 ? bLess
                                               : !bLess;
            auResult[uChan] = bHolds ? 0xFFFFFFFFu : 0;
        }
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((sDest.u.byMask >> uChan) & 1)
                temps[sDest.uNum * 4 + uChan] = bShift ? (uint32_t)uShifted : auResult[uChan];
            if ((uMask2 >> uChan) & 1)
                temps[sDest2.uNum * 4 + uChan] = (uint32_t)(uShifted >> 32);
        }
        return true;
    }

    /* An element of an indexable temporary array or of a local-memory region: channel c of
     * register n is element 4n + c; an index register adds its value times the operand's stride
     * in words. */
    uint64_t IndexableElement(const UNIFLEX_REGISTER &s, uint32_t uChan)
    {
        uint32_t uElement = s.uNum * 4 + uChan;
        if (s.eRelativeIndex == UFREG_RELATIVEINDEX_REGISTER) {
            UNIFLEX_REGISTER sIndex = s;
            sIndex.eType = (UFREG_TYPE)s.eIndexRegType;
            sIndex.uNum = s.uIndexRegNum;
            sIndex.eRelativeIndex = UFREG_RELATIVEINDEX_NONE;
            sIndex.u.uSwiz = UFREG_SWIZ_NONE;
            sIndex.byMod = 0;
            uElement += Read(sIndex, s.byIndexRegChan, false) * s.uIndexStride;
        } else if (s.eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
            throw std::runtime_error("an element of an indexable temporary array indexed by A0");
        return (uint64_t)s.uArrayTag << 32 | uElement;
    }

    /* The memory atomics of 32 and 64 bits: source 0 the high and source 1 the low word of the
     * address, source 2 the operand (compare-exchange: the compared value, and source 3 the
     * operand); a 64-bit value is channels x (low word) and y of its register, in memory the low
     * word first. The destination's one channel (64 bits: x and y) takes the old value (the new
     * one for the subtractions that return it). Minimum and maximum compare signed for an I32
     * operand. A range-checked atomic (flag bit 25) takes the start address (x the low word, y
     * the high) and the buffer size (x) from the two sources after its operand; it runs only
     * when all its value's bytes lie in [start, start + size), and otherwise leaves memory alone
     * and 0 in its destination. */
    void ExecuteMemoryAtomic(const UNIFLEX_INPUT_INST *psInst)
    {
        bool b64 = psInst->eOpCode >= UFOP_MEM_ADD64;
        UFOP eOpcode =
            b64 ? (UFOP)(psInst->eOpCode - (UFOP_MEM_ADD64 - UFOP_MEM_ADD)) : psInst->eOpCode;
        bool bCompare = eOpcode == UFOP_MEM_CMPXCHG;
        bool bRangeChecked = (psInst->uFlags & ATOMIC_FLAG_RANGE_CHECK) != 0;
        /* How many bytes a compare-exchange's check covers (its value, or its value and the
         * compared one as the hardware burst counts them) is left open; none is modelled. */
        if (psInst->uPredicate != UF_PRED_NONE || (bRangeChecked && bCompare) ||
            psInst->asSrc[0].eType == UFREG_TYPE_MEMORY_BUFFER ||
            psInst->asSrc[0].eType == UFREG_TYPE_MEMORY_BUFFER_COHERENT)
            throw std::runtime_error(
                "a predicated or buffer-operand atomic, or a range-checked compare-exchange");
        uint32_t uWords = b64 ? 2 : 1;
        uint64_t uAddress =
            Read(psInst->asSrc[1], 0, false) | (uint64_t)Read(psInst->asSrc[0], 0, false) << 32;
        if (bRangeChecked) {
            const UNIFLEX_REGISTER &sStart = psInst->asSrc[3], &sSize = psInst->asSrc[4];
            uint64_t uStart = Read(sStart, 0, false) | (uint64_t)Read(sStart, 1, false) << 32;
            uint64_t uLimit = uStart + Read(sSize, 0, false);
            if (uAddress < uStart || uAddress + 4 * uWords - 1 >= uLimit) {
                WriteAtomicResult(psInst->sDest, 0, uWords);
                return;
            }
        }
        auto Value = [&](uint32_t uSrc) {
            uint64_t u = Read(psInst->asSrc[uSrc], 0, false);
            if (b64)
                u |= (uint64_t)Read(psInst->asSrc[uSrc], 1, false) << 32;
            return u;
        };
        uint64_t uOld = 0;
        for (uint32_t uWord = 0; uWord < uWords; uWord++) {
            auto it = Memory().words.find(uAddress + 4 * uWord);
            if ((uAddress & 3) != 0 || it == Memory().words.end())
                throw std::runtime_error("an atomic on unwritten or unaligned memory at " +
                                         std::to_string(uAddress));
            uOld |= (uint64_t)it->second << (32 * uWord);
        }
        bool bSigned = psInst->asSrc[2].eFormat == UF_REGFORMAT_I32;
        AtomicOp eOp;
        switch (eOpcode) {
        case UFOP_MEM_ADD:
            eOp = AtomicOp::ADD;
            break;
        case UFOP_MEM_SUB:
        case UFOP_MEM_SUB_PRE:
            eOp = AtomicOp::SUB;
            break;
        case UFOP_MEM_XCHG:
            eOp = AtomicOp::XCHG;
            break;
        case UFOP_MEM_MIN:
            eOp = bSigned ? AtomicOp::IMIN : AtomicOp::UMIN;
            break;
        case UFOP_MEM_MAX:
            eOp = bSigned ? AtomicOp::IMAX : AtomicOp::UMAX;
            break;
        case UFOP_MEM_AND:
            eOp = AtomicOp::AND;
            break;
        case UFOP_MEM_OR:
            eOp = AtomicOp::OR;
            break;
        case UFOP_MEM_CMPXCHG:
            eOp = AtomicOp::CMPXCHG;
            break;
        default:
            eOp = AtomicOp::XOR;
            break;
        }
        uint64_t uNew = AtomicResultWide(eOp, uOld, Value(bCompare ? 3 : 2),
                                         bCompare ? Value(2) : 0, 32 * uWords);
        for (uint32_t uWord = 0; uWord < uWords; uWord++)
            Memory().words[uAddress + 4 * uWord] = (uint32_t)(uNew >> (32 * uWord));
        WriteAtomicResult(psInst->sDest, eOpcode == UFOP_MEM_SUB_PRE ? uNew : uOld, uWords);
    }

    static const uint32_t ATOMIC_FLAG_RANGE_CHECK = 1u << 25;

    void WriteAtomicResult(const UNIFLEX_REGISTER &sDest, uint64_t uResult, uint32_t uWords)
    {
        for (uint32_t uChan = 0, uWord = 0; uChan < 4; uChan++)
            if ((sDest.u.byMask >> uChan) & 1) {
                if (sDest.eType != UFREG_TYPE_TEMP)
                    throw std::runtime_error(
                        "an atomic's result into a register other than a temporary");
                temps[sDest.uNum * 4 + uChan] = (uint32_t)(uResult >> (32 * (uWord++ % uWords)));
            }
    }

    /* The local-memory atomics but compare-exchange: source 0 the element (channel X through its
     * swizzle), source 1 the operand; the destination's one channel takes the old value, and the
     * three forms without a result write none. Minimum and maximum compare signed for an I32
     * operand. */
    void ExecuteLocalAtomic(const UNIFLEX_INPUT_INST *psInst)
    {
        if (psInst->uPredicate != UF_PRED_NONE || psInst->asSrc[0].eType != UFREG_TYPE_LOCAL)
            throw std::runtime_error("a predicated local atomic, or one on other registers");
        bool bSigned = psInst->asSrc[1].eFormat == UF_REGFORMAT_I32;
        static const AtomicOp aeOps[] = {AtomicOp::ADD,  AtomicOp::SUB,  AtomicOp::XCHG,
                                         AtomicOp::UMIN, AtomicOp::UMAX, AtomicOp::AND,
                                         AtomicOp::OR,   AtomicOp::XOR,  AtomicOp::AND,
                                         AtomicOp::OR,   AtomicOp::XOR};
        AtomicOp eOp = aeOps[psInst->eOpCode - UFOP_ATOM_ADD];
        if (bSigned && eOp == AtomicOp::UMIN)
            eOp = AtomicOp::IMIN;
        if (bSigned && eOp == AtomicOp::UMAX)
            eOp = AtomicOp::IMAX;
        auto it = Memory().local.find(
            IndexableElement(psInst->asSrc[0], UFREG_SWIZ_SELECT(psInst->asSrc[0].u.uSwiz, 0)));
        if (it == Memory().local.end())
            throw std::runtime_error("a local atomic on unwritten local memory");
        uint32_t uOld = it->second;
        it->second = AtomicResult(eOp, uOld, Read(psInst->asSrc[1], 0, false));
        if (psInst->eOpCode < UFOP_ATOM_ANDNR)
            WriteAtomicResult(psInst->sDest, uOld);
    }

    /* The local compare-exchange: source 0 the element (channel X through its swizzle), source 1
     * the compared value, source 2 the operand, which replaces the element where it holds the
     * compared value; the destination's one channel takes the old value. */
    void ExecuteLocalCompareExchange(const UNIFLEX_INPUT_INST *psInst)
    {
        if (psInst->uPredicate != UF_PRED_NONE || psInst->asSrc[0].eType != UFREG_TYPE_LOCAL)
            throw std::runtime_error("a predicated local atomic, or one on other registers");
        auto it = Memory().local.find(
            IndexableElement(psInst->asSrc[0], UFREG_SWIZ_SELECT(psInst->asSrc[0].u.uSwiz, 0)));
        if (it == Memory().local.end())
            throw std::runtime_error("a local atomic on unwritten local memory");
        uint32_t uOld = it->second;
        it->second =
            (uint32_t)AtomicResultWide(AtomicOp::CMPXCHG, uOld, Read(psInst->asSrc[2], 0, false),
                                       Read(psInst->asSrc[1], 0, false), 32);
        WriteAtomicResult(psInst->sDest, uOld);
    }

    /* An atomic's result into the channels its destination writes. */
    void WriteAtomicResult(const UNIFLEX_REGISTER &sDest, uint32_t uValue)
    {
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((sDest.u.byMask >> uChan) & 1) {
                if (sDest.eType != UFREG_TYPE_TEMP)
                    throw std::runtime_error(
                        "an atomic's result into a register other than a temporary");
                temps[sDest.uNum * 4 + uChan] = uValue;
            }
    }

    MEMORY &Memory()
    {
        if (psMemory == nullptr)
            throw std::runtime_error("a memory access without memory");
        return *psMemory;
    }

    /* Both: source 0 the high and source 1 the low word of the address. MEMLD: source 2 an
     * offset in elements, source 4 the element count, into the destination's channels from the
     * first written one on. MEMST: source 2 the count, source 4 the first data register. The
     * element size is the data's format's: 4 bytes (aligned), 2 for the 16-bit formats, 1 for
     * the 8-bit ones; the transfer's bytes fill 32-bit channels four at a time (road_bytes.h),
     * as the load's words do. Unpredicated. */
    void ExecuteMemoryAccess(const UNIFLEX_INPUT_INST *psInst)
    {
        if (psInst->uPredicate != UF_PRED_NONE || (psInst->uFlags & (1u << 25)) != 0)
            throw std::runtime_error("a predicated or range-checked memory access");
        bool bLoad = psInst->eOpCode == UFOP_MEMLD;
        const UNIFLEX_REGISTER &sData = bLoad ? psInst->sDest : psInst->asSrc[4];
        uint32_t uElementBytes;
        switch (sData.eFormat) {
        case UF_REGFORMAT_F32:
        case UF_REGFORMAT_I32:
        case UF_REGFORMAT_U32:
            uElementBytes = 4;
            break;
        case UF_REGFORMAT_F16:
        case UF_REGFORMAT_I16:
        case UF_REGFORMAT_U16:
            uElementBytes = 2;
            break;
        case UF_REGFORMAT_I8_UN:
        case UF_REGFORMAT_U8_UN:
            uElementBytes = 1;
            break;
        default:
            throw std::runtime_error("a memory access of elements of format " +
                                     std::to_string(sData.eFormat));
        }
        uint64_t uAddress =
            Read(psInst->asSrc[1], 0, false) | (uint64_t)Read(psInst->asSrc[0], 0, false) << 32;
        uint32_t uBytes = psInst->asSrc[bLoad ? 4 : 2].uNum * uElementBytes;
        if (bLoad)
            uAddress += (uint64_t)uElementBytes * psInst->asSrc[2].uNum;
        if (uElementBytes == 4 && (uAddress & 3) != 0)
            throw std::runtime_error("an unaligned memory access");
        uint32_t uFirst = 0;
        while (bLoad && uFirst < 4 && ((sData.u.byMask >> uFirst) & 1) == 0)
            uFirst++;
        auto Channel = [&](uint32_t uValue) {
            UNIFLEX_REGISTER sReg = sData;
            sReg.uNum += (uFirst + uValue) / 4;
            return std::make_pair(sReg, (uFirst + uValue) % 4);
        };
        if (bLoad) {
            std::vector<uint32_t> auValues = RoadLoadBytes(Memory().words, uAddress, uBytes);
            for (uint32_t u = 0; u < auValues.size(); u++) {
                auto [sReg, uChan] = Channel(u);
                if (sReg.eType != UFREG_TYPE_TEMP)
                    throw std::runtime_error("a load into a register other than a temporary");
                temps[sReg.uNum * 4 + uChan] = auValues[u];
            }
            return;
        }
        std::vector<uint32_t> auValues((uBytes + 3) / 4);
        for (uint32_t u = 0; u < auValues.size(); u++) {
            auto [sReg, uChan] = Channel(u);
            sReg.u.uSwiz = UFREG_SWIZ_NONE;
            auValues[u] = Read(sReg, uChan, false);
        }
        RoadStoreBytes(&Memory().words, uAddress, uBytes, auValues);
    }

    /* LOCALCOPY: source 2's count of 32-bit elements between local memory (source 0 for a load,
     * the destination for a store: its region's elements from 4 x register + its first channel,
     * plus source 1's offset in bytes) and registers (a load fills the destination's channels
     * from the lowest written one on, a store reads source 0 from its X selector on; both go on
     * into the next register after W). The local side's first channel is source 0's X selector
     * for a load and the lowest written channel for a store. Elements of 1 or 2 bytes are not
     * modelled. */
    void ExecuteLocalCopy(const UNIFLEX_INPUT_INST *psInst)
    {
        bool bLoad = psInst->asSrc[0].eType == UFREG_TYPE_LOCAL;
        if ((psInst->sDest.eType == UFREG_TYPE_LOCAL) == bLoad)
            throw std::runtime_error("a local copy with local memory on both sides or neither");
        const UNIFLEX_REGISTER &sLocal = bLoad ? psInst->asSrc[0] : psInst->sDest;
        const UNIFLEX_REGISTER &sReg = bLoad ? psInst->sDest : psInst->asSrc[0];
        if (psInst->sDest.u.byMask == 0 || !Predicated(psInst->uPredicate, 0))
            return;
        if (sReg.eFormat != UF_REGFORMAT_F32 && sReg.eFormat != UF_REGFORMAT_I32 &&
            sReg.eFormat != UF_REGFORMAT_U32 && sReg.eFormat != UF_REGFORMAT_UNTYPED)
            throw std::runtime_error("a local copy of elements other than 32-bit");
        if (psInst->asSrc[2].eType != UFREG_TYPE_IMMEDIATE ||
            sLocal.eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
            throw std::runtime_error("a local copy of a count that is no immediate, or indexed");
        uint32_t uLowest = 0;
        while (uLowest < 3 && ((psInst->sDest.u.byMask >> uLowest) & 1) == 0)
            uLowest++;
        uint32_t uLocalChan = bLoad ? UFREG_SWIZ_SELECT(sLocal.u.uSwiz, 0) : uLowest;
        uint32_t uRegChan = bLoad ? uLowest : UFREG_SWIZ_SELECT(sReg.u.uSwiz, 0);
        uint32_t uOffset = Read(psInst->asSrc[1], 0, false);
        if ((uOffset & 3) != 0 || uLocalChan >= 4 || uRegChan >= 4)
            throw std::runtime_error("an unaligned local copy");
        for (uint32_t k = 0; k < psInst->asSrc[2].uNum; k++) {
            uint64_t uElement = (uint64_t)sLocal.uArrayTag << 32 |
                                (uint32_t)(sLocal.uNum * 4 + uLocalChan + uOffset / 4 + k);
            UNIFLEX_REGISTER sAt = sReg;
            sAt.uNum += (uRegChan + k) / 4;
            sAt.u.uSwiz = UFREG_SWIZ_NONE;
            uint32_t uChan = (uRegChan + k) % 4;
            if (!bLoad) {
                Memory().local[uElement] = Read(sAt, uChan, false);
                continue;
            }
            auto it = Memory().local.find(uElement);
            if (it == Memory().local.end())
                throw std::runtime_error("a read of unwritten local memory");
            if (sAt.eType != UFREG_TYPE_TEMP)
                throw std::runtime_error("a local copy into a register other than a temporary");
            temps[sAt.uNum * 4 + uChan] = it->second;
        }
    }

    const UNIFLEX_INPUT_INST *FindLabel(uint32_t uLabel) const
    {
        for (const UNIFLEX_INPUT_INST *ps = psFirst; ps != nullptr; ps = ps->psNext)
            if (ps->eOpCode == UFOP_LABEL && ps->asSrc[0].uNum == uLabel)
                return ps;
        throw std::runtime_error("a call of a missing label");
    }

    /* The special input of the instance's number in its slot. */
    static const uint32_t MISC_LANE = 10, MISC_TESS_COORD = 11;

    /* LD, LDL, LDB, LDP and LDC of the road's texture (road_texture.h) on a 2D texture:
     * channels X and Y of source 0 the normalised coordinates, no texel offsets, texture index 0,
     * or no index (all ones) and texture state 0 with sampler state 0, as the hardware names the
     * road's texture; LDL's level is level 0, the only one, and LDB's bias chooses no other; LDP
     * divides the coordinates by channel W of source 0; LDC compares with channel W of source 3,
     * and an LD the compare flag forces to compare with channel Z of source 0, the channel after
     * the coordinates. The destination's channels take the result's. */
    void ExecuteSample(const UNIFLEX_INPUT_INST *psInst)
    {
        UFOP e = psInst->eOpCode;
        bool bForcedCompare = e == UFOP_LD && (psInst->uFlags & SAMPLE_FLAG_COMPARE) != 0;
        /* The sources between the texture and the offsets: a level, bias or reference. */
        uint32_t uExtra = e == UFOP_LDL || e == UFOP_LDB || e == UFOP_LDC ? 1 : 0;
        const UNIFLEX_REGISTER &sOffsets = psInst->asSrc[3 + uExtra],
                               &sDim = psInst->asSrc[4 + uExtra],
                               &sIndex = psInst->asSrc[5 + uExtra];
        const uint32_t NO_TEXTURE_INDEX = 0xFFFFFFFFu;
        bool bNamedByState =
            sIndex.eType == UFREG_TYPE_IMMEDIATE && sIndex.uNum == NO_TEXTURE_INDEX &&
            Read(psInst->asSrc[1], 0, false) == 0 && Read(psInst->asSrc[2], 0, false) == 0;
        if (psInst->uPredicate != UF_PRED_NONE || sDim.uNum != UNIFLEX_DIMENSIONALITY_TYPE_2D ||
            sOffsets.eType != UFREG_TYPE_IMMEDIATE || sOffsets.uNum != 0 ||
            (!bNamedByState && (sIndex.eType != UFREG_TYPE_IMMEDIATE || sIndex.uNum != 0)) ||
            ((psInst->uFlags & SAMPLE_FLAG_COMPARE) != 0 && !bForcedCompare) ||
            psInst->sDest.eType != UFREG_TYPE_TEMP || psInst->sDest.eFormat != UF_REGFORMAT_F32)
            throw std::runtime_error("a sample other than of the road's 2D texture into floats");
        float fU = F(Read(psInst->asSrc[0], 0, true)), fV = F(Read(psInst->asSrc[0], 1, true));
        if (e == UFOP_LDP) {
            float fDivisor = F(Read(psInst->asSrc[0], 3, true));
            fU /= fDivisor;
            fV /= fDivisor;
        }
        float afTexel[4];
        if (e == UFOP_LDC)
            SampleRoadTextureCompared(bLinearFilter, fU, fV, F(Read(psInst->asSrc[3], 3, true)),
                                      afTexel);
        else if (bForcedCompare)
            SampleRoadTextureCompared(bLinearFilter, fU, fV, F(Read(psInst->asSrc[0], 2, true)),
                                      afTexel);
        else
            SampleRoadTexture(bLinearFilter, fU, fV, afTexel);
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((psInst->sDest.u.byMask >> uChan) & 1)
                temps[psInst->sDest.uNum * 4 + uChan] = U(afTexel[uChan]);
    }

    /* The instruction flag that makes a sample compare with a reference. */
    static const uint32_t SAMPLE_FLAG_COMPARE = 1u << 3;

    /* The road image an image-state source names (image N for the word N) and the texel at the
     * integer coordinates of source 0 (x, then y and z or the layer as the dimensionality source
     * has them); false when they are outside the image. */
    const ROAD_IMAGE &ImageTexel(const UNIFLEX_INPUT_INST *psInst, uint32_t uStateSrc,
                                 const UNIFLEX_REGISTER &sDim, bool *pbInside, uint64_t *puAddress)
    {
        int32_t aiAt[3];
        const ROAD_IMAGE &sImage = ImageCoordinates(psInst, uStateSrc, sDim, aiAt);
        *pbInside = RoadImageTexelAddress(sImage, aiAt[0], aiAt[1], aiAt[2], puAddress);
        return sImage;
    }

    const ROAD_IMAGE &ImageCoordinates(const UNIFLEX_INPUT_INST *psInst, uint32_t uStateSrc,
                                       const UNIFLEX_REGISTER &sDim, int32_t aiAt[3])
    {
        const ROAD_IMAGE &sImage =
            RoadImageNamed(psImages, Read(psInst->asSrc[uStateSrc], 0, false));
        uint32_t uType = sDim.uNum & UNIFLEX_DIMENSIONALITY_TYPE_MASK;
        if (sDim.eType != UFREG_TYPE_IMAGE_DIMENSIONALITY ||
            uType == UNIFLEX_DIMENSIONALITY_TYPE_CUBE ||
            (sDim.uNum & UNIFLEX_DIMENSIONALITY_MULTISAMPLE) != 0 ||
            IsFloat(psInst->asSrc[0].eFormat))
            throw std::runtime_error(
                "an image access other than at integer coordinates of a 1D, 2D "
                "or 3D image or array");
        uint32_t uCoords = uType == UNIFLEX_DIMENSIONALITY_TYPE_1D   ? 1
                           : uType == UNIFLEX_DIMENSIONALITY_TYPE_2D ? 2
                                                                     : 3;
        if ((sDim.uNum & UNIFLEX_DIMENSIONALITY_ARRAY) != 0)
            uCoords++;
        if (uCoords != sImage.uCoords)
            throw std::runtime_error("an image access with " + std::to_string(uCoords) +
                                     " coordinates of an image that takes " +
                                     std::to_string(sImage.uCoords));
        for (uint32_t u = 0; u < 3; u++)
            aiAt[u] = u < uCoords ? (int32_t)Read(psInst->asSrc[0], u, false) : 0;
        return sImage;
    }

    /* LDL at integer coordinates: a load of a road image's texel at level 0 (source 3), its
     * channels decoded by the image's format; outside the image every channel reads 0. */
    void ExecuteImageLoad(const UNIFLEX_INPUT_INST *psInst)
    {
        if (psInst->uPredicate != UF_PRED_NONE || psInst->sDest.eType != UFREG_TYPE_TEMP ||
            psInst->asSrc[4].eType != UFREG_TYPE_IMMEDIATE || psInst->asSrc[4].uNum != 0 ||
            Read(psInst->asSrc[3], 0, false) != 0)
            throw std::runtime_error("an image load with offsets, a level or a predicate");
        int32_t aiAt[3];
        const ROAD_IMAGE &sImage = ImageCoordinates(psInst, 2, psInst->asSrc[5], aiAt);
        uint32_t auTexel[4];
        RoadImageLoad(Memory().words, sImage, aiAt, auTexel);
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((psInst->sDest.u.byMask >> uChan) & 1)
                temps[psInst->sDest.uNum * 4 + uChan] = auTexel[uChan];
    }

    /* TEXWRITE: source 1's four channels packed (mode 0: as they are; 1: by the selector in
     * channel X of source 5; 2: as the image's format packs them; 3: as mode 2 where the selector
     * is all ones, else as mode 1) and the image's texel of them stored; outside the image
     * nothing is stored. */
    void ExecuteImageStore(const UNIFLEX_INPUT_INST *psInst)
    {
        const UNIFLEX_REGISTER &sMode = psInst->asSrc[6];
        if (psInst->uPredicate != UF_PRED_NONE || sMode.eType != UFREG_TYPE_IMMEDIATE ||
            sMode.uNum > 3)
            throw std::runtime_error("a predicated image store or one of no mode");
        bool bInside = false;
        uint64_t uAddress = 0;
        const ROAD_IMAGE &sImage = ImageTexel(psInst, 3, psInst->asSrc[7], &bInside, &uAddress);
        uint32_t auData[4], auWords[4];
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            auData[uChan] = Read(psInst->asSrc[1], uChan, IsFloat(psInst->asSrc[1].eFormat));
        uint32_t uSelector = 0x3210u << 16;
        if (sMode.uNum == 1 || sMode.uNum == 3)
            uSelector = Read(psInst->asSrc[5], 0, false);
        if (sMode.uNum == 2 || (sMode.uNum == 3 && uSelector == 0xFFFFFFFFu))
            uSelector = RoadImageSelector(sImage.eFormat);
        RoadImagePack(uSelector, auData, auWords);
        for (uint32_t u = 0; bInside && u < RoadImageTexelBytes(sImage.eFormat) / 4; u++)
            Memory().words[uAddress + 4 * u] = auWords[u];
    }

    /* TEXDIM of a road image at level 0: width, height and depth (or layers). */
    void ExecuteImageSize(const UNIFLEX_INPUT_INST *psInst)
    {
        if (psInst->uPredicate != UF_PRED_NONE || psInst->sDest.eType != UFREG_TYPE_TEMP ||
            Read(psInst->asSrc[1], 0, false) != 0)
            throw std::runtime_error("a size query of a level other than 0");
        const ROAD_IMAGE &sImage = RoadImageNamed(psImages, Read(psInst->asSrc[0], 0, false));
        const uint32_t auSize[4] = {sImage.uWidth, sImage.uHeight, sImage.uDepth, 1};
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((psInst->sDest.u.byMask >> uChan) & 1)
                temps[psInst->sDest.uNum * 4 + uChan] = auSize[uChan];
    }

    /* IMAGE_ATOMIC_*: on the texel's first word, the operand in source 4 (compare-exchange: the
     * compared value in source 4, the operand in source 5), minimum and maximum signed for an
     * I32 operand; the destination's one channel takes the old word. Outside the image nothing
     * changes and the result is 0. */
    void ExecuteImageAtomic(const UNIFLEX_INPUT_INST *psInst)
    {
        UFOP e = psInst->eOpCode;
        bool bCompare = e == UFOP_IMAGE_ATOMIC_CMPXCHG;
        const UNIFLEX_REGISTER &sOperand = psInst->asSrc[bCompare ? 5 : 4];
        if (psInst->uPredicate != UF_PRED_NONE || psInst->sDest.eType != UFREG_TYPE_TEMP)
            throw std::runtime_error("a predicated image atomic");
        bool bInside = false;
        uint64_t uAddress = 0;
        const ROAD_IMAGE &sImage =
            ImageTexel(psInst, 2, psInst->asSrc[bCompare ? 7 : 6], &bInside, &uAddress);
        if (!RoadImageIsInteger(sImage.eFormat))
            throw std::runtime_error("an image atomic on an image of float texels");
        uint32_t uOld = 0;
        if (bInside) {
            auto it = Memory().words.find(uAddress);
            if (it == Memory().words.end())
                throw std::runtime_error("an image atomic on an unwritten texel");
            uOld = it->second;
            bool bSigned = sOperand.eFormat == UF_REGFORMAT_I32;
            static const AtomicOp aeOps[] = {AtomicOp::ADD,  AtomicOp::SUB,  AtomicOp::XCHG,
                                             AtomicOp::UMIN, AtomicOp::UMAX, AtomicOp::AND,
                                             AtomicOp::OR,   AtomicOp::XOR,  AtomicOp::CMPXCHG};
            AtomicOp eOp = aeOps[e - UFOP_IMAGE_ATOMIC_ADD];
            if (bSigned && eOp == AtomicOp::UMIN)
                eOp = AtomicOp::IMIN;
            if (bSigned && eOp == AtomicOp::UMAX)
                eOp = AtomicOp::IMAX;
            it->second =
                (uint32_t)AtomicResultWide(eOp, uOld, Read(sOperand, 0, false),
                                           bCompare ? Read(psInst->asSrc[4], 0, false) : 0, 32);
        }
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((psInst->sDest.u.byMask >> uChan) & 1)
                temps[psInst->sDest.uNum * 4 + uChan] = uOld;
    }

    /* KPLT and KPLE drop the pixel where a channel of source 0 (with its modifiers) is below
     * 0, or not above it; KPNZBIT where channel X is not 0 (negated: where it is 0). The program
     * runs on. */
    void ExecuteDiscard(const UNIFLEX_INPUT_INST *psInst)
    {
        if (psInst->uPredicate != UF_PRED_NONE)
            throw std::runtime_error("a predicated discard");
        if (psInst->eOpCode == UFOP_KPNZBIT) {
            UNIFLEX_REGISTER sValue = psInst->asSrc[0];
            bool bNegate = (sValue.byMod & UFREG_SOURCE_NEGATE) != 0;
            sValue.byMod = 0;
            if ((Read(sValue, 0, false) != 0) != bNegate)
                bDiscarded = true;
            return;
        }
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            float f = F(Read(psInst->asSrc[0], uChan, true));
            if (psInst->eOpCode == UFOP_KPLT ? f < 0.0f : f <= 0.0f)
                bDiscarded = true;
        }
    }

    /* A pixel output as the program reads it: what it wrote there, else the render target's. */
    uint32_t PixelOutput(uint32_t uOutput)
    {
        auto it = outputs.find(uOutput);
        if (it != outputs.end())
            return it->second;
        auto itTarget = targets.find(uOutput);
        if (itTarget == targets.end())
            throw std::runtime_error("a read of pixel output " + std::to_string(uOutput) +
                                     " whose target has no value");
        return itTarget->second;
    }

    /* PIXEL_BLEND (road_blend.h): source 0 the source colour, source 1 the constant colour,
     * source 2 the destination colour packed as the target, source 3 the blend word, source 4
     * the target's pack format; the results of the channels the destination writes (clamped to
     * [0, 1] by a saturating destination) packed into the target's registers, one a destination
     * channel from X: U8888 one register, F16F16 a register for each pair of channels up to the
     * last written one, each half rounded to nearest, the unwritten channels' parts of a
     * register kept from the destination's old value; F32 one a channel. Other formats are not
     * modelled. */
    void ExecutePixelBlend(const UNIFLEX_INPUT_INST *psInst)
    {
        const UNIFLEX_REGISTER &sDest = psInst->sDest, &sFormat = psInst->asSrc[4];
        uint32_t uSaturation = sDest.byMod & UFREG_DMOD_SAT_MASK;
        /* Bits of a channel in its register (0: a whole float register a channel). */
        uint32_t uBits = sFormat.uNum == UF_PCK_FORMAT_U8888    ? 8
                         : sFormat.uNum == UF_PCK_FORMAT_F16F16 ? 16
                                                                : 0;
        if (psInst->uPredicate != UF_PRED_NONE || psInst->asSrc[3].eType != UFREG_TYPE_IMMEDIATE ||
            sFormat.eType != UFREG_TYPE_IMMEDIATE ||
            (uBits == 0 && sFormat.uNum != UF_PCK_FORMAT_F32) ||
            (uSaturation != UFREG_DMOD_SAT_NONE && uSaturation != UFREG_DMOD_SAT_ZEROONE))
            throw std::runtime_error("a blend other than into U8888, F16F16 or F32 by an "
                                     "immediate word");
        uint32_t uPerReg = uBits == 0 ? 1 : 32 / uBits, uFieldMask = (1u << (uBits & 31)) - 1;
        ROAD_BLEND sBlend = RoadDecodeBlendWord(psInst->asSrc[3].uNum);
        float afSrc[4], afConst[4], afDest[4];
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            afSrc[uChan] = F(Read(psInst->asSrc[0], uChan, true));
            afConst[uChan] = F(Read(psInst->asSrc[1], uChan, true));
            uint32_t uPacked = Read(psInst->asSrc[2], uChan / uPerReg, uBits == 0);
            uint32_t uField = (uPacked >> (uBits * (uChan % uPerReg))) & uFieldMask;
            afDest[uChan] = uBits == 0   ? F(uPacked)
                            : uBits == 8 ? RoadUnpackUnorm8(uPacked, uChan)
                                         : HalfToFloat(uField);
        }
        uint32_t auResult[4] = {}, uWritten = 0;
        UNIFLEX_REGISTER sOld = sDest;
        sOld.u.uSwiz = UFREG_SWIZ_NONE;
        sOld.byMod = 0;
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((sDest.u.byMask >> uChan) & 1)
                uWritten = uChan + 1;
        uint32_t uRegs = uBits == 0 ? 0 : (uWritten + uPerReg - 1) / uPerReg;
        for (uint32_t uReg = 0; uReg < uRegs; uReg++)
            auResult[uReg] = Read(sOld, uReg, false);
        for (uint32_t uChan = 0; uChan < uWritten; uChan++) {
            if (((sDest.u.byMask >> uChan) & 1) == 0)
                continue;
            float f = RoadBlendChannel(sBlend, uChan, afSrc, afDest, afConst);
            if (uSaturation == UFREG_DMOD_SAT_ZEROONE)
                f = std::fmin(std::fmax(f, 0.0f), 1.0f);
            uint32_t uShift = uBits * (uChan % uPerReg), &uReg = auResult[uChan / uPerReg];
            if (uBits == 0)
                uReg = U(f);
            else
                uReg = (uReg & ~(uFieldMask << uShift)) |
                       (uBits == 8 ? RoadPackUnorm8(f) : FloatToNearestHalf(f)) << uShift;
        }
        UNIFLEX_INPUT_INST sWrite = *psInst;
        sWrite.sDest.u.byMask = uBits == 0 ? sDest.u.byMask : (uint8_t)((1u << uRegs) - 1);
        WriteResults(sWrite, auResult, uBits == 0);
        if (sDest.eType == UFREG_TYPE_PSOUTPUT && uBits == 8 && uRegs != 0)
            outputIsBlendedUnorm8[4 * sDest.uNum] = true;
    }

    /* The immediate number of source uSrc of a pack or unpack. */
    static uint32_t PackImmediate(const UNIFLEX_INPUT_INST *psInst, uint32_t uSrc)
    {
        if (psInst->asSrc[uSrc].eType != UFREG_TYPE_IMMEDIATE)
            throw std::runtime_error("a pack or unpack whose parameters are not immediates");
        return psInst->asSrc[uSrc].uNum;
    }

    /* PACKF32: channel i of the mask packs channel i of source 0. The whole-word and half
     * formats put channel i at byte i x width of the destination's channels, keeping the rest of
     * its channel; the others fill the destination's channels in order, as many channels to a
     * channel as fit its 32 bits, and keep the fields of unwritten channels. A destination
     * channel that gets no written field is not written at all. */
    void ExecutePack(const UNIFLEX_INPUT_INST *psInst)
    {
        const UNIFLEX_REGISTER &sDest = psInst->sDest;
        uint32_t eFormat = PackImmediate(psInst, 1), uRound = PackImmediate(psInst, 3);
        bool bScale = PackImmediate(psInst, 2) == 1, bTowardsZero = uRound == 1;
        if (psInst->uPredicate != UF_PRED_NONE || sDest.byMod != 0)
            throw std::runtime_error("a predicated or modified pack");
        const ROAD_PACK_FORMAT s = RoadPackFormat(eFormat);
        if (s.bPerChannel && bScale && eFormat != UF_PCK_FORMAT_F32 &&
            eFormat != UF_PCK_FORMAT_F16F16)
            throw std::runtime_error("a scaled pack to a whole-word integer format");
        UNIFLEX_REGISTER sOld = sDest;
        sOld.u.uSwiz = UFREG_SWIZ_NONE;
        uint32_t auResult[4] = {}, uWrittenRegs = 0, uBit = 0, uReg = 0;
        for (uint32_t u = 0; u < 4; u++)
            auResult[u] = Read(sOld, u, false);
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if (s.aiWidth[uChan] < 0)
                break;
            uint32_t uWidth = (uint32_t)s.aiWidth[uChan];
            if (uBit + uWidth > 32) {
                uReg++;
                uBit = 0;
            }
            if ((sDest.u.byMask >> uChan) & 1) {
                float f = F(Read(psInst->asSrc[0], uChan, true));
                uint32_t uField = RoadPackField(eFormat, uChan, bScale, bTowardsZero, f);
                uint32_t uMask = uWidth == 32 ? ~0u : ((1u << uWidth) - 1) << uBit;
                auResult[uReg] = (auResult[uReg] & ~uMask) | (uField << (uBit & 31) & uMask);
                uWrittenRegs |= 1u << uReg;
            }
            uBit += uWidth;
        }
        UNIFLEX_INPUT_INST sWrite = *psInst;
        sWrite.sDest.u.byMask = (uint8_t)uWrittenRegs;
        WriteResults(sWrite, auResult, false);
    }

    /* UNPACKF32: channel j takes the element its swizzle selects, g; with one element a channel
     * (source 3 is 1) that is the first element of source channel g, otherwise element g mod n of
     * source channel g / n (n elements to a channel in the format). A constant selector moves the
     * constant. */
    void ExecuteUnpack(const UNIFLEX_INPUT_INST *psInst)
    {
        const UNIFLEX_REGISTER &sDest = psInst->sDest, &sSrc = psInst->asSrc[0];
        uint32_t eFormat = PackImmediate(psInst, 1), uPerChannel = PackImmediate(psInst, 3);
        bool bScale = PackImmediate(psInst, 2) == 1;
        if (sDest.byMod != 0 || sDest.eFormat != UF_REGFORMAT_F32 || sSrc.byMod != 0)
            throw std::runtime_error("an unpack with modifiers or into another format than F32");
        const ROAD_PACK_FORMAT s = RoadPackFormat(eFormat);
        UNIFLEX_REGISTER sWhole = sSrc;
        sWhole.u.uSwiz = UFREG_SWIZ_NONE;
        uint32_t auResult[4] = {};
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if (((sDest.u.byMask >> uChan) & 1) == 0)
                continue;
            uint32_t uSel = UFREG_SWIZ_SELECT(sSrc.u.uSwiz, uChan);
            if (uSel >= 4) {
                auResult[uChan] = Read(sSrc, uChan, true);
                continue;
            }
            uint32_t uComp = uPerChannel == 1 ? 0 : uSel % s.uPerRegister;
            uint32_t uWord = Read(sWhole, uPerChannel == 1 ? uSel : uSel / s.uPerRegister, false);
            auResult[uChan] = U(RoadUnpackField(eFormat, uComp, bScale, uWord));
        }
        WriteResults(*psInst, auResult, true);
    }

    /* A varying component the program reads: the runner gives those the iteration list names; a
     * component the compiled program does not iterate reads as an unwritten temporary. */
    uint32_t Varying(const UNIFLEX_REGISTER &s, uint32_t uSel)
    {
        if (s.eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
            throw std::runtime_error("an indexed varying");
        auto it = varyings.find(4 * s.uNum + uSel);
        return it == varyings.end() ? UNSET : it->second;
    }

    static bool IsFloat(UF_REGFORMAT e)
    {
        return e == UF_REGFORMAT_F32 || e == UF_REGFORMAT_F16 || e == UF_REGFORMAT_C10;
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
            uValue = vertexInputs.at((uint32_t)IndexableElement(s, uSel));
        else if (s.eType == UFREG_TYPE_VARYING)
            uValue = Varying(s, uSel);
        else if (s.eType == UFREG_TYPE_IMMEDIATE)
            uValue = s.uNum;
        else if (s.eType == UFREG_TYPE_CONST) {
            if (s.eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
                throw std::runtime_error("an indexed constant");
            auto it = Memory().constants.find((uint64_t)s.uArrayTag << 32 | (s.uNum * 4 + uSel));
            uValue = it == Memory().constants.end() ? 0 : it->second;
        } else if (s.eType == UFREG_TYPE_LOCAL) {
            auto it = Memory().local.find(IndexableElement(s, uSel));
            if (it == Memory().local.end())
                throw std::runtime_error("a read of unwritten local memory");
            uValue = it->second;
        } else if (s.eType == UFREG_TYPE_INDEXABLETEMP) {
            auto it = indexable.find(IndexableElement(s, uSel));
            uValue = it == indexable.end() ? UNSET : it->second;
        } else if (s.eType == UFREG_TYPE_HW_CONST)
            uValue = U(afHw[s.uNum]);
        else if (s.eType == UFREG_TYPE_PREDICATE)
            uValue = preds.at(s.uNum * 4 + uSel) ? 0xFFFFFFFFu : 0;
        else if (s.eType == UFREG_TYPE_MISC && s.uNum == MISC_LANE)
            uValue = uLane;
        else if (s.eType == UFREG_TYPE_PSOUTPUT && s.eRelativeIndex == UFREG_RELATIVEINDEX_NONE)
            uValue = PixelOutput(4 * s.uNum + uSel);
        else if (s.eType == UFREG_TYPE_MISC && s.uNum == MISC_TESS_COORD)
            uValue = uSel < 3 ? tessCoord[uSel] : 0;
        else if (s.eType == UFREG_TYPE_MISC && specialInputs.count(s.uNum) != 0)
            uValue = specialInputs.at(s.uNum);
        else if (s.eType == UFREG_TYPE_PATCHCONSTANT &&
                 s.eRelativeIndex == UFREG_RELATIVEINDEX_NONE)
            uValue =
                patchConstants.count(4 * s.uNum + uSel) ? patchConstants[4 * s.uNum + uSel] : UNSET;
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

    /* DIV at a channel: of floats (which the hardware computes through a reciprocal, within some
     * units in the last place), or of 32-bit integers truncated towards zero, signed for an I32
     * destination. A division of an integer by 0, or of the least signed one by -1, stops the
     * run: what it gives is not written down. */
    uint32_t Quotient(const UNIFLEX_INPUT_INST *psInst, uint32_t uChan, bool bFloat)
    {
        if (bFloat) {
            bApproximate = true;
            return U(F(Read(psInst->asSrc[0], uChan, true)) /
                     F(Read(psInst->asSrc[1], uChan, true)));
        }
        uint32_t a = Read(psInst->asSrc[0], uChan, false), b = Read(psInst->asSrc[1], uChan, false);
        bool bSigned = psInst->sDest.eFormat == UF_REGFORMAT_I32;
        if (b == 0 || (bSigned && a == 0x80000000u && b == 0xFFFFFFFFu))
            throw std::runtime_error(
                "an integer division the interpreter does not know the result of");
        return bSigned ? (uint32_t)((int32_t)a / (int32_t)b) : a / b;
    }

    static bool IsInteger32(UF_REGFORMAT e)
    {
        return e == UF_REGFORMAT_I32 || e == UF_REGFORMAT_U32;
    }

    /* Whether a MOV or MOV_RTE converts between a 32-bit integer and a float (its source's and
     * destination's formats). */
    static bool IsMoveConversion(const UNIFLEX_INPUT_INST *psInst)
    {
        UF_REGFORMAT eFrom = psInst->asSrc[0].eFormat, eTo = psInst->sDest.eFormat;
        return (psInst->eOpCode == UFOP_MOV || psInst->eOpCode == UFOP_MOV_RTE) &&
               ((IsInteger32(eFrom) && eTo == UF_REGFORMAT_F32) ||
                (eFrom == UF_REGFORMAT_F32 && IsInteger32(eTo)));
    }

    /* A converting move's value at a channel: MOV rounds towards zero, MOV_RTE to nearest even,
     * both ways. */
    uint32_t MovedValue(const UNIFLEX_INPUT_INST *psInst, uint32_t uChan)
    {
        const UNIFLEX_REGISTER &sSrc = psInst->asSrc[0];
        if (!IsMoveConversion(psInst))
            throw std::runtime_error("a conversion between these formats");
        bool bTowardsZero = psInst->eOpCode == UFOP_MOV;
        if (sSrc.eFormat == UF_REGFORMAT_F32)
            return ConvertFloatToInteger(Read(sSrc, uChan, true),
                                         psInst->sDest.eFormat == UF_REGFORMAT_I32, bTowardsZero);
        return ConvertIntegerToFloat(Read(sSrc, uChan, false), sSrc.eFormat == UF_REGFORMAT_I32,
                                     bTowardsZero);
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

    /* A bit field of uCount bits from bit uOffset, extended by its sign for a signed one: a
     * field reaching bit 31 is a plain shift, one of no bits is 0. */
    static uint32_t FieldExtract(uint32_t uValue, uint32_t uOffset, uint32_t uCount, bool bSigned)
    {
        if (uCount == 0)
            return 0;
        uint32_t uEnd = uOffset + uCount;
        if (uEnd >= 32) {
            uint32_t uShift = std::min(uOffset, 31u);
            return bSigned ? (uint32_t)((int32_t)uValue >> uShift) : uValue >> uShift;
        }
        uint32_t uUp = uValue << (32 - uEnd);
        return bSigned ? (uint32_t)((int32_t)uUp >> (32 - uCount)) : uUp >> (32 - uCount);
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
        if (sDest.eFormat == UF_REGFORMAT_F16 && psInst->eOpCode != UFOP_MOV)
            bHalfPrecision = true;
        uint32_t auResult[4] = {0, 0, 0, 0};
        /* An instruction that writes no channel still has to be one the interpreter knows. */
        uint32_t uMask = sDest.u.byMask != 0 ? sDest.u.byMask : 1u;
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((uMask & (1u << uChan)) == 0)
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
            case UFOP_MOV:
                r = IsMoveConversion(psInst) ? MovedValue(psInst, uChan) : A(0);
                break;
            case UFOP_MOV_RTE:
                r = MovedValue(psInst, uChan);
                break;
            case UFOP_DIV:
                r = Quotient(psInst, uChan, bFloat);
                break;
            case UFOP_ADD: r = bFloat ? U(Af(0) + Af(1)) : A(0) + A(1); break;
            case UFOP_MUL: r = bFloat ? U(Af(0) * Af(1)) : A(0) * A(1); break;
            case UFOP_MAD: r = bFloat ? U(Af(0) * Af(1) + Af(2)) : A(0) * A(1) + A(2); break;
            case UFOP_SUB:
                r = bFloat ? U(Af(0) - Af(1)) : A(0) - A(1);
                break;
            case UFOP_RECIP:
                r = U(1.0f / Af(0));
                bApproximate = true;
                break;
            case UFOP_RSQRT:
                r = U(1.0f / std::sqrt(Af(0)));
                bApproximate = true;
                break;
            case UFOP_SQRT:
                r = U(std::sqrt(Af(0)));
                bApproximate = true;
                break;
            case UFOP_SIN: /* of radians */
                r = U(std::sin(Af(0)));
                bApproximate = true;
                break;
            case UFOP_XOR:
                r = A(0) ^ A(1);
                break;
            case UFOP_FLR: r = U(std::floor(Af(0))); break;
            case UFOP_CEIL:
                r = U(std::ceil(Af(0)));
                break;
            case UFOP_TRC:
                r = U(std::trunc(Af(0)));
                break;
            case UFOP_SLT:
                r = U(Af(0) < Af(1) ? 1.0f : 0.0f);
                break;
            case UFOP_SGE:
                r = U(Af(0) >= Af(1) ? 1.0f : 0.0f);
                break;
            case UFOP_RND: /* halves away from zero */
                r = U(std::round(Af(0)));
                break;
            case UFOP_FRC: r = U(Af(0) - std::floor(Af(0))); break;
            case UFOP_MIN:
            case UFOP_MAX: {
                /* Of integers, by the signedness of the first source's format. */
                bool bMin = psInst->eOpCode == UFOP_MIN;
                if (bFloat)
                    r = U(bMin ? std::fmin(Af(0), Af(1)) : std::fmax(Af(0), Af(1)));
                else if (psInst->asSrc[0].eFormat == UF_REGFORMAT_I32)
                    r = (uint32_t)(bMin ? std::min((int32_t)A(0), (int32_t)A(1))
                                        : std::max((int32_t)A(0), (int32_t)A(1)));
                else
                    r = bMin ? std::min(A(0), A(1)) : std::max(A(0), A(1));
                break;
            }
            case UFOP_EXP:
                r = U(std::exp2(Af(0)));
                bApproximate = true;
                break;
            case UFOP_LOG:
                r = U(std::log2(Af(0)));
                bApproximate = true;
                break;
            case UFOP_CMP: r = Af(0) >= 0.0f ? A(1) : A(2); break;
            case UFOP_DOT3:
            case UFOP_DOT4: {
                float f = 0;
                for (uint32_t u = 0; u < (psInst->eOpCode == UFOP_DOT3 ? 3u : 4u); u++)
                    f += F(Read(psInst->asSrc[0], u, true)) * F(Read(psInst->asSrc[1], u, true));
                r = U(f);
                break;
            }
            case UFOP_MOVCBIT: /* source 1 where any bit of source 0 is set, else source 2 */
                r = Read(psInst->asSrc[0], uChan, false) != 0 ? A(1) : A(2);
                break;
            case UFOP_SETBEQ: r = Cmp(2); break;
            case UFOP_SETBGE: r = Cmp(3); break;
            case UFOP_SETBLT: r = Cmp(4); break;
            case UFOP_SETBNE:
                r = Cmp(5);
                break;
            case UFOP_SETBGT:
                r = Cmp(1);
                break;
            case UFOP_SETBLE:
                r = Cmp(6);
                break;
            case UFOP_SHL: r = A(1) >= 32 ? 0 : A(0) << A(1); break;
            case UFOP_SHR: r = A(1) >= 32 ? 0 : A(0) >> A(1); break;
            case UFOP_ASR: r = (uint32_t)((int32_t)A(0) >> (A(1) >= 32 ? 31 : A(1))); break;
            case UFOP_ROL: { /* of the value's own width, by the count modulo that width */
                UF_REGFORMAT eFormat = psInst->asSrc[0].eFormat;
                uint32_t uBits = eFormat == UF_REGFORMAT_U8_UN || eFormat == UF_REGFORMAT_I8_UN ? 8
                                 : eFormat == UF_REGFORMAT_U16 || eFormat == UF_REGFORMAT_I16   ? 16
                                                                                              : 32;
                uint32_t uValue = uBits == 32 ? A(0) : A(0) & ((1u << uBits) - 1);
                uint32_t uCount = A(1) % uBits;
                r = uCount == 0 ? uValue : (uValue << uCount | uValue >> (uBits - uCount));
                if (uBits < 32)
                    r &= (1u << uBits) - 1;
                break;
            }
            case UFOP_AND: r = A(0) & A(1); break;
            case UFOP_OR: r = A(0) | A(1); break;
            case UFOP_NOT: r = ~A(0); break;
            case UFOP_LASTSETBIT: /* the highest set bit, all ones for none */
                r = A(0) == 0 ? UINT32_MAX : 31u - (uint32_t)__builtin_clz(A(0));
                break;
            case UFOP_LASTSETBIT_D3D: /* the leading zeros */
                r = A(0) == 0 ? 32u : (uint32_t)__builtin_clz(A(0));
                break;
            case UFOP_LASTSETBIT_S_D3D: { /* the leading bits equal to the sign, but it */
                uint32_t a = (int32_t)A(0) < 0 ? ~A(0) : A(0);
                r = a == 0 ? 32u : (uint32_t)__builtin_clz(a);
                break;
            }
            case UFOP_FIRSTSETBIT: /* the lowest set bit, all ones for none */
                r = A(0) == 0 ? UINT32_MAX : (uint32_t)__builtin_ctz(A(0));
                break;
            case UFOP_COUNTBITS:
                r = (uint32_t)__builtin_popcount(A(0));
                break;
            case UFOP_BITREV: {
                uint32_t a = A(0);
                r = 0;
                for (uint32_t uBit = 0; uBit < 32; uBit++)
                    r |= ((a >> uBit) & 1u) << (31 - uBit);
                break;
            }
            case UFOP_UBFE_GLSL:
            case UFOP_IBFE_GLSL: /* source 0 bits from the bit source 1 names of source 2 */
                r = FieldExtract(A(2), A(1), A(0), psInst->eOpCode == UFOP_IBFE_GLSL);
                break;
            case UFOP_BFI_GLSL: { /* source 0 bits of source 2 into source 3 at bit source 1 */
                uint32_t uCount = A(0), uOffset = A(1);
                uint32_t uField = uCount >= 32 ? UINT32_MAX : (1u << uCount) - 1;
                uint32_t uMask = uOffset >= 32 ? 0 : uField << uOffset;
                r = (A(3) & ~uMask) | ((uOffset >= 32 ? 0 : A(2) << uOffset) & uMask);
                break;
            }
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
        WriteResults(*psInst, auResult, bFloat);
    }

    /* The results of an instruction into the channels its destination writes, under its
     * predicate. */
    void WriteResults(const UNIFLEX_INPUT_INST &sInst, const uint32_t auResult[4], bool bFloat)
    {
        const UNIFLEX_REGISTER &sDest = sInst.sDest;
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((sDest.u.byMask & (1u << uChan)) == 0 || !Predicated(sInst.uPredicate, uChan))
                continue;
            bNonFinite |= bFloat && !std::isfinite(F(auResult[uChan]));
            if (sDest.eType == UFREG_TYPE_PREDICATE)
                preds[sDest.uNum * 4 + uChan] = auResult[uChan] != 0;
            else if (sDest.eType == UFREG_TYPE_TEMP)
                temps[sDest.uNum * 4 + uChan] = auResult[uChan];
            else if (sDest.eType == UFREG_TYPE_INDEXABLETEMP)
                indexable[IndexableElement(sDest, uChan)] = auResult[uChan];
            else if (sDest.eType == UFREG_TYPE_LOCAL)
                Memory().local[IndexableElement(sDest, uChan)] = auResult[uChan];
            else if (sDest.eType == UFREG_TYPE_VSINPUT)
                vertexInputs[sDest.uNum * 4 + uChan] = auResult[uChan];
            else if (sDest.eType == UFREG_TYPE_OUTPUT || sDest.eType == UFREG_TYPE_PSOUTPUT) {
                uint32_t uOutput =
                    sDest.eType == UFREG_TYPE_OUTPUT ? sDest.uNum + uChan : 4 * sDest.uNum + uChan;
                if (sDest.eType == UFREG_TYPE_PSOUTPUT &&
                    sDest.eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
                    throw std::runtime_error("an indexed pixel output");
                outputs[uOutput] = auResult[uChan];
                outputIsFloat[uOutput] = bFloat;
            } else if (sDest.eType == UFREG_TYPE_PATCHCONSTANT &&
                       sDest.eRelativeIndex == UFREG_RELATIVEINDEX_NONE)
                patchConstants[4 * sDest.uNum + uChan] = auResult[uChan];
            else
                throw std::runtime_error("destination type");
        }
    }
};

#endif /* QLU_TESTS_UNIFLEX_INTERP_H */
