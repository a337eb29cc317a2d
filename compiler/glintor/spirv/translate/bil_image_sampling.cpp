/*
 * Image sampling: each sample becomes one call of a GLSL-style built-in
 * ("texture", "textureLod", ...) taking the sampler-image pair in its local
 * form, the coordinate with any depth reference merged into it, and the
 * image operands in a fixed order; kernels call OpenCL's read_image.
 */
#include <llvm/IR/Constants.h>

#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/spirv_numbers.h"
#include "spirv/translate/bil_translator.h"

namespace
{

/* Image operand mask bits. */
constexpr uint32_t s_bias = 0x1;
constexpr uint32_t s_lod = 0x2;
// One bit that stands for two operands, dx and then dy, so TranslateImageSample takes twice for
// it.
constexpr uint32_t s_grad = 0x4;
// The three forms of offset. A sample may set at most one of them, so they share a single operand
// slot and a single name suffix.
constexpr uint32_t s_offsets = 0x8 | 0x10 | 0x20;
constexpr uint32_t s_sample = 0x40;
constexpr uint32_t s_minLod = 0x80;
/* Bits that carry no operand and change nothing for a sample:
 * NonPrivateTexel, VolatileTexel, SignExtend, ZeroExtend, Nontemporal. */
constexpr uint32_t s_withoutOperands = 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000;

// Decoration looked up for samples that are not sparse and handed on to CallBuiltin. Unlike
// s_maybeRelaxed, it leaves the built-in's name alone.
constexpr uint32_t s_relaxedPrecision = 0;
/* The front end's own mark of a sample that may run at relaxed precision. */
constexpr uint32_t s_maybeRelaxed = 4470;

/* What an opcode of the sampling family is. */
struct SampleKind
{
	bool dref = false;
	// The coordinate carries a divisor q after the image's own components.
	bool projective = false;
	bool sparse = false;
	// The level comes from derivatives, which makes the emitted call convergent.
	bool implicitLod = false;
	// Reads a texel directly. This is the one kind that accepts a bare image in place of a sampled
	// image.
	bool fetch = false;
	bool gather = false;
	/* A gather that names the component it gathers. */
	bool component = false;
};

// Splits an opcode into independent flags. A sparse opcode sets its flag and falls through to its
// plain sibling, so the two cannot drift apart. Opcodes not listed abort, among them sparse
// projective samples.
SampleKind KindOf(uint32_t opcode)
{
	SampleKind kind;
	switch (opcode)
	{
	case BILOpImageSparseSampleImplicitLod:
		kind.sparse = true;
		[[fallthrough]];
	case BILOpImageSampleImplicitLod:
		kind.implicitLod = true;
		break;
	case BILOpImageSparseSampleExplicitLod:
		kind.sparse = true;
		break;
	case BILOpImageSampleExplicitLod:
		break;
	case BILOpImageSparseSampleDrefImplicitLod:
		kind.sparse = true;
		[[fallthrough]];
	case BILOpImageSampleDrefImplicitLod:
		kind.dref = kind.implicitLod = true;
		break;
	case BILOpImageSparseSampleDrefExplicitLod:
		kind.sparse = true;
		[[fallthrough]];
	case BILOpImageSampleDrefExplicitLod:
		kind.dref = true;
		break;
	case BILOpImageSampleProjImplicitLod:
		kind.projective = kind.implicitLod = true;
		break;
	case BILOpImageSampleProjExplicitLod:
		kind.projective = true;
		break;
	case BILOpImageSampleProjDrefImplicitLod:
		kind.projective = kind.dref = kind.implicitLod = true;
		break;
	case BILOpImageSampleProjDrefExplicitLod:
		kind.projective = kind.dref = true;
		break;
	case BILOpImageSparseFetch:
		kind.sparse = true;
		[[fallthrough]];
	case BILOpImageFetch:
		kind.fetch = true;
		break;
	case BILOpImageSparseGather:
		kind.sparse = true;
		[[fallthrough]];
	case BILOpImageGather:
		// A gather has either a component or, in the case below, a depth reference. Both are
		// operand 2, so dref and component are never set together.
		kind.gather = kind.component = true;
		break;
	case BILOpImageSparseDrefGather:
		kind.sparse = true;
		[[fallthrough]];
	case BILOpImageDrefGather:
		kind.gather = kind.dref = true;
		break;
	default:
		BILAbort("an opcode routed to the image samples that they do not handle");
	}
	return kind;
}

bool IsImage(const BILType *type)
{
	return type != nullptr && type->kind == BILKindImageType;
}

// Checks the image below the sampled image too, so callers can go on to ImageType() without
// meeting another kind of type.
bool IsSampledImage(const BILType *type)
{
	return type != nullptr && type->kind == BILKindSampledImageType && IsImage(type->SubType(0));
}

/* A sparse result: the struct {residency code, texel}. */
bool IsSparseResult(const BILType *type)
{
	return type != nullptr && type->kind == BILKindStructType && type->SubTypeCount() == 2 &&
	       type->SubType(0) != nullptr && type->SubType(0)->kind == BILKindIntType && type->SubType(1) != nullptr;
}

} // namespace

llvm::AllocaInst *BILToLLVMTranslator::CreateEntryAlloca(llvm::Type *type)
{
	/* In the entry block, so a sample inside a loop does not grow the
	 * stack on every iteration. */
	llvm::BasicBlock &entry = builder.GetInsertBlock()->getParent()->getEntryBlock();
	// A builder of its own leaves the translator's insertion point where it was. Placing the slot
	// at the very start of the block puts it ahead of every use.
	llvm::IRBuilder<> atEntry(&entry, entry.begin());
	return atEntry.CreateAlloca(type);
}

// Decodes and checks one sampling instruction into BILImageSampleOperands, then hands it to
// EmitKernelImageSample or EmitImageSample. Everything that depends on the operand layout is
// settled here; the emitters see named operands, with null for those that are absent.
llvm::Value *BILToLLVMTranslator::TranslateImageSample(BILInstruction &instruction)
{
	const SampleKind kind = KindOf(instruction.opcode);
	const std::string opcode = BILOpcodeDescription(instruction.opcode);
	BILImageSampleOperands operands;
	operands.opcode = instruction.opcode;
	// The number of operands before the optional mask: image and coordinate, plus a depth
	// reference or a component. It is also the mask's index.
	const uint32_t fixed = kind.dref || kind.component ? 3 : 2;
	if (instruction.operandCount < fixed || instruction.resultType == nullptr)
	{
		BILAbort(opcode + " lacks its operands");
	}
	auto typeOf = [&](uint32_t operand)
	{ return instruction.OperandNode(operand) != nullptr ? instruction.OperandNode(operand)->GetType() : nullptr; };
	operands.sampledImage = OperandValue(instruction, 0);
	operands.sampledImageType = typeOf(0);
	operands.coordinate = OperandValue(instruction, 1);
	operands.coordinateType = typeOf(1);
	if (kind.dref)
	{
		operands.dref = OperandValue(instruction, 2);
		operands.drefType = typeOf(2);
	}
	if (kind.component)
	{
		operands.component = OperandValue(instruction, 2);
		operands.componentType = typeOf(2);
	}
	// Must be settled before emission, because EmitImageSample reads the image type without
	// checking it.
	const bool handle = IsSampledImage(operands.sampledImageType) || (kind.fetch && IsImage(operands.sampledImageType));
	if (!handle || operands.coordinateType == nullptr || (kind.dref && operands.drefType == nullptr) ||
	    (kind.component && operands.componentType == nullptr))
	{
		BILAbort(opcode + " of something that is not a sampled image and a coordinate");
	}
	if (kind.sparse && !IsSparseResult(instruction.resultType))
	{
		BILAbort(opcode + " whose result is not a residency code and a texel");
	}
	if (instruction.operandCount > fixed)
	{
		const BILOperand &mask = instruction.Operand(fixed);
		if (mask.IsNode())
		{
			BILAbort(opcode + " whose image operands mask is not a literal");
		}
		operands.mask = mask.Word();
	}
	/* Each operand the mask asks for, in mask-bit order. */
	uint32_t next = instruction.operandCount > fixed ? fixed + 1 : fixed;
	// Consumes the next operand if its mask bit is set and otherwise leaves the outputs null.
	// Since next moves on with each operand taken, the calls below have to stay in ascending bit
	// order. A bit of 0, as when no offset is present, takes nothing.
	auto take = [&](uint32_t bit, llvm::Value **value, BILType **type)
	{
		if ((operands.mask & bit) == 0)
		{
			return;
		}
		if (next >= instruction.operandCount || instruction.OperandNode(next) == nullptr)
		{
			BILAbort(opcode + " lacks an operand its image operands mask asks for");
		}
		*type = instruction.OperandNode(next)->GetType();
		*value = OperandValue(instruction, next++);
	};
	// Unknown bits are refused because they might carry operands that would shift the rest. The
	// second test clears the lowest offset bit: 0x28 & 0x27 leaves 0x20, so two offsets abort,
	// while 0x10 & 0x0F leaves 0.
	if ((operands.mask & ~(s_bias | s_lod | s_grad | s_offsets | s_sample | s_minLod | s_withoutOperands)) != 0 ||
	    ((operands.mask & s_offsets) & ((operands.mask & s_offsets) - 1)) != 0)
	{
		BILAbort(opcode + " with image operands " + std::to_string(operands.mask) + " that a sample does not take");
	}
	take(s_bias, &operands.bias, &operands.biasType);
	take(s_lod, &operands.lod, &operands.lodType);
	take(s_grad, &operands.dx, &operands.dxType);
	if ((operands.mask & s_grad) != 0)
	{
		take(s_grad, &operands.dy, &operands.dyType);
	}
	// Passes whichever offset bit is set, so all three forms end up in operands.offset.
	take(operands.mask & s_offsets, &operands.offset, &operands.offsetType);
	take(s_sample, &operands.sample, &operands.sampleType);
	take(s_minLod, &operands.minLod, &operands.minLodType);
	// Catches leftovers. A depth sample with Lod and an offset has the mask at 3, the level at 4
	// and the offset at 5, so next must end at 6.
	if (next != instruction.operandCount)
	{
		BILAbort(opcode + " has more operands than its image operands mask asks for");
	}
	operands.resultType = instruction.resultType;
	llvm::Type *result = GetLLVMType(instruction.resultType);
	if (module->ExecutionModel() == BILModelKernel)
	{
		// Just a fetch of a bare image can get this far without a sampled image. It has no pair
		// from which the kernel path could take a sampler.
		if (!IsSampledImage(operands.sampledImageType))
		{
			BILAbort(opcode + " of an image in a kernel");
		}
		return EmitKernelImageSample(operands, result);
	}
	if (kind.sparse)
	{
		// A sparse built-in returns the residency code and delivers the texel through memory, so
		// it needs a slot of the texel's type.
		operands.texelType = instruction.resultType->SubType(1);
		operands.texelSlot = CreateEntryAlloca(GetLLVMType(operands.texelType));
	}
	return EmitImageSample(operands, result, instruction.decorations);
}

// Pairs an image already in local form with a default sampler. EmitImageSample uses it for
// fetches, which may come without a sampler.
llvm::Value *BILToLLVMTranslator::PairWithDefaultSampler(BILType *image, llvm::Value *local)
{
	/* The client's point-sampler slot, which the front end settles when the
	 * client leaves it open. */
	llvm::Constant *word = builder.getInt32(PointSamplerSlot());
	llvm::StructType *samplerLocal = GetSamplerLocalType();
	// The sampler handle is not loaded from anywhere: the slot number itself is turned into the
	// pointer.
	llvm::Value *sampler =
		builder.CreateInsertValue(llvm::UndefValue::get(samplerLocal),
	                              llvm::ConstantExpr::getIntToPtr(word, samplerLocal->getElementType(0)), {0});
	// The pair type is derived from the image type passed in, so that type must be the one local
	// was built with, or the insert below would not match member 0.
	llvm::StructType *pair = GetLocalImageType(module->GetSampledImageType(image));
	llvm::Value *value = builder.CreateInsertValue(llvm::UndefValue::get(pair), local, {0});
	return builder.CreateInsertValue(value, sampler, {1});
}

// Turns checked operands into one built-in call: settles the image's depth, makes the local pair,
// shapes the coordinate, spells the name and appends the arguments. The name and the argument list
// describe the same overload, so a change to one usually needs a change to the other.
llvm::Value *BILToLLVMTranslator::EmitImageSample(const BILImageSampleOperands &operands, llvm::Type *result,
                                                  const BILDecorationMap &decorations)
{
	const SampleKind kind = KindOf(operands.opcode);
	const bool dref = operands.dref != nullptr;
	BILType *handleType = operands.sampledImageType;
	const bool pairOperand = handleType->kind == BILKindSampledImageType;
	BILImageType *image = handleType->ImageType();
	/* The built-in's suffix says whether a comparison is made, whatever
	 * depth the module declared its image with. */
	if (dref != (image->depth == 1))
	{
		BILType *rebuilt = image->SampledType()->GetImageType(image->dim, dref ? 1 : 2, image->arrayed, image->ms,
		                                                      image->sampled, image->format, image->access);
		handleType = pairOperand ? module->GetSampledImageType(rebuilt) : rebuilt;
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
		BILAbort("an image of Dim " + std::to_string(image->dim) + " cannot be sampled");
	}
	// The low byte of the setting selects whether texel buffers are read as 2D images, which then
	// need two coordinate components.
	const bool twoDimensionalBuffers = (BILInitSetting() & 0xFF) != 0;
	if (image->dim == BILDimBuffer && twoDimensionalBuffers)
	{
		count = 2;
	}
	// The array layer counts as one more component: 3 for an arrayed 2D image, 4 for an arrayed
	// cube.
	count += image->arrayed != 0 ? 1 : 0;

	llvm::Value *pair = MakeLocalImage(handleType, operands.sampledImage);
	if (kind.fetch)
	{
		/* Fetches read texels unfiltered, whatever sampler came with them. */
		BILType *imageType = handleType->kind == BILKindSampledImageType ? handleType->SubType(0) : handleType;
		// Drops the sampler the operand came with and keeps the image's local form, so that both
		// kinds of fetch operand can take the default sampler.
		llvm::Value *imageLocal = pairOperand ? builder.CreateExtractValue(pair, {0}) : pair;
		pair = PairWithDefaultSampler(imageType, imageLocal);
	}
	// arguments and types run in parallel: entry i of one describes entry i of the other, so each
	// push needs its partner.
	std::vector<llvm::Value *> arguments{pair};
	std::vector<BILType *> types{handleType};

	llvm::Value *coordinate = operands.coordinate;
	BILType *coordinateType = operands.coordinateType;
	if (kind.projective)
	{
		// The image's components plus q, so a 2D image needs at least three floats.
		const uint32_t withQ = count + 1;
		if (image->dim == BILDimBuffer && twoDimensionalBuffers)
		{
			coordinate = TexelBufferCoordinate2D(coordinate);
			coordinateType = module->GetVectorType(2, coordinateType);
		}
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType());
		if (vector == nullptr || vector->getNumElements() < withQ || !vector->getElementType()->isFloatTy())
		{
			BILAbort("a projective sample whose coordinate does not hold its image's components and q");
		}
		if (withQ < 4)
		{
			/* q moves to the fourth component. */
			std::vector<int> mask;
			for (uint32_t i = 0; i < 4; i++)
			{
				// Repeats q to fill four components: for a 2D image the mask {0, 1, 2, 2} turns
				// (x, y, q) into (x, y, q, q). The third place is then free for a depth reference.
				mask.push_back(static_cast<int>(i < withQ ? i : withQ - 1));
			}
			coordinate = builder.CreateShuffleVector(coordinate, llvm::UndefValue::get(vector), mask);
			coordinateType = module->GetVectorType(4, module->GetFloatType(32));
		}
	}
	else
	{
		// Widens a scalar x to (x, undef), because the merge below works on vectors alone.
		if (dref && count == 1 && image->dim == BILDim1D && !coordinate->getType()->isVectorTy())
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
	}
	bool merged = false;
	// The reference goes into the component after the coordinate. With four components already in
	// use, as for an arrayed cube, there is no room, and it stays an argument of its own.
	if (dref && count <= 3)
	{
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType());
		if (vector == nullptr || vector->getNumElements() < count || !vector->getElementType()->isFloatTy() ||
		    !operands.dref->getType()->isFloatTy())
		{
			BILAbort("a depth-comparing sample whose coordinate or reference does not fit its image");
		}
		const int elements = static_cast<int>(vector->getNumElements());
		std::vector<int> mask;
		for (uint32_t i = 0; i < count; i++)
		{
			mask.push_back(static_cast<int>(i));
		}
		// Index elements picks the first lane of the undefined second vector, a placeholder that
		// the insert below overwrites. A 2D sample with a two-component coordinate gets the mask
		// {0, 1, 2} and ends as (x, y, ref).
		mask.push_back(elements);
		while (kind.projective && mask.size() < 4)
		{
			// Keeps q in the fourth component: a projective 2D sample has the mask {0, 1, 4, 3}
			// and ends as (x, y, ref, q).
			mask.push_back(3);
		}
		coordinate = builder.CreateShuffleVector(coordinate, llvm::UndefValue::get(vector), mask);
		coordinate = builder.CreateInsertElement(coordinate, operands.dref, builder.getInt32(count));
		coordinateType = module->GetVectorType(static_cast<uint32_t>(mask.size()), module->GetFloatType(32));
		merged = true;
	}
	arguments.push_back(coordinate);
	types.push_back(coordinateType);

	// The suffixes are appended in a fixed order, as the name has to match a built-in's spelling
	// exactly. A projective sample with gradients and an offset is "textureProjGradOffset".
	std::string name = kind.fetch ? "texelFetch" : kind.gather ? "textureGather" : "texture";
	if (kind.sparse)
	{
		// Capitalises the first letter after the prefix, so "texture" becomes "sparseTexture".
		// This has to happen before suffixes are added only in the sense that name[0] must still
		// be the lowercase base.
		name = "sparse" + std::string(1, static_cast<char>(name[0] - 'a' + 'A')) + name.substr(1);
	}
	if (kind.projective)
	{
		name += "Proj";
	}
	if (operands.dx != nullptr)
	{
		name += "Grad";
	}
	// A fetch passes a level in each case, so its name does not mention one.
	if (operands.lod != nullptr && !kind.fetch)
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
	llvm::Value *lod = operands.lod;
	BILType *lodType = operands.lodType;
	if (kind.fetch)
	{
		/* A fetch always names its level, as a float. */
		if (lod == nullptr)
		{
			lod = llvm::ConstantFP::get(builder.getFloatTy(), 0.0);
		}
		else if (lod->getType()->isIntegerTy())
		{
			// LLVM integers have no sign, so the module's type decides the conversion. An all-ones
			// level becomes -1.0 when signed and about 4.29e9 when unsigned.
			lod = builder.CreateCast(BILTypeIsSigned(lodType) ? llvm::Instruction::SIToFP : llvm::Instruction::UIToFP,
			                         lod, builder.getFloatTy());
		}
		else
		{
			BILAbort("a fetch whose level of detail is not an integer");
		}
		lodType = module->GetFloatType(32);
	}
	// Skips absent operands in both lists at once, which keeps them parallel.
	auto append = [&](llvm::Value *value, BILType *type)
	{
		if (value != nullptr)
		{
			arguments.push_back(value);
			types.push_back(type);
		}
	};
	// From here the order is the built-ins' parameter order, not the mask-bit order in which the
	// operands were read: the bias, for example, comes after the minimum level.
	append(operands.dx, operands.dxType);
	append(operands.dy, operands.dyType);
	append(operands.offset, operands.offsetType);
	append(operands.minLod, operands.minLodType);
	append(operands.bias, operands.biasType);
	// A merged reference is already in the coordinate and is not passed again, except to a gather,
	// which gets it in both places. An unmerged one is passed here.
	append(merged && !kind.gather ? nullptr : operands.dref, operands.drefType);
	append(lod, lodType);
	append(operands.component, operands.componentType);
	append(operands.sample, operands.sampleType);

	// Implicit derivatives depend on neighbouring invocations, so such a call must not be moved
	// under new control flow. Convergent tells LLVM so.
	const uint32_t attributes = kind.implicitLod ? BILAttrsReadOnlyConvergent : BILAttrsReadOnly;
	if (!kind.sparse)
	{
		llvm::CallInst *call =
			CallBuiltin(name, arguments, types, result, attributes, true, decorations.Find(s_relaxedPrecision));
		ApplyFloatControls(call, decorations);
		return call;
	}
	// The slot goes last. Its value is a pointer, while the type listed beside it is the texel's.
	append(operands.texelSlot, operands.texelType);
	llvm::Type *codeType = llvm::cast<llvm::StructType>(result)->getElementType(0);
	llvm::Value *code = CallBuiltin(name, arguments, types, codeType, attributes, true, false);
	// Must follow the call, which fills the slot. The struct is then rebuilt in the order
	// IsSparseResult checked, code first and texel second.
	llvm::Value *texel = EmitLoad(operands.texelSlot, BILAccessRecord(), nullptr);
	llvm::Value *value = builder.CreateInsertValue(llvm::UndefValue::get(result), code, {0});
	return builder.CreateInsertValue(value, texel, {1});
}

// Chooses the ending of the OpenCL built-in from the texel's component type, looking through a
// vector: four floats give "f", unsigned integers "ui". Signedness comes from the module's type,
// since the LLVM type lacks it.
std::string BILKernelImageSuffix(const BILType *texel)
{
	const BILType *component = texel->kind == BILKindVectorType ? texel->Element(0) : texel;
	if (component != nullptr && component->kind == BILKindFloatType)
	{
		return "f";
	}
	if (component != nullptr && component->kind == BILKindIntType)
	{
		return static_cast<const BILIntType *>(component)->signedness != 0 ? "i" : "ui";
	}
	BILAbort("a kernel image access whose texel is neither float nor integer");
}

// Kernels have no local image structs: the pair is taken apart, and image and sampler are passed
// as separate arguments ahead of the coordinate.
llvm::Value *BILToLLVMTranslator::EmitKernelImageSample(const BILImageSampleOperands &operands, llvm::Type *result)
{
	llvm::Value *pair = operands.sampledImage;
	if (!pair->getType()->isStructTy() || pair->getType()->getStructNumElements() != 2)
	{
		BILAbort("a kernel sample of something that is not a sampled image");
	}
	const std::string name = "read_image" + BILKernelImageSuffix(operands.resultType);
	llvm::Value *arguments[] = {builder.CreateExtractValue(pair, {0}), builder.CreateExtractValue(pair, {1}),
	                            operands.coordinate};
	BILType *types[] = {operands.sampledImageType->ImageType(), module->GetSamplerType(), operands.coordinateType};
	return CallBuiltin(name, arguments, types, result, BILAttrsReadOnly, true, false);
}

// Folds a linear texel index into rows of 8192 texels: the low 13 bits are the column and the rest
// is the row. Index 20000 becomes (3616, 2), as 2 * 8192 + 3616 = 20000.
llvm::Value *BILToLLVMTranslator::TexelBufferCoordinate2D(llvm::Value *coordinate)
{
	if (!coordinate->getType()->isIntegerTy(32))
	{
		BILAbort("a texel buffer coordinate that is not a 32-bit integer");
	}
	llvm::Value *low = builder.CreateAnd(coordinate, builder.getInt32(8191));
	// A logical shift, so an index with its top bit set still gives a positive row.
	llvm::Value *high = builder.CreateLShr(coordinate, builder.getInt32(13));
	return BuildComposite(llvm::FixedVectorType::get(builder.getInt32Ty(), 2), {low, high});
}
