#include "shell/gtk/single_instance.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvane::gtk {

struct SingleInstance::Impl {
    GSocketService* service = nullptr;
    std::string path;
    std::function<void()> onActivate;
};

namespace {

gboolean onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
    // Any connection is a request to come to the front; what it says is not
    // read, so nothing a peer sends can do more than that.
    auto* impl = static_cast<SingleInstance::Impl*>(data);
    if (impl->onActivate) impl->onActivate();
    return FALSE;
}

}  // namespace

bool activateRunningInstance(const std::string& socketPath) {
    GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 2);
    GSocketConnection* existing = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(client);
    g_object_unref(address);
    if (!existing) return false;
    g_io_stream_close(G_IO_STREAM(existing), nullptr, nullptr);
    g_object_unref(existing);
    return true;
}

SingleInstance::SingleInstance(std::string socketPath, std::function<void()> onActivate)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(socketPath);
    impl_->onActivate = std::move(onActivate);
    if (activateRunningInstance(impl_->path)) {
        primary_ = false;
        return;
    }
    GSocketAddress* address = g_unix_socket_address_new(impl_->path.c_str());

    // Nobody answered: a socket file left by a crashed run is stale.
    ::unlink(impl_->path.c_str());
    impl_->service = g_socket_service_new();
    GError* error = nullptr;
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(impl_->service), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        ::chmod(impl_->path.c_str(), 0600);
        g_signal_connect(impl_->service, "incoming", G_CALLBACK(onIncoming), impl_.get());
        g_socket_service_start(impl_->service);
    } else {
        // Without the socket the program still runs; it just cannot be
        // brought to the front by a second start.
        g_clear_error(&error);
        g_clear_object(&impl_->service);
    }
    g_object_unref(address);
}

SingleInstance::~SingleInstance() {
    if (impl_->service) {
        g_socket_service_stop(impl_->service);
        g_socket_listener_close(G_SOCKET_LISTENER(impl_->service));
        g_object_unref(impl_->service);
        ::unlink(impl_->path.c_str());
    }
}

}  // namespace torvane::gtk
