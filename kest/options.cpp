/*
 * Looks up each command-line option in one table (its names, value type and bounds, the setter it
 * calls, and its usage lines) and applies it to a Session. applyOption finds the table row with
 * optionOf, converts and checks the value through the scanner in valueOf, and then calls the row's
 * setter. checkArguments runs first, over a copy of argv, and throws std::invalid_argument for
 * values typed without '=' and for options after the last file. printUsage prints the table's
 * usage lines in table order and ends the process; refuseOption first names the unknown argument.
 */
#include "options.h"

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "command_line.h"
#include "preprocessor.h"

namespace kest {

namespace {

// None is a flag with no value, Text keeps the text as typed, and Integer and Real are converted
// and checked against the row's bounds by the scanner.
enum class ValueType { None, Text, Integer, Real };

// The value as the scanner gives it: the text, and the number for the two
// numeric types.
struct Value {
    const char* text;
    double number;
};

using Apply = void (*)(Session&, const Value&);

struct Option {
    const char* shortName;  // null when there is none
    const char* longName;
    ValueType type;
    // For Integer rows these are cast to int32 before they reach getLong, so kIntMin and kIntMax
    // give the whole int32 range.
    double min, max;  // inclusive; the type's whole range means no bounds
    Apply apply;
    const char* usage;  // its lines of the usage text, with the blank lines and headings before it
};

// Gives the member's type from a pointer-to-member type, so that set<&S::scale> knows which type
// to cast the number to.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using type = T;
};

// Writes the value into a setting of its type; methods are numbered from 0
// in their declaration order.
template <auto field>
void set(Session& s, const Value& v) {
    using T = typename MemberOf<decltype(field)>::type;
    // Enum settings are truncated to int first; the table's bounds keep the number among the
    // declared values (for example, -F takes only 0 to 2).
    if constexpr (std::is_enum_v<T>)
        s.kest.*field = static_cast<T>(static_cast<int>(v.number));
    else
        s.kest.*field = static_cast<T>(v.number);
}

// The value is fixed when the table is built and the option's Value is ignored, so -n always sets
// normalize to false.
template <auto field, bool value>
void setFlag(Session& s, const Value&) {
    s.kest.*field = value;
}

// The text is copied into the session's output path, which names the output of the next file.
void setOutput(Session& s, const Value& v) { s.outfile = v.text; }
// Goes through Preprocessor::setThreadCount, which announces the count and passes it on to the
// library; the table's bounds keep it at 1 or more.
void setThreads(Session& s, const Value& v) { s.kest.setThreadCount(static_cast<int>(v.number)); }

using S = PreprocessorSettings;
// Short names that keep the table rows on few lines.
constexpr ValueType None = ValueType::None, Text = ValueType::Text, Int = ValueType::Integer,
                    Real = ValueType::Real;
// Within the int32 range an Integer option has no bounds of its own.
constexpr double kIntMin = INT32_MIN, kIntMax = INT32_MAX;
// Real rows with -kInf and kInf accept any number the scanner can read.
constexpr double kInf = std::numeric_limits<double>::infinity();

// In the order of the usage text; no two options share a name.
const Option kOptions[] = {
    {"o", "output", Text, 0, 0, setOutput,
     " -o --output=             string  Output path (default: *.preprocessed.tif)"},
    {nullptr, "nthreads", Int, 1, kIntMax, setThreads,
     "    --nthreads=           int     Maximum number of threads (default: automatic)"},
    {"n", "no-normalize", None, 0, 0, setFlag<&S::normalize, false>,
     " -n --no-normalize                Do not normalize output image"},
    {"D", "denoise-method", Int, 0, 3, set<&S::denoiseMethod>,
     "\n"
     " -D --denoise-method=     int     Denoising method (default: 0)\n"
     "      0 : none\n"
     "      1 : median filter\n"
     "      2 : bilateral filter\n"
     "      3 : Gaussian blur"},
    {nullptr, "median-radius", Int, 1, kIntMax, set<&S::medianRadius>,
     "    --median-radius=      int     Median filter radius (default: 1)"},
    {nullptr, "intensity-sigma", Real, -kInf, kInf, set<&S::intensitySigma>,
     "    --intensity-sigma=    double  Bilateral filter intensity sigma (default: 0.1)"},
    {nullptr, "intensity-step", Int, kIntMin, kIntMax, set<&S::intensityStep>,
     "    --intensity-step=     int     Bilateral filter intensity step (default: -50)"},
    {nullptr, "spatial-sigma", Real, -kInf, kInf, set<&S::spatialSigma>,
     "    --spatial-sigma=      double  Bilateral filter spatial sigma (default: 2.0)"},
    {nullptr, "spatial-step", Int, kIntMin, kIntMax, set<&S::spatialStep>,
     "    --spatial-step=       int     Bilateral filter spatial step (default: -50)"},
    {nullptr, "gauss-sigma", Real, -kInf, kInf, set<&S::gaussSigma>,
     "    --gauss-sigma=        double  Gaussian blur sigma (default: 0.5)"},
    {"F", "flatten-method", Int, 0, 2, set<&S::flattenMethod>,
     "\n"
     " -F --flatten-method=     int     Flattening method (default: 2)\n"
     "      0 : none\n"
     "      1 : polynomial fit\n"
     "      2 : diffusion"},
    {nullptr, "xx-order", Int, kIntMin, kIntMax, set<&S::xxOrder>,
     "    --xx-order=           int     Polynomial x -term order (default: 2)"},
    {nullptr, "yy-order", Int, kIntMin, kIntMax, set<&S::yyOrder>,
     "    --yy-order=           int     Polynomial y -term order (default: 2)"},
    {nullptr, "xy-order", Int, kIntMin, kIntMax, set<&S::xyOrder>,
     "    --xy-order=           int     Polynomial xy-term order (default: 2)"},
    {nullptr, "diffuse-sigma", Real, -kInf, kInf, set<&S::diffuseSigma>,
     "    --diffuse-sigma=      double  Diffuse sigma (default: 50.0)"},
    {nullptr, "diffuse-it", Int, kIntMin, kIntMax, set<&S::diffuseIt>,
     "    --diffuse-it=         int     Diffuse iterations (default: 0)"},
    {nullptr, "divide", None, 0, 0, setFlag<&S::divide, true>,
     "    --divide                      Divide rather than subtract flat field"},
    {"i", "modality", Int, 0, 2, set<&S::modality>,
     "\n"
     " -i --modality=           int     Imaging modality (default: 1)\n"
     "      1 : differential interference contrast (DIC)\n"
     "      2 : phase contrast"},
    {nullptr, "scale", Real, 0.001, DBL_MAX, set<&S::scale>,
     "    --scale=              double  Image scaling factor (default: 1.0)"},
    {"r", "smoothness", Real, 0.001, DBL_MAX, set<&S::smoothness>,
     " -r --smoothness=         double  Smoothness coefficient (default: 0.5)"},
    {"p", "sparsity", Real, 0.0, DBL_MAX, set<&S::sparsity>,
     " -p --sparsity=           double  Sparseness coefficient (default; 0.001)"},
    {"l", "alpha", Real, -kInf, kInf, set<&S::alpha>,
     " -l --alpha=              double  Sparseness reweighting factor (default: 0.2)"},
    {"t", "tol", Real, -kInf, kInf, set<&S::tol>,
     " -t --tol=                double  Stopping error tolerance (default: 1e-06)"},
    {"m", "max-it", Int, 1, kIntMax, set<&S::maxIt>,
     " -m --max-it=             int     Maximum iterations (default: 10000)"},
    {"I", "invert", None, 0, 0, setFlag<&S::invert, true>,
     " -I --invert                      Invert imaging model"},
    {"a", "angle", Real, -kInf, kInf, set<&S::angle>,
     "\n"
     "DIC Specific Options:\n"
     " -a --angle=              double  Shear angle (in degrees, default: 45)"},
    {"s", "softness", Real, -kInf, kInf, set<&S::softness>,
     " -s --softness=           double  Derivative softness (default: 1.0)"},
    {"A", "halo-amount", Real, 0.0, DBL_MAX, set<&S::haloAmount>,
     "\n"
     "Phase Contrast Specific Options:\n"
     " -A --halo-amount=        double  Halo amount (default: 1.0)"},
    {"C", "halo-contrast", Real, 0.0, DBL_MAX, set<&S::haloContrast>,
     " -C --halo-contrast=      double  Halo contrast ratio (default: 0.1)"},
    {"R", "halo-sigma-ratio", Real, 0.0, DBL_MAX, set<&S::haloSigmaRatio>,
     " -R --halo-sigma-ratio=   double  Halo standard deviation ratio (default: 1.25)"},
    {"S", "halo-sigma", Real, 0.0, DBL_MAX, set<&S::haloSigma>,
     " -S --halo-sigma=         double  Halo standard deviation (default: 2.0)"},
};

// Integer values come back from getLong as int32 and are widened to double, which holds every
// int32 exactly. Text and None rows carry the text and a number of 0. A bad or out-of-range value
// leaves through the scanner's exception.
Value valueOf(const Option& o, const CommandLine& cmdline) {
    switch (o.type) {
        case ValueType::Integer:
            return {cmdline.value(),
                    static_cast<double>(cmdline.getLong(static_cast<std::int32_t>(o.min),
                                                        static_cast<std::int32_t>(o.max)))};
        case ValueType::Real:
            return {cmdline.value(), cmdline.getDouble(o.min, o.max)};
        case ValueType::Text:
        case ValueType::None:
            break;
    }
    return {cmdline.value(), 0.0};
}

// Searches linearly in table order and returns the first match. Because no two rows share a name,
// the order does not change the result.
const Option* optionOf(const CommandLine& cmdline) {
    for (const Option& o : kOptions)
        if (cmdline.matches(o.shortName, o.longName)) return &o;
    return nullptr;
}

// The message for an option that needs a value typed without '=': the value
// it would have had ("") fails to convert as before, and a second line shows
// the form that works, with the next argument as the value where it looks
// like one (`--angle 30`, or `-o out.tif in.tif`).
std::string missingValue(const Option& o, const CommandLine& cmdline, const char* next,
                         bool moreAfterNext) {
    std::string message, example;
    // A text option cannot fail to convert, so the message is written here. The next argument
    // serves as the example only if it does not start with '-' and is not the last argument, which
    // is taken to be the file. `-o out.tif in.tif` gives `-o=out.tif`; `-o in.tif` gives
    // `-o=out.tif` from the default.
    if (o.type == ValueType::Text) {
        message = "Bad argument '" + std::string(cmdline.argument()) + "': Missing value.";
        example = next != nullptr && next[0] != '-' && moreAfterNext ? next : "out.tif";
    } else {
        // Converting the empty value is expected to throw, and its message is reused. If it does
        // not throw, the message stays empty.
        try {
            valueOf(o, cmdline);
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
        example = o.type == ValueType::Integer ? "<integer>" : "<number>";
        // The next argument is shown only if it parses as the option's type. `--angle 30` gives
        // `--angle=30`; `--angle in.tif` keeps `<number>`.
        if (next != nullptr) {
            try {
                if (o.type == ValueType::Integer)
                    toLong(next, 10);
                else
                    toDouble(next);
                example = next;
            } catch (const std::invalid_argument&) {
            }
        }
    }
    return message + "\nA value goes after '=' in the same argument: " + cmdline.argument() + "=" +
           example;
}

// Each line ends with a flushed end of line.
void printLines(const char* text) {
    // Each piece between '\n' characters is written as its own line, and empty pieces become blank
    // lines. For example, "\n" writes two blank lines: one before the '\n' and one before the
    // terminator.
    const char* line = text;
    for (const char* p = text;; ++p) {
        if (*p != '\n' && *p != '\0') continue;
        std::cerr.write(line, p - line) << std::endl;
        if (*p == '\0') return;
        line = p + 1;
    }
}

}  // namespace

// The value is converted before the setter runs, so a bad value throws and leaves every setting as
// it was.
bool applyOption(const CommandLine& cmdline, Session& session) {
    const Option* o = optionOf(cmdline);
    if (o == nullptr) return false;
    o->apply(session, valueOf(*o, cmdline));
    return true;
}

void checkArguments(int argc, char** argv) {
    CommandLineCopy copy(argc, argv);
    CommandLine& scan = copy.scanner();
    std::vector<std::string> trailing;  // the options after the last file so far
    bool anyFile = false;
    // i follows the argv index of the current argument, so argv[i + 1] is the argument typed after
    // it.
    for (int i = 1; scan.next(); ++i) {
        if (!scan.isOption()) {
            anyFile = true;
            // A file resets the list, so only options after the last file are left in it.
            trailing.clear();
            continue;
        }
        const Option* o = optionOf(scan);
        // The run ends at an unknown option: nothing after it is ever used.
        if (o == nullptr) return;
        // Flags never need '='. Any other option without '=' in its argument stops the check.
        if (o->type != ValueType::None && std::strchr(scan.argument(), '=') == nullptr)
            throw std::invalid_argument(
                missingValue(*o, scan, i + 1 < argc ? argv[i + 1] : nullptr, i + 2 < argc));
        trailing.push_back(scan.argument());
    }
    // With no files, trailing options are allowed. With none after the last file, there is nothing
    // to report.
    if (!anyFile || trailing.empty()) return;
    std::string message = "Options after the last file apply to no file:";
    for (std::size_t i = 0; i < trailing.size(); ++i)
        message += (i == 0 ? " '" : ", '") + trailing[i] + "'";
    throw std::invalid_argument(message +
                                ".\nAn option acts on the files after it: put these before "
                                "the files they are meant for.");
}

void refuseOption(const CommandLine& cmdline) {
    // -h and --help match no table row, so they arrive here too and print the usage without the
    // "Unknown option" line.
    if (!cmdline.matches("h", "help"))
        std::cerr << "Unknown option '" << cmdline.argument() << "'." << std::endl;
    printUsage(cmdline.programName());
}

// A process started without any argv[0] still gets a usage line.
void printUsage(const char* programName) {
    // A null or empty argv[0] falls back to the name "kest".
    const char* name = programName != nullptr && *programName != '\0' ? programName : "kest";
    std::cerr << "Usage: " << name << " [options] <files>" << std::endl;
    // The help line is printed here because -h has no row in the table.
    printLines("\nOptions:\n -h --help                        Display this message");
    for (const Option& o : kOptions) printLines(o.usage);
    // Ends the usage text with two blank lines.
    printLines("\n");
    // The status is 1 even when help was asked for.
    std::exit(1);
}

}  // namespace kest
