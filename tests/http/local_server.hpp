#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>

// A cpp-httplib server on 127.0.0.1 at a free port, serving from its own
// thread until it goes out of scope. Routes are added before start().
struct LocalServer {
    httplib::Server server;
    int port = 0;
    std::thread thread;

    void start()
    {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
    std::string url(std::string_view path) const { return origin() + std::string(path); }

    LocalServer() = default;
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer()
    {
        server.stop();
        if (thread.joinable())
            thread.join();
    }
};

// A port on 127.0.0.1 where nobody listens: bound once, then released.
inline int closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A socket listening on 127.0.0.1 at a free port, whose accept loop runs on
// its own thread; stop() shuts the socket down, which ends a waiting accept,
// and waits for the loop. Stopped at the latest when it goes out of scope.
class LoopbackListener {
public:
    LoopbackListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener()
    {
        stop();
        ::close(fd_);
    }
    template <class Loop>
    void serve(Loop loop)
    {
        thread_ = std::thread([this, loop] { loop(fd_); });
    }
    // Waits for the loop to end by itself.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    void stop()
    {
        ::shutdown(fd_, SHUT_RDWR);
        join();
    }
    int port() const { return port_; }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Takes every connection on 127.0.0.1, sends `first` on it (with nothing, a
// server that never answers) and then holds it open until it goes out of
// scope: without a further byte, a peer that stalls; given a `trickle`, one
// more byte each time it passes, a peer that never quite stalls.
struct HoldingServer {
    std::string first;
    std::mutex mutex;
    std::vector<int> connections;
    LoopbackListener listener;
    std::chrono::milliseconds trickle;
    std::atomic<bool> stopping = false;
    std::thread trickler;

    explicit HoldingServer(std::string sent_first = {}, std::chrono::milliseconds every = {})
        : first(std::move(sent_first)), trickle(every)
    {
        listener.serve([this](int fd) { hold(fd); });
        if (trickle.count() > 0)
            trickler = std::thread([this] {
                while (!stopping) {
                    std::this_thread::sleep_for(trickle);
                    std::lock_guard lock(mutex);
                    for (int connection : connections)
                        ::send(connection, "t", 1, MSG_NOSIGNAL);
                }
            });
    }
    HoldingServer(const HoldingServer&) = delete;
    HoldingServer& operator=(const HoldingServer&) = delete;
    ~HoldingServer()
    {
        stopping = true;
        if (trickler.joinable())
            trickler.join();
        listener.stop();
        for (int connection : connections)
            ::close(connection);
    }
    std::string url(std::string_view path) const { return listener.url(path); }
    std::size_t taken()
    {
        std::lock_guard lock(mutex);
        return connections.size();
    }

private:
    void hold(int fd)
    {
        for (;;) {
            int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            if (!first.empty())
                ::send(connection, first.data(), first.size(), MSG_NOSIGNAL);
            std::lock_guard lock(mutex);
            connections.push_back(connection);
        }
    }
};

// Accepts one connection on 127.0.0.1, keeps the request's bytes exactly as
// they came (head and Content-Length body), answers `reply` and closes.
// For checks that a parsing server would blur (blanks at the end of a value).
struct RawCaptureServer {
    std::string reply;
    std::string captured;
    LoopbackListener listener;
    int port = listener.port();

    explicit RawCaptureServer(std::string canned_reply) : reply(std::move(canned_reply))
    {
        listener.serve([this](int fd) { serve(fd); });
    }
    RawCaptureServer(const RawCaptureServer&) = delete;
    RawCaptureServer& operator=(const RawCaptureServer&) = delete;
    std::string url(std::string_view path) const { return listener.url(path); }
    // The request as received; call after the client's call has returned.
    const std::string& request()
    {
        listener.join();
        return captured;
    }

private:
    void serve(int fd)
    {
        int connection = ::accept(fd, nullptr, nullptr);
        if (connection < 0)
            return;
        char buffer[65536];
        std::size_t wanted = std::string::npos;
        while (captured.size() < wanted) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            captured.append(buffer, static_cast<std::size_t>(got));
            std::size_t head_end = captured.find("\r\n\r\n");
            if (head_end != std::string::npos && wanted == std::string::npos) {
                std::size_t body_length = 0;
                std::string lower = captured.substr(0, head_end);
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
                    body_length = std::stoul(lower.substr(at + 17));
                wanted = head_end + 4 + body_length;
            }
        }
        ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }
};
