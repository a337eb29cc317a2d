/*
 * Calls from a built-in body: other built-ins by mangled name (written on a
 * later sweep of the pass), functions, and intrinsics, both LLVM's and the
 * llvm.qlu.* ones of the target layer. A convergent body makes its callees
 * convergent. Also the small arithmetic helpers built on the calls.
 */
#include "builtins/builtin_writer.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "passes/compile_failure.h"

// Builds the parameter list from the operands' own types and signedness, finds or declares the
// callee by it, then leaves conversion and the call to CallFunction. A wrong type or sign flag on
// an operand therefore selects a different overload.
BuiltinExpr BuiltinWriter::CallBuiltin(const char *name, size_t length, const BuiltinValue *operands, size_t count,
                                       llvm::Type *returnType, llvm::AttributeList attributes)
{
	llvm::SmallVector<MangledParameter, 8> parameters;
	for (size_t i = 0; i < count; ++i)
	{
		llvm::Type *type = operands[i].value != nullptr ? operands[i].value->getType() : operands[i].type;
		// A bare number has no type to look a callee up with, so handlers pass typed constants
		// such as Uint32Constant. After the failure is reported, i32 stands in so that the rest of
		// the body can still be written.
		if (type == nullptr)
		{
			ReportCompileFailure("internal error: a built-in handler passed a constant without a type to " +
			                     std::string(name, length));
			type = builder.getInt32Ty();
		}
		parameters.push_back({type, operands[i].isSigned});
	}
	// Convergent stops LLVM from making the call depend on further control flow. If the callee
	// lacked it, a sub-group operation inside could be moved to where fewer work-items reach it.
	if (function->hasFnAttribute(llvm::Attribute::Convergent))
	{
		attributes = attributes.addFnAttribute(builder.getContext(), llvm::Attribute::Convergent);
	}
	llvm::Function *callee = GetOrDeclareBuiltinFunction(function->getParent(), name, length, parameters.data(),
	                                                     parameters.size(), returnType, attributes);
	return CallFunction(callee, operands, count);
}

// Brings each operand to the type of its parameter and emits the call at the current insertion
// point.
BuiltinExpr BuiltinWriter::CallFunction(llvm::Function *callee, const BuiltinValue *operands, size_t count)
{
	llvm::FunctionType *type = callee->getFunctionType();
	if (count != type->getNumParams())
	{
		ReportCompileFailure("internal error: a built-in handler called " + callee->getName().str() +
		                     " with the wrong number of operands");
	}
	llvm::SmallVector<llvm::Value *, 8> arguments;
	for (unsigned i = 0; i < type->getNumParams(); ++i)
	{
		llvm::Type *parameter = type->getParamType(i);
		// After a count mismatch the loop still follows the callee's signature: missing operands
		// become undef and surplus ones are dropped, so the call instruction stays well formed.
		arguments.push_back(i < count ? operands[i].ToValue(parameter, false) : llvm::UndefValue::get(parameter));
	}
	llvm::CallInst *call = builder.CreateCall(type, callee, arguments);
	// The call site takes its attributes from the declaration. Anything that must hold for the
	// call, convergent included, has to be on the callee before this point.
	call->setAttributes(callee->getAttributes());
	return BuiltinExpr(this, true, call);
}

// CallFunction flags its result as signed; rewrapping it puts the handle's own signedness on the
// value, which later decides between signed and unsigned instructions.
BuiltinExpr FunctionHandle::operator()(const BuiltinValue &operand) const
{
	const BuiltinExpr call = writer.CallFunction(function, &operand, 1);
	return BuiltinExpr(&writer, isSigned, call.Value());
}

BuiltinExpr FunctionHandle::operator()(const BuiltinValue &operand, uint32_t first, uint32_t second) const
{
	const BuiltinValue operands[] = {operand, writer.Uint32Constant(first), writer.Uint32Constant(second)};
	const BuiltinExpr call = writer.CallFunction(function, operands, 3);
	return BuiltinExpr(&writer, isSigned, call.Value());
}

// Works out the overload types the intrinsic needs from LLVM's descriptor table, declares it for
// them and calls it. overloadType is used for the result and has no effect when the result is not
// overloaded.
BuiltinExpr BuiltinWriter::CallIntrinsic(llvm::Intrinsic::ID id, const BuiltinValue *operands, size_t count,
                                         llvm::Type *overloadType)
{
	llvm::SmallVector<llvm::Type *, 4> overloads;
	auto operandType = [&](unsigned index) -> llvm::Type *
	{
		// An index past the operands gives null, which the check after the table walk turns into a
		// compile failure.
		if (index >= count)
		{
			return nullptr;
		}
		return operands[index].value != nullptr ? operands[index].value->getType() : operands[index].type;
	};
	if (llvm::Intrinsic::isOverloaded(id))
	{
		llvm::SmallVector<llvm::Intrinsic::IITDescriptor, 8> table;
		llvm::Intrinsic::getIntrinsicInfoTableEntries(id, table);
		using Descriptor = llvm::Intrinsic::IITDescriptor;
		const bool resultOverloaded = !table.empty() && table[0].Kind == Descriptor::Argument;
		if (resultOverloaded)
		{
			// Entry 0 of the table describes the result. Without an explicit type it is assumed to
			// be that of the first operand, which suits intrinsics such as fma.
			overloads.push_back(overloadType != nullptr ? overloadType : operandType(0));
		}
		for (size_t i = 1; i < table.size(); ++i)
		{
			// A number not yet in the list introduces a new overload type, while a lower one
			// refers back to a type already chosen. All slots of fma refer to number 0, so it ends
			// up with a single type.
			if (table[i].Kind == Descriptor::Argument && table[i].getArgumentNumber() >= overloads.size())
			{
				// An overloaded result occupies number 0, which moves the operands up by one. In
				// fptosi.sat the source type is number 1 and is read from operand 0.
				overloads.push_back(operandType(table[i].getArgumentNumber() - (resultOverloaded ? 1 : 0)));
			}
		}
	}
	for (llvm::Type *type : overloads)
	{
		if (type == nullptr)
		{
			ReportCompileFailure("internal error: a built-in handler called an intrinsic without its operand types");
			return BuiltinExpr(this, true, llvm::UndefValue::get(builder.getInt32Ty()));
		}
	}
	llvm::Function *declaration = llvm::Intrinsic::getDeclaration(function->getParent(), id, overloads);
	if (function->hasFnAttribute(llvm::Attribute::Convergent))
	{
		// Goes on the declaration because CallFunction copies the call's attributes from there.
		declaration->addFnAttr(llvm::Attribute::Convergent);
	}
	return CallFunction(declaration, operands, count);
}

// The target layer says how many overload types it wants. An explicit overloadType fills the first
// place, and the operands fill the remaining places in order, starting from operand 0.
BuiltinExpr BuiltinWriter::CallIntrinsic(QluIntrinsic intrinsic, const BuiltinValue *operands, size_t count,
                                         llvm::Type *overloadType)
{
	const unsigned wanted = GetQluIntrinsicOverloadCount(intrinsic);
	llvm::SmallVector<llvm::Type *, 4> overloads;
	if (overloadType != nullptr && wanted != 0)
	{
		const bool elementOnly = intrinsic == QluIntrinsic::dot || intrinsic == QluIntrinsic::doth;
		// These two are overloaded on the element, so a vector of four floats passes float.
		overloads.push_back(elementOnly ? overloadType->getScalarType() : overloadType);
	}
	for (size_t i = 0; i < count && overloads.size() < wanted; ++i)
	{
		overloads.push_back(operands[i].value != nullptr ? operands[i].value->getType() : operands[i].type);
	}
	llvm::Function *declaration = nullptr;
	// An operand without a type leaves a null in the list; the lookup is then skipped and the
	// failure below reported.
	if (llvm::find(overloads, nullptr) == overloads.end())
	{
		declaration = GetQluIntrinsicDeclaration(*function->getParent(), intrinsic, overloads);
	}
	if (declaration == nullptr)
	{
		ReportCompileFailure("internal error: a built-in handler called " + GetQluIntrinsicBaseName(intrinsic) +
		                     " with operands that do not fit it");
		return BuiltinExpr(this, true, llvm::UndefValue::get(builder.getInt32Ty()));
	}
	if (function->hasFnAttribute(llvm::Attribute::Convergent))
	{
		declaration->addFnAttr(llvm::Attribute::Convergent);
	}
	return CallFunction(declaration, operands, count);
}

// Computes a * b + c with a single rounding. The other two operands are brought to the type of a,
// which also selects the overload.
BuiltinExpr BuiltinWriter::Fma(const BuiltinExprBase &a, const BuiltinValue &b, const BuiltinValue &c)
{
	const BuiltinValue operands[] = {BuiltinValue(a), BuiltinValue(b.ToExprLike(a)), BuiltinValue(c.ToExprLike(a))};
	return CallIntrinsic(llvm::Intrinsic::fma, operands, 3);
}

// Horner's scheme, highest power first. With t = 2, c0 = 3 and coefficients 4 and 5 the
// accumulator goes 3, 2 * 3 + 4 = 10, 2 * 10 + 5 = 25. With no coefficients the result is c0.
BuiltinExpr BuiltinWriter::EvaluatePolynomial(const BuiltinExprBase &t, const BuiltinValue &c0,
                                              const BuiltinValue *coefficients, size_t count)
{
	BuiltinExpr accumulator = c0.ToExprLike(t);
	for (size_t i = 0; i < count; ++i)
	{
		accumulator = Fma(t, accumulator, coefficients[i]);
	}
	return accumulator;
}

BuiltinExpr BuiltinWriter::Determinant2(const BuiltinExpr &p, const BuiltinExpr &q, const BuiltinExpr &r,
                                        const BuiltinExpr &s)
{
	const BuiltinExpr product = p * s;
	// Gives p * s - q * r, where p * s is rounded first and the second product is fused into the
	// subtraction. Swapping the two would change the last bits of the result.
	return Fma(-q, r, product);
}

BuiltinExpr BuiltinWriter::Determinant3(const BuiltinExpr &a, const BuiltinExpr &b, const BuiltinExpr &c,
                                        const BuiltinExpr &d, const BuiltinExpr &e, const BuiltinExpr &f,
                                        const BuiltinExpr &g, const BuiltinExpr &h, const BuiltinExpr &i)
{
	const BuiltinExpr m1 = Determinant2(d, e, g, h);
	const BuiltinExpr m2 = Determinant2(d, f, g, i);
	const BuiltinExpr m3 = Determinant2(e, f, h, i);
	// Expansion along a, b, c with their 2 by 2 minors: a * m3 - b * m2 + c * m1. The nesting
	// fixes the order of rounding.
	const BuiltinExpr t = Fma(-b, m2, a * m3);
	return Fma(c, m1, t);
}

// The >> operator emits a logical shift even for signed values, so a shift that must copy the sign
// bit has to come through here.
BuiltinExpr BuiltinWriter::AShr(const BuiltinExprBase &x, const BuiltinValue &n)
{
	llvm::Value *left = x.Value();
	llvm::Value *right = n.ToExprLike(x).Value();
	return BuiltinExpr(this, x.isSigned, builder.CreateAShr(left, right));
}

// A scalar even when type is a vector: 0x80000000 for 32-bit elements. The & in SignBit spreads it
// over the lanes of its left operand.
BuiltinExpr BuiltinWriter::SignMask(llvm::Type *type)
{
	const unsigned bits = type->getScalarSizeInBits();
	return BuiltinExpr(this, false, llvm::ConstantInt::get(builder.getIntNTy(bits), llvm::APInt::getSignMask(bits)));
}

// Goes through the integer view, so it also sees the sign of -0.0 and of a NaN, which a comparison
// with zero would miss.
BuiltinExpr BuiltinWriter::SignBit(const BuiltinExprBase &x)
{
	return x.BitcastToInt(false) & SignMask(x.Type());
}

// Gives a constant a fixed type, as CallBuiltin requires of its operands.
BuiltinExpr BuiltinWriter::Uint32Constant(uint32_t value)
{
	return BuiltinExpr(this, false, BuiltinValue(value).ToValue(builder.getInt32Ty(), false));
}

BuiltinExpr BuiltinWriter::Int32Constant(int32_t value)
{
	return BuiltinExpr(this, true, BuiltinValue(value).ToValue(builder.getInt32Ty(), true));
}

BuiltinExpr BuiltinWriter::Uint64Constant(uint64_t value)
{
	return BuiltinExpr(this, false, BuiltinValue(value).ToValue(builder.getInt64Ty(), false));
}

BuiltinExpr BuiltinWriter::FloatConstant(double value)
{
	return BuiltinExpr(this, true, BuiltinValue(value).ToValue(builder.getFloatTy(), true));
}

// Expects a struct whose first member is the array of columns, each of which may be wrapped in a
// struct of its own. Any other type returns the shape as default-constructed.
BuiltinVectorShape BuiltinWriter::VectorShape(llvm::Type *matrix)
{
	BuiltinVectorShape shape;
	auto *structure = llvm::dyn_cast<llvm::StructType>(matrix);
	auto *array = structure != nullptr && structure->getNumElements() != 0
	                  ? llvm::dyn_cast<llvm::ArrayType>(structure->getElementType(0))
	                  : nullptr;
	if (array == nullptr)
	{
		return shape;
	}
	shape.columns = static_cast<uint32_t>(array->getNumElements());
	llvm::Type *column = array->getElementType();
	if (auto *wrapper = llvm::dyn_cast<llvm::StructType>(column))
	{
		column = wrapper->getNumElements() != 0 ? wrapper->getElementType(0) : column;
	}
	shape.columnType = column;
	// A column that is not a fixed vector leaves rows and elementType at their defaults.
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(column))
	{
		shape.rows = vector->getNumElements();
		shape.elementType = vector->getElementType();
	}
	return shape;
}
