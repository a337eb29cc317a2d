/*
 * The qlu Clang target: Clang's description of the "qlu" (32-bit addresses)
 * and "qlu64" triples for OpenCL C. Clang's target factory is closed, so
 * the OpenCL C front end builds the target here, directly, with its target
 * options attached: Clang's own operations reach those options, and a
 * target without them fails at its first such call.
 */
#ifndef GLINTOR_OPENCL_QLU_TARGET_INFO_H
#define GLINTOR_OPENCL_QLU_TARGET_INFO_H

#include <memory>

#include <clang/Basic/TargetInfo.h>
#include <clang/Basic/TargetOptions.h>

/* The target for options.Triple: the SPIR targets of Clang for "spir" and
 * "spir64" (none when the triple names an environment), the qlu target with
 * 32-bit settings for "qlu" and with 64-bit settings for anything else.
 * hasFP64 gives double the binary64 format (else double is float) and
 * declares cl_khr_fp64. Null when no target fits; diagnostics then report
 * the unknown triple. */
clang::TargetInfo *CreateQluTargetInfo(clang::DiagnosticsEngine &diagnostics,
                                       const std::shared_ptr<clang::TargetOptions> &options, bool hasFP64);

#endif /* GLINTOR_OPENCL_QLU_TARGET_INFO_H */
