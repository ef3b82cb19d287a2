// Browser mode: the same App, with no window, reached from a web browser
// through a loopback HTTP + WebSocket server. It serves the carried page with
// the bridge runtime injected, answers bridge calls over the WebSocket
// /bridge and pushes every event to every connected page. It is the shell:
// attached to App's event hub, it is the sink that takes each event to the
// pages.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell.hpp"
#include "bridge/method_table.hpp"
#include "core/result.hpp"

namespace torvane::browser {

class BrowserServer : public Shell {
public:
    // `table` must outlive the server.
    BrowserServer(const bridge::MethodTable& table, std::string token);
    // Stops the server.
    ~BrowserServer() override;

    // Binds 127.0.0.1:port (0 picks a free port) and starts serving on
    // background threads. Returns the bound port.
    Result<unsigned short> start(unsigned short port);
    // Stops accepting, closes every page's connection, waits until every
    // call a page made has been answered and joins the threads.
    void stop();

    std::string url() const;
    const std::string& token() const;

    // ---- Shell ----
    std::string kind() const override { return "browser"; }
    void emitEvent(std::string_view name, std::string data) override;
    void queueEvent(std::string_view name, std::string data) override;
    void flushEvents() override;
    // False while some page's queue is over its bound (bridge::kPageQueueBound).
    bool readyForMore(std::function<void()> resume) override;
    Result<std::vector<ScreenInfo>> screens() override;
    void setWindowSize(int, int) override {}
    void centreWindow() override {}
    void showWindow() override {}
    Result<std::string> chooseDirectory(const std::string& title) override;
    Result<std::string> chooseSaveFile(const SaveFileOptions& options) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace torvane::browser
