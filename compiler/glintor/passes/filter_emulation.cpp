/*
 * Texture filter emulation choice. Some image formats cannot be filtered
 * by the texture hardware, and a sampler may ask for min/max filtering; a
 * Vulkan shader learns its image and sampler only at run time, so each
 * sample call is wrapped in a test of the image's format code and the
 * sampler's min/max flag that picks one of three variants of the call. The
 * variants differ only in the callee's name, which the writer reads.
 *
 * A call whose sampler is not computed (a constant) is left alone: its
 * sampler's settings are known where the writer meets it.
 */
#include "passes/filter_emulation.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "passes/pass_wrappers.h"

using namespace llvm;

namespace
{

/* The 32-bit floating-point formats that the hardware cannot filter, in
 * the order they are tested. */
const uint32_t EMULATED_FORMATS[] = {18, 34, 50, 47};
const char *const FORMAT_BLOCK_NAMES[] = {"ifF32Fmt18", "ifF32Fmt34", "ifF32Fmt50", "ifF32Fmt47"};

/* A query taking one value and giving its 32-bit answer; it reads only its
 * operand's descriptor, so an unused one is dead. */
Function *GetQuery(Module &module, const char *prefix, Type *operand)
{
	LLVMContext &context = module.getContext();
	FunctionType *type = FunctionType::get(Type::getInt32Ty(context), {operand}, false);
	FunctionCallee callee = module.getOrInsertFunction(std::string(prefix) + MangleTypeSuffix(operand), type);
	auto *function = dyn_cast<Function>(callee.getCallee());
	if (function == nullptr || function->getFunctionType() != type)
		return nullptr;
	function->addFnAttr(Attribute::NoUnwind);
	function->addFnAttr(Attribute::ReadOnly);
	function->addFnAttr(Attribute::WillReturn);
	return function;
}

} // namespace

std::string MangleTypeSuffix(Type *type)
{
	std::string suffix;
	raw_string_ostream stream(suffix);
	MangleBuiltinParameterType(stream, MangledParameter{type, false});
	return stream.str();
}

CallInst *CloneCallWithSuffixedCallee(CallInst &call, StringRef suffix)
{
	Function *callee = call.getCalledFunction();
	Module &module = *callee->getParent();
	const std::string name = (callee->getName() + suffix).str();
	Function *variant = module.getFunction(name);
	if (variant == nullptr)
	{
		variant =
			Function::Create(callee->getFunctionType(), callee->getLinkage(), callee->getAddressSpace(), name, &module);
		variant->setAttributes(callee->getAttributes());
	}
	auto *copy = cast<CallInst>(call.clone());
	copy->setCalledFunction(variant);
	return copy;
}

bool RunFilterEmulation(User &sampleCall)
{
	auto *call = dyn_cast<CallInst>(&sampleCall);
	if (call == nullptr || call->getCalledFunction() == nullptr || call->arg_size() == 0)
		return false;
	auto *pair = dyn_cast<Instruction>(call->getArgOperand(0));
	auto *pairType = pair != nullptr ? dyn_cast<StructType>(pair->getType()) : nullptr;
	if (pair == nullptr || pair->getNumOperands() < 2 || !isa<Instruction>(pair->getOperand(1)) ||
	    pairType == nullptr || pairType->getNumElements() < 2)
		return false;
	Module &module = *call->getModule();
	Function *formatQuery = GetQuery(module, "ZUL::ImageFmt", pairType->getElementType(0));
	Function *minMaxQuery = GetQuery(module, "ZUL::SamplerMinMaxEn", pairType->getElementType(1));
	if (formatQuery == nullptr || minMaxQuery == nullptr)
		return false;

	BasicBlock *block = call->getParent();
	BasicBlock *split = block->splitBasicBlock(call->getNextNode(), "splitBB");
	block->getTerminator()->eraseFromParent();
	LLVMContext &context = module.getContext();
	Function *function = block->getParent();
	BasicBlock *formats[4];
	for (unsigned i = 0; i < 4; ++i)
		formats[i] = BasicBlock::Create(context, FORMAT_BLOCK_NAMES[i], function, split);
	BasicBlock *minMaxTest = BasicBlock::Create(context, "ifMinMaxEn", function, split);
	BasicBlock *minMax = BasicBlock::Create(context, "ifMinMaxEmulation", function, split);
	BasicBlock *linear = BasicBlock::Create(context, "elseIfLinearEmulation", function, split);
	BasicBlock *plain = BasicBlock::Create(context, "elseNotEmulation", function, split);

	IRBuilder<> builder(block);
	Value *image = builder.CreateExtractValue(pair, 0);
	Value *sampler = builder.CreateExtractValue(pair, 1);
	Value *format = builder.CreateCall(formatQuery, {image});
	Value *minMaxEnabled = builder.CreateCall(minMaxQuery, {sampler});
	builder.CreateBr(formats[0]);
	for (unsigned i = 0; i < 4; ++i)
	{
		builder.SetInsertPoint(formats[i]);
		builder.CreateCondBr(builder.CreateICmpEQ(format, builder.getInt32(EMULATED_FORMATS[i])), minMaxTest,
		                     i + 1 < 4 ? formats[i + 1] : plain);
	}
	builder.SetInsertPoint(minMaxTest);
	builder.CreateCondBr(builder.CreateICmpEQ(minMaxEnabled, builder.getInt32(1)), minMax, linear);

	CallInst *minMaxCall = CloneCallWithSuffixedCallee(*call, ".MinMaxFilter.");
	minMax->getInstList().push_back(minMaxCall);
	BranchInst::Create(split, minMax);
	CallInst *linearCall = CloneCallWithSuffixedCallee(*call, ".FilterEmu.");
	linear->getInstList().push_back(linearCall);
	BranchInst::Create(split, linear);
	call->moveBefore(*plain, plain->end());
	BranchInst::Create(split, plain);

	if (!call->getType()->isVoidTy())
	{
		PHINode *merged = PHINode::Create(call->getType(), 3, "", &*split->getFirstInsertionPt());
		call->replaceAllUsesWith(merged);
		merged->addIncoming(minMaxCall, minMax);
		merged->addIncoming(linearCall, linear);
		merged->addIncoming(call, plain);
	}
	return true;
}
