kt4n_sources(qlu_kt4n_internal
  asm.cpp
  hwinst.cpp
  isa_layout.cpp
  isaencode.cpp
  isavalidate.cpp
  pending.cpp)
