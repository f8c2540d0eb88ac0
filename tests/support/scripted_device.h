// A scripted stand-in for a device, for tests of the link, the session and
// the device commands. Test support only.
//
// cScriptedDevice takes the bytes the host writes, recovers the SLP packets
// with the line discipline the device side uses too (resynchronising on
// damage) and hands each request frame to a responder, which answers through Send
// (frames) or SendBytes (anything). Where the answers go is the transport's
// business: cInProcessTransport delivers them to a kx::cByteStream host end
// in the same process; the pty and named-pipe endpoints (device_endpoint.h)
// write them to an operating-system endpoint that the library opens.
//
// cModelDevice is a responder that answers the device commands like a
// healthy device and commits the faults it is told to.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/cByteStream.h"
#include "link/slp_line_discipline.h"
#include "link/slp_packet.h"
#include "session/vexa_payloads.h"

namespace kxtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes SlpPacket(const kx::vexa::cWireFrame& frame) {
    Bytes packet(kx::kSlpHeaderSize + frame.Size());
    kx::slp_put_header(packet.data(), static_cast<std::uint16_t>(frame.Size()));
    std::memcpy(packet.data() + kx::kSlpHeaderSize, frame.Data(), frame.Size());
    return packet;
}

inline kx::vexa::cWireFrame FrameOf(const Bytes& bytes) {
    return kx::vexa::cWireFrame::FromBytes(kx::vexa::cByteSpan(bytes.data(), bytes.size()));
}

class cScriptedDevice : private kx::slp_frame_sink {
public:
    cScriptedDevice() : m_slp(*this) {}

    using tResponder = std::function<void(const kx::vexa::cWireFrame& request, cScriptedDevice& device)>;
    using tOutput = std::function<void(const std::uint8_t* bytes, std::size_t n)>;

    void SetResponder(tResponder responder) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_responder = std::move(responder);
    }
    // Where the device's bytes go (set by the transport, which names itself
    // as `owner`); ClearOutput by an owner that was replaced meanwhile does nothing.
    void SetOutput(tOutput output, const void* owner = nullptr) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_output = std::move(output);
        m_outputOwner = owner;
    }
    void ClearOutput(const void* owner) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_outputOwner != owner) return;
        m_output = nullptr;
        m_outputOwner = nullptr;
    }

    // Bytes from the host, in any split; the packets are recovered as the
    // device does, skipping bytes that do not start a header.
    void OnHostBytes(const std::uint8_t* bytes, std::size_t n) {
        std::vector<kx::vexa::cWireFrame> frames;
        tResponder responder;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_slp.receive(bytes, n);
            frames.swap(m_recovered);
            for (auto& f : frames) m_requests.push_back(f);
            responder = m_responder;
        }
        m_changed.notify_all();
        for (auto& f : frames)
            if (responder) responder(f, *this);
    }

    void Send(const kx::vexa::cWireFrame& frame) { SendBytes(SlpPacket(frame)); }
    void SendBytes(const Bytes& bytes) {
        tOutput output;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            output = m_output;
        }
        if (output) output(bytes.data(), bytes.size());
    }

    std::vector<kx::vexa::cWireFrame> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    std::size_t RequestCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests.size();
    }
    // Waits (at most 5 s) until `n` requests have come; false when they did not.
    bool AwaitRequests(std::size_t n) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(5), [&] { return m_requests.size() >= n; });
    }

private:
    // kx::slp_frame_sink, called inside m_slp.receive with m_lock held.
    bool slp_connected() const override { return true; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override {
        m_recovered.push_back(kx::vexa::cWireFrame::FromBytes(kx::vexa::cByteSpan(frame, length)));
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    tResponder m_responder;
    tOutput m_output;
    const void* m_outputOwner = nullptr;
    kx::slp_line_discipline m_slp;
    std::vector<kx::vexa::cWireFrame> m_recovered;
    std::vector<kx::vexa::cWireFrame> m_requests;
};

// The host end of an in-process link to a cScriptedDevice: a kx::cByteStream.
class cInProcessHost : public kx::cByteStream {
public:
    explicit cInProcessHost(cScriptedDevice& device) : m_device(device) {
        device.SetOutput([this](const std::uint8_t* bytes, std::size_t n) { Deliver(bytes, n); }, this);
    }
    ~cInProcessHost() override { m_device.ClearOutput(this); }

    int Read(std::uint8_t* buffer, std::size_t capacity) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_readers++;
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return m_stopped || m_unplugged || !m_toHost.empty(); });
        m_readers--;
        if (m_stopped) return 0;
        if (m_toHost.empty()) return -1;
        const std::size_t n = std::min(capacity, m_toHost.size());
        for (std::size_t i = 0; i < n; ++i) {
            buffer[i] = m_toHost.front();
            m_toHost.pop_front();
        }
        return static_cast<int>(n);
    }
    int Write(const std::uint8_t* data, std::size_t size) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopped) return 0;
            if (m_unplugged) return -1;
            m_written += size;
        }
        m_device.OnHostBytes(data, size);
        return static_cast<int>(size);
    }
    void Stop() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        m_changed.notify_all();
    }

    // Pending and later reads fail once the queued bytes are gone; writes fail.
    void Unplug() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_unplugged = true;
        m_changed.notify_all();
    }
    bool Stopped() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stopped;
    }
    // Waits (at most 5 s) until a read is blocked.
    bool AwaitReader() {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(5), [&] { return m_readers > 0; });
    }
    std::size_t Written() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_written;
    }

private:
    void Deliver(const std::uint8_t* bytes, std::size_t n) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_toHost.insert(m_toHost.end(), bytes, bytes + n);
        m_changed.notify_all();
    }

    cScriptedDevice& m_device;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::uint8_t> m_toHost;
    bool m_stopped = false;
    bool m_unplugged = false;
    int m_readers = 0;
    std::size_t m_written = 0;
};

// A fault for the next requests of one command.
struct sFault {
    enum class eKind { Withhold, Answer, Short, WrongSource, WrongMaj };
    eKind kind = eKind::Withhold;
    std::uint32_t retval = 0;         // Answer
    std::optional<std::string> text;  // Answer
    std::size_t length = 16;          // Short: frame bytes kept
    int count = 1;                    // requests it acts on; negative: all

    static sFault Withhold() { return sFault{}; }
    static sFault Answer(std::uint32_t code, std::optional<std::string> text = std::nullopt) {
        sFault f;
        f.kind = eKind::Answer;
        f.retval = code;
        f.text = std::move(text);
        return f;
    }
    static sFault Short(std::size_t frameBytes) {
        sFault f;
        f.kind = eKind::Short;
        f.length = frameBytes;
        return f;
    }
};

// Answers the device commands like a healthy device with the state below.
// The state is changed through the setters, which take the model's lock (the
// device answers on the transport's thread).
class cModelDevice {
public:
    void SetValue(std::uint32_t parameter, std::uint32_t value) {
        std::lock_guard<std::mutex> guard(m_lock);
        values[parameter] = value;
    }
    void SetString(std::uint32_t id, std::string text) {
        std::lock_guard<std::mutex> guard(m_lock);
        strings[id] = std::move(text);
    }
    void SetBoardType(std::size_t index, std::uint8_t type) {
        std::lock_guard<std::mutex> guard(m_lock);
        boards.at(index).type = type;
    }
    // Every board a copy of board 0.
    void FillBoards() {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& b : boards) b = boards[0];
    }
    void CutBoardInfo(std::size_t frameBytes) {
        std::lock_guard<std::mutex> guard(m_lock);
        boardInfoLength = frameBytes;
    }

    cModelDevice() {
        boards[0].type = kx::vexa::BOARDTYPE_RAXO;
        boards[0].status = kx::vexa::BOARDSTATUS_FIRMWARE;
        boards[0].firmwareVersion = 0x01020200;
        boards[0].firmwareValid = 1;
        boards[0].bootloaderVersion = 0x01000000;
        boards[0].bootloaderValid = 1;
        boards[0].firmwareCrc = 0x11223344;
        boards[0].bootloaderCrc = 0x55667788;
    }

    void AddFault(std::uint16_t command, sFault fault) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_faults[command].push_back(fault);
    }
    // Sends every withheld answer (late responses).
    void ReleaseWithheld(cScriptedDevice& device) {
        std::vector<kx::vexa::cWireFrame> held;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            held.swap(m_withheld);
        }
        for (auto& f : held) device.Send(f);
    }

    cScriptedDevice::tResponder Responder() {
        return [this](const kx::vexa::cWireFrame& request, cScriptedDevice& device) { Respond(request, device); };
    }

    // The answer of a healthy device; none for frames that get no answer.
    std::optional<kx::vexa::cWireFrame> Answer(const kx::vexa::cWireFrame& request) {
        using namespace kx::vexa;
        const sFrameHeader h = request.Header();
        const cByteReader p = request.Payload();
        std::lock_guard<std::mutex> guard(m_lock);
        switch (h.command) {
            case cGetBoardInfo: {
                sBoardInfoResp info;
                info.boards = boards;
                cWireFrame frame = MakeResponse(h, info);
                if (boardInfoLength && *boardInfoLength < frame.Size()) frame.Bytes().resize(*boardInfoLength);
                return frame;
            }
            case cGetValue: {
                auto it = values.find(p.U32(0));
                if (it == values.end()) return MakeResponse(h, sStatusResp{eNotSupported, std::nullopt});
                return MakeResponse(h, sGetValueResp{eSuccess, it->second});
            }
            case cSetValue:
                values[p.U32(0)] = p.U32(4);
                return MakeResponse(h, sStatusResp{});
            case cGetString: {
                sGetStringResp resp;
                auto it = strings.find(p.U32(0));
                if (it == strings.end()) return MakeResponse(h, sStatusResp{eNotSupported, std::nullopt});
                resp.text = it->second;
                return MakeResponse(h, resp);
            }
            case cGetData: {
                const std::uint32_t offset = p.U32(4), count = p.U32(8);
                if (p.U32(0) != kDataAreaNonVolatile || offset + count > nonVolatile.size())
                    return MakeResponse(h, sStatusResp{eInvalidValue, std::nullopt});
                sGetDataResp resp;
                resp.data = cByteSpan(nonVolatile.data() + offset, count);
                return MakeResponse(h, resp);
            }
            case cSetData: {
                const std::uint32_t offset = p.U32(4), count = p.U32(8);
                if (p.U32(0) != kDataAreaNonVolatile || p.U32(12) != kWriteGuard ||
                    offset + count > nonVolatile.size() || !p.Has(16, count))
                    return MakeResponse(h, sStatusResp{eFailed, std::string("write refused")});
                for (std::uint32_t i = 0; i < count; ++i) nonVolatile[offset + i] = p.U8(16 + i);
                return MakeResponse(h, sStatusResp{});
            }
            case cEchoPacket:
                return MakeFrame(ResponseHeaderFor(h), sStatusResp{});
            case cOutboundData:
                return std::nullopt;
            default:
                return MakeResponse(h, sStatusResp{});
        }
    }

private:
    std::array<kx::vexa::sBoardWireRecord, 8> boards{};
    std::map<std::uint32_t, std::uint32_t> values;  // by device parameter id
    std::map<std::uint32_t, std::string> strings;   // by string id
    std::array<std::uint8_t, 64> nonVolatile{};     // data area 1
    std::optional<std::size_t> boardInfoLength;     // cut the board information response short

    void Respond(const kx::vexa::cWireFrame& request, cScriptedDevice& device) {
        using namespace kx::vexa;
        std::optional<sFault> fault = TakeFault(request.Header().command);
        if (fault && fault->kind == sFault::eKind::Answer) {
            device.Send(MakeResponse(request.Header(), sStatusResp{fault->retval, fault->text}));
            return;
        }
        std::optional<cWireFrame> answer = Answer(request);
        if (!answer) return;
        if (!fault) return device.Send(*answer);
        switch (fault->kind) {
            case sFault::eKind::Withhold: {
                std::lock_guard<std::mutex> guard(m_lock);
                m_withheld.push_back(*answer);
                return;
            }
            case sFault::eKind::Short:
                answer->Bytes().resize(std::min(answer->Size(), fault->length));
                return device.Send(*answer);
            case sFault::eKind::WrongSource: {
                sFrameHeader h = answer->Header();
                h.src = cVexaAddress(0x02, 0x00);
                answer->SetHeader(h);
                return device.Send(*answer);
            }
            case sFault::eKind::WrongMaj: {
                sFrameHeader h = answer->Header();
                h.majTid = static_cast<std::uint16_t>(h.majTid + 1);
                answer->SetHeader(h);
                return device.Send(*answer);
            }
            case sFault::eKind::Answer:
                return;
        }
    }

    std::optional<sFault> TakeFault(std::uint16_t command) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_faults.find(command);
        if (it == m_faults.end() || it->second.empty()) return std::nullopt;
        sFault fault = it->second.front();
        if (fault.count > 0 && --it->second.front().count == 0) it->second.erase(it->second.begin());
        return fault;
    }

    std::mutex m_lock;
    std::map<std::uint16_t, std::vector<sFault>> m_faults;
    std::vector<kx::vexa::cWireFrame> m_withheld;
};

}  // namespace kxtest
