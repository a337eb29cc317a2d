/*
 * The distinct leaf pointers of a tree of phis and selects, numbered for the
 * base-number selector of pointer disambiguation.
 */
#ifndef GLINTOR_TARGET_DISTINCT_POINTER_BASES_H
#define GLINTOR_TARGET_DISTINCT_POINTER_BASES_H

#include "builtins/pointer_dereference.h"

/* Numbers each leaf (a value that is neither phi nor select) from 0 in the
 * order met, depth first; true when every leaf was already numbered. */
bool CollectDistinctPointerBases(DereferenceRewriteState &state, llvm::Value *tree);

#endif /* GLINTOR_TARGET_DISTINCT_POINTER_BASES_H */
