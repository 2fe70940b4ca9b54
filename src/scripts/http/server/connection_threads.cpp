// The cache of parked connection threads.
#include "scripts/http/server/connection_threads.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

namespace scripts {

ConnectionThreads& ConnectionThreads::instance() {
    static ConnectionThreads* const threads = new ConnectionThreads;
    return *threads;
}

bool ConnectionThreads::run(std::size_t stack_bytes, os::ThreadEntry entry, void* argument) {
    Parked* parked = nullptr;
    const int here = os::current_processor();
    {
        std::lock_guard lock(mutex_);
        ++busy_;
        if (!parked_.empty()) {
            // A recently parked thread, whose stack is the likeliest to be in the cache; among those,
            // one that parked on this processor. The system wakes a thread where it last ran unless
            // another processor idles: so when none idles, the connection waits here rather than
            // taking the processor of whoever is busy there, often its own client. With 256
            // clients on two processors, a fifth of the connections' time went on the client's
            // processor while this one idled a third of the time.
            const auto recent = parked_.rbegin();
            const auto looked_at = recent + std::min(parked_.rend() - recent, same_processor_look);
            const auto same =
                std::find_if(recent, looked_at, [&](const ParkedPlace& p) { return p.processor == here; });
            const auto chosen = same != looked_at ? same : recent;
            parked = chosen->thread;
            parked_.erase(std::next(chosen).base());
            parked->work = {entry, argument};
        }
    }
    if (parked != nullptr) {
        // Outside the lock, so that the woken thread never waits for it.
        parked->woken.wake();
        return true;
    }
    auto first = std::unique_ptr<Work>(new (std::nothrow) Work{entry, argument});
    // Abandoned at exit: a connection still being served is cut off, a parked thread just ends.
    if (first && os::start_detached_thread(stack_bytes, &thread_body, first.get())) {
        static_cast<void>(first.release()); // the thread owns it now
        return true;
    }
    std::lock_guard lock(mutex_);
    --busy_;
    return false;
}

std::size_t ConnectionThreads::parked_count() {
    std::lock_guard lock(mutex_);
    return parked_.size();
}

std::size_t ConnectionThreads::busy_count() {
    std::lock_guard lock(mutex_);
    return busy_;
}

void* ConnectionThreads::thread_body(void* first_work) {
    ConnectionThreads& threads = instance();
    // A small answer takes tens of microseconds; in full turns, a crowd's answers wait behind one
    // another and behind the clients' own work: with 32 clients on two processors the slowest
    // hundredth took about 15% longer.
    os::ask_for_short_turns_on_this_thread();
    Work work = *static_cast<Work*>(first_work);
    delete static_cast<Work*>(first_work);
    Parked self;
    while (true) {
        work.entry(work.argument);
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(idle_time);
        const int processor = os::current_processor();
        {
            std::lock_guard lock(threads.mutex_);
            --threads.busy_;
            if (threads.parked_.size() >= max_parked)
                return nullptr;
            if (threads.parked_.size() >= long_parked)
                idle = crowd_idle_time;
            self.work = {};
            threads.parked_.push_back({&self, processor});
        }
        // It sleeps at once rather than looking for work a while first: the loop would most often
        // hand the next connection back to it, on this processor, and a thread that serves many in
        // a row is then made to wait for the others' share, in whole milliseconds (with 32 clients,
        // the slowest hundredth of answers took 7% longer when it looked).
        if (!self.woken.wait_for(idle)) {
            std::unique_lock lock(threads.mutex_);
            const auto place = std::find_if(threads.parked_.begin(), threads.parked_.end(),
                                            [&](const ParkedPlace& p) { return p.thread == &self; });
            if (place != threads.parked_.end()) {
                threads.parked_.erase(place);
                return nullptr;
            }
            lock.unlock();
            // Handed work just as the wait ended: its wake is on its way, and must be used up here.
            while (!self.woken.wait_for(idle_time)) {
            }
        }
        work = self.work;
    }
}

} // namespace scripts
