// The rounds written once over a vector type X (8 or 16 blocks side by side,
// one 32-bit lane per block): X supplies the arithmetic, the gathers and the
// big-endian loads and stores. Included only by the per-instruction-set
// files, inside their anonymous namespace, so every copy stays private to
// the file that was compiled for it.

template <class X, int Type>
KELTO_SIMD_INLINE typename X::V RoundF(typename X::V d, typename X::V km, uint32_t kr) {
    using V = typename X::V;
    V i;
    if constexpr (Type == 0)
        i = X::Rotl(X::Add(km, d), kr);
    else if constexpr (Type == 1)
        i = X::Rotl(X::Xor(km, d), kr);
    else
        i = X::Rotl(X::Sub(km, d), kr);
    const V s1 = X::Gather(kSBox[0], X::Byte3(i));
    const V s2 = X::Gather(kSBox[1], X::Byte2(i));
    const V s3 = X::Gather(kSBox[2], X::Byte1(i));
    const V s4 = X::Gather(kSBox[3], X::Byte0(i));
    if constexpr (Type == 0)
        return X::Add(X::Sub(X::Xor(s1, s2), s3), s4);
    else if constexpr (Type == 1)
        return X::Xor(X::Add(X::Sub(s1, s2), s3), s4);
    else
        return X::Sub(X::Xor(X::Add(s1, s2), s3), s4);
}

// As the scalar steps: the halves swap roles instead of moving; N groups
// run side by side so one group's gathers overlap another's arithmetic.
template <class X, bool Decrypt, int N, int Step>
KELTO_SIMD_INLINE void VectorSteps(const uint32_t* km, const uint32_t* kr, typename X::V* a, typename X::V* b) {
    if constexpr (Step < 16) {
        constexpr int round = Decrypt ? 15 - Step : Step;
        const typename X::V m = X::Set1(km[round]);
        const uint32_t r = kr[round];
        typename X::V* x = (Step % 2 == 0) ? a : b;
        const typename X::V* y = (Step % 2 == 0) ? b : a;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) x[j] = X::Xor(x[j], RoundF<X, round % 3>(y[j], m, r));
        VectorSteps<X, Decrypt, N, Step + 1>(km, kr, a, b);
    }
}

template <class X, bool Decrypt, int N>
KELTO_SIMD_INLINE void VectorGroup(const uint32_t* km, const uint32_t* kr, uint8_t* p) {
    typename X::V a[N], b[N];
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) X::Load(p + j * 8 * X::kBlocks, a[j], b[j]);
    VectorSteps<X, Decrypt, N, 0>(km, kr, a, b);
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) X::Store(p + j * 8 * X::kBlocks, b[j], a[j]);
}

// Whole groups of N vectors, then single vectors; returns the blocks done.
template <class X, bool Decrypt, int N>
size_t VectorPass(const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks) {
    size_t i = 0;
    for (; i + N * X::kBlocks <= blocks; i += N * X::kBlocks) VectorGroup<X, Decrypt, N>(km, kr, data + 8 * i);
    for (; i + X::kBlocks <= blocks; i += X::kBlocks) VectorGroup<X, Decrypt, 1>(km, kr, data + 8 * i);
    return i;
}
