/*
 * The program information's variable records (C allocator: the interface
 * queries and the saved translation free and copy them as plain memory).
 */
#include "api/program_variables.h"

#include <cstdlib>

#include "glsl/diagnostics.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"

// Walks the list from the oldest record and returns null when the key is absent. The list keeps
// ownership of the record returned.
GLSLProgramVariableRecord *FindVariableRecord(const GLSLProgramVariableList &list, uint32_t key)
{
	for (GLSLProgramVariableRecord *record = list.head; record != nullptr; record = record->next)
	{
		if (record->key == key)
		{
			return record;
		}
	}
	return nullptr;
}

GLSLProgramVariableRecord *GetOrCreateStructRecord(GLSLCompilerPrivateState *state, GLSLSymbolTable *symbols,
                                                   GLSLProgramVariableList &list, const GLSLFullySpecifiedType &type)
{
	// A type without a named type ID is keyed by its enclosing block, so both kinds of ID share
	// one key space in the list.
	const uint32_t key = type.ui32NamedTypeId != 0 ? type.ui32NamedTypeId : type.ui32EnclosingBlockId;
	if (GLSLProgramVariableRecord *found = FindVariableRecord(list, key))
	{
		return found;
	}
	auto *structSymbol = static_cast<GLSLStructSymbol *>(LookupSymbol(state, symbols, key, true, GLSL_SYMBOL_STRUCT));
	// An unknown struct returns null without an error being counted here, unlike a failed
	// allocation below.
	if (structSymbol == nullptr)
	{
		return nullptr;
	}
	auto *record = static_cast<GLSLProgramVariableRecord *>(calloc(1, sizeof(GLSLProgramVariableRecord)));
	GLSLProgramMemberEntry *members = nullptr;
	if (record != nullptr && structSymbol->ui32MemberCount > 0)
	{
		members = static_cast<GLSLProgramMemberEntry *>(
			calloc(structSymbol->ui32MemberCount, sizeof(GLSLProgramMemberEntry)));
	}
	// A struct without members is valid and keeps a null array. In both failing cases members is
	// null, so only the record needs freeing.
	if (record == nullptr || (structSymbol->ui32MemberCount > 0 && members == nullptr))
	{
		free(record);
		CountInternalError(state);
		return nullptr;
	}
	record->key = key;
	record->memberCount = structSymbol->ui32MemberCount;
	record->members = members;
	record->secondMemberCount = structSymbol->ui32MemberCount;
	// Both member lists start as the same array. FreeVariableRecords compares the pointers to tell
	// whether there is a second array to free.
	record->secondMembers = members;
	for (uint32_t k = 0; k < structSymbol->ui32MemberCount; k++)
	{
		const GLSLFullySpecifiedType &memberType = structSymbol->psMembers[k].sVariable.sType;
		members[k].typeSpecifier = memberType.eTypeSpecifier;
		members[k].structSymbolId = memberType.ui32NamedTypeId;
		members[k].memberNumber = k;
	}
	// The record is linked only once it is complete, so a failure above leaves the list unchanged.
	// Adding at the tail keeps records in order of creation.
	if (list.tail != nullptr)
	{
		list.tail->next = record;
	}
	else
	{
		list.head = record;
	}
	list.tail = record;
	return record;
}

void FreeVariableRecords(GLSLProgramVariableList &list)
{
	GLSLProgramVariableRecord *record = list.head;
	while (record != nullptr)
	{
		GLSLProgramVariableRecord *next = record->next;
		// Skipping a shared array here avoids freeing it twice, as the loop below releases it
		// through members.
		if (record->secondMembers != record->members)
		{
			for (uint32_t k = 0; record->secondMembers != nullptr && k < record->secondMemberCount; k++)
			{
				free(record->secondMembers[k].words);
				free(record->secondMembers[k].triples);
			}
			free(record->secondMembers);
		}
		for (uint32_t k = 0; k < record->memberCount; k++)
		{
			free(record->members[k].words);
			free(record->members[k].triples);
		}
		free(record->members);
		free(record->words);
		free(record->triples);
		free(record);
		record = next;
	}
	// Both ends are reset so the list can be filled again; a stale tail would make the next append
	// write to freed memory.
	list.head = nullptr;
	list.tail = nullptr;
}
