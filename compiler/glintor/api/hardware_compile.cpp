/*
 * Turns a translated shader's instruction list into hardware code: it fills the back end's
 * parameter record, runs the back end and records facts about the result. RunHardwareCompile
 * drives the work. RecordKindFields goes first because SetKindParameters reads what it stored,
 * then come the constant buffers, the sample rate and the back end itself. The parameter record
 * belongs to the caller, so the constant-range, render-target and memory-table pointers lent to it
 * for the run are cleared or put back afterwards. The pass-through block is likewise linked into
 * the program only for the run. Failures are counted on the private state, and the program
 * description is released on success and failure alike.
 */
#include "api/hardware_compile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/compiled_program.h"
#include "api/compiler_private_state.h"
#include "api/constant_ranges.h"
#include "api/program_interface.h"
#include "glsl/diagnostics.h"

namespace
{

/* The 256-bit component sets of the parameters: a register beyond them is
 * not the back end's to see, so it is never written. */
const uint32_t kComponentSetBits = 256;

// Takes a signed 64-bit index so that a negative register, or a sum past 32 bits, reaches the
// range test unchanged and is dropped. Bit 37, for example, sets bit 5 of word 1.
void SetComponentBit(uint32_t *pui32Set, int64_t i64Bit)
{
	if (i64Bit >= 0 && i64Bit < kComponentSetBits)
	{
		pui32Set[i64Bit / 32] |= 1u << (i64Bit % 32);
	}
}

// Unlike SetComponentBit this has no range test: the caller must keep the bit inside the array it
// passes.
bool TestBit(const uint32_t *pui32Words, uint32_t ui32Bit)
{
	return ((pui32Words[ui32Bit / 32] >> (ui32Bit % 32)) & 1u) != 0;
}

// Value-initialised, so the operand has no relative index until Indexed adds one. A destination
// must have its write mask set afterwards.
UNIFLEX_REGISTER Operand(UFREG_TYPE eType, uint32_t uNum, UF_REGFORMAT eFormat = UF_REGFORMAT_F32)
{
	UNIFLEX_REGISTER sRegister{};
	sRegister.eType = eType;
	sRegister.uNum = uNum;
	sRegister.eFormat = eFormat;
	sRegister.u.uSwiz = 0; /* xxxx for a source */
	return sRegister;
}

// Operand leaves a swizzle that reads x into every channel, so operands that carry a whole vec4
// must be given this one instead.
const uint16_t kSwizzleXYZW = UFREG_SWIZ_NONE;

// Works on a copy and returns it, so one base operand can be indexed without changing the
// caller's.
UNIFLEX_REGISTER Indexed(UNIFLEX_REGISTER sRegister, uint32_t ui32IndexTemp)
{
	sRegister.eRelativeIndex = UFREG_RELATIVEINDEX_REGISTER;
	sRegister.eIndexRegType = UFREG_TYPE_TEMP;
	sRegister.uIndexRegNum = ui32IndexTemp;
	return sRegister;
}

/* Fills the 14 instructions of the pass-through loop nest. */
void FillPassThrough(UNIFLEX_INPUT_INST *psBlock, uint32_t ui32Repeat, uint32_t ui32Vec4s)
{
	// Temporaries of the block: the outer counter over control points, the inner counter over
	// vec4s, and the vec4 being copied.
	const uint32_t i = 4096, j = 4097, v = 4098;
	for (uint32_t k = 0; k < GLSL_PASS_THROUGH_INSTRUCTIONS; k++)
	{
		// Each instruction gets the back end's own defaults first; the code below sets just the
		// fields that differ.
		QTSUniFlexInitInst(nullptr, &psBlock[k]);
	}
	auto Dest = [](uint32_t ui32Temp, uint8_t ui8Mask, UF_REGFORMAT eFormat)
	{
		UNIFLEX_REGISTER sDest = Operand(UFREG_TYPE_TEMP, ui32Temp, eFormat);
		sDest.u.byMask = ui8Mask;
		return sDest;
	};
	// Writes three instructions from k: the counter is set to 0, the loop opens, and a conditional
	// break compares the counter with the limit. The test stands ahead of the body, so it runs
	// before each pass.
	auto Loop = [&](uint32_t k, uint32_t ui32Counter, uint32_t ui32Limit)
	{
		psBlock[k].eOpCode = UFOP_MOV;
		psBlock[k].sDest = Dest(ui32Counter, 1, UF_REGFORMAT_U32);
		psBlock[k].asSrc[0] = Operand(UFREG_TYPE_IMMEDIATE, 0, UF_REGFORMAT_U32);
		psBlock[k + 1].eOpCode = UFOP_GLSLLOOP;
		psBlock[k + 2].eOpCode = UFOP_BREAKC;
		psBlock[k + 2].asSrc[0] = Operand(UFREG_TYPE_TEMP, ui32Counter, UF_REGFORMAT_U32);
		psBlock[k + 2].asSrc[1] = Operand(UFREG_TYPE_COMPOP, 3);
		psBlock[k + 2].asSrc[2] = Operand(UFREG_TYPE_IMMEDIATE, ui32Limit, UF_REGFORMAT_U32);
	};
	// Writes the three closing instructions from k: the loop tail, the counter's increment by one,
	// and the loop's end. It must name the same counter as the matching Loop.
	auto Tail = [&](uint32_t k, uint32_t ui32Counter)
	{
		psBlock[k].eOpCode = UFOP_GLSLLOOPTAIL;
		psBlock[k + 1].eOpCode = UFOP_ADD;
		psBlock[k + 1].sDest = Dest(ui32Counter, 1, UF_REGFORMAT_U32);
		psBlock[k + 1].asSrc[0] = Operand(UFREG_TYPE_TEMP, ui32Counter, UF_REGFORMAT_U32);
		psBlock[k + 1].asSrc[1] = Operand(UFREG_TYPE_IMMEDIATE, 1, UF_REGFORMAT_U32);
		psBlock[k + 2].eOpCode = UFOP_GLSLENDLOOP;
	};
	// Layout of the block: 0 to 2 open the outer loop, 3 to 5 the inner one, 6 fetches, 7 stores,
	// 8 to 10 close the inner loop and 11 to 13 the outer. That fills all 14 places, so an added
	// instruction means moving these indices and changing the count.
	Loop(0, i, ui32Repeat);
	Loop(3, j, ui32Vec4s);
	UNIFLEX_REGISTER sPoint = Indexed(Operand(UFREG_TYPE_CONTROLPOINT, 0), i);
	sPoint.u.uSwiz = kSwizzleXYZW;
	UNIFLEX_REGISTER sData = Indexed(Operand(UFREG_TYPE_CONTROLPOINTDATA, 0), j);
	sData.u.uSwiz = kSwizzleXYZW;
	// Reads vec4 j of input control point i into the temporary.
	psBlock[6].eOpCode = UFOP_GETICP;
	psBlock[6].sDest = Dest(v, 0xF, UF_REGFORMAT_F32);
	psBlock[6].asSrc[0] = sPoint;
	psBlock[6].asSrc[1] = sData;
	// Stores the temporary to output control point i. The point is the destination here, while the
	// vec4 index j travels as the first source.
	psBlock[7].eOpCode = UFOP_SETOCP;
	psBlock[7].sDest = Indexed(Operand(UFREG_TYPE_CONTROLPOINT, 0), i);
	psBlock[7].sDest.u.byMask = 0xF;
	psBlock[7].asSrc[0] = sData;
	psBlock[7].asSrc[1] = Operand(UFREG_TYPE_TEMP, v);
	psBlock[7].asSrc[1].u.uSwiz = kSwizzleXYZW;
	Tail(8, j);
	Tail(11, i);
	// Links the block internally. The first psPrev and the last psNext are left for
	// InsertPassThroughBlock to join to the program.
	for (uint32_t k = 0; k + 1 < GLSL_PASS_THROUGH_INSTRUCTIONS; k++)
	{
		psBlock[k].psNext = &psBlock[k + 1];
		psBlock[k + 1].psPrev = &psBlock[k];
	}
}

// Marks the components that each placed varying occupies. A slot at register 8 with size 3 sets
// bits 8, 9 and 10; a size above 4 counts as 4.
void SetFromVaryingSlots(const GLSLUniflexProgramDesc &sDesc, const GLSLVaryingSlotMap &sSlots,
                         UNIFLEX_SA_OFFSETS *psParameters)
{
	for (uint32_t i = 0; i < sSlots.ui32Count; i++)
	{
		const GLSLVaryingSlot &sSlot = sSlots.psSlots[i];
		// A negative register means the slot has no place in the outputs.
		if (sSlot.i32Register < 0)
		{
			continue;
		}
		// Slots from 160 up are not looked up, since TestBit has no bound of its own; they are
		// marked as used but never as precise.
		const bool bSecond = sSlot.ui32Slot < 160 && TestBit(sDesc.bit0Slots, sSlot.ui32Slot);
		for (uint32_t c = 0; c < sSlot.ui32Size && c < 4; c++)
		{
			SetComponentBit(psParameters->auUsedOutputMask, int64_t{sSlot.i32Register} + c);
			if (bSecond)
			{
				SetComponentBit(psParameters->auPreciseOutputMask, int64_t{sSlot.i32Register} + c);
			}
		}
	}
}

/* The extent finalisation measured, else the caller's. */
uint32_t OutputExtentOf(const GLSLCompilerPrivateState *psState)
{
	const GLSLCompileDriverState &sDriver = psState->sDriver;
	return sDriver.ui32OutputExtent != 0 ? sDriver.ui32OutputExtent : sDriver.psShader->ui32OutputExtent;
}

void SetOutputMemoryExtent(uint32_t ui32Extent, UNIFLEX_SA_OFFSETS *psParameters)
{
	// Marks one component fewer than the extent: an extent of 9 marks components 0 to 7. Writing
	// the test as b + 1 keeps an extent of 0 from wrapping round, so 0 and 1 both mark nothing.
	for (uint32_t b = 0; b + 1 < ui32Extent && b < kComponentSetBits; b++)
	{
		SetComponentBit(psParameters->auUsedOutputMask, b);
		psParameters->auOutputKind[b / 4] = 0x11;
	}
}

/* The caller's varying-location table read as the set of used components. */
void SetFromLocationTable(const int32_t *pi32Table, UNIFLEX_SA_OFFSETS *psParameters)
{
	// A raw copy that replaces the mask and does not merge with it. The table must hold at least
	// as many bytes as the mask.
	memcpy(psParameters->auUsedOutputMask, pi32Table, sizeof(psParameters->auUsedOutputMask));
}

/* Components written to the outputs, per stream, by a geometry program. */
void SetStreamOutputs(const UNIFLEX_INPUT_INST *psFirst, UNIFLEX_SA_OFFSETS *psParameters)
{
	// Components written since the last emission. They are credited to a stream when an emission
	// names it, and the set then starts again from empty.
	uint32_t aui32Running[8] = {};
	for (const UNIFLEX_INPUT_INST *psInst = psFirst; psInst != nullptr; psInst = psInst->psNext)
	{
		const UNIFLEX_INPUT_INST_DESC *psDesc = QTSUniFlexGetInputInstDesc(psInst->eOpCode);
		// An instruction without destinations may still hold a stale sDest, so the descriptor's
		// count is checked before the register type is.
		if (psDesc != nullptr && psDesc->uNumDests != 0 && psInst->sDest.eType == UFREG_TYPE_OUTPUT)
		{
			for (uint32_t c = 0; c < 4; c++)
			{
				if ((psInst->sDest.u.byMask >> c) & 1u)
				{
					// The register number counts components here: a write to number 4 with mask
					// 0x3 sets bits 4 and 5.
					SetComponentBit(aui32Running, int64_t{psInst->sDest.uNum} + c);
				}
			}
		}
		if (psInst->eOpCode == UFOP_EMIT_STREAM)
		{
			const uint32_t ui32Stream = psInst->asSrc[0].uNum;
			uint32_t *pui32Target = nullptr;
			if (ui32Stream == 0)
			{
				// Stream 0 shares the ordinary output mask; streams 1 to 3 have their own array,
				// so stream 2 uses entry 1. A higher number leaves the target null and its
				// components are dropped.
				pui32Target = psParameters->auUsedOutputMask;
			}
			else if (ui32Stream <= 3)
			{
				pui32Target = psParameters->auStreamUsedOutputMask[ui32Stream - 1];
			}
			if (pui32Target != nullptr && ui32Stream < UF_GS_MAX_STREAM_COUNT)
			{
				// Replaces the stream's mask. For stream 0 that includes the bits
				// SetFromVaryingSlots put there, so this walk has to come after it.
				memcpy(pui32Target, aui32Running, sizeof(aui32Running));
				psParameters->abStreamEnabled[ui32Stream] = 1;
			}
			memset(aui32Running, 0, sizeof(aui32Running));
		}
		else if (psInst->eOpCode == UFOP_EMIT || psInst->eOpCode == UFOP_EMITCUT ||
		         psInst->eOpCode == UFOP_EMITCUT_STREAM)
		{
			// These emissions name no mask to fill; they just end the current vertex's set.
			memset(aui32Running, 0, sizeof(aui32Running));
		}
	}
}

/* Fragment inputs: the format word of every used slot, and the flat ones. */
void SetFragmentInputFormats(const GLSLCompilerPrivateState *psState, const GLSLUniflexProgramDesc &sDesc,
                             UNIFLEX_SA_OFFSETS *psParameters, GLSLCompiledUniflexProgram *psProgram)
{
	const bool bDesktop = psState->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP;
	const bool bForced = psState->sLanguage.ui8ESForced != 0;
	for (uint32_t k = 0; k < GLSL_PER_SLOT_ENTRIES; k++)
	{
		// The used set is read one bit further on than the other sets: entry 0 is governed by bit
		// 1 of usedSlots but by bit 0 of the rest.
		if (!TestBit(sDesc.usedSlots, k + 1))
		{
			continue;
		}
		const bool bFlat = TestBit(sDesc.bit2Slots, k);
		uint32_t ui32Format;
		const uint32_t ePrecision = sDesc.slotPrecisions[k];
		// Precision matters only to an ES shader that was not forced to ES. For the others, and
		// for a precision that is neither low nor medium, the choice is just between flat and not
		// flat.
		if (bDesktop || bForced || (ePrecision != GLSL_PRECISION_LOW && ePrecision != GLSL_PRECISION_MEDIUM))
		{
			ui32Format = bFlat ? 0x41 : 0x11;
		}
		else if (!bFlat)
		{
			ui32Format = 0x12;
		}
		else
		{
			// A flat slot of low or medium precision takes the same word as a full-precision one
			// when it is in varyingStorageSlots.
			ui32Format = TestBit(sDesc.varyingStorageSlots, k) ? 0x41 : 0x42;
		}
		// The remaining bits are added to the base word. A flat, medium-precision ES slot in a
		// per-sample shader, for example, becomes 0x42 | 0x20 = 0x62.
		if (TestBit(sDesc.bit3Slots, k) || psState->sFrontEnd.ui8PerSample)
		{
			ui32Format |= 0x20;
		}
		if (TestBit(sDesc.bit1Slots, k))
		{
			ui32Format |= 0x2000;
		}
		if (TestBit(sDesc.perSampleSlots, k))
		{
			ui32Format |= 0x4000;
		}
		psParameters->auOutputKind[k] = static_cast<uint16_t>(ui32Format);
		if (bFlat)
		{
			/* Slots from 64 on go to the second pair of words, which the
			 * serialised record carries after the first. */
			uint32_t *pui32Flat = k < 64 ? psProgram->aui32FlatSlots : psProgram->aui32HighFlatSlots;
			// Slot 40 lands in the first pair at word 1, bit 8; slot 70 lands in the high pair at
			// word 0, bit 6.
			const uint32_t ui32Bit = k % 64;
			pui32Flat[ui32Bit / 32] |= 1u << (ui32Bit % 32);
		}
	}
}

// A null interface counts as an empty one, so the answer is then false.
bool HasInterfaceEntry(const GLSLProgramInterfaceInfo *psInfo, bool (*pfnMatch)(const GLSLInterfaceEntry &))
{
	for (uint32_t i = 0; psInfo != nullptr && i < psInfo->ui32EntryCount; i++)
	{
		if (pfnMatch(psInfo->psEntries[i]))
		{
			return true;
		}
	}
	return false;
}

// Marks the output components that the active entries of the two accepted storage kinds write,
// element by element. A null interface marks nothing.
void SetFragmentOutputs(const GLSLCompilerPrivateState *psState, const GLSLProgramInterfaceInfo *psInfo,
                        UNIFLEX_SA_OFFSETS *psParameters)
{
	for (uint32_t i = 0; psInfo != nullptr && i < psInfo->ui32EntryCount; i++)
	{
		const GLSLInterfaceEntry &sEntry = psInfo->psEntries[i];
		if ((sEntry.storage != 12 && sEntry.storage != 20) || (sEntry.ui8Flags & GLSL_ENTRY_INACTIVE) != 0)
		{
			continue;
		}
		for (uint32_t e = 0; e < sEntry.elementCount; e++)
		{
			for (uint32_t c = 0; c < 4; c++)
			{
				if (((sEntry.writeMask >> c) & 1u) == 0)
				{
					continue;
				}
				// Elements lie componentCount apart. With offset 8, four components per element,
				// element 1 and component 2, the bit is 8 + 4 + 2 = 14.
				int64_t i64Bit = int64_t{sEntry.registerOffset} + int64_t{e} * sEntry.componentCount + c;
				if (psState->sDriver.ui8PackedOutput)
				{
					// With packed output two neighbouring components share one bit, so 14 and 15
					// both become 7.
					i64Bit /= 2;
				}
				SetComponentBit(psParameters->auUsedOutputMask, i64Bit);
				if (sEntry.typeFlags & 1u)
				{
					SetComponentBit(psParameters->auPreciseOutputMask, i64Bit);
				}
			}
		}
	}
}

/* The per-kind facts of the result that need no hardware code. */
void RecordKindFields(GLSLCompilerPrivateState *psState, GLSLCompiledUniflexProgram *psProgram)
{
	const GLSLShaderCompileInfo *psShader = psState->sDriver.psShader;
	const int32_t *pi32Limits = psState->psCompilerContext->aiBuiltInLimits;
	const GLSLUniflexProgramDesc &sDesc = *psProgram->psProgram;
	// The stored word is the extent less one, which matches the number of components
	// SetOutputMemoryExtent marks. Outside output-memory mode it is 0.
	const uint32_t ui32ExtentWord = psShader->bOutputMemoryMode ? OutputExtentOf(psState) - 1 : 0;
	// Set for every shader kind, so that -1 reads as "no word" unless the compute case below
	// replaces it.
	psProgram->i32ComputeWord = -1;
	switch (psProgram->eShaderKind)
	{
	case GLSL_SHADER_COMPUTE:
		for (uint32_t i = 0; i < 3; i++)
		{
			psProgram->aui32ComputeLocalSize[i] = psState->sLayout.aui32WorkGroupSize[i];
			// The three axes are or-ed together: one declared axis is enough to make the size
			// count as declared.
			psProgram->bWorkGroupSizeDeclared |= psState->sLayout.aui8WorkGroupSizeDeclared[i];
		}
		psProgram->bComputeByte = psState->sDriver.ui8ComputeByte;
		psProgram->i32ComputeWord = psProgram->bComputeByte ? static_cast<int32_t>(sDesc.builtin183Word) : -1;
		psProgram->abSubgroupUse[0] = psState->sBuiltIns.aui8SubgroupUsed[0];
		psProgram->abSubgroupUse[1] = psState->sBuiltIns.aui8SubgroupUsed[1];
		break;
	case GLSL_SHADER_VERTEX:
		psProgram->ui32OutputExtentWord = ui32ExtentWord;
		// A limit of -1 stands for no view count and is recorded as one view.
		psProgram->ui32NumViews =
			pi32Limits[GLSL_LIMIT_NUM_VIEWS] == -1 ? 1u : static_cast<uint32_t>(pi32Limits[GLSL_LIMIT_NUM_VIEWS]);
		break;
	case GLSL_SHADER_TESSELLATION_CONTROL:
		// Vector counts become component counts, with at least two patch vectors: a count of 5
		// gives 20, while 0, 1 and 2 all give 8.
		psProgram->aui32TessControlWords[0] = 4 * (sDesc.tessPatchVectors > 2 ? sDesc.tessPatchVectors : 2);
		psProgram->aui32TessControlWords[1] = 4 * sDesc.tessOutputVectors;
		psProgram->aui32TessControlWords[2] =
			static_cast<uint32_t>(pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES]);
		break;
	case GLSL_SHADER_TESSELLATION_EVALUATION:
	{
		const int32_t i32Spacing = pi32Limits[GLSL_LIMIT_TESS_SPACING];
		const int32_t i32Order = pi32Limits[GLSL_LIMIT_TESS_VERTEX_ORDER];
		psProgram->aui32TessEvaluationWords[0] = static_cast<uint32_t>(pi32Limits[GLSL_LIMIT_TESS_PRIMITIVE_MODE]);
		// A zero spacing or vertex order is replaced by a fixed default code, so readers of these
		// two words never see 0.
		psProgram->aui32TessEvaluationWords[1] = static_cast<uint32_t>(i32Spacing == 0 ? 14 : i32Spacing);
		psProgram->aui32TessEvaluationWords[2] = static_cast<uint32_t>(i32Order == 0 ? 18 : i32Order);
		psProgram->bTessPointMode = pi32Limits[GLSL_LIMIT_TESS_POINT_MODE] != 0;
		psProgram->ui32OutputExtentWord = ui32ExtentWord;
		break;
	}
	default:
		break;
	}
	psProgram->ui32AdvancedBlendSupport = psState->sLayout.ui32AdvancedBlendSupport;
	psProgram->abPerSample[0] = sDesc.perSample;
	psProgram->abPerSample[1] = sDesc.perSampleInterpolation;
	psProgram->bFragmentShadingRate =
		TestAndMarkExtension(GLSL_EXT_EXT_FRAGMENT_SHADING_RATE, &psState->sDriver.sExtensions);
}

void Print(GLSLCompilerContext *psContext, const char *pszText)
{
	if (psContext->pfnPrint != nullptr)
	{
		// The text goes through "%s" so that a percent sign in it is not read as a format.
		psContext->pfnPrint(psContext->pvPrintUserData, "%s", pszText);
	}
}

/* The caller's tessellation descriptor, when it gave one: the domain, the
 * six factor locations 0 to 5 and three sizes. */
void FillTessellationDescriptor(UNIFLEX_SA_OFFSETS *psParameters, uint32_t eDomain, const uint32_t aui32Sizes[3])
{
	// The record holds the descriptor as const, but it is filled in place, so the caller must
	// supply a writable object.
	auto *psDesc = const_cast<UNIFLEX_TESS_DESC *>(psParameters->psTessDesc);
	if (psDesc == nullptr)
	{
		return;
	}
	// UINT32_MAX means the domain is not known to this stage; the caller's value then stays.
	// Tessellation control passes it.
	if (eDomain != UINT32_MAX)
	{
		psDesc->eDomain = eDomain;
	}
	for (uint32_t i = 0; i < 4; i++)
	{
		psDesc->auOuterFactorLocation[i] = i;
	}
	psDesc->auInnerFactorLocation[0] = 4;
	psDesc->auInnerFactorLocation[1] = 5;
	psDesc->uRegisterBlockCount = aui32Sizes[0];
	psDesc->uOutputControlPointStride = aui32Sizes[1];
	psDesc->uInputControlPointSize = aui32Sizes[2];
}

/* The per-kind parameters; false after counting an internal error (the
 * hardware record is the caller's to free). */
bool SetKindParameters(GLSLCompilerPrivateState *psState, GLSLCompiledUniflexProgram *psProgram,
                       UNIFLEX_SA_OFFSETS *psParameters, UNIFLEX_RENDER_TARGET_SETUP **ppsSetup)
{
	const GLSLShaderCompileInfo *psShader = psState->sDriver.psShader;
	const GLSLUniflexProgramDesc &sDesc = *psProgram->psProgram;
	const GLSLVaryingSlotMap &sSlots = psProgram->sVaryingSlots;
	const bool bOutputMemory = psShader->bOutputMemoryMode != 0;
	// Static because the parameters keep a pointer to it after this function has returned.
	static const UNIFLEX_RANGE kDefaultOutputs = {0, 63};
	/* The output ranges finalisation found, else all of the first 63. */
	auto DefaultOutputRanges = [&]()
	{
		// The cast below reads the pairs as ranges without copying them, which holds only while
		// the two have the same size.
		static_assert(sizeof(UNIFLEX_RANGE) == sizeof(*sDesc.fourthRanges.pairs), "ranges are {first, end} pairs");
		if (sDesc.fourthRanges.count != 0 && sDesc.fourthRanges.pairs != nullptr)
		{
			psParameters->uShaderOutputRangeCount = sDesc.fourthRanges.count;
			// The ranges are lent, not copied: the program description must keep them until the
			// back end has run.
			psParameters->psShaderOutputRanges = reinterpret_cast<const UNIFLEX_RANGE *>(sDesc.fourthRanges.pairs);
			return;
		}
		psParameters->uShaderOutputRangeCount = 1;
		psParameters->psShaderOutputRanges = &kDefaultOutputs;
	};
	/* The last stage before rasterisation writes its outputs to memory or to
	 * the varying slots, alike for vertex and tessellation evaluation. */
	auto SetVertexStageOutputs = [&]()
	{
		// In output-memory mode neither the varying slots nor the caller's location table is
		// consulted; the extent alone decides the mask.
		if (bOutputMemory)
		{
			SetOutputMemoryExtent(OutputExtentOf(psState), psParameters);
			psParameters->uCompilerFlags |= 0x200;
			psParameters->uCompilerFlags2 |= 0x4;
		}
		else
		{
			SetFromVaryingSlots(sDesc, sSlots, psParameters);
			if (psShader->pi32VaryingLocations != nullptr)
			{
				// Comes after the slots because it overwrites the used mask. The precise mask
				// still holds what the slots gave.
				SetFromLocationTable(psShader->pi32VaryingLocations, psParameters);
			}
			psParameters->uCompilerFlags |= 0x100000;
		}
		DefaultOutputRanges();
	};
	switch (psProgram->eShaderKind)
	{
	case GLSL_SHADER_FRAGMENT:
	{
		SetFragmentOutputs(psState, psProgram->psInfo, psParameters);
		SetFragmentInputFormats(psState, sDesc, psParameters, psProgram);
		const GLSLCompileDriverState &sDriver = psState->sDriver;
		if (sDriver.aui32SurfaceCounts[0] != 0 || sDriver.aui32SurfaceCounts[1] != 0)
		{
			psParameters->uCompilerFlags2 |= 0x2000000;
			*ppsSetup = CreateRenderTargetSetup(psState, sDriver.apsSurfaces[1], sDriver.aui32SurfaceCounts[1]);
			// CreateRenderTargetSetup has already logged and counted the failure, so it is only
			// passed on here.
			if (*ppsSetup == nullptr)
			{
				return false;
			}
			// The parameters just borrow the set-up. It is handed back through ppsSetup so that
			// RunHardwareCompile can destroy it after the back end has finished.
			psParameters->psMRTSetup = *ppsSetup;
		}
		break;
	}
	case GLSL_SHADER_VERTEX:
		psParameters->eShaderType = 1;
		if (psShader->psPrependedVertexProgram != nullptr)
		{
			psParameters->uCompilerFlags2 |= 0x100000;
		}
		SetVertexStageOutputs();
		break;
	case GLSL_SHADER_GEOMETRY:
		psParameters->eShaderType = 2;
		SetFromVaryingSlots(sDesc, sSlots, psParameters);
		psParameters->uCompilerFlags &= ~0x100u;
		psParameters->uCompilerFlags |= 0x100000;
		DefaultOutputRanges();
		// Must follow SetFromVaryingSlots, since an emission to stream 0 replaces the used mask.
		SetStreamOutputs(sDesc.instructions, psParameters);
		break;
	case GLSL_SHADER_TESSELLATION_EVALUATION:
	{
		psParameters->eShaderType = 5;
		const int32_t i32Mode = psState->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_TESS_PRIMITIVE_MODE];
		// Any mode other than isolines and quads, an unset one included, is treated as triangles.
		const uint32_t eDomain = i32Mode == GLSL_LAYOUT_ISOLINES ? UNIFLEX_TESS_DOMAIN_ISOLINE
		                         : i32Mode == GLSL_LAYOUT_QUADS  ? UNIFLEX_TESS_DOMAIN_QUAD
		                                                         : UNIFLEX_TESS_DOMAIN_TRIANGLE;
		// ES passes these fixed sizes; desktop passes the program's own vector counts in
		// components, so 3 input vectors give 12.
		const uint32_t aui32Es[3] = {UINT32_MAX, 0, 0};
		const uint32_t aui32Desktop[3] = {4 * sDesc.tessInputVectors, 4 * sDesc.tessOutputVectors,
		                                  4 * (sDesc.tessPatchVectors > 2 ? sDesc.tessPatchVectors : 2)};
		FillTessellationDescriptor(psParameters, eDomain,
		                           psState->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES ? aui32Es : aui32Desktop);
		SetVertexStageOutputs();
		break;
	}
	case GLSL_SHADER_COMPUTE:
	{
		psParameters->eShaderType = 3;
		psParameters->auUsedOutputMask[0] = psParameters->auUsedOutputMask[1] = 0xFFFFFFFFu;
		// Widened before multiplying, so the product does not wrap at 32 bits. The sizes are the
		// ones RecordKindFields stored earlier.
		const uint64_t ui64Invocations = uint64_t{psProgram->aui32ComputeLocalSize[0]} *
		                                 psProgram->aui32ComputeLocalSize[1] * psProgram->aui32ComputeLocalSize[2];
		// The lower bound keeps out a product of 0, which is also a multiple of 128. A group of 8
		// x 8 x 4 = 256 sets the flag; 8 x 8 x 3 = 192 does not.
		if (ui64Invocations >= 128 && ui64Invocations % 128 == 0)
		{
			psParameters->uCompilerFlags |= 0x10000;
		}
		break;
	}
	case GLSL_SHADER_TESSELLATION_CONTROL:
		psParameters->eShaderType = 4;
		psParameters->auUsedOutputMask[0] = psParameters->auUsedOutputMask[1] = 0xFFFFFFFFu;
		psParameters->uCompilerFlags &= ~0x100u;
		{
			const uint32_t aui32Sizes[3] = {UINT32_MAX, 4 * sDesc.tessOutputVectors,
			                                4 * (sDesc.tessPatchVectors != 0 ? sDesc.tessPatchVectors : 2)};
			FillTessellationDescriptor(psParameters, UINT32_MAX, aui32Sizes);
		}
		// A side effect on the compiler context, not on this program's result: the input size in
		// components is left there after the compile.
		psState->psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_TESS_INPUT_SIZE] =
			static_cast<int32_t>(4 * sDesc.tessInputVectors);
		break;
	default:
		break;
	}
	return true;
}

void SetSampleRate(const GLSLShaderCompileInfo *psShader, uint32_t eKind, UNIFLEX_SA_OFFSETS *psParameters)
{
	// One sample is the default, and kinds other than fragment keep it.
	psParameters->eMSAAMode = 1;
	psParameters->uMSAAFactor = 1;
	if (eKind != GLSL_SHADER_FRAGMENT)
	{
		return;
	}
	// The rate is a power of two: 2 gives a factor of 4. The bound of 32 keeps the shift defined;
	// 0 or a larger rate falls through to the appended program's mode and factor.
	if (psShader->ui32SampleRate != 0 && psShader->ui32SampleRate < 32)
	{
		psParameters->eMSAAMode = 3;
		psParameters->uMSAAFactor = 1u << psShader->ui32SampleRate;
		psParameters->uCompilerFlags |= 0x400000;
	}
	else if (psShader->psAppendedFragmentProgram != nullptr)
	{
		psParameters->eMSAAMode = psShader->psAppendedFragmentProgram->aui32SampleRate[0];
		psParameters->uMSAAFactor = psShader->psAppendedFragmentProgram->aui32SampleRate[1];
		if (psParameters->uMSAAFactor > 1)
		{
			psParameters->uCompilerFlags |= 0x400000;
			psParameters->uCompilerFlags2 |= 0x2000;
		}
	}
}

/* The back end's descriptors of the constant buffers: uniform blocks by
 * their used parts (or whole, without the context's range flag), buffers 0
 * and 1 and the const-storage buffer by the translation's ranges; and the
 * buffers of each uniform-block array indexed at run time, which a load may
 * select among. The ranges live in asStorage and asBlockArrays until the
 * back end has run. */
void SetConstantBuffers(GLSLCompilerPrivateState *psState, GLSLCompiledUniflexProgram *psProgram,
                        UNIFLEX_SA_OFFSETS *psParameters, std::vector<std::vector<UNIFLEX_CONST_RANGE>> &asStorage,
                        std::vector<uint32_t> &aui32Described, std::vector<UNIFLEX_RANGE> &asBlockArrays)
{
	GLSLUniflexProgramDesc &sDesc = *psProgram->psProgram;
	const GLSLCompilerContext *psContext = psState->psCompilerContext;
	const bool bRanges = (psContext->ui32Flags & GLSL_CONTEXT_FLAG_UNIFORM_BLOCK_RANGES) != 0;
	std::vector<uint32_t> aui32BlockBuffers;
	for (const GLSLInterfaceBlockNode *psNode = psProgram->psInfo != nullptr ? psProgram->psInfo->blocks : nullptr;
	     psNode != nullptr; psNode = psNode->next)
	{
		// Skips blocks that need no descriptor: no entry, another storage kind, no active instance
		// or no buffer assigned.
		if (psNode->entry == nullptr || psNode->entry->storage != 7 || psNode->activeInstances <= 0 ||
		    psNode->bufferIndex < 0)
		{
			continue;
		}
		for (int32_t i = 0; i < psNode->instanceCount; i++)
		{
			const uint32_t ui32Buffer = static_cast<uint32_t>(psNode->bufferIndex + i);
			// Only the first 16 buffers are described here. The bound also protects the indexing
			// of bufferRanges below.
			if (ui32Buffer < 16)
			{
				aui32BlockBuffers.push_back(ui32Buffer);
			}
		}
		/* Without its range the back end takes every buffer from 0 for the
		 * one a run-time index selects, the default block's among them. */
		if (psNode->instanceCount > 1 && psNode->indexedAccess != 0)
		{
			const uint32_t ui32First = static_cast<uint32_t>(psNode->bufferIndex);
			// The end is one past the last buffer: a block at buffer 2 with 3 active instances
			// gives {2, 5}.
			asBlockArrays.push_back(
				UNIFLEX_RANGE{ui32First, ui32First + static_cast<uint32_t>(psNode->activeInstances)});
		}
	}
	psParameters->uConstRangeCount = static_cast<uint32_t>(asBlockArrays.size());
	// Taken after the loop has finished, because a further push_back could move the array and
	// leave this pointer dangling.
	psParameters->psConstRanges = asBlockArrays.empty() ? nullptr : asBlockArrays.data();
	if (bRanges)
	{
		std::vector<GLSLRangeList *> apsLists;
		for (uint32_t ui32Buffer : aui32BlockBuffers)
		{
			// Blocks may share a buffer, and its list must reach the optimiser only once.
			if (std::find(apsLists.begin(), apsLists.end(), &sDesc.bufferRanges[ui32Buffer]) == apsLists.end())
			{
				apsLists.push_back(&sDesc.bufferRanges[ui32Buffer]);
			}
		}
		// Changes the lists in the program description, so it has to run before Describe copies
		// them.
		OptimiseConstantRanges(apsLists, psContext->aiBuiltInLimits[GLSL_LIMIT_MAX_CONSTANT_RANGES]);
	}
	bool bAnyRanges = false;
	auto Describe = [&](uint32_t ui32Descriptor, const GLSLRangeList &sList)
	{
		UNIFLEX_CONST_BUFF_DESC &sBuffer = psParameters->asConstBuffDesc[ui32Descriptor];
		aui32Described.push_back(ui32Descriptor);
		// One inner vector per descriptor. When the outer vector grows, the inner ones are moved
		// with their buffers, so the data pointers already handed out stay valid.
		asStorage.emplace_back();
		for (uint32_t i = 0; i < sList.count && sList.pairs != nullptr; i++)
		{
			const uint32_t ui32First = sList.pairs[i][0], ui32End = sList.pairs[i][1];
			// Turns a {first, end} pair into a first and a size: {4, 12} becomes {4, 8}. A pair
			// whose end is not past its first gets size 0, not a wrapped difference.
			asStorage.back().push_back(UNIFLEX_CONST_RANGE{ui32First, ui32End > ui32First ? ui32End - ui32First : 0});
		}
		sBuffer.uStaticRangeCount = static_cast<uint32_t>(asStorage.back().size());
		sBuffer.psStaticRanges = asStorage.back().empty() ? nullptr : asStorage.back().data();
		bAnyRanges = bAnyRanges || !asStorage.back().empty();
	};
	for (uint32_t ui32Buffer : aui32BlockBuffers)
	{
		// An empty list gives a null range pointer and a count of 0, which leaves the buffer
		// described as a whole.
		Describe(ui32Buffer, bRanges ? sDesc.bufferRanges[ui32Buffer] : GLSLRangeList{});
	}
	// Described after the blocks, so buffers 0 and 1 end up with the translation's ranges even
	// where a block uses them. Their numbers may then stand twice in aui32Described.
	Describe(0, sDesc.bufferRanges[0]);
	Describe(1, sDesc.bufferRanges[1]);
	Describe(UF_CONSTBUFFERID_STATIC_CONSTANTS, sDesc.constRanges);
	// The flag tells the back end that ranges are present, so it is set when at least one
	// descriptor received some.
	if (bAnyRanges)
	{
		psParameters->uCompilerFlags |= 0x8;
	}
}

/* The descriptors point into the compile's storage: none survives it. */
void ClearConstantBuffers(UNIFLEX_SA_OFFSETS *psParameters, const std::vector<uint32_t> &aui32Described)
{
	for (uint32_t ui32Descriptor : aui32Described)
	{
		psParameters->asConstBuffDesc[ui32Descriptor].uStaticRangeCount = 0;
		psParameters->asConstBuffDesc[ui32Descriptor].psStaticRanges = nullptr;
	}
	psParameters->uConstRangeCount = 0;
	psParameters->psConstRanges = nullptr;
}

// The predicate RunHardwareCompile gives to HasInterfaceEntry; one matching entry keeps a compiler
// flag from being set.
bool IsFragmentInOutOr169(const GLSLInterfaceEntry &sEntry)
{
	return sEntry.builtinId == 169 || sEntry.storage == 20;
}

} // namespace

UNIFLEX_RENDER_TARGET_SETUP *CreateRenderTargetSetup(GLSLCompilerPrivateState *psState,
                                                     const UNIFLEX_MRT_DESC *psSurfaces, uint32_t ui32Count)
{
	/* No registers reserved, the whole output-register budget, and the set-up's flag byte clear. */
	UNIFLEX_RENDER_TARGET_SETUP *psSetup = QTSUniFlexCreateRenderTargetSetup(
		psState->psUniflexContext, psSurfaces, ui32Count, 0, KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL, 1);
	// The failure is logged and counted here, so callers need only test for null. A set-up that
	// was made belongs to the caller, who ends it with DestroyRenderTargetSetup on the same state.
	if (psSetup == nullptr)
	{
		ReportErrorNoLocation(CompileMessageList(psState),
		                      "internal error: the render-target set-up could not be made\n");
		CountInternalError(psState);
	}
	return psSetup;
}

void DestroyRenderTargetSetup(GLSLCompilerPrivateState *psState, UNIFLEX_RENDER_TARGET_SETUP *psSetup)
{
	// Null is accepted because the compile calls this on every path, including those where no
	// set-up was made.
	if (psSetup != nullptr)
	{
		QTSUniFlexDestroyRenderTargetSetup(psState->psUniflexContext, psSetup);
	}
}

UNIFLEX_INPUT_INST *InsertPassThroughBlock(UNIFLEX_INPUT_INST *psFirst, uint32_t ui32Repeat, uint32_t ui32Vec4s)
{
	// The block goes in front of the last instruction and needs a neighbour on both sides, so a
	// list of fewer than two is refused and left untouched.
	if (psFirst == nullptr || psFirst->psNext == nullptr)
	{
		return nullptr;
	}
	UNIFLEX_INPUT_INST *psLast = psFirst;
	while (psLast->psNext != nullptr)
	{
		psLast = psLast->psNext;
	}
	// One allocation holds all the instructions. None of them may be freed alone;
	// RemovePassThroughBlock frees the whole.
	auto *psBlock =
		static_cast<UNIFLEX_INPUT_INST *>(calloc(GLSL_PASS_THROUGH_INSTRUCTIONS, sizeof(UNIFLEX_INPUT_INST)));
	if (psBlock == nullptr)
	{
		return nullptr;
	}
	FillPassThrough(psBlock, ui32Repeat, ui32Vec4s);
	// With at least two instructions in the list the last one has a predecessor, so this is not
	// null. The last instruction stays last.
	UNIFLEX_INPUT_INST *psBefore = psLast->psPrev;
	psBefore->psNext = psBlock;
	psBlock->psPrev = psBefore;
	psBlock[GLSL_PASS_THROUGH_INSTRUCTIONS - 1].psNext = psLast;
	psLast->psPrev = &psBlock[GLSL_PASS_THROUGH_INSTRUCTIONS - 1];
	return psBlock;
}

void RemovePassThroughBlock(UNIFLEX_INPUT_INST *psBlock)
{
	if (psBlock == nullptr)
	{
		return;
	}
	// The neighbours are read from the block's ends as they are now, not remembered from the
	// insertion. Both must exist, which InsertPassThroughBlock guarantees.
	UNIFLEX_INPUT_INST *psBefore = psBlock->psPrev;
	UNIFLEX_INPUT_INST *psAfter = psBlock[GLSL_PASS_THROUGH_INSTRUCTIONS - 1].psNext;
	psBefore->psNext = psAfter;
	psAfter->psPrev = psBefore;
	free(psBlock);
}

namespace
{

/* The fields of the parameters that describe the program's memory: its
 * indexable-temporary arrays, its local-memory regions and where the
 * work-group IDs lie among them. */
struct MemoryTables
{
	// The table pointers are borrowed, so copying this struct copies no table.
	uint32_t ui32PrivateCount;
	const UNIFLEX_INDEXABLE_TEMP_SIZE *psPrivate;
	uint32_t ui32LocalCount;
	const UNIFLEX_LOCAL_MEMORY_REGION *psLocal;
	uint32_t ui32WorkGroupRegion;
	uint32_t aui32WorkGroupOffsets[3];
};

MemoryTables GetMemoryTables(const UNIFLEX_SA_OFFSETS &sParameters)
{
	MemoryTables sTables{sParameters.uIndexableTempArrayCount, sParameters.psIndexableTempArraySize,
	                     sParameters.uLocalMemoryCount,        sParameters.asLocalMem,
	                     sParameters.uWorkGroupValueRegion,    {}};
	memcpy(sTables.aui32WorkGroupOffsets, sParameters.auWorkGroupValueOffset, sizeof(sTables.aui32WorkGroupOffsets));
	return sTables;
}

// Called twice around the back end: once to install the writer's tables and once to restore the
// caller's.
void SetMemoryTables(const MemoryTables &sTables, UNIFLEX_SA_OFFSETS *psParameters)
{
	psParameters->uIndexableTempArrayCount = sTables.ui32PrivateCount;
	psParameters->psIndexableTempArraySize = sTables.psPrivate;
	psParameters->uLocalMemoryCount = sTables.ui32LocalCount;
	psParameters->asLocalMem = sTables.psLocal;
	psParameters->uWorkGroupValueRegion = sTables.ui32WorkGroupRegion;
	memcpy(psParameters->auWorkGroupValueOffset, sTables.aui32WorkGroupOffsets, sizeof(sTables.aui32WorkGroupOffsets));
}

/* The writer's tables in place of the caller's: the program's registers
 * name its arrays and regions by the writer's tags, which only the writer's
 * tables resolve. Without them every indexed private array and every local
 * variable of a compute shader would end the back end's compile. */
MemoryTables WriterMemoryTables(const GLSLCompileDriverState &sDriver, uint32_t eShaderKind, MemoryTables sTables)
{
	// sTables starts as the caller's set, passed by value. A group is replaced only when the
	// writer has entries for it, so the caller's stay in force otherwise.
	if (sDriver.ui32PrivateMemoryCount != 0)
	{
		sTables.ui32PrivateCount = sDriver.ui32PrivateMemoryCount;
		sTables.psPrivate = sDriver.psPrivateMemory;
	}
	if (eShaderKind == GLSL_SHADER_COMPUTE && sDriver.ui32LocalMemoryCount != 0)
	{
		// The regions and the work-group ID position are replaced together, because the position
		// names a region of the writer's table.
		sTables.ui32LocalCount = sDriver.ui32LocalMemoryCount;
		sTables.psLocal = sDriver.psLocalMemory;
		sTables.ui32WorkGroupRegion = sDriver.ui32WorkGroupIdBlock;
		memcpy(sTables.aui32WorkGroupOffsets, sDriver.aui32WorkGroupIdPositions, sizeof(sTables.aui32WorkGroupOffsets));
	}
	return sTables;
}

} // namespace

bool RunHardwareCompile(GLSLCompilerPrivateState *psState, UNIFLEX_SA_OFFSETS *psParameters,
                        GLSLCompiledUniflexProgram *psProgram)
{
	GLSLCompilerContext *psContext = psState->psCompilerContext;
	GLSLCompileDriverState &sDriver = psState->sDriver;
	const GLSLShaderCompileInfo *psShader = sDriver.psShader;
	GLSLUniflexProgramDesc &sDesc = *psProgram->psProgram;
	RecordKindFields(psState, psProgram);
	Print(psContext, "[Dump QLU Code]\n");

	/* The pass-through block is linked into the stored program only while
	 * the back end runs; every way out below unlinks it. */
	UNIFLEX_INPUT_INST *psPassThrough = nullptr;
	// The list is checked for two instructions here, so that a null from InsertPassThroughBlock
	// can only mean that memory ran out.
	if (psProgram->eShaderKind == GLSL_SHADER_TESSELLATION_CONTROL && psShader->ui32PassThroughRepeatCount != 0 &&
	    psShader->ui32PassThroughVec4Count != 0 && sDesc.instructions != nullptr &&
	    sDesc.instructions->psNext != nullptr)
	{
		if (psContext->pfnPrint != nullptr)
		{
			psContext->pfnPrint(psContext->pvPrintUserData,
			                    "[Generate pass-through control points: %d times of %d vec4]\n",
			                    static_cast<int>(psShader->ui32PassThroughRepeatCount),
			                    static_cast<int>(psShader->ui32PassThroughVec4Count));
		}
		psPassThrough = InsertPassThroughBlock(sDesc.instructions, psShader->ui32PassThroughRepeatCount,
		                                       psShader->ui32PassThroughVec4Count);
		if (psPassThrough == nullptr)
		{
			// The error is counted, but the compile goes on without the block.
			CountInternalError(psState);
		}
	}

	bool bSuccess = true;
	bool bHardwareFlag = false;
	// A program without instructions skips the back end: the result is still true, and no hardware
	// program is stored.
	if (sDesc.instructions != nullptr)
	{
		// Clears any set-up pointer the caller's record arrived with; only the fragment case may
		// set a new one.
		psParameters->psMRTSetup = nullptr;
		psParameters->uCompilerFlags |= 0x40001000;
		if (psProgram->eShaderKind == GLSL_SHADER_FRAGMENT)
		{
			const GLSLAppendedFragmentProgram *psAppended = psShader->psAppendedFragmentProgram;
			if (psState->sLayout.ui8EarlyFragmentTests)
			{
				psParameters->uCompilerFlags2 |= 0x8000000;
			}
			if (psAppended == nullptr)
			{
				// Set only when there is no appended program and the translator saw no write ahead
				// of the outputs.
				if (!sDriver.ui8WrittenBeforeOutputs)
				{
					psParameters->uCompilerFlags |= 0x20000;
				}
			}
			else
			{
				psParameters->uCompilerFlags2 |=
					(psAppended->bFlagA ? 0x8000000u : 0) | (psAppended->bFlagB ? 0x4000000u : 0);
			}
			if (!HasInterfaceEntry(psProgram->psInfo, IsFragmentInOutOr169))
			{
				psParameters->uCompilerFlags2 |= 0x400;
			}
		}
		UNIFLEX_HW *psHw = GetGLSLCompileSteps().allocateHardwareProgram();
		UNIFLEX_RENDER_TARGET_SETUP *psSetup = nullptr;
		if (psHw == nullptr)
		{
			CountInternalError(psState);
			bSuccess = false;
		}
		else
		{
			// The helpers below mostly or bits into these masks, so what an earlier compile left
			// in the record has to go first.
			memset(psParameters->auUsedOutputMask, 0, sizeof(psParameters->auUsedOutputMask));
			memset(psParameters->auPreciseOutputMask, 0, sizeof(psParameters->auPreciseOutputMask));
			bSuccess = SetKindParameters(psState, psProgram, psParameters, &psSetup);
		}
		// Declared outside the block that fills them, because the parameters point into them until
		// ClearConstantBuffers has run.
		std::vector<std::vector<UNIFLEX_CONST_RANGE>> asRangeStorage;
		std::vector<uint32_t> aui32Described;
		std::vector<UNIFLEX_RANGE> asBlockArrays;
		if (bSuccess)
		{
			SetConstantBuffers(psState, psProgram, psParameters, asRangeStorage, aui32Described, asBlockArrays);
			psParameters->uCompilerFlags2 |= 0x10;
			SetSampleRate(psShader, psProgram->eShaderKind, psParameters);
			// The context holds the value plus one, so that 0 can mean none: a stored 1 gives a
			// buffer value of 0. This follows SetConstantBuffers because it drops the ranges just
			// described for buffer 0.
			if (psContext->ui32Buffer0Value != 0)
			{
				UNIFLEX_CONST_BUFF_DESC &sBuffer0 = psParameters->asConstBuffDesc[0];
				sBuffer0.uBufferValue = psContext->ui32Buffer0Value - 1;
				sBuffer0.uSizeInDwords = UF_CONST_BUFF_SIZE_UNKNOWN;
				sBuffer0.uStaticRangeCount = 0;
				sBuffer0.psStaticRanges = nullptr;
			}
			psParameters->auReserved2[0] = psParameters->auReserved2[1] = 0;
			const UNIFLEX_STATIC_CONST_MAP sConstants = {
				sDesc.staticConstBitCount, sDesc.staticConstBits,
				psProgram->psInfo != nullptr ? psProgram->psInfo->staticConstImage : nullptr};
			/* The caller's record keeps no pointer into the writer's tables. */
			const MemoryTables sCallerTables = GetMemoryTables(*psParameters);
			SetMemoryTables(WriterMemoryTables(sDriver, psProgram->eShaderKind, sCallerTables), psParameters);
			const uint32_t ui32Result = GetGLSLCompileSteps().compileToHw(psState->psUniflexContext, sDesc.instructions,
			                                                              &sConstants, psParameters, psHw);
			// Restored before the result is examined, so success and failure both leave the
			// caller's tables in place.
			SetMemoryTables(sCallerTables, psParameters);
			if (ui32Result != UF_OK)
			{
				/* The back end prints its own account through the dump
				 * callback only; the log names the failure for every caller. */
				ReportErrorNoLocation(CompileMessageList(psState),
				                      "internal error: the hardware compile failed with %s (%u)\n",
				                      QTSUniFlexGetErrorString(ui32Result), static_cast<unsigned>(ui32Result));
				CountInternalError(psState);
				bSuccess = false;
			}
			else
			{
				// Ownership passes to the program description. Setting psHw to null afterwards
				// keeps the clean-up below from freeing it.
				sDesc.hardwareProgram = psHw;
				bHardwareFlag = (psHw->uHwFlags & 1u) != 0;
				psHw = nullptr;
			}
		}
		// The record drops its pointers to the set-up and the range storage before either goes
		// away.
		psParameters->psMRTSetup = nullptr;
		ClearConstantBuffers(psParameters, aui32Described);
		DestroyRenderTargetSetup(psState, psSetup);
		// Still set only when a step after the allocation failed; the contents are cleaned up
		// first and then the record itself.
		if (psHw != nullptr)
		{
			QTSCleanupUniflexHw(psState->psUniflexContext, psHw);
			free(psHw);
		}
	}

	/* Result flags from what the translator recorded. */
	const uint8_t *pui8Usage = sDriver.aui8Usage;
	// Ordered like aui8Usage: entry i is the result flag for usage i, so usage 2 adds 0x400. The
	// two orders must change together.
	static const uint32_t kUsageFlags[] = {0x200, 0x100, 0x400, 0x800, 0x1000, 0x2000, 0x800000, 0x1000000};
	if (sDriver.ui8PackedOutput)
	{
		psProgram->ui32Flags |= 0x80;
	}
	for (uint32_t i = 0; i < sizeof(kUsageFlags) / sizeof(kUsageFlags[0]); i++)
	{
		if (pui8Usage[i])
		{
			psProgram->ui32Flags |= kUsageFlags[i];
		}
	}
	if ((pui8Usage[GLSL_USAGE_FLAG_0x400] || pui8Usage[GLSL_USAGE_FLAG_0x1000] || pui8Usage[GLSL_USAGE_FLAG_0x2000]) &&
	    (psParameters->uCompilerFlags & 0x20) == 0)
	{
		psProgram->ui32Flags |= 0x8000;
	}
	// The flag survives only if the back end ran, succeeded and set its own bit; a failed or
	// skipped compile clears it.
	if (!bHardwareFlag)
	{
		psProgram->ui32Flags &= ~0x8u;
	}
	// Must come before the description is released, because the block is a single allocation of
	// its own and not part of the stored program.
	RemovePassThroughBlock(psPassThrough);
	Print(psContext, "[DumpEnd]\n");
	psProgram->bRenderTargetSurfaces = sDriver.aui32SurfaceCounts[0] != 0;
	psProgram->bPixelLocalStorageWrittenFirst = sDriver.ui8WrittenBeforeOutputs;
	psProgram->ui32TileMaximum = sDriver.ui32TileMaximum;
	psProgram->ui32TileTotal = sDriver.ui32TileTotal;
	if (psProgram->eShaderKind == GLSL_SHADER_COMPUTE)
	{
		// The two low bits of the compute word move to separate result flags: a word of 3 adds
		// 0x40000 and 0x80000.
		psProgram->ui32Flags |=
			((sDriver.ui32ComputeWord & 1u) ? 0x40000u : 0) | ((sDriver.ui32ComputeWord & 2u) ? 0x80000u : 0);
	}
	else if (psProgram->eShaderKind == GLSL_SHADER_FRAGMENT)
	{
		psProgram->aui32FragmentWords[0] = sDriver.aui32FragmentWords[0];
		psProgram->aui32FragmentWords[1] = sDriver.aui32FragmentWords[1];
		psProgram->aui32FragmentWords[2] = psState->sLayout.eDepthLayout;
		psProgram->aui32FragmentWords[3] = psState->sLayout.ui32YuvOutputMask;
		psProgram->bEarlyFragmentTests = psState->sLayout.ui8EarlyFragmentTests;
	}
	ReleaseUniflexProgramDesc(psState->psUniflexContext, &sDesc, false);
	return bSuccess;
}
