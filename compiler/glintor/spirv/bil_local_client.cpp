/*
 * The local client: every answer comes from the driver's argument block or
 * the pipeline layout it points to. A question the driver guarantees to be
 * consistent (a stage model out of range, a binding no layout has) ends the
 * process; a slot or component that would reach outside the argument
 * block's masks is answered as unused instead.
 */
#include "bil_local_client.h"

#include <algorithm>
#include <cstring>

#include "bil_module.h"
#include "bil_variable.h"

/* Descriptor types the answers depend on (the API's numbering). */
enum BILDescriptorType : uint32_t
{
	BILDescriptorCombinedImageSampler = 1,
	BILDescriptorStorageImage = 3,
	BILDescriptorUniformBufferDynamic = 8,
};

// These values index the per-group arrays of the layout and its entries (stage, remaps,
// orderedBindings, dynamicIndices), so their numbering has to agree with the driver's tables.
enum BILStageGroup : uint32_t
{
	BILStageGroupVertex = 0,
	BILStageGroupAfterTessellation = 1,
	BILStageGroupFragment = 2,
	BILStageGroupCompute = 3,
};

/* A colour attachment of this kind is left out when the caller asks so. */
static const uint32_t excludableAttachmentKind = 2;
static const uint32_t colorAttachmentCount = 8;
// A slot takes four bits of an input mask, so one 32-bit word covers eight slots.
static const uint32_t componentsPerSlot = 4;

// Tables come in two forms. Without bindingNumbers the table is dense and the binding is itself
// the index; with it, the numbers run parallel to the entries and must ascend, because they are
// searched by halving. Null means that the layout does not declare the binding.
const BILBindingEntry *BILSetLayoutFindBinding(const BILSetLayout *layout, uint32_t binding)
{
	if (layout->bindingNumbers == nullptr)
	{
		return binding < layout->bindingCount ? &layout->bindings[binding] : nullptr;
	}
	// The bounds are signed and wider than the count: an empty table starts with high at -1 and
	// skips the loop, and a search below the first entry can also bring high to -1 without
	// wrapping.
	int64_t low = 0;
	int64_t high = static_cast<int64_t>(layout->bindingCount) - 1;
	while (low <= high)
	{
		int64_t middle = (low + high) / 2;
		uint32_t value = layout->bindingNumbers[middle];
		if (value == binding)
		{
			return &layout->bindings[middle];
		}
		if (value < binding)
		{
			low = middle + 1;
		}
		else
		{
			high = middle - 1;
		}
	}
	return nullptr;
}

/* ---- register ranges ---------------------------------------------------------- */

void BILRangeList::Add(uint32_t first, uint32_t count)
{
	// The end is exclusive, so ranges that merely touch stay apart. With [4, 6) in the list,
	// adding 5 with count 3 widens it to [4, 8), while adding 6 with count 2 appends [6, 8).
	uint32_t end = first + count;
	for (auto &range : ranges)
	{
		if (range.first < end && first < range.second)
		{
			range.first = std::min(range.first, first);
			range.second = std::max(range.second, end);
			return;
		}
	}
	Append(first, end);
}

// Null covers three cases the caller cannot tell apart: no ranges, no allocator, and an allocation
// that failed. Otherwise the array holds a first register and an exclusive end for each range, in
// list order.
uint32_t *BILRangeList::Write(BILAllocateFn allocateFn, void *user) const
{
	if (ranges.empty() || allocateFn == nullptr)
	{
		return nullptr;
	}
	uint32_t *words = static_cast<uint32_t *>(allocateFn(user, ranges.size() * 2 * sizeof(uint32_t)));
	if (words == nullptr)
	{
		return nullptr;
	}
	for (size_t i = 0; i < ranges.size(); i++)
	{
		words[2 * i] = ranges[i].first;
		words[2 * i + 1] = ranges[i].second;
	}
	return words;
}

/* ---- the client --------------------------------------------------------------- */

BILLocalClient::BILLocalClient(BILParseArgs *args, const uint32_t *optionsWord)
	: allocate(args->allocate), userValue(args->userValue), passThrough{args->passThroughA, args->passThroughB},
	  args(args), optionsWord(optionsWord)
{
}

BILLocalClient::~BILLocalClient()
{
	// A client whose module was never set holds null here, which delete accepts.
	delete module;
}

void BILLocalClient::AddLocationRange(uint32_t storageClass, uint32_t first, uint32_t count)
{
	(storageClass == BILStorageInput ? inputRanges : otherRanges).Add(first, count);
}

// Before the module is set the model counts as Kernel, which StageGroup answers with its default,
// the vertex group, and which has no input mask.
static uint32_t ModelOf(const BILModule *module)
{
	return module != nullptr ? module->ExecutionModel() : static_cast<uint32_t>(BILModelKernel);
}

// Lets the multiview and graphics options read as 0 for a compute module, and also while there is
// no module yet, whatever the argument block says.
static bool IsGraphics(const BILModule *module)
{
	return module != nullptr && module->IsGraphicsStage();
}

// Picks the column of the layout's tables that the binding queries read. The answer depends on the
// module, so a query made before the module is set reads the vertex column.
uint32_t BILLocalClient::StageGroup() const
{
	switch (ModelOf(module))
	{
	case BILModelTessellationEvaluation:
		return BILStageGroupAfterTessellation;
	case BILModelGeometry:
	{
		// The present mask has one bit per execution model, at the position of the model's value,
		// as StagePresent reads it. Either tessellation stage is enough to move a geometry shader
		// into the later group.
		uint32_t tessellation = (1u << BILModelTessellationControl) | (1u << BILModelTessellationEvaluation);
		return (args->stagePresentMask & tessellation) != 0 ? BILStageGroupAfterTessellation : BILStageGroupVertex;
	}
	case BILModelFragment:
		return BILStageGroupFragment;
	case BILModelGLCompute:
		return BILStageGroupCompute;
	default:
		return BILStageGroupVertex;
	}
}

uint32_t BILLocalClient::InputAttachmentCount()
{
	return args->inputAttachmentCount;
}

// The return value alone is ambiguous: -1 with present set means the depth or stencil attachment,
// -1 with present clear means that no attachment has this index. An excluded colour attachment
// still returns its position, but with present clear, so callers have to look at both.
int32_t BILLocalClient::FindInputAttachment(uint32_t index, uint8_t exclude, uint8_t *present)
{
	// Depth and stencil are tested first and win over a colour attachment that carries the same
	// index.
	if (index == args->depthAttachmentIndex || index == args->stencilAttachmentIndex)
	{
		*present = 1;
		return -1;
	}
	for (uint32_t i = 0; i < colorAttachmentCount; i++)
	{
		if (args->colorAttachments[i].index == index)
		{
			*present = !(exclude && args->colorAttachments[i].kind == excludableAttachmentKind);
			return static_cast<int32_t>(i);
		}
	}
	*present = 0;
	return -1;
}

uint32_t BILLocalClient::DepthAttachmentIndex()
{
	return args->depthAttachmentIndex;
}

uint32_t BILLocalClient::StencilAttachmentIndex()
{
	return args->stencilAttachmentIndex;
}

uint8_t BILLocalClient::IsSelectedImageIndex(uint32_t index)
{
	return index == args->selectedImageIndex;
}

uint32_t BILLocalClient::InputAttachmentBase()
{
	return args->inputAttachmentBase;
}

uint32_t BILLocalClient::DepthAttachmentFormat()
{
	return args->depthAttachmentFormat;
}

// The first map entry with the ID decides; later duplicates are not looked at. On a 0 answer the
// words vector keeps what the caller had in it.
uint8_t BILLocalClient::SpecConstantData(uint32_t specId, std::vector<uint32_t> &words)
{
	if (specialization == nullptr || specialization->mapEntryCount == 0)
	{
		return 0;
	}
	for (uint32_t i = 0; i < specialization->mapEntryCount; i++)
	{
		const BILSpecializationMapEntry &entry = specialization->mapEntries[i];
		if (entry.constantId != specId)
		{
			continue;
		}
		/* An entry reaching past the data gives no value rather than
		 * bytes from beyond it. */
		if (entry.offset > specialization->dataSize || entry.size > specialization->dataSize - entry.offset)
		{
			// The offset is compared before the subtraction so that the remainder cannot wrap.
			// With 16 bytes of data, an entry of size 8 at offset 12 exceeds the 4 bytes left and
			// ends here.
			return 0;
		}
		// The size is rounded up to whole words and the bytes the entry does not fill stay zero: 2
		// bytes give one word, 6 bytes give two.
		words.assign((entry.size + 3) / 4, 0);
		// An empty entry still counts as found and gives no words. The copy is skipped because
		// memcpy must not be given null pointers even for zero bytes, and an empty vector may
		// return one.
		if (entry.size > 0)
		{
			std::memcpy(words.data(), static_cast<const uint8_t *>(specialization->data) + entry.offset, entry.size);
		}
		return 1;
	}
	return 0;
}

uint8_t BILLocalClient::BufferRangeChecks()
{
	return args->bufferRangeChecks;
}

uint8_t BILLocalClient::ImageBoundsChecks()
{
	return args->imageBoundsChecks;
}

uint8_t BILLocalClient::ImageSampleFlag()
{
	return args->imageSampleFlag;
}

uint8_t BILLocalClient::TranslatorBuiltinFlag()
{
	return args->translatorBuiltinFlag;
}

uint8_t BILLocalClient::MultiviewEnabled()
{
	return IsGraphics(module) ? args->multiview : 0;
}

uint8_t BILLocalClient::GraphicsOptionA()
{
	return IsGraphics(module) ? args->graphicsOptionA : 0;
}

uint8_t BILLocalClient::GraphicsOptionB()
{
	return IsGraphics(module) ? args->graphicsOptionB : 0;
}

uint8_t BILLocalClient::ReservedOption()
{
	return 0;
}

uint32_t BILLocalClient::PassValueA()
{
	return args->passValueA;
}

uint8_t BILLocalClient::SwapFrontFacing()
{
	return 0;
}

uint32_t BILLocalClient::SubgroupSize()
{
	return args->subgroupSize;
}

uint8_t BILLocalClient::PointSizeUnset()
{
	return args->pointSize == 0;
}

uint32_t BILLocalClient::ZSliceMode()
{
	// The forced flag overrides whatever mode the driver passed.
	return args->zSliceModeForced ? 2 : args->zSliceMode;
}

uint8_t BILLocalClient::ForceSignedZeroInfNanPreserve()
{
	return args->forceSignedZeroInfNanPreserve;
}

uint8_t BILLocalClient::StagePresent(uint32_t executionModel)
{
	if (executionModel > BILModelGLCompute)
	{
		// Besides having no bit in the mask, a large model value would make the shift below
		// undefined.
		BILAbort("StagePresent of an execution model without a stage bit");
	}
	return (args->stagePresentMask >> executionModel) & 1;
}

// The tolerant lookup: a missing layout, a set past the count and an undeclared binding all give
// null, which its callers turn into an answer of 0. A non-null result therefore also proves that
// the layout exists and that the set is in range.
const BILBindingEntry *BILLocalClient::DirectEntry(uint32_t set, uint32_t binding) const
{
	const BILPipelineLayout *layout = args->pipelineLayout;
	if (layout == nullptr || set >= layout->setCount)
	{
		return nullptr;
	}
	return BILSetLayoutFindBinding(&layout->sets[set].layout, binding);
}

// The strict lookup: it returns an entry or ends the process, so callers use the result without a
// null test. A set at or past the count is treated as a pair that RemapBinding handed out, and is
// traced back to its entry through the remapping lists of the current stage group.
const BILBindingEntry *BILLocalClient::SetOrExtraEntry(uint32_t set, uint32_t binding) const
{
	const BILPipelineLayout *layout = args->pipelineLayout;
	if (layout == nullptr)
	{
		BILAbort("a binding query without a pipeline layout");
	}
	if (set < layout->setCount)
	{
		const BILBindingEntry *entry = BILSetLayoutFindBinding(&layout->sets[set].layout, binding);
		if (entry == nullptr)
		{
			BILAbort("a binding its set does not declare");
		}
		return entry;
	}
	uint32_t group = StageGroup();
	// The new pair does not tell which set it came from, so the lists of all sets are searched.
	for (uint32_t s = 0; s < layout->setCount; s++)
	{
		const BILPipelineSet &pipelineSet = layout->sets[s];
		for (uint32_t i = 0; i < pipelineSet.remapCounts[group]; i++)
		{
			const BILRemapEntry &remap = pipelineSet.remaps[group][i];
			if (remap.newSet == set && remap.newBinding == binding)
			{
				return remap.entry;
			}
		}
	}
	BILAbort("a remapped binding no remapping list holds");
}

uint32_t BILLocalClient::ImmutableSamplerKind(BILVariable *variable, uint32_t arrayIndex)
{
	uint32_t set;
	uint32_t binding;
	if (!variable->decorations.FindLiteral(BILDecorationDescriptorSet, &set) ||
	    !variable->decorations.FindLiteral(BILDecorationBinding, &binding))
	{
		return 0;
	}
	const BILBindingEntry *entry = SetOrExtraEntry(set, binding);
	// The order matters: the conversions array must exist and the index be within the sampler
	// count before the element is read.
	if (entry->samplerConversions == nullptr || arrayIndex >= entry->immutableSamplerCount ||
	    entry->samplerConversions[arrayIndex] == nullptr)
	{
		return 0;
	}
	uint32_t kind = entry->samplerConversions[arrayIndex]->kind;
	if (kind > 4)
	{
		BILAbort("an immutable sampler conversion of an unknown kind");
	}
	// Moved up by one because 0 already means no conversion: kind 0 is answered as 1 and kind 4 as
	// 5.
	return kind + 1;
}

void BILLocalClient::UnsupportedQuery()
{
	BILAbort("the local client does not answer this query");
}

uint8_t BILLocalClient::TranslatorImageFlag()
{
	return args->translatorImageFlag;
}

uint32_t BILLocalClient::BindingBase(uint32_t set, uint32_t binding)
{
	const BILPipelineLayout *layout = args->pipelineLayout;
	// The set number just past the layout's own sets has no table. Its base follows from the
	// binding alone, so binding 3 gives 12. Higher set numbers go through DirectEntry and get 0.
	if (layout != nullptr && set == layout->setCount)
	{
		return binding * 4;
	}
	const BILBindingEntry *entry = DirectEntry(set, binding);
	return entry != nullptr ? entry->stage[StageGroup()].base : 0;
}

uint32_t BILLocalClient::BindingIndexInStage(uint32_t set, uint32_t binding)
{
	const BILBindingEntry *entry = SetOrExtraEntry(set, binding);
	uint32_t group = StageGroup();
	// No null test is needed, since SetOrExtraEntry ends the process when there is no layout.
	const BILPipelineLayout *layout = args->pipelineLayout;
	uint32_t key = entry->stage[group].orderKey;
	for (uint32_t i = 0; i < layout->orderedBindingCounts[group]; i++)
	{
		const BILOrderedBinding &ordered = layout->orderedBindings[group][i];
		// Both the key and the set have to match; the answer is the position in the stage group's
		// list, not the key.
		if (ordered.orderKey == key && ordered.set == set)
		{
			return i;
		}
	}
	BILAbort("a binding missing from its stage group's ordered list");
}

uint32_t BILLocalClient::BindingBaseAny(uint32_t set, uint32_t binding)
{
	return SetOrExtraEntry(set, binding)->stage[StageGroup()].base;
}

uint32_t BILLocalClient::BindingBaseStorageImage(uint32_t set, uint32_t binding)
{
	const BILBindingEntry *entry = SetOrExtraEntry(set, binding);
	// A storage image is answered one past its base: base 8 gives 9, where any other descriptor
	// type gives 8.
	return entry->stage[StageGroup()].base + (entry->descriptorType == BILDescriptorStorageImage ? 1 : 0);
}

uint32_t BILLocalClient::BindingBaseAny2(uint32_t set, uint32_t binding)
{
	return BindingBaseAny(set, binding);
}

uint32_t BILLocalClient::BindingBaseAny3(uint32_t set, uint32_t binding)
{
	return BindingBaseAny(set, binding);
}

uint32_t BILLocalClient::BindingCount(uint32_t set, uint32_t binding)
{
	const BILBindingEntry *entry = DirectEntry(set, binding);
	// An entry with any flag set is answered as 0, the same as a binding that does not exist.
	return entry != nullptr && entry->flags == 0 ? entry->count : 0;
}

uint32_t BILLocalClient::BindingOffset(uint32_t set, uint32_t binding)
{
	return SetOrExtraEntry(set, binding)->stage[StageGroup()].offset;
}

uint32_t BILLocalClient::BindingDynamicIndex(uint32_t set, uint32_t binding)
{
	const BILBindingEntry *entry = DirectEntry(set, binding);
	if (entry == nullptr || entry->descriptorType == BILDescriptorUniformBufferDynamic)
	{
		return 0;
	}
	uint32_t group = StageGroup();
	const BILPipelineLayout *layout = args->pipelineLayout;
	// The entry's index counts within its set, and dynamicBase moves it to the set's part of the
	// stage group's list. Index 2 with base 5 reads element 7, provided that the list has at least
	// 8 elements; otherwise the answer is 0.
	uint32_t at = entry->stage[group].index + layout->sets[set].dynamicBase;
	return at < layout->dynamicIndexCounts[group] ? layout->dynamicIndices[group][at] : 0;
}

uint8_t BILLocalClient::IsDescriptorType1(uint32_t set, uint32_t binding)
{
	const BILBindingEntry *entry = DirectEntry(set, binding);
	return entry != nullptr && entry->descriptorType == BILDescriptorCombinedImageSampler;
}

uint8_t BILLocalClient::IsDescriptorType8(uint32_t set, uint32_t binding)
{
	const BILBindingEntry *entry = DirectEntry(set, binding);
	return entry != nullptr && entry->descriptorType == BILDescriptorUniformBufferDynamic;
}

int32_t BILLocalClient::SamplerCount()
{
	return args->samplerCount;
}

uint32_t BILLocalClient::SampleCount()
{
	return args->sampleCount;
}

uint32_t BILLocalClient::SampleMaskValue()
{
	return args->sampleMaskValue;
}

uint8_t BILLocalClient::ForceSampleRateShading()
{
	return args->forceSampleRateShading;
}

uint32_t BILLocalClient::PassValueB()
{
	return args->passValueB;
}

uint8_t BILLocalClient::TessControlPatchSizeFromDriver()
{
	return args->tessControlPatchSizeFromDriver;
}

// The input and output forms of a built-in share one slot, so that a stage writing it and the next
// one reading it agree on the number. Built-ins not listed share slot 266.
uint32_t BILLocalClient::BuiltInVaryingSlot(int32_t ownBuiltIn)
{
	switch (ownBuiltIn)
	{
	case BILOwnPerVertexAIn:
	case BILOwnPerVertexAOut:
		return 256;
	case BILOwnPerVertexBIn:
	case BILOwnPerVertexBOut:
		return 257;
	case BILOwnPerVertexCIn:
	case BILOwnPerVertexCOut:
		return 258;
	case BILOwnSlot274In:
	case BILOwnSlot274Out:
		return 274;
	case BILOwnPrimitiveIdVaryingIn:
	case BILOwnPrimitiveIdVaryingOut:
		return 275;
	case BILOwnViewportIndexVaryingIn:
	case BILOwnViewportIndexVaryingOut:
		return 276;
	default:
		return 266;
	}
}

// The result points into the driver's argument block, so a bit set through it is seen there. The
// patch flag matters for tessellation evaluation alone; stages not listed have no mask and get
// null.
uint32_t *BILLocalClient::InputMask(uint32_t executionModel, uint8_t patch) const
{
	switch (executionModel)
	{
	case BILModelTessellationControl:
		return args->tessControlInputMask;
	case BILModelTessellationEvaluation:
		return patch ? args->tessEvaluationPatchInputMask : args->tessEvaluationVertexInputMask;
	case BILModelGeometry:
		return args->geometryInputMask;
	case BILModelFragment:
		return args->fragmentInputMask;
	default:
		return nullptr;
	}
}

uint32_t BILLocalClient::InputComponentMask(uint32_t executionModel, uint32_t slot, uint8_t patch)
{
	const uint32_t *mask = InputMask(executionModel, patch);
	if (mask == nullptr)
	{
		BILAbort("InputComponentMask of a stage without input masks");
	}
	/* A Location from the application can name any slot; past the masks
	 * nothing is read. */
	if (slot >= BIL_INTERFACE_SLOT_COUNT)
	{
		return 0;
	}
	// Slot 9 starts at bit 36, which is word 1, shift 4. Since 4 divides 32, a slot's bits never
	// straddle two words and one read is enough.
	uint32_t bit = componentsPerSlot * slot;
	return (mask[bit / 32] >> (bit % 32)) & 0xF;
}

void BILLocalClient::MarkInputComponentUsed(uint32_t slot, uint32_t component, uint8_t patch)
{
	// Works on the mask of the module's own stage, while InputComponentMask is told which stage to
	// read. A stage without a mask is ignored here instead of ending the process.
	uint32_t *mask = InputMask(ModelOf(module), patch);
	if (mask == nullptr || slot >= BIL_INTERFACE_SLOT_COUNT || component >= componentsPerSlot)
	{
		return;
	}
	// Component 2 of slot 9 is bit 38, so bit 6 of word 1 is set.
	uint32_t bit = componentsPerSlot * slot + component;
	mask[bit / 32] |= 1u << (bit % 32);
}

uint32_t BILLocalClient::InterfaceSlotCount()
{
	return BIL_INTERFACE_SLOT_COUNT;
}

void BILLocalClient::Notify()
{
}

// Gives the pair under which a binding is known in the current stage group. A pair without a
// remapping, or from a set outside the layout, comes back unchanged. SetOrExtraEntry performs the
// reverse step for new sets past the count.
std::pair<uint32_t, uint32_t> BILLocalClient::RemapBinding(uint32_t set, uint32_t binding)
{
	const BILPipelineLayout *layout = args->pipelineLayout;
	if (layout == nullptr || set >= layout->setCount)
	{
		return {set, binding};
	}
	uint32_t group = StageGroup();
	const BILPipelineSet &pipelineSet = layout->sets[set];
	for (uint32_t i = 0; i < pipelineSet.remapCounts[group]; i++)
	{
		const BILRemapEntry &remap = pipelineSet.remaps[group][i];
		if (remap.binding == binding)
		{
			return {remap.newSet, remap.newBinding};
		}
		// From the second entry on, the list is taken to ascend, so a larger binding ends the
		// search. The first entry may be out of order and does not end it: in the list 9, 2, 5 a
		// search for 2 passes the 9 and succeeds, and one for 3 stops at the 5.
		if (i > 0 && remap.binding > binding)
		{
			break;
		}
	}
	return {set, binding};
}

uint32_t BILLocalClient::FragmentFlag()
{
	return ModelOf(module) == BILModelFragment ? 32 : 0;
}
