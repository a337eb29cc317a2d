/*
 * Host entries for built-ins of any shape: each wrapper loads its operands
 * from memory, calls the built-in and stores the result, so a test calls
 * every form, vectors and booleans included, through one C signature and
 * compares bytes. Boolean results are stored as i32 lanes (0 or 1).
 */
#ifndef GLINTOR_BUILTINS_TESTS_WRAPPER_MODULE_H
#define GLINTOR_BUILTINS_TESTS_WRAPPER_MODULE_H

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

/* An IR type: a scalar (lanes 0) or a vector of an element type. */
struct IrType
{
	const char *element;
	unsigned lanes;

	std::string Text() const { return lanes == 0 ? element : "<" + std::to_string(lanes) + " x " + element + ">"; }
	bool IsBoolean() const { return std::string(element) == "i1"; }
	/* The type written to memory. */
	std::string Stored() const { return IsBoolean() ? IrType{"i32", lanes}.Text() : Text(); }
};

/* The signature every wrapper has. */
using WrapperEntry = void(void *out, const void *a, const void *b, const void *c);

class WrapperModule
{
  public:
	/* A wrapper @name calling @callee (declared once) with operands of
	 * these types read from a, b and c in turn. */
	void Add(const std::string &name, IrType result, const std::string &callee, std::vector<IrType> operands)
	{
		std::string parameters;
		std::string body;
		std::string arguments;
		for (size_t i = 0; i < operands.size(); ++i)
		{
			const std::string type = operands[i].Text();
			const std::string n = std::to_string(i);
			parameters += (i == 0 ? "" : ", ") + type;
			body += "  %p" + n + " = bitcast i8* %in" + n + " to " + type + "*\n";
			body += "  %a" + n + " = load " + type + ", " + type + "* %p" + n + ", align 1\n";
			arguments += (i == 0 ? "" : ", ") + type + " %a" + n;
		}
		const std::string resultText = result.Text();
		const std::string quoted = "@\"" + callee + "\"";
		if (declared.insert(callee).second)
		{
			text += "declare " + resultText + " " + quoted + "(" + parameters + ")\n";
		}
		text += "define void @" + name + "(i8* %out, i8* %in0, i8* %in1, i8* %in2) {\n" + body;
		text += "  %r = call " + resultText + " " + quoted + "(" + arguments + ")\n";
		std::string stored = "%r";
		if (result.IsBoolean())
		{
			text += "  %z = zext " + resultText + " %r to " + result.Stored() + "\n";
			stored = "%z";
		}
		text += "  %o = bitcast i8* %out to " + result.Stored() + "*\n";
		text += "  store " + result.Stored() + " " + stored + ", " + result.Stored() + "* %o, align 1\n";
		text += "  ret void\n}\n";
	}
	const std::string &Text() const { return text; }

  private:
	std::string text;
	std::set<std::string> declared;
};

/* Operand and result storage of one call, wide enough for 16 lanes of 64
 * bits. */
struct Lanes
{
	alignas(16) uint8_t bytes[128] = {};

	template <typename T>
	static Lanes Of(std::initializer_list<T> values)
	{
		Lanes lanes;
		size_t at = 0;
		for (T value : values)
		{
			std::memcpy(lanes.bytes + at, &value, sizeof(T));
			at += sizeof(T);
		}
		return lanes;
	}
	template <typename T>
	T At(size_t lane) const
	{
		T value;
		std::memcpy(&value, bytes + lane * sizeof(T), sizeof(T));
		return value;
	}
};

#endif /* GLINTOR_BUILTINS_TESTS_WRAPPER_MODULE_H */
