/*
 * QLUTargetInfo: type widths, data layouts and the address-space map of the
 * qlu triples, the macros every OpenCL C compilation sees, and the OpenCL
 * extensions the target declares supported.
 */
#include "opencl/qlu_target_info.h"

#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/LangOptions.h>
#include <clang/Basic/MacroBuilder.h>
#include <llvm/ADT/APFloat.h>

#include "target/qlu_triple.h"

namespace
{

using clang::LangAS;

/* One LLVM address space per Clang language address space. Clang 14 has
 * more language address spaces than the target's list: the OpenCL global
 * device and host spaces and the SYCL spaces take the address space of
 * their OpenCL counterpart; the CUDA and pointer-size ones take 0. */
// clang-format off
const clang::LangASMap QLU_ADDRESS_SPACES = {
	0, /* Default */
	1, /* opencl_global */
	3, /* opencl_local */
	2, /* opencl_constant */
	0, /* opencl_private */
	4, /* opencl_generic */
	1, /* opencl_global_device */
	1, /* opencl_global_host */
	0, /* cuda_device */
	0, /* cuda_constant */
	0, /* cuda_shared */
	1, /* sycl_global */
	1, /* sycl_global_device */
	1, /* sycl_global_host */
	3, /* sycl_local */
	0, /* sycl_private */
	0, /* ptr32_sptr */
	0, /* ptr32_uptr */
	0, /* ptr64 */
};
// clang-format on
static_assert(static_cast<unsigned>(LangAS::opencl_generic) == 5 && static_cast<unsigned>(LangAS::sycl_private) == 15 &&
                  static_cast<unsigned>(LangAS::FirstTargetAddressSpace) == 19,
              "a new Clang language address space needs its line in QLU_ADDRESS_SPACES");

const char *const QLU_DATA_LAYOUT_32 =
	"e-p:32:32:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:32-f64:64:64-n8:16:32";
const char *const QLU_DATA_LAYOUT_64 =
	"e-p:64:64:64:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:32-f64:64:64-n8:16:32:64";

/* Clang 14 keeps a target's options in a private member that only its
 * closed factory sets, yet its own operations read them. Naming a private
 * member in an explicit instantiation is exempt from access checks, which
 * gives this one setter without touching Clang's headers. */
using TargetOptionsMember = std::shared_ptr<clang::TargetOptions> clang::TargetInfo::*;

struct TargetOptionsTag
{
	friend TargetOptionsMember TargetOptionsOf(TargetOptionsTag);
};

template <TargetOptionsMember member>
struct TargetOptionsAccess
{
	friend TargetOptionsMember TargetOptionsOf(TargetOptionsTag) { return member; }
};

template struct TargetOptionsAccess<&clang::TargetInfo::TargetOpts>;

struct QluMacro
{
	const char *name;
	const char *value; /* null: the version macros go here */
};

const QluMacro QLU_MACROS[] = {
#define QLU_MACRO(name, value) {name, value},
#define QLU_VERSION_MACROS()   {nullptr, nullptr},
#include "opencl/qlu_target_macros.def"
};

/* Supported always, in this order; cl_khr_fp64 follows with double
 * precision. */
const char *const QLU_EXTENSIONS[] = {
	"cl_khr_byte_addressable_store",
	"cl_khr_global_int32_base_atomics",
	"cl_khr_global_int32_extended_atomics",
	"cl_khr_local_int32_base_atomics",
	"cl_khr_local_int32_extended_atomics",
	"cles_khr_int64",
	"cl_khr_spir",
};

class QLUTargetInfo : public clang::TargetInfo
{
  public:
	QLUTargetInfo(const llvm::Triple &triple, const std::shared_ptr<clang::TargetOptions> &options, bool hasFP64)
		: clang::TargetInfo(triple), is32Bit(GetQluArch(triple) == QluArch::Qlu), hasFP64(hasFP64)
	{
		this->*TargetOptionsOf(TargetOptionsTag()) = options;
		TLSSupported = false;
		AddrSpaceMap = &QLU_ADDRESS_SPACES;
		IntWidth = IntAlign = 32;
		LongWidth = LongAlign = 64;
		LongLongWidth = LongLongAlign = 64;
		HalfWidth = HalfAlign = 16;
		HalfFormat = &llvm::APFloat::IEEEhalf();
		FloatWidth = FloatAlign = 32;
		FloatFormat = &llvm::APFloat::IEEEsingle();
		DoubleWidth = DoubleAlign = hasFP64 ? 64 : 32;
		DoubleFormat = hasFP64 ? &llvm::APFloat::IEEEdouble() : &llvm::APFloat::IEEEsingle();
		IntMaxType = SignedLong;
		if (is32Bit)
		{
			PointerWidth = PointerAlign = 32;
			SizeType = UnsignedInt;
			PtrDiffType = IntPtrType = SignedInt;
			resetDataLayout(QLU_DATA_LAYOUT_32);
		}
		else
		{
			PointerWidth = PointerAlign = 64;
			SizeType = UnsignedLong;
			PtrDiffType = IntPtrType = SignedLong;
			resetDataLayout(QLU_DATA_LAYOUT_64);
		}
	}

	uint64_t getMaxPointerWidth() const override { return is32Bit ? 32 : 64; }

	void getTargetDefines(const clang::LangOptions &lang, clang::MacroBuilder &builder) const override
	{
		if (lang.GNUMode)
		{
			builder.defineMacro("qlu");
		}
		builder.defineMacro("__qlu");
		builder.defineMacro("__qlu__");
		const unsigned version = lang.OpenCLVersion;
		for (const QluMacro &macro : QLU_MACROS)
		{
			if (macro.name != nullptr)
			{
				builder.defineMacro(macro.name, macro.value);
				continue;
			}
			const bool known = version == 100 || version == 110 || version == 120 || version == 200;
			builder.defineMacro("__OPENCL_VERSION__", known ? std::to_string(version) : "300");
			if (version >= 200)
			{
				builder.defineMacro("ATOMIC_VAR_INIT(X)", "X");
				builder.defineMacro("ATOMIC_FLAG_INIT", "0");
			}
		}
	}

	llvm::ArrayRef<clang::Builtin::Info> getTargetBuiltins() const override { return {}; }
	bool isCLZForZeroUndef() const override { return false; }
	BuiltinVaListKind getBuiltinVaListKind() const override { return CharPtrBuiltinVaList; }
	bool validateAsmConstraint(const char *&, ConstraintInfo &) const override { return false; }
	const char *getClobbers() const override { return ""; }

	void setSupportedOpenCLOpts() override
	{
		llvm::StringMap<bool> &supported = getSupportedOpenCLOpts();
		for (const char *extension : QLU_EXTENSIONS)
		{
			supported[extension] = true;
		}
		if (hasFP64)
		{
			supported["cl_khr_fp64"] = true;
		}
	}

	llvm::ArrayRef<const char *> getGCCRegNames() const override { return {}; }
	llvm::ArrayRef<GCCRegAlias> getGCCRegAliases() const override { return {}; }

  private:
	bool is32Bit;
	bool hasFP64;
};

} // namespace

clang::TargetInfo *CreateQluTargetInfo(clang::DiagnosticsEngine &diagnostics,
                                       const std::shared_ptr<clang::TargetOptions> &options, bool hasFP64)
{
	const llvm::Triple triple(options->Triple);
	if (triple.getArch() == llvm::Triple::spir || triple.getArch() == llvm::Triple::spir64)
	{
		if (triple.getEnvironment() != llvm::Triple::UnknownEnvironment)
		{
			diagnostics.Report(clang::diag::err_target_unknown_triple) << triple.str();
			return nullptr;
		}
		return clang::TargetInfo::CreateTargetInfo(diagnostics, options);
	}
	clang::TargetInfo *target = new QLUTargetInfo(triple, options, hasFP64);
	target->setSupportedOpenCLOpts();
	target->setCommandLineOpenCLOpts();
	return target;
}
