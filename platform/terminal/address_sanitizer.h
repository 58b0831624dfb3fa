// CALC_ADDRESS_SANITIZER is defined in a build with AddressSanitizer, under GCC (which says so
// with __SANITIZE_ADDRESS__) or clang (which answers __has_feature): the session hands the
// sanitizer its reports' descriptor and a death callback, and some tests expect its ways.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CALC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALC_ADDRESS_SANITIZER 1
#endif
#endif
