#pragma once

#include <string>
#include <vector>

#include "updater/http_client.h"

namespace velmora::updater {

// The configured headers of a request, with an Accept header of `accept` added unless they
// already name one (in any letter case).
std::vector<HttpHeader> headers_with_accept(std::vector<HttpHeader> headers, std::string accept);

}  // namespace velmora::updater
