/*
 * Built-in calls. Many SPIR-V instructions become calls of built-in
 * functions that later passes expand; this file declares and calls them
 * with their predefined attribute sets, holds the tables that name the
 * built-in, attribute set or intrinsic of an opcode or extended
 * instruction, and builds the common binary operators.
 */
#include <map>

#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// What CallBuiltin needs to know about one extended instruction. The attribute set is an index
// into the attributeSets that CreateAttributeSets fills.
struct ExtInstRow
{
	const char *name;
	uint32_t attributeSet;
	uint32_t signedness; /* 0 none, 1 signed, 2 unsigned */
};

// Rows may share a name, since the mangled parameter types tell the overloads apart: 43, 44 and 45
// are all clamp, with the declared types, unsigned integers and signed integers in turn. The
// numbers in GlslIntrinsicMap have no row here, so dropping one from that map without adding a row
// makes the instruction abort.
const std::map<uint32_t, ExtInstRow> s_glslStd450 = {
	{3, {"trunc", BILAttrsReadNone, 0}},
	{5, {"abs", BILAttrsReadNone, 1}},
	{6, {"sign", BILAttrsReadNone, 0}},
	{7, {"sign", BILAttrsReadNone, 1}},
	{11, {"radians", BILAttrsReadNone, 0}},
	{12, {"degrees", BILAttrsReadNone, 0}},
	{13, {"native_sin", BILAttrsReadNone, 0}},
	{14, {"native_cos", BILAttrsReadNone, 0}},
	{15, {"native_tan", BILAttrsReadNone, 0}},
	{16, {"asin", BILAttrsReadNone, 0}},
	{17, {"acos", BILAttrsReadNone, 0}},
	{19, {"sinh", BILAttrsReadNone, 0}},
	{20, {"cosh", BILAttrsReadNone, 0}},
	{21, {"tanh", BILAttrsReadNone, 0}},
	{22, {"asinh", BILAttrsReadNone, 0}},
	{23, {"acosh", BILAttrsReadNone, 0}},
	{24, {"atanh", BILAttrsReadNone, 0}},
	{25, {"atan2", BILAttrsReadNone, 0}},
	{27, {"exp", BILAttrsReadNone, 0}},
	{28, {"log", BILAttrsReadNone, 0}},
	{33, {"determinant", BILAttrsReadNone, 0}},
	{34, {"inverse", BILAttrsReadNone, 0}},
	{36, {"modf_struct", BILAttrsReadNone, 0}},
	{41, {"max", BILAttrsReadNone, 2}},
	{42, {"max", BILAttrsReadNone, 1}},
	{43, {"clamp", BILAttrsReadNone, 0}},
	{44, {"clamp", BILAttrsReadNone, 2}},
	{45, {"clamp", BILAttrsReadNone, 1}},
	{46, {"mix", BILAttrsReadNone, 0}},
	{47, {"mix", BILAttrsReadNone, 0}},
	{48, {"step", BILAttrsReadNone, 0}},
	{49, {"smoothstep", BILAttrsReadNone, 0}},
	{52, {"frexp_struct", BILAttrsReadNone, 0}},
	{53, {"ldexp", BILAttrsReadNone, 0}},
	{58, {"packHalf2x16", BILAttrsReadNone, 0}},
	{59, {"packDouble2x32", BILAttrsReadNone, 0}},
	{62, {"unpackHalf2x16", BILAttrsReadNone, 0}},
	{65, {"unpackDouble2x32", BILAttrsReadNone, 0}},
	{66, {"length", BILAttrsReadNone, 0}},
	{67, {"distance", BILAttrsReadNone, 0}},
	{68, {"cross", BILAttrsReadNone, 0}},
	{69, {"normalize", BILAttrsReadNone, 0}},
	{70, {"faceforward", BILAttrsReadNone, 0}},
	{71, {"reflect", BILAttrsReadNone, 0}},
	{72, {"refract", BILAttrsReadNone, 0}},
	{73, {"findLSB", BILAttrsReadNone, 0}},
	{74, {"findMSB", BILAttrsReadNone, 1}},
	{75, {"findMSB", BILAttrsReadNone, 2}},
	{76, {"interpolateAtCentroid", BILAttrsReadNone, 0}},
	{77, {"interpolateAtSample", BILAttrsReadNone, 0}},
	{78, {"interpolateAtOffset", BILAttrsReadNone, 0}},
	{79, {"nmin", BILAttrsReadNone, 0}},
	{80, {"nmax", BILAttrsReadNone, 0}},
	{81, {"nclamp", BILAttrsReadNone, 0}},
};

/* The OpenCL.std instruction names, by number; the signed and unsigned
 * integer forms share one built-in name. */
const std::map<uint32_t, const char *> s_openclStdNames = {
	{0, "acos"},
	{1, "acosh"},
	{2, "acospi"},
	{3, "asin"},
	{4, "asinh"},
	{5, "asinpi"},
	{6, "atan"},
	{7, "atan2"},
	{8, "atanh"},
	{9, "atanpi"},
	{10, "atan2pi"},
	{11, "cbrt"},
	{12, "ceil"},
	{13, "copysign"},
	{14, "cos"},
	{15, "cosh"},
	{16, "cospi"},
	{17, "erfc"},
	{18, "erf"},
	{19, "exp"},
	{20, "exp2"},
	{21, "exp10"},
	{22, "expm1"},
	{23, "fabs"},
	{24, "fdim"},
	{25, "floor"},
	{26, "fma"},
	{27, "fmax"},
	{28, "fmin"},
	{29, "fmod"},
	{30, "fract"},
	{31, "frexp"},
	{32, "hypot"},
	{33, "ilogb"},
	{34, "ldexp"},
	{35, "lgamma"},
	{36, "lgamma_r"},
	{37, "log"},
	{38, "log2"},
	{39, "log10"},
	{40, "log1p"},
	{41, "logb"},
	{42, "mad"},
	{43, "maxmag"},
	{44, "minmag"},
	{45, "modf"},
	{46, "nan"},
	{47, "nextafter"},
	{48, "pow"},
	{49, "pown"},
	{50, "powr"},
	{51, "remainder"},
	{52, "remquo"},
	{53, "rint"},
	{54, "rootn"},
	{55, "round"},
	{56, "rsqrt"},
	{57, "sin"},
	{58, "sincos"},
	{59, "sinh"},
	{60, "sinpi"},
	{61, "sqrt"},
	{62, "tan"},
	{63, "tanh"},
	{64, "tanpi"},
	{65, "tgamma"},
	{66, "trunc"},
	{67, "half_cos"},
	{68, "half_divide"},
	{69, "half_exp"},
	{70, "half_exp2"},
	{71, "half_exp10"},
	{72, "half_log"},
	{73, "half_log2"},
	{74, "half_log10"},
	{75, "half_powr"},
	{76, "half_recip"},
	{77, "half_rsqrt"},
	{78, "half_sin"},
	{79, "half_sqrt"},
	{80, "half_tan"},
	{81, "native_cos"},
	{82, "native_divide"},
	{83, "native_exp"},
	{84, "native_exp2"},
	{85, "native_exp10"},
	{86, "native_log"},
	{87, "native_log2"},
	{88, "native_log10"},
	{89, "native_powr"},
	{90, "native_recip"},
	{91, "native_rsqrt"},
	{92, "native_sin"},
	{93, "native_sqrt"},
	{94, "native_tan"},
	{95, "fclamp"},
	{96, "degrees"},
	{97, "fmax_common"},
	{98, "fmin_common"},
	{99, "mix"},
	{100, "radians"},
	{101, "step"},
	{102, "smoothstep"},
	{103, "sign"},
	{104, "cross"},
	{105, "distance"},
	{106, "length"},
	{107, "normalize"},
	{108, "fast_distance"},
	{109, "fast_length"},
	{110, "fast_normalize"},
	{141, "abs"},
	{142, "abs_diff"},
	{143, "add_sat"},
	{144, "add_sat"},
	{145, "hadd"},
	{146, "hadd"},
	{147, "rhadd"},
	{148, "rhadd"},
	{149, "clamp"},
	{150, "clamp"},
	{151, "clz"},
	{152, "ctz"},
	{153, "mad_hi"},
	{154, "mad_sat"},
	{155, "mad_sat"},
	{156, "max"},
	{157, "max"},
	{158, "min"},
	{159, "min"},
	{160, "mul_hi"},
	{161, "rotate"},
	{162, "sub_sat"},
	{163, "sub_sat"},
	{164, "upsample"},
	{165, "upsample"},
	{166, "popcount"},
	{167, "mad24"},
	{168, "mad24"},
	{169, "mul24"},
	{170, "mul24"},
	{171, "vloadn"},
	{172, "vstoren"},
	{173, "vload_half"},
	{174, "vload_halfn"},
	{175, "vstore_half"},
	{176, "vstore_half_r"},
	{177, "vstore_halfn"},
	{178, "vstore_halfn_r"},
	{179, "vloada_halfn"},
	{180, "vstorea_halfn"},
	{181, "vstorea_halfn_r"},
	{182, "shuffle"},
	{183, "shuffle2"},
	{184, "printf"},
	{185, "prefetch"},
	{186, "bitselect"},
	{187, "select"},
	{201, "abs"},
	{202, "abs_diff"},
	{203, "mul_hi"},
	{204, "mad_hi"},
};

// Joins the names above with their attribute sets when the program starts. It must stay below
// s_openclStdNames, because objects of one source file are initialised in the order of their
// definitions. The signedness is 0 throughout, so the declared operand types alone choose the
// overload.
const std::map<uint32_t, ExtInstRow> s_openclStd = []()
{
	// The exceptions to ReadNone. Functions that write through a pointer argument get ArgMemOnly,
	// and the loads add ReadOnly to it. With ReadNone, LLVM could delete a vstoren, whose result
	// nobody uses, or move a vloadn across a store. The keys are std::string so that names are
	// compared by content, not by address.
	static const std::map<std::string, uint32_t> special = {
		{"fract", BILAttrsArgMemOnly},
		{"frexp", BILAttrsArgMemOnly},
		{"lgamma_r", BILAttrsArgMemOnly},
		{"modf", BILAttrsArgMemOnly},
		{"remquo", BILAttrsArgMemOnly},
		{"sincos", BILAttrsArgMemOnly},
		{"vstoren", BILAttrsArgMemOnly},
		{"vstore_half", BILAttrsArgMemOnly},
		{"vstore_half_r", BILAttrsArgMemOnly},
		{"vstore_halfn", BILAttrsArgMemOnly},
		{"vstore_halfn_r", BILAttrsArgMemOnly},
		{"vstorea_halfn", BILAttrsArgMemOnly},
		{"vstorea_halfn_r", BILAttrsArgMemOnly},
		{"vloadn", BILAttrsReadOnlyArgMemOnly},
		{"vload_half", BILAttrsReadOnlyArgMemOnly},
		{"vload_halfn", BILAttrsReadOnlyArgMemOnly},
		{"vloada_halfn", BILAttrsReadOnlyArgMemOnly},
		{"printf", BILAttrsNoDuplicate},
		{"prefetch", BILAttrsNoDuplicate},
	};
	std::map<uint32_t, ExtInstRow> rows;
	for (const auto &entry : s_openclStdNames)
	{
		auto set = special.find(entry.second);
		// For example, 0 becomes acos with ReadNone, and 171 becomes vloadn with
		// ReadOnlyArgMemOnly.
		rows[entry.first] = {entry.second, set != special.end() ? set->second : BILAttrsReadNone, 0};
	}
	return rows;
}();

// Finds the row for an instruction or aborts with its number and set, so the three accessors below
// have no failure value to return. The reference points into a table of static lifetime and stays
// valid.
const ExtInstRow &FindExtInstRow(uint32_t set, uint32_t number)
{
	const std::map<uint32_t, ExtInstRow> *table = set == BILExtInstSetGLSLStd450  ? &s_glslStd450
	                                              : set == BILExtInstSetOpenCLStd ? &s_openclStd
	                                                                              : nullptr;
	if (table == nullptr)
	{
		BILAbort("an instruction of an extended instruction set that is not translated");
	}
	auto found = table->find(number);
	if (found == table->end())
	{
		std::string text = std::string("extended instruction ") + std::to_string(number) + " of " +
		                   (set == BILExtInstSetGLSLStd450 ? "GLSL.std.450" : "OpenCL.std") + " is not translated";
		BILAbort(text.c_str());
	}
	return found->second;
}

// Puts the attributes on the function itself, not on its parameters or its return value.
llvm::AttributeList MakeAttributes(llvm::LLVMContext &context, std::initializer_list<llvm::Attribute::AttrKind> kinds)
{
	llvm::AttrBuilder builder(context);
	for (llvm::Attribute::AttrKind kind : kinds)
	{
		builder.addAttribute(kind);
	}
	return llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex, builder);
}

} // namespace

// The string returned is a literal from the tables, so the caller need not copy or free it.
const char *BILExtInstBuiltinName(uint32_t set, uint32_t number)
{
	return FindExtInstRow(set, number).name;
}

uint32_t BILExtInstBuiltinAttributeSet(uint32_t set, uint32_t number)
{
	return FindExtInstRow(set, number).attributeSet;
}

// Gives 0 to leave the operand types as declared, 1 to mangle them as signed and 2 as unsigned.
// TranslateExtInst turns the 2 into the signedness 0 that BIL integer types use, so the two
// encodings must not be mixed.
uint32_t BILExtInstBuiltinSignedness(uint32_t set, uint32_t number)
{
	return FindExtInstRow(set, number).signedness;
}

// Fills the table that CallBuiltin indexes, so it has to run before the first built-in call.
// CallBuiltin checks no more than the range of the index; a set added to the enumeration therefore
// needs its own line here too.
void BILToLLVMTranslator::CreateAttributeSets()
{
	using K = llvm::Attribute::AttrKind;
	llvm::LLVMContext &c = *context;
	attributeSets[BILAttrsNone] = llvm::AttributeList();
	attributeSets[BILAttrsNoUnwind] = MakeAttributes(c, {K::NoUnwind});
	// Convergent forbids LLVM to make a call depend on further control flow, and NoDuplicate
	// forbids copying it. Both restrict optimisation, whereas ReadNone, ReadOnly and ArgMemOnly
	// permit more of it, so a wrong promise among the latter can change results.
	attributeSets[BILAttrsConvergent] = MakeAttributes(c, {K::NoUnwind, K::Convergent});
	attributeSets[BILAttrsReadNone] = MakeAttributes(c, {K::NoUnwind, K::ReadNone});
	attributeSets[BILAttrsReadNoneConvergent] = MakeAttributes(c, {K::NoUnwind, K::ReadNone, K::Convergent});
	attributeSets[BILAttrsReadOnly] = MakeAttributes(c, {K::NoUnwind, K::ReadOnly});
	attributeSets[BILAttrsReadOnlyConvergent] = MakeAttributes(c, {K::NoUnwind, K::ReadOnly, K::Convergent});
	attributeSets[BILAttrsArgMemOnly] = MakeAttributes(c, {K::NoUnwind, K::ArgMemOnly});
	attributeSets[BILAttrsReadOnlyArgMemOnly] = MakeAttributes(c, {K::NoUnwind, K::ReadOnly, K::ArgMemOnly});
	attributeSets[BILAttrsNoReturn] = MakeAttributes(c, {K::NoUnwind, K::NoReturn});
	attributeSets[BILAttrsNoDuplicate] = MakeAttributes(c, {K::NoUnwind, K::NoDuplicate});
	attributeSets[BILAttrsNoDuplicateConvergent] = MakeAttributes(c, {K::NoUnwind, K::NoDuplicate, K::Convergent});
	attributeSets[BILAttrsArgMemOnlyNoDuplicate] = MakeAttributes(c, {K::NoUnwind, K::ArgMemOnly, K::NoDuplicate});
}

// Raises the number of reserved temporaries when a callee with one of these name prefixes is
// declared. The maximum is kept rather than a sum: a PatchConst call after a GETOCP call leaves
// the count at 8.
void BILToLLVMTranslator::NoteReservedTemporaries(const llvm::Function *function)
{
	llvm::StringRef name = function->getName();
	uint32_t reserved = 0;
	// The lengths compared are those of the prefixes, 11 here and 15 below, so longer names with a
	// suffix match as well.
	if (name.size() >= 11 && (name.startswith("ZUL::GETOCP") || name.startswith("ZUL::GETICP")))
	{
		reserved = 8;
	}
	else if (name.size() >= 15 && name.startswith("ZUL::PatchConst"))
	{
		reserved = 4;
	}
	reservedTemporaries = std::max(reservedTemporaries, reserved);
}

// Declares the built-in on first use and emits a call at the builder's current position. The LLVM
// signature comes from the argument values, while argumentTypes serves the mangled name alone, so
// the two lists have to describe the same parameters in the same order.
llvm::CallInst *BILToLLVMTranslator::CallBuiltin(const std::string &name, llvm::ArrayRef<llvm::Value *> arguments,
                                                 llvm::ArrayRef<BILType *> argumentTypes, llvm::Type *returnType,
                                                 uint32_t attributeSet, bool mangle, bool lowPrecision)
{
	// The flags accumulate over the whole translation. Branches is set here but not by the two
	// CallIntrinsic overloads.
	flags |= BILPipelineBranches | BILPipelineBuiltinCalls | BILPipelineInlining;
	std::vector<llvm::Type *> parameterTypes;
	for (llvm::Value *argument : arguments)
	{
		parameterTypes.push_back(argument->getType());
	}
	llvm::FunctionType *type = llvm::FunctionType::get(returnType, parameterTypes, false);
	std::string calleeName = name;
	if (mangle)
	{
		// The low-precision variant is a separate function: the prefix goes on before mangling, so
		// clamp becomes l:clamp and cannot collide with the normal one.
		std::string base = lowPrecision ? "l:" + name : name;
		std::vector<MangledParameter> parameters;
		for (BILType *argumentType : argumentTypes)
		{
			MangledParameter parameter;
			parameter.type = GetLLVMType(argumentType);
			// The LLVM type alone would give int and uint the same name, i32 in both cases, so the
			// sign is taken from the BIL type.
			parameter.isSigned = BILTypeIsSigned(argumentType);
			parameters.push_back(parameter);
		}
		calleeName = MangleBuiltinName(base, parameters);
		// Calls on the same image type can differ in nothing but their result, for instance one
		// integer or a vector of two for a size query. The mangled result type is appended after a
		// dot, so that each result gets its own declaration instead of failing the signature check
		// below.
		if (!argumentTypes.empty() && argumentTypes[0]->kind == BILKindImageType && !returnType->isVoidTy())
		{
			std::string suffix;
			llvm::raw_string_ostream stream(suffix);
			MangledParameter result;
			result.type = returnType;
			MangleBuiltinParameterType(stream, result);
			calleeName += "." + stream.str();
		}
	}
	if (attributeSet >= BILAttributeSetCount)
	{
		BILAbort("an attribute set outside the predefined ones");
	}
	// A function already in the module under this name is reused. The attribute set passed here
	// takes effect when the declaration is new, so callers of one built-in should agree on the
	// set.
	llvm::FunctionCallee callee = llvmModule->getOrInsertFunction(calleeName, type, attributeSets[attributeSet]);
	if (llvm::Function *function = llvm::dyn_cast<llvm::Function>(callee.getCallee()))
	{
		NoteReservedTemporaries(function);
		// One mangled name must stand for one signature. A difference means that the BIL types
		// gave the same name to different LLVM types, and calling through the wrong type would be
		// undefined, so translation stops here.
		if (function->getFunctionType() != type)
		{
			std::string text = "the built-in " + calleeName + " is called with two signatures";
			BILAbort(text.c_str());
		}
	}
	else
	{
		std::string text = "the built-in name " + calleeName + " is held by a global that is no function";
		BILAbort(text.c_str());
	}
	return builder.CreateCall(callee.getFunctionType(), callee.getCallee(), arguments);
}

// The overloads are the types that LLVM appends to the intrinsic's name, not the full parameter
// list: llvm.fma on float takes the single overload float although it has three arguments.
llvm::CallInst *BILToLLVMTranslator::CallIntrinsic(llvm::Intrinsic::ID id, llvm::ArrayRef<llvm::Type *> overloads,
                                                   llvm::ArrayRef<llvm::Value *> arguments)
{
	flags |= BILPipelineBuiltinCalls | BILPipelineInlining;
	llvm::Function *declaration = llvm::Intrinsic::getDeclaration(llvmModule.get(), id, overloads);
	NoteReservedTemporaries(declaration);
	return builder.CreateCall(declaration->getFunctionType(), declaration, arguments);
}

llvm::CallInst *BILToLLVMTranslator::CallIntrinsic(QluIntrinsic id, llvm::ArrayRef<llvm::Type *> overloads,
                                                   llvm::ArrayRef<llvm::Value *> arguments)
{
	flags |= BILPipelineBuiltinCalls | BILPipelineInlining;
	llvm::Function *declaration = GetQluIntrinsicDeclaration(*llvmModule, id, overloads);
	// A null declaration means that the overload types do not fit the intrinsic. This has to be
	// settled before NoteReservedTemporaries, which reads the name through the pointer.
	if (declaration == nullptr)
	{
		std::string text = GetQluIntrinsicBaseName(id) + " is called with types it does not take";
		BILAbort(text.c_str());
	}
	NoteReservedTemporaries(declaration);
	return builder.CreateCall(declaration->getFunctionType(), declaration, arguments);
}

// Gives the base name, before mangling, of the built-in for an opcode. Opcodes may share a name
// when their operand types differ. One with a case here also needs one in
// BuiltinAttributeSetForOpcode, since CallBuiltinForOpcode asks both.
std::string BILToLLVMTranslator::BuiltinNameForOpcode(uint32_t opcode) const
{
	bool kernel = module->ExecutionModel() == BILModelKernel;
	switch (opcode)
	{
	case BILOpTranspose:
		return "transpose";
	case BILOpImageQueryFormat:
		return "get_image_channel_data_type";
	case BILOpImageQueryOrder:
		return "get_image_channel_order";
	// Both size queries use one name; the level operand of the Lod form gives it another parameter
	// list and so another mangled name.
	case BILOpImageQuerySizeLod:
	case BILOpImageQuerySize:
		return "ZUL::SampleDim.";
	case BILOpQuantizeToF16:
		return "quantizeToF16";
	case BILOpFRem:
		// Outside kernels the two remainders need separate names because SPIR-V gives them
		// different signs: for -5.5 and 2.0, OpFRem follows the dividend and yields -1.5, while
		// OpFMod follows the divisor and yields 0.5.
		return kernel ? "fmod" : "rem";
	case BILOpFMod:
		return kernel ? "fmod" : "mod";
	// The four products are overloads of one name. Operand order matters for them: vector times
	// matrix and matrix times vector are told apart by the order of the mangled parameter types.
	case BILOpMatrixTimesScalar:
	case BILOpVectorTimesMatrix:
	case BILOpMatrixTimesVector:
	case BILOpMatrixTimesMatrix:
		return "fmul";
	case BILOpOuterProduct:
		return "outerProduct";
	case BILOpAny:
		return "any";
	case BILOpAll:
		return "all";
	case BILOpIsNan:
		return "isnan";
	case BILOpIsInf:
		return "isinf";
	case BILOpIsFinite:
		return "isfinite";
	case BILOpIsNormal:
		return "isnormal";
	case BILOpSignBitSet:
		return "signbit";
	case BILOpLessOrGreater:
		return "islessgreater";
	case BILOpOrdered:
		return "isordered";
	case BILOpUnordered:
		return "isunordered";
	case BILOpDPdx:
		return "dFdx";
	case BILOpDPdy:
		return "dFdy";
	case BILOpFwidth:
		return "fwidth";
	case BILOpDPdxFine:
		return "::ZUL:DSXF";
	case BILOpDPdyFine:
		return "::ZUL:DSYF";
	case BILOpFwidthFine:
		return "fwidthFine";
	case BILOpDPdxCoarse:
		return "::ZUL:DSXCOARSE";
	case BILOpDPdyCoarse:
		return "::ZUL:DSYCOARSE";
	case BILOpFwidthCoarse:
		return "fwidthCoarse";
	case BILOpEmitVertex:
		return "ZUL::EmitVertex";
	case BILOpEndPrimitive:
		return "ZUL::EndPrimitive";
	case BILOpEmitStreamVertex:
		return "ZUL::EmitStreamVertex";
	case BILOpEndStreamPrimitive:
		return "ZUL::EndStreamPrimitive";
	case BILOpSDotKHR:
		return "ZUL::SDot";
	case BILOpUDotKHR:
		return "ZUL::UDot";
	case BILOpSUDotKHR:
		return "ZUL::SUDot";
	case BILOpSDotAccSatKHR:
		return "ZUL::SDotAccSat";
	case BILOpUDotAccSatKHR:
		return "ZUL::UDotAccSat";
	case BILOpSUDotAccSatKHR:
		return "ZUL::SUDotAccSat";
	case BILOpReadClockKHR:
		return "ZUL::GetMiscTimer";
	default:
	{
		std::string text = "opcode " + std::to_string(opcode) + " has no built-in";
		BILAbort(text.c_str());
	}
	}
}

// Chooses how freely LLVM may treat the call. An opcode without a case aborts instead of getting a
// default, because a set that promises too much would let the optimiser drop or move calls
// silently.
uint32_t BILToLLVMTranslator::BuiltinAttributeSetForOpcode(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpTranspose:
	case BILOpQuantizeToF16:
	case BILOpFRem:
	case BILOpFMod:
	case BILOpMatrixTimesScalar:
	case BILOpVectorTimesMatrix:
	case BILOpMatrixTimesVector:
	case BILOpMatrixTimesMatrix:
	case BILOpOuterProduct:
	case BILOpAny:
	case BILOpAll:
	case BILOpIsNan:
	case BILOpIsInf:
	case BILOpIsFinite:
	case BILOpIsNormal:
	case BILOpSignBitSet:
	case BILOpLessOrGreater:
	case BILOpOrdered:
	case BILOpUnordered:
	case BILOpSDotKHR:
	case BILOpUDotKHR:
	case BILOpSUDotKHR:
	case BILOpSDotAccSatKHR:
	case BILOpUDotAccSatKHR:
	case BILOpSUDotAccSatKHR:
		// These results depend on the arguments alone, so equal calls may be merged and unused
		// ones deleted.
		return BILAttrsReadNone;
	case BILOpImageQueryFormat:
	case BILOpImageQueryOrder:
	case BILOpImageQuerySizeLod:
	case BILOpImageQuerySize:
		return BILAttrsReadOnly;
	case BILOpDPdx:
	case BILOpDPdy:
	case BILOpFwidth:
	case BILOpDPdxFine:
	case BILOpDPdyFine:
	case BILOpFwidthFine:
	case BILOpDPdxCoarse:
	case BILOpDPdyCoarse:
	case BILOpFwidthCoarse:
		// A derivative compares neighbouring invocations, so moving the call under a further
		// condition could change its value. ReadNone still lets an unused derivative be removed.
		return BILAttrsReadNoneConvergent;
	case BILOpEmitVertex:
	case BILOpEndPrimitive:
	case BILOpEmitStreamVertex:
	case BILOpEndStreamPrimitive:
		// Emitting a vertex or ending a primitive is an effect in itself. No memory promise is
		// made, so the calls keep their number and order even though they return nothing.
		return BILAttrsNoUnwind;
	case BILOpReadClockKHR:
		// Two reads of the clock must stay two reads, so ReadNone and ReadOnly are left out, and
		// NoDuplicate keeps one read from being copied into several.
		return BILAttrsNoDuplicate;
	default:
	{
		std::string text = "opcode " + std::to_string(opcode) + " has no built-in attribute set";
		BILAbort(text.c_str());
	}
	}
}

// Gives names without the type suffix that LLVM adds to overloaded intrinsics: the 32-bit bit
// count is declared as llvm.ctpop.i32, so the string returned here is not yet the name of that
// declaration.
const char *BILToLLVMTranslator::IntrinsicForOpcode(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpBitFieldInsert:
		return "llvm.qlu.bfi.glcommon";
	case BILOpBitFieldSExtract:
		// The signed and unsigned extracts differ in how the field is widened: a 4-bit field of
		// 1111 gives -1 in the signed form and 15 in the unsigned one.
		return "llvm.qlu.ibfe.glcommon";
	case BILOpBitFieldUExtract:
		return "llvm.qlu.ubfe.glcommon";
	case BILOpBitReverse:
		return "llvm.qlu.bitrev";
	case BILOpBitCount:
		return "llvm.ctpop";
	case BILOpLifetimeStart:
		return "llvm.lifetime.start";
	case BILOpLifetimeStop:
		return "llvm.lifetime.end";
	case BILOpAssumeTrueKHR:
		return "llvm.assume";
	case BILOpExpectKHR:
		return "llvm.expect";
	default:
	{
		std::string text = "opcode " + std::to_string(opcode) + " has no intrinsic";
		BILAbort(text.c_str());
	}
	}
}

// Looks up name and attribute set by opcode and calls the mangled built-in. The values and the
// slots are separate lists, so a caller may pass a converted value and still have it mangled by
// the type of the operand it came from; there must be one slot per argument, in the same order.
llvm::CallInst *BILToLLVMTranslator::CallBuiltinForOpcode(uint32_t opcode, llvm::ArrayRef<llvm::Value *> arguments,
                                                          BILInstruction &instruction,
                                                          llvm::ArrayRef<uint32_t> operandSlots, llvm::Type *returnType,
                                                          const BILDecorationMap &decorations)
{
	std::string name = BuiltinNameForOpcode(opcode);
	uint32_t attributeSet = BuiltinAttributeSetForOpcode(opcode);
	std::vector<BILType *> argumentTypes;
	for (uint32_t slot : operandSlots)
	{
		// A slot past the last operand is treated like an operand without a type: both end in the
		// abort, as no name could be mangled for them.
		BILNode *node = slot < instruction.operandCount ? instruction.OperandNode(slot) : nullptr;
		if (node == nullptr || !BILNodeHasType(node))
		{
			BILAbort("a built-in argument without a type");
		}
		argumentTypes.push_back(node->GetType());
	}
	llvm::CallInst *call = CallBuiltin(name, arguments, argumentTypes, returnType, attributeSet, true,
	                                   decorations.Find(BILDecorationRelaxedPrecision));
	if (opcode == BILOpQuantizeToF16 || opcode == BILOpBitcast)
	{
		// Quantising has to give a defined result for a NaN, and under the no-NaNs flag such an
		// input would make the result poison. The state is read from the call, changed in this one
		// flag and written back, so the other settings survive.
		FPMathAndPrecision state = GetFPMathAndPrecision(call);
		state.fastMath.setNoNaNs(false);
		ApplyFPMathAndPrecision(state, call);
	}
	ApplyFloatControls(call, decorations);
	return call;
}

// Emits one operator for two values of the same type. The logical opcodes work on truth values
// obtained through ToBool, and their result is turned back by FromBool unless onlyLogicallyUsed
// says that the users want the bare truth value.
llvm::Value *BILToLLVMTranslator::CreateBinaryOp(uint32_t opcode, llvm::Value *left, llvm::Value *right,
                                                 const BILDecorationMap &decorations, bool onlyLogicallyUsed)
{
	llvm::Value *result = nullptr;
	bool logical = false;
	switch (opcode)
	{
	case BILOpLogicalEqual:
		result = builder.CreateICmpEQ(ToBool(left), ToBool(right));
		logical = true;
		break;
	case BILOpLogicalNotEqual:
		result = builder.CreateICmpNE(ToBool(left), ToBool(right));
		logical = true;
		break;
	case BILOpLogicalOr:
		result = builder.CreateOr(ToBool(left), ToBool(right));
		logical = true;
		break;
	case BILOpLogicalAnd:
		result = builder.CreateAnd(ToBool(left), ToBool(right));
		logical = true;
		break;
	default:
	{
		llvm::Instruction::BinaryOps operation;
		// LLVM integer types have no sign, so the opcode has to carry it into the choice of
		// operation. The bits 0xFFFFFFFE divided by 2 give 0x7FFFFFFF with UDiv but -1 with SDiv.
		switch (opcode)
		{
		case BILOpIAdd:
			operation = llvm::Instruction::Add;
			break;
		case BILOpFAdd:
			operation = llvm::Instruction::FAdd;
			break;
		case BILOpISub:
			operation = llvm::Instruction::Sub;
			break;
		case BILOpFSub:
			operation = llvm::Instruction::FSub;
			break;
		case BILOpIMul:
			operation = llvm::Instruction::Mul;
			break;
		case BILOpFMul:
			operation = llvm::Instruction::FMul;
			break;
		case BILOpUDiv:
			operation = llvm::Instruction::UDiv;
			break;
		case BILOpSDiv:
			operation = llvm::Instruction::SDiv;
			break;
		// For unsigned numbers modulo and remainder are the same, so OpUMod can use URem.
		case BILOpUMod:
			operation = llvm::Instruction::URem;
			break;
		// SRem takes the sign of the dividend, so -7 and 3 give -1. A modulo that follows the
		// divisor would give 2 and cannot share this case.
		case BILOpSRem:
			operation = llvm::Instruction::SRem;
			break;
		case BILOpBitwiseOr:
			operation = llvm::Instruction::Or;
			break;
		case BILOpBitwiseAnd:
			operation = llvm::Instruction::And;
			break;
		case BILOpBitwiseXor:
			operation = llvm::Instruction::Xor;
			break;
		// The logical shift fills with zeros and the arithmetic one with the sign bit: 0x80000000
		// shifted right by 4 gives 0x08000000 here and 0xF8000000 in the next case.
		case BILOpShiftRightLogical:
			operation = llvm::Instruction::LShr;
			break;
		case BILOpShiftRightArithmetic:
			operation = llvm::Instruction::AShr;
			break;
		case BILOpShiftLeftLogical:
			operation = llvm::Instruction::Shl;
			break;
		default:
		{
			std::string text = "opcode " + std::to_string(opcode) + " is no binary operator";
			BILAbort(text.c_str());
		}
		}
		// LLVM requires equal operand types, while SPIR-V lets a shift count differ in width from
		// the value shifted. Such a count has to be converted by the caller before it gets here.
		if (left->getType() != right->getType())
		{
			BILAbort("a binary operation on operands of two types");
		}
		bool floating = operation == llvm::Instruction::FAdd || operation == llvm::Instruction::FSub ||
		                operation == llvm::Instruction::FMul;
		// Vectors are judged by their component type, so <4 x float> passes for FAdd and <4 x i32>
		// for Add.
		llvm::Type *scalar = left->getType()->getScalarType();
		// An LLVM build without assertions would accept a float addition of integers and produce
		// invalid IR, so the mismatch is stopped here. Pointers fail both tests and are rejected
		// as well.
		if (floating ? !scalar->isFloatingPointTy() : !scalar->isIntegerTy())
		{
			BILAbort("a binary operation on operands of a type it does not take");
		}
		// The builder folds constant operands, so the result may be a constant rather than an
		// instruction; what follows has to work with a plain value.
		result = builder.CreateBinOp(operation, left, right);
		break;
	}
	}
	ApplyFloatControls(result, decorations);
	// The conversion comes last, so the float controls are applied to the operation itself and not
	// to the value that FromBool returns.
	return logical && !onlyLogicallyUsed ? FromBool(result) : result;
}
