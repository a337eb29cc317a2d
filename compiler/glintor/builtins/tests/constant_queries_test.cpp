/*
 * The constant-double query over a table of constants.
 */
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>

#include "builtins/constant_queries.h"
#include "target/tests/ir_test_support.h"

namespace
{

using ConstantQueriesTest = IRTest;

TEST_F(ConstantQueriesTest, ConstantDoubleOfScalarsAndVectors)
{
	const struct
	{
		const char *constant;
		bool found;
		// Compared only for rows that are found; the float 0.1 row expects the widened float, not
		// the double 0.1.
		double value;
	} rows[] = {
		{"float 1.5", true, 1.5},
		{"double 0x3FB999999999999A", true, 0.1},
		{"half 0xH3C00", true, 1.0},
		{"float 0x3FB99999A0000000", true, static_cast<double>(0.1f)},
		{"<2 x float> <float 1.0, float 1.0>", true, 1.0},
		{"<2 x float> <float 1.0, float 2.0>", false, 0},
		{"<2 x float> <float 1.0, float undef>", false, 0},
		{"<2 x float> undef", false, 0},
		{"<4 x double> zeroinitializer", true, 0.0},
		{"i32 7", false, 0},
		{"<2 x i32> <i32 1, i32 undef>", false, 0},
	};
	for (const auto &row : rows)
	{
		Parse((std::string("@g = global ") + row.constant + "\n").c_str());
		ASSERT_TRUE(module) << row.constant;
		// No row expects -1, so a query that reports success without writing the value fails.
		double value = -1;
		const llvm::Constant *initializer = module->getGlobalVariable("g")->getInitializer();
		EXPECT_EQ(GetConstantDouble(initializer, &value), row.found) << row.constant;
		if (row.found)
		{
			EXPECT_EQ(value, row.value) << row.constant;
		}
	}
}

} // namespace
