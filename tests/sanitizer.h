// Whether this test program runs under AddressSanitizer, whose shadow memory
// does not fit an address space limit and whose leak checker must be told
// of the memory a fault abandons.
#ifndef KEST_TESTS_SANITIZER_H
#define KEST_TESTS_SANITIZER_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KEST_ADDRESS_SANITIZER 1
#endif

#endif
