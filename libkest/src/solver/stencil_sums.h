// The split product's sums over a stencil run, written once over the packet
// width. No include guard: split_product.cpp compiles it for every width
// through each_width.h. It includes nothing itself.

/* a x as the solver forms it from x widened to double: a float matrix rounds
   the exact double product to float, a double matrix keeps it */
template <class P, class T>
KEST_INLINE typename P::V productOf(typename P::V a, typename P::V x) {
    return sizeof(T) == sizeof(float) ? P::roundToFloat(P::mul(a, x)) : P::mul(a, x);
}

/* acc(g) +-= the products of taps begin .. end - 1 for the G packets of
   P::lanes columns from j, step apart, tap by tap, each column's terms in
   order: one chain of additions per column, G packets of chains side by
   side */
template <class P, class T, bool Negative, Product F, int G>
KEST_INLINE void addTaps(const StencilView<T>& S, std::size_t begin, std::size_t end, std::size_t j,
                         std::size_t step, const Unknowns& u, typename P::V* acc) {
    for (std::size_t k = begin; k < end; ++k) {
        const std::size_t s = j + S.off[k];
        typename P::V p[G];
        if constexpr (F == Product::Float) {
            const typename P::F a = P::broadcastFloat(S.val[k]);
            for (int g = 0; g < G; ++g) p[g] = P::productWidened(a, u.x + s + g * step);
        } else if constexpr (F == Product::Fused && G % 2 == 0 && P::lanes > 1) {
            // A vector packet's blocks lie along a row: step is P::lanes.
            for (int g = 0; g < G; g += 2)
                P::template fusedPair<Negative>(S.val[k], u.x + s + g * step, S.below[k], u.addend,
                                                p[g], p[g + 1]);
        } else if constexpr (F == Product::Fused) {
            const typename P::F a = P::broadcastFloat(S.val[k]);
            const typename P::F normal = P::broadcastFloat(S.below[k]);
            const typename P::F addend = P::broadcastFloat(u.addend);
            for (int g = 0; g < G; ++g)
                p[g] = P::template fusedProduct<Negative>(a, u.x + s + g * step, normal, addend);
        } else {
            const typename P::V a = P::broadcast(S.val[k]);
            for (int g = 0; g < G; ++g) p[g] = productOf<P, T>(a, P::load(u.X + s + g * step));
        }
        for (int g = 0; g < G; ++g) acc[g] = Negative ? P::sub(acc[g], p[g]) : P::add(acc[g], p[g]);
    }
}

/* whether the G packets of columns from j, step apart, summing the taps of
   row r, read an unknown whose chunk before[] counts */
template <class P, int G>
KEST_INLINE bool packetsReach(const std::size_t* before, const Unknowns& u, const StencilRow& r,
                              std::size_t j, std::size_t step) {
    if (step == P::lanes) return reaches(before, u.width, r, j, j + G * P::lanes - 1);
    bool any = false;
    for (int g = 0; g < G; ++g)
        any = any || reaches(before, u.width, r, j + g * step, j + g * step + P::lanes - 1);
    return any;
}

/* out(j) = +-sum_k val_k x(j + off_k), k in order, for the G packets of
   P::lanes columns from j, step apart; the tally notes a NaN sum and the
   exact products. The settling form walks the stencil's rows until every
   sum has settled, forming exactly the products of the rows that reach a
   small unknown meanwhile, and takes its sums scaled. */
template <class P, class T, bool Negative, Form F, int G>
KEST_INLINE void stencilBlock(const StencilView<T>& S, std::size_t j, std::size_t step,
                              const Unknowns& u, double* out, Tally& tally) {
    // The loops over the packets here are unrolled before gcc places acc:
    // otherwise it keeps a block's sums on the stack between its loops over
    // the taps and clears them there with a string store, for every block
    // (in a settling sweep that took as long as all its exact products).
    typename P::V acc[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) acc[g] = P::zero();
    std::size_t k = 0;
    if constexpr (F == Form::Settling) {
        const typename P::V settled = P::broadcast(u.settled);
        for (std::size_t r = 0; r < S.rows; ++r) {
            bool done = true;
#pragma GCC unroll 8
            for (int g = 0; g < G; ++g) done = done && P::allAtLeast(acc[g], settled);
            if (done) break;
            const std::size_t end = S.row[r].end;
            if (packetsReach<P, G>(u.smallBefore, u, S.row[r], j, step)) {
                addTaps<P, T, Negative, Product::Fused, G>(S, k, end, j, step, u, acc);
                tally.exact += (end - k) * G * P::lanes;
            } else {
                addTaps<P, T, Negative, Product::Float, G>(S, k, end, j, step, u, acc);
            }
            k = end;
        }
    }
    constexpr Product rest = F == Form::Wide ? Product::Double : Product::Float;
    addTaps<P, T, Negative, rest, G>(S, k, S.len, j, step, u, acc);
    const typename P::V unscale = P::broadcast(u.unscale);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
        if constexpr (F == Form::Settling) acc[g] = P::mul(acc[g], unscale);
        tally.nan = tally.nan || P::any(P::isNaN(acc[g]));
        P::store(out + j + g * step, acc[g]);
    }
}

/* out = the sums of one sign over the columns first + i step, i < count, of
   a stencil whose entries S holds: along a row eight packets of columns at
   a time, down an image column eight single columns at a time. A column's
   sums do not depend on its neighbours, so the last block ends where the
   run ends and sums again some columns of the one before it, rather than
   leave them to a single packet or column, whose chain of additions waits
   on itself; only a run shorter than a block is taken a packet, then a
   column, at a time. */
template <class T, bool Negative, Form F>
void stencilSpan(const StencilView<T>& S, std::size_t first, std::size_t count, std::size_t step,
                 const Unknowns& u, double* out, Tally& tally) {
    constexpr std::size_t lanes = Packet::lanes;
    const auto blocks = [&](std::size_t width, auto block) {
        if (count < width) return std::size_t{0};
        std::size_t i = 0;
        for (; i + width <= count; i += width) block(i);
        if (i < count) block(count - width);
        return count;
    };
    std::size_t i = 0;
    if (step == 1) {
        i = blocks(8 * lanes, [&](std::size_t at) {
            stencilBlock<Packet, T, Negative, F, 8>(S, first + at, lanes, u, out, tally);
        });
        if (i == 0)
            i = blocks(lanes, [&](std::size_t at) {
                stencilBlock<Packet, T, Negative, F, 1>(S, first + at, lanes, u, out, tally);
            });
    } else {
        i = blocks(8, [&](std::size_t at) {
            stencilBlock<ScalarPacket, T, Negative, F, 8>(S, first + at * step, step, u, out,
                                                          tally);
        });
    }
    for (; i < count; ++i)
        stencilBlock<ScalarPacket, T, Negative, F, 1>(S, first + i * step, 1, u, out, tally);
}

/* both sums of a run's columns, from its stencil's positive taps and the
   others */
template <class T, Form F>
void splitSpan(const StencilView<T>& positive, const StencilView<T>& other, std::size_t first,
               std::size_t count, std::size_t step, const Unknowns& u, double* xp, double* xm,
               Tally& tally) {
    stencilSpan<T, false, F>(positive, first, count, step, u, xp, tally);
    stencilSpan<T, true, F>(other, first, count, step, u, xm, tally);
}

/* X = x widened, for the n unknowns */
template <class P>
void widen(const float* x, std::size_t n, double* X) {
    std::size_t j = 0;
    for (; j + P::lanes <= n; j += P::lanes) P::store(X + j, P::widen(x + j));
    for (; j < n; ++j) X[j] = x[j];
}

/* the n unknowns scaled by 2^K by their bits, so that no floating-point
   instruction meets a subnormal; before[c + 1] = before[c] + whether chunk
   c holds a small unknown, over every chunk. A chunk at a time, in the
   compiler's vectors of kChunk lanes; the last chunk is padded with zeros. */
inline Scaling scaleAndFlag(const float* x, std::size_t n, const ScaleBounds& b, float* xs,
                            std::size_t* before) {
    typedef std::uint32_t Bits __attribute__((vector_size(4 * kChunk)));
    typedef std::int32_t Ints __attribute__((vector_size(4 * kChunk)));
    typedef float Floats __attribute__((vector_size(4 * kChunk)));
    const std::uint32_t shift = static_cast<std::uint32_t>(b.scale) << 23;
    const std::uint32_t infinity = 0x7f800000u;
    const float stepScale = std::ldexp(1.0f, b.scale - 149);
    /* whether a lane of v is not 0 */
    const auto any = [](const Bits& v) {
        std::uint64_t halves[kChunk / 2];
        std::memcpy(halves, &v, sizeof v);
        std::uint64_t all = 0;
        for (std::uint64_t h : halves) all |= h;
        return all != 0;
    };
    Bits negative = {}, tooLarge = {};
    std::size_t small = before[0] = 0;
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t first = c * kChunk;
        const bool whole = first + kChunk <= n;
        Bits bits = {};
        if (whole) {
            std::memcpy(&bits, x + first, sizeof bits);
        } else {
            std::memcpy(&bits, x + first, (n - first) * sizeof(float));
        }
        const Bits sign = bits & 0x80000000u, magnitude = bits & 0x7fffffffu;
        const Bits exponent = bits & infinity;
        // A subnormal's mantissa counts steps of 2^-149; a normal one moves
        // up K binades; infinities and NaNs stay.
        const Floats steps = __builtin_convertvector((Ints)magnitude, Floats) * stepScale;
        const Bits normal = exponent != infinity ? bits + shift : bits;
        const Bits out = exponent == 0 ? ((Bits)steps | sign) : normal;
        const Bits nonzero = (Bits)(magnitude != 0);
        if (whole) {
            std::memcpy(xs + first, &out, sizeof out);
        } else {
            std::memcpy(xs + first, &out, (n - first) * sizeof(float));
        }
        negative |= (Bits)(sign != 0) & nonzero & (Bits)(magnitude <= infinity);
        tooLarge |= (Bits)(exponent != infinity) & (Bits)(magnitude > b.largestBits);
        small += any(nonzero & (Bits)(magnitude < b.leastBits));
        before[c + 1] = small;
    }
    return Scaling{any(negative), any(tooLarge)};
}
