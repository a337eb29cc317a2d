/*
 * The llvm.qlu.* registry: what an LLVM build's generated intrinsic tables
 * would hold for these intrinsics, derived from one row per intrinsic and one
 * descriptor per signature. Overload suffixes are produced by LLVM's own
 * name mangling, so that they match what LLVM writes for its intrinsics.
 */
#include "qlu_intrinsics.h"

#include <cstring>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>

namespace
{

constexpr const char kQluPrefix[] = "llvm.qlu.";

// The name stands without the "llvm.qlu." prefix and without overload suffixes; both are added
// when a full name is built.
struct QluIntrinsicRow
{
	const char *name;
	QluSignature signature;
	QluAttributeSet attributes;
};

// A row's index is used as its QluIntrinsic value, by Row() in one direction and by
// LookupQluIntrinsic in the other, so rows and enumerators have to stay in step.
constexpr QluIntrinsicRow kQluIntrinsics[] = {
#define QLU_INTRINSIC(enumerator, name, signature, attributes) {name, signature, attributes},
#include "qlu_intrinsics.def"
};

// Compares like strcmp, which cannot be used in a constant expression. For "ab" and "abc" the loop
// stops at the end of the first, and 0 - 'c' gives a negative result.
constexpr int CompareNames(const char *a, const char *b)
{
	while (*a && *a == *b)
	{
		++a;
		++b;
	}
	return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

constexpr bool RowsInNameOrder()
{
	for (unsigned i = 1; i < QLU_INTRINSIC_COUNT; ++i)
	{
		// Equality fails as well, so a duplicate name stops the build.
		if (CompareNames(kQluIntrinsics[i - 1].name, kQluIntrinsics[i].name) >= 0)
		{
			return false;
		}
	}
	return true;
}
static_assert(RowsInNameOrder(), "qlu_intrinsics.def rows must stand in name order");
static_assert(QLU_INTRINSIC_COUNT == 80, "the llvm.qlu.* set has 80 intrinsics");

/* What one result or parameter position holds. */
enum Slot : uint8_t
{
	// The three overload slots must come first and stay adjacent: "slot <= SLOT_V" tells them from
	// the fixed types, and "slot - SLOT_T" is the index into the overload list.
	SLOT_T, /* overload types, in mangling order */
	SLOT_U,
	SLOT_V,
	SLOT_VOID,
	SLOT_I8,
	SLOT_I16,
	SLOT_I32,
	SLOT_HALF,
	SLOT_DOUBLE,
	SLOT_V2I32,
};

enum OverloadClass : uint8_t
{
	ANY_TYPE,
	ANY_INT,   /* integer or vector of integers */
	ANY_FLOAT, /* floating point or vector of it */
	ANY_VECTOR,
	ANY_POINTER,
};

constexpr unsigned kMaxOverloads = 3;
constexpr unsigned kMaxParameters = 4;

// Array entries past the two counts are zero, which reads as ANY_TYPE or SLOT_T rather than as
// "none". Loops over the arrays must therefore stop at overloadCount and parameterCount.
struct SignatureDesc
{
	QluSignature signature;
	uint8_t overloadCount;
	OverloadClass overloads[kMaxOverloads];
	Slot result;
	uint8_t parameterCount;
	Slot parameters[kMaxParameters];
};

// Indexed by QluSignature. The overload classes stand in the order T, U, V, which is also the
// order of the name suffixes: QLU_SIG_CAST with {i32, float} describes i32 (float), the result
// type first.
constexpr SignatureDesc kSignatures[] = {
	{QLU_SIG_INT_UNARY, 1, {ANY_INT}, SLOT_T, 1, {SLOT_T}},
	{QLU_SIG_INT_BINARY, 1, {ANY_INT}, SLOT_T, 2, {SLOT_T, SLOT_T}},
	{QLU_SIG_INT_TERNARY, 1, {ANY_INT}, SLOT_T, 3, {SLOT_T, SLOT_T, SLOT_T}},
	{QLU_SIG_INT_QUATERNARY, 1, {ANY_INT}, SLOT_T, 4, {SLOT_T, SLOT_T, SLOT_T, SLOT_T}},
	{QLU_SIG_INT_BFI_GLCOMMON, 1, {ANY_INT}, SLOT_T, 4, {SLOT_T, SLOT_T, SLOT_I32, SLOT_I32}},
	{QLU_SIG_INT_BFE_GLCOMMON, 1, {ANY_INT}, SLOT_T, 3, {SLOT_T, SLOT_I32, SLOT_I32}},
	{QLU_SIG_ANY_UNARY, 1, {ANY_TYPE}, SLOT_T, 1, {SLOT_T}},
	{QLU_SIG_ANY_BINARY, 1, {ANY_TYPE}, SLOT_T, 2, {SLOT_T, SLOT_T}},
	{QLU_SIG_CAST, 2, {ANY_TYPE, ANY_TYPE}, SLOT_T, 1, {SLOT_U}},
	{QLU_SIG_FP_UNARY, 1, {ANY_FLOAT}, SLOT_T, 1, {SLOT_T}},
	{QLU_SIG_FP_BINARY, 1, {ANY_FLOAT}, SLOT_T, 2, {SLOT_T, SLOT_T}},
	{QLU_SIG_FP_TERNARY, 1, {ANY_FLOAT}, SLOT_T, 3, {SLOT_T, SLOT_T, SLOT_T}},
	{QLU_SIG_FP_CONVERT, 2, {ANY_FLOAT, ANY_FLOAT}, SLOT_T, 1, {SLOT_U}},
	{QLU_SIG_DCMP, 3, {ANY_INT, ANY_FLOAT, ANY_FLOAT}, SLOT_T, 2, {SLOT_U, SLOT_V}},
	{QLU_SIG_DOT, 2, {ANY_FLOAT, ANY_FLOAT}, SLOT_T, 2, {SLOT_U, SLOT_U}},
	{QLU_SIG_DOTH, 1, {ANY_FLOAT}, SLOT_HALF, 2, {SLOT_T, SLOT_T}},
	{QLU_SIG_PACK, 2, {ANY_INT, ANY_FLOAT}, SLOT_T, 2, {SLOT_U, SLOT_I32}},
	{QLU_SIG_UNPACK, 2, {ANY_FLOAT, ANY_INT}, SLOT_T, 2, {SLOT_U, SLOT_I32}},
	{QLU_SIG_PACKD, 0, {}, SLOT_DOUBLE, 1, {SLOT_V2I32}},
	{QLU_SIG_UNPACKD, 0, {}, SLOT_V2I32, 1, {SLOT_DOUBLE}},
	{QLU_SIG_SAT16, 0, {}, SLOT_I8, 1, {SLOT_I16}},
	{QLU_SIG_SAT32, 0, {}, SLOT_I16, 1, {SLOT_I32}},
	{QLU_SIG_WORKITEM_QUERY, 0, {}, SLOT_I32, 1, {SLOT_I32}},
	{QLU_SIG_INSTANCE_QUERY, 0, {}, SLOT_I32, 0, {}},
	{QLU_SIG_ASYNC_COPY, 2, {ANY_POINTER, ANY_POINTER}, SLOT_I32, 3, {SLOT_T, SLOT_U, SLOT_I32}},
	{QLU_SIG_BURST_LOAD, 2, {ANY_VECTOR, ANY_POINTER}, SLOT_T, 3, {SLOT_U, SLOT_I32, SLOT_I32}},
	{QLU_SIG_BURST_STORE, 2, {ANY_POINTER, ANY_VECTOR}, SLOT_VOID, 4, {SLOT_T, SLOT_I32, SLOT_I32, SLOT_U}},
};

constexpr bool SignaturesAtTheirPositions()
{
	for (unsigned i = 0; i < sizeof(kSignatures) / sizeof(kSignatures[0]); ++i)
	{
		if (kSignatures[i].signature != i)
		{
			return false;
		}
	}
	return true;
}
static_assert(SignaturesAtTheirPositions(), "signature descriptors must follow the QluSignature order");
// The position check above cannot notice descriptors absent from the end of the table; this one
// does, as long as QLU_SIG_BURST_STORE is the last signature. A signature added after it must be
// named here instead.
static_assert(sizeof(kSignatures) / sizeof(kSignatures[0]) == QLU_SIG_BURST_STORE + 1,
              "every signature needs a descriptor");

const QluIntrinsicRow &Row(QluIntrinsic intrinsic)
{
	return kQluIntrinsics[static_cast<unsigned>(intrinsic)];
}

const SignatureDesc &Signature(QluIntrinsic intrinsic)
{
	return kSignatures[Row(intrinsic).signature];
}

// ANY_INT and ANY_FLOAT accept scalars and vectors alike, while ANY_POINTER takes a plain pointer
// and not a vector of pointers.
bool IsOfClass(llvm::Type *type, OverloadClass overloadClass)
{
	switch (overloadClass)
	{
	case ANY_TYPE:
		return !type->isVoidTy() && !type->isLabelTy() && !type->isMetadataTy() && !type->isFunctionTy();
	case ANY_INT:
		return type->isIntOrIntVectorTy();
	case ANY_FLOAT:
		return type->isFPOrFPVectorTy();
	case ANY_VECTOR:
		return type->isVectorTy();
	case ANY_POINTER:
		return type->isPointerTy();
	}
	return false;
}

// Returns null for the overload slots, whose type depends on the call; SlotType handles those
// before it comes here.
llvm::Type *FixedSlotType(llvm::LLVMContext &context, Slot slot)
{
	switch (slot)
	{
	case SLOT_VOID:
		return llvm::Type::getVoidTy(context);
	case SLOT_I8:
		return llvm::Type::getInt8Ty(context);
	case SLOT_I16:
		return llvm::Type::getInt16Ty(context);
	case SLOT_I32:
		return llvm::Type::getInt32Ty(context);
	case SLOT_HALF:
		return llvm::Type::getHalfTy(context);
	case SLOT_DOUBLE:
		return llvm::Type::getDoubleTy(context);
	case SLOT_V2I32:
		return llvm::FixedVectorType::get(llvm::Type::getInt32Ty(context), 2);
	case SLOT_T:
	case SLOT_U:
	case SLOT_V:
		break;
	}
	return nullptr;
}

bool OverloadsFit(const SignatureDesc &signature, llvm::ArrayRef<llvm::Type *> overloads)
{
	if (overloads.size() != signature.overloadCount)
	{
		return false;
	}
	for (unsigned i = 0; i < overloads.size(); ++i)
	{
		// The null test has to come first, because IsOfClass dereferences the type.
		// OverloadsOfType starts with null entries, and one that no slot filled would be refused
		// here.
		if (!overloads[i] || !IsOfClass(overloads[i], signature.overloads[i]))
		{
			return false;
		}
	}
	return true;
}

// The overloads must have passed OverloadsFit, since the index is not checked here: SLOT_V reads
// overloads[2] and needs three entries.
llvm::Type *SlotType(llvm::LLVMContext &context, Slot slot, llvm::ArrayRef<llvm::Type *> overloads)
{
	return slot <= SLOT_V ? overloads[slot - SLOT_T] : FixedSlotType(context, slot);
}

/* Reads the overload types back from a declaration's type; false when the
 * type does not have the signature's shape. */
bool OverloadsOfType(const SignatureDesc &signature, llvm::FunctionType *type,
                     llvm::SmallVectorImpl<llvm::Type *> &overloads)
{
	// The equal parameter count also keeps the getParamType calls below in range.
	if (type->isVarArg() || type->getNumParams() != signature.parameterCount)
	{
		return false;
	}
	overloads.assign(signature.overloadCount, nullptr);
	// Matches one position of the declaration against its slot. The first use of an overload slot
	// records the type and later uses must repeat it: for QLU_SIG_INT_BINARY, i32 (i32, i64) sets
	// T to i32 from the result and fails at the second parameter.
	auto take = [&](Slot slot, llvm::Type *actual)
	{
		if (slot > SLOT_V)
		{
			// LLVM keeps one object per such type in a context, so comparing pointers compares
			// types.
			return FixedSlotType(actual->getContext(), slot) == actual;
		}
		llvm::Type *&overload = overloads[slot - SLOT_T];
		if (overload && overload != actual)
		{
			return false;
		}
		overload = actual;
		return true;
	};
	if (!take(signature.result, type->getReturnType()))
	{
		return false;
	}
	for (unsigned i = 0; i < signature.parameterCount; ++i)
	{
		if (!take(signature.parameters[i], type->getParamType(i)))
		{
			return false;
		}
	}
	// The matching above only proves that the types agree with one another; whether each belongs
	// to its overload class is settled here.
	return OverloadsFit(signature, overloads);
}

/* LLVM's mangled suffix of one overload type, taken from the name LLVM gives
 * its own intrinsic that is overloaded on any single type. */
std::string MangledSuffix(llvm::Type *type, llvm::Module *module)
{
	// The suffix keeps its leading dot: for float, LLVM's name ends in ".f32" after the base name,
	// and that ending is what remains.
	static const size_t prefixLength = llvm::Intrinsic::getBaseName(llvm::Intrinsic::ssa_copy).size();
	// Unnamed struct types need a module to be given a unique name. Without a module the type must
	// contain none.
	std::string name = module ? llvm::Intrinsic::getName(llvm::Intrinsic::ssa_copy, {type}, module, nullptr)
	                          : llvm::Intrinsic::getNameNoUnnamedTypes(llvm::Intrinsic::ssa_copy, {type});
	return name.substr(prefixLength);
}

} // namespace

std::string GetQluIntrinsicBaseName(QluIntrinsic intrinsic)
{
	return std::string(kQluPrefix) + Row(intrinsic).name;
}

QluSignature GetQluIntrinsicSignature(QluIntrinsic intrinsic)
{
	return Row(intrinsic).signature;
}

unsigned GetQluIntrinsicOverloadCount(QluIntrinsic intrinsic)
{
	return Signature(intrinsic).overloadCount;
}

// Returns null when the overloads do not fit the signature in number or class. QLU_SIG_DOT with
// {float, <4 x float>} gives float (<4 x float>, <4 x float>), as T is the result and U both
// parameters.
llvm::FunctionType *GetQluIntrinsicType(llvm::LLVMContext &context, QluIntrinsic intrinsic,
                                        llvm::ArrayRef<llvm::Type *> overloads)
{
	const SignatureDesc &signature = Signature(intrinsic);
	if (!OverloadsFit(signature, overloads))
	{
		return nullptr;
	}
	llvm::SmallVector<llvm::Type *, kMaxParameters> parameters;
	for (unsigned i = 0; i < signature.parameterCount; ++i)
	{
		parameters.push_back(SlotType(context, signature.parameters[i], overloads));
	}
	return llvm::FunctionType::get(SlotType(context, signature.result, overloads), parameters, false);
}

// Does not check the overloads; callers here do so beforehand. Suffixes follow overload order and
// not parameter order, so {float, <4 x float>} appends ".f32.v4f32". With no overloads the base
// name is the full name.
std::string GetQluIntrinsicName(QluIntrinsic intrinsic, llvm::ArrayRef<llvm::Type *> overloads, llvm::Module *module)
{
	std::string name = GetQluIntrinsicBaseName(intrinsic);
	for (llvm::Type *overload : overloads)
	{
		name += MangledSuffix(overload, module);
	}
	return name;
}

llvm::AttributeList GetQluIntrinsicAttributes(llvm::LLVMContext &context, QluIntrinsic intrinsic)
{
	llvm::AttrBuilder function(context);
	function.addAttribute(llvm::Attribute::NoUnwind);
	// Attribute lists are immutable: addParamAttribute returns a new list, which must be assigned
	// back or the attribute is lost.
	llvm::AttributeList attributes;
	switch (Row(intrinsic).attributes)
	{
	case QLU_ATTRS_PURE:
		/* willreturn: LLVM 14 deletes an unused call that reads no memory
		 * only when it is known to return. */
		function.addAttribute(llvm::Attribute::ReadNone).addAttribute(llvm::Attribute::WillReturn);
		break;
	// Parameter indices count from 0 and leave out the result, so index 1 is the SLOT_U pointer of
	// the async copy signature.
	case QLU_ATTRS_ASYNC_COPY:
		function.addAttribute(llvm::Attribute::ArgMemOnly);
		attributes = attributes.addParamAttribute(context, 1, llvm::Attribute::NoCapture);
		break;
	// Reading without writing, together with willreturn and nounwind, lets LLVM delete a load
	// whose result is unused.
	case QLU_ATTRS_BURST_LOAD:
		function.addAttribute(llvm::Attribute::ReadOnly).addAttribute(llvm::Attribute::WillReturn);
		attributes = attributes.addParamAttribute(context, 0, llvm::Attribute::NoCapture);
		break;
	// Not readonly, because the call writes memory and must survive although it has no result to
	// use.
	case QLU_ATTRS_BURST_STORE:
		function.addAttribute(llvm::Attribute::ArgMemOnly);
		attributes = attributes.addParamAttribute(context, 0, llvm::Attribute::NoCapture);
		break;
	}
	return attributes.addFnAttributes(context, function);
}

// Finds or creates the declaration. Returns null when the overloads do not fit, or when the name
// is already taken by something that does not come back as a plain function, such as a declaration
// of another type under typed pointers, which LLVM wraps in a cast.
llvm::Function *GetQluIntrinsicDeclaration(llvm::Module &module, QluIntrinsic intrinsic,
                                           llvm::ArrayRef<llvm::Type *> overloads)
{
	llvm::FunctionType *type = GetQluIntrinsicType(module.getContext(), intrinsic, overloads);
	if (!type)
	{
		return nullptr;
	}
	const std::string name = GetQluIntrinsicName(intrinsic, overloads, &module);
	llvm::AttributeList attributes = GetQluIntrinsicAttributes(module.getContext(), intrinsic);
	auto *function = llvm::dyn_cast<llvm::Function>(module.getOrInsertFunction(name, type, attributes).getCallee());
	if (function)
	{
		/* Every declaration of an intrinsic carries its attributes, also one
		 * that was read from text without them. */
		function->setAttributes(attributes);
	}
	return function;
}

// Recognises a function by its name and its type together: the name picks candidate rows, the type
// yields the overloads, and the name rebuilt from both must equal the actual one. A declaration
// whose suffix disagrees with its type gives None.
llvm::Optional<QluIntrinsic> LookupQluIntrinsic(const llvm::Function &function)
{
	const llvm::StringRef name = function.getName();
	if (!name.startswith(kQluPrefix))
	{
		return llvm::None;
	}
	// sizeof counts the terminating zero, hence the subtraction.
	const llvm::StringRef rest = name.drop_front(sizeof(kQluPrefix) - 1);
	for (unsigned i = 0; i < QLU_INTRINSIC_COUNT; ++i)
	{
		const llvm::StringRef rowName = kQluIntrinsics[i].name;
		// The row name must end at a dot or at the end of the name. A row "foo" thus passes over
		// "foobar.f32" but remains a candidate for "foo.bar.f32", which is why a failed candidate
		// continues the search instead of ending it.
		if (!rest.startswith(rowName) || (rest.size() > rowName.size() && rest[rowName.size()] != '.'))
		{
			continue;
		}
		const auto intrinsic = static_cast<QluIntrinsic>(i);
		llvm::SmallVector<llvm::Type *, kMaxOverloads> overloads;
		// The type check must run first, since it fills the overloads that the name is built from.
		// The const_cast is there because LLVM's naming takes a non-const module.
		if (OverloadsOfType(Signature(intrinsic), function.getFunctionType(), overloads) &&
		    GetQluIntrinsicName(intrinsic, overloads, const_cast<llvm::Module *>(function.getParent())) == name)
		{
			return intrinsic;
		}
	}
	return llvm::None;
}

// Gives the declarations already in a module the attributes of the registry, for instance after
// reading them from text. Returns whether any list differed, so a second run on the same module
// returns false.
bool ApplyQluIntrinsicAttributes(llvm::Module &module)
{
	bool changed = false;
	for (llvm::Function &function : module)
	{
		if (!function.isDeclaration())
		{
			continue;
		}
		if (llvm::Optional<QluIntrinsic> intrinsic = LookupQluIntrinsic(function))
		{
			llvm::AttributeList attributes = GetQluIntrinsicAttributes(module.getContext(), *intrinsic);
			if (function.getAttributes() != attributes)
			{
				// Replaces the whole list, so attributes that the registry does not give are
				// dropped from the declaration.
				function.setAttributes(attributes);
				changed = true;
			}
		}
	}
	return changed;
}
