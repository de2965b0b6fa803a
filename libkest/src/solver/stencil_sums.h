// The split product's sums over a stencil run, written once over the packet
// width. No include guard: split_product.cpp compiles it for every width
// through each_width.h. It includes nothing itself.

/* a x as the solver forms it from x widened to double: a float matrix rounds
   the exact double product to float, a double matrix keeps it */
template <class P, class T>
KEST_INLINE typename P::V productOf(typename P::V a, typename P::V x) {
    return sizeof(T) == sizeof(float) ? P::roundToFloat(P::mul(a, x)) : P::mul(a, x);
}

/* a x rounded to float, from x widened, without a subnormal operand or
   result even where the product's float is subnormal: below 2^-125 the
   product's float is the multiple of 2^-149 nearest to it (subnormals and
   the least binade of normals alike), which adding and taking away a
   constant whose last bit is worth 2^-149 gives; above, the conversion.
   The product is known to be >= 0, or with Negative <= 0 (or NaN). */
template <class P, bool Negative>
KEST_INLINE typename P::V exactFloatProduct(typename P::V a, typename P::V x) {
    const typename P::V p = P::mul(a, x), steps = P::broadcast(0x1.8p-97);
    const typename P::V onGrid = P::sub(P::add(p, steps), steps);
    const typename P::Mask small = Negative ? P::greater(p, P::broadcast(-0x1p-125))
                                            : P::greater(P::broadcast(0x1p-125), p);
    return P::select(small, onGrid, P::roundToFloat(p));
}

/* acc(g) +-= the products of taps begin .. end - 1 for the G packets of
   P::lanes columns from j, step apart, tap by tap, each column's terms in
   order: one chain of additions per column, G packets of chains side by
   side */
template <class P, class T, bool Negative, Product F, int G>
KEST_INLINE void addTaps(const StencilView<T>& S, std::size_t begin, std::size_t end,
                         std::size_t j, std::size_t step, const Unknowns& u, typename P::V* acc) {
    for (std::size_t k = begin; k < end; ++k) {
        const std::size_t s = j + S.off[k];
        typename P::V p[G];
        if constexpr (F == Product::Float) {
            const typename P::F a = P::broadcastFloat(S.val[k]);
            for (int g = 0; g < G; ++g) p[g] = P::productWidened(a, u.x + s + g * step);
        } else {
            const typename P::V a = P::broadcast(S.val[k]);
            for (int g = 0; g < G; ++g) {
                const typename P::V x = P::load(u.X + s + g * step);
                p[g] = F == Product::Exact ? exactFloatProduct<P, Negative>(a, x)
                                            : productOf<P, T>(a, x);
            }
        }
        for (int g = 0; g < G; ++g) acc[g] = Negative ? P::sub(acc[g], p[g]) : P::add(acc[g], p[g]);
    }
}

/* whether the G packets of columns from j, step apart, summing the taps of
   row r, read a flagged unknown */
template <class P, int G>
KEST_INLINE bool packetsReadSmall(const Unknowns& u, const StencilRow& r, std::size_t j,
                                  std::size_t step) {
    if (step == P::lanes) return readsSmall(u, r, j, j + G * P::lanes - 1);
    bool any = false;
    for (int g = 0; g < G; ++g)
        any = any || readsSmall(u, r, j + g * step, j + g * step + P::lanes - 1);
    return any;
}

/* out(j) = +-sum_k val_k x(j + off_k), k in order, for the G packets of
   P::lanes columns from j, step apart; nan is set when a sum is NaN. The
   settling form walks the stencil's rows until every sum has settled,
   forming exactly the products of the rows that reach a small unknown
   meanwhile. */
template <class P, class T, bool Negative, Form F, int G>
KEST_INLINE void stencilBlock(const StencilView<T>& S, std::size_t j, std::size_t step,
                              const Unknowns& u, double* out, bool& nan) {
    typename P::V acc[G];
    for (int g = 0; g < G; ++g) acc[g] = P::zero();
    std::size_t k = 0;
    if constexpr (F == Form::Settling) {
        const typename P::V settled = P::broadcast(u.settled);
        for (std::size_t r = 0; r < S.rows; ++r) {
            bool done = true;
            for (int g = 0; g < G; ++g) done = done && P::allAtLeast(acc[g], settled);
            if (done) break;
            const std::size_t end = S.row[r].end;
            if (packetsReadSmall<P, G>(u, S.row[r], j, step)) {
                addTaps<P, T, Negative, Product::Exact, G>(S, k, end, j, step, u, acc);
            } else {
                addTaps<P, T, Negative, Product::Float, G>(S, k, end, j, step, u, acc);
            }
            k = end;
        }
    }
    constexpr Product rest = F == Form::Wide ? Product::Double : Product::Float;
    addTaps<P, T, Negative, rest, G>(S, k, S.len, j, step, u, acc);
    for (int g = 0; g < G; ++g) {
        nan = nan || P::any(P::isNaN(acc[g]));
        P::store(out + j + g * step, acc[g]);
    }
}

/* out = the sums of one sign over the columns first + i step, i < count, of
   a stencil whose entries S holds: along a row eight packets of columns at
   a time, then one, then single columns; down an image column eight
   single columns at a time, then one */
template <class T, bool Negative, Form F>
void stencilSpan(const StencilView<T>& S, std::size_t first, std::size_t count, std::size_t step,
                 const Unknowns& u, double* out, bool& nan) {
    constexpr std::size_t lanes = Packet::lanes;
    std::size_t i = 0;
    if (step == 1) {
        for (; i + 8 * lanes <= count; i += 8 * lanes)
            stencilBlock<Packet, T, Negative, F, 8>(S, first + i, lanes, u, out, nan);
        for (; i + lanes <= count; i += lanes)
            stencilBlock<Packet, T, Negative, F, 1>(S, first + i, lanes, u, out, nan);
    } else {
        for (; i + 8 <= count; i += 8)
            stencilBlock<ScalarPacket, T, Negative, F, 8>(S, first + i * step, step, u, out, nan);
    }
    for (; i < count; ++i)
        stencilBlock<ScalarPacket, T, Negative, F, 1>(S, first + i * step, 1, u, out, nan);
}

/* both sums of a run's columns, from its stencil's positive taps and the
   others */
template <class T, Form F>
void splitSpan(const StencilView<T>& positive, const StencilView<T>& other, std::size_t first,
               std::size_t count, std::size_t step, const Unknowns& u, double* xp, double* xm,
               bool& nan) {
    stencilSpan<T, false, F>(positive, first, count, step, u, xp, nan);
    stencilSpan<T, true, F>(other, first, count, step, u, xm, nan);
}

/* X = x widened, for the n unknowns; exactly: without handing a subnormal
   to a floating-point instruction */
template <class P>
void widen(const float* x, std::size_t n, bool exactly, double* X) {
    std::size_t j = 0;
    if (exactly) {
        for (; j + P::lanes <= n; j += P::lanes) P::store(X + j, P::widenExactly(x + j));
        for (; j < n; ++j) X[j] = ScalarPacket::widenExactly(x + j);
    } else {
        for (; j + P::lanes <= n; j += P::lanes) P::store(X + j, P::widen(x + j));
        for (; j < n; ++j) X[j] = x[j];
    }
}

/* X = x widened as widen does; before[c + 1] = before[c] + whether
   unknowns c kChunk .. (c + 1) kChunk - 1 hold a small one (0 < |x| <
   least), for the n / kChunk whole chunks: the flagged chunks before each,
   so that a span of chunks is looked up in one difference. Gives whether an
   unknown is below 0. */
template <class P>
bool widenAndFlag(const float* x, std::size_t n, double least, bool exactly, double* X,
                  std::size_t* before) {
    const typename P::V zero = P::zero(), limit = P::broadcast(least);
    std::size_t count = before[0];
    bool negative = false;
    for (std::size_t c = 0; (c + 1) * kChunk <= n; ++c) {
        bool any = false;
        for (std::size_t j = c * kChunk; j < (c + 1) * kChunk; j += P::lanes) {
            const typename P::V v = exactly ? P::widenExactly(x + j) : P::widen(x + j);
            P::store(X + j, v);
            any |= P::any(P::andNot(P::equal(v, zero), P::greater(limit, P::abs(v))));
            negative |= P::any(P::greater(zero, v));
        }
        count += any;
        before[c + 1] = count;
    }
    return negative;
}
