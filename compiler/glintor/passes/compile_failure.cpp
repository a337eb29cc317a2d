/*
 * Carries failure texts from the passes to the module in two steps. A report only appends to a
 * per-thread list, so it needs no module at hand; FlushCompileFailures later copies that list into
 * named metadata, where the readers find it. Until that flush, HasCompileFailed knows nothing of a
 * reported failure. Texts left unflushed stay with the thread until ClearCompileFailures drops
 * them.
 */
#include "passes/compile_failure.h"

#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

const char *const COMPILE_FAILURES_METADATA = "glintor.compile_failures";
const char *const PENDING_PASSES_METADATA = "glintor.pending_passes";

/* A pipeline runs on its caller's thread, so each thread's compile keeps its
 * own list. */
static thread_local std::vector<std::string> g_threadFailures;

void ReportCompileFailure(llvm::StringRef text)
{
	g_threadFailures.push_back(text.str());
}

void ClearCompileFailures()
{
	g_threadFailures.clear();
}

static std::vector<std::string> ReadList(const llvm::Module &module, const char *listName)
{
	std::vector<std::string> texts;
	// This lookup does not create a missing list, which matters because HasCompileFailed takes a
	// list's mere presence as a failure.
	const llvm::NamedMDNode *list = module.getNamedMetadata(listName);
	if (list == nullptr)
	{
		return texts;
	}
	for (const llvm::MDNode *node : list->operands())
	{
		if (node->getNumOperands() > 0)
		{
			if (auto *text = llvm::dyn_cast_or_null<llvm::MDString>(node->getOperand(0).get()))
			{
				texts.push_back(text->getString().str());
			}
		}
	}
	return texts;
}

static void AppendToList(llvm::Module &module, const char *listName, llvm::StringRef text, bool once)
{
	// Pending names are kept unique this way, while failure texts may repeat: two identical
	// reports give two entries.
	if (once)
	{
		for (const std::string &held : ReadList(module, listName))
		{
			if (held == text)
			{
				return;
			}
		}
	}
	llvm::LLVMContext &context = module.getContext();
	module.getOrInsertNamedMetadata(listName)->addOperand(
		llvm::MDNode::get(context, {llvm::MDString::get(context, text)}));
}

bool FlushCompileFailures(llvm::Module &module)
{
	if (g_threadFailures.empty())
	{
		return false;
	}
	for (const std::string &text : g_threadFailures)
	{
		AppendToList(module, COMPILE_FAILURES_METADATA, text, false);
	}
	// Without this, a second flush would add the same texts again.
	g_threadFailures.clear();
	return true;
}

void RecordPendingPass(llvm::Module &module, llvm::StringRef passName)
{
	AppendToList(module, PENDING_PASSES_METADATA, passName, true);
}

std::vector<std::string> GetCompileFailures(const llvm::Module &module)
{
	return ReadList(module, COMPILE_FAILURES_METADATA);
}

std::vector<std::string> GetPendingPasses(const llvm::Module &module)
{
	return ReadList(module, PENDING_PASSES_METADATA);
}

bool HasCompileFailed(const llvm::Module &module)
{
	return module.getNamedMetadata(COMPILE_FAILURES_METADATA) != nullptr ||
	       module.getNamedMetadata(PENDING_PASSES_METADATA) != nullptr;
}
