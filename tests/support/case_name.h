// Names each row of a parameterised table after its `name` field, so that
// ctest lists the row, and a failure shows it, by the case it holds.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};
