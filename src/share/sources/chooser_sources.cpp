#include "share/sources/chooser_sources.h"

namespace velmora::share {

std::vector<CaptureSource> chooser_sources(const ChooserOffer& offer) {
  std::vector<CaptureSource> sources;
  if (offer.has_monitors) {
    // The one screen entry is the primary one, so the picker chooses it at once.
    sources.push_back({"screen:0", "screen", "Экран", "Система спросит, какой экран показать", 0, 0,
                       true, std::nullopt});
  }
  if (offer.has_windows) {
    sources.push_back({"window:0", "window", "Окно", "Система спросит, какое окно показать", 0, 0,
                       false, std::nullopt});
  }
  return sources;
}

}  // namespace velmora::share
