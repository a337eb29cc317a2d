/*
 * Lookups of built-in variables after translation: the resource record and
 * global of a built-in id, and the anchor call that keeps a global alive
 * until the stage lowering has used it.
 */
#ifndef GLINTOR_GLSL_STAGES_BUILTIN_GLOBALS_H
#define GLINTOR_GLSL_STAGES_BUILTIN_GLOBALS_H

#include <cstdint>

namespace llvm
{
class CallInst;
class GlobalVariable;
class Module;
} // namespace llvm

class GLSLResourceTable;
struct GLSLResourceRecord;
struct GLSLVariableSymbol;

/* The first record, in name order of the table's first map, whose symbol
 * has the built-in id; its symbol goes to *symbol when asked. Null when
 * none has. */
GLSLResourceRecord *LookupBuiltinRecord(const GLSLResourceTable &table, uint32_t builtinId,
                                        GLSLVariableSymbol **symbol = nullptr);

/* The module's global (internal ones included) named after the built-in's
 * record; null when the built-in or its global is missing. */
llvm::GlobalVariable *FindBuiltinGlobal(llvm::Module &module, const GLSLResourceTable &table, uint32_t builtinId);

/* The first direct call of a "ZUL::Anchor..." function among the global's
 * users, or null. */
llvm::CallInst *FindAnchorCall(llvm::GlobalVariable *global);
/* Erases that call; false when there is none. */
bool EraseAnchorCall(llvm::GlobalVariable *global);

#endif /* GLINTOR_GLSL_STAGES_BUILTIN_GLOBALS_H */
