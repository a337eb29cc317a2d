/*
 * GLSLSyntaxNode: one node of the syntax tree that the grammar actions build
 * and the translator walks. Every node of a compile is also threaded on the
 * parse context's allocation list, so the tree is released in one sweep.
 */
#ifndef GLINTOR_GLSL_SYNTAX_NODE_H
#define GLINTOR_GLSL_SYNTAX_NODE_H

#include <cstdint>

struct GLSLToken;

/* The 32-bit fields sit in pairs between the pointers, so that a node has no
 * padding: 56 bytes in place of 72, on every node of the tree. */
struct GLSLSyntaxNode
{
	uint32_t eKind;
	uint32_t ui32ChildCount;
	GLSLSyntaxNode *psParent;       /* NULL for the root and detached nodes */
	GLSLSyntaxNode **ppsChildren;   /* ui32ChildCount slots; a slot may be NULL */
	const GLSLToken *psToken;       /* location for messages; may be NULL */
	GLSLSyntaxNode *psNextAllocated;
	uint32_t ui32SymbolId;          /* 0 when the node stands for no symbol */
	uint32_t ui32Line;              /* the token's physical line; 0xFFFFFFFF without token */
	uint32_t ui32Column;
	uint8_t ui8Flag;
};

#endif /* GLINTOR_GLSL_SYNTAX_NODE_H */
