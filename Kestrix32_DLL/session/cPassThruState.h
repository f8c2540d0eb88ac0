// The device session: one per device that the library has opened or is
// probing. Owns the link to the device and the response FIFO, hands out
// transaction identifiers, sends requests and matches their responses, routes
// every incoming frame (on the link's reader thread) to the waiting requester
// or to the channel that owns the frame's source address, and carries the
// connection status that every API call checks.
//
// Requests. One request at a time per device: a cRequestScope holds the
// session's request lock from building a request until its response has
// been taken (or, for a transmit transaction, until its last response has
// been handled), so two callers neither mix their packets nor drop each
// other's responses. The reader thread never takes it. The response FIFO
// keeps frames only while a scope is open; whatever is left in it when a
// scope opens is stale and dropped, so indications that nobody waits for
// (periodic confirmations above all) cannot pile up.
//
// Losing the link. MarkConnectionBroken stops the link, closes the response
// FIFO and every channel's receive FIFO, so that every thread that waits on
// this device wakes into vexaErrorDisconnect; it is idempotent and a broken
// session stays broken. A response that does not come within the response
// wait marks the session broken at once, so the threads queued behind the
// request fail at once too.
//
// Device commands (the operations at the end) each send one request to the
// main board (or the address given) and wait for its response; a device
// refusal raises vexaError "Firmware error <code>:<name> '<text>'" with the
// device's text, or the command's wait text when the device sent none, or
// the specific j2534Error the command names. The session stays connected.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/cIncomingCallbacks.h"
#include "channels/cPassThruChannel.h"
#include "link/cDeviceLink.h"
#include "link/pt_vlenfifo.h"
#include "platform/lock.h"
#include "session/board_record.h"
#include "session/board_resources.h"
#include "session/cTransactionCounter.h"
#include "session/cVexaAddress.h"
#include "session/map_threadsafe.h"
#include "session/wireframe.h"

namespace kx {

enum class eConnectionStatus : std::uint32_t {
    DEVICE_NOT_CONNECTED = 0,
    DEVICE_CONNECTED = 1,
    DEVICE_CONNECTION_BROKEN = 2,
};

// "1:DEVICE_CONNECTED"; "?status?" for any other value.
std::wstring PrintConnectionStatus(std::uint32_t status);

// How long the session waits. The real values are the defaults; tests of the
// time-outs themselves shorten them.
struct sSessionTimings {
    std::uint32_t responseWaitMs = 10000;  // every waited command
    std::uint32_t echoWaitMs = 250;        // the echo only
};

// Shared ownership lets a failure name its session weakly (errors.h).
class cPassThruState : public std::enable_shared_from_this<cPassThruState>, private cDeviceLinkOwner {
public:
    // Response buffer sizes: most commands, board information, fast initialisation.
    static constexpr std::size_t kResponseCapacity = 128;
    static constexpr std::size_t kBoardInfoCapacity = 200;
    static constexpr std::size_t kFastInitCapacity = 5120;

    // Status DEVICE_NOT_CONNECTED, transaction counter 0, link not started.
    // `deviceName` is the device's instance identifier (or a path,
    // platform/device_port.h); `deviceId` is 0 for a probe session. `stream`
    // replaces the USB stream (the simulator's in-process pair, tests).
    cPassThruState(std::wstring deviceName, std::uint32_t deviceId, std::unique_ptr<cDeviceStream> stream = nullptr,
                   sSessionTimings timings = {});
    // Stops the link and waits for the reader thread. Callers mark the
    // session broken first; channels must be gone (or at least no longer
    // used) by then.
    virtual ~cPassThruState();

    cPassThruState(const cPassThruState&) = delete;
    cPassThruState& operator=(const cPassThruState&) = delete;

    std::uint32_t DeviceID() const { return m_deviceId.load(); }
    // A probe session becomes the session of an open device: it takes the
    // DeviceID that the device table gave it.
    void SetDeviceID(std::uint32_t deviceId) { m_deviceId.store(deviceId); }
    const std::wstring& DeviceName() const { return m_deviceName; }
    const sSessionTimings& Timings() const { return m_timings; }

    // ---- Link and status ------------------------------------------------

    // Opens the stream to the device and starts the reader thread (the
    // stream's vexaError propagates). Must not run on the reader thread.
    void StartLink();
    cDeviceLink& Link() { return m_link; }

    eConnectionStatus ConnectionStatus() const { return m_status.load(); }
    // DEVICE_NOT_CONNECTED -> DEVICE_CONNECTED. False (and no change) when
    // the session was marked broken meanwhile: there is no way back.
    bool SetConnected();
    // Marks the connection broken and wakes every thread that waits on this
    // device; joins the reader thread unless called on it. Idempotent.
    void MarkConnectionBroken();

    // The device dump: name, status, response FIFO, link, channels.
    void DumpState();

    // ---- Channels and resources -----------------------------------------

    // The channels of this device by device address (weak references).
    using tAddressMap = map_threadsafe<vexa::cVexaAddress, std::weak_ptr<cPassThruChannel>>;
    tAddressMap& AddressMap() { return m_addressMap; }
    // Enters `channel` under `address` unless the address is taken; true when entered.
    bool RegisterChannel(vexa::cVexaAddress address, const std::shared_ptr<cPassThruChannel>& channel);
    void UnregisterAddress(vexa::cVexaAddress address) { m_addressMap.erase(address); }
    // The live channel registered under `address`, or null.
    std::shared_ptr<cPassThruChannel> FindChannel(vexa::cVexaAddress address);

    // The thread that calls this device's incoming-message callbacks.
    cIncomingCallbacks& IncomingCallbacks() { return m_callbacks; }

    // The resource list, rebuilt by GetBoardInfo.
    std::vector<sDeviceResource> Resources() const;
    void SetResources(std::vector<sDeviceResource> resources);

    // The pins held by the programming voltage (device numbering, 0 for
    // none): the pin it drives and the pin it shorts to ground. No channel
    // may take them.
    std::uint32_t VoltagePin() const { return m_voltagePin.load(); }
    std::uint32_t GroundPin() const { return m_groundPin.load(); }
    void SetVoltagePins(std::uint32_t voltagePin, std::uint32_t groundPin) {
        m_voltagePin.store(voltagePin);
        m_groundPin.store(groundPin);
    }

    // ---- Requests -------------------------------------------------------

    // The next maj_tID: 1 .. 255, then 1 again; never 0.
    std::uint16_t NextTransactionId() { return m_transactions.Next(); }
    vexa::cTransactionCounter& TransactionCounter() { return m_transactions; }

    // Holds the session for one request (or one transmit transaction, whose
    // scope must last until its last response has been handled: frames are
    // kept for a waiter only while a scope is open). Waits for the request
    // lock; raises vexaErrorDisconnect at once when the session is broken,
    // and vexaError when the thread already holds a scope of this session
    // (scopes do not nest) or is the session's reader thread (which alone
    // could deliver the response).
    class cRequestScope {
    public:
        explicit cRequestScope(cPassThruState& session);
        ~cRequestScope();
        cRequestScope(const cRequestScope&) = delete;
        cRequestScope& operator=(const cRequestScope&) = delete;

        cPassThruState& Session() { return m_session; }

        // What the dispatcher must do when the response to the request with
        // `majTid` to `destination` arrives, before the waiter sees it. Set
        // before sending. The mark is cleared by that response whatever its
        // return code, and at the latest when the scope ends.
        void ExpectClearRx(std::uint16_t majTid, vexa::cVexaAddress destination);
        void ExpectPeriodicAdded(std::uint16_t majTid, vexa::cVexaAddress destination, const PASSTHRU_MSG& msg,
                                 std::uint32_t msgId);
        void ExpectRepeatAdded(std::uint16_t majTid, vexa::cVexaAddress destination, const sRepeatMessageSetup& setup,
                               std::uint32_t id);

    private:
        cPassThruState& m_session;
    };

    // Sends `request` (a frame built with NextTransactionId) inside `scope`
    // and waits for its response: the first frame of 20 bytes or more from
    // the request's destination with its maj_tID, within the response wait.
    // A return code that is neither 0 nor in `accepted` raises vexaError
    // (ERR_NOT_SUPPORTED for eNotSupported, else ERR_FAILED) quoting the
    // device's text or, when it sent none, `waitText`. Returns the response.
    vexa::cWireFrame SendAndWait(cRequestScope& scope, const vexa::cWireFrame& request, const wchar_t* waitText,
                                 std::size_t capacity = kResponseCapacity,
                                 std::initializer_list<std::uint32_t> accepted = {});
    // The same without examining the return code.
    vexa::cWireFrame SendAndWaitAnyCode(cRequestScope& scope, const vexa::cWireFrame& request,
                                        std::size_t capacity = kResponseCapacity);
    // Raises the refusal of `response` with `waitText` standing in for a
    // missing device text.
    [[noreturn]] void RaiseRefusal(const vexa::cWireFrame& response, const wchar_t* waitText);
    // vexaError "Response <command> too short: <n> bytes".
    [[noreturn]] void RaiseShortResponse(const vexa::cWireFrame& response);

    // One request with its own scope: builds the frame to `destination` with
    // the next maj_tID and sends and waits as above.
    template <class P>
    vexa::cWireFrame Request(vexa::cVexaAddress destination, const P& payload, const wchar_t* waitText,
                             std::size_t capacity = kResponseCapacity,
                             std::initializer_list<std::uint32_t> accepted = {}) {
        cRequestScope scope(*this);
        return SendAndWait(scope, vexa::MakeRequest(destination, NextTransactionId(), payload), waitText, capacity,
                           accepted);
    }

    // The link's frame send. Returns length + 4, or 0 when the link is
    // stopped. A write failure marks the session broken and raises
    // vexaErrorDisconnect.
    int SendFrame(const std::uint8_t* frame, std::size_t length);
    int SendFrame(const vexa::cWireFrame& frame) { return SendFrame(frame.Data(), frame.Size()); }

    // Transmit transactions (inside a scope held until the last response
    // was handled): the link's batched send, then frames from the response
    // FIFO.
    int SendOutboundData(vexa::cVexaAddress destination, std::uint16_t majTid, std::uint32_t count,
                         std::uint32_t timeout, const PASSTHRU_MSG* msgs);
    int SendOutboundData(const slp_endpoint& first, const slp_endpoint& second, std::uint16_t majTid,
                         std::uint32_t count, std::uint32_t timeout, const PASSTHRU_MSG* msgs);
    cVFrameFIFO_wireframe& ResponseFifo() { return m_responses; }

    // Waits for the response to `request` (its header) within the response
    // wait and copies it into `buffer`; returns its length (20 or more).
    // Frames too small for a response, from another source or with another
    // maj_tID are dropped. No response in time: logs, marks the session
    // broken and raises vexaErrorDisconnect; a closed FIFO raises it too.
    std::size_t WaitForResponse(const vexa::sFrameHeader& request, std::uint8_t* buffer, std::size_t capacity);
    // The echo's short wait: a frame of 12 bytes or more that answers
    // `request`; 0 when none came within the echo wait (or the FIFO was
    // closed before the wait).
    std::size_t WaitForEcho(const vexa::sFrameHeader& request, std::uint8_t* buffer, std::size_t capacity);

    // Routes one received frame; called on the reader thread (public for
    // tests that feed frames directly). Never raises for a bad frame; a
    // channel's handler may raise.
    void Dispatch(const std::uint8_t* frame, std::size_t length);

    // Frames the dispatcher did not keep because no request was open.
    std::uint32_t UnclaimedFrames() const { return m_unclaimed.load(std::memory_order_relaxed); }
    // True while a request scope is open.
    bool RequestOpen() const { return m_requestOpen.load(); }

    // ---- Device commands --------------------------------------------------

    // cJumpToFirmware; eFailed (the board runs its firmware already) is success.
    void StartFirmware();
    // cResetBoard.
    void ResetBoard();
    // cOpenDevice; eVbattLoss: vexaError "No voltage on vehicle connector,
    // connect cable or check circuit".
    void OpenDevice();
    // cCloseDevice.
    void CloseDevice();
    // cEchoPacket with the short wait; no answer logs "   USB3.0 dropped
    // first response?" and is not an error.
    void Echo();
    // cGetBoardInfo; fills the eight records (missing bytes read as zero)
    // without examining the return code.
    void ReadBoardRecords(tBoardRecords& records);
    // cGetBoardInfo; raises on a refusal, then rebuilds the resource list
    // from the eight board types.
    void GetBoardInfo();
    // cSetPin to `address`. ePinConflict / ePinNotSupported: j2534Error
    // ERR_PIN_INVALID "Pin <a>, <b> in use by this device" / "... not
    // supported by this device".
    void PinControl(vexa::cVexaAddress address, bool connect, std::uint32_t pinA, std::uint32_t pinB);
    // cGetValue to `address`; the u32 value. eNotSupported: j2534Error
    // ERR_NOT_SUPPORTED "Parameter 0x<id> not supported by this device".
    std::uint32_t GetDeviceValue(vexa::cVexaAddress address, std::uint32_t parameter);
    // cSetValue to `address` with `parameter` and `value`.
    void SetDeviceValue(vexa::cVexaAddress address, std::uint32_t parameter, std::uint32_t value);
    // cSetValue parameter 1 (programming voltage). eInvalidIoctlValue:
    // j2534Error ERR_INVALID_IOCTL_VALUE "For Parameter 1, Value <v> out of range".
    void SetProgrammingValue(vexa::cVexaAddress address, std::uint32_t value);
    // cGetString to `address`; the text up to its first NUL, widened.
    std::wstring GetString(vexa::cVexaAddress address, std::uint32_t stringId);
    // Non-volatile slots 0xC001 .. 0xC00A (4-byte values at offsets 4 .. 40
    // of data area 1). Any other id: j2534Error ERR_INVALID_IOCTL_PARAM_ID
    // "Invalid parameter <id>" before anything is sent.
    std::uint32_t GetNonVolatileValue(std::uint32_t parameterId);
    void SetNonVolatileValue(std::uint32_t parameterId, std::uint32_t value);

private:
    friend class cRequestScope;

    // What the dispatcher does for the response of one outstanding request.
    struct sPendingEntry {
        enum class eKind { ClearRx, Periodic, Repeat };
        sPendingEntry(eKind k, std::uint16_t tid, vexa::cVexaAddress dest) : kind(k), majTid(tid), destination(dest) {}

        eKind kind = eKind::ClearRx;
        std::uint16_t majTid = 0;
        vexa::cVexaAddress destination;
        PASSTHRU_MSG periodicMsg{};
        std::uint32_t msgId = 0;
        sRepeatMessageSetup repeat{};
        std::uint32_t repeatId = 0;
    };

    // cDeviceLinkOwner
    void DispatchFrame(const std::uint8_t* frame, std::size_t length) override { Dispatch(frame, length); }
    void LinkLost() override { MarkConnectionBroken(); }
    cPassThruState* LinkSession() override { return this; }

    void SetPending(std::unique_ptr<sPendingEntry> entry);
    // Removes and returns the pending entry when it is the one `kind` of
    // response from `source` with `majTid` settles.
    std::unique_ptr<sPendingEntry> TakePending(std::uint16_t majTid, vexa::cVexaAddress source, bool tableAdd);
    void DropPending();

    void DispatchResponse(const vexa::cFrameView& frame, const vexa::sFrameHeader& header);
    void Keep(const std::uint8_t* frame, std::size_t length);
    void Unhandled(const vexa::cFrameView& frame, const wchar_t* reason);

    std::size_t Wait(const vexa::sFrameHeader& request, std::uint8_t* buffer, std::size_t capacity, bool echo);

    const std::wstring m_deviceName;
    std::atomic<std::uint32_t> m_deviceId;
    const sSessionTimings m_timings;

    std::atomic<bool> m_responseOverflow{false};
    cVFrameFIFO_wireframe m_responses;
    std::atomic<std::uint32_t> m_unclaimed{0};

    // Guards the status changes; reads need no lock.
    Lock m_statusLock;
    std::atomic<eConnectionStatus> m_status{eConnectionStatus::DEVICE_NOT_CONNECTED};

    Lock m_requestLock;
    std::atomic<std::thread::id> m_requestOwner{};
    std::atomic<bool> m_requestOpen{false};

    std::mutex m_pendingLock;
    std::unique_ptr<sPendingEntry> m_pending;

    mutable std::mutex m_resourceLock;
    std::vector<sDeviceResource> m_resources;
    std::atomic<std::uint32_t> m_voltagePin{0};
    std::atomic<std::uint32_t> m_groundPin{0};

    tAddressMap m_addressMap;
    vexa::cTransactionCounter m_transactions;
    cIncomingCallbacks m_callbacks;

    // Last: built when everything it reaches exists; stopped and joined in
    // the destructor before anything else goes.
    cDeviceLink m_link;
};

using cRequestScope = cPassThruState::cRequestScope;

}  // namespace kx
