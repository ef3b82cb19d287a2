#include "proxy_tinyproxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "websocket_test_server.hpp"

extern char** environ;

namespace wstest {

namespace {

bool accepts(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

Tinyproxy::Tinyproxy(const std::string& dir, const std::string& extraConfig) {
    port_ = unusedPort();
    logFile_ = dir + "/tinyproxy.log";
    const std::string config = dir + "/tinyproxy.conf";
    {
        std::ofstream out(config);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "MaxClients 16\n"
            << "LogFile \"" << logFile_ << "\"\n"
            << "LogLevel Info\n"
            << "Allow 127.0.0.1\n"
            << extraConfig << "\n";
    }
    const char* argv[] = {"timeout", "120", "/usr/bin/tinyproxy", "-d", "-c", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "timeout", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; pid_ > 0 && i < 200 && !ready_; ++i) {
        ready_ = accepts(port_);
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

Tinyproxy::~Tinyproxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::string Tinyproxy::log() const {
    std::ifstream in(logFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace wstest
