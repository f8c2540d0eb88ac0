// The device session: one per device that the library has opened or is
// probing. Owns the link to the device and the response slots, hands out
// transaction identifiers, sends requests and matches their responses, routes
// every incoming frame (on the link's reader thread) to the waiting requester
// or to the channel that owns the frame's source address, and carries the
// connection status that every API call checks.
//
// Requests. Every waiter holds a cRequestScope: a response slot keyed by
// the addresses it sends to and a maj_tID of its own. Waiters of one device
// wait side by side, each for its own frames; only sending is serialised
// (by the link, one packet or one batch at a time), so a request is never
// held up for longer than the sends ahead of it. Frames that no open scope
// claims (periodic confirmations above all) are dropped at once and cannot
// pile up.
//
// Losing the link. MarkConnectionBroken stops the link, closes every
// response slot and every channel's receive FIFO, so that every thread that
// waits on this device wakes into vexaErrorDisconnect; it is idempotent and
// a broken session stays broken. A response that does not come within the
// response wait marks the session broken at once, so every other waiter on
// the device fails at once too.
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
#include <vector>

#include "channels/cIncomingCallbacks.h"
#include "channels/cPassThruChannel.h"
#include "link/cDeviceLink.h"
#include "link/pt_vlenfifo.h"
#include "platform/lock.h"
#include "session/board_record.h"
#include "session/board_resources.h"
#include "session/cResponseSlots.h"
#include "session/cTransactionCounter.h"
#include "session/cVexaAddress.h"
#include "session/map_threadsafe.h"
#include "session/wireframe.h"

namespace kx {

#define KX_CONNECTION_STATUSES(X) \
    X(DEVICE_NOT_CONNECTED, 0) \
    X(DEVICE_CONNECTED, 1) \
    X(DEVICE_CONNECTION_BROKEN, 2)

enum class eConnectionStatus : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_CONNECTION_STATUSES(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};

// "1:DEVICE_CONNECTED"; "?status?" for any other value.
std::wstring PrintConnectionStatus(std::uint32_t status);

// How long the session waits. The real values are the defaults; tests of the
// time-outs themselves shorten them.
struct sSessionTimings {
    std::uint32_t responseWaitMs = 10000;  // every waited command
    std::uint32_t echoWaitMs = 250;        // the echo only
};

// The timings of the sessions that the library's open path makes: the
// device's contract above. A program that links the library's core (its
// tests) may shorten them before it opens a device, to drive the paths of
// a lost answer without waiting the whole contract out.
sSessionTimings& DefaultSessionTimings();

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

    // The device dump: name, status, response slots, link, channels.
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
    // The resources switched onto those pins (kNoEndpointAddress for none),
    // set together with their pin.
    vexa::cVexaAddress VoltageResource() const { return vexa::cVexaAddress::FromValue(m_voltageResource.load()); }
    vexa::cVexaAddress GroundResource() const { return vexa::cVexaAddress::FromValue(m_groundResource.load()); }
    void SetVoltageSource(std::uint32_t pin, vexa::cVexaAddress resource) {
        m_voltageResource.store(resource.Value());
        m_voltagePin.store(pin);
    }
    void SetGroundSwitch(std::uint32_t pin, vexa::cVexaAddress resource) {
        m_groundResource.store(resource.Value());
        m_groundPin.store(pin);
    }
    // Held by every change of what takes the device's pins and resources (a
    // channel's connect, a pin parameter, the programming voltage) from its
    // checks to its new state, device requests included: two of them never
    // both find the same pin, resource or J2534-1 protocol free.
    std::mutex& PinsLock() { return m_pinsLock; }

    // ---- Requests -------------------------------------------------------

    vexa::cTransactionCounter& TransactionCounter() { return m_transactions; }

    // One waiter on the device: a request and its response, or a transmit
    // transaction and every frame it reads. Opening the scope opens a
    // response slot (session/cResponseSlots.h): it reserves the maj_tID the
    // waiter sends under (TransactionId: 1 .. 255, never 0, never one that
    // another open scope of this device holds) and takes the frames from
    // the scope's destination (a second address for a channel with two
    // endpoints) that carry that id, in arrival order, and nothing else.
    // Scopes of one device are independent: several threads may wait at
    // once, each sees only its own frames, and sends are serialised frame
    // by frame by the link. Raises vexaErrorDisconnect at once when the
    // session is broken, and vexaError on the session's reader thread
    // (which alone could deliver the response).
    class cRequestScope {
    public:
        cRequestScope(cPassThruState& session, vexa::cVexaAddress destination);
        cRequestScope(cPassThruState& session, vexa::cVexaAddress first, vexa::cVexaAddress second);
        // Closes the slot: frames that come for it later are dropped.
        ~cRequestScope();
        cRequestScope(const cRequestScope&) = delete;
        cRequestScope& operator=(const cRequestScope&) = delete;

        cPassThruState& Session() { return m_session; }
        std::uint16_t TransactionId() const { return m_slot.TransactionId(); }
        vexa::cVexaAddress Destination() const { return m_slot.Destination(); }

        // The request with `payload` to the destination under the scope's maj_tID.
        template <class P>
        vexa::cWireFrame Frame(const P& payload) const {
            return vexa::MakeRequest(Destination(), TransactionId(), payload);
        }

        // What the dispatcher must do with the scope's response before the
        // waiter sees it. Set before sending; cleared by the first response
        // of that kind whatever its return code, at the latest when the
        // scope ends.
        void ExpectClearRx();
        void ExpectPeriodicAdded(const PASSTHRU_MSG& msg, std::uint32_t msgId);
        void ExpectRepeatAdded(const sRepeatMessageSetup& setup, std::uint32_t id);

        // True when a frame is waiting in the slot (never waits).
        bool HasFrames();
        // Moves the next frame of the slot (12 bytes or more) into `buffer`,
        // waiting for one until `deadline`. Returns its length;
        // kFifoTimedOut when the deadline passed first (nothing else
        // happens: the caller decides what a missed deadline means);
        // kFifoRecordTooLong when it was longer than `capacity` (dropped).
        // Raises vexaErrorDisconnect when the session is broken, before or
        // during the wait.
        std::int32_t TakeFrame(const Deadline& deadline, void* buffer, std::size_t capacity);

        // The response wait: the next frame of 20 bytes or more within the
        // session's response wait, copied into `buffer`; its length.
        // Shorter frames are logged and dropped. No response in time: logs,
        // marks the session broken and raises vexaErrorDisconnect.
        std::size_t WaitForResponse(std::uint8_t* buffer, std::size_t capacity);
        // The echo's short wait: the next frame within the echo wait; 0 when
        // none came (or the session is broken).
        std::size_t WaitForEcho(std::uint8_t* buffer, std::size_t capacity);

    private:
        friend class cPassThruState;
        std::size_t Wait(std::uint8_t* buffer, std::size_t capacity, bool echo);

        cPassThruState& m_session;
        cResponseSlot& m_slot;
    };

    // Sends `request` (a frame of the scope: its maj_tID, to one of its
    // addresses; anything else raises vexaError) and waits for its response
    // as WaitForResponse does. A return code that is neither 0 nor in
    // `accepted` raises vexaError (ERR_NOT_SUPPORTED for eNotSupported,
    // else ERR_FAILED) quoting the device's text or, when it sent none,
    // `waitText`. Returns the response.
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

    // One request with its own scope to `destination`.
    template <class P>
    vexa::cWireFrame Request(vexa::cVexaAddress destination, const P& payload, const wchar_t* waitText,
                             std::size_t capacity = kResponseCapacity,
                             std::initializer_list<std::uint32_t> accepted = {}) {
        cRequestScope scope(*this, destination);
        return SendAndWait(scope, scope.Frame(payload), waitText, capacity, accepted);
    }

    // The link's frame send. Returns length + 4, or 0 when the link is
    // stopped. A write failure marks the session broken and raises
    // vexaErrorDisconnect.
    int SendFrame(const std::uint8_t* frame, std::size_t length);
    int SendFrame(const vexa::cWireFrame& frame) { return SendFrame(frame.Data(), frame.Size()); }

    // A transmit transaction's batch (inside the transaction's scope, with
    // its maj_tID and destination): the link's outbound-data send, min_tID
    // counting down from `count`, one write. Returns the number packed; -1
    // when the link is stopped.
    int SendOutboundData(vexa::cVexaAddress destination, std::uint16_t majTid, std::uint32_t count,
                         std::uint32_t timeout, const PASSTHRU_MSG* msgs);
    // The same for a channel with two endpoints (a scope on both addresses):
    // each message goes to the endpoint of its ProtocolID.
    int SendOutboundData(const slp_endpoint& first, const slp_endpoint& second, std::uint16_t majTid,
                         std::uint32_t count, std::uint32_t timeout, const PASSTHRU_MSG* msgs);

    // Routes one received frame; called on the reader thread (public for
    // tests that feed frames directly). Never raises for a bad frame; a
    // channel's handler may raise.
    void Dispatch(const std::uint8_t* frame, std::size_t length);

    // Frames that no open scope claimed (dropped by the dispatcher).
    std::uint32_t UnclaimedFrames() const { return m_slots.Unclaimed(); }
    // The response slots (tests and the dump).
    cResponseSlotTable& Slots() { return m_slots; }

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

    // cDeviceLinkOwner
    void DispatchFrame(const std::uint8_t* frame, std::size_t length) override { Dispatch(frame, length); }
    void LinkLost() override { MarkConnectionBroken(); }
    cPassThruState* LinkSession() override { return this; }

    void DispatchResponse(const vexa::cFrameView& frame, const vexa::sFrameHeader& header);
    void Keep(const vexa::cFrameView& frame, const vexa::sFrameHeader& header);
    void Unhandled(const vexa::cFrameView& frame, const wchar_t* reason);

    // The slot of `scope`, checked to belong to this session.
    void CheckScope(cRequestScope& scope);

    const std::wstring m_deviceName;
    std::atomic<std::uint32_t> m_deviceId;
    const sSessionTimings m_timings;

    // Guards the status changes; reads need no lock.
    Lock m_statusLock;
    std::atomic<eConnectionStatus> m_status{eConnectionStatus::DEVICE_NOT_CONNECTED};

    mutable std::mutex m_resourceLock;
    std::vector<sDeviceResource> m_resources;
    std::atomic<std::uint32_t> m_voltagePin{0};
    std::atomic<std::uint32_t> m_groundPin{0};
    std::atomic<std::uint16_t> m_voltageResource{vexa::kNoEndpointAddress.Value()};
    std::atomic<std::uint16_t> m_groundResource{vexa::kNoEndpointAddress.Value()};
    std::mutex m_pinsLock;

    tAddressMap m_addressMap;
    vexa::cTransactionCounter m_transactions;
    cResponseSlotTable m_slots;
    cIncomingCallbacks m_callbacks;

    // Last: built when everything it reaches exists; stopped and joined in
    // the destructor before anything else goes.
    cDeviceLink m_link;
};

using cRequestScope = cPassThruState::cRequestScope;

}  // namespace kx
