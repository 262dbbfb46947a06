// The reader of a PipeWire video stream against a producer of the test's own on the Wayland test
// session's PipeWire daemon.
#include "platform/linux/pipewire/pipewire_stream_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/glib_pump.h"
#include "support/pipewire_test_producer.h"

namespace velmora::platform::pipewire {
namespace {

using testing::PipeWireTestProducer;
using testing::pump_until;

struct Recorder : PipeWireStreamReader::Events {
  void on_picture() override { ++pictures; }
  void on_ended(const std::string& why) override { endings.push_back(why); }
  int pictures = 0;
  std::vector<std::string> endings;
};

// A producer, a reader connected to it, and the context the reader runs on.
class ReaderTest : public ::testing::Test {
 protected:
  void connect(PipeWireTestProducer::Options options) {
    std::string error;
    producer_ = PipeWireTestProducer::start(options, error);
    ASSERT_TRUE(producer_) << error;
    const std::uint32_t node = producer_->node_id();
    ASSERT_NE(node, 0u);
    reader_ = PipeWireStreamReader::connect(shell::UniqueFd(), node, context_, recorder_, error);
    ASSERT_TRUE(reader_) << error;
  }

  void TearDown() override {
    reader_.reset();
    producer_.reset();
    g_main_context_unref(context_);
  }

  // The colour at the picture's centre as red, green, blue; waits for a picture first.
  std::array<std::uint8_t, 3> centre() {
    EXPECT_TRUE(pump_until(context_, [&] { return reader_->picture().has_value(); }));
    const auto picture = reader_->picture();
    if (!picture) return {};
    const std::uint8_t* pixel = picture->pixels +
                                std::size_t{picture->stride_bytes} * (picture->height / 2) +
                                std::size_t{picture->width / 2} * 4;
    if (picture->order == PipeWireStreamReader::PixelOrder::kBgrx)
      return {pixel[2], pixel[1], pixel[0]};
    return {pixel[0], pixel[1], pixel[2]};
  }

  // Shows `rgb` until the reader holds a picture of it.
  bool shows(std::array<std::uint8_t, 3> rgb) {
    return pump_until(context_, [&] {
      producer_->show(rgb);
      pump_until(
          context_, [] { return false; }, std::chrono::milliseconds(20));
      const auto picture = reader_->picture();
      return picture && centre() == rgb;
    });
  }

  GMainContext* context_ = g_main_context_new();
  Recorder recorder_;
  std::unique_ptr<PipeWireTestProducer> producer_;
  std::unique_ptr<PipeWireStreamReader> reader_;
};

TEST_F(ReaderTest, PicturesOfEveryFourByteOrderArriveInTheirColourAndSize) {
  struct Case {
    spa_video_format format;
    PipeWireStreamReader::PixelOrder order;
  };
  const Case cases[] = {
      {SPA_VIDEO_FORMAT_BGRx, PipeWireStreamReader::PixelOrder::kBgrx},
      {SPA_VIDEO_FORMAT_RGBx, PipeWireStreamReader::PixelOrder::kRgbx},
      {SPA_VIDEO_FORMAT_BGRA, PipeWireStreamReader::PixelOrder::kBgrx},
      {SPA_VIDEO_FORMAT_RGBA, PipeWireStreamReader::PixelOrder::kRgbx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    connect({c.format, 320, 240});
    ASSERT_TRUE(shows({0xd2, 0x3c, 0x28}));
    const auto picture = reader_->picture();
    EXPECT_EQ(picture->order, c.order);
    EXPECT_EQ(picture->width, 320u);
    EXPECT_EQ(picture->height, 240u);
    EXPECT_GE(picture->stride_bytes, 320u * 4);
    reader_.reset();
    producer_.reset();
  }
}

TEST_F(ReaderTest, APicturePassedOverStaysUntilReleasedOrReplaced) {
  connect({SPA_VIDEO_FORMAT_BGRx, 64, 48});
  ASSERT_TRUE(shows({0xff, 0, 0}));
  // Not released: still there after the stream has had time to deliver more.
  pump_until(
      context_, [] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(centre(), (std::array<std::uint8_t, 3>{0xff, 0, 0}));
  // A newer picture takes its place, and the producer keeps going: the old buffer came back.
  for (std::uint8_t level = 1; level <= 20; ++level) ASSERT_TRUE(shows({0, level, 0}));
  reader_->release_picture();
  EXPECT_FALSE(reader_->picture().has_value());
  ASSERT_TRUE(shows({0, 0, 0xff}));
}

TEST_F(ReaderTest, ASizeChangeMidStreamBringsPicturesOfTheNewSize) {
  connect({SPA_VIDEO_FORMAT_BGRx, 320, 240});
  ASSERT_TRUE(shows({0x10, 0x20, 0x30}));
  producer_->resize(640, 360);
  ASSERT_TRUE(pump_until(context_, [&] {
    producer_->show({0x30, 0x20, 0x10});
    pump_until(
        context_, [] { return false; }, std::chrono::milliseconds(20));
    const auto picture = reader_->picture();
    return picture && picture->width == 640 && picture->height == 360;
  }));
  EXPECT_EQ(centre(), (std::array<std::uint8_t, 3>{0x30, 0x20, 0x10}));
  EXPECT_TRUE(recorder_.endings.empty());
}

TEST_F(ReaderTest, AProducerOfAnotherPixelFormatNeverStreamsToTheReader) {
  connect({SPA_VIDEO_FORMAT_YUY2, 320, 240});
  // A reader that takes BGRx next to it, on the same daemon, does get its pictures: the
  // daemon has had every chance to link the first one too.
  Recorder other_recorder;
  std::string error;
  auto other_producer = PipeWireTestProducer::start({SPA_VIDEO_FORMAT_BGRx, 64, 48}, error);
  ASSERT_TRUE(other_producer) << error;
  auto other = PipeWireStreamReader::connect(shell::UniqueFd(), other_producer->node_id(), context_,
                                             other_recorder, error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(pump_until(context_, [&] {
    other_producer->show({1, 2, 3});
    producer_->show({1, 2, 3});
    pump_until(
        context_, [] { return false; }, std::chrono::milliseconds(20));
    return other->picture().has_value();
  }));
  EXPECT_FALSE(reader_->has_format());
  EXPECT_FALSE(reader_->picture().has_value());
  EXPECT_EQ(recorder_.pictures, 0);
}

TEST_F(ReaderTest, TheProducerGoingAwayEndsTheStreamOnce) {
  connect({SPA_VIDEO_FORMAT_BGRx, 64, 48});
  ASSERT_TRUE(shows({1, 2, 3}));
  producer_.reset();
  ASSERT_TRUE(pump_until(context_, [&] { return !recorder_.endings.empty(); }));
  pump_until(
      context_, [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(recorder_.endings.size(), 1u);
  EXPECT_TRUE(reader_->has_ended());
}

TEST(PipeWireStreamReaderTest, AConnectionThatBreaksEndsTheStream) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  shell::UniqueFd silent_peer(sockets[1]);
  GMainContext* context = g_main_context_new();
  Recorder recorder;
  std::string error;
  {
    auto reader =
        PipeWireStreamReader::connect(shell::UniqueFd(sockets[0]), 42, context, recorder, error);
    ASSERT_TRUE(reader) << error;
    // The other end goes away, as a daemon that stops would.
    silent_peer.reset();
    EXPECT_TRUE(pump_until(context, [&] { return !recorder.endings.empty(); }));
    EXPECT_FALSE(reader->has_format());
  }
  g_main_context_unref(context);
}

}  // namespace
}  // namespace velmora::platform::pipewire
