// Events have one way out: the services, the agent and the updater emit into
// the application's event hub, never to the shell, which attaches to the hub
// and may go when it detaches. A producer that took the sink a shell
// implements (or the shell itself) could keep it past that point, so none
// of their sources may even name it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

TEST(EventPath, ServicesTheAgentAndTheUpdaterNameOnlyTheHub) {
    const fs::path src = fs::path(TORVANE_SOURCE_DIR) / "src";
    const std::regex shellNames(R"(\bEventSink\b|\bShellSlot\b|\bShell\s*[*&])");
    std::string problems;
    int files = 0;
    for (const char* dir : {"services", "agent", "update"}) {
        for (const auto& entry : fs::recursive_directory_iterator(src / dir)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                if (std::regex_search(line, shellNames)) {
                    problems +=
                        fs::relative(entry.path(), src).string() + ":" + std::to_string(number) + ": " + line + "\n";
                }
            }
        }
    }
    EXPECT_GT(files, 0);
    EXPECT_EQ(problems, "");
}
