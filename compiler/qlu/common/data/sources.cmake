kt4n_sources(qlu_kt4n_internal
  bit_vector_tree.cpp
  sparse_array.cpp)
