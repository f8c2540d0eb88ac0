// kxtool send ID#DATA...: writes CAN frames in cansend's syntax on a raw CAN
// channel and prints each as its loopback echo shows it went out (the
// monitor's line, marked TX). With --periodic MS the frames repeat every MS
// milliseconds, sent by the device, until Ctrl-C or --duration S.
//
// kxtool send --iso15765 ID HEX: one ISO 15765 request (7E0 22F190); waits
// for the answer from --rx (7E8 for 7E0-7E7, 18DAF1xx for 18DAxxF1) and
// prints it, negative responses by name:
//   7E8  62 F1 90 31 4B 58 53 49 4D ...
//   7E8  7F 22 31  negative: 0x31 requestOutOfRange (to ReadDataByIdentifier)
#include <iostream>

#include <CLI/CLI.hpp>

#include "channel.h"
#include "errors.h"
#include "diag_link.h"
#include "message_text.h"
#include "obd_decode.h"
#include "vehicle.h"

namespace kxtool {

namespace {

struct sSendOptions {
    sBusOptions bus;
    std::vector<std::string> args;
    std::uint32_t periodic = 0;
    double duration = 0;
    bool iso15765 = false;
    std::string rx;
    std::uint32_t timeout = 2000;
};

void PrintEcho(const PASSTHRU_MSG& msg, cTimeLine& timeLine, bool json) {
    const double seconds = timeLine.Place(msg.Timestamp);
    std::cout << (json ? MessageJson(msg, true, seconds, "kestrix0") : MessageLine(msg, true, seconds, "kestrix0"))
              << '\n';
}

int RunCanSend(cContext& context, const sSendOptions& options) {
    if (options.args.empty()) throw cUsageError("send: give at least one frame ID#DATA, as 7DF#02010C");
    std::vector<sCanFrame> frames;
    for (const auto& text : options.args) frames.push_back(ParseCanFrame(text));
    if (options.periodic && (options.periodic < 5 || options.periodic > 65535))
        throw cUsageError("--periodic " + std::to_string(options.periodic) + ": the interval is 5 to 65535 ms");
    if (options.duration > 0 && !options.periodic) throw cUsageError("--duration goes with --periodic");

    cPassThruApi& api = context.Api();
    cOpenDevice device(api, options.bus.device.empty() ? nullptr : options.bus.device.c_str());
    cChannel channel(api, device.Id(), CAN, CAN_ID_BOTH, options.bus.baud);
    channel.SetConfig(LOOPBACK, 1);
    cTimeLine timeLine;

    if (!options.periodic) {
        for (const auto& f : frames) {
            channel.Write(MakeMessage(CAN, f.id, f.extended, f.data), 1000);
            // The echo comes once the frame is on the bus; no filter is
            // set, so nothing else arrives.
            PASSTHRU_MSG echo{};
            if (channel.ReadOne(echo, 1000))
                PrintEcho(echo, timeLine, options.bus.json);
            else
                throw cToolError("no echo of " + FormatCanId(f.id, f.extended) + " within 1 s");
        }
        channel.Disconnect();
        device.Close();
        return 0;
    }

    std::vector<std::uint32_t> ids;
    for (const auto& f : frames) ids.push_back(channel.StartPeriodic(MakeMessage(CAN, f.id, f.extended, f.data),
                                                                      options.periodic));
    if (!options.bus.json)
        std::cerr << "kxtool: sending " << frames.size() << (frames.size() == 1 ? " frame" : " frames") << " every "
                  << options.periodic << " ms; Ctrl-C stops\n";
    cRunLimit limit(0, options.duration);
    std::uint64_t echoes = 0;
    PASSTHRU_MSG echo{};
    while (!limit.Done(0)) {
        const std::uint32_t wait = limit.Slice(100);
        if (wait == 0) break;
        if (channel.ReadOne(echo, wait)) {
            ++echoes;
            PrintEcho(echo, timeLine, options.bus.json);
            std::cout.flush();
        }
    }
    for (std::uint32_t id : ids) channel.StopPeriodic(id);
    channel.Disconnect();
    device.Close();
    if (!options.bus.json) std::cout << "-- " << echoes << (echoes == 1 ? " frame" : " frames") << " sent\n";
    return 0;
}

int RunIsoSend(cContext& context, const sSendOptions& options) {
    if (options.args.size() != 2)
        throw cUsageError("send --iso15765: give the request id and the request, as 7E0 22F190");
    if (options.periodic) throw cUsageError("--periodic is for raw CAN frames, not with --iso15765");
    bool extended = false;
    const std::uint32_t txId = ParseCanId(options.args[0], extended, "request id");
    const tBytes request = ParseHexBytes(options.args[1], "request");
    if (request.empty()) throw cUsageError("request: at least one byte");
    std::uint32_t rxId = 0;
    if (!options.rx.empty()) {
        bool rxExtended = false;
        rxId = ParseCanId(options.rx, rxExtended, "--rx");
        if (rxExtended != extended) throw cUsageError("--rx " + options.rx + " and " + options.args[0] +
                                                      " must both be 11-bit or both 29-bit ids");
    } else if (auto id = AnswerIdFor(txId, extended)) {
        rxId = *id;
    } else {
        throw cUsageError("request id " + options.args[0] + ": give the answer id with --rx");
    }

    cPassThruApi& api = context.Api();
    cOpenDevice device(api, options.bus.device.empty() ? nullptr : options.bus.device.c_str());
    cDiagLink link(api, device.Id(), extended, options.bus.baud);
    link.AddPair(txId, rxId);
    int pending = 0;
    const auto answer = link.Request(txId, rxId, request, options.timeout, 5000, &pending);
    link.Channel().Disconnect();
    device.Close();
    if (!answer)
        throw cToolError("no answer from " + FormatCanId(rxId, extended) + " within " +
                         std::to_string(options.timeout) + " ms");
    const std::string id = FormatCanId(rxId, extended);
    if (options.bus.json) {
        std::cout << "{\"id\":" << JsonString(id) << ",\"data\":" << JsonString(HexBytes(*answer, ""))
                  << ",\"pending\":" << pending << ",\"negative\":" << ((*answer)[0] == 0x7F ? "true" : "false");
        if ((*answer)[0] == 0x7F && answer->size() >= 3)
            std::cout << ",\"nrc\":" << JsonString(uds::NrcName((*answer)[2]));
        std::cout << "}\n";
    } else {
        std::cout << id << "  " << HexBytes(*answer);
        if ((*answer)[0] == 0x7F) std::cout << "  " << uds::Describe(*answer);
        std::cout << '\n';
    }
    return 0;
}

}  // namespace

sCommand AddSendCommand(CLI::App& parent, cContext& context) {
    auto options = std::make_shared<sSendOptions>();
    CLI::App* app = parent.add_subcommand(
        "send", "Send CAN frames (ID#DATA, as cansend) or, with --iso15765, one request and print its answer");
    AddBusOptions(*app, options->bus);
    app->add_option("FRAME", options->args,
                    "ID#DATA: 3 hex digits for 11 bits, 8 for 29, up to 8 data bytes (7DF#02010C, "
                    "18DB33F1#02.01.00); with --iso15765: ID HEX")
        ->type_name("ID#DATA");
    app->add_option("--periodic", options->periodic, "Repeat the frames every MS milliseconds until Ctrl-C")
        ->type_name("MS");
    app->add_option("--duration", options->duration, "With --periodic: stop after S seconds")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    app->add_flag("--iso15765", options->iso15765, "Send one ISO 15765 request and wait for the answer");
    app->add_option("--rx", options->rx, "With --iso15765: the id the answer comes from")->type_name("ID");
    app->add_option("--timeout", options->timeout, "With --iso15765: how long to wait for the answer (ms)")
        ->type_name("MS");
    return {app, [&context, options]() {
                return options->iso15765 ? RunIsoSend(context, *options) : RunCanSend(context, *options);
            }};
}

}  // namespace kxtool
