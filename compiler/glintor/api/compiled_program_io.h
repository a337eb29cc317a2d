/*
 * The byte form of a compiled program inside a KVTBS binary: its result
 * words, varying-slot map, the descriptor facts a driver needs after
 * loading, the hardware program as the back end writes it and the program
 * interface information with its entries and blocks.
 */
#ifndef GLINTOR_API_COMPILED_PROGRAM_IO_H
#define GLINTOR_API_COMPILED_PROGRAM_IO_H

#include <cstdint>

#include "glsl_compiler.h"
#include "qlu.h"

struct GLSLInterfaceEntry;
struct GLSLProgramInterfaceInfo;

/* Both passes of the container writer; in the writing pass a record whose
 * counts promise more than it holds gives 3. */
uint32_t WriteCompiledProgram(const GLSLCompiledUniflexProgram *psProgram, ByteStream *psStream);
/* Every block but the hardware program comes from TrackedAlloc; a failure
 * leaves *ppsProgram NULL and the hardware program cleaned up. */
uint32_t ReadCompiledProgram(UNIFLEX_CONTEXT *psContext, ByteStream *psStream, GLSLCompiledUniflexProgram **ppsProgram);

uint32_t WriteInterfaceEntries(const GLSLInterfaceEntry *psEntries, uint32_t ui32Count,
                               const GLSLProgramInterfaceInfo *psInfo, ByteStream *psStream);
uint32_t ReadInterfaceEntries(ByteStream *psStream, GLSLInterfaceEntry **ppsEntries, uint32_t *pui32Count);

uint32_t WriteWordArray(const uint32_t *pui32Words, uint32_t ui32Count, ByteStream *psStream);
uint32_t ReadWordArray(ByteStream *psStream, uint32_t **ppui32Words, uint32_t *pui32Count);

#endif /* GLINTOR_API_COMPILED_PROGRAM_IO_H */
