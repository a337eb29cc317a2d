/*
 * Member and swizzle selection: the identifier after a '.' becomes a member
 * symbol of the base's structure or a swizzle symbol, which the field leaf
 * carries, and the selection node is typed.
 */
#ifndef GLINTOR_GLSL_FIELD_SELECTION_H
#define GLINTOR_GLSL_FIELD_SELECTION_H

#include <cstdint>

struct GLSLSyntaxNode;
struct GLSLParseContext;

/* psNode: a field-selection node with the base and the field leaf. 1 when
 * the selection symbol was declared and the node typed. */
uint32_t SelectField(GLSLParseContext *psContext, GLSLSyntaxNode *psNode);

#endif /* GLINTOR_GLSL_FIELD_SELECTION_H */
