#!/usr/bin/env python3
"""A J2534 client on ctypes alone, as Python diagnostic programs are written:
the structures are declared with one integer type for every J2534 field,
c_ulong (8 bytes on 64-bit Linux: libkexpt432_ulong.so) or c_uint32
(libkexpt432.so). Against a kxsim process on its default scenario it asks
the engine ECU for its engine speed over raw CAN (request on 7DF, answer on
7E8), reads the VIN over ISO 15765 with UDS ReadDataByIdentifier F190 (a
multi-frame answer under a flow-control filter), and checks the device walk,
configuration, a voltage, callbacks, periodic messages and the refusals of
bad values.

usage: passthru_ctypes_client.py ulong|uint32 LIBRARY KXSIM
"""
import ctypes
import json
import os
import subprocess
import sys
import tempfile
import time

STATUS_NOERROR = 0x00
ERR_INVALID_CHANNEL_ID = 0x02
ERR_INVALID_DEVICE_ID = 0x1A
ERR_INVALID_IOCTL_VALUE = 0x05
ERR_BUFFER_EMPTY = 0x10
ERR_INVALID_MSG = 0x0A
ERR_TIMEOUT = 0x09
CAN = 0x05
ISO15765 = 0x06
PASS_FILTER = 0x01
FLOW_CONTROL_FILTER = 0x03
GET_CONFIG = 0x01
SET_CONFIG = 0x02
READ_VBATT = 0x03
DATA_RATE = 0x01
LOOPBACK = 0x03
ISO15765_FRAME_PAD = 0x0040
TX_MSG_TYPE = 0x0001


def declare(word):
    """The J2534 structures with `word` for each integer field."""

    class PASSTHRU_MSG(ctypes.Structure):
        _fields_ = [("ProtocolID", word), ("RxStatus", word), ("TxFlags", word), ("Timestamp", word),
                    ("DataSize", word), ("ExtraDataIndex", word), ("Data", ctypes.c_ubyte * 4128)]

    class SCONFIG(ctypes.Structure):
        _fields_ = [("Parameter", word), ("Value", word)]

    class SCONFIG_LIST(ctypes.Structure):
        _fields_ = [("NumOfParams", word), ("ConfigPtr", ctypes.POINTER(SCONFIG))]

    return PASSTHRU_MSG, SCONFIG, SCONFIG_LIST


class Client:
    def __init__(self, path, word):
        self.word = word
        self.Msg, self.Config, self.ConfigList = declare(word)
        self.lib = ctypes.CDLL(path)
        p = ctypes.POINTER
        msg = p(self.Msg)
        self.sig("PassThruOpen", [ctypes.c_void_p, p(word)])
        self.sig("PassThruClose", [word])
        self.sig("PassThruConnect", [word, word, word, word, p(word)])
        self.sig("PassThruDisconnect", [word])
        self.sig("PassThruReadMsgs", [word, msg, p(word), word])
        self.sig("PassThruWriteMsgs", [word, msg, p(word), word])
        self.sig("PassThruStartMsgFilter", [word, word, msg, msg, msg, p(word)])
        self.sig("PassThruStartPeriodicMsg", [word, msg, p(word), word])
        self.sig("PassThruStopPeriodicMsg", [word, word])
        self.sig("PassThruIoctl", [word, word, ctypes.c_void_p, ctypes.c_void_p])
        self.sig("PassThruGetLastError", [ctypes.c_char_p])
        self.sig("PassThruReadVersion", [word, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p])
        self.sig("PassThruSetIncomingMsgCallback", [word, ctypes.c_void_p, word])
        char_pp = p(ctypes.c_char_p)
        self.sig("PassThruGetNextTorvane", [char_pp, p(word), char_pp])

    def sig(self, name, args):
        fn = getattr(self.lib, name)
        fn.argtypes = args
        # The status: a C long for the `unsigned long` clients, a 32-bit one otherwise.
        fn.restype = ctypes.c_long if self.word is ctypes.c_ulong else ctypes.c_int32
        setattr(self, name[8:], fn)

    def last_error(self):
        text = ctypes.create_string_buffer(80)
        self.GetLastError(text)
        return text.value.decode("latin-1")

    def check(self, status, what):
        if status != STATUS_NOERROR:
            raise AssertionError("%s: status 0x%X '%s'" % (what, status, self.last_error()))

    def message(self, protocol, can_id, data, tx_flags=0):
        m = self.Msg()
        m.ProtocolID = protocol
        m.TxFlags = tx_flags
        body = can_id.to_bytes(4, "big") + bytes(data)
        m.DataSize = len(body)
        ctypes.memmove(m.Data, body, len(body))
        return m

    def read_answer(self, channel, can_id, seconds=10):
        """The first received message (not an echo) from `can_id`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            batch = (self.Msg * 4)()
            n = self.word(4)
            status = self.ReadMsgs(channel, batch, ctypes.byref(n), 200)
            if status not in (STATUS_NOERROR, ERR_TIMEOUT, ERR_BUFFER_EMPTY):
                self.check(status, "PassThruReadMsgs")
            for m in batch[: n.value]:
                data = bytes(m.Data[: m.DataSize])
                if not m.RxStatus & TX_MSG_TYPE and data[:4] == can_id.to_bytes(4, "big") and m.DataSize > 4:
                    return m, data[4:]
        raise AssertionError("no answer from %X within %d s" % (can_id, seconds))


def expect(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok   " + what)


def raw_can(c, device):
    channel = c.word(0)
    c.check(c.Connect(device, CAN, 0, 500000, ctypes.byref(channel)), "PassThruConnect CAN")
    entries = (c.Config * 2)(c.Config(DATA_RATE, 0), c.Config(LOOPBACK, 0))
    config = c.ConfigList(2, entries)
    c.check(c.Ioctl(channel, GET_CONFIG, ctypes.byref(config), None), "GET_CONFIG")
    expect(entries[0].Value == 500000 and entries[1].Value == 0,
           "GET_CONFIG: DATA_RATE %d, LOOPBACK %d" % (entries[0].Value, entries[1].Value))
    mask, pattern, filter_id = c.message(CAN, 0xFFFFFFFF, []), c.message(CAN, 0x7E8, []), c.word(0)
    c.check(c.StartMsgFilter(channel, PASS_FILTER, mask, pattern, None, ctypes.byref(filter_id)), "filter")
    # The library's incoming-message callback with the client's own context:
    # a full 64-bit value in the unsigned long layout.
    context = (1 << 40 | 0x5A) if c.word is ctypes.c_ulong else 0x5A5A5A5A
    seen = []
    callback = ctypes.CFUNCTYPE(None, c.word)(lambda ctx: seen.append(ctx))
    c.check(c.SetIncomingMsgCallback(channel, callback, context), "PassThruSetIncomingMsgCallback")
    request = c.message(CAN, 0x7DF, [0x02, 0x01, 0x0C, 0, 0, 0, 0, 0])
    sent = c.word(1)
    c.check(c.WriteMsgs(channel, request, ctypes.byref(sent), 1000), "PassThruWriteMsgs")
    expect(sent.value == 1, "raw CAN: one request written")
    answer, data = c.read_answer(channel, 0x7E8)
    expect(answer.ProtocolID == CAN and data[:3] == bytes([0x04, 0x41, 0x0C]),
           "raw CAN: 7E8 answers 01 0C with %s" % data.hex(" "))
    rpm = (256 * data[3] + data[4]) / 4
    expect(300 <= rpm <= 10000, "raw CAN: engine speed %g rpm" % rpm)
    expect(seen and all(ctx == context for ctx in seen),
           "incoming-message callback called %d time(s) with context 0x%X" % (len(seen), context))
    c.check(c.SetIncomingMsgCallback(channel, None, 0), "PassThruSetIncomingMsgCallback(NULL)")
    # A periodic request every 20 ms: the engine answers each one.
    periodic, msg_id = c.message(CAN, 0x7E0, [0x02, 0x01, 0x0D, 0, 0, 0, 0, 0]), c.word(0)
    c.check(c.StartPeriodicMsg(channel, periodic, ctypes.byref(msg_id), 20), "PassThruStartPeriodicMsg")
    answers = 0
    while answers < 3:
        _, data = c.read_answer(channel, 0x7E8)
        answers += data[1:3] == bytes([0x41, 0x0D])
    c.check(c.StopPeriodicMsg(channel, msg_id), "PassThruStopPeriodicMsg")
    expect(msg_id.value != 0, "periodic message %d answered 3 times, stopped" % msg_id.value)
    c.check(c.Disconnect(channel), "PassThruDisconnect")


def iso15765_uds(c, device):
    channel = c.word(0)
    c.check(c.Connect(device, ISO15765, 0, 500000, ctypes.byref(channel)), "PassThruConnect ISO15765")
    mask = c.message(ISO15765, 0xFFFFFFFF, [])
    pattern = c.message(ISO15765, 0x7E8, [])
    flow = c.message(ISO15765, 0x7E0, [])
    filter_id = c.word(0)
    c.check(c.StartMsgFilter(channel, FLOW_CONTROL_FILTER, mask, pattern, flow, ctypes.byref(filter_id)),
            "flow control filter")
    request = c.message(ISO15765, 0x7E0, [0x22, 0xF1, 0x90], ISO15765_FRAME_PAD)
    sent = c.word(1)
    c.check(c.WriteMsgs(channel, request, ctypes.byref(sent), 1000), "PassThruWriteMsgs ISO15765")
    answer, data = c.read_answer(channel, 0x7E8)
    # ReadDataByIdentifier's positive response: 62, the identifier, the 17 VIN characters.
    expect(data[:3] == bytes([0x62, 0xF1, 0x90]) and len(data) == 20,
           "UDS 22 F190 answered with %d bytes" % len(data))
    vin = data[3:].decode("ascii")
    expect(vin == "1KXSIM00000000001", "UDS: VIN %s" % vin)
    c.check(c.Disconnect(channel), "PassThruDisconnect ISO15765")


def refusals(c, device):
    status = c.Connect(device + 1000, CAN, 0, 500000, ctypes.byref(c.word(0)))
    expect(status == ERR_INVALID_DEVICE_ID and c.last_error() == "DeviceID %d is invalid" % (device + 1000),
           "an unknown DeviceID: '%s'" % c.last_error())
    if c.word is not ctypes.c_ulong:
        return
    # Values above 32 bits are refused with the status of their kind, never cut.
    status = c.Connect(device | 1 << 32, CAN, 0, 500000, ctypes.byref(c.word(0)))
    expect(status == ERR_INVALID_DEVICE_ID and "does not fit in 32 bits" in c.last_error(),
           "a DeviceID above 32 bits: '%s'" % c.last_error())
    channel = c.word(0)
    c.check(c.Connect(device, CAN, 0, 500000, ctypes.byref(channel)), "PassThruConnect CAN")
    status = c.Disconnect(channel.value | 1 << 32)
    expect(status == ERR_INVALID_CHANNEL_ID, "a ChannelID above 32 bits: '%s'" % c.last_error())
    entry = (c.Config * 1)(c.Config(LOOPBACK, 1 << 32))
    config = c.ConfigList(1, entry)
    status = c.Ioctl(channel, SET_CONFIG, ctypes.byref(config), None)
    expect(status == ERR_INVALID_IOCTL_VALUE and "Value (0x100000000)" in c.last_error(),
           "SET_CONFIG with a Value above 32 bits: '%s'" % c.last_error())
    batch = (c.Msg * 2)(c.message(CAN, 0x7DF, [0x02, 0x01, 0x0C]), c.message(CAN, 0x7DF, [0x02, 0x01, 0x0D]))
    batch[1].TxFlags = 1 << 33
    sent = c.word(2)
    status = c.WriteMsgs(channel, batch, ctypes.byref(sent), 100)
    expect(status == ERR_INVALID_MSG and c.last_error() == "pMsg[1].TxFlags (0x200000000) does not fit in 32 bits"
           and sent.value == 0, "WriteMsgs with a TxFlags above 32 bits: '%s', %d sent" % (c.last_error(), sent.value))
    c.check(c.Disconnect(channel), "PassThruDisconnect")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("ulong", "uint32"):
        print(__doc__.strip().splitlines()[-1])
        return 2
    word = ctypes.c_ulong if sys.argv[1] == "ulong" else ctypes.c_uint32
    library, kxsim = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    with tempfile.TemporaryDirectory(prefix="kxpy") as work:
        folder = os.path.join(work, "kxsim")
        registration = os.path.join(work, "registration.json")
        with open(registration, "w") as f:
            json.dump({"NAME": "RAXO", "VENDOR": "Valtern Inc.", "SimulatorFolder": folder}, f)
        os.environ["KEXPT432_REGISTRATION"] = registration
        os.makedirs(os.path.join(work, "sysfs"))
        os.environ["KX_SYSFS_USB_DEVICES"] = os.path.join(work, "sysfs")
        sim = subprocess.Popen([kxsim, "run", "--folder", folder], stdout=subprocess.DEVNULL)
        try:
            c = Client(library, word)
            device = word(0)
            deadline = time.monotonic() + 20
            while c.Open(None, ctypes.byref(device)) != STATUS_NOERROR:
                if time.monotonic() > deadline or sim.poll() is not None:
                    raise AssertionError("PassThruOpen: '%s'" % c.last_error())
                time.sleep(0.1)
            # The device walk: a restart (null arguments), then one device and the end.
            c.check(c.GetNextTorvane(None, None, None), "PassThruGetNextTorvane restart")
            walked = []
            for _ in range(3):
                name, version, address = ctypes.c_char_p(), word(0xFFFF), ctypes.c_char_p()
                c.check(c.GetNextTorvane(ctypes.byref(name), ctypes.byref(version), ctypes.byref(address)),
                        "PassThruGetNextTorvane")
                if not name.value:
                    break
                walked.append((name.value.decode(), version.value, address.value.decode()))
            expect(walked == [("RAXO #000123 (in use)", 0, "USB\\VID_3A7C&PID_0432\\SIMRAXO010001230")],
                   "device walk: %s" % walked)
            fw, dll, api = (ctypes.create_string_buffer(80) for _ in range(3))
            c.check(c.ReadVersion(device, fw, dll, api), "PassThruReadVersion")
            expect(api.value == b"04.04", "API version %s, library %s" % (api.value.decode(), dll.value.decode()))
            millivolts = word(0)
            c.check(c.Ioctl(device, READ_VBATT, None, ctypes.byref(millivolts)), "READ_VBATT")
            expect(9000 <= millivolts.value <= 16000, "READ_VBATT %d mV" % millivolts.value)
            raw_can(c, device)
            iso15765_uds(c, device)
            refusals(c, device.value)
            c.check(c.Close(device), "PassThruClose")
        finally:
            sim.terminate()
            sim.wait(10)
    print("passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:
        print("FAIL: %s" % e)
        sys.exit(1)
