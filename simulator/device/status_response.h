// The answer that carries only a return code and, for a refusal, a short
// text: what most requests to the device get back.
#pragma once

#include <cstdint>

#include "session/vexa_payloads.h"

namespace kxsim {

inline kx::vexa::cWireFrame StatusResponse(const kx::vexa::sFrameHeader& request, std::uint32_t retval,
                                           const char* text = nullptr) {
    kx::vexa::sStatusResp r;
    r.retval = retval;
    if (text) r.text = text;
    return kx::vexa::MakeResponse(request, r);
}

}  // namespace kxsim
