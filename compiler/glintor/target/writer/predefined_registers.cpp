/*
 * The predefined operands as constant tables: the compiler lays them out,
 * so no start-up step fills them and no thread can see them half made.
 */
#include "target/writer/predefined_registers.h"

namespace
{

// Builds a descriptor at compile time. Members not assigned here, such as indexRegister, must have
// default initialisers in UniflexRegisterDesc, because a constexpr table cannot hold indeterminate
// values.
constexpr UniflexRegisterDesc Predefined(uint32_t type, uint32_t number, uint32_t format, uint32_t components,
                                         uint16_t swizzle, uint8_t arrayTag, uint32_t stride)
{
	UniflexRegisterDesc desc;
	desc.regType = type;
	desc.regNumber = number;
	desc.format = format;
	desc.componentCount = components;
	desc.swizzle = swizzle;
	desc.arrayTag = arrayTag;
	desc.indexStride = stride;
	return desc;
}

// The rows come from the same .def file as the PredefinedRegister enumerators, so an enumerator's
// value is its row. Adding or moving an entry there changes both together.
constexpr UniflexRegisterDesc PREDEFINED[PREDEFINED_REGISTER_COUNT] = {
#define PREDEFINED_REGISTER(name, type, number, format, components, swizzle, arrayTag, stride) \
	Predefined(type, number, format, components, swizzle, arrayTag, stride),
#include "target/writer/predefined_registers.def"
#undef PREDEFINED_REGISTER
};

// These offsets are added to a dimension code of 0 to 3, so the sums never collide: code 1,
// arrayed and multisampled, gives 1 + 4 + 8 = 13.
constexpr uint32_t DIMENSIONALITY_ARRAYED = 4;
constexpr uint32_t DIMENSIONALITY_MULTISAMPLE = 8;

constexpr UniflexRegisterDesc Dimensionality(uint32_t number)
{
	return Predefined(UFREG_TYPE_IMAGE_DIMENSIONALITY, number, UF_REGFORMAT_U32, 1, SWIZZLE_XXXX, 0, 1);
}

/* Numbers 0 to 15 in order, and the buffer's 17. */
constexpr UniflexRegisterDesc DIMENSIONALITY[] = {
	Dimensionality(0),
	Dimensionality(1),
	Dimensionality(2),
	Dimensionality(3),
	Dimensionality(4),
	Dimensionality(5),
	Dimensionality(6),
	Dimensionality(7),
	Dimensionality(8),
	Dimensionality(9),
	Dimensionality(10),
	Dimensionality(11),
	Dimensionality(12),
	Dimensionality(13),
	Dimensionality(14),
	Dimensionality(15),
	Dimensionality(IMAGE_DIMENSIONALITY_2D_BUFFER),
};
// Row and register number agree for 0 to 15 but part here, as row 16 holds number 17. The
// assertion below checks only how many rows there are, so their order must be kept by hand.
constexpr uint32_t DIMENSIONALITY_BUFFER_ROW = 16;
static_assert(sizeof(DIMENSIONALITY) / sizeof(DIMENSIONALITY[0]) == DIMENSIONALITY_BUFFER_ROW + 1,
              "one row per number");

/* Register type of the gather component selectors. */
constexpr uint32_t REGTYPE_COMPONENT_SELECTOR = 28;

// The row index is the component number, which GetComponentSelectorRegister relies on when it
// indexes the table.
constexpr UniflexRegisterDesc COMPONENT_SELECTORS[] = {
	Predefined(REGTYPE_COMPONENT_SELECTOR, 0, UF_REGFORMAT_F32, 1, SWIZZLE_XYZW, 0, 1),
	Predefined(REGTYPE_COMPONENT_SELECTOR, 1, UF_REGFORMAT_F32, 1, SWIZZLE_XYZW, 0, 1),
	Predefined(REGTYPE_COMPONENT_SELECTOR, 2, UF_REGFORMAT_F32, 1, SWIZZLE_XYZW, 0, 1),
	Predefined(REGTYPE_COMPONENT_SELECTOR, 3, UF_REGFORMAT_F32, 1, SWIZZLE_XYZW, 0, 1),
};

constexpr UniflexRegisterDesc CONTROL_POINT_INDEX =
	Predefined(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32, 1, SWIZZLE_XXXX, 0, 1);

// The descriptor keeps the pointer it is given, so the index must have static storage for the
// result to be a compile-time constant. Null leaves the operand without an index register.
constexpr UniflexRegisterDesc ControlPointData(const UniflexRegisterDesc *index)
{
	UniflexRegisterDesc desc = Predefined(UFREG_TYPE_CONTROLPOINTDATA, 0, UF_REGFORMAT_F32, 1, SWIZZLE_XXXX, 0, 1);
	desc.indexRegister = index;
	return desc;
}

// Has to follow CONTROL_POINT_INDEX, whose address it holds. The store operand below differs only
// in having no index.
constexpr UniflexRegisterDesc CONTROL_POINT_DATA = ControlPointData(&CONTROL_POINT_INDEX);
constexpr UniflexRegisterDesc CONTROL_POINT_STORE = ControlPointData(nullptr);

} // namespace

const UniflexRegisterDesc *GetControlPointIndexRegister()
{
	return &CONTROL_POINT_INDEX;
}

const UniflexRegisterDesc *GetControlPointDataRegister()
{
	return &CONTROL_POINT_DATA;
}

const UniflexRegisterDesc *GetControlPointStoreRegister()
{
	return &CONTROL_POINT_STORE;
}

// The bound check also turns PREDEFINED_REGISTER_COUNT itself into null, as it is one past the
// last row.
const UniflexRegisterDesc *GetPredefinedRegister(PredefinedRegister which)
{
	return which < PREDEFINED_REGISTER_COUNT ? &PREDEFINED[which] : nullptr;
}

// The largest sum is 3 + 4 + 8 = 15, so no combination of arguments reaches the buffer's row 16;
// that one has its own function.
const UniflexRegisterDesc *GetImageDimensionalityRegister(uint32_t dimension, bool arrayed, bool multisample)
{
	if (dimension >= IMAGE_DIMENSION_CODE_COUNT)
	{
		return nullptr;
	}
	return &DIMENSIONALITY[dimension + (arrayed ? DIMENSIONALITY_ARRAYED : 0) +
	                       (multisample ? DIMENSIONALITY_MULTISAMPLE : 0)];
}

const UniflexRegisterDesc *GetTwoDimensionalBufferDimensionality()
{
	return &DIMENSIONALITY[DIMENSIONALITY_BUFFER_ROW];
}

// The bound follows the table's size, so component 3 is the last accepted and 4 gives null.
const UniflexRegisterDesc *GetComponentSelectorRegister(uint32_t component)
{
	return component < sizeof(COMPONENT_SELECTORS) / sizeof(COMPONENT_SELECTORS[0]) ? &COMPONENT_SELECTORS[component]
	                                                                                : nullptr;
}
