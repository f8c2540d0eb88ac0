// kxtool uds: ISO 14229 requests over ISO 15765 to one ECU (--tx 7E0,
// --rx 7E8 by default; --29bit: 18DA10F1 / 18DAF110).
//
//   kxtool uds 22F190 1003        each hex request in turn, with its answer:
//     7E0  22 F1 90
//     7E8  62 F1 90 31 4B 58 ...
//     7E0  10 03
//     7E8  7F 10 22  negative: 0x22 conditionsNotCorrect (to DiagnosticSessionControl)
//   kxtool uds --read-did F190    the DID's value, as text when it is one
//     F190  1KXSIM00000000001
//   kxtool uds --download FILE --address A [--key-mask M]
//     programming session, security access (key = seed XOR M, when the ECU
//     asks for one), erase (routine FF00), RequestDownload, TransferData in
//     the blocks the ECU allows with a progress bar, RequestTransferExit and
//     a hard reset.
// responsePending answers (7F xx 78) are waited out and counted.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include <CLI/CLI.hpp>

#include "diag_link.h"
#include "errors.h"
#include "format.h"
#include "message_text.h"
#include "obd_decode.h"
#include "vehicle.h"

namespace kxtool {

namespace {

struct sUdsOptions {
    sBusOptions bus;
    std::string tx;
    std::string rx;
    bool extended = false;
    std::uint32_t timeout = 2000;
    std::vector<std::string> requests;
    std::vector<std::string> dids;
    std::string download;
    std::string address;
    std::string keyMask;
};

struct sTarget {
    std::uint32_t tx;
    std::uint32_t rx;
    bool extended;
};

sTarget Target(const sUdsOptions& options) {
    sTarget t{options.extended ? 0x18DA10F1u : 0x7E0u, 0, options.extended};
    if (!options.tx.empty()) {
        bool extended = false;
        t.tx = ParseCanId(options.tx, extended, "--tx");
        if (options.extended && !extended) throw cUsageError("--29bit needs a 29-bit --tx id (8 hex digits)");
        t.extended = extended;
    }
    if (!options.rx.empty()) {
        bool extended = false;
        t.rx = ParseCanId(options.rx, extended, "--rx");
        if (extended != t.extended) throw cUsageError("--tx and --rx must both be 11-bit or both 29-bit ids");
    } else if (auto id = AnswerIdFor(t.tx, t.extended)) {
        t.rx = *id;
    } else {
        throw cUsageError("--tx " + options.tx + ": give the answer id with --rx");
    }
    return t;
}

// A positive answer to `request`, or a cToolError that names the step and
// the negative response.
tBytes Expect(cDiagLink& link, const sTarget& t, const tBytes& request, const std::string& step,
              std::uint32_t timeoutMs, int* pending = nullptr) {
    const auto answer = link.Request(t.tx, t.rx, request, timeoutMs, 5000, pending);
    if (!answer) throw cToolError(step + ": no answer from " + FormatCanId(t.rx, t.extended));
    if ((*answer)[0] == 0x7F) throw cToolError(step + ": " + uds::Describe(*answer));
    return *answer;
}

tBytes ParseDid(const std::string& text) {
    const tBytes did = ParseHexBytes(text, "--read-did");
    if (did.size() != 2) throw cUsageError("--read-did '" + text + "': a DID is two bytes, as F190");
    return did;
}

std::vector<tBytes> ParseRequests(const std::vector<std::string>& texts) {
    std::vector<tBytes> requests;
    for (const auto& text : texts) {
        requests.push_back(ParseHexBytes(text, "request"));
        if (requests.back().empty()) throw cUsageError("request '" + text + "': at least the service byte");
    }
    return requests;
}

// What a download takes, checked before the device is opened.
struct sDownload {
    std::uint32_t address = 0;
    std::optional<std::uint32_t> keyMask;
    tBytes image;
};

sDownload PrepareDownload(const sUdsOptions& options) {
    if (options.address.empty()) throw cUsageError("--download needs --address A, where the image goes");
    sDownload d;
    d.address = ParseNumber(options.address, 0xFFFFFFFFu, "--address");
    if (!options.keyMask.empty()) d.keyMask = ParseNumber(options.keyMask, 0xFFFFFFFFu, "--key-mask");
    std::ifstream in(options.download, std::ios::binary);
    if (!in) throw cToolError("cannot read " + options.download);
    d.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (d.image.empty()) throw cToolError(options.download + " is empty");
    return d;
}

int RunRequests(cDiagLink& link, const sTarget& t, const sUdsOptions& options) {
    const std::vector<tBytes> requests = ParseRequests(options.requests);
    const std::string tx = FormatCanId(t.tx, t.extended), rx = FormatCanId(t.rx, t.extended);
    for (const auto& request : requests) {
        int pending = 0;
        const auto answer = link.Request(t.tx, t.rx, request, options.timeout, 5000, &pending);
        if (options.bus.json) {
            std::cout << "{\"tx\":" << JsonString(tx) << ",\"request\":" << JsonString(HexBytes(request, ""))
                      << ",\"rx\":" << JsonString(rx) << ",\"pending\":" << pending;
            if (answer) {
                std::cout << ",\"response\":" << JsonString(HexBytes(*answer, ""))
                          << ",\"negative\":" << ((*answer)[0] == 0x7F ? "true" : "false");
                if ((*answer)[0] == 0x7F && answer->size() >= 3)
                    std::cout << ",\"nrc\":" << JsonString(uds::NrcName((*answer)[2]));
            } else {
                std::cout << ",\"response\":null";
            }
            std::cout << "}\n";
        } else {
            std::cout << tx << "  " << HexBytes(request) << '\n';
            if (pending)
                std::cout << rx << "  7F " << HexBytes(&request[0], 1) << " 78  responsePending x" << pending << '\n';
            if (!answer) {
                std::cout.flush();
                throw cToolError("no answer from " + rx + " within " + std::to_string(options.timeout) + " ms");
            }
            std::cout << rx << "  " << HexBytes(*answer);
            if ((*answer)[0] == 0x7F) std::cout << "  " << uds::Describe(*answer);
            std::cout << '\n';
        }
    }
    return 0;
}

int RunReadDids(cDiagLink& link, const sTarget& t, const sUdsOptions& options) {
    for (const auto& text : options.dids) {
        const tBytes did = ParseDid(text);
        const tBytes answer = Expect(link, t, {0x22, did[0], did[1]}, "ReadDataByIdentifier " + text, options.timeout);
        if (answer.size() < 3 || answer[1] != did[0] || answer[2] != did[1])
            throw cToolError("ReadDataByIdentifier " + text + ": the answer names another DID: " + HexBytes(answer));
        const tBytes value(answer.begin() + 3, answer.end());
        bool printable = !value.empty();
        for (std::uint8_t b : value) printable = printable && b >= 0x20 && b <= 0x7E;
        const std::string name = HexBytes(did, "");
        if (options.bus.json)
            std::cout << "{\"did\":" << JsonString(name) << ",\"data\":" << JsonString(HexBytes(value, ""))
                      << ",\"text\":" << (printable ? JsonString(std::string(value.begin(), value.end())) : "null")
                      << "}\n";
        else
            std::cout << name << "  " << (printable ? std::string(value.begin(), value.end()) : HexBytes(value))
                      << '\n';
    }
    return 0;
}

void Put32(tBytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

int RunDownload(cDiagLink& link, const sTarget& t, const sUdsOptions& options, const sDownload& download) {
    const std::uint32_t address = download.address;
    const std::optional<std::uint32_t>& keyMask = download.keyMask;
    const tBytes& image = download.image;

    auto say = [&](const std::string& step) {
        if (!options.bus.json) std::cout << step << '\n';
    };
    Expect(link, t, {0x10, 0x02}, "programming session", options.timeout);
    say("programming session  ok");
    const tBytes seed = Expect(link, t, {0x27, 0x01}, "security access (seed)", options.timeout);
    bool locked = false;
    for (std::size_t i = 2; i < seed.size(); ++i) locked = locked || seed[i] != 0;
    if (locked) {
        if (!keyMask) throw cToolError("the ECU asks for a security key: give --key-mask M (key = seed XOR M)");
        if (seed.size() != 6) throw cToolError("security access: a seed of " + std::to_string(seed.size() - 2) +
                                               " bytes, the key is computed for 4");
        tBytes key{0x27, 0x02};
        Put32(key, (std::uint32_t{seed[2]} << 24 | std::uint32_t{seed[3]} << 16 | std::uint32_t{seed[4]} << 8 |
                    seed[5]) ^ *keyMask);
        Expect(link, t, key, "security access (key)", options.timeout);
    }
    say("security access      ok");
    int pending = 0;
    Expect(link, t, {0x31, 0x01, 0xFF, 0x00}, "erase", options.timeout, &pending);
    say("erase                ok" + (pending ? " after " + std::to_string(pending) + " x responsePending" : ""));
    tBytes request{0x34, 0x00, 0x44};
    Put32(request, address);
    Put32(request, static_cast<std::uint32_t>(image.size()));
    const tBytes accepted = Expect(link, t, request, "request download", options.timeout);
    // 74 LFID maxNumberOfBlockLength (LFID high nibble: its length).
    const std::size_t lengthBytes = accepted.size() >= 2 ? accepted[1] >> 4 : 0;
    if (lengthBytes == 0 || lengthBytes > 4 || accepted.size() < 2 + lengthBytes)
        throw cToolError("request download: an answer without a block length: " + HexBytes(accepted));
    std::uint32_t maxBlock = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) maxBlock = maxBlock << 8 | accepted[2 + i];
    if (maxBlock < 3) throw cToolError("request download: a block length of " + std::to_string(maxBlock));
    const std::size_t chunk = std::min<std::size_t>(maxBlock - 2, 4093);
    say("request download     ok, blocks of " + std::to_string(chunk) + " bytes");

    format::cProgressPrinter progress(std::cout, host::StdoutIsTerminal() && !options.bus.json,
                                      host::TerminalColumns());
    std::uint8_t counter = 1;
    std::size_t blocks = 0;
    for (std::size_t at = 0; at < image.size(); at += chunk) {
        const std::size_t n = std::min(chunk, image.size() - at);
        tBytes block{0x36, counter};
        block.insert(block.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                     image.begin() + static_cast<std::ptrdiff_t>(at + n));
        Expect(link, t, block, "transfer data block " + std::to_string(blocks + 1), options.timeout);
        counter = static_cast<std::uint8_t>(counter + 1);
        ++blocks;
        if (!options.bus.json)
            progress.Report("Transferring " + options.download, static_cast<std::uint32_t>(at + n),
                            static_cast<std::uint32_t>(image.size()));
    }
    progress.Finish();
    Expect(link, t, {0x37}, "request transfer exit", options.timeout);
    say("transfer exit        ok");
    Expect(link, t, {0x11, 0x01}, "ECU reset", options.timeout);
    char where[16];
    std::snprintf(where, sizeof where, "0x%08X", static_cast<unsigned>(address));
    if (options.bus.json)
        std::cout << "{\"downloaded\":" << image.size() << ",\"address\":" << JsonString(where)
                  << ",\"blocks\":" << blocks << "}\n";
    else
        std::cout << "downloaded " << image.size() << " bytes to " << where << " in " << blocks
                  << (blocks == 1 ? " block" : " blocks") << "; ECU reset\n";
    return 0;
}

int RunUds(cContext& context, const sUdsOptions& options) {
    const int modes = !options.requests.empty() + !options.dids.empty() + !options.download.empty();
    if (modes == 0) throw cUsageError("uds: give a request (22F190), --read-did DID or --download FILE");
    if (modes > 1) throw cUsageError("uds: requests, --read-did and --download go in separate runs");
    if (!options.address.empty() && options.download.empty()) throw cUsageError("--address goes with --download");
    const sTarget target = Target(options);
    ParseRequests(options.requests);
    for (const auto& did : options.dids) ParseDid(did);
    std::optional<sDownload> download;
    if (!options.download.empty()) download = PrepareDownload(options);

    cPassThruApi& api = context.Api();
    cOpenDevice device(api, options.bus.device.empty() ? nullptr : options.bus.device.c_str());
    cDiagLink link(api, device.Id(), target.extended, options.bus.baud);
    link.AddPair(target.tx, target.rx);
    int code = 0;
    if (!options.requests.empty())
        code = RunRequests(link, target, options);
    else if (!options.dids.empty())
        code = RunReadDids(link, target, options);
    else
        code = RunDownload(link, target, options, *download);
    link.Channel().Disconnect();
    device.Close();
    return code;
}

}  // namespace

sCommand AddUdsCommand(CLI::App& parent, cContext& context) {
    auto options = std::make_shared<sUdsOptions>();
    CLI::App* app = parent.add_subcommand("uds", "Send UDS requests to an ECU, read DIDs, download to its flash");
    AddBusOptions(*app, options->bus);
    app->add_option("REQUEST", options->requests, "Requests in hex, each sent after the last one's answer (22F190)");
    app->add_option("--tx", options->tx, "The ECU's request id (default 7E0; with --29bit 18DA10F1)")->type_name("ID");
    app->add_option("--rx", options->rx, "The ECU's answer id (default from --tx: 7E8, 18DAF110)")->type_name("ID");
    app->add_flag("--29bit", options->extended, "29-bit ids (normal fixed addressing)");
    app->add_option("--timeout", options->timeout, "How long to wait for each answer (ms, default 2000)")
        ->type_name("MS");
    app->add_option("--read-did", options->dids, "Read a data identifier (repeatable)")->type_name("DID");
    app->add_option("--download", options->download, "Download FILE into the ECU's flash")->type_name("FILE");
    app->add_option("--address", options->address, "With --download: the flash address")->type_name("A");
    app->add_option("--key-mask", options->keyMask, "With --download: security key = seed XOR M")->type_name("M");
    return {app, [&context, options]() { return RunUds(context, *options); }};
}

}  // namespace kxtool
