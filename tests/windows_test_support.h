// What the Windows tests share: the scratch folder, the loopback client and the recorder of
// "Server Status" messages, which every platform's tests use, under the names these tests know.
#pragma once

#include "loopback_client.h"
#include "scratch_folder.h"
#include "scripts/http_server.h"
#include "status_recorder.h"

namespace windows_test {

namespace fs = std::filesystem;

using test_support::BusyPort;
using test_support::ClientSocket;
using test_support::connect_loopback;
using test_support::get;
using test_support::is_accepting;
using test_support::round_trip;
using test_support::ScratchFolder;
using test_support::StatusRecorder;
using test_support::utf8_of;
using test_support::utf8_path;

} // namespace windows_test
