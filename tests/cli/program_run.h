// Runs the built kest program in a scratch folder and collects what it
// printed, and reads back the TIFF files that it wrote.
#ifndef KEST_TESTS_PROGRAM_RUN_H
#define KEST_TESTS_PROGRAM_RUN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../file_size_limit.h"

extern char** environ;

namespace kest_test {

namespace fs = std::filesystem;

struct Outcome {
    int status;  // exit status as the shell sees it; -signal when killed
    std::string out;
    std::string err;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
   public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "kest-cli-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        fs::create_directory(root / "work");
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Where the program runs and where the tests put their images.
    fs::path work() const { return root / "work"; }

    // A run of the program under way.
    struct Running {
        pid_t pid;  // 0 when the program could not be started
        fs::path outPath, errPath;
    };

    // Starts the program in work() with `args`; argv[0] is `name`. Where the
    // test itself runs under an emulator, so does the program. Standard
    // output goes to `stdoutTo` when given (then Outcome::out stays empty).
    Running start(const std::vector<std::string>& args, const std::string& name = "kest",
                  const std::string& stdoutTo = "") const {
        const std::string n = std::to_string(runs++);
        Running running{0, root / ("stdout-" + n), root / ("stderr-" + n)};
        const char* emulator = std::getenv("KEST_TEST_EMULATOR");
        const bool emulated = emulator != nullptr && *emulator != '\0';
        std::vector<std::string> all;
        if (emulated)
            all = {emulator, "-0", name, KEST_PROGRAM};
        else
            all = {name};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work().c_str());
        posix_spawn_file_actions_addopen(
            &actions, 1, stdoutTo.empty() ? running.outPath.c_str() : stdoutTo.c_str(),
            O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, running.errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char* path = emulated ? emulator : KEST_PROGRAM;
        if (posix_spawn(&running.pid, path, &actions, nullptr, argv.data(), environ) != 0)
            running.pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        return running;
    }

    // Waits for a run to end and collects what it printed.
    Outcome finish(const Running& running) const {
        Outcome result{-1000, "", ""};
        int wstatus = 0;
        if (running.pid > 0 && waitpid(running.pid, &wstatus, 0) == running.pid)
            result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
        result.out = readFile(running.outPath);
        result.err = readFile(running.errPath);
        return result;
    }

    Outcome run(const std::vector<std::string>& args, const std::string& name = "kest",
                const std::string& stdoutTo = "") const {
        return finish(start(args, name, stdoutTo));
    }

   private:
    fs::path root;
    mutable std::atomic<int> runs{0};  // runs may overlap: each has its own output files
};

// The layout of a TIFF file's first directory.
struct TiffLayout {
    bool opened = false;
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, sampleFormat = 0, samplesPerPixel = 0, compression = 0;
};

inline TiffLayout tiffLayout(const fs::path& path) {
    TiffLayout layout;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return layout;
    layout.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
    TIFFClose(tif);
    return layout;
}

// Every path below dir, relative to it: what a run left behind.
inline std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(entry.path().lexically_relative(dir).string());
    return names;
}

}  // namespace kest_test

#endif
