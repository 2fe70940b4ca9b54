// The client's progress as both systems' writers judge it.
#include "scripts/os/connection_writer.h"

namespace scripts::os {

bool ConnectionWriter::is_taking_enough(Clock::time_point now, std::uint64_t taken,
                                        bool is_waiting_on_client) {
    if (taken > taken_at_last_progress_) {
        taken_at_last_progress_ = taken;
        last_progress_ = now;
    }
    if (!is_waiting_on_client) { // it has taken all we gave it: whatever is slow, it is not the client
        span_start_ = now;
        taken_at_span_start_ = taken;
        return true;
    }
    if (now - last_progress_ >= limits_.stall_timeout)
        return false;
    if (now - span_start_ >= limits_.stall_timeout) {
        if (taken - taken_at_span_start_ < limits_.min_bytes_per_stall_timeout)
            return false;
        span_start_ = now;
        taken_at_span_start_ = taken;
    }
    return true;
}

} // namespace scripts::os
