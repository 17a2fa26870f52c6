#pragma once

#include <chrono>
#include <string>
#include <thread>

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

// Accepts one connection on 127.0.0.1, keeps the request's bytes exactly as
// they came (head and Content-Length body), answers `reply` and closes.
// For checks that a parsing server would blur (blanks at the end of a value).
struct RawCaptureServer {
    int listener = -1;
    int port = 0;
    std::string reply;
    std::string captured;
    std::thread thread;

    explicit RawCaptureServer(std::string canned_reply) : reply(std::move(canned_reply))
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }
    RawCaptureServer(const RawCaptureServer&) = delete;
    RawCaptureServer& operator=(const RawCaptureServer&) = delete;
    ~RawCaptureServer()
    {
        ::shutdown(listener, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        ::close(listener);
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
    // The request as received; call after the client's call has returned.
    const std::string& request()
    {
        if (thread.joinable())
            thread.join();
        return captured;
    }

private:
    void serve()
    {
        int connection = ::accept(listener, nullptr, nullptr);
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
