/*
 * SPIR input-module preparation. A module that arrives as bitcode or
 * SPIR-V was written by some other compiler for the SPIR conventions; this
 * refuses what the device cannot run and rewrites the rest into the form
 * our own OpenCL C compilations have, before the module is stamped and
 * linked. The steps run in a fixed order, each a no-op when it finds
 * nothing.
 */
#include "opencl/spir_preparation.h"

#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/ir_rewrite.h"

namespace
{

// PrepareSPIRModule edits a module in place through the steps of Prepare and hands back the reason
// when one refuses it. The target and version checks come before any change. Kernel information
// then moves onto the functions; printf arguments, frem and sampler initialisers are rewritten,
// types are checked, and strings and calling conventions come last. The steps share the module and
// a text stream for messages. The first refusal ends the work, so a refused module may be half
// rewritten and should not be used further.
const char *const SPIR_TRIPLE_32 = "spir-unknown-unknown";
const char *const SPIR_TRIPLE_64 = "spir64-unknown-unknown";
const char *const SAMPLER_INITIALISER_NAME = "__translate_sampler_initializer";
const unsigned CONSTANT_ADDRESS_SPACE = 2;
const unsigned LARGEST_SUPPORTED_BITS = 64;

/* The kernel information of old-style "opencl.kernels" nodes that becomes
 * function metadata, in this order. */
const char *const KERNEL_INFORMATION_NAMES[] = {
	"kernel_arg_addr_space", "kernel_arg_access_qual", "kernel_arg_type",      "kernel_arg_type_qual",
	"kernel_arg_name",       "vec_type_hint",          "work_group_size_hint", "reqd_work_group_size",
};

// The qlu triples pass at once. A SPIR module must carry the version metadata and also match the
// address width chosen by the request: with the 32-bit flag set, a spir64 module is refused.
bool TargetIsSupported(const llvm::Module &module, const OCLCompileRequest &request)
{
	const std::string &triple = module.getTargetTriple();
	if (triple == "qlu" || triple == "qlu64")
	{
		return true;
	}
	const bool target32Bit = (request.flags1 & OCL_FLAGS1_TARGET_32BIT) != 0;
	return module.getNamedMetadata("opencl.spir.version") != nullptr &&
	       triple == (target32Bit ? SPIR_TRIPLE_32 : SPIR_TRIPLE_64);
}

// Each node lists the function first and then entries that begin with their own name. Nodes
// without a function are skipped. The list is erased at the end, after which the calling
// convention and the function metadata carry what was taken from it.
void MoveKernelMetadata(llvm::Module &module)
{
	llvm::NamedMDNode *kernels = module.getNamedMetadata("opencl.kernels");
	if (kernels == nullptr)
	{
		return;
	}
	for (llvm::MDNode *node : kernels->operands())
	{
		if (node == nullptr || node->getNumOperands() == 0)
		{
			continue;
		}
		auto *kernel = llvm::mdconst::dyn_extract_or_null<llvm::Function>(node->getOperand(0));
		if (kernel == nullptr)
		{
			continue;
		}
		kernel->setCallingConv(llvm::CallingConv::SPIR_KERNEL);
		for (const char *name : KERNEL_INFORMATION_NAMES)
		{
			llvm::MDNode *entry = FindMetadataEntryByName(node, name);
			if (entry == nullptr)
			{
				continue;
			}
			// Operand 0 is the entry's name, which becomes the metadata kind and is dropped from
			// the values: an entry of reqd_work_group_size, 8, 8, 1 is attached under that kind as
			// 8, 8, 1.
			std::vector<llvm::Metadata *> values(entry->op_begin() + 1, entry->op_end());
			kernel->setMetadata(name, llvm::MDTuple::get(module.getContext(), values));
		}
	}
	module.eraseNamedMetadata(kernels);
}

/* A printf argument computed by a double-valued call is passed as the
 * call's own first operand: the device has no double to pass. */
void RewritePrintfArguments(llvm::Module &module)
{
	llvm::Function *printf = module.getFunction("printf");
	if (printf == nullptr)
	{
		return;
	}
	std::vector<llvm::CallInst *> replaced;
	for (llvm::User *user : printf->users())
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(user);
		// A call that only passes printf along as an argument is also among its users, but is not
		// a call of it.
		if (call == nullptr || call->getCalledOperand() != printf)
		{
			continue;
		}
		std::vector<llvm::Value *> arguments(call->arg_begin(), call->arg_end());
		bool changed = false;
		// Index 0 is the format string and stays as it is.
		for (size_t i = 1; i < arguments.size(); ++i)
		{
			auto *inner = llvm::dyn_cast<llvm::CallInst>(arguments[i]);
			// An inner call without operands has nothing to pass in its place, so that argument is
			// kept.
			if (inner != nullptr && inner->arg_size() != 0 && GetInnermostElementType(inner->getType())->isDoubleTy())
			{
				arguments[i] = inner->getArgOperand(0);
				changed = true;
			}
		}
		if (!changed)
		{
			continue;
		}
		// The new call goes directly before the old one, where the old arguments and the operands
		// of the inner calls are already defined.
		llvm::CallInst *newCall = llvm::CallInst::Create(printf->getFunctionType(), printf, arguments, "", call);
		newCall->takeName(call);
		call->replaceAllUsesWith(newCall);
		CopyInstructionMetadata(call, newCall);
		replaced.push_back(call);
	}
	// Erasing waits until the walk over printf's users has ended, because it removes entries from
	// that very list. The results were redirected earlier, so the old calls have no uses left.
	for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
	{
		(*it)->eraseFromParent();
	}
}

/* frem becomes a call of the frem built-in mangled for its own type. */
bool ReplaceFrem(llvm::Module &module, std::ostringstream &log)
{
	// The instructions are gathered first because the rewrite erases them and may add a
	// declaration to the module, both of which would disturb the walk.
	std::vector<llvm::BinaryOperator *> remainders;
	for (llvm::Function &function : module)
	{
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			if (instruction.getOpcode() == llvm::Instruction::FRem)
			{
				remainders.push_back(llvm::cast<llvm::BinaryOperator>(&instruction));
			}
		}
	}
	for (llvm::BinaryOperator *remainder : remainders)
	{
		llvm::Type *type = remainder->getType();
		const MangledParameter parameter = {type, false};
		const std::string name = MangleBuiltinName("frem", llvm::ArrayRef<MangledParameter>(parameter));
		auto *functionType = llvm::FunctionType::get(
			type, {remainder->getOperand(0)->getType(), remainder->getOperand(1)->getType()}, false);
		// An existing function of that name is reused only if its type matches exactly. LLVM keeps
		// a single object for each function type, so comparing pointers compares the types.
		llvm::Function *callee = module.getFunction(name);
		if (callee == nullptr)
		{
			callee = llvm::Function::Create(functionType, llvm::GlobalValue::ExternalLinkage, name, module);
		}
		else if (callee->getFunctionType() != functionType)
		{
			log << "Function '" << name << "' has a type that does not fit frem.\n";
			return false;
		}
		callee->addFnAttr(llvm::Attribute::NoUnwind);
		llvm::CallInst *call =
			llvm::CallInst::Create(callee, {remainder->getOperand(0), remainder->getOperand(1)}, "", remainder);
		// The result must be redirected before the erase, since LLVM does not allow an instruction
		// that still has uses to be deleted.
		remainder->replaceAllUsesWith(call);
		remainder->eraseFromParent();
	}
	return true;
}

/* A direct call that takes the sampler from the initialiser call takes the
 * integer sampler value instead, through the built-in of the same base
 * name declared for it. */
void RedirectSamplerUser(llvm::Module &module, llvm::CallInst *initialiser, llvm::CallInst *user)
{
	llvm::Function *callee = user->getCalledFunction();
	// An indirect call offers no name from which to derive the replacement. Its use of the
	// initialiser stays, which makes the caller refuse the module.
	if (callee == nullptr)
	{
		return;
	}
	llvm::Value *sampler = initialiser->getArgOperand(0);
	llvm::Type *samplerType = initialiser->getType();
	MangledBuiltinName name;
	ParseMangledName(name, callee);
	name.ParseParameters();
	llvm::FunctionType *oldType = callee->getFunctionType();
	std::vector<MangledParameter> parameters;
	bool any = false;
	for (unsigned i = 0; i < oldType->getNumParams(); ++i)
	{
		MangledParameter parameter = {oldType->getParamType(i), false};
		// LLVM integers carry no sign, so signedness is recovered from the mangled name, and only
		// where the parsed type agrees with the real one. Otherwise isSigned stays false.
		if (i < name.parameters.size() && name.parameters[i].type == parameter.type)
		{
			parameter.isSigned = name.parameters[i].isSigned;
		}
		// In a call taking an image, a sampler and coordinates, only the middle entry changes, to
		// the type of the initialiser's operand.
		if (parameter.type == samplerType)
		{
			parameter = {sampler->getType(), false};
			any = true;
		}
		parameters.push_back(parameter);
	}
	// No parameter has the sampler type when the sampler is passed as a variadic argument, or when
	// an earlier visit has already redirected this call.
	if (!any)
	{
		return;
	}
	// If parsing found no base name, the callee's whole name serves as the base.
	llvm::StringRef base = name.baseName.empty() ? callee->getName() : name.baseName;
	auto *newType = llvm::FunctionType::get(
		oldType->getReturnType(),
		[&]
		{
			std::vector<llvm::Type *> types;
			for (const MangledParameter &parameter : parameters)
			{
				types.push_back(parameter.type);
			}
			return types;
		}(),
		false);
	// The name is worked out before anything is declared, so that a function already holding it
	// with another type is noticed while the call is still untouched.
	const std::string mangled = MangleBuiltinName(base, parameters);
	llvm::Function *existing = module.getFunction(mangled);
	if (existing != nullptr && existing->getFunctionType() != newType)
	{
		/* Not a built-in this step can redirect: the initialiser's use
		 * stays, and the module is refused below. */
		return;
	}
	llvm::Function *target =
		GetOrDeclareBuiltinFunction(&module, base.data(), base.size(), parameters.data(), parameters.size(),
	                                oldType->getReturnType(), callee->getAttributes());
	// From here until the loop below has replaced the operands, the call does not match its
	// callee's signature.
	user->setCalledFunction(target);
	/* Every argument the initialiser fed takes the sampler value, so no use
	 * of the call is left behind. */
	for (unsigned i = 0; i < user->arg_size(); ++i)
	{
		if (user->getArgOperand(i) == initialiser && newType->getParamType(i) == sampler->getType())
		{
			user->setArgOperand(i, sampler);
		}
	}
}

bool ReplaceSamplerInitialisers(llvm::Module &module, std::ostringstream &log)
{
	llvm::Function *initialiserFunction = module.getFunction(SAMPLER_INITIALISER_NAME);
	// An initialiser that already returns an integer needs no redirection, so the step counts as
	// done.
	if (initialiserFunction == nullptr || initialiserFunction->getReturnType()->isIntegerTy())
	{
		return true;
	}
	std::vector<llvm::CallInst *> initialisers;
	for (llvm::User *user : initialiserFunction->users())
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(user);
		if (call != nullptr && call->getCalledOperand() == initialiserFunction && call->arg_size() != 0)
		{
			initialisers.push_back(call);
		}
	}
	bool kept = false;
	for (llvm::CallInst *initialiser : initialisers)
	{
		// The users are copied because redirecting a call takes it off the initialiser's list. A
		// call that passes the sampler twice is listed twice; its second visit finds no sampler
		// parameter and changes nothing.
		std::vector<llvm::CallInst *> users;
		for (llvm::User *user : initialiser->users())
		{
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(user))
			{
				users.push_back(call);
			}
		}
		for (llvm::CallInst *user : users)
		{
			RedirectSamplerUser(module, initialiser, user);
		}
		// A store, a phi or an indirect call keeps its use of the initialiser. One such leftover
		// is enough to refuse the module, but the remaining initialisers are still handled first.
		if (initialiser->use_empty())
		{
			initialiser->eraseFromParent();
		}
		else
		{
			kept = true;
		}
	}
	if (kept)
	{
		log << "A sampler initialiser has uses that cannot take the sampler value.\n";
	}
	return !kept;
}

// Pointers, arrays and vectors are peeled off until a scalar or structure is left, so the limit
// applies to each element: a vector of four i32 passes at 32 bits, while a pointer to an array of
// i128 ends at 128 bits and fails. Types outside the tested groups, such as void or an opaque
// pointer, pass.
bool IsTypeSupported(llvm::Type *type, std::set<llvm::Type *> &expanded)
{
	while (true)
	{
		if (type->isIntegerTy())
		{
			return type->getIntegerBitWidth() <= LARGEST_SUPPORTED_BITS;
		}
		if (type->isFloatingPointTy())
		{
			return type->getPrimitiveSizeInBits().getFixedSize() <= LARGEST_SUPPORTED_BITS;
		}
		if (type->isPointerTy() && !type->isOpaquePointerTy())
		{
			type = type->getPointerElementType();
			continue;
		}
		if (type->isArrayTy())
		{
			type = type->getArrayElementType();
			continue;
		}
		if (type->isVectorTy())
		{
			type = llvm::cast<llvm::VectorType>(type)->getElementType();
			continue;
		}
		if (auto *structure = llvm::dyn_cast<llvm::StructType>(type))
		{
			// Accepting a structure seen before ends the recursion for one that points to itself.
			// This cannot hide an unsupported member, because the first one found makes the whole
			// check return false.
			if (!expanded.insert(structure).second)
			{
				return true;
			}
			for (llvm::Type *member : structure->elements())
			{
				if (!IsTypeSupported(member, expanded))
				{
					return false;
				}
			}
			return true;
		}
		return true;
	}
}

// One set serves the whole function, so each structure is expanded only once. A declaration has no
// instructions and is judged by its arguments alone.
bool UsesOnlySupportedTypes(llvm::Function &function)
{
	std::set<llvm::Type *> expanded;
	for (llvm::Argument &argument : function.args())
	{
		if (!IsTypeSupported(argument.getType(), expanded))
		{
			return false;
		}
	}
	for (llvm::Instruction &instruction : llvm::instructions(function))
	{
		if (!instruction.getType()->isVoidTy() && !IsTypeSupported(instruction.getType(), expanded))
		{
			return false;
		}
	}
	return true;
}

bool CheckSupportedTypes(llvm::Module &module, std::ostringstream &log)
{
	bool supported = true;
	for (llvm::Function &function : module)
	{
		// The loop goes on after a failure so that the log names each offending function, not just
		// the first.
		if (!UsesOnlySupportedTypes(function))
		{
			log << "Function '" << function.getName().str() << "' uses unsupported types.\n";
			supported = false;
		}
	}
	return supported;
}

// A string here is a used i8 array in address space 0 whose initialiser spells out its elements.
// LLVM represents an all-zero array as ConstantAggregateZero, which does not qualify.
bool IsPrivateString(const llvm::GlobalVariable &global)
{
	if (global.use_empty() || global.getAddressSpace() != 0 || !global.hasInitializer())
	{
		return false;
	}
	auto *array = llvm::dyn_cast<llvm::ArrayType>(global.getValueType());
	return array != nullptr && array->getElementType()->isIntegerTy(8) &&
	       (llvm::isa<llvm::ConstantDataArray>(global.getInitializer()) ||
	        llvm::isa<llvm::ConstantArray>(global.getInitializer()));
}

/* Strings in private memory move to constant memory; the uses, typed for
 * the private space, reach the new global through an address-space cast. */
void MovePrivateStrings(llvm::Module &module)
{
	// The strings are collected first because each copy joins the global list that is being
	// walked.
	std::vector<llvm::GlobalVariable *> strings;
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (IsPrivateString(global))
		{
			strings.push_back(&global);
		}
	}
	for (llvm::GlobalVariable *global : strings)
	{
		std::vector<llvm::ConstantExpr *> casts;
		for (llvm::User *user : global->users())
		{
			auto *expression = llvm::dyn_cast<llvm::ConstantExpr>(user);
			if (expression != nullptr && expression->getOpcode() == llvm::Instruction::BitCast)
			{
				casts.push_back(expression);
			}
		}
		llvm::GlobalVariable *moved = nullptr;
		for (llvm::ConstantExpr *cast : casts)
		{
			// The copy is made at the first cast and shared by the others, so a string without a
			// bitcast gets no second global. The old global still holds its name, so LLVM makes
			// the copy's name unique.
			if (moved == nullptr)
			{
				moved = new llvm::GlobalVariable(
					module, global->getValueType(), true, llvm::GlobalValue::PrivateLinkage, global->getInitializer(),
					global->getName(), global, global->getThreadLocalMode(), CONSTANT_ADDRESS_SPACE, false);
			}
			// For the string "hi" the copy is an array of three i8 in space 2, while the cast's
			// users expect a pointer in space 0, so they receive an address-space cast of the
			// copy.
			llvm::Constant *replacement =
				moved->getType() == cast->getType()
					? static_cast<llvm::Constant *>(moved)
					: llvm::ConstantExpr::getPointerBitCastOrAddrSpaceCast(moved, cast->getType());
			cast->replaceAllUsesWith(replacement);
		}
	}
}

// A function and its direct calls must change together, since LLVM treats a call whose convention
// differs from its callee's as undefined behaviour. Kernels keep SPIR_KERNEL, which marks them as
// kernels.
void ConvertCallingConventions(llvm::Module &module)
{
	for (llvm::Function &function : module)
	{
		if (function.getCallingConv() == llvm::CallingConv::SPIR_FUNC)
		{
			function.setCallingConv(llvm::CallingConv::C);
			for (llvm::User *user : function.users())
			{
				auto *call = llvm::dyn_cast<llvm::CallBase>(user);
				if (call != nullptr && call->getCalledOperand() == &function)
				{
					call->setCallingConv(llvm::CallingConv::C);
				}
			}
		}
		function.addFnAttr(llvm::Attribute::NoUnwind);
		// All work-items of a group must meet at the same barrier. If an optimisation duplicated
		// the call, some could wait at one copy and some at the other.
		if (function.isDeclaration() && GetDemangledBaseName(function.getName(), false) == "barrier")
		{
			function.addFnAttr(llvm::Attribute::NoDuplicate);
		}
	}
}

bool Prepare(llvm::Module &module, const OCLCompileRequest &request, std::ostringstream &log)
{
	if (!TargetIsSupported(module, request))
	{
		log << "Unsupported SPIR version.\n";
		return false;
	}
	if (module.getNamedMetadata("opencl.ocl.version") == nullptr)
	{
		log << "Unsupported OpenCL version.\n";
		return false;
	}
	MoveKernelMetadata(module);
	RewritePrintfArguments(module);
	// The first failure skips the remaining checks, so the log holds the reasons of one step only.
	// The type check comes last of the three and thus judges the module with the new calls in
	// place.
	if (!ReplaceFrem(module, log) || !ReplaceSamplerInitialisers(module, log) || !CheckSupportedTypes(module, log))
	{
		return false;
	}
	MovePrivateStrings(module);
	ConvertCallingConventions(module);
	return true;
}

} // namespace

// Text is logged only on paths that return false, so an accepted module leaves *log untouched. On
// refusal *log receives a copy made by strdup, which the caller must free; a pointer it held
// before is overwritten. With a null log the text is dropped.
bool PrepareSPIRModule(llvm::Module &module, char **log, const OCLCompileRequest &request)
{
	std::ostringstream text;
	const bool accepted = Prepare(module, request, text);
	if (log != nullptr && !text.str().empty())
	{
		*log = strdup(text.str().c_str());
	}
	return accepted;
}
