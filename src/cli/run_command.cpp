/*
 * Implements the run command. parseRunArguments turns the words into RunArguments. loadRun picks
 * the target and environment, either from an exported folder file or from a data directory's
 * stored collections. runCommand starts the run on a RunnerService, prints a line per result as
 * progress arrives, waits for the run and writes the optional JUnit and JSON reports. Meanwhile
 * StopSignals turns SIGINT and SIGTERM into a stop request for that run.
 */
#include "cli/run_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <iostream>
#include <mutex>
#include <ostream>
#include <thread>

#include "core/files.hpp"
#include "core/json_record.hpp"
#include "core/paths.hpp"
#include "core/secret_redaction.hpp"
#include "services/environments/environment_service.hpp"
#include "services/environments/folder_share.hpp"
#include "services/library/collection_service.hpp"
#include "services/runner/run_environment.hpp"
#include "services/runner/run_report.hpp"
#include "services/runner/runner_service.hpp"
#include "storage/manager.hpp"

extern char** environ;

namespace torvane::cli {

const char* const kRunUsage =
    "usage: torvanetool run <folder path or id | --file exported.json> [--env NAME] [--parallel N]\n"
    "                       [--timeout S] [--junit FILE] [--json FILE] [--data-dir DIR]\n";

namespace {

// Accepts decimal digits only, with no sign or spaces, and fails as soon as the value passes high,
// so a long string cannot overflow; with 1 and 64, "8" gives 8, "007" gives 7, and "0" and "65"
// fail.
bool parseWhole(const std::string& text, int low, int high, int& out) {
    if (text.empty()) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > high) return false;
    }
    if (value < low) return false;
    out = static_cast<int>(value);
    return true;
}

// strtod must consume the whole text, and infinite, zero, negative or over-86400 values fail, so
// "1.5" gives 1.5 while "2s" and "inf" fail.
bool parseSeconds(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 86400) return false;
    out = value;
    return true;
}

// What to run, with the variables and where its record goes.
struct LoadedRun {
    RunTarget target;
    RunEnvironment environment;
    std::unique_ptr<Manager> store;  // null: the run is not kept
};

// The file's globals come first under the global environment's id and name, followed by the file's
// own environments; the name and overrides are then resolved by runEnvironmentByName.
Result<RunEnvironment> environmentOfFile(const SharedFolder& shared, const std::string& name,
                                         const VariableOverrides& overrides) {
    EnvironmentList list;
    list.environments.push_back(Environment{kGlobalEnvironmentId, kGlobalEnvironmentName, shared.globals});
    for (const auto& env : shared.environments) list.environments.push_back(env);
    // A file with one environment runs under it unless told otherwise.
    if (name.empty() && shared.environments.size() == 1) list.active = shared.environments.front().id;
    return runEnvironmentByName(list, name, overrides);
}

Result<LoadedRun> loadRun(const RunArguments& args) {
    LoadedRun loaded;
    const VariableOverrides overrides = overridesFromEnvironment(environ, kVariableOverridePrefix);
    // A store is opened when a data directory is given or no file is, so --file alone leaves store
    // null and the run is not kept, while --file with --data-dir keeps it.
    if (!args.dataDir.empty() || args.file.empty()) {
        // The data directory is read, never made: a mistyped one is an
        // input error, not a new empty directory.
        std::string dir = args.dataDir.empty() ? dataDirectoryPath() : args.dataDir;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error("数据目录不存在: " + dir);
        loaded.store = std::make_unique<Manager>(dir);
    }

    if (!args.file.empty()) {
        auto text = readFileIfExists(args.file);
        if (!text) return text.error();
        if (!text->has_value()) return Error("文件不存在: " + args.file);
        auto shared = readSharedFolder(**text);
        if (!shared) return Error(args.file, shared.error());
        loaded.target = planFolder(shared->folder);
        loaded.target.id = args.file;
        // A folder with no requests is refused before any environment is picked.
        if (loaded.target.items.empty()) return Error(kRunTargetEmpty);
        auto environment = environmentOfFile(*shared, args.environment, overrides);
        if (!environment) return environment.error();
        loaded.environment = std::move(environment).value();
        return loaded;
    }

    // Read as stored: a run from the command line writes nothing but its
    // own record, not even the default tree of a fresh data directory.
    std::vector<CollectionNode> tree;
    // Reached only without --file, where the store was always opened above, so loaded.store is not
    // null here.
    if (auto st = loaded.store->LoadJSON(kCollectionsKey, tree); !st) return st.error();
    auto target = planRun(tree, args.target);
    // The target as typed is appended so the message names what was asked for.
    if (!target) return Error(target.error().text() + ": " + args.target);
    loaded.target = std::move(target).value();
    EnvironmentService environments(*loaded.store);
    auto list = environments.ListEnvironments();
    if (!list) return list.error();
    auto environment = runEnvironmentByName(*list, args.environment, overrides);
    if (!environment) return environment.error();
    loaded.environment = std::move(environment).value();
    return loaded;
}

// Turns SIGINT and SIGTERM into a call on a thread of its own while the run
// goes on. Libraries start threads of their own before main (the web
// engine's allocator does), so blocking the signals cannot reach every
// thread; a handler, which runs on whichever thread the kernel picks, only
// writes a byte to a pipe that the watching thread reads.
class StopSignals {
public:
    StopSignals() {
        // If the pipe cannot be made, no handler is installed and the signals keep their previous
        // effect.
        if (pipe2(fds_, O_CLOEXEC) != 0) return;
        writeEnd_.store(fds_[1]);
        struct sigaction action {};
        action.sa_handler = &StopSignals::onSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets calls interrupted by a signal resume on their own rather than fail with
        // EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
        installed_ = true;
    }
    // finish runs first so the watcher has stopped reading before the pipe closes; the handlers
    // are restored before writeEnd_ is cleared and the descriptors closed.
    ~StopSignals() {
        finish();
        if (installed_) {
            sigaction(SIGINT, &previousInt_, nullptr);
            sigaction(SIGTERM, &previousTerm_, nullptr);
        }
        writeEnd_.store(-1);
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Calls `onStop` at each stop signal until finish().
    void watch(std::function<void()> onStop) {
        if (!installed_) return;
        watcher_ = std::thread([this, onStop = std::move(onStop)] {
            for (;;) {
                char what = 0;
                // Blocks until the handler or finish writes a byte. A read cut short by a signal
                // is retried, while end of file, an error or the finish byte ends the thread; any
                // other byte counts as a signal.
                ssize_t n = read(fds_[0], &what, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || what == kFinish) return;
                onStop();
            }
        });
    }

    void finish() {
        if (!watcher_.joinable()) return;
        const char what = kFinish;
        // Retries a write interrupted by a signal, so the finish byte is not lost to EINTR while
        // join waits for the watcher.
        while (write(fds_[1], &what, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }

private:
    static constexpr char kFinish = 'f';
    static constexpr char kSignal = 's';

    // Does only what a signal handler may: it reads an atomic, writes one byte and restores errno,
    // which write may change under the interrupted thread.
    static void onSignal(int) {
        const int saved = errno;
        const int fd = writeEnd_.load();
        const char what = kSignal;
        if (fd >= 0) (void)!write(fd, &what, 1);
        errno = saved;
    }

    // Static because the handler receives no object; -1 while no pipe is open, so the handler
    // writes nothing.
    static inline std::atomic<int> writeEnd_{-1};
    int fds_[2] = {-1, -1};
    bool installed_ = false;
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    std::thread watcher_;
};

}  // namespace

// "--name=value" is split at the first '=', and words not starting with "--" are kept whole, so
// "--env=prod" and "--env prod" both set prod, while "--env=" is refused as empty. The next word
// is taken as a value even when it starts with a dash, so "--env --json" sets the environment to
// "--json".
Result<RunArguments> parseRunArguments(const std::vector<std::string>& args) {
    RunArguments out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        auto takeValue = [&]() -> Result<std::string> {
            if (hasValue) return value;
            if (i + 1 >= args.size()) return Error(arg + " 缺少值");
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            out.help = true;
        } else if (arg == "--file" || arg == "--env" || arg == "--parallel" || arg == "--timeout" || arg == "--junit" ||
                   arg == "--json" || arg == "--data-dir") {
            auto v = takeValue();
            if (!v) return v.error();
            if (v->empty()) return Error(arg + " 缺少值");
            if (arg == "--file") {
                out.file = *v;
            } else if (arg == "--env") {
                out.environment = *v;
            } else if (arg == "--parallel") {
                if (!parseWhole(*v, 1, 64, out.parallel)) return Error("--parallel 应为 1 到 64 的整数: " + *v);
            } else if (arg == "--timeout") {
                double seconds = 0;
                if (!parseSeconds(*v, seconds)) return Error("--timeout 应为正的秒数: " + *v);
                out.timeoutSeconds = seconds;
            } else if (arg == "--junit") {
                out.junitFile = *v;
            } else if (arg == "--json") {
                out.jsonFile = *v;
            } else {
                out.dataDir = *v;
            }
        } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
            return Error("未知的选项: " + arg);
        } else if (out.target.empty()) {
            out.target = arg;
        } else {
            return Error("多余的参数: " + arg);
        }
    }
    // --help skips the checks that exactly one of a target or file is given.
    if (out.help) return out;
    if (out.target.empty() && out.file.empty()) return Error("缺少要运行的文件夹 (路径或 id) 或 --file");
    if (!out.target.empty() && !out.file.empty()) return Error("文件夹与 --file 只能给出一个");
    return out;
}

int runCommand(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    auto args = parseRunArguments(argv);
    if (!args) {
        err << "错误: " << args.error().text() << "\n" << kRunUsage;
        return kExitUsage;
    }
    if (args->help) {
        out << kRunUsage;
        return kExitPassed;
    }
    // A report read by a pipe that closed must not end the run unreported.
    std::signal(SIGPIPE, SIG_IGN);
    // A signal before watch starts leaves its byte in the pipe, so the process does not end; once
    // the run has started, the watcher reads the byte and stops the run at once.
    StopSignals signals;

    auto loaded = loadRun(*args);
    if (!loaded) {
        err << "错误: " << loaded.error().text() << std::endl;
        return kExitUsage;
    }
    // Secrets in force are masked wherever a reply echoes them into a report.
    static const char secretsOwner = 0;
    publishSecrets(&secretsOwner, loaded->environment.secrets);

    RunOptions options;
    options.parallel = args->parallel;
    // Seconds become whole milliseconds, e.g. 1.5 gives 1500; without --timeout the options keep
    // their default.
    if (args->timeoutSeconds) options.timeoutMs = std::round(*args->timeoutSeconds * 1000);
    RunRequest request;
    request.target = std::move(loaded->target);
    request.scope = std::move(loaded->environment.scope);
    request.environment = loaded->environment.id;
    request.environmentName = loaded->environment.name;
    request.parallel = parallelOf(options);
    request.timeLimit = timeLimitOf(options);

    out << "运行 " << request.target.name << ": " << request.target.items.size() << " 个请求, 环境 "
        << (request.environmentName.empty() ? "无" : request.environmentName) << ", 并行 " << request.parallel
        << std::endl;

    // Progress lines and the stop notice can come from different threads, so both take outMu
    // around their output.
    std::mutex outMu;
    RunListener listener;
    listener.progress = [&](const RunProgress& progress) {
        std::lock_guard lock(outMu);
        out << resultLine(progress.result) << std::endl;
    };

    RunnerService runner(loaded->store.get());
    auto runId = runner.start(std::move(request), std::move(listener));
    if (!runId) {
        err << "错误: " << runId.error().text() << std::endl;
        return kExitUsage;
    }
    std::atomic<bool> stopping{false};
    // Only the first signal prints the notice and stops the run; later ones return at once.
    signals.watch([&] {
        if (stopping.exchange(true)) return;
        {
            std::lock_guard lock(outMu);
            err << "正在停止..." << std::endl;
        }
        (void)runner.stop(*runId);
    });

    auto run = runner.wait(*runId);
    // The watcher is joined as soon as the run ends, so no later signal calls stop on a finished
    // run.
    signals.finish();
    if (!run) {
        err << "错误: " << run.error().text() << std::endl;
        return kExitUsage;
    }
    if (run->state == kRunStopped) out << "已停止" << std::endl;
    out << summaryLine(run->summary) << std::endl;

    // The run passes only when the passed count equals the total.
    int code = run->summary.passed == run->summary.total ? kExitPassed : kExitFailed;
    // A failed report write sets the exit code to kExitUsage but does not prevent the other report
    // from being written.
    if (!args->junitFile.empty()) {
        if (auto st = writeFile(args->junitFile, junitXml(*run), 0644); !st) {
            err << "错误: " << st.error().text() << std::endl;
            code = kExitUsage;
        }
    }
    if (!args->jsonFile.empty()) {
        if (auto st = writeFile(args->jsonFile, json::toJson(*run, true) + "\n", 0644); !st) {
            err << "错误: " << st.error().text() << std::endl;
            code = kExitUsage;
        }
    }
    withdrawSecrets(&secretsOwner);
    return code;
}

int runMain(const std::vector<std::string>& args) { return runCommand(args, std::cout, std::cerr); }

}  // namespace torvane::cli
