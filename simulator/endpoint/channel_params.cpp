#include "endpoint/channel_params.h"

#include <initializer_list>
#include <utility>

namespace kxsim {

using namespace kx::vexa;

namespace {

using tParams = std::map<std::uint32_t, std::uint32_t>;

void Add(tParams& p, std::initializer_list<std::pair<const std::uint32_t, std::uint32_t>> values) {
    // insert leaves an existing key as it is, so the first value added wins. A family that needs
    // another value than a shared helper gives must add it before calling the helper.
    for (const auto& v : values) p.insert(v);
}

// Bit timing shared by the CAN-based engines.
void AddCanTiming(tParams& p) { Add(p, {{eValueBitSamplePoint, 80}, {eValueSyncJumpWidth, 15}, {eValuePullup, 0}}); }

// K-line timing; times in the units the host sends (P1_MAX, P3_MIN and
// P4_MIN in half milliseconds, the rest in milliseconds), at their J2534
// defaults.
void AddKLine(tParams& p, eFamily family) {
    // P1_MAX of 40 is 20 ms, being in half milliseconds.
    Add(p, {{eValueP1Max, 40},   {eValueP3Min, 110},    {eValueP4Min, 10},      {eValueW1Max, 300},
            {eValueW2Max, 20},   {eValueW3Max, 20},     {eValueTidle, 300},     {eValueTinil, 25},
            {eValueTwup, 50},    {eValueParity, 0},     {eValueDataBits, 0},    {eValueFiveBaudMod, 0},
            {eValuePullup, 0},   {eValueP2Max, 100},    {eValueW4Min, 50}});
    // The two K-line families differ in one entry: ISO 9141 has W0 and ISO 14230 has W5, both 300.
    // The other family's key stays absent from the table.
    if (family == eFamily::Iso9141) Add(p, {{eValueW0Min, 300}});
    if (family == eFamily::Iso14230) Add(p, {{eValueW5Min, 300}});
}

}  // namespace

std::map<std::uint32_t, std::uint32_t> DefaultChannelParams(eFamily family, std::uint32_t baudRate) {
    tParams p{{eValueDataRate, baudRate}};
    switch (family) {
        case eFamily::Can:
            AddCanTiming(p);
            break;
        case eFamily::Iso15765:
            AddCanTiming(p);
            Add(p, {{eValueIso15765Bs, 0},
                    {eValueIso15765Stmin, 0},
                    {eValueBsTx, 0xFFFF},
                    {eValueStminTx, 0xFFFF},
                    {eValueIso15765WftMax, 0},
                    {eValueIso15765PadValue, 0},
                    {eValueNAsMax, 1000},
                    {eValueNArMax, 1000},
                    {eValueNBsMax, 1000},
                    {eValueNBrMin, 0},
                    {eValueNCsMin, 0},
                    {eValueNCrMax, 1000},
                    {eValueHalfDuplex, 0},
                    {eValueMixedFormat, 0}});
            break;
        case eFamily::J1939:
            AddCanTiming(p);
            Add(p, {{eValueJ1939T1, 750}, {eValueJ1939T2, 1250}, {eValueJ1939T3, 1250}, {eValueJ1939T4, 1050}, {eValueJ1939BroadcastMinDelay, 50}, {eValueJ1939CtsBs, 16}});
            break;
        case eFamily::Iso9141:
        case eFamily::Iso14230:
            AddKLine(p, family);
            break;
        case eFamily::J1708:
            Add(p, {{eValueParity, 0}, {eValueDataBits, 0}, {eValueJ1708Param8050, 0}, {eValueRetryMax, 2}});
            break;
        // A family without a case gets a table holding the data rate alone, not an error.
        default:
            break;
    }
    return p;
}

}  // namespace kxsim
