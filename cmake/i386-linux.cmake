# 32-bit x86 builds on an x86-64 Debian host: the multilib compiler with -m32,
# against the i386 packages of the dependencies (dpkg multiarch). The i386
# binaries run natively, so this is not treated as cross compiling and the
# tests run as usual.
set(KEST_I386_TRIPLET i386-linux-gnu)

# Floating point in SSE2 registers, as on x86-64: the x87 unit's extended
# precision would round differently from the x64 builds, and differently
# again wherever the compiler happens to spill a register to memory.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries, package configurations and pkg-config files are looked up in
# the i386 multiarch tree, never in the x86-64 one beside it.
set(CMAKE_LIBRARY_ARCHITECTURE ${KEST_I386_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${KEST_I386_TRIPLET}/pkgconfig:/usr/share/pkgconfig")

if(NOT EXISTS /usr/lib/${KEST_I386_TRIPLET}/libc.so)
  message(FATAL_ERROR "The i386 build needs g++-multilib and the i386 development "
    "packages: run scripts/install-deps.sh --tests")
endif()

# Some x86-64 kernels are built or sandboxed without 32-bit execution; there
# the tests and test discovery run the i386 binaries under user-mode emulation.
# An emulated test sees the emulator's path in KEST_TEST_EMULATOR: it must
# start other i386 programs through it (the kernel refuses them, and an
# emulated execve of the test itself fails too), and limits on its own
# address space bind the emulator, not the test.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  execute_process(COMMAND /lib/ld-linux.so.2 --version
    RESULT_VARIABLE kest_i386_native OUTPUT_QUIET ERROR_QUIET)
  if(NOT kest_i386_native EQUAL 0)
    find_program(KEST_QEMU_I386 qemu-i386)
    if(NOT KEST_QEMU_I386)
      message(FATAL_ERROR "This kernel does not run i386 binaries and qemu-i386 "
        "is missing: run scripts/install-deps.sh --tests")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR
      ${KEST_QEMU_I386} -E KEST_TEST_EMULATOR=${KEST_QEMU_I386})
  endif()
endif()
