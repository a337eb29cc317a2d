/*
 * Storage of the start-up maps (startup_tables.h).
 */
#include "api/startup_tables.h"

#include "glsl_compiler.h"

GLSLBuiltinIntrinsicMap *StageBuiltinIntrinsicMap(uint32_t eShaderKind)
{
	static GLSLBuiltinIntrinsicMap asMaps[GLSL_SHADER_TESSELLATION_EVALUATION + 1];
	return eShaderKind <= GLSL_SHADER_TESSELLATION_EVALUATION ? &asMaps[eShaderKind] : nullptr;
}

std::map<std::string, uint32_t> &BuiltinVariableIdsByName()
{
	static std::map<std::string, uint32_t> sIds;
	return sIds;
}

const char *BuiltinVariableName(uint32_t ui32BuiltinId)
{
	for (const auto &sEntry : BuiltinVariableIdsByName())
	{
		if (sEntry.second == ui32BuiltinId)
		{
			return sEntry.first.c_str();
		}
	}
	return nullptr;
}

GLSLBuiltinDeclarationMap &BuiltinDeclarationRows()
{
	static GLSLBuiltinDeclarationMap sRows;
	return sRows;
}
