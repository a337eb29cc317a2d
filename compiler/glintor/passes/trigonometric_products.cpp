/*
 * SimplifyTrigonometricExpressionsPass. The candidates are the users of
 * fast native cosine calls, and the single user of such a user (a product
 * with a factor between); each is offered to the shared sine-cosine product
 * rewrite with the sine and cosine of its type. A rewrite only turns a
 * sine call into the doubled one and rewires its own product, so the
 * candidates are gathered once and worked through; the gathering repeats
 * only while a round rewrote something, which keeps the pass linear in the
 * number of products.
 */
#include "passes/trigonometric_products.h"

#include <algorithm>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/expression_rewrites.h"
#include "passes/ir_patterns.h"
#include "target/medium_precision.h"

using namespace llvm;

namespace
{

const size_t NATIVE_NAME_MIN_LENGTH = 10;

/* Declarations of the prefix, sorted by the key of their return types, one
 * per key. */
std::vector<Function *> CollectByReturnType(Module &module, StringRef prefix)
{
	std::vector<Function *> functions;
	for (Function &function : module)
	{
		StringRef base = GetDemangledBaseName(function.getName(), false);
		if (function.isDeclaration() && base.size() >= NATIVE_NAME_MIN_LENGTH && base.startswith(prefix))
			functions.push_back(&function);
	}
	auto key = [](const Function *function) { return TypeSortKey(function->getReturnType()); };
	std::stable_sort(functions.begin(), functions.end(),
	                 [&](const Function *a, const Function *b) { return key(a) < key(b); });
	functions.erase(std::unique(functions.begin(), functions.end(),
	                            [&](const Function *a, const Function *b) { return key(a) == key(b); }),
	                functions.end());
	return functions;
}

Function *LookupByType(const std::vector<Function *> &sorted, Type *type)
{
	const uint32_t wanted = TypeSortKey(type);
	auto found = std::lower_bound(sorted.begin(), sorted.end(), wanted,
	                              [](const Function *function, uint32_t key)
	                              { return TypeSortKey(function->getReturnType()) < key; });
	return found != sorted.end() && (*found)->getReturnType() == type ? *found : nullptr;
}

bool QualifiesAsCandidate(const Value *value, Type *type)
{
	return isa<Instruction>(value) && !value->use_empty() && value->getType() == type;
}

void CollectCandidates(const std::vector<Function *> &cosines, std::vector<WeakTrackingVH> &candidates)
{
	for (Function *cosine : cosines)
	{
		Type *type = cosine->getReturnType();
		for (User *user : cosine->users())
		{
			auto *call = dyn_cast<CallInst>(user);
			if (call == nullptr || call->getCalledFunction() != cosine || !GetSourceFastMathFlags(*call).isFast())
				continue;
			for (User *product : call->users())
			{
				if (!QualifiesAsCandidate(product, type))
					continue;
				candidates.emplace_back(product);
				if (product->hasOneUse() && QualifiesAsCandidate(product->user_back(), type))
					candidates.emplace_back(product->user_back());
			}
		}
	}
}

} // namespace

PreservedAnalyses SimplifyTrigonometricExpressionsPass::run(Module &module, ModuleAnalysisManager &)
{
	const std::vector<Function *> sines = CollectByReturnType(module, "native_sin");
	const std::vector<Function *> cosines = CollectByReturnType(module, "native_cos");
	if (sines.empty() || cosines.empty())
		return PreservedAnalyses::all();
	bool changed = false;
	for (bool round = true; round;)
	{
		round = false;
		std::vector<WeakTrackingVH> candidates;
		CollectCandidates(cosines, candidates);
		SmallPtrSet<Value *, 32> seen;
		for (WeakTrackingVH &handle : candidates)
		{
			auto *product = dyn_cast_or_null<BinaryOperator>(static_cast<Value *>(handle));
			if (product == nullptr || !seen.insert(product).second || product->getOpcode() != Instruction::FMul)
				continue;
			Function *sine = LookupByType(sines, product->getType());
			Function *cosine = LookupByType(cosines, product->getType());
			if (sine == nullptr || cosine == nullptr)
				continue;
			if (RewriteSinCosProduct(product, sine, cosine) || RewriteSinCosProduct(product, cosine, sine))
				round = changed = true;
		}
	}
	return changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}
