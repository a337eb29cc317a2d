/*
 * The debug-information builder of one module conversion: it makes, numbers
 * and owns the debug entries, and keeps the maps through which the later
 * steps find them again. It exists only when the writer is asked for debug
 * information.
 */
#ifndef GLINTOR_TARGET_DEBUGINFO_DEBUG_BUILDER_H
#define GLINTOR_TARGET_DEBUGINFO_DEBUG_BUILDER_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "target/debuginfo/debug_entries.h"

class GlintorWriter;
class PointerInfoCache;
struct ComputeKernelRecord;
struct _UNIFLEX_DIE;
struct _UNIFLEX_REGISTER;

namespace llvm
{
class CallGraph;
class DbgVariableIntrinsic;
class DICompileUnit;
class DICompositeType;
class DILocation;
class DISubprogram;
class Function;
class MDNode;
class Metadata;
class Module;
class Type;
class Value;
} // namespace llvm

class UniflexDebugBuilder
{
  public:
	explicit UniflexDebugBuilder(llvm::Module *module);
	~UniflexDebugBuilder();
	UniflexDebugBuilder(const UniflexDebugBuilder &) = delete;
	UniflexDebugBuilder &operator=(const UniflexDebugBuilder &) = delete;

	/* A new entry of the class the kind selects (for a type, the form: 2
	 * derived, 3 subroutine, anything else plain); a kind outside 2 to 12
	 * makes a compile unit. It takes the next id; the caller links it. */
	DebugEntry *CreateEntry(uint32_t kind, uint32_t typeForm = TYPE_FORM_PLAIN);
	template <typename Entry>
	Entry *Create()
	{
		return static_cast<Entry *>(CreateEntry(Entry().kind, TypeFormOf<Entry>()));
	}
	/* The entry's id, or 0 for an entry this builder did not make. */
	uint32_t GetEntryId(const DebugEntry *entry) const;
	/* A copy of a variable, type, subrange, subprogram or lexical block with
	 * the same parent but no children, no operands, no inlined instances and
	 * no export or dump state; null (and no id taken) for anything else. */
	DebugEntry *CloneEntry(const DebugEntry *entry);
	/* A copy whose subrange children are copied too. */
	DebugEntry *CloneTypeWithSubranges(const DebugEntry *entry);
	/* A copy of a type placed beside it, with copies of its subranges (a
	 * derived type) or its members (a plain one); other entries come back
	 * unchanged. */
	DebugEntry *CloneTypeShallow(DebugEntry *type);
	/* A member of tag 0x0d over the shared "unsigned int": bitSize bits
	 * ending at endBit from the start of the 224-bit pipe structure. The
	 * caller places it. */
	DebugEntry *MakeUnsignedBitfieldMember(const std::string &name, uint32_t bitSize, uint32_t endBit);
	/* Takes an entry out of the id map and destroys it. */
	void DestroyEntry(DebugEntry *entry);

	/* debug_types.cpp: type entries from LLVM debug types. Nodes come from
	 * outside (the SPIR-V road's metadata is not verified), so every node
	 * operand is checked for its kind before it is read; a node of no known
	 * type kind becomes a plain type entry. */
	DebugEntry *GetOrCreateType(const llvm::Metadata *node);
	DebugEntry *CreateCompositeType(const llvm::DICompositeType *node);
	DebugEntry *CreateDerivedCompositeType(const llvm::DICompositeType *node);
	DebugEntry *GetVoidType();
	/* "unsigned" gives "unsigned int"; any other name (the OpenCL opaque
	 * types, "sampledimage") names its own entry. */
	DebugEntry *GetNamedUnsignedType(const std::string &name);
	DebugEntry *NormalizeOpenCLType(DebugEntry *type);
	DebugEntry *RefineTypeForLLVMType(DebugEntry *type, llvm::Type *llvmType);
	DebugEntry *GetMemoryLayoutType(DebugEntry *type);
	DebugEntry *GetAddressSpaceVariant(DebugEntry *type, uint32_t memoryObjectIndex);
	void SpecializePointerPointees();

	/* debug_scopes.cpp: compile units, scopes, subprograms and variables. */
	DebugEntry *GetOrCreateScope(const llvm::Metadata *node);
	DebugSubprogram *GetOrCreateSubprogram(const llvm::Metadata *node);
	DebugVariable *GetOrCreateVariable(const llvm::Metadata *node);

	/* debug_module.cpp: the module's entries, before any function is
	 * translated: compile units with their enumerations and globals, each
	 * function's subprogram, scopes and inlined copies, the values that hold
	 * variables, one kernel entry per entry point, and the types refined by
	 * the values' LLVM types. A module without compile units gets nothing. */
	void BuildModuleEntries();
	void AddCompileUnit(const llvm::DICompileUnit *node);
	void AddGlobalVariables();
	/* Attaches a subprogram once, however many instructions name it. */
	DebugSubprogram *AttachFunctionSubprogram(const llvm::Metadata *node);
	void ScanFunction(const llvm::Function &function, DebugSubprogram *entry);
	/* The entry's copy, with its scopes and variables, for one inlined call;
	 * null for an entry that is no subprogram, block or variable. */
	DebugEntry *InstantiateInlinedScope(DebugEntry *entry, const llvm::DILocation *inlinedAt);
	/* llvm.dbg.declare and llvm.dbg.addr */
	void RecordDbgDeclare(const llvm::DbgVariableIntrinsic &call);
	void RecordDbgValue(const llvm::DbgVariableIntrinsic &call);
	void AddKernel(const llvm::Function &kernel, DebugSubprogram *entry);
	void CollectKernelGlobals(DebugKernel *kernel, const llvm::Function &function);
	/* Before a function's instructions are translated: its subprogram learns
	 * the instruction list and entry label. Null for a function without
	 * debug information. */
	DebugSubprogram *BeginFunctionDebugInfo(const llvm::Function &function, const UniflexInstructionList *instructions,
	                                        uint32_t label);
	/* The current compile unit, or null before the first. */
	DebugCompileUnit *CurrentCompileUnit() const { return compileUnits.empty() ? nullptr : compileUnits.back(); }
	/* Appends the entry to the parent's children (the current compile
	 * unit's when the parent is null) and links it back. */
	void Place(DebugEntry *entry, DebugEntry *parent);

	/* debug_export.cpp: once the function's record is complete, the
	 * records of its kernel entry, linked in id order into the record's
	 * debug-entry cell, and the scope id of every input instruction.
	 * Nothing happens for a function without debug information. */
	void ExportKernelDebugInfo(const llvm::Function &function, ComputeKernelRecord &record);

	/* Every entry, keyed by address, with its id. */
	const std::map<const DebugEntry *, uint32_t> &Entries() const { return ids; }

	llvm::Module *module;
	uint32_t apiKind = 0; /* the module's API kind, as the API information gives it */
	/* The driver's base-object and use queries and its call graph; without
	 * them declared addresses stay as given and kernels list no callees or
	 * globals. */
	PointerInfoCache *pointerInfo = nullptr;
	const llvm::CallGraph *callGraph = nullptr;
	/* The writer whose value, image, sampler, constant-data and memory-object
	 * tables say where the values of the function being exported live. */
	GlintorWriter *writer = nullptr;
	std::vector<DebugCompileUnit *> compileUnits; /* the last is the current one */
	std::map<std::string, DebugEntry *> namedTypes;
	/* Keyed by the LLVM type and the debug type it refined: one LLVM type
	 * (an i32) holds variables of many debug types. */
	std::map<std::pair<const llvm::Type *, const DebugEntry *>, DebugEntry *> refinedTypes;
	/* Per-address-class copies of pointees: local, private and constant. */
	std::map<const DebugEntry *, DebugEntry *> localPointees, privatePointees, constantPointees;
	const llvm::Function *currentFunction = nullptr;
	std::map<const DebugEntry *, std::vector<std::pair<const UniflexRegisterDesc *, DebugEntry *>>>
		constantPointerCopies;
	std::map<const DebugEntry *, std::vector<std::pair<uint32_t, DebugEntry *>>> addressSpaceVariants;
	std::map<const DebugEntry *, DebugEntry *> globalPointerCopies;
	std::map<const llvm::MDNode *, DebugEntry *> nodes;
	std::map<const llvm::Function *, const llvm::DISubprogram *> functions;
	std::vector<DebugKernel *> kernels;
	std::map<DebugVariable *, std::vector<const llvm::Value *>> variableValues;
	std::map<const llvm::Value *, std::vector<DebugVariable *>> valueVariables;
	std::vector<const llvm::Value *> valueOrder; /* the keys of valueVariables in the order met */
	std::map<const llvm::DILocation *, std::map<std::string, DebugVariable *>> inlinedVariables;
	std::map<const llvm::DILocation *, std::map<const DebugEntry *, DebugEntry *>> inlinedScopes;
	std::map<const DebugEntry *, DebugEntry *> memoryLayoutVariants;

  private:
	template <typename Entry>
	static uint32_t TypeFormOf()
	{
		if constexpr (std::is_base_of_v<DebugType, Entry>)
		{
			return Entry().typeForm;
		}
		return TYPE_FORM_PLAIN;
	}
	DebugEntry *Take(DebugEntry *entry);
	DebugEntry *NamedType(const std::string &key, const std::string &name, uint32_t tag, uint32_t encoding);
	DebugEntry *CreatePipeType(const std::string &key);
	DebugEntry *RefineDerived(DebugDerivedType *type, llvm::Type *llvmType);
	DebugEntry *PointeeForClass(DebugEntry *pointee, uint32_t addressClass);
	void RecordValue(DebugVariable *variable, const llvm::Value *value, bool holdsIt);
	bool RecordedVariable(const llvm::DbgVariableIntrinsic &call, DebugVariable *&variable);

	std::set<const DebugEntry *> attachedSubprograms;

	/* debug_export.cpp */
	void BindVariableOperands();
	const UniflexRegisterDesc *HomeRegister(const llvm::Value *value) const;
	_UNIFLEX_DIE *NewRecord(DebugEntry *entry, uint32_t tag);
	void ExportEntry(DebugEntry *entry);
	void ExportTypeCommon(DebugType *type);
	void ExportDerivedType(DebugDerivedType *type);
	void ExportSubprogram(DebugSubprogram *subprogram);
	void ExportVariable(::DebugVariable *variable);
	void AddLocation(::DebugVariable *variable, const UniflexRegisterDesc &desc);
	void AddMemoryLocation(_UNIFLEX_DIE *record, const UniflexRegisterDesc &desc, uint32_t addressSpace,
	                       uint32_t count);
	DebugEntry *VariableTypeReference(::DebugVariable *variable);
	const UniflexRegisterDesc *KeepDescriptor(const UniflexRegisterDesc *desc);
	void LinkRecords(ComputeKernelRecord &record);
	void StampScopeIds(ComputeKernelRecord &record);
	/* Copies of the writer's descriptors that outlive its function: the
	 * base operands of pointer copies. */
	std::vector<std::unique_ptr<UniflexRegisterDesc>> keptDescriptors;

	uint32_t nextId = 1;
	std::map<const DebugEntry *, uint32_t> ids; /* owns the entries */
};

/* A zero-filled malloc'd copy of the text with its terminating zero, as
 * every string of the exported records is. */
char *DuplicateCString(const std::string &text);

/* debug_types.cpp */
bool IsOpenCLImageTypeName(const std::string &name);
/* Follows typedefs and qualifiers to the first other entry; a link that is
 * missing or leads back stops at the entry that has it. */
DebugEntry *StripTypedefsAndQualifiers(DebugEntry *type);
/* The entry as a type, or null for anything else. */
DebugType *AsType(DebugEntry *entry);
DebugDerivedType *AsDerivedType(DebugEntry *entry);
/* The file name and directory of a file node; nothing for another kind. */
void ReadDebugFile(const llvm::Metadata *file, std::string &name, std::string &directory);

#endif /* GLINTOR_TARGET_DEBUGINFO_DEBUG_BUILDER_H */
