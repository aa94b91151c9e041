#include "sha1.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NUVEX_SHA1_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Nuvex {

namespace {

const std::uint32_t InitialState[5]
    = { 0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u };

#ifdef NUVEX_SHA1_INSTRUCTIONS

bool processorHasInstructions()
{
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9);
    const bool sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}

// One group of four rounds; the round function is an immediate of the instruction.
__attribute__((target("sha,sse4.1"))) inline __m128i fourRounds(
    __m128i abcd, __m128i e, int function)
{
    switch (function) {
    case 0:
        return _mm_sha1rnds4_epu32(abcd, e, 0);
    case 1:
        return _mm_sha1rnds4_epu32(abcd, e, 1);
    case 2:
        return _mm_sha1rnds4_epu32(abcd, e, 2);
    default:
        return _mm_sha1rnds4_epu32(abcd, e, 3);
    }
}

// The compression of `blocks` blocks of 64 bytes into the state. The message words are held
// four to a register, the first in the highest lane, as the instructions expect; A is in the
// highest lane of `abcd`, E in the highest lane of `e`.
__attribute__((target("sha,sse4.1"))) void compress(
    std::uint32_t state[5], const unsigned char *data, qint64 blocks)
{
    // Reverses the 16 bytes: each big-endian word becomes a number, and the first word moves
    // to the highest lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd
        = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdBefore = abcd;
        const __m128i eBefore = e0;
        __m128i words[4];
        __m128i previous = abcd;
        for (int group = 0; group < 20; ++group) {
            __m128i &w = words[group % 4];
            if (group < 4) {
                w = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * group)), reverse);
            } else {
                // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), four at a time: `w` holds
                // the words of four groups back.
                w = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w, words[(group + 1) % 4]),
                                           words[(group + 2) % 4]),
                    words[(group + 3) % 4]);
            }
            const __m128i e = group == 0 ? _mm_add_epi32(e0, w) : _mm_sha1nexte_epu32(previous, w);
            previous = abcd;
            abcd = fourRounds(abcd, e, group / 5);
        }
        e0 = _mm_sha1nexte_epu32(previous, eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = std::uint32_t(_mm_extract_epi32(e0, 3));
}

#else

bool processorHasInstructions()
{
    return false;
}

void compress(std::uint32_t *, const unsigned char *, qint64) { }

#endif

} // namespace

bool Sha1::hasInstructions()
{
    static const bool has
        = processorHasInstructions() && qEnvironmentVariableIntValue("SANDREL_SHA1_PORTABLE") != 1;
    return has;
}

Sha1::Sha1()
    : m_instructions(hasInstructions())
{
    reset();
}

void Sha1::reset()
{
    m_portable.reset();
    std::memcpy(m_state, InitialState, sizeof m_state);
    m_blockUsed = 0;
    m_length = 0;
}

void Sha1::addData(const char *data, qint64 length)
{
    if (length <= 0)
        return;
    if (!m_instructions) {
        // The toolkit takes an int at a time.
        while (length > 0) {
            const int part = int(qMin<qint64>(length, 1 << 30));
            m_portable.addData(data, part);
            data += part;
            length -= part;
        }
        return;
    }
    m_length += std::uint64_t(length);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    if (m_blockUsed > 0) {
        const int take = int(qMin<qint64>(length, 64 - m_blockUsed));
        std::memcpy(m_block + m_blockUsed, bytes, size_t(take));
        m_blockUsed += take;
        bytes += take;
        length -= take;
        if (m_blockUsed < 64)
            return;
        compress(m_state, m_block, 1);
        m_blockUsed = 0;
    }
    const qint64 whole = length / 64;
    if (whole > 0) {
        compress(m_state, bytes, whole);
        bytes += whole * 64;
        length -= whole * 64;
    }
    std::memcpy(m_block, bytes, size_t(length));
    m_blockUsed = int(length);
}

QByteArray Sha1::result() const
{
    if (!m_instructions)
        return m_portable.result();
    std::uint32_t state[5];
    std::memcpy(state, m_state, sizeof state);
    // The padding: a one bit, zeros up to 8 bytes before a block's end, the length in bits.
    unsigned char tail[128] = {};
    std::memcpy(tail, m_block, size_t(m_blockUsed));
    tail[m_blockUsed] = 0x80;
    const int tailSize = m_blockUsed + 1 + 8 <= 64 ? 64 : 128;
    const std::uint64_t bits = m_length * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(state, tail, tailSize / 64);
    QByteArray digest(20, Qt::Uninitialized);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = char(state[i] >> 24);
        digest[4 * i + 1] = char(state[i] >> 16);
        digest[4 * i + 2] = char(state[i] >> 8);
        digest[4 * i + 3] = char(state[i]);
    }
    return digest;
}

} // namespace Nuvex
