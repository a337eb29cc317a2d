/*
 * Checks the table of llvm.qlu intrinsics from both ends: a declaration built from an enum value
 * and overload types, and an enum value recovered from a declaration's name. The rows in
 * kDeclarations fix the exact name, function type and attributes of chosen intrinsics, and
 * ExpectAttributes turns a row's attribute class into the full list it compares. Other tests cover
 * refused overloads, a search that finds one workable overload list for each enum value, and
 * declarations that arrive as IR text without attributes. All of them work on the fixture's
 * module, which SetUp creates empty and the text test fills through Parse.
 */
#include "target/qlu_intrinsics.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/Transforms/Utils/Local.h>

#include "ir_test_support.h"

namespace
{

using llvm::Attribute;

// Names a whole attribute set, not one attribute. ExpectAttributes expands it into function
// attributes plus at most one nocapture parameter.
enum ExpectedAttributes
{
	PURE,
	ASYNC_COPY,
	BURST_LOAD,
	BURST_STORE,
};

// One expected declaration. The overloads are a function because LLVM types belong to a context,
// and the fixture's context does not exist yet when this static table is built.
struct DeclarationCase
// clang-format off
{
	QluIntrinsic intrinsic;
	std::function<std::vector<llvm::Type *>(llvm::LLVMContext &)> overloads;
	const char *name;
	// Compared as printed text, so spacing and the typed pointer spelling must match what PrintIR
	// gives.
	const char *type;
	ExpectedAttributes attributes;
};

llvm::Type *I32(llvm::LLVMContext &c) { return llvm::Type::getInt32Ty(c); }
llvm::Type *I64(llvm::LLVMContext &c) { return llvm::Type::getInt64Ty(c); }
llvm::Type *F32(llvm::LLVMContext &c) { return llvm::Type::getFloatTy(c); }
llvm::Type *F64(llvm::LLVMContext &c) { return llvm::Type::getDoubleTy(c); }
llvm::Type *Vec(llvm::Type *element, unsigned count) { return llvm::FixedVectorType::get(element, count); }
// The pointee matters as well as the address space: both go into the name suffix, so i32 in space
// 1 becomes p1i32.
llvm::Type *Ptr(llvm::Type *element, unsigned space) { return llvm::PointerType::get(element, space); }

// Overload types stand in the order of the name's suffixes. Burstload lists its result first and
// so ends in v4i32.p1i32, while burststore returns void and starts with its pointer. Types that
// are not overloaded, such as the two i32 arguments of burstload, appear in the type text but not
// in the name.
const DeclarationCase kDeclarations[] = {
	{QluIntrinsic::burstload, [](auto &c) { return std::vector<llvm::Type *>{Vec(I32(c), 4), Ptr(I32(c), 1)}; },
	 "llvm.qlu.burstload.v4i32.p1i32", "<4 x i32> (i32 addrspace(1)*, i32, i32)", BURST_LOAD},
	{QluIntrinsic::burststore, [](auto &c) { return std::vector<llvm::Type *>{Ptr(I32(c), 1), Vec(F32(c), 4)}; },
	 "llvm.qlu.burststore.p1i32.v4f32", "void (i32 addrspace(1)*, i32, i32, <4 x float>)", BURST_STORE},
	{QluIntrinsic::asynccopy,
	 [](auto &c) { return std::vector<llvm::Type *>{Ptr(llvm::Type::getInt8Ty(c), 3), Ptr(llvm::Type::getInt8Ty(c), 1)}; },
	 "llvm.qlu.asynccopy.p3i8.p1i8", "i32 (i8 addrspace(3)*, i8 addrspace(1)*, i32)", ASYNC_COPY},
	{QluIntrinsic::ugetinstancenum, [](auto &) { return std::vector<llvm::Type *>{}; }, "llvm.qlu.ugetinstancenum",
	 "i32 ()", PURE},
	{QluIntrinsic::ugetlocalid, [](auto &) { return std::vector<llvm::Type *>{}; }, "llvm.qlu.ugetlocalid",
	 "i32 (i32)", PURE},
	{QluIntrinsic::dot, [](auto &c) { return std::vector<llvm::Type *>{F32(c), Vec(F32(c), 4)}; },
	 "llvm.qlu.dot.f32.v4f32", "float (<4 x float>, <4 x float>)", PURE},
	{QluIntrinsic::doth, [](auto &c) { return std::vector<llvm::Type *>{Vec(llvm::Type::getHalfTy(c), 2)}; },
	 "llvm.qlu.doth.v2f16", "half (<2 x half>, <2 x half>)", PURE},
	{QluIntrinsic::ibfe_glcommon, [](auto &c) { return std::vector<llvm::Type *>{I32(c)}; },
	 "llvm.qlu.ibfe.glcommon.i32", "i32 (i32, i32, i32)", PURE},
	{QluIntrinsic::ibfe, [](auto &c) { return std::vector<llvm::Type *>{Vec(I32(c), 2)}; }, "llvm.qlu.ibfe.v2i32",
	 "<2 x i32> (<2 x i32>, <2 x i32>, <2 x i32>)", PURE},
	{QluIntrinsic::bfi_glcommon, [](auto &c) { return std::vector<llvm::Type *>{I64(c)}; },
	 "llvm.qlu.bfi.glcommon.i64", "i64 (i64, i64, i32, i32)", PURE},
	{QluIntrinsic::dcmp, [](auto &c) { return std::vector<llvm::Type *>{I32(c), F64(c), F64(c)}; },
	 "llvm.qlu.dcmp.i32.f64.f64", "i32 (double, double)", PURE},
	{QluIntrinsic::cast, [](auto &c) { return std::vector<llvm::Type *>{F32(c), I32(c)}; }, "llvm.qlu.cast.f32.i32",
	 "float (i32)", PURE},
	{QluIntrinsic::unpack, [](auto &c) { return std::vector<llvm::Type *>{Vec(F32(c), 2), I32(c)}; },
	 "llvm.qlu.unpack.v2f32.i32", "<2 x float> (i32, i32)", PURE},
	{QluIntrinsic::packd, [](auto &) { return std::vector<llvm::Type *>{}; }, "llvm.qlu.packd",
	 "double (<2 x i32>)", PURE},
	{QluIntrinsic::unpackd, [](auto &) { return std::vector<llvm::Type *>{}; }, "llvm.qlu.unpackd",
	 "<2 x i32> (double)", PURE},
	{QluIntrinsic::sat16, [](auto &) { return std::vector<llvm::Type *>{}; }, "llvm.qlu.sat16", "i8 (i16)", PURE},
	{QluIntrinsic::usat32, [](auto &) { return std::vector<llvm::Type *>{}; }, "llvm.qlu.usat32", "i16 (i32)", PURE},
	{QluIntrinsic::dFdx, [](auto &c) { return std::vector<llvm::Type *>{F32(c)}; }, "llvm.qlu.dFdx.f32",
	 "float (float)", PURE},
	{QluIntrinsic::rotate, [](auto &c) { return std::vector<llvm::Type *>{I64(c)}; }, "llvm.qlu.rotate.i64",
	 "i64 (i64, i64)", PURE},
};

// Compares the number of attributes as well as their kinds, so an extra attribute fails the test
// just as a missing one does.
void ExpectAttributes(const llvm::Function &function, ExpectedAttributes expected)
{
	std::vector<Attribute::AttrKind> fn = {Attribute::NoUnwind};
	// No parameter index equals -1, so a pure function is expected to have no parameter attributes
	// at all.
	int nocaptured = -1;
	switch (expected)
	{
	case PURE:
		fn.push_back(Attribute::ReadNone);
		fn.push_back(Attribute::WillReturn);
		break;
	// The nocapture mark belongs to parameter 1, the second pointer; the first pointer is expected
	// to carry none. Willreturn is left out here, and the count check would catch it if it
	// appeared.
	case ASYNC_COPY:
		fn.push_back(Attribute::ArgMemOnly);
		nocaptured = 1;
		break;
	// Readonly rather than readnone, since the result depends on memory. Willreturn is what lets
	// LLVM drop a load whose result is unused.
	case BURST_LOAD:
		fn.push_back(Attribute::ReadOnly);
		fn.push_back(Attribute::WillReturn);
		nocaptured = 0;
		break;
	case BURST_STORE:
		fn.push_back(Attribute::ArgMemOnly);
		nocaptured = 0;
		break;
	}
	const llvm::AttributeList attributes = function.getAttributes();
	// The index ~0u is LLVM's function slot in an attribute list, so a failure prints the
	// function's own attributes.
	EXPECT_EQ(attributes.getFnAttrs().getNumAttributes(), fn.size()) << attributes.getAsString(~0u);
	for (Attribute::AttrKind kind : fn)
	{
		EXPECT_TRUE(function.hasFnAttribute(kind)) << Attribute::getNameFromAttrKind(kind).str();
	}
	for (unsigned i = 0; i < function.arg_size(); ++i)
	{
		EXPECT_EQ(function.hasParamAttribute(i, Attribute::NoCapture), int(i) == nocaptured) << "parameter " << i;
		// Nocapture must be the sole attribute on its parameter, and the other parameters must
		// have none.
		EXPECT_EQ(attributes.getParamAttrs(i).getNumAttributes(), int(i) == nocaptured ? 1u : 0u);
	}
}

class QluIntrinsicsTest : public IRTest
{
protected:
	// Googletest builds a new fixture for each test, so declarations made by one test cannot
	// satisfy the lookups of another.
	void SetUp() override { module = std::make_unique<llvm::Module>("intrinsics", context); }
};

TEST_F(QluIntrinsicsTest, DeclarationsHaveTheirNamesTypesAndAttributes)
{
	for (const DeclarationCase &c : kDeclarations)
	{
		SCOPED_TRACE(c.name);
		const std::vector<llvm::Type *> overloads = c.overloads(context);
		llvm::Function *function = GetQluIntrinsicDeclaration(*module, c.intrinsic, overloads);
		ASSERT_NE(function, nullptr);
		EXPECT_EQ(function->getName(), c.name);
		EXPECT_EQ(PrintIR(function->getFunctionType()), c.type);
		ExpectAttributes(*function, c.attributes);
		// Goes back from the declaration to the enum value, so the name builder and the name
		// parser are held to agree.
		EXPECT_EQ(LookupQluIntrinsic(*function), c.intrinsic);
		// A second request must give the same function object. A new one would be renamed by LLVM
		// to keep names unique, and its name would no longer match.
		EXPECT_EQ(GetQluIntrinsicDeclaration(*module, c.intrinsic, overloads), function);
	}
}
// clang-format on

TEST_F(QluIntrinsicsTest, OverloadsOutsideTheirClassAreRefused)
{
	EXPECT_EQ(GetQluIntrinsicDeclaration(*module, QluIntrinsic::addh, {F32(context)}), nullptr);
	// The same pointer is accepted in kDeclarations with a v4i32 result; here the scalar result is
	// what makes the list unfit.
	EXPECT_EQ(GetQluIntrinsicDeclaration(*module, QluIntrinsic::burstload, {I32(context), Ptr(I32(context), 1)}),
	          nullptr);
	// One type too few: dot takes a result type and an operand type.
	EXPECT_EQ(GetQluIntrinsicDeclaration(*module, QluIntrinsic::dot, {F32(context)}), nullptr);
	// One type too many: sat16 has fixed types and takes no overloads.
	EXPECT_EQ(GetQluIntrinsicDeclaration(*module, QluIntrinsic::sat16, {I32(context)}), nullptr);
	EXPECT_EQ(GetQluIntrinsicDeclaration(*module, QluIntrinsic::frac, {nullptr}), nullptr);
	// Each refusal must come before anything is inserted, or half-made declarations would stay in
	// the module.
	EXPECT_TRUE(module->empty());
}

/* Every row: some overload types fit, and the declaration is recognised. */
TEST_F(QluIntrinsicsTest, EveryIntrinsicRoundTripsThroughItsName)
{
	const std::vector<llvm::Type *> pool = {I32(context), F32(context), Vec(I32(context), 4), Vec(F32(context), 2),
	                                        Ptr(I32(context), 1)};
	for (unsigned i = 0; i < QLU_INTRINSIC_COUNT; ++i)
	{
		const auto intrinsic = static_cast<QluIntrinsic>(i);
		SCOPED_TRACE(GetQluIntrinsicBaseName(intrinsic));
		// Searching backwards from position 0 can match only at the start, so this is a prefix
		// test.
		EXPECT_EQ(GetQluIntrinsicBaseName(intrinsic).rfind("llvm.qlu.", 0), 0u);
		const unsigned count = GetQluIntrinsicOverloadCount(intrinsic);
		std::vector<llvm::Type *> overloads(count);
		llvm::Function *function = nullptr;
		// Five types in the pool give 5 to the power of count lists. With no overloads this stays
		// 1, so the search below still runs once, with an empty list.
		unsigned combinations = 1;
		for (unsigned k = 0; k < count; ++k)
		{
			combinations *= pool.size();
		}
		for (unsigned n = 0; n < combinations && !function; ++n)
		{
			// Reads n as a number in base 5, lowest digit first. For n = 7 and two overloads the
			// digits are 2 and 1, which pick <4 x i32> and then float.
			for (unsigned k = 0, rest = n; k < count; ++k, rest /= pool.size())
			{
				overloads[k] = pool[rest % pool.size()];
			}
			function = GetQluIntrinsicDeclaration(*module, intrinsic, overloads);
		}
		// Fails when no list from the pool fits, so an intrinsic with new type rules may need a
		// further type in the pool.
		ASSERT_NE(function, nullptr);
		EXPECT_EQ(LookupQluIntrinsic(*function), intrinsic);
	}
}

TEST_F(QluIntrinsicsTest, DeclarationsReadFromTextAreRecognisedByName)
{
	Parse(R"(
declare float @llvm.qlu.dot.f32.v4f32(<4 x float>, <4 x float>)
declare i32 @llvm.qlu.ibfe.glcommon.i32(i32, i32, i32)
declare i32 @llvm.qlu.ibfe.i32(i32, i32, i32)
declare float @llvm.qlu.neg.f32(float)
declare float @llvm.qlu.dot.f32.v4f32x(<4 x float>, <4 x float>)
declare double @llvm.qlu.dot.f32.v2f32(<2 x float>, <2 x float>)

define void @user(<4 x float> %v) {
  %unused = call float @llvm.qlu.dot.f32.v4f32(<4 x float> %v, <4 x float> %v)
  ret void
}
)");
	ASSERT_NE(module, nullptr);
	// The first call must report a change and the second none, which shows that applying the
	// attributes twice adds nothing.
	EXPECT_TRUE(ApplyQluIntrinsicAttributes(*module));
	EXPECT_FALSE(ApplyQluIntrinsicAttributes(*module));
	llvm::Function *dot = module->getFunction("llvm.qlu.dot.f32.v4f32");
	EXPECT_EQ(LookupQluIntrinsic(*dot), QluIntrinsic::dot);
	ExpectAttributes(*dot, PURE);
	// Both names begin with llvm.qlu.ibfe, so the lookup must not take glcommon for an overload
	// suffix of the shorter name.
	EXPECT_EQ(LookupQluIntrinsic(*module->getFunction("llvm.qlu.ibfe.glcommon.i32")), QluIntrinsic::ibfe_glcommon);
	EXPECT_EQ(LookupQluIntrinsic(*module->getFunction("llvm.qlu.ibfe.i32")), QluIntrinsic::ibfe);
	/* Not in the set, a suffix that is not the type's, a type that is not the name's. */
	EXPECT_EQ(LookupQluIntrinsic(*module->getFunction("llvm.qlu.neg.f32")), llvm::None);
	EXPECT_EQ(LookupQluIntrinsic(*module->getFunction("llvm.qlu.dot.f32.v4f32x")), llvm::None);
	EXPECT_EQ(LookupQluIntrinsic(*module->getFunction("llvm.qlu.dot.f32.v2f32")), llvm::None);
	// A name that is not recognised must be left as it was, without even nounwind.
	EXPECT_TRUE(module->getFunction("llvm.qlu.neg.f32")->getAttributes().isEmpty());

	/* With willreturn, LLVM deletes an unused pure call. */
	llvm::Instruction *call = &*module->getFunction("user")->getEntryBlock().begin();
	// The call is the first instruction of the entry block and its result has no uses. It carries
	// no attributes of its own, so the answer rests on those applied to the declaration.
	EXPECT_TRUE(llvm::isInstructionTriviallyDead(call));
}

} // namespace
