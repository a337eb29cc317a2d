/*
 * Ray tracing and ray queries: the ray functions of the SPIR-V path become
 * the Uniflex ray instructions. Their data lives in ray-data storage,
 * addressed by a constant word offset and an index; the fields of a ray
 * query are predefined operands named by the text after "ZUL::RayLoad" or
 * "ZUL::RayStore".
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "target/writer/graphics_calls.h"
#include "target/writer/predefined_registers.h"

namespace
{

/* Register type of the ray-query fields. */
constexpr uint32_t REGTYPE_RAY_QUERY_FIELD = 30;
/* Characters of "ZUL::RayLoad" and "ZUL::RayStore" before a field name. */
constexpr size_t RAY_LOAD_NAME_LENGTH = 12;
constexpr size_t RAY_STORE_NAME_LENGTH = 13;

// A row pairs the start of a field name with the finished descriptor of its register. Lookups hand
// out a pointer to the row's descriptor, so the rows have to outlive the instructions' use of
// them, which static storage gives.
struct RayQueryField
{
	// Compared as a prefix only: "Tmin" also takes a longer name that begins with these letters.
	const char *prefix;
	UniflexRegisterDesc desc;
};

// Sets the four members in which the rows differ or that select the ray-query class; the other
// descriptor members keep the defaults of the type.
constexpr UniflexRegisterDesc Field(uint32_t number, uint32_t format, uint32_t components)
{
	UniflexRegisterDesc desc;
	desc.regType = REGTYPE_RAY_QUERY_FIELD;
	desc.regNumber = number;
	desc.format = format;
	desc.componentCount = components;
	return desc;
}

/* In test order: a name that is a prefix of another ("CandidateT" of
 * "CandidateType") comes after it. The last row takes every other name. */
const RayQueryField RAY_QUERY_FIELDS[] = {
	{"AccelerationStructure", Field(3, UF_REGFORMAT_U32, 1)},
	{"CandidateGeometryIndex", Field(14, UF_REGFORMAT_U32, 1)},
	{"CandidateInstanceIndex", Field(13, UF_REGFORMAT_U32, 1)},
	{"CandidateIsOpaque", Field(16, UF_REGFORMAT_U32, 1)},
	{"CandidatePrimitiveIndex", Field(15, UF_REGFORMAT_U32, 1)},
	{"CandidateType", Field(12, UF_REGFORMAT_U32, 1)},
	{"CandidateT", Field(11, UF_REGFORMAT_F32, 1)},
	{"CommittedGeometryIndex", Field(21, UF_REGFORMAT_U32, 1)},
	{"CommittedInstanceIndex", Field(20, UF_REGFORMAT_U32, 1)},
	{"CommittedIsOpaque", Field(25, UF_REGFORMAT_U32, 1)},
	{"CommittedPrimitiveIndex", Field(22, UF_REGFORMAT_U32, 1)},
	{"CommittedType", Field(17, UF_REGFORMAT_U32, 1)},
	{"CommittedT", Field(18, UF_REGFORMAT_F32, 1)},
	{"CullMask", Field(4, UF_REGFORMAT_U32, 1)},
	{"Flags10bits", Field(30, UF_REGFORMAT_U32, 1)},
	{"HitT", Field(29, UF_REGFORMAT_F32, 1)},
	{"LaunchId", Field(31, UF_REGFORMAT_U32, 3)},
	{"LaunchSize", Field(32, UF_REGFORMAT_U32, 3)},
	{"NonCommittedT", Field(26, UF_REGFORMAT_F32, 1)},
	{"RId", Field(0, UF_REGFORMAT_U32, 1)},
	{"Status", Field(33, UF_REGFORMAT_U32, 1)},
	{"Tmax", Field(10, UF_REGFORMAT_F32, 1)},
	{"Tmin", Field(9, UF_REGFORMAT_F32, 1)},
	{"TriangleHitKind", Field(28, UF_REGFORMAT_F32, 1)},
	{"UVBarycentric", Field(27, UF_REGFORMAT_F32, 2)},
	{"WorldDirection", Field(2, UF_REGFORMAT_F32, 3)},
	{"", Field(1, UF_REGFORMAT_F32, 3)},
};

// The first row whose prefix begins the name wins. "CandidateType" therefore gives number 12 and
// does not reach the "CandidateT" row with number 11. The empty prefix of the last row matches any
// text, even an empty name, so the result is never null and an unlisted field gives number 1.
const UniflexRegisterDesc *GetRayQueryFieldRegister(llvm::StringRef name)
{
	for (const RayQueryField &field : RAY_QUERY_FIELDS)
	{
		if (name.startswith(field.prefix))
		{
			return &field.desc;
		}
	}
	return &RAY_QUERY_FIELDS[sizeof(RAY_QUERY_FIELDS) / sizeof(RAY_QUERY_FIELDS[0]) - 1].desc;
}

// Combines the first two call arguments, the word offset and the index, into the operand that
// selects the ray data. With fewer arguments the emit flag is cleared, yet a predefined register
// is still returned, so the caller can finish building its instruction without a null check.
const UniflexRegisterDesc *RayDataOperand(GlintorWriter &writer, llvm::CallInst &call)
{
	if (call.arg_size() < 2)
	{
		writer.ClearEmitFlag();
		return GetPredefinedRegister(PREDEFINED_RAY_DATA);
	}
	return writer.MakeIndexedOffsetOperand(call.getArgOperand(0), call.getArgOperand(1));
}

/* The payload operand: the first word of a temporary holding the value. */
const UniflexRegisterDesc *PayloadOperand(GlintorWriter &writer, llvm::CallInst &call, unsigned index, uint32_t &words)
{
	const UniflexRegisterDesc *payload = ArgumentRegister(writer, call, index);
	// The size travels to the caller because it becomes an immediate source of the same
	// instruction. A payload argument that is absent counts as one word.
	words = index < call.arg_size() ? writer.SpaceInfo().GetTypeSizeInDwords(call.getArgOperand(index)->getType()) : 1;
	// A payload that is not in a temporary is copied into a new one first. The move is appended
	// here, so it precedes the instruction the caller adds afterwards.
	if (payload->regType != UFREG_TYPE_TEMP)
	{
		// At least one component is requested, so a type of zero words still gets a register to
		// name.
		const UniflexRegisterDesc *moved = writer.NewTempRegister(payload->format, std::max(words, 1u), nullptr);
		writer.AddMov(payload)->dest = moved;
		payload = moved;
	}
	return writer.ReshapeRegister(payload, 1, 0);
}

// Moves a value between registers and ray user data one word per instruction. Arguments 0 and 1
// select the ray data, argument 2 is the first word, and a write takes its value from argument 3;
// a read puts its words into the register of the call itself.
void TranslateUserData(GlintorWriter &writer, llvm::CallInst &call, bool write)
{
	const UniflexRegisterDesc *offset = RayDataOperand(writer, call);
	// The type decides how many words are moved: the stored argument for a write, the call's
	// result for a read. A write without argument 3 leaves it null and ends in the failure branch
	// below.
	llvm::Type *type = write ? (call.arg_size() > 3 ? call.getArgOperand(3)->getType() : nullptr) : call.getType();
	if (type == nullptr || call.arg_size() < 3)
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t words = writer.SpaceInfo().GetTypeSizeInDwords(type);
	const UniflexRegisterDesc *data = write ? ArgumentRegister(writer, call, 3) : writer.GetValueRegister(&call);
	// Both directions share the offset and the word operand. A write passes component i of the
	// value as third source, while a read makes that component the destination.
	auto access = [&](const UniflexRegisterDesc *word, uint32_t i)
	{
		if (write)
		{
			writer.AppendInstruction(UFOP_RAY_WRITE_USERDATA, {offset, word, writer.GetScalarComponent(data, i)});
		}
		else
		{
			writer.AppendInstruction(UFOP_RAY_READ_USERDATA, {offset, word})->dest = writer.GetScalarComponent(data, i);
		}
	};
	// With a constant first word each access gets its own immediate: first word 5 and a three-word
	// value give 5, 6 and 7, and no addition is emitted.
	if (llvm::isa<llvm::ConstantInt>(call.getArgOperand(2)))
	{
		uint32_t first = ConstantArgumentOrAllOnes(call, 2);
		for (uint32_t i = 0; i < words; ++i)
		{
			access(writer.GetImmediateRegister(first + i, UF_REGFORMAT_U32), i);
		}
		return;
	}
	// The index is known only at run time, so it is copied to a temporary that the loop may
	// advance; adding to the argument's own register would change it for its other uses.
	const UniflexRegisterDesc *counter = writer.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	writer.AddMov(ArgumentRegister(writer, call, 2))->dest = counter;
	for (uint32_t i = 0; i < words; ++i)
	{
		access(counter, i);
		// The step comes after the access, so word i is reached with the original index plus i.
		writer.AddAdd(counter, writer.GetImmediateRegister(1, UF_REGFORMAT_U32))->dest = counter;
	}
}

// Yields the address of an acceleration structure from a constant buffer number (argument 0), a
// word offset in that buffer (argument 1) and an index (argument 2). The sign of the buffer number
// picks between an extra memory read and a plain constant-buffer move.
void TranslateAccelerationStructureAddress(GlintorWriter &writer, llvm::CallInst &call)
{
	int64_t buffer = 0;
	// The buffer number has to be a compile-time constant, because it becomes part of the
	// operand's tag rather than a value in a register.
	if (!GetSignedConstantArgument(writer, call, 0, buffer) || call.arg_size() < 3)
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t wordOffset = ConstantArgumentOrAllOnes(call, 1);
	/* A negative buffer number is a table below the storage descriptors;
	 * either must be one of the constant buffers the back end reads. */
	int64_t number = buffer + STORAGE_DESCRIPTOR_TAG_BASE;
	// The check is done on the signed 64-bit sum, before the cast to 32 bits, where a number below
	// zero would turn into a large tag.
	if (number < 0 || number >= (int64_t)UF_CONSTBUFFERID_COUNT)
	{
		writer.ClearEmitFlag();
		return;
	}
	uint32_t tag = (uint32_t)number;
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	if (buffer < 0)
	{
		/* A table of addresses: the entry's address is read from memory. */
		const UniflexRegisterDesc *table =
			ConstantBufferOperand(writer, tag, wordOffset, 2, ADDRESS_CLASS_BYTE, nullptr);
		const UniflexRegisterDesc *address = writer.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
		// The index is scaled by 4 and combined with the two-word table address, so index 3
		// selects the entry 12 bytes on. The sum goes into a separate two-word temporary because
		// the load needs it as its address.
		writer.SetDestinationsFromRegister(writer.EmitAddMulAdd(table, ArgumentRegister(writer, call, 2),
		                                                        writer.GetImmediateRegister(4, UF_REGFORMAT_U32)),
		                                   address);
		writer.AppendMemoryLoad(address, 0, 1, QLU_AS_GLOBAL)->dest = result;
		return;
	}
	// Here the address is held in the constant buffer itself, so a move with an optional index is
	// enough and no memory is read.
	const UniflexRegisterDesc *index = IndexArgumentUnlessZero(writer, call, 2);
	writer.AddMov(ConstantBufferOperand(writer, tag, wordOffset, 1, ADDRESS_CLASS_DWORD_INDEX, index))->dest = result;
}

} // namespace

// Picks the translation by the start of the function name and returns false when no name fits,
// with nothing emitted. True means only that the name was recognised: a helper may have cleared
// the emit flag. Since the tests are prefix tests, a longer name must be tested before a shorter
// one that begins it.
bool TranslateRayCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	auto reg = [&](unsigned n) { return ArgumentRegister(writer, call, n); };
	UniflexInstructionList &list = writer.CurrentList();
	if (base.startswith("ZUL::GetHitAttrBase"))
	{
		writer.SetDestinationsFromRegister(
			writer.AppendInstruction(UFOP_RAY_GET_HITATTRIBUTE_BASE, {GetPredefinedRegister(PREDEFINED_RAY_DATA)}),
			writer.GetValueRegister(&call));
	}
	else if (base.startswith("ZUL::ReadUserData"))
	{
		TranslateUserData(writer, call, false);
	}
	else if (base.startswith("ZUL::WriteUserData"))
	{
		TranslateUserData(writer, call, true);
	}
	else if (base.startswith("ZUL::LoadAABBHitKind"))
	{
		writer.AppendInstruction(UFOP_RAY_GET_HITKIND, {GetPredefinedRegister(PREDEFINED_RAY_DATA)})->dest =
			writer.GetValueRegister(&call);
	}
	else if (base.startswith("ZUL::LoadAccelerationStructureBaseAddress"))
	{
		TranslateAccelerationStructureAddress(writer, call);
	}
	else if (base.startswith("ZUL::RayLoad"))
	{
		const UniflexRegisterDesc *field = GetRayQueryFieldRegister(base.substr(RAY_LOAD_NAME_LENGTH));
		writer.AppendInstruction(UFOP_RAY_READ, {RayDataOperand(writer, call), field})->dest =
			writer.GetValueRegister(&call);
	}
	else if (base.startswith("ZUL::RayStore"))
	{
		const UniflexRegisterDesc *field = GetRayQueryFieldRegister(base.substr(RAY_STORE_NAME_LENGTH));
		// The stored value, argument 2, comes first, ahead of the ray data and the field; a load
		// has only the last two and writes to the call's register.
		writer.AppendInstruction(UFOP_RAY_WRITE, {reg(2), RayDataOperand(writer, call), field});
	}
	else if (base.startswith("ZUL::TraceRay"))
	{
		uint32_t words = 0;
		const UniflexRegisterDesc *offset = RayDataOperand(writer, call);
		// Called before the source array is built, since it fills in the word count used there and
		// may append a move that has to come before the trace.
		const UniflexRegisterDesc *payload = PayloadOperand(writer, call, 12, words);
		// Thirteen sources: the ray-data operand made from arguments 0 and 1, arguments 2 to 11
		// unchanged, the payload size in words, and the payload from argument 12. The count passed
		// below must follow any change to this array.
		const UniflexRegisterDesc *sources[] = {
			offset, reg(2), reg(3), reg(4),  reg(5),  reg(6),
			reg(7), reg(8), reg(9), reg(10), reg(11), writer.GetImmediateRegister(words, UF_REGFORMAT_U32),
			payload};
		list.Add(UFOP_TRACE_RAY, sources, 13, false, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
	}
	else if (base.startswith("ZUL::CallShader"))
	{
		uint32_t words = 0;
		const UniflexRegisterDesc *offset = RayDataOperand(writer, call);
		const UniflexRegisterDesc *payload = PayloadOperand(writer, call, 3, words);
		// Same closing pair as for a trace, size and then payload, but with a single argument
		// between them and the ray data.
		const UniflexRegisterDesc *sources[] = {offset, reg(2), writer.GetImmediateRegister(words, UF_REGFORMAT_U32),
		                                        payload};
		list.Add(UFOP_CALL_SHADER, sources, 4, false, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
	}
	else if (base.startswith("ZUL::EndTraverseShaderTriangleCommittedHit"))
	{
		list.AddWithoutOperands(UFOP_END_TRAVERSE_SHADER_TRIANGLE_COMMITED_HIT);
	}
	else if (base.startswith("ZUL::EndTraverseShaderCommittedHit"))
	{
		writer.AppendInstruction(UFOP_END_TRAVERSE_SHADER_COMMITED_HIT, {reg(0), reg(1)});
	}
	else if (base.startswith("ZUL::TerminateRayTriangle"))
	{
		list.AddWithoutOperands(UFOP_TERMINATE_RAYTRIANGLE);
	}
	else if (base.startswith("ZUL::EndTraverseShader"))
	{
		// Reached only after the two longer names that begin with "EndTraverseShader" have been
		// ruled out; tested earlier, this branch would take their calls and drop the hit operands.
		list.AddWithoutOperands(UFOP_END_TRAVERSE_SHADER);
	}
	else if (base.startswith("ZUL::TerminateRay"))
	{
		// The triangle form has its own branch above and takes no operands, so only the general
		// form passes its two arguments on.
		writer.AppendInstruction(UFOP_TERMINATE_RAY, {reg(0), reg(1)});
	}
	else if (base.startswith("ZUL::IgnoreIntersection"))
	{
		list.AddWithoutOperands(UFOP_RAY_IGNORE_INTERSECTION);
	}
	else if (base.startswith("ZUL::RayQueryProceed"))
	{
		writer.AppendInstruction(UFOP_RAY_QUERY_PROCEED, {RayDataOperand(writer, call)})->dest =
			writer.GetValueRegister(&call);
	}
	else
	{
		return false;
	}
	return true;
}
