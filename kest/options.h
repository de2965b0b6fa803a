// The program's options: one table gives each option's names, the type and
// bounds of its value, the setting it changes, and its lines of the usage
// text.
#ifndef KEST_OPTIONS_H
#define KEST_OPTIONS_H

#include <string>

namespace kest {

class CommandLine;
class Preprocessor;

// What options act on: the settings, and the output path of the next file.
struct Session {
    Preprocessor& kest;
    std::string& outfile;
};

// Applies the current option of `cmdline`, its value converted and checked
// (a bad value raises the scanner's std::invalid_argument). False when no
// option has that name.
bool applyOption(const CommandLine& cmdline, Session& session);

// The usage text, then the process ends with status 1.
[[noreturn]] void printUsage(const char* programName);

}  // namespace kest

#endif
