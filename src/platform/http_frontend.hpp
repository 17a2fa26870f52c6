#pragma once

#include <memory>
#include <string>

#include "platform/host.hpp"
#include "records/result.hpp"

// The test front end: the app protocol, the invoke bridge and events over HTTP
// on 127.0.0.1, through the same Host as the real window.
struct HttpFrontendOptions {
    int port = 0; // 0 picks a free port
};

class HttpFrontend {
public:
    // `make_host` builds the Host once the front end's own executor and pages exist.
    static Result<std::unique_ptr<HttpFrontend>> start(HttpFrontendOptions options, const AppContext& context,
        Logger& log, CommandHandler handler);
    ~HttpFrontend();
    HttpFrontend(const HttpFrontend&) = delete;
    HttpFrontend& operator=(const HttpFrontend&) = delete;

    int port() const;
    // Serves until stop() is called.
    void serve();
    void stop();

    struct State;

private:
    HttpFrontend() = default;
    std::unique_ptr<State> state_;
};
