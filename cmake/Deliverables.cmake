# Deliverable names: x64 builds carry "64", debug builds a trailing "d"
# (libkest64.so, libkest64d.so, kest64, kest64d; x86: libkest.so, kestd ...).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KEST_ARCH_SUFFIX "64")
else()
  set(KEST_ARCH_SUFFIX "")
endif()
set(KEST_DEBUG_POSTFIX "d")

# Warnings are errors on our own code only, and only in the developer and CI
# builds: a user's newer compiler may warn where ours does not, and that must
# not stop a release build.
option(KEST_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's code as errors" OFF)
add_library(kest_warnings INTERFACE)
target_compile_options(kest_warnings INTERFACE -Wall -Wextra
  $<$<BOOL:${KEST_WARNINGS_AS_ERRORS}>:-Werror>)

# CImg is header-only and heavy; its configuration is fixed here for every
# translation unit that includes it: no display, TIFF and PNG through their
# libraries, no console output of its own when it raises an exception, and
# no shell commands: file names come from the command line, so a format
# CImg can't read itself is refused instead of handed to outside converters.
find_package(TIFF REQUIRED)
find_package(PNG REQUIRED)
find_path(CIMG_INCLUDE_DIR CImg.h REQUIRED)
add_library(kest_cimg INTERFACE)
target_include_directories(kest_cimg SYSTEM INTERFACE ${CIMG_INCLUDE_DIR})
target_compile_definitions(kest_cimg INTERFACE
  cimg_display=0 cimg_use_tiff cimg_use_png cimg_verbosity=0 cimg_no_system_calls)
# CImg picks its largest image size by UINTPTR_MAX, which a translation unit
# may not have seen when it includes CImg.h; on 32-bit targets the 64-bit
# default then wraps to 0 and every image allocation fails, in whichever
# translation unit's copy of CImg the linker keeps. Fixed here, every
# translation unit agrees.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_definitions(kest_cimg INTERFACE cimg_max_buf_size=3221225472UL)
else()
  target_compile_definitions(kest_cimg INTERFACE cimg_max_buf_size=17179869184UL)
endif()
target_link_libraries(kest_cimg INTERFACE TIFF::TIFF PNG::PNG)
