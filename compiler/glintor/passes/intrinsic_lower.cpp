/*
 * Intrinsic lowering and folding.
 *
 * The calls of a function are handled from the last to the first, so that
 * splitting a block for a loop form leaves the earlier calls where they
 * were. memset and memcpy move memory in the widest unit the alignment and
 * the length allow; a constant length is unrolled up to
 * MAX_UNROLLED_MEMORY_UNITS units and loops beyond, since an unrolled
 * gigabyte memset would be a program of a billion stores.
 *
 * The folds follow the hardware, not IEEE: llvm.qlu.rsqrt(-0.0) folds to a
 * negative NaN (IEEE says -infinity), and a dot product with a zero operand
 * folds to zero even when the other operand holds an infinity or a NaN.
 */
#include "passes/intrinsic_lower.h"

#include <cmath>

#include <llvm/ADT/APFloat.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/KnownBits.h>

#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

// Handles the intrinsic calls of each function from last to first: some are simply dropped, memset
// and memcpy are expanded, and arithmetic calls on constants are replaced by their value. New code
// is built at the call itself, which serves as insertion point and metadata source, so a call is
// only queued and must stay in place until the queue is flushed at the end of its function. One
// unit type is chosen for a whole expansion, and the length then decides between straight-line
// code and a loop that splits the block. A fold that cannot decide answers null, and its call is
// left as it was.
static const unsigned MAX_UNIT_VECTOR_ELEMENTS = 16;
static const uint64_t COPY_BATCH_BYTES = 64;
static const unsigned MAX_COPY_BATCH_UNITS = 16;

// Starts from the alignment and steps down until the known trailing zero bits of the length cover
// the exponent. Alignment 16 is exponent 4; a length of 24 has three trailing zeros, so the
// exponent drops to 3 and the unit is <2 x i32>. The length is then a whole number of units, and
// both expansions rely on that: they emit no tail of smaller accesses.
Type *ChooseMemoryUnitType(unsigned alignmentExponent, Value *length, const DataLayout &layout)
{
	KnownBits known = computeKnownBits(length, layout);
	unsigned exponent = alignmentExponent % 32;
	// A run-time length about whose low bits nothing is known ends at exponent 0, so the unit is
	// i8 however well the memory is aligned.
	while (exponent > 0 && known.countMinTrailingZeros() < exponent)
		--exponent;
	LLVMContext &context = length->getContext();
	if (exponent <= 2)
		return IntegerType::get(context, 8u << exponent);
	// Exponent 4 gives 1 << 2 = 4 words; from exponent 6 on the cap holds the unit at 16 words, 64
	// bytes.
	uint64_t words = std::min<uint64_t>(uint64_t(1) << (exponent - 2), MAX_UNIT_VECTOR_ELEMENTS);
	return FixedVectorType::get(Type::getInt32Ty(context), unsigned(words));
}

// An alignment that is not stated counts as 1 byte, exponent 0, which leads to byte units.
static unsigned AlignmentExponent(MaybeAlign alignment)
{
	return alignment ? Log2(*alignment) : 0;
}

// Valid for typed pointers only. LowerIntrinsicCall turns away calls with opaque pointer arguments
// first, and any other caller of LowerMemCpy has to do the same.
static Type *PointeeOf(Value *pointer)
{
	return cast<PointerType>(pointer->getType())->getNonOpaquePointerElementType();
}

static Value *CastToUnitPointer(Value *pointer, Type *unit, Instruction *before)
{
	if (PointeeOf(pointer) == unit)
		return pointer;
	// The address space is carried over; only the pointee changes.
	Type *type = PointerType::get(unit, pointer->getType()->getPointerAddressSpace());
	return CastInst::CreatePointerCast(pointer, type, "", before);
}

// The base must already point to the unit type, because the index k then counts units and not
// bytes. Unit 0 is the base itself and gets no getelementptr.
static Value *CreateUnitOffsetPointer(Value *base, uint64_t k, CallInst *call)
{
	if (k == 0)
		return base;
	auto *offset = GetElementPtrInst::Create(
		PointeeOf(base), base, {ConstantInt::get(Type::getInt32Ty(call->getContext()), k)}, "Offset", call);
	CopyInstructionMetadata(call, offset);
	return offset;
}

/* Units the constant length covers; none for a length that is not one. */
static bool ConstantUnitCount(Value *length, uint64_t unitBytes, uint64_t &units, uint32_t &bytes)
{
	auto *constant = dyn_cast<ConstantInt>(length);
	if (constant == nullptr)
		return false;
	bytes = uint32_t(constant->getValue().getLoBits(32).getZExtValue());
	// 24 bytes in units of 8 give 3 units. A length of 0 gives none, and the unrolled forms then
	// emit nothing.
	units = (uint64_t(bytes) + unitBytes - 1) / unitBytes;
	return true;
}

/* The loop form for a length known only at run time: the body runs once per
 * unit while the bytes written stay below the length, and not at all for a
 * length that is zero or negative as a signed number. */
template <typename Body>
static void BuildUnitLoop(CallInst *call, Value *length, uint64_t unitBytes, const char *loopName, Body body)
{
	BasicBlock *block = call->getParent();
	// The call stays as the last instruction of the old block, so the casts and the stored value
	// built in front of it dominate both the loop and the rest.
	BasicBlock *rest = block->splitBasicBlock(call->getNextNode(), block->getName() + "_continued");
	// The split ends the old block with a plain branch to the rest; it has to go before the
	// conditional branch is appended, since a block takes one terminator.
	block->getTerminator()->eraseFromParent();
	Function *function = block->getParent();
	LLVMContext &context = call->getContext();
	BasicBlock *loop = BasicBlock::Create(context, loopName, function, rest);

	IRBuilder<> builder(block);
	Type *lengthType = length->getType();
	// The loop tests its length only after the body has run, so a length with nothing to write
	// must be kept out here.
	Value *any = builder.CreateICmpSGT(length, ConstantInt::get(lengthType, 0));
	builder.CreateCondBr(any, loop, rest);

	builder.SetInsertPoint(loop);
	// Two counters advance together: the bytes for the exit test and the unit index for the
	// addresses. With a length of 48 and units of 16 the body sees offsets 0, 1 and 2, nextBytes
	// becomes 16, 32 and 48, and 48 > 48 ends the loop.
	PHINode *bytes = builder.CreatePHI(lengthType, 2, "bytesCopied");
	PHINode *offset = builder.CreatePHI(lengthType, 2, "offset");
	// The body receives the unit index and must stay within this one block: the phis below name
	// the loop block itself as the source of the back edge.
	body(builder, offset);
	Value *nextOffset = builder.CreateAdd(offset, ConstantInt::get(lengthType, 1));
	Value *nextBytes = builder.CreateAdd(bytes, ConstantInt::get(lengthType, unitBytes));
	Value *more = builder.CreateICmpUGT(length, nextBytes);
	builder.CreateCondBr(more, loop, rest);
	// The incoming values are filled in last because the back edge needs nextOffset and nextBytes,
	// which exist only once the body has been emitted.
	bytes->addIncoming(ConstantInt::get(lengthType, 0), block);
	bytes->addIncoming(nextBytes, loop);
	offset->addIncoming(ConstantInt::get(lengthType, 0), block);
	offset->addIncoming(nextOffset, loop);
}

// Builds one unit filled with the byte and stores it across the length. The code goes in front of
// the call, or behind it in the loop form; the call itself is left for the caller to erase.
static void LowerMemSet(CallInst *call, const AddressSpaceInfo &info)
{
	auto *memset = cast<MemSetInst>(call);
	const DataLayout &layout = *info.dataLayout;
	unsigned exponent = AlignmentExponent(memset->getDestAlign());
	Value *length = memset->getLength();
	Type *unit = ChooseMemoryUnitType(exponent, length, layout);
	Value *dest = CastToUnitPointer(memset->getRawDest(), unit, call);
	uint64_t unitBytes = info.GetTypeAllocSize(unit);

	IRBuilder<> builder(call);
	Type *element = unit->isVectorTy() ? cast<VectorType>(unit)->getElementType() : unit;
	Value *byte = memset->getValue();
	Value *word = byte;
	if (element != byte->getType())
	{
		// Zero extension keeps the upper bits clear, so the shifted copies can be joined with or.
		// Byte 0xAB in an i32 becomes 0x000000AB and, after shifts by 8, 16 and 24, 0xABABABAB.
		Value *widened = builder.CreateZExt(byte, element, "widenMemSetTy");
		word = widened;
		for (unsigned shift = 8; shift < element->getIntegerBitWidth(); shift += 8)
			word = builder.CreateOr(word, builder.CreateShl(widened, shift));
	}
	Value *stored = word;
	if (auto *vector = dyn_cast<FixedVectorType>(unit))
	{
		// Each lane takes the same word, so the vector repeats the byte throughout.
		stored = UndefValue::get(vector);
		for (unsigned i = 0; i < vector->getNumElements(); ++i)
			stored = builder.CreateInsertElement(stored, word, builder.getInt32(i));
	}

	const bool isVolatile = memset->isVolatile();
	const Align first(uint64_t(1) << exponent);
	uint64_t units = 0;
	uint32_t bytes = 0;
	// Exactly 1024 units are still unrolled; 1025 units, or a length that is not a constant, take
	// the loop.
	if (ConstantUnitCount(length, unitBytes, units, bytes) && units <= MAX_UNROLLED_MEMORY_UNITS)
	{
		for (uint64_t k = 0; k * unitBytes < bytes; ++k)
		{
			Value *address = CreateUnitOffsetPointer(dest, k, call);
			// Only the first store may claim the alignment stated by the call. The later ones lie
			// whole units further on and claim no more than the ABI alignment of the unit.
			Align alignment = k == 0 ? first : layout.getABITypeAlign(stored->getType());
			StoreInst *store = builder.CreateAlignedStore(stored, address, alignment, isVolatile);
			CopyInstructionMetadata(call, store);
		}
		return;
	}
	BuildUnitLoop(call, length, unitBytes, "memset_loop",
	              [&](IRBuilder<> &loop, Value *offset)
	              {
					  // The getelementptr steps over the unit type, which is why the loop passes a
					  // unit index here.
					  Value *address = loop.CreateGEP(unit, dest, offset, "offset");
					  StoreInst *store = loop.CreateAlignedStore(stored, address, first, isVolatile);
					  CopyInstructionMetadata(call, store);
				  });
}

// Copies in the widest unit that both pointers and the length allow. Short constant lengths become
// batches of loads followed by their stores, others a loop with one load and one store per round.
// The call is left for the caller to erase.
void LowerMemCpy(CallInst *call, InstructionEraseQueue &, const AddressSpaceInfo &info)
{
	auto *memcpy = cast<MemCpyInst>(call);
	const DataLayout &layout = *info.dataLayout;
	Value *src = memcpy->getRawSource();
	Value *dst = CastToUnitPointer(memcpy->getRawDest(), PointeeOf(src), call);
	unsigned exponent = 0;
	// The weaker of the two alignments governs, as loads and stores share one unit type. If either
	// is not stated, the exponent stays 0 and the copy goes byte by byte.
	if (memcpy->getDestAlign() && memcpy->getSourceAlign())
		exponent = std::min(AlignmentExponent(memcpy->getDestAlign()), AlignmentExponent(memcpy->getSourceAlign()));
	Value *length = memcpy->getLength();
	Type *unit = ChooseMemoryUnitType(exponent, length, layout);
	src = CastToUnitPointer(src, unit, call);
	dst = CastToUnitPointer(dst, unit, call);
	uint64_t unitBytes = info.GetTypeAllocSize(unit);

	IRBuilder<> builder(call);
	const bool isVolatile = memcpy->isVolatile();
	const Align first(uint64_t(1) << exponent);
	const Align later = layout.getABITypeAlign(unit);
	uint64_t units = 0;
	uint32_t bytes = 0;
	if (ConstantUnitCount(length, unitBytes, units, bytes) && units <= MAX_UNROLLED_MEMORY_UNITS)
	{
		// A batch covers up to 64 bytes but at most 16 units: i32 gives 16 units, <4 x i32> gives
		// 4, and i8 is held at 16. It must never be 0, or the outer loop would not advance.
		uint64_t batch =
			unitBytes > COPY_BATCH_BYTES ? 1 : std::min<uint64_t>(COPY_BATCH_BYTES / unitBytes, MAX_COPY_BATCH_UNITS);
		SmallVector<Value *, MAX_COPY_BATCH_UNITS> loaded;
		for (uint64_t start = 0; start * unitBytes < bytes; start += batch)
		{
			loaded.clear();
			// The second condition cuts the last batch short. 96 bytes in i32 units are 24 units:
			// one batch of 16 and one of 8.
			for (uint64_t k = start; k < start + batch && k * unitBytes < bytes; ++k)
			{
				Value *address = CreateUnitOffsetPointer(src, k, call);
				LoadInst *load =
					builder.CreateAlignedLoad(unit, address, k == 0 ? first : later, isVolatile, "CpyLoad");
				CopyInstructionMetadata(call, load);
				loaded.push_back(load);
			}
			// The stores follow once the whole batch is loaded. memcpy operands do not partly
			// overlap, so no store can change a unit that a later batch still has to load.
			for (uint64_t i = 0; i < loaded.size(); ++i)
			{
				uint64_t k = start + i;
				Value *address = CreateUnitOffsetPointer(dst, k, call);
				StoreInst *store = builder.CreateAlignedStore(loaded[i], address, k == 0 ? first : later, isVolatile);
				CopyInstructionMetadata(call, store);
			}
		}
		return;
	}
	BuildUnitLoop(call, length, unitBytes, "memcpy_loop",
	              [&](IRBuilder<> &loop, Value *offset)
	              {
					  Value *from = loop.CreateGEP(unit, src, offset, "offset");
					  Value *to = loop.CreateGEP(unit, dst, offset, "offset");
					  LoadInst *load = loop.CreateAlignedLoad(unit, from, first, isVolatile, "CpyLoad");
					  StoreInst *store = loop.CreateAlignedStore(load, to, first, isVolatile);
					  CopyInstructionMetadata(call, load, {store});
				  });
}

/* --- Folds ------------------------------------------------------------- */

/* Applies the scalar fold to a scalar or to each element of a fixed vector;
 * null when some element does not fold. */
template <typename Scalar>
static Constant *FoldElementwise(Constant *value, Scalar fold)
{
	// Anything but a fixed vector goes to the scalar fold as a whole, which answers null for a
	// constant it does not know.
	auto *vector = dyn_cast<FixedVectorType>(value->getType());
	if (vector == nullptr)
		return fold(value);
	SmallVector<Constant *, 16> elements;
	for (unsigned i = 0; i < vector->getNumElements(); ++i)
	{
		Constant *element = value->getAggregateElement(i);
		Constant *folded = element != nullptr ? fold(element) : nullptr;
		if (folded == nullptr)
			return nullptr;
		elements.push_back(folded);
	}
	return ConstantVector::get(elements);
}

template <typename Scalar>
static Constant *FoldElementwise(Constant *a, Constant *b, Scalar fold)
{
	// The shape is taken from a alone; if b has no element at some index, the fold ends with null.
	auto *vector = dyn_cast<FixedVectorType>(a->getType());
	if (vector == nullptr)
		return fold(a, b);
	SmallVector<Constant *, 16> elements;
	for (unsigned i = 0; i < vector->getNumElements(); ++i)
	{
		Constant *x = a->getAggregateElement(i);
		Constant *y = b->getAggregateElement(i);
		Constant *folded = x != nullptr && y != nullptr ? fold(x, y) : nullptr;
		if (folded == nullptr)
			return nullptr;
		elements.push_back(folded);
	}
	return ConstantVector::get(elements);
}

// Computes on plain integer constants only. A single undef element in a vector is enough to keep
// the whole call unfolded.
template <typename Compute>
static Constant *FoldInteger(Constant *value, Compute compute)
{
	return FoldElementwise(value,
	                       [&](Constant *element) -> Constant *
	                       {
							   auto *integer = dyn_cast<ConstantInt>(element);
							   if (integer == nullptr)
								   return nullptr;
							   return ConstantInt::get(integer->getType(), compute(integer->getValue()));
						   });
}

// Counts the leading bits that equal the sign bit, the sign bit included: for i32, 1 gives 31, 5
// gives 29 and -2 gives 31. When all bits agree, as in 0 and -1, the result is -1 and not the
// width.
Constant *FoldLeadingSignBitCount(Constant *value)
{
	return FoldInteger(value,
	                   [](const APInt &v)
	                   {
						   unsigned count = v.isNegative() ? v.countLeadingOnes() : v.countLeadingZeros();
						   if (count == v.getBitWidth())
							   return APInt::getAllOnes(v.getBitWidth());
						   return APInt(v.getBitWidth(), count);
					   });
}

// Index of the lowest set bit counted from bit 0: 8 gives 3. Zero has no set bit and gives -1.
Constant *FoldLowestSetBit(Constant *value)
{
	return FoldInteger(value,
	                   [](const APInt &v)
	                   {
						   if (v.isZero())
							   return APInt::getAllOnes(v.getBitWidth());
						   return APInt(v.getBitWidth(), v.countTrailingZeros());
					   });
}

// Index of the highest set bit, also counted from bit 0: 10 is binary 1010 with four active bits
// and gives 3. The zero case must come first, since 0 active bits minus 1 would wrap.
Constant *FoldHighestSetBit(Constant *value)
{
	return FoldInteger(value,
	                   [](const APInt &v)
	                   {
						   if (v.isZero())
							   return APInt::getAllOnes(v.getBitWidth());
						   return APInt(v.getBitWidth(), v.getActiveBits() - 1);
					   });
}

// Works on a copy, because convert changes the value in place.
static double AsDouble(const APFloat &value)
{
	APFloat wide = value;
	bool lost = false;
	wide.convert(APFloat::IEEEdouble(), APFloat::rmNearestTiesToEven, &lost);
	return wide.convertToDouble();
}

Constant *FoldReciprocalSquareRoot(Constant *value)
{
	return FoldElementwise(value,
	                       [](Constant *element) -> Constant *
	                       {
							   auto *scalar = dyn_cast<ConstantFP>(element);
							   if (scalar == nullptr)
								   return nullptr;
							   const APFloat &x = scalar->getValueAPF();
							   Type *type = scalar->getType();
							   // The sign is tested before the class, so a negative number never
							   // reaches the square root below.
							   if (x.isNegative())
								   return ConstantFP::get(type->getContext(), APFloat::getNaN(x.getSemantics(), true));
							   // 4.0 gives 1 / 2 = 0.5. The computation runs in double and is
							   // rounded to the element type at the end.
							   if (x.isNormal())
								   return ConstantFP::get(type, 1.0 / std::sqrt(AsDouble(x)));
							   return ConstantFP::getInfinity(type, false);
						   });
}

/* atan and frac: infinities and NaNs pass through, denormals flush to a
 * zero of their sign. */
template <typename Compute>
static Constant *FoldFloatUnary(Constant *value, Compute compute)
{
	// Unlike the integer folds this one takes scalars only; a vector constant gives null and its
	// call remains.
	auto *scalar = dyn_cast<ConstantFP>(value);
	if (scalar == nullptr)
		return nullptr;
	double x = AsDouble(scalar->getValueAPF());
	double result = x;
	if (std::isfinite(x))
		result = std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0, x) : compute(x);
	return ConstantFP::get(value->getType(), result);
}

// Returns one of the two operands for each element, picked by the comparison. The signedness lies
// in the comparison passed in: for i8, max of -1 and 1 is 1, while umax takes -1, which reads as
// 255.
template <typename Choose>
static Constant *FoldIntegerPair(Constant *a, Constant *b, Choose choose)
{
	if (!a->getType()->isIntOrIntVectorTy() || isa<ScalableVectorType>(a->getType()))
		return nullptr;
	return FoldElementwise(a, b,
	                       [&](Constant *x, Constant *y) -> Constant *
	                       {
							   auto *p = dyn_cast<ConstantInt>(x);
							   auto *q = dyn_cast<ConstantInt>(y);
							   if (p == nullptr || q == nullptr)
								   return nullptr;
							   return choose(p->getValue(), q->getValue()) ? p : q;
						   });
}

// Rounds to the nearest value of the result type; a result type that is not a floating scalar
// gives null and so prevents the fold.
static Constant *ConvertFloat(APFloat value, Type *type)
{
	if (!type->isFloatingPointTy())
		return nullptr;
	bool lost = false;
	value.convert(type->getFltSemantics(), APFloat::rmNearestTiesToEven, &lost);
	return ConstantFP::get(type->getContext(), value);
}

static bool IsZeroOperand(Constant *value)
{
	if (value->isNullValue())
		return true;
	// isNullValue does not hold for -0.0, whose sign bit is set, so a negative zero scalar needs
	// this second test.
	auto *scalar = dyn_cast<ConstantFP>(value);
	return scalar != nullptr && scalar->isZero();
}

// Tries the zero shortcut, then the product of two scalars, then the sum over two vectors of the
// same type. The arithmetic stays in the operands' own format, and only the final value is
// converted to the result type.
static Constant *FoldDot(Constant *a, Constant *b, Type *resultType)
{
	if (IsZeroOperand(a) || IsZeroOperand(b))
		return Constant::getNullValue(resultType);
	auto *x = dyn_cast<ConstantFP>(a);
	auto *y = dyn_cast<ConstantFP>(b);
	if (x != nullptr && y != nullptr)
	{
		APFloat product = x->getValueAPF();
		product.multiply(y->getValueAPF(), APFloat::rmNearestTiesToEven);
		return ConvertFloat(product, resultType);
	}
	auto *vector = dyn_cast<FixedVectorType>(a->getType());
	if (vector == nullptr || vector->getNumElements() <= 1 || b->getType() != vector)
		return nullptr;
	unsigned count = vector->getNumElements();
	SmallVector<APFloat, 16> left;
	SmallVector<APFloat, 16> right;
	for (unsigned i = 0; i < count; ++i)
	{
		auto *p = dyn_cast_or_null<ConstantFP>(a->getAggregateElement(i));
		auto *q = dyn_cast_or_null<ConstantFP>(b->getAggregateElement(i));
		if (p == nullptr || q == nullptr)
			return nullptr;
		left.push_back(p->getValueAPF());
		right.push_back(q->getValueAPF());
	}
	// The order of the additions is part of the result, since each one rounds: element 0 first,
	// then from the last down to element 1. For (1, 2, 3) and (4, 5, 6) the sum runs 4, 22, 32.
	APFloat sum = left[0];
	sum.multiply(right[0], APFloat::rmNearestTiesToEven);
	// The unsigned index stops at 1 and cannot wrap; the check above guarantees at least two
	// elements.
	for (unsigned i = count - 1; i >= 1; --i)
	{
		APFloat product = left[i];
		product.multiply(right[i], APFloat::rmNearestTiesToEven);
		sum.add(product, APFloat::rmNearestTiesToEven);
	}
	return ConvertFloat(sum, resultType);
}

/* The folded constant of a call of the system's intrinsics, or null. */
static Constant *FoldQluCall(CallInst *call, QluIntrinsic intrinsic)
{
	// Null for an operand that is no constant. A fold with two operands therefore needs both
	// constant, even a dot product whose first operand is zero.
	auto operand = [&](unsigned i) { return dyn_cast<Constant>(call->getArgOperand(i)); };
	if (call->arg_size() == 0 || operand(0) == nullptr)
		return nullptr;
	Constant *a = operand(0);
	Constant *b = call->arg_size() > 1 ? operand(1) : nullptr;
	switch (intrinsic)
	{
	case QluIntrinsic::atan:
		return FoldFloatUnary(a, [](double x) { return std::atan(x); });
	case QluIntrinsic::frac:
		return FoldFloatUnary(a, [](double x) { return x - std::trunc(x); });
	case QluIntrinsic::rsqrt:
		return FoldReciprocalSquareRoot(a);
	case QluIntrinsic::ctlzs:
		return FoldLeadingSignBitCount(a);
	case QluIntrinsic::flsb:
		return FoldLowestSetBit(a);
	case QluIntrinsic::ftb:
		return FoldHighestSetBit(a);
	case QluIntrinsic::max:
		return b ? FoldIntegerPair(a, b, [](const APInt &x, const APInt &y) { return x.sge(y); }) : nullptr;
	case QluIntrinsic::min:
		return b ? FoldIntegerPair(a, b, [](const APInt &x, const APInt &y) { return x.sle(y); }) : nullptr;
	case QluIntrinsic::umax:
		return b ? FoldIntegerPair(a, b, [](const APInt &x, const APInt &y) { return x.uge(y); }) : nullptr;
	case QluIntrinsic::umin:
		return b ? FoldIntegerPair(a, b, [](const APInt &x, const APInt &y) { return x.ule(y); }) : nullptr;
	case QluIntrinsic::dot:
	case QluIntrinsic::doth:
		return b ? FoldDot(a, b, call->getType()) : nullptr;
	default:
		return nullptr;
	}
}

/* The expansions cast through pointee types, which opaque pointers lack. */
static bool HasOpaquePointerArgument(const CallInst *call)
{
	for (const Value *argument : call->args())
		if (auto *pointer = dyn_cast<PointerType>(argument->getType()); pointer != nullptr && pointer->isOpaque())
			return true;
	return false;
}

/* Handles one intrinsic call; true when the call is to be erased. */
static bool LowerIntrinsicCall(CallInst *call, InstructionEraseQueue &queue, const AddressSpaceInfo &info)
{
	// Never null here, because run collects direct calls only.
	Function *callee = call->getCalledFunction();
	switch (callee->getIntrinsicID())
	{
	case Intrinsic::lifetime_start:
	case Intrinsic::lifetime_end:
	case Intrinsic::stacksave:
	case Intrinsic::stackrestore:
	case Intrinsic::trap:
		return true;
	case Intrinsic::memset:
		// Returning false keeps the call in the module unchanged.
		if (HasOpaquePointerArgument(call))
			return false;
		LowerMemSet(call, info);
		return true;
	case Intrinsic::memcpy:
		if (HasOpaquePointerArgument(call))
			return false;
		LowerMemCpy(call, queue, info);
		return true;
	default:
		break;
	}
	Optional<QluIntrinsic> intrinsic = LookupQluIntrinsic(*callee);
	if (!intrinsic)
		return false;
	Constant *folded = FoldQluCall(call, *intrinsic);
	// The replacement below requires equal types, so a fold that yields another type than the call
	// is dropped.
	if (folded == nullptr || folded->getType() != call->getType())
		return false;
	call->replaceAllUsesWith(folded);
	return true;
}

PreservedAnalyses QLULLVMIntrinsicLowerPass::run(Module &module, ModuleAnalysisManager &)
{
	// Declared outside the loop because the callees may be erased only after the walk over the
	// module's functions is over.
	SmallPtrSet<Function *, 8> erasedCallees;
	bool changed = false;
	for (Function &function : module)
	{
		// The calls are gathered before any is handled, since the loop forms add blocks to the
		// function being walked.
		SmallVector<CallInst *, 16> calls;
		for (BasicBlock &block : function)
			for (Instruction &instruction : block)
				if (auto *call = dyn_cast<CallInst>(&instruction))
					if (Function *callee = call->getCalledFunction())
						if (callee->isIntrinsic() && callee->getFunctionType() == call->getFunctionType())
							calls.push_back(call);
		if (calls.empty())
			continue;

		InstructionEraseQueue queue(calls.size(),
		                            [&](Value *value)
		                            {
										if (auto *call = dyn_cast<CallInst>(value))
											if (Function *callee = call->getCalledFunction())
												if (callee->isIntrinsic())
													erasedCallees.insert(callee);
									});
		AddressSpaceInfo info;
		InitAddressSpaceInfo(info, module);
		for (auto at = calls.rbegin(); at != calls.rend(); ++at)
		{
			if (LowerIntrinsicCall(*at, queue, info))
			{
				queue.Add(*at);
				changed = true;
			}
		}
		// From here on the calls handled above must no longer be touched.
		EraseQueuedInstructions(queue);
	}
	// A declaration goes only when no call to it is left; one still used by a call that was not
	// lowered stays.
	for (Function *callee : erasedCallees)
		if (callee->use_empty())
			callee->eraseFromParent();
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}
