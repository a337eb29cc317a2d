/*
 * What an API driver builds around one SPIR-V compile, made from the
 * modules themselves: the pipeline layout (one binding entry per
 * descriptor the module declares, typed as the declaration asks), the
 * argument block (the stages present and, for each stage after the one
 * compiled, which input components it reads) and the specialization
 * block. The road test and the road tool use it, so that a compile the
 * test sees fail can be run again by the tool, with the same inputs, to
 * print why.
 */
#ifndef GLINTOR_SPIRV_TESTS_SPIRV_ROAD_H
#define GLINTOR_SPIRV_TESTS_SPIRV_ROAD_H

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bil_interface.h"

/* One module of a pipeline: its words and the stage it is compiled as. */
struct SpirvRoadStage
{
	uint32_t stage = 0; /* execution model: 0 vertex .. 5 compute */
	std::vector<uint32_t> words;
};

/* A specialization constant's value as written in a corpus directive:
 * "id=value", the value an integer or, with a point, a float. */
struct SpirvRoadSpecValue
{
	uint32_t id = 0;
	uint32_t bits = 0;
};

inline bool SpirvRoadParseSpecValue(const std::string &text, SpirvRoadSpecValue &value)
{
	size_t equals = text.find('=');
	if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
	{
		return false;
	}
	value.id = static_cast<uint32_t>(std::strtoul(text.substr(0, equals).c_str(), nullptr, 10));
	std::string number = text.substr(equals + 1);
	if (number.find('.') != std::string::npos)
	{
		float f = std::strtof(number.c_str(), nullptr);
		std::memcpy(&value.bits, &f, 4);
	}
	else
	{
		value.bits = static_cast<uint32_t>(std::strtol(number.c_str(), nullptr, 10));
	}
	return true;
}

namespace spirv_road
{

/* The few SPIR-V numbers the derivation reads. */
enum : uint32_t
{
	OpEntryPoint = 15,
	OpTypeInt = 21,
	OpTypeFloat = 22,
	OpTypeVector = 23,
	OpTypeMatrix = 24,
	OpTypeImage = 25,
	OpTypeSampler = 26,
	OpTypeSampledImage = 27,
	OpTypeArray = 28,
	OpTypeRuntimeArray = 29,
	OpTypeStruct = 30,
	OpTypePointer = 32,
	OpConstant = 43,
	OpVariable = 59,
	OpDecorate = 71,
	DecorationBlock = 2,
	DecorationBufferBlock = 3,
	DecorationBuiltIn = 11,
	DecorationPatch = 15,
	DecorationLocation = 30,
	DecorationComponent = 31,
	DecorationBinding = 33,
	DecorationDescriptorSet = 34,
	ExecutionModelFragment = 4,
	StorageUniformConstant = 0,
	StorageInput = 1,
	StorageUniform = 2,
	StorageOutput = 3,
	StorageStorageBuffer = 12,
	DimBuffer = 5,
	DimSubpassData = 6,
	/* Descriptor types as the driver numbers them. */
	DescriptorSampler = 0,
	DescriptorCombinedImageSampler = 1,
	DescriptorSampledImage = 2,
	DescriptorStorageImage = 3,
	DescriptorUniformTexelBuffer = 4,
	DescriptorStorageTexelBuffer = 5,
	DescriptorUniformBuffer = 6,
	DescriptorStorageBuffer = 7,
	DescriptorInputAttachment = 10,
	/* The first built-in slot of the input masks. */
	FirstBuiltInSlot = 256,
};

/* The declarations of one module the derivation needs. */
struct ModuleFacts
{
	std::map<uint32_t, std::vector<uint32_t>> types;              /* result id: the instruction's words */
	std::map<uint32_t, uint32_t> constants;                       /* result id: first value word */
	std::map<uint32_t, std::pair<uint32_t, uint32_t>> variables;  /* id: (pointer type, storage class) */
	std::map<uint32_t, std::map<uint32_t, uint32_t>> decorations; /* id: decoration: first literal */
	std::vector<uint32_t> entryModels;
	std::map<uint32_t, std::set<uint32_t>> interfaces; /* execution model: the variables its entry points name */

	explicit ModuleFacts(const std::vector<uint32_t> &words)
	{
		for (size_t at = 5; at < words.size();)
		{
			uint32_t count = words[at] >> 16;
			uint32_t opcode = words[at] & 0xFFFFu;
			if (count == 0 || at + count > words.size())
			{
				break;
			}
			const uint32_t *w = &words[at];
			if (opcode == OpEntryPoint && count >= 2)
			{
				entryModels.push_back(w[1]);
				/* The name, a string of at least one word, ends at its first zero byte. */
				uint32_t word = 3;
				while (word < count && (w[word] >> 24) != 0)
				{
					word++;
				}
				interfaces[w[1]].insert(w + std::min(word + 1, count), w + count);
			}
			else if (opcode >= OpTypeInt && opcode <= OpTypePointer && count >= 2)
			{
				types[w[1]] = std::vector<uint32_t>(w, w + count);
			}
			else if (opcode == OpConstant && count >= 4)
			{
				constants[w[2]] = w[3];
			}
			else if (opcode == OpVariable && count >= 4)
			{
				variables[w[2]] = {w[1], w[3]};
			}
			else if (opcode == OpDecorate && count >= 3)
			{
				decorations[w[1]][w[2]] = count >= 4 ? w[3] : 1;
			}
			at += count;
		}
	}

	const std::vector<uint32_t> *Type(uint32_t id) const
	{
		auto found = types.find(id);
		return found != types.end() ? &found->second : nullptr;
	}
	bool Decorated(uint32_t id, uint32_t decoration, uint32_t *value = nullptr) const
	{
		auto found = decorations.find(id);
		if (found == decorations.end() || found->second.count(decoration) == 0)
		{
			return false;
		}
		if (value != nullptr)
		{
			*value = found->second.at(decoration);
		}
		return true;
	}
	/* The type a pointer points to, 0 when it is none. */
	uint32_t Pointee(uint32_t pointer) const
	{
		const std::vector<uint32_t> *type = Type(pointer);
		return type != nullptr && (type->at(0) & 0xFFFFu) == OpTypePointer && type->size() >= 4 ? type->at(3) : 0;
	}
	/* Strips arrays, multiplying their lengths into count (a runtime array
	 * counts as one). */
	uint32_t ElementOf(uint32_t id, uint32_t &count) const
	{
		for (int depth = 0; depth < 16; depth++)
		{
			const std::vector<uint32_t> *type = Type(id);
			if (type == nullptr)
			{
				return id;
			}
			uint32_t opcode = type->at(0) & 0xFFFFu;
			if (opcode == OpTypeArray && type->size() >= 4)
			{
				auto length = constants.find(type->at(3));
				count *= length != constants.end() ? length->second : 1;
				id = type->at(2);
			}
			else if (opcode == OpTypeRuntimeArray && type->size() >= 3)
			{
				id = type->at(2);
			}
			else
			{
				return id;
			}
		}
		return id;
	}
	/* Interface slots a value of the type takes (16 bytes each). */
	uint32_t Slots(uint32_t id) const
	{
		uint32_t count = 1;
		uint32_t element = ElementOf(id, count);
		const std::vector<uint32_t> *type = Type(element);
		if (type == nullptr)
		{
			return count;
		}
		uint32_t opcode = type->at(0) & 0xFFFFu;
		if (opcode == OpTypeMatrix && type->size() >= 4)
		{
			return count * type->at(3);
		}
		if (opcode == OpTypeStruct)
		{
			uint32_t slots = 0;
			for (size_t i = 2; i < type->size(); i++)
			{
				slots += Slots(type->at(i));
			}
			return count * slots;
		}
		return count;
	}
	/* The driver's descriptor type for a resource variable; -1 for a
	 * variable that is no descriptor. */
	int DescriptorType(uint32_t pointer, uint32_t storage, uint32_t &count) const
	{
		uint32_t element = ElementOf(Pointee(pointer), count);
		if (storage == StorageStorageBuffer)
		{
			return DescriptorStorageBuffer;
		}
		if (storage == StorageUniform)
		{
			return Decorated(element, DecorationBufferBlock) ? DescriptorStorageBuffer : DescriptorUniformBuffer;
		}
		if (storage != StorageUniformConstant)
		{
			return -1;
		}
		const std::vector<uint32_t> *type = Type(element);
		if (type == nullptr)
		{
			return -1;
		}
		uint32_t opcode = type->at(0) & 0xFFFFu;
		if (opcode == OpTypeSampler)
		{
			return DescriptorSampler;
		}
		if (opcode == OpTypeSampledImage)
		{
			const std::vector<uint32_t> *image = type->size() >= 3 ? Type(type->at(2)) : nullptr;
			return image != nullptr && image->size() >= 4 && image->at(3) == DimBuffer ? DescriptorUniformTexelBuffer
			                                                                           : DescriptorCombinedImageSampler;
		}
		if (opcode == OpTypeImage && type->size() >= 8)
		{
			uint32_t dim = type->at(3);
			bool storageImage = type->at(7) == 2;
			if (dim == DimSubpassData)
			{
				return DescriptorInputAttachment;
			}
			if (dim == DimBuffer)
			{
				return storageImage ? DescriptorStorageTexelBuffer : DescriptorUniformTexelBuffer;
			}
			return storageImage ? DescriptorStorageImage : DescriptorSampledImage;
		}
		return -1;
	}
};

inline void SetSlot(uint32_t *mask, uint32_t slot)
{
	if (slot < BIL_INTERFACE_SLOT_COUNT)
	{
		mask[slot / 8] |= 0xFu << (4 * (slot % 8));
	}
}

/* The input components a stage reads: every component of each location
 * its inputs take (per-vertex arrays stripped), and every built-in slot.
 * Patch inputs go to patchMask when it is given. */
inline void ReadInputs(const ModuleFacts &facts, bool arrayed, uint32_t *mask, uint32_t *patchMask)
{
	for (const auto &variable : facts.variables)
	{
		uint32_t location = 0;
		if (variable.second.second != StorageInput || !facts.Decorated(variable.first, DecorationLocation, &location))
		{
			continue;
		}
		bool patch = facts.Decorated(variable.first, DecorationPatch);
		uint32_t type = facts.Pointee(variable.second.first);
		const std::vector<uint32_t> *array = facts.Type(type);
		if (arrayed && !patch && array != nullptr && (array->at(0) & 0xFFFFu) == OpTypeArray && array->size() >= 3)
		{
			type = array->at(2);
		}
		uint32_t *into = patch && patchMask != nullptr ? patchMask : mask;
		for (uint32_t slot = 0; slot < facts.Slots(type); slot++)
		{
			SetSlot(into, location + slot);
		}
	}
	for (uint32_t slot = FirstBuiltInSlot; slot < BIL_INTERFACE_SLOT_COUNT; slot++)
	{
		SetSlot(mask, slot);
	}
}

/* A colour output of a fragment stage, as the driver's reflection sees
 * it: the location (the render target it goes to), its first component,
 * its component count and the Uniflex format of its values. */
struct ColourOutput
{
	uint32_t location = 0;
	uint32_t component = 0;
	uint32_t count = 4;
	UF_REGFORMAT format = UF_REGFORMAT_F32;
};

/* The colour outputs of a module's fragment entry points: each located
 * output variable they name, an array taking one location per element. */
inline std::vector<ColourOutput> ColourOutputs(const ModuleFacts &facts)
{
	std::vector<ColourOutput> outputs;
	auto fragment = facts.interfaces.find(ExecutionModelFragment);
	for (const auto &variable : facts.variables)
	{
		uint32_t location = 0;
		if (variable.second.second != StorageOutput || fragment == facts.interfaces.end() ||
		    fragment->second.count(variable.first) == 0 ||
		    !facts.Decorated(variable.first, DecorationLocation, &location))
		{
			continue;
		}
		ColourOutput output;
		facts.Decorated(variable.first, DecorationComponent, &output.component);
		uint32_t elements = 1;
		uint32_t type = facts.ElementOf(facts.Pointee(variable.second.first), elements);
		const std::vector<uint32_t> *scalar = facts.Type(type);
		if (scalar != nullptr && (scalar->at(0) & 0xFFFFu) == OpTypeVector && scalar->size() >= 4)
		{
			output.count = scalar->at(3);
			scalar = facts.Type(scalar->at(2));
		}
		else
		{
			output.count = 1;
		}
		if (scalar != nullptr && (scalar->at(0) & 0xFFFFu) == OpTypeInt && scalar->size() >= 4)
		{
			output.format = scalar->at(3) != 0 ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
		}
		for (uint32_t element = 0; element < elements; element++)
		{
			output.location = location + element;
			outputs.push_back(output);
		}
	}
	return outputs;
}

} // namespace spirv_road

/* The argument block, pipeline layout and specialization block of one
 * compile, with everything they point to. Not copyable: the records point
 * into it. */
class SpirvRoadInputs
{
  public:
	BILParseArgs args{};
	BILSpecializationInfo specialization{};
	std::vector<BILSpecializationMapEntry> mapEntries;
	std::vector<uint32_t> specializationData;

	/* The compile of stages[compiled] within the pipeline of stages (all
	 * of one pipeline, in stage order); the layout holds every descriptor
	 * any of them declares. */
	SpirvRoadInputs(const std::vector<SpirvRoadStage> &stages, size_t compiled,
	                const std::vector<SpirvRoadSpecValue> &values, BILAllocateFn allocate, void *userValue)
	{
		using namespace spirv_road;
		std::map<uint32_t, std::map<uint32_t, BILBindingEntry>> sets;
		for (const SpirvRoadStage &stage : stages)
		{
			ModuleFacts facts(stage.words);
			for (const auto &variable : facts.variables)
			{
				uint32_t set = 0;
				uint32_t binding = 0;
				uint32_t count = 1;
				int type = facts.DescriptorType(variable.second.first, variable.second.second, count);
				if (type < 0 || !facts.Decorated(variable.first, DecorationDescriptorSet, &set) ||
				    !facts.Decorated(variable.first, DecorationBinding, &binding) || set >= 8)
				{
					continue;
				}
				BILBindingEntry &entry = sets[set][binding];
				entry.descriptorType = static_cast<uint32_t>(type);
				entry.count = count;
			}
		}
		/* Sets without bindings in between keep their place. */
		uint32_t setCount = sets.empty() ? 0 : sets.rbegin()->first + 1;
		entries.resize(setCount);
		numbers.resize(setCount);
		pipelineSets.resize(setCount);
		uint32_t ordinal = 0;
		for (uint32_t set = 0; set < setCount; set++)
		{
			for (auto &binding : sets[set])
			{
				BILBindingEntry entry = binding.second;
				for (uint32_t group = 0; group < BIL_STAGE_GROUP_COUNT; group++)
				{
					entry.stage[group] = {4 * ordinal, ordinal, 16 * ordinal, ordinal};
				}
				entries[set].push_back(entry);
				numbers[set].push_back(binding.first);
				ordered.push_back({ordinal, set});
				ordinal++;
			}
		}
		for (uint32_t set = 0; set < setCount; set++)
		{
			pipelineSets[set].layout = {static_cast<uint32_t>(entries[set].size()), entries[set].data(),
			                            numbers[set].data()};
		}
		layout.setCount = setCount;
		layout.sets = pipelineSets.data();
		for (uint32_t group = 0; group < BIL_STAGE_GROUP_COUNT; group++)
		{
			layout.orderedBindings[group] = ordered.data();
			layout.orderedBindingCounts[group] = static_cast<uint32_t>(ordered.size());
		}

		args.pipelineLayout = &layout;
		args.allocate = allocate;
		args.userValue = userValue;
		args.samplerCount = -1;
		args.subgroupSize = 32;
		args.sampleCount = 1;
		args.pointSize = 1;
		/* Input attachment i is colour attachment i; no depth or stencil
		 * attachment unless a directive names one. */
		for (uint32_t i = 0; i < 8; i++)
		{
			args.colorAttachments[i] = {i, 0};
		}
		args.depthAttachmentIndex = 0xFFFFFFFFu;
		args.stencilAttachmentIndex = 0xFFFFFFFFu;
		for (size_t i = 0; i < stages.size(); i++)
		{
			args.stagePresentMask |= 1u << stages[i].stage;
			if (i <= compiled)
			{
				continue;
			}
			ModuleFacts facts(stages[i].words);
			switch (stages[i].stage)
			{
			case 1:
				ReadInputs(facts, true, args.tessControlInputMask, nullptr);
				break;
			case 2:
				ReadInputs(facts, true, args.tessEvaluationVertexInputMask, args.tessEvaluationPatchInputMask);
				break;
			case 3:
				ReadInputs(facts, true, args.geometryInputMask, nullptr);
				break;
			case 4:
				ReadInputs(facts, false, args.fragmentInputMask, nullptr);
				break;
			default:
				break;
			}
		}
		uint32_t attachments = 0;
		for (const SpirvRoadStage &stage : stages)
		{
			ModuleFacts facts(stage.words);
			for (const auto &variable : facts.variables)
			{
				uint32_t count = 1;
				if (facts.DescriptorType(variable.second.first, variable.second.second, count) ==
				    DescriptorInputAttachment)
				{
					attachments += count;
				}
			}
		}
		args.inputAttachmentCount = attachments;

		for (const SpirvRoadSpecValue &value : values)
		{
			mapEntries.push_back({value.id, static_cast<uint32_t>(4 * specializationData.size()), 4});
			specializationData.push_back(value.bits);
		}
		specialization = {static_cast<uint32_t>(mapEntries.size()), mapEntries.data(), 4 * specializationData.size(),
		                  specializationData.data()};
	}
	SpirvRoadInputs(const SpirvRoadInputs &) = delete;

	/* Sets a field of the argument block named in "name=value"; false for
	 * a field it does not know. */
	bool SetArgument(const std::string &text)
	{
		const struct
		{
			const char *name;
			uint32_t BILParseArgs::*field;
		} fields[] = {
			{"depthAttachmentIndex", &BILParseArgs::depthAttachmentIndex},
			{"stencilAttachmentIndex", &BILParseArgs::stencilAttachmentIndex},
			{"depthAttachmentFormat", &BILParseArgs::depthAttachmentFormat},
			{"sampleCount", &BILParseArgs::sampleCount},
			{"subgroupSize", &BILParseArgs::subgroupSize},
		};
		size_t equals = text.find('=');
		for (const auto &row : fields)
		{
			if (equals != std::string::npos && text.substr(0, equals) == row.name)
			{
				args.*row.field = static_cast<uint32_t>(std::strtoul(text.c_str() + equals + 1, nullptr, 0));
				return true;
			}
		}
		return false;
	}
	SpirvRoadInputs &operator=(const SpirvRoadInputs &) = delete;

	/* The stream of a module, with the specialization block when values
	 * were given. */
	BILStreamDesc Stream(const SpirvRoadStage &stage, const char *entryPoint = "main") const
	{
		return {stage.words.data(), static_cast<uint32_t>(stage.words.size()),
		        mapEntries.empty() ? nullptr : &specialization, entryPoint, stage.stage};
	}

  private:
	BILPipelineLayout layout{};
	std::vector<std::vector<BILBindingEntry>> entries;
	std::vector<std::vector<uint32_t>> numbers;
	std::vector<BILPipelineSet> pipelineSets;
	std::vector<BILOrderedBinding> ordered;
};

/* The back end's entries, however the caller reached them. */
struct SpirvRoadBackEnd
{
	decltype(&QTSUniFlexCreateContext) create = nullptr;
	decltype(&QTSUniFlexCompileToHw) compile = nullptr;
	decltype(&QTSCleanupUniflexHw) cleanup = nullptr;
	decltype(&QTSUniFlexDestroyContext) destroy = nullptr;
	decltype(&QTSUniFlexGetErrorString) errorName = nullptr;
	decltype(&QTSUniFlexInitInst) initInst = nullptr;
	decltype(&QTSUniFlexCreateMRTDesc) createTargetDesc = nullptr;
	decltype(&QTSUniFlexCreateRenderTargetSetup) createTargets = nullptr;
	decltype(&QTSUniFlexDestroyRenderTargetSetup) destroyTargets = nullptr;
};

/* Where a program's compile to hardware code ended. */
struct SpirvRoadHardware
{
	bool ran = false; /* false: the compile did not return (the text says how it ended) */
	uint32_t status = UF_ERR_INTERNAL;
	uint32_t codeBytes = 0;
	std::vector<uint32_t> code; /* the main program's words */
	size_t liveBlocks = 0;      /* blocks of the context's callback not given back */
	std::string printed;   /* what the back end printed */

	/* The back end's named stand-in the compile stopped at, or "". */
	std::string StandIn() const
	{
		const std::string tail = " is not available in this build";
		size_t end = printed.find(tail);
		if (status != UF_ERR_INTERNAL || end == std::string::npos)
		{
			return "";
		}
		size_t start = printed.rfind("UF_ERR_INTERNAL: ", end);
		start = start == std::string::npos ? 0 : start + std::strlen("UF_ERR_INTERNAL: ");
		return printed.substr(start, end - start);
	}
	/* One line: the hardware code, the stand-in, or the failure. */
	std::string End(const SpirvRoadBackEnd &backEnd) const
	{
		if (!ran)
		{
			return "the back end " + printed;
		}
		if (status == UF_OK)
		{
			return "hardware code, " + std::to_string(codeBytes) + " bytes";
		}
		std::string standIn = StandIn();
		if (!standIn.empty())
		{
			return "stops at " + standIn;
		}
		/* The back end's own line: "*** QLU_ABORT file(line): CODE: text ***". */
		size_t start = printed.find("*** ");
		start = start == std::string::npos ? printed.find_first_not_of('\n') : start;
		std::string line = start == std::string::npos ? "" : printed.substr(start, printed.find('\n', start) - start);
		return std::string("fails with ") + backEnd.errorName(status) + ": " + line;
	}
};

namespace spirv_road
{

struct BackEndBlocks
{
	std::set<void *> live;
	std::string printed;
};

inline void *BackEndAllocate(void *user, uint64_t size)
{
	void *block = std::malloc(size);
	static_cast<BackEndBlocks *>(user)->live.insert(block);
	return block;
}

inline void BackEndFree(void *user, void *block)
{
	if (block != nullptr)
	{
		static_cast<BackEndBlocks *>(user)->live.erase(block);
		std::free(block);
	}
}

__attribute__((format(printf, 2, 3))) inline void BackEndPrint(void *user, const char *format, ...)
{
	char text[2048];
	va_list list;
	va_start(list, format);
	std::vsnprintf(text, sizeof(text), format, list);
	va_end(list);
	static_cast<BackEndBlocks *>(user)->printed += text;
}

} // namespace spirv_road

namespace spirv_road
{

/* What the driver adds where a fragment program ends, at the epilogue's
 * label and NOP: its output code, which moves each colour output from the
 * link register the shader leaves it in to the pixel output of its render
 * target (every target here holds four 32-bit channels, so a move is the
 * whole conversion), and the return. The render-target set-up gives each
 * location from 0 to the highest one a target, placed by the back end. */
class FragmentOutputCode
{
  public:
	FragmentOutputCode(const SpirvRoadBackEnd &backEnd, UNIFLEX_CONTEXT *context, UNIFLEX_INPUT_INST *program,
	                   const std::vector<ColourOutput> &colours, UNIFLEX_SA_OFFSETS &parameters)
		: backEnd(backEnd), context(context), code(colours.size() + 1)
	{
		UNIFLEX_INPUT_INST *last = program;
		while (last != nullptr && last->psNext != nullptr)
		{
			last = last->psNext;
		}
		if (last == nullptr || last->eOpCode != UFOP_NOP)
		{
			return;
		}
		uint32_t targets = 0;
		for (size_t i = 0; i < colours.size(); i++)
		{
			UNIFLEX_INPUT_INST &move = code[i];
			backEnd.initInst(context, &move);
			move.eOpCode = UFOP_MOV;
			move.sDest.eType = UFREG_TYPE_PSOUTPUT;
			move.sDest.uNum = colours[i].location;
			move.sDest.eFormat = colours[i].format;
			move.sDest.u.byMask = static_cast<uint8_t>(((1u << colours[i].count) - 1) << colours[i].component);
			move.asSrc[0].eType = UFREG_TYPE_LINK_OUT;
			move.asSrc[0].uNum = colours[i].location;
			move.asSrc[0].eFormat = colours[i].format;
			move.asSrc[0].u.uSwiz = UFREG_SWIZ_NONE;
			targets = std::max(targets, colours[i].location + 1);
		}
		backEnd.initInst(context, &code.back());
		code.back().eOpCode = UFOP_RET;
		for (UNIFLEX_INPUT_INST &instruction : code)
		{
			last->psNext = &instruction;
			instruction.psPrev = last;
			last = &instruction;
		}
		std::vector<UNIFLEX_MRT_DESC> descriptions(targets);
		for (uint32_t target = 0; target < targets; target++)
		{
			backEnd.createTargetDesc(target, 16, -1, 1, 0, &descriptions[target]);
		}
		if (targets != 0)
		{
			setup = backEnd.createTargets(context, descriptions.data(), targets, 0, 8, 1);
			parameters.psMRTSetup = setup;
			parameters.uCompilerFlags2 |= kRenderTargetSetupGiven;
		}
		tail = code.front().psPrev;
	}
	~FragmentOutputCode()
	{
		if (tail != nullptr)
		{
			tail->psNext = nullptr;
		}
		if (setup != nullptr)
		{
			backEnd.destroyTargets(context, setup);
		}
	}
	FragmentOutputCode(const FragmentOutputCode &) = delete;
	FragmentOutputCode &operator=(const FragmentOutputCode &) = delete;

  private:
	/* Compiler-flag word 1: the compile takes its render targets from the set-up. */
	static constexpr uint32_t kRenderTargetSetupGiven = 0x8;

	const SpirvRoadBackEnd &backEnd;
	UNIFLEX_CONTEXT *context;
	std::vector<UNIFLEX_INPUT_INST> code;
	UNIFLEX_INPUT_INST *tail = nullptr;
	UNIFLEX_RENDER_TARGET_SETUP *setup = nullptr;
};

} // namespace spirv_road

/* The colour outputs a driver gives a fragment stage its output code for;
 * none for the other stages. */
inline std::vector<spirv_road::ColourOutput> SpirvRoadColourOutputs(const SpirvRoadStage &stage)
{
	return stage.stage == spirv_road::ExecutionModelFragment
	           ? spirv_road::ColourOutputs(spirv_road::ModuleFacts(stage.words))
	           : std::vector<spirv_road::ColourOutput>{};
}

/* Compiles the record's program with the compile parameters it carries,
 * and for a fragment program with the output code and render targets a
 * driver adds for its colour outputs. The compile runs in a child process,
 * so that a crash in it ends only this module's road. */
inline SpirvRoadHardware SpirvRoadCompileToHardware(const SpirvRoadBackEnd &backEnd, const BILProgram &program,
                                                    const std::vector<spirv_road::ColourOutput> &colours)
{
	SpirvRoadHardware result;
	int channel[2];
	if (pipe(channel) != 0)
	{
		result.printed = "could not start: no pipe";
		return result;
	}
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0)
	{
		close(channel[0]);
		spirv_road::BackEndBlocks blocks;
		uint32_t report[3] = {UF_ERR_INTERNAL, 0, 0};
		std::string code;
		UNIFLEX_CONTEXT *context = backEnd.create(&blocks, spirv_road::BackEndAllocate, spirv_road::BackEndFree,
		                                          &blocks, spirv_road::BackEndPrint, nullptr, nullptr, nullptr);
		if (context != nullptr)
		{
			size_t contextBlocks = blocks.live.size();
			UNIFLEX_SA_OFFSETS parameters = program.saOffsets;
			{
				std::unique_ptr<spirv_road::FragmentOutputCode> output;
				if (parameters.eShaderType == QLU_SHADERTYPE_PIXEL)
				{
					output = std::make_unique<spirv_road::FragmentOutputCode>(backEnd, context, program.program,
					                                                          colours, parameters);
				}
				UNIFLEX_HW hw;
				std::memset(&hw, 0, sizeof(hw));
				report[0] = backEnd.compile(context, program.program, &program.staticConstants, &parameters, &hw);
				report[1] = report[0] == UF_OK ? hw.uMainCodeSize : 0;
				if (report[0] == UF_OK)
				{
					code.assign(reinterpret_cast<const char *>(hw.puMainCode), hw.uMainCodeSize);
					backEnd.cleanup(context, &hw);
				}
			}
			report[2] = static_cast<uint32_t>(blocks.live.size() - contextBlocks);
			backEnd.destroy(context);
		}
		std::string text(reinterpret_cast<const char *>(report), sizeof(report));
		text += code;
		text += blocks.printed;
		size_t written = 0;
		while (written < text.size())
		{
			ssize_t n = write(channel[1], text.data() + written, text.size() - written);
			if (n <= 0)
			{
				break;
			}
			written += static_cast<size_t>(n);
		}
		_exit(0);
	}
	close(channel[1]);
	std::string text;
	char buffer[4096];
	ssize_t n;
	while ((n = read(channel[0], buffer, sizeof(buffer))) > 0)
	{
		text.append(buffer, static_cast<size_t>(n));
	}
	close(channel[0]);
	int status = 0;
	waitpid(child, &status, 0);
	uint32_t report[3];
	if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() < sizeof(report))
	{
		result.printed =
			WIFSIGNALED(status) ? "died of signal " + std::to_string(WTERMSIG(status)) : "ended without a report";
		return result;
	}
	std::memcpy(report, text.data(), sizeof(report));
	result.ran = true;
	result.status = report[0];
	result.codeBytes = report[1];
	result.liveBlocks = report[2];
	/* The child's report is trusted no further than the bytes it wrote. */
	const size_t codeBytes = std::min<size_t>(result.codeBytes, text.size() - sizeof(report));
	result.code.resize(codeBytes / 4);
	if (!result.code.empty())
	{
		std::memcpy(result.code.data(), text.data() + sizeof(report), 4 * result.code.size());
	}
	result.printed = text.substr(sizeof(report) + codeBytes);
	return result;
}

#endif /* GLINTOR_SPIRV_TESTS_SPIRV_ROAD_H */
