// The device link: joins a device session to its device. Owns the byte
// stream, the SLP line discipline and the transmit buffer; runs the reader
// thread that turns incoming bytes into frames for the session's dispatcher;
// and offers the two sends through which every frame leaves the library.
//
// A failed read is how the library learns that the device is gone: the
// reader thread logs it and has the session marked broken. Any other failure
// that ends the reader thread (a dispatcher or channel handler that raises)
// is logged and reported the same way, since nothing reads the device after
// it. A stop ends the reader quietly. A failed frame write raises
// vexaErrorDisconnect on the sender's thread.
//
// Threads. The reader thread is the only reader of the stream and the only
// user of the line discipline's receive side; the dispatcher runs on it.
// Senders may be on any application thread: the transmit buffer and the
// write are serialised by the link's transmit lock, so packets of two
// senders never mix. Nothing else is serialised: several senders of one
// device each wait for their own answers (the session's response slots).
// Stop may run on any thread, the reader thread included, and never waits
// for the reader; Join waits for it and must not run on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "j2534.h"
#include "link/cDeviceStream.h"
#include "link/slp_line_discipline.h"
#include "platform/library_thread.h"
#include "platform/lock.h"

namespace kx {

// The session as the link sees it. Called on the reader thread.
class cDeviceLinkOwner {
public:
    // One received wire frame (1 to 6144 bytes, valid during the call). May
    // raise; a vexaErrorBase ends the reader thread and marks the session broken.
    virtual void DispatchFrame(const std::uint8_t* frame, std::size_t length) = 0;
    // The link is lost: stop the link, wake every waiter. Called on the reader
    // thread, so it must not join the reader.
    virtual void LinkLost() = 0;
    // The session named by the errors the link raises (may be null).
    virtual cPassThruState* LinkSession() = 0;

protected:
    ~cDeviceLinkOwner() = default;
};

class cDeviceLink : private slp_frame_sink {
public:
    static constexpr std::size_t kTransmitBufferSize = 16384;
    static constexpr std::size_t kReadSize = 8192;

    // `stream` defaults to the USB stream (cHardwareStream).
    explicit cDeviceLink(cDeviceLinkOwner& owner, std::unique_ptr<cDeviceStream> stream = nullptr);
    // Stops the link and waits for the reader thread (unless called on it).
    ~cDeviceLink();
    cDeviceLink(const cDeviceLink&) = delete;
    cDeviceLink& operator=(const cDeviceLink&) = delete;

    // Opens the stream by the device's name, sets connected and starts the
    // reader thread. A stream that cannot be opened raises its vexaError and
    // the link stays stopped. A reader thread of an earlier start is joined
    // first. Must not run on the reader thread.
    void Start(const std::wstring& deviceName);
    // Clears connected and stops the stream (a pending read or write returns
    // 0). Does nothing on a stopped link. Any thread; never waits.
    void Stop();
    // Waits for the reader thread to end; at once when there is none or it
    // was joined already. Must not run on the reader thread (then it returns
    // at once without waiting). Several threads may join at the same time.
    void Join();

    bool IsConnected() const { return m_connected.load(); }
    bool OnReaderThread() const;

    // Sends one wire frame of `length` bytes (1 to 6144; other lengths raise
    // vexaError) as one SLP packet in one write. Returns length + 4; 0 when
    // the link is stopped (nothing is written, or the stop came during the
    // write). A failed write on a connected link logs "   frame_send
    // disconnect" and raises vexaErrorDisconnect.
    int SendFrame(const std::uint8_t* frame, std::size_t length);

    // Packs up to `count` cOutboundData packets for `msgs` into the transmit
    // buffer, message k with min_tID count - k, stopping before the first
    // that does not fit, and writes them with one write whose result is not
    // looked at (a lost link shows in the response wait that follows).
    // Returns the number of messages packed; -1 when the link is stopped.
    // A DataSize above 4128 raises j2534Error ERR_INVALID_MSG.
    int SendOutboundData(std::uint16_t destination, std::uint16_t majTid, std::uint32_t count, std::uint32_t timeout,
                         const PASSTHRU_MSG* msgs);
    // The same for a channel with a raw-CAN and an ISO 15765 endpoint: each
    // message goes to the endpoint of its ProtocolID.
    int SendOutboundData(const slp_endpoint& first, const slp_endpoint& second, std::uint16_t majTid,
                         std::uint32_t count, std::uint32_t timeout, const PASSTHRU_MSG* msgs);

    // "  cFIFO is running|not running" and, when running, the line
    // discipline's and the stream's dumps.
    void Dump() const;

    const slp_line_discipline& LineDiscipline() const { return m_slp; }
    cDeviceStream& Stream() { return *m_stream; }

private:
    bool slp_connected() const override { return m_connected.load(); }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override;

    void ReaderMain();
    void ReadLoop();
    template <class Build>
    int SendPacked(std::uint32_t count, Build&& build);

    cDeviceLinkOwner& m_owner;
    slp_line_discipline m_slp;
    std::unique_ptr<cDeviceStream> m_stream;
    // True from Start until Stop: the reader runs, frames are delivered and
    // sent only while it is set. Read and written by every thread.
    std::atomic<bool> m_connected{false};

    Lock m_txLock;
    std::uint8_t m_tx[kTransmitBufferSize];

    // Guards the thread object: Start, Join and the destructor.
    std::mutex m_threadLock;
    platform::cLibraryThread m_reader;
    std::atomic<std::thread::id> m_readerId{};
};

}  // namespace kx
