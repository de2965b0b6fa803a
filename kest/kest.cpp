// The kest program: options and image files in any order, left to right;
// each file is processed at once with the options that stand before it.
// Exit status: 0 when every file was written, 2 when the run reached its
// end but skipped a file, 1 for the usage text, -1 when a failure ended the
// run.
#include <exception>
#include <iostream>
#include <string>

#include "command_line.h"
#include "file_replacement.h"
#include "options.h"
#include "preprocessor.h"

namespace {

constexpr int kSkippedFiles = 2;

}  // namespace

int main(int argc, char** argv) {
    kest::removePendingFileOnSignals();
    kest::Preprocessor kest;
    std::string outfile;
    kest::CommandLine cmdline(argc, argv);
    kest::Session session{kest, outfile};

    if (argc < 2) kest::printUsage(cmdline.programName());

    bool skipped = false;
    try {
        while (cmdline.next()) {
            if (!cmdline.isOption()) {
                skipped |= !kest.processFile(cmdline.argument(), outfile);
                outfile.clear();
            } else if (!kest::applyOption(cmdline, session)) {
                kest::printUsage(cmdline.programName());
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return -1;
    }
    return skipped ? kSkippedFiles : 0;
}
