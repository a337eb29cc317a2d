/*
 * OpenCL kernels read their work-item information from BuiltIn Input
 * variables; rewriteWorkItemBuiltins (bil_work_items.cpp) replaces every
 * read by calls of the OpenCL C work-item function of the same meaning,
 * which the LLVM pipeline's built-in lowering expands. It reports whether
 * it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_WORK_ITEMS_H
#define GLINTOR_SPIRV_PASSES_BIL_WORK_ITEMS_H

#include <string>

class BILModule;
class BILVariable;

bool rewriteWorkItemBuiltins(BILModule *module);
/* Every use of the variable reads a function-local temporary that calls
 * of the named function fill just before the use; false, with the reason
 * in the module's error list, for a use outside a function. */
bool ReplaceWorkItemBuiltIn(BILVariable *variable, const std::string &functionName);

#endif /* GLINTOR_SPIRV_PASSES_BIL_WORK_ITEMS_H */
