// The kest program: options and image files in any order, left to right;
// each file is processed at once with the options that stand before it.
// Exit status: 0 when every file was written, 2 when the run reached its
// end but skipped a file or wrote a page as zeros, 1 for the usage text, -1
// when a failure ended the run.
#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include "command_line.h"
#include "failure_log.h"
#include "file_replacement.h"
#include "image_io.h"
#include "options.h"
#include "preprocessor.h"
#include "written_files.h"

namespace {

constexpr int kSkippedFiles = 2;

// Whether an output option anywhere on the command line names standard
// output.
bool imageOnStandardOutput(int argc, char** argv) {
    kest::CommandLineCopy copy(argc, argv);
    kest::CommandLine& scan = copy.scanner();
    while (scan.next())
        if (scan.isOption() && scan.matches("o", "output") && kest::isStandardOutput(scan.value()))
            return true;
    return false;
}

// Processes one file unless its result would replace one that this run has
// written; false when it is not written as asked.
bool processFile(kest::Preprocessor& kest, const char* infile, const std::string& outfile,
                 kest::WrittenFiles& written) {
    const std::string path = kest::outputPath(infile, outfile);
    if (const std::string* earlier = written.inputAt(path)) {
        kest::FailureLog(infile).line("skipped: its result would replace '", path,
                                      "', the result of '", *earlier, "' in this run.");
        return false;
    }
    const kest::FileResult result = kest.processFile(infile, outfile);
    if (result != kest::FileResult::Skipped) written.add(path, infile);
    return result == kest::FileResult::Written;
}

}  // namespace

int main(int argc, char** argv) {
    kest::removePendingFileOnSignals();
    // A write beyond the file size limit then fails like one to a full disk:
    // it is reported and the new file removed, instead of the process dying
    // with the new file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    kest::Preprocessor kest;
    std::string outfile;
    kest::CommandLine cmdline(argc, argv);
    kest::Session session{kest, outfile};

    if (argc < 2) kest::printUsage(cmdline.programName());

    bool skipped = false;
    kest::WrittenFiles written;
    try {
        kest::checkArguments(argc, argv);
        // Standard output that carries an image carries nothing else all
        // run long: a console line before that option, or one of another
        // file, would land in the image's bytes.
        const kest::ImageOnStandardOutput console(imageOnStandardOutput(argc, argv));
        while (cmdline.next()) {
            if (!cmdline.isOption()) {
                skipped |= !processFile(kest, cmdline.argument(), outfile, written);
                outfile.clear();
            } else if (!kest::applyOption(cmdline, session)) {
                kest::refuseOption(cmdline);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return -1;
    }
    return skipped ? kSkippedFiles : 0;
}
