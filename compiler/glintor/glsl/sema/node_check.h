/*
 * The state of one CheckSyntaxNode: the operand descriptors of the node's
 * children and the result record the rules fill. The operator rules and the
 * closing steps (expression_checks.cpp) and the statement rules
 * (statement_checks.cpp) share it.
 */
#ifndef GLINTOR_GLSL_NODE_CHECK_H
#define GLINTOR_GLSL_NODE_CHECK_H

#include <cstdint>

#include "glsl/sema/expression_operands.h"
#include "glsl/sema/symbol_records.h"

struct GLSLSyntaxNode;
struct GLSLParseContext;

/* What the check knows of one child: its type (a shallow copy of its
 * result symbol's), the type text of messages and its states. */
struct OperandDescriptor
{
	GLSLFullySpecifiedType sType;
	char acText[GLSL_TYPE_TEXT_SIZE];
	uint32_t eLValue;
	uint32_t eArray;
	uint32_t ui32Columns;
	uint32_t ui32SymbolId;
	bool bPlaceholder;
};

struct NodeCheck
{
	GLSLParseContext *psContext;
	GLSLSyntaxNode *psNode;
	bool bInitialiser;
	uint32_t ui32Count;
	OperandDescriptor asOperands[3];
	GLSLVariableSymbol sResult;
	bool bError;
	uint32_t ui32ErrorChildren;
};

/* expression_checks.cpp */
/* Starts the check of a node with its first ui32Operands children as operands. */
void BeginNodeCheck(NodeCheck &s, GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bInitialiser,
                    uint32_t ui32Operands);
void ReadNodeOperand(NodeCheck &s, uint32_t i);
/* A child counts as constant: const, not a parameter, and not a sequence
 * of several expressions where those stop being constant. */
bool IsConstantOperand(const NodeCheck &s, const GLSLSyntaxNode *psChild, const OperandDescriptor &sOperand);
/* The closing steps after the rule of the node's kind: known constants,
 * precision, folding, index checks, write bookkeeping, result temporary. */
uint32_t CloseCheckedNode(NodeCheck &s);

/* statement_checks.cpp */
bool IsStatementKind(uint32_t eKind);
/* The statement kinds: the answer of CheckSyntaxNode for the node. */
uint32_t CheckStatementNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode);
/* barrier() of a tessellation control shader, before the call is checked. */
uint32_t CheckBarrierCall(GLSLParseContext *psContext, GLSLSyntaxNode *psNode);

#endif /* GLINTOR_GLSL_NODE_CHECK_H */
