#include <algorithm>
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

namespace {

// Messages waiting for one server-sent event stream.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> messages; // complete "event:/data:" blocks
    void push(std::string message)
    {
        {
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
    std::uint64_t next = 1;

    template <class Post>
    void in_turn(std::uint64_t seq, Post post)
    {
        std::unique_lock lock(mutex);
        turn_changed.wait_for(lock, std::chrono::seconds(2), [&] { return seq <= next; });
        post();
        next = std::max(next, seq + 1);
        lock.unlock();
        turn_changed.notify_all();
    }
};

std::string sse_data(std::string_view json)
{
    return fmt::format("data: {}\n\n", json);
}

// Insert the bridge before anything else of the document runs.
std::string with_bridge(std::string html, const std::string& script)
{
    std::string tag = "<script>" + script + "</script>";
    std::string lower = html;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto head = lower.find("<head");
    if (head != std::string::npos) {
        auto close = html.find('>', head);
        if (close != std::string::npos)
            return html.insert(close + 1, tag);
    }
    return tag + html;
}

std::string json_string(std::string_view text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}


} // namespace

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
    asio::executor_work_guard<asio::io_context::executor_type> window_guard{asio::make_work_guard(window_io)};
    std::thread window_thread;

    std::mutex sessions_mutex;
    struct Session {
        std::shared_ptr<Page> page;
        std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
        std::shared_ptr<CallOrder> order = std::make_shared<CallOrder>();
    };
    std::map<std::string, Session> sessions;
    std::mutex taps_mutex;
    std::vector<std::weak_ptr<EventQueue>> taps; // GET /events
    std::shared_ptr<Page> ipc_page;
    std::unique_ptr<Host> host;

    State(const AppContext& c, Logger& l) : context(c), log(l) {}

    Session& session(const std::string& id)
    {
        std::lock_guard lock(sessions_mutex);
        auto it = sessions.find(id);
        if (it != sessions.end())
            return it->second;
        Session s;
        s.page = std::make_shared<Page>();
        std::weak_ptr<EventQueue> queue = s.queue;
        s.page->run_callback = [queue](std::uint64_t callback, std::string json) {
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
    // window the page believes it is in, so the title bar's round trips work.
    bool maximized = false;
    bool minimized = false;
    Result<std::string> window_operation(std::string_view command, Page& page)
    {
        auto resized = [&] { emit_to_page(page, "veltrin://resize", maximized ? "{\"width\":1280,\"height\":1024}" : "{\"width\":1024,\"height\":768}"); };
        if (command == "is_maximized")
            return std::string(maximized ? "true" : "false");
        if (command == "is_minimized")
            return std::string(minimized ? "true" : "false");
        if (command == "title")
            return std::string("\"Veltrin IDE\"");
        if (command == "toggle_maximize" || command == "internal_toggle_maximize" || command == "maximize"
            || command == "unmaximize") {
            bool next = command == "maximize" ? true : command == "unmaximize" ? false : !maximized;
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
        if (command == "close" || command == "start_dragging")
            return std::string("null");
        return fail(fmt::format("Command plugin:window|{} not found", command));
    }

    std::string own_origin() const { return fmt::format("http://127.0.0.1:{}", port); }

    bool foreign(const httplib::Request& req) const
    {
        if (!req.has_header("Origin"))
            return false;
        std::string origin = req.get_header_value("Origin");
        return origin != own_origin() && origin != fmt::format("http://localhost:{}", port);
    }

    // Hands one request to the window thread; the future gives its answer.
    std::future<Result<std::string>> post_call(std::string name, std::string args_json, RequestOrigin origin,
        std::shared_ptr<Page> page)
    {
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto future = promise->get_future();
        asio::post(window_io, [this, name = std::move(name), args_json = std::move(args_json), origin, page, promise,
                                  answered]() mutable {
            host->handle_text(std::move(name), args_json, origin, page, [promise, answered](Result<std::string> r) {
                if (!answered->exchange(true))
                    promise->set_value(std::move(r));
            });
        });
        return future;
    }

    // Runs one request on the window thread and waits for its answer.
    Result<std::string> call(std::string name, std::string args_json, RequestOrigin origin, std::shared_ptr<Page> page)
    {
        return post_call(std::move(name), std::move(args_json), origin, std::move(page)).get();
    }

    void stream(httplib::Response& res, std::shared_ptr<EventQueue> queue)
    {
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider("text/event-stream", [this, queue](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(queue->mutex);
            queue->ready.wait_for(lock, std::chrono::seconds(1),
                [&] { return !queue->messages.empty() || stopping.load(); });
            if (stopping)
                return false;
            std::string out;
            while (!queue->messages.empty()) {
                out += queue->messages.front();
                queue->messages.pop_front();
            }
            lock.unlock();
            if (out.empty())
                out = ": keep-alive\n\n";
            return sink.write(out.data(), out.size());
        });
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
        [&s](std::string_view command, const nlohmann::json&, Page& page) { return s.window_operation(command, page); });
    s.ipc_page = std::make_shared<Page>();
    s.ipc_page->run_callback = [](std::uint64_t, std::string) {};
    s.window_thread = std::thread([&s] { s.window_io.run(); });

    auto& server = s.server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };

    server.Post("/__veltrin/invoke", [&s](const httplib::Request& req, httplib::Response& res) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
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
        if (s.foreign(req) || !req.has_header("Origin")) {
            origin.content = ContentKind::Remote;
            origin.url = req.get_header_value("Origin");
        }
        std::string session_id = body.contains("session") && body["session"].is_string()
            ? body["session"].get<std::string>() : std::string("default");
        auto& session = s.session(session_id);
        auto page = session.page;
        auto order = session.order;
        std::string args = body.contains("args") ? body["args"].dump() : "{}";
        auto seq = body.find("seq");
        if (seq == body.end() || !seq->is_number_unsigned()) {
            res.set_content(bridge_reply(s.call(std::move(name), std::move(args), origin, page)), "application/json");
            return;
        }
        std::future<Result<std::string>> answer;
        order->in_turn(seq->get<std::uint64_t>(),
            [&] { answer = s.post_call(std::move(name), std::move(args), origin, page); });
        res.set_content(bridge_reply(answer.get()), "application/json");
    });

    server.Get("/__veltrin/events", [&s](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("key") != s.key) {
            res.status = 403;
            return;
        }
        s.stream(res, s.session(req.get_param_value("session")).queue);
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

    server.Post(R"(/ipc/(.+))", [&s](const httplib::Request& req, httplib::Response& res) {
        std::string name = httplib::detail::decode_url(req.matches[1].str(), false);
        RequestOrigin origin;
        if (s.foreign(req)) {
            origin.content = ContentKind::Remote;
            origin.url = req.get_header_value("Origin");
        }
        auto answer = s.call(std::move(name), req.body, origin, s.ipc_page);
        if (answer) {
            res.status = 200;
            res.set_content(*answer, "application/json");
        } else {
            res.status = 400;
            res.set_content(json_string(answer.error()), "application/json");
        }
    });

    server.Get(R"(/.*)", [&s](const httplib::Request& req, httplib::Response& res) {
        auto answer = answer_asset_request(*s.context.assets, req.path, &s.log);
        if (!answer) {
            res.status = 404;
            res.set_content(answer.error(), "text/plain");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        if (answer->content_type == "text/html")
            res.set_content(with_bridge(std::move(answer->bytes), s.bridge), "text/html");
        else
            res.set_content(std::move(answer->bytes), answer->content_type.c_str());
    });

    s.ipc_page->on_emit = [&s](std::string_view event, const std::string& payload) { s.broadcast(event, payload); };
    if (options.port == 0) {
        s.port = server.bind_to_any_port("127.0.0.1");
    } else {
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
    state_->server.listen_after_bind();
}

void HttpFrontend::stop()
{
    state_->stopping = true;
    state_->server.stop();
}
