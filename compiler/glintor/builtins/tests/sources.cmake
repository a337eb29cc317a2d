# Tests of the built-in lowering (glintor_builtins_tests).
kt4n_sources(glintor_builtins_tests
  builtin_expr_test.cpp
  builtin_host_test.cpp
  builtin_locals_test.cpp
  builtin_mangling_test.cpp
  builtin_writer_test.cpp
  builtins_writer_pass_test.cpp
  common_builtins_test.cpp
  componentwise_test.cpp
  double_float_test.cpp
  float_classification_test.cpp
  geometric_builtins_test.cpp
  integer_builtins_test.cpp
  math_builtins_test.cpp
  math_routines_test.cpp
  relational_builtins_test.cpp
  work_item_builtins_test.cpp)
