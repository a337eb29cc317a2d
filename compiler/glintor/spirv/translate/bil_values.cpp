/*
 * Value-level services: the LLVM global of each module-scope variable, the
 * byte form of booleans in memory against the i1 form of conditions, the
 * building of composites through the layout of the type translation, and
 * OpUndef.
 */
#include <llvm/IR/Module.h>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_translator.h"

namespace
{

/* Built-ins whose value the translation computes: the variable is a
 * private global that the built-in input set-up fills. */
bool IsComputedBuiltIn(uint32_t builtIn, uint32_t model)
{
	switch (builtIn)
	{
	case BILBuiltInPrimitiveId:
	case BILBuiltInInvocationId:
	case BILBuiltInTessCoord:
	case BILBuiltInPatchVertices:
	case BILBuiltInFragCoord:
	case BILBuiltInPointCoord:
	case BILBuiltInFrontFacing:
	case BILBuiltInSampleId:
	case BILBuiltInSamplePosition:
	case BILBuiltInSampleMask:
	case BILBuiltInFragDepth:
	case BILBuiltInHelperInvocation:
	case BILBuiltInWorkgroupId:
	case BILBuiltInLocalInvocationId:
	case BILBuiltInGlobalInvocationId:
	case BILBuiltInLocalInvocationIndex:
	case BILBuiltInGlobalSize:
	case BILBuiltInSubgroupSize:
	case BILBuiltInNumSubgroups:
	case BILBuiltInSubgroupId:
	case BILBuiltInSubgroupLocalInvocationId:
	case BILBuiltInSubgroupEqMask:
	case BILBuiltInSubgroupGeMask:
	case BILBuiltInSubgroupGtMask:
	case BILBuiltInSubgroupLeMask:
	case BILBuiltInSubgroupLtMask:
	case BILBuiltInDeviceIndex:
	case BILBuiltInLaunchIdKHR:
	case BILBuiltInLaunchSizeKHR:
	case BILBuiltInWorldRayOriginKHR:
	case BILBuiltInWorldRayDirectionKHR:
	case BILBuiltInObjectRayOriginKHR:
	case BILBuiltInObjectRayDirectionKHR:
	case BILBuiltInRayTminKHR:
	case BILBuiltInInstanceCustomIndexKHR:
	case BILBuiltInObjectToWorldKHR:
	case BILBuiltInWorldToObjectKHR:
	case BILBuiltInHitKindKHR:
	case BILBuiltInIncomingRayFlagsKHR:
	case BILBuiltInRayGeometryIndexKHR:
	case BILBuiltInCullMaskKHR:
	case BILOwnViewIndex:
	case BILOwnInstanceNum:
		return true;
	// These two depend on the stage. Where the answer is false, GetGlobalVariable goes on to place
	// the variable by its other properties or its storage class.
	case BILBuiltInInstanceId:
		return model == BILModelIntersectionKHR || model == BILModelAnyHitKHR || model == BILModelClosestHitKHR;
	case BILBuiltInLayer:
		return model == BILModelFragment;
	default:
		return false;
	}
}

bool IsDriverBuiltIn(uint32_t builtIn)
{
	return builtIn == BILBuiltInNumWorkgroups || builtIn == BILBuiltInShadingRateKHR || builtIn == BILOwnDriverInput ||
	       builtIn == BILOwnSwapFrontFacing || builtIn == BILOwnTCPatchVerticesIn;
}

const BILType *InnermostBelowArrays(const BILType *type)
{
	while (type != nullptr && type->kind == BILKindArrayType)
	{
		type = type->SubType(0);
	}
	return type;
}

} // namespace

// Creates the global on first request and caches it in valueMap, so later requests get the same
// one. The placement tests run from specific to general: computed built-ins, driver built-ins,
// per-vertex inputs, patch variables, and last the storage class. Their order matters, since a
// computed built-in with Input storage would otherwise land in an interface space.
llvm::GlobalVariable *BILToLLVMTranslator::GetGlobalVariable(BILVariable *variable)
{
	auto found = valueMap.find(variable);
	if (found != valueMap.end())
	{
		return llvm::cast<llvm::GlobalVariable>(found->second);
	}
	if (variable->kind != BILKindVariable)
	{
		BILAbort("a global variable that is no variable");
	}
	uint32_t storageClass = variable->storageClass;
	BILType *pointee = variable->PointeeType();
	llvm::Type *type = GetLLVMType(pointee);

	llvm::Constant *initial = nullptr;
	BILNode *initializer = variable->initializer;
	// A Workgroup variable takes an initialiser only if it is the null constant; with any other
	// the global is created without one.
	if (initializer != nullptr && (storageClass != BILStorageWorkgroup || initializer->kind == BILKindNullConstant))
	{
		// Counting first avoids leaving an empty entry in valueMap. Constants are translated on
		// demand, while a node of another kind must already have its value in the map or the
		// variable aborts below.
		llvm::Value *value = valueMap.count(initializer) != 0 ? valueMap[initializer] : nullptr;
		if (value == nullptr && initializer->kind >= BILKindFirstConstant && initializer->kind <= BILKindLastConstant)
		{
			value = TranslateConstant(initializer);
		}
		initial = llvm::dyn_cast_or_null<llvm::Constant>(value);
		if (initial == nullptr)
		{
			BILAbort("a variable initialiser without a constant value");
		}
	}
	if (initial == nullptr && InnermostBelowArrays(pointee)->kind == BILKindRayQueryType)
	{
		uint32_t location = UINT32_MAX;
		variable->decorations.FindLiteral(BILDecorationLocation, &location);
		// The counter starts at 0 for each variable, so numbers are unique within one variable and
		// not across them.
		uint32_t index = 0;
		initial = RayQueryInitializer(pointee, builder.getInt32(location), index);
	}

	uint32_t model = module->ExecutionModel();
	uint32_t builtIn = UINT32_MAX;
	bool hasBuiltIn = variable->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn);
	bool isPrivate = false;
	bool isConstant = false;
	bool direct = false;
	uint32_t space = 0;
	if (hasBuiltIn && IsComputedBuiltIn(builtIn, model))
	{
		isPrivate = true;
	}
	else if (hasBuiltIn && IsDriverBuiltIn(builtIn))
	{
		space = BILSpaceDriverInput;
	}
	else if (variable->IsPerVertexInput())
	{
		isPrivate = true;
	}
	else if (variable->IsPatch())
	{
		if (storageClass == BILStorageInput)
		{
			space = BILSpacePatchInput;
			isConstant = true;
			direct = true;
		}
		else
		{
			space = BILSpacePatchOutput;
		}
	}
	else if ((storageClass == BILStorageOutput && !variable->NeedsOutputAllocation()) ||
	         storageClass == BILStorageRayPayloadKHR || storageClass == BILStorageHitAttributeKHR ||
	         storageClass == BILStorageCallableDataKHR)
	{
		isPrivate = true;
	}
	else
	{
		space = AddressSpaceOf(storageClass);
		isPrivate = space == BILSpacePrivate;
	}

	llvm::GlobalValue::LinkageTypes linkage = llvm::GlobalValue::ExternalLinkage;
	// An internal global must have an initialiser in LLVM, hence undef when there is none. It is
	// not constant, so that code in the module can store to it.
	if (isPrivate)
	{
		space = BILSpacePrivate;
		linkage = llvm::GlobalValue::InternalLinkage;
		isConstant = false;
		if (initial == nullptr)
		{
			initial = llvm::UndefValue::get(type);
		}
	}
	else if (!direct)
	{
		// Patch inputs have settled this already and skip it through direct. Uniform storage is
		// constant only when it is not a storage buffer, which shaders may write.
		isConstant = storageClass == BILStoragePushConstant || storageClass == BILStorageUniformConstant ||
		             storageClass == BILStorageInput || storageClass == BILStorageShaderRecordBufferKHR ||
		             (storageClass == BILStorageUniform && !variable->IsStorageBuffer()) ||
		             variable->decorations.Find(BILDecorationConstant);
	}

	llvm::GlobalVariable *global =
		new llvm::GlobalVariable(*llvmModule, type, isConstant, linkage, initial, variable->linkName, nullptr,
	                             llvm::GlobalValue::NotThreadLocal, space);
	uint32_t alignment = 0;
	// A declared alignment counts only if it is a power of two, as llvm::Align requires. Otherwise
	// types aligned to 1 or 2 bytes are raised to 4, so a lone boolean byte starts on a word.
	if (variable->GetAlignment(&alignment) && alignment != 0 && llvm::isPowerOf2_32(alignment))
	{
		global->setAlignment(llvm::Align(alignment));
	}
	else if (type->isSized() && AbiAlignment(type) <= 3)
	{
		global->setAlignment(llvm::Align(4));
	}
	valueMap[variable] = global;
	return global;
}

// Recurses through nested arrays with one shared counter, so queries are numbered in memory order.
// In an array of two arrays of three, element [1][2] gets number 5. Each query carries the same
// location.
llvm::Constant *BILToLLVMTranslator::RayQueryInitializer(BILType *type, llvm::Constant *location, uint32_t &index)
{
	llvm::Type *translated = GetLLVMType(type);
	if (type->kind == BILKindArrayType)
	{
		std::vector<llvm::Constant *> elements;
		for (uint32_t i = 0; i < type->ElementCount(); i++)
		{
			elements.push_back(RayQueryInitializer(type->SubType(0), location, index));
		}
		return llvm::ConstantArray::get(llvm::cast<llvm::ArrayType>(translated), elements);
	}
	llvm::StructType *query = llvm::cast<llvm::StructType>(translated);
	return llvm::ConstantStruct::get(
		query, {location, builder.getInt32(index++), llvm::Constant::getNullValue(query->getElementType(2))});
}

static bool IsI1(llvm::Type *type)
{
	return type->getScalarType()->isIntegerTy(1);
}

// Any nonzero integer counts as true, and vectors are compared lane by lane. An i1 comes back as
// it is, so calling this twice does no harm.
llvm::Value *BILToLLVMTranslator::ToBool(llvm::Value *value)
{
	if (IsI1(value->getType()))
	{
		return value;
	}
	// Looks through the widening that FromBool emits, so a round trip returns the first i1 without
	// a new compare.
	if (llvm::ZExtInst *extension = llvm::dyn_cast<llvm::ZExtInst>(value))
	{
		if (IsI1(extension->getOperand(0)->getType()))
		{
			return extension->getOperand(0);
		}
	}
	if (!value->getType()->isIntOrIntVectorTy())
	{
		BILAbort("a condition that is neither a boolean nor an integer");
	}
	return builder.CreateICmpNE(value, llvm::Constant::getNullValue(value->getType()));
}

// Zero extension makes true exactly 1, not all ones. Values that are not i1 pass through
// unchanged.
llvm::Value *BILToLLVMTranslator::FromBool(llvm::Value *value)
{
	llvm::Type *type = value->getType();
	if (!IsI1(type))
	{
		return value;
	}
	llvm::Type *byte = builder.getInt8Ty();
	if (llvm::VectorType *vector = llvm::dyn_cast<llvm::VectorType>(type))
	{
		byte = llvm::VectorType::get(byte, vector->getElementCount());
	}
	return builder.CreateZExt(value, byte);
}

// Tells whether each instruction that reads the result takes it as a condition or logical operand.
// Uses that are not instruction operands are ignored, and a result without uses gives true. An
// opcode missing from the list gives false.
bool BILToLLVMTranslator::IsOnlyLogicallyUsed(const BILInstruction &instruction) const
{
	for (const BILUse *use = instruction.firstUse; use != nullptr; use = use->next)
	{
		if (use->kind != BILUseOperand || use->owner == nullptr || use->owner->kind != BILKindInstruction)
		{
			continue;
		}
		const BILInstruction *user = static_cast<const BILInstruction *>(use->owner);
		switch (user->opcode)
		{
		case BILOpAny:
		case BILOpAll:
		case BILOpLogicalEqual:
		case BILOpLogicalNotEqual:
		case BILOpLogicalOr:
		case BILOpLogicalAnd:
		case BILOpLogicalNot:
			break;
		case BILOpSelect:
		case BILOpBranchConditional:
			// Operand 0 is the condition. A boolean that a select picks as one of its values is
			// passed on as data and does not qualify.
			if (use->index != 0)
			{
				return false;
			}
			break;
		default:
			return false;
		}
	}
	return true;
}

// Copies count lanes of source into vector, starting at lane first. With a count of 1 the source
// must be the scalar itself, because it is inserted without an extract.
llvm::Value *BILToLLVMTranslator::InsertElementRun(llvm::Value *vector, llvm::Value *source, uint32_t count,
                                                   uint32_t first)
{
	for (uint32_t j = 0; j < count; j++)
	{
		llvm::Value *lane = count == 1 ? source : builder.CreateExtractElement(source, builder.getInt32(j));
		vector = builder.CreateInsertElement(vector, lane, builder.getInt32(first + j));
	}
	return vector;
}

// A vector may be built from scalars and smaller vectors mixed: a pair and two floats fill lanes 0
// and 1, then 2, then 3. Lanes or members that no element covers stay undef.
llvm::Value *BILToLLVMTranslator::BuildComposite(llvm::Type *type, const std::vector<llvm::Value *> &elements)
{
	llvm::Value *result = llvm::UndefValue::get(type);
	if (type->isVectorTy())
	{
		uint32_t lane = 0;
		for (llvm::Value *element : elements)
		{
			if (llvm::FixedVectorType *vector = llvm::dyn_cast<llvm::FixedVectorType>(element->getType()))
			{
				result = InsertElementRun(result, element, vector->getNumElements(), lane);
				lane += vector->getNumElements();
			}
			else
			{
				result = InsertElementRun(result, element, 1, lane);
				lane++;
			}
		}
		return result;
	}
	for (uint32_t i = 0; i < elements.size(); i++)
	{
		// Going through InsertIntoComposite turns the SPIR-V member number into the LLVM position,
		// past padding and wrappers.
		result = InsertIntoComposite(elements[i], result, {i});
	}
	return result;
}

// Takes the elements in their bare form and wraps them where the array type has padded elements,
// with zeros in the padding. A float at a stride of 16 becomes the float and three zero i32
// members. The count must match the type exactly, so a shorter list is not filled up.
llvm::Constant *BILToLLVMTranslator::ConstantArrayWithPadding(llvm::ArrayType *type,
                                                              const std::vector<llvm::Constant *> &elements)
{
	llvm::Type *elementType = type->getElementType();
	std::vector<llvm::Constant *> wrapped;
	for (llvm::Constant *element : elements)
	{
		if (IsPaddedElementWrapper(elementType))
		{
			llvm::StructType *wrapper = llvm::cast<llvm::StructType>(elementType);
			std::vector<llvm::Constant *> members{element};
			for (unsigned m = 1; m < wrapper->getNumElements(); m++)
			{
				members.push_back(llvm::Constant::getNullValue(wrapper->getElementType(m)));
			}
			wrapped.push_back(llvm::ConstantStruct::get(wrapper, members));
		}
		else
		{
			wrapped.push_back(element);
		}
	}
	if (wrapped.size() != type->getNumElements())
	{
		BILAbort("a constant array whose element count differs from its type");
	}
	return llvm::ConstantArray::get(type, wrapped);
}

llvm::Value *BILToLLVMTranslator::TranslateUndef(BILInstruction &instruction)
{
	llvm::Type *type = GetLLVMType(instruction.resultType);
	// An LLVM undef may read differently at each use, while this zero is the same value
	// everywhere. Integers and structs keep the real undef.
	if (type->isFPOrFPVectorTy())
	{
		return llvm::Constant::getNullValue(type);
	}
	if (instruction.resultType->kind == BILKindMatrixType && IsMatrixWrapper(type))
	{
		/* Zero columns, padding included. */
		return llvm::Constant::getNullValue(type);
	}
	return llvm::UndefValue::get(type);
}

// Returns the value that leaves the other operand unchanged under the given operation, as the
// start of a reduction. For a vector type the constant is repeated in each lane.
llvm::Constant *BILGroupOperationIdentity(uint32_t opcode, llvm::Type *type)
{
	unsigned bits = type->getScalarSizeInBits();
	switch (opcode)
	{
	case BILOpGroupNonUniformIAdd:
	case BILOpGroupNonUniformUMax:
	case BILOpGroupNonUniformBitwiseOr:
	case BILOpGroupNonUniformBitwiseXor:
	case BILOpGroupNonUniformLogicalOr:
	case BILOpGroupNonUniformLogicalXor:
	case BILOpGroupNonUniformBallotBitCount:
		return llvm::ConstantInt::get(type, 0);
	case BILOpGroupNonUniformFAdd:
		return llvm::ConstantFP::get(type, 0.0);
	case BILOpGroupNonUniformIMul:
	// For a boolean held as a byte, 1 is the true that FromBool produces.
	case BILOpGroupNonUniformLogicalAnd:
		return llvm::ConstantInt::get(type, 1);
	case BILOpGroupNonUniformFMul:
		return llvm::ConstantFP::get(type, 1.0);
	case BILOpGroupNonUniformSMin:
		// A minimum starts from the largest value and a maximum from the smallest: for 8 bits, 127
		// here and -128 for SMax. The width is that of the scalar, also when the type is a vector.
		return llvm::ConstantInt::get(type, llvm::APInt::getSignedMaxValue(bits));
	case BILOpGroupNonUniformSMax:
		return llvm::ConstantInt::get(type, llvm::APInt::getSignedMinValue(bits));
	case BILOpGroupNonUniformUMin:
	case BILOpGroupNonUniformBitwiseAnd:
		return llvm::ConstantInt::get(type, llvm::APInt::getAllOnes(bits));
	case BILOpGroupNonUniformFMin:
		// The flag selects the negative sign, so the minimum starts at plus infinity and the
		// maximum at minus infinity.
		return llvm::ConstantFP::getInfinity(type, false);
	case BILOpGroupNonUniformFMax:
		return llvm::ConstantFP::getInfinity(type, true);
	default:
		BILAbort("a group reduction without an identity");
	}
}
