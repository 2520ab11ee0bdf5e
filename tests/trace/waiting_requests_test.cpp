// SPDX-License-Identifier: MIT
// The waiting requests held against a plain map that passes each request
// one by one, over long random sequences of asking, passing and serving.
#include "trace/waiting_requests.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using pellmar::trace::WaitingRequests;

// Drives the fast structure and a plain map through the same random steps and expects them to
// agree. Each step inserts a request, passes those below a key, or takes one out, where the pass
// count kept by both sides is compared. What still waits after the last step is drained and
// compared too.
TEST(TraceLibraryWaitingRequests, AgreeWithPassingEachOneByOne)
{
    // Fixed seeds make a failure repeatable; the seed and step in the messages lead back to it.
    for (const unsigned seed : {1U, 2U, 3U}) {
        std::mt19937 random(seed);
        WaitingRequests fast;
        std::map<WaitingRequests::Key, std::pair<int32_t, uint64_t>> plain;  // id, passes
        uint64_t line = 0;
        for (int step = 0; step < 20000; ++step) {
            ++line;
            // The line rises every step, so no key comes twice, while the random first part makes
            // new keys land among older ones.
            const WaitingRequests::Key key{static_cast<int64_t>(random() % 64), line};
            switch (random() % 3) {
                case 0:
                    fast.insert(key, {static_cast<int32_t>(step), line});
                    plain[key] = {step, 0};
                    break;
                case 1:
                    fast.pass_below(key);
                    for (auto &[k, request] : plain) {
                        // Strictly below: a request whose key equals the bound is not passed.
                        request.second += k < key ? 1 : 0;
                    }
                    break;
                default: {
                    if (plain.empty()) {
                        EXPECT_FALSE(fast.take(key).has_value());
                        break;
                    }
                    auto it = plain.begin();
                    std::advance(it, static_cast<long>(random() % plain.size()));
                    const auto served = fast.take(it->first);
                    ASSERT_TRUE(served.has_value()) << seed << " " << step;
                    EXPECT_EQ(served->request.id, it->second.first);
                    EXPECT_EQ(served->passes, it->second.second) << seed << " " << step;
                    // Copied before the erase, which ends the life of the map's key.
                    const auto taken = it->first;
                    plain.erase(it);
                    EXPECT_FALSE(fast.take(taken).has_value()) << "taken twice";
                }
            }
        }
        for (const auto &[key, request] : plain) {
            const auto served = fast.take(key);
            ASSERT_TRUE(served.has_value());
            EXPECT_EQ(served->passes, request.second);
        }
        // Lines start at 1, so this key was never inserted.
        EXPECT_FALSE(fast.take({0, 0}).has_value());
    }
}

}  // namespace
