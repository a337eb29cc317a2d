/*
 * LowerCacheConfigAccess: a global load or store built-in call with a
 * constant cache configuration becomes a plain load or store carrying the
 * configuration word as the metadata "gpuCacheCfg".
 */
#ifndef GLINTOR_PASSES_CACHE_CONFIG_ACCESS_H
#define GLINTOR_PASSES_CACHE_CONFIG_ACCESS_H

#include <llvm/IR/IRBuilder.h>

extern const char *const CACHE_CONFIG_METADATA; /* "gpuCacheCfg" */

enum CacheConfigAccessMode : unsigned
{
	CACHE_CONFIG_STORE = 0,
	CACHE_CONFIG_LOAD = 1,
};

/* True when the call was replaced (and erased). */
bool LowerCacheConfigAccess(llvm::IRBuilder<> &builder, llvm::CallInst *call, llvm::IntegerType *wordType,
                            CacheConfigAccessMode mode);

#endif /* GLINTOR_PASSES_CACHE_CONFIG_ACCESS_H */
