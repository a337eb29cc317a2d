/*
 * OCLFinaliseKernel: one kernel of an executable program compiled to
 * hardware code. The back end gets a context of its own per kernel, a
 * compile request made from the program's build settings and what the
 * writer prepared in the kernel record, and the kernel's Uniflex program;
 * afterwards the kernel's data-source table tells the API driver where
 * each shared-register value of the hardware program comes from.
 *
 * The data-source entries are the 16-byte descriptors of the finalisation
 * fills (passes/kernel_finalise.h), seen by the driver as OCLDataSourceEntry:
 * the fills' value is the entry's index and their flag its sub-index.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compute_kernel_record.h"
#include "opencl/driver.h"
#include "passes/kernel_finalise.h"
#include "target/writer/builtin_calls.h"

namespace
{

const KernelBackEnd REAL_BACK_END = {QTSUniFlexCreateContext, QTSUniFlexCompileToHw, QTSUniFlexDestroyContext,
                                     QTSCleanupUniflexHw};
std::atomic<const KernelBackEnd *> g_backEnd{&REAL_BACK_END};
std::atomic<DataSourceAllocator> g_dataSourceAllocator{nullptr};
/* The innermost code generation of this thread whose records the writer
 * may compile. */
thread_local const ChildKernelCompileScope *t_childCompileScope = nullptr;

/* Compile-request values. */
const uint32_t SHADER_TYPE_COMPUTE = QLU_SHADERTYPE_COMPUTE;
const uint32_t REORDER_WINDOW = 8;
const uint32_t ALL_OPTIMISATIONS = 0xFFFFFFFFu;
const uint32_t DIAGNOSTICS_KEPT = 0x80;

/* Temporary-register limit. */
const uint64_t LARGEST_LIMITED_GROUP = 6144;
const uint32_t GROUP_GRANULE = 128;
const uint32_t TEMPORARY_BUDGET = 131072;
const uint32_t MOST_TEMPORARIES = 254;
const uint32_t DEFAULT_TEMPORARIES = 128;

/* Data-source table. */
const uint32_t WORK_GROUP_VALUE_COUNT = KERNEL_RECORD_ALL_WORK_ITEM_IDS;
const uint32_t WORK_GROUP_VALUE_INDICES[WORK_GROUP_VALUE_COUNT] = {4, 5, 6, 16, 17, 18, 24};
const uint32_t KIND_ARGUMENT_WORD = CONSTANT_MAP_BUFFER_RANGE;
const uint32_t KIND_IMMEDIATE = CONSTANT_MAP_LITERAL;
const uint32_t KIND_WORK_GROUP_VALUE = 10;
const uint32_t KIND_RANGE_REFERENCE = 11;
const uint32_t NO_INDEX = 0xFFFFFFFFu;
const uint32_t RANGE_WORK_GROUP_VALUE = 7;
const uint32_t RANGE_ARGUMENT_WORD = 8;
const uint32_t LAST_HALVED_RANGE = 2;
const uint32_t VALUES_PER_KERNEL = 20;
const uint32_t NUMBER_MASK = 0xFFFF;
const size_t PRIMARY_LISTS = 7;
enum ListOrder : size_t
{
	LIST_IMMEDIATE,
	LIST_ARGUMENT_WORDS,
	LIST_WORK_GROUP_VALUES,
	LIST_KERNEL_VALUES,
	LIST_RANGE_REFERENCES, /* primary only */
	LIST_SECOND_IMMEDIATE,
	LIST_SPECIAL,
};

/* Temporary-register limit for a work-group of `items` (0: not fixed) and
 * the program's limit; false when the group is too large to limit. */
bool TemporaryLimit(uint64_t items, uint32_t programLimit, uint32_t *limit)
{
	if (items == 0)
	{
		*limit = programLimit == 0 || programLimit > MOST_TEMPORARIES ? DEFAULT_TEMPORARIES
		                                                              : std::min(programLimit, DEFAULT_TEMPORARIES);
		return true;
	}
	if (items > LARGEST_LIMITED_GROUP)
	{
		return false;
	}
	const uint64_t rounded = (items + GROUP_GRANULE - 1) / GROUP_GRANULE * GROUP_GRANULE;
	const uint32_t cap = programLimit >= 1 && programLimit <= MOST_TEMPORARIES ? programLimit : MOST_TEMPORARIES;
	*limit = std::min<uint32_t>(cap, static_cast<uint32_t>(TEMPORARY_BUDGET / rounded) & ~1u);
	return true;
}

/* Work-items of the required work-group size, saturated past any limit
 * the rules look at. */
uint64_t WorkGroupItems(const ComputeKernelRecord &kernel)
{
	uint64_t items = 1;
	for (uint32_t size : kernel.aui32RequiredWorkGroupSize)
	{
		items *= size;
		items = std::min<uint64_t>(items, UINT32_MAX);
	}
	return items;
}

bool OneKernelPerTask(const ComputeKernelRecord &kernel, uint64_t items)
{
	const int32_t special =
		kernel.ui32HasBarrierCounter != 0 ? static_cast<int32_t>(kernel.ui32BarrierCounterPosition) : -1;
	if ((items != 0 && items % GROUP_GRANULE == 0) ||
	    (items > GROUP_GRANULE && items % GROUP_GRANULE != 0 && special != -1))
	{
		return true;
	}
	return kernel.bUsesSubgroups != 0;
}

bool HasReadWriteArgument(const ComputeKernelRecord &kernel)
{
	const auto *arguments = static_cast<const KernelArgumentRecord *>(kernel.pvEntries);
	for (uint32_t i = 0; arguments != nullptr && i < kernel.ui32EntryCount; ++i)
	{
		if (arguments[i].bUsed != 0 && arguments[i].ui32AccessQualifier == KERNEL_ARGUMENT_ACCESS_READ_WRITE)
		{
			return true;
		}
	}
	return false;
}

/* The memory-access options as the back end's buffer-access description:
 * the "slc" coherence selects kind 1, the "bypass" policy its sub-kind,
 * the persistence is the index; with no target named every access takes
 * it. */
UNIFLEX_BUFFER_ACCESS_DESC BufferAccessFromFlags(uint32_t flags)
{
	UNIFLEX_BUFFER_ACCESS_DESC access = {};
	access.uKind = (flags & OCL_MEMORY_ACCESS_SLC_COHERENCE) != 0 ? 1 : 0;
	access.uSubKind = (flags & OCL_MEMORY_ACCESS_BYPASS_POLICY) != 0 ? 1 : 0;
	access.uIndex = flags >> OCL_MEMORY_ACCESS_PERSISTENCE_SHIFT;
	const uint32_t targets =
		OCL_MEMORY_ACCESS_TARGET_ATOMIC | OCL_MEMORY_ACCESS_TARGET_LD | OCL_MEMORY_ACCESS_TARGET_ST;
	const bool all = (flags & targets) == 0;
	access.bLoad = all || (flags & OCL_MEMORY_ACCESS_TARGET_LD) != 0;
	access.bStore = all || (flags & OCL_MEMORY_ACCESS_TARGET_ST) != 0;
	access.bAtomic = all || (flags & OCL_MEMORY_ACCESS_TARGET_ATOMIC) != 0;
	return access;
}

/* What the compile request points to; it lives until the compile returns. */
struct RequestStorage
{
	std::vector<UNIFLEX_INDEXABLE_TEMP_SIZE> temporaries;
	std::vector<UNIFLEX_LOCAL_MEMORY_REGION> localMemory;
	std::vector<UNIFLEX_CONST_RANGE> staticRanges[UF_CONSTBUFFERID_COUNT];
	UNIFLEX_BUFFER_ACCESS_DESC access = {};
};

void FillRequest(const OCLProgram &program, const ComputeKernelRecord &kernel, RequestStorage &storage,
                 UNIFLEX_SA_OFFSETS &request)
{
	std::memset(&request, 0, sizeof request);
	const bool debug = (program.programFlags & OCL_PROGRAM_DEBUG_INFO) != 0 && kernel.ppsDebugEntries != nullptr;
	const uint64_t items = WorkGroupItems(kernel);
	request.uCompilerFlags = program.compilerFlags1;
	request.uCompilerFlags |= OneKernelPerTask(kernel, items) ? UF_ONEKERNELPERTASK : 0u;
	request.uCompilerFlags |= HasReadWriteArgument(kernel) ? 0u : UF_IMAGES_NO_READ_WRITE;
	request.uCompilerFlags2 = program.compilerFlags2 | (debug ? UF2_ENABLE_DEBUG_TABLES : 0u);
	request.uCompilerFlags3 = program.compilerFlags3;
	request.eShaderType = SHADER_TYPE_COMPUTE;
	request.uInRegisterConstantOffset =
		kernel.ui32AllWorkItemIdsMarker == WORK_GROUP_VALUE_COUNT ? WORK_GROUP_VALUE_COUNT : 0;
	request.uInRegisterConstantLimit = program.sharedRegLimit;

	for (uint32_t i = 0; kernel.psPrivateMemory != nullptr && i < kernel.ui32PrivateMemoryCount; ++i)
	{
		storage.temporaries.push_back(
			{kernel.psPrivateMemory[i].ui32ObjectNumber, kernel.psPrivateMemory[i].ui32SizeInWords});
	}
	for (uint32_t i = 0; kernel.psLocalMemory != nullptr && i < kernel.ui32LocalMemoryCount; ++i)
	{
		const LocalMemoryEntry &entry = kernel.psLocalMemory[i];
		storage.localMemory.push_back({entry.ui32BlockNumber, entry.ui32SizeInWords, entry.ui32OffsetInWords,
		                               entry.bDriverSized, entry.bZeroInitialised});
	}
	request.uIndexableTempArrayCount = static_cast<uint32_t>(storage.temporaries.size());
	request.psIndexableTempArraySize = storage.temporaries.empty() ? nullptr : storage.temporaries.data();
	request.uLocalMemoryCount = static_cast<uint32_t>(storage.localMemory.size());
	request.asLocalMem = storage.localMemory.empty() ? nullptr : storage.localMemory.data();
	request.uWorkGroupValueRegion = kernel.ui32WorkGroupIdBlock;
	std::copy(std::begin(kernel.aui32WorkGroupIdPositions), std::end(kernel.aui32WorkGroupIdPositions),
	          request.auWorkGroupValueOffset);

	uint32_t limit = 0;
	if (TemporaryLimit(items, program.tempRegLimit, &limit))
	{
		request.uNumAvailableTemporaries = limit;
	}
	if ((program.programFlags & OCL_PROGRAM_OPT_DISABLED) == 0)
	{
		request.uOptimisationLevel = ALL_OPTIMISATIONS;
	}
	request.uReorderWindow = REORDER_WINDOW;
	std::copy(std::begin(kernel.asBufferDescriptions), std::end(kernel.asBufferDescriptions), request.asConstBuffDesc);
	/* The writer leaves a buffer's size 0: the driver binds and sizes the
	 * kernel's buffers at dispatch. Handed on as 0, the back end would take
	 * every buffer as empty and read each argument as 0. */
	for (UNIFLEX_CONST_BUFF_DESC &description : request.asConstBuffDesc)
	{
		if (description.uSizeInDwords == 0)
		{
			description.uSizeInDwords = UF_CONST_BUFF_SIZE_UNKNOWN;
		}
	}
	/* The writer lists the words each constant object of a buffer takes; a
	 * description that declares no ranges of its own gets those, so that a
	 * run-time index into a constant array stays inside the array the back
	 * end keeps whole. */
	for (uint32_t buffer = 0; buffer < UF_CONSTBUFFERID_COUNT; ++buffer)
	{
		UNIFLEX_CONST_BUFF_DESC &description = request.asConstBuffDesc[buffer];
		const ConstantBufferRanges &listed = kernel.asConstantBufferRanges[buffer];
		if (description.uStaticRangeCount != 0 || listed.psRanges == nullptr)
		{
			continue;
		}
		for (uint32_t i = 0; i < listed.ui32RangeCount; ++i)
		{
			const ConstantRange &range = listed.psRanges[i];
			if (range.ui32End > range.ui32Start)
			{
				storage.staticRanges[buffer].push_back({range.ui32Start, range.ui32End - range.ui32Start});
			}
		}
		description.uStaticRangeCount = static_cast<uint32_t>(storage.staticRanges[buffer].size());
		description.psStaticRanges =
			storage.staticRanges[buffer].empty() ? nullptr : storage.staticRanges[buffer].data();
	}
	request.psInputDebugInfo = debug ? kernel.ppsDebugEntries : nullptr;
	if (program.memoryAccessFlags != 0)
	{
		storage.access = BufferAccessFromFlags(program.memoryAccessFlags);
		request.psBufferAccessDescs = &storage.access;
	}
}

/* The per-kernel facts the fills look values up in. */
struct KernelFacts
{
	std::vector<uint32_t> workItemValues; /* four words an element */
	std::vector<FinaliseRangeRecord> argumentRanges;
};

KernelFacts FactsOf(const ComputeKernelRecord &kernel)
{
	KernelFacts facts;
	for (uint16_t position : kernel.aui16WorkItemPositions)
	{
		if (position != 0xFFFF)
		{
			facts.workItemValues.insert(facts.workItemValues.end(), {position, 0, 0, 0});
		}
	}
	const auto *arguments = static_cast<const KernelArgumentRecord *>(kernel.pvEntries);
	for (uint32_t i = 0; arguments != nullptr && i < kernel.ui32EntryCount; ++i)
	{
		const KernelArgumentRecord &argument = arguments[i];
		FinaliseRangeRecord range = {};
		range.start = argument.ui32RegisterNumber;
		range.length = argument.ui32RegisterComponents;
		/* The first argument's register is register 0: the used byte says
		 * whether the argument has one. */
		range.valid = argument.bUsed != 0 ? 1 : 0;
		/* A pointer's words are numbered from its high word, as a parent that
		 * enqueues the kernel asks for them. */
		range.swap = argument.bIsPointer != 0 ? 1 : 0;
		range.rangeClass = static_cast<uint32_t>(argument.i32Kind);
		facts.argumentRanges.push_back(range);
	}
	return facts;
}

/* Constant buffers of an OpenCL kernel, as the writer numbers them. */
const uint32_t ARGUMENT_BUFFER = 0;         /* the kernel's arguments, word by word */
const uint32_t WORK_GROUP_VALUE_BUFFER = 1; /* the driver's values: word n is work-group value n */
/* Forms of the back end's constant-map entries. */
const uint32_t CONSTANT_MAP_BUFFER_WORD = 0; /* a word of its buffer */
const uint32_t CONSTANT_MAP_LITERAL_VALUE = 1;

/* The back end lists each in-register constant under the buffer it comes
 * from, naming the shared register it goes to; the data-source table lists
 * them by what the driver loads. An argument word is a word of the argument
 * buffer, a work-group value a word of the driver's buffer, and a literal or
 * a static constant an immediate value. Other forms (buffer addresses and
 * sizes) have no data source of these kinds and stay unfilled. */
void SortBufferMap(uint32_t buffer, const UNIFLEX_CONSTANT_BUFFER_MAP &map, std::vector<FinaliseSourceEntry> *lists,
                   size_t &count)
{
	for (uint32_t i = 0; map.psRegisterConstants != nullptr && i < map.uNumRegisterConstants; ++i)
	{
		const UNIFLEX_CONSTANT_MAP_ENTRY &record = map.psRegisterConstants[i];
		FinaliseSourceEntry entry = {record.eKind, record.uFirst, 0, record.uHalfword};
		/* The segment covers every register named, holes included. */
		count = std::max<size_t>(count, size_t(entry.position) + 1);
		if (record.eKind == CONSTANT_MAP_LITERAL_VALUE ||
		    (record.eKind == CONSTANT_MAP_BUFFER_WORD && buffer == UF_CONSTBUFFERID_STATIC_CONSTANTS))
		{
			lists[LIST_IMMEDIATE].push_back(entry);
		}
		else if (record.eKind != CONSTANT_MAP_BUFFER_WORD)
		{
			continue;
		}
		else if (buffer == ARGUMENT_BUFFER)
		{
			lists[LIST_ARGUMENT_WORDS].push_back(entry);
		}
		else if (buffer == WORK_GROUP_VALUE_BUFFER)
		{
			lists[LIST_WORK_GROUP_VALUES].push_back(entry);
		}
	}
}

/* The compiled program's data-source lists: the primary segment's from its
 * first constant table, the secondary segment's from its second. */
struct DataSourceLists
{
	std::vector<FinaliseSourceEntry> primary[PRIMARY_LISTS];
	std::vector<FinaliseSourceEntry> secondary[PRIMARY_LISTS];
	size_t primaryCount = 0;
	size_t secondaryCount = 0;
};

DataSourceLists ListsOf(const UNIFLEX_HW &compiled)
{
	DataSourceLists lists;
	for (uint32_t table = 0; compiled.psConstantTables != nullptr && table < compiled.uNumConstantTables && table < 2;
	     ++table)
	{
		std::vector<FinaliseSourceEntry> *sorted = table == 0 ? lists.primary : lists.secondary;
		size_t &count = table == 0 ? lists.primaryCount : lists.secondaryCount;
		for (uint32_t buffer = 0; buffer < UF_CONSTBUFFERID_COUNT; ++buffer)
		{
			SortBufferMap(buffer, compiled.psConstantTables[table].asBufferMap[buffer], sorted, count);
		}
	}
	return lists;
}

uint32_t FixedAndPrimaryCount(const ComputeKernelRecord &kernel)
{
	return kernel.pvSharedRegisterMap != nullptr ? kernel.ui32SharedRegisterMapCount : 0;
}

const ConstantMapDescriptor *TableOf(const ComputeKernelRecord &kernel)
{
	return static_cast<const ConstantMapDescriptor *>(kernel.pvSharedRegisterMap);
}

/* Position of the first work-group value `index` in kernel k's table. */
uint32_t FindWorkGroupValue(const OCLProgram &program, uint32_t k, uint32_t index)
{
	/* The kernel number comes from the compiled program: an unknown one
	 * names no table. */
	if (k >= program.kernelCount || program.kernels == nullptr)
	{
		return NO_INDEX;
	}
	const ComputeKernelRecord &kernel = program.kernels[k];
	const ConstantMapDescriptor *table = TableOf(kernel);
	for (uint32_t i = 0; i < FixedAndPrimaryCount(kernel); ++i)
	{
		if (table[i].kind == KIND_WORK_GROUP_VALUE && table[i].value == index)
		{
			return i;
		}
	}
	return NO_INDEX;
}

/* Position of the argument word that word number `r` of all the program's
 * argument words (kernel by kernel, argument by argument) is. */
uint32_t FindArgumentWord(const OCLProgram &program, uint32_t r)
{
	for (uint32_t k = 0; program.kernels != nullptr && k < program.kernelCount; ++k)
	{
		const ComputeKernelRecord &kernel = program.kernels[k];
		const auto *arguments = static_cast<const KernelArgumentRecord *>(kernel.pvEntries);
		for (uint32_t a = 0; arguments != nullptr && a < kernel.ui32EntryCount; ++a)
		{
			const uint32_t words = arguments[a].ui32RegisterComponents;
			if (r >= words)
			{
				r -= words;
				continue;
			}
			const ConstantMapDescriptor *table = TableOf(kernel);
			for (uint32_t i = 0; i < FixedAndPrimaryCount(kernel); ++i)
			{
				if (table[i].kind == KIND_ARGUMENT_WORD && table[i].value == a && table[i].flag == r)
				{
					return i;
				}
			}
			return NO_INDEX;
		}
	}
	return NO_INDEX;
}

void FillWorkGroupValues(const std::vector<FinaliseSourceEntry> &list,
                         llvm::MutableArrayRef<ConstantMapDescriptor> table)
{
	for (const FinaliseSourceEntry &entry : list)
	{
		if (entry.position < table.size())
		{
			table[entry.position].kind = KIND_WORK_GROUP_VALUE;
			table[entry.position].value = entry.value & NUMBER_MASK;
		}
	}
}

void FillRangeReferences(const OCLProgram &program, const ComputeKernelRecord &kernel,
                         const std::vector<FinaliseSourceEntry> &list,
                         llvm::MutableArrayRef<ConstantMapDescriptor> table)
{
	/* The kernel's ranges: all buffers' pairs, in buffer order. */
	std::vector<ConstantRange> ranges;
	for (const ConstantBufferRanges &buffer : kernel.asConstantBufferRanges)
	{
		for (uint32_t i = 0; buffer.psRanges != nullptr && i < buffer.ui32RangeCount; ++i)
		{
			ranges.push_back(buffer.psRanges[i]);
		}
	}
	for (const FinaliseSourceEntry &source : list)
	{
		if (source.position >= table.size())
		{
			continue;
		}
		ConstantMapDescriptor &entry = table[source.position];
		entry = {KIND_RANGE_REFERENCE, 0, 0, 0};
		const uint32_t v = source.value & NUMBER_MASK;
		auto found =
			std::find_if(ranges.begin(), ranges.end(),
		                 [v](const ConstantRange &range) { return v >= range.ui32Start && v < range.ui32End; });
		if (found == ranges.end())
		{
			continue;
		}
		const uint32_t j = static_cast<uint32_t>(found - ranges.begin());
		const uint32_t r = v - found->ui32Start;
		entry.flag = j; /* the sub-index */
		if (j == RANGE_WORK_GROUP_VALUE)
		{
			entry.kind = KIND_IMMEDIATE;
			entry.value = FindWorkGroupValue(program, r / VALUES_PER_KERNEL, r % VALUES_PER_KERNEL + 1);
		}
		else if (j == RANGE_ARGUMENT_WORD)
		{
			entry.kind = KIND_IMMEDIATE;
			entry.value = FindArgumentWord(program, r);
		}
		else if (j <= LAST_HALVED_RANGE)
		{
			entry.value = r / 2;
			entry.reserved = r % 2; /* the flag */
		}
		else
		{
			entry.value = r;
		}
	}
}

/* One segment's lists in their order; the secondary segment has no range
 * references. */
void FillSegment(const OCLProgram &program, uint32_t kernelIndex, const FinaliseProgramRecord &facts,
                 const std::vector<FinaliseSourceEntry> *lists, bool primary,
                 llvm::MutableArrayRef<ConstantMapDescriptor> table)
{
	const ComputeKernelRecord &kernel = program.kernels[kernelIndex];
	const llvm::ArrayRef<uint32_t> constants(
		kernel.pui32StaticConstWords, kernel.pui32StaticConstWords != nullptr ? kernel.ui32StaticConstWordCount : 0);
	std::vector<FinaliseSizeRecord> sizes;
	for (uint32_t i = 0; kernel.psLocalMemory != nullptr && i < kernel.ui32LocalMemoryCount; ++i)
	{
		const uint32_t words = kernel.psLocalMemory[i].ui32SizeInWords;
		sizes.push_back({words != KERNEL_RECORD_NO_POSITION ? words * 4 : 0,
		                 static_cast<uint8_t>(words != KERNEL_RECORD_NO_POSITION)});
	}
	auto list = [&](ListOrder order) -> const std::vector<FinaliseSourceEntry> & { return lists[order]; };
	FillLiteralDescriptors(constants, list(LIST_IMMEDIATE), table);
	FillBufferRangeDescriptors(facts.kernels[kernelIndex].ranges, list(LIST_ARGUMENT_WORDS), table);
	FillWorkGroupValues(list(LIST_WORK_GROUP_VALUES), table);
	FillRegisterDescriptors(facts, kernelIndex, list(LIST_KERNEL_VALUES), table);
	if (primary)
	{
		FillRangeReferences(program, kernel, list(LIST_RANGE_REFERENCES), table);
	}
	FillLiteralDescriptors(constants, list(LIST_SECOND_IMMEDIATE), table);
	FillDescriptorsByKind(sizes, list(LIST_SPECIAL), table);
}

/* False only when the table cannot be allocated. */
bool BuildDataSourceTable(OCLProgram &program, uint32_t kernelIndex)
{
	ComputeKernelRecord &kernel = program.kernels[kernelIndex];
	const DataSourceLists lists = ListsOf(kernel.uCompiledProgram.sHw);
	const size_t fixed = kernel.ui32AllWorkItemIdsMarker == WORK_GROUP_VALUE_COUNT ? WORK_GROUP_VALUE_COUNT : 0;
	const size_t total = fixed + lists.primaryCount + lists.secondaryCount;
	if (total == 0)
	{
		return true;
	}
	if (total > UINT32_MAX)
	{
		return false;
	}
	DataSourceAllocator allocate = g_dataSourceAllocator.load();
	auto *table =
		static_cast<ConstantMapDescriptor *>(allocate != nullptr ? allocate(total, sizeof(ConstantMapDescriptor))
	                                                             : std::calloc(total, sizeof(ConstantMapDescriptor)));
	if (table == nullptr)
	{
		return false;
	}
	kernel.pvSharedRegisterMap = table;
	kernel.ui32SharedRegisterMapCount = static_cast<uint32_t>(fixed + lists.primaryCount);
	kernel.ui32SharedRegisterMapSecondaryCount = static_cast<uint32_t>(lists.secondaryCount);
	for (size_t i = 0; i < fixed; ++i)
	{
		table[i].kind = KIND_WORK_GROUP_VALUE;
		table[i].value = WORK_GROUP_VALUE_INDICES[i];
	}

	std::vector<KernelFacts> facts;
	std::vector<FinaliseKernelRecord> records;
	for (uint32_t k = 0; k < program.kernelCount; ++k)
	{
		facts.push_back(FactsOf(program.kernels[k]));
	}
	for (const KernelFacts &fact : facts)
	{
		FinaliseKernelRecord record;
		record.registerPairs = fact.workItemValues;
		record.ranges = fact.argumentRanges;
		records.push_back(record);
	}
	FinaliseProgramRecord programFacts;
	std::memcpy(&programFacts.specialRegisterFlag, program.codegenArea + OCL_CODEGEN_AREA_GLOBAL_OFFSET_FLAG,
	            sizeof programFacts.specialRegisterFlag);
	programFacts.kernels = records;
	FillSegment(program, kernelIndex, programFacts, lists.primary, true,
	            llvm::MutableArrayRef<ConstantMapDescriptor>(table + fixed, lists.primaryCount));
	FillSegment(program, kernelIndex, programFacts, lists.secondary, false,
	            llvm::MutableArrayRef<ConstantMapDescriptor>(table + fixed + lists.primaryCount, lists.secondaryCount));
	return true;
}

} // namespace

void SetKernelBackEndForTesting(const KernelBackEnd *backEnd)
{
	g_backEnd.store(backEnd != nullptr ? backEnd : &REAL_BACK_END);
}

void SetDataSourceAllocatorForTesting(DataSourceAllocator allocator)
{
	g_dataSourceAllocator.store(allocator);
}

int FinaliseKernel(OCLProgram &program, uint32_t kernelIndex)
{
	if (program.kernels == nullptr || kernelIndex >= program.kernelCount ||
	    program.kernels[kernelIndex].psProgram == nullptr)
	{
		return OCL_RESULT_CODEGEN_FAILED;
	}
	ComputeKernelRecord &kernel = program.kernels[kernelIndex];
	const KernelBackEnd &backEnd = *g_backEnd.load();
	KernelMessageCollector messages;
	UNIFLEX_CONTEXT *context = backEnd.createContext(nullptr, KernelContextAllocate, KernelContextFree, &messages,
	                                                 KernelContextPrint, nullptr, nullptr, nullptr);
	if (context == nullptr)
	{
		return OCL_RESULT_CODEGEN_FAILED;
	}
	RequestStorage storage;
	UNIFLEX_SA_OFFSETS request;
	FillRequest(program, kernel, storage, request);
	const UNIFLEX_STATIC_CONST_MAP constants = {kernel.ui32StaticConstWordCount, kernel.pui32StaticConstMask,
	                                            kernel.pui32StaticConstWords};
	UNIFLEX_HW &compiled = kernel.uCompiledProgram.sHw;
	/* A kernel finalised before (an enqueued child its parent's build compiled, then the
	 * driver's own call) gives up its earlier program and data-source table, which the new ones
	 * would overwrite. */
	if (compiled.puMainCode != nullptr && backEnd.releaseCompiled != nullptr)
	{
		backEnd.releaseCompiled(context, &compiled);
		std::memset(&compiled, 0, sizeof compiled);
	}
	std::free(kernel.pvSharedRegisterMap);
	kernel.pvSharedRegisterMap = nullptr;
	kernel.ui32SharedRegisterMapCount = 0;
	kernel.ui32SharedRegisterMapSecondaryCount = 0;
	const uint32_t status = backEnd.compile(context, kernel.psProgram, &constants, &request, &compiled);
	/* The request lives on this frame only. */
	compiled.psSAOffsets = nullptr;
	if ((program.diagnosticFlags & DIAGNOSTICS_KEPT) != 0)
	{
		/* A kernel compiled again (a child that failed for one enqueue is
		 * tried for the next) keeps only its latest log. */
		std::free(kernel.pszKernelLog);
		kernel.pszKernelLog = strdup(messages.log.c_str());
	}
	int result = OCL_RESULT_SUCCESS;
	if (status != 0 || !BuildDataSourceTable(program, kernelIndex))
	{
		result = OCL_RESULT_CODEGEN_FAILED;
	}
	backEnd.destroyContext(context);
	return result;
}

ChildKernelCompileScope::ChildKernelCompileScope(const GlintorProgramOutput &output, const OCLProgram &program)
	: outer(t_childCompileScope), output(output), program(program)
{
	t_childCompileScope = this;
}

ChildKernelCompileScope::~ChildKernelCompileScope()
{
	t_childCompileScope = outer;
}

int CompileKernelToHw(GlintorProgramOutput &output, uint32_t index)
{
	const ChildKernelCompileScope *scope = t_childCompileScope;
	while (scope != nullptr && &scope->output != &output)
	{
		scope = scope->outer;
	}
	if (scope == nullptr || output.psRecords == nullptr || index >= output.ui32RecordCount)
	{
		return OCL_RESULT_CODEGEN_FAILED;
	}
	/* The records are still the output's while the pipeline runs: compile
	 * against a view of the program that holds them. */
	OCLProgram view = scope->program;
	view.kernels = output.psRecords;
	view.kernelCount = output.ui32RecordCount;
	return FinaliseKernel(view, index);
}
