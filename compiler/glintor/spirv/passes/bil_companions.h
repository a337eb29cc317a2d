/*
 * Companion values of image and sampler handles (bil_companions.cpp).
 *
 * Some passes must know, where an image is read or sampled, a run-time
 * fact about the descriptor the handle came from. Handles travel through
 * loads, copies, access chains into descriptor arrays, local variables
 * and function parameters, so the fact travels beside them: each handle
 * value that reaches a qualifying use gets a companion value that follows
 * the same path (a variable next to each qualifying descriptor variable, a
 * parameter next to each qualifying handle parameter, a mirrored load or
 * access chain next to each derived handle). A handle that goes where the
 * companions cannot follow (a phi or select of handles, for one) rejects
 * the compile.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_COMPANIONS_H
#define GLINTOR_SPIRV_PASSES_BIL_COMPANIONS_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "spirv/bil_module.h"

class BILNode;
class BILType;
class BILVariable;

class BILCompanionRewriter
{
  public:
	/* Which handle of an OpSampledImage the companions follow. */
	enum Side : uint32_t
	{
		ImageSide = 0,
		SamplerSide = 1,
	};
	using Predicate = std::function<bool(BILNode *)>;
	using ValueFunction = std::function<BILVariable *(BILVariable *)>;

	/* Every handle value with a companion, in order of creation. */
	std::map<BILNode *, BILNode *, BILNodeBySerial> companions;

	/* Builds the companions of every handle value that qualifies or
	 * reaches a value that does; the descriptor variables' companions come
	 * from the value function. */
	void Run(BILModule *module, uint32_t side, const std::string &suffix, const Predicate &qualifies,
	         const ValueFunction &value, BILType *elementType);
	/* The companion of one value, built on first request. */
	BILNode *CompanionOf(BILNode *node);

  private:
	BILModule *module = nullptr;
	uint32_t side = ImageSide;
	std::string suffix;
	Predicate qualifies;
	BILType *elementType = nullptr;
	bool arrayMode = false;
	std::set<const BILNode *> visiting;
	uint32_t depth = 0;

	bool QualifiesOrReaches(BILNode *node);
	bool ReachesQualifyingUse(BILNode *node);
	BILNode *BuildCompanion(BILNode *node);
	BILType *CompanionParameterType(BILType *type, BILType *handle) const;
	void RebuildCalls(BILFunction *function);
};

#endif /* GLINTOR_SPIRV_PASSES_BIL_COMPANIONS_H */
