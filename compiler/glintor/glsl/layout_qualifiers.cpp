/*
 * Checks the layout(...) list of a GLSL declaration against the declaration's kind, storage and
 * type, the language version and the enabled extensions, and records the values it accepts.
 * ValidateLayoutQualifiers sets up a LayoutCheck, marks the nodes accepted, sends them in list
 * order through Examine, runs Finish for rules that need the whole list, then unlinks the rejected
 * nodes. Examine branches on the layout id and hands the longer rules to the Check methods. What
 * must outlive one declaration goes into the limits array, the parse context and the private
 * state, so later declarations are compared with what earlier ones stored. Small lookups at the
 * top map ids to names, format families and types.
 */
#include "layout_qualifiers.h"

#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include <cstring>

#include "diagnostics.h"
#include "extensions.h"
#include "parse_context.h"
#include "symbol_records.h"
#include "symbol_table.h"
#include "token.h"
#include "types.h"
#include "version_gating.h"

/* Names of the layout ids, in id order. */
static const char *const kapszLayoutNames[GLSL_LAYOUT_ID_COUNT] = {
    "unset", "shared", "packed", "std140", "std430", "row_major", "column_major", "location", "index", "binding",
    "offset", "align", "quads", "isolines", "equal_spacing", "fractional_even_spacing", "fractional_odd_spacing",
    "cw", "ccw", "point_mode", "vertices", "points", "lines", "lines_adjacency", "triangles",
    "triangles_adjacency", "invocations", "origin_upper_left", "pixel_center_integer", "local_size_x",
    "local_size_y", "local_size_z", "line_strip", "triangle_strip", "max_vertices", "stream", "rgba32f",
    "rgba16f", "r32f", "rgba32ui", "rgba16ui", "rgba8ui", "r32ui", "rgba32i", "rgba16i", "rgba8i", "r32i",
    "rgba16", "rgba8", "rgb8", "rgb565", "srgb8_a8", "rgb5_a1", "rgba4", "rgb16f", "rgba16_snorm",
    "rgba8_snorm", "r16f", "r8", "rg32f", "rg16f", "r11f_g11f_b10f", "rgb10_a2ui", "rg32ui", "rg16ui", "rg8ui",
    "r16ui", "r8ui", "rg32i", "rg16i", "rg8i", "r16i", "r8i", "rgb10_a2", "rg16", "rg8", "r16", "rg16_snorm",
    "rg8_snorm", "r16_snorm", "r8_snorm", "early_fragment_tests", "implementation_defined",
    "blend_support_multiply", "blend_support_screen", "blend_support_overlay", "blend_support_darken",
    "blend_support_lighten", "blend_support_colordodge", "blend_support_colorburn", "blend_support_hardlight",
    "blend_support_softlight", "blend_support_difference", "blend_support_exclusion", "blend_support_hsl_hue",
    "blend_support_hsl_saturation", "blend_support_hsl_color", "blend_support_hsl_luminosity",
    "blend_support_all_equations", "num_views", "yuv", "depth_any", "depth_greater", "depth_less",
    "depth_unchanged", "size1x32", "size2x32",
};

// The id is unsigned, so one upper bound check covers the table. Id 0 gives "unset"; an id past
// the end gives null, which callers must handle before printing.
const char *LayoutIdName(uint32_t eLayoutId)
{
	return eLayoutId < GLSL_LAYOUT_ID_COUNT ? kapszLayoutNames[eLayoutId] : nullptr;
}

// Tells which ids are written as "name = integer". An id added with a value must be listed here,
// or LookupLayoutIdByName will report that it takes none.
static bool LayoutIdTakesValue(uint32_t eId)
{
	switch (eId)
	{
	case GLSL_LAYOUT_LOCATION:
	case GLSL_LAYOUT_INDEX:
	case GLSL_LAYOUT_BINDING:
	case GLSL_LAYOUT_OFFSET:
	case GLSL_LAYOUT_ALIGN:
	case GLSL_LAYOUT_VERTICES:
	case GLSL_LAYOUT_INVOCATIONS:
	case GLSL_LAYOUT_LOCAL_SIZE_X:
	case GLSL_LAYOUT_LOCAL_SIZE_Y:
	case GLSL_LAYOUT_LOCAL_SIZE_Z:
	case GLSL_LAYOUT_MAX_VERTICES:
	case GLSL_LAYOUT_STREAM:
	case GLSL_LAYOUT_NUM_VIEWS:
		return true;
	default:
		return false;
	}
}

// Linear search that returns the id, or GLSL_LAYOUT_UNSET when nothing matches. pbTakesValue is
// optional; when given it is written on both paths, so the caller need not initialise it.
uint32_t LookupLayoutIdByName(const GLSLCompilerContext *psCompilerContext, const char *pszName, bool *pbTakesValue)
{
	// ES shaders must match the spelling exactly, while other languages ignore case: "STD140"
	// finds std140 in a desktop shader but is unknown in an ES one.
	const bool bCaseSensitive = psCompilerContext->eLanguage == GLSL_LANGUAGE_ES;
	// Starts at 1 so that the placeholder name "unset" in slot 0 cannot be matched by shader text.
	for (uint32_t eId = 1; eId < GLSL_LAYOUT_ID_COUNT; eId++)
	{
		const bool bSame = bCaseSensitive ? strcmp(pszName, kapszLayoutNames[eId]) == 0
		                                  : strcasecmp(pszName, kapszLayoutNames[eId]) == 0;
		if (bSame)
		{
			if (pbTakesValue != nullptr)
			{
				*pbTakesValue = LayoutIdTakesValue(eId);
			}
			return eId;
		}
	}
	if (pbTakesValue != nullptr)
	{
		*pbTakesValue = false;
	}
	return GLSL_LAYOUT_UNSET;
}

// Sorts an image format id into float, uint or int by literal id ranges. The numbers are positions
// in kapszLayoutNames, so inserting or moving a name there means adjusting these ranges too. For
// example rgba8 is entry 48 and falls in 47 to 61, float; r32i is entry 46 and falls in 43 to 46,
// int. The ranges together cover 36 to 80 without gaps, and ids outside give NONE.
uint32_t FormatFamily(uint32_t eId)
{
	if ((eId >= 36 && eId <= 38) || (eId >= 47 && eId <= 61) || (eId >= 73 && eId <= 80))
	{
		return GLSL_FORMAT_FAMILY_FLOAT;
	}
	if ((eId >= 39 && eId <= 42) || (eId >= 62 && eId <= 67))
	{
		return GLSL_FORMAT_FAMILY_UINT;
	}
	if ((eId >= 43 && eId <= 46) || (eId >= 68 && eId <= 72))
	{
		return GLSL_FORMAT_FAMILY_INT;
	}
	return GLSL_FORMAT_FAMILY_NONE;
}

/* The one type each format may qualify (0: none). */
static uint32_t FormatType(uint32_t eId)
{
	switch (eId)
	{
	case GLSL_LAYOUT_RGBA32F: case GLSL_LAYOUT_RGBA16F: case GLSL_LAYOUT_RGBA16: case GLSL_LAYOUT_RGBA8:
	case GLSL_LAYOUT_SRGB8_A8: case GLSL_LAYOUT_RGB5_A1: case GLSL_LAYOUT_RGBA4: case GLSL_LAYOUT_RGB10_A2:
		return GLSL_TYPE_VEC4;
	case GLSL_LAYOUT_R32F: case GLSL_LAYOUT_R16F: case GLSL_LAYOUT_R8: case GLSL_LAYOUT_R16:
		return GLSL_TYPE_FLOAT;
	case GLSL_LAYOUT_RGBA32UI: case GLSL_LAYOUT_RGBA16UI: case GLSL_LAYOUT_RGBA8UI: case GLSL_LAYOUT_RGB10_A2UI:
		return GLSL_TYPE_UVEC4;
	case GLSL_LAYOUT_R32UI: case GLSL_LAYOUT_R16UI: case GLSL_LAYOUT_R8UI:
		return GLSL_TYPE_UINT;
	case GLSL_LAYOUT_RGBA32I: case GLSL_LAYOUT_RGBA16I: case GLSL_LAYOUT_RGBA8I: case GLSL_LAYOUT_RGBA16_SNORM:
	case GLSL_LAYOUT_RGBA8_SNORM:
		return GLSL_TYPE_IVEC4;
	case GLSL_LAYOUT_R32I: case GLSL_LAYOUT_R16I: case GLSL_LAYOUT_R8I: case GLSL_LAYOUT_R16_SNORM:
	case GLSL_LAYOUT_R8_SNORM:
		return GLSL_TYPE_INT;
	case GLSL_LAYOUT_RGB8: case GLSL_LAYOUT_RGB565: case GLSL_LAYOUT_RGB16F: case GLSL_LAYOUT_R11F_G11F_B10F:
		return GLSL_TYPE_VEC3;
	case GLSL_LAYOUT_RG32F: case GLSL_LAYOUT_RG16F: case GLSL_LAYOUT_RG16: case GLSL_LAYOUT_RG8:
		return GLSL_TYPE_VEC2;
	case GLSL_LAYOUT_RG32UI: case GLSL_LAYOUT_RG16UI: case GLSL_LAYOUT_RG8UI:
		return GLSL_TYPE_UVEC2;
	case GLSL_LAYOUT_RG32I: case GLSL_LAYOUT_RG16I: case GLSL_LAYOUT_RG8I: case GLSL_LAYOUT_RG16_SNORM:
	case GLSL_LAYOUT_RG8_SNORM:
		return GLSL_TYPE_IVEC2;
	default:
		return GLSL_TYPE_INVALID;
	}
}

bool IsFormatCompatibleWithType(uint32_t eFormatId, uint32_t eTypeSpecifier)
{
	// Must come before the table lookup: FormatType has no entry for this id and would return
	// GLSL_TYPE_INVALID, yet the id is meant to fit whatever type was declared. Finish relies on
	// that when an output has no format.
	if (eFormatId == GLSL_LAYOUT_IMPLEMENTATION_DEFINED)
	{
		return true;
	}
	const uint32_t eType = FormatType(eFormatId);
	// The first test stops an id without a format type from matching a declaration without a type,
	// since both would be GLSL_TYPE_INVALID.
	return eType != GLSL_TYPE_INVALID && eType == eTypeSpecifier;
}

// Answers for the ids that depend on an extension alone. The rest return true here, which does not
// mean they are allowed: their version, storage and kind rules sit in LayoutCheck.
bool IsLayoutIdSupported(GLSLParseContext *psContext, uint32_t eLayoutId)
{
	switch (eLayoutId)
	{
	case GLSL_LAYOUT_ALIGN:
		return TestAndMarkExtension(GLSL_EXT_ARB_ENHANCED_LAYOUTS, &psContext->sExtensions);
	case GLSL_LAYOUT_SIZE1X32:
	case GLSL_LAYOUT_SIZE2X32:
		return TestAndMarkExtension(GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, &psContext->sExtensions);
	default:
		return true;
	}
}

/* Image types: 86 to 118, in threes of float, int and uint images. */
static uint32_t ImageFamily(uint32_t eType)
{
	// Rejecting types outside the range first also keeps the unsigned subtraction below from
	// wrapping.
	if (eType < GLSL_TYPE_FIRST_IMAGE || eType > GLSL_TYPE_LAST_IMAGE)
	{
		return GLSL_FORMAT_FAMILY_NONE;
	}
	static const uint32_t kaui32Families[3] = {GLSL_FORMAT_FAMILY_FLOAT, GLSL_FORMAT_FAMILY_INT, GLSL_FORMAT_FAMILY_UINT};
	// The position within a group of three picks the family. With the first image type at 86, type
	// 90 gives (90 - 86) % 3 = 1, an int image.
	return kaui32Families[(eType - GLSL_TYPE_FIRST_IMAGE) % 3];
}

static bool IsSamplerType(uint32_t eType)
{
	return eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER;
}

static bool IsImageType(uint32_t eType)
{
	return eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE;
}

namespace
{

/* Version-gating rows of the layout rules. */
enum : uint32_t
{
	// These values are passed as row numbers to IsVersionRowAvailable and VersionRowWord, so
	// changing one alters both the gate and the version printed in its error message.
	GLSL_ROW_BLOCK_BINDING = 135,
	GLSL_ROW_OPAQUE_BINDING = 188,        /* also early fragment tests */
	GLSL_ROW_ATOMIC_COUNTERS = 189,
	GLSL_ROW_VARYING_LOCATION = 192,
	GLSL_ROW_ATTRIBUTE_LOCATION = 215,    /* vertex inputs and fragment outputs */
	GLSL_ROW_UNIFORM_LOCATION = 216,
	GLSL_ROW_LAYOUT_INDEX = 217,
	GLSL_ROW_IMAGE_FORMAT_REQUIRED = 223,
	GLSL_ROW_INVOCATIONS = 226,
	GLSL_ROW_STREAMS = 227,
	GLSL_ROW_ADVANCED_BLEND = 229,
	GLSL_ROW_BLOCK_LOCATION = 230,
};

/* The walk over one declaration's layout list. */
struct LayoutCheck
{
	GLSLParseContext *psContext;
	GLSLMessageList *psList;
	GLSLCompilerPrivateState *psPrivate;
	// Points at the compiler context's aiBuiltInLimits. The array serves two purposes: some
	// entries are maximums that are just read, others hold what layout declarations have set so
	// far, with 0 meaning not yet declared for the primitive, spacing and vertex order entries.
	int32_t *pi32Limits;
	// Some checks compare kinds with > and >= instead of naming them, so the order of the
	// GLSL_DECLARATION_ enumerators matters.
	uint32_t eKind;
	uint32_t eStorage;
	const GLSLLayoutDeclaration *psDetails;
	uint32_t eType;                   /* of the declared thing; 0 without one */
	// Turns false on the first error and is not set back, so one bad qualifier fails the
	// declaration even if later ones are fine.
	bool bResult = true;
	// Set by CheckFormat even when it then rejects the format for its family, so Finish does not
	// add a "missing format" error to a "wrong format" one.
	bool bFormatSeen = false;
	bool bOutputLocation = false;     /* a location was accepted on a fragment output */
	// Token of an accepted index on a fragment output. It is kept until the walk ends because
	// location may follow index in the list, as in layout(index = 1, location = 0).
	const GLSLToken *psOutputIndex = nullptr;
	// Set when a symbol record that should exist cannot be found. ValidateLayoutQualifiers tests
	// it after each node and abandons the walk.
	bool bInternalError = false;

	// Row and Ext are usually joined as !Row(..) && !Ext(..), so the extension is not asked about
	// once the version alone is enough.
	bool Row(uint32_t ui32Row) const { return IsVersionRowAvailable(psContext, ui32Row); }
	bool Ext(uint32_t ui32Extension) const { return TestAndMarkExtension(ui32Extension, &psContext->sExtensions); }
	uint32_t RowVersion(uint32_t ui32Row) const
	{
		return VersionIntroduced(VersionRowWord(psContext->psCompilerContext->eLanguage, ui32Row));
	}
	bool IsES() const { return psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES; }
	bool IsVariable() const { return eKind == GLSL_DECLARATION_VARIABLE; }
	// Matches a declaration made of qualifiers and a storage word without a variable, such as
	// "layout(quads) in;".
	bool IsInterface(uint32_t eWantedStorage) const
	{
		return eKind == GLSL_DECLARATION_QUALIFIER_ONLY && eStorage == eWantedStorage;
	}
	bool IsUniformOrBuffer() const { return eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_BUFFER; }
	bool IsFragmentOutput() const
	{
		return eStorage == GLSL_STORAGE_FRAGMENT_OUT || eStorage == GLSL_STORAGE_FRAGMENT_INOUT;
	}
	// False when there are no details or no name, so rules tied to a built-in variable fail
	// cleanly for unnamed declarations.
	bool HasName(const char *pszName) const
	{
		return psDetails != nullptr && psDetails->pszName != nullptr && strcmp(psDetails->pszName, pszName) == 0;
	}

	// Reports an error at the node's token, clears its accepted flag so that UnlinkRejected drops
	// it, and fails the declaration. It does not end the caller, which must return or branch away
	// before storing the value. The format attribute counts the hidden this pointer, hence 3 and 4
	// rather than 2 and 3.
	void Reject(GLSLLayoutNode *psNode, const char *pszFormat, ...) __attribute__((format(printf, 3, 4)))
	{
		va_list vaArgs;
		va_start(vaArgs, pszFormat);
		AddMessageV(psList, GLSL_SEVERITY_ERROR, psNode->psToken, pszFormat, vaArgs);
		va_end(vaArgs);
		psNode->ui8Accepted = 0;
		bResult = false;
	}

	void Examine(GLSLLayoutNode *psNode);
	void CheckPacking(GLSLLayoutNode *psNode, const char *pszText);
	void CheckLocation(GLSLLayoutNode *psNode, const char *pszText);
	void CheckBinding(GLSLLayoutNode *psNode);
	void CheckOffset(GLSLLayoutNode *psNode);
	void CheckTessellationMode(GLSLLayoutNode *psNode, const char *pszText);
	void CheckGeometryPrimitive(GLSLLayoutNode *psNode, const char *pszText);
	void CheckFirstValue(GLSLLayoutNode *psNode, const char *pszText, int32_t *pi32Stored, const GLSLToken **ppsFirst);
	void CheckLocalSize(GLSLLayoutNode *psNode, const char *pszText);
	void CheckFormat(GLSLLayoutNode *psNode, const char *pszText);
	void CheckFormatAlias(GLSLLayoutNode *psNode, const char *pszText);
	void Finish(const GLSLToken *psDeclarationToken, GLSLLayoutNode *psFirst);
};

// Gives the qualifier as spelled in the source, or an empty string when the token or its text is
// missing, so the %s conversions in the messages do not receive null.
const char *NodeText(const GLSLLayoutNode *psNode)
{
	return psNode->psToken != nullptr && psNode->psToken->pszText != nullptr ? psNode->psToken->pszText : "";
}

} // namespace

// Allows shared, packed, std140 and std430 on uniform or buffer blocks and on interface-wide
// declarations, with std430 limited to buffers.
void LayoutCheck::CheckPacking(GLSLLayoutNode *psNode, const char *pszText)
{
	const bool bPlace = eKind == GLSL_DECLARATION_BLOCK || eKind == GLSL_DECLARATION_QUALIFIER_ONLY;
	if (!bPlace || !IsUniformOrBuffer())
	{
		Reject(psNode, "%s: can only be used for uniform/buffer block or uniform/buffer block interface.\n", pszText);
		return;
	}
	if (psNode->eId == GLSL_LAYOUT_STD430 && eStorage != GLSL_STORAGE_BUFFER)
	{
		Reject(psNode, "%s: can only be used for buffer block or buffer block interface.\n", pszText);
		return;
	}
	if (eKind == GLSL_DECLARATION_QUALIFIER_ONLY)
	{
		// Just an interface-wide declaration changes the defaults; on a block the qualifier stays
		// in that block's own list. The array holds uniform packing in slot 0, uniform matrix
		// order in 1, buffer packing in 2 and buffer matrix order in 3; Examine fills slots 1 and
		// 3 for row_major and column_major.
		psContext->aui32BlockDefaults[eStorage == GLSL_STORAGE_UNIFORM ? 0 : 2] = psNode->eId;
	}
}

// Narrows down by kind, then by storage: blocks and their members, unsuitable storages, uniforms,
// vertex inputs, fragment outputs. What is left at the end is a varying between stages. Each group
// has its own version row and extensions and returns on its own, so a new storage class must be
// added to the list of permitted ones and also reach the right group.
void LayoutCheck::CheckLocation(GLSLLayoutNode *psNode, const char *pszText)
{
	if (eKind == GLSL_DECLARATION_BLOCK || eKind == GLSL_DECLARATION_BLOCK_MEMBER)
	{
		// One version row or one of six extensions is enough, because io blocks arrive with the io
		// block, geometry and tessellation extensions alike.
		if (!Row(GLSL_ROW_BLOCK_LOCATION) && !Ext(GLSL_EXT_EXT_SHADER_IO_BLOCKS) && !Ext(GLSL_EXT_OES_SHADER_IO_BLOCKS) &&
		    !Ext(GLSL_EXT_EXT_GEOMETRY_SHADER) && !Ext(GLSL_EXT_OES_GEOMETRY_SHADER) &&
		    !Ext(GLSL_EXT_EXT_TESSELLATION_SHADER) && !Ext(GLSL_EXT_OES_TESSELLATION_SHADER))
		{
			Reject(psNode, "location layout qualifier id for io block is not available for the declared shader version "
			               "and currently enabled extensions\n");
			return;
		}
		switch (eStorage)
		{
		case GLSL_STORAGE_VERTEX_OUT: case GLSL_STORAGE_FRAGMENT_IN: case GLSL_STORAGE_GEOMETRY_IN:
		case GLSL_STORAGE_TESS_CONTROL_IN: case GLSL_STORAGE_TESS_CONTROL_OUT: case GLSL_STORAGE_TESS_EVALUATION_IN:
		case GLSL_STORAGE_TESS_CONST_DATA: case GLSL_STORAGE_TESS_EVALUATION_CONST:
			return;
		default:
			Reject(psNode, "location layout qualifier id cannot be used for this interface block\n");
			return;
		}
	}
	// Past this point the kind is a variable; type-only and interface-wide declarations cannot
	// carry a location.
	if (!IsVariable())
	{
		Reject(psNode, "%s: invalid use.\n", pszText);
		return;
	}
	switch (eStorage)
	{
	case GLSL_STORAGE_UNIFORM: case GLSL_STORAGE_SUBROUTINE_UNIFORM: case GLSL_STORAGE_VERTEX_IN:
	case GLSL_STORAGE_VERTEX_OUT: case GLSL_STORAGE_FRAGMENT_IN: case GLSL_STORAGE_FRAGMENT_OUT:
	case GLSL_STORAGE_GEOMETRY_IN: case GLSL_STORAGE_TESS_CONTROL_IN: case GLSL_STORAGE_TESS_CONTROL_OUT:
	case GLSL_STORAGE_TESS_EVALUATION_IN: case GLSL_STORAGE_TESS_CONST_DATA: case GLSL_STORAGE_TESS_EVALUATION_CONST:
	case GLSL_STORAGE_FRAGMENT_INOUT:
		break;
	default:
		Reject(psNode, "location layout qualifier cannot be used for this variable\n");
		return;
	}
	// Atomic counters are uniforms too, so they must be turned away before the general uniform
	// branch accepts them.
	if (eStorage == GLSL_STORAGE_UNIFORM && eType == GLSL_TYPE_ATOMIC_UINT)
	{
		Reject(psNode, "location layout qualifier cannot be used for atomic uints uniform\n");
		return;
	}
	if (eStorage == GLSL_STORAGE_UNIFORM || eStorage == GLSL_STORAGE_SUBROUTINE_UNIFORM)
	{
		if (!Row(GLSL_ROW_UNIFORM_LOCATION) && !Ext(GLSL_EXT_ARB_EXPLICIT_UNIFORM_LOCATION))
		{
			// The ES message names just the version, while the desktop one also offers the
			// extension.
			if (IsES())
			{
				Reject(psNode, "location layout qualifier id for uniform or subroutine uniform requires either version %d\n",
				       RowVersion(GLSL_ROW_UNIFORM_LOCATION));
			}
			else
			{
				Reject(psNode,
				       "location layout qualifier id for uniform or subroutine uniform requires either version %d or the "
				       "extension %s\n",
				       RowVersion(GLSL_ROW_UNIFORM_LOCATION), "GL_ARB_explicit_uniform_location");
			}
		}
		return;
	}
	if (eStorage == GLSL_STORAGE_VERTEX_IN)
	{
		if (!Row(GLSL_ROW_ATTRIBUTE_LOCATION) && !Ext(GLSL_EXT_ARB_EXPLICIT_ATTRIB_LOCATION) &&
		    !Ext(GLSL_EXT_EXT_SEPARATE_SHADER_OBJECTS))
		{
			Reject(psNode, "location layout qualifier id for vertex shader input requires either version %d or the extension %s\n",
			       RowVersion(GLSL_ROW_ATTRIBUTE_LOCATION),
			       IsES() ? "GL_EXT_separate_shader_objects" : "GL_ARB_explicit_attrib_location");
		}
		return;
	}
	if (IsFragmentOutput())
	{
		if (Row(GLSL_ROW_ATTRIBUTE_LOCATION) || Ext(GLSL_EXT_ARB_EXPLICIT_ATTRIB_LOCATION))
		{
			// Remembered so that ValidateLayoutQualifiers can accept an index on the same output,
			// which requires a location.
			bOutputLocation = true;
		}
		else if (IsES())
		{
			Reject(psNode, "location layout qualifier id for fragment shader output requires either version %d\n",
			       RowVersion(GLSL_ROW_ATTRIBUTE_LOCATION));
		}
		else
		{
			Reject(psNode,
			       "location layout qualifier id for fragment shader output requires either version %d or the extension %s\n",
			       RowVersion(GLSL_ROW_ATTRIBUTE_LOCATION), "GL_ARB_explicit_attrib_location");
		}
		return;
	}
	if (!Row(GLSL_ROW_VARYING_LOCATION) && !Ext(GLSL_EXT_EXT_SEPARATE_SHADER_OBJECTS) &&
	    !Ext(GLSL_EXT_ARB_SEPARATE_SHADER_OBJECTS))
	{
		Reject(psNode, "location layout qualifier id for varyings requires either version %d or either the extension %s\n",
		       RowVersion(GLSL_ROW_VARYING_LOCATION),
		       IsES() ? "GL_EXT_separate_shader_objects" : "GL_ARB_separate_shader_objects");
		return;
	}
	// User-defined fragment inputs may have a location, built-in ones may not. The name is looked
	// up in the program's symbol table; a name not found there passes.
	if (eStorage == GLSL_STORAGE_FRAGMENT_IN && psDetails != nullptr && psDetails->pszName != nullptr)
	{
		uint32_t ui32Id = 0;
		GLSLSymbolTable *psTable = psContext->psProgramTable;
		if (psTable != nullptr && FindSymbolByName(psTable, psDetails->pszName, &ui32Id, false) != nullptr)
		{
			const GLSLVariableSymbol *psSymbol =
				static_cast<const GLSLVariableSymbol *>(LookupSymbol(psPrivate, psTable, ui32Id, false, 0));
			// The name search has just returned this id, so a failed lookup by id means the tables
			// disagree. That is an internal error, not a mistake in the shader.
			if (psSymbol == nullptr)
			{
				bInternalError = true;
				return;
			}
			// The bits of the id outside GLSL_SYMBOL_INDEX_MASK identify the table that owns the
			// symbol. If they differ from the program table's own id, the name was found in
			// another table and is treated as built-in.
			const bool bInBuiltInTable = (ui32Id & ~GLSL_SYMBOL_INDEX_MASK) != psTable->ui32TableId;
			// The second half catches a built-in that has a record in the program's own table: it
			// is recognised by its non-zero built-in id, which is read after the kind confirms a
			// variable record.
			if (bInBuiltInTable || (psSymbol->eKind == GLSL_SYMBOL_VARIABLE && psSymbol->ui32BuiltInVariableId != 0))
			{
				Reject(psNode, "location layout qualifier id cannot be used for built-in fragment input %s\n",
				       psDetails->pszName);
			}
		}
	}
}

// Recognises four shapes: an atomic_uint uniform variable, a sampler or image uniform variable, a
// type-only atomic_uint default, and a uniform or buffer block. Each returns after its own gate;
// whatever matches none of them falls through to the final error.
void LayoutCheck::CheckBinding(GLSLLayoutNode *psNode)
{
	// Shared by both atomic counter branches and passed as the format string itself, so it must
	// not contain a % conversion.
	static const char kszAtomicGate[] = "binding layout qualifier used for atomic counter requires core language.\n";
	if (IsVariable() && eStorage == GLSL_STORAGE_UNIFORM && eType == GLSL_TYPE_ATOMIC_UINT)
	{
		if (!Row(GLSL_ROW_ATOMIC_COUNTERS) && !Ext(GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS))
		{
			Reject(psNode, kszAtomicGate);
		}
		return;
	}
	if (IsVariable() && eStorage == GLSL_STORAGE_UNIFORM && (IsSamplerType(eType) || IsImageType(eType)))
	{
		if (!Row(GLSL_ROW_OPAQUE_BINDING) && !Ext(GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE) &&
		    !Ext(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK))
		{
			Reject(psNode, "binding layout qualifier used for sampler/image requires core language.\n");
		}
		return;
	}
	// The form without a variable name, such as "layout(binding = 2) uniform atomic_uint;".
	if (eKind == GLSL_DECLARATION_TYPE_ONLY && eStorage == GLSL_STORAGE_UNIFORM && eType == GLSL_TYPE_ATOMIC_UINT)
	{
		const int32_t i32Limit = pi32Limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS];
		if (!Row(GLSL_ROW_ATOMIC_COUNTERS) && !Ext(GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS))
		{
			Reject(psNode, kszAtomicGate);
		}
		else if (psNode->i32Value >= i32Limit)
		{
			Reject(psNode, "Layout Binding %d exceeds Maximum Atomic Counter Bindings %d.\n", psNode->i32Value, i32Limit);
		}
		return;
	}
	if (eKind == GLSL_DECLARATION_BLOCK && IsUniformOrBuffer())
	{
		if (!Row(GLSL_ROW_BLOCK_BINDING) && !Ext(GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT) &&
		    !Ext(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK))
		{
			Reject(psNode, "binding layout qualifier used for uniform block/buffer block requires core language or "
			               "extension GL_ARB_shader_storage_buffer_object.\n");
		}
		return;
	}
	Reject(psNode, "invalid use of binding layout qualifier.\n");
}

// Applies to atomic counters alone, declared either as a variable or as a type-only default, and
// checks the kind, the type and the version gate before looking at the number.
void LayoutCheck::CheckOffset(GLSLLayoutNode *psNode)
{
	if (!IsVariable() && eKind != GLSL_DECLARATION_TYPE_ONLY)
	{
		Reject(psNode, "offset layout qualifier can only be used with variable and type declarations.\n");
		return;
	}
	if (eStorage != GLSL_STORAGE_UNIFORM || eType != GLSL_TYPE_ATOMIC_UINT)
	{
		Reject(psNode, "offset layout qualifier can only be used for atomic counter.\n");
		return;
	}
	if (!Row(GLSL_ROW_ATOMIC_COUNTERS) && !Ext(GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS))
	{
		Reject(psNode, "binding layout qualifier used for atomic counter requires core language.\n");
		return;
	}
	const int32_t i32Size = pi32Limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BUFFER_SIZE];
	// A counter takes 4 bytes, so the offset must be a multiple of 4 and lie below the buffer
	// size. With a size of 32, offset 6 fails (6 % 4 = 2), 28 passes and 32 fails.
	if (psNode->i32Value % 4 != 0)
	{
		Reject(psNode, "offset layout qualifier %d is not a multiple of 4 (32 bits).\n", psNode->i32Value);
	}
	else if (psNode->i32Value >= i32Size)
	{
		Reject(psNode, "offset layout qualifier %d exceeds maximum atomic counter buffer size %d.\n", psNode->i32Value,
		       i32Size);
	}
}

// Handles the tessellation evaluation input modes. Primitive mode, spacing and vertex order are
// three independent choices with an entry each, so "layout(quads) in;" and "layout(cw) in;" can be
// separate declarations without conflict.
void LayoutCheck::CheckTessellationMode(GLSLLayoutNode *psNode, const char *pszText)
{
	if (!IsInterface(GLSL_STORAGE_TESS_EVALUATION_IN))
	{
		Reject(psNode, "%s: can only be used for tessellation evaluation in interface.\n", pszText);
		return;
	}
	uint32_t ui32Entry;
	switch (psNode->eId)
	{
	case GLSL_LAYOUT_QUADS: case GLSL_LAYOUT_ISOLINES: case GLSL_LAYOUT_TRIANGLES:
		ui32Entry = GLSL_LIMIT_TESS_PRIMITIVE_MODE;
		break;
	case GLSL_LAYOUT_EQUAL_SPACING: case GLSL_LAYOUT_FRACTIONAL_EVEN_SPACING: case GLSL_LAYOUT_FRACTIONAL_ODD_SPACING:
		ui32Entry = GLSL_LIMIT_TESS_SPACING;
		break;
	case GLSL_LAYOUT_CW: case GLSL_LAYOUT_CCW:
		ui32Entry = GLSL_LIMIT_TESS_VERTEX_ORDER;
		break;
	// Of the ids that Examine and CheckGeometryPrimitive send here, just point_mode reaches this
	// case. It is a plain switch with nothing to contradict.
	default:
		pi32Limits[GLSL_LIMIT_TESS_POINT_MODE] = 1;
		return;
	}
	const int32_t i32Set = pi32Limits[ui32Entry];
	// Zero marks an unset entry, which works because the ids stored here are non-zero. After
	// quads, a second quads passes and isolines is rejected.
	if (i32Set != 0 && i32Set != static_cast<int32_t>(psNode->eId))
	{
		Reject(psNode, "%s: contradicts earlier layout() declaration.\n", pszText);
		return;
	}
	pi32Limits[ui32Entry] = static_cast<int32_t>(psNode->eId);
}

// Handles primitive names that geometry inputs, geometry outputs and tessellation evaluation
// inputs share. The declaration's storage and the shader stage decide which is meant, and
// therefore which limits entry records it.
void LayoutCheck::CheckGeometryPrimitive(GLSLLayoutNode *psNode, const char *pszText)
{
	const uint32_t eId = psNode->eId;
	// Geometry shader outputs carry the same storage value as vertex shader outputs, so the stage
	// has to be tested as well.
	const bool bGeometryOut =
		IsInterface(GLSL_STORAGE_VERTEX_OUT) && psContext->eShaderStage == GLSL_SHADER_GEOMETRY;
	const bool bGeometryIn = IsInterface(GLSL_STORAGE_GEOMETRY_IN);
	const bool bTessellation = IsInterface(GLSL_STORAGE_TESS_EVALUATION_IN);

	// Here triangles is a tessellation primitive mode and must be compared with quads and
	// isolines, not with a geometry input primitive.
	if (eId == GLSL_LAYOUT_TRIANGLES && bTessellation)
	{
		CheckTessellationMode(psNode, pszText);
		return;
	}
	// Of the ids handled here, points alone is also an output primitive; line_strip and
	// triangle_strip are checked in Examine. Both places use the same limits entry, so points
	// followed by line_strip is reported as a contradiction.
	const bool bOut = eId == GLSL_LAYOUT_POINTS && bGeometryOut;
	if (!bGeometryIn && !bOut)
	{
		switch (eId)
		{
		case GLSL_LAYOUT_POINTS:
			Reject(psNode, "%s: can only be used for geometry in/out interface.\n", pszText);
			break;
		case GLSL_LAYOUT_TRIANGLES:
			Reject(psNode, "%s: can only be used for geometry/tessellation evaluation in interface.\n", pszText);
			break;
		default:
			Reject(psNode, "%s: can only be used for geometry in interface.\n", pszText);
			break;
		}
		return;
	}
	const uint32_t ui32Entry = bOut ? GLSL_LIMIT_GEOMETRY_OUTPUT_PRIMITIVE : GLSL_LIMIT_GEOMETRY_INPUT_PRIMITIVE;
	const int32_t i32Set = pi32Limits[ui32Entry];
	if (i32Set != 0 && i32Set != static_cast<int32_t>(eId))
	{
		Reject(psNode, "%s: contradicts earlier layout() declaration.\n", pszText);
		return;
	}
	pi32Limits[ui32Entry] = static_cast<int32_t>(eId);
	// The input primitive fixes how many vertices the shader receives, so input arrays declared
	// without a size can now be given one. This happens after the contradiction check, so a
	// rejected primitive does not resize anything.
	if (!bOut)
	{
		int32_t i32Vertices;
		switch (eId)
		{
		case GLSL_LAYOUT_POINTS: i32Vertices = 1; break;
		case GLSL_LAYOUT_LINES: i32Vertices = 2; break;
		case GLSL_LAYOUT_TRIANGLES: i32Vertices = 3; break;
		case GLSL_LAYOUT_LINES_ADJACENCY: i32Vertices = 4; break;
		// Just triangles_adjacency is left: three corners and three adjacent vertices.
		default: i32Vertices = 6; break;
		}
		pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_VERTICES] = i32Vertices;
		SizeUnsizedArrays(psContext, GLSL_STORAGE_GEOMETRY_IN, i32Vertices);
	}
}

/* For qualifiers whose value may be declared again only unchanged: the first
 * declaration stores its value and token, a later one must repeat the value. */
void LayoutCheck::CheckFirstValue(GLSLLayoutNode *psNode, const char *pszText, int32_t *pi32Stored,
                                  const GLSLToken **ppsFirst)
{
	// The stored token, not the value, shows whether an earlier declaration exists, so whatever
	// the limits entry held before the first declaration is simply overwritten. With max_vertices
	// = 4 followed by max_vertices = 6, the second is rejected, the message quotes 4 and the first
	// line, and 4 remains stored.
	if (*ppsFirst != nullptr)
	{
		if (*pi32Stored != psNode->i32Value)
		{
			Reject(psNode, "'%s': redeclaration contradicts original value of '%d' declared on line %d.\n", pszText,
			       *pi32Stored, static_cast<int32_t>((*ppsFirst)->ui32Line));
		}
		return;
	}
	*pi32Stored = psNode->i32Value;
	*ppsFirst = psNode->psToken;
}

// Validates one dimension of the compute work group size, stores it in the private state and
// copies it into the constant value of gl_WorkGroupSize.
void LayoutCheck::CheckLocalSize(GLSLLayoutNode *psNode, const char *pszText)
{
	if (!IsInterface(GLSL_STORAGE_COMPUTE_IN))
	{
		Reject(psNode, "%s: can only be used for compute in interface.\n", pszText);
		return;
	}
	// The x, y and z ids are consecutive, so this gives 0, 1 or 2. The same number selects the
	// maximum, which needs the three limits entries to be consecutive too.
	const uint32_t ui32Dimension = psNode->eId - GLSL_LAYOUT_LOCAL_SIZE_X;
	const int32_t i32Value = psNode->i32Value;
	const int32_t i32Limit = pi32Limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + ui32Dimension];
	// Dimensions are tracked separately, so x and y may come from different declarations.
	// Repeating a dimension is allowed if the value is the same.
	if (psPrivate->aui8WorkGroupSizeDeclared[ui32Dimension] &&
	    psPrivate->aui32WorkGroupSize[ui32Dimension] != static_cast<uint32_t>(i32Value))
	{
		Reject(psNode, "cannot redeclare with a different value.\n");
		return;
	}
	if (i32Value < 1)
	{
		Reject(psNode, "cannot declare size smaller than 1.\n");
		return;
	}
	if (i32Value > i32Limit)
	{
		Reject(psNode, "cannot declare size larger than the maximum size %d.\n", i32Limit);
		return;
	}
	// Reached after the range checks, so the stored size lies between 1 and the limit and the cast
	// to unsigned keeps its value.
	psPrivate->aui32WorkGroupSize[ui32Dimension] = static_cast<uint32_t>(i32Value);
	psPrivate->aui8WorkGroupSizeDeclared[ui32Dimension] = 1;

	uint32_t ui32Id = 0;
	GLSLVariableSymbol *psSize = psContext->psProgramTable != nullptr
	                                 ? static_cast<GLSLVariableSymbol *>(
	                                       FindSymbolByName(psContext->psProgramTable, "gl_WorkGroupSize", &ui32Id, false))
	                                 : nullptr;
	// The built-in variable is expected to exist in a compute shader; without it, or without a
	// program table, the walk is stopped as an internal error.
	if (psSize == nullptr || psSize->eKind != GLSL_SYMBOL_VARIABLE)
	{
		bInternalError = true;
		return;
	}
	// Writes the component if the constant has storage reaching that far: z, dimension 2, needs at
	// least 4 * 3 = 12 bytes.
	if (psSize->pvConstantValue != nullptr && psSize->ui32DataSize >= 4 * (ui32Dimension + 1))
	{
		static_cast<uint32_t *>(psSize->pvConstantValue)[ui32Dimension] = static_cast<uint32_t>(i32Value);
	}
}

// Checks an image format qualifier on a uniform image variable: at most one per declaration, and
// of the same family as the image type.
void LayoutCheck::CheckFormat(GLSLLayoutNode *psNode, const char *pszText)
{
	const uint32_t eFamily = FormatFamily(psNode->eId);
	const bool bPixelLocal = eStorage >= GLSL_STORAGE_PIXEL_LOCAL && eStorage <= GLSL_STORAGE_PIXEL_LOCAL_OUT;
	// For pixel-local storage and plain fragment outputs the format is compared with the declared
	// type in Finish, so the image rules below must not see it.
	if (bPixelLocal || eStorage == GLSL_STORAGE_FRAGMENT_OUT ||
	    (eStorage == GLSL_STORAGE_FRAGMENT_INOUT && eFamily == GLSL_FORMAT_FAMILY_FLOAT))
	{
		return;
	}
	if (bFormatSeen)
	{
		Reject(psNode, "Only one format layout qualifier may be specified for any image variable declaration\n");
		return;
	}
	bFormatSeen = true;
	// A type that is not an image has family NONE and so does not match a real format's family. As
	// an example, rgba8 fits a float image, while r32i on that image fails with the <iimage>
	// message.
	const bool bUniformImage = IsVariable() && eStorage == GLSL_STORAGE_UNIFORM && ImageFamily(eType) == eFamily;
	if (bUniformImage)
	{
		return;
	}
	switch (eFamily)
	{
	case GLSL_FORMAT_FAMILY_FLOAT:
		Reject(psNode, "Layout qualifier '%s' can only be used with <image> uniform variables\n", pszText);
		break;
	case GLSL_FORMAT_FAMILY_INT:
		Reject(psNode, "Layout qualifier '%s' can only be used with <iimage> uniform variables\n", pszText);
		break;
	default:
		Reject(psNode, "Layout qualifier '%s' can only be used with <uimage> uniform variables\n", pszText);
		break;
	}
}

// size1x32 and size2x32 name a size without a component type. The declared image supplies the
// type: on an int image size1x32 becomes r32i and size2x32 becomes rg32i.
void LayoutCheck::CheckFormatAlias(GLSLLayoutNode *psNode, const char *pszText)
{
	const bool bOne = psNode->eId == GLSL_LAYOUT_SIZE1X32;
	uint32_t eFormat;
	switch (IsVariable() ? ImageFamily(eType) : GLSL_FORMAT_FAMILY_NONE)
	{
	case GLSL_FORMAT_FAMILY_FLOAT:
		eFormat = bOne ? GLSL_LAYOUT_R32F : GLSL_LAYOUT_RG32F;
		break;
	case GLSL_FORMAT_FAMILY_INT:
		eFormat = bOne ? GLSL_LAYOUT_R32I : GLSL_LAYOUT_RG32I;
		break;
	case GLSL_FORMAT_FAMILY_UINT:
		eFormat = bOne ? GLSL_LAYOUT_R32UI : GLSL_LAYOUT_RG32UI;
		break;
	default:
		Reject(psNode, "'%s' : format layout qualifier can only be used with <image/uimage/iimage> uniform variables\n",
		       pszText);
		return;
	}
	// Uses ReportError instead of Reject: the declaration fails, but the node keeps its accepted
	// flag and is still rewritten to a concrete format.
	if (!IsLayoutIdSupported(psContext, psNode->eId))
	{
		ReportError(psList, psNode->psToken,
		            "'%s' : layout qualifier does not support in current language version or extensions\n", pszText);
		bResult = false;
	}
	// The id is replaced in the list itself, so whoever reads the list later sees an ordinary
	// format. Examining the node again applies the image format rules and counts it as the
	// declaration's one format; the new id is not an alias, so this does not repeat.
	psNode->eId = eFormat;
	Examine(psNode);
}

// Checks one node. Formats and blend ids are ranges and are dealt with first; the remaining ids go
// through the switch. In the branches below, conditions run from place to version or extension to
// value in varying order, and the first failure is the one reported. Values are stored in the last
// branch, once the tests have passed.
void LayoutCheck::Examine(GLSLLayoutNode *psNode)
{
	const uint32_t eId = psNode->eId;
	const char *pszText = NodeText(psNode);
	if (eId == GLSL_LAYOUT_UNSET || eId >= GLSL_LAYOUT_ID_COUNT)
	{
		Reject(psNode, "%s: unrecognised layout id.\n", pszText);
		return;
	}
	if (IsFormatLayoutId(eId))
	{
		CheckFormat(psNode, pszText);
		return;
	}
	if (eId >= GLSL_LAYOUT_FIRST_BLEND_SUPPORT && eId <= GLSL_LAYOUT_LAST_BLEND_SUPPORT)
	{
		if (!Row(GLSL_ROW_ADVANCED_BLEND) && !Ext(GLSL_EXT_KHR_BLEND_EQUATION_ADVANCED))
		{
			Reject(psNode, "Layout qualifier '%s' requires either version %d or the extension %s.\n", pszText,
			       RowVersion(GLSL_ROW_ADVANCED_BLEND), "GL_KHR_blend_equation_advanced");
		}
		else if (!IsInterface(GLSL_STORAGE_FRAGMENT_OUT))
		{
			Reject(psNode, "%s: can only be used for fragment out interface.\n", pszText);
		}
		else
		{
			// The bit number is the distance from the first blend id, so the id two places after
			// it sets bit 2, value 4. Bits are added with |=, so several declarations accumulate.
			psPrivate->ui32AdvancedBlendSupport |= 1u << (eId - GLSL_LAYOUT_FIRST_BLEND_SUPPORT);
		}
		return;
	}
	switch (eId)
	{
	case GLSL_LAYOUT_SHARED: case GLSL_LAYOUT_PACKED: case GLSL_LAYOUT_STD140: case GLSL_LAYOUT_STD430:
		CheckPacking(psNode, pszText);
		break;
	case GLSL_LAYOUT_ROW_MAJOR: case GLSL_LAYOUT_COLUMN_MAJOR:
		// Kinds above the interface-wide one are excluded, which leaves blocks, block members and
		// the interface-wide default.
		if (eKind > GLSL_DECLARATION_QUALIFIER_ONLY || !IsUniformOrBuffer())
		{
			Reject(psNode, "%s: can only be used for uniform/buffer block, uniform/buffer block member, or "
			               "uniform/buffer block interface.\n", pszText);
		}
		else if (eKind == GLSL_DECLARATION_QUALIFIER_ONLY)
		{
			psContext->aui32BlockDefaults[eStorage == GLSL_STORAGE_UNIFORM ? 1 : 3] = eId;
		}
		break;
	case GLSL_LAYOUT_LOCATION:
		CheckLocation(psNode, pszText);
		break;
	case GLSL_LAYOUT_INDEX:
		// Either a subroutine or an individual fragment output may have an index.
		if (eStorage != GLSL_STORAGE_SUBROUTINE && !(IsVariable() && IsFragmentOutput()))
		{
			Reject(psNode, "%s: can only be used for individual fragment output variable.\n", pszText);
		}
		else if (!Row(GLSL_ROW_LAYOUT_INDEX))
		{
			Reject(psNode, "index layout qualifier is not supported.\n");
		}
		else if (eStorage != GLSL_STORAGE_SUBROUTINE)
		{
			// Just fragment outputs are remembered here, because a subroutine's index needs no
			// accompanying location.
			psOutputIndex = psNode->psToken;
		}
		break;
	case GLSL_LAYOUT_BINDING:
		CheckBinding(psNode);
		break;
	case GLSL_LAYOUT_OFFSET:
		CheckOffset(psNode);
		break;
	case GLSL_LAYOUT_ALIGN:
		if (!IsLayoutIdSupported(psContext, eId))
		{
			Reject(psNode, "'%s' : layout qualifier does not support in current language version or extensions\n", pszText);
		}
		else if (!IsUniformOrBuffer())
		{
			Reject(psNode, "'%s' : layout qualifier can only be used with uniform or buffer blocks.\n", pszText);
		}
		else if (eKind >= GLSL_DECLARATION_QUALIFIER_ONLY)
		{
			Reject(psNode, "'%s' : layout qualifier can only be used with blocks or block members declaration.\n", pszText);
		}
		break;
	case GLSL_LAYOUT_QUADS: case GLSL_LAYOUT_ISOLINES: case GLSL_LAYOUT_EQUAL_SPACING:
	case GLSL_LAYOUT_FRACTIONAL_EVEN_SPACING: case GLSL_LAYOUT_FRACTIONAL_ODD_SPACING: case GLSL_LAYOUT_CW:
	case GLSL_LAYOUT_CCW: case GLSL_LAYOUT_POINT_MODE:
		CheckTessellationMode(psNode, pszText);
		break;
	case GLSL_LAYOUT_VERTICES:
		// The first declaration fixes the count for later ones. The FIXED entry is set in Finish,
		// after the list has been walked, so once "layout(vertices = 3) out;" is done, a
		// declaration with vertices = 4 is rejected and one with vertices = 3 passes.
		if (!IsInterface(GLSL_STORAGE_TESS_CONTROL_OUT))
		{
			Reject(psNode, "%s: can only be used for tessellation control out interface.\n", pszText);
		}
		else if (pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES_FIXED] != 0 &&
		         pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES] != psNode->i32Value)
		{
			Reject(psNode, "Vertices cannot change previously set layout value\n");
		}
		else if (psNode->i32Value < 1 || psNode->i32Value > 32)
		{
			Reject(psNode, "Vertices count must be between 1 and 32, not %d\n", psNode->i32Value);
		}
		else
		{
			pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES] = psNode->i32Value;
			// Per-vertex outputs declared without an array size get the patch's vertex count as
			// soon as it is known.
			SizeUnsizedArrays(psContext, GLSL_STORAGE_TESS_CONTROL_OUT, psNode->i32Value);
		}
		break;
	case GLSL_LAYOUT_POINTS: case GLSL_LAYOUT_LINES: case GLSL_LAYOUT_LINES_ADJACENCY: case GLSL_LAYOUT_TRIANGLES:
	case GLSL_LAYOUT_TRIANGLES_ADJACENCY:
		CheckGeometryPrimitive(psNode, pszText);
		break;
	case GLSL_LAYOUT_INVOCATIONS:
		if (!IsInterface(GLSL_STORAGE_GEOMETRY_IN))
		{
			Reject(psNode, "%s: can only be used for geometry in interface.\n", pszText);
		}
		else if (!Ext(GLSL_EXT_ARB_GPU_SHADER5) && !Row(GLSL_ROW_INVOCATIONS) && !Ext(GLSL_EXT_EXT_GEOMETRY_SHADER) &&
		         !Ext(GLSL_EXT_OES_GEOMETRY_SHADER))
		{
			Reject(psNode, "'invocations': layout qualifier id requires either version %d or the extension %s.\n",
			       RowVersion(GLSL_ROW_INVOCATIONS), "GL_ARB_gpu_shader5");
		}
		else if (psNode->i32Value < 1)
		{
			Reject(psNode, "cannot run less than 1 invocation.\n");
		}
		else if (psNode->i32Value > pi32Limits[GLSL_LIMIT_MAX_GEOMETRY_SHADER_INVOCATIONS])
		{
			Reject(psNode, "cannot run more than %d invocations.\n", pi32Limits[GLSL_LIMIT_MAX_GEOMETRY_SHADER_INVOCATIONS]);
		}
		else
		{
			// The range was checked above, so the value kept for comparison with later
			// declarations is a usable one.
			CheckFirstValue(psNode, pszText, &pi32Limits[GLSL_LIMIT_INVOCATIONS], &psContext->psInvocationsToken);
		}
		break;
	case GLSL_LAYOUT_ORIGIN_UPPER_LEFT: case GLSL_LAYOUT_PIXEL_CENTER_INTEGER:
		// The qualifier is valid just on a redeclaration of this fragment input, so kind, storage
		// and name must agree.
		if (!IsVariable() || eStorage != GLSL_STORAGE_FRAGMENT_IN || !HasName("gl_FragCoord"))
		{
			Reject(psNode, "%s: can only be used for gl_FragCoord.\n", pszText);
		}
		break;
	case GLSL_LAYOUT_LOCAL_SIZE_X: case GLSL_LAYOUT_LOCAL_SIZE_Y: case GLSL_LAYOUT_LOCAL_SIZE_Z:
		CheckLocalSize(psNode, pszText);
		break;
	case GLSL_LAYOUT_LINE_STRIP: case GLSL_LAYOUT_TRIANGLE_STRIP: case GLSL_LAYOUT_MAX_VERTICES:
		if (!IsInterface(GLSL_STORAGE_VERTEX_OUT) || psContext->eShaderStage != GLSL_SHADER_GEOMETRY)
		{
			Reject(psNode, "'%s': can only be used for geometry out interface.\n", pszText);
		}
		else if (eId == GLSL_LAYOUT_MAX_VERTICES)
		{
			CheckFirstValue(psNode, pszText, &pi32Limits[GLSL_LIMIT_MAX_OUTPUT_VERTICES], &psContext->psMaxVerticesToken);
		}
		else
		{
			// A reference into the limits array, so the assignment below records the primitive for
			// later declarations. CheckGeometryPrimitive writes the same entry for points.
			int32_t &i32Set = pi32Limits[GLSL_LIMIT_GEOMETRY_OUTPUT_PRIMITIVE];
			if (i32Set != 0 && i32Set != static_cast<int32_t>(eId))
			{
				Reject(psNode, "%s: contradicts earlier layout() declaration.\n", pszText);
			}
			else
			{
				i32Set = static_cast<int32_t>(eId);
			}
		}
		break;
	case GLSL_LAYOUT_STREAM:
		// Wider than the other geometry output rules: besides the interface-wide form, a single
		// variable or a block may choose its stream.
		if (eStorage != GLSL_STORAGE_VERTEX_OUT || psContext->eShaderStage != GLSL_SHADER_GEOMETRY ||
		    eKind > GLSL_DECLARATION_VARIABLE)
		{
			Reject(psNode, "'%s': can only be used for geometry out interface.\n", pszText);
		}
		else if (!Ext(GLSL_EXT_ARB_GPU_SHADER5) && !Row(GLSL_ROW_STREAMS))
		{
			Reject(psNode, "'stream': layout qualifier id requires either version %d or the extension %s.\n",
			       RowVersion(GLSL_ROW_STREAMS), "GL_ARB_gpu_shader5");
		}
		else if (psNode->i32Value < 0)
		{
			Reject(psNode, "cannot use a stream number less than 0.\n");
		}
		else if (psNode->i32Value >= pi32Limits[GLSL_LIMIT_MAX_VERTEX_STREAMS])
		{
			Reject(psNode, "cannot use a stream number greater than %d\n", pi32Limits[GLSL_LIMIT_MAX_VERTEX_STREAMS]);
		}
		else if (eKind == GLSL_DECLARATION_QUALIFIER_ONLY)
		{
			// Just the interface-wide form changes the default stream; on a variable or block the
			// number stays with that declaration's list.
			psContext->ui32DefaultStream = static_cast<uint32_t>(psNode->i32Value);
		}
		break;
	case GLSL_LAYOUT_EARLY_FRAGMENT_TESTS:
		if (!IsInterface(GLSL_STORAGE_FRAGMENT_IN))
		{
			Reject(psNode, "%s: can only be used for fragment in interface.\n", pszText);
		}
		else if (!Row(GLSL_ROW_OPAQUE_BINDING) && !Ext(GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE) &&
		         !Ext(GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS))
		{
			Reject(psNode, "'early_fragment_tests': layout qualifier id requires either version %d or the extension %s.\n",
			       RowVersion(GLSL_ROW_OPAQUE_BINDING), "GL_ARB_shader_image_load_store");
		}
		else
		{
			psPrivate->ui8EarlyFragmentTests = 1;
		}
		break;
	case GLSL_LAYOUT_IMPLEMENTATION_DEFINED:
		if (eStorage != GLSL_STORAGE_FRAGMENT_OUT)
		{
			Reject(psNode, "implementation_defined is only valid for fragment outputs\n");
		}
		else if (!Ext(GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2))
		{
			Reject(psNode, "implementation_defined fragment output qualifier require EXT_shader_pixel_local_storage2\n");
		}
		break;
	case GLSL_LAYOUT_NUM_VIEWS:
		if (!IsInterface(GLSL_STORAGE_VERTEX_IN) || psContext->eShaderStage != GLSL_SHADER_VERTEX)
		{
			Reject(psNode, "'%s': can only be used for vertex in interface.\n", pszText);
		}
		else if (!Ext(GLSL_EXT_OVR_MULTIVIEW) && !Ext(GLSL_EXT_OVR_MULTIVIEW2))
		{
			Reject(psNode, "'num_views': layout qualifier requires the extension GL_OVR_multiview.\n");
		}
		else if (psNode->i32Value < 1)
		{
			Reject(psNode, "number of views(%d) must be greater than 0.\n", psNode->i32Value);
		}
		else if (psNode->i32Value > pi32Limits[GLSL_LIMIT_MAX_VIEWS])
		{
			Reject(psNode, "number of views(%d) is greater than supported(%d).\n", psNode->i32Value,
			       pi32Limits[GLSL_LIMIT_MAX_VIEWS]);
		}
		else
		{
			CheckFirstValue(psNode, pszText, &pi32Limits[GLSL_LIMIT_NUM_VIEWS], &psContext->psNumViewsToken);
		}
		break;
	case GLSL_LAYOUT_YUV:
		if (!IsFragmentOutput())
		{
			Reject(psNode, "yuv layout can only be used with fragment shader output variables\n");
		}
		break;
	case GLSL_LAYOUT_DEPTH_ANY: case GLSL_LAYOUT_DEPTH_GREATER: case GLSL_LAYOUT_DEPTH_LESS:
	case GLSL_LAYOUT_DEPTH_UNCHANGED:
		if (!IsVariable() || eStorage != GLSL_STORAGE_FRAGMENT_OUT || !HasName("gl_FragDepth"))
		{
			Reject(psNode, "%s: can only be used for gl_FragDepth.\n", pszText);
		}
		else
		{
			// Stored as the distance from depth_any, following the id order: any 0, greater 1,
			// less 2, unchanged 3.
			psPrivate->eDepthLayout = eId - GLSL_LAYOUT_DEPTH_ANY;
		}
		break;
	case GLSL_LAYOUT_SIZE1X32: case GLSL_LAYOUT_SIZE2X32:
		CheckFormatAlias(psNode, pszText);
		break;
	default:
		break;
	}
}

// Applies the rules that need the whole list or the absence of an id. It must run before
// UnlinkRejected, because it reads the head node and an unlinked list may be empty. Its errors
// point at the declaration's token and leave the nodes' accepted flags alone.
void LayoutCheck::Finish(const GLSLToken *psDeclarationToken, GLSLLayoutNode *psFirst)
{
	// From here on CheckTessellationMode is not involved; Examine refuses a vertices value that
	// differs from the stored one.
	if (pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES] != 0)
	{
		pi32Limits[GLSL_LIMIT_TESS_CONTROL_OUTPUT_VERTICES_FIXED] = 1;
	}
	// Whether a format is compulsory depends on the language version, so the row gates the error
	// and not the qualifier.
	if (IsVariable() && eStorage == GLSL_STORAGE_UNIFORM && IsImageType(eType) && !bFormatSeen &&
	    Row(GLSL_ROW_IMAGE_FORMAT_REQUIRED))
	{
		ReportError(psList, psDeclarationToken, "Image variable declared without a format layout qualifier\n");
		bResult = false;
	}
	const char *pszName = psDetails != nullptr && psDetails->pszName != nullptr ? psDetails->pszName : "";
	const bool bPixelLocal = eStorage >= GLSL_STORAGE_PIXEL_LOCAL && eStorage <= GLSL_STORAGE_PIXEL_LOCAL_OUT;
	// The checks run from general to specific: the extension must be on, then a lone variable is
	// refused, and then the format is compared with the type. Blocks skip the comparison.
	if (bPixelLocal && psDetails != nullptr)
	{
		if (!Ext(GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE) && !Ext(GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2))
		{
			ReportError(psList, psDeclarationToken, "Pixel local storage is not enabled");
			bResult = false;
		}
		else if (IsVariable())
		{
			ReportError(psList, psDeclarationToken,
			            "Pixel local storage variables may not be declared outside an interface block.\n");
			bResult = false;
		}
		else if (eKind != GLSL_DECLARATION_BLOCK && !IsFormatCompatibleWithType(psFirst->eId, eType))
		{
			ReportError(psList, psDeclarationToken, "%s: Invalid layout id for type.\n", pszName);
			bResult = false;
		}
	}
	if (eStorage == GLSL_STORAGE_FRAGMENT_OUT && psDetails != nullptr)
	{
		// Stands for "no format given". Since it is compatible with every type and skips the
		// extension test, an ordinary "layout(location = 0) out vec4" passes. If several formats
		// are listed, the last one is used.
		uint32_t eFormat = GLSL_LAYOUT_IMPLEMENTATION_DEFINED;
		for (const GLSLLayoutNode *psNode = psFirst; psNode != nullptr; psNode = psNode->psNext)
		{
			if (IsFormatLayoutId(psNode->eId))
			{
				eFormat = psNode->eId;
			}
		}
		if (eFormat != GLSL_LAYOUT_IMPLEMENTATION_DEFINED && !Ext(GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2))
		{
			ReportError(psList, psDeclarationToken, "Pixel local storage is not enabled");
			// With the extension on, r32f on a vec4 output fails below, because that format
			// belongs to float.
			bResult = false;
		}
		else if (!IsFormatCompatibleWithType(eFormat, eType))
		{
			ReportError(psList, psDeclarationToken, "%s: Invalid layout id for type.\n", pszName);
			bResult = false;
		}
	}
}

/* Unlinks every node whose accepted flag is clear. */
static void UnlinkRejected(GLSLLayoutNode **ppsList)
{
	// Walks with a pointer to the link instead of to the node, so removing the head works like
	// removing any other node and updates the caller's pointer. Removed nodes are skipped over,
	// not freed. After a removal the link stays put, so two rejected nodes in a row are both
	// dropped.
	GLSLLayoutNode **ppsLink = ppsList;
	while (*ppsLink != nullptr)
	{
		if ((*ppsLink)->ui8Accepted)
		{
			ppsLink = &(*ppsLink)->psNext;
		}
		else
		{
			*ppsLink = (*ppsLink)->psNext;
		}
	}
}

// Entry point for one declaration's layout list. Returns true if no error was reported and edits
// the list in place, leaving the accepted nodes. psDetails may be null for declarations without a
// name or type. Values stored by accepted qualifiers stay in the contexts even if another
// qualifier makes the result false.
bool ValidateLayoutQualifiers(GLSLParseContext *psContext, const GLSLToken *psDeclarationToken, uint32_t eKind,
                              uint32_t eStorageQualifier, GLSLLayoutNode **ppsList,
                              const GLSLLayoutDeclaration *psDetails)
{
	// A null list pointer and an empty list both succeed at once, without touching the contexts.
	if (ppsList == nullptr || *ppsList == nullptr)
	{
		return true;
	}
	LayoutCheck sCheck;
	sCheck.psContext = psContext;
	sCheck.psList = ParseMessageList(psContext);
	sCheck.psPrivate = ParsePrivateState(psContext);
	sCheck.pi32Limits = psContext->psCompilerContext->aiBuiltInLimits;
	sCheck.eKind = eKind;
	sCheck.eStorage = eStorageQualifier;
	sCheck.psDetails = psDetails;
	// Without details the type is GLSL_TYPE_INVALID, which matches none of the atomic, sampler or
	// image tests.
	sCheck.eType = psDetails != nullptr ? psDetails->eTypeSpecifier : GLSL_TYPE_INVALID;

	// Nodes start as accepted because Reject can just clear the flag. Doing this for the full list
	// first matters when the walk stops early: nodes not yet examined then stay in the list
	// instead of being unlinked.
	for (GLSLLayoutNode *psNode = *ppsList; psNode != nullptr; psNode = psNode->psNext)
	{
		psNode->ui8Accepted = 1;
	}
	for (GLSLLayoutNode *psNode = *ppsList; psNode != nullptr; psNode = psNode->psNext)
	{
		// Examine may change a node's id and flag but not its link, so stepping to the next node
		// afterwards is fine. Unlinking waits until the walk is over.
		sCheck.Examine(psNode);
		if (sCheck.bInternalError)
		{
			/* A record that must exist is missing: stop here. */
			CountInternalError(sCheck.psPrivate);
			UnlinkRejected(ppsList);
			return false;
		}
	}
	// Finish has to see the complete list, rejected nodes included, and reads the head without a
	// null check, so this order must be kept.
	sCheck.Finish(psDeclarationToken, *ppsList);
	UnlinkRejected(ppsList);

	// Tested after the walk so that the order of index and location does not matter. A location
	// that was rejected does not count as present.
	if (sCheck.psOutputIndex != nullptr && !sCheck.bOutputLocation)
	{
		ReportError(sCheck.psList, sCheck.psOutputIndex,
		            "'layout' : location is missing when index is supplied for individual fragment shader output "
		            "variable.\n");
		return false;
	}
	return sCheck.bResult;
}
