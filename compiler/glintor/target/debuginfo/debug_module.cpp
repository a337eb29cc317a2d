/*
 * The module's debug entries, collected before any function is translated.
 *
 * An inlined call is represented by a copy of the callee's subprogram tree
 * (its blocks and variables), made once per inlining location and placed
 * under the scope that holds the call; the copy's origin is the abstract
 * subprogram, which is marked inlined. Variables inside a copy are found
 * again by their name and their abstract scope's id, so that the
 * llvm.dbg.declare and llvm.dbg.value calls that carry the inlining
 * location bind to the copy and not to the abstract variable.
 */
#include <algorithm>
#include <string>

#include <llvm/Analysis/CallGraph.h>
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/pointer_info.h"
#include "target/debuginfo/debug_builder.h"

using namespace llvm;

namespace
{

/* A call's metadata operand; the intrinsics' accessors assume well-formed
 * calls, and these come from outside. */
const Metadata *MetadataOperand(const CallBase &call, unsigned index)
{
	if (index >= call.arg_size())
	{
		return nullptr;
	}
	const auto *wrapped = dyn_cast<MetadataAsValue>(call.getArgOperand(index));
	return wrapped == nullptr ? nullptr : wrapped->getMetadata();
}

/* The one value a location operand names; several (an argument list) or
 * none give null. */
Value *LocationValue(const CallBase &call)
{
	const auto *value = dyn_cast_or_null<ValueAsMetadata>(MetadataOperand(call, 0));
	return value == nullptr ? nullptr : value->getValue();
}

/* Whether a variable call's expression leaves the value as it is. Clang
 * for the SPIR targets writes "DW_OP_constu 0, DW_OP_swap, DW_OP_xderef" on
 * every variable: it only says that the variable lives in address space 0,
 * which every variable of a kernel's own frame does, so it reads as empty.
 * Anything beyond it (a fragment, another space, arithmetic) does not. */
bool IsPlainExpression(const DIExpression &expression)
{
	ArrayRef<uint64_t> elements = expression.getElements();
	static const uint64_t addressSpaceZero[] = {dwarf::DW_OP_constu, 0, dwarf::DW_OP_swap, dwarf::DW_OP_xderef};
	// The whole list must match. The same four elements followed by a fragment are not plain, and
	// neither is a constant other than 0.
	return elements.empty() || elements.equals(addressSpaceZero);
}

// The id is that of the abstract scope, not of its copy, both when a copy is stored and when it is
// sought. Variable "count" in scope 12 gives "count12".
std::string VariableKey(const std::string &name, uint32_t scopeId)
{
	return name + std::to_string(scopeId);
}

} // namespace

// Works in phases that build on each other: units with their enumerations and globals, then the
// functions' scopes and variables, then the kernels, and at last the types, which are fitted to
// the LLVM values recorded on the way. A module without llvm.dbg.cu is left without entries.
void UniflexDebugBuilder::BuildModuleEntries()
{
	const NamedMDNode *units = module == nullptr ? nullptr : module->getNamedMetadata("llvm.dbg.cu");
	if (units == nullptr)
	{
		return;
	}
	for (const MDNode *operand : units->operands())
	{
		const auto *unit = dyn_cast_or_null<DICompileUnit>(operand);
		if (unit == nullptr)
		{
			continue;
		}
		AddCompileUnit(unit);
		if (const auto *enumerations = dyn_cast_or_null<MDTuple>(unit->getRawEnumTypes()))
		{
			for (const MDOperand &enumeration : enumerations->operands())
			{
				// Enumerations are hung under the unit directly, so they are in the tree even when
				// no variable uses them.
				DebugEntry *type = GetOrCreateType(enumeration.get());
				type->parent = CurrentCompileUnit();
				CurrentCompileUnit()->children.push_back(type);
			}
		}
		AddGlobalVariables();
	}
	if (compileUnits.empty())
	{
		return;
	}

	for (const Function &function : *module)
	{
		if (const auto *program = dyn_cast_or_null<DISubprogram>(function.getMetadata(LLVMContext::MD_dbg)))
		{
			AttachFunctionSubprogram(program);
		}
		auto mapped = functions.find(&function);
		if (mapped == functions.end())
		{
			continue;
		}
		auto entry = nodes.find(mapped->second);
		// The kind is tested before the cast, since nodes maps to entries of different kinds.
		if (entry != nodes.end() && entry->second->kind == DEBUG_ENTRY_SUBPROGRAM)
		{
			ScanFunction(function, static_cast<DebugSubprogram *>(entry->second));
		}
	}

	// A loop of its own, because a kernel can call functions that come later in the module, and
	// their subprograms must be there when AddKernel looks for them.
	for (const Function &function : *module)
	{
		auto mapped = functions.find(&function);
		if (mapped == functions.end() || !IsEntryPoint(apiKind, function))
		{
			continue;
		}
		auto entry = nodes.find(mapped->second);
		if (entry != nodes.end() && entry->second->kind == DEBUG_ENTRY_SUBPROGRAM)
		{
			AddKernel(function, static_cast<DebugSubprogram *>(entry->second));
		}
	}

	// Goes through the values in the order in which they were recorded, so the types made here do
	// not depend on the order of a table keyed by pointers.
	for (const Value *value : valueOrder)
	{
		// An undefined value says nothing useful about the variable's layout.
		if (isa<UndefValue>(value))
		{
			continue;
		}
		Type *type = value->getType();
		if (const auto *allocation = dyn_cast<AllocaInst>(value))
		{
			// The value of an alloca is an address, so the variable's type is compared with what
			// is allocated. If that is a typed pointer, its pointee is used; an opaque pointer has
			// none to give and is used itself.
			type = allocation->getAllocatedType();
			if (auto *pointer = dyn_cast<PointerType>(type); pointer != nullptr && !pointer->isOpaque())
			{
				type = pointer->getPointerElementType();
			}
		}
		for (::DebugVariable *variable : valueVariables[value])
		{
			// A variable with several values is refined once for each, starting from the type the
			// previous round gave it.
			variable->type = RefineTypeForLLVMType(variable->type, type);
		}
	}
	SpecializePointerPointees();
}

void UniflexDebugBuilder::AddCompileUnit(const DICompileUnit *node)
{
	auto found = nodes.find(node);
	DebugCompileUnit *unit = nullptr;
	// A unit that was already reached through its node is reused, so the node keeps a single
	// entry.
	if (found != nodes.end() && found->second->kind == DEBUG_ENTRY_COMPILE_UNIT)
	{
		unit = static_cast<DebugCompileUnit *>(found->second);
	}
	else
	{
		unit = Create<DebugCompileUnit>();
		ReadDebugFile(node->getRawFile(), unit->fileName, unit->directory);
		unit->language = node->getSourceLanguage();
		unit->producer = node->getProducer().str();
		nodes[node] = unit;
	}
	compileUnits.push_back(unit);
}

// Keeps both directions. From value to variables serves the type refinement and the search for a
// kernel's globals; from variable to values is what BindVariableOperands turns into registers.
// With holdsIt false the value informs the type but gives no location.
void UniflexDebugBuilder::RecordValue(::DebugVariable *variable, const Value *value, bool holdsIt)
{
	auto [slot, added] = valueVariables.try_emplace(value);
	if (added)
	{
		valueOrder.push_back(value);
	}
	slot->second.push_back(variable);
	if (holdsIt)
	{
		variableValues[variable].push_back(value);
	}
}

// Goes by the debug attachments of the module's globals, of which one global can have several. A
// variable that is already in nodes is taken as it is, and one node yields one entry.
void UniflexDebugBuilder::AddGlobalVariables()
{
	for (const GlobalVariable &global : module->globals())
	{
		SmallVector<MDNode *, 2> attachments;
		global.getMetadata(LLVMContext::MD_dbg, attachments);
		for (const MDNode *attachment : attachments)
		{
			const auto *expression = dyn_cast_or_null<DIGlobalVariableExpression>(attachment);
			const auto *variable =
				expression == nullptr ? nullptr : dyn_cast_or_null<DIGlobalVariable>(expression->getRawVariable());
			if (variable == nullptr)
			{
				continue;
			}
			::DebugVariable *entry = nullptr;
			auto found = nodes.find(variable);
			if (found != nodes.end())
			{
				if (found->second->kind != DEBUG_ENTRY_VARIABLE)
				{
					continue;
				}
				entry = static_cast<::DebugVariable *>(found->second);
			}
			else
			{
				entry = Create<::DebugVariable>();
				nodes[variable] = entry;
				entry->name = variable->getDisplayName().str();
				ReadDebugFile(variable->getRawFile(), entry->fileName, entry->directory);
				entry->tag = variable->getTag();
				entry->line = variable->getLine();
				entry->type = NormalizeOpenCLType(GetOrCreateType(variable->getRawType()));
				entry->external = !variable->isLocalToUnit();
				Place(entry, GetOrCreateScope(variable->getRawScope()));
			}
			// A global is a constant to LLVM, yet here it is the variable's storage, so it is
			// recorded as holding it, unlike the constants met in RecordDbgValue.
			RecordValue(entry, &global, true);
			/* Under the unit as well, wherever its scope put it. */
			entry->parent = CurrentCompileUnit();
			CurrentCompileUnit()->children.push_back(entry);
		}
	}
}

DebugSubprogram *UniflexDebugBuilder::AttachFunctionSubprogram(const Metadata *node)
{
	DebugSubprogram *entry = GetOrCreateSubprogram(node);
	// The set lets the rest run once for a subprogram. ScanFunction calls this for each
	// instruction inlined from it, and a second run would add it to the unit's children again.
	if (entry == nullptr || !attachedSubprograms.insert(entry).second)
	{
		return entry;
	}
	const auto *program = cast<DISubprogram>(node);
	DebugCompileUnit *unit = CurrentCompileUnit();
	if (const auto *retained = dyn_cast_or_null<MDTuple>(program->getRawRetainedNodes()))
	{
		for (const MDOperand &operand : retained->operands())
		{
			if (!isa_and_nonnull<DILocalVariable>(operand.get()))
			{
				continue;
			}
			::DebugVariable *variable = GetOrCreateVariable(operand.get());
			// Variables that landed directly under the unit are moved to the subprogram. Those
			// that found a scope of their own stay there.
			if (variable != nullptr && variable->parent == unit)
			{
				variable->parent = entry;
				entry->children.push_back(variable);
			}
		}
	}
	entry->parent = unit;
	if (unit != nullptr)
	{
		unit->children.push_back(entry);
	}
	return entry;
}

// Makes the scopes of the function, one copy for each inlining location it meets, and the links
// between variables and values. The order inside the second loop matters: the copies for an
// instruction's location are made before its variable call is read, so that the call can bind to
// them.
void UniflexDebugBuilder::ScanFunction(const Function &function, DebugSubprogram *entry)
{
	// A pass of its own, because InstantiateInlinedScope copies the children that a subprogram has
	// at that moment. A block first met after the copy was made would be missing from it.
	for (const Instruction &instruction : instructions(function))
	{
		if (const DILocation *location = instruction.getDebugLoc().get())
		{
			GetOrCreateScope(location->getRawScope());
		}
	}
	for (const Instruction &instruction : instructions(function))
	{
		const DILocation *location = instruction.getDebugLoc().get();
		const auto *inlinedAt =
			location == nullptr ? nullptr : dyn_cast_or_null<DILocation>(location->getRawInlinedAt());
		const Metadata *scope = location == nullptr ? nullptr : location->getRawScope();
		if (inlinedAt != nullptr && scope != nullptr)
		{
			if (isa<DISubprogram>(scope))
			{
				// An inlined callee may have no function left in the module that would attach its
				// subprogram.
				AttachFunctionSubprogram(scope);
			}
			if (nodes.find(inlinedAt) == nodes.end())
			{
				auto mapped = nodes.find(dyn_cast<MDNode>(scope));
				DebugEntry *abstract = mapped == nodes.end() ? nullptr : mapped->second;
				// The scope can be a block inside the callee. The whole subprogram is copied, so
				// the walk goes up to it.
				while (abstract != nullptr && abstract->kind != DEBUG_ENTRY_SUBPROGRAM)
				{
					abstract = abstract->parent;
				}
				if (abstract != nullptr)
				{
					DebugEntry *container = nullptr;
					const auto *outer = dyn_cast_or_null<DILocation>(inlinedAt->getRawInlinedAt());
					// If f is inlined into g and g into the kernel, the location of f's call has
					// g's call as its outer location, and f's copy goes under g's copy. Without an
					// outer copy it goes under the scope that holds the call, which is made if
					// need be.
					auto outerCopy = outer == nullptr ? nodes.end() : nodes.find(outer);
					auto callerScope = nodes.find(dyn_cast_or_null<MDNode>(inlinedAt->getRawScope()));
					if (outerCopy != nodes.end())
					{
						container = outerCopy->second;
					}
					else if (callerScope != nodes.end())
					{
						container = callerScope->second;
					}
					else
					{
						container = GetOrCreateScope(inlinedAt->getRawScope());
					}
					if (DebugEntry *copy = InstantiateInlinedScope(abstract, inlinedAt))
					{
						if (copy->kind == DEBUG_ENTRY_SUBPROGRAM)
						{
							// Nested copies are listed here too, on the function being scanned, so
							// ExportSubprogram reaches each of them from it.
							entry->inlinedInstances.push_back(static_cast<DebugSubprogram *>(copy));
						}
						Place(copy, container);
						// Marks the location as done: later instructions with the same inlining
						// location find it in nodes and make no second copy.
						nodes[inlinedAt] = copy;
					}
				}
			}
		}
		const auto *call = dyn_cast<DbgVariableIntrinsic>(&instruction);
		if (call == nullptr)
		{
			continue;
		}
		if (call->getIntrinsicID() == Intrinsic::dbg_value)
		{
			RecordDbgValue(*call);
		}
		else if (call->getIntrinsicID() == Intrinsic::dbg_declare || call->getIntrinsicID() == Intrinsic::dbg_addr)
		{
			RecordDbgDeclare(*call);
		}
	}
}

// Copies subprograms, blocks and variables by recursion and notes each copy under the inlining
// location, where RecordedVariable and StampScopeIds look it up by its abstract entry. Other kinds
// return null and stay with the abstract subprogram alone.
DebugEntry *UniflexDebugBuilder::InstantiateInlinedScope(DebugEntry *entry, const DILocation *inlinedAt)
{
	DebugEntry *copy = nullptr;
	switch (entry->kind)
	{
	case DEBUG_ENTRY_SUBPROGRAM:
	{
		auto *program = static_cast<DebugSubprogram *>(entry);
		auto *instance = static_cast<DebugSubprogram *>(CloneEntry(program));
		program->inlined = 1;
		// From here on the line and file of the copy are those of the call; the declaration is
		// reached through origin.
		instance->line = inlinedAt->getLine();
		instance->fileName.clear();
		if (const auto *scope = dyn_cast_or_null<DIScope>(inlinedAt->getRawScope()))
		{
			instance->fileName = scope->getFilename().str();
		}
		instance->origin = program;
		inlinedScopes[inlinedAt][entry] = instance;
		copy = instance;
		break;
	}
	case DEBUG_ENTRY_LEXICAL_BLOCK:
		copy = CloneEntry(entry);
		inlinedScopes[inlinedAt][entry] = copy;
		break;
	case DEBUG_ENTRY_VARIABLE:
	{
		auto *variable = static_cast<::DebugVariable *>(entry);
		::DebugVariable *&slot = inlinedVariables[inlinedAt][VariableKey(variable->name, GetEntryId(entry->parent))];
		// A variable that already has a copy for this location gives the same one back, so values
		// recorded for it are not split over two entries.
		if (slot == nullptr)
		{
			/* An inlined parameter is a plain variable of the copy. */
			slot = static_cast<::DebugVariable *>(CloneEntry(entry));
			slot->tag = dwarf::DW_TAG_variable;
		}
		copy = slot;
		break;
	}
	default:
		return nullptr;
	}
	for (size_t index = 0; index < entry->children.size(); ++index)
	{
		if (DebugEntry *child = InstantiateInlinedScope(entry->children[index], inlinedAt))
		{
			child->parent = copy;
			copy->children.push_back(child);
		}
	}
	return copy;
}

// Finds the variable a debug call speaks of and returns false when the call cannot be used. An
// expression that changes the value rules the call out, because the register would not hold the
// variable itself. In an inlined call the copy is preferred to the abstract variable.
bool UniflexDebugBuilder::RecordedVariable(const DbgVariableIntrinsic &call, ::DebugVariable *&variable)
{
	const Metadata *node = MetadataOperand(call, 1);
	const auto *expression = dyn_cast_or_null<DIExpression>(MetadataOperand(call, 2));
	if (node == nullptr || expression == nullptr || !IsPlainExpression(*expression))
	{
		return false;
	}
	variable = nullptr;
	std::string name;
	uint32_t scopeId = 0;
	auto found = nodes.find(dyn_cast<MDNode>(node));
	if (found != nodes.end())
	{
		if (found->second->kind == DEBUG_ENTRY_VARIABLE)
		{
			variable = static_cast<::DebugVariable *>(found->second);
			name = variable->name;
			scopeId = GetEntryId(variable->parent);
		}
	}
	else if (const auto *debugVariable = dyn_cast<DIVariable>(node))
	{
		// The variable has no entry yet, so name and scope id are read from the metadata to form
		// the same key that its copy would have.
		name = debugVariable->getName().str();
		auto scope = nodes.find(dyn_cast_or_null<MDNode>(debugVariable->getRawScope()));
		scopeId = scope == nodes.end() ? 0 : GetEntryId(scope->second);
	}
	else
	{
		return false;
	}
	const DILocation *location = call.getDebugLoc().get();
	const auto *inlinedAt = location == nullptr ? nullptr : dyn_cast_or_null<DILocation>(location->getRawInlinedAt());
	auto copies = inlinedAt == nullptr ? inlinedVariables.end() : inlinedVariables.find(inlinedAt);
	if (copies != inlinedVariables.end())
	{
		auto copy = copies->second.find(VariableKey(name, scopeId));
		if (copy != copies->second.end())
		{
			variable = copy->second;
			return true;
		}
	}
	if (variable != nullptr || !isa<DILocalVariable>(node))
	{
		return variable != nullptr;
	}
	/* A local variable that its subprogram does not retain (all of them
	 * without optimisation) is made where its first call meets it; in an
	 * inlined call it gets its copy beside the copy of its scope. */
	variable = GetOrCreateVariable(node);
	if (variable == nullptr || inlinedAt == nullptr)
	{
		return variable != nullptr;
	}
	DebugEntry *abstractScope = variable->parent;
	// This also enters the copy in inlinedVariables, so the next call for the same variable and
	// location finds it in the search above.
	DebugEntry *copy = InstantiateInlinedScope(variable, inlinedAt);
	DebugEntry *container = nullptr;
	auto scopes = inlinedScopes.find(inlinedAt);
	// The copy belongs under the copy of its own block. If that block was not copied for this
	// location, it goes directly under the inlined subprogram.
	if (scopes != inlinedScopes.end() && scopes->second.count(abstractScope) != 0)
	{
		container = scopes->second[abstractScope];
	}
	else if (auto instance = nodes.find(inlinedAt); instance != nodes.end())
	{
		container = instance->second;
	}
	Place(copy, container);
	variable = static_cast<::DebugVariable *>(copy);
	return true;
}

void UniflexDebugBuilder::RecordDbgDeclare(const DbgVariableIntrinsic &call)
{
	::DebugVariable *variable = nullptr;
	Value *address = LocationValue(call);
	if (address == nullptr || !RecordedVariable(call, variable))
	{
		return;
	}
	if (pointerInfo != nullptr)
	{
		// The address is followed back to the object it points into, usually an alloca, as that is
		// what the writer knows by register. If no object is found, the address itself is
		// recorded.
		if (Value *base = pointerInfo->GetPointerBaseObject(address))
		{
			address = base;
		}
	}
	RecordValue(variable, address, true);
}

void UniflexDebugBuilder::RecordDbgValue(const DbgVariableIntrinsic &call)
{
	::DebugVariable *variable = nullptr;
	const Value *value = LocationValue(call);
	if (value == nullptr || !RecordedVariable(call, variable))
	{
		return;
	}
	/* A constant (globals and functions count as such) is no place that
	 * holds the variable. */
	RecordValue(variable, value, !isa<Constant>(value));
}

// Lists what ExportKernelDebugInfo exports for this kernel: its globals and the functions
// reachable from it, with their globals. Without a call graph the lists stay empty.
void UniflexDebugBuilder::AddKernel(const Function &kernel, DebugSubprogram *entry)
{
	auto *record = Create<DebugKernel>();
	// Taken from the subprogram, which hangs under its compile unit; the export reads the unit
	// from here.
	record->parent = entry->parent;
	record->kernelSubprogram = entry;
	CollectKernelGlobals(record, kernel);
	if (callGraph != nullptr)
	{
		for (const Function &function : *module)
		{
			auto mapped = functions.find(&function);
			// Declarations have no body to describe, and functions without a subprogram have no
			// entry to list.
			if (function.isDeclaration() || mapped == functions.end() ||
			    !IsFunctionReachable(*callGraph, kernel, function))
			{
				continue;
			}
			auto called = nodes.find(mapped->second);
			if (called != nodes.end() && called->second->kind == DEBUG_ENTRY_SUBPROGRAM)
			{
				record->calledSubprograms.push_back(static_cast<DebugSubprogram *>(called->second));
			}
			CollectKernelGlobals(record, function);
		}
	}
	kernels.push_back(record);
}

void UniflexDebugBuilder::CollectKernelGlobals(DebugKernel *kernel, const Function &function)
{
	// Both analyses are needed to tell whether a function uses a global, so without either of them
	// no globals are listed.
	if (pointerInfo == nullptr || callGraph == nullptr)
	{
		return;
	}
	for (const Value *value : valueOrder)
	{
		const auto *global = dyn_cast<GlobalVariable>(value);
		if (global == nullptr ||
		    !pointerInfo->IsValueUsedInFunction(const_cast<GlobalVariable *>(global), function, *callGraph))
		{
			continue;
		}
		/* A global that the kernel and its callees use is listed once. */
		for (::DebugVariable *variable : valueVariables[value])
		{
			if (std::find(kernel->globals.begin(), kernel->globals.end(), variable) == kernel->globals.end())
			{
				kernel->globals.push_back(variable);
			}
		}
	}
}

// Ties a function's subprogram to the code being written for it. It must run before the kernel is
// exported, because the label becomes the entry pc there, and a label of 0 is taken as unknown.
// Only the pointer to the instruction list is kept. Null means that the function has no subprogram
// entry.
DebugSubprogram *UniflexDebugBuilder::BeginFunctionDebugInfo(const Function &function,
                                                             const UniflexInstructionList *instructions, uint32_t label)
{
	auto mapped = functions.find(&function);
	if (mapped == functions.end())
	{
		return nullptr;
	}
	auto entry = nodes.find(mapped->second);
	if (entry == nodes.end() || entry->second->kind != DEBUG_ENTRY_SUBPROGRAM)
	{
		return nullptr;
	}
	auto *program = static_cast<DebugSubprogram *>(entry->second);
	program->instructions = instructions;
	program->label = label;
	return program;
}
