/*
 * The qlu and qlu64 LLVM targets and their target machine. No code generator
 * stands behind them: the machine gives the pass pipelines a data layout, a
 * subtarget and a cost model, and carries the options the Uniflex writer and
 * the drivers read.
 *
 * The targets are registered once per process (RegisterQluTargets, shared by
 * every front end) and match no triple on their own, since LLVM 14 parses the
 * qlu architectures as unknown: callers look them up by name.
 */
#ifndef GLINTOR_TARGET_QLU_TARGET_MACHINE_H
#define GLINTOR_TARGET_QLU_TARGET_MACHINE_H

#include <cstdint>
#include <memory>
#include <string>

#include <llvm/CodeGen/TargetLowering.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Target/TargetMachine.h>

struct GlintorProgramOutput;

/* Registry names and descriptions of the two targets. */
extern const char *const QLU_TARGET_NAME;
extern const char *const QLU64_TARGET_NAME;
extern const char *const QLU_TARGET_DESCRIPTION;
extern const char *const QLU64_TARGET_DESCRIPTION;

/* Feature string of the graphics path, which selects the layout with the
 * descriptor pointers of address spaces 31 to 33. */
extern const char *const QLU_FEATURE_VK;

/* The three data layouts; QluDataLayoutFor picks one. */
extern const char *const QLU_DATA_LAYOUT_VK;
extern const char *const QLU_DATA_LAYOUT_32;
extern const char *const QLU_DATA_LAYOUT_64;
const char *QluDataLayoutFor(const llvm::Triple &triple, llvm::StringRef features);

/* What the Uniflex writer reads from the machine; its creator fills it. */
struct QluWriterOptions
{
	GlintorProgramOutput *output = nullptr;
	const char *const *programGlobalOrder = nullptr; /* names, only on an OpenCL recompile */
	uint32_t programGlobalCount = 0;
	uint8_t reserveLocalMemory = 0;
	uint8_t allWorkItemIds = 0;
	uint8_t coefficientUpdate = 0;
	uint8_t debugInformation = 0;
	uint8_t addressing32Bit = 0;
	uint32_t localMemoryGranularity = 0; /* in 32-bit words */
};

/* Bits of QluTuningOptions::featureByte, taken from the target options. */
enum QluFeatureByteBits : uint8_t
{
	QLU_FEATURE_BYTE_NO_INFS = 0x4, /* seeds the translator's no-infinities assumption */
	QLU_FEATURE_BYTE_NO_NANS = 0x8, /* seeds the translator's no-NaNs assumption */
};

/* Tuning and cost options, read by the cost model, the drivers and the writer. */
struct QluTuningOptions
{
	uint8_t featureByte = 0; /* QluFeatureByteBits */
	uint8_t forceMediumPrecision = 0;
	uint8_t detailedCost = 0; /* the cost model counts 32-bit words */
	uint32_t unrollThreshold = 500;
	uint32_t partialUnrollThreshold = 350;
	uint32_t thirdTuningValue = 50;
	uint32_t fourthTuningValue = 45;
	uint32_t fifthTuningValue = 1;
	uint32_t statistics[2] = {0, 0};
};

/* What the pass pipelines read; the front-end drivers fill it before a run. */
struct QluPipelineSettings
{
	uint8_t OptimisationDisabled = 0;
	uint8_t EnableCoeffOpt = 0;
	uint8_t ForceCoeffOpt = 0;
	uint8_t EmulateDoubles = 0;
	uint8_t ForceFragmentMediumPrecision = 0;
	uint8_t EmulateVulkanFilters = 0;
	uint32_t PragmaUnrollThreshold = 350;
	int32_t InlineThreshold = 225; /* LLVM's default until a driver sets it */
};

class QluSubtarget final : public llvm::TargetSubtargetInfo
{
  public:
	QluSubtarget(const llvm::Triple &triple, llvm::StringRef cpu, llvm::StringRef features,
	             const llvm::TargetMachine &machine);
	const llvm::TargetLowering *getTargetLowering() const override { return &lowering; }

  private:
	llvm::TargetLowering lowering;
};

class QluTargetMachine final : public llvm::LLVMTargetMachine
{
  public:
	QluTargetMachine(const llvm::Target &target, const llvm::Triple &triple, llvm::StringRef cpu,
	                 llvm::StringRef features, const llvm::TargetOptions &options, llvm::CodeGenOpt::Level level);
	~QluTargetMachine() override;

	const llvm::TargetSubtargetInfo *getSubtargetImpl(const llvm::Function &) const override { return subtarget.get(); }
	/* The qlu cost model (qlu_tti.h). */
	llvm::TargetTransformInfo getTargetTransformInfo(const llvm::Function &function) override;

	QluWriterOptions writerOptions;
	QluTuningOptions tuning;
	QluPipelineSettings pipeline;

  private:
	std::unique_ptr<QluSubtarget> subtarget;
};

/* The factory both targets are registered with; relocation and code models
 * are static and small whatever the caller asks. */
llvm::TargetMachine *CreateQluTargetMachine(const llvm::Target &target, const llvm::Triple &triple, llvm::StringRef cpu,
                                            llvm::StringRef features, const llvm::TargetOptions &options,
                                            llvm::Optional<llvm::Reloc::Model> relocation,
                                            llvm::Optional<llvm::CodeModel::Model> codeModel,
                                            llvm::CodeGenOpt::Level level, bool jit);

/* Registers "qlu" and "qlu64" once per process; safe from any thread. */
void RegisterQluTargets();

/* The registered target of that name ("qlu" or "qlu64"), or null with the
 * reason in `error`. */
const llvm::Target *LookupQluTarget(llvm::StringRef name, std::string &error);

#endif /* GLINTOR_TARGET_QLU_TARGET_MACHINE_H */
