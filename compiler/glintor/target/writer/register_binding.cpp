/*
 * Registers of the globals that stand for shader inputs and outputs,
 * uniforms, samplers, images and buffer blocks. The address space says
 * what a global is; its layout attributes (location, binding, component
 * offset) and three module switches say where its words go. Each global
 * gets, once, a storage register in its class, and its address is the
 * word index 0 into that storage.
 *
 * Numbers the shader controls (locations, bindings, group positions) pick
 * register classes; one that would pick a class beyond the last leaves the
 * function without a program instead of reaching past the counters.
 */
#include <algorithm>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include "passes/api_lookups.h"
#include "passes/sampler_image.h"
#include "target/writer/glintor_writer.h"

namespace
{

/* Layout attributes of a global. */
enum LayoutAttribute : uint32_t
{
	LAYOUT_COMPONENT_OFFSET = 9,
	LAYOUT_CONSTANT_PAIR = 10,
	LAYOUT_BINDING = 12,
	LAYOUT_SAMPLER_PAIR = 57,
	LAYOUT_LOCATION = 63,
	LAYOUT_LOCATION_IS_BINDING = 64,
};

/* Module switches. */
const char *const PACKED_VERTEX_OUTPUT = "GLSL.PackedVertexOutput";
const char *const REDIRECT_INPUT = "GLSL.VUP.RedirectInput";
const char *const REDIRECT_BLEND_OUTPUT = "GLSL.Blend.RedirectOuput";
const char *const PACK_OUTPUT = "GLSL.PackOutput";

/* Classes of the table. */
enum BindingClass : uint32_t
{
	BIND_CLASS_CONTROL_POINT = REGCLASS_CONTROL_POINT_C,
	BIND_CLASS_PACKED_CONSTANT = REGCLASS_CONST_FIRST,
	BIND_CLASS_SAMPLER = REGCLASS_DRIVER_CONST_A,
	BIND_CLASS_LOCATION_FIRST = REGCLASS_KERNEL_ARGUMENT,
	BIND_CLASS_STORAGE_FIRST = REGCLASS_ARGUMENT_CONST,
	BIND_CLASS_IMAGE_FIRST = 33,
};
constexpr uint8_t PACKED_CONSTANT_TAG = 21;
constexpr uint8_t SAMPLER_TAG = 1;
constexpr uint32_t SAMPLER_WORD_MASK = 3;

/* The register type of the class, unless a row says otherwise. */
constexpr uint32_t CLASS_REGISTER_TYPE = ~0u;

/* Where a global's storage goes. */
struct Placement
{
	uint32_t registerClass = REGCLASS_TEMP;
	uint32_t regType = CLASS_REGISTER_TYPE;
	uint8_t arrayTag = 0;
	bool fixed = false; /* number and swizzle set below, no counter step */
	uint32_t number = 0;
	uint16_t swizzle = SWIZZLE_XXXX;
	bool pack = false;    /* may share the current register */
	bool roundUp = false; /* the counter steps by whole registers */
	bool bound = false;   /* listed among the registers bound by number */
	const UniflexRegisterDesc *index = nullptr;
	uint32_t words = 0;
};

uint32_t RoundUp(uint32_t value, uint32_t alignment)
{
	return (value + alignment - 1) / alignment * alignment;
}

/* Words per register number of a register type. */
uint32_t WordsPerNumber(uint32_t regType)
{
	return regType == UFREG_TYPE_OUTPUT || regType == UFREG_TYPE_CONTROLPOINTDATA ? 1 : 4;
}

/* The swizzle of the fixed location rows of packed vertex outputs. */
uint16_t LocationSwizzle(uint32_t words)
{
	return words == 1 ? SWIZZLE_XXXX : words == 2 ? SWIZZLE_XYXY : words == 3 ? SWIZZLE_XYZX : SWIZZLE_XYZW;
}

} // namespace

const UniflexRegisterDesc *GlintorWriter::BindGlobalVariableRegister(llvm::GlobalVariable &global)
{
	unsigned space = global.getAddressSpace();
	llvm::Type *type = global.getValueType();
	uint32_t words = spaceInfo.GetTypeSizeInDwords(type);
	uint32_t format;
	{
		uint32_t sizeComponents = 0;
		bool isSigned = false, arrayed = false;
		if (DecodeImageTypeInfo(type, sizeComponents, isSigned, arrayed))
		{
			const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
			format =
				info != nullptr && info->componentType != SAMPLER_COMPONENT_FLOAT ? UF_REGFORMAT_I32 : UF_REGFORMAT_F32;
		}
		else
		{
			format = GetRegisterFormatForType(type, space, false, false);
		}
	}
	auto attribute = [&global](uint32_t key, uint32_t &value)
	{
		value = 0;
		return GetMetadataValueForKey(global, key, &value);
	};
	auto hasSwitch = [this](const char *name) { return module.getNamedMetadata(name) != nullptr; };
	uint32_t location = 0, binding = 0, offset = 0, unused = 0;
	bool hasLocation = attribute(LAYOUT_LOCATION, location);
	attribute(LAYOUT_BINDING, binding);
	bool hasOffset = attribute(LAYOUT_COMPONENT_OFFSET, offset);

	Placement place;
	place.words = words;
	/* Temporaries numbered by the link-output counter: inputs and blend
	 * outputs redirected through registers. */
	auto redirect = [&]()
	{
		uint32_t &counter = CounterOf(REGCLASS_LINK_OUT);
		uint32_t start = RoundUp(counter, 4);
		place.fixed = true;
		place.regType = UFREG_TYPE_TEMP;
		place.number = start / 4;
		place.swizzle = SwizzleForComponentCount(words);
		counter = start + words;
	};
	/* The uniform rows, shared by address space 23 and the resources that
	 * have no location. */
	auto uniform = [&]()
	{
		uint32_t groupStart = 0, position = 0, groupSize = 0;
		if (space == WRITER_AS_RESOURCE)
		{
			GetResourceGroupPosition(resourceGroups, global, groupStart, position, groupSize);
		}
		place.bound = true;
		if (groupSize != 0)
		{
			place.registerClass = BIND_CLASS_STORAGE_FIRST + position;
		}
		else if (hasOffset && attribute(LAYOUT_CONSTANT_PAIR, unused))
		{
			place.registerClass = BIND_CLASS_PACKED_CONSTANT;
			place.words = 2;
		}
		else
		{
			place.registerClass = BIND_CLASS_LOCATION_FIRST;
			place.pack = true;
			place.arrayTag = 0;
			return;
		}
		place.arrayTag = GetRegisterClassArrayTag(place.registerClass);
	};
	/* A register of the image classes, at a word offset in it. */
	auto imageRegister = [&](uint32_t wordOffset, uint32_t mask)
	{
		/* A binding past the image classes is refused below. */
		place.registerClass = BIND_CLASS_IMAGE_FIRST +
		                      std::min(binding, (uint32_t)REGCLASS_CONST_LAST - (uint32_t)BIND_CLASS_IMAGE_FIRST + 1u);
		place.arrayTag = GetRegisterClassArrayTag(place.registerClass);
		place.fixed = true;
		uint32_t perNumber = WordsPerNumber(GetRegisterClassType(place.registerClass));
		place.number = wordOffset / perNumber;
		uint32_t channels = (mask << (wordOffset % perNumber)) & 0xF;
		place.swizzle = GetMaskSwizzle(channels != 0 ? channels : 1);
	};

	switch (space)
	{
	case WRITER_AS_VERTEX_INPUT:
		if (hasSwitch(REDIRECT_INPUT))
		{
			redirect();
			break;
		}
		place.registerClass = REGCLASS_VS_INPUT;
		if (hasLocation)
		{
			/* The location in words: attributes that share one through their components
			 * share its register, each from its own channel on. An input without a location
			 * goes after every located one. */
			UniflexRegisterDesc start;
			start.swizzle = ReplicateSwizzle(location % 4);
			place.fixed = true;
			place.number = location / 4;
			place.swizzle = ReshapeRegister(NewDescriptor(start), std::max(words, 1u), 0)->swizzle;
			uint32_t &counter = CounterOf(REGCLASS_VS_INPUT);
			counter = std::max(counter, RoundUp(location + words, 4));
		}
		break;
	case WRITER_AS_PACKED_VERTEX_OUTPUT:
		place.registerClass = REGCLASS_OUTPUT;
		if (hasLocation)
		{
			if (words == 0)
			{
				/* Nothing to hold. */
				return nullptr;
			}
			place.fixed = true;
			place.number = location;
			place.swizzle = LocationSwizzle(words);
		}
		else
		{
			place.roundUp = !hasSwitch(PACKED_VERTEX_OUTPUT);
		}
		break;
	case WRITER_AS_VARYING:
		place.registerClass = REGCLASS_VARYING;
		break;
	case WRITER_AS_LINK_OUTPUT:
	case WRITER_AS_BLEND_OUTPUT:
		place.registerClass = REGCLASS_LINK_OUT;
		if (hasSwitch(REDIRECT_BLEND_OUTPUT))
		{
			redirect();
		}
		else if (hasSwitch(PACK_OUTPUT))
		{
			place.pack = true;
		}
		else if (hasLocation)
		{
			/* Words from the location's channel on, rotating through the
			 * register as a reshaped view does. */
			UniflexRegisterDesc start;
			start.swizzle = ReplicateSwizzle(location % 4);
			place.fixed = true;
			place.number = location / 4;
			place.swizzle = ReshapeRegister(NewDescriptor(start), std::max(words, 1u), 0)->swizzle;
		}
		break;
	case WRITER_AS_CONTROL_POINT_A:
	case WRITER_AS_CONTROL_POINT_B:
	case WRITER_AS_CONTROL_POINT_INDEXED:
		place.registerClass = BIND_CLASS_CONTROL_POINT;
		place.roundUp = true;
		if (space == WRITER_AS_CONTROL_POINT_INDEXED)
		{
			/* The control-point translation moves the index in here. */
			place.index = ControlPointIndexRegister();
		}
		break;
	case WRITER_AS_PATCH_CONSTANT_A:
	case WRITER_AS_PATCH_CONSTANT_B:
		place.registerClass = REGCLASS_PATCH_CONSTANT;
		place.roundUp = true;
		break;
	case WRITER_AS_UNIFORM:
		uniform();
		break;
	case WRITER_AS_PACKED_CONSTANT:
		place.registerClass = BIND_CLASS_PACKED_CONSTANT;
		place.arrayTag = PACKED_CONSTANT_TAG;
		place.pack = true;
		break;
	case WRITER_AS_RESOURCE:
	case WRITER_AS_SAMPLER:
	{
		llvm::Type *element = type;
		uint32_t length = 1;
		if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
		{
			element = array->getElementType();
			length = (uint32_t)array->getNumElements();
		}
		/* Classified whole: the classification sees through an array of the one-member structs
		 * a sampler array's elements are, which its element alone is not. */
		uint32_t kind = ClassifySamplerImageType(type);
		if (kind == SAMPLER_IMAGE_CLASS_PAIR && !(hasOffset && attribute(LAYOUT_SAMPLER_PAIR, unused)))
		{
			/* Two words from the sampler counter's channel, in one register. */
			uint32_t &counter = CounterOf(BIND_CLASS_SAMPLER);
			if (counter % 4 == 3)
			{
				counter = RoundUp(counter, 4);
			}
			place.registerClass = BIND_CLASS_SAMPLER;
			place.arrayTag = SAMPLER_TAG;
			place.fixed = true;
			place.number = counter / 4;
			place.swizzle = GetMaskSwizzle(SAMPLER_WORD_MASK << (counter % 4));
			counter += words;
			break;
		}
		if (kind == SAMPLER_IMAGE_CLASS_SAMPLER_STRUCT || kind == SAMPLER_IMAGE_CLASS_IMAGE_STRUCT ||
		    kind == SAMPLER_IMAGE_CLASS_SAMPLED_IMAGE_STRUCT)
		{
			const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(element);
			uint32_t each =
				kind == SAMPLER_IMAGE_CLASS_SAMPLED_IMAGE_STRUCT && info != nullptr && !info->arrayed ? 2 : 1;
			place.words = each * length;
			place.bound = true;
			imageRegister(offset, (1u << std::min(place.words, 4u)) - 1);
			break;
		}
		if (hasLocation && attribute(LAYOUT_LOCATION_IS_BINDING, unused))
		{
			imageRegister(location, words >= 4 ? 0xF : (1u << words) - 1);
			break;
		}
		if (hasLocation)
		{
			place.registerClass = BIND_CLASS_LOCATION_FIRST + location % 256;
			place.arrayTag = (uint8_t)(location % 256);
			if (place.registerClass <= REGCLASS_CONST_LAST && RegisterClassCounter(place.registerClass) != 0)
			{
				/* Later globals of the class all read the class's start. */
				uint32_t &counter = CounterOf(place.registerClass);
				counter = std::max(counter, words);
				place.fixed = true;
				place.number = 0;
				place.swizzle = SWIZZLE_XYZW;
			}
			break;
		}
		uniform();
		break;
	}
	default:
		/* No register holds a global of any other space. */
		ClearEmitFlag();
		return nullptr;
	}
	if (place.registerClass > REGCLASS_CONST_LAST)
	{
		ClearEmitFlag();
		return nullptr;
	}
	if (place.regType == CLASS_REGISTER_TYPE)
	{
		place.regType = GetRegisterClassType(place.registerClass);
	}

	if (!place.fixed)
	{
		/* The common allocation in the class. */
		uint32_t &counter = CounterOf(place.registerClass);
		uint32_t perNumber = WordsPerNumber(place.regType);
		uint32_t current = counter % perNumber;
		uint32_t w = place.words;
		if (place.pack && w >= 1 && current + w <= perNumber)
		{
			place.number = counter / perNumber;
			place.swizzle = GetMaskSwizzle((0xFu >> (4 - std::min(w, 4u))) << current);
			counter += w;
		}
		else
		{
			if (current != 0)
			{
				counter = RoundUp(counter, perNumber);
			}
			place.number = counter / perNumber;
			place.swizzle = SwizzleForComponentCount(w);
			counter += place.roundUp ? RoundUp(w, 4) : w;
		}
	}

	UniflexRegisterDesc storage;
	storage.regType = place.regType;
	storage.format = format;
	storage.componentCount = place.words;
	storage.regNumber = place.number;
	storage.swizzle = place.swizzle;
	storage.arrayTag = place.arrayTag;
	storage.addressClass = ADDRESS_CLASS_DWORD_INDEX;
	storage.indexRegister = place.index;
	const UniflexRegisterDesc *made = NewDescriptor(storage);
	if (place.bound)
	{
		boundRegisters.push_back(made);
	}

	UniflexRegisterDesc address;
	address.value = &global;
	address.regType = UFREG_TYPE_IMMEDIATE;
	address.format = UF_REGFORMAT_U32;
	address.regNumber = 0;
	address.addressClass = ADDRESS_CLASS_DWORD_INDEX;
	address.swizzle = SWIZZLE_XXXX;
	valueRegisters.insert({&global, NewDescriptor(address)});
	return made;
}
