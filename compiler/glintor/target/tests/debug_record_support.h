/*
 * Reading a kernel's exported debug records in tests: a printer that shows
 * the whole list when a check fails, a check that the list hangs together
 * (ids rising, every parent and reference naming a record of the list), and
 * lookups by tag, name and attribute.
 */
#ifndef GLINTOR_TARGET_TESTS_DEBUG_RECORD_SUPPORT_H
#define GLINTOR_TARGET_TESTS_DEBUG_RECORD_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "qlu.h"
#include "uniflex.h"

inline const UNIFLEX_DIE_ATTR *FindDebugAttribute(const UNIFLEX_DIE *record, uint32_t code)
{
	for (const UNIFLEX_DIE_ATTR *attribute = record->psAttributes; attribute != nullptr; attribute = attribute->psNext)
	{
		if (attribute->uAttribute == code)
		{
			return attribute;
		}
	}
	return nullptr;
}

inline std::string DebugStringOf(const UNIFLEX_DIE *record, uint32_t code)
{
	const UNIFLEX_DIE_ATTR *attribute = FindDebugAttribute(record, code);
	return attribute != nullptr && attribute->eForm == UNIFLEX_DIE_ATTR_FORM_STRING ? attribute->u.pszString : "";
}

/* The records with the tag and, when one is given, the name (0x03). */
inline std::vector<const UNIFLEX_DIE *> FindDebugRecords(const UNIFLEX_DIE *first, uint32_t tag,
                                                         const char *name = nullptr)
{
	std::vector<const UNIFLEX_DIE *> found;
	for (const UNIFLEX_DIE *record = first; record != nullptr; record = record->psNext)
	{
		if (record->uTag == tag && (name == nullptr || DebugStringOf(record, 0x03) == name))
		{
			found.push_back(record);
		}
	}
	return found;
}

inline const UNIFLEX_DIE *FindDebugRecord(const UNIFLEX_DIE *first, uint32_t id)
{
	for (const UNIFLEX_DIE *record = first; record != nullptr; record = record->psNext)
	{
		if (record->uIndex == id)
		{
			return record;
		}
	}
	return nullptr;
}

inline std::string PrintDebugOperand(const UNIFLEX_REGISTER &operand)
{
	return "t" + std::to_string(operand.eType) + ":" + std::to_string(operand.uNum) + ".m" +
	       std::to_string(operand.u.byMask) + "@" + std::to_string(operand.uArrayTag);
}

/* One line per record: "12<3 0x34 0x03=\"x\" 0x02=reg(t0:5.m1@0 x1) 0x49=>7". */
inline std::string PrintDebugRecords(const UNIFLEX_DIE *first)
{
	std::string text;
	for (const UNIFLEX_DIE *record = first; record != nullptr; record = record->psNext)
	{
		char tag[16];
		std::snprintf(tag, sizeof tag, "0x%02x", record->uTag);
		text += std::to_string(record->uIndex) + "<" + std::to_string(record->uParentIndex) + " " + tag;
		for (const UNIFLEX_DIE_ATTR *a = record->psAttributes; a != nullptr; a = a->psNext)
		{
			char code[16];
			std::snprintf(code, sizeof code, " 0x%02x=", a->uAttribute);
			text += code;
			switch (a->eForm)
			{
			case UNIFLEX_DIE_ATTR_FORM_STRING:
				text += "\"" + std::string(a->u.pszString != nullptr ? a->u.pszString : "(null)") + "\"";
				break;
			case UNIFLEX_DIE_ATTR_FORM_UDATA:
				text += std::to_string(a->u.uValue);
				break;
			case UNIFLEX_DIE_ATTR_FORM_REF:
				text += "=>" + std::to_string(a->u.uValue);
				break;
			case UNIFLEX_DIE_ATTR_FORM_REGISTER:
				text += std::string(a->uFlags != 0 ? "ptr" : "reg") + "(" +
				        PrintDebugOperand(a->u.sRegister.sRegister) + " x" + std::to_string(a->u.sRegister.uCount) +
				        ")";
				break;
			case UNIFLEX_DIE_ATTR_FORM_REGISTER_RANGE:
				text += "range(" + PrintDebugOperand(a->u.sRegister.sRegister) + " x" +
				        std::to_string(a->u.sRegister.uCount) + ")";
				break;
			case UNIFLEX_DIE_ATTR_FORM_MEMORY:
				text += "mem(" + PrintDebugOperand(a->u.sIndexed.sAddress) + " in " +
				        PrintDebugOperand(a->u.sIndexed.sBase) + " x" + std::to_string(a->u.sIndexed.uCount) + ")";
				break;
			default:
				text += "form" + std::to_string(a->eForm);
			}
		}
		text += "\n";
	}
	return text;
}

/* What is wrong with the list, or nothing: ids rise, only the first record
 * (a compile unit) has no parent, and parents and references name records
 * of the list. */
inline std::string CheckDebugRecords(const UNIFLEX_DIE *first)
{
	std::set<uint32_t> ids;
	uint32_t last = 0;
	for (const UNIFLEX_DIE *record = first; record != nullptr; record = record->psNext)
	{
		if (record->uIndex <= last)
		{
			return "id " + std::to_string(record->uIndex) + " does not rise";
		}
		last = record->uIndex;
		ids.insert(record->uIndex);
	}
	for (const UNIFLEX_DIE *record = first; record != nullptr; record = record->psNext)
	{
		const std::string which = "record " + std::to_string(record->uIndex);
		if ((record->uParentIndex == 0) != (record == first))
		{
			return which + ": only the first record, the compile unit, has no parent";
		}
		if (record->uParentIndex != 0 && ids.count(record->uParentIndex) == 0)
		{
			return which + ": its parent is not in the list";
		}
		for (const UNIFLEX_DIE_ATTR *a = record->psAttributes; a != nullptr; a = a->psNext)
		{
			if (a->eForm == UNIFLEX_DIE_ATTR_FORM_REF && ids.count(a->u.uValue) == 0)
			{
				return which + ": a reference names no record of the list";
			}
			if (a->eForm == UNIFLEX_DIE_ATTR_FORM_STRING && a->u.pszString == nullptr)
			{
				return which + ": a string attribute without its text";
			}
		}
	}
	if (first != nullptr && first->uTag != 0x11)
	{
		return "the list does not open with a compile unit";
	}
	return "";
}

/* Instructions whose scope id names no scope record of the list (a
 * subprogram, an inlined copy or a block), and the count that name one. */
inline std::string CheckScopeIds(const UNIFLEX_INPUT_INST *program, const UNIFLEX_DIE *first, uint32_t &scoped)
{
	scoped = 0;
	uint32_t position = 0;
	for (const UNIFLEX_INPUT_INST *inst = program; inst != nullptr; inst = inst->psNext, ++position)
	{
		if (inst->uSrcPos2 == 0)
		{
			continue;
		}
		const UNIFLEX_DIE *scope = FindDebugRecord(first, inst->uSrcPos2);
		if (scope == nullptr || (scope->uTag != 0x2e && scope->uTag != 0x1d && scope->uTag != 0x0b))
		{
			return "instruction " + std::to_string(position) + " names scope " + std::to_string(inst->uSrcPos2);
		}
		++scoped;
	}
	return "";
}

#endif /* GLINTOR_TARGET_TESTS_DEBUG_RECORD_SUPPORT_H */
