/*
 * Layout qualifiers: the ids by which every layout qualifier is known, the
 * lookup of a written layout identifier, the check of a declaration's layout
 * list against the kind of declaration, its storage, type, stage, version and
 * extensions, and the layout entries that a checked list turns into.
 */
#ifndef GLINTOR_GLSL_LAYOUT_QUALIFIERS_H
#define GLINTOR_GLSL_LAYOUT_QUALIFIERS_H

#include <cstdint>

struct GLSLToken;
struct GLSLParseContext;
struct GLSLTokenStream;
struct GLSLCompilerContext;
struct GLSLFullySpecifiedType;

/* Layout-qualifier ids. The parser stores them; the layout entries and the
 * translator read them. */
enum GLSLLayoutId : uint32_t
{
	GLSL_LAYOUT_UNSET = 0,
	GLSL_LAYOUT_SHARED = 1,
	GLSL_LAYOUT_PACKED = 2,
	GLSL_LAYOUT_STD140 = 3,
	GLSL_LAYOUT_STD430 = 4,
	GLSL_LAYOUT_ROW_MAJOR = 5,
	GLSL_LAYOUT_COLUMN_MAJOR = 6,
	GLSL_LAYOUT_LOCATION = 7,
	GLSL_LAYOUT_INDEX = 8,
	GLSL_LAYOUT_BINDING = 9,
	GLSL_LAYOUT_OFFSET = 10,
	GLSL_LAYOUT_ALIGN = 11,
	GLSL_LAYOUT_QUADS = 12,
	GLSL_LAYOUT_ISOLINES = 13,
	GLSL_LAYOUT_EQUAL_SPACING = 14,
	GLSL_LAYOUT_FRACTIONAL_EVEN_SPACING = 15,
	GLSL_LAYOUT_FRACTIONAL_ODD_SPACING = 16,
	GLSL_LAYOUT_CW = 17,
	GLSL_LAYOUT_CCW = 18,
	GLSL_LAYOUT_POINT_MODE = 19,
	GLSL_LAYOUT_VERTICES = 20,
	GLSL_LAYOUT_POINTS = 21,
	GLSL_LAYOUT_LINES = 22,
	GLSL_LAYOUT_LINES_ADJACENCY = 23,
	GLSL_LAYOUT_TRIANGLES = 24,
	GLSL_LAYOUT_TRIANGLES_ADJACENCY = 25,
	GLSL_LAYOUT_INVOCATIONS = 26,
	GLSL_LAYOUT_ORIGIN_UPPER_LEFT = 27,
	GLSL_LAYOUT_PIXEL_CENTER_INTEGER = 28,
	GLSL_LAYOUT_LOCAL_SIZE_X = 29,
	GLSL_LAYOUT_LOCAL_SIZE_Y = 30,
	GLSL_LAYOUT_LOCAL_SIZE_Z = 31,
	GLSL_LAYOUT_LINE_STRIP = 32,
	GLSL_LAYOUT_TRIANGLE_STRIP = 33,
	GLSL_LAYOUT_MAX_VERTICES = 34,
	GLSL_LAYOUT_STREAM = 35,
	GLSL_LAYOUT_FIRST_FORMAT = 36,        /* rgba32f */
	GLSL_LAYOUT_RGBA32F = 36,
	GLSL_LAYOUT_RGBA16F = 37,
	GLSL_LAYOUT_R32F = 38,
	GLSL_LAYOUT_RGBA32UI = 39,
	GLSL_LAYOUT_RGBA16UI = 40,
	GLSL_LAYOUT_RGBA8UI = 41,
	GLSL_LAYOUT_R32UI = 42,
	GLSL_LAYOUT_RGBA32I = 43,
	GLSL_LAYOUT_RGBA16I = 44,
	GLSL_LAYOUT_RGBA8I = 45,
	GLSL_LAYOUT_R32I = 46,
	GLSL_LAYOUT_RGBA16 = 47,
	GLSL_LAYOUT_RGBA8 = 48,
	GLSL_LAYOUT_RGB8 = 49,
	GLSL_LAYOUT_RGB565 = 50,
	GLSL_LAYOUT_SRGB8_A8 = 51,
	GLSL_LAYOUT_RGB5_A1 = 52,
	GLSL_LAYOUT_RGBA4 = 53,
	GLSL_LAYOUT_RGB16F = 54,
	GLSL_LAYOUT_RGBA16_SNORM = 55,
	GLSL_LAYOUT_RGBA8_SNORM = 56,
	GLSL_LAYOUT_R16F = 57,
	GLSL_LAYOUT_R8 = 58,
	GLSL_LAYOUT_RG32F = 59,
	GLSL_LAYOUT_RG16F = 60,
	GLSL_LAYOUT_R11F_G11F_B10F = 61,
	GLSL_LAYOUT_RGB10_A2UI = 62,
	GLSL_LAYOUT_RG32UI = 63,
	GLSL_LAYOUT_RG16UI = 64,
	GLSL_LAYOUT_RG8UI = 65,
	GLSL_LAYOUT_R16UI = 66,
	GLSL_LAYOUT_R8UI = 67,
	GLSL_LAYOUT_RG32I = 68,
	GLSL_LAYOUT_RG16I = 69,
	GLSL_LAYOUT_RG8I = 70,
	GLSL_LAYOUT_R16I = 71,
	GLSL_LAYOUT_R8I = 72,
	GLSL_LAYOUT_RGB10_A2 = 73,
	GLSL_LAYOUT_RG16 = 74,
	GLSL_LAYOUT_RG8 = 75,
	GLSL_LAYOUT_R16 = 76,
	GLSL_LAYOUT_RG16_SNORM = 77,
	GLSL_LAYOUT_RG8_SNORM = 78,
	GLSL_LAYOUT_R16_SNORM = 79,
	GLSL_LAYOUT_R8_SNORM = 80,
	GLSL_LAYOUT_LAST_FORMAT = 80,
	GLSL_LAYOUT_EARLY_FRAGMENT_TESTS = 81,
	GLSL_LAYOUT_IMPLEMENTATION_DEFINED = 82,
	GLSL_LAYOUT_FIRST_BLEND_SUPPORT = 83,   /* blend_support_multiply */
	GLSL_LAYOUT_LAST_BLEND_SUPPORT = 98,    /* blend_support_all_equations */
	GLSL_LAYOUT_NUM_VIEWS = 99,
	GLSL_LAYOUT_YUV = 100,
	GLSL_LAYOUT_DEPTH_ANY = 101,
	GLSL_LAYOUT_DEPTH_GREATER = 102,
	GLSL_LAYOUT_DEPTH_LESS = 103,
	GLSL_LAYOUT_DEPTH_UNCHANGED = 104,
	GLSL_LAYOUT_SIZE1X32 = 105,
	GLSL_LAYOUT_SIZE2X32 = 106,
	GLSL_LAYOUT_ID_COUNT = 107,
};

inline bool IsFormatLayoutId(uint32_t eId)
{
	return eId >= GLSL_LAYOUT_FIRST_FORMAT && eId <= GLSL_LAYOUT_LAST_FORMAT;
}

/* Format families of the image formats. */
enum GLSLFormatFamily : uint32_t
{
	GLSL_FORMAT_FAMILY_NONE = 0,
	GLSL_FORMAT_FAMILY_FLOAT = 1,
	GLSL_FORMAT_FAMILY_INT = 2,
	GLSL_FORMAT_FAMILY_UINT = 3,
};
uint32_t FormatFamily(uint32_t eLayoutId);

/* The name of a layout id as written ("unset" for 0), or NULL past the table. */
const char *LayoutIdName(uint32_t eLayoutId);

/* One layout qualifier as parsed, in source order. */
struct GLSLLayoutNode
{
	uint32_t eId;                /* GLSLLayoutId; 0 when the parser did not map it */
	int32_t i32Value;            /* 0 when no value was written */
	const GLSLToken *psToken;    /* location and the identifier as spelled */
	uint8_t ui8Accepted;
	GLSLLayoutNode *psNext;
};

/* What the layout list qualifies. */
enum GLSLDeclarationKind : uint32_t
{
	GLSL_DECLARATION_BLOCK = 0,           /* an interface block's own qualifier */
	GLSL_DECLARATION_BLOCK_MEMBER = 1,
	GLSL_DECLARATION_QUALIFIER_ONLY = 2,  /* "layout(...) in;" and the like */
	GLSL_DECLARATION_VARIABLE = 3,
	GLSL_DECLARATION_TYPE_ONLY = 4,       /* a qualified type without a name */
	GLSL_DECLARATION_SUBROUTINE_FUNCTION = 5,
};

/* The declared thing, when there is one: its type id and its name. */
struct GLSLLayoutDeclaration
{
	uint32_t eTypeSpecifier;
	const char *pszName;                    /* may be NULL */
};

/* The id of a layout identifier (0 when it is not one), and whether it is
 * written with "= value". Case-sensitive in GLSL ES, not in desktop GLSL. */
uint32_t LookupLayoutIdByName(const GLSLCompilerContext *psCompilerContext, const char *pszName, bool *pbTakesValue);

bool IsFormatCompatibleWithType(uint32_t eFormatId, uint32_t eTypeSpecifier);
bool IsLayoutIdSupported(GLSLParseContext *psContext, uint32_t eLayoutId);

/*
 * Checks every node of *ppsList for a declaration of the given kind and
 * storage, records the shader-wide values the accepted ones set, reports each
 * rejected one and unlinks it from the list. psDetails is NULL when the kind
 * has no declared thing. True when nothing was rejected.
 */
bool ValidateLayoutQualifiers(GLSLParseContext *psContext, const GLSLToken *psDeclarationToken, uint32_t eKind,
                              uint32_t eStorageQualifier, GLSLLayoutNode **ppsList,
                              const GLSLLayoutDeclaration *psDetails);

/*
 * Turns a checked layout list into the declaration's layout entries in
 * psType (allocated on the parser's scratch list) and applies the rules that
 * tie fragment-output formats to pixel local storage. False after an error
 * (reported) or an internal error (counted).
 */
bool BuildLayoutEntries(GLSLTokenStream *psAllocationList, GLSLParseContext *psContext,
                        const GLSLToken *psDeclarationToken, uint32_t eKind, uint32_t eStorageQualifier,
                        const GLSLLayoutNode *psList, GLSLFullySpecifiedType *psType, const char *pszName);

/* Shader-wide results of the layout qualifiers of the compile in progress
 * (GLSLCompilerPrivateState::sLayout). */
struct GLSLLayoutResults
{
	uint32_t aui32WorkGroupSize[3];       /* starts as the driver's default work-group size */
	uint8_t aui8WorkGroupSizeDeclared[3]; /* compute: local_size_x, y, z declared */
	uint8_t ui8EarlyFragmentTests;
	uint32_t ui32AdvancedBlendSupport; /* bit n: blend_support id 83 + n */
	uint32_t eDepthLayout;             /* 0 any, 1 greater, 2 less, 3 unchanged */
	uint32_t ui32YuvOutputMask;        /* bit n: the yuv output at location n */
	uint8_t ui8OutputMemoryMode;       /* vertex outputs laid out as one linear image */
};

#endif /* GLINTOR_GLSL_LAYOUT_QUALIFIERS_H */
