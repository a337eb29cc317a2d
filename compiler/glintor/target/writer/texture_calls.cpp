/*
 * Texture sampling, image queries, packing and texture writes of the
 * graphics paths, and the entry that picks a family of graphics calls by
 * the callee's name. Sampling reads its variant and flags from tokens in
 * the name (".Bias.", ".Grad.", ".PCF." ...), the sampler's kind from the
 * suffix of its type's name, and its offsets from constant arguments.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/sampler_image.h"
#include "target/writer/graphics_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

/* Packed offsets: 6 bits per element, of which the third on holds 4. */
constexpr uint32_t OFFSET_FIELD_BITS = 6;
constexpr uint32_t OFFSET_WIDE_MASK = 0x3F;
constexpr uint32_t OFFSET_NARROW_MASK = 0xF;
// The fields start at bits 0, 6, 12, 18 and 24. A sixth would start at bit 30 and its four bits
// would not fit.
constexpr uint32_t OFFSET_FIELD_COUNT = 5; /* elements that fit in 32 bits */
/* Characters of "ZUL::TexWrite" before the data-format code. */
constexpr size_t TEX_WRITE_NAME_LENGTH = 13;

// Saturates instead of truncating: a 64-bit 0x100000000 needs 33 bits and gives ALL_ONES, not 0.
// The width test also protects getZExtValue, which cannot return values of more than 64 bits.
uint32_t FitWord(const llvm::APInt &value)
{
	return value.getActiveBits() > 32 ? ALL_ONES : (uint32_t)value.getZExtValue();
}

/* The module's offset bounds, or the whole signed range. */
void GetOffsetBounds(llvm::Module &module, int64_t &minimum, int64_t &maximum)
{
	// The defaults are written first so that each early return, and metadata whose entries are not
	// both integers, leaves a usable pair. The bounds are replaced together or not at all.
	minimum = INT32_MIN;
	maximum = INT32_MAX;
	llvm::NamedMDNode *bounds = module.getNamedMetadata("glsl.TextureOffsets");
	if (bounds == nullptr || bounds->getNumOperands() == 0 || bounds->getOperand(0)->getNumOperands() < 2)
	{
		return;
	}
	llvm::MDNode *node = bounds->getOperand(0);
	auto *low = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(node->getOperand(0));
	auto *high = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(node->getOperand(1));
	if (low != nullptr && high != nullptr)
	{
		minimum = low->getSExtValue();
		maximum = high->getSExtValue();
	}
}

/* The packed offsets of a constant argument; false for any other value. */
bool PackConstantOffsets(llvm::Module &module, llvm::Value *value, uint32_t &packed)
{
	packed = 0;
	// A scalar is taken as an already packed word, so it is neither clamped nor split into fields.
	if (auto *integer = llvm::dyn_cast<llvm::ConstantInt>(value))
	{
		packed = FitWord(integer->getValue());
		return true;
	}
	if (llvm::isa<llvm::ConstantAggregateZero>(value))
	{
		return true;
	}
	auto *vector = llvm::dyn_cast<llvm::Constant>(value);
	if (vector == nullptr || !vector->getType()->isVectorTy())
	{
		return false;
	}
	int64_t minimum = 0;
	int64_t maximum = 0;
	GetOffsetBounds(module, minimum, maximum);
	unsigned count = llvm::cast<llvm::FixedVectorType>(vector->getType())->getNumElements();
	for (unsigned i = 0; i < count && i < OFFSET_FIELD_COUNT; ++i)
	{
		auto *element = llvm::dyn_cast_or_null<llvm::ConstantInt>(vector->getAggregateElement(i));
		// An element that is not a plain integer constant, such as an undefined one, counts as 0
		// before clamping.
		int64_t e = element != nullptr ? element->getSExtValue() : 0;
		e = std::max(minimum, std::min(maximum, e));
		uint32_t mask = i < 2 ? OFFSET_WIDE_MASK : OFFSET_NARROW_MASK;
		// Masking keeps the two's complement bits of a negative offset inside its own field.
		// Offsets (-1, 2) within the bounds give 0x3F | 2 << 6 = 0xBF; a third element of -1 would
		// add 0xF << 12.
		packed |= ((uint32_t)e & mask) << (OFFSET_FIELD_BITS * i);
	}
	return true;
}

/* The sampler-offset operand the call's "SamplerOffset" metadata names. */
const UniflexRegisterDesc *SamplerOffsetOperand(GlintorWriter &writer, llvm::CallInst &call)
{
	// ALL_ONES stands for no offset given, and it also remains when the metadata is empty, is not
	// a string or does not parse; getAsInteger returns true on failure, hence the negation.
	uint32_t value = ALL_ONES;
	if (llvm::MDNode *node = call.getMetadata("SamplerOffset"))
	{
		auto *text =
			node->getNumOperands() != 0 ? llvm::dyn_cast_or_null<llvm::MDString>(node->getOperand(0).get()) : nullptr;
		uint32_t parsed = 0;
		if (text != nullptr && !text->getString().getAsInteger(10, parsed))
		{
			value = parsed;
		}
	}
	return writer.GetImmediateRegister(value, UF_REGFORMAT_U32);
}

struct TextureQualifiers
{
	bool coherent = false;
	bool isVolatile = false;

	uint32_t Flags() const
	{
		return (coherent ? (uint32_t)TEXTURE_FLAG_COHERENT : 0u) | (isVolatile ? (uint32_t)TEXTURE_FLAG_VOLATILE : 0u);
	}
};

TextureQualifiers ReadQualifiers(llvm::StringRef base)
{
	TextureQualifiers qualifiers;
	qualifiers.isVolatile = base.endswith("Volatile");
	// Volatile implies coherent, so a name ending in "Volatile" sets both flags although it
	// carries only one suffix.
	qualifiers.coherent = qualifiers.isVolatile || base.endswith("Coherent");
	return qualifiers;
}

enum SampleVariant
{
	SAMPLE_PLAIN,
	SAMPLE_PROJ,
	SAMPLE_BIAS,
	SAMPLE_LOD,
	SAMPLE_LDLOD,
	SAMPLE_GRAD,
	SAMPLE_GATHER,
};

// The first token in table order wins when a name carries several. The dots on both sides keep
// ".LOD." from matching inside ".LDLOD.".
SampleVariant ReadSampleVariant(llvm::StringRef raw)
{
	static const std::pair<const char *, SampleVariant> tokens[] = {
		{".Proj.", SAMPLE_PROJ},   {".Bias.", SAMPLE_BIAS}, {".LOD.", SAMPLE_LOD},
		{".LDLOD.", SAMPLE_LDLOD}, {".Grad.", SAMPLE_GRAD}, {".Gather.", SAMPLE_GATHER},
	};
	for (const auto &token : tokens)
	{
		if (raw.contains(token.first))
		{
			return token.second;
		}
	}
	return SAMPLE_PLAIN;
}

// Works in four steps: read the facts from the sampler's type, make the operands that the variants
// share, append the instruction the name's tokens select, then add flags and the destination. A
// return before the last step leaves the call without a finished record. The caller has already
// made sure that argument 0 exists.
void TranslateSample(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef raw, llvm::StringRef base)
{
	TextureQualifiers qualifiers = ReadQualifiers(base);
	SampleVariant variant = ReadSampleVariant(raw);
	bool compare = raw.contains(".Comp.");
	bool clamp = raw.contains("Clamp");
	llvm::Type *type = call.getArgOperand(0)->getType();
	SamplerTypeFacts facts;
	bool multisample = false;
	bool arrayed = false;
	bool isSigned = false;
	bool isInteger = false;
	bool shadow = false;
	bool buffer = false;
	if (!DecodeSamplerTypeFlags(type, multisample, arrayed, isSigned, isInteger, shadow, buffer))
	{
		/* A pair or container carries the same facts in its suffix. */
		if (!GetSamplerTypeFacts(writer, type, facts))
		{
			return;
		}
		multisample = facts.multisample;
		arrayed = facts.arrayed;
		shadow = facts.shadow;
	}
	uint32_t dimension = GetSamplerSuffixDimension(type);
	// These two read the image itself, so dimension and arrayedness come from the type of the
	// sampler's member 0 and replace what the outer type said.
	if (raw.contains("ImageLoad") || raw.contains("LDLOD"))
	{
		llvm::Type *imageType = nullptr;
		SamplerMemberOffset(writer, type, 0, &imageType);
		SamplerTypeFacts image;
		if (imageType == nullptr || !GetSamplerTypeFacts(writer, imageType, image))
		{
			return;
		}
		dimension = image.dimension;
		arrayed = image.arrayed;
	}
	// Multisampling is not put into the dimensionality here; it selects a separate opcode in the
	// LOD case below.
	const UniflexRegisterDesc *d = GetDimensionality(writer, dimension, arrayed, false);
	// The short names are the operands shared below: d is the dimensionality, t the image word, s
	// the sampler-state word, c the coordinates, p the sampler offset and o the packed texel
	// offsets.
	const UniflexRegisterDesc *t = SamplerImageWord(writer, call);
	const UniflexRegisterDesc *s = SamplerStateWord(writer, call);
	const UniflexRegisterDesc *c = ArgumentRegister(writer, call, 1);
	const UniflexRegisterDesc *p = SamplerOffsetOperand(writer, call);
	// Argument positions are the same for all variants: 3 holds the bias or LOD, 4 and 5 the
	// gradients, 6 the compare value or gather component, 7 the sample number and 8 the minimum
	// LOD.
	auto arg = [&](unsigned n) { return ArgumentRegister(writer, call, n); };
	uint32_t packed = 0;
	// The packed word stays 0 when argument 2 is absent or not constant. Only the gather case
	// consults constantOffsets, to take the offsets from a register instead.
	bool constantOffsets =
		call.arg_size() > 2 && PackConstantOffsets(writer.GetModule(), call.getArgOperand(2), packed);
	const UniflexRegisterDesc *o = writer.GetImmediateRegister(packed, UF_REGFORMAT_U32);
	// Two of the minimum-LOD forms take the coordinates as four components. The reshaping is a
	// lambda so that a descriptor is made only when one of them is chosen.
	auto c4 = [&]() { return writer.ReshapeRegister(c, 4, SWIZZLE_XYZW); };
	UniflexInstructionRecord *record = nullptr;
	bool singleSampleLod = false;
	if (compare)
	{
		const UniflexRegisterDesc *r = arg(6);
		switch (variant)
		{
		case SAMPLE_LOD:
			record = writer.AppendInstruction(UFOP_LDCL, {c, s, t, r, arg(3), o, d, p});
			break;
		case SAMPLE_BIAS:
			record = clamp ? writer.AppendInstruction(UFOP_LDCB_MIN_LOD, {c, s, t, r, arg(3), o, arg(8), d, p})
			               : writer.AppendInstruction(UFOP_LDCB, {c, s, t, r, arg(3), o, d, p});
			break;
		// Compare names whose variant is neither LOD nor bias all come here, plain ones included.
		default:
			record = clamp ? writer.AppendInstruction(UFOP_LDC_MIN_LOD, {c, s, t, r, o, arg(8), d, p})
			               : writer.AppendInstruction(UFOP_LDC, {c, s, t, r, o, d, p});
			break;
		}
	}
	else
	{
		switch (variant)
		{
		case SAMPLE_PLAIN:
			record = clamp ? writer.AppendInstruction(UFOP_LD_MIN_LOD, {c4(), s, t, o, arg(8), d, p})
			               : writer.AppendInstruction(UFOP_LD, {c, s, t, o, d, p});
			break;
		case SAMPLE_PROJ:
			record = writer.AppendInstruction(UFOP_LDP, {c, s, t, o, d, p});
			break;
		case SAMPLE_BIAS:
			record = clamp ? writer.AppendInstruction(UFOP_LDB_MIN_LOD, {c4(), s, t, arg(3), o, arg(8), d, p})
			               : writer.AppendInstruction(UFOP_LDB, {c, s, t, arg(3), o, d, p});
			break;
		case SAMPLE_LOD:
			if (multisample)
			{
				const UniflexRegisterDesc *sample =
					ArgumentRegister(writer, call, 7, UF_REGFORMAT_UNTYPED, SIGNEDNESS_SIGNED);
				record = writer.AppendInstruction(UFOP_LD2DMS, {c, s, t, sample, arg(3), o, d, p});
			}
			else
			{
				// Remembered until the flags are set after the switch: only this opcode may get
				// the integer-fetch flag, and the multisample form must not.
				singleSampleLod = true;
				record = writer.AppendInstruction(UFOP_LDL, {c, s, t, arg(3), o, d, p});
			}
			break;
		case SAMPLE_LDLOD:
			record = writer.AddLdLod(t, s, c, d);
			break;
		case SAMPLE_GRAD:
			record = clamp ? writer.AppendInstruction(UFOP_LDD_MIN_LOD, {c, s, t, arg(4), arg(5), o, arg(8), d, p})
			               : writer.AppendInstruction(UFOP_LDD, {c, s, t, arg(4), arg(5), o, d, p});
			break;
		case SAMPLE_GATHER:
		{
			bool withOffset = raw.contains(".Offset.");
			// The name decides whether offsets apply at all. Without ".Offset." the word is reset
			// to 0 even if argument 2 packed to something else.
			if (!withOffset)
			{
				o = writer.GetImmediateRegister(0, UF_REGFORMAT_U32);
			}
			else if (!constantOffsets)
			{
				o = ArgumentRegister(writer, call, 2, UF_REGFORMAT_UNTYPED, SIGNEDNESS_UNSIGNED);
			}
			// Argument 6 has two meanings: a floating-point value is the compare reference,
			// anything else is the index of the component to gather. Component 0 is used when the
			// argument is missing or is a reference.
			const UniflexRegisterDesc *g = GetComponentSelectorRegister(0);
			llvm::Value *component = call.arg_size() > 6 ? call.getArgOperand(6) : nullptr;
			if (component != nullptr && !component->getType()->isFPOrFPVectorTy())
			{
				uint32_t index = 0;
				if (!GetConstantArgument(writer, call, 6, index))
				{
					return;
				}
				g = GetComponentSelectorRegister(index);
				if (g == nullptr)
				{
					/* Only four components can be gathered. */
					writer.ClearEmitFlag();
					return;
				}
			}
			// Offsets held in a register need the _PO opcodes; constant ones are already packed in
			// the immediate and use the ordinary forms.
			bool perOffset = withOffset && !constantOffsets;
			if (shadow)
			{
				record = writer.AppendInstruction(perOffset ? UFOP_LDGATHER4_C_PO : UFOP_LDGATHER4_C,
				                                  {c, s, t, arg(6), o, d, g, p});
			}
			else
			{
				record =
					writer.AppendInstruction(perOffset ? UFOP_LDGATHER4_PO : UFOP_LDGATHER4, {c, s, t, o, d, g, p});
			}
			break;
		}
		}
	}
	// Each path through the switches has set record or returned, so it can be used without a test.
	// A new variant has to keep to that.
	record->flags |= qualifiers.Flags();
	if (raw.contains(".PCF."))
	{
		record->flags |= TEXTURE_FLAG_PCF;
	}
	if (raw.contains(".FilterEmu."))
	{
		record->flags |= TEXTURE_FLAG_FILTER_EMULATION;
	}
	if (raw.contains(".ISPDep."))
	{
		record->flags |= TEXTURE_FLAG_ISP_DEPENDENT;
	}
	if (raw.contains(".MaybeRelaxed."))
	{
		record->flags |= TEXTURE_FLAG_MAYBE_RELAXED;
	}
	if (singleSampleLod && (base.contains("texelFetch") || base.contains("ImageLoad")))
	{
		record->flags |= TEXTURE_FLAG_INTEGER_FETCH;
	}
	if (raw.contains(".MinMaxFilter."))
	{
		record->sampleFlags |= TEXTURE_SAMPLE_MIN_MAX_FILTER;
	}
	if (raw.contains("sparse"))
	{
		record->sampleFlags |= TEXTURE_SAMPLE_SPARSE;
	}
	if (raw.contains(".NN."))
	{
		record->source0Bit20 = 1;
	}
	record->dest = writer.GetValueRegister(&call);
}

void TranslateSizeQuery(GlintorWriter &writer, llvm::CallInst &call)
{
	llvm::Type *type = call.getArgOperand(0)->getType();
	uint32_t offset = 0;
	llvm::Type *imageType = nullptr;
	// In a local pair the image is itself an aggregate, so the position of the image in the pair
	// and that of the word in the image are added. An image at word 8 whose first member is at
	// word 0 gives 8.
	if (ClassifySamplerImageType(type) == SAMPLER_IMAGE_CLASS_PAIR_LOCAL)
	{
		offset = SamplerMemberOffset(writer, type, 0, &imageType);
		offset += SamplerMemberOffset(writer, imageType, 0, nullptr);
	}
	else
	{
		offset = SamplerMemberOffset(writer, type, 0, nullptr);
	}
	SamplerTypeFacts facts;
	if (!GetSamplerTypeFacts(writer, type, facts))
	{
		return;
	}
	// A two-dimensional buffer has a dimensionality of its own, which the general lookup by
	// dimension and arrayedness could not tell from an ordinary 2D image.
	const UniflexRegisterDesc *d = facts.buffer && facts.dimension == SAMPLER_DIM_2D
	                                   ? GetTwoDimensionalBufferDimensionality()
	                                   : GetDimensionality(writer, facts.dimension, facts.arrayed, false);
	// The operand matters for cube arrays only: they take it from argument 2, or use 1 when the
	// call is too short to have one. Other types pass 0.
	const UniflexRegisterDesc *layer = writer.GetImmediateRegister(0, UF_REGFORMAT_U32);
	if (facts.cubeArray)
	{
		layer =
			call.arg_size() > 2 ? ArgumentRegister(writer, call, 2) : writer.GetImmediateRegister(1, UF_REGFORMAT_U32);
	}
	writer
		.AppendInstruction(UFOP_TEXDIM,
	                       {SamplerWord(writer, call, 0, offset), ArgumentRegister(writer, call, 1), layer, d})
		->dest = writer.GetValueRegister(&call);
}

void TranslateImageQuery(GlintorWriter &writer, llvm::CallInst &call, uint32_t opcode)
{
	uint32_t offset = 0;
	// The min-max query reads word 0 of its argument. The others first find the image, unless the
	// argument already is one, and then the image's member 0.
	if (opcode != UFOP_SAMPLERMINMAXEN)
	{
		llvm::Type *type = call.getArgOperand(0)->getType();
		llvm::Type *image = type;
		if (ClassifySamplerImageType(type) != SAMPLER_IMAGE_CLASS_IMAGE_LOCAL)
		{
			SamplerMemberOffset(writer, type, 0, &image);
		}
		offset = image != nullptr ? SamplerMemberOffset(writer, image, 0, nullptr) : 0;
	}
	writer.AppendInstruction(opcode, {SamplerWord(writer, call, 0, offset)})->dest = writer.GetValueRegister(&call);
}

void TranslateTextureWrite(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	TextureQualifiers qualifiers = ReadQualifiers(base);
	// The data-format code is whatever follows the 13 characters of "ZUL::TexWrite". A name that
	// ends there has an empty code and is written as 32-bit float.
	llvm::StringRef code = base.size() > TEX_WRITE_NAME_LENGTH ? base.substr(TEX_WRITE_NAME_LENGTH) : "";
	uint32_t format = code.startswith("_i")   ? UF_REGFORMAT_I32
	                  : code.startswith("_u") ? UF_REGFORMAT_U32
	                                          : UF_REGFORMAT_F32;
	SamplerTypeFacts facts;
	// Arguments 0 to 4 are all read below, so a shorter call is turned down before any operand is
	// made.
	if (call.arg_size() < 5 || !GetSamplerTypeFacts(writer, call.getArgOperand(0)->getType(), facts))
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *sources[] = {
		ArgumentRegister(writer, call, 1, UF_REGFORMAT_I32),
		ArgumentRegister(writer, call, 2, format),
		writer.GetImmediateRegister(0, UF_REGFORMAT_U32),
		SamplerImageWord(writer, call),
		ArgumentRegister(writer, call, 3),
		SamplerStateWord(writer, call),
		ArgumentRegister(writer, call, 4),
		GetDimensionality(writer, facts.dimension, facts.arrayed, facts.multisample),
	};
	// The operand count is a literal and has to follow the array above. The write is an ordinary
	// store, not an atomic one, and no destination is set.
	UniflexInstructionRecord *record =
		writer.CurrentList().Add(UFOP_TEXWRITE, sources, 8, false, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
	record->flags |= qualifiers.Flags();
}

} // namespace

// For arguments that must be known at translation time. On failure the emit flag is already
// cleared and value is 0, so callers only need to return. A constant wider than a word saturates
// to ALL_ONES.
bool GetConstantArgument(GlintorWriter &writer, llvm::CallInst &call, unsigned index, uint32_t &value)
{
	auto *constant = index < call.arg_size() ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(index)) : nullptr;
	if (constant == nullptr)
	{
		writer.ClearEmitFlag();
		value = 0;
		return false;
	}
	value = FitWord(constant->getValue());
	return true;
}

// The lenient counterpart of GetConstantArgument: a missing or run-time argument is no error here.
// The caller cannot tell it from a constant that is itself ALL_ONES.
uint32_t ConstantArgumentOrAllOnes(llvm::CallInst &call, unsigned index)
{
	auto *constant = index < call.arg_size() ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(index)) : nullptr;
	return constant != nullptr ? FitWord(constant->getValue()) : ALL_ONES;
}

bool GetSignedConstantArgument(GlintorWriter &writer, llvm::CallInst &call, unsigned index, int64_t &value)
{
	auto *constant = index < call.arg_size() ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(index)) : nullptr;
	// The test is on the bits the value needs, not on its type, so a 128-bit -1 is accepted while
	// 2 to the power of 63, which needs 65 signed bits, is refused.
	if (constant == nullptr || constant->getValue().getMinSignedBits() > 64)
	{
		writer.ClearEmitFlag();
		value = 0;
		return false;
	}
	value = constant->getSExtValue();
	return true;
}

// Stays usable for calls that are too short: it clears the emit flag and hands back an immediate
// zero, so callers can build their operand lists without testing each argument.
const UniflexRegisterDesc *ArgumentRegister(GlintorWriter &writer, llvm::CallInst &call, unsigned index,
                                            uint32_t format, uint32_t signedness)
{
	if (index >= call.arg_size())
	{
		/* A call shorter than its family's layout. */
		writer.ClearEmitFlag();
		return writer.GetImmediateRegister(0, format == UF_REGFORMAT_UNTYPED ? (uint32_t)UF_REGFORMAT_U32 : format);
	}
	return writer.GetValueRegister(call.getArgOperand(index), format, signedness);
}

// A null return means that the index is a constant zero and no index is needed. Anything else,
// other constants included, is moved into a fresh single-component register. The argument must
// exist, because it is read before any range check.
const UniflexRegisterDesc *IndexArgumentUnlessZero(GlintorWriter &writer, llvm::CallInst &call, unsigned index)
{
	auto *constant = llvm::dyn_cast<llvm::Constant>(call.getArgOperand(index));
	if (constant != nullptr && constant->isNullValue())
		return nullptr;
	const UniflexRegisterDesc *moved = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	writer.AddMov(ArgumentRegister(writer, call, index))->dest = moved;
	return moved;
}

// Gives the word offset of a member of a sampler or image type, looking through one pointer. The
// member's type is reported as null unless the type is a struct that has the member, so callers
// have to be ready for null even where 0 is a valid offset.
uint32_t SamplerMemberOffset(GlintorWriter &writer, llvm::Type *type, uint32_t member, llvm::Type **memberType)
{
	if (memberType != nullptr)
	{
		*memberType = nullptr;
	}
	if (type != nullptr && type->isPointerTy())
	{
		type = type->getPointerElementType();
	}
	auto *structType = llvm::dyn_cast_or_null<llvm::StructType>(type);
	if (structType == nullptr || structType->isOpaque() || structType->getNumElements() <= member)
	{
		if (member == 0 && type != nullptr)
		{
			/* A lone state word is its own member 0. */
			return 0;
		}
		writer.ClearEmitFlag();
		return 0;
	}
	// The check above has left member 0 as the only possibility, so its offset is 0 and the pair
	// layout need not be asked.
	if (structType->getNumElements() < 2)
	{
		if (memberType != nullptr)
		{
			*memberType = structType->getElementType(0);
		}
		return 0;
	}
	llvm::Type *found = nullptr;
	uint32_t offset = writer.SpaceInfo().GetPairMemberTypeAndOffset(structType, member, found);
	if (memberType != nullptr)
	{
		*memberType = found;
	}
	return offset;
}

const UniflexRegisterDesc *SamplerWord(GlintorWriter &writer, llvm::CallInst &call, unsigned index, uint32_t offset)
{
	const UniflexRegisterDesc *words = ArgumentRegister(writer, call, index, UF_REGFORMAT_U32);
	// A component count of 0 is treated as one word. An offset beyond the register, such as 4 in a
	// register of four words, clears the emit flag and falls back to word 0, so that a valid
	// component is still returned.
	if (offset >= std::max(words->componentCount, 1u))
	{
		writer.ClearEmitFlag();
		offset = 0;
	}
	return writer.GetScalarComponent(words, offset);
}

const UniflexRegisterDesc *SamplerImageWord(GlintorWriter &writer, llvm::CallInst &call)
{
	llvm::Type *member = nullptr;
	uint32_t offset = SamplerMemberOffset(writer, call.getArgOperand(0)->getType(), 0, &member);
	// Where member 0 is a struct, the image word lies one level deeper and the two offsets add up;
	// otherwise the first offset is already the answer.
	if (member != nullptr && member->isStructTy())
	{
		offset += SamplerMemberOffset(writer, member, 0, nullptr);
	}
	return SamplerWord(writer, call, 0, offset);
}

// The state word is member 1. A type without a second member clears the emit flag in
// SamplerMemberOffset, and word 0 is returned in its place.
const UniflexRegisterDesc *SamplerStateWord(GlintorWriter &writer, llvm::CallInst &call)
{
	return SamplerWord(writer, call, 0, SamplerMemberOffset(writer, call.getArgOperand(0)->getType(), 1, nullptr));
}

const UniflexRegisterDesc *GetDimensionality(GlintorWriter &writer, uint32_t dimension, bool arrayed, bool multisample)
{
	const UniflexRegisterDesc *desc = GetImageDimensionalityRegister(dimension, arrayed, multisample);
	// A combination without a dimensionality register clears the emit flag, and the 1D one stands
	// in so that the operand is not null.
	if (desc == nullptr)
	{
		writer.ClearEmitFlag();
		return GetImageDimensionalityRegister(SAMPLER_DIM_1D, false, false);
	}
	return desc;
}

// On false the emit flag is already cleared and facts keeps what it held, so callers must not read
// it then.
bool GetSamplerTypeFacts(GlintorWriter &writer, llvm::Type *type, SamplerTypeFacts &facts)
{
	const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
	if (info == nullptr)
	{
		writer.ClearEmitFlag();
		return false;
	}
	facts.dimension = info->dimension;
	facts.arrayed = info->arrayed;
	facts.multisample = info->multisample;
	facts.shadow = info->shadow;
	facts.buffer = info->buffer;
	facts.cubeArray = info->cubeArray;
	return true;
}

llvm::StringRef GetGraphicsCallBaseName(llvm::StringRef raw, bool *mark)
{
	bool scoped = false;
	llvm::StringRef base = GetDemangledBaseName(raw, false, &scoped);
	// A leading "l:" is removed from the name and sets the mark, just as the scope found by the
	// demangling does. The mark is optional and is written in both cases, true or false.
	if (base.consume_front("l:"))
	{
		scoped = true;
	}
	if (mark != nullptr)
	{
		*mark = scoped;
	}
	return base;
}

bool NameEndsInUnsignedCode(llvm::StringRef name)
{
	// These are Itanium type codes: h, t, j and m are unsigned char, short, int and long. "Dh"
	// also ends in h but is the half-precision float, so it is excluded.
	if (name.endswith("h"))
	{
		return !name.endswith("Dh");
	}
	return name.endswith("t") || name.endswith("j") || name.endswith("m");
}

UniflexInstructionRecord *GlintorWriter::AddLdLod(const UniflexRegisterDesc *image, const UniflexRegisterDesc *sampler,
                                                  const UniflexRegisterDesc *coordinates,
                                                  const UniflexRegisterDesc *dimensionality)
{
	// The operand order differs from the parameter order. The two immediates fill the places of
	// the texel offsets (none) and of the sampler offset (not given). The caller sets the
	// destination.
	return AppendInstruction(UFOP_LDLOD, {coordinates, sampler, image, GetImmediateRegister(0, UF_REGFORMAT_U32),
	                                      dimensionality, GetImmediateRegister(ALL_ONES, UF_REGFORMAT_U32)});
}

UniflexInstructionRecord *GlintorWriter::AddProgPack(const UniflexRegisterDesc *value,
                                                     const UniflexRegisterDesc *formatWord)
{
	return AppendInstruction(UFOP_PROGPACK, {value, formatWord, GetImmediateRegister(0, UF_REGFORMAT_F32),
	                                         GetImmediateRegister(0, UF_REGFORMAT_F32)});
}

// True means that the call belonged to this translation, even if it failed and cleared the emit
// flag; the caller must not read it as success. Calls that fit no family here are passed on to
// TranslateSpecialCall, whose answer is returned.
bool GlintorWriter::TranslateTextureAndRayCall(llvm::CallInst &call)
{
	llvm::Function *callee = call.getCalledFunction();
	if (callee == nullptr)
	{
		return false;
	}
	llvm::StringRef raw = callee->getName();
	llvm::StringRef base = GetGraphicsCallBaseName(raw);
	// Some families are matched on the base name and others on the raw one. A new family that
	// reads argument 0 has to be added here too, since the branches below fetch it unchecked.
	bool readsSampler = base.startswith("ZUL::Sample") || base.startswith("ZUL::TexWrite") ||
	                    base.startswith("ZUL::Atomic") || raw.startswith("ZUL::ImageLevels") ||
	                    raw.startswith("ZUL::SamplerMinMaxEn") || raw.startswith("ZUL::ImageFmt") ||
	                    raw.startswith("ZUL::ImageSamples") || raw.startswith("ZUL::ProgPack");
	if (readsSampler && call.arg_size() == 0)
	{
		/* Every one of these reads its sampler or image first. */
		ClearEmitFlag();
		return true;
	}
	// The dot separates ordinary sampling from "SampleDim" and "SampleLOD", which would otherwise
	// share its prefix.
	if (base.startswith("ZUL::Sample."))
	{
		TranslateSample(*this, call, raw, base);
		return true;
	}
	if (base.startswith("ZUL::SampleDim"))
	{
		TranslateSizeQuery(*this, call);
		return true;
	}
	if (base.startswith("ZUL::SampleLOD"))
	{
		SamplerTypeFacts facts;
		llvm::Type *type = call.getArgOperand(0)->getType();
		// For a type without known facts the emit flag is already cleared, and the call still
		// counts as handled.
		if (GetSamplerTypeFacts(*this, type, facts))
		{
			/* Operands in order, so registers are numbered alike whatever
			 * order a compiler evaluates arguments in. */
			const UniflexRegisterDesc *image = SamplerImageWord(*this, call);
			const UniflexRegisterDesc *sampler = SamplerStateWord(*this, call);
			const UniflexRegisterDesc *coordinates = ArgumentRegister(*this, call, 1);
			AddLdLod(image, sampler, coordinates, GetDimensionality(*this, facts.dimension, facts.arrayed, false))
				->dest = GetValueRegister(&call);
		}
		return true;
	}
	static const std::pair<const char *, uint32_t> imageQueries[] = {
		{"ZUL::ImageLevels", UFOP_IMAGELEVELS},
		{"ZUL::SamplerMinMaxEn", UFOP_SAMPLERMINMAXEN},
		{"ZUL::ImageFmt", UFOP_IMAGEFMT},
		{"ZUL::ImageSamples", UFOP_IMAGESAMPLES},
	};
	for (const auto &query : imageQueries)
	{
		if (raw.startswith(query.first))
		{
			TranslateImageQuery(*this, call, query.second);
			return true;
		}
	}
	if (raw.startswith("ZUL::ProgPack"))
	{
		llvm::Type *type = call.getArgOperand(0)->getType();
		const UniflexRegisterDesc *value = ArgumentRegister(*this, call, 1, UF_REGFORMAT_UNTYPED, SIGNEDNESS_SIGNED);
		// The format word is member 1 of argument 0, the same place SamplerStateWord reads for
		// sampling.
		AddProgPack(value, SamplerWord(*this, call, 0, SamplerMemberOffset(*this, type, 1, nullptr)))->dest =
			GetValueRegister(&call);
		return true;
	}
	if (base.startswith("ZUL::TexWrite"))
	{
		TranslateTextureWrite(*this, call, base);
		return true;
	}
	if (base.startswith("ZUL::Atomic"))
	{
		TranslateImageAtomic(*this, call, base);
		return true;
	}
	return TranslateSpecialCall(*this, call, raw, base);
}
