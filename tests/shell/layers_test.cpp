// The native folders' includes point one way: shell -> commands -> {workspace, net, ssh,
// system} -> records -> util. A lower folder that reaches up would tie it to the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayer = {
    {"shell", 4}, {"commands", 3}, {"workspace", 2}, {"net", 2}, {"ssh", 2}, {"system", 2}, {"records", 1}, {"util", 0},
};

TEST(Layers, IncludesNeverPointUp) {
  const fs::path src = fs::path(FRIM_SOURCE_DIR) / "src";
  const std::regex include(R"re(^\s*#\s*include\s*"(\w+)/)re");
  int files = 0;
  for (const auto& [folder, layer] : kLayer) {
    for (const auto& entry : fs::recursive_directory_iterator(src / folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        auto target = kLayer.find(m[1]);
        if (target == kLayer.end()) continue;  // generated files and the like
        EXPECT_LE(target->second, layer) << entry.path().lexically_relative(src).string() << ":" << n << " " << line;
      }
    }
  }
  EXPECT_GT(files, 50);
}

}  // namespace
