#include "desktop/bodies/render_path.h"

#include <algorithm>
#include <cctype>

#include "desktop/bodies/data_store.h"
#include "json/json.h"
#include "platform/files.h"

namespace qx::desktop {

namespace {

constexpr std::string_view kEnvName = "QUORVEX_RENDERING";
constexpr std::string_view kConfigKey = "rendering";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<RenderChoice> config_choice(const DesktopEnv& env) {
  auto path = device_config_path(env);
  if (!path) return std::nullopt;
  auto text = platform::read_text_file(*path);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc.ok || !doc.value.is_object()) return std::nullopt;
  const json::Value* value = doc.value.find(std::string(kConfigKey));
  if (!value || !value->is_string()) return std::nullopt;
  return parse_render_choice(value->text);
}

}  // namespace

std::optional<RenderChoice> parse_render_choice(std::string_view text) {
  const std::string word = lower(trim(text));
  if (word == "cpu") return RenderChoice::cpu;
  if (word == "gpu") return RenderChoice::gpu;
  if (word == "auto") return RenderChoice::automatic;
  return std::nullopt;
}

RenderSetting render_setting(const DesktopEnv& env) {
  if (auto value = env.vars.get(kEnvName)) {
    if (auto choice = parse_render_choice(*value)) {
      return {*choice, *choice == RenderChoice::automatic ? "" : std::string(kEnvName)};
    }
  }
  if (auto choice = config_choice(env)) {
    return {*choice, *choice == RenderChoice::automatic ? "" : "quorvex.device.json"};
  }
  return {};
}

bool is_software_renderer(std::string_view gl_renderer) {
  const std::string name = lower(gl_renderer);
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software"}) {
    if (name.find(soft) != std::string::npos) return true;
  }
  return false;
}

RenderDecision decide_render_path(const RenderSetting& setting, const std::optional<std::string>& gl_renderer) {
  if (setting.choice == RenderChoice::cpu) return {true, "desktop: rendering on the CPU (" + setting.from + ")"};
  if (setting.choice == RenderChoice::gpu) return {false, "desktop: rendering on the GPU (" + setting.from + ")"};
  if (!gl_renderer) return {true, "desktop: rendering on the CPU (no GL context)"};
  if (is_software_renderer(*gl_renderer)) {
    return {true, "desktop: rendering on the CPU (GL renderer \"" + *gl_renderer + "\" is a software renderer)"};
  }
  return {false, "desktop: rendering on the GPU (GL renderer \"" + *gl_renderer + "\")"};
}

}  // namespace qx::desktop
