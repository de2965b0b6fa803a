/* Restores a small DIC image made on the spot: a square seen through a
 * shear along 45 degrees, bright on its lower right edge and dark on its
 * upper left one. The restored square comes out bright on a dark ground. */
#include <libkest.h>
#include <stdio.h>

#define W 48
#define H 48

static float square(int x, int y) { return x >= 16 && x < 32 && y >= 16 && y < 32; }

int main(void) {
    static float in[W * H], out[W * H];
    char text[64];
    int x, y, status;
    for (y = 0; y < H; ++y)
        for (x = 0; x < W; ++x) in[y * W + x] = square(x - 1, y - 1) - square(x + 1, y + 1);

    /* the program's defaults; block size 0: no tiled first pass */
    status = kestPreconditionDicBlocked(out, in, W, H, 0, 0, 0, false, false, 10000, 1e-6f, 1.0f,
                                        0.2f, 0.001f, 0.5f, 1.0f, 45.0f, NULL, NULL);
    kestGetErrorString(status, text, sizeof text);
    printf("status %d (%s): inside %.3f, outside %.3f\n", status, text, out[24 * W + 24],
           out[4 * W + 4]);
    return status == KEST_OK && out[24 * W + 24] > out[4 * W + 4] ? 0 : 1;
}
