// SPDX-License-Identifier: MIT
// The sequence that glibc's rand() gives after srand(1), which is where an
// unseeded rand() starts, computed without touching rand()'s own state.
#ifndef PELLMAR_COMMON_RAND_SEQUENCE_H
#define PELLMAR_COMMON_RAND_SEQUENCE_H

#include <array>
#include <cstdint>

namespace pellmar::common {

// glibc's rand() is random() with its default state: an additive feedback
// generator of degree 31 and separation 3, r[i] = r[i-31] + r[i-3] modulo
// 2^32, giving r[i] >> 1, whose 31 words are filled from the seed by the
// Park-Miller generator and then stirred by 310 draws that nobody sees.
// Not thread safe: one instance per caller, or a lock around it.
class RandSequence {
public:
    RandSequence()
    {
        constexpr int32_t seed = 1;
        int32_t word = seed;
        state_[0] = static_cast<uint32_t>(word);
        for (std::size_t i = 1; i < degree; ++i) {
            // 16807 * word mod (2^31 - 1), by Schrage's method, as glibc does.
            const int32_t high = word / 127773;
            const int32_t low = word % 127773;
            word = 16807 * low - 2836 * high;
            if (word < 0) {
                word += 2147483647;
            }
            state_[i] = static_cast<uint32_t>(word);
        }
        for (std::size_t i = 0; i < 10 * degree; ++i) {
            next();
        }
    }

    // The next value, 0..RAND_MAX.
    int next()
    {
        state_[front_] += state_[rear_];
        const auto value = static_cast<int>(state_[front_] >> 1);
        front_ = front_ + 1 == degree ? 0 : front_ + 1;
        rear_ = rear_ + 1 == degree ? 0 : rear_ + 1;
        return value;
    }

private:
    static constexpr std::size_t degree = 31;
    static constexpr std::size_t separation = 3;

    std::array<uint32_t, degree> state_{};
    std::size_t front_ = separation;
    std::size_t rear_ = 0;
};

}  // namespace pellmar::common

#endif
