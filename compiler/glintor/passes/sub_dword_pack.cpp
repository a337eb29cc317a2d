/*
 * Sub-dword global packing. A candidate is a global of a resource address
 * space whose type holds a scalar narrower than 32 bits; it becomes
 * "<name>::subdword", an array of words (in a packed struct for GLSL
 * modules) that takes the old name, with the initializer's bytes laid into
 * the words. Reads through address computations become word loads
 * followed by shifts and truncations.
 *
 * Only reads are rebuilt: a candidate with any other use (a store, an
 * atomic, a call argument, an address that escapes) is left as it is, and
 * so is one whose layout the word view cannot follow (packed structures,
 * elements narrower than a byte, initializers other than plain numbers).
 */
#include "passes/sub_dword_pack.h"

#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/IR/ValueHandle.h>
#include <llvm/Support/MathExtras.h>
#include <llvm/Transforms/Utils/Local.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/api_info.h"

using namespace llvm;

namespace
{

// Turns small-typed globals into word arrays and rebuilds their loads. SubDwordPackPass::run first
// collects candidates through MakeCandidate, which checks type and uses and converts the
// initializer; after that point the rewriting assumes GEPs and simple loads and has no way to
// refuse. RewriteSubDwordUses walks the GEPs from a global to its loads, adding up a byte offset,
// and LoadSubDwordValue turns type and offset into word loads, shifts and casts. New values are
// queued in a ValueReplacementList and applied per user of the global, after which the old global
// is removed.
const unsigned CANDIDATE_SPACES[] = {10, 12, 13, 14, 15, 17, 19, 23};
const uint64_t DWORD_BYTES = 4;
const char PACKED_SUFFIX[] = "::subdword";

bool IsCandidateSpace(unsigned space)
{
	for (unsigned candidate : CANDIDATE_SPACES)
		if (candidate == space)
			return true;
	return false;
}

/* Whether the word view can follow the type's layout. */
bool HasByteLayout(Type *type)
{
	// Accepts i8, i16 and float but refuses i1, whose single bit is not a whole byte. Pointers
	// match none of the cases and end in the final false.
	if (type->isIntegerTy() || type->isFloatingPointTy())
		return type->getPrimitiveSizeInBits() % 8 == 0;
	// An opaque structure has no members to lay out, so it is refused together with packed ones.
	if (auto *structType = dyn_cast<StructType>(type))
		return !structType->isPacked() && !structType->isOpaque() &&
		       std::all_of(structType->element_begin(), structType->element_end(), HasByteLayout);
	if (auto *array = dyn_cast<ArrayType>(type))
		return HasByteLayout(array->getElementType());
	if (auto *vector = dyn_cast<FixedVectorType>(type))
		return HasByteLayout(vector->getElementType());
	return false;
}

/* Loads of types the word view can build, through GEPs only. */
bool OnlyReadsThroughGeps(Value *pointer)
{
	for (User *user : pointer->users())
	{
		if (auto *load = dyn_cast<LoadInst>(user))
		{
			// A volatile or atomic load is not simple; splitting or widening it would change what
			// it promises.
			if (!load->isSimple() || !HasByteLayout(load->getType()))
				return false;
			continue;
		}
		// GEPOperator matches GEP instructions and constant-expression GEPs alike. A bitcast or
		// any other user gives null and rules the global out.
		auto *op = dyn_cast<GEPOperator>(user);
		// The address must be the GEP's base and not one of its indices, and a GEP that yields a
		// vector of addresses is refused, because the rewrite carries a single offset.
		if (op == nullptr || op->getPointerOperand() != pointer || op->getType()->isVectorTy() ||
		    !OnlyReadsThroughGeps(user))
			return false;
	}
	return true;
}

/* Writes the constant's bytes at its layout offsets; false for a constant
 * that is not made of numbers. */
bool WriteConstantBytes(Constant *constant, const DataLayout &layout, uint64_t at, std::vector<uint8_t> &bytes)
{
	// The buffer starts as zeros, so nothing has to be written. Undefined parts of a mixed
	// initializer thereby become zero.
	if (isa<UndefValue>(constant) || constant->isNullValue())
		return true;
	if (auto *integer = dyn_cast<ConstantInt>(constant))
	{
		const APInt &value = integer->getValue();
		// Lowest byte first: an i16 of 0x1234 at offset 2 gives bytes[2] = 0x34 and bytes[3] =
		// 0x12. The minimum keeps the last extraction within the value's width.
		for (unsigned i = 0; i * 8 < value.getBitWidth(); ++i)
			bytes[at + i] =
				static_cast<uint8_t>(value.extractBitsAsZExtValue(std::min(8u, value.getBitWidth() - i * 8), i * 8));
		return true;
	}
	// A floating-point number is written as the integer with the same bits.
	if (auto *real = dyn_cast<ConstantFP>(constant))
		return WriteConstantBytes(ConstantInt::get(constant->getContext(), real->getValueAPF().bitcastToAPInt()),
		                          layout, at, bytes);
	Type *type = constant->getType();
	if (auto *structType = dyn_cast<StructType>(type))
	{
		const StructLayout *fields = layout.getStructLayout(structType);
		// Layout offsets leave padding between members unwritten, so it stays zero.
		for (unsigned i = 0; i < structType->getNumElements(); ++i)
			if (!WriteConstantBytes(constant->getAggregateElement(i), layout, at + fields->getElementOffset(i), bytes))
				return false;
		return true;
	}
	if (type->isArrayTy() || type->isVectorTy())
	{
		Type *element = type->isArrayTy() ? type->getArrayElementType() : cast<VectorType>(type)->getElementType();
		const uint64_t count =
			type->isArrayTy() ? type->getArrayNumElements() : cast<FixedVectorType>(type)->getNumElements();
		const uint64_t stride = layout.getTypeAllocSize(element);
		for (uint64_t i = 0; i < count; ++i)
		{
			// Null for an aggregate that cannot be taken apart, such as a constant expression,
			// which ends the conversion with false.
			Constant *part = constant->getAggregateElement(static_cast<unsigned>(i));
			if (part == nullptr || !WriteConstantBytes(part, layout, at + i * stride, bytes))
				return false;
		}
		return true;
	}
	return false;
}

// Everything run needs to create the packed global, gathered while the module is still unchanged.
struct Candidate
{
	GlobalVariable *global;
	Type *packedType;
	ArrayType *words;
	Constant *initializer; /* null for a declaration */
};

// Fills the candidate only as far as it gets, so its contents count only when the result is true.
// A failed initializer conversion comes after some fields are set and still refuses the global.
bool MakeCandidate(GlobalVariable &global, bool wrap, const DataLayout &layout, Candidate &candidate)
{
	Type *type = global.getValueType();
	// Little-endian layout is required because byte n of a word is later fetched by shifting right
	// by 8 * n. The walk over the uses comes last, after the cheaper tests.
	if (!IsCandidateSpace(global.getAddressSpace()) || !HoldsNarrowScalar(type) || !HasByteLayout(type) ||
	    !layout.isLittleEndian() || !OnlyReadsThroughGeps(&global))
		return false;
	LLVMContext &context = global.getContext();
	const uint64_t size = layout.getTypeAllocSize(type);
	candidate.global = &global;
	// Rounded up: [3 x i16] takes 6 bytes and becomes two words, with the last 2 bytes as filler.
	candidate.words = ArrayType::get(Type::getInt32Ty(context), divideCeil(size, DWORD_BYTES));
	candidate.packedType = wrap ? static_cast<Type *>(StructType::get(context, {candidate.words}, true))
	                            : static_cast<Type *>(candidate.words);
	candidate.initializer = nullptr;
	if (!global.hasInitializer())
		return true;
	// An initializer that is undefined as a whole stays so instead of turning into zeros.
	if (isa<UndefValue>(global.getInitializer()))
	{
		candidate.initializer = UndefValue::get(candidate.packedType);
		return true;
	}
	// Sized in whole words, not by the type, so that assembling the last word does not run past
	// the end.
	std::vector<uint8_t> bytes(candidate.words->getNumElements() * DWORD_BYTES, 0);
	if (!WriteConstantBytes(global.getInitializer(), layout, 0, bytes))
		return false;
	SmallVector<Constant *, 16> words;
	// The inverse of the byte order in WriteConstantBytes: 0x34, 0x12, 0, 0 become the word
	// 0x00001234.
	for (size_t i = 0; i < bytes.size(); i += DWORD_BYTES)
		words.push_back(ConstantInt::get(Type::getInt32Ty(context), uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 |
		                                                                uint32_t(bytes[i + 2]) << 16 |
		                                                                uint32_t(bytes[i + 3]) << 24));
	Constant *array = ConstantArray::get(candidate.words, words);
	candidate.initializer = wrap ? ConstantStruct::get(cast<StructType>(candidate.packedType), {array}) : array;
	return true;
}

bool IsConstantZero(Value *value)
{
	auto *constant = dyn_cast<ConstantInt>(value);
	return constant != nullptr && constant->isZero();
}

// Drops zeros and folds constants, so an instruction appears only when a run-time value is
// involved. Callers rely on this when the insertion point is null.
Value *AddOffsets(Value *a, Value *b, Instruction *before)
{
	if (IsConstantZero(b))
		return a;
	if (IsConstantZero(a))
		return b;
	if (isa<Constant>(a) && isa<Constant>(b))
		return ConstantExpr::getAdd(cast<Constant>(a), cast<Constant>(b));
	return BinaryOperator::CreateAdd(a, b, "", before);
}

// Turns one array index into bytes in the offset's type: index i with stride 2 gives i * 2. GEP
// indices are signed, hence the sign extension when widening, which keeps an i32 index of -1 as -1
// in i64.
Value *ScaleOffset(Value *index, Type *offsetType, uint64_t stride, Instruction *before)
{
	if (auto *constant = dyn_cast<Constant>(index))
		return ConstantExpr::getMul(ConstantExpr::getIntegerCast(constant, offsetType, true),
		                            ConstantInt::get(offsetType, stride));
	if (index->getType() != offsetType)
		index = CastInst::CreateIntegerCast(index, offsetType, true, "", before);
	if (stride == 1)
		return index;
	return BinaryOperator::CreateMul(index, ConstantInt::get(offsetType, stride), "", before);
}

/* Offsets count in the width of the first run-time index on the way, else
 * in the pointer's index width. */
Type *OffsetType(GEPOperator &gep, const DataLayout &layout)
{
	// Looks at this GEP and then at the GEPs using it directly, no deeper. An index of another
	// width met later is cast to the chosen type by ScaleOffset.
	for (Value *index : gep.indices())
		if (!isa<Constant>(index))
			return index->getType();
	for (User *user : gep.users())
		if (auto *next = dyn_cast<GEPOperator>(user))
			for (Value *index : next->indices())
				if (!isa<Constant>(index))
					return index->getType();
	return layout.getIndexType(gep.getPointerOperandType());
}

/* The address of a dword of the packed global. */
Value *DwordAddress(GlobalVariable *packed, Value *index, Instruction *before)
{
	Type *indexType = index->getType();
	// The leading zero steps through the pointer to the global itself; the wrapped form needs one
	// more zero to enter the structure's sole member.
	SmallVector<Value *, 3> indices{ConstantInt::get(indexType, 0)};
	if (packed->getValueType()->isStructTy())
		indices.push_back(ConstantInt::get(Type::getInt32Ty(packed->getContext()), 0));
	indices.push_back(index);
	// Word 0 of the bare array needs no GEP. The result then points to the array and not to an
	// i32, so callers compare the pointer type and cast where needed.
	if (!packed->getValueType()->isStructTy())
		if (auto *constant = dyn_cast<ConstantInt>(index); constant != nullptr && constant->isZero())
			return packed;
	return GetElementPtrInst::Create(packed->getValueType(), packed, indices, "", before);
}

} // namespace

namespace
{

/* Whether the offset is a multiple of the divisor by its shape: a constant,
 * a product with such a factor, or a sum of two such. */
bool DividesExactly(Value *offset, uint64_t divisor)
{
	// Judges by form alone and may answer false for an offset that happens to divide: i * 8 + 4
	// passes for 4, while i * 2 does not.
	if (auto *constant = dyn_cast<ConstantInt>(offset))
		return constant->getZExtValue() % divisor == 0;
	auto *binary = dyn_cast<BinaryOperator>(offset);
	if (binary == nullptr)
		return false;
	if (binary->getOpcode() == Instruction::Add)
		return DividesExactly(binary->getOperand(0), divisor) && DividesExactly(binary->getOperand(1), divisor);
	if (binary->getOpcode() == Instruction::Mul)
		return DividesExactly(binary->getOperand(0), divisor) || DividesExactly(binary->getOperand(1), divisor);
	return false;
}

// To be called only when DividesExactly holds for the offset, since it takes a non-constant to be
// a sum or product of that form. For i * 8 + 4 and divisor 4, the product gives i * 2, the
// constant gives 1, and the result is i * 2 + 1.
Value *ExactQuotient(Value *offset, uint64_t divisor, Instruction *before)
{
	if (auto *constant = dyn_cast<ConstantInt>(offset))
		return ConstantInt::get(offset->getType(), constant->getZExtValue() / divisor);
	auto *binary = cast<BinaryOperator>(offset);
	Value *left = binary->getOperand(0);
	Value *right = binary->getOperand(1);
	if (binary->getOpcode() == Instruction::Add)
		return AddOffsets(ExactQuotient(left, divisor, before), ExactQuotient(right, divisor, before), before);
	// One factor alone is divided, even if both would allow it; dividing both would apply the
	// divisor twice.
	if (DividesExactly(right, divisor))
		return BinaryOperator::CreateMul(left, ExactQuotient(right, divisor, before), "", before);
	return BinaryOperator::CreateMul(ExactQuotient(left, divisor, before), right, "", before);
}

} // namespace

// Gives the index of the word that holds the byte, rounded down, so byte offset 6 lies in word 1.
// Constants are computed here, offsets of a divisible form lose the factor without a division, and
// the rest divide at run time.
Value *DivideOffsetByDwordSize(Value *offset, uint64_t divisor, Instruction *before)
{
	if (auto *constant = dyn_cast<ConstantInt>(offset))
		return ConstantInt::get(offset->getType(), constant->getZExtValue() / divisor);
	if (DividesExactly(offset, divisor))
		return ExactQuotient(offset, divisor, before);
	// The logical shift matches the unsigned division below: dividing by 4 is a shift by 2.
	if (offset->getType()->getIntegerBitWidth() == 64 && isPowerOf2_64(divisor))
		return BinaryOperator::CreateLShr(offset, ConstantInt::get(offset->getType(), Log2_64(divisor)), "", before);
	return BinaryOperator::CreateUDiv(offset, ConstantInt::get(offset->getType(), divisor), "", before);
}

// Builds the value of a type found at a byte offset, inserting code before the given instruction.
// Types aligned to a word are loaded in one piece, aggregates and small vectors are split and
// rebuilt by recursion, and a narrow scalar is cut out of its word.
Value *LoadSubDwordValue(Type *type, GlobalVariable *packed, Value *offset, Instruction *before,
                         ValueReplacementList &replacements)
{
	const DataLayout &layout = packed->getParent()->getDataLayout();
	Type *offsetType = offset->getType();
	// An addition of zero yields the offset itself, so the first member costs no instruction.
	auto at = [&](uint64_t bytes) { return AddOffsets(offset, ConstantInt::get(offsetType, bytes), before); };
	/* Aggregates go member by member, so no narrow member is read whole. */
	if (layout.getABITypeAlign(type).value() >= DWORD_BYTES && !type->isAggregateType())
	{
		Value *address = DwordAddress(packed, DivideOffsetByDwordSize(offset, DWORD_BYTES, before), before);
		auto *pointer = PointerType::get(type, packed->getAddressSpace());
		if (address->getType() != pointer)
			address = CastInst::CreatePointerCast(address, pointer, "", before);
		return new LoadInst(type, address, "", before);
	}
	if (auto *structType = dyn_cast<StructType>(type))
	{
		const StructLayout *fields = layout.getStructLayout(structType);
		// Starts undefined and is filled member by member; the bytes between members are not read.
		Value *result = UndefValue::get(type);
		for (unsigned i = 0; i < structType->getNumElements(); ++i)
			result = InsertValueInst::Create(result,
			                                 LoadSubDwordValue(structType->getElementType(i), packed,
			                                                   at(fields->getElementOffset(i)), before, replacements),
			                                 {i}, "", before);
		return result;
	}
	if (auto *array = dyn_cast<ArrayType>(type))
	{
		const uint64_t stride = layout.getTypeAllocSize(array->getElementType());
		Value *result = UndefValue::get(type);
		for (unsigned i = 0; i < array->getNumElements(); ++i)
			result = InsertValueInst::Create(
				result, LoadSubDwordValue(array->getElementType(), packed, at(i * stride), before, replacements), {i},
				"", before);
		return result;
	}
	// Only vectors aligned below a word get here; a wider-aligned one has already been loaded
	// whole.
	if (auto *vector = dyn_cast<FixedVectorType>(type))
	{
		const uint64_t stride = layout.getTypeAllocSize(vector->getElementType());
		Value *result = UndefValue::get(type);
		for (unsigned i = 0; i < vector->getNumElements(); ++i)
			result = InsertElementInst::Create(
				result, LoadSubDwordValue(vector->getElementType(), packed, at(i * stride), before, replacements),
				ConstantInt::get(Type::getInt32Ty(type->getContext()), i), "", before);
		return result;
	}
	/* A narrow scalar: its dword, shifted down to it. */
	LLVMContext &context = type->getContext();
	Type *word = Type::getInt32Ty(context);
	// The word index rounds down, so the loaded word starts up to 3 bytes before the scalar. The
	// scalar has to end within that same word, since no second word is read.
	Value *address = DwordAddress(packed, DivideOffsetByDwordSize(offset, DWORD_BYTES, before), before);
	if (address->getType() != PointerType::get(word, packed->getAddressSpace()))
		address = CastInst::CreatePointerCast(address, PointerType::get(word, packed->getAddressSpace()), "", before);
	Value *value = new LoadInst(word, address, "", before);
	Value *shift = nullptr;
	// At offset 6, the word is 1 and the shift is (6 % 4) * 8 = 16, which brings the upper half
	// down to bit 0.
	if (auto *constant = dyn_cast<ConstantInt>(offset))
		shift = ConstantInt::get(word, (constant->getZExtValue() % DWORD_BYTES) * 8);
	else
	{
		// Both forms give the offset modulo 4; the mask does it without a division for 64-bit
		// offsets.
		Value *position =
			offsetType->getIntegerBitWidth() == 64
				? BinaryOperator::CreateAnd(offset, ConstantInt::get(offsetType, DWORD_BYTES - 1), "", before)
				: BinaryOperator::CreateURem(offset, ConstantInt::get(offsetType, DWORD_BYTES), "", before);
		Value *bits = BinaryOperator::CreateMul(position, ConstantInt::get(offsetType, 8), "", before);
		// The shift is at most 3 * 8 = 24, so narrowing it to 32 bits loses nothing. LLVM needs it
		// in the type of the shifted word.
		shift = bits->getType() == word ? bits : CastInst::CreateIntegerCast(bits, word, false, "", before);
	}
	if (auto *constant = dyn_cast<ConstantInt>(shift); constant == nullptr || !constant->isZero())
		value = BinaryOperator::CreateLShr(value, shift, "", before);
	const unsigned bits = static_cast<unsigned>(type->getPrimitiveSizeInBits());
	Type *narrow = IntegerType::get(context, bits);
	// The truncation discards neighbouring bytes above the scalar. A half is first cut to i16 and
	// then reinterpreted by the bitcast below.
	value = CastInst::CreateTruncOrBitCast(value, narrow, "", before);
	if (type != narrow)
		value = CastInst::Create(Instruction::BitCast, value, type, "", before);
	return value;
}

// Follows one user of the packed data down to its loads. For {i32, [4 x i16]} indexed by 0, 1, i,
// the structure step adds 0 * 12, the member adds 4 and the element adds i * 2; with i = 3 that is
// byte 10, so word 2 shifted by 16.
void RewriteSubDwordUses(User *user, GlobalVariable *packed, Value *offset, ValueReplacementList &replacements)
{
	if (auto *gep = dyn_cast<GEPOperator>(user))
	{
		const DataLayout &layout = packed->getParent()->getDataLayout();
		// Null for a constant-expression GEP. Its indices and the offset reaching it are
		// constants, so the helpers fold them and insert nothing. For a GEP instruction the
		// arithmetic goes before it and so dominates the loads that share the offset.
		auto *instruction = dyn_cast<Instruction>(user);
		Type *offsetType = offset->getType();
		for (auto index = gep_type_begin(gep); index != gep_type_end(gep); ++index)
		{
			Value *operand = index.getOperand();
			if (StructType *structType = index.getStructTypeOrNull())
			{
				const uint64_t field = cast<ConstantInt>(operand)->getZExtValue();
				const uint64_t bytes =
					layout.getStructLayout(structType)->getElementOffset(static_cast<unsigned>(field));
				offset = AddOffsets(offset, ConstantInt::get(offsetType, bytes), instruction);
				continue;
			}
			// The first index takes this path too, counting whole objects of the GEP's source
			// type.
			const uint64_t stride = layout.getTypeAllocSize(index.getIndexedType());
			Value *scaled = ScaleOffset(operand, offsetType, stride, instruction);
			// Reduces a constant expression to a plain number where possible, as the later tests
			// for zero and divisibility recognise ConstantInt only.
			if (isa<Constant>(scaled))
				scaled = ConstantFoldConstant(cast<Constant>(scaled), layout);
			offset = AddOffsets(offset, scaled, instruction);
		}
		SmallVector<User *, 8> users(gep->user_begin(), gep->user_end());
		for (User *next : users)
			RewriteSubDwordUses(next, packed, offset, replacements);
		return;
	}
	auto *load = cast<LoadInst>(user);
	// Built in front of the old load and merely queued; run applies the queue once the walk is
	// over, so no use list changes under the recursion.
	replacements.Add(load, LoadSubDwordValue(load->getType(), packed, offset, load, replacements));
}

PreservedAnalyses SubDwordPackPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const bool wrap = analyses.getResult<APIInfoAnalysis>(module)->ApiKind == API_KIND_GLSL;
	const DataLayout &layout = module.getDataLayout();
	// Chosen before any rewriting, because the loop below inserts globals into the list walked
	// here and erases others.
	SmallVector<Candidate, 4> candidates;
	for (GlobalVariable &global : module.globals())
	{
		Candidate candidate;
		if (MakeCandidate(global, wrap, layout, candidate))
			candidates.push_back(candidate);
	}
	if (candidates.empty())
		return PreservedAnalyses::all();
	for (Candidate &candidate : candidates)
	{
		GlobalVariable *old = candidate.global;
		// Without an initializer the candidate's null makes this a declaration, like the old
		// global. The suffixed name is temporary wherever the old global has a name to hand over.
		auto *packed =
			new GlobalVariable(module, candidate.packedType, old->isConstant(), old->getLinkage(),
		                       candidate.initializer, old->getName() + PACKED_SUFFIX, old, old->getThreadLocalMode(),
		                       old->getAddressSpace(), old->isExternallyInitialized());
		// Copied because redirecting a load removes it from the old global's use list.
		SmallVector<User *, 8> users(old->user_begin(), old->user_end());
		for (User *user : users)
		{
			ValueReplacementList replacements;
			if (auto *gep = dyn_cast<GEPOperator>(user))
				RewriteSubDwordUses(user, packed, ConstantInt::get(OffsetType(*gep, layout), 0), replacements);
			else
			{
				auto *load = cast<LoadInst>(user);
				// A load straight from the global is not split: it keeps its type and reads
				// through a cast pointer, which works because the words hold the bytes at their
				// old offsets.
				Value *cast = CastInst::CreatePointerCast(packed, old->getType(), "", load);
				load->setOperand(LoadInst::getPointerOperandIndex(), cast);
			}
			ApplyValueReplacements(replacements);
		}
		/* The address computations of the rebuilt loads are dead now. */
		SmallVector<WeakTrackingVH, 8> dead(old->user_begin(), old->user_end());
		// Deleting one address computation can delete others in this list as well; their handles
		// then read as null and are skipped.
		for (WeakTrackingVH &user : dead)
			if (auto *instruction = dyn_cast_or_null<Instruction>(user))
				RecursivelyDeleteTriviallyDeadInstructions(instruction);
		// Constant-expression GEPs are not instructions, so the loop above passes them over and
		// the unused ones are cleared here.
		old->removeDeadConstantUsers();
		// Uses that survived the clean-up must move to the packed global, since a global still in
		// use cannot be erased.
		if (!old->use_empty())
			old->replaceAllUsesWith(ConstantExpr::getPointerCast(packed, old->getType()));
		if (old->hasName())
			packed->takeName(old);
		old->eraseFromParent();
	}
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	return preserved;
}
