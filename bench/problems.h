// The restoration problems the benchmarks time: the model of a square image
// with the program's default settings, its system matrix and an image made
// by the model itself (a few blobs seen through H).
#ifndef KEST_BENCH_PROBLEMS_H
#define KEST_BENCH_PROBLEMS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "compact_matrix.h"
#include "sparse_matrix.h"
#include "vector.h"

namespace kest_bench {

enum class Modality { Phase, Dic };

std::string nameOf(Modality modality);

template <class T>
std::string typeName();

// Program defaults: DIC sigma 1, angle 45; phase sigma 2, sigmaFactor 1.25,
// amplitude 1, ratio 0.1; smoothness 0.5 for both.
template <class T>
void buildModel(Modality modality, int size, kest::CompactMatrixT<T>& H,
                kest::CompactMatrixT<T>& R);

/* bytes a compact matrix holds: its stencils and the classes of its axes */
template <class T>
double bytesOf(const kest::CompactMatrixT<T>& A);

/* bytes of the whole matrix in plain form, which one plain pass over it
   reads: its entries' indices and values, and its column starts */
template <class T>
double plainBytes(const kest::CompactMatrixT<T>& A);

/* g = H' x0 for x0 a few Gaussian blobs in [0, 1]: the image the model
   predicts */
template <class T>
std::vector<float> forwardImage(const kest::CompactMatrixT<T>& H, int size);

/* forwardImage with what a flattened camera frame still holds: a slowly
   varying residue of the background and noise (the same on every call) */
template <class T>
std::vector<float> observedImage(const kest::CompactMatrixT<T>& H, int size);

template <class T>
struct Model {
    kest::CompactMatrixT<T> H, R;
};

template <class T>
Model<T> modelFor(Modality modality, int size);

// Everything a whole-image solve starts from, formed as the drivers form it.
template <class T>
struct System {
    System(Modality modality, int size);

    Modality modality;
    int size;
    Model<T> model;
    kest::CompactMatrixT<T> Ht, A;
    std::vector<float> image;  // observedImage
    kest::VectorT<double> b;   // -(H image)
};

// Built on first use and kept until a different one is asked for, so that
// the repetitions of a benchmark share it and at most one is held at a time.
template <class T>
std::shared_ptr<const System<T>> systemFor(Modality modality, int size);

void releaseSystems();

// Program defaults of the solver.
constexpr double kSparsity = 0.001;
constexpr double kAlpha = 0.2;

}  // namespace kest_bench

#endif
