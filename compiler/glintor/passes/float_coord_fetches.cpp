/*
 * SimplifyGLSLLibFunctionsPass. Each coordinate component is traced through
 * insertions at constant positions to an fptosi or fptoui of a float; when
 * every component has one, the fetch becomes the ".fCoord" sampling variant
 * of the same intrinsic with nearest filtering at an explicit level.
 *
 * The conversion truncates towards zero while nearest sampling floors: a
 * coordinate in (-1, 0) fetched texel 0 and would sample texel -1. So a
 * component that may be negative is truncated first; every coordinate then
 * reads the texel it read before.
 */
#include "passes/float_coord_fetches.h"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/preserved_analyses.h"
#include "passes/sampler_image.h"

using namespace llvm;

namespace
{

const char SAMPLE_PREFIX[] = "ZUL::Sample";
const size_t CANDIDATE_MIN_LENGTH = 11;
const unsigned IMAGE_ARGUMENT = 0;
const unsigned COORDINATE_ARGUMENT = 1;
/* More than any coordinate has components. */
const unsigned MAX_INSERTIONS = 64;

bool IsCandidate(Function &function)
{
	if (!function.isDeclaration() || function.arg_size() <= COORDINATE_ARGUMENT)
		return false;
	StringRef base = GetDemangledBaseName(function.getName(), false);
	if (base.size() < CANDIDATE_MIN_LENGTH || !base.startswith(SAMPLE_PREFIX) ||
	    (!base.contains("texelFetch") && !base.contains("ImageLoad")))
		return false;
	/* An image type we cannot classify may be a buffer: left alone. */
	const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(function.getArg(IMAGE_ARGUMENT)->getType());
	return info != nullptr && !info->buffer;
}

std::string GetFloatCoordinateName(StringRef name)
{
	const size_t prefixEnd = name.find(SAMPLE_PREFIX) + sizeof(SAMPLE_PREFIX) - 1;
	std::string result = name.substr(0, prefixEnd).str() + ".fCoord";
	if (!name.contains(".NN"))
		result += ".NN";
	if (!name.contains(".LOD"))
		result += ".LOD";
	return result + name.substr(prefixEnd).str();
}

/* The float converted into component `component` of the coordinate, or
 * null. */
Value *TraceComponentSource(Value *coordinate, uint64_t component)
{
	Value *value = coordinate;
	/* Unreachable code may insert into itself: the walk is bounded. */
	for (unsigned steps = 0; steps < MAX_INSERTIONS; ++steps)
	{
		if (isa<FPToSIInst>(value) || isa<FPToUIInst>(value))
		{
			Value *source = cast<Instruction>(value)->getOperand(0);
			return source->getType()->isFloatTy() ? source : nullptr;
		}
		auto *insert = dyn_cast<InsertElementInst>(value);
		auto *index = insert != nullptr ? dyn_cast<ConstantInt>(insert->getOperand(2)) : nullptr;
		if (index == nullptr)
			return nullptr;
		if (index->getValue().ult(64) && index->getZExtValue() == component)
		{
			value = insert->getOperand(1);
			component = 0;
		}
		else
		{
			value = insert->getOperand(0);
		}
	}
	return nullptr;
}

/* Rewrites one call; returns whether it did. */
bool RewriteFetch(CallInst &call, Function &candidate, InstructionEraseQueue &erased)
{
	Value *coordinate = call.getArgOperand(COORDINATE_ARGUMENT);
	Type *coordinateType = coordinate->getType();
	unsigned count = 1;
	if (auto *vector = dyn_cast<FixedVectorType>(coordinateType))
		count = vector->getNumElements();
	if (!coordinateType->getScalarType()->isIntegerTy())
		return false;
	SmallVector<Value *, 4> sources;
	for (unsigned i = 0; i < count; ++i)
	{
		Value *source = TraceComponentSource(coordinate, i);
		if (source == nullptr)
			return false;
		sources.push_back(source);
	}

	LLVMContext &context = call.getContext();
	Type *floatType = Type::getFloatTy(context);
	Type *newCoordinateType = count == 1 && !coordinateType->isVectorTy()
	                              ? floatType
	                              : static_cast<Type *>(FixedVectorType::get(floatType, count));
	FunctionType *oldType = candidate.getFunctionType();
	SmallVector<Type *, 12> parameters(oldType->param_begin(), oldType->param_end());
	parameters[COORDINATE_ARGUMENT] = newCoordinateType;
	FunctionType *newType = FunctionType::get(oldType->getReturnType(), parameters, oldType->isVarArg());
	FunctionCallee variant = candidate.getParent()->getOrInsertFunction(GetFloatCoordinateName(candidate.getName()),
	                                                                    newType, candidate.getAttributes());
	/* A global of that name with another type: not ours to call. */
	if (!isa<Function>(variant.getCallee()))
		return false;

	IRBuilder<> builder(&call);
	builder.SetCurrentDebugLocation(call.getDebugLoc());
	for (Value *&source : sources)
		if (!CannotBeOrderedLessThanZero(source, nullptr))
			source = builder.CreateUnaryIntrinsic(Intrinsic::trunc, source);
	Value *floatCoordinate = sources[0];
	if (newCoordinateType->isVectorTy())
	{
		floatCoordinate = UndefValue::get(newCoordinateType);
		for (unsigned i = 0; i < count; ++i)
			floatCoordinate =
				builder.CreateInsertElement(floatCoordinate, sources[i], ConstantInt::get(builder.getInt64Ty(), i));
	}
	SmallVector<Value *, 12> arguments(call.args());
	arguments[COORDINATE_ARGUMENT] = floatCoordinate;
	CallInst *replacement = builder.CreateCall(variant, arguments);
	call.replaceAllUsesWith(replacement);
	erased.Add(&call);
	return true;
}

} // namespace

PreservedAnalyses SimplifyGLSLLibFunctionsPass::run(Module &module, ModuleAnalysisManager &)
{
	SmallVector<Function *, 8> candidates;
	for (Function &function : module)
		if (IsCandidate(function))
			candidates.push_back(&function);
	bool changed = false;
	for (Function *candidate : candidates)
	{
		InstructionEraseQueue erased;
		SmallVector<CallInst *, 8> calls;
		for (Use &use : candidate->uses())
		{
			auto *call = dyn_cast<CallInst>(use.getUser());
			if (call != nullptr && call->isCallee(&use))
				calls.push_back(call);
		}
		for (CallInst *call : calls)
			changed |= RewriteFetch(*call, *candidate, erased);
		EraseQueuedInstructions(erased);
	}
	return PreservedAfterInstructionRewrite(changed);
}
