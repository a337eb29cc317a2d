/*
 * The writer's debug-information entries: a tree that mirrors a module's
 * debug metadata with what the back end needs beside it (small integer ids,
 * register-layout sizes of types, the Uniflex operands of variables). The
 * builder (debug_builder.h) owns every entry; children and parent links do
 * not own.
 */
#ifndef GLINTOR_TARGET_DEBUGINFO_DEBUG_ENTRIES_H
#define GLINTOR_TARGET_DEBUGINFO_DEBUG_ENTRIES_H

#include <cstdint>
#include <string>
#include <vector>

struct _UNIFLEX_DIE;
struct UniflexRegisterDesc;
class UniflexInstructionList;

enum DebugEntryKind : uint32_t
{
	DEBUG_ENTRY_COMPILE_UNIT = 1,
	DEBUG_ENTRY_VARIABLE = 2,
	DEBUG_ENTRY_TYPE = 3,
	DEBUG_ENTRY_SUBRANGE = 4,
	DEBUG_ENTRY_ENUMERATOR = 5,
	DEBUG_ENTRY_ARGUMENT = 6,
	DEBUG_ENTRY_SUBPROGRAM = 7,
	DEBUG_ENTRY_NAMESPACE = 8,
	DEBUG_ENTRY_FILE = 9,
	DEBUG_ENTRY_LEXICAL_BLOCK = 10,
	DEBUG_ENTRY_OPERAND = 11,
	DEBUG_ENTRY_KERNEL = 12,
};

/* The class of a type entry. */
enum TypeForm : uint32_t
{
	TYPE_FORM_PLAIN = 1,   /* base, structure, class, union, unspecified */
	TYPE_FORM_DERIVED = 2, /* pointer, typedef, member, qualifiers, array, enumeration */
	TYPE_FORM_SUBROUTINE = 3,
};

/* A derived type's address class when the address space is not known. */
constexpr uint32_t DEBUG_ADDRESS_CLASS_UNKNOWN = 7;

struct DebugEntry
{
	std::vector<DebugEntry *> children; /* an entry may appear more than once */
	DebugEntry *parent = nullptr;       /* null for compile units */
	uint32_t kind;
	std::string dumpText;                   /* cached by DumpTree */
	std::string dumpIndentation;            /* the indentation the cached text was made for */
	_UNIFLEX_DIE *exportedRecord = nullptr; /* only during one kernel's export */

	explicit DebugEntry(uint32_t entryKind) : kind(entryKind) {}
	DebugEntry(const DebugEntry &) = default;
	virtual ~DebugEntry() = default;
	/* The entry's one-line description (debug_dump.cpp). */
	virtual std::string Dump();
};

struct DebugCompileUnit : DebugEntry
{
	std::string fileName;
	std::string directory;
	std::string producer;
	uint32_t language = 0; /* the DWARF language code */

	DebugCompileUnit() : DebugEntry(DEBUG_ENTRY_COMPILE_UNIT) {}
	std::string Dump() override;
};

struct DebugOperand;

struct DebugVariable : DebugEntry
{
	std::string name;
	std::string fileName;
	std::string directory;
	uint8_t external = 0;
	uint8_t declared = 0;
	uint32_t line = 0;
	uint32_t tag = 0; /* variable or formal parameter */
	DebugEntry *type = nullptr;
	std::vector<DebugOperand *> operands; /* where the kernel being exported holds it */

	DebugVariable() : DebugEntry(DEBUG_ENTRY_VARIABLE) {}
	std::string Dump() override;
};

/* Sizes and offsets are in bits. */
struct DebugType : DebugEntry
{
	uint32_t typeForm = TYPE_FORM_PLAIN;
	std::string name;
	uint32_t tag = 0;
	uint32_t encoding = 0;
	uint32_t size = 0;         /* what the records give as the byte size */
	uint32_t declaredSize = 0; /* the LLVM size */
	uint32_t memorySize = 0;
	uint32_t registerSize = 0; /* a multiple of 32, but for zero-sized base types */
	uint32_t bitfieldSize = 0;
	uint32_t bitfieldOffset = 0;
	uint32_t memberOffset = 0;
	uint32_t memberOffsetInMemory = 0;
	uint32_t memberOffsetInRegisters = 0;
	uint8_t forwardDeclaration = 0;
	std::string fileName;
	std::string directory;
	uint32_t line = 0;

	DebugType() : DebugEntry(DEBUG_ENTRY_TYPE) {}
	std::string Dump() override;
};

struct DebugDerivedType : DebugType
{
	DebugEntry *derivedFrom = nullptr;
	uint32_t addressClass = DEBUG_ADDRESS_CLASS_UNKNOWN; /* the LLVM address space of a pointer */
	const UniflexRegisterDesc *baseOperand = nullptr;    /* the memory object a pointer addresses */
	uint32_t memoryObjectIndex = 0;
	uint32_t registerCount = 1;

	DebugDerivedType() { typeForm = TYPE_FORM_DERIVED; }
	std::string Dump() override;
};

struct DebugSubroutineType : DebugType
{
	DebugEntry *returnType = nullptr;
	uint8_t explicitFlag = 0;
	uint8_t prototyped = 0;

	DebugSubroutineType() { typeForm = TYPE_FORM_SUBROUTINE; }
	std::string Dump() override;
};

struct DebugSubrange : DebugEntry
{
	DebugEntry *indexType = nullptr;
	int32_t lowerBound = 0;
	int32_t upperBound = 0;

	DebugSubrange() : DebugEntry(DEBUG_ENTRY_SUBRANGE) {}
	std::string Dump() override;
};

struct DebugEnumerator : DebugEntry
{
	std::string name;
	uint64_t value = 0;

	DebugEnumerator() : DebugEntry(DEBUG_ENTRY_ENUMERATOR) {}
	std::string Dump() override;
};

struct DebugArgument : DebugEntry
{
	uint8_t specified = 0; /* 1 for a typed parameter, 0 for unspecified parameters */
	DebugEntry *type = nullptr;
	uint32_t tag = 0;

	DebugArgument() : DebugEntry(DEBUG_ENTRY_ARGUMENT) {}
	std::string Dump() override;
};

struct DebugSubprogram : DebugEntry
{
	std::vector<DebugSubprogram *> inlinedInstances;
	const UniflexInstructionList *instructions = nullptr; /* set when the function is translated */
	DebugSubprogram *declaration = nullptr;
	DebugSubprogram *origin = nullptr; /* the abstract subprogram of an inlined instance */
	DebugEntry *returnType = nullptr;
	std::string linkageName;
	std::string name;
	std::string fileName;
	std::string directory;
	uint32_t label = 0; /* the Uniflex label of the entry, 0 until known */
	uint32_t line = 0;
	uint8_t prototyped = 0;
	uint8_t definition = 0;
	uint8_t notStatic = 0;
	uint8_t explicitFlag = 0;
	uint8_t inlined = 0;

	DebugSubprogram() : DebugEntry(DEBUG_ENTRY_SUBPROGRAM) {}
	std::string Dump() override;
};

struct DebugNamespace : DebugEntry
{
	std::string name;
	std::string fileName;
	std::string directory;
	uint32_t line = 0;

	DebugNamespace() : DebugEntry(DEBUG_ENTRY_NAMESPACE) {}
	std::string Dump() override;
};

struct DebugFile : DebugEntry
{
	std::string fileName;
	std::string directory;

	DebugFile() : DebugEntry(DEBUG_ENTRY_FILE) {}
	std::string Dump() override;
};

struct DebugLexicalBlock : DebugEntry
{
	std::string fileName;
	std::string directory;
	uint32_t line = 0;

	DebugLexicalBlock() : DebugEntry(DEBUG_ENTRY_LEXICAL_BLOCK) {}
	std::string Dump() override;
};

struct DebugOperand : DebugEntry
{
	const UniflexRegisterDesc *registerDesc = nullptr;
	uint32_t offset = 0; /* nothing sets it */
	std::string name;    /* the LLVM value's name */

	DebugOperand() : DebugEntry(DEBUG_ENTRY_OPERAND) {}
	std::string Dump() override;
};

struct DebugKernel : DebugEntry
{
	DebugSubprogram *kernelSubprogram = nullptr;
	std::vector<DebugSubprogram *> calledSubprograms;
	std::vector<DebugVariable *> globals;

	DebugKernel() : DebugEntry(DEBUG_ENTRY_KERNEL) {}
	std::string Dump() override;
};

/* The entry and its descendants as an indented tree, each child two spaces
 * further in (debug_dump.cpp). A diagnostic: nothing in the conversion
 * calls it. */
std::string DumpTree(DebugEntry *entry, const std::string &indentation);

#endif /* GLINTOR_TARGET_DEBUGINFO_DEBUG_ENTRIES_H */
