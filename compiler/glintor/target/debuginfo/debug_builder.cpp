/*
 * Entries are numbered in the order they are made, clones included, so the
 * exported records, which the back end reads in id order, come out the same
 * in every run.
 */
#include "target/debuginfo/debug_builder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <llvm/BinaryFormat/Dwarf.h>

#include "target/writer/debug_entries.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"

UniflexDebugBuilder::UniflexDebugBuilder(llvm::Module *owner) : module(owner)
{
}

UniflexDebugBuilder::~UniflexDebugBuilder()
{
	/* The id map holds each entry once, however often children lists name
	 * it. */
	for (auto &[entry, id] : ids)
	{
		delete entry;
	}
	ids.clear();
}

namespace
{

/* Every entry comes from here, so exhausted memory ends the process the way
 * the rest of the writer's allocations do. */
template <typename Entry, typename... Arguments>
Entry *NewEntry(Arguments &&...arguments)
{
	auto *entry = new (std::nothrow) Entry(std::forward<Arguments>(arguments)...);
	if (entry == nullptr)
	{
		WriterOutOfMemory();
	}
	return entry;
}

} // namespace

DebugEntry *UniflexDebugBuilder::Take(DebugEntry *entry)
{
	ids.emplace(entry, nextId++);
	return entry;
}

DebugEntry *UniflexDebugBuilder::CreateEntry(uint32_t kind, uint32_t typeForm)
{
	switch (kind)
	{
	case DEBUG_ENTRY_VARIABLE:
		return Take(NewEntry<DebugVariable>());
	case DEBUG_ENTRY_TYPE:
		if (typeForm == TYPE_FORM_DERIVED)
		{
			return Take(NewEntry<DebugDerivedType>());
		}
		if (typeForm == TYPE_FORM_SUBROUTINE)
		{
			return Take(NewEntry<DebugSubroutineType>());
		}
		return Take(NewEntry<DebugType>());
	case DEBUG_ENTRY_SUBRANGE:
		return Take(NewEntry<DebugSubrange>());
	case DEBUG_ENTRY_ENUMERATOR:
		return Take(NewEntry<DebugEnumerator>());
	case DEBUG_ENTRY_ARGUMENT:
		return Take(NewEntry<DebugArgument>());
	case DEBUG_ENTRY_SUBPROGRAM:
		return Take(NewEntry<DebugSubprogram>());
	case DEBUG_ENTRY_NAMESPACE:
		return Take(NewEntry<DebugNamespace>());
	case DEBUG_ENTRY_FILE:
		return Take(NewEntry<DebugFile>());
	case DEBUG_ENTRY_LEXICAL_BLOCK:
		return Take(NewEntry<DebugLexicalBlock>());
	case DEBUG_ENTRY_OPERAND:
		return Take(NewEntry<DebugOperand>());
	case DEBUG_ENTRY_KERNEL:
		return Take(NewEntry<DebugKernel>());
	default:
		return Take(NewEntry<DebugCompileUnit>());
	}
}

uint32_t UniflexDebugBuilder::GetEntryId(const DebugEntry *entry) const
{
	auto found = ids.find(entry);
	return found == ids.end() ? 0 : found->second;
}

namespace
{

/* A copy keeps the source's fields and parent and starts without the state
 * that belongs to one place in the tree or one export. */
template <typename Entry>
Entry *Copy(const DebugEntry *source)
{
	auto *copy = NewEntry<Entry>(*static_cast<const Entry *>(source));
	copy->children.clear();
	copy->exportedRecord = nullptr;
	copy->dumpText.clear();
	copy->dumpIndentation.clear();
	return copy;
}

} // namespace

DebugEntry *UniflexDebugBuilder::CloneEntry(const DebugEntry *entry)
{
	if (entry == nullptr)
	{
		return nullptr;
	}
	switch (entry->kind)
	{
	case DEBUG_ENTRY_VARIABLE:
	{
		DebugVariable *copy = Copy<DebugVariable>(entry);
		copy->operands.clear();
		return Take(copy);
	}
	case DEBUG_ENTRY_TYPE:
		switch (static_cast<const DebugType *>(entry)->typeForm)
		{
		case TYPE_FORM_PLAIN:
			return Take(Copy<DebugType>(entry));
		case TYPE_FORM_DERIVED:
			return Take(Copy<DebugDerivedType>(entry));
		case TYPE_FORM_SUBROUTINE:
			return Take(Copy<DebugSubroutineType>(entry));
		default:
			return nullptr;
		}
	case DEBUG_ENTRY_SUBRANGE:
		return Take(Copy<DebugSubrange>(entry));
	case DEBUG_ENTRY_SUBPROGRAM:
	{
		DebugSubprogram *copy = Copy<DebugSubprogram>(entry);
		copy->inlinedInstances.clear();
		return Take(copy);
	}
	case DEBUG_ENTRY_LEXICAL_BLOCK:
		return Take(Copy<DebugLexicalBlock>(entry));
	default:
		return nullptr;
	}
}

DebugEntry *UniflexDebugBuilder::CloneTypeWithSubranges(const DebugEntry *entry)
{
	DebugEntry *copy = CloneEntry(entry);
	if (copy == nullptr)
	{
		return nullptr;
	}
	for (const DebugEntry *child : entry->children)
	{
		if (child->kind != DEBUG_ENTRY_SUBRANGE)
		{
			continue;
		}
		DebugEntry *subrange = CloneEntry(child);
		subrange->parent = copy;
		copy->children.push_back(subrange);
	}
	return copy;
}

DebugEntry *UniflexDebugBuilder::CloneTypeShallow(DebugEntry *type)
{
	if (type == nullptr || type->kind != DEBUG_ENTRY_TYPE)
	{
		return type;
	}
	DebugEntry *copy = CloneEntry(type);
	if (copy == nullptr)
	{
		/* A type of no known form has no copy. */
		return type;
	}
	if (copy->parent != nullptr && copy->parent->kind != DEBUG_ENTRY_TYPE)
	{
		copy->parent->children.push_back(copy);
	}
	const uint32_t form = static_cast<DebugType *>(copy)->typeForm;
	for (const DebugEntry *child : type->children)
	{
		DebugEntry *member = nullptr;
		if (form == TYPE_FORM_DERIVED && child->kind == DEBUG_ENTRY_SUBRANGE)
		{
			member = CloneTypeWithSubranges(child);
		}
		else if (form == TYPE_FORM_PLAIN && child->kind == DEBUG_ENTRY_TYPE &&
		         static_cast<const DebugType *>(child)->tag == llvm::dwarf::DW_TAG_member)
		{
			member = CloneEntry(child);
		}
		if (member != nullptr)
		{
			member->parent = copy;
			copy->children.push_back(member);
		}
	}
	return copy;
}

namespace
{

/* The pipe structure's width: its members' sizes are the whole structure,
 * their offsets count down from its top bit, as DWARF bit fields do. */
constexpr uint32_t PIPE_STRUCTURE_BITS = 224;
constexpr uint32_t WORD_BITS = 32;

} // namespace

DebugEntry *UniflexDebugBuilder::MakeUnsignedBitfieldMember(const std::string &name, uint32_t bitSize, uint32_t endBit)
{
	auto *member = Create<DebugDerivedType>();
	member->tag = llvm::dwarf::DW_TAG_member;
	member->name = name;
	member->derivedFrom = GetNamedUnsignedType("unsigned");
	member->size = PIPE_STRUCTURE_BITS;
	member->declaredSize = member->memorySize = member->registerSize = WORD_BITS;
	member->bitfieldSize = bitSize;
	member->bitfieldOffset = PIPE_STRUCTURE_BITS - endBit;
	return member;
}

DebugEntry *CreatePipeMemberDebugEntry(UniflexDebugBuilder &builder, llvm::StringRef name, int32_t bitSize,
                                       int32_t endBit)
{
	return builder.MakeUnsignedBitfieldMember(name.str(), static_cast<uint32_t>(bitSize),
	                                          static_cast<uint32_t>(endBit));
}

void UniflexDebugBuilder::DestroyEntry(DebugEntry *entry)
{
	if (ids.erase(entry) != 0)
	{
		delete entry;
	}
}

char *DuplicateCString(const std::string &text)
{
	auto *copy = AllocateZeroedOrDie<char>(text.size() + 1);
	std::memcpy(copy, text.data(), text.size());
	return copy;
}
