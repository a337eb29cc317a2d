/*
 * The first passes of the list (bil_rename_passes.cpp): the float-control
 * mode the client may force, the removal of non-semantic extended
 * instructions, and the fixed names of the push-constant block, the
 * tessellation-control invocation id and the shader-record buffer that the
 * later stages look for. Each reports whether it changed the module.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_RENAME_PASSES_H
#define GLINTOR_SPIRV_PASSES_BIL_RENAME_PASSES_H

class BILModule;

bool forceSignedZeroInfNanPreserve(BILModule *module);
bool removeNonSemanticInsts(BILModule *module);
bool renamePushConstant(BILModule *module);
bool renameTessControlInvocationId(BILModule *module);
bool renameShaderRecord(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_RENAME_PASSES_H */
