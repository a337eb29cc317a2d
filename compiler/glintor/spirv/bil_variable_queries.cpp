/*
 * Queries of interface variables: the questions most passes ask about
 * inputs, outputs, buffers and resources (storage buffer, per-patch,
 * per-vertex, transform feedback, liveness, the key that identifies a
 * variable across stages), the usage trees that record which parts of a
 * variable access chains reach, and the walker over the (location,
 * component) positions a variable covers.
 */
#include "bil_client.h"
#include "bil_constants.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

/* Interface keys: a built-in's own number, a location's slot, or none. */
enum BILInterfaceKey : uint32_t
{
	// Built-ins with a fixed key set bit 30, locations bit 28 and the no-key value bit 29, while
	// the remaining built-ins keep their plain number.
	BILKeyLayer = 0x40000004,
	BILKeyPrimitiveShadingRate = 0x40000001,
	BILKeyFixedA = 0x40000005,
	BILKeyViewportIndex = 0x40000003,
	BILKeyFixedB = 0x40000006,
	BILKeyLocation = 0x10000000,
	// Location times 4 plus a component of 0 to 3 stays at or below 1023 for locations under 256,
	// so this bit never overlaps the slot number.
	BILKeyLocationBelow256 = 0x00001000,
	BILKeyNone = 0x20000000,
	// Or'ed onto a finished key, so an output and an input at the same location get different
	// keys.
	BILKeyOutput = 0x80000000,
};

// Fills only the low word of the 64-bit result; the high word, the count, is then 0.
static const uint32_t noAttachment = 0xFFFFFFFF;
static const uint32_t largestTreeArray = 8;

// Peels every array level, so arrays of arrays end at the same type as a single element. A null
// type comes back as null.
static const BILType *InnermostNonArray(const BILType *type)
{
	while (type != nullptr && type->kind == BILKindArrayType)
	{
		type = type->SubType(0);
	}
	return type;
}

// The second lookup is skipped when the first fails, so callers may read the two results only
// after a true return.
static bool FindBinding(const BILVariable *variable, uint32_t *set, uint32_t *binding)
{
	return variable->decorations.FindLiteral(BILDecorationDescriptorSet, set) &&
	       variable->decorations.FindLiteral(BILDecorationBinding, binding);
}

static BILClient *ClientOf(const BILVariable *variable)
{
	return variable->module != nullptr ? variable->module->client : nullptr;
}

// A variable without a module reports Kernel, which lies outside the tessellation control to
// geometry range, so the stage-dependent queries below treat it as belonging to none of those
// stages.
static uint32_t ExecutionModelOf(const BILVariable *variable)
{
	return variable->module != nullptr ? variable->module->ExecutionModel() : static_cast<uint32_t>(BILModelKernel);
}

// Covers both SPIR-V forms of a storage buffer: the StorageBuffer class itself, and the older
// Uniform class whose struct carries BufferBlock. Arrays and pointers around that struct are
// peeled first.
bool BILVariable::IsStorageBuffer() const
{
	if (storageClass == BILStorageStorageBuffer)
	{
		return true;
	}
	if (storageClass != BILStorageUniform)
	{
		return false;
	}
	const BILType *type = PointeeType();
	while (type != nullptr && (type->kind == BILKindArrayType || type->kind == BILKindPointerType))
	{
		type = type->SubType(0);
	}
	return type != nullptr && type->kind == BILKindStructType && type->decorations.Find(BILDecorationBufferBlock);
}

bool BILVariable::HasVariableDescriptorCount() const
{
	uint32_t set;
	uint32_t binding;
	BILClient *client = ClientOf(this);
	// FindBinding comes last because it fills set and binding, which the client calls below need.
	if (storageClass == BILStorageFunction || client == nullptr || !FindBinding(this, &set, &binding))
	{
		return false;
	}
	if (client->IsDescriptorType8(set, binding))
	{
		return false;
	}
	// The client marks a variable count by reporting 0 descriptors for the binding.
	return client->BindingCount(set, binding) == 0;
}

bool BILVariable::IsSpilledUniformBlock() const
{
	uint32_t set;
	uint32_t binding;
	BILClient *client = ClientOf(this);
	if (client == nullptr || !FindBinding(this, &set, &binding) || client->IsDescriptorType8(set, binding))
	{
		return false;
	}
	return client->IsUniformBufferSpilled(set, binding) != 0;
}

uint32_t BILVariable::DynamicBindingIndex() const
{
	uint32_t set;
	uint32_t binding;
	BILClient *client = ClientOf(this);
	// The 0 returned here can't be told from an index of 0 given by the client, so it doesn't
	// prove that a binding is missing.
	if (client == nullptr || !FindBinding(this, &set, &binding))
	{
		return 0;
	}
	return client->BindingDynamicIndex(set, binding);
}

bool BILVariable::IsLive() const
{
	// Exclusion is tested first and wins over any remaining uses or a place in the kept set.
	if (excluded)
	{
		return false;
	}
	if (HasOperandUse())
	{
		return true;
	}
	// The set holds non-const pointers; the cast serves the lookup only and nothing is modified.
	if (module != nullptr && module->keptInterfaceVariables.count(const_cast<BILVariable *>(this)) != 0)
	{
		return true;
	}
	uint32_t model = ExecutionModelOf(this);
	// With no use left, a variable in these stages still counts as live unless it has a Location;
	// in other stages it is dead.
	if (model >= BILModelTessellationControl && model <= BILModelGeometry)
	{
		return !decorations.Find(BILDecorationLocation);
	}
	return false;
}

uint32_t BILVariable::InterfaceKey() const
{
	uint32_t key;
	uint32_t value;
	// BuiltIn takes precedence, so a Location on the same variable doesn't affect the key.
	if (decorations.FindLiteral(BILDecorationBuiltIn, &value))
	{
		switch (value)
		{
		case BILBuiltInLayer:
			key = BILKeyLayer;
			break;
		case BILBuiltInPrimitiveShadingRateKHR:
			key = BILKeyPrimitiveShadingRate;
			break;
		case BILOwnFixedKeyA:
			key = BILKeyFixedA;
			break;
		case BILOwnViewportIndex:
			key = BILKeyViewportIndex;
			break;
		case BILOwnFixedKeyB:
			key = BILKeyFixedB;
			break;
		default:
			key = value;
			break;
		}
	}
	else if (decorations.FindLiteral(BILDecorationLocation, &value))
	{
		uint32_t component = 0;
		decorations.FindLiteral(BILDecorationComponent, &component);
		// Location 3, component 2 gives slot 14 and key 0x1000100E, or 0x9000100E for an output.
		// Location 300, component 0 gives 0x100004B0, without the below-256 bit.
		key = (value * 4 + component) | BILKeyLocation |
		      (value < 256 ? static_cast<uint32_t>(BILKeyLocationBelow256) : 0u);
	}
	else
	{
		key = BILKeyNone;
	}
	return storageClass == BILStorageOutput ? key | BILKeyOutput : key;
}

bool BILVariable::IsPatch() const
{
	uint32_t builtIn;
	// TessCoord is answered before the decorations are looked at, so it is never per-patch even
	// when decorated with Patch.
	if (decorations.FindLiteral(BILDecorationBuiltIn, &builtIn) && builtIn == BILBuiltInTessCoord)
	{
		return false;
	}
	if (decorations.Find(BILDecorationPatch))
	{
		return true;
	}
	// A block may carry Patch on its members instead of on the variable. Only the first member is
	// consulted, and the count check keeps an empty struct from being indexed.
	const BILType *type = InnermostNonArray(PointeeType());
	return type != nullptr && type->kind == BILKindStructType && type->SubTypeCount() > 0 &&
	       static_cast<const BILStructType *>(type)->memberDecorations[0].Find(BILDecorationPatch);
}

static bool HasXfbOffset(const BILDecorationMap &decorations)
{
	return decorations.Find(BILDecorationOwnXfbOffset) || decorations.Find(BILDecorationOffset);
}

bool BILVariable::IsXfbCaptured() const
{
	if (module == nullptr || module->EntryPointExecutionMode(BILModeXfb) == nullptr || storageClass != BILStorageOutput)
	{
		return false;
	}
	bool buffer = decorations.Find(BILDecorationXfbBuffer);
	if (buffer && HasXfbOffset(decorations))
	{
		return true;
	}
	const BILType *type = InnermostNonArray(PointeeType());
	if (type == nullptr || type->kind != BILKindStructType)
	{
		return false;
	}
	// The offset must be on the member, but the buffer may come from the variable or from that
	// same member. A buffer on one member and an offset on another don't combine.
	for (const BILDecorationMap &member : static_cast<const BILStructType *>(type)->memberDecorations)
	{
		if (HasXfbOffset(member) && (buffer || member.Find(BILDecorationXfbBuffer)))
		{
			return true;
		}
	}
	return false;
}

bool BILVariable::IsPerVertexTessControlOutput() const
{
	return ExecutionModelOf(this) == BILModelTessellationControl && storageClass == BILStorageOutput && !excluded &&
	       !IsPatch();
}

// The location walker relies on this and on IsPerVertexTessControlOutput to decide whether the
// outermost array counts vertices.
bool BILVariable::IsPerVertexInput() const
{
	uint32_t model = ExecutionModelOf(this);
	if (model < BILModelTessellationControl || model > BILModelGeometry || storageClass != BILStorageInput ||
	    excluded || IsPatch())
	{
		return false;
	}
	uint32_t builtIn;
	// An input without BuiltIn is a user varying, which has one value per vertex once Patch is
	// ruled out above.
	if (!decorations.FindLiteral(BILDecorationBuiltIn, &builtIn))
	{
		return true;
	}
	switch (builtIn)
	{
	case BILBuiltInPosition:
	case BILBuiltInPointSize:
	case BILBuiltInClipDistance:
	case BILBuiltInCullDistance:
	case BILOwnPerVertexAIn:
	case BILOwnPerVertexBIn:
	case BILOwnPerVertexCIn:
	case BILOwnPerVertexDIn:
	case BILOwnSlot274In:
	case BILOwnPrimitiveIdVaryingIn:
		return true;
	default:
		return false;
	}
}

bool BILVariable::IsInterfaceStorageClass(uint32_t storageClass)
{
	return storageClass == BILStorageInput || storageClass == BILStorageUniform || storageClass == BILStorageOutput;
}

bool BILAnyHasDecoration(const std::set<BILVariable *, BILNodeBySerial> &nodes, uint32_t decoration)
{
	for (const BILVariable *node : nodes)
	{
		if (node->decorations.Find(decoration))
		{
			return true;
		}
	}
	return false;
}

uint32_t BILVariable::ResourceClass() const
{
	// The type is tested before the storage class; otherwise an image or sampler in
	// UniformConstant would be reported as a buffer.
	const BILType *type = InnermostNonArray(PointeeType());
	if (type != nullptr)
	{
		switch (type->kind)
		{
		case BILKindSampledImageType:
			return BILResourceSampledImage;
		case BILKindSamplerType:
			return BILResourceSampler;
		case BILKindImageType:
			return BILResourceImage;
		default:
			break;
		}
	}
	switch (storageClass)
	{
	case BILStorageInput:
		return BILResourceInput;
	case BILStorageOutput:
		return BILResourceOutput;
	case BILStorageUniformConstant:
	case BILStorageUniform:
	case BILStoragePushConstant:
	case BILStorageShaderRecordBufferKHR:
		return BILResourceBuffer;
	default:
		return BILResourceNone;
	}
}

// The variable must be an image or sampled image, possibly in arrays; any other type aborts.
uint64_t BILVariable::InputAttachmentInfo() const
{
	const BILType *pointee = PointeeType();
	const BILType *image = InnermostNonArray(pointee);
	if (image != nullptr && image->kind == BILKindSampledImageType)
	{
		image = image->SubType(0);
	}
	if (image == nullptr || image->kind != BILKindImageType)
	{
		BILAbort("InputAttachmentInfo of a variable that is not an image");
	}
	uint32_t dim = static_cast<const BILImageType *>(image)->dim;
	uint32_t index;
	// The dimension is checked first, then InputAttachmentIndex, with Location as the fallback.
	// Past this test index has been filled by one of the two lookups.
	if ((dim != BILDimSubpassData && dim != BILDimTileImageDataEXT) ||
	    (!decorations.FindLiteral(BILDecorationInputAttachmentIndex, &index) &&
	     !decorations.FindLiteral(BILDecorationLocation, &index)))
	{
		return noAttachment;
	}
	uint32_t count = 1;
	// Only the outermost array sets the count.
	if (pointee->kind == BILKindArrayType)
	{
		BILClient *client = ClientOf(this);
		if (pointee->HasElements())
		{
			count = pointee->ElementCount();
		}
		else
		{
			// A runtime array extends from its own index to the client's last attachment: 8
			// attachments and index 3 give 5. Without a client the count is 0.
			count = client != nullptr ? client->InputAttachmentCount() - index : 0;
		}
	}
	// Four attachments starting at index 2 give 0x0000000400000002.
	return (static_cast<uint64_t>(count) << 32) | index;
}

/* ---- usage trees ------------------------------------------------------------ */

/* A usage tree grows with the product of the element counts down the type
 * (a struct of 8 arrays of 8 structs of 8 ...), and the type comes from
 * the application: past this many nodes a variable gets a coarser tree. */
static const uint32_t usageTreeBudget = 1u << 14;

/* The children a tree node of the type has; every array shares one child
 * when `shareArrays` is set. */
static uint32_t UsageChildren(const BILType *type, bool shareArrays)
{
	if (type->kind == BILKindVectorType || type->kind == BILKindMatrixType || type->kind == BILKindStructType)
	{
		return type->ElementCount();
	}
	if (type->kind == BILKindArrayType)
	{
		// A runtime array takes the largest length so that it falls on the shared-child side
		// below. Length 8 gives 8 children, 9 gives 1, and 0 gives none.
		uint32_t length = type->HasElements() ? type->ElementCount() : UINT32_MAX;
		return length == 0 ? 0 : (length <= largestTreeArray && !shareArrays ? length : 1);
	}
	return 0;
}

/* The node count of the tree, or more than the budget once it passes it
 * (the walk stops there, so its depth is bounded by the budget too). */
static uint32_t UsageTreeSize(const BILType *type, bool shareArrays, uint32_t budget)
{
	uint32_t size = 1;
	uint32_t children = UsageChildren(type, shareArrays);
	for (uint32_t i = 0; i < children && size <= budget; i++)
	{
		// The child gets only what is left of the budget. With 0 left it still returns 1 for
		// itself, which ends the loop, so the result never exceeds the budget by more than 1 and
		// can't overflow.
		size += UsageTreeSize(type->Element(i), shareArrays, budget - size);
	}
	return size;
}

// Recurses without a limit of its own, so UsageTreeSize must first have accepted the same type
// with the same shareArrays value. The caller owns the tree and releases it with
// BILUsageTree::Free.
static BILUsageTree *BuildUsageTreeOf(const BILType *type, bool shareArrays)
{
	BILUsageTree *tree = new BILUsageTree();
	uint32_t children = UsageChildren(type, shareArrays);
	for (uint32_t i = 0; i < children; i++)
	{
		tree->children.push_back(BuildUsageTreeOf(type->Element(i), shareArrays));
	}
	return tree;
}

BILUsageTree *BILType::BuildUsageTree() const
{
	// The precise tree is tried first. Five nested arrays of 8 floats need over 32768 nodes and
	// fail the budget of 16384; with shared arrays the same type is a chain of 6 nodes.
	for (bool shareArrays : {false, true})
	{
		if (UsageTreeSize(this, shareArrays, usageTreeBudget) <= usageTreeBudget)
		{
			return BuildUsageTreeOf(this, shareArrays);
		}
	}
	/* Too large even so: one node, which a use marks whole. */
	return new BILUsageTree();
}

void BILUsageTree::MarkAll()
{
	used = 1;
	for (BILUsageTree *child : children)
	{
		child->MarkAll();
	}
}

void BILUsageTree::MarkPath(const std::vector<BILNode *> &indices)
{
	BILUsageTree *node = this;
	for (size_t k = 0; k < indices.size(); k++)
	{
		// Nodes on the way down are marked even when only a part of them is reached, so a used
		// node doesn't mean that all its children are used.
		node->used = 1;
		const BILNode *index = indices[k];
		// A node with a single child ignores the index value, because that child may stand for a
		// whole array: constant index 20 into an array of 100 must reach child 0. At a leaf the
		// loop below does nothing.
		if (index == nullptr || index->kind != BILKindIntConstant || node->children.size() <= 1)
		{
			// The remaining indices still apply below each child, so a dynamic index into an array
			// of structs followed by constant member 1 marks just that member in every element.
			std::vector<BILNode *> rest(indices.begin() + static_cast<std::ptrdiff_t>(k) + 1, indices.end());
			for (BILUsageTree *child : node->children)
			{
				child->MarkPath(rest);
			}
			return;
		}
		uint64_t value = static_cast<const BILIntConstant *>(index)->bits;
		// A constant past the last child marks nothing further; the nodes above it stay marked.
		if (value >= node->children.size())
		{
			return;
		}
		node = node->children[value];
	}
	// The indices ended here, so the access covers this whole part. An empty index list therefore
	// marks the entire tree.
	node->MarkAll();
}

void BILUsageTree::Free(BILUsageTree *tree)
{
	if (tree == nullptr)
	{
		return;
	}
	// Children go first, since their pointers are lost with the node. Each node must have only one
	// parent, as the builder ensures.
	for (BILUsageTree *child : tree->children)
	{
		Free(child);
	}
	delete tree;
}

void BILVariable::MarkUsed()
{
	if (usageTree != nullptr)
	{
		usageTree->MarkAll();
	}
}

/* ---- the location walker ----------------------------------------------------- */

BILLocationWalker::BILLocationWalker(const BILVariable *variable)
{
	uint32_t location;
	if (variable->decorations.FindLiteral(BILDecorationLocation, &location))
	{
		uint32_t component = 0;
		variable->decorations.FindLiteral(BILDecorationComponent, &component);
		// Four components per location: location 2, component 1 gives 9.
		key = static_cast<int32_t>(location * 4 + component);
	}
	type = variable->PointeeType();
	// The outer array of a per-vertex variable counts vertices and takes no locations, so the walk
	// starts at its element type.
	if (type != nullptr && type->kind == BILKindArrayType &&
	    (variable->IsPerVertexInput() || variable->IsPerVertexTessControlOutput()))
	{
		type = type->SubType(0);
	}
	// Descends to the first word at once, so a new walker is either on a leaf or already at its
	// end.
	Advance();
}

static bool IsWalkedComposite(const BILType *type)
{
	return type->kind == BILKindVectorType || type->kind == BILKindMatrixType || type->kind == BILKindArrayType ||
	       type->kind == BILKindStructType;
}

/* Elements a composite is walked over: a runtime array as one. */
static uint32_t WalkedElementCount(const BILType *type)
{
	// A runtime array has no element count to ask for.
	return type->kind == BILKindArrayType && !type->HasElements() ? 1 : type->ElementCount();
}

// Moves until it stands on a word with a known position or the walk ends. For a composite, index
// is the next element to enter; for a leaf, it is the word within it.
void BILLocationWalker::Advance()
{
	while (type != nullptr)
	{
		if (IsWalkedComposite(type))
		{
			if (index >= WalkedElementCount(type))
			{
				Pop();
				continue;
			}
			// Saved before a member's own decorations change key, so Pop steps on from the
			// composite's position and not from the member's.
			stack.push_back(Frame{key, index, type});
			if (type->kind == BILKindStructType)
			{
				const BILDecorationMap &member = static_cast<const BILStructType *>(type)->memberDecorations[index];
				uint32_t location;
				uint32_t component;
				if (member.FindLiteral(BILDecorationLocation, &location))
				{
					// A member's Location replaces the inherited position: Location 5 with
					// Component 2 gives 20, then 22.
					key = static_cast<int32_t>(location * 4);
				}
				if (key != -1 && member.FindLiteral(BILDecorationComponent, &component))
				{
					key |= static_cast<int32_t>(component);
				}
			}
			type = type->Element(index);
			index = 0;
			continue;
		}
		bool scalar = type->kind == BILKindBoolType || type->kind == BILKindIntType || type->kind == BILKindFloatType;
		// A 64-bit scalar takes two words and a 16-bit one still takes one; a leaf that is no
		// scalar counts as one.
		uint32_t words = scalar ? (type->ByteSize() + 3) / 4 : 1;
		if (index >= words)
		{
			Pop();
			continue;
		}
		// Words without a position are skipped, so a variable without Location stops only at
		// struct members that carry their own.
		if (key == -1)
		{
			index++;
			continue;
		}
		return;
	}
}

void BILLocationWalker::Pop()
{
	// The outermost type is finished; clearing type is what AtEnd tests.
	if (stack.empty())
	{
		type = nullptr;
		index = 0;
		key = -1;
		return;
	}
	Frame frame = stack.back();
	stack.pop_back();
	key = frame.key;
	index = frame.index;
	type = frame.type;
	if (key != -1)
	{
		// Moves key past the element just finished. Vector components are packed by words, so a
		// float vector at 8 continues at 9 and 10, while other composites step by whole locations,
		// 4 for each.
		const BILType *element = type->Element(index);
		key += static_cast<int32_t>(type->kind == BILKindVectorType ? (element->ByteSize() + 3) / 4
		                                                            : 4 * element->LocationCount());
	}
	// Selects the following element; when that is past the last one, Advance pops again.
	index++;
}

void BILLocationWalker::Next()
{
	// May step past the leaf's last word; Advance then leaves the leaf and finds the next one.
	index++;
	Advance();
}
