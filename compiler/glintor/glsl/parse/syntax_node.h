/*
 * GLSLSyntaxNode: one node of the syntax tree that the grammar actions build
 * and the translator walks. Every node of a compile is also threaded on the
 * parse context's allocation list, so the tree is released in one sweep.
 */
#ifndef GLINTOR_GLSL_SYNTAX_NODE_H
#define GLINTOR_GLSL_SYNTAX_NODE_H

#include <cstdint>

struct GLSLToken;

struct GLSLSyntaxNode
{
	uint32_t eKind;
	GLSLSyntaxNode *psParent;       /* NULL for the root and detached nodes */
	uint32_t ui32ChildCount;
	GLSLSyntaxNode **ppsChildren;   /* ui32ChildCount slots; a slot may be NULL */
	uint32_t ui32SymbolId;          /* 0 when the node stands for no symbol */
	const GLSLToken *psToken;       /* location for messages; may be NULL */
	uint32_t ui32Line;              /* the token's physical line; 0xFFFFFFFF without token */
	uint32_t ui32Column;
	uint8_t ui8Flag;
	GLSLSyntaxNode *psNextAllocated;
};

#endif /* GLINTOR_GLSL_SYNTAX_NODE_H */
