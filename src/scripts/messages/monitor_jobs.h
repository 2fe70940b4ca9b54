// The jobs that the window puts on the interface monitor's queue, their makers and their reader.
// The operations' names are spelled here and nowhere else.
#pragma once

#include <optional>
#include <string_view>

#include "scripts/job_queue.h"

namespace scripts {

namespace detail::job_names {
inline constexpr std::string_view send_update = "send_update";
inline constexpr std::string_view check_changes = "check_changes";
} // namespace detail::job_names

enum class JobKind { send_update, check_changes };

// Announce the stored adapter list.
inline Job send_update_job() {
    return {std::string(detail::job_names::send_update)};
}

// Read the adapters again; announce them when they changed.
inline Job check_changes_job() {
    return {std::string(detail::job_names::check_changes)};
}

// The operation a job names by its first item; items after it are not looked at. Absent for an
// empty job and for one that names no operation.
inline std::optional<JobKind> read_job(const Job& job) {
    if (job.empty())
        return std::nullopt;
    if (job.front() == detail::job_names::send_update)
        return JobKind::send_update;
    if (job.front() == detail::job_names::check_changes)
        return JobKind::check_changes;
    return std::nullopt;
}

} // namespace scripts
