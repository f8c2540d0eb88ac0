/*
 * Updates a device's boards over one open session. UpdateRun reads the board records, builds a
 * flash set from them and hands it to Reflash, at most twice. For each item, Reflash brings the
 * main board into the state that item needs, sends the image header with ReflashStart and then
 * repeats ReflashContinue until the device asks for zero bytes. The device sets the pace: each
 * response names the length of the next block, and `offset` is passed along by reference to mark
 * how much of the image has gone out. Failures leave as exceptions.
 */
#include "firmware/reflash.h"

#include <chrono>
#include <thread>

#include "diag/log.h"
#include "errors.h"
#include "firmware/progress.h"
#include "platform/arrival_monitor.h"
#include "platform/clock.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx::firmware {

using namespace vexa;

namespace {

constexpr std::uint32_t kSettleMs = 100;
// Between two opens of a device that has returned but does not open yet.
constexpr std::uint32_t kReopenPauseMs = 20;

// The next requested length of a reflash response. A response too short to
// carry it is not taken for "done": that would leave an image half written.
std::uint32_t NextLength(cPassThruState& session, const cWireFrame& response) {
    const std::optional<sReflashResp> resp = sReflashResp::Read(response.Payload());
    if (!resp)
        throw vexaError(&session, wformat(L"Reflash response of %d bytes carries no requested length",
                                          static_cast<std::int32_t>(response.Size())));
    return resp->nextLength;
}

// Raises the device's own code and text where the response carries them. A response without a code
// becomes eFailed, and a missing or empty text is replaced by `waitText`, so the error always has
// both parts.
[[noreturn]] void Refused(cPassThruState& session, const cWireFrame& response, const wchar_t* waitText) {
    const std::uint32_t code = ReturnCodeOf(response.View()).value_or(eFailed);
    const std::optional<std::string> deviceText = ErrorTextOf(response.View());
    throw vexaError(&session, code, deviceText && !deviceText->empty() ? Widen(*deviceText) : waitText);
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs)); }

}  // namespace

void UnprotectBootloader(cPassThruState& session, std::uint8_t boardBit) {
    sUnprotectBootloader payload;
    payload.boardIndex = BoardIndex(boardBit);
    session.Request(kMainBoardAddress, payload, L"Waiting for bootload response");
}

std::uint32_t ReflashStart(cPassThruState& session, std::uint8_t boardBit, const sLoadedImage& image,
                           std::uint32_t& offset) {
    const std::uint32_t headerSize = image.HeaderSize();
    // The length comes from the image itself, so it is checked before the span below is built from
    // it. It must cover at least its own 4 bytes and stay inside the image: a header of 1200 bytes
    // in an image of 1000 is refused here.
    if (headerSize < 4 || headerSize > image.size || headerSize > kMaxPayloadSize - 16)
        throw vexaError(&session, wformat(L"Image header of %u bytes does not fit the image of %u bytes",
                                          headerSize, image.size));
    sReflashStart payload;
    payload.boardIndex = BoardIndex(boardBit);
    payload.totalSize = image.size;
    payload.headerBlock = cByteSpan(image.data, headerSize);
    const wchar_t* waitText = L"Waiting for reflash start response";
    cRequestScope scope(session, kMainBoardAddress);
    // Brings the response back whatever its code, so that a refusal can be logged before it is
    // raised.
    const cWireFrame response = session.SendAndWaitAnyCode(scope, scope.Frame(payload));
    const std::uint32_t code = ReturnCodeOf(response.View()).value_or(eFailed);
    if (code != eSuccess) {
        Log().Line(L"   reflash_start failure %d", static_cast<std::int32_t>(code));
        Refused(session, response, waitText);
    }
    // Moved only after the device has accepted the header, and added to rather than set, so the
    // caller must pass an offset of 0 for a new image.
    offset += headerSize;
    return NextLength(session, response);
}

std::uint32_t ReflashContinue(cPassThruState& session, std::uint8_t boardBit, const sLoadedImage& image,
                              std::uint32_t& offset, std::uint32_t requested) {
    // The order of the tests matters: once `offset` is known to be within the image, the
    // subtraction cannot wrap. With 1000 bytes and an offset of 900, a request for 200 fails
    // because only 100 are left. Adding `offset` and `requested` instead could overflow 32 bits.
    if (offset > image.size || requested > image.size - offset || requested > sReflashContinue::kMaxBlock)
        throw vexaError(&session, wformat(L"Device asked for %u image bytes at offset %u of %u", requested, offset,
                                          image.size));
    sReflashContinue payload;
    payload.boardIndex = BoardIndex(boardBit);
    payload.block = cByteSpan(image.data + offset, requested);
    const cWireFrame response =
        session.Request(kMainBoardAddress, payload, L"Waiting for reflash continue response");
    offset += requested;
    return NextLength(session, response);
}

void ResetAndWait(cPassThruState& session, bool sendReset, const sReflashOptions& options) {
    // Created before the reset is sent, so that a device which comes back quickly is not missed.
    std::unique_ptr<platform::cArrivalMonitor> monitor = platform::CreateArrivalMonitor(session.DeviceName());
    if (sendReset) session.ResetBoard();
    session.Link().Stop();
    session.Link().Join();
    // One bound covers both the wait and the later opens. The product is taken in 64 bits because
    // a 32-bit one would wrap above 4,294,967 ms; the default of 60000 ms gives 60,000,000
    // microseconds.
    const std::uint64_t deadline = platform::MonotonicMicros() + std::uint64_t{options.arrivalTimeoutMs} * 1000;
    if (!monitor->WaitForArrival(options.arrivalTimeoutMs)) {
        Log().Line(L"   Device '%s' did not return after its reset", session.DeviceName());
        vexaErrorDisconnect error(&session);
        error.SetText(wformat(L"Device did not return within %g s of its reset", options.arrivalTimeoutMs / 1000.0));
        throw error;
    }
    // A device is listed as soon as the system sees it, which can be before
    // its node or interface takes an open (permissions still being set, the
    // driver still binding): the open is tried again within the same bound.
    for (;;) {
        try {
            session.StartLink();
            return;
        } catch (const vexaError&) {
            // Tested only after a failed open, so at least one open is tried even when the arrival
            // used up the whole bound.
            if (platform::MonotonicMicros() >= deadline) throw;
            Log().Line(L"   Device '%s' returned but does not open yet", session.DeviceName());
            std::this_thread::sleep_for(std::chrono::milliseconds(kReopenPauseMs));
        }
    }
}

void Reflash(cPassThruState& session, const cFlashSet& set, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
             const sReflashOptions& options) {
    if (set.Empty()) return;
    const cProgressReporter progress(callback, context, TotalSize(set));
    // Bytes of the items already finished. With a first image of 1000 bytes, offset 200 of the
    // second is reported as position 1200.
    std::uint32_t done = 0;
    tBoardRecords records{};
    for (const sFlashItem& item : set) {
        const sLoadedImage image = LoadBoardImage(item.imageId);
        const std::uint8_t bit = item.boardBit;
        const bool mainBoard = bit == kMainBoardAddress.Board();

        // Read anew for each item, since the item before may have left the main board in another
        // state.
        session.ReadBoardRecords(records);
        // Entry 0 is the main board. It is reset into its bootloader for its own images, while an
        // image for another board needs it running firmware.
        if (mainBoard && records[0].status != BOARDSTATUS_BOOTLOADER) {
            ResetAndWait(session, true, options);
            session.ReadBoardRecords(records);
        } else if (!mainBoard && records[0].status != BOARDSTATUS_FIRMWARE) {
            // The main board passes images on to the others only while it runs its firmware.
            session.StartFirmware();
            session.ReadBoardRecords(records);
        }

        Log().Line(L"   Flashing %s %s", BoardText(bit), ItemLogLabel(item.kind));
        if (item.kind == eFlashBootloader) UnprotectBootloader(session, bit);
        progress.Report(ProgressText(bit, item.kind, 0, image.size), done);

        std::uint32_t offset = 0;
        std::uint32_t requested = ReflashStart(session, bit, image, offset);
        Log().Line(L"   reflash start");
        // Ends when the device asks for nothing more. Each round moves `offset` on by at least one
        // byte and ReflashContinue throws at the end of the image, so the loop cannot run forever.
        while (requested != 0) {
            requested = ReflashContinue(session, bit, image, offset, requested);
            progress.Report(ProgressText(bit, item.kind, offset, image.size), done + offset);
        }
        Log().Line(L"   reflash loop done");
        // Counts the whole image even if the device stopped asking early, so the next item's
        // positions start at the right place.
        done += image.size;
        progress.Report(ProgressText(bit, item.kind, offset, image.size), done);
        Log().Line(L"   reflash complete!");

        if (item.kind == eFlashBootloader && mainBoard) {
            // The main board restarts by itself once its bootloader is rewritten.
            progress.Report(ResettingText(bit), done);
            ResetAndWait(session, false, options);
        } else if (item.kind == eFlashBootloader) {
            progress.Report(WaitingForResetText(bit), done);
        }
        Settle();
        session.ReadBoardRecords(records);
        Log().Line(L"   running new code.");
    }
}

void UpdateRun(cPassThruState& session, std::uint32_t mode, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
               const std::function<void()>& passNotice, const sReflashOptions& options) {
    bool more = true;
    tBoardRecords records{};
    for (int passes = 0; more && passes < 2; ++passes) {
        session.ReadBoardRecords(records);
        if (records[0].status == BOARDSTATUS_FIRMWARE) {
            // Ends the loop after this pass, not at once: the flash set is still built and written
            // below.
            more = false;
        } else if (records[0].firmwareValid && FirmwareCheck(mode, records[0])) {
            session.StartFirmware();
            session.ReadBoardRecords(records);
            if (records[0].status == BOARDSTATUS_FIRMWARE) more = false;
        }
        // Built from the latest records, which are those read after StartFirmware if the firmware
        // was started in this pass.
        const cFlashSet set = BuildFlashSet(mode, records);
        if (passNotice) passNotice();
        Reflash(session, set, callback, context, options);
    }
}

}  // namespace kx::firmware
