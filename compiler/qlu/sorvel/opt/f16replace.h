/*
 * F16 replacement sets: 32-bit temporaries that only need half precision,
 * gathered so that two of them can share one register, one per half. A
 * caller fills a set with candidates and fixed pairings; the set is all or
 * nothing.
 */
#ifndef QLU_OPT_F16REPLACE_H
#define QLU_OPT_F16REPLACE_H

#include <map>
#include <set>
#include <vector>

#include "inst.h"
#include "ir/insttab.h"
#include "opt/floathw.h"
#include "opt/optpasses.h"
#include "opt/regpack.h"

/* The only element of an F32 value. */
#define F32_ELEMENT_SELECT 0u
#define F16_OTHER_ELEMENT(uElement) (1u - (uElement))
/* Half not chosen yet. */
#define VF16_ANY_ELEMENT (-2)

typedef struct _F16_REPLACEMENT F16_REPLACEMENT;
typedef struct _VF16_LINKED_SET VF16_LINKED_SET;

typedef struct _F16_REPLACE_REG {
    /* The definition is the caller's business: neither examined nor converted. */
    bool bIgnoreDef;
    ARG sReg;
    INST *psDefInst;
    uint32_t uDefDestIdx;
    /* What the register holds now: FLOAT_FMT_F32 (element F32_ELEMENT_SELECT) or one F16 half. */
    uint32_t eOriginalFormat;
    uint32_t uOriginalElement;
    F16_REPLACEMENT *psReplace;
    /* The half it will occupy, VF16_ANY_ELEMENT until chosen. */
    int32_t uReplaceElement;
    struct {
        struct _F16_REPLACE_REG *psPrev, *psNext;
    } sWorkListEntry;
    bool bInWorkList;
    /* The new temporary; QLU_REGTYPE_DUMMY until one is given. */
    ARG sReplaceArg;
    /* One extra shared register is reserved for it. */
    bool bReservedSharedRegister;
    /* Its place in its replacement's mask chain: psPrev is defined later, psNext earlier. */
    struct {
        struct _F16_REPLACE_REG *psPrev, *psNext;
        bool bInChain;
        /* What supplies the other half when the definition becomes a partial write. */
        const ARG *psPartialArg;
        ARG sPartialImmediate;
    } sMaskChainListEntry;
    VF16_LINKED_SET *psLinkedElement;
    struct {
        struct _F16_REPLACE_REG *psPrev, *psNext;
    } sLinkedEntry;
} F16_REPLACE_REG;

struct _F16_REPLACEMENT {
    struct {
        F16_REPLACEMENT *psPrev, *psNext;
    } sListEntry;
    /* A definition writes only its own half and must keep the other. */
    bool bNeedPartial;
    uint32_t uUsedCount;
    /* In the order they joined; their halves are in their uReplaceElement. */
    F16_REPLACE_REG *apsSourceRegs[F16_PER_REGISTER];
    /* From the definition dominated by all others (head) back to the dominating one. */
    struct {
        F16_REPLACE_REG *psHead, *psTail;
    } sMaskChainList;
    /* Which of apsSourceRegs is defined last: its sReplaceArg names the packed value. */
    uint32_t uLastDefIdx;
    F16_REPLACEMENT *psMaskChainHead;
};

/* Registers that must end up in the same half, none of them fixed yet. */
struct _VF16_LINKED_SET {
    F16_REPLACE_REG *psHead, *psTail;
    struct {
        VF16_LINKED_SET *psPrev, *psNext;
    } sListEntry;
};

struct _F16_REPLACE_SET {
    struct {
        F16_REPLACE_REG *psHead, *psTail;
    } sWorkList;
    /* Temporary number to its F16_REPLACE_REG. */
    RBTREE *psRegMap;
    struct {
        F16_REPLACEMENT *psHead, *psTail;
    } sReplacements;
    struct {
        VF16_LINKED_SET *psHead, *psTail;
    } sLinkedSets;
    void *pvCallerData;
    /* Full-precision definitions are only shortened where every use accepts a half. */
    LOWP_USES *psLowpUses;
    /* Extra shared registers for values the secondary program hands over. */
    SHADD_SET sExtraSH;
    /* The records in the order the apply examined them. */
    std::vector<F16_REPLACE_REG *> *pasExamined;
    /* The instructions to rewrite, in the order they were queued, and the same as a set. */
    std::vector<INST *> *papsConvertInsts;
    std::set<const INST *> *psConvertIds;
    /* Where the merge of two iterations goes, found by the check: instruction to the one it
     * goes before. */
    std::map<const INST *, INST *> *psInsertPoints;
    /* Instructions a rewrite merged into another (a few at most); freed once every rewrite is
     * done. */
    std::vector<INST *> *papsKilled;
};

inline bool F16Replace_IsConstantArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE || psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT;
}
/* The old value a partial write of destination uDest keeps, or none. */
inline const ARG *F16Replace_PartialWriteSource(const INST *psInst, uint32_t uDest)
{
    if (psInst->apsOldDest == NULL || uDest >= psInst->uDestCount)
        return NULL;
    return psInst->apsOldDest[uDest];
}
inline bool F16Replace_IsPredicated(const INST *psInst)
{
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psInst, &uPred, &bNegate);
    return uPred != QLU_UNDEF;
}
inline uint32_t F16Replace_InstType(const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType;
}

void F16Replace_InitSet(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, void *pvCallerData,
                        LOWP_USES *psLowpUses);
void F16Replace_DeinitSet(COMPILER_STATE *psState, F16_REPLACE_SET *psSet);
/* The set's record of a temporary, or none. */
F16_REPLACE_REG *F16Replace_LookupArg(F16_REPLACE_SET *psSet, const ARG *psArg);
/* Whether a temporary is a register of the set; gives its replacement and its half (-1 when
 * not a register of the set). Either output may be absent. */
bool F16Replace_LookupArg(F16_REPLACE_SET *psSet, const ARG *psArg, ARG *psOutArg,
                          int32_t *puOutElement);
/* Source uSrc reads its replacement when it is a register of the set, giving its half (-1 when
 * it is not). */
bool F16Replace_ReplaceSrc(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                           uint32_t uSrc, int32_t *puOutElement);
/* The register that shares psReg's replacement as the other half, when there is one. */
bool F16Replace_GetOtherReg(COMPILER_STATE *psState, const F16_REPLACE_REG *psReg,
                            F16_REPLACE_REG **ppsOtherReg);
/* Empties an instruction of one destination whose work another instruction took over, so that
 * dead-code removal takes it away. */
void F16Replace_RetireInst(COMPILER_STATE *psState, INST *psInst);
/* Every byte of destination 0 is read later: when the instruction writes its whole register
 * (bFullWrite), or when the next definition of psDestReg's chain (the one after it) keeps the
 * other half of it by a partial write. */
void F16Replace_MarkDestFullyLive(COMPILER_STATE *psState, INST *psInst,
                                  const F16_REPLACE_REG *psDestReg, bool bFullWrite);

F16_REPLACE_REG *F16Replace_NewReg(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                   const ARG *psArg, uint32_t eFormat, uint32_t uElement);
F16_REPLACEMENT *F16Replace_NewReplacement(COMPILER_STATE *psState, F16_REPLACE_SET *psSet);
F16_REPLACE_REG *F16Replace_GetOrAddReg(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                        const ARG *psArg, uint32_t eFormat, uint32_t uElement,
                                        int32_t uReplaceElement);
bool F16Replace_AddArg(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *psArg,
                       uint32_t eFormat, uint32_t uElement, int32_t uReplaceElement);
bool F16Replace_AddRegisterPair(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                const ARG *psLowArg, const ARG *psHighArg, uint32_t eLowFormat,
                                uint32_t uLowElement, uint32_t eHighFormat, uint32_t uHighElement,
                                bool bSingle);
bool F16Replace_AddRegisterPairs(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *asArgs,
                                 uint32_t uCount, bool bSingle);
/* Requires the two registers to end up in the same half. */
bool VF16_LinkedSet_Link(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *psFirstArg,
                         const ARG *psSecondArg);
void VF16_LinkedSet_SetElement(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                               int32_t *puReplaceElement, VF16_LINKED_SET **ppsLinkedSet,
                               uint32_t uElement);
/* The half-precision bits of an immediate read as eFormat/uElement; false when not one. */
bool F16Replace_GetImmediateF16(COMPILER_STATE *psState, const ARG *psArg, uint32_t eFormat,
                                uint32_t uElement, uint32_t *puValue);
bool F16Replace_GetSrcReplacement(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *psArg,
                                  uint32_t eFormat, uint32_t uElement, bool bAllowF32Immediate,
                                  bool bDuplicate, uint32_t uShiftElement, ARG *psOutArg,
                                  int32_t *puOutElement);
/* Whether the F16 results of psKeepInst and psChangeInst can be the low and high halves of one
 * register (bCheckOnly), or makes them so, naming the pair psReplaceArg when given. */
bool F16Replace_ReplaceIterationPair(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                     INST *psKeepInst, INST *psChangeInst, bool bCheckOnly,
                                     const ARG *psReplaceArg);
/* Proves the whole set replaceable or refuses it; without bCheckOnly, a proven set is
 * rewritten. A refusal leaves the program as it was. */
bool F16Replace_Apply(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, bool bCheckOnly);
void F16Replace_AddConvertInst(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst);
/* One queued instruction: whether it can read and write the halves (bCheckOnly), or makes it so. */
bool F16Replace_ReplaceInst(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                            bool bCheckOnly);
/* Takes an instruction out of the program once the rewrite no longer looks at it. */
void F16Replace_KillInst(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst);

/* Replaces the coordinates of a sampling instruction by their packed pairs asPairArgs
 * ((coordinate count + 1) / 2 of them; none for a sample without coordinates): the data
 * sources after the coordinates move down and the instruction reads packed coordinates. */
void F16Replace_PackSmpCoordinates(COMPILER_STATE *psState, INST *psInst, const ARG *asPairArgs);

#endif /* QLU_OPT_F16REPLACE_H */
