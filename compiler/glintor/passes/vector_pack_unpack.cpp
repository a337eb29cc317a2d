/*
 * Aggregate splitting, word-sized vector accesses and bit-cast re-typing.
 * Memory is read and written in 32-bit words: a vector of 8- or 16-bit
 * elements is loaded as words and unpacked by shifts, and stored by
 * packing its elements into words. Two shortcuts use the hardware's
 * conversions: bytes or halves loaded only to become floats are unpacked
 * straight to floats, and floats converted to bytes or halves only to be
 * stored are packed straight from the floats.
 *
 * Vectors whose elements are not 8, 16 or 32 bits wide, and stores that
 * would write a whole word beyond the stored bytes, are left as they are.
 */
#include "passes/vector_pack_unpack.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "passes/preserved_analyses.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

namespace
{

const unsigned WORD_BITS = 32;
const unsigned WORD_BYTES = 4;
const unsigned WIDE_POINTER_SPACE = 33;
const size_t CONVERT_FLOAT_LENGTH = 13; /* "convert_float" */
const size_t CONVERT_LENGTH = 8;        /* "convert_" */

/* Gives every instruction made before `access` since `first` the access's
 * metadata. */
void CopyMetadataSince(Instruction *before, Instruction *access)
{
	Instruction *made = before != nullptr ? before->getNextNode() : &access->getParent()->front();
	for (; made != nullptr && made != access; made = made->getNextNode())
		CopyInstructionMetadata(access, made);
}

/* The element count and width of a vector or array of numbers, false for
 * anything else. */
bool ElementShape(Type *type, unsigned &count, Type *&element)
{
	if (auto *vector = dyn_cast<FixedVectorType>(type))
	{
		count = vector->getNumElements();
		element = vector->getElementType();
	}
	else if (auto *array = dyn_cast<ArrayType>(type))
	{
		count = static_cast<unsigned>(array->getNumElements());
		element = array->getElementType();
	}
	else
		return false;
	return element->isIntegerTy() || element->isFloatingPointTy();
}

/* 8, 16 or 32 bits: the widths a word holds whole elements of. */
bool IsWordElementWidth(unsigned bits)
{
	return bits == 8 || bits == 16 || bits == 32;
}

// Looks through cast instructions and constant-expression casts alike, since BitCastOperator
// matches both. UnpackVectorLoad strips the pointer first, so an address that began as a 32-bit
// integer pointer is used directly, with no new cast stacked on the old ones.
Value *StripBitCasts(Value *pointer)
{
	while (auto *cast = dyn_cast<BitCastOperator>(pointer))
		pointer = cast->getOperand(0);
	return pointer;
}

// The cast keeps the address space of the incoming pointer, because a bit-cast cannot change it. A
// pointer that already has the word type is returned as it is.
Value *WordPointer(IRBuilder<> &builder, Value *pointer)
{
	Type *word = PointerType::get(builder.getInt32Ty(), pointer->getType()->getPointerAddressSpace());
	return pointer->getType() == word ? pointer : builder.CreateBitCast(pointer, word, "UnPckPtr");
}

// The index counts words, not bytes: k = 2 gives the address 8 bytes past the start.
Value *WordAddress(IRBuilder<> &builder, Value *words, unsigned k)
{
	return k == 0 ? words : builder.CreateConstGEP1_32(builder.getInt32Ty(), words, k);
}

// Arrays and vectors need different extract instructions; PackVectorStore accepts both kinds and
// reaches their elements through here.
Value *GetElement(IRBuilder<> &builder, Value *aggregate, unsigned i, const Twine &name)
{
	if (aggregate->getType()->isArrayTy())
		return builder.CreateExtractValue(aggregate, {i}, name);
	return builder.CreateExtractElement(aggregate, builder.getInt32(i), name);
}

// The overload types go result first, operand second, for packing and unpacking alike. Callers
// test the declaration for null and then keep the ordinary integer path or leave the instruction
// untouched.
Function *ConversionIntrinsic(Module &module, bool pack, bool isSigned, Type *result, Type *operand)
{
	QluIntrinsic which = pack ? (isSigned ? QluIntrinsic::pack : QluIntrinsic::packu)
	                          : (isSigned ? QluIntrinsic::unpack : QluIntrinsic::unpacku);
	return GetQluIntrinsicDeclaration(module, which, {result, operand});
}

} // namespace

// Reads the operand type from the last letter of the mangled name: c and s are signed char and
// short, h and t their unsigned forms, i and j int and unsigned int. Half is mangled Dh, which
// also ends in h, so it has to be turned away before the switch or it would pass for unsigned
// char. isSigned is written only on the paths that recognise the letter.
bool ClassifyConvertToFloat(StringRef name, bool &isSigned)
{
	if (name.size() <= 12 || !name.startswith("convert_float") || name.endswith("Dh"))
		return false;
	switch (name.back())
	{
	case 'c':
	case 's':
		isSigned = true;
		return true;
	case 'h':
	case 't':
		isSigned = false;
		return true;
	// 32-bit integers count only when the name carries "_rte" somewhere after "convert_float";
	// without it the conversion is not recognised.
	case 'i':
	case 'j':
		isSigned = name.back() == 'i';
		return name.find("_rte", CONVERT_FLOAT_LENGTH) != StringRef::npos;
	default:
		return false;
	}
}

// Only declarations qualify: a function with a body defines its own behaviour, whatever its name.
// An indirect call has no called function and is refused as well.
static bool IsConvertToFloatCall(User *user, bool &isSigned)
{
	auto *call = dyn_cast<CallInst>(user);
	Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	return callee != nullptr && callee->isDeclaration() &&
	       ClassifyConvertToFloat(GetDemangledBaseName(callee->getName(), true), isSigned);
}

// Builds the vector from 32-bit loads placed in front of the load and moves the load's uses onto
// it. On true the old load is still in the block, without uses, and the caller has to erase it.
// The word loads are marked 4-byte aligned without a check here, so the caller must have
// established that alignment, as IsWordLoad does.
bool UnpackVectorLoad(LoadInst *load)
{
	auto *vector = dyn_cast<FixedVectorType>(load->getType());
	if (vector == nullptr)
		return false;
	Type *element = vector->getElementType();
	const unsigned bits = element->getScalarSizeInBits();
	if (!IsWordElementWidth(bits))
		return false;
	const unsigned count = vector->getNumElements();
	const unsigned perWord = WORD_BITS / bits;
	// Rounds the byte size up to whole words. Three 16-bit elements take 6 bytes, so (6 + 3) / 4 =
	// 2 words; three bytes take (3 + 3) / 4 = 1 word. The last word may therefore reach past the
	// elements.
	const unsigned words = (count * (bits / 8) + WORD_BYTES - 1) / WORD_BYTES;
	Module &module = *load->getModule();
	LLVMContext &context = load->getContext();
	// Taken before anything is built, so that CopyMetadataSince can later tell the new
	// instructions from those already in front of the load.
	Instruction *before = load->getPrevNode();
	IRBuilder<> builder(load);

	/* Conversions to float that take the whole vector. */
	SmallVector<CallInst *, 4> conversions;
	bool signedness = false;
	bool mixed = false;
	auto *floats = FixedVectorType::get(builder.getFloatTy(), count);
	if (element->isIntegerTy() && bits < WORD_BITS)
	{
		for (User *user : load->users())
		{
			bool isSigned = false;
			if (!IsConvertToFloatCall(user, isSigned))
				continue;
			auto *call = cast<CallInst>(user);
			if (call->getType() != floats)
			{
				// One conversion of another result type, or two that disagree on sign, give up the
				// shortcut for the whole load: a single unpack intrinsic with one signedness has
				// to serve them all. The conversions then stay and read the integers unpacked by
				// shifts.
				mixed = true;
				continue;
			}
			if (!conversions.empty() && isSigned != signedness)
				mixed = true;
			signedness = isSigned;
			conversions.push_back(call);
		}
	}
	if (mixed)
		conversions.clear();

	Value *wordPointer = WordPointer(builder, StripBitCasts(load->getPointerOperand()));
	Value *result = UndefValue::get(vector);
	if (!conversions.empty())
	{
		auto *unpacked = FixedVectorType::get(builder.getFloatTy(), perWord);
		auto *repacked = FixedVectorType::get(builder.getInt32Ty(), perWord);
		Function *unpack = ConversionIntrinsic(module, false, signedness, unpacked, builder.getInt32Ty());
		// The load may have users besides the conversions, and they still need integers. Those are
		// made by packing the unpacked floats back at 32 bits each and truncating to the element
		// width.
		Function *pack = ConversionIntrinsic(module, true, signedness, repacked, unpacked);
		if (unpack == nullptr || pack == nullptr)
			return false;
		Value *asFloats = UndefValue::get(floats);
		for (unsigned k = 0; k < words; ++k)
		{
			Value *word = builder.CreateAlignedLoad(builder.getInt32Ty(), WordAddress(builder, wordPointer, k),
			                                        Align(WORD_BYTES), load->isVolatile(), "RawLoad");
			Value *values = builder.CreateCall(unpack, {word, builder.getInt32(bits)}, "VectorUnpck");
			Value *integers = builder.CreateCall(pack, {values, builder.getInt32(WORD_BITS)}, "VectorPck");
			// The second condition drops the surplus of the last word. For three 16-bit elements,
			// word 0 fills elements 0 and 1, and word 1 fills only element 2, as 1 * 2 + 1 = 3 is
			// no longer below the count.
			for (unsigned i = 0; i < perWord && k * perWord + i < count; ++i)
			{
				const unsigned at = k * perWord + i;
				asFloats = builder.CreateInsertElement(asFloats, builder.CreateExtractElement(values, i), at);
				Value *integer = builder.CreateExtractElement(integers, i);
				if (integer->getType() != element)
					integer = builder.CreateTrunc(integer, element);
				result = builder.CreateInsertElement(result, integer, at);
			}
		}
		// These calls can be erased at once because the walk over the load's users is over and the
		// conversions are held in a list of their own.
		for (CallInst *call : conversions)
		{
			call->replaceAllUsesWith(asFloats);
			call->eraseFromParent();
		}
	}
	else
	{
		unsigned i = 0;
		for (unsigned k = 0; k < words; ++k)
		{
			Value *word = builder.CreateAlignedLoad(builder.getInt32Ty(), WordAddress(builder, wordPointer, k),
			                                        Align(WORD_BYTES), load->isVolatile(), "RawLoad");
			for (unsigned j = 0; j < perWord && i < count; ++j, ++i)
			{
				// Element j of a word sits j * bits above its lowest bit, so the lowest address is
				// the lowest part. From the word 0x04030201, byte 2 is 0x04030201 >> 16 = 0x0403,
				// truncated to 0x03.
				Value *part = j > 0 ? builder.CreateLShr(word, j * bits, "RawUnpack") : word;
				if (element->isHalfTy())
					part = builder.CreateTrunc(part, builder.getInt16Ty(), "VecUnpackI16ToHalf");
				Type *sameWidth = IntegerType::get(context, bits);
				if (part->getType() != sameWidth)
					part = builder.CreateTrunc(part, sameWidth);
				// Halves and floats are cut out as integers of the same width first, since shifts
				// and truncations to a bit count work on integers only; the bit-cast then gives
				// the bits their real type.
				if (sameWidth != element)
					part = builder.CreateBitCast(part, element, "VecUnpackData");
				result = builder.CreateInsertElement(result, part, i, "UnpackedResult");
			}
		}
	}
	CopyMetadataSince(before, load);
	load->replaceAllUsesWith(result);
	return true;
}

// Writes the value as 32-bit words in front of the store, trying the float shortcut, then the
// bit-cast shortcut, then packing element by element. On true the old store is still there and the
// caller must erase it, or the value would be written twice. False leaves the store in charge. As
// with loads, word alignment is the caller's duty; IsWordStore tests it.
bool PackVectorStore(StoreInst *store)
{
	Value *value = store->getValueOperand();
	unsigned count = 0;
	Type *element = nullptr;
	if (!ElementShape(value->getType(), count, element))
		return false;
	const unsigned bits = element->getPrimitiveSizeInBits();
	if (!IsWordElementWidth(bits))
		return false;
	const unsigned bytes = count * (bits / 8);
	// Three narrow elements are the one size accepted that does not fill its words: the tail is
	// written element by element below. Two bytes, or five 16-bit elements at 10 bytes, are
	// refused by the next test.
	const bool partialThree = count == 3 && bits < WORD_BITS;
	/* A whole word past the vector would overwrite its neighbour. */
	if (bytes % WORD_BYTES != 0 && !partialThree)
		return false;
	const unsigned perWord = WORD_BITS / bits;
	const unsigned words = (bytes + WORD_BYTES - 1) / WORD_BYTES;
	Module &module = *store->getModule();
	LLVMContext &context = store->getContext();
	Instruction *before = store->getPrevNode();
	IRBuilder<> builder(store);
	Value *wordPointer = WordPointer(builder, store->getPointerOperand());
	const bool isVolatile = store->isVolatile();
	auto storeWord = [&](Value *word, unsigned k)
	{ builder.CreateAlignedStore(word, WordAddress(builder, wordPointer, k), Align(WORD_BYTES), isVolatile); };

	/* Floats converted only to be stored: packed straight from them. */
	auto *call = dyn_cast<CallInst>(value);
	Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	// The single use matters: the shortcut bypasses the converted integers, which is worthwhile
	// only when nothing but this store reads them. The size test keeps out three-element vectors,
	// whose packed form would write past their end.
	if (callee != nullptr && callee->isDeclaration() && call->arg_size() > 0 && value->hasOneUse() &&
	    GetInnermostElementType(call->getArgOperand(0)->getType())->isFloatTy() &&
	    GetInnermostElementType(value->getType())->isIntegerTy() && bytes % WORD_BYTES == 0)
	{
		const StringRef base = GetDemangledBaseName(callee->getName(), false);
		// Names with "_rte" keep the conversion call and go through the general packing. Otherwise
		// the letter right after "convert_" decides the sign: the u of "convert_uchar4" selects
		// the unsigned pack.
		if (base.startswith("convert_") && base.find("_rte", CONVERT_LENGTH) == StringRef::npos)
		{
			const bool isUnsigned = base.size() > CONVERT_LENGTH && base[CONVERT_LENGTH] == 'u';
			// The intrinsic returns all the words at once, as a plain integer when there is one
			// and as a vector otherwise. Eight bytes give a vector of two words, which are then
			// extracted and stored separately.
			Type *result = words == 1 ? static_cast<Type *>(builder.getInt32Ty())
			                          : FixedVectorType::get(builder.getInt32Ty(), words);
			if (Function *pack =
			        ConversionIntrinsic(module, true, !isUnsigned, result, call->getArgOperand(0)->getType()))
			{
				Value *packed = builder.CreateCall(pack, {call->getArgOperand(0), builder.getInt32(bits)}, "VectorPck");
				if (words == 1)
					builder.CreateAlignedStore(packed, wordPointer, store->getAlign(), isVolatile);
				else
					for (unsigned k = 0; k < words; ++k)
						storeWord(builder.CreateExtractElement(packed, k, "PackExtract"), k);
				CopyMetadataSince(before, store);
				return true;
			}
		}
	}

	/* Words bit-cast to narrower elements: the words themselves. */
	if (auto *bitcast = dyn_cast<BitCastInst>(value);
	    bitcast != nullptr && bitcast->getSrcTy()->getScalarType()->isIntegerTy(WORD_BITS) && bytes % WORD_BYTES == 0)
	{
		// A bit-cast keeps the total size, so the source has exactly as many 32-bit elements as
		// there are words to store; a scalar source means one word. Packing the narrow elements
		// would only rebuild these same words.
		Value *source = bitcast->getOperand(0);
		for (unsigned k = 0; k < words; ++k)
			storeWord(source->getType()->isVectorTy() ? builder.CreateExtractElement(source, k, "PackExtract") : source,
			          k);
		CopyMetadataSince(before, store);
		return true;
	}

	Type *narrow = IntegerType::get(context, bits);
	Value *narrowPointer = nullptr;
	if (partialThree)
		narrowPointer = builder.CreateBitCast(store->getPointerOperand(),
		                                      PointerType::get(narrow, store->getPointerAddressSpace()), "UnPckPtr");
	unsigned i = 0;
	for (unsigned k = 0; k < words; ++k)
	{
		// Decides which word of a three-element vector is written piecewise. With bytes it is word
		// 0, so all three become byte stores. With 16-bit elements word 0 is full and stored
		// whole, and only word 1, holding element 2, becomes a 16-bit store. The index i carries
		// on from the full word, so the loop starts at the right element.
		const bool partial = partialThree && (bits == 8 || k == 1);
		if (partial)
		{
			for (; i < count; ++i)
			{
				Value *part = GetElement(builder, value, i, "PackExtract");
				if (part->getType()->isHalfTy())
					part = builder.CreateBitCast(part, builder.getInt16Ty(), "ftoi");
				part = builder.CreateZExtOrBitCast(part, narrow, "PackZExt");
				part = builder.CreateOr(part, ConstantInt::get(narrow, 0), "Pack");
				builder.CreateAlignedStore(part, builder.CreateConstGEP1_32(narrow, narrowPointer, i), Align(bits / 8),
				                           isVolatile);
			}
			break;
		}
		// Puts element j at bit j * bits. The bytes 1, 2, 3, 4 become 1 | 2 << 8 | 3 << 16 | 4 <<
		// 24 = 0x04030201, the order in which UnpackVectorLoad takes a word apart. Zero extension
		// is needed because the sign bits of a negative element would otherwise overwrite the
		// elements above it.
		Value *accumulator = builder.getInt32(0);
		for (unsigned j = 0; j < perWord && i < count; ++j, ++i)
		{
			Value *part = GetElement(builder, value, i, "PackExtract");
			if (!part->getType()->isIntegerTy())
				part = builder.CreateBitCast(part, IntegerType::get(context, bits), "ftoi");
			part = builder.CreateZExtOrBitCast(part, builder.getInt32Ty(), "PackZExt");
			if (j > 0)
				part = builder.CreateShl(part, j * bits, "PackShr");
			accumulator = builder.CreateOr(accumulator, part, "Pack");
		}
		storeWord(accumulator, k);
	}
	CopyMetadataSince(before, store);
	return true;
}

// Loads each member through its own address and inserts it into an aggregate that starts
// undefined. Struct members are followed recursively; an array member is loaded whole, and
// SplitAggregates meets it again in its next scan. Everything is built in front of the original
// load, which the caller replaces and erases.
Value *ExplodeAggregateLoad(Type *type, Value *pointer, bool isVolatile, LoadInst *load)
{
	IRBuilder<> builder(load);
	const unsigned count =
		type->isStructTy() ? type->getStructNumElements() : static_cast<unsigned>(type->getArrayNumElements());
	Value *result = UndefValue::get(type);
	for (unsigned i = 0; i < count; ++i)
	{
		Value *address = builder.CreateConstGEP2_32(type, pointer, 0, i, "ExplodeLdPtr");
		Type *element = type->isStructTy() ? type->getStructElementType(i) : type->getArrayElementType();
		Value *part = element->isStructTy() ? ExplodeAggregateLoad(element, address, isVolatile, load)
		                                    : builder.CreateLoad(element, address, isVolatile);
		auto *insert = cast<Instruction>(builder.CreateInsertValue(result, part, {i}));
		CopyInstructionMetadata(load, insert);
		result = insert;
	}
	return result;
}

// The counterpart for stores: members are extracted from the value and stored one by one, structs
// recursively. An array member becomes one array store, left for the later scans of
// SplitAggregates.
void ExpandAggregateStore(Value *value, Value *pointer, bool isVolatile, StoreInst *store)
{
	IRBuilder<> builder(store);
	Type *type = value->getType();
	const unsigned count =
		type->isStructTy() ? type->getStructNumElements() : static_cast<unsigned>(type->getArrayNumElements());
	for (unsigned i = 0; i < count; ++i)
	{
		Value *address = builder.CreateConstGEP2_32(type, pointer, 0, i, "ExpandStPtr");
		Value *member = builder.CreateExtractValue(value, {i}, "ExpandStData");
		if (member->getType()->isStructTy())
			ExpandAggregateStore(member, address, isVolatile, store);
		else
			CopyInstructionMetadata(store, builder.CreateStore(member, address, isVolatile));
	}
}

namespace
{

// Opaque structs have no known members to split into. Arrays qualify here only when their elements
// are structs; arrays of small numbers are left to IsNarrowElementArray.
bool IsSplitAggregate(Type *type)
{
	if (auto *structType = dyn_cast<StructType>(type))
		return !structType->isOpaque();
	auto *array = dyn_cast<ArrayType>(type);
	return array != nullptr && array->getElementType()->isStructTy() &&
	       !cast<StructType>(array->getElementType())->isOpaque();
}

// The primitive size is 0 for structs, arrays and pointers, so arrays of those count as narrow
// too, while an array of 32-bit integers does not. A nested array such as [2 x [4 x i8]] is thus
// opened one level per round: first into two [4 x i8] accesses, then into bytes.
bool IsNarrowElementArray(Type *type)
{
	auto *array = dyn_cast<ArrayType>(type);
	return array != nullptr && array->getElementType()->getPrimitiveSizeInBits() < WORD_BITS &&
	       (!array->getElementType()->isStructTy() || !cast<StructType>(array->getElementType())->isOpaque());
}

// Rewrites one function block by block. The source kind and the pointer cache are set up once in
// the constructor and serve the whole function.
class VectorPackUnpack
{
  public:
	VectorPackUnpack(Function &function) : function(function), layout(function.getParent()->getDataLayout())
	{
		kind = GetModuleSourceKind(*function.getParent());
		pointers.InitForBaseQueries(*function.getParent(), kind);
	}

	bool Run();

  private:
	bool SplitAggregates(BasicBlock &block);
	bool UnpackConversions(BasicBlock &block);
	bool WordAccesses(BasicBlock &block);
	bool RetypeBitCasts(BasicBlock &block);
	bool IsWordLoad(LoadInst &load);
	bool IsWordStore(StoreInst &store);

	Function &function;
	const DataLayout &layout;
	uint32_t kind = API_KIND_NONE;
	PointerInfoCache pointers;
};

// Repeats until a round finds nothing to split, because splitting one level can expose aggregates
// a level down. Accesses are gathered first and rewritten afterwards, so no scan runs over a block
// while it changes.
bool VectorPackUnpack::SplitAggregates(BasicBlock &block)
{
	// Struct loads, and loads of struct arrays in the first half, are split only for these two
	// kinds. Stores, and the narrow arrays of the second half, are split whatever the kind.
	const bool splitLoads = kind == API_KIND_GLSL || kind == API_KIND_SPIRV;
	bool changed = false;
	for (bool again = true; again;)
	{
		again = false;
		{
			SmallVector<LoadInst *, 5> loads;
			SmallVector<StoreInst *, 5> stores;
			for (Instruction &instruction : block)
			{
				if (auto *load = dyn_cast<LoadInst>(&instruction);
				    splitLoads && load != nullptr && IsSplitAggregate(load->getType()))
					loads.push_back(load);
				else if (auto *store = dyn_cast<StoreInst>(&instruction);
				         store != nullptr && IsSplitAggregate(store->getValueOperand()->getType()))
					stores.push_back(store);
			}
			// Each half keeps its queue in a scope of its own. The split accesses must be gone
			// before the next scan, since one still in the block would be collected again and the
			// loop would not end.
			InstructionEraseQueue queue(loads.size() + stores.size());
			for (auto it = loads.rbegin(); it != loads.rend(); ++it)
			{
				LoadInst *load = *it;
				load->replaceAllUsesWith(
					ExplodeAggregateLoad(load->getType(), load->getPointerOperand(), load->isVolatile(), load));
				queue.Add(load);
			}
			for (auto it = stores.rbegin(); it != stores.rend(); ++it)
			{
				StoreInst *store = *it;
				ExpandAggregateStore(store->getValueOperand(), store->getPointerOperand(), store->isVolatile(), store);
				queue.Add(store);
			}
			again |= queue.Size() != 0;
		}
		{
			SmallVector<LoadInst *, 5> loads;
			SmallVector<StoreInst *, 5> stores;
			for (Instruction &instruction : block)
			{
				if (auto *load = dyn_cast<LoadInst>(&instruction);
				    load != nullptr && IsNarrowElementArray(load->getType()))
					loads.push_back(load);
				else if (auto *store = dyn_cast<StoreInst>(&instruction);
				         store != nullptr && IsNarrowElementArray(store->getValueOperand()->getType()))
					stores.push_back(store);
			}
			InstructionEraseQueue queue(loads.size() + stores.size());
			for (auto it = loads.rbegin(); it != loads.rend(); ++it)
			{
				LoadInst *load = *it;
				IRBuilder<> builder(load);
				auto *array = cast<ArrayType>(load->getType());
				Value *result = UndefValue::get(array);
				for (unsigned i = 0; i < array->getNumElements(); ++i)
				{
					Value *address =
						builder.CreateConstGEP2_32(array, load->getPointerOperand(), 0, i, "ExplodeArrayLdPtr");
					// The alignment given is the ABI alignment of the element type, not that of
					// the array access being replaced.
					Value *element =
						builder.CreateAlignedLoad(array->getElementType(), address,
					                              layout.getABITypeAlign(array->getElementType()), load->isVolatile());
					auto *insert =
						cast<Instruction>(builder.CreateInsertValue(result, element, {i}, "InsertArrayLdData"));
					CopyInstructionMetadata(load, insert);
					result = insert;
				}
				load->replaceAllUsesWith(result);
				queue.Add(load);
			}
			for (auto it = stores.rbegin(); it != stores.rend(); ++it)
			{
				StoreInst *store = *it;
				IRBuilder<> builder(store);
				auto *array = cast<ArrayType>(store->getValueOperand()->getType());
				for (unsigned i = 0; i < array->getNumElements(); ++i)
				{
					Value *address =
						builder.CreateConstGEP2_32(array, store->getPointerOperand(), 0, i, "ExpandArrayStPtr");
					Value *element = builder.CreateExtractValue(store->getValueOperand(), {i}, "ExpandArrayStData");
					CopyInstructionMetadata(store, builder.CreateStore(element, address, store->isVolatile()));
				}
				queue.Add(store);
			}
			again |= queue.Size() != 0;
		}
		changed |= again;
	}
	return changed;
}

// Finds 32-bit words bit-cast to bytes or 16-bit integers whose only use is a conversion to float,
// and unpacks the words straight to floats. The single use lets the bit-cast be removed along with
// the call.
bool VectorPackUnpack::UnpackConversions(BasicBlock &block)
{
	SmallVector<std::pair<BitCastInst *, CallInst *>, 5> pairs;
	SmallVector<bool, 5> signs;
	for (Instruction &instruction : block)
	{
		auto *bitcast = dyn_cast<BitCastInst>(&instruction);
		if (bitcast == nullptr || !bitcast->hasOneUse() ||
		    !bitcast->getSrcTy()->getScalarType()->isIntegerTy(WORD_BITS))
			continue;
		auto *vector = dyn_cast<FixedVectorType>(bitcast->getDestTy());
		if (vector == nullptr ||
		    !(vector->getElementType()->isIntegerTy(8) || vector->getElementType()->isIntegerTy(16)))
			continue;
		bool isSigned = false;
		User *user = *bitcast->user_begin();
		if (!IsConvertToFloatCall(user, isSigned) ||
		    user->getType() != FixedVectorType::get(Type::getFloatTy(block.getContext()), vector->getNumElements()))
			continue;
		pairs.emplace_back(bitcast, cast<CallInst>(user));
		signs.push_back(isSigned);
	}
	if (pairs.empty())
		return false;
	InstructionEraseQueue queue(pairs.size() * 2);
	Module &module = *block.getModule();
	for (size_t p = pairs.size(); p-- > 0;)
	{
		BitCastInst *bitcast = pairs[p].first;
		CallInst *call = pairs[p].second;
		const unsigned width = bitcast->getDestTy()->getScalarSizeInBits();
		const unsigned perWord = WORD_BITS / width;
		IRBuilder<> builder(call);
		auto *unpacked = FixedVectorType::get(builder.getFloatTy(), perWord);
		Function *unpack = ConversionIntrinsic(module, false, signs[p], unpacked, builder.getInt32Ty());
		if (unpack == nullptr)
			continue;
		Instruction *before = call->getPrevNode();
		Value *source = bitcast->getOperand(0);
		Value *result = nullptr;
		if (!source->getType()->isVectorTy())
			result = builder.CreateCall(unpack, {source, builder.getInt32(width)}, "VectorUnpck");
		else
		{
			const unsigned words = cast<FixedVectorType>(source->getType())->getNumElements();
			result = UndefValue::get(call->getType());
			for (unsigned d = 0; d < words; ++d)
			{
				Value *word = builder.CreateExtractElement(source, builder.getInt32(d));
				Value *values = builder.CreateCall(unpack, {word, builder.getInt32(width)}, "VectorUnpck");
				// No bound on the element count is needed, as the bit-cast guarantees that words
				// times perWord equals it. For two words cast to four 16-bit elements, element e
				// of word d lands at d * 2 + e, filling 0 to 3.
				for (unsigned e = 0; e < perWord; ++e)
					result =
						builder.CreateInsertElement(result, builder.CreateExtractElement(values, e), d * perWord + e);
			}
		}
		CopyMetadataSince(before, call);
		call->replaceAllUsesWith(result);
		// The call goes into the queue ahead of the bit-cast because it is the bit-cast's user.
		queue.Add(call);
		queue.Add(bitcast);
	}
	return queue.Size() != 0;
}

// Decides whether a vector load may be replaced by aligned word loads. Volatile and atomic loads
// are refused, as are 64-bit elements and loads not known to be word aligned. UnpackVectorLoad can
// still decline for other element widths.
bool VectorPackUnpack::IsWordLoad(LoadInst &load)
{
	auto *vector = dyn_cast<FixedVectorType>(load.getType());
	if (!load.isSimple() || vector == nullptr || load.getAlign().value() < WORD_BYTES)
		return false;
	Type *element = vector->getElementType();
	if (!(element->isIntegerTy() || element->isFloatingPointTy()) || element->getPrimitiveSizeInBits() == 64)
		return false;
	const unsigned space = load.getPointerAddressSpace();
	bool spaceFits = space == QLU_AS_GLOBAL || space == QLU_AS_LOCAL || space == WIDE_POINTER_SPACE;
	// A load from the constant space qualifies only if its base object can be found and the
	// pointer cache reports it as address-only.
	if (space == QLU_AS_CONSTANT)
	{
		Value *base = pointers.GetPointerBaseObject(load.getPointerOperand());
		spaceFits = base != nullptr && pointers.IsAddressOnlyObject(base);
	}
	if (!spaceFits)
		return false;
	// The load's own alignment has passed already; this looks at the type's. A vector type aligned
	// below a word is accepted for GLSL and SPIR-V alone, and not with two elements.
	if (layout.getABITypeAlign(vector).value() >= WORD_BYTES)
		return true;
	return (kind == API_KIND_GLSL || kind == API_KIND_SPIRV) && vector->getNumElements() != 2;
}

// Stricter than the load test: the constant space is not accepted and the type's own alignment
// must reach a word for each source kind. Arrays of numbers are taken as well as vectors.
bool VectorPackUnpack::IsWordStore(StoreInst &store)
{
	const unsigned space = store.getPointerAddressSpace();
	unsigned count = 0;
	Type *element = nullptr;
	Type *type = store.getValueOperand()->getType();
	return store.isSimple() && (space == QLU_AS_GLOBAL || space == QLU_AS_LOCAL || space == WIDE_POINTER_SPACE) &&
	       (type->isVectorTy() || type->isArrayTy()) && ElementShape(type, count, element) &&
	       element->getPrimitiveSizeInBits() != 64 && layout.getABITypeAlign(type).value() >= WORD_BYTES &&
	       store.getAlign().value() >= WORD_BYTES;
}

bool VectorPackUnpack::WordAccesses(BasicBlock &block)
{
	SmallVector<LoadInst *, 5> loads;
	SmallVector<StoreInst *, 5> stores;
	for (Instruction &instruction : block)
	{
		if (auto *load = dyn_cast<LoadInst>(&instruction); load != nullptr && IsWordLoad(*load))
			loads.push_back(load);
		else if (auto *store = dyn_cast<StoreInst>(&instruction); store != nullptr && IsWordStore(*store))
			stores.push_back(store);
	}
	InstructionEraseQueue queue(loads.size() + stores.size());
	for (LoadInst *load : loads)
		if (UnpackVectorLoad(load))
			queue.Add(load);
	// Loads come first, so a store of a vector loaded here already has the rebuilt value as its
	// operand when PackVectorStore reads it.
	for (StoreInst *store : stores)
		if (PackVectorStore(store))
			queue.Add(store);
	return queue.Size() != 0;
}

// Replaces bit-casts between different element widths with shifts, truncations and extensions.
// Casts of equal width, such as i32 to float, stay, as do those with 64-bit elements or widths
// that do not divide evenly. Vectors of pointers report width 0 and are skipped by the same test.
bool VectorPackUnpack::RetypeBitCasts(BasicBlock &block)
{
	SmallVector<BitCastInst *, 5> casts;
	for (Instruction &instruction : block)
	{
		auto *bitcast = dyn_cast<BitCastInst>(&instruction);
		if (bitcast == nullptr || bitcast->getType()->isPointerTy() || bitcast->getSrcTy()->isPointerTy())
			continue;
		const unsigned s = bitcast->getSrcTy()->getScalarSizeInBits();
		const unsigned d = bitcast->getDestTy()->getScalarSizeInBits();
		if (s == d || s == 64 || d == 64 || s == 0 || d == 0 || (d > s ? d % s : s % d) != 0)
			continue;
		if (isa<ScalableVectorType>(bitcast->getSrcTy()) || isa<ScalableVectorType>(bitcast->getDestTy()))
			continue;
		casts.push_back(bitcast);
	}
	if (casts.empty())
		return false;
	InstructionEraseQueue queue(casts.size());
	for (auto it = casts.rbegin(); it != casts.rend(); ++it)
	{
		BitCastInst *bitcast = *it;
		IRBuilder<> builder(bitcast);
		Value *source = bitcast->getOperand(0);
		Type *result = bitcast->getDestTy();
		const unsigned s = source->getType()->getScalarSizeInBits();
		const unsigned d = result->getScalarSizeInBits();
		Type *resultElement = result->getScalarType();
		IntegerType *wide = builder.getIntNTy(std::max(s, d));
		// Returns the source element as an integer of its own width, so the shifts and extensions
		// that follow also work for halves and floats. A scalar source ignores the index.
		auto sourceElement = [&](unsigned index) -> Value *
		{
			Value *part = source->getType()->isVectorTy() ? builder.CreateExtractElement(source, index) : source;
			if (!part->getType()->isIntegerTy())
				part = builder.CreateBitCast(part, builder.getIntNTy(s));
			return part;
		};
		Value *value = UndefValue::get(result);
		if (d > s)
		{
			// Narrow to wide: result j gathers r source elements starting at j * r. For <8 x i8>
			// to <2 x i32>, r = 4, so result 1 takes elements 4 to 7, shifted by 0, 8, 16 and 24
			// bits.
			const unsigned r = d / s;
			const unsigned m = result->isVectorTy() ? cast<FixedVectorType>(result)->getNumElements() : 1;
			for (unsigned j = 0; j < m; ++j)
			{
				Value *accumulator = ConstantInt::get(wide, 0);
				for (unsigned t = 0; t < r; ++t)
				{
					Value *part = builder.CreateZExt(sourceElement(j * r + t), wide);
					if (t > 0)
						part = builder.CreateShl(part, t * s);
					accumulator = builder.CreateOr(accumulator, part);
				}
				if (!resultElement->isIntegerTy())
					accumulator = builder.CreateBitCast(accumulator, resultElement);
				value = result->isVectorTy() ? builder.CreateInsertElement(value, accumulator, j) : accumulator;
			}
		}
		else
		{
			// Wide to narrow: source element i is cut into r pieces, lowest bits first, at i * r +
			// t. For <2 x i32> to <4 x i16>, the upper half of element 1 goes to 1 * 2 + 1 = 3.
			// The result is a vector here, since its elements are narrower than a single source
			// element.
			const unsigned r = s / d;
			const unsigned n =
				source->getType()->isVectorTy() ? cast<FixedVectorType>(source->getType())->getNumElements() : 1;
			for (unsigned i = 0; i < n; ++i)
			{
				Value *whole = sourceElement(i);
				for (unsigned t = 0; t < r; ++t)
				{
					Value *part = t > 0 ? builder.CreateLShr(whole, t * d) : whole;
					part = builder.CreateTrunc(part, builder.getIntNTy(d));
					if (!resultElement->isIntegerTy())
						part = builder.CreateBitCast(part, resultElement);
					value = builder.CreateInsertElement(value, part, i * r + t);
				}
			}
		}
		bitcast->replaceAllUsesWith(value);
		queue.Add(bitcast);
	}
	return true;
}

// The order of the steps matters. Splitting comes first so the later steps see the accesses it
// leaves. RetypeBitCasts comes last because UnpackConversions and PackVectorStore both look for
// bit-casts from 32-bit words, which it would already have turned into shifts. The steps change
// instructions only, never the list of blocks being walked.
bool VectorPackUnpack::Run()
{
	bool changed = false;
	for (BasicBlock &block : function)
	{
		changed |= SplitAggregates(block);
		changed |= UnpackConversions(block);
		changed |= WordAccesses(block);
		changed |= RetypeBitCasts(block);
	}
	return changed;
}

} // namespace

// Modules of another source kind, and functions without a body, are left alone with all analyses
// kept. Otherwise the preserved set depends on whether Run reports a change.
PreservedAnalyses VectorPackUnpackPass::run(Function &function, FunctionAnalysisManager &)
{
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	const uint32_t kind = GetModuleSourceKind(*function.getParent());
	if (kind != API_KIND_OPENCL && kind != API_KIND_GLSL && kind != API_KIND_SPIRV)
		return PreservedAnalyses::all();
	return PreservedAfterInstructionRewrite(VectorPackUnpack(function).Run());
}
