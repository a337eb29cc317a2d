/*
 * Storage-buffer alias scopes: one analysis over the SPIR-V-level IR, run
 * before function bodies are translated, that gives every storage buffer
 * its own LLVM alias scope and finds for every pointer a memory
 * instruction uses the buffers it can point into. The load and store
 * builders tag each access with the scopes of its roots, so that LLVM may
 * assume that accesses to different buffers do not overlap unless the
 * buffers are decorated Aliased. After the buffer pass a buffer is reached
 * through a call of its address function, whose name ends in the buffer
 * variable's result id: the id is read back from the name here, and one
 * that names no buffer of the module rejects the compile.
 */
#include <cctype>
#include <cstdlib>

#include <llvm/IR/MDBuilder.h>

#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_translator.h"

namespace
{

const char s_baseAddressPrefix[] = "ZUL::GetSSBOBaseAddress";

const std::vector<uint32_t> &MemoryOpcodes()
{
	static const std::vector<uint32_t> opcodes = {
		BILOpLoad,
		BILOpStore,
		BILOpAtomicLoad,
		BILOpAtomicIIncrement,
		BILOpAtomicIDecrement,
		BILOpAtomicStore,
		BILOpAtomicExchange,
		BILOpAtomicIAdd,
		BILOpAtomicISub,
		BILOpAtomicUMin,
		BILOpAtomicSMin,
		BILOpAtomicUMax,
		BILOpAtomicSMax,
		BILOpAtomicAnd,
		BILOpAtomicOr,
		BILOpAtomicXor,
		BILOpAtomicFAddEXT,
		BILOpAtomicCompareExchange,
		BILOpAtomicCompareExchangeWeak,
	};
	return opcodes;
}

bool IsStorageBufferPointer(const BILNode *node)
{
	if (node == nullptr || !BILNodeHasType(node))
	{
		return false;
	}
	const BILType *type = node->GetType();
	return type != nullptr && type->kind == BILKindPointerType &&
	       static_cast<const BILPointerType *>(type)->storageClass == BILStorageStorageBuffer;
}

/* The result id that the name of an address function ends in: the decimal
 * number from the name's first digit to its end. False for a name without
 * one, or with anything after it. */
bool BufferIdOfName(const std::string &name, uint32_t *id)
{
	size_t first = name.find_first_of("0123456789");
	if (first == std::string::npos || name.size() - first > 10)
	{
		return false;
	}
	uint64_t value = 0;
	for (size_t i = first; i < name.size(); i++)
	{
		if (!std::isdigit(static_cast<unsigned char>(name[i])))
		{
			return false;
		}
		value = value * 10 + static_cast<uint64_t>(name[i] - '0');
	}
	if (value == 0 || value > UINT32_MAX)
	{
		return false;
	}
	*id = static_cast<uint32_t>(value);
	return true;
}

void Join(std::set<const BILNode *> &into, const std::set<const BILNode *> &from)
{
	into.insert(from.begin(), from.end());
}

/* A malformed module may leave an instruction short of the operands its
 * opcode has; the missing one is traced as the null node, any buffer. */
const BILNode *OperandOrNull(const BILInstruction *instruction, uint32_t n)
{
	return n < instruction->operandCount ? instruction->OperandNode(n) : nullptr;
}

} // namespace

llvm::MDNode *BILAliasScopes::CreateScope(llvm::LLVMContext &context, const std::string &name)
{
	llvm::MDBuilder builder(context);
	if (domain == nullptr)
	{
		domain = builder.createAliasScopeDomain("AliasDomainGlobal");
	}
	llvm::MDNode *scope = builder.createAliasScope("AliasScope" + name, domain);
	allScopes.push_back(scope);
	return scope;
}

void BILAliasScopes::Analyse(BILModule *module, llvm::LLVMContext &context)
{
	for (BILVariable *variable : module->globalVariables)
	{
		if (!variable->IsStorageBuffer())
		{
			continue;
		}
		llvm::MDNode *scope;
		if (variable->decorations.Find(BILDecorationAliased))
		{
			if (aliasedScope == nullptr)
			{
				aliasedScope = CreateScope(context, "AliasedSSBO");
			}
			scope = aliasedScope;
		}
		else
		{
			scope = CreateScope(context, variable->name);
		}
		scopeOfVariable[variable] = scope;
		variableOfId[variable->resultId] = variable;
	}

	for (uint32_t opcode : MemoryOpcodes())
	{
		for (BILInstruction *instruction : module->InstructionsWithOpcode(opcode))
		{
			BILNode *pointer = instruction->operandCount > 0 ? instruction->OperandNode(0) : nullptr;
			if (IsStorageBufferPointer(pointer))
			{
				RootsOf(pointer);
			}
		}
	}
	for (uint32_t opcode : {BILOpCopyMemory, BILOpCopyMemorySized})
	{
		for (BILInstruction *instruction : module->InstructionsWithOpcode(opcode))
		{
			for (uint32_t n = 0; n < 2 && n < instruction->operandCount; n++)
			{
				if (IsStorageBufferPointer(instruction->OperandNode(n)))
				{
					RootsOf(instruction->OperandNode(n));
				}
			}
		}
	}

	for (const auto &entry : rootsOfPointer)
	{
		/* A missing operand of a malformed module is traced, and memoised, as
		 * the null node. */
		if (entry.first == nullptr || entry.first->kind != BILKindInstruction)
		{
			continue;
		}
		const BILBlock *block = static_cast<const BILInstruction *>(entry.first)->block;
		if (block != nullptr && block->function != nullptr)
		{
			Join(rootsOfFunction[block->function], entry.second);
		}
	}
}

const std::set<const BILNode *> &BILAliasScopes::RootsOf(const BILNode *node)
{
	auto memo = rootsOfPointer.find(node);
	if (memo != rootsOfPointer.end())
	{
		return memo->second;
	}
	const std::set<const BILNode *> unknown{nullptr};
	/* A node met again on its own way (a malformed chain built on itself)
	 * reaches any buffer until it is traced. */
	rootsOfPointer[node] = unknown;
	std::set<const BILNode *> roots;
	switch (node == nullptr ? BILKindInstruction : node->kind)
	{
	case BILKindNullConstant:
		break;
	case BILKindVariable:
		if (scopeOfVariable.count(node) == 0)
		{
			BILAbort("a storage-buffer pointer rooted in a variable that is not a storage buffer");
		}
		roots.insert(node);
		break;
	case BILKindFunction:
	case BILKindEntryPoint:
	{
		const BILFunction *function = static_cast<const BILFunction *>(node);
		if (!function->blocks.empty())
		{
			for (const BILBlock *block : function->blocks)
			{
				const BILInstruction *last = block->lastInstruction;
				if (last != nullptr && last->opcode == BILOpReturnValue && last->operandCount > 0)
				{
					Join(roots, RootsOf(OperandOrNull(last, 0)));
				}
			}
			break;
		}
		uint32_t id = 0;
		if (function->name.find(s_baseAddressPrefix) == std::string::npos || !BufferIdOfName(function->name, &id))
		{
			std::string text = "a storage-buffer pointer from the function " + function->name +
			                   ", which is not the address function of a buffer";
			BILAbort(text.c_str());
		}
		auto variable = variableOfId.find(id);
		if (variable == variableOfId.end())
		{
			std::string text = "the address function " + function->name + " names no storage buffer of the module";
			BILAbort(text.c_str());
		}
		roots.insert(variable->second);
		break;
	}
	case BILKindParameter:
	{
		const BILParameter *parameter = static_cast<const BILParameter *>(node);
		for (BILUse *use : parameter->function->OperandUses())
		{
			const BILInstruction *call = static_cast<const BILInstruction *>(use->owner);
			uint32_t argument = parameter->position + 1;
			if (call->opcode == BILOpFunctionCall && use->index == 0 && argument < call->operandCount)
			{
				Join(roots, RootsOf(OperandOrNull(call, argument)));
			}
		}
		break;
	}
	case BILKindInstruction:
	{
		const BILInstruction *instruction = static_cast<const BILInstruction *>(node);
		switch (instruction == nullptr ? BILOpUndef : instruction->opcode)
		{
		case BILOpFunctionCall:
		case BILOpAccessChain:
		case BILOpInBoundsAccessChain:
		case BILOpPtrAccessChain:
		case BILOpInBoundsPtrAccessChain:
		case BILOpCopyObject:
		case BILOpBitcast:
		case BILOpReturnValue:
			roots = RootsOf(OperandOrNull(instruction, 0));
			break;
		case BILOpSelect:
			roots = RootsOf(OperandOrNull(instruction, 1));
			Join(roots, RootsOf(OperandOrNull(instruction, 2)));
			break;
		case BILOpPhi:
			for (uint32_t i = 0; i < instruction->operandCount; i += 2)
			{
				Join(roots, RootsOf(OperandOrNull(instruction, i)));
			}
			break;
		default:
			/* Undefined values, pointers loaded from memory or taken out of
			 * composites, and every form not traced: any buffer. */
			roots = unknown;
			break;
		}
		break;
	}
	default:
		roots = unknown;
		break;
	}
	std::set<const BILNode *> &entry = rootsOfPointer[node];
	entry = std::move(roots);
	return entry;
}
