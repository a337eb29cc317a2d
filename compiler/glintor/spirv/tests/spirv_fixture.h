/*
 * Builds SPIR-V-level modules through the model's own API, and prints the
 * module when a test fails.
 */
#ifndef GLINTOR_SPIRV_TESTS_SPIRV_FIXTURE_H
#define GLINTOR_SPIRV_TESTS_SPIRV_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bil_client.h"
#include "bil_constants.h"
#include "bil_function.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

/* A client whose answers the test sets. */
class TestClient : public BILClient
{
  public:
	/* One bit for each execution model, read by StagePresent: a mask of 0x11 reports models 0 and
	   4 as present. The shift needs a model below 32. */
	uint32_t stageMask = 0;
	uint32_t sampleCount = 1;
	uint8_t forceSampleRate = 0;
	uint8_t multiview = 0;
	uint8_t rangeChecks = 0;
	uint8_t boundsChecks = 0;
	uint8_t needsPrimitiveId = 0;
	uint8_t viewportIndexUsed = 0;
	uint8_t swapFrontFacing = 0;
	uint8_t patchVerticesInput = 0;
	uint32_t subgroupSize = 0;
	/* 0: every binding has a variable descriptor count. */
	uint32_t bindingCount = 0;
	/* Locations of the front end's own varyings; 266 for the others. */
	std::map<int32_t, uint32_t> varyingSlots;
	/* The words of each specialization constant, by its id. An id without an entry makes
	   SpecConstantData return 0 and leave the caller's words untouched. */
	std::map<uint32_t, std::vector<uint32_t>> specValues;

	uint32_t InputAttachmentCount() override { return 0; }
	/* The colour slot of each input attachment index the client places. */
	std::map<uint32_t, int32_t> attachmentSlots;
	/* There are three outcomes. The depth or stencil index is present with slot -1, a listed index
	   is present with its slot, and any other is absent, also with -1. The slot alone therefore
	   does not tell depth from absent; the caller has to read the present flag. */
	int32_t FindInputAttachment(uint32_t index, uint8_t, uint8_t *present) override
	{
		/* This test comes first, so an entry in attachmentSlots for the depth or stencil index is
		   never looked at. */
		if (index == depthIndex || index == stencilIndex)
		{
			*present = 1;
			return -1;
		}
		auto found = attachmentSlots.find(index);
		*present = found != attachmentSlots.end();
		return found != attachmentSlots.end() ? found->second : -1;
	}
	/* Both indices start at 0, so index 0 counts as depth or stencil until a test moves both of
	   them. A test that wants a colour attachment at 0 has to do that first. */
	uint32_t depthIndex = 0;
	uint32_t stencilIndex = 0;
	uint32_t DepthAttachmentIndex() override { return depthIndex; }
	uint32_t StencilAttachmentIndex() override { return stencilIndex; }
	uint8_t IsSelectedImageIndex(uint32_t) override { return 0; }
	uint32_t InputAttachmentBase() override { return 0; }
	uint32_t depthFormat = 0;
	uint32_t DepthAttachmentFormat() override { return depthFormat; }
	uint8_t SpecConstantData(uint32_t specId, std::vector<uint32_t> &words) override
	{
		auto it = specValues.find(specId);
		if (it == specValues.end())
		{
			return 0;
		}
		words = it->second;
		return 1;
	}
	uint8_t BufferRangeChecks() override { return rangeChecks; }
	uint8_t ImageBoundsChecks() override { return boundsChecks; }
	uint8_t ImageSampleFlag() override { return 0; }
	uint8_t TranslatorBuiltinFlag() override { return 0; }
	uint8_t MultiviewEnabled() override { return multiview; }
	uint8_t GraphicsOptionA() override { return needsPrimitiveId; }
	uint8_t GraphicsOptionB() override { return viewportIndexUsed; }
	uint8_t ReservedOption() override { return 0; }
	uint32_t PassValueA() override { return 0; }
	uint8_t SwapFrontFacing() override { return swapFrontFacing; }
	uint32_t SubgroupSize() override { return subgroupSize; }
	uint8_t drawsPoints = 0;
	uint8_t PointSizeUnset() override { return drawsPoints; }
	uint32_t zSliceMode = 0;
	uint32_t ZSliceMode() override { return zSliceMode; }
	/* The (set, binding) pairs bound as 2D views of 3D images, and the
	 * first slice word of each binding: 40 + 8 * binding. */
	std::set<std::pair<uint32_t, uint32_t>> views;
	uint8_t Is2DViewOf3D(uint32_t set, uint32_t binding) override { return views.count({set, binding}) != 0; }
	/* Only the binding counts: binding 3 gives 40 + 24 = 64 in every set. */
	uint32_t ZSliceBase(uint32_t, uint32_t binding) override { return 40 + 8 * binding; }
	uint8_t forcePreserve = 0;
	uint8_t ForceSignedZeroInfNanPreserve() override { return forcePreserve; }
	uint8_t StagePresent(uint32_t model) override { return (stageMask >> model) & 1; }
	/* Per sampler variable name, the model-conversion answer of each
	 * element; 0 for the others. */
	std::map<std::string, std::vector<uint32_t>> samplerKinds;
	/* The lookup uses the variable's current name, so a renamed variable no longer finds its
	   entry. With {1, 2} stored, index 1 gives 2 and index 2, past the end, gives 0. */
	uint32_t ImmutableSamplerKind(BILVariable *variable, uint32_t index) override
	{
		auto found = samplerKinds.find(variable->name);
		return found != samplerKinds.end() && index < found->second.size() ? found->second[index] : 0;
	}
	void UnsupportedQuery() override {}
	uint8_t TranslatorImageFlag() override { return 0; }
	uint32_t BindingBase(uint32_t, uint32_t) override { return 0; }
	uint32_t BindingIndexInStage(uint32_t, uint32_t) override { return 0; }
	uint32_t BindingBaseAny(uint32_t, uint32_t) override { return 0; }
	uint32_t BindingBaseStorageImage(uint32_t, uint32_t) override { return 0; }
	uint32_t BindingBaseAny2(uint32_t, uint32_t) override { return 0; }
	uint32_t BindingBaseAny3(uint32_t, uint32_t) override { return 0; }
	/* One count serves all bindings; a test cannot give two bindings different counts. */
	uint32_t BindingCount(uint32_t, uint32_t) override { return bindingCount; }
	/* Set 2, binding 3 gives 35. Offsets are distinct only while bindings stay below 16, since set
	   0, binding 16 gives the same 16 as set 1, binding 0. */
	uint32_t BindingOffset(uint32_t set, uint32_t binding) override { return 16 * set + binding; }
	uint32_t BindingDynamicIndex(uint32_t, uint32_t) override { return 0; }
	uint8_t IsDescriptorType1(uint32_t, uint32_t) override { return 0; }
	uint8_t IsDescriptorType8(uint32_t, uint32_t) override { return 0; }
	int32_t SamplerCount() override { return -1; }
	uint32_t SampleCount() override { return sampleCount; }
	uint32_t SampleMaskValue() override { return 0; }
	uint8_t ForceSampleRateShading() override { return forceSampleRate; }
	uint32_t PassValueB() override { return 0; }
	uint8_t TessControlPatchSizeFromDriver() override { return patchVerticesInput; }
	uint32_t BuiltInVaryingSlot(int32_t id) override
	{
		auto it = varyingSlots.find(id);
		return it != varyingSlots.end() ? it->second : 266;
	}
	/* The next stage's reads: (execution model, slot, patch) to a mask. */
	std::map<std::tuple<uint32_t, uint32_t, uint8_t>, uint32_t> inputMasks;
	/* Model, slot and patch flag must all match the key. The fallback mask 0 means that no
	   component is read, so a test lists every slot that should count as used. */
	uint32_t InputComponentMask(uint32_t model, uint32_t slot, uint8_t patch) override
	{
		auto it = inputMasks.find(std::make_tuple(model, slot, patch));
		return it != inputMasks.end() ? it->second : 0;
	}
	/* What the stage told it it reads: (location, component, patch). */
	std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> markedInputs;
	/* Calls are kept in order and repeats are not merged, so a test can check how often and in
	   what sequence inputs were reported. */
	void MarkInputComponentUsed(uint32_t slot, uint32_t component, uint8_t patch) override
	{
		markedInputs.emplace_back(slot, component, patch);
	}
	uint32_t InterfaceSlotCount() override { return 278; }
	void Notify() override {}
	/* The pair comes back unchanged, so a test finds bindings under the numbers its shader
	   declares. */
	std::pair<uint32_t, uint32_t> RemapBinding(uint32_t set, uint32_t binding) override { return {set, binding}; }
	uint32_t FragmentFlag() override { return 0; }
	/* The (set, binding) pairs of uniform buffers read from memory. */
	std::set<std::pair<uint32_t, uint32_t>> spilledBuffers;
	uint8_t IsUniformBufferSpilled(uint32_t set, uint32_t binding) override
	{
		return spilledBuffers.count({set, binding}) != 0;
	}
};

/* Prints every node of the module with its uses, for failure output. */
inline std::string DumpModule(const BILModule &module)
{
	std::vector<const BILNode *> nodes(module.nodeSet.begin(), module.nodeSet.end());
	/* Sorting by serial gives the dump a fixed order, whatever order nodeSet is walked in. */
	std::sort(nodes.begin(), nodes.end(), [](const BILNode *a, const BILNode *b) { return a->serial < b->serial; });
	std::ostringstream out;
	for (const BILNode *node : nodes)
	{
		out << "%" << node->resultId << " " << node->name << " kind " << node->kind << " uses:";
		for (const BILUse *use = node->firstUse; use != nullptr; use = use->next)
		{
			/* Each use prints its owner's name, then its kind and its two indices; a use without
			   an owner prints a question mark. */
			out << " (" << (use->owner != nullptr ? use->owner->name : "?") << " k" << use->kind << " i" << use->index
				<< "/" << use->index2 << ")";
		}
		out << "\n";
	}
	for (const std::string &error : module.errors)
	{
		out << "error: " << error << "\n";
	}
	return out.str();
}

/* Base for tests that build a module node by node. GoogleTest makes a new fixture object for each
   test, so the client's answers and the module's nodes do not carry over from one test to the
   next. */
class SpirvModuleTest : public ::testing::Test
{
  protected:
	/* The module keeps a pointer to this client. Members are destroyed in reverse order, so
	   declaring the client first keeps it alive until the module is gone. */
	TestClient client;
	std::unique_ptr<BILModule> owned{new BILModule()};
	/* The reference must be declared after the owner, because members are initialised in
	   declaration order and this one reads the pointer. */
	BILModule &m = *owned;

	SpirvModuleTest() { m.client = &client; }
	/* This runs before the members are destroyed, so the module can still be printed. A passing
	   test prints nothing. */
	void TearDown() override
	{
		if (HasFailure())
		{
			std::cerr << "module at failure:\n" << DumpModule(m);
		}
	}

	BILType *Void() { return m.GetVoidType(); }
	BILType *Bool() { return m.GetBoolType(); }
	/* The default is a signed 32-bit integer; Uint asks for the same width without the sign. */
	BILType *Int(uint32_t width = 32, uint8_t sign = 1) { return m.GetIntType(width, sign); }
	BILType *Uint() { return m.GetIntType(32, 0); }
	BILType *Float(uint32_t width = 32) { return m.GetFloatType(width); }
	BILType *Vec(uint32_t n, BILType *component) { return m.GetVectorType(n, component); }
	BILType *Ptr(BILType *pointee, uint32_t storage) { return pointee->GetPointerType(storage); }

	/* An instruction added to the module and appended to a block. */
	BILInstruction *Emit(BILBlock *block, uint32_t opcode, BILType *type, const BILOperandList &operands)
	{
		BILInstruction *instruction = m.CreateInstruction(opcode, type, operands);
		block->AppendInstruction(instruction);
		return instruction;
	}
	BILBlock *Block(BILFunction *function)
	{
		BILBlock *block = new BILBlock();
		m.AddNode(block, 0);
		block->AssignDefaultName();
		function->AppendBlock(block);
		return block;
	}
	/* The function is looked up by name before one is made, so a test that wants two functions has
	   to pass two names. */
	BILFunction *Function(const char *name = "f")
	{
		return m.GetOrCreateFunction(name, Void()->GetFunctionType({}), 0, 0);
	}
	BILEntryPoint *EntryPoint(uint32_t model)
	{
		BILEntryPoint *entry = new BILEntryPoint(Void()->GetFunctionType({}), 0, model);
		entry->name = "main";
		m.AddNode(entry, 0);
		return entry;
	}
	/* The default of -1 means no built-in. Zero could not serve for that, since it is itself a
	   valid built-in number in SPIR-V. */
	BILVariable *Variable(BILType *pointee, uint32_t storage, int32_t builtIn = -1)
	{
		/* The caller gives the pointed-to type; the variable's own type is the pointer to it, in
		   the same storage class as the variable. */
		BILVariable *variable = new BILVariable(Ptr(pointee, storage), storage, nullptr, nullptr);
		if (builtIn >= 0)
		{
			variable->SetDecoration(BILDecorationBuiltIn, {BILOperand::Literal(static_cast<uint32_t>(builtIn))});
		}
		m.AddNode(variable, 0);
		return variable;
	}
	/* Each call makes a new node, even for a type and value used before, so two equal constants
	   from here are different nodes and compare unequal as pointers. */
	BILIntConstant *ReaderConstant(BILType *type, uint64_t bits, uint8_t isSpec = 0)
	{
		BILIntConstant *constant = new BILIntConstant(type, bits, isSpec);
		m.AddNode(constant, 0);
		return constant;
	}
};

/* Together with N and L this keeps operand lists short: Ops({N(a), L(3)}) is a reference to node a
   followed by the literal word 3. */
inline BILOperandList Ops(std::initializer_list<BILOperand> operands)
{
	return BILOperandList(operands);
}
inline BILOperand N(const BILNode *node)
{
	return BILOperand::Node(node);
}
inline BILOperand L(uint32_t word)
{
	return BILOperand::Literal(word);
}

/* The use list of a node as (owner, kind, index) triples, in list order. */
inline std::vector<std::tuple<const BILNode *, uint32_t, int32_t>> UsesOf(const BILNode *node)
{
	/* An owner that uses the node in two operands appears twice, told apart by the index. The
	   second index of a use is left out here, though DumpModule prints it. */
	std::vector<std::tuple<const BILNode *, uint32_t, int32_t>> uses;
	for (const BILUse *use = node->firstUse; use != nullptr; use = use->next)
	{
		uses.emplace_back(use->owner, use->kind, use->index);
	}
	return uses;
}

#endif /* GLINTOR_SPIRV_TESTS_SPIRV_FIXTURE_H */
