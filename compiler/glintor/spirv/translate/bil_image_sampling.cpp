/*
 * Image sampling: each sample becomes one call of a GLSL-style built-in
 * ("texture", "textureLod", ...) taking the sampler-image pair in its local
 * form, the coordinate with any depth reference merged into it, and the
 * image operands in a fixed order; kernels call OpenCL's read_image.
 */
#include <llvm/IR/Constants.h>

#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/spirv_numbers.h"
#include "spirv/translate/bil_translator.h"

namespace
{

/* Image operand mask bits. */
constexpr uint32_t s_bias = 0x1;
constexpr uint32_t s_lod = 0x2;
constexpr uint32_t s_grad = 0x4;
constexpr uint32_t s_offsets = 0x8 | 0x10 | 0x20;
constexpr uint32_t s_sample = 0x40;
constexpr uint32_t s_minLod = 0x80;
/* Bits that carry no operand and change nothing for a sample:
 * NonPrivateTexel, VolatileTexel, SignExtend, ZeroExtend, Nontemporal. */
constexpr uint32_t s_withoutOperands = 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000;

constexpr uint32_t s_relaxedPrecision = 0;
/* The front end's own mark of a sample that may run at relaxed precision. */
constexpr uint32_t s_maybeRelaxed = 4470;

std::string DescribeOpcode(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpImageSampleImplicitLod:
		return "OpImageSampleImplicitLod";
	case BILOpImageSampleExplicitLod:
		return "OpImageSampleExplicitLod";
	case BILOpImageSampleDrefImplicitLod:
		return "OpImageSampleDrefImplicitLod";
	case BILOpImageSampleDrefExplicitLod:
		return "OpImageSampleDrefExplicitLod";
	default:
		return "image sample " + std::to_string(opcode);
	}
}

bool IsDref(uint32_t opcode)
{
	return opcode == BILOpImageSampleDrefImplicitLod || opcode == BILOpImageSampleDrefExplicitLod;
}

[[noreturn]] void Refuse(const std::string &text)
{
	BILAbort(text.c_str());
}

} // namespace

llvm::Value *BILToLLVMTranslator::TranslateImageSample(BILInstruction &instruction)
{
	BILImageSampleOperands operands;
	operands.opcode = instruction.opcode;
	const uint32_t fixed = IsDref(instruction.opcode) ? 3 : 2;
	if (instruction.operandCount < fixed || instruction.resultType == nullptr)
	{
		Refuse(DescribeOpcode(instruction.opcode) + " lacks its operands");
	}
	operands.sampledImage = OperandValue(instruction, 0);
	operands.sampledImageType = instruction.OperandNode(0) != nullptr ? instruction.OperandNode(0)->GetType() : nullptr;
	operands.coordinate = OperandValue(instruction, 1);
	operands.coordinateType = instruction.OperandNode(1) != nullptr ? instruction.OperandNode(1)->GetType() : nullptr;
	if (fixed == 3)
	{
		operands.dref = OperandValue(instruction, 2);
		operands.drefType = instruction.OperandNode(2) != nullptr ? instruction.OperandNode(2)->GetType() : nullptr;
	}
	if (operands.sampledImageType == nullptr || operands.sampledImageType->kind != BILKindSampledImageType ||
	    operands.sampledImageType->SubType(0) == nullptr ||
	    operands.sampledImageType->SubType(0)->kind != BILKindImageType || operands.coordinateType == nullptr ||
	    (fixed == 3 && operands.drefType == nullptr))
	{
		Refuse(DescribeOpcode(instruction.opcode) + " of something that is not a sampled image and a coordinate");
	}
	if (instruction.operandCount > fixed)
	{
		const BILOperand &mask = instruction.Operand(fixed);
		if (mask.IsNode())
		{
			Refuse(DescribeOpcode(instruction.opcode) + " whose image operands mask is not a literal");
		}
		operands.mask = mask.Word();
	}
	/* Each operand the mask asks for, in mask-bit order. */
	uint32_t next = instruction.operandCount > fixed ? fixed + 1 : fixed;
	auto take = [&](uint32_t bit, llvm::Value **value, BILType **type)
	{
		if ((operands.mask & bit) == 0)
		{
			return;
		}
		if (next >= instruction.operandCount || instruction.OperandNode(next) == nullptr)
		{
			Refuse(DescribeOpcode(instruction.opcode) + " lacks an operand its image operands mask asks for");
		}
		*type = instruction.OperandNode(next)->GetType();
		*value = OperandValue(instruction, next++);
	};
	if ((operands.mask & ~(s_bias | s_lod | s_grad | s_offsets | s_sample | s_minLod | s_withoutOperands)) != 0 ||
	    ((operands.mask & s_offsets) & ((operands.mask & s_offsets) - 1)) != 0)
	{
		Refuse(DescribeOpcode(instruction.opcode) + " with image operands " + std::to_string(operands.mask) +
		       " that a sample does not take");
	}
	take(s_bias, &operands.bias, &operands.biasType);
	take(s_lod, &operands.lod, &operands.lodType);
	take(s_grad, &operands.dx, &operands.dxType);
	if ((operands.mask & s_grad) != 0)
	{
		take(s_grad, &operands.dy, &operands.dyType);
	}
	take(operands.mask & s_offsets, &operands.offset, &operands.offsetType);
	take(s_sample, &operands.sample, &operands.sampleType);
	take(s_minLod, &operands.minLod, &operands.minLodType);
	if (next != instruction.operandCount)
	{
		Refuse(DescribeOpcode(instruction.opcode) + " has more operands than its image operands mask asks for");
	}
	operands.resultType = instruction.resultType;
	llvm::Type *result = GetLLVMType(instruction.resultType);
	if (module->ExecutionModel() == BILModelKernel)
	{
		return EmitKernelImageSample(operands, result);
	}
	return EmitImageSample(operands, result, instruction.decorations);
}

llvm::Value *BILToLLVMTranslator::EmitImageSample(const BILImageSampleOperands &operands, llvm::Type *result,
                                                  const BILDecorationMap &decorations)
{
	const bool dref = operands.dref != nullptr;
	BILType *pairType = operands.sampledImageType;
	BILImageType *image = pairType->ImageType();
	/* The built-in's suffix says whether a comparison is made, whatever
	 * depth the module declared its image with. */
	if (dref != (image->depth == 1))
	{
		BILType *rebuilt = image->SampledType()->GetImageType(image->dim, dref ? 1 : 2, image->arrayed, image->ms,
		                                                      image->sampled, image->format, image->access);
		pairType = module->GetSampledImageType(rebuilt);
		image = rebuilt->ImageType();
	}
	uint32_t count = 0;
	switch (image->dim)
	{
	case BILDim1D:
	case BILDimBuffer:
		count = 1;
		break;
	case BILDim2D:
	case BILDimRect:
		count = 2;
		break;
	case BILDim3D:
	case BILDimCube:
		count = 3;
		break;
	default:
		Refuse("an image of Dim " + std::to_string(image->dim) + " cannot be sampled");
	}
	const bool twoDimensionalBuffers = (BILInitSetting() & 0xFF) != 0;
	if (image->dim == BILDimBuffer && twoDimensionalBuffers)
	{
		count = 2;
	}
	count += image->arrayed != 0 ? 1 : 0;

	std::vector<llvm::Value *> arguments{MakeLocalImage(pairType, operands.sampledImage)};
	std::vector<BILType *> types{pairType};

	llvm::Value *coordinate = operands.coordinate;
	BILType *coordinateType = operands.coordinateType;
	if (dref && !coordinate->getType()->isVectorTy())
	{
		/* A one-component coordinate needs a place for the reference. */
		coordinate = BuildComposite(llvm::FixedVectorType::get(coordinate->getType(), 2),
		                            {coordinate, llvm::UndefValue::get(coordinate->getType())});
		coordinateType = module->GetVectorType(2, coordinateType);
	}
	if (image->dim == BILDimBuffer && twoDimensionalBuffers)
	{
		coordinate = TexelBufferCoordinate2D(coordinate);
		coordinateType = module->GetVectorType(2, coordinateType);
	}
	bool merged = false;
	if (dref && count <= 3)
	{
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType());
		if (vector == nullptr)
		{
			Refuse("a depth-comparing sample whose coordinate is not a vector");
		}
		const int elements = static_cast<int>(vector->getNumElements());
		if (elements < static_cast<int>(count) || !vector->getElementType()->isFloatTy() ||
		    !operands.dref->getType()->isFloatTy())
		{
			Refuse("a depth-comparing sample whose coordinate or reference does not fit its image");
		}
		std::vector<int> mask;
		for (uint32_t i = 0; i < count; i++)
		{
			mask.push_back(static_cast<int>(i));
		}
		mask.push_back(elements);
		coordinate = builder.CreateShuffleVector(coordinate, llvm::UndefValue::get(vector), mask);
		coordinate = builder.CreateInsertElement(coordinate, operands.dref, builder.getInt32(count));
		coordinateType = module->GetVectorType(count + 1, module->GetFloatType(32));
		merged = true;
	}
	arguments.push_back(coordinate);
	types.push_back(coordinateType);

	std::string name = "texture";
	if (operands.dx != nullptr)
	{
		name += "Grad";
	}
	if (operands.lod != nullptr)
	{
		name += "Lod";
	}
	if (operands.offset != nullptr)
	{
		name += "Offset";
	}
	if (decorations.Find(s_maybeRelaxed))
	{
		name += "MaybeRelaxed";
	}
	if (operands.minLod != nullptr)
	{
		name += "Clamp";
	}
	auto append = [&](llvm::Value *value, BILType *type)
	{
		if (value != nullptr)
		{
			arguments.push_back(value);
			types.push_back(type);
		}
	};
	append(operands.dx, operands.dxType);
	append(operands.dy, operands.dyType);
	append(operands.offset, operands.offsetType);
	append(operands.minLod, operands.minLodType);
	append(operands.bias, operands.biasType);
	append(merged ? nullptr : operands.dref, operands.drefType);
	append(operands.lod, operands.lodType);
	append(operands.sample, operands.sampleType);

	const bool implicit =
		operands.opcode == BILOpImageSampleImplicitLod || operands.opcode == BILOpImageSampleDrefImplicitLod;
	llvm::CallInst *call =
		CallBuiltin(name, arguments, types, result, implicit ? BILAttrsReadOnlyConvergent : BILAttrsReadOnly, true,
	                decorations.Find(s_relaxedPrecision));
	ApplyFloatControls(call, decorations);
	return call;
}

llvm::Value *BILToLLVMTranslator::EmitKernelImageSample(const BILImageSampleOperands &operands, llvm::Type *result)
{
	llvm::Value *pair = operands.sampledImage;
	if (!pair->getType()->isStructTy() || pair->getType()->getStructNumElements() != 2)
	{
		Refuse("a kernel sample of something that is not a sampled image");
	}
	BILType *component = operands.resultType;
	if (component->kind == BILKindVectorType)
	{
		component = component->Element(0);
	}
	std::string name = "read_image";
	if (component->kind == BILKindFloatType)
	{
		name += "f";
	}
	else if (component->kind == BILKindIntType)
	{
		name += static_cast<BILIntType *>(component)->signedness != 0 ? "i" : "ui";
	}
	else
	{
		Refuse("a kernel sample whose result is neither float nor integer");
	}
	llvm::Value *arguments[] = {builder.CreateExtractValue(pair, {0}), builder.CreateExtractValue(pair, {1}),
	                            operands.coordinate};
	BILType *types[] = {operands.sampledImageType->ImageType(), module->GetSamplerType(), operands.coordinateType};
	return CallBuiltin(name, arguments, types, result, BILAttrsReadOnly, true, false);
}

llvm::Value *BILToLLVMTranslator::TexelBufferCoordinate2D(llvm::Value *coordinate)
{
	if (!coordinate->getType()->isIntegerTy(32))
	{
		Refuse("a texel buffer coordinate that is not a 32-bit integer");
	}
	llvm::Value *low = builder.CreateAnd(coordinate, builder.getInt32(8191));
	llvm::Value *high = builder.CreateLShr(coordinate, builder.getInt32(13));
	return BuildComposite(llvm::FixedVectorType::get(builder.getInt32Ty(), 2), {low, high});
}
