/*
 * Process-wide maps about built-in variables that the library's start-up
 * fills once and every compile only reads afterwards: the built-in variable
 * ids by name, how each built-in variable is declared when the translator
 * needs it, and per shader stage the ZUL:: intrinsic that implements each
 * built-in variable. Until the start-up registers its rows the maps are
 * empty and every lookup finds nothing.
 */
#ifndef GLINTOR_API_STARTUP_TABLES_H
#define GLINTOR_API_STARTUP_TABLES_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>

/* Intrinsic kind of a built-in variable no intrinsic implements. */
constexpr uint32_t GLSL_BUILTIN_INTRINSIC_NONE = 80;

struct GLSLBuiltinIntrinsic
{
	uint32_t kind = GLSL_BUILTIN_INTRINSIC_NONE;
	uint8_t flags = 0;
};

/* Built-in variable id to the intrinsic implementing it in one stage. */
using GLSLBuiltinIntrinsicMap = std::map<uint32_t, GLSLBuiltinIntrinsic>;

/* The map of the shader kind; null for a kind outside the six stages. */
GLSLBuiltinIntrinsicMap *StageBuiltinIntrinsicMap(uint32_t eShaderKind);

/* "gl_..." names to built-in variable ids. */
std::map<std::string, uint32_t> &BuiltinVariableIdsByName();
/* The name of a built-in variable id; null for an id the map lacks. */
const char *BuiltinVariableName(uint32_t ui32BuiltinId);

/* Shader kind of a declaration row that holds in every stage. */
constexpr int32_t GLSL_BUILTIN_ROW_ANY_STAGE = -1;

/* How a built-in variable the translator needs is declared. */
struct GLSLBuiltinDeclarationRow
{
	int32_t i32TypeWord; /* negative: the caller's fallback type */
	uint32_t aui32DeclarationWords[2];
	uint32_t ui32DefaultOverride; /* taken when the caller gives none */
};

/* (built-in variable id, shader kind or GLSL_BUILTIN_ROW_ANY_STAGE) to the
 * declaration row. */
using GLSLBuiltinDeclarationMap = std::map<std::pair<uint32_t, int32_t>, GLSLBuiltinDeclarationRow>;
GLSLBuiltinDeclarationMap &BuiltinDeclarationRows();

#endif /* GLINTOR_API_STARTUP_TABLES_H */
