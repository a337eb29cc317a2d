/*
 * GLSL expressions through the front end and the expression visitor: the
 * statements of main are translated into "glsl_main" one by one (each
 * declaration's initialising assignments and each expression statement),
 * the module is verified, and the function's printed IR is matched against
 * CHECK-style patterns. A failure prints the whole module.
 */
#ifndef GLINTOR_GLSL_IRGEN_TESTS_EXPRESSION_FIXTURE_H
#define GLINTOR_GLSL_IRGEN_TESTS_EXPRESSION_FIXTURE_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/IR/Verifier.h>

#include "glsl/irgen/expressions.h"
#include "glsl/irgen/tests/translator_fixture.h"
#include "glsl/parse/syntax_tree.h"

/* What a translation left behind, for the checks of a test. */
struct ExpressionRun
{
	std::string function; /* glsl_main as printed */
	std::string module;
	std::string messages; /* of the whole compile */
	bool failed = false;
	uint32_t pipelineFlags = 0;
};

/* Each pattern must occur in the text after the previous one's match;
 * gives the first pattern that does not, or an empty text. */
inline std::string FirstMissingPattern(const std::string &text, const std::vector<std::string> &patterns)
{
	size_t from = 0;
	for (const std::string &pattern : patterns)
	{
		const size_t at = text.find(pattern, from);
		if (at == std::string::npos)
		{
			return pattern;
		}
		from = at + pattern.size();
	}
	return "";
}

/* The statements of main's body, in order. */
inline void TranslateMainStatements(AST_Translator &translator, GLSLSyntaxNode *node, uint32_t depth = 0)
{
	if (node == nullptr || depth > 8)
	{
		return;
	}
	switch (node->eKind)
	{
	case GLSL_NODE_FUNCTION:
	case GLSL_NODE_STATEMENT_LIST:
	case GLSL_NODE_DECLARATION_LIST:
		for (uint32_t i = 0; i < node->ui32ChildCount; i++)
		{
			TranslateMainStatements(translator, node->ppsChildren[i], depth + 1);
		}
		return;
	case GLSL_NODE_SYMBOL:
		return; /* a declaration without initialiser, or the function's own name */
	default:
		translator.VisitExpression(node, TRANSLATE_FOR_EFFECT);
	}
}

/* Translates main of the source (a vertex shader unless said otherwise);
 * `prepare` may change the tree or symbols first. */
inline ExpressionRun TranslateMain(const std::string &source, uint32_t stage = GLSL_SHADER_VERTEX,
                                   const std::function<void(GLSLParseContext *)> &prepare = nullptr)
{
	ExpressionRun outcome;
	FrontEndRun run({source.c_str()});
	MakeRoomForResources(run);
	run.fnInspect = [&](GLSLParseContext *parse)
	{
		if (prepare)
		{
			prepare(parse);
		}
		llvm::LLVMContext context;
		llvm::Module module("expressions", context);
		module.setDataLayout(QLU_DATA_LAYOUT_VK);
		TranslationOptions options;
		RunStageTranslator(run, parse, module, options, stage,
		                   [&](AST_Translator &translator)
		                   {
							   translator.builder.currentFunction = module.getFunction(GLSL_ENTRY_FUNCTION_NAME);
							   translator.translatingMain = true;
							   TranslateMainStatements(translator, parse->psEntryPoint);
							   outcome.failed = translator.failed;
						   });
		outcome.pipelineFlags = options.pipelineFlags;
		outcome.module = PrintIR(module);
		std::string text;
		llvm::raw_string_ostream stream(text);
		module.getFunction(GLSL_ENTRY_FUNCTION_NAME)->print(stream);
		outcome.function = stream.str();
		std::string problems;
		llvm::raw_string_ostream problemStream(problems);
		EXPECT_FALSE(llvm::verifyModule(module, &problemStream)) << problemStream.str() << outcome.module;
	};
	EXPECT_EQ(run.Parse(stage), 0) << run.Messages() << "\n" << source;
	outcome.messages = run.Messages();
	return outcome;
}

#endif /* GLINTOR_GLSL_IRGEN_TESTS_EXPRESSION_FIXTURE_H */
