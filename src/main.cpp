// Entry point. With no arguments: the desktop window. With --serve [--port N]:
// browser mode, the same application served to a web browser on loopback.
// With the name of a command-line tool first (graph-test, run): that tool, with
// no shell, no window and no display.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "build_settings.hpp"
#include "cli/graph_test.hpp"
#include "cli/run_command.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "shell/browser/browser_server.hpp"
#include "storage/manager.hpp"

#ifdef TORVANE_HAVE_GTK_SHELL
#include "shell/gtk/gtk_shell.hpp"
#endif

namespace {

// The command-line tools: `torvanetool NAME ARGS...` runs one with the words
// after its name and exits with its code. A new tool is one more entry.
struct CommandLineTool {
    std::string_view name;
    int (*run)(const std::vector<std::string>& args);
};

constexpr CommandLineTool kCommandLineTools[] = {
    {"graph-test", torvane::cli::graphTestMain},
    {"run", torvane::cli::runMain},
};

const CommandLineTool* commandLineTool(int argc, char** argv) {
    if (argc < 2) return nullptr;
    for (const auto& tool : kCommandLineTools) {
        if (tool.name == argv[1]) return &tool;
    }
    return nullptr;
}

std::string usage() {
    std::string text = "usage: torvanetool [--serve [--port N]] [--list-methods] [--version]";
    for (const auto& tool : kCommandLineTools) text += "\n       torvanetool " + std::string(tool.name) + " ...";
    return text;
}

struct Options {
    bool serve = false;
    bool listMethods = false;
    bool version = false;
    unsigned short port = 0;
};

bool parseOptions(int argc, char** argv, Options& out, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--serve") {
            out.serve = true;
        } else if (arg == "--list-methods") {
            out.listMethods = true;
        } else if (arg == "--version") {
            out.version = true;
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long p = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || p < 0 || p > 65535) {
                error = "invalid port: " + std::string(argv[i]);
                return false;
            }
            out.port = static_cast<unsigned short>(p);
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
    }
    return true;
}

// Home, data directory and a fresh app.log; the log stays on standard error
// when either cannot be had.
void prepareDataDirectory() {
    auto home = torvane::homeDirectory();
    if (!home) return;
    std::string dir = *home + "/.torvaneTool";
    (void)torvane::makeDirectories(dir);
    (void)torvane::openLogFile(dir + "/app.log");
}

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    // Only async-signal-safe work here: wake the main thread.
    char c = 1;
    (void)!write(stopPipe[1], &c, 1);
}

// SIGINT and SIGTERM end browser mode cleanly. A handler (rather than
// sigwait) works whatever threads libraries started before main, since any
// thread may take the signal. Installed before the serving line is printed,
// so a signal sent as soon as that line is seen is never fatal.
void installStopHandler() {
    if (pipe(stopPipe) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void waitForStopSignal() {
    char c;
    while (read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {}
}

int serve(torvane::App& app, const torvane::bridge::MethodTable& table, unsigned short port) {
    std::signal(SIGPIPE, SIG_IGN);
    installStopHandler();
    torvane::browser::BrowserServer server(table, torvane::crypto::randomToken(43));
    auto bound = server.start(port);
    if (!bound) {
        std::cerr << "Error: " << bound.error().text() << std::endl;
        return 1;
    }
    torvane::logf("[App] browser mode on 127.0.0.1:%u", static_cast<unsigned>(*bound));
    std::cout << "TorvaneTool serving at " << server.url() << std::endl;
    app.startup(&server);
    // No page of its own to wait for: a browser may open one at any time,
    // or never.
    app.pageLoaded();

    waitForStopSignal();
    // The features stop while the pages still receive their last events;
    // then the server is let go, and it goes (with the pages' connections)
    // once their calls are answered.
    app.shutdown();
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything touches the data directory: a tool must not empty the
    // log of a window that is running.
    if (const auto* tool = commandLineTool(argc, argv))
        return tool->run(std::vector<std::string>(argv + 2, argv + argc));

    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::cerr << "Error: " << error << "\n" << usage() << std::endl;
        return 2;
    }
    if (options.version) {
        std::cout << torvane::build::kVersion << std::endl;
        return 0;
    }
    if (options.listMethods) {
        // Listing needs no user data: build the App over a throw-away store.
        char dir[] = "/tmp/torvane-methods-XXXXXX";
        if (!mkdtemp(dir)) return 1;
        {
            torvane::bridge::MethodTable table;
            torvane::App app(std::make_unique<torvane::Manager>(std::string(dir)));
            if (auto bound = app.registerMethods(table); !bound) {
                std::cerr << "Error: " << bound.error().text() << std::endl;
                std::filesystem::remove_all(dir);
                return 1;
            }
            for (const auto& name : table.names()) std::cout << name << "\n";
        }
        std::filesystem::remove_all(dir);
        return 0;
    }

#ifdef TORVANE_HAVE_GTK_SHELL
    // A second start only brings the running window forward; it must not
    // even open (and so empty) the running one's log.
    if (!options.serve && torvane::gtk::handOffToRunningWindow(torvane::dataDirectoryPath())) return 0;
#endif
    prepareDataDirectory();
    torvane::App app;
    torvane::bridge::MethodTable table;
    if (auto bound = app.registerMethods(table); !bound) {
        std::cerr << "Error: " << bound.error().text() << std::endl;
        return 1;
    }

    if (options.serve) return serve(app, table, options.port);

#ifdef TORVANE_HAVE_GTK_SHELL
    if (auto st = torvane::gtk::runWindow(app, table, torvane::dataDirectoryPath()); !st) {
        std::cerr << "Error: " << st.error().text() << std::endl;
    }
    return 0;
#else
    std::cerr << "Error: this build has no desktop window; run with --serve" << std::endl;
    return 0;
#endif
}
