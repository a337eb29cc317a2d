/*
 * Checks which redeclarations of built-in and user variables are accepted and what is logged. A
 * Program sets up one compile with a table of built-ins and a program table on top of it. The
 * table-driven tests call the redeclaration functions directly and read the result as a symbol id,
 * where 0 means refused, then look at the message list. The last test enters through
 * DeclareVariable, to show that an ordinary declaration of a built-in name ends up at the same
 * rules.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "glsl/builtin_declarations.h"
#include "glsl/declarations.h"
#include "glsl/redeclarations.h"
#include "glsl/symbol_table.h"
#include "glsl/types.h"
#include "test_support.h"

namespace
{

/* A program table over the built-ins of one compile (every built-in declared). */
struct Program
{
	CompileState sState;
	// Zeroed C memory, handed to both tables on creation and given back through
	// FreeSymbolTableList in the destructor.
	GLSLSymbolTableList *psList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
	GLSLSymbolTable *psBuiltIns = nullptr;
	std::vector<GLSLToken> asTokens;

	// The order matters: version, stage, extensions and limits are filled in first because
	// DeclareBuiltIns is handed that state to declare from. The program table comes last, as it
	// needs the built-in table as its parent.
	Program(uint32_t eLanguage, uint32_t ui32Version, uint32_t eStage, std::vector<uint32_t> aui32Extensions = {})
		: sState(eLanguage, ui32Version)
	{
		// Token returns addresses of elements in this vector. The reserved room keeps them from
		// moving, which holds for up to 16 tokens in one Program.
		asTokens.reserve(16);
		sState.sPrivate.ui32Version = ui32Version;
		sState.sParse.eShaderStage = eStage;
		for (uint32_t ui32Extension : aui32Extensions)
		{
			// The extension number picks a word and a bit: 57 is word 57 / 32 = 1, bit 57 % 32 =
			// 25. The bit is set in two places because the private state and the parse state each
			// hold their own set.
			sState.sPrivate.sExtensionState.sSets.aui32Enabled[ui32Extension / 32] |= 1u << (ui32Extension % 32);
			sState.sParse.sExtensions.aui32Enabled[ui32Extension / 32] |= 1u << (ui32Extension % 32);
		}
		// The limit of 4 texture coordinates is what the gl_TexCoord cases are measured against.
		sState.sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_TEXTURE_COORDS] = 4;
		sState.sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_CLIP_DISTANCES] = 8;
		sState.sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 4;
		psBuiltIns = CreateSymbolTable(psList, "Built-in state", 200, nullptr);
		DeclareBuiltIns(&sState.sPrivate, psBuiltIns, nullptr, eStage, &sState.sContext.sBuiltInPrecisions,
		                sState.sContext.aiBuiltInLimits);
		sState.sParse.psProgramTable = CreateSymbolTable(psList, "Program", 250, psBuiltIns);
	}
	// Goes in reverse order of creation: the program table first, then the built-ins it rests on,
	// and last the list both were created with.
	~Program()
	{
		DestroySymbolTable(sState.sParse.psProgramTable);
		DestroySymbolTable(psBuiltIns);
		FreeSymbolTableList(psList);
	}

	// ui32String is the source string the token claims to come from, which lets a case pose as the
	// same shader or a different one.
	const GLSLToken *Token(const char *pszName, uint32_t ui32String = 0)
	{
		asTokens.push_back(MakeToken(440, pszName, ui32String));
		return &asTokens.back();
	}
	uint32_t BuiltInId(const char *pszName)
	{
		uint32_t ui32Id = 0;
		FindSymbolByName(psBuiltIns, pszName, &ui32Id, false);
		return ui32Id;
	}
	// Gives the table's own symbol, so a case can change it before a redeclaration or see what one
	// wrote. The cast is unchecked, so the name has to be that of a variable.
	GLSLVariableSymbol *BuiltIn(const char *pszName)
	{
		return static_cast<GLSLVariableSymbol *>(FindSymbolByName(psBuiltIns, pszName, nullptr, false));
	}
	// The id is looked up in the built-in table on each call, so a second redeclaration of a name
	// begins from the same symbol as the first.
	uint32_t Redeclare(const char *pszName, GLSLFullySpecifiedType sType, uint32_t ui32String = 0)
	{
		return RedeclareBuiltInVariable(&sState.sParse, Token(pszName, ui32String), pszName, &sType, BuiltInId(pszName));
	}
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

// Everything not set here is zero, so the type has no array dimensions and no layout entries until
// a case adds them.
GLSLFullySpecifiedType Type(uint32_t eType, uint32_t eStorage, uint32_t ePrecision = 0)
{
	GLSLFullySpecifiedType sType{};
	sType.eTypeSpecifier = eType;
	sType.eStorageQualifier = eStorage;
	sType.ePrecision = ePrecision;
	sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	return sType;
}

struct BuiltInCase
{
	const char *pszWhat;
	uint32_t eLanguage;
	uint32_t ui32Version;
	uint32_t eStage;
	std::vector<uint32_t> aui32Extensions;
	// A plain function pointer, filled by lambdas without captures. It lets a case take several
	// steps on its Program, and the id it returns last is the one judged.
	uint32_t (*pfnRedeclare)(Program &sProgram);
	// Kept apart from the message, since a redeclaration can be accepted and still log something,
	// as gl_FragDepth with a layout does.
	bool bAccepted;
	const char *pszMessage;     /* "" for none */
};

// A type holds only pointers to its array sizes and layout entries, so these live at file scope
// and outlast each call.
int32_t g_ai32Eight[] = {8};
int32_t g_ai32Four[] = {4};
GLSLLayoutEntry g_sDepthLayout = {1, 50, 0};

TEST(Redeclarations, BuiltInVariables)
{
	// The gl_Position rows that enable extension 57 get past the first row's refusal, so each of
	// them reaches a later rule.
	const BuiltInCase asCases[] = {
		{"gl_Position without separate shader objects", GLSL_LANGUAGE_ES, 310, 0, {},
		 [](Program &sP) { return sP.Redeclare("gl_Position", Type(9, 10, 3)); }, false,
		 "'gl_Position' : redeclaring gl_Position is not supported\n"},
		{"gl_Position after a use", GLSL_LANGUAGE_ES, 310, 0, {57},
		 [](Program &sP) {
			 // Marks the built-in as used before redeclaring it, which is enough to have it
			 // refused.
			 sP.BuiltIn("gl_Position")->ui32UsageFlags |= 1;
			 return sP.Redeclare("gl_Position", Type(9, 10, 3));
		 },
		 false, "'gl_Position' : can only be redeclared before being used\n"},
		{"gl_Position made invariant", GLSL_LANGUAGE_ES, 310, 0, {57},
		 [](Program &sP) {
			 GLSLFullySpecifiedType sType = Type(9, 10, 3);
			 sType.ui32AuxiliaryFlags = 0x01;
			 const uint32_t ui32Id = sP.Redeclare("gl_Position", sType);
			 // An accepted redeclaration is written into the built-in symbol itself, so the symbol
			 // is fetched again and its flags are checked here.
			 EXPECT_EQ(sP.BuiltIn("gl_Position")->ui32UsageFlags & 0x400u, 0x400u);
			 EXPECT_EQ(sP.BuiltIn("gl_Position")->sType.ui32AuxiliaryFlags, 0x01u);
			 return ui32Id;
		 },
		 true, ""},
		{"gl_Position twice in one source string", GLSL_LANGUAGE_ES, 310, 0, {57},
		 [](Program &sP) {
			 // Both tokens come from source string 0, the default, so the second call is refused
			 // as a repeat within one shader.
			 sP.Redeclare("gl_Position", Type(9, 10, 3));
			 return sP.Redeclare("gl_Position", Type(9, 10, 3));
		 },
		 false, "'gl_Position' : can only be redeclared in different shaders\n"},
		{"gl_TexCoord above the limit", GLSL_LANGUAGE_DESKTOP, 120, 0, {},
		 [](Program &sP) {
			 GLSLFullySpecifiedType sType = Type(9, 10);
			 sType.ui32ArrayDimensionCount = 1;
			 // Size 8 is over the limit of 4 set in the constructor.
			 sType.pi32ArraySizes = g_ai32Eight;
			 return sP.Redeclare("gl_TexCoord", sType);
		 },
		 false, "'gl_TexCoord' : specified index value exceeds gl_MaxTextureCoords\n"},
		{"gl_TexCoord within the limit", GLSL_LANGUAGE_DESKTOP, 120, 0, {},
		 [](Program &sP) {
			 GLSLFullySpecifiedType sType = Type(9, 10);
			 sType.ui32ArrayDimensionCount = 1;
			 // Size 4 equals the limit and is still accepted.
			 sType.pi32ArraySizes = g_ai32Four;
			 return sP.Redeclare("gl_TexCoord", sType);
		 },
		 true, ""},
		{"gl_TexCoord not as an array", GLSL_LANGUAGE_DESKTOP, 120, 0, {},
		 [](Program &sP) { return sP.Redeclare("gl_TexCoord", Type(9, 10)); }, false,
		 "'gl_TexCoord' : redefinition not as an array\n"},
		{"gl_FragDepth with a layout and no conservative depth", GLSL_LANGUAGE_ES, 320, 1, {},
		 [](Program &sP) {
			 GLSLFullySpecifiedType sType = Type(6, 12, 3);
			 sType.ui32LayoutEntryCount = 1;
			 sType.psLayoutEntries = &g_sDepthLayout;
			 return sP.Redeclare("gl_FragDepth", sType);
		 },
		 true, "'gl_FragDepth' : redeclared with layout qualifier requires GL_EXT_conservative_depth extension.\n"},
		{"a built-in that cannot be redeclared", GLSL_LANGUAGE_DESKTOP, 120, 1, {},
		 [](Program &sP) { return sP.Redeclare("gl_FrontFacing", Type(18, 1)); }, false,
		 "'gl_FrontFacing' : cannot redeclare this built-in\n"},
	};
	for (const BuiltInCase &sCase : asCases)
	{
		// A new Program for each case, since a redeclaration changes the built-in symbols and
		// would affect later rows.
		Program sProgram(sCase.eLanguage, sCase.ui32Version, sCase.eStage, sCase.aui32Extensions);
		const uint32_t ui32Id = sCase.pfnRedeclare(sProgram);
		EXPECT_EQ(ui32Id != 0, sCase.bAccepted) << sCase.pszWhat;
		const std::string sMessages = sProgram.Messages();
		if (sCase.pszMessage[0] == '\0')
		{
			// Needs its own check, because searching for an empty text succeeds on any log.
			EXPECT_EQ(sMessages, "") << sCase.pszWhat;
		}
		else
		{
			EXPECT_NE(sMessages.find(sCase.pszMessage), std::string::npos) << sCase.pszWhat << ": " << sMessages;
		}
		// Holds for refused cases too: a bad shader must give an ordinary message and not count as
		// an internal error.
		EXPECT_EQ(sProgram.sState.sList.ui32InternalErrorCount, 0u) << sCase.pszWhat;
	}
}

struct UserCase
{
	const char *pszWhat;
	uint32_t eLanguage;
	GLSLFullySpecifiedType sNew;
	uint32_t ui32NewString;
	bool bAccepted;
	const char *pszMessage;
};

// The two entries differ only in the last value, 1 against 2, so the case using the second one
// tests the location alone.
GLSLLayoutEntry g_sLocation1 = {1, 7, 1};
GLSLLayoutEntry g_sLocation2 = {1, 7, 2};

// Works on a copy of the type but stores the entry's address, so the entry has to outlive the
// result.
GLSLFullySpecifiedType WithLayout(GLSLFullySpecifiedType sType, GLSLLayoutEntry *psEntry)
{
	sType.ui32LayoutEntryCount = 1;
	sType.psLayoutEntries = psEntry;
	return sType;
}

TEST(Redeclarations, GlobalUserVariables)
{
	/* The earlier declaration: a uniform highp float at location 1 in source string 0. */
	const UserCase asCases[] = {
		{"GLSL ES", GLSL_LANGUAGE_ES, WithLayout(Type(6, 7, 3), &g_sLocation1), 1, false, "'u' : redefinition\n"},
		{"same source string", GLSL_LANGUAGE_DESKTOP, WithLayout(Type(6, 7, 3), &g_sLocation1), 0, false,
		 "'u' : can only be redeclared in different shaders\n"},
		{"another string, the same declaration", GLSL_LANGUAGE_DESKTOP, WithLayout(Type(6, 7, 3), &g_sLocation1), 1,
		 true, ""},
		{"another location", GLSL_LANGUAGE_DESKTOP, WithLayout(Type(6, 7, 3), &g_sLocation2), 1, false,
		 "'u' : location cannot be redeclared with a different value\n"},
		{"another precision", GLSL_LANGUAGE_DESKTOP, WithLayout(Type(6, 7, 2), &g_sLocation1), 1, false,
		 "'u' : cannot be redeclared with a different precision\n"},
		{"another type", GLSL_LANGUAGE_DESKTOP, WithLayout(Type(10, 7, 3), &g_sLocation1), 1, false,
		 "'u' : cannot be redeclared with a different type\n"},
		{"no layout", GLSL_LANGUAGE_DESKTOP, Type(6, 7, 3), 1, false,
		 "'u' : cannot be redeclared with a different layout\n"},
	};
	// Each desktop row departs from the earlier declaration in one respect, so its message points
	// to one rule. The ES row changes nothing but the source string and is refused even so.
	for (const UserCase &sCase : asCases)
	{
		Program sProgram(sCase.eLanguage, sCase.eLanguage == GLSL_LANGUAGE_ES ? 310 : 430, 1);
		GLSLVariableSymbol sOld;
		// Has to come before the fields below are filled in, as sOld is otherwise uninitialised.
		InitFullySpecifiedType(&sOld);
		sOld.sType = WithLayout(Type(6, 7, 3), &g_sLocation1);
		sOld.i32SourceString = 0;
		uint32_t ui32Id = 0;
		// Puts the earlier declaration in the program table. Without its id the redeclaration has
		// nothing to refer to, hence the assert.
		ASSERT_TRUE(AddVariableSymbol(&sProgram.sState.sList, sProgram.sState.sParse.psProgramTable, "u", &sOld, false,
		                              &ui32Id));
		// The new token's string is compared with the 0 stored in sOld: 0 is the same shader, 1 is
		// another.
		const uint32_t ui32Result = RedeclareUserVariable(&sProgram.sState.sParse, sProgram.Token("u", sCase.ui32NewString),
		                                                  "u", &sCase.sNew, ui32Id);
		EXPECT_EQ(ui32Result != 0, sCase.bAccepted) << sCase.pszWhat;
		const std::string sMessages = sProgram.Messages();
		if (sCase.pszMessage[0] == '\0')
		{
			EXPECT_EQ(sMessages, "") << sCase.pszWhat;
			// An accepted redeclaration gives back the id of the existing symbol instead of making
			// a second one.
			EXPECT_EQ(ui32Result, ui32Id);
		}
		else
		{
			EXPECT_NE(sMessages.find(sCase.pszMessage), std::string::npos) << sCase.pszWhat << ": " << sMessages;
		}
	}
}

} /* namespace */

namespace
{

/* A shader's declaration of a built-in name reaches the rules above. */
TEST(Redeclarations, DeclarationsOfBuiltInNamesAreRedeclarations)
{
	Program sProgram(GLSL_LANGUAGE_DESKTOP, 120, GLSL_SHADER_FRAGMENT);
	const GLSLFullySpecifiedType sType = Type(18, 1);
	// The declaration targets the program table, while gl_FrontFacing is in the built-in table
	// below it. It must be recognised there and refused with 0, not added as a new variable that
	// hides the built-in.
	EXPECT_EQ(DeclareVariable(&sProgram.sState.sPrivate, &sProgram.sState.sParse, sProgram.sState.sParse.psProgramTable,
	                          sProgram.Token("gl_FrontFacing"), "gl_FrontFacing", &sType, false, false, 0, 0, 0, nullptr,
	                          GLSL_SHADER_FRAGMENT),
	          0u);
	EXPECT_NE(sProgram.Messages().find("'gl_FrontFacing' : cannot redeclare this built-in\n"), std::string::npos)
		<< sProgram.Messages();
}

} /* namespace */
