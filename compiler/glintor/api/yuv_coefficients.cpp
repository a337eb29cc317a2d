/*
 * The matrices follow the BT.601, BT.709 and BT.2020 luma weights with
 * 10-bit quantisation (narrow range: luma 876 and chroma 896 codes of 1023,
 * luma offset 64; chroma offset 512 in both ranges), rounded to single
 * precision. They are written out rather than computed so that every host
 * gives the same bits.
 */
#include "api/yuv_coefficients.h"

#include <cstring>

// Rows in the order of the kinds, from GLSL_YUV_TO_RGB_601 = 1.
static_assert(GLSL_YUV_TO_RGB_601 == 1 && GLSL_RGB_TO_YUV_709 == 9, "one row per kind, in order");
// clang-format off
static const float kafMatrices[9][12] = {
	/* GLSL_YUV_TO_RGB_601 */ {1.16780818f, 1.16780818f, 1.16780818f, 0.0f, -0.392914534f, 2.02316523f,
	                             1.600721f, -0.815358758f, 0.0f, -0.874202192f, 0.531667829f, -1.08563077f},
	/* GLSL_YUV_TO_RGB_601_FULL */ {1.0f, 1.0f, 1.0f, 0.0f, -0.344136298f, 1.77199996f,
	                                  1.40199995f, -0.714136302f, 0.0f, -0.70168525f, 0.529653549f, -0.886866093f},
	/* GLSL_YUV_TO_RGB_709 */ {1.16780818f, 1.16780818f, 1.16780818f, 0.0f, -0.213875815f, 2.11861467f,
	                             1.79801381f, -0.534476697f, 0.0f, -0.972945094f, 0.301482677f, -1.13340223f},
	/* GLSL_YUV_TO_RGB_709_FULL */ {1.0f, 1.0f, 1.0f, 0.0f, -0.187324271f, 1.8556f,
	                                  1.57480001f, -0.46812427f, 0.0f, -0.788169682f, 0.328044623f, -0.928706944f},
	/* GLSL_YUV_TO_RGB_2020 */ {1.16780818f, 1.16780818f, 1.16780818f, 0.0f, -0.187877059f, 2.14807177f,
	                              1.68361139f, -0.652337313f, 0.0f, -0.915687919f, 0.347458512f, -1.14814508f},
	/* GLSL_YUV_TO_RGB_2020_FULL */ {1.0f, 1.0f, 1.0f, 0.0f, -0.164553121f, 1.88139999f,
	                                   1.47459996f, -0.571353137f, 0.0f, -0.738020718f, 0.368312806f, -0.941619575f},
	/* GLSL_RGB_TO_YUV_601 */ {0.256035179f, -0.147788227f, 0.437927663f, 0.502651036f, -0.290139437f,
	                             -0.366709769f, 0.0976187661f, 0.437927663f, -0.0712179095f, 0.0625610948f,
	                             0.500488758f, 0.500488758f},
	/* GLSL_RGB_TO_YUV_601_FULL */ {0.298999995f, -0.168735892f, 0.5f, 0.587000012f, -0.331264108f,
	                                  -0.418687582f, 0.114f, 0.5f, -0.0813124105f, -0.0f, 0.500488758f, 0.500488758f},
	/* GLSL_RGB_TO_YUV_709 */ {0.182050437f, -0.100348592f, 0.437927663f, 0.612429321f, -0.337579072f,
	                             -0.397772253f, 0.0618252195f, 0.437927663f, -0.0401554182f, 0.0625610948f,
	                             0.500488758f, 0.500488758f},
};
// clang-format on

float *GetYUVConversionCoefficients(float *pfMatrix, uint32_t eKind)
{
	const uint32_t ui32Row = eKind >= GLSL_YUV_TO_RGB_601 && eKind <= GLSL_RGB_TO_YUV_709 ? eKind - 1u : 0u;
	memcpy(pfMatrix, kafMatrices[ui32Row], sizeof(kafMatrices[ui32Row]));
	return pfMatrix;
}
