/*
 * Builds the benchmark problems. For phase contrast or DIC it makes the model H and R with the
 * program's default kernels, then a synthetic image made from Gaussian blobs pushed through H.
 * System bundles that model with Ht, the system matrix A, a noisy observed image and its linear
 * term b. systemFor keeps at most one System per precision in a static cache, and building a new
 * one first releases both. bytesOf and plainBytes give the byte counts the benchmarks report, and
 * the instantiations at the end provide the float and double versions that the other files use.
 */
#include "problems.h"

#include <cmath>
#include <random>

#include "model.h"

namespace kest_bench {

using kest::CompactMatrixT;

// Any modality other than Phase is named "DIC".
std::string nameOf(Modality modality) { return modality == Modality::Phase ? "phase" : "DIC"; }

template <>
std::string typeName<float>() {
    return "float";
}

template <>
std::string typeName<double>() {
    return "double";
}

// Both kernels are filled in, and only the one matching the modality is passed to
// kest::buildModel, which fills H and R for a size by size frame.
template <class T>
void buildModel(Modality modality, int size, CompactMatrixT<T>& H, CompactMatrixT<T>& R) {
    // The program's defaults.
    kest::PhaseKernel phase;
    phase.amplitude = 1.0f;
    phase.ratio = 0.1f;
    phase.sigma = 2.0f;
    phase.sigmaFactor = 1.25f;
    kest::DicKernel dic;
    dic.sigma = 1.0f;
    dic.angleDeg = 45.0f;
    const kest::Kernel kernel =
        modality == Modality::Phase ? kest::Kernel(phase) : kest::Kernel(dic);
    kest::buildModel(H, R, size, size, kernel, 0.5f);
}

template <class T>
double bytesOf(const CompactMatrixT<T>& A) {
    // Counts the stored form: one size_t per start, two ints and one T per value (12 bytes per
    // float value), and one int for each entry of the xs and ys tables.
    return static_cast<double>(A.starts.size()) * sizeof(std::size_t) +
           static_cast<double>(A.values.size()) * (2 * sizeof(int) + sizeof(T)) +
           static_cast<double>(A.xs.of.size() + A.xs.first.size() + A.ys.of.size() +
                               A.ys.first.size()) *
               sizeof(int);
}

template <class T>
double plainBytes(const CompactMatrixT<T>& A) {
    // Counts what a plain sweep reads: n + 1 size_t column starts, plus one size_t index and one T
    // per entry. For float with n = 512² = 262,144, that is 262,145 × 8 bytes plus 12 bytes per
    // entry.
    return (A.n() + 1.0) * sizeof(std::size_t) +
           static_cast<double>(A.entries()) * (sizeof(std::size_t) + sizeof(T));
}

template <class T>
std::vector<float> forwardImage(const CompactMatrixT<T>& H, int size) {
    struct Blob {
        double x, y, sigma, height;
    };
    // Each blob's position and width are fractions of the frame size, so the same scene scales to
    // 256², 512² or 2048².
    const Blob blobs[] = {{0.30, 0.25, 0.030, 1.0}, {0.70, 0.30, 0.050, 0.8},
                          {0.50, 0.55, 0.020, 0.9}, {0.25, 0.75, 0.060, 0.6},
                          {0.80, 0.80, 0.035, 1.0}, {0.55, 0.15, 0.015, 0.7}};
    const std::size_t n = static_cast<std::size_t>(size) * size;
    std::vector<float> x0(n, 0.0f);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double v = 0;
            for (const Blob& b : blobs) {
                const double dx = x - b.x * size, dy = y - b.y * size, s = b.sigma * size;
                v += b.height * std::exp(-(dx * dx + dy * dy) / (2 * s * s));
            }
            // Where blobs overlap, the sum is capped at 1.
            x0[static_cast<std::size_t>(y) * size + x] = static_cast<float>(std::fmin(v, 1.0));
        }
    }
    // The linear term of H is -(H' x0), in H's precision.
    const kest::VectorT<double> g = kest::linearTermOf(x0.data(), H);
    std::vector<float> image(n);
    for (std::size_t i = 0; i < n; ++i) image[i] = static_cast<float>(-g[i]);
    return image;
}

template <class T>
std::vector<float> observedImage(const CompactMatrixT<T>& H, int size) {
    std::vector<float> image = forwardImage(H, size);
    // Seeding with the size gives every run at one size the same noise. Added to the noise
    // (standard deviation 0.02) is a smooth residue of at most 0.03 in magnitude.
    std::mt19937 random(size);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double u = static_cast<double>(x) / size, v = static_cast<double>(y) / size;
            const double residue = 0.03 * std::sin(5 * u + 1) * std::cos(4 * v - 0.5);
            image[static_cast<std::size_t>(y) * size + x] +=
                static_cast<float>(residue) + noise(random);
        }
    }
    return image;
}

template <class T>
Model<T> modelFor(Modality modality, int size) {
    Model<T> m;
    buildModel(modality, size, m.H, m.R);
    return m;
}

// The initializers run in member declaration order, so model, Ht, A, image and b must be declared
// in this order. Ht needs model, A needs Ht, and b needs both image and Ht.
template <class T>
System<T>::System(Modality modality, int size)
    : modality(modality),
      size(size),
      model(modelFor<T>(modality, size)),
      Ht(kest::transposeOf(model.H)),
      A(kest::systemMatrixOf(model.H, Ht, model.R)),
      image(observedImage(model.H, size)),
      b(kest::linearTermOf(image.data(), Ht)) {}

namespace {

template <class T>
std::shared_ptr<const System<T>>& cached() {
    // There is one static slot per precision, and it lives until releaseSystems or until a System
    // of another shape replaces it.
    static std::shared_ptr<const System<T>> system;
    return system;
}

}  // namespace

template <class T>
std::shared_ptr<const System<T>> systemFor(Modality modality, int size) {
    std::shared_ptr<const System<T>>& c = cached<T>();
    // A request for another modality or size, or for the other precision, clears both slots before
    // building. For example, a cached float phase 512² system is dropped when a double one is
    // requested, so the cache never holds two systems at once.
    if (c && c->modality == modality && c->size == size) return c;
    releaseSystems();
    c = std::make_shared<const System<T>>(modality, size);
    return c;
}

// This only drops the cache's references. A System is freed once every shared_ptr a caller still
// holds is gone too.
void releaseSystems() {
    cached<float>().reset();
    cached<double>().reset();
}

// Instantiates every template for one precision, so that other files can link against the float
// and double versions defined here.
#define KEST_BENCH_INSTANTIATE(T)                                                       \
    template void buildModel<T>(Modality, int, CompactMatrixT<T>&, CompactMatrixT<T>&); \
    template double bytesOf<T>(const CompactMatrixT<T>&);                               \
    template double plainBytes<T>(const CompactMatrixT<T>&);                            \
    template std::vector<float> forwardImage<T>(const CompactMatrixT<T>&, int);         \
    template std::vector<float> observedImage<T>(const CompactMatrixT<T>&, int);        \
    template Model<T> modelFor<T>(Modality, int);                                       \
    template struct System<T>;                                                          \
    template std::shared_ptr<const System<T>> systemFor<T>(Modality, int);

KEST_BENCH_INSTANTIATE(float)
KEST_BENCH_INSTANTIATE(double)

}  // namespace kest_bench
