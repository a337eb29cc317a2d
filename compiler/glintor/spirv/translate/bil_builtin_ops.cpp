/*
 * Instructions that become calls of named built-ins or of LLVM intrinsics:
 * derivatives, matrix products, class tests, stream emission and the clock
 * by opcode; the GLSL.std.450 and OpenCL.std extended instructions; the
 * integer dot products. The built-ins are only declared here; the built-in
 * lowering of the pipeline gives them bodies, recognising them by their
 * mangled names. A few GLSL.std.450 instructions map straight onto LLVM or
 * qlu intrinsics, compare-and-select or small expansions.
 */
#include <map>
#include <mutex>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_translator.h"

namespace
{

/* The GLSL.std.450 instructions translated before the table. */
enum BILGlslStd450 : uint32_t
{
	// The enumerators are the instruction numbers GLSL.std.450 itself assigns. TranslateExtInst
	// compares them with the literal read from the module, so they must not be renumbered.
	BILGlslRound = 1,
	BILGlslRoundEven = 2,
	BILGlslFAbs = 4,
	BILGlslFloor = 8,
	BILGlslCeil = 9,
	BILGlslFract = 10,
	BILGlslAtan = 18,
	BILGlslAtan2 = 25,
	BILGlslPow = 26,
	BILGlslExp2 = 29,
	BILGlslLog2 = 30,
	BILGlslSqrt = 31,
	BILGlslInverseSqrt = 32,
	BILGlslModfStruct = 36,
	BILGlslFMin = 37,
	BILGlslUMin = 38,
	BILGlslSMin = 39,
	BILGlslFMax = 40,
	BILGlslUMax = 41,
	BILGlslSMax = 42,
	BILGlslFma = 50,
	BILGlslFrexpStruct = 52,
	BILGlslPackSnorm4x8 = 54,
	BILGlslPackUnorm4x8 = 55,
	BILGlslPackSnorm2x16 = 56,
	BILGlslPackUnorm2x16 = 57,
	BILGlslUnpackSnorm2x16 = 60,
	BILGlslUnpackUnorm2x16 = 61,
	BILGlslUnpackSnorm4x8 = 63,
	BILGlslUnpackUnorm4x8 = 64,
	BILGlslInterpolateAtSample = 77,
	BILGlslInterpolateAtOffset = 78,
};

/* The GLSL.std.450 instructions that are one intrinsic. RoundEven rounds
 * halves to even: llvm.roundeven, not llvm.round, which rounds them away
 * from zero. */
struct IntrinsicRow
{
	// Tells which of the two ids below counts: qluId when true, llvmId when false. The other one
	// holds a filler value and must not be read.
	bool qlu;
	llvm::Intrinsic::ID llvmId;
	QluIntrinsic qluId;
};

// Maps an instruction number to its intrinsic. The map is filled on first use under call_once, so
// concurrent first callers wait for one complete table. After that it is handed out const and
// needs no lock.
const std::map<uint32_t, IntrinsicRow> &GlslIntrinsicMap()
{
	static std::map<uint32_t, IntrinsicRow> map;
	static std::once_flag once;
	std::call_once(once,
	               []
	               {
					   // The atan here is a filler, since the field needs some value; the false in
					   // front of it keeps it from being used. The qlu helper does the same with
					   // not_intrinsic.
					   auto row = [](llvm::Intrinsic::ID id) { return IntrinsicRow{false, id, QluIntrinsic::atan}; };
					   auto qlu = [](QluIntrinsic id) {
						   return IntrinsicRow{true, llvm::Intrinsic::not_intrinsic, id};
					   };
					   // Entries here win over the rows of s_glslStd450, because TranslateExtInst
					   // tries the special translation first. Every intrinsic listed is overloaded
					   // on one type, that of the first operand, which suits pow, minnum and
					   // maxnum because their two operands share it.
					   map = {
						   {BILGlslFMin, row(llvm::Intrinsic::minnum)},
						   {BILGlslFMax, row(llvm::Intrinsic::maxnum)},
						   {BILGlslPow, row(llvm::Intrinsic::pow)},
						   {BILGlslFract, qlu(QluIntrinsic::frac)},
						   {BILGlslFAbs, row(llvm::Intrinsic::fabs)},
						   {BILGlslAtan, qlu(QluIntrinsic::atan)},
						   {BILGlslCeil, row(llvm::Intrinsic::ceil)},
						   {BILGlslExp2, row(llvm::Intrinsic::exp2)},
						   {BILGlslFloor, row(llvm::Intrinsic::floor)},
						   {BILGlslInverseSqrt, qlu(QluIntrinsic::rsqrt)},
						   {BILGlslLog2, row(llvm::Intrinsic::log2)},
						   {BILGlslRound, row(llvm::Intrinsic::round)},
						   {BILGlslRoundEven, row(llvm::Intrinsic::roundeven)},
						   {BILGlslSqrt, row(llvm::Intrinsic::sqrt)},
					   };
				   });
	return map;
}

/* The integer type of the same width as the type (or its vector), with the
 * signedness asked for. */
BILType *WithSignedness(BILModule *module, BILType *type, uint8_t signedness)
{
	// A vector is converted through its component. When the component comes back unchanged the
	// original type object is returned, so no second vector type is requested.
	if (type->kind == BILKindVectorType)
	{
		auto *vector = static_cast<BILVectorType *>(type);
		BILType *component = WithSignedness(module, vector->ComponentType(), signedness);
		return component == vector->ComponentType() ? type : module->GetVectorType(vector->componentCount, component);
	}
	// Types other than integers, such as floats, pass through unchanged, so a caller can apply
	// this to all parameters without checking them first.
	if (type->kind != BILKindIntType || static_cast<BILIntType *>(type)->signedness == signedness)
	{
		return type;
	}
	return module->GetIntType(static_cast<BILIntType *>(type)->width, signedness);
}

// Gives the exponent type that belongs to a frexp operand: i32 for a scalar, and a vector of equal
// length otherwise, so <3 x float> gives <3 x i32>.
llvm::Type *Int32Like(llvm::Type *type)
{
	llvm::Type *int32 = llvm::Type::getInt32Ty(type->getContext());
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		return llvm::FixedVectorType::get(int32, vector->getNumElements());
	}
	return int32;
}

} // namespace

// Passes all operands of the instruction, in order, to the built-in that CallBuiltinForOpcode
// picks. An instruction without a result type becomes a call returning void.
llvm::Value *BILToLLVMTranslator::TranslateBuiltinOpcode(BILInstruction &instruction)
{
	std::vector<llvm::Value *> arguments;
	std::vector<uint32_t> slots;
	for (uint32_t i = 0; i < instruction.operandCount; i++)
	{
		arguments.push_back(OperandValue(instruction, i));
		// Argument i comes from operand i here, so the slots are simply 0, 1, 2 and so on.
		// CallBuiltinForOpcode reads the parameter types for the mangled name through them.
		slots.push_back(i);
	}
	llvm::Type *resultType =
		instruction.resultType != nullptr ? GetLLVMType(instruction.resultType) : builder.getVoidTy();
	llvm::Value *call =
		CallBuiltinForOpcode(instruction.opcode, arguments, instruction, slots, resultType, instruction.decorations);
	// A void call yields no value that later instructions could refer to, so null is returned
	// although the call has been emitted.
	return resultType->isVoidTy() ? nullptr : call;
}

/* The operand count of each GLSL.std.450 instruction, by number (1 to 81);
 * 0 past the set's end. */
static size_t GlslOperandCount(uint32_t number)
{
	static const uint8_t s_counts[] = {
		0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1,
		1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 2, 3, 3, 2, 1, 2, 1, 1,
		1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 3, 2, 3, 1, 1, 1, 1, 2, 2, 2, 2, 3,
	};
	// sizeof equals the number of entries because an entry is one byte wide; a wider element type
	// would break this bound. A number past the end gives 0, so with operands it fails the count
	// check in TranslateExtInst, and without operands it fails in FindExtInstRow.
	return number < sizeof(s_counts) ? s_counts[number] : 0;
}

// Translates the instructions that need more than a call by table row. Null means that nothing was
// emitted and the caller should go on to the table. The operands are indexed without a check, so
// the caller must have compared their number with GlslOperandCount first.
llvm::Value *BILToLLVMTranslator::TranslateGLSLStd450Special(uint32_t set, uint32_t number,
                                                             const std::vector<llvm::Value *> &arguments,
                                                             const std::vector<BILType *> &argumentTypes,
                                                             llvm::Type *resultType,
                                                             const BILDecorationMap &decorations)
{
	if (set != BILExtInstSetGLSLStd450)
	{
		return nullptr;
	}
	bool relaxed = decorations.Find(BILDecorationRelaxedPrecision);
	auto intrinsic = GlslIntrinsicMap().find(number);
	if (intrinsic != GlslIntrinsicMap().end())
	{
		llvm::Type *overload = arguments[0]->getType();
		llvm::Value *call = intrinsic->second.qlu ? CallIntrinsic(intrinsic->second.qluId, {overload}, arguments)
		                                          : CallIntrinsic(intrinsic->second.llvmId, {overload}, arguments);
		ApplyFloatControls(call, decorations);
		return call;
	}
	switch (number)
	{
	case BILGlslUMin:
		// The signedness lies in the predicate, as LLVM integers carry none. On vectors both the
		// compare and the select work per component, so the minimum of (1, 5) and (3, 2) is (1,
		// 2).
		return builder.CreateSelect(builder.CreateICmpULT(arguments[0], arguments[1]), arguments[0], arguments[1]);
	case BILGlslSMin:
		return builder.CreateSelect(builder.CreateICmpSLT(arguments[0], arguments[1]), arguments[0], arguments[1]);
	case BILGlslUMax:
		return builder.CreateSelect(builder.CreateICmpUGT(arguments[0], arguments[1]), arguments[0], arguments[1]);
	case BILGlslSMax:
		return builder.CreateSelect(builder.CreateICmpSGT(arguments[0], arguments[1]), arguments[0], arguments[1]);
	case BILGlslModfStruct:
	case BILGlslFrexpStruct:
	{
		llvm::Type *value = arguments[0]->getType();
		// modf returns fraction and whole part in the operand's own type, while frexp returns a
		// significand of that type and an integer exponent.
		llvm::Type *second = number == BILGlslModfStruct ? value : Int32Like(value);
		llvm::StructType *pair = llvm::StructType::get(*context, {value, second});
		llvm::Value *call = CallBuiltin(BILExtInstBuiltinName(set, number), arguments, argumentTypes, pair,
		                                BILExtInstBuiltinAttributeSet(set, number), true, relaxed);
		// LLVM keeps one object per literal struct type in a context, so comparing pointers is
		// enough to see that the call already returns the wanted type.
		if (pair == resultType)
		{
			return call;
		}
		auto *structType = llvm::dyn_cast<llvm::StructType>(resultType);
		if (structType == nullptr)
		{
			BILAbort("a struct-returning extended instruction without a struct result");
		}
		// The result struct may be laid out differently from the plain pair. MapCompositeIndices
		// gives the index paths of members 0 and 1 in it, and the two values are moved there one
		// by one; elements outside these paths stay undef.
		std::vector<unsigned> first;
		std::vector<unsigned> secondPlace;
		MapCompositeIndices(structType, {0}, first);
		MapCompositeIndices(structType, {1}, secondPlace);
		llvm::Value *result =
			builder.CreateInsertValue(llvm::UndefValue::get(structType), builder.CreateExtractValue(call, {0}), first);
		return builder.CreateInsertValue(result, builder.CreateExtractValue(call, {1}), secondPlace);
	}
	case BILGlslFma:
	{
		llvm::Type *type = arguments[0]->getType();
		// Half operands outside kernels are computed in float and narrowed afterwards; other
		// types, and half in kernels, go to llvm.fma directly. A <2 x half> operand is thus
		// widened to <2 x float> before the call.
		if (!type->getScalarType()->isHalfTy() || module->ExecutionModel() == BILModelKernel)
		{
			llvm::Value *call = CallIntrinsic(llvm::Intrinsic::fma, {type}, arguments);
			ApplyFloatControls(call, decorations);
			return call;
		}
		llvm::Type *wide = llvm::Type::getFloatTy(*context);
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
		{
			wide = llvm::FixedVectorType::get(wide, vector->getNumElements());
		}
		std::vector<llvm::Value *> widened;
		for (llvm::Value *argument : arguments)
		{
			widened.push_back(builder.CreateFPExt(argument, wide));
		}
		return NarrowToHalf(CallIntrinsic(llvm::Intrinsic::fma, {wide}, widened), type);
	}
	case BILGlslPackSnorm4x8:
	case BILGlslPackUnorm4x8:
	case BILGlslPackSnorm2x16:
	case BILGlslPackUnorm2x16:
	{
		// The shape follows from the number: the 4x8 forms take four floats at 8 bits, the 2x16
		// forms two floats at 16 bits, 32 bits in total either way. PackUnorm4x8 becomes
		// packscaleu on <4 x float> with 8 as second argument.
		bool small = number == BILGlslPackSnorm4x8 || number == BILGlslPackUnorm4x8;
		bool snorm = number == BILGlslPackSnorm4x8 || number == BILGlslPackSnorm2x16;
		llvm::Value *call =
			CallIntrinsic(snorm ? QluIntrinsic::packscale : QluIntrinsic::packscaleu,
		                  {builder.getInt32Ty(), llvm::FixedVectorType::get(builder.getFloatTy(), small ? 4 : 2)},
		                  {arguments[0], builder.getInt32(small ? 8 : 16)});
		ApplyFloatControls(call, decorations);
		return call;
	}
	case BILGlslUnpackSnorm2x16:
	case BILGlslUnpackUnorm2x16:
	case BILGlslUnpackSnorm4x8:
	case BILGlslUnpackUnorm4x8:
	{
		bool small = number == BILGlslUnpackSnorm4x8 || number == BILGlslUnpackUnorm4x8;
		bool snorm = number == BILGlslUnpackSnorm4x8 || number == BILGlslUnpackSnorm2x16;
		// The overload list names the result type first and the operand type second, so it is the
		// reverse of the list for packing.
		llvm::Value *call =
			CallIntrinsic(snorm ? QluIntrinsic::unpackscale : QluIntrinsic::unpackscaleu,
		                  {llvm::FixedVectorType::get(builder.getFloatTy(), small ? 4 : 2), builder.getInt32Ty()},
		                  {arguments[0], builder.getInt32(small ? 8 : 16)});
		ApplyFloatControls(call, decorations);
		return call;
	}
	case BILGlslInterpolateAtSample:
	{
		// Interpolation at a sample is rewritten as interpolation at an offset: the position of
		// the sample is loaded from a table variable and turned into a distance from the pixel
		// centre. The variable has to exist in the module by now, otherwise translation stops.
		BILVariable *table = FindBuiltInVariable(BILOwnSamplePositionTable);
		if (table == nullptr)
		{
			BILAbort("InterpolateAtSample without the sample-position table");
		}
		llvm::Value *global = ValueOf(table);
		llvm::Type *tableType = global->getType()->getPointerElementType();
		llvm::Type *element = tableType->getArrayElementType();
		// The first index steps through the pointer to the table, the second selects the sample.
		std::vector<llvm::Value *> indices{builder.getInt32(0), arguments[1]};
		BILType *positionType = table->PointeeType()->SubType(0);
		// Array elements may be wrapped in a struct. The address and the BIL type then have to
		// descend one level together, because positionType decides how the offset parameter is
		// mangled.
		if (element->isStructTy())
		{
			indices.push_back(builder.getInt32(0));
			positionType = positionType->SubType(0);
		}
		llvm::Value *address = builder.CreateGEP(tableType, global, indices);
		llvm::Value *position = EmitLoad(address, BILAccessRecord(), nullptr);
		// Table positions count from the pixel's corner and the offset from its centre, hence the
		// 0.5 taken from each component: (0.75, 0.25) becomes (0.25, -0.25).
		llvm::Value *offset = builder.CreateFSub(position, llvm::ConstantFP::get(position->getType(), 0.5));
		return CallBuiltin(BILExtInstBuiltinName(set, BILGlslInterpolateAtOffset), {arguments[0], offset},
		                   {argumentTypes[0], positionType}, resultType,
		                   BILExtInstBuiltinAttributeSet(set, BILGlslInterpolateAtOffset), true, false);
	}
	default:
		return nullptr;
	}
}

// Operand 0 is the instruction set, operand 1 the literal instruction number, and the arguments
// start at 2. The special translation is tried first; what it declines is called by the name,
// attribute set and signedness of its table row.
llvm::Value *BILToLLVMTranslator::TranslateExtInst(BILInstruction &instruction)
{
	const BILNode *setNode = instruction.OperandNode(0);
	if (setNode == nullptr || setNode->kind != BILKindExtInstSet)
	{
		BILAbort("OpExtInst without its instruction set");
	}
	uint32_t set = static_cast<const BILExtInstSet *>(setNode)->set;
	uint32_t number = instruction.Operand(1).LiteralValue();
	std::vector<llvm::Value *> arguments;
	std::vector<BILType *> argumentTypes;
	for (uint32_t i = 2; i < instruction.operandCount; i++)
	{
		arguments.push_back(OperandValue(instruction, i));
		// The BIL types are kept beside the values because LLVM integers have lost the sign that
		// the mangled name needs.
		argumentTypes.push_back(instruction.OperandNode(i)->GetType());
	}
	llvm::Type *resultType = GetLLVMType(instruction.resultType);
	if (set != BILExtInstSetGLSLStd450 && set != BILExtInstSetOpenCLStd)
	{
		BILAbort("an extended instruction of a set without translation");
	}
	size_t operands = set == BILExtInstSetGLSLStd450 ? GlslOperandCount(number) : 0;
	// Only GLSL.std.450 has a table of operand counts, so OpenCL.std instructions pass without
	// this check.
	if (set == BILExtInstSetGLSLStd450 && arguments.size() != operands)
	{
		std::string text = "GLSL.std.450 instruction " + std::to_string(number) + " with " +
		                   std::to_string(arguments.size()) + " operands instead of " + std::to_string(operands);
		BILAbort(text.c_str());
	}
	if (llvm::Value *special =
	        TranslateGLSLStd450Special(set, number, arguments, argumentTypes, resultType, instruction.decorations))
	{
		return special;
	}
	const char *name = BILExtInstBuiltinName(set, number);
	uint32_t signedness = BILExtInstBuiltinSignedness(set, number);
	// The instruction, not the declared operand type, decides the sign of these built-ins. SClamp
	// (45) on unsigned operands is still mangled as the signed clamp, and UClamp (44) as the
	// unsigned one. The argument values are untouched; only the types used for mangling change.
	if (signedness != 0)
	{
		for (BILType *&type : argumentTypes)
		{
			type = WithSignedness(module, type, signedness == 1 ? 1 : 0);
		}
	}
	// Atan2 ignores RelaxedPrecision and keeps the name without the low-precision prefix.
	bool relaxed = instruction.decorations.Find(BILDecorationRelaxedPrecision) &&
	               !(set == BILExtInstSetGLSLStd450 && number == BILGlslAtan2);
	return CallBuiltin(name, arguments, argumentTypes, resultType, BILExtInstBuiltinAttributeSet(set, number), true,
	                   relaxed);
}

// Calls the dot-product built-in with the signedness taken from the opcode rather than from the
// declared types, so that the same opcode gives the same mangled vector signs however the module
// declared its integers.
llvm::Value *BILToLLVMTranslator::TranslateIntegerDot(BILInstruction &instruction)
{
	uint32_t opcode = instruction.opcode;
	// Wanted signs of the first three operands: the two factors and, in the AccSat forms, the
	// accumulator. Signed is the default; UDot clears all three, while SUDot clears just the
	// second factor and so keeps a signed accumulator.
	uint8_t wanted[3] = {1, 1, 1};
	if (opcode == BILOpUDotKHR || opcode == BILOpUDotAccSatKHR)
	{
		wanted[0] = wanted[1] = wanted[2] = 0;
	}
	else if (opcode == BILOpSUDotKHR || opcode == BILOpSUDotAccSatKHR)
	{
		wanted[1] = 0;
	}
	std::vector<llvm::Value *> arguments;
	std::vector<BILType *> argumentTypes;
	for (uint32_t i = 0; i < instruction.operandCount; i++)
	{
		// The packed vector format is a literal, not a node, so it has neither a value nor a type
		// to look up. It is passed as a 32-bit constant and mangled as unsigned.
		if (!instruction.Operand(i).IsNode())
		{
			arguments.push_back(builder.getInt32(instruction.Operand(i).LiteralValue()));
			argumentTypes.push_back(module->GetIntType(32, 0));
			continue;
		}
		arguments.push_back(OperandValue(instruction, i));
		BILType *type = instruction.OperandNode(i)->GetType();
		argumentTypes.push_back(i < 3 ? WithSignedness(module, type, wanted[i]) : type);
	}
	llvm::Value *call =
		CallBuiltin(BuiltinNameForOpcode(opcode), arguments, argumentTypes, GetLLVMType(instruction.resultType),
	                BILAttrsReadNone, true, instruction.decorations.Find(BILDecorationRelaxedPrecision));
	ApplyFloatControls(call, instruction.decorations);
	return call;
}
