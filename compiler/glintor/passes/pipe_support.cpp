/*
 * OpenCL pipes. A pipe object is {i64, i32, i32, i32, i32, i32}; the pipe
 * built-ins are called through declarations whose pointer parameters name
 * the memory the pipe really lives in, traced from the generic pointer the
 * front end passes. Work-group reservations also take the group's shared
 * reservation record and an index.
 *
 * The calls are rewritten all together or not at all: a generic pointer
 * argument that cannot be traced to one object leaves every pipe call of
 * the module as it was, so the lowering never sees a mix.
 */
#include "passes/pipe_support.h"

#include <llvm/ADT/SetVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/address_space_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_retyping.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

const char *const PIPE_TYPE_NAMES[] = {"opencl.pipe_wo_t", "opencl.pipe_ro_t"};
const char WORK_GROUP_RESERVE_PREFIX[] = "__work_group_reserve_";
const char RESERVE_RECORD_NAME[] = "::ZUL::LOCAL::WG_RESERVE";
const char RESERVE_INDEX_NAME[] = "::ZUL::WG_RESERVE_INDEX";

bool IsWorkGroupReserve(StringRef baseName)
{
	return baseName.startswith(WORK_GROUP_RESERVE_PREFIX);
}

bool IsPipeBuiltinDeclaration(Function &function)
{
	if (!function.isDeclaration())
		return false;
	StringRef base = GetDemangledBaseName(function.getName(), false);
	return base.contains("__write_pipe") || base.contains("__read_pipe") || IsWorkGroupReserve(base);
}

struct ReservationVariables
{
	GlobalVariable *record = nullptr;
	GlobalVariable *index = nullptr;
};

ReservationVariables CreateReservationVariables(Module &module)
{
	ReservationVariables variables;
	for (Function &function : module)
	{
		if (!IsWorkGroupReserve(GetDemangledBaseName(function.getName(), false)))
			continue;
		LLVMContext &context = module.getContext();
		Type *word = Type::getInt32Ty(context);
		ArrayType *record = ArrayType::get(word, 2);
		variables.record =
			new GlobalVariable(module, record, false, GlobalValue::InternalLinkage, UndefValue::get(record),
		                       RESERVE_RECORD_NAME, nullptr, GlobalValue::NotThreadLocal, QLU_AS_LOCAL);
		variables.index =
			new GlobalVariable(module, word, false, GlobalValue::InternalLinkage, ConstantInt::get(word, 0),
		                       RESERVE_INDEX_NAME, nullptr, GlobalValue::NotThreadLocal, QLU_AS_PRIVATE);
		break;
	}
	return variables;
}

/* The parameter types one call needs, or false when a generic pointer
 * argument has no single object behind it. */
bool ParameterTypesOf(CallInst &call, bool reserve, const ReservationVariables &variables,
                      SmallVectorImpl<Type *> &types)
{
	for (Value *argument : call.args())
	{
		Type *type = argument->getType();
		if (type->isPointerTy() && type->getPointerAddressSpace() == QLU_AS_GENERIC)
		{
			Value *base = GetUniquePointerBase(argument);
			if (base == nullptr)
				return false;
			type = base->getType();
		}
		types.push_back(type);
	}
	if (reserve)
	{
		types.push_back(variables.record->getType());
		types.push_back(variables.index->getType());
	}
	return true;
}

/* An existing function that fits, else a new declaration. The old pipe
 * declarations are never chosen: they are about to go. Declarations made
 * by this run are found through `made`, as the module may have renamed
 * them while the old ones still held their names. */
Function *FindOrDeclareTarget(Module &module, Function &declaration, StringRef baseName, ArrayRef<Type *> types,
                              const SmallSetVector<Function *, 8> &old, SmallVectorImpl<Function *> &made)
{
	auto fits = [&](Function &function)
	{
		if (function.getReturnType() != declaration.getReturnType() || function.arg_size() != declaration.arg_size() ||
		    types.size() < function.arg_size())
			return false;
		for (unsigned i = 0; i < function.arg_size(); ++i)
			if (function.getArg(i)->getType() != types[i])
				return false;
		return true;
	};
	for (Function &function : module)
		if (!old.count(&function) && GetDemangledBaseName(function.getName(), false) == baseName && fits(function))
			return &function;
	for (Function *function : made)
		if (GetDemangledBaseName(function->getName(), false).startswith(baseName) && fits(*function) &&
		    function->getName().startswith(declaration.getName()))
			return function;
	FunctionType *type = FunctionType::get(declaration.getReturnType(), types, false);
	Function *created =
		Function::Create(type, declaration.getLinkage(), module.getDataLayout().getProgramAddressSpace(),
	                     declaration.getName(), &module);
	made.push_back(created);
	return created;
}

struct PipeCall
{
	CallInst *call;
	Function *declaration;
	SmallVector<Type *, 8> types;
};

} // namespace

PreservedAnalyses PipeSupportPass::run(Module &module, ModuleAnalysisManager &)
{
	LLVMContext &context = module.getContext();
	bool anyPipeType = false;
	for (const char *name : PIPE_TYPE_NAMES)
	{
		StructType *pipe = StructType::getTypeByName(context, name);
		if (pipe == nullptr)
			continue;
		anyPipeType = true;
		if (pipe->isOpaque())
		{
			Type *word = Type::getInt32Ty(context);
			pipe->setBody({Type::getInt64Ty(context), word, word, word, word, word});
		}
	}
	if (!anyPipeType)
		return PreservedAnalyses::all();

	const ReservationVariables variables = CreateReservationVariables(module);
	SmallSetVector<Function *, 8> declarations;
	for (Function &function : module)
		if (IsPipeBuiltinDeclaration(function))
			declarations.insert(&function);

	/* Decide for the whole module before anything is rewritten. */
	SmallVector<PipeCall, 16> calls;
	for (Function *declaration : declarations)
	{
		const bool reserve = IsWorkGroupReserve(GetDemangledBaseName(declaration->getName(), false));
		if (reserve && variables.record == nullptr)
			return PreservedCFGAndAPIInfo();
		for (User *user : declaration->users())
		{
			auto *call = dyn_cast<CallInst>(user);
			if (call == nullptr || call->getCalledOperand() != declaration)
				return PreservedCFGAndAPIInfo();
			PipeCall entry{call, declaration, {}};
			if (!ParameterTypesOf(*call, reserve, variables, entry.types))
				return PreservedCFGAndAPIInfo();
			calls.push_back(std::move(entry));
		}
	}

	SmallVector<Function *, 8> made;
	SmallVector<std::string, 8> madeNames;
	ValueReplacementList replacements;
	for (PipeCall &entry : calls)
	{
		StringRef baseName = GetDemangledBaseName(entry.declaration->getName(), false);
		const bool reserve = IsWorkGroupReserve(baseName);
		const size_t before = made.size();
		Function *target = FindOrDeclareTarget(module, *entry.declaration, baseName, entry.types, declarations, made);
		if (made.size() != before)
			madeNames.push_back(entry.declaration->getName().str());
		SmallVector<Value *, 8> arguments;
		const unsigned own = entry.call->arg_size();
		for (unsigned i = 0; i < target->arg_size(); ++i)
		{
			if (reserve && i >= own)
				break;
			arguments.push_back(
				CastPointerIfNeeded(entry.call->getArgOperand(i), target->getArg(i)->getType(), entry.call));
		}
		if (reserve)
		{
			arguments.push_back(variables.record);
			arguments.push_back(variables.index);
		}
		CallInst *replacement = CallInst::Create(target->getFunctionType(), target, arguments, "", entry.call);
		replacement->setCallingConv(entry.call->getCallingConv());
		replacements.Add(entry.call, replacement);
	}
	ApplyValueReplacements(replacements);
	InstructionEraseQueue oldDeclarations;
	for (Function *declaration : declarations)
		oldDeclarations.Add(declaration);
	EraseQueuedInstructions(oldDeclarations);
	/* The first declaration made for a name takes it back once it is free,
	 * so the built-in lowering sees the names the front end wrote. */
	for (size_t i = 0; i < made.size(); ++i)
		if (module.getFunction(madeNames[i]) == nullptr)
			made[i]->setName(madeNames[i]);
	return PreservedCFGAndAPIInfo();
}
