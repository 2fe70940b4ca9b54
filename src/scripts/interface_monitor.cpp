// InterfaceMonitor: the job loop, the building of records, the change check and the announcement.
#include "scripts/interface_monitor.h"

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

namespace scripts {

namespace {

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Called from a catch block; writes one line to stderr and never throws, so that reporting a
// failure cannot end the thread either.
void report_current_exception(std::string_view what) noexcept {
    try {
        std::cerr << "Interface monitor: " << what << " failed: " << describe_current_exception() << '\n';
    } catch (...) {
    }
}

} // namespace

InterfaceMonitor::InterfaceMonitor(std::shared_ptr<JobQueue> queue, std::unique_ptr<AdapterSource> source)
    : my_queue(std::move(queue)), interface_list(std::make_shared<const InterfaceList>()),
      source_(std::move(source)) {}

void InterfaceMonitor::run() {
    try {
        source_->prepare_thread();
    } catch (...) {
        report_current_exception("preparing the thread");
    }
    // The first read is stored without announcing: the window asks with a send_update job when it
    // wants the list, and that job waits in the queue until this read is done.
    try {
        interface_list = std::make_shared<const InterfaceList>(get_current_interfaces());
        last_read_failure_.reset();
    } catch (...) {
        note_read_failure();
    }
    // Nothing ends this loop: the thread lives as long as the process.
    for (;;) {
        Job job = my_queue->take();
        try {
            run_job(job);
        } catch (...) {
            // A failed read is handled inside the job; what escapes is a receiver's failure (after
            // every receiver ran) or a lack of memory. The job is over either way.
            report_current_exception("announcing the adapters");
        }
        my_queue->task_done();
    }
}

void InterfaceMonitor::run_job(const Job& job) {
    // An empty job, or one that names no operation, is skipped.
    const auto kind = read_job(job);
    if (!kind)
        return;
    switch (*kind) {
    case JobKind::send_update:
        send_update(job);
        break;
    case JobKind::check_changes:
        check_changes(job);
        break;
    }
}

InterfaceList InterfaceMonitor::get_current_interfaces() {
    InterfaceList list;
    for (auto& adapter : source_->read()) {
        list.push_back(InterfaceConfig{
            .index = adapter.index,
            .description = std::move(adapter.description),
            .ip_addresses = std::move(adapter.ip_address),
            .subnet_addresses = std::move(adapter.ip_subnet),
            .gateway_addresses = std::move(adapter.default_ip_gateway),
            .dhcp_enabled = adapter.dhcp_enabled,
        });
    }
    for (auto& record : list)
        record.populate_broadcast_addresses();
    return list;
}

void InterfaceMonitor::check_changes(const Job&) {
    InterfaceList current;
    try {
        current = get_current_interfaces();
        last_read_failure_.reset();
    } catch (...) {
        // The stored list stays; the next check reads again.
        note_read_failure();
        return;
    }
    // Same length and the same index at every position: the records' own equality.
    if (current == *interface_list)
        return;
    interface_list = std::make_shared<const InterfaceList>(std::move(current));
    send_update();
}

void InterfaceMonitor::send_update(const Job&) {
    hub::send(InterfaceUpdate{interface_list}, this);
}

void InterfaceMonitor::note_read_failure() noexcept {
    try {
        const std::string reason = describe_current_exception();
        // A read that keeps failing the same way would otherwise write the same line every second.
        if (last_read_failure_ == reason)
            return;
        last_read_failure_ = reason;
        std::cerr << "Interface monitor: reading the adapters failed: " << reason << '\n';
    } catch (...) {
    }
}

} // namespace scripts
