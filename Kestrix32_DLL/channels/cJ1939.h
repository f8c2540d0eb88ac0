// The J1939 channel (J1939_PS): 29-bit CAN with the J1939 message layout.
//
// Layout, both directions: Data[0..3] the identifier, most significant byte
// first (priority and data page, PF, PS, source address); Data[4] the
// destination address; Data[5..] the parameter group's data. The device
// claims addresses, sends single frames and runs the transmit side of the
// transport protocol; the channel keeps the addresses the device reports as
// claimed, checks what the application sends, inserts Data[4] into received
// single frames and rebuilds transport messages from the raw TP frames the
// device forwards (channels/j1939_transport.h).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "channels/cPassThruChannelNormal.h"
#include "channels/j1939_transport.h"

namespace kx {

class cJ1939 final : public cPassThruChannelNormal {
public:
    static constexpr std::size_t kClaimedSlots = 10;
    static constexpr std::uint8_t kFreeSlot = 0xFE;

    // Checks the BaudRate (250000 or 500000) and the ConnectFlags
    // (CAN_29BIT_ID required, listen-only the only other bit); sends nothing.
    // The channel opens on the device when its pins are set.
    explicit cJ1939(const sChannelSetup& setup);

    static bool IsValidBaudRate(std::uint32_t baud) { return baud == 250000 || baud == 500000; }

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckRepeatMsg(const sRepeatMessageSetup& setup) override;
    void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    void GetConfig(std::uint32_t parameter, std::uint32_t& value) override;
    void SetConfig(std::uint32_t parameter, std::uint32_t value) override;
    void OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) override;
    void OnIndication(const vexa::cFrameView& frame) override;
    std::uint32_t RxStatusMask() const override { return 0; }
    // The device emptied its receive queue (reader thread): the transfers
    // it had begun to pass on are gone with it.
    void ClearReceiveQueue() override {
        cPassThruChannel::ClearReceiveQueue();
        m_transport.Clear();
    }

    // PROTECT_J1939_ADDR with its 9 bytes (the address, then the NAME): adds
    // the address to the device's table 6, or removes it (address 0xFE or
    // 0xFF, or a NAME of eight zero bytes). The claim's outcome arrives later
    // as an indication. ERR_NOT_UNIQUE when the device holds the address or
    // the NAME already.
    void ProtectAddress(const std::uint8_t (&input)[9]);

    // Whether the device reported `address` as claimed (any thread).
    bool IsClaimed(std::uint8_t address) const;

private:
    void CheckJ1939Message(const PASSTHRU_MSG& msg, std::uint32_t maxDataSize);
    void Claimed(std::uint8_t address);
    void Lost(std::uint8_t address);

    const bool m_listenOnly;
    mutable std::mutex m_claimedLock;
    std::array<std::uint8_t, kClaimedSlots> m_claimed;
    cJ1939Reassembly m_transport;  // reader thread only
};

}  // namespace kx
