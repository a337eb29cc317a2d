/*
 * Every load and store the translator emits: the SPIR-V memory operands
 * (volatile, alignment, nontemporal, availability and visibility scopes,
 * non-private pointers), the fix-up of bounds-checked storage-buffer
 * pointers, an alignment derived from the access chain when none is given,
 * and the storage-buffer alias scopes.
 */
#include <numeric>

#include <llvm/IR/Module.h>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// Builds the translator's loads and stores and works out what is attached to them. EmitLoad and
// EmitStore check the pointer, cast a bounds-checked one to the global address space when fat
// buffer pointers are off, build the instruction, then pass it to ApplyMemoryAccess and
// ApplyAliasScopes. When that cast happens without an explicit alignment, BILKnownAlignment
// derives one from the access chain. The alias code reads aliasScopes, which must be filled before
// the first access is built. Input that cannot be handled ends in BILAbort.
bool ConstantIndex(const BILNode *node, uint64_t *value)
{
	if (node == nullptr || node->kind != BILKindIntConstant)
	{
		return false;
	}
	*value = static_cast<const BILIntConstant *>(node)->bits;
	return true;
}

uint32_t Gcd(uint32_t a, uint32_t b)
{
	return std::gcd(a, b);
}

uint32_t ScopeValue(const BILNode *scope)
{
	uint64_t value = 0;
	if (!ConstantIndex(scope, &value))
	{
		BILAbort("a memory scope that is not a constant");
	}
	return static_cast<uint32_t>(value);
}

} // namespace

// Folds neighbouring SPIR-V scopes together: device and queue family both become System, subgroup
// and invocation both become SingleThread. A scope without a case aborts instead of falling back
// to a weaker one.
llvm::SyncScope::ID BILSyncScopeOf(llvm::LLVMContext &context, uint32_t scope)
{
	switch (scope)
	{
	case BILScopeCrossDevice:
		return context.getOrInsertSyncScopeID("all_svm_devices");
	case BILScopeDevice:
	case BILScopeQueueFamily:
		return llvm::SyncScope::System;
	case BILScopeWorkgroup:
		return context.getOrInsertSyncScopeID("work_group");
	case BILScopeSubgroup:
	case BILScopeInvocation:
		return llvm::SyncScope::SingleThread;
	default:
	{
		std::string text = "memory scope " + std::to_string(scope) + " is outside what is handled";
		BILAbort(text.c_str());
	}
	}
}

// Recurses to the base of an access chain and combines its alignment with what the indices add:
// `offset` sums the constant steps, `known` shrinks with each step of unknown count. Returns 1 for
// a node that is no pointer and 0 for an opaque pointee, which ApplyMemoryAccess reads as no
// alignment given.
uint32_t BILKnownAlignment(const BILNode *pointer)
{
	if (pointer == nullptr || !BILNodeHasType(pointer) || pointer->GetType()->kind != BILKindPointerType)
	{
		return 1;
	}
	BILType *pointee = static_cast<BILPointerType *>(pointer->GetType())->Pointee();
	if (pointee->IsOpaqueType())
	{
		return 0;
	}
	uint32_t scalar = pointee->kind == BILKindStructType || pointee->IsPlainDataType() ? pointee->Alignment() : 1;
	if (pointer->kind == BILKindVariable)
	{
		// A chain rooted in a variable starts from 4, whatever the variable's type.
		return 4;
	}
	if (pointer->kind != BILKindInstruction)
	{
		return scalar;
	}
	const BILInstruction *instruction = static_cast<const BILInstruction *>(pointer);
	uint32_t first = 0;
	uint32_t known = 0;
	uint32_t offset = 0;
	BILType *current = nullptr;
	switch (instruction->opcode)
	{
	case BILOpFunctionCall:
	{
		const BILNode *callee = instruction->operandCount > 0 ? instruction->OperandNode(0) : nullptr;
		if (callee != nullptr && callee->name.rfind("ZUL::GetSSBOBaseAddress", 0) == 0)
		{
			// Raises small alignments to 4: a 2-aligned pointee gives 4, a 16-aligned one stays at
			// 16.
			return scalar <= 3 ? 4 : scalar;
		}
		return scalar;
	}
	case BILOpAccessChain:
	case BILOpInBoundsAccessChain:
	{
		const BILNode *base = instruction->OperandNode(0);
		if (base == nullptr || !BILNodeHasType(base) || base->GetType()->kind != BILKindPointerType)
		{
			return scalar;
		}
		known = BILKnownAlignment(base);
		current = static_cast<BILPointerType *>(base->GetType())->Pointee();
		first = 1;
		break;
	}
	case BILOpPtrAccessChain:
	case BILOpInBoundsPtrAccessChain:
	{
		const BILNode *base = instruction->OperandNode(0);
		if (base == nullptr || !BILNodeHasType(base) || base->GetType()->kind != BILKindPointerType)
		{
			return scalar;
		}
		known = BILKnownAlignment(base);
		BILType *baseType = base->GetType();
		current = static_cast<BILPointerType *>(baseType)->Pointee();
		uint32_t stride = 0;
		// The first index of a pointer chain steps over whole pointees, by the pointer's
		// ArrayStride if it is decorated with one and by the pointee's size otherwise.
		if (!baseType->decorations.FindLiteral(BILDecorationArrayStride, &stride))
		{
			stride = current->ByteSize();
		}
		uint64_t element = 0;
		if (instruction->operandCount > 1 && ConstantIndex(instruction->OperandNode(1), &element))
		{
			offset = static_cast<uint32_t>(stride * element);
		}
		else
		{
			// Any multiple of the stride may be added here, so only the common divisor survives:
			// 16 with a stride of 24 leaves 8.
			known = Gcd(known, stride);
		}
		// Operand 1 was the element step handled above, so the walk through the type starts at
		// operand 2.
		first = 2;
		break;
	}
	default:
		return scalar;
	}
	for (uint32_t i = first; i < instruction->operandCount && current != nullptr; i++)
	{
		uint64_t index = 0;
		bool isConstant = ConstantIndex(instruction->OperandNode(i), &index);
		uint32_t stride = 0;
		BILType *next = nullptr;
		switch (current->kind)
		{
		case BILKindStructType:
			// Members differ in offset and type, so without a constant index neither the offset
			// nor the next type can be known.
			if (!isConstant || index >= current->SubTypeCount())
			{
				BILAbort("a struct member index that is not a constant member");
			}
			offset += current->MemberOffset(static_cast<uint32_t>(index));
			next = current->SubType(static_cast<uint32_t>(index));
			break;
		case BILKindVectorType:
			stride = current->SubType(0)->ByteSize();
			next = current->SubType(0);
			break;
		case BILKindMatrixType:
		case BILKindArrayType:
			stride = current->ArrayStride();
			next = current->SubType(0);
			break;
		default:
			next = nullptr;
			break;
		}
		if (current->kind != BILKindStructType)
		{
			if (isConstant)
			{
				offset += static_cast<uint32_t>(index * stride);
			}
			else
			{
				known = Gcd(known, stride);
			}
		}
		current = next;
	}
	// An offset of 0 keeps `known`, as gcd(16, 0) is 16, while an offset of 24 lowers it to
	// gcd(16, 24) = 8. The pointee's own alignment is the lower bound.
	return std::max(scalar, Gcd(known, offset));
}

// The instruction must be a load or a store: whenever it is not a load, the store pointer is used
// without a check.
void BILToLLVMTranslator::ApplyMemoryAccess(llvm::Instruction *instruction, const BILAccessRecord &access)
{
	llvm::LoadInst *load = llvm::dyn_cast<llvm::LoadInst>(instruction);
	llvm::StoreInst *store = llvm::dyn_cast<llvm::StoreInst>(instruction);
	if (access.isVolatile)
	{
		load != nullptr ? load->setVolatile(true) : store->setVolatile(true);
	}
	if (access.nontemporal)
	{
		instruction->setMetadata(llvm::LLVMContext::MD_nontemporal,
		                         llvm::MDNode::get(*context, {llvm::ConstantAsMetadata::get(builder.getInt32(1))}));
	}
	if (access.alignment != 0)
	{
		// llvm::Align can only hold a power of two, so the operand is tested before it is
		// converted.
		if (!llvm::isPowerOf2_32(access.alignment))
		{
			BILAbort("an Aligned memory operand that is not a power of two");
		}
		load != nullptr ? load->setAlignment(llvm::Align(access.alignment))
						: store->setAlignment(llvm::Align(access.alignment));
	}
	// A load takes only the visibility scope and a store only the availability scope; the other
	// one is ignored.
	const BILNode *scope = load != nullptr ? access.visibleScope : access.availableScope;
	llvm::SyncScope::ID syncScope = llvm::SyncScope::System;
	if (scope != nullptr)
	{
		syncScope = BILSyncScopeOf(*context, ScopeValue(scope));
		load != nullptr ? load->setAtomic(llvm::AtomicOrdering::Acquire, syncScope)
						: store->setAtomic(llvm::AtomicOrdering::Release, syncScope);
	}
	// Has to follow the scope step: SequentiallyConsistent replaces Acquire or Release but keeps
	// the sync scope chosen there, or System if there was none.
	if (access.nonPrivate)
	{
		load != nullptr ? load->setAtomic(llvm::AtomicOrdering::SequentiallyConsistent, syncScope)
						: store->setAtomic(llvm::AtomicOrdering::SequentiallyConsistent, syncScope);
	}
}

static llvm::Value *StripBoundsCheck(llvm::IRBuilderBase &builder, llvm::Value *pointer)
{
	llvm::PointerType *type = llvm::cast<llvm::PointerType>(pointer->getType());
	return builder.CreateAddrSpaceCast(pointer, llvm::PointerType::get(type->getPointerElementType(), BILSpaceGlobal));
}

llvm::LoadInst *BILToLLVMTranslator::EmitLoad(llvm::Value *pointer, const BILAccessRecord &access,
                                              const BILNode *pointerNode)
{
	llvm::PointerType *type = llvm::dyn_cast<llvm::PointerType>(pointer->getType());
	if (type == nullptr)
	{
		BILAbort("a load through something that is not a pointer");
	}
	BILAccessRecord applied = access;
	if (type->getAddressSpace() == BILSpaceCheckedBuffer && !module->UsesFatBufferPointers())
	{
		pointer = StripBoundsCheck(builder, pointer);
		// An alignment given in the SPIR-V wins; the derived one only fills the gap, and only when
		// the pointer's node is known.
		if (applied.alignment == 0 && pointerNode != nullptr)
		{
			applied.alignment = BILKnownAlignment(pointerNode);
		}
	}
	llvm::LoadInst *load = builder.CreateLoad(type->getPointerElementType(), pointer);
	ApplyMemoryAccess(load, applied);
	ApplyAliasScopes(load, pointerNode);
	return load;
}

llvm::StoreInst *BILToLLVMTranslator::EmitStore(llvm::Value *pointer, llvm::Value *value, const BILAccessRecord &access,
                                                const BILNode *pointerNode)
{
	llvm::PointerType *type = llvm::dyn_cast<llvm::PointerType>(pointer->getType());
	// Compared before the cast below, which keeps the pointee type, so the check holds for the
	// cast pointer too.
	if (type == nullptr || type->getPointerElementType() != value->getType())
	{
		BILAbort("a store whose value does not match its pointer");
	}
	BILAccessRecord applied = access;
	/* Stores take the same decision as loads: a pointer is bounds-checked
	 * exactly when the module's buffers are, whatever made it so. */
	if (type->getAddressSpace() == BILSpaceCheckedBuffer && !module->UsesFatBufferPointers())
	{
		pointer = StripBoundsCheck(builder, pointer);
		if (applied.alignment == 0 && pointerNode != nullptr)
		{
			applied.alignment = BILKnownAlignment(pointerNode);
		}
	}
	llvm::StoreInst *store = builder.CreateStore(value, pointer);
	ApplyMemoryAccess(store, applied);
	ApplyAliasScopes(store, pointerNode);
	return store;
}

// Makes the same decision as EmitLoad and EmitStore but builds no access; a pointer that needs no
// cast comes back unchanged.
llvm::Value *BILToLLVMTranslator::UncheckedPointer(llvm::Value *pointer)
{
	llvm::PointerType *type = llvm::dyn_cast<llvm::PointerType>(pointer->getType());
	if (type == nullptr)
	{
		BILAbort("an access through something that is not a pointer");
	}
	if (type->getAddressSpace() == BILSpaceCheckedBuffer && !module->UsesFatBufferPointers())
	{
		return StripBoundsCheck(builder, pointer);
	}
	return pointer;
}

// Passing no pointer node means that neither a derived alignment nor alias scopes are attached.
llvm::LoadInst *BILToLLVMTranslator::LoadHandle(llvm::Value *pointer)
{
	return EmitLoad(pointer, BILAccessRecord(), nullptr);
}

// Lists are cached under the exact vector, so the same scopes in another order would miss the
// cache.
llvm::MDNode *BILToLLVMTranslator::GetScopeList(const std::vector<llvm::MDNode *> &scopes)
{
	auto found = aliasScopes.scopeLists.find(scopes);
	if (found != aliasScopes.scopeLists.end())
	{
		return found->second;
	}
	/* A plain list of the scopes: LLVM reads every operand of the list as
	 * a scope, so a reference of the list to itself would be taken for a
	 * scope without a domain, which its verifier rejects. */
	std::vector<llvm::Metadata *> operands(scopes.begin(), scopes.end());
	llvm::MDNode *list = llvm::MDNode::get(*context, operands);
	aliasScopes.scopeLists[scopes] = list;
	return list;
}

// Collects the scopes an access does not touch: with A, B and C known, an access to B gets A and
// C. Null means that nothing is left to exclude.
llvm::MDNode *BILToLLVMTranslator::GetNoAliasList(const std::vector<llvm::MDNode *> &scopes)
{
	std::vector<llvm::MDNode *> others;
	for (llvm::MDNode *scope : aliasScopes.allScopes)
	{
		if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end())
		{
			others.push_back(scope);
		}
	}
	return others.empty() ? nullptr : GetScopeList(others);
}

void BILToLLVMTranslator::ApplyAliasScopes(llvm::Instruction *instruction, const BILNode *pointerNode)
{
	if (pointerNode == nullptr || !BILNodeHasType(pointerNode) || pointerNode->GetType()->kind != BILKindPointerType ||
	    static_cast<BILPointerType *>(pointerNode->GetType())->storageClass != BILStorageStorageBuffer)
	{
		return;
	}
	auto roots = aliasScopes.rootsOfPointer.find(pointerNode);
	// A null among the roots stands for an origin that is not known; claiming no alias for such a
	// pointer could let LLVM reorder accesses that do overlap.
	if (roots == aliasScopes.rootsOfPointer.end() || roots->second.count(nullptr) != 0)
	{
		return;
	}
	// The set drops repeated scopes and fixes their order, so the same group of buffers reaches
	// GetScopeList as the same key.
	std::set<llvm::MDNode *> ordered;
	for (const BILNode *root : roots->second)
	{
		auto scope = aliasScopes.scopeOfVariable.find(root);
		if (scope == aliasScopes.scopeOfVariable.end())
		{
			BILAbort("a storage buffer without an alias scope");
		}
		ordered.insert(scope->second);
	}
	std::vector<llvm::MDNode *> scopes(ordered.begin(), ordered.end());
	instruction->setMetadata(llvm::LLVMContext::MD_alias_scope, GetScopeList(scopes));
	if (llvm::MDNode *noAlias = GetNoAliasList(scopes))
	{
		instruction->setMetadata(llvm::LLVMContext::MD_noalias, noAlias);
	}
}
