// Writes the versions of one generated project that the end-to-end test saves into a watched
// folder: version 1 is the generated project, version 2 the same with one clip trimmed (one
// "trimmed" change). Usage: desktop_e2e_writer FILE.prproj 1|2
#include <cstdio>
#include <exception>
#include <string>

#include "generator/project_generator.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[2]) != "1" && std::string(argv[2]) != "2")) {
    std::fprintf(stderr, "usage: %s FILE.prproj 1|2\n", argv[0]);
    return 2;
  }
  try {
    namespace gen = reelvane::gen;
    gen::GeneratorOptions options;
    gen::GenProject project = gen::generate_project(options);
    if (std::string(argv[2]) == "2") {
      gen::trim_clip(project, {.sequence = 0, .audio = false, .track = 1, .clip = 3},
                     24 * gen::kTicksPerFrame24, 0);
    }
    gen::write_project(project, options, argv[1]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
