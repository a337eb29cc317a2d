/*
 * Work-item query markup. Each query kind is found by the prefix of its
 * mangled name; an entry function that reaches one through calls carries
 * the kind's attachment, !{i32 1}. Sub-group built-ins count as one kind,
 * however many of them the module declares.
 */
#include "passes/used_ids_markup.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"

using namespace llvm;

namespace
{

struct QueryKind
{
	const char *prefix;
	const char *attachment;
	/* Whether finding this kind costs the caller its cached analyses. */
	bool reducesPreserved;
};

/* Tested in this order; the first row whose prefix begins a name takes it. */
const QueryKind QUERY_KINDS[] = {
	{"_Z12get_local_id", "uses_local_id", true},
	{"_Z13get_global_id", "uses_global_id", true},
	{"_Z12get_group_id", "uses_work_id", true},
	{"_Z14get_local_size", "uses_local_size", true},
	{"_Z23get_enqueued_local_size", "uses_local_size", false},
	{"_Z15get_global_size", "uses_global_size", true},
	{"_Z17get_global_offset", "uses_global_offset", true},
	{"_Z12get_work_dim", "uses_work_dim", true},
	{"_Z20get_global_linear_idv", "uses_linear_id", true},
};
const size_t QUERY_KIND_COUNT = sizeof(QUERY_KINDS) / sizeof(QUERY_KINDS[0]);
const char SUB_GROUP_ATTACHMENT[] = "uses_subgroup_functions";

} // namespace

PreservedAnalyses MarkupUsedIdsPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	Function *queries[QUERY_KIND_COUNT] = {};
	SmallVector<Function *, 4> subGroupFunctions;
	for (Function &function : module)
	{
		const StringRef name = function.getName();
		bool matched = false;
		for (size_t kind = 0; kind < QUERY_KIND_COUNT && !matched; ++kind)
		{
			if (name.startswith(QUERY_KINDS[kind].prefix))
			{
				queries[kind] = &function;
				matched = true;
			}
		}
		if (!matched && function.isDeclaration() && name.contains("sub_group"))
			subGroupFunctions.push_back(&function);
	}
	bool reducesPreserved = false;
	bool anyQuery = !subGroupFunctions.empty();
	for (size_t kind = 0; kind < QUERY_KIND_COUNT; ++kind)
	{
		anyQuery |= queries[kind] != nullptr;
		reducesPreserved |= queries[kind] != nullptr && QUERY_KINDS[kind].reducesPreserved;
	}
	if (!anyQuery)
		return PreservedAnalyses::all();

	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	const CallGraph &graph = *analyses.getResult<CallGraphInfoAnalysis>(module)->graph;
	LLVMContext &context = module.getContext();
	MDNode *one = MDNode::get(context, ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(context), 1)));
	for (Function *entry : api.EntryPoints)
	{
		for (size_t kind = 0; kind < QUERY_KIND_COUNT; ++kind)
			if (queries[kind] != nullptr && IsCalledFrom(graph, *queries[kind], *entry))
				entry->setMetadata(QUERY_KINDS[kind].attachment, one);
		for (Function *subGroup : subGroupFunctions)
			if (IsCalledFrom(graph, *subGroup, *entry))
				entry->setMetadata(SUB_GROUP_ATTACHMENT, one);
	}
	if (!reducesPreserved)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	preserved.preserve<CallGraphInfoAnalysis>();
	return preserved;
}
