/* Support routines of the later phases that the instruction services call. */
#include "instsupport.h"

#include "inst.h"

bool PredicateContains(COMPILER_STATE *, const INST *psInst, const INST *psOther)
{
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
        return true;
    return EqualPredicates(psInst, psOther);
}
