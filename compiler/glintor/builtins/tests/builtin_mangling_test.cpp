/*
 * Built-in names: reading parameter codes (with their signedness), writing
 * them, and declaring built-ins by mangled name.
 */
#include <gtest/gtest.h>

#include <llvm/IR/Function.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "passes/compile_failure.h"

namespace
{

// Checks the reader and the writer of mangled built-in names against tables of expected text. For
// reading, a name becomes a function in the fixture's module, the parser fills a record from it,
// and the record is flattened to one string so that a row can be compared at once. For writing, a
// type and a signed flag become a code, and a round trip joins the two directions. The last tests
// declare functions from a base name and parameters, and then ask for a name that is already
// taken. A missing type prints as "null", so failed reads fit in the same tables.
std::string TypeText(llvm::Type *type)
{
	if (type == nullptr)
	{
		return "null";
	}
	std::string text;
	llvm::raw_string_ostream stream(text);
	type->print(stream, false, true);
	return stream.str();
}

/* "type:s" or "type:u" per parameter, joined by spaces. */
std::string ParametersText(const MangledBuiltinName &record)
{
	std::string text;
	for (const MangledParameter &parameter : record.parameters)
	{
		// The first entry gets no separator: a float and an unsigned i32 give "float:s i32:u", and
		// an empty list gives an empty string.
		text += (text.empty() ? "" : " ") + TypeText(parameter.type) + (parameter.isSigned ? ":s" : ":u");
	}
	return text;
}

class MangledNameTest : public ::testing::Test
{
  protected:
	MangledNameTest() : module("names", context)
	{
		// The name rows refer to these two structs: 4mat2 reads as %mat2 and U4pipe as
		// %opencl.pipe, while 7missing names no struct in this context and reads as null.
		llvm::StructType::create(context, "opencl.pipe");
		llvm::StructType::create(context, {llvm::Type::getFloatTy(context)}, "mat2");
	}

	// Declares a void function without parameters under the name, so the types in the record can't
	// come from the function's signature. ParseMangledName has to run first, as ParseParameters
	// works on the record it filled. Don't pass the same name twice in one test: LLVM would add a
	// suffix to the second function's name, and the reader would see that too.
	MangledBuiltinName Parse(const std::string &name)
	{
		llvm::Function *function =
			llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), false),
		                           llvm::GlobalValue::ExternalLinkage, name, &module);
		MangledBuiltinName record;
		ParseMangledName(record, function);
		record.ParseParameters();
		return record;
	}

	// Declared before the module so that it is built first and destroyed last; an LLVM module must
	// not outlive its context.
	llvm::LLVMContext context;
	llvm::Module module;
};

struct ParseRow
{
	const char *name;
	const char *baseName;
	const char *parameters;
};

// Signedness comes from the letter, since LLVM integers have none: i and j are both i32 but read
// as s and u. Floats, structs and missing types read as signed, and a pointer takes the flag of
// what it points to. Back references repeat an earlier type: in "_Z3minifS0_S1_", S0_ is the i32
// and S1_ the float.
TEST_F(MangledNameTest, ParametersAndSignedness)
{
	const ParseRow rows[] = {
		{"_Z5clampDv4_fS_S_", "clamp", "<4 x float>:s <4 x float>:s <4 x float>:s"},
		{"_Z6selectDv4_iS_Dv4_j", "select", "<4 x i32>:s <4 x i32>:s <4 x i32>:u"},
		{"_Z5fractfPU3AS1f", "fract", "float:s float addrspace(1)*:s"},
		{"_Z5fractfPU8CLglobalf", "fract", "float:s float addrspace(1)*:s"},
		{"_Z3minifS0_S1_", "min", "i32:s float:s i32:s float:s"},
		{"_Z3fooS_", "foo", "null:s"},
		{"_Z3fooPKU7CLlocalVj", "foo", "i32 addrspace(3)*:u"},
		{"_Z3fooPU9CLprivatev", "foo", "i8*:s"},
		{"_Z3fooPU4AS12Dh", "foo", "half addrspace(12)*:s"},
		{"_Z3fooPU5Otherc", "foo", "null:s null:s i8:s"},
		{"_Z3fooA3_t", "foo", "[3 x i16]:u"},
		{"_Z3foobchstlxmy", "foo", "i1:u i8:s i8:u i16:s i16:u i64:s i64:s i64:u i64:u"},
		{"_Z3foo4mat2", "foo", "%mat2:s"},
		{"_Z3foo7missing", "foo", "null:s"},
		{"_Z3fooU4pipeiU7_Atomicj", "foo", "%opencl.pipe:s i32:u"},
		{"_Z3fooUxi", "foo", "null:s i64:s i32:s"},
		{"_Z3foo<if>[ij>", "foo", "<{ i32, float }>:s { i32, i32 }:s"},
		{"_Z3fooFviEd", "foo", "null:s double:s"},
		{"_Z3fooiz", "foo", "i32:s null:s"},
		{"_Z3fooi.1", "foo", "i32:s null:s"},
		{"_ZL5isnanf", "isnan", "float:s"},
		/* Names that carry no parameters. */
		{"ZUL::AddSat", "ZUL::AddSat", ""},
		{"_Z3abs", "abs", ""},
		{"_Z12", "_Z12", ""},
		{"_Z", "_Z", ""},
		{"_Zi", "", "i32:s"},
		{"_Z9toolongf", "toolongf", ""},
		/* Malformed codes end the list without a type. */
		{"_Z3fooDv5_f", "foo", "null:s"},
		{"_Z3fooDv4", "foo", "null:s"},
		{"_Z3foo<if", "foo", "null:s"},
		{"_Z3fooA2_Dx", "foo", "null:s"},
		{"_Z3fooS3_", "foo", "null:s"},
	};
	for (const ParseRow &row : rows)
	{
		const MangledBuiltinName record = Parse(row.name);
		EXPECT_EQ(record.baseName, row.baseName) << row.name;
		// True even for rows with an empty list, so it says that the parameters have been read,
		// not that there are some.
		EXPECT_TRUE(record.IsParsed()) << row.name;
		EXPECT_EQ(ParametersText(record), row.parameters) << row.name;
	}
}

// Deep nesting and numbers too large for 64 bits must give one parameter without a type. The
// 100000 pointer codes would overflow the stack of a reader that recursed once for each of them
// without a limit.
TEST_F(MangledNameTest, HostileNamesEndWithoutAType)
{
	const std::string deep = "_Z3foo" + std::string(100000, 'P') + "f";
	EXPECT_EQ(ParametersText(Parse(deep)), "null:s");
	const std::string lists = "_Z3foo" + std::string(5000, '<') + "i";
	EXPECT_EQ(ParametersText(Parse(lists)), "null:s");
	EXPECT_EQ(ParametersText(Parse("_Z3fooDv99999999999999999999999_f")), "null:s");
	EXPECT_EQ(ParametersText(Parse("_Z3foo99999999999999999999999x")), "null:s");
}

struct MangleRow
{
	llvm::Type *type;
	bool isSigned;
	const char *code;
};

// The writer's side of the table. Structs pass the flag on to their integers, so the packed pair
// with a signed flag is "<if>" and the unpacked one without it is "[jf>". Address spaces 1 to 4
// are written with a name and the others here, 5 and 7, as AS and the number; address space 0 gets
// no qualifier, as in "Pj".
TEST_F(MangledNameTest, ParameterCodes)
{
	llvm::Type *i8 = llvm::Type::getInt8Ty(context);
	llvm::Type *i16 = llvm::Type::getInt16Ty(context);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Type *f32 = llvm::Type::getFloatTy(context);
	// Pointers to functions are written as block pointers. Integers inside the function type
	// ignore the flag: the last row is signed, yet its i32 return and parameter are both written
	// as j.
	llvm::Type *block = llvm::FunctionType::get(llvm::Type::getVoidTy(context), false)->getPointerTo(4);
	const MangleRow rows[] = {
		{llvm::PointerType::get(i8, 3), false, "PU7CLlocalh"},
		{llvm::FixedVectorType::get(i16, 4), true, "Dv4_s"},
		{block, true, "U13block_pointerU9CLgenericFvvE"},
		{llvm::StructType::get(context, {i32, f32}, true), true, "<if>"},
		{llvm::StructType::get(context, {i32, f32}, false), false, "[jf>"},
		{llvm::PointerType::get(f32, 5), true, "PU3AS5f"},
		{llvm::PointerType::get(f32, 2), true, "PU10CLconstantf"},
		{llvm::PointerType::get(i32, 0), false, "Pj"},
		{llvm::ArrayType::get(llvm::Type::getInt64Ty(context), 3), false, "A3_m"},
		{llvm::Type::getHalfTy(context), false, "Dh"},
		{llvm::Type::getInt1Ty(context), true, "b"},
		{llvm::StructType::getTypeByName(context, "mat2"), true, "4mat2"},
		{llvm::FunctionType::get(i32, {i32, f32}, false)->getPointerTo(), true, "U13block_pointerFjjfE"},
	};
	for (const MangleRow &row : rows)
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		MangleBuiltinParameterType(stream, {row.type, row.isSigned});
		EXPECT_EQ(stream.str(), row.code) << TypeText(row.type);
	}
}

TEST_F(MangledNameTest, NamesRoundTripThroughTheReader)
{
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	const MangledParameter abs[] = {{i32, true}};
	// This overload takes the length of the base name and the number of parameters by hand:
	// "::ZUL:abs" has 9 characters, which is also the number written after _Z.
	EXPECT_EQ(MangleBuiltinName("::ZUL:abs", 9, abs, 1), "_Z9::ZUL:absi");

	const MangledParameter parameters[] = {
		{llvm::FixedVectorType::get(i32, 3), false},
		{llvm::PointerType::get(llvm::Type::getDoubleTy(context), 1), true},
		{llvm::PointerType::get(llvm::Type::getInt8Ty(context), 7), false},
	};
	const std::string name = MangleBuiltinName("ZUL::Probe", parameters);
	EXPECT_EQ(name, "_Z10ZUL::ProbeDv3_jPU8CLglobaldPU3AS7h");
	// Parsing the text just written must give back the types and flags that went in; the address
	// spaces cover both spellings, CLglobal for 1 and AS7 for 7.
	const MangledBuiltinName record = Parse(name);
	EXPECT_EQ(record.baseName, "ZUL::Probe");
	EXPECT_EQ(ParametersText(record), "<3 x i32>:u double addrspace(1)*:s i8 addrspace(7)*:u");
}

TEST_F(MangledNameTest, DeclarationReplacesAttributesAndAddsNounwind)
{
	llvm::Type *f32 = llvm::Type::getFloatTy(context);
	const MangledParameter parameters[] = {{f32, true}};
	llvm::AttributeList convergent = llvm::AttributeList().addFnAttribute(context, llvm::Attribute::Convergent);
	llvm::Function *first = GetOrDeclareBuiltinFunction(&module, "sqrt", 4, parameters, 1, f32, convergent);
	EXPECT_EQ(first->getName(), "_Z4sqrtf");
	EXPECT_TRUE(first->isDeclaration());
	EXPECT_TRUE(first->hasFnAttribute(llvm::Attribute::Convergent));
	EXPECT_TRUE(first->hasFnAttribute(llvm::Attribute::NoUnwind));

	// Same name and same type, so the existing function comes back. Its attributes are replaced,
	// not merged: the empty list removes Convergent, while NoUnwind is there again because it is
	// added on top of whatever list is given.
	llvm::Function *again = GetOrDeclareBuiltinFunction(&module, "sqrt", 4, parameters, 1, f32, {});
	EXPECT_EQ(again, first);
	EXPECT_FALSE(first->hasFnAttribute(llvm::Attribute::Convergent));
	EXPECT_TRUE(first->hasFnAttribute(llvm::Attribute::NoUnwind));

	// A null return type means void, and without parameters no code follows the name, not even a
	// v.
	llvm::Function *none = GetOrDeclareBuiltinFunction(&module, "barrier", 7, nullptr, 0, nullptr, {});
	EXPECT_EQ(none->getName(), "_Z7barrier");
	EXPECT_TRUE(none->getReturnType()->isVoidTy());
}

TEST_F(MangledNameTest, ADeclarationOfAnotherTypeFailsTheCompileAndStaysValid)
{
	// Drops failures left by earlier tests, which would otherwise satisfy the flush below.
	ClearCompileFailures();
	llvm::Type *f32 = llvm::Type::getFloatTy(context);
	const MangledParameter parameters[] = {{f32, true}};
	llvm::Function *first = GetOrDeclareBuiltinFunction(&module, "sqrt", 4, parameters, 1, f32, {});
	// The null return type asks for a void function where one returning float already has the
	// name. The caller still gets a usable function of the type it asked for, so the IR stays well
	// formed, and the conflict is reported as a compile failure.
	llvm::Function *other = GetOrDeclareBuiltinFunction(&module, "sqrt", 4, parameters, 1, nullptr, {});
	EXPECT_NE(other, first);
	EXPECT_TRUE(other->getReturnType()->isVoidTy());
	EXPECT_TRUE(FlushCompileFailures(module));
	EXPECT_TRUE(HasCompileFailed(module));
}

} // namespace
