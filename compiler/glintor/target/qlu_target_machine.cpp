/*
 * The qlu target machine and the registration of the two targets.
 */
#include "qlu_target_machine.h"

#include <mutex>

#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "qlu_triple.h"
#include "qlu_tti.h"

// Defines the names, data layouts and factory of the two targets that share one machine class. A
// caller first runs RegisterQluTargets, then finds a target with LookupQluTarget, whose machine
// constructor is CreateQluTargetMachine. The constructor asks QluDataLayoutFor for the layout,
// builds the one subtarget that serves every function, and copies the floating-point options into
// the tuning flags. The cost model is built anew on each request and reads that machine's tuning.
const char *const QLU_TARGET_NAME = "qlu";
const char *const QLU64_TARGET_NAME = "qlu64";
const char *const QLU_TARGET_DESCRIPTION = "Glintor";
const char *const QLU64_TARGET_DESCRIPTION = "Glintor 64bit";
const char *const QLU_FEATURE_VK = "VK";

// Address spaces 31 and 32 have 32-bit pointers and space 33 has 160-bit ones, while other
// pointers are 64 bits wide with 32-bit index arithmetic. Vectors align like their elements, so a
// 128-bit vector needs only 32-bit alignment.
const char *const QLU_DATA_LAYOUT_VK =
	"e-p31:32:32:32-p32:32:32:32-p33:160:32:32:32-p:64:64:64:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-"
	"i64:64:64-f16:16:16-f32:32:32-f64:64:64-n8:16:32:64-v16:8:8-v24:8:8-v32:8:8-v48:16:16-v64:32:32-"
	"v96:32:32-v128:32:32-v192:64:64-v256:64:64";
// Native integers stop at 32 bits here, so the cost model's isLegalInteger tests reject i64 under
// this layout.
const char *const QLU_DATA_LAYOUT_32 =
	"e-p:32:32:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:32-f64:64:64-n8:16:32";
const char *const QLU_DATA_LAYOUT_64 =
	"e-p:64:64:64:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:32-f64:64:64-"
	"n8:16:32:64";

const char *QluDataLayoutFor(const llvm::Triple &triple, llvm::StringRef features)
{
	// The whole feature string must equal "VK"; a longer list containing it does not match. This
	// test comes first, so it overrides the architecture even for a 32-bit qlu triple.
	if (features == QLU_FEATURE_VK)
	{
		return QLU_DATA_LAYOUT_VK;
	}
	if (GetQluArch(triple) == QluArch::Qlu || triple.getArch() == llvm::Triple::spir)
	{
		return QLU_DATA_LAYOUT_32;
	}
	// Everything else lands here, qlu64 and spir64 as well as unrecognised architectures.
	return QLU_DATA_LAYOUT_64;
}

QluSubtarget::QluSubtarget(const llvm::Triple &triple, llvm::StringRef cpu, llvm::StringRef features,
                           const llvm::TargetMachine &machine)
	/* No processor, feature, scheduling or itinerary tables. */
	: llvm::TargetSubtargetInfo(triple, cpu, cpu, features, {}, {}, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
	  lowering(machine)
{
}

// The base class is complete before the subtarget is made, which matters because the subtarget's
// lowering object is constructed from this machine.
QluTargetMachine::QluTargetMachine(const llvm::Target &target, const llvm::Triple &triple, llvm::StringRef cpu,
                                   llvm::StringRef features, const llvm::TargetOptions &options,
                                   llvm::CodeGenOpt::Level level)
	: llvm::LLVMTargetMachine(target, QluDataLayoutFor(triple, features), triple, cpu, features, options,
                              llvm::Reloc::Static, llvm::CodeModel::Small, level),
	  subtarget(std::make_unique<QluSubtarget>(triple, cpu, features, *this))
{
	// A snapshot taken at construction: with both options set the byte is 0x4 | 0x8 = 0xC, and
	// later changes to the target options do not reach it.
	tuning.featureByte =
		(options.NoInfsFPMath ? QLU_FEATURE_BYTE_NO_INFS : 0) | (options.NoNaNsFPMath ? QLU_FEATURE_BYTE_NO_NANS : 0);
}

QluTargetMachine::~QluTargetMachine() = default;

llvm::TargetTransformInfo QluTargetMachine::getTargetTransformInfo(const llvm::Function &function)
{
	return llvm::TargetTransformInfo(QluTTIImpl(*this, function));
}

llvm::TargetMachine *CreateQluTargetMachine(const llvm::Target &target, const llvm::Triple &triple, llvm::StringRef cpu,
                                            llvm::StringRef features, const llvm::TargetOptions &options,
                                            llvm::Optional<llvm::Reloc::Model>, llvm::Optional<llvm::CodeModel::Model>,
                                            llvm::CodeGenOpt::Level level, bool)
{
	// The caller owns the new machine.
	return new QluTargetMachine(target, triple, cpu, features, options, level);
}

namespace
{

/* The targets match no triple by architecture: LLVM 14 sees qlu triples as
 * of unknown architecture, and so would claim every unknown one. */
bool MatchesNoArch(llvm::Triple::ArchType)
{
	return false;
}

llvm::Target &QluTarget()
{
	// The registry links this object into its list instead of copying it, so it has to live as
	// long as the process.
	static llvm::Target target;
	return target;
}

llvm::Target &Qlu64Target()
{
	static llvm::Target target;
	return target;
}

} // namespace

void RegisterQluTargets()
{
	static std::once_flag once;
	// Threads that arrive during the first registration wait for it to finish, so none returns
	// with only one target registered.
	std::call_once(once,
	               []
	               {
					   llvm::TargetRegistry::RegisterTarget(QluTarget(), QLU_TARGET_NAME, QLU_TARGET_DESCRIPTION,
		                                                    QLU_TARGET_NAME, MatchesNoArch);
					   llvm::TargetRegistry::RegisterTargetMachine(QluTarget(), CreateQluTargetMachine);
					   llvm::TargetRegistry::RegisterTarget(Qlu64Target(), QLU64_TARGET_NAME, QLU64_TARGET_DESCRIPTION,
		                                                    QLU64_TARGET_NAME, MatchesNoArch);
					   llvm::TargetRegistry::RegisterTargetMachine(Qlu64Target(), CreateQluTargetMachine);
				   });
}

const llvm::Target *LookupQluTarget(llvm::StringRef name, std::string &error)
{
	// Rejecting foreign names first keeps the search from returning another target in the shared
	// LLVM registry.
	if (ParseQluArch(name) == QluArch::None)
	{
		error = "not a qlu target: " + name.str();
		return nullptr;
	}
	for (const llvm::Target &target : llvm::TargetRegistry::targets())
	{
		if (name == target.getName())
		{
			return &target;
		}
	}
	error = "the " + name.str() + " target is not registered";
	return nullptr;
}
