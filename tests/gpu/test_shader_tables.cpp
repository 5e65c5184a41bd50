// The GPU tests read their own programs by name, as the libraries read theirs.
#include <gtest/gtest.h>

#include "gpu_test_shaders.h"

namespace {

struct GpuTestShadersEnvironment : ::testing::Environment {
  void SetUp() override { gpu_test_shaders_add(); }
};
const auto* g_gpu_test_shaders_env = ::testing::AddGlobalTestEnvironment(new GpuTestShadersEnvironment);

}  // namespace
