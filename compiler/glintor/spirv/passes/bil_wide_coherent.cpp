/*
 * Wide coherent accesses by words. The hardware makes memory available or
 * visible one word access at a time, so a coherent access of a composite is
 * split down to its scalars, and a scalar wider than a word into 32-bit
 * words through a word-array view of the same memory. A 64-bit float goes
 * through an integer of its width; a pointer has no integer form here and
 * is refused rather than split wrongly. The accesses of a module split into
 * at most s_maxParts elements between them: every word of 64 KiB, more than
 * any program reaches by whole loads and stores; past it the module is
 * refused rather than grown without end.
 */
#include "spirv/passes/bil_wide_coherent.h"

#include <algorithm>
#include <string>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"

namespace
{

// Accesses picked by IsSelected are gathered first, then each gets a Splitter that inserts the
// replacements directly before it. Store and Load recurse through a composite's elements until
// they reach scalars, passing down a copy of the memory operands with the alignment reduced to
// what the part can promise. One budget is shared by the Splitters of a run, so it bounds the
// growth of the module and not of one access. A failed split has already reported its error when
// it returns false or null, and the originals are erased only once the whole list has been split.
const char *const s_pass = "expandWideCoherentLoadsAndStores()";
// The SPIR-V memory operand bits for making a pointer available, making it visible and marking it
// non-private. One of them is enough to select an access.
const uint32_t s_coherenceBits = 0x8 | 0x10 | 0x20;
const uint32_t s_maxParts = 1u << 14;

bool IsComposite(const BILType *type)
{
	return type->kind == BILKindVectorType || type->kind == BILKindMatrixType || type->kind == BILKindArrayType ||
	       type->kind == BILKindStructType;
}

uint32_t StorageClassOf(const BILType *pointer)
{
	return static_cast<const BILPointerType *>(pointer)->storageClass;
}

// Zero stands for an access that states no alignment and stays zero, so a part never claims one
// its access did not have.
uint32_t MinAlignment(uint32_t alignment, uint32_t limit)
{
	return alignment == 0 ? 0 : std::min(alignment, limit);
}

/* The smallest scalar size within the type, for the alignment its elements
 * can promise. */
uint32_t SmallestScalar(const BILType *type)
{
	if (!IsComposite(type))
	{
		return std::max(type->ByteSize(), 1u);
	}
	// A struct of an 8-bit and a 64-bit member gives 1. A type without subtypes keeps UINT32_MAX,
	// which leaves the alignment unreduced in MinAlignment.
	uint32_t smallest = UINT32_MAX;
	for (uint32_t i = 0; i < type->SubTypeCount(); i++)
	{
		smallest = std::min(smallest, SmallestScalar(type->SubType(i)));
	}
	return smallest;
}

// Splits one access. The anchor is the original instruction: new ones go in before it in the order
// they are created, so it has to stay in its block until the split is done.
class Splitter
{
  public:
	Splitter(BILModule *module, BILInstruction *anchor, uint32_t *budget)
		: module(module), anchor(anchor), budget(budget)
	{
	}

	// Writes the value through the pointer in pieces that each carry the record's operands. The
	// record is taken by value, so lowering its alignment for one part does not affect the
	// siblings. False means the error is already reported and some pieces may already be inserted.
	bool Store(BILNode *pointer, BILNode *value, BILAccessRecord record)
	{
		BILType *type = pointer->GetType()->SubType(0);
		uint32_t storageClass = StorageClassOf(pointer->GetType());
		if (IsComposite(type))
		{
			if (!Countable(type))
			{
				return false;
			}
			for (uint32_t i = 0; i < type->ElementCount(); i++)
			{
				// Elements are charged at each nesting level: an array of four four-component
				// vectors spends 4 for the vectors and 16 for their components, 20 in all. The
				// words of a wide scalar are not charged.
				if (!Spend())
				{
					return false;
				}
				BILType *element = Element(type, i);
				BILAccessRecord part = record;
				// An element may start at any multiple of its smallest scalar. A vector of 32-bit
				// floats aligned to 16 has its second component at offset 4, so its parts promise
				// only 4.
				part.alignment = MinAlignment(record.alignment, SmallestScalar(element));
				BILInstruction *x = anchor->CreateCompositeExtractBefore(element, BILOperand::Node(value), i);
				if (!Store(Chain(pointer, element, storageClass, i), x, part))
				{
					return false;
				}
			}
			return true;
		}
		// A scalar of at most one word ends the recursion and keeps its own type, so a 16-bit
		// value is stored as 16 bits.
		if (type->ByteSize() <= 4)
		{
			BILOperandList operands{BILOperand::Node(pointer), BILOperand::Node(value)};
			operands.AppendMemoryOperands(record, true);
			anchor->InsertBefore(module->CreateInstruction(BILOpStore, nullptr, operands));
			return true;
		}
		BILType *integer = AsInteger(type);
		if (integer == nullptr)
		{
			return false;
		}
		if (integer != type)
		{
			// Shifts and UConvert work on integers only, so a 64-bit float is first reinterpreted
			// bit for bit.
			value = anchor->CreateBefore(BILOpBitcast, integer, BILOperand::Node(value));
		}
		uint32_t words = (type->ByteSize() + 3) / 4;
		BILNode *view = WordView(pointer, words, storageClass);
		// Words after the first lie at multiples of 4: a 64-bit scalar aligned to 8 has its second
		// word at offset 4.
		record.alignment = MinAlignment(record.alignment, 4);
		for (uint32_t i = 0; i < words; i++)
		{
			BILNode *word = Chain(view, Word(), storageClass, i);
			// Word i holds bits 32*i and up, lowest word first. For 0x0000000200000001, word 0
			// gets 1 from a shift by 0, and word 1 gets 2 from a shift by 32; UConvert drops the
			// bits above the low 32.
			BILInstruction *shifted = anchor->CreateBefore(BILOpShiftRightLogical, integer, BILOperand::Node(value),
			                                               module->GetUint32Constant(32 * i));
			BILInstruction *low = anchor->CreateBefore(BILOpUConvert, Word(), BILOperand::Node(shifted));
			BILOperandList operands{BILOperand::Node(word), BILOperand::Node(low)};
			operands.AppendMemoryOperands(record, true);
			anchor->InsertBefore(module->CreateInstruction(BILOpStore, nullptr, operands));
		}
		return true;
	}

	// Mirrors Store, but returns the value rebuilt from its pieces, in the type the pointer points
	// to. Null means the error is already reported.
	BILNode *Load(BILNode *pointer, BILAccessRecord record)
	{
		BILType *type = pointer->GetType()->SubType(0);
		uint32_t storageClass = StorageClassOf(pointer->GetType());
		if (IsComposite(type))
		{
			if (!Countable(type))
			{
				return nullptr;
			}
			BILOperandList parts;
			for (uint32_t i = 0; i < type->ElementCount(); i++)
			{
				if (!Spend())
				{
					return nullptr;
				}
				BILType *element = Element(type, i);
				BILAccessRecord part = record;
				part.alignment = MinAlignment(record.alignment, SmallestScalar(element));
				BILNode *loaded = Load(Chain(pointer, element, storageClass, i), part);
				if (loaded == nullptr)
				{
					return nullptr;
				}
				parts.push_back(BILOperand::Node(loaded));
			}
			return anchor->InsertBefore(module->CreateInstruction(BILOpCompositeConstruct, type, parts));
		}
		if (type->ByteSize() <= 4)
		{
			BILOperandList operands{BILOperand::Node(pointer)};
			operands.AppendMemoryOperands(record, true);
			return anchor->InsertBefore(module->CreateInstruction(BILOpLoad, type, operands));
		}
		BILType *integer = AsInteger(type);
		if (integer == nullptr)
		{
			return nullptr;
		}
		uint32_t words = (type->ByteSize() + 3) / 4;
		BILNode *view = WordView(pointer, words, storageClass);
		record.alignment = MinAlignment(record.alignment, 4);
		// Starting from zero lets each word be merged by the same OR. Words 1 and 2 give 0 | 1,
		// then 1 | (2 << 32), which is 0x0000000200000001, the same word order as in Store.
		BILNode *accumulated = integer->GetScalarConstant(0);
		for (uint32_t i = 0; i < words; i++)
		{
			BILOperandList operands{BILOperand::Node(Chain(view, Word(), storageClass, i))};
			operands.AppendMemoryOperands(record, true);
			BILInstruction *word = anchor->InsertBefore(module->CreateInstruction(BILOpLoad, Word(), operands));
			// The word is widened before the shift, since shifting a 32-bit value left by 32 would
			// not give the upper half.
			BILInstruction *wide = anchor->CreateBefore(BILOpUConvert, integer, BILOperand::Node(word));
			BILInstruction *shifted = anchor->CreateBefore(BILOpShiftLeftLogical, integer, BILOperand::Node(wide),
			                                               module->GetUint32Constant(32 * i));
			accumulated = anchor->CreateBefore(BILOpBitwiseOr, integer, BILOperand::Node(accumulated), shifted);
		}
		if (integer != type)
		{
			return anchor->CreateBefore(BILOpBitcast, type, BILOperand::Node(accumulated));
		}
		return accumulated;
	}

  private:
	BILModule *module;
	BILInstruction *anchor;
	uint32_t *budget;

	// Takes one element from the shared budget, and reports the error once nothing is left.
	bool Spend()
	{
		if (*budget == 0)
		{
			module->ReportError(std::string(s_pass) + ": the coherent accesses split into more than " +
			                    std::to_string(s_maxParts) + " elements");
			return false;
		}
		--*budget;
		return true;
	}

	BILType *Word() { return module->GetIntType(32, 0); }

	// The element loops need a length known at compile time. Only arrays can lack one here, so the
	// other composites pass.
	bool Countable(const BILType *type)
	{
		if (type->kind == BILKindArrayType && !type->HasElements())
		{
			module->ReportError(std::string(s_pass) + ": a coherent access of an array without a constant length");
			return false;
		}
		return true;
	}

	// Struct members have their own types; the elements of a vector, matrix or array share subtype
	// 0.
	static BILType *Element(BILType *type, uint32_t i)
	{
		return type->kind == BILKindStructType ? type->SubType(i) : type->SubType(0);
	}

	/* The unsigned integer of the scalar's width; null, with the reason,
	 * for a scalar that has none. */
	BILType *AsInteger(BILType *type)
	{
		// An integer is returned unchanged, which lets the callers skip the bitcast when the two
		// types are equal.
		if (type->kind == BILKindIntType)
		{
			return type;
		}
		if (type->kind == BILKindFloatType)
		{
			return module->GetIntType(static_cast<BILFloatType *>(type)->width, 0);
		}
		module->ReportError(std::string(s_pass) + ": a coherent access of a pointer or opaque value wider than a word");
		return nullptr;
	}

	// The index is a constant because SPIR-V requires one to step into a struct.
	BILNode *Chain(BILNode *base, BILType *element, uint32_t storageClass, uint32_t i)
	{
		return anchor->CreateBefore(BILOpAccessChain, element->GetPointerType(storageClass), BILOperand::Node(base),
		                            module->GetUint32Constant(i));
	}

	// Reinterprets the pointer as one to an array of 32-bit words in the same storage class, so
	// Chain can address each word of the scalar.
	BILNode *WordView(BILNode *pointer, uint32_t words, uint32_t storageClass)
	{
		BILType *array = Word()->GetArrayTypeOfLength(words);
		return anchor->CreateBefore(BILOpBitcast, array->GetPointerType(storageClass), BILOperand::Node(pointer));
	}
};

bool IsSelected(const BILInstruction *access)
{
	// The memory operand mask follows the pointer in a load, and the pointer and the object in a
	// store. An access without a mask has nothing to preserve and is not selected.
	uint32_t at = access->opcode == BILOpLoad ? 1 : 2;
	if (at >= access->operandCount || access->Operand(at).IsNode() ||
	    (access->Operand(at).Word() & s_coherenceBits) == 0)
	{
		return false;
	}
	const BILNode *address = access->OperandNode(0);
	const BILType *pointer = address != nullptr && BILNodeHasType(address) ? address->GetType() : nullptr;
	if (pointer == nullptr || pointer->kind != BILKindPointerType ||
	    (access->opcode == BILOpStore && access->OperandNode(1) == nullptr))
	{
		return false;
	}
	const BILType *type = pointer->SubType(0);
	// Composites are taken whatever their size, while a scalar of one word or less is already a
	// single access.
	return IsComposite(type) || (!type->IsOpaqueOrArrayOfOpaque() && type->ByteSize() > 4);
}

} // namespace

bool expandWideCoherentLoadsAndStores(BILModule *module)
{
	// Collected before splitting, because the new loads and stores carry the same bits and must
	// not be picked up themselves.
	std::vector<BILInstruction *> selected;
	for (BILInstruction *access : module->InstructionsWithOpcodes({BILOpLoad, BILOpStore}))
	{
		if (IsSelected(access))
		{
			selected.push_back(access);
		}
	}
	uint32_t budget = s_maxParts;
	for (BILInstruction *access : selected)
	{
		BILMemoryAccess record(access);
		Splitter split(module, access, &budget);
		if (access->opcode == BILOpLoad)
		{
			BILNode *value = split.Load(access->OperandNode(0), record.source);
			if (value == nullptr)
			{
				return false;
			}
			access->ReplaceOperandUsesWith(value);
		}
		else if (!split.Store(access->OperandNode(0), access->OperandNode(1), record.target))
		{
			return false;
		}
	}
	// Erasing waits until here because each original served as the insertion point for its pieces.
	BILInstruction::EraseAll(selected);
	return !selected.empty();
}
