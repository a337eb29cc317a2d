/*
 * The debug entries as text, for a debugger or a diagnostic build: one line
 * an entry, its children indented beneath. Entries are named by address;
 * each caches its text for the indentation it was last asked for, so a
 * second dump at the same indentation shows the tree as first printed.
 */
#include <sstream>

#include "target/debuginfo/debug_entries.h"

namespace
{

/* Addresses as the standard stream prints an untyped pointer. */
std::string Address(const void *pointer)
{
	std::ostringstream text;
	text << pointer;
	return text.str();
}

// Shared by the plain, subroutine and derived dumps, which all therefore say kind=base_type; the
// word those last two append afterwards tells the forms apart.
std::string TypeText(const DebugType &type)
{
	std::ostringstream text;
	text << "type "
		 << "kind=base_type "
		 << "name=" << type.name << " "
		 << "dwarf_tag=" << type.tag << " "
		 << "encoding=" << type.encoding << " "
		 << "size=" << type.size << " "
		 << "size_mem=" << type.memorySize << " "
		 << "size_reg=" << type.registerSize << " "
		 << "line=" << type.line << " "
		 << "file=" << type.fileName << " "
		 << "dir=" << type.directory << " ";
	// The five member fields are printed together or not at all, and memberOffset alone decides: a
	// member at bit 32 shows them, one at bit 0 does not.
	if (type.memberOffset != 0)
	{
		text << "bitfield_size=" << type.bitfieldSize << " "
			 << "bitfield_offset=" << type.bitfieldOffset << " "
			 << "member_offset=" << type.memberOffset << " "
			 << "member_offset_mem=" << type.memberOffsetInMemory << " "
			 << "member_offset_reg=" << type.memberOffsetInRegisters << " ";
	}
	if (type.forwardDeclaration != 0)
	{
		text << "dec_forward";
	}
	return text.str();
}

} // namespace

// The prefix with which every override starts its line. It ends in a space so that the override
// can append its own words directly, and a null parent is still printed.
std::string DebugEntry::Dump()
{
	std::string text = "id=" + Address(this) + " " + "parent_id=" + Address(parent) + " ";
	// Set only while a kernel is being exported, so a text cached before the export lacks this
	// field until the entry is dumped at another indentation.
	if (exportedRecord != nullptr)
	{
		text += "uniflex_die=" + Address(exportedRecord) + " ";
	}
	return text;
}

std::string DebugCompileUnit::Dump()
{
	std::ostringstream text;
	text << DebugEntry::Dump() << "compile_unit "
		 << "lang=" << language << " "
		 << "prod=" << producer << " "
		 << "file=" << fileName << " "
		 << "dir=" << directory;
	return text.str();
}

std::string DebugFile::Dump()
{
	return DebugEntry::Dump() + "file " + "file=" + fileName + " " + "dir=" + directory;
}

std::string DebugLexicalBlock::Dump()
{
	return DebugEntry::Dump() + "lexical_block " + "file=" + fileName + " " + "dir=" + directory + " " +
	       "line=" + std::to_string(line);
}

std::string DebugNamespace::Dump()
{
	return DebugEntry::Dump() + "namespace " + "name=" + name + " " + "line=" + std::to_string(line) + " " +
	       "file=" + fileName + " " + "dir=" + directory;
}

std::string DebugArgument::Dump()
{
	return DebugEntry::Dump() + "argument " + (specified != 0 ? "specified " : "") + "type_id=" + Address(type) + " " +
	       "dwarf_tag=" + std::to_string(tag);
}

std::string DebugEnumerator::Dump()
{
	return DebugEntry::Dump() + "enum_type " + "name=" + name + " " + "value=" + std::to_string(value);
}

std::string DebugSubrange::Dump()
{
	std::string text = DebugEntry::Dump() + "subrange ";
	if (indexType != nullptr)
	{
		text += "type_id=" + Address(indexType) + " ";
	}
	// The signed bounds are printed as unsigned 32-bit numbers: an upper bound of -1 comes out as
	// 4294967295.
	return text + "l_bound=" + std::to_string(static_cast<uint32_t>(lowerBound)) + " " +
	       "h_bound=" + std::to_string(static_cast<uint32_t>(upperBound));
}

std::string DebugOperand::Dump()
{
	return DebugEntry::Dump() + "uf_operand " + "name=" + name + " " + "offset=" + std::to_string(offset);
}

std::string DebugSubprogram::Dump()
{
	std::string text = DebugEntry::Dump() + "subprogram ";
	if (declaration != nullptr)
	{
		text += "declare_id=" + Address(declaration) + " ";
	}
	if (returnType != nullptr)
	{
		text += "return_type=" + Address(returnType) + " ";
	}
	text += "name=" + name + " " + "link_name=" + linkageName + " ";
	// Table order is print order, and each word brings its own trailing space, so a flag that is
	// not set leaves no gap.
	const std::pair<uint8_t, const char *> flags[] = {{prototyped, "prototype "},
	                                                  {definition, "definition "},
	                                                  {notStatic, "not_static "},
	                                                  {explicitFlag, "explicit "},
	                                                  {inlined, "inlined "}};
	for (const auto &[set, word] : flags)
	{
		if (set != 0)
		{
			text += word;
		}
	}
	if (origin != nullptr)
	{
		text += "origin=" + Address(origin) + " ";
	}
	text += "label=" + std::to_string(label) + " " + "line=" + std::to_string(line) + " " + "file=" + fileName + " " +
	        "dir=" + directory;
	// Instances are named by address and not expanded here. The text before ends without a space,
	// so this part starts with one.
	if (!inlinedInstances.empty())
	{
		text += " inlined_inst:";
		for (const DebugSubprogram *instance : inlinedInstances)
		{
			text += " " + Address(instance);
		}
	}
	return text;
}

std::string DebugType::Dump()
{
	return DebugEntry::Dump() + TypeText(*this);
}

std::string DebugSubroutineType::Dump()
{
	std::string text = DebugEntry::Dump() + TypeText(*this) + "subroutine_ype\t ";
	if (returnType != nullptr)
	{
		text += "return_type=" + Address(returnType) + " ";
	}
	if (explicitFlag != 0)
	{
		text += "explicit ";
	}
	// One of the two words is always printed; "definition" here only means that prototyped is 0.
	return text + (prototyped != 0 ? "prototype " : "definition ");
}

std::string DebugDerivedType::Dump()
{
	std::string text = DebugEntry::Dump() + TypeText(*this) + "derived_type ";
	// Only class 0 is left out. A derived type whose class was never set holds
	// DEBUG_ADDRESS_CLASS_UNKNOWN and prints 7.
	if (addressClass != 0)
	{
		text += "address_space = " + std::to_string(addressClass) + " ";
	}
	// Printing the address instead of following the link keeps a structure that holds a pointer to
	// itself from recursing.
	if (derivedFrom != nullptr)
	{
		text += "derived_from=" + Address(derivedFrom) + " ";
	}
	return text;
}

std::string DebugVariable::Dump()
{
	std::string text =
		DebugEntry::Dump() + "variable " + "name=" + name + " " + "dwarf_tag=" + std::to_string(tag) + " ";
	if (external != 0)
	{
		text += "extern ";
	}
	if (declared != 0)
	{
		text += "declared ";
	}
	if (type != nullptr)
	{
		text += "type_id=" + Address(type) + " ";
	}
	text += "line=" + std::to_string(line) + " " + "file= " + fileName + " " + "dir= " + directory;
	// Operands hang off the variable's own list, so DumpTree's walk over children does not reach
	// them through it. Their text becomes part of the variable's cached text. At indentation of
	// two spaces, "aliases:" stands at two and each operand at four.
	if (!operands.empty())
	{
		text += "\n" + dumpIndentation + "aliases: ";
		for (DebugOperand *operand : operands)
		{
			text += "\n" + DumpTree(operand, dumpIndentation + "  ");
		}
	}
	return text;
}

std::string DebugKernel::Dump()
{
	// The subprogram trees are built into the kernel's own text. Dumping a subprogram here
	// replaces the text it cached at another indentation. Without a kernel subprogram, an empty
	// line stands in its place.
	std::string text = DebugEntry::Dump() + "Kernel\n" + dumpIndentation + "kernel_subprogram:\n" +
	                   (kernelSubprogram != nullptr ? DumpTree(kernelSubprogram, dumpIndentation + "  ") : "") + "\n" +
	                   dumpIndentation + "called_subprograms:";
	for (DebugSubprogram *called : calledSubprograms)
	{
		text += "\n" + DumpTree(called, dumpIndentation + "  ");
	}
	return text;
}

// The entry must not be null, and children must not lead back to an ancestor, or the recursion
// would not end. A child listed twice is printed twice.
std::string DumpTree(DebugEntry *entry, const std::string &indentation)
{
	// Empty text means never dumped, since every dump begins with "id=".
	if (entry->dumpText.empty() || entry->dumpIndentation != indentation)
	{
		// Must be stored before Dump runs: the variable and kernel dumps read dumpIndentation to
		// place their nested lines.
		entry->dumpIndentation = indentation;
		entry->dumpText = entry->Dump();
	}
	std::string text = entry->dumpIndentation + entry->dumpText;
	// Only the entry's own text is cached; the children are walked on each call, so a child added
	// later shows up in the next dump. The newlines on both sides leave a blank line between
	// siblings.
	for (DebugEntry *child : entry->children)
	{
		text += "\n" + DumpTree(child, entry->dumpIndentation + "  ") + "\n";
	}
	return text;
}
