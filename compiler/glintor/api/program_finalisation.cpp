/*
 * Builds the program descriptor in stages: the instruction array is assembled first, then the
 * static constants are laid out, the global values are placed, the outputs are checked and the
 * option block is normalised. FinaliseUniflexProgram is the entry for a translated shader; it maps
 * the writer's record onto a GLSLFinalisationSource and hands that to FinaliseProgramSource.
 * Ownership is split: the instruction array, the known-constant bits and the placement tables
 * belong to sDriver, and the descriptor merely points at them. Freeing a descriptor is therefore a
 * plain free of the struct, while the tables go through FreePlacementTables.
 */
#include "api/program_finalisation.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/compiler_private_state.h"
#include "api/output_checks.h"
#include "api/program_interface.h"
#include "api/variable_placement.h"
#include "compute_kernel_record.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/glsl_pipeline.h"

namespace
{

const uint32_t kMainLabel = 0xFFFFFFFFu;   /* label -1: the main entry */
const uint32_t kAppendLabel = 0xFFFFFFFEu; /* label -2: the appended program */

bool IsLabel(const UNIFLEX_INPUT_INST &sInst, uint32_t ui32Label)
{
	return sInst.eOpCode == UFOP_LABEL && sInst.asSrc[0].eType == UFREG_TYPE_LABEL && sInst.asSrc[0].uNum == ui32Label;
}

// Stops at the end of the chain or at the limit, whichever comes first, so a caller's count can
// cut a longer list short but a count that is too large does no harm.
std::vector<const UNIFLEX_INPUT_INST *> ListOf(const UNIFLEX_INPUT_INST *psFirst, uint32_t ui32Limit = UINT32_MAX)
{
	std::vector<const UNIFLEX_INPUT_INST *> apsList;
	for (const UNIFLEX_INPUT_INST *psInst = psFirst; psInst != nullptr && apsList.size() < ui32Limit;
	     psInst = psInst->psNext)
	{
		apsList.push_back(psInst);
	}
	return apsList;
}

UNIFLEX_INPUT_INST LabelInstruction(UFOP eOpCode, uint32_t ui32Label)
{
	UNIFLEX_INPUT_INST sInst;
	QTSUniFlexInitInst(nullptr, &sInst);
	sInst.eOpCode = eOpCode;
	sInst.asSrc[0].eType = UFREG_TYPE_LABEL;
	sInst.asSrc[0].uNum = ui32Label;
	return sInst;
}

/*
 * The writer's instructions in one array: up to and including the main
 * label, the caller's insert list (appended fragment program) or prologue
 * (prepended vertex program), the rest of main, and with an appended
 * program a call of it before the end of main and its body after label -2.
 */
UNIFLEX_INPUT_INST *AssembleInstructions(const GLSLShaderCompileInfo *psShader, const GLSLFinalisationSource &sSource,
                                         uint32_t *pui32Count)
{
	// The kind of shader picks at most one of the two: an appended program counts for fragment
	// shaders and a prepended one for vertex shaders, and either is ignored for other kinds.
	const GLSLAppendedFragmentProgram *psAppended = sSource.shaderKind == GLSL_SHADER_FRAGMENT && psShader != nullptr
	                                                    ? psShader->psAppendedFragmentProgram
	                                                    : nullptr;
	const GLSLPrependedVertexProgram *psPrepended =
		sSource.shaderKind == GLSL_SHADER_VERTEX && psShader != nullptr ? psShader->psPrependedVertexProgram : nullptr;
	const std::vector<const UNIFLEX_INPUT_INST *> apsWriter = ListOf(sSource.instructions);
	const uint32_t n = static_cast<uint32_t>(apsWriter.size());
	std::vector<const UNIFLEX_INPUT_INST *> apsSpliced;
	if (psAppended != nullptr)
	{
		apsSpliced = ListOf(psAppended->psInsert, psAppended->ui32InsertCount);
	}
	else if (psPrepended != nullptr)
	{
		apsSpliced = ListOf(psPrepended->psInstructions, psPrepended->ui32InstructionCount);
	}
	/* With nothing to splice in, a given array is the program as it is. */
	if (sSource.instructionsGiven && apsSpliced.empty() && psAppended == nullptr)
	{
		*pui32Count = n;
		return const_cast<UNIFLEX_INPUT_INST *>(sSource.instructions);
	}
	/* Without a main label the spliced code goes first. */
	int64_t i64Label = -1;
	for (uint32_t i = 0; i < n; i++)
	{
		if (IsLabel(*apsWriter[i], kMainLabel))
		{
			i64Label = i;
			break;
		}
	}
	// e is the index of the instruction that ends main, before which the call goes. endOfMainIndex
	// counts from 1, so 5 gives e = 4; 0, or a value past the end, leaves the last instruction.
	uint32_t e = n == 0 ? 0 : n - 1;
	if (sSource.endOfMainIndex >= 1 && sSource.endOfMainIndex - 1 < e)
	{
		e = sSource.endOfMainIndex - 1;
	}
	// The end of main must lie after the label, or the instructions between them would be copied
	// twice. When the label is the last instruction, e becomes n and the call follows the label
	// directly.
	if (static_cast<int64_t>(e) <= i64Label)
	{
		e = static_cast<uint32_t>(i64Label + 1);
	}

	// The 2 is for the call and the closing label. The appended body is not counted, since it is
	// linked on and not copied. Six writer instructions with two inserted ones make 6 + 2 + 2 =
	// 10.
	const uint32_t ui32Total = n + static_cast<uint32_t>(apsSpliced.size()) + (psAppended != nullptr ? 2 : 0);
	*pui32Count = ui32Total;
	// An empty program also returns null, so the caller tells it from a failed allocation by the
	// count, which is 0 here and nonzero there.
	if (ui32Total == 0)
	{
		return nullptr;
	}
	auto *psArray = static_cast<UNIFLEX_INPUT_INST *>(calloc(ui32Total, sizeof(UNIFLEX_INPUT_INST)));
	if (psArray == nullptr)
	{
		return nullptr;
	}
	uint32_t k = 0;
	auto Append = [&](const UNIFLEX_INPUT_INST &sInst) { psArray[k++] = sInst; };
	for (int64_t i = 0; i <= i64Label; i++)
	{
		Append(*apsWriter[i]);
	}
	for (const UNIFLEX_INPUT_INST *psInst : apsSpliced)
	{
		Append(*psInst);
	}
	// With the main label at 1 and e = 4 in six instructions, the order is 0 and 1, the spliced
	// code, 2 and 3, the call, 4 and 5, then label -2.
	for (uint32_t i = static_cast<uint32_t>(i64Label + 1); i < e && i < n; i++)
	{
		Append(*apsWriter[i]);
	}
	if (psAppended != nullptr)
	{
		Append(LabelInstruction(UFOP_CALL, kAppendLabel));
	}
	for (uint32_t i = e; i < n; i++)
	{
		Append(*apsWriter[i]);
	}
	if (psAppended != nullptr)
	{
		Append(LabelInstruction(UFOP_LABEL, kAppendLabel));
	}
	// The copies still carry the links of the lists they came from, so both directions are set
	// again to follow the array order.
	for (uint32_t i = 0; i < k; i++)
	{
		psArray[i].psPrev = i > 0 ? &psArray[i - 1] : nullptr;
		psArray[i].psNext = i + 1 < k ? &psArray[i + 1] : nullptr;
	}
	if (psAppended != nullptr && psAppended->psBody != nullptr)
	{
		/* The body stays the caller's: it is linked after the label. */
		psArray[k - 1].psNext = psAppended->psBody;
		psAppended->psBody->psPrev = &psArray[k - 1];
	}
	return psArray;
}

// Bit 37, for example, is bit 5 of word 1. The caller must have sized the array for the bit.
void SetBit(uint32_t *pui32Words, uint32_t ui32Bit)
{
	pui32Words[ui32Bit / 32] |= 1u << (ui32Bit % 32);
}

} // namespace

GLSLUniflexProgramDesc *FinaliseProgramSource(GLSLCompilerPrivateState *psState, const GLSLFinalisationSource &sSource,
                                              GLSLProgramInterfaceInfo **ppsInfo, GLSLVaryingSlotMap *psSlots)
{
	*ppsInfo = nullptr;
	*psSlots = GLSLVaryingSlotMap{};
	GLSLCompileDriverState &sDriver = psState->sDriver;
	const GLSLShaderCompileInfo *psShader = sDriver.psShader;

	// The memory tables are kept as pointers and not copied, so they must outlive the use sDriver
	// makes of them.
	sDriver.ui32PrivateMemoryCount = sSource.privateMemoryCount;
	sDriver.psPrivateMemory = sSource.privateMemory;
	sDriver.ui32LocalMemoryCount = sSource.localMemoryCount;
	sDriver.psLocalMemory = sSource.localMemory;
	sDriver.ui32WorkGroupIdBlock = sSource.workGroupIdBlock;
	memcpy(sDriver.aui32WorkGroupIdPositions, sSource.workGroupIdPositions, sizeof(sDriver.aui32WorkGroupIdPositions));

	free(sDriver.psInstructionArray);
	sDriver.psInstructionArray = AssembleInstructions(psShader, sSource, &sDriver.ui32InstructionCount);
	// A null array with a nonzero count means the allocation failed. The count is cleared so that
	// it does not describe an array that is not there.
	if (sDriver.psInstructionArray == nullptr && sDriver.ui32InstructionCount != 0)
	{
		sDriver.ui32InstructionCount = 0;
		CountInternalError(psState);
		return nullptr;
	}

	auto *psDesc = static_cast<GLSLUniflexProgramDesc *>(calloc(1, sizeof(GLSLUniflexProgramDesc)));
	auto *psInfo = static_cast<GLSLProgramInterfaceInfo *>(calloc(1, sizeof(GLSLProgramInterfaceInfo)));
	// Releases what this function still owns. The instruction array and the constant bits are left
	// out because sDriver holds them, and the next run frees them before it sets new ones.
	auto Fail = [&]() -> GLSLUniflexProgramDesc *
	{
		CountInternalError(psState);
		free(psDesc);
		FreeProgramInterfaceInfo(psInfo);
		free(psSlots->psSlots);
		*psSlots = GLSLVaryingSlotMap{};
		return nullptr;
	};
	if (psDesc == nullptr || psInfo == nullptr)
	{
		return Fail();
	}
	psDesc->instructions = sDriver.psInstructionArray;

	/* Static constants: the writer's, rounded up to whole vec4s, then the
	 * appended fragment program's. */
	const GLSLAppendedFragmentProgram *psAppended = sSource.shaderKind == GLSL_SHADER_FRAGMENT && psShader != nullptr
	                                                    ? psShader->psAppendedFragmentProgram
	                                                    : nullptr;
	// Five writer words round up to k = 8. With three appended constants, which then take words 8
	// to 10, the total is 11, or 3 vec4s, and the image has 12 words.
	const uint32_t k = (sSource.staticConstWordCount + 3) & ~3u;
	if (sSource.shaderKind == GLSL_SHADER_FRAGMENT)
	{
		// This is the vec4 index at which the appended program's constants begin, 2 when k is 8.
		sDriver.aui32FragmentWords[1] = k / 4;
	}
	const uint32_t ui32Appended = psAppended != nullptr ? psAppended->ui32ConstantCount : 0;
	const uint32_t ui32Total = k + ui32Appended;
	const uint32_t ui32StaticVec4s = (ui32Total + 3) / 4;
	psDesc->staticConstBitCount = ui32Total;
	free(sDriver.pui32StaticConstBits);
	// The added word here, and the added element in the images below, keep each request above zero
	// when there are no constants, so a null result can be read as a failure.
	sDriver.pui32StaticConstBits = static_cast<uint32_t *>(calloc((ui32Total + 31) / 32 + 1, sizeof(uint32_t)));
	psDesc->staticConstBits = sDriver.pui32StaticConstBits;
	psInfo->staticConstWordCount = 4 * ui32StaticVec4s;
	psInfo->staticConstImage = static_cast<uint32_t *>(calloc(psInfo->staticConstWordCount + 1, sizeof(uint32_t)));
	const uint32_t ui32ConstantVec4s = (sSource.constantComponentCount + 3) / 4;
	psInfo->constantWordCount = 4 * ui32ConstantVec4s;
	psInfo->constantImage = static_cast<uint8_t *>(calloc(psInfo->constantWordCount + 1, sizeof(uint32_t)));
	psInfo->defaultImage = static_cast<int32_t *>(calloc(psInfo->constantWordCount + 1, sizeof(int32_t)));
	if (psDesc->staticConstBits == nullptr || psInfo->staticConstImage == nullptr || psInfo->constantImage == nullptr ||
	    psInfo->defaultImage == nullptr)
	{
		return Fail();
	}
	// Known bits and values are copied independently, as either array may be missing. The words
	// between the writer's count and k stay zero with their known bits clear.
	for (uint32_t i = 0; i < sSource.staticConstWordCount; i++)
	{
		if (sSource.staticConstBits != nullptr && ((sSource.staticConstBits[i / 32] >> (i % 32)) & 1u) != 0)
		{
			SetBit(psDesc->staticConstBits, i);
		}
		if (sSource.staticConstValues != nullptr)
		{
			psInfo->staticConstImage[i] = sSource.staticConstValues[i];
		}
	}
	for (uint32_t i = 0; i < ui32Appended; i++)
	{
		if (psAppended->pui32ConstantKnownBits != nullptr &&
		    ((psAppended->pui32ConstantKnownBits[i / 32] >> (i % 32)) & 1u) != 0)
		{
			// The caller numbers its constants from 0, so both bit and value move up by k to land
			// behind the writer's block.
			SetBit(psDesc->staticConstBits, k + i);
		}
		if (psAppended->pui32Constants != nullptr)
		{
			psInfo->staticConstImage[k + i] = psAppended->pui32Constants[i];
		}
	}

	/* The program's global values with their slots, registers and
	 * interface entries. */
	bool bPlaced = PlaceProgramValues(psState, sSource, psDesc, psInfo, psSlots);
	// The writer's ranges join the list after the placed ones, and the loop ends at the first
	// range that cannot be added.
	for (uint32_t i = 0; bPlaced && i < sSource.writerConstRangeCount; i++)
	{
		bPlaced = AppendRegisterRange(psState, psDesc->constRanges, nullptr, 0, sSource.writerConstRanges[i][0],
		                              sSource.writerConstRanges[i][1]);
	}
	// This runs before the result is tested so that tables made by a placement that failed part
	// way also pass to sDriver and are released with it.
	KeepPlacementTables(psState, *psDesc);
	if (!bPlaced)
	{
		// Fail is not used here because PlaceProgramValues has already counted its own error.
		free(psDesc);
		FreeProgramInterfaceInfo(psInfo);
		free(psSlots->psSlots);
		*psSlots = GLSLVaryingSlotMap{};
		return nullptr;
	}

	// The checks need the entries that placement has just filled in, so they cannot run earlier.
	CheckProgramOutputs(psState, sSource.shaderKind, psInfo);

	memcpy(psDesc->optionBlock, sSource.optionBlock, sizeof(psDesc->optionBlock));
	// Word 1 is cleared in every case. Word 0 keeps its value if it is 1 or 2; otherwise it
	// becomes 0 and word 2 is cleared with it.
	psDesc->optionBlock[1] = 0;
	if (psDesc->optionBlock[0] != 1 && psDesc->optionBlock[0] != 2)
	{
		psDesc->optionBlock[0] = 0;
		psDesc->optionBlock[2] = 0;
	}
	*ppsInfo = psInfo;
	return psDesc;
}

namespace
{

// Frees the arrays but not the struct that names them. Unset pointers are null in a zeroed
// descriptor, and free ignores those.
void FreeTableArrays(const GLSLUniflexProgramDesc &sTables)
{
	for (uint32_t i = 0; i < 16; i++)
	{
		free(sTables.bufferRanges[i].pairs);
		free(sTables.bufferRangeBytes[i]);
	}
	free(sTables.constRanges.pairs);
	free(sTables.fragmentInputRanges.pairs);
	free(sTables.register6Ranges.pairs);
	free(sTables.register11Ranges.pairs);
	free(sTables.fourthRanges.pairs);
	free(sTables.register14Ranges);
	free(sTables.samplerSlots);
	free(sTables.samplerShadow);
}

} // namespace

void KeepPlacementTables(GLSLCompilerPrivateState *psState, const GLSLUniflexProgramDesc &sDesc)
{
	// Tables kept from an earlier run go first, since the pointer to them is overwritten below.
	FreePlacementTables(psState);
	auto *psTables = static_cast<GLSLUniflexProgramDesc *>(calloc(1, sizeof(GLSLUniflexProgramDesc)));
	if (psTables == nullptr)
	{
		/* Nothing to keep them in: they go now, and the compile fails. */
		FreeTableArrays(sDesc);
		CountInternalError(psState);
		return;
	}
	// The pointers are copied, not the arrays, so afterwards the descriptor and sDriver name the
	// same memory and it must be freed through sDriver alone. The other fields of the kept struct
	// stay zero.
	for (uint32_t i = 0; i < 16; i++)
	{
		psTables->bufferRanges[i] = sDesc.bufferRanges[i];
		psTables->bufferRangeBytes[i] = sDesc.bufferRangeBytes[i];
	}
	psTables->constRanges = sDesc.constRanges;
	psTables->fragmentInputRanges = sDesc.fragmentInputRanges;
	psTables->register6Ranges = sDesc.register6Ranges;
	psTables->register11Ranges = sDesc.register11Ranges;
	psTables->fourthRanges = sDesc.fourthRanges;
	psTables->register14Ranges = sDesc.register14Ranges;
	psTables->samplerSlots = sDesc.samplerSlots;
	psTables->samplerShadow = sDesc.samplerShadow;
	psState->sDriver.psPlacementTables = psTables;
}

void FreePlacementTables(GLSLCompilerPrivateState *psState)
{
	GLSLUniflexProgramDesc *psTables = psState->sDriver.psPlacementTables;
	if (psTables != nullptr)
	{
		FreeTableArrays(*psTables);
		free(psTables);
		// Clearing the pointer makes a second call harmless, which matters because
		// KeepPlacementTables calls this as well.
		psState->sDriver.psPlacementTables = nullptr;
	}
}

GLSLUniflexProgramDesc *FinaliseUniflexProgram(GLSLCompilerPrivateState *psState, GLSLTranslationResult *psResult,
                                               GLSLProgramInterfaceInfo **ppsInfo, GLSLVaryingSlotMap *psSlots)
{
	*ppsInfo = nullptr;
	GlintorProgramOutput *psOutput =
		psResult != nullptr && psResult->holder != nullptr ? psResult->holder->writerOutput : nullptr;
	if (psOutput == nullptr || psOutput->ui32RecordCount == 0 || psOutput->psRecords == nullptr)
	{
		CountInternalError(psState);
		return nullptr;
	}
	/* The translator left the table at 1; its first 40 words are the
	 * component masks by format. */
	static const uint32_t kSlotWords[40] = {0,      0,     3,        15,       0x3F,   0xFF,       1,          3,
	                                        7,      15,    1,        3,        7,      15,         1,          3,
	                                        7,      15,    1,        3,        7,      15,         0xFF,       0x3F3F,
	                                        0xFFFF, 0xFFF, 0x3F3F3F, 0xFFFFFF, 0xFFFF, 0x3F3F3F3F, 0xFFFFFFFF, 0x33,
	                                        0x77,   0xFF,  0x333,    0x777,    0xFFF,  0x3333,     0x7777,     0xFFFF};
	memcpy(psResult->holder->programInfo.slotWords, kSlotWords, sizeof(kSlotWords));
	ComputeKernelRecord &sRecord = psOutput->psRecords[0];
	// Zero initialisation matters: constantComponentCount, builtin183Word and optionBlock are not
	// set on this path and so stay 0.
	GLSLFinalisationSource sSource{};
	sSource.shaderKind = psResult->shaderKind;
	sSource.instructions = sRecord.psProgram;
	sSource.endOfMainIndex = sRecord.uHintOrReturn.sShader.ui32ReturnPosition;
	sSource.staticConstWordCount = sRecord.ui32StaticConstWordCount;
	sSource.staticConstBits = sRecord.pui32StaticConstMask;
	sSource.staticConstValues = sRecord.pui32StaticConstWords;
	sSource.referencedValueCount = sRecord.ui32EntryCount;
	sSource.referencedValues = static_cast<const ShaderResourceRecord *>(sRecord.pvEntries);
	sSource.registry = psResult->holder->resourceTable.get();
	sSource.symbols = psResult->symbolTable;
	sSource.layerSymbolId = psResult->holder->programInfo.layerSymbolId;
	sSource.viewportIndexSymbolId = psResult->holder->programInfo.viewportIndexSymbolId;
	/* The writer's memory tables have the back end's layouts. */
	static_assert(sizeof(PrivateMemoryEntry) == sizeof(UNIFLEX_INDEXABLE_TEMP_SIZE), "indexable temporaries");
	// The casts below read the writer's entries as back-end entries. The assertions compare sizes
	// alone, so a change to the field order has to be made on both sides.
	static_assert(sizeof(LocalMemoryEntry) == sizeof(UNIFLEX_LOCAL_MEMORY_REGION), "local memory");
	// A missing table forces its count to 0, so a stale count in the record cannot lead to reads
	// through null.
	sSource.privateMemoryCount = sRecord.psPrivateMemory != nullptr ? sRecord.ui32PrivateMemoryCount : 0;
	sSource.privateMemory = reinterpret_cast<const UNIFLEX_INDEXABLE_TEMP_SIZE *>(sRecord.psPrivateMemory);
	sSource.localMemoryCount = sRecord.psLocalMemory != nullptr ? sRecord.ui32LocalMemoryCount : 0;
	sSource.localMemory = reinterpret_cast<const UNIFLEX_LOCAL_MEMORY_REGION *>(sRecord.psLocalMemory);
	sSource.workGroupIdBlock = sRecord.ui32WorkGroupIdBlock;
	static_assert(sizeof(ConstantRange) == sizeof(uint32_t[2]), "ranges are {first, end} pairs");
	const ConstantBufferRanges &sStatic = sRecord.asConstantBufferRanges[UF_CONSTBUFFERID_STATIC_CONSTANTS];
	sSource.writerConstRangeCount = sStatic.psRanges != nullptr ? sStatic.ui32RangeCount : 0;
	sSource.writerConstRanges = reinterpret_cast<const uint32_t(*)[2]>(sStatic.psRanges);
	memcpy(sSource.workGroupIdPositions, sRecord.aui32WorkGroupIdPositions, sizeof(sSource.workGroupIdPositions));
	// Positions are narrowed to 16 bits, and the record's marker for an unused component becomes
	// 0xFFFF.
	for (uint32_t i = 0; i < 3; i++)
	{
		sSource.workGroupRegisters[i] = sRecord.aui32WorkGroupIdPositions[i] == KERNEL_RECORD_NO_POSITION
		                                    ? 0xFFFF
		                                    : static_cast<uint16_t>(sRecord.aui32WorkGroupIdPositions[i]);
	}
	/* The writer's array is the largest block the front library holds:
	 * the program takes it where it can, and a copy made instead need not
	 * stay beside it with the translation through the hardware compile. */
	sSource.instructionsGiven = true;
	GLSLUniflexProgramDesc *psDesc = FinaliseProgramSource(psState, sSource, ppsInfo, psSlots);
	// If the driver took the writer's block, sDriver now owns it. Otherwise the instructions were
	// copied, or assembly failed, and the block is freed here. The copies were linked afresh and
	// do not point into it.
	if (psState->sDriver.psInstructionArray != sRecord.psProgram)
	{
		free(sRecord.psProgram);
	}
	// Cleared on both paths, because the record no longer owns the block and must not free or read
	// it later.
	sRecord.psProgram = nullptr;
	return psDesc;
}
