/*
 * The built-in writer: the base of every built-in handler, and the small
 * expression vocabulary handlers write bodies with. An operator emits IR at
 * the writer's insertion point at once; nothing is buffered.
 *
 * Three rules hold throughout. An operator never converts its left operand:
 * the right one is brought to the left one's type. Signedness is not in the
 * LLVM type, so every operand carries a signed flag. A constant operand is
 * one bit pattern seen two ways: a 32-bit integer constant in a floating
 * context is the float with those bits, a double constant is held in single
 * precision.
 *
 * Modes: in body mode (no insertion instruction) the writer gives a declared
 * function its body; in in-place mode it splits the block of the insertion
 * instruction and writes between the two halves.
 */
#ifndef GLINTOR_BUILTINS_BUILTIN_WRITER_H
#define GLINTOR_BUILTINS_BUILTIN_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include <llvm/ADT/APFloat.h>
#include <llvm/ADT/APInt.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Intrinsics.h>

#include "builtins/builtin_mangling.h"
#include "builtins/builtin_registry.h"
#include "target/qlu_intrinsics.h"

class BuiltinWriter;
class BuiltinExpr;
class BuiltinCondition;
class BuiltinElement;
class BuiltinVariable;
class BuiltinValue;

/* The base of every operand that has an LLVM value: expressions, locals and
 * element paths. Reading a local or an element emits its load. */
class BuiltinExprBase
{
  public:
	BuiltinExprBase(BuiltinWriter *writer, bool isSigned) : writer(writer), isSigned(isSigned) {}
	BuiltinExprBase(const BuiltinExprBase &) = default;
	BuiltinExprBase &operator=(const BuiltinExprBase &) = default;
	virtual ~BuiltinExprBase() = default;

	virtual llvm::Value *Value() const = 0;
	virtual llvm::Type *Type() const = 0;

	bool IsFloatingPoint() const;
	bool IsInteger() const;

	/* Shape and width without numeric conversion. */
	BuiltinExpr CastTo(llvm::Type *to, bool resultSigned) const;
	/* Numeric conversion; integer and floating results of a conversion
	 * from another class carry the signed flag set. */
	BuiltinExpr ConvertTo(llvm::Type *to, bool toSigned) const;
	BuiltinExpr BitcastToInt(bool resultSigned) const;
	BuiltinExpr BitcastToFloat() const;
	BuiltinExpr Widen(bool resultSigned) const;

	BuiltinExpr operator+(const BuiltinValue &right) const;
	BuiltinExpr operator-(const BuiltinValue &right) const;
	BuiltinExpr operator*(const BuiltinValue &right) const;
	BuiltinExpr operator/(const BuiltinValue &right) const;
	BuiltinExpr operator%(const BuiltinValue &right) const;
	BuiltinExpr operator&(const BuiltinValue &right) const;
	BuiltinExpr operator|(const BuiltinValue &right) const;
	BuiltinExpr operator^(const BuiltinValue &right) const;
	BuiltinExpr operator<<(const BuiltinValue &right) const;
	/* Logical for signed operands too; BuiltinWriter::AShr is arithmetic. */
	BuiltinExpr operator>>(const BuiltinValue &right) const;
	BuiltinCondition operator<(const BuiltinValue &right) const;
	BuiltinCondition operator<=(const BuiltinValue &right) const;
	BuiltinCondition operator>(const BuiltinValue &right) const;
	BuiltinCondition operator>=(const BuiltinValue &right) const;
	BuiltinCondition operator==(const BuiltinValue &right) const;
	/* The one unordered floating compare: true when either side is NaN. */
	BuiltinCondition operator!=(const BuiltinValue &right) const;
	BuiltinExpr operator-() const;
	/* Both sides are always evaluated: there is no short circuit. A scalar
	 * side meeting a vector side is splat to it. */
	BuiltinCondition operator||(const BuiltinExprBase &right) const;
	BuiltinCondition operator&&(const BuiltinExprBase &right) const;
	/* The builder's not: the bitwise complement of a wider integer. */
	BuiltinCondition operator!() const;

	BuiltinWriter *writer;
	bool isSigned;
};

/* A handle on one LLVM value; owns nothing. */
class BuiltinExpr : public BuiltinExprBase
{
  public:
	BuiltinExpr(BuiltinWriter *writer, bool isSigned, llvm::Value *value)
		: BuiltinExprBase(writer, isSigned), value(value)
	{
	}
	llvm::Value *Value() const override { return value; }
	llvm::Type *Type() const override { return value->getType(); }

	BuiltinExpr operator~() const;
	/* An element of a vector, array or structure value, or behind a pointer. */
	BuiltinElement operator[](const BuiltinValue &index) const;
	/* For a pointer to an array: element n, or the first member of
	 * structure n when the elements are structures. */
	BuiltinElement ArrayElement(uint32_t n) const;
	BuiltinElement MatrixElement(uint32_t column, uint32_t row) const;

  protected:
	llvm::Value *value;
};

/* An i1 (or i1 vector) expression; anything else becomes "!= 0". */
class BuiltinCondition : public BuiltinExpr
{
  public:
	BuiltinCondition(const BuiltinExprBase &source);
};

/* A constant (both views of one bit pattern) or a wrapped expression. */
class BuiltinValue
{
  public:
	BuiltinValue(const BuiltinExprBase &expression);
	BuiltinValue(bool value);
	BuiltinValue(uint32_t value);
	BuiltinValue(int32_t value);
	BuiltinValue(unsigned long value) : BuiltinValue(static_cast<uint64_t>(value), 0) {}
	BuiltinValue(long value) : BuiltinValue(static_cast<int64_t>(value), 0) {}
	BuiltinValue(unsigned long long value) : BuiltinValue(static_cast<uint64_t>(value), 0) {}
	BuiltinValue(long long value) : BuiltinValue(static_cast<int64_t>(value), 0) {}
	BuiltinValue(double value);
	static BuiltinValue AllOnes32();

	/* The operand as a value of `type` (its own type when null). */
	llvm::Value *ToValue(llvm::Type *type, bool isSigned) const;
	/* The operand as an expression of `like`'s type and writer. */
	BuiltinExpr ToExprLike(const BuiltinExprBase &like) const;
	bool IsConstant() const { return value == nullptr; }

	llvm::APInt integer;
	llvm::APFloat floating;
	llvm::Value *value = nullptr;
	llvm::Type *type = nullptr;
	bool isSigned = false;
	BuiltinWriter *writer = nullptr;

  private:
	BuiltinValue(uint64_t bits, int);
	BuiltinValue(int64_t bits, int);
};

using BuiltinValueList = llvm::SmallVector<BuiltinValue, 4>;
/* The factor pairs of one element of a matrix product, in order. */
using BuiltinFactorPairs = llvm::SmallVector<std::pair<BuiltinExpr, BuiltinExpr>, 4>;

/* A named local in a stack slot at the top of the entry block. Within one
 * block it is loaded at most once between stores; each new block reloads. */
class BuiltinVariable : public BuiltinExprBase
{
  public:
	BuiltinVariable(BuiltinWriter &writer, llvm::StringRef name, llvm::Type *type, bool isSigned);
	BuiltinVariable(const BuiltinVariable &) = delete;
	~BuiltinVariable() override;

	llvm::Value *Value() const override { return Load(); }
	llvm::Type *Type() const override;
	llvm::Value *Load() const;
	llvm::AllocaInst *Slot() const { return slot; }

	BuiltinVariable &operator=(const BuiltinValue &value);
	/* Loads the other local; its flag chooses the conversion. */
	BuiltinVariable &operator=(const BuiltinVariable &other);
	BuiltinVariable &operator+=(const BuiltinValue &value);
	BuiltinVariable &operator-=(const BuiltinValue &value);
	BuiltinVariable &operator*=(const BuiltinValue &value);
	BuiltinVariable &operator|=(const BuiltinValue &value);
	BuiltinVariable &operator&=(const BuiltinValue &value);
	BuiltinVariable &operator<<=(const BuiltinValue &value);
	BuiltinVariable &operator>>=(const BuiltinValue &value);
	/* The value before the decrement (a 32-bit local). */
	BuiltinExpr PostDecrement();
	BuiltinElement operator[](const BuiltinValue &index);
	/* Column c of a matrix held in the local, and row r of that column. */
	static BuiltinElement MatrixColumn(BuiltinVariable &matrix, uint32_t column);
	static BuiltinElement MatrixElement(BuiltinVariable &matrix, uint32_t column, uint32_t row);

	bool alwaysReload = false;

  private:
	friend class BuiltinElement;
	/* Stores a value already of the slot's type and caches it. */
	void StoreAndCache(llvm::Value *value);

	llvm::AllocaInst *slot;
	mutable llvm::Value *cached = nullptr;
	mutable llvm::BasicBlock *cacheBlock = nullptr;
};

/* A path of indices into a local, a value or the memory behind a pointer. */
class BuiltinElement : public BuiltinExprBase
{
  public:
	BuiltinElement(BuiltinVariable &variable, BuiltinValueList path);
	BuiltinElement(const BuiltinExprBase &base, BuiltinValueList path);
	BuiltinElement(const BuiltinElement &) = default;

	llvm::Value *Value() const override { return Load(); }
	llvm::Type *Type() const override;
	llvm::Value *Load() const;
	void Store(const BuiltinValue &value);
	/* The getelementptr of the path, for an element behind a pointer. */
	BuiltinExpr Address() const;
	/* Reads `source` and stores it here. */
	BuiltinElement &operator=(const BuiltinElement &source);
	BuiltinElement &operator=(const BuiltinValue &value)
	{
		Store(value);
		return *this;
	}
	BuiltinElement operator[](const BuiltinValue &index) const;

	BuiltinVariable *variable = nullptr;
	llvm::Value *base = nullptr;
	BuiltinValueList path;

  private:
	llvm::Value *StartValue() const;
	/* The index of the lane when the last entry addresses a vector lane:
	 * the constant leading entries, and the containing vector's type. */
	bool AddressesLane(llvm::Type *start, llvm::SmallVectorImpl<unsigned> &leading) const;
	llvm::Value *ElementAddress(llvm::Value *pointer) const;
};

/* Bits of the writer's fast-math flag word, in LLVM's order; all ones
 * means every flag. */
constexpr uint32_t kFastMathReassociate = 1u << 0;
constexpr uint32_t kFastMathNoNaNs = 1u << 1;
constexpr uint32_t kFastMathNoInfs = 1u << 2;
constexpr uint32_t kFastMathNoSignedZeros = 1u << 3;
constexpr uint32_t kFastMathReciprocal = 1u << 4;
constexpr uint32_t kFastMathContract = 1u << 5;
constexpr uint32_t kFastMathApproximate = 1u << 6;
constexpr uint32_t kFastMathAll = 0xFFFFFFFFu;

/* The writer's fast-math flags with its relaxed-precision setting. */
struct FloatState
{
	uint32_t fastMathFlags = 0;
	bool relaxed = false;
};

/* The IR-builder inserter of the writer: names each instruction and stamps
 * floating-point operations with the flags and the precision mark. */
class BuiltinPrecisionInserter : public llvm::IRBuilderDefaultInserter
{
  public:
	void InsertHelper(llvm::Instruction *instruction, const llvm::Twine &name, llvm::BasicBlock *block,
	                  llvm::BasicBlock::iterator position) const override;

	uint32_t fastMathFlags = 0;
	bool relaxed = false;
};

using BuiltinIRBuilder = llvm::IRBuilder<llvm::ConstantFolder, BuiltinPrecisionInserter>;

/* Shape of a matrix type: a structure holding one array of columns. */
struct BuiltinVectorShape
{
	uint32_t columns = 0;
	uint32_t rows = 0;
	llvm::Type *columnType = nullptr;
	llvm::Type *elementType = nullptr;
};

class BuiltinWriter
{
  public:
	/* Body mode when `insertion` is null; in place before it otherwise. */
	BuiltinWriter(const BuiltinCallContext &context, llvm::Instruction *insertion);
	BuiltinWriter(const BuiltinWriter &) = delete;
	BuiltinWriter &operator=(const BuiltinWriter &) = delete;
	virtual ~BuiltinWriter();

	/* The generator of a whole-function handler. */
	virtual void Run() = 0;

	/* Completes the control flow the generator left open. */
	void Finish();

	BuiltinExpr NamedArgument(uint32_t index, const char *name, size_t length);
	BuiltinExpr NamedArgument(uint32_t index, llvm::StringRef name)
	{
		return NamedArgument(index, name.data(), name.size());
	}
	const BuiltinExpr &Argument(uint32_t index) const { return arguments[index]; }
	size_t ArgumentCount() const { return arguments.size(); }
	void Return(const BuiltinValue &value);
	void ReturnVoid();

	void SavePrecision();
	void RestorePrecision();
	/* Saves the state and clears `bits` until the matching restore. */
	void SaveAndClearFastMath(uint32_t bits);
	FloatState CurrentFloatState();
	/* Sets both the builder's and the inserter's state. */
	void SetFloatState(const FloatState &state);

	BuiltinExpr Uint32Constant(uint32_t value);
	BuiltinExpr Int32Constant(int32_t value);
	BuiltinExpr Uint64Constant(uint64_t value);
	BuiltinExpr FloatConstant(float value) { return FloatConstant(static_cast<double>(value)); }
	BuiltinExpr FloatConstant(double value);

	BuiltinExpr CallBuiltin(const char *name, size_t length, const BuiltinValue *operands, size_t count,
	                        llvm::Type *returnType, llvm::AttributeList attributes = {});
	BuiltinExpr CallBuiltin(llvm::StringRef name, llvm::ArrayRef<BuiltinValue> operands, llvm::Type *returnType,
	                        llvm::AttributeList attributes = {})
	{
		return CallBuiltin(name.data(), name.size(), operands.data(), operands.size(), returnType, attributes);
	}
	BuiltinExpr CallFunction(llvm::Function *callee, const BuiltinValue *operands, size_t count);
	BuiltinExpr CallIntrinsic(llvm::Intrinsic::ID id, const BuiltinValue *operands, size_t count,
	                          llvm::Type *overloadType = nullptr);
	BuiltinExpr CallIntrinsic(llvm::Intrinsic::ID id, llvm::ArrayRef<BuiltinValue> operands,
	                          llvm::Type *overloadType = nullptr)
	{
		return CallIntrinsic(id, operands.data(), operands.size(), overloadType);
	}
	/* An llvm.qlu.* intrinsic: the overload types are the given one (the
	 * element type of it for dot and doth), or else the first operand's,
	 * followed by the operands' types in order, as many as it takes. */
	BuiltinExpr CallIntrinsic(QluIntrinsic intrinsic, const BuiltinValue *operands, size_t count,
	                          llvm::Type *overloadType = nullptr);
	BuiltinExpr CallIntrinsic(QluIntrinsic intrinsic, llvm::ArrayRef<BuiltinValue> operands,
	                          llvm::Type *overloadType = nullptr)
	{
		return CallIntrinsic(intrinsic, operands.data(), operands.size(), overloadType);
	}

	BuiltinVariable DeclareVariableLike(const BuiltinExpr &like, llvm::StringRef name);
	BuiltinVariable DeclareUint32Variable(llvm::StringRef name);
	BuiltinVariable DeclareInt32Variable(llvm::StringRef name);
	BuiltinVariable DeclareUint64Variable(llvm::StringRef name);
	BuiltinVariable DeclareFloatVariable(llvm::StringRef name);

	llvm::StoreInst *StoreTo(const BuiltinExpr &pointer, const BuiltinValue &value);
	BuiltinExpr AtomicAdd(const BuiltinExpr &pointer, const BuiltinValue &value);
	/* An atomic read-modify-write (monotonic, system scope) of the operand,
	 * converted to the pointee type, unsigned; the old value, with the
	 * pointer's signedness. */
	BuiltinExpr AtomicRMW(llvm::AtomicRMWInst::BinOp operation, const BuiltinExpr &pointer, const BuiltinValue &value);
	void CopyArrayElement(const BuiltinExpr &item, const BuiltinExprBase &index, const BuiltinExpr &count,
	                      const BuiltinExpr &array, bool toArray);

	/* Structured control flow; constructs nest freely. */
	void If(const BuiltinCondition &condition);
	void Else();
	void EndIf();
	/* Runs while counter < limit, adding step after each iteration; the
	 * caller assigns the start value first. Returns {increment, exit}. */
	std::pair<llvm::BasicBlock *, llvm::BasicBlock *> ForLoop(BuiltinVariable &counter, const BuiltinValue &limit,
	                                                          const BuiltinValue &step, llvm::StringRef name);
	void While(const std::function<BuiltinCondition()> &condition, llvm::StringRef name);
	void EndLoop();

	BuiltinExpr AShr(const BuiltinExprBase &x, const BuiltinValue &n);
	BuiltinExpr SignMask(llvm::Type *type);
	BuiltinExpr SignBit(const BuiltinExprBase &x);
	BuiltinExpr Fma(const BuiltinExprBase &a, const BuiltinValue &b, const BuiltinValue &c);

	/* Floating operands: llvm.maxnum/minnum; integers: the "max"/"min"
	 * built-ins by name, written on the pass's next sweep. */
	BuiltinExpr Max(const BuiltinValue &a, const BuiltinValue &b);
	BuiltinExpr Min(const BuiltinValue &a, const BuiltinValue &b);
	/* llvm.qlu.recip, always with the reciprocal flag. */
	BuiltinExpr Recip(const BuiltinExprBase &x);
	/* a / b computed in float, the quotient converted back like a. */
	BuiltinExpr DivideAsFloat(const BuiltinExprBase &a, const BuiltinExprBase &b);
	/* An exact double constant (a plain double operand is held in single
	 * precision). */
	BuiltinExpr DoubleConstant(double value);

	/* Floating classification. Under the "no NaNs" (and "no infinities")
	 * flags the tests are constants, so handlers may write the general
	 * code and let the flags remove it. The format follows the element
	 * width: 32 bits float, 64 bits double, anything else half. */
	BuiltinCondition IsNaN(const BuiltinExprBase &x);
	BuiltinCondition IsFinite(const BuiltinExprBase &x);
	/* |x| above the largest finite value, ordered: a NaN is not infinite. */
	BuiltinCondition IsInf(const BuiltinExprBase &x);
	BuiltinExpr BiasedExponent(const BuiltinExprBase &x);
	/* True where x is a zero or a denormal (an i1 expression, signed). */
	BuiltinExpr ExponentIsZero(const BuiltinExprBase &x);
	/* Integer types: splat constants; floating types: a scalar constant of
	 * the element's format even for a vector type. */
	BuiltinExpr MaxValueOf(llvm::Type *type, bool isSigned);
	BuiltinExpr SmallestNormalOf(llvm::Type *type);
	/* Unsigned operands are already their magnitude; signed integers go to
	 * the back end's "::ZUL:abs". */
	BuiltinExpr Abs(const BuiltinExprBase &x);
	/* Keeps the high part of a double-float between 2^-39 and 2^64 by
	 * scaling both parts by 2^+-64 and moving the power into `exponent`. */
	void RescaleDoubleFloat(BuiltinVariable &hi, BuiltinVariable &lo, BuiltinVariable &exponent);
	/* v * 2^e by the exponent field; a field past 255 becomes infinity (a
	 * NaN for a non-zero fraction). */
	BuiltinExpr ScaleByExponent(const BuiltinExprBase &v, const BuiltinValue &e);
	BuiltinExpr EvaluatePolynomial(const BuiltinExprBase &t, const BuiltinValue &c0, const BuiltinValue *coefficients,
	                               size_t count);
	/* p*s - q*r with q*r not rounded on its own. */
	BuiltinExpr Determinant2(const BuiltinExpr &p, const BuiltinExpr &q, const BuiltinExpr &r, const BuiltinExpr &s);
	/* The determinant of the rows (a, b, c), (d, e, f), (g, h, i), in a
	 * fixed order of fused operations. */
	BuiltinExpr Determinant3(const BuiltinExpr &a, const BuiltinExpr &b, const BuiltinExpr &c, const BuiltinExpr &d,
	                         const BuiltinExpr &e, const BuiltinExpr &f, const BuiltinExpr &g, const BuiltinExpr &h,
	                         const BuiltinExpr &i);
	static BuiltinVectorShape VectorShape(llvm::Type *matrix);
	/* The determinant of the square matrix held in the local: 4x4 by
	 * expansion along column 0, its terms joined by fused operations. */
	BuiltinExpr MatrixDeterminant(BuiltinVariable &matrix);

	/* Matrix products into the local res, one chain per element: the
	 * first pair multiplied, then a fused multiply-add per further pair
	 * in increasing order. A scalar multiplies from the right of every
	 * element whichever side it stood on. */
	void MultiplyMatrixByScalar(const BuiltinExprBase &matrix, const BuiltinExprBase &scalar, BuiltinVariable &res);
	void MultiplyMatrixByVector(const BuiltinExprBase &matrix, const BuiltinExprBase &vector, BuiltinVariable &res);
	void MultiplyVectorByMatrix(const BuiltinExprBase &vector, const BuiltinExprBase &matrix, BuiltinVariable &res);
	void MultiplyMatrices(const BuiltinExprBase &a, const BuiltinExprBase &b, BuiltinVariable &res);
	BuiltinExpr ProductChain(const BuiltinFactorPairs &pairs);

	/* half computed in float; any other expression unchanged, signed. */
	BuiltinExpr PromoteHalfToFloat(const BuiltinExprBase &x);
	/* The bits of a half, float or double with its exponent field replaced
	 * by e. */
	BuiltinExpr ReplaceExponentField(const BuiltinExprBase &x, uint32_t exponent);
	/* The fraction field of a float or half with the exponent field set to
	 * `exponent` and the sign cleared, as an integer of the same width; any
	 * other type gives just the exponent value. */
	BuiltinExpr MantissaBits(const BuiltinExprBase &x, uint8_t exponent);
	/* Leading zero bits of a 32-bit (64-bit) value as a signed 8-bit
	 * value; -1 for 0. Counted loops, so no intrinsic is needed. */
	BuiltinExpr CountLeadingZeros32(const BuiltinExprBase &x);
	BuiltinExpr CountLeadingZeros64(const BuiltinExprBase &x);

	/* Double emulation helpers on bit patterns and integer limbs. */
	/* The bits of the double equal to the 32-bit unsigned local x (exact);
	 * x is shifted in place. */
	BuiltinExpr U32ToDoubleBits(BuiltinVariable &x);
	/* a*b + c modulo 2^64, 32-bit operands extended by their signedness. */
	BuiltinExpr MulAdd64(const BuiltinExprBase &a, const BuiltinValue &b, const BuiltinValue &c);
	/* (hi, lo) >> n with bit 0 set when any bit shifted out was set; n is
	 * a signed 32-bit count, the result goes to the two 64-bit locals. */
	void ShiftRight128Sticky(const BuiltinValue &hi, const BuiltinValue &lo, const BuiltinValue &n,
	                         BuiltinVariable &resultHi, BuiltinVariable &resultLo);
	/* (hi, lo) << n, bits shifted out of the top lost. */
	void ShiftLeft128(const BuiltinValue &hi, const BuiltinValue &lo, const BuiltinValue &n, BuiltinVariable &resultHi,
	                  BuiltinVariable &resultLo);
	/* 1/x for a double x from a single-precision estimate and one
	 * correction; returns from the function being written for zeros,
	 * NaNs, infinities and results that flush. */
	BuiltinExpr DoubleRecip(const BuiltinExpr &x);
	/* Where x (a double or double vector) is a NaN, from its bits; a vector
	 * result goes through a local of the written function's return type. */
	BuiltinExpr DoubleIsNaN(const BuiltinExpr &x);

	BuiltinIRBuilder builder;
	bool relaxed = false;
	llvm::BasicBlock *continuation = nullptr;
	const APIInfo *apiInfo = nullptr;
	llvm::Function *function = nullptr;
	MangledBuiltinName nameRecord;

  private:
	struct ControlFrame
	{
		llvm::BasicBlock *first;
		llvm::BasicBlock *second;
		bool isLoop;
	};
	llvm::BasicBlock *CreateBlock(const llvm::Twine &name, bool beforeContinuation);
	void CloseBodyBlock(llvm::BasicBlock &block);

	llvm::SmallVector<ControlFrame, 16> controlStack;
	llvm::SmallVector<FloatState, 4> precisionStack;
	llvm::SmallVector<BuiltinExpr, 16> arguments;
};

/* A callable reference to a function from inside a writer (called
 * BuiltinFunctionHandle elsewhere): calls go through
 * BuiltinWriter::CallFunction, operands converted to the parameter types,
 * and results carry the handle's signed flag. */
class FunctionHandle
{
  public:
	FunctionHandle(BuiltinWriter &writer, llvm::Function *function, bool isSigned)
		: writer(writer), function(function), isSigned(isSigned)
	{
	}
	BuiltinExpr operator()(const BuiltinValue &operand) const;
	/* The operand and two unsigned 32-bit constants. */
	BuiltinExpr operator()(const BuiltinValue &operand, uint32_t first, uint32_t second) const;

	BuiltinWriter &writer;
	llvm::Function *function;
	bool isSigned;
};

/* select of the condition between a and b; the wrapped operand decides the
 * type and the flag. */
BuiltinExpr BuildSelect(BuiltinWriter &writer, const BuiltinCondition &condition, const BuiltinValue &a,
                        const BuiltinValue &b);
BuiltinElement BuildExprArray(const BuiltinExprBase &expression, const BuiltinValue *indices, size_t count);
/* Column c of a matrix value or local ({0, c}, or {0, c, 0} for columns
 * wrapped in a structure), and row r of it. */
BuiltinElement MatrixColumnOf(const BuiltinExprBase &matrix, uint32_t column);
BuiltinElement MatrixElementOf(const BuiltinExprBase &matrix, uint32_t column, uint32_t row);
/* A constant converted like b, minus b. */
BuiltinExpr SubtractFromConstant(const BuiltinValue &a, const BuiltinExprBase &b);
template <typename Constant, typename = std::enable_if_t<std::is_arithmetic<Constant>::value>>
BuiltinExpr operator-(Constant a, const BuiltinExprBase &b)
{
	return SubtractFromConstant(BuiltinValue(a), b);
}

/* The module's global of that name, or a new internal constant array of
 * the constants as floats, in the constant address space. */
llvm::GlobalVariable *GetOrCreateConstantTable(llvm::Module *module, const char *name, size_t length,
                                               const BuiltinValue *constants, size_t count);
/* The same for a table given as float bit patterns. */
llvm::GlobalVariable *GetOrCreateConstantTable(llvm::Module *module, llvm::StringRef name, const uint32_t *bits,
                                               size_t count);

/* The factory of a whole-function handler class. */
template <typename Handler>
void WholeFunctionFactory(const BuiltinCallContext *context)
{
	Handler handler(*context);
	handler.Run();
	handler.Finish();
}

#endif /* GLINTOR_BUILTINS_BUILTIN_WRITER_H */
