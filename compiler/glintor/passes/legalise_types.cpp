/*
 * Integer type legalisation.
 *
 * Roots are the instructions that consume an illegal value and produce a
 * legal one (stores, compares, truncations, bitcasts, calls...). Each root
 * is first checked: every value of its chain must be one the pass rebuilds
 * exactly. A chain that holds anything else (a multiplication, a division,
 * a width that is not a multiple of 8, an argument or global of an illegal
 * type, a call other than the subgroup ballot and the bit counts, a
 * producer other than those below) fails the compile through the
 * compile-failure function and stays as it is: a wrong value or an undef
 * would compile silently.
 *
 * The rebuild then walks the chain in post order with an explicit stack, so
 * a chain of any length costs no native stack; PHI nodes are made first
 * and filled last, so loops close. Exact forms: additions and subtractions
 * carry between elements; shifts move whole elements and bits across them;
 * `ashr` is the logical shift with the vacated bits filled from the sign;
 * `sext` fills from the top element's sign bit; ordered compares decide at
 * the most significant differing element (signed only there).
 */
#include "passes/legalise_types.h"

#include <numeric>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/compile_failure.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

// A call to this function whose result is an illegal integer is one of the few producers a chain
// may start from. The name is compared both as written and after demangling, in IsSubgroupBallot.
const char *const SUBGROUP_BALLOT_NAME = "::ZUL::subgroupBallot";
// Name of the declaration that BuildCall adds to the module. It takes the same parameters as the
// original callee but returns the legalised vector, so an i128 result becomes <4 x i32>.
const char *const SUBGROUP_BALLOT_LEGALISED_NAME = "::ZUL::subgroupBallotLegalised";

// Scalar widths left alone. Widths 1 and 33 are not multiples of 8, yet they can still be the
// source or the result of a conversion in a chain, which is why ReinterpretBits has to cope with
// pieces as small as one bit.
static const unsigned LEGAL_WIDTHS[] = {1, 8, 16, 32, 33, 64};
static const unsigned BYTE_BITS = 8;
/* Element indices are computed in the element type: an 8-bit element
 * indexes at most this many elements. */
static const uint64_t MAX_ELEMENTS_PER_INDEX_BIT_WIDTH_8 = 128;
/* The rebuilt forms grow with the square of the element count (a shift
 * selects among all elements for each one): wider integers (above 2,048
 * bits) fail the compile rather than flood it. */
static const unsigned MAX_LEGALISED_ELEMENTS = 64;

// Pointers and fixed vectors are peeled until a scalar is left, so both <4 x i24> and a pointer to
// it are illegal because of the i24. Types that do not end in an integer, such as floats and
// structs, count as legal.
bool IsLegalType(Type *type)
{
	for (;;)
	{
		if (auto *pointer = dyn_cast<PointerType>(type))
		{
			// An opaque pointer has no pointee to look at, so the walk ends here.
			if (pointer->isOpaque())
				return true;
			type = pointer->getNonOpaquePointerElementType();
		}
		else if (auto *vector = dyn_cast<FixedVectorType>(type))
			type = vector->getElementType();
		else
			break;
	}
	if (auto *integer = dyn_cast<IntegerType>(type))
		return std::find(std::begin(LEGAL_WIDTHS), std::end(LEGAL_WIDTHS), integer->getBitWidth()) !=
		       std::end(LEGAL_WIDTHS);
	return true;
}

// Pointers count as 0 bits, which makes GetLegalisedType answer null for them. Callers that deal
// with pointers therefore legalise the pointee and build the pointer type themselves.
uint64_t GetTotalBitWidth(Type *type)
{
	uint64_t width = type->isPointerTy() ? 0 : type->getScalarSizeInBits();
	if (auto *vector = dyn_cast<FixedVectorType>(type))
		width *= vector->getNumElements();
	return width;
}

// The total width alone picks the result, with the widest of 32, 16 or 8 bits that divides it: i96
// becomes <3 x i32>, i48 becomes <3 x i16>, i24 becomes <3 x i8>. Element boundaries of a source
// vector can vanish, since <2 x i24> is 48 bits and also becomes <3 x i16>. Returns null when the
// width is 0 or not a multiple of 8, and callers must check for it.
Type *GetLegalisedType(Type *type)
{
	uint64_t width = GetTotalBitWidth(type);
	if (width == 0 || width % BYTE_BITS != 0)
		return nullptr;
	unsigned element = width % 32 == 0 ? 32 : width % 16 == 0 ? 16 : 8;
	return FixedVectorType::get(IntegerType::get(type->getContext(), element), unsigned(width / element));
}

static bool IsIllegal(const Value *value)
{
	return !IsLegalType(value->getType());
}

static bool IsBitCountIntrinsic(Intrinsic::ID id)
{
	return id == Intrinsic::ctpop || id == Intrinsic::ctlz || id == Intrinsic::cttz;
}

static bool IsSubgroupBallot(const Function *callee)
{
	// An indirect call has no called function and so is not a ballot.
	if (callee == nullptr)
		return false;
	/* The mangled form ("_Z21::ZUL::subgroupBallot" and the argument's
	 * code) demangles without its leading "::". */
	bool scoped = false;
	StringRef base = GetDemangledBaseName(callee->getName(), false, &scoped);
	return callee->getName() == SUBGROUP_BALLOT_NAME || base == SUBGROUP_BALLOT_NAME ||
	       (scoped && "::" + base.str() == SUBGROUP_BALLOT_NAME);
}

/* A legalised vector whose elements can be indexed in their own type. */
static bool IsIndexableLegalisedType(Type *type)
{
	auto *vector = dyn_cast_or_null<FixedVectorType>(type);
	if (vector == nullptr)
		return false;
	unsigned element = vector->getElementType()->getIntegerBitWidth();
	return element > BYTE_BITS || vector->getNumElements() <= MAX_ELEMENTS_PER_INDEX_BIT_WIDTH_8;
}

namespace
{

// Works on one function. Run collects the roots, and for each one CanRebuild checks the chain
// before Legalise emits anything, because the builders assume their input has passed the check.
// The originals stay in place beside their replacements until EraseReplaced runs after the last
// root.
class TypeLegaliser
{
  public:
	explicit TypeLegaliser(Function &function) : function(function), module(*function.getParent()) {}
	bool Run();

  private:
	/* Checking. */
	bool CanRebuild(Value *value, std::string &reason);
	bool IsSupported(Value *value, std::string &reason);
	void Dependencies(Value *value, SmallVectorImpl<Value *> &operands);

	/* Rebuilding. */
	void Legalise(Value *root);
	void EraseReplaced();
	Value *Get(Value *value);
	Value *Build(Instruction *instruction);
	Value *BuildBinary(BinaryOperator *binary);
	Value *BuildCast(CastInst *cast);
	Value *BuildCompare(ICmpInst *compare);
	Value *BuildCall(CallInst *call);
	Value *BuildExtract(ExtractElementInst *extract);
	Value *BuildBitCast(BitCastInst *cast);
	Value *ReinterpretBits(Value *value, Type *destination, IRBuilder<> &builder);
	void ShiftElements(IRBuilder<> &builder, Value *a, Value *amount, bool left, SmallVectorImpl<Value *> &out);

	Function &function;
	Module &module;
	// Original value to its rebuilt form, kept across roots so that a chain shared by two roots is
	// built once. Element 0 of a rebuilt integer holds its least significant bits, and the
	// builders rely on that order.
	DenseMap<Value *, Value *> legalised;
	// Verdicts of CanRebuild, kept across roots. True means that everything below the value passed
	// as well.
	DenseMap<Value *, bool> checked;
	// Original PHI nodes whose replacements have no incoming values yet. Legalise fills them and
	// clears the list before it returns.
	std::vector<PHINode *> unfilled;
	// Originals to erase at the end. Nothing is erased earlier, since later roots may still walk
	// through the same instructions.
	InstructionEraseQueue queue;
};

} // namespace

/* The operands of a value that the rebuild needs rebuilt first. */
void TypeLegaliser::Dependencies(Value *value, SmallVectorImpl<Value *> &operands)
{
	auto *instruction = dyn_cast<Instruction>(value);
	if (instruction == nullptr)
		return;
	/* A pointer cast to an illegal pointee keeps its operand as it is. */
	if (auto *cast = dyn_cast<BitCastInst>(instruction);
	    cast != nullptr && IsIllegal(cast) && cast->getType()->isPointerTy())
		return;
	if (auto *call = dyn_cast<CallInst>(instruction))
	{
		// A bit count needs its first operand rebuilt, while its second one, the i1 flag of ctlz
		// and cttz, is legal. A ballot has nothing to rebuild because IsSupported refuses illegal
		// arguments to it.
		if (call->getIntrinsicID() != Intrinsic::not_intrinsic && IsBitCountIntrinsic(call->getIntrinsicID()))
			operands.push_back(call->getArgOperand(0));
		return;
	}
	if (auto *select = dyn_cast<SelectInst>(instruction))
	{
		// The condition is left out because the rebuilt select uses it unchanged.
		operands.push_back(select->getTrueValue());
		operands.push_back(select->getFalseValue());
		return;
	}
	// Legal operands, such as the index of an element extraction, are used as they are, so they
	// need no entry in the map.
	for (Value *operand : instruction->operands())
		if (IsIllegal(operand) && !isa<BasicBlock>(operand))
			operands.push_back(operand);
}

/* Whether the value alone is one the rebuild makes exactly. */
bool TypeLegaliser::IsSupported(Value *value, std::string &reason)
{
	// Returns false in every case, so that a check can both record its reason and fail in one
	// expression, as in `condition || describe(...)`.
	auto describe = [&](const char *why)
	{
		std::string text;
		raw_string_ostream stream(text);
		value->print(stream);
		reason = std::string(why) + ": " + stream.str();
		return false;
	};
	// Pointers are exempt because their pointee is checked at the cast that makes them. The limit
	// counts elements, not bits: i2048 is 64 elements of 32 bits and passes, while i520 divides
	// only into 65 elements of 8 bits and does not.
	auto unbuildable = [](Value *v)
	{
		if (!IsIllegal(v) || v->getType()->isPointerTy() || v->getType()->isVoidTy())
			return false;
		auto *legalised = cast_or_null<FixedVectorType>(GetLegalisedType(v->getType()));
		return legalised == nullptr || legalised->getNumElements() > MAX_LEGALISED_ELEMENTS;
	};
	// Operands are tested along with the value itself, because a root has a legal type of its own
	// and the unsuitable width may be found only in what it consumes.
	if (auto *user = dyn_cast<User>(value))
		for (Value *operand : user->operands())
			if (unbuildable(operand))
				return describe("integer width that is not a multiple of 8 bits or is too wide");
	if (unbuildable(value))
		return describe("integer width that is not a multiple of 8 bits or is too wide");

	if (auto *constant = dyn_cast<ConstantInt>(value))
		return GetLegalisedType(constant->getType()) != nullptr || describe("integer constant width");
	// An undefined integer has a plain undefined vector as its legal form. Poison takes this path
	// too, being a subclass of UndefValue.
	if (isa<UndefValue>(value))
		return !value->getType()->isPointerTy() || describe("undefined pointer to an illegal integer");
	auto *instruction = dyn_cast<Instruction>(value);
	// From here on the value must be an instruction. Vector constants of illegal integers also
	// stop here, as they are neither ConstantInt nor undefined.
	if (instruction == nullptr)
		return describe("argument, global or constant of an illegal integer type");

	const bool result = !IsIllegal(instruction);
	switch (instruction->getOpcode())
	{
	case Instruction::Load:
		return true;
	case Instruction::Store:
		// The rebuilt store is created as a plain one, which would lose the volatile flag or the
		// atomic ordering.
		if (!cast<StoreInst>(instruction)->isSimple())
			return describe("volatile or atomic store of an illegal integer");
		return true;
	case Instruction::BitCast:
		if (instruction->getType()->isPointerTy())
		{
			// Applies to a cast in either direction, to an illegal pointee or back to a legal one:
			// the pointee must be an integer or integer vector of whole bytes.
			Type *pointee = cast<PointerType>(instruction->getType())->getNonOpaquePointerElementType();
			if (!pointee->isIntOrIntVectorTy() || GetLegalisedType(pointee) == nullptr)
				return describe("pointer to an illegal type that is not an integer or vector of them");
		}
		return true;
	case Instruction::Trunc:
	case Instruction::ZExt:
	case Instruction::SExt:
		/* Per element, which a rebuild of the whole vector's bits is not. */
		if (instruction->getType()->isVectorTy())
			return describe("conversion of a vector with illegal elements");
		return true;
	case Instruction::ICmp:
		// A vector compare yields one bit for each original element, and those elements may no
		// longer exist as units after the rebuild.
		if (instruction->getType()->isVectorTy() || instruction->getOperand(0)->getType()->isPointerTy())
			return describe("vector or pointer compare of illegal integers");
		return true;
	case Instruction::Add:
	case Instruction::Sub:
	case Instruction::Shl:
	case Instruction::LShr:
	case Instruction::AShr:
		// Carries and shifted bits run through the whole legalised vector, so in a vector of
		// integers they would leak from one original element into the next.
		if (instruction->getType()->isVectorTy())
			return describe("vector arithmetic on illegal integers");
		if (!IsIndexableLegalisedType(GetLegalisedType(instruction->getType())))
			return describe("integer too wide to rebuild");
		return true;
	case Instruction::And:
	case Instruction::Or:
	case Instruction::Xor:
		// Bitwise operations treat each bit alone, so it does not matter how the bits are divided
		// into elements, and vectors are accepted too.
		return true;
	case Instruction::Call:
	{
		auto *call = cast<CallInst>(instruction);
		Function *callee = call->getCalledFunction();
		if (call->getIntrinsicID() != Intrinsic::not_intrinsic && IsBitCountIntrinsic(call->getIntrinsicID()))
		{
			if (result || call->getType()->isVectorTy())
				return describe("bit count of a vector of illegal integers");
			return true;
		}
		// The ballot is accepted for its illegal result. A call that merely consumes an illegal
		// integer has a legal or void result and is refused here.
		if (!IsSubgroupBallot(callee) || result)
			return describe("call with an illegal integer type");
		for (Value *argument : call->args())
			if (IsIllegal(argument))
				return describe("subgroup ballot with an illegal argument");
		return true;
	}
	case Instruction::ExtractElement:
	{
		// The vector and its element must legalise to the same element width, so that one original
		// element is a whole run of new ones. <3 x i24> gives <9 x i8> and i24 gives <3 x i8>,
		// which fits. <2 x i24> gives <3 x i16>, where the boundary at bit 24 falls inside an
		// element, so it is refused.
		auto *vector = cast<FixedVectorType>(instruction->getOperand(0)->getType());
		auto *whole = cast_or_null<FixedVectorType>(GetLegalisedType(vector));
		Type *element = GetLegalisedType(vector->getElementType());
		if (whole == nullptr || element == nullptr ||
		    cast<VectorType>(element)->getElementType() != whole->getElementType())
			return describe("element of a vector whose legal form splits elements unevenly");
		return true;
	}
	case Instruction::PHI:
		if (instruction->getType()->isPointerTy())
			return describe("PHI node of pointers to illegal integers");
		return true;
	case Instruction::Select:
		// With a vector condition each original element is chosen separately, and the rebuilt
		// elements need not match those. A scalar condition picks a whole value, whatever its
		// division.
		if (instruction->getOperand(0)->getType()->isVectorTy() || instruction->getType()->isPointerTy())
			return describe("select of illegal integers by a vector condition, or of pointers to them");
		return true;
	default:
		return describe("instruction on illegal integers that the rebuild does not make");
	}
}

/* Checks the whole chain below the value, without native recursion. */
bool TypeLegaliser::CanRebuild(Value *root, std::string &reason)
{
	SmallVector<Value *, 16> work = {root};
	SmallVector<Value *, 16> seen;
	DenseSet<Value *> visiting;
	while (!work.empty())
	{
		Value *value = work.pop_back_val();
		// A known verdict covers the value's whole subtree, so a true one ends this branch and a
		// false one ends the walk.
		auto known = checked.find(value);
		if (known != checked.end())
		{
			if (!known->second)
				return false;
			continue;
		}
		// A PHI node in a loop leads back to itself. The set stops the second visit, and also the
		// repeat visits to operands shared within the chain.
		if (!visiting.insert(value).second)
			continue;
		if (!IsSupported(value, reason))
		{
			// Only the failing value gets a verdict. Those seen before it have parts of their
			// chains still unwalked, so they stay open and are examined again for another root.
			checked[value] = false;
			return false;
		}
		seen.push_back(value);
		SmallVector<Value *, 4> operands;
		Dependencies(value, operands);
		for (Value *operand : operands)
			work.push_back(operand);
	}
	// Passing is recorded after the complete walk, because a value may depend on something that
	// was still waiting on the work list.
	for (Value *value : seen)
		checked[value] = true;
	return true;
}

// Legal values come back unchanged, so builders can call this on operands of either sort. An
// illegal one must already be in the map, which the post order in Legalise and the early entries
// for PHI nodes provide.
Value *TypeLegaliser::Get(Value *value)
{
	if (!IsIllegal(value))
		return value;
	auto found = legalised.find(value);
	assert(found != legalised.end() && "operands are rebuilt first");
	return found->second;
}

static Value *Element(IRBuilder<> &builder, Value *vector, uint64_t i)
{
	return builder.CreateExtractElement(vector, builder.getInt64(i));
}

/* Assembles the elements into a vector of the type, naming the last
 * insertion. */
static Value *Assemble(IRBuilder<> &builder, Type *type, ArrayRef<Value *> elements, const char *name)
{
	Value *vector = UndefValue::get(type);
	for (size_t i = 0; i < elements.size(); ++i)
		vector =
			builder.CreateInsertElement(vector, elements[i], builder.getInt64(i), i + 1 == elements.size() ? name : "");
	return vector;
}

// Keeps the low bits of the value and zero-extends or truncates to the destination's width, using
// casts and shuffles instead of wide integer operations. Truncations, zero extensions, the first
// step of sign extensions and the widening of bit counts come through here. It counts on a bitcast
// placing the lowest bits in element 0, as on a little-endian layout.
Value *TypeLegaliser::ReinterpretBits(Value *value, Type *destination, IRBuilder<> &builder)
{
	Type *source = value->getType();
	uint64_t total = GetTotalBitWidth(source);
	uint64_t destinationTotal = GetTotalBitWidth(destination);
	// Both sides are cut into pieces of the largest size that divides their element widths. From
	// i64 to <3 x i32> the piece is 32 bits, with n = 2 and m = 3. From i33 to <3 x i32> it is a
	// single bit, with n = 33 and m = 96.
	uint64_t piece = std::gcd<uint64_t>(source->getScalarSizeInBits(), destination->getScalarSizeInBits());
	uint64_t n = total / piece;
	uint64_t m = destinationTotal / piece;
	LLVMContext &context = value->getContext();
	Type *pieceType = IntegerType::get(context, unsigned(piece));
	Value *pieces = builder.CreateBitCast(value, n <= 1 ? pieceType : FixedVectorType::get(pieceType, unsigned(n)));
	Value *result = pieces;
	// A single piece goes into element 0 of a zero vector, which gives the zero extension: i16 to
	// <3 x i32> fills the first of six 16-bit pieces.
	if (n <= 1 && m >= 2)
		result = builder.CreateInsertElement(Constant::getNullValue(FixedVectorType::get(pieceType, unsigned(m))),
		                                     pieces, builder.getInt64(0));
	else if (n >= 2 && m == 1)
		result = Element(builder, pieces, 0);
	else if (n >= 2 && m >= 2)
	{
		// The second shuffle operand supplies the padding. When narrowing, no index reaches it, so
		// it can stay undefined.
		Value *second =
			total > destinationTotal ? UndefValue::get(pieces->getType()) : Constant::getNullValue(pieces->getType());
		SmallVector<int, 16> mask;
		for (uint64_t i = 0; i < m; ++i)
			mask.push_back(int(std::min(i, n)));
		result = builder.CreateShuffleVector(pieces, second, mask, "legaliseBitcastShuffle");
	}
	return builder.CreateBitCast(result, destination, "legaliseBitcast");
}

/* The elements of the logical shift of the legalised vector a by the
 * amount's low element bits, left or right. */
void TypeLegaliser::ShiftElements(IRBuilder<> &builder, Value *a, Value *amount, bool left,
                                  SmallVectorImpl<Value *> &out)
{
	auto *type = cast<FixedVectorType>(a->getType());
	Type *element = type->getElementType();
	unsigned width = element->getIntegerBitWidth();
	uint64_t count = type->getNumElements();
	Value *zero = ConstantInt::get(element, 0);
	// The amount splits into q whole elements and r remaining bits. Shifting an i96 by 40 with
	// 32-bit elements gives q = 1, r = 8 and back = 24.
	Value *q = builder.CreateUDiv(amount, ConstantInt::get(element, width));
	Value *r = builder.CreateURem(amount, ConstantInt::get(element, width));
	// With r = 0, `back` equals the element width, and shifting by the full width gives poison.
	// The selects on `partial` then take zero in place of the spilled bits.
	Value *partial = builder.CreateICmpNE(r, zero);
	Value *back = builder.CreateSub(ConstantInt::get(element, width), r);
	auto at = [&](Value *index)
	{ return builder.CreateExtractElement(a, builder.CreateZExtOrTrunc(index, builder.getInt64Ty())); };
	for (uint64_t i = 0; i < count; ++i)
	{
		Value *self = ConstantInt::get(element, i);
		Value *main = nullptr;
		Value *spill = nullptr;
		if (left)
		{
			// Example for i96 shifted left by 40: element 2 is a[1] << 8 | a[0] >> 24, element 1
			// is a[0] << 8, and element 0 is zero. For element 0 the subtraction wraps and the
			// extraction index is out of range, but the select discards that poison.
			Value *source = builder.CreateSub(self, q);
			main = builder.CreateSelect(builder.CreateICmpUGE(self, q), at(source), zero);
			Value *lower = builder.CreateSub(builder.CreateSub(self, ConstantInt::get(element, 1)), q);
			spill = builder.CreateSelect(builder.CreateICmpUGT(self, q), at(lower), zero);
			Value *moved = builder.CreateShl(main, r);
			Value *carried = builder.CreateSelect(partial, builder.CreateLShr(spill, back), zero);
			out.push_back(builder.CreateOr(moved, carried));
		}
		else
		{
			// The mirror of the left shift, reading from higher elements. For i96 shifted right by
			// 40, element 0 is a[1] >> 8 | a[2] << 24, element 1 is a[2] >> 8, and element 2 is
			// zero because its source index 3 is not below the count.
			Value *source = builder.CreateAdd(self, q);
			Value *upper = builder.CreateAdd(source, ConstantInt::get(element, 1));
			main =
				builder.CreateSelect(builder.CreateICmpULT(source, ConstantInt::get(element, count)), at(source), zero);
			spill =
				builder.CreateSelect(builder.CreateICmpULT(upper, ConstantInt::get(element, count)), at(upper), zero);
			Value *moved = builder.CreateLShr(main, r);
			Value *carried = builder.CreateSelect(partial, builder.CreateShl(spill, back), zero);
			out.push_back(builder.CreateOr(moved, carried));
		}
	}
}

Value *TypeLegaliser::BuildBinary(BinaryOperator *binary)
{
	IRBuilder<> builder(binary);
	Value *a = Get(binary->getOperand(0));
	Value *b = Get(binary->getOperand(1));
	auto *type = cast<FixedVectorType>(a->getType());
	uint64_t count = type->getNumElements();
	SmallVector<Value *, 16> elements;
	switch (binary->getOpcode())
	{
	case Instruction::Add:
	{
		// Carry out of the previous element, absent for the lowest one.
		Value *carry = nullptr;
		for (uint64_t i = 0; i < count; ++i)
		{
			Value *x = Element(builder, a, i);
			Value *s = builder.CreateAdd(x, Element(builder, b, i));
			if (carry != nullptr)
				s = builder.CreateAdd(s, builder.CreateZExt(carry, type->getElementType()));
			// Without a carry in, the sum overflowed exactly when s < x. With one, s == x means
			// overflow too: x = 5, y = 0xFFFFFFFF and carry 1 give s = 5. The top element needs no
			// carry out, as the result wraps at the full width.
			if (i + 1 < count)
				carry = carry == nullptr
				            ? builder.CreateICmpULT(s, x)
				            : builder.CreateSelect(carry, builder.CreateICmpULE(s, x), builder.CreateICmpULT(s, x));
			elements.push_back(s);
		}
		return Assemble(builder, type, elements, "legaliseAdd");
	}
	case Instruction::Sub:
	{
		Value *borrow = nullptr;
		for (uint64_t i = 0; i < count; ++i)
		{
			Value *x = Element(builder, a, i);
			Value *y = Element(builder, b, i);
			Value *d = builder.CreateSub(x, y);
			if (borrow != nullptr)
				d = builder.CreateSub(d, builder.CreateZExt(borrow, type->getElementType()));
			// A borrow leaves the element when x < y, or when x == y and a borrow came in: 3 - 3 -
			// 1 wraps to 0xFFFFFFFF. The test uses the original x and y, not the difference.
			if (i + 1 < count)
				borrow = borrow == nullptr
				             ? builder.CreateICmpULT(x, y)
				             : builder.CreateSelect(borrow, builder.CreateICmpULE(x, y), builder.CreateICmpULT(x, y));
			elements.push_back(d);
		}
		return Assemble(builder, type, elements, "legaliseSub");
	}
	case Instruction::Shl:
		ShiftElements(builder, a, Element(builder, b, 0), true, elements);
		return Assemble(builder, type, elements, "legaliseShl");
	case Instruction::LShr:
		ShiftElements(builder, a, Element(builder, b, 0), false, elements);
		return Assemble(builder, type, elements, "legaliseLShr");
	case Instruction::AShr:
	{
		/* ashr(x, s) = lshr(x, s) | (sign & ~lshr(~0, s)). */
		Value *amount = Element(builder, b, 0);
		ShiftElements(builder, a, amount, false, elements);
		SmallVector<Value *, 16> kept;
		// Shifting all ones shows which result positions still hold bits of the operand. For i96
		// by 40 that is {0xFFFFFFFF, 0x00FFFFFF, 0}, so its complement marks the 40 vacated bits
		// at the top.
		ShiftElements(builder, Constant::getAllOnesValue(type), amount, false, kept);
		unsigned width = type->getElementType()->getIntegerBitWidth();
		// Spreads the sign bit of the top element over a whole element, giving all ones or zero.
		Value *sign = builder.CreateAShr(Element(builder, a, count - 1), width - 1);
		for (uint64_t i = 0; i < count; ++i)
			elements[i] = builder.CreateOr(elements[i], builder.CreateAnd(sign, builder.CreateNot(kept[i])));
		return Assemble(builder, type, elements, "legaliseAShr");
	}
	default:
		// And, or and xor reach this case, and none of them passes anything between elements.
		for (uint64_t i = 0; i < count; ++i)
			elements.push_back(
				builder.CreateBinOp(binary->getOpcode(), Element(builder, a, i), Element(builder, b, i)));
		return Assemble(builder, type, elements, "legaliseBinOp");
	}
}

Value *TypeLegaliser::BuildCast(CastInst *cast)
{
	IRBuilder<> builder(cast);
	Value *operand = Get(cast->getOperand(0));
	Type *destination = IsIllegal(cast) ? GetLegalisedType(cast->getType()) : cast->getType();
	if (cast->getOpcode() == Instruction::Trunc && operand->getType()->isVectorTy() &&
	    GetTotalBitWidth(destination) < operand->getType()->getScalarSizeInBits())
		return builder.CreateTrunc(Element(builder, operand, 0), destination, "legaliseCast");
	Value *bits = ReinterpretBits(operand, destination, builder);
	if (cast->getOpcode() != Instruction::SExt)
		return bits;

	/* Fill every bit above the source's width from its sign. */
	uint64_t sourceWidth = GetTotalBitWidth(cast->getOperand(0)->getType());
	Value *negative = nullptr;
	if (auto *vector = dyn_cast<FixedVectorType>(operand->getType()))
	{
		// The top element of the legalised source contains its sign bit. A legal scalar source is
		// tested directly in the other branch.
		Value *top = Element(builder, operand, vector->getNumElements() - 1);
		negative = builder.CreateICmpSLT(top, ConstantInt::get(top->getType(), 0));
	}
	else
		negative = builder.CreateICmpSLT(operand, ConstantInt::get(operand->getType(), 0));
	uint64_t total = GetTotalBitWidth(destination);
	// One mask as wide as the destination is then cut into its elements. From i16 to i96 the high
	// 80 bits are set, and the elements are 0xFFFF0000, 0xFFFFFFFF and 0xFFFFFFFF.
	APInt high = APInt::getHighBitsSet(unsigned(total), unsigned(total - sourceWidth));
	if (auto *vector = dyn_cast<FixedVectorType>(destination))
	{
		Type *element = vector->getElementType();
		unsigned width = element->getIntegerBitWidth();
		SmallVector<Constant *, 16> masks;
		for (unsigned i = 0; i < vector->getNumElements(); ++i)
			masks.push_back(ConstantInt::get(element, high.extractBits(width, i * width)));
		Value *fill = builder.CreateVectorSplat(vector->getNumElements(), builder.CreateSExt(negative, element));
		return builder.CreateOr(bits, builder.CreateAnd(fill, ConstantVector::get(masks)), "legaliseSExt");
	}
	// Scalar destination, as for i48 to i64: the mask is 0xFFFF000000000000 and no cutting is
	// needed.
	Value *fill = builder.CreateSExt(negative, destination);
	return builder.CreateOr(bits, builder.CreateAnd(fill, ConstantInt::get(destination, high)), "legaliseSExt");
}

Value *TypeLegaliser::BuildCompare(ICmpInst *compare)
{
	IRBuilder<> builder(compare);
	Value *a = Get(compare->getOperand(0));
	Value *b = Get(compare->getOperand(1));
	uint64_t count = cast<FixedVectorType>(a->getType())->getNumElements();
	CmpInst::Predicate predicate = compare->getPredicate();
	if (predicate == CmpInst::ICMP_EQ || predicate == CmpInst::ICMP_NE)
	{
		bool all = predicate == CmpInst::ICMP_EQ;
		// Starts from the neutral value, true for the chain of ands and false for the chain of
		// ors.
		Value *accumulated = builder.getInt1(all);
		for (uint64_t i = 0; i < count; ++i)
		{
			Value *c = builder.CreateICmp(predicate, Element(builder, a, i), Element(builder, b, i));
			const char *name = i + 1 == count ? "legaliseICmp" : "";
			accumulated = all ? builder.CreateAnd(accumulated, c, name) : builder.CreateOr(accumulated, c, name);
		}
		return accumulated;
	}
	/* Least significant first: each more significant element that differs
	 * overrides what the lower ones decided. */
	CmpInst::Predicate strict = ICmpInst::getStrictPredicate(predicate);
	// Below the top element the bits carry no sign, so they are compared unsigned even for a
	// signed predicate.
	CmpInst::Predicate unsignedStrict = ICmpInst::getUnsignedPredicate(strict);
	// The answer when no element differs: true for the predicates that include equality, false for
	// the strict ones.
	Value *decided = builder.getInt1(!ICmpInst::isStrictPredicate(predicate));
	for (uint64_t i = 0; i < count; ++i)
	{
		Value *x = Element(builder, a, i);
		Value *y = Element(builder, b, i);
		// Example for i96 signed less-than, with a = {5, 0, 0xFFFFFFFF} and b = {1, 0, 0}: element
		// 0 says false, element 1 is equal and keeps it, and element 2 compares -1 < 0 as signed
		// and makes it true.
		Value *order = builder.CreateICmp(i + 1 == count ? strict : unsignedStrict, x, y);
		decided =
			builder.CreateSelect(builder.CreateICmpEQ(x, y), decided, order, i + 1 == count ? "legaliseICmp" : "");
	}
	return decided;
}

Value *TypeLegaliser::BuildCall(CallInst *call)
{
	IRBuilder<> builder(call);
	Type *type = GetLegalisedType(call->getType());
	Intrinsic::ID id = call->getIntrinsicID();
	if (id != Intrinsic::not_intrinsic && IsBitCountIntrinsic(id))
	{
		Value *a = Get(call->getArgOperand(0));
		auto *vector = cast<FixedVectorType>(a->getType());
		Type *element = vector->getElementType();
		unsigned width = element->getIntegerBitWidth();
		uint64_t count = vector->getNumElements();
		Function *count1 = Intrinsic::getDeclaration(&module, id, {element});
		Value *accumulated = ConstantInt::get(element, 0);
		Value *zero = ConstantInt::get(element, 0);
		if (id == Intrinsic::ctpop)
		{
			for (uint64_t i = 0; i < count; ++i)
				accumulated = builder.CreateAdd(accumulated, builder.CreateCall(count1, {Element(builder, a, i)}),
				                                i + 1 == count ? "legaliseCtpop" : "");
		}
		else if (id == Intrinsic::ctlz)
		{
			// Goes from low to high, so the highest nonzero element has the last word and the zero
			// elements above it add their width. For the i96 value 1 the steps are 31, 63 and 95.
			// A value of zero ends at the full width of 96.
			for (uint64_t i = 0; i < count; ++i)
			{
				Value *x = Element(builder, a, i);
				accumulated = builder.CreateSelect(
					builder.CreateICmpEQ(x, zero), builder.CreateAdd(accumulated, ConstantInt::get(element, width)),
					builder.CreateCall(count1, {x, builder.getTrue()}), i + 1 == count ? "legaliseCtlz" : "");
			}
		}
		else
		{
			// The same scheme from high to low, so the lowest nonzero element decides. The i96
			// value with just bit 40 set goes 32, 8, 40.
			for (uint64_t i = count; i-- > 0;)
			{
				Value *x = Element(builder, a, i);
				accumulated = builder.CreateSelect(
					builder.CreateICmpEQ(x, zero), builder.CreateAdd(accumulated, ConstantInt::get(element, width)),
					builder.CreateCall(count1, {x, builder.getTrue()}), i + 1 == count ? "legaliseCttz" : "");
			}
		}
		// The count was built in a single element, but the original result is as wide as its
		// operand, so it is zero-extended to the legalised vector.
		return ReinterpretBits(accumulated, type, builder);
	}
	Function *callee = call->getCalledFunction();
	// The parameters are copied as they are, since the check has refused illegal arguments. Only
	// the return type differs.
	SmallVector<Type *, 4> parameters(callee->getFunctionType()->param_begin(), callee->getFunctionType()->param_end());
	FunctionType *functionType = FunctionType::get(type, parameters, false);
	FunctionCallee legalisedCallee =
		module.getOrInsertFunction(SUBGROUP_BALLOT_LEGALISED_NAME, functionType, callee->getAttributes());
	SmallVector<Value *, 4> arguments(call->args());
	CallInst *replacement = builder.CreateCall(legalisedCallee, arguments, "legalizeCall");
	queue.Add(call);
	return replacement;
}

Value *TypeLegaliser::BuildExtract(ExtractElementInst *extract)
{
	IRBuilder<> builder(extract);
	Value *whole = Get(extract->getVectorOperand());
	unsigned sourceWidth = extract->getVectorOperandType()->getElementType()->getIntegerBitWidth();
	auto *wholeType = cast<FixedVectorType>(whole->getType());
	unsigned pieceWidth = wholeType->getElementType()->getIntegerBitWidth();
	// How many new elements make up one original element. In <2 x i96>, legalised to <6 x i32>, k
	// is 3, and index 1 covers elements 3 to 5.
	uint64_t k = sourceWidth / pieceWidth;
	Value *index = extract->getIndexOperand();
	Value *first = builder.CreateMul(index, ConstantInt::get(index->getType(), k));
	// The builder folds the product of a constant index, so one shuffle can take the run. A
	// shuffle mask must be constant, which is why a variable index goes through separate
	// extractions below.
	if (auto *constant = dyn_cast<ConstantInt>(first))
	{
		SmallVector<int, 16> mask;
		for (uint64_t i = 0; i < k; ++i)
			mask.push_back(int(constant->getZExtValue() + i));
		return builder.CreateShuffleVector(whole, UndefValue::get(wholeType), mask, "legaliseExtractElement");
	}
	SmallVector<Value *, 16> elements;
	for (uint64_t i = 0; i < k; ++i)
		elements.push_back(
			builder.CreateExtractElement(whole, builder.CreateAdd(first, ConstantInt::get(index->getType(), i))));
	Value *vector = UndefValue::get(GetLegalisedType(extract->getType()));
	for (uint64_t i = 0; i < k; ++i)
		vector = builder.CreateInsertElement(vector, elements[i], ConstantInt::get(index->getType(), i),
		                                     i + 1 == k ? "legaliseExtractElement" : "");
	return vector;
}

Value *TypeLegaliser::BuildBitCast(BitCastInst *cast)
{
	IRBuilder<> builder(cast);
	// A cast from an illegal pointee back to a legal one: it starts from the rebuilt pointer and
	// keeps its own result type.
	if (cast->getType()->isPointerTy() && !IsIllegal(cast))
		return builder.CreateBitCast(Get(cast->getOperand(0)), cast->getType(), "legalisePtrBitCast");
	// A cast to an illegal pointee gets the legalised pointee in the same address space. The
	// operand is taken directly, not through Get, because Dependencies did not ask for it to be
	// rebuilt.
	if (auto *pointer = dyn_cast<PointerType>(cast->getType()))
	{
		Type *pointee = GetLegalisedType(pointer->getNonOpaquePointerElementType());
		return builder.CreateBitCast(cast->getOperand(0), PointerType::get(pointee, pointer->getAddressSpace()),
		                             "legalisePtrBitCast");
	}
	Value *operand = Get(cast->getOperand(0));
	Type *destination = IsIllegal(cast) ? GetLegalisedType(cast->getType()) : cast->getType();
	Value *result = builder.CreateBitCast(operand, destination, "legaliseBitcast");

	/* bitcast(shuffle(bitcast X, W)) with X's elements as wide as the
	 * shuffle's: the shuffle takes X directly, one cast fewer. */
	auto *outer = dyn_cast<Operator>(result);
	// The builder can return the operand itself when the types already agree, or fold a constant,
	// so the result need not be a bitcast.
	if (outer == nullptr || outer->getOpcode() != Instruction::BitCast)
		return result;
	auto *shuffle = dyn_cast<ShuffleVectorInst>(outer->getOperand(0));
	auto *inner = shuffle != nullptr ? dyn_cast<Operator>(shuffle->getOperand(0)) : nullptr;
	if (inner == nullptr || inner->getOpcode() != Instruction::BitCast)
		return result;
	Value *x = inner->getOperand(0);
	auto *xType = dyn_cast<FixedVectorType>(x->getType());
	auto *shuffledType = llvm::cast<FixedVectorType>(shuffle->getOperand(0)->getType());
	// Equal element widths, together with the equal total width of the inner bitcast, mean equal
	// element counts, so the shuffle mask stays valid for X.
	if (xType == nullptr || xType->getScalarSizeInBits() != shuffledType->getScalarSizeInBits())
		return result;
	Value *second = builder.CreateBitCast(shuffle->getOperand(1), xType);
	Value *merged = builder.CreateShuffleVector(x, second, shuffle->getShuffleMask());
	return builder.CreateBitCast(merged, destination, "legaliseBitcast");
}

// The smaller of the two is used, so the new access does not claim more than the original
// instruction guaranteed.
static Align AccessAlignment(const DataLayout &layout, Type *type, Align original)
{
	return std::min(layout.getABITypeAlign(type), original);
}

// Emits the replacement for one checked instruction whose illegal operands are already in the map.
// New code goes directly before the original, so it dominates the same uses.
Value *TypeLegaliser::Build(Instruction *instruction)
{
	const DataLayout &layout = module.getDataLayout();
	if (auto *load = dyn_cast<LoadInst>(instruction))
	{
		if (!IsIllegal(load->getPointerOperand()))
			return load;
		Value *pointer = Get(load->getPointerOperand());
		Type *type = cast<PointerType>(pointer->getType())->getNonOpaquePointerElementType();
		IRBuilder<> builder(load);
		return builder.CreateAlignedLoad(type, pointer, AccessAlignment(layout, type, load->getAlign()),
		                                 "legaliseLoad");
	}
	if (auto *store = dyn_cast<StoreInst>(instruction))
	{
		IRBuilder<> builder(store);
		Value *pointer = Get(store->getPointerOperand());
		Value *value = Get(store->getValueOperand());
		Type *type = cast<PointerType>(pointer->getType())->getNonOpaquePointerElementType();
		if (value->getType() != type)
			value = builder.CreateBitCast(value, type, "bitcastForStore");
		return builder.CreateAlignedStore(value, pointer, AccessAlignment(layout, type, store->getAlign()));
	}
	// BitCastInst is itself a CastInst, so it has to be tested first or BuildCast would take it.
	if (auto *cast = dyn_cast<BitCastInst>(instruction))
		return BuildBitCast(cast);
	if (auto *cast = dyn_cast<CastInst>(instruction))
		return BuildCast(cast);
	if (auto *compare = dyn_cast<ICmpInst>(instruction))
		return BuildCompare(compare);
	if (auto *binary = dyn_cast<BinaryOperator>(instruction))
		return BuildBinary(binary);
	if (auto *call = dyn_cast<CallInst>(instruction))
		return BuildCall(call);
	if (auto *extract = dyn_cast<ExtractElementInst>(instruction))
		return BuildExtract(extract);
	if (auto *select = dyn_cast<SelectInst>(instruction))
	{
		IRBuilder<> builder(select);
		return builder.CreateSelect(select->getCondition(), Get(select->getTrueValue()), Get(select->getFalseValue()),
		                            "legaliseSelect");
	}
	llvm_unreachable("checked before the rebuild");
}

// Accepts the two kinds of constant that IsSupported lets through. An integer is cut from its low
// end, so the i96 value 2^32 becomes {0, 1, 0}, and an undefined value becomes an undefined
// vector.
static Constant *LegaliseConstant(Constant *constant)
{
	Type *type = GetLegalisedType(constant->getType());
	auto *integer = dyn_cast<ConstantInt>(constant);
	if (integer == nullptr)
		return UndefValue::get(type);
	auto *vector = cast<FixedVectorType>(type);
	unsigned width = vector->getElementType()->getIntegerBitWidth();
	SmallVector<Constant *, 16> elements;
	for (unsigned i = 0; i < vector->getNumElements(); ++i)
		elements.push_back(
			ConstantInt::get(vector->getElementType(), integer->getValue().extractBits(width, i * width)));
	return ConstantVector::get(elements);
}

void TypeLegaliser::Legalise(Value *root)
{
	// The flag tells whether the value's operands have been pushed already. A value is popped
	// first with false, goes back with true beneath its operands, and is built when it surfaces
	// again.
	SmallVector<std::pair<Value *, bool>, 32> stack = {{root, false}};
	while (!stack.empty())
	{
		auto [value, ready] = stack.pop_back_val();
		// A value used twice in the chain may be on the stack more than once, and the later copies
		// end here.
		if (legalised.count(value) != 0)
			continue;
		if (auto *constant = dyn_cast<Constant>(value))
		{
			legalised[value] = LegaliseConstant(constant);
			continue;
		}
		if (auto *phi = dyn_cast<PHINode>(value))
		{
			// Placed before the original PHI node, which keeps the PHI nodes together at the head
			// of the block. It enters the map before its incoming values are visited, so a loop
			// that returns to it finds it there.
			PHINode *replacement = PHINode::Create(GetLegalisedType(phi->getType()), phi->getNumOperands(), "", phi);
			legalised[phi] = replacement;
			unfilled.push_back(phi);
			for (Value *incoming : phi->incoming_values())
				stack.push_back({incoming, false});
			continue;
		}
		if (!ready)
		{
			stack.push_back({value, true});
			SmallVector<Value *, 4> operands;
			Dependencies(value, operands);
			for (Value *operand : operands)
				if (legalised.count(operand) == 0)
					stack.push_back({operand, false});
			continue;
		}
		auto *instruction = cast<Instruction>(value);
		Value *replacement = Build(instruction);
		// Equal types mean a legal result, such as that of a compare or a truncation to i32, whose
		// users can switch over at once. Users of illegal results find the replacement through the
		// map instead, and a store has no result to replace.
		if (replacement != value && !replacement->getType()->isVoidTy() && replacement->getType() == value->getType())
			value->replaceAllUsesWith(replacement);
		legalised[value] = replacement;
	}
	// By now the stack is empty and every incoming value has its rebuilt form, including those
	// computed from the PHI node itself.
	for (PHINode *phi : unfilled)
	{
		auto *replacement = cast<PHINode>(legalised[phi]);
		for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i)
			replacement->addIncoming(legalised[phi->getIncomingValue(i)], phi->getIncomingBlock(i));
	}
	unfilled.clear();
}

bool TypeLegaliser::Run()
{
	// Roots are gathered before anything is changed, because the rebuild inserts instructions into
	// the function being iterated.
	SmallVector<Instruction *, 16> roots;
	for (Instruction &instruction : instructions(function))
	{
		for (Value *operand : instruction.operands())
		{
			if (isa<BasicBlock>(operand) || isa<Function>(operand) || IsLegalType(operand->getType()))
				continue;
			// An instruction with an illegal result is left for the root that consumes it. An
			// illegal chain that no root uses is therefore not touched.
			if (IsLegalType(instruction.getType()))
				roots.push_back(&instruction);
			// One illegal operand is enough, and stopping here keeps an instruction from being
			// listed twice.
			break;
		}
	}
	if (roots.empty())
		return false;
	bool changed = false;
	for (auto at = roots.rbegin(); at != roots.rend(); ++at)
	{
		Instruction *root = *at;
		std::string reason;
		if (!CanRebuild(root, reason))
		{
			ReportCompileFailure("LegaliseTypesPass: cannot legalise the integer type of " + reason);
			// The other roots are still processed, so one run can report several failures.
			continue;
		}
		Legalise(root);
		queue.Add(root);
		changed = true;
	}
	EraseReplaced();
	return changed;
}

/* Erases the roots and the illegal instructions they leave unused, loops
 * of PHI nodes included; whatever a failed root still uses stays. */
void TypeLegaliser::EraseReplaced()
{
	SetVector<Instruction *> dead;
	for (Value *value : queue.queue)
		dead.insert(cast<Instruction>(value));
	// The map adds the inner instructions of the chains to the roots from the queue. Constants are
	// skipped, and so is an entry that maps to itself.
	for (auto &[original, replacement] : legalised)
		if (auto *instruction = dyn_cast<Instruction>(original); instruction != nullptr && replacement != original)
			dead.insert(instruction);
	queue.Clear();

	SmallVector<Instruction *, 16> live;
	// Finds the instructions with a user outside the set, such as a failed root that shares part
	// of a rebuilt chain. These cannot be erased.
	for (Instruction *instruction : dead)
		for (User *user : instruction->users())
			if (dead.count(cast<Instruction>(user)) == 0)
			{
				live.push_back(instruction);
				break;
			}
	while (!live.empty())
	{
		Instruction *kept = live.pop_back_val();
		// An instruction may be queued more than once. Removing it succeeds the first time, and
		// later copies are skipped.
		if (!dead.remove(kept))
			continue;
		// What a kept instruction uses must be kept as well, so this spreads down the operands
		// until nothing more leaves the set.
		for (Value *operand : kept->operands())
			if (auto *instruction = dyn_cast<Instruction>(operand); instruction != nullptr && dead.count(instruction))
				live.push_back(instruction);
	}
	// References are dropped from the whole set first, since members may use one another in a
	// cycle and an instruction that still has uses must not be erased.
	for (Instruction *instruction : dead)
		instruction->dropAllReferences();
	for (Instruction *instruction : dead)
		instruction->eraseFromParent();
}

PreservedAnalyses LegaliseTypesPass::run(Function &function, FunctionAnalysisManager &)
{
	// A declaration has no body to walk.
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	TypeLegaliser legaliser(function);
	return PreservedAfterInstructionRewrite(legaliser.Run());
}
