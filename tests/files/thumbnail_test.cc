// Thumbnails of stored images and their turns, and the naming rules of
// stored files.
#include "files/thumbnail.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "files/images.h"
#include "files/store.h"
#include "files/turns.h"
#include "support/support.h"

namespace rd::files {
namespace {

// A PNG whose header claims `width` × `height` and whose pixels are missing.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
  };
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // An empty deflate stream: the header is whole, the pixels are not there.
  const std::string idat("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

class Thumbnail : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    test::WriteFile(dir_.path() + name, bytes);
    return dir_.path() + name;
  }
  test::TempDir dir_;
};

TEST_F(Thumbnail, FitsWithinTheBoxKeepingShapeAndFormat) {
  const struct {
    const char* name;
    std::string format;
    int width, height;
    ThumbnailSize box;
    int want_width, want_height;
  } cases[] = {
      {"wide.jpg", "jpg", 400, 300, {200, 200}, 200, 150},
      {"TALL.JPEG", "jpg", 300, 600, {200, 200}, 100, 200},
      {"square.png", "png", 300, 300, {120, 200}, 120, 120},
      {"small.png", "png", 100, 50, {200, 200}, 100, 50},  // never enlarged
      {"anim.gif", "gif", 330, 220, {110, 200}, 110, 73},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = test::MakeImage(c.format, c.width, c.height);
    ASSERT_FALSE(image.empty());
    auto thumb = ThumbnailOf(Write(c.name, image), c.box);
    ASSERT_TRUE(thumb.ok()) << thumb.status().message();
    const test::ImageInfo info = test::InspectImage(*thumb);
    EXPECT_EQ(info.width, c.want_width);
    EXPECT_EQ(info.height, c.want_height);
    EXPECT_EQ(info.format, c.format == "jpg" ? "jpeg" : c.format);
  }
}

// PNGs and GIFs are shrunk while decoded, where libvips would hold them
// whole or hundreds of rows at a time: the same rules hold, and the
// thumbnail is libvips' own, within rounding. (Sides that are whole
// multiples of the block: libvips then resizes by the same amounts.)
TEST_F(Thumbnail, PngAndGifShrunkWhileDecodedMatchLibvips) {
  const struct {
    const char* name;
    std::string format;
    test::ImageExtras extras;
    int width, height;
    int want_width, want_height;
    double most_difference;  // GIFs are quantised again when saved
  } cases[] = {
      {"plain.png", "png", {}, 2100, 1400, 200, 133, 1},
      {"interlaced.png", "png[interlace]", {}, 2100, 1400, 200, 133, 1},
      {"upright.png", "png[interlace]", {.orientation = 6}, 2100, 1400, 133, 200, 1},
      {"alpha.png", "png[interlace]", {.alpha = true}, 2100, 1400, 200, 133, 1},
      {"unshrunk.png", "png[interlace]", {.alpha = true}, 501, 299, 200, 119, 1},  // kept whole: a block of 1
      {"big.gif", "gif", {}, 1000, 700, 200, 140, 8},
      {"interlaced.gif", "gif[interlace]", {}, 1000, 700, 200, 140, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = test::MakeImage(c.format, c.width, c.height, c.extras);
    ASSERT_FALSE(image.empty());
    const std::string path = Write(c.name, image);
    auto thumb = ThumbnailOf(path, {200, 200});
    ASSERT_TRUE(thumb.ok()) << thumb.status().message();
    const test::ImageInfo info = test::InspectImage(*thumb);
    EXPECT_EQ(info.width, c.want_width);
    EXPECT_EQ(info.height, c.want_height);
    EXPECT_EQ(info.format, c.format.substr(0, 3));
    const double difference = test::MeanDifference(*thumb, test::LibvipsThumbnail(path, 200, 200));
    EXPECT_GE(difference, 0);
    EXPECT_LT(difference, c.most_difference);
  }
}

// Many at once: no more are made together than there are cores.
TEST_F(Thumbnail, NoMoreThanOnePerCoreAtOnce) {
  const std::string path = Write("many.png", test::MakeImage("png", 1600, 1200));
  const int slots = ThumbnailSlots();
  const int callers = 3 * slots + 1;
  std::latch start(callers);
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (ThumbnailOf(path, {100, 100}).ok()) ++made;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made, callers);
  const Turns::Load load = CurrentThumbnailLoad();
  EXPECT_GE(load.most_running, 1);
  EXPECT_LE(load.most_running, slots);
  EXPECT_EQ(load.running, 0);
  EXPECT_EQ(load.waiting, 0);
}

// A taker of every slot (a progressive JPEG) runs alone, and one that would
// fit beside the current takers still waits behind it.
TEST(Turns, GivenInOrderAndATakerOfAllRunsAlone) {
  Turns turns(2);
  auto wait_for_waiting = [&](int n) {
    for (int i = 0; i < 1000 && turns.Now().waiting < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return turns.Now().waiting == n;
  };
  std::mutex mutex;
  std::vector<int> order;
  auto taker = [&](int wanted) {
    return std::thread([&, wanted] {
      turns.Take(wanted);
      {
        std::lock_guard lock(mutex);
        order.push_back(wanted);
      }
      turns.Give(wanted);
    });
  };
  turns.Take(1);
  std::thread all = taker(2);
  EXPECT_TRUE(wait_for_waiting(1));
  std::thread one = taker(1);
  EXPECT_TRUE(wait_for_waiting(2));
  EXPECT_EQ(turns.Now().running, 1);  // a slot is free, but not its turn
  turns.Give(1);
  all.join();
  one.join();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(turns.Now().most_running, 1);
}

TEST_F(Thumbnail, RefusesWhatItCannotOrMustNotDecode) {
  const std::string jpeg = test::MakeImage("jpg", 640, 480);
  const std::string png = test::MakeImage("png", 64, 64);
  const std::string interlaced = test::MakeImage("png[interlace]", 640, 480);
  const std::string gif = test::MakeImage("gif", 640, 480);
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // the start of the error
  } cases[] = {
      {"old.bmp", "BM not decoded at all", "Unsupport file type.bmp"},
      {"icon.ico", png, "Unsupport file type.ico"},
      {"drawing.SVG", "<svg/>", "Unsupport file type.svg"},
      {"noext", png, "Unsupport file type"},
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), "Generate thumbnail fail..."},
      {"cut.png", interlaced.substr(0, interlaced.size() / 2), "Generate thumbnail fail..."},
      {"cut.gif", gif.substr(0, gif.size() / 2), "Generate thumbnail fail..."},
      {"garbage.jpg", std::string(5000, 'x'), "Generate thumbnail fail..."},
      {"png-named.jpg", png, "Generate thumbnail fail..."},
      {"empty.png", "", "Generate thumbnail fail..."},
      {"huge.png", PngHeaderOnly(20000, 20000), "Generate thumbnail fail..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto thumb = ThumbnailOf(Write(c.name, c.bytes), {200, 200});
    ASSERT_FALSE(thumb.ok());
    EXPECT_EQ(thumb.status().message().rfind(c.error, 0), 0u) << thumb.status().message();
  }
  // Too many pixels is said so, before anything is decoded.
  auto huge = ThumbnailOf(Write("huge2.png", PngHeaderOnly(12000, 9000)), {200, 200});
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.status().message().find("108000000 pixels"), std::string::npos) << huge.status().message();
}

TEST(StoredNames, ExtensionsSubdirectoriesAndDigests) {
  const std::pair<const char*, const char*> extensions[] = {
      {"cow.JPG", ".JPG"}, {"a.b.pdf", ".pdf"}, {"noext", ""}, {"dir.d/file", ""}, {".hidden", ".hidden"}, {"x.", "."},
  };
  for (const auto& [name, ext] : extensions) EXPECT_EQ(Extension(name), ext) << name;
  for (const char* ok : {"", "herd", "a.b", "2024-01", "牛"}) EXPECT_TRUE(SafeSubdirectory(ok)) << ok;
  for (const char* bad : {".", "..", "a/b", "a\\b", "/", "../x"}) EXPECT_FALSE(SafeSubdirectory(bad)) << bad;
  EXPECT_EQ(ContentDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ContentDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace rd::files
