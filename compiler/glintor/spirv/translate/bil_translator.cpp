/*
 * The translator's framework: the opcode table, the translation of one
 * function block by block, the recording of results, and the float
 * controls every floating-point instruction receives.
 */
#include "spirv/translate/bil_translator.h"

#include <algorithm>
#include <unordered_map>

#include <llvm/IR/DIBuilder.h>
#include <llvm/IR/Module.h>

#include "passes/ir_patterns.h"
#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_debug.h"
#include "target/medium_precision.h"

namespace
{

// Pairs one opcode with the member function that translates it; a row is plain data until
// s_handlers indexes it.
struct HandlerRow
{
	uint32_t opcode;
	BILToLLVMTranslator::Handler handler;
};

// Each BIL_HANDLER(N, H) line of the .def file becomes the row {BILOpN, TranslateH}. Several
// opcodes may name the same handler, and naming a handler the class does not declare stops the
// build.
const HandlerRow s_handlerTable[] = {
#define BIL_HANDLER(name, handler) {BILOp##name, &BILToLLVMTranslator::Translate##handler},
#include "spirv/translate/bil_handlers.def"
#undef BIL_HANDLER
};

/* Built once, when the library is loaded; only read afterwards. */
const std::unordered_map<uint32_t, BILToLLVMTranslator::Handler> s_handlers = []()
{
	std::unordered_map<uint32_t, BILToLLVMTranslator::Handler> map;
	for (const HandlerRow &row : s_handlerTable)
	{
		// emplace keeps the entry already there, so if an opcode is listed twice the first row
		// wins and the later one is dropped silently.
		map.emplace(row.opcode, row.handler);
	}
	return map;
}();

// The switch is generated from the opcode list, so a number listed twice fails to compile. Returns
// null for an opcode outside the list; callers must test for it.
const char *OpcodeName(uint32_t opcode)
{
	switch (opcode)
	{
#define BIL_OPCODE(number, name, hasType, hasResult, shape, decoded) \
	case number:                                                     \
		return "Op" #name;
#include "spirv/bil_opcodes.def"
#undef BIL_OPCODE
	default:
		return nullptr;
	}
}

// Gives error messages a text in every case: an opcode missing from the list, say 70000, reads
// "opcode 70000".
std::string DescribeOpcode(uint32_t opcode)
{
	const char *name = OpcodeName(opcode);
	return name != nullptr ? std::string(name) : "opcode " + std::to_string(opcode);
}

// Picks the instructions that ApplyFloatControls may touch. Arithmetic and FCmp qualify by opcode
// alone, which matters for FCmp because its result is a boolean. Phis, calls and selects qualify
// only if they yield floats.
bool IsFloatMathOperator(const llvm::Instruction *instruction)
{
	switch (instruction->getOpcode())
	{
	case llvm::Instruction::FNeg:
	case llvm::Instruction::FAdd:
	case llvm::Instruction::FSub:
	case llvm::Instruction::FMul:
	case llvm::Instruction::FDiv:
	case llvm::Instruction::FRem:
	case llvm::Instruction::FCmp:
		return true;
	case llvm::Instruction::PHI:
	case llvm::Instruction::Call:
	case llvm::Instruction::Select:
	{
		llvm::Type *type = instruction->getType();
		// Peels nested arrays down to their element, so [4 x [2 x float]] counts as float. A
		// struct result is not looked into and counts as not float.
		while (type->isArrayTy())
		{
			type = type->getArrayElementType();
		}
		return type->isFPOrFPVectorTy();
	}
	default:
		return false;
	}
}

} // namespace

std::string BILOpcodeDescription(uint32_t opcode)
{
	return DescribeOpcode(opcode);
}

// The builder calls this for each instruction it inserts, so handlers get the current float state
// without asking for it. The base class goes first, to place and name the instruction.
void BILInstructionInserter::InsertHelper(llvm::Instruction *instruction, const llvm::Twine &name,
                                          llvm::BasicBlock *block, llvm::BasicBlock::iterator position) const
{
	llvm::IRBuilderDefaultInserter::InsertHelper(instruction, name, block, position);
	if (IsFloatOperation(*instruction))
	{
		ApplyFPMathAndPrecision(state, instruction);
	}
	if (llvm::isa<llvm::PHINode>(instruction) && instruction->getType()->isFPOrFPVectorTy())
	{
		// Must follow the state applied above, which can carry the no-NaNs default of shaders.
		// With that flag on a phi, a NaN arriving along any edge would turn the result into
		// poison.
		instruction->setHasNoNaNs(false);
	}
}

BILToLLVMTranslator::BILToLLVMTranslator(BILModule *module, llvm::LLVMContext *context)
	: module(module), context(context), client(module->client), builder(*context), mdBuilder(*context)
{
	/* Kernels contract only; shaders may also reassociate, assume no NaNs
	 * and use reciprocals. */
	llvm::FastMathFlags defaults;
	defaults.setAllowContract(true);
	if (module->ExecutionModel() != BILModelKernel)
	{
		defaults.setAllowReassoc(true);
		defaults.setNoNaNs(true);
		defaults.setAllowReciprocal(true);
	}
	builder.setFastMathFlags(defaults);
	// The inserter holds its own copy of the flags and InsertHelper applies that copy, so it has
	// to agree with the builder's. The builder only hands out a const reference to its inserter,
	// hence the cast.
	const_cast<BILInstructionInserter &>(builder.getInserter()).state.fastMath = defaults;
}

BILToLLVMTranslator::~BILToLLVMTranslator() = default;

// Returns null for an opcode without a row; TranslateBody turns that into an abort that names the
// opcode.
BILToLLVMTranslator::Handler BILToLLVMTranslator::FindHandler(uint32_t opcode)
{
	auto found = s_handlers.find(opcode);
	return found != s_handlers.end() ? found->second : nullptr;
}

// For instructions that emit no code. If such an instruction has a typed result, null is recorded
// for it, and ValueOf later rejects any use of that id.
llvm::Value *BILToLLVMTranslator::TranslateNothing(BILInstruction &)
{
	return nullptr;
}

llvm::Value *BILToLLVMTranslator::TranslatePending(BILInstruction &instruction)
{
	std::string text = DescribeOpcode(instruction.opcode) + " is not translated yet";
	BILAbort(text.c_str());
}

// A missing entry and a null entry are treated alike: both abort with the id and name. A caller
// therefore never receives null, but must ask only after the defining instruction has been
// translated.
llvm::Value *BILToLLVMTranslator::ValueOf(const BILNode *node)
{
	auto found = node != nullptr ? valueMap.find(node) : valueMap.end();
	if (found == valueMap.end() || found->second == nullptr)
	{
		std::string text =
			"id " +
			(node != nullptr ? std::to_string(node->resultId) + " (" + node->name + ")" : std::string("<none>")) +
			" has no translated value";
		BILAbort(text.c_str());
	}
	return found->second;
}

llvm::Value *BILToLLVMTranslator::OperandValue(BILInstruction &instruction, uint32_t operand)
{
	if (operand >= instruction.operandCount)
	{
		std::string text = DescribeOpcode(instruction.opcode) + " lacks operand " + std::to_string(operand);
		BILAbort(text.c_str());
	}
	BILNode *node = instruction.OperandNode(operand);
	// Constants are translated on first use rather than in advance. The range test relies on all
	// constant kinds lying together between the first and last markers, so a new constant kind has
	// to be added inside them.
	if (node != nullptr && valueMap.find(node) == valueMap.end() && node->kind >= BILKindFirstConstant &&
	    node->kind <= BILKindLastConstant)
	{
		return TranslateConstant(node);
	}
	return ValueOf(node);
}

// Lets a handler use the vector type without a check of its own: any other type, scalable vectors
// included, aborts with the opcode's name.
llvm::FixedVectorType *BILToLLVMTranslator::OperandVectorType(const BILInstruction &instruction,
                                                              const llvm::Value *value)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
	if (vector == nullptr)
	{
		std::string text = DescribeOpcode(instruction.opcode) + " of a value that is not a vector";
		BILAbort(text.c_str());
	}
	return vector;
}

llvm::PointerType *BILToLLVMTranslator::OperandPointerType(const BILInstruction &instruction, const llvm::Value *value)
{
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(value->getType());
	if (pointer == nullptr)
	{
		std::string text = DescribeOpcode(instruction.opcode) + " of a value that is not a pointer";
		BILAbort(text.c_str());
	}
	return pointer;
}

// Declares the function on first request, so a call may come before its callee's definition and a
// recursive call finds the existing declaration. Declaring also queues the body in pendingBodies.
llvm::Function *BILToLLVMTranslator::GetFunction(BILFunction *function)
{
	auto found = valueMap.find(function);
	if (found != valueMap.end() && found->second != nullptr)
	{
		return llvm::cast<llvm::Function>(found->second);
	}
	return DeclareFunction(function);
}

// Translates the root and everything reachable from it through calls. If the root was declared and
// its body taken off the queue earlier, nothing is pending and the call has no effect.
void BILToLLVMTranslator::TranslateCalledFunctions(BILFunction *root)
{
	/* A call only declares its callee; the bodies are translated from this
	 * work list instead of inside the caller's, so that a chain of calls as
	 * long as the application likes costs no stack. The callees a body
	 * declares are pushed in reverse, so the bodies are begun in the order
	 * the translation of each callee at its first call would begin them. */
	GetFunction(root);
	std::vector<BILFunction *> work;
	// Leaves pendingBodies empty, so that after each body it holds just the callees which that
	// body declared.
	work.swap(pendingBodies);
	std::reverse(work.begin(), work.end());
	while (!work.empty())
	{
		BILFunction *function = work.back();
		work.pop_back();
		// The entry is there because DeclareFunction records the function before queueing it.
		TranslateBody(function, llvm::cast<llvm::Function>(valueMap[function]));
		// The back of the list is taken next. If the root calls A then B, and A calls C, the list
		// goes from [B, A] to [B, C] to [B], and the bodies run in the order root, A, C, B.
		work.insert(work.end(), pendingBodies.rbegin(), pendingBodies.rend());
		pendingBodies.clear();
	}
}

// The kind is the only evidence of the node's real class, so it has to be tested before the
// static_cast.
BILBlock *BILAsBlock(BILNode *node)
{
	if (node == nullptr || node->kind != BILKindBlock)
	{
		BILAbort("a branch names something that is not a block");
	}
	return static_cast<BILBlock *>(node);
}

llvm::BasicBlock *BILToLLVMTranslator::GetBlock(BILBlock *block)
{
	if (block == nullptr)
	{
		BILAbort("a branch names something that is not a block");
	}
	auto found = valueMap.find(block);
	if (found != valueMap.end())
	{
		return llvm::cast<llvm::BasicBlock>(found->second);
	}
	if (block->function == nullptr)
	{
		BILAbort("a block outside every function");
	}
	llvm::Function *function = GetFunction(block->function);
	// GetFunction may have just declared the function, which creates all its blocks, this one
	// included. Without a second lookup a duplicate would be created and left empty. The earlier
	// iterator is also stale once the map has grown.
	found = valueMap.find(block);
	if (found != valueMap.end())
	{
		return llvm::cast<llvm::BasicBlock>(found->second);
	}
	llvm::BasicBlock *created = llvm::BasicBlock::Create(*context, block->linkName, function);
	valueMap[block] = created;
	return created;
}

llvm::BasicBlock *BILToLLVMTranslator::GetBranchTarget(BILInstruction &instruction, uint32_t operand)
{
	if (operand >= instruction.operandCount)
	{
		BILAbort("a branch without its target");
	}
	BILBlock *label = BILAsBlock(instruction.OperandNode(operand));
	// LLVM does not allow an entry block to have predecessors, so a branch back to the first block
	// is refused here instead of producing an invalid function.
	if (label->function != nullptr && !label->function->blocks.empty() && label->function->blocks[0] == label)
	{
		BILAbort("a branch to its function's first block");
	}
	auto found = valueMap.find(label);
	if (found != valueMap.end())
	{
		// Declaring a function creates all its listed blocks, so forward branches land here as
		// well as backward ones. The flag tells the later pipeline that the module has branches.
		flags |= BILPipelineBranches;
		return llvm::cast<llvm::BasicBlock>(found->second);
	}
	return GetBlock(label);
}

BILVariable *BILToLLVMTranslator::FindBuiltInVariable(int32_t builtIn) const
{
	return module->FindBuiltInVariable(builtIn);
}

// Gathers every value of the FuncParamAttr decoration and adds them in one go. One value that
// cannot be mapped aborts the translation, rather than being dropped. The pointee may be null, as
// it is for return values.
static void AddFuncParamAttributes(const BILDecorationMap &decorations, llvm::AttrBuilder &attributes,
                                   llvm::Type *pointee)
{
	auto entry = decorations.entries.find(BILDecorationFuncParamAttr);
	if (entry == decorations.entries.end())
	{
		return;
	}
	std::vector<uint32_t> values;
	for (const BILOperand &operand : entry->second)
	{
		values.push_back(operand.Word());
	}
	std::vector<uint32_t> unhandled;
	AddSPIRVParameterAttributes(attributes, values, pointee, &unhandled);
	if (!unhandled.empty())
	{
		std::string text = "FuncParamAttr " + std::to_string(unhandled.front()) + " is outside what is handled";
		BILAbort(text.c_str());
	}
}

// Creates the function with its attributes, parameters and empty blocks, and queues the body
// without translating it. Anything that refers to the function or its blocks can therefore be
// translated before its body is.
llvm::Function *BILToLLVMTranslator::DeclareFunction(BILFunction *function)
{
	bool isEntryPoint = function->kind == BILKindEntryPoint;
	size_t blockCount = function->blocks.size();
	if (!isEntryPoint && blockCount > 0)
	{
		flags |= BILPipelineCalls | BILPipelineInlining;
	}

	llvm::FunctionType *type = llvm::dyn_cast<llvm::FunctionType>(GetLLVMType(function->functionType));
	if (type == nullptr)
	{
		BILAbort("a function whose type is not a function type");
	}
	llvm::GlobalValue::LinkageTypes linkage = llvm::GlobalValue::ExternalLinkage;
	// Only a helper with a body that is not exported becomes private. A function without blocks
	// must stay external, since LLVM rejects a private declaration.
	if (!isEntryPoint && blockCount > 0 && !function->IsExported())
	{
		linkage = llvm::GlobalValue::PrivateLinkage;
	}
	llvm::Function *created = llvm::Function::Create(type, linkage, function->linkName, llvmModule.get());
	if (isEntryPoint && module->ExecutionModel() == BILModelKernel)
	{
		created->setCallingConv(llvm::CallingConv::SPIR_KERNEL);
	}
	// LLVM makes a taken name unique by adding a suffix, so a differing name means a clash. With a
	// global "foo" in the way, it becomes "foo.global" first and only then can the function take
	// "foo".
	if (created->getName() != function->linkName && !function->linkName.empty())
	{
		/* A global holding the name yields it: a kernel keeps its exact
		 * name, since the API driver looks the kernel up by it. */
		if (llvm::GlobalValue *holder = llvmModule->getNamedValue(function->linkName))
		{
			holder->setName(function->linkName + ".global");
			created->setName(function->linkName);
		}
	}

	created->addFnAttr(llvm::Attribute::NoUnwind);
	// The first test wins if both bits are set: DontInline over Inline here, and below the weaker
	// promise of Pure over Const.
	if (function->control & BILFunctionDontInline)
	{
		created->addFnAttr(llvm::Attribute::NoInline);
	}
	else if (function->control & BILFunctionInline)
	{
		created->addFnAttr(llvm::Attribute::AlwaysInline);
	}
	if (function->control & BILFunctionPure)
	{
		created->addFnAttr(llvm::Attribute::ReadOnly);
	}
	else if (function->control & BILFunctionConst)
	{
		created->addFnAttr(llvm::Attribute::ReadNone);
	}
	{
		// FuncParamAttr on the function itself describes its return value.
		llvm::AttrBuilder returnAttributes(*context);
		AddFuncParamAttributes(function->decorations, returnAttributes, nullptr);
		created->addRetAttrs(returnAttributes);
	}
	// These are recognised by name alone. NoReturn lets LLVM treat whatever follows a call to them
	// as unreachable.
	if (function->name == "ZUL::TerminateRay" || function->name == "ZUL::TerminateRayTriangle" ||
	    function->name == "ZUL::IgnoreIntersection")
	{
		created->addFnAttr(llvm::Attribute::NoReturn);
	}
	// Has to come before the blocks are created: GetBlock asks GetFunction for the parent, and
	// without this entry that would declare the function again, without end.
	valueMap[function] = created;

	for (size_t i = 0; i < function->parameters.size() && i < created->arg_size(); i++)
	{
		BILParameter *parameter = function->parameters[i];
		BILType *parameterType = parameter->GetType();
		GetLLVMType(parameterType);
		llvm::Type *pointee = nullptr;
		if (parameterType->kind == BILKindPointerType)
		{
			BILType *target = static_cast<BILPointerType *>(parameterType)->Pointee();
			// The pointee's LLVM type is looked up only where it can be needed: for opaque objects
			// and for parameters with explicit attributes.
			if (target->IsOpaqueOrArrayOfOpaque() || parameter->decorations.Find(BILDecorationFuncParamAttr))
			{
				pointee = GetLLVMType(target);
			}
		}
		llvm::Argument *argument = created->getArg(static_cast<unsigned>(i));
		argument->setName(parameter->linkName);
		llvm::AttrBuilder attributes(*context);
		AddFuncParamAttributes(parameter->decorations, attributes,
		                       argument->getType()->isPointerTy() ? pointee : nullptr);
		uint32_t alignment = 0;
		// LLVM alignments must be powers of two, so 16 is passed on while 0 or 12 is ignored, as
		// is an alignment on anything but a pointer.
		if (parameter->GetAlignment(&alignment) && alignment != 0 && llvm::isPowerOf2_32(alignment) &&
		    argument->getType()->isPointerTy())
		{
			attributes.addAlignmentAttr(alignment);
		}
		argument->addAttrs(attributes);
		valueMap[parameter] = argument;
	}
	// Creating the blocks in list order fixes their layout, and makes the first one the LLVM entry
	// block.
	for (BILBlock *block : function->blocks)
	{
		GetBlock(block);
	}
	pendingBodies.push_back(function);
	return created;
}

// Fills in a function that DeclareFunction prepared. One without blocks passes through untouched,
// which is why such functions can be queued like the others.
void BILToLLVMTranslator::TranslateBody(BILFunction *function, llvm::Function *created)
{
	bool isEntryPoint = function->kind == BILKindEntryPoint;
	size_t blockCount = function->blocks.size();
	if (debugInfo != nullptr && blockCount > 0)
	{
		llvm::DISubprogram *subprogram = debugInfo->GetSubprogram(function);
		scopeStack.push_back(subprogram);
		debugInfo->DescribeParameters(function, subprogram);
	}

	for (size_t b = 0; b < blockCount; b++)
	{
		BILBlock *block = function->blocks[b];
		// Restores the builder's insertion point and debug location at the end of each block's
		// turn.
		llvm::IRBuilderBase::InsertPointGuard guard(builder);
		builder.SetInsertPoint(GetBlock(block));
		if (b == 0)
		{
			const llvm::DataLayout &layout = llvmModule->getDataLayout();
			// All slots are created before any initializer is stored, which keeps the allocas
			// together at the top of the entry block, where LLVM's promotion to registers looks
			// for them.
			for (BILVariable *variable : function->localVariables)
			{
				llvm::Type *allocated = GetLLVMType(variable->PointeeType());
				llvm::AllocaInst *slot =
					builder.CreateAlloca(allocated, layout.getAllocaAddrSpace(), nullptr, variable->linkName);
				slot->setAlignment(layout.getPrefTypeAlign(allocated));
				valueMap[variable] = slot;
			}
			for (BILVariable *variable : function->localVariables)
			{
				if (variable->initializer == nullptr)
				{
					continue;
				}
				// An initializer that already has a value is reused; otherwise it is taken to be a
				// constant and translated now.
				llvm::Value *initial = valueMap.count(variable->initializer) != 0
				                           ? ValueOf(variable->initializer)
				                           : TranslateConstant(variable->initializer);
				EmitStore(valueMap[variable], FromBool(initial), BILAccessRecord(), nullptr);
				uint32_t pointeeKind = variable->PointeeType()->kind;
				if (pointeeKind == BILKindArrayType || pointeeKind == BILKindStructType)
				{
					flags |= BILPipelineAggregateInit;
				}
			}
			if (isEntryPoint)
			{
				LowerBuiltInInputs(function);
				uint32_t next = module->NextPipelineStage(module->ExecutionModel());
				// When one of these stages follows, outputs this stage never touches are set to
				// zero on entry, so the next stage does not read undefined values.
				if (next == BILModelTessellationControl || next == BILModelGeometry)
				{
					for (BILVariable *variable : module->globalVariables)
					{
						bool accessed = variable->usageTree != nullptr && variable->usageTree->used;
						if (variable->storageClass == BILStorageOutput && !variable->excluded && !accessed &&
						    variable->NeedsOutputAllocation())
						{
							llvm::GlobalVariable *global = GetGlobalVariable(variable);
							EmitStore(global, llvm::Constant::getNullValue(global->getValueType()), BILAccessRecord(),
							          nullptr);
						}
					}
				}
			}
		}
		for (BILInstruction *instruction = block->firstInstruction; instruction != nullptr;
		     instruction = instruction->next)
		{
			if (debugInfo != nullptr && !scopeStack.empty())
			{
				builder.SetCurrentDebugLocation(
					llvm::DILocation::get(*context, instruction->instLine, instruction->instColumn, scopeStack.back()));
			}
			// Asks the builder for its block each time, because a handler may have split the block
			// and moved on to a new one.
			if (builder.GetInsertBlock()->getTerminator() != nullptr)
			{
				std::string text = "block " + block->name + " goes on after its terminator";
				BILAbort(text.c_str());
			}
			Handler handler = FindHandler(instruction->opcode);
			if (handler == nullptr)
			{
				std::string text = DescribeOpcode(instruction->opcode) + " cannot be translated";
				BILAbort(text.c_str());
			}
			llvm::Value *result = (this->*handler)(*instruction);
			if (instruction->resultType != nullptr && instruction->resultId != 0)
			{
				// A name set by the handler is kept. Constants are skipped because they are
				// shared, and naming a global would rename it; void values cannot have a name.
				if (result != nullptr && !result->hasName() && !result->getType()->isVoidTy() &&
				    !llvm::isa<llvm::Constant>(result))
				{
					result->setName(instruction->linkName);
				}
				// Null is recorded too, so that a later use of the id is reported by ValueOf.
				valueMap[instruction] = result;
			}
		}
		if (builder.GetInsertBlock()->getTerminator() == nullptr)
		{
			std::string text = "block " + block->name + " does not end in a terminator";
			BILAbort(text.c_str());
		}
		// Control may leave from a different LLVM block than the one it entered, if a handler
		// split it. A phi must name the actual predecessor, which is this block and not the result
		// of GetBlock.
		blockExitMap[block] = builder.GetInsertBlock();
	}

	if (isEntryPoint && blockCount > 0)
	{
		AddEpilog(function, created);
	}
	if (debugInfo != nullptr && blockCount > 0)
	{
		// The cast expects the subprogram back on top, so any scope pushed while translating the
		// body must have been popped by now.
		debugInfo->FinishSubprogram(llvm::cast<llvm::DISubprogram>(scopeStack.back()));
		scopeStack.pop_back();
	}
}

// Clears the flags that would let LLVM ignore NaNs, infinities and the sign of zero. Applies only
// with exactly one entry point and a matching width: a mode for 16 affects half and vectors of
// half, but not float.
void BILToLLVMTranslator::ApplySignedZeroInfNanPreserve(llvm::Type *type, llvm::FastMathFlags &fastMath)
{
	if (type == nullptr || module->entryPoints.size() != 1)
	{
		return;
	}
	llvm::Type *scalar = type->getScalarType();
	if (!scalar->isFloatingPointTy())
	{
		return;
	}
	const BILOperandList *mode = module->entryPoints[0]->FindExecutionMode(BILModeSignedZeroInfNanPreserve);
	if (mode == nullptr || mode->empty() || (*mode)[0].LiteralValue() != scalar->getPrimitiveSizeInBits())
	{
		return;
	}
	fastMath.setNoNaNs(false);
	fastMath.setNoInfs(false);
	fastMath.setNoSignedZeros(false);
	floatControlsApplied = true;
}

// Later steps override earlier ones: the instruction's present flags, then the preserve mode, then
// the fast-math decoration, then NoContraction. Changing the order changes which request wins.
void BILToLLVMTranslator::ApplyFloatControls(llvm::Value *value, const BILDecorationMap &decorations)
{
	llvm::Instruction *instruction = llvm::dyn_cast_or_null<llvm::Instruction>(value);
	if (instruction == nullptr || !IsFloatMathOperator(instruction) || !llvm::isa<llvm::FPMathOperator>(instruction))
	{
		return;
	}
	FPMathAndPrecision state = GetFPMathAndPrecision(instruction);
	ApplySignedZeroInfNanPreserve(instruction->getType(), state.fastMath);
	// A comparison yields a boolean, so the width that matters is found on its operand. An operand
	// that is not a float changes nothing.
	if (instruction->getNumOperands() > 0)
	{
		ApplySignedZeroInfNanPreserve(instruction->getOperand(0)->getType(), state.fastMath);
	}
	uint32_t mask = 0;
	if (decorations.FindLiteral(BILDecorationFPFastMathMode, &mask))
	{
		if (mask & BILFastMathNotNaN)
		{
			state.fastMath.setNoNaNs(true);
		}
		if (mask & BILFastMathNotInf)
		{
			state.fastMath.setNoInfs(true);
		}
		if (mask & BILFastMathNSZ)
		{
			state.fastMath.setNoSignedZeros(true);
		}
		if (mask & BILFastMathAllowRecip)
		{
			state.fastMath.setAllowReciprocal(true);
		}
		if (mask & BILFastMathFast)
		{
			state.fastMath.setFast(true);
		}
	}
	// Comes after the mask because setFast turns on every flag, including the two cleared here.
	if (decorations.Find(BILDecorationNoContraction))
	{
		state.fastMath.setAllowReassoc(false);
		state.fastMath.setAllowContract(false);
	}
	if (decorations.Find(BILDecorationRelaxedPrecision))
	{
		// Takes bits 8 to 15 of the setting; only the value 1 turns medium precision off. So
		// 0x0100 gives false, while 0 and 0x0200 give true.
		state.mediumPrecision = ((BILInitSetting() >> 8) & 0xFF) != 1;
	}
	// Divisions may use a reciprocal whatever was decided above, kernels included, although their
	// defaults lack the flag.
	if (instruction->getOpcode() == llvm::Instruction::FDiv)
	{
		state.fastMath.setAllowReciprocal(true);
	}
	ApplyFPMathAndPrecision(state, instruction);
}

/* ---- small LLVM helpers --------------------------------------------------- */

llvm::Type *LLVMFloatTypeOfWidth(llvm::LLVMContext &context, uint32_t width)
{
	// Only half, float and double are supported; any other width, such as 8, aborts.
	switch (width)
	{
	case 16:
		return llvm::Type::getHalfTy(context);
	case 32:
		return llvm::Type::getFloatTy(context);
	case 64:
		return llvm::Type::getDoubleTy(context);
	default:
	{
		std::string text = "a float of width " + std::to_string(width);
		BILAbort(text.c_str());
	}
	}
}

// Stores the number as text, so 12 becomes the string "12" and not an integer constant; readers
// have to parse it.
llvm::MDString *LLVMDecimalMDString(llvm::LLVMContext &context, uint32_t value)
{
	return llvm::MDString::get(context, std::to_string(value));
}

void AbortCallback()
{
	BILAbort("a callback that must never run was called");
}

bool StructNameStartsWith(llvm::Type *type, llvm::StringRef prefix)
{
	llvm::StructType *structType = llvm::dyn_cast_or_null<llvm::StructType>(type);
	if (structType == nullptr)
	{
		return false;
	}
	// A literal struct has no name to compare, so one level of wrapping is looked through: a
	// literal struct whose sole element is a named struct is judged by that element's name. Null
	// and non-struct types give false.
	if (structType->isLiteral())
	{
		if (structType->getNumElements() != 1)
		{
			return false;
		}
		structType = llvm::dyn_cast<llvm::StructType>(structType->getElementType(0));
		if (structType == nullptr || structType->isLiteral())
		{
			return false;
		}
	}
	return structType->getName().startswith(prefix);
}

// Stricter than StructNameStartsWith: the type itself must carry the name, and a literal struct
// wrapped around a sampled image gives false.
bool IsSampledImageStructType(llvm::Type *type)
{
	llvm::StructType *structType = llvm::dyn_cast_or_null<llvm::StructType>(type);
	return structType != nullptr && structType->hasName() && structType->getName().startswith("sampledImage_");
}
