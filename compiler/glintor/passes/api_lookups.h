/*
 * Read-only questions over the API information that the writer, the
 * built-in lowering and several passes ask: entry functions, required
 * work-group sizes, the system's internal-object metadata, and a global's
 * place among the writer's resource groups.
 */
#ifndef GLINTOR_PASSES_API_LOOKUPS_H
#define GLINTOR_PASSES_API_LOOKUPS_H

#include <cstdint>

#include "passes/api_info.h"

namespace llvm
{
class CallGraph;
class Function;
class GlobalValue;
class GlobalVariable;
class Instruction;
class ModulePass;
} // namespace llvm

bool IsEntryFunction(const APIInfo &api, const llvm::Function &function);
/* Zeros when the function has no recorded size. */
void GetRequiredWorkGroupSize(const APIInfo &api, const llvm::Function &function, uint32_t &x, uint32_t &y,
                              uint32_t &z);
/* Computed in 64 bits: a recorded size cannot wrap to a small product. */
uint64_t GetRequiredWorkGroupSizeProduct(const APIInfo &api, const llvm::Function &function);
llvm::Function *FindEntryFunctionReaching(const APIInfo &api, const llvm::Instruction &instruction,
                                          const llvm::CallGraph &graph);

/* The last function in module order whose internal-object metadata carries
 * the id; fills the record's cache. */
llvm::Function *FindFunctionByMetadataId(APIInfo &api, llvm::Function &function, uint32_t id);
bool GetMetadataValueForKey(const llvm::GlobalValue &object, uint32_t key, uint32_t *value);
/* The global whose internal-object id is the key and that the function, or
 * a function it calls, uses; null when there is none. */
llvm::GlobalVariable *GetRegisteredVariable(const APIInfo &api, const llvm::Function &function, uint32_t key);
/* The first global whose built-in slot number (GetMetadataNumber) is the
 * slot and that the function, or a function it calls, uses; null when
 * there is none. */
llvm::GlobalVariable *GetBuiltinSlotVariable(const APIInfo &api, const llvm::Function &function, uint32_t slot);

/* The writer's resource groups: group id to its globals, in order. */
struct WriterResourceGroups
{
	GlobalSlotMap buffers; /* address spaces 1 and 11 */
	GlobalSlotMap storage; /* address space 10 */
};
void GetResourceGroupPosition(const WriterResourceGroups &groups, const llvm::GlobalVariable &global,
                              uint32_t &groupStart, uint32_t &position, uint32_t &groupSize);

llvm::ModulePass *CreateAPIInfoWrapperPass();

#endif /* GLINTOR_PASSES_API_LOOKUPS_H */
