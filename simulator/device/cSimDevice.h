// The simulated Kestrix: the device's firmware as a model with no I/O.
//
// Bytes from the host go in (Receive), bytes for the host come out
// (TakeOutput), and time moves only when the clock it was given says so
// (Advance). Inside it are the SLP receive side with byte-wise
// resynchronisation, the dispatcher with its response rules, the eight board
// slots in firmware or bootloader mode, the device values, strings,
// non-volatile data, pins and programming voltage, the reflash state machine
// with reset and re-arrival, the channel endpoints with their tables and
// transmit queues, the vehicle's buses, and the faults it commits on demand.
//
// Not thread-safe: one thread at a time (cDeviceHost serialises a running
// device). Nothing here blocks.
//
// USB presence. A device is Present (the host can open it), Leaving (it has
// answered a reset, or finished rewriting its main bootloader, and waits for
// the host to close its handle: it answers nothing more) or Absent (gone from
// the bus: after the host closed, or unplugged). A reset returns to Present
// by itself after the re-arrival delay, in bootloader mode; an unplugged
// device returns only when replugged. The transport watches UsbState() and
// makes the endpoint appear and disappear; the instance ID never changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device_config.h"
#include "device/fault_rules.h"
#include "device/pin_map.h"
#include "device/scheduler.h"
#include "device/sim_clock.h"
#include "device/trace.h"
#include "bus/bus_set.h"
#include "endpoint/channel_set.h"
#include "endpoint/endpoint_host.h"
#include "session/wireframe.h"

namespace kx {
class slp_line_discipline;
}

namespace kxsim {

class cVehicle;
class iEcu;

enum class eUsbState { Present, Leaving, Absent };
const char* UsbStateName(eUsbState state);

struct sDeviceStats {
    std::uint64_t framesIn = 0;      // frames recovered from the host's bytes
    std::uint64_t framesOut = 0;     // frames sent to the host
    std::uint64_t outOfSync = 0;     // bytes skipped while looking for a packet header
    std::uint64_t malformed = 0;     // frames too short for a header, or from the wrong side
    std::uint64_t unsupported = 0;   // requests answered eNotSupported
    std::uint64_t droppedOut = 0;    // frames produced while no host had the device open
    std::uint64_t faultsApplied = 0; // rule faults committed
};

// What a reflash left behind on one board image.
struct sReflashRecord {
    std::uint32_t boardIndex = 0;  // 1 .. 8
    std::vector<std::uint8_t> header;
    std::uint32_t totalSize = 0;     // as announced, header included
    std::vector<std::uint8_t> body;  // the image bytes after the header, as received
    bool complete = false;
};

class cSimDevice final : private iEndpointHost {
public:
    cSimDevice(sDeviceConfig config, const iClock& clock);
    ~cSimDevice();
    cSimDevice(const cSimDevice&) = delete;
    cSimDevice& operator=(const cSimDevice&) = delete;

    const std::string& Serial() const { return m_config.serial; }
    std::string InstanceId() const { return m_config.InstanceId(); }
    std::string DisplayName() const { return m_config.DisplayName(); }
    const sDeviceConfig& Config() const { return m_config; }

    // ---- The link, driven by the transport -----------------------------

    // A host opened / closed the device's endpoint. Output produced while no
    // host has it open is dropped (counted in droppedOut).
    void HostOpened();
    void HostClosed();
    bool HostHasOpen() const { return m_hostOpen; }
    // Bytes written by the host: any amount, packets split or joined anyhow.
    void Receive(const std::uint8_t* bytes, std::size_t n);
    // Runs everything due by the clock's current time.
    void Advance();
    // When Advance next has something to do; none while nothing is scheduled.
    std::optional<std::uint64_t> NextDueMicros() const { return m_scheduler.NextDue(); }
    // The bytes for the host, in order, as the chunks the transport should
    // write one by one (split-output faults make more, smaller chunks).
    std::vector<std::vector<std::uint8_t>> TakeOutput();
    bool HasOutput() const { return !m_output.empty(); }
    eUsbState UsbState() const { return m_usb; }
    // Counts departures from the bus, so a watcher notices a leave and return
    // that happened between two looks.
    std::uint64_t Departures() const { return m_departures; }

    void SetTraceSink(tTraceSink sink) { m_trace = std::move(sink); }

    // ---- Observation -----------------------------------------------------

    sSimBoardSlot Board(std::size_t index) const { return m_boards.at(index); }  // index 0: board bit 0x01
    bool DeviceOpen() const { return m_deviceOpen; }
    bool VehiclePower() const { return m_vehiclePower; }
    bool InBootloader() const;
    const std::array<std::uint8_t, kNonVolatileSize>& NonVolatile() const { return m_nonVolatile; }
    std::uint32_t ProgrammingVoltage() const { return m_programmingVoltage; }
    const cPinMap& Pins() const { return m_pins; }
    std::vector<const cSimChannel*> Channels() const { return m_channels.Channels(); }
    const cSimChannel* Channel(kx::vexa::cVexaAddress address) const { return m_channels.Find(address); }
    const cBusSet& Buses() const { return m_buses; }
    // For tests that put a node of their own on a bus (under Control, or on a bare model).
    cBusSet& Buses() { return m_buses; }
    // A scenario ECU by name, for its control commands; null when there is none.
    iEcu* Ecu(const std::string& name);
    // The last reflash of a board image; kind 1 bootloader, 2 firmware.
    const sReflashRecord* LastReflash(std::size_t boardIndex, std::uint16_t kind) const;
    const sDeviceStats& Stats() const { return m_stats; }
    std::uint32_t ClockMicros32() const { return Timestamp(); }

    // ---- Faults and control (tests, the scenario, kxsim's control input) --

    void AddFault(const sFaultRule& rule);
    void ClearFaults();
    // Sends every answer a Withhold rule kept back, in order (late responses).
    void ReleaseWithheld();
    std::size_t WithheldCount() const { return m_withheld.size(); }

    // The link drops when `frames` more frames have arrived from the host
    // (0: now), before the last of them is answered. Dropping the link is an
    // unplug: the host's pending reads fail.
    void DropLinkAfterFrames(std::uint32_t frames);
    void Unplug();
    void Replug();
    void SetVehiclePower(bool on);
    // A device-level value (cGetValue to the main board), e.g. 0x03 the
    // battery voltage in mV, in place of its default.
    void SetDeviceValue(std::uint32_t id, std::uint32_t value);
    void SetBoard(std::size_t index, const sSimBoardSlot& board);

    // One-shot faults for the next transmissions (positions are count-down values).
    // Queue-full at v, only where the rule allows it (a message of the write
    // queued, none older) unless forced.
    void QueueFullAt(std::uint16_t position, bool force = false);
    void FailMessageAt(std::uint16_t position, std::uint32_t indicationCode);
    void SkipConfirmationAt(std::uint16_t position);
    void SwapConfirmationsAt(std::uint16_t position);
    void SetPerFrameOutboundResponses(bool on) { m_perFrameOutbound = on; }
    void SetPeriodicIndications(bool on) { m_periodicIndications = on; }

    // Output shaping and injection: every packet split into chunks of at most
    // `bytes` (0: whole packets); raw bytes (garbage, broken headers); junk
    // in which no four bytes form a valid header; any frame as a packet; an
    // indication or an inbound record from an endpoint.
    void SplitOutput(std::size_t bytes) { m_splitOutput = bytes; }
    void InjectBytes(const std::vector<std::uint8_t>& bytes);
    void InjectGarbage(std::size_t count);
    void InjectFrame(const kx::vexa::cWireFrame& frame);
    void InjectIndication(kx::vexa::cVexaAddress source, std::uint32_t code, std::uint32_t word = 0);
    // A cInboundData record from an open endpoint; `declaredCount` other than
    // the data size makes the record lie about its length, `busCount` other
    // than the data size about the bytes seen on the bus.
    bool InjectInbound(kx::vexa::cVexaAddress endpoint, const std::vector<std::uint8_t>& data, std::uint32_t status = 0,
                       std::optional<std::uint16_t> declaredCount = std::nullopt,
                       std::optional<std::uint16_t> busCount = std::nullopt);
    // `count` frames from another node on a bus (by scenario name, or
    // "pins-A-B"), in channel message form (on CAN: four identifier bytes,
    // status 0x100 for a 29-bit one), all at once; false when there is no
    // such bus or the message is no frame of it.
    bool InjectBusFrame(const std::string& bus, const std::vector<std::uint8_t>& data, std::uint32_t status = 0,
                        std::uint32_t count = 1);

private:
    class cSlpSink;
    struct sReflashState {
        bool active = false;
        std::uint32_t boardIndex = 0;
        std::uint16_t kind = 0;
        std::uint32_t remaining = 0;
        std::uint32_t requested = 0;
        sReflashRecord record;
    };

    // iEndpointHost
    // The clock, or the due time of the timed action running now.
    std::uint64_t Now() const override { return m_scheduler.Current().value_or(m_clock.NowMicros()); }
    void TraceBus(const cBus& bus, const sBusLogEntry& entry) override;
    std::uint32_t Timestamp() const override { return static_cast<std::uint32_t>(Now()); }
    void SendToHost(const kx::vexa::cWireFrame& frame) override;
    bool LinkFull() const override { return m_outputBytes >= kLinkBufferBytes; }
    cScheduler& Scheduler() override { return m_scheduler; }
    void Note(const std::string& text) override;
    const sDeviceTiming& Timing() const override { return m_config.timing; }
    bool PeriodicIndications() const override { return m_periodicIndications; }
    bool PerFrameOutboundResponses() const override { return m_perFrameOutbound; }
    std::uint32_t NewHandle() override;
    sWriteFaults& WriteFaults() override { return m_writeFaults; }

    void OnFrame(const std::uint8_t* frame, std::size_t length);
    std::optional<kx::vexa::cWireFrame> Dispatch(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> MainBoard(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> OtherBoard(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> PinResource(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p,
                                                    std::uint8_t boardType, std::uint8_t resource);
    std::optional<kx::vexa::cWireFrame> GetValue(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> SetValue(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> GetString(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p,
                                                  std::size_t boardIndex);
    std::optional<kx::vexa::cWireFrame> GetData(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> SetData(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> JumpToFirmware(const kx::vexa::sFrameHeader& h);
    std::optional<kx::vexa::cWireFrame> ResetBoard(const kx::vexa::sFrameHeader& h);
    std::optional<kx::vexa::cWireFrame> Unprotect(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> Reflash(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    kx::vexa::cWireFrame BoardInfo(const kx::vexa::sFrameHeader& h) const;

    // The rule that acts on this request, with its use counted.
    std::optional<sFaultRule> TakeFault(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    void Deliver(const sFaultRule* fault, const kx::vexa::cWireFrame& response);
    void SendPacket(const std::uint8_t* frame, std::size_t length);

    // A fresh SLP receive side, as after power-on: nothing half-received survives.
    void RestartLink();
    void CloseEverything();
    void LeaveBus(const std::string& why);
    void Depart();
    void ReturnAfterReset();
    void Trace(eTraceKind kind, const std::uint8_t* frame, std::size_t length);

    sDeviceConfig m_config;
    const iClock& m_clock;
    cScheduler m_scheduler;
    tTraceSink m_trace;
    std::unique_ptr<cSlpSink> m_sink;
    std::unique_ptr<kx::slp_line_discipline> m_slp;
    std::uint32_t m_slpOutOfSyncSeen = 0;

    std::array<sSimBoardSlot, 8> m_boards;
    bool m_vehiclePower = true;
    bool m_deviceOpen = false;
    std::array<std::uint8_t, kNonVolatileSize> m_nonVolatile{};
    std::uint32_t m_programmingVoltage = 0;  // mV set by value 1; 0 off
    std::array<bool, 8> m_unprotected{};
    sReflashState m_reflash;
    std::vector<sReflashRecord> m_reflashLog;

    cPinMap m_pins;
    cBusSet m_buses;
    std::unique_ptr<cVehicle> m_vehicle;  // the ECUs and traffic on the buses
    cChannelSet m_channels;
    std::uint32_t m_lastHandle = 0;
    sWriteFaults m_writeFaults;
    bool m_perFrameOutbound = false;
    bool m_periodicIndications = true;

    struct sRuleState {
        sFaultRule rule;
        std::uint32_t seen = 0;
        std::int32_t used = 0;
    };
    std::vector<sRuleState> m_rules;
    // A rule that shapes an answer the device gives later (an initialisation,
    // a job of an endpoint): it acts on the response that carries the
    // request's address, command and maj_tID when that is sent.
    struct sDeferredFault {
        kx::vexa::cVexaAddress source;
        std::uint16_t command = 0;
        std::uint16_t majTid = 0;
        sFaultRule rule;
    };
    std::vector<sDeferredFault> m_deferredFaults;
    std::vector<kx::vexa::cWireFrame> m_withheld;
    std::optional<std::uint32_t> m_dropAfterFrames;
    std::size_t m_splitOutput = 0;

    bool m_hostOpen = false;
    eUsbState m_usb = eUsbState::Present;
    std::uint64_t m_departures = 0;
    bool m_returnAfterDeparture = false;  // a reset (not an unplug) made it leave
    cScheduler::tId m_leaveTimer = 0;
    std::function<void()> m_afterResponse;  // what a handler does once its answer is out (leaving the bus)
    std::vector<std::vector<std::uint8_t>> m_output;
    // What the device hands the link before received records wait for the
    // host to take it (responses are never held back).
    static constexpr std::size_t kLinkBufferBytes = 64u << 10;
    std::size_t m_outputBytes = 0;
    sDeviceStats m_stats;
};

}  // namespace kxsim
