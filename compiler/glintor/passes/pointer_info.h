/*
 * PointerInfoCache: facts about pointers that the writer and the memory
 * passes ask for many times over one module, each worked out once. The
 * memo entries live as long as the cache; nothing invalidates them, so the
 * owner keeps the cache no longer than the IR it describes stays put.
 *
 * The writer's names for two of these differ: its "PointerEscapes" is
 * MayPointerEscape, its "GetStructMemberDwordOffset" is
 * AddressSpaceInfo::GetElementOffsetInDwords.
 */
#ifndef GLINTOR_PASSES_POINTER_INFO_H
#define GLINTOR_PASSES_POINTER_INFO_H

#include <cstdint>
#include <map>
#include <utility>

#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallPtrSet.h>

#include "passes/address_space_info.h"
#include "passes/api_info.h"

namespace llvm
{
class CallGraph;
class Function;
class Module;
class Value;
} // namespace llvm

/* Bits of an address-space class: where a pointer may point. */
enum PointerSpaceClass : uint32_t
{
	POINTER_CLASS_GLOBAL = 1,
	POINTER_CLASS_LOCAL = 2,
	POINTER_CLASS_PRIVATE = 4,
};

extern const char *const RECURSION_NOT_ALLOWED; /* "Function recursion is not allowed in OpenCL" */
/* The static-offset access functions; a declaration of another type carries
 * a numeric suffix, so users match these as name prefixes. */
extern const char *const LOAD_WITH_OFFSET;  /* "ZUL::LoadWithOffset" */
extern const char *const STORE_WITH_OFFSET; /* "ZUL::StoreWithOffset" */

class PointerInfoCache
{
  public:
	void Init(llvm::Module &module, const APIInfo &api);
	/* Only what the base-object, address-only and escape queries read: for
	 * function passes, which would otherwise copy the entry sets for every
	 * function of the module. */
	void InitForBaseQueries(llvm::Module &module, uint32_t apiKind);

	uint32_t ClassifyPointerAddressSpaces(llvm::Value *value);
	llvm::Value *GetPointerBaseObject(llvm::Value *pointer);
	bool IsAddressOnlyObject(llvm::Value *value);
	llvm::Value *GetRootMemoryObject(llvm::Value *value);
	bool IsValueUsedInFunction(llvm::Value *global, const llvm::Function &function, const llvm::CallGraph &graph);
	bool MayPointerEscape(llvm::Value *value);
	/* Direct recursion fails the compile (compile_failure.h) and the
	 * recursive call counts nothing; mutual recursion counts each function
	 * of the cycle once. */
	uint32_t GetPrivateMemorySizeInDwords(llvm::Function *function);
	bool RequiresLargeWorkGroupSync(const llvm::Function &function, const llvm::CallGraph &graph);

	/* The erase callback of passes that rewrite pointers: a pointer about to
	 * be erased leaves the memo of base objects, so a value later made at its
	 * address cannot inherit its answer. */
	void RemoveErasedPointerFromCache(llvm::Value *value);
	/* After pointers moved to other address spaces. */
	void ClearAddressSpaceClasses() { spaceClasses.clear(); }

	uint32_t sourceKind = API_KIND_NONE;
	FunctionSet entryFunctions;
	FunctionSet enqueuedKernels;
	AddressSpaceInfo addressSpaceInfo;

  private:
	using VisitedSet = llvm::SmallPtrSet<const llvm::Value *, 16>;
	bool HasOnlyAddressUses(llvm::Value *value, llvm::Value *object, VisitedSet &visited);
	bool ParametersAreAddressOnly(llvm::Function *callee, llvm::Value *object, VisitedSet &visited);
	bool HasEscapingUse(llvm::Value *value, VisitedSet &visited);

	std::map<const llvm::Value *, uint32_t> spaceClasses;
	std::map<std::pair<const llvm::Value *, const llvm::Function *>, bool> globalUses;
	std::map<const llvm::Value *, bool> escapes;
	std::map<const llvm::Value *, llvm::Value *> baseObjects;
	std::map<const llvm::Value *, llvm::Value *> rootObjects;
	std::map<const llvm::Function *, uint32_t> privateSizes;
};

#endif /* GLINTOR_PASSES_POINTER_INFO_H */
