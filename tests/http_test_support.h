// What the serving side's tests share: a scratch folder, the loopback client and the recorder of
// "Server Status" messages.
#pragma once

#include "loopback_client.h"
#include "scratch_folder.h"
#include "scripts/http_server.h"
#include "status_recorder.h"
