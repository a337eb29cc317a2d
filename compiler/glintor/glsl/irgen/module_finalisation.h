/*
 * Module finalisation: the last step of a translation. It forces inlining
 * of the functions that compute odd-sized interface values, completes the
 * sampler descriptors for texture-state specialisation, writes the GLSL
 * module metadata the passes and the writer read, puts the interface
 * globals into the order the writer allocates them in, and clears the
 * translation-time prologue marks. FinaliseModule (translation_steps.h) is
 * the whole step.
 */
#ifndef GLINTOR_GLSL_IRGEN_MODULE_FINALISATION_H
#define GLINTOR_GLSL_IRGEN_MODULE_FINALISATION_H

#include <cstdint>

#include <llvm/ADT/SmallPtrSet.h>

namespace llvm
{
class Function;
class GlobalVariable;
class Value;
} // namespace llvm

class GLSLResourceTable;

extern const char *const GLSL_SHADER_TYPE_METADATA;     /* "glsl.shader_type" */
extern const char *const GLSL_LANGUAGE_METADATA;        /* "glsl.language" */
extern const char *const GLSL_TEXTURE_OFFSETS_METADATA; /* "glsl.TextureOffsets" */
extern const char *const GLSL_WORK_GROUP_SIZE_METADATA; /* "GLSL.API.work_group_size" */

/* Adds alwaysinline to every function (not noinline) whose call helps
 * compute a value stored through the value. */
void MarkInterfaceProducersInline(llvm::Value *value, llvm::SmallPtrSetImpl<llvm::Value *> &visited);

/* Removes the translation-time prologue marks from the start of the entry
 * block: allocas are passed over, the walk stops at the first unmarked
 * instruction. */
void ClearEntryPrologueMarks(llvm::Function *entry);

/* What the layout order reads of one global. A global without a record has
 * no flags, symbol or location. */
struct GlobalLayoutFacts
{
	uint32_t position = 0; /* among the ordered globals, from 0 */
	uint32_t flags = 0;    /* the record's GLSL_RESOURCE_FLAG_* bits */
	bool hasSymbol = false;
	uint32_t builtinId = 0; /* 0 for a user variable */
	bool hasLocation = false;
	int32_t location = 0;
	uint32_t storage = 0;
	uint32_t typeSpecifier = 0;
	uint32_t arrayDimensions = 0;
	unsigned addressSpace = 0;
};

GlobalLayoutFacts GetGlobalLayoutFacts(const GLSLResourceTable &table, const llvm::GlobalVariable &global,
                                       uint32_t position);

/* The layout order: a strict weak ordering of the facts, so a sort is
 * defined whatever the input. */
bool CompareGlobalLayoutFacts(const GlobalLayoutFacts &a, const GlobalLayoutFacts &b);

/* True when a goes before b. */
bool CompareGlobalsForLayout(const GLSLResourceTable &table, const llvm::GlobalVariable &a, uint32_t positionA,
                             const llvm::GlobalVariable &b, uint32_t positionB);

#endif /* GLINTOR_GLSL_IRGEN_MODULE_FINALISATION_H */
