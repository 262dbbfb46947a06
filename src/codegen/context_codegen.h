#pragma once

#include <filesystem>
#include <string>

namespace velmora::codegen {

struct ContextInputs {
  std::filesystem::path config_file;  // config/app.json
  std::filesystem::path icon_file;    // PNG of the default window icon; may be missing
  std::string pubkey_override;        // replaces the configured public key when not empty
  std::filesystem::path out;
};

// Writes C++ source defining `velmora::build_app_context` as straight-line code from the
// configuration's constants. Returns an error text, empty on success.
std::string generate_app_context(const ContextInputs& inputs);

}  // namespace velmora::codegen
