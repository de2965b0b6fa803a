// The new file is created beside the file that it replaces, so that the
// rename stays within one file system and is atomic: at every moment the
// target holds either all of its old content or all of the new. Decisions
// follow what opening the path for writing would do (access() with the
// effective ids), so that root, who may write anything, is not refused what
// a plain open would allow, and nobody gets a file replaced that a plain
// open would have refused.
#include "file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

namespace kest {

namespace fs = std::filesystem;

namespace {

// The new file of the replacement under way, for the signal handler; its
// first byte is written last, so the handler never sees half a name.
char pending[4096];
volatile std::sig_atomic_t tracking = 0;

void track(const std::string& name) {
    if (!tracking) return;
    pending[0] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (name.empty() || name.size() >= sizeof pending) return;
    std::memcpy(pending + 1, name.c_str() + 1, name.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending[0] = name[0];
}

void untrack() {
    pending[0] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds back the signals whose handler removes the pending file, while it
// lives.
class SignalsHeld {
   public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : kCleanupSignals) sigaddset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

   private:
    sigset_t previous_;
};

extern "C" void removePending(int sig) {
    if (pending[0] != '\0') unlink(pending);
    // SA_RESETHAND has restored the default action; it runs once the
    // handler returns.
    raise(sig);
}

// One engine for the process, not one per thread: the fault guard keeps the
// library's thread-locals in static TLS, and a loader that opens the library
// late (dlopen, Python's ctypes) has room there for a few bytes only, not for
// an engine's state.
std::string randomTag() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    std::string tag(8, ' ');
    const std::lock_guard<std::mutex> lock(mutex);
    for (char& c : tag) c = kAlphabet[pick(engine)];
    return tag;
}

// Where a chain of symbolic links ends (whether that exists or not); a loop
// is left to the open, which reports it.
std::string followLinks(const std::string& path) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() || p.parent_path().empty() ? to : p.parent_path() / to;
    }
    return p.string();
}

std::string folderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

bool mayWrite(const std::string& path, int how) {
    return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

}  // namespace

std::string temporaryName(const std::string& path, const std::string& tag, std::size_t nameMax) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(start), mark = "~" + tag;
    const std::size_t dot = name.find_last_of('.');
    std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
    const std::size_t room = nameMax > mark.size() ? nameMax - mark.size() : 0;
    if (ext.size() > room) ext.resize(room);
    if (stem.size() > room - ext.size()) stem.resize(room - ext.size());
    return path.substr(0, start) + stem + mark + ext;
}

FileReplacement::FileReplacement(const std::string& path)
    : path_(path), target_(followLinks(path)) {
    if (fs::path(target_).filename().empty()) return;
    struct stat st;
    if (stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !mayWrite(target_, W_OK)) return;
        mode_ = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return;
    }
    const std::string folder = folderOf(target_);
    if (!mayWrite(folder, W_OK | X_OK)) return;
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(target_, randomTag(), nameMax > 0 ? nameMax : 255);
        // Until the open tells whether the name is ours, a signal must not
        // unlink it: it may be another program's file.
        const SignalsHeld held;
        track(name);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            temporary_ = name;
            return;
        }
        error_ = errno;
        untrack();
        if (error_ != EEXIST) return;
    }
}

FileReplacement::~FileReplacement() {
    if (temporary_.empty()) return;
    unlink(temporary_.c_str());
    untrack();
}

int FileReplacement::commit() {
    if (temporary_.empty()) return 0;
    if (mode_ >= 0 && chmod(temporary_.c_str(), static_cast<mode_t>(mode_)) != 0) return errno;
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
    temporary_.clear();
    untrack();
    return 0;
}

int writeAccess(const std::string& path) {
    const std::string target = followLinks(path);
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        return mayWrite(target, W_OK) ? 0 : errno;
    }
    if (errno != ENOENT) return errno;
    return mayWrite(folderOf(target), W_OK | X_OK) ? 0 : errno;
}

void removePendingFileOnSignals() {
    tracking = 1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removePending;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
    for (const int sig : kCleanupSignals) {
        struct sigaction old;
        // A signal ignored at start (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace kest
