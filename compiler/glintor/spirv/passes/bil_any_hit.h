/*
 * How an any-hit shader ends its work on a candidate hit
 * (bil_any_hit.cpp): the standalone transform of an any-hit shader, and
 * the two steps it shares with the lowering of an intersection shader that
 * calls its any-hit shader as a function.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_ANY_HIT_H
#define GLINTOR_SPIRV_PASSES_BIL_ANY_HIT_H

#include <set>
#include <vector>

#include "spirv/bil_module.h"

class BILFunction;
class BILInstruction;
class BILModule;
class BILVariable;

bool standaloneAnyHitTransform(BILModule *module);

/* Stores true into the flag where the candidate is ignored, and makes every
 * call of a function that may ignore it (within the filter; an empty filter
 * admits every function) return at once when the flag is set. */
void PropagateIgnoredHit(BILModule *module, const std::set<BILFunction *, BILNodeBySerial> &filter, BILVariable *flag);
/* Ends the block of each ignore instruction: the ignore call and an
 * unreachable end in an any-hit shader, a return elsewhere. The ignore
 * instructions go to the erase list. */
void LowerIgnoreIntersections(BILModule *module, std::vector<BILInstruction *> &erase);

#endif /* GLINTOR_SPIRV_PASSES_BIL_ANY_HIT_H */
