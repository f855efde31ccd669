// Thumbnail cache and frame grabs, on small media made with the ffmpeg command-line tool.
//
// Every clip shows a top band that is red for the first second and green after it, above a blue
// bottom band, so a decoded thumbnail tells which frame was grabbed and which way it was turned.
#include "core/thumbs/thumbnails.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/base/hashing.h"
#include "core/base/log.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

fs::path make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("reelvane-" + tag + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void run_ffmpeg(const std::string& args) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  // 'r', 'g' or 'b' for the strongest channel around the point at fractions (fx, fy).
  char colour_at(double fx, double fy) const {
    const int x = static_cast<int>(fx * width), y = static_cast<int>(fy * height);
    const unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
    if (p[0] > p[1] && p[0] > p[2]) return 'r';
    return p[1] > p[2] ? 'g' : 'b';
  }
  // Colours at the centres of the four quarters: top-left, top-right, bottom-left, bottom-right.
  std::string quarters() const {
    return {colour_at(0.25, 0.25), colour_at(0.75, 0.25), colour_at(0.25, 0.75),
            colour_at(0.75, 0.75)};
  }
};

Decoded decode_jpeg(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  tjhandle h = tjInitDecompress();
  Decoded d;
  int subsamp = 0, colorspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(h, data, bytes.size(), &d.width, &d.height, &subsamp, &colorspace) == 0) {
    d.rgb.resize(size_t(d.width) * d.height * 3);
    if (tjDecompress2(h, data, bytes.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) !=
        0) {
      d = {};
    }
  }
  tjDestroy(h);
  return d;
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Media shared by the suite, made once.
class ThumbnailExtractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ = new fs::path(make_temp_dir("thumb-media")); }
  static void TearDownTestSuite() {
    fs::remove_all(*media_);
    delete media_;
  }
  void SetUp() override { cache_ = make_temp_dir("thumb-cache"); }
  void TearDown() override { fs::remove_all(cache_); }

  // A media file of the suite, made on first use; "missing.mov" never is.
  static std::string media(const std::string& name) {
    const fs::path path = *media_ / name;
    if (name != "missing.mov" && !fs::exists(path)) make_media(name, path);
    return path.string();
  }

  static void make_media(const std::string& name, const fs::path& path) {
    const std::string out = " '" + path.string() + "'";
    const std::string bands =
        "-f lavfi -i \"color=c=red:s=640x180:r=25:d=1[a];color=c=green:s=640x180:r=25:d=1[b];"
        "[a][b]concat=n=2:v=1[top];color=c=blue:s=640x180:r=25:d=2[bot];[top][bot]vstack\"";
    if (name == "clip.mp4") {
      // One keyframe for the whole clip, so a later frame has to be decoded forward to.
      run_ffmpeg(bands + " -c:v libx264 -g 50 -pix_fmt yuv420p" + out);
    } else if (name == "clip.ts") {
      run_ffmpeg("-i '" + media("clip.mp4") + "' -c copy -f mpegts" + out);
    } else if (name == "rot90.mp4" || name == "rot180.mp4" || name == "rot270.mp4") {
      const std::string turn = name.substr(3, name.size() - 7);
      run_ffmpeg("-i '" + media("clip.mp4") + "' -c copy -metadata:s:v rotate=" + turn + out);
    } else if (name == "sar.mp4") {
      run_ffmpeg("-i '" + media("clip.mp4") + "' -vf scale=320:360,setsar=2 -c:v libx264" + out);
    } else if (name == "still.png" || name == "small.png") {
      const std::string half = name == "still.png" ? "400x150" : "100x30";
      run_ffmpeg("-f lavfi -i \"color=c=red:s=" + half + "[a];color=c=blue:s=" + half +
                 "[b];[a][b]vstack\" -frames:v 1" + out);
    } else if (name == "audio.m4a") {
      run_ffmpeg("-f lavfi -i sine=d=1" + out);
    } else if (name == "cover.mp3") {
      run_ffmpeg("-f lavfi -i sine=d=1 -i '" + media("still.png") +
                 "' -map 0:a -map 1:v -c:a libmp3lame -c:v png -disposition:v attached_pic" + out);
    } else if (name == "notes.txt") {
      write_bytes(path, "Reel 1 notes: shot 12 runs long.\nShot 14 needs a new plate.\n");
    } else if (name == "garbage.mov") {
      write_bytes(path, std::string(4096, '\x5a') + "not a movie");
    } else if (name == "folder.mov") {
      fs::create_directory(path);
    } else if (name == "fifo.mov") {
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    } else {
      throw std::logic_error("no recipe for " + name);
    }
  }

  static fs::path* media_;
  fs::path cache_;
};
fs::path* ThumbnailExtractTest::media_ = nullptr;

TEST_F(ThumbnailExtractTest, GrabsTheFrameShownAtTheTimeFittedIntoTheBox) {
  struct Case {
    const char* name;
    const char* file;
    double time;
    std::pair<int, int> size;
    int width, height;
    const char* quarters;
  };
  const Case kCases[] = {
      {"first frame", "clip.mp4", 0.0, {160, 90}, 160, 90, "rrbb"},
      {"decoded forward from the keyframe", "clip.mp4", 1.5, {160, 90}, 160, 90, "ggbb"},
      // 0.97 falls between the frames at 0.96 (red) and 1.00 (green).
      {"first frame at or after the time", "clip.mp4", 0.97, {160, 90}, 160, 90, "ggbb"},
      {"past the end keeps the last frame", "clip.mp4", 30.0, {160, 90}, 160, 90, "ggbb"},
      {"before the start gives the first frame", "clip.mp4", -3.0, {160, 90}, 160, 90, "rrbb"},
      // The transport stream starts at 1.48 s; the time counts from there.
      {"time counts from the stream start", "clip.ts", 0.5, {160, 90}, 160, 90, "rrbb"},
      {"stream start with a later frame", "clip.ts", 1.5, {160, 90}, 160, 90, "ggbb"},
      {"smaller box keeps proportions", "clip.mp4", 0.0, {64, 64}, 64, 36, "rrbb"},
      // ffmpeg turns a "rotate" tag of 90 into a display matrix of a quarter turn
      // counter-clockwise: the top band ends up on the left.
      {"quarter turn", "rot90.mp4", 0.0, {160, 90}, 51, 90, "rbrb"},
      {"half turn", "rot180.mp4", 0.0, {160, 90}, 160, 90, "bbrr"},
      {"three quarter turn", "rot270.mp4", 0.0, {160, 90}, 51, 90, "brbr"},
      {"pixel aspect ratio applied", "sar.mp4", 1.5, {160, 90}, 160, 90, "ggbb"},
      {"still image", "still.png", 0.0, {160, 90}, 120, 90, "rrbb"},
      {"still image at a later time", "still.png", 5.0, {160, 90}, 120, 90, "rrbb"},
      {"never enlarged", "small.png", 0.0, {160, 90}, 100, 60, "rrbb"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = extract_thumbnail(media(c.file), c.time, c.size, cache_);
    if (!path) {
      ADD_FAILURE() << "no thumbnail";
      continue;
    }
    const Decoded image = decode_jpeg(*path);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    if (image.width > 0) {
      EXPECT_EQ(image.quarters(), c.quarters);
    }
  }
  // Only the renamed files: no temporary file is left behind.
  for (const fs::path& p : entries(cache_)) EXPECT_EQ(p.extension(), ".jpg") << p;
}

TEST_F(ThumbnailExtractTest, NoThumbnailForWhatIsNotVideoAndNothingIsLoggedOrLeft) {
  // A named pipe would block a reader forever.
  // A text file is no picture, though FFmpeg would draw its characters.
  const char* kFiles[] = {"audio.m4a", "cover.mp3", "garbage.mov", "folder.mov",
                          "fifo.mov",  "notes.txt", "missing.mov"};
  ScopedLogCapture log;
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    const std::string media_path = media(file);
    ::testing::internal::CaptureStderr();
    const auto path = extract_thumbnail(media_path, 0.0, {160, 90}, cache_);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(path.has_value());
    EXPECT_EQ(printed, "");
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(entries(cache_).empty());
}

TEST_F(ThumbnailExtractTest, CachedFileIsReturnedWithoutOpeningTheMedia) {
  const fs::path clip = cache_ / "work" / "clip.mp4";
  fs::create_directories(clip.parent_path());
  fs::copy_file(media("clip.mp4"), clip);
  const fs::path cache = cache_ / "cache";

  const auto first = extract_thumbnail(clip.string(), 1.5, {160, 90}, cache);
  ASSERT_TRUE(first.has_value());
  const std::string jpeg = file_bytes(*first);

  write_bytes(clip, "garbage under the same name");
  const auto again = extract_thumbnail(clip.string(), 1.5, {160, 90}, cache);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(file_bytes(*again), jpeg);
  // A key never grabbed before has nothing to fall back on.
  EXPECT_FALSE(extract_thumbnail(clip.string(), 0.5, {160, 90}, cache).has_value());

  // Once the media is gone, the cached file is no longer handed out, though it stays on disk.
  fs::remove(clip);
  EXPECT_FALSE(extract_thumbnail(clip.string(), 1.5, {160, 90}, cache).has_value());
  EXPECT_TRUE(fs::exists(*first));
}

// Only regular files in the cache are handed out: a link under a key's name is never followed,
// and is replaced by a grab of its own.
TEST_F(ThumbnailExtractTest, LinkInTheCacheIsNeverFollowed) {
  const std::string clip = media("clip.mp4");
  const fs::path secret = cache_ / "secret";
  write_bytes(secret, "not for the dashboard");
  fs::create_directories(cache_ / "c");
  const fs::path planted = cache_ / "c" / (detail::cache_key(clip, 0.0, 160, 90) + ".jpg");
  fs::create_symlink(secret, planted);

  const auto path = extract_thumbnail(clip, 0.0, {160, 90}, cache_ / "c");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, planted);
  EXPECT_FALSE(fs::is_symlink(*path));
  EXPECT_EQ(decode_jpeg(*path).quarters(), "rrbb");
  EXPECT_EQ(file_bytes(secret), "not for the dashboard");

  fs::remove(*path);
  fs::create_symlink(secret, *path);
  EXPECT_FALSE(read_cached_thumbnail(*path).has_value());
  EXPECT_FALSE(read_cached_thumbnail(cache_).has_value());  // a folder
  fs::remove(*path);
  write_bytes(*path, "jpeg");
  EXPECT_EQ(read_cached_thumbnail(*path), "jpeg");
}

// The cache stays under its cap: a grab that goes past it removes the least recently used files
// (a use refreshes a file), down to nine tenths of the cap.
TEST_F(ThumbnailExtractTest, CacheOverItsCapLosesLeastRecentlyUsedFilesFirst) {
  const std::string clip = media("clip.mp4");
  auto grab = [&](double time, uint64_t cap) {
    return extract_thumbnail(clip, time, {160, 90}, cache_, cap).value_or(fs::path());
  };
  const uint64_t unlimited = uint64_t{1} << 40;
  const fs::path a = grab(0.0, unlimited), b = grab(0.5, unlimited), c = grab(1.5, unlimited);
  const uint64_t one = std::max({fs::file_size(a), fs::file_size(b), fs::file_size(c)});
  // Oldest first: a, then b, then c; using a makes b the least recently used.
  const auto set_age = [](const fs::path& f, int seconds_ago) {
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  };
  set_age(a, 30);
  set_age(b, 20);
  set_age(c, 10);
  EXPECT_EQ(grab(0.0, unlimited), a);
  EXPECT_GT(fs::last_write_time(a), fs::last_write_time(c));  // using it made it recent
  // Within one tick of the file system's clock a and the next file would tie; keep them apart.
  set_age(a, 5);

  // Room for three files and a little: the fourth grab sends b away, and a tenth more.
  const fs::path d = grab(1.8, one * 3 + one / 2);
  EXPECT_FALSE(fs::exists(b));
  for (const fs::path& kept : {a, c, d}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_LE(thumbnail_cache_bytes(cache_), one * 3 + one / 2);

  trim_thumbnail_cache(cache_, one);
  EXPECT_EQ(entries(cache_), std::vector<fs::path>{d});
}

TEST_F(ThumbnailExtractTest, OneFilePerNormalisedPathTimeAndSize) {
  const std::string dir = fs::path(media("clip.mp4")).parent_path().string();
  fs::create_directories(*media_ / "x");
  auto grab = [&](const std::string& path, double time, std::pair<int, int> size = {160, 90}) {
    const auto out = extract_thumbnail(path, time, size, cache_);
    EXPECT_TRUE(out.has_value()) << path << " at " << time;
    return out.value_or(fs::path());
  };
  const fs::path plain = grab(dir + "/clip.mp4", 0.0);
  EXPECT_EQ(grab(dir + "//clip.mp4", 0.0), plain);
  EXPECT_EQ(grab(dir + "/./clip.mp4", 0.0), plain);
  EXPECT_NE(grab(dir + "/x/../clip.mp4", 0.0), plain);

  EXPECT_EQ(grab(dir + "/clip.mp4", 0.0004), plain);
  EXPECT_NE(grab(dir + "/clip.mp4", 0.0005), plain);
  EXPECT_NE(grab(dir + "/clip.mp4", 0.0, {320, 180}), plain);
  EXPECT_EQ(plain, cache_ / (sha256_hex(dir + "/clip.mp4:0.000:160x90") + ".jpg"));
}

TEST_F(ThumbnailExtractTest, MissingMediaCreatesNoCacheDirectory) {
  const fs::path cache = cache_ / "not-yet";
  // A NUL byte cuts the name short for the system: the clip before it must not stand in.
  for (const std::string& missing :
       {media("missing.mov"), media("clip.mp4") + std::string(1, '\0') + ".mov"}) {
    EXPECT_FALSE(extract_thumbnail(missing, 0.0, {160, 90}, cache).has_value());
  }
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(ThumbnailExtractTest, FileWhereTheCacheDirectoryShouldBeIsAnError) {
  const fs::path blocked = cache_ / "blocked";
  write_bytes(blocked, "a file");
  try {
    extract_thumbnail(media("clip.mp4"), 0.0, {160, 90}, blocked);
    FAIL() << "expected FileSystemError";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot create the thumbnail cache directory " + blocked.string());
  }
}

TEST_F(ThumbnailExtractTest, ConcurrentMissesOfOneKeyAllGetTheWholeFile) {
  std::vector<std::optional<fs::path>> results(4);
  const std::string clip = media("clip.mp4");
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r, &clip, this] {
      r = extract_thumbnail(clip, 1.5, {160, 90}, cache_);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, *results[0]);
  }
  EXPECT_EQ(entries(cache_), std::vector<fs::path>{*results[0]});
  EXPECT_EQ(decode_jpeg(*results[0]).quarters(), "ggbb");
}

TEST_F(ThumbnailExtractTest, ClipThumbnailIsTakenAtTheSourceInPoint) {
  Clip clip;
  clip.source_in = 127008000000;  // half a second
  clip.media_ref = MediaReference{.uid = "m1", .file_path = media("clip.mp4"), .file_name = {}};
  const auto path = get_clip_thumbnail(clip, cache_);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, cache_ / (sha256_hex(media("clip.mp4") + ":0.500:160x90") + ".jpg"));

  const fs::path untouched = cache_ / "untouched";
  Clip no_media;
  Clip empty_path;
  empty_path.media_ref = MediaReference{.uid = "m2", .file_path = "", .file_name = {}};
  EXPECT_FALSE(get_clip_thumbnail(no_media, untouched).has_value());
  EXPECT_FALSE(get_clip_thumbnail(empty_path, untouched).has_value());
  EXPECT_FALSE(fs::exists(untouched));
}

TEST_F(ThumbnailExtractTest, CacheOfADataDirectoryIsItsThumbnailsFolder) {
  const fs::path data_dir = cache_ / "data";
  const fs::path dir = thumbnail_cache_dir(data_dir);
  const auto path = extract_thumbnail(media("clip.mp4"), 0.0, {160, 90}, dir);

  EXPECT_EQ(dir, data_dir / "thumbnails");
  EXPECT_TRUE(fs::is_directory(dir));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path(), dir);
}

TEST(ThumbnailKeyTest, NormalisesMediaPathWithoutTheFileSystem) {
  const std::pair<const char*, const char*> kCases[] = {
      {"a/b.mov", "a/b.mov"},
      {"a//b.mov", "a/b.mov"},
      {"a/./b.mov", "a/b.mov"},
      {"./a/b.mov", "a/b.mov"},
      {"a/b/", "a/b"},
      {"x/../a/b.mov", "x/../a/b.mov"},
      {"/a/./../b", "/a/../b"},
      {"//x", "//x"},
      {"///x", "/x"},
      {"//", "//"},
      {"/", "/"},
      {"", "."},
      {".", "."},
      {"./", "."},
      {"../a", "../a"},
  };
  for (const auto& [in, out] : kCases) {
    EXPECT_EQ(detail::normalize_media_path(in), out) << "input \"" << in << "\"";
  }
}

TEST(ThumbnailKeyTest, KeyIsTheDigestOfPathTimeAndSize) {
  // sha256("/Volumes/Media/A001.mov:12.500:160x90"), computed independently.
  EXPECT_EQ(detail::cache_key("/Volumes/Media/A001.mov", 12.5, 160, 90),
            "4e95fa2e57dc22a98754001d55f6374451809f107d48b66188ce121b71344568");
  struct Case {
    double time;
    int width, height;
    const char* text;
  };
  const Case kCases[] = {
      {12.0, 160, 90, "p:12.000:160x90"},
      {12.0004, 160, 90, "p:12.000:160x90"},
      {12.0005, 160, 90, "p:12.001:160x90"},
      {1.0005, 160, 90, "p:1.000:160x90"},
      {0.0625, 160, 90, "p:0.062:160x90"},
      {-0.0001, 160, 90, "p:-0.000:160x90"},
      {1e20, 160, 90, "p:100000000000000000000.000:160x90"},
      {0.5, 320, 180, "p:0.500:320x180"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(detail::cache_key("p", c.time, c.width, c.height), sha256_hex(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace reelvane
