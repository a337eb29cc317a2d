/*
 * Image accesses that do not sample: reads and writes become "imageLoad",
 * "imageStore" and "texelFetch" calls (kernels: "read_image" and
 * "write_image"), an image store carrying the pack format of its image's
 * format and a store mode; queries of size, levels, samples and level of
 * detail become the size functions and "ZUL::" queries later stages know.
 */
#include <llvm/IR/Constants.h>

#include "qlu.h"
#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_attachment_reads.h"
#include "spirv/spirv_numbers.h"
#include "spirv/translate/bil_translator.h"

namespace
{

/* Image operand mask bits of reads and writes. */
constexpr uint32_t s_sample = 0x40;
// This bit and the next each bring a scope operand with them. The bits from 0x400 upwards bring
// none.
constexpr uint32_t s_makeTexelAvailable = 0x100;
constexpr uint32_t s_makeTexelVisible = 0x200;
constexpr uint32_t s_nonPrivateTexel = 0x400;
constexpr uint32_t s_volatileTexel = 0x800;
constexpr uint32_t s_signExtend = 0x1000;
constexpr uint32_t s_zeroExtend = 0x2000;
constexpr uint32_t s_nontemporal = 0x4000;
// The union is 0x7F40. A mask with any other bit, such as 0x2 for an explicit level of detail, is
// refused by TranslateImageReadWrite.
constexpr uint32_t s_accessBits = s_sample | s_makeTexelAvailable | s_makeTexelVisible | s_nonPrivateTexel |
                                  s_volatileTexel | s_signExtend | s_zeroExtend | s_nontemporal;

/* The SPIR-V scope under which texels made available or visible are shared
 * with other invocations. */
constexpr uint32_t s_scopeWorkgroup = 2;

/* The Uniflex pixel format of each SPIR-V Image Format, by its number. */
constexpr uint32_t s_pixelFormatOfImageFormat[] = {
	/* Unknown */ 0,     /* Rgba32f */ 2,  /* Rgba16f */ 10,     /* R32f */ 53,         /* Rgba8 */ 32,
	/* Rgba8Snorm */ 35, /* Rg32f */ 17,   /* Rg16f */ 46,       /* R11fG11fB10f */ 27,
	/* R16f */ 69,       /* Rgba16 */ 11,  /* Rgb10A2 */ 25,     /* Rg16 */ 47,         /* Rg8 */ 63,
	/* R16 */ 72,        /* R8 */ 77,      /* Rgba16Snorm */ 13, /* Rg16Snorm */ 49,    /* Rg8Snorm */ 66,
	/* R16Snorm */ 74,   /* R8Snorm */ 80, /* Rgba32i */ 4,      /* Rgba16i */ 14,      /* Rgba8i */ 36,
	/* R32i */ 55,       /* Rg32i */ 19,   /* Rg16i */ 50,       /* Rg8i */ 67,         /* R16i */ 75,
	/* R8i */ 81,        /* Rgba32ui */ 3, /* Rgba16ui */ 12,    /* Rgba8ui */ 34,      /* R32ui */ 54,
	/* Rgb10a2ui */ 26,  /* Rg32ui */ 18,  /* Rg16ui */ 48,      /* Rg8ui */ 65,        /* R16ui */ 73,
	/* R8ui */ 79,       /* R64ui */ 18,   /* R64i */ 19,
};
// The table is indexed directly by the format number, so a missing or extra entry would shift
// every later format. With 42 entries the valid numbers are 0 to 41.
static_assert(sizeof(s_pixelFormatOfImageFormat) / sizeof(s_pixelFormatOfImageFormat[0]) == 42,
              "one pixel format for each Image Format up to R64i");

// These are Image Format numbers, that is indices into the table above and not values from it:
// R32f is 3 here, and entry 3 holds 53.
constexpr uint32_t s_formatUnknown = 0;
constexpr uint32_t s_formatRgba32f = 1;
constexpr uint32_t s_formatR32f = 3;
constexpr uint32_t s_formatRg32f = 6;
/* The generator number of the producer whose 32-bit float stores go the
 * unconverted way. */
constexpr uint32_t s_storeModeGenerator = 14;

// The result is the second argument of the pack format lookup: 0 for float, 4 for signed and 5 for
// unsigned integers, and 8 for any other type.
uint32_t ChannelKindOf(const BILType *sampled)
{
	if (sampled->kind == BILKindFloatType)
	{
		return 0;
	}
	if (sampled->kind == BILKindIntType)
	{
		return static_cast<const BILIntType *>(sampled)->signedness != 0 ? 4 : 5;
	}
	return 8;
}

// The scope must be known during translation because it helps choose the name of the function to
// call, so a value computed by the shader cannot be accepted.
uint32_t ScopeOperand(BILInstruction &instruction, uint32_t operand)
{
	const BILNode *node = operand < instruction.operandCount ? instruction.OperandNode(operand) : nullptr;
	if (node == nullptr || node->kind != BILKindIntConstant)
	{
		BILAbort(BILOpcodeDescription(instruction.opcode) + " whose texel scope is not a constant integer");
	}
	return static_cast<uint32_t>(static_cast<const BILIntConstant *>(node)->bits);
}

// An operand past the end, a null node and a node without a type all give null, so callers may ask
// before they have checked the operand count and then abort with their own message.
BILType *TypeOfOperand(BILInstruction &instruction, uint32_t operand)
{
	BILNode *node = operand < instruction.operandCount ? instruction.OperandNode(operand) : nullptr;
	return node != nullptr && BILNodeHasType(node) ? node->GetType() : nullptr;
}

// For a sampled image this returns the pair's type and not the image inside it. A caller that
// needs the image's properties goes through ImageType().
BILType *ImageOperandType(BILInstruction &instruction, uint32_t operand, bool sampledImageToo)
{
	BILType *type = TypeOfOperand(instruction, operand);
	if (type != nullptr && type->kind == BILKindImageType)
	{
		return type;
	}
	if (sampledImageToo && type != nullptr && type->kind == BILKindSampledImageType && type->SubType(0) != nullptr &&
	    type->SubType(0)->kind == BILKindImageType)
	{
		return type;
	}
	BILAbort(BILOpcodeDescription(instruction.opcode) + " of something that is not an image");
}

} // namespace

uint32_t BILImagePackFormat(const BILImageType *image)
{
	// The bound is the table's own length, so format 42 and above abort instead of reading past
	// its end.
	if (image->format >= sizeof(s_pixelFormatOfImageFormat) / sizeof(s_pixelFormatOfImageFormat[0]))
	{
		BILAbort("an image store to Image Format " + std::to_string(image->format) + " is outside what is handled");
	}
	// For Rgba8 with a float sampled type the lookup is made with pixel format 32 and channel kind
	// 0.
	return QTSUniFlexPixToPackFormat(s_pixelFormatOfImageFormat[image->format], ChannelKindOf(image->SampledType()));
}

// Arrayed and multisampled images are left out, so EmitImageAccess changes the dimension of plain
// 2D images only, and only when the client has a slice mode set.
bool BILToLLVMTranslator::Is2DViewOf3DImage(const BILImageType *image) const
{
	return client != nullptr && client->ZSliceMode() != 0 && image->dim == BILDim2D && image->arrayed == 0 &&
	       image->ms == 0;
}

uint32_t BILToLLVMTranslator::ImageStoreMode(const BILImageType *image) const
{
	// This test comes first, so an unknown format or the client's option gives mode 2 whatever the
	// producer is.
	if (image->format == s_formatUnknown || (client != nullptr && client->ImageStoreOption()))
	{
		return 2;
	}
	const bool wideFloat =
		image->format == s_formatRgba32f || image->format == s_formatR32f || image->format == s_formatRg32f;
	// The upper 16 bits of the generator word hold the producer's number: 0x000E0001 gives 14. For
	// that producer an R32f image gets mode 2 and an Rgba8 image mode 1.
	return (module->generator >> 16) == s_storeModeGenerator && wideFloat ? 2 : 1;
}

// Checks the operands and gathers them into one record, then hands it to the kernel or the shader
// emitter. Both may rely on the image, the coordinate and, for a write, the texel being present
// with their types.
llvm::Value *BILToLLVMTranslator::TranslateImageReadWrite(BILInstruction &instruction)
{
	const std::string opcode = BILOpcodeDescription(instruction.opcode);
	const bool write = instruction.opcode == BILOpImageWrite;
	// A read has an image and a coordinate before its optional mask, a write has a texel as well.
	// The mask, if there is one, is therefore operand 2 or 3.
	const uint32_t fixed = write ? 3 : 2;
	if (instruction.operandCount < fixed || (!write && instruction.resultType == nullptr))
	{
		BILAbort(opcode + " lacks its operands");
	}
	BILImageAccessOperands operands;
	operands.opcode = instruction.opcode;
	operands.imageType = ImageOperandType(instruction, 0, false);
	operands.image = OperandValue(instruction, 0);
	operands.imageNode = instruction.OperandNode(0);
	operands.coordinateType = TypeOfOperand(instruction, 1);
	operands.coordinate = OperandValue(instruction, 1);
	if (write)
	{
		operands.texelType = TypeOfOperand(instruction, 2);
		operands.texel = OperandValue(instruction, 2);
	}
	if (operands.coordinateType == nullptr || (write && operands.texelType == nullptr))
	{
		BILAbort(opcode + " whose coordinate or texel has no type");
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
	// Unknown bits must be refused before the operands behind the mask are read, as such a bit
	// could bring operands of its own and shift the ones that follow.
	if ((operands.mask & ~s_accessBits) != 0)
	{
		BILAbort(opcode + " with image operands " + std::to_string(operands.mask) +
		         " that an image access does not take");
	}
	// The operands behind the mask stand in the order of their bits, lowest first, so the steps
	// below must keep that order. For a write with mask 0x140 the mask is operand 3, the sample 4
	// and the scope 5, and next ends at 6.
	uint32_t next = instruction.operandCount > fixed ? fixed + 1 : fixed;
	if ((operands.mask & s_sample) != 0)
	{
		operands.sampleType = TypeOfOperand(instruction, next);
		if (operands.sampleType == nullptr)
		{
			BILAbort(opcode + " lacks the sample its image operands mask asks for");
		}
		operands.sample = OperandValue(instruction, next++);
	}
	/* Visibility is read last, so its scope is the one that counts. */
	if ((operands.mask & s_makeTexelAvailable) != 0)
	{
		operands.scope = ScopeOperand(instruction, next++);
	}
	if ((operands.mask & s_makeTexelVisible) != 0)
	{
		operands.scope = ScopeOperand(instruction, next++);
	}
	// Too few operands have already been caught while reading the sample and the scopes, so what
	// is left to find here is an operand that no bit accounts for.
	if (next != instruction.operandCount)
	{
		BILAbort(opcode + " has more operands than its image operands mask asks for");
	}
	llvm::Type *result = write ? builder.getVoidTy() : GetLLVMType(instruction.resultType);
	operands.resultType = instruction.resultType;
	if (instruction.opcode == BILOpImageSparseRead)
	{
		BILType *type = instruction.resultType;
		// The shader path takes the result apart by position, with the code in field 0 and the
		// texel in field 1, so the shape is checked before either field is used.
		if (type->kind != BILKindStructType || type->SubTypeCount() != 2 || type->SubType(0) == nullptr ||
		    type->SubType(0)->kind != BILKindIntType)
		{
			BILAbort(opcode + " whose result is not a residency code and a texel");
		}
	}
	// Kernels leave before the texel slot is made, since only the shader path uses it.
	if (module->ExecutionModel() == BILModelKernel)
	{
		return EmitKernelImageAccess(operands, result);
	}
	if (instruction.opcode == BILOpImageSparseRead)
	{
		operands.texelType = instruction.resultType->SubType(1);
		operands.texelSlot = CreateEntryAlloca(GetLLVMType(operands.texelType));
	}
	return EmitImageAccess(operands, result);
}

// Works out the image type to use, then builds the function name and two parallel lists of
// arguments and types for CallBuiltin. A write returns null because the instruction has no result.
llvm::Value *BILToLLVMTranslator::EmitImageAccess(const BILImageAccessOperands &operands, llvm::Type *result)
{
	const bool write = operands.opcode == BILOpImageWrite;
	const bool sparse = operands.opcode == BILOpImageSparseRead;
	BILType *imageType = operands.imageType;
	BILImageType *image = imageType->ImageType();
	llvm::Value *handle = operands.image;

	/* Extending reads name the signedness they extend with in the image's
	 * own type; a 2D view of a 3D image is reached as the 3D image. */
	const bool view = Is2DViewOf3DImage(image);
	BILType *sampled = image->SampledType();
	BILType *texel = sampled;
	// The signedness is changed only for integer images; a float image keeps its type whatever the
	// extend bits say.
	if ((operands.mask & (s_signExtend | s_zeroExtend)) != 0 && sampled->kind == BILKindIntType)
	{
		texel =
			module->GetIntType(static_cast<BILIntType *>(sampled)->width, (operands.mask & s_signExtend) != 0 ? 1 : 0);
	}
	if (view || texel != sampled)
	{
		// Only a view changes the dimension; the image's other properties are copied from the
		// original type.
		imageType = texel->GetImageType(view ? static_cast<uint32_t>(BILDim3D) : image->dim, image->depth,
		                                image->arrayed, image->ms, image->sampled, image->format, image->access);
		// Both image and handle have to follow the new type: the dimension tests, the pack format
		// and the argument types below are all taken from them.
		image = imageType->ImageType();
		handle = builder.CreateBitCast(handle, GetLLVMType(imageType));
	}
	llvm::Value *local = MakeLocalImage(imageType, handle);
	// Input attachments take their own path, with a coordinate that comes from the fragment's
	// position.
	if (image->dim == BILDimSubpassData)
	{
		if (write || sparse)
		{
			BILAbort("an input attachment can only be read");
		}
		return EmitSubpassRead(operands, imageType, local, result);
	}
	if (write)
	{
		// Field 1 of the local image holds the pack format, which only stores fill in. It is taken
		// from the adjusted type, so zero extension on a signed image gives channel kind 5 and not
		// 4.
		local = builder.CreateInsertValue(local, builder.getInt32(BILImagePackFormat(image)), {1});
	}

	std::string name;
	if (write)
	{
		name = "imageStore";
	}
	else
	{
		// Reads pass the image together with a sampler, while stores pass it alone. The type entry
		// for the first argument stays the image type in both cases.
		local = PairWithDefaultSampler(imageType, local);
		name = operands.sample != nullptr ? (sparse ? "sparseTexelFetch" : "texelFetch")
		                                  : (sparse ? "sparseImageLoad" : "imageLoad");
	}
	// A non-private texel is shared whatever its scope. Otherwise the scope decides, smaller
	// numbers being wider here: mask 0x200 with scope 1 (device) is shared, with scope 3
	// (subgroup) it is not.
	const bool shared =
		(operands.mask & s_nonPrivateTexel) != 0 ||
		((operands.mask & (s_makeTexelAvailable | s_makeTexelVisible)) != 0 && operands.scope <= s_scopeWorkgroup);
	if (shared)
	{
		name += "Coherent";
	}
	// The suffixes have a fixed order, so a plain read with mask 0xC00 calls
	// "imageLoadCoherentVolatile".
	if ((operands.mask & s_volatileTexel) != 0)
	{
		name += "Volatile";
	}

	llvm::Value *coordinate = operands.coordinate;
	BILType *coordinateType = operands.coordinateType;
	// With this setting a texel buffer is addressed in two dimensions. The coordinate's type has
	// to change along with its value, as the call is described by both.
	if (image->dim == BILDimBuffer && (BILInitSetting() & 0xFF) != 0)
	{
		coordinate = TexelBufferCoordinate2D(coordinate);
		coordinateType = module->GetVectorType(2, coordinateType);
	}
	// The two lists run in step: whatever is added to one needs its entry at the same place in the
	// other.
	std::vector<llvm::Value *> arguments{local, coordinate};
	std::vector<BILType *> types{imageType, coordinateType};
	if (operands.sample != nullptr)
	{
		// A fetch takes a level of detail of 0.0 ahead of the sample, a store does not. The read's
		// arguments are image, coordinate, 0.0 and sample; the store's are image, coordinate,
		// sample, texel and mode.
		if (!write)
		{
			arguments.push_back(llvm::ConstantFP::get(builder.getFloatTy(), 0.0));
			types.push_back(module->GetFloatType(32));
		}
		arguments.push_back(operands.sample);
		types.push_back(operands.sampleType);
	}
	if (write)
	{
		arguments.push_back(operands.texel);
		types.push_back(operands.texelType);
		arguments.push_back(builder.getInt32(ImageStoreMode(image)));
		types.push_back(Uint32Type());
		// The store must not carry the read-only attributes of the reads: its result is unused,
		// and LLVM could then drop the call.
		CallBuiltin(name, arguments, types, result, BILAttrsNoUnwind, true, false);
		return nullptr;
	}
	if (!sparse)
	{
		return CallBuiltin(name, arguments, types, result, BILAttrsReadOnly, true, false);
	}
	arguments.push_back(operands.texelSlot);
	types.push_back(operands.texelType);
	// The call itself returns only the residency code, so its type is field 0 of the instruction's
	// result and not the whole struct.
	llvm::Type *codeType = llvm::cast<llvm::StructType>(result)->getElementType(0);
	llvm::Value *code = CallBuiltin(name, arguments, types, codeType, BILAttrsReadOnly, true, false);
	llvm::Value *value = builder.CreateInsertValue(llvm::UndefValue::get(result), code, {0});
	return builder.CreateInsertValue(value, EmitLoad(operands.texelSlot, BILAccessRecord(), nullptr), {1});
}

// Reads an input attachment with a texture call at a coordinate made from the fragment's position.
// The coordinate in the instruction's own operands is not used.
llvm::Value *BILToLLVMTranslator::EmitSubpassRead(const BILImageAccessOperands &operands, BILType *imageType,
                                                  llvm::Value *local, llvm::Type *result)
{
	/* The attachment is read at this fragment's window position, and
	 * under multiview at its view's layer. */
	BILVariable *position = FindBuiltInVariable(BILBuiltInFragCoord);
	if (position == nullptr)
	{
		BILAbort("a read of an input attachment in a module without the fragment's position");
	}
	llvm::Value *xyzw = EmitLoad(GetGlobalVariable(position), BILAccessRecord(), position);
	// Three components are required because the multiview shuffle below picks index 2 as well.
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(xyzw->getType());
	if (vector == nullptr || vector->getNumElements() < 3 || !vector->getElementType()->isFloatTy())
	{
		BILAbort("a fragment position that is not a vector of floats");
	}
	const bool multiview = client != nullptr && client->MultiviewEnabled();
	// Without multiview x and y are enough. With it the third component is only a place for the
	// view index, which overwrites the position's z below.
	llvm::Value *coordinate = builder.CreateShuffleVector(
		xyzw, llvm::UndefValue::get(vector), multiview ? llvm::ArrayRef<int>{0, 1, 2} : llvm::ArrayRef<int>{0, 1});
	if (multiview)
	{
		BILVariable *view = FindBuiltInVariable(BILOwnViewIndex);
		if (view == nullptr)
		{
			BILAbort("a multiview read of an input attachment in a module without the view index");
		}
		view->MarkUsed();
		llvm::Value *index = EmitLoad(GetGlobalVariable(view), BILAccessRecord(), view);
		if (!index->getType()->isIntegerTy())
		{
			BILAbort("a view index that is not an integer");
		}
		// All components of a vector share one type, so the integer index is converted to float
		// before it replaces component 2.
		coordinate = builder.CreateInsertElement(coordinate, builder.CreateUIToFP(index, builder.getFloatTy()),
		                                         builder.getInt32(2));
	}
	std::vector<llvm::Value *> arguments{PairWithDefaultSampler(imageType, local), coordinate};
	std::vector<BILType *> types{imageType, module->GetVectorType(2, module->GetFloatType(32))};
	std::string name = "texture";
	// A multisampled attachment is fetched by sample and takes the level 0.0 ahead of it, as in
	// EmitImageAccess. The client is asked about dependence only when no sample is given.
	if (operands.sample != nullptr)
	{
		arguments.push_back(llvm::ConstantFP::get(builder.getFloatTy(), 0.0));
		types.push_back(module->GetFloatType(32));
		arguments.push_back(operands.sample);
		types.push_back(operands.sampleType);
		name = "texelFetch";
	}
	else if (client != nullptr)
	{
		// A handle can stem from more than one variable. The set is ordered by serial number, so
		// the client is asked in the same order on every run.
		std::set<BILVariable *, BILNodeBySerial> sources;
		BILHandleSourceVariables(operands.imageNode, sources);
		bool dependent = false;
		for (BILVariable *source : sources)
		{
			const std::pair<uint32_t, uint32_t> range = BILInputAttachmentRange(module, source);
			// The pair is a first attachment index and a count: {2, 3} asks about 2, 3 and 4. The
			// first dependent attachment settles it, and the remaining queries are skipped for the
			// other sources too.
			for (uint32_t i = 0; i < range.second && !dependent; i++)
			{
				dependent = client->IsISPDependentAttachment(range.first + i) != 0;
			}
		}
		name = dependent ? "textureISPDep" : "texture";
	}
	return CallBuiltin(name, arguments, types, result, BILAttrsReadOnly, true, false);
}

// Kernel functions take the handle as it is, without a local image or a sampler. The suffix comes
// from the texel for a write and from the result for a read.
llvm::Value *BILToLLVMTranslator::EmitKernelImageAccess(const BILImageAccessOperands &operands, llvm::Type *result)
{
	std::vector<llvm::Value *> arguments{operands.image, operands.coordinate};
	std::vector<BILType *> types{operands.imageType, operands.coordinateType};
	if (operands.opcode == BILOpImageWrite)
	{
		arguments.push_back(operands.texel);
		types.push_back(operands.texelType);
		CallBuiltin("write_image" + BILKernelImageSuffix(operands.texelType), arguments, types, builder.getVoidTy(),
		            BILAttrsNoUnwind, true, false);
		return nullptr;
	}
	if (operands.opcode == BILOpImageSparseRead)
	{
		BILAbort("a sparse image read in a kernel");
	}
	return CallBuiltin("read_image" + BILKernelImageSuffix(operands.resultType), arguments, types, result,
	                   BILAttrsReadOnly, true, false);
}

// Asks for each size with a call of its own and assembles the answers in the order width, height,
// depth, layer count, leaving out those the image does not have.
llvm::Value *BILToLLVMTranslator::TranslateImageQuerySize(BILInstruction &instruction)
{
	if (instruction.resultType == nullptr || instruction.operandCount < 1)
	{
		BILAbort(BILOpcodeDescription(instruction.opcode) + " lacks its operands");
	}
	BILType *imageType = ImageOperandType(instruction, 0, false);
	llvm::Value *handle = OperandValue(instruction, 0);
	BILType *resultType = instruction.resultType;
	// A scalar result counts as one component, which suits images with a width only, such as
	// buffers.
	const uint32_t count = resultType->kind == BILKindVectorType ? resultType->ElementCount() : 1;
	BILType *scalar = count > 1 ? resultType->Element(0) : resultType;
	llvm::Type *scalarType = GetLLVMType(scalar);
	if (count > 4 || !scalarType->isIntegerTy())
	{
		BILAbort("an image size query whose result is not up to four integers");
	}
	/* One size per dimension the image has, then its layer count: the
	 * third size of a 2D array is its layer count, not a depth. */
	BILImageType *image = imageType->ImageType();
	std::vector<const char *> sizes{"get_image_width"};
	// A cube has a width and a height but no depth, so a plain cube gives two sizes and a cube
	// array three.
	if (image->dim == BILDim2D || image->dim == BILDim3D || image->dim == BILDimCube || image->dim == BILDimRect)
	{
		sizes.push_back("get_image_height");
	}
	if (image->dim == BILDim3D)
	{
		sizes.push_back("get_image_depth");
	}
	if (image->arrayed != 0)
	{
		sizes.push_back("get_image_array_size");
	}
	// A 2D array gives width, height and layer count, so its result must have three components; a
	// plain 2D image needs two. The match also keeps component() within the list.
	if (sizes.size() != count)
	{
		BILAbort("an image size query whose result does not have one component per size of its image");
	}
	auto component = [&](uint32_t i)
	{ return CallBuiltin(sizes[i], {handle}, {imageType}, scalarType, BILAttrsReadOnly, true, false); };
	// A scalar result is returned bare, as there is no vector to insert it into.
	if (count == 1)
	{
		return component(0);
	}
	llvm::Value *value = llvm::UndefValue::get(GetLLVMType(resultType));
	for (uint32_t i = 0; i < count; i++)
	{
		value = builder.CreateInsertElement(value, component(i), builder.getInt32(i));
	}
	return value;
}

// Serves the level and sample counts. The image may come alone or inside a sampled image, and the
// suffix appended to the base name is made from whichever type it is.
llvm::Value *BILToLLVMTranslator::QueryImageCount(BILInstruction &instruction, const char *base)
{
	if (instruction.resultType == nullptr || instruction.operandCount < 1)
	{
		BILAbort(BILOpcodeDescription(instruction.opcode) + " lacks its operands");
	}
	BILType *imageType = ImageOperandType(instruction, 0, true);
	llvm::Value *local = MakeLocalImage(imageType, OperandValue(instruction, 0));
	// The type suffix is already part of the name here, as in TranslateImageQueryLod, and both
	// calls pass false where the calls without such a suffix pass true.
	return CallBuiltin(base + ParameterTypeSuffix({imageType}), {local}, {imageType},
	                   GetLLVMType(instruction.resultType), BILAttrsReadOnly, false, false);
}

llvm::Value *BILToLLVMTranslator::TranslateImageQueryLevels(BILInstruction &instruction)
{
	// The dot at the end separates the base name from the type suffix that QueryImageCount
	// appends.
	return QueryImageCount(instruction, "ZUL::ImageLevels.");
}

llvm::Value *BILToLLVMTranslator::TranslateImageQuerySamples(BILInstruction &instruction)
{
	return QueryImageCount(instruction, "ZUL::ImageSamples.");
}

llvm::Value *BILToLLVMTranslator::TranslateImageQueryLod(BILInstruction &instruction)
{
	if (instruction.resultType == nullptr || instruction.operandCount < 2)
	{
		BILAbort("OpImageQueryLod lacks its operands");
	}
	// The type is checked here and not by ImageOperandType, because that would also accept a plain
	// image, and this query needs the sampler too.
	BILType *pairType = TypeOfOperand(instruction, 0);
	BILType *coordinateType = TypeOfOperand(instruction, 1);
	if (pairType == nullptr || pairType->kind != BILKindSampledImageType || pairType->SubType(0) == nullptr ||
	    pairType->SubType(0)->kind != BILKindImageType || coordinateType == nullptr)
	{
		BILAbort("OpImageQueryLod of something that is not a sampled image and a coordinate");
	}
	llvm::Value *coordinate = OperandValue(instruction, 1);
	// The coordinate comes without a layer, while the function called takes one for arrayed
	// images, so a component is added and the coordinate's type is widened to match.
	if (pairType->ImageType()->arrayed != 0)
	{
		/* The layer takes no part in the level of detail: it is 0. */
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType());
		BILType *component = vector != nullptr ? coordinateType->Element(0) : coordinateType;
		llvm::Type *element = vector != nullptr ? vector->getElementType() : coordinate->getType();
		const uint32_t count = vector != nullptr ? vector->getNumElements() : 1;
		llvm::Constant *zero = llvm::Constant::getNullValue(element);
		if (vector != nullptr)
		{
			std::vector<int> mask;
			// The mask runs one past the last component: for a 2D array it is {0, 1, 2}, where 0
			// and 1 pick the coordinate and 2 the first element of the zero vector. That vector
			// has the coordinate's full width because a shuffle needs two operands of one type.
			for (uint32_t i = 0; i <= count; i++)
			{
				mask.push_back(static_cast<int>(i));
			}
			coordinate = builder.CreateShuffleVector(
				coordinate, llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(count), zero), mask);
		}
		else
		{
			// A 1D array has a scalar coordinate, which cannot be shuffled, so the pair of
			// coordinate and 0 is built directly.
			coordinate = BuildComposite(llvm::FixedVectorType::get(element, 2), {coordinate, zero});
		}
		// The type gains the same component as the value: two become three, and a scalar becomes a
		// vector of two.
		coordinateType = module->GetVectorType(count + 1, component);
	}
	llvm::Value *pair = MakeLocalImage(pairType, OperandValue(instruction, 0));
	return CallBuiltin("ZUL::SampleLOD." + ParameterTypeSuffix({pairType, coordinateType}), {pair, coordinate},
	                   {pairType, coordinateType}, GetLLVMType(instruction.resultType), BILAttrsReadOnly, false, false);
}

llvm::Value *BILToLLVMTranslator::TranslateSparseTexelsResident(BILInstruction &instruction)
{
	BILType *codeType = TypeOfOperand(instruction, 0);
	// The operand is the integer code that stands in field 0 of a sparse read's result, not the
	// whole struct.
	if (codeType == nullptr || codeType->kind != BILKindIntType)
	{
		BILAbort("OpImageSparseTexelsResident of something that is not a residency code");
	}
	return CallBuiltin("sparseTexelsResident", {OperandValue(instruction, 0)}, {codeType}, GetLLVMType(codeType),
	                   BILAttrsReadOnly, true, false);
}

// Reached from TranslateFunctionCall, which recognises the callee by name. Operand 0 is that
// callee, so the arguments proper begin at operand 1.
llvm::Value *BILToLLVMTranslator::TranslateSampleDimCall(BILInstruction &instruction)
{
	/* Operands: the size function, the image, the level of detail and the
	 * storage-image flag. */
	BILType *imageType = TypeOfOperand(instruction, 1);
	BILType *lodType = TypeOfOperand(instruction, 2);
	BILType *flagType = TypeOfOperand(instruction, 3);
	// The types above could be asked for before this count check because TypeOfOperand gives null
	// for an operand that is not there.
	if (instruction.operandCount != 4 || imageType == nullptr || imageType->kind != BILKindImageType ||
	    lodType == nullptr || flagType == nullptr || instruction.resultType == nullptr)
	{
		BILAbort("a call of ZUL::SpvSampleDim that does not take an image, a level of detail and a flag");
	}
	llvm::Value *image = OperandValue(instruction, 1);
	// The image may be passed as the variable that holds it, and then the handle is loaded first,
	// as for the arguments of an ordinary call.
	if (llvm::isa<llvm::GlobalVariable>(image) || llvm::isa<llvm::AllocaInst>(image))
	{
		image = LoadHandle(image);
	}
	llvm::Value *arguments[] = {MakeLocalImage(imageType, image), OperandValue(instruction, 2),
	                            OperandValue(instruction, 3)};
	BILType *types[] = {imageType, lodType, flagType};
	return CallBuiltin("ZUL::SampleDim", arguments, types, GetLLVMType(instruction.resultType), BILAttrsReadOnly, true,
	                   false);
}
