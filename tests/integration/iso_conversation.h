// A diagnostic tester on an ISO 15765 channel, as an application drives it
// through the exports (called directly or through a loaded library's
// entry points): it sends a request, reads what comes back (transmit
// indication, start of message, the answers, responsePending first) and
// checks each against ISO 15765-2 / ISO 14229 framing. Shared by the
// in-process and the loaded-library tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "j2534.h"

namespace kxtest {

using tIsoBytes = std::vector<std::uint8_t>;
using tMsgsFn = std::int32_t(KX_STDCALL*)(std::uint32_t, PASSTHRU_MSG*, std::uint32_t*, std::uint32_t);

// What one request brought.
struct sIsoExchange {
    std::int32_t writeStatus = 0;
    std::vector<PASSTHRU_MSG> indications;  // TX_INDICATION
    std::vector<PASSTHRU_MSG> starts;       // START_OF_MESSAGE
    std::vector<tIsoBytes> answers;         // the answers' payloads (after identifier and address byte)
    std::vector<std::uint32_t> rxStatus;    // of each answer
    std::vector<PASSTHRU_MSG> raw;          // echoes and messages of another ProtocolID, read meanwhile
};

class cIsoTester {
public:
    // `address` >= 0: extended addressing, requests carry that address byte
    // and answers carry `answerAddress`.
    cIsoTester(tMsgsFn write, tMsgsFn read, std::uint32_t channel, std::uint32_t protocolId, std::uint32_t requestId,
               std::uint32_t txFlags = ISO15765_FRAME_PAD, int address = -1)
        : m_write(write), m_read(read), m_channel(channel), m_protocolId(protocolId), m_requestId(requestId),
          m_txFlags(txFlags | (address >= 0 ? ISO15765_ADDR_TYPE : 0u)), m_address(address) {}

    // Sends `request`, then reads until a final answer: one that is not a
    // responsePending (7F xx 78). `timeoutMs` bounds each read.
    sIsoExchange Ask(const tIsoBytes& request, std::uint32_t timeoutMs = 10000) {
        sIsoExchange out;
        PASSTHRU_MSG msg{};
        msg.ProtocolID = m_protocolId;
        msg.TxFlags = m_txFlags;
        for (int i = 0; i < 4; ++i) msg.Data[i] = static_cast<std::uint8_t>(m_requestId >> (24 - 8 * i));
        std::size_t at = 4;
        if (m_address >= 0) msg.Data[at++] = static_cast<std::uint8_t>(m_address);
        std::memcpy(msg.Data + at, request.data(), request.size());
        msg.DataSize = static_cast<std::uint32_t>(at + request.size());
        std::uint32_t n = 1;
        out.writeStatus = m_write(m_channel, &msg, &n, timeoutMs);
        if (out.writeStatus != STATUS_NOERROR) return out;
        for (;;) {
            PASSTHRU_MSG m{};
            n = 1;
            if (m_read(m_channel, &m, &n, timeoutMs) != STATUS_NOERROR || n != 1) return out;
            if ((m.RxStatus & TX_INDICATION) != 0) {
                out.indications.push_back(m);
                continue;
            }
            if ((m.RxStatus & TX_MSG_TYPE) != 0 || m.ProtocolID != m_protocolId) {
                out.raw.push_back(m);  // echoes, raw frames
                continue;
            }
            if ((m.RxStatus & START_OF_MESSAGE) != 0) {
                out.starts.push_back(m);
                continue;
            }
            const std::size_t header = (m.RxStatus & ISO15765_ADDR_TYPE) != 0 ? 5 : 4;
            if (m.DataSize < header) continue;
            out.answers.emplace_back(m.Data + header, m.Data + m.DataSize);
            out.rxStatus.push_back(m.RxStatus);
            const tIsoBytes& a = out.answers.back();
            if (!(a.size() == 3 && a[0] == 0x7F && a[2] == 0x78)) return out;
        }
    }

    // The final answer of `request`, or empty when none came.
    tIsoBytes One(const tIsoBytes& request, std::uint32_t timeoutMs = 10000) {
        const sIsoExchange e = Ask(request, timeoutMs);
        EXPECT_EQ(e.writeStatus, STATUS_NOERROR);
        return e.answers.empty() ? tIsoBytes{} : e.answers.back();
    }

private:
    tMsgsFn m_write;
    tMsgsFn m_read;
    std::uint32_t m_channel;
    std::uint32_t m_protocolId;
    std::uint32_t m_requestId;
    std::uint32_t m_txFlags;
    int m_address;
};

inline tIsoBytes Cat(tIsoBytes a, const tIsoBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A flash image: byte i is (i * 13 + seed) & 0xFF.
inline tIsoBytes FlashImage(std::size_t size, std::uint8_t seed) {
    tIsoBytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return image;
}

// A programming session with the ECU (ISO 14229): session 02, security
// access with key = seed XOR `keyMask`, the erase routine (answered with
// responsePending until it is done), RequestDownload of `image` at
// `address`, TransferData in blocks of 4095 bytes (service, counter, 4093
// data bytes), RequestTransferExit.
inline void DownloadImage(cIsoTester& tester, const tIsoBytes& image, std::uint32_t address,
                          std::uint32_t keyMask = 0x4B58534Du) {
    ASSERT_EQ(tester.One({0x10, 0x02}), (tIsoBytes{0x50, 0x02, 0x00, 0x32, 0x01, 0xF4}));
    const tIsoBytes seed = tester.One({0x27, 0x01});
    ASSERT_EQ(seed.size(), 6u);
    ASSERT_EQ(seed[0], 0x67);
    const std::uint32_t key =
        ((std::uint32_t{seed[2]} << 24) | (std::uint32_t{seed[3]} << 16) | (std::uint32_t{seed[4]} << 8) | seed[5]) ^
        keyMask;
    ASSERT_EQ(tester.One({0x27, 0x02, static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
                          static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)}),
              (tIsoBytes{0x67, 0x02}));
    const sIsoExchange erase = tester.Ask({0x31, 0x01, 0xFF, 0x00});
    ASSERT_GE(erase.answers.size(), 2u) << "responsePending first";
    EXPECT_EQ(erase.answers.front(), (tIsoBytes{0x7F, 0x31, 0x78}));
    EXPECT_EQ(erase.answers.back().at(0), 0x71);
    const auto size = static_cast<std::uint32_t>(image.size());
    const tIsoBytes download = {0x34, 0x00, 0x44, static_cast<std::uint8_t>(address >> 24),
                                static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                                static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(size >> 24),
                                static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                                static_cast<std::uint8_t>(size)};
    ASSERT_EQ(tester.One(download), (tIsoBytes{0x74, 0x20, 0x0F, 0xFF}));
    constexpr std::size_t kBlockData = 4093;
    std::uint8_t counter = 1;
    for (std::size_t at = 0; at < image.size(); at += kBlockData, ++counter) {
        const std::size_t n = std::min(kBlockData, image.size() - at);
        tIsoBytes block = {0x36, counter};
        block.insert(block.end(), image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + n));
        ASSERT_EQ(tester.One(block), (tIsoBytes{0x76, counter})) << "block " << int(counter);
    }
    ASSERT_EQ(tester.One({0x37}), (tIsoBytes{0x77}));
}

}  // namespace kxtest
