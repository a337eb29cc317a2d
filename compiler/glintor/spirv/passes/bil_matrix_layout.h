/*
 * Matrix layout (bil_matrix_layout.cpp): a block member's MatrixStride and
 * RowMajor moved onto its matrix type, and pointers to one column of a
 * row-major matrix, whose components are not adjacent, replaced by
 * per-component pointers. Each pass reports whether it changed the module;
 * a column pointer it cannot follow rejects the compile.
 */
#ifndef GLINTOR_SPIRV_PASSES_BIL_MATRIX_LAYOUT_H
#define GLINTOR_SPIRV_PASSES_BIL_MATRIX_LAYOUT_H

class BILModule;

bool createAlignedAndRowMajorMatrixTypes(BILModule *module);
bool rewriteColumnsOfRowMajorMatrices(BILModule *module);

#endif /* GLINTOR_SPIRV_PASSES_BIL_MATRIX_LAYOUT_H */
