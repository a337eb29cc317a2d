/*
 * The compile driver of the SPIR-V path: every stream read and narrowed to
 * its entry point, an intersection shader joined with its any-hit shader,
 * the program record allocated, the pass list run, the used parts of each
 * variable marked, then the translation and the LLVM pipeline.
 *
 * Everything a compile allocates is owned here or by the client, so every
 * way out, a rejection deep inside a pass included, releases it: the driver
 * is the one place a rejected compile unwinds to.
 */
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bil_compile_driver.h"
#include "bil_entry_points.h"
#include "bil_function.h"
#include "bil_importer.h"
#include "bil_local_client.h"
#include "bil_module.h"
#include "bil_pass_list.h"
#include "bil_types.h"
#include "bil_variable.h"
#include "translate/bil_translator.h"
#include "llvm/IR/LLVMContext.h"

namespace
{

/* A stream or step that rejected the compile; the reason is in the error
 * list of the module the client holds. */
struct Rejected
{
};

void Check(const BILModule *module)
{
	if (module->HasErrors())
	{
		throw Rejected();
	}
}

/* Hands a module to the client (which destroys the one it held), so that
 * its error list outlives the call. */
BILModule *Keep(BILLocalClient *client, std::unique_ptr<BILModule> &module)
{
	if (client->module != module.get())
	{
		delete client->module;
		client->module = module.release();
	}
	return client->module;
}

/* One module of the entry points (and WorkgroupSize nodes) of two: an
 * intersection shader and the any-hit shader that runs with it. */
BILModule *MergeModules(BILModule *first, BILModule *second)
{
	std::unique_ptr<BILModule> merged(BILModule::InitFromHeader(*first));
	for (BILModule *source : {first, second})
	{
		BILNodeImporter importer(source, merged.get());
		for (BILEntryPoint *entryPoint : std::vector<BILEntryPoint *>(source->entryPoints))
		{
			importer.ImportFunction(entryPoint);
		}
		for (BILVariable *variable : source->hitAttributeVariables)
		{
			merged->hitAttributeVariables.push_back(importer.ImportVariable(variable));
		}
		for (BILNode *node : source->workgroupSizeNodes)
		{
			BILNode *copy = importer.Import(node);
			if (copy != nullptr)
			{
				merged->workgroupSizeNodes.push_back(copy);
			}
		}
	}
	return merged.release();
}

/* The argument block's input-mask area that a stage's program step fills;
 * cleared before the compile writes to it. */
void ClearOutputAreas(BILParseArgs *args, uint32_t executionModel)
{
	switch (executionModel)
	{
	case BILModelFragment:
		std::memset(args->fragmentInputMask, 0, sizeof(args->fragmentInputMask));
		break;
	case BILModelGeometry:
		std::memset(args->geometryInputMask, 0, sizeof(args->geometryInputMask));
		break;
	case BILModelTessellationEvaluation:
		std::memset(args->tessEvaluationVertexInputMask, 0, sizeof(args->tessEvaluationVertexInputMask));
		std::memset(args->tessEvaluationPatchInputMask, 0, sizeof(args->tessEvaluationPatchInputMask));
		break;
	case BILModelTessellationControl:
		std::memset(args->tessControlInputMask, 0, sizeof(args->tessControlInputMask));
		break;
	default:
		break;
	}
}

} // namespace

bool BILIsReservedName(const std::string &name)
{
	/* Asked of two names of every node, most of them still empty. */
	llvm::StringRef text(name);
	return text.startswith("ZUL::") || text.contains("::ZUL") || text.startswith("gl_KVT");
}

uint32_t BILDropReservedNames(BILModule *module, bool nameUnnamed)
{
	uint32_t dropped = 0;
	auto drop = [&dropped](std::string &name)
	{
		if (BILIsReservedName(name))
		{
			name.clear();
			dropped++;
		}
	};
	for (BILNode *node : module->nodeSet)
	{
		drop(node->name);
		drop(node->linkName);
		auto linkage = node->decorations.entries.find(BILDecorationLinkageAttributes);
		if (linkage != node->decorations.entries.end() && !linkage->second.empty() &&
		    linkage->second[0].Text() != nullptr && BILIsReservedName(linkage->second[0].Text()))
		{
			BILOperandList operands(linkage->second);
			operands[0] = BILOperand::String("");
			node->SetDecoration(BILDecorationLinkageAttributes, operands);
			dropped++;
		}
		if (node->kind == BILKindStructType)
		{
			for (std::string &member : static_cast<BILStructType *>(node)->memberNames)
			{
				drop(member);
			}
		}
		if (nameUnnamed)
		{
			node->AssignDefaultName();
		}
	}
	return dropped;
}

void BILNameUnnamedNodes(BILModule *module)
{
	/* A default name comes from the node alone (a struct's members' from
	 * the struct), so any order gives the same names: the list's own needs
	 * no sort, which would read every node's serial once more. */
	for (BILNode *node : module->nodeSet)
	{
		node->AssignDefaultName();
	}
}

void BILMarkComponentUses(BILModule *module)
{
	for (BILVariable *variable : module->globalVariables)
	{
		BILType *pointee = variable->PointeeType();
		BILUsageTree::Free(variable->usageTree);
		variable->usageTree = pointee != nullptr ? pointee->BuildUsageTree() : nullptr;
		if (variable->usageTree == nullptr)
		{
			continue;
		}
		if (module->keptInterfaceVariables.count(variable) != 0)
		{
			variable->MarkUsed();
			continue;
		}
		for (const BILUse *use = variable->firstUse; use != nullptr; use = use->next)
		{
			if (use->kind != BILUseOperand || use->owner == nullptr || use->owner->kind != BILKindInstruction)
			{
				continue;
			}
			const BILInstruction *user = static_cast<const BILInstruction *>(use->owner);
			if ((user->opcode != BILOpAccessChain && user->opcode != BILOpInBoundsAccessChain) || use->index != 0)
			{
				variable->MarkUsed();
				break;
			}
			std::vector<BILNode *> indices;
			for (uint32_t i = 1; i < user->operandCount; i++)
			{
				indices.push_back(user->OperandNode(i));
			}
			variable->usageTree->MarkPath(indices);
		}
	}
}

static BILProgram *CompileStreams(BILLocalClient *client, const std::vector<BILStreamDesc> &streams, BILParseArgs *args,
                                  const uint32_t *options)
{
	client->args = args;
	client->optionsWord = options;

	std::vector<std::unique_ptr<BILModule>> modules;
	/* A lone module that no intersection step will change takes its default
	 * names in the walk that drops the reserved ones: nothing on the way
	 * to the naming below makes a node or reads a name, and each of the
	 * two steps reads only the node at hand, so the names are the same and
	 * a large module's nodes are read once less. */
	bool named = false;
	for (const BILStreamDesc &stream : streams)
	{
		std::unique_ptr<BILModule> module(BILReadStreamForCompile(client, stream));
		if (module->HasErrors())
		{
			Keep(client, module);
			throw Rejected();
		}
		named = streams.size() == 1 &&
		        (module->entryPoints.empty() || module->entryPoints[0]->executionModel != BILModelIntersectionKHR);
		BILDropReservedNames(module.get(), named);
		modules.push_back(std::move(module));
	}

	std::unique_ptr<BILModule> module = std::move(modules[0]);
	bool intersection =
		!module->entryPoints.empty() && module->entryPoints[0]->executionModel == BILModelIntersectionKHR;
	if (intersection && modules.size() > 1)
	{
		module.reset(MergeModules(module.get(), modules[1].get()));
	}
	/* Modules after the first (the second joined an intersection shader)
	 * take no further part. */
	modules.clear();
	BILModule *compiled = Keep(client, module);
	if (intersection)
	{
		LowerIntersectionShader(compiled);
		Check(compiled);
	}

	BILProgram *program = static_cast<BILProgram *>(client->allocate(client->userValue, sizeof(BILProgram)));
	if (program == nullptr)
	{
		compiled->ReportError("the allocation callback gave no memory for the program record");
		throw Rejected();
	}
	/* Filling the record only ORs into its flag words and BILDestroy frees
	 * what it points to: it starts cleared whatever the callback gave. */
	std::memset(program, 0, sizeof(BILProgram));
	client->program = program;

	ClearOutputAreas(args, compiled->ExecutionModel());
	llvm::LLVMContext context;
	BILToLLVMTranslator translator(compiled, &context);
	if (!named)
	{
		BILNameUnnamedNodes(compiled);
	}

	if (!BILRunPassList(compiled))
	{
		throw Rejected();
	}
	BILMarkComponentUses(compiled);

	/* Only the debug entries read the names of values inside functions
	 * (the writer names nothing after them, and globals keep theirs):
	 * without debug information a name per value is a string and two hash
	 * entries that every pass creating, cloning or erasing a value pays for,
	 * in tables far too large for the caches of a large module. */
	context.setDiscardValueNames(compiled->sourceTexts.empty());
	translator.TranslateModule();
	if (!BILFinishCompile(client, translator))
	{
		Check(compiled);
		compiled->ReportError("internal error: the LLVM pipeline failed without a reason");
		throw Rejected();
	}
	client->program = nullptr;
	return program;
}

BILProgram *BILCompileStreams(BILLocalClient *client, const std::vector<BILStreamDesc> &streams, BILParseArgs *args,
                              const uint32_t *options)
{
	if (streams.empty() || args == nullptr || client->allocate == nullptr)
	{
		return nullptr;
	}
	std::string failure;
	try
	{
		return CompileStreams(client, streams, args, options);
	}
	catch (const Rejected &)
	{
	}
	catch (const std::bad_alloc &)
	{
		failure = "out of memory";
	}
	catch (const std::exception &error)
	{
		failure = error.what();
	}
	if (!failure.empty())
	{
		if (client->module == nullptr)
		{
			client->module = new BILModule();
			client->module->client = client;
		}
		client->module->ReportError(failure);
	}
	if (client->program != nullptr)
	{
		/* The record came from the caller's allocator, which takes nothing
		 * back: what can be released is what it points to. */
		BILDestroy(client->program);
		client->program = nullptr;
	}
	return nullptr;
}
