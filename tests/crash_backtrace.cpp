// Linked into every test program on Linux (not into the sanitizer builds, whose runtimes report
// crashes themselves): when a test crashes, gdb attaches to the dying process and prints every
// thread's backtrace to stderr, so that a rare failure in CI can be read from its log alone.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

namespace {

// Everything the handler needs is made before any crash: in a signal handler only
// async-signal-safe calls may run, so no allocation, formatting or PATH search happens there.
struct CrashReport {
    std::string gdb;
    std::string pid;
    std::array<const char*, 12> argv{};
    std::array<char, 64 * 1024> alternate_stack{};
};

CrashReport* report = nullptr; // set once at start, never freed: a crash may come at any time

std::string find_gdb() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/gdb";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

void write_text(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, length);
}

extern "C" void on_crash(int signal_number) {
    write_text("\n*** the test crashed; every thread's backtrace follows ***\n");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        ::execv(report->gdb.c_str(), const_cast<char* const*>(report->argv.data()));
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // Let the signal end the process as it would have, with its own status and core.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

[[maybe_unused]] const bool is_installed = [] {
    std::string gdb = find_gdb();
    if (gdb.empty())
        return false; // no gdb here: a crash reports as it always did
    report = new CrashReport;
    report->gdb = std::move(gdb);
    report->pid = std::to_string(::getpid());
    report->argv = {report->gdb.c_str(),   "-q",   "-nx", "-batch", "-p", report->pid.c_str(), "-ex",
                    "thread apply all bt", nullptr};
    // Where the kernel restricts tracing to ancestors, let the handler's child attach.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // A stack overflow leaves no stack to run the handler on; this one is its own.
    stack_t stack{};
    stack.ss_sp = report->alternate_stack.data();
    stack.ss_size = report->alternate_stack.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = on_crash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        ::sigaction(signal_number, &action, nullptr);
    return true;
}();

} // namespace
