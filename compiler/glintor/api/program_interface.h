/*
 * GLSLProgramInterfaceInfo: the program's interface entries (uniforms,
 * blocks, inputs, outputs, samplers, images, subroutines) that the graphics
 * driver binds. Only the fields that the GLSL intermediate reads are here
 * so far; the interface builder completes both records in field order.
 */
#ifndef GLINTOR_API_PROGRAM_INTERFACE_H
#define GLINTOR_API_PROGRAM_INTERFACE_H

#include <cstdint>

struct GLSLInterfaceEntry
{
	char *pszName; /* owned */
};

struct GLSLProgramInterfaceInfo
{
	uint32_t ui32EntryCount;
	GLSLInterfaceEntry *psEntries; /* owned; NULL when there are none */
};

#endif /* GLINTOR_API_PROGRAM_INTERFACE_H */
