#pragma once

#include <string_view>

namespace velmora::opener {

// A script for every page: a primary-button click (no Meta or Alt) that the page has not handled
// itself, on a link whose target or the document's base target is "_blank", or on any link while
// Ctrl or Shift is held, opens the link through "opener:open_url" in the system's browser when
// its scheme is http:, https:, mailto: or tel:. Every other click is left to the web view.
std::string_view link_click_script();

}  // namespace velmora::opener
