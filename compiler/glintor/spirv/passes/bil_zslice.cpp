/*
 * Storage images that the application bound as a 2D view of one slice of
 * a 3D image are addressed by the shader with 2D coordinates, while the
 * hardware needs the slice as a third one. Every such image value gets a
 * companion holding its slice (read from the driver's constant buffer for
 * descriptors the client marks, 0 for the others, which share the image
 * type), and the coordinates of its texel pointers, reads and writes gain
 * the slice as their third component.
 */
#include "spirv/passes/bil_zslice.h"

#include <algorithm>
#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_companions.h"

namespace
{

/* The constant-buffer slot of descriptor set 0; set n is at n + 31. */
constexpr uint32_t s_firstSetBuffer = 31;

// In these SPIR-V instructions operand 0 is the image and operand 1 its coordinate; the tests on
// use index 0 and the edit of operand 1 below rest on that layout.
bool IsImageAccess(uint32_t opcode)
{
	return opcode == BILOpImageTexelPointer || opcode == BILOpImageRead || opcode == BILOpImageWrite;
}

// Selects the image values that get a companion: a plain 2D image, sampled or not, with at least
// one direct access among its uses. Arrayed and multisampled images are turned down, since a third
// coordinate added to them would not be a slice of a 3D image.
bool NeedsZSlice(BILNode *node)
{
	BILType *type = BILType::FindImageOrSamplerType(node);
	if (type == nullptr || (type->kind != BILKindImageType && type->kind != BILKindSampledImageType))
	{
		return false;
	}
	const BILImageType *image = type->ImageType();
	if (image->dim != BILDim2D || image->arrayed || image->ms)
	{
		return false;
	}
	for (BILUse *use : node->OperandUses())
	{
		// Position 0 is the image itself; the same node at another operand position does not count
		// as an access.
		if (use->owner->kind == BILKindInstruction && use->index == 0 &&
		    IsImageAccess(static_cast<BILInstruction *>(use->owner)->opcode))
		{
			return true;
		}
	}
	return false;
}

// Builds the private variable that holds the slices of one image variable: a single word, or an
// array with one word per descriptor. It also inserts the stores that fill it at the start of the
// entry points, ahead of the accesses that read it.
BILVariable *CreateZSliceVariable(BILModule *module, BILVariable *variable)
{
	uint32_t set = 0xFFFFFFFF;
	uint32_t binding = 0xFFFFFFFF;
	variable->decorations.FindLiteral(BILDecorationDescriptorSet, &set);
	variable->decorations.FindLiteral(BILDecorationBinding, &binding);
	BILClient *client = module->client;
	// True only when there is a client, which is why the ZSliceBase call below needs no null test
	// of its own.
	bool view = client != nullptr && client->Is2DViewOf3D(set, binding) != 0;
	BILType *word = module->GetIntType(32, 0);
	BILType *pointee = variable->PointeeType();
	uint32_t count = 0;
	if (pointee != nullptr && pointee->kind == BILKindArrayType)
	{
		// A sized array gives its own length; for an unsized one the client is asked, and without
		// a client the count stays 0, which leads to a single word.
		count = pointee->HasElements() ? pointee->ElementCount()
		                               : (client != nullptr ? client->DescriptorCount(set, binding) : 0);
	}
	/* Initialised one word a step at every entry: a bound keeps a hostile
	 * count from growing the module without end. */
	if (count > 65536)
	{
		BILAbort("an image array with more descriptors than its slices can be set for");
	}
	// A count of 1 still makes an array, of length one, so the companion is indexed like the image
	// array it belongs to.
	BILType *type = count != 0 ? word->GetArrayTypeOfLength(count) : word;
	BILVariable *companion = module->CreateVariable(variable->name + "zSlice", BILStoragePrivate, type, nullptr,
	                                                nullptr, BILDecorationMap());
	uint32_t base = view ? client->ZSliceBase(set, binding) : 0;
	for (BILEntryPoint *entry : module->entryPoints)
	{
		// An entry point without instructions has nothing to insert before.
		if (entry->blocks.empty() || entry->blocks[0]->firstInstruction == nullptr)
		{
			continue;
		}
		// Fetched once, ahead of the loop: inserting before this same instruction keeps the new
		// code in loop order and in front of the original code. For set 2, base 40 and count 3,
		// buffer 33 is read at 40, 41 and 42 into elements 0, 1 and 2.
		BILInstruction *first = entry->blocks[0]->firstInstruction;
		// The lower limit of 1 gives a non-array companion, whose count is 0, its one store.
		for (uint32_t i = 0; i < std::max(count, 1u); i++)
		{
			BILNode *value = word->GetScalarConstant(0);
			if (view)
			{
				BILInstruction *load = module->CreateFunctionCall(
					"ZUL::ConstBufferLoad", word,
					{module->GetUint32Constant(set + s_firstSetBuffer), module->GetUint32Constant(base + i)},
					BILFunctionPure);
				first->InsertBefore(load);
				value = load;
			}
			BILNode *place = companion;
			if (count != 0)
			{
				BILInstruction *chain = module->CreateInstruction(
					BILOpInBoundsAccessChain, word->GetPointerType(BILStoragePrivate),
					{BILOperand::Node(companion), BILOperand::Node(module->GetUint32Constant(i))});
				first->InsertBefore(chain);
				place = chain;
			}
			first->CreateStoreBefore(BILOperand::Node(place), value);
		}
	}
	return companion;
}

} // namespace

bool addZSliceFor2DViewOf3D(BILModule *module)
{
	uint32_t mode = module->client != nullptr ? module->client->ZSliceMode() : 0;
	if (mode == 0)
	{
		return false;
	}
	if (mode != 1)
	{
		module->ReportError("internal error: z-slice mode " + std::to_string(mode) + " is not handled");
		return false;
	}
	BILType *word = module->GetIntType(32, 0);
	BILCompanionRewriter rewriter;
	rewriter.Run(
		module, BILCompanionRewriter::ImageSide, "imageZSlice", NeedsZSlice,
		[module](BILVariable *variable) { return CreateZSliceVariable(module, variable); }, word);

	bool changed = false;
	for (const auto &entry : rewriter.companions)
	{
		// The uses are collected before the loop inserts instructions and changes operands.
		std::vector<BILUse *> uses = entry.first->OperandUses();
		for (BILUse *use : uses)
		{
			BILInstruction *user =
				use->owner->kind == BILKindInstruction ? static_cast<BILInstruction *>(use->owner) : nullptr;
			if (user == nullptr || use->index != 0 || !IsImageAccess(user->opcode))
			{
				continue;
			}
			BILNode *coordinate = user->operandCount > 1 ? user->OperandNode(1) : nullptr;
			BILType *coordinateType =
				coordinate != nullptr && BILNodeHasType(coordinate) ? coordinate->GetType() : nullptr;
			// Stopping here leaves earlier accesses already extended, so the result still tells
			// the caller about those changes.
			if (coordinateType == nullptr || coordinateType->kind != BILKindVectorType ||
			    coordinateType->ElementCount() != 2 || coordinateType->SubType(0)->kind != BILKindIntType)
			{
				module->ReportError("a 2D image access whose coordinate is not a pair of integers");
				return changed;
			}
			BILNode *slice = entry.second;
			// A texel pointer takes a pointer to the image, so its companion is a pointer too and
			// the slice must be loaded. Reads and writes take the image value, whose companion is
			// already the word.
			if (user->opcode == BILOpImageTexelPointer)
			{
				BILType *pointer = BILNodeHasType(slice) ? slice->GetType() : nullptr;
				if (pointer == nullptr || pointer->kind != BILKindPointerType)
				{
					BILAbort("the slice of an image texel pointer's image is not in memory");
				}
				slice = user->CreateBefore(BILOpLoad, static_cast<BILPointerType *>(pointer)->Pointee(),
				                           BILOperand::Node(slice));
			}
			BILType *component = coordinateType->SubType(0);
			// The slice is an unsigned 32-bit word, while the coordinate may be signed or of
			// another width; the parts of the new vector must share one component type.
			BILNode *converted = BILNode::InsertConvertToInt(component, slice);
			// A new conversion belongs to no block yet and has to be placed before the access; a
			// constant or an instruction already in a block stays where it is.
			if (converted->kind == BILKindInstruction && static_cast<BILInstruction *>(converted)->block == nullptr)
			{
				user->InsertBefore(static_cast<BILInstruction *>(converted));
			}
			// SPIR-V lets a vector be built from a smaller vector and a scalar: coordinate (5, 9)
			// with slice 3 becomes (5, 9, 3).
			BILInstruction *extended =
				module->CreateInstruction(BILOpCompositeConstruct, module->GetVectorType(3, component),
			                              {BILOperand::Node(coordinate), BILOperand::Node(converted)});
			user->InsertBefore(extended);
			// The old coordinate node is left as it is, so its other users still see the pair.
			user->SetOperandValue(1, extended);
			changed = true;
		}
	}
	return changed;
}
