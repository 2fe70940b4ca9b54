// Tests of the main window: real windows on the virtual display, driven through their widgets and
// the real signal hub, with the real serving side behind them on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "https_test_server.h"
#include "porvane.h"
#include "porvane_build_settings.h"
#include "window/browser.h"
#include "window/unicode_digits.h"

#include <wx/testing.h>

// Expectation failures of the dialog hook become test failures.
class GtestModalHook : public wxTestingModalHook {
  public:
    using wxTestingModalHook::wxTestingModalHook;

  protected:
    // Calls ADD_FAILURE rather than a fatal assertion, so a dialog that was not expected, or an
    // expected one that never showed, is recorded and the rest of the test still runs; the
    // wxString is converted to UTF-8 for gtest's stream.
    void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_str(); }
};
#undef wxTEST_DIALOG_HOOK_CLASS
// Must stay ahead of every wxTEST_DIALOG use below, because the macro picks up whichever hook
// class is defined when it expands.
#define wxTEST_DIALOG_HOOK_CLASS GtestModalHook

// The few GTK calls through which the About test reads the dialog that the toolkit shows. Declared
// here because the test needs nothing else of GTK's development files; all are stable C API.
extern "C" {
// Mirrors GLib's doubly linked list node; the order of the three pointers must match it, because
// gtk_window_list_toplevels hands back nodes of that layout.
struct PorvaneGList {
    void* data;
    PorvaneGList* next;
    PorvaneGList* prev;
};
// The caller frees the returned nodes with g_list_free; the windows they point to are not owned by
// the list and are left alone.
PorvaneGList* gtk_window_list_toplevels();
void g_list_free(PorvaneGList* list);
// Paired with g_type_check_instance_is_a, which returns nonzero when an instance is of this type
// or derives from it.
unsigned long gtk_about_dialog_get_type();
int g_type_check_instance_is_a(void* instance, unsigned long type);
int gtk_widget_get_visible(void* widget);
const char* gtk_about_dialog_get_program_name(void* about);
const char* gtk_about_dialog_get_version(void* about);
const char* gtk_about_dialog_get_comments(void* about);
const char* gtk_about_dialog_get_license(void* about);
const char* const* gtk_about_dialog_get_authors(void* about);
void* gtk_window_get_transient_for(void* window);
void gtk_dialog_response(void* dialog, int response);
}

// The window's widgets and fields, in reach of the tests without deriving from the window.
struct PorvaneTestAccess {
    // Reference members stay bound to the window's own fields and widget pointers are copied now,
    // so an access object is good only while the window lives; in() builds a fresh one for each
    // use.
    explicit PorvaneTestAccess(Porvane& window)
        : check_for_updates(window.check_for_updates), interface_queue(window.interface_queue),
          ip_address_list(window.ip_address_list), local_path(window.local_path),
          browse_txt(window.browse_txt), clear_log_btn(window.clear_log_btn),
          dir_picker_txt(window.dir_picker_txt), logs_txt(window.logs_txt), m_menubar1(window.m_menubar1),
          m_menuItem1(window.m_menuItem1), m_menuItem2(window.m_menuItem2), m_menuItem3(window.m_menuItem3),
          port_txt(window.port_txt), start_btn(window.start_btn), url_choice_cmb(window.url_choice_cmb) {}

    // A reference, so reads through it see the window's current value rather than a copy taken at
    // construction.
    bool& check_for_updates;
    std::shared_ptr<scripts::JobQueue>& interface_queue;
    std::vector<std::string>& ip_address_list;
    wxString& local_path;
    wxStaticText* browse_txt;
    wxButton* clear_log_btn;
    wxDirPickerCtrl* dir_picker_txt;
    wxTextCtrl* logs_txt;
    wxMenuBar* m_menubar1;
    wxMenuItem* m_menuItem1;
    wxMenuItem* m_menuItem2;
    wxMenuItem* m_menuItem3;
    wxTextCtrl* port_txt;
    wxButton* start_btn;
    wxChoice* url_choice_cmb;
};

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// ---------------------------------------------------------------------------------------------
// Helpers

// Runs the event loop until `done` holds or the time is up; returns whether it holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    // Uses the steady clock, so wall-clock changes during a test neither shorten nor stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Handles pending events of every category without returning to the main loop; an event
        // loop must already be active, since GetActive is dereferenced unchecked.
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        // Keeps the loop from spinning at full speed while background threads work, at the cost of
        // up to about 2 ms of latency per round.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Runs the event loop for a while, for checks that something does not happen.
void pump_for(std::chrono::milliseconds duration) {
    // The condition never holds, so this always runs until the deadline; the false result is
    // ignored.
    pump_until([] { return false; }, duration);
}

std::string text_of(const wxString& text) {
    return std::string(text.utf8_str());
}

// A trailing newline makes no empty last line, while inner blank lines are kept: "a\n\nb\n" gives
// {"a", "", "b"}, and empty text gives no lines.
std::vector<std::string> lines_of(const wxString& text) {
    std::vector<std::string> lines;
    std::string all = text_of(text);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        lines.push_back(all.substr(start, end - start));
        // Steps past the newline; when no newline remained, end equals size, start becomes size +
        // 1 and the loop ends.
        start = end + 1;
    }
    return lines;
}

// A loopback port on which nothing listens now.
int free_port() {
    // Binding to port 0 lets the kernel choose an unused loopback port, which getsockname then
    // reports.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A listening loopback socket that holds a port for the length of a test.
class PortBlocker {
  public:
    // Unlike free_port, the socket stays bound and listening until destruction, so a start on this
    // port by the window fails.
    PortBlocker() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // The port is held for the scope of the blocker and freed when the test ends.
    ~PortBlocker() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// One HTTP/1.0 GET over loopback; the whole answer, or empty when the connection failed.
std::string http_get(int port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A 5 second receive timeout ends the read loop if the server keeps the connection open,
    // instead of hanging the test.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A refused connection leaves the answer empty; tests use that empty result to mean nothing is
    // serving the port.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        // HTTP/1.0 without keep-alive makes the server close after its reply, so recv returns 0;
        // an error or the timeout returns -1 and also ends the loop.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Adapters that the window's interface monitor reads instead of the system's.
struct FakeAdapters {
    // Shared by the test thread and the monitor's reads, which run on the monitor's own thread.
    std::mutex mutex; // guards everything below
    // Signalled by release() to wake reads waiting in FakeAdapterSource::read.
    std::condition_variable changed;
    std::vector<scripts::AdapterDescription> adapters;
    int reads = 0;
    // Example: with 2, the first read returns at once and the second and every later read wait.
    int blocking_read = 0; // this read and all later ones wait until released; 0: none waits
    // Never reset, so after one release every later read returns at once.
    bool is_released = false;

    // Sets the flag under the lock before notifying, so a read that checks the predicate cannot
    // miss the wake-up.
    void release() {
        {
            std::lock_guard lock(mutex);
            is_released = true;
        }
        // Wakes every blocked read, not only one.
        changed.notify_all();
    }
};

class FakeAdapterSource : public scripts::AdapterSource {
  public:
    explicit FakeAdapterSource(std::shared_ptr<FakeAdapters> state) : state_(std::move(state)) {}
    // The counter rises before any blocking, so reads includes the read that is currently waiting.
    std::vector<scripts::AdapterDescription> read() override {
        std::unique_lock lock(state_->mutex);
        ++state_->reads;
        if (state_->blocking_read > 0 && state_->reads >= state_->blocking_read)
            state_->changed.wait(lock, [this] { return state_->is_released; });
        // Returns the list by value while still holding the lock, so the test can change adapters
        // without racing the copy.
        return state_->adapters;
    }

  private:
    std::shared_ptr<FakeAdapters> state_;
};

scripts::AdapterDescription adapter(std::uint32_t index, std::vector<std::string> addresses) {
    scripts::AdapterDescription description;
    description.index = index;
    description.description = "adapter " + std::to_string(index);
    for (const auto& address : addresses)
        description.ip_subnet.push_back(address.find(':') == std::string::npos ? "255.255.255.0" : "64");
    // Moved only after the loop, which still reads the addresses.
    description.ip_address = std::move(addresses);
    return description;
}

// Builds an already-processed record for announce(), skipping the adapter source entirely.
scripts::InterfaceConfig record(std::int64_t index, std::vector<std::string> addresses) {
    scripts::InterfaceConfig config;
    config.index = index;
    config.ip_addresses = std::move(addresses);
    return config;
}

// Announces an adapter list the way the monitor does, from a thread of its own.
void announce(scripts::InterfaceList list) {
    // One immutable list shared by every receiver of the update.
    auto shared = std::make_shared<const scripts::InterfaceList>(std::move(list));
    // A static object whose address is the same on every call and stays valid for the whole run,
    // passed as the sender argument of hub::send.
    static const int fake_monitor = 0;
    // Sends from a separate thread as the monitor does; joining before returning keeps the
    // by-reference capture of `shared` valid, and callers pump the loop afterwards so the window
    // handles it.
    std::thread([&] { hub::send(scripts::InterfaceUpdate{shared}, &fake_monitor); }).join();
}

void send_status(scripts::StatusMap data) {
    // Joined at once, so moving from the captured parameter inside the thread is done before the
    // function returns.
    std::thread([&] { hub::send(scripts::ServerStatus{std::move(data)}); }).join();
}

// What a message box showed, and the answer the test gives it.
struct SeenMessageBox {
    // Tests wait on this count to know the box has been handled.
    int count = 0;
    std::string caption;
    std::string message;
    long style = 0;
    wxWindow* parent = nullptr;
    std::string log_at_show; // the window's log when the box appeared
};

// The dialog hook calls OnInvoked instead of showing the box, and the value it returns becomes the
// box's result.
class AnswerMessageBox : public wxExpectModalBase<wxMessageDialog, AnswerMessageBox> {
  public:
    AnswerMessageBox(int answer, SeenMessageBox* seen, std::function<std::string()> log = {})
        : answer_(answer), seen_(seen), log_(std::move(log)) {}

  protected:
    // Const, yet it records through the stored pointer; the SeenMessageBox must outlive the
    // wxTEST_DIALOG block that uses this expectation.
    int OnInvoked(wxMessageDialog* dialog) const override {
        ++seen_->count;
        seen_->caption = text_of(dialog->GetTitle());
        seen_->message = text_of(dialog->GetMessage());
        seen_->style = dialog->GetMessageDialogStyle();
        seen_->parent = dialog->GetParent();
        // When a log reader was given, the log is snapshotted at the moment the box appears,
        // letting a test check what was logged before it.
        if (log_)
            seen_->log_at_show = log_();
        return answer_;
    }

  private:
    int answer_;
    SeenMessageBox* seen_;
    std::function<std::string()> log_;
};

struct OpenedUrl {
    std::string url;
    porvane::BrowserTarget target;
};

// A fresh access object each call keeps widget pointers current; the window must still be alive.
PorvaneTestAccess in(Porvane* window) {
    return PorvaneTestAccess(*window);
}

// Fires the events that the widgets raise when a person uses them.
void press(wxButton* button) {
    // Processed synchronously on the button and passed up to the frame's handlers, so the
    // handler's effects are in place when press returns.
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void press_enter(wxTextCtrl* text) {
    wxCommandEvent event(wxEVT_TEXT_ENTER, text->GetId());
    event.SetEventObject(text);
    // Carries the box's current text, as an Enter typed by a person does.
    event.SetString(text->GetValue());
    text->ProcessWindowEvent(event);
}

void choose_menu(wxFrame* frame, wxMenuItem* item) {
    // Menu events are processed by the frame and matched to handlers by the item's id.
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

void choose_entry(wxChoice* choice, int index) {
    // Setting the selection first means a handler that reads GetSelection sees the same index as
    // the event's int.
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    event.SetString(choice->GetString(static_cast<unsigned>(index)));
    choice->ProcessWindowEvent(event);
}

void pick_folder(wxDirPickerCtrl* picker, const std::filesystem::path& folder) {
    // The changed event is raised by hand here with the path just set, so handlers run as for a
    // user's choice.
    picker->SetPath(wxString::FromUTF8(folder.string()));
    wxFileDirPickerEvent event(wxEVT_DIRPICKER_CHANGED, picker, picker->GetId(), picker->GetPath());
    picker->ProcessWindowEvent(event);
}

bool is_alive(wxWindow* window) {
    // wxTopLevelWindows lists only living top-level windows, so this asks about a possibly
    // destroyed frame without touching it.
    return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), window) != wxTopLevelWindows.end();
}

// Tests that want the update check on build their own options instead.
PorvaneOptions no_update_check() {
    PorvaneOptions options;
    options.check_for_updates = false;
    return options;
}

// A shown window whose monitor reads `adapters` and that makes no update request unless told to.
Porvane* open_window(const std::shared_ptr<FakeAdapters>& adapters,
                     PorvaneOptions options = no_update_check()) {
    // Every source the window creates shares the one FakeAdapters, so the test can change and
    // count reads from outside.
    options.adapter_source = [adapters] { return std::make_unique<FakeAdapterSource>(adapters); };
    // No parent makes it a top-level frame; wx destroys it after Close, so tests never delete it.
    auto* window = new Porvane(nullptr, std::move(options));
    window->Show();
    return window;
}

void close_window(wxWindow* window) {
    // Skips windows already gone, such as one a test closed itself.
    if (is_alive(window)) {
        // Forced, so the close cannot be vetoed; the frame is destroyed later from the event loop,
        // hence the pump that follows.
        window->Close(true);
        pump_until([&] { return !is_alive(window); });
    }
}

// ---------------------------------------------------------------------------------------------
// Fixture: a shown window whose monitor reads made-up adapters and that makes no update request.
// Start commands are recorded from the hub; browser opens are recorded instead of made.

class WindowTest : public testing::Test {
  protected:
    // The current directory is saved because serving moves the process into the test folder.
    void SetUp() override {
        original_cwd_ = std::filesystem::current_path();
        // The process id and test name keep folders of parallel test processes and of different
        // tests apart.
        folder_ = std::filesystem::temp_directory_path() /
                  ("porvane-window-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "hello.txt") << "hello from the served folder\n";

        // Records every ServerControl the window sends, in order; the subscription is kept as a
        // member so it lasts for the whole test.
        control_subscription_ = hub::subscribe<scripts::ServerControl>(
            [this](const scripts::ServerControl& control) { commands_.push_back(control.data); });
        // Browser opens are recorded with their target instead of launching anything.
        porvane::set_browser_recorder([this](const std::string& url, porvane::BrowserTarget target) {
            opened_.push_back({url, target});
        });

        adapters_ = std::make_shared<FakeAdapters>();
        adapters_->adapters = {adapter(7, {"10.99.0.1"})};
        // Runs before the window exists, so a derived fixture can make reads block before the
        // monitor's first read.
        customise(*adapters_);
        window_ = open_window(adapters_);
        // The monitor's first announcement answers the window's first job.
        ASSERT_TRUE(pump_until([&] {
            // The comparison is made after each pump round; the window's list changes only while
            // events are handled.
            return in(window_).ip_address_list == std::vector<std::string>{"10.99.0.1"};
        })) << "the first Interface Update did not reach ip_address_list";
    }

    // Order matters: the window closes first, then blocked reads are released so a monitor thread
    // stuck in one can return, then the recorder and working directory are restored before the
    // folder is removed.
    void TearDown() override {
        close_window(window_);
        // Without this, a read blocked by RefreshTimerTest would wait forever.
        adapters_->release();
        porvane::set_browser_recorder({});
        // Serving moved the process into the test folder; leave it before the folder goes.
        std::filesystem::current_path(original_cwd_);
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    // Lets a test change the made-up adapters before the window exists.
    virtual void customise(FakeAdapters&) {}

    // An empty list makes the drop-down fall back to a single localhost URL, which keeps the
    // expected choices predictable.
    void use_no_adapters() {
        announce({});
        ASSERT_TRUE(pump_until([&] { return in(window_).ip_address_list.empty(); }));
    }

    // The drop-down's entries as UTF-8, in order.
    std::vector<std::string> choices() const {
        std::vector<std::string> entries;
        for (const auto& entry : in(window_).url_choice_cmb->GetStrings())
            entries.push_back(text_of(entry));
        return entries;
    }

    std::vector<std::string> log_lines() const { return lines_of(in(window_).logs_txt->GetValue()); }

    // All five conditions together make up the idle state; tests wait on it after a stop.
    bool is_idle() const {
        return in(window_).start_btn->GetLabel() == "Start" && in(window_).port_txt->IsEnabled() &&
               in(window_).dir_picker_txt->IsEnabled() && !in(window_).url_choice_cmb->IsShown() &&
               !in(window_).browse_txt->IsShown();
    }

    // Starts serving the test folder on `port_text` and waits until the drop-down is shown.
    void start_serving(const wxString& port_text = "0") {
        // Picks the folder and sets the port through the same events a person would raise before
        // pressing Start.
        pick_folder(in(window_).dir_picker_txt, folder_);
        // The default "0" lets the system choose a free port, so tests do not clash over port
        // numbers.
        in(window_).port_txt->SetValue(port_text);
        press(in(window_).start_btn);
        ASSERT_TRUE(pump_until([&] { return in(window_).url_choice_cmb->IsShown(); }))
            << "serving did not begin";
    }

    // The bound port, read from the first URL of the drop-down.
    int served_port() const {
        std::string url = text_of(in(window_).url_choice_cmb->GetString(0));
        return std::stoi(url.substr(url.rfind(':') + 1));
    }

    void stop_serving() {
        press(in(window_).start_btn);
        ASSERT_TRUE(pump_until([&] { return is_idle(); })) << "serving did not stop";
    }

    std::filesystem::path original_cwd_;
    std::filesystem::path folder_;
    std::shared_ptr<FakeAdapters> adapters_;
    Porvane* window_ = nullptr;
    std::vector<scripts::CommandMap> commands_;
    std::vector<OpenedUrl> opened_;
    hub::Subscription control_subscription_;
};

// at() throws when the key is missing and std::get throws when the value has another type; either
// way the test fails.
std::int64_t port_of(const scripts::CommandMap& command) {
    return std::get<std::int64_t>(command.at("port"));
}

std::string text_value(const scripts::CommandMap& command, const std::string& key) {
    return std::get<std::string>(command.at(key));
}

// ---------------------------------------------------------------------------------------------
// Layout and initial state

TEST_F(WindowTest, StartsIdleWithTitleIconPortAndFolder) {
    EXPECT_EQ(text_of(window_->GetTitle()), "Porvane " + std::string(porvane::version));
    EXPECT_EQ(text_of(in(window_).port_txt->GetValue()), "8000");
    EXPECT_TRUE(in(window_).start_btn->IsEnabled());
    EXPECT_TRUE(is_idle());
    EXPECT_EQ(in(window_).local_path, wxGetCwd());
    EXPECT_EQ(in(window_).dir_picker_txt->GetPath(), wxGetCwd());
    EXPECT_TRUE(in(window_).logs_txt->IsEmpty());
    EXPECT_FALSE(in(window_).logs_txt->IsEditable());
    EXPECT_EQ(text_of(in(window_).port_txt->GetToolTipText()),
              "Enter a port between 1-65535, or 0 for automatic port selection.");
    EXPECT_EQ(text_of(in(window_).url_choice_cmb->GetToolTipText()), "Select an IP to test");
    // Every size of the icon file, found next to this test program.
    EXPECT_GE(window_->GetIcons().GetIconCount(), 4u);

    wxMenuBar* bar = in(window_).m_menubar1;
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(text_of(bar->GetMenuLabelText(0)), "File");
    EXPECT_EQ(text_of(bar->GetMenuLabelText(1)), "Help");
    EXPECT_EQ(text_of(in(window_).m_menuItem1->GetItemLabelText()), "Exit");
    ASSERT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 2u);
    EXPECT_EQ(bar->GetMenu(1)->FindItemByPosition(0), in(window_).m_menuItem2);
    EXPECT_EQ(text_of(in(window_).m_menuItem2->GetItemLabelText()), "Beer");
    EXPECT_EQ(text_of(in(window_).m_menuItem3->GetItemLabelText()), "About");
    // Nothing was sent while the window was built.
    EXPECT_TRUE(commands_.empty());
}

// The window is expected to refuse shrinking below 500 by 300, and growing it by 300 by 300 is
// expected to go entirely to the log's height and the picker's width while the port box keeps its
// width.
TEST_F(WindowTest, KeepsItsMinimumSizeAndGivesSpareRoomToLogAndPicker) {
    window_->SetSize(100, 100);
    pump_for(50ms);
    EXPECT_GE(window_->GetSize().GetWidth(), 500);
    EXPECT_GE(window_->GetSize().GetHeight(), 300);

    window_->SetSize(600, 400);
    pump_for(50ms);
    const wxSize log_before = in(window_).logs_txt->GetSize();
    const int picker_before = in(window_).dir_picker_txt->GetSize().GetWidth();
    const int port_before = in(window_).port_txt->GetSize().GetWidth();
    window_->SetSize(900, 700);
    pump_for(50ms);
    EXPECT_EQ(in(window_).logs_txt->GetSize().GetHeight() - log_before.GetHeight(), 300);
    EXPECT_EQ(in(window_).dir_picker_txt->GetSize().GetWidth() - picker_before, 300);
    EXPECT_EQ(in(window_).port_txt->GetSize().GetWidth(), port_before);

    // "Start" and "Clear Log" stay at the right end of their rows.
    const int panel_right = window_->GetClientSize().GetWidth();
    // GetRight is inclusive, x + width - 1, so a button flush against a 5 pixel border ends at
    // client width - 5 - 1; with a client width of 884 that is 878.
    EXPECT_EQ(in(window_).start_btn->GetRect().GetRight(), panel_right - 5 - 1);
    EXPECT_EQ(in(window_).clear_log_btn->GetRect().GetRight(), panel_right - 10 - 1);
}

// The bare layout class, built on its own: the overridden port handler counts calls and skips on
// so default processing still happens, and no call is expected while the frame is built and shown.
TEST(LayoutFrame, RunsNoHandlerWhileBuiltAndClosesWithoutOverrides) {
    struct CountingFrame : PorvaneFrame {
        using PorvaneFrame::PorvaneFrame;
        int handled = 0;
        void on_port_update(wxCommandEvent& event) override {
            ++handled;
            event.Skip();
        }
    };
    auto* frame = new CountingFrame(nullptr);
    frame->Show();
    pump_for(50ms);
    EXPECT_EQ(frame->handled, 0);
    EXPECT_EQ(text_of(frame->GetTitle()), "");
    EXPECT_GE(frame->GetSize().GetWidth(), 500);
    EXPECT_GE(frame->GetSize().GetHeight(), 300);
    frame->Close();
    EXPECT_TRUE(pump_until([&] { return !is_alive(frame); })) << "the layout alone did not close";
}

// ---------------------------------------------------------------------------------------------
// Port validation

TEST_F(WindowTest, ValidatesThePortAsTyped) {
    struct Case {
        const char* text; // UTF-8
        bool is_valid;
    };
    // Valid cases are expected to enable Start and leave the port box without a red background;
    // invalid ones to disable Start and turn it red.
    const Case cases[] = {
        {"8000", true},
        {"0", true},
        {"00080", true},
        {"65535", true},
        {"\xEF\xBC\x98\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x90", true}, // 8000 in full-width digits
        {"\xD9\xA8\xD9\xA0", true},                                 // 80 in Arabic-Indic digits
        {"\xF0\x9D\x9F\x96\xF0\x9D\x9F\x8E", true},                 // 80 in mathematical digits
        {"", false},
        {"65536", false},
        {"-1", false},
        {"+80", false},
        {" 80", false},
        {"80 ", false},
        {"80a", false},
        {"8\xC2\xB9", false},    // a superscript one
        {"\xE2\x85\xA7", false}, // the Roman numeral eight, a number but no decimal digit
        {"\xC2\xBD", false},     // one half
        {"999999999999999999999999999999", false},
        {"0000000000000000000000000000065535", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // SetValue raises a text event, unlike ChangeValue, so validation runs before the checks
        // below.
        in(window_).port_txt->SetValue(wxString::FromUTF8(c.text));
        EXPECT_EQ(in(window_).start_btn->IsEnabled(), c.is_valid);
        if (c.is_valid)
            EXPECT_NE(in(window_).port_txt->GetBackgroundColour(), wxColour(255, 0, 0));
        else
            EXPECT_EQ(in(window_).port_txt->GetBackgroundColour(), wxColour(255, 0, 0));
    }
}

// Enter with an invalid port is expected to neither start serving nor send any command.
TEST_F(WindowTest, EnterWithAnInvalidPortChangesNothing) {
    in(window_).port_txt->SetValue("80a");
    press_enter(in(window_).port_txt);
    pump_for(50ms);
    EXPECT_TRUE(is_idle());
    EXPECT_TRUE(commands_.empty());
}

// ---------------------------------------------------------------------------------------------
// Serving: start, log, drop-down, stop

TEST_F(WindowTest, ServesTheChosenFolderAndReturnsToIdleAfterStop) {
    use_no_adapters();
    // A free port written with a leading zero in full-width digits: the command carries its value.
    const int port = free_port();
    // The text starts with a full-width zero, and each ASCII digit is shifted by its distance from
    // '0': port 43125 becomes a full-width zero followed by five full-width digits.
    std::u32string wide = U"\uFF10";
    for (char c : std::to_string(port))
        wide += static_cast<char32_t>(U'\uFF10' + (c - '0'));
    // With this leftover line in the log, the exact log check below fails unless starting empties
    // the log.
    in(window_).logs_txt->AppendText("left over from before\n");
    // Each char32_t is copied into one wchar_t, which holds a whole code point where wchar_t is 32
    // bits wide, as on Linux.
    start_serving(wxString(std::wstring(wide.begin(), wide.end())));

    // Exactly one start command with the numeric port and the picked folder.
    ASSERT_EQ(commands_.size(), 1u);
    EXPECT_EQ(text_value(commands_[0], "server"), "start");
    EXPECT_EQ(port_of(commands_[0]), port);
    EXPECT_EQ(text_value(commands_[0], "directory"), folder_.string());
    EXPECT_EQ(in(window_).start_btn->GetLabel(), "Stop");
    EXPECT_FALSE(in(window_).port_txt->IsEnabled());
    EXPECT_FALSE(in(window_).dir_picker_txt->IsEnabled());
    // The start emptied the log, so the announcement of the start comes first.
    EXPECT_THAT(log_lines(), ElementsAre("Server started on port " + std::to_string(port) + " ...."));
    EXPECT_THAT(choices(), ElementsAre("http://localhost:" + std::to_string(port)));
    EXPECT_EQ(in(window_).url_choice_cmb->GetSelection(), 0);
    EXPECT_TRUE(in(window_).browse_txt->IsShown());
    // Shown at the left end of the bottom row, next to its label.
    EXPECT_GT(in(window_).url_choice_cmb->GetSize().GetWidth(), 0);
    EXPECT_GT(in(window_).url_choice_cmb->GetPosition().x, in(window_).browse_txt->GetPosition().x);
    EXPECT_LT(in(window_).url_choice_cmb->GetRect().GetRight(), in(window_).clear_log_btn->GetPosition().x);
    EXPECT_TRUE(opened_.empty()) << "selecting the first entry from the program opens nothing";

    // A request is served from the chosen folder and logged.
    EXPECT_THAT(http_get(port, "/hello.txt"), HasSubstr("hello from the served folder"));
    // The request's log line arrives through the hub, so the test waits for it rather than reading
    // at once.
    ASSERT_TRUE(pump_until([&] { return log_lines().size() >= 2; }));
    EXPECT_THAT(log_lines()[1],
                testing::MatchesRegex(R"(127\.0\.0\.1 - - \[.*\] "GET /hello\.txt HTTP/1\.0" 200 -)"));

    // Stop: nothing changes until the "stopped" status has been handled.
    press(in(window_).start_btn);
    // Right after the press the window still shows the serving state; it changes only when the
    // stopped status comes back.
    EXPECT_EQ(in(window_).start_btn->GetLabel(), "Stop");
    EXPECT_FALSE(in(window_).port_txt->IsEnabled());
    ASSERT_EQ(commands_.size(), 2u);
    EXPECT_EQ(commands_[1], (scripts::CommandMap{{"server", std::string("stop")}}));
    ASSERT_TRUE(pump_until([&] { return is_idle(); }));
    const auto lines = log_lines();
    // At least the start line, the request line, the stopping line and the stopped line.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 2], "Server stopping....");
    EXPECT_EQ(lines.back(), "Server stopped, no new requests will be served.");
    EXPECT_TRUE(http_get(port, "/hello.txt").empty()) << "still serving after the stop";
}

TEST_F(WindowTest, EnterInThePortBoxActsAsStart) {
    use_no_adapters();
    pick_folder(in(window_).dir_picker_txt, folder_);
    in(window_).port_txt->SetValue("0");
    press_enter(in(window_).port_txt);
    EXPECT_EQ(in(window_).start_btn->GetLabel(), "Stop");
    ASSERT_EQ(commands_.size(), 1u);
    EXPECT_EQ(port_of(commands_[0]), 0);
    ASSERT_TRUE(pump_until([&] { return in(window_).url_choice_cmb->IsShown(); }));
    // The system's port, never 0.
    EXPECT_GT(served_port(), 0);
    // A second Enter while serving acts as Stop.
    press_enter(in(window_).port_txt);
    ASSERT_TRUE(pump_until([&] { return is_idle(); }));
    EXPECT_EQ(text_value(commands_.at(1), "server"), "stop");
}

TEST_F(WindowTest, StartButtonAnswersARealMouseClick) {
    use_no_adapters();
    pick_folder(in(window_).dir_picker_txt, folder_);
    in(window_).port_txt->SetValue("0");
    // Away from the centre of the shared display, where windows of other tests open.
    const wxSize screen = wxGetDisplaySize();
    window_->Move(screen.GetWidth() - window_->GetSize().GetWidth() - 10,
                  screen.GetHeight() - window_->GetSize().GetHeight() - 10);
    window_->Raise();
    // Gives the window manager time to place and raise the window before its screen rectangle is
    // read.
    pump_for(200ms);
    wxUIActionSimulator simulator;
    const wxRect button = in(window_).start_btn->GetScreenRect();
    // Aims at the button's centre in screen coordinates, then waits so the move is handled before
    // the click.
    simulator.MouseMove(button.GetLeft() + button.GetWidth() / 2, button.GetTop() + button.GetHeight() / 2);
    pump_for(100ms);
    simulator.MouseClick();
    ASSERT_TRUE(pump_until([&] { return in(window_).url_choice_cmb->IsShown(); }, 5s));
    stop_serving();
}

TEST_F(WindowTest, ChoosingAUrlOpensItInANewTab) {
    use_no_adapters();
    start_serving();
    // Unlike the program's own selection of the first entry at start, a user's choice is expected
    // to open the URL.
    choose_entry(in(window_).url_choice_cmb, 0);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].url, "http://localhost:" + std::to_string(served_port()));
    EXPECT_EQ(opened_[0].target, porvane::BrowserTarget::new_tab);
    stop_serving();
}

TEST_F(WindowTest, ClearLogEmptiesTheLogAtAnyTime) {
    use_no_adapters();
    start_serving();
    press(in(window_).clear_log_btn);
    EXPECT_TRUE(in(window_).logs_txt->IsEmpty());
    stop_serving();
    press(in(window_).clear_log_btn);
    EXPECT_TRUE(in(window_).logs_txt->IsEmpty());
    // A line from a connection that finished after the stop is still shown; the window stays idle.
    send_status({{"log", "a late line from a connection"}});
    EXPECT_TRUE(
        pump_until([&] { return in(window_).logs_txt->GetValue() == "a late line from a connection\n"; }));
    EXPECT_TRUE(is_idle());
    // A line that is not UTF-8 still shows, rather than vanishing.
    send_status({{"log", "caf\xE9"}});
    EXPECT_TRUE(pump_until([&] { return log_lines().back() == "caf\xC3\xA9"; }));
}

TEST_F(WindowTest, ShowsPortUnavailableAndReturnsToIdleWhenTheStartFails) {
    // The blocker keeps the port bound and listening, so the window's start on it fails.
    PortBlocker blocker;
    pick_folder(in(window_).dir_picker_txt, folder_);
    in(window_).port_txt->SetValue(std::to_string(blocker.port()));
    SeenMessageBox seen;
    // The block runs with the hook installed and the expectation answers the box with OK;
    // wxTEST_DIALOG also fails the test if the box never appeared.
    wxTEST_DIALOG(
        {
            press(in(window_).start_btn);
            ASSERT_TRUE(pump_until([&] { return seen.count == 1 && is_idle(); }));
        },
        AnswerMessageBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Port unavailable");
    // The window's text uses "\r" as its separator; the failure's own text follows the two final
    // separators.
    const std::string prefix = "Sorry that port is in use, or you don't have permission to use it.\r"
                               "You can try port 0 for auto port selection.\r\r";
    ASSERT_EQ(seen.message.substr(0, prefix.size()), prefix);
    EXPECT_FALSE(seen.message.substr(prefix.size()).empty()) << "the failure's own text is missing";
    // Only the button bits of the style are compared, so a box with an OK button alone passes.
    EXPECT_EQ(seen.style & (wxOK | wxCANCEL | wxYES_NO), wxOK);
    EXPECT_EQ(seen.parent, window_);
    // After the dialog, the stop command.
    ASSERT_EQ(commands_.size(), 2u);
    EXPECT_EQ(text_value(commands_[1], "server"), "stop");
}

TEST_F(WindowTest, AppendsTheLogLineOfAStatusBeforeItsErrorDialog) {
    in(window_).logs_txt->Clear();
    SeenMessageBox seen;
    wxTEST_DIALOG(
        {
            send_status(
                {{"log", "first the line"}, {"error", "port unavailable"}, {"message", "the reason"}});
            ASSERT_TRUE(pump_until([&] { return seen.count == 1; }));
        },
        AnswerMessageBox(wxID_OK, &seen, [&] { return text_of(in(window_).logs_txt->GetValue()); }));
    EXPECT_EQ(seen.log_at_show, "first the line\n");
    EXPECT_THAT(seen.message, testing::EndsWith("\r\rthe reason"));
}

// Under a flood of log lines every line arrives, in order, and the log keeps them all.
TEST_F(WindowTest, KeepsEveryLineOfAFloodInOrder) {
    in(window_).logs_txt->Clear();
    // Four threads of 5000 lines each, 20000 lines in all.
    constexpr int senders = 4;
    constexpr int lines_each = 5000;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([s] {
            for (int i = 0; i < lines_each; ++i)
                hub::send(scripts::ServerStatus{{{"log", std::to_string(s) + ":" + std::to_string(i)}}});
        });
    ASSERT_TRUE(
        pump_until([&] { return in(window_).logs_txt->GetNumberOfLines() >= senders * lines_each; }, 60s));
    // The senders are joined only after the log already holds the count, then the loop is pumped
    // once more so no late event changes the exact count checked below.
    for (auto& thread : threads)
        thread.join();
    pump_for(50ms);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(senders * lines_each));
    // next[s] is the index expected next from sender s; senders may interleave, but each one's
    // lines must come in order with no gaps.
    std::vector<int> next(senders, 0);
    for (const auto& line : lines) {
        const int s = std::stoi(line.substr(0, line.find(':')));
        ASSERT_EQ(std::stoi(line.substr(line.find(':') + 1)), next[s]) << "out of order: " << line;
        ++next[s];
    }
}

// ---------------------------------------------------------------------------------------------
// Address list

TEST_F(WindowTest, ListsOneUrlPerAdapterFromItsFirstIPv4Address) {
    // Of five records, only 1, 4 and 5 yield an address, and for record 4 the IPv4 address is
    // taken even though an IPv6 one comes first.
    announce({record(1, {"192.168.1.10", "192.168.1.11"}), record(2, {}), // no address: skipped
              record(3, {"fe80::1"}),                                     // IPv6 only: skipped
              record(4, {"fe80::2", "10.0.0.5"}),                         // its first IPv4 address
              record(5, {"172.16.5.4"})});
    ASSERT_TRUE(pump_until([&] { return in(window_).ip_address_list.size() == 3; }));
    EXPECT_THAT(in(window_).ip_address_list, ElementsAre("192.168.1.10", "10.0.0.5", "172.16.5.4"));

    start_serving();
    const std::string port = std::to_string(served_port());
    EXPECT_THAT(choices(), ElementsAre("http://192.168.1.10:" + port, "http://10.0.0.5:" + port,
                                       "http://172.16.5.4:" + port));
    EXPECT_EQ(in(window_).url_choice_cmb->GetSelection(), 0);

    // A change of adapters while serving shows only at the next start.
    announce({record(9, {"10.1.2.3"})});
    ASSERT_TRUE(
        pump_until([&] { return in(window_).ip_address_list == std::vector<std::string>{"10.1.2.3"}; }));
    EXPECT_EQ(choices().size(), 3u);
    stop_serving();
    start_serving();
    EXPECT_THAT(choices(), ElementsAre("http://10.1.2.3:" + std::to_string(served_port())));
    stop_serving();

    // An empty list gives the localhost URL again.
    use_no_adapters();
    start_serving();
    EXPECT_THAT(choices(), ElementsAre("http://localhost:" + std::to_string(served_port())));
    stop_serving();
}

// The monitor asks for changes once a second; a slow read makes the jobs wait in order.
class RefreshTimerTest : public WindowTest {
    // The first read answers the window's first job; the second, made by the first
    // "check_changes", blocks.
    void customise(FakeAdapters& adapters) override {
        adapters.blocking_read = 2; // the first "check_changes" never finishes during the test
    }
};

TEST_F(RefreshTimerTest, PutsOneCheckChangesJobPerSecond) {
    const auto start = std::chrono::steady_clock::now();
    // Two waiting jobs means three ticks have passed, the first of them still stuck in the blocked
    // read.
    ASSERT_TRUE(pump_until([&] { return in(window_).interface_queue->size() >= 2; }, 10s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Three ticks: the first job is in the blocked read, two wait in the queue.
    EXPECT_GE(elapsed, 1500ms);
    EXPECT_LE(elapsed, 6s);
    for (const auto& job : in(window_).interface_queue->snapshot())
        EXPECT_EQ(job, scripts::Job{"check_changes"});
    {
        std::lock_guard lock(adapters_->mutex);
        // Exactly two reads: the jobs behind the blocked one have not reached the adapter source.
        EXPECT_EQ(adapters_->reads, 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Update prompt

TEST_F(WindowTest, OffersTheDownloadPageWhenAnUpdateIsAnnounced) {
    EXPECT_FALSE(in(window_).check_for_updates);
    const std::string url = "https://updates.example/updates/porvane";
    // Each answer is tried in turn; only OK is expected to open the download page.
    for (int answer : {wxID_OK, wxID_CANCEL}) {
        SCOPED_TRACE(answer);
        opened_.clear();
        SeenMessageBox seen;
        wxTEST_DIALOG(
            {
                // From a thread, as the update check sends it; the subscription exists with the switch off.
                std::thread([&] { hub::send(scripts::SoftwareUpdate{"update", url}); }).join();
                ASSERT_TRUE(pump_until([&] { return seen.count == 1; }));
            },
            AnswerMessageBox(answer, &seen));
        EXPECT_EQ(seen.caption, "Update available");
        EXPECT_EQ(seen.message, "An update is available. \rWould you like to go to the download page?");
        EXPECT_EQ(seen.style & (wxOK | wxCANCEL | wxYES_NO), wxOK | wxCANCEL);
        EXPECT_EQ(seen.parent, window_);
        if (answer == wxID_OK) {
            ASSERT_EQ(opened_.size(), 1u);
            EXPECT_EQ(opened_[0].url, url);
            EXPECT_EQ(opened_[0].target, porvane::BrowserTarget::current_window);
        } else {
            EXPECT_TRUE(opened_.empty());
        }
    }
}

// The window starts the update check itself, with its name and version, when the switch is on.
TEST(UpdateCheck, RunsOnceAtConstructionOnlyWhenSwitchedOn) {
    // A test CA and server certificate; passing the CA bundle to the window lets its update check
    // accept the test server's certificate.
    porvane_test::TestCertificates certificates;
    std::vector<OpenedUrl> opened;
    porvane::set_browser_recorder([&](const std::string& url, porvane::BrowserTarget target) {
        opened.push_back({url, target});
    });
    auto adapters = std::make_shared<FakeAdapters>();
    for (bool is_on : {true, false}) {
        SCOPED_TRACE(is_on);
        opened.clear();
        // A fresh server each round, so request_targets reflects this round only.
        porvane_test::HttpsTestServer service(certificates.server_cert, certificates.server_key);
        // The test expects this reply to raise the update prompt in the window built with the
        // switch on.
        service.set_reply("/updates/porvane/current_version", porvane_test::Reply(200, "v9.0"));
        PorvaneOptions options;
        options.check_for_updates = is_on;
        options.update_url = service.base_url();
        options.update_ca_bundle = certificates.ca_cert.string();
        Porvane* window = nullptr;
        SeenMessageBox seen;
        // The window is opened inside the dialog block because the prompt can come while the loop
        // is pumped.
        if (is_on) {
            wxTEST_DIALOG(
                {
                    window = open_window(adapters, options);
                    ASSERT_TRUE(pump_until([&] { return seen.count == 1; })) << "no update prompt";
                },
                AnswerMessageBox(wxID_OK, &seen));
            EXPECT_EQ(seen.caption, "Update available");
            ASSERT_EQ(opened.size(), 1u);
            // The download page is the base URL with "/updates/porvane", the version query path
            // without its last segment.
            EXPECT_EQ(opened[0].url, service.base_url() + "/updates/porvane");
            EXPECT_EQ(opened[0].target, porvane::BrowserTarget::current_window);
        } else {
            window = open_window(adapters, options);
            EXPECT_FALSE(in(window).check_for_updates);
            // The check is the first thing that runs when it runs at all; give it ample time.
            pump_for(1500ms);
            EXPECT_TRUE(opened.empty());
        }
        // Exactly one version request when the switch is on and none when it is off.
        EXPECT_EQ(service.request_targets(),
                  is_on ? std::vector<std::string>{"/updates/porvane/current_version"}
                        : std::vector<std::string>{});
        close_window(window);
    }
    // Released once, after both windows are closed.
    adapters->release();
    porvane::set_browser_recorder({});
}

// ---------------------------------------------------------------------------------------------
// Help menu

TEST_F(WindowTest, BeerOpensTheDonationPageInANewTabOnOk) {
    for (int answer : {wxID_OK, wxID_CANCEL}) {
        SCOPED_TRACE(answer);
        opened_.clear();
        // Comparing the count of top-level windows before and after checks that the box was
        // destroyed after answering.
        const auto windows_before = wxTopLevelWindows.size();
        SeenMessageBox seen;
        wxTEST_DIALOG(choose_menu(window_, in(window_).m_menuItem2), AnswerMessageBox(answer, &seen));
        EXPECT_EQ(seen.caption, "Buy me a beer");
        EXPECT_EQ(seen.message, "If you enjoy this program \n Learn how you can help out");
        EXPECT_EQ(seen.style & (wxOK | wxCANCEL | wxYES_NO), wxOK);
        EXPECT_EQ(seen.parent, window_);
        pump_for(20ms);
        EXPECT_EQ(wxTopLevelWindows.size(), windows_before) << "the dialog was not destroyed";
        if (answer == wxID_OK) {
            ASSERT_EQ(opened_.size(), 1u);
            EXPECT_EQ(opened_[0].url, std::string(porvane::donation_url));
            EXPECT_EQ(opened_[0].target, porvane::BrowserTarget::new_tab);
        } else {
            EXPECT_TRUE(opened_.empty());
        }
    }
}

// The GTK about dialog on the screen, or null.
void* shown_about_dialog() {
    // Keeps the last visible about dialog among GTK's top-level windows; only the list nodes are
    // freed, not the windows.
    void* found = nullptr;
    PorvaneGList* windows = gtk_window_list_toplevels();
    for (PorvaneGList* item = windows; item; item = item->next)
        if (g_type_check_instance_is_a(item->data, gtk_about_dialog_get_type()) &&
            gtk_widget_get_visible(item->data))
            found = item->data;
    g_list_free(windows);
    return found;
}

TEST_F(WindowTest, AboutShowsNameVersionDescriptionLicenceAndOneDeveloperWithoutParent) {
    choose_menu(window_, in(window_).m_menuItem3);
    void* about = nullptr;
    // The assignment inside the predicate keeps the dialog once it is found.
    ASSERT_TRUE(pump_until([&] { return (about = shown_about_dialog()) != nullptr; }));
    EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Porvane");
    EXPECT_EQ(std::string(gtk_about_dialog_get_version(about)), porvane::version);
    EXPECT_STREQ(
        gtk_about_dialog_get_comments(about),
        "The Porvane is a tool that allow you to host\nfiles in a folder as if they were on a webserver.\n");
    // No transient parent: the dialog is expected to have no parent window.
    EXPECT_EQ(gtk_window_get_transient_for(about), nullptr);
    const char* const* authors = gtk_about_dialog_get_authors(about);
    ASSERT_NE(authors, nullptr);
    EXPECT_STREQ(authors[0], "The Porvane developers");
    // The authors array is null-terminated, so a null second entry means exactly one author.
    EXPECT_EQ(authors[1], nullptr);

    // The project's licence, re-flowed to 78 columns at most, without a line feed at the end.
    const std::string licence = gtk_about_dialog_get_license(about);
    std::size_t longest = 0;
    for (const auto& line : lines_of(wxString::FromUTF8(licence)))
        longest = std::max(longest, line.size());
    EXPECT_LE(longest, 78u);
    // The lower bound checks that reflowing fills lines close to the width rather than breaking
    // them short.
    EXPECT_GE(longest, 70u);
    EXPECT_NE(licence.back(), '\n');
    // Comparing word sequences ignores how the text was rewrapped while still catching any
    // changed, added or lost word.
    std::ifstream file(std::string(PORVANE_SOURCE_DIR) + "/LICENSE");
    std::vector<std::string> file_words, shown_words;
    for (std::string word; file >> word;)
        file_words.push_back(word);
    std::istringstream shown(licence);
    for (std::string word; shown >> word;)
        shown_words.push_back(word);
    EXPECT_EQ(shown_words, file_words);
    EXPECT_THAT(licence, HasSubstr("MIT License\n\nCopyright"));

    gtk_dialog_response(about, -6); // GTK_RESPONSE_CANCEL
    pump_for(20ms);
}

TEST(LicenceWrapping, ReflowsParagraphsToTheWidth) {
    struct Case {
        std::string text;
        std::string wrapped;
    };
    const Case cases[] = {
        {"a b c\n", "a b\nc"},
        {"one\ntwo\n\n\nthree  four\n\n", "one two\n\nthree\nfour"},
        {"   \nabcdefgh ij\n", "abcdefgh\nij"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Width 7 is used only for the case that starts with "one", width 4 otherwise. Traces: "a
        // b c" at 4 keeps "a b" (3 characters) and breaks before c, since "a b c" needs 5; "one
        // two" exactly fills 7 while "three four" needs 10 and breaks; blank lines collapse to one
        // paragraph break; a whitespace-only line is dropped; no newline ends the result.
        EXPECT_EQ(porvane::wrap_paragraphs(c.text, c.text.starts_with("one") ? 7 : 4), c.wrapped);
    }
    // A word longer than the width stands alone rather than being cut.
    EXPECT_EQ(porvane::wrap_paragraphs("ab abcdefgh cd", 4), "ab\nabcdefgh\ncd");
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST_F(WindowTest, ExitWhileServingHidesAtOnceAndEndsServing) {
    use_no_adapters();
    start_serving();
    const int port = served_port();
    std::vector<std::string> statuses;
    std::mutex statuses_mutex;
    // Collects every status's log line; the final check takes statuses_mutex too.
    auto watch = hub::subscribe<scripts::ServerStatus>([&](const scripts::ServerStatus& status) {
        std::lock_guard lock(statuses_mutex);
        if (auto log = status.data.find("log"); log != status.data.end())
            statuses.push_back(log->second);
    });
    bool was_hidden_during_shutdown = false;
    // Records whether the window was already hidden at the moment Shutdown was sent.
    auto shutdown = hub::subscribe<scripts::Shutdown>(
        [&](const scripts::Shutdown&) { was_hidden_during_shutdown = !window_->IsShown(); });

    const auto start = std::chrono::steady_clock::now();
    // Exit is expected to return within a second, having hidden the window and stopped serving
    // before it returns.
    choose_menu(window_, in(window_).m_menuItem1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(was_hidden_during_shutdown) << "the window must be gone from the screen before the wait";
    EXPECT_TRUE(http_get(port, "/hello.txt").empty()) << "still serving after the close";
    EXPECT_TRUE(pump_until([&] { return !is_alive(window_); })) << "the window was not destroyed";
    std::lock_guard lock(statuses_mutex);
    EXPECT_THAT(statuses, testing::Contains("Server stopping...."));
}

// Work handed over for a closing window is dropped, so a flood that goes on cannot keep the window
// from being destroyed, and no receiver runs after it is gone.
TEST_F(WindowTest, DropsWorkForAClosingWindowUnderAFlood) {
    // Closed before the flood starts, so every status sent arrives for a closing window.
    window_->Close(true);
    std::atomic<bool> is_flooding{true};
    std::thread sender([&] {
        // The bound lets the sender end by itself even if the window is never destroyed.
        for (int i = 0; is_flooding && i < 1'000'000; ++i)
            hub::send(scripts::ServerStatus{{{"log", "late"}}});
        is_flooding = false;
    });
    const bool is_destroyed = pump_until([&] { return !is_alive(window_); }, 4s);
    // Tells whether the flood was still running when the wait ended and stops it at the same time;
    // a sender that ran out of sends first yields false and fails the test.
    const bool was_flooding = is_flooding.exchange(false);
    sender.join();
    EXPECT_TRUE(is_destroyed && was_flooding) << "the flood kept the window alive";
}

// ---------------------------------------------------------------------------------------------
// Resource folder

TEST(ResourceFolder, PrefersTheProgramFolderThenTheInstalledDataThenTheWorkingDirectory) {
    namespace fs = std::filesystem;
    // The pid keeps folders of parallel runs apart.
    const fs::path root = fs::temp_directory_path() / ("porvane-resources-" + std::to_string(::getpid()));
    const fs::path program = root / "prefix" / "bin";
    const fs::path installed = root / "prefix" / "share" / "porvane";
    const fs::path cwd = root / "cwd";
    fs::create_directories(program);
    fs::create_directories(cwd);
    auto put_icon = [](const fs::path& folder) {
        fs::create_directories(folder / "icon");
        std::ofstream(folder / "icon" / "wu.ico") << "x";
    };

    // With no icon in any candidate folder, the working directory is chosen.
    EXPECT_EQ(porvane::resource_folder(program, cwd), cwd);
    put_icon(installed);
    // The icon under share/porvane beside the program's parent folder is found when the program
    // folder has none.
    EXPECT_EQ(porvane::resource_folder(program, cwd), installed);
    put_icon(program);
    EXPECT_EQ(porvane::resource_folder(program, cwd), program);
    // An empty program path is expected to skip both program-based folders and give the working
    // directory, even though icons exist under them.
    EXPECT_EQ(porvane::resource_folder({}, cwd), cwd);
    fs::remove_all(root);

    // The test program itself has the icon beside it.
    EXPECT_EQ(porvane::resource_folder(porvane::executable_folder(), cwd), porvane::executable_folder());
}

// ---------------------------------------------------------------------------------------------
// The real browser launch: a fake launcher on PATH records what the toolkit starts. Runs only
// where its ctest entry prepares that environment.

TEST(BrowserLaunch, StartsTheSystemLauncherWithTheUrl) {
    // Set by this test's own ctest entry to the file where the fake launcher writes what it was
    // given.
    const char* record_file = std::getenv("PORVANE_FAKE_BROWSER_RECORD");
    if (!record_file)
        GTEST_SKIP() << "needs the fake launcher of its own ctest entry";
    // Removes a record left by an earlier run, so the wait below sees only this launch.
    std::filesystem::remove(record_file);
    porvane::open_url("http://localhost:8123/a%20b", porvane::BrowserTarget::new_tab);
    std::string recorded;
    // The launcher runs on its own, so the file is reopened each round until a non-empty first
    // line appears.
    ASSERT_TRUE(pump_until(
        [&] {
            std::ifstream file(record_file);
            std::getline(file, recorded);
            return !recorded.empty();
        },
        10s));
    // A substring match, since the launcher may record more than the URL; the percent-encoded
    // space must arrive unchanged.
    EXPECT_THAT(recorded, HasSubstr("http://localhost:8123/a%20b"));
}

} // namespace
