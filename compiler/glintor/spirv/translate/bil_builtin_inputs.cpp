/*
 * Built-in inputs and fragment control. Built-in input variables are
 * ordinary globals of the translated module; at the start of the entry
 * point each one the module has is filled from its hardware source (a
 * ZUL:: built-in, a qlu intrinsic, other built-ins or the client's
 * constants). The hardware runs invocations in groups of 128 lanes and a
 * subgroup of the client's size is a slice of such a group: ballot masks
 * are one integer just wide enough for the subgroup, split into 32-bit
 * words where SPIR-V wants a uvec4. The fragment-control and hint opcodes
 * (helper invocations, demote, kill, assume, expect) are here too.
 */
#include <set>

#include "spirv/bil_client.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_translator.h"

namespace
{

/* Lanes of a hardware group. */
const uint32_t s_hardwareGroupLanes = 128;

/* The subgroup masks: which lanes beside the invocation's own each sets. */
struct SubgroupMaskRow
{
	// The lanes are relative to the invocation's own number in the subgroup: "lower" stands for
	// those numbered below it, "self" for its own bit and "higher" for those above it.
	int32_t builtIn;
	bool lower;
	bool self;
	bool higher;
};

/* Ray-tracing built-ins read from the ray the stage runs for (ray data
 * offset 0, no index), through the fields the code generator names after
 * "ZUL::RayLoad". An index of the hit is the committed one in a closest-hit
 * shader and the candidate's in the stages that decide on a candidate. */
struct RayFieldRow
{
	int32_t builtIn;
	const char *field;
	// When set, "Committed" or "Candidate" goes between "ZUL::RayLoad" and the field name.
	bool perHit;
};

// LowerBuiltInInputs walks this table in a ray-tracing stage. GeometryIndex in a closest-hit
// shader becomes "ZUL::RayLoadCommittedGeometryIndex", in other ray-tracing stages
// "ZUL::RayLoadCandidateGeometryIndex", while LaunchId is "ZUL::RayLoadLaunchId" in both.
const RayFieldRow s_rayFields[] = {
	{BILBuiltInLaunchIdKHR, "LaunchId", false},
	{BILBuiltInLaunchSizeKHR, "LaunchSize", false},
	{BILBuiltInWorldRayOriginKHR, "WorldOrigin", false},
	{BILBuiltInWorldRayDirectionKHR, "WorldDirection", false},
	{BILBuiltInRayTminKHR, "Tmin", false},
	{BILBuiltInIncomingRayFlagsKHR, "Flags10bits", false},
	{BILBuiltInCullMaskKHR, "CullMask", false},
	{BILBuiltInInstanceId, "InstanceIndex", true},
	{BILBuiltInRayGeometryIndexKHR, "GeometryIndex", true},
	{BILOwnPrimitiveIdIn, "PrimitiveIndex", true},
};

bool IsRayTracingModel(uint32_t model)
{
	// SPIR-V numbers the ray-tracing models consecutively from ray generation to callable, so two
	// comparisons cover the six of them.
	return model >= BILModelRayGenerationKHR && model <= BILModelCallableKHR;
}

// A mask is the union of the parts its row switches on: Ge is self and higher, Lt is lower alone.
const SubgroupMaskRow s_subgroupMasks[] = {
	{BILBuiltInSubgroupEqMask, false, true, false}, {BILBuiltInSubgroupGeMask, false, true, true},
	{BILBuiltInSubgroupGtMask, false, false, true}, {BILBuiltInSubgroupLeMask, true, true, false},
	{BILBuiltInSubgroupLtMask, true, false, false},
};

} // namespace

/* ---- subgroup and built-in value utilities ------------------------------ */

uint32_t BILToLLVMTranslator::SubgroupSize() const
{
	// Without a client the size is 0, meaning unknown. Callers that divide by it have to handle 0
	// first, as those below do.
	return client != nullptr ? client->SubgroupSize() : 0;
}

// Picks the narrowest of 32, 64, 128 and 256 bits that holds a bit per lane: a size of 48 takes 64
// bits. An unknown size of 0 takes 32.
llvm::IntegerType *BILToLLVMTranslator::BallotIntType()
{
	uint32_t size = SubgroupSize();
	unsigned width = size <= 32 ? 32 : size <= 64 ? 64 : size <= 128 ? 128 : 256;
	return llvm::IntegerType::get(*context, width);
}

// One bit for each lane the subgroup can have: a size of 8 gives 0xFF in a 32-bit integer, and a
// size of 0 gives an empty mask. The minimum keeps the bit count within the integer's width, which
// getLowBitsSet demands.
llvm::Constant *BILToLLVMTranslator::SubgroupLanesMask()
{
	llvm::IntegerType *type = BallotIntType();
	return llvm::ConstantInt::get(
		type, llvm::APInt::getLowBitsSet(type->getBitWidth(), std::min(SubgroupSize(), type->getBitWidth())));
}

// Reads the module variable and not the hardware, so it gives a meaningful value only after
// LowerBuiltInInputs has filled that variable, which it does before its other inputs.
llvm::Value *BILToLLVMTranslator::LoadHardwareLaneIndex()
{
	BILVariable *lane = FindBuiltInVariable(BILOwnInstanceNum);
	if (lane == nullptr)
	{
		BILAbort("subgroup code without the lane number input");
	}
	return LoadHandle(GetGlobalVariable(lane));
}

llvm::Value *BILToLLVMTranslator::SubgroupLocalInvocationId()
{
	uint32_t size = SubgroupSize();
	// A single-lane subgroup has lane 0 and nothing else, so this case works even in a module
	// without the lane number input.
	if (size == 1)
	{
		return builder.getInt32(0);
	}
	llvm::Value *lane = LoadHardwareLaneIndex();
	// When fewer than two subgroups fit in the 128 lanes, the hardware lane is returned as it is.
	// Testing for 0 first keeps the division from dividing by zero.
	if (size == 0 || s_hardwareGroupLanes / size < 2)
	{
		return lane;
	}
	// Subgroups are consecutive slices of the group, so the remainder is the place inside the
	// slice: with a size of 32, lane 70 becomes 6.
	return builder.CreateURem(lane, builder.getInt32(size));
}

// Cuts a ballot integer into the elements of a vector, lowest bits first.
llvm::Value *BILToLLVMTranslator::SplitIntoVector(llvm::Value *wide, llvm::FixedVectorType *type)
{
	unsigned width = type->getElementType()->getIntegerBitWidth();
	// The number of elements that carry lanes, rounded up: a size of 64 with 32-bit elements gives
	// 2, so elements 2 and 3 of a uvec4 are zero. They must not be shifted out of the 64-bit
	// integer, since an LLVM shift by the full width or more gives poison.
	uint32_t pieces = (SubgroupSize() + width - 1) / width;
	llvm::Value *vector = llvm::Constant::getNullValue(type);
	for (unsigned i = 0; i < type->getNumElements(); i++)
	{
		llvm::Value *piece = i < pieces ? builder.CreateLShr(wide, static_cast<uint64_t>(i) * width)
		                                : llvm::Constant::getNullValue(wide->getType());
		piece = builder.CreateZExtOrTrunc(piece, type->getElementType());
		vector = builder.CreateInsertElement(vector, piece, builder.getInt64(i));
	}
	return vector;
}

// Fills a variable from a built-in without arguments. A bool is requested as an i1, because the
// global's own type is the form bools have in memory; FromBool then brings the result to that
// form.
void BILToLLVMTranslator::StoreBuiltinCall(BILVariable *variable, const std::string &name)
{
	llvm::GlobalVariable *global = GetGlobalVariable(variable);
	bool isBool = variable->PointeeType()->kind == BILKindBoolType;
	llvm::Type *type = isBool ? builder.getInt1Ty() : global->getValueType();
	llvm::Value *value = CallBuiltin(name, {}, {}, type, BILAttrsReadOnly, false, false);
	EmitStore(global, FromBool(value), BILAccessRecord(), nullptr);
}

// Fills a vector one component at a time, with the component number as the intrinsic's argument.
// The optional bounds tell the optimizer how large each component can get.
void BILToLLVMTranslator::StoreIntrinsicPerElement(BILVariable *variable, QluIntrinsic id,
                                                   const std::array<uint32_t, 3> *bounds)
{
	llvm::GlobalVariable *global = GetGlobalVariable(variable);
	auto *type = llvm::dyn_cast<llvm::FixedVectorType>(global->getValueType());
	if (type == nullptr)
	{
		BILAbort("a per-component built-in input that is not a vector");
	}
	llvm::Value *vector = llvm::UndefValue::get(type);
	for (unsigned i = 0; i < type->getNumElements(); i++)
	{
		llvm::CallInst *component = CallIntrinsic(id, {}, {builder.getInt32(i)});
		// Range metadata excludes its upper end: a bound of 8 says the value is 0 to 7. A bound of
		// 0 would make both ends equal, which is not a usable range, so it is left off.
		if (bounds != nullptr && i < bounds->size() && (*bounds)[i] != 0)
		{
			component->setMetadata(llvm::LLVMContext::MD_range,
			                       mdBuilder.createRange(llvm::APInt(32, 0), llvm::APInt(32, (*bounds)[i])));
		}
		vector = builder.CreateInsertElement(vector, component, builder.getInt32(i));
	}
	EmitStore(global, vector, BILAccessRecord(), nullptr);
}

/* ---- built-in inputs --------------------------------------------------- */

void BILToLLVMTranslator::LowerBuiltInInputs(BILFunction *)
{
	std::set<const BILVariable *> filled;
	// Decides whether a built-in is to be filled and notes it in "filled". It returns null when
	// the module lacks the variable, when it is excluded, or when it is an output the shader
	// writes itself, such as a layer. The note is what the final check goes by, so a new input
	// should be looked up through here.
	auto input = [this, &filled](int32_t builtIn) -> BILVariable *
	{
		BILVariable *variable = FindBuiltInVariable(builtIn);
		if (variable == nullptr || variable->excluded || variable->storageClass == BILStorageOutput)
		{
			return nullptr;
		}
		filled.insert(variable);
		return variable;
	};
	// Loads a built-in that another one is computed from. It neither fills the variable nor notes
	// it, so the store must already have been emitted.
	auto load = [this](int32_t builtIn) -> llvm::Value *
	{
		BILVariable *variable = FindBuiltInVariable(builtIn);
		if (variable == nullptr)
		{
			BILAbort("a built-in input computed from a built-in the module does not have");
		}
		return EmitLoad(GetGlobalVariable(variable), BILAccessRecord(), nullptr);
	};
	auto store = [this](BILVariable *variable, llvm::Value *value)
	{ EmitStore(GetGlobalVariable(variable), value, BILAccessRecord(), nullptr); };

	uint32_t model = module->ExecutionModel();
	uint32_t subgroupSize = SubgroupSize();
	bool sampleRate = module->SampleRateShadingRequired();
	// The workgroup size is a translation-time constant, so products and strides made from it are
	// folded and not computed by the shader.
	std::array<uint32_t, 3> size = module->WorkgroupSize();

	if (BILVariable *variable = input(BILOwnInstanceNum))
	{
		llvm::CallInst *lane =
			CallBuiltin("::ZUL::GetInstanceNum", {}, {}, builder.getInt32Ty(), BILAttrsReadOnly, true, false);
		// The upper end is excluded, so this promises a lane from 0 to 127.
		lane->setMetadata(llvm::LLVMContext::MD_range,
		                  mdBuilder.createRange(llvm::APInt(32, 0), llvm::APInt(32, s_hardwareGroupLanes)));
		store(variable, lane);
	}
	if (BILVariable *variable = input(BILBuiltInLocalInvocationId))
	{
		StoreIntrinsicPerElement(variable, QluIntrinsic::ugetlocalid, &size);
	}
	if (BILVariable *variable = input(BILBuiltInWorkgroupId))
	{
		StoreIntrinsicPerElement(variable, QluIntrinsic::ugetgroupid, nullptr);
	}
	if (BILVariable *variable = input(BILBuiltInGlobalInvocationId))
	{
		llvm::Value *sizes = llvm::ConstantVector::get(
			{builder.getInt32(size[0]), builder.getInt32(size[1]), builder.getInt32(size[2])});
		// The first invocation of the group, to which the local id is added: with a size of 8,
		// group 3 and local id 5 give 29. Both source ids have to exist in the module, or the load
		// aborts.
		llvm::Value *first = builder.CreateMul(load(BILBuiltInWorkgroupId), sizes);
		store(variable, builder.CreateAdd(first, load(BILBuiltInLocalInvocationId)));
	}
	if (BILVariable *variable = input(BILBuiltInLocalInvocationIndex))
	{
		llvm::Value *index = builder.getInt32(0);
		bool any = false;
		uint32_t stride = 1;
		llvm::Value *id = nullptr;
		// Sums each id component times the product of the sizes before it. A size of 8, 4, 1 and
		// an id of 3, 2, 0 give 3 + 2 * 8 = 19. A dimension of size 1 has id 0 and adds nothing,
		// so it is skipped. If all three are skipped, the index is 0 and the local id variable is
		// not needed.
		for (unsigned i = 0; i < 3; i++)
		{
			if (size[i] <= 1)
			{
				continue;
			}
			if (id == nullptr)
			{
				id = load(BILBuiltInLocalInvocationId);
			}
			llvm::Value *term =
				builder.CreateMul(builder.CreateExtractElement(id, builder.getInt32(i)), builder.getInt32(stride));
			index = any ? builder.CreateAdd(index, term) : term;
			any = true;
			stride *= size[i];
		}
		store(variable, index);
	}
	if (BILVariable *variable = input(BILBuiltInFragCoord))
	{
		// The per-sample position needs both a module that runs per sample and a client that
		// states a sample count; otherwise the per-pixel one is used.
		bool perSample = sampleRate && client != nullptr && client->SampleCount() != 0;
		StoreBuiltinCall(variable, perSample ? "ZUL::GetSampleFragCoord" : "ZUL::GetFragCoord");
	}
	if (BILVariable *variable = input(BILBuiltInPointCoord))
	{
		StoreBuiltinCall(variable, "ZUL::GetPointSpriteCoord");
	}
	if (BILVariable *variable = input(BILBuiltInHelperInvocation))
	{
		StoreBuiltinCall(variable,
		                 sampleRate ? "ZUL::GetHelperInvocation.SampleRate" : "ZUL::GetHelperInvocation.PixelRate");
	}
	if (BILVariable *variable = input(BILBuiltInFrontFacing))
	{
		llvm::Value *front =
			CallBuiltin("ZUL::GetFrontFacing", {}, {}, builder.getInt1Ty(), BILAttrsReadOnly, false, false);
		// The swap is read from the module's variable if it has one and is otherwise a constant
		// from the client. XOR then turns the hardware's answer round when the swap is on.
		BILVariable *swapInput = FindBuiltInVariable(BILOwnSwapFrontFacing);
		llvm::Value *swap = swapInput != nullptr ? ToBool(load(BILOwnSwapFrontFacing))
		                                         : builder.getInt1(client != nullptr && client->SwapFrontFacing() != 0);
		/* The translator's built-in flag: front facing reads true. */
		bool always = client != nullptr && client->TranslatorBuiltinFlag() != 0;
		llvm::Value *facing = always ? builder.getTrue() : builder.CreateXor(ToBool(front), swap);
		store(variable, FromBool(facing));
	}
	if (BILVariable *variable = input(BILBuiltInLayer))
	{
		StoreBuiltinCall(variable, "ZUL::GetKVTLayer");
	}
	if (BILVariable *variable = input(BILBuiltInSampleId))
	{
		StoreBuiltinCall(variable, "ZUL::GetSampleID");
	}
	if (BILVariable *variable = input(BILBuiltInSamplePosition))
	{
		// The position is looked up in a table by sample id, so the module must have both
		// variables, and the sample id has been stored just above.
		BILVariable *tableVariable = FindBuiltInVariable(BILOwnSamplePositionTable);
		if (tableVariable == nullptr || FindBuiltInVariable(BILBuiltInSampleId) == nullptr)
		{
			BILAbort("a sample position without the sample-position table");
		}
		llvm::GlobalVariable *table = GetGlobalVariable(tableVariable);
		llvm::Type *element = table->getValueType()->getArrayElementType();
		std::vector<llvm::Value *> indices{builder.getInt32(0), load(BILBuiltInSampleId)};
		// An element wrapped for padding is an aggregate around the value, so one more zero index
		// is needed to reach the value itself.
		if (IsPaddedElementWrapper(element))
		{
			indices.push_back(builder.getInt32(0));
		}
		llvm::Value *position = builder.CreateInBoundsGEP(table->getValueType(), table, indices);
		store(variable, EmitLoad(position, BILAccessRecord(), nullptr));
	}
	if (BILVariable *variable = input(BILOwnSampleMaskIn))
	{
		llvm::GlobalVariable *global = GetGlobalVariable(variable);
		llvm::Type *type = global->getValueType();
		// The mask variable is an array; these indices address its word 0, the one word written
		// here, with the same extra step for a padded element.
		std::vector<llvm::Value *> indices{builder.getInt32(0), builder.getInt32(0)};
		if (type->isArrayTy() && IsPaddedElementWrapper(type->getArrayElementType()))
		{
			indices.push_back(builder.getInt32(0));
		}
		llvm::Value *first = builder.CreateInBoundsGEP(type, global, indices);
		EmitStore(first, CoverageMask(), BILAccessRecord(), nullptr);
	}
	if (BILVariable *variable = input(BILOwnViewIndex))
	{
		StoreBuiltinCall(variable,
		                 model == BILModelFragment ? "::ZUL::GetViewIndexFragment" : "::ZUL::GetViewIndexVertex");
	}
	// The built-in called here gives the geometry stage's invocation number. In another stage this
	// variable is not noted as filled by this method.
	if (model == BILModelGeometry)
	{
		if (BILVariable *variable = input(BILBuiltInInvocationId))
		{
			StoreBuiltinCall(variable, "ZUL::GetVertexInvocationID");
		}
	}
	/* A ray-tracing stage's primitive is the hit's: see the ray fields. */
	if (BILVariable *variable = IsRayTracingModel(model) ? nullptr : input(BILOwnPrimitiveIdIn))
	{
		StoreBuiltinCall(variable, "ZUL::GetPrimitiveID");
	}
	if (BILVariable *variable = input(BILBuiltInSubgroupSize))
	{
		store(variable, builder.getInt32(subgroupSize));
	}
	if (BILVariable *variable = input(BILBuiltInNumSubgroups))
	{
		// The product is formed in 64 bits so that three large sizes do not wrap before the
		// division. Rounding up counts a partly filled last subgroup: 100 invocations at a size of
		// 32 give 4. A size of 0 gives 0.
		uint64_t invocations = static_cast<uint64_t>(size[0]) * size[1] * size[2];
		uint64_t count = subgroupSize == 0 ? 0 : (invocations + subgroupSize - 1) / subgroupSize;
		store(variable, builder.getInt32(static_cast<uint32_t>(count)));
	}
	// Divides the local index by the subgroup size, so with a size of 32 index 37 is in subgroup
	// 1. Unless the size is 0, this needs the local index variable.
	if (BILVariable *variable = input(BILBuiltInSubgroupId))
	{
		/* A size of 0 has no subgroups to number: every invocation is in
		 * the first. */
		store(variable, subgroupSize == 0
		                    ? builder.getInt32(0)
		                    : builder.CreateUDiv(load(BILBuiltInLocalInvocationIndex), builder.getInt32(subgroupSize)));
	}
	if (BILVariable *variable = input(BILBuiltInSubgroupLocalInvocationId))
	{
		store(variable, SubgroupLocalInvocationId());
	}
	if (BILVariable *variable = input(BILBuiltInDeviceIndex))
	{
		store(variable, builder.getInt32(0));
	}
	if (BILVariable *variable = input(BILBuiltInPatchVertices))
	{
		/* The driver's word beside the flag that makes the count an input
		 * instead. */
		store(variable, FindBuiltInVariable(BILOwnTCPatchVerticesIn) != nullptr
		                    ? load(BILOwnTCPatchVerticesIn)
		                    : builder.getInt32(client != nullptr ? client->PassValueB() : 0));
	}
	if (BILVariable *variable = input(BILBuiltInTessCoord))
	{
		StoreBuiltinCall(variable, "ZUL::GetTessEvalTessCoord");
	}
	// Computes the three parts for a row's mask and joins those it asks for. For lane 5 of a
	// 32-lane subgroup, bit is 0x20, lower is 0x1F and higher is 0xFFFFFFC0, so Le gives 0x3F and
	// Ge 0xFFFFFFE0.
	for (const SubgroupMaskRow &row : s_subgroupMasks)
	{
		BILVariable *variable = input(row.builtIn);
		if (variable == nullptr)
		{
			continue;
		}
		llvm::IntegerType *type = BallotIntType();
		// LLVM wants the shift amount in the type of the shifted value, so the lane number is
		// brought to the ballot width first.
		llvm::Value *bit = builder.CreateShl(llvm::ConstantInt::get(type, 1),
		                                     builder.CreateZExtOrTrunc(SubgroupLocalInvocationId(), type));
		// Subtracting 1 from a single set bit sets exactly the bits below it; for lane 0 that is
		// none.
		llvm::Value *lower = builder.CreateSub(bit, llvm::ConstantInt::get(type, 1));
		llvm::Value *higher = builder.CreateXor(builder.CreateOr(lower, bit), llvm::Constant::getAllOnesValue(type));
		llvm::Value *mask = llvm::ConstantInt::get(type, 0);
		if (row.lower)
		{
			mask = builder.CreateOr(mask, lower);
		}
		if (row.self)
		{
			mask = builder.CreateOr(mask, bit);
		}
		if (row.higher)
		{
			mask = builder.CreateOr(mask, higher);
		}
		llvm::GlobalVariable *global = GetGlobalVariable(variable);
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(global->getValueType());
		if (vector == nullptr)
		{
			BILAbort("a subgroup mask that is not a vector");
		}
		store(variable, SplitIntoVector(mask, vector));
	}
	if (IsRayTracingModel(model))
	{
		const char *hit = model == BILModelClosestHitKHR ? "Committed" : "Candidate";
		for (const RayFieldRow &row : s_rayFields)
		{
			// A primitive id in a ray-tracing stage is filled here and not by
			// "ZUL::GetPrimitiveID" above, which is skipped for these stages.
			BILVariable *variable = input(row.builtIn);
			if (variable == nullptr)
			{
				continue;
			}
			std::string name = std::string("ZUL::RayLoad") + (row.perHit ? hit : "") + row.field;
			llvm::GlobalVariable *global = GetGlobalVariable(variable);
			llvm::Value *value = CallBuiltin(name, {builder.getInt32(0), builder.getInt32(0)}, {},
			                                 global->getValueType(), BILAttrsReadOnly, false, false);
			store(variable, value);
		}
	}
	// Runs last, when "filled" holds what the steps above have taken care of.
	RejectUnfilledBuiltInInputs(filled);
}

/* ---- fragment control and hints ----------------------------------------- */

llvm::Value *BILToLLVMTranslator::TranslateIsHelperInvocation(BILInstruction &)
{
	// The query reads the variable and not the hardware, so it also sees the change
	// TranslateDemoteToHelperInvocation makes to it.
	BILVariable *helper = FindBuiltInVariable(BILBuiltInHelperInvocation);
	if (helper == nullptr)
	{
		BILAbort("a helper-invocation query without the helper-invocation input");
	}
	return EmitLoad(GetGlobalVariable(helper), BILAccessRecord(), nullptr);
}

llvm::Value *BILToLLVMTranslator::TranslateDemoteToHelperInvocation(BILInstruction &)
{
	BILVariable *helper = FindBuiltInVariable(BILBuiltInHelperInvocation);
	if (helper == nullptr)
	{
		BILAbort("a demote without the helper-invocation input");
	}
	llvm::GlobalVariable *global = GetGlobalVariable(helper);
	// Marks the invocation as a helper before the discard, so that later helper queries in the
	// same invocation answer true.
	EmitStore(global, llvm::ConstantInt::get(global->getValueType(), 1), BILAccessRecord(), nullptr);
	// Demoting does not end the invocation: the call is not marked as non-returning and no return
	// follows it, unlike in TranslateKill.
	return CallBuiltin("ZUL::Discard", {}, {}, builder.getVoidTy(), BILAttrsNoUnwind, true, false);
}

llvm::Value *BILToLLVMTranslator::TranslateKill(BILInstruction &)
{
	llvm::CallInst *discard = CallBuiltin("ZUL::Discard", {}, {}, builder.getVoidTy(), BILAttrsNoReturn, true, false);
	discard->setTailCall();
	// LLVM wants a terminator at the end of the block even after a call that does not return. The
	// return is not reached, so an undefined value of the function's result type will do.
	llvm::Type *result = builder.GetInsertBlock()->getParent()->getReturnType();
	return result->isVoidTy() ? builder.CreateRetVoid() : builder.CreateRet(llvm::UndefValue::get(result));
}

llvm::Value *BILToLLVMTranslator::TranslateAssumeTrue(BILInstruction &instruction)
{
	// llvm.assume takes an i1, so the condition is converted from the form the translator keeps
	// bools in.
	return CallIntrinsic(llvm::Intrinsic::assume, {}, {ToBool(OperandValue(instruction, 0))});
}

// Passes the value through with a hint of what it will probably be; a wrong hint costs speed, not
// correctness.
llvm::Value *BILToLLVMTranslator::TranslateExpect(BILInstruction &instruction)
{
	llvm::Value *value = OperandValue(instruction, 0);
	llvm::Value *expected = OperandValue(instruction, 1);
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
	// llvm.expect is defined for scalar integers, so a vector is taken apart, hinted component by
	// component and put together again.
	if (vector == nullptr)
	{
		return CallIntrinsic(llvm::Intrinsic::expect, {value->getType()}, {value, expected});
	}
	llvm::Value *result = llvm::UndefValue::get(vector);
	for (unsigned i = 0; i < vector->getNumElements(); i++)
	{
		llvm::Value *component = builder.CreateExtractElement(value, builder.getInt32(i));
		llvm::Value *hint = builder.CreateExtractElement(expected, builder.getInt32(i));
		llvm::Value *expect = CallIntrinsic(llvm::Intrinsic::expect, {component->getType()}, {component, hint});
		result = builder.CreateInsertElement(result, expect, builder.getInt32(i));
	}
	return result;
}
