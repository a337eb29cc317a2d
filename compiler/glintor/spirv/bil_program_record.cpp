/*
 * The end of a SPIR-V compile: the translated module runs through the
 * shared shader pipeline on a qlu64 target machine, whose last pass, the
 * Uniflex writer, fills a compute-kernel record; the program record the
 * driver hands back is then filled from that record and from the module.
 *
 * Everything the program record points to comes either from the writer
 * (malloc: the buffers BILDestroy frees) or from the caller's allocation
 * callback (what the caller frees); nothing in it points into the writer's
 * record, which is released here whatever happens.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include <llvm/IR/Module.h>
#include <llvm/InitializePasses.h>
#include <llvm/PassRegistry.h>

#include "bil_compile_driver.h"
#include "bil_constants.h"
#include "bil_function.h"
#include "bil_local_client.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"
#include "compute_kernel_record.h"
#include "passes/compile_failure.h"
#include "passes/pipeline.h"
#include "target/qlu_target_machine.h"
#include "translate/bil_translator.h"

/* Widens buffer n's [first, last) register range to take in [first, last). */
void ExtendBufferRange(BILProgram *program, uint32_t buffer, uint32_t first, uint32_t last)
{
	// bufferRanges is indexed by buffer number, so the number is checked before the first access.
	// Both range passes, for uniform buffers and for images, come through here and share this
	// check.
	if (buffer >= UF_CONSTBUFFERID_COUNT)
	{
		BILAbort("a constant buffer past the program record's descriptors");
	}
	uint32_t *pair = program->bufferRanges[buffer];
	// SetBuffer leaves a pair at {0, 0}, so for the buffers it prepared the lower end stays 0 and
	// only the upper end moves: widening {0, 0} by [20, 24) gives {0, 24}, not {20, 24}.
	pair[0] = std::min(pair[0], first);
	pair[1] = std::max(pair[1], last);
}

namespace
{

/* The argument-block option word's stage bits that move vertex and
 * tessellation-evaluation outputs to the geometry-side layout. */
constexpr uint32_t BILStageBitsAfterVertex = 0xE;
// stagePresentMask has one bit per SPIR-V execution model. Geometry is model 3, hence bit 3; 0xE
// above is bits 1 to 3, the two tessellation stages and geometry.
constexpr uint32_t BILStageBitGeometry = 0x8;

/* Flag words of the back end's compile parameters that this path sets. */
enum BILCompilerFlag : uint32_t
{
	// Set for a fragment shader that has no demote instruction; the other stages leave it clear.
	BILFlagNoDemote = 0x40,
	BILFlagStaticConstants = 0x8,
	// Set for GLSL and ESSL sources and for every execution model except Kernel, so only a kernel
	// from another source language goes without it.
	BILFlagShaderModel = 0x4,
	BILFlagVertexNextStage = 0x200,
	BILFlagBufferRangeChecks = 0x400,
	BILFlagAlwaysA = 0x1000,
	BILFlagSpirv = 0x2000,
	BILFlagLargeWorkgroup = 0x10000,
	BILFlagLastPreRaster = 0x100000,
	BILFlagOpenCL = 0x200000,
	BILFlagAlwaysB = 0x40000000,
};
// These bits belong to uCompilerFlags2, a word of its own, and their values overlap the first set:
// 0x10000 is the source-text flag here and the large-workgroup flag there. A constant must be
// or-ed into its own word.
enum BILCompilerFlag2 : uint32_t
{
	BILFlag2VertexNextStage = 0x2,
	BILFlag2Always = 0x10,
	BILFlag2FloatControls = 0x80,
	BILFlag2SourceText = 0x10000,
	BILFlag2Vertex = 0x80000,
	BILFlag2EarlyFragmentTests = 0x8000000,
};

/* Constant buffers the record describes beside 0..15. */
constexpr uint32_t BILBufferDriverConstants = 18;
constexpr uint32_t BILBufferPushConstants = 21;
constexpr uint32_t BILBufferShared = 27;
constexpr uint32_t BILBufferDescriptorTable = 28;
// First and last are both included: buffers 31 to 39 get a descriptor, nine in all.
constexpr uint32_t BILBufferSetFirst = 31;
constexpr uint32_t BILBufferSetLast = 39;
constexpr uint32_t BILUniformBufferCount = 16;

/* The writer's resource entry that takes no buffer range. */
constexpr uint32_t BILResourceNoRange = 18;
/* The fragment epilogue's label. */
constexpr uint32_t BILEpilogueLabel = 0xFFFFFFFEu;
// A return position with this value means that there is no place to call the epilogue from. The
// epilogue is then appended without a call and is reached by running off the end of the program.
constexpr uint32_t BILNoEpiloguePosition = 0xFFFFFFFFu;
/* The tessellation record: the patch's control-point count, the six
 * factor positions, 32, and three sizes in words. */
constexpr size_t BILTessellationRecordBytes = 44;

/* The constants every fragment program finds in its first static slots. */
constexpr uint32_t BILFragmentStaticConstants[] = {
	0x00000000, /* 0.0 */
	0x3F800000, /* 1.0 */
	0x3F000000, /* 0.5 */
	0x3E800000, /* 0.25 */
	0x3D25AEE6, /* 0.04045 */
	0x41800000, /* 16.0 */
	0x41400000, /* 12.0 */
	0x40400000, /* 3.0 */
	0x3E99999A, /* 0.3 */
	0x3F170A3D, /* 0.59 */
	0x3DE147AE, /* 0.11 */
	0xDEADBEEF,
};
// Twelve entries. The flag word that FillProgram writes for them, 0xFFF, has one bit per entry, so
// the table and that mask have to change together.
constexpr uint32_t BILFragmentStaticConstantCount =
	sizeof(BILFragmentStaticConstants) / sizeof(BILFragmentStaticConstants[0]);

void DefaultPipelineRunner(QluTargetMachine &target, llvm::Module &module, uint32_t flags)
{
	RunShaderPassPipeline(target, module, flags, {}, true, false);
}

// A plain process-wide pointer with no lock around it: it has to be set through
// BILSetPipelineRunner before compiles start on other threads.
BILPipelineRunner g_pipelineRunner = DefaultPipelineRunner;

void RegisterOnce()
{
	RegisterQluTargets();
	static std::once_flag once;
	// LLVM's pass registry is shared by the whole process, and compiles may start on several
	// threads; the once flag lets one of them register the analyses while the others wait for it
	// to finish.
	std::call_once(once, [] { llvm::initializeAnalysis(*llvm::PassRegistry::getPassRegistry()); });
}

bool HasMode(const BILModule *module, uint32_t mode)
{
	return module->EntryPointExecutionMode(mode) != nullptr;
}

// Gives the mode's first operand, or the fallback both when the entry point lacks the mode and
// when the mode carries no operand. A geometry shader without Invocations thus counts as one
// invocation.
uint32_t ModeLiteral(const BILModule *module, uint32_t mode, uint32_t missing)
{
	const BILOperandList *operands = module->EntryPointExecutionMode(mode);
	return operands != nullptr && !operands->empty() ? (*operands)[0].IntegerValue() : missing;
}

bool HasAnyMode(const BILModule *module, std::initializer_list<uint32_t> modes)
{
	return std::any_of(modes.begin(), modes.end(), [module](uint32_t mode) { return HasMode(module, mode); });
}

bool HasOpcode(const BILModule *module, uint32_t opcode)
{
	return !module->InstructionsWithOpcode(opcode).empty();
}

/* What an allocation from the caller gives, or a rejection. */
void *Allocate(BILLocalClient *client, size_t size)
{
	void *memory = client->allocate(client->userValue, size);
	// A null from the callback ends in a rejection here, so callers write to the block at once
	// without a test of their own.
	if (memory == nullptr)
	{
		BILAbort("the allocation callback gave no memory for the program record");
	}
	return memory;
}

// Maps an execution model to the record's own numbering, which differs from SPIR-V's. GLCompute
// and Kernel share 3, the value FillProgram later tests to recognise compute work. A model not
// listed rejects the compile.
uint32_t ShaderTypeOf(uint32_t model)
{
	switch (model)
	{
	case BILModelFragment:
		return 0;
	case BILModelVertex:
		return 1;
	case BILModelGeometry:
		return 2;
	case BILModelGLCompute:
	case BILModelKernel:
		return 3;
	case BILModelTessellationControl:
		return 4;
	case BILModelTessellationEvaluation:
		return 5;
	case BILModelRayGenerationKHR:
		return 8;
	case BILModelClosestHitKHR:
		return 9;
	case BILModelMissKHR:
		return 10;
	case BILModelCallableKHR:
		return 11;
	case BILModelIntersectionKHR:
		return 12;
	case BILModelAnyHitKHR:
		return 13;
	default:
		BILAbort("the execution model has no shader type of the program record");
	}
}

// Puts a descriptor and its register range into a known starting state. It overwrites the static
// ranges, the flag address and the access word, so it must run before DescribeListedRanges and
// FillBufferRanges, which fill those in.
void SetBuffer(BILProgram *program, uint32_t buffer, uint32_t first, const uint8_t *flags)
{
	UNIFLEX_CONST_BUFF_DESC &desc = program->saOffsets.asConstBuffDesc[buffer];
	desc.uGenericAccess = first;
	// The size stays unknown for most buffers; FillProgram replaces it for push constants, the
	// shared buffer and the descriptor table once their register ranges are final.
	desc.uSizeInDwords = UF_CONST_BUFF_SIZE_UNKNOWN;
	desc.uStaticRangeCount = 0;
	desc.psStaticRanges = nullptr;
	/* The driver reads the flag bytes' address from the descriptor's
	 * buffer-value word. */
	desc.uBufferValue = reinterpret_cast<uintptr_t>(flags);
	program->bufferRanges[buffer][0] = 0;
	program->bufferRanges[buffer][1] = 0;
}

/* The writer's [first, last) word ranges of the objects of one buffer, as
 * the descriptor's {start, count} ranges in blocks from the caller, with one
 * flag byte each when there is more than one. */
void DescribeListedRanges(BILLocalClient *client, const ConstantBufferRanges &listed, UNIFLEX_CONST_BUFF_DESC &desc)
{
	// With nothing listed the descriptor keeps what SetBuffer gave it, including the address of
	// the shared flag byte.
	if (listed.ui32RangeCount == 0 || listed.psRanges == nullptr)
	{
		return;
	}
	const uint32_t count = listed.ui32RangeCount;
	auto *ranges =
		static_cast<UNIFLEX_CONST_RANGE *>(Allocate(client, sizeof(UNIFLEX_CONST_RANGE) * static_cast<size_t>(count)));
	for (uint32_t i = 0; i < count; i++)
	{
		const ConstantRange &range = listed.psRanges[i];
		// The writer's end is exclusive: [4, 10) becomes {4, 6}. An end at or below the start
		// gives a count of 0, where the unsigned subtraction would wrap to a huge count.
		ranges[i] = {range.ui32Start, range.ui32End > range.ui32Start ? range.ui32End - range.ui32Start : 0};
	}
	desc.uStaticRangeCount = count;
	desc.psStaticRanges = ranges;
	// A single range can go on using the flag byte that SetBuffer pointed to. Several ranges need
	// an array with one byte each, so the address is replaced.
	if (count > 1)
	{
		auto *ones = static_cast<uint8_t *>(Allocate(client, count));
		std::memset(ones, 1, count);
		desc.uBufferValue = reinterpret_cast<uintptr_t>(ones);
	}
}

// Walks the list once for both its length and its tail. An empty list gives 0 and a null tail,
// which AddFragmentEpilogue has to handle when it appends.
uint32_t CountInstructions(const UNIFLEX_INPUT_INST *first, UNIFLEX_INPUT_INST **last)
{
	uint32_t count = 0;
	*last = nullptr;
	for (const UNIFLEX_INPUT_INST *instruction = first; instruction != nullptr; instruction = instruction->psNext)
	{
		*last = const_cast<UNIFLEX_INPUT_INST *>(instruction);
		count++;
	}
	return count;
}

/* Step 1: what the program takes over from the writer's record. */
void MoveWriterOutput(BILLocalClient *client, BILProgram *program, ComputeKernelRecord &record)
{
	UNIFLEX_SA_OFFSETS &offsets = program->saOffsets;
	program->program = record.psProgram;
	// Each pointer taken over is cleared in the writer's record. WriterRecordOwner frees whatever
	// is still there when the compile ends, so a pointer left behind would be freed while the
	// program still uses it.
	record.psProgram = nullptr;
	UNIFLEX_INPUT_INST *last;
	// This is the length of the writer's own program. AddFragmentEpilogue later adds its
	// instructions to instructionCount.
	program->instructionCount = CountInstructions(program->program, &last);
	program->instructionCountAgain = program->instructionCount;
	/* The writer's private-memory and local-memory entries have the back
	 * end's indexable-temporary and local-memory layouts. */
	static_assert(sizeof(PrivateMemoryEntry) == sizeof(UNIFLEX_INDEXABLE_TEMP_SIZE), "indexable temporaries");
	// The casts below reinterpret whole arrays, so an entry size that differs would misplace every
	// element after the first. The sizes are compared here; the order of the fields has to be kept
	// equal by hand.
	static_assert(sizeof(LocalMemoryEntry) == sizeof(UNIFLEX_LOCAL_MEMORY_REGION), "local memory");
	offsets.uIndexableTempArrayCount = record.ui32PrivateMemoryCount;
	offsets.psIndexableTempArraySize = reinterpret_cast<UNIFLEX_INDEXABLE_TEMP_SIZE *>(record.psPrivateMemory);
	record.psPrivateMemory = nullptr;
	record.ui32PrivateMemoryCount = 0;
	offsets.uLocalMemoryCount = record.ui32LocalMemoryCount;
	offsets.asLocalMem = reinterpret_cast<UNIFLEX_LOCAL_MEMORY_REGION *>(record.psLocalMemory);
	record.psLocalMemory = nullptr;
	record.ui32LocalMemoryCount = 0;
	offsets.uWorkGroupValueRegion = record.ui32WorkGroupIdBlock;
	// The length is that of the destination, so the writer's position array must be at least as
	// large.
	std::memcpy(offsets.auWorkGroupValueOffset, record.aui32WorkGroupIdPositions,
	            sizeof(offsets.auWorkGroupValueOffset));
	offsets.psInputDebugInfo = record.ppsDebugEntries;
	record.ppsDebugEntries = nullptr;
	// The attached record exists only for programs with ray objects. The block itself comes from
	// the caller's callback, while the arrays hung on it remain the writer's allocations.
	if (record.ui32RayObjectCount != 0)
	{
		auto *attached = static_cast<BILAttachedRecord *>(Allocate(client, sizeof(BILAttachedRecord)));
		// The ranges are optional, and the zeroed block leaves countB at 0 and arrayB null when
		// the writer produced none.
		std::memset(attached, 0, sizeof(*attached));
		attached->countA = record.ui32RayObjectCount;
		attached->arrayA = record.psRayObjects;
		if (record.ui32RayRangeCount != 0)
		{
			attached->countB = record.ui32RayRangeCount;
			attached->arrayB = record.psRayRanges;
			record.psRayRanges = nullptr;
			record.ui32RayRangeCount = 0;
		}
		record.psRayObjects = nullptr;
		record.ui32RayObjectCount = 0;
		program->attached = attached;
	}
}

/* Step 2: one result entry per resource of the writer's record. */
void BuildResultEntries(BILLocalClient *client, BILToLLVMTranslator &translator, const ComputeKernelRecord &record)
{
	const auto *resources = static_cast<const ShaderResourceRecord *>(record.pvEntries);
	client->results.clear();
	client->results.reserve(record.ui32EntryCount);
	for (uint32_t i = 0; resources != nullptr && i < record.ui32EntryCount; i++)
	{
		const ShaderResourceRecord &entry = resources[i];
		BILVariable *variable = nullptr;
		if (entry.pszName != nullptr)
		{
			// Entries are tied back to module variables by name. One with no name, or with a name
			// the translator does not know, keeps a null variable and the class BILResourceNone,
			// which the range passes skip.
			auto found = translator.variablesByName.find(entry.pszName);
			variable = found != translator.variablesByName.end() ? found->second : nullptr;
		}
		const uint32_t kind = variable != nullptr ? variable->ResourceClass() : uint32_t{BILResourceNone};
		// Memory buffers are placed by register number, other kinds by their first component;
		// later code reads the chosen value as firstRegister.
		uint32_t first =
			entry.ui32RegisterType == UFREG_TYPE_MEMORY_BUFFER ? entry.ui32RegisterNumber : entry.ui32FirstComponent;
		// The address of the writer's entry is stored, not a copy, so it holds only while the
		// writer's record lives. BILFinishCompile clears it before that record goes.
		client->results.push_back({kind, &entry, variable, entry.ui32RegisterType, first, entry.ui32ArrayTag});
	}
}

/* Whether a block (or the struct of an array of blocks) leaves more than
 * 16 bytes of gaps between its members, counted against where each member
 * would sit at its own alignment: such a buffer is read through the
 * generic path rather than loaded into registers. */
bool HasWideGaps(const BILType *type)
{
	// Arrays of arrays are peeled down to their element, so the test looks at the struct whatever
	// the nesting. Anything that does not end in a struct counts as having no gaps.
	while (type != nullptr && type->kind == BILKindArrayType)
	{
		type = type->SubType(0);
	}
	if (type == nullptr || type->kind != BILKindStructType)
	{
		return false;
	}
	uint64_t end = 0;
	uint64_t gap = 0;
	for (uint32_t member = 0; member < type->SubTypeCount(); member++)
	{
		// An alignment of 0 is raised to 1, as the next line divides by it.
		uint64_t alignment = std::max(type->MemberAlignment(member), 1u);
		// Rounds the running end up to the member's alignment: an end of 12 with alignment 16
		// gives (12 + 15) / 16 * 16 = 16.
		uint64_t aligned = (end + alignment - 1) / alignment * alignment;
		uint64_t offset = type->MemberOffset(member);
		gap += offset > aligned ? offset - aligned : 0;
		if (gap > 16)
		{
			return true;
		}
		// The running end advances from the aligned place, not from the declared offset. Take
		// sizes 4, 16, 4, alignments 4, 16, 4 and offsets 0, 32, 48: the second member would sit
		// at 16 and adds 16, the third would sit at 32 and adds 16 more, so the total of 32 passes
		// the limit.
		end = aligned + type->MemberSize(member);
	}
	return false;
}

/* The register ranges of the buffers the program reads; the buffer
 * ranges of split uniform-block arrays go into `arrays`. The gap test
 * applies where the buffer's registers are the program's own: not in the
 * tessellation and geometry stages, nor in a vertex shader that one of
 * them follows. */
bool FillBufferRanges(BILLocalClient *client, BILProgram *program, BILRangeList &arrays)
{
	uint32_t model = client->module->ExecutionModel();
	uint32_t stages = client->args->stagePresentMask;
	// The vertex case looks at the tessellation-control and geometry bits of the stage mask, so
	// the same vertex shader can get a different answer depending on the stages it is compiled
	// with.
	bool structTest =
		model != BILModelTessellationControl && model != BILModelTessellationEvaluation && model != BILModelGeometry &&
		!(model == BILModelVertex && (stages & (1u << BILModelTessellationControl | 1u << BILModelGeometry)) != 0);
	for (const BILLocalClient::ResultEntry &result : client->results)
	{
		const auto *entry = static_cast<const ShaderResourceRecord *>(result.information);
		if (result.flags != BILResourceBuffer || entry->ui32ArrayTag2 == BILResourceNoRange)
		{
			continue;
		}
		// Components times elements, with an array length of 0 counted as one element: 4
		// components and length 3 give 12 registers, length 0 gives 4.
		uint32_t count = entry->ui32ComponentsPerElement * std::max(entry->ui32ArrayLength, 1u);
		bool handled = false;
		// The client gets the first chance at each entry. A false answer for a known variable
		// fails the whole fill; handled set to true means the entry needs no range here.
		if (result.variable == nullptr ||
		    !client->AssignBuiltInInputSlot(result.variable, result.registerKind, result.firstRegister, count,
		                                    result.rangeIndex, &handled))
		{
			if (result.variable != nullptr)
			{
				return false;
			}
		}
		if (handled)
		{
			continue;
		}
		uint32_t length = result.variable != nullptr ? result.variable->arrayLength : 0;
		uint32_t element = result.variable != nullptr ? result.variable->elementIndex : 0;
		// The subtraction below is unsigned, so an element index above the buffer number would
		// wrap to a huge first buffer. It is rejected first.
		if (entry->ui32ArrayTag < element)
		{
			BILAbort("a buffer element below its array's first buffer");
		}
		// The entry names the buffer of one element; stepping back by the element index finds the
		// array's start. Buffer 5 holding element 2 of a 4-element array gives first 3, and the
		// array covers buffers 3 to 6.
		uint32_t first = entry->ui32ArrayTag - element;
		if (length > 0)
		{
			// Elements of one array can arrive as separate entries, but the array may be listed
			// only once. The test is for half-open ranges: [3, 7) overlaps another [3, 7), while
			// [7, 9) merely touches it and is added.
			bool overlaps = false;
			for (const auto &range : arrays.ranges)
			{
				overlaps = overlaps || (range.first < first + length && first < range.second);
			}
			if (!overlaps)
			{
				arrays.Append(first, first + length);
			}
		}
		bool generic = structTest && result.variable != nullptr && HasWideGaps(result.variable->PointeeType());
		// What is read through one element widens the range of every buffer of the array. A
		// variable that is not a split array has length 0 and covers just its own buffer.
		for (uint32_t buffer = first; buffer < first + std::max(length, 1u); buffer++)
		{
			ExtendBufferRange(program, buffer, result.firstRegister, result.firstRegister + count);
			if (generic)
			{
				// Raises the access word that SetBuffer initialised. It is never lowered here, so
				// one entry with wide gaps decides for the buffer.
				program->saOffsets.asConstBuffDesc[buffer].uGenericAccess = 1;
			}
		}
	}
	return true;
}

/* Step 11: the register ranges of images and samplers. */
void FillImageRanges(BILLocalClient *client, BILProgram *program)
{
	for (const BILLocalClient::ResultEntry &result : client->results)
	{
		if (result.flags != BILResourceSampler && result.flags != BILResourceImage &&
		    result.flags != BILResourceSampledImage)
		{
			continue;
		}
		const auto *entry = static_cast<const ShaderResourceRecord *>(result.information);
		uint32_t count = entry->ui32ComponentsPerElement;
		// The array length counts only when the translator's image flag is set; otherwise the
		// range covers a single element.
		if (client->TranslatorImageFlag())
		{
			count *= std::max(entry->ui32ArrayLength, 1u);
		}
		// The range always begins at register 0 and ends after the entry's last component: 4
		// components from component 8 widen the buffer's range by [0, 12).
		ExtendBufferRange(program, entry->ui32ArrayTag, 0, count + entry->ui32FirstComponent);
	}
}

void FillGeometry(const BILModule *module, BILProgram *program)
{
	program->geometryInvocations = ModeLiteral(module, BILModeInvocations, 1);
	const BILOperandList *outputVertices = module->EntryPointExecutionMode(BILModeOutputVertices);
	// OutputVertices has no default, unlike Invocations above: a missing mode or a missing operand
	// rejects the compile.
	if (outputVertices == nullptr || outputVertices->empty())
	{
		BILAbort("a geometry shader without OutputVertices");
	}
	program->geometryOutputVertices = (*outputVertices)[0].IntegerValue();
	if (HasMode(module, BILModeOutputPoints))
	{
		program->geometryOutputPrimitive = 1;
	}
	else if (HasMode(module, BILModeOutputLineStrip))
	{
		program->geometryOutputPrimitive = 2;
	}
	else if (HasMode(module, BILModeOutputTriangleStrip))
	{
		program->geometryOutputPrimitive = 3;
	}
	else
	{
		BILAbort("a geometry shader without an output primitive");
	}
	// The second number is the count of vertices in one input primitive, for instance 3 for a
	// triangle and 6 for a triangle with adjacency.
	static const std::pair<uint32_t, uint32_t> inputs[] = {
		{BILModeInputPoints, 1},
		{BILModeInputLines, 2},
		{BILModeInputLinesAdjacency, 4},
		{BILModeTriangles, 3},
		{BILModeInputTrianglesAdjacency, 6},
	};
	for (const auto &input : inputs)
	{
		// The first listed mode that the module has wins. This relies on FillProgram having set
		// the field to 0 before the call, as 0 also means that nothing was found.
		if (program->geometryInputPrimitive == 0 && HasMode(module, input.first))
		{
			program->geometryInputPrimitive = input.second;
		}
	}
	if (program->geometryInputPrimitive == 0)
	{
		BILAbort("a geometry shader without an input primitive");
	}
	program->geometryInputWords = module->perVertexInputBytes / 4;
	uint8_t *streams = program->saOffsets.abStreamEnabled;
	for (uint32_t opcode : {BILOpEmitStreamVertex, BILOpEndStreamPrimitive})
	{
		for (const BILInstruction *instruction : module->InstructionsWithOpcode(opcode))
		{
			const BILNode *stream = instruction->OperandNode(0);
			// The stream must be an integer constant. A missing or computed operand is given the
			// first invalid number, so the range check below rejects it along with constants that
			// are too large.
			uint64_t s = stream != nullptr && stream->kind == BILKindIntConstant
			                 ? static_cast<const BILIntConstant *>(stream)->bits
			                 : UF_GS_MAX_STREAM_COUNT;
			if (s >= UF_GS_MAX_STREAM_COUNT)
			{
				BILAbort("a vertex stream past the fourth");
			}
			streams[s] = 1;
			program->saOffsets.uRastStream = 0;
		}
	}
	for (uint32_t s = 1; s < UF_GS_MAX_STREAM_COUNT; s++)
	{
		// Stream 0 has no mask of this kind, so stream s uses entry s - 1. A stream that is
		// emitted to but has no outputs recorded gets bit 0, so that its mask is not empty.
		uint32_t *mask = program->saOffsets.auStreamUsedOutputMask[s - 1];
		if (streams[s] != 0 && std::all_of(mask, mask + 8, [](uint32_t word) { return word == 0; }))
		{
			mask[0] = 1;
		}
	}
}

void FillTessellation(BILLocalClient *client, const BILModule *module, BILProgram *program, uint32_t model)
{
	// A missing mode leaves the field as FillProgram set it: primitive 3, vertex order 2 and
	// spacing 3, all outside the values assigned below, so an undeclared property can be told from
	// a declared one.
	program->tessOutputVertices = ModeLiteral(module, BILModeOutputVertices, 0);
	if (HasMode(module, BILModeSpacingEqual))
	{
		program->tessSpacing = 0;
	}
	else if (HasMode(module, BILModeSpacingFractionalEven))
	{
		program->tessSpacing = 1;
	}
	else if (HasMode(module, BILModeSpacingFractionalOdd))
	{
		program->tessSpacing = 2;
	}
	if (HasMode(module, BILModeVertexOrderCw))
	{
		program->tessVertexOrder = 0;
	}
	else if (HasMode(module, BILModeVertexOrderCcw))
	{
		program->tessVertexOrder = 1;
	}
	if (HasMode(module, BILModeTriangles))
	{
		program->tessPrimitive = 1;
	}
	else if (HasMode(module, BILModeQuads))
	{
		program->tessPrimitive = 0;
	}
	else if (HasMode(module, BILModeIsolines))
	{
		program->tessPrimitive = 2;
	}
	if (HasMode(module, BILModePointMode))
	{
		program->tessPointMode = 1;
		// Point mode is reported twice, in the program and in the caller's compile arguments.
		client->args->reserved856[5] = 1;
	}
	if (model == BILModelTessellationControl)
	{
		program->tessControlInputWords = module->perVertexInputBytes / 4;
	}
}

void FillTessellationRecord(BILLocalClient *client, const BILModule *module, BILProgram *program, uint32_t model)
{
	// 44 bytes are eleven words, indexes 0 to 10, and every one of them is written below; the
	// block is not cleared first.
	auto *words = static_cast<uint32_t *>(Allocate(client, BILTessellationRecordBytes));
	uint32_t patchVertices;
	// The control-point count lies in the first four bytes of a byte array, so it is copied out
	// rather than read through a cast pointer. Byte 4 tells whether it was given; without it the
	// count is 2.
	std::memcpy(&patchVertices, client->args->reserved856, sizeof(patchVertices));
	words[0] = client->args->reserved856[4] != 0 ? patchVertices : 2;
	for (uint32_t i = 0; i < 6; i++)
	{
		words[1 + i] = i;
	}
	words[7] = 32;
	// Rounds up to whole words, so 13 bytes take 4 words.
	auto inWords = [](uint32_t bytes) { return (bytes + 3) / 4; };
	if (model == BILModelTessellationControl)
	{
		words[8] = inWords(module->perVertexInputBytes);
		words[9] = inWords(module->perVertexOutputBytes);
	}
	else
	{
		// An evaluation shader has no size for word 8 and marks it with all ones. Its per-vertex
		// input goes into word 9, where a control shader puts its per-vertex output.
		words[8] = 0xFFFFFFFFu;
		words[9] = inWords(module->perVertexInputBytes);
	}
	words[10] = inWords(module->patchConstantBytes);
	program->saOffsets.psTessDesc = reinterpret_cast<const UNIFLEX_TESS_DESC *>(words);
}

/* Step 26: the fragment program's epilogue, reached by a call at the
 * writer's return position and ending the program. */
void AddFragmentEpilogue(BILLocalClient *client, BILProgram *program, uint32_t position)
{
	UNIFLEX_INPUT_INST *last;
	uint32_t count = CountInstructions(program->program, &last);
	// When the writer's return is the last instruction there is nothing to jump over: it becomes a
	// NOP in place, and no instruction is allocated or added. An empty program has no last
	// instruction and goes on to the checks below.
	if (position == count && last != nullptr)
	{
		last->eOpCode = UFOP_NOP;
		return;
	}
	bool call = position != BILNoEpiloguePosition;
	// Positions count from 1, so 0 names no instruction, and a position beyond the length would
	// send the walk below past the end of the list.
	if (call && (position == 0 || position > count))
	{
		BILAbort("the writer's epilogue position is outside its program");
	}
	// With a call the block holds CALL, LABEL and NOP, otherwise only LABEL and NOP. They share
	// one allocation from the caller, so they cannot be freed one by one.
	uint32_t added = call ? 3 : 2;
	auto *block = static_cast<UNIFLEX_INPUT_INST *>(Allocate(client, added * sizeof(UNIFLEX_INPUT_INST)));
	for (uint32_t i = 0; i < added; i++)
	{
		// Every instruction is initialised before its fields are set, as the allocation callback
		// is not known to clear memory.
		QTSUniFlexInitInst(nullptr, &block[i]);
	}
	UNIFLEX_INPUT_INST *label = &block[call ? 1 : 0];
	UNIFLEX_INPUT_INST *nop = label + 1;
	// Inserts an instruction after another and repairs the links on both sides. With a null
	// predecessor it becomes the new head, which is how the label enters an empty program.
	auto link = [&program](UNIFLEX_INPUT_INST *after, UNIFLEX_INPUT_INST *instruction)
	{
		instruction->psPrev = after;
		instruction->psNext = after != nullptr ? after->psNext : program->program;
		if (instruction->psNext != nullptr)
		{
			instruction->psNext->psPrev = instruction;
		}
		if (after != nullptr)
		{
			after->psNext = instruction;
		}
		else
		{
			program->program = instruction;
		}
	};
	if (call)
	{
		UNIFLEX_INPUT_INST *at = program->program;
		// Starts at 1 because the head is position 1. For position 2 in a program of 5, one step
		// reaches the second instruction, the call becomes the third, and the label and NOP follow
		// the old end, for 8 in all.
		for (uint32_t i = 1; i < position; i++)
		{
			at = at->psNext;
		}
		UNIFLEX_INPUT_INST *callInstruction = &block[0];
		callInstruction->eOpCode = UFOP_CALL;
		callInstruction->asSrc[0].eType = UFREG_TYPE_LABEL;
		callInstruction->asSrc[0].uNum = BILEpilogueLabel;
		link(at, callInstruction);
		if (at == last)
		{
			last = callInstruction;
		}
	}
	label->eOpCode = UFOP_LABEL;
	label->asSrc[0].eType = UFREG_TYPE_LABEL;
	label->asSrc[0].uNum = BILEpilogueLabel;
	nop->eOpCode = UFOP_NOP;
	// The label has to go in before the NOP, which is linked behind it. Running into the label
	// from above and calling it therefore lead to the same ending.
	link(last, label);
	link(label, nop);
	program->instructionCount += added;
}

/* The back end gives a vertex input that the program reads at a computed index a register array
 * only inside an input range of the compile parameters: the interface's input ranges that such a
 * read falls in. A range ends where the vertex inputs end: the padding of an array's last element
 * holds nothing the program reads. */
void FillIndexedInputRanges(BILLocalClient *client, BILProgram *program)
{
	// Each mask word has 32 bits, one for each input scalar, so the array's size gives the number
	// of scalars a vertex shader can take.
	const uint32_t inputScalars = static_cast<uint32_t>(32 * std::size(program->saOffsets.auUsedInputMask));
	BILRangeList indexed;
	for (const UNIFLEX_INPUT_INST *instruction = program->program; instruction != nullptr;
	     instruction = instruction->psNext)
	{
		for (const UNIFLEX_REGISTER &source : instruction->asSrc)
		{
			// Only inputs addressed through an index register matter; a directly addressed input
			// needs no range.
			if (source.eType != UFREG_TYPE_VSINPUT || source.eRelativeIndex == UFREG_RELATIVEINDEX_NONE)
			{
				continue;
			}
			const uint32_t scalar = 4 * source.uNum;
			for (uint32_t r = 0; r < program->inputRanges.count && program->inputRanges.pairs != nullptr; r++)
			{
				const uint32_t first = program->inputRanges.pairs[2 * r];
				const uint32_t end = std::min(program->inputRanges.pairs[2 * r + 1], inputScalars);
				// The read is known by its register, four scalars wide, while a range may begin
				// inside one. Rounding the start down keeps that case: for [6, 14) the first
				// register is 1, scalar 4, and 6 / 4 * 4 = 4 admits it.
				if (first / 4 * 4 <= scalar && scalar < end)
				{
					// Add takes a start and a length, unlike Append in FillBufferRanges, which
					// takes a start and an end.
					indexed.Add(first, end - first);
				}
			}
		}
	}
	program->saOffsets.uInputRangeCount = static_cast<uint32_t>(indexed.ranges.size());
	program->saOffsets.psInputRanges =
		reinterpret_cast<const UNIFLEX_RANGE *>(indexed.Write(client->allocate, client->userValue));
}

bool HasAnyOpcode(const BILModule *module, std::initializer_list<uint32_t> opcodes)
{
	return std::any_of(opcodes.begin(), opcodes.end(), [module](uint32_t opcode) { return HasOpcode(module, opcode); });
}

bool WritesImageOfDim(const BILModule *module, std::initializer_list<uint32_t> dims)
{
	for (const BILInstruction *write : module->InstructionsWithOpcode(BILOpImageWrite))
	{
		// Operand 0 of an image write is the image itself, and its type carries the dimension.
		const BILType *image = write->OperandNode(0)->GetType();
		if (image != nullptr && image->kind == BILKindImageType &&
		    std::count(dims.begin(), dims.end(), static_cast<const BILImageType *>(image)->dim) != 0)
		{
			return true;
		}
	}
	return false;
}

bool HasBuiltInVariable(const BILModule *module, int32_t builtIn)
{
	return module->FindBuiltInVariable(builtIn) != nullptr;
}

/* Steps 3 to 25 of filling the record, after the writer's record has been
 * taken over. */
bool FillProgram(BILLocalClient *client, BILToLLVMTranslator &translator, BILProgram *program,
                 ComputeKernelRecord &record)
{
	BILModule *module = client->module;
	const uint32_t model = module->ExecutionModel();
	UNIFLEX_SA_OFFSETS &offsets = program->saOffsets;
	// Done before anything is allocated, so an execution model without a shader type is rejected
	// first.
	const uint32_t shaderType = ShaderTypeOf(model);

	program->outcome = 1;
	// The descriptors keep the addresses of these two bytes, so the block must live as long as the
	// program. Byte 0 serves the uniform and shared buffers, byte 1 the push-constant, driver and
	// set buffers.
	auto *flagBytes = static_cast<uint8_t *>(Allocate(client, 2));
	flagBytes[0] = flagBytes[1] = 1;
	/* The first words of buffers 0..15 are the stage's uniform-buffer
	 * bases, which the binding layout assigns in the uniform-block passes:
	 * 0 until they do. */
	for (uint32_t n = 0; n < BILUniformBufferCount; n++)
	{
		SetBuffer(program, n, 0, flagBytes);
	}
	SetBuffer(program, BILBufferShared, 0, flagBytes);
	// The descriptor table alone starts with its access word at 1 and without a flag byte.
	SetBuffer(program, BILBufferDescriptorTable, 1, nullptr);
	SetBuffer(program, BILBufferPushConstants, 0, flagBytes + 1);
	SetBuffer(program, BILBufferDriverConstants, 0, flagBytes + 1);
	for (uint32_t n = BILBufferSetFirst; n <= BILBufferSetLast; n++)
	{
		SetBuffer(program, n, 0, flagBytes + 1);
	}

	offsets.uCompilerFlags |= BILFlagStaticConstants;
	program->staticConstants.uCount = record.ui32StaticConstWordCount;
	program->staticConstants.puConstStaticFlags = record.pui32StaticConstMask;
	program->staticConstants.puConstStaticValues = record.pui32StaticConstWords;
	program->staticConstantCount = record.ui32StaticConstWordCount;
	// The arrays now belong to the program. The record's pointers and count are cleared so that
	// its release leaves them alone.
	record.pui32StaticConstMask = nullptr;
	record.pui32StaticConstWords = nullptr;
	record.ui32StaticConstWordCount = 0;

	// Must follow the SetBuffer calls above, which would reset the range count and pointer again.
	DescribeListedRanges(client, record.asConstantBufferRanges[BILBufferDriverConstants],
	                     offsets.asConstBuffDesc[BILBufferDriverConstants]);
	/* A uniform buffer the writer lists objects of gets them as its ranges:
	 * the back end keeps a declared range whole, so that a run-time index
	 * into a uniform array stays inside it, and refuses the index otherwise. */
	for (uint32_t n = 0; n < BILUniformBufferCount; n++)
	{
		DescribeListedRanges(client, record.asConstantBufferRanges[n], offsets.asConstBuffDesc[n]);
	}

	// The table overwrites the first twelve slots, so it is copied only when the writer reserved
	// at least that many and both arrays exist. A smaller pool is left as the writer filled it.
	if (model == BILModelFragment && program->staticConstants.uCount >= BILFragmentStaticConstantCount &&
	    program->staticConstants.puConstStaticValues != nullptr &&
	    program->staticConstants.puConstStaticFlags != nullptr)
	{
		auto *values = const_cast<uint32_t *>(program->staticConstants.puConstStaticValues);
		std::memcpy(values, BILFragmentStaticConstants, sizeof(BILFragmentStaticConstants));
		const_cast<uint32_t *>(program->staticConstants.puConstStaticFlags)[0] = 0xFFF;
	}

	BILRangeList arrays;
	if (!FillBufferRanges(client, program, arrays))
	{
		return false;
	}
	offsets.uConstRangeCount = static_cast<uint32_t>(arrays.ranges.size());
	offsets.psConstRanges = reinterpret_cast<const UNIFLEX_RANGE *>(arrays.Write(client->allocate, client->userValue));
	if (!client->RecordInterface())
	{
		return false;
	}
	FillImageRanges(client, program);
	if (model == BILModelVertex)
	{
		FillIndexedInputRanges(client, program);
	}

	std::array<uint32_t, 3> size = module->WorkgroupSize();
	std::copy(size.begin(), size.end(), program->workgroupSize);
	// Cleared for every stage, so a program that is not a geometry shader reports zeros, and
	// FillGeometry can use 0 to mean that no input primitive was found yet.
	program->geometryInputPrimitive = program->geometryOutputPrimitive = 0;
	program->geometryOutputVertices = program->geometryInvocations = program->geometryInputWords = 0;
	if (model == BILModelGeometry)
	{
		FillGeometry(module, program);
	}
	program->tessOutputVertices = 0;
	program->tessPointMode = 0;
	program->tessPrimitive = 3;
	program->tessVertexOrder = 2;
	program->tessSpacing = 3;
	if (model == BILModelTessellationControl || model == BILModelTessellationEvaluation)
	{
		FillTessellation(client, module, program, model);
	}
	for (uint32_t buffer : {BILBufferPushConstants, BILBufferShared, BILBufferDescriptorTable})
	{
		// Has to wait until both the buffer and the image ranges are in, as either can raise the
		// upper end. A range of [0, 24) gives a size of 24.
		offsets.asConstBuffDesc[buffer].uSizeInDwords = program->bufferRanges[buffer][1];
	}

	const char *fileName = module->sourceFile != nullptr ? module->sourceFile->text.c_str() : "";
	size_t fileNameLength = std::strlen(fileName);
	// The name is copied with its terminator into the caller's memory, so it outlives the module.
	// A module without a source file gives an allocated empty string, not a null pointer.
	program->sourceFileName = static_cast<char *>(Allocate(client, fileNameLength + 1));
	std::memcpy(program->sourceFileName, fileName, fileNameLength + 1);

	offsets.eShaderType = shaderType;
	// SPIR-V numbers the vertex to fragment models 0 to 4, so the comparison picks the classic
	// graphics stages; compute, kernel and ray-tracing models get the larger limit.
	offsets.uInRegisterConstantLimit = model <= BILModelFragment ? 704 : 2048;
	offsets.uNumAvailableTemporaries = 254;
	offsets.eMSAAMode = 1;
	offsets.uMSAAFactor = 1;
	offsets.uCompilerFlags |= BILFlagSpirv;
	if (module->sourceLanguage == BILSourceLanguageESSL || module->sourceLanguage == BILSourceLanguageGLSL)
	{
		offsets.uCompilerFlags |= BILFlagShaderModel;
	}
	else if (module->sourceLanguage == BILSourceLanguageOpenCL_C ||
	         module->sourceLanguage == BILSourceLanguageOpenCL_CPP)
	{
		offsets.uCompilerFlags |= BILFlagOpenCL;
	}
	if (model != BILModelKernel)
	{
		offsets.uCompilerFlags |= BILFlagShaderModel;
	}
	const uint32_t stages = client->args->stagePresentMask;
	switch (model)
	{
	case BILModelVertex:
		if ((stages & BILStageBitsAfterVertex) != 0)
		{
			offsets.uCompilerFlags |= BILFlagVertexNextStage;
			offsets.uCompilerFlags2 |= BILFlag2VertexNextStage;
		}
		else
		{
			offsets.uCompilerFlags |= BILFlagLastPreRaster;
		}
		offsets.uCompilerFlags2 |= BILFlag2Vertex;
		break;
	case BILModelFragment:
		if (!HasOpcode(module, BILOpDemoteToHelperInvocation))
		{
			offsets.uCompilerFlags |= BILFlagNoDemote;
		}
		break;
	case BILModelGeometry:
		// Uses the value FillGeometry worked out earlier, so this switch must stay after that
		// call.
		program->saOffsets.uReserved0 = program->geometryInputPrimitive;
		offsets.uCompilerFlags |= BILFlagLastPreRaster;
		break;
	case BILModelTessellationControl:
	case BILModelTessellationEvaluation:
		FillTessellationRecord(client, module, program, model);
		if (model == BILModelTessellationEvaluation)
		{
			// With a geometry shader behind it, the evaluation stage is laid out like a vertex
			// shader that has a following stage; without one it is the last stage before
			// rasterisation.
			if ((stages & BILStageBitGeometry) != 0)
			{
				offsets.uCompilerFlags |= BILFlagVertexNextStage;
				offsets.uCompilerFlags2 |= BILFlag2VertexNextStage;
				offsets.uRedirectedOutputOffset = 0xFFFFFFFFu;
			}
			else
			{
				offsets.uCompilerFlags |= BILFlagLastPreRaster;
			}
		}
		break;
	default:
		break;
	}
	program->attachmentMask = module->attachmentMask;

	// Atomic loads count too, although they only read. Stores through pointers are covered by the
	// module's own check, which leaves out private memory.
	program->writesMemory =
		HasAnyOpcode(module,
	                 {BILOpImageWrite, BILOpAtomicLoad, BILOpAtomicIIncrement, BILOpAtomicIDecrement, BILOpAtomicStore,
	                  BILOpAtomicExchange, BILOpAtomicIAdd, BILOpAtomicISub, BILOpAtomicUMin, BILOpAtomicSMin,
	                  BILOpAtomicUMax, BILOpAtomicSMax, BILOpAtomicAnd, BILOpAtomicOr, BILOpAtomicXor,
	                  BILOpAtomicFAddEXT, BILOpAtomicCompareExchange, BILOpAtomicCompareExchangeWeak}) ||
		module->StoresToNonPrivateMemory();
	program->usesSubgroupOperations = module->UsesSubgroupOperations();
	program->usesSampleMaskInput = module->SampleMaskInputIsUsed();
	program->writes2DOrCubeImage = WritesImageOfDim(module, {BILDim2D, BILDimCube});
	// The same atomic opcodes as in writesMemory, without the image write. An atomic added to one
	// list has to be added to the other.
	program->usesAtomics =
		HasAnyOpcode(module, {BILOpAtomicLoad, BILOpAtomicIIncrement, BILOpAtomicIDecrement, BILOpAtomicStore,
	                          BILOpAtomicExchange, BILOpAtomicIAdd, BILOpAtomicISub, BILOpAtomicUMin, BILOpAtomicSMin,
	                          BILOpAtomicUMax, BILOpAtomicSMax, BILOpAtomicAnd, BILOpAtomicOr, BILOpAtomicXor,
	                          BILOpAtomicFAddEXT, BILOpAtomicCompareExchange, BILOpAtomicCompareExchangeWeak});
	program->needsSampleRateShading = module->NeedsSampleRateShading();
	bool rasterStage = model <= BILModelFragment || model == BILModelTaskNV || model == BILModelMeshNV;
	program->usesPerSampleData =
		rasterStage && !module->entryPoints.empty() &&
		(HasBuiltInVariable(module, BILBuiltInSamplePosition) || HasBuiltInVariable(module, BILBuiltInSampleId) ||
	     module->SampleMaskInputIsUsed() || module->SampleMaskOutputIsUsed());
	program->earlyFragmentTests = HasMode(module, BILModeEarlyFragmentTests);
	if (program->earlyFragmentTests)
	{
		offsets.uCompilerFlags2 |= BILFlag2EarlyFragmentTests;
	}
	if (module->UsesMultiview())
	{
		// Like the primitive-id option below, this is passed back through the compile arguments
		// rather than the program, and it is only ever switched on here.
		client->args->multiview = 1;
	}
	if (HasBuiltInVariable(module, BILBuiltInPrimitiveId) || HasBuiltInVariable(module, BILOwnPrimitiveIdVaryingIn))
	{
		client->args->graphicsOptionA = 1;
	}
	program->mayDiscard = HasAnyOpcode(module, {BILOpKill, BILOpTerminateInvocation, BILOpDemoteToHelperInvocation});
	offsets.uReorderWindow = 0xFFFFFFFFu;
	offsets.uMaxALUInstsToFlatten = 8;
	offsets.uCompilerFlags |= BILFlagAlwaysA | BILFlagAlwaysB;
	if (client->args->bufferRangeChecks != 0)
	{
		offsets.uCompilerFlags |= BILFlagBufferRangeChecks;
	}
	if (translator.floatControlsApplied ||
	    HasAnyMode(module, {BILModeRoundingModeRTZ, BILModeDenormPreserve, BILModeDenormFlushToZero,
	                        BILModeSignedZeroInfNanPreserve, BILModeRoundingModeRTE}))
	{
		offsets.uCompilerFlags2 |= BILFlag2FloatControls;
	}
	offsets.uCompilerFlags2 |= BILFlag2Always;
	offsets.uOptimisationLevel = 0xFFFFFFFFu;
	// The first factor is widened so that the product is computed in 64 bits and large sizes do
	// not wrap at 32. The limit is exclusive: 8 x 8 x 1 = 64 does not set the flag, 8 x 8 x 2 =
	// 128 does. Subgroup operations set it at any size.
	if (shaderType == 3 && (static_cast<uint64_t>(size[0]) * size[1] * size[2] > 64 || program->usesSubgroupOperations))
	{
		offsets.uCompilerFlags |= BILFlagLargeWorkgroup;
	}

	program->sourceText = nullptr;
	if (!module->sourceTexts.empty())
	{
		offsets.uCompilerFlags2 |= BILFlag2SourceText;
		std::string text;
		for (const std::string &piece : module->sourceTexts)
		{
			text += piece;
		}
		// The pieces are joined in order with nothing between them. If all are empty, sourceText
		// stays null.
		if (!text.empty())
		{
			program->sourceText = static_cast<char *>(Allocate(client, text.size() + 1));
			std::memcpy(program->sourceText, text.c_str(), text.size() + 1);
		}
	}
	if (model == BILModelFragment)
	{
		// The return position counts the writer's own instructions, so nothing may be inserted
		// into the list before this call.
		AddFragmentEpilogue(client, program, record.uHintOrReturn.sShader.ui32ReturnPosition);
	}
	return true;
}

/* Releases the writer's record and everything still hung on it. */
struct WriterRecordOwner
{
	ComputeKernelRecord *record = nullptr;
	// Runs on every return from BILFinishCompile, which is why everything the program keeps must
	// have been detached from the record by then.
	~WriterRecordOwner() { GLSLFreeComputeKernel(nullptr, record); }
};

} // namespace

void BILSetPipelineRunner(BILPipelineRunner runner)
{
	// Passing null puts the default runner back.
	g_pipelineRunner = runner != nullptr ? runner : DefaultPipelineRunner;
}

ComputeKernelRecord *BILRunLLVMPipeline(BILLocalClient *client, BILToLLVMTranslator &translator)
{
	BILModule *module = client->module;
	// The targets have to be registered before the lookup below can find one.
	RegisterOnce();
	std::string error;
	const llvm::Target *target = LookupQluTarget(QLU64_TARGET_NAME, error);
	if (target == nullptr)
	{
		module->ReportError("no qlu64 target: " + error);
		return nullptr;
	}
	llvm::TargetOptions options;
	std::unique_ptr<QluTargetMachine> machine(static_cast<QluTargetMachine *>(target->createTargetMachine(
		QLU64_TARGET_NAME, "", QLU_FEATURE_VK, options, llvm::None, llvm::None, llvm::CodeGenOpt::Default, false)));
	if (machine == nullptr)
	{
		module->ReportError("the qlu64 target made no target machine");
		return nullptr;
	}
	machine->Options.UnsafeFPMath = false;
	machine->Options.NoInfsFPMath = false;
	// The optimiser may assume that no NaN occurs unless the module asks for signed zeros,
	// infinities and NaNs to be preserved; a NaN test could otherwise be folded away.
	machine->Options.NoNaNsFPMath = !HasMode(module, BILModeSignedZeroInfNanPreserve);
	machine->pipeline.InlineThreshold = 100;
	machine->writerOptions.debugInformation = module->sourceTexts.empty() ? 0 : 1;

	/* The writer fills a record of its own, released with
	 * GLSLFreeComputeKernel once the program has taken what it needs. */
	auto *record = static_cast<ComputeKernelRecord *>(std::calloc(1, sizeof(ComputeKernelRecord)));
	if (record == nullptr)
	{
		module->ReportError("out of memory for the writer's record");
		return nullptr;
	}
	GlintorProgramOutput output{};
	output.psRecords = record;
	// The machine holds a pointer to this local, so it must not outlive the function; it is
	// destroyed right after the run.
	machine->writerOptions.output = &output;
	// Failures are collected outside this function, so leftovers from an earlier compile are
	// dropped first and cannot fail this one.
	ClearCompileFailures();
	g_pipelineRunner(*machine, *translator.llvmModule, translator.flags);
	machine.reset();

	llvm::Module &llvmModule = *translator.llvmModule;
	// Comes before the test, so that failures still held back are attached to the module and seen
	// by it.
	FlushCompileFailures(llvmModule);
	if (HasCompileFailed(llvmModule))
	{
		for (const std::string &text : GetCompileFailures(llvmModule))
		{
			module->ReportError(text);
		}
		for (const std::string &pass : GetPendingPasses(llvmModule))
		{
			module->ReportError("internal error: the LLVM pass " + pass + " is not built yet");
		}
		GLSLFreeComputeKernel(nullptr, record);
		return nullptr;
	}
	// A run without a reported failure can still leave no code behind. Catching it here lets the
	// later steps rely on a program being present.
	if (output.ui32RecordCount == 0 || record->psProgram == nullptr)
	{
		module->ReportError("the Uniflex writer produced no program");
		GLSLFreeComputeKernel(nullptr, record);
		return nullptr;
	}
	// The caller now owns the record and must release it with GLSLFreeComputeKernel. The failing
	// paths have already done so and return null.
	return record;
}

bool BILFinishCompile(BILLocalClient *client, BILToLLVMTranslator &translator)
{
	WriterRecordOwner owner;
	owner.record = BILRunLLVMPipeline(client, translator);
	if (owner.record == nullptr)
	{
		return false;
	}
	BILProgram *program = client->program;
	// The order matters: the program list moves first because FillProgram walks it, and the result
	// entries are built before FillProgram because its range passes read them.
	MoveWriterOutput(client, program, *owner.record);
	BuildResultEntries(client, translator, *owner.record);
	// The answer is kept until the entries have been cleared, so a failed fill leaves no pointers
	// into the released record either.
	bool filled = FillProgram(client, translator, program, *owner.record);
	/* The entries point into the writer's record, released on return. */
	for (BILLocalClient::ResultEntry &result : client->results)
	{
		result.information = nullptr;
	}
	return filled;
}
