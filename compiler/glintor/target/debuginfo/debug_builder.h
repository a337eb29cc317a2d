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
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "target/debuginfo/debug_entries.h"

namespace llvm
{
class DILocation;
class DISubprogram;
class Function;
class MDNode;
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

	/* Every entry, keyed by address, with its id. */
	const std::map<const DebugEntry *, uint32_t> &Entries() const { return ids; }

	llvm::Module *module;
	std::vector<DebugCompileUnit *> compileUnits; /* the last is the current one */
	std::map<std::string, DebugEntry *> namedTypes;
	std::map<const llvm::Type *, DebugEntry *> refinedTypes;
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

	uint32_t nextId = 1;
	std::map<const DebugEntry *, uint32_t> ids; /* owns the entries */
};

/* A zero-filled malloc'd copy of the text with its terminating zero, as
 * every string of the exported records is. */
char *DuplicateCString(const std::string &text);

#endif /* GLINTOR_TARGET_DEBUGINFO_DEBUG_BUILDER_H */
