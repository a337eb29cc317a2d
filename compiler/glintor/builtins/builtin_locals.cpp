/*
 * Locals and element access of the built-in writer. Locals are allocas at
 * the top of the entry block, the form register promotion turns back into
 * SSA values, with the value last loaded or stored cached for its block.
 * An element is a path of indices into a local, a value or the memory
 * behind a pointer.
 */
#include "builtins/builtin_writer.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "passes/compile_failure.h"

namespace
{

/* The constant value of a path entry, when it has one. */
bool ConstantIndex(const BuiltinValue &entry, uint64_t &index)
{
	// An entry carries either its own integer or an LLVM value, and a ConstantInt among the latter
	// counts as constant too. Anything else is known only when the generated code runs.
	if (entry.IsConstant())
	{
		index = entry.integer.getZExtValue();
		return true;
	}
	if (auto *constant = llvm::dyn_cast<llvm::ConstantInt>(entry.value))
	{
		index = constant->getZExtValue();
		return true;
	}
	return false;
}

/* The type one index selects inside `type`; null when it selects nothing. */
llvm::Type *Step(llvm::Type *type, const BuiltinValue &entry)
{
	uint64_t index = 0;
	const bool constant = ConstantIndex(entry, index);
	if (auto *structure = llvm::dyn_cast<llvm::StructType>(type))
	{
		// Fields differ in type, so a struct needs a constant index within its field count. Array
		// and vector elements share one type, so below even a dynamic index has an answer, and its
		// range is not checked.
		return constant && index < structure->getNumElements() ? structure->getElementType(index) : nullptr;
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		return array->getElementType();
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		return vector->getElementType();
	}
	return nullptr;
}

void ReportBadPath()
{
	ReportCompileFailure("internal error: a built-in handler used an element path that does not fit its type");
}

} // namespace

/* Variables. */

BuiltinVariable::BuiltinVariable(BuiltinWriter &writer, llvm::StringRef name, llvm::Type *type, bool isSigned)
	: BuiltinExprBase(&writer, isSigned)
{
	BuiltinIRBuilder &builder = writer.builder;
	// Created at the current position, then moved behind the leading allocas of the entry block. A
	// slot left inside a loop body would take new stack space on each pass.
	slot = builder.CreateAlloca(type, nullptr, name);
	llvm::BasicBlock &entry = writer.function->getEntryBlock();
	llvm::Instruction *before = nullptr;
	for (llvm::Instruction &instruction : entry)
	{
		if (&instruction != slot && !llvm::isa<llvm::AllocaInst>(instruction))
		{
			before = &instruction;
			break;
		}
	}
	// With no other instruction found, the entry block holds only allocas, and the slot goes to
	// its end unless it is already last there.
	if (before != nullptr)
	{
		slot->moveBefore(before);
	}
	else if (slot->getParent() != &entry || &entry.back() != slot)
	{
		slot->moveBefore(entry, entry.end());
	}
	// The lifetime starts where the builder stands, not up in the entry block with the slot, so it
	// covers just the region that uses the local.
	builder.CreateLifetimeStart(slot);
	// A struct or array is often filled element by element, and each element store starts from the
	// whole value. Caching undef lets the first one in the entry block skip a load of unwritten
	// memory. In other blocks the cache does not match and a load is emitted.
	if (type->isStructTy() || type->isArrayTy())
	{
		cached = llvm::UndefValue::get(type);
		cacheBlock = &entry;
	}
}

// Destruction emits code: the end of the C++ scope puts the lifetime end in the block the builder
// is in at that time. Nothing may follow a terminator, so in a closed block the marker goes before
// it. Afterwards the builder stands at the end of the block.
BuiltinVariable::~BuiltinVariable()
{
	BuiltinIRBuilder &builder = writer->builder;
	llvm::BasicBlock *block = builder.GetInsertBlock();
	if (llvm::Instruction *terminator = block->getTerminator())
	{
		builder.SetInsertPoint(terminator);
	}
	builder.CreateLifetimeEnd(slot);
	builder.SetInsertPoint(block);
}

llvm::Type *BuiltinVariable::Type() const
{
	return slot->getAllocatedType();
}

// The cached value counts only in the block that produced it. Elsewhere another path may have
// stored something else, or the value may not dominate the use, so the slot is loaded again.
// alwaysReload turns the cache off for this local.
llvm::Value *BuiltinVariable::Load() const
{
	BuiltinIRBuilder &builder = writer->builder;
	if (alwaysReload)
	{
		return builder.CreateLoad(slot->getAllocatedType(), slot);
	}
	if (cached != nullptr && builder.GetInsertBlock() == cacheBlock)
	{
		return cached;
	}
	cached = builder.CreateLoad(slot->getAllocatedType(), slot);
	cacheBlock = builder.GetInsertBlock();
	return cached;
}

// The store is emitted even when the value is cached, since other blocks read the slot.
void BuiltinVariable::StoreAndCache(llvm::Value *value)
{
	llvm::StoreInst *store = writer->builder.CreateStore(value, slot);
	if (!alwaysReload)
	{
		cached = value;
		cacheBlock = store->getParent();
	}
}

BuiltinVariable &BuiltinVariable::operator=(const BuiltinValue &value)
{
	StoreAndCache(value.ToExprLike(*this).Value());
	return *this;
}

// Written out because the implicit copy would rebind the slot and cache of this object instead of
// emitting a store.
BuiltinVariable &BuiltinVariable::operator=(const BuiltinVariable &other)
{
	return *this = BuiltinValue(other);
}

// Each compound operator reads the local, applies the plain operator and goes through operator=,
// which converts the result and refreshes the cache.
#define GLINTOR_BUILTIN_COMPOUND(op, binary)                                 \
	BuiltinVariable &BuiltinVariable::operator op(const BuiltinValue &value) \
	{                                                                        \
		return *this = BuiltinValue(*this binary value);                     \
	}

GLINTOR_BUILTIN_COMPOUND(+=, +)
GLINTOR_BUILTIN_COMPOUND(-=, -)
GLINTOR_BUILTIN_COMPOUND(*=, *)
GLINTOR_BUILTIN_COMPOUND(|=, |)
GLINTOR_BUILTIN_COMPOUND(&=, &)
GLINTOR_BUILTIN_COMPOUND(<<=, <<)
GLINTOR_BUILTIN_COMPOUND(>>=, >>)
#undef GLINTOR_BUILTIN_COMPOUND

BuiltinExpr BuiltinVariable::PostDecrement()
{
	llvm::Value *before = Load();
	llvm::Value *one = llvm::ConstantInt::get(before->getType(), 1);
	StoreAndCache(writer->builder.CreateSub(before, one));
	return BuiltinExpr(writer, isSigned, before);
}

// The element keeps a pointer to this local and must not outlive it.
BuiltinElement BuiltinVariable::operator[](const BuiltinValue &index)
{
	return BuiltinElement(*this, BuiltinValueList{index});
}

/* Elements. */

BuiltinElement::BuiltinElement(BuiltinVariable &variable, BuiltinValueList path)
	: BuiltinExprBase(variable.writer, variable.isSigned), variable(&variable), path(std::move(path))
{
}

// Finds where the path starts. A local is kept by pointer so that Store can write it back; other
// expressions are reduced to their value, which can be read but not changed in place.
BuiltinElement::BuiltinElement(const BuiltinExprBase &from, BuiltinValueList path)
	: BuiltinExprBase(from.writer, from.isSigned), path(std::move(path))
{
	if (auto *element = dynamic_cast<const BuiltinElement *>(&from))
	{
		/* An element of an element extends the path. */
		variable = element->variable;
		base = element->base;
		// The earlier indices go first: for v[1][2] the old path {1} and the new {2} become {1, 2}
		// on v. A store then reaches v itself, not a loaded copy of v[1].
		BuiltinValueList whole = element->path;
		whole.append(this->path.begin(), this->path.end());
		this->path = std::move(whole);
		return;
	}
	if (auto *local = dynamic_cast<const BuiltinVariable *>(&from))
	{
		variable = const_cast<BuiltinVariable *>(local);
		return;
	}
	base = from.Value();
}

// For a local this is its contents, not its slot, so a local that holds a pointer leads into the
// memory behind that pointer.
llvm::Value *BuiltinElement::StartValue() const
{
	return variable != nullptr ? variable->Load() : base;
}

llvm::Type *BuiltinElement::Type() const
{
	llvm::Type *type = variable != nullptr ? variable->Type() : base->getType();
	for (const BuiltinValue &entry : path)
	{
		if (type == nullptr)
		{
			break;
		}
		// On a pointer the first index steps over whole objects and only exposes the pointee, as
		// in GEP. For a pointer to [4 x float] and path {0, 2} the walk gives the array, then
		// float.
		type = type->isPointerTy() ? type->getPointerElementType() : Step(type, entry);
	}
	if (type == nullptr)
	{
		ReportBadPath();
		// Callers need a type to go on building, so a bad path yields i32 after the report.
		return llvm::Type::getInt32Ty(writer->builder.getContext());
	}
	return type;
}

// Tells whether the last index picks a vector lane. extractelement takes a dynamic lane, while
// extractvalue needs constants, so the indices before the last must be constant and end at a
// vector. In [4 x <4 x float>], {2, i} qualifies with leading = {2}; {i, 2} does not. leading may
// be partly filled on false, and callers clear it. They also handle an empty path first.
bool BuiltinElement::AddressesLane(llvm::Type *start, llvm::SmallVectorImpl<unsigned> &leading) const
{
	llvm::Type *type = start;
	for (size_t i = 0; i + 1 < path.size(); ++i)
	{
		uint64_t index = 0;
		if (type == nullptr || !ConstantIndex(path[i], index))
		{
			return false;
		}
		leading.push_back(static_cast<unsigned>(index));
		type = Step(type, path[i]);
	}
	return type != nullptr && type->isVectorTy();
}

llvm::Value *BuiltinElement::ElementAddress(llvm::Value *pointer) const
{
	llvm::SmallVector<llvm::Value *, 4> indices;
	llvm::Type *i32 = writer->builder.getInt32Ty();
	for (const BuiltinValue &entry : path)
	{
		// GEP accepts only i32 constants as struct field indices, so every index is brought to
		// i32.
		indices.push_back(entry.ToValue(i32, false));
	}
	return writer->builder.CreateGEP(pointer->getType()->getPointerElementType(), pointer, indices);
}

// Works only when the start is a pointer. A local that holds an array or struct has no address
// here, because StartValue gives its loaded contents.
BuiltinExpr BuiltinElement::Address() const
{
	llvm::Value *start = StartValue();
	if (!start->getType()->isPointerTy())
	{
		ReportBadPath();
		return BuiltinExpr(writer, isSigned, llvm::UndefValue::get(Type()->getPointerTo()));
	}
	return BuiltinExpr(writer, isSigned, ElementAddress(start));
}

// A pointer start is read through memory, where dynamic indices are fine. A value start is taken
// apart with extractvalue and, for a lane, extractelement.
llvm::Value *BuiltinElement::Load() const
{
	BuiltinIRBuilder &builder = writer->builder;
	llvm::Value *start = StartValue();
	llvm::Type *type = start->getType();
	if (type->isPointerTy())
	{
		llvm::Value *address = ElementAddress(start);
		return builder.CreateLoad(address->getType()->getPointerElementType(), address);
	}
	if (path.empty())
	{
		return start;
	}
	llvm::SmallVector<unsigned, 4> leading;
	if (AddressesLane(type, leading))
	{
		llvm::Value *vector = leading.empty() ? start : builder.CreateExtractValue(start, leading);
		return builder.CreateExtractElement(vector, path.back().ToValue(builder.getInt32Ty(), false));
	}
	leading.clear();
	llvm::Type *walk = type;
	for (const BuiltinValue &entry : path)
	{
		uint64_t index = 0;
		walk = walk != nullptr ? Step(walk, entry) : nullptr;
		// extractvalue indices are part of the instruction, so a dynamic index into an array held
		// as a value is reported and read as undef.
		if (walk == nullptr || !ConstantIndex(entry, index))
		{
			ReportBadPath();
			return llvm::UndefValue::get(Type());
		}
		leading.push_back(static_cast<unsigned>(index));
	}
	return builder.CreateExtractValue(start, leading);
}

// Through a pointer only the element is written. A local is read whole, one part is replaced, and
// the whole is stored back, so its other elements keep their values.
void BuiltinElement::Store(const BuiltinValue &value)
{
	BuiltinIRBuilder &builder = writer->builder;
	llvm::Value *start = StartValue();
	llvm::Type *type = start->getType();
	llvm::Type *element = Type();
	llvm::Value *converted = value.ToValue(element, false);
	if (type->isPointerTy())
	{
		builder.CreateStore(converted, ElementAddress(start));
		return;
	}
	if (path.empty())
	{
		return;
	}
	llvm::SmallVector<unsigned, 4> leading;
	llvm::Value *aggregate = nullptr;
	if (AddressesLane(type, leading))
	{
		// For [2 x <4 x float>] and path {1, i}: take out vector 1, replace lane i, and put the
		// vector back at 1. With no leading indices the start is itself the vector.
		llvm::Value *vector = leading.empty() ? start : builder.CreateExtractValue(start, leading);
		vector = builder.CreateInsertElement(vector, converted, path.back().ToValue(builder.getInt32Ty(), false));
		aggregate = leading.empty() ? vector : builder.CreateInsertValue(start, vector, leading);
	}
	else
	{
		leading.clear();
		for (const BuiltinValue &entry : path)
		{
			uint64_t index = 0;
			if (!ConstantIndex(entry, index))
			{
				ReportBadPath();
				return;
			}
			leading.push_back(static_cast<unsigned>(index));
		}
		aggregate = builder.CreateInsertValue(start, converted, leading);
	}
	/* A store into a plain value has nowhere to go; only a local keeps it. */
	if (variable != nullptr)
	{
		variable->StoreAndCache(aggregate);
	}
}

// Copies the element's value, not its path: source is loaded first, then stored here.
BuiltinElement &BuiltinElement::operator=(const BuiltinElement &source)
{
	Store(BuiltinValue(BuiltinExpr(source.writer, source.isSigned, source.Load())));
	return *this;
}

BuiltinElement BuiltinElement::operator[](const BuiltinValue &index) const
{
	return BuiltinElement(*this, BuiltinValueList{index});
}

BuiltinElement BuiltinExpr::operator[](const BuiltinValue &index) const
{
	return BuiltinElement(*this, BuiltinValueList{index});
}

// The leading 0 steps through a pointer, or into the first member of a value. When the pointee is
// an array of structs, another 0 enters the first field, so n = 2 gives {0, 2, 0}.
BuiltinElement BuiltinExpr::ArrayElement(uint32_t n) const
{
	BuiltinValueList path{BuiltinValue(int32_t(0)), BuiltinValue(n)};
	llvm::Type *pointee = value->getType()->isPointerTy() ? value->getType()->getPointerElementType() : nullptr;
	if (pointee != nullptr && pointee->isArrayTy() && pointee->getArrayElementType()->isStructTy())
	{
		path.push_back(BuiltinValue(int32_t(0)));
	}
	return BuiltinElement(*this, std::move(path));
}

// Appends the row to the column's path: column 2, row 1 in an array of structs gives {0, 2, 0, 1}.
BuiltinElement BuiltinExpr::MatrixElement(uint32_t column, uint32_t row) const
{
	BuiltinElement element = ArrayElement(column);
	element.path.push_back(BuiltinValue(row));
	return element;
}

BuiltinElement BuildExprArray(const BuiltinExprBase &expression, const BuiltinValue *indices, size_t count)
{
	return BuiltinElement(expression, BuiltinValueList(indices, indices + count));
}

/* Writer helpers over locals and memory. */

BuiltinVariable BuiltinWriter::DeclareVariableLike(const BuiltinExpr &like, llvm::StringRef name)
{
	// Takes type and signedness from the expression but not its value; the local starts unset.
	return BuiltinVariable(*this, name, like.Type(), like.isSigned);
}

BuiltinVariable BuiltinWriter::DeclareUint32Variable(llvm::StringRef name)
{
	return BuiltinVariable(*this, name, builder.getInt32Ty(), false);
}

BuiltinVariable BuiltinWriter::DeclareInt32Variable(llvm::StringRef name)
{
	return BuiltinVariable(*this, name, builder.getInt32Ty(), true);
}

BuiltinVariable BuiltinWriter::DeclareUint64Variable(llvm::StringRef name)
{
	return BuiltinVariable(*this, name, builder.getInt64Ty(), false);
}

BuiltinVariable BuiltinWriter::DeclareFloatVariable(llvm::StringRef name)
{
	return BuiltinVariable(*this, name, builder.getFloatTy(), true);
}

// Converts to the pointee type and writes straight to memory, without touching any local's cache.
llvm::StoreInst *BuiltinWriter::StoreTo(const BuiltinExpr &pointer, const BuiltinValue &value)
{
	llvm::Value *address = pointer.Value();
	return builder.CreateStore(value.ToValue(address->getType()->getPointerElementType(), false), address);
}

BuiltinExpr BuiltinWriter::AtomicAdd(const BuiltinExpr &pointer, const BuiltinValue &value)
{
	return AtomicRMW(llvm::AtomicRMWInst::Add, pointer, value);
}

// Returns the value from before the operation, with the pointer's signedness. Monotonic ordering
// makes the access atomic but orders no other memory, so a caller that needs ordering must add it.
BuiltinExpr BuiltinWriter::AtomicRMW(llvm::AtomicRMWInst::BinOp operation, const BuiltinExpr &pointer,
                                     const BuiltinValue &value)
{
	llvm::Value *address = pointer.Value();
	llvm::Type *type = address->getType()->getPointerElementType();
	const llvm::DataLayout &layout = function->getParent()->getDataLayout();
	const uint64_t size = layout.getTypeStoreSize(type).getFixedSize();
	// Align must be a nonzero power of two, hence the guard for size 0; an i32 gets 4 and an i64
	// gets 8.
	const llvm::Align align(size == 0 ? 1 : llvm::PowerOf2Floor(size));
	llvm::Value *old = builder.CreateAtomicRMW(operation, address, value.ToValue(type, false), align,
	                                           llvm::AtomicOrdering::Monotonic, llvm::SyncScope::System);
	return BuiltinExpr(this, pointer.isSigned, old);
}

// Copies one item to or from a slot of a global array used as a ring: index 10 with count 4 uses
// slot 2. count must not be zero, since the remainder would be undefined.
void BuiltinWriter::CopyArrayElement(const BuiltinExpr &item, const BuiltinExprBase &index, const BuiltinExpr &count,
                                     const BuiltinExpr &array, bool toArray)
{
	/* An integer remainder: a quotient in single precision is inexact from
	 * 2^24 on and would put the slot outside the array. */
	llvm::Value *indexValue = index.Value();
	// urem needs both operands of one type, so count takes the width of the index and must fit in
	// it.
	llvm::Value *countValue = builder.CreateZExtOrTrunc(count.Value(), indexValue->getType());
	const BuiltinExpr slotNumber(this, false, builder.CreateURem(indexValue, countValue));

	llvm::Type *element = item.Type()->getPointerElementType();
	const BuiltinExpr typed = array.CastTo(element->getPointerTo(1), array.isSigned);
	const BuiltinExpr slotAddress = typed[slotNumber].Address();

	const llvm::DataLayout &layout = function->getParent()->getDataLayout();
	const uint64_t size = layout.getTypeStoreSize(element).getFixedSize();
	// Finds the largest power of two up to 64 that divides the size: 12 gives 4 and 48 gives 16.
	// The type's ABI alignment can raise it, as for <3 x float>, whose 12 bytes are aligned to 16.
	uint64_t chunk = 64;
	while (chunk > 1 && size % chunk != 0)
	{
		chunk /= 2;
	}
	uint64_t alignment = std::max<uint64_t>(chunk, layout.getABITypeAlignment(element));
	alignment = std::min<uint64_t>(alignment, 64);
	// The pointers are typed as one chunk of that alignment: 16 gives <4 x i32>, 4 gives i32, 1
	// gives i8.
	llvm::Type *chunkType =
		alignment > 4 ? static_cast<llvm::Type *>(
							llvm::FixedVectorType::get(builder.getInt32Ty(), static_cast<unsigned>(alignment / 4)))
					  : static_cast<llvm::Type *>(builder.getIntNTy(static_cast<unsigned>(alignment * 8)));
	/* The item stays in its own memory; only the array is global. */
	const unsigned itemSpace = item.Type()->getPointerAddressSpace();
	llvm::Value *itemChunk = item.CastTo(chunkType->getPointerTo(itemSpace), item.isSigned).Value();
	llvm::Value *slotChunk = slotAddress.CastTo(chunkType->getPointerTo(1), false).Value();
	llvm::Value *destination = toArray ? slotChunk : itemChunk;
	llvm::Value *source = toArray ? itemChunk : slotChunk;
	// The copy is told that both sides have this alignment, so the item and the array must really
	// start on such a boundary.
	builder.CreateMemCpy(destination, llvm::MaybeAlign(alignment), source, llvm::MaybeAlign(alignment),
	                     builder.getInt32(static_cast<uint32_t>(size)), false);
}
