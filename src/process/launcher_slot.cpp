/*
 * Hands out the launcher kept in the caller's slot, replacing one that no longer runs.
 */
#include "process/launcher_client.hpp"

Result<Launcher*> ready_launcher(std::optional<Launcher>& slot, const std::filesystem::path& program)
{
    if (slot && slot->running())
        return &*slot;
    // Emptied before the start, so a failed start leaves no launcher in the slot.
    slot.reset();
    auto started = Launcher::start(program);
    if (!started)
        return fail(std::move(started.error()));
    return &slot.emplace(std::move(*started));
}

Launcher* launcher_if_any(std::optional<Launcher>& slot, const std::filesystem::path& program)
{
    auto ready = ready_launcher(slot, program);
    return ready ? *ready : nullptr;
}
