/*
 * Builds and reads the response made of a retval, an unused word and an optional text.
 */
#include "session/payload_status.h"

#include "session/wireframe.h"

namespace kx::vexa {

// The added 1 is the NUL, so an empty text still takes one byte more than no text.
std::size_t sStatusResp::PayloadSize() const { return kErrorTextOffset + (text ? text->size() + 1 : 0); }

bool sStatusResp::Fits() const { return PayloadSize() <= kMaxPayloadSize; }

void sStatusResp::Write(cByteWriter& w) const {
    w.U32(retval);
    w.U32(0);
    if (text) w.Text(*text);
}

std::optional<sStatusResp> sStatusResp::Read(const cByteReader& payload) {
    if (!payload.Has(0, 4)) return std::nullopt;
    sStatusResp out;
    out.retval = payload.U32(0);
    if (payload.Size() > kErrorTextOffset) out.text = payload.Text(kErrorTextOffset);
    return out;
}

}  // namespace kx::vexa
