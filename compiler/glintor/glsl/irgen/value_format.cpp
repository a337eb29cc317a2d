/*
 * Picks the storage code of a value: desktop GLSL, the force-high setting and unreduced precision
 * give the full-precision codes, and only an auxiliary value left after that looks at bInteger.
 */
#include "value_format.h"

#include "../../api/compiler_private_state.h"

uint16_t GetValueFormatCode(const GLSLCompilerPrivateState *psPrivate, uint32_t ePrecision, bool bAuxiliaryBit,
                            bool bInteger)
{
	const bool bReduced = ePrecision == GLSL_PRECISION_LOW || ePrecision == GLSL_PRECISION_MEDIUM;
	const bool bDesktop = psPrivate->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP;
	if (bDesktop || psPrivate->ui8ForceHighPrecision || !bReduced)
	{
		return bAuxiliaryBit ? 65 : 17;
	}
	if (!bAuxiliaryBit)
	{
		return 18;
	}
	return bInteger ? 65 : 66;
}
