// The drawing path: forced by the environment or the device configuration,
// else chosen by the display's GL renderer.
#include "desktop/bodies/render_path.h"

#include <gtest/gtest.h>

#include "desktop/bodies/data_store.h"
#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

TEST(RenderPath, SoftwareRenderersDrawOnTheCpuHardwareOnTheGpu) {
  struct Case {
    std::optional<std::string> renderer;
    bool cpu;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Google SwiftShader", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {std::nullopt, true},
  };
  for (const Case& c : cases) {
    RenderDecision d = decide_render_path({}, c.renderer);
    EXPECT_EQ(d.cpu, c.cpu) << c.renderer.value_or("(no context)") << ": " << d.line;
  }
  EXPECT_EQ(decide_render_path({}, "llvmpipe").line,
            "desktop: rendering on the CPU (GL renderer \"llvmpipe\" is a software renderer)");
}

TEST(RenderPath, ForcedChoicesWinOverTheRenderer) {
  EXPECT_FALSE(decide_render_path({RenderChoice::gpu, "QUORVEX_RENDERING"}, "llvmpipe").cpu);
  EXPECT_TRUE(decide_render_path({RenderChoice::cpu, "quorvex.device.json"}, "NVIDIA GeForce").cpu);
  EXPECT_EQ(decide_render_path({RenderChoice::cpu, "QUORVEX_RENDERING"}, std::nullopt).line,
            "desktop: rendering on the CPU (QUORVEX_RENDERING)");
}

TEST(RenderPath, TheEnvironmentComesBeforeTheDeviceConfiguration) {
  test::TempFolder root;
  DesktopEnv env;
  env.vars.set("LOCALAPPDATA", (root.path / "local").string());
  auto config = device_config_path(env);
  ASSERT_TRUE(config);
  std::filesystem::create_directories(config->parent_path());
  EXPECT_EQ(render_setting(env).choice, RenderChoice::automatic) << "no configuration";

  test::write_file(*config, R"({"laneCount":4,"rendering":" GPU "})");
  RenderSetting s = render_setting(env);
  EXPECT_EQ(s.choice, RenderChoice::gpu);
  EXPECT_EQ(s.from, "quorvex.device.json");

  env.vars.set("QUORVEX_RENDERING", "cpu");
  s = render_setting(env);
  EXPECT_EQ(s.choice, RenderChoice::cpu);
  EXPECT_EQ(s.from, "QUORVEX_RENDERING");

  // An unknown value is ignored, not taken as a choice.
  env.vars.set("QUORVEX_RENDERING", "fast");
  EXPECT_EQ(render_setting(env).choice, RenderChoice::gpu);
  test::write_file(*config, R"({"rendering":7})");
  EXPECT_EQ(render_setting(env).choice, RenderChoice::automatic);
  test::write_file(*config, "not json");
  EXPECT_EQ(render_setting(env).choice, RenderChoice::automatic);
}

}  // namespace
}  // namespace qx::desktop
