/*
 * The used parts of the uniform blocks, as the hardware compile describes
 * them to the back end: each list is range 0 (the whole used extent)
 * followed by the used parts; a limit on the number of ranges the back end
 * takes over all buffers decides how far neighbouring parts are merged.
 */
#ifndef GLINTOR_API_CONSTANT_RANGES_H
#define GLINTOR_API_CONSTANT_RANGES_H

#include <cstdint>
#include <vector>

struct GLSLRangeList;

/* Sorts and merges the parts of every list (in place: a list only
 * shrinks), closes the smallest gaps while more than i32Limit ranges
 * remain, applies the coverage rules, and drops range 0 from every list
 * that keeps parts. */
void OptimiseConstantRanges(const std::vector<GLSLRangeList *> &apsLists, int32_t i32Limit);

#endif /* GLINTOR_API_CONSTANT_RANGES_H */
