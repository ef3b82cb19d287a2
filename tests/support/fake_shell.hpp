// A shell for tests: records what the application asks of it (window calls,
// events, dialogs) and answers the screen query and the dialogs with values
// the test sets.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.hpp"

namespace testsupport {

using namespace torvane;

// Test double for Shell: each call that asks something of the window or the user is recorded, and
// each query returns the answer field a test set beforehand.
class FakeShell : public Shell {
public:
    // Canned answers, empty by default; a test assigns a value or an error before the call it
    // wants answered.
    Result<std::vector<ScreenInfo>> screenAnswer = std::vector<ScreenInfo>{};
    Result<std::string> directoryAnswer = std::string();
    Result<std::string> saveAnswer = std::string();

    // Guards the recorded fields below, so a test can read them while the application is still
    // calling in.
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> windowCalls;
    std::string lastDialogTitle;
    int saveDialogs = 0;
    SaveFileOptions saveAsked;

    std::string kind() const override { return "desktop"; }
    void emitEvent(std::string_view name, std::string data) override {
        std::lock_guard lock(mu);
        events.emplace_back(std::string(name), std::move(data));
    }
    Result<std::vector<ScreenInfo>> screens() override { return screenAnswer; }
    // Window calls are kept as text, e.g. setWindowSize(800, 600) records "size 800x600", so a
    // test can compare the whole sequence as strings.
    void setWindowSize(int w, int h) override { record("size " + std::to_string(w) + "x" + std::to_string(h)); }
    void centreWindow() override { record("centre"); }
    void showWindow() override { record("show"); }
    Result<std::string> chooseDirectory(const std::string& title) override {
        std::lock_guard lock(mu);
        lastDialogTitle = title;
        return directoryAnswer;
    }
    Result<std::string> chooseSaveFile(const SaveFileOptions& options) override {
        std::lock_guard lock(mu);
        lastDialogTitle = options.title;
        ++saveDialogs;
        // Copied whole, so a test can check every option of the last save dialog, while
        // saveDialogs counts how many were asked.
        saveAsked = options;
        return saveAnswer;
    }

    // The events emitted so far under `name`, in order.
    std::vector<std::string> eventsNamed(std::string_view name) {
        std::lock_guard lock(mu);
        // Filled under the lock, giving the caller a snapshot that later events do not change.
        std::vector<std::string> out;
        for (const auto& [n, data] : events) {
            if (n == name) out.push_back(data);
        }
        return out;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mu);
        windowCalls.push_back(std::move(call));
    }
};

}  // namespace testsupport
