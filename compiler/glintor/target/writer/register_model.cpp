/*
 * The writer's register model: temporaries, class registers, labels,
 * memoised immediates and components, and the descriptors derived from one
 * another. Numbers come from plain counters and are never reused within an
 * entry function.
 */
#include <algorithm>
#include <new>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Type.h>
#include <llvm/IR/Value.h>
#include <llvm/Support/ErrorHandling.h>

#include "passes/sampler_image.h"
#include "target/writer/glintor_writer.h"

namespace
{

// Two classes can carry the same pair, as both driver constant classes do, so a type and tag do
// not lead back to one class.
struct RegisterClassInfo
{
	uint32_t regType;
	uint8_t arrayTag;
};

/* Register type and array tag of each class; classes above the constant
 * buffers hold control-point data. */
RegisterClassInfo ClassInfo(uint32_t registerClass)
{
	switch (registerClass)
	{
	case REGCLASS_TEMP:
		return {UFREG_TYPE_TEMP, 0};
	case REGCLASS_VS_INPUT:
		return {UFREG_TYPE_VSINPUT, 0};
	case REGCLASS_LABEL:
		return {UFREG_TYPE_LABEL, 0};
	case REGCLASS_LOCAL:
		return {UFREG_TYPE_LOCAL, 0};
	case REGCLASS_CONTROL_POINT_A:
	case REGCLASS_CONTROL_POINT_B:
	case REGCLASS_CONTROL_POINT_C:
		return {UFREG_TYPE_CONTROLPOINTDATA, 0};
	case REGCLASS_OUTPUT:
		return {UFREG_TYPE_OUTPUT, 0};
	case REGCLASS_VARYING:
		return {UFREG_TYPE_VARYING, 0};
	case REGCLASS_LINK_OUT:
		return {UFREG_TYPE_LINK_OUT, 0};
	case REGCLASS_INDEXABLE_TEMP:
		return {UFREG_TYPE_INDEXABLETEMP, 0};
	case REGCLASS_MEMORY_BUFFER:
		return {UFREG_TYPE_MEMORY_BUFFER, 0};
	case REGCLASS_MEMORY_BUFFER_COHERENT:
		return {UFREG_TYPE_MEMORY_BUFFER_COHERENT, 0};
	case REGCLASS_PATCH_CONSTANT:
		return {UFREG_TYPE_PATCHCONSTANT, 0};
	case REGCLASS_CONST_FIRST:
		return {UFREG_TYPE_CONST, 21};
	case REGCLASS_CONSTANT_DATA:
		return {UFREG_TYPE_CONST, UF_CONSTBUFFERID_STATIC_CONSTANTS};
	case REGCLASS_DRIVER_CONST_A:
	case REGCLASS_DRIVER_CONST_B:
		return {UFREG_TYPE_CONST, 1};
	case REGCLASS_KERNEL_ARGUMENT:
		return {UFREG_TYPE_CONST, 0};
	default:
		break;
	}
	// The switch runs first, so a class named there never reaches these ranges. Up to class 32 the
	// tag is the class less 17, and above it the class less 2: class 32 gives 15, class 33 gives
	// 31.
	if (registerClass >= REGCLASS_ARGUMENT_CONST && registerClass <= 32)
	{
		return {UFREG_TYPE_CONST, (uint8_t)(registerClass - 17)};
	}
	if (registerClass > 32 && registerClass <= REGCLASS_CONST_LAST)
	{
		return {UFREG_TYPE_CONST, (uint8_t)(registerClass - 2)};
	}
	// Any class with neither a case nor a range ends here, so a new class needs its own row above
	// to get another type.
	return {UFREG_TYPE_CONTROLPOINTDATA, 0};
}

// The alignment must not be zero, but it need not be a power of two: 5 rounded to 4 gives 8, and 7
// rounded to 3 gives 9. A value already on a multiple stays.
uint32_t RoundUp(uint32_t value, uint32_t alignment)
{
	return (value + alignment - 1) / alignment * alignment;
}

} // namespace

uint8_t GetRegisterClassArrayTag(uint32_t registerClass)
{
	return ClassInfo(registerClass).arrayTag;
}

uint32_t GetRegisterClassType(uint32_t registerClass)
{
	return ClassInfo(registerClass).regType;
}

uint16_t ReplicateSwizzle(uint32_t channel)
{
	static const uint16_t table[4] = {SWIZZLE_XXXX, SWIZZLE_YYYY, SWIZZLE_ZZZZ, SWIZZLE_WWWW};
	return table[channel & 3];
}

// Unused trailing channels repeat earlier ones, so a three-component register reads Z again in its
// last place. Zero and counts above four both get the full XYZW.
uint16_t SwizzleForComponentCount(uint32_t count)
{
	switch (count)
	{
	case 1:
		return SWIZZLE_XXXX;
	case 2:
		return SWIZZLE_XYXY;
	case 3:
		return SWIZZLE_XYZZ;
	default:
		return SWIZZLE_XYZW;
	}
}

// The fatal error does not return, which lets NewDescriptor use its pointer after the null check.
void WriterOutOfMemory()
{
	llvm::report_fatal_error("Out of memory!");
}

// Each descriptor is allocated on its own, so its address holds while the owning list grows. The
// value, immediate and component maps keep these addresses, and the component map also uses them
// as keys.
UniflexRegisterDesc *GlintorWriter::NewDescriptor(const UniflexRegisterDesc &from)
{
	UniflexRegisterDesc *desc = new (std::nothrow) UniflexRegisterDesc(from);
	if (desc == nullptr)
	{
		WriterOutOfMemory();
	}
	ownedDescriptors.emplace_back(desc);
	return desc;
}

// Counters count components, not registers, and start at zero when a class is first asked for.
// Finish with the returned reference before asking for another class, since growing the table can
// move the counters.
uint32_t &GlintorWriter::CounterOf(uint32_t registerClass)
{
	/* Classes 16 and 18 both place registers in constant buffer 1: one
	 * counter keeps their positions apart. */
	if (registerClass == REGCLASS_DRIVER_CONST_B)
	{
		registerClass = REGCLASS_DRIVER_CONST_A;
	}
	if (registerClass >= counters.size())
	{
		counters.resize(registerClass + 1, 0);
	}
	return counters[registerClass];
}

// Even a read can grow the table, because CounterOf adds missing classes; hence the cast. A class
// not used before reads as 0.
uint32_t GlintorWriter::RegisterClassCounter(uint32_t registerClass) const
{
	return const_cast<GlintorWriter *>(this)->CounterOf(registerClass);
}

void GlintorWriter::AlignRegisterCounter(uint32_t registerClass)
{
	uint32_t &counter = CounterOf(registerClass);
	counter = RoundUp(counter, 4);
}

void GlintorWriter::AdvanceRegisterClassCounter(uint32_t registerClass, uint32_t components)
{
	CounterOf(registerClass) += components;
}

// Entries are listed in the order of the calls. The constant is not looked up first, so a second
// call for the same one adds a second entry.
const UniflexRegisterDesc *GlintorWriter::NewStaticConstantRegister(llvm::Constant *constant, uint32_t words)
{
	UniflexRegisterDesc *desc = NewValueRegisterInClass(REGCLASS_CONSTANT_DATA, UF_REGFORMAT_U32, words, constant);
	constantRegisters.push_back(desc);
	return desc;
}

void GlintorWriter::RoundRegisterClassCounter(uint32_t registerClass, uint32_t multiple)
{
	uint32_t &counter = CounterOf(registerClass);
	// A multiple of zero is taken as one, which leaves the counter alone and avoids a division by
	// zero.
	counter = RoundUp(counter, std::max(multiple, 1u));
}

// Temporaries take whole registers, so the counter has to be on a multiple of 4 at entry. With the
// counter at 8, six components get register 2 and the counter moves to 16.
const UniflexRegisterDesc *GlintorWriter::NewTempRegister(uint32_t format, uint32_t componentCount, llvm::Value *value)
{
	uint32_t &counter = CounterOf(REGCLASS_TEMP);
	UniflexRegisterDesc desc;
	desc.value = value;
	desc.regType = UFREG_TYPE_TEMP;
	desc.format = format;
	desc.componentCount = componentCount;
	desc.regNumber = counter / 4;
	desc.swizzle = SwizzleForComponentCount(componentCount);
	counter = (counter + componentCount + 3) / 4 * 4;
	return NewDescriptor(desc);
}

UniflexRegisterDesc *GlintorWriter::AllocateInClass(uint32_t registerClass, uint32_t format, uint32_t componentCount,
                                                    llvm::Value *value)
{
	componentCount = std::max(componentCount, 1u);
	// Groups of up to four components never straddle two registers. With the counter at 5, a pair
	// starts at position 6, which is register 1 from channel Z, and the counter ends at 8.
	uint32_t alignment = (componentCount == 3 || componentCount > 4) ? 4 : componentCount;
	uint32_t &counter = CounterOf(registerClass);
	uint32_t position = RoundUp(counter, alignment);
	RegisterClassInfo info = ClassInfo(registerClass);
	UniflexRegisterDesc desc;
	desc.value = value;
	desc.regType = info.regType;
	desc.arrayTag = info.arrayTag;
	desc.format = format;
	desc.componentCount = componentCount;
	if (registerClass == REGCLASS_LABEL)
	{
		// A label has no channels, so its position is its number.
		desc.regNumber = position;
		desc.swizzle = SWIZZLE_XXXX;
	}
	else
	{
		desc.regNumber = position / 4;
		// The replicated swizzle records just the start channel; GetRegisterComponent and
		// ReshapeRegister work out the other channels from it.
		desc.swizzle = ReplicateSwizzle(position % 4);
	}
	counter = position + componentCount;
	return NewDescriptor(desc);
}

const UniflexRegisterDesc *GlintorWriter::NewRegisterInClass(uint32_t registerClass, uint32_t format,
                                                             uint32_t componentCount, llvm::Value *value)
{
	return AllocateInClass(registerClass, format, componentCount, value);
}

// The constant's bits travel in regNumber. The format is part of the key, so the same bits as F32
// and as U32 give two descriptors, while equal requests share one.
const UniflexRegisterDesc *GlintorWriter::GetImmediateRegister(uint32_t bits, uint32_t format)
{
	auto found = immediates.find({bits, format});
	if (found != immediates.end())
	{
		return found->second;
	}
	UniflexRegisterDesc desc;
	desc.regType = UFREG_TYPE_IMMEDIATE;
	desc.format = format;
	desc.regNumber = bits;
	desc.swizzle = SWIZZLE_XXXX;
	const UniflexRegisterDesc *made = NewDescriptor(desc);
	immediates.emplace(std::make_pair(bits, format), made);
	return made;
}

// The low word goes to component 0 and the high word to component 1: 0x100000002 puts 2 in the
// first and 1 in the second. Each call takes a fresh temporary and emits two moves.
const UniflexRegisterDesc *GlintorWriter::LoadImmediate64(uint64_t bits)
{
	const UniflexRegisterDesc *pair = NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
	AddMov(GetImmediateRegister((uint32_t)bits, UF_REGFORMAT_U32))->dest = GetRegisterComponent(pair, 0);
	AddMov(GetImmediateRegister((uint32_t)(bits >> 32), UF_REGFORMAT_U32))->dest = GetRegisterComponent(pair, 1);
	return pair;
}

const UniflexRegisterDesc *GlintorWriter::GetRegisterComponent(const UniflexRegisterDesc *desc, uint32_t index)
{
	// The key is the descriptor's address, not its contents, so a descriptor must not change once
	// a component has been taken from it.
	auto found = components.find({desc, index});
	if (found != components.end())
	{
		return found->second;
	}
	/* Output and control-point registers hold one component per number. */
	bool onePerNumber = desc->regType == UFREG_TYPE_OUTPUT || desc->regType == UFREG_TYPE_CONTROLPOINTDATA;
	uint32_t lane = onePerNumber ? 0 : index % 4;
	uint32_t step = onePerNumber ? index : index / 4;
	// Components run on from the first channel into the next register. For register 2 starting at
	// Z, index 3 gives channel 5, which is register 3, channel Y.
	uint32_t channel = lane + UFREG_SWIZ_SELECT(desc->swizzle, 0);
	UniflexRegisterDesc component = *desc;
	component.componentCount = 1;
	component.regNumber = desc->regNumber + step + channel / 4;
	component.swizzle = ReplicateSwizzle(channel % 4);
	const UniflexRegisterDesc *made = NewDescriptor(component);
	components.emplace(std::make_pair(desc, index), made);
	return made;
}

const UniflexRegisterDesc *GlintorWriter::GetScalarComponent(const UniflexRegisterDesc *desc, uint32_t index)
{
	// A scalar serves for every index. An immediate must not go further: its regNumber holds the
	// constant, and index 4 would add 1 to it.
	if (desc->regType == UFREG_TYPE_IMMEDIATE || desc->componentCount == 1)
	{
		return desc;
	}
	return GetRegisterComponent(desc, index);
}

// This only relabels the same register; no conversion is emitted. The source may be shared through
// the maps, so the format is set on a copy.
const UniflexRegisterDesc *GlintorWriter::CloneRegisterWithFormat(const UniflexRegisterDesc *desc, uint32_t format)
{
	UniflexRegisterDesc copy = *desc;
	copy.format = format;
	return NewDescriptor(copy);
}

const UniflexRegisterDesc *GlintorWriter::GetRegisterWithFormat(const UniflexRegisterDesc *desc, uint32_t format)
{
	return desc->format == format ? desc : CloneRegisterWithFormat(desc, format);
}

const UniflexRegisterDesc *GlintorWriter::GetRegisterWithSignedness(const UniflexRegisterDesc *desc, bool isSigned)
{
	uint32_t target;
	switch (desc->format)
	{
	case UF_REGFORMAT_I32:
	case UF_REGFORMAT_U32:
		target = isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
		break;
	case UF_REGFORMAT_I16:
	case UF_REGFORMAT_U16:
		target = isSigned ? UF_REGFORMAT_I16 : UF_REGFORMAT_U16;
		break;
	case UF_REGFORMAT_I8_UN:
	case UF_REGFORMAT_U8_UN:
		target = isSigned ? UF_REGFORMAT_I8_UN : UF_REGFORMAT_U8_UN;
		break;
	default:
		return desc;
	}
	return GetRegisterWithFormat(desc, target);
}

// A zero swizzle asks for one derived from the start channel; any other is used as given. The
// register number stays the same in both cases.
const UniflexRegisterDesc *GlintorWriter::ReshapeRegister(const UniflexRegisterDesc *desc, uint32_t componentCount,
                                                          uint16_t swizzle)
{
	componentCount = std::max(componentCount, 1u);
	if (swizzle == 0)
	{
		uint32_t start = 0;
		switch (desc->swizzle)
		{
		case SWIZZLE_YYYY:
			start = 1;
			break;
		case SWIZZLE_ZZZZ:
			start = 2;
			break;
		case SWIZZLE_WWWW:
			start = 3;
			break;
		// Only replicated swizzles name a start channel; any other counts as starting at X.
		default:
			break;
		}
		uint32_t channels[4];
		switch (componentCount)
		{
		case 1:
			channels[0] = channels[1] = channels[2] = channels[3] = start;
			break;
		case 2:
			channels[0] = channels[2] = start;
			channels[1] = channels[3] = start + 1;
			break;
		case 3:
			channels[0] = channels[3] = start;
			channels[1] = start + 1;
			channels[2] = start + 2;
			break;
		default:
			for (uint32_t i = 0; i < 4; ++i)
			{
				channels[i] = start + i;
			}
			break;
		}
		// Channels past W wrap within the same register, unlike in GetRegisterComponent: two
		// components from WWWW give WXWX.
		swizzle = UF_SWIZZLE(channels[0] % 4, channels[1] % 4, channels[2] % 4, channels[3] % 4);
	}
	UniflexRegisterDesc copy = *desc;
	copy.componentCount = componentCount;
	copy.swizzle = swizzle;
	return NewDescriptor(copy);
}

RegisterDescList GlintorWriter::SplitRegisterComponents(const UniflexRegisterDesc *desc, uint32_t groupSize)
{
	RegisterDescList pieces;
	// A group size of zero would keep the loop below from advancing.
	groupSize = std::max(groupSize, 1u);
	for (uint32_t k = 0; k < desc->componentCount; k += groupSize)
	{
		const UniflexRegisterDesc *component = GetScalarComponent(desc, k);
		// Four components starting at X, in groups of two, become XYXY and ZWZW.
		pieces.push_back(groupSize == 1 ? component : ReshapeRegister(component, groupSize, 0));
	}
	return pieces;
}

// The first binding emits nothing: the value simply shares the source's register. Later ones emit
// a move into that first register, so every descriptor handed out for the value stays valid.
const UniflexRegisterDesc *GlintorWriter::BindValueToRegister(llvm::Value *value, const UniflexRegisterDesc *desc)
{
	auto found = valueRegisters.find(value);
	if (found != valueRegisters.end())
	{
		const UniflexRegisterDesc *home = found->second;
		// The destination is viewed in the source's format, so both sides of the move agree; the
		// home keeps its own format.
		const UniflexRegisterDesc *target =
			home->format == desc->format ? home : CloneRegisterWithFormat(home, desc->format);
		AddMov(desc)->dest = target;
		return home;
	}
	UniflexRegisterDesc copy = *desc;
	copy.value = value;
	const UniflexRegisterDesc *made = NewDescriptor(copy);
	valueRegisters.insert({value, made});
	return made;
}

const UniflexRegisterDesc *GlintorWriter::PromoteHalfFloatFormat(const UniflexRegisterDesc *desc, llvm::Value *value)
{
	if (desc->format != UF_REGFORMAT_F16 || value == nullptr)
	{
		return desc;
	}
	llvm::Type *type = value->getType()->getScalarType();
	// Only a value whose IR type is float is widened, as when medium precision gave it F16; a true
	// half stays F16.
	return type->isFloatTy() ? CloneRegisterWithFormat(desc, UF_REGFORMAT_F32) : desc;
}

uint32_t GlintorWriter::GetRegisterFormatForType(llvm::Type *type, unsigned addressSpace, bool mediumPrecision,
                                                 bool isSigned) const
{
	while (type->isPointerTy())
	{
		type = type->getPointerElementType();
	}
	bool insideArray = false;
	for (;;)
	{
		if (type->isArrayTy())
		{
			type = type->getArrayElementType();
			insideArray = true;
		}
		else if (insideArray && type->isStructTy() && type->getStructNumElements() > 0)
		{
			// Only a struct inside an array is judged by its first member: an array of {i32,
			// float} gets an integer format, but that struct alone gets F32 below.
			type = type->getStructElementType(0);
		}
		else
		{
			break;
		}
	}
	if (type->isVoidTy())
	{
		return isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
	}
	llvm::Type *element = type->getScalarType();
	if (element->isFloatingPointTy())
	{
		if (element->isHalfTy() || mediumPrecision)
		{
			return UF_REGFORMAT_F16;
		}
		// A double is held as raw 32-bit words, hence the integer format.
		return element->isDoubleTy() ? UF_REGFORMAT_U32 : UF_REGFORMAT_F32;
	}
	if (type->isStructTy())
	{
		return UF_REGFORMAT_F32;
	}
	if (element->isIntegerTy(1))
	{
		// This must precede the size test, where an i1 would count as one byte and get an 8-bit
		// format.
		return UF_REGFORMAT_U32;
	}
	uint32_t samplerClass = ClassifySamplerImageType(type);
	if (samplerClass == SAMPLER_IMAGE_CLASS_SAMPLER || samplerClass == SAMPLER_IMAGE_CLASS_IMAGE)
	{
		const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
		if (info != nullptr && info->componentType > SAMPLER_COMPONENT_INT)
		{
			return mediumPrecision ? UF_REGFORMAT_F16 : UF_REGFORMAT_F32;
		}
	}
	// The scalar's size decides, so a vector of i16 is judged by 2 bytes.
	uint64_t size = spaceInfo.GetTypeAllocSize(element);
	if (size == 1)
	{
		if (addressSpace == 10)
		{
			return isSigned ? UF_REGFORMAT_I16 : UF_REGFORMAT_U16;
		}
		/* The back end reads UF_REGFORMAT_U8 as normalised: a plain byte is
		 * U8_UN wherever it lives. */
		return isSigned ? UF_REGFORMAT_I8_UN : UF_REGFORMAT_U8_UN;
	}
	if (size == 2)
	{
		return isSigned ? UF_REGFORMAT_I16 : UF_REGFORMAT_U16;
	}
	// An i64 ends here too: the format describes one 32-bit word, not the whole value.
	return isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
}
