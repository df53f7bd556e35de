#pragma once

// ROMSIFT_UNDER_ASAN is defined when this build runs under AddressSanitizer, whose runtime needs
// address space and file handles of its own: the tests that take those away skip then.
#if defined(__SANITIZE_ADDRESS__)
#define ROMSIFT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROMSIFT_UNDER_ASAN 1
#endif
#endif
