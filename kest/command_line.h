// The program's argument scanner: walks argv once, left to right, and tells
// options (one or two leading dashes, value after the first '=') from file
// names. Values are converted and range-checked on request; every failure is
// a std::invalid_argument whose text quotes the argument as it was typed.
#ifndef KEST_COMMAND_LINE_H
#define KEST_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kest {

// The whole text must be a number; overflow is not reported (strtod's value).
double toDouble(const char* s);

// The whole text must be an integer in `base`; out-of-range values saturate
// at the 32-bit limits.
std::int32_t toLong(const char* s, int base);

// Byte-for-byte equality; false when either text is null.
bool equals(const char* a, const char* b);

class CommandLine {
   public:
    CommandLine(int argc, char** argv);

    // Moves to the next argument; false when there is none left. Splits an
    // option in place in argv (the first '=' becomes a terminator).
    bool next();

    bool isOption() const { return optionName != nullptr; }

    // True when the current option is named `shortName` or `longName`
    // (`shortName` may be null), whatever the number of dashes typed.
    bool matches(const char* shortName, const char* longName) const;

    const char* argument() const { return currentArg.c_str(); }

    // Never null for an option: an option typed without '=' has "".
    const char* value() const { return optionValue; }

    double getDouble() const;
    double getDouble(double min, double max) const;
    std::int32_t getLong() const;
    std::int32_t getLong(std::int32_t min, std::int32_t max) const;

    // argv[0] after its last '/' or '\'; null when there is no argv[0].
    const char* programName() const;

   private:
    std::string currentArg;
    int index;
    int argc;
    char** argv;
    char* optionName;
    char* optionValue;
};

// A scanner of its own over a copy of the arguments, for a look at the whole
// command line before the run: a scanner splits the options that it reads in
// place, so the run's own scanner must be the first to read argv itself.
class CommandLineCopy {
   public:
    CommandLineCopy(int argc, char** argv);
    CommandLineCopy(const CommandLineCopy&) = delete;
    CommandLineCopy& operator=(const CommandLineCopy&) = delete;

    CommandLine& scanner() { return cmdline; }

   private:
    std::vector<std::string> copies;
    std::vector<char*> pointers;
    CommandLine cmdline;
};

}  // namespace kest

#endif
