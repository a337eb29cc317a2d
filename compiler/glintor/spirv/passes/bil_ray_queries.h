/*
 * Ray queries and the numbers of rays (bil_ray_queries.cpp): ray queries
 * kept in Private variables, those a called function sees gathered into
 * one array it indexes, and traces, callables and ray queries numbered.
 * Each pass reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_RAY_QUERIES_H
#define GLINTOR_SPIRV_PASSES_BIL_RAY_QUERIES_H

class BILModule;

bool makeAllRayQueriesPrivate(BILModule *module);
bool mergeAmbiguousRayQueries(BILModule *module);
bool numberRays(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_RAY_QUERIES_H */
