/*
 * Three descriptor makers that several translations share: the register
 * that addresses a local-memory object through a pointer, the register
 * that addresses another register from a component offset on, and the
 * registers of the device-side enqueue data (control streams, PDS data
 * segments, shared registers, their sizes and offsets, the enqueued
 * kernels' constants and arguments). None emits more than one move.
 */
#include <algorithm>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "passes/sampler_image.h"
#include "target/writer/glintor_writer.h"

namespace
{

/* The class of the enqueue data: constant buffer 3. */
constexpr uint32_t REGCLASS_ENQUEUE_DATA = 20;
/* Words the enqueue translation keeps per enqueued kernel's constants, and
 * per image argument. */
constexpr uint32_t ENQUEUED_KERNEL_CONSTANT_WORDS = 20;
constexpr uint32_t IMAGE_ARGUMENT_WORDS = 6;

struct EnqueueDataRow
{
	const char *name;
	uint32_t wordsPerKernel; /* 0: counted over the kernels' arguments */
	uint32_t elementWords;
};

/* In allocation order; the kind of a request is its position among the
 * first seven. */
const EnqueueDataRow ENQUEUE_DATA[] = {
	{"PregeneratedCtrlStream", 2, 2},
	{"PDSDataSegment", 2, 2},
	{"OriginalShareds", 2, 2},
	{"PDSDataSize", 2, 1},
	{"SharedSize", 1, 1},
	{"CtrlStreamSize", 1, 1},
	{"PDSSharedOffset", 1, 1},
	{"EnqueuedKernelConsts", ENQUEUED_KERNEL_CONSTANT_WORDS, 1},
	{"EnqueuedKernelArguments", 0, 1},
};
constexpr uint32_t ENQUEUE_DATA_COUNT = sizeof(ENQUEUE_DATA) / sizeof(ENQUEUE_DATA[0]);
constexpr uint32_t ENQUEUE_DATA_KIND_COUNT = 7;

} // namespace

const UniflexRegisterDesc *GlintorWriter::MakeLocalMemoryRegister(const UniflexRegisterDesc *pointer,
                                                                  uint32_t wordOffset, uint32_t format,
                                                                  uint32_t byteScale)
{
	llvm::Value *object = pointer->value != nullptr ? RootMemoryObject(pointer->value) : nullptr;
	auto found = object != nullptr ? memoryObjectRegisters.find(object) : memoryObjectRegisters.end();
	uint8_t tag = 0;
	if (found == memoryObjectRegisters.end())
	{
		/* Local memory the function conversion did not lay out. */
		ClearEmitFlag();
	}
	else
	{
		tag = found->second->arrayTag;
	}
	if (format == UF_REGFORMAT_UNTYPED)
	{
		format = UF_REGFORMAT_I32;
		if (pointer->value != nullptr && pointer->value->getType()->isPointerTy())
		{
			llvm::Type *pointee = pointer->value->getType()->getPointerElementType();
			if (pointee->isArrayTy())
			{
				pointee = pointee->getArrayElementType();
			}
			format = GetUFRegFormatForType(pointee, true);
		}
	}
	const UniflexRegisterDesc *index = nullptr;
	if (pointer->regType == UFREG_TYPE_IMMEDIATE && (uint64_t)byteScale * pointer->regNumber % 4 == 0)
	{
		wordOffset += (uint32_t)((uint64_t)byteScale * pointer->regNumber / 4);
	}
	else if (pointer->regType == UFREG_TYPE_TEMP || pointer->regType == UFREG_TYPE_IMMEDIATE)
	{
		index = pointer;
	}
	else
	{
		index = NewTempRegister(pointer->format, 1, pointer->value);
		AddMov(GetScalarComponent(pointer, 0))->dest = index;
	}
	UniflexRegisterDesc desc;
	desc.regType = UFREG_TYPE_LOCAL;
	desc.format = format;
	desc.componentCount = 1;
	desc.regNumber = wordOffset / 4;
	desc.swizzle = ReplicateSwizzle(wordOffset % 4);
	desc.arrayTag = tag;
	desc.indexRegister = index;
	desc.indexStride = byteScale;
	return NewDescriptor(desc);
}

const UniflexRegisterDesc *GlintorWriter::MakeOffsetRegister(const UniflexRegisterDesc *base,
                                                             const UniflexRegisterDesc *index, uint32_t componentOffset,
                                                             uint32_t format, uint32_t indexStride,
                                                             uint32_t componentCount)
{
	const UniflexRegisterDesc *indexRegister = nullptr;
	if (index != nullptr && index->regType == UFREG_TYPE_IMMEDIATE)
	{
		componentOffset += indexStride * index->regNumber;
	}
	else if (index != nullptr && index->regType == UFREG_TYPE_TEMP)
	{
		indexRegister = GetScalarComponent(index, 0);
	}
	else if (index != nullptr)
	{
		indexRegister = NewTempRegister(index->format, 1, nullptr);
		AddMov(GetScalarComponent(index, 0))->dest = indexRegister;
	}
	uint32_t channel = UFREG_SWIZ_SELECT(base->swizzle, 0) + componentOffset;
	/* Control-point and output registers count numbers per component. */
	bool perComponent = base->regType == UFREG_TYPE_CONTROLPOINTDATA || base->regType == UFREG_TYPE_OUTPUT;
	uint32_t x = channel % 4;
	uint32_t y = (x + 1) % 4;
	uint32_t z = (x + 2) % 4;
	uint32_t w = (x + 3) % 4;
	UniflexRegisterDesc desc = *base;
	desc.value = nullptr;
	desc.format = format == UF_REGFORMAT_UNTYPED ? base->format : format;
	desc.componentCount = std::min(std::max(componentCount, 1u), 4u);
	desc.regNumber = base->regNumber + (perComponent ? channel / 4 * 4 : channel / 4);
	switch (desc.componentCount)
	{
	case 1:
		desc.swizzle = UF_SWIZZLE(x, x, x, x);
		break;
	case 2:
		desc.swizzle = UF_SWIZZLE(x, y, x, y);
		break;
	case 3:
		desc.swizzle = UF_SWIZZLE(x, y, z, x);
		break;
	default:
		desc.swizzle = UF_SWIZZLE(x, y, z, w);
		break;
	}
	desc.indexRegister = indexRegister;
	desc.indexStride = indexStride;
	return NewDescriptor(desc);
}

const UniflexRegisterDesc *GlintorWriter::GetPDSDataRegisters(const UniflexRegisterDesc *index, uint32_t kind)
{
	llvm::LLVMContext &context = module.getContext();
	if (pdsPlaceholders.empty())
	{
		for (const EnqueueDataRow &row : ENQUEUE_DATA)
		{
			/* Keys only: never in the module, never in a function. */
			pdsPlaceholders.emplace_back(new llvm::GlobalVariable(
				llvm::Type::getInt32Ty(context), false, llvm::GlobalValue::InternalLinkage, nullptr, row.name));
		}
	}
	auto placeholder = [this](uint32_t row) { return pdsPlaceholders[row].get(); };
	if (globalDataRegisters.count(placeholder(0)) == 0)
	{
		uint32_t kernels = 0;
		uint32_t argumentWords = 0;
		if (api != nullptr)
		{
			kernels = (uint32_t)api->EnqueuedKernels.size();
			for (llvm::Function *kernel : api->EnqueuedKernels)
			{
				for (llvm::Argument &argument : kernel->args())
				{
					argumentWords += IsImageValue(settings.apiKind, &argument)
					                     ? IMAGE_ARGUMENT_WORDS
					                     : spaceInfo.GetTypeSizeInDwords(argument.getType());
				}
			}
		}
		for (uint32_t row = 0; row < ENQUEUE_DATA_COUNT; ++row)
		{
			uint32_t words =
				ENQUEUE_DATA[row].wordsPerKernel != 0 ? ENQUEUE_DATA[row].wordsPerKernel * kernels : argumentWords;
			/* Every register starts a new group of four words. */
			AlignRegisterCounter(REGCLASS_ENQUEUE_DATA);
			UniflexRegisterDesc *desc =
				AllocateInClass(REGCLASS_ENQUEUE_DATA, UF_REGFORMAT_I32, std::max(words, 1u), placeholder(row));
			desc->swizzle = SWIZZLE_XYZW;
			globalDataRegisters.insert({placeholder(row), desc});
		}
	}
	uint32_t row = kind < ENQUEUE_DATA_KIND_COUNT ? kind : 0;
	uint32_t elementWords = ENQUEUE_DATA[row].elementWords;
	const UniflexRegisterDesc *data = globalDataRegisters.lookup(placeholder(row));
	return ReshapeRegister(MakeOffsetRegister(data, index, 0, UF_REGFORMAT_I32, elementWords, 1), elementWords, 0);
}

const UniflexRegisterDesc *GlintorWriter::GetEnqueuedKernelData(bool arguments)
{
	/* Makes the registers of every row, then finds the row's by its key. */
	GetPDSDataRegisters(GetImmediateRegister(0, UF_REGFORMAT_U32), 0);
	return globalDataRegisters.lookup(
		pdsPlaceholders[arguments ? ENQUEUE_DATA_COUNT - 1 : ENQUEUE_DATA_COUNT - 2].get());
}
