/*
 * What a grammar action sees of one reduction: the values of the rule's
 * right side, the result it leaves, and the parse it belongs to; and the
 * forms that tell a handler shared by several rules which rule it serves.
 * Each rule of glsl_grammar.y names its handler, and its form where the
 * handler serves more than one rule.
 */
#ifndef GLINTOR_GLSL_GRAMMAR_ACTION_H
#define GLINTOR_GLSL_GRAMMAR_ACTION_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/parser.h"
#include "glsl/scan/token.h"
#include "glsl/version_gating.h"

struct GrammarAction
{
	GLSLTokenStream *psStream;
	GLSLParseContext *psContext;
	GLSLParserValue *psResult;
	GLSLParserValue *psValues;

	GLSLMessageList *List() const { return ParseMessageList(psContext); }
	GLSLCompilerPrivateState *Private() const { return ParsePrivateState(psContext); }
	GLSLToken *Token(uint32_t n) const { return psValues[n - 1].psToken; }
	void *Value(uint32_t n) const { return psValues[n - 1].pvValue; }
	uint32_t Int(uint32_t n) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Value(n))); }
	void SetInt(uint32_t ui32Value) { psResult->pvValue = reinterpret_cast<void *>(static_cast<uintptr_t>(ui32Value)); }
	const char *Text(uint32_t n) const
	{
		return Token(n) != nullptr && Token(n)->pszText != nullptr ? Token(n)->pszText : "";
	}
	bool Row(uint32_t ui32Row) const { return IsVersionRowAvailable(psContext, ui32Row); }
	bool Ext(uint32_t ui32Extension) const { return TestAndMarkExtension(ui32Extension, &psContext->sExtensions); }
	uint32_t RowWord(uint32_t ui32Row) const { return VersionRowWord(psContext->psCompilerContext->eLanguage, ui32Row); }
	uint32_t Stage() const { return psContext->eShaderStage; }

	/* A zero-filled scratch record; NULL (an internal error counted) when
	 * memory is exhausted. */
	template <typename T>
	T *New()
	{
		T *p = static_cast<T *>(AllocParserScratch(psStream, sizeof(T)));
		if (p == nullptr)
		{
			CountInternalError(Private());
		}
		return p;
	}
};

/* Forms of the rules that share a handler. */
enum GrammarListStep : uint32_t
{
	GLSL_LIST_FIRST, /* the first item of a list */
	GLSL_LIST_NEXT,  /* the list, a separator, one more item */
};

enum GrammarArrayPart : uint32_t
{
	GLSL_NO_ARRAY, /* no array specifier follows the name or type */
	GLSL_ARRAY,    /* an array specifier follows */
};

enum GrammarInitialiserPart : uint32_t
{
	GLSL_NO_INITIALISER,
	GLSL_INITIALISER, /* "= initializer" ends the declarator */
};

enum GrammarQualifierPart : uint32_t
{
	GLSL_UNQUALIFIED,
	GLSL_QUALIFIED, /* a type qualifier comes first */
};

/* Runs a rule's handler with the rule's form. A handler returns false when
 * the parser must give up; one that never makes it give up returns nothing. */
template <typename Handler, typename... Forms>
bool RunGrammarHandler(GrammarAction &sAction, Handler pfnHandler, Forms... eForms)
{
	if constexpr (std::is_void_v<decltype(pfnHandler(sAction, eForms...))>)
	{
		pfnHandler(sAction, eForms...);
		return true;
	}
	else
	{
		return pfnHandler(sAction, eForms...);
	}
}

/* Names of the built-in namespace keep the precision they were given. */
inline bool BeginsWithGl(const char *pszName)
{
	return pszName != nullptr && strncmp(pszName, "gl_", 3) == 0;
}

#endif /* GLINTOR_GLSL_GRAMMAR_ACTION_H */
