#include "lib/page_commands.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "store/data_file.hpp"
#include "store/store.hpp"

namespace {

// Each page's mark of the key it was shown, for as long as the page lives: a
// reload or a second browser tab is a page of its own, which loads again.
class PageMarks {
public:
    std::shared_ptr<PageKeyMark> of(const std::shared_ptr<Page>& page)
    {
        if (!page)
            return nullptr;
        std::lock_guard lock(mutex_);
        std::erase_if(marks_, [](const auto& entry) { return entry.first.expired(); });
        auto& mark = marks_[page];
        if (!mark)
            mark = std::make_shared<PageKeyMark>();
        return mark;
    }

private:
    std::mutex mutex_;
    std::map<std::weak_ptr<Page>, std::shared_ptr<PageKeyMark>, std::owner_less<std::weak_ptr<Page>>> marks_;
};

constexpr std::string_view k_store_log_target = "veltrin_lib::store";
// All that is queued at the close has this long, from the close, to end;
// none of it waits for a lock or the keyring past the lock's own wait.
constexpr auto k_changes_end_within = std::chrono::seconds(5);

} // namespace

CommandHandler page_command_handler(std::span<const CommandRow> table, CommandEnv base, TaskRuntime& runtime)
{
    return [table, base = std::move(base), &runtime, marks = std::make_shared<PageMarks>()](PageCall call) {
        CommandEnv env = base;
        std::weak_ptr<Page> page = call.page;
        env.emit = [page](std::string_view event, std::string payload) {
            if (auto p = page.lock())
                emit_to_page(*p, event, payload);
        };
        env.page_keys = marks->of(call.page);
        return invoke_handler(table, CommandCall{.name = std::move(call.name), .args = std::move(call.args)},
            std::move(env), std::move(call.respond), runtime);
    };
}

void finish_changes(TaskRuntime& runtime, Logger& log)
{
    for (const auto& change : runtime.end_in_order(k_change_lock_wait, k_changes_end_within))
        log.log(LogLevel::Error, k_store_log_target,
            fmt::format("{} was not saved, as the window had closed: {}", change.command, change.reason));
}
