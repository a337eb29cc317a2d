/*
 * What an API driver gives the front library for a whole GLSL compile, set
 * up in one place: a compiler context per language with the limits and
 * default precisions of an OpenGL 4.3 and OpenGL ES 3.2 driver, the
 * back end's parameters for each stage, and the shader binary's callbacks.
 * The road tests, the piglit runner, the benchmark and the fuzz target all
 * compile through it, so they exercise one road: GLSLCompileToUniflex, then
 * KVTBS_CreateBinary, KVTBS_ValidateBinary and
 * KVTBS_UnpackCompiledShaderFromBinary.
 *
 * No test framework here: the fuzz target and the programs include it too.
 */
#ifndef GLINTOR_TESTS_GLSL_ROAD_DRIVER_H
#define GLINTOR_TESTS_GLSL_ROAD_DRIVER_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/compile_driver.h"
#include "api/compiled_program.h"
#include "api/compiler_private_state.h"
#include "api/glsl_intermediate.h"
#include "api/program_interface.h"
#include "glsl_compiler.h"
#include "kvtbs.h"
#include "qlu.h"

namespace glsl_road
{

/* The language a source asks for: GLSL ES for "#version 100" and every
 * version ending in "es", desktop GLSL otherwise (no line means 110). */
inline uint32_t LanguageOfSource(const std::string &sSource)
{
	for (size_t uAt = sSource.find("#version"); uAt != std::string::npos; uAt = sSource.find("#version", uAt + 1))
	{
		const size_t uLineStart = sSource.rfind('\n', uAt);
		const std::string sBefore = sSource.substr(uLineStart == std::string::npos ? 0 : uLineStart + 1,
		                                           uAt - (uLineStart == std::string::npos ? 0 : uLineStart + 1));
		if (sBefore.find_first_not_of(" \t") != std::string::npos)
		{
			continue; /* inside a comment or a string of text */
		}
		std::istringstream sLine(sSource.substr(uAt + 8, sSource.find('\n', uAt) - uAt - 8));
		uint32_t ui32Version = 0;
		std::string sProfile;
		sLine >> ui32Version >> sProfile;
		return ui32Version == 100 || sProfile == "es" ? GLSL_LANGUAGE_ES : GLSL_LANGUAGE_DESKTOP;
	}
	return GLSL_LANGUAGE_DESKTOP;
}

/* The limits of a driver that offers OpenGL 4.3 and OpenGL ES 3.2: at
 * least the minimum maxima of both, with the geometry, tessellation and
 * compute stages. */
inline void SetDriverLimits(GLSLBuiltInLimits aiLimits)
{
	static const struct
	{
		uint32_t eEntry;
		int32_t i32Value;
	} kLimits[] = {
		{GLSL_LIMIT_MAX_VERTEX_ATTRIBS, 16},
		{GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS, 16},
		{GLSL_LIMIT_MAX_DRAW_BUFFERS, 8},
		{GLSL_LIMIT_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 16},
		{GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 96},
		{GLSL_LIMIT_MAX_LOCATIONS, 16},
		{GLSL_LIMIT_MAX_VERTEX_UNIFORM_VECTORS, 1024},
		{GLSL_LIMIT_MAX_VARYING_VECTORS, 16},
		{GLSL_LIMIT_MAX_FRAGMENT_UNIFORM_VECTORS, 1024},
		{GLSL_LIMIT_MAX_VERTEX_OUTPUT_VECTORS, 16},
		{GLSL_LIMIT_MAX_FRAGMENT_INPUT_VECTORS, 16},
		{GLSL_LIMIT_MIN_PROGRAM_TEXEL_OFFSET, -8},
		{GLSL_LIMIT_MAX_PROGRAM_TEXEL_OFFSET, 7},
		{GLSL_LIMIT_MAX_VARYING_COMPONENTS, 64},
		{GLSL_LIMIT_MAX_LIGHTS, 8},
		{GLSL_LIMIT_MAX_CLIP_DISTANCES, 8},
		{GLSL_LIMIT_MAX_TEXTURE_UNITS, 8},
		{GLSL_LIMIT_MAX_TEXTURE_COORDS, 8},
		{GLSL_LIMIT_MAX_VERTEX_UNIFORM_COMPONENTS, 4096},
		{GLSL_LIMIT_MAX_FRAGMENT_UNIFORM_COMPONENTS, 4096},
		{GLSL_LIMIT_MAX_GEOMETRY_INPUT_COMPONENTS, 64},
		{GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_COMPONENTS, 128},
		{GLSL_LIMIT_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS, 16},
		{GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_VERTICES, 256},
		{GLSL_LIMIT_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS, 1024},
		{GLSL_LIMIT_MAX_GEOMETRY_UNIFORM_COMPONENTS, 1024},
		{GLSL_LIMIT_MAX_GEOMETRY_VARYING_COMPONENTS, 64},
		{GLSL_LIMIT_MAX_VERTEX_ATOMIC_COUNTERS, 8},
		{GLSL_LIMIT_MAX_FRAGMENT_ATOMIC_COUNTERS, 8},
		{GLSL_LIMIT_MAX_COMPUTE_ATOMIC_COUNTERS, 8},
		{GLSL_LIMIT_MAX_GEOMETRY_ATOMIC_COUNTERS, 8},
		{GLSL_LIMIT_MAX_TESS_CONTROL_ATOMIC_COUNTERS, 8},
		{GLSL_LIMIT_MAX_TESS_EVALUATION_ATOMIC_COUNTERS, 8},
		{GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTERS, 8},
		{GLSL_LIMIT_MAX_VERTEX_ATOMIC_COUNTER_BUFFERS, 1},
		{GLSL_LIMIT_MAX_FRAGMENT_ATOMIC_COUNTER_BUFFERS, 1},
		{GLSL_LIMIT_MAX_COMPUTE_ATOMIC_COUNTER_BUFFERS, 1},
		{GLSL_LIMIT_MAX_GEOMETRY_ATOMIC_COUNTER_BUFFERS, 1},
		{GLSL_LIMIT_MAX_TESS_CONTROL_ATOMIC_COUNTER_BUFFERS, 1},
		{GLSL_LIMIT_MAX_TESS_EVALUATION_ATOMIC_COUNTER_BUFFERS, 1},
		{GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTER_BUFFERS, 1},
		{GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS, 1},
		{GLSL_LIMIT_MAX_ATOMIC_COUNTER_BUFFER_SIZE, 32},
		{GLSL_LIMIT_MAX_GEOMETRY_SHADER_INVOCATIONS, 32},
		{GLSL_LIMIT_MAX_VERTEX_STREAMS, 4},
		{GLSL_LIMIT_MAX_IMAGE_UNITS, 8},
		{GLSL_LIMIT_MAX_COMBINED_SHADER_OUTPUT_RESOURCES, 16},
		{GLSL_LIMIT_MAX_IMAGE_SAMPLES, 0},
		{GLSL_LIMIT_MAX_VERTEX_IMAGE_UNIFORMS, 4},
		{GLSL_LIMIT_MAX_TESS_CONTROL_IMAGE_UNIFORMS, 4},
		{GLSL_LIMIT_MAX_TESS_EVALUATION_IMAGE_UNIFORMS, 4},
		{GLSL_LIMIT_MAX_GEOMETRY_IMAGE_UNIFORMS, 4},
		{GLSL_LIMIT_MAX_FRAGMENT_IMAGE_UNIFORMS, 8},
		{GLSL_LIMIT_MAX_COMPUTE_IMAGE_UNIFORMS, 8},
		{GLSL_LIMIT_MAX_COMBINED_IMAGE_UNIFORMS, 8},
		{GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_COUNT, 65535},
		{GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_COUNT + 1, 65535},
		{GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_COUNT + 2, 65535},
		{GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE, 1024},
		{GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 1, 1024},
		{GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 2, 64},
		{GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, 1024},
		{GLSL_LIMIT_MAX_COMPUTE_UNIFORM_COMPONENTS, 1024},
		{GLSL_LIMIT_MAX_COMPUTE_TEXTURE_IMAGE_UNITS, 16},
		{GLSL_LIMIT_MAX_VIEWPORTS, 16},
		{GLSL_LIMIT_MAX_SAMPLES, 4},
		{GLSL_LIMIT_MAX_TESS_CONTROL_INPUT_COMPONENTS, 64},
		{GLSL_LIMIT_MAX_TESS_CONTROL_OUTPUT_COMPONENTS, 64},
		{GLSL_LIMIT_MAX_TESS_CONTROL_TEXTURE_IMAGE_UNITS, 16},
		{GLSL_LIMIT_MAX_TESS_CONTROL_UNIFORM_COMPONENTS, 1024},
		{GLSL_LIMIT_MAX_TESS_CONTROL_TOTAL_OUTPUT_COMPONENTS, 2048},
		{GLSL_LIMIT_MAX_TESS_EVALUATION_INPUT_COMPONENTS, 64},
		{GLSL_LIMIT_MAX_TESS_EVALUATION_OUTPUT_COMPONENTS, 64},
		{GLSL_LIMIT_MAX_TESS_EVALUATION_TEXTURE_IMAGE_UNITS, 16},
		{GLSL_LIMIT_MAX_TESS_EVALUATION_UNIFORM_COMPONENTS, 1024},
		{GLSL_LIMIT_MAX_TESS_PATCH_COMPONENTS, 120},
		{GLSL_LIMIT_MAX_PATCH_VERTICES, 32},
		{GLSL_LIMIT_MAX_TESS_GEN_LEVEL, 64},
		{GLSL_LIMIT_MAX_VIEWS, 4},
		{GLSL_LIMIT_SUBGROUP_SIZE, 32},
		{GLSL_LIMIT_MAX_CONSTANT_RANGES, 8},
		{GLSL_LIMIT_MAX_UNIFORM_BUFFER_BINDINGS, 36},
		{GLSL_LIMIT_MAX_SHADER_STORAGE_BUFFER_BINDINGS, 8},
	};
	for (const auto &sLimit : kLimits)
	{
		aiLimits[sLimit.eEntry] = sLimit.i32Value;
	}
}

/* The back end's parameters a driver gives each stage; the hardware
 * compile fills the rest from the program. */
inline void SetStageParameters(uint32_t eStage, UNIFLEX_SA_OFFSETS *psParameters, UNIFLEX_TESS_DESC *psTessDesc)
{
	*psParameters = UNIFLEX_SA_OFFSETS{};
	*psTessDesc = UNIFLEX_TESS_DESC{};
	psParameters->uNumAvailableTemporaries = 100;
	/* A GLSL compile: the back end takes the writer's index strides, which
	 * count words, as given; without it every index steps by whole
	 * registers. */
	psParameters->uCompilerFlags = UF_GLSL;
	/* The shared registers a driver lets the constants the program reads
	 * take, as the SPIR-V path's record gives them: without any, every
	 * program that keeps a constant in a register is refused. */
	psParameters->uInRegisterConstantLimit = eStage == GLSL_SHADER_COMPUTE ? 2048 : 704;
	psParameters->uWorkGroupValueRegion = 0xFFFFFFFFu;
	/* A driver that sizes its buffers when it binds them: a size of 0 would make the back end
	 * read every uniform and buffer address as 0. */
	for (UNIFLEX_CONST_BUFF_DESC &sBuffer : psParameters->asConstBuffDesc)
	{
		sBuffer.uSizeInDwords = UF_CONST_BUFF_SIZE_UNKNOWN;
	}
	psParameters->uRastStream = eStage == GLSL_SHADER_GEOMETRY ? 0 : 0xFFFFFFFFu;
	if (eStage == GLSL_SHADER_TESSELLATION_CONTROL || eStage == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		psParameters->psTessDesc = psTessDesc;
	}
}

/* Blocks of the shader binary's reading side come from the C allocator. */
inline void *RoadAlloc(uint32_t ui32Size)
{
	return malloc(ui32Size);
}
inline void *RoadRealloc(void *pvBlock, uint32_t ui32Size)
{
	return realloc(pvBlock, ui32Size);
}
inline void RoadReleaseIntermediate(GLSLIntermediate **ppsIntermediate)
{
	GLSLFreeIntermediate(ppsIntermediate);
}

inline const KVTBSWriteCallbacks &WriteCallbacks()
{
	/* No entry data, program data or variant keys: a single-shader binary
	 * with its default program. */
	static const KVTBSWriteCallbacks kWrite{};
	return kWrite;
}

inline const KVTBSReadCallbacks &ReadCallbacks()
{
	static const KVTBSReadCallbacks kRead = []
	{
		KVTBSReadCallbacks sRead{};
		sRead.pfnArrayAlloc = RoadAlloc;
		sRead.pfnAlloc = RoadAlloc;
		sRead.pfnRealloc = RoadRealloc;
		sRead.pfnFree = free;
		sRead.pfnReleaseIntermediate = RoadReleaseIntermediate;
		return sRead;
	}();
	return kRead;
}

/* The binary type of a GLSL shader binary, and the identity given to the
 * one shader of each. */
constexpr uint32_t kBinaryType = 1;
constexpr uint64_t kIdentity = 0x676c736c726f6164ull;

/* The byte form of a hardware program. */
inline std::vector<uint8_t> HardwareBytes(const UNIFLEX_HW *psHw)
{
	std::vector<uint8_t> aui8Bytes(QTSUniflexWriteHWBinary(nullptr, psHw));
	QTSUniflexWriteHWBinary(aui8Bytes.data(), psHw);
	return aui8Bytes;
}

inline void DescribeRegister(std::ostringstream &sOut, const UNIFLEX_REGISTER &sRegister, bool bDestination)
{
	sOut << " r" << sRegister.eType << ":" << sRegister.uNum << "/f" << sRegister.eFormat;
	if (bDestination)
	{
		sOut << ".m" << unsigned{sRegister.u.byMask};
	}
	else
	{
		sOut << ".s" << sRegister.u.uSwiz;
	}
	if (sRegister.byMod != 0)
	{
		sOut << " mod" << unsigned{sRegister.byMod};
	}
	if (sRegister.eRelativeIndex != 0)
	{
		sOut << " [" << sRegister.eRelativeIndex << ":" << sRegister.eIndexRegType << ":" << sRegister.uIndexRegNum
			 << "." << unsigned{sRegister.byIndexRegChan} << " tag " << sRegister.uArrayTag << " stride "
			 << sRegister.uIndexStride << "]";
	}
	if (sRegister.bPrecise != 0 || sRegister.bPrecise2 != 0)
	{
		sOut << " precise";
	}
}

/* The Uniflex program as text, an instruction a line: what a recompile
 * must give again, and what a failing test shows. */
inline std::string UniflexText(const UNIFLEX_INPUT_INST *psFirst)
{
	std::ostringstream sOut;
	for (const UNIFLEX_INPUT_INST *psInst = psFirst; psInst != nullptr; psInst = psInst->psNext)
	{
		const UNIFLEX_INPUT_INST_DESC *psDesc = QTSUniFlexGetInputInstDesc(psInst->eOpCode);
		if (psDesc == nullptr)
		{
			sOut << "opcode " << psInst->eOpCode << " (not in the table)\n";
			continue;
		}
		sOut << psDesc->pszName;
		if (psDesc->uNumDests > 0)
		{
			DescribeRegister(sOut, psInst->sDest, true);
		}
		if (psDesc->uNumDests > 1)
		{
			DescribeRegister(sOut, psInst->sDest2, true);
		}
		sOut << ",";
		for (uint32_t i = 0; i < psDesc->uNumSrcArgs && i < UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT; i++)
		{
			DescribeRegister(sOut, psInst->asSrc[i], false);
		}
		if (psInst->uPredicate != 0)
		{
			sOut << " pred " << psInst->uPredicate;
		}
		if (psInst->uFlags != 0 || psInst->uFlags2 != 0)
		{
			sOut << " flags " << psInst->uFlags << "/" << psInst->uFlags2;
		}
		sOut << "\n";
	}
	return sOut.str();
}

inline void DescribeEntry(std::ostringstream &sOut, const GLSLInterfaceEntry &sEntry, const std::string &sIndent)
{
	sOut << sIndent << (sEntry.pszName != nullptr ? sEntry.pszName : "(no name)") << " type "
		 << sEntry.basicType
		 /* The binary holds no type name as an empty one. */
		 << (sEntry.pszTypeName != nullptr && sEntry.pszTypeName[0] != '\0' ? std::string(" ") + sEntry.pszTypeName
	                                                                        : std::string())
		 << " storage " << sEntry.storage << " precision " << sEntry.precision << " flags " << unsigned{sEntry.ui8Flags}
		 << " memory " << sEntry.memoryQualifiers << " typeflags " << sEntry.typeFlags << " array " << sEntry.arraySize
		 << "/" << sEntry.elementCount << "/" << sEntry.topLevelArraySize << " column " << sEntry.columnSize
		 << " stride " << sEntry.elementStride << "/" << sEntry.topLevelArrayStride << " register "
		 << sEntry.registerKind << ":" << sEntry.registerOffset << " components " << sEntry.componentCount << " mask "
		 << sEntry.writeMask << " location " << sEntry.varyingLocation << " builtin " << sEntry.builtinId << " symbol "
		 << sEntry.symbolWordA << "/" << sEntry.symbolWordB << "/" << sEntry.symbolWordC << "/"
		 << sEntry.symbolWordD
		 /* The stored form holds the symbol's text only for these words. */
		 << (sEntry.symbolString != nullptr && sEntry.symbolWordC > 1 && sEntry.symbolWordC != 5
	             ? std::string(" ") + sEntry.symbolString
	             : std::string());
	for (uint32_t i = 0; i < sEntry.arrayDimCount && sEntry.arrayDims != nullptr; i++)
	{
		sOut << " [" << sEntry.arrayDims[i] << "]";
	}
	for (uint32_t i = 0; i < sEntry.layoutCount && sEntry.layouts != nullptr; i++)
	{
		sOut << " layout " << sEntry.layouts[i].set << ":" << sEntry.layouts[i].id << "=" << sEntry.layouts[i].value;
	}
	for (uint32_t i = 0; i < sEntry.subroutineCount && sEntry.subroutines != nullptr; i++)
	{
		sOut << " subroutine " << sEntry.subroutines[i];
	}
	sOut << "\n";
	for (uint32_t i = 0; i < sEntry.memberCount && sEntry.members != nullptr; i++)
	{
		DescribeEntry(sOut, sEntry.members[i], sIndent + "  ");
	}
}

/* The interface information as text: its entries with their members, its
 * blocks and the sizes of its constant images. */
inline std::string InterfaceText(const GLSLProgramInterfaceInfo *psInfo)
{
	if (psInfo == nullptr)
	{
		return "(no interface information)\n";
	}
	std::ostringstream sOut;
	sOut << "constants " << psInfo->constantWordCount << " static " << psInfo->staticConstWordCount << " writer bits "
		 << psInfo->writerBitCount << "\n";
	for (uint32_t i = 0; i < psInfo->ui32EntryCount; i++)
	{
		DescribeEntry(sOut, psInfo->psEntries[i], "");
	}
	for (const GLSLInterfaceBlockNode *psNode = psInfo->blocks; psNode != nullptr; psNode = psNode->next)
	{
		sOut << "block "
			 << (psNode->entry != nullptr && psNode->entry->pszName != nullptr ? psNode->entry->pszName : "?")
			 << " buffer " << psNode->bufferIndex << " instances " << psNode->instanceDims << "/"
			 << psNode->instanceCount << "/" << psNode->activeInstances << " indexed "
			 << unsigned{psNode->indexedAccess} << " size " << psNode->dataSize << "\n";
	}
	return sOut.str();
}

/* Where one shader's road ends. */
struct RoadOutcome
{
	bool bFrontEnd = false;      /* the front end and the finalisation gave a Uniflex program, no error */
	std::string sUniflex;        /* that program, as text */
	std::string sInterface;      /* its interface information, as text */
	std::string sFrontEndLog;    /* the info log of that compile */
	bool bHardware = false;      /* the whole compile gave a hardware program */
	std::string sEnd;            /* "compiles", or where the hardware compile stopped */
	std::string sLog;            /* the info log of the whole compile */
	std::string sPrinted;        /* what the back end printed */
	std::string sBinaryFault;    /* empty, or what went wrong through the shader binary */
	std::string sRecompileFault; /* empty, or how the recompile from the intermediate differed */
};

/* The back end's named stop in what it printed: the name of the pass not
 * built ("X is not available in this build") or the text of the internal
 * check, else the result code's name from the info log. */
inline std::string NamedStop(const std::string &sPrinted, const std::string &sLog)
{
	static const char kInternal[] = "UF_ERR_INTERNAL: ";
	const size_t uAt = sPrinted.find(kInternal);
	if (uAt != std::string::npos)
	{
		std::string sText = sPrinted.substr(uAt + sizeof(kInternal) - 1);
		sText = sText.substr(0, sText.find('\n'));
		static const char kNotBuilt[] = " is not available in this build";
		const size_t uNotBuilt = sText.find(kNotBuilt);
		if (uNotBuilt != std::string::npos)
		{
			return sText.substr(0, uNotBuilt);
		}
		const size_t uStars = sText.rfind(" ***");
		sText = uStars == std::string::npos ? sText : sText.substr(0, uStars);
		/* An encoder refusal's detail names registers the allocation chose. */
		const size_t uDetail = sText.find(" (error ");
		return "check:" + (uDetail == std::string::npos ? sText : sText.substr(0, uDetail));
	}
	static const char kFailed[] = "the hardware compile failed with ";
	const size_t uFailed = sLog.find(kFailed);
	if (uFailed != std::string::npos)
	{
		std::string sText = sLog.substr(uFailed + sizeof(kFailed) - 1);
		return sText.substr(0, sText.find_first_of(" \n"));
	}
	return "log:" + sLog.substr(0, sLog.find('\n', sLog.find('\n') + 1));
}

class Driver
{
  public:
	Driver()
	{
		/* The back end's step, with the program it is handed kept as
		 * text: once the compile ends, the program is gone. */
		sSteps = GetGLSLCompileSteps();
		sSteps.compileToHw = CaptureAndCompile;
		SetGLSLCompileSteps(&sSteps);
		CaptureTarget() = this;
		for (uint32_t eLanguage : {GLSL_LANGUAGE_DESKTOP, GLSL_LANGUAGE_ES})
		{
			GLSLCompilerContext &sContext = asContexts[eLanguage];
			SetDriverLimits(sContext.aiBuiltInLimits);
			GLSLBuiltInPrecisions &sP = sContext.sBuiltInPrecisions;
			sP.eVertexFloat = sP.eVertexInt = sP.eVertexSampler = GLSL_PRECISION_HIGH;
			sP.eFragmentInt = sP.eFragmentSampler = GLSL_PRECISION_MEDIUM;
			/* Desktop fragment shaders need no precision statement. */
			sP.eFragmentFloat = eLanguage == GLSL_LANGUAGE_DESKTOP ? GLSL_PRECISION_HIGH : GLSL_PRECISION_NONE;
			sP.eAtomicUint = GLSL_PRECISION_HIGH;
			sContext.eLanguage = eLanguage;
			/* Uniform blocks described by the parts the shader reads: the
			 * back end may lay a block without ranges out afresh, and then
			 * refuses a run-time index into it. */
			sContext.ui32Flags |= GLSL_CONTEXT_FLAG_UNIFORM_BLOCK_RANGES;
			sContext.pfnPrint = Print;
			sContext.pvPrintUserData = &sPrinted;
			abReady[eLanguage] = GLSLInitCompiler(&sContext) == 1;
		}
	}
	~Driver()
	{
		SetGLSLCompileSteps(nullptr);
		CaptureTarget() = nullptr;
		for (uint32_t i = 0; i < 2; i++)
		{
			if (abReady[i])
			{
				GLSLShutDownCompiler(&asContexts[i]);
			}
		}
	}
	Driver(const Driver &) = delete;
	Driver &operator=(const Driver &) = delete;

	bool Ready() const { return abReady[0] && abReady[1]; }

	GLSLCompilerContext &Context(uint32_t eLanguage) { return asContexts[eLanguage]; }

	/* One compile through GLSLCompileToUniflex on the context of the
	 * source's language; psFrom is a stored intermediate to start from. The
	 * result is freed with Free; the back end's output is in sPrinted. */
	GLSLCompiledUniflexProgram *Compile(uint32_t eStage, const std::string &sSource, uint32_t ui32RequestFlags,
	                                    const GLSLIntermediate *psFrom = nullptr, bool bParseOnly = false)
	{
		eLastLanguage = LanguageOfSource(sSource);
		GLSLCompilerContext &sContext = asContexts[eLastLanguage];
		sPrinted.clear();
		const char *pszSource = sSource.c_str();
		const char *const *ppszStrings = &pszSource;
		const uint32_t ui32Strings = 1;
		GLSLShaderCompileInfo sShader{};
		sShader.psCompilerContext = &sContext;
		sShader.ui32UnitCount = 1;
		sShader.pui32StringCounts = &ui32Strings;
		sShader.pppszStrings = &ppszStrings;
		sShader.eShaderKind = eStage;
		sShader.bProgramChecks = 1;
		sShader.bParseOnly = bParseOnly ? 1 : 0;
		sShader.bIntermediateSupplied = psFrom != nullptr;
		sShader.psIntermediate = psFrom;
		SetStageParameters(eStage, &sParameters, &sTessDesc);
		UNIFLEX_SA_OFFSETS *apsParameters[] = {&sParameters};
		GLSLCompileRequest sRequest{};
		sRequest.ui32RequestFlags = ui32RequestFlags;
		sRequest.ppsHardwareParameters = apsParameters;
		sRequest.psShader = &sShader;
		sRequest.ui32OutputOptions = GLSL_OUTPUT_MESSAGES;
		return GLSLCompileToUniflex(&sRequest);
	}

	void Free(GLSLCompiledUniflexProgram *psResult)
	{
		GLSLFreeCompiledUniflexProgram(&asContexts[eLastLanguage], psResult);
	}

	UNIFLEX_CONTEXT *BackEnd() { return asContexts[eLastLanguage].psPrivateState->psUniflexContext; }

	/* A single-shader binary of a compiled program: 0 or the KVTBS
	 * result of the first call that failed. */
	static uint32_t Pack(const GLSLCompiledUniflexProgram *psProgram, std::vector<uint8_t> *paui8Binary)
	{
		const GLSLCompiledUniflexProgram *apsPrograms[] = {psProgram};
		const uint32_t eStage = psProgram->eShaderKind;
		uint32_t ui32Length = 0;
		uint32_t ui32Result = KVTBS_CreateBinary(&WriteCallbacks(), kBinaryType, 1, 1, &eStage, &kIdentity, nullptr,
		                                         apsPrograms, nullptr, 0, &ui32Length, nullptr);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		paui8Binary->assign(ui32Length, 0);
		return KVTBS_CreateBinary(&WriteCallbacks(), kBinaryType, 1, 1, &eStage, &kIdentity, nullptr, apsPrograms,
		                          nullptr, ui32Length, &ui32Length, paui8Binary->data());
	}

	static uint32_t Validate(uint32_t eStage, const std::vector<uint8_t> &aui8Binary)
	{
		return KVTBS_ValidateBinary(kBinaryType, 1, eStage, 1, aui8Binary.data(),
		                            static_cast<uint32_t>(aui8Binary.size()));
	}

	/* The default program of a binary Pack wrote, freed with FreeUnpacked. */
	uint32_t Unpack(uint32_t eStage, const std::vector<uint8_t> &aui8Binary, GLSLCompiledUniflexProgram **ppsProgram)
	{
		return KVTBS_UnpackCompiledShaderFromBinary(&ReadCallbacks(), &WriteCallbacks(), BackEnd(), aui8Binary.data(),
		                                            static_cast<uint32_t>(aui8Binary.size()), -1, 0, eStage, nullptr,
		                                            ppsProgram, nullptr);
	}

	void FreeUnpacked(GLSLCompiledUniflexProgram *psProgram)
	{
		KVTBS_FreeCompiledShader(&ReadCallbacks(), BackEnd(), psProgram, nullptr);
	}

	/* A compiled program through a binary and back: empty when the binary
	 * validates and the unpacked program has the same hardware bytes, the
	 * same interface information and varying slots; else what differs. */
	std::string ThroughBinary(const GLSLCompiledUniflexProgram *psProgram)
	{
		std::vector<uint8_t> aui8Binary;
		uint32_t ui32Result = Pack(psProgram, &aui8Binary);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return "KVTBS_CreateBinary returned " + std::to_string(ui32Result);
		}
		ui32Result = Validate(psProgram->eShaderKind, aui8Binary);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return "KVTBS_ValidateBinary returned " + std::to_string(ui32Result);
		}
		GLSLCompiledUniflexProgram *psRead = nullptr;
		ui32Result = Unpack(psProgram->eShaderKind, aui8Binary, &psRead);
		if (ui32Result != KVTBS_RESULT_SUCCESS || psRead == nullptr)
		{
			return "KVTBS_UnpackCompiledShaderFromBinary returned " + std::to_string(ui32Result);
		}
		std::string sFault;
		const UNIFLEX_HW *psWrittenHw =
			psProgram->psProgram != nullptr ? psProgram->psProgram->hardwareProgram : nullptr;
		const UNIFLEX_HW *psReadHw = psRead->psProgram != nullptr ? psRead->psProgram->hardwareProgram : nullptr;
		if ((psWrittenHw == nullptr) != (psReadHw == nullptr))
		{
			sFault += "the hardware program did not come back as it went\n";
		}
		else if (psWrittenHw != nullptr && HardwareBytes(psWrittenHw) != HardwareBytes(psReadHw))
		{
			sFault += "the hardware program writes back other bytes\n";
		}
		const std::string sWritten = InterfaceText(psProgram->psInfo);
		const std::string sRead = InterfaceText(psRead->psInfo);
		if (sWritten != sRead)
		{
			sFault += "the interface information differs:\nwritten:\n" + sWritten + "read:\n" + sRead;
		}
		if (psRead->eShaderKind != psProgram->eShaderKind || psRead->ui32Flags != psProgram->ui32Flags ||
		    psRead->sVaryingSlots.ui32Count != psProgram->sVaryingSlots.ui32Count)
		{
			sFault += "the stage, flags or varying-slot count differ\n";
		}
		else
		{
			for (uint32_t i = 0; i < psRead->sVaryingSlots.ui32Count; i++)
			{
				const GLSLVaryingSlot &sA = psProgram->sVaryingSlots.psSlots[i];
				const GLSLVaryingSlot &sB = psRead->sVaryingSlots.psSlots[i];
				if (sA.ui32Slot != sB.ui32Slot || sA.i32Register != sB.i32Register || sA.ui32Size != sB.ui32Size)
				{
					sFault += "varying slot " + std::to_string(i) + " differs\n";
				}
			}
		}
		if (psRead->psIntermediate == nullptr)
		{
			sFault += "the intermediate did not come back\n";
		}
		FreeUnpacked(psRead);
		return sFault;
	}

	/* The whole road of one shader: the whole compile (the Uniflex program
	 * it hands the back end is kept as text), the binary of the hardware
	 * program it gives or, until there is one, of the program of a compile
	 * to Uniflex only, and a recompile from that compile's intermediate
	 * (with the translation it saved) that must give the same Uniflex
	 * program and hardware program. */
	RoadOutcome Run(uint32_t eStage, const std::string &sSource)
	{
		RoadOutcome sOutcome;
		sCaptured.clear();
		bCaptured = false;
		GLSLCompiledUniflexProgram *psWhole = Compile(eStage, sSource, 0);
		if (psWhole == nullptr)
		{
			sOutcome.sFrontEndLog = "(no result)";
			return sOutcome;
		}
		sOutcome.sLog = psWhole->pszInfoLog != nullptr ? psWhole->pszInfoLog : "";
		sOutcome.sPrinted = sPrinted;
		sOutcome.sUniflex = sCaptured;
		sOutcome.bHardware =
			psWhole->bSuccess != 0 && psWhole->psProgram != nullptr && psWhole->psProgram->hardwareProgram != nullptr;
		sOutcome.sEnd = sOutcome.bHardware ? "compiles" : NamedStop(sPrinted, sOutcome.sLog);

		GLSLCompiledUniflexProgram *psUniflex = Compile(eStage, sSource, GLSL_REQUEST_NO_HARDWARE_CODE);
		sOutcome.sFrontEndLog = psUniflex != nullptr && psUniflex->pszInfoLog != nullptr ? psUniflex->pszInfoLog : "";
		/* The back end was handed a whole program, and a compile that stops
		 * before it finds no fault. */
		sOutcome.bFrontEnd = bCaptured && !sCaptured.empty() && psUniflex != nullptr && psUniflex->bSuccess != 0 &&
		                     psUniflex->psProgram != nullptr && psUniflex->psInfo != nullptr;
		if (sOutcome.bFrontEnd)
		{
			sOutcome.sInterface = InterfaceText(psUniflex->psInfo);
			sOutcome.sBinaryFault = ThroughBinary(sOutcome.bHardware ? psWhole : psUniflex);
		}

		if (sOutcome.bFrontEnd && psUniflex->psIntermediate != nullptr)
		{
			sCaptured.clear();
			bCaptured = false;
			GLSLCompiledUniflexProgram *psAgain = Compile(eStage, sSource, 0, psUniflex->psIntermediate);
			if (psAgain == nullptr || !bCaptured)
			{
				sOutcome.sRecompileFault =
					"the recompile did not reach the back end: " +
					std::string(psAgain != nullptr && psAgain->pszInfoLog != nullptr ? psAgain->pszInfoLog : "");
			}
			else if (sCaptured != sOutcome.sUniflex)
			{
				sOutcome.sRecompileFault = "the recompile gave another Uniflex program:\n" + sCaptured;
			}
			else if (sOutcome.bHardware &&
			         (psAgain->psProgram == nullptr || psAgain->psProgram->hardwareProgram == nullptr ||
			          HardwareBytes(psAgain->psProgram->hardwareProgram) !=
			              HardwareBytes(psWhole->psProgram->hardwareProgram)))
			{
				sOutcome.sRecompileFault = "the recompile gave another hardware program";
			}
			Free(psAgain);
		}
		Free(psUniflex);
		Free(psWhole);
		return sOutcome;
	}

	/* The road as the fuzz target takes it: a compile to Uniflex and,
	 * when that succeeds, its binary round trip and the whole compile
	 * with the binary of its hardware program. Returns what went wrong on
	 * the way that is a fault whatever the input: a binary that does not
	 * come back as written, or a successful compile without a program. */
	std::string Fuzz(uint32_t eStage, const std::string &sSource)
	{
		std::string sFault;
		GLSLCompiledUniflexProgram *psUniflex = Compile(eStage, sSource, GLSL_REQUEST_NO_HARDWARE_CODE);
		if (psUniflex != nullptr && psUniflex->bSuccess != 0)
		{
			if (psUniflex->psProgram == nullptr)
			{
				sFault = "a compile succeeded without a program";
			}
			else
			{
				sFault = ThroughBinary(psUniflex);
			}
			GLSLCompiledUniflexProgram *psWhole = Compile(eStage, sSource, 0);
			if (psWhole != nullptr && psWhole->bSuccess != 0)
			{
				if (psWhole->psProgram == nullptr || psWhole->psProgram->hardwareProgram == nullptr)
				{
					sFault += "a compile succeeded without a hardware program";
				}
				else
				{
					sFault += ThroughBinary(psWhole);
				}
			}
			Free(psWhole);
		}
		Free(psUniflex);
		return sFault;
	}

	std::string sPrinted;
	/* Called with each program the back end compiles, while it is still there. */
	std::function<void(const UNIFLEX_INPUT_INST *, const UNIFLEX_SA_OFFSETS *, const UNIFLEX_HW *)> fnCompiled;
	/* The compile-time constants (constant buffer 18) of the program fnCompiled is called with. */
	const UNIFLEX_STATIC_CONST_MAP *psStaticConstants = nullptr;

  private:
	static Driver *&CaptureTarget()
	{
		static Driver *psDriver = nullptr;
		return psDriver;
	}

	static uint32_t CaptureAndCompile(UNIFLEX_CONTEXT *psContext, const UNIFLEX_INPUT_INST *psFirst,
	                                  const UNIFLEX_STATIC_CONST_MAP *psConstants,
	                                  const UNIFLEX_SA_OFFSETS *psParameters, UNIFLEX_HW *psHw)
	{
		if (Driver *psDriver = CaptureTarget())
		{
			psDriver->sCaptured = UniflexText(psFirst);
			psDriver->bCaptured = true;
		}
		uint32_t ui32Result = QTSUniFlexCompileToHw(psContext, psFirst, psConstants, psParameters, psHw);
		if (ui32Result == UF_OK && CaptureTarget() != nullptr && CaptureTarget()->fnCompiled)
		{
			CaptureTarget()->psStaticConstants = psConstants;
			CaptureTarget()->fnCompiled(psFirst, psParameters, psHw);
			CaptureTarget()->psStaticConstants = nullptr;
		}
		return ui32Result;
	}

	static void Print(void *pvData, const char *pszFormat, ...)
	{
		va_list vaArgs;
		va_start(vaArgs, pszFormat);
		va_list vaCopy;
		va_copy(vaCopy, vaArgs);
		const int iLength = vsnprintf(nullptr, 0, pszFormat, vaCopy);
		va_end(vaCopy);
		if (iLength > 0)
		{
			std::string sText(static_cast<size_t>(iLength) + 1, '\0');
			vsnprintf(&sText[0], sText.size(), pszFormat, vaArgs);
			sText.resize(static_cast<size_t>(iLength));
			*static_cast<std::string *>(pvData) += sText;
		}
		va_end(vaArgs);
	}

	GLSLCompilerContext asContexts[2]{};
	bool abReady[2] = {false, false};
	uint32_t eLastLanguage = GLSL_LANGUAGE_DESKTOP;
	UNIFLEX_SA_OFFSETS sParameters{};
	UNIFLEX_TESS_DESC sTessDesc{};
	GLSLCompileSteps sSteps{};
	std::string sCaptured;
	bool bCaptured = false;
};

} // namespace glsl_road

#endif /* GLINTOR_TESTS_GLSL_ROAD_DRIVER_H */
