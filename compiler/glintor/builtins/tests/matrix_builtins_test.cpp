/*
 * The matrix built-ins and the writer's matrix routines, executed on the
 * host: layout conversions in each direction read back element by
 * element, compare and compareneq with NaN elements, addition and
 * subtraction with matrix and scalar operands, every product routine and
 * shape against a long double reference (called from a test handler that
 * dispatches as the multiplication built-in does), and the determinants
 * against a cofactor expansion. The fused chain order is checked once, on
 * the written IR.
 */
#include <cmath>
#include <limits>
#include <list>

#include <llvm/IR/DataLayout.h>

#include "builtins/tests/host_jit_support.h"
#include "builtins/tests/wrapper_module.h"
#include "passes/sampler_image.h"

namespace
{

/* A matrix type of the module's text: C columns of R floats, the columns
 * plain vectors or wrapped in one-member structures of W lanes. */
struct MatrixShape
{
	// The column count is the outer array length in the IR type and the first index of Matrix::at.
	// "2x3" is therefore two columns of three rows, as in GLSL.
	unsigned columns;
	unsigned rows;
	// May be greater than rows: kM3Std140 keeps three rows in four lanes, and the fourth lane is
	// padding that Store and Read step over.
	unsigned wrappedLanes; /* 0: plain columns */
	// Keeps types of equal dimensions apart in one module, such as %m3x3 and %m3x3std140.
	const char *suffix;

	std::string Name() const { return "%m" + std::to_string(columns) + "x" + std::to_string(rows) + suffix; }
	std::string Definition() const
	{
		// kM2x3 gives "%m2x3 = type { [2 x <3 x float>] }", while kM3Std140 gives "%m3x3std140 =
		// type { [3 x { <4 x float> }] }".
		const std::string column = wrappedLanes == 0 ? "<" + std::to_string(rows) + " x float>"
		                                             : "{ <" + std::to_string(wrappedLanes) + " x float> }";
		return Name() + " = type { [" + std::to_string(columns) + " x " + column + "] }\n";
	}
};

const MatrixShape kM2 = {2, 2, 0, ""};
const MatrixShape kM3 = {3, 3, 0, ""};
const MatrixShape kM4 = {4, 4, 0, ""};
const MatrixShape kM2x3 = {2, 3, 0, ""};
const MatrixShape kM3x2 = {3, 2, 0, ""};
const MatrixShape kM4x3 = {4, 3, 0, ""};
const MatrixShape kM3x4 = {3, 4, 0, ""};
const MatrixShape kM2x4 = {2, 4, 0, ""};
const MatrixShape kM4x2 = {4, 2, 0, ""};
// The wrapped shapes repeat the dimensions of plain ones, so a conversion between the two changes
// where elements lie but not how many there are.
const MatrixShape kM3Std140 = {3, 3, 4, "std140"};
const MatrixShape kM2Std140 = {2, 2, 4, "std140"};
const MatrixShape kM3Std430 = {3, 3, 3, "std430"};
const MatrixShape kM2x3Packed = {2, 3, 3, "packed"};

/* A matrix's values by column, row. */
struct Matrix
{
	// Filled and Read set the dimensions. Matrices built by hand leave them 0, which does no harm
	// because Store and Read take their bounds from the shape.
	unsigned columns = 0;
	unsigned rows = 0;
	// Column first, so at[c] is one contiguous column that can be passed to Chain directly. The
	// zero start matters: the diagonal matrices below set just their nonzero elements.
	float at[4][4] = {};
};

Matrix Filled(const MatrixShape &shape, unsigned seed)
{
	// The remainder runs from 0 to 16, so elements lie between -2.3 and about 3.03. None is zero,
	// since no k / 3 equals 2.3, and the division tests rely on that. Seed 1 gives (7 % 17) / 3 -
	// 2.3, about 0.033, at (0, 0). Seeds that differ by 17 give the same matrix.
	Matrix m;
	m.columns = shape.columns;
	m.rows = shape.rows;
	for (unsigned c = 0; c < shape.columns; ++c)
	{
		for (unsigned r = 0; r < shape.rows; ++r)
		{
			/* Values that round: products and sums are not exact. */
			m.at[c][r] = float((seed * 7 + c * 13 + r * 5) % 17) / 3.0f - 2.3f;
		}
	}
	return m;
}

class MatrixBuiltinsTest : public HostTest
{
  protected:
	/* The type of the shape in the parsed module. */
	llvm::StructType *TypeOf(const MatrixShape &shape)
	{
		// The "%" belongs to the IR text and not to the type's name, so it is cut off. The lookup
		// yields null until a module with the shape's definition has been parsed into this
		// context.
		return llvm::StructType::getTypeByName(context, shape.Name().substr(1));
	}
	/* Byte offset of element (c, r) of a matrix of the shape in memory. */
	uint64_t Offset(const MatrixShape &shape, unsigned c, unsigned r)
	{
		llvm::Type *i32 = llvm::Type::getInt32Ty(context);
		// The path reads like a getelementptr: the first 0 steps over the pointer, the second
		// picks the structure's one member, the column array, and c picks the column.
		llvm::SmallVector<llvm::Value *, 5> path = {llvm::ConstantInt::get(i32, 0), llvm::ConstantInt::get(i32, 0),
		                                            llvm::ConstantInt::get(i32, c)};
		if (shape.wrappedLanes != 0)
		{
			// A wrapped column is itself a structure, so one more 0 is needed to reach its vector.
			// Without it the row would be taken as a member number of the wrapper.
			path.push_back(llvm::ConstantInt::get(i32, 0));
		}
		path.push_back(llvm::ConstantInt::get(i32, r));
		// The offset comes from the layout the code is compiled for, not from a formula here.
		// Element (1, 2) of kM3Std140 lies at 16 + 8 = 24, as a column of four floats takes 16
		// bytes.
		return uint64_t(jit->getDataLayout().getIndexedOffsetInType(TypeOf(shape), path));
	}
	Lanes Store(const MatrixShape &shape, const Matrix &m)
	{
		Lanes lanes;
		// Padding gets a nonzero pattern, so a routine that lets a padding lane into its result
		// gives a wrong number instead of a harmless zero.
		std::memset(lanes.bytes, 0xCD, sizeof(lanes.bytes));
		for (unsigned c = 0; c < shape.columns; ++c)
		{
			for (unsigned r = 0; r < shape.rows; ++r)
			{
				std::memcpy(lanes.bytes + Offset(shape, c, r), &m.at[c][r], sizeof(float));
			}
		}
		return lanes;
	}
	Matrix Read(const MatrixShape &shape, const Lanes &lanes)
	{
		// Elements outside the shape stay 0, and padding lanes are not looked at, so a conversion
		// may leave whatever it likes in them.
		Matrix m;
		m.columns = shape.columns;
		m.rows = shape.rows;
		for (unsigned c = 0; c < shape.columns; ++c)
		{
			for (unsigned r = 0; r < shape.rows; ++r)
			{
				std::memcpy(&m.at[c][r], lanes.bytes + Offset(shape, c, r), sizeof(float));
			}
		}
		return m;
	}
	/* A wrapper operand or result of a matrix shape; wrappers name types
	 * by their text. */
	static IrType Type(const MatrixShape &shape)
	{
		// The returned IrType is built from a bare character pointer. List nodes stay where they
		// are as more names are added, so earlier pointers remain good; a vector could move its
		// short strings when it grows. Names are not removed before the program ends.
		static std::list<std::string> names;
		names.push_back(shape.Name());
		// The second member is the vector length, with 0 for a type that is not a vector, as in
		// {"float", 0} against {"float", 3}.
		return {names.back().c_str(), 0};
	}
	static std::string Definitions(std::initializer_list<MatrixShape> shapes)
	{
		std::string text;
		for (const MatrixShape &shape : shapes)
		{
			text += shape.Definition();
		}
		return text;
	}
	// A wrapper takes the address of the result bytes first and then three operand addresses, with
	// null in the places it does not use. Look it up after Compile() has succeeded.
	WrapperEntry *Entry(const std::string &name) { return Lookup<WrapperEntry>(name.c_str()); }
};

// The tests that parse AllDefinitions() find their types through this list. A new shape has to be
// added here too, or its name is undefined in the module text.
const MatrixShape kAllShapes[] = {kM2,   kM3,   kM4,       kM2x3,     kM3x2,     kM4x3,      kM3x4,
                                  kM2x4, kM4x2, kM3Std140, kM2Std140, kM3Std430, kM2x3Packed};

std::string AllDefinitions()
{
	std::string text;
	for (const MatrixShape &shape : kAllShapes)
	{
		text += shape.Definition();
	}
	return text;
}

TEST_F(MatrixBuiltinsTest, LayoutConversionsInEachDirectionKeepEveryElement)
{
	struct Conversion
	{
		const char *name;
		MatrixShape from;
		MatrixShape to;
	};
	// The pairs go from plain to wrapped and back, and the last one from one wrapped layout
	// straight to another.
	const Conversion conversions[] = {
		{"layoutStd140", kM3, kM3Std140},       {"layoutStd430", kM3Std140, kM3},
		{"layoutStd430", kM3, kM3Std430},       {"layoutPacked", kM3Std430, kM3},
		{"layoutStd140", kM2, kM2Std140},       {"layoutPacked", kM2Std140, kM2},
		{"layoutPacked", kM2x3, kM2x3Packed},   {"layoutStd430", kM2x3Packed, kM2x3},
		{"layoutStd430", kM3Std430, kM3Std140},
	};
	WrapperModule wrappers;
	for (size_t i = 0; i < std::size(conversions); ++i)
	{
		const Conversion &c = conversions[i];
		// The name is length-prefixed, such as "_Z12layoutStd140P0" for the first entry. The index
		// at the end keeps names apart, since layoutStd430 is declared here for four different
		// type pairs and one module cannot hold two functions of the same name.
		const std::string callee = "_Z" + std::to_string(std::strlen(c.name)) + c.name + "P" + std::to_string(i);
		wrappers.Add("convert" + std::to_string(i), Type(c.to), callee, {Type(c.from)});
	}
	ParseAndWriteBuiltins(AllDefinitions() + wrappers.Text() + kGLSL);
	ASSERT_TRUE(Compile());
	for (size_t i = 0; i < std::size(conversions); ++i)
	{
		const Conversion &c = conversions[i];
		SCOPED_TRACE(c.name + std::string(" from ") + c.from.Name() + " to " + c.to.Name());
		const Matrix source = Filled(c.from, unsigned(i));
		Lanes out;
		Entry("convert" + std::to_string(i))(out.bytes, Store(c.from, source).bytes, nullptr, nullptr);
		const Matrix result = Read(c.to, out);
		for (unsigned col = 0; col < c.from.columns; ++col)
		{
			for (unsigned row = 0; row < c.from.rows; ++row)
			{
				// Exact equality is right here because a conversion moves values and does no
				// arithmetic on them.
				EXPECT_EQ(result.at[col][row], source.at[col][row]) << col << "," << row;
			}
		}
	}
}

TEST_F(MatrixBuiltinsTest, CompareAddAndSubtract)
{
	WrapperModule wrappers;
	// "S_" is the mangling's back reference to the type before it, so both operands have the same
	// matrix type.
	wrappers.Add("compare", {"i1", 0}, "_Z7compareP2m3S_", {Type(kM3), Type(kM3)});
	wrappers.Add("compareneq", {"i1", 0}, "_Z10compareneqP2m3S_", {Type(kM3), Type(kM3)});
	wrappers.Add("add", Type(kM2x3), "_Z4faddP4m2x3S_", {Type(kM2x3), Type(kM2x3)});
	wrappers.Add("sub", Type(kM2x3), "_Z4fsubP4m2x3S_", {Type(kM2x3), Type(kM2x3)});
	wrappers.Add("sub_scalar", Type(kM4), "_Z4fsubP2m4f", {Type(kM4), {"float", 0}});
	wrappers.Add("add_scalar", Type(kM4), "_Z4faddP2m4f", {Type(kM4), {"float", 0}});
	// The scalar comes first in the name as well as in the operand list: "f" before "P4m3x2".
	wrappers.Add("scalar_sub", Type(kM3x2), "_Z4fsubfP4m3x2", {{"float", 0}, Type(kM3x2)});
	ParseAndWriteBuiltins(AllDefinitions() + wrappers.Text() + kGLSL);
	// Checked on the IR, after the bodies are written and ahead of the compile step.
	EXPECT_TRUE(module->getFunction("_Z7compareP2m3S_")->hasFnAttribute(llvm::Attribute::AlwaysInline));
	ASSERT_TRUE(Compile());

	const float nan = std::numeric_limits<float>::quiet_NaN();
	const Matrix a = Filled(kM3, 1);
	Lanes out;
	// Stores both operands, calls the named entry and reads its i1 result as a 32-bit 0 or 1. It
	// shares out with the rest of the test, so the value is returned before the next call
	// overwrites it.
	auto compare = [&](const char *entry, const Matrix &x, const Matrix &y)
	{
		Entry(entry)(out.bytes, Store(kM3, x).bytes, Store(kM3, y).bytes, nullptr);
		return out.At<int32_t>(0);
	};
	EXPECT_EQ(compare("compare", a, a), 1);
	EXPECT_EQ(compare("compareneq", a, a), 0);
	Matrix b = a;
	// One element of nine differs, and it is in the last column, so a comparison that stops after
	// the first column or combines the columns wrongly is found out.
	b.at[2][1] += 1.0f;
	EXPECT_EQ(compare("compare", a, b), 0);
	EXPECT_EQ(compare("compareneq", a, b), 1);
	/* The same NaN on both sides is unequal. */
	Matrix withNaN = a;
	withNaN.at[0][2] = nan;
	// A comparison of bits would call these equal. The IEEE rule makes a NaN unequal to itself, so
	// compare has to give 0 and compareneq 1 for the same input.
	EXPECT_EQ(compare("compare", withNaN, withNaN), 0);
	EXPECT_EQ(compare("compareneq", withNaN, withNaN), 1);
	/* -0 equals +0. */
	Matrix zero = a;
	Matrix negativeZero = a;
	zero.at[1][1] = 0.0f;
	negativeZero.at[1][1] = -0.0f;
	// The two zeros differ in their sign bit, so a comparison of bits would fail here as well.
	EXPECT_EQ(compare("compare", zero, negativeZero), 1);

	const Matrix x = Filled(kM2x3, 2);
	const Matrix y = Filled(kM2x3, 5);
	Entry("add")(out.bytes, Store(kM2x3, x).bytes, Store(kM2x3, y).bytes, nullptr);
	Matrix sum = Read(kM2x3, out);
	Entry("sub")(out.bytes, Store(kM2x3, x).bytes, Store(kM2x3, y).bytes, nullptr);
	Matrix difference = Read(kM2x3, out);
	for (unsigned c = 0; c < 2; ++c)
	{
		for (unsigned r = 0; r < 3; ++r)
		{
			// One float operation rounds the same way on the host and in the compiled code, so no
			// tolerance is needed.
			EXPECT_EQ(sum.at[c][r], x.at[c][r] + y.at[c][r]);
			EXPECT_EQ(difference.at[c][r], x.at[c][r] - y.at[c][r]);
		}
	}
	const Matrix m = Filled(kM4, 3);
	Entry("sub_scalar")(out.bytes, Store(kM4, m).bytes, Lanes::Of({0.75f}).bytes, nullptr);
	const Matrix subtracted = Read(kM4, out);
	Entry("add_scalar")(out.bytes, Store(kM4, m).bytes, Lanes::Of({0.75f}).bytes, nullptr);
	const Matrix added = Read(kM4, out);
	for (unsigned c = 0; c < 4; ++c)
	{
		for (unsigned r = 0; r < 4; ++r)
		{
			EXPECT_EQ(subtracted.at[c][r], m.at[c][r] - 0.75f);
			EXPECT_EQ(added.at[c][r], m.at[c][r] + 0.75f);
		}
	}
	/* A scalar on the left subtracts every element from itself. */
	const Matrix n = Filled(kM3x2, 4);
	// 10 is greater than any value from Filled, so each correct difference is positive. Swapped
	// operands would show up as a change of sign.
	Entry("scalar_sub")(out.bytes, Lanes::Of({10.0f}).bytes, Store(kM3x2, n).bytes, nullptr);
	const Matrix fromScalar = Read(kM3x2, out);
	for (unsigned c = 0; c < 3; ++c)
	{
		for (unsigned r = 0; r < 2; ++r)
		{
			EXPECT_EQ(fromScalar.at[c][r], 10.0f - n.at[c][r]);
		}
	}
}

/* The multiplication built-in's choice of routine, for the products the
 * tests write until that built-in lands. */
void DispatchProduct(BuiltinWriter &w)
{
	const BuiltinExpr a = w.Argument(0);
	const BuiltinExpr b = w.Argument(1);
	// The product routines put their result in this variable, and the one Return at the end serves
	// all the branches.
	BuiltinVariable res(w, "res", w.function->getReturnType(), true);
	// The choice goes by operand type alone. If the left operand is not a matrix, the right one
	// must be, and the left is then a vector or a scalar.
	if (!IsMatrixStructType(a.Type()))
	{
		if (a.Type()->isVectorTy())
		{
			w.MultiplyVectorByMatrix(a, b, res);
		}
		else
		{
			// The operands are swapped on purpose. Scaling an element gives the same value in
			// either order, so one routine serves scalar * matrix and matrix * scalar.
			w.MultiplyMatrixByScalar(b, a, res);
		}
	}
	else if (b.Type()->isVectorTy())
	{
		// Vectors must be tested before the branch below, which takes whatever is not a matrix and
		// would treat a vector as a scalar.
		w.MultiplyMatrixByVector(a, b, res);
	}
	else if (!IsMatrixStructType(b.Type()))
	{
		w.MultiplyMatrixByScalar(a, b, res);
	}
	else
	{
		w.MultiplyMatrices(a, b, res);
	}
	w.Return(res);
}

/* The exact product of a fused chain: each step rounds once. */
float Chain(const float *p, const float *q, unsigned n)
{
	// The first product is rounded by itself and starts the sum, so n must be at least 1. For p =
	// {1, 2} and q = {3, 4} the steps are 3 and then fma(2, 4, 3) = 11. The order counts, because
	// another one can round to different last bits.
	float t = p[0] * q[0];
	for (unsigned k = 1; k < n; ++k)
	{
		t = std::fma(p[k], q[k], t);
	}
	return t;
}

TEST_F(MatrixBuiltinsTest, EveryProductShapeAgainstTheFusedChain)
{
	struct Product
	{
		MatrixShape a;
		MatrixShape b;
		MatrixShape result;
	};
	// The columns of a equal the rows of b; the result takes its columns from b and its rows from
	// a. For example, 4x3 times 3x4 sums over four terms and gives 3x3.
	const Product matrices[] = {
		{kM2, kM2, kM2},     {kM3, kM3, kM3},     {kM4, kM4, kM4},     {kM2x3, kM3x2, kM3}, {kM3x2, kM2x3, kM2},
		{kM4x3, kM3x4, kM3}, {kM3x4, kM4x3, kM4}, {kM2x4, kM4x2, kM4}, {kM4x2, kM2x4, kM2}, {kM3, kM2x3, kM2x3},
	};
	// The wrapper names use the position in this list. The IR check below reads "mv2_body" and
	// counts four steps, so kM4 has to stay at index 2.
	const MatrixShape vectorShapes[] = {kM2, kM3, kM4, kM2x3, kM3x2, kM4x3, kM2x4};
	std::string text;
	WrapperModule wrappers;
	for (size_t i = 0; i < std::size(matrices); ++i)
	{
		const std::string name = "mm" + std::to_string(i);
		// A name ending in "_body" is not that of a built-in, so the function is still a
		// declaration after ParseAndWriteBuiltins and the loop below can give it its body.
		wrappers.Add(name, Type(matrices[i].result), name + "_body", {Type(matrices[i].a), Type(matrices[i].b)});
	}
	for (size_t i = 0; i < std::size(vectorShapes); ++i)
	{
		const MatrixShape &m = vectorShapes[i];
		const std::string n = std::to_string(i);
		// Matrix * vector takes one lane per column and gives one per row; vector * matrix is the
		// other way round. For kM2x3 that is vec2 to vec3 and vec3 to vec2.
		wrappers.Add("mv" + n, {"float", m.rows}, "mv" + n + "_body", {Type(m), {"float", m.columns}});
		wrappers.Add("vm" + n, {"float", m.columns}, "vm" + n + "_body", {{"float", m.rows}, Type(m)});
		wrappers.Add("ms" + n, Type(m), "ms" + n + "_body", {Type(m), {"float", 0}});
		wrappers.Add("sm" + n, Type(m), "sm" + n + "_body", {{"float", 0}, Type(m)});
	}
	ParseAndWriteBuiltins(AllDefinitions() + wrappers.Text() + kGLSL);
	for (llvm::Function &function : *module)
	{
		if (function.isDeclaration() && function.getName().endswith("_body"))
		{
			Write(&function, DispatchProduct);
			// This has to follow Write: LLVM accepts private linkage on a function with a body but
			// not on a declaration.
			function.setLinkage(llvm::GlobalValue::PrivateLinkage);
		}
	}
	/* The fused chain, structurally, for one element of mat4 * vec4:
	 * Fma(M(3,r), v[3], Fma(M(2,r), v[2], Fma(M(1,r), v[1], M(0,r) * v[0]))). */
	const std::string body = BodyText(module->getFunction("mv2_body"));
	// The chain's plain product comes first in the text, and the three fused steps for the other
	// columns are then searched for after it.
	const size_t product = body.find("fmul contract float");
	ASSERT_NE(product, std::string::npos) << body;
	size_t at = product;
	for (int step = 1; step < 4; ++step)
	{
		at = body.find("@llvm.fma.f32(", at + 1);
		ASSERT_NE(at, std::string::npos) << "step " << step;
	}
	// The first fused call after the second product must be the fourth in the body. If the
	// products were all emitted first, or the chains were interleaved, the two positions would
	// differ.
	EXPECT_EQ(body.find("@llvm.fma.f32(", body.find("fmul contract float", product + 1)),
	          body.find("@llvm.fma.f32(", at + 1))
		<< "each chain starts with its own product";
	ASSERT_TRUE(Compile());

	Lanes out;
	for (size_t i = 0; i < std::size(matrices); ++i)
	{
		const Product &p = matrices[i];
		SCOPED_TRACE(p.a.Name() + " * " + p.b.Name());
		const Matrix a = Filled(p.a, unsigned(i));
		// Another seed than for a, so that the operands differ and swapping two square ones shows
		// in the result.
		const Matrix b = Filled(p.b, unsigned(i + 3));
		Entry("mm" + std::to_string(i))(out.bytes, Store(p.a, a).bytes, Store(p.b, b).bytes, nullptr);
		const Matrix r = Read(p.result, out);
		for (unsigned j = 0; j < p.result.columns; ++j)
		{
			for (unsigned row = 0; row < p.result.rows; ++row)
			{
				float left[4] = {};
				float right[4] = {};
				long double exact = 0;
				for (unsigned k = 0; k < p.a.columns; ++k)
				{
					// Element (j, row) pairs row `row` of a, gathered across its columns, with
					// column j of b.
					left[k] = a.at[k][row];
					right[k] = b.at[j][k];
					// The cast comes before the multiplication. Two 24-bit significands need at
					// most 48 bits, so the product is exact and only the summing can round.
					exact += (long double)left[k] * right[k];
				}
				// The first check pins the exact bits and so the order of the chain. The second
				// compares with the true sum, so a mistake in Chain itself cannot hide behind a
				// matching mistake in the routine.
				EXPECT_EQ(r.at[j][row], Chain(left, right, p.a.columns)) << j << "," << row;
				EXPECT_NEAR(r.at[j][row], (double)exact, 1e-5) << j << "," << row;
			}
		}
	}
	for (size_t i = 0; i < std::size(vectorShapes); ++i)
	{
		const MatrixShape &shape = vectorShapes[i];
		SCOPED_TRACE(shape.Name());
		const std::string n = std::to_string(i);
		const Matrix m = Filled(shape, unsigned(i + 1));
		const float v[4] = {1.25f, -0.3f, 2.7f, -1.1f};
		// Four lanes are stored for each shape. A shorter vector operand uses the leading ones,
		// and Chain stops at the same length.
		Lanes vector = Lanes::Of({v[0], v[1], v[2], v[3]});
		Entry("mv" + n)(out.bytes, Store(shape, m).bytes, vector.bytes, nullptr);
		for (unsigned row = 0; row < shape.rows; ++row)
		{
			float left[4] = {};
			for (unsigned k = 0; k < shape.columns; ++k)
			{
				left[k] = m.at[k][row];
			}
			EXPECT_EQ(out.At<float>(row), Chain(left, v, shape.columns)) << "M * v row " << row;
		}
		Entry("vm" + n)(out.bytes, vector.bytes, Store(shape, m).bytes, nullptr);
		for (unsigned column = 0; column < shape.columns; ++column)
		{
			// A matrix column is contiguous in Matrix::at, so it goes to Chain as it is, unlike
			// the rows gathered for M * v.
			EXPECT_EQ(out.At<float>(column), Chain(v, m.at[column], shape.rows)) << "v * M column " << column;
		}
		for (const char *order : {"ms", "sm"})
		{
			// "ms" puts the matrix first and "sm" the scalar. Both must give the same elements, so
			// they share the check below.
			if (order[0] == 'm')
			{
				Entry(order + n)(out.bytes, Store(shape, m).bytes, Lanes::Of({-1.5f}).bytes, nullptr);
			}
			else
			{
				Entry(order + n)(out.bytes, Lanes::Of({-1.5f}).bytes, Store(shape, m).bytes, nullptr);
			}
			const Matrix r = Read(shape, out);
			for (unsigned c = 0; c < shape.columns; ++c)
			{
				for (unsigned row = 0; row < shape.rows; ++row)
				{
					EXPECT_EQ(r.at[c][row], m.at[c][row] * -1.5f) << order << " " << c << "," << row;
				}
			}
		}
	}
}

/* An inner dimension past four keeps the running sum in "v". */
TEST_F(MatrixBuiltinsTest, LongChainsRunThroughTheLocal)
{
	// Five columns do not fit Matrix::at, so this test looks at the written IR and verifies it
	// without running it.
	Parse("%m5x2 = type { [5 x <2 x float>] }\n");
	llvm::Type *m5x2 = llvm::StructType::getTypeByName(context, "m5x2");
	llvm::Type *v5 = llvm::FixedVectorType::get(F32(), 5);
	llvm::Function *f = Write(Declare("mv", llvm::FixedVectorType::get(F32(), 2), {m5x2, v5}), DispatchProduct);
	const std::string body = BodyText(f);
	size_t stores = 0;
	// Counts every "store float" in the body, whatever it writes to. A further float store added
	// to the routine for another purpose would change the count.
	for (size_t at = body.find("store float"); at != std::string::npos; at = body.find("store float", at + 1))
	{
		++stores;
	}
	/* Two result elements: five stores into "v" each. */
	EXPECT_EQ(stores, 10u) << body;
	EXPECT_NE(body.find("%v = alloca float"), std::string::npos) << body;
	ExpectVerifies(f);
}

/* Cofactor expansion along the first row, in long double. */
long double Cofactor(const long double m[4][4], unsigned n)
{
	// Ends the recursion, which goes down one order at a time. Columns (1, 2) and (3, 4) give +1 *
	// 4 for k = 0 and -2 * 3 for k = 1, so -2. The expansion runs over m[0][k], which is a column
	// in this file's indexing; that changes nothing, as a matrix and its transpose have the same
	// determinant.
	if (n == 1)
	{
		return m[0][0];
	}
	long double sum = 0;
	for (unsigned k = 0; k < n; ++k)
	{
		long double minor[4][4];
		for (unsigned c = 1; c < n; ++c)
		{
			// Drops column 0 and row k. The target row advances just for the rows that are kept:
			// with n = 3 and k = 1, rows 0 and 2 become 0 and 1. The rest of minor stays unset,
			// and the call for n - 1 does not read it.
			for (unsigned r = 0, out = 0; r < n; ++r)
			{
				if (r != k)
				{
					minor[c - 1][out++] = m[c][r];
				}
			}
		}
		sum += (k % 2 == 0 ? 1 : -1) * m[0][k] * Cofactor(minor, n - 1);
	}
	return sum;
}

TEST_F(MatrixBuiltinsTest, DeterminantsAgainstACofactorExpansion)
{
	WrapperModule wrappers;
	for (const MatrixShape &shape : {kM2, kM3, kM4})
	{
		// The callee is again a "_body" name, so that the writer's MatrixDeterminant is run
		// directly instead of the determinant built-in.
		wrappers.Add("det" + std::to_string(shape.rows), {"float", 0}, "det" + std::to_string(shape.rows) + "_body",
		             {Type(shape)});
	}
	ParseAndWriteBuiltins(AllDefinitions() + wrappers.Text() + kGLSL);
	for (unsigned n = 2; n <= 4; ++n)
	{
		llvm::Function *body = module->getFunction("det" + std::to_string(n) + "_body");
		Write(body,
		      [](ProbeWriter &w)
		      {
				  // The argument is copied into a local first, and the determinant routine is
				  // handed that variable.
				  BuiltinVariable m(w, "m", w.Argument(0).Type(), true);
				  m = w.Argument(0);
				  w.Return(w.MatrixDeterminant(m));
			  });
	}
	ASSERT_TRUE(Compile());
	const MatrixShape shapes[] = {kM2, kM3, kM4};
	Lanes out;
	for (const MatrixShape &shape : shapes)
	{
		WrapperEntry *det = Entry("det" + std::to_string(shape.rows));
		ASSERT_NE(det, nullptr);
		// The elements set below suffice. Its dimensions remain 0, as Store goes by the shape.
		Matrix identity;
		Matrix zeroColumn = Filled(shape, 9);
		for (unsigned i = 0; i < shape.rows; ++i)
		{
			identity.at[i][i] = 1.0f;
			zeroColumn.at[0][i] = 0.0f;
		}
		det(out.bytes, Store(shape, identity).bytes, nullptr, nullptr);
		EXPECT_EQ(out.At<float>(0), 1.0f) << shape.Name();
		det(out.bytes, Store(shape, zeroColumn).bytes, nullptr, nullptr);
		// Each term of the determinant has a factor from the zeroed column and the other values
		// are finite, so the result is 0 without rounding error.
		EXPECT_EQ(out.At<float>(0), 0.0f) << shape.Name();
		for (unsigned seed = 0; seed < 6; ++seed)
		{
			const Matrix m = Filled(shape, seed * 11 + 1);
			long double exact[4][4];
			for (unsigned c = 0; c < 4; ++c)
			{
				for (unsigned r = 0; r < 4; ++r)
				{
					// Copying float to long double loses nothing, so the reference starts from the
					// very values the compiled code gets.
					exact[c][r] = m.at[c][r];
				}
			}
			det(out.bytes, Store(shape, m).bytes, nullptr, nullptr);
			EXPECT_NEAR(out.At<float>(0), (double)Cofactor(exact, shape.rows), 1e-4) << shape.Name() << " " << seed;
		}
	}
	/* Columns (1, 2) and (3, 4): 1*4 - 2*3. */
	Matrix two;
	two.at[0][0] = 1.0f;
	two.at[0][1] = 2.0f;
	two.at[1][0] = 3.0f;
	two.at[1][1] = 4.0f;
	Entry("det2")(out.bytes, Store(kM2, two).bytes, nullptr, nullptr);
	// Small integers make each step exact, so equality holds here where the random matrices need a
	// tolerance.
	EXPECT_EQ(out.At<float>(0), -2.0f);
}

/* The element-wise generators and the product dispatch against host
 * arithmetic: each element is one operation, or the fused chain. */
TEST_F(MatrixBuiltinsTest, ElementWiseGeneratorsAndTheProductDispatch)
{
	WrapperModule wrappers;
	wrappers.Add("compMult", Type(kM2x3), "_Z14matrixCompMultP4m2x3S_", {Type(kM2x3), Type(kM2x3)});
	// The left vector gives the rows and the right one the columns, so vec3 by vec2 makes two
	// columns of three.
	wrappers.Add("outer", Type(kM2x3), "_Z12outerProductDv3_fDv2_f", {{"float", 3}, {"float", 2}});
	wrappers.Add("transpose", Type(kM3x2), "_Z9transposeP4m2x3", {Type(kM2x3)});
	wrappers.Add("divide", Type(kM4x3), "_Z4fdivP4m4x3S_", {Type(kM4x3), Type(kM4x3)});
	wrappers.Add("divideScalar", Type(kM2x4), "_Z4fdivP4m2x4f", {Type(kM2x4), {"float", 0}});
	wrappers.Add("scalarDivide", Type(kM2x3), "_Z4fdivfP4m2x3", {{"float", 0}, Type(kM2x3)});
	wrappers.Add("mm", Type(kM3), "_Z4fmulP4m2x3P4m3x2", {Type(kM2x3), Type(kM3x2)});
	wrappers.Add("mv", {"float", 3}, "_Z4fmulP4m4x3Dv4_f", {Type(kM4x3), {"float", 4}});
	wrappers.Add("vm", {"float", 4}, "_Z4fmulDv3_fP4m4x3", {{"float", 3}, Type(kM4x3)});
	wrappers.Add("ms", Type(kM3x4), "_Z4fmulP4m3x4f", {Type(kM3x4), {"float", 0}});
	wrappers.Add("sm", Type(kM3x4), "_Z4fmulfP4m3x4", {{"float", 0}, Type(kM3x4)});
	ParseAndWriteBuiltins(AllDefinitions() + wrappers.Text() + kGLSL);
	for (const char *name : {"_Z14matrixCompMultP4m2x3S_", "_Z9transposeP4m2x3", "_Z4fmulP4m2x3P4m3x2"})
	{
		// These names carry the inlining mark; DeterminantAndInverseOfEveryOrder checks that
		// determinant and inverse do not.
		EXPECT_TRUE(module->getFunction(name)->hasFnAttribute(llvm::Attribute::AlwaysInline)) << name;
	}
	ASSERT_TRUE(Compile());
	Lanes out;
	const Matrix a = Filled(kM2x3, 1);
	const Matrix b = Filled(kM2x3, 4);
	Entry("compMult")(out.bytes, Store(kM2x3, a).bytes, Store(kM2x3, b).bytes, nullptr);
	Matrix r = Read(kM2x3, out);
	for (unsigned c = 0; c < 2; ++c)
	{
		for (unsigned row = 0; row < 3; ++row)
		{
			EXPECT_EQ(r.at[c][row], a.at[c][row] * b.at[c][row]) << c << "," << row;
		}
	}
	const float u[3] = {1.5f, -0.25f, 3.1f};
	const float v[2] = {-2.2f, 0.7f};
	Entry("outer")(out.bytes, Lanes::Of({u[0], u[1], u[2]}).bytes, Lanes::Of({v[0], v[1]}).bytes, nullptr);
	r = Read(kM2x3, out);
	for (unsigned c = 0; c < 2; ++c)
	{
		for (unsigned row = 0; row < 3; ++row)
		{
			EXPECT_EQ(r.at[c][row], u[row] * v[c]) << c << "," << row;
		}
	}
	Entry("transpose")(out.bytes, Store(kM2x3, a).bytes, nullptr, nullptr);
	r = Read(kM3x2, out);
	for (unsigned c = 0; c < 3; ++c)
	{
		for (unsigned row = 0; row < 2; ++row)
		{
			// The source indices are swapped: element (2, 1) of the 3x2 result comes from element
			// (1, 2) of the 2x3 operand.
			EXPECT_EQ(r.at[c][row], a.at[row][c]) << c << "," << row;
		}
	}
	const Matrix n = Filled(kM4x3, 3);
	const Matrix d = Filled(kM4x3, 8);
	Entry("divide")(out.bytes, Store(kM4x3, n).bytes, Store(kM4x3, d).bytes, nullptr);
	r = Read(kM4x3, out);
	for (unsigned c = 0; c < 4; ++c)
	{
		for (unsigned row = 0; row < 3; ++row)
		{
			// Compared as bits, so the quotient must be the correctly rounded one. Multiplying by
			// a rounded reciprocal rounds twice and can miss it in the last place.
			EXPECT_EQ(BitsOf<uint32_t>(r.at[c][row]), BitsOf<uint32_t>(n.at[c][row] / d.at[c][row])) << c << "," << row;
		}
	}
	const Matrix w = Filled(kM2x4, 5);
	Entry("divideScalar")(out.bytes, Store(kM2x4, w).bytes, Lanes::Of({-0.3f}).bytes, nullptr);
	r = Read(kM2x4, out);
	for (unsigned c = 0; c < 2; ++c)
	{
		for (unsigned row = 0; row < 4; ++row)
		{
			// The divisor -0.3 has no exact reciprocal, so a version that multiplies by 1 / -0.3
			// could differ from this in the last bit.
			EXPECT_EQ(r.at[c][row], w.at[c][row] / -0.3f) << c << "," << row;
		}
	}
	/* A scalar on the left is divided by each element, not its reciprocal
	 * multiplied in. */
	Entry("scalarDivide")(out.bytes, Lanes::Of({-0.3f}).bytes, Store(kM2x3, a).bytes, nullptr);
	r = Read(kM2x3, out);
	for (unsigned c = 0; c < 2; ++c)
	{
		for (unsigned row = 0; row < 3; ++row)
		{
			EXPECT_EQ(BitsOf<uint32_t>(r.at[c][row]), BitsOf<uint32_t>(-0.3f / a.at[c][row])) << c << "," << row;
		}
	}

	const Matrix left = Filled(kM2x3, 6);
	const Matrix right = Filled(kM3x2, 7);
	Entry("mm")(out.bytes, Store(kM2x3, left).bytes, Store(kM3x2, right).bytes, nullptr);
	r = Read(kM3, out);
	for (unsigned c = 0; c < 3; ++c)
	{
		for (unsigned row = 0; row < 3; ++row)
		{
			// Row `row` of the left matrix, one value from each of its two columns; the inner
			// dimension is 2.
			const float p[2] = {left.at[0][row], left.at[1][row]};
			EXPECT_EQ(r.at[c][row], Chain(p, right.at[c], 2)) << c << "," << row;
		}
	}
	const Matrix m = Filled(kM4x3, 9);
	// M * v uses the four values, while v * M uses the first three, as its vector has one lane per
	// row.
	const float x[4] = {0.5f, -1.75f, 2.25f, 1.1f};
	Entry("mv")(out.bytes, Store(kM4x3, m).bytes, Lanes::Of({x[0], x[1], x[2], x[3]}).bytes, nullptr);
	for (unsigned row = 0; row < 3; ++row)
	{
		const float p[4] = {m.at[0][row], m.at[1][row], m.at[2][row], m.at[3][row]};
		EXPECT_EQ(out.At<float>(row), Chain(p, x, 4)) << "M * v row " << row;
	}
	Entry("vm")(out.bytes, Lanes::Of({x[0], x[1], x[2]}).bytes, Store(kM4x3, m).bytes, nullptr);
	for (unsigned c = 0; c < 4; ++c)
	{
		EXPECT_EQ(out.At<float>(c), Chain(x, m.at[c], 3)) << "v * M column " << c;
	}
	const Matrix s = Filled(kM3x4, 10);
	Entry("ms")(out.bytes, Store(kM3x4, s).bytes, Lanes::Of({2.5f}).bytes, nullptr);
	const Matrix timesRight = Read(kM3x4, out);
	Entry("sm")(out.bytes, Lanes::Of({2.5f}).bytes, Store(kM3x4, s).bytes, nullptr);
	const Matrix timesLeft = Read(kM3x4, out);
	for (unsigned c = 0; c < 3; ++c)
	{
		for (unsigned row = 0; row < 4; ++row)
		{
			EXPECT_EQ(timesRight.at[c][row], s.at[c][row] * 2.5f) << c << "," << row;
			EXPECT_EQ(timesLeft.at[c][row], s.at[c][row] * 2.5f) << c << "," << row;
		}
	}
}

/* The inverse in long double, by cofactors: inv[i][j] is the signed minor
 * of the transposed position over the determinant. */
long double InverseElement(const long double m[4][4], unsigned n, unsigned i, unsigned j)
{
	// n must be at least 2 and m must not be singular, because the last line divides by its
	// determinant. For n = 2, i = 0, j = 1 the minor is m[0][1] and the sign is minus, so the
	// element is -m[0][1] / det.
	long double minor[4][4] = {};
	for (unsigned c = 0, mc = 0; c < n; ++c)
	{
		// Column j and row i are dropped, not column i and row j; that swap is the transposition.
		// Skipping here also passes over ++mc, so the kept columns close up.
		if (c == j)
		{
			continue;
		}
		for (unsigned r = 0, mr = 0; r < n; ++r)
		{
			if (r != i)
			{
				minor[mc][mr++] = m[c][r];
			}
		}
		++mc;
	}
	return ((i + j) % 2 == 0 ? 1 : -1) * Cofactor(minor, n - 1) / Cofactor(m, n);
}

TEST_F(MatrixBuiltinsTest, DeterminantAndInverseOfEveryOrder)
{
	WrapperModule wrappers;
	for (const MatrixShape &shape : {kM2, kM3, kM4})
	{
		const std::string n = std::to_string(shape.rows);
		wrappers.Add("det" + n, {"float", 0}, "_Z11determinantP2m" + n, {Type(shape)});
		wrappers.Add("inv" + n, Type(shape), "_Z7inverseP2m" + n, {Type(shape)});
	}
	ParseAndWriteBuiltins(AllDefinitions() + wrappers.Text() + kGLSL);
	// Inverse and determinant stay ordinary calls, unlike the element-wise built-ins and products,
	// which are marked for inlining.
	EXPECT_FALSE(module->getFunction("_Z7inverseP2m3")->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_FALSE(module->getFunction("_Z11determinantP2m3")->hasFnAttribute(llvm::Attribute::AlwaysInline));
	ASSERT_TRUE(Compile());
	Lanes out;
	const MatrixShape shapes[] = {kM2, kM3, kM4};
	for (const MatrixShape &shape : shapes)
	{
		SCOPED_TRACE(shape.Name());
		const std::string n = std::to_string(shape.rows);
		/* Diagonal and permuted diagonal matrices of powers of two invert
		 * exactly. */
		Matrix diagonal;
		Matrix permuted;
		for (unsigned k = 0; k < shape.rows; ++k)
		{
			// The values are 2, 4, 8 and 16. Their products and reciprocals are exact in float,
			// which is what allows EXPECT_EQ on the inverse.
			diagonal.at[k][k] = float(2u << k);
			// Column k has its one entry in the next row, wrapping at the end. For order 3, column
			// 0 holds -1 in row 1, column 1 holds -2 in row 2 and column 2 holds -4 in row 0.
			permuted.at[k][(k + 1) % shape.rows] = -float(1u << k);
		}
		Entry("inv" + n)(out.bytes, Store(shape, diagonal).bytes, nullptr, nullptr);
		Matrix r = Read(shape, out);
		for (unsigned c = 0; c < shape.rows; ++c)
		{
			for (unsigned row = 0; row < shape.rows; ++row)
			{
				EXPECT_EQ(r.at[c][row], c == row ? 1.0f / float(2u << c) : 0.0f) << c << "," << row;
			}
		}
		Entry("inv" + n)(out.bytes, Store(shape, permuted).bytes, nullptr, nullptr);
		r = Read(shape, out);
		for (unsigned c = 0; c < shape.rows; ++c)
		{
			for (unsigned row = 0; row < shape.rows; ++row)
			{
				/* The inverse of a permutation times a diagonal is the
				 * transposed permutation times the reciprocals. */
				const float expected = c == (row + 1) % shape.rows ? -1.0f / float(1u << row) : 0.0f;
				// For order 3 the nonzero places are (1, 0) = -1, (2, 1) = -0.5 and (0, 2) =
				// -0.25. A missing transposition or a wrong cofactor sign puts a value elsewhere
				// or flips it.
				EXPECT_EQ(r.at[c][row], expected) << c << "," << row;
			}
		}
		Entry("det" + n)(out.bytes, Store(shape, diagonal).bytes, nullptr, nullptr);
		// The product of 2^(k+1) over the order n is 2^(n(n+1)/2): 8, 64 and 1024 for orders 2, 3
		// and 4.
		EXPECT_EQ(out.At<float>(0), float(1u << (shape.rows * (shape.rows + 1) / 2)));
		for (unsigned seed = 0; seed < 5; ++seed)
		{
			Matrix m = Filled(shape, seed * 7 + 2);
			for (unsigned k = 0; k < shape.rows; ++k)
			{
				m.at[k][k] += 4.0f; /* well conditioned */
			}
			long double exact[4][4] = {};
			for (unsigned c = 0; c < shape.rows; ++c)
			{
				for (unsigned row = 0; row < shape.rows; ++row)
				{
					exact[c][row] = m.at[c][row];
				}
			}
			Entry("inv" + n)(out.bytes, Store(shape, m).bytes, nullptr, nullptr);
			r = Read(shape, out);
			for (unsigned c = 0; c < shape.rows; ++c)
			{
				for (unsigned row = 0; row < shape.rows; ++row)
				{
					// Both sides are indexed column first, so InverseElement gets c before row.
					EXPECT_NEAR(r.at[c][row], (double)InverseElement(exact, shape.rows, c, row), 2e-6)
						<< seed << ": " << c << "," << row;
				}
			}
			Entry("det" + n)(out.bytes, Store(shape, m).bytes, nullptr, nullptr);
			// The raised diagonal can make the determinant far larger than the elements of the
			// inverse, hence the wider absolute tolerance.
			EXPECT_NEAR(out.At<float>(0), (double)Cofactor(exact, shape.rows), 1e-3) << seed;
		}
		/* Singular, with every product exact so that det is 0: no test
		 * in the body, so infinities and NaNs. */
		Matrix singular;
		for (unsigned c = 0; c < shape.rows; ++c)
		{
			for (unsigned row = 0; row < shape.rows; ++row)
			{
				// The columns are equal, (1, 2, ...), so the determinant is 0.
				singular.at[c][row] = float(row + 1);
			}
		}
		Entry("inv" + n)(out.bytes, Store(shape, singular).bytes, nullptr, nullptr);
		r = Read(shape, out);
		// Order 2 has the cofactor 2 here and gives an infinity. In the larger orders the cofactor
		// is 0 as well, and 0 with a zero determinant gives NaN. Not being finite covers both.
		EXPECT_FALSE(std::isfinite(r.at[0][0]));
	}
	/* diag(2, 4, 8). */
	Matrix diagonal;
	diagonal.at[0][0] = 2.0f;
	diagonal.at[1][1] = 4.0f;
	diagonal.at[2][2] = 8.0f;
	Entry("inv3")(out.bytes, Store(kM3, diagonal).bytes, nullptr, nullptr);
	const Matrix r = Read(kM3, out);
	EXPECT_EQ(r.at[0][0], 0.5f);
	EXPECT_EQ(r.at[1][1], 0.25f);
	EXPECT_EQ(r.at[2][2], 0.125f);
	EXPECT_EQ(r.at[1][0], 0.0f);
}

/* Double matrices take the same generators in double arithmetic. */
TEST_F(MatrixBuiltinsTest, DoubleInverseAndProductRunInDouble)
{
	// Matrix, Store and Read handle floats, so this test defines its type in text and passes the
	// four doubles column by column through Lanes::Of.
	const char *text = "%dm2 = type { [2 x <2 x double>] }\n";
	WrapperModule wrappers;
	wrappers.Add("inv", {"%dm2", 0}, "_Z7inverseP3dm2", {{"%dm2", 0}});
	wrappers.Add("mul", {"%dm2", 0}, "_Z4fmulP3dm2S_", {{"%dm2", 0}, {"%dm2", 0}});
	wrappers.Add("scalarDivide", {"%dm2", 0}, "_Z4fdivdP3dm2", {{"double", 0}, {"%dm2", 0}});
	ParseAndWriteBuiltins(std::string(text) + wrappers.Text() + kGLSL);
	ASSERT_TRUE(Compile());
	/* Columns (3, 1) and (1, 5/6 + 2^-40): elements only double holds. */
	const double m[4] = {3.0, 1.0, 1.0, 5.0 / 6.0 + std::ldexp(1.0, -40)};
	Lanes out;
	Lookup<WrapperEntry>("inv")(out.bytes, Lanes::Of({m[0], m[1], m[2], m[3]}).bytes, nullptr, nullptr);
	// Follows the rounding steps expected of the generated code: m[0] * m[3] is rounded, the other
	// product is subtracted in one fused step, and the reciprocal is then multiplied in. A
	// different order could change the last bit and fail the equalities below.
	const double invDet = 1.0 / std::fma(-m[1], m[2], m[0] * m[3]);
	EXPECT_EQ(out.At<double>(0), m[3] * invDet);
	EXPECT_EQ(out.At<double>(1), -m[1] * invDet);
	EXPECT_EQ(out.At<double>(2), -m[2] * invDet);
	EXPECT_EQ(out.At<double>(3), m[0] * invDet);
	Lanes product;
	// The inverse is still in out and serves as the second operand, so the product gets a buffer
	// of its own.
	Lookup<WrapperEntry>("mul")(product.bytes, Lanes::Of({m[0], m[1], m[2], m[3]}).bytes, out.bytes, nullptr);
	// A step done in float would leave an error around 1e-7, far outside this bound.
	EXPECT_NEAR(product.At<double>(0), 1.0, 1e-15);
	EXPECT_NEAR(product.At<double>(1), 0.0, 1e-15);
	EXPECT_NEAR(product.At<double>(3), 1.0, 1e-15);
	Lookup<WrapperEntry>("scalarDivide")(out.bytes, Lanes::Of({1.0 / 3.0}).bytes,
	                                     Lanes::Of({m[0], m[1], m[2], m[3]}).bytes, nullptr);
	for (unsigned i = 0; i < 4; ++i)
	{
		EXPECT_EQ(out.At<double>(i), (1.0 / 3.0) / m[i]) << i;
	}
}

TEST_F(MatrixBuiltinsTest, DeclarationsOfOtherTypesAreRefused)
{
	// Each text breaks one rule, in this order: dimensions changed by a layout conversion, unequal
	// shapes compared, an integer scalar, a structure not named as a matrix, a transpose that
	// keeps its shape, determinant and inverse of a matrix that is not square, a vector of the
	// wrong length, inner dimensions that disagree, and outer product vectors in the wrong order.
	const char *const refused[] = {
		"%m2x2 = type { [2 x <2 x float>] }\n%m3x3 = type { [3 x <3 x float>] }\n"
		"declare %m2x2 @_Z12layoutStd140P2m3(%m3x3)\n",
		"%m2x2 = type { [2 x <2 x float>] }\n%m3x3 = type { [3 x <3 x float>] }\n"
		"declare i1 @_Z7compareP2m2P2m3(%m2x2, %m3x3)\n",
		"%m2x2 = type { [2 x <2 x float>] }\ndeclare %m2x2 @_Z4faddP2m2i(%m2x2, i32)\n",
		"%s = type { [2 x <2 x float>] }\ndeclare %s @_Z4faddP1sS_(%s, %s)\n",
		"%m2x3 = type { [2 x <3 x float>] }\ndeclare %m2x3 @_Z9transposeP4m2x3(%m2x3)\n",
		"%m2x3 = type { [2 x <3 x float>] }\ndeclare float @_Z11determinantP4m2x3(%m2x3)\n",
		"%m2x3 = type { [2 x <3 x float>] }\ndeclare %m2x3 @_Z7inverseP4m2x3(%m2x3)\n",
		"%m2x3 = type { [2 x <3 x float>] }\ndeclare <3 x float> @_Z4fmulP4m2x3Dv3_f(%m2x3, <3 x float>)\n",
		"%m2x3 = type { [2 x <3 x float>] }\ndeclare %m2x3 @_Z4fmulP4m2x3S_(%m2x3, %m2x3)\n",
		"%m2x3 = type { [2 x <3 x float>] }\ndeclare %m2x3 @_Z12outerProductDv2_fDv3_f(<2 x float>, <3 x float>)\n",
	};
	for (const char *text : refused)
	{
		SCOPED_TRACE(text);
		// Run again for each text, since the cases define the same type names and should not meet
		// each other's modules.
		SetUp();
		std::string source(text);
		const size_t at = source.find("declare ");
		// 8 is the length of "declare " and the ninth character taken off is the final newline.
		// Each text must therefore end in one declaration and one newline: "declare i1 @f()\n"
		// leaves "i1 @f()".
		const std::string declaration = source.substr(at + 8, source.size() - at - 9);
		source = source.substr(0, at);
		Parse((source + CallingModule({declaration.c_str()}, kGLSL)).c_str());
		ASSERT_TRUE(module);
		TargetAnalysisManagers analyses;
		// The pass is run directly because a failure is the expected outcome here, and the
		// failures it records are then collected from the module.
		BuiltinsWriterPass(BuiltinsWriterOptions()).run(*module, analyses.modules);
		EXPECT_TRUE(FlushCompileFailures(*module));
		for (llvm::Function &function : *module)
		{
			if (function.getName() != "user")
			{
				// A refused built-in must be left without a body, not half written. "user" is the
				// calling function and has one from the start.
				EXPECT_TRUE(function.isDeclaration()) << function.getName().str();
			}
		}
	}
}

} // namespace
