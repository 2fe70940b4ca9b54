// Starting the program's background threads, which never hold the process open.
#pragma once

#include <memory>
#include <thread>

namespace scripts {

// Runs `worker->run()` on a detached thread that shares ownership of the worker, so the worker
// outlives its thread even when its creator lets go of it. At exit the thread is abandoned: the
// process ends without waiting for it, so whatever `run` touches must outlive `main`.
template <class T> void start_background(std::shared_ptr<T> worker) {
    std::thread([worker = std::move(worker)] { worker->run(); }).detach();
}

} // namespace scripts
