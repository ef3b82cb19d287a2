// What App needs from the window shell it runs in. The desktop shell (GTK +
// WebKitGTK) and the browser shell (a loopback server) both implement it;
// App never sees a toolkit or network type. A Shell is App's `ctx`.
#pragma once

#include <string>
#include <vector>

#include "bridge/event_sink.hpp"
#include "core/result.hpp"

namespace torvane {

struct ScreenInfo {
    bool isCurrent = false;
    bool isPrimary = false;
    int logicalWidth = 0;
    int logicalHeight = 0;
    int physicalWidth = 0;
    int physicalHeight = 0;
};

struct FileFilter {
    std::string displayName;  // "SVG Image (*.svg)"
    std::string pattern;      // "*.svg"
};

struct SaveFileOptions {
    std::string title;
    std::string defaultFilename;
    std::vector<FileFilter> filters;
    bool showHiddenFiles = false;
    bool canCreateDirectories = true;
};

class Shell : public bridge::EventSink {
public:
    // "desktop" or "browser".
    virtual std::string kind() const = 0;

    virtual Result<std::vector<ScreenInfo>> screens() = 0;
    virtual void setWindowSize(int width, int height) = 0;
    virtual void centreWindow() = 0;
    virtual void showWindow() = 0;

    // The chosen directory, or the empty text when the user cancelled.
    virtual Result<std::string> chooseDirectory(const std::string& title) = 0;
    // The chosen file path, or the empty text when the user cancelled.
    virtual Result<std::string> chooseSaveFile(const SaveFileOptions& options) = 0;
};

}  // namespace torvane
