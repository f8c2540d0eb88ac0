// The conversions of the unsigned long export layer, against a stand-in for
// the 32-bit Ioctl that records what it was given and answers as a test
// says: each structure in and out, counts the Ioctl refuses passed on with
// no entry read, and values above 32 bits refused before the Ioctl runs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "abi/ulong_convert.h"
#include "abi/ulong_ioctl.h"
#include "errors.h"

namespace {

namespace ul = kx::ulong;

std::function<std::int32_t(std::uint32_t, std::uint32_t, void*, void*)> g_narrow;
int g_calls = 0;

std::int32_t Narrow(std::uint32_t id, std::uint32_t ioctlId, void* in, void* out) {
    ++g_calls;
    return g_narrow(id, ioctlId, in, out);
}

class UlongIoctl : public ::testing::Test {
protected:
    void SetUp() override { g_calls = 0; }
    std::int32_t Run(unsigned long id, unsigned long ioctlId, void* in, void* out) {
        return ul::RunIoctl(Narrow, id, ioctlId, in, out);
    }
    // The status and text of a refusal thrown by the layer.
    static std::pair<std::int32_t, std::wstring> Refusal(const std::function<void()>& call) {
        try {
            call();
        } catch (const kx::vexaErrorBase& e) {
            return {e.Status(), e.TextString()};
        }
        return {STATUS_NOERROR, L""};
    }
};

TEST_F(UlongIoctl, ConfigListsCarryEveryEntryBothWays) {
    ul::SCONFIG entries[2] = {{DATA_RATE, 0xDEAD00000000ul}, {LOOPBACK, 0}};
    ul::SCONFIG_LIST list{2, entries};
    g_narrow = [](std::uint32_t id, std::uint32_t ioctlId, void* in, void* out) {
        EXPECT_EQ(id, 7u);
        EXPECT_EQ(ioctlId, static_cast<std::uint32_t>(GET_CONFIG));
        EXPECT_EQ(out, nullptr);
        auto& l = *static_cast<SCONFIG_LIST*>(in);
        EXPECT_EQ(l.NumOfParams, 2u);
        EXPECT_EQ(l.ConfigPtr[0].Parameter, static_cast<std::uint32_t>(DATA_RATE));
        EXPECT_EQ(l.ConfigPtr[1].Parameter, static_cast<std::uint32_t>(LOOPBACK));
        l.ConfigPtr[0].Value = 500000;
        l.ConfigPtr[1].Value = 1;
        return STATUS_NOERROR;
    };
    EXPECT_EQ(Run(7, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(entries[0].Value, 500000ul);  // the caller's upper bits do not survive a read
    EXPECT_EQ(entries[1].Value, 1ul);

    ul::SCONFIG set[1] = {{LOOPBACK, 1}};
    ul::SCONFIG_LIST setList{1, set};
    g_narrow = [](std::uint32_t, std::uint32_t ioctlId, void* in, void*) {
        const auto& l = *static_cast<SCONFIG_LIST*>(in);
        EXPECT_EQ(ioctlId, static_cast<std::uint32_t>(SET_DEVICE_CONFIG));
        EXPECT_EQ(l.ConfigPtr[0].Value, 1u);
        return STATUS_NOERROR;
    };
    EXPECT_EQ(Run(1, SET_DEVICE_CONFIG, &setList, nullptr), STATUS_NOERROR);
}

TEST_F(UlongIoctl, AReadThatFailsPartWayLeavesTheUnreadEntriesAsTheyWere) {
    ul::SCONFIG entries[2] = {{DATA_RATE, 0}, {0x9999, 0x123456789ul}};
    ul::SCONFIG_LIST list{2, entries};
    g_narrow = [](std::uint32_t, std::uint32_t, void* in, void*) {
        static_cast<SCONFIG_LIST*>(in)->ConfigPtr[0].Value = 250000;
        return static_cast<std::int32_t>(ERR_NOT_SUPPORTED);
    };
    EXPECT_EQ(Run(3, GET_CONFIG, &list, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(entries[0].Value, 250000ul);
    EXPECT_EQ(entries[1].Value, 0x123456789ul);
}

TEST_F(UlongIoctl, CountsTheIoctlRefusesArePassedOnWithNoEntryRead) {
    // One real entry behind counts of 0, 51 and 81: reading past it would
    // be caught by the address sanitizer.
    ul::SCONFIG config[1] = {{DATA_RATE, 0}};
    ul::SPARAM param[1] = {{1, 0, 0}};
    const struct {
        unsigned long ioctlId, count;
    } cases[] = {{GET_CONFIG, 0}, {SET_CONFIG, 51}, {GET_DEVICE_CONFIG, 1000}, {GET_DEVICE_INFO, 81}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::uint32_t seen = 0;
        g_narrow = [&](std::uint32_t, std::uint32_t ioctlId, void* in, void* out) {
            if (ioctlId == GET_DEVICE_INFO) {
                seen = static_cast<SPARAM_LIST*>(out)->NumOfParams;
                EXPECT_NE(static_cast<SPARAM_LIST*>(out)->ParamPtr, nullptr);
            } else {
                seen = static_cast<SCONFIG_LIST*>(in)->NumOfParams;
                EXPECT_NE(static_cast<SCONFIG_LIST*>(in)->ConfigPtr, nullptr);
            }
            return static_cast<std::int32_t>(ERR_FAILED);
        };
        ul::SCONFIG_LIST configList{c.count, config};
        ul::SPARAM_LIST paramList{c.count, param};
        const std::int32_t status = c.ioctlId == GET_DEVICE_INFO ? Run(1, c.ioctlId, nullptr, &paramList)
                                                                 : Run(1, c.ioctlId, &configList, nullptr);
        EXPECT_EQ(status, ERR_FAILED);
        EXPECT_EQ(seen, c.count);
    }
}

TEST_F(UlongIoctl, NullStructuresAndPointersStayNull) {
    g_narrow = [](std::uint32_t, std::uint32_t, void* in, void* out) {
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(out, nullptr);
        return static_cast<std::int32_t>(ERR_NULL_PARAMETER);
    };
    for (unsigned long ioctlId : {GET_CONFIG, GET_DEVICE_INFO, READ_VBATT, FIVE_BAUD_INIT, FAST_INIT,
                                  START_REPEAT_MESSAGE, QUERY_REPEAT_MESSAGE, KX_BT_INFO, CLEAR_RX_BUFFER})
        EXPECT_EQ(Run(2, ioctlId, nullptr, nullptr), ERR_NULL_PARAMETER) << ioctlId;
    // A null ConfigPtr reaches the Ioctl as null, for its own text.
    ul::SCONFIG_LIST list{1, nullptr};
    g_narrow = [](std::uint32_t, std::uint32_t, void* in, void*) {
        EXPECT_EQ(static_cast<SCONFIG_LIST*>(in)->ConfigPtr, nullptr);
        return static_cast<std::int32_t>(ERR_NULL_PARAMETER);
    };
    EXPECT_EQ(Run(2, SET_CONFIG, &list, nullptr), ERR_NULL_PARAMETER);
}

TEST_F(UlongIoctl, WordsParamListsByteArraysAndTheRepeatRecord) {
    // A u32 read widened into the caller's unsigned long.
    unsigned long millivolts = 0xFFFFFFFFFFFFFFFFul;
    g_narrow = [](std::uint32_t, std::uint32_t, void*, void* out) {
        const std::uint32_t mv = 12600;
        std::memcpy(out, &mv, sizeof mv);
        return STATUS_NOERROR;
    };
    EXPECT_EQ(Run(1, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_EQ(millivolts, 12600ul);

    // GET_PROTOCOL_INFO: the ProtocolID in, Value and Supported out.
    unsigned long protocol = CAN;
    ul::SPARAM params[2] = {{1, 0, 0}, {2, 0, 0}};
    ul::SPARAM_LIST paramList{2, params};
    g_narrow = [](std::uint32_t, std::uint32_t, void* in, void* out) {
        EXPECT_EQ(*static_cast<std::uint32_t*>(in), static_cast<std::uint32_t>(CAN));
        auto& l = *static_cast<SPARAM_LIST*>(out);
        EXPECT_EQ(l.NumOfParams, 2u);
        EXPECT_EQ(l.ParamPtr[1].Parameter, 2u);
        l.ParamPtr[0] = {1, 500000, 1};
        l.ParamPtr[1] = {2, 0xFFFFFFFF, 0};
        return STATUS_NOERROR;
    };
    EXPECT_EQ(Run(1, GET_PROTOCOL_INFO, &protocol, &paramList), STATUS_NOERROR);
    EXPECT_EQ(params[0].Value, 500000ul);
    EXPECT_EQ(params[0].Supported, 1ul);
    EXPECT_EQ(params[1].Value, 0xFFFFFFFFul);  // widened, not sign-extended

    // FIVE_BAUD_INIT: the caller's own bytes, the count the Ioctl set back.
    unsigned char address = 0x33, keys[4] = {};
    ul::SBYTE_ARRAY in{1, &address}, out{4, keys};
    g_narrow = [&](std::uint32_t, std::uint32_t, void* i, void* o) {
        EXPECT_EQ(static_cast<SBYTE_ARRAY*>(i)->BytePtr, &address);
        auto& ob = *static_cast<SBYTE_ARRAY*>(o);
        EXPECT_EQ(ob.NumOfBytes, 4u);
        ob.BytePtr[0] = 0x08;
        ob.BytePtr[1] = 0x08;
        ob.NumOfBytes = 2;
        return STATUS_NOERROR;
    };
    EXPECT_EQ(Run(4, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR);
    EXPECT_EQ(out.NumOfBytes, 2ul);
    EXPECT_EQ(keys[1], 0x08);

    // START_REPEAT_MESSAGE: the record packed as the 32-bit Ioctl reads it.
    auto setup = std::make_unique<ul::REPEAT_MSG_SETUP>();
    setup->TimeInterval = 100;
    setup->Condition = 1;
    setup->RepeatMsg.ProtocolID = ISO9141;
    setup->RepeatMsg.DataSize = 3;
    setup->RepeatMsg.Data[2] = 0x42;
    setup->MaskMsg.DataSize = 1;
    unsigned long repeatId = 0;
    g_narrow = [](std::uint32_t, std::uint32_t, void* i, void* o) {
        const auto* record = static_cast<const std::uint8_t*>(i);
        std::uint32_t interval, condition;
        std::memcpy(&interval, record, 4);
        std::memcpy(&condition, record + 4, 4);
        PASSTHRU_MSG message, mask;
        std::memcpy(&message, record + 8, sizeof message);
        std::memcpy(&mask, record + 8 + 2 * sizeof(PASSTHRU_MSG), sizeof mask);
        EXPECT_EQ(interval, 100u);
        EXPECT_EQ(condition, 1u);
        EXPECT_EQ(message.ProtocolID, static_cast<std::uint32_t>(ISO9141));
        EXPECT_EQ(message.DataSize, 3u);
        EXPECT_EQ(message.Data[2], 0x42);
        EXPECT_EQ(mask.DataSize, 1u);
        const std::uint32_t id = 77;
        std::memcpy(o, &id, sizeof id);
        return STATUS_NOERROR;
    };
    EXPECT_EQ(Run(5, START_REPEAT_MESSAGE, setup.get(), &repeatId), STATUS_NOERROR);
    EXPECT_EQ(repeatId, 77ul);
}

TEST_F(UlongIoctl, ValuesAboveThirtyTwoBitsAreRefusedBeforeTheIoctl) {
    g_narrow = [](std::uint32_t, std::uint32_t, void*, void*) { return STATUS_NOERROR; };
    ul::SCONFIG big[1] = {{LOOPBACK, 0x100000000ul}};
    ul::SCONFIG_LIST bigValue{1, big};
    ul::SCONFIG one[1] = {{0x100000003ul, 0}};
    ul::SCONFIG_LIST bigParameter{1, one};
    ul::SCONFIG_LIST bigCount{0x100000001ul, one};
    unsigned long bigProtocol = 0x100000005ul, msgId = 0x100000001ul, out = 0;
    const struct {
        unsigned long id, ioctlId;
        void *in, *out;
        std::int32_t status;
        const wchar_t* text;
    } cases[] = {
        {1, SET_CONFIG, &bigValue, nullptr, ERR_INVALID_IOCTL_VALUE, L"Value (0x100000000) does not fit in 32 bits"},
        {1, GET_CONFIG, &bigParameter, nullptr, ERR_INVALID_IOCTL_VALUE, L"Parameter (0x100000003) does not fit in 32 bits"},
        {1, SET_CONFIG, &bigCount, nullptr, ERR_INVALID_IOCTL_VALUE, L"NumOfParams (0x100000001) does not fit in 32 bits"},
        {1, GET_PROTOCOL_INFO, &bigProtocol, nullptr, ERR_INVALID_PROTOCOL_ID, L"ProtocolID (0x100000005) does not fit in 32 bits"},
        {1, QUERY_REPEAT_MESSAGE, &msgId, &out, ERR_INVALID_MSG_ID, L"MsgID (0x100000001) does not fit in 32 bits"},
        {0x100000002ul, CLEAR_RX_BUFFER, nullptr, nullptr, ERR_INVALID_CHANNEL_ID, L"ChannelID (0x100000002) does not fit in 32 bits"},
        {0x100000001ul, READ_VBATT, nullptr, &out, ERR_INVALID_DEVICE_ID, L"DeviceID (0x100000001) does not fit in 32 bits"},
        {1, 0x100000001ul, nullptr, nullptr, ERR_INVALID_IOCTL_ID, L"IoctlID (0x100000001) does not fit in 32 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto refusal = Refusal([&] { Run(c.id, c.ioctlId, c.in, c.out); });
        EXPECT_EQ(refusal.first, c.status);
        EXPECT_EQ(refusal.second, c.text);
    }
    EXPECT_EQ(g_calls, 0);
    // An IoctlID the library does not know is refused on that alone, by the
    // Ioctl itself: the identifier beside it is never looked at.
    g_narrow = [](std::uint32_t, std::uint32_t, void*, void*) { return static_cast<std::int32_t>(ERR_INVALID_IOCTL_ID); };
    EXPECT_EQ(Run(0x100000002ul, 0x8002, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
}

TEST(UlongMessages, FieldsAreCheckedAndDataCopiedAsFarAsDataSizeSays) {
    auto wide = std::make_unique<ul::PASSTHRU_MSG>();
    wide->ProtocolID = CAN;
    wide->TxFlags = CAN_29BIT_ID;
    wide->DataSize = 6;
    for (int i = 0; i < 6; ++i) wide->Data[i] = static_cast<unsigned char>(i + 1);
    auto narrow = std::make_unique<PASSTHRU_MSG>();
    ul::MsgIn(*wide, *narrow, L"pMsg", 0);
    EXPECT_EQ(narrow->ProtocolID, static_cast<std::uint32_t>(CAN));
    EXPECT_EQ(narrow->TxFlags, static_cast<std::uint32_t>(CAN_29BIT_ID));
    EXPECT_EQ(narrow->DataSize, 6u);
    EXPECT_EQ(narrow->Data[5], 6);

    // A DataSize past the message is the Ioctl's to refuse; only a full
    // message's bytes are copied.
    wide->DataSize = 5000;
    ul::MsgIn(*wide, *narrow, L"pMsg", 0);
    EXPECT_EQ(narrow->DataSize, 5000u);

    wide->TxFlags = 0x1000000000ul;
    try {
        ul::MsgIn(*wide, *narrow, L"pMsg", 3);
        FAIL() << "no refusal";
    } catch (const kx::vexaErrorBase& e) {
        EXPECT_EQ(e.Status(), ERR_INVALID_MSG);
        EXPECT_EQ(e.TextString(), L"pMsg[3].TxFlags (0x1000000000) does not fit in 32 bits");
    }

    narrow->Timestamp = 0xFFFFFFF0;
    narrow->RxStatus = TX_MSG_TYPE;
    narrow->DataSize = 4;
    ul::MsgOut(*narrow, *wide);
    EXPECT_EQ(wide->Timestamp, 0xFFFFFFF0ul);
    EXPECT_EQ(wide->RxStatus, static_cast<unsigned long>(TX_MSG_TYPE));
    EXPECT_EQ(wide->DataSize, 4ul);
}

}  // namespace
