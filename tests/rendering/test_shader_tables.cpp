// Features and programs are tested without a renderer too: the renderer's programs and the GPU
// tests' are found by name from the start, as renderer_init makes them found.
#include <gtest/gtest.h>

#include "engine/rendering/renderer_shaders.h"
#include "gpu/gpu_test_shaders.h"

namespace {

struct RendererShadersEnvironment : ::testing::Environment {
  void SetUp() override {
    renderer_register_shaders();
    gpu_test_shaders_add();
  }
};
const auto* g_renderer_shaders_env = ::testing::AddGlobalTestEnvironment(new RendererShadersEnvironment);

}  // namespace
