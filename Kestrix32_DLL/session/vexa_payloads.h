// Every payload type of the vexa wire protocol, for callers that build or
// read frames of several kinds (the device session, the simulator, traces).
#pragma once

#include "session/board_info.h"
#include "session/payload_device.h"
#include "session/payload_ioctl.h"
#include "session/payload_reflash.h"
#include "session/payload_status.h"
#include "session/payload_tables.h"
#include "session/payload_traffic.h"
#include "session/wireframe.h"
