#include "codegen/context_codegen.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <stdexcept>
#include <sstream>
#include <vector>

#include "codegen/cpp_writer.h"

namespace velmora::codegen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The whole file; a file that cannot be read stops the generation with its name.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return text;
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

void write_string_list(std::ostream& out, std::string_view target, const json& list) {
  for (const auto& item : list) {
    out << "  " << target << ".push_back(" << cpp_string_literal(item.get<std::string>()) << ");\n";
  }
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::string generate_app_context(const ContextInputs& inputs) {
  json config;
  try {
    config = json::parse(read_text(inputs.config_file));
  } catch (const std::exception& error) {
    return "bad configuration " + inputs.config_file.string() + ": " + error.what();
  }

  try {
    const fs::path config_dir = inputs.config_file.parent_path();
    // "@<file>" names a minisign public-key file; anything else is its Base64 text already.
    std::string pubkey = inputs.pubkey_override;
    if (!pubkey.empty() && pubkey.front() == '@') pubkey = base64(read_text(pubkey.substr(1)));
    if (pubkey.empty()) {
      pubkey =
          trim(read_text(config_dir / config.at("updater").at("pubkey_file").get<std::string>()));
    }
    if (pubkey.empty()) return "the updater's public key is empty";

    std::vector<std::uint8_t> icon;
    if (std::ifstream in{inputs.icon_file, std::ios::binary}) {
      icon.assign(std::istreambuf_iterator<char>(in), {});
    }

    const json& app = config.at("app");
    const json& window = config.at("window");
    const json& capability = config.at("capability");
    const json& updater = config.at("updater");
    const json& background = window.at("background");

    std::ostringstream out;
    out << "// Generated from config/. Do not edit.\n"
           "#include <cstdint>\n#include <span>\n\n#include \"context/app_context.h\"\n\n"
           "namespace {\n\n";
    write_byte_array(out, "kIconPng", icon);
    out << "constexpr std::size_t kIconPngSize = " << icon.size()
        << ";\n\n}  // namespace\n\n"
           "namespace velmora {\n\nAppContext build_app_context(const AssetTable& assets) {\n"
           "  AppContext context;\n";
    out << "  context.app.product_name = "
        << cpp_string_literal(app.at("product_name").get<std::string>()) << ";\n"
        << "  context.app.version = " << cpp_string_literal(app.at("version").get<std::string>())
        << ";\n"
        << "  context.app.identifier = "
        << cpp_string_literal(app.at("identifier").get<std::string>()) << ";\n"
        << "  context.app.package_name = "
        << cpp_string_literal(app.at("package_name").get<std::string>()) << ";\n"
        << "  context.app.description = "
        << cpp_string_literal(app.at("description").get<std::string>()) << ";\n";
    write_string_list(out, "context.app.authors", app.at("authors"));

    out << "  context.window.label = " << cpp_string_literal(window.at("label").get<std::string>())
        << ";\n"
        << "  context.window.title = context.app.product_name;\n"
        << "  context.window.content_path = "
        << cpp_string_literal(window.at("content").get<std::string>()) << ";\n"
        << "  context.window.width = " << window.at("width").get<int>() << ";\n"
        << "  context.window.height = " << window.at("height").get<int>() << ";\n"
        << "  context.window.min_width = " << window.at("min_width").get<int>() << ";\n"
        << "  context.window.min_height = " << window.at("min_height").get<int>() << ";\n"
        << "  context.window.is_centered = " << bool_text(window.at("centered")) << ";\n"
        << "  context.window.has_decorations = " << bool_text(window.at("decorations")) << ";\n"
        << "  context.window.is_resizable = " << bool_text(window.at("resizable")) << ";\n"
        << "  context.window.is_visible = " << bool_text(window.at("visible")) << ";\n"
        << "  context.window.takes_focus = " << bool_text(window.at("focus")) << ";\n"
        << "  context.window.has_drag_drop = " << bool_text(window.at("drag_drop")) << ";\n"
        << "  context.window.is_incognito = " << bool_text(window.at("incognito")) << ";\n"
        << "  context.window.background = RgbaColor{" << background.at(0).get<int>() << ", "
        << background.at(1).get<int>() << ", " << background.at(2).get<int>() << ", "
        << background.at(3).get<int>() << "};\n";

    write_string_list(out, "context.capability.windows", capability.at("windows"));
    out << "  context.capability.is_local_content_only = "
        << bool_text(capability.at("local_content_only")) << ";\n";
    for (const auto& [area, operations] : capability.at("operations").items()) {
      for (const auto& operation : operations) {
        out << "  context.capability.operations.push_back("
            << cpp_string_literal(area + ":" + operation.get<std::string>()) << ");\n";
      }
    }
    write_string_list(out, "context.capability.url_scope", capability.at("url_scope"));

    write_string_list(out, "context.updater.endpoints", updater.at("endpoints"));
    out << "  context.updater.allows_insecure_transport = "
        << bool_text(updater.at("insecure_transport")) << ";\n"
        << "  context.updater.pubkey_base64 = " << cpp_string_literal(pubkey) << ";\n"
        << "  context.updater.install_mode = "
        << cpp_string_literal(updater.at("install_mode").get<std::string>()) << ";\n";

    out << "  context.default_window_icon = decode_window_icon(std::span<const "
           "std::uint8_t>(kIconPng, "
           "kIconPngSize));\n"
           "  context.assets = &assets;\n  return context;\n}\n\n}  // namespace velmora\n";

    std::ofstream file(inputs.out, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) return "cannot write " + inputs.out.string();
  } catch (const std::exception& error) {
    return "bad configuration " + inputs.config_file.string() + ": " + error.what();
  }
  return {};
}

}  // namespace velmora::codegen
