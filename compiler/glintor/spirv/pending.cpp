/*
 * Services of the SPIR-V front end that are declared but not built yet. Each
 * fails loudly: it leaves an internal error in the module's error list and
 * reports failure, so a compile that needs it fails instead of passing with
 * an empty result.
 */
#include "bil_compile_driver.h"
#include "bil_local_client.h"
#include "bil_module.h"

bool LowerIntersectionShader(BILModule *module)
{
	module->ReportError("internal error: pass LowerIntersectionShader() is not built yet");
	return false;
}

bool BILFinishCompile(BILLocalClient *client, BILToLLVMTranslator &)
{
	if (client->module != nullptr)
	{
		client->module->ReportError("internal error: the LLVM pipeline run and the program record are not built yet");
	}
	return false;
}
