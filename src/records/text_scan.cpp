// Whole-buffer scans with an AVX2 form, taken when the processor has it.

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "json_scan.hpp"
#include "utf8.hpp"

namespace {

bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// UTF-8 checking after Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte"): three nibble lookups classify every pair of
// neighbouring bytes, and a check of the bytes two and three back catches
// continuation bytes that no lead byte asked for.
constexpr std::uint8_t k_too_short = 1 << 0;
constexpr std::uint8_t k_too_long = 1 << 1;
constexpr std::uint8_t k_overlong_3 = 1 << 2;
constexpr std::uint8_t k_too_large = 1 << 3;
constexpr std::uint8_t k_surrogate = 1 << 4;
constexpr std::uint8_t k_overlong_2 = 1 << 5;
constexpr std::uint8_t k_too_large_1000 = 1 << 6;
constexpr std::uint8_t k_overlong_4 = 1 << 6;
constexpr std::uint8_t k_two_conts = 1 << 7;
constexpr std::uint8_t k_carry = k_too_short | k_too_long | k_two_conts;

// The first byte of a pair, by its high nibble.
constexpr std::uint8_t k_first_high[16] = {
    k_too_long, k_too_long, k_too_long, k_too_long, k_too_long, k_too_long, k_too_long, k_too_long, // ASCII
    k_two_conts, k_two_conts, k_two_conts, k_two_conts,                                             // continuation
    k_too_short | k_overlong_2,                                                                     // C_
    k_too_short,                                                                                    // D_
    k_too_short | k_overlong_3 | k_surrogate,                                                       // E_
    k_too_short | k_too_large | k_too_large_1000 | k_overlong_4,                                    // F_
};

// The first byte of a pair, by its low nibble.
constexpr std::uint8_t k_first_low[16] = {
    k_carry | k_overlong_3 | k_overlong_2 | k_overlong_4,
    k_carry | k_overlong_2,
    k_carry,
    k_carry,
    k_carry | k_too_large,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000 | k_surrogate,
    k_carry | k_too_large | k_too_large_1000,
    k_carry | k_too_large | k_too_large_1000,
};

// The second byte of a pair, by its high nibble.
constexpr std::uint8_t k_second_high[16] = {
    k_too_short, k_too_short, k_too_short, k_too_short, k_too_short, k_too_short, k_too_short, k_too_short,
    k_too_long | k_overlong_2 | k_two_conts | k_overlong_3 | k_too_large_1000 | k_overlong_4, // 8_
    k_too_long | k_overlong_2 | k_two_conts | k_overlong_3 | k_too_large,                    // 9_
    k_too_long | k_overlong_2 | k_two_conts | k_surrogate | k_too_large,                     // A_
    k_too_long | k_overlong_2 | k_two_conts | k_surrogate | k_too_large,                     // B_
    k_too_short, k_too_short, k_too_short, k_too_short,
};

struct Utf8State {
    __m256i first_high, first_low, second_high, nibble, max_tail;
    __m256i error, previous, previous_incomplete;
};

__attribute__((target("avx2"))) __m256i table(const std::uint8_t (&t)[16])
{
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    return _mm256_broadcastsi128_si256(half);
}

// The bytes of `input` moved up by N, with the end of `previous` shifted in.
template <int N>
__attribute__((target("avx2"))) __m256i before(__m256i input, __m256i previous)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

__attribute__((target("avx2"))) void check_block(Utf8State& s, __m256i input)
{
    if (_mm256_movemask_epi8(input) == 0) {
        // ASCII alone: only a sequence left open by the block before is wrong.
        s.error = _mm256_or_si256(s.error, s.previous_incomplete);
        s.previous_incomplete = _mm256_setzero_si256();
        s.previous = input;
        return;
    }
    const __m256i prev1 = before<1>(input, s.previous);
    const __m256i high1 = _mm256_shuffle_epi8(s.first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), s.nibble));
    const __m256i low1 = _mm256_shuffle_epi8(s.first_low, _mm256_and_si256(prev1, s.nibble));
    const __m256i high2 = _mm256_shuffle_epi8(s.second_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), s.nibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(high1, low1), high2);
    // Two continuations in a row are right only as the third or fourth byte
    // of a sequence whose lead stands two or three bytes back.
    const __m256i third = _mm256_subs_epu8(before<2>(input, s.previous), _mm256_set1_epi8(static_cast<char>(0xe0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(before<3>(input, s.previous), _mm256_set1_epi8(static_cast<char>(0xf0 - 0x80)));
    const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    s.error = _mm256_or_si256(s.error, _mm256_xor_si256(must_continue, special));
    s.previous_incomplete = _mm256_subs_epu8(input, s.max_tail);
    s.previous = input;
}

__attribute__((target("avx2"))) bool valid_utf8_avx2(const char* p, std::size_t n)
{
    Utf8State s{};
    s.first_high = table(k_first_high);
    s.first_low = table(k_first_low);
    s.second_high = table(k_second_high);
    s.nibble = _mm256_set1_epi8(0x0f);
    // A lead byte in the last three places asks for bytes beyond the block.
    s.max_tail = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xf0 - 1), static_cast<char>(0xe0 - 1),
                                  static_cast<char>(0xc0 - 1));
    s.error = s.previous = s.previous_incomplete = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        check_block(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    if (i < n) {
        // The tail padded with ASCII, which ends any open sequence as too short.
        char tail[32] = {};
        std::memcpy(tail, p + i, n - i);
        check_block(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)));
    }
    s.error = _mm256_or_si256(s.error, s.previous_incomplete);
    return _mm256_testz_si256(s.error, s.error) != 0;
}

} // namespace

bool is_valid_utf8_by_sequences(std::string_view text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & json_scan::k_highs) == 0) {
                p += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t len = utf8_sequence_length(p, end);
        if (len == 0)
            return false;
        p += len;
    }
    return true;
}

namespace {

__attribute__((target("avx2"))) const char* find_escape_avx2(const char* p, const char* end)
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i control = _mm256_set1_epi8(0x1f);
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i below = _mm256_cmpeq_epi8(_mm256_min_epu8(v, control), v);
        const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)), below);
        if (const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hit)))
            return p + __builtin_ctz(mask);
        p += 32;
    }
    return p;
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    if (has_avx2())
        return valid_utf8_avx2(text.data(), text.size());
    return is_valid_utf8_by_sequences(text);
}

namespace json_scan {

const char* find_escape_long(const char* p, const char* end)
{
    if (has_avx2())
        p = find_escape_avx2(p, end);
    return find_escape_words(p, end);
}

} // namespace json_scan
