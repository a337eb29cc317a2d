/*
 * Checks how function headers become symbols, syntax nodes and messages, by calling the
 * declaration routines directly with hand-made tokens and types instead of parsing source. A
 * fixture holds the compile state, a built-in symbol table and a program table created over it;
 * its helper fills a header, adds the parameters and declares the function. The tests then read
 * the message list, or look the symbols up by mangled name or id. A declaration that returns a
 * node leaves a scope open, which has to be popped before the next one at the same level.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "glsl/builtin_declarations.h"
#include "glsl/function_declarations.h"
#include "glsl/parser.h"
#include "glsl/symbol_table.h"
#include "glsl/syntax_tree.h"
#include "test_support.h"

namespace
{

// The kind given to every token made here; it is the value of GLSL_TOKEN_IDENTIFIER.
const uint32_t kIdentifier = 440;

/* A program table over a built-in table that holds sin(float). */
struct Declarations
{
	CompileState sState;
	// Zeroed C allocation, handed back through FreeSymbolTableList in the destructor. As a member
	// initialiser it is ready before the constructor body creates the two tables in it.
	GLSLSymbolTableList *psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
	GLSLSymbolTable *psBuiltIns = nullptr;
	GLSLTokenStream sStream{};
	// Owns the tokens. Each is allocated on its own, so a pointer from Token() stays valid when
	// the vector grows.
	std::vector<GLSLToken *> apsTokens;

	Declarations(uint32_t eLanguage, uint32_t ui32Version) : sState(eLanguage, ui32Version)
	{
		sState.sPrivate.ui32Version = ui32Version;
		sState.sPrivate.pszEntryPointName = "main";
		// Created first because the program table takes it as its parent.
		psBuiltIns = CreateSymbolTable(psList, "Built-in state", 200, nullptr);
		// One parameter of type 6, the same number as FLOAT below. A user sin(int) therefore
		// overloads this function rather than repeating its signature.
		const uint32_t aui32Float[] = {6};
		const uint32_t *apui32Parameters[] = {aui32Float};
		static const char *const apszNames[] = {"angle"};
		DeclareBuiltInFunction(&sState.sPrivate, psBuiltIns, nullptr, 2, GLSL_METHOD_NONE, "sin", apszNames, 1, 1,
		                       aui32Float, apui32Parameters);
		sState.sParse.psProgramTable = CreateSymbolTable(psList, "Program", 250, psBuiltIns);
		sStream.psPrivateState = &sState.sPrivate;
	}
	~Declarations()
	{
		// Teardown runs from user to used: nodes and scratch memory, then the program table before
		// the built-in table it was created over, then the list. The tokens go last, after
		// everything that was handed a pointer to them.
		FreeSyntaxNodes(&sState.sParse);
		FreeParserScratchList(&sStream);
		DestroySymbolTable(sState.sParse.psProgramTable);
		DestroySymbolTable(psBuiltIns);
		FreeSymbolTableList(psList);
		for (GLSLToken *psToken : apsTokens)
		{
			delete psToken;
		}
	}

	const GLSLToken *Token(const char *pszText)
	{
		apsTokens.push_back(new GLSLToken(MakeToken(kIdentifier, pszText)));
		return apsTokens.back();
	}
	// Direction 1 is the default for parameters, 2 is what the messages call 'out', and return
	// types pass 0.
	static GLSLVariableSymbol Type(uint32_t eType, uint32_t eDirection = 1, uint32_t eStorage = GLSL_STORAGE_NONE)
	{
		GLSLVariableSymbol sVariable;
		InitFullySpecifiedType(&sVariable);
		sVariable.sType.eTypeSpecifier = eType;
		sVariable.sType.eParameterDirection = eDirection;
		sVariable.sType.eStorageQualifier = eStorage;
		sVariable.eLValueState = 3;
		return sVariable;
	}
	/* Declares name(parameters) returning eReturn; parameters are (type, name or NULL, direction). */
	GLSLSyntaxNode *Declare(const char *pszName, uint32_t eReturn,
	                        std::vector<std::tuple<uint32_t, const char *, uint32_t>> asParameters, bool bPrototype,
	                        uint32_t eReturnStorage = GLSL_STORAGE_NONE)
	{
		GLSLFunctionHeader sHeader{};
		sHeader.psNameToken = Token(pszName);
		sHeader.sReturn = Type(eReturn, 0, eReturnStorage);
		for (const auto &sParameter : asParameters)
		{
			const GLSLVariableSymbol sTemplate = Type(std::get<0>(sParameter), std::get<2>(sParameter));
			// A null name passes a null token, which is how an unnamed parameter such as the one
			// in (void) is expressed.
			AddFunctionParameter(&sStream, &sState.sContext, &sHeader,
			                     std::get<1>(sParameter) != nullptr ? Token(std::get<1>(sParameter)) : nullptr,
			                     &sTemplate);
		}
		// A prototype gives no node, so only a definition reaches the PopScope below.
		GLSLSyntaxNode *psNode = DeclareFunction(&sState.sParse, &sHeader, bPrototype);
		if (psNode != nullptr)
		{
			/* The body's scope closes with the body. */
			PopScope(sState.sParse.psProgramTable);
		}
		return psNode;
	}
	// Joins the messages without a separator, since each already ends in a newline.
	std::string Messages()
	{
		std::string sText;
		for (uint32_t i = 0; i < sState.sList.ui32MessageCount; i++)
		{
			sText += MessageText(sState.sList, i);
		}
		return sText;
	}
};

const uint32_t VOID = 1, FLOAT = 6, VEC4 = 9, INT = 10;

struct MessageCase
{
	const char *pszWhat;
	uint32_t eLanguage;
	uint32_t ui32Version;
	// A plain function pointer, so the lambdas in the table cannot capture; all they need comes
	// through sD.
	void (*pfnDeclare)(Declarations &sD);
	const char *pszMessage;   /* "" when none is expected */
};

TEST(FunctionDeclarations, Messages)
{
	const MessageCase asCases[] = {
		{"entry point returning a value", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) { sD.Declare("main", VEC4, {}, false); },
		 "'4-component vector of float' : main function cannot return a value\n"},
		{"entry point with a parameter", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) { sD.Declare("main", VOID, {{INT, "a", 1}}, false); },
		 "'main' : function cannot take any parameter(s)\n"},
		{"prototype and definition returning different types", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) {
			 // The parameter lists match, so the second declaration is taken as the same function
			 // and only the return type conflicts.
			 sD.Declare("f", FLOAT, {{FLOAT, "a", 1}}, true);
			 sD.Declare("f", INT, {{FLOAT, "a", 1}}, false);
		 },
		 "'int' : overloaded function must have the same return type\n"},
		{"different parameter qualifier", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) {
			 sD.Declare("f", VOID, {{FLOAT, "a", 1}}, true);
			 sD.Declare("f", VOID, {{FLOAT, "a", 2}}, false);
		 },
		 "'out' : overloaded functions must have the same parameter qualifiers\n"},
		{"second prototype in GLSL ES 1.00", GLSL_LANGUAGE_ES, 100,
		 [](Declarations &sD) {
			 sD.Declare("f", VOID, {}, true);
			 sD.Declare("f", VOID, {}, true);
		 },
		 "Only a single function prototype is allowed\n"},
		{"second prototype in GLSL ES 3.00", GLSL_LANGUAGE_ES, 300,
		 [](Declarations &sD) {
			 // The same two prototypes as the case above; only the version differs, 300 accepting
			 // what 100 rejects.
			 sD.Declare("f", VOID, {}, true);
			 sD.Declare("f", VOID, {}, true);
		 },
		 ""},
		{"unnamed parameter of a definition", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) { sD.Declare("f", VOID, {{FLOAT, nullptr, 1}}, false); },
		 "'f' : expected formal parameter list, not a type list\n"},
		{"void after a parameter", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) { sD.Declare("f", VOID, {{INT, "a", 1}, {VOID, nullptr, 1}}, true); },
		 "'void' : cannot be an argument type except for '(void)'\n"},
		{"(void) alone", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) { sD.Declare("f", VOID, {{VOID, nullptr, 1}}, false); }, ""},
		{"named void parameter", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) { sD.Declare("f", VOID, {{VOID, "v", 1}}, true); },
		 "'v' : illegal use of type 'void'\n"},
		{"overloading a built-in in GLSL ES 3.00", GLSL_LANGUAGE_ES, 300,
		 [](Declarations &sD) { sD.Declare("sin", FLOAT, {{INT, "a", 1}}, false); },
		 "'sin' : cannot redeclare or overload built-in function\n"},
		{"overloading a built-in in GLSL 1.30", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) { sD.Declare("sin", FLOAT, {{INT, "a", 1}}, false); }, ""},
		{"subroutine type named main", GLSL_LANGUAGE_DESKTOP, 400,
		 [](Declarations &sD) { sD.Declare("main", VOID, {}, false, GLSL_STORAGE_SUBROUTINE_TYPE); },
		 "'main' : cannot be a subroutine type\n"},
		{"second definition", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) {
			 sD.Declare("f", VOID, {}, false);
			 sD.Declare("f", VOID, {}, false);
		 },
		 "'f' : function already has a body\n"},
		{"prototype after the definition", GLSL_LANGUAGE_DESKTOP, 130,
		 [](Declarations &sD) {
			 // The reverse order of prototype and definition is legal: only a second body is an
			 // error.
			 sD.Declare("f", VOID, {}, false);
			 sD.Declare("f", VOID, {}, true);
		 },
		 ""},
	};
	for (const MessageCase &sCase : asCases)
	{
		// A new fixture for each case, so an "f" declared by one cannot clash with the next.
		Declarations sD(sCase.eLanguage, sCase.ui32Version);
		sCase.pfnDeclare(sD);
		const std::string sMessages = sD.Messages();
		// Searching for an empty string always succeeds, so silent cases need an exact comparison.
		// The others accept further messages around the expected one.
		if (sCase.pszMessage[0] == '\0')
		{
			EXPECT_EQ(sMessages, "") << sCase.pszWhat;
		}
		else
		{
			EXPECT_NE(sMessages.find(sCase.pszMessage), std::string::npos) << sCase.pszWhat << ": " << sMessages;
		}
		// Even rejected declarations must be reported as user errors, not internal ones.
		EXPECT_EQ(sD.sState.sList.ui32InternalErrorCount, 0u) << sCase.pszWhat;
	}
}

TEST(FunctionDeclarations, DefinitionDeclaresTheFunctionItsResultAndParameters)
{
	Declarations sD(GLSL_LANGUAGE_DESKTOP, 130);
	EXPECT_EQ(sD.Declare("f", FLOAT, {{FLOAT, "a", 1}, {VEC4, "b", 3}}, true), nullptr);
	GLSLSyntaxNode *psNode = sD.Declare("f", FLOAT, {{FLOAT, "a", 1}, {VEC4, "b", 3}}, false);
	ASSERT_NE(psNode, nullptr);
	EXPECT_EQ(psNode->eKind, static_cast<uint32_t>(GLSL_NODE_FUNCTION));
	GLSLSymbolTable *psTable = sD.sState.sParse.psProgramTable;
	uint32_t ui32Id = 0;
	// The key is the name, "@fn@" and the parameter type names run together: f(float, vec4) gives
	// "f@fn@floatvec4".
	const GLSLFunctionSymbol *psFunction =
		static_cast<const GLSLFunctionSymbol *>(FindSymbolByName(psTable, "f@fn@floatvec4", &ui32Id, false));
	ASSERT_NE(psFunction, nullptr);
	EXPECT_EQ(psNode->ui32SymbolId, ui32Id);
	EXPECT_EQ(sD.sState.sParse.ui32CurrentFunction, ui32Id);
	EXPECT_EQ(psFunction->eClass, static_cast<uint32_t>(GLSL_FUNCTION_USER));
	// The earlier prototype set up this symbol; the definition must clear the mark.
	EXPECT_EQ(psFunction->ui8PrototypeOnly, 0u);
	ASSERT_EQ(psFunction->ui32ParameterCount, 2u);
	EXPECT_STREQ(GetSymbolNameById(psTable, psFunction->pui32ParameterIds[1]), "b");
	EXPECT_EQ(psFunction->psParameterTypes[1].eParameterDirection, 3u);
	// The result has its own symbol, named "@returnval_" plus the function's mangled name.
	EXPECT_STREQ(GetSymbolNameById(psTable, psFunction->ui32ResultId), "@returnval_f@fn@floatvec4");

	/* The entry point's definition is kept, without its parameters. */
	GLSLSyntaxNode *psMain = sD.Declare("main", VOID, {{INT, "a", 1}}, false);
	ASSERT_NE(psMain, nullptr);
	EXPECT_EQ(sD.sState.sParse.psEntryPoint, psMain);
	// Nothing follows "@fn@", which shows the int parameter was dropped from the signature.
	EXPECT_NE(FindSymbolByName(psTable, "main@fn@", nullptr, false), nullptr);
}

TEST(FunctionDeclarations, SubroutineFunctionsJoinTheirTypes)
{
	Declarations sD(GLSL_LANGUAGE_DESKTOP, 400);
	ASSERT_NE(sD.Declare("Shade", VEC4, {{FLOAT, nullptr, 1}}, false, GLSL_STORAGE_SUBROUTINE_TYPE), nullptr);
	PopScope(sD.sState.sParse.psProgramTable);
	GLSLSubroutineTypeList sList{};
	EXPECT_EQ(AddSubroutineTypeToList(&sD.sState.sContext, sD.sState.sParse.psProgramTable, &sD.sStream, &sList,
	                                  sD.Token("Shade")),
	          1u);
	// An unknown name returns 0, logs a message and leaves the list at its one entry.
	EXPECT_EQ(AddSubroutineTypeToList(&sD.sState.sContext, sD.sState.sParse.psProgramTable, &sD.sStream, &sList,
	                                  sD.Token("Missing")),
	          0u);
	EXPECT_NE(sD.Messages().find("'Missing' : does not name a valid subroutine\n"), std::string::npos);
	ASSERT_EQ(sList.ui32Count, 1u);

	// Built by hand because Declare() has no way to pass subroutine type ids.
	GLSLFunctionHeader sHeader{};
	sHeader.psNameToken = sD.Token("red");
	sHeader.sReturn = Declarations::Type(VEC4, 0, GLSL_STORAGE_SUBROUTINE);
	// The header only points at this local, so it must stay alive until DeclareFunction returns.
	uint32_t ui32TypeId = sList.psFirst->ui32TypeId;
	sHeader.sReturn.sType.ui32SubroutineTypeCount = 1;
	sHeader.sReturn.sType.pui32SubroutineTypeIds = &ui32TypeId;
	const GLSLVariableSymbol sParameter = Declarations::Type(FLOAT);
	AddFunctionParameter(&sD.sStream, &sD.sState.sContext, &sHeader, sD.Token("x"), &sParameter);
	ASSERT_NE(DeclareFunction(&sD.sState.sParse, &sHeader, false), nullptr);

	const GLSLFunctionSymbol *psType =
		static_cast<const GLSLFunctionSymbol *>(GetSymbolDataById(sD.sState.sParse.psProgramTable, ui32TypeId));
	ASSERT_NE(psType, nullptr);
	EXPECT_EQ(psType->eClass, static_cast<uint32_t>(GLSL_FUNCTION_SUBROUTINE_TYPE));
	// Defining red added its id to Shade's own symbol, linking the type to its implementations.
	ASSERT_EQ(psType->ui32FunctionIdCount, 1u);
	const GLSLFunctionSymbol *psRed = static_cast<const GLSLFunctionSymbol *>(
		GetSymbolDataById(sD.sState.sParse.psProgramTable, psType->pui32FunctionIds[0]));
	ASSERT_NE(psRed, nullptr);
	EXPECT_STREQ(psRed->pszName, "red");
	EXPECT_EQ(psRed->ui8SubroutineMark, 1u);
	EXPECT_EQ(sD.sState.sList.ui32InternalErrorCount, 0u);
}

} /* namespace */
