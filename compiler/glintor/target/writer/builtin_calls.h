/*
 * The families of built-in calls that the built-in dispatch hands on, and
 * the small readers of a callee's name they share. Each family takes the
 * call whose base name (the demangled name with its parameter codes) the
 * dispatch matched; a call whose shape no front end produces leaves the
 * function without a program, never reads past a name or an argument list.
 */
#ifndef GLINTOR_TARGET_WRITER_BUILTIN_CALLS_H
#define GLINTOR_TARGET_WRITER_BUILTIN_CALLS_H

#include <cstdint>

#include <llvm/ADT/StringRef.h>

#include "target/writer/glintor_writer.h"

namespace llvm
{
class CallInst;
class Type;
} // namespace llvm

/* The name the built-in dispatch matches: the demangled name with its
 * parameter codes, and with the "::" scope of a mangled "::ZUL::" name. */
llvm::StringRef GetBuiltinBaseName(llvm::StringRef calleeName);

/* Whether the last parameter code of a base name is an unsigned integer
 * type: "j", "m", "t", or "h" that is not half's "Dh". */
bool EndsInUnsignedTypeCode(llvm::StringRef base);

/* The register of argument `index`, or null with the emit flag cleared
 * when the call has no such argument. */
const UniflexRegisterDesc *GetArgumentRegister(GlintorWriter &writer, llvm::CallInst &call, unsigned index,
                                               uint32_t format = UF_REGFORMAT_UNTYPED);

/* Whether the type's scalar is a 64-bit integer. */
bool IsInt64Scalar(llvm::Type *type);

/* Appends SWITCH on the selector with one CASE per register of `arms`
 * (case i moves arms[i] into the destination) and a DEFAULT that moves
 * `otherwise`. */
void EmitSelectBySwitch(GlintorWriter &writer, const UniflexRegisterDesc *selector,
                        const UniflexRegisterDesc *destination, const UniflexRegisterDesc *const *arms,
                        uint32_t armCount, const UniflexRegisterDesc *otherwise);

/* Compiles record `index` of the output to hardware code, filling its
 * program and data-source table; 0 on success. The OpenCL driver provides
 * it: an output that no OpenCL build is filling has nothing to compile
 * with and fails. */
int CompileKernelToHw(GlintorProgramOutput &output, uint32_t index);

void TranslateWorkItemQuery(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
void TranslateFastMathCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
void TranslateSubgroupCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
void TranslateConversionCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
void TranslateHalfStorageCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
void TranslateImageBuiltinCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
void TranslatePrintfCall(GlintorWriter &writer, llvm::CallInst &call);

#endif /* GLINTOR_TARGET_WRITER_BUILTIN_CALLS_H */
