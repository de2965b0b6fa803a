/* Builds against the public header as a C program would. */
#include <libkest.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    char text[64];
    float* block;
    int status = kestGetErrorString(KEST_ERROR_IO, text, sizeof text);
    if (status != KEST_OK || strcmp(text, "IO error") != 0) return 1;
    block = (float*)kestCalloc(4, sizeof(float));
    if (!block || ((size_t)block % 16) != 0 || block[3] != 0.0f) return 1;
    kestFree(block);
    puts(text);
    return 0;
}
