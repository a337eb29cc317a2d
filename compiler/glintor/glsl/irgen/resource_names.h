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
#include <vector>

#include <llvm/ADT/StringRef.h>
#include <llvm/IR/BasicBlock.h>

#include "api/startup_tables.h"

struct GLSLCompilerPrivateState;
struct GLSLProgramInfo;
struct GLSLSymbolTable;
struct TranslationOptions;
class PrecisionIRBuilder;

struct GLSLProgramMemberEntry;

/* GLSLResourceRecord::flags */
#define GLSL_RESOURCE_FLAG_USED              0x01u /* used or aliased */
#define GLSL_RESOURCE_FLAG_AGGREGATE         0x02u /* a struct that is not a matrix struct */
#define GLSL_RESOURCE_FLAG_INTERNAL          0x10u
#define GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER 0x20u
#define GLSL_RESOURCE_FLAG_SUBROUTINE_CALLED 0x400u /* a subroutine uniform that is called through */

/* What the compile knows of one declared variable or member, filed under
 * its resource name (members: the parent's name, ".", the LLVM index).
 * Sizes are in 32-bit components. */
struct GLSLResourceRecord
{
	void *symbol = nullptr; /* the symbol's data record; null for none */
	uint32_t symbolId = 0;
	uint32_t flags = 0;
	uint32_t ownerId = 0; /* block link or instanced block's struct; members inherit it */
	uint16_t memberNumber = 0xFFFF;
	uint16_t memberOrdinal = 0xFFFF;
	uint16_t depth = 0;
	uint16_t offset = 0; /* inside the outermost variable */
	uint32_t elementComponents = 0;
	uint16_t components = 0;
	uint16_t totalComponents = 0;
	uint16_t vectorComponents = 0;
	uint16_t columnComponents = 0; /* padded column of a matrix, else 0 */
	uint16_t arrayLength = 0;      /* 0 when not an array or unsized */
	GLSLProgramMemberEntry *parentEntry = nullptr;
	/* Register words; the later passes fill them. */
	uint32_t registerWord0 = 0;
	uint16_t registerWord1 = 142;
	uint32_t firstRegister = 0;
	uint16_t runningMemberIndex = 0;
	uint16_t registerWord4 = 0;
	uint16_t registerWord5 = 0;
	uint32_t registerWord6 = 0;
	uint32_t componentMask = 0;
	std::map<uint16_t, GLSLResourceRecord *> references;
	std::vector<void *> extra;
	uint32_t registerClass = 31;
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

/* The part of a name before its last "."; when that ends with an array
 * mark "X", the mark and the character before it go too and *arrayMark is
 * set: v0000002a.X.0 gives v0000002a (marked), v0000002a.3 v0000002a. */
std::string StripIndexSuffix(llvm::StringRef name, bool *arrayMark = nullptr);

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
