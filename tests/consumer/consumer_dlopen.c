/* Loads the library at run time, as a script language's foreign-function
 * interface does (Python's ctypes), and calls one of its functions. A
 * library that holds its thread-locals in static TLS can be loaded so only
 * while they fit the little room that the loader keeps for late comers. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef int (*ErrorString)(int code, char* buffer, size_t size);

int main(int argc, char** argv) {
    void* library;
    ErrorString errorString;
    char text[64];
    if (argc != 2) return 2;
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    *(void**)&errorString = dlsym(library, "kestGetErrorString");
    if (!errorString || errorString(9, text, sizeof text) != 0 || strcmp(text, "IO error") != 0)
        return 1;
    puts(text);
    return dlclose(library) == 0 ? 0 : 1;
}
