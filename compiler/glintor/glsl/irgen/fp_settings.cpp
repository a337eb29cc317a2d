/*
 * Floating-point settings and precise symbols. The builder starts with every
 * fast-math flag; this step decides what the compile may assume about NaNs
 * and infinities, and which variables must keep their evaluation order. The
 * precise analysis runs to a fixed point because a value becomes precise
 * only once a later use of it has been seen: "a = x + y; v = a * b;" with v
 * precise marks a on the first pass and x, y on the second.
 */
#include "glsl/irgen/fp_settings.h"

#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/scan/token.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"

namespace
{

/* Tokens without which a fragment-like stage cannot have precise values. */
bool MentionsPreciseOrInvariant(const GLSLParseContext &parse)
{
	const GLSLTokenStream *stream = parse.psTokenStream;
	if (stream == nullptr || stream->ui32TokenCount < 4)
	{
		return false;
	}
	for (uint32_t i = 0; i < stream->ui32TokenCount - 3; i++)
	{
		const uint32_t kind = stream->psTokens[i].eKind;
		if (kind == GLSL_TOKEN_INVARIANT || kind == GLSL_TOKEN_PRECISE)
		{
			return true;
		}
	}
	return false;
}

bool IsPreciseMarked(const GLSLFullySpecifiedType &type)
{
	return type.ui32Precise == 1 || (type.ui32AuxiliaryFlags & 1u) != 0;
}

bool IsStageBuiltin(AST_Translator &translator, uint32_t id, const GLSLVariableSymbol &variable)
{
	const char *name = GetSymbolNameById(translator.symbolTable, id);
	return variable.ui32BuiltInVariableId != 0 || (name != nullptr && strncmp(name, "gl_", 3) == 0);
}

/* Flat values the shader declares may carry infinities whatever the stage
 * assumes. The built-ins in the list are the stage's own, which every
 * shader of the stage has; they decide nothing. */
bool RecordsValueWithInfinities(AST_Translator &translator)
{
	const GLSLSymbolTable *table = translator.symbolTable;
	for (uint32_t i = 0; i < table->ui32DeclaredVariableCount; i++)
	{
		const uint32_t id = table->pui32DeclaredVariables[i];
		auto *variable =
			id != 0 ? static_cast<const GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(id)) : nullptr;
		if (variable == nullptr || variable->eKind != GLSL_SYMBOL_VARIABLE || IsStageBuiltin(translator, id, *variable))
		{
			continue;
		}
		const GLSLFullySpecifiedType &type = variable->sType;
		const uint32_t base = TypeInfo(type.eTypeSpecifier).eBaseType;
		const uint16_t code =
			GetValueFormatCode(translator.privateState, type.ePrecision, (type.ui32AuxiliaryFlags & 0x04u) != 0,
		                       base == GLSL_TYPE_INT || base == GLSL_TYPE_UINT);
		if (code == 65 || code == 66)
		{
			return true;
		}
	}
	return false;
}

class PreciseWalk
{
  public:
	explicit PreciseWalk(AST_Translator &translator) : translator(translator), set(translator.builder.preciseSymbols) {}

	void Walk(GLSLSyntaxNode *node, uint32_t declaredId, bool &touched, uint32_t depth);

  private:
	void WalkChildren(GLSLSyntaxNode *node, uint32_t declaredId, bool &touched, uint32_t depth)
	{
		for (uint32_t i = 0; i < node->ui32ChildCount; i++)
		{
			Walk(node->ppsChildren[i], declaredId, touched, depth + 1);
		}
	}
	/* Each statement, top-level declaration and declarator starts
	 * untouched: a precise value in one says nothing about the next. The
	 * front end puts a body's statements in a statement list below the
	 * definition. */
	void WalkStatements(GLSLSyntaxNode *node, uint32_t declaredId, uint32_t depth)
	{
		for (uint32_t i = 0; i < node->ui32ChildCount; i++)
		{
			bool statementTouched = false;
			Walk(node->ppsChildren[i], declaredId, statementTouched, depth + 1);
		}
	}
	void WalkIdentifier(const GLSLSyntaxNode *node, bool &touched);
	void WalkCall(GLSLSyntaxNode *node, uint32_t declaredId, bool &touched, uint32_t depth);

	AST_Translator &translator;
	llvm::SmallSet<uint32_t, 8> &set;
};

void PreciseWalk::WalkIdentifier(const GLSLSyntaxNode *node, bool &touched)
{
	const uint32_t id = node->ui32SymbolId;
	if (set.count(id))
	{
		touched = true;
		return;
	}
	auto *variable = static_cast<const GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(id));
	if (variable == nullptr || variable->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return;
	}
	if (touched)
	{
		set.insert(id);
	}
	else if (IsPreciseMarked(variable->sType))
	{
		set.insert(id);
		touched = true;
	}
}

void PreciseWalk::WalkCall(GLSLSyntaxNode *node, uint32_t declaredId, bool &touched, uint32_t depth)
{
	auto *result = static_cast<const GLSLCallResultSymbol *>(translator.LookupSymbolUnchecked(node->ui32SymbolId));
	auto *function =
		result != nullptr &&
				(result->eKind == GLSL_SYMBOL_CALL_RESULT || result->eKind == GLSL_SYMBOL_SUBROUTINE_CALL_RESULT)
			? static_cast<const GLSLFunctionSymbol *>(translator.LookupSymbolUnchecked(result->ui32FunctionId))
			: nullptr;
	if (function == nullptr || function->eKind != GLSL_SYMBOL_FUNCTION)
	{
		WalkChildren(node, declaredId, touched, depth);
		return;
	}
	if (function->eClass == GLSL_FUNCTION_CONSTRUCTOR || function->eClass == GLSL_FUNCTION_STRUCT_CONSTRUCTOR)
	{
		/* Each argument is its own value: one precise argument does not
		 * make the others precise. */
		for (uint32_t i = 0; i < node->ui32ChildCount; i++)
		{
			bool argumentTouched = touched;
			Walk(node->ppsChildren[i], declaredId, argumentTouched, depth + 1);
		}
		return;
	}
	/* A function whose returned value feeds a precise computation makes
	 * every argument of its calls precise. */
	touched = touched || set.count(result->ui32FunctionId) != 0;
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		bool argumentTouched = touched;
		if (i < function->ui32ParameterCount)
		{
			auto *parameter = static_cast<const GLSLVariableSymbol *>(
				translator.LookupSymbolUnchecked(function->pui32ParameterIds[i]));
			if (parameter != nullptr && parameter->eKind == GLSL_SYMBOL_VARIABLE)
			{
				const uint32_t direction = parameter->sType.eParameterDirection;
				if ((direction == GLSL_PARAMETER_OUT || direction == GLSL_PARAMETER_INOUT) &&
				    IsPreciseMarked(parameter->sType))
				{
					argumentTouched = true;
				}
			}
		}
		Walk(node->ppsChildren[i], declaredId, argumentTouched, depth + 1);
	}
}

void PreciseWalk::Walk(GLSLSyntaxNode *node, uint32_t declaredId, bool &touched, uint32_t depth)
{
	if (node == nullptr)
	{
		return;
	}
	if (depth >= GLSL_MAX_TREE_WALK_DEPTH)
	{
		/* The front end rejects trees this deep; one that gets here is ours. */
		if (!translator.failed)
		{
			translator.Fail();
		}
		return;
	}
	switch (node->eKind)
	{
	case GLSL_NODE_SYMBOL:
		WalkIdentifier(node, touched);
		/* A folded constant keeps the side effects it replaced below it. */
		WalkChildren(node, declaredId, touched, depth);
		return;
	case GLSL_NODE_CALL:
		WalkCall(node, declaredId, touched, depth);
		return;
	case GLSL_NODE_RETURN:
		/* The front end builds "return value;" with the value as its only
		 * child. */
		if (node->ui32ChildCount == 1)
		{
			bool valueTouched = false;
			Walk(node->ppsChildren[0], declaredId, valueTouched, depth + 1);
			if (valueTouched)
			{
				set.insert(declaredId);
			}
			return;
		}
		break;
	case GLSL_NODE_FUNCTION:
		WalkStatements(node, node->ui32SymbolId, depth);
		return;
	case GLSL_NODE_STATEMENT_LIST:
	case GLSL_NODE_TRANSLATION_UNIT:
	case GLSL_NODE_PARSER_SEQUENCE:
	case GLSL_NODE_DECLARATION_LIST:
		WalkStatements(node, declaredId, depth);
		return;
	default:
		break;
	}
	/* Assignments walk the left operand first, so "c = a + 1" with a
	 * precise leaves c alone; every other node walks its children in order
	 * too. */
	WalkChildren(node, declaredId, touched, depth);
}

} // namespace

void CollectPreciseSymbols(AST_Translator &translator, GLSLSyntaxNode *node, uint32_t declaredId, bool &touched)
{
	PreciseWalk(translator).Walk(node, declaredId, touched, 0);
}

void PrepareFloatingPointSettings(AST_Translator &translator, GLSLCompilerContext *context, GLSLParseContext *parse)
{
	PrecisionIRBuilder &builder = translator.builder;
	const uint32_t flags = context != nullptr ? context->ui32Flags : 0;
	builder.assumeNoNaNs = (flags & GLSL_CONTEXT_FLAG_ASSUME_NO_NANS) != 0;
	builder.getInserter().mediumPrecision = builder.LowPrecision();
	llvm::FastMathFlags fastMath = builder.getFastMathFlags();
	fastMath.setNoNaNs(builder.assumeNoNaNs);
	builder.SetFastMathWord(fastMath);

	const uint32_t stage = translator.stage;
	builder.assumeNoInfs = stage == GLSL_SHADER_FRAGMENT || stage == GLSL_SHADER_COMPUTE ||
	                       (flags & GLSL_CONTEXT_FLAG_ASSUME_NO_INFS) != 0;
	if (builder.assumeNoInfs && RecordsValueWithInfinities(translator))
	{
		builder.assumeNoInfs = false;
	}

	/* Vertex-like stages always run the analysis; the others only when the
	 * source can mark anything precise or invariant. */
	if (stage != GLSL_SHADER_VERTEX && stage != GLSL_SHADER_TESSELLATION_EVALUATION &&
	    !MentionsPreciseOrInvariant(*parse))
	{
		return;
	}
	size_t before;
	do
	{
		before = builder.preciseSymbols.size();
		bool touched = false;
		CollectPreciseSymbols(translator, parse->psRoot, 0, touched);
	} while (builder.preciseSymbols.size() != before && !translator.failed);
}
