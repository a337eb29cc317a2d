/*
 * ImageSupportPass. An arrayed image read addresses its layer with one
 * coordinate component, which the hardware does not clamp when the sampler
 * does not: the layer is clamped to [0, array size - 1] with the image's
 * array-size query unless the sampler is a constant that clamps or does no
 * addressing. Normalised float coordinates are left alone, as the layer is
 * never normalised but its scale is unknown here. Sampler-less reads become
 * reads with the default sampler (unnormalised, no addressing, nearest).
 * Samplers reach this pass as i32 values; a pointer-typed sampler is left
 * alone.
 */
#include "passes/image_support.h"

#include <map>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/pass_support.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

namespace
{

const char READ_IMAGE[] = "read_image";
const size_t READ_IMAGE_MIN_LENGTH = 10;
const unsigned SAMPLERLESS_READ_PARAMETERS = 2;

/* "opencl.image1d_array_ro_t": the dimension digit, then "d_array_". */
const size_t IMAGE_DIMENSION_OFFSET = 12;
// "opencl." takes 7 characters and "image" 5, which puts the digit at 12 and the tag at 13. The
// minimum length is 13 plus the tag's 8, so a name that passes it holds a whole tag.
const size_t IMAGE_ARRAY_TAG_OFFSET = 13;
const char IMAGE_ARRAY_TAG[] = "d_array_";
const size_t ARRAYED_IMAGE_NAME_MIN_LENGTH = 21;

/* The sampler word: bit 0 normalised coordinates, bits 1 to 3 addressing. */
const uint64_t SAMPLER_NORMALISED_COORDINATES = 0x1;
// Example: word 20 gives (20 >> 1) & 7 = 2, clamp to edge; the default 16 gives (16 >> 1) & 7 = 0,
// no addressing.
const unsigned SAMPLER_ADDRESSING_SHIFT = 1;
const uint64_t SAMPLER_ADDRESSING_MASK = 0x7;
const uint64_t SAMPLER_ADDRESS_NONE = 0;
const uint64_t SAMPLER_ADDRESS_CLAMP_TO_EDGE = 2;
/* Unnormalised coordinates, no addressing, nearest filtering. */
const uint64_t DEFAULT_SAMPLER = 16;

// These positions hold for reads that take a sampler. In a read without one the coordinate sits at
// index 1.
const unsigned IMAGE_ARGUMENT = 0;
const unsigned SAMPLER_ARGUMENT = 1;
const unsigned COORDINATE_ARGUMENT = 2;

/* The layer's coordinate component of an arrayed image type, or 0 when the
 * type is not one. */
unsigned GetArrayLayerIndex(Type *imageType)
{
	auto *pointer = dyn_cast<PointerType>(imageType);
	auto *image = pointer != nullptr ? dyn_cast<StructType>(pointer->getPointerElementType()) : nullptr;
	// A literal struct has no name to ask for, so it is turned away before getName.
	if (image == nullptr || !image->hasName())
		return 0;
	StringRef name = image->getName();
	if (name.size() < ARRAYED_IMAGE_NAME_MIN_LENGTH ||
	    name.substr(IMAGE_ARRAY_TAG_OFFSET, sizeof(IMAGE_ARRAY_TAG) - 1) != IMAGE_ARRAY_TAG)
		return 0;
	// The digit is also the index: a 1D array is addressed as (x, layer), a 2D array as (x, y,
	// layer). Component 0 is x in both, which leaves 0 free to mean "not arrayed".
	const char digit = name[IMAGE_DIMENSION_OFFSET];
	return digit == '1' || digit == '2' ? unsigned(digit - '0') : 0;
}

/* Value conversions between the coordinate's, the layer's and the query's
 * types. */
Value *Convert(IRBuilder<> &builder, Value *value, Type *type)
{
	Type *from = value->getType();
	if (from == type)
		return value;
	if (from->isIntegerTy() && type->isFloatingPointTy())
		return builder.CreateSIToFP(value, type);
	if (from->isFloatingPointTy() && type->isIntegerTy())
		return builder.CreateFPToSI(value, type);
	if (from->isFloatingPointTy() && type->isFloatingPointTy())
		return builder.CreateFPCast(value, type);
	// Only the width is left to settle between two integer types. Widening fills with zeros, so a
	// narrow value counts as unsigned: i16 0xFFFF becomes 65535.
	if (type->getPrimitiveSizeInBits() < from->getPrimitiveSizeInBits())
		return builder.CreateTruncOrBitCast(value, type);
	return builder.CreateZExtOrBitCast(value, type);
}

// Holds what the two rewrites share during one run: the module, the types and the queries found so
// far. Clamping edits a read in place, while adding a sampler needs a new call and queues the old
// one for replacement.
class ImageReadRewriter
{
  public:
	explicit ImageReadRewriter(Module &module)
		: module(module), context(module.getContext()), int32(Type::getInt32Ty(context)),
		  float32(Type::getFloatTy(context)), indexType(module.getDataLayout().getIntPtrType(context, 0))
	{
	}

	void ClampLayers(Function &read, unsigned layerIndex);
	void AddDefaultSampler(Function &read, ValueReplacementList &replacements);

  private:
	void ClampLayer(CallInst &call, unsigned layerIndex);
	Function *GetArraySizeQuery(Type *imageType);

	// The constructor initialises in declaration order, and the types are built from the context,
	// so module and context must stay ahead of them.
	Module &module;
	LLVMContext &context;
	Type *int32;
	Type *float32;
	Type *indexType;
	std::map<Type *, Function *> arraySizeQueries;
};

Function *ImageReadRewriter::GetArraySizeQuery(Type *imageType)
{
	// The reference points into the map, so storing through it fills the cache. A null result
	// looks like a new entry and is asked for again at the next call.
	Function *&query = arraySizeQueries[imageType];
	if (query == nullptr)
		query = GetImageArraySizeFunction(module, imageType);
	return query;
}

void ImageReadRewriter::ClampLayers(Function &read, unsigned layerIndex)
{
	SmallVector<CallInst *, 8> calls;
	for (Use &use : read.uses())
	{
		auto *call = dyn_cast<CallInst>(use.getUser());
		// A use that merely passes the function as an argument is no read. The count guarantees
		// that ClampLayer can fetch operand 2.
		if (call != nullptr && call->isCallee(&use) && call->arg_size() > COORDINATE_ARGUMENT)
			calls.push_back(call);
	}
	for (CallInst *call : calls)
		ClampLayer(*call, layerIndex);
}

// Computes max(min(layer, size - 1), 0) ahead of the read and puts it back into the coordinate.
// With 6 layers, layer 9 becomes 5 and layer -2 becomes 0.
void ImageReadRewriter::ClampLayer(CallInst &call, unsigned layerIndex)
{
	Value *sampler = call.getArgOperand(SAMPLER_ARGUMENT);
	Value *coordinate = call.getArgOperand(COORDINATE_ARGUMENT);
	auto *coordinateType = dyn_cast<FixedVectorType>(coordinate->getType());
	if (!sampler->getType()->isIntegerTy() || coordinateType == nullptr ||
	    layerIndex >= coordinateType->getNumElements())
		return;
	// A sampler known only at run time gives no constant here and goes on to the clamp.
	auto *constantSampler = dyn_cast<ConstantInt>(sampler);
	if (constantSampler != nullptr)
	{
		const uint64_t addressing =
			(constantSampler->getZExtValue() >> SAMPLER_ADDRESSING_SHIFT) & SAMPLER_ADDRESSING_MASK;
		if (addressing == SAMPLER_ADDRESS_NONE || addressing == SAMPLER_ADDRESS_CLAMP_TO_EDGE)
			return;
	}
	Function *query = GetArraySizeQuery(call.getArgOperand(IMAGE_ARGUMENT)->getType());
	if (query == nullptr)
		return;

	IRBuilder<> builder(&call);
	Value *size = builder.CreateCall(query, {call.getArgOperand(IMAGE_ARGUMENT)}, "arraySize");
	// An image that reports 0 layers gives -1 here.
	Value *last = builder.CreateSub(Convert(builder, size, int32), ConstantInt::get(int32, 1));
	Constant *index = ConstantInt::get(indexType, layerIndex);
	Value *layer = builder.CreateExtractElement(coordinate, index);
	Value *clampZero = nullptr;
	if (layer->getType()->isFloatingPointTy())
	{
		// Example: constant sampler 3 has addressing 1, so it passes the test above, but its bit 0
		// keeps a float layer unclamped.
		if (constantSampler != nullptr && (constantSampler->getZExtValue() & SAMPLER_NORMALISED_COORDINATES) != 0)
			return;
		Value *lastFloat = Convert(builder, last, float32);
		Value *layerFloat = Convert(builder, layer, float32);
		// The minimum comes first so that the lower bound wins: with last at -1 the result is
		// still 0. minnum returns its other operand for a quiet NaN, so a NaN layer becomes the
		// last layer.
		Value *clampMin = builder.CreateBinaryIntrinsic(Intrinsic::minnum, layerFloat, lastFloat, nullptr, "clampMin");
		clampZero = builder.CreateBinaryIntrinsic(Intrinsic::maxnum, clampMin, ConstantFP::get(float32, 0.0), nullptr,
		                                          "clampZero");
	}
	else
	{
		Function *min = GetQluIntrinsicDeclaration(module, QluIntrinsic::min, {int32});
		Function *max = GetQluIntrinsicDeclaration(module, QluIntrinsic::max, {int32});
		if (min == nullptr || max == nullptr)
			return;
		Value *clampMin = builder.CreateCall(min, {Convert(builder, layer, int32), last}, "clampMin");
		clampZero = builder.CreateCall(max, {clampMin, ConstantInt::get(int32, 0)}, "clampZero");
	}
	// Only the layer component changes, converted back to the vector's element type: (x, y, 9, w)
	// becomes (x, y, 5, w) with 6 layers.
	Value *clamped = builder.CreateInsertElement(
		coordinate, Convert(builder, clampZero, coordinateType->getElementType()), index, "clamped");
	// Other users of the original coordinate vector still see the unclamped value.
	call.setArgOperand(COORDINATE_ARGUMENT, clamped);
}

// Old calls are only queued here. Erasing one at this point would change the use list being
// walked, so the caller applies the queue afterwards.
void ImageReadRewriter::AddDefaultSampler(Function &read, ValueReplacementList &replacements)
{
	MangledNameInfo name;
	ParseMangledName(name, &read);
	for (Use &use : read.uses())
	{
		auto *call = dyn_cast<CallInst>(use.getUser());
		if (call == nullptr || !call->isCallee(&use) || call->arg_size() != SAMPLERLESS_READ_PARAMETERS)
			continue;
		SmallVector<Value *, 4> arguments{call->getArgOperand(IMAGE_ARGUMENT),
		                                  ConstantInt::get(int32, DEFAULT_SAMPLER)};
		// Starts at 1, the coordinate of the old call, so (image, coordinate) becomes (image, 16,
		// coordinate).
		for (unsigned i = SAMPLER_ARGUMENT; i < call->arg_size(); ++i)
			arguments.push_back(call->getArgOperand(i));
		SmallVector<MangledParameter, 4> parameters;
		// The overload is looked up by the new argument types under the old base name, so the i32
		// sampler becomes part of its signature.
		for (Value *argument : arguments)
			parameters.push_back({argument->getType(), false});
		Function *sampled =
			GetOrDeclareBuiltinFunction(&module, name.baseName.data(), name.baseName.size(), parameters.data(),
		                                parameters.size(), read.getReturnType(), read.getAttributes());
		CallInst *replacement = CallInst::Create(sampled, arguments, "", call);
		// The call is created without a builder, so its source location has to be copied by hand.
		replacement->setDebugLoc(call->getDebugLoc());
		replacements.Add(call, replacement);
	}
}

} // namespace

PreservedAnalyses ImageSupportPass::run(Module &module, ModuleAnalysisManager &)
{
	// Reads are gathered before any rewriting, because the rewrites can declare new functions in
	// the module being walked.
	SmallVector<Function *, 4> samplerlessReads;
	SmallVector<std::pair<Function *, unsigned>, 4> arrayedReads;
	for (Function &function : module)
	{
		if (!function.isDeclaration())
			continue;
		MangledNameInfo name;
		ParseMangledName(name, &function);
		if (name.baseName.size() < READ_IMAGE_MIN_LENGTH || !name.baseName.startswith(READ_IMAGE))
			continue;
		// An arrayed read without a sampler lands here too and gets no clamp: its default sampler
		// does no addressing, which ClampLayer would skip anyway.
		if (function.arg_size() == SAMPLERLESS_READ_PARAMETERS)
			samplerlessReads.push_back(&function);
		else if (function.arg_size() > COORDINATE_ARGUMENT)
		{
			const unsigned layerIndex = GetArrayLayerIndex(function.getArg(IMAGE_ARGUMENT)->getType());
			if (layerIndex != 0)
				arrayedReads.emplace_back(&function, layerIndex);
		}
	}
	if (samplerlessReads.empty() && arrayedReads.empty())
		return PreservedAnalyses::all();

	// One rewriter serves all reads, so reads of the same image type share one array-size query.
	ImageReadRewriter rewriter(module);
	for (auto &[read, layerIndex] : arrayedReads)
		rewriter.ClampLayers(*read, layerIndex);
	{
		/* The old calls have side effects as far as LLVM knows: erased
		 * explicitly. */
		ValueReplacementList replacements(0, true);
		for (Function *read : samplerlessReads)
			rewriter.AddDefaultSampler(*read, replacements);
		// Runs once all use lists have been walked.
		ApplyValueReplacements(replacements);
	}
	// The rewrites add and replace instructions inside existing blocks and touch no branch, so
	// analyses of the control flow stay valid; others are not kept.
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	return preserved;
}
