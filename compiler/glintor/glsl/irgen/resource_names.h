/*
 * Small services the translator, the GLSL passes and the program-information
 * gathering share: the resource name of a symbol and the compile's table of
 * per-variable records filed under it, the ZUL:: intrinsic behind a built-in
 * variable, the scope that builds code into an entry block's prologue in
 * order of precedence, and the feature bits of built-in calls with side
 * effects.
 */
#ifndef GLINTOR_GLSL_IRGEN_RESOURCE_NAMES_H
#define GLINTOR_GLSL_IRGEN_RESOURCE_NAMES_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <llvm/ADT/StringRef.h>
#include <llvm/IR/BasicBlock.h>

#include "api/startup_tables.h"

struct GLSLCompilerPrivateState;
struct GLSLProgramInfo;
struct GLSLSymbolTable;
struct TranslationOptions;
class PrecisionIRBuilder;

/* The record the declaration Parts keep per resource variable; they add
 * their members here. */
struct GLSLResourceRecord
{
	uint32_t symbolId = 0;
};

/* Records of one compile by resource name. Names beginning with "v" or "b"
 * live in the first map, every other name in the second. */
class GLSLResourceTable
{
  public:
	using RecordMap = std::map<std::string, std::unique_ptr<GLSLResourceRecord>>;

	GLSLResourceTable(GLSLCompilerPrivateState *state, GLSLSymbolTable *symbolTable, GLSLProgramInfo *programInfo,
	                  uint32_t shaderKind);
	virtual ~GLSLResourceTable() = default;

	GLSLCompilerPrivateState *privateState;
	GLSLSymbolTable *symbolTable;
	GLSLProgramInfo *programInfo;
	uint32_t shaderKind;
	const GLSLBuiltinIntrinsicMap *builtinIntrinsics; /* of the shader kind; null outside the six */
	RecordMap firstMap;
	RecordMap secondMap;
};

/* "b" for a block (it wins), "s" for a sampler container, "v" otherwise,
 * then the id as eight lower-case hexadecimal digits. */
std::string MakeResourceName(uint32_t id, bool block, bool sampler);
/* "_I9" and the variable's resource name. */
std::string MakeInternalVariableName(uint32_t id);
std::string MakeInternalName(llvm::StringRef resourceName);

/* The record filed under the name, or null when none is. */
GLSLResourceRecord *FindResourceRecord(const GLSLResourceTable &table, llvm::StringRef name);
GLSLResourceRecord *FindResourceRecord(const GLSLResourceTable &table, const char *name, size_t length);

struct GLSLBuiltinIntrinsicLookup
{
	bool found = false;
	uint32_t kind = GLSL_BUILTIN_INTRINSIC_NONE;
	uint8_t flags = 0;
};

/* With id 0 and a symbol named "gl_...", the symbol's built-in id is looked
 * up by name and stored in `id` first. */
GLSLBuiltinIntrinsicLookup GetBuiltinIntrinsicKind(const GLSLResourceTable &table, uint32_t &id, uint32_t symbolId);

/* Puts the builder's insertion point into the prologue of the current (or
 * the entry) function's entry block, after every prologue instruction of
 * lower or equal precedence; leaving the scope restores the point. */
class PrologueInsertScope
{
  public:
	PrologueInsertScope(PrecisionIRBuilder &builder, bool inCurrentFunction, uint32_t precedence);
	~PrologueInsertScope();
	PrologueInsertScope(const PrologueInsertScope &) = delete;
	PrologueInsertScope &operator=(const PrologueInsertScope &) = delete;

  private:
	PrecisionIRBuilder &builder;
	llvm::BasicBlock *savedBlock;
	llvm::BasicBlock::iterator savedPoint;
};

/* ORs into the feature flags what a call of the built-in function needs. */
void MarkBuiltinUsage(TranslationOptions &options, uint32_t builtinFunctionId);

#endif /* GLINTOR_GLSL_IRGEN_RESOURCE_NAMES_H */
