/*
 * moveBufferBlocksToMemory: storage buffers reach the translator as plain
 * memory pointers. Every use of a storage-buffer variable is replaced by a
 * call of an address function that yields the buffer's base address from
 * its descriptor ("ZUL::GetSSBOBaseAddress" and the variable's result id),
 * and OpArrayLength becomes arithmetic on the buffer's range
 * ("ZUL::GetSSBORange"). An array of buffers that is passed around whole
 * first gets a Private table of the base addresses of its elements. The
 * replaced variables are marked removed, which makes the pass idempotent.
 */
#include "spirv/passes/bil_buffer_blocks.h"

#include <algorithm>
#include <set>
#include <string>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

// Finds the values that carry a storage-buffer pointer and patches the instructions that use them.
// CollectBufferPointers walks forward from the live buffer variables; moveBufferBlocksToMemory
// gathers the users of what it finds, lets BaseAddressTable rewrite arrays used whole, resolves
// array lengths, and then handles the remaining users by opcode. The calls come from
// CreateGetSSBOCall, which asks the module's client where a binding lives. The order matters:
// building a table changes which users exist, and variables are marked excluded last because the
// replacements test that mark.
bool IsAccessChain(uint32_t opcode)
{
	return opcode == BILOpAccessChain || opcode == BILOpInBoundsAccessChain || opcode == BILOpPtrAccessChain ||
	       opcode == BILOpInBoundsPtrAccessChain;
}

bool IsPtrAccessChain(uint32_t opcode)
{
	return opcode == BILOpPtrAccessChain || opcode == BILOpInBoundsPtrAccessChain;
}

/* The atomics that take a buffer pointer and leave it as it is. */
bool IsPointerAtomic(uint32_t opcode)
{
	// The range test relies on SPIR-V numbering the atomics from OpAtomicLoad to OpAtomicXor
	// without a gap; the float add extension lies outside it and is named apart.
	return (opcode >= BILOpAtomicLoad && opcode <= BILOpAtomicXor) || opcode == BILOpAtomicFAddEXT;
}

uint32_t StorageClassOf(const BILType *type)
{
	return type != nullptr && type->kind == BILKindPointerType ? static_cast<const BILPointerType *>(type)->storageClass
	                                                           : 0xFFFFFFFFu;
}

bool IsBufferPointer(const BILNode *node)
{
	if (!BILNodeHasType(node))
	{
		return false;
	}
	uint32_t storageClass = StorageClassOf(node->GetType());
	// Uniform counts too, since older SPIR-V declares storage buffers in that class with a
	// BufferBlock decoration.
	return storageClass == BILStorageUniform || storageClass == BILStorageStorageBuffer;
}

bool IsLiveStorageBuffer(const BILNode *node)
{
	// The excluded mark is set at the end of moveBufferBlocksToMemory and hides a replaced
	// variable here, so a second run does not start from it again.
	return node != nullptr && node->kind == BILKindVariable && !static_cast<const BILVariable *>(node)->excluded &&
	       static_cast<const BILVariable *>(node)->IsStorageBuffer();
}

/* The array type of an array of blocks; none for a single block. */
BILArrayType *BlockArray(const BILVariable *variable)
{
	BILType *pointee = variable->PointeeType();
	return pointee != nullptr && pointee->kind == BILKindArrayType ? static_cast<BILArrayType *>(pointee) : nullptr;
}

/* The position of the first index of an access chain. */
uint32_t FirstIndex(const BILInstruction *chain)
{
	// Operand 0 is the base. The Ptr forms carry the extra Element operand at 1, so their indexes
	// start at 2.
	return IsPtrAccessChain(chain->opcode) ? 2 : 1;
}

void RemoveOperand(BILInstruction *instruction, uint32_t n)
{
	BILOperandList operands;
	for (uint32_t i = 0; i < instruction->operandCount; i++)
	{
		if (i != n)
		{
			operands.push_back(instruction->Operand(i));
		}
	}
	instruction->SetOperands(operands);
}

bool IsGLSLModfOrFrexp(const BILInstruction *instruction)
{
	const BILNode *set = instruction->operandCount > 1 ? instruction->OperandNode(0) : nullptr;
	if (set == nullptr || set->kind != BILKindExtInstSet ||
	    static_cast<const BILExtInstSet *>(set)->set != BILExtInstSetGLSLStd450)
	{
		return false;
	}
	uint32_t number = instruction->Operand(1).Word();
	return number == BILGLSLStd450Modf || number == BILGLSLStd450Frexp;
}

/* The OpFunctionCall instructions that call the function. */
std::vector<BILInstruction *> CallsOf(const BILFunction *function)
{
	std::vector<BILInstruction *> calls;
	for (BILUse *use : function->OperandUses())
	{
		BILInstruction *user = static_cast<BILInstruction *>(use->owner);
		if (user->opcode == BILOpFunctionCall && use->index == 0)
		{
			calls.push_back(user);
		}
	}
	return calls;
}

/* The instruction before which a value operand of the instruction is
 * computed: the instruction itself, or for a phi the end of the
 * predecessor that brings the value. */
BILInstruction *PlaceFor(BILInstruction *user, uint32_t n)
{
	// Phis have to stand at the start of their block, so nothing can be computed directly before
	// one; the value must be ready at the end of the predecessor named in the next operand, ahead
	// of its terminator.
	if (user->opcode != BILOpPhi)
	{
		return user;
	}
	BILNode *predecessor = n + 1 < user->operandCount ? user->OperandNode(n + 1) : nullptr;
	if (predecessor == nullptr || predecessor->kind != BILKindBlock ||
	    static_cast<BILBlock *>(predecessor)->lastInstruction == nullptr)
	{
		BILAbort("a phi operand without a predecessor block");
	}
	return static_cast<BILBlock *>(predecessor)->lastInstruction;
}

void ReplaceBufferVariableOperand(BILInstruction *user, uint32_t n)
{
	BILNode *operand = n < user->operandCount ? user->OperandNode(n) : nullptr;
	// Operands that are not a live buffer variable are left alone, so callers can pass positions
	// without checking them first.
	if (!IsLiveStorageBuffer(operand))
	{
		return;
	}
	BILInstruction *call = CreateGetSSBOCall(PlaceFor(user, n), static_cast<BILVariable *>(operand), nullptr, false);
	user->SetOperandValue(n, call);
}

/* The rewrite of step 3: an array of buffers used whole is replaced by a
 * Private table of the base addresses of its elements, filled at the start
 * of every function, and every value that carried the array's pointer
 * carries the table's instead. */
class BaseAddressTable
{
  public:
	BaseAddressTable(BILModule *module, BILVariable *variable) : module(module), variable(variable) {}

	void Build()
	{
		BILArrayType *array = BlockArray(variable);
		BILType *blockPointer = array->ElementType()->GetPointerType(BILStorageStorageBuffer);
		// Each entry is a struct with the block pointer as its single member, which is why
		// SplitChain loads an entry and then extracts member 0.
		entryType = module->CreateStructType({blockPointer}, {""}, {BILDecorationMap()}, BILDecorationMap());
		BILType *tableType = module->CreateArrayType(array->length, entryType);
		table = module->CreateVariable("ZUL::SSBObases" + variable->name, BILStoragePrivate, tableType, nullptr,
		                               nullptr, BILDecorationMap());
		oldType = variable->GetType();
		newType = table->GetType();
		uint32_t length = BILOperand::Node(array->length).IntegerValue();
		/* The address function is declared by the first call: walk a copy
		 * of the list it joins. */
		std::vector<BILFunction *> functions = module->functions;
		for (BILFunction *function : functions)
		{
			BILInstruction *first = function->blocks.empty() ? nullptr : function->blocks[0]->firstInstruction;
			if (first == nullptr)
			{
				continue;
			}
			for (uint32_t i = 0; i < length; i++)
			{
				BILNode *index = module->GetUint32Constant(i);
				BILInstruction *base = CreateGetSSBOCall(first, variable, index, false);
				// For a length of 3 this emits three groups of call, construct, chain and store,
				// for indexes 0 to 2, ahead of the function's first original instruction. The call
				// takes the buffer's location as constants, so filling the table adds no use of
				// the variable for Rewrite to find.
				BILInstruction *entry = first->CreateBefore(BILOpCompositeConstruct, entryType, BILOperand::Node(base));
				BILInstruction *slot = first->CreateBefore(
					BILOpAccessChain, entryType->GetPointerType(BILStoragePrivate), BILOperand::Node(table), index);
				first->CreateStoreBefore(BILOperand::Node(slot), entry);
			}
		}
		Rewrite();
	}

  private:
	BILModule *module;
	BILVariable *variable;
	BILVariable *table = nullptr;
	BILType *entryType = nullptr;
	BILType *oldType = nullptr;
	BILType *newType = nullptr;
	std::vector<BILNode *> work;
	std::set<BILNode *, BILNodeBySerial> seen;
	std::vector<BILInstruction *> erased;

	void Push(BILNode *node)
	{
		// A node is queued once, which ends the walk on cycles and keeps SplitChain from cutting a
		// second index out of the same chain.
		if (seen.insert(node).second)
		{
			work.push_back(node);
		}
	}

	void ReplaceVariableOperands(BILInstruction *user)
	{
		for (uint32_t i = 0; i < user->operandCount; i++)
		{
			if (user->OperandNode(i) == variable)
			{
				user->SetOperandValue(i, table);
			}
		}
	}

	void Retype(BILInstruction *user)
	{
		if (user->resultType != nullptr && user->resultType != newType)
		{
			user->SetResultType(newType);
		}
		Push(user);
	}

	void Rewrite()
	{
		for (BILUse *use : variable->OperandUses())
		{
			Push(static_cast<BILInstruction *>(use->owner));
		}
		while (!work.empty())
		{
			BILNode *node = work.back();
			work.pop_back();
			if (node->kind != BILKindInstruction)
			{
				for (BILUse *use : node->OperandUses())
				{
					Push(use->owner);
				}
				continue;
			}
			Visit(static_cast<BILInstruction *>(node));
		}
		BILInstruction::EraseAll(erased);
	}

	void Visit(BILInstruction *user)
	{
		switch (user->opcode)
		{
		case BILOpFunctionCall:
		{
			ReplaceVariableOperands(user);
			BILNode *callee = user->OperandNode(0);
			if (callee == nullptr || (callee->kind != BILKindFunction && callee->kind != BILKindEntryPoint))
			{
				BILAbort("a call of something that is not a function");
			}
			BILFunction *function = static_cast<BILFunction *>(callee);
			for (uint32_t i = 0; i < function->parameters.size(); i++)
			{
				BILParameter *parameter = function->parameters[i];
				if (parameter->type == oldType)
				{
					function->SetParameterType(i, newType);
					Push(parameter);
				}
			}
			break;
		}
		case BILOpLoad:
			if (user->resultType == oldType)
			{
				user->SetResultType(newType);
				Push(user);
			}
			break;
		case BILOpStore:
		{
			BILNode *pointer = user->OperandNode(0);
			if (pointer != nullptr && pointer->kind == BILKindVariable &&
			    static_cast<BILVariable *>(pointer)->PointeeType() == oldType)
			{
				BILVariable *holder = static_cast<BILVariable *>(pointer);
				holder->SetType(newType->GetPointerType(holder->storageClass));
				Push(holder);
			}
			if (user->OperandNode(1) == variable)
			{
				user->SetOperandValue(1, table);
			}
			break;
		}
		case BILOpAccessChain:
		case BILOpInBoundsAccessChain:
		case BILOpPtrAccessChain:
		case BILOpInBoundsPtrAccessChain:
			// A chain directly on the variable still names one buffer by its first index. It is
			// left for the final loop of moveBufferBlocksToMemory, which gives it an address call.
			if (user->OperandNode(0) != variable)
			{
				SplitChain(user);
			}
			break;
		case BILOpReturnValue:
		{
			ReplaceVariableOperands(user);
			BILNode *value = user->OperandNode(0);
			BILFunction *function = user->block != nullptr ? user->block->function : nullptr;
			if (function != nullptr && BILNodeHasType(value) && value->GetType() == oldType)
			{
				function->SetReturnType(newType);
				for (BILInstruction *call : CallsOf(function))
				{
					Retype(call);
				}
			}
			break;
		}
		case BILOpCopyObject:
		case BILOpSelect:
		case BILOpPhi:
		case BILOpBitcast:
		case BILOpPtrEqual:
		case BILOpPtrNotEqual:
		case BILOpPtrDiff:
			ReplaceVariableOperands(user);
			// Comparisons and the pointer difference yield a boolean or an integer, so their
			// result type must not become the table's pointer type.
			if (user->opcode != BILOpPtrEqual && user->opcode != BILOpPtrNotEqual && user->opcode != BILOpPtrDiff)
			{
				Retype(user);
			}
			break;
		default:
			break;
		}
	}

	/* A chain on a value that now holds the table: the table entry at the
	 * first index gives the block pointer, and the rest of the chain goes
	 * on from it. */
	void SplitChain(BILInstruction *chain)
	{
		// With table T, a chain (T, 2, 0, i) becomes a chain (T, 2) to the entry, a load, an
		// extract of member 0, and the original chain as (block, 0, i). The index is dropped last
		// because the new entry chain has to read it first.
		uint32_t first = FirstIndex(chain);
		if (chain->operandCount <= first)
		{
			BILAbort("an access chain into an array of buffers without an index");
		}
		BILInstruction *entry = chain->CreateBefore(BILOpAccessChain, entryType->GetPointerType(BILStoragePrivate),
		                                            chain->Operand(0), chain->OperandNode(first));
		BILInstruction *loaded = chain->CreateBefore(BILOpLoad, entryType, BILOperand::Node(entry));
		BILInstruction *block =
			chain->CreateCompositeExtractBefore(entryType->SubType(0), BILOperand::Node(loaded), 0u);
		chain->SetOperandValue(0, block);
		RemoveOperand(chain, first);
	}
};

} // namespace

// A worklist carries pointers forward from the live buffers through chains, copies, selects, phis,
// calls, returns, and stores into variables that are loaded again. The set receives just the
// values whose own type is a Uniform or StorageBuffer pointer; a local variable holding such a
// pointer is walked through but not added. The seen set ends loops through phis.
void BILModule::CollectBufferPointers(std::set<BILNode *, BILNodeBySerial> &pointers)
{
	std::vector<BILNode *> work;
	for (BILVariable *variable : globalVariables)
	{
		if (IsLiveStorageBuffer(variable))
		{
			work.push_back(variable);
		}
	}
	std::set<BILNode *> seen;
	while (!work.empty())
	{
		BILNode *value = work.back();
		work.pop_back();
		if (!seen.insert(value).second)
		{
			continue;
		}
		if (IsBufferPointer(value))
		{
			pointers.insert(value);
		}
		for (BILUse *use : value->OperandUses())
		{
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			uint32_t opcode = user->opcode;
			if (IsAccessChain(opcode) || opcode == BILOpCopyObject || opcode == BILOpBitcast || opcode == BILOpSelect ||
			    opcode == BILOpPhi)
			{
				work.push_back(user);
			}
			else if (opcode == BILOpFunctionCall)
			{
				BILNode *callee = user->OperandNode(0);
				// Use index 0 is the callee, so the argument at operand 1 belongs to parameter 0.
				if (use->index >= 1 && callee != nullptr &&
				    (callee->kind == BILKindFunction || callee->kind == BILKindEntryPoint))
				{
					BILFunction *function = static_cast<BILFunction *>(callee);
					size_t position = static_cast<size_t>(use->index - 1);
					if (position < function->parameters.size())
					{
						work.push_back(function->parameters[position]);
					}
				}
			}
			else if (opcode == BILOpLoad)
			{
				// A loaded PhysicalStorageBuffer pointer is an address read out of memory and not
				// the pointer of a descriptor's buffer, so the walk ends there.
				uint32_t storageClass = StorageClassOf(user->resultType);
				if (storageClass != 0xFFFFFFFFu && storageClass != BILStoragePhysicalStorageBuffer)
				{
					work.push_back(user);
				}
			}
			else if (opcode == BILOpStore)
			{
				// As operand 1 the pointer is the value stored, and the destination now holds it.
				// As operand 0 it is written through and yields no new carrier.
				if (use->index == 1 && user->OperandNode(0) != nullptr)
				{
					work.push_back(user->OperandNode(0));
				}
			}
			else if (opcode == BILOpReturnValue)
			{
				if (user->block != nullptr && user->block->function != nullptr)
				{
					for (BILInstruction *call : CallsOf(user->block->function))
					{
						work.push_back(call);
					}
				}
			}
			else if (opcode == BILOpExtInst)
			{
				if (!IsGLSLModfOrFrexp(user))
				{
					BILAbort("a storage-buffer pointer used by an extended instruction other than Modf and Frexp");
				}
			}
			else if (!(opcode == BILOpCopyMemory || opcode == BILOpArrayLength || IsPointerAtomic(opcode) ||
			           opcode == BILOpPtrEqual || opcode == BILOpPtrNotEqual || opcode == BILOpPtrDiff))
			{
				BILAbort("a storage-buffer pointer used by an instruction the buffer pass does not handle");
			}
		}
	}
}

// Inserts a call before the given instruction that yields a buffer's base address or, with range
// set, its range. The arguments are the first half of the client's remapped location, the offset
// the client gives for that location, and a selector for the element. A null index means a single
// buffer or the variable as a whole.
BILInstruction *CreateGetSSBOCall(BILInstruction *before, BILVariable *variable, BILNode *index, bool range)
{
	BILModule *module = before->module;
	BILClient *client = module->client;
	uint32_t set = 0xFFFFFFFFu;
	uint32_t binding = 0xFFFFFFFFu;
	variable->decorations.FindLiteral(BILDecorationDescriptorSet, &set);
	variable->decorations.FindLiteral(BILDecorationBinding, &binding);
	bool fromTable = variable->HasVariableDescriptorCount();
	BILType *uint = module->GetIntType(32, 0);
	BILType *indexType = index != nullptr ? index->GetType() : uint;

	std::pair<uint32_t, uint32_t> location = client->RemapBinding(set, binding);
	BILNode *first = module->GetUint32Constant(location.first);
	BILNode *offset = indexType->GetIntConstant(client->BindingOffset(location.first, location.second));

	BILNode *selector;
	if (fromTable)
	{
		// With a variable descriptor count the index is passed as it is; the other path multiplies
		// it by 4, so index 3 gives selector 12.
		selector = index != nullptr ? index : module->GetUint32Constant(0);
	}
	else if (index == nullptr)
	{
		selector = indexType->GetNullConstant();
	}
	else
	{
		BILNode *element = index;
		if (module->UsesFatBufferPointers())
		{
			BILArrayType *array = BlockArray(variable);
			uint32_t length = array != nullptr && array->length != nullptr
			                      ? BILOperand::Node(array->length).IntegerValue()
			                      : client->BindingCount(set, binding);
			// The comparison is unsigned, so a negative index fails it as well, and an index not
			// below the length selects element 0: with length 4, index 7 becomes 0. The client's
			// count, looked up by the set and binding before remapping, is used when the array has
			// no length.
			BILInstruction *inside = before->CreateBefore(BILOpULessThan, module->GetBoolType(),
			                                              BILOperand::Node(index), indexType->GetIntConstant(length));
			element = before->CreateBefore(BILOpSelect, indexType, BILOperand::Node(inside), index,
			                               indexType->GetIntConstant(0));
		}
		selector = before->CreateBefore(BILOpIMul, indexType, BILOperand::Node(element), indexType->GetIntConstant(4));
	}

	BILType *result;
	if (range)
	{
		result = uint;
	}
	else if (index != nullptr && BlockArray(variable) != nullptr)
	{
		// An index picks one block out of the array, so the call returns a pointer to the element
		// type in the variable's storage class; without an index it keeps the variable's full
		// pointer type.
		result = BlockArray(variable)->ElementType()->GetPointerType(variable->storageClass);
	}
	else
	{
		result = variable->GetType();
	}
	// The result id keeps the names of different buffers apart: id 17 gives
	// ZUL::GetSSBOBaseAddress17, or ZUL::GetSSBORangeFromTable17 for the range of a buffer with a
	// variable descriptor count.
	std::string name = std::string("ZUL::GetSSBO") + (range ? "Range" : "BaseAddress") +
	                   (fromTable ? "FromTable" : "") + std::to_string(variable->resultId);
	return before->InsertFunctionCallBefore(name, result, {first, offset, selector}, BILFunctionConst);
}

bool moveBufferBlocksToMemory(BILModule *module)
{
	std::set<BILNode *, BILNodeBySerial> pointers;
	module->CollectBufferPointers(pointers);
	if (pointers.empty())
	{
		return false;
	}
	std::set<BILInstruction *, BILNodeBySerial> users;
	for (BILNode *pointer : pointers)
	{
		for (BILUse *use : pointer->OperandUses())
		{
			users.insert(static_cast<BILInstruction *>(use->owner));
		}
	}
	if (users.empty())
	{
		return false;
	}

	// Fixed now, while the uses are still there: the rewrites below take them away, and this list
	// decides at the end which variables are marked excluded.
	std::vector<BILVariable *> buffers;
	for (BILNode *pointer : pointers)
	{
		if (IsLiveStorageBuffer(pointer) && pointer->HasOperandUse())
		{
			buffers.push_back(static_cast<BILVariable *>(pointer));
		}
	}

	for (BILVariable *buffer : buffers)
	{
		if (BlockArray(buffer) == nullptr)
		{
			continue;
		}
		std::vector<BILUse *> uses = buffer->OperandUses();
		// A chain names its buffer with its first index and can be given that one address
		// directly; another kind of use needs the whole array and so the table.
		bool onlyChains =
			std::all_of(uses.begin(), uses.end(),
		                [](BILUse *use) { return IsAccessChain(static_cast<BILInstruction *>(use->owner)->opcode); });
		if (onlyChains)
		{
			continue;
		}
		// The table is a sized array and its fill loop runs to that length, so a runtime array
		// offers nothing to build it from.
		if (BlockArray(buffer)->length == nullptr)
		{
			BILAbort("a runtime array of storage buffers used other than through access chains");
		}
		BaseAddressTable(module, buffer).Build();
		/* The table rewrite created and erased instructions: collect the
		 * users again from what the set holds now. */
		users.clear();
		std::set<BILNode *, BILNodeBySerial> again;
		module->CollectBufferPointers(again);
		for (BILNode *pointer : again)
		{
			for (BILUse *use : pointer->OperandUses())
			{
				users.insert(static_cast<BILInstruction *>(use->owner));
			}
		}
	}

	for (BILInstruction *length : module->InstructionsWithOpcode(BILOpArrayLength))
	{
		// The next loop erases these instructions, so leaving them in users would hand the final
		// loop pointers to erased instructions.
		users.erase(length);
	}
	std::vector<BILInstruction *> lengths = module->InstructionsWithOpcode(BILOpArrayLength);
	for (BILInstruction *length : lengths)
	{
		BILNode *structure = length->OperandNode(0);
		// For a single block the operand is the variable itself. For an array of blocks it is a
		// chain, whose first index selects the buffer and is passed on to the range call.
		BILNode *index = nullptr;
		if (structure != nullptr && structure->kind == BILKindInstruction &&
		    IsAccessChain(static_cast<BILInstruction *>(structure)->opcode))
		{
			BILInstruction *chain = static_cast<BILInstruction *>(structure);
			uint32_t first = FirstIndex(chain);
			index = first < chain->operandCount ? chain->OperandNode(first) : nullptr;
			structure = chain->OperandNode(0);
		}
		if (!IsLiveStorageBuffer(structure))
		{
			BILAbort("OpArrayLength of something other than a storage buffer");
		}
		BILVariable *buffer = static_cast<BILVariable *>(structure);
		BILType *block = BlockArray(buffer) != nullptr ? BlockArray(buffer)->ElementType() : buffer->PointeeType();
		uint32_t member = length->Operand(1).Word();
		if (block == nullptr || block->kind != BILKindStructType || member >= block->SubTypeCount())
		{
			BILAbort("OpArrayLength of a member the block does not have");
		}
		const BILStructType *blockStruct = static_cast<const BILStructType *>(block);
		uint32_t offset = 0;
		uint32_t stride = 0;
		if (member < blockStruct->memberDecorations.size())
		{
			blockStruct->memberDecorations[member].FindLiteral(BILDecorationOffset, &offset);
		}
		// The stride is a decoration of the member's array type, while the offset belongs to the
		// member within the block. A stride of 0 would make the division below a division by zero.
		blockStruct->SubType(member)->decorations.FindLiteral(BILDecorationArrayStride, &stride);
		if (stride == 0)
		{
			BILAbort("OpArrayLength of a runtime array without an array stride");
		}
		BILType *type = length->resultType;
		// The count is (range - offset) / stride: a range of 80 bytes, an offset of 16 and a
		// stride of 4 give 16 elements, and the integer division drops a partial last element.
		BILInstruction *range = CreateGetSSBOCall(length, buffer, index, true);
		BILInstruction *bytes =
			length->CreateBefore(BILOpISub, type, BILOperand::Node(range), type->GetIntConstant(offset));
		bool isSigned = type->kind == BILKindIntType && static_cast<BILIntType *>(type)->signedness != 0;
		uint32_t divide = isSigned ? BILOpSDiv : BILOpUDiv;
		BILInstruction *count =
			length->CreateBefore(divide, type, BILOperand::Node(bytes), type->GetIntConstant(stride));
		length->ReplaceAllUsesWith(count);
		length->Erase();
	}

	for (BILInstruction *user : users)
	{
		uint32_t opcode = user->opcode;
		if (opcode == BILOpFunctionCall)
		{
			for (uint32_t i = 1; i < user->operandCount; i++)
			{
				ReplaceBufferVariableOperand(user, i);
			}
		}
		else if (opcode == BILOpLoad || opcode == BILOpStore)
		{
			BILNode *pointer = user->OperandNode(0);
			// Through a StorageBuffer pointer the address belongs in operand 0; with another
			// destination, a store may carry the buffer pointer as its value in operand 1.
			if (pointer != nullptr && BILNodeHasType(pointer) &&
			    StorageClassOf(pointer->GetType()) == BILStorageStorageBuffer)
			{
				ReplaceBufferVariableOperand(user, 0);
			}
			else if (opcode == BILOpStore)
			{
				ReplaceBufferVariableOperand(user, 1);
			}
		}
		else if (opcode == BILOpCopyObject || opcode == BILOpBitcast || opcode == BILOpReturnValue)
		{
			ReplaceBufferVariableOperand(user, 0);
		}
		else if (IsAccessChain(opcode))
		{
			BILNode *base = user->OperandNode(0);
			if (!IsLiveStorageBuffer(base))
			{
				continue;
			}
			BILVariable *buffer = static_cast<BILVariable *>(base);
			if (BlockArray(buffer) != nullptr)
			{
				uint32_t first = FirstIndex(user);
				if (first >= user->operandCount)
				{
					BILAbort("an access chain into an array of buffers without an index");
				}
				// The address call already applies the first index, so that index leaves the
				// chain: (buffers, 2, 0, i) becomes (call, 0, i). The call has to read it before
				// RemoveOperand shifts the operands.
				user->SetOperandValue(0, CreateGetSSBOCall(user, buffer, user->OperandNode(first), false));
				RemoveOperand(user, first);
			}
			else
			{
				user->SetOperandValue(0, CreateGetSSBOCall(user, buffer, nullptr, false));
			}
		}
		else if (opcode == BILOpSelect)
		{
			ReplaceBufferVariableOperand(user, 1);
			ReplaceBufferVariableOperand(user, 2);
		}
		else if (opcode == BILOpPhi)
		{
			// Phi operands come in pairs of value and predecessor, so the values sit at even
			// positions, and PlaceFor puts each call in the matching predecessor.
			for (uint32_t i = 0; i < user->operandCount; i += 2)
			{
				ReplaceBufferVariableOperand(user, i);
			}
		}
		else if (opcode == BILOpPtrEqual || opcode == BILOpPtrNotEqual || opcode == BILOpPtrDiff)
		{
			ReplaceBufferVariableOperand(user, 0);
			ReplaceBufferVariableOperand(user, 1);
		}
		else if (!IsPointerAtomic(opcode))
		{
			BILAbort("a storage-buffer pointer used by an instruction the buffer pass does not handle");
		}
	}

	// Comes last, since IsLiveStorageBuffer turns false for an excluded variable and the
	// replacements above would then skip it.
	for (BILVariable *buffer : buffers)
	{
		buffer->excluded = 1;
	}
	return true;
}
