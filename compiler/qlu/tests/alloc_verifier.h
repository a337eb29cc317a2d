/*
 * A check of a finished colouring that does not trust the interference
 * graph it came from: the liveness of every temporary is worked out again
 * from the program's instructions, and no value may share a hardware
 * register with another that is live where it is written (a plain copy may
 * share with its source). Fixed bindings must hold their hardware register,
 * mandatory group links must take consecutive registers, aligned shared
 * groups must start aligned, and every word spill code reaches in scratch
 * memory must lie inside the instance's area in one of its two layouts.
 *
 * The allocation driver calls VerifyColouring through the compile state's
 * colouring seam right before it writes the colours back.
 */
#ifndef QLU_TESTS_ALLOC_VERIFIER_H
#define QLU_TESTS_ALLOC_VERIFIER_H

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"

namespace alloc_verifier {

typedef std::set<uint32_t> TEMP_SET;

/* The temporaries an operand names: one, or every element of an array it indexes. */
inline void OperandTemps(COMPILER_STATE *psState, const ARG &sArg, bool bIndexed, TEMP_SET *psOut)
{
    if (sArg.uType == QLU_REGTYPE_TEMP) {
        psOut->insert(sArg.uNumber);
        return;
    }
    if (sArg.uType != QLU_REGTYPE_REGARRAY || sArg.uNumber >= psState->uNumVecArrayRegs)
        return;
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[sArg.uNumber];
    if (psArray == nullptr || psArray->uRegType != QLU_REGTYPE_TEMP)
        return;
    if (!bIndexed) {
        psOut->insert(psArray->uBaseReg + sArg.uArrayOffset);
        return;
    }
    for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++)
        psOut->insert(psArray->uBaseReg + uReg);
}

/* What an instruction reads, and what it overwrites whole. */
inline void InstUsesAndKills(COMPILER_STATE *psState, const INST *psInst, TEMP_SET *psUses,
                             TEMP_SET *psKills)
{
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        OperandTemps(psState, psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg), psUses);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        bool bIndexed = IsDestIndexed(psState, psInst, uDest);
        const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
        if (psOld != nullptr)
            OperandTemps(psState, *psOld, bIndexed, psUses);
        /* An indexed write leaves the other elements as they were. */
        TEMP_SET &sTo = bIndexed ? *psUses : *psKills;
        OperandTemps(psState, psInst->asDest[uDest], bIndexed, &sTo);
    }
}

inline void CollectBlock(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvUser)
{
    static_cast<std::vector<CODEBLOCK *> *>(pvUser)->push_back(psBlock);
}

class Verifier {
public:
    Verifier(COMPILER_STATE *psStateIn, const REGALLOC_STATE *psRegStateIn)
        : psState(psStateIn), psRegState(psRegStateIn)
    {
    }

    void Run()
    {
        ForEachBlockInSubProgram(psState, nullptr, CollectBlock, &apsBlocks, psRegState->eProgram);
        SolveLiveness();
        for (CODEBLOCK *psBlock : apsBlocks)
            CheckBlock(psBlock);
        CheckFixedAndGroups();
    }

private:
    /* The hardware register a temporary's colour names; false without a colour. */
    bool HwReg(uint32_t uTemp, std::pair<uint32_t, uint32_t> *psOut) const
    {
        uint32_t uNode = psRegState->uTempStart + uTemp;
        if (uNode >= psRegState->uNrRegisters)
            return false;
        COLOUR sColour = psRegState->asNodes[uNode].sColour;
        if (sColour.eType == COLOUR_TYPE_NONE)
            return false;
        ColourToHwReg(psRegState, sColour, &psOut->first, &psOut->second);
        return true;
    }

    TEMP_SET ProgramOutputs()
    {
        TEMP_SET sOut;
        ForEachFixedRegInTree(psState->apsProgram[psRegState->eProgram], [&](FIXED_REG *psFixed) {
            if (psFixed->eLocation != FIXED_REG_LOCATION_OUTPUT ||
                psFixed->uVRegType != QLU_REGTYPE_TEMP)
                return;
            for (uint32_t uReg = 0; uReg < psFixed->uConsecutiveRegsCount; uReg++)
                sOut.insert(psFixed->auVRegNum[uReg]);
        });
        return sOut;
    }

    TEMP_SET BlockEndUses(const CODEBLOCK *psBlock) const
    {
        TEMP_SET sUses;
        if (psBlock->eType == CBTYPE_SWITCH)
            OperandTemps(psState, psBlock->u.sSwitch.sSwitchArg, false, &sUses);
        return sUses;
    }

    /* Live-in of every block, to a fixed point; a block without successors ends with the
     * program's outputs live. */
    void SolveLiveness()
    {
        const TEMP_SET sOutputs = ProgramOutputs();
        for (bool bChanged = true; bChanged;) {
            bChanged = false;
            for (auto it = apsBlocks.rbegin(); it != apsBlocks.rend(); ++it) {
                CODEBLOCK *psBlock = *it;
                TEMP_SET sLive = LiveOut(psBlock, sOutputs);
                for (INST *psInst = GetLastInst(psBlock); psInst != nullptr;
                     psInst = GetPrevInst(psInst))
                    Step(psInst, &sLive);
                if (sLive != asLiveIn[psBlock]) {
                    asLiveIn[psBlock] = sLive;
                    bChanged = true;
                }
            }
        }
        sProgramOutputs = sOutputs;
    }

    TEMP_SET LiveOut(const CODEBLOCK *psBlock, const TEMP_SET &sOutputs)
    {
        TEMP_SET sLive = BlockEndUses(psBlock);
        if (psBlock->uNumSuccs == 0)
            sLive.insert(sOutputs.begin(), sOutputs.end());
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            const TEMP_SET &sIn = asLiveIn[psBlock->asSuccs[uSucc].psDest];
            sLive.insert(sIn.begin(), sIn.end());
        }
        return sLive;
    }

    void Step(const INST *psInst, TEMP_SET *psLive)
    {
        TEMP_SET sUses, sKills;
        InstUsesAndKills(psState, psInst, &sUses, &sKills);
        for (uint32_t uKill : sKills)
            psLive->erase(uKill);
        psLive->insert(sUses.begin(), sUses.end());
    }

    /* Every value an instruction writes against everything live after it. */
    void CheckBlock(CODEBLOCK *psBlock)
    {
        TEMP_SET sLive = LiveOut(psBlock, sProgramOutputs);
        for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
            TEMP_SET sUses, sWritten;
            InstUsesAndKills(psState, psInst, &sUses, &sWritten);
            uint32_t uCopied = QLU_UNDEF;
            if (psInst->eOpcode == IMOV && psInst->asArg[0].uType == QLU_REGTYPE_TEMP &&
                !IsEffectivePredicate(psInst))
                uCopied = psInst->asArg[0].uNumber;
            for (uint32_t uDest : sWritten) {
                std::pair<uint32_t, uint32_t> sDest;
                if (!HwReg(uDest, &sDest))
                    continue;
                for (uint32_t uOther : sLive) {
                    std::pair<uint32_t, uint32_t> sOther;
                    if (uOther == uDest || uOther == uCopied || !HwReg(uOther, &sOther))
                        continue;
                    EXPECT_NE(sDest, sOther)
                        << "temporaries " << uDest << " (written by opcode " << psInst->eOpcode
                        << ") and " << uOther << " (live there) share register " << sDest.first
                        << ":" << sDest.second;
                }
                for (uint32_t uOtherDest : sWritten) {
                    std::pair<uint32_t, uint32_t> sOther;
                    if (uOtherDest > uDest && HwReg(uOtherDest, &sOther)) {
                        EXPECT_NE(sDest, sOther) << "two results of one instruction share "
                                                 << sDest.first << ":" << sDest.second;
                    }
                }
            }
            Step(psInst, &sLive);
        }
    }

    void CheckFixedAndGroups()
    {
        uint32_t uTemps = psRegState->uNrRegisters - psRegState->uTempStart;
        for (uint32_t uTemp = 0; uTemp < uTemps; uTemp++) {
            std::pair<uint32_t, uint32_t> sReg;
            if (!HwReg(uTemp, &sReg))
                continue;
            const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTemp);
            if (psGroup == nullptr)
                continue;
            const FIXED_REG *psFixed = psGroup->psFixedReg;
            if (psFixed != nullptr && psFixed->sPReg.uType == sReg.first &&
                psFixed->sPReg.uNumber != QLU_UNDEF) {
                EXPECT_EQ(sReg.second, psFixed->sPReg.uNumber + psGroup->uFixedRegOffset)
                    << "temporary " << uTemp << " left its fixed register";
            }
            std::pair<uint32_t, uint32_t> sNext;
            if (psGroup->psNext != nullptr && psGroup->ePriority == REG_GROUP_PRI_MANDATORY &&
                HwReg(psGroup->psNext->uRegister, &sNext)) {
                EXPECT_EQ(sNext, std::make_pair(sReg.first, sReg.second + 1))
                    << "group member " << psGroup->psNext->uRegister << " does not follow "
                    << uTemp;
            }
            if (psGroup->psPrev == nullptr && sReg.first == QLU_REGTYPE_SHARED) {
                EXPECT_EQ(sReg.second % (1u << psGroup->uSHAlignLog2), 0u)
                    << "group of " << uTemp << " is not aligned";
            }
        }
    }

    COMPILER_STATE *psState;
    const REGALLOC_STATE *psRegState;
    std::vector<CODEBLOCK *> apsBlocks;
    std::map<const CODEBLOCK *, TEMP_SET> asLiveIn;
    TEMP_SET sProgramOutputs;
};

/* The colouring seam's callback. */
inline void VerifyColouring(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState, void *)
{
    Verifier(psState, psRegState).Run();
}

/* Every scratch word the run reached lies in the instance's area: the address, less the
 * scratch base and the core's share, is dword t < uAreaDwords of the block layout (16-byte
 * blocks of every instance in turn) or of the dword layout (one word of every instance in
 * turn). */
inline void ExpectScratchInArea(const std::map<uint64_t, uint32_t> &sMemory, uint64_t uBase,
                                uint32_t uInstance, uint32_t uAreaDwords)
{
    const uint64_t uInstances = 0x4000;
    for (const auto &sWord : sMemory) {
        bool bInArea = false;
        if (sWord.first >= uBase && (sWord.first - uBase) % 4 == 0) {
            uint64_t uOffset = (sWord.first - uBase) / 4;
            /* Block layout: (t mod 4) + (t div 4) * 4 * instances + 4 * instance. */
            if (uOffset >= 4u * uInstance) {
                uint64_t uBlock = uOffset - 4u * uInstance;
                uint64_t uT = (uBlock / (4 * uInstances)) * 4 + uBlock % 4;
                bInArea = bInArea || ((uBlock % (4 * uInstances)) < 4 && uT < uAreaDwords);
            }
            /* Dword layout: t * instances + instance. */
            if (uOffset >= uInstance && (uOffset - uInstance) % uInstances == 0)
                bInArea = bInArea || (uOffset - uInstance) / uInstances < uAreaDwords;
        }
        EXPECT_TRUE(bInArea) << "scratch address 0x" << std::hex << sWord.first
                             << " lies outside the instance's area";
    }
}

} // namespace alloc_verifier

#endif /* QLU_TESTS_ALLOC_VERIFIER_H */
