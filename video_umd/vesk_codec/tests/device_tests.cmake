# Tests of the chip device, its buffers and resource managers, node
# discovery, capabilities and pixel formats.

# The simulation's /dev listing, dma-buf sizes and mappings.
target_sources(vesk_vpu_sim PRIVATE sim/sim_dev_files.cpp)

kt4n_test(vesk_codec_layout_tests
  SOURCES pix_fmt_layout_test.cpp chip_caps_test.cpp
  LINK vesk_codec_test_internals
  ENVIRONMENT ${VESK_TEST_ENV})

kt4n_test(vesk_codec_node_tests
  SOURCES file_lock_test.cpp node_manager_test.cpp
  LINK vesk_vpu_sim
  ENVIRONMENT ${VESK_TEST_ENV})

kt4n_test(vesk_codec_buffer_tests
  SOURCES resource_vpu_test.cpp buffer_resource_test.cpp
  LINK vesk_vpu_sim
  ENVIRONMENT ${VESK_TEST_ENV})

# A stand-in for libdrm that records what the DRM resource manager asks of the
# GPU's DRM driver, and one that lacks drmIoctl.
add_library(vesk_fake_drm SHARED fake_drm/fake_drm.c)
target_link_libraries(vesk_fake_drm PRIVATE kt4n_drm_headers Threads::Threads)
add_library(vesk_fake_drm_partial SHARED fake_drm/fake_drm.c)
target_link_libraries(vesk_fake_drm_partial PRIVATE kt4n_drm_headers Threads::Threads)
target_compile_definitions(vesk_fake_drm_partial PRIVATE FAKE_DRM_WITHOUT_IOCTL)

kt4n_test(vesk_codec_device_tests
  SOURCES resource_drm_test.cpp chip_device_test.cpp fake_drm/fake_drm_client.cpp
  INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/fake_drm
  LINK vesk_vpu_sim ${CMAKE_DL_LIBS}
  DEFINITIONS FAKE_DRM_PATH="$<TARGET_FILE:vesk_fake_drm>"
              FAKE_DRM_PARTIAL_PATH="$<TARGET_FILE:vesk_fake_drm_partial>"
  ENVIRONMENT ${VESK_TEST_ENV})
add_dependencies(vesk_codec_device_tests vesk_fake_drm vesk_fake_drm_partial)
