/*
 * RecompilePass. At dispatch time the API driver knows what the build did
 * not: the work-group and global sizes, the argument values, the sizes of
 * local buffers and images. The pass writes that knowledge into the IR of
 * the one kernel being rebuilt (metadata the writer reads, constants in
 * place of queries and arguments, fixed-size globals in place of buffer
 * arguments), so that the pipeline that follows folds it in.
 */
#include "opencl/recompile_pass.h"

#include <cstring>
#include <vector>

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"

namespace
{

// RecompilePass::run finds the wanted kernel, demotes the others, attaches the dispatch sizes as
// metadata and pins the named globals; it then answers the dimension queries if asked and finally
// applies the argument settings. Each helper reads the one request and none changes it.
// ConstantFromBytes decodes raw argument bytes for by-value arguments and constant buffers. The
// kernel's signature stays as it is: only the uses of its arguments are replaced. A missing kernel
// or global leaves the module without any SPIR_KERNEL function.
const unsigned LOCAL_ADDRESS_SPACE = 3;
const unsigned CONSTANT_ADDRESS_SPACE = 2;
const unsigned FIXED_BUFFER_ALIGNMENT = 16;

const llvm::fltSemantics *FloatSemantics(llvm::Type *type)
{
	return type->isFloatingPointTy() ? &type->getFltSemantics() : nullptr;
}

// A kernel is recognised by its calling convention alone, so switching to C makes it an ordinary
// function whose body stays. With a null keep no function is spared, which run relies on when it
// gives up.
void DropKernels(llvm::Module &module, const llvm::Function *keep)
{
	for (llvm::Function &function : module)
	{
		if (&function != keep && function.getCallingConv() == llvm::CallingConv::SPIR_KERNEL)
		{
			function.setCallingConv(llvm::CallingConv::C);
		}
	}
}

// Each value is stored as a 32-bit word, so it must fit in 32 bits; higher bits are cut off.
llvm::MDNode *ThreeWords(llvm::LLVMContext &context, const uint64_t values[3])
{
	llvm::Type *word = llvm::Type::getInt32Ty(context);
	llvm::Metadata *operands[3];
	for (unsigned i = 0; i < 3; ++i)
	{
		operands[i] = llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(word, static_cast<uint32_t>(values[i])));
	}
	return llvm::MDTuple::get(context, operands);
}

// The local size is recorded on each rebuild, the global figures only when dimensionQueries and
// globalSizes are both nonzero.
void AttachSizes(llvm::Function &kernel, const OCLRecompileRequest &request)
{
	llvm::LLVMContext &context = kernel.getContext();
	kernel.setMetadata("reqd_work_group_size", ThreeWords(context, request.localSize));
	if (request.dimensionQueries == 0 || request.globalSizes == 0)
	{
		return;
	}
	uint64_t groups[3];
	uint64_t offsets[3] = {0, 0, 0};
	for (unsigned i = 0; i < 3; ++i)
	{
		const uint64_t local = request.localSize[i];
		const uint64_t global = request.globalSize[i];
		// A partly filled last group counts as a group: global 100 with local 16 gives 6, plus 1
		// for the remainder of 4, so 7. Adding after the division avoids the overflow that
		// rounding global up first could cause. A local size of 0 cannot divide; it counts as one
		// group, or none when global is 0 too.
		groups[i] = local != 0 ? global / local + (global % local != 0 ? 1 : 0) : (global != 0 ? 1 : 0);
		offsets[i] = request.globalOffset != nullptr ? request.globalOffset[i] : 0;
	}
	kernel.setMetadata("reqd_global_work_group_size", ThreeWords(context, request.globalSize));
	kernel.setMetadata("reqd_global_num_groups", ThreeWords(context, groups));
	kernel.setMetadata("reqd_global_work_group_offset", ThreeWords(context, offsets));
}

/* False when a named global is missing: the recompilation keeps no kernel. */
bool KeepGlobals(llvm::Module &module, const OCLRecompileRequest &request)
{
	for (uint32_t i = 0; i < request.globalCount; ++i)
	{
		const char *name = request.globals != nullptr ? request.globals[i].name : nullptr;
		// The true argument lets the lookup find globals with internal linkage as well.
		llvm::GlobalVariable *global = name != nullptr ? module.getGlobalVariable(name, true) : nullptr;
		if (global == nullptr)
		{
			return false;
		}
		// Unlike an internal global, a weak one is not discarded when nothing in the module uses
		// it.
		global->setLinkage(llvm::GlobalValue::WeakAnyLinkage);
		if (!global->hasDefaultVisibility())
		{
			global->setDSOLocal(true);
		}
	}
	return true;
}

/* The declared query gets a body choosing x, y or z by its index. */
void DefineDimensionQuery(llvm::Function &query, const uint64_t values[3])
{
	// A declaration without exactly one integer index and an integer result gets no body, so its
	// calls stay ordinary calls.
	auto *result = llvm::dyn_cast<llvm::IntegerType>(query.getReturnType());
	if (result == nullptr || query.arg_size() != 1 || !query.getArg(0)->getType()->isIntegerTy())
	{
		return;
	}
	llvm::LLVMContext &context = query.getContext();
	llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", &query));
	llvm::Value *index = query.getArg(0);
	llvm::Type *indexType = index->getType();
	llvm::Value *isX = builder.CreateICmpEQ(index, llvm::ConstantInt::get(indexType, 0));
	llvm::Value *isY = builder.CreateICmpEQ(index, llvm::ConstantInt::get(indexType, 1));
	// Two selects make the choice without branches: with values 64, 32 and 1, index 1 fails isX
	// and isY picks 32.
	llvm::Value *yOrZ =
		builder.CreateSelect(isY, llvm::ConstantInt::get(result, values[1]), llvm::ConstantInt::get(result, values[2]));
	builder.CreateRet(builder.CreateSelect(isX, llvm::ConstantInt::get(result, values[0]), yOrZ));
	// Inlining brings the caller's index to the selects; when that index is a constant, they fold
	// to a single number.
	query.addFnAttr(llvm::Attribute::AlwaysInline);
}

void ReplaceDimensionQueries(llvm::Module &module, const OCLRecompileRequest &request)
{
	const uint64_t noOffsets[3] = {0, 0, 0};
	ValueReplacementList replacements;
	for (llvm::Function &function : module)
	{
		// A function that has a body is passed over, because DefineDimensionQuery creates the
		// entry block of a function that has none.
		if (!function.isDeclaration())
		{
			continue;
		}
		const llvm::StringRef base = GetDemangledBaseName(function.getName(), false);
		if (base == "get_global_size")
		{
			DefineDimensionQuery(function, request.globalSize);
		}
		else if (base == "get_global_offset")
		{
			// A null offset pointer means zero offsets, as it does in AttachSizes.
			DefineDimensionQuery(function, request.globalOffset != nullptr ? request.globalOffset : noOffsets);
		}
		else if (base == "get_work_dim")
		{
			// This query takes no index, so each direct call is replaced by the constant itself.
			// The called-operand test skips calls that merely receive the function as an argument.
			// Replacements wait in the list so that the user list does not change while it is
			// walked.
			for (llvm::User *user : function.users())
			{
				auto *call = llvm::dyn_cast<llvm::CallInst>(user);
				if (call != nullptr && call->getCalledOperand() == &function && call->getType()->isIntegerTy())
				{
					replacements.Add(call, llvm::ConstantInt::get(call->getType(), request.workDim));
				}
			}
		}
	}
	ApplyValueReplacements(replacements);
}

// Only calls that take this argument directly are considered, so size queries on other images keep
// their calls.
void ReplaceImageSizeQueries(llvm::Argument &argument, const OCLKernelArgSetting &setting)
{
	ValueReplacementList replacements;
	for (llvm::User *user : argument.users())
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(user);
		llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
		// An indirect call has no callee name to compare, and a vector result cannot be replaced
		// by one integer.
		if (callee == nullptr || !call->getType()->isIntegerTy())
		{
			continue;
		}
		const llvm::StringRef base = GetDemangledBaseName(callee->getName(), false);
		if (base == "get_image_width")
		{
			replacements.Add(call, llvm::ConstantInt::get(call->getType(), setting.width));
		}
		else if (base == "get_image_height")
		{
			replacements.Add(call, llvm::ConstantInt::get(call->getType(), setting.height));
		}
	}
	ApplyValueReplacements(replacements);
}

/* Byte size of one pointee element; a three-element vector counts four. */
uint64_t ElementBytes(const llvm::DataLayout &layout, llvm::Type *pointee)
{
	// An unsized pointee, such as an opaque structure, yields 0. The caller then leaves the
	// argument alone, which also keeps a zero divisor out of its element count.
	if (!pointee->isSized())
	{
		return 0;
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(pointee))
	{
		if (vector->getNumElements() == 3)
		{
			// A vector of three floats gives 4 * 4 = 16 bytes, the size OpenCL C gives its
			// three-component vectors.
			return layout.getTypeAllocSize(vector->getElementType()).getFixedSize() * 4;
		}
	}
	return layout.getTypeAllocSize(pointee).getFixedSize();
}

/* A buffer argument of known size becomes a global array of that size. */
void ReplaceBufferArgument(llvm::Module &module, llvm::Argument &argument, const OCLKernelArgSetting &setting,
                           bool constantContents)
{
	// The element type is taken from the pointer type, and an opaque pointer has none to give.
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(argument.getType());
	if (pointer == nullptr || pointer->isOpaque())
	{
		return;
	}
	llvm::Type *pointee = pointer->getNonOpaquePointerElementType();
	const uint64_t element = ElementBytes(module.getDataLayout(), pointee);
	if (element == 0)
	{
		return;
	}
	// A 64-byte buffer of float becomes an array of 64 / 4 = 16 elements.
	auto *arrayType = llvm::ArrayType::get(pointee, setting.size / element);
	// Local memory starts without defined contents, so undef serves unless there are constant
	// bytes to decode.
	llvm::Constant *initialiser = llvm::UndefValue::get(arrayType);
	unsigned space = LOCAL_ADDRESS_SPACE;
	if (constantContents)
	{
		ByteCursor cursor = {static_cast<const uint8_t *>(setting.value), 0,
		                     setting.value != nullptr ? setting.size : 0};
		initialiser = ConstantFromBytes(arrayType, cursor);
		// Decoding fails on an unsupported element type or too few bytes. The global does not
		// exist yet at this point, so the argument keeps its uses.
		if (initialiser == nullptr)
		{
			return;
		}
		space = CONSTANT_ADDRESS_SPACE;
	}
	auto *global = new llvm::GlobalVariable(module, arrayType, false, llvm::GlobalValue::InternalLinkage, initialiser,
	                                        argument.getName(), nullptr, llvm::GlobalValue::NotThreadLocal, space);
	global->setAlignment(llvm::Align(FIXED_BUFFER_ALIGNMENT));
	// The global points to an array in the chosen address space, while the uses expect the
	// argument's own type; the constant cast bridges both differences.
	argument.replaceAllUsesWith(llvm::ConstantExpr::getPointerBitCastOrAddrSpaceCast(global, argument.getType()));
}

void ApplyArgumentSettings(llvm::Module &module, llvm::Function &kernel, const OCLKernelArgSetting *settings)
{
	if (settings == nullptr)
	{
		return;
	}
	for (llvm::Argument &argument : kernel.args())
	{
		// Settings are looked up by argument number, so the array needs an entry for each kernel
		// argument, even one about which nothing is known.
		const OCLKernelArgSetting &setting = settings[argument.getArgNo()];
		if (setting.known == 0 || setting.apply == 0)
		{
			continue;
		}
		switch (setting.kind)
		{
		case OCL_ARG_SETTING_CONSTANT_VALUE:
		{
			// A null value is paired with size 0, so decoding returns null and the argument stays.
			ByteCursor cursor = {static_cast<const uint8_t *>(setting.value), 0,
			                     setting.value != nullptr ? setting.size : 0};
			if (llvm::Constant *value = ConstantFromBytes(argument.getType(), cursor))
			{
				argument.replaceAllUsesWith(value);
			}
			break;
		}
		case OCL_ARG_SETTING_NOALIAS_BUFFER:
			// LLVM accepts NoAlias on pointers only, and its optimiser acts on it as a promise.
			if (argument.getType()->isPointerTy())
			{
				argument.addAttr(llvm::Attribute::NoAlias);
			}
			break;
		case OCL_ARG_SETTING_SIZED_IMAGE:
			ReplaceImageSizeQueries(argument, setting);
			break;
		case OCL_ARG_SETTING_SIZED_LOCAL:
			ReplaceBufferArgument(module, argument, setting, false);
			break;
		case OCL_ARG_SETTING_CONSTANT_BUFFER:
			ReplaceBufferArgument(module, argument, setting, true);
			break;
		default:
			break;
		}
	}
}

} // namespace

// Arrays and vectors are built by recursion, each element advancing the one shared cursor. After a
// failure the cursor stays where decoding stopped, so a caller that gets null must not read on
// from it.
llvm::Constant *ConstantFromBytes(llvm::Type *type, ByteCursor &cursor)
{
	if (type->isIntegerTy() || type->isFloatingPointTy())
	{
		const unsigned bits = type->getPrimitiveSizeInBits().getFixedSize();
		if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
		{
			/* Wider formats are not something an argument carries. */
			return nullptr;
		}
		const size_t bytes = bits / 8;
		// The offset is compared first because the subtraction is unsigned: an offset past the end
		// would wrap it to a huge number.
		if (cursor.data == nullptr || cursor.offset > cursor.size || cursor.size - cursor.offset < bytes)
		{
			return nullptr;
		}
		uint64_t word = 0;
		for (size_t i = 0; i < bytes; ++i)
		{
			// Byte i lands at bit 8 * i whatever the host's byte order: 00 00 80 3F gives
			// 0x3F800000, which is 1.0 as a float and 1065353216 as an i32.
			word |= uint64_t(cursor.data[cursor.offset + i]) << (8 * i);
		}
		cursor.offset += bytes;
		const llvm::APInt value(bits, word);
		if (const llvm::fltSemantics *semantics = FloatSemantics(type))
		{
			// APFloat takes the word as a bit pattern, so no numeric conversion alters the value.
			return llvm::ConstantFP::get(type->getContext(), llvm::APFloat(*semantics, value));
		}
		return llvm::ConstantInt::get(type, value);
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		std::vector<llvm::Constant *> elements;
		for (uint64_t i = 0; i < array->getNumElements(); ++i)
		{
			llvm::Constant *element = ConstantFromBytes(array->getElementType(), cursor);
			if (element == nullptr)
			{
				return nullptr;
			}
			elements.push_back(element);
		}
		return llvm::ConstantArray::get(array, elements);
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		std::vector<llvm::Constant *> elements;
		for (unsigned i = 0; i < vector->getNumElements(); ++i)
		{
			llvm::Constant *element = ConstantFromBytes(vector->getElementType(), cursor);
			if (element == nullptr)
			{
				return nullptr;
			}
			elements.push_back(element);
		}
		return llvm::ConstantVector::get(elements);
	}
	return nullptr;
}

// The kernel has to be looked up before DropKernels runs, since only the function passed to it is
// spared. Each exit reports that no analysis is preserved, because even the early ones can follow
// changed calling conventions.
llvm::PreservedAnalyses RecompilePass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	llvm::Function *kernel = request.kernelName != nullptr ? module.getFunction(request.kernelName) : nullptr;
	DropKernels(module, kernel);
	if (kernel == nullptr)
	{
		return llvm::PreservedAnalyses::none();
	}
	AttachSizes(*kernel, request);
	if (!KeepGlobals(module, request))
	{
		// The null keep demotes the wanted kernel as well, so the failure shows as a module
		// without kernels.
		DropKernels(module, nullptr);
		return llvm::PreservedAnalyses::none();
	}
	if (request.dimensionQueries != 0)
	{
		ReplaceDimensionQueries(module, request);
	}
	ApplyArgumentSettings(module, *kernel, request.argSettings);
	return llvm::PreservedAnalyses::none();
}
