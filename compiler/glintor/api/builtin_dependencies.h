/*
 * The built-in dependency map of the SPIR-V front end: for a SPIR-V BuiltIn
 * that the hardware does not supply directly, the BuiltIns it is computed
 * from. Built once, when the library is loaded, and only read afterwards.
 */
#ifndef GLINTOR_API_BUILTIN_DEPENDENCIES_H
#define GLINTOR_API_BUILTIN_DEPENDENCIES_H

#include <cstdint>
#include <map>
#include <vector>

/* BuiltIn to the BuiltIns it needs, in the order they are set up. */
using BILBuiltInDependencyMap = std::map<int32_t, std::vector<int32_t>>;

const BILBuiltInDependencyMap &BuiltInDependencyMap();

#endif /* GLINTOR_API_BUILTIN_DEPENDENCIES_H */
