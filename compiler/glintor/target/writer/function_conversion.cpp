/*
 * Function and kernel conversion: for each entry function the writer is
 * reset, the work-item values the function needs get their registers, the
 * local memory and arguments are bound, the function and everything it
 * calls are translated into instruction lists, and the function's record is
 * filled from them.
 *
 * Register numbers start again for every entry function and only grow
 * within one, so nothing here frees a register before the record is filled.
 * Input that cannot become a program clears the emit flag: the function
 * still takes its record, which stays empty.
 */
#include <algorithm>
#include <cstdlib>

#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_lookups.h"
#include "passes/call_graph_info.h"
#include "passes/pointer_info.h"
#include "target/qlu_intrinsics.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"
#include "target/writer/program_globals.h"
#include "target/writer/record_tables.h"

/* Names of the auxiliary local globals; the record tables recognise them by
 * their common prefix. */
static const char *const BARRIER_COUNTER_NAME = "::ZUL::LOCAL::BARRIER_COUNTER";
static const char *const WORK_GROUP_FUNCTION_BUFFER_NAME = "::ZUL::LOCAL::WGFUNCTION_BUFFER";
static const char *const COEFFICIENT_UPDATE_SCRATCH_NAME = "::ZUL::LOCAL::COEFFUPDATE::SCRATCH";
static const char *const WORK_GROUP_IDS_NAME = "::ZUL::LOCAL::WORKGROUP_IDS";

constexpr uint32_t COEFFICIENT_UPDATE_SCRATCH_WORDS = 7;
/* Work-group functions without a known size reserve this many words. */
constexpr uint32_t DEFAULT_WORK_GROUP_BUFFER_WORDS = 256;
// Block counts round up: 128 invocations take (128 + 127) / 128 = 1 block, 129 take 2, and an
// unknown size of 0 gives 0.
constexpr uint32_t INVOCATIONS_PER_BLOCK = 128;

/* Bits of the work-item need set. */
enum WorkItemNeed : uint32_t
{
	// Bits 0 to 2 stand for local-ID x, y and z, bits 3 to 5 for the group IDs. Code below builds
	// a bit as first bit plus dimension, so both groups must stay contiguous and in x, y, z order.
	NEED_LOCAL_ID_X = 1u << 0,
	NEED_LOCAL_ID_Y = 1u << 1,
	NEED_LOCAL_ID_Z = 1u << 2,
	NEED_LOCAL_IDS = 7u,
	NEED_GROUP_ID_FIRST_BIT = 3,
	NEED_GROUP_IDS = 7u << 3,
};

static bool StartsWithAny(llvm::StringRef name, std::initializer_list<const char *> prefixes)
{
	return std::any_of(prefixes.begin(), prefixes.end(), [&](const char *p) { return name.startswith(p); });
}

/* The function paired with F in "__ZUL_CoefficientUpdateTasks". */
static llvm::Function *FindCoefficientUpdateTask(llvm::Module &module, const llvm::Function &function)
{
	const llvm::NamedMDNode *tasks = module.getNamedMetadata("__ZUL_CoefficientUpdateTasks");
	if (tasks == nullptr)
	{
		return nullptr;
	}
	for (const llvm::MDNode *pair : tasks->operands())
	{
		// Malformed pairs are passed over instead of ending the search, so a later well-formed
		// pair can still match.
		if (pair->getNumOperands() < 2)
		{
			continue;
		}
		auto *kernel = llvm::mdconst::dyn_extract_or_null<llvm::Function>(pair->getOperand(0));
		auto *task = llvm::mdconst::dyn_extract_or_null<llvm::Function>(pair->getOperand(1));
		// The first complete match wins. A pair that names the kernel but whose second operand is
		// no function does not stop the search.
		if (kernel == &function && task != nullptr)
		{
			return task;
		}
	}
	return nullptr;
}

/* The integer in the first operand of a named metadata, as text or number. */
static uint32_t ReadReservedCount(const llvm::NamedMDNode *reserved)
{
	if (reserved == nullptr || reserved->getNumOperands() == 0 || reserved->getOperand(0)->getNumOperands() == 0)
	{
		return 0;
	}
	const llvm::MDOperand &operand = reserved->getOperand(0)->getOperand(0);
	if (auto *text = llvm::dyn_cast_or_null<llvm::MDString>(operand.get()))
	{
		uint32_t value = 0;
		// getAsInteger returns true on failure, hence the inverted look of this choice: "12" gives
		// 12, while "12x", "-1" or a number beyond 32 bits gives 0.
		return text->getString().getAsInteger(10, value) ? 0 : value;
	}
	if (auto *value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(operand))
	{
		// The width is tested before the value is read, because getZExtValue asserts on values
		// wider than 64 bits and the cast would cut off the rest. 2^32 has 33 active bits and
		// therefore counts as 0.
		return value->getValue().getActiveBits() <= 32 ? (uint32_t)value->getZExtValue() : 0;
	}
	return 0;
}

// The descriptor is filled by hand and takes no number from a class counter. Local blocks are told
// apart by the array tag alone; each starts at register number 0.
const UniflexRegisterDesc *GlintorWriter::NewLocalMemoryRegister(uint32_t block, uint32_t componentCount)
{
	UniflexRegisterDesc desc;
	desc.regType = UFREG_TYPE_LOCAL;
	desc.format = UF_REGFORMAT_I32;
	desc.componentCount = componentCount;
	desc.regNumber = 0;
	desc.swizzle = 0;
	desc.arrayTag = (uint8_t)block;
	desc.indexStride = 1;
	return NewDescriptor(desc);
}

/* An array of words in local memory that only the writer knows about: the
 * next block number, never inserted into the module. */
const UniflexRegisterDesc *GlintorWriter::AddLocalAuxiliaryGlobal(const char *name, uint32_t words,
                                                                  uint32_t componentCount)
{
	llvm::LLVMContext &context = module.getContext();
	auto *type = llvm::ArrayType::get(llvm::Type::getInt32Ty(context), words);
	// Built without a parent module, so walks over module.globals() do not meet it, and no symbol
	// table can rename it. auxiliaryGlobals owns it; the register map below only borrows the
	// pointer as its key.
	auxiliaryGlobals.emplace_back(new llvm::GlobalVariable(type, false, llvm::GlobalValue::InternalLinkage, nullptr,
	                                                       name, llvm::GlobalValue::NotThreadLocal, QLU_AS_LOCAL));
	llvm::GlobalVariable *global = auxiliaryGlobals.back().get();
	// Read before the insertion below. With an empty map the first auxiliary array gets block 1
	// and the next one block 2, which keeps block 0 free for the shared local block.
	uint32_t block = (uint32_t)memoryObjectRegisters.size() + 1;
	const UniflexRegisterDesc *desc = NewLocalMemoryRegister(block, componentCount);
	memoryObjectRegisters.insert({global, desc});
	return desc;
}

// Finds the scratch array by name, as no pointer to it is kept. The null key of the shared block
// has to be skipped before its name is asked for. Null is returned when the current function has
// no scratch.
const UniflexRegisterDesc *GlintorWriter::CoefficientUpdateScratch() const
{
	for (const auto &entry : memoryObjectRegisters)
	{
		if (entry.first != nullptr && entry.first->getName() == COEFFICIENT_UPDATE_SCRATCH_NAME)
		{
			return entry.second;
		}
	}
	return nullptr;
}

// Empties everything that refers to register descriptors together with the descriptors themselves.
// A new member that keeps descriptor pointers across instructions must be cleared here too, or it
// dangles in the next function.
void GlintorWriter::ResetFunctionState()
{
	valueRegisters.clear();
	privateGlobalWords = 0;
	privateObjectNumbers.clear();
	globalDataBase = nullptr;
	boundRegisters.clear();
	memoryObjectRegisters.clear();
	constantGlobalData.clear();
	immediates.clear();
	components.clear();
	globalDataRegisters.clear();
	dwordAlignedMemo.clear();
	functionLists.clear();
	ownedDescriptors.clear();
	// One counter per class from 0 to REGCLASS_CONST_LAST inclusive, 41 in all, each back at zero.
	// The reservations below must come after this, since it would wipe them.
	counters.assign(REGCLASS_CONST_LAST + 1, 0);
	if (const llvm::NamedMDNode *reserved = module.getNamedMetadata("StaticConst.reserved"))
	{
		// Numbering starts behind the constants the module has already reserved: with 16 reserved,
		// the first new static constant does not fall on 0 to 15.
		counters[REGCLASS_CONSTANT_DATA] = ReadReservedCount(reserved);
	}
	if (settings.stage == SHADER_STAGE_TESS_CONTROL && settings.apiKind != API_KIND_SPIRV)
	{
		counters[REGCLASS_PATCH_CONSTANT] += 8;
	}
	// A null slot means that the function has no register for that value; GetWorkItemSlot relies
	// on this to refuse the program.
	std::fill(std::begin(workItemSlots), std::end(workItemSlots), nullptr);
	reservedRegisters.clear();
	samplerTable.clear();
	imageTable.clear();
	/* The descriptors die with the function, so the constant registers go
	 * too: the previous record has taken their contents. */
	constantRegisters.clear();
}

void GlintorWriter::CreateWorkGroupFunctionBuffer(llvm::Function &function)
{
	bool found = false;
	bool wide = false;
	for (llvm::Function *reached : CollectReachableFunctions(GetCallGraph(), function))
	{
		// Only body-less functions count as built-ins. A user function with a body is translated
		// as ordinary code, even if its name starts the same way.
		if (!reached->isDeclaration())
		{
			continue;
		}
		llvm::StringRef base = GetDemangledBaseName(reached->getName(), false);
		if (StartsWithAny(base, {"work_group_all", "work_group_any", "work_group_broadcast", "work_group_reduce_",
		                         "work_group_scan_"}))
		{
			found = true;
			// One 64-bit result among the reached built-ins is enough to double the buffer for all
			// of them.
			wide = wide || reached->getReturnType()->isIntegerTy(64);
		}
	}
	if (!found)
	{
		return;
	}
	uint64_t product = RequiredWorkGroupSizeProduct();
	// Two words per block of 128 invocations. A required size of 300 makes 3 blocks and 6 words,
	// or 12 when a 64-bit result is involved; an unknown size gives 256 or 512.
	uint64_t words = product != 0 ? 2 * ((product + INVOCATIONS_PER_BLOCK - 1) / INVOCATIONS_PER_BLOCK)
	                              : DEFAULT_WORK_GROUP_BUFFER_WORDS;
	words *= wide ? 2 : 1;
	// The product is computed in 64 bits and clamped before narrowing, so a huge work-group size
	// cannot wrap round to a small buffer.
	AddLocalAuxiliaryGlobal(WORK_GROUP_FUNCTION_BUFFER_NAME, (uint32_t)std::min<uint64_t>(words, UINT32_MAX), 1);
	// Exists only together with the buffer. ConvertFunction tests it for null and sets it to 0 at
	// the start of the entry function.
	bufferHalfSelector = NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
}

/* The need set from the work-item intrinsics called in F or below it. */
static uint32_t CollectWorkItemNeeds(llvm::Module &module, const llvm::CallGraph &graph, llvm::Function &function)
{
	uint32_t need = 0;
	for (llvm::Function &declaration : module)
	{
		llvm::Optional<QluIntrinsic> intrinsic = LookupQluIntrinsic(declaration);
		if (!intrinsic)
		{
			continue;
		}
		uint32_t firstBit = 0;
		if (*intrinsic == QluIntrinsic::ugetgroupid)
		{
			firstBit = NEED_GROUP_ID_FIRST_BIT;
		}
		else if (*intrinsic != QluIntrinsic::ugetlocalid && *intrinsic != QluIntrinsic::asynccopy)
		{
			continue;
		}
		for (llvm::User *user : declaration.users())
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(user);
			// A use that merely passes the intrinsic's address, or calls something else with it as
			// an argument, creates no need.
			if (call == nullptr || call->getCalledFunction() != &declaration)
			{
				continue;
			}
			llvm::Function *caller = call->getFunction();
			// The entry function itself is compared first, so its own calls count whatever the
			// call graph says about a function reaching itself.
			if (caller != &function && !IsFunctionReachable(graph, function, *caller))
			{
				continue;
			}
			auto *dimension =
				call->arg_size() > 0 ? llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(0)) : nullptr;
			// A dimension that is not a constant from 0 to 2 could be any of them, so all three
			// bits are set. Nothing more can be added for this intrinsic, hence the break.
			if (dimension == nullptr || dimension->getZExtValue() > 2)
			{
				need |= 7u << firstBit;
				break;
			}
			// For example, ugetgroupid(1) sets bit 3 + 1 = 4, and ugetlocalid(2) sets bit 2.
			need |= 1u << (firstBit + (uint32_t)dimension->getZExtValue());
		}
	}
	// These built-ins need the local IDs although the module holds no ugetlocalid call for them,
	// so the walk over intrinsic users above would miss them.
	for (llvm::Function *reached : CollectReachableFunctions(graph, function))
	{
		llvm::StringRef base = GetDemangledBaseName(reached->getName(), false);
		if (reached->isDeclaration() &&
		    StartsWithAny(base, {"work_group_all", "work_group_any", "work_group_broadcast", "work_group_scan_",
		                         "work_group_reduce", "async_work_group_strided_copy"}))
		{
			need |= NEED_LOCAL_IDS;
		}
	}
	return need;
}

/* Reads three integers of a function's metadata into three slots. */
static bool ReadTripleMetadata(const llvm::Function &function, const char *name, uint32_t (&values)[3])
{
	const llvm::MDNode *node = function.getMetadata(name);
	if (node == nullptr || node->getNumOperands() < 3)
	{
		// On failure the slots may already be partly written, so a caller must not use them after
		// false.
		return false;
	}
	for (unsigned i = 0; i < 3; ++i)
	{
		auto *value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(node->getOperand(i));
		if (value == nullptr)
		{
			return false;
		}
		values[i] = (uint32_t)value->getZExtValue();
	}
	return true;
}

// Fills the work-item slots in layers: IDs first, then driver constants, then immediates that
// replace those driver constants whose value is already known. Later layers overwrite earlier
// ones, so their order matters.
void GlintorWriter::SetUpWorkItemRegisters(llvm::Function &function, bool computeShader)
{
	uint32_t need = 0;
	if (settings.allWorkItemIds)
	{
		// z gets a temporary rather than an input register, because UnpackLocalIds computes it
		// from y. Its need bit is therefore left out below.
		workItemSlots[WORK_ITEM_SLOT_LOCAL_ID + 2] = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AlignRegisterCounter(REGCLASS_TEMP);
		need = NEED_LOCAL_ID_X | NEED_LOCAL_ID_Y | NEED_GROUP_IDS;
	}
	else
	{
		need = settings.coefficientUpdate ? (uint32_t)NEED_GROUP_IDS : 0u;
		need |= CollectWorkItemNeeds(module, GetCallGraph(), function);
		if ((need & NEED_LOCAL_ID_Z) != 0)
		{
			/* z travels in the high half of the y register. */
			workItemSlots[WORK_ITEM_SLOT_LOCAL_ID + 2] = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			AlignRegisterCounter(REGCLASS_TEMP);
			// Asking for z alone turns need 4 into 2: y gets the input register that carries both,
			// and the loop below does not overwrite z's temporary.
			need = (need & ~NEED_LOCAL_ID_Z) | NEED_LOCAL_ID_Y;
		}
	}
	uint32_t groupIdCount = (uint32_t)__builtin_popcount(need & NEED_GROUP_IDS);
	const UniflexRegisterDesc *groupIds = nullptr;
	if (groupIdCount > 0)
	{
		// The array holds just the group IDs that are needed. With x and z needed it has two
		// words, x in component 0 and z in component 1; nextGroupComponent does this packing.
		groupIds = AddLocalAuxiliaryGlobal(WORK_GROUP_IDS_NAME, groupIdCount, groupIdCount);
	}
	uint32_t nextGroupComponent = 0;
	for (uint32_t i = 0; i < 3; ++i)
	{
		if ((need & (1u << i)) != 0)
		{
			workItemSlots[WORK_ITEM_SLOT_LOCAL_ID + i] =
				NewRegisterInClass(REGCLASS_VS_INPUT, UF_REGFORMAT_U32, 1, nullptr);
		}
		if ((need & (1u << (NEED_GROUP_ID_FIRST_BIT + i))) != 0)
		{
			workItemSlots[WORK_ITEM_SLOT_GROUP_ID + i] = GetScalarComponent(groupIds, nextGroupComponent++);
		}
	}
	if (settings.apiKind == API_KIND_OPENCL || settings.apiKind == API_KIND_GLSL)
	{
		for (uint32_t slot = 0; slot < WORK_ITEM_SLOT_DRIVER_VALUE_COUNT; ++slot)
		{
			// Every driver slot gets its register here, including those replaced by immediates
			// further down. Replacing one thus never shifts the position of the slots behind it.
			workItemSlots[slot] = NewRegisterInClass(REGCLASS_DRIVER_CONST_B, UF_REGFORMAT_U32, 1, nullptr);
		}
		// An x size of zero means that no required size is recorded; the sizes then stay driver
		// constants.
		if (requiredWorkGroupSize[0] != 0)
		{
			for (uint32_t i = 0; i < 3; ++i)
			{
				workItemSlots[WORK_ITEM_SLOT_LOCAL_SIZE + i] =
					GetImmediateRegister(requiredWorkGroupSize[i], UF_REGFORMAT_U32);
			}
		}
		for (uint32_t i = 0; i < 3; ++i)
		{
			workItemSlots[WORK_ITEM_SLOT_GROUP_ID_BASE + i] = GetImmediateRegister(0, UF_REGFORMAT_U32);
		}
		if (settings.apiKind == API_KIND_OPENCL && requiredWorkGroupSize[0] != 0 && api != nullptr)
		{
			static const struct
			{
				const char *name;
				uint32_t firstSlot;
			} fixedRanges[] = {
				{"reqd_global_work_group_size", WORK_ITEM_SLOT_GLOBAL_SIZE},
				{"reqd_global_work_group_offset", WORK_ITEM_SLOT_GLOBAL_OFFSET},
				{"reqd_global_num_groups", WORK_ITEM_SLOT_GROUP_COUNT},
			};
			for (llvm::Function *entry : api->EntryPoints)
			{
				for (const auto &range : fixedRanges)
				{
					uint32_t values[3];
					// A missing or malformed triple leaves the slots of that range as they were.
					if (!ReadTripleMetadata(*entry, range.name, values))
					{
						continue;
					}
					for (uint32_t i = 0; i < 3; ++i)
					{
						workItemSlots[range.firstSlot + i] = GetImmediateRegister(values[i], UF_REGFORMAT_U32);
					}
				}
			}
		}
	}
	if (computeShader)
	{
		SetUpShaderResources(*this, function);
		uint64_t product = RequiredWorkGroupSizeProduct();
		// Rounded up like the buffer size: 8 x 8 x 1 = 64 invocations give 1 block, 200 give 2.
		// This comes after the driver slots are filled, so the immediate is the one that stays.
		workItemSlots[WORK_ITEM_SLOT_BLOCK_COUNT] = GetImmediateRegister(
			(uint32_t)((product + INVOCATIONS_PER_BLOCK - 1) / INVOCATIONS_PER_BLOCK), UF_REGFORMAT_U32);
	}
}

// Emits the code that splits the packed register. It must run before the body is translated, since
// the body reads y and z as separate values.
void GlintorWriter::UnpackLocalIds()
{
	const UniflexRegisterDesc *y = workItemSlots[WORK_ITEM_SLOT_LOCAL_ID + 1];
	const UniflexRegisterDesc *z = workItemSlots[WORK_ITEM_SLOT_LOCAL_ID + 2];
	if (y == nullptr)
	{
		return;
	}
	// An unknown size is 0 here and takes the unpacking path. Only a depth known to be 1 allows z
	// to be a constant 0 and y to be left as it is.
	if (requiredWorkGroupSize[2] != 1)
	{
		if (z != nullptr)
		{
			// The shift has to come before the mask, which overwrites y in place. A packed
			// 0x00020005 gives z = 2 here and then y = 5.
			AddShr(y, GetImmediateRegister(16, UF_REGFORMAT_U32))->dest = z;
		}
		// The mask is applied even when the function never asks for z, because the high half may
		// still hold it.
		AddAnd(y, GetImmediateRegister(0xFFFF, UF_REGFORMAT_U32))->dest = y;
	}
	else if (z != nullptr)
	{
		AddMov(GetImmediateRegister(0, UF_REGFORMAT_U32))->dest = z;
	}
}

void GlintorWriter::TranslateCalledFunctions()
{
	/* Translation may append to the list while it is walked. */
	for (size_t i = 0; i < calledFunctions.size(); ++i)
	{
		llvm::Function *callee = calledFunctions[i];
		UniflexInstructionList *list = GetFunctionInstructionList(*callee);
		if (list == nullptr)
		{
			// The remaining callees are still translated; only the final program is given up.
			ClearEmitFlag();
			continue;
		}
		currentList = list;
		TranslateFunctionInstructions(*callee);
	}
}

// Always returns a usable operand, so callers need no null check. When the slot is out of range or
// empty, the operand is a zero and the cleared emit flag keeps the program from being written.
const UniflexRegisterDesc *GlintorWriter::GetWorkItemSlot(uint32_t slot)
{
	const UniflexRegisterDesc *desc = slot < WORK_ITEM_SLOT_COUNT ? workItemSlots[slot] : nullptr;
	if (desc == nullptr)
	{
		/* A work-item value this function was given no register for. */
		ClearEmitFlag();
		return GetImmediateRegister(0, UF_REGFORMAT_U32);
	}
	return desc;
}

UniflexInstructionRecord *GlintorWriter::AddBarrier()
{
	// The counter is created at the first barrier and shared by all later ones of the same entry
	// function, callees included. FinishFunction resets the pointer, so the next entry function
	// makes its own.
	if (barrierCounter == nullptr)
	{
		const UniflexRegisterDesc *counter = AddLocalAuxiliaryGlobal(BARRIER_COUNTER_NAME, 1, 1);
		barrierCounter = auxiliaryGlobals.back().get();
		(void)counter;
	}
	return AppendInstruction(UFOP_BARRIER, {memoryObjectRegisters.lookup(barrierCounter)});
}

void GlintorWriter::FinishFunction()
{
	// The lists own the instruction records, so this runs only after the function's record is
	// filled. The maps and pointers cleared next would otherwise refer to freed lists.
	lists.clear();
	functionLists.clear();
	currentList = nullptr;
	calledFunctions.clear();
	formatStrings.clear();
	// Emptied before auxiliaryGlobals, whose objects serve as keys in this map.
	memoryObjectRegisters.clear();
	auxiliaryGlobals.clear();
	barrierCounter = nullptr;
	bufferHalfSelector = nullptr;
	entryNeedsPrivateMemory = false;
	coefficientUpdateTask = nullptr;
	scratchWords = 0;
	FreeKernelArguments();
	localByteCount = 0;
	usesLocalMemory = false;
	localPointerArgumentUsed = false;
}

void GlintorWriter::ConvertFunction(llvm::Function &function, GlintorProgramOutput *output)
{
	ResetFunctionState();
	currentFunction = &function;
	// Set anew for each function, so one that could not be translated does not suppress the
	// program of the next.
	emit = true;
	writesMemory = false;
	usesSubgroups = false;
	usesPrintf = false;
	usedMemoryAccessSequence = false;
	uint32_t x = 0, y = 0, z = 0;
	if (api != nullptr)
	{
		GetRequiredWorkGroupSize(*api, function, x, y, z);
	}
	SetRequiredWorkGroupSize(x, y, z);

	localObjects.clear();
	for (llvm::GlobalVariable &global : module.globals())
	{
		// Only local globals used in the function or in something it calls are kept; others would
		// cost local memory for nothing.
		if (global.getAddressSpace() == QLU_AS_LOCAL &&
		    pointers.IsValueUsedInFunction(&global, function, GetCallGraph()))
		{
			localObjects.push_back(&global);
		}
	}
	// The stable sort keeps module order among globals of equal alignment, so the same input
	// yields the same layout.
	std::stable_sort(localObjects.begin(), localObjects.end(), CompareGlobalAlignment);

	llvm::Function *task = FindCoefficientUpdateTask(module, function);
	// This and the private-memory flag are set before the first instruction list is made, because
	// they decide whether a list gets a private-memory base.
	coefficientUpdateTask = task;
	entryNeedsPrivateMemory = pointers.GetPrivateMemorySizeInDwords(&function) != 0;
	if (settings.apiKind == API_KIND_OPENCL)
	{
		// The auxiliary arrays are added while the map is still empty, so they get the lowest
		// blocks: the buffer 1 and the scratch 2, or the scratch 1 when there is no buffer.
		CreateWorkGroupFunctionBuffer(function);
		if (settings.coefficientUpdate && task != nullptr)
		{
			AddLocalAuxiliaryGlobal(COEFFICIENT_UPDATE_SCRATCH_NAME, COEFFICIENT_UPDATE_SCRATCH_WORDS, 1);
			scratchWords = COEFFICIENT_UPDATE_SCRATCH_WORDS;
		}
	}
	AlignRegisterCounter(REGCLASS_LOCAL);

	bool computeShader = settings.apiKind == API_KIND_OPENCL || settings.stage == SHADER_STAGE_COMPUTE;
	if (!computeShader)
	{
		uint32_t reserved = ReadReservedCount(module.getNamedMetadata("Temporaries.reserved"));
		if (reserved != 0)
		{
			// The result is dropped on purpose: the allocation only moves the counter, so that
			// later temporaries lie behind the reserved ones.
			NewTempRegister(UF_REGFORMAT_U32, reserved, nullptr);
		}
	}
	currentList = GetFunctionInstructionList(function);
	if (currentList == nullptr)
	{
		/* An entry point without a body. */
		ClearEmitFlag();
	}
	if (currentList != nullptr)
	{
		if (!computeShader)
		{
			SetUpShaderResources(*this, function);
		}
		else
		{
			// The flag passed on is false for OpenCL, although computeShader is true there:
			// kernels bind their arguments separately and do not go through the shader resources.
			SetUpWorkItemRegisters(function, settings.apiKind != API_KIND_OPENCL);
		}
		BindGlobalVariables(module);
		SetUpLocalMemoryObjects(*this);
		if (currentList->privateBase != nullptr)
		{
			// The size is counted in dwords and the base in bytes: 6 dwords of private memory
			// start the base at 24.
			uint32_t bytes = pointers.GetPrivateMemorySizeInDwords(&function) * 4;
			AddMov(GetImmediateRegister(bytes, currentList->privateBase->format))->dest = currentList->privateBase;
		}
		if (bufferHalfSelector != nullptr)
		{
			AddMov(GetImmediateRegister(0, UF_REGFORMAT_I32))->dest = bufferHalfSelector;
		}
		BindKernelArguments(*this, function);
		if (computeShader && module.getNamedMetadata("SPV.ComputeRays") == nullptr)
		{
			UnpackLocalIds();
		}
		TranslateFunctionInstructions(function);
		// Follows the entry body because translating that body is what enters its callees into the
		// list.
		TranslateCalledFunctions();
		if (task != nullptr)
		{
			currentList = GetFunctionInstructionList(*task);
			if (currentList == nullptr)
			{
				ClearEmitFlag();
			}
			else
			{
				// The task's list is already current here, so whatever the binding emits lands in
				// front of the task's body and not in the kernel's.
				BindCoefficientUpdateTask(*this, function, *task);
				TranslateFunctionInstructions(*task);
			}
		}
	}
	// Tested once, after the body, the callees and the task, since any of them may have cleared
	// the flag.
	if (emit)
	{
		if (settings.apiKind == API_KIND_OPENCL)
		{
			FillKernelRecord(*this, module, output);
		}
		else
		{
			FillProgramInformation(*this, module, output);
		}
	}
	else
	{
		// A record is still used up, so the records stay in step with the order of the functions.
		NextKernelRecord(*this, output);
	}
	/* Freed here when no record took them. */
	FinishFunction();
}

void GlintorWriter::ConvertFunctions(const FunctionSet &functions, GlintorProgramOutput *output)
{
	programOutput = output;
	for (llvm::Function *function : functions)
	{
		ConvertFunction(*function, output);
	}
	// Releases the descriptors of the last function, which FinishFunction leaves alive, and so
	// leaves no stale state between two calls.
	ResetFunctionState();
	currentFunction = nullptr;
}
