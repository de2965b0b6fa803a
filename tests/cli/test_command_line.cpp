// The argument scanner: option splitting, name matching, value conversion
// and the texts of its failures.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

using kest::CommandLine;

// A mutable argv, as a process gets it; argv[argc] is null.
class Argv {
   public:
    // The pointers are taken only after storage holds its final strings, so each char* points into
    // a string this object owns and stays valid as long as the object does.
    Argv(std::vector<std::string> args) : storage(std::move(args)) {
        for (auto& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }

   private:
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// Scans one argument after the program name.
struct Scanned {
    // args is declared before cmdline, so it is built first and cmdline's initializer gets a live
    // argc and argv.
    Argv args;
    CommandLine cmdline;
    explicit Scanned(const std::string& arg)
        : args({"kest", arg}), cmdline(args.argc(), args.argv()) {
        // One call steps past the program name onto the single argument; if there is no argument,
        // the test records a failure.
        EXPECT_TRUE(cmdline.next());
    }
};

TEST(CommandLine, SplitsOptionNameAndValue) {
    struct Case {
        const char* arg;
        const char* name;
        const char* value;
    };
    // Only the first '=' splits, so "--output=a=b" keeps "a=b". One or two leading dashes are
    // stripped and a third stays in the name. A value that starts with a quote loses it, and
    // anything after the closing quote is dropped ("\"a b\"c" gives "a b"); an unclosed quote
    // takes the rest. Quotes further in are kept.
    const Case cases[] = {
        {"-x", "x", ""},
        {"--x", "x", ""},
        {"-x=1", "x", "1"},
        {"--x=1", "x", "1"},
        {"---x", "-x", ""},
        {"-", "", ""},
        {"--", "", ""},
        {"--o=", "o", ""},
        {"--output=a=b", "output", "a=b"},
        {"--o=\"a b\"c", "o", "a b"},
        {"--o=\"abc", "o", "abc"},
        {"--o=a\"b\"", "o", "a\"b\""},
        {"-=5", "", "5"},
    };
    for (const auto& c : cases) {
        Scanned s(c.arg);
        EXPECT_TRUE(s.cmdline.isOption()) << c.arg;
        // A null short name means only the long name is compared.
        EXPECT_TRUE(s.cmdline.matches(nullptr, c.name)) << c.arg;
        EXPECT_STREQ(s.cmdline.value(), c.value) << c.arg;
        // The argument keeps its text as typed although argv was split.
        EXPECT_STREQ(s.cmdline.argument(), c.arg);
    }
}

TEST(CommandLine, NamesMatchWhateverTheDashes) {
    // The short name and the long name each match with one or two dashes, and any "=value" is
    // ignored in the comparison.
    for (const char* arg : {"-o", "--o", "-output", "--output", "--output=x.tif"}) {
        Scanned s(arg);
        EXPECT_TRUE(s.cmdline.matches("o", "output")) << arg;
    }
    // Matching is exact and case-sensitive: no prefixes, no third dash, and a bare "-" or "--"
    // matches no name.
    for (const char* arg : {"-O", "--Output", "--outputs", "---o", "-", "--"}) {
        Scanned s(arg);
        EXPECT_FALSE(s.cmdline.matches("o", "output")) << arg;
        EXPECT_FALSE(s.cmdline.matches(nullptr, "nthreads")) << arg;
    }
}

TEST(CommandLine, FileArgumentsAreNotOptions) {
    // Without a leading dash an argument is a file, even when it holds '=', and its value is null
    // rather than empty.
    for (const char* arg : {"a.tif", "", "dir/x-y.png", "a=b"}) {
        Scanned s(arg);
        EXPECT_FALSE(s.cmdline.isOption()) << arg;
        EXPECT_EQ(s.cmdline.value(), nullptr) << arg;
        EXPECT_STREQ(s.cmdline.argument(), arg);
    }
}

TEST(CommandLine, WalksEveryArgumentOnceInOrder) {
    Argv args({"kest", "-i=2", "a.tif", "--divide", "b.tif"});
    CommandLine cmdline(args.argc(), args.argv());
    std::vector<std::string> seen;
    std::vector<bool> options;
    while (cmdline.next()) {
        seen.push_back(cmdline.argument());
        options.push_back(cmdline.isOption());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"-i=2", "a.tif", "--divide", "b.tif"}));
    EXPECT_EQ(options, (std::vector<bool>{true, false, true, false}));
    // After the last argument the scanner reports no option, and further next() calls keep
    // returning false.
    EXPECT_FALSE(cmdline.isOption());
    EXPECT_FALSE(cmdline.next());

    // A command line with only the program name yields no arguments at all.
    Argv none({"kest"});
    CommandLine empty(none.argc(), none.argv());
    EXPECT_FALSE(empty.next());
}

TEST(Conversion, WholeTextMustBeANumber) {
    // Leading spaces and a sign are accepted, and a double that overflows becomes infinity rather
    // than an error.
    EXPECT_EQ(kest::toDouble("1.5"), 1.5);
    EXPECT_EQ(kest::toDouble("+5"), 5.0);
    EXPECT_EQ(kest::toDouble(" 5"), 5.0);
    EXPECT_TRUE(std::isinf(kest::toDouble("1e400")));
    EXPECT_EQ(kest::toLong("+5", 10), 5);
    EXPECT_EQ(kest::toLong(" -7", 10), -7);
    // Out of the 32-bit range: the nearest limit, not an error.
    EXPECT_EQ(kest::toLong("2147483648", 10), INT32_MAX);
    EXPECT_EQ(kest::toLong("-99999999999", 10), INT32_MIN);

    // Any trailing text, even a single space, rejects the whole string. The exception text quotes
    // the input exactly, including an empty one.
    for (const char* bad : {"", "12abc", "5 ", "abc", "-"}) {
        try {
            kest::toDouble(bad);
            ADD_FAILURE() << "converted '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "Could not convert string '" + std::string(bad) + "' to double.");
        }
    }
    // Base 10 refuses the "0x" prefix, and a decimal point is not part of a long.
    for (const char* bad : {"", "12abc", "0x10", "5 ", "1.5"}) {
        try {
            kest::toLong(bad, 10);
            ADD_FAILURE() << "converted '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(),
                      "Could not convert string '" + std::string(bad) + "' to a long integer.");
        }
    }
}

TEST(Conversion, EqualsIsExactAndNullSafe) {
    EXPECT_TRUE(kest::equals("scale", "scale"));
    EXPECT_TRUE(kest::equals("", ""));
    EXPECT_FALSE(kest::equals("Scale", "scale"));
    EXPECT_FALSE(kest::equals("scale", "scales"));
    EXPECT_FALSE(kest::equals(nullptr, "scale"));
    EXPECT_FALSE(kest::equals("scale", nullptr));
    // A null pointer equals nothing, not even another null pointer.
    EXPECT_FALSE(kest::equals(nullptr, nullptr));
}

// The bounds travel as doubles and are cast back for getLong; INT32_MAX and INT32_MIN are exact in
// a double, so no bound shifts. The function returns the exception text, or "(accepted)" when
// nothing is thrown.
std::string failureOf(const std::string& arg, bool isDouble, double min, double max) {
    Scanned s(arg);
    try {
        if (isDouble)
            s.cmdline.getDouble(min, max);
        else
            s.cmdline.getLong(static_cast<std::int32_t>(min), static_cast<std::int32_t>(max));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(CommandLine, BadValuesNameTheArgumentAsTyped) {
    struct Case {
        const char* arg;
        bool isDouble;
        double min, max;
        const char* message;
    };
    // Each failure message starts with "Bad argument '<as typed>': ". Range failures print the
    // violated bound with six significant digits, so DBL_MAX shows as 1.79769e+308. "1e400"
    // converts to infinity and then fails the upper bound rather than the conversion. A missing
    // value is converted as the empty string, and quotes are stripped before conversion, so "2x"
    // is what fails.
    const Case cases[] = {
        {"--max-it=0", false, 1, INT32_MAX, "Bad argument '--max-it=0': Value must be >= 1."},
        {"-D=4", false, 0, 3, "Bad argument '-D=4': Value must be <= 3."},
        {"--scale=0", true, 0.001, DBL_MAX, "Bad argument '--scale=0': Value must be >= 0.001."},
        {"--scale=1e400", true, 0.001, DBL_MAX,
         "Bad argument '--scale=1e400': Value must be <= 1.79769e+308."},
        {"-p=-1e-9", true, 0, DBL_MAX, "Bad argument '-p=-1e-9': Value must be >= 0."},
        {"--scale", true, 0.001, DBL_MAX,
         "Bad argument '--scale': Could not convert string '' to double."},
        {"-i=\"2x\"", false, 0, 2,
         "Bad argument '-i=\"2x\"': Could not convert string '2x' to a long integer."},
        {"--m=0x10", false, 1, INT32_MAX,
         "Bad argument '--m=0x10': Could not convert string '0x10' to a long integer."},
        // A value equal to a bound is accepted.
        {"--scale=0.001", true, 0.001, DBL_MAX, "(accepted)"},
        {"-D=3", false, 0, 3, "(accepted)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.arg, c.isDouble, c.min, c.max), c.message);
    }
}

TEST(CommandLine, GettersReturnConvertedValues) {
    // With no bounds, getDouble accepts negatives.
    EXPECT_EQ(Scanned("--scale=\"0.25\"").cmdline.getDouble(0.001, DBL_MAX), 0.25);
    EXPECT_EQ(Scanned("-l=-3").cmdline.getDouble(), -3.0);
    EXPECT_EQ(Scanned("--intensity-step=-50").cmdline.getLong(), -50);
    // 99999999999 is first clamped to INT32_MAX, which then passes the upper bound INT32_MAX, so
    // no error is raised.
    EXPECT_EQ(Scanned("-m=99999999999").cmdline.getLong(1, INT32_MAX), INT32_MAX);
    // A NaN passes every range check; the scanner adds no rule of its own.
    EXPECT_TRUE(std::isnan(Scanned("--scale=nan").cmdline.getDouble(0.001, DBL_MAX)));
    try {
        // A comma is not a decimal separator here, so "1,5" fails to convert.
        Scanned("-t=1,5").cmdline.getDouble();
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Bad argument '-t=1,5': Could not convert string '1,5' to double.");
    }
}

TEST(CommandLine, ProgramNameDropsTheDirectory) {
    // The name is the text after the last '/' or '\\'; a trailing separator leaves an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\tools\\prog.exe", "prog.exe"},   {"./prog", "prog"}, {"prog", "prog"},
        {"/usr/local/bin/kest64d", "kest64d"}, {"dir/", ""},
    };
    for (const auto& c : cases) {
        Argv args({c.first});
        CommandLine cmdline(args.argc(), args.argv());
        EXPECT_STREQ(cmdline.programName(), c.second) << c.first;
    }
    // With argc 0, whether argv is null or holds only a null pointer, there is no program name and
    // no argument to step onto.
    EXPECT_EQ(CommandLine(0, nullptr).programName(), nullptr);
    char* noName[] = {nullptr};
    CommandLine unnamed(0, noName);
    EXPECT_EQ(unnamed.programName(), nullptr);
    EXPECT_FALSE(unnamed.next());
}

}  // namespace
