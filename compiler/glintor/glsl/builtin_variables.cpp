/*
 * Built-in variables, constants, the gl_PerVertex blocks and the legacy
 * fixed-function uniforms, in the order in which a compile declares them.
 */
#include <cstdlib>
#include <cstring>

#include "../api/compiler_private_state.h"
#include "builtin_function_rows.h"
#include "diagnostics.h"
#include "extensions.h"
#include "pending_declarations.h"
#include "symbol_table.h"
#include "token.h"
#include "types.h"

namespace
{

// Each value is written out, so the lines can be reordered freely, but a number must not change on
// its own: it is the id passed to IsBuiltInAvailable and IsBuiltInExtensionEnabled.
enum : uint32_t
{
	EXT_ARB_DRAW_INSTANCED = 2,
	EXT_ARB_GEOMETRY_SHADER4 = 3,
	EXT_ARB_SHADER_ATOMIC_COUNTERS = 18,
	EXT_ARB_SHADER_IMAGE_LOAD_STORE = 17,
	EXT_ARB_GPU_SHADER5 = 13,
	EXT_ARB_SAMPLE_SHADING = 22,
	EXT_ARB_SHADING_LANGUAGE_420PACK = 24,
	EXT_ARB_COMPUTE_SHADER = 25,
	EXT_ARB_TESSELLATION_SHADER = 26,
	EXT_ARB_VIEWPORT_ARRAY = 27,
	EXT_KHR_SUBGROUP_BASIC = 32,
	EXT_KHR_SUBGROUP_QUAD = 39,
	EXT_OES_GEOMETRY_SHADER = 40,
	EXT_OES_SAMPLE_VARIABLES = 44,
	EXT_OES_SHADER_IO_BLOCKS = 48,
	EXT_OES_TESSELLATION_SHADER = 51,
	EXT_EXT_SHADER_IO_BLOCKS = 59,
	EXT_EXT_GEOMETRY_SHADER = 61,
	EXT_EXT_TESSELLATION_SHADER = 63,
	EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE = 67,
	EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2 = 68,
	EXT_EXT_PRIMITIVE_BOUNDING_BOX = 69,
	EXT_EXT_FRAGMENT_SHADING_RATE = 78,
	EXT_OES_VIEWPORT_ARRAY = 83,
	EXT_OVR_MULTIVIEW = 87,
	EXT_OVR_MULTIVIEW2 = 88,
	EXT_ARM_FRAMEBUFFER_FETCH_DEPTH_STENCIL = 89,
	EXT_ZUL_TILE_REGION_PROTECTION = 90,
	EXT_NV_DRAW_INSTANCED = 91,
};

/* Storage qualifiers of the built-ins. */
enum : uint32_t
{
	// Input storage differs by stage, so a built-in shared by several stages needs a lookup by
	// stage, as aeStorage does: vertex takes 9, fragment 11, compute 21.
	SQ_NONE = 1, SQ_CONST = 2, SQ_UNIFORM = 7, SQ_VERTEX_IN = 9, SQ_VERTEX_OUT = 10, SQ_FRAGMENT_IN = 11,
	SQ_FRAGMENT_OUT = 12, SQ_GEOMETRY_IN = 14, SQ_TESS_CONTROL_IN = 15, SQ_TESS_CONTROL_OUT = 16,
	SQ_TESS_EVAL_IN = 17, SQ_TESS_CONST = 18, SQ_TESS_EVAL_CONST = 19, SQ_COMPUTE_IN = 21,
};

const uint32_t kFlatFlag = 0x04u;

/* A constant that carries one limit (or three consecutive ones). */
struct LimitConstant
{
	const char *pszName;
	// Index into the builder's pi32Limits. With ui8Vector set it is the first of three consecutive
	// entries, so entry 55 covers 55, 56 and 57.
	uint32_t ui32Entry;
	// Passed to IsBuiltInAvailable as the gate to test; 0 skips the test, which leaves any gating
	// to the function that walks the table.
	uint32_t ui32Row;                 /* 234: by extension only */
	// Slots beyond ui8ExtensionCount hold 0 as filler, so the count has to match the ids listed
	// here.
	uint32_t aui32Extensions[3];
	uint8_t ui8ExtensionCount;
	uint8_t ui8Vector;                /* ivec3 of three entries */
	uint8_t ui8Medium;                /* mediump instead of the integer precision */
	// When set, the constant is dropped for every language other than GLSL_LANGUAGE_DESKTOP,
	// before its row is looked at.
	uint8_t ui8DesktopOnly;
};

// Plain form: no extensions, a single int at the integer precision, declared for every language.
#define LIMIT(name, entry, row) {name, entry, row, {0, 0, 0}, 0, 0, 0, 0}
// The count n is given by hand and must equal the number of ids that follow. With n = 2 and two
// ids, the third array slot is zero-initialised.
#define LIMIT_EXT(name, entry, row, n, ...) {name, entry, row, {__VA_ARGS__}, n, 0, 0, 0}

// The table order is the declaration order. Two names may read the same entry:
// gl_MaxVaryingComponents and gl_MaxVaryingFloats both use 13, gl_MaxClipDistances and
// gl_MaxClipPlanes both use 15. The two ivec3 constants take entries 55 to 57 and 58 to 60, so
// those ranges must stay consecutive in the limits array.
const LimitConstant kLimitConstants[] = {
	LIMIT("gl_MaxVertexAttribs", 0, 32),
	LIMIT("gl_MaxTextureImageUnits", 1, 33),
	LIMIT("gl_MaxDrawBuffers", 2, 34),
	LIMIT("gl_MaxVertexTextureImageUnits", 3, 35),
	LIMIT("gl_MaxCombinedTextureImageUnits", 4, 36),
	LIMIT("gl_MaxVertexUniformVectors", 6, 46),
	LIMIT("gl_MaxVaryingVectors", 7, 47),
	LIMIT("gl_MaxFragmentUniformVectors", 8, 48),
	LIMIT("gl_MaxTextureUnits", 16, 37),
	LIMIT("gl_MaxVertexUniformComponents", 18, 38),
	LIMIT("gl_MaxFragmentUniformComponents", 19, 39),
	LIMIT("gl_MaxClipDistances", 15, 40),
	LIMIT("gl_MaxVaryingComponents", 13, 41),
	LIMIT("gl_MaxLights", 14, 42),
	LIMIT("gl_MaxVaryingFloats", 13, 43),
	LIMIT("gl_MaxClipPlanes", 15, 44),
	LIMIT("gl_MaxTextureCoords", 17, 45),
	LIMIT("gl_MaxVertexOutputVectors", 9, 49),
	LIMIT("gl_MaxFragmentInputVectors", 10, 50),
	LIMIT_EXT("gl_MaxSamples", 65, 30, 1, EXT_OES_SAMPLE_VARIABLES),
	LIMIT_EXT("gl_MinProgramTexelOffset", 11, 51, 1, EXT_ARB_SHADING_LANGUAGE_420PACK),
	LIMIT_EXT("gl_MaxProgramTexelOffset", 12, 51, 1, EXT_ARB_SHADING_LANGUAGE_420PACK),
	{"gl_MaxShaderPixelLocalStorageFastSizeEXT", 66, 234, {EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE}, 1, 0, 1, 0},
	{"gl_MaxShaderPixelLocalStorageSizeEXT", 67, 234, {EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE}, 1, 0, 1, 0},
	{"gl_MaxShaderCombinedLocalStorageFastSizeEXT", 68, 234, {EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2}, 1, 0, 1, 0},
	{"gl_MaxShaderCombinedLocalStorageSizeEXT", 69, 234, {EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2}, 1, 0, 1, 0},
	LIMIT_EXT("gl_MaxGeometryInputComponents", 20, 184, 2, EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER),
	LIMIT_EXT("gl_MaxGeometryOutputComponents", 21, 184, 2, EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER),
	LIMIT_EXT("gl_MaxGeometryTextureImageUnits", 22, 184, 2, EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER),
	LIMIT_EXT("gl_MaxGeometryOutputVertices", 23, 184, 2, EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER),
	LIMIT_EXT("gl_MaxGeometryTotalOutputComponents", 24, 184, 2, EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER),
	LIMIT_EXT("gl_MaxGeometryUniformComponents", 25, 184, 2, EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER),
	{"gl_MaxGeometryVaryingComponents", 26, 184, {EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER}, 2, 0, 0, 1},
	{"gl_MaxComputeWorkGroupCount", 55, 190, {EXT_ARB_COMPUTE_SHADER}, 1, 1, 0, 0},
	{"gl_MaxComputeWorkGroupSize", 58, 190, {EXT_ARB_COMPUTE_SHADER}, 1, 1, 0, 0},
	LIMIT_EXT("gl_MaxComputeUniformComponents", 62, 190, 1, EXT_ARB_COMPUTE_SHADER),
	LIMIT_EXT("gl_MaxComputeTextureImageUnits", 63, 190, 1, EXT_ARB_COMPUTE_SHADER),
#define TESS_LIMIT(name, entry) \
	LIMIT_EXT(name, entry, 185, 3, EXT_ARB_TESSELLATION_SHADER, EXT_EXT_TESSELLATION_SHADER, EXT_OES_TESSELLATION_SHADER)
	TESS_LIMIT("gl_MaxTessControlInputComponents", 70),
	TESS_LIMIT("gl_MaxTessControlOutputComponents", 71),
	TESS_LIMIT("gl_MaxTessControlTextureImageUnits", 72),
	TESS_LIMIT("gl_MaxTessControlUniformComponents", 73),
	TESS_LIMIT("gl_MaxTessControlTotalOutputComponents", 74),
	TESS_LIMIT("gl_MaxTessEvaluationInputComponents", 75),
	TESS_LIMIT("gl_MaxTessEvaluationOutputComponents", 76),
	TESS_LIMIT("gl_MaxTessEvaluationTextureImageUnits", 77),
	TESS_LIMIT("gl_MaxTessEvaluationUniformComponents", 78),
	TESS_LIMIT("gl_MaxTessPatchComponents", 79),
	TESS_LIMIT("gl_MaxPatchVertices", 80),
	TESS_LIMIT("gl_MaxTessGenLevel", 81),
};

// Row 0 throughout, because DeclareImageLimitConstants tests one gate for the whole group before
// it walks this table.
const LimitConstant kImageLimits[] = {
	LIMIT("gl_MaxImageUnits", 45, 0),
	LIMIT("gl_MaxImageSamples", 47, 0),
	LIMIT("gl_MaxVertexImageUniforms", 48, 0),
	LIMIT("gl_MaxFragmentImageUniforms", 52, 0),
	LIMIT("gl_MaxComputeImageUniforms", 53, 0),
	LIMIT("gl_MaxGeometryImageUniforms", 51, 0),
	LIMIT("gl_MaxTessControlImageUniforms", 49, 0),
	LIMIT("gl_MaxTessEvaluationImageUniforms", 50, 0),
	LIMIT("gl_MaxCombinedImageUniforms", 54, 0),
};

// Row 0 and mediump: no gate test, and the precision does not follow the default integer
// precision.
#define MEDIUM_LIMIT(name, entry) {name, entry, 0, {0, 0, 0}, 0, 0, 1, 0}
// The first ten entries are ungated. The geometry and tessellation ones carry their own row and
// extensions, since they depend on a stage that may be unavailable while the other counters are
// declared.
const LimitConstant kAtomicCounterLimits[] = {
	MEDIUM_LIMIT("gl_MaxVertexAtomicCounters", 27),
	MEDIUM_LIMIT("gl_MaxFragmentAtomicCounters", 28),
	MEDIUM_LIMIT("gl_MaxComputeAtomicCounters", 29),
	MEDIUM_LIMIT("gl_MaxCombinedAtomicCounters", 33),
	MEDIUM_LIMIT("gl_MaxVertexAtomicCounterBuffers", 34),
	MEDIUM_LIMIT("gl_MaxFragmentAtomicCounterBuffers", 35),
	MEDIUM_LIMIT("gl_MaxComputeAtomicCounterBuffers", 36),
	MEDIUM_LIMIT("gl_MaxCombinedAtomicCounterBuffers", 40),
	MEDIUM_LIMIT("gl_MaxAtomicCounterBindings", 41),
	MEDIUM_LIMIT("gl_MaxAtomicCounterBufferSize", 42),
	{"gl_MaxGeometryAtomicCounters", 30, 184, {EXT_ARB_GEOMETRY_SHADER4, EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER}, 3, 0, 1, 0},
	{"gl_MaxGeometryAtomicCounterBuffers", 37, 184, {EXT_ARB_GEOMETRY_SHADER4, EXT_EXT_GEOMETRY_SHADER, EXT_OES_GEOMETRY_SHADER}, 3, 0, 1, 0},
	{"gl_MaxTessControlAtomicCounters", 31, 185, {EXT_ARB_TESSELLATION_SHADER, EXT_EXT_TESSELLATION_SHADER, EXT_OES_TESSELLATION_SHADER}, 3, 0, 1, 0},
	{"gl_MaxTessEvaluationAtomicCounters", 32, 185, {EXT_ARB_TESSELLATION_SHADER, EXT_EXT_TESSELLATION_SHADER, EXT_OES_TESSELLATION_SHADER}, 3, 0, 1, 0},
	{"gl_MaxTessControlAtomicCounterBuffers", 38, 185, {EXT_ARB_TESSELLATION_SHADER, EXT_EXT_TESSELLATION_SHADER, EXT_OES_TESSELLATION_SHADER}, 3, 0, 1, 0},
	{"gl_MaxTessEvaluationAtomicCounterBuffers", 39, 185, {EXT_ARB_TESSELLATION_SHADER, EXT_EXT_TESSELLATION_SHADER, EXT_OES_TESSELLATION_SHADER}, 3, 0, 1, 0},
};

// Fills the record by position, so the argument order must follow the fields of
// GLSLBuiltInVariableRecord. Struct type id, value size and value pointer stay zero; a caller that
// declares a constant sets the last two afterwards. The name pointer is stored as it is, not
// copied.
GLSLBuiltInVariableRecord Variable(const char *pszName, uint32_t ui32Id, uint32_t eStorage, uint32_t eType,
                                   uint32_t ePrecision, int32_t i32ArraySize, uint32_t eStage)
{
	return GLSLBuiltInVariableRecord{pszName, ui32Id, eStorage, eType, ePrecision, 0, i32ArraySize, 0, nullptr, eStage};
}

/* Row 0 opens a constant that needs no gate test. */
void DeclareLimitConstant(GLSLBuiltInBuilder *psBuilder, const LimitConstant &sLimit)
{
	// The language test comes first, so a desktop-only constant such as
	// gl_MaxGeometryVaryingComponents is left out of an ES compile even when its row and
	// extensions would admit it.
	if (sLimit.ui8DesktopOnly && psBuilder->eLanguage != GLSL_LANGUAGE_DESKTOP)
	{
		return;
	}
	if (sLimit.ui32Row != 0 &&
	    !IsBuiltInAvailable(psBuilder->psPrivate, sLimit.ui32Row, sLimit.ui8ExtensionCount, sLimit.aui32Extensions))
	{
		return;
	}
	GLSLBuiltInVariableRecord sRecord = Variable(
		sLimit.pszName, 0, SQ_CONST, sLimit.ui8Vector ? BT_IVEC3 : BT_INT,
		sLimit.ui8Medium ? GLSL_PRECISION_MEDIUM : psBuilder->psPrecisions->eInteger, 0, psBuilder->eStage);
	// Size in bytes: three 4-byte integers for an ivec3, one for an int. It has to agree with the
	// type chosen above, as it tells DeclareVariable how much to read from the value pointer.
	sRecord.ui32ValueSize = sLimit.ui8Vector ? 12u : 4u;
	// Points into the builder's limits array instead of copying. For gl_MaxComputeWorkGroupSize
	// this is the address of entry 58, and the 12 bytes run on through entries 59 and 60.
	sRecord.pi32Value = &psBuilder->pi32Limits[sLimit.ui32Entry];
	// The result is ignored: a null here can simply mean that the name set does not contain this
	// constant.
	DeclareBuiltInVariableIfNamed(psBuilder->psPrivate, psBuilder->psTable, psBuilder->psNames, &sRecord);
}

} /* namespace */

// Turns a record into a type on the stack, declares it through DeclareVariable, then looks the new
// id up again to reach the symbol and stamp its version word. Returns null after counting an
// internal error if either step fails. It applies no name filter and no gate, so callers decide
// beforehand whether the variable belongs in this compile.
GLSLVariableSymbol *DeclareBuiltInVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable,
                                           const GLSLBuiltInVariableRecord *psRecord)
{
	GLSLFullySpecifiedType sType;
	// Fields not assigned below must read as zero; for a non-array this is what leaves the
	// dimension count at 0 and the size pointer null.
	memset(&sType, 0, sizeof(sType));
	// A local copy gives the type a writable integer to point at, as the record is const. The
	// pointer set below is valid only until this function returns.
	int32_t i32ArraySize = psRecord->i32ArraySize;
	sType.ePrecision = psRecord->ePrecision;
	sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	sType.eStorageQualifier = psRecord->eStorageQualifier;
	sType.eTypeSpecifier = psRecord->eTypeSpecifier;
	sType.ui32NamedTypeId = psRecord->ui32StructTypeId;
	// Size 0 means not an array. Any other value, a negative one included, makes a one-dimensional
	// array with that value as its size.
	if (i32ArraySize != 0)
	{
		sType.ui32ArrayDimensionCount = 1;
		sType.pi32ArraySizes = &i32ArraySize;
	}
	const uint32_t ui32Id =
		DeclareVariable(psPrivate, nullptr, psTable, nullptr, psRecord->pszName, &sType, true, psRecord->ui32BuiltInId,
		                0x200u, psRecord->ui32ValueSize, psRecord->pi32Value, psRecord->eStage);
	// Id 0 is the failure result of DeclareVariable, so it must not reach the lookup.
	if (ui32Id == 0)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(LookupSymbol(psPrivate, psTable, ui32Id, false, 0));
	if (psVariable == nullptr)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	// Copies the word held by the private state at this point, after the declaration and lookup
	// have run. Code that is meant to set ui32LastVersionWord for this symbol has to do so before
	// the call.
	psVariable->ui32VersionWord = psPrivate->ui32LastVersionWord;
	return psVariable;
}

// Filters by name before declaring. Null is returned both for a name that was filtered out and for
// a failed declaration; only the failure raises the internal error count, so callers cannot tell
// the two apart from the result.
GLSLVariableSymbol *DeclareBuiltInVariableIfNamed(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable,
                                                  const GLSLNameSet *psNames, const GLSLBuiltInVariableRecord *psRecord)
{
	// A null name set turns the filter off and every record is declared.
	if (psNames != nullptr && !IsNameInList(psNames, psRecord->pszName))
	{
		return nullptr;
	}
	return DeclareBuiltInVariable(psPrivate, psTable, psRecord);
}

// Walks the general limits, each with its own gate, then adds the shading rate flags, whose values
// are fixed here instead of coming from the limits array.
void DeclareBuiltInConstants(GLSLBuiltInBuilder *psBuilder)
{
	for (const LimitConstant &sLimit : kLimitConstants)
	{
		DeclareLimitConstant(psBuilder, sLimit);
	}
	if (IsBuiltInExtensionEnabled(psBuilder, EXT_EXT_FRAGMENT_SHADING_RATE))
	{
		// Static storage matters because each record holds a pointer into this array, which
		// therefore stays valid after the function returns. Values and names pair by index: i = 2
		// gives gl_ShadingRateFlag2HorizontalPixelsEXT the value 4.
		static const int32_t ai32Values[] = {1, 2, 4, 8};
		static const char *const apszNames[] = {
			"gl_ShadingRateFlag2VerticalPixelsEXT", "gl_ShadingRateFlag4VerticalPixelsEXT",
			"gl_ShadingRateFlag2HorizontalPixelsEXT", "gl_ShadingRateFlag4HorizontalPixelsEXT"};
		for (uint32_t i = 0; i < 4; i++)
		{
			GLSLBuiltInVariableRecord sRecord = Variable(apszNames[i], 0, SQ_CONST, BT_INT,
			                                             psBuilder->psPrecisions->eInteger, 0, psBuilder->eStage);
			sRecord.ui32ValueSize = 4;
			sRecord.pi32Value = &ai32Values[i];
			DeclareBuiltInVariableIfNamed(psBuilder->psPrivate, psBuilder->psTable, psBuilder->psNames, &sRecord);
		}
	}
}

void DeclareImageLimitConstants(GLSLBuiltInBuilder *psBuilder)
{
	// One test covers the whole group, which is why the entries of kImageLimits and the combined
	// constant below all use row 0.
	if (!IsBuiltInAvailable(psBuilder->psPrivate, 134, {EXT_ARB_SHADER_IMAGE_LOAD_STORE}))
	{
		return;
	}
	for (const LimitConstant &sLimit : kImageLimits)
	{
		DeclareLimitConstant(psBuilder, sLimit);
	}
	// The same limit, entry 46, goes by a different name in ES than in the other languages, so
	// exactly one of the two names is offered per compile.
	LimitConstant sCombined = LIMIT(psBuilder->eLanguage == GLSL_LANGUAGE_ES ? "gl_MaxCombinedShaderOutputResources"
	                                                                          : "gl_MaxCombinedImageUnitsAndFragmentOutputs",
	                                46, 0);
	DeclareLimitConstant(psBuilder, sCombined);
}

// There is no test for the group as a whole: calling this offers the ten ungated counters
// unconditionally, subject to the name filter alone, so the decision to declare atomic counters
// rests with the caller.
void DeclareAtomicCounterLimitConstants(GLSLBuiltInBuilder *psBuilder)
{
	for (const LimitConstant &sLimit : kAtomicCounterLimits)
	{
		DeclareLimitConstant(psBuilder, sLimit);
	}
}

// Declares one of two separate sets: the five masks when bBallot is true, otherwise the basic
// variables. A caller that needs both calls it twice. False means the stage has no subgroup
// variables and nothing was declared; true does not promise that each declaration succeeded, since
// their results are not checked.
bool DeclareSubgroupVariables(GLSLBuiltInBuilder *psBuilder, bool bBallot)
{
	GLSLCompilerPrivateState *psPrivate = psBuilder->psPrivate;
	const uint32_t eStage = psBuilder->eStage;
	// The storage tables below have six entries indexed by stage, so this test also keeps the
	// index in range. A new stage needs an entry in both tables before the bound is raised.
	if (eStage > GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		return false;
	}
	if (bBallot)
	{
		/* The masks of a compute shader take the vertex input storage. */
		static const uint32_t aeMaskStorage[] = {SQ_VERTEX_IN, SQ_FRAGMENT_IN, SQ_VERTEX_IN,
		                                         SQ_GEOMETRY_IN, SQ_TESS_CONTROL_IN, SQ_TESS_EVAL_IN};
		// The position in this list fixes the built-in id as 210 + i: gl_SubgroupEqMask is 210 and
		// gl_SubgroupLtMask is 214. Reordering the names would change their ids.
		static const char *const apszMasks[] = {"gl_SubgroupEqMask", "gl_SubgroupGeMask", "gl_SubgroupGtMask",
		                                        "gl_SubgroupLeMask", "gl_SubgroupLtMask"};
		for (uint32_t i = 0; i < 5; i++)
		{
			const GLSLBuiltInVariableRecord sRecord =
				Variable(apszMasks[i], 210 + i, aeMaskStorage[eStage], BT_UVEC4, GLSL_PRECISION_HIGH, 0, eStage);
			// The Eq, Ge and Gt masks pass through the name filter; Le and Lt are declared whether
			// or not the name set contains them.
			if (i < 3)
			{
				DeclareBuiltInVariableIfNamed(psPrivate, psBuilder->psTable, psBuilder->psNames, &sRecord);
			}
			else
			{
				DeclareBuiltInVariable(psPrivate, psBuilder->psTable, &sRecord);
			}
		}
		return true;
	}
	// Indexed by stage like the mask table, but here the compute entry is SQ_COMPUTE_IN, so the
	// two tables cannot be merged.
	static const uint32_t aeStorage[] = {SQ_VERTEX_IN, SQ_FRAGMENT_IN, SQ_COMPUTE_IN,
	                                     SQ_GEOMETRY_IN, SQ_TESS_CONTROL_IN, SQ_TESS_EVAL_IN};
	const uint32_t eStorage = aeStorage[eStage];
	if (eStage == GLSL_SHADER_COMPUTE)
	{
		// Both flags are set for every compute shader that gets here, regardless of whether
		// gl_NumSubgroups or gl_SubgroupID is in the name set.
		psPrivate->aui8SubgroupUsed[0] = 1;
		psPrivate->aui8SubgroupUsed[1] = 1;
		const GLSLBuiltInVariableRecord asCompute[] = {
			Variable("gl_NumSubgroups", 206, SQ_COMPUTE_IN, BT_UINT, GLSL_PRECISION_HIGH, 0, eStage),
			Variable("gl_SubgroupID", 207, SQ_COMPUTE_IN, BT_UINT, GLSL_PRECISION_HIGH, 0, eStage),
		};
		for (const GLSLBuiltInVariableRecord &sRecord : asCompute)
		{
			DeclareBuiltInVariableIfNamed(psPrivate, psBuilder->psTable, psBuilder->psNames, &sRecord);
		}
		// The shared memory barrier is declared here because it is wanted for the compute stage
		// alone.
		const GLSLFunctionRow sBarrier = {177, "subgroupMemoryBarrierShared", kNoSet, BT_VOID, {}, {}};
		DeclareFunctionRow(psBuilder, sBarrier);
	}
	// Declared without the name filter and with storage SQ_NONE instead of the stage's input
	// storage, so it is present in each stage that reaches this point.
	const GLSLBuiltInVariableRecord sInstance =
		Variable("gl_KVTInstanceNum", 205, SQ_NONE, BT_UINT, GLSL_PRECISION_HIGH, 0, eStage);
	DeclareBuiltInVariable(psPrivate, psBuilder->psTable, &sInstance);
	GLSLBuiltInVariableRecord sSize =
		Variable("gl_SubgroupSize", 208, eStorage, BT_UINT, GLSL_PRECISION_MEDIUM, 0, eStage);
	// Although its storage is that of an input, gl_SubgroupSize also carries a 4-byte value, taken
	// from the limits array. gl_SubgroupInvocationID below has none.
	sSize.ui32ValueSize = 4;
	sSize.pi32Value = &psBuilder->pi32Limits[GLSL_LIMIT_SUBGROUP_SIZE];
	DeclareBuiltInVariableIfNamed(psPrivate, psBuilder->psTable, psBuilder->psNames, &sSize);
	const GLSLBuiltInVariableRecord sInvocation =
		Variable("gl_SubgroupInvocationID", 209, eStorage, BT_UINT, GLSL_PRECISION_MEDIUM, 0, eStage);
	DeclareBuiltInVariableIfNamed(psPrivate, psBuilder->psTable, psBuilder->psNames, &sInvocation);
	return true;
}
