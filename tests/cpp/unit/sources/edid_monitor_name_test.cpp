#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "share/sources/edid_monitor_name.h"

namespace velmora::share {
namespace {

std::vector<std::uint8_t> edid_with_descriptor(std::uint8_t tag, const char* text) {
  std::vector<std::uint8_t> edid(128, 0);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(edid.data(), header, sizeof header);
  // The first descriptor is a detailed timing (non-zero pixel clock); the name comes third.
  edid[54] = 0x02;
  edid[55] = 0x3A;
  edid[72 + 3] = 0xFF;  // serial number descriptor
  std::memcpy(&edid[72 + 5], "SERIAL123\n   ", 13);
  std::uint8_t* name = &edid[90];
  name[3] = tag;
  std::memset(name + 5, ' ', 13);
  std::memcpy(name + 5, text, std::strlen(text));
  return edid;
}

TEST(EdidMonitorNameTest, ReadsTheNameDescriptorWithoutLineFeedAndPadding) {
  EXPECT_EQ(edid_monitor_name(edid_with_descriptor(0xFC, "DELL U2720Q\n")), "DELL U2720Q");
  EXPECT_EQ(edid_monitor_name(edid_with_descriptor(0xFC, "ABCDEFGHIJKLM")), "ABCDEFGHIJKLM");
  EXPECT_EQ(edid_monitor_name(edid_with_descriptor(0xFC, "\n")), "");
  // Without a name descriptor the monitor has no name; that is not a failure.
  EXPECT_EQ(edid_monitor_name(edid_with_descriptor(0xFE, "LG Display\n")), "");
}

TEST(EdidMonitorNameTest, DamagedBlocksAreFailures) {
  EXPECT_FALSE(edid_monitor_name({}).has_value());
  auto edid = edid_with_descriptor(0xFC, "NAME\n");
  EXPECT_FALSE(edid_monitor_name(std::span(edid).first(127)).has_value());
  auto bad_header = edid;
  bad_header[1] = 0x00;
  EXPECT_FALSE(edid_monitor_name(bad_header).has_value());
  EXPECT_FALSE(edid_monitor_name(edid_with_descriptor(0xFC, "Caf\xE9\n")).has_value());
}

}  // namespace
}  // namespace velmora::share
