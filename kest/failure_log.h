// The lines that say why a file, or a page of it, was not restored as asked.
// They go to standard error, each led by the file (and page) it concerns,
// so that a batch's error log tells which frame failed.
#ifndef KEST_FAILURE_LOG_H
#define KEST_FAILURE_LOG_H

#include <iostream>
#include <sstream>
#include <string>

namespace kest {

// " page 2 of 3" for page 1 (from 0) of 3; nothing for a file of one page.
inline std::string pageOf(unsigned page, unsigned pages) {
    if (pages <= 1) return "";
    return " page " + std::to_string(page + 1) + " of " + std::to_string(pages);
}

class FailureLog {
   public:
    // Lines of no file in particular: the pipeline on its own.
    FailureLog() = default;
    explicit FailureLog(const std::string& file) : FailureLog(file, 0, 1) {}
    // Page `page` (from 0) of `pages`.
    FailureLog(const std::string& file, unsigned page, unsigned pages)
        : lead_("'" + file + "'" + pageOf(page, pages) + ": ") {}

    // What leads every line: the file (and page), quoted, and ": ".
    const std::string& lead() const { return lead_; }

    // One line of the parts, streamed as std::ostream writes them, written
    // whole so that lines of a run never interleave.
    template <typename... Parts>
    void line(const Parts&... parts) const {
        std::ostringstream text;
        text << lead_;
        (text << ... << parts);
        text << '\n';
        std::cerr << text.str() << std::flush;
    }

   private:
    std::string lead_;
};

}  // namespace kest

#endif
