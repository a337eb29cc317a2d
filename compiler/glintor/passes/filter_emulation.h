/*
 * Texture filter emulation choice: each Vulkan sample call chooses at run
 * time, by its image's format and its sampler's min/max flag, between the
 * min/max-filter variant, the filter-emulation variant and the plain call
 * (the pass is FilterEmulationForVulkanPass, pass_wrappers.h).
 */
#ifndef GLINTOR_PASSES_FILTER_EMULATION_H
#define GLINTOR_PASSES_FILTER_EMULATION_H

#include <string>

#include <llvm/ADT/StringRef.h>

namespace llvm
{
class CallInst;
class Type;
} // namespace llvm

/* A copy of the call, not inserted, calling the function named the callee's
 * name followed by the suffix (declared like the callee when missing). */
llvm::CallInst *CloneCallWithSuffixedCallee(llvm::CallInst &call, llvm::StringRef suffix);
/* The parameter code of the type, as built-in names append it. */
std::string MangleTypeSuffix(llvm::Type *type);

#endif /* GLINTOR_PASSES_FILTER_EMULATION_H */
