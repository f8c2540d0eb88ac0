// The simulator's API for tests and tools that link kxsim_core: everything
// needed to run simulated devices in-process or on the system's endpoints,
// drive their faults and watch them. docs/kxsim.md describes it.
#pragma once

#include "client/slp_client.h"        // cSlpClient, StreamEndpoint: a scripted raw-SLP host
#include "device/cSimDevice.h"        // the device model and its fault-control calls
#include "device/device_config.h"     // sDeviceConfig, HealthyDevice
#include "device/image_header.h"      // image headers and test images for reflash
#include "device/sim_clock.h"         // cSteadyClock, cManualClock
#include "host/control.h"             // the control language of `kxsim run --control`
#include "host/device_host.h"         // cDeviceHost: one running device
#include "host/simulator.h"           // cSimulator: the devices of a scenario
#include "scenario/scenario.h"        // scenario files, DefaultScenario
#include "transport/in_process_pair.h"
#include "transport/raw_endpoint.h"   // OpenRawEndpoint: a system endpoint opened as a host does
