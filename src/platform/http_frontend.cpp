/*
 * Serves the page over local HTTP in place of a native window. A call arrives by POST on an HTTP
 * worker thread, is posted to the single window thread that runs the host, and the worker blocks
 * on a future until the responder fills it. Callbacks and events travel the other way, through
 * queues that long-lived streaming responses drain. Asset requests are answered directly on the
 * worker, with the bridge script inserted into HTML. start() registers the routes and binds the
 * port, serve() then accepts requests until stop(), and the destructor joins the window thread
 * before the shared State goes.
 */
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>
#include <httplib.h>

#include "platform/app_protocol.hpp"
#include "platform/bridge_script.hpp"
#include "platform/http_frontend.hpp"
#include "platform/window_queries.hpp"

namespace {

// Messages waiting for one server-sent event stream.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> messages; // complete "event:/data:" blocks
    void push(std::string message)
    {
        {
            // The inner block releases the mutex before the notification, so a woken stream can
            // take it at once.
            std::lock_guard lock(mutex);
            messages.push_back(std::move(message));
        }
        ready.notify_all();
    }
};

// The page numbers its calls; the real window's bridge delivers them in the
// order they were made, while fetches may overtake one another on their way
// here. A call waits for its turn before it reaches the window thread, but
// never long: a call the page gave up on must not stall the ones after it.
struct CallOrder {
    std::mutex mutex;
    std::condition_variable turn_changed;
    // The lowest number not yet passed on; it never goes down. Calls are numbered from 1.
    std::uint64_t next = 1;

    template <class Post>
    void in_turn(std::uint64_t seq, Post post)
    {
        std::unique_lock lock(mutex);
        // With next at 3, call 5 waits while 3 and 4 are missing. If neither comes within two
        // seconds, 5 goes ahead and next becomes 6; a late 4 then passes without waiting, because
        // 4 <= 6.
        turn_changed.wait_for(lock, std::chrono::seconds(2), [&] { return seq <= next; });
        // Posting under the lock matters: if it were released first, the following call could be
        // posted between this one's turn and its post.
        post();
        // max keeps a late call from moving the counter back, which would make numbers already
        // passed wait again.
        next = std::max(next, seq + 1);
        lock.unlock();
        turn_changed.notify_all();
    }
};

// Frames one message for the event stream. The blank line ends the message, so the JSON must be on
// a single line.
std::string sse_data(std::string_view json)
{
    return fmt::format("data: {}\n\n", json);
}

// The bridge goes in before anything else of the document runs, but after the
// character set declaration, which must stay within the page's first 1024 bytes.
std::string with_bridge(std::string html, const std::string& script)
{
    std::string tag = "<script>" + script + "</script>";
    // Lowered byte by byte, so the copy has the same length and an offset found in it is valid in
    // html too.
    std::string lower = html;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Gives the offset just past the '>' that closes the tag opened at the given offset, or
    // nothing when there is no such tag or it is never closed.
    auto after_tag = [&](std::size_t open) -> std::optional<std::size_t> {
        auto close = open == std::string::npos ? std::string::npos : html.find('>', open);
        if (close == std::string::npos)
            return std::nullopt;
        return close + 1;
    };
    // Looks at each meta tag in turn, since others may precede the one naming the character set.
    // The search covers the whole tag, so both charset="utf-8" and content="text/html;
    // charset=utf-8" match.
    for (auto meta = lower.find("<meta"); meta != std::string::npos; meta = lower.find("<meta", meta + 1)) {
        auto end = after_tag(meta);
        if (end && lower.substr(meta, *end - meta).find("charset") != std::string::npos)
            return html.insert(*end, tag);
    }
    if (auto end = after_tag(lower.find("<head")))
        return html.insert(*end, tag);
    // With neither a charset declaration nor a head tag the script simply leads the document.
    return tag + html;
}

// Whether the request's Accept-Encoding admits brotli (a "br" without q=0).
bool accepts_brotli(const httplib::Request& req)
{
    std::string header = req.get_header_value("Accept-Encoding");
    std::size_t at = 0;
    // The last item has no comma, so comma becomes header.size() and the next start lies one past
    // it, which ends the loop. An empty header gives one empty item and the answer false.
    while (at <= header.size()) {
        std::size_t comma = std::min(header.find(',', at), header.size());
        std::string item = header.substr(at, comma - at);
        at = comma + 1;
        std::string token, rest;
        auto semi = item.find(';');
        token = item.substr(0, semi);
        rest = semi == std::string::npos ? "" : item.substr(semi + 1);
        std::erase_if(token, [](char c) { return c == ' ' || c == '\t'; });
        std::erase_if(rest, [](char c) { return c == ' ' || c == '\t'; });
        if (token != "br")
            continue;
        if (!rest.starts_with("q="))
            return true;
        // The first "br" with a weight decides: "gzip, br;q=0" leaves rest as "q=0" and gives
        // false, "br;q=0.5" gives true.
        return std::strtod(rest.c_str() + 2, nullptr) > 0;
    }
    return false;
}

// Sends bytes as they are: a body with a known length is never compressed
// again on the way out.
void send_bytes(httplib::Response& res, std::shared_ptr<const std::string> keep, std::string_view bytes,
    const std::string& type)
{
    // An empty body gets its type header but no content provider.
    if (bytes.empty()) {
        res.set_header("Content-Type", type);
        return;
    }
    // The provider runs after the handler has returned, so it captures the owner of the bytes
    // along with the view. When keep is null, the caller must know that the bytes outlive the
    // response.
    res.set_content_provider(bytes.size(), type,
        [keep = std::move(keep), bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(bytes.data() + offset, length);
        });
}

// The whole body, whatever its content type says.
std::string read_body(const httplib::ContentReader& reader)
{
    std::string body;
    // The reader delivers the body in pieces; returning true asks for the next one.
    reader([&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    });
    return body;
}

std::string json_string(std::string_view text)
{
    // Bytes that are not valid UTF-8 become replacement characters; the default error handler
    // would throw on them.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}


} // namespace

// State is held by pointer, so its address stays fixed while the route handlers, the window thread
// and the session pages refer to it.
struct HttpFrontend::State {
    const AppContext& context;
    Logger& log;
    std::string key = random_invoke_key();
    std::string bridge;
    int port = 0;
    httplib::Server server;
    std::atomic<bool> stopping{false};

    // The front end's window thread: every request is handled here, one at a time,
    // as the real window's main loop would.
    asio::io_context window_io;
    // Keeps run() from returning while no request is queued; without it the window thread would
    // end as soon as it found nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> window_guard{asio::make_work_guard(window_io)};
    std::thread window_thread;

    // Guards the sessions map, not the pages or queues its entries point to, which have their own
    // mutexes.
    std::mutex sessions_mutex;
    struct Session {
        std::shared_ptr<Page> page;
        std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
        std::shared_ptr<CallOrder> order = std::make_shared<CallOrder>();
    };
    std::map<std::string, Session> sessions;
    std::mutex taps_mutex;
    // Weak, so a queue lives only as long as its stream. broadcast() drops the entries whose
    // client has gone.
    std::vector<std::weak_ptr<EventQueue>> taps; // GET /events
    std::shared_ptr<Page> ipc_page;
    std::unique_ptr<Host> host;

    State(const AppContext& c, Logger& l) : context(c), log(l) {}

    // A copy: the entry itself goes when the page does, maybe while a call of
    // it is still on its way.
    Session session(const std::string& id)
    {
        std::lock_guard lock(sessions_mutex);
        auto it = sessions.find(id);
        if (it != sessions.end())
            return it->second;
        // The first request naming an id creates its session, whether a call or the event stream.
        // A callback made before the stream opens therefore waits in the queue. Lookup and
        // insertion share one lock, so simultaneous first requests get the same page.
        Session s;
        s.page = std::make_shared<Page>();
        std::weak_ptr<EventQueue> queue = s.queue;
        s.page->run_callback = [queue](std::uint64_t callback, std::string json) {
            // Callback 7 with the argument null is sent as data: {"callback":7,"payload":null}.
            // Once the queue is gone the callback is dropped.
            if (auto q = queue.lock())
                q->push(sse_data(fmt::format("{{\"callback\":{},\"payload\":{}}}", callback, json)));
        };
        s.page->on_emit = [this](std::string_view event, const std::string& payload) { broadcast(event, payload); };
        return sessions.emplace(id, std::move(s)).first->second;
    }

    void broadcast(std::string_view event, const std::string& payload)
    {
        std::string message = fmt::format("event: {}\ndata: {}\n\n", event, payload);
        std::lock_guard lock(taps_mutex);
        std::erase_if(taps, [](auto& w) { return w.expired(); });
        for (auto& w : taps)
            if (auto q = w.lock())
                q->push(message);
    }

    // A browser tab has no native window; the front end keeps the state of the
    // window the page believes it is in, so the title bar's round trips and the
    // getters work.
    bool maximized = false;
    // Neither flag has a lock, so window operations must stay on the window thread.
    bool minimized = false;
    WindowFacts window_facts() const
    {
        WindowConfig config = context.windows.empty() ? WindowConfig{} : context.windows.front();
        WindowFacts f;
        f.title = config.title;
        f.maximized = maximized;
        f.minimized = minimized;
        f.focused = !minimized;
        f.decorated = config.decorations;
        f.resizable = config.resizable;
        f.visible = config.visible;
        f.always_on_top = config.always_on_top;
        // The maximized size equals that of the one made-up monitor below.
        f.width = maximized ? 1280 : 1024;
        f.height = maximized ? 1024 : 768;
        f.monitors = {{.name = "", .x = 0, .y = 0, .width = 1280, .height = 1024, .scale = 1}};
        return f;
    }
    Result<std::string> window_operation(std::string_view command, const nlohmann::json& args, Page& page)
    {
        if (auto label = check_window_label(args); !label)
            return fail(label.error());
        auto resized = [&] {
            WindowFacts f = window_facts();
            emit_to_page(page, "veltrin://resize", fmt::format("{{\"width\":{},\"height\":{}}}", f.width, f.height));
        };
        if (command == "toggle_maximize" || command == "internal_toggle_maximize" || command == "maximize"
            || command == "unmaximize") {
            bool next = command == "maximize" ? true : command == "unmaximize" ? false : !maximized;
            // The resize event goes out on a real change only: "maximize" on a maximized window
            // just answers null, while a toggle always differs from the current state. The flag is
            // set first because resized() reads it for the new size.
            if (next != maximized) {
                maximized = next;
                resized();
            }
            return std::string("null");
        }
        if (command == "minimize") {
            minimized = true;
            return std::string("null");
        }
        // Accepted without effect, as there is no native window to close or drag.
        if (command == "close" || command == "start_dragging")
            return std::string("null");
        return answer_window_query(command, args, window_facts());
    }

    std::string own_origin() const { return fmt::format("http://127.0.0.1:{}", port); }

    bool foreign(const httplib::Request& req) const
    {
        // A request without an Origin header is not foreign by this test; callers that need the
        // header check for it themselves.
        if (!req.has_header("Origin"))
            return false;
        std::string origin = req.get_header_value("Origin");
        return origin != own_origin() && origin != fmt::format("http://localhost:{}", port);
    }

    // Hands one request to the window thread; the future gives its answer.
    // `dispatch` runs there and passes its responder on to the host.
    template <class Dispatch>
    std::future<Result<std::string>> post_call(Dispatch dispatch)
    {
        // The responder is a std::function and must be copyable, which a promise is not, hence the
        // shared pointer.
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto future = promise->get_future();
        asio::post(window_io, [dispatch = std::move(dispatch), promise, answered]() mutable {
            dispatch([promise, answered](Result<std::string> r) {
                // Only the first answer counts. Setting a promise twice throws, and the responder
                // may be called from any thread, so the flag is swapped atomically.
                if (!answered->exchange(true))
                    promise->set_value(std::move(r));
            });
        });
        return future;
    }

    // The page's events stream has closed: the page went away (a closed tab,
    // a reload, a navigation), and what it started ends with it.
    void end_session(const std::string& id)
    {
        std::shared_ptr<Page> page;
        {
            std::lock_guard lock(sessions_mutex);
            auto it = sessions.find(id);
            if (it == sessions.end())
                return;
            page = it->second.page;
            // A later request with the same id starts over with a new page and a new queue.
            sessions.erase(it);
        }
        // After the calls already handed on, so a shell they start ends too.
        asio::post(window_io, [this, page] { host->page_gone(*page); });
    }

    void stream(httplib::Response& res, std::shared_ptr<EventQueue> queue, std::function<void()> closed = nullptr)
    {
        res.set_header("Cache-Control", "no-store");
        httplib::ContentProviderResourceReleaser release;
        // The releaser runs when the response is finished with, whether it ended normally or the
        // connection broke.
        if (closed)
            release = [closed = std::move(closed)](bool) { closed(); };
        res.set_chunked_content_provider("text/event-stream", [this, queue](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(queue->mutex);
            // Nothing signals the queue on shutdown, so the one second limit is also the longest
            // an idle stream takes to notice stopping.
            queue->ready.wait_for(lock, std::chrono::seconds(1),
                [&] { return !queue->messages.empty() || stopping.load(); });
            if (stopping)
                return false;
            std::string out;
            while (!queue->messages.empty()) {
                out += queue->messages.front();
                queue->messages.pop_front();
            }
            // Written without the lock, so a slow client does not hold up threads that push.
            lock.unlock();
            // A line starting with a colon is a comment that event stream readers ignore. Writing
            // it on a quiet stream also brings a lost connection to light, and with it the end of
            // the session.
            if (out.empty())
                out = ": keep-alive\n\n";
            return sink.write(out.data(), out.size());
        }, std::move(release));
    }
};

Result<std::unique_ptr<HttpFrontend>> HttpFrontend::start(HttpFrontendOptions options, const AppContext& context,
    Logger& log, CommandHandler handler)
{
    std::unique_ptr<HttpFrontend> frontend(new HttpFrontend());
    frontend->state_ = std::make_unique<State>(context, log);
    State& s = *frontend->state_;
    s.bridge = bridge_script(BridgeTransport::Http, s.key);
    s.host = std::make_unique<Host>(context, log, std::move(handler),
        [&s](std::string_view command, const nlohmann::json& args, Page& page) {
            return s.window_operation(command, args, page);
        });
    s.ipc_page = std::make_shared<Page>();
    s.ipc_page->run_callback = [](std::uint64_t, std::string) {};
    // Started after the host and the ipc page exist, because posted calls use both.
    s.window_thread = std::thread([&s] { s.window_io.run(); });

    auto& server = s.server;
    // Each open stream and each call awaiting its answer occupies a worker, so this number limits
    // how many of them can be served together.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };

    server.Post("/__veltrin/invoke", [&s](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
        // Refusals on this route travel inside the bridge reply, not as an HTTP error status.
        auto parsed = parse_page_json(read_body(reader));
        if (!parsed) {
            res.set_content(bridge_reply(fail(fmt::format("malformed invoke request: {}", parsed.error()))),
                "application/json");
            return;
        }
        nlohmann::json& body = *parsed;
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
            res.set_content(bridge_reply(fail(std::string("malformed invoke request"))), "application/json");
            return;
        }
        std::string name = body["cmd"].get<std::string>();
        auto key = body.find("key");
        if (key == body.end() || !key->is_string() || key->get<std::string>() != s.key) {
            res.set_content(bridge_reply(fail(fmt::format("Command {} not allowed: missing or wrong invoke key", name))),
                "application/json");
            return;
        }
        RequestOrigin origin;
        // A missing Origin counts as remote here too, so only a request that names this server's
        // own origin keeps the default origin.
        if (s.foreign(req) || !req.has_header("Origin")) {
            origin.content = ContentKind::Remote;
            origin.url = req.get_header_value("Origin");
        }
        std::string session_id = body.contains("session") && body["session"].is_string()
            ? body["session"].get<std::string>() : std::string("default");
        auto session = s.session(session_id);
        auto page = session.page;
        auto order = session.order;
        // Only the args value is moved out; body stays a valid object and is still searched for
        // "seq" below.
        nlohmann::json args = body.contains("args") ? std::move(body["args"]) : nlohmann::json::object();
        auto dispatch = [&s, name = std::move(name), args = std::move(args), origin, page](Responder respond) mutable {
            s.host->handle(std::move(name), std::move(args), origin, page, std::move(respond));
        };
        // A call without an unsigned number, a negative one included, is posted at once and takes
        // no part in the ordering.
        auto seq = body.find("seq");
        if (seq == body.end() || !seq->is_number_unsigned()) {
            res.set_content(bridge_reply(s.post_call(std::move(dispatch)).get()), "application/json");
            return;
        }
        std::future<Result<std::string>> answer;
        // Only the posting waits its turn. The answer is awaited outside in_turn(), so a slow
        // command does not delay the calls numbered after it.
        order->in_turn(seq->get<std::uint64_t>(), [&] { answer = s.post_call(std::move(dispatch)); });
        res.set_content(bridge_reply(answer.get()), "application/json");
    });

    server.Get("/__veltrin/events", [&s](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("key") != s.key) {
            res.status = 403;
            return;
        }
        std::string session = req.get_param_value("session");
        s.stream(res, s.session(session).queue, [&s, session] { s.end_session(session); });
    });

    server.Get("/events", [&s](const httplib::Request&, httplib::Response& res) {
        auto queue = std::make_shared<EventQueue>();
        {
            std::lock_guard lock(s.taps_mutex);
            s.taps.push_back(queue);
        }
        // Keeps the stream (and so its queue) alive for as long as the client listens.
        s.stream(res, queue);
    });

    server.Post(R"(/ipc/(.+))", [&s](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        // The false leaves a '+' in the name as it is, not turned into a space.
        std::string name = httplib::detail::decode_url(req.matches[1].str(), false);
        RequestOrigin origin;
        if (s.foreign(req)) {
            origin.content = ContentKind::Remote;
            origin.url = req.get_header_value("Origin");
        }
        // The body is read here on the worker, but its JSON is parsed by handle_text() on the
        // window thread.
        auto answer = s.post_call([&s, name = std::move(name), body = read_body(reader), origin](Responder respond) {
            s.host->handle_text(name, body, origin, s.ipc_page, std::move(respond));
        }).get();
        // Unlike the invoke route, success and failure show in the HTTP status: the answer's JSON
        // text with 200, or the error as a JSON string with 400.
        if (answer) {
            res.status = 200;
            res.set_content(*answer, "application/json");
        } else {
            res.status = 400;
            res.set_content(json_string(answer.error()), "application/json");
        }
    });

    // Matches every path. Routes are tried in the order they were registered, so this one must
    // stay after the other GET routes.
    server.Get(R"(/.*)", [&s](const httplib::Request& req, httplib::Response& res) {
        auto answer = answer_asset_request(*s.context.assets, req.path, &s.log);
        if (!answer) {
            res.status = 404;
            res.set_content(answer.error(), "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // The same path can be answered compressed or plain, so a cache has to tell the two apart
        // by this request header.
        res.set_header("Vary", "Accept-Encoding");
        // HTML goes out uncompressed even to clients that accept brotli, because the script has to
        // be inserted into the plain text.
        if (answer->content_type == "text/html") {
            auto page = std::make_shared<const std::string>(with_bridge(std::move(answer->bytes), s.bridge));
            send_bytes(res, page, *page, "text/html");
        } else if (accepts_brotli(req)) {
            // The table holds the files compressed already: they go out as stored.
            res.set_header("Content-Encoding", "br");
            send_bytes(res, nullptr,
                std::string_view(reinterpret_cast<const char*>(answer->stored.data()), answer->stored.size()),
                answer->content_type);
        } else {
            auto bytes = std::make_shared<const std::string>(std::move(answer->bytes));
            send_bytes(res, bytes, *bytes, answer->content_type);
        }
    });

    s.ipc_page->on_emit = [&s](std::string_view event, const std::string& payload) { s.broadcast(event, payload); };
    if (options.port == 0) {
        s.port = server.bind_to_any_port("127.0.0.1");
    } else {
        // A failed bind to a fixed port becomes -1, so the check below covers both ways of
        // binding.
        s.port = server.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
    }
    if (s.port <= 0)
        return fail(fmt::format("cannot listen on 127.0.0.1:{}", options.port));
    return frontend;
}

HttpFrontend::~HttpFrontend()
{
    if (!state_)
        return;
    stop();
    // Dropping the guard and stopping the context makes run() return without working off the calls
    // still queued. The join must come before State is destroyed, since the thread's handlers use
    // it; serve() must have returned by then for the same reason.
    state_->window_guard.reset();
    state_->window_io.stop();
    if (state_->window_thread.joinable())
        state_->window_thread.join();
}

int HttpFrontend::port() const
{
    return state_->port;
}

void HttpFrontend::serve()
{
    // Blocks the calling thread until stop() is called; the port was already bound in start().
    state_->server.listen_after_bind();
}

void HttpFrontend::stop()
{
    // The flag is set first, so that open streams end themselves and give back the workers the
    // server waits for as it shuts down.
    state_->stopping = true;
    state_->server.stop();
}
