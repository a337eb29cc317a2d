/*
 * Texture lookup, texture query, image and sparse-texture built-ins. Each
 * sampler family is described once (its sampler kinds and coordinate types);
 * the family pattern turns it into the legacy names, the overloaded names and
 * their offset, projective, explicit-lod and gradient forms.
 */

#include "api/compiler_private_state.h"
#include "glsl/builtin_decls/builtin_function_rows.h"
#include "glsl/builtin_decls/builtin_limits.h"
#include "glsl/extensions.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/types.h"
#include "glsl/version_gating.h"

namespace
{

/* Lookup ids. */
enum : uint16_t
{
	// One id covers a whole group of overloads, such as texture() with and without a bias, so
	// parameters must tell them apart where the id does not. ID_CLAMP has the value of ID_LOOKUP.
	// The image atomics take 117 to 124 as plain numbers in DeclareImageDimension, so a new id
	// here must avoid that range too.
	ID_LOOKUP = 48, ID_PROJ = 49, ID_LOD = 50, ID_PROJ_LOD = 51, ID_GRAD = 52, ID_PROJ_GRAD = 53,
	ID_RECT = 54, ID_RECT_PROJ = 55, ID_EXTERNAL = 56, ID_EXTERNAL_PROJ = 57,
	ID_OFFSET = 77, ID_SIZE = 78, ID_PROJ_OFFSET = 79, ID_LOD_OFFSET = 80, ID_PROJ_LOD_OFFSET = 81,
	ID_GRAD_OFFSET = 82, ID_PROJ_GRAD_OFFSET = 83, ID_FETCH = 84, ID_RECT_FETCH = 85, ID_BUFFER_FETCH = 86,
	ID_MS_FETCH = 87, ID_CUBE_ARRAY_SHADOW = 109, ID_GATHER = 110, ID_GATHER_OFFSET = 111,
	ID_GATHER_OFFSETS = 112, ID_QUERY_LOD = 113, ID_IMAGE_LOAD = 114, ID_IMAGE_STORE = 115, ID_IMAGE_SIZE = 116,
	ID_SAMPLES = 229, ID_IMAGE_SAMPLES = 230, ID_QUERY_LEVELS = 231, ID_SPARSE = 232, ID_SPARSE_FETCH = 233,
	ID_RESIDENT = 234, ID_CLAMP = 48,
};

// X fills the first parameter of the sampler and image functions, the position named "sampler" or
// "image". Being a macro, it replaces the bare token X in all code below, so no variable may be
// called X here.
#define X BT_X
// T stands for the texel type that goes with the sampler's or image's kind. One row over a float,
// signed and unsigned set thus yields vec4, ivec4 and uvec4 results.
#define T BT_TEXEL

/* One sampler family. Codes of 0 mark a form the family does not have. */
struct TextureFamily
{
	// NULL turns off the groups of DeclareFamily that build legacy names, and it must not reach
	// DeclareLegacy, which appends this string.
	const char *pszLegacy;      /* "1D", "2D", ...: texture1D, texture1DProj, ...; NULL: none */
	// The order matters: LegacyOf and DeclareLegacy take element 0 as the float sampler, since the
	// legacy names exist for that kind alone.
	GLSLTypeSet sSamplers;      /* float, signed, unsigned */
	uint32_t eCoord;            /* P of texture() */
	uint32_t eSize;             /* result of textureSize() */
	// DeclareFamily also reads 0 as the mark of a cube family, which affects the explicit-lod
	// names as well as the offset forms.
	uint32_t eOffset;           /* offset of the offset forms; 0: none */
	// Needs a non-zero eOffset next to it, because DeclareFamily declares texelFetchOffset along
	// with texelFetch without a second test.
	uint32_t eFetch;            /* P of texelFetch(); 0: none */
	// Zero entries are skipped, so a family can have none, one or two projective forms. A non-zero
	// entry needs a non-zero eOffset, because the projective offset forms are declared in the same
	// step without testing it.
	uint32_t aeProj[2];         /* P of the projective forms */
	// Covers the spatial axes and leaves out an array layer: a 2D array has a vec3 coordinate but
	// vec2 gradients.
	uint32_t eGradient;         /* dPdx and dPdy */
};

// The set is a count followed by type numbers. From this row come texture1D(sampler, float) and
// texture1DProj with a vec2 or a vec4, where the last component is the divisor.
const TextureFamily k1D = {"1D", {3, {40, 66, 70}}, BT_FLOAT, BT_INT, BT_INT, BT_INT, {BT_VEC2, BT_VEC4}, BT_FLOAT};
const TextureFamily k2D = {"2D", {3, {41, 67, 71}}, BT_VEC2, BT_IVEC2, BT_IVEC2, BT_IVEC2, {BT_VEC3, BT_VEC4}, BT_VEC2};
// A 3D coordinate needs three components plus the divisor, so vec4 is the single projective form
// and the second entry stays 0.
const TextureFamily k3D = {"3D", {3, {42, 68, 72}}, BT_VEC3, BT_IVEC3, BT_IVEC3, BT_IVEC3, {BT_VEC4, 0}, BT_VEC3};
// The lookup takes a vec3 direction, while the size is that of one face and so an ivec2. Cubes
// have no texel offsets and no texelFetch, hence the zeros.
const TextureFamily kCube = {"Cube", {3, {43, 69, 73}}, BT_VEC3, BT_IVEC2, 0, 0, {0, 0}, BT_VEC3};
// Only the sampler set of this row is read. DeclareCube writes the cube array functions out
// itself, so a change to the other codes here has no effect on them.
const TextureFamily kCubeArray = {nullptr, {3, {63, 64, 65}}, BT_VEC4, BT_IVEC3, 0, 0, {0, 0}, BT_VEC3};
// The layer is part of the coordinate, the fetch position and the size, but not of the offset:
// vec2 and ivec2 stand beside a plain int offset.
const TextureFamily k1DArray = {nullptr, {3, {51, 53, 55}}, BT_VEC2, BT_IVEC2, BT_INT, BT_IVEC2, {0, 0}, BT_FLOAT};
const TextureFamily k2DArray = {nullptr, {3, {52, 54, 56}}, BT_VEC3, BT_IVEC3, BT_IVEC2, BT_IVEC3, {0, 0}, BT_VEC2};
// DeclareRectangle reads the sampler set and the projective codes from this row. It never goes
// through DeclareFamily, whose textureSize and texelFetch forms take a lod that rectangles lack.
const TextureFamily kRect = {"2DRect", {3, {74, 75, 76}}, BT_VEC2, BT_IVEC2, BT_IVEC2, BT_IVEC2, {BT_VEC3, BT_VEC4},
                             BT_VEC2};

// These are the same type numbers as in the sets above: 41 is the first entry of k2D and 43 the
// first of kCube. A renumbering has to touch both places.
constexpr uint32_t kSampler2D = 41, kSamplerCube = 43, kSampler1DShadow = 44, kSampler2DShadow = 45;
constexpr uint32_t kSamplerCubeShadow = 46, kSampler2DRectShadow = 47, kSampler1DArrayShadow = 48;
constexpr uint32_t kSampler2DArrayShadow = 49, kSamplerCubeArrayShadow = 50, kSamplerExternal = 83;
constexpr uint32_t kSamplerY2Y = 84;

// The macros expand to brace lists for the sNames argument of Declare. Each holds three names and
// so fits a call with exactly three parameter codes.
#define kCoordNames {"sampler", "coord", "bias"}
#define kCoordLodNames {"sampler", "coord", "lod"}
#define kPNames {"sampler", "P", "bias"}

// Pairs the availability tests with the declaring calls. It keeps nothing but a borrowed builder
// pointer, so the entry points create one on the stack. Declare itself tests nothing, so the
// caller must ask Row or Ext first.
class TextureBuilder
{
public:
	explicit TextureBuilder(GLSLBuiltInBuilder *psBuilder) : m_psBuilder(psBuilder) {}

	// The extensions are handed on together with the row number. Calls without a list leave the
	// answer to the row alone, which is how Legacy and Overloaded ask.
	bool Row(uint32_t ui32Row, std::initializer_list<uint32_t> sExtensions = {})
	{
		return IsBuiltInAvailable(m_psBuilder->psPrivate, ui32Row, sExtensions);
	}
	bool Ext(uint32_t ui32Extension) { return IsBuiltInExtensionEnabled(m_psBuilder, ui32Extension); }
	// Decides on the bias overloads and the lod queries: both rest on implicit derivatives, which
	// the callers here offer to the fragment stage alone.
	bool Fragment() const { return m_psBuilder->eStage == GLSL_SHADER_FRAGMENT; }
	bool Legacy() { return Row(GLSL_ROW_LEGACY_TEXTURE_FUNCTIONS); }
	/* The legacy names of a family; the 3D ones also come with their extension. */
	bool LegacyOf(const TextureFamily &sFamily)
	{
		if (sFamily.pszLegacy == nullptr)
		{
			return false;
		}
		// 42 is the float sampler of k3D, so the number serves as the test for the 3D family.
		// Changing that entry without this line would drop the extension from the check.
		return sFamily.sSamplers.aui8Types[0] == 42 ? Row(GLSL_ROW_LEGACY_TEXTURE_FUNCTIONS, {GLSL_EXT_OES_TEXTURE_3D})
		                                            : Legacy();
	}
	bool Overloaded() { return Row(GLSL_ROW_OVERLOADED_TEXTURE_FUNCTIONS); }

	/* One declaration: the name over a sampler set with the given codes. */
	void Declare(uint16_t ui16Id, const char *pszName, const GLSLTypeSet &sSet, uint32_t ui32Return,
	             std::initializer_list<uint32_t> sParameters, std::initializer_list<const char *> sNames)
	{
		// The empty braces zero both arrays, so positions after the last given parameter hold code
		// 0 and a null name.
		GLSLFunctionRow sRow = {ui16Id, pszName, sSet, ui32Return, {}, {}};
		uint32_t i = 0;
		for (uint32_t ui32Code : sParameters)
		{
			// The list must not be longer than the array of the row. The longest lists in this
			// file have seven entries, for the sparse lookup with gradients, offset and clamp.
			sRow.aui32Parameters[i++] = ui32Code;
		}
		i = 0;
		for (const char *pszParameter : sNames)
		{
			// Names match codes by position alone, so both lists need the same length and order.
			sRow.apszNames[i++] = pszParameter;
		}
		// The name may point into a stack buffer of DeclareLegacy or DeclareLegacyShadow, which is
		// gone or overwritten soon after this call, so nothing may rely on the pointer later.
		DeclareFunctionRow(m_psBuilder, sRow);
	}

	/* "texture" + family + suffix, on the family's float sampler. */
	void DeclareLegacy(uint16_t ui16Id, const char *pszPrefix, const TextureFamily &sFamily, const char *pszSuffix,
	                   uint32_t eReturn, std::initializer_list<uint32_t> sParameters,
	                   std::initializer_list<const char *> sNames)
	{
		char acName[64];
		// "texture", "2D" and "ProjLod" give texture2DProjLod. The family needs a legacy name,
		// which callers establish through LegacyOf or by testing pszLegacy.
		GLSLNameWriter(acName).Append(pszPrefix).Append(sFamily.pszLegacy).Append(pszSuffix);
		Declare(ui16Id, acName, OneType(sFamily.sSamplers.aui8Types[0]), eReturn, sParameters, sNames);
	}

	void DeclareFamily(const TextureFamily &sFamily);
	void DeclareGathers(const GLSLTypeSet &sSet, uint32_t eCoord, uint32_t eOffset, bool bComponent, bool bOffsets,
	                    uint32_t eReference);

	GLSLBuiltInBuilder *m_psBuilder;
};

// Callers decide whether the sampler type exists at all; this method then decides for each group
// of names whether the language version, extensions and stage allow it. Several groups can apply
// together, so one shader may see both texture2D and texture.
void TextureBuilder::DeclareFamily(const TextureFamily &sF)
{
	const GLSLTypeSet &sS = sF.sSamplers;
	const uint32_t eC = sF.eCoord;
	const uint32_t eG = sF.eGradient;
	const uint32_t eO = sF.eOffset;
	// Besides cubes, any family without offsets would be treated as one. Offset forms inside the
	// projective loops do not test this, since families with a projective form also have an offset
	// type.
	const bool bCube = sF.eOffset == 0;
	const char *const apszP[] = {"sampler", "P"};

	/* 1. Legacy lookups. */
	if (LegacyOf(sF))
	{
		// For k2D this block yields texture2D with a vec2 and texture2DProj with a vec3 and a
		// vec4. All of them return vec4, as the legacy names cover only the float sampler.
		DeclareLegacy(ID_LOOKUP, "texture", sF, "", BT_VEC4, {X, eC}, {"sampler", "coord"});
		for (uint32_t eProj : sF.aeProj)
		{
			if (eProj != 0)
			{
				DeclareLegacy(ID_PROJ, "texture", sF, "Proj", BT_VEC4, {X, eProj}, {"sampler", "coord"});
			}
		}
	}
	/* 2. Overloaded lookups. */
	if (Overloaded())
	{
		Declare(ID_LOOKUP, "texture", sS, T, {X, eC}, {apszP[0], apszP[1]});
		// The result type comes from the table because it differs from the coordinate: a 2D array
		// gives an ivec3 of width, height and layer count.
		Declare(ID_SIZE, "textureSize", sS, sF.eSize, {X, BT_INT}, {"sampler", "lod"});
		if (!bCube)
		{
			Declare(ID_OFFSET, "textureOffset", sS, T, {X, eC, eO}, {"sampler", "P", "offset"});
		}
		for (uint32_t eProj : sF.aeProj)
		{
			if (eProj != 0)
			{
				Declare(ID_PROJ, "textureProj", sS, T, {X, eProj}, {"sampler", "P"});
				Declare(ID_PROJ_OFFSET, "textureProjOffset", sS, T, {X, eProj, eO}, {"sampler", "P", "offset"});
			}
		}
		// A single test suffices for both functions: the families passed in with a fetch type also
		// have an offset type.
		if (sF.eFetch != 0)
		{
			Declare(ID_FETCH, "texelFetch", sS, T, {X, sF.eFetch, BT_INT}, {"sampler", "P", "lod"});
			Declare(ID_FETCH, "texelFetchOffset", sS, T, {X, sF.eFetch, BT_INT, eO}, {"sampler", "P", "lod", "offset"});
		}
	}
	/* 3. and 4. Bias forms in the fragment stage, explicit lods elsewhere. */
	if (Fragment())
	{
		if (LegacyOf(sF))
		{
			// Same name and id as the lookup above, with the bias as an optional last argument.
			// Both overloads have to stay, since GLSL has no default arguments.
			DeclareLegacy(ID_LOOKUP, "texture", sF, "", BT_VEC4, {X, eC, BT_FLOAT}, {"sampler", "coord", "bias"});
			for (uint32_t eProj : sF.aeProj)
			{
				if (eProj != 0)
				{
					DeclareLegacy(ID_PROJ, "texture", sF, "Proj", BT_VEC4, {X, eProj, BT_FLOAT}, kCoordNames);
				}
			}
		}
		if (Overloaded())
		{
			Declare(ID_LOOKUP, "texture", sS, T, {X, eC, BT_FLOAT}, kPNames);
			if (!bCube)
			{
				// An offset comes before the bias but after an explicit lod or the gradients. This
				// is the argument order of GLSL and cannot be made uniform.
				Declare(ID_OFFSET, "textureOffset", sS, T, {X, eC, eO, BT_FLOAT}, {"sampler", "P", "offset", "bias"});
			}
			for (uint32_t eProj : sF.aeProj)
			{
				if (eProj != 0)
				{
					Declare(ID_PROJ, "textureProj", sS, T, {X, eProj, BT_FLOAT}, kPNames);
					Declare(ID_PROJ_OFFSET, "textureProjOffset", sS, T, {X, eProj, eO, BT_FLOAT},
					        {"sampler", "P", "offset", "bias"});
				}
			}
		}
		// In the fragment stage the cube is left out, because DeclareCube adds textureCubeLod
		// under its own extension. The test is Legacy rather than LegacyOf, so here the 3D
		// extension does not open texture3DLod.
		if (!bCube && sF.pszLegacy != nullptr && Legacy())
		{
			DeclareLegacy(ID_LOD, "texture", sF, "Lod", BT_VEC4, {X, eC, BT_FLOAT}, kCoordLodNames);
			for (uint32_t eProj : sF.aeProj)
			{
				if (eProj != 0)
				{
					DeclareLegacy(ID_PROJ_LOD, "texture", sF, "ProjLod", BT_VEC4, {X, eProj, BT_FLOAT}, kCoordLodNames);
				}
			}
		}
		// The extension and the core language spell the function differently, LOD against Lod. The
		// two tests are independent, so both spellings can be present with one id.
		if (Ext(GLSL_EXT_ARB_TEXTURE_QUERY_LOD))
		{
			Declare(ID_QUERY_LOD, "textureQueryLOD", sS, BT_VEC2, {X, eC}, {"sampler", "coord"});
		}
		if (Row(GLSL_ROW_TEXTURE_QUERY_LOD))
		{
			Declare(ID_QUERY_LOD, "textureQueryLod", sS, BT_VEC2, {X, eC}, {"sampler", "coord"});
		}
	}
	else if (LegacyOf(sF))
	{
		// Outside the fragment stage the cube takes part too, giving textureCubeLod. That is why
		// DeclareCube adds this name for fragment shaders only.
		DeclareLegacy(ID_LOD, "texture", sF, "Lod", BT_VEC4, {X, eC, BT_FLOAT}, kCoordLodNames);
		for (uint32_t eProj : sF.aeProj)
		{
			if (eProj != 0)
			{
				DeclareLegacy(ID_PROJ_LOD, "texture", sF, "ProjLod", BT_VEC4, {X, eProj, BT_FLOAT}, kCoordLodNames);
			}
		}
	}
	/* 5. Overloaded explicit lods. */
	if (Overloaded())
	{
		// An explicit lod needs no derivatives, so these forms are declared for every stage,
		// unlike the bias forms.
		Declare(ID_LOD, "textureLod", sS, T, {X, eC, BT_FLOAT}, {"sampler", "P", "lod"});
		if (!bCube)
		{
			Declare(ID_LOD_OFFSET, "textureLodOffset", sS, T, {X, eC, BT_FLOAT, eO}, {"sampler", "P", "lod", "offset"});
		}
		for (uint32_t eProj : sF.aeProj)
		{
			if (eProj != 0)
			{
				Declare(ID_PROJ_LOD, "textureProjLod", sS, T, {X, eProj, BT_FLOAT}, {"sampler", "P", "lod"});
				Declare(ID_PROJ_LOD_OFFSET, "textureProjLodOffset", sS, T, {X, eProj, BT_FLOAT, eO},
				        {"sampler", "P", "lod", "offset"});
			}
		}
	}
	/* 6. Gradients of the texture-lod extension. */
	if (sF.pszLegacy != nullptr && Ext(GLSL_EXT_ARB_SHADER_TEXTURE_LOD))
	{
		// The extension is the gate here, without asking for the legacy row, so pszLegacy has to
		// be tested separately to keep the array families out. For k2D the names are
		// texture2DGradARB and texture2DProjGradARB.
		DeclareLegacy(ID_GRAD, "texture", sF, "GradARB", BT_VEC4, {X, eC, eG, eG}, {"sampler", "P", "dPdx", "dPdy"});
		for (uint32_t eProj : sF.aeProj)
		{
			if (eProj != 0)
			{
				DeclareLegacy(ID_PROJ_GRAD, "texture", sF, "ProjGradARB", BT_VEC4, {X, eProj, eG, eG},
				              {"sampler", "P", "dPdx", "dPdy"});
			}
		}
	}
	/* 7. Overloaded gradients. */
	if (Overloaded())
	{
		// The gradient type appears twice, once for each screen direction. With k3D the parameters
		// are the sampler followed by three vec3 values.
		Declare(ID_GRAD, "textureGrad", sS, T, {X, eC, eG, eG}, {"sampler", "P", "dPdx", "dPdy"});
		if (!bCube)
		{
			Declare(ID_GRAD_OFFSET, "textureGradOffset", sS, T, {X, eC, eG, eG, eO},
			        {"sampler", "P", "dPdx", "dPdy", "offset"});
		}
		for (uint32_t eProj : sF.aeProj)
		{
			if (eProj != 0)
			{
				Declare(ID_PROJ_GRAD, "textureProjGrad", sS, T, {X, eProj, eG, eG}, {"sampler", "P", "dPdx", "dPdy"});
				Declare(ID_PROJ_GRAD_OFFSET, "textureProjGradOffset", sS, T, {X, eProj, eG, eG, eO},
				        {"sampler", "P", "dPdx", "dPdy", "offset"});
			}
		}
	}
}

/* Gathers: eReference 0 for colour samplers (with the int comp forms when
 * bComponent), else the float refZ of shadow samplers. */
void TextureBuilder::DeclareGathers(const GLSLTypeSet &sSet, uint32_t eCoord, uint32_t eOffset, bool bComponent,
                                    bool bOffsets, uint32_t eReference)
{
	// A shadow gather returns four comparison results and so a vec4, whatever the sampler set. A
	// colour gather returns four texels' worth of one component in the sampler's own kind.
	const uint32_t eReturn = eReference != 0 ? static_cast<uint32_t>(BT_VEC4) : static_cast<uint32_t>(T);
	// This gate covers the forms without a component number. The array form further in must pass
	// its own gate as well, so it never appears without textureGather.
	if (Row(GLSL_ROW_TEXTURE_GATHER, {GLSL_EXT_ARB_TEXTURE_GATHER, GLSL_EXT_ARB_GPU_SHADER5}))
	{
		if (eReference != 0)
		{
			Declare(ID_GATHER, "textureGather", sSet, eReturn, {X, eCoord, eReference}, {"sampler", "P", "refZ"});
		}
		else
		{
			Declare(ID_GATHER, "textureGather", sSet, eReturn, {X, eCoord}, {"sampler", "P"});
		}
		// Cubes pass 0 here and get the plain gather only, whatever bOffsets says.
		if (eOffset != 0)
		{
			if (eReference != 0)
			{
				Declare(ID_GATHER_OFFSET, "textureGatherOffset", sSet, eReturn, {X, eCoord, eReference, eOffset},
				        {"sampler", "P", "refZ", "offset"});
			}
			else
			{
				Declare(ID_GATHER_OFFSET, "textureGatherOffset", sSet, eReturn, {X, eCoord, eOffset},
				        {"sampler", "P", "offset"});
			}
			if (bOffsets && Row(GLSL_ROW_TEXTURE_GATHER_OFFSETS,
			                    {GLSL_EXT_EXT_GPU_SHADER5, GLSL_EXT_OES_GPU_SHADER5, GLSL_EXT_ARB_GPU_SHADER5}))
			{
				if (eReference != 0)
				{
					// The parameter is an array of four offsets, one for each gathered texel. For
					// 2D samplers this is ivec2[4].
					Declare(ID_GATHER_OFFSETS, "textureGatherOffsets", sSet, eReturn,
					        {X, eCoord, eReference, GLSL_PARAMETER_ARRAY4(eOffset)},
					        {"sampler", "P", "refZ", "offsets"});
				}
				else
				{
					Declare(ID_GATHER_OFFSETS, "textureGatherOffsets", sSet, eReturn,
					        {X, eCoord, GLSL_PARAMETER_ARRAY4(eOffset)}, {"sampler", "P", "offsets"});
				}
			}
		}
	}
	// The component forms have a narrower list of extensions than the block above, so the gather
	// extension alone brings textureGather(sampler, P) but not the comp overload. Shadow samplers
	// stay out because a comparison has no component to choose.
	if (bComponent && eReference == 0 && Row(GLSL_ROW_TEXTURE_GATHER, {GLSL_EXT_ARB_GPU_SHADER5}))
	{
		Declare(ID_GATHER, "textureGather", sSet, eReturn, {X, eCoord, BT_INT}, {"sampler", "P", "comp"});
		if (eOffset != 0)
		{
			// comp follows the offset and stays last, as an optional argument, in all three
			// functions of this block.
			Declare(ID_GATHER_OFFSET, "textureGatherOffset", sSet, eReturn, {X, eCoord, eOffset, BT_INT},
			        {"sampler", "P", "offset", "comp"});
			if (bOffsets && Row(GLSL_ROW_TEXTURE_GATHER_OFFSETS,
			                    {GLSL_EXT_EXT_GPU_SHADER5, GLSL_EXT_OES_GPU_SHADER5, GLSL_EXT_ARB_GPU_SHADER5}))
			{
				Declare(ID_GATHER_OFFSETS, "textureGatherOffsets", sSet, eReturn,
				        {X, eCoord, GLSL_PARAMETER_ARRAY4(eOffset), BT_INT}, {"sampler", "P", "offsets", "comp"});
			}
		}
	}
}

/* One shadow sampler: the overloaded lookups with their forms. */
struct ShadowFamily
{
	uint32_t eSampler;
	// P with the reference value packed in as its last component: a 2D shadow lookup takes a vec3,
	// two for the position and one to compare.
	uint32_t eCoord;
	uint32_t eSize;
	uint32_t eOffset;      /* 0: no offset forms */
	// A non-zero value needs a non-zero eOffset, which the projective lod and gradient offset
	// forms use untested.
	uint32_t eProj;        /* 0: no projective forms */
	// Type of dPdx and dPdy. The reference value and the layer have no gradient, so a 2D array
	// shadow has a vec4 P and vec2 gradients.
	uint32_t eGradient;
};

// A 1D shadow still takes a vec3: the second component is unused and the third is compared. This
// keeps the reference in the same place as for 2D.
const ShadowFamily k1DShadow = {kSampler1DShadow, BT_VEC3, BT_INT, BT_INT, BT_VEC4, BT_FLOAT};
const ShadowFamily k2DShadow = {kSampler2DShadow, BT_VEC3, BT_IVEC2, BT_IVEC2, BT_VEC4, BT_VEC2};
const ShadowFamily k1DArrayShadow = {kSampler1DArrayShadow, BT_VEC3, BT_IVEC2, BT_INT, 0, BT_FLOAT};
// Position, layer and reference fill all four components, so no projective form could hold the
// divisor.
const ShadowFamily k2DArrayShadow = {kSampler2DArrayShadow, BT_VEC4, BT_IVEC3, BT_IVEC2, 0, BT_VEC2};
// Direction and reference take all four components. A cube array would need a fifth for the layer,
// so DeclareShadowFamilies gives that sampler a separate compare parameter and it has no row here.
const ShadowFamily kCubeShadow = {kSamplerCubeShadow, BT_VEC4, BT_IVEC2, 0, 0, BT_VEC3};
// Only eProj of this row is used; DeclareShadowFamilies writes out the other types of the
// rectangle shadow functions.
const ShadowFamily kRectShadow = {kSampler2DRectShadow, BT_VEC3, BT_IVEC2, BT_IVEC2, BT_VEC4, BT_VEC2};

// The two flags exist because not all shadow samplers have these forms in the core language. 2D
// array and cube shadows pass false for bLods, and their callers add textureLod under the
// shadow-lod extension.
void DeclareShadowOverloads(TextureBuilder &sB, const ShadowFamily &sF, bool bLods, bool bGradients)
{
	const GLSLTypeSet sS = OneType(sF.eSampler);
	if (!sB.Overloaded())
	{
		// Without overloaded names there is nothing to declare; the older names come from
		// DeclareLegacyShadow or are written out by the callers.
		return;
	}
	// A comparison gives a single float here, whereas the legacy shadow functions return a vec4.
	sB.Declare(ID_LOOKUP, "texture", sS, BT_FLOAT, {X, sF.eCoord}, {"sampler", "P"});
	sB.Declare(ID_SIZE, "textureSize", sS, sF.eSize, {X, BT_INT}, {"sampler", "lod"});
	if (sF.eOffset != 0)
	{
		sB.Declare(ID_OFFSET, "textureOffset", sS, BT_FLOAT, {X, sF.eCoord, sF.eOffset}, {"sampler", "P", "offset"});
	}
	if (sF.eProj != 0)
	{
		sB.Declare(ID_PROJ, "textureProj", sS, BT_FLOAT, {X, sF.eProj}, {"sampler", "P"});
		if (sF.eOffset != 0)
		{
			sB.Declare(ID_PROJ_OFFSET, "textureProjOffset", sS, BT_FLOAT, {X, sF.eProj, sF.eOffset},
			           {"sampler", "P", "offset"});
		}
	}
	if (sB.Fragment())
	{
		sB.Declare(ID_LOOKUP, "texture", sS, BT_FLOAT, {X, sF.eCoord, BT_FLOAT}, kPNames);
		if (sF.eOffset != 0)
		{
			sB.Declare(ID_OFFSET, "textureOffset", sS, BT_FLOAT, {X, sF.eCoord, sF.eOffset, BT_FLOAT},
			           {"sampler", "P", "offset", "bias"});
		}
		if (sF.eProj != 0)
		{
			sB.Declare(ID_PROJ, "textureProj", sS, BT_FLOAT, {X, sF.eProj, BT_FLOAT}, kPNames);
		}
		if (sB.Ext(GLSL_EXT_ARB_TEXTURE_QUERY_LOD))
		{
			sB.Declare(ID_QUERY_LOD, "textureQueryLOD", sS, BT_VEC2, {X, sF.eCoord}, {"sampler", "coord"});
		}
		if (sB.Row(GLSL_ROW_TEXTURE_QUERY_LOD))
		{
			sB.Declare(ID_QUERY_LOD, "textureQueryLod", sS, BT_VEC2, {X, sF.eCoord}, {"sampler", "coord"});
		}
	}
	if (bLods)
	{
		sB.Declare(ID_LOD, "textureLod", sS, BT_FLOAT, {X, sF.eCoord, BT_FLOAT}, {"sampler", "P", "lod"});
		if (sF.eOffset != 0)
		{
			// The offset goes after the lod, as in DeclareFamily. For k2DShadow the parameters are
			// sampler, vec3, float, ivec2.
			sB.Declare(ID_LOD_OFFSET, "textureLodOffset", sS, BT_FLOAT, {X, sF.eCoord, BT_FLOAT, sF.eOffset},
			           {"sampler", "P", "lod", "offset"});
		}
		if (sF.eProj != 0)
		{
			sB.Declare(ID_PROJ_LOD, "textureProjLod", sS, BT_FLOAT, {X, sF.eProj, BT_FLOAT}, {"sampler", "P", "lod"});
			// Declared without testing eOffset. The shadow families that have a projective form
			// and reach this function, 1D and 2D, both have an offset type.
			sB.Declare(ID_PROJ_LOD_OFFSET, "textureProjLodOffset", sS, BT_FLOAT, {X, sF.eProj, BT_FLOAT, sF.eOffset},
			           {"sampler", "P", "lod", "offset"});
		}
	}
	if (bGradients)
	{
		// For k1DShadow the three-component P goes with two float gradients, since only one axis
		// is sampled.
		sB.Declare(ID_GRAD, "textureGrad", sS, BT_FLOAT, {X, sF.eCoord, sF.eGradient, sF.eGradient},
		           {"sampler", "P", "dPdx", "dPdy"});
		if (sF.eOffset != 0)
		{
			sB.Declare(ID_GRAD_OFFSET, "textureGradOffset", sS, BT_FLOAT,
			           {X, sF.eCoord, sF.eGradient, sF.eGradient, sF.eOffset},
			           {"sampler", "P", "dPdx", "dPdy", "offset"});
		}
		if (sF.eProj != 0)
		{
			sB.Declare(ID_PROJ_GRAD, "textureProjGrad", sS, BT_FLOAT, {X, sF.eProj, sF.eGradient, sF.eGradient},
			           {"sampler", "P", "dPdx", "dPdy"});
			sB.Declare(ID_PROJ_GRAD_OFFSET, "textureProjGradOffset", sS, BT_FLOAT,
			           {X, sF.eProj, sF.eGradient, sF.eGradient, sF.eOffset},
			           {"sampler", "P", "dPdx", "dPdy", "offset"});
		}
	}
}

/* The legacy shadow names: shadow1D, shadow1DProj and their lod and gradient forms. */
void DeclareLegacyShadow(TextureBuilder &sB, const char *pszDim, uint32_t eSampler, uint32_t eGradient)
{
	const GLSLTypeSet sS = OneType(eSampler);
	char acName[48];
	// Every call rewrites the same buffer and returns its address, so a name is good until the
	// next call. Using two results in one declaration would give the same text twice.
	auto Name = [&](const char *pszSuffix)
	{
		GLSLNameWriter(acName).Append("shadow").Append(pszDim).Append(pszSuffix);
		return acName;
	};
	if (sB.Legacy())
	{
		// vec3 serves both dimensions because the 1D form leaves its second component unused. The
		// projective form adds the divisor as a fourth component.
		sB.Declare(ID_LOOKUP, Name(""), sS, BT_VEC4, {X, BT_VEC3}, {"sampler", "coord"});
		sB.Declare(ID_PROJ, Name("Proj"), sS, BT_VEC4, {X, BT_VEC4}, {"sampler", "coord"});
		if (sB.Fragment())
		{
			sB.Declare(ID_LOOKUP, Name(""), sS, BT_VEC4, {X, BT_VEC3, BT_FLOAT}, kCoordNames);
			sB.Declare(ID_PROJ, Name("Proj"), sS, BT_VEC4, {X, BT_VEC4, BT_FLOAT}, kCoordNames);
		}
	}
	// Fragment shaders need the extension for the explicit-lod names, while other stages have them
	// with the legacy functions.
	if (sB.Fragment() ? sB.Ext(GLSL_EXT_ARB_SHADER_TEXTURE_LOD) : sB.Legacy())
	{
		sB.Declare(ID_LOD, Name("Lod"), sS, BT_VEC4, {X, BT_VEC3, BT_FLOAT}, kCoordLodNames);
		sB.Declare(ID_PROJ_LOD, Name("ProjLod"), sS, BT_VEC4, {X, BT_VEC4, BT_FLOAT}, kCoordLodNames);
	}
	// The gradient forms come from the extension alone, in any stage, so they can exist without
	// the names of the first block.
	if (sB.Ext(GLSL_EXT_ARB_SHADER_TEXTURE_LOD))
	{
		sB.Declare(ID_GRAD, Name("GradARB"), sS, BT_VEC4, {X, BT_VEC3, eGradient, eGradient},
		           {"sampler", "P", "dPdx", "dPdy"});
		sB.Declare(ID_PROJ_GRAD, Name("ProjGradARB"), sS, BT_VEC4, {X, BT_VEC4, eGradient, eGradient},
		           {"sampler", "P", "dPdx", "dPdy"});
	}
}

// This array and the two after it are parallel: index i describes one kind of multisample sampler.
// The first two are also used on their own for textureSamples and the sparse fetches, so the order
// must stay.
const GLSLTypeSet kMultisampleSamplers[] = {{3, {80, 81, 82}}, {3, {57, 58, 59}}, {3, {60, 61, 62}}};
const uint32_t kMultisampleCoords[] = {BT_IVEC2, BT_IVEC3, BT_IVEC3};
const uint32_t kMultisampleSizes[] = {BT_IVEC2, BT_IVEC3, BT_IVEC3};

void Declare2DExtras(TextureBuilder &sB)
{
	const GLSLTypeSet s2D = OneType(kSampler2D);
	if (sB.Overloaded())
	{
		// DeclareRectangle declares no plain texture() for these samplers, so this row is the one
		// that provides it.
		sB.Declare(ID_RECT, "texture", kRect.sSamplers, T, {X, BT_VEC2}, {"sampler", "coord"});
		for (uint32_t i = 0; i < 3; i++)
		{
			// Multisample textures have a single level, so the size takes no lod, and the last int
			// of the fetch below is a sample number instead.
			sB.Declare(ID_SIZE, "textureSize", kMultisampleSamplers[i], kMultisampleSizes[i], {X}, {"sampler"});
			sB.Declare(ID_MS_FETCH, "texelFetch", kMultisampleSamplers[i], T, {X, kMultisampleCoords[i], BT_INT},
			           {"sampler", "P", "sampleIdx"});
		}
	}
	// The arguments ask for offset forms, component forms and offset arrays, with no reference
	// value as these are colour samplers.
	sB.DeclareGathers(k2D.sSamplers, BT_VEC2, BT_IVEC2, true, true, 0);
	// The lod names of this extension are limited to fragment shaders, while its gradient names
	// further down are declared for every stage.
	if (sB.Fragment() && sB.Ext(GLSL_EXT_EXT_SHADER_TEXTURE_LOD))
	{
		sB.Declare(ID_LOD, "texture2DLodEXT", s2D, BT_VEC4, {X, BT_VEC2, BT_FLOAT}, kCoordLodNames);
		sB.Declare(ID_PROJ_LOD, "texture2DProjLodEXT", s2D, BT_VEC4, {X, BT_VEC3, BT_FLOAT}, kCoordLodNames);
		sB.Declare(ID_PROJ_LOD, "texture2DProjLodEXT", s2D, BT_VEC4, {X, BT_VEC4, BT_FLOAT}, kCoordLodNames);
	}
	if (sB.Row(GLSL_ROW_TEXTURE_SAMPLES, {GLSL_EXT_ARB_SHADER_TEXTURE_IMAGE_SAMPLES}))
	{
		sB.Declare(ID_SAMPLES, "textureSamples", kMultisampleSamplers[0], BT_INT, {X}, {"sampler"});
		sB.Declare(ID_SAMPLES, "textureSamples", kMultisampleSamplers[1], BT_INT, {X}, {"sampler"});
		// These are the sets of kImage2DMS and kImage2DMSArray written out again, so a change of
		// those type numbers has to be repeated here.
		const GLSLTypeSet asImages[] = {{3, {117, 118, 116}}, {3, {114, 115, 113}}};
		for (const GLSLTypeSet &sImages : asImages)
		{
			sB.Declare(ID_IMAGE_SAMPLES, "imageSamples", sImages, BT_INT, {X}, {"image"});
		}
	}
	if (sB.Row(GLSL_ROW_TEXTURE_QUERY_LEVELS, {GLSL_EXT_ARB_TEXTURE_QUERY_LEVELS}))
	{
		// The last set gathers the shadow samplers and omits 47, the rectangle shadow. Rectangle,
		// buffer and multisample textures have no mipmap chain to count.
		const GLSLTypeSet asSets[] = {k1D.sSamplers,       k2D.sSamplers,       k3D.sSamplers,
		                              kCube.sSamplers,     k1DArray.sSamplers,  k2DArray.sSamplers,
		                              kCubeArray.sSamplers, {6, {44, 45, 46, 48, 49, 50}}};
		for (const GLSLTypeSet &sSet : asSets)
		{
			sB.Declare(ID_QUERY_LEVELS, "textureQueryLevels", sSet, BT_INT, {X}, {"sampler"});
		}
	}
	if (sB.Ext(GLSL_EXT_EXT_SHADER_TEXTURE_LOD))
	{
		sB.Declare(ID_GRAD, "texture2DGradEXT", s2D, BT_VEC4, {X, BT_VEC2, BT_VEC2, BT_VEC2},
		           {"sampler", "P", "dPdx", "dPdy"});
		sB.Declare(ID_PROJ_GRAD, "texture2DProjGradEXT", s2D, BT_VEC4, {X, BT_VEC3, BT_VEC2, BT_VEC2},
		           {"sampler", "P", "dPdx", "dPdy"});
		sB.Declare(ID_PROJ_GRAD, "texture2DProjGradEXT", s2D, BT_VEC4, {X, BT_VEC4, BT_VEC2, BT_VEC2},
		           {"sampler", "P", "dPdx", "dPdy"});
	}
	if (sB.Ext(GLSL_EXT_EXT_GPU_SHADER4))
	{
		// This name has no ARB or EXT suffix although an extension supplies it, so it must not be
		// merged with the block above.
		sB.Declare(ID_GRAD, "texture2DGrad", s2D, BT_VEC4, {X, BT_VEC2, BT_VEC2, BT_VEC2},
		           {"sampler", "P", "dPdx", "dPdy"});
		sB.Declare(ID_SIZE, "textureSize2D", s2D, BT_IVEC2, {X, BT_INT}, {"sampler", "lod"});
	}
}

void DeclareCube(TextureBuilder &sB)
{
	const GLSLTypeSet sCube = OneType(kSamplerCube);
	sB.DeclareFamily(kCube);
	if (sB.Fragment())
	{
		// DeclareFamily leaves the cube out of its fragment lod block. In other stages it has
		// already declared this name, so adding it there would repeat the same signature.
		if (sB.Ext(GLSL_EXT_ARB_SHADER_TEXTURE_LOD))
		{
			sB.Declare(ID_LOD, "textureCubeLod", sCube, BT_VEC4, {X, BT_VEC3, BT_FLOAT}, kCoordLodNames);
		}
		if (sB.Ext(GLSL_EXT_EXT_SHADER_TEXTURE_LOD))
		{
			sB.Declare(ID_LOD, "textureCubeLodEXT", sCube, BT_VEC4, {X, BT_VEC3, BT_FLOAT}, kCoordLodNames);
		}
	}
	if (sB.Ext(GLSL_EXT_EXT_GPU_SHADER4))
	{
		sB.Declare(ID_GRAD, "textureCubeGrad", sCube, BT_VEC4, {X, BT_VEC3, BT_VEC3, BT_VEC3},
		           {"sampler", "P", "dPdx", "dPdy"});
	}
	// Cube arrays are written out instead of going through DeclareFamily, so an extension can open
	// them by this single gate, without asking for the overloaded row.
	if (sB.Row(GLSL_ROW_CUBE_ARRAY_TEXTURES, {GLSL_EXT_ARB_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY,
	                                          GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}))
	{
		const GLSLTypeSet &sS = kCubeArray.sSamplers;
		sB.Declare(ID_LOOKUP, "texture", sS, T, {X, BT_VEC4}, {"sampler", "coord"});
		sB.Declare(ID_SIZE, "textureSize", sS, BT_IVEC3, {X, BT_INT}, {"sampler", "lod"});
		sB.Declare(ID_LOD, "textureLod", sS, T, {X, BT_VEC4, BT_FLOAT}, {"sampler", "P", "lod"});
		sB.Declare(ID_GRAD, "textureGrad", sS, T, {X, BT_VEC4, BT_VEC3, BT_VEC3}, {"sampler", "P", "dPdx", "dPdy"});
		if (sB.Fragment())
		{
			sB.Declare(ID_LOOKUP, "texture", sS, T, {X, BT_VEC4, BT_FLOAT}, {"sampler", "coord", "bias"});
			if (sB.Ext(GLSL_EXT_ARB_TEXTURE_QUERY_LOD))
			{
				// The query takes only the direction, a vec3, while the lookups take a vec4 with
				// the layer in the last component.
				sB.Declare(ID_QUERY_LOD, "textureQueryLOD", sS, BT_VEC2, {X, BT_VEC3}, {"sampler", "coord"});
			}
			if (sB.Row(GLSL_ROW_TEXTURE_QUERY_LOD))
			{
				sB.Declare(ID_QUERY_LOD, "textureQueryLod", sS, BT_VEC2, {X, BT_VEC3}, {"sampler", "coord"});
			}
		}
	}
	// Offset 0 limits cubes to plain gathers, and the component overload is still wanted.
	sB.DeclareGathers(kCube.sSamplers, BT_VEC3, 0, true, false, 0);
	if (sB.Row(GLSL_ROW_CUBE_ARRAY_TEXTURES, {GLSL_EXT_ARB_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY,
	                                          GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}))
	{
		sB.DeclareGathers(kCubeArray.sSamplers, BT_VEC4, 0, true, false, 0);
	}
}

void DeclareRectangle(TextureBuilder &sB)
{
	const GLSLTypeSet &sS = kRect.sSamplers;
	// The texture2DRect names take only the float rectangle sampler; the overloaded ones below use
	// all three kinds.
	const GLSLTypeSet sFloat = OneType(kRect.sSamplers.aui8Types[0]);
	if (!sB.Row(GLSL_ROW_RECTANGLE_TEXTURES, {GLSL_EXT_ARB_TEXTURE_RECTANGLE}))
	{
		return;
	}
	sB.Declare(ID_RECT, "texture2DRect", sFloat, BT_VEC4, {X, BT_VEC2}, {"sampler", "coord"});
	sB.Declare(ID_RECT_PROJ, "texture2DRectProj", sFloat, BT_VEC4, {X, BT_VEC3}, {"sampler", "coord"});
	sB.Declare(ID_RECT_PROJ, "texture2DRectProj", sFloat, BT_VEC4, {X, BT_VEC4}, {"sampler", "coord"});
	if (sB.Overloaded())
	{
		// Rectangle textures have no mipmaps, so neither the size nor the fetches take a lod, and
		// there are no bias or lod overloads in this function.
		sB.Declare(ID_SIZE, "textureSize", sS, BT_IVEC2, {X}, {"sampler"});
		// Both codes of kRect are set, so the loop needs no test for 0. Each function is declared
		// once with a vec3 and once with a vec4.
		for (uint32_t eProj : kRect.aeProj)
		{
			sB.Declare(ID_PROJ, "textureProj", sS, T, {X, eProj}, {"sampler", "coord"});
			sB.Declare(ID_PROJ_OFFSET, "textureProjOffset", sS, T, {X, eProj, BT_IVEC2}, {"sampler", "P", "offset"});
			sB.Declare(ID_PROJ_GRAD, "textureProjGrad", sS, T, {X, eProj, BT_VEC2, BT_VEC2},
			           {"sampler", "P", "dPdx", "dPdy"});
			sB.Declare(ID_PROJ_GRAD_OFFSET, "textureProjGradOffset", sS, T, {X, eProj, BT_VEC2, BT_VEC2, BT_IVEC2},
			           {"sampler", "P", "dPdx", "dPdy", "offset"});
		}
		sB.Declare(ID_OFFSET, "textureOffset", sS, T, {X, BT_VEC2, BT_IVEC2}, {"sampler", "P", "offset"});
		sB.Declare(ID_RECT_FETCH, "texelFetch", sS, T, {X, BT_IVEC2}, {"sampler", "P"});
		// With no lod in between, the offset is the third parameter here, whereas it is the fourth
		// in the texelFetchOffset of DeclareFamily.
		sB.Declare(ID_RECT_FETCH, "texelFetchOffset", sS, T, {X, BT_IVEC2, BT_IVEC2}, {"sampler", "P", "offset"});
		sB.Declare(ID_GRAD, "textureGrad", sS, T, {X, BT_VEC2, BT_VEC2, BT_VEC2}, {"sampler", "P", "dPdx", "dPdy"});
		sB.Declare(ID_GRAD_OFFSET, "textureGradOffset", sS, T, {X, BT_VEC2, BT_VEC2, BT_VEC2, BT_IVEC2},
		           {"sampler", "P", "dPdx", "dPdy", "offset"});
	}
	// No component overloads for rectangles from this call, but the array form is requested.
	sB.DeclareGathers(sS, BT_VEC2, BT_IVEC2, false, true, 0);
}

void DeclareShadowFamilies(TextureBuilder &sB)
{
	if (sB.Row(GLSL_ROW_SAMPLER1D_SHADOW_FUNCTIONS))
	{
		DeclareLegacyShadow(sB, "1D", kSampler1DShadow, BT_FLOAT);
		DeclareShadowOverloads(sB, k1DShadow, true, true);
	}
	if (sB.Ext(GLSL_EXT_EXT_SHADOW_SAMPLERS))
	{
		const GLSLTypeSet sS = OneType(kSampler2DShadow);
		// The functions of this extension return float, unlike shadow2D and shadow2DProj, which
		// return vec4.
		sB.Declare(ID_LOOKUP, "shadow2DEXT", sS, BT_FLOAT, {X, BT_VEC3}, {"sampler", "coord"});
		sB.Declare(ID_PROJ, "shadow2DProjEXT", sS, BT_FLOAT, {X, BT_VEC4}, {"sampler", "coord"});
	}
	if (sB.Row(GLSL_ROW_SAMPLER2D_SHADOW_FUNCTIONS))
	{
		DeclareLegacyShadow(sB, "2D", kSampler2DShadow, BT_VEC2);
		DeclareShadowOverloads(sB, k2DShadow, true, true);
		// A gather takes the reference as its own parameter, so P shrinks to a vec2 here although
		// the lookup of the same sampler has a vec3.
		sB.DeclareGathers(OneType(kSampler2DShadow), BT_VEC2, BT_IVEC2, false, true, BT_FLOAT);
	}
	if (sB.Row(GLSL_ROW_RECTANGLE_TEXTURES, {GLSL_EXT_ARB_TEXTURE_RECTANGLE}))
	{
		const GLSLTypeSet sS = OneType(kSampler2DRectShadow);
		// These legacy names need only the rectangle gate, not the legacy row that
		// DeclareLegacyShadow asks for.
		sB.Declare(ID_RECT, "shadow2DRect", sS, BT_VEC4, {X, BT_VEC3}, {"sampler", "coord"});
		sB.Declare(ID_RECT_PROJ, "shadow2DRectProj", sS, BT_VEC4, {X, BT_VEC4}, {"sampler", "coord"});
		if (sB.Overloaded())
		{
			sB.Declare(ID_RECT, "texture", sS, BT_FLOAT, {X, BT_VEC3}, {"sampler", "coord"});
			// As for the colour rectangles, no lod parameter.
			sB.Declare(ID_SIZE, "textureSize", sS, BT_IVEC2, {X}, {"sampler"});
			sB.Declare(ID_RECT_PROJ, "textureProj", sS, BT_FLOAT, {X, BT_VEC4}, {"sampler", "coord"});
			sB.Declare(ID_OFFSET, "textureOffset", sS, BT_FLOAT, {X, BT_VEC3, BT_IVEC2}, {"sampler", "P", "offset"});
			sB.Declare(ID_PROJ_OFFSET, "textureProjOffset", sS, BT_FLOAT, {X, BT_VEC4, BT_IVEC2},
			           {"sampler", "P", "offset"});
			/* The gradient forms of the rectangle shadow sampler. */
			ShadowFamily sGradients = kRectShadow;
			sB.Declare(ID_GRAD, "textureGrad", sS, BT_FLOAT, {X, BT_VEC3, BT_VEC2, BT_VEC2},
			           {"sampler", "P", "dPdx", "dPdy"});
			sB.Declare(ID_GRAD_OFFSET, "textureGradOffset", sS, BT_FLOAT, {X, BT_VEC3, BT_VEC2, BT_VEC2, BT_IVEC2},
			           {"sampler", "P", "dPdx", "dPdy", "offset"});
			sB.Declare(ID_PROJ_GRAD, "textureProjGrad", sS, BT_FLOAT, {X, sGradients.eProj, BT_VEC2, BT_VEC2},
			           {"sampler", "P", "dPdx", "dPdy"});
			sB.Declare(ID_PROJ_GRAD_OFFSET, "textureProjGradOffset", sS, BT_FLOAT,
			           {X, sGradients.eProj, BT_VEC2, BT_VEC2, BT_IVEC2}, {"sampler", "P", "dPdx", "dPdy", "offset"});
		}
		sB.DeclareGathers(sS, BT_VEC2, BT_IVEC2, false, false, BT_FLOAT);
	}
	if (sB.Row(GLSL_ROW_SAMPLER_CUBE_SHADOW_FUNCTIONS))
	{
		// The false keeps textureLod out, because for cube shadows it comes from the extension
		// tested further down.
		DeclareShadowOverloads(sB, kCubeShadow, false, true);
		sB.DeclareGathers(OneType(kSamplerCubeShadow), BT_VEC3, 0, false, false, BT_FLOAT);
		if (sB.Row(GLSL_ROW_CUBE_ARRAY_TEXTURES,
		           {GLSL_EXT_ARB_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY,
		            GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}))
		{
			const GLSLTypeSet sS = OneType(kSamplerCubeArrayShadow);
			// Direction and layer use up the vec4, so the reference cannot be packed into P and
			// becomes a third parameter.
			sB.Declare(ID_CUBE_ARRAY_SHADOW, "texture", sS, BT_FLOAT, {X, BT_VEC4, BT_FLOAT},
			           {"sampler", "P", "compare"});
			sB.Declare(ID_SIZE, "textureSize", sS, BT_IVEC3, {X, BT_INT}, {"sampler", "lod"});
			if (sB.Fragment() && sB.Row(GLSL_ROW_TEXTURE_QUERY_LOD, {GLSL_EXT_ARB_TEXTURE_QUERY_LOD}))
			{
				sB.Declare(ID_QUERY_LOD, "textureQueryLod", sS, BT_VEC2, {X, BT_VEC3}, {"sampler", "coord"});
			}
			// P is the full vec4 with the layer, and the reference follows it, giving
			// textureGather(sampler, vec4, float).
			sB.DeclareGathers(sS, BT_VEC4, 0, false, false, BT_FLOAT);
		}
		if (sB.Ext(GLSL_EXT_EXT_TEXTURE_SHADOW_LOD))
		{
			sB.Declare(ID_LOD, "textureLod", OneType(kSamplerCubeShadow), BT_FLOAT, {X, BT_VEC4, BT_FLOAT},
			           {"sampler", "P", "lod"});
			const GLSLTypeSet sS = OneType(kSamplerCubeArrayShadow);
			// The lod comes after compare, so the two floats are told apart by position only.
			sB.Declare(ID_LOD, "textureLod", sS, BT_FLOAT, {X, BT_VEC4, BT_FLOAT, BT_FLOAT},
			           {"sampler", "P", "compare", "lod"});
			if (sB.Fragment())
			{
				sB.Declare(ID_CUBE_ARRAY_SHADOW, "texture", sS, BT_FLOAT, {X, BT_VEC4, BT_FLOAT, BT_FLOAT},
				           {"sampler", "P", "compare", "bias"});
			}
		}
	}
}

void DeclareArrayFamilies(TextureBuilder &sB)
{
	if (sB.Row(GLSL_ROW_SAMPLER1D_ARRAY_FUNCTIONS, {GLSL_EXT_EXT_TEXTURE_ARRAY}))
	{
		// The suffixed array names belong to the extension. When the language version alone opens
		// the outer gate, only the family below is declared.
		if (sB.Ext(GLSL_EXT_EXT_TEXTURE_ARRAY))
		{
			const GLSLTypeSet sS = OneType(k1DArray.sSamplers.aui8Types[0]);
			sB.Declare(ID_LOOKUP, "texture1DArray", sS, BT_VEC4, {X, BT_VEC2}, {"sampler", "P"});
			sB.Declare(ID_LOD, "texture1DArrayLod", sS, BT_VEC4, {X, BT_VEC2, BT_FLOAT}, {"sampler", "P", "lod"});
		}
		// The family has no legacy name, so DeclareFamily skips its legacy groups and the
		// texture1DArray names come solely from the block above.
		sB.DeclareFamily(k1DArray);
	}
	if (sB.Row(GLSL_ROW_SAMPLER2D_ARRAY_FUNCTIONS, {GLSL_EXT_EXT_TEXTURE_ARRAY}))
	{
		if (sB.Ext(GLSL_EXT_EXT_TEXTURE_ARRAY))
		{
			const GLSLTypeSet sS = OneType(k2DArray.sSamplers.aui8Types[0]);
			sB.Declare(ID_LOOKUP, "texture2DArray", sS, BT_VEC4, {X, BT_VEC3}, {"sampler", "P"});
			sB.Declare(ID_LOD, "texture2DArrayLod", sS, BT_VEC4, {X, BT_VEC3, BT_FLOAT}, {"sampler", "P", "lod"});
		}
		sB.DeclareFamily(k2DArray);
		// P includes the layer while the offset is still an ivec2, as an offset moves within one
		// layer.
		sB.DeclareGathers(k2DArray.sSamplers, BT_VEC3, BT_IVEC2, true, true, 0);
	}
	if (sB.Row(GLSL_ROW_SAMPLER1D_ARRAY_SHADOW_FUNCTIONS, {GLSL_EXT_EXT_TEXTURE_ARRAY}))
	{
		const GLSLTypeSet sS = OneType(kSampler1DArrayShadow);
		if (sB.Ext(GLSL_EXT_EXT_TEXTURE_ARRAY))
		{
			sB.Declare(ID_LOOKUP, "shadow1DArray", sS, BT_VEC4, {X, BT_VEC3}, {"sampler", "P"});
			sB.Declare(ID_LOD, "shadow1DArrayLod", sS, BT_VEC4, {X, BT_VEC3, BT_FLOAT}, {"sampler", "P", "lod"});
		}
		// Unlike the 2D array shadow, this sampler gets textureLod directly, because its P leaves
		// that form in the core language.
		DeclareShadowOverloads(sB, k1DArrayShadow, true, true);
	}
	if (sB.Row(GLSL_ROW_SAMPLER2D_ARRAY_SHADOW_FUNCTIONS, {GLSL_EXT_EXT_TEXTURE_ARRAY}))
	{
		const GLSLTypeSet sS = OneType(kSampler2DArrayShadow);
		if (sB.Ext(GLSL_EXT_EXT_TEXTURE_ARRAY))
		{
			sB.Declare(ID_LOOKUP, "shadow2DArray", sS, BT_VEC4, {X, BT_VEC4}, {"sampler", "P"});
		}
		// bLods is false, so textureLod and textureLodOffset for this sampler exist only through
		// the extension block at the end.
		DeclareShadowOverloads(sB, k2DArrayShadow, false, true);
		sB.DeclareGathers(sS, BT_VEC3, BT_IVEC2, false, false, BT_FLOAT);
		if (sB.Ext(GLSL_EXT_EXT_TEXTURE_SHADOW_LOD))
		{
			sB.Declare(ID_LOD, "textureLod", sS, BT_FLOAT, {X, BT_VEC4, BT_FLOAT}, {"sampler", "P", "lod"});
			sB.Declare(ID_LOD_OFFSET, "textureLodOffset", sS, BT_FLOAT, {X, BT_VEC4, BT_FLOAT, BT_IVEC2},
			           {"sampler", "P", "lod", "offset"});
		}
	}
}

/* The lookups of the external samplers of GLSL ES 3. */
void DeclareExternalLookups(TextureBuilder &sB, uint32_t eSampler)
{
	// Makes no availability test of its own, because two callers use it for different sampler
	// types. They must have settled that the type may be used.
	const GLSLTypeSet sS = OneType(eSampler);
	sB.Declare(ID_SIZE, "textureSize", sS, BT_IVEC2, {X, BT_INT}, {"sampler", "lod"});
	// The result is written as vec4 instead of T, as these samplers have no signed or unsigned
	// variants.
	sB.Declare(ID_FETCH, "texelFetch", sS, BT_VEC4, {X, BT_IVEC2, BT_INT}, {"sampler", "P", "lod"});
	sB.Declare(ID_LOOKUP, "texture", sS, BT_VEC4, {X, BT_VEC2}, {"sampler", "P"});
	sB.Declare(ID_PROJ, "textureProj", sS, BT_VEC4, {X, BT_VEC3}, {"sampler", "P"});
	sB.Declare(ID_PROJ, "textureProj", sS, BT_VEC4, {X, BT_VEC4}, {"sampler", "P"});
	if (sB.Fragment())
	{
		sB.Declare(ID_LOOKUP, "texture", sS, BT_VEC4, {X, BT_VEC2, BT_FLOAT}, kPNames);
		sB.Declare(ID_PROJ, "textureProj", sS, BT_VEC4, {X, BT_VEC3, BT_FLOAT}, kPNames);
		sB.Declare(ID_PROJ, "textureProj", sS, BT_VEC4, {X, BT_VEC4, BT_FLOAT}, kPNames);
	}
}

void DeclareExternal(TextureBuilder &sB)
{
	const GLSLTypeSet sS = OneType(kSamplerExternal);
	if (sB.Ext(GLSL_EXT_OES_EGL_IMAGE_EXTERNAL))
	{
		// The legacy name texture2D is overloaded on the external sampler type, with ids of its
		// own that keep it apart from the 2D lookup.
		sB.Declare(ID_EXTERNAL, "texture2D", sS, BT_VEC4, {X, BT_VEC2}, {"sampler", "coord"});
		sB.Declare(ID_EXTERNAL_PROJ, "texture2DProj", sS, BT_VEC4, {X, BT_VEC3}, {"sampler", "coord"});
		sB.Declare(ID_EXTERNAL_PROJ, "texture2DProj", sS, BT_VEC4, {X, BT_VEC4}, {"sampler", "coord"});
	}
	// Tested separately from the extension above, since the two bring different names: texture2D
	// there, texture and textureProj here.
	if (sB.Ext(GLSL_EXT_OES_EGL_IMAGE_EXTERNAL_ESSL3))
	{
		DeclareExternalLookups(sB, kSamplerExternal);
	}
}

/* The image dimensions: signed, unsigned and float images, coordinate and size. */
struct ImageDimension
{
	// Signed, unsigned, then float, which differs from the float-first order of the sampler sets.
	// DeclareImageDimension relies on the first two being the integer kinds.
	GLSLTypeSet sImages;
	uint32_t eCoord;
	uint32_t eSize;
	// Selects behaviour by dimension: 1 and 2 need an extra gate in DeclareImageFunctions, 2 has
	// no sparse load, and 3 adds a sample number to the access functions. 0 means none of these.
	uint8_t ui8Sub;          /* 1 cube array, 2 buffer, 3 multisample */
};

const ImageDimension kImage2D = {{3, {87, 88, 86}}, BT_IVEC2, BT_IVEC2, 0};
const ImageDimension kImage3D = {{3, {90, 91, 89}}, BT_IVEC3, BT_IVEC3, 0};
// An image coordinate names a texel and a face, hence an ivec3, while the size is that of one
// face.
const ImageDimension kImageCube = {{3, {102, 103, 101}}, BT_IVEC3, BT_IVEC2, 0};
const ImageDimension kImage2DArray = {{3, {111, 112, 110}}, BT_IVEC3, BT_IVEC3, 0};
// Face and layer share the third coordinate, so an ivec3 is enough here, unlike the vec4 of a cube
// array lookup.
const ImageDimension kImageCubeArray = {{3, {108, 109, 107}}, BT_IVEC3, BT_IVEC3, 1};
const ImageDimension kImageBuffer = {{3, {99, 100, 98}}, BT_INT, BT_INT, 2};
const ImageDimension kImage2DMS = {{3, {117, 118, 116}}, BT_IVEC2, BT_IVEC2, 3};
const ImageDimension kImage2DMSArray = {{3, {114, 115, 113}}, BT_IVEC3, BT_IVEC3, 3};
const ImageDimension kImage1D = {{3, {93, 94, 92}}, BT_INT, BT_INT, 0};
const ImageDimension kImage2DRect = {{3, {96, 97, 95}}, BT_IVEC2, BT_IVEC2, 0};
const ImageDimension kImage1DArray = {{3, {105, 106, 104}}, BT_IVEC2, BT_IVEC2, 0};

// Declares load, store and atomics for one dimension. The size function is not among them, because
// DeclareImageFunctions opens it under different conditions.
void DeclareImageDimension(TextureBuilder &sB, const ImageDimension &sD)
{
	const GLSLTypeSet &sS = sD.sImages;
	const bool bMultisample = sD.ui8Sub == 3;
	if (bMultisample)
	{
		sB.Declare(ID_IMAGE_LOAD, "imageLoad", sS, T, {X, sD.eCoord, BT_INT}, {"image", "coord", "sample"});
		// Stores return nothing and take the texel last, after the sample number if there is one.
		sB.Declare(ID_IMAGE_STORE, "imageStore", sS, BT_VOID, {X, sD.eCoord, BT_INT, T},
		           {"image", "coord", "sample", "data"});
	}
	else
	{
		sB.Declare(ID_IMAGE_LOAD, "imageLoad", sS, T, {X, sD.eCoord}, {"image", "coord"});
		sB.Declare(ID_IMAGE_STORE, "imageStore", sS, BT_VOID, {X, sD.eCoord, T}, {"image", "coord", "data"});
	}
	// Buffer images are excluded, as sparse residency is not offered for them. The sparse load
	// returns an int residency code, so the texel has to leave through an out parameter.
	if (sD.ui8Sub != 2 && sB.Ext(GLSL_EXT_ARB_SPARSE_TEXTURE2))
	{
		if (bMultisample)
		{
			sB.Declare(ID_IMAGE_LOAD, "sparseImageLoadARB", sS, BT_INT, {X, sD.eCoord, BT_INT, BT_OUT(T)},
			           {"image", "coord", "sample", "texel"});
		}
		else
		{
			sB.Declare(ID_IMAGE_LOAD, "sparseImageLoadARB", sS, BT_INT, {X, sD.eCoord, BT_OUT(T)},
			           {"image", "coord", "texel"});
		}
	}
	if (sB.Row(GLSL_ROW_IMAGE_ATOMICS, {GLSL_EXT_OES_SHADER_IMAGE_ATOMIC, GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE}))
	{
		// These ids follow on from ID_IMAGE_SIZE, 116. The loop below picks out 123 and 124 by
		// number, so a renumbering must change those tests as well.
		static const struct
		{
			uint16_t ui16Id;
			const char *pszName;
		} asAtomics[] = {{117, "imageAtomicAdd"}, {123, "imageAtomicExchange"}, {118, "imageAtomicMin"},
		                 {119, "imageAtomicMax"}, {120, "imageAtomicAnd"},      {121, "imageAtomicOr"},
		                 {122, "imageAtomicXor"}, {124, "imageAtomicCompSwap"}};
		// Atomic arithmetic is defined on integer images only. For kImage2D this keeps 87 and 88
		// and drops the float image 86.
		const GLSLTypeSet sIntegers = {2, {sS.aui8Types[0], sS.aui8Types[1]}};
		// An atomic works on a single value, so data and result are the scalar type of the image
		// and not the four-component texel.
		const uint32_t eData = BT_TEXEL_SCALAR;
		for (const auto &sAtomic : asAtomics)
		{
			// 123 is the exchange, which only swaps values without computing, so it is also
			// declared for float images.
			const GLSLTypeSet &sSet = sAtomic.ui16Id == 123 ? sS : sIntegers;
			// 124 is the compare-and-swap, the one atomic with two value parameters: compare comes
			// first, then the new data.
			if (sAtomic.ui16Id == 124)
			{
				if (bMultisample)
				{
					sB.Declare(sAtomic.ui16Id, sAtomic.pszName, sSet, eData, {X, sD.eCoord, BT_INT, eData, eData},
					           {"image", "coord", "sample", "compare", "data"});
				}
				else
				{
					sB.Declare(sAtomic.ui16Id, sAtomic.pszName, sSet, eData, {X, sD.eCoord, eData, eData},
					           {"image", "coord", "compare", "data"});
				}
			}
			else if (bMultisample)
			{
				sB.Declare(sAtomic.ui16Id, sAtomic.pszName, sSet, eData, {X, sD.eCoord, BT_INT, eData},
				           {"image", "coord", "sample", "data"});
			}
			else
			{
				sB.Declare(sAtomic.ui16Id, sAtomic.pszName, sSet, eData, {X, sD.eCoord, eData},
				           {"image", "coord", "data"});
			}
		}
	}
}

bool IsCubeArrayOpen(TextureBuilder &sB)
{
	return sB.Row(GLSL_ROW_CUBE_ARRAY_TEXTURES,
	              {GLSL_EXT_ARB_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY,
	               GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY});
}

bool IsBufferOpen(TextureBuilder &sB)
{
	// Buffer samplers and buffer images share this test, so both become available together.
	return sB.Row(GLSL_ROW_BUFFER_TEXTURES, {GLSL_EXT_EXT_TEXTURE_BUFFER, GLSL_EXT_OES_TEXTURE_BUFFER});
}

/* One sparse sampler family: the sampler set, P, the offset and gradient types. */
struct SparseFamily
{
	GLSLTypeSet sSamplers;
	uint32_t eCoord;
	// Must be non-zero where eFetch is, because the sparse fetch is declared together with its
	// offset form.
	uint32_t eOffset;      /* 0: no offset forms */
	uint32_t eGradient;
	// 0 for rectangles too: their sparse fetch takes no lod, so DeclareSparseTextureFunctions
	// declares it separately.
	uint32_t eFetch;       /* 0: no fetch */
	bool bGather;
};

// The sparse functions return an int residency code for sparseTexelsResidentARB and write the
// texel to an out parameter. The required inputs come before the texel, while the optional bias
// and comp follow it.
void DeclareSparseFamily(TextureBuilder &sB, const SparseFamily &sF, bool bClamp)
{
	const GLSLTypeSet &sS = sF.sSamplers;
	const uint32_t eC = sF.eCoord;
	const uint32_t eG = sF.eGradient;
	const uint32_t eO = sF.eOffset;
	// Marks the texel as an out parameter while keeping its type tied to the sampler's kind.
	const uint32_t eTexel = BT_OUT(T);
	sB.Declare(ID_SPARSE, "sparseTextureARB", sS, BT_INT, {X, eC, eTexel}, {"sampler", "P", "texel"});
	sB.Declare(ID_SPARSE, "sparseTextureLodARB", sS, BT_INT, {X, eC, BT_FLOAT, eTexel},
	           {"sampler", "P", "lod", "texel"});
	sB.Declare(ID_SPARSE, "sparseTextureGradARB", sS, BT_INT, {X, eC, eG, eG, eTexel},
	           {"sampler", "P", "dPdx", "dPdy", "texel"});
	if (sB.Fragment())
	{
		// The bias is after the texel, so sparseTextureARB(sampler, P, texel) remains a prefix of
		// this overload.
		sB.Declare(ID_SPARSE, "sparseTextureARB", sS, BT_INT, {X, eC, eTexel, BT_FLOAT},
		           {"sampler", "P", "texel", "bias"});
	}
	if (eO != 0)
	{
		sB.Declare(ID_SPARSE, "sparseTextureOffsetARB", sS, BT_INT, {X, eC, eO, eTexel},
		           {"sampler", "P", "offset", "texel"});
		sB.Declare(ID_SPARSE, "sparseTextureLodOffsetARB", sS, BT_INT, {X, eC, BT_FLOAT, eO, eTexel},
		           {"sampler", "P", "lod", "offset", "texel"});
		sB.Declare(ID_SPARSE, "sparseTextureGradOffsetARB", sS, BT_INT, {X, eC, eG, eG, eO, eTexel},
		           {"sampler", "P", "dPdx", "dPdy", "offset", "texel"});
		if (sB.Fragment())
		{
			sB.Declare(ID_SPARSE, "sparseTextureOffsetARB", sS, BT_INT, {X, eC, eO, eTexel, BT_FLOAT},
			           {"sampler", "P", "offset", "texel", "bias"});
		}
	}
	if (sF.eFetch != 0)
	{
		sB.Declare(ID_SPARSE_FETCH, "sparseTexelFetchARB", sS, BT_INT, {X, sF.eFetch, BT_INT, eTexel},
		           {"sampler", "P", "lod", "texel"});
		// Uses eO without a test: the 2D, 3D and 2D array rows are the ones with a fetch type, and
		// all three have an offset type.
		sB.Declare(ID_SPARSE_FETCH, "sparseTexelFetchOffsetARB", sS, BT_INT, {X, sF.eFetch, BT_INT, eO, eTexel},
		           {"sampler", "P", "lod", "offset", "texel"});
	}
	if (sF.bGather)
	{
		// The overload without comp has the same parameter types as a plain sparse lookup, and the
		// name alone separates them. Both share ID_SPARSE.
		sB.Declare(ID_SPARSE, "sparseTextureGatherARB", sS, BT_INT, {X, eC, eTexel}, {"sampler", "P", "texel"});
		sB.Declare(ID_SPARSE, "sparseTextureGatherARB", sS, BT_INT, {X, eC, eTexel, BT_INT},
		           {"sampler", "P", "texel", "comp"});
		if (eO != 0)
		{
			sB.Declare(ID_SPARSE, "sparseTextureGatherOffsetARB", sS, BT_INT, {X, eC, eO, eTexel},
			           {"sampler", "P", "offset", "texel"});
			sB.Declare(ID_SPARSE, "sparseTextureGatherOffsetsARB", sS, BT_INT,
			           {X, eC, GLSL_PARAMETER_ARRAY4(eO), eTexel}, {"sampler", "P", "offsets", "texel"});
		}
	}
	// True only if the clamp extension is on as well, so these combined names need both
	// extensions. lodClamp is a required input and therefore stands before the texel.
	if (bClamp)
	{
		sB.Declare(ID_SPARSE, "sparseTextureClampARB", sS, BT_INT, {X, eC, BT_FLOAT, eTexel},
		           {"sampler", "P", "lodClamp", "texel"});
		sB.Declare(ID_SPARSE, "sparseTextureGradClampARB", sS, BT_INT, {X, eC, eG, eG, BT_FLOAT, eTexel},
		           {"sampler", "P", "dPdx", "dPdy", "lodClamp", "texel"});
		if (eO != 0)
		{
			sB.Declare(ID_SPARSE, "sparseTextureOffsetClampARB", sS, BT_INT, {X, eC, eO, BT_FLOAT, eTexel},
			           {"sampler", "P", "offset", "lodClamp", "texel"});
			sB.Declare(ID_SPARSE, "sparseTextureGradOffsetClampARB", sS, BT_INT, {X, eC, eG, eG, eO, BT_FLOAT, eTexel},
			           {"sampler", "P", "dPdx", "dPdy", "offset", "lodClamp", "texel"});
		}
	}
}

// The clamp forms without residency. They return the texel directly, so this function depends on
// the clamp extension alone and not on the sparse one.
void DeclareClampFamily(TextureBuilder &sB, const SparseFamily &sF)
{
	const GLSLTypeSet &sS = sF.sSamplers;
	const uint32_t eC = sF.eCoord;
	const uint32_t eG = sF.eGradient;
	const uint32_t eO = sF.eOffset;
	sB.Declare(ID_CLAMP, "textureClampARB", sS, T, {X, eC, BT_FLOAT}, {"sampler", "P", "lodClamp"});
	sB.Declare(ID_CLAMP, "textureGradClampARB", sS, T, {X, eC, eG, eG, BT_FLOAT},
	           {"sampler", "P", "dPdx", "dPdy", "lodClamp"});
	if (sB.Fragment())
	{
		// Two floats in a row: the clamp limit comes first and the optional bias last.
		sB.Declare(ID_CLAMP, "textureClampARB", sS, T, {X, eC, BT_FLOAT, BT_FLOAT},
		           {"sampler", "P", "lodClamp", "bias"});
	}
	if (eO != 0)
	{
		sB.Declare(ID_CLAMP, "textureOffsetClampARB", sS, T, {X, eC, eO, BT_FLOAT},
		           {"sampler", "P", "offset", "lodClamp"});
		sB.Declare(ID_CLAMP, "textureGradOffsetClampARB", sS, T, {X, eC, eG, eG, eO, BT_FLOAT},
		           {"sampler", "P", "dPdx", "dPdy", "offset", "lodClamp"});
		if (sB.Fragment())
		{
			sB.Declare(ID_CLAMP, "textureOffsetClampARB", sS, T, {X, eC, eO, BT_FLOAT, BT_FLOAT},
			           {"sampler", "P", "offset", "lodClamp", "bias"});
		}
	}
}

// Columns follow SparseFamily: samplers, P, offset, gradient, fetch, gather. The 3D row has false
// at the end because gathering works on a 2D footprint. The table drives both the sparse and the
// clamp functions, so a new row adds to both.
const SparseFamily kSparseFamilies[] = {
	{k2D.sSamplers, BT_VEC2, BT_IVEC2, BT_VEC2, BT_IVEC2, true},
	{k3D.sSamplers, BT_VEC3, BT_IVEC3, BT_VEC3, BT_IVEC3, false},
	{kCube.sSamplers, BT_VEC3, 0, BT_VEC3, 0, true},
	{k2DArray.sSamplers, BT_VEC3, BT_IVEC2, BT_VEC2, BT_IVEC3, true},
	{kCubeArray.sSamplers, BT_VEC4, 0, BT_VEC3, 0, true},
	{kRect.sSamplers, BT_VEC2, BT_IVEC2, BT_VEC2, 0, true},
};

} /* namespace */

// Each sampler dimension is opened by its own row, and the helpers then refine by version,
// extension and stage. The four calls at the end stand outside any test because those functions do
// their own gating.
void DeclareTextureFunctions(GLSLBuiltInBuilder *psBuilder)
{
	TextureBuilder sB(psBuilder);
	if (sB.Row(GLSL_ROW_SAMPLER1D_FUNCTIONS))
	{
		sB.DeclareFamily(k1D);
	}
	if (IsBufferOpen(sB))
	{
		const GLSLTypeSet sS = {3, {77, 78, 79}};
		// Buffer textures have neither levels nor filtering, so a fetch by an int index and a size
		// without lod are all they get.
		sB.Declare(ID_BUFFER_FETCH, "texelFetch", sS, T, {X, BT_INT}, {"sampler", "P"});
		sB.Declare(ID_SIZE, "textureSize", sS, BT_INT, {X}, {"sampler"});
	}
	if (sB.Row(GLSL_ROW_SAMPLER2D_FUNCTIONS))
	{
		sB.DeclareFamily(k2D);
		// Runs inside the 2D gate, so the multisample, sample-count and level-count functions
		// declared there also depend on the 2D row.
		Declare2DExtras(sB);
	}
	if (sB.Row(GLSL_ROW_SAMPLER3D_FUNCTIONS, {GLSL_EXT_OES_TEXTURE_3D}))
	{
		sB.DeclareFamily(k3D);
	}
	if (sB.Row(GLSL_ROW_SAMPLER_CUBE_FUNCTIONS))
	{
		DeclareCube(sB);
	}
	DeclareRectangle(sB);
	DeclareShadowFamilies(sB);
	DeclareArrayFamilies(sB);
	DeclareExternal(sB);
}

void DeclareImageFunctions(GLSLBuiltInBuilder *psBuilder)
{
	TextureBuilder sB(psBuilder);
	const bool bDesktop = psBuilder->eLanguage == GLSL_LANGUAGE_DESKTOP;
	// The order is significant: the first six are those available outside desktop GLSL, and the
	// loops below stop there. A new desktop-only dimension belongs at the end, with the count of
	// 11 raised to match.
	static const ImageDimension *const apsAll[] = {&kImage2D,        &kImage3D,   &kImageCube,  &kImage2DArray,
	                                               &kImageCubeArray, &kImageBuffer, &kImage2DMS, &kImage2DMSArray,
	                                               &kImage1D,        &kImage2DRect, &kImage1DArray};
	// On desktop the size query has its own row and extension, so it comes before the image test
	// and can exist even if that test returns early.
	if (bDesktop && sB.Row(GLSL_ROW_IMAGE_SIZE, {GLSL_EXT_ARB_SHADER_IMAGE_SIZE}))
	{
		static const ImageDimension *const apsSizeOrder[] = {&kImage1D,       &kImage2D,        &kImage3D,
		                                                     &kImageCube,     &kImageCubeArray, &kImage2DRect,
		                                                     &kImage1DArray,  &kImage2DArray,   &kImageBuffer,
		                                                     &kImage2DMS,     &kImage2DMSArray};
		for (const ImageDimension *psDimension : apsSizeOrder)
		{
			sB.Declare(ID_IMAGE_SIZE, "imageSize", psDimension->sImages, psDimension->eSize, {X}, {"image"});
		}
	}
	if (!sB.Row(GLSL_ROW_IMAGES, {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE}))
	{
		return;
	}
	const bool bCubeArray = IsCubeArrayOpen(sB);
	const bool bBuffer = IsBufferOpen(sB);
	// Outside desktop GLSL imageSize comes with the images themselves, hence its place after the
	// gate. It also skips cube arrays and buffers that are not open.
	if (!bDesktop)
	{
		for (uint32_t i = 0; i < 6; i++)
		{
			const ImageDimension &sD = *apsAll[i];
			if ((sD.ui8Sub == 1 && !bCubeArray) || (sD.ui8Sub == 2 && !bBuffer))
			{
				continue;
			}
			sB.Declare(ID_IMAGE_SIZE, "imageSize", sD.sImages, sD.eSize, {X}, {"image"});
		}
	}
	// 11 takes in the whole of apsAll. Outside desktop with cube arrays and buffers both closed,
	// entries 4 and 5 are skipped and four dimensions are declared.
	const uint32_t ui32Count = bDesktop ? 11 : 6;
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		const ImageDimension &sD = *apsAll[i];
		if ((sD.ui8Sub == 1 && !bCubeArray) || (sD.ui8Sub == 2 && !bBuffer))
		{
			continue;
		}
		DeclareImageDimension(sB, sD);
	}
	// Reached only when images are available, so the image constants appear and vanish together
	// with the functions.
	DeclareBuiltInConstantGroup(psBuilder, GLSL_CONSTANTS_IMAGE);
}

void DeclareSparseTextureFunctions(GLSLBuiltInBuilder *psBuilder)
{
	TextureBuilder sB(psBuilder);
	// Read before both blocks because it has two uses: it adds the clamp names to each sparse
	// family, and by itself it opens the functions without residency.
	const bool bClamp = sB.Ext(GLSL_EXT_ARB_SPARSE_TEXTURE_CLAMP);
	if (sB.Ext(GLSL_EXT_ARB_SPARSE_TEXTURE2))
	{
		for (const SparseFamily &sFamily : kSparseFamilies)
		{
			DeclareSparseFamily(sB, sFamily, bClamp);
		}
		/* Multisample fetches take a sample number instead of a lod; rectangles neither. */
		for (uint32_t i = 0; i < 2; i++)
		{
			// Only the first two multisample sets take part, so the loop stops at 2 although the
			// arrays have three entries.
			sB.Declare(ID_SPARSE_FETCH, "sparseTexelFetchARB", kMultisampleSamplers[i], BT_INT,
			           {X, kMultisampleCoords[i], BT_INT, BT_OUT(T)}, {"sampler", "P", "sample", "texel"});
		}
		sB.Declare(ID_SPARSE_FETCH, "sparseTexelFetchARB", kRect.sSamplers, BT_INT, {X, BT_IVEC2, BT_OUT(T)},
		           {"sampler", "P", "texel"});
		sB.Declare(ID_SPARSE_FETCH, "sparseTexelFetchOffsetARB", kRect.sSamplers, BT_INT,
		           {X, BT_IVEC2, BT_IVEC2, BT_OUT(T)}, {"sampler", "P", "offset", "texel"});
		/* Shadow lookups write a float texel. */
		const GLSLTypeSet sShadowLookups = {3, {kSampler2DShadow, kSamplerCubeShadow, kSampler2DArrayShadow}};
		// Parallel to sShadowLookups. Each type includes the reference: two plus one components
		// for 2D, three plus one for the cube direction and for the 2D array position with its
		// layer.
		const uint32_t aeShadowCoords[] = {BT_VEC3, BT_VEC4, BT_VEC4};
		for (uint32_t i = 0; i < 3; i++)
		{
			sB.Declare(ID_SPARSE, "sparseTextureARB", OneType(sShadowLookups.aui8Types[i]), BT_INT,
			           {X, aeShadowCoords[i], BT_OUT(BT_FLOAT)}, {"sampler", "P", "texel"});
		}
		// The cube array shadow stands apart from the loop, since its reference is a separate
		// parameter, placed before the texel.
		sB.Declare(ID_SPARSE, "sparseTextureARB", OneType(kSamplerCubeArrayShadow), BT_INT,
		           {X, BT_VEC4, BT_FLOAT, BT_OUT(BT_FLOAT)}, {"sampler", "P", "compare", "texel"});
		/* Shadow gathers take a float refZ; 2D shadows a vec2 P, the others a vec3. */
		const GLSLTypeSet asShadows[] = {OneType(kSampler2DShadow), {2, {kSamplerCubeShadow, kSampler2DArrayShadow}}};
		// Parallel to asShadows. Here the reference is not part of P, so cube and 2D array shadows
		// drop from vec4 to vec3 and can share one row.
		const uint32_t aeCoords[] = {BT_VEC2, BT_VEC3};
		for (uint32_t i = 0; i < 2; i++)
		{
			sB.Declare(ID_SPARSE, "sparseTextureGatherARB", asShadows[i], BT_INT,
			           {X, aeCoords[i], BT_FLOAT, BT_OUT(BT_VEC4)}, {"sampler", "P", "refZ", "texel"});
		}
		// Belongs to no sampler, so the set is empty and X is missing. It turns the int code
		// returned by the sparse functions into a bool.
		sB.Declare(ID_RESIDENT, "sparseTexelsResidentARB", kNoSet, BT_BOOL, {BT_INT}, {"code"});
	}
	// Not nested in the sparse block: with the clamp extension alone, the textureClampARB group is
	// still declared.
	if (bClamp)
	{
		for (const SparseFamily &sFamily : kSparseFamilies)
		{
			DeclareClampFamily(sB, sFamily);
		}
	}
}

// Declares without any test, so the caller decides when these functions belong in the shader. The
// sampler gets exactly the lookups of the external sampler.
void DeclareExternalY2YFunctions(GLSLBuiltInBuilder *psBuilder)
{
	TextureBuilder sB(psBuilder);
	DeclareExternalLookups(sB, kSamplerY2Y);
}
