/*
 * The operator builder: GLSL's arithmetic, bitwise and comparison operators
 * on scalars and vectors become one LLVM instruction each, chosen by the
 * operand's base type; an operator with a matrix operand becomes a call of
 * a mangled function that the built-in expansion implements. Medium- and
 * low-precision signed division is done in 16 bits, as the hardware does.
 */
#include <sstream>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/types.h"
#include "passes/sampler_image.h"

namespace
{

using llvm::CmpInst;
using llvm::Instruction;

// Rows are found by searching for kind, so their order is free. The three codes are for unsigned,
// signed and float operands, in that order. They are binary opcodes for arithmetic and bitwise
// kinds but comparison predicates for the relational ones, so the user must know which enum to
// cast to.
struct OperatorRow
{
	uint32_t kind;
	OperatorInfo info;
};

/* clang-format off */
/* One row per operator node kind; compound assignments share the row of
 * their operator. */
constexpr OperatorRow kOperatorRows[] = {
	{GLSL_NODE_MULTIPLY,           {"fmul",  Instruction::Mul,  Instruction::Mul,  Instruction::FMul}},
	{GLSL_NODE_DIVIDE,             {"fdiv",  Instruction::UDiv, Instruction::SDiv, Instruction::FDiv}},
	{GLSL_NODE_MODULUS,            {"fmod",  Instruction::URem, Instruction::SRem, Instruction::FRem}},
	{GLSL_NODE_ADD,                {"fadd",  Instruction::Add,  Instruction::Add,  Instruction::FAdd}},
	{GLSL_NODE_SUBTRACT,           {"fsub",  Instruction::Sub,  Instruction::Sub,  Instruction::FSub}},
	{GLSL_NODE_LESS,               {"lt",    CmpInst::ICMP_ULT, CmpInst::ICMP_SLT, CmpInst::FCMP_OLT}},
	{GLSL_NODE_GREATER,            {"gt",    CmpInst::ICMP_UGT, CmpInst::ICMP_SGT, CmpInst::FCMP_OGT}},
	{GLSL_NODE_LESS_EQUAL,         {"lte",   CmpInst::ICMP_ULE, CmpInst::ICMP_SLE, CmpInst::FCMP_OLE}},
	{GLSL_NODE_GREATER_EQUAL,      {"gte",   CmpInst::ICMP_UGE, CmpInst::ICMP_SGE, CmpInst::FCMP_OGE}},
	{GLSL_NODE_EQUAL,              {"",      CmpInst::ICMP_EQ,  CmpInst::ICMP_EQ,  CmpInst::FCMP_OEQ}},
	{GLSL_NODE_NOT_EQUAL,          {"neq",   CmpInst::ICMP_NE,  CmpInst::ICMP_NE,  CmpInst::FCMP_UNE}},
	{GLSL_NODE_BITWISE_AND,        {"undef", Instruction::And,  Instruction::And,  Instruction::And}},
	{GLSL_NODE_BITWISE_OR,         {"undef", Instruction::Or,   Instruction::Or,   Instruction::Or}},
	{GLSL_NODE_BITWISE_XOR,        {"undef", Instruction::Xor,  Instruction::Xor,  Instruction::Xor}},
	{GLSL_NODE_SHIFT_LEFT,         {"undef", Instruction::Shl,  Instruction::Shl,  Instruction::Shl}},
	{GLSL_NODE_SHIFT_RIGHT,        {"undef", Instruction::LShr, Instruction::AShr, Instruction::LShr}},
	{GLSL_NODE_AND_ASSIGN,         {"undef", Instruction::And,  Instruction::And,  Instruction::And}},
	{GLSL_NODE_OR_ASSIGN,          {"undef", Instruction::Or,   Instruction::Or,   Instruction::Or}},
	{GLSL_NODE_XOR_ASSIGN,         {"undef", Instruction::Xor,  Instruction::Xor,  Instruction::Xor}},
	{GLSL_NODE_SHIFT_LEFT_ASSIGN,  {"undef", Instruction::Shl,  Instruction::Shl,  Instruction::Shl}},
	{GLSL_NODE_SHIFT_RIGHT_ASSIGN, {"undef", Instruction::LShr, Instruction::AShr, Instruction::LShr}},
	{GLSL_NODE_MULTIPLY_ASSIGN,    {"fmul",  Instruction::Mul,  Instruction::Mul,  Instruction::FMul}},
	{GLSL_NODE_DIVIDE_ASSIGN,      {"fdiv",  Instruction::UDiv, Instruction::SDiv, Instruction::FDiv}},
	{GLSL_NODE_MODULUS_ASSIGN,     {"fmod",  Instruction::URem, Instruction::SRem, Instruction::FRem}},
	{GLSL_NODE_ADD_ASSIGN,         {"fadd",  Instruction::Add,  Instruction::Add,  Instruction::FAdd}},
	{GLSL_NODE_SUBTRACT_ASSIGN,    {"fsub",  Instruction::Sub,  Instruction::Sub,  Instruction::FSub}},
};
/* clang-format on */
static_assert(sizeof(kOperatorRows) / sizeof(kOperatorRows[0]) == 26, "one row per binary operator kind");

// Modulus is left out on purpose of the rule it serves: only quotients are narrowed to 16 bits,
// remainders stay at full width.
bool IsDivision(uint32_t kind)
{
	return kind == GLSL_NODE_DIVIDE || kind == GLSL_NODE_DIVIDE_ASSIGN;
}

/* The name of a matrix operator's function: "_Z", the length, "l:" below
 * high precision, the operator and the operands' codes. */
std::string MatrixOperatorName(const char *name, uint32_t precision, llvm::ArrayRef<llvm::Value *> operands)
{
	const bool high = precision == GLSL_PRECISION_CODE_HIGH;
	// The marker is part of the counted name: "fmul" begins "_Z4fmul" at high precision and
	// "_Z6l:fmul" below it.
	std::string base = std::string(high ? "" : "l:") + name;
	std::string text;
	llvm::raw_string_ostream stream(text);
	stream << "_Z" << base.size() << base;
	for (llvm::Value *operand : operands)
	{
		MangleBuiltinParameterType(stream, MangledParameter{operand->getType(), false});
	}
	return stream.str();
}

/* Combines the comparisons of an aggregate's parts onto the starting
 * constant: all equal for ==, any unequal for !=. */
llvm::Value *CombineParts(AST_Translator &translator, uint32_t count, llvm::CmpInst::Predicate integerPredicate,
                          llvm::CmpInst::Predicate floatPredicate, bool lowPrecision,
                          const std::function<std::pair<llvm::Value *, llvm::Value *>(uint32_t)> &part,
                          const std::function<bool(uint32_t)> &skip)
{
	PrecisionIRBuilder &builder = translator.builder;
	// The integer predicate alone decides how parts are joined. Anything but ICMP_EQ is joined
	// with OR, which suits != but not an ordering such as <.
	const bool equality = integerPredicate == CmpInst::ICMP_EQ;
	// Starts from the neutral value, true for AND and false for OR. An aggregate with no parts, or
	// with skipped parts only, thus compares equal.
	llvm::Value *result = builder.getInt1(equality);
	for (uint32_t i = 0; i < count; i++)
	{
		// Tested before part(i) is called, so no extracts are emitted for a skipped part.
		if (skip(i))
		{
			continue;
		}
		auto [left, right] = part(i);
		// Passing false for perComponent makes a vector part, such as a matrix column, collapse to
		// a single i1 that can be joined with the result. CompareValues calls back into this
		// function for nested aggregates.
		llvm::Value *compared =
			CompareValues(translator, left, right, integerPredicate, floatPredicate, lowPrecision, false);
		result = equality ? builder.CreateAnd(result, compared) : builder.CreateOr(result, compared);
	}
	return result;
}

} // namespace

// Searches the rows in turn. The result points into the constant table, so it stays valid and must
// not be freed; an unknown kind gives null.
const OperatorInfo *GetOperatorInfo(uint32_t kind)
{
	for (const OperatorRow &row : kOperatorRows)
	{
		if (row.kind == kind)
		{
			return &row.info;
		}
	}
	return nullptr;
}

// Emits an operator in three stages: bring the operands to usable types, call a function if either
// is a matrix, otherwise pick an opcode by base type. Without a matrix operand, kind must be
// arithmetic or bitwise, because the chosen code is cast to a binary opcode. Null is returned
// after translator.Fail().
llvm::Value *BuildArithmeticBinaryOp(AST_Translator &translator, uint32_t kind, llvm::Value *const operands[2],
                                     uint32_t precision, const uint32_t operandTypes[2], llvm::Type *resultType)
{
	PrecisionIRBuilder &builder = translator.builder;
	const OperatorInfo *info = GetOperatorInfo(kind);
	if (info == nullptr || operands[0] == nullptr || operands[1] == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	const bool matrixResult = IsMatrixStructType(resultType);
	const bool matrixOperand[2] = {IsMatrixStructType(operands[0]->getType()),
	                               IsMatrixStructType(operands[1]->getType())};
	const bool anyMatrix = matrixResult || matrixOperand[0] || matrixOperand[1];
	llvm::Value *values[2];
	for (int i = 0; i < 2; i++)
	{
		values[i] = operands[i];
		// A matrix is brought to its plain form. Beside a matrix, a scalar or vector keeps its
		// type, since in mat4 * vec4 the function's name and signature depend on it. With no
		// matrix involved, both sides take the result type, because an LLVM binary instruction
		// needs equal operand types: the float in vec3 * float becomes a vec3.
		if (matrixOperand[i])
		{
			values[i] = ConvertValueToType(
				translator, translator.typeConverter->GetPlainMatrixType(values[i]->getType()), values[i], 0, 0);
		}
		else if (!anyMatrix)
		{
			values[i] = ConvertValueToType(translator, resultType, values[i], 0, 0);
		}
	}

	if (matrixOperand[0] || matrixOperand[1])
	{
		// The call emitted below has only a declaration, so the built-in expansion has to be
		// requested for its body to be supplied.
		translator.options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
		if (matrixResult)
		{
			// The declared return type must be the plain form too, like the operands. A vector
			// result, as from matrix times vector, is left alone.
			resultType = translator.typeConverter->GetPlainMatrixType(resultType);
		}
		const std::string name = MatrixOperatorName(info->name, precision, values);
		// The name encodes operator, precision class and operand types, so two equal products
		// share one declaration. Creating it again would make LLVM rename the second, and the
		// expansion goes by name.
		llvm::Function *function = translator.module.getFunction(name);
		if (function == nullptr)
		{
			auto *type = llvm::FunctionType::get(resultType, {values[0]->getType(), values[1]->getType()}, false);
			function = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, name, translator.module);
			function->addFnAttr(llvm::Attribute::AlwaysInline);
		}
		llvm::CallInst *call = builder.CreateCall(function, {values[0], values[1]});
		call->setTailCall();
		return call;
	}

	// The first operand's type speaks for both, as they were converted to one type above.
	const uint32_t base = TypeInfo(operandTypes[0]).eBaseType;
	if (base == GLSL_TYPE_FLOAT || base == GLSL_TYPE_DOUBLE)
	{
		return builder.CreateBinOp(static_cast<Instruction::BinaryOps>(info->floatOp), values[0], values[1],
		                           info->name);
	}
	if (base == GLSL_TYPE_INT)
	{
		// Dividing in 16 bits changes results for large values: 70000 / 2 truncates the dividend
		// to 4464 and gives 2232, while 1000 / 7 still gives 142. High precision and unsigned
		// division do not come this way.
		if (precision != GLSL_PRECISION_CODE_HIGH && IsDivision(kind))
		{
			llvm::Type *narrow = builder.getInt16Ty();
			// A truncation must keep the lane count, so a vector is narrowed to a vector of as
			// many 16-bit lanes.
			if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(values[0]->getType()))
			{
				narrow = llvm::FixedVectorType::get(narrow, vector->getNumElements());
			}
			llvm::Value *dividend = builder.CreateTrunc(values[0], narrow);
			llvm::Value *divisor = builder.CreateTrunc(values[1], narrow);
			llvm::Value *quotient = builder.CreateSDiv(dividend, divisor);
			return builder.CreateSExt(quotient, resultType);
		}
		return builder.CreateBinOp(static_cast<Instruction::BinaryOps>(info->signedOp), values[0], values[1]);
	}
	if (base == GLSL_TYPE_UINT)
	{
		return builder.CreateBinOp(static_cast<Instruction::BinaryOps>(info->unsignedOp), values[0], values[1]);
	}
	/* Booleans and other types never reach an arithmetic operator from a
	 * checked tree. */
	translator.Fail();
	return nullptr;
}

// Chooses by the LLVM type of left alone, so right must have the same type. Integers carry no sign
// in LLVM; the caller expresses it through integerPredicate. The result is one i1, except for a
// vector with perComponent set, where it is a vector of the operands' type.
llvm::Value *CompareValues(AST_Translator &translator, llvm::Value *left, llvm::Value *right,
                           llvm::CmpInst::Predicate integerPredicate, llvm::CmpInst::Predicate floatPredicate,
                           bool lowPrecision, bool perComponent)
{
	PrecisionIRBuilder &builder = translator.builder;
	if (lowPrecision)
	{
		builder.SetPrecisionMode(GLSL_PRECISION_CODE_MEDIUM);
	}
	llvm::Type *type = left->getType();
	if (type->isIntegerTy())
	{
		return builder.CreateICmp(integerPredicate, left, right);
	}
	if (type->isHalfTy() || type->isFloatTy() || type->isDoubleTy())
	{
		/* A comparison keeps only the reciprocal flag; the builder's own
		 * flags come back afterwards, the inserter keeps the new ones. */
		const llvm::FastMathFlags saved = builder.getFastMathFlags();
		// Starts with every flag clear. If a no-NaN flag were carried over, comparing a NaN would
		// give poison instead of the answer the predicate defines.
		llvm::FastMathFlags reduced;
		reduced.setAllowReciprocal(saved.allowReciprocal());
		builder.SetFastMathWord(reduced);
		builder.getInserter().mediumPrecision = builder.LowPrecision();
		llvm::Value *compared = builder.CreateFCmp(floatPredicate, left, right);
		builder.setFastMathFlags(saved);
		return compared;
	}
	if (type->isPointerTy())
	{
		// Pointers are compared by what they point to, never by address. The recursion then starts
		// again with the loaded type.
		return CompareValues(translator, builder.LoadValue(left, false), builder.LoadValue(right, false),
		                     integerPredicate, floatPredicate, lowPrecision, perComponent);
	}
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(type))
	{
		// Handles matrices and GLSL structs alike. Padding members are skipped because they hold
		// no GLSL value, and stray contents there must not make equal structs differ.
		return CombineParts(
			translator, structType->getNumElements(), integerPredicate, floatPredicate, lowPrecision,
			[&](uint32_t i)
			{ return std::make_pair(builder.CreateExtractValue(left, {i}), builder.CreateExtractValue(right, {i})); },
			[&](uint32_t i) { return IsPadType(structType->getElementType(i)); });
	}
	if (auto *arrayType = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		return CombineParts(
			translator, static_cast<uint32_t>(arrayType->getNumElements()), integerPredicate, floatPredicate,
			lowPrecision,
			[&](uint32_t i) {
				// Array elements are themselves wrapped in a struct, so the second index, 0, steps
				// inside to the value.
				return std::make_pair(builder.CreateExtractValue(left, {i, 0}),
			                          builder.CreateExtractValue(right, {i, 0}));
			},
			[](uint32_t) { return false; });
	}
	if (auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		const uint32_t lanes = vectorType->getNumElements();
		if (!perComponent)
		{
			// The whole vector gives one answer: (1, 2, 3) == (1, 2, 4) joins true, true and false
			// with AND and yields false.
			return CombineParts(
				translator, lanes, integerPredicate, floatPredicate, lowPrecision,
				[&](uint32_t i) {
					return std::make_pair(builder.CreateExtractElement(left, i),
				                          builder.CreateExtractElement(right, i));
				},
				[](uint32_t) { return false; });
		}
		// Undef is only a starting point, as the loop fills every lane.
		llvm::Value *result = llvm::UndefValue::get(type);
		for (uint32_t i = 0; i < lanes; i++)
		{
			llvm::Value *lane =
				CompareValues(translator, builder.CreateExtractElement(left, i), builder.CreateExtractElement(right, i),
			                  integerPredicate, floatPredicate, lowPrecision, false);
			// A lane's comparison is an i1 but must fit the operand's element type, so true
			// becomes 1 and false 0. Zero extension yields integers only, which makes this path
			// one for integer vectors.
			if (lane->getType()->isIntegerTy(1))
			{
				lane = builder.CreateZExt(lane, vectorType->getElementType());
			}
			result = builder.CreateInsertElement(result, lane, i);
		}
		return result;
	}
	translator.Fail();
	// An undef i1 rather than null lets CombineParts go on joining results; the failure itself is
	// recorded in the translator.
	return llvm::UndefValue::get(builder.getInt1Ty());
}

// Drops the upper 16 bits and widens back to 32, so the type stays while the value wraps. 40000
// becomes -25536 when signed and stays 40000 when unsigned; 70000 becomes 4464 either way. The
// value must be an i32, or a vector of them with the given lanes.
llvm::Value *ReduceIntegerPrecision(PrecisionIRBuilder &builder, uint32_t lanes, llvm::Value *value, bool isSigned)
{
	llvm::Type *narrow = builder.getInt16Ty();
	llvm::Type *wide = builder.getInt32Ty();
	// One lane means a scalar, not a vector of length one, which LLVM treats as a different type.
	if (lanes > 1)
	{
		narrow = llvm::FixedVectorType::get(narrow, lanes);
		wide = llvm::FixedVectorType::get(wide, lanes);
	}
	llvm::Value *truncated = builder.CreateTrunc(value, narrow);
	return isSigned ? builder.CreateSExt(truncated, wide) : builder.CreateZExt(truncated, wide);
}
