// The split product's sums over a stencil run, written once over the packet
// width. No include guard: split_product.cpp compiles it for every width
// through each_width.h. It includes nothing itself.

/* a x as the solver forms it from x widened to double: a float matrix rounds
   the exact double product to float, a double matrix keeps it */
template <class P, class T>
KEST_INLINE typename P::V productOf(typename P::V a, typename P::V x) {
    return sizeof(T) == sizeof(float) ? P::roundToFloat(P::mul(a, x)) : P::mul(a, x);
}

/* out(j) = +-sum_k val_k x(j + off_k), k in order, for the G P::lanes
   columns from j: one chain of additions per column, G packets of chains
   side by side. With Plain (float matrices only) each product is the float
   multiplication of val_k and x, otherwise it is formed from X, x widened. */
template <class P, class T, bool Negative, bool Plain, int G>
KEST_INLINE void stencilBlock(const StencilView<T>& S, std::size_t len, std::size_t j,
                              const Unknowns& u, double* out) {
    typename P::V acc[G];
    for (int g = 0; g < G; ++g) acc[g] = P::zero();
    for (std::size_t k = 0; k < len; ++k) {
        const std::size_t s = j + S.off[k];
        typename P::V p[G];
        if constexpr (Plain) {
            const typename P::F a = P::broadcastFloat(S.val[k]);
            for (int g = 0; g < G; ++g) p[g] = P::productWidened(a, u.x + s + g * P::lanes);
        } else {
            const typename P::V a = P::broadcast(S.val[k]);
            for (int g = 0; g < G; ++g) p[g] = productOf<P, T>(a, P::load(u.X + s + g * P::lanes));
        }
        for (int g = 0; g < G; ++g) acc[g] = Negative ? P::sub(acc[g], p[g]) : P::add(acc[g], p[g]);
    }
    for (int g = 0; g < G; ++g) P::store(out + j + g * P::lanes, acc[g]);
}

/* out = the sums of one sign over columns begin .. end - 1 of a stencil
   whose entries S holds: eight packets of columns at a time, then one, then
   single columns */
template <class T, bool Negative, bool Plain>
void stencilSpan(const StencilView<T>& S, std::size_t len, std::size_t begin, std::size_t end,
                 const Unknowns& u, double* out) {
    constexpr std::size_t lanes = Packet::lanes;
    std::size_t j = begin;
    for (; j + 8 * lanes <= end; j += 8 * lanes)
        stencilBlock<Packet, T, Negative, Plain, 8>(S, len, j, u, out);
    for (; j + lanes <= end; j += lanes)
        stencilBlock<Packet, T, Negative, Plain, 1>(S, len, j, u, out);
    for (; j < end; ++j) stencilBlock<ScalarPacket, T, Negative, Plain, 1>(S, len, j, u, out);
}

/* both sums of the columns begin .. end - 1 of stencil S */
template <class T, bool Plain>
void splitSpan(const StencilView<T>& S, std::size_t begin, std::size_t end, const Unknowns& u,
               double* xp, double* xm) {
    stencilSpan<T, false, Plain>(S, S.positive, begin, end, u, xp);
    const StencilView<T> other{S.off + S.positive, S.val + S.positive, S.other, 0};
    stencilSpan<T, true, Plain>(other, S.other, begin, end, u, xm);
}

/* X = x widened; small[c] = whether unknowns c kChunk .. (c + 1) kChunk - 1
   hold one with 0 < |x| < least (none does for least 0), for the n / kChunk
   whole chunks */
template <class P>
void widenAndFlag(const float* x, std::size_t n, double least, double* X, unsigned char* small) {
    const typename P::V zero = P::zero(), limit = P::broadcast(least);
    for (std::size_t c = 0; (c + 1) * kChunk <= n; ++c) {
        bool any = false;
        for (std::size_t j = c * kChunk; j < (c + 1) * kChunk; j += P::lanes) {
            const typename P::V v = P::widen(x + j);
            P::store(X + j, v);
            any |= P::any(P::andNot(P::equal(v, zero), P::greater(limit, P::abs(v))));
        }
        small[c] = any;
    }
}
