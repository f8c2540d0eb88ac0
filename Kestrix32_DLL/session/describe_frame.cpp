/*
 * Renders one wire frame as a single line of text: the header, then the payload fields its command
 * selects, then the payload bytes past the last explained offset, in hex after a plus sign.
 * DescribeFrame calls Describe, which checks for a header and routes the payload to
 * DescribeResponse or DescribeRequest; these pass the nested layouts on to helpers. The describers
 * share one cLine, which holds the text and the highest payload offset explained so far. Where a
 * layout cannot be read that offset stays put, so the bytes still show up raw.
 */
#include "session/describe_frame.h"

#include <new>
#include <type_traits>
#include <variant>

#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx::vexa {

namespace {

// Bounds each hex dump and each quoted text, not the whole line: 300 bytes print as the first 256
// followed by "...44 more".
constexpr std::size_t kHexShown = 256;

std::wstring Hex(cByteSpan bytes) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    const std::size_t shown = bytes.size() < kHexShown ? bytes.size() : kHexShown;
    std::wstring out = L"[";
    // Two digits and a space per byte, plus room for the brackets and the count of the rest.
    out.reserve(shown * 3 + 24);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i != 0) out.push_back(L' ');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    if (shown < bytes.size()) out += wformat(L" ...%u more", static_cast<unsigned>(bytes.size() - shown));
    out.push_back(L']');
    return out;
}

// 8-bit text quoted, with everything outside printable ASCII as \xNN; at
// most kHexShown characters, then the count of the rest.
std::wstring Quoted(const std::string& text) {
    std::wstring out = L"\"";
    const std::size_t shown = text.size() < kHexShown ? text.size() : kHexShown;
    for (std::size_t i = 0; i < shown; ++i) {
        // Goes through unsigned char because plain char may be signed, and 0xE9 would then print
        // as \xffffffe9.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The quote and the backslash are escaped too, as \x22 and \x5c, so a quote inside the
        // text cannot be mistaken for its end.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<wchar_t>(c));
        } else {
            out += wformat(L"\\x%02x", static_cast<unsigned>(c));
        }
    }
    out.push_back(L'"');
    if (shown < text.size()) out += wformat(L"...%u more", static_cast<unsigned>(text.size() - shown));
    return out;
}

// Zero-padded to eight digits: 0x40 prints as 0x00000040.
std::wstring Hex32(std::uint32_t v) { return wformat(L"0x%08x", v); }

// Data bytes with the declared count when the frame held fewer.
std::wstring DataField(const wchar_t* label, cByteSpan data, std::size_t declared) {
    std::wstring out = wformat(L"%s=%s", label, Hex(data));
    if (declared != data.size()) out += wformat(L"(declared %u, frame holds %u)", static_cast<unsigned>(declared),
                                                static_cast<unsigned>(data.size()));
    return out;
}

// Collects the fields of one line and the payload bytes they explain.
class cLine {
public:
    explicit cLine(std::wstring head) : m_text(std::move(head)) {}

    // Each field brings its own leading space, so callers pass the bare text.
    void Add(const std::wstring& field) {
        m_text.push_back(L' ');
        m_text += field;
    }
    // The fields explain payload bytes up to `end` (a payload offset).
    void Explained(std::size_t end) {
        // The mark only moves forward. Describers can therefore report the end of the fixed part
        // and the end of the data in either order, and the 0 that End gives for an empty part
        // changes nothing.
        if (end > m_explained) m_explained = end;
    }
    std::wstring Finish(const cByteReader& payload) {
        // With 20 payload bytes and a mark of 12, the last 8 are appended as "+[...]". A mark
        // beyond the payload, as a short response can leave, appends nothing.
        if (m_explained < payload.Size()) Add(L"+" + Hex(payload.Rest(m_explained)));
        return m_text;
    }

private:
    std::wstring m_text;
    // One past the last explained byte. It is a single mark and not a list of ranges, so a byte
    // below it that no field printed does not appear in the remainder.
    std::size_t m_explained = 0;
};

// Payload offset just past `part`, which must be a view into the same buffer for the subtraction
// to mean anything: 5 bytes starting at offset 12 give 17. An empty part gives 0, so an empty span
// need not point into the payload.
std::size_t End(cByteSpan payload, cByteSpan part) {
    return part.empty() ? 0 : static_cast<std::size_t>(part.end() - payload.begin());
}

void DescribeRxRecord(cLine& line, const sRxRecord& r, std::size_t base, cByteSpan payload) {
    line.Add(wformat(L"RxStatus=%s Timestamp=%u BusBytes=%u", Hex32(r.status), r.timestamp, r.busByteCount));
    line.Add(DataField(L"Data", r.data, r.declaredByteCount));
    // `base` is where the record starts in the payload. It is added to the fixed end only, since
    // End already measures from the start of the payload.
    line.Explained(base + 12);
    line.Explained(End(payload, r.data));
}

void DescribeTableAdd(cLine& line, const cByteReader& p) {
    const auto entry = ReadTableAddEntry(p);
    if (!entry) {
        // The entry could not be read, so the table is named alone and the bytes from 4 on are
        // left to the hex remainder.
        if (p.Has(0, 4)) {
            line.Add(L"table=" + PrintTableId(p.U32(0)));
            line.Explained(4);
        }
        return;
    }
    const cByteSpan all = p.All();
    // The branch is chosen at compile time because the alternatives have different members. The
    // last else tests no type: an alternative added to the variant lands there, and compiles only
    // if it has the members used in it.
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            line.Add(L"table=" + PrintTableId(p.U32(0)));
            if constexpr (std::is_same_v<T, sTableAddFilter>) {
                line.Add(wformat(L"flags=0x%04x kind=%u", e.flags, static_cast<unsigned>(e.filterKind)));
                line.Add(L"Mask=" + Hex(e.mask));
                line.Add(DataField(L"Pattern", e.pattern, e.declaredPatternSize));
                // The whole payload counts as explained, so a filter entry has no hex remainder; a
                // pattern shorter than declared is reported by DataField instead.
                line.Explained(p.Size());
            } else if constexpr (std::is_same_v<T, sTableAddFlowControl>) {
                line.Add(wformat(L"TxFlags=%s MaskByte=0x%02x Pattern=%s FlowControl=%s", Hex32(e.txFlags),
                                 static_cast<unsigned>(e.maskByte), Hex(cByteSpan(e.pattern.data(), e.pattern.size())),
                                 Hex(cByteSpan(e.flowControl.data(), e.flowControl.size()))));
                line.Explained(e.PayloadSize());
            } else if constexpr (std::is_same_v<T, sTableAddPeriodic>) {
                line.Add(wformat(L"TimeInterval=%u TxFlags=%s", e.interval, Hex32(e.txFlags)));
                line.Add(DataField(L"Data", e.data, e.declaredDataSize));
                // Both calls are needed: without data End gives 0 and the mark stays at 13, while
                // 4 data bytes starting at 13 move it to 17.
                line.Explained(13);
                line.Explained(End(all, e.data));
            } else if constexpr (std::is_same_v<T, sTableAddRepeat>) {
                line.Add(wformat(L"TimeInterval=%u TxFlags=%s Condition=%u", e.interval, Hex32(e.txFlags),
                                 static_cast<unsigned>(e.condition)));
                line.Add(DataField(L"Msg", e.message, e.declaredMessageSize));
                line.Add(DataField(L"Mask", e.mask, e.declaredMaskSize));
                line.Add(L"Pattern=" + Hex(e.pattern));
                line.Explained(p.Size());
            } else {
                line.Add(wformat(L"Address=0x%02x NAME=%s", static_cast<unsigned>(e.address),
                                 Hex(cByteSpan(e.name.data(), e.name.size()))));
                // Bytes beyond the size of this layout stay unexplained and go to the remainder.
                line.Explained(e.PayloadSize());
            }
        },
        *entry);
}

void DescribeTableRemove(cLine& line, const cByteReader& p) {
    // The attempts run from the most detailed layout down to the bare table id, and the first that
    // succeeds wins. Their order decides how a payload that fits more than one is shown.
    if (auto e = sTableRemoveProtected::Read(p)) {
        line.Add(wformat(L"table=%s Address=0x%02x NAME=%s", PrintTableId(p.U32(0)), static_cast<unsigned>(e->address),
                         Hex(cByteSpan(e->name.data(), e->name.size()))));
        line.Explained(e->PayloadSize());
    } else if (auto r = sTableRemoveEntry::Read(p)) {
        line.Add(wformat(L"table=%s handle=%u", PrintTableId(r->table), r->handle));
        line.Explained(8);
    } else if (p.Has(0, 4)) {
        line.Add(L"table=" + PrintTableId(p.U32(0)));
        line.Explained(4);
    }
}

void DescribeIoctl(cLine& line, const cByteReader& p) {
    if (!p.Has(0, 4)) return;
    // The code is printed before the request is read, so an ioctl whose request cannot be read
    // still shows its name, with the other bytes in the remainder.
    line.Add(L"ioctl=" + PrintIoctlCode(p.U32(0)));
    line.Explained(4);
    const auto request = ReadIoctlRequest(p);
    if (!request) return;
    // There is no final else here: a request type without a branch adds nothing to the ioctl code,
    // and its bytes from 4 on stay in the remainder.
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, sIoctlFiveBaudInit>) {
                line.Add(wformat(L"Address=0x%02x", static_cast<unsigned>(r.address)));
                line.Explained(5);
            } else if constexpr (std::is_same_v<T, sIoctlBecomeMaster>) {
                line.Add(wformat(L"Argument=0x%02x", static_cast<unsigned>(r.argument)));
                line.Explained(5);
            } else if constexpr (std::is_same_v<T, sIoctlQueryRepeat>) {
                line.Add(wformat(L"handle=%u", r.handle));
                // The handle is the only field printed, yet everything up to 12 counts as
                // explained.
                line.Explained(12);
            } else if constexpr (std::is_same_v<T, sIoctlFastInit>) {
                line.Add(wformat(L"WantResponse=%u TxFlags=%s Timeout=%u", r.wantResponse, Hex32(r.txFlags), r.timeout));
                line.Add(DataField(L"Data", r.data, r.declaredDataSize));
                line.Explained(20);
                line.Explained(End(p.All(), r.data));
            }
        },
        *request);
}

void DescribeReflash(cLine& line, const cByteReader& p) {
    const auto request = ReadReflashRequest(p);
    if (!request) return;
    // Whatever is not a start is taken as a continue. std::get would throw on a third alternative,
    // and DescribeFrame would then report the whole frame as unprintable.
    if (const auto* start = std::get_if<sReflashStart>(&*request)) {
        // The header block is given by its size alone; its bytes are not dumped, although the
        // whole payload is marked as explained below.
        line.Add(wformat(L"start board=%u TotalSize=%u HeaderBlock=%u bytes", start->boardIndex, start->totalSize,
                         static_cast<unsigned>(start->headerBlock.size())));
    } else {
        const auto& more = std::get<sReflashContinue>(*request);
        line.Add(wformat(L"continue board=%u guard=%s", more.boardIndex, Hex32(more.guard)));
        line.Add(DataField(L"Block", more.block, more.declaredLength));
    }
    line.Explained(p.Size());
}

// Serves each command that IsResponseCommand turns down, which is why inbound data and indications
// have cases here too. The mark is moved only after a successful read, so a payload its reader
// refuses is shown whole in hex.
void DescribeRequest(cLine& line, std::uint16_t command, const cByteReader& p) {
    const cByteSpan all = p.All();
    switch (command) {
        case cOpenChannel:
            if (auto r = sOpenChannel::Read(p)) {
                line.Add(wformat(L"ConnectFlags=%s BaudRate=%u", Hex32(r->connectFlags), r->baudRate));
                line.Explained(8);
            }
            break;
        case cOutboundData:
            if (auto r = sOutboundData::Read(p)) {
                line.Add(wformat(L"TxFlags=%s Timeout=%u DataSize=%u ExtraDataIndex=%u", Hex32(r->txFlags), r->timeout,
                                 r->declaredDataSize, r->extraDataIndex));
                line.Add(DataField(L"Data", r->data, r->declaredDataSize));
                line.Explained(12);
                // Data that ends before the payload does leaves the bytes behind it for the
                // remainder.
                line.Explained(End(all, r->data));
            }
            break;
        case cInboundData:
            if (auto r = sRxRecord::Read(p)) DescribeRxRecord(line, *r, 0, all);
            break;
        case cIndication:
            if (auto r = sIndication::Read(p)) {
                line.Add(wformat(L"code=%s Timestamp=%u", PrintReturnCode(r->code), r->timestamp));
                line.Explained(8);
                const auto segment = r->Segment();
                const auto address = r->AddressByte();
                // The code decides how the bytes after the first 8 are read, and that part must
                // also be present. If either test fails the plain word is tried, so a transmit
                // confirmation without a segment echo can still show its word.
                if ((r->code == iMsgTxDoneSegment || r->code == iMsgTxDoneFC) && segment) {
                    line.Add(wformat(L"TxFlags=%s Frame=%s Length=%u", Hex32(segment->status),
                                     Hex(cByteSpan(segment->frame.data(), segment->frame.size())), segment->length));
                    // The echo follows the code and the timestamp, which take the first 8 bytes.
                    line.Explained(8 + sSegmentEcho::kEncodedSize);
                } else if ((r->code == iMsgAddressClaimed || r->code == iMsgAddressLost) && address) {
                    line.Add(wformat(L"Address=0x%02x", static_cast<unsigned>(*address)));
                    // Everything from 8 up to 13 counts as explained, though the address is the
                    // only value printed for it.
                    line.Explained(13);
                } else if (auto word = r->Word()) {
                    line.Add(L"word=" + Hex32(*word));
                    line.Explained(12);
                }
            }
            break;
        case cSetValue:
            if (auto r = sSetValue::Read(p)) {
                line.Add(wformat(L"param=0x%x value=%u", r->parameter, r->value));
                line.Explained(8);
            }
            break;
        case cGetValue:
            if (auto r = sGetValue::Read(p)) {
                line.Add(wformat(L"param=0x%x", r->parameter));
                line.Explained(4);
            }
            break;
        case cTableAddEntry:
            DescribeTableAdd(line, p);
            break;
        case cTableRemoveEntry:
            DescribeTableRemove(line, p);
            break;
        case cTableClear:
            if (auto r = sTableClear::Read(p)) {
                line.Add(L"table=" + PrintTableId(r->table));
                line.Explained(4);
            }
            break;
        case cIoctl:
            DescribeIoctl(line, p);
            break;
        case cSetPin:
            if (auto r = sSetPin::Read(p)) {
                // Any non-zero value of `connect` prints as "connect".
                line.Add(wformat(L"%s pins %u,%u", r->connect != 0 ? L"connect" : L"disconnect", r->pinA, r->pinB));
                line.Explained(12);
            }
            break;
        case cGetString:
            if (auto r = sGetString::Read(p)) {
                line.Add(wformat(L"string=%u", r->stringId));
                line.Explained(4);
            }
            break;
        case cGetData:
            if (auto r = sGetData::Read(p)) {
                line.Add(wformat(L"area=%u offset=%u count=%u", r->area, r->offset, r->count));
                line.Explained(12);
            }
            break;
        case cSetData:
            if (auto r = sSetData::Read(p)) {
                line.Add(wformat(L"area=%u offset=%u guard=%s", r->area, r->offset, Hex32(r->guard)));
                line.Add(DataField(L"Data", r->data, r->declaredCount));
                line.Explained(16);
                line.Explained(End(all, r->data));
            }
            break;
        case cUnprotectBootloader:
            if (auto r = sUnprotectBootloader::Read(p)) {
                line.Add(wformat(L"board=%u guards=%s,%s", r->boardIndex, Hex32(r->guard), Hex32(r->writeGuard)));
                line.Explained(12);
            }
            break;
        case cReflashBoard:
            DescribeReflash(line, p);
            break;
        default:
            // An unlisted command adds no fields, so its payload follows the header as hex.
            break;
    }
}

void DescribeBoards(cLine& line, const cByteReader& p) {
    const sBoardInfoResp info = *sBoardInfoResp::Read(p);
    for (std::size_t i = 0; i < info.boards.size(); ++i) {
        const sBoardWireRecord& b = info.boards[i];
        if (b.type == BOARDTYPE_NONE) continue;
        // The position in the array gives the board bit: index 0 prints as 01:board-1, index 7 as
        // 80:board-8.
        line.Add(wformat(L"[%s %s %s bl=%s%s crc=%s fw=%s%s crc=%s]", PrintBoard(static_cast<std::uint8_t>(1u << i)),
                         PrintBoardType(b.type), PrintBoardStatus(b.status), PrintVersion(b.bootloaderVersion),
                         b.bootloaderValid ? L"" : L"(invalid)", Hex32(b.bootloaderCrc),
                         PrintVersion(b.firmwareVersion), b.firmwareValid ? L"" : L"(invalid)", Hex32(b.firmwareCrc)));
    }
    // Takes in the records skipped above as well, so absent boards do not turn up as a hex
    // remainder.
    line.Explained(sBoardInfoResp::kPayloadSize);
}

void DescribeResponse(cLine& line, std::uint16_t command, const cByteReader& p) {
    if (!p.Has(0, 4)) return;
    const std::uint32_t retval = p.U32(0);
    line.Add(L"retval=" + PrintReturnCode(retval));
    line.Explained(8);  // bytes 4..7 carry nothing
    // These three codes lead on to the fields of the command; any other code is shown with its
    // error text, if there is one, and the fields are not read. Board info is exempt, so its
    // boards are listed whatever the code says.
    if (retval != eSuccess && retval != eMsgQueued && retval != eMsgDiscardedQueueFull && command != cGetBoardInfoResp) {
        // A payload that ends at or before the text offset has no text, and no empty text field is
        // printed for it.
        if (p.Size() > kErrorTextOffset) {
            line.Add(L"text=" + Quoted(p.Text(kErrorTextOffset)));
            line.Explained(p.Size());
        }
        return;
    }
    switch (command) {
        case cGetValueResp:
            if (auto r = sGetValueResp::Read(p)) {
                line.Add(wformat(L"value=%u", r->value));
                line.Explained(16);
            }
            break;
        case cTableAddEntryResp:
            if (auto r = sTableAddEntryResp::Read(p)) {
                line.Add(wformat(L"handle=%u", r->handle));
                line.Explained(12);
            }
            break;
        case cReflashBoardResp:
            if (auto r = sReflashResp::Read(p)) {
                line.Add(wformat(L"next=%u", r->nextLength));
                line.Explained(12);
            }
            break;
        case cGetStringResp:
            // A payload of exactly 12 bytes holds no text: nothing is added, the mark stays at 8
            // and bytes 8..11 appear in the remainder.
            if (p.Size() > 12) {
                line.Add(L"text=" + Quoted(p.Text(12)));
                line.Explained(p.Size());
            }
            break;
        case cGetDataResp:
            // A 20-byte payload prints bytes 16..19 as Data, and bytes 8..15 count as explained
            // without being printed. At 16 bytes or fewer there is no Data field, and what lies
            // past 8 goes to the remainder.
            if (p.Size() > 16) {
                line.Add(L"Data=" + Hex(p.Rest(16)));
                line.Explained(p.Size());
            }
            break;
        case cGetBoardInfoResp:
            DescribeBoards(line, p);
            break;
        default:
            break;
    }
}

std::wstring Describe(const std::uint8_t* frame, std::size_t length) {
    const cFrameView view(frame, length);
    // This test comes first because the header fields and the payload are meaningful only once a
    // full header is there; a shorter frame is dumped from its first byte.
    if (!view.HasHeader()) {
        return wformat(L"short frame (%u bytes) %s", static_cast<unsigned>(length), Hex(cByteSpan(frame, length)));
    }
    const sFrameHeader h = view.Header();
    // The transaction ids print in hex, so a majTid of 26 reads 001a.
    cLine line(wformat(L"%s %s -> %s t=%04x:%04x", PrintCommand(h.command), PrintAddress(h.src), PrintAddress(h.dest),
                       h.majTid, h.minTid));
    const cByteReader payload = view.Payload();
    if (IsResponseCommand(h.command)) {
        DescribeResponse(line, h.command, payload);
    } else {
        DescribeRequest(line, h.command, payload);
    }
    // Must come after the describers, since the remainder is cut at the final value of the mark.
    return line.Finish(payload);
}

}  // namespace

std::wstring DescribeFrame(const std::uint8_t* frame, std::size_t length) {
    try {
        return Describe(frame, length);
    } catch (const std::bad_alloc&) {
        // The fallback below builds a string itself, so running out of memory is passed to the
        // caller. This handler has to stand before the catch-all, which would otherwise take the
        // exception.
        throw;
    } catch (...) {
        // Any other exception costs the details of this one frame: its length is still reported,
        // and the partly built line is lost.
        return wformat(L"unprintable frame (%u bytes)", static_cast<unsigned>(length));
    }
}

}  // namespace kx::vexa
