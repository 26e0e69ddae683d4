// Pictures for comparing -O across systems: each of the reductions and filter strategies, small
// enough to run under Wine in a moment. reference/optimize_hashes runs them on the Linux machine
// that cross-builds the Windows program, and tests/win/optimize_win_test.cpp asks the Windows
// build for the same bytes.
#pragma once

#include <string>
#include <vector>

#include "optimize/optimize.h"
#include "tests/png_builder.h"

namespace optimize_fixtures {

struct Fixture {
  std::string name;
  testpng::Bytes png;
  OptimizeSettings settings;  // the command's, or one strategy alone
};

// The table, in a fixed order.
std::vector<Fixture> Table();

}  // namespace optimize_fixtures
