/*
 * The API information analysis and the module-fact queries that read the
 * same metadata. The three front ends describe a module only through
 * metadata; everything here reads it and nothing writes it.
 */
#include "passes/api_info.h"

#include <algorithm>
#include <mutex>

#include <llvm/ADT/StringExtras.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/PassRegistry.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_lookups.h"
#include "passes/call_graph_info.h"
#include "passes/sampler_image.h"

// Turns the metadata of an OpenCL, GLSL or SPIR-V module into one APIInfo record and answers
// single questions from the same metadata. BuildAPIInfo finds the source kind first, lets the
// OpenCL or the graphics builder fill in stage, entry points and work-group sizes, then joins
// entry points and enqueued kernels into Kernels. The new pass manager's analysis and the legacy
// wrapper pass both call it, so they give the same record. The record holds plain pointers to
// functions and globals and must not outlive them. The remaining helpers recognise samplers and
// images by use, type or name, and group globals by the slot number in their metadata.
static const char *const SPIRV_API_MARKER = "SPV.API.tholm";
static const char *const GLSL_SHADER_TYPE = "glsl.shader_type";
static const char *const OPENCL_VERSION = "opencl.ocl.version";
static const char *const SPIRV_ENTRY_POINTS = "SPV.EntryPoints";
static const char *const SPIRV_EXECUTION_MODEL_KEY = "ExeModel";
static const char *const GLSL_ENTRY_POINT = "glsl_main";
static const char *const OPENCL_ENQUEUED_KERNELS = "opencl.enqueued_kernels";
static const char *const REQD_WORK_GROUP_SIZE = "reqd_work_group_size";
static const char *const GLSL_WORK_GROUP_SIZE = "GLSL.API.work_group_size";
static const char *const KERNEL_ARG_TYPE = "kernel_arg_type";

static const unsigned OPENCL_GLOBAL_ADDRESS_SPACE = 1;

// Only the presence of a marker counts, not its contents. The order decides when a module carries
// more than one: the SPIR-V marker wins over the GLSL one, and that over the OpenCL version.
uint32_t GetModuleSourceKind(const llvm::Module &module)
{
	if (module.getNamedMetadata(SPIRV_API_MARKER) != nullptr)
	{
		return API_KIND_SPIRV;
	}
	if (module.getNamedMetadata(GLSL_SHADER_TYPE) != nullptr)
	{
		return API_KIND_GLSL;
	}
	if (module.getNamedMetadata(OPENCL_VERSION) != nullptr)
	{
		return API_KIND_OPENCL;
	}
	return API_KIND_NONE;
}

// One row of the stage table; `prefix` makes the name match the beginning of a longer string
// instead of the whole.
struct ShaderStageRow
{
	uint32_t number;
	const char *name;
	bool prefix;
};

static const ShaderStageRow g_shaderStages[] = {
#define GLINTOR_SHADER_STAGE(number, enumName, stageName, isPrefix) {number, stageName, isPrefix},
#include "passes/shader_stages.def"
};

// The first matching row wins, so in the table a prefix row hides later rows whose names begin
// with it. Rows numbered SHADER_STAGE_NONE are passed over and can't match by name.
uint32_t StageFromName(llvm::StringRef name)
{
	for (const ShaderStageRow &row : g_shaderStages)
	{
		if (row.number == SHADER_STAGE_NONE)
		{
			continue;
		}
		if (row.prefix ? name.startswith(row.name) : name == row.name)
		{
			return row.number;
		}
	}
	return SHADER_STAGE_NONE;
}

// A null node, an index out of range, a null operand and an operand that is not a string all give
// the empty string, so callers can compare or parse the result without checks of their own.
static llvm::StringRef GetMDStringOperand(const llvm::MDNode *node, unsigned index)
{
	if (node == nullptr || index >= node->getNumOperands())
	{
		return {};
	}
	if (auto *text = llvm::dyn_cast_or_null<llvm::MDString>(node->getOperand(index).get()))
	{
		return text->getString();
	}
	return {};
}

static llvm::Function *GetFunctionOperand(const llvm::MDNode *node)
{
	if (node == nullptr || node->getNumOperands() == 0)
	{
		return nullptr;
	}
	// Metadata does not keep a function alive: the operand becomes null when the function is
	// deleted, hence the null-tolerant extraction.
	return llvm::mdconst::dyn_extract_or_null<llvm::Function>(node->getOperand(0));
}

// A SPIR-V entry-point list settles the answer even when it is empty or names no model; the GLSL
// node is read only where there is no such list. Only the first entry is looked at, so with
// several entry points its stage stands for the module.
uint32_t GetShaderStage(const llvm::Module &module)
{
	if (const llvm::NamedMDNode *entryPoints = module.getNamedMetadata(SPIRV_ENTRY_POINTS))
	{
		if (entryPoints->getNumOperands() == 0)
		{
			return SHADER_STAGE_NONE;
		}
		const llvm::MDNode *first = entryPoints->getOperand(0);
		// Operand 0 is the function itself; the key and value pairs start at 1.
		for (unsigned i = 1; i < first->getNumOperands(); ++i)
		{
			const auto *pair = llvm::dyn_cast_or_null<llvm::MDNode>(first->getOperand(i).get());
			if (GetMDStringOperand(pair, 0) == SPIRV_EXECUTION_MODEL_KEY)
			{
				return StageFromName(GetMDStringOperand(pair, 1));
			}
		}
		return SHADER_STAGE_NONE;
	}
	const llvm::NamedMDNode *shaderType = module.getNamedMetadata(GLSL_SHADER_TYPE);
	if (shaderType == nullptr || shaderType->getNumOperands() == 0)
	{
		return SHADER_STAGE_NONE;
	}
	return StageFromName(GetMDStringOperand(shaderType->getOperand(0), 0));
}

static bool IsOperandZeroOf(const llvm::NamedMDNode *list, const llvm::Function &function)
{
	if (list == nullptr)
	{
		return false;
	}
	for (const llvm::MDNode *node : list->operands())
	{
		if (GetFunctionOperand(node) == &function)
		{
			return true;
		}
	}
	return false;
}

// Must agree with how BuildOpenCLInfo and BuildGraphicsInfo choose entry points, or the queries
// and the record would differ. Outside OpenCL the presence of the SPIR-V list decides, not
// `apiKind`: with a list, a function named glsl_main counts only if it is listed.
bool IsEntryPoint(uint32_t apiKind, const llvm::Function &function)
{
	if (apiKind == API_KIND_OPENCL)
	{
		return function.getCallingConv() == llvm::CallingConv::SPIR_KERNEL;
	}
	const llvm::Module &module = *function.getParent();
	if (const llvm::NamedMDNode *entryPoints = module.getNamedMetadata(SPIRV_ENTRY_POINTS))
	{
		return IsOperandZeroOf(entryPoints, function);
	}
	return function.getName() == GLSL_ENTRY_POINT;
}

bool IsEnqueuedKernel(const llvm::Function &function)
{
	return IsOperandZeroOf(function.getParent()->getNamedMetadata(OPENCL_ENQUEUED_KERNELS), function);
}

// True means that the metadata is there with at least three operands, not that the sizes are
// usable: an operand that is no integer constant leaves its output at 0. On false all three are 0.
bool GetReqdWorkGroupSize(const llvm::Function &function, uint32_t &x, uint32_t &y, uint32_t &z)
{
	x = y = z = 0;
	const llvm::MDNode *size = function.getMetadata(REQD_WORK_GROUP_SIZE);
	if (size == nullptr || size->getNumOperands() < 3)
	{
		return false;
	}
	uint32_t *outputs[3] = {&x, &y, &z};
	for (unsigned i = 0; i < 3; ++i)
	{
		if (auto *value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(size->getOperand(i)))
		{
			*outputs[i] = static_cast<uint32_t>(value->getZExtValue());
		}
	}
	return true;
}

/* A decimal string that fits in 32 bits, else 0. */
static uint32_t ParseDecimal32(llvm::StringRef text)
{
	uint32_t value = 0;
	// getAsInteger returns true on failure. "64" gives 64, while "", "12x" and "4294967296" give
	// 0, so a caller can't tell a bad string from a written zero.
	if (text.getAsInteger(10, value))
	{
		return 0;
	}
	return value;
}

// The size belongs to the whole module; the function serves only to reach it. Unlike the OpenCL
// sizes, these are stored as decimal strings, and a missing or unreadable one becomes 0 while the
// result stays true.
bool GetGLSLWorkGroupSize(const llvm::Function &function, uint32_t &x, uint32_t &y, uint32_t &z)
{
	x = y = z = 0;
	const llvm::NamedMDNode *size = function.getParent()->getNamedMetadata(GLSL_WORK_GROUP_SIZE);
	if (size == nullptr || size->getNumOperands() == 0)
	{
		return false;
	}
	const llvm::MDNode *first = size->getOperand(0);
	x = ParseDecimal32(GetMDStringOperand(first, 0));
	y = ParseDecimal32(GetMDStringOperand(first, 1));
	z = ParseDecimal32(GetMDStringOperand(first, 2));
	return true;
}

bool GetWorkGroupSize(uint32_t apiKind, const llvm::Function &function, uint32_t &x, uint32_t &y, uint32_t &z)
{
	if (apiKind == API_KIND_OPENCL)
	{
		return GetReqdWorkGroupSize(function, x, y, z);
	}
	return GetGLSLWorkGroupSize(function, x, y, z);
}

static void BuildOpenCLInfo(llvm::Module &module, APIInfo &info)
{
	info.Stage = SHADER_STAGE_COMPUTE;
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (global.getAddressSpace() == OPENCL_GLOBAL_ADDRESS_SPACE)
		{
			// The index is read before the insertion, so the globals of this address space are
			// numbered 0, 1, 2 in module order, with no gaps for globals of other spaces.
			uint32_t index = static_cast<uint32_t>(info.GlobalMemoryIndices.size());
			info.GlobalMemoryIndices.insert({&global, index});
		}
	}
	if (const llvm::NamedMDNode *enqueued = module.getNamedMetadata(OPENCL_ENQUEUED_KERNELS))
	{
		for (const llvm::MDNode *node : enqueued->operands())
		{
			if (llvm::Function *kernel = GetFunctionOperand(node))
			{
				info.EnqueuedKernels.insert(kernel);
			}
		}
	}
	std::vector<llvm::Function *> kernels;
	for (llvm::Function &function : module)
	{
		if (function.getCallingConv() == llvm::CallingConv::SPIR_KERNEL)
		{
			kernels.push_back(&function);
		}
	}
	// Kernels enter EntryPoints by name, whatever their place in the module: functions b, a, c go
	// in as a, b, c.
	std::stable_sort(kernels.begin(), kernels.end(),
	                 [](const llvm::Function *a, const llvm::Function *b) { return a->getName() < b->getName(); });
	for (llvm::Function *kernel : kernels)
	{
		info.EntryPoints.insert(kernel);
	}
	for (llvm::Function *kernel : info.EntryPoints)
	{
		WorkGroupSize size;
		// A kernel without the metadata gets no entry, which keeps "no required size" apart from a
		// size of zeros.
		if (GetReqdWorkGroupSize(*kernel, size.x, size.y, size.z))
		{
			info.WorkGroupSizes[kernel] = size;
		}
	}
}

// The stage and the work-group size are each taken once for the module, the size being filed under
// the first entry point alone. A SPIR-V list that yields no function leaves EntryPoints empty;
// glsl_main is looked up only when the list is absent.
static void BuildGraphicsInfo(llvm::Module &module, APIInfo &info)
{
	info.Stage = GetShaderStage(module);
	if (const llvm::NamedMDNode *entryPoints = module.getNamedMetadata(SPIRV_ENTRY_POINTS))
	{
		for (const llvm::MDNode *node : entryPoints->operands())
		{
			if (llvm::Function *entry = GetFunctionOperand(node))
			{
				info.EntryPoints.insert(entry);
			}
		}
	}
	else if (llvm::Function *main = module.getFunction(GLSL_ENTRY_POINT))
	{
		info.EntryPoints.insert(main);
	}
	if (!info.EntryPoints.empty())
	{
		llvm::Function *first = info.EntryPoints[0];
		WorkGroupSize size;
		if (GetGLSLWorkGroupSize(*first, size.x, size.y, size.z))
		{
			info.WorkGroupSizes[first] = size;
		}
	}
}

// The caller owns the record, but the module it points to stays with the caller's own owner. Later
// changes to the module are not followed: after adding or deleting functions or globals, build a
// new record.
std::unique_ptr<APIInfo> BuildAPIInfo(llvm::Module &module)
{
	auto info = std::make_unique<APIInfo>();
	info->module = &module;
	info->ApiKind = GetModuleSourceKind(module);
	if (info->ApiKind == API_KIND_OPENCL)
	{
		BuildOpenCLInfo(module, *info);
	}
	else if (info->ApiKind == API_KIND_GLSL || info->ApiKind == API_KIND_SPIRV)
	{
		BuildGraphicsInfo(module, *info);
	}
	/* A module without a kind marker gets an empty record: no entry points,
	 * so no pass acts on it and the writer writes no program. */
	for (llvm::Function *function : info->EntryPoints)
	{
		// Kernels is the union of both sets, so it can be filled only after the builder for the
		// source kind has run.
		info->Kernels.insert(function);
	}
	for (llvm::Function *function : info->EnqueuedKernels)
	{
		info->Kernels.insert(function);
	}
	return info;
}

// The new pass manager identifies an analysis by the address of its key; the content is not used.
llvm::AnalysisKey APIInfoAnalysis::Key;

APIInfoAnalysis::Result APIInfoAnalysis::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	return BuildAPIInfo(module);
}

/* Legacy wrapper ----------------------------------------------------------- */

char APIInfoWrapperPass::ID = 0;

// The pass is allocated with new and handed over; a legacy pass manager deletes the passes added
// to it.
llvm::ModulePass *CreateAPIInfoWrapperPass()
{
	return new APIInfoWrapperPass();
}

/* The registry calls constructors as returning llvm::Pass *: calling the
 * ModulePass makers through that type would be undefined. */
static llvm::Pass *MakeCallGraphInfoWrapperPass()
{
	return CreateCallGraphInfoWrapperPass();
}

static llvm::Pass *MakeAPIInfoWrapperPass()
{
	return CreateAPIInfoWrapperPass();
}

// Each APIInfoWrapperPass constructor calls this, possibly from several threads, and the registry
// does not accept the same pass ID twice, so the work is done once per process. The lambda hands
// over the maker functions without calling them: constructing an APIInfoWrapperPass inside it
// would enter call_once again on the same flag and hang.
void RegisterGlintorLegacyPasses()
{
	static std::once_flag once;
	std::call_once(once,
	               []
	               {
					   llvm::PassRegistry &registry = *llvm::PassRegistry::getPassRegistry();
					   /* Both are analyses whose results later passes read, not
					    * transformations; the registry keeps these records for the rest
					    * of the process without owning them. */
					   static llvm::PassInfo callGraphInfo("Wrapper pass for Call Graph Info", "CallGraphInfoWrapper",
		                                                   &CallGraphInfoWrapper::ID, MakeCallGraphInfoWrapperPass,
		                                                   false, true);
					   static llvm::PassInfo apiInfo("API Info Pass", "APIInfo", &APIInfoWrapperPass::ID,
		                                             MakeAPIInfoWrapperPass, false, true);
					   registry.registerPass(callGraphInfo);
					   registry.registerPass(apiInfo);
				   });
}

APIInfoWrapperPass::APIInfoWrapperPass() : llvm::ModulePass(ID)
{
	RegisterGlintorLegacyPasses();
}

// Replaces the record of an earlier run, so pointers to that one become invalid. False tells the
// pass manager that the module was not changed.
bool APIInfoWrapperPass::runOnModule(llvm::Module &module)
{
	info = BuildAPIInfo(module);
	return false;
}

void APIInfoWrapperPass::getAnalysisUsage(llvm::AnalysisUsage &usage) const
{
	// Reading metadata invalidates nothing, so earlier analyses stay usable after this pass.
	usage.setPreservesAll();
}

// The pass manager calls this when no later pass needs the result; a record obtained before must
// not be used afterwards.
void APIInfoWrapperPass::releaseMemory()
{
	info.reset();
}

llvm::StringRef APIInfoWrapperPass::getPassName() const
{
	return "Wrapper pass for APIInfo";
}

/* OpenCL value and type tests ------------------------------------------------ */

static const char *const READ_IMAGE_PREFIX = "read_image";
static const char *const DUPLICATE_SAMPLER = "__DuplicateSampler";
static const char *const OPENCL_SAMPLER_TYPE = "sampler_t";
static const char *const OPENCL_IMAGE_PREFIX = "opencl.image";
static const char *const OPENCL_TYPE_PREFIX = "opencl.";

// Accepts a use only as the second argument of a direct call to a function without a body whose
// base name begins with read_image. The callee is itself an operand, and in a call with one
// argument it is operand 1, so it has to be ruled out separately.
static bool IsReadImageSamplerUse(const llvm::Use &use)
{
	const auto *call = llvm::dyn_cast<llvm::CallInst>(use.getUser());
	if (call == nullptr || call->isCallee(&use) || use.getOperandNo() != 1)
	{
		return false;
	}
	const llvm::Function *callee = call->getCalledFunction();
	if (callee == nullptr || !callee->isDeclaration())
	{
		return false;
	}
	llvm::StringRef base = GetDemangledBaseName(callee->getName(), false);
	return base.size() > 9 && base.startswith(READ_IMAGE_PREFIX);
}

// Judges constants, globals and arguments by how they are used, since a sampler may be a plain
// integer by type. One read_image use is enough. Integer constants are shared within an LLVM
// context, so for them the answer covers all uses of that constant, not those of one call.
bool IsOpenCLSamplerValue(const llvm::Value *value)
{
	if (llvm::isa<llvm::ConstantInt>(value) || llvm::isa<llvm::GlobalVariable>(value) ||
	    llvm::isa<llvm::Argument>(value))
	{
		if (value->use_empty())
		{
			const auto *argument = llvm::dyn_cast<llvm::Argument>(value);
			if (argument == nullptr)
			{
				return false;
			}
			// An unused kernel argument has no uses to judge by, so its declared type name
			// decides. For an argument with uses this metadata is not consulted.
			const llvm::MDNode *types = argument->getParent()->getMetadata(KERNEL_ARG_TYPE);
			return GetMDStringOperand(types, argument->getArgNo()) == OPENCL_SAMPLER_TYPE;
		}
		return std::any_of(value->use_begin(), value->use_end(), IsReadImageSamplerUse);
	}
	if (const auto *call = llvm::dyn_cast<llvm::CallInst>(value))
	{
		const llvm::Function *callee = call->getCalledFunction();
		// The result of this function is a sampler whatever its uses are.
		return callee != nullptr && callee->getName() == DUPLICATE_SAMPLER;
	}
	return false;
}

/* The name of the opaque named struct the value points to, or empty. */
static llvm::StringRef GetOpaquePointeeName(const llvm::Value *value)
{
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(value->getType());
	// An opaque pointer carries no pointee type, so the name is empty and the image and type tests
	// built on it answer false.
	if (pointer == nullptr || pointer->isOpaque())
	{
		return {};
	}
	auto *pointee = llvm::dyn_cast<llvm::StructType>(pointer->getNonOpaquePointerElementType());
	if (pointee == nullptr || !pointee->isOpaque() || pointee->isLiteral())
	{
		return {};
	}
	return pointee->getName();
}

bool IsOpenCLImageType(const llvm::Value *value)
{
	return GetOpaquePointeeName(value).startswith(OPENCL_IMAGE_PREFIX);
}

bool IsOpenCLTypeName(const llvm::Value *value)
{
	llvm::StringRef name = GetOpaquePointeeName(value);
	// The prefix has 7 characters and also begins the image names, so images pass this test too.
	return name.size() >= 7 && name.startswith(OPENCL_TYPE_PREFIX);
}

/* The character at a position of an image struct's name, or 0. */
static char ImageNameCharacter(const llvm::Value *value, size_t position)
{
	llvm::StringRef name = GetOpaquePointeeName(value);
	if (!name.startswith(OPENCL_IMAGE_PREFIX) || position >= name.size())
	{
		return 0;
	}
	return name[position];
}

// "opencl.image" fills positions 0 to 11, so the dimension digit is at 12: "opencl.image3d_t"
// gives 3. The default of 1 also covers values that are no images, so check IsOpenCLImageType
// first where that matters.
uint32_t GetOpenCLImageDimension(const llvm::Value *value)
{
	switch (ImageNameCharacter(value, 12))
	{
	case '2':
		return 2;
	case '3':
		return 3;
	default:
		return 1;
	}
}

bool IsOpenCLImageBuffer(const llvm::Value *value)
{
	// Position 15 is the first letter after "1d_" or "2d_": 'b' in "opencl.image1d_buffer_t", 'a'
	// in "opencl.image2d_array_t" and 't' in "opencl.image2d_t".
	return ImageNameCharacter(value, 15) == 'b';
}

bool IsOpenCLImageArray(const llvm::Value *value)
{
	return ImageNameCharacter(value, 15) == 'a';
}

// Looks through arrays, vectors and structs for a scalar below 32 bits: [4 x <2 x half>] and {
// i32, i8 } hold one, { i32, double } does not. Pointers are not followed and count as false.
bool HoldsNarrowScalar(const llvm::Type *type)
{
	if (type->isIntegerTy() || type->isFloatingPointTy())
	{
		return type->getPrimitiveSizeInBits() < 32;
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		return HoldsNarrowScalar(array->getElementType());
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		return HoldsNarrowScalar(vector->getElementType());
	}
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(type))
	{
		return std::any_of(structType->element_begin(), structType->element_end(), HoldsNarrowScalar);
	}
	return false;
}

/* Graphics image and sampler accessors -------------------------------------- */

bool IsSamplerKind(const llvm::Value *value)
{
	return ClassifySamplerImageType(value->getType()) == SAMPLER_IMAGE_CLASS_SAMPLER;
}

bool IsImageKind(const llvm::Value *value)
{
	return ClassifySamplerImageType(value->getType()) == SAMPLER_IMAGE_CLASS_IMAGE;
}

uint32_t GetImageQueryValue(const llvm::Value *value)
{
	uint32_t sizeComponents = 0;
	bool isSigned = false;
	bool arrayed = false;
	// The decoder fills three outputs together; only the number of size components is passed on,
	// and it is 0 if the decoder leaves it alone.
	DecodeImageTypeInfo(value->getType(), sizeComponents, isSigned, arrayed);
	return sizeComponents;
}

bool GetImageQueryFlag(const llvm::Value *value)
{
	return GetArrayedFlag(value->getType(), false);
}

/* Resource slots ------------------------------------------------------------- */

/* An internal name is "_I", a decimal length n and the source name of n
 * characters; empty when the name is not of that form. */
static llvm::StringRef DecodeInternalSourceName(llvm::StringRef name)
{
	if (!name.consume_front("_I"))
	{
		return {};
	}
	size_t digits = 0;
	while (digits < name.size() && llvm::isDigit(name[digits]))
	{
		++digits;
	}
	uint64_t length = 0;
	// A length that does not fit in 64 bits is refused along with a missing one.
	if (digits == 0 || name.take_front(digits).getAsInteger(10, length))
	{
		return {};
	}
	// "_I5color12" has the length 5 and gives "color", dropping what follows. If fewer characters
	// remain than the length says, the rest of the name is returned as it is.
	return name.drop_front(digits).take_front(length);
}

// The slot is kept in module metadata named after the global's source name, not attached to the
// global. Null means either that the name is not in the internal form or that no such metadata
// exists.
llvm::NamedMDNode *GetGlobalSlotMetadata(const llvm::GlobalVariable &global)
{
	llvm::StringRef sourceName = DecodeInternalSourceName(global.getName());
	if (sourceName.empty())
	{
		return nullptr;
	}
	return global.getParent()->getNamedMetadata(sourceName);
}

uint32_t GetMetadataNumber(const llvm::NamedMDNode *metadata)
{
	if (metadata == nullptr || metadata->getNumOperands() == 0)
	{
		return 0;
	}
	// The number is the second operand of the first node, as a decimal string. 0 stands for
	// "none", since missing and unreadable numbers give it too.
	return ParseDecimal32(GetMDStringOperand(metadata->getOperand(0), 1));
}

// Adds to `slots` without clearing it, so entries from an earlier call stay and are checked and
// sorted again with the new ones. Passing the same space twice selects just that one.
void GroupGlobalsBySlot(llvm::Module &module, unsigned addressSpaceA, unsigned addressSpaceB, GlobalSlotMap &slots)
{
	for (llvm::GlobalVariable &global : module.globals())
	{
		unsigned space = global.getAddressSpace();
		if (space != addressSpaceA && space != addressSpaceB)
		{
			continue;
		}
		/* A global without its named metadata has no slot: skip it rather
		 * than leave the slots collected so far unsorted. */
		uint32_t slot = GetMetadataNumber(GetGlobalSlotMetadata(global));
		if (slot != 0)
		{
			slots[slot].push_back(&global);
		}
	}
	for (auto &entry : slots)
	{
		std::vector<llvm::GlobalVariable *> &globals = entry.second;
		bool used = std::any_of(globals.begin(), globals.end(),
		                        [](const llvm::GlobalVariable *global) { return !global->use_empty(); });
		if (!used)
		{
			// The key stays with an empty list, so readers must expect slots that hold no globals.
			// One used global keeps the whole slot, its unused neighbours included.
			globals.clear();
			continue;
		}
		// Sorting by name makes the order within a slot independent of the order of the globals in
		// the module.
		std::stable_sort(globals.begin(), globals.end(),
		                 [](const llvm::GlobalVariable *a, const llvm::GlobalVariable *b)
		                 { return a->getName() < b->getName(); });
	}
}
