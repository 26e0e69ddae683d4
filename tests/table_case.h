// Tables of test cases. A case struct with a `name` names its test by it, and gtest prints that
// name for the case instead of its bytes (which hold pointers and change on every run).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace table {

template <typename Case>
concept Named = requires(const Case& c) {
  std::string(c.name);
};

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <Named Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

// Found by argument-dependent lookup once the namespace of a case struct says
// `using table::PrintTo;`.
template <Named Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace table
