/*
 * Small helpers that many handlers share: half promotion, exponent-field
 * replacement, leading-zero counts written as loops, and the constant
 * tables of the math expansions.
 */
#include "builtins/builtin_writer.h"
#include "builtins/call_operands.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

namespace
{

// The address space the constant tables live in; the name mangling calls number 2 CLconstant.
constexpr unsigned kConstantAddressSpace = 2;

} // namespace

// Widens half or a vector of halves to float with the same lane count, so 4 halves become 4
// floats. Other types come back unconverted.
BuiltinExpr BuiltinWriter::PromoteHalfToFloat(const BuiltinExprBase &x)
{
	llvm::Type *type = x.Type();
	if (!type->getScalarType()->isHalfTy())
	{
		// The value is untouched, but the expression is marked signed even when x was not.
		return BuiltinExpr(this, true, x.Value());
	}
	llvm::Type *single = builder.getFloatTy();
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		single = llvm::FixedVectorType::get(single, vector->getNumElements());
	}
	return x.CastTo(single, x.isSigned);
}

// Works on the raw bits and returns an integer. Only the fraction survives, so the sign is cleared
// too: -6.0f is 0xC0C00000, its fraction 0x400000, and exponent 127 gives 0x3FC00000, the bits of
// 1.5f. The exponent is the biased field and is not masked, so it must fit: 5 bits for half, 8 for
// float, 11 for double.
BuiltinExpr BuiltinWriter::ReplaceExponentField(const BuiltinExprBase &x, uint32_t exponent)
{
	if (x.Type()->getScalarType()->isDoubleTy())
	{
		const BuiltinExpr bits = x.BitcastToInt(false);
		// The exponent is widened before the shift, because shifting a 32-bit value by 52 is
		// undefined.
		return (bits & BuiltinValue(uint64_t(0x000FFFFFFFFFFFFFull))) | BuiltinValue(uint64_t(exponent) << 52);
	}
	const bool half = x.Type()->getScalarType()->isHalfTy();
	const uint32_t fraction = half ? 0x3FFu : 0x7FFFFFu;
	const uint32_t shift = half ? 10 : 23;
	const BuiltinExpr bits = x.BitcastToInt(false);
	return (bits & fraction) | (exponent << shift);
}

// Masks are chosen for float and half only, so x must be one of these.
BuiltinExpr BuiltinWriter::MantissaBits(const BuiltinExprBase &x, uint8_t exponent)
{
	llvm::Type *scalar = x.Type()->getScalarType();
	uint32_t fraction = 0;
	uint32_t shift = 0;
	if (scalar->isFloatTy())
	{
		fraction = 0x7FFFFFu;
		shift = 23;
	}
	else if (scalar->isHalfTy())
	{
		fraction = 0x3FFu;
		shift = 10;
	}
	const BuiltinExpr bits = x.BitcastToInt(false);
	return (bits & fraction) | (static_cast<uint32_t>(exponent) << shift);
}

// Emits a loop that tries each shift and lets later hits overwrite earlier ones, so the highest
// set bit decides. For 0x00010000 the last hit is i = 16 and n ends as 15. Zero never hits and
// keeps -1.
BuiltinExpr BuiltinWriter::CountLeadingZeros32(const BuiltinExprBase &x)
{
	BuiltinVariable n(*this, "n", builder.getInt8Ty(), true);
	n = int32_t(-1);
	BuiltinVariable i = DeclareUint32Variable("i");
	i = 0;
	ForLoop(i, 32u, 1u, "For");
	If((x >> i) != 0u);
	n = SubtractFromConstant(31u, i);
	EndIf();
	EndLoop();
	return BuiltinExpr(this, true, n.Load());
}

BuiltinExpr BuiltinWriter::CountLeadingZeros64(const BuiltinExprBase &x)
{
	BuiltinVariable low = DeclareUint32Variable("xZero");
	BuiltinVariable high = DeclareUint32Variable("xOne");
	low = x & uint64_t(0xFFFFFFFFu);
	high = x >> uint64_t(32);
	BuiltinVariable r(*this, "r", builder.getInt8Ty(), true);
	// The high word decides if it has a set bit. Otherwise the low word's count, 0 to 31, gets 32
	// added by the OR: x = 1 gives 31 | 32 = 63. Zero stays -1.
	r = CountLeadingZeros32(high);
	If(r < 0);
	r = CountLeadingZeros32(low);
	If(r >= 0);
	r |= 32;
	EndIf();
	EndIf();
	return BuiltinExpr(this, true, r.Load());
}

llvm::GlobalVariable *GetOrCreateConstantTable(llvm::Module *module, const char *name, size_t length,
                                               const BuiltinValue *constants, size_t count)
{
	const llvm::StringRef tableName(name, length);
	// An existing table is returned by name alone, without comparing contents, so one name must
	// stand for one set of constants. The flag true also finds internal globals, the linkage used
	// below; without it each call would add another copy.
	if (llvm::GlobalVariable *existing = module->getGlobalVariable(tableName, true))
	{
		return existing;
	}
	llvm::Type *single = llvm::Type::getFloatTy(module->getContext());
	llvm::SmallVector<llvm::Constant *, 16> values;
	for (size_t i = 0; i < count; ++i)
	{
		// An entry that yields no constant becomes 0.0, which keeps later entries at their index.
		auto *value = llvm::dyn_cast_or_null<llvm::Constant>(constants[i].ToValue(single, true));
		values.push_back(value != nullptr ? value : llvm::Constant::getNullValue(single));
	}
	auto *type = llvm::ArrayType::get(single, count);
	return new llvm::GlobalVariable(*module, type, true, llvm::GlobalValue::InternalLinkage,
	                                llvm::ConstantArray::get(type, values), tableName, nullptr,
	                                llvm::GlobalValue::NotThreadLocal, kConstantAddressSpace);
}

llvm::GlobalVariable *GetOrCreateConstantTable(llvm::Module *module, llvm::StringRef name, const uint32_t *bits,
                                               size_t count)
{
	llvm::SmallVector<BuiltinValue, 16> constants;
	for (size_t i = 0; i < count; ++i)
	{
		constants.push_back(BuiltinValue(bits[i]));
	}
	return GetOrCreateConstantTable(module, name.data(), name.size(), constants.data(), constants.size());
}

void ReplaceCallOperandWithUndef(llvm::CallInst *const *calls, size_t count, unsigned index)
{
	for (size_t i = 0; i < count; ++i)
	{
		llvm::Value *operand = calls[i]->getArgOperand(index);
		// The undef has the operand's own type, so the call still matches its callee while the old
		// value loses this use.
		calls[i]->setArgOperand(index, llvm::UndefValue::get(operand->getType()));
	}
}
