// The reflash state machine: a board image received block by block, and
// the record it leaves behind.
#include "device/cSimDevice.h"

#include <algorithm>
#include "device/image_header.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

// A start request brings the image header, and continue requests bring the body. Each successful
// answer names the size of the next block: a body of 2500 bytes with blocks of 1000 asks for 1000,
// 1000 and 500, then answers 0 when complete.
std::optional<cWireFrame> cSimDevice::Reflash(const sFrameHeader& h, const cByteReader& p) {
    const auto request = ReadReflashRequest(p);
    if (!request) return MakeResponse(h, sReflashResp{eReflashInvalidParameter, 0});
    auto refuse = [&](std::uint32_t code) { return MakeResponse(h, sReflashResp{code, 0}); };
    // Kept between 1 and the protocol's largest block. A configured 0 would otherwise ask for
    // empty blocks and make no progress.
    const std::uint32_t block = std::max<std::uint32_t>(
        1, std::min<std::uint32_t>(m_config.timing.reflashBlock, static_cast<std::uint32_t>(sReflashContinue::kMaxBlock)));
    bool leaveAfter = false;

    // Shared by both branches, because an image with no body is complete on its start request.
    auto complete = [&]() {
        sReflashState& s = m_reflash;
        sSimBoardSlot& board = m_boards[s.boardIndex - 1];
        const cByteReader header(cByteSpan(s.record.header.data(), s.record.header.size()));
        sImageState& image = s.kind == kImageKindBootloader ? board.bootloader : board.firmware;
        image.valid = true;
        // The checksum and version are copied from the stored header; nothing is computed from the
        // body.
        image.crc = header.U32(76);
        image.version = header.U32(8);
        s.record.complete = true;
        s.active = false;
        Note("reflash of board " + std::to_string(s.boardIndex) +
             (s.kind == kImageKindBootloader ? " bootloader" : " firmware") + " complete");
        // The permission is used up, so another bootloader for this board needs a new unprotect
        // command.
        if (s.kind == kImageKindBootloader) m_unprotected[s.boardIndex - 1] = false;
        if (s.boardIndex == 1) {
            // The main board restarts by itself after a new bootloader and
            // stays in its bootloader after a new firmware.
            if (s.kind == kImageKindBootloader) leaveAfter = true;
        } else {
            // Another board goes back to its firmware if that is valid, for instance after a new
            // bootloader, and otherwise stays in its bootloader.
            board.status = board.firmware.valid ? BOARDSTATUS_FIRMWARE : BOARDSTATUS_BOOTLOADER;
        }
        // The log keeps one record for each board and image kind. The kind is read back from the
        // stored header, and the old record goes before the new one is added.
        m_reflashLog.erase(std::remove_if(m_reflashLog.begin(), m_reflashLog.end(),
                                          [&](const sReflashRecord& r) {
                                              const auto old = ReadImageHeader(cByteSpan(r.header.data(), r.header.size()));
                                              return r.boardIndex == s.record.boardIndex && old && old->kind == s.kind;
                                          }),
                           m_reflashLog.end());
        m_reflashLog.push_back(s.record);
    };

    std::uint32_t next = 0;
    if (const auto* start = std::get_if<sReflashStart>(&*request)) {
        const std::uint32_t index = start->boardIndex;
        if (index < 1 || index > 8 || m_boards[index - 1].type == BOARDTYPE_NONE) return refuse(eReflashNoBoard);
        const bool mainInBootloader = m_boards[0].status == BOARDSTATUS_BOOTLOADER;
        const bool mainInFirmware = m_boards[0].status == BOARDSTATUS_FIRMWARE;
        // The main board is rewritten from its bootloader, the others while the main board runs
        // its firmware.
        if ((index == 1 && !mainInBootloader) || (index != 1 && !mainInFirmware)) return refuse(eReflashInvalidState);
        if (start->headerBlock.size() != kImageHeaderSize || start->DeclaredHeaderSize() != kImageHeaderSize)
            return refuse(eReflashInvalidImage);
        const auto header = ReadImageHeader(start->headerBlock);
        if (!header || (header->kind != kImageKindBootloader && header->kind != kImageKindFirmware))
            return refuse(eReflashInvalidImage);
        if (header->boardType != m_boards[index - 1].type) return refuse(eReflashWrongBoardType);
        if (header->kind == kImageKindBootloader && !m_unprotected[index - 1]) return refuse(eReflashInvalidState);
        constexpr std::uint32_t kMaxBody = 8u << 20;
        // The total includes the header, so the lower bound is tested first to keep the
        // subtraction from wrapping. The body may be up to 8,388,608 bytes.
        if (start->totalSize < kImageHeaderSize || start->totalSize - kImageHeaderSize > kMaxBody)
            return refuse(eReflashInvalidParameter);
        // The refusals are all above, so a refused start leaves a running reflash alone. An
        // accepted one discards it, and the image it was replacing stays invalid.
        if (m_reflash.active) Note("reflash of board " + std::to_string(m_reflash.boardIndex) + " abandoned");
        m_reflash = sReflashState{};
        m_reflash.active = true;
        m_reflash.boardIndex = index;
        m_reflash.kind = header->kind;
        m_reflash.remaining = start->totalSize - kImageHeaderSize;
        m_reflash.record.boardIndex = index;
        m_reflash.record.header = start->headerBlock.ToVector();
        m_reflash.record.totalSize = start->totalSize;
        // While it is rewritten the old image no longer counts.
        sSimBoardSlot& board = m_boards[index - 1];
        (header->kind == kImageKindBootloader ? board.bootloader : board.firmware).valid = false;
        Note("reflash of board " + std::to_string(index) +
             (header->kind == kImageKindBootloader ? " bootloader" : " firmware") + " started, " +
             std::to_string(m_reflash.remaining) + " bytes to come");
        next = std::min(m_reflash.remaining, block);
        if (m_reflash.remaining == 0) complete();
    } else {
        const auto& more = std::get<sReflashContinue>(*request);
        if (!m_reflash.active || more.boardIndex != m_reflash.boardIndex) return refuse(eReflashInvalidState);
        // A wrong guard leaves the reflash active and the block can be sent again, while the wrong
        // size below abandons it.
        if (more.guard != kWriteGuard) return refuse(eFailed);
        // The block must be exactly as long as the last answer asked for, in its declared length
        // and in the bytes that arrived.
        if (more.declaredLength != more.block.size() || more.block.size() != m_reflash.requested) {
            Note("reflash abandoned: block of " + std::to_string(more.block.size()) + " bytes, " +
                 std::to_string(m_reflash.requested) + " asked for");
            m_reflash.active = false;
            return refuse(eReflashInvalidParameter);
        }
        m_reflash.record.body.insert(m_reflash.record.body.end(), more.block.begin(), more.block.end());
        m_reflash.remaining -= static_cast<std::uint32_t>(more.block.size());
        next = std::min(m_reflash.remaining, block);
        if (m_reflash.remaining == 0) complete();
    }
    // After completion nothing more is expected, so the requested size is updated only while
    // blocks are still due.
    if (m_reflash.active) m_reflash.requested = next;
    // The host needs the final answer before the device restarts, so leaving waits for OnFrame's
    // hook.
    if (leaveAfter) m_afterResponse = [this] { LeaveBus("new main bootloader: restarting"); };
    return MakeResponse(h, sReflashResp{eSuccess, next});
}


// Searches completed records from the newest, then the current or abandoned reflash. The board
// index counts from 1. The result is null when nothing matches, and the pointer must not be kept
// across a later reflash or restart.
const sReflashRecord* cSimDevice::LastReflash(std::size_t boardIndex, std::uint16_t kind) const {
    for (auto it = m_reflashLog.rbegin(); it != m_reflashLog.rend(); ++it) {
        const auto header = ReadImageHeader(cByteSpan(it->header.data(), it->header.size()));
        if (it->boardIndex == boardIndex && header && header->kind == kind) return &*it;
    }
    // Reached only without a completed record for this board and kind. The header test rejects the
    // empty state before the first start.
    if (m_reflash.record.boardIndex == boardIndex && m_reflash.kind == kind && !m_reflash.record.header.empty())
        return &m_reflash.record;
    return nullptr;
}

}  // namespace kxsim
