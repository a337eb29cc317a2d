/*
 * Vector data loads and stores: vloadn, vload(a)_halfn, vstoren,
 * vstore(a)_halfn with their rounding suffixes, and the burst forms the
 * memory pass gives narrow global accesses. The aligned forms of three
 * elements step by four, as OpenCL lays a three-element vector out like a
 * four-element one.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>

#include "builtins/builtin_mangling.h"
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

namespace
{

/* Float bit patterns of the half store. */
constexpr uint32_t kLargestDenormalHalf = 0x387FC000u;        /* 1023 x 2^-24 */
constexpr uint32_t kDenormalNormalMidway = 0x387FE000u;       /* between it and 2^-14 */
constexpr uint32_t kSmallestNormalHalf = 0x38800000u;         /* 2^-14 */
constexpr uint32_t kOneAndHalfSmallestDenormal = 0x33C00000u; /* 1.5 x 2^-24 */
constexpr uint32_t kHalfSmallestDenormal = 0x33000000u;       /* 2^-25 */
// A float has 23 mantissa bits and a half has 10, so this mask drops the low 13.
constexpr uint32_t kSignExponentTopMantissa = 0xFFFFE000u;
constexpr uint32_t kExponentTopMantissa = 0x7FFFE000u;
// Bit 13 is the lowest mantissa bit the masks keep; adding it to a float's bits moves the
// magnitude up one step of the half grid.
constexpr uint32_t kHalfMantissaUnit = 0x2000u;
// Moves a float's sign from bit 31 to bit 15, where a half keeps it.
constexpr uint32_t kSignShift = 16;
constexpr uint32_t kSmallestDenormalBits = 1;

/* The conversion's operand that the writer expects, and its mode flags. */
constexpr uint32_t kPackToHalfFormat = 9;
constexpr uint32_t kRoundNearestEven = 0;
constexpr uint32_t kRoundDirected = 1;

constexpr unsigned kWordBits = 32;
constexpr unsigned kGlobalAddressSpace = 1;

// A scalar counts as one element but has no lanes to index, so the loops below treat a count of 1
// apart.
unsigned ElementCount(llvm::Type *type)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr ? vector->getNumElements() : 1;
}

/* Element i lives at offset x stride + i. */
unsigned Stride(llvm::StringRef baseName, unsigned count)
{
	// Lane 1 at offset 2 is element 2 x 4 + 1 = 9 for the aligned three-element half load, but 2 x
	// 3 + 1 = 7 for the unaligned one.
	const bool aligned = baseName.startswith("vloada") || baseName.startswith("vstorea");
	return aligned && count == 3 ? 4 : count;
}

/* Handlers that share the element addressing of the loads and stores. */
class VectorMemoryBuiltin : public BuiltinWriter
{
  public:
	using BuiltinWriter::BuiltinWriter;

  protected:
	/* address[offset x stride + i], or address[offset + i] for one element. */
	BuiltinElement At(const BuiltinExpr &address, const BuiltinExpr &offset, unsigned count, unsigned stride,
	                  uint32_t i)
	{
		if (count == 1)
		{
			return address[offset + BuiltinValue(i)];
		}
		return address[offset * BuiltinValue(stride) + BuiltinValue(i)];
	}

	llvm::Value *GlobalPointerTo(const BuiltinExpr &address, llvm::Type *pointee)
	{
		// This is a bitcast when the pointer is already in the global address space and an address
		// space cast otherwise.
		return builder.CreatePointerBitCastOrAddrSpaceCast(address.Value(), pointee->getPointerTo(kGlobalAddressSpace));
	}

	/* The store of vstoren, which the burst forms fall back on. */
	void StoreElements(const BuiltinExpr &data, const BuiltinExpr &offset, const BuiltinExpr &address)
	{
		const unsigned count = ElementCount(data.Type());
		for (uint32_t i = 0; i < count; ++i)
		{
			// The count doubles as the stride, so three-element vectors are packed: at offset 2
			// they fill elements 6, 7 and 8.
			BuiltinElement target = At(address, offset, count, count, i);
			if (count == 1)
			{
				target = data;
			}
			else
			{
				target = data[Uint32Constant(i)];
			}
		}
		// The function's return is written here, so a caller that falls back on this method must
		// emit nothing after it.
		ReturnVoid();
	}

	// Writes the load and the function's return. `half` forces the element-by-element path: memory
	// then holds halves while the OpenCL result is made of floats, so one load of the result type
	// would read the wrong bits.
	void LoadElements(const BuiltinExpr &offset, const BuiltinExpr &address, bool half)
	{
		llvm::Type *result = function->getReturnType();
		const unsigned count = ElementCount(result);
		const unsigned stride = Stride(nameRecord.baseName, count);
		BuiltinVariable local(*this, "", result, address.isSigned);
		llvm::Type *element = address.Type()->getPointerElementType();
		const llvm::DataLayout &layout = function->getParent()->getDataLayout();
		// The GEP below steps by the allocation size of the result, so a single load is right only
		// if that equals `stride` elements. Four ints pass with 4 x 4 = 16 bytes. Three floats
		// padded to 16 bytes fail with 3 x 4 = 12 and go element by element; loaded whole, they
		// would advance four floats per offset.
		if (!half && layout.getTypeAllocSize(element) * stride == layout.getTypeAllocSize(result))
		{
			/* One load of the whole vector, aligned like one element. */
			const unsigned space = address.Type()->getPointerAddressSpace();
			llvm::Value *pointer = builder.CreatePointerCast(address.Value(), result->getPointerTo(space));
			llvm::Value *at = builder.CreateGEP(result, pointer, offset.Value());
			local = BuiltinExpr(this, address.isSigned,
			                    builder.CreateAlignedLoad(result, at, layout.getABITypeAlign(element), false));
		}
		else
		{
			for (uint32_t i = 0; i < count; ++i)
			{
				const BuiltinElement source = At(address, offset, count, stride, i);
				if (count == 1)
				{
					local = source;
				}
				else
				{
					local[Uint32Constant(i)] = source;
				}
			}
		}
		Return(local);
	}
};

class VloadBuiltin : public VectorMemoryBuiltin
{
  public:
	explicit VloadBuiltin(const BuiltinCallContext &context) : VectorMemoryBuiltin(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr offset = NamedArgument(0, "offset");
		const BuiltinExpr address = NamedArgument(1, "address");
		const llvm::StringRef base = nameRecord.baseName;
		// Both spellings are tested because "vload_half" is not a prefix of "vloada_half".
		LoadElements(offset, address, base.startswith("vloada_half") || base.startswith("vload_half"));
	}
};

// The element count comes from the type of the data argument, whereas the loads take it from the
// return type.
class VstoreBuiltin : public VectorMemoryBuiltin
{
  public:
	explicit VstoreBuiltin(const BuiltinCallContext &context) : VectorMemoryBuiltin(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr data = NamedArgument(0, "data");
		const BuiltinExpr offset = NamedArgument(1, "offset");
		StoreElements(data, offset, NamedArgument(2, "address"));
	}
};

enum class HalfRounding
{
	NearestEven,
	TowardPositive,
	TowardNegative,
	TowardZero,
};

// Searches the whole function name it is given, and the first match in this order wins. A name
// without a rounding suffix means nearest even.
HalfRounding RoundingOf(llvm::StringRef name)
{
	if (name.contains("rte"))
	{
		return HalfRounding::NearestEven;
	}
	if (name.contains("rtp"))
	{
		return HalfRounding::TowardPositive;
	}
	if (name.contains("rtn"))
	{
		return HalfRounding::TowardNegative;
	}
	return name.contains("rtz") ? HalfRounding::TowardZero : HalfRounding::NearestEven;
}

/*
 * Magnitudes below the smallest normal half never go through the
 * conversion: the rounding mode decides here whether they become a signed
 * zero, the smallest denormal or the smallest normal value. The directed
 * modes first move the float onto the half mantissa grid in their
 * direction, so the conversion's truncation then rounds correctly.
 */
class VstoreHalfBuiltin : public VectorMemoryBuiltin
{
  public:
	explicit VstoreHalfBuiltin(const BuiltinCallContext &context) : VectorMemoryBuiltin(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr data = NamedArgument(0, "data");
		const BuiltinExpr offset = NamedArgument(1, "offset");
		const BuiltinExpr address = NamedArgument(2, "address");
		const HalfRounding rounding = RoundingOf(function->getName());
		// The directed modes share one flag: upward and downward values are already on the half
		// grid when the conversion truncates them, and toward zero is truncation itself.
		const uint32_t modeFlag = rounding == HalfRounding::NearestEven ? kRoundNearestEven : kRoundDirected;
		const unsigned count = ElementCount(data.Type());
		const unsigned stride = Stride(nameRecord.baseName, count);
		llvm::Type *halfType = builder.getHalfTy();
		for (uint32_t i = 0; i < count; ++i)
		{
			const BuiltinExpr v = count == 1 ? data : BuiltinExpr(this, data.isSigned, data[Uint32Constant(i)].Value());
			BuiltinVariable changedData(*this, "changedData", builder.getFloatTy(), true);
			changedData.alwaysReload = true;
			BuiltinVariable subnormHalf(*this, "subnormHalf", builder.getInt16Ty(), false);
			changedData = v;
			// Taken before changedData is rewritten, so the later threshold tests on it and the
			// final choice go by the original magnitude.
			const BuiltinExpr a = Abs(changedData);
			// The two patterns differ at most in bit 31, so the xor isolates the sign: for -2.0,
			// 0x40000000 ^ 0xC0000000 = 0x80000000, shifted to 0x8000.
			const BuiltinExpr sign = (a.BitcastToInt(false) ^ changedData.BitcastToInt(false)) >> kSignShift;
			subnormHalf = sign | BuiltinValue(0u);
			const BuiltinExpr smallestNormal = SmallestNormalOf(halfType).BitcastToInt(false);
			switch (rounding)
			{
			case HalfRounding::TowardPositive:
				// Between 1023 x 2^-24 and 2^-14 the next half upward is 2^-14. Larger values pass
				// this test too, without effect, because the select at the end ignores subnormHalf
				// for them.
				If(changedData > FloatBits(kLargestDenormalHalf));
				subnormHalf = smallestNormal;
				EndIf();
				// This has to precede the grid step: 65505 would round up to 65536, which a half
				// cannot hold. Infinity has no mantissa bits set, so RoundOntoGrid leaves it
				// unchanged.
				If(changedData > MaxValueOf(halfType, true));
				changedData = FloatInfinity(false);
				EndIf();
				RoundOntoGrid(changedData, true);
				break;
			case HalfRounding::TowardNegative:
				// Mirrors the upward case: from just above -2^-14 the next half downward is
				// -2^-14, whose bits are 0x8400.
				If(changedData < -FloatBits(kLargestDenormalHalf));
				subnormHalf = (-SmallestNormalOf(halfType)).BitcastToInt(false);
				EndIf();
				If(changedData < -MaxValueOf(halfType, true));
				changedData = FloatInfinity(true);
				EndIf();
				RoundOntoGrid(changedData, false);
				break;
			case HalfRounding::NearestEven:
				// With the low 13 bits masked off, one equality covers the range from the midway
				// point up to, but not including, 2^-14. The midway point itself is a tie between
				// 1023 and 1024 units of 2^-24 and goes to the even 1024, the smallest normal.
				If(((a.BitcastToInt(false) & BuiltinValue(kExponentTopMantissa)) ^
				    BuiltinValue(kDenormalNormalMidway)) == BuiltinValue(0u));
				subnormHalf = smallestNormal | sign;
				EndIf();
				If(a < FloatBits(kOneAndHalfSmallestDenormal));
				subnormHalf = sign | BuiltinValue(kSmallestDenormalBits);
				EndIf();
				// Must follow the test above, whose range contains this one, so that the later
				// assignment wins. 2^-25 is a tie between zero and 2^-24, and zero is the even
				// choice.
				If(a <= FloatBits(kHalfSmallestDenormal));
				subnormHalf = sign;
				EndIf();
				break;
			case HalfRounding::TowardZero:
				break;
			}
			const BuiltinValue operands[] = {BuiltinValue(changedData), BuiltinValue(kPackToHalfFormat),
			                                 BuiltinValue(false), BuiltinValue(modeFlag)};
			const BuiltinExpr packed = CallFunction(PackToHalf(), operands, 4);
			// Both candidates are computed, and the original magnitude picks one. The 16 bits of
			// subnormHalf are reinterpreted, not converted, to match the half type of `packed`.
			const BuiltinExpr result =
				BuildSelect(*this, a < FloatBits(kSmallestNormalHalf), subnormHalf.BitcastToFloat(), packed);
			At(address, offset, count, stride, i) = result;
		}
		ReturnVoid();
	}

  private:
	BuiltinExpr FloatBits(uint32_t bits)
	{
		// Building the constant from its bit pattern keeps the thresholds exact.
		return BuiltinExpr(this, true,
		                   llvm::ConstantFP::get(builder.getContext(),
		                                         llvm::APFloat(llvm::APFloat::IEEEsingle(), llvm::APInt(32, bits))));
	}

	BuiltinExpr FloatInfinity(bool negative)
	{
		return BuiltinExpr(this, true, llvm::ConstantFP::getInfinity(builder.getFloatTy(), negative));
	}

	/* Clears the 13 low mantissa bits (a move toward zero) and adds one
	 * half unit to the magnitude when that moved against the direction. */
	void RoundOntoGrid(BuiltinVariable &changedData, bool upward)
	{
		const BuiltinExpr t =
			(changedData.BitcastToInt(false) & BuiltinValue(kSignExponentTopMantissa)).BitcastToFloat();
		// Upward, 1.0001 (0x3F800347) is cut to 1.0, which is smaller, so one unit is added:
		// 0x3F802000, or 1 + 2^-10. For -1.0001 the cut to -1.0 already went up, so nothing is
		// added. A full mantissa carries into the exponent, which correctly gives the next power
		// of two.
		If(upward ? t < changedData : changedData < t);
		changedData = (t.BitcastToInt(false) + BuiltinValue(kHalfMantissaUnit)).BitcastToFloat();
		EndIf();
	}

	llvm::Function *PackToHalf()
	{
		static const char kName[] = "::ZUL:packToHalf";
		// Order and types must match the `operands` array in Run: value, format, boolean, rounding
		// flag.
		const MangledParameter parameters[] = {{builder.getFloatTy(), false},
		                                       {builder.getInt32Ty(), false},
		                                       {builder.getInt1Ty(), false},
		                                       {builder.getInt32Ty(), false}};
		llvm::Function *callee = GetOrDeclareBuiltinFunction(function->getParent(), kName, sizeof(kName) - 1,
		                                                     parameters, 4, builder.getHalfTy(), {});
		// Lets the optimizer merge or drop calls, since the result depends on the arguments alone.
		callee->addFnAttr(llvm::Attribute::ReadNone);
		return callee;
	}
};

/* Packed words of a narrow global vector. The burst pass only renames
 * accesses of elements narrower than a word at offset 0, so the offset is
 * never read; wider elements, which it never renames, keep the plain
 * forms. */
bool IsBurstShape(llvm::Type *vector, unsigned &elementBits)
{
	// Set even when the answer is false. Vectors of halves are refused although they are 16 bits
	// wide, because the packing works on integers.
	elementBits = vector->getScalarSizeInBits();
	return vector->isVectorTy() && vector->getScalarType()->isIntegerTy() && elementBits >= 8 && elementBits < 32 &&
	       elementBits % 8 == 0;
}

// Reads the vector as 32-bit words and shifts its elements out of them, with two ways around that:
// other shapes use the plain load, and vectors that do not fill whole words are loaded directly.
class VloadBurstBuiltin : public VectorMemoryBuiltin
{
  public:
	explicit VloadBurstBuiltin(const BuiltinCallContext &context) : VectorMemoryBuiltin(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr offset = NamedArgument(0, "offset");
		const BuiltinExpr address = NamedArgument(1, "address");
		llvm::Type *result = function->getReturnType();
		unsigned e = 0;
		if (!IsBurstShape(result, e))
		{
			LoadElements(offset, address, false);
			return;
		}
		const unsigned n = ElementCount(result);
		// Three chars make 24 bits, which no whole number of words covers; a word load would read
		// past the vector.
		if ((e * n) % kWordBits != 0)
		{
			llvm::Value *load = builder.CreateAlignedLoad(result, GlobalPointerTo(address, result),
			                                              llvm::Align(e == 16 ? 2 : 1), false);
			Return(BuiltinExpr(this, address.isSigned, load));
			return;
		}
		const unsigned words = e * n / kWordBits;
		const unsigned bytes = e / 8;
		const unsigned perWord = 4 / bytes;
		llvm::Type *wordVector = llvm::FixedVectorType::get(builder.getInt32Ty(), words);
		BuiltinVariable retVal(*this, "retVal", result, address.isSigned);
		// The address is only assumed to be aligned like one element, so the word load must not
		// claim four bytes.
		const BuiltinExpr loaded(
			this, false,
			builder.CreateAlignedLoad(wordVector, GlobalPointerTo(address, wordVector), llvm::Align(bytes), false));
		for (uint32_t i = 0; i < n; ++i)
		{
			const uint32_t k = i / perWord;
			// Element 0 sits in the lowest bits. For eight chars, element 6 is in word 6 / 4 = 1,
			// shifted down by (6 - 4) x 8 = 16. Bits above the element still belong to its
			// neighbours after the shift.
			retVal[Uint32Constant(i)] =
				BuiltinExpr(this, false, loaded[Uint32Constant(k)].Value()) >> BuiltinValue((i - k * perWord) * e);
		}
		Return(retVal);
	}
};

// The reverse of the burst load: lanes are gathered into 32-bit words, and the words are stored
// with one access under the same shape rules.
class VstoreBurstBuiltin : public VectorMemoryBuiltin
{
  public:
	explicit VstoreBurstBuiltin(const BuiltinCallContext &context) : VectorMemoryBuiltin(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr data = NamedArgument(0, "data");
		const BuiltinExpr offset = NamedArgument(1, "offset");
		const BuiltinExpr address = NamedArgument(2, "address");
		unsigned e = 0;
		if (!IsBurstShape(data.Type(), e))
		{
			StoreElements(data, offset, address);
			return;
		}
		const unsigned n = ElementCount(data.Type());
		const llvm::Align alignment(e == 8 ? 1 : 2);
		if ((e * n) % kWordBits != 0)
		{
			builder.CreateAlignedStore(data.Value(), GlobalPointerTo(address, data.Type()), alignment, false);
			ReturnVoid();
			return;
		}
		const unsigned words = e * n / kWordBits;
		const unsigned perWord = kWordBits / e;
		const uint32_t mask = e == 8 ? 0xFFu : 0xFFFFu;
		llvm::Type *wordVector = llvm::FixedVectorType::get(builder.getInt32Ty(), words);
		BuiltinVariable intVar(*this, "intVar", wordVector, false);
		for (uint32_t k = 0; k < words; ++k)
		{
			// The mask keeps a negative lane that was sign-extended from overwriting its
			// neighbours' bits.
			BuiltinExpr word = Lane(data, k * perWord) & BuiltinValue(mask);
			for (uint32_t j = 1; j < perWord; ++j)
			{
				// Chars 1, 2, 3, 4 give 0x04030201, the layout the burst load takes apart.
				word = word | ((Lane(data, k * perWord + j) & BuiltinValue(mask)) << BuiltinValue(j * e));
			}
			intVar[Uint32Constant(k)] = word;
		}
		builder.CreateAlignedStore(intVar.Value(), GlobalPointerTo(address, wordVector), alignment, false);
		ReturnVoid();
	}

  private:
	BuiltinExpr Lane(const BuiltinExpr &data, uint32_t i)
	{
		return BuiltinExpr(this, data.isSigned, data[Uint32Constant(i)].Value()).CastTo(builder.getInt32Ty(), false);
	}
};

} // namespace

void VloadFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<VloadBuiltin>(context);
}

void VstoreFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<VstoreBuiltin>(context);
}

// The rounding forms can share this handler because it reads the mode from the function's name.
void VstoreHalfFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<VstoreHalfBuiltin>(context);
}

// No type check is needed here: the burst handlers fall back on the plain forms themselves.
void VloadBurstFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<VloadBurstBuiltin>(context);
}

void VstoreBurstFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<VstoreBurstBuiltin>(context);
}
