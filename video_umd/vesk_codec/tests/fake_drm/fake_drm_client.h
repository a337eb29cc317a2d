// The tests' side of the fake libdrm: which libdrm names the library finds
// when it loads libdrm, and the fake's control functions.
#ifndef VESK_TEST_FAKE_DRM_CLIENT_H
#define VESK_TEST_FAKE_DRM_CLIENT_H

#include <string>
#include <vector>

#include "fake_drm.h"

// From now on the library finds exactly the names given ("libdrm.so",
// "libdrm.so.2", ...), each loading the library at path.
void OfferLibdrm(const std::vector<std::string>& names, const char* path);

// The libdrm names the library asked for since the last offer, in order.
std::vector<std::string> TriedLibdrmNames();

// The control functions of the fake at path.
const fake_drm_control_t& FakeDrm(const char* path);

#endif  // VESK_TEST_FAKE_DRM_CLIENT_H
