/* A compile with a program symbol table and a parse context, for the tree
 * operations and the checks. */
#ifndef GLINTOR_PARSE_FIXTURE_H
#define GLINTOR_PARSE_FIXTURE_H

#include <cstdlib>
#include <string>

#include "glsl/symbol_records.h"
#include "glsl/symbol_table.h"
#include "glsl/syntax_tree.h"
#include "glsl/variable_symbols.h"
#include "test_support.h"

/* Owns what it creates and releases it in the destructor. Nodes and symbols obtained from it must
   not be used after it is gone. */
struct ParseFixture
{
	CompileState sState;
	GLSLSymbolTable *psTable = nullptr;
	GLSLParseContext *psContext = nullptr;

	explicit ParseFixture(uint32_t eStage = GLSL_SHADER_VERTEX, uint32_t eLanguage = GLSL_LANGUAGE_DESKTOP,
	                      uint32_t ui32Version = 450)
		: sState(eLanguage, ui32Version)
	{
		/* The version is written here and again to the parse context below; both have to agree,
		   whichever of them a check reads. */
		sState.sPrivate.ui32Version = ui32Version;
		sState.sPrivate.psSymbolTableList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
		psTable = CreateSymbolTable(sState.sPrivate.psSymbolTableList, "Program", 250, nullptr);
		/* The context is tied to the table, so the table is created first. No token stream is
		   passed, since trees are built by hand. */
		psContext = CreateParseContext(&sState.sContext, eStage, psTable, nullptr, 0);
		psContext->ui32LanguageVersion = ui32Version;
	}
	~ParseFixture()
	{
		/* Released in reverse order of creation: the context refers to the table, and the table
		   was made in the list. */
		FreeParseContext(psContext);
		DestroySymbolTable(psTable);
		FreeSymbolTableList(sState.sPrivate.psSymbolTableList);
		free(sState.sPrivate.sModifiedBuiltIns.pui32Ids);
	}
	/* A copy would hold the same raw pointers and free them a second time. */
	ParseFixture(const ParseFixture &) = delete;
	ParseFixture &operator=(const ParseFixture &) = delete;

	GLSLMessageList &List() { return sState.sList; }
	std::string Messages() const { return AllMessages(sState.sList); }

	GLSLSyntaxNode *Node(uint32_t eKind, std::initializer_list<GLSLSyntaxNode *> apsChildren = {},
	                     const GLSLToken *psToken = nullptr)
	{
		GLSLSyntaxNode *psNode = CreateSyntaxNode(psContext, static_cast<int32_t>(eKind), psToken);
		/* Children are attached in the order written, so operand order in a test is the order in
		   the tree. */
		for (GLSLSyntaxNode *psChild : apsChildren)
		{
			AddChildNode(&sState.sPrivate, psNode, psChild);
		}
		return psNode;
	}

	/* A variable symbol with the given type and storage; its id. */
	uint32_t Variable(const char *pszName, uint32_t eType, uint32_t eStorage, uint32_t ui32BuiltIn = 0,
	                  uint32_t ui32Flags = 0)
	{
		GLSLVariableSymbol sRecord;
		/* The record starts uninitialised; this call has to come before the fields are set, or it
		   could overwrite them. */
		InitFullySpecifiedType(&sRecord);
		sRecord.sType.eTypeSpecifier = eType;
		sRecord.sType.eStorageQualifier = eStorage;
		sRecord.eArrayState = GLSL_ARRAY_STATE_NONE;
		sRecord.eLValueState = GLSL_LVALUE_WRITABLE;
		sRecord.ui32BuiltInVariableId = ui32BuiltIn;
		sRecord.ui32UsageFlags = ui32Flags;
		/* Stays 0 if adding the symbol does not write an id. */
		uint32_t ui32Id = 0;
		AddVariableSymbol(&sState.sList, psTable, pszName, &sRecord, false, &ui32Id);
		return ui32Id;
	}

	GLSLVariableSymbol *VariableData(uint32_t ui32Id)
	{
		/* The cast fits only ids of variable symbols, such as those Variable returns. */
		return static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psTable, ui32Id));
	}

	GLSLSyntaxNode *Leaf(uint32_t ui32Id, const GLSLToken *psToken = nullptr)
	{
		GLSLSyntaxNode *psNode = Node(GLSL_NODE_SYMBOL, {}, psToken);
		/* The leaf is tied to its variable by id alone, so the id should come from this fixture's
		   table. */
		psNode->ui32SymbolId = ui32Id;
		return psNode;
	}
};

#endif /* GLINTOR_PARSE_FIXTURE_H */
