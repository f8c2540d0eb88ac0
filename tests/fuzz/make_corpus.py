#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets to tests/fuzz/corpus/<target>/.

Each seed is a short, well-formed example of what its target reads, so a run
starts from the paths a device really takes (a complete transfer, a
confirmation, an initialisation answer) instead of finding them by chance.
Run it again after changing a target's input layout.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

INBOUND, INDICATION = 0, 1


def u16(v):
    return struct.pack('<H', v)


def u32(v):
    return struct.pack('<I', v)


def record(data, status=0, timestamp=0x1000):
    """A receive record: status, timestamp, bus byte count, byte count, bytes."""
    return u32(status) + u32(timestamp) + u16(len(data)) + u16(len(data)) + bytes(data)


def indication(code, extra=b'', timestamp=0x2000):
    return u32(code) + u32(timestamp) + extra


def step(kind, flags, payload, maj=0, minor=0):
    """A channel target's step (tests/fuzz/fuzz_channels.h)."""
    return bytes([kind, flags]) + u16(maj) + u16(minor) + u16(len(payload)) + payload


def kline_sum(data):
    return sum(data) & 0xFF


def j1850_crc(data):
    crc = 0xFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1D) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc ^ 0xFF


def twos(data):
    return (-sum(data)) & 0xFF


IMSG_TX_DONE = 0x106


def channel():
    # Flags: bit 0 loopback, bits 1-2 source (0 CAN, 2 ISO endpoint, 3 its raw CAN), bits 3-4 mixed format.
    ff = [0, 0, 0x07, 0xE8, 0x10, 0x0A, 1, 2, 3, 4, 5, 6]
    cf = [0, 0, 0x07, 0xE8, 0x21, 7, 8, 9, 10, 0xCC, 0xCC, 0xCC]
    yield 'iso-transfer', step(INBOUND, 0x04, record(ff)) + step(INBOUND, 0x04, record(cf))
    yield 'iso-single', step(INBOUND, 0x04, record([0, 0, 0x07, 0xE8, 0x03, 0x41, 0x0C, 0x1A]))
    yield 'can-frame', step(INBOUND, 0x00, record([0, 0, 0x07, 0xE8, 0x02, 0x01, 0x00]))
    yield 'can-tx-done', step(INDICATION, 0x01, indication(IMSG_TX_DONE), maj=1, minor=1)


def kline():
    # Flags: bits 0-1 the channel (0 ISO 9141, 1 ISO 14230 sniffing, 2 without checksum).
    answer = [0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10]
    yield 'iso9141-answer', step(INBOUND, 0x00, record(answer + [kline_sum(answer)]))
    kwp = [0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F]
    yield 'iso14230-answer', step(INBOUND, 0x01, record(kwp + [kline_sum(kwp)]))
    yield 'iso14230-no-checksum', step(INBOUND, 0x02, record([0x82, 0xF1, 0x10, 0x50, 0x81]))
    # Answers to the two initialisations (read from any payload).
    yield 'fast-init', step(2, 0x41, u32(0) + u32(0) + record(kwp + [kline_sum(kwp)]))
    yield 'five-baud', step(2, 0xC0, u32(0) + u32(0) + u32(4) + bytes([0x33, 0x55, 0x08, 0x08]))


def j1939():
    bam = [0x1C, 0xEC, 0xFF, 0x00, 0x20, 14, 0, 2, 0xFF, 0xCA, 0xFE, 0x00]
    dt1 = [0x1C, 0xEB, 0xFF, 0x00, 1, 1, 2, 3, 4, 5, 6, 7]
    dt2 = [0x1C, 0xEB, 0xFF, 0x00, 2, 8, 9, 10, 11, 12, 13, 14]
    yield 'bam', b''.join(step(INBOUND, 0, record(r)) for r in (bam, dt1, dt2))
    rts = [0x1C, 0xEC, 0xF1, 0x00, 0x10, 9, 0, 2, 0xFF, 0xCA, 0xFE, 0x00]
    d1 = [0x1C, 0xEB, 0xF1, 0x00, 1, 1, 2, 3, 4, 5, 6, 7]
    d2 = [0x1C, 0xEB, 0xF1, 0x00, 2, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]
    yield 'directed', b''.join(step(INBOUND, 0, record(r)) for r in (rts, d1, d2))
    yield 'single', step(INBOUND, 0, record([0x18, 0xFE, 0xF1, 0x00, 1, 2, 3, 4, 5, 6, 7, 8]))
    yield 'tx-done', step(INDICATION, 1, indication(IMSG_TX_DONE), maj=1, minor=1)


def serial():
    # Flags bits 2-4: 0 VPW, 1 VPW sniffing, 2 J1708, 3 J1708 sniffing, 4 GM UART, 5 CEC1.
    vpw = [0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1A, 0xF8]
    yield 'vpw', step(INBOUND, 0 << 2, record(vpw + [j1850_crc(vpw)]))
    yield 'vpw-sniff', step(INBOUND, 1 << 2, record(vpw + [j1850_crc(vpw)]))
    j1708 = [0x80, 0x54, 0x00, 0x55]
    yield 'j1708', step(INBOUND, 2 << 2, record(j1708 + [twos(j1708)]))
    aldl = [0xF4, 0x56, 0x01]
    yield 'gm-uart', step(INBOUND, 4 << 2, record(aldl + [twos(aldl)]))
    yield 'cec1', step(INBOUND, 5 << 2, record([0x40, 0x04]))
    yield 'vpw-tx-done', step(INDICATION, 1, indication(IMSG_TX_DONE), maj=1, minor=1)


def session():
    # Selector: bits 0-1 slot, bit 2 second source, bits 3-5 command, bit 6 min_tID 1, bit 7 raw.
    def guided(slot, command, payload, last=True):
        sel = slot | command << 3 | (0x40 if last else 0)
        return bytes([sel]) + u16(len(payload)) + payload
    yield 'clear-rx', guided(0, 0, u32(0) + u32(0))
    yield 'periodic-added', guided(1, 1, u32(0) + u32(0) + u32(0x21))
    yield 'repeat-added', guided(2, 1, u32(0) + u32(0) + u32(0x22))
    yield 'queue-full', guided(0, 2, u32(0x101) + u32(0), last=False) + guided(1, 3, indication(IMSG_TX_DONE), last=False)
    yield 'short-frame', bytes([0x80]) + u16(5) + bytes([1, 5, 0, 0, 0x11])


def slp():
    yield 'seed-response', bytes.fromhex('00 10 80 10 00 f6 51 01 00 00 00 03 80 05 00 00 00 00 00 00 00 00 00')
    yield 'seed-stray', bytes.fromhex('00 05 80 aa bb cc 0c 00 ea 51 01 00 00 00 03 00 05 00 00 00 00 00')


def kxsim_device():
    yield 'seed-frame', bytes.fromhex('0f 0c 00 ea 51 01 00 00 00 03 00 05 00 00 00 00 00')


def kxsim_channel():
    # data[0]: bit 0 wire timing, bit 2 the ISO channel. Steps: kind, endpoint, maj, length.
    out = u32(0) + u32(0) + u16(8) + u16(8) + bytes([0, 0, 0x07, 0xDF, 0x02, 0x01, 0x00, 0x00])
    send = bytes([9, 0, 7, len(out)]) + out
    tick = bytes([0xF5, 0, 0, 0])
    yield 'can-request', b'\x00' + send + tick + tick
    yield 'iso-request', b'\x04' + send + tick + tick
    yield 'bus-frame', b'\x01' + bytes([0xE0, 0, 0, 8]) + bytes([0x02, 0x01, 0, 0, 0, 0, 0, 0]) + tick


TARGETS = {
    'channel_fuzz': channel, 'kline_channel_fuzz': kline, 'j1939_channel_fuzz': j1939,
    'serial_channel_fuzz': serial, 'session_fuzz': session, 'slp_fuzz': slp,
    'kxsim_device_fuzz': kxsim_device, 'kxsim_channel_fuzz': kxsim_channel,
}

for target, seeds in TARGETS.items():
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
