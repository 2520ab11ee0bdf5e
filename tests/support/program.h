// SPDX-License-Identifier: MIT
// The program under test, and what every run of it must show.
#ifndef PELLMAR_TESTS_PROGRAM_H
#define PELLMAR_TESTS_PROGRAM_H

#include "support/run_config_name.h"
#include "support/run_process.h"
#include "trace/trace_check.h"

#include <string>
#include <vector>

namespace pellmar_test {

inline constexpr char usage_text[] =
    "parameters:\n\tbuffsize\n\tproducers\n\tconsumers\n\titems\n\tproducer_delay (msec)\n\tconsumer_delay "
    "(msec)\n";

// The path of the built test-pellmar, given to the build of the tests.
inline std::string test_pellmar_path()
{
    return TEST_PELLMAR_PATH;
}

inline ProcessResult run_pellmar(const std::vector<std::string> &arguments,
                                 const ProcessOptions &options = {})
{
    return run_process(test_pellmar_path(), arguments, options);
}

inline std::vector<std::string> arguments_of(const pellmar::trace::RunConfig &c)
{
    return pellmar::common::run_number_words(c);
}

// True when a sanitizer runtime is linked in: it reserves far more address
// space than a test may limit the program to.
inline constexpr bool built_with_sanitizer =
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace pellmar_test

#endif
