/*
 * Device-side enqueue lowering: every "__enqueue_kernel*" call becomes a
 * call of a "::ZUL:KernelEnqueue" that launches a kernel made from the
 * block's body, passing the kernel's identity, the block's captured values
 * and its local-memory sizes, with the ndrange record completed (group
 * counts, the last group's size, the non-uniform flag).
 *
 * Blocks whose bodies LLVM's function comparison finds identical (same
 * types, same instructions in the same order over the same operands, the
 * same callees and constants) share one child kernel, across all functions
 * of the module. Calls of one signature and local-size count share one
 * "::ZUL:KernelEnqueue".
 *
 * A local size of 0 (the form in which the implementation chooses) gets
 * the largest power of two that divides the global size, within the
 * work-group size every kernel can be launched with; 1 when the record
 * names some other local size itself. A call whose block, identity,
 * captures or sizes do not have the shape clang gives them fails the
 * compile naming the call; nothing is written for it.
 */
#include <map>
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Transforms/Utils/FunctionComparator.h>

#include "builtins/enqueue_builtins.h"
#include "glsl/irgen/replacement_queues.h"
#include "opencl/indirect_call_lowering.h"
#include "passes/compile_failure.h"
#include "passes/indirect_calls.h"

using namespace llvm;

namespace
{

const char *const KERNEL_ID_FUNCTION_NAME = "::ZUL:GetKernelID";
/* The work-group size every kernel can be launched with. */
const uint32_t CHOSEN_WORK_GROUP_LIMIT = 32;
/* Loads through which a block literal may have been kept. */
const unsigned MAX_LITERAL_SLOTS = 8;

struct EnqueueShape
{
	unsigned block = 0;
	unsigned localSizes = 0;
	Value *sizes = nullptr;
	AllocaInst *literal = nullptr;
	Function *body = nullptr;
};

class EnqueueLowering
{
  public:
	EnqueueLowering(IndirectCallLoweringState &state, CallInst &call) : state(state), call(call) {}
	/* The loaded result, or null after a recorded failure. */
	Value *Lower();

  private:
	Value *Fail(const std::string &why)
	{
		std::string text;
		raw_string_ostream stream(text);
		stream << "device-side enqueue: the call " << (call.hasName() ? "%" + call.getName().str() : std::string())
			   << " in " << call.getFunction()->getName() << " " << why;
		ReportCompileFailure(stream.str());
		return nullptr;
	}
	bool Locate(EnqueueShape &shape);
	Function *FindKernel(const EnqueueShape &shape);
	Function *GetEnqueueFunction(FunctionType *type, unsigned localSizes);
	Function *GetKernelIdFunction(Function *kernel);
	void CompleteRange(IRBuilder<> &builder, AllocaInst *range);

	IndirectCallLoweringState &state;
	CallInst &call;
};

Value *StripCasts(Value *value)
{
	for (;;)
	{
		if (auto *cast = dyn_cast<CastInst>(value))
			value = cast->getOperand(0);
		else if (auto *expression = dyn_cast<ConstantExpr>(value); expression != nullptr && expression->isCast())
			value = expression->getOperand(0);
		else
			return value;
	}
}

/* The ndrange_t of the header: eight triples of words, then two words. */
bool IsRangeRecord(Type *type)
{
	auto *record = dyn_cast<StructType>(type);
	if (record == nullptr || record->getNumElements() != 10)
		return false;
	Type *word = Type::getInt32Ty(type->getContext());
	for (unsigned field = 0; field < 10; ++field)
	{
		Type *element = record->getElementType(field);
		if (field < 8 ? element != ArrayType::get(word, 3) : element != word)
			return false;
	}
	return true;
}

bool EnqueueLowering::Locate(EnqueueShape &shape)
{
	Value *fourth = call.arg_size() > 4 ? call.getArgOperand(4) : nullptr;
	if (fourth == nullptr)
		return Fail("has too few operands"), false;
	auto *pointer = dyn_cast<PointerType>(fourth->getType());
	shape.block = pointer == nullptr || pointer->getPointerElementType()->isIntegerTy(8) ? 4 : 7;
	const bool varargs = call.getCalledFunction()->getName().contains("_varargs");
	if (call.arg_size() < shape.block + (varargs ? 3 : 1))
		return Fail("has too few operands"), false;
	if (varargs)
	{
		auto *count = dyn_cast<ConstantInt>(call.getArgOperand(shape.block + 1));
		if (count == nullptr || count->getZExtValue() > 64)
			return Fail("has no constant count of local-memory sizes"), false;
		shape.localSizes = count->getZExtValue();
		shape.sizes = call.getArgOperand(shape.block + 2);
	}

	/* The literal, possibly kept in a stack slot first. */
	Value *literal = call.getArgOperand(shape.block)->stripPointerCasts();
	for (unsigned step = 0; !isa<AllocaInst>(literal) && step < MAX_LITERAL_SLOTS; ++step)
	{
		auto *load = dyn_cast<LoadInst>(literal);
		Value *slot = load != nullptr ? load->getPointerOperand() : nullptr;
		StoreInst *fill = nullptr;
		if (slot != nullptr)
			for (User *user : slot->users())
				if (user != load)
				{
					fill = dyn_cast<StoreInst>(user);
					break;
				}
		if (fill == nullptr || fill->getPointerOperand() != slot)
			return Fail("passes a block literal that is no stack allocation"), false;
		literal = fill->getValueOperand()->stripPointerCasts();
	}
	shape.literal = dyn_cast<AllocaInst>(literal);
	if (shape.literal == nullptr)
		return Fail("passes a block literal that is no stack allocation"), false;

	/* The invoke function, by identity, and the body it calls. */
	auto *identity = dyn_cast<ConstantInt>(StripCasts(call.getArgOperand(shape.block - 1)));
	if (identity == nullptr || identity->isZero() || identity->getZExtValue() > state.addressTaken.size())
		return Fail("names no block function"), false;
	Function *invoke = state.addressTaken[identity->getZExtValue() - 1];
	shape.body = invoke;
	for (BasicBlock &block : *invoke)
	{
		if (block.empty())
			continue;
		/* An inliner may have merged the body into the wrapper; the wrapper
		 * takes the same operands then. */
		if (auto *first = dyn_cast<CallInst>(&block.front()))
			if (Function *callee = first->getCalledFunction(); callee != nullptr && !callee->isDeclaration())
				shape.body = callee;
		break;
	}
	if (shape.body->isDeclaration() || shape.body->arg_size() == 0)
		return Fail("names a block function without a body"), false;
	return true;
}

Function *EnqueueLowering::FindKernel(const EnqueueShape &shape)
{
	auto known = state.blockKernels.find(shape.body);
	if (known != state.blockKernels.end())
		return known->second;
	GlobalNumberState numbers;
	for (const auto &[body, kernel] : state.blockKernels)
	{
		if (body->getFunctionType() != shape.body->getFunctionType())
			continue;
		if (FunctionComparator(body, shape.body, &numbers).compare() == 0)
		{
			state.blockKernels[shape.body] = kernel;
			return kernel;
		}
	}
	Function *kernel = CreateEnqueuedKernelFunction(&call, shape.literal, shape.body);
	if (kernel != nullptr)
		state.blockKernels[shape.body] = kernel;
	return kernel;
}

Function *EnqueueLowering::GetEnqueueFunction(FunctionType *type, unsigned localSizes)
{
	for (const auto &[function, count] : state.enqueueDeclarations)
		if (function->getFunctionType() == type && count == localSizes)
			return function;
	Module &module = *call.getModule();
	Function *function = Function::Create(type, GlobalValue::InternalLinkage, KERNEL_ENQUEUE_NAME, module);
	function->addFnAttr(Attribute::NoUnwind);
	for (unsigned i = 0; i < type->getNumParams(); ++i)
	{
		if (!type->getParamType(i)->isPointerTy())
			continue;
		function->addParamAttr(i, Attribute::ReadOnly);
		/* A captured pointer is stored into the child's shareds. */
		if (i < 4)
			function->addParamAttr(i, Attribute::NoCapture);
	}
	EnqueueRuntimeFunctions runtime;
	DeclareEnqueueRuntimeFunctions(runtime, module);
	WriteDefaultBufferBodies(runtime, state.apiInfo);
	BuiltinCallContext context;
	context.function = function;
	context.apiInfo = state.apiInfo;
	KernelEnqueueWriter writer(context, runtime, type->getNumParams() - localSizes);
	writer.Run();
	writer.Finish();
	state.enqueueDeclarations.emplace_back(function, localSizes);
	return function;
}

Function *EnqueueLowering::GetKernelIdFunction(Function *kernel)
{
	LLVMContext &context = kernel->getContext();
	FunctionType *type = FunctionType::get(Type::getInt32Ty(context), {kernel->getType()}, false);
	for (Function *existing : state.kernelIdentityFunctions)
		if (existing->getFunctionType() == type)
			return existing;
	Function *function = Function::Create(type, GlobalValue::ExternalLinkage, KERNEL_ID_FUNCTION_NAME);
	function->addFnAttr(Attribute::NoUnwind);
	function->addFnAttr(Attribute::ReadNone);
	state.kernelIdentityFunctions.push_back(function);
	return function;
}

/* Group counts, the last group's size and the non-uniform flag, in the
 * copy; a local size of 0 first becomes one the launch can use. */
void EnqueueLowering::CompleteRange(IRBuilder<> &builder, AllocaInst *range)
{
	Type *recordType = range->getAllocatedType();
	auto element = [&](uint32_t field, uint32_t component)
	{
		return builder.CreateInBoundsGEP(recordType, range,
		                                 {builder.getInt32(0), builder.getInt32(field), builder.getInt32(component)});
	};
	Type *word = builder.getInt32Ty();
	Value *global[3];
	Value *local[3];
	Value *anyGiven = builder.getFalse();
	for (uint32_t d = 0; d < 3; ++d)
	{
		global[d] = builder.CreateLoad(word, element(NDRANGE_GLOBAL_SIZE, d));
		local[d] = builder.CreateLoad(word, element(NDRANGE_LOCAL_SIZE, d));
		anyGiven = builder.CreateOr(anyGiven, builder.CreateICmpNE(local[d], builder.getInt32(0)));
	}
	Value *budget = builder.getInt32(CHOSEN_WORK_GROUP_LIMIT);
	for (uint32_t d = 0; d < 3; ++d)
	{
		/* The lowest set bit of the global size divides it; a zero global
		 * size has none and gets 1. */
		Value *lowest = builder.CreateAnd(global[d], builder.CreateNeg(global[d]));
		Value *capped = builder.CreateSelect(builder.CreateICmpULT(lowest, budget), lowest, budget);
		Value *chosen = builder.CreateSelect(
			builder.CreateOr(anyGiven, builder.CreateICmpEQ(capped, builder.getInt32(0))), builder.getInt32(1), capped);
		Value *isZero = builder.CreateICmpEQ(local[d], builder.getInt32(0));
		budget = builder.CreateSelect(isZero, builder.CreateUDiv(budget, chosen), budget);
		local[d] = builder.CreateSelect(isZero, chosen, local[d]);
		builder.CreateStore(local[d], element(NDRANGE_LOCAL_SIZE, d));
	}
	Value *nonUniform = builder.getFalse();
	for (uint32_t d = 0; d < 3; ++d)
	{
		Value *groups = builder.CreateUDiv(
			builder.CreateSub(builder.CreateAdd(global[d], local[d]), builder.getInt32(1)), local[d]);
		builder.CreateStore(groups, element(NDRANGE_NUM_WGS, d));
		Value *rest = builder.CreateURem(global[d], local[d]);
		Value *partial = builder.CreateICmpNE(rest, builder.getInt32(0));
		builder.CreateStore(builder.CreateSelect(partial, rest, builder.getInt32(1)),
		                    element(NDRANGE_NON_UNIFORM_LOCAL_SIZE, d));
		nonUniform = builder.CreateOr(nonUniform, partial);
	}
	Value *flag =
		builder.CreateInBoundsGEP(recordType, range, {builder.getInt32(0), builder.getInt32(NDRANGE_NON_UNIFORM)});
	Value *kept = builder.CreateLoad(word, flag);
	builder.CreateStore(builder.CreateSelect(nonUniform, builder.getInt32(1), kept), flag);
}

Value *EnqueueLowering::Lower()
{
	EnqueueShape shape;
	if (!Locate(shape))
		return nullptr;
	auto *rangePointer = dyn_cast<PointerType>(call.getArgOperand(2)->getType());
	if (rangePointer == nullptr || !IsRangeRecord(rangePointer->getPointerElementType()))
		return Fail("passes no ndrange_t record");
	Type *recordType = rangePointer->getPointerElementType();

	/* 3. The captured values, in field order. */
	auto *block = dyn_cast<StructType>(shape.literal->getAllocatedType());
	if (block == nullptr || block->getNumElements() < 3)
		return Fail("passes a block literal that is no block");
	SmallVector<Value *, 8> captured;
	for (unsigned field = 3; field < block->getNumElements(); ++field)
	{
		Value *value = nullptr;
		for (User *user : shape.literal->users())
		{
			auto *address = dyn_cast<GetElementPtrInst>(user);
			if (address == nullptr || address->getNumIndices() < 2)
				continue;
			auto *index = dyn_cast<ConstantInt>(address->getOperand(2));
			if (index == nullptr || index->getZExtValue() != field)
				continue;
			for (User *addressUser : address->users())
				if (auto *store = dyn_cast<StoreInst>(addressUser);
				    store != nullptr && store->getPointerOperand() == address)
				{
					value = store->getValueOperand();
					break;
				}
			if (value != nullptr)
				break;
		}
		if (value == nullptr)
			return Fail("passes a block whose captured field " + std::to_string(field) + " is never stored");
		captured.push_back(value);
	}

	/* 2. The child kernel. */
	Function *kernel = FindKernel(shape);
	if (kernel == nullptr)
		return nullptr;
	FunctionType *kernelType = kernel->getFunctionType();
	if (kernelType->getNumParams() != captured.size() + shape.localSizes)
		return Fail("passes " + std::to_string(shape.localSizes) + " local-memory sizes to a block that takes " +
		            std::to_string(kernelType->getNumParams() - captured.size()));
	for (size_t i = 0; i < captured.size(); ++i)
		if (captured[i]->getType() != kernelType->getParamType(i))
			return Fail("captures a value of another type than its block's kernel");

	/* 5.4 The local-memory sizes. */
	SmallVector<Value *, 4> sizes(shape.localSizes, nullptr);
	Type *sizeType = nullptr;
	if (shape.localSizes > 0)
	{
		auto *sizesPointer = dyn_cast<PointerType>(shape.sizes->getType());
		if (sizesPointer == nullptr || !sizesPointer->getPointerElementType()->isIntegerTy())
			return Fail("passes local-memory sizes that are no integer array");
		sizeType = sizesPointer->getPointerElementType();
		Value *base = shape.sizes;
		if (auto *address = dyn_cast<GetElementPtrInst>(base))
			base = address->getPointerOperand();
		for (User *user : base->users())
		{
			uint64_t index = 0;
			Value *target = user;
			if (auto *address = dyn_cast<GetElementPtrInst>(user))
			{
				auto *constant =
					address->getNumIndices() >= 2 ? dyn_cast<ConstantInt>(address->getOperand(2)) : nullptr;
				if (constant == nullptr)
					continue;
				index = constant->getZExtValue();
			}
			else if (!isa<BitCastInst>(user) && !isa<StoreInst>(user))
				continue;
			auto take = [&](User *candidate)
			{
				auto *store = dyn_cast<StoreInst>(candidate);
				if (store != nullptr && store->getPointerOperand() == target && index < sizes.size() &&
				    store->getValueOperand()->getType() == sizeType)
					sizes[index] = store->getValueOperand();
			};
			if (isa<StoreInst>(user))
			{
				target = base;
				take(user);
			}
			else
				for (User *storeUser : target->users())
					take(storeUser);
		}
		for (unsigned i = 0; i < shape.localSizes; ++i)
			if (sizes[i] == nullptr)
				return Fail("leaves local-memory size " + std::to_string(i) + " unknown");
	}

	/* 4. The enqueue function of this signature. */
	SmallVector<Type *, 12> parameters = {call.getArgOperand(0)->getType(), call.getArgOperand(1)->getType(),
	                                      call.getArgOperand(2)->getType(), Type::getInt32Ty(call.getContext())};
	for (unsigned i = 0; i < kernelType->getNumParams(); ++i)
		parameters.push_back(i < captured.size() ? kernelType->getParamType(i) : sizeType);
	Function *enqueue = GetEnqueueFunction(FunctionType::get(call.getType(), parameters, false), shape.localSizes);

	/* 5. The operands. */
	IRBuilder<> builder(&call);
	SmallVector<Value *, 12> operands = {Constant::getNullValue(parameters[0]), call.getArgOperand(1), nullptr};
	operands.push_back(builder.CreateCall(GetKernelIdFunction(kernel), {kernel}, "KernelID"));
	operands.append(captured.begin(), captured.end());
	operands.append(sizes.begin(), sizes.end());

	/* 6. The completed copy of the range. */
	Function &caller = *call.getFunction();
	IRBuilder<> entry(&caller.getEntryBlock(), caller.getEntryBlock().getFirstInsertionPt());
	AllocaInst *range = entry.CreateAlloca(recordType, nullptr, "range_copy");
	{
		Type *word = entry.getInt32Ty();
		auto triple = [&](uint32_t v) {
			return ConstantArray::get(ArrayType::get(word, 3),
			                          {entry.getInt32(v), entry.getInt32(v), entry.getInt32(v)});
		};
		Constant *fields[] = {triple(1), triple(1), triple(0), triple(1),         triple(1),
		                      triple(0), triple(1), triple(1), entry.getInt32(0), entry.getInt32(0)};
		entry.CreateStore(ConstantStruct::get(cast<StructType>(recordType), fields), range);
	}
	builder.CreateStore(builder.CreateLoad(recordType, call.getArgOperand(2), "source_range"), range);
	CompleteRange(builder, range);
	operands[2] = range;

	AllocaInst *result = entry.CreateAlloca(call.getType(), nullptr, "EnqueueResult");
	builder.CreateStore(Constant::getNullValue(call.getType()), result);
	builder.CreateStore(builder.CreateCall(enqueue, operands), result);
	return builder.CreateLoad(call.getType(), result);
}

} // namespace

void LowerEnqueueCalls(IndirectCallLoweringState &state, Function &, ArrayRef<CallInst *> enqueues,
                       ValueReplacementList &replacements)
{
	for (CallInst *call : enqueues)
	{
		Value *result = EnqueueLowering(state, *call).Lower();
		/* A failed call stays as it was; the compile has failed anyway. */
		if (result != nullptr)
			replacements.Add(call, result);
	}
}
