// The areas of src/ and what each may include come from one table, the
// torvane_area() lines of CMakeLists.txt, which also give each area's link
// dependencies. This test reads that table and every #include "area/..."
// line, so an include that climbs to a higher area, or a dependency that is
// declared but never used, fails here rather than in a review.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

struct Area {
    std::string name;
    // Folders under src/; `recursive` false takes only the folder's own files.
    std::vector<std::pair<std::string, bool>> dirs;
    std::vector<std::string> deps;
};

using Areas = std::map<std::string, Area>;

Areas readAreaTable(const std::string& cmakeText) {
    Areas areas;
    std::istringstream in(cmakeText);
    std::string line;
    const std::regex call(R"(^\s*torvane_area\((\w+)\s+(.*)\)\s*$)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, call)) continue;
        Area area;
        area.name = m[1];
        std::istringstream words(m[2].str());
        std::string word, section;
        while (words >> word) {
            if (word == "DIRS" || word == "DEPS" || word == "LIBS") {
                section = word;
            } else if (section == "DIRS") {
                bool recursive = !(word.size() >= 2 && word.compare(word.size() - 2, 2, "/.") == 0);
                area.dirs.emplace_back(recursive ? word : word.substr(0, word.size() - 2), recursive);
            } else if (section == "DEPS") {
                area.deps.push_back(word);
            }
        }
        areas[area.name] = area;
    }
    return areas;
}

// The area owning a path relative to src/: the one with the longest folder
// containing it. Empty for files of no area (the entry point).
std::string ownerOf(const Areas& areas, const std::string& relPath) {
    std::string best;
    std::size_t bestLength = 0;
    const std::string parent = fs::path(relPath).parent_path().string();
    for (const auto& [name, area] : areas) {
        for (const auto& [dir, recursive] : area.dirs) {
            bool inside = recursive ? relPath.rfind(dir + "/", 0) == 0 : parent == dir;
            if (inside && dir.size() + 1 > bestLength) {
                best = name;
                bestLength = dir.size() + 1;
            }
        }
    }
    return best;
}

std::set<std::string> allowedFrom(const Areas& areas, const std::string& start) {
    std::set<std::string> seen;
    std::vector<std::string> todo{start};
    while (!todo.empty()) {
        std::string a = todo.back();
        todo.pop_back();
        if (!seen.insert(a).second) continue;
        if (auto it = areas.find(a); it != areas.end()) {
            for (const auto& d : it->second.deps) todo.push_back(d);
        }
    }
    return seen;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every breach of the table in the tree at `root` (which holds CMakeLists.txt
// and src/), one readable line each.
std::vector<std::string> checkIncludes(const fs::path& root) {
    std::vector<std::string> problems;
    const Areas areas = readAreaTable(readText(root / "CMakeLists.txt"));
    if (areas.empty()) return {"no torvane_area() lines found in CMakeLists.txt"};
    for (const auto& [name, area] : areas) {
        for (const auto& dep : area.deps) {
            if (!areas.count(dep)) problems.push_back("area " + name + " depends on unknown area " + dep);
        }
    }

    const fs::path src = root / "src";
    std::map<std::string, std::set<std::string>> used;  // area -> areas it includes
    const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
        const std::string rel = fs::relative(entry.path(), src).generic_string();
        const std::string owner = ownerOf(areas, rel);
        if (owner.empty()) continue;  // the entry point may include anything
        const std::set<std::string> allowed = allowedFrom(areas, owner);

        std::istringstream in(readText(entry.path()));
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string target = m[1];
            if (!fs::exists(src / target)) continue;  // generated or relative
            const std::string targetOwner = ownerOf(areas, target);
            if (targetOwner.empty() || targetOwner == owner) continue;
            used[owner].insert(targetOwner);
            if (!allowed.count(targetOwner)) {
                problems.push_back("src/" + rel + " includes \"" + target + "\" of area " + targetOwner +
                                   ", which area " + owner + " may not use");
            }
        }
    }
    for (const auto& [name, area] : areas) {
        for (const auto& dep : area.deps) {
            if (areas.count(dep) && !areas.at(dep).dirs.empty() && !used[name].count(dep)) {
                problems.push_back("area " + name + " declares " + dep + " but includes nothing of it");
            }
        }
    }
    return problems;
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace

TEST(IncludeRules, EveryAreaIncludesOnlyWhatItsDependenciesAllowAndUsesEachOne) {
    const auto problems = checkIncludes(TORVANE_SOURCE_DIR);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(IncludeRules, AnUpwardIncludeAndAnUnusedDependencyAreBothReported) {
    testsupport::TempDir dir;
    const fs::path root = dir.path();
    writeText(root / "CMakeLists.txt",
              "torvane_area(core DIRS core LIBS Threads::Threads)\n"
              "torvane_area(graph DIRS graph DEPS core)\n"
              "torvane_area(app DIRS app DEPS core graph)\n"
              "  torvane_area(shell DIRS shell/. DEPS app)\n"
              "torvane_area(shell_gtk DIRS shell/gtk DEPS shell)\n");
    writeText(root / "src/core/text.hpp", "#pragma once\n");
    // The graph library reaching up into the application layer.
    writeText(root / "src/graph/svg.cpp", "#include \"core/text.hpp\"\n#include \"app/shell.hpp\"\n");
    // app declares graph but never includes it.
    writeText(root / "src/app/shell.hpp", "#pragma once\n#include \"core/text.hpp\"\n");
    // Transitive use through shell is allowed; shell's own files are not gtk's.
    writeText(root / "src/shell/page.hpp", "#include \"app/shell.hpp\"\n");
    writeText(root / "src/shell/gtk/window.cpp", "#include \"shell/page.hpp\"\n#include \"core/text.hpp\"\n");
    // The entry point may include anything.
    writeText(root / "src/main.cpp", "#include \"shell/gtk/window.cpp\"\n");

    auto problems = checkIncludes(root);
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "area app declares graph but includes nothing of it",
                            "src/graph/svg.cpp includes \"app/shell.hpp\" of area app, which area graph may not use",
                        }))
        << joined(problems);
}
