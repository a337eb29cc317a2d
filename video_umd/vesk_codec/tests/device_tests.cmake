# Tests of the chip device, its buffers and resource managers, node
# discovery, capabilities and pixel formats.

# The simulation's /dev listing, dma-buf sizes and mappings.
target_sources(vesk_vpu_sim PRIVATE sim/sim_dev_files.cpp)

kt4n_test(vesk_codec_layout_tests
  SOURCES pix_fmt_layout_test.cpp chip_caps_test.cpp
  LINK vesk_codec_internal
  ENVIRONMENT ${VESK_TEST_ENV})

kt4n_test(vesk_codec_node_tests
  SOURCES file_lock_test.cpp node_manager_test.cpp
  LINK vesk_vpu_sim
  ENVIRONMENT ${VESK_TEST_ENV})

kt4n_test(vesk_codec_buffer_tests
  SOURCES resource_vpu_test.cpp buffer_resource_test.cpp
  LINK vesk_vpu_sim
  ENVIRONMENT ${VESK_TEST_ENV})
