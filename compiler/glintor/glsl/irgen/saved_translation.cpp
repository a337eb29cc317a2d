/*
 * The saved translation in a GLSL intermediate: the translator's state and
 * the translated module, which a later compile from the same intermediate
 * restores instead of translating again. Its first word is a version, so a
 * block written by another layout is never mistaken for one.
 */
#include <cstring>

#include "api/glsl_intermediate.h"
#include "glsl/irgen/translation_steps.h"

namespace
{

constexpr uint32_t kSavedTranslationVersion = 257;

} // namespace

bool HasSavedTranslation(GLSLCompilerPrivateState *, const GLSLIntermediate *intermediate)
{
	if (intermediate == nullptr || intermediate->pui8Attached == nullptr ||
	    intermediate->ui32AttachedSize < sizeof(uint32_t))
	{
		return false;
	}
	/* The block is a byte array with no alignment promised. */
	uint32_t version = 0;
	memcpy(&version, intermediate->pui8Attached, sizeof(version));
	return version == kSavedTranslationVersion;
}
