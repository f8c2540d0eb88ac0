// kxtool monitor: a live bus monitor. One line per message (see
// message_text.h), until Ctrl-C, --count N messages or --duration S
// seconds, then a summary:
//   -- 20 messages (20 received, 0 transmitted), 0 errors, 0 overflows in 1.02 s
// --log FILE and --pcap FILE write the CAN frames as a candump log and as a
// pcap file beside the lines (trace_file.h).
//
// CAN channels hear 11-bit and 29-bit frames (CAN_ID_BOTH) through a pass
// filter that lets everything through, or through the --filter ID:MASK
// ones. An ISO 15765 channel takes flow-control filters only: it listens to
// the answers of the eight 11-bit diagnostic ids (7E8-7EF, flow control to
// 7E0-7E7), or with --29bit to those of the ECU addresses 00-1F (18DAF1xx).
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "channel.h"
#include "diag_link.h"
#include "message_text.h"
#include "trace_file.h"
#include "vehicle.h"

namespace kxtool {

namespace {

constexpr const char* kChannelName = "kestrix0";

struct sMonitorOptions {
    sBusOptions bus;
    std::string protocol = "can";
    std::vector<std::string> filters;
    std::string pins;
    bool extended = false;
    std::uint64_t count = 0;
    double duration = 0;
    std::string log;
    std::string pcap;
};

struct sFilterArg {
    std::uint32_t id;
    std::uint32_t mask;
    bool extended;
};

sFilterArg ParseFilter(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) throw cUsageError("filter '" + text + "': expected ID:MASK, as 7E8:7F8");
    sFilterArg filter{};
    filter.id = ParseCanId(text.substr(0, colon), filter.extended, "filter id");
    bool maskExtended = false;
    filter.mask = ParseCanId(text.substr(colon + 1), maskExtended, "filter mask");
    filter.extended = filter.extended || maskExtended;
    return filter;
}

// The connect flags, from the protocol and --29bit.
std::uint32_t ConnectFlags(std::uint32_t protocol, bool extended) {
    if (protocol == ISO15765 || protocol == ISO15765_PS) return extended ? std::uint32_t{CAN_29BIT_ID} : 0u;
    if (protocol == CAN || protocol == CAN_PS) return extended ? CAN_29BIT_ID : CAN_ID_BOTH;
    if (protocol == J1939_PS) return CAN_29BIT_ID;  // J1939 runs on 29-bit identifiers only
    return 0;
}

void SetFilters(cChannel& channel, const sMonitorOptions& options) {
    const std::uint32_t protocol = channel.Protocol();
    if (protocol == ISO15765 || protocol == ISO15765_PS) {
        if (!options.filters.empty())
            throw cUsageError("--filter is for raw CAN; an ISO 15765 monitor listens to the diagnostic answer ids");
        AddDiagnosticPairs(channel, options.extended);
        return;
    }
    // A channel of 29-bit identifiers only takes 29-bit filters.
    const bool only29 = (ConnectFlags(protocol, options.extended) & CAN_29BIT_ID) != 0;
    if (options.filters.empty()) {
        channel.PassAll(only29 ? std::uint32_t{CAN_29BIT_ID} : 0u);
        return;
    }
    if (!HasCanId(protocol)) throw cUsageError("--filter ID:MASK needs a protocol with CAN identifiers");
    for (const auto& text : options.filters) {
        const sFilterArg f = ParseFilter(text);
        const std::uint32_t flags = f.extended || only29 ? std::uint32_t{CAN_29BIT_ID} : 0u;
        channel.StartFilter(PASS_FILTER, MakeMessage(protocol, f.mask, false, {}, flags),
                            MakeMessage(protocol, f.id, false, {}, flags));
    }
}

int RunMonitor(cContext& context, const sMonitorOptions& options) {
    const bool pinned = !options.pins.empty();
    const std::uint32_t protocol = ProtocolByName(options.protocol, pinned);
    const std::uint32_t pins = pinned ? ParsePins(options.pins) : 0;
    if (!options.filters.empty())
        for (const auto& f : options.filters) ParseFilter(f);  // usage errors before the device is opened

    std::optional<cTraceFile> log, pcap;
    if (!options.log.empty()) log.emplace(options.log, eTraceFormat::CandumpLog, kChannelName);
    if (!options.pcap.empty()) pcap.emplace(options.pcap, eTraceFormat::Pcap, kChannelName);

    cPassThruApi& api = context.Api();
    cOpenDevice device(api, options.bus.device.empty() ? nullptr : options.bus.device.c_str());
    cChannel channel(api, device.Id(), protocol, ConnectFlags(protocol, options.extended), options.bus.baud);
    if (pinned) channel.SetConfig(J1962_PINS, pins);
    SetFilters(channel, options);

    const bool hasId = HasCanId(protocol);
    cRunLimit limit(options.count, options.duration);
    cTimeLine timeLine;
    std::uint64_t received = 0, transmitted = 0, errors = 0, overflows = 0, untraced = 0;
    std::vector<PASSTHRU_MSG> batch(32);
    while (!limit.Done(received + transmitted)) {
        const std::uint32_t wait = limit.Slice(100);
        if (wait == 0) break;
        bool overflow = false;
        std::size_t n = channel.Read(batch.data(), batch.size(), wait, overflow);
        if (overflow) ++overflows;
        for (std::size_t i = 0; i < n; ++i) {
            if (options.count && received + transmitted >= options.count) break;
            const PASSTHRU_MSG& msg = batch[i];
            const double seconds = timeLine.Place(msg.Timestamp);
            const bool tx = (msg.RxStatus & TX_MSG_TYPE) != 0;
            (tx ? transmitted : received)++;
            if ((msg.RxStatus & ISO15765_PADDING_ERROR) || (hasId && msg.DataSize < 4)) ++errors;
            std::cout << (options.bus.json ? MessageJson(msg, hasId, seconds, kChannelName)
                                           : MessageLine(msg, hasId, seconds, kChannelName))
                      << '\n';
            if ((log || pcap) && hasId && msg.DataSize >= 4 && !(msg.RxStatus & START_OF_MESSAGE)) {
                const bool extended = (msg.RxStatus & CAN_29BIT_ID) != 0 || MessageId(msg) > 0x7FF;
                const std::size_t size = std::min<std::size_t>(msg.DataSize, PASSTHRU_MSG_DATA_SIZE) - 4;
                bool fits = true;
                if (log) fits = log->Write(timeLine.EpochMicros(), MessageId(msg), extended, msg.Data + 4, size, tx);
                if (pcap) fits = pcap->Write(timeLine.EpochMicros(), MessageId(msg), extended, msg.Data + 4, size, tx);
                if (!fits) ++untraced;
            } else if (log || pcap) {
                ++untraced;
            }
        }
        std::cout.flush();
    }
    channel.Disconnect();
    device.Close();
    if (log) log->Close();
    if (pcap) pcap->Close();

    const double elapsed = limit.Elapsed();
    if (options.bus.json) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", elapsed);
        std::cout << "{\"summary\":{\"messages\":" << received + transmitted << ",\"received\":" << received
                  << ",\"transmitted\":" << transmitted << ",\"errors\":" << errors << ",\"overflows\":" << overflows
                  << ",\"untraced\":" << untraced << ",\"seconds\":" << seconds << "}}\n";
    } else {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
        const std::uint64_t total = received + transmitted;
        std::cout << "-- " << total << (total == 1 ? " message (" : " messages (") << received << " received, "
                  << transmitted << " transmitted), " << errors << " errors, " << overflows << " overflows in " << seconds << " s";
        if (untraced) std::cout << "; " << untraced << " not in the trace files (not CAN frames)";
        std::cout << '\n';
    }
    return 0;
}

}  // namespace

sCommand AddMonitorCommand(CLI::App& parent, cContext& context) {
    auto options = std::make_shared<sMonitorOptions>();
    CLI::App* app = parent.add_subcommand("monitor", "Show the messages on a bus until Ctrl-C, --count or --duration");
    AddBusOptions(*app, options->bus);
    app->add_option("--protocol", options->protocol,
                    "can (default), iso15765, j1939, j1850vpw, iso9141, iso14230, j1708, gm_uart, cec1")
        ->type_name("NAME");
    app->add_option("--filter", options->filters, "Pass only ids that equal ID under MASK (raw CAN; repeatable)")
        ->type_name("ID:MASK");
    app->add_option("--pins", options->pins, "Connect the pin-selected form of the protocol on these J1962 pins")
        ->type_name("A,B");
    app->add_flag("--29bit", options->extended, "29-bit identifiers only (ISO 15765: the 18DAF1xx answers)");
    app->add_option("--count", options->count, "Stop after N messages")->type_name("N")->check(CLI::PositiveNumber);
    app->add_option("--duration", options->duration, "Stop after S seconds")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    app->add_option("--log", options->log, "Also write the CAN frames to FILE in the candump log format")
        ->type_name("FILE");
    app->add_option("--pcap", options->pcap, "Also write the CAN frames to FILE as pcap (LINKTYPE_CAN_SOCKETCAN)")
        ->type_name("FILE");
    return {app, [&context, options]() { return RunMonitor(context, *options); }};
}

}  // namespace kxtool
