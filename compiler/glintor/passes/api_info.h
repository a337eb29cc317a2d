/*
 * APIInfo: which front end made a module and what its entry points are, read
 * once from the module's named and function metadata. APIInfoAnalysis gives
 * it to new-pass-manager passes; the legacy pass "APIInfo" to legacy ones.
 * Beside it, the small module-fact queries that read the same metadata.
 */
#ifndef GLINTOR_PASSES_API_INFO_H
#define GLINTOR_PASSES_API_INFO_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Pass.h>

enum APIKind : uint32_t
{
	API_KIND_NONE = 0,
	API_KIND_OPENCL = 1,
	API_KIND_GLSL = 2,
	API_KIND_SPIRV = 3,
};

/* Shader stages, number and name in one list (shader_stages.def). */
enum ShaderStage : uint32_t
{
#define GLINTOR_SHADER_STAGE(number, enumName, stageName, prefix) enumName = number,
#include "passes/shader_stages.def"
};

struct WorkGroupSize
{
	uint32_t x = 0;
	uint32_t y = 0;
	uint32_t z = 0;
};

using FunctionSet = llvm::SetVector<llvm::Function *>;

struct APIInfo
{
	llvm::Module *module = nullptr;
	FunctionSet EntryPoints;
	FunctionSet EnqueuedKernels;
	FunctionSet Kernels;
	llvm::MapVector<llvm::Function *, WorkGroupSize> WorkGroupSizes;
	llvm::MapVector<llvm::GlobalVariable *, uint32_t> GlobalMemoryIndices;
	uint32_t ApiKind = API_KIND_NONE;
	uint32_t Stage = 0;
	/* Filled by FindFunctionByMetadataId (api_lookups.h). */
	std::map<std::pair<llvm::Function *, uint32_t>, llvm::Function *> FunctionsById;
};

/* Builds a fresh record of the module. */
std::unique_ptr<APIInfo> BuildAPIInfo(llvm::Module &module);

class APIInfoAnalysis : public llvm::AnalysisInfoMixin<APIInfoAnalysis>
{
  public:
	using Result = std::unique_ptr<APIInfo>;
	Result run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);

  private:
	friend llvm::AnalysisInfoMixin<APIInfoAnalysis>;
	static llvm::AnalysisKey Key;
};

/* The legacy form, argument "APIInfo". */
class APIInfoWrapperPass : public llvm::ModulePass
{
  public:
	static char ID;
	APIInfoWrapperPass();
	bool runOnModule(llvm::Module &module) override;
	void getAnalysisUsage(llvm::AnalysisUsage &usage) const override;
	void releaseMemory() override;
	llvm::StringRef getPassName() const override;
	const APIInfo *GetAPIInfo() const { return info.get(); }

  private:
	std::unique_ptr<APIInfo> info;
};

/* Registers "APIInfo" and "CallGraphInfoWrapper" with LLVM's pass registry,
 * once per process. */
void RegisterGlintorLegacyPasses();

uint32_t GetModuleSourceKind(const llvm::Module &module);
uint32_t GetShaderStage(const llvm::Module &module);
uint32_t StageFromName(llvm::StringRef name);
bool IsEntryPoint(uint32_t apiKind, const llvm::Function &function);
bool IsEnqueuedKernel(const llvm::Function &function);
bool GetWorkGroupSize(uint32_t apiKind, const llvm::Function &function, uint32_t &x, uint32_t &y, uint32_t &z);
bool GetReqdWorkGroupSize(const llvm::Function &function, uint32_t &x, uint32_t &y, uint32_t &z);
bool GetGLSLWorkGroupSize(const llvm::Function &function, uint32_t &x, uint32_t &y, uint32_t &z);

bool IsOpenCLSamplerValue(const llvm::Value *value);
bool IsOpenCLImageType(const llvm::Value *value);
bool IsOpenCLTypeName(const llvm::Value *value);
uint32_t GetOpenCLImageDimension(const llvm::Value *value);
bool IsOpenCLImageBuffer(const llvm::Value *value);
bool IsOpenCLImageArray(const llvm::Value *value);
bool HoldsNarrowScalar(const llvm::Type *type);

bool IsSamplerKind(const llvm::Value *value);
bool IsImageKind(const llvm::Value *value);
uint32_t GetImageQueryValue(const llvm::Value *value);
bool GetImageQueryFlag(const llvm::Value *value);

/* Slots of the graphics resources: the named metadata of a global's source
 * name, and the number it holds. */
llvm::NamedMDNode *GetGlobalSlotMetadata(const llvm::GlobalVariable &global);
uint32_t GetMetadataNumber(const llvm::NamedMDNode *metadata);
using GlobalSlotMap = std::map<uint32_t, std::vector<llvm::GlobalVariable *>>;
void GroupGlobalsBySlot(llvm::Module &module, unsigned addressSpaceA, unsigned addressSpaceB, GlobalSlotMap &slots);

#endif /* GLINTOR_PASSES_API_INFO_H */
