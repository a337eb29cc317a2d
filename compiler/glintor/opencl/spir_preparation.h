/*
 * The checks and rewrites that a module read from SPIR bitcode or SPIR-V
 * passes before it joins a build: target and version information, types
 * the device cannot hold, and the SPIR conventions the rest of the
 * pipeline does not take (old kernel metadata, SPIR calling conventions,
 * printf arguments computed by double-valued calls, frem, sampler
 * initialiser calls and private string constants).
 */
#ifndef GLINTOR_OPENCL_SPIR_PREPARATION_H
#define GLINTOR_OPENCL_SPIR_PREPARATION_H

#include "opencl_interface.h"

namespace llvm
{
class Module;
} // namespace llvm

/* True when the module may be compiled (it has been rewritten in place);
 * false when it is refused, the reason in the log. A non-empty log is
 * stored through `log` as heap memory the caller frees. */
bool PrepareSPIRModule(llvm::Module &module, char **log, const OCLCompileRequest &request);

#endif /* GLINTOR_OPENCL_SPIR_PREPARATION_H */
