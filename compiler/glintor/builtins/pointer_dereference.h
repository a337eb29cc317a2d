/*
 * Pushing a dereference through a tree of phi and select pointers: loads
 * through each leaf joined by phis, and the same-shaped tree over the
 * leaves' numbers, which a pass switches on to give every access a static
 * base.
 */
#ifndef GLINTOR_BUILTINS_POINTER_DEREFERENCE_H
#define GLINTOR_BUILTINS_POINTER_DEREFERENCE_H

#include <cstdint>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SetVector.h>

namespace llvm
{
class Instruction;
class PHINode;
class Value;
} // namespace llvm

struct DereferenceRewriteState
{
	/* The tree's phis and selects, erased by the pass once it is done. */
	llvm::SetVector<llvm::Instruction *> toDelete;
	/* Leaf pointers to their numbers, from 0 in the order met. */
	llvm::MapVector<llvm::Value *, uint32_t> leaves;
	/* What was built for each phi or select: a node the tree reaches twice
	 * (a phi with two edges from one block) gets one result, as a phi must
	 * take one value per predecessor. */
	llvm::DenseMap<llvm::Value *, llvm::Value *> built;
};

/* A GEP and load through each call leaf of the phi (recursing through
 * nested phis), joined by a phi "drefPhi" after it; the phi is queued for
 * deletion. */
llvm::PHINode *DerefThroughPhi(DereferenceRewriteState &state, llvm::PHINode *phi, llvm::Instruction *gep);

/* The i32 tree "sel_dref" over the leaves' numbers (-1 for a leaf the map
 * lacks), built in front of each phi or select, which is queued for
 * deletion; null for a value that is neither. */
llvm::Value *IndexThroughSelects(DereferenceRewriteState &state, llvm::Value *value);

#endif /* GLINTOR_BUILTINS_POINTER_DEREFERENCE_H */
