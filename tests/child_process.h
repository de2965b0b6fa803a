// Test steps that change what a process may do, run in a child process so
// that the test itself keeps its privileges and its view of the file
// systems: dropping root's privileges (root may write anything), or a small
// file system of the child's own (a full disk).
#ifndef KEST_TESTS_CHILD_PROCESS_H
#define KEST_TESTS_CHILD_PROCESS_H

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kest_test {

// Runs `step` in a child process and returns the text it reports, or
// nothing when the step could not set itself up (it returned nothing) or the
// child did not end normally.
inline std::optional<std::string> inChild(const std::function<std::optional<std::string>()>& step) {
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::optional<std::string> report = step();
        const std::string message = report ? "+" + *report : "-";
        for (std::size_t at = 0; at < message.size();) {
            const ssize_t n = write(channel[1], message.data() + at, message.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string message;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || message.empty() ||
        message[0] != '+')
        return std::nullopt;
    return message.substr(1);
}

// The user without privileges that a root process becomes.
constexpr uid_t kNobody = 65534;

// Gives everything below `dir` (and `dir`) to the user that
// dropPrivileges() becomes, when running as root.
inline void giveToUnprivileged(const std::filesystem::path& dir) {
    if (geteuid() != 0) return;
    if (lchown(dir.c_str(), kNobody, kNobody) != 0) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) return;
}

// In a child process: runs as a user without root's privileges from now on;
// false when that cannot be had.
inline bool dropPrivileges() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
           geteuid() != 0;
}

// In a child process: a file system of `bytes` over the folder `at`, seen by
// this process and the programs it starts only; false without the
// privilege to mount one.
inline bool mountSmallDisk(const std::filesystem::path& at, std::size_t bytes) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    return mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace kest_test

#endif
