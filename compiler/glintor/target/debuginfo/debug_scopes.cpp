/*
 * Scope, subprogram and variable entries from a module's debug metadata.
 * Every entry is entered in the node map before the nodes it refers to are
 * followed, so that metadata that leads back to a node (a member function
 * of its own class, or an unverified cycle) ends at the entry in progress.
 */
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "target/debuginfo/debug_builder.h"

using namespace llvm;

namespace
{

// The file operand is read raw; a null or non-scope node gives null, which ReadDebugFile treats as
// no file and leaves the strings alone.
const Metadata *FileOfScope(const Metadata *scope)
{
	const auto *node = dyn_cast_or_null<DIScope>(scope);
	return node == nullptr ? nullptr : node->getRawFile();
}

/* The enclosing scope of a scope that is neither a type, a subprogram, a
 * namespace nor a file. */
const Metadata *EnclosingScope(const MDNode *scope)
{
	if (const auto *block = dyn_cast<DILexicalBlockBase>(scope))
	{
		return block->getRawScope();
	}
	if (const auto *unitModule = dyn_cast<DIModule>(scope))
	{
		return unitModule->getRawScope();
	}
	if (const auto *common = dyn_cast<DICommonBlock>(scope))
	{
		return common->getRawScope();
	}
	return nullptr;
}

} // namespace

// Looks the node up first, then hands types and subprograms to their own builders and builds the
// other scopes here. The parent is built by recursion before Place links the entry, so asking for
// an inner scope brings in the chain around it. Null means the node is missing or no scope.
DebugEntry *UniflexDebugBuilder::GetOrCreateScope(const Metadata *node)
{
	const auto *scope = dyn_cast_or_null<DIScope>(node);
	if (scope == nullptr)
	{
		return nullptr;
	}
	auto found = nodes.find(scope);
	if (found != nodes.end())
	{
		return found->second;
	}
	// Types and subprograms are scopes too in LLVM, so they must be sorted out before the
	// fall-through at the end, which would turn them into lexical blocks.
	if (isa<DIType>(scope))
	{
		return GetOrCreateType(scope);
	}
	if (isa<DISubprogram>(scope))
	{
		return GetOrCreateSubprogram(scope);
	}
	if (const auto *space = dyn_cast<DINamespace>(scope))
	{
		auto *entry = Create<DebugNamespace>();
		nodes[scope] = entry;
		entry->name = space->getName().empty() ? "(anonymous namespace)" : space->getName().str();
		ReadDebugFile(space->getRawFile(), entry->fileName, entry->directory);
		Place(entry, GetOrCreateScope(space->getRawScope()));
		return entry;
	}
	if (const auto *file = dyn_cast<DIFile>(scope))
	{
		auto *entry = Create<DebugFile>();
		nodes[scope] = entry;
		ReadDebugFile(file, entry->fileName, entry->directory);
		Place(entry, nullptr);
		return entry;
	}
	auto *entry = Create<DebugLexicalBlock>();
	nodes[scope] = entry;
	ReadDebugFile(scope->getRawFile(), entry->fileName, entry->directory);
	// A DILexicalBlockFile is also a block but carries no line, so the line is set for a
	// DILexicalBlock alone.
	if (const auto *block = dyn_cast<DILexicalBlock>(scope))
	{
		entry->line = block->getLine();
	}
	Place(entry, GetOrCreateScope(EnclosingScope(scope)));
	return entry;
}

DebugSubprogram *UniflexDebugBuilder::GetOrCreateSubprogram(const Metadata *node)
{
	const auto *program = dyn_cast_or_null<DISubprogram>(node);
	if (program == nullptr)
	{
		return nullptr;
	}
	auto found = nodes.find(program);
	if (found != nodes.end())
	{
		return found->second->kind == DEBUG_ENTRY_SUBPROGRAM ? static_cast<DebugSubprogram *>(found->second) : nullptr;
	}
	auto *entry = Create<DebugSubprogram>();
	nodes[program] = entry;
	if (program->getRawDeclaration() != nullptr)
	{
		entry->declaration = GetOrCreateSubprogram(program->getRawDeclaration());
	}
	Place(entry, GetOrCreateScope(program->getRawScope()));
	StringRef linkageName = program->getLinkageName();
	// A leading \1 byte tells LLVM to emit the name without further mangling; it is no part of the
	// symbol, so \1foo is recorded as foo.
	if (linkageName.startswith("\1"))
	{
		linkageName = linkageName.drop_front();
	}
	entry->linkageName = linkageName.str();
	entry->name = program->getName().str();
	ReadDebugFile(program->getRawFile(), entry->fileName, entry->directory);
	entry->line = program->getLine();
	entry->prototyped = (program->getFlags() & DINode::FlagPrototyped) != 0;

	// Without a type node the entry ends here: the return type, the definition and static flags
	// and the functions map are left untouched.
	const Metadata *type = program->getRawType();
	if (type == nullptr)
	{
		return entry;
	}
	const auto *subroutine = dyn_cast<DISubroutineType>(type);
	const auto *list = subroutine == nullptr ? nullptr : dyn_cast_or_null<MDTuple>(subroutine->getRawTypeArray());
	// Operand 0 of the type list is the return type, and a null one reads as void. Without a
	// usable list the subroutine type's own entry becomes the return type.
	const bool listed =
		list != nullptr && subroutine->getTag() == dwarf::DW_TAG_subroutine_type && list->getNumOperands() != 0;
	entry->returnType = GetOrCreateType(listed ? list->getOperand(0).get() : type);
	entry->definition = (program->getSPFlags() & DISubprogram::SPFlagDefinition) != 0;
	if (!entry->definition && list != nullptr)
	{
		for (unsigned index = 1; index < list->getNumOperands(); ++index)
		{
			auto *argument = Create<DebugArgument>();
			argument->tag = dwarf::DW_TAG_formal_parameter;
			argument->specified = 1;
			argument->type = GetOrCreateType(list->getOperand(index).get());
			Place(argument, entry);
		}
	}
	entry->notStatic = (program->getSPFlags() & DISubprogram::SPFlagLocalToUnit) == 0;
	// Links the module's functions back to this node. The scan runs once per subprogram, since
	// later requests end at the map lookup above.
	if (module != nullptr)
	{
		for (const Function &function : *module)
		{
			if (function.getSubprogram() == program)
			{
				functions[&function] = program;
			}
		}
	}
	return entry;
}

::DebugVariable *UniflexDebugBuilder::GetOrCreateVariable(const Metadata *node)
{
	const auto *variable = dyn_cast_or_null<DIVariable>(node);
	if (variable == nullptr)
	{
		return nullptr;
	}
	auto found = nodes.find(variable);
	if (found != nodes.end())
	{
		return found->second->kind == DEBUG_ENTRY_VARIABLE ? static_cast<::DebugVariable *>(found->second) : nullptr;
	}
	auto *entry = Create<::DebugVariable>();
	nodes[variable] = entry;
	entry->name = variable->getName().str();
	entry->line = variable->getLine();
	entry->tag = variable->getTag();
	// LLVM numbers parameters from 1 and uses 0 for ordinary locals, so a nonzero argument number
	// makes this a formal parameter.
	if (const auto *local = dyn_cast<DILocalVariable>(variable); local != nullptr && local->getArg() != 0)
	{
		entry->tag = dwarf::DW_TAG_formal_parameter;
	}
	entry->type = NormalizeOpenCLType(GetOrCreateType(variable->getRawType()));
	// Building the scope may come back to this variable, for instance through the element list of
	// its class; the early map entry ends that.
	DebugEntry *scope = GetOrCreateScope(variable->getRawScope());
	if (scope != nullptr)
	{
		// The file comes from the scope, not from the variable's own file operand; without a scope
		// the compile unit supplies it.
		ReadDebugFile(FileOfScope(variable->getRawScope()), entry->fileName, entry->directory);
	}
	else if (DebugCompileUnit *unit = CurrentCompileUnit())
	{
		entry->fileName = unit->fileName;
		entry->directory = unit->directory;
	}
	Place(entry, scope);
	return entry;
}
