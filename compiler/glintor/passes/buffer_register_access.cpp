/*
 * Buffer access reconstruction through registers. One load, store or
 * constant-buffer read that reinterprets a buffer-like object is rebuilt so
 * that it touches the object only in whole registers: the registers the
 * access overlaps are read and the value is cut out of them, or the stored
 * value is merged into them and they are written back whole. Register
 * contents are split and joined little-endian, the first piece in the
 * lowest bits.
 *
 * Three-element vectors take four elements wherever the data layout does
 * not align them to a dword, on reads and writes alike, so that the two
 * agree on where the next element lives.
 */
#include <algorithm>
#include <functional>

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/NoFolder.h>
#include <llvm/Support/KnownBits.h>
#include <llvm/Support/MathExtras.h>

#include "passes/api_info.h"
#include "passes/buffer_cast_lowering.h"
#include "passes/buffer_pointer_casts.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"

using namespace llvm;

// Rebuilds one access at a time, with RebuildBufferRead for reads and RewriteBufferStore for
// stores as the two entry points. Both look up the address in offsets, describe the object's
// registers with ViewRegisters and get a register pointer from GetBufferRegisterPointer. Data then
// takes one path: FlattenToScalars splits a value into scalars, ConvertElementPieces regroups them
// to another width, and BuildAggregateFromPieces puts the wanted type together again. When an
// access cannot be placed in registers it is left as it is, and helper instructions that lost
// their purpose are queued for erasure.
static const char *const CONSTANT_BUFFER_INDEX = "ZUL::ConstantBufferIndex";

/* Named pointer casts and register reads stay instructions even on
 * globals: later passes and the writer find them by name. */
using PassBuilder = IRBuilder<NoFolder>;

namespace
{

/* What one access sees of its base object's registers. */
struct RegisterView
{
	Type *element = nullptr; /* the base object's element type */
	// The struct has members of different register widths. One register index cannot address it,
	// so accesses go through its members and need a constant byte offset.
	bool mixed = false;
	uint64_t part = 0; /* register part size in bytes */
	// An integer as wide as the part, whatever scalar the object holds: splitting and merging work
	// with shifts, which need integers.
	IntegerType *partType = nullptr;
};

} // namespace

// False means that the object has no usable register layout, and callers then leave the access
// alone. A mixed object still passes: its register type is i32, but callers check the mixed flag
// before they index by it.
static bool ViewRegisters(Value *base, BufferCastLowering &state, RegisterView &view)
{
	if (base == nullptr || !base->getType()->isPointerTy())
		return false;
	view.element = base->getType()->getPointerElementType();
	Type *registerType = GetRegisterElementType(view.element, state.info, &view.mixed);
	if (registerType == nullptr || !registerType->isSized())
		return false;
	view.part = RegisterPartSizeOfAllocSize(state.AllocSize(registerType));
	if (view.part == 0)
		return false;
	view.partType = IntegerType::get(base->getContext(), static_cast<unsigned>(8 * view.part));
	return true;
}

static bool IsZero(Value *value)
{
	auto *constant = dyn_cast<ConstantInt>(value);
	return constant != nullptr && constant->isZero();
}

// The wrapper struct is packed, so it adds no bytes and the array keeps its stride of one part.
// FlattenToScalars and BuildAggregateFromPieces descend through structs, so they need no special
// case for it.
Type *BufferCastLowering::RegisterArrayType(Type *part, uint64_t count)
{
	/* GLSL modules keep their register arrays as packed one-member
	 * structs. */
	if (sourceKind == API_KIND_GLSL)
		part = StructType::get(module.getContext(), {part}, true);
	return ArrayType::get(part, count);
}

// The offset counts bytes or registers, as byteUnits says. The result is the base itself if it has
// no register layout, and null if a byte offset into a mixed object is not constant or the
// object's element is not a struct, so callers passing bytes have to test for null.
Value *BufferCastLowering::GetBufferRegisterPointer(Value *base, Value *offset, bool byteUnits, unsigned addressSpace,
                                                    Instruction *before)
{
	RegisterView view;
	if (!ViewRegisters(base, *this, view))
		return base;
	PassBuilder builder(before);
	Value *pointer = base;
	SmallVector<Value *, 4> indices;
	if (view.partType != view.element && !view.mixed)
	{
		Type *registerType = GetRegisterElementType(view.element, info);
		// For [4 x <4 x i32>] and register 6 the indices become 0, 0, 6: one for the pointer, one
		// for the array, and the offset counts i32 values from the start of the first vector. A
		// struct on the way down clears the list, and the pointer is cast to the part type
		// instead.
		if (registerType == view.partType && !IsZero(offset))
		{
			/* Index down to the registers where the element type already
			 * holds them: one 0 for the pointer, one per enclosing level
			 * but the innermost, which the offset indexes. */
			Type *current = view.element;
			indices.push_back(ConstantInt::get(offset->getType(), 0));
			while (current != view.partType)
			{
				Type *inner = nullptr;
				if (auto *array = dyn_cast<ArrayType>(current))
					inner = array->getElementType();
				else if (auto *vector = dyn_cast<FixedVectorType>(current))
					inner = vector->getElementType();
				if (inner == nullptr)
				{
					indices.clear();
					break;
				}
				if (inner != view.partType)
					indices.push_back(ConstantInt::get(offset->getType(), 0));
				current = inner;
			}
		}
		if (indices.empty())
			pointer = builder.CreateBitCast(
				pointer, view.partType->getPointerTo(base->getType()->getPointerAddressSpace()), "BufferPrimitiveCast");
	}
	// Comes after the pointee cast and keeps the pointee, so the types used for indexing below are
	// the same on either side of the cast.
	if (pointer->getType()->getPointerAddressSpace() != addressSpace)
		pointer = builder.CreateAddrSpaceCast(
			pointer, pointer->getType()->getPointerElementType()->getPointerTo(addressSpace), "BufferAddrSpcCast");
	if (IsZero(offset))
		return pointer;
	// The offset is an index already, either because it counts registers or because a register is
	// one byte wide.
	if (!byteUnits || view.part == 1)
		indices.push_back(offset);
	else if (view.mixed)
	{
		auto *structure = dyn_cast<StructType>(view.element);
		auto *constant = dyn_cast<ConstantInt>(offset);
		if (structure == nullptr || constant == nullptr)
			return nullptr;
		GetStructIndexPath(structure, constant->getZExtValue(), indices);
	}
	else
	{
		// Turns bytes into a register index: with a part of 4 the shift is 2, and the byte offsets
		// 12 and 14 both give register 3. The lost low bits are the caller's business, which finds
		// the position inside the register separately.
		const unsigned shift = Log2_64(view.part);
		if (auto *constant = dyn_cast<ConstantInt>(offset))
		{
			if (constant->getValue().lshr(shift).isZero())
				return pointer;
			indices.push_back(ConstantInt::get(offset->getType(), constant->getValue().lshr(shift)));
		}
		else
			indices.push_back(builder.CreateLShr(offset, ConstantInt::get(offset->getType(), shift), "offset_for_reg"));
	}
	return builder.CreateInBoundsGEP(pointer->getType()->getPointerElementType(), pointer, indices, "pointer_in_regs");
}

// Descends to the scalar at a byte offset and appends one index for each level. In { float, [4 x
// i16] }, 12 bytes long, offset 8 gives 0 for the object, 1 for the member at byte 4 with 4 bytes
// left, and 2 within the array. The scalar's type is returned.
Type *BufferCastLowering::GetStructIndexPath(StructType *type, uint64_t offset, SmallVectorImpl<Value *> &indices)
{
	/* Member positions come from the data layout, the same positions the
	 * offset tracking summed, so the path and the offset cannot disagree. */
	Type *i32 = Type::getInt32Ty(module.getContext());
	const uint64_t size = AllocSize(type);
	// An empty list gets the leading index over whole objects, so offset 20 into a 12-byte struct
	// starts with 1 and goes on with the remaining 8 bytes.
	if (indices.empty())
		indices.push_back(ConstantInt::get(i32, size == 0 ? 0 : offset / size));
	if (size != 0)
		offset %= size;
	Type *current = type;
	for (;;)
	{
		if (auto *structure = dyn_cast<StructType>(current))
		{
			if (structure->getNumElements() == 0)
				return current;
			const StructLayout *members = layout.getStructLayout(structure);
			unsigned index = members->getElementContainingOffset(
				std::min<uint64_t>(offset, members->getSizeInBytes() == 0 ? 0 : members->getSizeInBytes() - 1));
			indices.push_back(ConstantInt::get(i32, index));
			offset -= std::min<uint64_t>(offset, members->getElementOffset(index));
			current = structure->getElementType(index);
		}
		else if (auto *array = dyn_cast<ArrayType>(current))
		{
			const uint64_t elementSize = std::max<uint64_t>(1, AllocSize(array->getElementType()));
			indices.push_back(ConstantInt::get(i32, offset / elementSize));
			offset %= elementSize;
			current = array->getElementType();
		}
		else if (auto *vector = dyn_cast<FixedVectorType>(current))
		{
			const uint64_t elementSize = std::max<uint64_t>(1, AllocSize(vector->getElementType()));
			indices.push_back(ConstantInt::get(i32, offset / elementSize));
			return vector->getElementType();
		}
		else
			return current;
	}
}

// Fills members with pointers to the scalars the access overlaps. In { i32, i16, i16, i32 }, an
// i64 at offset 4 takes the second, third and fourth scalar. It creates the pointers before the
// given instruction; callers queue those they do not use.
bool BufferCastLowering::GetStructMemberPointers(Value *base, Type *accessType, uint64_t offset, Instruction *before,
                                                 StructMemberList &members)
{
	/* The scalars of the struct in address order, each with its offset;
	 * the access takes the one it starts in and those after it until its
	 * bytes are covered. */
	auto *structure = dyn_cast<StructType>(base->getType()->getPointerElementType());
	if (structure == nullptr)
		return false;
	const uint64_t size = AllocSize(structure);
	if (size == 0)
		return false;
	const uint64_t within = offset % size;
	const uint64_t objectStart = offset - within;
	SmallVector<std::pair<uint64_t, Type *>, 16> leaves;
	std::function<void(Type *, uint64_t)> collect = [&](Type *type, uint64_t at)
	{
		if (auto *nested = dyn_cast<StructType>(type))
		{
			const StructLayout *placement = layout.getStructLayout(nested);
			for (unsigned i = 0; i < nested->getNumElements(); ++i)
				collect(nested->getElementType(i), at + placement->getElementOffset(i));
		}
		else if (auto *array = dyn_cast<ArrayType>(type))
		{
			for (uint64_t i = 0; i < array->getNumElements(); ++i)
				collect(array->getElementType(), at + i * AllocSize(array->getElementType()));
		}
		else if (auto *vector = dyn_cast<FixedVectorType>(type))
		{
			for (unsigned i = 0; i < vector->getNumElements(); ++i)
				collect(vector->getElementType(), at + i * AllocSize(vector->getElementType()));
		}
		else if (type->isSized())
			leaves.emplace_back(at, type);
	};
	collect(structure, 0);
	size_t first = 0;
	// Skips scalars that end at or before the access. For offset 4 the i32 at bytes 0 to 3 ends at
	// 4 and is passed over.
	while (first < leaves.size() && leaves[first].first + AllocSize(leaves[first].second) <= within)
		++first;
	// The offset lies behind the last scalar or in padding between two of them, so there is no
	// member to start in. Nothing has been created up to this point.
	if (first == leaves.size() || leaves[first].first > within)
		return false;
	PassBuilder builder(before);
	// Bytes still to be covered after the first scalar, whose part before the access does not
	// count. An i64 at the start of an i16 leaves 8 - 2 = 6; a following i16 and i32 bring that to
	// 4 and 0, which ends the loop.
	int64_t remaining = static_cast<int64_t>(AllocSize(accessType)) -
	                    static_cast<int64_t>(leaves[first].first + AllocSize(leaves[first].second) - within);
	members.pointers.clear();
	members.types.clear();
	for (size_t i = first; i < leaves.size(); ++i)
	{
		SmallVector<Value *, 6> indices;
		GetStructIndexPath(structure, objectStart + leaves[i].first, indices);
		members.pointers.push_back(builder.CreateInBoundsGEP(structure, base, indices, "pointer_in_regs"));
		members.types.push_back(leaves[i].second);
		if (i > first)
			remaining -= static_cast<int64_t>(AllocSize(leaves[i].second));
		if (remaining <= 0)
			break;
	}
	const uint64_t accessSize = std::max<uint64_t>(1, AllocSize(accessType));
	// Counts in units of the access how far into the first scalar it starts: an i8 at byte 5 in an
	// i16 at byte 4 gives 1. An access at least as wide as that scalar gets 0.
	members.start = accessSize < AllocSize(leaves[first].second) ? (within - leaves[first].first) / accessSize : 0;
	return true;
}

// Appends the scalars of a value in memory order, going down through vectors, arrays and structs.
// BuildAggregateFromPieces walks types in the same order, so the two must change together and be
// given the same noPadding.
void BufferCastLowering::FlattenToScalars(Value *value, PieceList &output, bool noPadding, Instruction *before)
{
	PassBuilder builder(before);
	Type *type = value->getType();
	if (auto *vector = dyn_cast<FixedVectorType>(type))
	{
		for (unsigned i = 0; i < vector->getNumElements(); ++i)
			FlattenToScalars(builder.CreateExtractElement(value, builder.getInt32(i)), output, noPadding, before);
		// The undefined fourth element holds the place of the vector's unused bytes, so that the
		// next element lands at its right position. RewriteBufferStore recognises it and keeps the
		// buffer's own bytes there.
		if (vector->getNumElements() == 3 && !noPadding)
			output.push_back(UndefValue::get(vector->getElementType()));
	}
	else if (auto *array = dyn_cast<ArrayType>(type))
	{
		for (unsigned i = 0; i < array->getNumElements(); ++i)
			FlattenToScalars(builder.CreateExtractValue(value, {i}), output, noPadding, before);
	}
	else if (auto *structure = dyn_cast<StructType>(type))
	{
		/* Every member: a struct written through a reinterpreting cast
		 * must not lose what follows its first member. */
		for (unsigned i = 0; i < structure->getNumElements(); ++i)
			FlattenToScalars(builder.CreateExtractValue(value, {i}), output, noPadding, before);
	}
	else
		output.push_back(value);
}

/* A piece of any type as a value of the type of the same width. */
static Value *ConvertBack(PassBuilder &builder, Value *piece, Type *type, const char *name)
{
	if (piece->getType() == type)
		return piece;
	// Pointers are dealt with before the rest, because a bitcast can neither turn a pointer into
	// an integer nor change its address space. Integers go through an extension or truncation,
	// which also copes with unequal widths.
	if (type->isPointerTy() && piece->getType()->isPointerTy())
		return builder.CreatePointerBitCastOrAddrSpaceCast(piece, type, name);
	if (type->isPointerTy())
		return builder.CreateIntToPtr(piece, type, name);
	if (piece->getType()->isPointerTy())
		return builder.CreatePtrToInt(piece, type, name);
	if (piece->getType()->isIntegerTy() && type->isIntegerTy())
		return builder.CreateZExtOrTrunc(piece, type, name);
	return builder.CreateBitCast(piece, type, name);
}

// Regroups scalars to another width: narrow pieces are joined, wide ones are split, and equal ones
// just change type. Work is done on integers, so floats and pointers are converted on the way in
// and back on the way out. If outputTypes is given, its entry at the next output's position
// replaces outputType.
void BufferCastLowering::ConvertElementPieces(PieceList &input, PieceList &output, Type *outputType,
                                              Instruction *before, const SmallVectorImpl<Type *> *outputTypes)
{
	PassBuilder builder(before);
	LLVMContext &context = module.getContext();
	// The type depends on how many outputs exist, so it stays the same while pieces are being
	// joined for one output and moves on when that output is pushed.
	auto currentType = [&]()
	{
		if (outputTypes != nullptr && output.size() < outputTypes->size())
			return (*outputTypes)[output.size()];
		return outputType;
	};
	Value *joined = nullptr;
	uint64_t pendingBytes = 0;
	auto flush = [&](Type *type)
	{
		output.push_back(ConvertBack(builder, joined, type, "SrcElemBitcastBack"));
		joined = nullptr;
		pendingBytes = 0;
	};
	for (Value *piece : input)
	{
		Type *type = currentType();
		const uint64_t inWidth = AllocSize(piece->getType());
		const uint64_t outWidth = AllocSize(type);
		if (inWidth == 0 || outWidth == 0)
			continue;
		IntegerType *outInteger = IntegerType::get(context, static_cast<unsigned>(8 * outWidth));
		if (joined == nullptr && inWidth == outWidth)
		{
			/* One piece, one output: only the type changes. */
			Value *asInteger =
				piece->getType()->isIntegerTy()
					? piece
					: ConvertBack(builder, piece, IntegerType::get(context, 8 * inWidth), "SrcElemIntBitcast");
			output.push_back(ConvertBack(builder, asInteger, type, "SrcElemBitcastBack"));
			continue;
		}
		Value *integer = piece;
		if (!piece->getType()->isIntegerTy())
			integer = ConvertBack(builder, piece, IntegerType::get(context, static_cast<unsigned>(8 * inWidth)),
			                      "SrcElemIntBitcast");
		// Joining puts the later piece higher: two i16 pieces for an i32 become first | second <<
		// 16. pendingBytes goes from 0 to 2 to 4, and at 4 the output is complete.
		if (inWidth < 2 * outWidth)
		{
			Value *extended = builder.CreateZExtOrTrunc(integer, outInteger, "SrcElemExtended");
			if (pendingBytes != 0)
				extended = builder.CreateShl(extended, 8 * pendingBytes, "SrcElemShl");
			joined = joined == nullptr ? extended : builder.CreateOr(joined, extended);
			pendingBytes += inWidth;
			if (pendingBytes >= outWidth)
				flush(type);
		}
		else
		{
			// Splitting shifts the wanted bytes down and truncates: an i32 cut into i8 runs k from
			// 0 to 3 with shifts of 0, 8, 16 and 24. The bound is in bytes, here k * 1 <= 3, so a
			// piece is not read past its end.
			for (uint64_t k = 0; k * outWidth <= inWidth - outWidth; ++k)
			{
				Value *shifted = k == 0 ? integer : builder.CreateLShr(integer, 8 * k * outWidth, "SrcLShr");
				Value *truncated = builder.CreateTrunc(shifted, outInteger, "SrcElemTrunc");
				output.push_back(ConvertBack(builder, truncated, currentType(), "SrcElemBitcastBack"));
			}
		}
	}
	/* Bytes that do not fill an output piece still make one, zero above. */
	if (joined != nullptr)
		flush(currentType());
	// The input list comes back empty, so a caller that needs the old pieces has to use or copy
	// them before the call.
	input.clear();
}

// Rebuilds a type from scalars in the order FlattenToScalars produces. next is shared by the
// recursive calls and afterwards tells the caller how many pieces were consumed. If the pieces run
// out, the remaining scalars are undefined.
Value *BufferCastLowering::BuildAggregateFromPieces(PieceList &pieces, size_t &next, Type *type, bool skip,
                                                    bool noPadding, Instruction *before)
{
	PassBuilder builder(before);
	if (auto *structure = dyn_cast<StructType>(type))
	{
		Value *result = UndefValue::get(type);
		for (unsigned i = 0; i < structure->getNumElements(); ++i)
			result = builder.CreateInsertValue(
				result, BuildAggregateFromPieces(pieces, next, structure->getElementType(i), skip, noPadding, before),
				{i});
		return result;
	}
	if (auto *array = dyn_cast<ArrayType>(type))
	{
		Value *result = UndefValue::get(type);
		for (unsigned i = 0; i < array->getNumElements(); ++i)
			result = builder.CreateInsertValue(
				result, BuildAggregateFromPieces(pieces, next, array->getElementType(), skip, noPadding, before), {i});
		return result;
	}
	if (auto *vector = dyn_cast<FixedVectorType>(type))
	{
		Value *result = UndefValue::get(type);
		for (unsigned i = 0; i < vector->getNumElements(); ++i)
			result = builder.CreateInsertElement(
				result, BuildAggregateFromPieces(pieces, next, vector->getElementType(), skip, noPadding, before),
				builder.getInt32(i));
		// Steps over the filler piece that stands behind a three-element vector, the counterpart
		// of the one FlattenToScalars adds.
		if (vector->getNumElements() == 3 && !noPadding && next < pieces.size())
			++next;
		return result;
	}
	if (skip || next >= pieces.size())
		return UndefValue::get(type);
	Value *piece = pieces[next++];
	// Only a piece of the same size is converted. A piece of another size is used up but yields an
	// undefined value, so callers convert to the register element of the type beforehand.
	if (piece->getType() != type && AllocSize(piece->getType()) == AllocSize(type))
		piece = ConvertBack(builder, piece, type, "");
	return piece->getType() == type ? piece : UndefValue::get(type);
}

// Cuts a value smaller than a register out of it when its position is known only at run time. For
// an i16 at byte 6 in an i32 register, the index is 3, two values fit a register, 3 % 2 = 1, and
// so the register is shifted down by 16 bits and truncated.
Value *BufferCastLowering::ExtractAtDynamicOffset(Value *registerValue, Type *type, Value *byteOffset,
                                                  Instruction *before)
{
	PassBuilder builder(before);
	LLVMContext &context = module.getContext();
	const uint64_t size = AllocSize(type);
	Type *registerType = registerValue->getType();
	if (!registerType->isIntegerTy())
	{
		registerType = IntegerType::get(context, static_cast<unsigned>(8 * AllocSize(registerType)));
		registerValue = ConvertBack(builder, registerValue, registerType, "SrcElemIntBitcast");
	}
	/* The element index of the access: the byte offset itself for bytes,
	 * the multiplicand where the offset is index times size, else the
	 * offset divided by the size. */
	Value *index = byteOffset;
	auto *binary = dyn_cast<BinaryOperator>(byteOffset);
	auto *factor = binary == nullptr ? nullptr : dyn_cast<ConstantInt>(binary->getOperand(1));
	if (size != 1)
	{
		// An offset built as %i * 2 for an i16 access already contains the index, so %i is taken
		// and no division is needed.
		if (binary != nullptr && binary->getOpcode() == Instruction::Mul && factor != nullptr &&
		    factor->getZExtValue() == size)
			index = binary->getOperand(0);
		else
			index = builder.CreateUDiv(builder.CreateZExtOrTrunc(byteOffset, registerType),
			                           ConstantInt::get(registerType, size), "originalOffset");
	}
	index = builder.CreateZExtOrTrunc(index, registerType);
	const uint64_t perRegister = std::max<uint64_t>(1, AllocSize(registerType) / size);
	Value *within = builder.CreateURem(index, ConstantInt::get(registerType, perRegister), "offsetIntoSrc");
	Value *shift = builder.CreateMul(within, ConstantInt::get(registerType, 8 * size), "shiftAmount");
	Value *bits = builder.CreateTrunc(builder.CreateLShr(registerValue, shift),
	                                  IntegerType::get(context, static_cast<unsigned>(8 * size)));
	if (!type->isAggregateType() && !type->isVectorTy())
		return ConvertBack(builder, bits, type, "");
	// A small vector or aggregate is first cut out as one integer and then split: <2 x i8> comes
	// out as 16 bits that give two i8 pieces.
	PieceList input{bits};
	PieceList elements;
	ConvertElementPieces(input, elements, GetRegisterElementType(type, info), before, nullptr);
	size_t next = 0;
	return BuildAggregateFromPieces(elements, next, type, false, info.vec3IsDwordAligned, before);
}

/* Where inside the register an access of `size` bytes at the byte offset
 * starts, in its own units: false when the offset's low bits are not known
 * at compile time. */
static bool StaticStartInRegister(Value *byteOffset, uint64_t part, uint64_t size, const DataLayout &layout,
                                  uint64_t &start)
{
	// The offset need not be constant, since its low bits decide alone. For %i * 4 + 2 and a part
	// of 4, the two low bits are known to be 2, and an access of 2 bytes starts at unit 1. The
	// mask takes part as a power of two.
	KnownBits known = computeKnownBits(byteOffset, layout);
	const uint64_t mask = part - 1;
	const unsigned low = std::min(64u, known.getBitWidth());
	const uint64_t knownBits = (known.Zero | known.One).extractBitsAsZExtValue(low, 0);
	if ((knownBits & mask) != mask)
		return false;
	start = (mask & known.One.extractBitsAsZExtValue(low, 0)) / size;
	return true;
}

// A range describes the value of the old type and would not fit a load of the register type, so
// loads leave it out. ~0u matches no kind in use and therefore copies everything.
static void CopyAllMetadataBut(Instruction *from, Instruction *to, unsigned except)
{
	SmallVector<std::pair<unsigned, MDNode *>, 8> attachments;
	from->getAllMetadata(attachments);
	for (const auto &attachment : attachments)
		if (attachment.first != except)
			to->setMetadata(attachment.first, attachment.second);
}

// Reads the registers the access overlaps and cuts the value out of them. The result is the new
// value, or the access itself where it was left alone or just had its address redirected. A
// constant-buffer read passes operand 1 as its address, a load operand 0.
Value *BufferCastLowering::RebuildBufferRead(Instruction *access, unsigned operand)
{
	Value *address = access->getOperand(operand);
	Type *type = access->getType();
	Value *base = BaseObject(address);
	RegisterView view;
	if (!ViewRegisters(base, *this, view))
		return access;
	/* The constant-buffer read takes (block, element pointer, index). */
	if (isa<CallInst>(access) && cast<CallInst>(access)->arg_size() != 3)
		return access;
	Type *valueRegister = GetRegisterElementType(type, info);
	if (valueRegister == nullptr || !valueRegister->isSized())
		return access;
	const uint64_t unit = AllocSize(valueRegister);
	const BufferOffsets position = offsets.lookup(address);
	const unsigned space = address->getType()->getPointerAddressSpace();
	/* A mixed struct is addressed member by member, from a constant byte
	 * offset. */
	Value *offset = view.mixed ? position.byteOffset
	                           : (position.registerOffset != nullptr ? position.registerOffset : position.byteOffset);
	if (offset == nullptr || (view.mixed && !isa<ConstantInt>(offset)))
		return access;
	// A position known in registers starts at a register boundary, so start can stay 0. With
	// bytes, the place inside the register still has to be worked out below.
	const bool byteUnits = view.mixed || position.registerOffset == nullptr;
	Value *registers = GetBufferRegisterPointer(base, offset, byteUnits, space, access);
	if (registers == nullptr)
		return access;
	PassBuilder builder(access);
	// Used where the access already has the register width: it stays, and its address becomes the
	// register pointer cast back to the old type. Reading i32 from a float object ends here.
	auto castBack = [&]()
	{
		access->setOperand(operand, builder.CreateBitCast(registers, address->getType(), "BufferCompatibleCastBack"));
		return access;
	};
	uint64_t start = 0;
	bool dynamic = false;
	PieceList registerPieces;
	StructMemberList members;
	const bool noPadding = info.vec3IsDwordAligned;
	if (view.mixed)
	{
		auto *gep = dyn_cast<GetElementPtrInst>(registers);
		if (gep != nullptr && AllocSize(gep->getResultElementType()) == unit)
			return castBack();
		if (!GetStructMemberPointers(base, type, cast<ConstantInt>(offset)->getZExtValue(), access, members))
		{
			QueueIfUnused(registers);
			return access;
		}
		// This pointer served to find the place; the loads below go through the pointers
		// GetStructMemberPointers made.
		QueueIfUnused(registers);
		start = members.start;
		for (Value *member : members.pointers)
		{
			LoadInst *loaded =
				builder.CreateLoad(member->getType()->getPointerElementType(), member, "SrcStructLoaded");
			CopyAllMetadataBut(access, loaded, LLVMContext::MD_range);
			FlattenToScalars(loaded, registerPieces, noPadding, access);
		}
	}
	else
	{
		if (view.part == RegisterPartSizeOfAllocSize(unit))
			return castBack();
		if (byteUnits && view.part > unit && !StaticStartInRegister(offset, view.part, unit, layout, start))
			dynamic = true;
		/* A value that may straddle registers at a run-time position is
		 * not cut out of one register: leave it. */
		if (dynamic && AllocSize(type) >= view.part)
		{
			QueueIfUnused(registers);
			return access;
		}
		// Rounds up to whole registers. [3 x i16] at start 1 with a part of 4 covers bytes 2 to 7:
		// (2 + 6 + 3) / 4 = 2 registers. They are split into four i16 pieces below, the first is
		// skipped, and the other three make the array.
		const uint64_t count = (start * unit + AllocSize(type) + view.part - 1) / view.part;
		Value *pointer = registers;
		if (count > 1)
		{
			// Casts from the source of the earlier cast instead of stacking a second one on top;
			// the first then usually has no user left and can go.
			if (auto *bitcast = dyn_cast<BitCastInst>(pointer))
			{
				pointer = bitcast->getOperand(0);
				QueueIfUnused(bitcast);
			}
			pointer = builder.CreateBitCast(pointer, RegisterArrayType(view.partType, count)->getPointerTo(space),
			                                "LoadArrBitcast");
		}
		Instruction *loaded = nullptr;
		Type *loadedType = pointer->getType()->getPointerElementType();
		if (auto *call = dyn_cast<CallInst>(access))
		{
			auto *functionType = FunctionType::get(
				loadedType, {call->getArgOperand(0)->getType(), pointer->getType(), call->getArgOperand(2)->getType()},
				false);
			// The function is named after its signature, so a read with another result type needs
			// its own declaration. It takes over the old callee's attributes.
			FunctionCallee callee =
				module.getOrInsertFunction(MangleNameForFunctionType(CONSTANT_BUFFER_INDEX, functionType), functionType,
			                               call->getCalledFunction()->getAttributes());
			loaded =
				builder.CreateCall(callee, {call->getArgOperand(0), pointer, call->getArgOperand(2)}, "SrcArrLoaded");
			CopyAllMetadataBut(access, loaded, ~0u);
		}
		else
		{
			auto *load = builder.CreateLoad(loadedType, pointer, "SrcArrLoaded");
			load->setVolatile(cast<LoadInst>(access)->isVolatile());
			loaded = load;
			CopyAllMetadataBut(access, loaded, LLVMContext::MD_range);
		}
		FlattenToScalars(loaded, registerPieces, noPadding, access);
	}
	Value *result = nullptr;
	if (dynamic)
	{
		// A run-time position is let through only for values smaller than a register, so count is
		// 1 and this last piece is the whole register.
		Value *last = registerPieces.back();
		registerPieces.pop_back();
		result = ExtractAtDynamicOffset(last, type, offset, access);
	}
	else
	{
		PieceList elements;
		ConvertElementPieces(registerPieces, elements, valueRegister, access, nullptr);
		// The pieces before start belong to the bytes in front of the access. Those that nothing
		// uses are queued, and the copy below begins behind them.
		for (uint64_t i = 0; i < start && i < elements.size(); ++i)
			QueueIfUnused(elements[i]);
		PieceList used(elements.begin() + std::min<size_t>(start, elements.size()), elements.end());
		size_t next = 0;
		result = BuildAggregateFromPieces(used, next, type, false, noPadding, access);
		for (size_t i = next; i < used.size(); ++i)
			QueueIfUnused(used[i]);
	}
	for (Value *piece : registerPieces)
		QueueIfUnused(piece);
	// The old access stays in its block until the queue is emptied. Its users have to move to the
	// new value first, since they would lose their operand when it is erased.
	access->replaceAllUsesWith(result);
	eraseQueue.Add(access);
	return result;
}

// Writes a value through whole registers. Where the value does not fill them, they are read first
// and written back with the neighbouring bytes unchanged. If the object, the offset or the value
// does not allow this, the function returns and the store stays as it was.
void BufferCastLowering::RewriteBufferStore(StoreInst *store)
{
	Value *address = store->getPointerOperand();
	Value *value = store->getValueOperand();
	Type *type = value->getType();
	Value *base = BaseObject(address);
	RegisterView view;
	if (!ViewRegisters(base, *this, view))
		return;
	Type *valueRegister = GetRegisterElementType(type, info);
	if (valueRegister == nullptr || !valueRegister->isSized())
		return;
	const uint64_t unit = AllocSize(valueRegister);
	const uint64_t size = AllocSize(type);
	if (size == 0)
		return;
	const BufferOffsets position = offsets.lookup(address);
	const unsigned space = address->getType()->getPointerAddressSpace();
	const bool byteUnits = view.mixed || position.registerOffset == nullptr;
	Value *offset = byteUnits ? position.byteOffset : position.registerOffset;
	if (offset == nullptr || (view.mixed && !isa<ConstantInt>(offset)))
		return;
	Value *registers = GetBufferRegisterPointer(base, offset, byteUnits, space, store);
	if (registers == nullptr)
		return;
	PassBuilder builder(store);
	Type *registerPointee = registers->getType()->getPointerElementType();
	// In a mixed struct the whole value has to match the member, because a wider one must be
	// spread over several. Otherwise equal register widths are enough, and redirecting the address
	// does the job without touching the value.
	if (view.mixed ? AllocSize(registerPointee) == size : view.part == RegisterPartSizeOfAllocSize(unit))
	{
		store->setOperand(StoreInst::getPointerOperandIndex(),
		                  builder.CreateBitCast(registers, address->getType(), "BufferCompatibleCastBack"));
		return;
	}
	const bool noPadding = info.vec3IsDwordAligned;
	PieceList valuePieces;
	if (view.mixed)
	{
		StructMemberList members;
		QueueIfUnused(registers);
		/* A value narrower than the member it starts in would need the
		 * member's other bytes: such stores stay as they are. */
		if (!GetStructMemberPointers(base, type, cast<ConstantInt>(offset)->getZExtValue(), store, members) ||
		    members.start != 0 || AllocSize(members.types.front()) > size)
		{
			for (Value *member : members.pointers)
				QueueIfUnused(member);
			return;
		}
		FlattenToScalars(value, valuePieces, noPadding, store);
		PieceList memberPieces;
		ConvertElementPieces(valuePieces, memberPieces, members.types.back(), store, &members.types);
		for (size_t i = 0; i < memberPieces.size() && i < members.pointers.size(); ++i)
		{
			StoreInst *written = builder.CreateStore(memberPieces[i], members.pointers[i], store->isVolatile());
			CopyAllMetadataBut(store, written, ~0u);
		}
		for (size_t i = memberPieces.size(); i < members.pointers.size(); ++i)
			QueueIfUnused(members.pointers[i]);
		eraseQueue.Add(store);
		return;
	}
	uint64_t start = 0;
	bool dynamic = false;
	if (byteUnits && view.part > unit && !StaticStartInRegister(offset, view.part, unit, layout, start))
		dynamic = true;
	if (dynamic)
	{
		// Such a value could cross into the next register or has no single integer form, and the
		// merge below handles one register and one bit field.
		if (size >= view.part || !type->isSingleValueType())
		{
			QueueIfUnused(registers);
			return;
		}
		/* Merge the value's bits into the register at the run-time byte
		 * position: the offset modulo the register part. */
		LLVMContext &context = module.getContext();
		Type *i32 = Type::getInt32Ty(context);
		Value *wordRegister = builder.CreateLoad(registerPointee, registers, "ReconstructionRegister");
		Value *word = builder.CreateZExtOrBitCast(wordRegister, i32);
		// Byte 6 with a part of 4 lies at byte 2 of its register, hence bit 16.
		// GetBufferRegisterPointer has already moved to the register itself by dropping the low
		// bits.
		Value *inRegister =
			builder.CreateTrunc(builder.CreateURem(offset, ConstantInt::get(offset->getType(), view.part)), i32);
		Value *bitOffset = builder.CreateShl(inRegister, 3, "OffsetInBits");
		// Ones over the width of the value: 0xFF for one byte. Shifted to bit 16 and inverted,
		// that gives 0xFF00FFFF, which clears the place of the value and keeps the other three
		// bytes.
		Value *fieldMask = ConstantInt::get(i32, (uint64_t(1) << (8 * size)) - 1);
		Value *mask =
			builder.CreateXor(builder.CreateShl(fieldMask, bitOffset), ConstantInt::getAllOnesValue(i32), "mask");
		Value *bits = value;
		if (!bits->getType()->isIntegerTy())
			bits = ConvertBack(builder, bits, IntegerType::get(context, static_cast<unsigned>(8 * size)), "");
		Value *shifted = builder.CreateShl(builder.CreateZExt(bits, i32), bitOffset);
		// The old bytes and the new ones no longer overlap after the mask, so an or joins them.
		// The extension above leaves zeros over the value, which keeps the higher neighbours
		// intact.
		Value *merged = builder.CreateOr(builder.CreateAnd(word, mask), shifted);
		merged = builder.CreateTrunc(merged, registerPointee);
		StoreInst *written = builder.CreateStore(merged, registers, store->isVolatile());
		CopyAllMetadataBut(store, written, ~0u);
		eraseQueue.Add(store);
		return;
	}
	// Counts the registers from the first one touched, including the bytes before the value: one
	// i8 at start 2 with a part of 4 gives (2 + 1 + 3) / 4 = 1.
	const uint64_t count = (start * unit + size + view.part - 1) / view.part;
	Value *pointer = registers;
	Type *arrayType = count > 1 ? RegisterArrayType(view.partType, count) : nullptr;
	Type *storedType = count > 1 ? arrayType : registerPointee;
	FlattenToScalars(value, valuePieces, noPadding, store);
	PieceList partPieces;
	/* Padding elements of three-element vectors leave their bytes to the
	 * buffer, as a store of the vector does. */
	const bool padded =
		std::any_of(valuePieces.begin(), valuePieces.end(), [](Value *piece) { return isa<UndefValue>(piece); });
	// Uses the store size and not the allocated size, so that unused tail bytes count as not
	// covered. An i8 at start 2 of an i32 register, for example, loads the register, splits it
	// into four i8, replaces the third and joins them again.
	if (start != 0 || padded || layout.getTypeStoreSize(type).getFixedSize() % view.part != 0)
	{
		/* The value does not cover its registers whole: read them, put the
		 * value's pieces in place of the bytes it covers and write them
		 * back, so the neighbours' bytes survive. */
		Value *readPointer =
			count > 1 ? builder.CreateBitCast(pointer, arrayType->getPointerTo(space), "SrcArrBitcast") : pointer;
		Value *current = builder.CreateLoad(storedType, readPointer, "ReconstructionRegister");
		PieceList currentPieces;
		// Registers are flattened without filler elements, because the position of a piece in the
		// list has to match its byte position in the buffer.
		FlattenToScalars(current, currentPieces, true, store);
		PieceList elements;
		ConvertElementPieces(currentPieces, elements, valueRegister, store, nullptr);
		for (size_t i = 0; i < valuePieces.size() && start + i < elements.size(); ++i)
		{
			// The old piece read from the buffer stays in the list here, so the filler bytes are
			// written back with what they held before.
			if (isa<UndefValue>(valuePieces[i]))
				continue;
			Value *old = elements[start + i];
			elements[start + i] = valuePieces[i];
			QueueIfUnused(old);
		}
		ConvertElementPieces(elements, partPieces, view.partType, store, nullptr);
		pointer = readPointer;
	}
	else
		ConvertElementPieces(valuePieces, partPieces, view.partType, store, nullptr);
	// The parts are plain integers, so no filler handling is wanted while the array is put
	// together. With one register, the first part is the whole value to store.
	Value *stored = nullptr;
	if (count > 1)
	{
		size_t next = 0;
		stored = BuildAggregateFromPieces(partPieces, next, arrayType, false, true, store);
	}
	else
		stored = ConvertBack(builder, partPieces.front(), storedType, "");
	Type *wanted = stored->getType()->getPointerTo(space);
	if (pointer->getType() != wanted)
	{
		// An unused cast is bypassed, so the new one starts from its source. If the registers were
		// read first, the cast has the load as its user and normally already has the wanted type,
		// and the store shares it.
		if (auto *bitcast = dyn_cast<BitCastInst>(pointer); bitcast != nullptr && bitcast->use_empty())
		{
			pointer = bitcast->getOperand(0);
			eraseQueue.Add(bitcast);
		}
		pointer = builder.CreateBitCast(pointer, wanted, "SrcArrBitcast");
	}
	StoreInst *written = builder.CreateStore(stored, pointer, store->isVolatile());
	CopyAllMetadataBut(store, written, ~0u);
	// Queued and not erased at once, because entries on the lowering stack may still name this
	// store.
	eraseQueue.Add(store);
}
