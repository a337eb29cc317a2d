/*
 * The export of one kernel's debug entries to the records the back end's
 * debug producer reads: each variable is bound to the Uniflex operands that
 * hold it in this kernel, the entries the kernel needs become UNIFLEX_DIE
 * records with DWARF tags and attributes, the records are linked in id
 * order into the compute-kernel record, and every input instruction is
 * stamped with the id of its debug scope.
 *
 * An entry's record is stored in it as soon as it is made, before anything
 * it refers to is exported, so that types which refer to themselves through
 * pointers and members end; an entry that already has a record in this
 * export is not exported again, so no record is made twice and lost.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

#include "compute_kernel_record.h"
#include "passes/pointer_info.h"
#include "passes/sampler_image.h"
#include "qlu.h"
#include "target/debuginfo/debug_builder.h"
#include "target/writer/debug_entries.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/kernel_record.h"

using namespace llvm;

namespace
{

/* Attributes of the system's own beside the standard DWARF ones. */
constexpr uint32_t ATTRIBUTE_MEMORY_BASE = 0x2663;           /* the memory base of a pointer, form 3 */
constexpr uint32_t ATTRIBUTE_REGISTERS_PER_ELEMENT = 0x2664; /* of a pointer's pointee, form 1 */

/* The entry pc of a kernel whose label is not known. */
constexpr uint32_t UNKNOWN_ENTRY_PC = 0xFFFFFFFFu;

/* LLVM address spaces the locations tell apart. */
constexpr uint32_t SPACE_PRIVATE = 0;
constexpr uint32_t SPACE_CONSTANT = 2;
constexpr uint32_t SPACE_LOCAL = 3;
constexpr uint32_t NO_SPACE = UINT32_MAX; /* the value is no pointer */

// Walks to the end of the list before linking, so attributes stay in the order in which they were
// added. The new attribute is zeroed, and the caller must fill the member of u that matches the
// form it passed.
UNIFLEX_DIE_ATTR *AppendAttribute(UNIFLEX_DIE *record, uint32_t code, uint32_t form)
{
	auto *attribute = AllocateZeroedOrDie<UNIFLEX_DIE_ATTR>(1);
	attribute->uAttribute = code;
	attribute->eForm = form;
	UNIFLEX_DIE_ATTR **link = &record->psAttributes;
	// The walk holds the address of a link, not a record, so the first attribute of an empty list
	// and a later one are stored by the same assignment.
	while (*link != nullptr)
	{
		link = &(*link)->psNext;
	}
	*link = attribute;
	return attribute;
}

// The text is duplicated, so the record does not depend on the string of the debug entry it came
// from.
void AddString(UNIFLEX_DIE *record, uint32_t code, const std::string &text)
{
	AppendAttribute(record, code, UNIFLEX_DIE_ATTR_FORM_STRING)->u.pszString = DuplicateCString(text);
}

// An empty string means that the entry has nothing to say, so the attribute is left out and not
// written as an empty text.
void AddStringUnlessEmpty(UNIFLEX_DIE *record, uint32_t code, const std::string &text)
{
	if (!text.empty())
	{
		AddString(record, code, text);
	}
}

// Writes the value even when it is 0. Callers for which 0 means "nothing to say" must test it
// first, as AddFlag and ExportTypeCommon do.
void AddNumber(UNIFLEX_DIE *record, uint32_t code, uint32_t value)
{
	AppendAttribute(record, code, UNIFLEX_DIE_ATTR_FORM_UDATA)->u.uValue = value;
}

// A flag is written as the number 1 or left out; a reader finds no attribute with the value 0.
void AddFlag(UNIFLEX_DIE *record, uint32_t code, bool set)
{
	if (set)
	{
		AddNumber(record, code, 1);
	}
}

// The reference is the target's id and not its record, so it can be written before the target is
// exported. This is what lets types that refer to each other be written in whatever order the walk
// meets them.
void AddReference(UNIFLEX_DIE *record, uint32_t code, uint32_t id)
{
	AppendAttribute(record, code, UNIFLEX_DIE_ATTR_FORM_REF)->u.uValue = id;
}

// The count is in units of 32 bits where AddLocation passes it. The pointer argument ends up as
// flag 1 of the attribute, which tells a register that carries an indexed pointer from one that
// holds plain data.
void AddRegister(UNIFLEX_DIE *record, uint32_t code, const UNIFLEX_REGISTER &operand, uint32_t count, bool pointer)
{
	UNIFLEX_DIE_ATTR *attribute = AppendAttribute(record, code, UNIFLEX_DIE_ATTR_FORM_REGISTER);
	attribute->uFlags = pointer ? 1 : 0;
	attribute->u.sRegister.sRegister = operand;
	attribute->u.sRegister.uCount = count;
	attribute->u.sRegister.uBufferCount = 1;
}

// Unlike AddRegister, this takes the number of components from the descriptor, not a count worked
// out from the type.
void AddRegisterRange(UNIFLEX_DIE *record, const UNIFLEX_REGISTER &operand, uint32_t components)
{
	UNIFLEX_DIE_ATTR *attribute = AppendAttribute(record, dwarf::DW_AT_location, UNIFLEX_DIE_ATTR_FORM_REGISTER_RANGE);
	attribute->u.sRegister.sRegister = operand;
	attribute->u.sRegister.uCount = components;
	attribute->u.sRegister.uBufferCount = 1;
}

// A memory location is an address operand and a base operand. Either may name a memory object or a
// register, depending on the caller.
void AddMemory(UNIFLEX_DIE *record, const UNIFLEX_REGISTER &address, const UNIFLEX_REGISTER &base, uint32_t count)
{
	UNIFLEX_DIE_ATTR *attribute = AppendAttribute(record, dwarf::DW_AT_location, UNIFLEX_DIE_ATTR_FORM_MEMORY);
	attribute->u.sIndexed.sAddress = address;
	attribute->u.sIndexed.sBase = base;
	attribute->u.sIndexed.uCount = count;
}

/* A descriptor as an attribute's operand: the input operand of its first
 * register, carrying the mask of the channels its swizzle selects. */
UNIFLEX_REGISTER OperandOf(const UniflexRegisterDesc &desc)
{
	// Works on a copy, since the descriptor belongs to the writer and is still in use there.
	UniflexRegisterDesc start = desc;
	if (!RegisterKeepsSwizzle(desc) && UFREG_SWIZ_SELECT(desc.swizzle, 0) > UFREG_SWIZ_W)
	{
		/* A constant selector in X gives the channels from X on. */
		start.swizzle = (uint16_t)(desc.swizzle & ~7u);
	}
	UNIFLEX_REGISTER operand = {};
	MakeOperandFromRegisterDesc(start, 0, operand);
	// The argument is evaluated before the assignment, so the mask is derived from the swizzle
	// that MakeOperandFromRegisterDesc left in u and then stored there as well.
	operand.u.byMask = SwizzleToWriteMask(operand.u.uSwiz);
	return operand;
}

/* The base of private (type 14) or local (type 20) memory object `tag`. */
UNIFLEX_REGISTER MemoryBaseOperand(uint32_t type, uint32_t tag)
{
	UNIFLEX_REGISTER operand = {};
	operand.eType = (UFREG_TYPE)type;
	operand.eFormat = (UF_REGFORMAT)0;
	// 15 is binary 1111, one bit for each of the four channels, so the base is not narrowed to
	// some of them.
	operand.u.byMask = 15;
	operand.uArrayTag = tag;
	return operand;
}

// Takes null and values that are no pointers, and gives NO_SPACE for both. That equals none of the
// spaces compared here, so callers can pass a descriptor's value without testing it.
uint32_t AddressSpaceOf(const Value *value)
{
	const auto *pointer = value == nullptr ? nullptr : dyn_cast<PointerType>(value->getType());
	return pointer == nullptr ? NO_SPACE : pointer->getAddressSpace();
}

/* Two descriptors that name the same register the same way. */
bool SameRegister(const UniflexRegisterDesc &a, const UniflexRegisterDesc &b)
{
	// Index registers are compared by type and number, one level deep. Two null ones are equal
	// through the first comparison; one null and one set are different.
	bool sameIndex = a.indexRegister == b.indexRegister || (a.indexRegister != nullptr && b.indexRegister != nullptr &&
	                                                        a.indexRegister->regType == b.indexRegister->regType &&
	                                                        a.indexRegister->regNumber == b.indexRegister->regNumber);
	// The LLVM value is left out on purpose of the comparison: descriptors made for different
	// values count as the same when they name one register, which is how duplicates of a location
	// are found.
	return a.regType == b.regType && a.format == b.format && a.componentCount == b.componentCount &&
	       a.regNumber == b.regNumber && a.addressClass == b.addressClass && a.swizzle == b.swizzle &&
	       a.arrayTag == b.arrayTag && sameIndex;
}

// The cast is there because AsType takes a non-const entry; the result is only read. An entry that
// AsType does not accept as a type gives false.
bool IsPointerType(const DebugEntry *entry)
{
	const DebugType *type = AsType(const_cast<DebugEntry *>(entry));
	return type != nullptr && type->typeForm == TYPE_FORM_DERIVED && type->tag == dwarf::DW_TAG_pointer_type;
}

/* The type that a variable's registers hold: typedefs and qualifiers of a
 * derived type followed. */
DebugType *StoredType(DebugEntry *type)
{
	// Base and composite types come back as they are. The result is null when the entry, or what
	// remains after stripping, is no type, and AddLocation then uses a count of 0.
	DebugType *stored = AsType(type);
	if (stored != nullptr && stored->typeForm == TYPE_FORM_DERIVED)
	{
		stored = AsType(StripTypedefsAndQualifiers(stored));
	}
	return stored;
}

/* The value stored by the first store whose address is the object. */
Value *FirstStoredValue(Value *object)
{
	// The order is that of LLVM's use list, which need not be program order. The test on the
	// pointer operand passes over stores that write the object's own address somewhere else.
	for (User *user : object->users())
	{
		if (auto *store = dyn_cast<StoreInst>(user); store != nullptr && store->getPointerOperand() == object)
		{
			return store->getValueOperand();
		}
	}
	return nullptr;
}

} // namespace

// Images and samplers are looked up in the writer's own tables, other values among its value
// registers. Null means that the value has no register in the function being written, which is
// normal for values of other functions.
const UniflexRegisterDesc *UniflexDebugBuilder::HomeRegister(const Value *value) const
{
	auto inTable = [value](const std::vector<GlintorWriter::SamplerEntry> &table) -> const UniflexRegisterDesc *
	{
		for (const GlintorWriter::SamplerEntry &entry : table)
		{
			if (entry.value == value)
			{
				return entry.desc;
			}
		}
		return nullptr;
	};
	if (IsImageValue(apiKind, value))
	{
		return inTable(writer->imageTable);
	}
	if (!IsSamplerValue(apiKind, value))
	{
		return writer->LookupValueRegister(value);
	}
	return inTable(writer->samplerTable);
}

// Runs anew for each exported kernel, because the same variable sits in other registers there. It
// must come before the export, since ExportVariable and VariableTypeReference both read the
// operands.
void UniflexDebugBuilder::BindVariableOperands()
{
	for (auto &[variable, values] : variableValues)
	{
		variable->exportedRecord = nullptr;
		variable->operands.clear();
		for (const Value *value : values)
		{
			const UniflexRegisterDesc *desc = HomeRegister(value);
			if (desc == nullptr)
			{
				// A variable whose values all end here keeps an empty operand list and is exported
				// without a location.
				continue;
			}
			auto *operand = Create<DebugOperand>();
			operand->registerDesc = desc;
			operand->name = value->getName().str();
			// The pointers are compared first and then the contents, since two values can have
			// separate descriptors for one register. Without this the variable would list the same
			// location twice.
			bool known = std::any_of(variable->operands.begin(), variable->operands.end(),
			                         [desc](DebugOperand *o)
			                         { return o->registerDesc == desc || SameRegister(*o->registerDesc, *desc); });
			if (known)
			{
				/* It took its id all the same. */
				DestroyEntry(operand);
				continue;
			}
			variable->operands.push_back(operand);
		}
	}
}

// The parent's id is read here, so an entry must be in its final place in the tree before its
// record is made. Setting exportedRecord is what the other methods test to see that an entry is
// done.
UNIFLEX_DIE *UniflexDebugBuilder::NewRecord(DebugEntry *entry, uint32_t tag)
{
	auto *record = AllocateZeroedOrDie<UNIFLEX_DIE>(1);
	record->uIndex = GetEntryId(entry);
	record->uParentIndex = GetEntryId(entry->parent);
	record->uTag = tag;
	entry->exportedRecord = record;
	return record;
}

// Binds the operands, clears what an earlier kernel left, then exports the unit, the globals, the
// called functions and the kernel, and at last links and stamps. The writer must still hold this
// function's registers. A function without a subprogram leaves the record untouched; one that has
// a subprogram but is no known kernel gets an empty list, and its instructions are still stamped.
void UniflexDebugBuilder::ExportKernelDebugInfo(const Function &function, ComputeKernelRecord &record)
{
	auto mapped = functions.find(&function);
	if (mapped == functions.end() || writer == nullptr)
	{
		return;
	}
	BindVariableOperands();
	// Set for the length of the export: VariableTypeReference tests it before it swaps a constant
	// pointer for a global one.
	currentFunction = &function;
	auto node = nodes.find(mapped->second);
	DebugEntry *program = node == nodes.end() ? nullptr : node->second;
	auto kernel =
		std::find_if(kernels.begin(), kernels.end(),
	                 [program](DebugKernel *k) { return program != nullptr && k->kernelSubprogram == program; });
	// Entries outlive one export, so marks from the previous kernel would make ExportEntry skip
	// what this kernel needs. Only the pointers are cleared; the records themselves hang on the
	// earlier kernel's record.
	for (auto &[entry, id] : ids)
	{
		const_cast<DebugEntry *>(entry)->exportedRecord = nullptr;
	}
	if (kernel != kernels.end())
	{
		DebugKernel *k = *kernel;
		DebugSubprogram *subprogram = k->kernelSubprogram;
		if (k->parent != nullptr && k->parent->kind == DEBUG_ENTRY_COMPILE_UNIT)
		{
			auto *unit = static_cast<DebugCompileUnit *>(k->parent);
			// Made here because ExportEntry makes no record for a compile unit. It comes first so
			// that the entries below find their parent already exported.
			UNIFLEX_DIE *die = NewRecord(unit, dwarf::DW_TAG_compile_unit);
			// The unit is the root of the exported tree, so it gets parent 0 whatever its entry's
			// parent is.
			die->uParentIndex = 0;
			AddString(die, dwarf::DW_AT_name, unit->fileName);
			AddStringUnlessEmpty(die, dwarf::DW_AT_comp_dir, unit->directory);
			if (!unit->producer.empty())
			{
				/* The kernel's name, which readers of the records take it for. */
				AddString(die, dwarf::DW_AT_producer, subprogram->name);
			}
			AddNumber(die, dwarf::DW_AT_language, unit->language);
		}
		for (::DebugVariable *global : k->globals)
		{
			ExportEntry(global);
		}
		for (DebugSubprogram *called : k->calledSubprograms)
		{
			ExportSubprogram(called);
		}
		// The kernel may have been exported already among the called subprograms; ExportSubprogram
		// then returns at once, and exportedRecord is set either way for the use below.
		ExportSubprogram(subprogram);
		// ExportSubprogram writes an entry pc when the label is not 0, so the record gets one from
		// there or this marker from here.
		if (subprogram->label == 0)
		{
			AddNumber(subprogram->exportedRecord, dwarf::DW_AT_entry_pc, UNKNOWN_ENTRY_PC);
		}
	}
	currentFunction = nullptr;
	LinkRecords(record);
	StampScopeIds(record);
}

// Finds the records through the table of ids, so an entry must have an id there for its record to
// reach the kernel. The kernel's record takes over the whole list.
void UniflexDebugBuilder::LinkRecords(ComputeKernelRecord &record)
{
	std::vector<UNIFLEX_DIE *> records;
	for (const auto &[entry, id] : ids)
	{
		if (entry->exportedRecord != nullptr)
		{
			records.push_back(entry->exportedRecord);
		}
	}
	// The order in which ids yields its entries is not relied on. Records with ids 7, 3 and 5 are
	// linked as 3, 5, 7.
	std::sort(records.begin(), records.end(),
	          [](const UNIFLEX_DIE *a, const UNIFLEX_DIE *b) { return a->uIndex < b->uIndex; });
	// Written as i + 1 < size() because size() - 1 would wrap around for an empty list. The last
	// record keeps the null psNext of its zeroed allocation.
	for (size_t i = 0; i + 1 < records.size(); ++i)
	{
		records[i]->psNext = records[i + 1];
	}
	// A second export into the same kernel record frees the list of the first one before replacing
	// it.
	if (record.ppsDebugEntries != nullptr)
	{
		FreeUniflexDebugEntries(*record.ppsDebugEntries);
		std::free(record.ppsDebugEntries);
	}
	// The handle is allocated even when nothing was exported and then points to null, so a reader
	// can tell an empty export from none at all.
	record.ppsDebugEntries = AllocateZeroedOrDie<UNIFLEX_DIE *>(1);
	*record.ppsDebugEntries = records.empty() ? nullptr : records.front();
}

// The writer's scope list runs in step with the input instructions: element i belongs to
// instruction i. Inserting or removing instructions after the writer has filled the list would
// shift the scopes, so this must see the program as the writer left it.
void UniflexDebugBuilder::StampScopeIds(ComputeKernelRecord &record)
{
	const auto &scopes = writer->instructionScopes;
	size_t index = 0;
	for (UNIFLEX_INPUT_INST *inst = record.psProgram; inst != nullptr; inst = inst->psNext, ++index)
	{
		// Cleared first, since 0 stands for "no scope yet" in the backward fill below; a value
		// left over from before would stop that fill too early.
		inst->uSrcPos2 = 0;
		// The list may be shorter than the program. The loop goes on so that the remaining
		// instructions are cleared too.
		if (index >= scopes.size())
		{
			continue;
		}
		auto found = nodes.find(scopes[index].first);
		if (found == nodes.end())
		{
			continue;
		}
		DebugEntry *scope = found->second;
		// An instruction from an inlined call names the abstract scope and the inlining location.
		// The copy made for that location is preferred, so the debugger sees the inlined instance;
		// without a copy that has an id, the abstract scope stays.
		auto copies = inlinedScopes.find(scopes[index].second);
		if (copies != inlinedScopes.end())
		{
			auto copy = copies->second.find(scope);
			if (copy != copies->second.end() && GetEntryId(copy->second) != 0)
			{
				scope = copy->second;
			}
		}
		inst->uSrcPos2 = GetEntryId(scope);
		if (inst->uSrcPos2 == 0)
		{
			continue;
		}
		/* What comes before the first instruction with a scope, back to the
		 * previous return, belongs to that scope. */
		for (UNIFLEX_INPUT_INST *before = inst->psPrev;
		     before != nullptr && before->uSrcPos2 == 0 && before->eOpCode != UFOP_RET; before = before->psPrev)
		{
			// With stamps 5, 0, 0, 7 the two zeros become 7. If the second of them is a return,
			// the walk stops on it at once and both stay 0. Instructions after the last scoped one
			// also keep 0.
			before->uSrcPos2 = inst->uSrcPos2;
		}
	}
}

// Exports the parent, then the entry, then its children, so reaching one entry pulls in its
// surroundings. Null and entries already done are accepted and ignored, which is what ends the
// recursion.
void UniflexDebugBuilder::ExportEntry(DebugEntry *entry)
{
	if (entry == nullptr || entry->exportedRecord != nullptr)
	{
		return;
	}
	// A parent of a kind that the switch below passes over gets no record here. The entry is still
	// exported and carries that parent's id.
	if (entry->parent != nullptr && entry->parent->exportedRecord == nullptr)
	{
		ExportEntry(entry->parent);
		/* The parent may have exported it among its children. */
		if (entry->exportedRecord != nullptr)
		{
			return;
		}
	}
	// Cases that end in break go on to the children after the switch; cases that return leave them
	// out.
	switch (entry->kind)
	{
	case DEBUG_ENTRY_VARIABLE:
		ExportVariable(static_cast<::DebugVariable *>(entry));
		break;
	case DEBUG_ENTRY_TYPE:
	{
		auto *type = static_cast<DebugType *>(entry);
		// This makes the record, so it must come before the parts below that add to
		// exportedRecord.
		ExportTypeCommon(type);
		if (type->typeForm == TYPE_FORM_DERIVED)
		{
			ExportDerivedType(static_cast<DebugDerivedType *>(type));
		}
		else if (type->typeForm == TYPE_FORM_SUBROUTINE)
		{
			auto *subroutine = static_cast<DebugSubroutineType *>(type);
			if (subroutine->returnType != nullptr)
			{
				ExportEntry(subroutine->returnType);
				AddReference(entry->exportedRecord, dwarf::DW_AT_type, GetEntryId(subroutine->returnType));
			}
			AddFlag(entry->exportedRecord, dwarf::DW_AT_explicit, subroutine->explicitFlag != 0);
			AddFlag(entry->exportedRecord, dwarf::DW_AT_prototyped, subroutine->prototyped != 0);
		}
		break;
	}
	case DEBUG_ENTRY_SUBRANGE:
	{
		auto *subrange = static_cast<DebugSubrange *>(entry);
		UNIFLEX_DIE *record = NewRecord(entry, dwarf::DW_TAG_subrange_type);
		// Bounds are cut to 32 bits, and a bound of 0 is written too. A signed bound of -1 becomes
		// 0xFFFFFFFF.
		AddNumber(record, dwarf::DW_AT_lower_bound, (uint32_t)subrange->lowerBound);
		AddNumber(record, dwarf::DW_AT_upper_bound, (uint32_t)subrange->upperBound);
		break;
	}
	case DEBUG_ENTRY_ENUMERATOR:
	{
		auto *enumerator = static_cast<DebugEnumerator *>(entry);
		UNIFLEX_DIE *record = NewRecord(entry, dwarf::DW_TAG_enumerator);
		AddString(record, dwarf::DW_AT_name, enumerator->name);
		AddNumber(record, dwarf::DW_AT_const_value, (uint32_t)enumerator->value);
		break;
	}
	case DEBUG_ENTRY_ARGUMENT:
	{
		auto *argument = static_cast<DebugArgument *>(entry);
		UNIFLEX_DIE *record = NewRecord(entry, argument->tag);
		// An argument without a type keeps its record and merely lacks the type attribute.
		if (argument->type != nullptr)
		{
			ExportEntry(argument->type);
			AddReference(record, dwarf::DW_AT_type, GetEntryId(argument->type));
		}
		break;
	}
	case DEBUG_ENTRY_NAMESPACE:
	{
		auto *space = static_cast<DebugNamespace *>(entry);
		UNIFLEX_DIE *record = NewRecord(entry, dwarf::DW_TAG_namespace);
		AddStringUnlessEmpty(record, dwarf::DW_AT_name, space->name);
		AddStringUnlessEmpty(record, dwarf::DW_AT_comp_dir, space->directory);
		AddStringUnlessEmpty(record, dwarf::DW_AT_decl_file, space->fileName);
		AddNumber(record, dwarf::DW_AT_decl_line, space->line);
		/* Its members are exported where they are used. */
		return;
	}
	case DEBUG_ENTRY_FILE:
	{
		auto *file = static_cast<DebugFile *>(entry);
		UNIFLEX_DIE *record = NewRecord(entry, dwarf::DW_TAG_file_type);
		AddStringUnlessEmpty(record, dwarf::DW_AT_name, file->fileName);
		AddStringUnlessEmpty(record, dwarf::DW_AT_comp_dir, file->directory);
		return;
	}
	case DEBUG_ENTRY_LEXICAL_BLOCK:
	{
		auto *block = static_cast<DebugLexicalBlock *>(entry);
		UNIFLEX_DIE *record = NewRecord(entry, dwarf::DW_TAG_lexical_block);
		AddStringUnlessEmpty(record, dwarf::DW_AT_comp_dir, block->directory);
		AddStringUnlessEmpty(record, dwarf::DW_AT_decl_file, block->fileName);
		AddNumber(record, dwarf::DW_AT_decl_line, block->line);
		break;
	}
	default:
		/* Compile units, subprograms, operands and kernels have exports of
		 * their own, or none. */
		return;
	}
	// Counts by index and reads the size again each time, because exporting a variable can clone
	// types and place them in the tree, which may lengthen this list while it is walked.
	for (size_t i = 0; i < entry->children.size(); ++i)
	{
		ExportEntry(entry->children[i]);
	}
}

// Makes the record and writes what the type forms share. A forward declaration gets no file or
// line.
void UniflexDebugBuilder::ExportTypeCommon(DebugType *type)
{
	UNIFLEX_DIE *record = NewRecord(type, type->tag);
	AddStringUnlessEmpty(record, dwarf::DW_AT_name, type->name);
	if (type->forwardDeclaration == 0)
	{
		AddStringUnlessEmpty(record, dwarf::DW_AT_comp_dir, type->directory);
		AddStringUnlessEmpty(record, dwarf::DW_AT_decl_file, type->fileName);
		AddNumber(record, dwarf::DW_AT_decl_line, type->line);
	}
	const struct
	{
		uint32_t code;
		uint32_t value;
	} numbers[] = {
		{dwarf::DW_AT_byte_size, type->size / 8},
		{dwarf::DW_AT_bit_size, type->bitfieldSize},
		{dwarf::DW_AT_bit_offset, type->bitfieldOffset},
		{dwarf::DW_AT_encoding, type->encoding},
		{dwarf::DW_AT_data_member_location, type->memberOffset / 8},
	};
	// Zeros are left out, so a member at offset 0 has no location attribute. Sizes and offsets are
	// held in bits: a size of 96 is written as 12 bytes and an offset of 32 as 4, while the
	// bit-field values stay in bits.
	for (const auto &number : numbers)
	{
		if (number.value != 0)
		{
			AddNumber(record, number.code, number.value);
		}
	}
}

// Needs the record that ExportTypeCommon has made. The pointee or element type comes first, then
// the stride for arrays and the memory base for pointers.
void UniflexDebugBuilder::ExportDerivedType(DebugDerivedType *type)
{
	UNIFLEX_DIE *record = type->exportedRecord;
	if (type->derivedFrom != nullptr)
	{
		ExportEntry(type->derivedFrom);
		AddReference(record, dwarf::DW_AT_type, GetEntryId(type->derivedFrom));
	}
	if (type->tag == dwarf::DW_TAG_array_type)
	{
		/* An array whose register layout is wider than its memory layout
		 * steps by more than one element. */
		const DebugType *element = AsType(StripTypedefsAndQualifiers(type->derivedFrom));
		// A size of 0 on either side would divide by zero below, so such arrays get no stride.
		if (element != nullptr && type->size != 0 && element->size != 0 && type->declaredSize != 0 &&
		    element->declaredSize != 0)
		{
			uint32_t registerRatio = type->size / element->size;
			uint32_t memoryRatio = type->declaredSize / element->declaredSize;
			// Take an element of 8 bits in both layouts and an array of 128 bits with a declared
			// size of 32. The ratios are 16 and 4, so elements lie 4 apart and the stride is 4 * 8
			// = 32 bits. Equal ratios give 1 and no attribute.
			if (registerRatio != 0 && memoryRatio != 0 && registerRatio / memoryRatio != 1)
			{
				AddNumber(record, dwarf::DW_AT_bit_stride, registerRatio / memoryRatio * element->size);
			}
		}
	}
	if (type->tag != dwarf::DW_TAG_pointer_type)
	{
		return;
	}
	bool hasBase = true;
	UNIFLEX_REGISTER base = {};
	// The base comes from one of two sources: the register kept by VariableTypeReference for a
	// constant pointer's copy, or else the memory object index of a private or local pointer.
	// Other pointers have no base.
	if (type->baseOperand != nullptr)
	{
		base = OperandOf(*type->baseOperand);
	}
	else if (type->addressClass == SPACE_PRIVATE || type->addressClass == SPACE_LOCAL)
	{
		base = MemoryBaseOperand(type->addressClass == SPACE_PRIVATE ? UFREG_TYPE_INDEXABLETEMP : UFREG_TYPE_LOCAL,
		                         type->memoryObjectIndex);
	}
	else
	{
		hasBase = false;
	}
	if (hasBase)
	{
		AddRegister(record, ATTRIBUTE_MEMORY_BASE, base, 1, false);
		if (type->registerCount > 1)
		{
			AddNumber(record, ATTRIBUTE_REGISTERS_PER_ELEMENT, type->registerCount);
		}
	}
	// For a private pointer or an unknown class the attribute is left out, so a reader must take
	// its absence as either of the two.
	if (type->addressClass != SPACE_PRIVATE && type->addressClass != DEBUG_ADDRESS_CLASS_UNKNOWN)
	{
		AddNumber(record, dwarf::DW_AT_address_class, type->addressClass);
	}
}

// Handles two shapes. A subprogram with an origin is an inlined copy and refers to its abstract
// subprogram plus the call site; one without is described in full. The record is made before the
// origin, parent and instances are visited, so their references back to this one end at the test
// above it.
void UniflexDebugBuilder::ExportSubprogram(DebugSubprogram *subprogram)
{
	/* Once per export: the first record stays (a second would be lost). */
	if (subprogram->exportedRecord != nullptr)
	{
		return;
	}
	DebugSubprogram *origin = subprogram->origin;
	UNIFLEX_DIE *record =
		NewRecord(subprogram, origin != nullptr ? dwarf::DW_TAG_inlined_subroutine : dwarf::DW_TAG_subprogram);
	if (origin != nullptr)
	{
		ExportSubprogram(origin);
		AddReference(record, dwarf::DW_AT_abstract_origin, GetEntryId(origin));
		// In a copy, fileName and line were replaced by those of the call when
		// InstantiateInlinedScope made it, so here they are the call site and not the declaration.
		AddStringUnlessEmpty(record, dwarf::DW_AT_call_file, subprogram->fileName);
		AddNumber(record, dwarf::DW_AT_call_line, subprogram->line);
	}
	else
	{
		AddStringUnlessEmpty(record, dwarf::DW_AT_name, subprogram->name);
		AddStringUnlessEmpty(record, dwarf::DW_AT_linkage_name, subprogram->linkageName);
		AddStringUnlessEmpty(record, dwarf::DW_AT_comp_dir, subprogram->directory);
		AddStringUnlessEmpty(record, dwarf::DW_AT_decl_file, subprogram->fileName);
		AddNumber(record, dwarf::DW_AT_decl_line, subprogram->line);
		AddFlag(record, dwarf::DW_AT_explicit, subprogram->explicitFlag != 0);
		AddFlag(record, dwarf::DW_AT_prototyped, subprogram->prototyped != 0);
		AddFlag(record, dwarf::DW_AT_declaration, subprogram->definition == 0);
		AddFlag(record, dwarf::DW_AT_external, subprogram->notStatic != 0);
		AddFlag(record, dwarf::DW_AT_inline, subprogram->inlined != 0);
	}
	if (DebugEntry *parent = subprogram->parent; parent != nullptr && parent->exportedRecord == nullptr)
	{
		// ExportEntry makes no records for subprograms, so a subprogram as parent must be sent
		// here explicitly.
		if (parent->kind == DEBUG_ENTRY_SUBPROGRAM)
		{
			ExportSubprogram(static_cast<DebugSubprogram *>(parent));
		}
		else
		{
			ExportEntry(parent);
		}
	}
	if (subprogram->returnType != nullptr)
	{
		ExportEntry(subprogram->returnType);
		AddReference(record, dwarf::DW_AT_type, GetEntryId(subprogram->returnType));
	}
	if (origin == nullptr && subprogram->label != 0)
	{
		AddNumber(record, dwarf::DW_AT_entry_pc, subprogram->label);
	}
	// The loop over the children cannot stand in for this one: the copies are subprograms, and
	// ExportEntry passes those over.
	for (size_t i = 0; i < subprogram->inlinedInstances.size(); ++i)
	{
		ExportSubprogram(subprogram->inlinedInstances[i]);
	}
	for (size_t i = 0; i < subprogram->children.size(); ++i)
	{
		ExportEntry(subprogram->children[i]);
	}
}

// Writes one location attribute for each bound operand, so a variable that several registers hold
// lists them all.
void UniflexDebugBuilder::ExportVariable(::DebugVariable *variable)
{
	UNIFLEX_DIE *record = NewRecord(variable, variable->tag);
	AddStringUnlessEmpty(record, dwarf::DW_AT_name, variable->name);
	AddStringUnlessEmpty(record, dwarf::DW_AT_comp_dir, variable->directory);
	AddStringUnlessEmpty(record, dwarf::DW_AT_decl_file, variable->fileName);
	AddNumber(record, dwarf::DW_AT_decl_line, variable->line);
	AddFlag(record, dwarf::DW_AT_declaration, variable->declared != 0);
	for (const DebugOperand *operand : variable->operands)
	{
		AddLocation(variable, *operand->registerDesc);
	}
	// The type written may be a variant chosen for the registers of this kernel and not the
	// declared one. The reference needs just its id, so the type itself can be exported
	// afterwards.
	if (DebugEntry *type = VariableTypeReference(variable))
	{
		AddReference(record, dwarf::DW_AT_type, GetEntryId(type));
		ExportEntry(type);
	}
}

// The address is the descriptor's own register; the base is the memory object behind its value.
// Callers must pass the private or the local space, since whatever is not private is treated as
// local.
void UniflexDebugBuilder::AddMemoryLocation(UNIFLEX_DIE *record, const UniflexRegisterDesc &desc, uint32_t addressSpace,
                                            uint32_t count)
{
	Value *object = desc.value == nullptr ? nullptr : writer->RootMemoryObject(desc.value);
	// For private memory the descriptor's own tag stays in force when the object cannot be found
	// or has no tag. For local memory the fallback is 0 instead.
	uint32_t tag = desc.arrayTag;
	uint32_t type = UFREG_TYPE_INDEXABLETEMP;
	if (addressSpace == SPACE_PRIVATE)
	{
		uint8_t objectTag = 0;
		if (object != nullptr && writer->LookupMemoryObjectTag(object, objectTag))
		{
			tag = objectTag;
		}
	}
	else
	{
		type = UFREG_TYPE_LOCAL;
		const UniflexRegisterDesc *local = object == nullptr ? nullptr : writer->MemoryObjectRegisters().lookup(object);
		tag = local == nullptr ? 0 : local->arrayTag;
	}
	AddMemory(record, OperandOf(desc), MemoryBaseOperand(type, tag), count);
}

// Chooses the form of a location from three things: whether the variable is a pointer, how the
// descriptor addresses its data, and the address space of its value. NewRecord must have run for
// the variable.
void UniflexDebugBuilder::AddLocation(::DebugVariable *variable, const UniflexRegisterDesc &desc)
{
	UNIFLEX_DIE *record = variable->exportedRecord;
	const DebugType *type = StoredType(variable->type);
	// The register size is in bits: 128 bits give a count of 4. An unknown type gives 0.
	uint32_t count = type == nullptr ? 0 : type->registerSize / 32;
	uint32_t space = AddressSpaceOf(desc.value);
	bool inMemorySpace = space == SPACE_PRIVATE || space == SPACE_LOCAL;
	UNIFLEX_REGISTER operand = OperandOf(desc);
	if (IsPointerType(type))
	{
		if (desc.addressClass != ADDRESS_CLASS_DWORD_INDEX)
		{
			// The register holds the pointer as plain data, so it is not flagged.
			AddRegister(record, dwarf::DW_AT_location, operand, count, false);
		}
		else if (inMemorySpace && (isa_and_nonnull<AllocaInst>(desc.value) || isa_and_nonnull<LoadInst>(desc.value)))
		{
			// For an alloca or a load in these spaces the register is an address, and the location
			// is the memory it selects and not the register.
			AddMemoryLocation(record, desc, space, count);
		}
		else
		{
			AddRegister(record, dwarf::DW_AT_location, operand, count, true);
		}
		return;
	}
	switch (desc.addressClass)
	{
	case ADDRESS_CLASS_BYTE:
		AddRegisterRange(record, operand, desc.componentCount);
		return;
	case ADDRESS_CLASS_DWORD_INDEX:
		if (space == SPACE_CONSTANT)
		{
			// For a constant global the data has registers of its own, and those are the location.
			// When the value is no global, or the writer has no data for it, the descriptor's own
			// register is used.
			const auto *global = dyn_cast_or_null<GlobalVariable>(desc.value);
			const UniflexRegisterDesc *data =
				global == nullptr ? nullptr
								  : writer->GlobalDataRegisters().lookup(const_cast<GlobalVariable *>(global));
			AddRegister(record, dwarf::DW_AT_location, data != nullptr ? OperandOf(*data) : operand, count, false);
		}
		else if (inMemorySpace)
		{
			AddMemoryLocation(record, desc, space, count);
		}
		else
		{
			AddRegister(record, dwarf::DW_AT_location, operand, count, false);
		}
		return;
	case ADDRESS_CLASS_NONE:
		if (desc.indexRegister != nullptr && AddressSpaceOf(desc.indexRegister->value) == SPACE_LOCAL)
		{
			/* A word of local memory picked by an index register. */
			UNIFLEX_REGISTER word = operand;
			// The index goes into the address operand instead, so it is taken off the base; left
			// in both, it would be applied twice.
			word.eRelativeIndex = UFREG_RELATIVEINDEX_NONE;
			AddMemory(record, OperandOf(*desc.indexRegister), word, count);
			return;
		}
		AddRegister(record, dwarf::DW_AT_location, operand, count, false);
		return;
	default:
		AddRegister(record, dwarf::DW_AT_location, operand, count, false);
		return;
	}
}

// Copies the descriptor and, by recursion, its chain of index registers, so that nothing in the
// copy points to a descriptor of the writer. keptDescriptors owns the copies; as it holds them
// through unique pointers, the returned address stays valid when the vector grows.
const UniflexRegisterDesc *UniflexDebugBuilder::KeepDescriptor(const UniflexRegisterDesc *desc)
{
	if (desc == nullptr)
	{
		return nullptr;
	}
	auto copy = std::make_unique<UniflexRegisterDesc>(*desc);
	copy->indexRegister = KeepDescriptor(desc->indexRegister);
	keptDescriptors.push_back(std::move(copy));
	return keptDescriptors.back().get();
}

// Picks the type a variable refers to in this kernel. Non-pointers keep their declared type. A
// pointer may be swapped for a variant that names the memory or register its object lives in, and
// when that cannot be found the declared type is the answer. BindVariableOperands must have run.
DebugEntry *UniflexDebugBuilder::VariableTypeReference(::DebugVariable *variable)
{
	DebugEntry *declared = variable->type;
	auto *stripped = AsDerivedType(StripTypedefsAndQualifiers(declared));
	if (stripped == nullptr || stripped->tag != dwarf::DW_TAG_pointer_type)
	{
		return declared;
	}
	const std::vector<DebugOperand *> &operands = variable->operands;
	auto *pointer = AsDerivedType(declared);
	if (currentFunction != nullptr && pointer != nullptr && pointer->tag == dwarf::DW_TAG_pointer_type &&
	    pointer->addressClass == SPACE_CONSTANT)
	{
		/* A constant pointer whose object cannot be followed reads global
		 * memory. */
		bool escapes = false;
		for (const DebugOperand *operand : operands)
		{
			Value *value = operand->registerDesc->value;
			Value *base =
				value == nullptr || pointerInfo == nullptr ? nullptr : pointerInfo->GetPointerBaseObject(value);
			// An alloca just holds the pointer, so the object is sought behind the value stored
			// into it. With no store there is no base, and the pointer counts as escaping.
			if (base != nullptr && isa<AllocaInst>(base))
			{
				Value *stored = FirstStoredValue(base);
				base = stored == nullptr ? nullptr : pointerInfo->GetPointerBaseObject(stored);
			}
			// A missing pointerInfo leaves the base null, so the test on base ends the expression
			// before pointerInfo is used.
			escapes = escapes || base == nullptr || pointerInfo->MayPointerEscape(base);
		}
		if (escapes)
		{
			// Kept by the declared pointer, so other variables of this type and later kernels get
			// the same copy and no further clones are made.
			DebugEntry *&copy = globalPointerCopies[pointer];
			if (copy == nullptr)
			{
				auto *global = static_cast<DebugDerivedType *>(CloneEntry(pointer));
				global->addressClass = 1;
				DebugEntry *layout = nullptr;
				// The pointee may itself be a constant copy of another type. The table is searched
				// backwards for its source, so a memory layout already made for that source is
				// used again.
				for (const auto &[source, constantCopy] : constantPointees)
				{
					auto variant = memoryLayoutVariants.find(source);
					if (constantCopy == pointer->derivedFrom && variant != memoryLayoutVariants.end())
					{
						layout = variant->second;
						break;
					}
				}
				global->derivedFrom = layout != nullptr ? layout : GetMemoryLayoutType(pointer->derivedFrom);
				Place(global, global->parent);
				copy = global;
			}
			return copy;
		}
	}
	if (operands.empty())
	{
		return declared;
	}
	// The first operand decides for a local pointer. A tag of 0 means that no particular object is
	// known, and the pointer without typedefs and qualifiers is returned as it is.
	if (stripped->addressClass == SPACE_LOCAL)
	{
		const UniflexRegisterDesc *first = operands.front()->registerDesc;
		Value *object = first->value == nullptr ? nullptr : writer->RootMemoryObject(first->value);
		const UniflexRegisterDesc *local = object == nullptr ? nullptr : writer->MemoryObjectRegisters().lookup(object);
		return local != nullptr && local->arrayTag != 0 ? GetAddressSpaceVariant(stripped, local->arrayTag) : stripped;
	}
	// Usually the first operand settles the matter by a return. The next one is tried only when no
	// branch below has an answer, as for a private pointer whose object has no tag.
	for (const DebugOperand *operand : operands)
	{
		const UniflexRegisterDesc &desc = *operand->registerDesc;
		if (desc.addressClass != ADDRESS_CLASS_DWORD_INDEX)
		{
			return declared;
		}
		uint32_t space = AddressSpaceOf(desc.value);
		Value *base = pointerInfo == nullptr ? nullptr : pointerInfo->GetPointerBaseObject(desc.value);
		const UniflexRegisterDesc *held = nullptr;
		if (space == SPACE_CONSTANT)
		{
			auto *global = dyn_cast_or_null<GlobalVariable>(base);
			held = global == nullptr ? nullptr : writer->GlobalDataRegisters().lookup(global);
		}
		else if (space == SPACE_PRIVATE)
		{
			held = base == nullptr ? nullptr : writer->LookupValueRegister(base);
		}
		if (held == nullptr)
		{
			return declared;
		}
		if (stripped->addressClass == SPACE_CONSTANT)
		{
			std::vector<std::pair<const UniflexRegisterDesc *, DebugEntry *>> &copies = constantPointerCopies[stripped];
			// There is one copy of the pointer type for each distinct register. The comparison is
			// by content, because the writer makes new descriptors for each function and their
			// addresses would not match.
			for (const auto &[kept, copy] : copies)
			{
				if (SameRegister(*kept, *held))
				{
					return copy;
				}
			}
			auto *copy = static_cast<DebugDerivedType *>(CloneEntry(stripped));
			copy->derivedFrom = CloneTypeShallow(stripped->derivedFrom);
			/* The writer's descriptor dies with its function; the copy
			 * serves later kernels too. */
			copy->baseOperand = KeepDescriptor(held);
			// A copy whose parent is itself a type is not placed, so that it does not become one
			// more child of that type.
			if (copy->parent == nullptr || AsType(copy->parent) == nullptr)
			{
				Place(copy, copy->parent);
			}
			// The kept descriptor is stored and not the writer's, so that comparing with it for a
			// later kernel reads memory that still exists.
			copies.push_back({copy->baseOperand, copy});
			return copy;
		}
		if (stripped->addressClass == SPACE_PRIVATE)
		{
			Value *object = held->value == nullptr ? nullptr : writer->RootMemoryObject(held->value);
			uint8_t tag = 0;
			if (object != nullptr && writer->LookupMemoryObjectTag(object, tag))
			{
				return tag != 0 ? GetAddressSpaceVariant(stripped, tag) : stripped;
			}
		}
	}
	return declared;
}
