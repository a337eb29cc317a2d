/*
 * The end of an entry function's conversion: its instruction lists become
 * the back end's linked array of input instructions, and the record the
 * drivers read is filled around it.
 *
 * A writer record becomes one input instruction per group of four
 * destination components, each operand narrowed to the register of its
 * group; loads keep one instruction whatever their width, since the back
 * end splits those itself. A record that cannot be completed (a name that
 * cannot be copied, a table whose builder is not there) takes one failure
 * path: everything hung on it is released and it stays empty, which every
 * driver already reads as a failed compile.
 */
#include "target/writer/kernel_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "target/debuginfo/debug_builder.h"
#include "target/writer/debug_entries.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/record_tables.h"

/* "SPV.RayObjects" kind whose objects form a range. */
constexpr uint64_t RAY_OBJECT_KIND_RANGE = 2;

// The slot is taken as soon as this returns: the count has already gone up and neither filling
// function lowers it again. A record that is abandoned later therefore stays in the array as a
// zeroed entry. The caller must have allocated a record at the index the count names.
ComputeKernelRecord *NextKernelRecord(const GlintorWriter &writer, GlintorProgramOutput *output)
{
	uint32_t apiKind = writer.Settings().apiKind;
	if (output == nullptr || output->psRecords == nullptr || apiKind < API_KIND_OPENCL || apiKind > API_KIND_SPIRV)
	{
		return nullptr;
	}
	return &output->psRecords[output->ui32RecordCount++];
}

char *CopyName(const char *bytes, size_t length)
{
	// The extra zeroed byte is the terminator. A name of length zero still gets an allocation
	// holding an empty string, so a null result can only mean exhausted memory.
	auto *copy = static_cast<char *>(std::calloc(length + 1, 1));
	// The length test keeps memcpy from being handed the null data pointer that an empty name may
	// carry.
	if (copy != nullptr && length != 0)
	{
		std::memcpy(copy, bytes, length);
	}
	return copy;
}

char *CopyNameOrDie(const char *bytes, size_t length)
{
	char *copy = CopyName(bytes, length);
	if (copy == nullptr)
	{
		WriterOutOfMemory();
	}
	return copy;
}

uint32_t *AllocateWordsOrDie(size_t count)
{
	return AllocateZeroedOrDie<uint32_t>(count);
}

// Repeated channels collapse into one bit, so the order and the padding of the swizzle do not
// matter. XYXY gives 1 | 2 | 1 | 2 = 3, which writes X and Y; ZZZZ gives 4.
uint8_t SwizzleToWriteMask(uint16_t swizzle)
{
	uint8_t mask = 0;
	for (uint32_t channel = 0; channel < 4; ++channel)
	{
		mask |= (uint8_t)(1u << UFREG_SWIZ_SELECT(swizzle, channel));
	}
	return mask;
}

/* Loads whose destination the back end widens itself. */
static bool IsWholeDestinationLoad(uint32_t opcode)
{
	switch (opcode)
	{
	case UFOP_LD:
	case UFOP_LDB:
	case UFOP_LDCB:
	case UFOP_LDL:
	case UFOP_LDCL:
	case UFOP_LDD:
	case UFOP_LDC:
	case UFOP_LDCLZ:
	case UFOP_LDGATHER4:
	case UFOP_LDGATHER4_C:
	case UFOP_LDGATHER4_PO:
	case UFOP_LDGATHER4_C_PO:
	case UFOP_LD2DMS:
	case UFOP_LD_MIN_LOD:
	case UFOP_LDB_MIN_LOD:
	case UFOP_LDCB_MIN_LOD:
	case UFOP_LDD_MIN_LOD:
	case UFOP_LDC_MIN_LOD:
	case UFOP_MEMLD:
	case UFOP_CSLOAD:
	case UFOP_LOCALCOPY:
	case UFOP_2DLOAD:
		return true;
	default:
		return false;
	}
}

// WriteUniflexProgram calls this twice for each record, first to size the array and then to fill
// it. The answer must depend on nothing that changes between the two passes, or the second would
// run past the allocation.
uint32_t ExpansionCount(const UniflexInstructionRecord &record)
{
	if (record.dest == nullptr || IsWholeDestinationLoad(record.opcode))
	{
		return 1;
	}
	// Rounds up to registers of four components: 4 gives 1, 5 gives 2 and 9 gives 3. The clamp
	// below turns a destination of zero components into one instruction, so the record is not
	// dropped.
	uint32_t groups = (record.dest->componentCount + 3) / 4;
	return std::min(std::max(groups, 1u), 255u);
}

// A descriptor without components has to be caught here, because GroupSwizzle treats zero as one
// remaining channel and would replace the stored swizzle by its first channel repeated.
bool RegisterKeepsSwizzle(const UniflexRegisterDesc &desc)
{
	return desc.regType == UFREG_TYPE_LABEL || desc.regType == UFREG_TYPE_PSOUTPUT || desc.regType == 31 ||
	       desc.componentCount == 0;
}

/* The swizzle of the components of one register of a wider operand: the
 * channels from the start channel on, clamped at W, narrowed to those that
 * remain in this register. */
static uint16_t GroupSwizzle(const UniflexRegisterDesc &desc, uint32_t registerOffset)
{
	// Only the first channel of the descriptor's swizzle is read; the others are taken to follow
	// it in order.
	uint32_t start = UFREG_SWIZ_SELECT(desc.swizzle, 0);
	// Signed 64-bit arithmetic lets the difference go below zero for a register past the operand's
	// components. The next line then turns it into one channel, where an unsigned difference would
	// wrap and select four.
	int64_t remaining = (int64_t)desc.componentCount - 4 * (int64_t)registerOffset;
	uint32_t count = (uint32_t)std::min<int64_t>(std::max<int64_t>(remaining, 1), 4);
	uint32_t channels[4];
	for (uint32_t i = 0; i < 4; ++i)
	{
		channels[i] = std::min(start + i, (uint32_t)UFREG_SWIZ_W);
	}
	// Slots beyond the count repeat channels already picked, so no unused channel is named.
	// Starting at X, two channels give XYXY and three give XYZX. For a destination,
	// SwizzleToWriteMask then yields exactly the channels left: six components leave two in the
	// second register, hence mask 3.
	static const uint32_t picks[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 0}, {0, 1, 2, 3}};
	const uint32_t *pick = picks[count - 1];
	return UF_SWIZZLE(channels[pick[0]], channels[pick[1]], channels[pick[2]], channels[pick[3]]);
}

// A descriptor of one component keeps its own register for each group, so a scalar source is
// repeated across a wide destination, while a wider one moves on one register per group. Six
// components from register 10 starting at X become register 10 with XYZW for group 0 and register
// 11 with XYXY for group 1.
void MakeOperandFromRegisterDesc(const UniflexRegisterDesc &desc, uint32_t group, UNIFLEX_REGISTER &operand)
{
	uint32_t number = desc.regNumber;
	if (desc.componentCount > 1)
	{
		uint32_t last = desc.regNumber + desc.componentCount - 1;
		number = std::min(desc.regNumber + group, last);
	}
	operand.uNum = number;
	operand.eType = (UFREG_TYPE)desc.regType;
	operand.eFormat = (UF_REGFORMAT)desc.format;
	// The register offset is taken from the number just chosen, so the swizzle describes the
	// register the operand really names.
	operand.u.uSwiz = RegisterKeepsSwizzle(desc) ? desc.swizzle : GroupSwizzle(desc, number - desc.regNumber);
	// Modifiers start at zero here, so callers must add theirs after this call.
	operand.byMod = 0;
	if (desc.indexRegister != nullptr)
	{
		operand.eRelativeIndex = UFREG_RELATIVEINDEX_REGISTER;
		operand.eIndexRegType = desc.indexRegister->regType;
		operand.uIndexRegNum = desc.indexRegister->regNumber;
		// An index is a single value, so one channel of the index register is enough. The index
		// does not depend on the group: the groups of an indexed operand share it and differ in
		// the register number.
		operand.byIndexRegChan = (uint8_t)UFREG_SWIZ_SELECT(desc.indexRegister->swizzle, 0);
	}
	else
	{
		operand.eRelativeIndex = UFREG_RELATIVEINDEX_NONE;
	}
	operand.uArrayTag = desc.arrayTag;
	operand.uIndexStride = desc.indexStride;
}

static void ConvertDestination(const UniflexRegisterDesc &desc, uint32_t group, const UniflexInstructionRecord &record,
                               UNIFLEX_REGISTER &operand)
{
	// The operand is built as if it were a source, because the narrowed swizzle is what the write
	// mask is derived from. It is saved and cleared before the mask is written, so that no swizzle
	// bits remain beside the mask.
	MakeOperandFromRegisterDesc(desc, group, operand);
	uint16_t swizzle = operand.u.uSwiz;
	operand.u.uSwiz = 0;
	operand.u.byMask = SwizzleToWriteMask(swizzle);
	operand.byMod = (uint8_t)(operand.byMod | record.destModifier);
}

// One group of a record becomes one instruction. The group count comes from the first destination
// alone; the second destination and the sources are narrowed with the same group number, which
// keeps their components in step. The target instruction must start out zeroed, since absent
// operands are not written.
static void ConvertRecord(const UniflexInstructionRecord &record, uint32_t group, UNIFLEX_INPUT_INST &inst)
{
	inst.eOpCode = (UFOP)record.opcode;
	if (record.dest != nullptr)
	{
		ConvertDestination(*record.dest, group, record, inst.sDest);
		inst.sDest.bPrecise = record.destFlag;
	}
	if (record.dest2 != nullptr)
	{
		ConvertDestination(*record.dest2, group, record, inst.sDest2);
	}
	// The sources below this count are dereferenced without a test, so a record must not have a
	// null source among them.
	uint32_t sourceCount = record.SourceCount();
	for (uint32_t i = 0; i < sourceCount; ++i)
	{
		MakeOperandFromRegisterDesc(*record.sources[i], group, inst.asSrc[i]);
	}
	// These modifiers come after the source loop because MakeOperandFromRegisterDesc resets the
	// modifier byte of each operand it fills.
	if (record.negateSource0 != 0)
	{
		inst.asSrc[0].byMod |= UFREG_SOURCE_NEGATE;
	}
	if (record.source0Bit20 != 0)
	{
		inst.asSrc[0].byMod |= UF_SOURCE0_BIT20;
	}
	inst.uPredicate = record.predicate;
	inst.uFlags = record.flags;
	inst.uFlags2 = record.sampleFlags;
	inst.uSrcLine = record.line;
}

/* The entry function's list opens with the label of the function being
 * converted. */
static bool IsEntryList(const UniflexInstructionList &list)
{
	const auto &records = list.Records();
	return !records.empty() && records.front()->opcode == UFOP_LABEL && records.front()->sources[0] != nullptr &&
	       records.front()->sources[0]->regNumber == LABEL_CURRENT_FUNCTION;
}

// Two passes: the first counts the instructions, the second converts them into one zeroed block.
// The block belongs to the record afterwards and is released with a single free, so the
// instructions must not be freed one by one. The lists stay separate while converting and are
// joined into one chain at the end.
void WriteUniflexProgram(GlintorWriter &writer, UNIFLEX_INPUT_INST **program, uint32_t *returnPosition)
{
	const auto &lists = writer.InstructionLists();
	size_t total = 0;
	for (const auto &list : lists)
	{
		for (const auto &record : list->Records())
		{
			total += ExpansionCount(*record);
		}
	}
	*program = nullptr;
	if (lists.empty() || total == 0)
	{
		return;
	}
	/* One spare per list for the closing UFOP_RET. */
	UNIFLEX_INPUT_INST *insts = AllocateZeroedOrDie<UNIFLEX_INPUT_INST>(lists.size() + total);
	bool keepScopes = writer.debugBuilder != nullptr;
	if (keepScopes)
	{
		// Scopes are kept in an array parallel to the instructions, with the same index. The
		// entries start as null pairs, and a return added below keeps that pair because no record
		// stands behind it.
		writer.instructionScopes.assign(lists.size() + total, {nullptr, nullptr});
	}
	size_t next = 0;
	for (const auto &list : lists)
	{
		size_t first = next;
		list->returnPosition = -1;
		for (const auto &record : list->Records())
		{
			uint32_t groups = ExpansionCount(*record);
			for (uint32_t group = 0; group < groups; ++group)
			{
				if (keepScopes)
				{
					// Each instruction of an expanded record gets the same scope, so the index
					// must be read before ConvertRecord's argument advances it.
					writer.instructionScopes[next] = {record->scope, record->inlinedAt};
				}
				ConvertRecord(*record, group, insts[next++]);
			}
			if (record->opcode == UFOP_RET)
			{
				// The position counts from one within the list, since next has already moved past
				// the return. A single return as the third instruction gives 3. A second return
				// changes the value to -2, which further returns leave as it is; -1 means the
				// list's records held none.
				list->returnPosition = list->returnPosition == -1 ? (int32_t)(next - first) : -2;
			}
		}
		// The test for an empty list comes first, because otherwise the instruction before it
		// would belong to the previous list or lie before the array. A list that already ends in a
		// return leaves its spare slot unused.
		if (next == first || insts[next - 1].eOpCode != UFOP_RET)
		{
			insts[next++].eOpCode = UFOP_RET;
		}
		// The stored position is relative to its own list; adding the list's first index makes it
		// relative to the whole program. If the fifth instruction of a list starting at index 10
		// is its one return, the result is 15.
		if (returnPosition != nullptr && IsEntryList(*list))
		{
			*returnPosition = (uint32_t)(list->returnPosition + (int64_t)first);
		}
	}
	if (keepScopes)
	{
		// Drops the entries of spare slots that were not used, so the scope count matches the
		// instruction count.
		writer.instructionScopes.resize(next);
	}
	// The links are set only once all lists are in place, so they run across list borders: the
	// closing return of one function points to the first instruction of the next.
	for (size_t i = 0; i < next; ++i)
	{
		insts[i].psNext = i + 1 < next ? &insts[i + 1] : nullptr;
		insts[i].psPrev = i > 0 ? &insts[i - 1] : nullptr;
	}
	*program = insts;
}

/* Copies a name into a record field; false when the copy failed. */
static bool CopyNameInto(char *&field, llvm::StringRef name)
{
	field = CopyName(name.data(), name.size());
	return field != nullptr;
}

// The second copy is skipped when the first fails. A name copied before a failure stays in the
// record, where AbandonRecord finds and frees it.
static bool CopyFunctionNames(ComputeKernelRecord &record, const llvm::Function &function)
{
	llvm::StringRef base = GetDemangledBaseName(function.getName(), false);
	return CopyNameInto(record.pszBaseName, base) && CopyNameInto(record.pszName, function.getName());
}

/* The C name of a hinted element type, empty for widths OpenCL lacks. */
static const char *VectorHintElementName(llvm::Type *element, bool isSigned)
{
	if (element->isHalfTy())
	{
		return "half";
	}
	if (element->isFloatTy())
	{
		return "float";
	}
	if (element->isDoubleTy())
	{
		return "double";
	}
	if (!element->isIntegerTy())
	{
		return nullptr;
	}
	switch (element->getIntegerBitWidth())
	{
	case 8:
		return isSigned ? "char" : "uchar";
	case 16:
		return isSigned ? "short" : "ushort";
	case 32:
		return isSigned ? "int" : "uint";
	case 64:
		return isSigned ? "long" : "ulong";
	default:
		return nullptr;
	}
}

// The text is left untouched when the hint is missing, malformed or of a type without a C name. A
// vector of four floats gives "float4", and a plain 32-bit integer with a nonzero flag gives
// "int". A flag that is not a constant integer counts as unsigned.
static void WriteVectorTypeHint(const llvm::Function &kernel, char (&text)[KERNEL_RECORD_VECTOR_TYPE_HINT_BYTES])
{
	const llvm::MDNode *hint = kernel.getMetadata("vec_type_hint");
	if (hint == nullptr || hint->getNumOperands() < 2)
	{
		return;
	}
	auto *typed = llvm::dyn_cast<llvm::ValueAsMetadata>(hint->getOperand(0));
	auto *flag = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(hint->getOperand(1));
	if (typed == nullptr)
	{
		return;
	}
	llvm::Type *type = typed->getType();
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	const char *name =
		VectorHintElementName(vector != nullptr ? vector->getElementType() : type, flag != nullptr && !flag->isZero());
	if (name == nullptr)
	{
		return;
	}
	if (vector != nullptr)
	{
		// The buffer is passed as a reference to an array, so sizeof is its full size and longer
		// text would be cut with its terminator intact.
		std::snprintf(text, sizeof text, "%s%u", name, vector->getNumElements());
	}
	else
	{
		std::snprintf(text, sizeof text, "%s", name);
	}
}

// The hint is taken whole or not at all: one missing or non-constant operand resets the sizes
// already read, so a driver does not see a partial size such as 8, 8, 0.
static void ReadWorkGroupSizeHint(const llvm::Function &kernel, uint32_t (&size)[3])
{
	const llvm::MDNode *hint = kernel.getMetadata("work_group_size_hint");
	if (hint == nullptr)
	{
		return;
	}
	for (unsigned i = 0; i < 3; ++i)
	{
		auto *value = i < hint->getNumOperands()
		                  ? llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(hint->getOperand(i))
		                  : nullptr;
		if (value == nullptr)
		{
			size[0] = size[1] = size[2] = 0;
			return;
		}
		size[i] = (uint32_t)value->getZExtValue();
	}
}

/* "uses_*" metadata names, in bit order of KERNEL_USES_*. */
static const char *const USES_FLAG_NAMES[] = {
	"uses_local_id",    "uses_global_id",     "uses_work_id",  "uses_local_size",
	"uses_global_size", "uses_global_offset", "uses_work_dim", "uses_linear_id",
};

static uint8_t ReadUsesFlags(const llvm::Function &kernel)
{
	uint8_t flags = 0;
	for (uint32_t bit = 0; bit < 8; ++bit)
	{
		// The presence of the metadata sets the bit; its operands are not read. The order of the
		// name table is therefore part of the record's format.
		if (kernel.hasMetadata(USES_FLAG_NAMES[bit]))
		{
			flags |= (uint8_t)(1u << bit);
		}
	}
	return flags;
}

/* The record's debug list, once the record is complete. */
static void ExportDebugInformation(GlintorWriter &writer, const llvm::Function &function, ComputeKernelRecord &record)
{
	// An export for a record about to be abandoned would be wasted work, hence the check that
	// emission is still possible.
	if (writer.debugBuilder != nullptr && writer.CanEmit())
	{
		writer.debugBuilder->ExportKernelDebugInfo(function, record);
	}
}

/* The record could not be completed: it stays empty. */
static void AbandonRecord(GlintorWriter &writer, ComputeKernelRecord &record)
{
	// No context is passed, so the compiled program would not be cleaned up here; at this stage
	// only the input program and the tables exist. Clearing the emit flag makes the failure
	// visible to the rest of the conversion.
	ReleaseKernelRecordContents(nullptr, &record, writer.Settings().apiKind == API_KIND_OPENCL);
	writer.ClearEmitFlag();
}

// The builders report failure through the writer's emit flag, not through a result, so the steps
// run on and the flag is tested once at the end. Names and format strings use the allocators that
// end the process, which is why no step here returns early after the record is taken.
void FillKernelRecord(GlintorWriter &writer, llvm::Module &module, GlintorProgramOutput *output)
{
	ComputeKernelRecord *record = NextKernelRecord(writer, output);
	llvm::Function *kernel = writer.CurrentFunction();
	if (record == nullptr || kernel == nullptr)
	{
		return;
	}
	WriteUniflexProgram(writer, &record->psProgram, nullptr);
	llvm::StringRef base = GetDemangledBaseName(kernel->getName(), false);
	record->pszBaseName = CopyNameOrDie(base.data(), base.size());
	record->pszName = CopyNameOrDie(kernel->getName().data(), kernel->getName().size());
	TakeKernelArguments(writer, *record);
	record->bWritesMemory = writer.writesMemory ? 1 : 0;
	record->bUsesSubgroups = writer.usesSubgroups ? 1 : 0;
	uint32_t x = 0, y = 0, z = 0;
	if (GetReqdWorkGroupSize(*kernel, x, y, z))
	{
		record->aui32RequiredWorkGroupSize[0] = x;
		record->aui32RequiredWorkGroupSize[1] = y;
		record->aui32RequiredWorkGroupSize[2] = z;
	}
	record->bIsEnqueuedKernel = writer.Api() != nullptr && writer.Api()->EnqueuedKernels.count(kernel) != 0;
	WriteVectorTypeHint(*kernel, record->uHintOrReturn.acVectorTypeHint);
	ReadWorkGroupSizeHint(*kernel, record->aui32WorkGroupSizeHint);
	record->ui8UsesFlags = ReadUsesFlags(*kernel);
	// This can only turn the flag on. It must follow the assignment from the writer above, which
	// would otherwise overwrite it.
	if (kernel->hasMetadata("uses_subgroup_functions"))
	{
		record->bUsesSubgroups = 1;
	}
	BuildPrivateMemoryTable(writer, *record);
	BuildLocalMemoryTable(writer, *record);
	BuildWorkItemPositions(writer, *record);
	BuildStaticConstants(writer, *record);
	BuildSamplerTable(writer, *record);
	record->bCoefficientUpdate = writer.Settings().coefficientUpdate ? 1 : 0;
	const auto &formats = writer.FormatStrings();
	if (!formats.empty())
	{
		char **strings = AllocateZeroedOrDie<char *>(formats.size());
		for (const auto &entry : formats)
		{
			// Format strings are numbered from one while the array starts at zero, and the map's
			// own order need not follow the numbers. The numbers must run from 1 to the map's size
			// without gaps: a larger one would write past the array, and a gap would leave a null
			// string.
			strings[entry.second - 1] = CopyNameOrDie(entry.first.data(), entry.first.size());
		}
		record->uRegistersOrFormats.ppszFormatStrings = strings;
		record->uMaskOrFormatCount.ui32FormatStringCount = (uint32_t)formats.size();
	}
	ExportDebugInformation(writer, *kernel, *record);
	if (!writer.CanEmit())
	{
		AbandonRecord(writer, *record);
	}
	(void)module;
}

/* The operands of "SPV.RayObjects": (kind, first object, count) each. */
static void FillRayObjects(llvm::Module &module, ComputeKernelRecord &record)
{
	const llvm::NamedMDNode *objects = module.getNamedMetadata("SPV.RayObjects");
	if (objects == nullptr)
	{
		return;
	}
	struct Triple
	{
		uint64_t kind, first, count;
	};
	std::vector<Triple> triples;
	uint64_t objectCount = 0;
	uint32_t rangeCount = 0;
	for (const llvm::MDNode *operand : objects->operands())
	{
		Triple t = {0, 0, 0};
		uint64_t *fields[3] = {&t.kind, &t.first, &t.count};
		for (unsigned i = 0; i < 3 && i < operand->getNumOperands(); ++i)
		{
			if (auto *value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(operand->getOperand(i)))
			{
				*fields[i] = value->getZExtValue();
			}
		}
		// A range without objects is treated like an ordinary entry: one object and no range. The
		// same condition is repeated in the filling loop and must match, since the two tables are
		// sized from these counts.
		bool range = t.kind == RAY_OBJECT_KIND_RANGE && t.count != 0;
		objectCount += range ? t.count : 1;
		rangeCount += range ? 1 : 0;
		triples.push_back(t);
	}
	if (objectCount > UINT32_MAX)
	{
		/* Not a table any driver could take. */
		return;
	}
	record.ui32RayObjectCount = (uint32_t)objectCount;
	record.ui32RayRangeCount = rangeCount;
	// Metadata without operands still gives a non-null object table with a count of zero, while
	// the range table stays null when there are no ranges.
	record.psRayObjects = AllocateZeroedOrDie<RayObjectEntry>(objectCount);
	record.psRayRanges = rangeCount != 0 ? AllocateZeroedOrDie<RayRange>(rangeCount) : nullptr;
	uint32_t object = 0, range = 0;
	for (const Triple &t : triples)
	{
		if (t.kind == RAY_OBJECT_KIND_RANGE && t.count != 0)
		{
			for (uint64_t i = 0; i < t.count; ++i)
			{
				// A range is spread into one entry per object and also recorded as a half-open
				// interval. First 5 and count 3 give objects 5, 6 and 7 with size 0, and the range
				// 5 to 8, where 8 is not included.
				record.psRayObjects[object++] = {(uint32_t)(t.first + i), 0, (uint32_t)t.kind};
			}
			record.psRayRanges[range++] = {(uint32_t)t.first, (uint32_t)(t.first + t.count)};
			continue;
		}
		// The count of an entry that is not a range is rounded up to units of four: 10 becomes 3.
		uint32_t size = t.kind == RAY_OBJECT_KIND_RANGE ? 0 : (uint32_t)((t.count + 3) / 4);
		record.psRayObjects[object++] = {(uint32_t)t.first, size, (uint32_t)t.kind};
	}
}

/* Shader register count, word count and mask from the reserved registers
 * of array tag 0. */
static void FillShaderRegisters(GlintorWriter &writer, ComputeKernelRecord &record)
{
	std::vector<const UniflexRegisterDesc *> reserved;
	for (const UniflexRegisterDesc *desc : writer.ReservedRegisters())
	{
		if (desc->arrayTag == 0)
		{
			reserved.push_back(desc);
		}
	}
	if (reserved.empty())
	{
		return;
	}
	// The total is taken from the last reserved register, so the list has to be in ascending
	// order. Register 2 starting at Y with two components gives 2 * 4 + 1 + 2 = 11.
	const UniflexRegisterDesc *last = reserved.back();
	uint64_t count =
		(uint64_t)last->regNumber * 4 + UFREG_SWIZ_SELECT(last->swizzle, 0) + (uint64_t)last->componentCount;
	// The limit leaves room for the rounding to mask words and for the 32-bit count field. The sum
	// is formed in 64 bits, so it cannot wrap before this test.
	if (count > UINT32_MAX - 31)
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t words = (uint32_t)((count + 31) / 32);
	record.uRegistersOrFormats.sShaderRegisters.ui32Count = (uint32_t)count;
	record.uRegistersOrFormats.sShaderRegisters.ui32WordCount = words;
	uint32_t *mask = AllocateWordsOrDie(words);
	for (const UniflexRegisterDesc *desc : reserved)
	{
		uint64_t firstBit = (uint64_t)desc->regNumber * 4 + UFREG_SWIZ_SELECT(desc->swizzle, 0);
		// Each bit stands for one component, register number times four plus channel. The second
		// bound keeps a descriptor that reaches beyond the last one from writing past the mask.
		for (uint64_t bit = firstBit; bit < firstBit + desc->componentCount && bit < count; ++bit)
		{
			mask[bit / 32] |= 1u << (bit % 32);
		}
	}
	record.uMaskOrFormatCount.pui32ShaderRegisterMask = mask;
}

// Unlike an OpenCL record, a shader's record keeps its return position and register counts in
// fields that the other road uses for the type hint and the format strings. The two filling
// functions must therefore not be mixed on one record.
void FillProgramInformation(GlintorWriter &writer, llvm::Module &module, GlintorProgramOutput *output)
{
	ComputeKernelRecord *record = NextKernelRecord(writer, output);
	llvm::Function *shader = writer.CurrentFunction();
	if (record == nullptr || shader == nullptr)
	{
		return;
	}
	BuildPrivateMemoryTable(writer, *record);
	BuildShaderResources(writer, *record);
	uint32_t returnPosition = 0;
	WriteUniflexProgram(writer, &record->psProgram, &returnPosition);
	record->uHintOrReturn.sShader.ui32ReturnPosition = returnPosition;
	// A failed name copy abandons the record at once instead of ending the process; what the
	// earlier steps hung on it is released there.
	if (!CopyFunctionNames(*record, *shader))
	{
		AbandonRecord(writer, *record);
		return;
	}
	BuildStaticConstants(writer, *record);
	BuildSamplerTable(writer, *record);
	FillRayObjects(module, *record);
	BuildLocalMemoryTable(writer, *record);
	BuildWorkItemPositions(writer, *record);
	FillShaderRegisters(writer, *record);
	ExportDebugInformation(writer, *shader, *record);
	if (!writer.CanEmit())
	{
		AbandonRecord(writer, *record);
	}
}

/* The fields whose meaning differs between the roads. */
static void ReleaseRoadFields(ComputeKernelRecord *record, bool openCL)
{
	// The road decides how the shared fields are read, so passing the wrong one would free a
	// register count as if it were a pointer. The entry array itself is freed by the caller, after
	// the names inside it.
	if (!openCL)
	{
		auto *resources = static_cast<ShaderResourceRecord *>(record->pvEntries);
		for (uint32_t i = 0; resources != nullptr && i < record->ui32EntryCount; ++i)
		{
			std::free(resources[i].pszName);
		}
		std::free(record->uMaskOrFormatCount.pui32ShaderRegisterMask);
		return;
	}
	auto *arguments = static_cast<KernelArgumentRecord *>(record->pvEntries);
	for (uint32_t i = 0; arguments != nullptr && i < record->ui32EntryCount; ++i)
	{
		std::free(arguments[i].pszTypeName);
		std::free(arguments[i].pszArgumentName);
	}
	char **strings = record->uRegistersOrFormats.ppszFormatStrings;
	for (uint32_t i = 0; strings != nullptr && i < record->uMaskOrFormatCount.ui32FormatStringCount; ++i)
	{
		std::free(strings[i]);
	}
	std::free(strings);
	for (uint32_t i = 0; record->psConstantData != nullptr && i < record->ui32ConstantDataCount; ++i)
	{
		std::free(record->psConstantData[i].pvData);
	}
	std::free(record->psConstantData);
	std::free(record->pvSharedRegisterMap);
	std::free(record->pszKernelLog);
}

void ReleaseKernelRecordContents(UNIFLEX_CONTEXT *context, ComputeKernelRecord *record, bool openCL)
{
	std::free(record->psProgram);
	std::free(record->pui32StaticConstMask);
	std::free(record->psPrivateMemory);
	UNIFLEX_HW &hw = record->uCompiledProgram.sHw;
	/* The back end sets the main code when it fills the program. */
	if (hw.puMainCode != nullptr && context != nullptr)
	{
		QTSCleanupUniflexHw(context, &hw);
	}
	ReleaseRoadFields(record, openCL);
	// Only the first non-null range pointer is freed. The constant buffers' ranges share one
	// block, so freeing the later pointers as well would release memory inside it.
	for (const ConstantBufferRanges &ranges : record->asConstantBufferRanges)
	{
		if (ranges.psRanges != nullptr)
		{
			std::free(ranges.psRanges);
			break;
		}
	}
	std::free(record->pvEntries);
	std::free(record->pszBaseName);
	std::free(record->pszName);
	std::free(record->pui32StaticConstWords);
	std::free(record->pui32SamplerValues);
	std::free(record->psLocalMemory);
	std::free(record->psRayObjects);
	std::free(record->psRayRanges);
	if (record->ppsDebugEntries != nullptr)
	{
		FreeUniflexDebugEntries(*record->ppsDebugEntries);
		std::free(record->ppsDebugEntries);
	}
	// Zeroing leaves null pointers and zero counts, so releasing the same record again does
	// nothing.
	std::memset(static_cast<void *>(record), 0, sizeof *record);
}

extern "C" GLINTOR_EXPORT void GLSLFreeComputeKernel(UNIFLEX_CONTEXT *psContext, ComputeKernelRecord *psRecord)
{
	if (psRecord == nullptr)
	{
		return;
	}
	// The contents go first because the pointers to free are stored in the record. This entry
	// point releases on the shader road, so it must not be given an OpenCL record.
	ReleaseKernelRecordContents(psContext, psRecord, false);
	std::free(psRecord);
}

void ReleaseProgramOutput(GlintorProgramOutput &output, bool openCL)
{
	if (!openCL)
	{
		GLSLFreeComputeKernel(nullptr, output.psRecords);
		// The export has freed the record, so the pointer is cleared to make the loop and the free
		// below do nothing. On the OpenCL road the records are one array and are freed together
		// after their contents.
		output.psRecords = nullptr;
	}
	for (uint32_t i = 0; output.psRecords != nullptr && i < output.ui32RecordCount; ++i)
	{
		ReleaseKernelRecordContents(nullptr, &output.psRecords[i], openCL);
	}
	std::free(output.psRecords);
	for (uint32_t i = 0; i < output.ui32ProgramGlobalCount; ++i)
	{
		std::free(output.psProgramGlobals[i].pszName);
	}
	std::free(output.psProgramGlobals);
	std::free(output.pui8InitialData);
	std::free(output.pui32Relocations);
	output = {};
}
