/*
 * Turns identifier tokens into GLSL keyword tokens where the compile's language, version or
 * extensions make the word a keyword, and reports words that are reserved instead.
 * ClassifyKeywords walks the token array once and looks each name up by binary search, first in
 * the keyword table and then, if that gives no code, in the reserved table. Both tables must stay
 * in strcmp order, and the keyword table takes precedence where their ranges meet. The walk has to
 * run from the first token to the last, because the test for layout words looks back at tokens
 * whose kinds were already rewritten.
 */
#include "keywords.h"

#include <cstdlib>
#include <cstring>

#include "../api/compiler_private_state.h"
#include "diagnostics.h"
#include "extensions.h"
#include "token.h"

namespace
{

// Fills an unused extension slot in a keyword row. KeywordCode compares each slot with it before
// asking about the extension, so the value itself is not passed on as an extension id.
const uint32_t NO_EXT = GLSL_EXTENSION_COUNT;

/* First and last version of a range; {0, 0} when never. */
struct VersionRange
{
	// Inclusive. A zero here switches the whole range off, whatever ui32Last holds, because
	// InRange tests this field first.
	uint32_t ui32First;
	// Inclusive as well, so {100, 100} covers exactly version 100. The highest ends in the tables
	// are 460 for desktop and 320 for ES; a language version above those matches no range until
	// the rows are extended.
	uint32_t ui32Last;
};

// One spelling with its token code and the conditions under which it is a keyword. Desktop and ES
// are judged separately, and within one language either the version range or one of the extensions
// is enough. For example "buffer" is a keyword on desktop from 430 to 460, and on an earlier
// desktop version when the storage buffer extension in its first slot passes the test; on ES its
// slots are empty, so only versions 310 to 320 count.
struct KeywordRow
{
	// Search key, compared byte by byte and therefore case-sensitive. Each name may have just one
	// row, since the search returns whichever equal row it meets first.
	const char *pszName;
	// Must not be zero, because KeywordCode returns 0 for "not a keyword". Codes need not be
	// unique: "mat2" and "mat2x2" share one, and so do "true" and "false", so for those two only
	// the token's text still tells which was written.
	uint32_t eCode;
	// Versions in which the word is a keyword without any extension, used for a language other
	// than ES. {0, 0} leaves only the extension slots, as in the row for "samplerExternalOES".
	VersionRange sDesktop;
	// The same for ES. A range may also end early: "attribute" is {100, 100} here, and from 300 on
	// the reserved table takes the word over.
	VersionRange sES;
	// Alternatives, not joint requirements: the first one that passes decides. Both slots have to
	// be written out in each row, since an omitted one would be zero-initialised, and 0 is not
	// NO_EXT but would be tested as an extension id.
	uint32_t aui32DesktopExtensions[2];
	// Consulted for ES only, under the same rules as the desktop pair. An extension listed in one
	// pair has no effect on the other language.
	uint32_t aui32ESExtensions[2];
};

// A word that may not be used as an identifier in the given versions. It has no extension slots
// because it is consulted only after the keyword table gave no code: "double" on desktop 330 is a
// keyword if its extension passes there, and an error otherwise.
struct ReservedRow
{
	// Search key, under the same ordering rule as the keyword table. A name may appear in both
	// tables.
	const char *pszName;
	// Often ends where the keyword range begins: "switch" is reserved from 100 to 120 and a
	// keyword from 130. When a keyword's range is moved, this one has to be checked with it. {0,
	// 0} makes the word an ordinary identifier wherever it is not a keyword, as "patch" is on
	// desktop 330 without its extension.
	VersionRange sDesktop;
	// Paired with the keyword row's ES range in the same way: "imageBuffer" is reserved for 300 to
	// 310 and a keyword at 320.
	VersionRange sES;
};

/* Keywords, sorted by name for the binary search. */
const KeywordRow kKeywords[] = {
	{"__pixel_localEXT", GLSL_TOKEN_PIXEL_LOCALEXT, {0, 0}, {0, 0},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2}},
	{"__pixel_local_inEXT", GLSL_TOKEN_PIXEL_LOCAL_INEXT, {0, 0}, {0, 0},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2}},
	{"__pixel_local_outEXT", GLSL_TOKEN_PIXEL_LOCAL_OUTEXT, {0, 0}, {0, 0},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE, GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2}},
	{"__samplerExternal2DY2YEXT", GLSL_TOKEN_SAMPLEREXTERNAL2DY2YEXT, {0, 0}, {0, 0},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_YUV_TARGET, NO_EXT}},
	{"atomic_uint", GLSL_TOKEN_ATOMIC_UINT, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_ATOMIC_COUNTERS, NO_EXT}, {NO_EXT, NO_EXT}},
	{"attribute", GLSL_TOKEN_ATTRIBUTE, {100, 460}, {100, 100}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"bool", GLSL_TOKEN_BOOL, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"break", GLSL_TOKEN_BREAK, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"buffer", GLSL_TOKEN_BUFFER, {430, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"bvec2", GLSL_TOKEN_BVEC2, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"bvec3", GLSL_TOKEN_BVEC3, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"bvec4", GLSL_TOKEN_BVEC4, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"case", GLSL_TOKEN_CASE, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"centroid", GLSL_TOKEN_CENTROID, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"coherent", GLSL_TOKEN_COHERENT, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT}, {NO_EXT, NO_EXT}},
	{"const", GLSL_TOKEN_CONST, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"continue", GLSL_TOKEN_CONTINUE, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"default", GLSL_TOKEN_DEFAULT, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"discard", GLSL_TOKEN_DISCARD, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat2", GLSL_TOKEN_DMAT2, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat2x2", GLSL_TOKEN_DMAT2, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat2x3", GLSL_TOKEN_DMAT2X3, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat2x4", GLSL_TOKEN_DMAT2X4, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat3", GLSL_TOKEN_DMAT3, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat3x2", GLSL_TOKEN_DMAT3X2, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat3x3", GLSL_TOKEN_DMAT3, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat3x4", GLSL_TOKEN_DMAT3X4, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat4", GLSL_TOKEN_DMAT4, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat4x2", GLSL_TOKEN_DMAT4X2, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat4x3", GLSL_TOKEN_DMAT4X3, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat4x4", GLSL_TOKEN_DMAT4, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"do", GLSL_TOKEN_DO, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"double", GLSL_TOKEN_DOUBLE, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dvec2", GLSL_TOKEN_DVEC2, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dvec3", GLSL_TOKEN_DVEC3, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dvec4", GLSL_TOKEN_DVEC4, {400, 460}, {0, 0}, {GLSL_EXT_ARB_GPU_SHADER_FP64, NO_EXT}, {NO_EXT, NO_EXT}},
	{"else", GLSL_TOKEN_ELSE, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"false", GLSL_TOKEN_BOOLCONSTANT, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"flat", GLSL_TOKEN_FLAT, {130, 460}, {300, 320}, {GLSL_EXT_ARB_PROVOKING_VERTEX, NO_EXT}, {NO_EXT, NO_EXT}},
	{"float", GLSL_TOKEN_FLOAT, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"for", GLSL_TOKEN_FOR, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"highp", GLSL_TOKEN_HIGHP, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"if", GLSL_TOKEN_IF, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage1D", GLSL_TOKEN_IIMAGE1D, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage1DArray", GLSL_TOKEN_IIMAGE1DARRAY, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2D", GLSL_TOKEN_IIMAGE2D, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2DArray", GLSL_TOKEN_IIMAGE2DARRAY, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2DMS", GLSL_TOKEN_IIMAGE2DMS, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2DMSArray", GLSL_TOKEN_IIMAGE2DMSARRAY, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2DRect", GLSL_TOKEN_IIMAGE2DRECT, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage3D", GLSL_TOKEN_IIMAGE3D, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimageBuffer", GLSL_TOKEN_IIMAGEBUFFER, {420, 460}, {320, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {GLSL_EXT_EXT_TEXTURE_BUFFER, GLSL_EXT_OES_TEXTURE_BUFFER}},
	{"iimageCube", GLSL_TOKEN_IIMAGECUBE, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimageCubeArray", GLSL_TOKEN_IIMAGECUBEARRAY, {420, 460}, {320, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT},
	 {GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}},
	{"image1D", GLSL_TOKEN_IMAGE1D, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image1DArray", GLSL_TOKEN_IMAGE1DARRAY, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2D", GLSL_TOKEN_IMAGE2D, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2DArray", GLSL_TOKEN_IMAGE2DARRAY, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2DMS", GLSL_TOKEN_IMAGE2DMS, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2DMSArray", GLSL_TOKEN_IMAGE2DMSARRAY, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2DRect", GLSL_TOKEN_IMAGE2DRECT, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image3D", GLSL_TOKEN_IMAGE3D, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"imageBuffer", GLSL_TOKEN_IMAGEBUFFER, {420, 460}, {320, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {GLSL_EXT_EXT_TEXTURE_BUFFER, GLSL_EXT_OES_TEXTURE_BUFFER}},
	{"imageCube", GLSL_TOKEN_IMAGECUBE, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"imageCubeArray", GLSL_TOKEN_IMAGECUBEARRAY, {420, 460}, {320, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT},
	 {GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}},
	{"in", GLSL_TOKEN_IN, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"inout", GLSL_TOKEN_INOUT, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"int", GLSL_TOKEN_INT, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"invariant", GLSL_TOKEN_INVARIANT, {120, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler1D", GLSL_TOKEN_ISAMPLER1D, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler1DArray", GLSL_TOKEN_ISAMPLER1DARRAY, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler2D", GLSL_TOKEN_ISAMPLER2D, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler2DArray", GLSL_TOKEN_ISAMPLER2DARRAY, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler2DMS", GLSL_TOKEN_ISAMPLER2DMS, {150, 460}, {310, 320},
	 {GLSL_EXT_ARB_TEXTURE_MULTISAMPLE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler2DMSArray", GLSL_TOKEN_ISAMPLER2DMSARRAY, {150, 460}, {320, 320},
	 {GLSL_EXT_ARB_TEXTURE_MULTISAMPLE, NO_EXT}, {GLSL_EXT_OES_TEXTURE_STORAGE_MULTISAMPLE_2D_ARRAY, NO_EXT}},
	{"isampler2DRect", GLSL_TOKEN_ISAMPLER2DRECT, {140, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler3D", GLSL_TOKEN_ISAMPLER3D, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isamplerBuffer", GLSL_TOKEN_ISAMPLERBUFFER, {140, 460}, {320, 320},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_TEXTURE_BUFFER, GLSL_EXT_OES_TEXTURE_BUFFER}},
	{"isamplerCube", GLSL_TOKEN_ISAMPLERCUBE, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isamplerCubeArray", GLSL_TOKEN_ISAMPLERCUBEARRAY, {150, 460}, {320, 320},
	 {GLSL_EXT_ARB_TEXTURE_CUBE_MAP_ARRAY, NO_EXT},
	 {GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}},
	{"itu_601", GLSL_TOKEN_ITU_601, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_YUV_TARGET, NO_EXT}},
	{"itu_601_full_range", GLSL_TOKEN_ITU_601_FULL_RANGE, {0, 0}, {0, 0},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_YUV_TARGET, NO_EXT}},
	{"itu_709", GLSL_TOKEN_ITU_709, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_YUV_TARGET, NO_EXT}},
	{"ivec2", GLSL_TOKEN_IVEC2, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"ivec3", GLSL_TOKEN_IVEC3, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"ivec4", GLSL_TOKEN_IVEC4, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"layout", GLSL_TOKEN_LAYOUT, {140, 460}, {300, 320},
	 {GLSL_EXT_ARB_EXPLICIT_ATTRIB_LOCATION, NO_EXT}, {GLSL_EXT_EXT_SEPARATE_SHADER_OBJECTS, NO_EXT}},
	{"lowp", GLSL_TOKEN_LOWP, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat2", GLSL_TOKEN_MAT2, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat2x2", GLSL_TOKEN_MAT2, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat2x3", GLSL_TOKEN_MAT2X3, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat2x4", GLSL_TOKEN_MAT2X4, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat3", GLSL_TOKEN_MAT3, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat3x2", GLSL_TOKEN_MAT3X2, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat3x3", GLSL_TOKEN_MAT3, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat3x4", GLSL_TOKEN_MAT3X4, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat4", GLSL_TOKEN_MAT4, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat4x2", GLSL_TOKEN_MAT4X2, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat4x3", GLSL_TOKEN_MAT4X3, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat4x4", GLSL_TOKEN_MAT4, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mediump", GLSL_TOKEN_MEDIUMP, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"noperspective", GLSL_TOKEN_NOPERSPECTIVE, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"out", GLSL_TOKEN_OUT, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"patch", GLSL_TOKEN_PATCH, {400, 460}, {320, 320},
	 {GLSL_EXT_ARB_TESSELLATION_SHADER, NO_EXT}, {GLSL_EXT_EXT_TESSELLATION_SHADER, GLSL_EXT_OES_TESSELLATION_SHADER}},
	{"precise", GLSL_TOKEN_PRECISE, {400, 460}, {320, 320},
	 {GLSL_EXT_ARB_GPU_SHADER5, NO_EXT}, {GLSL_EXT_EXT_GPU_SHADER5, GLSL_EXT_OES_GPU_SHADER5}},
	{"precision", GLSL_TOKEN_PRECISION, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"readonly", GLSL_TOKEN_READONLY, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT}, {NO_EXT, NO_EXT}},
	{"restrict", GLSL_TOKEN_RESTRICT, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT}, {NO_EXT, NO_EXT}},
	{"return", GLSL_TOKEN_RETURN, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sample", GLSL_TOKEN_SAMPLE, {400, 460}, {320, 320},
	 {GLSL_EXT_ARB_GPU_SHADER5, NO_EXT}, {GLSL_EXT_OES_SHADER_MULTISAMPLE_INTERPOLATION, NO_EXT}},
	{"sampler1D", GLSL_TOKEN_SAMPLER1D, {100, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler1DArray", GLSL_TOKEN_SAMPLER1DARRAY, {130, 460}, {0, 0},
	 {GLSL_EXT_EXT_TEXTURE_ARRAY, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler1DArrayShadow", GLSL_TOKEN_SAMPLER1DARRAYSHADOW, {130, 460}, {0, 0},
	 {GLSL_EXT_EXT_TEXTURE_ARRAY, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler1DShadow", GLSL_TOKEN_SAMPLER1DSHADOW, {100, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2D", GLSL_TOKEN_SAMPLER2D, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DArray", GLSL_TOKEN_SAMPLER2DARRAY, {130, 460}, {300, 320},
	 {GLSL_EXT_EXT_TEXTURE_ARRAY, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DArrayShadow", GLSL_TOKEN_SAMPLER2DARRAYSHADOW, {130, 460}, {300, 320},
	 {GLSL_EXT_EXT_TEXTURE_ARRAY, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DMS", GLSL_TOKEN_SAMPLER2DMS, {150, 460}, {310, 320},
	 {GLSL_EXT_ARB_TEXTURE_MULTISAMPLE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DMSArray", GLSL_TOKEN_SAMPLER2DMSARRAY, {150, 460}, {320, 320},
	 {GLSL_EXT_ARB_TEXTURE_MULTISAMPLE, NO_EXT}, {GLSL_EXT_OES_TEXTURE_STORAGE_MULTISAMPLE_2D_ARRAY, NO_EXT}},
	{"sampler2DRect", GLSL_TOKEN_SAMPLER2DRECT, {100, 460}, {0, 0},
	 {GLSL_EXT_ARB_TEXTURE_RECTANGLE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DRectShadow", GLSL_TOKEN_SAMPLER2DRECTSHADOW, {120, 460}, {0, 0},
	 {GLSL_EXT_ARB_TEXTURE_RECTANGLE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DShadow", GLSL_TOKEN_SAMPLER2DSHADOW, {100, 460}, {300, 320},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_SHADOW_SAMPLERS, NO_EXT}},
	{"sampler3D", GLSL_TOKEN_SAMPLER3D, {100, 460}, {300, 320}, {NO_EXT, NO_EXT}, {GLSL_EXT_OES_TEXTURE_3D, NO_EXT}},
	{"samplerBuffer", GLSL_TOKEN_SAMPLERBUFFER, {140, 460}, {320, 320},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_TEXTURE_BUFFER, GLSL_EXT_OES_TEXTURE_BUFFER}},
	{"samplerCube", GLSL_TOKEN_SAMPLERCUBE, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"samplerCubeArray", GLSL_TOKEN_SAMPLERCUBEARRAY, {150, 460}, {320, 320},
	 {GLSL_EXT_ARB_TEXTURE_CUBE_MAP_ARRAY, NO_EXT},
	 {GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}},
	{"samplerCubeArrayShadow", GLSL_TOKEN_SAMPLERCUBEARRAYSHADOW, {150, 460}, {320, 320},
	 {GLSL_EXT_ARB_TEXTURE_CUBE_MAP_ARRAY, NO_EXT},
	 {GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}},
	{"samplerCubeShadow", GLSL_TOKEN_SAMPLERCUBESHADOW, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"samplerExternalOES", GLSL_TOKEN_SAMPLEREXTERNALOES, {0, 0}, {0, 0},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_OES_EGL_IMAGE_EXTERNAL, GLSL_EXT_OES_EGL_IMAGE_EXTERNAL_ESSL3}},
	{"shared", GLSL_TOKEN_SHARED, {430, 460}, {310, 320}, {GLSL_EXT_ARB_COMPUTE_SHADER, NO_EXT}, {NO_EXT, NO_EXT}},
	{"smooth", GLSL_TOKEN_SMOOTH, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"struct", GLSL_TOKEN_STRUCT, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"subroutine", GLSL_TOKEN_SUBROUTINE, {400, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_SUBROUTINE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"switch", GLSL_TOKEN_SWITCH, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"true", GLSL_TOKEN_BOOLCONSTANT, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage1D", GLSL_TOKEN_UIMAGE1D, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage1DArray", GLSL_TOKEN_UIMAGE1DARRAY, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2D", GLSL_TOKEN_UIMAGE2D, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2DArray", GLSL_TOKEN_UIMAGE2DARRAY, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2DMS", GLSL_TOKEN_UIMAGE2DMS, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2DMSArray", GLSL_TOKEN_UIMAGE2DMSARRAY, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2DRect", GLSL_TOKEN_UIMAGE2DRECT, {420, 460}, {0, 0},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage3D", GLSL_TOKEN_UIMAGE3D, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimageBuffer", GLSL_TOKEN_UIMAGEBUFFER, {420, 460}, {320, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {GLSL_EXT_EXT_TEXTURE_BUFFER, GLSL_EXT_OES_TEXTURE_BUFFER}},
	{"uimageCube", GLSL_TOKEN_UIMAGECUBE, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimageCubeArray", GLSL_TOKEN_UIMAGECUBEARRAY, {420, 460}, {320, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, NO_EXT},
	 {GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}},
	{"uint", GLSL_TOKEN_UINT, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uniform", GLSL_TOKEN_UNIFORM, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler1D", GLSL_TOKEN_USAMPLER1D, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler1DArray", GLSL_TOKEN_USAMPLER1DARRAY, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler2D", GLSL_TOKEN_USAMPLER2D, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler2DArray", GLSL_TOKEN_USAMPLER2DARRAY, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler2DMS", GLSL_TOKEN_USAMPLER2DMS, {150, 460}, {310, 320},
	 {GLSL_EXT_ARB_TEXTURE_MULTISAMPLE, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler2DMSArray", GLSL_TOKEN_USAMPLER2DMSARRAY, {150, 460}, {320, 320},
	 {GLSL_EXT_ARB_TEXTURE_MULTISAMPLE, NO_EXT}, {GLSL_EXT_OES_TEXTURE_STORAGE_MULTISAMPLE_2D_ARRAY, NO_EXT}},
	{"usampler2DRect", GLSL_TOKEN_USAMPLER2DRECT, {140, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler3D", GLSL_TOKEN_USAMPLER3D, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usamplerBuffer", GLSL_TOKEN_USAMPLERBUFFER, {140, 460}, {320, 320},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_TEXTURE_BUFFER, GLSL_EXT_OES_TEXTURE_BUFFER}},
	{"usamplerCube", GLSL_TOKEN_USAMPLERCUBE, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usamplerCubeArray", GLSL_TOKEN_USAMPLERCUBEARRAY, {150, 460}, {320, 320},
	 {GLSL_EXT_ARB_TEXTURE_CUBE_MAP_ARRAY, NO_EXT},
	 {GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY, GLSL_EXT_OES_TEXTURE_CUBE_MAP_ARRAY}},
	{"uvec2", GLSL_TOKEN_UVEC2, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uvec3", GLSL_TOKEN_UVEC3, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uvec4", GLSL_TOKEN_UVEC4, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"varying", GLSL_TOKEN_VARYING, {100, 460}, {100, 100}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"vec2", GLSL_TOKEN_VEC2, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"vec3", GLSL_TOKEN_VEC3, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"vec4", GLSL_TOKEN_VEC4, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"void", GLSL_TOKEN_VOID, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"volatile", GLSL_TOKEN_VOLATILE, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT}, {NO_EXT, NO_EXT}},
	{"while", GLSL_TOKEN_WHILE, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"writeonly", GLSL_TOKEN_WRITEONLY, {420, 460}, {310, 320},
	 {GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, GLSL_EXT_ARB_SHADER_STORAGE_BUFFER_OBJECT}, {NO_EXT, NO_EXT}},
	{"yuvCscStandardEXT", GLSL_TOKEN_YUVCSCSTANDARDEXT, {0, 0}, {0, 0},
	 {NO_EXT, NO_EXT}, {GLSL_EXT_EXT_YUV_TARGET, NO_EXT}},
};

/* Reserved words, sorted by name. */
const ReservedRow kReservedWords[] = {
	{"active", {130, 460}, {300, 320}},
	{"asm", {100, 460}, {100, 320}},
	{"atomic_uint", {0, 0}, {300, 300}},
	{"attribute", {0, 0}, {300, 320}},
	{"cast", {100, 460}, {100, 320}},
	{"class", {100, 460}, {100, 320}},
	{"coherent", {0, 0}, {300, 300}},
	{"common", {130, 460}, {300, 320}},
	{"default", {100, 120}, {100, 100}},
	{"dmat2", {0, 0}, {310, 320}},
	{"dmat2x2", {0, 0}, {310, 320}},
	{"dmat2x3", {0, 0}, {310, 320}},
	{"dmat2x4", {0, 0}, {310, 320}},
	{"dmat3", {0, 0}, {310, 320}},
	{"dmat3x2", {0, 0}, {310, 320}},
	{"dmat3x3", {0, 0}, {310, 320}},
	{"dmat3x4", {0, 0}, {310, 320}},
	{"dmat4", {0, 0}, {310, 320}},
	{"dmat4x2", {0, 0}, {310, 320}},
	{"dmat4x3", {0, 0}, {310, 320}},
	{"dmat4x4", {0, 0}, {310, 320}},
	{"double", {100, 330}, {100, 320}},
	{"dvec2", {100, 330}, {100, 320}},
	{"dvec3", {100, 330}, {100, 320}},
	{"dvec4", {100, 330}, {100, 320}},
	{"enum", {100, 460}, {100, 320}},
	{"extern", {100, 460}, {100, 320}},
	{"external", {100, 460}, {100, 320}},
	{"filter", {130, 460}, {300, 320}},
	{"fixed", {100, 460}, {100, 320}},
	{"flat", {0, 0}, {100, 100}},
	{"fvec2", {100, 460}, {100, 320}},
	{"fvec3", {100, 460}, {100, 320}},
	{"fvec4", {100, 460}, {100, 320}},
	{"goto", {100, 460}, {100, 320}},
	{"half", {100, 460}, {100, 320}},
	{"hvec2", {100, 460}, {100, 320}},
	{"hvec3", {100, 460}, {100, 320}},
	{"hvec4", {100, 460}, {100, 320}},
	{"iimage1D", {130, 410}, {300, 320}},
	{"iimage1DArray", {130, 410}, {300, 320}},
	{"iimage2D", {130, 410}, {300, 300}},
	{"iimage2DArray", {130, 410}, {300, 300}},
	{"iimage2DMS", {0, 0}, {310, 320}},
	{"iimage2DMSArray", {0, 0}, {310, 320}},
	{"iimage2DRect", {0, 0}, {310, 320}},
	{"iimage3D", {130, 410}, {300, 300}},
	{"iimageBuffer", {130, 410}, {300, 310}},
	{"iimageCube", {130, 410}, {300, 300}},
	{"iimageCubeArray", {0, 0}, {310, 310}},
	{"image1D", {130, 410}, {300, 320}},
	{"image1DArray", {130, 410}, {300, 320}},
	{"image1DArrayShadow", {130, 410}, {0, 0}},
	{"image1DShadow", {130, 410}, {0, 0}},
	{"image2D", {130, 410}, {300, 300}},
	{"image2DArray", {130, 410}, {300, 300}},
	{"image2DArrayShadow", {130, 410}, {0, 0}},
	{"image2DMS", {0, 0}, {310, 320}},
	{"image2DMSArray", {0, 0}, {310, 320}},
	{"image2DRect", {0, 0}, {310, 320}},
	{"image2DShadow", {130, 410}, {0, 0}},
	{"image3D", {130, 410}, {300, 300}},
	{"imageBuffer", {130, 410}, {300, 310}},
	{"imageCube", {130, 410}, {300, 300}},
	{"imageCubeArray", {0, 0}, {310, 310}},
	{"inline", {100, 460}, {100, 320}},
	{"input", {100, 460}, {100, 320}},
	{"interface", {110, 460}, {100, 320}},
	{"isampler1D", {0, 0}, {300, 320}},
	{"isampler1DArray", {0, 0}, {300, 320}},
	{"isampler2DMS", {0, 0}, {300, 300}},
	{"isampler2DMSArray", {0, 0}, {300, 310}},
	{"isampler2DRect", {0, 0}, {300, 320}},
	{"isamplerBuffer", {0, 0}, {300, 310}},
	{"isamplerCubeArray", {0, 0}, {310, 310}},
	{"isubpassInput", {460, 460}, {0, 0}},
	{"isubpassInputMS", {460, 460}, {0, 0}},
	{"itexture1D", {460, 460}, {0, 0}},
	{"itexture1DArray", {460, 460}, {0, 0}},
	{"itexture2D", {460, 460}, {0, 0}},
	{"itexture2DArray", {460, 460}, {0, 0}},
	{"itexture2DMS", {460, 460}, {0, 0}},
	{"itexture2DMSArray", {460, 460}, {0, 0}},
	{"itexture2DRect", {460, 460}, {0, 0}},
	{"itexture3D", {460, 460}, {0, 0}},
	{"itextureBuffer", {460, 460}, {0, 0}},
	{"itextureCube", {460, 460}, {0, 0}},
	{"itextureCubeArray", {460, 460}, {0, 0}},
	{"long", {100, 460}, {100, 320}},
	{"namespace", {100, 460}, {100, 320}},
	{"noinline", {100, 460}, {100, 320}},
	{"noperspective", {0, 0}, {300, 320}},
	{"output", {100, 460}, {100, 320}},
	{"packed", {110, 440}, {100, 100}},
	{"partition", {130, 460}, {300, 320}},
	{"patch", {0, 0}, {300, 310}},
	{"precise", {0, 0}, {310, 310}},
	{"public", {100, 460}, {100, 320}},
	{"readonly", {0, 0}, {300, 300}},
	{"resource", {420, 460}, {300, 320}},
	{"restrict", {0, 0}, {300, 300}},
	{"row_major", {130, 440}, {0, 0}},
	{"sample", {0, 0}, {300, 310}},
	{"sampler", {460, 460}, {0, 0}},
	{"sampler1D", {0, 0}, {100, 320}},
	{"sampler1DArray", {0, 0}, {300, 320}},
	{"sampler1DArrayShadow", {0, 0}, {300, 320}},
	{"sampler1DShadow", {0, 0}, {100, 320}},
	{"sampler2DMS", {0, 0}, {300, 300}},
	{"sampler2DMSArray", {0, 0}, {300, 310}},
	{"sampler2DRect", {0, 0}, {100, 320}},
	{"sampler2DRectShadow", {110, 110}, {100, 320}},
	{"sampler2DShadow", {0, 0}, {100, 100}},
	{"sampler3D", {0, 0}, {100, 100}},
	{"sampler3DRect", {100, 460}, {100, 320}},
	{"samplerBuffer", {130, 130}, {300, 310}},
	{"samplerCubeArray", {0, 0}, {310, 310}},
	{"samplerCubeArrayShadow", {0, 0}, {310, 310}},
	{"samplerShadow", {460, 460}, {0, 0}},
	{"short", {100, 460}, {100, 320}},
	{"sizeof", {100, 460}, {100, 320}},
	{"static", {100, 460}, {100, 320}},
	{"subpassInput", {460, 460}, {0, 0}},
	{"subpassInputMS", {460, 460}, {0, 0}},
	{"subroutine", {0, 0}, {300, 320}},
	{"superp", {130, 460}, {100, 320}},
	{"switch", {100, 120}, {100, 100}},
	{"template", {100, 460}, {100, 320}},
	{"texture1D", {460, 460}, {0, 0}},
	{"texture1DArray", {460, 460}, {0, 0}},
	{"texture2D", {460, 460}, {0, 0}},
	{"texture2DArray", {460, 460}, {0, 0}},
	{"texture2DMS", {460, 460}, {0, 0}},
	{"texture2DMSArray", {460, 460}, {0, 0}},
	{"texture2DRect", {460, 460}, {0, 0}},
	{"texture3D", {460, 460}, {0, 0}},
	{"textureBuffer", {460, 460}, {0, 0}},
	{"textureCube", {460, 460}, {0, 0}},
	{"textureCubeArray", {460, 460}, {0, 0}},
	{"this", {110, 460}, {100, 320}},
	{"typedef", {100, 460}, {100, 320}},
	{"uimage1D", {130, 410}, {300, 320}},
	{"uimage1DArray", {130, 410}, {300, 320}},
	{"uimage2D", {130, 410}, {300, 300}},
	{"uimage2DArray", {130, 410}, {300, 300}},
	{"uimage2DMS", {0, 0}, {310, 320}},
	{"uimage2DMSArray", {0, 0}, {310, 320}},
	{"uimage2DRect", {0, 0}, {310, 320}},
	{"uimage3D", {130, 410}, {300, 300}},
	{"uimageBuffer", {130, 410}, {300, 310}},
	{"uimageCube", {130, 410}, {300, 300}},
	{"uimageCubeArray", {0, 0}, {310, 310}},
	{"union", {100, 460}, {100, 320}},
	{"unsigned", {100, 460}, {100, 320}},
	{"usampler1D", {0, 0}, {300, 320}},
	{"usampler1DArray", {0, 0}, {300, 320}},
	{"usampler2DMS", {0, 0}, {300, 300}},
	{"usampler2DMSArray", {0, 0}, {300, 310}},
	{"usampler2DRect", {0, 0}, {300, 320}},
	{"usamplerBuffer", {0, 0}, {300, 310}},
	{"usamplerCubeArray", {0, 0}, {310, 310}},
	{"using", {100, 460}, {100, 320}},
	{"usubpassInput", {460, 460}, {0, 0}},
	{"usubpassInputMS", {460, 460}, {0, 0}},
	{"utexture1D", {460, 460}, {0, 0}},
	{"utexture1DArray", {460, 460}, {0, 0}},
	{"utexture2D", {460, 460}, {0, 0}},
	{"utexture2DArray", {460, 460}, {0, 0}},
	{"utexture2DMS", {460, 460}, {0, 0}},
	{"utexture2DMSArray", {460, 460}, {0, 0}},
	{"utexture2DRect", {460, 460}, {0, 0}},
	{"utexture3D", {460, 460}, {0, 0}},
	{"utextureBuffer", {460, 460}, {0, 0}},
	{"utextureCube", {460, 460}, {0, 0}},
	{"utextureCubeArray", {460, 460}, {0, 0}},
	{"varying", {0, 0}, {300, 320}},
	{"volatile", {100, 410}, {100, 300}},
	{"writeonly", {0, 0}, {300, 300}},
};

// Binary search shared by both tables; it works for any row type with a pszName member, and N is
// deduced from the array so a table can grow without a separate count. Rows must be in strcmp
// order, where upper-case letters come before '_' and '_' before lower-case ones, hence
// "__pixel_localEXT" ahead of "__pixel_local_inEXT". A misplaced row raises no error; some names
// would simply stop being found. The result points into the table itself, so it must not be freed.
template <typename Row, size_t N>
const Row *FindRow(const Row (&asRows)[N], const char *pszName)
{
	// The candidates are the rows from uLow up to, but not including, uHigh. A matching row, if
	// there is one, stays inside that span throughout the loop.
	size_t uLow = 0;
	size_t uHigh = N;
	// An empty span ends the search, so a name that is absent stops here after a number of steps
	// logarithmic in N.
	while (uLow < uHigh)
	{
		// Rounds down, so the index is below uHigh and within the table. With uLow 0 and uHigh 5
		// it is 2; if the name sorts later, the span becomes 3 to 5 and the next index is 4.
		const size_t uMiddle = (uLow + uHigh) / 2;
		const int iOrder = strcmp(pszName, asRows[uMiddle].pszName);
		if (iOrder == 0)
		{
			return &asRows[uMiddle];
		}
		if (iOrder < 0)
		{
			// The middle row is already ruled out, and an exclusive upper bound drops it without
			// subtracting one. That also avoids wrapping the unsigned value when uMiddle is 0.
			uHigh = uMiddle;
		}
		else
		{
			// The added one is what guarantees progress: with uLow 2 and uHigh 3 the middle is 2,
			// and setting uLow to 2 again would repeat the same step forever.
			uLow = uMiddle + 1;
		}
	}
	// The ordinary outcome for names the shader author made up, not an error.
	return nullptr;
}

// True when the version lies within the range, both ends included: {130, 410} accepts 130 and 410
// but not 420. The test for a zero first version makes {0, 0} fail even for a version of 0, which
// the two comparisons alone would accept.
bool InRange(const VersionRange &sRange, uint32_t ui32Version)
{
	return sRange.ui32First != 0 && ui32Version >= sRange.ui32First && ui32Version <= sRange.ui32Last;
}

/* The keyword's code when the word is a keyword for the compile, else 0. */
uint32_t KeywordCode(const KeywordRow &sRow, uint32_t eLanguage, uint32_t ui32Version, GLSLExtensionSets *psSets)
{
	// Every language value other than ES is treated as desktop here.
	const bool bES = eLanguage == GLSL_LANGUAGE_ES;
	// The version is tried before the extensions. When the word belongs to the language version
	// itself, no extension is tested, and the extension sets stay untouched by this word.
	if (InRange(bES ? sRow.sES : sRow.sDesktop, ui32Version))
	{
		return sRow.eCode;
	}
	// From here the word can only be a keyword through an extension. On ES 100, "sampler3D" fails
	// its range of 300 to 320, so the 3D texture extension in its first slot decides.
	const uint32_t *pui32Extensions = bES ? sRow.aui32ESExtensions : sRow.aui32DesktopExtensions;
	// The bound has to match the length of the extension arrays in KeywordRow.
	for (uint32_t i = 0; i < 2; i++)
	{
		// The sentinel check must come first, so that NO_EXT does not reach the call. The sets are
		// passed by non-const pointer and the call may change them, so the second slot is asked
		// only if the first one did not pass.
		if (pui32Extensions[i] != NO_EXT && TestAndMarkExtension(pui32Extensions[i], psSets))
		{
			return sRow.eCode;
		}
	}
	// Tells the caller to go on to the reserved table; the word may still turn out to be an error
	// or a plain identifier there.
	return 0;
}

/* "packed" and "row_major" name layouts inside a layout qualifier. */
bool IsLayoutWord(const GLSLToken *psTokens, uint32_t ui32Count, uint32_t ui32Index)
{
	// A word directly followed by a semicolon ends its statement and is taken as a name, even if a
	// layout token stands earlier in that statement. Adding one to the index, rather than
	// subtracting one from the count, keeps the last token from reading past the array.
	if (ui32Index + 1 < ui32Count && psTokens[ui32Index + 1].eKind == GLSL_TOKEN_SEMICOLON)
	{
		return false;
	}
	// Visits ui32Index - 1 down to 0. The decrement happens inside the condition, so the unsigned
	// counter is not used after wrapping, and for an index of 0 the body does not run at all.
	for (uint32_t i = ui32Index; i-- > 0;)
	{
		// A semicolon closes the previous statement, so a layout qualifier before it does not
		// count for this word.
		if (psTokens[i].eKind == GLSL_TOKEN_SEMICOLON)
		{
			return false;
		}
		// Works only because ClassifyKeywords has already given earlier tokens their keyword
		// kinds; a "layout" still marked as an identifier would be passed over. In "layout (
		// row_major ) uniform ;" the word has index 2, the token after it is no semicolon, and the
		// walk back over index 1 reaches the layout token at 0.
		if (psTokens[i].eKind == GLSL_TOKEN_LAYOUT)
		{
			return true;
		}
	}
	// The start of the array was reached with neither a layout token nor a semicolon on the way.
	return false;
}

} /* namespace */

// Rewrites eKind in place for each identifier that is a keyword, and returns false when at least
// one reserved word was reported. A failure does not stop the walk, so one call reports all
// reserved words and the remaining keywords are still converted. An array of zero tokens gives
// true. The language, the version and the extension state in psPrivate must be settled before the
// call, since they decide what each word means.
bool ClassifyKeywords(GLSLCompilerPrivateState *psPrivate, GLSLToken *psTokens, uint32_t ui32TokenCount)
{
	const uint32_t eLanguage = psPrivate->psCompilerContext->eLanguage;
	// Read once and applied to the whole array, so a single call cannot handle tokens that belong
	// to different language versions.
	const uint32_t ui32Version = psPrivate->ui32Version;
	// Points into the compile's own state rather than to a copy, so whatever the extension tests
	// change there remains after this function returns.
	GLSLExtensionSets *psSets = &psPrivate->sExtensionState.sSets;
	bool bResult = true;

	for (uint32_t i = 0; i < ui32TokenCount; i++)
	{
		GLSLToken *psToken = &psTokens[i];
		// Tokens of another kind are left alone, including keywords converted by an earlier call.
		// The text check protects strcmp, which needs a real string, in both searches below.
		if (psToken->eKind != GLSL_TOKEN_IDENTIFIER || psToken->pszText == nullptr)
		{
			continue;
		}
		// Finding a row only means that the word is a keyword in some language, version or
		// extension. Whether it is one for this compile is settled by KeywordCode.
		if (const KeywordRow *psKeyword = FindRow(kKeywords, psToken->pszText))
		{
			const uint32_t eCode = KeywordCode(*psKeyword, eLanguage, ui32Version, psSets);
			if (eCode != 0)
			{
				// Only the kind changes; the text stays, and later stages need it where spellings
				// share a code, as "true" and "false" do.
				psToken->eKind = eCode;
				// Skips the reserved table, which could otherwise reject a word that an extension
				// has just enabled: "double" on desktop 330 also falls in the reserved range of
				// 100 to 330.
				continue;
			}
		}
		// Reached both by words without a keyword row and by those whose row does not apply.
		// "attribute" on ES 300 is outside its keyword range of 100 to 100, and is then caught
		// here by the reserved range of 300 to 320.
		const ReservedRow *psReserved = FindRow(kReservedWords, psToken->pszText);
		// The null test has to stand first because the second half reads the row. A word that
		// passes neither table keeps its identifier kind: "superp" is an ordinary name on desktop
		// 120 but reserved from 130.
		if (psReserved == nullptr || !InRange(eLanguage == GLSL_LANGUAGE_ES ? psReserved->sES : psReserved->sDesktop, ui32Version))
		{
			continue;
		}
		// Lets the two layout names through on desktop from 140, the first version in which
		// "layout" is a keyword without an extension. Their reserved ranges end at 440, so in
		// practice the exception covers 140 to 440; on desktop 130 and on ES 100 "packed" is
		// always an error. IsLayoutWord comes last because it may walk back over many tokens, and
		// the cheaper tests rule out nearly every other word.
		if (eLanguage == GLSL_LANGUAGE_DESKTOP && ui32Version >= 140 &&
		    (strcmp(psToken->pszText, "packed") == 0 || strcmp(psToken->pszText, "row_major") == 0) &&
		    IsLayoutWord(psTokens, ui32TokenCount, i))
		{
			// The token stays an identifier, so whatever handles the layout qualifier has to
			// recognise these names by their text.
			continue;
		}
		// The position is written into the message from the token itself, as string, line and
		// column. The token keeps its identifier kind after the report.
		ReportErrorNoLocation(CompileMessageList(psPrivate), "%d:%d:%d reserved keyword '%s'.\n", psToken->ui32String,
		                      psToken->ui32Line, psToken->ui32Column, psToken->pszText);
		// Set rather than returned at once, and not set back to true later, so a valid word after
		// a reserved one does not hide the failure.
		bResult = false;
	}
	return bResult;
}
