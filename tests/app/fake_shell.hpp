/*
 * Stands in for Shell in tests. Screen and dialog queries return the public answer fields as they
 * are. Window calls and events are appended to lists under a mutex, so background work can emit
 * while a test reads.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.hpp"

namespace torvane::testing {

// Records what App asks of its shell and answers dialogs with set values.
class FakeShell : public Shell {
public:
    // By default there are no screens, and both dialogs answer with an empty path, which App
    // treats as a cancel.
    Result<std::vector<ScreenInfo>> screenAnswer = std::vector<ScreenInfo>{};
    Result<std::string> directoryAnswer = std::string();
    Result<std::string> saveAnswer = std::string();

    // Guards events and windowCalls only; the answers and lastDialogTitle are set without it.
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    // Kept as text such as "size 1440x810", "centre" and "show", so a test can compare the whole
    // sequence at once.
    std::vector<std::string> windowCalls;
    std::string lastDialogTitle;

    std::string kind() const override { return "desktop"; }
    void emitEvent(std::string_view name, std::string data) override {
        std::lock_guard lock(mu);
        events.emplace_back(std::string(name), std::move(data));
    }
    Result<std::vector<ScreenInfo>> screens() override { return screenAnswer; }
    void setWindowSize(int w, int h) override {
        std::lock_guard lock(mu);
        windowCalls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
    void centreWindow() override {
        std::lock_guard lock(mu);
        windowCalls.push_back("centre");
    }
    void showWindow() override {
        std::lock_guard lock(mu);
        windowCalls.push_back("show");
    }
    Result<std::string> chooseDirectory(const std::string& title) override {
        lastDialogTitle = title;
        return directoryAnswer;
    }
    Result<std::string> chooseSaveFile(const SaveFileOptions& options) override {
        lastDialogTitle = options.title;
        return saveAnswer;
    }
};

}  // namespace torvane::testing
