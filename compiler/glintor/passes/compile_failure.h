/*
 * How the passes fail a compile. LLVM's fatal-error path would end the
 * caller's process, and OpenCL source can reach our fatal conditions, so a
 * pass records the text here and carries on with a harmless answer; the
 * compile fails at its end instead.
 *
 * Two module-level lists make the failure visible to the writer and the
 * drivers: the texts of recorded failures, and the names of passes whose
 * work is not built yet (their stand-ins change nothing else). A module that
 * holds either gets no program.
 */
#ifndef GLINTOR_PASSES_COMPILE_FAILURE_H
#define GLINTOR_PASSES_COMPILE_FAILURE_H

#include <string>
#include <vector>

#include <llvm/ADT/StringRef.h>

namespace llvm
{
class Module;
} // namespace llvm

extern const char *const COMPILE_FAILURES_METADATA; /* "glintor.compile_failures" */
extern const char *const PENDING_PASSES_METADATA;   /* "glintor.pending_passes" */

/* The one failure function: records the text for the compile running on
 * this thread. It returns; the caller answers something safe. */
void ReportCompileFailure(llvm::StringRef text);

/* Moves this thread's recorded failures into the module's list. Returns
 * whether there were any. */
bool FlushCompileFailures(llvm::Module &module);

/* Drops this thread's recorded failures (a new compile starts). */
void ClearCompileFailures();

/* Adds the pass name to the module's list of pending passes, once. */
void RecordPendingPass(llvm::Module &module, llvm::StringRef passName);

/* The texts of a module-level list, in the order recorded. */
std::vector<std::string> GetCompileFailures(const llvm::Module &module);
std::vector<std::string> GetPendingPasses(const llvm::Module &module);

/* True when the module holds a failure or a pending pass: no program. */
bool HasCompileFailed(const llvm::Module &module);

#endif /* GLINTOR_PASSES_COMPILE_FAILURE_H */
