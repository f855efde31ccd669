// Writes the versions of one generated project that the end-to-end test saves into a watched
// folder: version 1 is the generated project, version 2 the same with one clip trimmed (one
// "trimmed" change), version 3 that and one more clip switched off. Usage:
// desktop_e2e_writer FILE.prproj 1|2|3
#include <cstdio>
#include <exception>
#include <string>

#include "generator/project_generator.h"

int main(int argc, char** argv) {
  const std::string version = argc == 3 ? argv[2] : "";
  if (version != "1" && version != "2" && version != "3") {
    std::fprintf(stderr, "usage: %s FILE.prproj 1|2|3\n", argv[0]);
    return 2;
  }
  try {
    namespace gen = reelvane::gen;
    gen::GeneratorOptions options;
    gen::GenProject project = gen::generate_project(options);
    if (version != "1") {
      gen::trim_clip(project, {.sequence = 0, .audio = false, .track = 1, .clip = 3},
                     24 * gen::kTicksPerFrame24, 0);
    }
    if (version == "3") {
      gen::set_clip_enabled(project, {.sequence = 0, .audio = false, .track = 0, .clip = 1}, false);
    }
    gen::write_project(project, options, argv[1]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
