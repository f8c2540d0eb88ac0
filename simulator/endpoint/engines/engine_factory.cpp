#include "endpoint/engines/can_engine.h"
#include "endpoint/engines/iso15765_engine.h"
#include "endpoint/engines/kline_engine.h"
#include "endpoint/engines/j1939_engine.h"
#include "endpoint/engines/loopback_engine.h"
#include "endpoint/engines/serial_engine.h"

namespace kxsim {

std::unique_ptr<iProtocolEngine> MakeEngine(eFamily family, iEngineHost& host) {
    switch (family) {
        case eFamily::Can: return std::make_unique<cCanEngine>(host);
        case eFamily::Iso15765: return std::make_unique<cIso15765Engine>(host);
        case eFamily::Iso9141:
        case eFamily::Iso14230: return std::make_unique<cKLineEngine>(host);
        case eFamily::J1939: return std::make_unique<cJ1939Engine>(host);
        case eFamily::J1850Vpw:
        case eFamily::J1708:
        case eFamily::GmUart:
        case eFamily::Cec1: return std::make_unique<cSerialEngine>(family, host);
        default: return std::make_unique<cLoopbackEngine>(host);
    }
}

}  // namespace kxsim
