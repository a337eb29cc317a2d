/*
 * Process-wide maps about built-in variables that the library's start-up
 * fills once and every compile only reads afterwards: the built-in variable
 * ids by name, and per shader stage the ZUL:: intrinsic that implements each
 * built-in variable. Until the start-up registers its rows the maps are
 * empty and every lookup finds nothing.
 */
#ifndef GLINTOR_API_STARTUP_TABLES_H
#define GLINTOR_API_STARTUP_TABLES_H

#include <cstdint>
#include <map>
#include <string>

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

#endif /* GLINTOR_API_STARTUP_TABLES_H */
