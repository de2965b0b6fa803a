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

// Looks at the whole command line before any work and throws
// std::invalid_argument for a mistake that would otherwise go unnoticed or
// be found only after earlier files: an option that needs a value typed
// without '=' (`-o out.tif`), and options after the last file, which would
// apply to no file. A command line without files may end with options
// (`--nthreads=4`). Nothing after an unknown option is looked at, since the
// run ends there.
void checkArguments(int argc, char** argv);

// For an option that matches no name: the usage text, after a line naming
// the argument unless it asked for help (-h, --help).
[[noreturn]] void refuseOption(const CommandLine& cmdline);

// The usage text, then the process ends with status 1.
[[noreturn]] void printUsage(const char* programName);

}  // namespace kest

#endif
