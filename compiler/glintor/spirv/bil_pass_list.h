/*
 * The fixed list of SPIR-V-level passes the compile driver runs, in order,
 * between reading a module and translating it. Each pass decides for itself
 * whether it acts; none is skipped or added for a stage or an option.
 */
#ifndef GLINTOR_SPIRV_BIL_PASS_LIST_H
#define GLINTOR_SPIRV_BIL_PASS_LIST_H

#include <cstddef>

class BILModule;

/* A pass: true when it changed the module. A pass that rejects the compile
 * leaves the reason in the module's error list. */
using BILPassFunction = bool (*)(BILModule *module);

struct BILPassEntry
{
	BILPassFunction run;
	/* The pass's name followed by "()". */
	const char *name;
};

constexpr size_t BILPassCount = 57;
extern const BILPassEntry BILPassList[BILPassCount];

/* Runs every pass once, first to last. A pass's answer does not stop the
 * run, but a pass that rejects the compile does: false, with the reason in
 * the module's error list. */
bool BILRunPassList(BILModule *module);

#endif /* GLINTOR_SPIRV_BIL_PASS_LIST_H */
