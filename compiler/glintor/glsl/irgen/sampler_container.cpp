/*
 * The sampler container global and its symbol list.
 */
#include "glsl/irgen/sampler_container.h"

#include <string>
#include <vector>

#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/resource_records.h"

namespace
{

// Turns the translator's map from symbol id to position and type into one struct-typed global.
// Each position indexes two parallel arrays, so member i of the struct and operand i of the
// metadata node describe the same variable. The global is then registered as an internal resource,
// if a resource table exists, and given its value info.
constexpr char kContainerTypeName[] = "samplerImagePair_container";
constexpr char kSymbolListName[] = "glsl_sampler_container_symbol_info";
/* Uniform storage: the container is read like any uniform. */
constexpr unsigned kContainerAddressSpace = 10;

} // namespace

llvm::GlobalVariable *BuildSamplerContainer(AST_Translator &translator)
{
	const size_t count = translator.samplerContainers.size();
	if (count == 0)
	{
		return nullptr;
	}
	llvm::LLVMContext &context = translator.context;
	std::vector<llvm::Type *> members(count);
	std::vector<llvm::Metadata *> symbols(count);
	for (const auto &[symbolId, entry] : translator.samplerContainers)
	{
		const uint32_t position = entry.first;
		// Positions must lie below the entry count: with two entries, 0 and 1 fit and 2 fails.
		// Failing here leaves the module without a global or list.
		if (position >= count)
		{
			translator.Fail();
			return nullptr;
		}
		members[position] = entry.second;
		symbols[position] = llvm::MDString::get(context, std::to_string(symbolId));
	}
	// The final argument packs the struct, so no padding separates members.
	auto *type = llvm::StructType::create(context, members, kContainerTypeName, true);
	const std::string name = MakeResourceName(0, false, true);
	// A null initializer makes this an external declaration; the module owns it.
	auto *global = new llvm::GlobalVariable(translator.module, type, true, llvm::GlobalValue::ExternalLinkage, nullptr,
	                                        MakeInternalName(name), nullptr, llvm::GlobalValue::NotThreadLocal,
	                                        kContainerAddressSpace);
	if (translator.resourceTable != nullptr)
	{
		// Takes the plain name, not the MakeInternalName form the global carries.
		RegisterInternalResource(*translator.resourceTable, name, translator.module);
	}
	ValueInfo &info = translator.builder.GetOrCreateValueInfo(global);
	info.fastMath = translator.builder.getFastMathFlags();
	info.lowPrecision = translator.builder.LowPrecision();
	translator.module.getOrInsertNamedMetadata(kSymbolListName)->addOperand(llvm::MDNode::get(context, symbols));
	return global;
}
