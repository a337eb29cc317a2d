/*
 * Fully specified types: a basic type (a row of asGLSLTypeSpecifierInfoTable),
 * a storage qualifier (a row of apszGLSLStorageQualifierFullDescTable), a
 * precision, memory and parameter qualifiers, array dimensions, layout
 * entries and, for structs and subroutine types, the symbol id of the named
 * type; with the type relations the checks use.
 */
#ifndef GLINTOR_GLSL_TYPES_H
#define GLINTOR_GLSL_TYPES_H

#include <cstdint>

#include "glsl_type_tables.h"

struct GLSLParseContext;

/* Type-specifier ids: the rows of asGLSLTypeSpecifierInfoTable, each named
 * after the row's type name. */
enum GLSLTypeSpecifier : uint32_t
{
	GLSL_TYPE_INVALID = 0,
	GLSL_TYPE_VOID = 1,
	GLSL_TYPE_DOUBLE = 2,
	GLSL_TYPE_DVEC2 = 3,
	GLSL_TYPE_DVEC3 = 4,
	GLSL_TYPE_DVEC4 = 5,
	GLSL_TYPE_FLOAT = 6,
	GLSL_TYPE_VEC2 = 7,
	GLSL_TYPE_VEC3 = 8,
	GLSL_TYPE_VEC4 = 9,
	GLSL_TYPE_INT = 10,
	GLSL_TYPE_IVEC2 = 11,
	GLSL_TYPE_IVEC3 = 12,
	GLSL_TYPE_IVEC4 = 13,
	GLSL_TYPE_UINT = 14,
	GLSL_TYPE_UVEC2 = 15,
	GLSL_TYPE_UVEC3 = 16,
	GLSL_TYPE_UVEC4 = 17,
	GLSL_TYPE_BOOL = 18,
	GLSL_TYPE_BVEC2 = 19,
	GLSL_TYPE_BVEC3 = 20,
	GLSL_TYPE_BVEC4 = 21,
	GLSL_TYPE_DMAT2X2 = 22,
	GLSL_TYPE_DMAT2X3 = 23,
	GLSL_TYPE_DMAT2X4 = 24,
	GLSL_TYPE_DMAT3X2 = 25,
	GLSL_TYPE_DMAT3X3 = 26,
	GLSL_TYPE_DMAT3X4 = 27,
	GLSL_TYPE_DMAT4X2 = 28,
	GLSL_TYPE_DMAT4X3 = 29,
	GLSL_TYPE_DMAT4X4 = 30,
	GLSL_TYPE_MAT2X2 = 31,
	GLSL_TYPE_MAT2X3 = 32,
	GLSL_TYPE_MAT2X4 = 33,
	GLSL_TYPE_MAT3X2 = 34,
	GLSL_TYPE_MAT3X3 = 35,
	GLSL_TYPE_MAT3X4 = 36,
	GLSL_TYPE_MAT4X2 = 37,
	GLSL_TYPE_MAT4X3 = 38,
	GLSL_TYPE_MAT4X4 = 39,
	GLSL_TYPE_SAMPLER1D = 40,
	GLSL_TYPE_SAMPLER2D = 41,
	GLSL_TYPE_SAMPLER3D = 42,
	GLSL_TYPE_SAMPLERCUBE = 43,
	GLSL_TYPE_SAMPLER1DSHADOW = 44,
	GLSL_TYPE_SAMPLER2DSHADOW = 45,
	GLSL_TYPE_SAMPLERCUBESHADOW = 46,
	GLSL_TYPE_SAMPLER2DRECTSHADOW = 47,
	GLSL_TYPE_SAMPLER1DARRAYSHADOW = 48,
	GLSL_TYPE_SAMPLER2DARRAYSHADOW = 49,
	GLSL_TYPE_SAMPLERCUBEARRAYSHADOW = 50,
	GLSL_TYPE_SAMPLER1DARRAY = 51,
	GLSL_TYPE_SAMPLER2DARRAY = 52,
	GLSL_TYPE_ISAMPLER1DARRAY = 53,
	GLSL_TYPE_ISAMPLER2DARRAY = 54,
	GLSL_TYPE_USAMPLER1DARRAY = 55,
	GLSL_TYPE_USAMPLER2DARRAY = 56,
	GLSL_TYPE_SAMPLER2DMSARRAY = 57,
	GLSL_TYPE_ISAMPLER2DMSARRAY = 58,
	GLSL_TYPE_USAMPLER2DMSARRAY = 59,
	GLSL_TYPE_SAMPLER2DMSARRAYOES = 60,
	GLSL_TYPE_ISAMPLER2DMSARRAYOES = 61,
	GLSL_TYPE_USAMPLER2DMSARRAYOES = 62,
	GLSL_TYPE_SAMPLERCUBEARRAY = 63,
	GLSL_TYPE_ISAMPLERCUBEARRAY = 64,
	GLSL_TYPE_USAMPLERCUBEARRAY = 65,
	GLSL_TYPE_ISAMPLER1D = 66,
	GLSL_TYPE_ISAMPLER2D = 67,
	GLSL_TYPE_ISAMPLER3D = 68,
	GLSL_TYPE_ISAMPLERCUBE = 69,
	GLSL_TYPE_USAMPLER1D = 70,
	GLSL_TYPE_USAMPLER2D = 71,
	GLSL_TYPE_USAMPLER3D = 72,
	GLSL_TYPE_USAMPLERCUBE = 73,
	GLSL_TYPE_SAMPLER2DRECT = 74,
	GLSL_TYPE_ISAMPLER2DRECT = 75,
	GLSL_TYPE_USAMPLER2DRECT = 76,
	GLSL_TYPE_SAMPLERBUFFER = 77,
	GLSL_TYPE_ISAMPLERBUFFER = 78,
	GLSL_TYPE_USAMPLERBUFFER = 79,
	GLSL_TYPE_SAMPLER2DMS = 80,
	GLSL_TYPE_ISAMPLER2DMS = 81,
	GLSL_TYPE_USAMPLER2DMS = 82,
	GLSL_TYPE_SAMPLEREXTERNAL = 83,
	GLSL_TYPE_SAMPLEREXTERNAL2DY2YEXT = 84,
	GLSL_TYPE_YUVCSCSTANDARDEXT = 85,
	GLSL_TYPE_IMAGE2D = 86,
	GLSL_TYPE_IIMAGE2D = 87,
	GLSL_TYPE_UIMAGE2D = 88,
	GLSL_TYPE_IMAGE3D = 89,
	GLSL_TYPE_IIMAGE3D = 90,
	GLSL_TYPE_UIMAGE3D = 91,
	GLSL_TYPE_IMAGE1D = 92,
	GLSL_TYPE_IIMAGE1D = 93,
	GLSL_TYPE_UIMAGE1D = 94,
	GLSL_TYPE_IMAGE2DRECT = 95,
	GLSL_TYPE_IIMAGE2DRECT = 96,
	GLSL_TYPE_UIMAGE2DRECT = 97,
	GLSL_TYPE_IMAGEBUFFER = 98,
	GLSL_TYPE_IIMAGEBUFFER = 99,
	GLSL_TYPE_UIMAGEBUFFER = 100,
	GLSL_TYPE_IMAGECUBE = 101,
	GLSL_TYPE_IIMAGECUBE = 102,
	GLSL_TYPE_UIMAGECUBE = 103,
	GLSL_TYPE_IMAGE1DARRAY = 104,
	GLSL_TYPE_IIMAGE1DARRAY = 105,
	GLSL_TYPE_UIMAGE1DARRAY = 106,
	GLSL_TYPE_IMAGECUBEARRAY = 107,
	GLSL_TYPE_IIMAGECUBEARRAY = 108,
	GLSL_TYPE_UIMAGECUBEARRAY = 109,
	GLSL_TYPE_IMAGE2DARRAY = 110,
	GLSL_TYPE_IIMAGE2DARRAY = 111,
	GLSL_TYPE_UIMAGE2DARRAY = 112,
	GLSL_TYPE_IMAGE2DMSARRAY = 113,
	GLSL_TYPE_IIMAGE2DMSARRAY = 114,
	GLSL_TYPE_UIMAGE2DMSARRAY = 115,
	GLSL_TYPE_IMAGE2DMS = 116,
	GLSL_TYPE_IIMAGE2DMS = 117,
	GLSL_TYPE_UIMAGE2DMS = 118,
	GLSL_TYPE_ATOMIC_UINT = 119,
	GLSL_TYPE_THIS = 120,
	GLSL_TYPE_STRUCT = 121,
	GLSL_TYPE_SUBROUTINE = 122,
	GLSL_TYPE_FIRST_DMAT = GLSL_TYPE_DMAT2X2,
	GLSL_TYPE_LAST_DMAT = GLSL_TYPE_DMAT4X4,
	GLSL_TYPE_FIRST_MAT = GLSL_TYPE_MAT2X2,
	GLSL_TYPE_LAST_MAT = GLSL_TYPE_MAT4X4,
	GLSL_TYPE_FIRST_SAMPLER = GLSL_TYPE_SAMPLER1D,
	GLSL_TYPE_LAST_SAMPLER = GLSL_TYPE_SAMPLEREXTERNAL2DY2YEXT,
	GLSL_TYPE_FIRST_IMAGE = GLSL_TYPE_IMAGE2D,
	GLSL_TYPE_LAST_IMAGE = GLSL_TYPE_UIMAGE2DMS,
};
static_assert(GLSL_TYPE_SUBROUTINE + 1 == GLSL_TYPE_SPECIFIER_COUNT, "one id per row of the type table");

/* Storage-qualifier ids. */
enum GLSLStorageQualifier : uint32_t
{
	GLSL_STORAGE_INVALID = 0,
	GLSL_STORAGE_NONE = 1,
	GLSL_STORAGE_CONST = 2,
	GLSL_STORAGE_SHARED = 3,
	GLSL_STORAGE_PIXEL_LOCAL = 4,
	GLSL_STORAGE_PIXEL_LOCAL_IN = 5,
	GLSL_STORAGE_PIXEL_LOCAL_OUT = 6,
	GLSL_STORAGE_UNIFORM = 7,
	GLSL_STORAGE_BUFFER = 8,
	GLSL_STORAGE_VERTEX_IN = 9,
	GLSL_STORAGE_VERTEX_OUT = 10,
	GLSL_STORAGE_FRAGMENT_IN = 11,
	GLSL_STORAGE_FRAGMENT_OUT = 12,
	GLSL_STORAGE_GEOMETRY_IN = 14,
	GLSL_STORAGE_TESS_CONTROL_IN = 15,
	GLSL_STORAGE_TESS_CONTROL_OUT = 16,
	GLSL_STORAGE_TESS_EVALUATION_IN = 17,
	GLSL_STORAGE_TESS_CONST_DATA = 18,        /* patch out of a tessellation control shader */
	GLSL_STORAGE_TESS_EVALUATION_CONST = 19,  /* patch in of a tessellation evaluation shader */
	GLSL_STORAGE_FRAGMENT_INOUT = 20,
	GLSL_STORAGE_COMPUTE_IN = 21,
	GLSL_STORAGE_SUBROUTINE = 22,
	GLSL_STORAGE_SUBROUTINE_UNIFORM = 23,
	GLSL_STORAGE_SUBROUTINE_TYPE = 24,
	GLSL_STORAGE_SPEC_TEMP = 25,
};

/* Bits of the conversion mask of CanConvertType. */
#define GLSL_CONVERT_INT_TO_FLOAT    0x01u
#define GLSL_CONVERT_UINT_TO_FLOAT   0x02u
#define GLSL_CONVERT_INT_TO_UINT     0x04u
#define GLSL_CONVERT_FLOAT_TO_DOUBLE 0x08u   /* scalars, vectors and matrices */
#define GLSL_CONVERT_INT_TO_DOUBLE   0x10u
#define GLSL_CONVERT_UINT_TO_DOUBLE  0x20u

/* Initial declared precision: none recorded. */
#define GLSL_DECLARED_PRECISION_NONE 4u

/* Type flag bits. */
#define GLSL_TYPE_FLAG_INTERFACE_BLOCK 0x00000001u
#define GLSL_TYPE_FLAG_DEFINED_IN_PLACE 0x10000000u   /* a struct defined in the declaration itself */

/* One layout qualifier as written. */
struct GLSLLayoutEntry
{
	uint8_t ui8Set;          /* 1 when given explicitly */
	uint32_t eLayoutId;
	int32_t i32Value;        /* 0 when no value was written */
};

/* GLSLFullySpecifiedType.eParameterDirection. */
enum GLSLParameterDirection : uint32_t
{
	GLSL_PARAMETER_NONE = 0,
	GLSL_PARAMETER_IN = 1,
	GLSL_PARAMETER_OUT = 2,
	GLSL_PARAMETER_INOUT = 3,
};

struct GLSLFullySpecifiedType
{
	uint32_t eParameterDirection;    /* 0 none, 1 in, 2 out, 3 inout */
	uint32_t ePrecision;
	uint32_t eDeclaredPrecision;     /* before a block forced high; GLSL_DECLARED_PRECISION_NONE initially */
	uint32_t eStorageQualifier;
	uint32_t ui32MemoryFlags;        /* bit 3 readonly, bit 4 writeonly, more for the declaration checks */
	uint32_t ui32AuxiliaryFlags;
	uint32_t eTypeSpecifier;
	uint32_t ui32Precise;            /* 1 for a precise declaration */
	uint32_t ui32NamedTypeId;        /* struct or subroutine type; 0 otherwise */
	uint32_t ui32ArrayDimensionCount;
	int32_t *pi32ArraySizes;         /* outermost first; 0 or less: not yet sized */
	uint32_t ui32LayoutEntryCount;
	GLSLLayoutEntry *psLayoutEntries;
	uint32_t ui32TypeFlags;
	uint32_t ui32SubroutineTypeCount;
	uint32_t *pui32SubroutineTypeIds; /* the subroutine types of a subroutine qualifier */
	uint32_t ui32EnclosingBlockId;   /* members of an interface block: the block type's symbol id */
};

inline const GLSLTypeSpecifierInfo &TypeInfo(uint32_t eTypeSpecifier)
{
	return asGLSLTypeSpecifierInfoTable[eTypeSpecifier < GLSL_TYPE_SPECIFIER_COUNT ? eTypeSpecifier : 0];
}

/* The linear-algebra shape of a scalar, vector or matrix type: a vector is
 * one column. The table's register rows and row widths are not this shape
 * for the double family, whose components take two register slots. */
inline uint32_t ShapeRows(uint32_t eTypeSpecifier)
{
	const GLSLTypeSpecifierInfo &sInfo = TypeInfo(eTypeSpecifier);
	return sInfo.ui8Shape >= 2 ? sInfo.ui8Shape : sInfo.ui8ColumnCount;
}

inline uint32_t ShapeColumns(uint32_t eTypeSpecifier)
{
	const GLSLTypeSpecifierInfo &sInfo = TypeInfo(eTypeSpecifier);
	return sInfo.ui8Shape >= 2 ? sInfo.ui8ColumnCount : 1u;
}

/* The vector (one column) or matrix type of a base type and shape. */
inline uint32_t TypeOfShape(uint32_t eBaseType, uint32_t ui32Columns, uint32_t ui32Rows)
{
	if (ui32Columns <= 1)
	{
		return eBaseType + ui32Rows - 1u;
	}
	const uint32_t eFirst = eBaseType == GLSL_TYPE_DOUBLE ? GLSL_TYPE_DMAT2X2 : GLSL_TYPE_MAT2X2;
	return eFirst + (ui32Columns - 2u) * 3u + (ui32Rows - 2u);
}

/* The three lists of a type are owned by the record that holds the type. */
void FreeTypeQualifierLists(GLSLFullySpecifiedType *psType);
bool CopyTypeQualifierLists(GLSLFullySpecifiedType *psDest, const GLSLFullySpecifiedType *psSource);
void FreeTypeArraySizes(GLSLFullySpecifiedType *psType);
void FreeTypeLayoutEntries(GLSLFullySpecifiedType *psType);
void FreeTypeSubroutineList(GLSLFullySpecifiedType *psType);
bool CopyTypeArraySizes(GLSLFullySpecifiedType *psDest, const GLSLFullySpecifiedType *psSource);
bool CopyTypeLayoutEntries(GLSLFullySpecifiedType *psDest, const GLSLFullySpecifiedType *psSource);
bool CopyTypeSubroutineList(GLSLFullySpecifiedType *psDest, const GLSLFullySpecifiedType *psSource);

const GLSLLayoutEntry *FindLayoutQualifierEntry(uint32_t eLayoutId, uint32_t ui32EntryCount,
                                                const GLSLLayoutEntry *psEntries, bool bOnlySet);

bool CanConvertType(uint32_t eSource, uint32_t eTarget, uint32_t ui32ConversionMask);
uint32_t ImplicitConversionMask(GLSLParseContext *psContext);
uint32_t TypeSizeInBytes(GLSLParseContext *psContext, const GLSLFullySpecifiedType *psType, bool bIncludeArrays);
bool SameType(GLSLParseContext *psContext, const GLSLFullySpecifiedType *psA, const GLSLFullySpecifiedType *psB);
bool SameStructType(GLSLParseContext *psContext, const GLSLFullySpecifiedType *psA, const GLSLFullySpecifiedType *psB);

#endif /* GLINTOR_GLSL_TYPES_H */
