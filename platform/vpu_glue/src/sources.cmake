kt4n_sources(kt4n_vpu_glue
  vpu_glue.cpp)
