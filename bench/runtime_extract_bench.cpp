// First-start extraction of the agent runtime: the program's installer
// (ISA-L inflating on one thread, libarchive writing files on another)
// beside `tar -xzf` of the same archive into an empty directory, measured in
// the same run, alternating, medians of several rounds.
//
// The archive is the one appended to build/release/torvanetool when `make
// release` has made it; otherwise one of the same shape is packed from this
// machine's node and agent/node_modules.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/carried_runtime.hpp"
#include "agent/runtime_installer.hpp"
#include "bench_support.hpp"
#include "core/files.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int run(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

using benchsupport::median;

}  // namespace

int main() {
    const std::string source = TORVANE_SOURCE_DIR;
    const std::string work = (fs::temp_directory_path() / "torvane-extract-bench").string();
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string archivePath = work + "/runtime.tar.gz";

    std::span<const unsigned char> archive;
    std::string origin;
    const std::string release = source + "/build/release/torvanetool";
    if (auto mapped = torvane::agent::mapAppendedArchive(release); mapped && !mapped->empty()) {
        archive = *mapped;
        origin = "the release archive of " + release;
        std::ofstream(archivePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    } else {
        const std::string stage = work + "/stage";
        fs::create_directories(stage);
        std::string node = "$(command -v node)";
        if (run("cp " + node + " " + stage + "/node && cp -a " + source + "/agent/node_modules " + stage +
                "/node_modules && cp " + source + "/agent/dist/bundle.cjs " + stage + "/ && tar -C " + stage +
                " -czf " + archivePath + " . ") != 0) {
            std::fprintf(stderr, "could not pack a runtime archive (run make build first)\n");
            return 1;
        }
        fs::remove_all(stage);
        origin = "node + agent/node_modules packed here";
    }
    auto bytes = torvane::readFileIfExists(archivePath);
    if (!bytes || !*bytes) return 1;
    std::vector<unsigned char> owned;
    if (archive.empty()) {
        owned.assign((*bytes)->begin(), (*bytes)->end());
        archive = owned;
    }
    std::printf("archive: %s, %.1f MB compressed\n", origin.c_str(), archive.size() / 1e6);

    const int rounds = 5;
    std::vector<double> ours, tar;
    for (int i = 0; i < rounds; ++i) {
        const std::string a = work + "/ours", b = work + "/tar";
        fs::remove_all(a);
        fs::remove_all(b);
        fs::create_directories(b);
        run("sync");

        auto t0 = Clock::now();
        auto st = torvane::agent::extractTarGzSelective(archive, a, [](std::string_view) { return true; });
        auto t1 = Clock::now();
        if (!st) {
            std::fprintf(stderr, "extraction failed: %s\n", st.error().text().c_str());
            return 1;
        }
        run("sync");
        auto t2 = Clock::now();
        if (run("tar -xzf " + archivePath + " -C " + b) != 0) return 1;
        auto t3 = Clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        tar.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    // The harness alone: what starting tar and reading the archive cost
    // without writing anything.
    std::vector<double> listing;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        run("gzip -dc " + archivePath + " > /dev/null");
        listing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("gzip -dc alone (reference's inflate cost): %.0f ms\n", median(listing));
    std::printf("installer: %.0f ms, tar -xzf: %.0f ms (medians of %d), ratio %.2fx (goal <= 0.70x)\n", median(ours),
                median(tar), rounds, median(ours) / median(tar));
    fs::remove_all(work);
    return 0;
}
