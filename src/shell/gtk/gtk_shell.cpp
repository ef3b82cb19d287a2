#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bridge/backlog.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/outbox.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_files.hpp"

namespace torvane::gtk {

namespace {

constexpr int kInitialWidth = 1024;
constexpr int kInitialHeight = 700;

// Runs `fn` on the GTK main thread and waits for its result. Everything that
// touches a widget goes through here; the calling thread (a page call, the
// start-up task) just blocks.
template <class F>
auto onMainThread(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    struct Job {
        F fn;
        std::promise<R> result;
    };
    Job job{std::move(fn), {}};
    auto future = job.result.get_future();
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            if constexpr (std::is_void_v<R>) {
                j->fn();
                j->result.set_value();
            } else {
                j->result.set_value(j->fn());
            }
            return G_SOURCE_REMOVE;
        },
        &job);
    return future.get();
}

bool envFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string_view(v) != "0";
}

// The way to the page: its outbox, and the view that runs what leaves it.
// Shared with the main loop's callbacks (a flush still to run, a script the
// page is still running), which may come after the shell has gone.
struct PageLink {
    std::mutex mu;  // guards the outbox
    bridge::DrainGate drain;
    // Everything queued until the main loop comes round goes in one script,
    // however large.
    shell::Outbox outbox{drain};
    WebKitWebView* view = nullptr;  // main thread only; null once the window is gone

    PageLink() { outbox.open(); }
};

// Runs what the page's outbox holds as scripts in the view, on the main loop.
gboolean flushToPage(gpointer data);

void scheduleFlush(const std::shared_ptr<PageLink>& link) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT, flushToPage, new std::shared_ptr<PageLink>(link),
        +[](gpointer data) { delete static_cast<std::shared_ptr<PageLink>*>(data); });
}

gboolean flushToPage(gpointer data) {
    const std::shared_ptr<PageLink>& link = *static_cast<std::shared_ptr<PageLink>*>(data);
    constexpr std::string_view kOpen = "window.__torvaneDeliver(";
    constexpr std::string_view kClose = ");";
    for (;;) {
        shell::OutboxBatch batch;
        {
            std::lock_guard lock(link->mu);
            if (!link->outbox.takeBatch(batch)) break;
        }
        if (!link->view) {  // the window is gone: nobody reads any more
            std::lock_guard lock(link->mu);
            link->outbox.sent(batch.bytes);
            continue;
        }
        std::string script;
        script.reserve(batch.bytes + batch.frames.size() * (kOpen.size() + kClose.size()));
        for (const auto& f : batch.frames) {
            script.append(kOpen);
            script.append(f.payload);
            script.append(kClose);
        }
        // The bytes count as delivered once the page has run them, so a page
        // too busy to keep up holds its outbox full.
        struct Handed {
            std::shared_ptr<PageLink> link;
            std::size_t bytes;
        };
        webkit_web_view_evaluate_javascript(
            link->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Handed> handed(static_cast<Handed*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (value) g_object_unref(value);
                if (error) g_error_free(error);
                std::lock_guard lock(handed->link->mu);
                handed->link->outbox.sent(handed->bytes);
            },
            new Handed{link, batch.bytes});
    }
    return G_SOURCE_REMOVE;
}

class GtkShell : public Shell {
public:
    // `onPageLoaded` runs on the main loop at each load-finished of the page.
    GtkShell(const bridge::MethodTable& table, std::function<void()> onPageLoaded)
        : table_(table), link_(std::make_shared<PageLink>()), onPageLoaded_(std::move(onPageLoaded)) {}
    ~GtkShell() override {
        // Signal handlers of objects that may outlive the window name this
        // shell; none may run once it is gone.
        for (GObject* object : {G_OBJECT(context_), G_OBJECT(content_)}) {
            if (!object) continue;
            g_signal_handlers_disconnect_by_data(object, this);
            g_object_unref(object);
        }
        std::lock_guard lock(link_->mu);
        link_->outbox.close();
    }

    // Runs the main loop until every call the page made has been answered:
    // a call that shows a dialog needs the loop, and every call's answer
    // goes through this shell.
    void waitForCalls() {
        while (callsInFlight_.load(std::memory_order_acquire) > 0) g_main_context_iteration(nullptr, TRUE);
    }

    Status build();
    void present() {
        if (window_) gtk_window_present(GTK_WINDOW(window_));
    }
    void close() {
        if (window_) gtk_widget_destroy(window_);
    }

    // ---- Shell ----
    std::string kind() const override { return "desktop"; }

    void emitEvent(std::string_view name, std::string data) override {
        deliver(pagebridge::eventFrame(name, data), Lane::Event);
    }
    void queueEvent(std::string_view name, std::string data) override {
        deliver(pagebridge::eventFrame(name, data), Lane::Event, shell::Outbox::When::AtFlush);
    }
    void flushEvents() override {
        bool schedule = false;
        {
            std::lock_guard lock(link_->mu);
            schedule = link_->outbox.flush();
        }
        if (schedule) scheduleFlush(link_);
    }

    // False while the queue to the page is over its bound.
    bool readyForMore(std::function<void()> resume) override { return link_->drain.readyForMore(std::move(resume)); }

    Result<std::vector<ScreenInfo>> screens() override {
        return onMainThread([this]() -> Result<std::vector<ScreenInfo>> {
            if (!window_) return Error("window closed");
            GdkDisplay* display = gtk_widget_get_display(window_);
            if (!display) return Error("no display");
            gtk_widget_realize(window_);
            GdkWindow* gdkWindow = gtk_widget_get_window(window_);
            GdkMonitor* current = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
            std::vector<ScreenInfo> out;
            int n = gdk_display_get_n_monitors(display);
            for (int i = 0; i < n; ++i) {
                GdkMonitor* m = gdk_display_get_monitor(display, i);
                GdkRectangle geometry;
                gdk_monitor_get_geometry(m, &geometry);
                int scale = gdk_monitor_get_scale_factor(m);
                out.push_back(ScreenInfo{m == current, gdk_monitor_is_primary(m) != FALSE, geometry.width,
                                         geometry.height, geometry.width * scale, geometry.height * scale});
            }
            return out;
        });
    }

    void setWindowSize(int width, int height) override {
        onMainThread([&] {
            if (window_) gtk_window_resize(GTK_WINDOW(window_), width, height);
        });
    }

    void centreWindow() override {
        onMainThread([&] {
            if (!window_) return;
            GdkDisplay* display = gtk_widget_get_display(window_);
            GdkWindow* gdkWindow = gtk_widget_get_window(window_);
            GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow)
                                            : gdk_display_get_primary_monitor(display);
            if (!monitor) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return;
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            int w = 0, h = 0;
            gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
            gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
        });
    }

    void showWindow() override {
        onMainThread([&] {
            if (!window_) return;
            gtk_widget_show_all(window_);
            gtk_window_present(GTK_WINDOW(window_));
        });
    }

    Result<std::string> chooseDirectory(const std::string& title) override {
        return onMainThread([&]() -> Result<std::string> {
            if (!window_) return Error("window closed");
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_show_hidden(chooser, FALSE);
            gtk_file_chooser_set_create_folders(chooser, FALSE);
            return runChooser(dialog);
        });
    }

    Result<std::string> chooseSaveFile(const SaveFileOptions& options) override {
        return onMainThread([&]() -> Result<std::string> {
            if (!window_) return Error("window closed");
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), GTK_WINDOW(window_),
                                                                       GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_show_hidden(chooser, options.showHiddenFiles);
            gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!options.defaultFilename.empty()) {
                gtk_file_chooser_set_current_name(chooser, options.defaultFilename.c_str());
            }
            for (const auto& f : options.filters) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.displayName.c_str());
                gtk_file_filter_add_pattern(filter, f.pattern.c_str());
                gtk_file_chooser_add_filter(chooser, filter);
            }
            return runChooser(dialog);
        });
    }

private:
    static Result<std::string> runChooser(GtkFileChooserNative* dialog) {
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        std::string chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                chosen = path;
                g_free(path);
            }
        }
        g_object_unref(dialog);
        return chosen;  // empty when cancelled
    }

    using Lane = shell::Outbox::Lane;

    // Queues a bridge frame for the page. The frame that finds no flush
    // scheduled schedules one; frames queued before it runs join it and cost
    // no further wake-up of the main loop.
    void deliver(std::string frame, Lane lane, shell::Outbox::When when = shell::Outbox::When::Now) {
        bool schedule = false;
        {
            std::lock_guard lock(link_->mu);
            schedule = link_->outbox.push(lane, shell::OutgoingFrame{std::move(frame)}, when);
        }
        if (schedule) scheduleFlush(link_);
    }

    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // Only the app's own page may call: the view never shows anything
        // else, and this holds even if that ever changed.
        if (!self->view_) return;
        const gchar* uri = webkit_web_view_get_uri(self->view_);
        if (!uri || !shell::isAppUri(uri)) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        std::string message(text);
        g_free(text);
        if (self->benchEcho_ && self->answerBenchMessage(message)) return;
        self->handleCall(message);
    }

    // The benchmark's switch: "echo:TEXT" comes straight back to the page as
    // window.__torvaneEcho("TEXT"), the least a round trip through this
    // handler can cost, and "report:TEXT" is printed on standard output.
    bool answerBenchMessage(const std::string& message) {
        if (message.starts_with("echo:")) {
            std::string script = "window.__torvaneEcho(";
            json::appendQuoted(script, std::string_view(message).substr(5));
            script += ")";
            webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            return true;
        }
        if (message.starts_with("report:")) {
            std::printf("%s\n", message.c_str() + 7);
            std::fflush(stdout);
            return true;
        }
        return false;
    }

    void handleCall(const std::string& message) {
        json::Value id;
        auto call = pagebridge::parseCall(message, id);
        if (!call) {
            deliver(pagebridge::replyFrame(id, bridge::CallResult::failure(call.error().text())), Lane::Reply);
            return;
        }
        json::Value callId = call->id;
        std::string name = call->method;
        callsInFlight_.fetch_add(1, std::memory_order_relaxed);
        bridge::callAsync(table_, std::move(call->method), std::move(call->args),
                          [this, callId, name](bridge::CallResult r) {
                              if (logCalls_) {
                                  logf("[Shell] call %s %s: %s", name.c_str(), r.ok ? "ok" : "failed",
                                       r.ok ? r.json.c_str() : r.error.c_str());
                              }
                              deliver(pagebridge::replyFrame(callId, r), Lane::Reply);
                              // The last use of the shell: one waiting for
                              // its calls may go once this is counted.
                              if (callsInFlight_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                                  g_main_context_wakeup(nullptr);
                              }
                          });
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const gchar* uri = webkit_uri_request_get_uri(request);
        bool gesture = webkit_navigation_action_is_user_gesture(action);
        // The page saves files (the message log export) through a link to a
        // blob of its own; in a web view that becomes a download, placed
        // where the user says in the save dialog.
        if (uri && shell::isAppBlobUri(uri)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        auto verdict = shell::decideNavigation(uri ? uri : "", gesture);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && verdict == shell::Navigation::Load) {
            verdict = shell::Navigation::Refuse;  // one window only
        }
        switch (verdict) {
            case shell::Navigation::Load: webkit_policy_decision_use(decision); break;
            case shell::Navigation::OpenInSystemBrowser:
                (void)startDetached({"xdg-open", uri});
                webkit_policy_decision_ignore(decision);
                break;
            case shell::Navigation::Refuse:
                logf("[Shell] refused navigation to %s", uri ? uri : "");
                webkit_policy_decision_ignore(decision);
                break;
        }
        return TRUE;
    }

    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
        const gchar* path = webkit_uri_scheme_request_get_path(request);
        const gchar* uri = webkit_uri_scheme_request_get_uri(request);
        std::string_view p = path ? path : "/";
        const page::PageFile* file = nullptr;
        if (uri && shell::isAppUri(uri) &&
            (p == "/" || p == "/index.html" || p.starts_with("/assets/") || p == page::kFaviconPath)) {
            file = page::find(p);
        }
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(page::kContentSecurityPolicy).c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        std::string_view body = file ? file->data : std::string_view("not found");
        std::string type(file ? page::contentType(file->path) : std::string_view("text/plain; charset=utf-8"));
        // The page files live as long as the program; no copy is needed.
        GInputStream* stream =
            g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        webkit_uri_scheme_response_set_status(response, file ? 200 : 404, file ? nullptr : "Not Found");
        // The header set replaces whatever was set before, so it carries the
        // content type too; with nosniff a stylesheet without text/css is
        // dropped silently.
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), data);
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                             const gchar* dest = webkit_download_get_destination(d);
                             logf("[Shell] saved download to %s", dest ? dest : "");
                         }),
                         nullptr);
    }

    static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        SaveFileOptions options;
        options.title = "保存文件";
        options.defaultFilename = suggested ? suggested : "";
        auto chosen = self->chooseSaveFile(options);
        if (!chosen || chosen->empty()) {
            webkit_download_cancel(download);
            return TRUE;
        }
        // The user confirmed the overwrite in the dialog already.
        webkit_download_set_allow_overwrite(download, TRUE);
        // This API generation takes a file URI, not a path.
        gchar* uri = g_filename_to_uri(chosen->c_str(), nullptr, nullptr);
        if (!uri) {
            webkit_download_cancel(download);
            return TRUE;
        }
        webkit_download_set_destination(download, uri);
        g_free(uri);
        return TRUE;
    }

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* self = static_cast<GtkShell*>(data);
        logf("[Shell] page loaded: %s", webkit_web_view_get_uri(view));
        if (envFlag("TORVANE_REPORT_LOAD")) {
            // For the start-up benchmark: the monotonic time of the first load.
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            std::printf("load-finished %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
            std::fflush(stdout);
        }
        // The work that waited for the page (the agent warm-up, the update
        // check) starts now; App starts it once, whatever loads later.
        self->onPageLoaded_();
        if (!self->testScript_.empty()) {
            webkit_web_view_evaluate_javascript(view, self->testScript_.data(),
                                                static_cast<gssize>(self->testScript_.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
            // Emitted after the script ran on the same loop, so its handlers
            // are registered by then.
            self->emitEvent("shell:test", R"({"loaded":true})");
        }
    }

    const bridge::MethodTable& table_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Held for the signal handlers connected to them, which name this shell.
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::string testScript_;
    bool logCalls_ = false;
    bool benchEcho_ = false;
    std::shared_ptr<PageLink> link_;
    std::function<void()> onPageLoaded_;
    std::atomic<int> callsInFlight_{0};
};

Status GtkShell::build() {
    // A test switch: a script evaluated in the page once it has loaded, and
    // every bridge call logged, so the window can be checked end to end.
    if (const char* path = std::getenv("TORVANE_TEST_SCRIPT"); path && *path) {
        std::ifstream in(path);
        if (!in) return Error(std::string("cannot read TORVANE_TEST_SCRIPT ") + path);
        std::stringstream ss;
        ss << in.rdbuf();
        testScript_ = ss.str();
        logCalls_ = true;
    }
    // The desktop round-trip benchmark's switch (see answerBenchMessage);
    // it measures calls, so they are not logged one by one.
    if (envFlag("TORVANE_TEST_ECHO")) {
        benchEcho_ = true;
        logCalls_ = false;
    }

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), this);
    webkit_web_context_register_uri_scheme(context, std::string(shell::kAppScheme).c_str(), onSchemeRequest, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(shell::kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(shell::kAppScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string runtime = pagebridge::runtimeScript("desktop", table_.names());
    WebKitUserScript* script = webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::torvane", G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, "torvane");

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    link_->view = view_;
    context_ = context;
    content_ = content;

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifdef NDEBUG
    bool devtools = envFlag("TORVANE_DEVTOOLS");
#else
    bool devtools = true;
#endif
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page is forms, lists and one graph canvas: software rendering keeps
    // the web process about 100 MB smaller and avoids GPU driver trouble.
    // TORVANE_GPU=1 turns accelerated compositing back on.
    webkit_settings_set_hardware_acceleration_policy(settings, envFlag("TORVANE_GPU")
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (!devtools) {
        // No "Inspect Element" in the context menu either.
        g_signal_connect(view_, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) -> gboolean { return TRUE; }),
                         nullptr);
    }

    GdkRGBA background{27.0 / 255.0, 38.0 / 255.0, 54.0 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "TorvaneTool");
    gtk_window_set_default_size(GTK_WINDOW(window_), kInitialWidth, kInitialHeight);
    GdkGeometry hints{};
    hints.min_width = 800;
    hints.min_height = 600;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_icon_name(GTK_WINDOW(window_), "torvanetool");
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<GtkShell*>(data);
                         self->view_ = nullptr;
                         self->link_->view = nullptr;
                         self->window_ = nullptr;
                         gtk_main_quit();
                     }),
                     this);

    webkit_web_view_load_uri(view_, std::string(shell::kAppUrl).c_str());
    return {};
}

}  // namespace

std::string instanceSocketPath(const std::string& dataDir) { return dataDir + "/.instance.sock"; }

bool handOffToRunningWindow(const std::string& dataDir) { return activateRunningInstance(instanceSocketPath(dataDir)); }

Status runWindow(App& app, const bridge::MethodTable& table, const std::string& dataDir) {
    if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open display");
    g_set_prgname("torvanetool");
    g_set_application_name("TorvaneTool");

    auto shell = std::make_unique<GtkShell>(table, [&app] { app.pageLoaded(); });
    SingleInstance instance(instanceSocketPath(dataDir), [s = shell.get()] { s->present(); });
    if (!instance.isPrimary()) {
        logLine("[Shell] another window is running; brought it to the front");
        return {};
    }
    if (auto st = shell->build(); !st) return st;

    // startup runs beside the loading page, on its own thread; it reaches
    // the widgets through the main loop.
    std::atomic<bool> started{false};
    std::thread startup([&] {
        app.startup(shell.get());
        started = true;
        g_main_context_wakeup(nullptr);
    });
    // Ending the session (or Ctrl-C in a terminal) closes the window the
    // ordinary way, so shutdown still runs and the exit status stays 0.
    std::vector<guint> signalSources;
    for (int sig : {SIGINT, SIGTERM}) {
        signalSources.push_back(g_unix_signal_add(
            sig,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkShell*>(data);
                self->close();
                return G_SOURCE_CONTINUE;
            },
            shell.get()));
    }
    gtk_main();
    // A window closed at once may leave startup waiting on the loop.
    while (!started) g_main_context_iteration(nullptr, TRUE);
    startup.join();
    // The features stop while the shell still carries their last events;
    // then the shell is let go, and destroyed once the page's calls are
    // answered.
    app.shutdown();
    shell->waitForCalls();
    for (guint id : signalSources) g_source_remove(id);
    return {};
}

}  // namespace torvane::gtk
