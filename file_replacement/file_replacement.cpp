// The new file is created beside the file that it replaces, so that the
// rename stays within one file system and is atomic: at every moment the
// target holds either all of its old content or all of the new. Decisions
// follow what opening the path for writing would do (access() with the
// effective ids), so that root, who may write anything, is not refused what
// a plain open would allow, and nobody gets a file replaced that a plain
// open would have refused.
#include "file_replacement.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTagLength = 8;

// The new file of the replacement under way, for the signal handler; its
// first byte is written last, so the handler never sees half a name.
char pending[PATH_MAX];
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

// The signals that may end the process while a new file is pending: all
// whose default action ends it, but SIGKILL and SIGSTOP, which cannot be
// caught, and SIGXFSZ, which the program ignores so that a write beyond the
// file size limit fails like one to a full disk.
bool endsTheProcessByDefault(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
    switch (sig) {
        case SIGHUP:
        case SIGINT:
        case SIGQUIT:
        case SIGILL:
        case SIGTRAP:
        case SIGABRT:
        case SIGBUS:
        case SIGFPE:
        case SIGUSR1:
        case SIGSEGV:
        case SIGUSR2:
        case SIGPIPE:
        case SIGALRM:
        case SIGTERM:
        case SIGXCPU:
        case SIGVTALRM:
        case SIGPROF:
        case SIGIO:
        case SIGSYS:
#ifdef SIGSTKFLT
        case SIGSTKFLT:
#endif
#ifdef SIGPWR
        case SIGPWR:
#endif
            return true;
        default:
            return false;
    }
}

sigset_t cleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < NSIG; ++sig)
        if (endsTheProcessByDefault(sig)) sigaddset(&set, sig);
    return set;
}

// Holds back the signals whose handler removes the pending file, while it
// lives.
class SignalsHeld {
   public:
    SignalsHeld() {
        const sigset_t held = cleanupSignals();
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

   private:
    sigset_t previous_;
};

// The signal is held while the handler runs: once the default action is
// back, it is delivered on return (a fault recurs when the faulting
// instruction is retried).
extern "C" void removePending(int sig) {
    if (pending[0] != '\0') unlink(pending);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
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
    std::string tag(kTagLength, ' ');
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

std::size_t nameMaxOf(const std::string& folder) {
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    return nameMax > 0 ? static_cast<std::size_t>(nameMax) : 255;
}

// How a path is written: through a new file beside the target, or directly.
struct Plan {
    std::string target;  // the path with its symbolic links followed
    bool replace = false;
    struct stat old {};  // of the target, when it exists
    bool exists = false;
    int error = 0;  // of looking at the target, where it is not ENOENT
};

Plan planFor(const std::string& path) {
    Plan plan;
    plan.target = followLinks(path);
    if (stat(plan.target.c_str(), &plan.old) == 0) {
        plan.exists = true;
        if (!S_ISREG(plan.old.st_mode) || !mayWrite(plan.target, W_OK)) return plan;
    } else if (errno != ENOENT) {
        plan.error = errno;
        return plan;
    }
    if (fs::path(plan.target).filename().empty()) return plan;
    plan.replace = mayWrite(folderOf(plan.target), W_OK | X_OK);
    return plan;
}

// Room for `size` bytes in the regular file `fd` of `oldSize` bytes, got
// before its content changes; 0, or the errno of the failure, with the file
// as it was.
int reserve(int fd, off_t oldSize, std::size_t size) {
    // A write beyond the limit fails at the limit, also inside the old
    // content.
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur)
        return EFBIG;
    if (size == 0) return 0;
    int error;
    do error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    while (error == EINTR);
    struct stat st;
    if (error != 0 && fstat(fd, &st) == 0 && st.st_size > oldSize && ftruncate(fd, oldSize) != 0)
        error = errno;
    return error;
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

int writeAll(int fd, const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

FileReplacement::FileReplacement(const std::string& path) : path_(path) {
    const Plan plan = planFor(path);
    target_ = plan.target;
    if (!plan.replace) {
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) error_ = errno;
        return;
    }
    if (plan.exists) {
        mode_ = plan.old.st_mode & 07777;
        owner_ = plan.old.st_uid;
        group_ = plan.old.st_gid;
    }
    const std::size_t nameMax = nameMaxOf(folderOf(target_));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(target_, randomTag(), nameMax);
        // Until the open tells whether the name is ours, a signal must not
        // unlink it: it may be another program's file.
        const SignalsHeld held;
        track(name);
        fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = name;
            return;
        }
        error_ = errno;
        untrack();
        if (error_ != EEXIST) return;
    }
}

FileReplacement::~FileReplacement() {
    if (fd_ >= 0) close(fd_);
    if (temporary_.empty()) return;
    unlink(temporary_.c_str());
    untrack();
}

int FileReplacement::write(const void* bytes, std::size_t size) {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    struct stat st;
    if (fstat(fd_, &st) != 0) return errno;
    const bool inPlace = !replaces() && S_ISREG(st.st_mode);
    if (inPlace) {
        if (const int error = reserve(fd_, st.st_size, size)) return error;
    }
    if (const int error = writeAll(fd_, bytes, size)) return error;
    if (inPlace && st.st_size > static_cast<off_t>(size) &&
        ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return errno;
    return 0;
}

int FileReplacement::commit() {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    int error = 0;
    if (replaces() && owner_ >= 0) {
        // Only root may give a file away; anyone may keep a group of their
        // own. Whatever cannot be kept stays the process's own, as a new
        // file would be.
        if (fchown(fd_, static_cast<uid_t>(owner_), static_cast<gid_t>(group_)) != 0 &&
            fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(group_)) != 0) {
        }
        // After the owner: changing it clears the set-id bits.
        if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0) error = errno;
    }
    // Some file systems report a failed write only when the file is closed.
    if (close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error == 0 && replaces() && rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) return error;
    temporary_.clear();
    untrack();
    return 0;
}

int writeAccess(const std::string& path) {
    const Plan plan = planFor(path);
    if (plan.error != 0) return plan.error;
    if (plan.exists) {
        if (S_ISDIR(plan.old.st_mode)) return EISDIR;
        if (!mayWrite(plan.target, W_OK)) return errno;
    } else if (!plan.replace) {
        return mayWrite(folderOf(plan.target), W_OK | X_OK) ? 0 : errno;
    }
    if (plan.replace) {
        const std::string name = temporaryName(plan.target, std::string(kTagLength, 'x'),
                                               nameMaxOf(folderOf(plan.target)));
        if (name.size() >= PATH_MAX) return ENAMETOOLONG;
    }
    return 0;
}

void removePendingFileOnSignals() {
    tracking = 1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removePending;
    action.sa_mask = cleanupSignals();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!endsTheProcessByDefault(sig)) continue;
        struct sigaction old;
        // Only the default action is taken over: a signal ignored at start
        // (nohup) stays ignored, and one that a sanitizer or a debugger
        // handles stays theirs.
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
            old.sa_handler != SIG_DFL)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace kest
