// Compiles the kernel file that KEST_KERNEL names once for every width:
// in namespace portable, and on x86 in avx2 and avx512, each inside that
// instruction set's target region, with Packet naming the width's packet.
// No include guard: a source includes this once per kernel file, after
// defining KEST_KERNEL, where its kernels belong.
namespace portable {
using Packet = ScalarPacket;
#include KEST_KERNEL
}  // namespace portable

#ifdef KEST_X86_KERNELS
KEST_TARGET_BEGIN("avx2,fma")
namespace avx2 {
using Packet = Avx2Packet;
#include KEST_KERNEL
}  // namespace avx2
KEST_TARGET_END

KEST_TARGET_BEGIN("avx512f,fma")
namespace avx512 {
using Packet = Avx512Packet;
#include KEST_KERNEL
}  // namespace avx512
KEST_TARGET_END
#endif

#undef KEST_KERNEL
