// Builds against the public header as a C++ program would.
#include <libkest.h>

#include <cstring>
#include <iostream>

int main() {
    char text[64];
    if (kestGetErrorString(KEST_ERROR_NOT_SUPPORTED, text, sizeof text) != KEST_OK) return 1;
    if (std::strcmp(text, "Feature not implemented or not supported") != 0) return 1;
    if (kestSetThreadCount(4) != KEST_ERROR_NOT_SUPPORTED) return 1;
    std::cout << text << '\n';
    return 0;
}
