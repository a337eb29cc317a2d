#include "keywords.h"

#include <cstdlib>
#include <cstring>

#include "../api/compiler_private_state.h"
#include "diagnostics.h"
#include "extensions.h"
#include "token.h"

namespace
{

const uint32_t NO_EXT = GLSL_EXTENSION_COUNT;

/* First and last version of a range; {0, 0} when never. */
struct VersionRange
{
	uint32_t ui32First;
	uint32_t ui32Last;
};

struct KeywordRow
{
	const char *pszName;
	uint32_t eCode;
	VersionRange sDesktop;
	VersionRange sES;
	uint32_t aui32DesktopExtensions[2];
	uint32_t aui32ESExtensions[2];
};

struct ReservedRow
{
	const char *pszName;
	VersionRange sDesktop;
	VersionRange sES;
};

/* Keywords, sorted by name for the binary search. */
const KeywordRow kKeywords[] = {
	{"__pixel_localEXT", 298, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {67, 68}},
	{"__pixel_local_inEXT", 299, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {67, 68}},
	{"__pixel_local_outEXT", 297, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {67, 68}},
	{"__samplerExternal2DY2YEXT", 491, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {71, NO_EXT}},
	{"atomic_uint", 502, {420, 460}, {310, 320}, {18, NO_EXT}, {NO_EXT, NO_EXT}},
	{"attribute", 260, {100, 460}, {100, 100}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"bool", 305, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"break", 261, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"buffer", 295, {430, 460}, {310, 320}, {19, NO_EXT}, {NO_EXT, NO_EXT}},
	{"bvec2", 306, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"bvec3", 307, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"bvec4", 308, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"case", 377, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"centroid", 262, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"coherent", 301, {420, 460}, {310, 320}, {17, 19}, {NO_EXT, NO_EXT}},
	{"const", 263, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"continue", 264, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"default", 338, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"discard", 265, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat2", 326, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat2x2", 326, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat2x3", 327, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat2x4", 328, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat3", 330, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat3x2", 329, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat3x3", 330, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat3x4", 331, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat4", 334, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat4x2", 332, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat4x3", 333, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dmat4x4", 334, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"do", 266, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"double", 339, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dvec2", 340, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dvec3", 341, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"dvec4", 342, {400, 460}, {0, 0}, {14, NO_EXT}, {NO_EXT, NO_EXT}},
	{"else", 267, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"false", 437, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"flat", 269, {130, 460}, {300, 320}, {16, NO_EXT}, {NO_EXT, NO_EXT}},
	{"float", 309, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"for", 270, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"highp", 271, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"if", 272, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage1D", 526, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage1DArray", 535, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2D", 508, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2DArray", 517, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2DMS", 520, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2DMSArray", 523, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage2DRect", 529, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimage3D", 511, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimageBuffer", 532, {420, 460}, {320, 320}, {17, NO_EXT}, {66, 49}},
	{"iimageCube", 514, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"iimageCubeArray", 538, {420, 460}, {320, 320}, {17, NO_EXT}, {60, 47}},
	{"image1D", 525, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image1DArray", 534, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2D", 507, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2DArray", 516, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2DMS", 519, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2DMSArray", 522, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image2DRect", 528, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"image3D", 510, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"imageBuffer", 531, {420, 460}, {320, 320}, {17, NO_EXT}, {66, 49}},
	{"imageCube", 513, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"imageCubeArray", 537, {420, 460}, {320, 320}, {17, NO_EXT}, {60, 47}},
	{"in", 273, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"inout", 274, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"int", 313, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"invariant", 275, {120, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler1D", 474, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler1DArray", 478, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler2D", 475, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler2DArray", 479, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler2DMS", 469, {150, 460}, {310, 320}, {1, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler2DMSArray", 472, {150, 460}, {320, 320}, {1, NO_EXT}, {42, NO_EXT}},
	{"isampler2DRect", 497, {140, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isampler3D", 476, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isamplerBuffer", 500, {140, 460}, {320, 320}, {NO_EXT, NO_EXT}, {66, 49}},
	{"isamplerCube", 477, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"isamplerCubeArray", 505, {150, 460}, {320, 320}, {9, NO_EXT}, {60, 47}},
	{"itu_601", 493, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {71, NO_EXT}},
	{"itu_601_full_range", 494, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {71, NO_EXT}},
	{"itu_709", 495, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {71, NO_EXT}},
	{"ivec2", 314, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"ivec3", 315, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"ivec4", 316, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"layout", 294, {140, 460}, {300, 320}, {5, NO_EXT}, {57, NO_EXT}},
	{"lowp", 276, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat2", 317, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat2x2", 317, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat2x3", 318, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat2x4", 319, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat3", 321, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat3x2", 320, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat3x3", 321, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat3x4", 322, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat4", 325, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat4x2", 323, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat4x3", 324, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mat4x4", 325, {120, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"mediump", 277, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"noperspective", 462, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"out", 278, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"patch", 540, {400, 460}, {320, 320}, {26, NO_EXT}, {63, 51}},
	{"precise", 542, {400, 460}, {320, 320}, {13, NO_EXT}, {65, 50}},
	{"precision", 279, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"readonly", 303, {420, 460}, {310, 320}, {17, 19}, {NO_EXT, NO_EXT}},
	{"restrict", 302, {420, 460}, {310, 320}, {17, 19}, {NO_EXT, NO_EXT}},
	{"return", 280, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sample", 541, {400, 460}, {320, 320}, {13, NO_EXT}, {46, NO_EXT}},
	{"sampler1D", 281, {100, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler1DArray", 463, {130, 460}, {0, 0}, {55, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler1DArrayShadow", 465, {130, 460}, {0, 0}, {55, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler1DShadow", 284, {100, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2D", 282, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DArray", 464, {130, 460}, {300, 320}, {55, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DArrayShadow", 466, {130, 460}, {300, 320}, {55, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DMS", 468, {150, 460}, {310, 320}, {1, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DMSArray", 471, {150, 460}, {320, 320}, {1, NO_EXT}, {42, NO_EXT}},
	{"sampler2DRect", 496, {100, 460}, {0, 0}, {0, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DRectShadow", 363, {120, 460}, {0, 0}, {0, NO_EXT}, {NO_EXT, NO_EXT}},
	{"sampler2DShadow", 285, {100, 460}, {300, 320}, {NO_EXT, NO_EXT}, {58, NO_EXT}},
	{"sampler3D", 283, {100, 460}, {300, 320}, {NO_EXT, NO_EXT}, {53, NO_EXT}},
	{"samplerBuffer", 499, {140, 460}, {320, 320}, {NO_EXT, NO_EXT}, {66, 49}},
	{"samplerCube", 286, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"samplerCubeArray", 503, {150, 460}, {320, 320}, {9, NO_EXT}, {60, 47}},
	{"samplerCubeArrayShadow", 504, {150, 460}, {320, 320}, {9, NO_EXT}, {60, 47}},
	{"samplerCubeShadow", 467, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"samplerExternalOES", 452, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {81, 82}},
	{"shared", 296, {430, 460}, {310, 320}, {25, NO_EXT}, {NO_EXT, NO_EXT}},
	{"smooth", 461, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"struct", 287, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"subroutine", 300, {400, 460}, {0, 0}, {20, NO_EXT}, {NO_EXT, NO_EXT}},
	{"switch", 368, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"true", 437, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage1D", 527, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage1DArray", 536, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2D", 509, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2DArray", 518, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2DMS", 521, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2DMSArray", 524, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage2DRect", 530, {420, 460}, {0, 0}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimage3D", 512, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimageBuffer", 533, {420, 460}, {320, 320}, {17, NO_EXT}, {66, 49}},
	{"uimageCube", 515, {420, 460}, {310, 320}, {17, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uimageCubeArray", 539, {420, 460}, {320, 320}, {17, NO_EXT}, {60, 47}},
	{"uint", 486, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uniform", 290, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler1D", 480, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler1DArray", 484, {130, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler2D", 481, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler2DArray", 485, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler2DMS", 470, {150, 460}, {310, 320}, {1, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler2DMSArray", 473, {150, 460}, {320, 320}, {1, NO_EXT}, {42, NO_EXT}},
	{"usampler2DRect", 498, {140, 460}, {0, 0}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usampler3D", 482, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usamplerBuffer", 501, {140, 460}, {320, 320}, {NO_EXT, NO_EXT}, {66, 49}},
	{"usamplerCube", 483, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"usamplerCubeArray", 506, {150, 460}, {320, 320}, {9, NO_EXT}, {60, 47}},
	{"uvec2", 487, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uvec3", 488, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"uvec4", 489, {130, 460}, {300, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"varying", 291, {100, 460}, {100, 100}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"vec2", 310, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"vec3", 311, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"vec4", 312, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"void", 292, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"volatile", 376, {420, 460}, {310, 320}, {17, 19}, {NO_EXT, NO_EXT}},
	{"while", 293, {100, 460}, {100, 320}, {NO_EXT, NO_EXT}, {NO_EXT, NO_EXT}},
	{"writeonly", 304, {420, 460}, {310, 320}, {17, 19}, {NO_EXT, NO_EXT}},
	{"yuvCscStandardEXT", 492, {0, 0}, {0, 0}, {NO_EXT, NO_EXT}, {71, NO_EXT}},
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

template <typename Row, size_t N>
const Row *FindRow(const Row (&asRows)[N], const char *pszName)
{
	size_t uLow = 0;
	size_t uHigh = N;
	while (uLow < uHigh)
	{
		const size_t uMiddle = (uLow + uHigh) / 2;
		const int iOrder = strcmp(pszName, asRows[uMiddle].pszName);
		if (iOrder == 0)
		{
			return &asRows[uMiddle];
		}
		if (iOrder < 0)
		{
			uHigh = uMiddle;
		}
		else
		{
			uLow = uMiddle + 1;
		}
	}
	return nullptr;
}

bool InRange(const VersionRange &sRange, uint32_t ui32Version)
{
	return sRange.ui32First != 0 && ui32Version >= sRange.ui32First && ui32Version <= sRange.ui32Last;
}

/* The keyword's code when the word is a keyword for the compile, else 0. */
uint32_t KeywordCode(const KeywordRow &sRow, uint32_t eLanguage, uint32_t ui32Version, GLSLExtensionSets *psSets)
{
	const bool bES = eLanguage == GLSL_LANGUAGE_ES;
	if (InRange(bES ? sRow.sES : sRow.sDesktop, ui32Version))
	{
		return sRow.eCode;
	}
	const uint32_t *pui32Extensions = bES ? sRow.aui32ESExtensions : sRow.aui32DesktopExtensions;
	for (uint32_t i = 0; i < 2; i++)
	{
		if (pui32Extensions[i] != NO_EXT && TestAndMarkExtension(pui32Extensions[i], psSets))
		{
			return sRow.eCode;
		}
	}
	return 0;
}

/* "packed" and "row_major" name layouts inside a layout qualifier. */
bool IsLayoutWord(const GLSLToken *psTokens, uint32_t ui32Count, uint32_t ui32Index)
{
	if (ui32Index + 1 < ui32Count && psTokens[ui32Index + 1].eKind == GLSL_TOKEN_SEMICOLON)
	{
		return false;
	}
	for (uint32_t i = ui32Index; i-- > 0;)
	{
		if (psTokens[i].eKind == GLSL_TOKEN_SEMICOLON)
		{
			return false;
		}
		if (psTokens[i].eKind == GLSL_TOKEN_LAYOUT)
		{
			return true;
		}
	}
	return false;
}

} /* namespace */

bool ClassifyKeywords(GLSLCompilerPrivateState *psPrivate, GLSLToken *psTokens, uint32_t ui32TokenCount)
{
	const uint32_t eLanguage = psPrivate->psCompilerContext->eLanguage;
	const uint32_t ui32Version = psPrivate->ui32Version;
	GLSLExtensionSets *psSets = &psPrivate->sExtensionState.sSets;
	bool bResult = true;

	for (uint32_t i = 0; i < ui32TokenCount; i++)
	{
		GLSLToken *psToken = &psTokens[i];
		if (psToken->eKind != GLSL_TOKEN_IDENTIFIER || psToken->pszText == nullptr)
		{
			continue;
		}
		if (const KeywordRow *psKeyword = FindRow(kKeywords, psToken->pszText))
		{
			const uint32_t eCode = KeywordCode(*psKeyword, eLanguage, ui32Version, psSets);
			if (eCode != 0)
			{
				psToken->eKind = eCode;
				continue;
			}
		}
		const ReservedRow *psReserved = FindRow(kReservedWords, psToken->pszText);
		if (psReserved == nullptr || !InRange(eLanguage == GLSL_LANGUAGE_ES ? psReserved->sES : psReserved->sDesktop, ui32Version))
		{
			continue;
		}
		if (eLanguage == GLSL_LANGUAGE_DESKTOP && ui32Version >= 140 &&
		    (strcmp(psToken->pszText, "packed") == 0 || strcmp(psToken->pszText, "row_major") == 0) &&
		    IsLayoutWord(psTokens, ui32TokenCount, i))
		{
			continue;
		}
		ReportErrorNoLocation(CompileMessageList(psPrivate), "%d:%d:%d reserved keyword '%s'.\n", psToken->ui32String,
		                      psToken->ui32Line, psToken->ui32Column, psToken->pszText);
		bResult = false;
	}
	return bResult;
}
