/*
 * Binding of the global variables that the function being converted uses,
 * before its instructions are translated. Constant-space globals either
 * live in the program's constant data (when nothing can write or leak
 * them) or are reached through a byte address in the argument constants;
 * printf format strings are numbered on the way.
 */
#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/call_graph_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "target/writer/glintor_writer.h"

const llvm::CallGraph &GlintorWriter::GetCallGraph()
{
	if (!callGraph)
	{
		callGraph = std::make_unique<llvm::CallGraph>(module);
	}
	return *callGraph;
}

bool GlintorWriter::IsUsedByReachablePrintf(llvm::GlobalVariable &global)
{
	llvm::SmallVector<llvm::Value *, 8> pending(1, &global);
	llvm::SmallPtrSet<llvm::Value *, 8> seen;
	while (!pending.empty())
	{
		llvm::Value *next = pending.pop_back_val();
		for (llvm::User *user : next->users())
		{
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(user))
			{
				llvm::Function *callee = call->getCalledFunction();
				const llvm::Function *home = call->getFunction();
				bool reachable =
					home == currentFunction ||
					(currentFunction != nullptr && IsFunctionReachable(GetCallGraph(), *currentFunction, *home));
				if (callee != nullptr && reachable &&
				    GetDemangledBaseName(callee->getName(), false).startswith("printf"))
				{
					return true;
				}
			}
			else if ((llvm::isa<llvm::ConstantExpr>(user) || llvm::isa<llvm::GetElementPtrInst>(user) ||
			          llvm::isa<llvm::BitCastInst>(user)) &&
			         seen.insert(user).second)
			{
				pending.push_back(user);
			}
		}
	}
	return false;
}

void GlintorWriter::BindConstantGlobal(llvm::GlobalVariable &global)
{
	llvm::Constant *initialiser = global.hasInitializer() ? global.getInitializer() : nullptr;
	auto *text = llvm::dyn_cast_or_null<llvm::ConstantDataSequential>(initialiser);
	if (text != nullptr && text->isString() && IsUsedByReachablePrintf(global))
	{
		/* A text met again keeps its first number, so every number names
		 * one text. */
		formatStrings.emplace(text->getAsCString().str(), (uint32_t)formatStrings.size() + 1);
	}

	uint32_t pointerCount = settings.addressing32Bit ? 1 : 2;
	if (initialiser == nullptr || !global.isConstant() || pointers.MayPointerEscape(&global))
	{
		UniflexRegisterDesc *address =
			NewValueRegisterInClass(REGCLASS_ARGUMENT_CONST, UF_REGFORMAT_I32, pointerCount, &global);
		address->addressClass = ADDRESS_CLASS_BYTE;
		address->swizzle = UF_SWIZZLE(UFREG_SWIZ_X, UFREG_SWIZ_Y, UFREG_SWIZ_Y, UFREG_SWIZ_Y);
		valueRegisters.insert({&global, address});
		if (initialiser != nullptr)
		{
			constantGlobalData.emplace_back(address, initialiser);
		}
		return;
	}

	/* Data that nothing writes or leaks lives in constant registers; its
	 * address is a word index from 0. */
	UniflexRegisterDesc address;
	address.value = &global;
	address.regType = UFREG_TYPE_IMMEDIATE;
	address.format = UF_REGFORMAT_I32;
	address.componentCount = pointerCount;
	address.regNumber = 0;
	address.swizzle = SWIZZLE_XXXX;
	address.addressClass = ADDRESS_CLASS_DWORD_INDEX;
	valueRegisters.insert({&global, NewDescriptor(address)});

	llvm::Type *valueType = global.getValueType();
	uint32_t format = GetUFRegFormatForType(GetInnermostElementType(valueType), true);
	UniflexRegisterDesc *data =
		NewValueRegisterInClass(REGCLASS_CONSTANT_DATA, format, spaceInfo.GetTypeSizeInDwords(valueType), &global);
	constantRegisters.push_back(data);
	globalDataRegisters.insert({&global, data});
}

void GlintorWriter::BindGlobalVariables(llvm::Module &globalsOf)
{
	for (llvm::GlobalVariable &global : globalsOf.globals())
	{
		if (currentFunction == nullptr || !pointers.IsValueUsedInFunction(&global, *currentFunction, GetCallGraph()))
		{
			continue;
		}
		switch (global.getAddressSpace())
		{
		case QLU_AS_LOCAL:
			break; /* laid out with the function's local memory */
		case QLU_AS_PRIVATE:
			BindPrivateGlobal(global);
			break;
		case QLU_AS_CONSTANT:
			BindConstantGlobal(global);
			break;
		case QLU_AS_GLOBAL:
		case 11:
			BindGlobalMemoryGlobal(global);
			break;
		default:
			if (globalDataRegisters.count(&global) == 0)
			{
				BindGlobalVariableRegister(global);
			}
			break;
		}
	}
}
