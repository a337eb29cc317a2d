/*
 * OpenCL kernel arguments: the KernelArgumentRecord a driver reads for each
 * argument, the register each used argument arrives in, the local buffers
 * the host passes by size, and the binding of a kernel's coefficient-update
 * task to the kernel's own arguments.
 *
 * Local buffers passed as arguments follow the statically laid-out local
 * objects in the shared block 0, each aligned to its pointee, largest
 * alignment first; the host gives each buffer's size in its argument, so
 * the offsets are summed at run time.
 *
 * The argument metadata comes from outside the library (SPIR input): a list
 * that is too short or holds something else at an argument's index leaves
 * that field as a kernel without metadata has it.
 */
#include <algorithm>
#include <cstdlib>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/sampler_image.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"
#include "target/writer/program_globals.h"
#include "target/writer/record_tables.h"

namespace
{

/* The argument metadata, read only when all five are on the kernel. */
const char *const ARGUMENT_METADATA[] = {
	"kernel_arg_addr_space", "kernel_arg_access_qual", "kernel_arg_type", "kernel_arg_type_qual", "kernel_arg_name",
};

// The fields stand in the same order as ARGUMENT_METADATA, because ReadArgumentMetadata fills them
// by position. Reordering one list without the other would swap, say, type names and type
// qualifiers.
struct ArgumentMetadata
{
	const llvm::MDNode *addressSpaces = nullptr;
	const llvm::MDNode *accessQualifiers = nullptr;
	const llvm::MDNode *typeNames = nullptr;
	const llvm::MDNode *typeQualifiers = nullptr;
	const llvm::MDNode *names = nullptr;
};

// All or nothing: the nodes are gathered in a local array first, so when one of the five is
// missing the function returns false with the caller's structure untouched.
bool ReadArgumentMetadata(const llvm::Function &kernel, ArgumentMetadata &metadata)
{
	const llvm::MDNode *nodes[5];
	for (unsigned i = 0; i < 5; ++i)
	{
		nodes[i] = kernel.getMetadata(ARGUMENT_METADATA[i]);
		if (nodes[i] == nullptr)
		{
			return false;
		}
	}
	metadata = {nodes[0], nodes[1], nodes[2], nodes[3], nodes[4]};
	return true;
}

/* The string at an index, or null when the list is short or holds
 * something else there. */
const llvm::MDString *StringAt(const llvm::MDNode *node, unsigned index)
{
	if (node == nullptr || index >= node->getNumOperands())
	{
		return nullptr;
	}
	return llvm::dyn_cast_or_null<llvm::MDString>(node->getOperand(index).get());
}

// The integer counterpart of StringAt: null when the list is absent or too short, or when the
// operand is not an integer constant, so callers can keep the value they already have.
const llvm::ConstantInt *IntegerAt(const llvm::MDNode *node, unsigned index)
{
	if (node == nullptr || index >= node->getNumOperands())
	{
		return nullptr;
	}
	return llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(node->getOperand(index));
}

bool PointsToOpaqueStruct(llvm::Type *type, llvm::StringRef name)
{
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(type);
	if (pointer == nullptr)
	{
		return false;
	}
	auto *pointee = llvm::dyn_cast<llvm::StructType>(pointer->getPointerElementType());
	if (pointee == nullptr || !pointee->isOpaque() || !pointee->hasName())
	{
		return false;
	}
	/* A module read into a context that already knew the name numbers it. */
	llvm::StringRef typeName = pointee->getName();
	// With "opencl.queue_t" this accepts "opencl.queue_t" and "opencl.queue_t.3" but not
	// "opencl.queue_type". The index is in range: a name that starts with the prefix without being
	// equal to it has at least one more character.
	return typeName == name || (typeName.startswith(name) && typeName[name.size()] == '.');
}

bool IsPipeType(llvm::Type *type)
{
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(type);
	auto *pointee = pointer != nullptr ? llvm::dyn_cast<llvm::StructType>(pointer->getPointerElementType()) : nullptr;
	return pointee != nullptr && pointee->hasName() && pointee->getName().startswith("opencl.pipe");
}

// Images are tested before samplers, and both before the event and queue structures. Whatever
// matches none of them is OTHER, which FillArgumentRecord takes as leave to treat a pointer as an
// ordinary buffer pointer.
int32_t ArgumentKind(uint32_t apiKind, llvm::Argument &argument)
{
	if (IsImageValue(apiKind, &argument))
	{
		bool arrayed = IsArrayedImageValue(apiKind, &argument);
		switch (GetImageDimensionCount(apiKind, &argument))
		{
		case 2:
			return arrayed ? KERNEL_ARGUMENT_KIND_IMAGE_2D_ARRAY : KERNEL_ARGUMENT_KIND_IMAGE_2D;
		// A three-dimensional image has a single kind, so the arrayed flag is not looked at here.
		case 3:
			return KERNEL_ARGUMENT_KIND_IMAGE_3D;
		default:
			if (arrayed)
			{
				return KERNEL_ARGUMENT_KIND_IMAGE_1D_ARRAY;
			}
			/* Buffer images are an OpenCL notion: their structure name says so. */
			return apiKind == API_KIND_OPENCL && IsOpenCLImageBuffer(&argument) ? KERNEL_ARGUMENT_KIND_IMAGE_1D_BUFFER
			                                                                    : KERNEL_ARGUMENT_KIND_IMAGE_1D;
		}
	}
	if (IsSamplerValue(apiKind, &argument))
	{
		return KERNEL_ARGUMENT_KIND_SAMPLER;
	}
	if (PointsToOpaqueStruct(argument.getType(), "opencl.clk_event_t"))
	{
		return KERNEL_ARGUMENT_KIND_EVENT;
	}
	if (PointsToOpaqueStruct(argument.getType(), "opencl.queue_t"))
	{
		return KERNEL_ARGUMENT_KIND_QUEUE;
	}
	return KERNEL_ARGUMENT_KIND_OTHER;
}

// The whole text must match. Any other string, the empty one included, gives NONE.
uint32_t AccessQualifier(llvm::StringRef text)
{
	if (text == "read_only")
	{
		return KERNEL_ARGUMENT_ACCESS_READ_ONLY;
	}
	if (text == "write_only")
	{
		return KERNEL_ARGUMENT_ACCESS_WRITE_ONLY;
	}
	if (text == "read_write")
	{
		return KERNEL_ARGUMENT_ACCESS_READ_WRITE;
	}
	return KERNEL_ARGUMENT_ACCESS_NONE;
}

// The text may hold several words, so each is searched for separately and the bits are combined:
// "restrict const" sets the CONST and RESTRICT bits, whatever the order. Text with none of the
// words gives 0.
uint64_t TypeQualifiers(llvm::StringRef text)
{
	static const struct
	{
		const char *word;
		uint64_t bit;
	} words[] = {
		{"const", KERNEL_ARGUMENT_TYPE_CONST},
		{"restrict", KERNEL_ARGUMENT_TYPE_RESTRICT},
		{"volatile", KERNEL_ARGUMENT_TYPE_VOLATILE},
		{"pipe", KERNEL_ARGUMENT_TYPE_PIPE},
	};
	uint64_t qualifiers = 0;
	for (const auto &word : words)
	{
		if (text.contains(word.word))
		{
			qualifiers |= word.bit;
		}
	}
	return qualifiers;
}

// The record gets a copy of its own, not a pointer into the module's metadata; FreeKernelArguments
// releases it with std::free. A missing string stays null.
char *CopyString(const llvm::MDString *text)
{
	return text != nullptr ? CopyNameOrDie(text->getString().data(), text->getString().size()) : nullptr;
}

// Bits are rounded up to whole bytes, so an i1 takes (1 + 7) / 8 = 1 byte. Unsized types count as
// 0, and a scalable type counts its minimum size.
uint64_t SizeInBytes(const llvm::DataLayout &layout, llvm::Type *type)
{
	return type->isSized() ? (layout.getTypeSizeInBits(type).getKnownMinSize() + 7) / 8 : 0;
}

/* The ABI alignment of the pointee of a pointer argument (or of the
 * argument's type); unsized pointees align to bytes. */
uint64_t ArgumentAlignment(const llvm::Argument &argument)
{
	llvm::Type *type = argument.getType();
	if (type->isPointerTy())
	{
		type = type->getPointerElementType();
	}
	if (!type->isSized())
	{
		return 1;
	}
	return argument.getParent()->getParent()->getDataLayout().getABITypeAlignment(type);
}

// Expects a zeroed record, since fields that do not apply are left unwritten. The IR type supplies
// the values first, then metadata, when present, replaces or adds to them. The register fields and
// bUsed are left to BindKernelArguments.
void FillArgumentRecord(GlintorWriter &writer, llvm::Argument &argument, const ArgumentMetadata *metadata,
                        KernelArgumentRecord &record)
{
	const llvm::DataLayout &layout = writer.GetModule().getDataLayout();
	const AddressSpaceInfo &info = writer.SpaceInfo();
	llvm::Type *type = argument.getType();
	record.i32Kind = ArgumentKind(writer.Settings().apiKind, argument);
	// Images, samplers, events and queues can be pointers in the IR as well, but they are
	// described as opaque values in the else branch. Only pointers of kind OTHER, and pipes, get
	// pointee sizes and an address space from their type.
	bool isPointer = type->isPointerTy() && (record.i32Kind == KERNEL_ARGUMENT_KIND_OTHER || IsPipeType(type));
	if (isPointer)
	{
		llvm::Type *pointee = type->getPointerElementType();
		unsigned space = type->getPointerAddressSpace();
		record.bIsPointer = 1;
		record.ui32ElementSize = pointee->isSized() ? (uint32_t)info.GetTypeAllocSize(pointee) : 0;
		record.bByValue = argument.hasByValAttr() ? 1 : 0;
		record.ui32AddressSpace = space;
		// For local pointers the count is the pointee's size in dwords, with 0 for an unsized
		// pointee; in the other address spaces it is 1.
		record.ui32ElementCount =
			space == QLU_AS_LOCAL ? (pointee->isSized() ? info.GetTypeSizeInDwords(pointee) : 0) : 1;
		if (space == QLU_AS_LOCAL && !argument.use_empty())
		{
			writer.localPointerArgumentUsed = true;
		}
	}
	else
	{
		uint64_t bytes = SizeInBytes(layout, type);
		record.ui32ElementSize = (uint32_t)bytes;
		record.ui32ElementCount = IsImageValue(writer.Settings().apiKind, &argument) ? 8 : 1;
		if (auto *vector = llvm::dyn_cast<llvm::VectorType>(type))
		{
			/* A scalable vector counts its minimum elements. */
			uint32_t elements = std::max(vector->getElementCount().getKnownMinValue(), 1u);
			uint32_t words = info.GetTypeSizeInDwords(type);
			// The count is in scalars while the size is known in dwords, so 64-bit elements halve
			// it: 4 dwords of 64-bit data count as 2. The element size comes from the bytes
			// instead: for three floats, 12 / 3 = 4.
			record.ui32ElementCount = vector->getScalarSizeInBits() == 64 ? words / 2 : words;
			record.ui32ElementSize = (uint32_t)(bytes / elements);
		}
	}
	if (metadata == nullptr)
	{
		return;
	}
	unsigned index = argument.getArgNo();
	// The address space in the metadata wins over the one taken from the pointer type, and it is
	// also recorded for arguments that are not pointers.
	if (const llvm::ConstantInt *space = IntegerAt(metadata->addressSpaces, index))
	{
		record.ui32AddressSpace = (uint32_t)space->getZExtValue();
	}
	if (const llvm::MDString *access = StringAt(metadata->accessQualifiers, index))
	{
		record.ui32AccessQualifier = AccessQualifier(access->getString());
	}
	const llvm::MDString *qualifiers = StringAt(metadata->typeQualifiers, index);
	// Qualifiers are kept only for pointers passed by reference; for by-value and non-pointer
	// arguments the field keeps its zero.
	if (isPointer && record.bByValue == 0 && qualifiers != nullptr)
	{
		record.ui64TypeQualifiers = TypeQualifiers(qualifiers->getString());
	}
	record.pszTypeName = CopyString(StringAt(metadata->typeNames, index));
	record.pszArgumentName = CopyString(StringAt(metadata->names, index));
}

// Gives the register the argument arrived in, which for a local buffer holds its size, even after
// RebindValueRegister has moved the value elsewhere. Null means the argument has no uses in the
// kernel, as BindKernelArguments records only used ones.
const UniflexRegisterDesc *FindArgumentRegister(GlintorWriter &writer, const llvm::Argument *argument)
{
	for (const auto &entry : writer.argumentRegisters)
	{
		if (entry.first == argument)
		{
			return entry.second;
		}
	}
	return nullptr;
}

// With value 20 and multiple 16 this gives 35 / 16 * 16 = 32, and 32 stays 32. A multiple of 0 is
// taken as 1, so there is no division by zero. The result is cut to 32 bits.
uint32_t RoundUp(uint64_t value, uint64_t multiple)
{
	multiple = std::max<uint64_t>(multiple, 1);
	return (uint32_t)((value + multiple - 1) / multiple * multiple);
}

/* The used local-pointer arguments in layout order. */
std::vector<llvm::Argument *> SortedLocalPointerArguments(GlintorWriter &writer)
{
	std::vector<llvm::Argument *> sorted = writer.localPointerArguments;
	// The sort is stable, so buffers of equal alignment keep the kernel's argument order. The
	// layout here and the one in BindCoefficientUpdateTask each call this function and must get
	// the same sequence.
	std::stable_sort(sorted.begin(), sorted.end(), CompareArgumentAlignment);
	return sorted;
}

/* Each local buffer argument reads, in place of its size, its offset in
 * block 0: the first after the static objects, each further one after the
 * previous buffer. */
void LayOutLocalPointerArguments(GlintorWriter &writer)
{
	const UniflexRegisterDesc *running = nullptr;
	for (llvm::Argument *argument : SortedLocalPointerArguments(writer))
	{
		const UniflexRegisterDesc *size = FindArgumentRegister(writer, argument);
		writer.usesLocalMemory = true;
		const UniflexRegisterDesc *offset = writer.NewTempRegister(size->format, size->componentCount, nullptr);
		// The copy keeps the remaining fields of the arriving register and changes only where the
		// value lives. From here on uses of the argument read the offset, while argumentRegisters
		// still points to the size.
		UniflexRegisterDesc home = *size;
		home.regType = offset->regType;
		home.regNumber = offset->regNumber;
		home.swizzle = offset->swizzle;
		writer.RebindValueRegister(argument, home);
		writer.SetMemoryObjectRegister(argument, writer.NewLocalMemoryRegister(0, 1));
		// Done once, for the first buffer, which has the largest alignment. With 20 static bytes
		// and an alignment of 16, localByteCount becomes 32 and the running offset starts there.
		if (running == nullptr)
		{
			running = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			writer.localByteCount = RoundUp(writer.localByteCount, ArgumentAlignment(*argument));
			writer.AddMov(writer.GetImmediateRegister(writer.localByteCount, UF_REGFORMAT_U32))->dest = running;
		}
		// The offset must be copied out before the addition below changes the running register.
		// Starting at 32 with sizes 64 and 16, the buffers get offsets 32 and 96, and the register
		// ends at 112.
		writer.AddMov(running)->dest = writer.GetScalarComponent(offset, 0);
		// The offset is a single 32-bit value, so a pointer of two components needs its second one
		// cleared explicitly.
		if (offset->componentCount == 2)
		{
			writer.AddMov(writer.GetImmediateRegister(0, UF_REGFORMAT_U32))->dest =
				writer.GetScalarComponent(offset, 1);
		}
		writer.AddAdd(running, writer.GetScalarComponent(size, 0))->dest = running;
	}
}

} // namespace

// Strictly greater, so that equal alignments compare as equivalent, which std::stable_sort
// requires of its predicate.
bool CompareArgumentAlignment(const llvm::Argument *a, const llvm::Argument *b)
{
	return ArgumentAlignment(*a) > ArgumentAlignment(*b);
}

// Replaces the value's entry in valueRegisters with a new descriptor. Pointers to the earlier
// descriptor, such as those in argumentRegisters, are not redirected.
const UniflexRegisterDesc *GlintorWriter::RebindValueRegister(llvm::Value *value, const UniflexRegisterDesc &desc)
{
	UniflexRegisterDesc copy = desc;
	copy.value = value;
	const UniflexRegisterDesc *made = NewDescriptor(copy);
	valueRegisters[value] = made;
	return made;
}

// Leaves the writer ready for another kernel. After TakeKernelArguments the array pointer is null,
// so the loop frees nothing and the records handed over are left alone; the two argument lists are
// still cleared.
void GlintorWriter::FreeKernelArguments()
{
	for (uint32_t i = 0; kernelArguments != nullptr && i < kernelArgumentCount; ++i)
	{
		std::free(kernelArguments[i].pszTypeName);
		std::free(kernelArguments[i].pszArgumentName);
	}
	std::free(kernelArguments);
	kernelArguments = nullptr;
	kernelArgumentCount = 0;
	argumentRegisters.clear();
	localPointerArguments.clear();
}

// Clears the previous kernel's state first, then fills one record per argument, indexed by
// argument number. Unused arguments get a record too, but with bUsed at 0 and no register.
void BindKernelArguments(GlintorWriter &writer, llvm::Function &kernel)
{
	writer.FreeKernelArguments();
	if (kernel.arg_empty())
	{
		return;
	}
	writer.kernelArgumentCount = (uint32_t)kernel.arg_size();
	writer.kernelArguments = AllocateZeroedOrDie<KernelArgumentRecord>(kernel.arg_size());
	ArgumentMetadata metadata;
	bool hasMetadata = ReadArgumentMetadata(kernel, metadata);
	for (llvm::Argument &argument : kernel.args())
	{
		KernelArgumentRecord &record = writer.kernelArguments[argument.getArgNo()];
		FillArgumentRecord(writer, argument, hasMetadata ? &metadata : nullptr, record);
		if (argument.use_empty())
		{
			continue;
		}
		// The register is recorded before LayOutLocalPointerArguments rebinds local buffers, so
		// the record names the register in which the size arrives, not the temporary that holds
		// the offset.
		const UniflexRegisterDesc *desc = writer.GetValueRegister(&argument);
		record.ui32RegisterNumber = desc->regNumber;
		record.ui32RegisterComponents = desc->componentCount;
		record.bUsed = 1;
		writer.argumentRegisters.emplace_back(&argument, desc);
		if (argument.getType()->isPointerTy() && argument.getType()->getPointerAddressSpace() == QLU_AS_LOCAL)
		{
			writer.localPointerArguments.push_back(&argument);
		}
	}
	LayOutLocalPointerArguments(writer);
}

// Hands the array and its strings to the kernel record; clearing the writer's pointer keeps
// FreeKernelArguments from freeing them again. argumentRegisters and localPointerArguments stay,
// as BindCoefficientUpdateTask needs them.
void TakeKernelArguments(GlintorWriter &writer, ComputeKernelRecord &record)
{
	record.pvEntries = writer.kernelArguments;
	record.ui32EntryCount = writer.kernelArguments != nullptr ? writer.kernelArgumentCount : 0;
	writer.kernelArguments = nullptr;
	writer.kernelArgumentCount = 0;
}

void BindCoefficientUpdateTask(GlintorWriter &writer, llvm::Function &kernel, llvm::Function &task)
{
	const GlintorWriterSettings &settings = writer.Settings();
	auto imm = [&](uint32_t bits) { return writer.GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	if (settings.apiKind == API_KIND_OPENCL && settings.coefficientUpdate)
	{
		for (uint32_t i = 0; i < 3; ++i)
		{
			const UniflexRegisterDesc *base = writer.GetWorkItemSlot(WORK_ITEM_SLOT_GROUP_ID_BASE + i);
			// A base known to be the constant 0 would add nothing, so no instruction is emitted
			// for that dimension.
			if (base->regType == UFREG_TYPE_IMMEDIATE && base->regNumber == 0)
			{
				continue;
			}
			const UniflexRegisterDesc *id = writer.GetWorkItemSlot(WORK_ITEM_SLOT_GROUP_ID + i);
			writer.AddAdd(id, base)->dest = id;
		}
		/* The scratch words the task reads back: whether this is the last
		 * work-group and the local size per dimension, then the count of
		 * 128-invocation blocks. */
		const UniflexRegisterDesc *scratch = writer.CoefficientUpdateScratch();
		writer.SetScratchWords(0);
		uint32_t words = 0;
		for (uint32_t group = 0; group < 3; ++group)
		{
			// The three groups take 3, 3 and 1 words, so they are written at 0, 12 and 24 (words *
			// 4), and 7 words are recorded at the end.
			uint32_t count = group < 2 ? 3 : 1;
			const UniflexRegisterDesc *values = writer.NewTempRegister(UF_REGFORMAT_I32, 3, nullptr);
			for (uint32_t i = 0; i < count; ++i)
			{
				const UniflexRegisterDesc *value = group == 0   ? writer.GetIsLastWorkGroup(i)
				                                   : group == 1 ? writer.GetLocalSize(i)
				                                                : writer.GetWorkGroupSlotCount();
				writer.AddMov(value)->dest = writer.GetScalarComponent(values, i);
			}
			// Without a scratch register the emit flag is cleared and the loop ends in its first
			// round, so the word count stays 0.
			if (scratch == nullptr)
			{
				writer.ClearEmitFlag();
				break;
			}
			writer.AppendInstruction(UFOP_LOCALCOPY, {values, imm(words * 4), imm(count)})->dest = scratch;
			words += count;
		}
		writer.SetScratchWords(words);
	}

	/* The task reads the kernel's arguments; its local buffers see the
	 * same offsets as the kernel's. */
	std::vector<llvm::Argument *> sortedLocal = SortedLocalPointerArguments(writer);
	// Parameters and kernel arguments are paired by position, and the iterator advances before any
	// continue, so a skipped pair does not shift the later ones. Parameters beyond the kernel's
	// last argument are left alone.
	auto argument = kernel.arg_begin();
	for (llvm::Argument &parameter : task.args())
	{
		if (argument == kernel.arg_end())
		{
			break;
		}
		llvm::Argument *kernelArgument = &*argument++;
		const UniflexRegisterDesc *size = FindArgumentRegister(writer, kernelArgument);
		// The kernel does not use this argument, so there is no register to share and the
		// parameter is not bound here.
		if (size == nullptr)
		{
			continue;
		}
		bool localPointer = parameter.getType()->isPointerTy() &&
		                    parameter.getType()->getPointerAddressSpace() == QLU_AS_LOCAL &&
		                    std::find(sortedLocal.begin(), sortedLocal.end(), kernelArgument) != sortedLocal.end();
		// Everything but a local buffer can share the kernel's own arrival register. A local
		// buffer cannot, since that register holds its size rather than its offset.
		if (!localPointer)
		{
			writer.BindValueToRegister(&parameter, size);
			continue;
		}
		const UniflexRegisterDesc *pointer = writer.NewTempRegister(size->format, size->componentCount, nullptr);
		const UniflexRegisterDesc *offset = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		// The list is not empty here, because the kernel argument was just found in it.
		// LayOutLocalPointerArguments has already rounded localByteCount to this same alignment,
		// so rounding again leaves an unchanged count as it is and the start agrees with the
		// kernel's.
		uint32_t start = RoundUp(writer.localByteCount, ArgumentAlignment(*sortedLocal.front()));
		writer.AddMov(imm(start))->dest = offset;
		// Adds the sizes of the buffers laid out before this one: with a start of 32 and earlier
		// sizes of 64 and 16, the third buffer gets 112. The register lookup cannot give null, as
		// each local buffer was entered in argumentRegisters as well.
		for (llvm::Argument *before : sortedLocal)
		{
			if (before == kernelArgument)
			{
				break;
			}
			writer.AddAdd(offset, writer.GetScalarComponent(FindArgumentRegister(writer, before), 0))->dest = offset;
		}
		writer.AddMov(offset)->dest = writer.GetScalarComponent(pointer, 0);
		if (pointer->componentCount == 2)
		{
			writer.AddMov(imm(0))->dest = writer.GetScalarComponent(pointer, 1);
		}
		UniflexRegisterDesc home = *size;
		home.regType = pointer->regType;
		home.regNumber = pointer->regNumber;
		home.swizzle = pointer->swizzle;
		writer.RebindValueRegister(&parameter, home);
		writer.SetMemoryObjectRegister(&parameter, writer.NewLocalMemoryRegister(0, 1));
	}
}
