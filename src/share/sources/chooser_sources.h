#pragma once

#include <vector>

#include "share/sources/capture_source.h"

namespace velmora::share {

// The kinds of source a desktop's own chooser offers, where the desktop and not the program
// picks what is shared (a Wayland session's screen-cast portal).
struct ChooserOffer {
  bool has_monitors = true;
  bool has_windows = false;
};

// The picker's entries for such a desktop: "Экран", and "Окно" where the desktop offers windows,
// each with the line that the system will ask which one, and with neither a size nor a
// thumbnail. Their ids carry the number 0, which names no monitor and no window: the capture
// asks the desktop instead.
std::vector<CaptureSource> chooser_sources(const ChooserOffer& offer);

}  // namespace velmora::share
