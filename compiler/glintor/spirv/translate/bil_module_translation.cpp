/*
 * Whole-module translation: the LLVM module and its set-up, the LLVM name
 * of every node, the module's constants, the global variables in the order
 * the later passes and the writer see them, the loop map control flow
 * reads, the functions translated directly, the completion of phis, and
 * the module metadata that tells the later passes what the SPIR-V module
 * declared.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>

#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "passes/ir_rewrite.h"
#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_debug.h"
#include "spirv/translate/bil_translator.h"
#include "target/qlu_target_machine.h"

namespace
{

// Turns a SPIR-V module into a verified LLVM module. TranslateModule runs TranslateModuleSteps and
// then LLVM's verifier, and on failure closes the debug builder before passing the exception on.
// The steps depend on their order: names come first, then constants and globals, the loop map and
// the call depth check, then the function bodies, and last the phis and the metadata, which need
// the finished blocks and values. valueMap ties the steps together by holding the LLVM value made
// for a SPIR-V node, and the node's serial gives a repeatable order where the module's own
// collections have none.
constexpr uint32_t kInfoSlots = 65;
// Bit in an interface key that marks a variable without a location; CreateGlobals tests it to
// number such variables apart.
constexpr uint32_t kNoLocationKey = 0x20000000;

// The KHR ray tracing models are written with NV names. A model without a case gives null, which
// WriteModuleMetadata turns into an abort.
const char *ExecutionModelName(uint32_t model)
{
	switch (model)
	{
	case BILModelVertex:
		return "Vertex";
	case BILModelTessellationControl:
		return "TessellationControl";
	case BILModelTessellationEvaluation:
		return "TessellationEvaluation";
	case BILModelGeometry:
		return "Geometry";
	case BILModelFragment:
		return "Fragment";
	case BILModelGLCompute:
		return "GLCompute";
	case BILModelKernel:
		return "Kernel";
	case BILModelTaskNV:
		return "TaskNV";
	case BILModelMeshNV:
		return "MeshNV";
	case BILModelRayGenerationKHR:
		return "RayGenerationNV";
	case BILModelIntersectionKHR:
		return "IntersectionNV";
	case BILModelAnyHitKHR:
		return "AnyHitNV";
	case BILModelClosestHitKHR:
		return "ClosestHitNV";
	case BILModelMissKHR:
		return "MissNV";
	case BILModelCallableKHR:
		return "CallableNV";
	case BILModelTaskEXT:
		return "TaskEXT";
	case BILModelMeshEXT:
		return "MeshEXT";
	default:
		return nullptr;
	}
}

/* The GLSL layout-qualifier position of each SPIR-V image format. */
const int32_t s_imageFormatCodes[] = {46, 0, 1, 2,  12, 20, 23, 24, 25, 21, 11, 37, 38, 39, 40, 22, 19, 41, 42, 43, 44,
                                      7,  8, 9, 10, 32, 33, 34, 35, 36, 3,  4,  5,  6,  26, 27, 28, 29, 30, 31, 27, 32};

// Strips any depth of array nesting, so an array of arrays of images gives the image type; a type
// that is no array comes back as it is, and null stays null.
const BILType *InnermostBelowArrays(const BILType *type)
{
	while (type != nullptr && type->kind == BILKindArrayType)
	{
		type = type->SubType(0);
	}
	return type;
}

// The fallback survives only because `value` starts with it and is not written when the decoration
// is missing.
uint32_t DecorationOr(const BILNode *node, uint32_t decoration, uint32_t fallback)
{
	uint32_t value = fallback;
	node->decorations.FindLiteral(decoration, &value);
	return value;
}

} // namespace

// Resets the state of an earlier translation, so that a translator can be run again. The debug
// builder exists only when the module carries source text, which is why later code tests debugInfo
// for null.
void BILToLLVMTranslator::SetUpModule()
{
	llvmModule.reset();
	llvmModule = std::make_unique<llvm::Module>("SpvModule", *context);
	llvmModule->setDataLayout(QLU_DATA_LAYOUT_VK);
	llvmModule->setTargetTriple("qlu64");
	InitAddressSpaceInfo(layoutHelper, *llvmModule);

	debugInfo.reset();
	scopeStack.clear();
	if (!module->sourceTexts.empty())
	{
		if (module->sourceLanguage > BILSourceLanguageLast)
		{
			std::string text = "source language " + std::to_string(module->sourceLanguage) +
			                   " with debug source text is outside what this path handles";
			BILAbort(text.c_str());
		}
		std::string fileName = module->sourceFile != nullptr ? module->sourceFile->text : std::string();
		debugInfo = std::make_unique<BILDebugInfo>(*this, fileName);
		// The compile unit is the outermost debug scope and so lies at the bottom of the stack.
		scopeStack.push_back(debugInfo->compileUnit);
	}

	// Starts from the initial value instead of adding to what an earlier module left, then gains
	// one flag per group of capabilities.
	flags = BILPipelineInitial;
	if (module->HasCapability(BILCapabilityFloat16) || module->HasCapability(BILCapabilityInt16) ||
	    module->HasCapability(BILCapabilityInt8))
	{
		flags |= BILPipelineSmallTypes;
	}
	if (module->HasCapability(BILCapabilityFloat64))
	{
		flags |= BILPipelineFloat64;
	}
	if (module->ExecutionModel() == BILModelTessellationControl)
	{
		flags |= BILPipelineTessControl;
	}
}

// Gives each node a unique linkName. Nodes are taken in serial order, so on a clash the earlier
// node keeps the plain name and the later one gets a numbered suffix. Linkage names, and entry
// point names in kernels, are used as they stand, without a search for a free one.
void BILToLLVMTranslator::NameNodes()
{
	bool kernel = module->ExecutionModel() == BILModelKernel;
	std::vector<BILNode *> nodes(module->nodeSet.begin(), module->nodeSet.end());
	BILSortBySerial(nodes);
	/* The names taken so far, viewing the nodes' own strings, which keep
	 * still while this runs: open addressing in one array, without a
	 * hash node and a copy of the name per node. Every node takes a name:
	 * growing the table as they come would rehash it about log n times,
	 * each over all the names so far. */
	llvm::DenseSet<llvm::StringRef> taken;
	taken.reserve(nodes.size());
	/* So, mostly, will each take a value. */
	if (!nodes.empty())
	{
		// The tables are sized from the lowest and highest serial, so this must follow the sort,
		// which puts those two at the ends.
		valueMap.Index(nodes.front()->serial, nodes.back()->serial, nodes.size());
		blockExitMap.Index(nodes.front()->serial, nodes.back()->serial, nodes.size());
		loopOfBlock.Index(nodes.front()->serial, nodes.back()->serial, nodes.size());
	}
	for (BILNode *node : nodes)
	{
		// A name set beforehand is kept, but recorded so that nodes later in the order avoid it.
		if (!node->linkName.empty())
		{
			taken.insert(node->linkName);
			continue;
		}
		std::string candidate;
		auto linkage = node->decorations.entries.find(BILDecorationLinkageAttributes);
		if (linkage != node->decorations.entries.end() && !linkage->second.empty() &&
		    linkage->second[0].Text() != nullptr)
		{
			candidate = linkage->second[0].Text();
		}
		if (kernel && node->kind == BILKindEntryPoint)
		{
			candidate = node->name;
		}
		if (candidate.empty())
		{
			if (node->kind == BILKindVariable && !kernel &&
			    static_cast<BILVariable *>(node)->storageClass != BILStorageFunction)
			{
				BILType *pointee = static_cast<BILVariable *>(node)->PointeeType();
				std::string suffix =
					pointee != nullptr && !pointee->IsOpaqueOrArrayOfOpaque() ? TypeSuffixName(pointee) : std::string();
				std::string source = node->name;
				// The length counts the source name only: "color" becomes "_I5color" plus the type
				// suffix, and after a clash "color_0" becomes "_I7color_0" plus the suffix.
				auto build = [&suffix](const std::string &s) { return "_I" + std::to_string(s.size()) + s + suffix; };
				candidate = build(source);
				// The type suffix can hide a clash between two variables of the same source name
				// and different types, so the bare name is checked in globalNames as well.
				for (uint32_t k = 0; taken.count(candidate) != 0 || globalNames.count(source) != 0; k++)
				{
					source = node->name + "_" + std::to_string(k);
					candidate = build(source);
				}
				globalNames.emplace(source, node);
			}
			else if (node->kind == BILKindFunction || node->kind == BILKindEntryPoint)
			{
				BILFunction *function = static_cast<BILFunction *>(node);
				std::vector<MangledParameter> parameters;
				BILType *type = function->functionType;
				if (type != nullptr && type->kind == BILKindFunctionType)
				{
					for (BILType *parameter : static_cast<BILFunctionType *>(type)->ParameterTypes())
					{
						MangledParameter mangled;
						mangled.type = GetLLVMType(parameter);
						mangled.isSigned = BILTypeIsSigned(parameter);
						parameters.push_back(mangled);
					}
				}
				candidate = MangleBuiltinName(node->name, parameters);
				// The number goes into the name before mangling, so the result is still a
				// well-formed mangled name for the same parameters.
				for (uint32_t k = 0; taken.count(candidate) != 0; k++)
				{
					candidate = MangleBuiltinName(node->name + "_" + std::to_string(k), parameters);
				}
			}
			else
			{
				candidate = node->name;
				for (uint32_t k = 0; taken.count(candidate) != 0; k++)
				{
					candidate = node->name + "_" + std::to_string(k);
				}
			}
		}
		if (llvm::StringRef(candidate).startswith("llvm."))
		{
			/* LLVM reserves the prefix for its intrinsics. */
			std::string text = "the name " + candidate + " is reserved";
			BILAbort(text.c_str());
		}
		node->linkName = candidate;
		// The set holds views, not copies, so it must be given the node's own string; `candidate`
		// is gone at the end of this iteration.
		taken.insert(node->linkName);
	}
}

// Translates a constant once and keeps it in valueMap; constituents of a composite are translated
// by recursion before the composite is built. Malformed input aborts, since LLVM would accept much
// of it without notice in a release build.
llvm::Constant *BILToLLVMTranslator::TranslateConstant(BILNode *constant)
{
	auto found = valueMap.find(constant);
	// An entry can exist with a null value, so finding the key alone does not prove that the
	// constant was translated.
	if (found != valueMap.end() && found->second != nullptr)
	{
		return llvm::cast<llvm::Constant>(found->second);
	}
	// The casts below rely on the kind, so an id that is no constant must be stopped here.
	if (constant->kind < BILKindFirstConstant || constant->kind > BILKindLastConstant)
	{
		std::string text = "id " + std::to_string(constant->resultId) + " is used as a constant but is none";
		BILAbort(text.c_str());
	}
	BILConstant *node = static_cast<BILConstant *>(constant);
	/* A sampler constant is the OpenCL sampler word, whatever the handle
	 * type of its sampler type. */
	llvm::Type *type =
		constant->kind == BILKindSamplerConstant ? llvm::Type::getInt32Ty(*context) : GetLLVMType(node->type);
	llvm::Constant *result = nullptr;
	switch (constant->kind)
	{
	case BILKindBoolConstant:
		// A boolean constant is held as an 8-bit integer, not as LLVM's i1; CompletePhis widens i1
		// values for the same reason.
		result = llvm::ConstantInt::get(llvm::Type::getInt8Ty(*context), static_cast<BILBoolConstant *>(node)->value);
		break;
	case BILKindIntConstant:
		if (!type->isIntegerTy())
		{
			BILAbort("an integer constant of a type that is no integer");
		}
		result = llvm::ConstantInt::get(type, static_cast<BILIntConstant *>(node)->bits, BILTypeIsSigned(node->type));
		break;
	case BILKindFloatConstant:
	{
		uint64_t bits = static_cast<BILFloatConstant *>(node)->bits;
		double value = 0;
		// The raw bits are reinterpreted at their own width and then widened to double, which is
		// what ConstantFP::get takes; half and single values fit in a double exactly.
		switch (type->getTypeID())
		{
		case llvm::Type::FloatTyID:
		{
			float single;
			uint32_t word = static_cast<uint32_t>(bits);
			std::memcpy(&single, &word, sizeof(single));
			value = single;
			break;
		}
		case llvm::Type::DoubleTyID:
			std::memcpy(&value, &bits, sizeof(value));
			break;
		case llvm::Type::HalfTyID:
		{
			float single;
			// A half has no matching C++ type here, so its bits are first turned into single bits:
			// 0x3C00, which is 1.0, becomes 0x3F800000.
			uint32_t word = HalfToFloatBits(static_cast<uint32_t>(bits & 0xFFFF));
			std::memcpy(&single, &word, sizeof(single));
			value = single;
			break;
		}
		default:
			BILAbort("a floating-point constant of a width other than 16, 32 and 64");
		}
		result = llvm::ConstantFP::get(type, value);
		break;
	}
	case BILKindCompositeConstant:
	{
		BILCompositeConstant *composite = static_cast<BILCompositeConstant *>(node);
		std::vector<llvm::Constant *> elements;
		for (BILNode *element : composite->constituents)
		{
			llvm::Constant *translated = TranslateConstant(element);
			elements.push_back(translated);
		}
		/* LLVM does not check the constituents' types in a release
		 * build: a composite that does not fit its type is rejected. */
		auto expect = [&elements](size_t count, const std::function<llvm::Type *(size_t)> &typeOf)
		{
			// The count is compared first, so the builders below never see too few or too many
			// constituents.
			if (elements.size() != count)
			{
				BILAbort("a composite constant whose constituent count differs from its type");
			}
			for (size_t i = 0; i < count; i++)
			{
				llvm::Type *wanted = typeOf(i);
				if (wanted != nullptr && elements[i]->getType() != wanted)
				{
					BILAbort("a composite constant whose constituents do not fit its type");
				}
			}
		};
		switch (node->type->kind)
		{
		case BILKindVectorType:
		{
			llvm::FixedVectorType *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
			if (vector == nullptr)
			{
				BILAbort("a vector constant of a type that is no vector");
			}
			expect(vector->getNumElements(), [vector](size_t) { return vector->getElementType(); });
			result = llvm::ConstantVector::get(elements);
			break;
		}
		case BILKindMatrixType:
		{
			// A matrix is a struct around one array of columns, so the column type is found two
			// levels down.
			llvm::StructType *matrix = llvm::cast<llvm::StructType>(type);
			llvm::ArrayType *columns = llvm::cast<llvm::ArrayType>(matrix->getElementType(0));
			llvm::Type *column = columns->getElementType();
			// Columns may sit in a wrapper struct that adds padding. The constituents are bare
			// columns, so they are compared with the wrapper's first member, and
			// ConstantArrayWithPadding deals with the wrapping.
			if (IsPaddedElementWrapper(column))
			{
				column = column->getStructElementType(0);
			}
			expect(columns->getNumElements(), [column](size_t) { return column; });
			result = llvm::ConstantStruct::get(
				matrix, {ConstantArrayWithPadding(llvm::cast<llvm::ArrayType>(matrix->getElementType(0)), elements)});
			break;
		}
		case BILKindArrayType:
		{
			llvm::ArrayType *array = llvm::cast<llvm::ArrayType>(type);
			llvm::Type *element = array->getElementType();
			// As with matrix columns, a padded element is compared by the type inside its wrapper.
			if (IsPaddedElementWrapper(element))
			{
				element = element->getStructElementType(0);
			}
			expect(array->getNumElements(), [element](size_t) { return element; });
			result = ConstantArrayWithPadding(array, elements);
			break;
		}
		case BILKindStructType:
		{
			llvm::StructType *structType = llvm::cast<llvm::StructType>(type);
			// Maps each SPIR-V member to its LLVM element, with a negative number for a member
			// that has no element. The entry must already have been filled for this struct; a
			// missing one is created empty here and fails the count check if there are
			// constituents.
			const std::vector<int32_t> &remap = memberRemap[structType];
			if (elements.size() != remap.size())
			{
				BILAbort("a composite constant whose constituent count differs from its type");
			}
			std::vector<llvm::Constant *> members;
			size_t i = 0;
			// Walks the LLVM elements and fills those no member maps to with zero. With a remap of
			// {0, 2} and three elements, element 0 takes member 0, element 1 is zero and element 2
			// takes member 1.
			for (unsigned j = 0; j < structType->getNumElements(); j++)
			{
				// Members without an element are passed over, or the walk would wait on one that
				// never matches and zero the rest of the struct.
				while (i < remap.size() && remap[i] < 0)
				{
					i++;
				}
				if (i < remap.size() && i < elements.size() && remap[i] == static_cast<int32_t>(j))
				{
					if (elements[i]->getType() != structType->getElementType(j))
					{
						BILAbort("a composite constant whose constituents do not fit its type");
					}
					members.push_back(elements[i]);
					i++;
				}
				else
				{
					members.push_back(llvm::Constant::getNullValue(structType->getElementType(j)));
				}
			}
			result = llvm::ConstantStruct::get(structType, members);
			break;
		}
		default:
			BILAbort("a composite constant of a type that is no composite");
		}
		// ConstantVector::get takes its type from the elements rather than from `type`, so the
		// finished constant is compared once more.
		if (result->getType() != type)
		{
			BILAbort("a composite constant whose constituents do not fit its type");
		}
		break;
	}
	case BILKindSamplerConstant:
	{
		BILSamplerConstant *sampler = static_cast<BILSamplerConstant *>(node);
		// Both values feed the sum below: the mode indexes a table of five entries, and a
		// normalised value above 1 would spill into the addressing bits.
		if (sampler->addressingMode > BILAddressingModeRepeatMirrored || sampler->normalized > 1)
		{
			BILAbort("a sampler constant with an addressing mode or normalisation outside the table");
		}
		static const uint32_t s_addressing[] = {0, 2, 4, 6, 8};
		// The table holds even numbers, which leaves the lowest bit for the normalised flag. Mode
		// 2 with normalised 1 and nearest filtering gives 4 + 1 + 0x10 = 0x15.
		uint32_t value = s_addressing[sampler->addressingMode] + sampler->normalized +
		                 (sampler->filterMode == BILFilterNearest ? 0x10 : 0x20);
		result = llvm::ConstantInt::get(type, value);
		break;
	}
	case BILKindNullConstant:
		result = llvm::Constant::getNullValue(type);
		break;
	case BILKindUndef:
		result = llvm::UndefValue::get(type);
		break;
	default:
	{
		std::string text =
			"constant " + constant->name + " of kind " + std::to_string(constant->kind) + " cannot be translated";
		BILAbort(text.c_str());
	}
	}
	// Stored only after success, so a constant that aborts leaves no result behind.
	valueMap[constant] = result;
	return result;
}

// Picks the variables that need an LLVM global and creates them in a fixed order: first those that
// are no outputs, then the outputs, each group sorted by key. Changing a key or the grouping
// changes the order in which the globals are created.
void BILToLLVMTranslator::CreateGlobals()
{
	struct Keyed
	{
		int32_t key;
		size_t order;
		BILVariable *variable;
	};
	std::vector<Keyed> others;
	std::vector<Keyed> outputs;
	uint32_t unlocated = 0;
	int32_t counter = 0;
	/* The module's list is unordered; the reading order is the serial. */
	std::vector<BILVariable *> variables(module->globalVariables.begin(), module->globalVariables.end());
	BILSortBySerial(variables);
	for (BILVariable *variable : variables)
	{
		if (variable->excluded)
		{
			continue;
		}
		bool used = variable->usageTree != nullptr && variable->usageTree->used;
		// An unused variable is still created if it is exported or is an output that needs an
		// allocation; the rest are dropped.
		if (!used && !(variable->storageClass == BILStorageOutput && variable->NeedsOutputAllocation()) &&
		    !variable->IsExported())
		{
			continue;
		}
		int32_t key;
		if (variable->storageClass == BILStorageInput || variable->storageClass == BILStorageOutput)
		{
			uint32_t interfaceKey = variable->InterfaceKey();
			if (interfaceKey & kNoLocationKey)
			{
				// Variables without a location are told apart by a running number: the first adds
				// 0, the second 1, which keeps them in reading order when their keys are otherwise
				// equal. Inputs and outputs share the count.
				interfaceKey += unlocated++;
			}
			key = static_cast<int32_t>(interfaceKey);
		}
		else
		{
			// These keys share a list with the inputs, so the first such variable and an input
			// with key 0 tie, and `order` decides.
			key = counter++;
		}
		// The number of entries accepted so far is unique to each entry. It breaks ties between
		// equal keys, which std::sort alone would leave in an unspecified order.
		Keyed entry{key, others.size() + outputs.size(), variable};
		(variable->storageClass == BILStorageOutput ? outputs : others).push_back(entry);
	}
	auto order = [](const Keyed &a, const Keyed &b) { return a.key != b.key ? a.key < b.key : a.order < b.order; };
	std::sort(others.begin(), others.end(), order);
	std::sort(outputs.begin(), outputs.end(), order);
	for (const Keyed &entry : others)
	{
		GetGlobalVariable(entry.variable);
	}
	for (const Keyed &entry : outputs)
	{
		GetGlobalVariable(entry.variable);
	}
}

namespace
{

/* A function on the walk of RefuseDeepCallChains and where its scan of its
 * own body stands: the scan goes on from there once a callee's chain is
 * known, so no list of callees is gathered per function. */
struct CallChainFrame
{
	BILFunction *function;
	size_t block;
	// The next instruction to look at, or null once the current block has been used up.
	BILInstruction *instruction;
	// Longest chain found so far below this function, fed by callees as they finish or are looked
	// up.
	uint32_t deepest;

	// A function without blocks starts with a null instruction, and NextCallee then reports the
	// end at its first call.
	explicit CallChainFrame(BILFunction *function)
		: function(function), block(0),
		  instruction(function->blocks.empty() ? nullptr : function->blocks[0]->firstInstruction), deepest(0)
	{
	}

	/* The next function the body calls, in program order; none at its end.
	 * A callee met again is given again: its depth is known by then. */
	BILFunction *NextCallee()
	{
		for (;;)
		{
			// A loop rather than a single test, because a block may hold no instructions at all.
			while (instruction == nullptr)
			{
				if (++block >= function->blocks.size())
				{
					return nullptr;
				}
				instruction = function->blocks[block]->firstInstruction;
			}
			BILInstruction *current = instruction;
			// Moved on before the callee is returned, so the next call resumes after this
			// instruction instead of giving the same call again.
			instruction = current->next;
			BILNode *callee =
				current->opcode == BILOpFunctionCall && current->operandCount > 0 ? current->OperandNode(0) : nullptr;
			if (callee != nullptr && (callee->kind == BILKindFunction || callee->kind == BILKindEntryPoint))
			{
				return static_cast<BILFunction *>(callee);
			}
		}
	}
};

} // namespace

void BILToLLVMTranslator::RefuseDeepCallChains(const std::vector<BILFunction *> &functions)
{
	/* LLVM's inliner takes time in the square of a call chain's length, so
	 * a chain longer than any shader needs is refused here rather than
	 * left to run for minutes. The longest chain is found by a walk with
	 * its own stack; a call back into a function still on it (recursion,
	 * which SPIR-V does not allow) adds nothing. A callee called again
	 * from the same body is only looked up: it gives the depth it gave at
	 * its first call, so an entry point calling every function of a large
	 * module costs one look-up per call, not a search of those called. */
	std::unordered_map<BILFunction *, uint32_t> depth; /* absent: unseen; 0: on the walk */
	depth.reserve(functions.size());
	std::vector<CallChainFrame> walk;
	for (BILFunction *root : functions)
	{
		if (depth.count(root) != 0)
		{
			continue;
		}
		// Zero marks the function as still on the walk. A call back into it then finds an entry,
		// adds no depth and is not followed, which is what makes the walk end on recursion.
		depth[root] = 0;
		walk.emplace_back(root);
		while (!walk.empty())
		{
			// This reference is valid only until the walk grows or shrinks, so nothing may use
			// `frame` after the pop or the push below.
			CallChainFrame &frame = walk.back();
			BILFunction *callee = frame.NextCallee();
			if (callee == nullptr)
			{
				// A function that calls nothing has depth 1. If A calls B and B calls C, C gets 1,
				// B 2 and A 3. A chain of exactly kMaxCallDepth still passes.
				uint32_t chain = frame.deepest + 1;
				if (chain > kMaxCallDepth)
				{
					std::string text = "function calls nested more than " + std::to_string(kMaxCallDepth) +
					                   " deep, past what is compiled";
					BILAbort(text.c_str());
				}
				depth[frame.function] = chain;
				walk.pop_back();
				if (!walk.empty())
				{
					// The caller is now on top; it takes the finished depth here because
					// NextCallee has already moved past the call.
					walk.back().deepest = std::max(walk.back().deepest, chain);
				}
				continue;
			}
			auto found = depth.find(callee);
			if (found != depth.end())
			{
				frame.deepest = std::max(frame.deepest, found->second);
				continue;
			}
			depth[callee] = 0;
			walk.emplace_back(callee);
		}
	}
}

// Records, for the blocks reached from `stack`, the OpLoopMerge of a loop around them, or null
// outside any loop. The map also serves as the record of visited blocks, so entries from earlier
// calls are left alone. `stack` is consumed.
void BILToLLVMTranslator::MapBlocksToLoops(std::vector<BILBlock *> &stack, BILInstruction *enclosing,
                                           BILNodeTable<BILInstruction *> &map)
{
	/* One work list of (block, enclosing loop) instead of a recursion per
	 * loop level: an application's loops may nest deeper than the stack
	 * allows. What a loop header pushes is popped before anything below it,
	 * so the blocks are visited as the recursion would visit them. */
	std::vector<std::pair<BILBlock *, BILInstruction *>> work;
	for (BILBlock *block : stack)
	{
		work.emplace_back(block, enclosing);
	}
	stack.clear();
	std::vector<BILBlock *> successors;
	while (!work.empty())
	{
		BILBlock *block = work.back().first;
		BILInstruction *loop = work.back().second;
		work.pop_back();
		if (block == nullptr || block->kind != BILKindBlock)
		{
			BILAbort("a branch names something that is not a block");
		}
		// Tested by presence and not by value, because a block outside any loop is stored with
		// null.
		if (map.count(block) != 0)
		{
			continue;
		}
		successors.clear();
		if (!block->Successors(successors))
		{
			std::string text = "block " + block->name + " does not end in a terminator";
			BILAbort(text.c_str());
		}
		// SPIR-V places OpLoopMerge directly before the terminator, so looking at the last
		// instruction but one is enough to recognise a loop header.
		BILInstruction *beforeLast = block->lastInstruction != nullptr ? block->lastInstruction->prev : nullptr;
		if (beforeLast != nullptr && beforeLast->opcode == BILOpLoopMerge)
		{
			BILBlock *merge = BILAsBlock(beforeLast->OperandNode(0));
			// The merge block lies after the loop, so it is given to the outer loop before the
			// body is walked. A break that branches to it then finds it mapped and cannot pull it
			// into the inner loop.
			if (map.count(merge) == 0)
			{
				map[merge] = loop;
				std::vector<BILBlock *> after;
				if (!merge->Successors(after))
				{
					BILAbort("a merge block that does not end in a terminator");
				}
				for (BILBlock *next : after)
				{
					work.emplace_back(next, loop);
				}
			}
			// The header belongs to the loop it opens, not to the one around it.
			map[block] = beforeLast;
			/* The loop's own blocks go on top. */
			for (BILBlock *next : successors)
			{
				work.emplace_back(next, beforeLast);
			}
		}
		else
		{
			map[block] = loop;
			for (BILBlock *next : successors)
			{
				work.emplace_back(next, loop);
			}
		}
	}
}

// Fills in the phis that were created empty. This has to wait for the bodies: a value arriving
// over a loop's back edge is defined after the phi, and the LLVM predecessors are only settled
// once the branches exist.
void BILToLLVMTranslator::CompletePhis()
{
	for (auto &pending : pendingPhis)
	{
		BILInstruction *instruction = pending.first;
		llvm::PHINode *phi = pending.second;
		llvm::BasicBlock *block = phi->getParent();
		std::vector<llvm::BasicBlock *> predecessors;
		// A block is used by the terminators that branch to it, so its users give the incoming
		// edges; users that are no terminators are skipped.
		for (llvm::User *user : block->users())
		{
			if (llvm::Instruction *terminator = llvm::dyn_cast<llvm::Instruction>(user))
			{
				if (terminator->isTerminator())
				{
					predecessors.push_back(terminator->getParent());
				}
			}
		}
		for (llvm::BasicBlock *predecessor : predecessors)
		{
			/* One entry per edge: a switch reaching the block through two
			 * cases gives it twice. */
			llvm::Value *incoming = nullptr;
			// The operands come in pairs of a value and its parent block.
			for (uint32_t i = 0; i + 1 < instruction->operandCount; i += 2)
			{
				BILBlock *parent = BILAsBlock(instruction->OperandNode(i + 1));
				// Compared with the LLVM block in which the parent ended, since translating one
				// SPIR-V block can leave the builder in a different block from the one it began
				// in.
				if (blockExitMap[parent] == predecessor)
				{
					incoming = OperandValue(*instruction, i);
					break;
				}
			}
			if (incoming == nullptr)
			{
				/* A predecessor the OpPhi does not name is invalid SPIR-V. */
				BILAbort("OpPhi names no value for one of its block's predecessors");
			}
			if (incoming->getType()->getScalarType()->isIntegerTy(1) &&
			    !phi->getType()->getScalarType()->isIntegerTy(1))
			{
				// The conversion goes at the end of the predecessor: the value must be available
				// on that edge, and no ordinary instruction may stand among the phis of the target
				// block.
				builder.SetInsertPoint(predecessor->getTerminator());
				incoming = FromBool(incoming);
			}
			if (incoming->getType() != phi->getType())
			{
				BILAbort("OpPhi with a value whose type differs from its result");
			}
			phi->addIncoming(incoming, predecessor);
		}
	}
}

// Writes one property as three decimal strings: the key, the value and a constant 1. Key 63 with
// value 9 becomes {"63", "9", "1"}. The value is signed, so an absent number held as -1 is written
// as "-1".
llvm::MDNode *BILToLLVMTranslator::MakeInfoEntry(uint32_t key, int32_t value)
{
	return llvm::MDNode::get(*context,
	                         {LLVMDecimalMDString(*context, key), llvm::MDString::get(*context, std::to_string(value)),
	                          LLVMDecimalMDString(*context, 1)});
}

// Copies the decorations that have a key into the caller's arrays, which must hold kInfoSlots
// entries. Decorations without a case are ignored. A key already set is overwritten, so the order
// of calls decides which source wins.
void BILToLLVMTranslator::AddDecorationInfo(const BILDecorationMap &decorations, int64_t *slots, bool *present)
{
	auto set = [&](uint32_t key, int64_t value)
	{
		slots[key] = value;
		present[key] = true;
	};
	for (const auto &entry : decorations.entries)
	{
		// A decoration without operands reads as 0 instead of reaching into an empty list.
		uint32_t first = entry.second.empty() ? 0 : entry.second[0].LiteralValue();
		switch (entry.first)
		{
		case BILDecorationGLSLShared:
			set(1, 0);
			break;
		case BILDecorationGLSLPacked:
			set(2, 0);
			break;
		case BILDecorationRowMajor:
			set(5, 0);
			break;
		case BILDecorationColMajor:
			set(6, 0);
			break;
		case BILDecorationInvariant:
			set(59, 0);
			break;
		case BILDecorationStream:
			set(35, first);
			break;
		case BILDecorationLocation:
			set(7, first);
			break;
		case BILDecorationIndex:
			set(8, first);
			break;
		case BILDecorationBinding:
			set(9, first);
			break;
		case BILDecorationDescriptorSet:
			set(12, first);
			break;
		case BILDecorationOffset:
			set(10, first);
			break;
		default:
			break;
		}
	}
}

// Gathers the properties of a variable into numbered slots and then writes those that were set.
// `present` is kept apart from the values because 0 is a valid value. Later steps may overwrite
// earlier ones, so their order matters.
llvm::MDNode *BILToLLVMTranslator::BuildVariableInfo(BILVariable *variable)
{
	int64_t slots[kInfoSlots] = {};
	bool present[kInfoSlots] = {};
	auto set = [&](uint32_t key, int64_t value)
	{
		slots[key] = value;
		present[key] = true;
	};
	BILType *pointee = variable->PointeeType();
	// The type's decorations go in first, so one on the variable itself replaces the same key.
	AddDecorationInfo(pointee->decorations, slots, present);
	AddDecorationInfo(variable->decorations, slots, present);

	uint32_t storageClass = variable->storageClass;
	if (storageClass == BILStorageInput || storageClass == BILStorageOutput)
	{
		bool input = storageClass == BILStorageInput;
		// Execution modes belong to entry points, but they are written on the interface variables:
		// a mode that describes the input side goes on inputs, one that describes the output side
		// goes on outputs.
		for (BILEntryPoint *entryPoint : module->entryPoints)
		{
			for (const auto &mode : entryPoint->executionModes)
			{
				// A mode with fewer operands than expected gives 0 for the missing ones.
				auto operand = [&mode](size_t i)
				{ return i < mode.second.size() ? static_cast<int64_t>(mode.second[i].IntegerValue()) : 0; };
				switch (mode.first)
				{
				case BILModeQuads:
					if (input)
						set(13, 0);
					break;
				case BILModeIsolines:
					if (input)
						set(14, 0);
					break;
				case BILModeSpacingEqual:
					if (input)
						set(15, 0);
					break;
				case BILModeSpacingFractionalEven:
					if (input)
						set(16, 0);
					break;
				case BILModeSpacingFractionalOdd:
					if (input)
						set(17, 0);
					break;
				case BILModeVertexOrderCw:
					if (input)
						set(18, 0);
					break;
				case BILModeVertexOrderCcw:
					if (input)
						set(19, 0);
					break;
				case BILModePointMode:
					if (input)
						set(20, 0);
					break;
				case BILModeInputPoints:
					if (input)
						set(22, 0);
					break;
				// Shares key 22 with the input points mode; the storage class of the variable
				// tells the two apart.
				case BILModeOutputPoints:
					if (!input)
						set(22, 0);
					break;
				case BILModeInputLines:
					if (input)
						set(23, 0);
					break;
				case BILModeInputLinesAdjacency:
					if (input)
						set(24, 0);
					break;
				case BILModeTriangles:
					if (input)
						set(25, 0);
					break;
				case BILModeInputTrianglesAdjacency:
					if (input)
						set(26, 0);
					break;
				case BILModeOutputVertices:
					if (!input)
						set(21, 0);
					break;
				case BILModeOutputLineStrip:
					if (!input)
						set(32, 0);
					break;
				case BILModeOutputTriangleStrip:
					if (!input)
						set(33, 0);
					break;
				case BILModeInvocations:
					if (input)
						set(27, operand(0));
					break;
				case BILModeLocalSize:
				case BILModeLocalSizeId:
					if (input)
					{
						set(29, operand(0));
						set(30, operand(1));
						set(31, operand(2));
					}
					break;
				case BILModeEarlyFragmentTests:
					if (input)
						set(37, 0);
					break;
				default:
					break;
				}
			}
		}
	}

	const BILType *innermost = InnermostBelowArrays(pointee);
	if (innermost->kind == BILKindImageType)
	{
		uint32_t format = static_cast<const BILImageType *>(innermost)->format;
		// The format comes from the SPIR-V module and indexes the table directly, so it is bounded
		// by the table's length first.
		if (format >= sizeof(s_imageFormatCodes) / sizeof(s_imageFormatCodes[0]))
		{
			std::string text = "image format " + std::to_string(format) + " is outside the table";
			BILAbort(text.c_str());
		}
		set(36, s_imageFormatCodes[format]);
	}
	// UINT32_MAX stands for a missing decoration; narrowed to a signed value it is written as -1.
	uint32_t descriptorSet = DecorationOr(variable, BILDecorationDescriptorSet, UINT32_MAX);
	uint32_t binding = DecorationOr(variable, BILDecorationBinding, UINT32_MAX);
	// Overwrites the set and binding copied from the decorations: key 9 now holds the base the
	// client assigns, not the binding number in the SPIR-V.
	if (storageClass == BILStorageUniformConstant && innermost->IsOpaqueType())
	{
		set(12, static_cast<int32_t>(descriptorSet));
		set(9, static_cast<int32_t>(client->BindingBase(descriptorSet, binding)));
	}
	// Key 63 is written from here on, by branches for outputs, vertex inputs and uniform blocks.
	// Their storage classes exclude one another, so none overwrites another's value.
	if (storageClass == BILStorageOutput && variable->NeedsOutputAllocation())
	{
		uint32_t model = module->ExecutionModel();
		bool hasBuiltIn = variable->decorations.Find(BILDecorationBuiltIn);
		int32_t location = static_cast<int32_t>(DecorationOr(variable, BILDecorationLocation, UINT32_MAX));
		uint32_t component = DecorationOr(variable, BILDecorationComponent, 0);
		if (model == BILModelFragment && !hasBuiltIn)
		{
			// An output with a non-zero Index shares its location with the one at index 0, so its
			// location is shifted by an amount the client supplies before the slot is computed.
			if (DecorationOr(variable, BILDecorationIndex, 0) != 0)
			{
				location += static_cast<int32_t>(client->PassValueA());
			}
			set(63, static_cast<int64_t>(location) * 4 + component);
		}
		else if ((model == BILModelVertex &&
		          (client->StagePresent(BILModelTessellationControl) || client->StagePresent(BILModelGeometry))) ||
		         (model == BILModelTessellationEvaluation && client->StagePresent(BILModelGeometry)))
		{
			// When another geometry-processing stage follows, the position depends on how that
			// stage's interface is packed, so it is asked for by the next stage rather than
			// computed as location times four.
			uint32_t next = module->NextPipelineStage(model);
			set(63, static_cast<int32_t>(module->PackedComponentIndex(next, location, component)));
		}
	}
	// Four components per location: location 2 with component 1 gives 2 * 4 + 1 = 9. Built-ins and
	// inputs without a location get no such entry.
	if (storageClass == BILStorageInput && module->ExecutionModel() == BILModelVertex &&
	    !variable->decorations.Find(BILDecorationBuiltIn) && variable->decorations.Find(BILDecorationLocation))
	{
		/* Attributes that share a location through their components must share its register:
		 * the writer places each at its location's register, from its component's channel. */
		set(63, static_cast<int64_t>(DecorationOr(variable, BILDecorationLocation, 0)) * 4 +
		            DecorationOr(variable, BILDecorationComponent, 0));
	}
	if (storageClass == BILStorageUniform && innermost->kind == BILKindStructType &&
	    innermost->decorations.Find(BILDecorationBlock))
	{
		/* An element of a split array is the constant buffer after the
		 * binding's first by its index. */
		if (client->IsDescriptorType8(descriptorSet, binding))
		{
			set(64, 0);
		}
		set(63, static_cast<int32_t>(client->BindingBase(descriptorSet, binding) + variable->elementIndex));
	}

	std::vector<llvm::Metadata *> entries;
	// Walking the slots by number writes the entries in ascending key order, whatever order they
	// were set in.
	for (uint32_t key = 0; key < kInfoSlots; key++)
	{
		if (present[key])
		{
			entries.push_back(MakeInfoEntry(key, static_cast<int32_t>(slots[key])));
		}
	}
	// Null means that nothing was set; WriteModuleMetadata puts it into the variable's node as it
	// is, which LLVM metadata allows.
	return entries.empty() ? nullptr : llvm::MDNode::get(*context, entries);
}

// Takes the client's sampler count if it gives one, with -1 meaning that it does not. Otherwise
// the result is the first slot past the samplers in use: bindings at base 3 with count 2 and base
// 8 with count 1 give 9, and no samplers give 0.
uint32_t BILToLLVMTranslator::PointSamplerSlot()
{
	int32_t word = client->SamplerCount();
	if (word != -1)
	{
		return static_cast<uint32_t>(word);
	}
	uint32_t largest = 0;
	for (BILVariable *variable : module->globalVariables)
	{
		const BILType *innermost = InnermostBelowArrays(variable->PointeeType());
		// Only variables that an instruction uses are counted, and both plain samplers and sampled
		// images take a sampler slot.
		if (!variable->HasOperandUse() || innermost == nullptr ||
		    (innermost->kind != BILKindSamplerType && innermost->kind != BILKindSampledImageType))
		{
			continue;
		}
		uint32_t set = DecorationOr(variable, BILDecorationDescriptorSet, UINT32_MAX);
		uint32_t binding = DecorationOr(variable, BILDecorationBinding, UINT32_MAX);
		largest = std::max(largest, client->BindingBase(set, binding) + client->BindingCount(set, binding));
	}
	return largest;
}

// Records as named metadata what the SPIR-V module declared. Runs after the functions are
// translated, because the entry points and variables are looked up in valueMap. Kernels get none
// of it.
void BILToLLVMTranslator::WriteModuleMetadata()
{
	uint32_t model = module->ExecutionModel();
	if (model == BILModelKernel)
	{
		return;
	}
	auto str = [this](uint32_t value) { return LLVMDecimalMDString(*context, value); };
	// Created without operands: the presence of the name is all that this node carries.
	// GLSL.PackedVertexOutput below works the same way.
	llvmModule->getOrInsertNamedMetadata("SPV.API.tholm");
	llvm::NamedMDNode *entryPoints = llvmModule->getOrInsertNamedMetadata("SPV.EntryPoints");
	for (BILEntryPoint *entryPoint : module->entryPoints)
	{
		const char *name = ExecutionModelName(entryPoint->executionModel);
		auto found = valueMap.find(entryPoint);
		// Covers two failures at once: a model that has no name and an entry point for which no
		// function was made.
		if (name == nullptr || found == valueMap.end())
		{
			BILAbort("an entry point without a translated function or with an unknown execution model");
		}
		llvm::MDNode *modelNode = llvm::MDNode::get(
			*context, {llvm::MDString::get(*context, "ExeModel"), llvm::MDString::get(*context, name)});
		entryPoints->addOperand(llvm::MDNode::get(*context, {llvm::ValueAsMetadata::get(found->second), modelNode}));
	}
	std::array<uint32_t, 3> size = module->WorkgroupSize();
	llvmModule->getOrInsertNamedMetadata("GLSL.API.work_group_size")
		->addOperand(llvm::MDNode::get(*context, {str(size[0]), str(size[1]), str(size[2])}));
	if (model == BILModelTessellationControl)
	{
		const BILOperandList *vertices = module->EntryPointExecutionMode(BILModeOutputVertices);
		// Without an output vertex count the size is written as UINT32_MAX, not as 0.
		uint32_t count = vertices != nullptr && !vertices->empty() ? (*vertices)[0].LiteralValue() : UINT32_MAX;
		llvmModule->getOrInsertNamedMetadata("SPV.API.output_patch_size")
			->addOperand(llvm::MDNode::get(*context, {str(count)}));
	}
	llvmModule->getOrInsertNamedMetadata("SPV.API.point_sampler")
		->addOperand(llvm::MDNode::get(*context, {str(PointSamplerSlot())}));
	llvmModule->getOrInsertNamedMetadata("pack_mediump_vertexoutput")
		->addOperand(llvm::MDNode::get(*context, {str(0)}));
	if (reservedTemporaries != 0)
	{
		llvmModule->getOrInsertNamedMetadata("Temporaries.reserved")
			->addOperand(llvm::MDNode::get(*context, {str(reservedTemporaries)}));
	}
	uint32_t next = module->NextPipelineStage(model);
	if (next == BILModelTessellationControl || next == BILModelTessellationEvaluation || next == BILModelGeometry)
	{
		llvmModule->getOrInsertNamedMetadata("GLSL.PackedVertexOutput");
	}
	// Only fragment shaders reserve constants. The number is written as an i32 constant, unlike
	// the decimal strings used in the other nodes here, so a reader has to expect a different kind
	// of operand.
	uint32_t staticConstants = model == BILModelFragment ? 32 : 0;
	if (staticConstants != 0)
	{
		llvmModule->getOrInsertNamedMetadata("StaticConst.reserved")
			->addOperand(
				llvm::MDNode::get(*context, {llvm::ConstantAsMetadata::get(builder.getInt32(staticConstants))}));
	}

	std::vector<BILVariable *> variables(module->globalVariables.begin(), module->globalVariables.end());
	// The module's collection has no fixed order, and without the sort the order of the metadata
	// could change from run to run.
	BILSortBySerial(variables);
	for (BILVariable *variable : variables)
	{
		// Variables that CreateGlobals dropped have no value, so they get no metadata either.
		if (valueMap.find(variable) == valueMap.end())
		{
			continue;
		}
		/* A name given unchanged (a linkage or pass name) has no prefix to
		 * strip: it is its own source name, not an empty one. */
		std::string name = StripInternalNamePrefix(variable->linkName).str();
		if (name.empty())
		{
			name = variable->linkName;
		}
		// Only variables whose type is decorated as a block carry their SPIR-V id; for others the
		// field is 0.
		uint32_t id = variable->PointeeType()->decorations.Find(BILDecorationBlock) ? variable->resultId : 0;
		llvm::MDNode *info = BuildVariableInfo(variable);
		// Named metadata is found by name or created, so variables that end up with the same name
		// would add their entries to one node, while variablesByName keeps only the last.
		llvmModule->getOrInsertNamedMetadata(name)->addOperand(llvm::MDNode::get(*context, {str(0), str(id), info}));
		variablesByName[name] = variable;
	}
}

// Returns true or throws; there is no false result, so a caller has to be ready for the exception.
// The output counts as finished only after the verifier has passed it.
bool BILToLLVMTranslator::TranslateModule()
{
	try
	{
		TranslateModuleSteps();
		/* Malformed SPIR-V that the checks on the way let through (a value
		 * used where its definition does not dominate, say) must not reach
		 * the passes as broken IR. */
		std::string problems;
		llvm::raw_string_ostream stream(problems);
		// verifyModule returns true when the module is broken, not when it is valid.
		if (llvm::verifyModule(*llvmModule, &stream))
		{
			// The verifier can report at great length, so only the first 200 characters go into
			// the message.
			std::string text = "the translated module is invalid: " + stream.str().substr(0, 200);
			BILAbort(text.c_str());
		}
	}
	catch (...)
	{
		/* A rejected translation still resolves what the debug builder
		 * left open, so that none of it outlives the module. */
		if (debugInfo != nullptr)
		{
			debugInfo->Finalize();
			debugInfo.reset();
			scopeStack.clear();
		}
		throw;
	}
	return true;
}

// Runs the translation in the order its data requires. A failure in any step leaves by exception,
// and TranslateModule then closes the debug builder.
void BILToLLVMTranslator::TranslateModuleSteps()
{
	SetUpModule();
	CreateAttributeSets();
	// Comes before anything is stored in valueMap, because it also lays out the index of that
	// table.
	NameNodes();
	/* Before any body: the loads and stores read the scopes as they are
	 * built. */
	aliasScopes.Analyse(module, *context);

	std::vector<BILConstant *> constants(module->constants.begin(), module->constants.end());
	// Sorted so that the constants are translated in the same order each time; a constituent met
	// early is translated by recursion and then found in valueMap.
	BILSortBySerial(constants);
	for (BILConstant *constant : constants)
	{
		if (constant->kind == BILKindSpecConstantOp)
		{
			/* Folded by the constant passes; one that remains is only an
			 * error where an instruction uses it. */
			continue;
		}
		TranslateConstant(constant);
	}
	CreateGlobals();

	std::vector<BILFunction *> functions(module->functions.begin(), module->functions.end());
	BILSortBySerial(functions);
	// Emptied once for the whole module; the functions then add their blocks to one shared map.
	loopOfBlock.clear();
	for (BILFunction *function : functions)
	{
		// A function that is only declared has no entry block from which to start.
		if (!function->blocks.empty())
		{
			std::vector<BILBlock *> stack{function->blocks[0]};
			MapBlocksToLoops(stack, nullptr, loopOfBlock);
		}
	}
	// Placed before the bodies, so a module that is refused costs no translation of its functions.
	RefuseDeepCallChains(functions);
	for (BILFunction *function : functions)
	{
		// Only entry points and exported functions start a translation; a function that is neither
		// is translated only if it is called from one of them, directly or through others.
		if (function->kind == BILKindEntryPoint || function->IsExported())
		{
			TranslateCalledFunctions(function);
		}
	}
	// Needs the bodies of all functions, as pendingPhis is gathered across the module and not per
	// function.
	CompletePhis();
	WriteModuleMetadata();
	// Closed before TranslateModule runs the verifier, so the check sees finished debug metadata.
	// Clearing debugInfo also keeps the handler there from finalising it a second time.
	if (debugInfo != nullptr)
	{
		debugInfo->Finalize();
		debugInfo.reset();
		scopeStack.clear();
	}
}
