/*
 * The grammar actions of statements and of the translation unit's top
 * level.
 */
#include "glsl/parse/statement_actions.h"

#include <cstdint>
#include <cstring>

#include <initializer_list>

#include "api/compiler_private_state.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/expression_checks.h"
#include "glsl/sema/function_declarations.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_use.h"

/* The root of the tree. A scoped block's items are added before the block
 * itself is reduced, so whichever comes first makes it. */
static GLSLSyntaxNode *TranslationUnitRoot(GrammarAction &sAction, const GLSLToken *psToken)
{
	GLSLParseContext *psContext = sAction.psContext;
	if (psContext->psRoot == nullptr)
	{
		psContext->psRoot = CreateSyntaxNode(psContext, GLSL_NODE_TRANSLATION_UNIT, psToken);
	}
	return psContext->psRoot;
}

/* Adds a top-level declaration or definition to the root; an empty one
 * (a marker, a lone ';', a declaration that built nothing) adds nothing. */
static bool AddExternalDeclaration(GrammarAction &sAction, uint32_t ui32N)
{
	// Token 1 matters only while the root does not exist yet: it becomes the root's location.
	// Later calls ignore it, whichever position the declaration itself has.
	GLSLSyntaxNode *psRoot = TranslationUnitRoot(sAction, sAction.Token(1));
	if (psRoot == nullptr)
	{
		return false;
	}
	GLSLSyntaxNode *psDeclaration = static_cast<GLSLSyntaxNode *>(sAction.Value(ui32N));
	// A null declaration counts as success, so a false result means that the tree could not be
	// extended.
	return psDeclaration == nullptr || AddChildNode(sAction.Private(), psRoot, psDeclaration);
}

/* Each top-level declaration starts afresh: a version marker no longer
 * waits for its first declaration, and no precision carries over. */
static void EndTopLevelItem(GrammarAction &sAction)
{
	sAction.psContext->ui8VersionPending = 0;
	sAction.psContext->ui32HighestReferencedPrecision = 0;
}

// The first step has its item at position 1; each later step has the list so far at 1 and the new
// item at 2. The result value stays null because the tree hangs from psContext->psRoot and not
// from the parse stack.
bool TranslationUnit(GrammarAction &sAction, GrammarListStep eStep)
{
	sAction.psResult->pvValue = nullptr;
	return AddExternalDeclaration(sAction, eStep == GLSL_LIST_FIRST ? 1 : 2);
}

// Only hands the declaration on. TranslationUnit attaches it to the root when it reads this result
// as its own item.
void ExternalDeclaration(GrammarAction &sAction)
{
	EndTopLevelItem(sAction);
	sAction.psResult->pvValue = sAction.Value(1);
}

// Does for an item inside a scoped block what ExternalDeclaration and TranslationUnit do in two
// steps: it resets the top-level state and attaches the item straight to the root.
bool ScopedBlockItem(GrammarAction &sAction, GrammarListStep eStep)
{
	EndTopLevelItem(sAction);
	sAction.psResult->pvValue = nullptr;
	return AddExternalDeclaration(sAction, eStep == GLSL_LIST_FIRST ? 1 : 2);
}

/* The version marker gates every later declaration. */
void VersionMarker(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLCompilerContext *psCompiler = psContext->psCompilerContext;
	// The marker token carries the version number in its ui32Line field, so that field is no
	// source position here. Without a token the version is taken as 0.
	const uint32_t ui32Version = sAction.Token(1) != nullptr ? sAction.Token(1)->ui32Line : 0;
	if (!IsSupportedLanguageVersion(psCompiler->eLanguage, psCompiler->ui32MinLanguageVersion,
	                                psCompiler->ui32MaxLanguageVersion, ui32Version))
	{
		// An unsupported version is counted as an internal error, but it is still stored below and
		// the parse goes on with it.
		CountInternalError(sAction.Private());
	}
	psContext->ui32LanguageVersion = ui32Version;
	// Stays set until EndTopLevelItem clears it at the next top-level item.
	psContext->ui8VersionPending = 1;
	sAction.psResult->pvValue = nullptr;
}

/* The literal after the marker refers to the enabled extensions from here on. */
void ExtensionStateMarker(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLToken *psSnapshot = sAction.Token(2);
	if (psSnapshot != nullptr && psSnapshot->pszLineStart != nullptr)
	{
		// The second token's pszLineStart points at a saved copy of the enabled-extension words
		// and not at source text. The copy takes the size of the whole aui32Enabled array, so the
		// snapshot must have that same layout and length.
		memcpy(psContext->sExtensions.aui32Enabled, psSnapshot->pszLineStart,
		       sizeof(psContext->sExtensions.aui32Enabled));
	}
	sAction.psResult->pvValue = nullptr;
}

namespace
{

/* One open switch statement. */
struct GLSLSwitchRecord
{
	// Both depths are taken when the switch opens. CaseLabel compares them with the current depths
	// to find labels that sit inside an if or a loop within the switch. The enclosing link lets
	// SwitchStatement return to the outer switch.
	uint32_t ui32SelectionDepth;
	uint32_t ui32LoopDepth;
	GLSLSwitchRecord *psEnclosing;
};

/* The value of selection_rest_statement. */
struct GLSLSelectionPair
{
	// A stack entry has room for one pointer, so the two branches travel in this scratch record
	// until SelectionStatement puts them into the node. psElse is written only when there is an
	// else part.
	GLSLSyntaxNode *psThen;
	GLSLSyntaxNode *psElse;
};

} // namespace

// The cast is unchecked. Use it only for positions that hold a node; some hold records instead,
// such as the GLSLSelectionPair at position 6 of an if.
static GLSLSyntaxNode *Node(GrammarAction &sAction, uint32_t ui32N)
{
	return static_cast<GLSLSyntaxNode *>(sAction.Value(ui32N));
}

static bool OpenScope(GrammarAction &sAction)
{
	return PushScope(sAction.psContext->psProgramTable) || CountInternalError(sAction.Private());
}

// A failure is counted but not returned, so the callers carry on and still finish their node.
static void CloseScope(GrammarAction &sAction)
{
	if (!RefreshDefaultPrecisions(sAction.psContext))
	{
		CountInternalError(sAction.Private());
	}
}

/* Makes the node with the children (NULL children kept as NULL slots). */
static GLSLSyntaxNode *StatementNode(GrammarAction &sAction, uint32_t eKind, const GLSLToken *psToken,
                                     std::initializer_list<GLSLSyntaxNode *> apsChildren)
{
	GLSLSyntaxNode *psNode = CreateSyntaxNode(sAction.psContext, static_cast<int32_t>(eKind), psToken);
	if (psNode == nullptr)
	{
		return nullptr;
	}
	for (GLSLSyntaxNode *psChild : apsChildren)
	{
		if (!AddChildNode(sAction.Private(), psNode, psChild))
		{
			// The half-filled node is not lost: CreateSyntaxNode has already put it on the
			// allocation list, and FreeSyntaxNodes releases it with the rest.
			return nullptr;
		}
	}
	return psNode;
}

// Passes the statement's node on and clears the highest referenced precision, so that what one
// statement used does not reach into the next.
bool Statement(GrammarAction &sAction)
{
	sAction.psResult->pvValue = sAction.Value(1);
	sAction.psContext->ui32HighestReferencedPrecision = 0;
	return true;
}

// Succeeds with a null value. If such a value reaches StatementList, it is stored as a NULL slot,
// so code that walks a list must expect empty slots.
bool NoStatement(GrammarAction &sAction)
{
	sAction.psResult->pvValue = nullptr;
	return true;
}

// Opens the scope that CompoundStatement closes once the statements between the braces have been
// reduced. The two must stay paired.
bool OpenCompoundStatement(GrammarAction &sAction)
{
	sAction.psResult->pvValue = nullptr;
	return OpenScope(sAction);
}

bool CompoundStatement(GrammarAction &sAction)
{
	sAction.psResult->pvValue = sAction.Value(2);
	CloseScope(sAction);
	return true;
}

/* The braces of a function or loop body; the function's own body is
 * reduced last, so the definition keeps its braces. */
static void RecordBodyPosition(GrammarAction &sAction, uint32_t ui32Open, uint32_t ui32Close)
{
	GLSLFunctionDefinition *psDefinition =
		static_cast<GLSLFunctionDefinition *>(sAction.psContext->pvFunctionDefinition);
	if (psDefinition == nullptr)
	{
		return;
	}
	const GLSLToken *psOpen = sAction.Token(ui32Open);
	const GLSLToken *psClose = sAction.Token(ui32Close);
	// A missing brace token is recorded as GLSL_NO_BODY_LINE with column 0, which keeps it apart
	// from a real position.
	psDefinition->ui32BodyStartLine = psOpen != nullptr ? psOpen->ui32Line : GLSL_NO_BODY_LINE;
	psDefinition->ui32BodyStartColumn = psOpen != nullptr ? psOpen->ui32Column : 0;
	psDefinition->ui32BodyEndLine = psClose != nullptr ? psClose->ui32Line : GLSL_NO_BODY_LINE;
	psDefinition->ui32BodyEndColumn = psClose != nullptr ? psClose->ui32Column : 0;
}

bool EmptyBody(GrammarAction &sAction)
{
	RecordBodyPosition(sAction, 1, 2);
	// Builds a list without children, so that an empty body is still a node and a null value can
	// only mean failure.
	sAction.psResult->pvValue = StatementNode(sAction, GLSL_NODE_STATEMENT_LIST, sAction.Token(1), {});
	return sAction.psResult->pvValue != nullptr;
}

bool StatementList(GrammarAction &sAction, GrammarListStep eStep)
{
	if (eStep == GLSL_LIST_FIRST)
	{
		sAction.psResult->pvValue =
			StatementNode(sAction, GLSL_NODE_STATEMENT_LIST, sAction.Token(1), {Node(sAction, 1)});
		return sAction.psResult->pvValue != nullptr;
	}
	// Later steps append to the list made by the first step and pass the same node on, so the
	// statements keep their source order and nothing is copied.
	GLSLSyntaxNode *psList = Node(sAction, 1);
	sAction.psResult->pvValue = psList;
	return psList != nullptr && AddChildNode(sAction.Private(), psList, Node(sAction, 2));
}

bool SelectionBegin(GrammarAction &sAction)
{
	sAction.psResult->pvValue = nullptr;
	// JumpStatement ignores this depth, but CaseLabel relies on it. SelectionStatement takes it
	// down again, so each increment needs its matching reduction.
	sAction.psContext->ui32SelectionDepth++;
	return OpenScope(sAction);
}

bool SelectionRest(GrammarAction &sAction, GrammarElsePart eElse)
{
	GLSLSelectionPair *psPair = sAction.New<GLSLSelectionPair>();
	sAction.psResult->pvValue = psPair;
	if (psPair == nullptr)
	{
		return false;
	}
	// The then branch is at position 1 and the else branch at position 3.
	psPair->psThen = Node(sAction, 1);
	if (eElse == GLSL_WITH_ELSE)
	{
		/* The else branch gets a scope of its own. */
		CloseScope(sAction);
		if (!OpenScope(sAction))
		{
			return false;
		}
		psPair->psElse = Node(sAction, 3);
	}
	return true;
}

bool SelectionStatement(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	CloseScope(sAction);
	psContext->ui32SelectionDepth--;
	// The condition is at position 4 and the pair from SelectionRest at 6. The if node gets three
	// slots in any case, in the order condition, then, else; without an else part the last slot is
	// NULL and the child count is still 3.
	const GLSLSelectionPair *psPair = static_cast<const GLSLSelectionPair *>(sAction.Value(6));
	GLSLSyntaxNode *psCondition = Node(sAction, 4);
	MarkConditionUse(psContext, psCondition);
	GLSLSyntaxNode *psNode = StatementNode(
		sAction, GLSL_NODE_IF, sAction.Token(1),
		{psCondition, psPair != nullptr ? psPair->psThen : nullptr, psPair != nullptr ? psPair->psElse : nullptr});
	if (psNode == nullptr)
	{
		return false;
	}
	CheckSyntaxNode(psContext, psNode, false);
	sAction.psResult->pvValue = psNode;
	return true;
}

// Raises the loop depth that JumpStatement and CaseLabel test, and opens the loop's scope. LoopEnd
// undoes both, in reverse order.
bool LoopBegin(GrammarAction &sAction)
{
	sAction.psResult->pvValue = nullptr;
	sAction.psContext->ui32LoopDepth++;
	return OpenScope(sAction);
}

bool LoopEnd(GrammarAction &sAction)
{
	sAction.psResult->pvValue = nullptr;
	CloseScope(sAction);
	sAction.psContext->ui32LoopDepth--;
	return true;
}

bool IterationStatement(GrammarAction &sAction, GrammarLoopForm eForm)
{
	GLSLSyntaxNode *psNode;
	switch (eForm)
	{
	case GLSL_LOOP_WHILE:
		psNode = StatementNode(sAction, GLSL_NODE_WHILE, sAction.Token(1), {Node(sAction, 4), Node(sAction, 6)});
		break;
	case GLSL_LOOP_DO_WHILE:
		// The body comes first in the source, at position 3, and the condition at 7. They are
		// swapped here so that while and do-while both keep the condition in slot 0 and the body
		// in slot 1.
		psNode = StatementNode(sAction, GLSL_NODE_DO_WHILE, sAction.Token(1), {Node(sAction, 7), Node(sAction, 3)});
		break;
	default:
		// A for node has four slots, with the body last. A NULL value at one of these positions
		// still takes its slot, so the others do not shift.
		psNode = StatementNode(sAction, GLSL_NODE_FOR, sAction.Token(1),
		                       {Node(sAction, 4), Node(sAction, 5), Node(sAction, 6), Node(sAction, 8)});
		break;
	}
	if (psNode == nullptr)
	{
		return false;
	}
	if (eForm != GLSL_LOOP_FOR)
	{
		CheckSyntaxNode(sAction.psContext, psNode, false);
	}
	sAction.psResult->pvValue = psNode;
	return true;
}

/* A declaration in a while or for condition: the variable lives in the
 * loop's scope. */
bool ConditionDeclarator(GrammarAction &sAction)
{
	const GLSLDeclaredType *psType = static_cast<const GLSLDeclaredType *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psType == nullptr)
	{
		return false;
	}
	// A layout can reach this point as a list still attached to the declared type or as entries
	// already in the type, so both are tested. After the message the variable is declared all the
	// same, and later uses of its name can be resolved.
	if (psType->psLayoutList != nullptr || psType->sType.ui32LayoutEntryCount != 0)
	{
		ReportError(sAction.List(), sAction.Token(1), "invalid using layout qualifier\n");
	}
	sAction.psResult->pvValue =
		DeclareDeclarator(sAction.psStream, sAction.psContext, &psType->sType, sAction.Token(2), nullptr, false, false);
	return sAction.psResult->pvValue != nullptr;
}

bool ConditionDeclaration(GrammarAction &sAction)
{
	GLSLSyntaxNode *psInitialiser = Node(sAction, 3);
	if (psInitialiser != nullptr)
	{
		// Messages about the initialiser now point at token 2, which stands between the declarator
		// and the expression. Only psToken changes; ui32Line and ui32Column keep the values set
		// when the node was created.
		psInitialiser->psToken = sAction.Token(2);
	}
	sAction.psResult->pvValue = FinishDeclarator(sAction.psContext, Node(sAction, 1), psInitialiser);
	return sAction.psResult->pvValue != nullptr;
}

bool SwitchCondition(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	sAction.psResult->pvValue = nullptr;
	// Without switch in this language version no record is made and no scope is opened. The
	// message is left to SwitchStatement, which passes the same row to its version check before it
	// closes anything.
	if (!sAction.Row(GLSL_ROW_SWITCH_STATEMENT))
	{
		return true;
	}
	GLSLSwitchRecord *psSwitch = sAction.New<GLSLSwitchRecord>();
	if (psSwitch == nullptr)
	{
		return false;
	}
	// For a switch inside one if and no loop this stores 1 and 0. A case directly in that switch
	// sees the same pair; a case inside a further if sees a selection depth of 2 and is reported.
	psSwitch->ui32SelectionDepth = psContext->ui32SelectionDepth;
	psSwitch->ui32LoopDepth = psContext->ui32LoopDepth;
	psSwitch->psEnclosing = static_cast<GLSLSwitchRecord *>(psContext->pvCurrentSwitch);
	psContext->pvCurrentSwitch = psSwitch;
	sAction.psResult->pvValue = sAction.Value(2);
	return OpenScope(sAction);
}

bool SwitchStatement(GrammarAction &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	if (!ReportVersionRequirement(psContext, sAction.Token(1), sAction.RowWord(GLSL_ROW_SWITCH_STATEMENT), "switch",
	                              nullptr))
	{
		return false;
	}
	GLSLSyntaxNode *psSelector = Node(sAction, 2);
	GLSLSyntaxNode *psList = Node(sAction, 4);
	// Empty braces leave no list at position 4. An empty one is made here, so the second child of
	// a switch node is always a statement list.
	if (psList == nullptr)
	{
		psList = StatementNode(sAction, GLSL_NODE_STATEMENT_LIST, sAction.Token(3), {});
	}
	MarkConditionUse(psContext, psSelector);
	GLSLSyntaxNode *psNode =
		psList != nullptr ? StatementNode(sAction, GLSL_NODE_SWITCH, sAction.Token(1), {psSelector, psList}) : nullptr;
	if (psNode == nullptr)
	{
		return false;
	}
	CloseScope(sAction);
	const GLSLSwitchRecord *psSwitch = static_cast<const GLSLSwitchRecord *>(psContext->pvCurrentSwitch);
	// Labels that follow belong to the outer switch again, or to none when the link is NULL. The
	// record is not freed here because it is scratch memory.
	psContext->pvCurrentSwitch = psSwitch != nullptr ? psSwitch->psEnclosing : nullptr;
	CheckSyntaxNode(psContext, psNode, false);
	sAction.psResult->pvValue = psNode;
	return true;
}

bool CaseLabel(GrammarAction &sAction, GrammarLabelForm eForm)
{
	GLSLParseContext *psContext = sAction.psContext;
	sAction.psResult->pvValue = nullptr;
	// Where the version has no switch, the label builds no node and reports nothing.
	if (!sAction.Row(GLSL_ROW_SWITCH_STATEMENT))
	{
		return true;
	}
	const char *pszKeyword = eForm == GLSL_LABEL_CASE ? "case" : "default";
	const GLSLSwitchRecord *psSwitch = static_cast<const GLSLSwitchRecord *>(psContext->pvCurrentSwitch);
	if (psSwitch == nullptr)
	{
		ReportError(sAction.List(), sAction.Token(1), "'%s' : statement only allowed in switch statements\n",
		            pszKeyword);
	}
	else if (psSwitch->ui32SelectionDepth != psContext->ui32SelectionDepth ||
	         psSwitch->ui32LoopDepth != psContext->ui32LoopDepth)
	{
		ReportError(sAction.List(), sAction.Token(1),
		            "'%s' : cannot be nested inside other control flow nested within their corresponding switch\n",
		            pszKeyword);
	}
	// The node is built even after one of the messages above, so the parse continues and can find
	// further errors.
	GLSLSyntaxNode *psNode = eForm == GLSL_LABEL_CASE
	                             ? StatementNode(sAction, GLSL_NODE_CASE, sAction.Token(1), {Node(sAction, 2)})
	                             : StatementNode(sAction, GLSL_NODE_DEFAULT, sAction.Token(1), {});
	if (psNode == nullptr)
	{
		return false;
	}
	CheckSyntaxNode(psContext, psNode, false);
	sAction.psResult->pvValue = psNode;
	return true;
}

bool JumpStatement(GrammarAction &sAction, uint32_t eKind)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLToken *psToken = sAction.Token(1);
	if (eKind == GLSL_NODE_BREAK)
	{
		// The version decides which message applies: where switch exists, a break needs an open
		// loop or switch; otherwise it needs a loop. A break in a switch inside a loop passes
		// because the loop depth is not 0.
		if (sAction.Row(GLSL_ROW_SWITCH_STATEMENT) || psContext->ui32LoopDepth != 0)
		{
			if (psContext->ui32LoopDepth == 0 && psContext->pvCurrentSwitch == nullptr)
			{
				ReportError(sAction.List(), psToken,
				            "'break' : statement only allowed in loops or switch statements\n");
			}
		}
		else
		{
			ReportError(sAction.List(), psToken, "'break' : statement only allowed in loops\n");
		}
	}
	// An open switch does not help a continue: inside a switch it is accepted only if a loop
	// surrounds it.
	if (eKind == GLSL_NODE_CONTINUE && psContext->ui32LoopDepth == 0)
	{
		ReportError(sAction.List(), psToken, "'continue' : statement only allowed in loops\n");
	}
	GLSLSyntaxNode *psNode = StatementNode(sAction, eKind, psToken, {});
	if (psNode == nullptr)
	{
		return false;
	}
	/* Returns are checked when their function's body is complete. */
	if (eKind != GLSL_NODE_RETURN)
	{
		CheckSyntaxNode(psContext, psNode, false);
	}
	sAction.psResult->pvValue = psNode;
	return true;
}

/* return expression; is checked with its function's body, like return;. */
bool ReturnValue(GrammarAction &sAction)
{
	sAction.psResult->pvValue = StatementNode(sAction, GLSL_NODE_RETURN, sAction.Token(1), {Node(sAction, 2)});
	return sAction.psResult->pvValue != nullptr;
}

// The counterpart of EmptyBody for a body with statements: the braces are at positions 1 and 3 and
// the list at 2. It opens and closes no scope itself.
bool BodyStatementList(GrammarAction &sAction)
{
	RecordBodyPosition(sAction, 1, 3);
	sAction.psResult->pvValue = sAction.Value(2);
	return true;
}
