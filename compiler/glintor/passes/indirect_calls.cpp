#include "passes/indirect_calls.h"

#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "builtins/call_operands.h"
#include "builtins/enqueue_builtins.h"
#include "builtins/ndrange_field_writer.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "opencl/indirect_call_lowering.h"
#include "opencl/kernel_id_writer.h"
#include "passes/address_space_info.h"
#include "passes/compile_failure.h"
#include "passes/ir_rewrite.h"

using namespace llvm;

namespace
{

const char NDRANGE_TYPE_NAME[] = "struct.ndrange_t";
const char ENQUEUED_KERNELS_METADATA[] = "opencl.enqueued_kernels";
const char ENQUEUE_LOCAL_MEMORY_NAME[] = "::ZUL::EnqueueLocalMem";
/* "::ZUL:KernelEnqueue" and its variants */
const size_t KERNEL_ENQUEUE_MIN_LENGTH = 19;
/* Operands of a launch: queue, flags, ndrange_t record, kernel identity,
 * then one per kernel parameter. */
const unsigned ENQUEUE_FIRST_ARGUMENT = 4;
const size_t NDRANGE_BASE_NAME_LENGTH = 10; /* "ndrange_1D" */
/* The dimension digit of "_Z10ndrange_ND..." */
const size_t NDRANGE_DIMENSION_POSITION = 12;

/* Fields of ndrange_t, in record order. */
enum NDRangeField : uint32_t
{
	FIELD_GLOBAL_SIZE,
	FIELD_LOCAL_SIZE,
	FIELD_GLOBAL_OFFSET,
	FIELD_NON_UNIFORM_LOCAL_SIZE,
	FIELD_NUM_WGS,
	FIELD_WORK_GROUP_OFFSET,
	FIELD_ENQUEUED_NUM_WORK_GROUPS,
	FIELD_ENQUEUED_LOCAL_WORK_SIZE,
	FIELD_CDM_SLOT_SIZE,
	FIELD_NON_UNIFORM,
	NDRANGE_FIELD_COUNT
};

/* The record before any size is written: ones for the sizes and counts,
 * zeros for the offsets and the scalars. */
Constant *DefaultRecord(StructType *record)
{
	SmallVector<Constant *, NDRANGE_FIELD_COUNT> fields;
	for (uint32_t field = 0; field < record->getNumElements(); ++field)
	{
		Type *type = record->getElementType(field);
		const bool zero = field == FIELD_GLOBAL_OFFSET || field == FIELD_WORK_GROUP_OFFSET ||
		                  field == FIELD_CDM_SLOT_SIZE || field == FIELD_NON_UNIFORM;
		if (auto *array = dyn_cast<ArrayType>(type))
		{
			Constant *element = ConstantInt::get(array->getElementType(), zero ? 0 : 1);
			fields.push_back(ConstantArray::get(array, SmallVector<Constant *, 3>(array->getNumElements(), element)));
		}
		else
		{
			fields.push_back(zero ? Constant::getNullValue(type) : ConstantInt::get(type, 1));
		}
	}
	return ConstantStruct::get(record, fields);
}

bool IsNDRangeBuiltin(Function &function, StructType *record)
{
	if (!function.isDeclaration() || function.arg_size() == 0 || !function.hasParamAttribute(0, Attribute::StructRet))
		return false;
	auto *pointer = dyn_cast<PointerType>(function.getArg(0)->getType());
	if (pointer == nullptr || pointer->isOpaque() || pointer->getPointerElementType() != record)
		return false;
	return GetDemangledBaseName(function.getName(), false).size() == NDRANGE_BASE_NAME_LENGTH;
}

void LowerNDRangeBuiltin(Function &function, StructType *record)
{
	uint32_t dimensions = 1;
	if (function.arg_size() > 1 && function.getArg(1)->getType()->isPointerTy())
	{
		const StringRef name = function.getName();
		const char digit = name.size() > NDRANGE_DIMENSION_POSITION ? name[NDRANGE_DIMENSION_POSITION] : '1';
		dimensions = digit >= '1' && digit <= '3' ? static_cast<uint32_t>(digit - '0') : 1;
	}
	Constant *defaults = DefaultRecord(record);
	SmallVector<CallInst *, 8> calls;
	for (User *user : function.users())
		if (auto *call = dyn_cast<CallInst>(user))
			if (call->getCalledOperand() == &function)
				calls.push_back(call);
	for (CallInst *call : calls)
	{
		Value *base = call->getArgOperand(0);
		new StoreInst(defaults, base, call);
		NDRangeFieldWriter writer(base, call);
		const unsigned sizes = call->arg_size() - 1;
		if (sizes == 1)
		{
			writer.WriteField(call->getArgOperand(1), dimensions, FIELD_GLOBAL_SIZE);
		}
		else if (sizes == 2 || sizes == 3)
		{
			Value *global = call->getArgOperand(sizes == 2 ? 1 : 2);
			Value *local = call->getArgOperand(sizes == 2 ? 2 : 3);
			if (sizes == 3)
				writer.WriteField(call->getArgOperand(1), dimensions, FIELD_GLOBAL_OFFSET);
			writer.WriteField(local, dimensions, FIELD_LOCAL_SIZE);
			writer.WriteField(local, dimensions, FIELD_NON_UNIFORM_LOCAL_SIZE);
			writer.WriteField(global, dimensions, FIELD_GLOBAL_SIZE);
		}
		call->eraseFromParent();
	}
}

/* The callees of the function's calls, null for a call through a value. */
SmallPtrSet<Function *, 8> CollectCallees(Function &function)
{
	SmallPtrSet<Function *, 8> callees;
	for (Instruction &instruction : instructions(function))
		if (auto *call = dyn_cast<CallBase>(&instruction))
			callees.insert(call->getCalledFunction());
	return callees;
}

/* A dispatch function that calls back into one of its callers would
 * re-enter itself: the second entry runs a copy whose path back into that
 * caller ends in unreachable (OpenCL C has no recursion; a dispatch over a
 * signature can show some where the program has none). One step per call
 * edge; false when no edge was left. */
bool CloneOneRecursiveEdge(IndirectCallLoweringState &state, Function &dispatch)
{
	const SmallPtrSet<Function *, 8> callees = CollectCallees(dispatch);
	for (Use &use : dispatch.uses())
	{
		auto *call = dyn_cast<CallBase>(use.getUser());
		if (call == nullptr || !call->isCallee(&use))
			continue;
		Function *caller = call->getFunction();
		if (callees.count(caller) == 0)
			continue;
		Function *&clone = state.recursionClones[{&dispatch, caller}];
		if (clone == nullptr)
		{
			clone = CloneFunctionWithSuffix(dispatch, "_clone");
			state.dispatchFunctions.push_back(clone);
			for (User *user : caller->users())
			{
				auto *back = dyn_cast<CallInst>(user);
				if (back == nullptr || back->getFunction() != clone)
					continue;
				BasicBlock *block = back->getParent();
				block->getTerminator()->eraseFromParent();
				back->replaceAllUsesWith(UndefValue::get(back->getType()));
				back->eraseFromParent();
				new UnreachableInst(block->getContext(), block);
				break;
			}
		}
		call->setCalledFunction(clone);
		return true;
	}
	return false;
}

} // namespace

IndirectCallLoweringState::IndirectCallLoweringState(Module &module, const APIInfo *api) : apiInfo(api)
{
	identityType = IntegerType::get(module.getContext(), module.getDataLayout().getPointerSizeInBits(0));
}

uint64_t IndirectCallLoweringState::IdentityOf(const Function &function) const
{
	for (size_t i = 0; i < addressTaken.size(); ++i)
		if (addressTaken[i] == &function)
			return i + 1;
	return 0;
}

void IndirectCallLoweringState::RegisterFunctionPointer(User &user, Function &function)
{
	uint64_t identity = IdentityOf(function);
	if (identity == 0)
	{
		addressTaken.push_back(&function);
		identity = addressTaken.size();
	}
	Constant *replacement = ConstantExpr::getIntToPtr(ConstantInt::get(identityType, identity), user.getType());
	user.replaceAllUsesWith(replacement);
	if (auto *instruction = dyn_cast<Instruction>(&user))
		instruction->eraseFromParent();
}

/* What every enqueue of a kernel passes for one of its parameters. */
enum class EnqueuedArgument
{
	Open,         /* no enqueue seen yet */
	Unused,       /* the kernel never reads it */
	NotProcessed, /* the enqueues differ, or one passes a run-time value */
	Constant,
};

struct EnqueuedParameter
{
	EnqueuedArgument state;
	Constant *value = nullptr;
};

/* The kernel-enqueue calls that launch `kernel`: the users of its identity
 * queries that call the launch functions. The queries are known by the
 * functions this run made rather than by name: the module renames all but
 * the first ("::ZUL:GetKernelID.1"). */
SmallVector<CallInst *, 8> CollectEnqueueCalls(Function &kernel, ArrayRef<Function *> identityQueries)
{
	SmallVector<CallInst *, 8> enqueues;
	for (User *user : kernel.users())
	{
		auto *identity = dyn_cast<CallInst>(user);
		Function *query = identity != nullptr ? identity->getCalledFunction() : nullptr;
		if (query == nullptr || !is_contained(identityQueries, query))
			continue;
		for (User *identityUser : identity->users())
		{
			auto *call = dyn_cast<CallInst>(identityUser);
			Function *launch = call != nullptr ? call->getCalledFunction() : nullptr;
			if (launch == nullptr)
				continue;
			StringRef base = GetDemangledBaseName(launch->getName(), false);
			if (base.size() >= KERNEL_ENQUEUE_MIN_LENGTH && base.startswith(KERNEL_ENQUEUE_NAME))
				enqueues.push_back(call);
		}
	}
	return enqueues;
}

/* A local-memory parameter that every enqueue gives the same byte count
 * becomes a buffer of the module; a value parameter that every enqueue
 * passes as the same constant becomes that constant. Either way the
 * launches stop passing it. */
void SpecialiseEnqueuedKernel(Module &module, Function &kernel, ArrayRef<Function *> identityQueries)
{
	SmallVector<CallInst *, 8> enqueues = CollectEnqueueCalls(kernel, identityQueries);
	SmallVector<EnqueuedParameter, 8> parameters;
	for (Argument &argument : kernel.args())
		parameters.push_back({argument.use_empty() ? EnqueuedArgument::Unused : EnqueuedArgument::Open});
	for (CallInst *enqueue : enqueues)
		for (unsigned k = 0; k < parameters.size(); ++k)
		{
			EnqueuedParameter &parameter = parameters[k];
			if (parameter.state == EnqueuedArgument::Unused || parameter.state == EnqueuedArgument::NotProcessed)
				continue;
			/* A launch that passes fewer operands than the kernel has
			 * parameters is not one this pass made: leave the kernel as it is. */
			auto *value = ENQUEUE_FIRST_ARGUMENT + k < enqueue->arg_size()
			                  ? dyn_cast<Constant>(enqueue->getArgOperand(ENQUEUE_FIRST_ARGUMENT + k))
			                  : nullptr;
			if (value == nullptr || (parameter.state == EnqueuedArgument::Constant && parameter.value != value))
				parameter.state = EnqueuedArgument::NotProcessed;
			else
				parameter = {EnqueuedArgument::Constant, value};
		}

	for (unsigned k = 0; k < parameters.size(); ++k)
	{
		Argument &argument = *kernel.getArg(k);
		const EnqueuedParameter &parameter = parameters[k];
		if (parameter.state == EnqueuedArgument::Open || parameter.state == EnqueuedArgument::NotProcessed)
			continue;
		if (parameter.state == EnqueuedArgument::Constant)
		{
			Value *replacement = nullptr;
			auto *pointer = dyn_cast<PointerType>(argument.getType());
			auto *size = dyn_cast<ConstantInt>(parameter.value);
			if (pointer != nullptr && pointer->getAddressSpace() == QLU_AS_LOCAL && size != nullptr)
			{
				Type *element = pointer->getPointerElementType();
				const uint64_t elementBytes = element->getScalarSizeInBits() / 8;
				/* An aggregate or sub-byte element has no scalar byte
				 * size to divide the count by. */
				if (elementBytes == 0)
					continue;
				ArrayType *type = ArrayType::get(element, static_cast<uint32_t>(size->getZExtValue()) / elementBytes);
				auto *buffer =
					new GlobalVariable(module, type, false, GlobalValue::PrivateLinkage, Constant::getNullValue(type),
				                       ENQUEUE_LOCAL_MEMORY_NAME, nullptr, GlobalValue::NotThreadLocal, QLU_AS_LOCAL);
				replacement = ConstantExpr::getBitCast(buffer, pointer);
			}
			else if (parameter.value->getType() == argument.getType())
				replacement = parameter.value;
			/* A launch operand that does not stand for the parameter as
			 * it is (a byte count for anything but a local pointer) is left
			 * to the launch. */
			if (replacement == nullptr)
				continue;
			argument.replaceAllUsesWith(replacement);
		}
		for (CallInst *enqueue : enqueues)
			if (ENQUEUE_FIRST_ARGUMENT + k < enqueue->arg_size())
				ReplaceCallOperandWithUndef(&enqueue, 1, ENQUEUE_FIRST_ARGUMENT + k);
	}
}

void WriteKernelIdentityBodies(IndirectCallLoweringState &state, Module &module)
{
	SmallVector<Function *, 16> allKernels;
	if (state.addressTaken.size() > 16)
		allKernels.reserve(state.addressTaken.size());
	for (Function *identity : state.kernelIdentityFunctions)
	{
		module.getFunctionList().push_back(identity);
		SmallVector<Function *, 4> kernels;
		for (User *user : identity->users())
		{
			auto *call = dyn_cast<CallInst>(user);
			Function *kernel = call != nullptr && call->arg_size() > 0
			                       ? dyn_cast<Function>(call->getArgOperand(0)->stripPointerCasts())
			                       : nullptr;
			if (kernel == nullptr || is_contained(kernels, kernel))
				continue;
			kernels.push_back(kernel);
			if (!is_contained(allKernels, kernel))
				allKernels.push_back(kernel);
		}
		BuiltinCallContext context;
		context.function = identity;
		context.apiInfo = state.apiInfo;
		WriteKernelIdFunction writer(context, allKernels, kernels);
		writer.Run();
		writer.Finish();
	}
	if (allKernels.empty())
		return;
	NamedMDNode *enqueued = module.getOrInsertNamedMetadata(ENQUEUED_KERNELS_METADATA);
	for (Function *kernel : allKernels)
	{
		SpecialiseEnqueuedKernel(module, *kernel, state.kernelIdentityFunctions);
		enqueued->addOperand(MDNode::get(module.getContext(), {ValueAsMetadata::get(kernel)}));
	}
}

PreservedAnalyses LowerIndirectCallsPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	IndirectCallLoweringState state(module, analyses.getResult<APIInfoAnalysis>(module).get());

	/* 1. Function identities. */
	for (Function &function : module)
	{
		SmallVector<User *, 4> casts;
		for (User *user : function.users())
			if (isa<BitCastOperator>(user))
				casts.push_back(user);
		for (User *cast : casts)
			state.RegisterFunctionPointer(*cast, function);
	}
	if (state.addressTaken.empty())
		return PreservedAnalyses::all();

	/* 2. The ndrange_t built-ins. */
	if (StructType *record = StructType::getTypeByName(module.getContext(), NDRANGE_TYPE_NAME))
	{
		for (Function &function : module)
			if (IsNDRangeBuiltin(function, record))
				LowerNDRangeBuiltin(function, record);
	}

	/* 3. The per-function lowering; the dispatch functions it made join the
	 * module afterwards, so no function is lowered twice. */
	SmallVector<Function *, 32> functions;
	for (Function &function : module)
		functions.push_back(&function);
	for (Function *function : functions)
		LowerIndirectCallsInFunction(state, *function);
	for (Function *dispatch : state.dispatchFunctions)
		module.getFunctionList().push_back(dispatch);

	/* 4. Recursion through dispatch. */
	const size_t dispatchCount = state.dispatchFunctions.size();
	for (size_t i = 0; i < dispatchCount; ++i)
		while (CloneOneRecursiveEdge(state, *state.dispatchFunctions[i]))
		{
		}

	/* 5. Kernel-identity bodies and the list of enqueued kernels. */
	WriteKernelIdentityBodies(state, module);

	/* 7. Kernels that stay behind as internal functions are called like
	 * any other function. */
	for (auto &replaced : state.replacedFunctions)
	{
		replaced.first->replaceAllUsesWith(UndefValue::get(replaced.first->getType()));
		replaced.first->eraseFromParent();
	}
	for (Function &function : module)
		if (function.hasInternalLinkage() && function.getCallingConv() == CallingConv::SPIR_KERNEL)
			function.setCallingConv(CallingConv::C);
	return PreservedAnalyses::none();
}
