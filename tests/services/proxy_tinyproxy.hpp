// A real tinyproxy on 127.0.0.1 for the proxy tests, started with a config of
// its own on a free port and stopped by the destructor (and by `timeout`
// after two minutes in any case).
#pragma once

#include <sys/types.h>

#include <string>

namespace wstest {

class Tinyproxy {
public:
    // `extraConfig` is appended to the generated config (for example
    // "ConnectPort 1" to refuse tunnels to every other port).
    explicit Tinyproxy(const std::string& dir, const std::string& extraConfig = "");
    ~Tinyproxy();
    bool running() const { return pid_ > 0 && ready_; }
    unsigned short port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What tinyproxy logged so far.
    std::string log() const;

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    unsigned short port_ = 0;
    std::string logFile_;
};

}  // namespace wstest
