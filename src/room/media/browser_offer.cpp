#include "room/media/browser_offer.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace velmora::room::media {

std::string browser_offer(const std::string& sdp) {
  // Sections: the session part, then one per m= line.
  std::vector<std::vector<std::string>> sections(1);
  std::istringstream lines(sdp);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) sections.emplace_back();
    sections.back().push_back(line);
  }
  std::string fixed;
  for (std::vector<std::string>& section : sections) {
    bool is_bundle_only = false;
    bool has_msid = false;
    std::string ssrc_msid;
    for (const std::string& line : section) {
      is_bundle_only = is_bundle_only || line == "a=bundle-only";
      has_msid = has_msid || line.rfind("a=msid:", 0) == 0;
      // "a=ssrc:<ssrc> msid:<stream> <track>"
      const std::size_t msid = line.find(" msid:");
      if (line.rfind("a=ssrc:", 0) == 0 && msid != std::string::npos && ssrc_msid.empty())
        ssrc_msid = line.substr(msid + 6);
    }
    // Servers built for browsers learn a sent track's id from the section's own msid line;
    // webrtcbin gives it on the SSRC only.
    if (!has_msid && !ssrc_msid.empty()) {
      auto mid = std::find_if(section.begin(), section.end(),
                              [](const std::string& line) { return line.rfind("a=mid:", 0) == 0; });
      section.insert(mid, "a=msid:" + ssrc_msid);
    }
    for (std::string& line : section) {
      if (!is_bundle_only) {
        fixed.append(line).append("\r\n");
        continue;
      }
      if (line == "a=bundle-only") continue;
      // "m=<media> 0 <proto> …" → port 9.
      if (line.rfind("m=", 0) == 0) {
        const std::size_t port = line.find(' ');
        if (port != std::string::npos && line.compare(port, 3, " 0 ") == 0)
          line[port + 1] = '9';
      }
      fixed.append(line).append("\r\n");
    }
  }
  return fixed;
}

}  // namespace velmora::room::media
