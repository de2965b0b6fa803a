// The split product's sums over a stencil run, written once over the packet
// width. No include guard: split_product.cpp compiles it for every width
// through each_width.h. It includes nothing itself.

/* a x as the solver forms it, a the matrix value and x the unknown widened
   to double: a float matrix rounds the exact double product to float, a
   double matrix keeps it */
template <class P, class T>
KEST_INLINE typename P::V productOf(typename P::V a, typename P::V x) {
    return sizeof(T) == sizeof(float) ? P::roundToFloat(P::mul(a, x)) : P::mul(a, x);
}

/* out(j) = +-sum_k val_k x(j + off_k), k in order, for the G P::lanes
   columns from j = x's position: one chain of additions per column, G
   packets of chains side by side */
template <class P, class T, bool Negative, int G>
KEST_INLINE void stencilBlock(const std::ptrdiff_t* off, const T* val, std::size_t len,
                              const double* x, double* out) {
    typename P::V acc[G];
    for (int g = 0; g < G; ++g) acc[g] = P::zero();
    for (std::size_t k = 0; k < len; ++k) {
        const double* xs = x + off[k];
        const typename P::V a = P::broadcast(val[k]);
        for (int g = 0; g < G; ++g) {
            const typename P::V p = productOf<P, T>(a, P::load(xs + g * P::lanes));
            acc[g] = Negative ? P::sub(acc[g], p) : P::add(acc[g], p);
        }
    }
    for (int g = 0; g < G; ++g) P::store(out + g * P::lanes, acc[g]);
}

/* out = the sums of one sign over the columns of a run: eight packets of
   columns at a time, then one, then single columns */
template <class T, bool Negative>
void stencilRun(const RunView<T>& r, const double* X, double* out) {
    constexpr std::size_t lanes = Packet::lanes;
    std::size_t j = r.begin;
    for (; j + 8 * lanes <= r.end; j += 8 * lanes)
        stencilBlock<Packet, T, Negative, 8>(r.off, r.val, r.len, X + j, out + j);
    for (; j + lanes <= r.end; j += lanes)
        stencilBlock<Packet, T, Negative, 1>(r.off, r.val, r.len, X + j, out + j);
    for (; j < r.end; ++j)
        stencilBlock<ScalarPacket, T, Negative, 1>(r.off, r.val, r.len, X + j, out + j);
}
