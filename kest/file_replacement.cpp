#include "file_replacement.h"

#include <filesystem>
#include <random>
#include <stdexcept>

namespace kest {

namespace fs = std::filesystem;

namespace {

std::string randomTag() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    std::string tag(8, ' ');
    for (char& c : tag) c = kAlphabet[pick(engine)];
    return tag;
}

// Nothing by that name, or nothing that can be looked at (a missing or
// unreadable folder): the write then decides.
bool isFree(const std::string& name) {
    std::error_code ec;
    return fs::symlink_status(name, ec).type() == fs::file_type::not_found || ec;
}

}  // namespace

std::string siblingName(const std::string& path, const std::string& tag) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t separator = path.find_last_of("/\\");
    const bool hasExtension =
        dot != std::string::npos && (separator == std::string::npos || dot > separator);
    std::string name = path;
    name.insert(hasExtension ? dot : name.size(), "~" + tag);
    return name;
}

void replaceFile(const std::string& path, const std::function<void(const std::string&)>& write) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        write(path);
        return;
    }
    // Through a symbolic link the file it points to is replaced, and the
    // new file is made beside that one, so that the rename stays within one
    // file system; its name still ends like `path`, which chose the format.
    fs::path replaced = path;
    std::string base = path;
    if (fs::is_symlink(path, ec)) {
        const fs::path real = fs::canonical(path, ec);
        if (!ec) {
            replaced = real;
            base = (real.parent_path() / fs::path(path).filename()).string();
        }
    }
    std::string temporary;
    do temporary = siblingName(base, randomTag());
    while (!isFree(temporary));

    try {
        write(temporary);
        const fs::file_status old = fs::status(replaced, ec);
        if (!ec && fs::is_regular_file(old)) fs::permissions(temporary, old.permissions(), ec);
        fs::rename(temporary, replaced, ec);
        if (ec) {
            throw std::runtime_error("Failed to replace file '" + path + "': " + ec.message() +
                                     ".");
        }
    } catch (...) {
        fs::remove(temporary, ec);
        throw;
    }
}

}  // namespace kest
