// Build-time generator of the embedded asset table and of the application context.
//   velmora_codegen assets <dist-folder> <out.cpp> <function-name>
//   velmora_codegen context <app.json> <icon.png> <pubkey or -> <out.cpp>
#include <iostream>
#include <string>
#include <string_view>

#include "codegen/asset_codegen.h"
#include "codegen/context_codegen.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  std::string error;
  if (mode == "assets" && argc == 5) {
    error = velmora::codegen::generate_asset_table(argv[2], argv[3], argv[4]);
  } else if (mode == "context" && argc == 6) {
    const std::string pubkey = std::string_view(argv[4]) == "-" ? "" : argv[4];
    error = velmora::codegen::generate_app_context({argv[2], argv[3], pubkey, argv[5]});
  } else {
    std::cerr << "usage: velmora_codegen assets <dist> <out.cpp> <function>\n"
                 "       velmora_codegen context <app.json> <icon.png> <pubkey> <out.cpp>\n";
    return 2;
  }
  if (!error.empty()) {
    std::cerr << "velmora_codegen: " << error << '\n';
    return 1;
  }
  return 0;
}
