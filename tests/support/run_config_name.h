// SPDX-License-Identifier: MIT
// A configuration of a run in the names and messages of parameterised tests.
#ifndef PELLMAR_TESTS_RUN_CONFIG_NAME_H
#define PELLMAR_TESTS_RUN_CONFIG_NAME_H

#include "common/run_numbers.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pellmar::common {

// For messages: a configuration as its six numbers. Beside the type, where
// GoogleTest looks for it.
inline void PrintTo(const RunConfig &c, std::ostream *out)
{
    *out << run_numbers_text(c);
}

}  // namespace pellmar::common

namespace pellmar_test {

// A configuration as a name: B5_P2_C3_N20_PD10_CD15.
inline std::string run_config_name(const pellmar::common::RunConfig &c)
{
    return "B" + name_number(c.buffer_size) + "_P" + name_number(c.num_producers) + "_C" +
           name_number(c.num_consumers) + "_N" + name_number(c.num_items) + "_PD" +
           name_number(c.max_producer_delay) + "_CD" + name_number(c.max_consumer_delay);
}

// The name generator of a table of configurations.
struct RunConfigName {
    std::string operator()(const ::testing::TestParamInfo<pellmar::common::RunConfig> &info) const
    {
        return run_config_name(info.param);
    }
};

}  // namespace pellmar_test

#endif
