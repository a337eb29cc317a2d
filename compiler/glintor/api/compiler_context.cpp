#include "glsl_compiler.h"

#include <cstdlib>

#include "compiler_private_state.h"
#include "../glsl/symbol_table.h"

/* Desktop versions that may be compiled, newest first, 0-terminated. */
static const uint32_t GLSLSupportedLanguageVersions[] = {430, 420, 410, 400, 330, 150, 140, 130, 120, 110, 100, 0};

uint32_t GLSLGetSupportedLanguageVersions(const uint32_t **ppui32Versions)
{
	if (ppui32Versions == nullptr)
	{
		return 0;
	}
	*ppui32Versions = GLSLSupportedLanguageVersions;
	return 1;
}

void GLSLDisplayMetrics(void)
{
}
