/*
 * Runs the desktop window: a GTK toplevel with one WebKit view that loads the app's pages from a
 * custom scheme and talks to the native side through an injected script. build_application sets up
 * the log, the host, the web context and the window in that order, and run_application then blocks
 * in the main loop. A page's message is checked in receive_message and passed to the host; the
 * reply returns through the page's run_callback, which moves it to the main loop before it touches
 * the view. The signal handlers share one Application through a raw pointer. Each committed load
 * gets a new Page, so that work belonging to an earlier document can be told apart and dropped.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_protocol.hpp"
#include "platform/bridge_script.hpp"
#include "platform/drawing.hpp"
#include "platform/shell_plugin.hpp"
#include "platform/webview_app.hpp"
#include "platform/window_queries.hpp"

namespace {

constexpr const char* k_scheme = "veltrin";
// Has no trailing slash. Prefix tests add one, so that a longer host name beginning with the same
// letters does not match.
constexpr std::string_view k_origin = "veltrin://localhost";
constexpr std::string_view k_target = "veltrin_platform::window";
// Used both to build a dropped file's address in deliver_drop and to recognise it in
// serve_request, so the two stay in step.
constexpr std::string_view k_drop_prefix = "/__veltrin/drop/";

// Runs `work` on the main loop's thread: at once when called there, else once
// the loop comes to it. Never through g_main_context_invoke from another
// thread, which runs the work on that thread when no loop holds the context,
// as after the window has closed while the store's changes are finishing.
void on_main_thread(std::function<void()> work)
{
    // Ownership is held while the loop runs, so a call from the main thread before gtk_main is
    // queued too. Work run at once here can overtake work that another thread queued earlier.
    if (g_main_context_is_owner(g_main_context_default())) {
        work();
        return;
    }
    // The C callback carries a single pointer, so the function lives on the heap. The destroy
    // notification frees it once the source is gone, whether or not the work ran.
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Invalid UTF-8 in a string is replaced rather than thrown on, since this text can hold file names
// and command output in any encoding.
std::string json_text(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

// State of the one window and its page. Signal handlers and the host's window callback hold this
// object's plain address, so it has to stay in place for as long as they can fire.
class Application {
public:
    AppBuilder builder;
    AppContext context;
    std::unique_ptr<Logger> log;
    std::unique_ptr<Host> host;
    // Made once per run: the bridge script carries it into the page, and receive_message refuses
    // messages that do not bring it back.
    std::string key = random_invoke_key();
    std::shared_ptr<Page> page = std::make_shared<Page>();

    WebKitWebContext* web_context = nullptr;
    // Borrowed pointers: GTK owns the window and the window owns the view. on_destroy sets both to
    // null, so code that can run after the window closes has to test them.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool maximized = false;
    // Last size seen by on_configure, in GTK's logical pixels, unlike the scaled sizes in
    // window_facts.
    int width = 0, height = 0;
    // The last real button press on the view, for starting a move drag.
    guint press_button = 1;
    int press_x = 0, press_y = 0;
    guint32 press_time = GDK_CURRENT_TIME;
    std::map<std::string, std::filesystem::path> drops; // one-time addresses of dropped files
    // The view asks for the dragged data while the pointer moves over it, so the
    // files are only handed to the page once the drop itself happens.
    std::vector<std::string> dragged_uris;
    // Set when the drop comes before its data; the next drag_data then delivers the files and
    // clears it.
    bool drop_waiting_for_data = false;

    ~Application()
    {
        // Members are destroyed in reverse order, so without this the page pointer would go before
        // the host. Resetting it here tears the host down while the page, log and context still
        // exist.
        host.reset();
        if (web_context)
            g_object_unref(web_context);
    }

    void serve_request(WebKitURISchemeRequest* request);
    void receive_message(JSCValue* value, WebKitScriptMessageReply* reply);
    Result<std::string> window_operation(std::string_view command, const nlohmann::json& args);
    WindowFacts window_facts();
    void drag_data(GtkSelectionData* data);
    void dropped();
    void deliver_drop();
    // A fresh page for each document the view loads; the one before goes away
    // with its children, and its late callbacks reach no later document.
    void new_page();
    // Also sent when only the maximized state changes, so a page can get the same size twice in a
    // row.
    void emit_resize()
    {
        emit_to_page(*page, "veltrin://resize", fmt::format("{{\"width\":{},\"height\":{}}}", width, height));
    }
};

// Deleting needs the complete class, which is defined just above.
void ApplicationDeleter::operator()(Application* app) const
{
    delete app;
}

AppBuilder app_builder()
{
    return {};
}

void add_plugin(AppBuilder& builder, PluginKind plugin)
{
    builder.plugins.push_back(plugin);
}

void set_command_handler(AppBuilder& builder, CommandHandler handler)
{
    builder.handler = std::move(handler);
}

// The host is told about the old page while that page is still alive, and only then is it
// replaced. Loads call this on commit, and a crashed web process calls it too.
void Application::new_page()
{
    if (page)
        host->page_gone(*page);
    page = std::make_shared<Page>();
    // The callback is stored inside the page it refers to. A shared pointer here would make a
    // cycle and the page would not be freed.
    std::weak_ptr<Page> current = page;
    page->run_callback = [this, current](std::uint64_t id, std::string json) {
        // The reply is pasted in as script source, so `json` must be complete JSON text. With id 7
        // and null it ends in _callback(7, null). The leading test makes it do nothing in a
        // document without the bridge.
        std::string script = fmt::format("window.__VELTRIN__ && window.__VELTRIN__._callback({}, {});", id, json);
        on_main_thread([this, current, script = std::move(script)] {
            // Checked when the work runs, not when it is queued, because a load may commit in
            // between. If a host task still holds the old page, lock succeeds, but the page
            // differs from the current one and the script is dropped.
            auto live = current.lock();
            if (view && live && live == page)
                webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                    nullptr);
        });
    };
}

// Answers one request of the custom scheme, either from the one-time drop addresses or from the
// app's assets. Each path finishes the request exactly once, with an error or with a response.
void Application::serve_request(WebKitURISchemeRequest* request)
{
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto finish_error = [&](const std::string& text) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    if (!uri.starts_with(std::string(k_origin) + "/") && uri != k_origin) {
        finish_error("unknown host");
        return;
    }
    log->log(LogLevel::Trace, k_target, fmt::format("page request {}", path));
    std::string bytes, type;
    if (path.starts_with(k_drop_prefix)) {
        auto it = drops.find(path.substr(k_drop_prefix.size()));
        if (it == drops.end()) {
            finish_error("no such drop");
            return;
        }
        // The whole file is read into memory, and its content type is judged from the name and
        // these bytes.
        std::ifstream in(it->second, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        type = content_type_for(it->second.filename().string(), bytes);
        // The address works once: a second request for the same token gets "no such drop". The
        // entry is erased last because the path above is read through the iterator.
        drops.erase(it);
    } else {
        auto answer = answer_asset_request(*context.assets, path, log.get());
        if (!answer) {
            finish_error(answer.error());
            return;
        }
        bytes = std::move(answer->bytes);
        type = std::move(answer->content_type);
    }
    // Copies the bytes, since WebKit may read the stream after this function has returned and the
    // local string is gone.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// The engine hands each message a value in a script context that it shares
// between messages and lets go of on a timer of its own, so no engine object
// is kept past the message's own turn: the message is answered at once, and
// the command's reply, however late, reaches the page through its callback.
void Application::receive_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // Uses the message's own value and reply objects, so it may be called only during this call.
    // The error is wrapped like a failed command's reply.
    auto refuse_now = [value, reply](const std::string& error) {
        std::string text = bridge_reply(fail(error));
        JSCValue* out = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
        webkit_script_message_reply_return_value(reply, out);
        g_object_unref(out);
    };

    // A message that is not a string becomes a JSON null, which is no object and so is refused
    // below as malformed.
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto parsed = raw ? parse_page_json(raw) : Result<nlohmann::json>(nlohmann::json());
    g_free(raw);
    if (!parsed) {
        refuse_now(fmt::format("malformed invoke request: {}", parsed.error()));
        return;
    }
    nlohmann::json& message = *parsed;
    // The types are tested before get is called, as get throws on a mismatch. A callback id must
    // be a non-negative integer: 5 passes, while -1, 5.0 and "5" are refused.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()
        || !message.contains("callback") || !message["callback"].is_number_unsigned()) {
        refuse_now("malformed invoke request");
        return;
    }
    std::string name = message["cmd"].get<std::string>();
    if (!message.contains("key") || !message["key"].is_string() || message["key"].get<std::string>() != key) {
        refuse_now(fmt::format("Command {} not allowed: missing or wrong invoke key", name));
        return;
    }
    auto callback = message["callback"].get<std::uint64_t>();
    // This null only tells the page that the message arrived. The command's result is sent later
    // under the callback id.
    JSCValue* received = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, received);
    g_object_unref(received);

    // The origin is taken from the address the view shows, not from the message. Whatever lies
    // outside the app's own origin, a missing address included, counts as remote.
    const char* page_uri = webkit_web_view_get_uri(view);
    std::string url = page_uri ? page_uri : "";
    RequestOrigin origin;
    if (!url.starts_with(std::string(k_origin) + "/")) {
        origin.content = ContentKind::Remote;
        origin.url = url;
    }
    // A command sent without arguments gets an empty object, so handlers can look up keys without
    // testing for null first.
    nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
    // The reply may come from a task thread, once; the page's callback runs on the main loop.
    auto once = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Page> asking = page;
    host->handle(std::move(name), std::move(args), origin, page,
        [asking, callback, once](Result<std::string> result) {
            auto live = asking.lock();
            // exchange returns the former value: the first reply sees false and goes through, a
            // second one sees true and is dropped.
            if (!live || once->exchange(true))
                return;
            live->run_callback(callback, json_text(bridge_reply(result)));
        });
}

// Takes a fresh snapshot for the window queries. GTK reports logical pixels, so sizes and
// positions are multiplied by the scale: an 800 by 600 window at scale 2 is given as 1600 by 1200.
WindowFacts Application::window_facts()
{
    GtkWindow* w = GTK_WINDOW(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    // A window that is not realized yet has no GdkWindow. The state bits then read as unset and no
    // current monitor is found.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    WindowFacts f;
    f.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    f.maximized = gtk_window_is_maximized(w);
    f.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    f.focused = gtk_window_is_active(w);
    f.decorated = gtk_window_get_decorated(w);
    f.resizable = gtk_window_get_resizable(w);
    f.visible = gtk_widget_is_visible(window);
    f.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
    f.scale = gtk_widget_get_scale_factor(window);
    gtk_window_get_size(w, &f.width, &f.height);
    f.width *= f.scale, f.height *= f.scale;
    gtk_window_get_position(w, &f.x, &f.y);
    f.x *= f.scale, f.y *= f.scale;
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_get_position(pointer, nullptr, &f.cursor_x, &f.cursor_y);
    f.cursor_x *= f.scale, f.cursor_y *= f.scale;
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    f.dark = dark;
    GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        // Each monitor is scaled by its own factor, not the window's: one at logical x 1920 with
        // scale 2 is listed at 3840.
        int s = gdk_monitor_get_scale_factor(m);
        const char* model = gdk_monitor_get_model(m);
        f.monitors.push_back({.name = model ? model : "", .x = r.x * s, .y = r.y * s, .width = r.width * s,
            .height = r.height * s, .scale = s});
        if (m == current)
            f.current_monitor = i;
        if (m == primary)
            f.primary_monitor = i;
    }
    return f;
}

// Runs a window command for the host. Commands that change the window answer null at once, without
// waiting for the window manager to carry them out; other names go to the query function with
// current facts.
Result<std::string> Application::window_operation(std::string_view command, const nlohmann::json& args)
{
    if (auto label = check_window_label(args); !label)
        return fail(label.error());
    GtkWindow* w = GTK_WINDOW(window);

    if (command == "close") {
        // Asks for the close as a title bar button would. If the window is then destroyed,
        // on_destroy ends the main loop.
        gtk_window_close(w);
        return std::string("null");
    }
    if (command == "minimize") {
        gtk_window_iconify(w);
        return std::string("null");
    }
    if (command == "maximize") {
        gtk_window_maximize(w);
        return std::string("null");
    }
    if (command == "unmaximize") {
        gtk_window_unmaximize(w);
        return std::string("null");
    }
    if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return std::string("null");
    }
    if (command == "start_dragging") {
        // The command comes from script, after the press itself has been handled, yet the window
        // manager wants that press's button, root position and time. on_button_press has kept them
        // for this.
        gtk_window_begin_move_drag(w, static_cast<gint>(press_button), press_x, press_y, press_time);
        return std::string("null");
    }
    return answer_window_query(command, args, window_facts());
}

// Runs for each delivery of drag data, including those during pointer movement, so each one
// replaces the list instead of adding to it. Data without addresses leaves the list empty.
void Application::drag_data(GtkSelectionData* data)
{
    dragged_uris.clear();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u)
            dragged_uris.emplace_back(*u);
        g_strfreev(uris);
    }
    log->log(LogLevel::Trace, k_target, fmt::format("drag data: {} addresses", dragged_uris.size()));
    if (drop_waiting_for_data) {
        // Cleared before delivering, so data from a later drag is only stored until its own drop.
        drop_waiting_for_data = false;
        deliver_drop();
    }
}

// The data and the drop can come in either order. Addresses already stored are delivered now; an
// empty list makes the next drag_data do it.
void Application::dropped()
{
    if (dragged_uris.empty())
        drop_waiting_for_data = true;
    else
        deliver_drop();
}

void Application::deliver_drop()
{
    std::vector<std::string> uris = std::move(dragged_uris);
    // A moved-from vector has no guaranteed content. Emptying it makes the next drop wait for its
    // own data rather than reuse this one's.
    dragged_uris.clear();
    for (auto& uri : uris) {
        // Gives null for an address that is not a local file, such as an http link, and the loop
        // moves on to the next.
        gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (!file)
            continue;
        std::filesystem::path path = file;
        g_free(file);
        std::error_code ec;
        // Folders and paths that no longer exist are passed over; with the error code given, a
        // failed lookup does not throw.
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        std::string token = random_invoke_key();
        // The page learns the token and the file's name, not its folder. The path stays in this
        // map until the address is requested.
        drops[token] = path;
        auto size = std::filesystem::file_size(path, ec);
        std::string name = path.filename().string();
        // The type here rests on the name alone, with no bytes read; serve_request judges it again
        // with the content. If the size cannot be read, 0 is sent.
        nlohmann::json payload = {
            {"url", std::string(k_origin) + std::string(k_drop_prefix) + token},
            {"name", name},
            {"size", ec ? 0 : size},
            {"type", content_type_for(name, "")},
        };
        log->log(LogLevel::Debug, k_target, fmt::format("file dropped: {}", name));
        emit_to_page(*page, "veltrin://file-drop", json_text(payload));
        break; // the page takes the first file
    }
}

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer app)
{
    static_cast<Application*>(app)->serve_request(request);
}

// TRUE tells WebKit that the reply is taken care of; receive_message answers each message before
// it returns.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer app)
{
    static_cast<Application*>(app)->receive_message(value, reply);
    return TRUE;
}

// The view's tooltip text is the web process's answer to the last pointer
// move: a control that changes under a still pointer (a click through
// automation, a title that changes) would keep the old text up. The page tells
// when, and the tooltip goes until the pointer moves onto a title again.
void on_tooltip_stale(WebKitUserContentManager*, JSCValue*, gpointer data)
{
    auto* app = static_cast<Application*>(data);
    if (!app->view)
        return;
    GtkWidget* view = GTK_WIDGET(app->view);
    // Turning the tooltip off and asking for a new query makes GTK hide the text now instead of at
    // the next pointer move.
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* app = static_cast<Application*>(data);
    // Double and triple clicks send extra events of other types, which are passed over. Root
    // coordinates are stored because the move drag expects them, and FALSE lets the view handle
    // the click as usual.
    if (event->type == GDK_BUTTON_PRESS) {
        app->press_button = event->button;
        app->press_x = static_cast<int>(event->x_root);
        app->press_y = static_cast<int>(event->y_root);
        app->press_time = event->time;
    }
    return FALSE;
}

// Configure events come for moves as well, so the size is compared and a move alone sends nothing
// to the page.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    auto* app = static_cast<Application*>(data);
    if (event->width != app->width || event->height != app->height) {
        app->width = event->width;
        app->height = event->height;
        app->emit_resize();
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* app = static_cast<Application*>(data);
    // Only the maximized bit counts here; changes such as focus or minimizing leave the stored
    // state alone and send no event.
    bool now = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    if (now != app->maximized) {
        app->maximized = now;
        app->emit_resize();
    }
    return FALSE;
}

void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer app)
{
    static_cast<Application*>(app)->drag_data(data);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer app)
{
    static_cast<Application*>(app)->dropped();
    // FALSE lets the view's own drop handling go on after this.
    return FALSE;
}

// The pointers are cleared before the loop is told to quit, so work still queued for the page
// finds no view and skips its script. The quit makes gtk_main return in run_application.
void on_destroy(GtkWidget*, gpointer data)
{
    auto* app = static_cast<Application*>(data);
    app->view = nullptr;
    app->window = nullptr;
    gtk_main_quit();
}

// Comes when the page's script closes its window. Destroying the toplevel leads to on_destroy, and
// so to the normal end of the run.
void on_view_close(WebKitWebView*, gpointer app)
{
    if (auto* window = static_cast<Application*>(app)->window)
        gtk_widget_destroy(window);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer app)
{
    static_cast<Application*>(app)->log->log(LogLevel::Error, k_target,
        fmt::format("page load failed: {}: {}", uri ? uri : "", error ? error->message : ""));
    // FALSE leaves WebKit to show its own error page.
    return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* app = static_cast<Application*>(data);
    app->log->log(LogLevel::Error, k_target,
        fmt::format("the web process ended ({})",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated"));
    // The document died with its process, so what it started is ended now. Nothing is reloaded
    // here.
    app->new_page();
}

// A reload or a navigation has replaced the document: its page is gone.
// Moves within one document (history, fragments) do not come here.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer app)
{
    // Commit is the point where the new document takes over. At earlier stages the load can still
    // fail or be redirected with the old document in place, and its children must live on.
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<Application*>(app)->new_page();
}

// The window shows our own pages only. A link meant for a new browsing context
// goes to the system's default handler (no shell); other navigations away are dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer app)
{
    // Other decisions, such as those about a response, keep WebKit's default. The two kinds let
    // through both carry a navigation decision, which the cast below relies on.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    auto* log = static_cast<Application*>(app)->log.get();
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second view is opened for any address. Only http and https links are handed to the
        // system; a new-window link with another scheme is dropped.
        webkit_policy_decision_ignore(decision);
        if (uri.starts_with("http://") || uri.starts_with("https://")) {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
                log->log(LogLevel::Warn, k_target, fmt::format("cannot open {}: {}", uri, error->message));
                g_error_free(error);
            }
        }
        return TRUE;
    }
    // FALSE lets WebKit go ahead, while TRUE below means the decision has been made here.
    if (uri.starts_with(std::string(k_origin) + "/") || uri == k_origin || uri.starts_with("about:")
        || uri.starts_with("blob:") || uri.starts_with("data:"))
        return FALSE;
    log->log(LogLevel::Warn, k_target, fmt::format("navigation to {} refused", uri));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Hands automation the existing view instead of making a new one; that view was created with its
// automation property on.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer app)
{
    return static_cast<Application*>(app)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer app)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Veltrin IDE");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

} // namespace

// Builds the application in dependency order: the log before whatever writes to it, the host
// before the first page, and handlers before the first load. A failure on the way returns an
// error, and the half-built object is deleted through its pointer.
Result<ApplicationPtr> build_application(AppBuilder builder, AppContext context)
{
    ApplicationPtr app(new Application());
    app->builder = std::move(builder);
    app->context = std::move(context);

    // Per-application folders (web storage, caches) follow the identifier.
    g_set_prgname(app->context.identifier.c_str());
    g_set_application_name(app->context.product_name.c_str());

    for (auto plugin : app->builder.plugins) {
        if (plugin == PluginKind::Logging) {
            auto log = Logger::open({.folder = app_log_folder(app->context.identifier),
                .file_name = app->context.product_name + ".log", .max_file_size = 40000,
                .to_stdout = LogToStdout::Yes});
            if (!log)
                return fail(log.error());
            app->log = std::move(*log);
        }
    }
    // From here on the log is not null, and the handlers use it without a test. This stand-by
    // logger has a limit of 0 and stdout off, so each record is cut to nothing.
    if (!app->log) {
        // Without the logging plugin the records go nowhere but stdout.
        auto log = Logger::open({.folder = std::filesystem::temp_directory_path(), .file_name = "veltrin-nolog.log",
            .max_file_size = 0, .to_stdout = LogToStdout::No});
        if (!log)
            return fail(log.error());
        app->log = std::move(*log);
    }
    for (const auto& note : app->builder.start_notes)
        app->log->log(LogLevel::Info, note.target, note.text);

    // Unlike gtk_init, this returns on failure instead of ending the process, so the caller gets
    // an error to report.
    if (!gtk_init_check(nullptr, nullptr))
        return fail(std::string("cannot open the display"));

    // The owning pointer moves to the caller on return, but the object stays at this address, so
    // callbacks can keep it.
    Application* raw = app.get();
    app->host = std::make_unique<Host>(app->context, *app->log, app->builder.handler,
        [raw](std::string_view command, const nlohmann::json& args, Page&) {
            return raw->window_operation(command, args);
        });
    // The page made with the object has no callback and was not handed to the host. Dropping it
    // first keeps new_page from reporting it as gone.
    app->page.reset();
    app->new_page();

    app->web_context = webkit_web_context_new();
    // Must be in place before the view loads its first address, which uses this scheme.
    webkit_web_context_register_uri_scheme(app->web_context, k_scheme, on_scheme_request, raw, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context);
    // Makes WebKit treat the app's pages as a secure origin, as it would https, so features
    // limited to such origins work. The next call lets cross-origin requests reach the scheme
    // under the usual CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);
    if (app->builder.automation == Automation::On) {
        webkit_web_context_set_automation_allowed(app->web_context, TRUE);
        g_signal_connect(app->web_context, "automation-started", G_CALLBACK(on_automation_started), raw);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge_script(BridgeTransport::WebKit, app->key);
    const char* allow[] = {"veltrin://localhost/*", nullptr};
    // Injected before the page's own scripts, so the bridge is there when they run. It goes only
    // into the top frame and only on the app's origin, so other documents do not receive the
    // invoke key.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // The part after the colons must equal the handler name registered on the next line.
    // Connecting first means that no message can arrive without a listener.
    g_signal_connect(content, "script-message-with-reply-received::veltrin", G_CALLBACK(on_message), raw);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "veltrin", nullptr);
    g_signal_connect(content, "script-message-received::veltrinTooltip", G_CALLBACK(on_tooltip_stale), raw);
    webkit_user_content_manager_register_script_message_handler(content, "veltrinTooltip");

    for (auto& config : app->context.windows) {
        if (!config.create)
            continue;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        app->window = window;
        GtkWindow* w = GTK_WINDOW(window);
        gtk_window_set_title(w, config.title.c_str());
        gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
        gtk_window_set_decorated(w, config.decorations);
        gtk_window_set_resizable(w, config.resizable);
        gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
        gtk_window_set_keep_above(w, config.always_on_top);
        gtk_window_set_accept_focus(w, config.focusable);
        gtk_window_set_focus_on_map(w, config.focus);
        if (config.maximized)
            gtk_window_maximize(w);
        auto icon = app->context.default_window_icon;
        // Four bytes per pixel: a 32 by 32 icon needs 4096. Widening to size_t before multiplying
        // avoids 32-bit overflow, and the width test rejects an empty icon, whose 0 bytes would
        // match.
        if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4 && icon.width > 0) {
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                static_cast<int>(icon.width), static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
                nullptr, nullptr);
            gtk_window_set_icon(w, pixbuf);
            g_object_unref(pixbuf);
        }

        // The context, the content manager and the automation flag can only be given at
        // construction, so they are passed as properties here.
        GObject* view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context,
            "user-content-manager", content, "is-controlled-by-automation",
            app->builder.automation == Automation::On, nullptr));
        app->view = WEBKIT_WEB_VIEW(view_object);
        WebKitSettings* settings = webkit_web_view_get_settings(app->view);
        webkit_settings_set_enable_javascript(settings, config.javascript_enabled);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        if (web_drawing() == Drawing::Cpu) {
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            app->log->log(LogLevel::Debug, k_target, "no GPU render node: pages are drawn on the CPU");
        }

        g_signal_connect(app->view, "button-press-event", G_CALLBACK(on_button_press), raw);
        if (config.drag_drop_enabled) {
            g_signal_connect(app->view, "drag-data-received", G_CALLBACK(on_drag_data), raw);
            g_signal_connect(app->view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
        }
        g_signal_connect(app->view, "close", G_CALLBACK(on_view_close), raw);
        g_signal_connect(app->view, "load-failed", G_CALLBACK(on_load_failed), raw);
        // Connected before the load starts, so the first commit is seen and the initial page is
        // replaced like any later one.
        g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), raw);
        g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
        g_signal_connect(app->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
        g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);

        // The window takes over the view's floating reference, so the view is destroyed with it.
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app->view));
        std::string url = std::string(k_origin) + "/" + config.url;
        webkit_web_view_load_uri(app->view, url.c_str());
        if (config.visible) {
            gtk_widget_show_all(window);
            if (config.focus)
                gtk_window_present(w);
        }
        break; // the description holds one window
    }
    // Drops this function's own reference; a view created above holds another and keeps the
    // manager alive.
    g_object_unref(content);
    if (!app->window)
        return fail(std::string("the description holds no window to create"));
    return app;
}

Logger& application_log(Application& app)
{
    return *app.log;
}

// Blocks until on_destroy quits the loop. The application must come from a successful
// build_application, as its host is used without a test.
int run_application(Application& app)
{
    gtk_main();
    // The window closed: the page went with it, and so does what it started
    // (the terminal's shell and its jobs), before the process ends.
    if (app.page)
        app.host->page_gone(*app.page);
    return 0;
}
