/*
 * Cache-configuration load and store lowering. The configuration word holds
 * the cache size of the selector (1 to 4) and a flag bit; a selector outside
 * that range gives size code 0. A call whose operands do not fit the form
 * (no constant selector or flag, no pointer, a result the access cannot
 * stand for) stays a call.
 */
#include "passes/cache_config_access.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>

using namespace llvm;

const char *const CACHE_CONFIG_METADATA = "gpuCacheCfg";

static const uint64_t SMALLEST_CACHE_SIZE = 16384;
static const uint64_t FIRST_SELECTOR = 1;
static const uint64_t LAST_SELECTOR = 4;
static const uint64_t CACHE_FLAG_BIT = 2;

bool LowerCacheConfigAccess(IRBuilder<> &builder, CallInst *call, IntegerType *wordType, CacheConfigAccessMode mode)
{
	const unsigned flagIndex = mode == CACHE_CONFIG_LOAD ? 1 : 2;
	if (call->arg_size() < flagIndex + 2)
		return false;
	auto *flag = dyn_cast<ConstantInt>(call->getArgOperand(flagIndex));
	auto *selector = dyn_cast<ConstantInt>(call->getArgOperand(flagIndex + 1));
	auto *pointerType = dyn_cast<PointerType>(call->getArgOperand(0)->getType());
	if (flag == nullptr || selector == nullptr || pointerType == nullptr || pointerType->isOpaque())
		return false;
	Type *element = pointerType->getNonOpaquePointerElementType();
	if (mode == CACHE_CONFIG_LOAD ? call->getType() != element || !element->isSized()
	                              : call->getArgOperand(1)->getType() != element || !call->use_empty())
		return false;

	uint64_t choice = selector->getValue().getLimitedValue();
	uint64_t word = choice >= FIRST_SELECTOR && choice <= LAST_SELECTOR ? SMALLEST_CACHE_SIZE << (choice - 1) : 0;
	if (!flag->isZero())
		word |= CACHE_FLAG_BIT;

	builder.SetInsertPoint(call);
	Instruction *access = nullptr;
	if (mode == CACHE_CONFIG_LOAD)
		access = builder.CreateLoad(element, call->getArgOperand(0));
	else
		access = builder.CreateStore(call->getArgOperand(1), call->getArgOperand(0));
	LLVMContext &context = call->getContext();
	access->setMetadata(CACHE_CONFIG_METADATA,
	                    MDNode::get(context, {ConstantAsMetadata::get(ConstantInt::get(wordType, word))}));
	if (mode == CACHE_CONFIG_LOAD)
		call->replaceAllUsesWith(access);
	call->eraseFromParent();
	return true;
}
