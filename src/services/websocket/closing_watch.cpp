/*
 * Polls the WebSocket layer every check interval and shuts the socket's reading side after it has
 * found the layer closed on enough checks in a row.
 */
#include "services/websocket/closing_watch.hpp"

#include <utility>

namespace torvane {

ClosingWatch::ClosingWatch(boost::asio::io_context& ioc, std::function<bool()> finished,
                           std::function<bool()> layerOpen, std::function<void()> giveUp)
    : timer_(ioc), finished_(std::move(finished)), layerOpen_(std::move(layerOpen)), giveUp_(std::move(giveUp)) {}

void ClosingWatch::scheduleCheck() {
    timer_.expires_after(kClosingCheckInterval);
    timer_.async_wait([this](boost::system::error_code ec) {
        // A cancelled timer or a finished connection schedules no further check.
        if (ec || finished_()) return;
        if (layerOpen_()) {
            closedChecks_ = 0;
        } else if (++closedChecks_ == kClosingGrace / kClosingCheckInterval) {
            // With 2000 / 500 this fires on the fourth closed check in a row; later checks count
            // past four and do not call it again.
            giveUp_();
        }
        scheduleCheck();
    });
}

}  // namespace torvane
