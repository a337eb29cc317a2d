/*
 * Binding of the global variables that the function being converted uses,
 * before its instructions are translated. Constant-space globals either
 * live in the program's constant data (when nothing can write or leak
 * them) or are reached through a byte address in the argument constants;
 * printf format strings are numbered on the way. Private globals take
 * words of private memory (or storage of their own when nothing writes
 * them), and global-memory globals are reached from the program's global
 * data or, for GLSL, from their buffer binding.
 */
#include <algorithm>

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

namespace
{

/* The constant buffer of GLSL global-memory buffer addresses. */
constexpr uint8_t BUFFER_ADDRESS_ARRAY_TAG = 25;
/* Array tags number read-only private objects; tag 0 is private memory. */
constexpr uint32_t MAX_PRIVATE_OBJECT_NUMBER = 255;

} // namespace

bool GlintorWriter::NumberReadOnlyObject(llvm::Value *object, uint8_t &number)
{
	uint32_t next = (uint32_t)privateObjectNumbers.size() + 1;
	privateObjectNumbers.insert({object, next});
	if (next > MAX_PRIVATE_OBJECT_NUMBER)
	{
		ClearEmitFlag();
		return false;
	}
	number = (uint8_t)next;
	SetMemoryObjectTag(object, number);
	return true;
}

void GlintorWriter::BindPrivateGlobal(llvm::GlobalVariable &global)
{
	llvm::Type *valueType = global.getValueType();
	uint32_t words = spaceInfo.GetTypeSizeInDwords(valueType);
	bool readOnly = pointers.IsAddressOnlyObject(&global);
	uint32_t offset = 0;
	UniflexRegisterDesc address;
	address.value = &global;
	address.regType = UFREG_TYPE_IMMEDIATE;
	address.format = UF_REGFORMAT_I32;
	address.componentCount = settings.addressing32Bit ? 1 : 2;
	address.swizzle = SWIZZLE_XXXX;
	if (readOnly)
	{
		/* Storage of its own, at offset 0, named by its number. */
		uint8_t number = 0;
		if (!NumberReadOnlyObject(&global, number))
		{
			return;
		}
		address.arrayTag = number;
	}
	else
	{
		offset = privateGlobalWords;
		privateGlobalWords += words;
	}
	bool wordIndex = IsDwordAlignedPointer(&global);
	address.addressClass = wordIndex ? ADDRESS_CLASS_DWORD_INDEX : ADDRESS_CLASS_BYTE;
	address.regNumber = wordIndex ? offset : offset * 4;
	const UniflexRegisterDesc *pointer = NewDescriptor(address);
	valueRegisters.insert({&global, pointer});

	llvm::Constant *initialiser = global.hasInitializer() ? global.getInitializer() : nullptr;
	if (initialiser == nullptr || llvm::isa<llvm::UndefValue>(initialiser) || words == 0)
	{
		return;
	}
	const UniflexRegisterDesc *data = GetValueRegister(initialiser);
	if (HasSubDwordScalar(valueType, false))
	{
		/* Narrow elements share words in memory. */
		words = std::max((uint32_t)((spaceInfo.GetTypeAllocSize(valueType) + 3) / 4), 1u);
		const UniflexRegisterDesc *packed = NewTempRegister(UF_REGFORMAT_U32, words, nullptr);
		ConvertToMemoryLayout(data, packed, valueType);
		data = packed;
	}
	const UniflexRegisterDesc *storage = GetPrivateElementRegister(pointer, data->format, 0);
	AddMov(data)->dest = ReshapeRegister(storage, words, 0);
}

void GlintorWriter::BindGlobalMemoryGlobal(llvm::GlobalVariable &global)
{
	uint32_t pointerWords = settings.addressing32Bit ? 1 : 2;
	if (settings.apiKind == API_KIND_GLSL)
	{
		uint32_t groupStart = 0, position = 0, groupSize = 0;
		GetResourceGroupPosition(resourceGroups, global, groupStart, position, groupSize);
		if (groupSize == 0)
		{
			/* A buffer without a binding has no address to read. */
			ClearEmitFlag();
			return;
		}
		UniflexRegisterDesc address;
		address.value = &global;
		address.regType = UFREG_TYPE_CONST;
		address.format = UF_REGFORMAT_I32;
		address.componentCount = pointerWords;
		address.arrayTag = BUFFER_ADDRESS_ARRAY_TAG;
		address.regNumber = position / 2;
		address.swizzle =
			position % 2 == 0 ? SWIZZLE_XYXY : UF_SWIZZLE(UFREG_SWIZ_Z, UFREG_SWIZ_W, UFREG_SWIZ_Z, UFREG_SWIZ_W);
		address.addressClass = ADDRESS_CLASS_BYTE;
		const UniflexRegisterDesc *made = NewDescriptor(address);
		valueRegisters.insert({&global, made});
		globalDataRegisters.insert({&global, made});
		return;
	}
	auto found = programGlobalOffsets.find(&global);
	if (found == programGlobalOffsets.end())
	{
		/* A global outside the laid-out image would alias another one. */
		ClearEmitFlag();
		return;
	}
	const uint16_t swizzle = UF_SWIZZLE(UFREG_SWIZ_X, UFREG_SWIZ_Y, UFREG_SWIZ_Y, UFREG_SWIZ_Y);
	if (globalDataBase == nullptr)
	{
		UniflexRegisterDesc *base =
			NewValueRegisterInClass(REGCLASS_ARGUMENT_CONST, UF_REGFORMAT_I32, pointerWords, nullptr);
		base->addressClass = ADDRESS_CLASS_BYTE;
		base->swizzle = swizzle;
		globalDataBase = base;
	}
	UniflexRegisterDesc *address = NewValueRegisterInClass(REGCLASS_TEMP, UF_REGFORMAT_I32, pointerWords, &global);
	address->addressClass = ADDRESS_CLASS_BYTE;
	address->swizzle = swizzle;
	valueRegisters.insert({&global, address});
	SetDestinationsFromRegister(
		EmitAddMulAdd(globalDataBase, GetImmediateRegister(found->second, UF_REGFORMAT_I32), nullptr), address);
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
				const UniflexRegisterDesc *storage = BindGlobalVariableRegister(global);
				if (storage != nullptr)
				{
					globalDataRegisters.insert({&global, storage});
				}
			}
			break;
		}
	}
}
