/*
 * How uniform buffers are read (bil_uniform_blocks.cpp): the blocks the
 * client reads from memory and those of a variable descriptor count become
 * storage buffers; the other arrays of uniform blocks are split into one
 * constant buffer per element. Each pass reports whether it changed the
 * module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_UNIFORM_BLOCKS_H
#define GLINTOR_SPIRV_PASSES_BIL_UNIFORM_BLOCKS_H

class BILModule;

bool rewriteSpilledUniformBlocks(BILModule *module);
bool rewriteVariableCountUniformBlockArrays(BILModule *module);
bool splitUniformBlockArrays(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_UNIFORM_BLOCKS_H */
