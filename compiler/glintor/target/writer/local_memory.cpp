/*
 * Local memory of an entry function: the local-address-space globals it
 * uses get their blocks and address registers before its body is
 * translated. Objects that are only ever addressed (never written through
 * an escaping pointer) get a block of their own; the rest share block 0,
 * each at the next offset of its alignment. Offsets are bytes. An object
 * with an initialiser other than zeros is copied into its block at the
 * start of the kernel.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include "passes/pointer_info.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/record_tables.h"

/* Block numbers are array tags, a byte wide. */
constexpr uint32_t MAX_LOCAL_BLOCK = 255;

void SetUpLocalMemoryObjects(GlintorWriter &writer)
{
	writer.localByteCount = 0;
	writer.localPointerArgumentUsed = false;
	uint32_t block = 1;
	for (const auto &entry : writer.MemoryObjectRegisters())
	{
		block = std::max<uint32_t>(block, entry.second->arrayTag + 1u);
	}
	writer.SetMemoryObjectRegister(nullptr, writer.NewLocalMemoryRegister(0, 1));

	const llvm::DataLayout &layout = writer.GetModule().getDataLayout();
	const AddressSpaceInfo &info = writer.SpaceInfo();
	llvm::Function *task = writer.CoefficientUpdateTask();
	UniflexInstructionList *taskList = task != nullptr ? writer.GetFunctionInstructionList(*task) : nullptr;
	UniflexInstructionList *entryList = &writer.CurrentList();
	uint32_t addressWords = writer.Settings().addressing32Bit ? 1 : 2;
	auto imm = [&](uint32_t bits) { return writer.GetImmediateRegister(bits, UF_REGFORMAT_U32); };

	if (!writer.LocalObjects().empty())
	{
		writer.usesLocalMemory = true;
	}
	for (llvm::GlobalVariable *global : writer.LocalObjects())
	{
		llvm::Type *type = global->getValueType();
		uint32_t objectBlock = 0;
		uint32_t offset = 0;
		if (writer.Pointers().IsAddressOnlyObject(global))
		{
			if (block > MAX_LOCAL_BLOCK)
			{
				writer.ClearEmitFlag();
				break;
			}
			objectBlock = block++;
		}
		else
		{
			uint64_t alignment = std::max<uint64_t>(layout.getABITypeAlignment(type), 1);
			uint64_t start = (writer.localByteCount + alignment - 1) / alignment * alignment;
			uint64_t end = start + info.GetTypeStoreSize(type);
			if (end > UINT32_MAX)
			{
				/* More local memory than any block can address. */
				writer.ClearEmitFlag();
				break;
			}
			offset = (uint32_t)start;
			writer.localByteCount = (uint32_t)end;
		}
		const UniflexRegisterDesc *object = writer.NewLocalMemoryRegister(objectBlock, 1);
		writer.SetMemoryObjectRegister(global, object);

		const UniflexRegisterDesc *address = writer.NewTempRegister(UF_REGFORMAT_I32, addressWords, nullptr);
		for (UniflexInstructionList *list : {entryList, taskList})
		{
			if (list == nullptr)
			{
				continue;
			}
			writer.SetCurrentList(list);
			writer.AddMov(imm(offset))->dest = writer.GetScalarComponent(address, 0);
			if (addressWords == 2)
			{
				writer.AddMov(imm(0))->dest = writer.GetScalarComponent(address, 1);
			}
		}
		writer.SetCurrentList(entryList);

		UniflexRegisterDesc home = *address;
		home.format = UF_REGFORMAT_I32;
		home.addressClass = ADDRESS_CLASS_BYTE;
		home.arrayTag = (uint8_t)objectBlock;
		writer.RebindValueRegister(global, home);

		llvm::Constant *initialiser = global->hasInitializer() ? global->getInitializer() : nullptr;
		if (initialiser != nullptr && !llvm::isa<llvm::UndefValue>(initialiser) && !initialiser->isNullValue())
		{
			writer.AppendInstruction(UFOP_LOCALCOPY, {writer.GetValueRegister(initialiser), imm(offset), imm(1)})
				->dest = object;
		}
	}
	writer.ClearLocalObjects();
}
