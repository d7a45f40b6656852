#include "endrecordsearch_p.h"

#include "zipformat_p.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

#ifdef __SSE2__
// Marks the positions among `lowest` to `lowest` + 15 whose first two bytes are those of
// the signature, broadcast in `first` and `second`.
__m128i pairsAt(const unsigned char* lowest, __m128i first, __m128i second)
{
    const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowest));
    const __m128i seconds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowest + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(firsts, first), _mm_cmpeq_epi8(seconds, second));
}

// The highest of the marked positions from `lowest` on where the whole signature starts,
// or -1.
int highestSignatureAt(const unsigned char* lowest, __m128i marks, quint32 signature)
{
    unsigned candidates = unsigned(_mm_movemask_epi8(marks));
    while (candidates != 0) {
        const int highest = 31 - __builtin_clz(candidates);
        if (hasSignature(lowest + highest, signature))
            return highest;
        candidates &= ~(1u << highest);
    }
    return -1;
}
#endif

} // namespace

// The highest position in [0, length - 4] at which `signature` starts, or -1. Two bytes
// compared for sixty-four positions at once rule out nearly every position: on data that
// is no archive this costs less than reading the block did.
qint64 lastSignatureIn(const unsigned char* bytes, qint64 length, quint32 signature)
{
    qint64 position = length - 4;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(char(signature & 0xFF));
    const __m128i second = _mm_set1_epi8(char((signature >> 8) & 0xFF));
    // Candidates position - 63 to position, in four groups of sixteen.
    for (; position >= 63; position -= 64) {
        const unsigned char* lowest = bytes + position - 63;
        __m128i marks[4];
        for (int group = 0; group < 4; ++group)
            marks[group] = pairsAt(lowest + 16 * group, first, second);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(marks[0], marks[1]), _mm_or_si128(marks[2], marks[3]));
        if (_mm_movemask_epi8(any) == 0)
            continue;
        for (int group = 3; group >= 0; --group) {
            const int found = highestSignatureAt(lowest + 16 * group, marks[group], signature);
            if (found >= 0)
                return position - 63 + 16 * group + found;
        }
    }
    for (; position >= 15; position -= 16) {
        const unsigned char* lowest = bytes + position - 15;
        const int found = highestSignatureAt(lowest, pairsAt(lowest, first, second), signature);
        if (found >= 0)
            return position - 15 + found;
    }
#endif
    for (; position >= 0; --position) {
        if (hasSignature(bytes + position, signature))
            return position;
    }
    return -1;
}
