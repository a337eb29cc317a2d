/*
 * Reading and writing built-in names. The address-space qualifiers are one
 * table that both directions use; the reader bounds its nesting, because a
 * name is input and a long run of pointer codes must not exhaust the stack.
 */
#include "builtins/builtin_mangling.h"

#include <cctype>

#include <llvm/ADT/SmallString.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "passes/compile_failure.h"

namespace
{

// Pairs an address space with the spelling of its qualifier, without the length that precedes it
// in a name.
struct AddressSpaceQualifier
{
	unsigned addressSpace;
	const char *text; /* after "U" and its length */
};

/* Address space 0 is written with no qualifier; its name is read only. */
const AddressSpaceQualifier kQualifiers[] = {
	{0, "CLprivate"}, {1, "CLglobal"}, {2, "CLconstant"}, {3, "CLlocal"}, {4, "CLgeneric"},
};

// Depth starts at 0 for a parameter and grows by one per nested type; a type at depth 65 ends the
// parse.
constexpr unsigned kMaxNesting = 64;

// Reads decimal digits off the front: "12x" gives 12 and leaves "x". It returns false when there
// are none. The bound in the loop keeps number * 10 + 9 within 64 bits; digits past it stay in
// rest.
bool ReadNumber(llvm::StringRef &rest, uint64_t &number)
{
	size_t digits = 0;
	number = 0;
	while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && number < (UINT64_MAX - 9) / 10)
	{
		number = number * 10 + static_cast<uint64_t>(rest[digits] - '0');
		++digits;
	}
	rest = rest.drop_front(digits);
	return digits != 0;
}

/* A "U" qualifier naming an address space; consumes it only when it does. */
bool ReadAddressSpace(llvm::StringRef &rest, unsigned &addressSpace)
{
	if (!rest.startswith("U"))
	{
		return false;
	}
	// Works on a copy, so rest is unchanged unless a qualifier is recognised. "U8CLglobalf" gives
	// length 8, "CLglobal", space 1, and leaves "f".
	llvm::StringRef text = rest.drop_front(1);
	uint64_t length = 0;
	if (!ReadNumber(text, length) || length > text.size())
	{
		return false;
	}
	const llvm::StringRef qualifier = text.take_front(length);
	for (const AddressSpaceQualifier &entry : kQualifiers)
	{
		if (qualifier == entry.text)
		{
			addressSpace = entry.addressSpace;
			rest = text.drop_front(length);
			return true;
		}
	}
	// Spaces outside the table are spelled by number: "U3AS5" is space 5. The digits must fill the
	// qualifier and fit in 32 bits.
	llvm::StringRef number = qualifier;
	uint64_t value = 0;
	if (number.consume_front("AS") && ReadNumber(number, value) && number.empty() && value <= UINT32_MAX)
	{
		addressSpace = static_cast<unsigned>(value);
		rest = text.drop_front(length);
		return true;
	}
	return false;
}

// Drops at most one const or volatile mark, since LLVM pointer types carry neither.
void SkipQualifier(llvm::StringRef &rest)
{
	if (rest.startswith("K") || rest.startswith("V"))
	{
		rest = rest.drop_front(1);
	}
}

// The vector lengths OpenCL C defines.
bool IsVectorLength(uint64_t length)
{
	return length == 2 || length == 3 || length == 4 || length == 8 || length == 16;
}

// Recursive reader for one parameter. Each Read takes its text off the front of rest, so the
// caller continues where it stopped. A null type means the parameter was read but has no LLVM type
// here; the text after it can still be read.
class ParameterReader
{
  public:
	ParameterReader(llvm::LLVMContext &context, const MangledParameter *parsed, size_t count, llvm::Module *module)
		: context(context), parsed(parsed), count(count), module(module)
	{
	}

	MangledParameter Read(llvm::StringRef &rest, unsigned depth);

  private:
	// Gives up on the whole name, not just this type: with rest empty, the enclosing readers and
	// the loop in ParseParameters stop as well.
	MangledParameter Nothing(llvm::StringRef &rest)
	{
		rest = llvm::StringRef();
		return {nullptr, true};
	}
	MangledParameter Integer(unsigned bits, bool isSigned) { return {llvm::Type::getIntNTy(context, bits), isSigned}; }
	// Null without a module, or when the context has no struct of that name.
	llvm::StructType *NamedType(llvm::StringRef name) const
	{
		return module == nullptr ? nullptr : llvm::StructType::getTypeByName(module->getContext(), name);
	}
	MangledParameter Substitution(llvm::StringRef &rest);
	MangledParameter List(llvm::StringRef &rest, unsigned depth, char close, bool packed, bool keep);

	llvm::LLVMContext &context;
	// The caller's earlier parameters, borrowed for substitutions; they must stay valid during the
	// read.
	const MangledParameter *parsed;
	size_t count;
	llvm::Module *module;
};

MangledParameter ParameterReader::Substitution(llvm::StringRef &rest)
{
	/* rest starts after "S": "S_" is parameter 0; "Sc_" is the parameter
	 * numbered by the digit c, or by the letter's place in the alphabet. */
	size_t index = 0;
	if (rest.startswith("_"))
	{
		rest = rest.drop_front(1);
	}
	else if (rest.size() >= 2 && rest[1] == '_' && std::isalnum(static_cast<unsigned char>(rest[0])))
	{
		const char c = rest[0];
		index = std::isdigit(static_cast<unsigned char>(c))
		            ? static_cast<size_t>(c - '0')
		            : static_cast<size_t>(std::tolower(static_cast<unsigned char>(c)) - 'a');
		rest = rest.drop_front(2);
	}
	else
	{
		return Nothing(rest);
	}
	// A reference to a parameter not read yet gives no type, but its text is consumed and the list
	// goes on.
	if (index >= count)
	{
		return {nullptr, true};
	}
	return parsed[index];
}

// Reads members up to the closing character. packed selects the struct layout; keep false only
// skips the text, as for function types.
MangledParameter ParameterReader::List(llvm::StringRef &rest, unsigned depth, char close, bool packed, bool keep)
{
	llvm::SmallVector<llvm::Type *, 8> members;
	bool complete = true;
	while (!rest.empty() && rest.front() != close)
	{
		// Read always consumes at least one character of a non-empty rest, or empties it, so this
		// loop ends.
		const MangledParameter member = Read(rest, depth + 1);
		complete = complete && member.type != nullptr;
		members.push_back(member.type);
	}
	if (rest.empty())
	{
		return {nullptr, true}; /* not closed before the end of the name */
	}
	rest = rest.drop_front(1);
	// One member without a type leaves the whole struct without one. This is tested after the
	// closing character is consumed, so the next parameter starts in the right place.
	if (!keep || !complete)
	{
		return {nullptr, true};
	}
	return {llvm::StructType::get(context, members, packed), true};
}

MangledParameter ParameterReader::Read(llvm::StringRef &rest, unsigned depth)
{
	if (rest.empty() || depth > kMaxNesting)
	{
		return Nothing(rest);
	}
	const char code = rest.front();
	if (code >= '1' && code <= '9')
	{
		uint64_t length = 0;
		ReadNumber(rest, length);
		// take_front stops at the end of the text, so a length larger than what is left takes the
		// remainder.
		const llvm::StringRef name = rest.take_front(length);
		rest = rest.drop_front(name.size());
		return {NamedType(name), true};
	}
	rest = rest.drop_front(1);
	switch (code)
	{
	case 'v':
		return {llvm::Type::getVoidTy(context), true};
	case 'b':
		return Integer(1, false);
	case 'c':
		return Integer(8, true);
	case 'h':
		return Integer(8, false);
	case 's':
		return Integer(16, true);
	case 't':
		return Integer(16, false);
	case 'i':
		return Integer(32, true);
	case 'j':
		return Integer(32, false);
	case 'l':
	case 'x':
		return Integer(64, true);
	case 'm':
	case 'y':
		return Integer(64, false);
	case 'f':
		return {llvm::Type::getFloatTy(context), true};
	case 'd':
		return {llvm::Type::getDoubleTy(context), true};
	case 'D':
		if (rest.consume_front("h"))
		{
			return {llvm::Type::getHalfTy(context), true};
		}
		if (rest.consume_front("v"))
		{
			uint64_t lanes = 0;
			if (!ReadNumber(rest, lanes) || !rest.consume_front("_"))
			{
				return Nothing(rest);
			}
			// The element is read before the lane count is judged, so "Dv5_f" yields no type but
			// leaves rest behind the "f". "Dv4_f" gives <4 x float>.
			const MangledParameter element = Read(rest, depth + 1);
			if (element.type == nullptr || !IsVectorLength(lanes) ||
			    !llvm::VectorType::isValidElementType(element.type))
			{
				return {nullptr, element.isSigned};
			}
			return {llvm::FixedVectorType::get(element.type, static_cast<unsigned>(lanes)), element.isSigned};
		}
		return Nothing(rest);
	case 'A':
	{
		uint64_t length = 0;
		if (!ReadNumber(rest, length) || !rest.consume_front("_"))
		{
			return Nothing(rest);
		}
		const MangledParameter element = Read(rest, depth + 1);
		if (element.type == nullptr || !llvm::ArrayType::isValidElementType(element.type))
		{
			return {nullptr, element.isSigned};
		}
		// "A4_f" gives [4 x float], with the element's signedness.
		return {llvm::ArrayType::get(element.type, length), element.isSigned};
	}
	case 'P':
	{
		// The const or volatile mark may stand before or after the address space, so both places
		// are tried. Without a qualifier the space stays 0. "PU8CLglobalKf" gives a float pointer
		// in space 1.
		SkipQualifier(rest);
		unsigned addressSpace = 0;
		ReadAddressSpace(rest, addressSpace);
		SkipQualifier(rest);
		MangledParameter pointee = Read(rest, depth + 1);
		if (pointee.type == nullptr)
		{
			return {nullptr, pointee.isSigned};
		}
		if (pointee.type->isVoidTy())
		{
			// LLVM has no pointer to void, so void * becomes i8 *.
			pointee.type = llvm::Type::getInt8Ty(context);
		}
		if (!llvm::PointerType::isValidElementType(pointee.type))
		{
			return {nullptr, pointee.isSigned};
		}
		// A pointer carries its pointee's signedness, which keeps "Pi" and "Pj" apart although
		// both are i32 pointers.
		return {llvm::PointerType::get(pointee.type, addressSpace), pointee.isSigned};
	}
	case 'S':
		return Substitution(rest);
	case 'U':
		if (rest.consume_front("4pipe"))
		{
			// The pipe's element type is read only to move past it; all pipes share one struct
			// type.
			Read(rest, depth + 1);
			return {NamedType("opencl.pipe"), true};
		}
		if (rest.consume_front("7_Atomic"))
		{
			// The atomic mark is dropped and the plain type returned.
			return Read(rest, depth + 1);
		}
		return {nullptr, true};
	case '<':
		return List(rest, depth, '>', true, true);
	// An unpacked struct opens with "[" but closes with ">", as MangleType writes it.
	case '[':
		return List(rest, depth, '>', false, true);
	case 'F':
		// A function type is skipped up to its "E" and gives no type, so a pointer to it gives
		// none either.
		return List(rest, depth, 'E', false, false);
	case 'z':
	case ']':
		return {nullptr, true};
	default:
		/* "." starts a suffix such as a version number; anything else is a
		 * code we do not read. Either ends the list. */
		return Nothing(rest);
	}
}

// The reverse of Read. LLVM integers have no sign, so the one flag is passed down to element,
// pointee and member types: an unsigned <4 x i32> becomes "Dv4_j". A type with no branch here,
// such as void, writes nothing.
void MangleType(llvm::raw_ostream &stream, llvm::Type *type, bool isSigned)
{
	if (type->isHalfTy())
	{
		stream << "Dh";
	}
	else if (type->isFloatTy())
	{
		stream << 'f';
	}
	else if (type->isDoubleTy())
	{
		stream << 'd';
	}
	else if (type->isIntegerTy())
	{
		switch (type->getIntegerBitWidth())
		{
		case 1:
			stream << 'b';
			break;
		case 8:
			stream << (isSigned ? 'c' : 'h');
			break;
		case 16:
			stream << (isSigned ? 's' : 't');
			break;
		case 32:
			stream << (isSigned ? 'i' : 'j');
			break;
		// Widths other than 1, 8, 16 and 32 are all written as 64-bit, so of these only i64 reads
		// back as the same type.
		default:
			stream << (isSigned ? 'l' : 'm');
			break;
		}
	}
	else if (auto *pointer = llvm::dyn_cast<llvm::PointerType>(type))
	{
		llvm::Type *pointee = pointer->getPointerElementType();
		// A pointer to a function is written as a block pointer, with this qualifier in place of
		// "P".
		stream << (pointee->isFunctionTy() ? "U13block_pointer" : "P");
		const unsigned addressSpace = pointer->getAddressSpace();
		if (addressSpace != 0)
		{
			const char *known = nullptr;
			for (const AddressSpaceQualifier &entry : kQualifiers)
			{
				known = entry.addressSpace == addressSpace ? entry.text : known;
			}
			// Space 1 gives "U8CLglobal"; a space outside the table, such as 5, gives "U3AS5".
			// ReadAddressSpace accepts both forms.
			const std::string text = known != nullptr ? known : "AS" + std::to_string(addressSpace);
			stream << 'U' << text.size() << text;
		}
		MangleType(stream, pointee, isSigned);
	}
	else if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		stream << "Dv" << vector->getNumElements() << '_';
		MangleType(stream, vector->getElementType(), isSigned);
	}
	else if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		stream << 'A' << array->getNumElements() << '_';
		MangleType(stream, array->getElementType(), isSigned);
	}
	else if (auto *structure = llvm::dyn_cast<llvm::StructType>(type))
	{
		if (structure->hasName())
		{
			// A named struct is its name with the length in front; members are spelled out only
			// for unnamed ones.
			stream << structure->getName().size() << structure->getName();
			return;
		}
		stream << (structure->isPacked() ? '<' : '[');
		for (llvm::Type *member : structure->elements())
		{
			MangleType(stream, member, isSigned);
		}
		stream << '>';
	}
	else if (auto *function = llvm::dyn_cast<llvm::FunctionType>(type))
	{
		stream << 'F';
		if (function->getReturnType()->isVoidTy())
		{
			stream << 'v';
		}
		else
		{
			// A function type holds no signedness for its result and parameters, so their integers
			// take the unsigned letters.
			MangleType(stream, function->getReturnType(), false);
		}
		for (llvm::Type *parameter : function->params())
		{
			MangleType(stream, parameter, false);
		}
		if (function->getNumParams() == 0)
		{
			// An empty parameter list is written as "v", so a void function without parameters is
			// "FvvE".
			stream << 'v';
		}
		stream << 'E';
	}
}

} // namespace

// Reads parameters until the text runs out, handing each read the ones before it so that "S_" can
// refer back. PARSED is set even when there was nothing to read, so it means tried, not succeeded.
void MangledBuiltinName::ParseParameters()
{
	if (baseNameEnd != 0 && baseNameEnd <= name.size() && module != nullptr)
	{
		llvm::StringRef rest = name.drop_front(baseNameEnd);
		while (!rest.empty())
		{
			parameters.push_back(
				ParseMangledParameter(module->getContext(), parameters.data(), parameters.size(), rest, module));
		}
	}
	flags |= PARSED;
}

// Reads one parameter and advances rest past it. Without a module, named structs come back with a
// null type.
MangledParameter ParseMangledParameter(llvm::LLVMContext &context, const MangledParameter *parsed, size_t count,
                                       llvm::StringRef &rest, llvm::Module *module)
{
	ParameterReader reader(context, parsed, count, module);
	return reader.Read(rest, 0);
}

void MangleBuiltinParameterType(llvm::raw_ostream &stream, const MangledParameter &parameter)
{
	if (parameter.type != nullptr)
	{
		MangleType(stream, parameter.type, parameter.isSigned);
	}
}

// "foo" with one signed i32 gives "_Z3fooi". Repeated types are spelled in full, never as
// substitutions, and an empty list adds no "v".
std::string MangleBuiltinName(const char *name, size_t length, const MangledParameter *parameters, size_t count)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	stream << "_Z" << length << llvm::StringRef(name, length);
	for (size_t i = 0; i < count; ++i)
	{
		MangleBuiltinParameterType(stream, parameters[i]);
	}
	return stream.str();
}

// Finds the function by its mangled name or declares it. Each parameter needs a non-null type; a
// null returnType means void.
llvm::Function *GetOrDeclareBuiltinFunction(llvm::Module *module, const char *name, size_t length,
                                            const MangledParameter *parameters, size_t count, llvm::Type *returnType,
                                            llvm::AttributeList attributes)
{
	llvm::LLVMContext &context = module->getContext();
	llvm::SmallVector<llvm::Type *, 8> types;
	for (size_t i = 0; i < count; ++i)
	{
		types.push_back(parameters[i].type);
	}
	auto *type =
		llvm::FunctionType::get(returnType != nullptr ? returnType : llvm::Type::getVoidTy(context), types, false);
	const std::string mangled = MangleBuiltinName(name, length, parameters, count);
	llvm::Function *function = module->getFunction(mangled);
	if (function != nullptr && function->getFunctionType() != type)
	{
		ReportCompileFailure("internal error: built-in " + mangled + " is already declared with another type");
		// The lookup result is dropped so that the caller still gets a function of the type it
		// asked for. The name is taken, so LLVM gives the new one a different name.
		function = nullptr;
	}
	if (function == nullptr)
	{
		function = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, mangled, module);
	}
	/* A function already written keeps its attributes: its handler chose
	 * them (alwaysinline, convergent), and a later call by name must not
	 * take them away. The function being written (its entry block not yet
	 * closed) takes the list like a declaration. */
	if (function->isDeclaration() || function->getEntryBlock().getTerminator() == nullptr)
	{
		function->setAttributes(attributes);
	}
	// Comes after setAttributes, which replaces the whole list and would otherwise remove it.
	function->addFnAttr(llvm::Attribute::NoUnwind);
	return function;
}
