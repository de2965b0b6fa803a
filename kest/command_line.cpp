/*
 * Scans argv in place. next() moves one argument ahead, keeps its text as typed, and for an
 * argument starting with '-' points optionName past one or two dashes and optionValue past the
 * first '=', which it overwrites with a terminator. getDouble and getLong convert the current
 * value and turn any failure into std::invalid_argument quoting that typed text, with optional
 * inclusive bounds. CommandLineCopy runs a scanner over its own string copies, so that splitting
 * leaves the caller's argv untouched.
 */
#include "command_line.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kest {

namespace {

// A writable empty text, so that optionValue, a char*, is non-null for an option typed without
// '='.
char emptyValue[] = "";

[[noreturn]] void throwBadArgument(const std::string& arg, const std::string& reason) {
    std::stringstream ss;
    ss << "Bad argument '" << arg << "': " << reason;
    throw std::invalid_argument(ss.str());
}

// Bounds are written as a fresh stream writes them: 0.001, 1.79769e+308.
template <typename T>
T checkRange(const std::string& arg, T value, T min, T max) {
    std::stringstream ss;
    if (min > value) {
        ss << "Value must be >= " << min << ".";
        throwBadArgument(arg, ss.str());
    }
    if (value > max) {
        ss << "Value must be <= " << max << ".";
        throwBadArgument(arg, ss.str());
    }
    return value;
}

}  // namespace

double toDouble(const char* s) {
    char* endptr = nullptr;
    const double value = std::strtod(s, &endptr);
    // endptr == s rejects empty or non-numeric text; the second test rejects trailing text, e.g.
    // "1.5x".
    if (endptr == s || *endptr != '\0') {
        std::stringstream ss;
        ss << "Could not convert string '" << s << "' to double.";
        throw std::invalid_argument(ss.str());
    }
    return value;
}

std::int32_t toLong(const char* s, int base) {
    char* endptr = nullptr;
    const long value = std::strtol(s, &endptr, base);
    if (endptr == s || *endptr != '\0') {
        std::stringstream ss;
        ss << "Could not convert string '" << s << "' to a long integer.";
        throw std::invalid_argument(ss.str());
    }
    // E.g. "5000000000", where long is 64 bits, yields INT32_MAX.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

bool equals(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

CommandLine::CommandLine(int argc, char** argv)
    : index(1), argc(argc), argv(argv), optionName(nullptr), optionValue(nullptr) {}

bool CommandLine::next() {
    if (index >= argc) {
        optionName = nullptr;
        return false;
    }
    char* arg = argv[index];
    // Copied before the split below, so messages quote "--sigma=2" whole, not "sigma".
    currentArg = arg;
    if (arg[0] == '-') {
        optionName = arg + 1;
        // "-x" and "--x" give the same name; a lone "-" or "--" gives the empty name.
        if (*optionName == '-') ++optionName;
        char* p = optionName;
        while (*p != '\0' && *p != '=') ++p;
        if (*p == '=') {
            *p = '\0';
            optionValue = p + 1;
            // A leading quote is dropped and the value cut at the next one: -o="a b"c gives "a b";
            // without a closing quote it runs to the end.
            if (*optionValue == '"') {
                ++optionValue;
                char* close = std::strchr(optionValue, '"');
                if (close != nullptr) *close = '\0';
            }
        } else {
            optionValue = emptyValue;
        }
    } else {
        optionName = nullptr;
        optionValue = nullptr;
    }
    ++index;
    return true;
}

bool CommandLine::matches(const char* shortName, const char* longName) const {
    return equals(optionName, shortName) || equals(optionName, longName);
}

double CommandLine::getDouble() const {
    try {
        return toDouble(optionValue);
    } catch (const std::exception& e) {
        // throwBadArgument never returns, so no value is needed after the catch.
        throwBadArgument(currentArg, e.what());
    }
}

double CommandLine::getDouble(double min, double max) const {
    return checkRange(currentArg, getDouble(), min, max);
}

std::int32_t CommandLine::getLong() const {
    try {
        return toLong(optionValue, 10);
    } catch (const std::exception& e) {
        throwBadArgument(currentArg, e.what());
    }
}

std::int32_t CommandLine::getLong(std::int32_t min, std::int32_t max) const {
    return checkRange(currentArg, getLong(), min, max);
}

const char* CommandLine::programName() const {
    if (argv == nullptr || argc < 1 || argv[0] == nullptr) return nullptr;
    const char* name = argv[0];
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

CommandLineCopy::CommandLineCopy(int argc, char** argv)
    : copies(argv, argv + argc), cmdline(argc, nullptr) {
    for (std::string& arg : copies) pointers.push_back(arg.data());
    // A terminating null, as a real argv has.
    pointers.push_back(nullptr);
    cmdline = CommandLine(argc, pointers.data());
}

}  // namespace kest
