/*
 * The local client answers from a driver argument block and pipeline layout
 * filled by the test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bil_function.h"
#include "bil_local_client.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

namespace
{

// Owns the blocks handed out by CountingAllocate and frees them when the fixture goes, so a
// receiver must not free them. A copy of this struct would hold the same pointers and free them
// twice; it is therefore passed by pointer.
struct Allocations
{
	int count = 0;
	std::vector<void *> blocks;
	~Allocations()
	{
		for (void *block : blocks)
		{
			std::free(block);
		}
	}
};

void *CountingAllocate(void *user, size_t size)
{
	Allocations *allocations = static_cast<Allocations *>(user);
	allocations->count++;
	allocations->blocks.push_back(std::malloc(size));
	return allocations->blocks.back();
}

// The client is given the addresses of args and options, so a test can change args after SetUp and
// the next answer follows. allocations is declared first and therefore destroyed last, after the
// client.
class SpirvClientTest : public ::testing::Test
{
  protected:
	Allocations allocations;
	BILParseArgs args{};
	uint32_t options = 0x1C3;
	std::unique_ptr<BILLocalClient> client;

	/* Set 0: bindings 1 and 4 (sorted numbers); set 1: bindings by index. */
	BILSamplerConversion conversion{3};
	const BILSamplerConversion *conversions[2] = {nullptr, &conversion};
	BILBindingEntry set0[2] = {};
	// Must stay in ascending order and parallel to set0: number 1 belongs to set0[0] and number 4
	// to set0[1].
	uint32_t set0Numbers[2] = {1, 4};
	BILBindingEntry set1[1] = {};
	BILRemapEntry remaps[2] = {};
	BILPipelineSet sets[2] = {};
	BILOrderedBinding ordered[2] = {{7, 1}, {9, 0}};
	uint32_t dynamicIndices[4] = {10, 11, 12, 13};
	BILPipelineLayout layout{};

	void SetUp() override
	{
		set0[0].descriptorType = 1;
		set0[0].count = 3;
		// Index 2 is the fragment group, which the binding test selects with
		// Stage(BILModelFragment). The first value is the base and the third the offset; for
		// binding 4 these are the 200 and 80 that BindingBaseAny and BindingOffset return.
		set0[0].stage[2] = {100, 1, 40, 9};
		set0[0].immutableSamplerCount = 2;
		set0[0].samplerConversions = conversions;
		set0[1].descriptorType = 3;
		set0[1].flags = 1;
		set0[1].count = 5;
		set0[1].stage[2] = {200, 2, 80, 7};
		set1[0].descriptorType = 8;
		set1[0].stage[2] = {300, 0, 0, 7};
		sets[0].layout = {2, set0, set0Numbers};
		// With no number table the binding number is the index itself, so set 1 has binding 0 and
		// nothing else.
		sets[1].layout = {1, set1, nullptr};
		sets[1].dynamicBase = 1;
		/* Fragment group: binding 4 of set 0 moves to (2, 6); binding 7
		 * to (3, 0). */
		remaps[0] = {4, 2, 6, &set0[1]};
		remaps[1] = {7, 3, 0, &set0[0]};
		sets[0].remaps[2] = remaps;
		sets[0].remapCounts[2] = 2;
		layout.setCount = 2;
		layout.sets = sets;
		layout.orderedBindings[2] = ordered;
		layout.orderedBindingCounts[2] = 2;
		layout.dynamicIndices[2] = dynamicIndices;
		layout.dynamicIndexCounts[2] = 4;
		args.pipelineLayout = &layout;
		args.allocate = CountingAllocate;
		args.userValue = &allocations;
		args.passThroughA = 0x1111;
		args.passThroughB = 0x2222;
		client.reset(new BILLocalClient(&args, &options));
	}

	/* Gives the client a module of the execution model. */
	void Stage(uint32_t model)
	{
		BILModule *module = new BILModule();
		module->client = client.get();
		module->AddNode(new BILEntryPoint(module->GetVoidType()->GetFunctionType({}), 0, model), 0);
		// The former module is destroyed here, so nodes taken from it before a Stage call must not
		// be used afterwards. args and the layout keep their contents.
		delete client->module;
		client->module = module;
	}
};

TEST_F(SpirvClientTest, AnswersFromTheArgumentBlock)
{
	args.inputAttachmentCount = 3;
	args.bufferRangeChecks = 1;
	args.zSliceMode = 1;
	args.subgroupSize = 32;
	args.samplerCount = -1;
	args.sampleCount = 4;
	args.multiview = 1;
	args.graphicsOptionB = 1;
	args.inputAttachmentBase = 9;
	args.depthAttachmentFormat = 10;
	args.tessControlPatchSizeFromDriver = 1;
	EXPECT_EQ(client->passThrough[0], 0x1111u);
	EXPECT_EQ(client->passThrough[1], 0x2222u);
	EXPECT_EQ(client->optionsWord, &options);
	EXPECT_EQ(client->InputAttachmentCount(), 3u);
	EXPECT_EQ(client->BufferRangeChecks(), 1);
	EXPECT_EQ(client->ZSliceMode(), 1u);
	args.zSliceModeForced = 1;
	EXPECT_EQ(client->ZSliceMode(), 2u);
	EXPECT_EQ(client->SubgroupSize(), 32u);
	EXPECT_EQ(client->SamplerCount(), -1);
	EXPECT_EQ(client->SampleCount(), 4u);
	EXPECT_TRUE(client->PointSizeUnset());
	EXPECT_EQ(client->InputAttachmentBase(), 9u);
	EXPECT_EQ(client->DepthAttachmentFormat(), 10u);
	EXPECT_EQ(client->TessControlPatchSizeFromDriver(), 1);
	EXPECT_EQ(client->InterfaceSlotCount(), 278u);
	/* Graphics options only for graphics stages. */
	Stage(BILModelGLCompute);
	// multiview and graphicsOptionB are still 1 in args; the zeros come from the compute module,
	// and the fragment module below gets the ones back.
	EXPECT_EQ(client->MultiviewEnabled(), 0);
	EXPECT_EQ(client->GraphicsOptionB(), 0);
	EXPECT_EQ(client->FragmentFlag(), 0u);
	Stage(BILModelFragment);
	EXPECT_EQ(client->MultiviewEnabled(), 1);
	EXPECT_EQ(client->GraphicsOptionB(), 1);
	EXPECT_EQ(client->FragmentFlag(), 32u);
	EXPECT_EQ(client->BuiltInVaryingSlot(BILOwnPositionIn), 266u);
	EXPECT_EQ(client->BuiltInVaryingSlot(BILOwnPerVertexAOut), 256u);
	EXPECT_EQ(client->BuiltInVaryingSlot(BILOwnViewportIndexVaryingIn), 276u);
}

TEST_F(SpirvClientTest, StagesAndStageGroups)
{
	args.stagePresentMask = 0x11;
	EXPECT_TRUE(client->StagePresent(BILModelVertex));
	EXPECT_TRUE(client->StagePresent(BILModelFragment));
	EXPECT_FALSE(client->StagePresent(BILModelGeometry));
	Stage(BILModelGeometry);
	EXPECT_EQ(client->StageGroup(), 0u);
	// The mask goes from 0x11 to 0x15, and the geometry stage moves from group 0 to group 1
	// because tessellation evaluation is now present. No new module is needed, as the mask is
	// consulted at the call.
	args.stagePresentMask |= 1u << BILModelTessellationEvaluation;
	EXPECT_EQ(client->StageGroup(), 1u);
	Stage(BILModelTessellationEvaluation);
	EXPECT_EQ(client->StageGroup(), 1u);
	Stage(BILModelGLCompute);
	EXPECT_EQ(client->StageGroup(), 3u);
}

TEST_F(SpirvClientTest, InputAttachments)
{
	args.depthAttachmentIndex = 5;
	args.stencilAttachmentIndex = 6;
	for (uint32_t i = 0; i < 8; i++)
	{
		args.colorAttachments[i] = {20 + i, 0};
	}
	args.colorAttachments[2].kind = 2;
	// Neither 0 nor 1, so the first check also proves that the call writes present.
	uint8_t present = 9;
	// The depth attachment is present but has no colour index, hence -1 with present 1. A result
	// of -1 alone does not mean absent: index 99 gives -1 with present 0.
	EXPECT_EQ(client->FindInputAttachment(5, 0, &present), -1);
	EXPECT_EQ(present, 1);
	EXPECT_EQ(client->FindInputAttachment(22, 0, &present), 2);
	EXPECT_EQ(present, 1);
	EXPECT_EQ(client->FindInputAttachment(22, 1, &present), 2);
	EXPECT_EQ(present, 0);
	EXPECT_EQ(client->FindInputAttachment(99, 0, &present), -1);
	EXPECT_EQ(present, 0);
}

TEST_F(SpirvClientTest, BindingsThroughTheLayoutAndItsRemappings)
{
	Stage(BILModelFragment);
	EXPECT_EQ(BILSetLayoutFindBinding(&sets[0].layout, 4), &set0[1]);
	EXPECT_EQ(BILSetLayoutFindBinding(&sets[0].layout, 2), nullptr);
	EXPECT_EQ(BILSetLayoutFindBinding(&sets[1].layout, 0), &set1[0]);
	EXPECT_EQ(BILSetLayoutFindBinding(&sets[1].layout, 1), nullptr);

	EXPECT_EQ(client->BindingBase(2, 7), 28u);
	EXPECT_EQ(client->BindingBase(0, 1), 100u);
	EXPECT_EQ(client->BindingBase(0, 2), 0u);
	EXPECT_EQ(client->BindingBaseAny(0, 4), 200u);
	EXPECT_EQ(client->BindingBaseStorageImage(0, 4), 201u);
	EXPECT_EQ(client->BindingBaseAny(3, 0), 100u);
	EXPECT_EQ(client->BindingOffset(2, 6), 80u);
	EXPECT_EQ(client->BindingCount(0, 1), 3u);
	// The entry has count 5, but its flags mark a variable descriptor count, as the query at the
	// end of this test confirms, and the count is then reported as 0.
	EXPECT_EQ(client->BindingCount(0, 4), 0u);
	EXPECT_TRUE(client->IsDescriptorType1(0, 1));
	EXPECT_TRUE(client->IsDescriptorType8(1, 0));
	EXPECT_EQ(client->BindingDynamicIndex(1, 0), 0u);
	EXPECT_EQ(client->BindingDynamicIndex(0, 4), 12u);
	EXPECT_EQ(client->BindingIndexInStage(0, 1), 1u);
	EXPECT_EQ(client->RemapBinding(0, 4), std::make_pair(2u, 6u));
	EXPECT_EQ(client->RemapBinding(0, 5), std::make_pair(0u, 5u));
	// Set 9 is past setCount, so the pair comes back unchanged, just like binding 5, which has no
	// remapping.
	EXPECT_EQ(client->RemapBinding(9, 4), std::make_pair(9u, 4u));

	BILModule *module = client->module;
	BILVariable *variable = module->CreateVariable("t", BILStorageUniformConstant, module->GetSamplerType(), nullptr,
	                                               nullptr, BILDecorationMap());
	EXPECT_EQ(client->ImmutableSamplerKind(variable, 1), 0u);
	variable->SetDecoration(BILDecorationDescriptorSet, {BILOperand::Literal(0)});
	variable->SetDecoration(BILDecorationBinding, {BILOperand::Literal(1)});
	// Sampler 1 has the conversion holding 3 and the answer is 4. Zero is left for a sampler
	// without conversion, an index past the two immutable samplers and a variable without set and
	// binding.
	EXPECT_EQ(client->ImmutableSamplerKind(variable, 1), 4u);
	EXPECT_EQ(client->ImmutableSamplerKind(variable, 0), 0u);
	EXPECT_EQ(client->ImmutableSamplerKind(variable, 5), 0u);
	/* The variable queries ask the client. */
	EXPECT_FALSE(variable->HasVariableDescriptorCount());
	variable->SetDecoration(BILDecorationBinding, {BILOperand::Literal(4)});
	EXPECT_TRUE(variable->HasVariableDescriptorCount());
	EXPECT_EQ(variable->DynamicBindingIndex(), 12u);
}

TEST_F(SpirvClientTest, InputComponentMasksStayInsideTheArgumentBlock)
{
	Stage(BILModelFragment);
	client->MarkInputComponentUsed(3, 2, 0);
	client->MarkInputComponentUsed(277, 3, 0);
	BILParseArgs before = args;
	client->MarkInputComponentUsed(278, 0, 0);
	// So near the top of 32 bits, location times 4 wraps around; the location has to be checked
	// before it is scaled.
	client->MarkInputComponentUsed(0xFFFFFFF0u, 1, 0);
	// With four bits per location, component 9 of location 4 would be bit 4 * 4 + 9 = 25, which
	// belongs to component 1 of location 6.
	client->MarkInputComponentUsed(4, 9, 0);
	EXPECT_EQ(std::memcmp(&before, &args, sizeof(args)), 0);
	EXPECT_EQ(client->InputComponentMask(BILModelFragment, 3, 0), 0x4u);
	EXPECT_EQ(client->InputComponentMask(BILModelFragment, 277, 0), 0x8u);
	EXPECT_EQ(client->InputComponentMask(BILModelFragment, 100000, 0), 0u);
	// Location 3, component 2 is bit 3 * 4 + 2 = 14, hence 0x4000.
	EXPECT_EQ(args.fragmentInputMask[0], 0x4000u);

	Stage(BILModelTessellationEvaluation);
	client->MarkInputComponentUsed(1, 0, 1);
	EXPECT_EQ(client->InputComponentMask(BILModelTessellationEvaluation, 1, 1), 1u);
	EXPECT_EQ(client->InputComponentMask(BILModelTessellationEvaluation, 1, 0), 0u);
	/* A compute module has no input masks: nothing is written. */
	Stage(BILModelGLCompute);
	before = args;
	client->MarkInputComponentUsed(1, 0, 0);
	EXPECT_EQ(std::memcmp(&before, &args, sizeof(args)), 0);
}

TEST_F(SpirvClientTest, SpecializationValues)
{
	const uint8_t data[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
	// Each entry is id, byte offset and size. Id 8 covers bytes 4 and 5; id 9 would end at byte 12
	// of 6 and gives no value.
	const BILSpecializationMapEntry entries[] = {{7, 0, 4}, {8, 4, 2}, {9, 4, 8}};
	BILSpecializationInfo info{3, entries, sizeof(data), data};
	std::vector<uint32_t> words;
	EXPECT_FALSE(client->SpecConstantData(7, words));
	client->specialization = &info;
	ASSERT_TRUE(client->SpecConstantData(7, words));
	EXPECT_EQ(words, std::vector<uint32_t>{0x44332211u});
	ASSERT_TRUE(client->SpecConstantData(8, words));
	// The two bytes 0x55 and 0x66 fill the low half of a zeroed word, lowest byte first. words
	// still held the value of id 7, so the call has to replace its contents, not append.
	EXPECT_EQ(words, std::vector<uint32_t>{0x6655u});
	/* An entry past the data gives no value. */
	EXPECT_FALSE(client->SpecConstantData(9, words));
	EXPECT_FALSE(client->SpecConstantData(1, words));
}

TEST_F(SpirvClientTest, RegisterRangesMergeAndAreWrittenOnce)
{
	client->AddLocationRange(BILStorageInput, 0, 4);
	client->AddLocationRange(BILStorageInput, 2, 4);
	client->AddLocationRange(BILStorageInput, 10, 2);
	for (uint32_t i = 0; i < 100; i++)
	{
		// Range i is [20 + 2i, 21 + 2i), which leaves a gap of one after each, so none of the
		// hundred merge. The last is [218, 219), the final pair of words checked below.
		client->AddLocationRange(BILStorageOutput, 20 + 2 * i, 1);
	}
	/* Touching ranges stay apart; a widened range takes in no later one. */
	client->AddLocationRange(BILStorageInput, 12, 2);
	// [5, 11) overlaps [0, 6), itself merged from [0, 4) and [2, 6), and widens it to [0, 11).
	// That now overlaps [10, 12), yet the two stay separate entries, so a reader of the list must
	// accept overlaps.
	client->AddLocationRange(BILStorageInput, 5, 6);
	EXPECT_EQ(client->inputRanges.ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 11}, {10, 12}, {12, 14}}));
	EXPECT_EQ(client->otherRanges.ranges.size(), 100u);
	EXPECT_EQ(allocations.count, 0);
	uint32_t *words = client->otherRanges.Write(args.allocate, args.userValue);
	ASSERT_NE(words, nullptr);
	EXPECT_EQ(allocations.count, 1);
	EXPECT_EQ(words[198], 218u);
	EXPECT_EQ(words[199], 219u);
}

} // namespace
