/*
 * The debug side of inlining. A function's entry is cloned twice over its
 * life: once, at its first inlining, into an abstract instance (the entry
 * itself, keeping what every instance shares) and a concrete clone for the
 * code left out of line; then, per inlined call, the concrete clone is
 * copied into an inlined-subroutine entry under the call's scope. The
 * variables below a copied entry are copied with it, each definition of the
 * old variable gets one of the new, and the inlined code's scopes and
 * definition sets are re-pointed at the copies through the two maps.
 */
#include "dwarf/dbginline.h"

#include <string.h>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "dwarf/dbginfo.h"
#include "dwarf/tarnikdwarf.h"
#include "inst.h"
#include "ir/insttab.h"
#include "ir/srcposition.h"
#include "pool.h"

namespace {

SRC_DEF_SET_ENTRY *EntryOf(QLU_LIST_ENTRY *psLink)
{
    return QLU_CONTAINER_OF(psLink, SRC_DEF_SET_ENTRY, sLink);
}

bool IsTracked(const DEBUG_STATE *psDebug, const SRC_VARIABLE *psVariable)
{
    return psVariable->sTrackedLink.psPrev != NULL || psDebug->psTrackedHead == psVariable;
}

bool IsBelow(const DWARF_DIE *psDIE, const DWARF_DIE *psAncestor)
{
    for (; psDIE != NULL; psDIE = psDIE->psParent)
        if (psDIE->psParent == psAncestor)
            return true;
    return false;
}

void *MapImage(RBTREE *psMap, const void *pvKey)
{
    const DEBUG_MAP_ELEMENT *psElement = pvKey != NULL ? FindMapElement(psMap, pvKey) : NULL;
    return psElement != NULL ? psElement->pvValue : NULL;
}

void ResolveElement(void *pvMap, void *pvElement)
{
    ResolveMapChain(static_cast<RBTREE *>(pvMap), static_cast<DEBUG_MAP_ELEMENT *>(pvElement));
}

void ResolveMapChains(RBTREE *psMap)
{
    RBTree_ForEach(psMap, ResolveElement, psMap);
}

void RemapCfgDebugData(COMPILER_STATE *psState, CFG *psCfg, uint32_t uFirstBlock, RBTREE *psDIEMap,
                       RBTREE *psDefMap)
{
    for (uint32_t uBlock = uFirstBlock; uBlock < psCfg->uNumBlocks; uBlock++)
        RemapBlockDebugData(psState, psCfg->apsAllBlocks[uBlock], psDIEMap, psDefMap);
}

/* The function's first inlining: its entry becomes the abstract instance and a concrete clone
 * under the same scope describes the code that stays out of line, which the function's blocks
 * and variables now refer to. */
void MakeAbstractInstance(COMPILER_STATE *psState, SRC_FUNCTION *psSrcFunc, FUNC *psCallee,
                          CFG *psCaller, uint32_t uFirstBlock)
{
    DWARF_PRODUCER *psProducer = DebugState(psState)->psProducer;
    DWARF_DIE *psAbstract = static_cast<DWARF_DIE *>(psSrcFunc->psOutOfLineInstance);
    RBTREE *psMap = CreateDebugMap(psState);
    DWARF_DIE *psConcrete = CloneDIETree(psProducer, psAbstract, true, psMap);
    QLU_ASSERT(psState, psConcrete != NULL);
    DWARF_DIE *psScope = psAbstract->psParent != NULL
                             ? psAbstract->psParent
                             : static_cast<DWARF_DIE *>(psSrcFunc->psScope);
    QLU_ASSERT(psState, psScope != NULL);
    DwarfAddChild(psScope, psConcrete);
    psSrcFunc->psAbstractInstance = psAbstract;
    psSrcFunc->psOutOfLineInstance = psConcrete;
    ResolveMapChains(psMap);
    CloneInlinedVariables(psState, psMap, NULL);
    RemapCfgDebugData(psState, &psCallee->sCfg, 0, psMap, NULL);
    RemapCfgDebugData(psState, psCaller, uFirstBlock, psMap, NULL);
    RBTree_Destroy(psState, psMap);
}

/* DW_AT_inline of the abstract instance: not inlined (0) becomes inlined (1), declared not
 * inlined (2) becomes declared inlined (3). */
void MarkInlined(COMPILER_STATE *psState, DWARF_DIE *psAbstract)
{
    DWARF_PRODUCER *psProducer = DebugState(psState)->psProducer;
    DWARF_ATTR *psInline = DwarfFindAttribute(psAbstract, DW_AT_inline);
    if (psInline == NULL) {
        psInline = DwarfNewUDataAttribute(psProducer, DW_AT_inline, 0);
        DwarfAddAttribute(psAbstract, psInline);
    }
    if (psInline->eForm != DW_FORM_udata)
        QLU_ABORT(psState, UF_ERR_GENERIC, "A function's debug inline attribute is not a number.");
    if (psInline->sValue.uConstant == 0)
        psInline->sValue.uConstant = 1;
    else if (psInline->sValue.uConstant == 2)
        psInline->sValue.uConstant = 3;
}

} // namespace

DWARF_ATTR *FindInheritedAttribute(const DWARF_DIE *psDIE, uint32_t uAttribute)
{
    for (uint32_t uDepth = 0; psDIE != NULL && uDepth < 16; uDepth++) {
        DWARF_ATTR *psAttr = DwarfFindAttribute(psDIE, uAttribute);
        if (psAttr != NULL)
            return psAttr;
        const DWARF_ATTR *psOrigin = DwarfFindAttribute(psDIE, DW_AT_abstract_origin);
        psDIE = psOrigin != NULL && psOrigin->eForm == DW_FORM_ref_udata ? psOrigin->sValue.psDIE
                                                                         : NULL;
    }
    return NULL;
}

void CopySrcDefSetToNewInst(COMPILER_STATE *psState, INST *psToInst, uint32_t uToDestIdx,
                            const SRC_DEF_SET *psList, SRC_FUNCTION *psSrcFunc)
{
    if (psState->psDwarfState == NULL)
        return;
    QLU_ASSERT(psState, ListIsEmpty(&psToInst->apsDestDbgData[uToDestIdx]));
    /* A function the compiler made has no source function and owns no variable. */
    const DWARF_DIE *psOwner =
        psSrcFunc != NULL ? static_cast<const DWARF_DIE *>(psSrcFunc->psOutOfLineInstance) : NULL;
    SRC_DEF_SET *psTo = &psToInst->apsDestDbgData[uToDestIdx];
    for (QLU_LIST_ENTRY *psLink = psList->psHead; psLink != NULL; psLink = psLink->psNext) {
        SRC_DEF *psDef = EntryOf(psLink)->psSrcDef;
        SRC_VARIABLE *psVariable = psDef->psVariable;
        /* The callee's own variables are remapped with its inlined copy; another function's
         * definition flowing in gets one of its own at the same place. */
        if (psOwner == NULL || !IsBelow(static_cast<const DWARF_DIE *>(psVariable->psDIE), psOwner))
            psDef = NewSrcDef(psState, &psDef->sSrcPosition, psVariable, psDef->uField);
        AddSrcDefToSet(psState, psTo, psDef);
    }
}

void RemapBlockDebugData(COMPILER_STATE *psState, CODEBLOCK *psBlock, RBTREE *psDIEMap,
                         RBTREE *psDefMap)
{
    if ((psBlock->uFlags & QLU_CODEBLOCK_SUBCFG) != 0 && psBlock->psSubCfg != NULL)
        RemapCfgDebugData(psState, psBlock->psSubCfg, 0, psDIEMap, psDefMap);
    void *pvBlockScope = MapImage(psDIEMap, psBlock->sDebugPos.pvFile);
    if (pvBlockScope != NULL)
        psBlock->sDebugPos.pvFile = pvBlockScope;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        void *pvScope = MapImage(psDIEMap, psInst->sSrcPosition.psDebugScope);
        if (pvScope != NULL)
            psInst->sSrcPosition.psDebugScope = pvScope;
        if (psDefMap == NULL)
            continue;
        if (psInst->apsDestDbgData != NULL)
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                RemapSrcDefSet(psState, psDefMap, &psInst->apsDestDbgData[uDest], false);
        if (g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_LDST && psInst->u.psLdSt != NULL) {
            SRC_DEF_SET *asSets;
            uint32_t uFirstWord;
            uint32_t uWords = GetLdStWordSets(psInst->u.psLdSt, &asSets, &uFirstWord);
            for (uint32_t uWord = 0; uWord < uWords; uWord++)
                RemapSrcDefSet(psState, psDefMap, &asSets[uWord], false);
        }
    }
}

void CloneInlinedVariables(COMPILER_STATE *psState, RBTREE *psDIEMap, RBTREE *psDefMap)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    /* Copies join the end of the list; only the variables there were before are looked at. */
    SRC_VARIABLE *psLast = psDebug->psVariableTail;
    for (SRC_VARIABLE *psOld = psDebug->psVariableHead; psOld != NULL;
         psOld = psOld == psLast ? NULL : psOld->sListLink.psNext) {
        void *pvImage = MapImage(psDIEMap, psOld->psDIE);
        if (pvImage == NULL)
            continue;
        QLU_ASSERT(psState, psOld->asCurrentLocation == NULL);
        if (psDefMap == NULL) {
            psOld->psDIE = pvImage;
            continue;
        }
        SRC_VARIABLE *psNew = NewSrcVariable(psState, pvImage, psOld->uNumFields);
        psNew->bOnlyFirstField = psOld->bOnlyFirstField;
        if (psOld->asEntryLocation != NULL)
            memcpy(psNew->asEntryLocation, psOld->asEntryLocation,
                   psOld->uNumFields * sizeof(QLU_LOCATION));
        if (psOld->psBaseLocation != NULL) {
            psNew->psBaseLocation =
                static_cast<QLU_LOCATION *>(PoolAlloc(psState, (uint32_t)sizeof(QLU_LOCATION)));
            *psNew->psBaseLocation = *psOld->psBaseLocation;
        }
        for (SRC_DEF *psDef = psOld->psDefHead; psDef != NULL;
             psDef = psDef->sVariableLink.psNext) {
            DEBUG_MAP_ELEMENT sElement = {
                psDef, NewSrcDef(psState, &psDef->sSrcPosition, psNew, psDef->uField)};
            RBTree_Insert(psState, psDefMap, &sElement);
        }
        if (IsTracked(psDebug, psOld))
            IntrusiveListAppend(psDebug->psTrackedHead, psDebug->psTrackedTail, psNew,
                                &SRC_VARIABLE::sTrackedLink);
    }
}

void DescribeInlinedCall(COMPILER_STATE *psState, FUNC *psCallee, INST *psCall, CFG *psCaller,
                         uint32_t uFirstBlock)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    /* A function the compiler made (a texture filter, say) or one a unit describes no entry for
     * has nothing to copy: its code keeps the scopes it has. */
    SRC_FUNCTION *psSrcFunc = FindSrcFunction(psState, psCallee);
    if (psSrcFunc == NULL || psSrcFunc->psOutOfLineInstance == NULL)
        return;
    if (psSrcFunc->psAbstractInstance == NULL)
        MakeAbstractInstance(psState, psSrcFunc, psCallee, psCaller, uFirstBlock);
    MarkInlined(psState, static_cast<DWARF_DIE *>(psSrcFunc->psAbstractInstance));

    RBTREE *psDIEMap = CreateDebugMap(psState);
    DWARF_DIE *psCopy = CloneDIETree(
        psProducer, static_cast<DWARF_DIE *>(psSrcFunc->psOutOfLineInstance), false, psDIEMap);
    QLU_ASSERT(psState, psCopy != NULL);
    psCopy->uTag = DW_TAG_inlined_subroutine;

    SRC_FUNCTION *psCallerSrc = FindSrcFunction(psState, psCaller->psFunc);
    DWARF_DIE *psCallerDIE =
        psCallerSrc != NULL ? static_cast<DWARF_DIE *>(psCallerSrc->psOutOfLineInstance) : NULL;
    if (!IsUndefinedSrcPosition(&psCall->sSrcPosition) &&
        !IsInternalSrcPosition(&psCall->sSrcPosition))
        DwarfAddAttribute(psCopy, DwarfNewUDataAttribute(psProducer, DW_AT_call_line,
                                                         psCall->sSrcPosition.uLine));
    const DWARF_ATTR *psFile = FindInheritedAttribute(psCallerDIE, DW_AT_decl_file);
    if (psFile != NULL) {
        if (psFile->eForm != DW_FORM_udata)
            QLU_ABORT(psState, UF_ERR_GENERIC, "A function's debug file is not a file number.");
        DwarfAddAttribute(
            psCopy, DwarfNewUDataAttribute(psProducer, DW_AT_call_file, psFile->sValue.uConstant));
    }
    DWARF_DIE *psScope = static_cast<DWARF_DIE *>(psCall->sSrcPosition.psDebugScope);
    if (psScope == NULL)
        psScope = psCallerDIE != NULL ? psCallerDIE : psDebug->psEntries->psRoot;
    DwarfAddChild(psScope, psCopy);

    ResolveMapChains(psDIEMap);
    RBTREE *psDefMap = CreateDebugMap(psState);
    CloneInlinedVariables(psState, psDIEMap, psDefMap);
    ResolveMapChains(psDefMap);
    RemapCfgDebugData(psState, psCaller, uFirstBlock, psDIEMap, psDefMap);
    RBTree_Destroy(psState, psDefMap);
    RBTree_Destroy(psState, psDIEMap);
}
