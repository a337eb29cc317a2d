/*
 * Services of the SPIR-V front end that are declared but not built yet. Each
 * fails loudly: it leaves an internal error in the module's error list and
 * reports failure, so a compile that needs it fails instead of passing with
 * an empty result.
 */
#include "bil_entry_points.h"
#include "bil_local_client.h"
#include "bil_module.h"
#include "bil_translator.h"

uint32_t BILToLLVMTranslator::Translate()
{
	if (module != nullptr)
	{
		module->ReportError("internal error: the translation of SPIR-V to LLVM IR is not available");
	}
	return 1;
}

/* The parse driver: every stream is read, narrowed to its entry point and
 * specialised as the compile will do it; what follows (passes, translation,
 * the program record) is the compile driver's and not built yet. */
BILProgram *BILCompileStreams(BILLocalClient *client, const std::vector<BILStreamDesc> &streams, BILParseArgs *,
                              const uint32_t *)
{
	BILModule *first = nullptr;
	for (const BILStreamDesc &stream : streams)
	{
		BILModule *module = BILReadStreamForCompile(client, stream);
		if (module == nullptr)
		{
			delete first;
			return nullptr;
		}
		if (first == nullptr)
		{
			first = module;
		}
		else
		{
			delete module;
		}
	}
	first->ReportError("internal error: the SPIR-V compile driver is not available");
	delete client->module;
	client->module = first;
	return nullptr;
}
