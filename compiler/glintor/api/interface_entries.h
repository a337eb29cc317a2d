/*
 * The program-interface entries made from the placed variable records: one
 * entry per variable the API driver binds (uniforms, blocks, inputs,
 * outputs, samplers, images), the initial values of uniforms scattered into
 * the constant images, the output ranges of the vertex outputs and the
 * output extent of output-memory programs.
 */
#ifndef GLINTOR_API_INTERFACE_ENTRIES_H
#define GLINTOR_API_INTERFACE_ENTRIES_H

#include <cstdint>

struct GLSLInterfaceEntry;
struct GLSLPlacementProgram;
struct GLSLProgramInterfaceInfo;

/* Fills the entries, blocks and constant images of psInfo (whose static
 * constant image is already made) from the program's variable records;
 * false after counting an internal error. */
bool BuildInterfaceEntries(GLSLPlacementProgram &sProgram, uint32_t ui32LayerSymbolId,
                           uint32_t ui32ViewportIndexSymbolId, GLSLProgramInterfaceInfo *psInfo);

/* Stores the next value word at pui32Destination[j] for every component j
 * of the mask, element by element (the destination moves on by the
 * stride); returns the words read. */
uint32_t ScatterInitialValues(const uint32_t *pui32Values, uint32_t ui32ComponentCount, uint32_t ui32WriteMask,
                              uint32_t ui32ElementCount, uint32_t ui32Stride, uint32_t *pui32Destination,
                              uint32_t ui32DestinationWords);

/* The largest component the vertex outputs reach, rounded up to whole
 * vec4s unless bExact; 4 when none reaches any. */
uint32_t ComputeOutputExtent(uint32_t ui32EntryCount, const GLSLInterfaceEntry *psEntries, bool bExact);

#endif /* GLINTOR_API_INTERFACE_ENTRIES_H */
