#include <gtest/gtest.h>

#include <string>

#include "front_end_fixture.h"

namespace
{

struct Case
{
	const char *pszSource;
	// The whole expected text, one line per message in the order reported; empty when the source
	// must be accepted.
	const char *pszMessages;
};

/* Each source is a shader of the stage; no messages but the listed ones and
 * no internal error. */
void RunSources(uint32_t eLanguage, std::initializer_list<Case> asCases, uint32_t eStage = GLSL_SHADER_VERTEX)
{
	for (const Case &sCase : asCases)
	{
		// Each case gets its own run, so messages and declarations cannot leak from one source
		// into the next.
		FrontEndRun sRun({sCase.pszSource}, eLanguage);
		// A failed assertion returns from this helper only: the remaining cases of the list are
		// skipped, but the calling test carries on with its next statement.
		ASSERT_TRUE(sRun.bPreprocessed) << sCase.pszSource << "\n" << sRun.Messages();
		sRun.Parse(eStage);
		// The comparison is exact, so an extra, missing or reordered message fails the case as
		// surely as a wrong one.
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszSource;
		// Internal errors are counted separately, so a source whose messages match can still fail
		// here.
		EXPECT_EQ(sRun.sState.sList.ui32InternalErrorCount, 0u) << sCase.pszSource;
	}
}

} // namespace

TEST(WholeSourceExpressions, SelectionsIndexingAndConditionals)
{
	// The constant case needs folding through a swizzle and a conversion: c.z is 3.0, int makes it
	// 3, and a[2] is then the last valid element. In the accepted conditional the int 1 is
	// converted to match the float f, whereas a float condition is not converted to bool and is
	// refused.
	RunSources(
		GLSL_LANGUAGE_DESKTOP,
		{
			{"#version 330\nvec4 v; void main() { vec2 a = v.zy + v.rg; float b = v[3]; }", ""},
			{"#version 330\nvec4 v; void main() { vec2 a = v.xyzwx; }",
	         "ERROR: 0:2: 'xyzwx' : illegal vector field selection\n"},
			{"#version 330\nvec4 v; void main() { vec2 a = v.xg; }",
	         "ERROR: 0:2: 'xg' : vector field components do not come from the same set\n"},
			{"#version 330\nstruct S { float f; }; S s; void main() { float a = s.g; }",
	         "ERROR: 0:2: 'g' : no such field in structure\n"},
			{"#version 330\nfloat a[3]; void main() { float b = a[3]; }",
	         "ERROR: 0:2: Array index '3' out of bounds. Array size is 3\n"},
			{"#version 330\nconst vec4 c = vec4(1.0, 2.0, 3.0, 4.0); float a[int(c.z)]; void main() { a[2] = c.w; }",
	         ""},
			{"#version 330\nbool b; float f; void main() { float g = b ? f : 1; }", ""},
			{"#version 330\nfloat f; void main() { float g = f ? f : f; }",
	         "ERROR: 0:2: '' : boolean expression expected.\n"},
		});
}

TEST(WholeSourceExpressions, CallsAndOverloadChoice)
{
	// The variable receiving a result shows which overload was chosen: uint u could not take the
	// float version's result, and vec2 r could not take a vec3. For g(1, 1) the second overload
	// matches one argument exactly and the first none. In the constructor case vec2(1.0) and 2.0
	// already fill the three components, so 3.0 is one argument too many. An unsized array takes
	// its size from its initializer, 3 here, so index 2 passes and 3 does not.
	RunSources(GLSL_LANGUAGE_DESKTOP,
	           {
				   /* Neither matches exactly; within int and uint scores above int to float. */
				   {"#version 400\nfloat f(float x); uint f(uint x); void main() { uint u = f(1); }", ""},
				   /* More exact matches win over a better conversion score. */
				   {"#version 330\nvec3 g(uint x, float y); vec2 g(float x, int y);\n"
	                "void main() { vec2 r = g(1, 1); }",
	                ""},
				   {"#version 330\nvoid h(float x); void main() { h(true); }",
	                "ERROR: 0:2: 'h' : no matching overloaded function found\n"},
				   {"#version 330\nfloat a[5]; void main() { int n = a.length(); }", ""},
				   {"#version 330\nuniform sampler2D s; void main() { vec4 c = texture(sampler2D(s), vec2(0.0)); }",
	                "ERROR: 0:2: sampler cannot be used as constructor\n"},
				   {"#version 330\nvoid main() { vec3 v = vec3(vec2(1.0), 2.0, 3.0); }",
	                "ERROR: 0:2: 'constructor' : too many arguments\n"},
				   {"#version 330\nvoid main() { float a[] = float[](1.0, 2.0, 3.0); vec4 v = vec4(a[2]); }", ""},
				   {"#version 330\nvoid main() { float a[] = float[](1.0, 2.0, 3.0); vec4 v = vec4(a[3]); }",
	                "ERROR: 0:2: Array index '3' out of bounds. Array size is 3\n"},
			   });
	/* Without implicit conversions only the exact signature is found. */
	RunSources(GLSL_LANGUAGE_ES, {
									 {"#version 100\nfloat f(float x); void main() { float y = f(1); }",
	                                  "ERROR: 0:2: 'f' : no matching overloaded function found\n"},
								 });
}

TEST(WholeSourceStatements, StatementMessages)
{
	// A bare return in a float function gives two messages, because it is refused itself and also
	// does not count as returning a value when the end of the function is checked. The loop case
	// shows that a variable declared in a for header ends with the loop, so the later use of i is
	// undeclared.
	RunSources(
		GLSL_LANGUAGE_DESKTOP,
		{
			{"#version 330\nvoid main() { discard; }", "ERROR: 0:2: 'discard' : only supported in fragment programs\n"},
			{"#version 330\nfloat f() { }", "ERROR: 0:2: 'f' : function does not return a value\n"},
			{"#version 330\nfloat f() { return; }", "ERROR: 0:2: 'return' : non-void function must return a value\n"
	                                                "ERROR: 0:2: 'f' : function does not return a value\n"},
			{"#version 330\nvoid main() { if (1) { } }", "ERROR: 0:2: '' : boolean expression expected.\n"},
			{"#version 330\nint k; void main() { switch (k) { case 1: break; case 2: break; case 1: break; } }",
	         "ERROR: 0:2: 'switch statement' : duplicated case labels 1\n"},
			{"#version 330\nint k; void main() { switch (k) { case 1: break; case 3: } }",
	         "ERROR: 0:2: 'switch statement' : There is no statement between a label and the end of the switch "
	         "statement\n"},
			{"#version 330\nint k; void main() { switch (k) { case 1: if (k == 1) { case 2: k = 3; } } }",
	         "ERROR: 0:2: 'case' : cannot be nested inside other control flow nested within their corresponding "
	         "switch\n"},
			{"#version 330\nvoid main() { break; }",
	         "ERROR: 0:2: 'break' : statement only allowed in loops or switch statements\n"},
			{"#version 330\nvoid main() { continue; }", "ERROR: 0:2: 'continue' : statement only allowed in loops\n"},
			{"#version 330\nvoid main() { for (int i = 0; i < 2; i++) { } int j = i; }",
	         "ERROR: 0:2: 'i' : undeclared identifier\n"},
		});
	// The source refused above as a vertex shader must pass unchanged as a fragment shader, which
	// shows that the discard error depends on the stage alone.
	RunSources(GLSL_LANGUAGE_DESKTOP, {{"#version 330\nvoid main() { discard; }", ""}}, GLSL_SHADER_FRAGMENT);
}

/* gl_FragCoord is read as declared by a shader that never redeclares it,
 * and as redeclared by one that does. */
TEST(WholeSourceExpressions, FragCoordWithAndWithoutRedeclaration)
{
	// Both sources need the fragment stage, where gl_FragCoord exists. The second enables the
	// extension before the layout redeclaration that relies on it.
	RunSources(GLSL_LANGUAGE_DESKTOP,
	           {
				   {"#version 410\nout vec4 c; void main() { c = gl_FragCoord * gl_FragCoord.w; }", ""},
				   {"#version 150\n#extension GL_ARB_fragment_coord_conventions : require\n"
	                "layout(origin_upper_left) in vec4 gl_FragCoord;\n"
	                "out vec4 c; void main() { c = gl_FragCoord; }",
	                ""},
			   },
	           GLSL_SHADER_FRAGMENT);
}

/* A local's known constant is not used inside a loop and is forgotten by a
 * write in the loop, so an index after the loop is not folded to the value
 * before it: only the first index is checked against the array. */
TEST(WholeSourceStatements, KnownConstantsAndLoops)
{
	RunSources(GLSL_LANGUAGE_DESKTOP,
	           {
				   {"#version 330\nfloat a[2];\nvoid main() { int i = 2; float b = a[i]; }",
	                "ERROR: 0:3: Array index '2' out of bounds. Array size is 2\n"},
				   {"#version 330\nfloat a[2];\nvoid main() { int i = 2; for (int k = 0; k < 2; k++) { i = k; } "
	                "float b = a[i]; }",
	                ""},
				   {"#version 330\nfloat a[2];\nvoid main() { int i = 2; i += 0; float b = a[i]; }", ""},
			   });
}
