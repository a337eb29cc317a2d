/*
 * Services of the BIL entry points that the parse driver and the tests
 * share: the stage map, the choice of an entry point, the raw-word scan for
 * ViewportIndex, and the parse driver itself (declared here, built by the
 * compile driver).
 */
#ifndef GLINTOR_SPIRV_BIL_ENTRY_POINTS_H
#define GLINTOR_SPIRV_BIL_ENTRY_POINTS_H

#include <cstdint>
#include <vector>

#include "bil_interface.h"

class BILClient;
class BILEntryPoint;
class BILLocalClient;
class BILModule;

/* The options word both parse entry points pass to the driver. */
constexpr uint32_t BILParseOptionsWord = 0x1C3;
/* BILStageToExecutionModel's answer for a stage above 11. */
constexpr uint32_t BILNoExecutionModel = 0xFFFFFFFFu;

uint32_t BILStageToExecutionModel(uint32_t stage);

/* The first entry point with the name and execution model; without a name
 * the module's only entry point. None when nothing matches. */
BILEntryPoint *BILFindEntryPoint(const BILModule *module, const char *name, uint32_t executionModel);

/* The index of the first OpDecorate BuiltIn ViewportIndex from `start`
 * within the module's preamble, or 0. The walk ends (0) at a word count of
 * 0, at an instruction that runs past the words, and at the first
 * instruction after the preamble. Words in host byte order. */
uint32_t BILFindViewportIndexDecoration(const uint32_t *words, uint32_t wordCount, uint32_t start);

/* The same walk from the instruction after the one at `start`: given the
 * entry point's index and then each match in turn, it yields every such
 * decoration once. */
uint32_t FindNextViewportIndexDecoration(const uint32_t *words, uint32_t wordCount, uint32_t start);

/* Reads one stream into a new module of the client, narrows it to the
 * descriptor's entry point and applies its specialization block: what the
 * compile driver does first for every stream. The module is always
 * returned; one that could not be read holds the reason in its error list. */
BILModule *BILReadStreamForCompile(BILLocalClient *client, const BILStreamDesc &stream);

/* The compile driver (bil_compile_driver.cpp): every stream read, the
 * modules combined, the passes run, the module translated and compiled.
 * Null on any failure, with the reason in the error list of the module the
 * client is left holding. */
BILProgram *BILCompileStreams(BILLocalClient *client, const std::vector<BILStreamDesc> &streams, BILParseArgs *args,
                              const uint32_t *options);

#endif /* GLINTOR_SPIRV_BIL_ENTRY_POINTS_H */
