#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/result.hpp"
#include "runner/compile.hpp"

// Where the networked commands reach out to. The product uses the compiled-in
// values of `product_endpoints()`; the test front end points them at local servers.
struct Endpoints {
    std::string judge_origin;                 // "https://www.luogu.com.cn"
    std::vector<std::string> toolchain_mirrors; // tried in order, each once
    std::string toolchain_digest;             // SHA-256 of the archive, 64 hex digits
};
Endpoints product_endpoints();

class RunSlots;
class PageKeyMark;

// What a command body gets from outside; the command layer passes the real
// ones, a test passes its own.
struct CommandEnv {
    std::filesystem::path home;     // the user's home folder; the data directory lies under it
    std::filesystem::path exe_dir;  // folder of the running executable
    std::filesystem::path temp_dir; // this user's temporary directory
    Endpoints endpoints;
    // Sends an event with a JSON payload to the calling window.
    std::function<void(std::string_view event, std::string payload_json)> emit;
    // The processors shared by every judged program of the program's runs;
    // none: programs start without waiting for one.
    std::shared_ptr<RunSlots> run_slots = {};
    // What every compile of the program's commands may hold.
    CompileBounds compile = {};
    // What the calling page was shown of the AI key; none: the call comes
    // from no page, and its settings mean what they say.
    std::shared_ptr<PageKeyMark> page_keys = {};
    // The latest moment a change may wait for a lock or the keyring; set
    // while the program ends.
    std::optional<std::chrono::steady_clock::time_point> wait_until = {};
};

// The launcher program that starts the judged programs and the compilers.
inline std::filesystem::path launcher_program(const CommandEnv& env)
{
    return env.exe_dir / "veltrin_launcher";
}

// One call as the framework hands it over.
struct CommandCall {
    std::string name;
    nlohmann::json args; // always an object
};

// How the dispatcher runs a row; none of them on the calling thread (the
// window's), which must go on drawing and answering.
enum class Runs {
    Task,    // at once, beside everything else in flight
    InOrder, // one at a time, in the order the calls came, after every InOrder call of its queue before it
};

// A body reads its arguments and answers compact JSON text, or one error text
// that the layer sends as a JSON string.
using CommandBody = std::function<Result<std::string>(const CommandCall&, const CommandEnv&)>;

struct CommandRow {
    std::string_view name;
    Runs runs;
    CommandBody body;
    // InOrder rows with one queue take turns; rows of different queues (the
    // changes of different files) never wait for each other.
    std::string_view queue = {};
};

// Every routed command. A name missing here is answered "Command {} not found".
std::span<const CommandRow> command_table();
