/*
 * OpenCL image built-ins: reads with a sampler (LDL, or LDD with
 * gradients), writes (the colour packed to the image's format, then
 * TEXWRITE) and the size and format queries. An image argument's register
 * holds the image, its channel data type and order, array size, sample or
 * level count and the pack formats for float, signed and unsigned colours.
 */
#include <llvm/IR/Argument.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/sampler_image.h"
#include "target/writer/builtin_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

// Lowers OpenCL image built-in calls to writer instructions. TranslateImageBuiltinCall picks the
// read, write or query path from the name's prefix and hands on the rest of the name, which tells
// the colour's signedness or which query is meant. Each path first fetches the image argument's
// register through GetImageRegister; the enumerators here index that register's components, so
// their values must match its layout. Reads, writes and size queries also need a dimensionality
// register. A call whose shape does not fit appends no instruction and clears the emit flag
// instead.
enum ImageComponent : uint32_t
{
	IMAGE_WORD = 0,
	IMAGE_CHANNEL_DATA_TYPE = 1,
	IMAGE_CHANNEL_ORDER = 2,
	IMAGE_ARRAY_SIZE = 3,
	IMAGE_SAMPLE_COUNT = 4,
	IMAGE_PACK_FLOAT = 5,
	IMAGE_PACK_SIGNED = 6,
	IMAGE_PACK_UNSIGNED = 7,
	IMAGE_COMPONENT_COUNT = 8,
};

// sizeof counts the terminating NUL, so taking one off leaves 10, the number of characters in
// "get_image_".
constexpr size_t QUERY_PREFIX_LENGTH = sizeof("get_image_") - 1;
/* The letter of "get_image_channel_data_type" and "..._order" that tells
 * them apart, counted in the text after the prefix. */
constexpr size_t CHANNEL_QUERY_LETTER = 8;

/* The dimensionality operand of the image argument, or null when the image
 * is of a kind the built-ins never take. */
const UniflexRegisterDesc *GetImageDimensionality(GlintorWriter &writer, llvm::Value *image)
{
	// A count outside 1 to 3 gives null, which the callers turn into a cleared emit flag.
	uint32_t count = GetImageDimensionCount(writer.Settings().apiKind, image);
	if (count < 1 || count > 3)
	{
		return nullptr;
	}
	// Three-dimensional images are looked up as not arrayed without asking. The register lookup
	// takes a zero-based index, so a 2D image passes 1.
	bool arrayed = count <= 2 && IsArrayedImageValue(writer.Settings().apiKind, image);
	return GetImageDimensionalityRegister(count - 1, arrayed, false);
}

/* A constant or argument sampler gets one register per function, listed
 * in the sampler table for the driver to fill. */
const UniflexRegisterDesc *GetSamplerRegister(GlintorWriter &writer, llvm::Value *sampler)
{
	// Entries are matched by the value's pointer, so a second read through the same sampler reuses
	// the first register instead of adding another table entry.
	for (const GlintorWriter::SamplerEntry &entry : writer.samplerTable)
	{
		if (entry.value == sampler)
		{
			return entry.desc;
		}
	}
	auto *argument = llvm::dyn_cast<llvm::Argument>(sampler);
	// An argument counts only if it belongs to the function being written now. Any other sampler,
	// such as the result of an instruction, uses its ordinary value register and gets no table
	// entry.
	if (llvm::isa<llvm::Constant>(sampler) ||
	    (argument != nullptr && argument->getParent() == writer.CurrentFunction()))
	{
		const UniflexRegisterDesc *desc =
			writer.NewRegisterInClass(REGCLASS_ARGUMENT_CONST, UF_REGFORMAT_F32, 1, nullptr);
		writer.samplerTable.push_back({sampler, desc});
		return desc;
	}
	return writer.GetValueRegister(sampler);
}

/* The image argument's register, with all its components. */
const UniflexRegisterDesc *GetImageRegister(GlintorWriter &writer, llvm::CallInst &call)
{
	// A null from the argument lookup is passed on without touching the emit flag here; all three
	// translators test for null and clear it themselves.
	const UniflexRegisterDesc *image = GetArgumentRegister(writer, call, 0);
	if (image != nullptr && image->componentCount < IMAGE_COMPONENT_COUNT)
	{
		/* Not an image argument's register: its fields are not there. */
		writer.ClearEmitFlag();
		return nullptr;
	}
	return image;
}

// The argument count selects the form: up to four arguments become an LDL, with operand 3 as the
// level if there are four, and five become an LDD with operands 3 and 4 as the gradients. The
// operand order is image, sampler, coordinate, then these extras.
void TranslateImageRead(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef letters)
{
	const UniflexRegisterDesc *image = GetImageRegister(writer, call);
	const UniflexRegisterDesc *dimensionality =
		call.arg_size() > 0 ? GetImageDimensionality(writer, call.getArgOperand(0)) : nullptr;
	const UniflexRegisterDesc *coordinate = GetArgumentRegister(writer, call, 2);
	if (image == nullptr || dimensionality == nullptr || coordinate == nullptr || call.arg_size() > 5)
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *sampler = GetSamplerRegister(writer, call.getArgOperand(1));
	// For read_imageui the letters are "ui", so the result register is viewed as unsigned; other
	// suffixes give the signed view.
	const UniflexRegisterDesc *result =
		writer.GetRegisterWithSignedness(writer.GetValueRegister(&call), !letters.startswith("u"));
	const UniflexRegisterDesc *imageWord = writer.GetScalarComponent(image, IMAGE_WORD);
	const UniflexRegisterDesc *zero = writer.GetImmediateRegister(0, UF_REGFORMAT_I32);
	const UniflexRegisterDesc *allOnes = writer.GetImmediateRegister(0xFFFFFFFF, UF_REGFORMAT_U32);
	// The gradient form returns here, so the level logic below sees at most four arguments.
	if (call.arg_size() == 5)
	{
		writer
			.AppendInstruction(UFOP_LDD,
		                       {coordinate, sampler, imageWord, writer.GetValueRegister(call.getArgOperand(3)),
		                        writer.GetValueRegister(call.getArgOperand(4)), zero, dimensionality, allOnes})
			->dest = result;
		return;
	}
	const UniflexRegisterDesc *level = call.arg_size() == 4 ? writer.GetValueRegister(call.getArgOperand(3)) : zero;
	writer.AppendInstruction(UFOP_LDL, {coordinate, sampler, imageWord, level, zero, dimensionality, allOnes})->dest =
		result;
}

// Takes image, coordinate and colour, or image, coordinate, level and colour. The colour is
// therefore operand 2 or operand 3, depending on whether a level is present.
void TranslateImageWrite(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef letters)
{
	const UniflexRegisterDesc *image = GetImageRegister(writer, call);
	const UniflexRegisterDesc *dimensionality =
		call.arg_size() > 0 ? GetImageDimensionality(writer, call.getArgOperand(0)) : nullptr;
	const UniflexRegisterDesc *coordinate = GetArgumentRegister(writer, call, 1);
	if (image == nullptr || dimensionality == nullptr || coordinate == nullptr || call.arg_size() < 3 ||
	    call.arg_size() > 4)
	{
		writer.ClearEmitFlag();
		return;
	}
	bool withLevel = call.arg_size() == 4;
	// A missing level becomes an immediate zero. Its format differs from the I32 asked for a given
	// level, but zero has the same bits in both.
	const UniflexRegisterDesc *level = withLevel ? writer.GetValueRegister(call.getArgOperand(2), UF_REGFORMAT_I32)
	                                             : writer.GetImmediateRegister(0, UF_REGFORMAT_F32);
	bool unsignedColour = letters.startswith("u");
	const UniflexRegisterDesc *colour = writer.GetRegisterWithSignedness(
		writer.GetValueRegister(call.getArgOperand(withLevel ? 3 : 2)), !unsignedColour);
	// The colour's own format is tested first, so a float or half colour takes the float pack
	// format whatever the suffix says. The suffix then only separates unsigned from signed
	// integers.
	uint32_t packComponent = colour->format == UF_REGFORMAT_F32 || colour->format == UF_REGFORMAT_F16 ? IMAGE_PACK_FLOAT
	                         : unsignedColour ? IMAGE_PACK_UNSIGNED
	                                          : IMAGE_PACK_SIGNED;
	auto f32 = [&](uint32_t bits) { return writer.GetImmediateRegister(bits, UF_REGFORMAT_F32); };
	// The packed colour goes to a temporary so that the source value's register keeps its contents
	// for other uses.
	const UniflexRegisterDesc *packed = writer.NewTempRegister(colour->format, colour->componentCount, nullptr);
	writer.AppendInstruction(UFOP_PROGPACK, {colour, writer.GetScalarComponent(image, packComponent), f32(0), f32(1)})
		->dest = packed;
	writer.AppendInstruction(UFOP_TEXWRITE,
	                         {coordinate, packed, writer.GetImmediateRegister(0, UF_REGFORMAT_U32),
	                          writer.GetScalarComponent(image, IMAGE_WORD), level, f32(0), f32(0), dimensionality});
}

// The query is the name after "get_image_" and is mostly told apart by its first letter.
void TranslateImageQuery(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef query)
{
	const UniflexRegisterDesc *image = GetImageRegister(writer, call);
	if (image == nullptr || query.empty())
	{
		writer.ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	// The lambda captures result by reference, so the array-size branch can narrow result to its
	// low word and still use field for the move.
	auto field = [&](uint32_t component) { writer.AddMov(writer.GetScalarComponent(image, component))->dest = result; };
	char letter = query[0];
	if (letter == 'w' || letter == 'h' || letter == 'd')
	{
		const UniflexRegisterDesc *dimensionality = GetImageDimensionality(writer, call.getArgOperand(0));
		if (dimensionality == nullptr)
		{
			writer.ClearEmitFlag();
			return;
		}
		const UniflexRegisterDesc *zero = writer.GetImmediateRegister(0, UF_REGFORMAT_U32);
		UniflexInstructionRecord *size = writer.AppendInstruction(
			UFOP_TEXDIM, {writer.GetScalarComponent(image, IMAGE_WORD), zero, zero, dimensionality});
		// Both "depth" and "dim" start with d. The second letter separates them: "dim" writes the
		// sizes straight to the call's result, while the others pick one component.
		if (query.startswith("di"))
		{
			size->dest = result;
			return;
		}
		// TEXDIM fills several components at once, so its output goes to a four-component
		// temporary and one is copied out: 0 for width, 1 for height, 2 for depth.
		const UniflexRegisterDesc *sizes = writer.NewTempRegister(UF_REGFORMAT_U32, 4, nullptr);
		size->dest = sizes;
		uint32_t component = letter == 'w' ? 0 : letter == 'h' ? 1 : 2;
		writer.AddMov(writer.GetScalarComponent(sizes, component))->dest = result;
		return;
	}
	if (letter == 'a')
	{
		// A 64-bit result occupies two words. The high one is set to zero and the array size then
		// goes to the low one.
		if (IsInt64Scalar(call.getType()))
		{
			writer.AddMov(writer.GetImmediateRegister(0, UF_REGFORMAT_U32))->dest =
				writer.GetScalarComponent(result, 1);
			result = writer.GetScalarComponent(result, 0);
		}
		field(IMAGE_ARRAY_SIZE);
		return;
	}
	if (letter == 'c' && query.size() > CHANNEL_QUERY_LETTER)
	{
		// In "channel_data_type" the character at index 8 is d, in "channel_order" it is o. The
		// size test above keeps the index in range.
		field(query[CHANNEL_QUERY_LETTER] == 'd' ? IMAGE_CHANNEL_DATA_TYPE : IMAGE_CHANNEL_ORDER);
		return;
	}
	if (letter == 'n')
	{
		field(IMAGE_SAMPLE_COUNT);
		return;
	}
	writer.ClearEmitFlag();
}

} // namespace

// Names that match neither read nor write are taken as queries. drop_front requires the string to
// be at least as long as the prefix it removes, so a query name must have 10 characters or more.
void TranslateImageBuiltinCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	if (base.startswith("read_image"))
	{
		TranslateImageRead(writer, call, base.drop_front(sizeof("read_image") - 1));
	}
	else if (base.startswith("write_image"))
	{
		TranslateImageWrite(writer, call, base.drop_front(sizeof("write_image") - 1));
	}
	else
	{
		TranslateImageQuery(writer, call, base.drop_front(QUERY_PREFIX_LENGTH));
	}
}
