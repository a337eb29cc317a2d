/*
 * SamplerIndexPropagationPass (sampler_index_propagation.h). The sampler of
 * a sampling call is known when the call's descriptor got its index from a
 * "ZUL::GetSamplerIndex" call on a numbered global with a constant element;
 * one call whose sampler is chosen at run time leaves the whole module
 * unannotated, because the writer can use the offsets only for all calls.
 */
#include "glsl/passes/sampler_index_propagation.h"

#include <cstdint>
#include <map>
#include <string>

#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/sampler_image.h"

const char *const SAMPLER_OFFSET_METADATA = "SamplerOffset";

static const llvm::StringRef GET_SAMPLER_INDEX = "ZUL::GetSamplerIndex";
static const llvm::StringRef SAMPLE_PREFIX = "ZUL::Sample.";
static const int64_t UNKNOWN_INDEX = -1;

/* One slot per element, through every array level. */
static uint64_t SlotCount(llvm::Type *type)
{
	uint64_t count = 1;
	while (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		count *= array->getNumElements();
		type = array->getElementType();
	}
	return count;
}

/* The users of the function, looking through the casts that a declaration
 * of another type is called through; false when a user is neither a call
 * of it nor such a cast. */
static bool CollectCalls(llvm::Function &function, llvm::SmallVectorImpl<llvm::CallInst *> &calls)
{
	llvm::SmallVector<llvm::User *, 8> users(function.users());
	while (!users.empty())
	{
		llvm::User *user = users.pop_back_val();
		if (auto *cast = llvm::dyn_cast<llvm::ConstantExpr>(user); cast != nullptr && cast->isCast())
		{
			users.append(cast->user_begin(), cast->user_end());
			continue;
		}
		auto *call = llvm::dyn_cast<llvm::CallInst>(user);
		if (call == nullptr || call->getCalledOperand()->stripPointerCasts() != &function)
		{
			return false;
		}
		calls.push_back(call);
	}
	return true;
}

llvm::PreservedAnalyses SamplerIndexPropagationPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	std::map<const llvm::GlobalVariable *, int64_t> samplerBase;
	uint64_t running = 0;
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (!global.use_empty() && ClassifySamplerImageType(global.getValueType()) == SAMPLER_IMAGE_CLASS_PAIR)
		{
			samplerBase[&global] = static_cast<int64_t>(running);
			running += SlotCount(global.getValueType());
		}
	}
	if (samplerBase.empty())
	{
		return llvm::PreservedAnalyses::all();
	}

	std::map<const llvm::CallInst *, int64_t> indexCall;
	llvm::MapVector<llvm::CallInst *, int64_t> sampleCall;
	for (llvm::Function &function : module)
	{
		if (function.use_empty())
		{
			continue;
		}
		llvm::StringRef name = GetDemangledBaseName(function.getName(), false);
		llvm::SmallVector<llvm::CallInst *, 8> calls;
		const bool onlyCalls = CollectCalls(function, calls);
		if (name.startswith(GET_SAMPLER_INDEX))
		{
			for (llvm::CallInst *call : calls)
			{
				if (call->arg_size() < 2)
				{
					continue;
				}
				auto *element = llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(1));
				if (element == nullptr)
				{
					continue;
				}
				auto *global = llvm::dyn_cast<llvm::GlobalVariable>(call->getArgOperand(0)->stripPointerCasts());
				auto base = samplerBase.find(global);
				const int64_t first = base != samplerBase.end() ? base->second : 0;
				indexCall[call] =
					element->getValue().isIntN(32) ? first + static_cast<int64_t>(element->getZExtValue()) : -1;
			}
		}
		else if (name.startswith(SAMPLE_PREFIX))
		{
			if (!onlyCalls)
			{
				return llvm::PreservedAnalyses::all();
			}
			for (llvm::CallInst *call : calls)
			{
				sampleCall.insert({call, UNKNOWN_INDEX});
			}
		}
	}

	for (auto &entry : sampleCall)
	{
		llvm::CallInst *call = entry.first;
		auto *descriptor =
			call->arg_size() > 0 ? llvm::dyn_cast<llvm::InsertValueInst>(call->getArgOperand(0)) : nullptr;
		if (descriptor == nullptr || descriptor->getNumIndices() != 1 || descriptor->getIndices()[0] != 2)
		{
			return llvm::PreservedAnalyses::all();
		}
		auto *source = llvm::dyn_cast<llvm::CallInst>(descriptor->getInsertedValueOperand());
		auto index = indexCall.find(source);
		if (index == indexCall.end())
		{
			return llvm::PreservedAnalyses::all();
		}
		entry.second = index->second;
	}

	for (auto &entry : sampleCall)
	{
		llvm::LLVMContext &context = module.getContext();
		const std::string text = std::to_string(static_cast<uint32_t>(entry.second));
		entry.first->setMetadata(SAMPLER_OFFSET_METADATA,
		                         llvm::MDNode::get(context, {llvm::MDString::get(context, text)}));
	}
	return llvm::PreservedAnalyses::all();
}
