/*
 * Process-wide tables that the library's start-up builds once, when the
 * library is loaded, and every compile only reads afterwards: the built-in
 * variable names by id and ids by name, how each built-in variable is
 * declared when the translator needs it, and per shader stage the ZUL::
 * intrinsic that implements each built-in variable. The start-up also
 * builds the tables other folders own (the built-in lowering registry, the
 * sampler suffix map, the legacy pass registrations) through their own
 * one-time builders, so that no export pays for them.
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

/* The seven per-stage maps: tessellation evaluation has a second form, in
 * which its primitive id and core id come from the emulation's registers. */
enum GLSLBuiltinIntrinsicMapIndex : uint32_t
{
	GLSL_INTRINSIC_MAP_COMPUTE,
	GLSL_INTRINSIC_MAP_FRAGMENT,
	GLSL_INTRINSIC_MAP_GEOMETRY,
	GLSL_INTRINSIC_MAP_TESS_EVALUATION,
	GLSL_INTRINSIC_MAP_TESS_EVALUATION_SECOND,
	GLSL_INTRINSIC_MAP_TESS_CONTROL,
	GLSL_INTRINSIC_MAP_VERTEX,
	GLSL_INTRINSIC_MAP_COUNT
};
GLSLBuiltinIntrinsicMap &BuiltinIntrinsicMap(GLSLBuiltinIntrinsicMapIndex eIndex);

/* Shader kind to its intrinsic map. */
using GLSLStageIntrinsicMaps = std::map<uint32_t, GLSLBuiltinIntrinsicMap *>;
/* The map the translator uses, and the one whose tessellation evaluation
 * takes the second form. */
GLSLStageIntrinsicMaps &StageIntrinsicMaps();
GLSLStageIntrinsicMaps &SecondStageIntrinsicMaps();

/* The translator's map of the shader kind; null for a kind outside the six
 * stages. */
GLSLBuiltinIntrinsicMap *StageBuiltinIntrinsicMap(uint32_t eShaderKind);

/* "gl_..." names to built-in variable ids, for the built-ins the front end
 * declares without an id of their own (gl_Layer, gl_ViewportIndex) and the
 * emulated tessellation's registers. */
std::map<std::string, uint32_t> &BuiltinVariableIdsByName();
/* Built-in variable ids to the names the translator declares them by. */
std::map<uint32_t, std::string> &BuiltinVariableNamesById();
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

/* Fills the two maps the translator's DeclareBuiltinVariable reads; their
 * rows live beside it. */
void BuildBuiltinVariableTables(std::map<uint32_t, std::string> &sNames, GLSLBuiltinDeclarationMap &sRows);

/* The start-up itself: runs once, at load, before any export can be called;
 * a second call does nothing. */
void BuildFrontLibraryStartupTables();

#endif /* GLINTOR_API_STARTUP_TABLES_H */
