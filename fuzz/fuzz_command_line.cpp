// Feeds arbitrary bytes, split into arguments at every NUL or newline (the
// first one is the program's name), to the look at the whole command line
// that comes before any work, then to the argument scanner, and asks it
// everything main may ask about each argument.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "options.h"

namespace {

std::vector<std::string> splitArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0' || c == '\n')
            args.emplace_back();
        else
            args.back() += c;
    }
    return args;
}

void check(bool condition) {
    if (!condition) std::abort();
}

template <typename Get>
void tryValue(Get get) {
    try {
        get();
    } catch (const std::invalid_argument& e) {
        check(std::strncmp(e.what(), "Bad argument '", 14) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = splitArguments(data, size);
    const std::vector<std::string> typed = args;  // next() splits options in place
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // It reads a copy: the run's own scan must find argv as it was typed.
    try {
        kest::checkArguments(static_cast<int>(args.size()), argv.data());
    } catch (const std::invalid_argument& e) {
        check(std::strncmp(e.what(), "Bad argument '", 14) == 0 ||
              std::strncmp(e.what(), "Options after the last file", 27) == 0);
    }
    check(args == typed);

    kest::CommandLine cmdline(static_cast<int>(args.size()), argv.data());
    const char* name = cmdline.programName();
    check(name != nullptr && std::strlen(name) <= typed[0].size());

    size_t index = 1;
    while (cmdline.next()) {
        check(index < typed.size());
        check(typed[index] == cmdline.argument());
        const bool dashed = !typed[index].empty() && typed[index][0] == '-';
        check(cmdline.isOption() == dashed);
        ++index;
        if (!cmdline.isOption()) {
            check(cmdline.value() == nullptr);
            continue;
        }
        check(cmdline.value() != nullptr);
        cmdline.matches("o", "output");
        cmdline.matches(nullptr, "nthreads");
        tryValue([&] { cmdline.getDouble(); });
        tryValue([&] { cmdline.getLong(); });
        tryValue([&] {
            const double v = cmdline.getDouble(0.001, DBL_MAX);
            check(std::isnan(v) || (v >= 0.001 && v <= DBL_MAX));
        });
        tryValue([&] {
            const std::int32_t v = cmdline.getLong(0, 3);
            check(v >= 0 && v <= 3);
        });
        tryValue([&] { cmdline.getLong(1, INT32_MAX); });
    }
    check(index == typed.size());
    check(!cmdline.isOption());
    return 0;
}
