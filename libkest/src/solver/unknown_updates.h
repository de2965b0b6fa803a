// The multiplicative update of the unknowns, written once over the packet
// width. No include guard: multiplicative_update.cpp compiles it for every
// width through each_width.h. It includes nothing itself.

// A held unknown keeps its value and its square change is +0. Each lane
// sums the squares of its own unknowns; the sum's order is free (see
// changeBelow), the squares' bits are not. Which of two NaNs an operation
// passes on is the compiler's choice of operand order, so from the first
// packet with a NaN update on the plain loop does the rest: every NaN is
// then the plain loop's own.
// With exactly the unknowns are read and written without handing a
// subnormal float to a floating-point instruction, so that flushing
// subnormals changes nothing. Gives the change of the unknowns before j,
// where the plain loop goes on.
template <class P>
double updateUnknowns(float* X, const double* B, const double* BB, double* Xp, const double* Xm,
                      std::size_t n, const Weights& k, bool exactly, std::size_t& j) {
    using V = typename P::V;
    const V zero = P::zero(), one = P::broadcast(1), two = P::broadcast(2);
    const V four = P::broadcast(4), epsilon = P::broadcast(eps);
    const V lambda = P::broadcast(k.lambda), a = P::broadcast(k.a);
    V change = zero;
    for (j = 0; j + P::lanes <= n; j += P::lanes) {
        const V xj = exactly ? P::widenExactly(X + j) : P::widen(X + j);
        const typename P::Mask held = P::equal(xj, zero);
        // Late in a solve most unknowns are held: a packet of them changes
        // nothing.
        if (P::allOf(held)) {
            P::store(Xp + j, zero);
            continue;
        }
        const V w = k.alpha < 0 ? lambda : P::div(lambda, P::add(a, xj));
        const V b = P::load(B + j), p = P::load(Xp + j);
        const V c = P::add(b, w);
        const V c2 = P::add(P::load(BB + j), P::mul(w, P::add(w, P::mul(two, b))));
        const V root = P::sqrt(P::add(c2, P::mul(P::mul(four, p), P::load(Xm + j))));
        V v = P::div(P::mul(xj, P::sub(root, c)), P::add(P::mul(two, p), epsilon));
        if (P::any(P::andNot(held, P::isNaN(v)))) break;
        v = P::select(P::greater(v, one), one, v);
        v = P::select(P::lessEqual(v, zero), zero, v);
        v = P::select(held, xj, v);
        const V d = P::sub(v, xj);
        if (exactly) {
            P::storeFloatExactly(X + j, v);
        } else {
            P::storeFloat(X + j, v);
        }
        const V square = P::mul(d, d);
        P::store(Xp + j, square);
        change = P::add(change, square);
    }
    double lanes[P::lanes], sum = 0;
    P::store(lanes, change);
    for (double s : lanes) sum += s;
    return sum;
}
