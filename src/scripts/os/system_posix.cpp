// Threads, signals and clock, POSIX flavour.
#include "scripts/os/system.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <pthread.h>

#include <algorithm>

namespace scripts::os {

bool start_detached_thread(std::size_t stack_bytes, ThreadEntry entry, void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN));
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, entry, argument);
    if (result == EINVAL) {
        // The stack cannot hold the runtime's thread-local data (sanitizer builds): default size.
        pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
        result = pthread_create(&thread, &attributes, entry, argument);
    }
    pthread_attr_destroy(&attributes);
    return result == 0;
}

void ignore_broken_pipe_on_this_thread() {
    // A SIGPIPE raised by this thread's send stays pending on it instead of ending the process;
    // the send itself fails with EPIPE.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
}

std::tm local_time(std::time_t time) {
    std::tm parts{};
    localtime_r(&time, &parts);
    return parts;
}

std::tm utc_time(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    return parts;
}

} // namespace scripts::os
