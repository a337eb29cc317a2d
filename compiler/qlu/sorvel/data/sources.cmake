kt4n_sources(qlu_kt4n_internal
  queue.cpp
  rbtree.cpp
  smallcontainers.cpp
  stack.cpp)
