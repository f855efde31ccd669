// reelvane-gen: writes a generated project file, optionally a later version of it.
//   reelvane-gen [--seed N] [--sequences N] [--video-tracks N] [--audio-tracks N] [--clips N]
//                [--filler N] [--escaped-mb N] [--plain] [--native] [--real] [--edits N]
//                [--edit-seed N] OUTPUT
// --escaped-mb adds that many MB of escaped text fields (a workspace layout, export presets).
// --edits writes the project after N random edits (one per clip) and lists them on stdout.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "generator/project_generator.h"

namespace {

int usage() {
  std::fputs(
      "usage: reelvane-gen [--seed N] [--sequences N] [--video-tracks N] [--audio-tracks N]\n"
      "                    [--clips N] [--filler N] [--escaped-mb N] [--plain] [--native]\n"
      "                    [--real] [--edits N] [--edit-seed N] OUTPUT\n",
      stderr);
  return 2;
}

bool read_number(const char* text, long long* out) {
  char* end = nullptr;
  *out = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && *out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  reelvane::gen::GeneratorOptions options;
  long long edits = 0;
  long long edit_seed = 1;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plain") {
      options.gzip = false;
    } else if (arg == "--native") {
      options.native_fields = true;
    } else if (arg == "--real") {
      options.real_shapes = true;
    } else if (arg.rfind("--", 0) == 0) {
      long long value = 0;
      if (i + 1 >= argc || !read_number(argv[i + 1], &value)) return usage();
      ++i;
      if (arg == "--seed")
        options.seed = static_cast<uint64_t>(value);
      else if (arg == "--sequences")
        options.sequences = static_cast<int>(value);
      else if (arg == "--video-tracks")
        options.video_tracks = static_cast<int>(value);
      else if (arg == "--audio-tracks")
        options.audio_tracks = static_cast<int>(value);
      else if (arg == "--clips")
        options.clips_per_track = static_cast<int>(value);
      else if (arg == "--filler")
        options.filler = static_cast<int>(value);
      else if (arg == "--escaped-mb")
        options.escaped_field_bytes = static_cast<uint64_t>(value) << 20;
      else if (arg == "--edits")
        edits = value;
      else if (arg == "--edit-seed")
        edit_seed = value;
      else
        return usage();
    } else if (output.empty()) {
      output = arg;
    } else {
      return usage();
    }
  }
  if (output.empty()) return usage();
  try {
    reelvane::gen::GenProject project = reelvane::gen::generate_project(options);
    if (edits > 0) {
      for (const auto& e : reelvane::gen::apply_random_edits(
               project, static_cast<uint64_t>(edit_seed), static_cast<int>(edits))) {
        std::printf("%s %s\n", e.change_type.c_str(), e.clip_id.c_str());
      }
    }
    const auto stats = reelvane::gen::write_project(project, options, output);
    std::fprintf(stderr, "%s: %llu bytes of XML, %llu bytes stored\n", output.c_str(),
                 static_cast<unsigned long long>(stats.xml_bytes),
                 static_cast<unsigned long long>(stats.file_bytes));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reelvane-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
