/*
 * Indirect-call lowering. A function's address is its identity, a small
 * integer; a call through such a value is resolved where the identity is
 * known and dispatched on it where it is not:
 *
 *  - a constant identity calls its function directly, each argument passed
 *    as the value it was cast from or cast to the parameter's type;
 *  - an identity loaded from a table whose element is known (a constant
 *    global's initializer, or a local table whose element has one store and
 *    no other write) changes the call's callee in place;
 *  - anything else calls "ZUL::IndirectCallDispatch" for the call's
 *    signature, a switch over the functions of that signature. Its default
 *    is unreachable: a value that names no function of the program cannot
 *    be called.
 *
 * A writable global table is never read from its initializer, and neither
 * is a local table written more than once or through an unknown address:
 * the dispatch is right whatever the table holds. An identity outside the
 * table or a call whose argument count differs from its target's fails the
 * compile with the call's name, as nothing sound can be written for it.
 */
#include "opencl/indirect_call_lowering.h"

#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Transforms/Utils/Local.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/compile_failure.h"
#include "passes/indirect_calls.h"

using namespace llvm;

const char *const INDIRECT_CALL_DISPATCH_NAME = "ZUL::IndirectCallDispatch";

namespace
{

const char *const ENQUEUE_PREFIX = "__enqueue_kernel";
const char *const WORK_GROUP_SIZE_QUERY = "__get_kernel_work_group_size_impl";
const char *const PREFERRED_MULTIPLE_QUERY = "__get_kernel_preferred_work_group_size_multiple_impl";
/* The work-group size every kernel can be launched with. */
const uint64_t KERNEL_WORK_GROUP_SIZE = 32;
/* Names shorter than this are none of the names looked for. */
const size_t SHORTEST_MATCHED_NAME = 16;

std::string Describe(const CallInst &call)
{
	std::string text;
	raw_string_ostream stream(text);
	stream << "the call " << (call.hasName() ? "%" + call.getName().str() : std::string("of a function value"))
		   << " in " << call.getFunction()->getName();
	return stream.str();
}

/* The table's function for a constant identity; a failure for one outside
 * the table. */
Function *TableEntry(IndirectCallLoweringState &state, const CallInst &call, const ConstantInt &identity)
{
	const uint64_t id = identity.getZExtValue();
	if (id == 0 || id > state.addressTaken.size())
	{
		ReportCompileFailure(Describe(call) + " names function identity " + std::to_string(id) +
		                     ", which no function has");
		return nullptr;
	}
	return state.addressTaken[id - 1];
}

/* The identity constant under casts, or null. */
ConstantInt *IdentityConstant(Value *value)
{
	value = value->stripPointerCasts();
	auto *expression = dyn_cast<ConstantExpr>(value);
	if (expression == nullptr || expression->getOpcode() != Instruction::IntToPtr)
		return nullptr;
	return dyn_cast<ConstantInt>(expression->getOperand(0));
}

/* The value of the type that the argument was cast from, or null. */
Value *UncastArgument(Value *argument, Type *type)
{
	for (Value *value = argument;;)
	{
		if (value->getType() == type)
			return value;
		if (auto *cast = dyn_cast<CastInst>(value))
			value = cast->getOperand(0);
		else if (auto *expression = dyn_cast<ConstantExpr>(value))
			value = expression->getOperand(0);
		else
			return nullptr;
	}
}

/* Whether one cast instruction turns the one type into the other: numbers
 * and pointers between themselves, vectors lane by lane or by their bits. */
bool IsCastable(Type *from, Type *to)
{
	if (from == to)
		return true;
	auto *fromVector = dyn_cast<FixedVectorType>(from), *toVector = dyn_cast<FixedVectorType>(to);
	if (fromVector != nullptr && toVector != nullptr && fromVector->getNumElements() == toVector->getNumElements())
		return IsCastable(fromVector->getElementType(), toVector->getElementType());
	if (fromVector != nullptr || toVector != nullptr)
		return from->getPrimitiveSizeInBits() != 0 && from->getPrimitiveSizeInBits() == to->getPrimitiveSizeInBits();
	auto isNumber = [](Type *type) { return type->isIntegerTy() || type->isFloatingPointTy(); };
	if (isNumber(from) && isNumber(to))
		return true;
	return (from->isPointerTy() && (to->isPointerTy() || to->isIntegerTy())) ||
	       (from->isIntegerTy() && to->isPointerTy());
}

bool CastFits(Type *from, Type *to, const DataLayout &layout)
{
	return CastInst::isBitOrNoopPointerCastable(from, to, layout) || IsCastable(from, to);
}

/* The argument as the parameter's type: the value it was cast from, or a
 * cast to the type inserted before the call. */
Value *AdjustArgument(Value *argument, Type *parameter, CallInst &call)
{
	if (Value *uncast = UncastArgument(argument, parameter))
		return uncast;
	const DataLayout &layout = call.getModule()->getDataLayout();
	if (CastInst::isBitOrNoopPointerCastable(argument->getType(), parameter, layout))
		return CastInst::CreateBitOrPointerCast(argument, parameter, "AdjustedArg", &call);
	return CastInst::Create(CastInst::getCastOpcode(argument, false, parameter, false), argument, parameter,
	                        "AdjustedArg", &call);
}

/* Whether every argument has a form of the parameter's type and the result
 * one of the call's, without writing any. */
bool ArgumentsFit(CallInst &call, Function &target)
{
	const DataLayout &layout = call.getModule()->getDataLayout();
	for (unsigned j = 0; j < call.arg_size(); ++j)
	{
		Value *argument = call.getArgOperand(j);
		Type *parameter = target.getArg(j)->getType();
		if (UncastArgument(argument, parameter) == nullptr && !CastFits(argument->getType(), parameter, layout))
			return false;
	}
	return call.getType() == target.getReturnType() ||
	       CastInst::isBitOrNoopPointerCastable(target.getReturnType(), call.getType(), layout);
}

/* A direct call of the target with adjusted arguments, or null when the
 * arguments do not fit. */
Value *CallDirectly(CallInst &call, Function &target)
{
	if (call.arg_size() != target.arg_size())
	{
		ReportCompileFailure(Describe(call) + " passes " + std::to_string(call.arg_size()) + " arguments to " +
		                     target.getName().str() + ", which takes " + std::to_string(target.arg_size()));
		return nullptr;
	}
	if (!ArgumentsFit(call, target))
		return nullptr;
	SmallVector<Value *, 8> arguments;
	for (unsigned j = 0; j < call.arg_size(); ++j)
		arguments.push_back(AdjustArgument(call.getArgOperand(j), target.getArg(j)->getType(), call));
	CallInst *direct = CallInst::Create(target.getFunctionType(), &target, arguments,
	                                    target.getReturnType()->isVoidTy() ? "" : "AdjustedArgumentCall", &call);
	direct->setCallingConv(target.getCallingConv());
	if (direct->getType() == call.getType())
		return direct;
	return CastInst::CreateBitOrPointerCast(direct, call.getType(), "", &call);
}

/* The single value ever stored into the element of a local table that the
 * address names, or null when the table may hold anything else there. */
Value *SingleStoredElement(AllocaInst &table, const GEPOperator &address)
{
	Value *stored = nullptr;
	for (User *user : table.users())
	{
		if (isa<LoadInst>(user))
			continue;
		auto *element = dyn_cast<GetElementPtrInst>(user);
		if (element == nullptr || !element->hasAllConstantIndices())
			return nullptr;
		const bool same = element->getNumOperands() == address.getNumOperands() &&
		                  std::equal(element->idx_begin(), element->idx_end(), address.idx_begin());
		for (User *access : element->users())
		{
			if (isa<LoadInst>(access))
				continue;
			auto *store = dyn_cast<StoreInst>(access);
			if (store == nullptr || store->getPointerOperand() != element)
				return nullptr;
			if (!same)
				continue;
			if (stored != nullptr || !isa<Constant>(store->getValueOperand()))
				return nullptr;
			stored = store->getValueOperand();
		}
	}
	return stored;
}

/* The function a call through a table element reaches, or null. */
Function *TableTarget(IndirectCallLoweringState &state, CallInst &call, bool &failed)
{
	auto *load = dyn_cast<LoadInst>(call.getCalledOperand()->stripPointerCasts());
	if (load == nullptr)
		return nullptr;
	auto *address = dyn_cast<GEPOperator>(load->getPointerOperand());
	if (address == nullptr || address->getNumIndices() == 0)
		return nullptr;
	auto *index = dyn_cast<ConstantInt>(*(address->idx_end() - 1));
	if (index == nullptr)
		return nullptr;
	Value *base = address->getPointerOperand()->stripPointerCasts();
	Value *element = nullptr;
	if (auto *global = dyn_cast<GlobalVariable>(base))
	{
		/* Only a table nothing writes holds its initializer. */
		if (!global->isConstant() || !global->hasDefinitiveInitializer() || address->getNumIndices() != 2 ||
		    !cast<ConstantInt>(*address->idx_begin())->isZero())
			return nullptr;
		element = global->getInitializer()->getAggregateElement(index);
	}
	else if (auto *table = dyn_cast<AllocaInst>(base))
		element = address->getPointerOperand() == table ? SingleStoredElement(*table, *address) : nullptr;
	ConstantInt *identity = element != nullptr ? IdentityConstant(element) : nullptr;
	if (identity == nullptr)
		return nullptr;
	Function *target = TableEntry(state, call, *identity);
	failed = target == nullptr;
	return target;
}

Function *GetDispatchFunction(IndirectCallLoweringState &state, FunctionType *signature)
{
	SmallVector<Type *, 8> parameters{state.identityType};
	parameters.append(signature->param_begin(), signature->param_end());
	FunctionType *type = FunctionType::get(signature->getReturnType(), parameters, false);
	for (Function *dispatch : state.dispatchFunctions)
		if (dispatch->getFunctionType() == type)
			return dispatch;
	Function *dispatch = Function::Create(type, GlobalValue::PrivateLinkage, INDIRECT_CALL_DISPATCH_NAME);
	dispatch->addFnAttr(Attribute::AlwaysInline);
	state.dispatchFunctions.push_back(dispatch);
	LLVMContext &context = type->getContext();
	BasicBlock *entry = BasicBlock::Create(context, "", dispatch);
	BasicBlock *fallback = BasicBlock::Create(context, "", dispatch);
	new UnreachableInst(context, fallback);
	SwitchInst *select = SwitchInst::Create(dispatch->getArg(0), fallback, 0, entry);
	SmallVector<Value *, 8> arguments;
	for (Argument &argument : dispatch->args())
		if (argument.getArgNo() > 0)
			arguments.push_back(&argument);
	for (size_t i = 0; i < state.addressTaken.size(); ++i)
	{
		Function *candidate = state.addressTaken[i];
		if (candidate->getFunctionType() != signature)
			continue;
		BasicBlock *block = BasicBlock::Create(context, candidate->getName(), dispatch, fallback);
		CallInst *call = CallInst::Create(signature, candidate, arguments, "", block);
		call->setCallingConv(candidate->getCallingConv());
		ReturnInst::Create(context, signature->getReturnType()->isVoidTy() ? nullptr : call, block);
		select->addCase(ConstantInt::get(state.identityType, i + 1), block);
	}
	return dispatch;
}

Value *CallThroughDispatch(IndirectCallLoweringState &state, CallInst &call)
{
	Function *dispatch = GetDispatchFunction(state, call.getFunctionType());
	Value *selector = new PtrToIntInst(call.getCalledOperand(), state.identityType, "indirect_selector", &call);
	SmallVector<Value *, 8> arguments{selector};
	arguments.append(call.arg_begin(), call.arg_end());
	return CallInst::Create(dispatch->getFunctionType(), dispatch, arguments, "", &call);
}

void LowerIndirectCall(IndirectCallLoweringState &state, CallInst &call, ValueReplacementList &replacements)
{
	if (ConstantInt *identity = IdentityConstant(call.getCalledOperand()))
	{
		Function *target = TableEntry(state, call, *identity);
		if (target == nullptr)
			return;
		if (Value *direct = CallDirectly(call, *target))
		{
			replacements.Add(&call, direct);
			return;
		}
		if (call.arg_size() != target->arg_size())
			return;
	}
	bool failed = false;
	Function *target = TableTarget(state, call, failed);
	if (failed)
		return;
	if (target != nullptr && target->getFunctionType() == call.getFunctionType())
	{
		Value *old = call.getCalledOperand();
		call.setCalledFunction(target);
		call.setCallingConv(target->getCallingConv());
		RecursivelyDeleteTriviallyDeadInstructions(old);
		return;
	}
	if (target != nullptr)
	{
		if (Value *direct = CallDirectly(call, *target))
		{
			replacements.Add(&call, direct);
			return;
		}
		if (call.arg_size() != target->arg_size())
			return;
	}
	replacements.Add(&call, CallThroughDispatch(state, call));
}

} // namespace

void LowerIndirectCallsInFunction(IndirectCallLoweringState &state, Function &function)
{
	SmallVector<CallInst *, 8> indirect;
	SmallVector<CallInst *, 4> enqueues;
	Constant *workGroupSize = nullptr;
	for (BasicBlock &block : function)
	{
		for (Instruction &instruction : block)
		{
			auto *call = dyn_cast<CallInst>(&instruction);
			if (call == nullptr || call->isInlineAsm())
				continue;
			Function *callee = call->getCalledFunction();
			if (callee == nullptr)
			{
				indirect.push_back(call);
				continue;
			}
			const StringRef base = GetDemangledBaseName(callee->getName(), false);
			if (base.size() < SHORTEST_MATCHED_NAME)
				continue;
			if (base.startswith(ENQUEUE_PREFIX))
				enqueues.push_back(call);
			else if ((base == WORK_GROUP_SIZE_QUERY || base == PREFERRED_MULTIPLE_QUERY) &&
			         call->getType()->isIntegerTy())
			{
				if (workGroupSize == nullptr || workGroupSize->getType() != call->getType())
					workGroupSize = ConstantInt::get(call->getType(), KERNEL_WORK_GROUP_SIZE);
				call->replaceAllUsesWith(workGroupSize);
				callee->addFnAttr(Attribute::ReadNone);
			}
		}
	}
	/* The replaced calls go whether or not they look dead: their callee is
	 * unknown. */
	ValueReplacementList replacements(indirect.size() + enqueues.size(), true);
	for (CallInst *call : indirect)
		LowerIndirectCall(state, *call, replacements);
	LowerEnqueueCalls(state, function, enqueues, replacements);
	ApplyValueReplacements(replacements);
}
